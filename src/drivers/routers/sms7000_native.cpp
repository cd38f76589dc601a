/*
 * Runs the controller side of the link and the framing that both modes share. Received bytes go
 * through the decoder, and each complete frame is acknowledged, converted to UTF-8 and passed to
 * the emulation or to the controller's readers, which turn replies into label changes and
 * crosspoint reports. Outgoing controller messages wait in the item's transmit queue, and the tick
 * releases them one at a time. Three flags steer that tick: started, initialised and more-follows.
 * They are set by received frames and by the sanity timeout, which also begins the link anew.
 */
#include "drivers/routers/sms7000_native.h"

#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/cx_time.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/count_down_timeout.h"
#include "engine/queued_lock_label_timer.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_SMS7000_Native, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_SMS7000_Native)

namespace sms7000_native_detail {

constexpr int32_t kReceivedNameColumn = 8;

// Upper-case digits without leading zeros: 31 becomes "1F" and 0 becomes "0". A 32-bit value needs
// at most eight digits, so the buffer is large enough.
std::string FormatHex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

}  // namespace sms7000_native_detail

CSerial_XSwitch_SMS7000_Native::CSerial_XSwitch_SMS7000_Native()
{
    SetLayerCount(kLevelCount);
    // Fills both name tables up to kNumberLimit, the bound the name getters check against. The
    // placeholder counts from one, so index 0 reads "?0001".
    for (int32_t i = 0; i < kNumberLimit; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof name, "?%04d", static_cast<int>(i + 1));
        m_DestinationNames.emplace_back(name);
        m_SourceNames.emplace_back(name);
    }
}

// Unregisters in the destructor body, while the members of this class still exist.
CSerial_XSwitch_SMS7000_Native::~CSerial_XSwitch_SMS7000_Native() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_SMS7000_Native::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    bool honor = true;
    GetSettingBool("Honor Acknowledge", honor);
    m_bHonorAcknowledge = honor;
    // Both keys are read into the same variable, so the second one wins when it is set. The atomic
    // is stored once afterwards, and SetCrosspoint on its own thread can't see the intermediate
    // value.
    bool local = false;
    GetSettingBool("Local", local);
    GetSettingBool(layer_binding::LocalName(0), local);
    m_bLocal = local;
    if (local)
        TraceOpenRouterRole();
    int32_t label = 1;
    GetSettingInt("Label", label);
    m_LabelNumber = label;
}

// ---- frames -------------------------------------------------------------------------------------

void CSerial_XSwitch_SMS7000_Native::TraceLine(const char* direction, std::string_view text, char colour)
{
    TraceText(FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() + " - SMS7000: " + std::string(text),
              colour);
}

void CSerial_XSwitch_SMS7000_Native::WriteText(std::string_view text, bool moreFollows)
{
    // The text is converted before it is framed, so the frame is built from the single-byte
    // characters that go on the line. An empty result means the message did not fit; it is dropped
    // with a trace line that does not depend on the trace switch.
    const std::string frame = soh_frame::Encode(platform::Utf8ToCp1252(text), moreFollows);
    if (frame.empty())
    {
        TracePlain("%s --- %s - SMS7000: message of %zu bytes does not fit a frame, not sent",
                   FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), text.size());
        return;
    }
    Write(frame.data(), frame.size());
    if (IsTraceOn())
        TraceLine(">>>", sms7000::ShowTabs(text), 'N');
}

