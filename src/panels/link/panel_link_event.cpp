// The panel's scheduled-event command (XML element Event in message 0xD1): a panel with the
// scheduler display creates, changes or deletes a scheduled event by sending its whole
// description. The element is read into plain records first; only then is the event touched,
// so a document that names nothing leaves the configuration as it was.

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

#include "core/precise_clock.h"
#include "core/component_pointer.h"
#include "core/rsn.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "panels/link/panel_link.h"
#include "panels/link/panel_link_handover.h"
#include "panels/link/panel_link_xml_text.h"
#include "panels/runtime/panel_context.h"
#include "model/storage_seam.h"
#include "storage/storage_bin.h"
#include "storage/stored_entry.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"
#include "timing/timeline_occurrence.h"

namespace panel_link_event_detail {

// Only these two values are tested. Any other, including the 0 left when the element carries no
// CreationDisposition, is handled as a change of an existing event.
enum EDisposition : int32_t
{
    eeEventCreate = 2,
    eeEventDelete = 3,
};

using panel_link_xml_text::ElementText;
using panel_link_xml_text::ForEachTracedChild;
using panel_link_xml_text::ParseNumber;
using panel_link_xml_text::Trimmed;

uint64_t Hex64(std::string_view text) { return panel_link_xml_text::Hex64OrZero(text); }
int32_t Decimal(std::string_view text) { return panel_link_xml_text::DecimalOrZero(text); }

// A failed parse returns a fresh RSN instead of the object the parser was given, so nothing
// half-read gets out. Callers test GetValue() against 0 before they look anything up.
RSN ParseRsn(const std::string& text)
{
    RSN rsn;
    if (!rsn.Parse(text))
        return RSN();
    return rsn;
}

/// One Occurrence element: the existing rule it changes (or none) and the values of a new rule.
struct SOccurrence
{
    // Decides what the element means in ApplyXmlOccurrences: zero adds a new rule, anything else
    // refers to a rule the event already has.
    RSN rsn;
    // Zero has a second meaning for an existing rule: an element with an RSN and no begin asks for
    // that rule to be removed.
    uint64_t begin = 0;
    uint64_t end = 0;
    uint32_t repeats = 0;
    uint64_t final = 0;
    int32_t repeatMode = kOccurrenceNone;
    uint64_t interval = 0;
    // The masks start from the rule's own defaults, so an element that leaves them out gets those.
    // A DayOfMonthMask that is present but cannot be parsed becomes 0, not the default.
    uint32_t dayOfMonthMask = CTimeline_Occurrence::kDefaultDayOfMonthMask;
    uint64_t dayOfWeekMask = CTimeline_Occurrence::kDefaultWeekdayMask;
    uint16_t monthMask = CTimeline_Occurrence::kDefaultMonthsMask;

