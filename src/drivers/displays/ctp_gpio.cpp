/*
 * Keeps a range of GPOs in step with a talkback controller over a serial link framed by DLE pairs.
 * Received bytes are collected by ReceiveByte, checked and acknowledged by EndFrame, and turned
 * into level requests by ProcessPayload. In the other direction OnTick packs the same range into
 * bits and sends it through SendPayload and Frame. Both directions use m_Range, so the settings
 * must be read before either has any effect.
 */
#include "drivers/displays/ctp_gpio.h"

#include <algorithm>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/gpi_seam.h"

MV_IMPLEMENT_DYNCREATE(CSerial_GPIO_CTP, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_GPIO_CTP)

namespace ctp_gpio_detail {

constexpr char kTraceRaw = 'B';
constexpr char kTraceReceived = 'D';
constexpr char kTraceSent = 'N';
constexpr size_t kTracedBytes = 41;
/// The address bytes of the state messages.
constexpr uint8_t kAddress0 = 0x60;
constexpr uint8_t kAddress1 = 0xF9;
constexpr uint8_t kStates = 0x10;
constexpr uint8_t kRequest = 0x12;
constexpr uint8_t kReport = 0x13;

}  // namespace ctp_gpio_detail

namespace cgd = ctp_gpio_detail;

CSerial_GPIO_CTP::CSerial_GPIO_CTP() = default;

// The checksum covers the payload and its length but not the DLE pairs. Payload 08 gives sum 01 +
// 08 = 09, checksum F7 and the frame 10 02 08 01 F7 10 03. Doubling comes last and covers length
// and checksum too, so a 16-byte payload has its length sent as 10 10. The length is one byte; the
// longest payload built here has 35.
std::vector<uint8_t> CSerial_GPIO_CTP::Frame(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> body = payload;
    uint8_t sum = static_cast<uint8_t>(payload.size());
    for (const uint8_t byte : payload)
        sum = static_cast<uint8_t>(sum + byte);
    body.push_back(static_cast<uint8_t>(payload.size()));
    body.push_back(static_cast<uint8_t>(0x100 - sum));
    std::vector<uint8_t> frame{kDle, kStx};
    for (const uint8_t byte : body)
    {
        frame.push_back(byte);
        if (byte == kDle)
            frame.push_back(byte);
    }
    frame.push_back(kDle);
    frame.push_back(kEtx);
    return frame;
}

void CSerial_GPIO_CTP::ReadSettings()
{
    // Forgetting the generation and the running flag makes a running item look newly started at
    // the next tick. That sets m_bFullRefresh, so the states of a changed range go out even if
    // their bytes equal m_Sent.
    m_Generation = ~uint64_t{0};
    m_bRunning = false;
    m_bFullRefresh = false;
    CSerial_XSwitch::LoadSettings();
    gpio_driver::ReadRange(*this, m_Range, gpio_driver::EWriteBack::EachMissing);
}

void CSerial_GPIO_CTP::LoadSettings() { ReadSettings(); }

void CSerial_GPIO_CTP::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    ReadSettings();
    SendPayload({cgd::kAddress0, cgd::kAddress1, cgd::kRequest});
}

// Answers are bare DLE pairs without STX, length or checksum, so they bypass Frame.
void CSerial_GPIO_CTP::Answer(uint8_t code)
{
    const uint8_t answer[] = {kDle, code};
    Write(answer, sizeof answer);
}

void CSerial_GPIO_CTP::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
        TraceText(gpio_driver::Hex(&byte, 1) + ",", cgd::kTraceRaw);
    if (!m_bDle)
    {
        // A lone DLE is never stored; it only gives the next byte its meaning. Other bytes count
        // only while a frame is open, which m_Count > 0 tells, so noise between frames is dropped.
        if (byte == kDle)
            m_bDle = true;
        else if (m_Count > 0 && m_Count < kBufferSize)
            m_Buffer[m_Count++] = byte;
        return;
    }
    m_bDle = false;
    switch (byte)
    {
    case kDle:
        if (m_Count > 0 && m_Count < kBufferSize)
            m_Buffer[m_Count++] = byte;
        break;
    case kStx:
        // STX restarts collection even in the middle of a frame and discards what was gathered.
        // Storing the 02 itself makes m_Count nonzero, which marks the frame as open.
        m_Buffer[0] = byte;
        m_Count = 1;
        break;
    case kEtx:
        if (IsRawTraceOn())
            TraceText("\v", cgd::kTraceRaw);
        EndFrame();
        break;
    // ACK and NAK are only traced: no frame is kept for sending again.
    case kAck:
    case kNak:
        if (IsTraceOn())
            TraceText("\v" + FormatCurrentTimeOfDay() + " " + GetDisplayName() +
                          (byte == kAck ? " < CTP-CTC: 10,06 (ACK)" : " < CTP-CTC: 10,15 (NAK)") + "\v",
                      cgd::kTraceReceived);
        break;
    default:
        // An unknown code is refused at once, but its byte is kept and the frame stays open, so
        // EndFrame still judges the whole by length and checksum.
        Answer(kNak);
        if (m_Count > 0 && m_Count < kBufferSize)
            m_Buffer[m_Count++] = byte;
        break;
    }
}

