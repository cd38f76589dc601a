/*
 * Talks to a router in binary packets made of 32-bit words. Once a connection is open and a
 * configuration is attached, it requests four lists, and the matching entries of each answer are
 * subscribed to in batches. Status packets then become crosspoint reports, filtered by level and
 * range. Switches take two steps: SetCrosspoint only collects them in m_Salvo, and ExecuteSalvo
 * sends one packet per destination. Each received packet with a full header resets the reply timer
 * that OnTick checks.
 */
#include "drivers/routers/nv9000.h"

#include <algorithm>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/nvision_wire.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_NV9000, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_NV9000)

namespace {

constexpr uint32_t kNvListKindPort = 3;
// One entry is a kind word, a number word and a name of kNvNameLength bytes: 4 + 4 + 8 = 16.
constexpr std::size_t kNvListEntry = 16;
constexpr std::size_t kNvNameLength = 8;

using nvision_wire::PutWord;
using nvision_wire::Word;

}  // namespace

const char* CSerial_XSwitch_NV9000::StatusText(uint32_t code) { return nvision_wire::ErrorText(code); }

CSerial_XSwitch_NV9000::CSerial_XSwitch_NV9000()
{
    SetLayerCount(kLayerCount);
    SetReplyTimeouts(kRetryIntervalMs, kLossLimitMs, kAllowanceMs);
}

CSerial_XSwitch_NV9000::~CSerial_XSwitch_NV9000()
{
    // Both registrations are withdrawn in the destructor body, while the members still exist.
    CReflectHub::UnregisterTarget(this);
    CSerial_Admin::UnregisterInterfaces(this);
}

// ---- settings -----------------------------------------------------------------------------------

void CSerial_XSwitch_NV9000::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    nvision_wire::LoadReflectIdentifier(*this, *this, m_ReflectLock, m_ReflectIdentifier);
}

std::string CSerial_XSwitch_NV9000::GetReflectIdentifier()
{
    // The lock covers the copy into the return value, so the caller holds a string of its own that
    // a later LoadSettings cannot change.
    std::lock_guard hold(m_ReflectLock);
    return m_ReflectIdentifier;
}

bool CSerial_XSwitch_NV9000::HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    // With a holder, DeferRequest gets the first chance. If it returns true, the base handler is
    // skipped and the result is false; otherwise the base answers at once, as it does without a
    // holder.
    if (holder)
        return !DeferRequest(*this, holder, element) && CReflectTarget::HandleRequest(holder, element, response);
    return CReflectTarget::HandleRequest(holder, element, response);
}

bool CSerial_XSwitch_NV9000::CheckRunning()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    // Settings are read again only on the change from stopped to running, not on every tick.
    if (running != m_bRunning && running)
        LoadSettings();
    m_bRunning = running;
    return m_bRunning;
}

void CSerial_XSwitch_NV9000::OnConnected()
{
    // Bytes of a packet cut off by the previous connection would otherwise be taken for the start
    // of the first new one.
    m_Framer.Clear();
    if (GetConfiguration())
        OnDocumentAttached();
}

void CSerial_XSwitch_NV9000::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    // The attach may come before or after the connection. If it comes first, nothing is sent here,
    // and OnConnected calls this method again once the link is up.
    if (IsConnectionOpen())
        RequestLists();
}

void CSerial_XSwitch_NV9000::OnCommunicationLost() { ReportCommState(false); }

void CSerial_XSwitch_NV9000::OnCommunicationRestored(bool wasNotOk)
{
    if (!wasNotOk)
        ReportCommState(true);
}

void CSerial_XSwitch_NV9000::OnTick(uint32_t elapsedMs)
{
    if (!CheckReplyTimeouts(elapsedMs))
    {
        // Clearing the flag makes the next successful CheckRunning see a fresh start and reload
        // the settings.
        m_bRunning = false;
        return;
    }
    CheckRunning();
}

// ---- sending ------------------------------------------------------------------------------------

void CSerial_XSwitch_NV9000::TracePacket(const char* direction, std::span<const uint8_t> packet)
{
    TraceText("\v" + FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() + " - nVision: " +
                  nvision_wire::FormatWords(packet),
              direction[0] == '>' ? 'N' : 'F');
}

std::vector<uint8_t> CSerial_XSwitch_NV9000::Header(uint32_t type, std::size_t words)
{
    // 14 | sequence | total length | type
    std::vector<uint8_t> packet;
    // The total length is written before the body exists, so the caller must append exactly as
    // many words as it announced. For a batch of two numbers SendList announces 1 + 2 * 2 = 5.
    packet.reserve(kHeaderBytes + 4 * words);
    PutWord(packet, kHeaderWord);
    // The atomic increment gives each packet its own sequence number even when several threads
    // build packets at once.
    PutWord(packet, m_Sequence.fetch_add(1));
    PutWord(packet, static_cast<uint32_t>(kHeaderBytes + 4 * words));
    PutWord(packet, type);
    return packet;
}