    // Writes every value, also those the element did not carry. A changed rule therefore falls
    // back to zero or the default masks for whatever was left out; nothing is merged with its
    // earlier values.
    void ApplyTo(CTimeline_Occurrence& rule) const
    {
        rule.SetBegin(begin);
        rule.SetEnd(end);
        rule.SetFinal(final);
        rule.SetFreeInterval(interval);
        rule.SetRepeatCount(repeats);
        rule.SetRepeatKind(repeatMode);
        rule.SetDayOfMonthMask(dayOfMonthMask);
        rule.SetWeekdayMask(dayOfWeekMask);
        rule.SetMonthsMask(monthMask);
    }
};

// Children may come in any order, and a repeated one overwrites the earlier value. Unknown names
// are traced and otherwise ignored.
SOccurrence ReadOccurrence(const pugi::xml_node& element)
{
    SOccurrence o;
    ForEachTracedChild(element, "Event-Occurrence", [&](const pugi::xml_node& child, const std::string& text) {
        const char* name = child.name();
        if (EqualsNoCase(name, "RSN"))
            o.rsn = ParseRsn(text);
        else if (EqualsNoCase(name, "Begin") || EqualsNoCase(name, "Start"))
        {
            // Begin and Start are two names for the same value; if both are present, the later one
            // in the element counts.
            o.begin = Hex64(text);
            TracePlain(" Start: %s", FormatDateTime(o.begin).c_str());
        }
        else if (EqualsNoCase(name, "End"))
        {
            o.end = Hex64(text);
            TracePlain(" End: %s", FormatDateTime(o.end).c_str());
        }
        else if (EqualsNoCase(name, "Repeats"))
            o.repeats = static_cast<uint32_t>(Decimal(text));
        else if (EqualsNoCase(name, "Final"))
            o.final = Hex64(text);
        else if (EqualsNoCase(name, "RepeatMode"))
            o.repeatMode = Decimal(text);
        else if (EqualsNoCase(name, "Interval"))
            o.interval = Hex64(text);
        else if (EqualsNoCase(name, "DayOfMonthMask"))
            o.dayOfMonthMask = ParseNumber<uint32_t>(text, 16).value_or(0);
        else if (EqualsNoCase(name, "DayOfWeekMask"))
            o.dayOfWeekMask = Hex64(text);
        else if (EqualsNoCase(name, "MonthMask"))
            o.monthMask = static_cast<uint16_t>(Hex64(text));
        else
            TracePlain(" ?");
    });
    return o;
}

/// One ModifiedNode element.
struct SModified
{
    // Says which occurrence is meant, by its planned begin. ReadEvent drops a record where this is
    // zero.
    uint64_t originalBegin = 0;
    uint64_t begin = 0;
    uint64_t end = 0;
    bool disabled = false;
};

SModified ReadModified(const pugi::xml_node& element)
{
    SModified m;
    // This value is an attribute of the element while the others are children. pugixml gives a
    // missing attribute as an empty text and not as null, so it can be parsed without a check.
    m.originalBegin = Hex64(element.attribute("OriginalBegin").value());
    ForEachTracedChild(element, "Event-Occurrence", [&](const pugi::xml_node& child, const std::string& text) {
        const char* name = child.name();
        if (EqualsNoCase(name, "ModifiedBegin"))
            m.begin = Hex64(text);
        else if (EqualsNoCase(name, "ModifiedEnd"))
            m.end = Hex64(text);
        else if (EqualsNoCase(name, "Disabled"))
            m.disabled = Decimal(text) != 0;
        else
            TracePlain(" ?");
    });
    return m;
}

/// The whole Event element.
struct SEventCommand
{
    int32_t disposition = 0;
    uint64_t creationId = 0;
    RSN rsn;
    // Plain strings, unlike the optional values below: a missing element and an empty one look the
    // same, and both clear the event's text.
    std::string name, shortName, comment;
    // For the optional values a missing element differs from an empty one. ApplyXmlEvent leaves
    // the event's value alone when the panel did not send the element.
    std::optional<std::string> automationId, seriesId;
    // Once the element is present, any text but "true" (in any case, blanks trimmed) reads as
    // false.
    std::optional<bool> acknowledged, locked;
    std::optional<int32_t> priority;
    // Filled from single Channel elements as well as from the Channel children of a Channels
    // element, appended in document order.
    std::vector<std::string> channels;  // RSN texts, in order
    int32_t conflictAction = 0, beginAction = 0, endAction = 0, releaseAction = 0;
    uint64_t preroll = 0, holdoff = 0;
    // Kept apart because an RSN is later searched only in the list of its own kind: an exclusion's
    // RSN sent under Occurrences finds nothing.
    std::vector<SOccurrence> occurrences, exclusions;
    std::vector<SModified> modified;
    // Texts and not pointers, because the change may run later on another thread, and an entry
    // could be gone by then.
    std::vector<std::string> actions;  // RSN texts of stored entries
};

/// The texts of the named children (any case) of `element`, traced as the event's children.
std::vector<std::string> ChildTexts(const pugi::xml_node& element, const char* name)
{
    std::vector<std::string> texts;
    // Only element nodes count, so comments and loose text between the children are skipped.
    // Duplicates are kept.
    for (const pugi::xml_node& child : element.children())
        if (child.type() == pugi::node_element && EqualsNoCase(child.name(), name))
            texts.push_back(ElementText(child));
    return texts;
}

// Only reads; no model object is looked up or changed. Repeated Channels, Occurrences, Exclusions
// and ModifiedNodes elements add to what was read before, while a repeated Actions element
// replaces the earlier list.
SEventCommand ReadEvent(const pugi::xml_node& element)
{
    SEventCommand e;
    ForEachTracedChild(element, "Event", [&](const pugi::xml_node& child, const std::string& text) {
        const char* name = child.name();
        const auto is = [name](const char* wanted) { return EqualsNoCase(name, wanted); };
        if (is("CreationDisposition"))
            e.disposition = Decimal(text);
        else if (is("CreationID"))
            e.creationId = Hex64(text);
        else if (is("RSN"))
            e.rsn = ParseRsn(text);
        else if (is("Name"))
            e.name = text;
        else if (is("ShortName"))
            e.shortName = text;
        else if (is("Comment"))
            e.comment = text;
        else if (is("AutomationIdentifier"))
            e.automationId = text;
        else if (is("SeriesIdentifier"))
            e.seriesId = text;
        else if (is("IsAcknowledged"))
            e.acknowledged = EqualsNoCase(Trimmed(text), "true");
        else if (is("IsLocked"))
            e.locked = EqualsNoCase(Trimmed(text), "true");
        else if (is("Priority"))
            e.priority = Decimal(text);
        else if (is("Channel"))
            e.channels.push_back(text);
        else if (is("Channels"))
            for (std::string& channel : ChildTexts(child, "Channel"))
                e.channels.push_back(std::move(channel));
        else if (is("ConflictAction"))
            e.conflictAction = Decimal(text);
        else if (is("BeginAction"))
            e.beginAction = Decimal(text);
        else if (is("EndAction"))
            e.endAction = Decimal(text);
        else if (is("ReleaseAction"))
            e.releaseAction = Decimal(text);
        else if (is("Preroll"))
            e.preroll = Hex64(text);
        else if (is("EndActionHoldoffTime"))
            e.holdoff = Hex64(text);
        else if (is("Occurrences") || is("Exclusions"))
        {
            // Both elements hold the same Occurrence children, so one loop serves them and only
            // the target list differs.
            std::vector<SOccurrence>& list = is("Occurrences") ? e.occurrences : e.exclusions;
            for (const pugi::xml_node& occurrence : child.children())
                if (occurrence.type() == pugi::node_element && EqualsNoCase(occurrence.name(), "Occurrence"))
                    list.push_back(ReadOccurrence(occurrence));
        }
        else if (is("ModifiedNodes"))
        {
            for (const pugi::xml_node& node : child.children())
                if (node.type() == pugi::node_element && EqualsNoCase(node.name(), "ModifiedNode"))
                    if (SModified m = ReadModified(node); m.originalBegin != 0)
                        e.modified.push_back(m);
        }
        else if (is("Actions"))
            e.actions = ChildTexts(child, "Action");
        // ChannelName and Button are read and ignored, as is anything else.
    });
    return e;
}

}  // namespace panel_link_event_detail

