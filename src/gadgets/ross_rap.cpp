/*
 * Emulates a mixer towards a Ross audio console on a serial line and bridges it to an Ember+ tree.
 * Received octets pass through ReceiveByte, which assembles a frame and hands it to ProcessFrame
 * once the checksum holds. Queries are answered from the position and mute tables, while reports
 * go straight to the tree and leave those tables alone. In the other direction HandleRequest
 * descends through group and channel, and AnswerChannel stores a client's value before sending it.
 * The channel counts fixed by LoadSettings guard the table accesses on both paths.
 */
#include "gadgets/ross_rap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Gadget_RossRAP, CSerial_Gadget_SerialDriver)
MV_REGISTER_DRIVER(CSerial_Gadget_RossRAP)

namespace ross_rap_detail {

constexpr size_t kTracedOctets = 42;
constexpr uint16_t kMutedBit = 0x8000;
constexpr uint16_t kConfigurationVersion = 0x0100;
constexpr uint32_t kLevelParameter = 1;
constexpr uint32_t kMuteParameter = 2;
constexpr uint32_t kBalanceParameter = 3;
// Upper end of the level range shown to clients, 480 / 32 = 15 dB. It lies above kMaxLevel, so a
// set between 387 and 480 ends at position 1023.
constexpr int32_t kMaxPublishedLevel = 480;

struct SGroup
{
    const char* identifier;
    const char* countSetting;
};
constexpr SGroup kGroups[CSerial_Gadget_RossRAP::kGroupCount] = {
    {"Faders", "Count Faders"}, {"Master Faders", "Count Master"}, {"Auxes", "Count Auxes"},
    {"Tracks", "Count Tracks"}, {"Channels", "Count Channels"},
};

/// The fader law, both ways, built once.
struct SFaderLaw
{
    std::array<int16_t, CSerial_Gadget_RossRAP::kMaxPosition + 1> forward{};
    std::array<uint16_t, CSerial_Gadget_RossRAP::kMaxLevel - CSerial_Gadget_RossRAP::kMinLevel + 1> inverse{};

    SFaderLaw()
    {
        for (int32_t p = 0; p <= CSerial_Gadget_RossRAP::kMaxPosition; ++p)
        {
            const double b = p * 100.0 / 1023.0;
            // Position 1023 gives b = 100, so the logarithm's argument is 10000 and t = (35 * 4 -
            // 128) * 32 = 384. Position 0 gives log10(1) = 0 and thus -4096; the + 1.0 keeps the
            // logarithm defined there. The cast cuts towards zero.
            const auto t = static_cast<int32_t>((35.0 * std::log10(b * b * 9999.0 / 10000.0 + 1.0) - 128.0) * 32.0);
            // Small upward corrections near the top: position 690 computes to 0 and becomes 1, and
            // 1023 goes from 384 to 386, which is kMaxLevel.
            forward[static_cast<size_t>(p)] = static_cast<int16_t>(t + (p >= 996 ? 2 : p >= 690 ? 1 : 0));
        }
        // The largest position at or below each level (the law does not decrease).
        int32_t p = 0;
        // One upward sweep is enough because p carries over between levels. forward[0] equals
        // kMinLevel, so forward[p] <= level holds from the first step.
        for (int32_t level = CSerial_Gadget_RossRAP::kMinLevel; level <= CSerial_Gadget_RossRAP::kMaxLevel; ++level)
        {
            while (p < CSerial_Gadget_RossRAP::kMaxPosition && forward[static_cast<size_t>(p + 1)] <= level)
                ++p;
            inverse[static_cast<size_t>(level - CSerial_Gadget_RossRAP::kMinLevel)] = static_cast<uint16_t>(p);
        }
    }
};

const SFaderLaw& FaderLaw()
{
    static const SFaderLaw law;
    return law;
}

void PutWord(std::vector<uint8_t>& message, uint32_t value)
{
    message.push_back(static_cast<uint8_t>(value >> 8));
    message.push_back(static_cast<uint8_t>(value));
}

}  // namespace ross_rap_detail

namespace rrd = ross_rap_detail;

CSerial_Gadget_RossRAP::CSerial_Gadget_RossRAP() : CSerial_Gadget_SerialDriver(kFirstTimeoutMs)
{
    rrd::FaderLaw();
}

int32_t CSerial_Gadget_RossRAP::PositionToLevel(int32_t position)
{
    return rrd::FaderLaw().forward[static_cast<size_t>(std::clamp(position, 0, kMaxPosition))];
}

