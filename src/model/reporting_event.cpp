/*
 * Keeps one entry of the event log: when it was raised and cleared, the component it came from,
 * the signals involved and a rich-text comment history. An open entry sits in the root's map under
 * its origin until CloseOpenEntry removes it and stamps the cleared time. The entry is also listed
 * at its dependent signal, and the destructor undoes both links. Separate locks guard the root's
 * map, the root's entry list and the entry's own fields.
 */
#include "model/reporting_event.h"

#include <algorithm>
#include <atomic>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/matrix.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CmReportingEvent, CMatrix_Component, 1)

namespace {

// Raised at the end of a successful load in Serialize, so an entry whose load throws is not
// counted.
std::atomic<uint64_t> g_LoadedEntries{0};

/// Notification kind of a run-time state change.
constexpr int32_t kStateChange = 2;

// Must end with kClosing, because AppendComment replaces that ending with the first block.
constexpr std::string_view kEmptyComments =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\\uc1\\pard\\par}";
constexpr std::string_view kClosing = "\\par}";

// Element tree tags of an entry.
enum : uint16_t
{
    eeTag_Event = 0x1035,
    eeTag_RaisedTime = 0x2131,
    eeTag_ClearedTime = 0x2132,
    eeTag_Origin = 0x2167,
    eeTag_ThirdTime = 0x216E,
    eeTag_SignalTime = 0x216F,
    eeTag_FirstSignalTime = 0x217D,
    eeTag_Text2 = 0x2171,
    eeTag_Text1 = 0x2172,
    eeTag_Title = 0x2121,
    eeTag_OriginName = 0x2170,
    eeTag_OriginText1 = 0x2169,
    eeTag_OriginText2 = 0x216B,
    eeTag_DependentSignal = 0x1021,
    eeTag_DependentName = 0x2106,
    eeTag_SourceSignal = 0x1023,
    eeTag_SourceName = 0x2105,
    eeTag_Comments = 0x2123,
};

// The search resumes behind the inserted text, so a replacement that contains the searched text,
// such as a doubled backslash, is not replaced again.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

CmReportingEvent::CmReportingEvent() = default;

