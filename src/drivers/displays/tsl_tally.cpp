/*
 * Exchanges blocks of contact states with a peer in escaped, length-prefixed frames. ReceiveByte
 * removes the escaping and collects a frame, and ProcessFrame either answers a request or turns
 * changed state bits into input requests. SendOutputs builds the outgoing state frame from m_Sent,
 * after bringing it up to date with the document. Received frames rearm the poll and loss
 * countdowns that OnTick runs down, so silence leads to a poll and to the link being reported
 * lost.
 */
#include "drivers/displays/tsl_tally.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "model/gpi_seam.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Tally_TSL, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_Tally_TSL)

namespace tsl_tally_detail {

constexpr char kTraceRaw = 'B';
constexpr char kTraceReceived = 'D';
constexpr char kTraceSent = 'N';
/// A received frame's trace shows this many bytes, then ",...".
constexpr size_t kTracedBytes = 41;

}  // namespace tsl_tally_detail

namespace ttd2 = tsl_tally_detail;

CSerial_Tally_TSL::CSerial_Tally_TSL() = default;

void CSerial_Tally_TSL::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    gpio_driver::ReadRange(*this, m_Range, gpio_driver::EWriteBack::EachMissing);
    // The range has to be read first, because SendOutputs works from its base and count. With
    // false it sends just when an output differs from m_Sent, so a reload with unchanged levels
    // sends no states.
    SendPoll();
    SendOutputs(false);
}

void CSerial_Tally_TSL::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    LoadSettings();
}

void CSerial_Tally_TSL::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
        TraceText(gpio_driver::Hex(&byte, 1) + ",", ttd2::kTraceRaw);
    // The first 0xFF is held back and the byte after it decides: the frame start byte opens a new
    // frame, even inside an unfinished one, and a second 0xFF falls through and is stored once as
    // data.
    if (!m_bEscape && byte == kEscape)
    {
        m_bEscape = true;
        return;
    }
    const bool escaped = m_bEscape;
    m_bEscape = false;
    if (escaped && byte == kFrameStart)
    {
        m_bOpen = true;
        m_Stored = 0;
        m_Expected = 0;
        m_Buffer[m_Stored++] = byte;
        return;
    }
    if (!m_bOpen)
        return;
    if (m_Stored >= kMaxStored)
    {
        m_bOpen = false;  // longer than any frame: dropped
        return;
    }
    m_Buffer[m_Stored++] = byte;
    // The second stored byte is the length, which counts neither itself nor the start byte, hence
    // + 2. A length of 3 completes the frame at five stored bytes; a length of 0 completes it
    // right here.
    if (m_Stored == 2)
        m_Expected = size_t{byte} + 2;
    if (m_Expected != 0 && m_Stored == m_Expected)
    {
        m_bOpen = false;
        ProcessFrame();
    }
}

void CSerial_Tally_TSL::ProcessFrame()
{
    // Done before the command is looked at, so an empty frame or one with an unknown command still
    // proves that the link is alive.
    ReportCommState(true);
    m_LossCountdown = kLossMs;
    m_PollCountdown = kPollMs;
    if (IsTraceOn())
    {
        // The leading FF is written as text because the escape byte is not kept in m_Buffer.
        std::string text = "\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - TSL: FF,";
        const size_t shown = std::min(m_Stored, ttd2::kTracedBytes);
        for (size_t i = 0; i < shown; ++i)
            text += (i == 3 ? "-" : i > 0 ? "," : "") + gpio_driver::Hex(&m_Buffer[i], 1);
        if (m_Stored > ttd2::kTracedBytes)
            text += ",...";
        TraceText(text + "\v", ttd2::kTraceReceived);
    }
    const size_t count = m_Buffer[1];
    if (count == 0)
        return;
    const uint8_t command = m_Buffer[2];
    if (command == eeCommand_Request)
    {
        SendOutputs(true);
        return;
    }
    if (command != eeCommand_States)
        return;
    // The length includes the command byte, hence count - 1; the check for zero above keeps this
    // unsigned subtraction from wrapping.
    const size_t payload = std::min(kInputBytes, count - 1);
    for (size_t i = 0; i < payload; ++i)
    {
        const uint8_t value = m_Buffer[3 + i];
        // Only bits that differ lead to requests: 0x05 followed by 0x06 gives 0x03, so bit 0 is
        // requested off, bit 1 on, and bit 2 is left alone.
        const uint8_t changed = value ^ m_Received[i];
        if (changed == 0)
            continue;
        m_Received[i] = value;
        for (int bit = 0; bit < 8; ++bit)
        {
            const int64_t k = static_cast<int64_t>(i) * 8 + bit;
            // A negative input count means no limit. Otherwise k, for example 2 * 8 + 3 = 19 for
            // bit 3 of byte 2, must lie below it.
            if (!(changed & (1u << bit)) || (m_Range.inputs >= 0 && k >= m_Range.inputs))
                continue;
            if (gpio_driver::IsOn(m_Range.baseInputs))
                gpio_driver::RequestLevel(*this, eeGpiTable_Inputs, int64_t{m_Range.baseInputs} + k,
                                          (value & (1u << bit)) != 0);
        }
    }
}

