/*
 * Sends labels, tallies and settings to addressed monitors on one serial line and watches the link
 * by polling them. TickTimers polls one bound monitor per period and judges the link by
 * m_bReplySeen, which ReceiveByte sets through OnReplyComplete when a reply is whole. SendChanges
 * turns the change flags of the display slots into label and tally frames. HandleRequest serves
 * the published tree: it lists the bound monitors and passes requests for one monitor to
 * AnswerMonitor, which lists the settings or sends a written value. All output is built by
 * BuildFrame and leaves through SendFrame.
 */
#include "drivers/displays/marshall_monitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "comm/protocol_table.h"
#include "core/checksum.h"
#include "core/trace.h"
#include "drivers/displays/display_support.h"
#include "ember/ember_container.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_Marshall, CSerial_UMD_DisplaySlots)
MV_REGISTER_DRIVER(CSerial_UMD_Marshall)

namespace marshall_monitor_detail {

constexpr char kSentColour = 'N';
constexpr char kReceivedColour = 'D';
constexpr char kRawColour = 'B';
constexpr uint8_t kSync = 0xAA;
constexpr uint8_t kVersion = 1;
// Index of the low CRC byte: four sync bytes, version, address, group, command and length fill
// 0..8.
constexpr size_t kCrcAt = 9;

// Tally frames' bytes a, b, c per tally state 0..7.
constexpr uint8_t kTallyA[8] = {1, 0, 1, 0, 1, 0, 1, 0};
// Byte b is the lowest set tally bit counted from 1, except that state 7 gives 2; byte a is 1 when
// bit 0 is clear.
constexpr uint8_t kTallyB[8] = {0, 1, 2, 1, 3, 1, 2, 2};
// Byte c is the highest set tally bit counted from 1. State 5 (bits 0 and 2) therefore gives a =
// 0, b = 1, c = 3.
constexpr uint8_t kTallyC[8] = {0, 1, 2, 2, 3, 3, 3, 3};

// One setting a client can write. A row without a description is left out of the listing but is
// still accepted when written; a row without an enumeration takes a plain number.
struct SParameter
{
    uint32_t number;
    const char* description;  // null: not in the directory
    const char* enumeration;  // entries each ended by "\n"; null: no list
    uint8_t group;
    uint8_t command;
};

constexpr uint32_t kTestReset = 15;
// A value is the position in the list, starting at 0 with the hidden neutral entry. Here 1 is Off
// and 2 is On, and the monitor gets the value less one.
constexpr const char* kOffOn = "~Select\nOff\nOn\n";

// In the directory's order.
constexpr SParameter kParameters[] = {
    {1, "Aspect Ratio", "~Select\n4:3\n4:3 Scaled\n16:9\n16:9 Centered\n", 3, 0},
    {2, "Markers", "~Select\nOff\n95%\n93%\n90%\n88%\n80%\n1.85:1\n2.35:1\n4:3\n14:9\n13:9\n", 3, 1},
    {3, "Center Marker", kOffOn, 3, 2},
    {4, "Marker Background", "~Select\nTransparent\n50% Gray\nBlack\n", 3, 3},
    {5, "Curtain Color", "~Select\nWhite\nBlack\nBlue\nRed\nGreen\n", 3, 4},
    {6, "IMD State", kOffOn, 7, 0},
    {7, "Status Display", kOffOn, 7, 1},
    {8, "Timecode", "~Select\nOff\nLTC\nVITC\n", 7, 2},
    {9, "Audio Monitor", kOffOn, 7, 3},
    {14, "Color Temperature", "~Select\n55K\n65K\n93K\nLinear\n", 4, 8},
    {kTestReset, "Test Reset", "Reset\n", 5, 0},
    {17, "Test Monochrome", kOffOn, 5, 2},
    {16, "Test Blue", kOffOn, 5, 1},
    {18, "Test Pixel to Pixel", kOffOn, 5, 3},
    {19, "Test Color Bars", kOffOn, 5, 4},
    {20, "Load Config", "~Select\nFactory\nUser1\nUser2\nUser3\nUser4\nUser5\nUser6\n", 6, 0},
    {21, "Save Config", "~Select\n~Factory\nUser1\nUser2\nUser3\nUser4\nUser5\nUser6\n", 6, 1},
    {10, nullptr, nullptr, 4, 1},
    {11, nullptr, nullptr, 4, 3},
    {12, nullptr, nullptr, 4, 5},
    {13, nullptr, nullptr, 4, 7},
};

// Returns a row of the constant table, which stays valid for the whole run, or null for an unknown
// number.
const SParameter* FindParameter(uint32_t number)
{
    for (const SParameter& parameter : kParameters)
        if (parameter.number == number)
            return &parameter;
    return nullptr;
}

/// Entry v of the enumeration can be chosen: it exists and is not hidden ("~").
bool IsSelectable(const char* enumeration, int32_t v)
{
    // Skips v line ends to reach entry v. With the Off/On list, 0 stops at "~Select" and is
    // refused, 1 and 2 are accepted, and 3 stops at the terminating zero. A larger v finds no
    // further line end and makes `entry` null; a negative v stays at entry 0.
    const char* entry = enumeration;
    for (int32_t i = 0; i < v && entry; ++i)
    {
        entry = std::strchr(entry, '\n');
        entry = entry ? entry + 1 : nullptr;
    }
    return entry && *entry && *entry != '~';
}

std::string MonitorName(int32_t slot)
{
    // Slots 0..127 need five bytes with the terminating zero ("M127").
    char name[8];
    std::snprintf(name, sizeof name, "M%03d", slot);
    return name;
}

/// Octets as "%02x" joined by ",", with " - " before the positions given.
std::string HexWithBreaks(const uint8_t* bytes, size_t count, std::initializer_list<size_t> breaks)
{
    // A break takes the place of the comma before that position: F1 02 10 20 with a break at 2
    // reads "f1,02 - 10,20".
    std::string text;
    char hex[4];
    for (size_t i = 0; i < count; ++i)
    {
        if (std::find(breaks.begin(), breaks.end(), i) != breaks.end())
            text += " - ";
        else if (i)
            text += ",";
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

}  // namespace marshall_monitor_detail

namespace mmd = marshall_monitor_detail;

namespace {

// This runs before the driver's own members exist, so it may use constants alone. The start does
// not report a good link, because here the link state comes from replies and missed polls.
CSerial_UMD_DisplaySlots::SScheme MarshallScheme()
{
    CSerial_UMD_DisplaySlots::SScheme scheme;
    scheme.slotCount = CSerial_UMD_Marshall::kSlots;
    scheme.tallyMask = 0x7F;
    scheme.refreshMarksAll = true;
    scheme.reportGoodAtStart = false;
    return scheme;
}

}  // namespace

CSerial_UMD_Marshall::CSerial_UMD_Marshall() : CSerial_UMD_DisplaySlots(MarshallScheme()) {}

// Leaves the hub while the object is still whole; otherwise the hub could keep a pointer to a
// destroyed driver.
CSerial_UMD_Marshall::~CSerial_UMD_Marshall() { CReflectHub::UnregisterTarget(this); }

void CSerial_UMD_Marshall::LoadSettings()
{
    display_support::LoadReflectIdentifier(*this, *this, m_ReflectIdentifier, "Marshall ", "Marshall");
}

// AA AA AA AA, 01, address, group, command, payload length, CRC low, CRC high, payload.
std::vector<uint8_t> CSerial_UMD_Marshall::BuildFrame(uint8_t address, uint8_t group, uint8_t command,
                                                      const std::vector<uint8_t>& payload)
{
    // The cut to 245 keeps the frame within 11 + 245 = 256 bytes and the length within its single
    // byte.
    const size_t length = std::min(payload.size(), kMaxPayload);
    std::vector<uint8_t> frame{mmd::kSync, mmd::kSync,          mmd::kSync, mmd::kSync, mmd::kVersion, address,
                               group,      command,             static_cast<uint8_t>(length), 0,  0};
    frame.insert(frame.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
    // The CRC covers the payload and the still zero CRC field, so it must be computed after the
    // insert and before the two bytes are filled in.
    const uint16_t crc = Crc16Modbus(frame.data(), frame.size());
    frame[mmd::kCrcAt] = static_cast<uint8_t>(crc & 0xFF);
    frame[mmd::kCrcAt + 1] = static_cast<uint8_t>(crc >> 8);
    return frame;
}

std::vector<uint8_t> CSerial_UMD_Marshall::LabelFrame(uint8_t address, const std::string& label)
{
    // Conversion comes before the cut in BuildFrame, so the limit counts ANSI bytes and not UTF-8
    // bytes.
    const std::string bytes = display_support::ToAnsi(label);
    return BuildFrame(address, kGroupDisplay, kLabel, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::vector<uint8_t>> CSerial_UMD_Marshall::TallyFrames(uint8_t address, uint32_t tally)
{
    // The mask keeps the table index within 0..7. Tally 0x0D becomes 5 and sends payload 0 with
    // the first command, then 1 and 3 with the second.
    const uint32_t t = tally & 7;
    return {BuildFrame(address, kGroupDisplay, kTallyFirst, {mmd::kTallyA[t]}),
            BuildFrame(address, kGroupDisplay, kTallySecond, {mmd::kTallyB[t], mmd::kTallyC[t]})};
}

std::vector<uint8_t> CSerial_UMD_Marshall::ParameterFrame(uint8_t address, uint32_t number, int32_t value)
{
    const mmd::SParameter* parameter = mmd::FindParameter(number);
    if (!parameter)
        return {};
    // The reset has no payload and ignores the value, so it must come before the range check.
    if (number == mmd::kTestReset)
        return BuildFrame(address, parameter->group, parameter->command);
    // Without a list the range is 1..256, which becomes payload 0..255 after the subtraction
    // below.
    const bool inRange = parameter->enumeration ? mmd::IsSelectable(parameter->enumeration, value)
                                                : value >= 1 && value <= 256;
    if (!inRange)
        return {};
    // The neutral entry is not known to the monitor, so its codes start one lower: Aspect Ratio 3
    // ("16:9") is sent as 2.
    return BuildFrame(address, parameter->group, parameter->command, {static_cast<uint8_t>(value - 1)});
}

void CSerial_UMD_Marshall::SendFrame(const std::vector<uint8_t>& frame)
{
    Write(frame.data(), frame.size());
    // The breaks set off the CRC at 9 and the payload at 11; a frame without payload ends before
    // the second break.
    if (IsTraceOn())
        display_support::TraceData(*this, true, "Marshall", mmd::HexWithBreaks(frame.data(), frame.size(), {9, 11}),
                                   mmd::kSentColour);
}

void CSerial_UMD_Marshall::TickTimers(uint32_t elapsedMs)
{
    if (CountDownTimeout(m_Poll, elapsedMs))
    {
        PollNext();
        // The flag tells whether a reply came since the previous expiry, not whether the poll just
        // sent was answered. Without earlier replies the first expiry, after 1000 ms, thus reports
        // the link lost and shortens the period to 500 ms. A reply then reports it good at once,
        // and the next expiry restores 5000 ms.
        if (m_bReplySeen)
        {
            m_bReplySeen = false;
            m_Poll = kPollMs;
        }
        else
        {
            m_Poll = kLostPollMs;
            ReportCommState(false);
            m_Refresh = 0;
        }
    }
    if (CountDownTimeout(m_Refresh, elapsedMs))
        RequestRefresh();
}

void CSerial_UMD_Marshall::PollNext()
{
    for (int32_t step = 0; step < kSlots; ++step)
    {
        // The search starts after the slot polled last and wraps around, so bound monitors take
        // turns. With slots 3 and 10 bound and m_NextPoll at 4, slot 10 is polled, then 3. If no
        // slot is bound nothing is sent.
        const int32_t slot = (m_NextPoll + step) % kSlots;
        if (!GetOutboundSignal(slot))
            continue;
        m_NextPoll = (slot + 1) % kSlots;
        SendFrame(BuildFrame(static_cast<uint8_t>(slot), kGroupPoll, 0));
        return;
    }
    m_NextPoll = (m_NextPoll + 1) % kSlots;
}

void CSerial_UMD_Marshall::SendChanges(uint32_t)
{
    for (int32_t n = 0; n < GetSlotCount(); ++n)
    {
        SSlot& slot = Slot(n);
        // Reads and clears the flags in one step, so a change is not sent again on the next call.
        const uint8_t change = std::exchange(slot.change, uint8_t{0});
        if (change & kLabelChanged)
            SendFrame(LabelFrame(static_cast<uint8_t>(n), slot.labelToSend));
        // A single changed tally bit sends both frames, because their bytes are looked up from the
        // whole state and not bit by bit.
        if (change & 0x07)
            for (const auto& frame : TallyFrames(static_cast<uint8_t>(n), slot.tally))
                SendFrame(frame);
    }
}

void CSerial_UMD_Marshall::ReceiveByte(uint8_t byte)
{
    if (IsRawTraceOn())
    {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x,", byte);
        TraceText(hex, mmd::kRawColour);
    }
    // This test comes before the one for the start byte, because inside a reply F0..FF are
    // ordinary data.
    if (m_bInReply)
    {
        m_Reply.push_back(byte);
        if (m_Reply.size() >= kMaxReply)
        {
            m_bInReply = false;
            m_Reply.clear();
            return;
        }
        // The second byte counts the bytes after it, so F1 02 10 20 is complete at four bytes and
        // F1 00 already at two.
        if (m_Reply.size() >= 2 && m_Reply.size() == size_t{m_Reply[1]} + 2)
            OnReplyComplete();
        return;
    }
    if (byte == kReplyStart)
    {
        m_bInReply = true;
        // The start byte is kept, so the length is at index 1 and the trace shows the whole reply.
        m_Reply.assign(1, byte);
        return;
    }
    // Status bytes are traced but do not count as a reply, so they do not keep the link good.
    // Bytes below F0 outside a reply are dropped.
    if (byte >= kStatusFirst && IsTraceOn())
    {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        display_support::TraceData(*this, false, "Marshall", hex, mmd::kReceivedColour);
    }
}

void CSerial_UMD_Marshall::OnReplyComplete()
{
    m_bInReply = false;
    // Sets the flag for the next poll expiry in TickTimers, while the good state is reported right
    // away. The content of the reply is traced and then discarded.
    m_bReplySeen = true;
    ReportCommState(true);
    if (IsTraceOn())
        display_support::TraceData(*this, false, "Marshall", mmd::HexWithBreaks(m_Reply.data(), m_Reply.size(), {2}),
                                   mmd::kReceivedColour);
    m_Reply.clear();
}

bool CSerial_UMD_Marshall::HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    // A deferred request returns false with nothing added to the response.
    if (DeferRequest(*this, holder, element))
        return false;
    for (const auto& child : element.GetChildList())
    {
        if (reflect_request::IsDirectoryRequest(*child))
        {
            for (int32_t n = 0; n < GetSlotCount(); ++n)
            {
                const CmSignal* signal = GetOutboundSignal(n);
                if (!signal)
                    continue;
                // Node numbers start at 1 while names keep the monitor address, so slot 0 is node
                // 1, "M000". AddChild takes over the node.
                auto* node = new CGlow_Node(static_cast<uint32_t>(n) + 1);
                node->AddIdentifier(mmd::MonitorName(n));
                node->AddDescription(mmd::MonitorName(n) + " - " + signal->GetName());
                response.AddChild(node);
            }
        }
        else if (child->GetTagClass() == kEmberClassContext && child->IsContainer() && child->GetTagNumber() >= 1 &&
                 child->GetTagNumber() <= static_cast<uint32_t>(kSlots))
        {
            // The node is held here until it is known to have an answer; an empty one is freed and
            // does not reach the response. The tag number, 1..128, maps back to slot 0..127.
            auto node = std::make_unique<CGlow_Node>(child->GetTagNumber());
            AnswerMonitor(static_cast<int32_t>(child->GetTagNumber()) - 1, *child, *node);
            if (node->HasChildren())
                response.AddChild(node.release());
        }
    }
    return true;
}

void CSerial_UMD_Marshall::AnswerMonitor(int32_t slot, const CEmber_Node& request, CEmber_Container& answer)
{
    for (const auto& child : request.GetChildList())
    {
        uint32_t number = 0;
        int32_t value = 0;
        if (reflect_request::IsDirectoryRequest(*child))
        {
            for (const mmd::SParameter& entry : mmd::kParameters)
            {
                if (!entry.description)
                    continue;
                auto* parameter = new CGlow_Parameter(entry.number, entry.description);
                parameter->AddEnumeration(entry.enumeration);
                // The driver keeps no copy of the settings, so the listing shows 0, the neutral
                // entry in every list except that of Test Reset.
                parameter->AddIntegerValue(0);
                parameter->AddWritable(true);
                answer.AddChild(parameter);
            }
            continue;
        }
        // Unknown numbers are dropped here, so an empty frame further down can only mean a value
        // outside the list.
        if (!reflect_request::GetPrivateValue(*child, number, value) || !mmd::FindParameter(number))
            continue;
        // Test Reset is let through because its sole entry is number 0.
        if (value < 1 && number != mmd::kTestReset)
            continue;  // the neutral entry
        const std::vector<uint8_t> frame = ParameterFrame(static_cast<uint8_t>(slot), number, value);
        // An example is Save Config with value 1, the hidden "~Factory": it is traced, not sent
        // and not answered.
        if (frame.empty())
        {
            TracePlain("\v%s > Marshall: %s: value %d of parameter %u is outside its list; not sent\v",
                       display_support::ItemName(*this).c_str(), mmd::MonitorName(slot).c_str(), value, number);
            continue;
        }
        SendFrame(frame);
        // Echoes the value as written; it confirms that the frame was sent, not that the monitor
        // accepted it.
        auto* parameter = new CGlow_Parameter(number);
        parameter->AddIntegerValue(value);
        answer.AddChild(parameter);
    }
}