int32_t CSerial_Gadget_RossRAP::LevelToPosition(int32_t level)
{
    // Subtracting kMinLevel shifts -4096..386 to the index range 0..4482. Without the clamp, a
    // client's out-of-range level would index outside the array.
    return rrd::FaderLaw().inverse[static_cast<size_t>(std::clamp(level, kMinLevel, kMaxLevel) - kMinLevel)];
}

void CSerial_Gadget_RossRAP::LoadSettings()
{
    for (size_t g = 0; g < kGroupCount; ++g)
    {
        int32_t count = m_Counts[g];
        // Values from 0 to 255 are kept; a negative or larger one becomes 256, the length of the
        // channel tables, so no setting can push a count past them.
        if (GetSettingInt(rrd::kGroups[g].countSetting, count) && (count < 0 || count > 255))
            count = static_cast<int32_t>(kMaxChannels);
        m_Counts[g] = static_cast<uint16_t>(count);
        SetSettingInt(rrd::kGroups[g].countSetting, count);
    }
    LoadReflectIdentifier("RAP ", "RAP");
}

std::vector<uint8_t> CSerial_Gadget_RossRAP::BuildFrame(const std::vector<uint8_t>& message)
{
    // The length octet counts the message only and holds at most 255. The longest message built
    // here, the configuration answer, has 22 octets.
    std::vector<uint8_t> frame{kStart, static_cast<uint8_t>(message.size()), kMarker};
    uint32_t sum = 0;
    for (const uint8_t octet : message)
    {
        frame.push_back(octet);
        sum += octet;
    }
    // Two's complement of the message sum: 00 07 sums to 7 and gives F9. A sum divisible by 256
    // gives 0x100, which the cast turns into 00.
    frame.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    return frame;
}

std::string CSerial_Gadget_RossRAP::TraceOctets(const uint8_t* octets, size_t count) const
{
    std::string text;
    char hex[4];
    for (size_t i = 0; i < count; ++i)
    {
        if (i == rrd::kTracedOctets)
        {
            text += ",...";
            break;
        }
        // Octet 3 starts the message and octet 5 follows its type, so the identity query prints as
        // f1,02,ff - 00,07 - f9.
        if (i > 0)
            text += i == 3 || i == 5 ? " - " : ",";
        std::snprintf(hex, sizeof hex, "%02x", octets[i]);
        text += hex;
    }
    return text;
}

void CSerial_Gadget_RossRAP::Send(const std::vector<uint8_t>& message)
{
    const std::vector<uint8_t> frame = BuildFrame(message);
    Write(frame.data(), frame.size());
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + ItemName() + " - Ross-RAP: " +
                      TraceOctets(frame.data(), frame.size()) + "\v",
                  kTraceSent);
}

void CSerial_Gadget_RossRAP::SendPosition(uint16_t type, size_t channel, uint16_t position)
{
    std::vector<uint8_t> message;
    rrd::PutWord(message, type);
    rrd::PutWord(message, static_cast<uint32_t>(channel));
    rrd::PutWord(message, position);
    Send(message);
}

void CSerial_Gadget_RossRAP::SendMute(uint16_t type, size_t channel, bool muted)
{
    std::vector<uint8_t> message;
    rrd::PutWord(message, type);
    rrd::PutWord(message, static_cast<uint32_t>(channel));
    message.push_back(muted ? 0 : 1);
    Send(message);
}

// A small state machine over m_Position, the index of the next octet; 0 means waiting for a start
// octet. Inside a frame the length alone decides where it ends, so an F1 there is plain data.
void CSerial_Gadget_RossRAP::ReceiveByte(uint8_t byte)
{
    TraceRawOctet(byte, true);
    if (m_Position == 0)
    {
        if (byte != kStart)
        {
            TracePlain("[%02x]", byte);
            return;
        }
        m_Buffer[0] = byte;
        m_Position = 1;
        m_FrameSize = 0;
        m_Sum = 0;
        return;
    }
    if (m_Position >= kBufferSize)
    {
        m_Position = 0;
        return;
    }
    m_Buffer[m_Position] = byte;
    // Four octets surround the message: start, length, marker and checksum. For length 02 the
    // frame is complete after 6 octets. From index 3 on, message and checksum are summed together.
    if (m_Position == 1)
        m_FrameSize = size_t{byte} + 4;
    else if (m_Position >= 3)
        m_Sum += byte;
    ++m_Position;
    if (m_FrameSize == 0 || m_Position < m_FrameSize)
        return;
    // Reset before the checksum test, so the next octet begins a new search whether or not this
    // frame is accepted. m_FrameSize stays, as ProcessFrame reads it.
    m_Position = 0;
    // The checksum is part of the sum, so an intact frame gives 0 modulo 256. A damaged one is
    // dropped unanswered and does not renew the link time-out.
    if ((m_Sum & 0xFF) == 0)
        ProcessFrame();
}

