/*
 * Speaks SW-P-02 in two roles: as controller it polls a router's destinations and sends takes, and
 * with "Local" on it answers as the router. ReceiveByte assembles and checks a frame, then
 * HandleMessage clears the awaited reply, dispatches by command and releases one queued frame. New
 * frames are built in SendMessage, which as controller may queue them while a reply is
 * outstanding. OnTick supplies timeouts, the poll sweep and the protect dump request. m_StateLock
 * guards the reply flag, known sources and protect states; it is released before calls that send,
 * because SendMessage takes it.
 */
#include "drivers/routers/probel_p02.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "model/signal_state.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_probel_P02, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_probel_P02)

namespace probel_p02_detail {

// Marks commands without a known length. ReceiveByte then waits for 255 data bytes, so in practice
// such a message is abandoned when the next start byte arrives.
constexpr uint8_t kUnlistedLength = 255;

/// Data bytes between the command and the checksum (command 100 by its count).
constexpr std::array<uint8_t, 128> MakeDataLengths()
{
    std::array<uint8_t, 128> lengths{};
    lengths.fill(kUnlistedLength);
    constexpr std::pair<uint8_t, uint8_t> kListed[] = {
        {1, 2},  {2, 3},  {3, 3},  {4, 3},  {7, 1},  {65, 2}, {66, 4},  {67, 5},  {68, 5},   {86, 5},
        {96, 5}, {97, 5}, {98, 5}, {99, 10}, {101, 10}, {102, 4}, {103, 2}, {104, 4}, {105, 3},
    };
    for (const auto& [command, length] : kListed)
        lengths[command] = length;
    return lengths;
}
constexpr std::array<uint8_t, 128> kDataLengths = MakeDataLengths();

/// Commands whose messages are not traced.
constexpr bool IsTraceSuppressed(uint8_t command)
{
    return command == 7 || command == 9 || command == 65 || command == 67 || command == 86;
}

// The negated sum in seven bits, so that command, data and checksum add up to 0 modulo 128.
// Command 2 with data 0, 5, 9 sums to 16, and 256 - 16 = 240 masked with 0x7F gives 112; 16 + 112
// = 128.
uint8_t Checksum(std::span<const uint8_t> commandAndData)
{
    uint8_t sum = 0;
    for (const uint8_t b : commandAndData)
        sum = static_cast<uint8_t>(sum + b);
    return static_cast<uint8_t>((0x100 - sum) & 0x7F);
}

// High and low seven bits of a number for the extended messages: 1500 is sent as 11 and 92, since
// 11 * 128 + 92 = 1500.
uint8_t Hi7(int32_t n) { return static_cast<uint8_t>((n >> 7) & 0x7F); }
uint8_t Lo7(int32_t n) { return static_cast<uint8_t>(n & 0x7F); }

}  // namespace probel_p02_detail

namespace p02 = probel_p02_detail;

CSerial_XSwitch_probel_P02::CSerial_XSwitch_probel_P02()
{
    SetLayerCount(1);
    PollReset();
}

CSerial_XSwitch_probel_P02::~CSerial_XSwitch_probel_P02() { CSerial_Admin::UnregisterInterfaces(this); }

// ---- settings -----------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P02::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    // The plain key is read after the "Layer-00/" one, so it wins where both are present. The
    // member is stored once at the end, so other threads do not see an intermediate value.
    auto flag = [this](const char* key, std::atomic<bool>& member, bool initial) {
        bool value = initial;
        GetSettingBool(std::string("Layer-00/") + key, value);
        GetSettingBool(key, value);
        member = value;
    };
    flag("Local", m_bLocal, false);
    flag("Disconnect", m_bDisconnect, true);
    flag("Disable Spontaneous Connection Notifications", m_bNoSpontaneous, false);
    flag("Differentiate Connect", m_bDifferentiateConnect, false);
    flag("Dual Controller Cards", m_bDualCards, false);
    flag("Honor Acknowledge", m_bHonorAcknowledge, true);
    if (m_bLocal.load())
        TraceOpenRouterRole();

    m_ProtectIdentity.Load(*this, DefaultReflectIdentifier());
}

