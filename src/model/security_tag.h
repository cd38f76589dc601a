// CSecurityTag: an RFID tag known to the facility, with the panel it gives access to and how
// the access behaves. The root keeps the tags in its list; panel drivers look a presented tag
// up with FindSecurityTag, which also remembers the last tag id asked for so that the tag
// dialog can offer an unknown tag for adding (TakeLastSecurityTagRequest).
//
// Stored form (after the component base and the archive's legacy mapping):
//
//     byte    schema (2)
//     string  name
//     uint64  tag id
//     ref     access panel (SerializePointer)
//     int32   mode                            (schema >= 2; else 0)
#pragma once

#include <cstdint>
#include <string>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CSecurityTag : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CSecurityTag)

public:
    static constexpr uint8_t kSchema = 2;

    /// Access modes, the editor's choices in this order.
    enum EMode : int32_t
    {
        eePendingIdentificationRequired = 0,
        eeUseTimeoutOrManualReturn = 1,
        eeSwitchAndStay = 2,
    };

    CSecurityTag();
    /// Registers with the commissioner.
    CSecurityTag(CCommissioner* commissioner, uint64_t tagId);
    /// The access panel is let go before the fields.
    ~CSecurityTag() override;

    uint64_t GetTagId() const { return m_TagId; }
    void SetTagId(uint64_t id) { m_TagId = id; }
    int32_t GetMode() const { return m_Mode; }
    void SetMode(int32_t mode) { m_Mode = mode; }
    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    CMatrix_Component* GetAccessPanel() const { return m_AccessPanel.Get(); }
    void SetAccessPanel(CMatrix_Component* panel) { m_AccessPanel = panel; }

    void Serialize(CArchive& ar) override;
    /// "SecurityTag".
    std::string GetTypeName() const override;
    /// The name.
    std::string GetDisplayName() const override;

    /// The open configuration's first tag with that id, or null. An id of 0 gives null and is
    /// not remembered; any other id is remembered as the last one asked for.
    static CSecurityTag* FindSecurityTag(uint64_t tagId);
    /// The remembered id, which becomes 0.
    static uint64_t TakeLastSecurityTagRequest();

private:
    uint64_t m_TagId = 0;
    int32_t m_Mode = eePendingIdentificationRequired;
    std::string m_Name;
    CComponentPointer<CMatrix_Component> m_AccessPanel{this, eeComponentPointer_Watch};
};
