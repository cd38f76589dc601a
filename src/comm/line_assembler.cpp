/*
 * Cuts a byte stream into lines with a small state machine that keeps at most maxLength
 * characters. Push does the work one byte at a time, and Feed turns its results into callbacks.
 * Line text and drop details live in members that later bytes overwrite, so a callback must copy
 * what it wants to keep.
 */
#include "comm/line_assembler.h"

namespace line_frame {

LineAssembler::LineAssembler(const Framing& framing) : m_Framing(framing)
{
    // Open stores the first character without testing the limit, so a limit of 0 could not be
    // kept.
    if (m_Framing.maxLength == 0)
        m_Framing.maxLength = 1;
}

LineAssembler::Result LineAssembler::Open(char c)
{
    m_State = State::InLine;
    m_Line.assign(1, c);
    if (m_Garbage == 0)
        return Result::NeedMore;
    // The line is already open and holds its first character; Dropped only reports the garbage
    // before it, and the byte must not be pushed again.
    m_Drop = Drop::GarbageBeforeStart;
    m_DroppedCount = m_Garbage;
    m_Garbage = 0;
    return Result::Dropped;
}

LineAssembler::Result LineAssembler::Push(uint8_t byte)
{
    m_Drop = Drop::None;
    m_DroppedCount = 0;
    const char c = static_cast<char>(byte);
    switch (m_State)
    {
    case State::Idle:
        if (m_Framing.start == '\0')
        {
            // Without a start character, an end in Idle is an empty line, not noise.
            if (c == m_Framing.end)
            {
                m_Line.clear();
                return Result::Line;
            }
            return Open(c);
        }
        if (c != m_Framing.start)
        {
            if (c != '\r' && c != '\n' && c != m_Framing.end)
                ++m_Garbage;
            return Result::NeedMore;
        }
        return Open(c);
    case State::InLine:
        // Comes before the limit tests, so a start character arriving at a full line restarts it
        // instead of overflowing it. The size test keeps "ZZ" whole.
        if (m_Framing.restartAtStart && c == m_Framing.start && m_Framing.start != '\0' && m_Line.size() > 1)
        {
            m_Line.assign(1, c);
            return Result::NeedMore;
        }
        if (c == m_Framing.end)
        {
            m_State = State::Idle;
            return Result::Line;
        }
        if (m_Line.size() >= m_Framing.maxLength && m_Framing.cutOverlong)
        {
            m_State = State::Cutting;
            return Result::NeedMore;
        }
        if (m_Line.size() >= m_Framing.maxLength)
        {
            m_State = State::Discarding;
            m_Drop = Drop::Overlong;
            // The extra 1 is the byte that did not fit; the tail skipped later is not counted.
            // With limit 4, "~ABCDE" reports 5.
            m_DroppedCount = m_Line.size() + 1;
            m_Line.clear();
            return Result::Dropped;
        }
        m_Line += c;
        return Result::NeedMore;
    case State::Discarding:
        if (c == m_Framing.end)
            m_State = State::Idle;
        return Result::NeedMore;
    case State::Cutting:
        if (c != m_Framing.end)
            return Result::NeedMore;
        m_State = State::Idle;
        return Result::Line;
    }
    return Result::NeedMore;
}

void LineAssembler::Feed(std::span<const uint8_t> bytes, const std::function<void(std::string_view)>& onLine,
                         const std::function<void(Drop, std::size_t)>& onDrop)
{
    for (const uint8_t byte : bytes)
    {
        switch (Push(byte))
        {
        case Result::Line:
            if (onLine)
                onLine(m_Line);
            break;
        case Result::Dropped:
            if (onDrop)
                onDrop(m_Drop, m_DroppedCount);
            break;
        case Result::NeedMore:
            break;
        }
    }
}

void LineAssembler::Feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine,
                         const std::function<void(Drop, std::size_t)>& onDrop)
{
    Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), onLine, onDrop);
}

void LineAssembler::Reset()
{
    m_State = State::Idle;
    m_Line.clear();
    m_Garbage = 0;
    m_Drop = Drop::None;
    m_DroppedCount = 0;
}

// Unlike Reset, keeps the garbage count. It also leaves Discarding or Cutting, so the next byte is
// taken as the beginning of new input.
void LineAssembler::ClearPartial()
{
    m_State = State::Idle;
    m_Line.clear();
}

}  // namespace line_frame