void CSerial_Gadget_RossRAP::PublishChannel(size_t group, size_t channel, uint32_t parameter, int32_t value)
{
    auto node = std::make_unique<CGlow_Node>(static_cast<uint32_t>(group));
    // Console indexes start at 0 and tree numbers at 1: index 5 is published as node 6.
    auto* entry = new CGlow_Node(static_cast<uint32_t>(channel) + 1);
    auto* leaf = new CGlow_Parameter(parameter);
    leaf->AddIntegerValue(value);
    entry->AddChild(leaf);
    node->AddChild(entry);
    Publish(std::move(node));
}

void CSerial_Gadget_RossRAP::ProcessFrame()
{
    // Comes before any look at the type, so even an unknown or empty message proves the link
    // alive.
    OnValidFrame();
    const size_t frameSize = m_FrameSize;
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " <<< " + ItemName() + " - Ross-RAP: " +
                      TraceOctets(m_Buffer.data(), frameSize) + "\v",
                  kTraceReceived);
    const uint8_t* m = &m_Buffer[3];
    const size_t length = frameSize - 4;
    // Fields are read only where the message holds them; a shorter message is ignored.
    if (length < 2)
        return;
    const auto type = static_cast<uint16_t>(m[0] << 8 | m[1]);
    if (type == eeQueryIdentity)
    {
        std::vector<uint8_t> answer;
        rrd::PutWord(answer, eeIdentity);
        answer.insert(answer.end(), kIdentity, kIdentity + 8);
        Send(answer);
        return;
    }
    if (type == eeQueryConfiguration)
    {
        std::vector<uint8_t> answer;
        rrd::PutWord(answer, eeConfiguration);
        rrd::PutWord(answer, rrd::kConfigurationVersion);
        for (const uint16_t count : m_Counts)
            rrd::PutWord(answer, count);
        answer.insert(answer.end(), kIdentity, kIdentity + 8);
        Send(answer);
        return;
    }
    if (length < 4)
        return;
    const size_t channel = static_cast<size_t>(m[2] << 8 | m[3]);
    const size_t group = type == eeQueryLevel2 || type == eeQueryMute2 || type == eeLevel2 || type == eeMute2 ? 2 : 1;
    // Must precede the switch, which indexes the tables with channel. It also drops reports for
    // channels beyond the configured count.
    if (channel >= m_Counts[group - 1])
        return;
    switch (type)
    {
    case eeQueryLevel1:
    case eeQueryLevel2:
        // The top bit turns a query type into its report type, 0x0002 into 0x8002.
        SendPosition(static_cast<uint16_t>(type | 0x8000), channel, m_Levels[group - 1][channel]);
        return;
    case eeQueryMute1:
    case eeQueryMute2:
        SendMute(static_cast<uint16_t>(type | 0x8000), channel, (m_Mutes[group - 1][channel] & rrd::kMutedBit) != 0);
        return;
    case eeQueryBalance:
        SendPosition(eeBalance, channel, m_Balances[channel]);
        return;
    case eeMute1:
    case eeMute2:
        if (length >= 5)
            PublishChannel(group, channel, rrd::kMuteParameter, m[4] == 0 ? 1 : 0);
        return;
    default:
        break;
    }
    if ((type != eeLevel1 && type != eeLevel2 && type != eeBalance) || length < 6)
        return;
    const int32_t position = std::min<int32_t>(m[4] << 8 | m[5], kMaxPosition);
    if (type == eeBalance)
    {
        // Integer division spreads 0..1023 over 41 steps: 512 * 40 / 1023 = 20, which becomes the
        // centre 0, and 1023 gives 40, which becomes 20.
        const int32_t balance = position * 40 / 1023 - kMaxBalance;
        TracePlain("\vRoss: %d -> %d\v", position, balance);
        PublishChannel(1, channel, rrd::kBalanceParameter, balance);
        return;
    }
    const int32_t level = PositionToLevel(position);
    TracePlain("\vRoss: %d -> %d -> %lf\v", position, level, level / 32.0);
    PublishChannel(group, channel, rrd::kLevelParameter, level);
}

void CSerial_Gadget_RossRAP::OnTick(uint32_t elapsedMs)
{
    CountDownCommTimeout(elapsedMs);
}