void CSerial_GPIO_CTP::EndFrame()
{
    const size_t count = m_Count;
    // Closing the frame first means that later bytes are ignored until the next STX.
    m_Count = 0;
    // The 02, length and checksum alone make 3, so a frame needs at least one payload byte. For 02
    // 08 01 F7 the count is 4, the payload 1, and 08 + 01 + F7 wraps to 0.
    if (count <= 3)
        return;
    // [02] payload... length checksum: the length names the payload, everything after the 02
    // sums to 0.
    const size_t payload = count - 3;
    uint8_t sum = 0;
    for (size_t i = 1; i < count; ++i)
        sum = static_cast<uint8_t>(sum + m_Buffer[i]);
    if (m_Buffer[count - 2] != static_cast<uint8_t>(payload) || sum != 0)
        return;  // dropped without answer
    Answer(kAck);
    ProcessPayload(&m_Buffer[1], payload);
}

void CSerial_GPIO_CTP::ProcessPayload(const uint8_t* payload, size_t length)
{
    // Any frame with a valid checksum proves the link and puts off the next poll, whatever its
    // payload; the report check comes later for that reason.
    ReportCommState(true);
    m_PollCountdown = kPollMs;
    if (IsTraceOn())
    {
        std::string text = "\v" + FormatCurrentTimeOfDay() + " " + GetDisplayName() + " < CTP-CTC: 10,";
        // The limit shortens the trace only; all state bytes are still evaluated below.
        const size_t shown = std::min(length, cgd::kTracedBytes);
        for (size_t i = 0; i < shown; ++i)
            text += (i == 3 ? " - " : i > 0 ? "," : "") + gpio_driver::Hex(&payload[i], 1);
        if (length > cgd::kTracedBytes)
            text += ",...";
        TraceText(text + "\v", cgd::kTraceReceived);
    }
    if (length < 3 || payload[0] != cgd::kAddress0 || payload[1] != cgd::kAddress1 || payload[2] != cgd::kReport ||
        !gpio_driver::IsOn(m_Range.baseOutputs))
        return;
    // The shorter of the configured range and the received bits decides. With base 100 and payload
    // 60 F9 13 05 there are at most 8 states, and GPOs 100 and 102 are requested on, the others
    // off.
    const int64_t states = std::min<int64_t>(m_Range.outputs, static_cast<int64_t>(8 * (length - 3)));
    for (int64_t k = 0; k < states; ++k)
    {
        const bool on = (payload[3 + k / 8] & (1u << (k % 8))) != 0;
        const int64_t number = int64_t{m_Range.baseOutputs} + k;
        if (gpio_driver::RequestLevel(*this, eeGpiTable_Outputs, number, on) && IsTraceOn())
            TraceText("\v" + FormatCurrentTimeOfDay() + " " + GetDisplayName() + " < CTP-CTC: GPO " +
                          std::to_string(number) + " = " + (on ? "1" : "0") + "\v",
                      cgd::kTraceReceived);
    }
}

void CSerial_GPIO_CTP::SendPayload(const std::vector<uint8_t>& payload)
{
    const std::vector<uint8_t> frame = Frame(payload);
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " " + GetDisplayName() + " > CTP-CTC: " +
                      gpio_driver::Hex(frame.data(), frame.size()) + "\v",
                  cgd::kTraceSent);
    Write(frame.data(), frame.size());
}

void CSerial_GPIO_CTP::OnTick(uint32_t elapsedMs)
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    // Starting or stopping both demand a refresh; the flag then stays set until states are next
    // sent.
    if (running != m_bRunning)
    {
        m_bRunning = running;
        m_bFullRefresh = true;
    }
    if (running)
    {
        gpio_driver::CItemDocument document(*this);
        if (document.IsValid() && document->HasGpiStateChanged(m_Generation))
        {
            // The limit of 256 outputs keeps the states within 32 bytes. A count of 10 gives two
            // bytes, the second with only bits 0 and 1 in use and the rest 0.
            const int32_t n = std::clamp(m_Range.outputs, 0, kMaxOutputs);
            std::vector<uint8_t> payload{cgd::kAddress0, cgd::kAddress1, cgd::kStates};
            for (int32_t k = 0; k < n; k += 8)
            {
                uint8_t bits = 0;
                for (int32_t bit = 0; bit < 8 && k + bit < n; ++bit)
                    if (gpio_driver::IsOn(m_Range.baseOutputs) &&
                        gpio_driver::IsOutputSet(*document, int64_t{m_Range.baseOutputs} + k + bit))
                        bits |= static_cast<uint8_t>(1u << bit);
                payload.push_back(bits);
            }
            // Changes elsewhere in the GPI state also lead here, so the packed bytes are compared
            // with the last ones sent to avoid repeating them.
            const std::vector<uint8_t> states(payload.begin() + 3, payload.end());
            if (states != m_Sent || m_bFullRefresh)
            {
                m_Sent = states;
                m_bFullRefresh = false;
                SendPayload(payload);
            }
        }
    }
    // The poll runs on every tick; its reload keeps the overrun.
    if (m_PollCountdown <= elapsedMs)
    {
        // With 30 ms left and 50 ms elapsed the overrun is 20 and the next poll is due in 9980 ms,
        // so the period does not drift. An overrun of a full period or more reloads 1 instead of
        // wrapping below zero, and missed polls are not made up.
        const uint32_t overrun = elapsedMs - m_PollCountdown;
        m_PollCountdown = kPollMs > overrun ? kPollMs - overrun : 1;
        SendPayload({kPoll});
    }
    else
        m_PollCountdown -= elapsedMs;
}