namespace pled = panel_link_event_detail;

namespace panel_link_event_detail {

/// The stored entries the command names, found again where the event takes them.
std::vector<CMatrix_Store*> LookupActions(CMatrix& root, const std::vector<std::string>& texts)
{
    // Texts that name no stored entry are skipped without a trace. Order and duplicates are kept;
    // ApplyXmlEventActions deals with the duplicates.
    std::vector<CMatrix_Store*> actions;
    for (const std::string& text : texts)
    {
        const RSN rsn = ParseRsn(text);
        if (auto* stored = rsn.GetValue() != 0 ? root.LookupRsnAs<CMatrix_Store>(rsn) : nullptr)
            actions.push_back(stored);
    }
    return actions;
}

}  // namespace panel_link_event_detail

// Reads the command on the calling thread and splits on the disposition. Changes and deletions run
// wholly in the handed-over step; a creation builds the event here first and hands over only the
// filling and the insertion into the event list.
void CSerial_S101_Slave_tqzPanel::OnXmlEvent(const pugi::xml_node& element)
{
    const pled::SEventCommand command = pled::ReadEvent(element);
    CMatrix& root = GetMatrix()->GetMatrix();
    // This pass only traces the named entries. The pointers are not kept: ApplyXmlEvent looks the
    // RSNs up again when the change runs.
    for (const std::string& text : command.actions)
    {
        const RSN rsn = pled::ParseRsn(text);
        auto* stored = rsn.GetValue() != 0 ? root.LookupRsnAs<CMatrix_Store>(rsn) : nullptr;
        if (stored)
            TracePlain(" = %08x Action: %s - %s", static_cast<uint32_t>(rsn.GetValue()),
                       CMatrix_Component::Describe(stored).c_str(), stored->GetDisplayName().c_str());
    }
    // Comes before the first change, so a command without a context ends with traces only.
    CPanel_Context* context = RequireContext("Event");
    if (!context)
        return;
    const std::string editor = RequesterText();
    if (command.disposition != pled::eeEventCreate)
    {
        // The event is the timeline views' too: it is found and changed on their thread.
        panel_link_handover::RunOnUserInterfaceThread(root, "Event", [command, editor](CMatrix& into) {
            // Looked up inside the change, not before it is queued, because the event may be
            // deleted while the change waits.
            auto* event = command.rsn.GetValue() != 0 ? into.LookupRsnAs<CTimeline_Event>(command.rsn) : nullptr;
            if (!event)
            {
                TracePlain("Modify Unknown Schedule Event %08x", static_cast<uint32_t>(command.rsn.GetValue()));
                return;
            }
            if (command.disposition == pled::eeEventDelete)
            {
                into.DeleteScheduledEvent(event, editor);
                return;
            }
            // Logged before the new values are written, so the text describes the event as the
            // user knew it.
            LogMessage("Scheduled Event \"%s\" - Modified by %s", CMatrix_Component::Describe(event).c_str(),
                       editor.c_str());
            // The lambda captures the command and the editor but not this object, so a waiting
            // change does not depend on the link still existing. ApplyXmlEvent has to stay a
            // static member for that.
            ApplyXmlEvent(into, command, *event, false, editor);
        });
        return;
    }
    // A new event is made here, where the link's recording is: nobody else knows it yet.
    TracePlain("Create new Schedule Event");
    auto* event = new CTimeline_Event(&root.GetTimelineCommissioner());
    event->SetCreatorReference(command.creationId);
    event->MakeUniqueSysN();
    // The entries have to be in the event before the bin goes, since the Actions texts may name
    // recorded entries and are resolved only later, in ApplyXmlEvent. Recorded entries the command
    // does not list do not stay in the event: the bin is cleared there before the copies go in.
    if (CMatrix_StorageBin* recording = RecordBin())
    {
        // The panel's recording becomes the event's: the bin is deleted once, and neither the
        // link nor the context keeps a pointer to it.
        event->GetStorage()->TakeEntriesFrom(recording);
        DeleteRecordBin();
    }
    LogMessage("Scheduled Event \"%s\" - Created by %s", CMatrix_Component::Describe(event).c_str(), editor.c_str());
    // std::function needs a callable that can be copied. The shared pointer lets all copies of the
    // lambda share one hold on the event.
    auto owned = std::make_shared<CComponentHold<CTimeline_Event>>(event);
    const bool handed = panel_link_handover::RunOnUserInterfaceThread(root, "Event", [command, editor, owned](CMatrix& into) {
        // The hold is asked only when the change runs; if it has no event any more, nothing is
        // applied.
        if (CTimeline_Event* made = owned->Get())
            ApplyXmlEvent(into, command, *made, true, editor);
    });
    // A refused change never runs, and the event is in no list yet, so this is the last place that
    // can delete it.
    if (!handed)
        event->Delete();
}

