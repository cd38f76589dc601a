// Bounded assembly of text lines from a byte stream, for the ASCII protocols that frame a
// message by a start character (optional) and an end character:
//
//     Quartz      "." ... CR             Harris LRC   "~" ... "\"
//     Leitch      ... CR (no start)
//
// Fed one byte at a time:
//
//     Idle        start character           -> InLine (stored; garbage before it reported once)
//                 other bytes               -> dropped (CR and LF between lines not reported)
//                 (no start character: every byte but the end opens a line)
//     InLine      end character             -> Line (without the end), Idle
//                 the limit reached         -> Dropped (Overlong), Discarding; or, when cutting,
//                                              Cutting (the head kept, the rest skipped)
//                 start character           -> the line starts afresh (when restarting; not as
//                                              the second character)
//                 other bytes               -> stored
//     Discarding  end character             -> Idle (the tail of an overlong line is no line)
//     Cutting     end character             -> Line (the head), Idle
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace line_frame {

/// How a protocol frames its lines.
struct Framing
{
    char start = '\0';          // '\0': lines have no start character
    char end = '\r';
    std::size_t maxLength = 4096;  // characters kept of one line, the start character included
    bool cutOverlong = false;      // an overlong line is cut to the limit instead of dropped
    bool restartAtStart = false;   // a start character inside a line starts the line afresh (not
                                   // right after the start: it may be a command letter, "ZZ")
};

class LineAssembler
{
public:
    enum class Result
    {
        NeedMore,  // nothing complete yet
        Line,      // Line() holds a complete line (with its start character, without the end)
        Dropped,   // bytes were dropped; DropReason() and DroppedCount() say why and how many
    };
    enum class Drop
    {
        None,
        GarbageBeforeStart,  // bytes that came before any start character
        Overlong,            // a line longer than the limit
    };

    explicit LineAssembler(const Framing& framing);

    /// Takes one byte; Line and Dropped results stay valid until the next call.
    Result Push(uint8_t byte);
    /// Pushes every byte; calls onLine for each complete line and onDrop for each drop.
    void Feed(std::span<const uint8_t> bytes, const std::function<void(std::string_view)>& onLine,
              const std::function<void(Drop, std::size_t)>& onDrop = {});
    void Feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine,
              const std::function<void(Drop, std::size_t)>& onDrop = {});
    /// Forgets a partial line and pending garbage (after a reconnect).
    void Reset();
    /// Forgets the partial line only (a prompt that was recognised in it was answered).
    void ClearPartial();

    /// The last complete line, or while NeedMore the part of the line received so far.
    std::string_view Line() const { return m_Line; }
    Drop DropReason() const { return m_Drop; }
    std::size_t DroppedCount() const { return m_DroppedCount; }
    const Framing& GetFraming() const { return m_Framing; }

private:
    enum class State
    {
        Idle,
        InLine,
        Discarding,
        Cutting,
    };

    Result Open(char c);

    Framing m_Framing;
    State m_State = State::Idle;
    std::string m_Line;
    std::size_t m_Garbage = 0;
    Drop m_Drop = Drop::None;
    std::size_t m_DroppedCount = 0;
};

}  // namespace line_frame
