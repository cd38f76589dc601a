/*
 * Runs a serial box of level units: ticks send a poll to one enabled unit after another, and
 * received octets pass through a small DLE state machine that collects a frame, checks it and
 * answers it. A checked level report becomes a node with one parameter and is published. Client
 * requests take the other path: HandleRequest lists the enabled units for a directory request, or
 * turns a wanted level into a set frame. The parser state, the poll position and the table of
 * enabled units stay in the object between calls.
 */
#include "gadgets/fom_control_box.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Gadget_FomControlBox, CSerial_Gadget_SerialDriver)
MV_REGISTER_DRIVER(CSerial_Gadget_FomControlBox)

namespace fom_control_box_detail {

constexpr uint8_t kLevelGroup = 0x60;
constexpr uint8_t kLevelSubgroup = 0xFA;
constexpr uint32_t kLevelParameter = 1;
constexpr size_t kEnabledAtCreation = 4;
/// CONTEXT numbers that address a unit (unit = number - 1).
constexpr uint32_t kFirstUnitNode = 1;
constexpr uint32_t kLastUnitNode = 63;

}  // namespace fom_control_box_detail

namespace fcbd = fom_control_box_detail;

CSerial_Gadget_FomControlBox::CSerial_Gadget_FomControlBox() : CSerial_Gadget_SerialDriver(kCommTimeoutMs)
{
    // Units 0 to 3 start enabled. The others keep the false of the array's initialiser, so they
    // are not polled, listed or settable.
    std::fill_n(m_Units.begin(), fcbd::kEnabledAtCreation, true);
}

void CSerial_Gadget_FomControlBox::LoadSettings()
{
    LoadReflectIdentifier("FomControlBox ", "FomControlBox");
}

std::vector<uint8_t> CSerial_Gadget_FomControlBox::BuildFrame(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> frame{kDle, kStx};
    uint32_t sum = 0;
    const auto put = [&frame](uint8_t octet) {
        frame.push_back(octet);
        if (octet == kDle)
            frame.push_back(octet);
    };
    for (const uint8_t octet : data)
    {
        put(octet);
        // Summed once even where put sends the octet twice, because the receiver adds up the
        // octets after the doubling is removed.
        sum += octet;
    }
    // The length has one octet, so data must not exceed 255 octets; the driver's own commands have
    // 4 or 6.
    const auto length = static_cast<uint8_t>(data.size());
    sum += length;
    put(length);
    // Poll of unit 1: 60 + FA + 1E + 01 + length 04 = 0x17D, and 0x100 - 0x7D gives 83. A sum
    // ending in 00 gives 0x100, which the cast turns into 0.
    put(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    frame.push_back(kDle);
    frame.push_back(kEtx);
    return frame;
}

void CSerial_Gadget_FomControlBox::SendCommand(const std::vector<uint8_t>& data)
{
    const std::vector<uint8_t> frame = BuildFrame(data);
    Write(frame.data(), frame.size());
    if (IsTraceOn())
        TraceText("\v" + ItemName() + " > FomControlBox: " +
                      HexList(frame.data(), frame.size()) + "\v",
                  kTraceSent);
}

void CSerial_Gadget_FomControlBox::SendControl(uint8_t code)
{
    const uint8_t octets[] = {kDle, code};
    Write(octets, sizeof octets);
    if (IsTraceOn())
        TraceText("\v" + ItemName() + " > FomControlBox: " +
                      HexList(octets, sizeof octets) + "\v",
                  kTraceSent);
}

void CSerial_Gadget_FomControlBox::Collect(uint8_t byte)
{
    // A count of 0 means that no frame is open, so stray octets are dropped. Octets beyond a full
    // buffer are dropped too; the length is then taken as 4093, which no length octet can match,
    // so the frame fails at its ETX.
    if (m_Count >= 1 && m_Count < kBufferSize)
        m_Buffer[m_Count++] = byte;
}

void CSerial_Gadget_FomControlBox::ReceiveByte(uint8_t byte)
{
    TraceRawOctet(byte, false);
    if (!m_bDle)
    {
        if (byte == kDle)
            m_bDle = true;
        else
            Collect(byte);
        return;
    }
    m_bDle = false;
    switch (byte)
    {
    case kStx:
        // DLE STX starts afresh even inside an open frame, whose octets are given up. The STX kept
        // in slot 0 makes the count 1, which marks the frame as open.
        m_Buffer[0] = kStx;
        m_Count = 1;
        return;
    case kEtx:
    {
        if (IsRawTraceOn())
            TraceText("\v", kTraceRaw);
        // STX, one data octet, length and checksum make 4, the least accepted; this also keeps the
        // count - 3 below from wrapping.
        if (m_Count < 4)
        {
            // Too short to be a frame: refused, and the ETX is taken as data of the open frame.
            SendControl(kNak);
            Collect(byte);
            return;
        }
        uint32_t sum = 0;
        for (size_t i = 1; i < m_Count; ++i)
            sum += m_Buffer[i];
        // For 60 FA 1F 01 E0 FF the count is 9 with STX, length and checksum, so 6 data octets are
        // expected and m_Buffer[7] must hold 06.
        const size_t length = m_Count - 3;
        const bool valid = m_Buffer[m_Count - 2] == length && (sum & 0xFF) == 0;
        m_Count = 0;
        if (!valid)
        {
            SendControl(kNak);
            return;
        }
        ProcessFrame(&m_Buffer[1], length);
        SendControl(kAck);
        return;
    }
    // The box's answers are traced and nothing more: a NAK causes no repeat, and an open frame
    // stays open.
    case kAck:
    case kNak:
        if (IsTraceOn())
            TraceText("\v" + FormatCurrentTimeOfDay() + " " + ItemName() +
                          (byte == kAck ? " < FomControlBox: 10,06 (ACK)\v" : " < FomControlBox: 10,15 (NAK)\v"),
                      kTraceReceived);
        return;
    case kDle:
        Collect(byte);
        return;
    default:
        SendControl(kNak);
        Collect(byte);
        return;
    }
}

// data must have a readable octet in front of it, as the trace starts at data - 1; ReceiveByte
// passes &m_Buffer[1], so that is the STX.
void CSerial_Gadget_FomControlBox::ProcessFrame(const uint8_t* data, size_t count)
{
    OnValidFrame();
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " " + ItemName() + " < FomControlBox: " +
                      HexList(data - 1, count + 1) + "\v",
                  kTraceReceived);
    if (count < 6 || data[0] != fcbd::kLevelGroup || data[1] != fcbd::kLevelSubgroup ||
        (data[2] != kCommandPollAnswer && data[2] != kCommandSetAnswer))
        return;
    const uint8_t unit = data[3];
    // Low octet first: E0 FF becomes 0xFFE0, and the cast to 16 signed bits makes it -32.
    const auto level = static_cast<int16_t>(data[4] | (data[5] << 8));
    auto node = std::make_unique<CGlow_Node>(uint32_t{unit} + 1);
    auto* parameter = new CGlow_Parameter(fcbd::kLevelParameter);
    parameter->AddIntegerValue(level);
    node->AddChild(parameter);
    Publish(std::move(node));
}

