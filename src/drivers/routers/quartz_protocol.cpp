/*
 * Translates between the text lines of the wire protocol and zero-based model indices, in both
 * directions. The parsers walk a line with one shared position that ReadNumber, Expect and
 * ReadLetters move forward, so the order of those calls is the grammar. Router lines are read
 * leniently, entry by entry, while a controller command is taken whole or refused. Parsers report
 * failure as kind Refused with a reason, formatters as an empty string or a missing entry. Nothing
 * is kept between calls, so the functions can be called in any order.
 */
#include "drivers/routers/quartz_protocol.h"

#include <algorithm>
#include <climits>

namespace quartz {

namespace {

// Nine digits at most give 999999999, which fits an int, so callers can subtract 1 or compare
// without overflow.
constexpr int kMaxDigits = 9;  // longer numbers read as INT_MAX, which every range check refuses

/// Reads a decimal number at pos; nullopt (pos unchanged) when no digit is there.
std::optional<int> ReadNumber(std::string_view text, std::size_t& pos)
{
    const std::size_t start = pos;
    long long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Digits past the ninth are consumed but not added. The value cannot overflow, and pos
        // still ends up behind the whole number, where the caller looks for the next separator.
        if (pos - start < kMaxDigits)
            value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start)
        return std::nullopt;
    // The count of digits decides, not the value: "0000000005" has ten digits and also reads as
    // INT_MAX.
    if (pos - start > kMaxDigits)
        return INT_MAX;
    return static_cast<int>(value);
}

// Consumes c only on a match. On a mismatch pos stays put, so the caller can try something else at
// the same place, as the list command does with "-" before reading a count.
bool Expect(std::string_view text, std::size_t& pos, char c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

/// Reads the entries of an ".U" or ".A" line from pos on.
void ParseEntries(std::string_view text, std::size_t pos, const RouterParseOptions& options,
                  RouterMessage& message)
{
    // The upper bound for source indices never falls below the default 10241. A disconnectSource
    // of 20000 raises it to 20000, while one of 99 leaves it at 10241.
    const int sourceLimit = std::max(kDefaultDisconnectSource, options.disconnectSource);
    while (pos < text.size()) {
        const std::optional<int> level = LevelFromLetter(text[pos]);
        // Any character that is not a level letter ends the list without counting as skipped;
        // entries read so far are kept.
        if (!level)
            break;
        // Consuming the letter before anything can fail guarantees progress, so each continue
        // below resumes further on and the loop ends.
        ++pos;
        const std::optional<int> target = ReadNumber(text, pos);
        // Parsing resumes where reading stopped. In "V3A3,5" the comma is missing after 3, so one
        // entry is skipped and the next round starts at "A" and reads a good entry.
        if (!target || !Expect(text, pos, ',')) {
            ++message.skippedEntries;
            continue;
        }
        const std::optional<int> source = ReadNumber(text, pos);
        // The range is checked after the source has been read, so that a bad target such as "V0,5"
        // is passed over in full and the following entry starts at its letter.
        if (!source || *target <= 0 || *target - 1 >= options.targetLimit) {
            ++message.skippedEntries;
            continue;
        }
        // Wire source 0 has no index of its own and takes the configured one. The index can be
        // negative here only if that option is negative, and then the entry is skipped.
        const int sourceIndex = *source == 0 ? options.disconnectSource : *source - 1;
        if (sourceIndex < 0 || sourceIndex > sourceLimit) {
            ++message.skippedEntries;
            continue;
        }
        message.entries.push_back(Entry{*level, *target - 1, sourceIndex});
    }
}

// The kind is left at its default, Refused; RefuseCommand relies on the same default.
RouterMessage Refuse(std::string reason)
{
    RouterMessage message;
    message.refusal = std::move(reason);
    return message;
}

ControllerCommand RefuseCommand(std::string reason)
{
    ControllerCommand command;
    command.refusal = std::move(reason);
    return command;
}

/// Collects the leading level letters at pos into the command.
void ReadLetters(std::string_view text, std::size_t& pos, ControllerCommand& command)
{
    while (pos < text.size()) {
        const std::optional<int> level = LevelFromLetter(text[pos]);
        if (!level)
            break;
        // Letters keep the received order and repeats, while the mask merges them: "VV" gives
        // letters "VV" and mask 0x0001. An empty mask therefore means that no letter was read.
        command.letters += text[pos];
        command.levelMask |= static_cast<uint16_t>(1u << *level);
        ++pos;
    }
}

// Takes a wire number, not an index, so both 1 and limit are included.
bool InRange(int number, int limit) { return number >= 1 && number <= limit; }

// Shared by the commands that name a target and no source; a negative index yields an empty string
// instead of a line.
std::string TargetLine(std::string_view head, int targetIndex)
{
    if (targetIndex < 0)
        return {};
    return std::string(head) + std::to_string(WireNumber(targetIndex)) + kLineEnd;
}

/// letters target "," source, as written in ".S" and ".M" lines; empty when not writable.
std::string SalvoText(const SalvoEntry& entry, int disconnectSource)
{
    // Negative indices are refused before WireSource is asked, so a negative disconnectSource
    // never produces source 0.
    const std::string letters = LettersFromMask(entry.levels);
    if (letters.empty() || entry.targetIndex < 0 || entry.sourceIndex < 0)
        return {};
    return letters + std::to_string(WireNumber(entry.targetIndex)) + ',' +
           std::to_string(WireSource(entry.sourceIndex, disconnectSource));
}

}  // namespace

std::optional<int> LevelFromLetter(char letter)
{
    // The search is case-sensitive, and the position found is the level itself: 'V' gives 0, 'B'
    // gives 2.
    const std::size_t at = kLevelLetters.find(letter);
    if (at == std::string_view::npos)
        return std::nullopt;
    return static_cast<int>(at);
}

std::optional<char> LetterFromLevel(int level)
{
    if (level < 0 || level >= kLevelCount)
        return std::nullopt;
    return kLevelLetters[static_cast<std::size_t>(level)];
}

std::string LettersFromMask(uint16_t mask)
{
    std::string letters;
    for (int level = 0; level < kLevelCount; ++level)
        if (mask & (1u << level))
            letters += kLevelLetters[static_cast<std::size_t>(level)];
    return letters;
}

// ---------------------------------------------------------------------------------------------

RouterMessage ParseRouterLine(std::string_view line, const RouterParseOptions& options)
{
    if (line.size() < 2 || line[0] != kLineStart)
        return Refuse("not a command line");
    RouterMessage message;
    switch (line[1]) {
    case 'U':
    case 'A':
        // A bare ".A" gets its own kind because it reports nothing, whereas ".AX" is an Answer
        // whose entry list happens to be empty. A bare ".U" is an Update without entries.
        if (line[1] == 'A' && line.size() == 2) {
            message.kind = RouterMessage::Kind::EmptyAnswer;
            return message;
        }
        message.kind = line[1] == 'U' ? RouterMessage::Kind::Update : RouterMessage::Kind::Answer;
        ParseEntries(line, 2, options, message);
        return message;
    case 'B': {
        // Of the protect lines only the state is read here; the request forms such as ".BI7" are
        // refused.
        if (line.size() < 3 || line[2] != 'A')
            return Refuse("protect line is not a protect state");
        std::size_t pos = 3;
        const std::optional<int> target = ReadNumber(line, pos);
        if (!target || !Expect(line, pos, ','))
            return Refuse("protect state without target");
        const std::optional<int> device = ReadNumber(line, pos);
        if (!device)
            return Refuse("protect state without device");
        // A state line carries a single target, so a bad one refuses the line instead of being
        // counted as skipped.
        if (*target <= 0 || *target - 1 >= options.targetLimit)
            return Refuse("protect state target out of range");
        message.kind = RouterMessage::Kind::ProtectState;
        message.targetIndex = *target - 1;
        message.device = *device;
        return message;
    }
    case 'P':
        message.kind = RouterMessage::Kind::Ready;
        return message;
    case 'E':
        message.kind = RouterMessage::Kind::Error;
        return message;
    case '$':
        // The length test must come before line[4] is read. substr shortens itself at the end of
        // the line, so a short line simply fails the comparison.
        if (line.substr(1, 3) == "$IC" && line.size() >= 5 && (line[4] == '0' || line[4] == '1')) {
            message.kind = RouterMessage::Kind::ControllerState;
            message.active = line[4] == '1';
            return message;
        }
        return Refuse("controller state without 0 or 1");
    default:
        return Refuse("unknown message");
    }
}

ControllerCommand ParseControllerLine(std::string_view line, int limit)
{
    if (line.size() < 2 || line[0] != kLineStart)
        return RefuseCommand("not a command line");
    ControllerCommand command;
    // Position 2 is just behind the "." and the command letter, where the level letters start.
    std::size_t pos = 2;
    switch (line[1]) {
    case '#':
        // The length check above makes substr(2, 2) valid even for ".#", where it is empty and the
        // poll is refused.
        if (line.substr(2, 2) != "01")
            return RefuseCommand("poll without 01");
        command.kind = ControllerCommand::Kind::Poll;
        return command;
    case 'I': {
        ReadLetters(line, pos, command);
        if (command.levelMask == 0)
            return RefuseCommand("interrogation without levels");
        const std::optional<int> target = ReadNumber(line, pos);
        // No comma separates letters and target: in ".IVA5" the first digit ends the letters,
        // giving mask 0x0003 and target index 4.
        if (!target || !InRange(*target, limit))
            return RefuseCommand("interrogation target out of range");
        command.kind = ControllerCommand::Kind::Interrogate;
        command.targetIndex = *target - 1;
        return command;
    }
    case 'L': {
        ReadLetters(line, pos, command);
        if (command.levelMask == 0)
            return RefuseCommand("list without levels");
        const std::optional<int> target = ReadNumber(line, pos);
        if (!target || !Expect(line, pos, ','))
            return RefuseCommand("list without target");
        if (!InRange(*target, limit))
            return RefuseCommand("list target out of range");
        // With "-" the count keeps its default of -1, which marks a list without a given count.
        if (!Expect(line, pos, '-')) {
            const std::optional<int> count = ReadNumber(line, pos);
            if (!count)
                return RefuseCommand("list without count");
            // The count is compared with limit by itself, not added to the target, and 0 passes.
            if (*count > limit)
                return RefuseCommand("list count out of range");
            command.count = *count;
        }
        command.kind = ControllerCommand::Kind::List;
        command.targetIndex = *target - 1;
        return command;
    }
    case 'S': {
        ReadLetters(line, pos, command);
        if (command.levelMask == 0)
            return RefuseCommand("set without levels");
        const std::optional<int> target = ReadNumber(line, pos);
        if (!target || !Expect(line, pos, ','))
            return RefuseCommand("set without target");
        const std::optional<int> source = ReadNumber(line, pos);
        if (!source)
            return RefuseCommand("set without source");
        // Source 0 is refused here, unlike in router lines, so this command cannot carry a
        // disconnect.
        if (!InRange(*target, limit) || !InRange(*source, limit))
            return RefuseCommand("set target or source out of range");
        command.kind = ControllerCommand::Kind::Set;
        command.targetIndex = *target - 1;
        command.sourceIndex = *source - 1;
        return command;
    }
    default:
        return RefuseCommand("unknown command");
    }
}

// ---------------------------------------------------------------------------------------------

std::string FormatSet(uint16_t levelMask, int targetIndex, int sourceIndex, int disconnectSource)
{
    // The fields are positional, target before source. Both are plain ints, so swapping them would
    // compile and route the wrong way round.
    const std::string text = SalvoText(SalvoEntry{targetIndex, sourceIndex, levelMask},
                                       disconnectSource);
    if (text.empty())
        return {};
    return ".S" + text + kLineEnd;
}

std::string FormatInterrogate(int level, int targetIndex)
{
    const std::optional<char> letter = LetterFromLevel(level);
    if (!letter)
        return {};
    // The prefix must be a std::string before the letter is added; a literal plus a char would be
    // pointer arithmetic.
    return TargetLine(std::string(".I") + *letter, targetIndex);
}

std::string FormatProtectInterrogate(int targetIndex) { return TargetLine(".BI", targetIndex); }
std::string FormatProtect(int targetIndex) { return TargetLine(".BL", targetIndex); }
std::string FormatUnprotect(int targetIndex) { return TargetLine(".BU", targetIndex); }

// With combine:  ".M" entry { "," entry } "\r", a new line after 16 entries or past 200 characters
// Without:       ".S" entry "\r" per entry
// entry = level letters (bit 0 first) target-number "," source-number (0 = disconnect source)
std::vector<std::string> FormatSalvo(std::span<const SalvoEntry> entries, bool combine,
                                     int disconnectSource)
{
    // Unwritable entries are removed first, so the choice between ".M" and ".S" and the limit per
    // line count only what is really sent.
    std::vector<std::string> texts;
    for (const SalvoEntry& entry : entries) {
        std::string text = SalvoText(entry, disconnectSource);
        if (!text.empty())
            texts.push_back(std::move(text));
    }
    std::vector<std::string> lines;
    if (!combine || texts.size() < 2) {
        for (const std::string& text : texts)
            lines.push_back(".S" + text + kLineEnd);
        return lines;
    }
    std::string line = ".M";
    int inLine = 0;
    for (const std::string& text : texts) {
        if (inLine > 0)
            line += ',';
        line += text;
        ++inLine;
        // Checked after the entry is appended, so a line can exceed the split length by part of
        // its last entry, but an entry is never cut in two.
        if (inLine >= kSalvoMaxEntries || line.size() > kSalvoSplitLength) {
            lines.push_back(line + kLineEnd);
            line = ".M";
            inLine = 0;
        }
    }
    // Sends the unfinished last line. After exactly 16 entries inLine is 0 again, and no bare ".M"
    // follows.
    if (inLine > 0)
        lines.push_back(line + kLineEnd);
    return lines;
}

std::string FormatInterrogateAnswer(std::string_view letters, int targetIndex, int sourceNumber)
{
    // The letters are not checked against the level table. Source number 0 is allowed and is
    // written unchanged.
    if (letters.empty() || targetIndex < 0 || sourceNumber < 0)
        return {};
    return ".A" + std::string(letters) + std::to_string(WireNumber(targetIndex)) + ',' +
           std::to_string(sourceNumber) + kLineEnd;
}

std::string FormatInterrogateAnswer(uint16_t levelMask, int targetIndex, int sourceNumber)
{
    // The temporary string lives until the call has returned, so the view stays valid while the
    // line is built. Mask 0 gives no letters and so an empty result.
    return FormatInterrogateAnswer(std::string_view(LettersFromMask(levelMask)), targetIndex, sourceNumber);
}

std::string FormatUpdate(int level, int targetIndex, int sourceNumber)
{
    const std::optional<char> letter = LetterFromLevel(level);
    if (!letter || targetIndex < 0 || sourceNumber < 0)
        return {};
    return std::string(".U") + *letter + std::to_string(WireNumber(targetIndex)) + ',' +
           std::to_string(sourceNumber) + kLineEnd;
}

std::string FormatListAnswer(std::span<const WireEntry> entries)
{
    std::string line = ".A";
    bool any = false;
    for (const WireEntry& entry : entries) {
        const std::optional<char> letter = LetterFromLevel(entry.level);
        // Entries hold wire numbers, so the lowest valid target is 1 here, not 0 as for the
        // indices taken by the other formatters.
        if (!letter || entry.targetNumber < 1 || entry.sourceNumber < 0)
            continue;
        // Entries need no separator, because the next level letter ends the previous source
        // number; ParseEntries would stop at a comma there.
        line += *letter;
        line += std::to_string(entry.targetNumber) + ',' + std::to_string(entry.sourceNumber);
        any = true;
    }
    // Without this check an empty list would become ".A", which ParseRouterLine reads as
    // EmptyAnswer.
    if (!any)
        return {};
    return line + kLineEnd;
}

}  // namespace quartz