void CSerial_XSwitch_SMS7000_Native::ReceiveByte(uint8_t byte)
{
    using Event = soh_frame::Decoder::Event;
    switch (m_Decoder.Push(byte))
    {
    case Event::Ack:
        // An ACK proves that the other side is alive and pushes the next poll back by a full
        // interval.
        m_SanityTimer = kSanityMs;
        m_PollTimer = kPollMs;
        ReportCommState(true);
        if (IsTraceOn())
            TraceLine("<<<", "ACK", 'F');
        break;
    case Event::Nak:
        // Puts the refused message back at the head of the queue, so it goes out again before
        // anything queued later. A NAK starts the link but leaves the sanity timer running: a peer
        // that only refuses still runs into the timeout.
        m_Refusals.OnNak(*this);
        if (IsTraceOn())
            TraceLine("<<<", "NAK " + std::string(m_Decoder.NakCode()), 'A');
        m_bStarted = true;
        break;
    case Event::Frame:
    {
        m_SanityTimer = kSanityMs;
        ReportCommState(true);
        // The ACK is written before the frame is handled, so it precedes any answer the emulation
        // writes.
        if (m_bHonorAcknowledge.load())
        {
            const uint8_t ack = soh_frame::kACK;
            Write(&ack, 1);
            if (IsTraceOn())
                TraceLine(">>>", "ACK", 'N');
        }
        if (IsTraceOn())
            TraceLine("<<<", sms7000::ShowTabs(m_Decoder.Body()), 'F');
        // The readers work with views into this string, which lives until HandleFrame returns.
        const std::string text = platform::Cp1252ToUtf8(m_Decoder.Text());
        HandleFrame(text, m_Decoder.MoreFollows());
        break;
    }
    // A damaged frame gets no answer and restarts no timer.
    case Event::ChecksumError:
        if (IsTraceOn())
            TraceLine("<<<", "Checksum Error (" + sms7000::ShowTabs(m_Decoder.Body()) + ")", 'A');
        break;
    case Event::None:
    case Event::Short:
        break;
    }
}

void CSerial_XSwitch_SMS7000_Native::HandleFrame(std::string_view text, bool moreFollows)
{
    if (m_bLocal.load())
    {
        DispatchEmulation(text);
        return;
    }
    m_bMoreFollows = moreFollows;
    DispatchController(text);
}

// ---- controller ---------------------------------------------------------------------------------

void CSerial_XSwitch_SMS7000_Native::DispatchController(std::string_view text)
{
    const std::string_view command = sms7000::Command(text);
    // These two replies only show that the controller is there; their fields are not read.
    if (command == "ER" || command == "KB")
    {
        m_bStarted = true;
        return;
    }
    const std::vector<std::string_view> fields = sms7000::Fields(text);
    // The emptiness checks come first because the last two conditions index the first character.
    if (command == "NQ" && !fields.empty() && !fields[0].empty() && (fields[0][0] == 'D' || fields[0][0] == 'S'))
    {
        ReadNames(text, fields[0][0] == 'D');
        // Only the final frame of a reply starts the link, since the tick would otherwise begin
        // while frames are still arriving.
        if (!m_bMoreFollows)
            m_bStarted = true;
        return;
    }
    if (command == "JQ")
    {
        ReadCrosspoints(text);
        if (!m_bMoreFollows)
            m_bStarted = true;
    }
}

// "NQ\tD\t<count>" then per entry: name, index (hexadecimal), a character, level mask. Entries
// without the index field (name, character, mask, as the router emulation sends them one per
// frame) take their position in the reply as index.
void CSerial_XSwitch_SMS7000_Native::ReadNames(std::string_view text, bool destination)
{
    // True when the previous name frame announced more. The counter then runs on, so after a frame
    // with two entries the next entry without an index gets number 2.
    const bool continued = m_bNameQuery;
    m_bNameQuery = m_bMoreFollows;
    if (!continued)
        m_NameSequence = 0;
    const std::vector<std::string_view> fields = sms7000::Fields(text);
    uint32_t count = 0;
    if (fields.size() < 2 || !sms7000::ParseHex(fields[1], count))
        return;
    // Uses the low byte only, which bounds the loop at 255 entries.
    count &= 0xFF;
    size_t at = 2;
    for (uint32_t entry = 0; entry < count; ++entry)
    {
        uint32_t index = 0, mask = 0;
        size_t width = 4;
        // Tries the form with an index first. "Cam 1", "0", "N", "00000001" matches here, while
        // "Last", "N", "00000001" fails because "N" is no hexadecimal number or because the fields
        // run out.
        if (at + 3 < fields.size() && sms7000::ParseHex(fields[at + 1], index) && fields[at + 2].size() <= 1 &&
            sms7000::ParseHex(fields[at + 3], mask))
            width = 4;
        else if (at + 2 < fields.size() && fields[at + 1].size() == 1 && sms7000::ParseHex(fields[at + 2], mask))
        {
            width = 3;
            // Also replaces whatever the failed first attempt may have left in index.
            index = static_cast<uint32_t>(m_NameSequence);
        }
        else
            break;
        ++m_NameSequence;
        const std::string name = sms7000::CleanName(fields[at]);
        at += width;
        // One entry names the signal on each level in its mask; levels without a layer or without
        // a signal at that index are passed over.
        for (int level = 0; level < kLevelCount; ++level)
        {
            if (!(mask & (1u << level)))
                continue;
            CmLayer* layer = GetLayer(level);
            CmSignal* signal = !layer ? nullptr
                               : destination ? layer->GetTarget(static_cast<int>(index))
                                             : layer->GetSource(static_cast<int>(index));
            if (signal)
                QueueModifyLabelFrom(nullptr, signal, sms7000_native_detail::kReceivedNameColumn, name,
                                     GetDisplayName());
        }
    }
}

