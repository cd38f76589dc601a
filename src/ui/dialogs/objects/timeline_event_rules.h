// What the timeline event dialog decides without Qt: the local wall times it shows and the
// universal times the event keeps, its values for a new event, the rule a new event gets, the
// commands an action may choose, and the action edits held until OK.
//
// Local and universal time: a wall time that the clock skips (the hour lost when summer time
// begins) is read with the offset in force before the change, so it lands as far after the
// change as it lay after the last valid minute (02:30 on a spring-forward night at 01:00 UTC
// is 03:30); a wall time that happens twice (the hour repeated in autumn) is its first
// happening. This is the rule of the usual time-zone libraries for an unmarked wall time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CMatrix;
class CMatrix_ComponentCommand;
class CTimeline_Event;

namespace timeline_event_dialog {

/// A local calendar date and time of day (month 1-12, day 1-31).
struct SLocalTime
{
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const SLocalTime&) const = default;
};

/// The repeat radio buttons in their order: "Never", "Daily", "Weekly", the time offset.
enum ERepeatChoice : int32_t
{
    eeRepeat_Never = 0,
    eeRepeat_Daily = 1,
    eeRepeat_Weekly = 2,
    eeRepeat_Offset = 3,
};

/// The dialog's values. `first` and `till` carry date and time of their two controls each; of
/// `offset` only the time of day counts.
struct SEventValues
{
    std::string name;
    std::string comment;
    int32_t repeat = eeRepeat_Daily;
    SLocalTime offset;
    SLocalTime first;
    SLocalTime till;
};

/// A precise time (100 ns since 1601, universal) as local wall time; 1970-01-01 00:00 for times
/// before 1970.
SLocalTime UtcToLocal(uint64_t time);
/// A local wall time as a precise time (gaps and repeated hours as above); none before 1970 or
/// for fields the calendar cannot place.
std::optional<uint64_t> LocalToUtc(const SLocalTime& local);

/// A new event at `now`: first occurrence today at the current minute, till ten minutes later,
/// "Daily", offset 00:00:00, name and comment empty.
SEventValues NewEventValues(uint64_t now);
/// An existing event: its name and comment, and the times and repetition of its first rule
/// (the defaults of NewEventValues at `now` where it has none).
SEventValues LoadEventValues(const CTimeline_Event& event, uint64_t now);

/// The offset time is edited only with the time-offset choice.
inline bool IsOffsetEnabled(int32_t repeat) { return repeat == eeRepeat_Offset; }
/// The rule's repeat kind of a choice (0 "Never", 1 time offset, 2 "Daily", 3 "Weekly").
int32_t RepeatKindOf(int32_t choice);
/// The choice showing a rule's repeat kind ("Never" for unknown kinds).
int32_t ChoiceOf(int32_t repeatKind);

/// What one new occurrence rule holds.
struct SRuleValues
{
    uint64_t begin = 0;
    uint64_t end = 0;
    int32_t repeatKind = 0;
    uint64_t interval = 0;  ///< the time of day of the offset, 100 ns (time-offset choice only)
};
/// The rule of `values`; none, with the reason in `problem`, when a time cannot be placed, the
/// end lies before the begin, or the time offset repeats every 0 seconds.
std::optional<SRuleValues> RuleOf(const SEventValues& values, std::string& problem);

/// Makes the new event in `root` (under the engine lock): name, comment, the rule, the first
/// timeline channel (whose file keeps it), a system name; scheduled and marked for saving.
/// Null when the configuration has no timeline channel.
CTimeline_Event* CreateEvent(CMatrix& root, const SEventValues& values, const SRuleValues& rule, uint64_t now);

/// One choice of the command list: its text and its line among all lines (from 0).
struct SCommandChoice
{
    std::string text;
    int32_t line = 0;
    bool operator==(const SCommandChoice&) const = default;
};
/// The lines of a component's command names that may be chosen: not empty, not beginning with
/// "~" (lines that a component keeps to itself).
std::vector<SCommandChoice> CommandChoices(const std::string& names);
/// Line `line` of the names (counting every line from 0); none outside.
std::optional<std::string> CommandLine(const std::string& names, int32_t line);
/// Whether a click at `x` hits the drop-down button at the right end of an action cell that
/// ends before `cellEnd` and is `cellHeight` high (from its end less its height plus 3 on).
inline bool IsOnDropButton(int x, int cellEnd, int cellHeight) { return x >= cellEnd - cellHeight + 3; }

/// The event's actions as the dialog shows them, with the chosen texts and removals held until
/// OK; Cancel drops them.
class CEventActions
{
public:
    struct SRow
    {
        CMatrix_ComponentCommand* command = nullptr;
        std::string target;  ///< the target's display name, empty without a target
        std::string text;    ///< the command text, chosen or as it is
    };

    /// The actions of `event` (none without an event), read under the engine lock.
    void Load(CTimeline_Event* event);
    const std::vector<SRow>& Rows() const { return m_Rows; }
    /// The command names of row `row`'s target (GetCommandNames), false without a target or names.
    bool CommandNamesOf(size_t row, std::string& names) const;
    /// Row `row` runs `text` from OK on.
    void SetText(size_t row, std::string text);
    /// Row `row` goes; its command is deleted at OK.
    void Remove(size_t row);
    /// Whether anything is to be written.
    bool IsChanged() const { return !m_Removed.empty() || m_TextsChanged; }
    /// Writes the texts into the commands and deletes the removed commands (taken off the
    /// event's list, then deleted through the deferred deletion), under the engine lock held by
    /// the caller. Commands no longer on the event are left alone.
    void Apply();

private:
    CTimeline_Event* m_Event = nullptr;
    std::vector<SRow> m_Rows;
    std::vector<CMatrix_ComponentCommand*> m_Removed;
    bool m_TextsChanged = false;
};

}  // namespace timeline_event_dialog