std::string CSerial_XSwitch_probel_P02::DefaultReflectIdentifier() const { return "probel " + GetDisplayName(); }

// The name under which protects from the wire are held as locks. HandleProtect, the dump reset and
// PublishProtectState all have to use the same one, or reflected locks could no longer be told
// from the others.
std::string CSerial_XSwitch_probel_P02::GetReflectIdentifier()
{
    return m_ProtectIdentity.GetReflect(DefaultReflectIdentifier());
}

// Starts a new sweep and drops the known sources, so that the first tally of each destination
// counts as a change and reaches the newly attached document.
void CSerial_XSwitch_probel_P02::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    PollReset();
    std::lock_guard hold(m_StateLock);
    m_KnownSources.ForgetAll();
}

// ---- sending ------------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P02::TraceBytes(const char* direction, std::span<const uint8_t> bytes, const char* colour)
{
    TraceText(FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() + " - probel SW-P-02: " + colour +
                  router_helpers::FormatHexBytes(bytes),
              'G');
}

// Needs m_StateLock held by the caller. The reply flag is raised for each frame, even if the write
// fails, so a lost write ends in the reply timeout of OnTick like an unanswered one.
bool CSerial_XSwitch_probel_P02::WriteLocked(std::span<const uint8_t> frame, uint8_t command)
{
    m_bReplyAwaited = true;
    const bool written = Write(frame.data(), frame.size());
    if (IsTraceOn() && !p02::IsTraceSuppressed(command))
        TraceBytes(">>>", frame, "");
    return written;
}

// Frame layout: start byte, command, data, checksum over command and data. Command and data are
// cut to seven bits, so callers must already have split larger numbers.
void CSerial_XSwitch_probel_P02::SendMessage(ECommand command, std::span<const uint8_t> data)
{
    std::vector<uint8_t> frame{kStart, static_cast<uint8_t>(static_cast<uint8_t>(command) & 0x7F)};
    for (const uint8_t b : data)
        frame.push_back(b & 0x7F);
    frame.push_back(p02::Checksum(std::span<const uint8_t>(frame).subspan(1)));
    std::lock_guard hold(m_StateLock);
    // The test and the write share one lock, so two threads cannot both find the line free. Only a
    // controller that honours acknowledges queues; the router role writes at once. HandleMessage
    // and OnTick take queued frames out one at a time.
    if (m_bReplyAwaited && !m_bLocal.load() && m_bHonorAcknowledge.load())
    {
        auto message = std::make_shared<CQueued_Message>();
        message->bytes = std::move(frame);
        QueueTransmit(std::move(message));
        return;
    }
    WriteLocked(frame, frame[1]);
}

// Uses the extended form when the peer asked in it or when either number does not fit the standard
// one. Destination 1500 with source 5 goes out as 11, 92, 0, 5, with a closing 0 for tally and
// connected.
void CSerial_XSwitch_probel_P02::SendCrosspoint(ECommand standard, ECommand extended, int32_t destination,
                                                int32_t source, bool asked)
{
    if (asked || destination >= kStandardLimit || source >= kStandardLimit)
    {
        const uint8_t data[] = {p02::Hi7(destination), p02::Lo7(destination), p02::Hi7(source), p02::Lo7(source), 0};
        // Connect 66 carries four bytes; tally 67 and connected 68 a fifth, 0.
        SendMessage(extended, std::span<const uint8_t>(data, extended == ECommand::ConnectExtended ? 4 : 5));
        return;
    }
    // One byte carries both multiples of 128, the destination's in bits 4-6 and the source's in
    // bits 0-2. Destination 300 and source 130 become 0x21, 44, 2.
    const uint8_t data[] = {static_cast<uint8_t>(((destination / 128) & 7) << 4 | ((source / 128) & 7)),
                            p02::Lo7(destination), p02::Lo7(source)};
    SendMessage(standard, data);
}