bool CSerial_Gadget_RossRAP::HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    // A call with a holder only defers the request and returns false; the groups below are
    // answered in a call without one.
    if (DeferToItem(holder, element))
        return false;
    for (const auto& child : element.GetChildList())
    {
        if (IsDirectoryRequest(*child))
        {
            for (size_t g = 1; g <= kGroupCount; ++g)
            {
                auto* node = new CGlow_Node(static_cast<uint32_t>(g));
                node->AddIdentifier(rrd::kGroups[g - 1].identifier);
                response.AddChild(node);
            }
        }
        else if (IsContextInRange(*child, 1, kGroupCount))
        {
            AnswerGroup(child->GetTagNumber(), *child, response);
        }
    }
    return true;
}

void CSerial_Gadget_RossRAP::AnswerGroup(size_t group, const CEmber_Node& request, CEmber_Container& answer)
{
    // Owned here until it proves to have children. A request made of sets alone adds none, so the
    // node is freed on return and the response gets no empty group.
    auto node = std::make_unique<CGlow_Node>(static_cast<uint32_t>(group));
    for (const auto& child : request.GetChildList())
    {
        if (IsDirectoryRequest(*child))
        {
            for (size_t i = 0; i < m_Counts[group - 1]; ++i)
            {
                auto* fader = new CGlow_Node(static_cast<uint32_t>(i) + 1);
                fader->AddIdentifier("Fader " + std::to_string(i));
                node->AddChild(fader);
            }
        }
        else if (IsContextInRange(*child, 1, UINT32_MAX))
        {
            AnswerChannel(group, child->GetTagNumber(), *child, *node);
        }
    }
    if (node->HasChildren())
        answer.AddChild(node.release());
}

void CSerial_Gadget_RossRAP::AnswerChannel(size_t group, uint32_t number, const CEmber_Node& request,
                                           CEmber_Container& answer)
{
    auto node = std::make_unique<CGlow_Node>(number);
    const size_t channel = number - 1;
    const bool known = channel < m_Counts[group - 1];
    for (const auto& child : request.GetChildList())
    {
        if (IsDirectoryRequest(*child))
        {
            auto* level = new CGlow_Parameter(rrd::kLevelParameter, "Level");
            level->SetRange(kMinLevel, rrd::kMaxPublishedLevel);
            level->SetFactor(32);
            level->AddFormat("%.2f\u00b0\ndB");
            level->AddWritable(true);
            node->AddChild(level);
            auto* mute = new CGlow_Parameter(rrd::kMuteParameter, "Mute");
            mute->AddEnumeration("Off\nOn");
            mute->AddWritable(true);
            node->AddChild(mute);
            if (group == 1)
            {
                auto* balance = new CGlow_Parameter(rrd::kBalanceParameter, "Balance");
                balance->SetRange(-kMaxBalance, kMaxBalance);
                balance->AddWritable(true);
                node->AddChild(balance);
            }
            continue;
        }
        if (child->GetTagClass() != kEmberClassPrivate)
            continue;
        uint32_t parameter = 0;
        int32_t value = 0;
        if (!GetPrivateValue(*child, parameter, value))
            break;  // a parameter without a value ends this channel's request
        // Skips this set but goes on with the next child; the table accesses below rely on this
        // test.
        if (!known)
            continue;
        // Only groups 1 and 2 have level and mute types in the protocol, so such sets on groups 3
        // to 5 have no effect.
        if (parameter == rrd::kLevelParameter && group <= 2)
        {
            // The table keeps the position, not the level, because that is what a later query
            // returns: level 0 is stored and sent as 689.
            const auto position = static_cast<uint16_t>(LevelToPosition(value));
            m_Levels[group - 1][channel] = position;
            SendPosition(group == 1 ? eeLevel1 : eeLevel2, channel, position);
        }
        else if (parameter == rrd::kMuteParameter && group <= 2)
        {
            uint16_t& mute = m_Mutes[group - 1][channel];
            // Only the top bit carries the mute state; the other 15 bits of the entry are
            // preserved.
            mute = value != 0 ? static_cast<uint16_t>(mute | rrd::kMutedBit) : static_cast<uint16_t>(mute & ~rrd::kMutedBit);
            SendMute(group == 1 ? eeMute1 : eeMute2, channel, value != 0);
        }
        else if (parameter == rrd::kBalanceParameter && group == 1)
        {
            // Clamped to the published range before the conversion, so the position stays 0..1023.
            const int32_t balance = std::clamp(value, -kMaxBalance, kMaxBalance);
            // Maps -20 to 0, 0 to 20 * 1023 / 40 = 511 and 20 to 1023.
            const auto position = static_cast<uint16_t>((balance + kMaxBalance) * 1023 / 40);
            m_Balances[channel] = position;
            SendPosition(eeBalance, channel, position);
        }
    }
    if (node->HasChildren())
        answer.AddChild(node.release());
}