CmReportingEvent::CmReportingEvent(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

CmReportingEvent::~CmReportingEvent()
{
    // The signal's list and the root's map hold plain pointers to this entry, so both must drop it
    // before the object is gone. Passing this limits the close to this very entry; another open
    // entry of the same origin stays.
    DetachFromSignal();
    if (CMatrix_Component* origin = m_Origin.Get())
        CloseOpenEntry(GetMatrix(), origin, this, GetPreciseTime());
}

std::string CmReportingEvent::GetTypeName() const { return "Event"; }

std::string CmReportingEvent::GetDisplayName() const { return m_Title; }

std::string CmReportingEvent::GetDescription() const { return GetRsn().Format() + " (" + m_Title + ")"; }

uint64_t CmReportingEvent::GetLoadedCount() { return g_LoadedEntries.load(); }

// Closes the open entry of a component, or just the given one when entry is not null. It returns
// the closed entry, or null with the map unchanged when there is none, when its origin is another
// component or when a different entry is open. Lookup and removal share one write lock, so two
// callers cannot both close the same entry.
CmReportingEvent* CmReportingEvent::CloseOpenEntry(CMatrix* root, CMatrix_Component* component, CmReportingEvent* entry,
                                                   uint64_t time)
{
    if (!root || !component)
        return nullptr;
    CxLockGuard guard(&root->GetReportingMapLock(), CxLockGuard::eLockWrite);
    auto& open = root->GetReportingByComponent();
    const auto it = open.find(component);
    if (it == open.end())
        return nullptr;
    auto* found = DynamicDowncast<CmReportingEvent>(it->second);
    if (!found || found->GetOrigin() != component || (entry && found != entry))
        return nullptr;
    open.erase(it);
    found->m_ClearedTime = time;
    return found;
}

// The signal's reporting time returns to 0 when its last entry leaves; with two entries listed,
// removing one keeps the time.
void CmReportingEvent::DetachFromSignal()
{
    m_SignalTime = 0;
    CmSignal* signal = m_DependentSignal.Get();
    if (!signal)
        return;
    std::list<CmReportingEvent*>& entries = signal->GetReportingEvents();
    entries.remove(this);
    if (entries.empty())
        signal->SetReportingTime(0);
}

void CmReportingEvent::AddToRoot()
{
    CMatrix* root = GetMatrix();
    if (!root)
        return;
    CxLockGuard guard(&root->GetReportingLock(), CxLockGuard::eLockWrite);
    // Nothing here looks for an earlier listing, so call this once per entry.
    root->GetReportingEvents().AddTail(this);
}

void CmReportingEvent::CopyFrom(const CmReportingEvent& other)
{
    if (&other == this)
        return;
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    SetStateTime(other.GetStateTime());
    m_Origin = other.m_Origin.Get();
    m_SourceSignal = other.m_SourceSignal.Get();
    m_DependentSignal = other.m_DependentSignal.Get();
    m_Title = other.m_Title;
    m_OriginName = other.m_OriginName;
    m_OriginText1 = other.m_OriginText1;
    m_OriginText2 = other.m_OriginText2;
    m_Comments = other.m_Comments;
    m_SourceName = other.m_SourceName;
    m_DependentName = other.m_DependentName;
    m_RaisedTime = other.m_RaisedTime;
    m_ClearedTime = other.m_ClearedTime;
    m_SignalTime = other.m_SignalTime;
    m_FirstSignalTime = other.m_FirstSignalTime;
    m_ThirdTime = other.m_ThirdTime;
    m_Text1 = other.m_Text1;
    m_Text2 = other.m_Text2;
    // Reset here, not taken from the other entry.
    m_Flag = 0;
    // The copy reports to the signal like the entry it came from: the signal gets the copied time,
    // and this entry is listed there at most once even when copied into repeatedly.
    if (CmSignal* signal = m_DependentSignal.Get())
    {
        signal->SetReportingTime(m_SignalTime);
        std::list<CmReportingEvent*>& entries = signal->GetReportingEvents();
        if (std::find(entries.begin(), entries.end(), this) == entries.end())
            entries.push_back(this);
    }
}

// Returns a copy made under the lock, so the caller's text does not change while AppendComment
// rewrites the member.
std::string CmReportingEvent::GetComments() const
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return m_Comments;
}

void CmReportingEvent::SetComments(std::string text)
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    m_Comments = std::move(text);
}

std::string CmReportingEvent::EscapeComment(std::string_view comment)
{
    const size_t first = comment.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const size_t last = comment.find_last_not_of(" \t\r\n");
    std::string text(comment.substr(first, last - first + 1));
    ReplaceAll(text, "  ", " ");
    // Backslashes are doubled before the later steps add their own. For example, x\y{1} becomes
    // x\\y{1} and then x\\y\{1\}; in the reverse order the backslash before each brace would be
    // doubled too and the brace would act as a group again.
    ReplaceAll(text, "\\", "\\\\");
    ReplaceAll(text, "{", "\\{");
    ReplaceAll(text, "}", "\\}");
    // The trailing space ends the control word, so the first letter of the next line cannot become
    // part of it.
    ReplaceAll(text, "\r\n", "\\par ");
    return text;
}