void CSerial_XSwitch_probel_P02::SendPoll(int32_t destination)
{
    if (destination < kStandardLimit)
    {
        const uint8_t data[] = {static_cast<uint8_t>(((destination / 128) & 7) << 4), p02::Lo7(destination)};
        SendMessage(ECommand::Interrogate, data);
        return;
    }
    const uint8_t data[] = {p02::Hi7(destination), p02::Lo7(destination)};
    SendMessage(ECommand::InterrogateExtended, data);
}

bool CSerial_XSwitch_probel_P02::IsReplyAwaited()
{
    std::lock_guard hold(m_StateLock);
    return m_bReplyAwaited;
}

// ---- receiving ----------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P02::ReceiveByte(uint8_t byte)
{
    // A start byte begins a new message whatever came before, which is how the parser regains step
    // after a damaged one. The unfinished bytes are only traced.
    if (byte == kStart)
    {
        if (m_Length > 0 && IsTraceOn())
        {
            char tail[32];
            std::snprintf(tail, sizeof tail, " (2+%d)", static_cast<int>(m_Length) - 3);
            TraceText(FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - probel SW-P-02: ~CA" +
                          router_helpers::FormatHexBytes({m_Buffer.data(), m_Length}) + tail,
                      'G');
        }
        m_Buffer[0] = kStart;
        m_Length = 1;
        m_Expected = kBufferSize;
        return;
    }
    if (m_Length == 0)
        return;
    if (m_Length < kBufferSize)
        m_Buffer[m_Length++] = byte;
    // Counts start byte, command and data but not the checksum. Command 2 has three data bytes, so
    // 5 is expected and the sixth byte completes the message.
    if (m_Length == 2)
        m_Expected = static_cast<size_t>(p02::kDataLengths[m_Buffer[1] & 0x7F]) + 2;
    // The first data byte of a dump tells its length: four bytes per entry after the count. Two
    // entries give 4 * 2 + 3 = 11 with the checksum twelfth; an empty dump or a reset ends right
    // after the count.
    if (m_Length == 3 && m_Buffer[1] == static_cast<uint8_t>(ECommand::ProtectDump))
        m_Expected = byte == 0 || byte == kDumpResetAll ? 3 : 4 * static_cast<size_t>(byte) + 3;
    if (m_Length <= m_Expected && m_Length < kBufferSize)
        return;
    const size_t length = m_Length;
    // From here on bytes are ignored until the next start byte, whether or not the checksum
    // matches.
    m_Length = 0;
    if (p02::Checksum({m_Buffer.data() + 1, length - 2}) != m_Buffer[length - 1])
        return;  // dropped without a trace
    // Drops the checksum but keeps start byte and command, so the data seen by HandleMessage
    // begins at index 2.
    const std::vector<uint8_t> message(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(length - 1));
    HandleMessage(message);
}

// Reverses the coding of SendCrosspoint and SendPoll: 0x21, 44, 2 gives destination 300 and source
// 130. Interrogations carry no source, which then reads as 0.
CSerial_XSwitch_probel_P02::SNumbers CSerial_XSwitch_probel_P02::ReadNumbers(std::span<const uint8_t> data,
                                                                             bool extended)
{
    SNumbers n;
    n.extended = extended;
    if (extended)
    {
        n.destination = (data[0] & 0x7F) << 7 | (data[1] & 0x7F);
        n.source = data.size() >= 4 ? ((data[2] & 0x7F) << 7 | (data[3] & 0x7F)) : 0;
    }
    else
    {
        n.destination = ((data[0] >> 4) & 7) * 128 + (data[1] & 0x7F);
        n.source = data.size() >= 3 ? (data[0] & 7) * 128 + (data[2] & 0x7F) : 0;
    }
    return n;
}