// "JQ\t<destination>\t<count>" then per entry: two characters, source, level mask and two
// further fields. An empty field right after the count (the router emulation's form) is skipped.
void CSerial_XSwitch_SMS7000_Native::ReadCrosspoints(std::string_view text)
{
    m_PollTimer = kPollMs;
    const std::vector<std::string_view> fields = sms7000::Fields(text);
    uint32_t destination = 0, count = 0;
    if (fields.size() < 2 || !sms7000::ParseHex(fields[0], destination) || destination >= kNumberLimit ||
        !sms7000::ParseHex(fields[1], count))
        return;
    count &= 0xFF;
    size_t at = 2;
    if (at < fields.size() && fields[at].empty())
        ++at;
    // The step of six sits in the loop header, so an entry skipped by continue still moves on to
    // the next one. Mask 0000000F stands for levels 0 to 3.
    for (uint32_t entry = 0; entry < count; ++entry, at += 6)
    {
        uint32_t source = 0, mask = 0;
        if (at + 3 >= fields.size() || !sms7000::ParseHex(fields[at + 2], source) ||
            !sms7000::ParseHex(fields[at + 3], mask))
            break;
        if (source >= kNumberLimit)
            continue;
        for (int level = 0; level < kLevelCount; ++level)
        {
            // The mask is tested first, so the cache is touched only for levels the entry names.
            // Update tells whether the source differs from the known one, and a repeated status
            // therefore reports nothing.
            if (!(mask & (1u << level)) ||
                !m_Cache.Update(level, static_cast<int32_t>(destination), static_cast<int32_t>(source)))
                continue;
            char line[128];
            std::snprintf(line, sizeof line, "\v%s: X-Switch: T:%04u, S:%04u, L:%02d - SMS7000\v",
                          GetDisplayName().c_str(), destination, source, level);
            TraceReportText(line, 'B');
            ReportCrosspoint(static_cast<int>(destination), static_cast<int>(source), level, 0, nullptr, false);
        }
    }
}

void CSerial_XSwitch_SMS7000_Native::Queue(std::string_view text) { QueueTransmit(sms7000::MakeMessage(text)); }

// With nothing known, the next status reply counts as a change for each crosspoint it carries.
void CSerial_XSwitch_SMS7000_Native::ResetCache() { m_Cache.ForgetAll(); }

void CSerial_XSwitch_SMS7000_Native::SendNextQueued()
{
    CQueued_MessagePtr message;
    if (!DequeueTransmit(message) || !message)
        return;
    // Set before the write, so that a NAK finds the message it refers to. With an empty queue the
    // method returned above, leaving the timers and the current message alone.
    m_Refusals.SetCurrent(message);
    m_PollTimer = kPollMs;
    m_SanityTimer = kSanityMs;
    WriteText(sms7000::MessageText(*message), false);
}

void CSerial_XSwitch_SMS7000_Native::OnTick(uint32_t elapsedMs)
{
    if (m_bLocal.load())
        EmulationTick(elapsedMs);
    else
        ControllerTick(elapsedMs);
}