// Runs under the engine's write lock for new and existing events alike. The order matters at the
// end: fields, rules and entries are set first, then a new event joins the list, then the views
// are told.
void CSerial_S101_Slave_tqzPanel::ApplyXmlEvent(CMatrix& root, const panel_link_event_detail::SEventCommand& command,
                                                CTimeline_Event& event, bool created, const std::string& editor)
{
    // The pointers are used further down, in ApplyXmlEventActions. They are fetched and used under
    // the same lock.
    const std::vector<CMatrix_Store*> actions = pled::LookupActions(root, command.actions);
    // The channel list is rebuilt from the command: one without channels leaves the event with
    // none, and RSNs that are zero or name no channel are passed over.
    event.ClearChannels();
    for (const std::string& text : command.channels)
        if (const RSN rsn = pled::ParseRsn(text); rsn.GetValue() != 0)
            if (auto* channel = root.LookupRsnAs<CTimeline_Channel>(rsn))
                event.AddChannel(channel);
    // A panel sends whole events: texts and codes it leaves out are cleared.
    event.SetName(command.name);
    event.SetNick(command.shortName);
    event.SetComment(command.comment);
    // The four codes are set together, so one the panel left out becomes 0 and does not keep its
    // old value.
    event.SetActions(command.conflictAction, command.beginAction, command.endAction, command.releaseAction);
    event.SetPrerollAndHoldoff(command.preroll, command.holdoff);
    // From here to the series text only values that were sent are written; the others stay as they
    // are.
    if (command.automationId)
        event.SetText2(*command.automationId);
    if (command.acknowledged)
        event.SetFlag1(*command.acknowledged);
    if (command.priority)
        event.SetValue(*command.priority);
    if (command.locked)
        event.SetFlag2(*command.locked);
    if (command.seriesId)
        event.SetText3(*command.seriesId);
    // Unlike channels and texts, rules the command does not mention stay in the event. A rule goes
    // only when its RSN is sent without a begin.
    ApplyXmlOccurrences(root, command.occurrences, event, false);
    ApplyXmlOccurrences(root, command.exclusions, event, true);
    std::vector<CTimeline_ModifiedOccurrence*> modified;
    for (const pled::SModified& m : command.modified)
    {
        // One new record for each element, whether or not the event already has one for that
        // begin; bringing them together is left to the merge below, which takes over the whole
        // list.
        auto* record = new CTimeline_ModifiedOccurrence(&root.GetTimelineCommissioner());
        record->SetPlannedBegin(m.originalBegin);
        record->SetNewTimes(m.begin, m.end);
        record->SetDisabled(m.disabled);
        modified.push_back(record);
    }
    MergeModifiedOccurrences(std::move(modified), event, editor);
    ApplyXmlEventActions(event, actions, created);
    // An existing event is in the list already, so adding it again would enter it twice. A new one
    // joins only now, complete with its rules and entries.
    if (created)
        root.GetTimelineEvents().AddTail(&event);
    ::PostUpdateAllViews(CTimeline_Event::kEventsHint, &event);
    event.Touch(GetPreciseTime(), 0);
    event.CollectSecondaries();
    event.Trace();
    root.MarkScheduledEventChanged(&event);
}