void CSerial_XSwitch_probel_P02::HandleMessage(std::span<const uint8_t> message)
{
    if (message.size() < 2)
        return;
    ReportCommState(true);
    m_ReplyCountdown = m_bLocal.load() ? kRouterReplyMs : kControllerReplyMs;
    m_bCommValid = true;
    {
        // Any message with a good checksum settles the awaited reply, not just a matching one.
        // This comes before the dispatch, so that an answer sent by a handler is written at once
        // instead of being queued behind the flag.
        std::lock_guard hold(m_StateLock);
        m_bReplyAwaited = false;
    }
    const uint8_t command = message[1];
    if (IsTraceOn() && !p02::IsTraceSuppressed(command))
        TraceBytes("<<<", message, "");
    const std::span<const uint8_t> data = message.subspan(2);
    const bool local = m_bLocal.load();
    // Interrogations and connect requests are served only in the router role; tallies, connected
    // messages, status requests and protects are handled in both.
    switch (static_cast<ECommand>(command))
    {
    case ECommand::Interrogate:
    case ECommand::InterrogateExtended:
        if (local)
            HandleInterrogate(ReadNumbers(data, command == static_cast<uint8_t>(ECommand::InterrogateExtended)));
        break;
    case ECommand::Connect:
    case ECommand::ConnectExtended:
        if (local)
            HandleConnectRequest(ReadNumbers(data, command == static_cast<uint8_t>(ECommand::ConnectExtended)));
        break;
    case ECommand::Tally:
    case ECommand::TallyExtended:
        HandleTallyOrConnected(ReadNumbers(data, command == static_cast<uint8_t>(ECommand::TallyExtended)), true);
        break;
    case ECommand::Connected:
    case ECommand::ConnectedExtended:
        HandleTallyOrConnected(ReadNumbers(data, command == static_cast<uint8_t>(ECommand::ConnectedExtended)), false);
        break;
    case ECommand::StatusRequest:
    {
        const uint8_t answer[] = {0};
        SendMessage(ECommand::StatusAnswer, answer);
        break;
    }
    case ECommand::ProtectDump:
        HandleProtectDump(data);
        break;
    default:
        // Protect reports hold the state in two bits, the destination as 7 + 7 bits and the device
        // as 3 + 7 bits. Device bytes 1 and 4 mean 1 * 128 + 4 = 132.
        if (command >= static_cast<uint8_t>(ECommand::ProtectReportFirst) &&
            command <= static_cast<uint8_t>(ECommand::ProtectReportLast))
            HandleProtect((data[1] & 0x7F) << 7 | (data[2] & 0x7F), (data[3] & 7) * 128 + (data[4] & 0x7F),
                          data[0] & 3);
        break;
    }
    // One message waiting behind the answer goes out now.
    std::lock_guard hold(m_StateLock);
    CQueued_MessagePtr next;
    if (DequeueTransmit(next) && next && !next->bytes.empty())
        WriteLocked(next->bytes, next->bytes.size() > 1 ? next->bytes[1] : 0);
}

// The source number that means "parked" depends on the message form and, in the standard form
// only, on the dual controller setting. Callers must pass the form in which the number arrived.
int32_t CSerial_XSwitch_probel_P02::ParkNumber(bool extended) const
{
    if (extended)
        return kParkExtended;
    return m_bDualCards.load() ? kParkDualCards : kParkStandard;
}