void CSerial_XSwitch_SMS7000_Native::ControllerTick(uint32_t elapsedMs)
{
    if (CountDownTimeout(m_SanityTimer, elapsedMs))
    {
        if (IsTraceOn())
        {
            TraceLine("---", "Sanity", 'A');
            if (m_bMoreFollows)
                TraceLine("---", "Sanity - Pending", 'A');
            if (!m_bStarted)
                TraceLine("---", "Sanity - Not Ready", 'A');
        }
        ReportCommState(false);
        m_SanityTimer = kSanityMs;
        m_bMoreFollows = false;
        m_bInitialised = false;
        m_bNameQuery = false;
        // Drops what was waiting for the old link, including takes and name queries. The first
        // "BK" goes out at once, the second waits for a later tick.
        ClearTransmitQueue();
        m_bStarted = true;
        Queue("BK\tE\tON\t");
        SendNextQueued();
        Queue("BK\tN\t");
        return;
    }
    // The result is not needed here; the idle check below reads the timer itself.
    CountDownTimeout(m_PollTimer, elapsedMs);
    if (!m_bStarted)
        return;
    // Tests and sets in one step, so this block runs once per link start, until the sanity branch
    // clears the flag. It only queues; sending begins with the next tick.
    if (!m_bInitialised.exchange(true))
    {
        if (IsTraceOn())
            TraceLine("---", "Initialized", 'A');
        ResetCache();
        Queue("BK\tD\t");
        Queue("QJ\t");
        // The link's start emptied the queue, and with it the name queries of the attachment.
        if (GetDocumentMatrix())
        {
            Queue("QN\tID\t");
            Queue("QN\tIS\t");
        }
        return;
    }
    if (!m_bMoreFollows)
    {
        // Taken before sending: a tick that sends the last message does not count as idle. The
        // poll queued here leaves on the following tick, and sending it restarts the poll timer.
        const bool idle = GetTransmitCount() == 0;
        SendNextQueued();
        if (idle && m_PollTimer == 0)
            Queue("QJ\t");
    }
    // The configuration is not looked at while a name reply is incomplete; the check then happens
    // on a later tick.
    if (!m_bNameQuery && IsConfigurationChanged())
    {
        ResetCache();
        Queue("BK\tD\t");
        Queue("QJ\t");
    }
}

void CSerial_XSwitch_SMS7000_Native::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    if (m_bLocal.load())
    {
        RefreshNameTables();
        return;
    }
    // These wait in the queue until the link runs, and a sanity timeout before that clears them.
    // Initialisation therefore asks again.
    Queue("QN\tID\t");
    Queue("QN\tIS\t");
}

bool CSerial_XSwitch_SMS7000_Native::SetCrosspoint(int target, int source, int layer)
{
    // Runs without the item lock, so it reads only the two atomic flags and otherwise just queues.
    if (!m_bInitialised.load() || m_bLocal.load() || target < 0 || source < 0 || layer < 0 || layer >= kLevelCount)
        return false;
    // Target 31, source 3, level 0 gives "TI\t1F\t3\t0\t". The cache is left alone: the take is
    // reported once the reply to the "QJ" behind it shows the new source.
    Queue("TI\t" + sms7000_native_detail::FormatHex(static_cast<uint32_t>(target)) + "\t" +
          sms7000_native_detail::FormatHex(static_cast<uint32_t>(source)) + "\t" +
          sms7000_native_detail::FormatHex(static_cast<uint32_t>(layer)) + "\t");
    Queue("QJ\t");
    return true;
}

int32_t CSerial_XSwitch_SMS7000_Native::GetCacheEntry(int level, int32_t destination) const
{
    return m_Cache.Get(level, destination);
}

std::string CSerial_XSwitch_SMS7000_Native::GetDestinationName(int32_t index) const
{
    // An index outside 0 to 1023 gives an empty string.
    return index >= 0 && index < kNumberLimit ? m_DestinationNames[static_cast<size_t>(index)] : std::string();
}

std::string CSerial_XSwitch_SMS7000_Native::GetSourceName(int32_t index) const
{
    return index >= 0 && index < kNumberLimit ? m_SourceNames[static_cast<size_t>(index)] : std::string();
}
