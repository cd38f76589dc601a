/*
 * Converts between universal times in 100 ns ticks and wall times of the process's time zone, and
 * turns the dialog's values into a schedule rule and a new event. LocalToUtc and UtcToLocal carry
 * the rest: NewEventValues builds the defaults, LoadEventValues lays an event's first rule over
 * them, and RuleOf checks the edited values before CreateEvent uses its result. Action edits work
 * on a copy: Load takes it, SetText and Remove change only the copy, and Apply writes it back to
 * the commands still on the event.
 */
#include "ui/dialogs/objects/timeline_event_rules.h"

#include <ctime>
#include <limits>

#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "engine/request_queue.h"
#include "model/component_command.h"
#include "model/matrix.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"
#include "timing/timeline_occurrence.h"

namespace timeline_event_dialog {

namespace {

constexpr int64_t kSecondsPerDay = 86'400;

/// The offset from universal time (seconds east) in force at Unix time `seconds`.
std::optional<long> OffsetAt(std::time_t seconds)
{
    // localtime_r returns null when the year does not fit its fields; the callers then get no
    // offset instead of a wrong one.
    std::tm fields{};
    if (!localtime_r(&seconds, &fields))
        return std::nullopt;
    return fields.tm_gmtoff;
}

// Finds the Unix time of a wall time by trying the offsets in force on both sides of it and
// keeping the earliest one that reads back. Berlin, 25 October 2026, 02:30: the offsets are 7200
// and 3600, the candidates 00:30 and 01:30 UTC both read back, and 00:30 wins.
std::optional<std::time_t> UnixSecondsOf(const SLocalTime& local)
{
    std::tm fields{};
    // struct tm counts years from 1900 and months from 0.
    fields.tm_year = local.year - 1900;
    fields.tm_mon = local.month - 1;
    fields.tm_mday = local.day;
    fields.tm_hour = local.hour;
    fields.tm_min = local.minute;
    fields.tm_sec = local.second;
    // The wall time read as if it were universal; the zone's offset is subtracted below.
    const std::time_t wall = timegm(&fields);
    // -1 is timegm's failure value. As a real time it would be the last second of 1969, which
    // LocalToUtc has already refused by its year.
    if (wall == static_cast<std::time_t>(-1))
        return std::nullopt;
    // The offsets a day before and a day after cover both sides of any change near the wall
    // time (no zone changes its offset twice within two days).
    const std::optional<long> before = OffsetAt(wall - kSecondsPerDay);
    const std::optional<long> after = OffsetAt(wall + kSecondsPerDay);
    if (!before || !after)
        return std::nullopt;
    std::optional<std::time_t> earliest;
    for (const long offset : {*before, *after})
    {
        const std::time_t candidate = wall - offset;
        // A candidate counts only if its own offset is in force at that moment. Berlin, 29 March
        // 2026, 02:30: 01:30 UTC already has 7200 instead of 3600, and 00:30 UTC still has 3600
        // instead of 7200, so both drop out and the gap rule below applies.
        if (OffsetAt(candidate) == offset && (!earliest || candidate < *earliest))
            earliest = candidate;
    }
    // Neither offset reads back: the wall time lies in a gap; the offset before it places it.
    return earliest ? *earliest : wall - *before;
}

// Adds on the universal scale, so a clock change in between is counted correctly: 01:55 plus 600
// seconds on Berlin's spring-forward night shows as 03:05. `fallback` is the universal time to add
// to when `local` cannot be placed.
SLocalTime Plus(const SLocalTime& local, int64_t seconds, uint64_t fallback)
{
    const std::optional<uint64_t> utc = LocalToUtc(local);
    return UtcToLocal((utc ? *utc : fallback) + static_cast<uint64_t>(seconds) * kTicksPerSecond);
}

}  // namespace

SLocalTime UtcToLocal(uint64_t time)
{
    SLocalTime local;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge time.
    if (time < kUnixEpochTicks)
        return local;
    // The division drops fractions of a second.
    const auto seconds = static_cast<std::time_t>((time - kUnixEpochTicks) / kTicksPerSecond);
    std::tm fields{};
    if (!localtime_r(&seconds, &fields))
        return local;
    local.year = fields.tm_year + 1900;
    local.month = fields.tm_mon + 1;
    local.day = fields.tm_mday;
    local.hour = fields.tm_hour;
    local.minute = fields.tm_min;
    local.second = fields.tm_sec;
    return local;
}

std::optional<uint64_t> LocalToUtc(const SLocalTime& local)
{
    // The ranges are checked here because timegm does not refuse such fields but carries them
    // over: month 13 would become January of the next year.
    if (local.year < 1970 || local.year > 9999 || local.month < 1 || local.month > 12 || local.day < 1 || local.day > 31 || local.hour < 0 || local.hour > 23 ||
        local.minute < 0 || local.minute > 59 || local.second < 0 || local.second > 59)
        return std::nullopt;
    const std::optional<std::time_t> seconds = UnixSecondsOf(local);
    // A wall time in 1970 can still lie before the epoch: 1970-01-01 00:30 at one hour east gives
    // -1800 and is refused. The upper bound keeps the multiplication and addition below from
    // wrapping.
    if (!seconds || *seconds < 0 ||
        static_cast<uint64_t>(*seconds) > (std::numeric_limits<uint64_t>::max() - kUnixEpochTicks) / kTicksPerSecond)
        return std::nullopt;
    return kUnixEpochTicks + static_cast<uint64_t>(*seconds) * kTicksPerSecond;
}

SEventValues NewEventValues(uint64_t now)
{
    SEventValues values;
    values.first = UtcToLocal(now);
    // Cleared before `till` is derived, so both times fall on the same second: 09:41:37 gives
    // 09:41:00 and 09:51:00.
    values.first.second = 0;
    values.till = Plus(values.first, 600, now);
    values.offset = values.first;
    // The date stays that of the first occurrence; RuleOf reads only the time of day.
    values.offset.hour = values.offset.minute = values.offset.second = 0;
    return values;
}

SEventValues LoadEventValues(const CTimeline_Event& event, uint64_t now)
{
    // Starting from the defaults leaves usable times and repetition in place when the event has no
    // rule. Further rules after the first are not read.
    SEventValues values = NewEventValues(now);
    values.name = event.GetName();
    values.comment = event.GetComment();
    if (const CTimeline_Occurrence* rule = event.GetOccurrenceCount() > 0 ? event.GetOccurrence(0) : nullptr)
    {
        values.first = UtcToLocal(rule->GetBegin());
        values.till = UtcToLocal(rule->GetEnd());
        values.repeat = ChoiceOf(rule->GetRepeatKind());
        if (rule->GetRepeatKind() == kOccurrenceInterval)
        {
            // Whole days and fractions of a second are dropped, since the control shows a time of
            // day. 5400 seconds become 1 hour, 90 % 60 = 30 minutes and 0 seconds.
            const uint64_t seconds = rule->GetFreeInterval() % kOccurrenceDay / kTicksPerSecond;
            values.offset.hour = static_cast<int>(seconds / 3600);
            values.offset.minute = static_cast<int>(seconds / 60 % 60);
            values.offset.second = static_cast<int>(seconds % 60);
        }
    }
    return values;
}

// The button order and the stored kinds number the repetitions differently ("Daily" is choice 1
// but kind 2), so a cast would pick the wrong kind. ChoiceOf is the inverse and must change
// together with this.
int32_t RepeatKindOf(int32_t choice)
{
    switch (choice)
    {
    case eeRepeat_Daily: return kOccurrenceDaily;
    case eeRepeat_Weekly: return kOccurrenceWeekly;
    case eeRepeat_Offset: return kOccurrenceInterval;
    default: return kOccurrenceNone;
    }
}

int32_t ChoiceOf(int32_t repeatKind)
{
    switch (repeatKind)
    {
    case kOccurrenceDaily: return eeRepeat_Daily;
    case kOccurrenceWeekly: return eeRepeat_Weekly;
    case kOccurrenceInterval: return eeRepeat_Offset;
    default: return eeRepeat_Never;
    }
}

std::optional<SRuleValues> RuleOf(const SEventValues& values, std::string& problem)
{
    const std::optional<uint64_t> begin = LocalToUtc(values.first);
    const std::optional<uint64_t> end = LocalToUtc(values.till);
    if (!begin || !end)
    {
        problem = "The time cannot be placed in the calendar.";
        return std::nullopt;
    }
    // Compared as universal times. An end equal to the begin is accepted.
    if (*end < *begin)
    {
        problem = "\"Till:\" lies before the first occurrence.";
        return std::nullopt;
    }
    SRuleValues rule;
    rule.begin = *begin;
    rule.end = *end;
    rule.repeatKind = RepeatKindOf(values.repeat);
    // For the other choices the interval stays 0, whatever time the disabled offset control still
    // holds.
    if (values.repeat == eeRepeat_Offset)
    {
        const uint64_t seconds = static_cast<uint64_t>(values.offset.hour) * 3600 +
                                 static_cast<uint64_t>(values.offset.minute) * 60 +
                                 static_cast<uint64_t>(values.offset.second);
        // The remainder keeps the interval below one day; 01:30:00 gives 5400 seconds in ticks.
        rule.interval = seconds * kTicksPerSecond % kOccurrenceDay;
        if (rule.interval == 0)
        {
            problem = "The time offset must be longer than 00:00:00.";
            return std::nullopt;
        }
    }
    // Removes a message left in the caller's string by an earlier failed attempt.
    problem.clear();
    return rule;
}

CTimeline_Event* CreateEvent(CMatrix& root, const SEventValues& values, const SRuleValues& rule, uint64_t now)
{
    // Checked before anything is allocated, so the null return leaves nothing to free and `root`
    // unchanged.
    CMatrix_Component* channel = root.GetTimelineChannels().GetHead();
    if (!channel)
        return nullptr;
    auto* event = new CTimeline_Event(&root.GetTimelineCommissioner());
    event->SetName(values.name);
    event->SetComment(values.comment);
    event->AddChannel(channel);
    auto* occurrence = new CTimeline_Occurrence(event->GetCommissioner());
    occurrence->SetBegin(rule.begin);
    occurrence->SetEnd(rule.end);
    occurrence->SetRepeatKind(rule.repeatKind);
    occurrence->SetFreeInterval(rule.interval);
    event->AddOccurrence(occurrence);
    // The event joins the list with its texts, channel and rule already set. The system name, the
    // change time and the scheduling notice follow, and the caller gets a pointer to an event that
    // the list already holds.
    root.GetTimelineEvents().AddTail(event);
    event->MakeUniqueSysN();
    event->Touch(now, 0);
    event->CollectSecondaries();
    root.MarkScheduledEventChanged(event);
    return event;
}

std::vector<SCommandChoice> CommandChoices(const std::string& names)
{
    std::vector<SCommandChoice> choices;
    size_t start = 0;
    // `line` also counts the lines that are left out, so it can be passed to CommandLine:
    // "On\n~Off\nDim" gives "On" with 0 and "Dim" with 2. After the last line `start` is one past
    // the size, which ends the loop.
    for (int32_t line = 0; start <= names.size(); ++line)
    {
        size_t end = names.find('\n', start);
        if (end == std::string::npos)
            end = names.size();
        std::string text = names.substr(start, end - start);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (!text.empty() && text.front() != '~')
            choices.push_back({std::move(text), line});
        start = end + 1;
    }
    return choices;
}

// Unlike CommandChoices this hides nothing: empty lines and lines with "~" are returned too, so an
// empty text is a found line and differs from no value.
std::optional<std::string> CommandLine(const std::string& names, int32_t line)
{
    if (line < 0)
        return std::nullopt;
    size_t start = 0;
    for (int32_t at = 0; at < line; ++at)
    {
        start = names.find('\n', start);
        if (start == std::string::npos)
            return std::nullopt;
        ++start;
    }
    if (start > names.size())
        return std::nullopt;
    // Without a further newline the length becomes huge, and substr cuts it to the rest of the
    // text.
    std::string text = names.substr(start, names.find('\n', start) - start);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

// --- actions -----------------------------------------------------------------------------------

void CEventActions::Load(CTimeline_Event* event)
{
    // The old state is dropped before the null test, so loading no event leaves no rows or pending
    // removals of the previous one.
    m_Event = event;
    m_Rows.clear();
    m_Removed.clear();
    m_TextsChanged = false;
    if (!event)
        return;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    CMatrix_ComponentCommandArray& commands = *event->GetCommandArray();
    for (int i = 0; i < commands.GetCount(); ++i)
        if (CMatrix_ComponentCommand* command = commands.GetAt(i))
        {
            CMatrix_Component* target = command->GetObject();
            // Names and texts are copied while the lock is held, so the rows can be shown without
            // it. Null entries are skipped, so a row's index may differ from the command's index
            // on the event; the pointer is the link.
            m_Rows.push_back({command, target ? target->GetDisplayName() : std::string(), command->GetCommandText()});
        }
}

bool CEventActions::CommandNamesOf(size_t row, std::string& names) const
{
    if (row >= m_Rows.size())
        return false;
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
    // The target is asked for again under the lock instead of being kept from Load.
    CMatrix_Component* target = m_Rows[row].command->GetObject();
    return target && target->GetCommandNames(m_Event, names) && !names.empty();
}

void CEventActions::SetText(size_t row, std::string text)
{
    // Choosing the text already shown does not count as a change.
    if (row >= m_Rows.size() || m_Rows[row].text == text)
        return;
    m_Rows[row].text = std::move(text);
    m_TextsChanged = true;
}

void CEventActions::Remove(size_t row)
{
    if (row >= m_Rows.size())
        return;
    // The command itself stays untouched until Apply. The rows behind this one move up, so row
    // numbers a caller kept no longer fit.
    m_Removed.push_back(m_Rows[row].command);
    m_Rows.erase(m_Rows.begin() + static_cast<std::ptrdiff_t>(row));
}

void CEventActions::Apply()
{
    if (!m_Event)
        return;
    CMatrix_ComponentCommandArray& commands = *m_Event->GetCommandArray();
    // IndexOf compares only the pointer and has to come first: a command that has left the event
    // since Load is then not dereferenced.
    for (const SRow& row : m_Rows)
        if (commands.IndexOf(row.command) >= 0 && row.command->GetCommandText() != row.text)
            row.command->SetCommandText(row.text);
    for (CMatrix_ComponentCommand* command : m_Removed)
        if (const int index = commands.IndexOf(command); index >= 0)
        {
            commands.RemoveAt(index);
            command->Delete();  // parked: the event timer may still hold it in a running phase
        }
    // Must be asked before the two resets below, which make IsChanged false and a second Apply
    // without new edits do nothing.
    if (IsChanged())
        m_Event->SetModified(m_Event);
    m_Removed.clear();
    m_TextsChanged = false;
}

}  // namespace timeline_event_dialog