// Answers in the form of the question. An unknown destination or one without a connected source
// gets no answer at all.
void CSerial_XSwitch_probel_P02::HandleInterrogate(const SNumbers& n)
{
    CmLayer* layer = GetLayer(0);
    if (!layer || n.destination >= kNumberLimit)
        return;
    const int source = layer->GetConnectedSourceIndex(n.destination);
    if (source < 0)
        return;
    SendCrosspoint(ECommand::Tally, ECommand::TallyExtended, n.destination, source, n.extended);
    // The first interrogation of a destination also publishes its protect state, so that a
    // controller learns of existing locks. The list grows on demand, and the lock is released
    // first because PublishProtectState takes it again.
    bool first = false;
    {
        std::lock_guard hold(m_StateLock);
        if (m_Interrogated.size() <= static_cast<size_t>(n.destination))
            m_Interrogated.resize(static_cast<size_t>(n.destination) + 1, 0);
        first = m_Interrogated[static_cast<size_t>(n.destination)] == 0;
        m_Interrogated[static_cast<size_t>(n.destination)] = 1;
    }
    if (first)
        PublishProtectState(n.destination);
}

// Reports source (park mapped when it is the park number and "Disconnect" is on).
void CSerial_XSwitch_probel_P02::ReportNumbers(int32_t destination, int32_t source, int flags, bool extended)
{
    TraceReportPlain("~CB%s: X-Switch: T:%04d, S:%04d, L:-- - probel-SW-P-02", GetDisplayName().c_str(), destination,
                     source);
    // A park number becomes the index of the layer's park signal and is reported as a clear.
    // Without a park signal the wire number stays, and the limit check below decides whether it is
    // reported.
    bool clear = false;
    if (source == ParkNumber(extended) && m_bDisconnect.load())
    {
        clear = true;
        CmLayer* layer = GetLayer(0);
        if (CmSignal* park = layer ? layer->GetParkSignal() : nullptr)
            source = park->GetLayerInfoIndex(layer);
    }
    if (source < kNumberLimit)
        ReportCrosspoint(destination, source, 0, flags, nullptr, clear);
}

void CSerial_XSwitch_probel_P02::HandleConnectRequest(const SNumbers& n)
{
    if (n.destination >= kNumberLimit)
        return;
    bool changed = false;
    {
        std::lock_guard hold(m_StateLock);
        changed = m_KnownSources.Update(0, n.destination, n.source);
    }
    // A changed source is passed to the engine without an answer from here; the Connected notice
    // comes from OnTargetChanged when the target changes.
    if (changed)
    {
        ReportNumbers(n.destination, n.source, 0, n.extended);
        return;
    }
    // An unchanged crosspoint is confirmed at once.
    if (m_bDifferentiateConnect.load())
        SendCrosspoint(ECommand::Tally, ECommand::TallyExtended, n.destination, n.source, n.extended);
    else
        SendCrosspoint(ECommand::Connected, ECommand::ConnectedExtended, n.destination, n.source, n.extended);
}

void CSerial_XSwitch_probel_P02::HandleTallyOrConnected(const SNumbers& n, bool tally)
{
    if (n.destination >= kNumberLimit)
        return;
    // With dual controller cards this source number in a standard message says that the card is
    // offline, not what is connected. A repeated tally is traced once, while a connected message
    // is traced each time. The return comes before PollAdvance, so the poll target stays where it
    // is.
    if (m_bDualCards.load() && !n.extended && n.source == kOfflineSource)
    {
        bool changed = true;
        if (tally)
        {
            std::lock_guard hold(m_StateLock);
            changed = m_KnownSources.Update(0, n.destination, n.source);
        }
        SetOffline(true);
        if (changed)
            TraceReportPlain("~CB%s: X-Switch: T:%04d, S:%04d, L:-- - probel-SW-P-02 - Offline", GetDisplayName().c_str(),
                             n.destination, n.source);
        return;
    }
    SetOffline(false);
    bool changed = false;
    {
        std::lock_guard hold(m_StateLock);
        changed = m_KnownSources.Update(0, n.destination, n.source);
    }
    if (changed)
        ReportNumbers(n.destination, n.source, tally ? 2 : 0, n.extended);
    // Only the tally for the polled destination moves the poll on. A connected message or a tally
    // for another destination leaves the poll target alone.
    if (tally && n.destination == m_PollTarget)
        PollAdvance();
}

