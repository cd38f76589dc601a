#pragma once

// Test-only helpers of the key-picture tests; included only by *_test.cpp.

#include <map>
#include <string>
#include <vector>

#include "model/signal.h"
#include "panels/button_bitmap.h"
#include "panels/lcd_picture_services.h"

namespace lcd_test {

/// Lit pixels of rows first .. end-1 of the whole 64-column buffer.
inline int LitInRows(const LcdPixelBuffer& pixels, int first = 0, int end = LcdPixelBuffer::kRows)
{
    int lit = 0;
    for (int r = first; r < end; ++r)
        for (int c = 0; c < LcdPixelBuffer::kColumns; ++c)
            lit += pixels.pixels[r][c];
    return lit;
}

/// The texts drawn into pictures, as "row/height:text" ("small row:text" for the small font).
inline std::map<const CMatrix_Component*, std::vector<std::string>>& DrawnTexts()
{
    static std::map<const CMatrix_Component*, std::vector<std::string>> texts;
    return texts;
}

/// The real LCD picture services, with every text recorded (DrawnTexts) as it is drawn; the
/// services before are back when it ends.
class RecordingLcdServices
{
public:
    RecordingLcdServices() : m_Previous(GetSignalServices())
    {
        InstallLcdPictureServices();
        m_Real = GetSignalServices();
        s_Real = &m_Real;
        CmSignalServices services = m_Real;
        services.renderText = [](CMatrix_Component* picture, int32_t x, int32_t y, int32_t height,
                                 const std::string& text) {
            DrawnTexts()[picture].push_back(std::to_string(y) + "/" + std::to_string(height) + ":" + text);
            s_Real->renderText(picture, x, y, height, text);
        };
        services.drawSmallText = [](CMatrix_Component* picture, int32_t x, int32_t y, const std::string& text) {
            DrawnTexts()[picture].push_back("small " + std::to_string(y) + ":" + text);
            s_Real->drawSmallText(picture, x, y, text);
        };
        SetSignalServices(services);
        DrawnTexts().clear();
    }
    ~RecordingLcdServices()
    {
        SetSignalServices(m_Previous);
        DrawnTexts().clear();
        s_Real = nullptr;
    }
    RecordingLcdServices(const RecordingLcdServices&) = delete;
    RecordingLcdServices& operator=(const RecordingLcdServices&) = delete;

    /// The texts of a picture.
    static std::vector<std::string> Texts(const CMatrix_Component* picture)
    {
        const auto found = DrawnTexts().find(picture);
        return found == DrawnTexts().end() ? std::vector<std::string>() : found->second;
    }

private:
    static inline CmSignalServices* s_Real = nullptr;
    CmSignalServices m_Previous;
    CmSignalServices m_Real;
};

}  // namespace lcd_test
