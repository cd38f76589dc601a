/*
 * Holds the copying, panel export and archive form of a timeline channel, plus a factory for the
 * reporting channel. Serialize writes the current layout and reads older ones by testing the
 * stored version field by field; fields that an old record lacks keep the value the object already
 * had. CopyFrom takes over just the texts and colours, while flag, value and run-time value stay
 * with the object.
 */
#include "timing/timeline_channel.h"

#include "comm/express.h"
#include "core/archive_version.h"
#include "core/cx_archive.h"
#include "model/matrix.h"

MV_IMPLEMENT_SERIAL(CTimeline_Channel, CMatrix_Component, 7)

namespace timeline_channel_detail {

// Panel element tree: node kind and field tags.
enum : uint16_t
{
    eeTag_Channel = 4143,
    eeTag_Name = 8481,
    eeTag_Comment = 8483,
    eeTag_FirstColour = 8465,
    eeTag_SecondColour = 8466,
    eeTag_Abbreviation = 8496,
    eeTag_Value = 8544,
    eeTag_ExternalReference = 8609,
};

constexpr uint32_t kOpaque = 0xFF000000u;

}  // namespace timeline_channel_detail

namespace tcd = timeline_channel_detail;

std::string CTimeline_Channel::GetTypeName() const { return "Channel"; }

std::string CTimeline_Channel::GetDisplayName() const { return m_Name.empty() ? "<NULL>" : m_Name; }

std::string CTimeline_Channel::GetShortName() const { return GetDisplayName(); }

// The comparison has to come before the assignments, which would make both sides equal. The source
// is remembered even when the result is false, and as a plain pointer that does not keep `other`
// alive.
bool CTimeline_Channel::CopyFrom(const CTimeline_Channel& other)
{
    const bool changed = m_Name != other.m_Name || m_Abbreviation != other.m_Abbreviation ||
                         m_Comment != other.m_Comment || m_FirstColour != other.m_FirstColour ||
                         m_SecondColour != other.m_SecondColour || m_ExternalReference != other.m_ExternalReference;
    m_Name = other.m_Name;
    m_Abbreviation = other.m_Abbreviation;
    m_Comment = other.m_Comment;
    m_FirstColour = other.m_FirstColour;
    m_SecondColour = other.m_SecondColour;
    m_ExternalReference = other.m_ExternalReference;
    m_pCopiedFrom = &other;
    return changed;
}

void CTimeline_Channel::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, tcd::eeTag_Channel, this);
    node->AddText(tcd::eeTag_Name, m_Name);
    node->AddText(tcd::eeTag_Abbreviation, m_Abbreviation);
    node->AddText(tcd::eeTag_Comment, m_Comment);
    node->AddColor(tcd::eeTag_FirstColour, m_FirstColour);
    node->AddColor(tcd::eeTag_SecondColour, m_SecondColour);
    node->AddFlag(tcd::eeTag_Value, m_Value);
    node->AddText(tcd::eeTag_ExternalReference, m_ExternalReference);
}

void CTimeline_Channel::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "timeline channel");
    if (ar.IsStoring())
    {
        ar << kVersion << m_Name << m_Abbreviation << m_Comment << m_SecondColour << m_FirstColour
           << m_ExternalReference << m_bFlag << m_Value;
        return;
    }
    const uint8_t version = ReadStoredVersion(ar, kVersion, "Channel");
    m_Name = ar.ReadString();
    if (version >= 2)
        m_Abbreviation = ar.ReadString();
    if (version >= 3)
        m_Comment = ar.ReadString();
    if (version >= 4)
        ar >> m_SecondColour >> m_FirstColour;
    if (version < 6)
    {
        // Or-ing sets the top byte: 0x00FFFFFF becomes 0xFFFFFFFF. Records before version 4 hold
        // no colours, so for them the colours already in the object are made opaque.
        m_FirstColour |= tcd::kOpaque;
        m_SecondColour |= tcd::kOpaque;
    }
    if (version >= 7)
        m_ExternalReference = ar.ReadString();
    // Flag and value stand last in the record although they came in with version 5 and the
    // external reference with version 7, so these reads must not be sorted by version.
    if (version >= 5)
        ar >> m_bFlag >> m_Value;
}

CMatrix_Component* CTimeline_Channel::CreateReportingChannel(CMatrix& root)
{
    auto* channel = new CTimeline_Channel(&root.GetCommissioner());
    channel->SetFlag(true);
    channel->SetValue(2);
    channel->SetName("Reporting");
    channel->SetAbbreviation("Reports");
    channel->SetComment("Internal Channel");
    return channel;
}