void CSerial_XSwitch_probel_P02::SetOffline(bool offline)
{
    // The exchange lets only a real change through, so the link group is not switched again by
    // each message that confirms the current state.
    if (m_bOffline.exchange(offline) == offline)
        return;
    if (CSerial_AdminItemLink* group = GetLinkGroup())
    {
        if (offline)
            group->SetStandby(this);
        else
            group->SetPrimary(this);
    }
}

// ---- protects -------------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P02::HandleProtect(int32_t destination, int32_t device, int state)
{
    // Reports naming our own device are echoes of protects sent from here; taking them in would
    // lock the target a second time under the reflect name.
    if (device == m_ProtectIdentity.GetDevice())
        return;
    TracePlain("%s --- %s - probel SW-P-02: ~CAProtect: %d, %d, %d", FormatCurrentTimeOfDay().c_str(),
               GetDisplayName().c_str(), destination, device, state);
    CmLayer* layer = GetLayer(0);
    CmSignal* target = layer ? layer->GetTarget(destination) : nullptr;
    // The device number is not kept: whichever device holds the protect, the target gets one lock
    // under the reflect name, and state 0 removes it.
    if (target)
        target->LockByName(state != 0 ? CmSignal_Lock::eeTargetLock : CmSignal_Lock::eeUnlock, GetReflectIdentifier(),
                           false, false);
}

void CSerial_XSwitch_probel_P02::HandleProtectDump(std::span<const uint8_t> data)
{
    const int count = data[0];
    if (count == kDumpResetAll)
    {
        if (m_bLocal.load())
            m_bSweep = false;
        TracePlain("%s --- %s - probel SW-P-02: ~CA Reset all protects", FormatCurrentTimeOfDay().c_str(),
                   GetDisplayName().c_str());
        CmLayer* layer = GetLayer(0);
        const std::string holder = GetReflectIdentifier();
        const int targets = layer ? std::min(layer->GetTargetCount(), kNumberLimit) : 0;
        for (int t = 0; t < targets; ++t)
            if (CmSignal* target = layer->GetTarget(t); target && target->IsLockedByName(holder))
                target->LockByName(CmSignal_Lock::eeUnlock, holder, false, false);
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        // Entries start behind the count byte, the second one at offset 5. In each, the third byte
        // holds the state in bits 4-6 and the device's upper bits in 0-2: 0x11 followed by 4 is
        // state 1, device 132.
        const std::span<const uint8_t> entry = data.subspan(1 + 4 * static_cast<size_t>(i), 4);
        const int32_t destination = (entry[0] & 0x7F) << 7 | (entry[1] & 0x7F);
        HandleProtect(destination, (entry[2] & 7) * 128 + (entry[3] & 0x7F), (entry[2] >> 4) & 7);
        m_ProtectDumpEnd = std::max(m_ProtectDumpEnd, destination + 1);
    }
    // A full block means that more entries may follow, so the next request starts one past the
    // highest destination seen so far. A shorter block ends the dump.
    if (count == kDumpBlock)
    {
        const uint8_t request[] = {kDumpBlock, p02::Hi7(m_ProtectDumpEnd), p02::Lo7(m_ProtectDumpEnd)};
        SendMessage(ECommand::ProtectDumpRequest, request);
    }
}

