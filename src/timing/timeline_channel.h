// CTimeline_Channel: one row of a timeline. Scheduled events name the channels they belong to;
// the first one decides in which state file an event is kept.
//
// Stored form, version 7 (after the component base): byte 7; texts name, abbreviation,
// comment; u32 second colour, u32 first colour; text external reference; bool flag; u32 value.
// Reading: abbreviation from version 2, comment from 3, both colours from 4, flag and value from
// 5, external reference from 7; before version 6 both colours are made fully opaque.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/matrix_component.h"
#include "model/timeline_seam.h"

class CExpressNode;

class CTimeline_Channel : public CMatrix_Component, public ITimelineChannel
{
    MV_DECLARE_SERIAL(CTimeline_Channel)

public:
    static constexpr uint8_t kVersion = 7;
    static constexpr uint32_t kDefaultFirstColour = 0x000000;
    static constexpr uint32_t kDefaultSecondColour = 0xFFFFFF;

    CTimeline_Channel() = default;
    explicit CTimeline_Channel(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::string& GetAbbreviation() const { return m_Abbreviation; }
    void SetAbbreviation(std::string text) { m_Abbreviation = std::move(text); }
    const std::string& GetComment() const { return m_Comment; }
    void SetComment(std::string text) { m_Comment = std::move(text); }
    const std::string& GetExternalReference() const { return m_ExternalReference; }
    void SetExternalReference(std::string text) { m_ExternalReference = std::move(text); }
    /// Colours with alpha in the top byte.
    uint32_t GetFirstColour() const { return m_FirstColour; }
    uint32_t GetSecondColour() const { return m_SecondColour; }
    void SetColours(uint32_t first, uint32_t second)
    {
        m_FirstColour = first;
        m_SecondColour = second;
    }
    bool GetFlag() const { return m_bFlag; }
    void SetFlag(bool flag) { m_bFlag = flag; }
    uint32_t GetValue() const { return m_Value; }
    void SetValue(uint32_t value) { m_Value = value; }
    uint32_t GetRunTimeValue() const { return m_RunTimeValue; }
    void SetRunTimeValue(uint32_t value) { m_RunTimeValue = value; }
    /// The channel this one was copied from in the editor (not stored).
    const CTimeline_Channel* GetCopiedFrom() const { return m_pCopiedFrom; }
    void ClearCopiedFrom() { m_pCopiedFrom = nullptr; }

    /// Takes name, abbreviation, comment, both colours and the external reference of `other` and
    /// remembers it as the source; true when anything changed.
    bool CopyFrom(const CTimeline_Channel& other);

    // --- ITimelineChannel ------------------------------------------------------------------

    CMatrix_Component* GetChannelComponent() override { return this; }
    void NoteChanged() override { m_Changed.fetch_add(1, std::memory_order_acq_rel); }
    uint32_t TakeChanged() override { return m_Changed.exchange(0, std::memory_order_acq_rel); }

    // --- component -------------------------------------------------------------------------

    /// "Channel".
    std::string GetTypeName() const override;
    /// The name, "<NULL>" for none.
    std::string GetDisplayName() const override;
    std::string GetShortName() const override;
    /// Node 4143: name, abbreviation, comment, both colours, value (as a flag), external reference.
    void ExportExpress(CExpressNode* parent) override;
    void Serialize(CArchive& ar) override;

    /// A new channel of the configuration for the reporting entries: flag set, value 2, texts
    /// "Reporting", "Reports", "Internal Channel".
    static CMatrix_Component* CreateReportingChannel(CMatrix& root);

private:
    uint32_t m_FirstColour = kDefaultFirstColour;
    uint32_t m_SecondColour = kDefaultSecondColour;
    const CTimeline_Channel* m_pCopiedFrom = nullptr;
    std::string m_Name;
    std::string m_Abbreviation;
    std::string m_Comment;
    std::string m_ExternalReference;
    bool m_bFlag = false;
    uint32_t m_Value = 1;
    uint32_t m_RunTimeValue = 0;
    std::atomic<uint32_t> m_Changed{0};
};