void CSerial_S101_Slave_tqzPanel::ApplyXmlOccurrences(CMatrix& root,
                                                      const std::vector<panel_link_event_detail::SOccurrence>& list,
                                                      CTimeline_Event& event, bool exclusions)
{
    // Each element ends in one of four ways: a new rule is added, an existing one is overwritten,
    // an existing one is removed, or an unknown RSN is skipped.
    for (const pled::SOccurrence& o : list)
    {
        if (o.rsn.GetValue() == 0)
        {
            auto* rule = new CTimeline_Occurrence(&root.GetTimelineCommissioner());
            o.ApplyTo(*rule);
            if (exclusions)
                event.AddExclusion(rule);
            else
                event.AddOccurrence(rule);
            continue;
        }
        // Only a rule of this event's own list: an RSN of another event's rule changes nothing.
        CTimeline_Occurrence* existing = nullptr;
        // The list is only searched in this loop, so the count stays right; the removal comes
        // after it.
        const int count = exclusions ? event.GetExclusionCount() : event.GetOccurrenceCount();
        for (int i = 0; i < count && !existing; ++i)
            if (CTimeline_Occurrence* rule = exclusions ? event.GetExclusion(i) : event.GetOccurrence(i);
                rule && rule->GetRsn() == o.rsn)
                existing = rule;
        if (!existing)
            continue;
        // An Occurrence holding just an RSN has begin 0 and removes that rule. The rule is deleted
        // only after the list has let it go, so the list keeps no pointer to a deleted object.
        if (o.begin != 0)
            o.ApplyTo(*existing);
        else if (event.RemoveOccurrence(existing, exclusions))
            existing->Delete();
    }
}

// Makes the event's bin hold what the command lists, in that order. A new event gets copies; an
// existing one can only keep and reorder entries it already has, so a listed entry of another bin
// is not added.
void CSerial_S101_Slave_tqzPanel::ApplyXmlEventActions(CTimeline_Event& event,
                                                       const std::vector<CMatrix_Store*>& actions, bool created)
{
    CMatrix_StorageBin* bin = event.GetStorage();
    if (created)
    {
        // Copies: an entry of another bin (or one taken over from the recording) stays intact.
        std::vector<CMatrix_Store*> copies;
        // The copies must exist before the bin is cleared, because a listed entry may lie in this
        // very bin after the recording was taken over. An entry listed twice is copied twice.
        for (CMatrix_Store* stored : actions)
            if (CMatrix_Store* copy = stored->Clone())
                copies.push_back(copy);
        bin->ClearEntries();
        bin->AppendStoreEntries(copies);
        return;
    }
    std::vector<CMatrix_Store*> kept;
    // Taking an entry out of the bin protects it from the clearing below, and success shows that
    // it belonged there. With A, B, C in the bin and C, A, C listed, C and A are taken out, the
    // second C is skipped, B is cleared and the bin ends as C, A.
    for (CMatrix_Store* stored : actions)
        if (std::find(kept.begin(), kept.end(), stored) == kept.end() && bin->RemoveStoreEntry(stored))
            kept.push_back(stored);
    bin->ClearEntries();  // what the panel no longer lists
    bin->AppendStoreEntries(kept);
}