// 0 no lock, 1 locked by others only, 2 one lock ours, 3 several with ours; bit 7 of a stored
// state: never published.
void CSerial_XSwitch_probel_P02::PublishProtectState(int32_t destination)
{
    if (!m_bLocal.load())
        return;
    CmLayer* layer = GetLayer(0);
    CmSignal* target = layer ? layer->GetTarget(destination) : nullptr;
    if (!target)
        return;
    const uint8_t fresh = router_helpers::ProtectStateOf(*target, GetReflectIdentifier());
    uint8_t old = 0;
    {
        std::lock_guard hold(m_StateLock);
        if (m_ProtectStates.size() <= static_cast<size_t>(destination))
            m_ProtectStates.resize(static_cast<size_t>(destination) + 1, kProtectUnpublished);
        old = m_ProtectStates[static_cast<size_t>(destination)];
        // An unchanged state sends nothing. A new one is stored before the lock is released, so a
        // second caller with the same state finds it already handled.
        if (old == fresh)
            return;
        m_ProtectStates[static_cast<size_t>(destination)] = fresh;
    }
    TracePlain("%s --- %s - probel SW-P-02: ~CAProtection Change: %d, %d >> %d (%d)", FormatCurrentTimeOfDay().c_str(),
               GetDisplayName().c_str(), destination, old, fresh, old ^ fresh);
    const int32_t device = m_ProtectIdentity.GetDevice();
    const uint8_t numbers[] = {p02::Hi7(destination), p02::Lo7(destination), p02::Hi7(device), p02::Lo7(device)};
    const uint8_t interrogate[] = {p02::Hi7(destination), p02::Lo7(destination)};
    const bool neverPublished = (old & 0x80) != 0;
    // Odd states, 1 and 3, mean that a lock other than the reflected one exists, and only those
    // are announced. Going from 0 to 2 is just a protect from the wire and is not sent back; going
    // from 1 to 0 or 2 sends the disconnect.
    if (fresh & 1)
    {
        SendMessage(ECommand::ProtectConnect, numbers);
        if (neverPublished)
            SendMessage(ECommand::ProtectInterrogate, interrogate);
    }
    else if (old & 1)
    {
        SendMessage(ECommand::ProtectDisconnect, numbers);
        if (!neverPublished)
            SendMessage(ECommand::ProtectInterrogate, interrogate);
    }
}

uint8_t CSerial_XSwitch_probel_P02::GetProtectState(int32_t destination)
{
    std::lock_guard hold(m_StateLock);
    return destination >= 0 && static_cast<size_t>(destination) < m_ProtectStates.size()
               ? m_ProtectStates[static_cast<size_t>(destination)]
               : kProtectUnpublished;
}

int32_t CSerial_XSwitch_probel_P02::GetKnownSource(int32_t destination)
{
    std::lock_guard hold(m_StateLock);
    return m_KnownSources.Get(0, destination);
}

// ---- the engine's side ----------------------------------------------------------------------------

bool CSerial_XSwitch_probel_P02::SetCrosspoint(int target, int source, int layer)
{
    if (layer != 0 || target < 0 || source < 0 || target >= kNumberLimit || source >= kNumberLimit)
        return false;  // nothing the wire can carry is sent, and the take is not claimed
    // In the router role the take is announced as already made, since there is no router to ask.
    if (m_bLocal.load())
    {
        SendCrosspoint(ECommand::Connected, ECommand::ConnectedExtended, target, source, false);
        return true;
    }
    {
        // Forgotten before the request goes out, so that a quick answer cannot be compared with
        // the old source.
        std::lock_guard hold(m_StateLock);
        m_KnownSources.Forget(0, target);  // the router's answer is reported even if unchanged
    }
    SendCrosspoint(ECommand::Connect, ECommand::ConnectExtended, target, source, false);
    return true;
}

void CSerial_XSwitch_probel_P02::OnTargetChanged(CmSignal* signal)
{
    if (!signal || !m_bLocal.load() || m_bNoSpontaneous.load())
        return;
    CmLayer* layer = GetLayer(0);
    if (!layer)
        return;
    const int destination = layer->GetTargetIndex(signal);
    const int source = destination >= 0 ? layer->GetConnectedSourceIndex(destination) : -1;
    if (destination < 0 || source < 0 || destination >= kNumberLimit || source >= kNumberLimit)
        return;
    SendCrosspoint(ECommand::Connected, ECommand::ConnectedExtended, destination, source, false);
    {
        // Left raised, the flag would make OnTick treat the following silence as a missing reply
        // and skip a destination or report lost communication.
        std::lock_guard hold(m_StateLock);
        m_bReplyAwaited = false;  // a notice expects no answer
    }
    PublishProtectState(destination);
}

