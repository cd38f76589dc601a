/*
 * Answers the polls of an intercom controller as if this system were a router; no message starts
 * from this side. ReceiveByte decodes frames, HandleRequest turns requests into queued replies,
 * and OnTick sends those one at a time. m_bLink is the gate between them: SendMessage closes it,
 * and the next ACK, NAK or valid frame opens it. Takes are decoupled from the line: SetCrosspoint
 * only stores a source in m_Requested, and QueueCrosspoints later reports what differs from
 * m_Reported.
 */
#include "drivers/routers/sms7000_riedel.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_SMS7000_RiedelArtist, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_SMS7000_RiedelArtist)

namespace sms7000_riedel_detail {

/// Flag of a queued reply: more replies follow to the same request.
constexpr uint8_t kMoreFollows = 1;

// Going through uint32_t keeps the low 32 bits, so the traced time wraps around.
int32_t TraceClock() { return static_cast<int32_t>(static_cast<uint32_t>(GetTimeMs64())); }

// The mask keeps the result at exactly four digits: 12 gives "000C", and a source of -1, passed as
// 0, gives "0000".
std::string Hex4(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

}  // namespace sms7000_riedel_detail

namespace riedel = sms7000_riedel_detail;

CSerial_XSwitch_SMS7000_RiedelArtist::CSerial_XSwitch_SMS7000_RiedelArtist()
{
    SetLayerCount(kLayerCount);
    // -1 stands for no source yet. Both tables start equal, so a "QJ" before the first take queues
    // no reply.
    for (auto& entry : m_Requested)
        entry.store(-1, std::memory_order_relaxed);
    m_Reported.fill(-1);
}

CSerial_XSwitch_SMS7000_RiedelArtist::~CSerial_XSwitch_SMS7000_RiedelArtist()
{
    CSerial_Admin::UnregisterInterfaces(this);
}

void CSerial_XSwitch_SMS7000_RiedelArtist::Trace(const char* direction, std::string_view text, char colour)
{
    if (IsTraceOn())
        TraceText(GetDisplayName() + " " + direction + " (" + std::to_string(riedel::TraceClock()) + "): " +
                      sms7000::ShowTabs(text),
                  colour);
}

// ---- receiving ----------------------------------------------------------------------------------

void CSerial_XSwitch_SMS7000_RiedelArtist::ReceiveByte(uint8_t byte)
{
    using Event = soh_frame::Decoder::Event;
    switch (m_Decoder.Push(byte))
    {
    case Event::Ack:
        m_ReplyTimer = 0;
        ReportCommState(true);
        m_bLink = true;
        Trace("< Riedel Artist", "ACK", 'F');
        break;
    case Event::Nak:
        m_Refusals.OnNak(*this);
        Trace("< Riedel Artist", "NAK " + std::string(m_Decoder.NakCode()), 'A');
        m_bLink = true;
        break;
    case Event::Frame:
    {
        m_bMoreFollows = m_Decoder.MoreFollows();
        const std::string text = platform::Cp1252ToUtf8(m_Decoder.Text());
        // Replies are only queued here, so the ACK written below goes out ahead of them.
        HandleRequest(text);
        const uint8_t ack = soh_frame::kACK;
        Write(&ack, 1);
        Trace("> SMS7000", "ACK", 'N');
        m_bLink = true;
        Trace("< Riedel Artist", text, 'F');
        break;
    }
    // Neither acknowledged nor refused, and m_bLink stays as it was, so a reply still waiting
    // keeps its timeout running.
    case Event::ChecksumError:
        Trace("- Riedel Artist", "Checksum Error (" + std::string(m_Decoder.Body()) + ")", 'A');
        break;
    case Event::None:
    case Event::Short:
        break;
    }
}

void CSerial_XSwitch_SMS7000_RiedelArtist::HandleRequest(std::string_view text)
{
    const std::string_view command = sms7000::Command(text);
    const std::vector<std::string_view> fields = sms7000::Fields(text);
    // A missing or empty first field becomes a null character, which matches none of the selectors
    // below.
    const char what = !fields.empty() && !fields[0].empty() ? fields[0][0] : '\0';
    if (command == "QN")
    {
        if (what == 'S' || what == 'D')
            QueueNames(what == 'S');
        else if (what == 'L')
            Queue("NQ\tL\t1\tIntercom\t0\tN\t", false);
        return;
    }
    if (command == "BK" && what == 'F')
    {
        // Changes are looked for only when the intercom asks. Bits stay set until it clears them,
        // so reading the word loses nothing.
        UpdateStatus();
        Queue("KB\tF\t" + riedel::Hex4(m_Status) + "\t", false);
        return;
    }
    if (command == "BK" && what == 'f')
    {
        uint32_t bits = 0;
        // Clears just the bits named: 0x34 with "0010" leaves 0x24. A missing or unreadable field
        // leaves the word unchanged.
        if (fields.size() >= 2 && sms7000::ParseHex(fields[1], bits))
            m_Status = static_cast<uint16_t>(m_Status & ~bits);
        return;
    }
    if (command == "QJ")
        QueueCrosspoints();
}

CmLayer* CSerial_XSwitch_SMS7000_RiedelArtist::ServedLayer()
{
    return GetDocumentMatrix() ? GetLayer(0) : nullptr;
}

std::string CSerial_XSwitch_SMS7000_RiedelArtist::CurrentSourceName(CmSignal* source) const
{
    // Names whatever feeds the source, or the source itself if nothing does. UpdateStatus uses the
    // same method, so it compares like with like.
    CmSignal* shown = source->GetUpstreamSource();
    return sms7000::CleanName((shown ? shown : source)->GetLabelText(1, 1));
}

void CSerial_XSwitch_SMS7000_RiedelArtist::QueueNames(bool sources)
{
    CmLayer* layer = ServedLayer();
    if (!layer)
        return;
    const int32_t count = std::min(sources ? layer->GetSourceCount() : layer->GetTargetCount(), kMaxCount);
    if (sources)
    {
        // Slots of missing sources keep an empty name, so an index here matches the layer's.
        m_StoredSourceNames.clear();
        m_StoredSourceNames.resize(static_cast<size_t>(std::max(count, 0)));
    }
    const std::string head = sources ? "NQ\tS\t" : "NQ\tD\t";
    std::string collected;
    uint32_t entries = 0;
    for (int32_t number = 1; number <= count; ++number)
    {
        CmSignal* signal = sources ? layer->GetSource(number - 1) : layer->GetTarget(number - 1);
        if (!signal)
            continue;
        // Tested before a name is added, so a reply can pass the limit by one entry. Flushing only
        // when another signal is at hand also guarantees that an unmarked last reply follows.
        if (collected.size() > kCollectLimit)
        {
            Queue(head + riedel::Hex4(entries) + "\t" + collected, true);
            collected.clear();
            entries = 0;
        }
        const std::string name = sources ? CurrentSourceName(signal) : sms7000::CleanName(signal->GetLabelText(1, 1));
        if (sources)
            m_StoredSourceNames[static_cast<size_t>(number - 1)] = name;
        collected += name + "\tN\t1\t";
        ++entries;
    }
    if (entries != 0)
        Queue(head + riedel::Hex4(entries) + "\t" + collected, false);
}

void CSerial_XSwitch_SMS7000_RiedelArtist::UpdateStatus()
{
    CMatrix* root = GetDocumentMatrix();
    if (!root)
        return;
    const uint32_t serial = root->GetModificationSerial();
    // A new serial sets both bits, 0x14 together, without comparing names, since the name bit is
    // set anyway.
    if (serial != m_SeenSerial)
    {
        m_SeenSerial = serial;
        m_Status |= kStatusSourceNames | kStatusConfiguration;
        return;
    }
    CmLayer* layer = GetLayer(0);
    if (!layer)
        return;
    const int32_t count = std::min(layer->GetSourceCount(), kMaxCount);
    // A different count is already a change. It also keeps the loop from starting, so the index
    // stays within m_StoredSourceNames.
    bool changed = m_StoredSourceNames.size() != static_cast<size_t>(std::max(count, 0));
    for (int32_t i = 0; !changed && i < count; ++i)
        if (CmSignal* source = layer->GetSource(i))
            changed = CurrentSourceName(source) != m_StoredSourceNames[static_cast<size_t>(i)];
    if (changed)
        m_Status |= kStatusSourceNames;
}

void CSerial_XSwitch_SMS7000_RiedelArtist::QueueCrosspoints()
{
    CmLayer* layer = ServedLayer();
    if (!layer)
        return;
    // The cap of 999 keeps the index inside the 1024-entry tables.
    const int32_t count = std::min(layer->GetTargetCount(), kMaxCount);
    for (int32_t number = 1; number <= count; ++number)
    {
        const size_t index = static_cast<size_t>(number - 1);
        if (!layer->GetTarget(number - 1))
            continue;
        // Read once, so the value compared, remembered and sent is the same even if SetCrosspoint
        // stores a new one meanwhile. Several takes between two requests collapse into the last.
        const int32_t requested = m_Requested[index].load(std::memory_order_relaxed);
        if (requested == m_Reported[index])
            continue;
        m_Reported[index] = requested;
        // Target 4 with source 11 goes out as number 0005 and source 000C.
        Queue("JQ\t" + riedel::Hex4(static_cast<uint32_t>(number)) + "\t0001\tN\tN\t" +
                  riedel::Hex4(static_cast<uint32_t>(requested + 1)) + "\t1\t\t",
              false);
    }
}

// ---- sending ------------------------------------------------------------------------------------

void CSerial_XSwitch_SMS7000_RiedelArtist::Queue(std::string_view text, bool more)
{
    CQueued_MessagePtr message = sms7000::MakeMessage(text);
    message->flags = more ? riedel::kMoreFollows : 0;
    QueueTransmit(std::move(message));
}

void CSerial_XSwitch_SMS7000_RiedelArtist::SendMessage(const CQueued_MessagePtr& message)
{
    // Kept so that OnTick can repeat it; the link then stays closed until the intercom answers.
    m_Refusals.SetCurrent(message);
    m_ReplyTimer = kReplyTimeoutMs;
    m_bLink = false;
    const std::string_view text = sms7000::MessageText(*message);
    const std::string frame =
        soh_frame::Encode(platform::Utf8ToCp1252(text), (message->flags & riedel::kMoreFollows) != 0);
    if (!frame.empty())
        Write(frame.data(), frame.size());
    Trace("> Riedel Artist", text, 'N');
}

void CSerial_XSwitch_SMS7000_RiedelArtist::OnTick(uint32_t elapsedMs)
{
    if (m_bLink)
    {
        // The first tick after the intercom spoke only opens the driver for takes; replies start
        // with a later tick.
        if (!m_bInitialised.exchange(true))
        {
            Trace("---", "Initialized", 'A');
            return;
        }
        CQueued_MessagePtr next;
        // m_bMoreFollows is tested first so that no reply is taken off the queue while the
        // intercom's own message goes on.
        if (!m_bMoreFollows && DequeueTransmit(next) && next)
            SendMessage(next);
        return;
    }
    // Before the first reply there is no current message to repeat. SendMessage restarts the
    // timer, so the repeats go on until an answer opens the link.
    if (CountDownTimeout(m_ReplyTimer, elapsedMs) && m_Refusals.GetCurrent() && m_Refusals.GetRefusalCount() == 0)
        SendMessage(m_Refusals.GetCurrent());
}

bool CSerial_XSwitch_SMS7000_RiedelArtist::SetCrosspoint(int target, int source, int /*layer*/)
{
    if (!m_bInitialised.load() || target < 0 || target >= kTargetLimit || source < 0)
        return false;
    // True means recorded, not switched. Relaxed order is enough because each entry stands alone.
    m_Requested[static_cast<size_t>(target)].store(source, std::memory_order_relaxed);
    return true;
}

int32_t CSerial_XSwitch_SMS7000_RiedelArtist::GetRequestedSource(int32_t target) const
{
    // -1 covers both an out-of-range target and one without a take.
    return target >= 0 && target < kTargetLimit ? m_Requested[static_cast<size_t>(target)].load() : -1;
}

int32_t CSerial_XSwitch_SMS7000_RiedelArtist::GetReportedSource(int32_t target) const
{
    return target >= 0 && target < kTargetLimit ? m_Reported[static_cast<size_t>(target)] : -1;
}
