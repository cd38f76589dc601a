/*
 * Builds and reads FE-escaped frames that carry a length sum or a CRC. Encode escapes message and
 * check alike and then adds the end byte. Decoder::Push undoes the escapes one byte at a time,
 * collects message and check together and tests them when the end byte arrives.
 */
#include "comm/fe_escaped_frame.h"

namespace fe_escaped_frame {

uint16_t Crc16CcittFalse(std::span<const uint8_t> bytes, uint16_t crc)
{
    for (const uint8_t byte : bytes)
    {
        crc = static_cast<uint16_t>(crc ^ (uint16_t{byte} << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

uint8_t LengthSum(std::span<const uint8_t> message)
{
    uint8_t total = 0;
    for (const uint8_t byte : message)
        total = static_cast<uint8_t>(total + byte);
    // Example: the message 03 has L = 1, so the check is 1 - 3 = -2, which is 0xFE mod 256.
    return static_cast<uint8_t>(message.size() - total);
}

namespace {

void PutEscaped(std::vector<uint8_t>& out, uint8_t byte)
{
    if (byte == kEscape || byte == kEnd)
    {
        out.push_back(kEscape);
        out.push_back(byte == kEscape ? kEscapedFE : kEscapedFF);
        return;
    }
    out.push_back(byte);
}

}  // namespace

std::vector<uint8_t> Encode(std::span<const uint8_t> message, ECheck check)
{
    std::vector<uint8_t> frame;
    // The worst case: every message byte and both CRC bytes become two, plus the end byte, 2 * L +
    // 4 + 1.
    frame.reserve(message.size() * 2 + 5);
    for (const uint8_t byte : message)
        PutEscaped(frame, byte);
    if (check == ECheck::Sum)
    {
        PutEscaped(frame, LengthSum(message));
    }
    else
    {
        const uint16_t crc = Crc16CcittFalse(message);
        PutEscaped(frame, static_cast<uint8_t>(crc >> 8));
        PutEscaped(frame, static_cast<uint8_t>(crc));
    }
    // Written without an escape, because a bare FF is what ends the frame.
    frame.push_back(kEnd);
    return frame;
}

void Decoder::Reset()
{
    m_bEscape = false;
    m_Bytes.clear();
}

void Decoder::Store(uint8_t byte)
{
    if (m_Bytes.size() < m_Capacity)
        m_Bytes.push_back(byte);
}

bool Decoder::CheckPasses() const
{
    if (m_Check == ECheck::Crc16)
        return m_Bytes.size() >= 2 && Crc16CcittFalse(m_Bytes) == 0;
    // The last byte is the check and not counted in L; a frame of 256 or more message bytes
    // never passes.
    if (m_Bytes.empty())
        return false;
    unsigned total = 0;
    for (const uint8_t byte : m_Bytes)
        total += byte;
    // The check byte is L minus the message sum, so adding it to that sum gives L again.
    return (total & 0xFF) == m_Bytes.size() - 1;
}

Decoder::EEvent Decoder::Push(uint8_t byte)
{
    if (m_bEscape)
    {
        // Cleared here because the two storing cases return without calling Reset().
        m_bEscape = false;
        switch (byte)
        {
        case kEscapedFE:
            Store(kEscape);
            return EEvent::NeedMore;
        case kEscapedFF:
            Store(kEnd);
            return EEvent::NeedMore;
        case kAckCode:
            Reset();
            return EEvent::Ack;
        case kNakCode:
            Reset();
            return EEvent::Nak;
        default:
            Reset();
            return EEvent::Discarded;
        }
    }
    if (byte == kEscape)
    {
        m_bEscape = true;
        return EEvent::NeedMore;
    }
    if (byte != kEnd)
    {
        Store(byte);
        return EEvent::NeedMore;
    }
    const bool good = CheckPasses();
    // Must run before Reset() clears m_Bytes. Only a good frame replaces m_Message, so the last
    // one outlasts bad frames, acks and naks.
    if (good)
        m_Message.assign(m_Bytes.begin(), m_Bytes.end() - (m_Check == ECheck::Crc16 ? 2 : 1));
    Reset();
    return good ? EEvent::Frame : EEvent::BadCheck;
}

}  // namespace fe_escaped_frame
