// Quartz type 1 ("Quartz Native") wire protocol, shared by the router driver and the router
// emulation: level letters, wire numbering, the line assembler, parsing of received lines and
// formatting of the lines sent. No I/O and no driver state here.
//
// Every line starts with "." and ends with a carriage return (not part of the parsed line):
//     ".S" letters target "," source        set one crosspoint on the listed levels
//     ".M" entry { "," entry }              salvo, entry = letters target "," source
//     ".I" letter target                    interrogate one target (controller -> router)
//     ".I" letters target                   interrogate (automation -> emulation)
//     ".L" letters target "," (count | "-")  list crosspoints from a target on
//     ".U" / ".A" { letter target "," source }   update / interrogation answer
//     ".BI" / ".BL" / ".BU" target          protect interrogate / protect / unprotect
//     ".BA" target "," device               protect state (device 0 = not protected)
//     ".P" ready   ".E" error   ".#01" poll   ".$IC" active-controller poll, answer ".$IC0|1"
// Targets and sources count from 1 on the wire; source 0 means disconnected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comm/line_assembler.h"

namespace quartz {

/// Letters of the 16 levels; driver layer n is written as kLevelLetters[n].
inline constexpr std::string_view kLevelLetters = "VABCDEFGHIJKLMNO";
inline constexpr int kLevelCount = 16;
/// Largest line the assembler keeps (from the "." up to, not including, the carriage return).
inline constexpr std::size_t kMaxLineLength = 4096;
/// Targets the router driver tracks per level; higher target numbers are refused.
inline constexpr int kRouterTargetLimit = 10240;
/// Default model index standing for wire source 0.
inline constexpr int kDefaultDisconnectSource = 10241;
/// Targets and sources the emulation serves (wire numbers 1 to 4096).
inline constexpr int kEmulationLimit = 4096;
/// Salvo line limits: a ".M" line ends after 16 entries or once longer than 200 characters.
inline constexpr int kSalvoMaxEntries = 16;
inline constexpr std::size_t kSalvoSplitLength = 200;
/// A list answer ends once at least this many entries are in it (checked per target).
inline constexpr int kListAnswerEntries = 8;

inline constexpr char kLineStart = '.';
inline constexpr char kLineEnd = '\r';

/// Fixed lines.
inline constexpr std::string_view kPollStandalone = ".#01\r";   // poll a stand-alone controller
inline constexpr std::string_view kPollRedundant = ".$IC\r";    // which controller is active?
inline constexpr std::string_view kPollReset = ".$TC\r";        // sent after polling was reset
inline constexpr std::string_view kReady = ".P\r";              // emulation: ready
inline constexpr std::string_view kEmptyAnswer = ".A\r";        // emulation: answer to ".#01"

/// Layer of a level letter, or nullopt for any other character.
std::optional<int> LevelFromLetter(char letter);
/// Letter of a layer 0 to 15, or nullopt.
std::optional<char> LetterFromLevel(int level);
/// Letters of the set bits of mask, bit 0 first.
std::string LettersFromMask(uint16_t mask);
/// Wire number of a model index (index + 1).
constexpr int WireNumber(int index) { return index + 1; }
/// Wire source number: 0 for the disconnect source, else index + 1.
constexpr int WireSource(int sourceIndex, int disconnectSource)
{
    return sourceIndex == disconnectSource ? 0 : sourceIndex + 1;
}

// ---------------------------------------------------------------------------------------------
// Line assembler

/// Collects bytes into lines from "." up to the carriage return (comm/line_assembler.h).
class LineAssembler : public line_frame::LineAssembler
{
public:
    explicit LineAssembler(std::size_t maxLength = kMaxLineLength)
        : line_frame::LineAssembler({kLineStart, kLineEnd, maxLength})
    {
    }
};

// ---------------------------------------------------------------------------------------------
// Parsing

/// One crosspoint of an ".U" or ".A" line, as model indices.
struct Entry
{
    int level = 0;
    int targetIndex = 0;
    int sourceIndex = 0;  // the disconnect source for wire source 0