// An answer goes out even if nothing changed, under its own command; otherwise a difference from
// m_Sent is needed. Both carry the whole output block, not just the changed bits.
void CSerial_Tally_TSL::SendOutputs(bool answer)
{
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid() || !gpio_driver::IsOn(m_Range.baseOutputs))
        return;
    const int32_t n = std::clamp(m_Range.outputs, 0, kMaxOutputs);
    bool changed = false;
    for (int32_t k = 0; k < n; ++k)
    {
        const int64_t number = int64_t{m_Range.baseOutputs} + k;
        if (number >= gpio_driver::kNumbers)
            break;
        const bool on = gpio_driver::IsOutputSet(*document, number);
        if (m_Sent.test(static_cast<size_t>(k)) != on)
        {
            m_Sent.set(static_cast<size_t>(k), on);
            changed = true;
        }
    }
    if (!changed && !answer)
        return;
    std::vector<uint8_t> data;
    data.push_back(answer ? eeCommand_Answer : eeCommand_States);
    // Rounded up to whole bytes: 10 outputs take (10 + 7) / 8 = 2 bytes, output 9 is bit 1 of the
    // second, and the six bits left over stay 0.
    for (int32_t byte = 0; byte < (n + 7) / 8; ++byte)
    {
        uint8_t bits = 0;
        for (int32_t bit = 0; bit < 8; ++bit)
            if (byte * 8 + bit < n && m_Sent.test(static_cast<size_t>(byte * 8 + bit)))
                bits |= static_cast<uint8_t>(1u << bit);
        data.push_back(bits);
    }
    // FF 02 length data, the data's FF doubled (the length counts them once).
    std::vector<uint8_t> frame{kEscape, kFrameStart, static_cast<uint8_t>(data.size())};
    // Eight outputs that are all on make a data byte of 0xFF; it is sent twice while the length
    // stays 2, for the command and that one byte.
    for (const uint8_t byte : data)
    {
        frame.push_back(byte);
        if (byte == kEscape)
            frame.push_back(byte);
    }
    SendFrame(frame.data(), frame.size());
}

void CSerial_Tally_TSL::SendFrame(const uint8_t* data, size_t count)
{
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - TSL: " +
                      gpio_driver::Hex(data, count) + "\v",
                  ttd2::kTraceSent);
    // WriteOwned is handed its own heap block, so callers may pass a local vector or the constant
    // poll frame.
    auto block = std::make_unique<uint8_t[]>(count);
    std::memcpy(block.get(), data, count);
    WriteOwned(std::move(block), count);
}

void CSerial_Tally_TSL::OnTick(uint32_t elapsedMs)
{
    {
        gpio_driver::CItemDocument document(*this);
        if (document.IsValid() && document->HasGpiStateChanged(m_Generation))
        {
            SendOutputs(false);
            return;  // the countdowns wait for the next tick
        }
    }
    if (CountDownTimeout(m_LossCountdown, elapsedMs))
        ReportCommState(false);
    if (CountDownTimeout(m_PollCountdown, elapsedMs))
        SendPoll();
}

void CSerial_Tally_TSL::SendPoll()
{
    // FF 02 01 01: one data byte, the request command
    static constexpr uint8_t kPoll[] = {kEscape, kFrameStart, 0x01, eeCommand_Request};
    SendFrame(kPoll, sizeof kPoll);
}