void CmReportingEvent::AppendComment(std::string_view author, std::string_view comment)
{
    if (comment.empty())
        return;
    // The author is outside text as much as the comment: escaped the same way, so that neither
    // can end the rich text's groups or start a control word.
    const std::string escaped = EscapeComment(comment);
    const std::string writer = EscapeComment(author);
    const uint64_t now = GetPreciseTime();
    // Integer division drops the fraction of a second, so 7.9 seconds becomes 7.
    const std::string when = FormatDateTimeSeconds(now / kTicksPerSecond * kTicksPerSecond);
    {
        // This scope releases the write lock before Touch and the save request, so neither runs
        // under it.
        CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
        // Decided before the empty comments get their skeleton. The first block takes the place of
        // the skeleton's closing text; a later block starts with its own \par to restore the
        // paragraph break it overwrites. Since a block ends in the closing text again, the next
        // one finds its place there.
        std::string block = m_Comments.empty() ? std::string() : std::string("\\par");
        block += "\\fs16\\ul\\b " + when + ": " + writer + "\\b0  wrote:\\ul0\\par\\fs22 " + escaped + "\\par}";
        if (m_Comments.empty())
            m_Comments = kEmptyComments;
        // The closing "\par}" makes room for the block; comments that lack it get it appended.
        const size_t closing = m_Comments.rfind(kClosing);
        if (closing != std::string::npos)
            m_Comments.replace(closing, kClosing.size(), block);
        else
            m_Comments += block;
    }
    Touch(now, kStateChange);
    if (CMatrix* root = GetMatrix())
        root->ScheduleReportingSave();
}

void CmReportingEvent::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    // One read lock covers the whole export, so m_Comments is read directly; GetComments would
    // take the same lock again.
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    auto* node = new CExpressNode(parent, eeTag_Event, this);
    node->AddQword(eeTag_RaisedTime, m_RaisedTime);
    node->AddQword(eeTag_ClearedTime, m_ClearedTime);
    node->AddComponent(eeTag_Origin, m_Origin);
    node->AddQword(eeTag_ThirdTime, m_ThirdTime);
    node->AddQword(eeTag_SignalTime, m_SignalTime);
    node->AddQword(eeTag_FirstSignalTime, m_FirstSignalTime);
    node->AddText(eeTag_Text2, m_Text2);
    node->AddText(eeTag_Text1, m_Text1);
    node->AddText(eeTag_Title, m_Title);
    node->AddText(eeTag_OriginName, m_OriginName);
    node->AddText(eeTag_OriginText1, m_OriginText1);
    node->AddText(eeTag_OriginText2, m_OriginText2);
    node->AddComponent(eeTag_DependentSignal, m_DependentSignal);
    node->AddText(eeTag_DependentName, m_DependentName);
    node->AddComponent(eeTag_SourceSignal, m_SourceSignal);
    node->AddText(eeTag_SourceName, m_SourceName);
    node->AddText(eeTag_Comments, m_Comments);
    node->AddReferencedComponent(m_Origin.Get());
}

// Stores the newest layout and loads older ones by skipping what their schema lacks. The fields
// are not in order of introduction: the first signal time needs schema 6 but comes before the
// times and texts of schema 3. A schema 4 entry thus reads names and signals, skips that time,
// reads the times and texts, and skips the comments. Skipped members keep their present values.
void CmReportingEvent::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Event");
    if (ar.IsStoring())
    {
        ar << kSchema << m_RaisedTime << m_ClearedTime;
        ar.SerializePointer(m_Origin);
        ar << m_OriginName << m_OriginText1 << m_OriginText2 << m_DependentName << m_SourceName;
        ar.SerializePointer(m_DependentSignal);
        ar.SerializePointer(m_SourceSignal);
        ar << m_FirstSignalTime << m_SignalTime << m_ThirdTime << m_Text2 << m_Text1 << GetComments();
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    // Refused before any field is read, since the layout of a newer schema is unknown here.
    if (schema > kSchema)
    {
        TraceAlert("\v*** Event: stored schema %u is newer than %u\v", schema, kSchema);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    ar >> m_RaisedTime >> m_ClearedTime;
    ar.SerializePointer(m_Origin);
    if (schema >= 4)
    {
        ar >> m_OriginName >> m_OriginText1 >> m_OriginText2 >> m_DependentName >> m_SourceName;
        ar.SerializePointer(m_DependentSignal);
        ar.SerializePointer(m_SourceSignal);
    }
    if (schema >= 6)
        ar >> m_FirstSignalTime;
    if (schema >= 3)
        ar >> m_SignalTime >> m_ThirdTime >> m_Text2 >> m_Text1;
    if (schema >= 5)
        ar >> m_Comments;
    g_LoadedEntries.fetch_add(1);
}
