/*
 * Answers an automation's router commands from per-level tables of current and announced sources,
 * and announces changes to those sources. HandleLine parses a line and passes it to one handler,
 * while OnTargetSource brings in changes from the driver's side. The two paths meet in the tables:
 * a set command clears the announced entry, so the next OnTargetSource for that target sends a
 * line even if the source stayed the same. There is no locking here, so the caller must serialize
 * calls.
 */
#include "drivers/routers/quartz_emulation_model.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quartz {

namespace {

// Guards the fixed-size tables against bad indexes. kUnknown (-1) fails as well, so one test
// covers both "no source" and "out of range".
bool IsServed(int index) { return index >= 0 && index < kEmulationLimit; }

}  // namespace

EmulationModel::EmulationModel(Host& host) : m_Host(host)
{
}

ControllerCommand EmulationModel::HandleLine(std::string_view line)
{
    // The handlers index the tables with the parsed target unchecked, so they rely on the parser
    // to refuse targets outside kEmulationLimit.
    ControllerCommand command = ParseControllerLine(line, kEmulationLimit);
    switch (command.kind) {
    case ControllerCommand::Kind::Poll:
        m_Host.Send(kEmptyAnswer);
        break;
    case ControllerCommand::Kind::Interrogate:
        Interrogate(command);
        break;
    case ControllerCommand::Kind::List:
        List(command);
        break;
    case ControllerCommand::Kind::Set:
        Set(command);
        break;
    case ControllerCommand::Kind::Refused:
        break;
    }
    return command;
}

// One answer line per bound level that knows the target's source. Each line names every requested
// level with the letters as the controller sent them (unbound ones too, in its order), so when
// all those levels share the source the controller sees the router's usual answer. When they
// differ, a line naming every level would claim its source for all of them: then each line names
// only its own level.
void EmulationModel::Interrogate(const ControllerCommand& command)
{
    std::vector<std::pair<int, int>> answers;  // level, source index
    for (int level = 0; level < kLevelCount; ++level) {
        if (!(command.levelMask & (1u << level)) || !m_Host.IsLevelBound(level))
            continue;
        // Only the table is read, with no look-up through the host: a target neither listed nor
        // reported through OnTargetSource so far gets no answer.
        const int source = Table(level).current[static_cast<std::size_t>(command.targetIndex)];
        if (IsServed(source))
            answers.emplace_back(level, source);
    }
    // Only levels that have an answer are compared. With V at source index 2 and A at 5, ".IVA5"
    // gives ".AV5,3" and ".AA5,6"; with both at 2 it gives ".AVA5,3" twice.
    bool shared = true;
    for (const auto& answer : answers)
        shared = shared && answer.second == answers.front().second;
    for (const auto& [level, source] : answers) {
        const std::string own(1, kLevelLetters[static_cast<std::size_t>(level)]);
        m_Host.Send(FormatInterrogateAnswer(std::string_view(shared ? command.letters : own), command.targetIndex,
                                            WireNumber(source)));
    }
}

void EmulationModel::List(const ControllerCommand& command)
{
    uint16_t mask = command.levelMask;
    std::vector<WireEntry> entries;
    int largestCount = 0;
    for (int target = command.targetIndex; IsServed(target) && mask != 0; ++target) {
        for (int level = 0; level < kLevelCount; ++level) {
            if (!(mask & (1u << level)))
                continue;
            if (!m_Host.IsLevelBound(level)) {
                mask = static_cast<uint16_t>(mask & ~(1u << level));
                continue;
            }
            largestCount = std::max(largestCount, m_Host.TargetCount(level));
            // Held by reference so that a look-up result stays in the table for later list and
            // interrogate commands. A result of -1 stays unknown and is looked up again next time.
            // The announced entry is not touched, so a later OnTargetSource still sends its line.
            int& current = Table(level).current[static_cast<std::size_t>(target)];
            if (current == kUnknown)
                current = m_Host.LookUpSource(level, target);
            if (IsServed(current))
                entries.push_back(WireEntry{level, WireNumber(target), WireNumber(current)});
        }
        // Checked after all levels of a target, so a target's levels are collected together. The
        // end is the largest count among the bound levels, which means LookUpSource may be asked
        // for a target past the end of a smaller level.
        if (static_cast<int>(entries.size()) >= kListAnswerEntries || target + 1 >= largestCount)
            break;
    }
    if (!entries.empty())
        m_Host.Send(FormatListAnswer(entries));
}

void EmulationModel::Set(const ControllerCommand& command)
{
    for (int level = 0; level < kLevelCount; ++level) {
        if (!(command.levelMask & (1u << level)))
            continue;
        // Forgetting the announcement makes the engine's confirmation visible even when the target
        // already had this source. The current source stays as it was until OnTargetSource
        // delivers the result.
        Table(level).announced[static_cast<std::size_t>(command.targetIndex)] = kUnknown;
        m_Host.ReportCrosspoint(level, command.targetIndex, command.sourceIndex);
    }
}

void EmulationModel::OnTargetSource(int level, int targetIndex, int sourceIndex)
{
    if (level < 0 || level >= kLevelCount || !IsServed(targetIndex) || sourceIndex >= kEmulationLimit)
        return;
    // Folds every negative index into kUnknown, so the comparison with the announced entry sees a
    // single value for "none".
    if (sourceIndex < 0)
        sourceIndex = kUnknown;
    LevelTable& table = Table(level);
    const auto at = static_cast<std::size_t>(targetIndex);
    table.current[at] = sourceIndex;
    // "Nothing announced" and "no source" are both kUnknown, so losing a source is announced only
    // if one was announced before. The current source is already stored by then, even when no line
    // goes out.
    if (table.announced[at] == sourceIndex)
        return;
    table.announced[at] = sourceIndex;
    m_Host.Send(FormatUpdate(level, targetIndex, WireNumber(sourceIndex)));
}

EmulationModel::LevelTable& EmulationModel::Table(int level)
{
    // Allocated on first use and never released, so references stay valid. The level is not
    // checked here; callers must pass one inside the range.
    std::unique_ptr<LevelTable>& table = m_Levels[static_cast<std::size_t>(level)];
    if (!table)
        table = std::make_unique<LevelTable>();
    return *table;
}

const EmulationModel::LevelTable* EmulationModel::Find(int level, int targetIndex) const
{
    // Unlike Table, this allocates nothing: a level never used gives null, which the readers turn
    // into kUnknown.
    if (level < 0 || level >= kLevelCount || !IsServed(targetIndex))
        return nullptr;
    return m_Levels[static_cast<std::size_t>(level)].get();
}

int EmulationModel::CurrentSource(int level, int targetIndex) const
{
    const LevelTable* table = Find(level, targetIndex);
    return table ? table->current[static_cast<std::size_t>(targetIndex)] : kUnknown;
}

int EmulationModel::AnnouncedSource(int level, int targetIndex) const
{
    const LevelTable* table = Find(level, targetIndex);
    return table ? table->announced[static_cast<std::size_t>(targetIndex)] : kUnknown;
}

}  // namespace quartz