    bool operator==(const Entry&) const = default;
};

/// A line received from a router (what the router driver reads).
struct RouterMessage
{
    enum class Kind
    {
        Refused,          // malformed or unknown; refusal says why
        Update,           // ".U" entries
        Answer,           // ".A" entries (possibly none valid)
        EmptyAnswer,      // ".A" alone: nothing to report
        ProtectState,     // ".BA" target "," device
        Ready,            // ".P"
        Error,            // ".E"
        ControllerState,  // ".$IC0" / ".$IC1"
    };

    Kind kind = Kind::Refused;
    std::string refusal;
    std::vector<Entry> entries;  // Update, Answer
    int skippedEntries = 0;      // Update, Answer: malformed or out-of-range entries left out
    int targetIndex = -1;        // ProtectState
    int device = 0;              // ProtectState: 0 = not protected
    bool active = false;         // ControllerState: this controller is the active one
};

struct RouterParseOptions
{
    int disconnectSource = kDefaultDisconnectSource;  // model index for wire source 0
    int targetLimit = kRouterTargetLimit;             // target indices must be below this
};

/// Parses a line (starting with ".", no carriage return) received from a router.
RouterMessage ParseRouterLine(std::string_view line, const RouterParseOptions& options = {});

/// A line received from an automation system (what the emulation reads).
struct ControllerCommand
{
    enum class Kind
    {
        Refused,      // malformed, out of range or unknown; refusal says why
        Poll,         // ".#01"
        Interrogate,  // ".I" letters target
        List,         // ".L" letters target "," count | "-"
        Set,          // ".S" letters target "," source
    };

    Kind kind = Kind::Refused;
    std::string refusal;
    std::string letters;     // level letters as received (Interrogate, List, Set)
    uint16_t levelMask = 0;  // bit n = layer n
    int targetIndex = -1;
    int sourceIndex = -1;    // Set
    int count = -1;          // List: the count, or -1 for "-"
};

/// Parses a line (starting with ".", no carriage return) received from an automation system.
/// Target and source numbers must be 1 to limit.
ControllerCommand ParseControllerLine(std::string_view line, int limit = kEmulationLimit);

// ---------------------------------------------------------------------------------------------
// Formatting. Every function returns the line with its carriage return, or an empty string when
// its arguments cannot be written (no level, negative index, level above 15).

/// ".S" letters target "," source: one crosspoint on the levels of mask.
std::string FormatSet(uint16_t levelMask, int targetIndex, int sourceIndex,
                      int disconnectSource = kDefaultDisconnectSource);
/// ".I" letter target.
std::string FormatInterrogate(int level, int targetIndex);
/// ".BI" / ".BL" / ".BU" target.
std::string FormatProtectInterrogate(int targetIndex);
std::string FormatProtect(int targetIndex);
std::string FormatUnprotect(int targetIndex);

/// One crosspoint of a salvo.
struct SalvoEntry
{
    int targetIndex = 0;
    int sourceIndex = 0;
    uint16_t levels = 0;  // bit n = layer n
};

/// The lines of a salvo: with combine and more than one entry, ".M" lines of at most 16 entries,
/// each ended once longer than 200 characters; otherwise one ".S" line per entry. Entries that
/// cannot be written (no level, negative index) are left out.
std::vector<std::string> FormatSalvo(std::span<const SalvoEntry> entries, bool combine,
                                     int disconnectSource = kDefaultDisconnectSource);

/// ".A" letters target "," source: the emulation's answer to an interrogation; sourceNumber is
/// already a wire number. The letters are written as given (the controller's own, in its order)
/// or those of the mask's levels, bit 0 first.
std::string FormatInterrogateAnswer(std::string_view letters, int targetIndex, int sourceNumber);
std::string FormatInterrogateAnswer(uint16_t levelMask, int targetIndex, int sourceNumber);
/// ".U" letter target "," source: a crosspoint change announced by the emulation; sourceNumber
/// is a wire number (0 = not a source of the level).
std::string FormatUpdate(int level, int targetIndex, int sourceNumber);
/// ".A" followed by entries letter target "," source (wire numbers); empty for no entries.
struct WireEntry
{
    int level = 0;
    int targetNumber = 0;
    int sourceNumber = 0;
};
std::string FormatListAnswer(std::span<const WireEntry> entries);

}  // namespace quartz