// ---- polling --------------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P02::PollAdvance()
{
    CmLayer* layer = GetLayer(0);
    const int32_t count = layer ? std::min(layer->GetTargetCount(), kNumberLimit) : 0;
    const int32_t old = m_PollTarget;
    int32_t candidate = old;
    // At most one round over the targets, skipping gaps. With four targets and number 2 missing,
    // the poll goes from 1 to 3 and then to 0, where the sweep ends. If no target exists the poll
    // target stays unchanged.
    for (int32_t tries = 0; tries < count; ++tries)
    {
        candidate = candidate + 1 >= count ? 0 : candidate + 1;
        if (layer->GetTarget(candidate))
        {
            m_PollTarget = candidate;
            if (candidate <= old && old != -1)
                m_bSweep = false;  // the sweep wrapped
            return;
        }
    }
}

void CSerial_XSwitch_probel_P02::PollReset()
{
    // While the sweep flag is set, OnTick polls without waiting for a silence. Starting from -1
    // makes PollAdvance choose the first existing target without counting it as a wrap.
    m_bSweep = true;
    m_bDumpAsked = false;
    m_PollTarget = -1;
    m_ProtectDumpEnd = 0;
    PollAdvance();
}

void CSerial_XSwitch_probel_P02::OnTick(uint32_t elapsedMs)
{
    const bool local = m_bLocal.load();
    bool due = false;
    if (CountDownTimeout(m_ReplyCountdown, elapsedMs))
    {
        m_ReplyCountdown = local ? kRouterIdleMs : kControllerReplyMs;
        due = true;
        bool awaited = false;
        {
            std::lock_guard hold(m_StateLock);
            // Read and cleared in one step under the lock, so one missing reply is judged only
            // once and the line is free for the next poll.
            awaited = std::exchange(m_bReplyAwaited, false);
        }
        if (awaited)
        {
            // A missing answer for another destination only skips it; silence at destination 0
            // counts as lost communication. The controller then starts over and forgets its
            // sources, so that after recovery everything is reported again.
            if (m_PollTarget != 0)
            {
                PollAdvance();  // the awaited destination is skipped
            }
            else
            {
                m_bCommValid = false;
                if (!local)
                {
                    PollReset();
                    std::lock_guard hold(m_StateLock);
                    m_KnownSources.ForgetAll();
                }
                ReportCommState(false);
            }
        }
    }
    {
        std::lock_guard hold(m_StateLock);
        // Queued frames go out before a poll. Writing one raises the reply flag, and the check
        // below then holds the poll back until a later tick.
        if (m_bCommValid && !m_bReplyAwaited)
        {
            CQueued_MessagePtr next;
            if (DequeueTransmit(next) && next && !next->bytes.empty())
                WriteLocked(next->bytes, next->bytes.size() > 1 ? next->bytes[1] : 0);
        }
    }
    // Polls on each tick during a sweep with a matrix attached, and otherwise once per expired
    // countdown. An awaited reply blocks both cases, so at most one poll is outstanding.
    if (!(due || (GetDocumentMatrix() && m_bSweep)) || IsReplyAwaited() || !GetLayer(0))
        return;
    if (!local)
    {
        if (m_PollTarget >= 0)
            SendPoll(m_PollTarget);
    }
    else if (m_ProtectDumpEnd == 0 && (due || !m_bDumpAsked))
    {
        // Once after a poll reset, then after each silence: asked on every tick, the request
        // would answer every message of a controller that never sends a dump.
        m_bDumpAsked = true;
        const uint8_t request[] = {kDumpBlock, 0, 0};
        SendMessage(ECommand::ProtectDumpRequest, request);
    }
}