void CSerial_XSwitch_NV9000::SendPacket(const std::vector<uint8_t>& packet)
{
    Write(packet.data(), packet.size());
    if (IsTraceOn())
        TracePacket(">>>", packet);
}

void CSerial_XSwitch_NV9000::RequestLists()
{
    for (uint32_t list = 0; list < 4; ++list)
    {
        // list, 0, 512, 0
        std::vector<uint8_t> packet = Header(eListRequest, 4);
        for (const uint32_t word : {list, 0u, 512u, 0u})
            PutWord(packet, word);
        SendPacket(packet);
    }
}

void CSerial_XSwitch_NV9000::SendList(EType type, const std::vector<uint32_t>& numbers)
{
    // The last batch may be shorter, and an empty list sends no packet at all.
    for (std::size_t first = 0; first < numbers.size(); first += kSubscribeBatch)
    {
        const std::size_t count = std::min(kSubscribeBatch, numbers.size() - first);
        // N, then N pairs: (number, 0) for A, (0, number) for B
        std::vector<uint8_t> packet = Header(type, 1 + 2 * count);
        PutWord(packet, static_cast<uint32_t>(count));
        for (std::size_t i = first; i < first + count; ++i)
        {
            PutWord(packet, type == eSubscribeA ? numbers[i] : 0);
            PutWord(packet, type == eSubscribeA ? 0 : numbers[i]);
        }
        SendPacket(packet);
    }
}

bool CSerial_XSwitch_NV9000::SetCrosspoint(int target, int source, int layer)
{
    // Nothing is sent from here and no range is checked: the switch waits in m_Salvo for
    // ExecuteSalvo, and the result is true in every case. For one destination, a later source
    // replaces an earlier one on the same level. Calls with (5, 10, 0), (5, 11, 1) and (5, 12, 0)
    // leave one entry for destination 5 with source 12 on level 0 and source 11 on level 1.
    CxLockGuard hold(&m_SalvoLock, CxLockGuard::eLockWrite);
    auto salvo = std::find_if(m_Salvo.begin(), m_Salvo.end(), [&](const auto& s) { return s->destination == target; });
    if (salvo == m_Salvo.end())
    {
        m_Salvo.push_back(std::make_shared<Salvo>(Salvo{target, {{layer, source}}}));
        return true;
    }
    auto& sources = (*salvo)->sources;
    auto entry = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.level == layer; });
    if (entry != sources.end())
        entry->source = source;
    else
        sources.push_back({layer, source});
    return true;
}

void CSerial_XSwitch_NV9000::ExecuteSalvo()
{
    std::vector<std::shared_ptr<Salvo>> salvo;
    {
        CxLockGuard hold(&m_SalvoLock, CxLockGuard::eLockWrite);
        // Swapping empties the shared list in one step, so the packets are built and written
        // without the lock, and a switch arriving meanwhile starts the next salvo.
        salvo.swap(m_Salvo);
    }
    for (const auto& take : salvo)
    {
        // 0x1122, destination, N, N x (level, source, level, 1)
        std::vector<uint8_t> packet = Header(eTake, 3 + 4 * take->sources.size());
        PutWord(packet, kClientWord);
        PutWord(packet, static_cast<uint32_t>(take->destination));
        PutWord(packet, static_cast<uint32_t>(take->sources.size()));
        for (const Salvo::SalvoSource& entry : take->sources)
            for (const uint32_t word : {static_cast<uint32_t>(entry.level), static_cast<uint32_t>(entry.source),
                                        static_cast<uint32_t>(entry.level), 1u})
                PutWord(packet, word);
        SendPacket(packet);
    }
}

std::vector<CSerial_XSwitch_NV9000::Salvo> CSerial_XSwitch_NV9000::GetPendingSalvo()
{
    CxLockGuard hold(&m_SalvoLock, CxLockGuard::eLockRead);
    std::vector<Salvo> copy;
    // The entries are copied by value, because the shared ones can still be changed by
    // SetCrosspoint after the lock is released.
    for (const auto& salvo : m_Salvo)
        copy.push_back(*salvo);
    return copy;
}

// ---- receiving ----------------------------------------------------------------------------------

