/*
 * Bytes from the controller run through the SOH decoder; a valid frame is acknowledged, converted
 * to UTF-8 and dispatched on its command. Status queries are answered from the connected sources
 * of the bound layers, and takes become crosspoint reports, so the driver keeps no routing table
 * of its own. Both paths ask IsServed about each level first, which compares the peer address with
 * the filters loaded at document attach. Answers go back through Send, which converts and frames
 * them.
 */
#include "drivers/routers/gvg_native_inbound.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/network_transport.h"
#include "comm/port_text.h"
#include "comm/protocol_table.h"
#include "comm/bulk_gate.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/ticket_connect.h"
#include "drivers/routers/sms7000_family.h"
#include "model/layer.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_GVG_BasicNative_Inbound, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_GVG_BasicNative_Inbound)

namespace gvg_native_inbound_detail {

/// The fixed answers to "BK" by its first parameter's first character.
struct SStatusAnswer
{
    // Compared with case, since 'T' and 't' are separate rows.
    char letter;
    const char* answer;
};
constexpr SStatusAnswer kStatusAnswers[] = {
    {'N', "KB\tN\tTQZ"}, {'T', "KB\tT\tMorvantis"}, {'t', "KB\tt\tGVG - Basic Native"}, {'R', "KB\tR\tRx"}};

// The format must take exactly one unsigned value. The longest used here, "%08x", needs 9 of the
// 16 bytes with its terminator.
std::string Format(const char* format, uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace gvg_native_inbound_detail

namespace gvgin = gvg_native_inbound_detail;

CSerial_XSwitch_GVG_BasicNative_Inbound::CSerial_XSwitch_GVG_BasicNative_Inbound() { SetLayerCount(kLevelCount); }

CSerial_XSwitch_GVG_BasicNative_Inbound::~CSerial_XSwitch_GVG_BasicNative_Inbound()
{
    // Done in this destructor's body, while the decoder and the filters still exist.
    CSerial_Admin::UnregisterInterfaces(this);
}

bool CSerial_XSwitch_GVG_BasicNative_Inbound::SetCrosspoint(int /*target*/, int /*source*/, int /*layer*/) { return false; }

void CSerial_XSwitch_GVG_BasicNative_Inbound::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    // A level whose setting is missing or does not parse keeps filter 0. No network peer with a
    // nonzero address matches that, so such a level is served on a serial line only. Only the
    // address of the endpoint is kept, not its port.
    for (int level = 0; level < kLevelCount; ++level)
    {
        char name[40];
        std::snprintf(name, sizeof name, "Layer-%02d/Local IP Filter", level);
        std::string text;
        SIpv4Endpoint address;
        if (GetSettingText(name, text) && ParseIpv4Endpoint(text, address))
            m_Filters[static_cast<size_t>(level)] = address.address;
    }
}

uint32_t CSerial_XSwitch_GVG_BasicNative_Inbound::ClientAddress() const
{
    // Any transport other than TCP gives 0, the value IsServed lets through without looking at the
    // filter.
    const auto* tcp = dynamic_cast<const CSerial_Connection_TCP*>(GetTransport());
    return tcp ? tcp->GetRemoteAddress().address : 0;
}

bool CSerial_XSwitch_GVG_BasicNative_Inbound::IsServed(int level, uint32_t client)
{
    // The range check must come before the level is used as an index into the filters.
    if (level < 0 || level >= kLevelCount)
        return false;
    // A true result also means the layer is bound; StatusText and AnswerQuery rely on this when
    // they use GetLayer(level) without a null check.
    return (client == 0 || client == m_Filters[static_cast<size_t>(level)].load()) && GetLayer(level);
}

void CSerial_XSwitch_GVG_BasicNative_Inbound::TraceFrame(const char* direction, std::string_view text, char colour)
{
    TraceText(FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() + " - GVG-Native: " + std::string(text),
              colour);
}

// SOH, "N", the flag, the message, TAB, the checksum, EOT.
std::string CSerial_XSwitch_GVG_BasicNative_Inbound::Frame(std::string_view text, bool moreFollows)
{
    // Conversion comes before framing, so the encoder works on the bytes that really go on the
    // wire.
    return soh_frame::Encode(platform::Utf8ToCp1252(text) + "\t", moreFollows);
}

void CSerial_XSwitch_GVG_BasicNative_Inbound::Send(std::string_view text, bool moreFollows)
{
    const std::string frame = Frame(text, moreFollows);
    if (frame.empty())
        return;  // every answer of this driver fits a frame
    Write(frame.data(), frame.size());
    if (IsTraceOn())
        TraceFrame(">>>", sms7000::ShowTabs(text), 'N');
}

void CSerial_XSwitch_GVG_BasicNative_Inbound::ReceiveByte(uint8_t byte)
{
    using Event = soh_frame::Decoder::Event;
    switch (m_Decoder.Push(byte))
    {
    case Event::Ack:
        // In this switch only an ACK from the peer reports the communication as good; a received
        // frame does not.
        ReportCommState(true);
        if (IsTraceOn())
            TracePlain("%s < SMS7000 (%llu): ACK", GetDisplayName().c_str(),
                       static_cast<unsigned long long>(GetTimeMs64()));
        break;
    case Event::Nak:
        if (IsTraceOn())
            TraceFrame("<<<", "NAK: " + std::string(m_Decoder.NakCode()), 'A');
        break;
    case Event::ChecksumError:
        if (IsTraceOn())
            TraceFrame("<<<", "Checksum Error: " + sms7000::ShowTabs(m_Decoder.Body()), 'A');
        break;
    case Event::Frame:
    {
        // The acknowledgement is written before the message is handled, so it precedes any answer
        // to that message.
        const uint8_t ack = soh_frame::kACK;
        Write(&ack, 1);
        if (IsTraceOn())
            TracePlain("%s > SMS7000 (%llu): ACK", GetDisplayName().c_str(),
                       static_cast<unsigned long long>(GetTimeMs64()));
        const std::string text = platform::Cp1252ToUtf8(m_Decoder.Text());
        HandleMessage(text);
        break;
    }
    case Event::None:
    case Event::Short:
        break;
    }
}

void CSerial_XSwitch_GVG_BasicNative_Inbound::HandleMessage(std::string_view text)
{
    // Read once per message, so every level of one answer is judged against the same address.
    const uint32_t client = ClientAddress();
    if (IsTraceOn())
        TraceFrame("<<<", sms7000::ShowTabs(text), 'F');
    const std::string_view command = sms7000::Command(text);
    const std::vector<std::string_view> fields = sms7000::Fields(text);
    if (command == "BK")
    {
        // Only the first character of the parameter counts. An empty parameter or an unknown
        // letter gets no answer beyond the acknowledgement.
        if (fields.empty() || fields[0].empty())
            return;
        for (const auto& [letter, answer] : gvgin::kStatusAnswers)
            if (letter == fields[0][0])
                Send(answer, false);
        return;
    }
    if (command == "QJ" || command == "Qj")
    {
        AnswerQuery(fields, client, command == "Qj");
        return;
    }
    if (command == "TI")
        HandleTake(fields, client);
}

std::string CSerial_XSwitch_GVG_BasicNative_Inbound::StatusText(int32_t destination, uint32_t client, bool shortForm)
{
    // -1 marks a level without a source, and levels this client is not served stay at it, so they
    // look the same as unconnected ones.
    std::array<int32_t, kLevelCount> sources;
    sources.fill(-1);
    for (int level = 0; level < kLevelCount; ++level)
        if (IsServed(level, client))
            sources[static_cast<size_t>(level)] = GetLayer(level)->GetConnectedSourceIndex(destination);
    const auto groups = sms7000::GroupBySource(sources);
    if (groups.empty())
        return {};
    // Destination 3 with one group, source 5 and mask 3, reads
    // "JQ\t0003\t1\tN\tN\t0005\t00000003\t\t"; the short form starts with "jQ" and writes the mask
    // as "03". The group count is decimal, the other numbers are hex.
    std::string text = (shortForm ? "jQ\t" : "JQ\t") + gvgin::Format("%04x", static_cast<uint32_t>(destination)) + "\t" +
                       std::to_string(groups.size());
    // Each group: "\tN\tN\t" source (4 hex digits) "\t" level mask (8 or 2 hex digits) "\t\t".
    for (const auto& [source, mask] : groups)
        text += "\tN\tN\t" + gvgin::Format("%04x", static_cast<uint32_t>(source)) + "\t" +
                gvgin::Format(shortForm ? "%02x" : "%08x", mask) + "\t\t";
    return text;
}

void CSerial_XSwitch_GVG_BasicNative_Inbound::AnswerQuery(const std::vector<std::string_view>& fields, uint32_t client,
                                                         bool shortForm)
{
    uint32_t destination = 0;
    // A first field that is missing or not hex falls through to the full query. A number always
    // ends here, even when it is out of range or has no source, and then nothing is sent.
    if (!fields.empty() && sms7000::ParseHex(fields[0], destination))
    {
        if (destination < static_cast<uint32_t>(kDestinationLimit))
            if (const std::string status = StatusText(static_cast<int32_t>(destination), client, shortForm); !status.empty())
                Send(status, false);
        return;
    }
    // Served levels may differ in size, so the walk goes up to the largest. With no served level
    // the count stays 0 and only the closing "ER\t00" is sent.
    int32_t count = 0;
    for (int level = 0; level < kLevelCount; ++level)
        if (IsServed(level, client))
            count = std::max(count, GetLayer(level)->GetTargetCount());
    // The whole answer leaves in one write.
    CSerial_BulkGate gate(this);
    // Destinations without a source are left out. Short-form statuses are flagged as having more
    // to follow, long-form ones are not; the "ER" message ends both.
    for (int32_t d = 0; d < std::min(count, kDestinationLimit); ++d)
        if (const std::string status = StatusText(d, client, shortForm); !status.empty())
            Send(status, shortForm);
    Send("ER\t00", false);
}

void CSerial_XSwitch_GVG_BasicNative_Inbound::HandleTake(const std::vector<std::string_view>& fields, uint32_t client)
{
    uint32_t destination = 0, source = 0, level = 0;
    if (fields.size() < 2 || !sms7000::ParseHex(fields[0], destination) || !sms7000::ParseHex(fields[1], source))
        return;
    // Both numbers are held below 0x10000, which also makes the casts to int further down
    // lossless.
    if (destination >= static_cast<uint32_t>(kDestinationLimit) || source >= static_cast<uint32_t>(kDestinationLimit))
    {
        TracePlain("%s <<< %s - GVG-Native: take of destination %x from source %x out of range, refused",
                   FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), destination, source);
        return;
    }
    // Without a readable level field all bits stay set, so the take goes to every level served to
    // this client.
    uint32_t mask = 0xFFFFFFFFu;
    // The remainder keeps the shift below the width of the mask. Level 3 gives mask 8 and so bit 3
    // alone; level 9 gives 0x200, which the loop over 8 levels never reaches, so nothing is
    // reported.
    if (fields.size() >= 3 && sms7000::ParseHex(fields[2], level))
        mask = 1u << (level % 32);
    for (int bit = 0; bit < kLevelCount; ++bit)
    {
        if (!(mask & (1u << bit)) || !IsServed(bit, client))
            continue;
        TraceReport("~CB%s <<< %s - X-Switch: T:%04u, S:%04u, M:%02d - GVG Basic Native",
                    FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), destination, source, bit);
        ReportCrosspoint(static_cast<int>(destination), static_cast<int>(source), bit, 0, nullptr, false);
    }
}
