#pragma once

#include <cstdint>
#include <string>

#include "model/signal.h"

/// A new LCD key picture made through the installed signal services, with the centred text and
/// row clearing drawn into it. Without the create service there is no picture (Get() is null);
/// a missing draw service draws nothing.
class CmKeyPicture
{
public:
    CmKeyPicture(CCommissioner* commissioner, int32_t size)
        : m_Services(GetSignalServices()),
          m_Picture(m_Services.createLcdPicture ? m_Services.createLcdPicture(commissioner, size) : nullptr)
    {
    }

    /// The picture made, or null.
    CMatrix_Component* Get() const { return m_Picture; }
    /// The services the picture was made with (for the calls that follow drawing).
    const CmSignalServices& Services() const { return m_Services; }

    /// Renders `text` centred at `row` with `height`.
    void Render(int32_t row, int32_t height, const std::string& text) const
    {
        if (m_Picture && m_Services.renderText)
            m_Services.renderText(m_Picture, -1, row, height, text);
    }
    /// Clears the rows first .. end-1.
    void Clear(int32_t first, int32_t end) const
    {
        if (m_Picture && m_Services.clearRows)
            m_Services.clearRows(m_Picture, first, end);
    }

private:
    CmSignalServices m_Services;
    CMatrix_Component* m_Picture;
};