void CSerial_XSwitch_NV9000::ReceiveByte(uint8_t byte)
{
    switch (m_Framer.Push(byte))
    {
    case nvision_wire::Framer::EResult::eMore: break;
    case nvision_wire::Framer::EResult::eBadLength:
        // No packet can be framed from here on: start the connection afresh.
        TraceAlert("%s - nVision: packet length %zu out of 16..8192, the connection is closed to resync\v",
                   GetDisplayName().c_str(), m_Framer.BadLength());
        PostRestart("NV9000 packet length");
        break;
    case nvision_wire::Framer::EResult::eMessage: HandlePacket(m_Framer.TakeMessage()); break;
    }
}

void CSerial_XSwitch_NV9000::HandlePacket(std::span<const uint8_t> packet)
{
    // The type word at offset 12 needs the full header. A shorter packet is dropped before the
    // timer reset, so it does not count as a reply.
    if (packet.size() < kHeaderBytes)
        return;
    ResetReplyTimer();
    if (IsTraceOn())
        TracePacket("<<<", packet);
    switch (Word(packet, 12))
    {
    // The two status forms differ only in layout, passed as count offset, first entry, entry size
    // and the place of the destination inside an entry. The second form has 28-byte entries with
    // the destination 4 bytes in.
    case eStatus: OnStatus(packet, 20, 24, 20, 0); break;
    case eStatusB: OnStatus(packet, 16, 20, 28, 4); break;
    case eAcknowledge:
        // An acknowledgement is only traced, and the size test covers the two words read at 16 and
        // 20.
        if (packet.size() >= 24 && IsTraceOn())
            TracePlain("\v%s --- %s - nVision: %08x %08x:%s\v", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
                       Word(packet, 16), Word(packet, 20), StatusText(Word(packet, 20)));
        break;
    case eListAnswer: OnListAnswer(packet); break;
    default: break;
    }
}

void CSerial_XSwitch_NV9000::OnStatus(std::span<const uint8_t> packet, std::size_t countAt, std::size_t first,
                                      std::size_t size, std::size_t destinationAt)
{
    // The count word lies directly before the first entry in both layouts, so this test covers
    // reading it and keeps the subtraction below from wrapping around.
    if (packet.size() < first)
        return;
    // The count is bounded by the entries the packet holds.
    const std::size_t count = std::min<std::size_t>(Word(packet, countAt), (packet.size() - first) / size);
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t at = first + i * size + destinationAt;
        const uint32_t destination = Word(packet, at);
        const uint32_t destinationLevel = Word(packet, at + 4);
        const uint32_t source = Word(packet, at + 8);
        const uint32_t sourceLevel = Word(packet, at + 12);
        // Entries that cross levels are skipped. The range tests run on the unsigned words, so the
        // casts to int below cannot turn negative.
        if (destinationLevel != sourceLevel || destinationLevel >= static_cast<uint32_t>(kLayerCount) ||
            destination > static_cast<uint32_t>(kMaxTargetIndex) || source > 0x7FFFFFFFu)
            continue;
        TraceReport("\v~CB%s: X-Switch: T:%04u, S:%04u, M:%02u - NV9000\v", GetDisplayName().c_str(),
                    destination, source, destinationLevel);
        // A level without a layer still appears in the trace above but is not reported.
        if (GetLayer(static_cast<int>(destinationLevel)))
            ReportCrosspoint(static_cast<int>(destination), static_cast<int>(source), static_cast<int>(destinationLevel), 0,
                             nullptr, false);
    }
}

void CSerial_XSwitch_NV9000::OnListAnswer(std::span<const uint8_t> packet)
{
    if (packet.size() < 24)
        return;
    // The count is limited to whole entries present: 64 bytes hold (64 - 24) / 16 = 2, and the
    // remaining 8 bytes are ignored.
    const std::size_t count = std::min<std::size_t>(Word(packet, 20), (packet.size() - 24) / kNvListEntry);
    std::vector<uint32_t> numbers;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t at = 24 + i * kNvListEntry;
        const uint32_t kind = Word(packet, at);
        const uint32_t number = Word(packet, at + 4);
        std::string name(reinterpret_cast<const char*>(packet.data() + at + 8), kNvNameLength);
        // A shorter name ends at its first NUL, while one that fills all eight bytes has none and
        // stays whole.
        name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
        if (IsTraceOn())
            TracePlain("\v%d,%04d,%s\v", static_cast<int>(kind), static_cast<int>(number), name.c_str());
        // Other kinds are traced but not subscribed to. If no entry matches, the list stays empty
        // and Subscribe sends nothing.
        if (kind == kNvListKindPort)
            numbers.push_back(number);
    }
    Subscribe(numbers);
}

void CSerial_XSwitch_NV9000::Subscribe(const std::vector<uint32_t>& numbers)
{
    // The same numbers go out twice, since each packet type carries them in a different half of
    // the pair.
    SendList(eSubscribeA, numbers);
    SendList(eSubscribeB, numbers);
}