void CSerial_Gadget_FomControlBox::OnTick(uint32_t elapsedMs)
{
    CountDownCommTimeout(elapsedMs);
    if (CountDownTimeout(m_PollCountdown, elapsedMs))
    {
        m_PollCountdown = kPollIntervalMs;
        PollNextUnit();
    }
}

void CSerial_Gadget_FomControlBox::PollNextUnit()
{
    // The search starts behind the last polled unit and ends with that unit itself, so a single
    // enabled unit is polled every time. After unit 3, step 61 gives (3 + 61) % 64 = 0.
    for (size_t step = 1; step <= kUnitCount; ++step)
    {
        const size_t unit = (m_LastPolled + step) % kUnitCount;
        if (!m_Units[unit])
            continue;
        m_LastPolled = unit;
        SendCommand({fcbd::kLevelGroup, fcbd::kLevelSubgroup, kCommandPoll, static_cast<uint8_t>(unit)});
        return;
    }
}

bool CSerial_Gadget_FomControlBox::HandleRequest(CReflectHub* holder, const CEmber_Node& element,
                                                 CEmber_Container& response)
{
    if (DeferToItem(holder, element))
        return false;
    for (const auto& child : element.GetChildList())
    {
        if (IsDirectoryRequest(*child))
        {
            for (size_t unit = 0; unit < kUnitCount; ++unit)
            {
                if (!m_Units[unit])
                    continue;
                char name[16];
                std::snprintf(name, sizeof name, "Unit %02zu", unit);
                auto* node = new CGlow_Node(static_cast<uint32_t>(unit) + 1);
                node->AddIdentifier(name);
                auto* parameter = new CGlow_Parameter(fcbd::kLevelParameter, "Microphone Level");
                parameter->SetRange(kMinimumLevel, kMaximumLevel);
                parameter->SetFactor(32);
                parameter->AddFormat("%.2f\u00b0\ndB");
                parameter->AddWritable(true);
                node->AddChild(parameter);
                response.AddChild(node);
            }
        }
        else if (IsContextInRange(*child, fcbd::kFirstUnitNode, fcbd::kLastUnitNode) &&
                 m_Units[child->GetTagNumber() - 1])
        {
            // The range test ran before m_Units was indexed; for node 0 the subtraction would wrap
            // to a huge index.
            const auto unit = static_cast<uint8_t>(child->GetTagNumber() - 1);
            for (const auto& entry : child->GetChildList())
            {
                uint32_t number = 0;
                int32_t value = 0;
                if (!GetPrivateValue(*entry, number, value) || number != fcbd::kLevelParameter)
                    continue;
                // A client's value outside the published range is clamped, not wrapped into 16 bits.
                const auto level = static_cast<uint16_t>(std::clamp(value, kMinimumLevel, kMaximumLevel));
                SendCommand({fcbd::kLevelGroup, fcbd::kLevelSubgroup, kCommandSet, unit,
                             static_cast<uint8_t>(level & 0xFF), static_cast<uint8_t>(level >> 8)});
            }
        }
    }
    return true;
}
