/*
 * Runs the master side of an S101 bus from two inputs, received bytes and a periodic tick, which
 * meet in per-address tables, timers and the transmit queue. Received bytes pass through the
 * decoder; answers and complete frames set flags and liveness, and device messages go on to
 * virtual operations meant for a derived class. A tick works down a fixed list and stops at the
 * first step that claims it: busy wait, queued frames, gap, service or identification of one
 * address, pause, poll cycle. That order is the priority between them. Writes arm the busy and gap
 * times that later ticks wait out.
 */
#include "comm/s101/s101_port.h"

#include <algorithm>
#include <cstdio>

#include "comm/bulk_gate.h"
#include "comm/communication_service.h"
#include "comm/network_transport.h"
#include "comm/s101/s101_message.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/request_queue.h"

MV_IMPLEMENT_DYNCREATE(CSerial_S101, CSerial_AdminItem)

namespace s101_port_detail {

constexpr char kTraceSent = 'N';
constexpr char kTraceReceived = 'D';
constexpr char kTraceError = 'A';
constexpr char kTraceErrorBytes = 'C';
constexpr char kTraceBusMode = 'B';

constexpr uint8_t kPreamble[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

/// Saturating a + b: a pause of "forever" plus the silence margin stays forever.
uint32_t AddSaturated(uint32_t a, uint32_t b)
{
    // Compares before adding, because the sum itself could wrap: 0xFFFFFFFF + 10000 would come out
    // as 9999 ms.
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

}  // namespace s101_port_detail

CSerial_S101::CSerial_S101() = default;

CSerial_S101::~CSerial_S101() = default;

void CSerial_S101::Initialize()
{
    CSerial_Admin::RegisterInterfaces(this);
}

// ---- receiving ------------------------------------------------------------------------------------

void CSerial_S101::ReceiveByte(uint8_t byte)
{
    using namespace s101_port_detail;
    switch (m_Decoder.Feed(byte))
    {
    case ES101Event::eeNone:
    case ES101Event::eeAbandoned:
        return;
    case ES101Event::eeData:
        // The device is transmitting: the master keeps the bus quiet meanwhile.
        m_BusyTime = kReceiveBusyMs;
        return;
    // Stream order matters here: an answer byte carries no address and belongs to the last address
    // byte stored in m_CurrentAddress.
    case ES101Event::eeLineByte:
        if (byte == eeAcknowledge)
        {
            // The count stops at 0, so a surplus acknowledge cannot make it negative.
            if (m_FramesWritten > 0)
                --m_FramesWritten;
        }
        else if (byte == eeAnswerRequest || byte == eeAnswerPresent)
            OnAnswer(byte);
        else
            m_CurrentAddress = byte;
        return;
    case ES101Event::eeFrame:
        if (IsDebugFlagSet(kTraceS101))
            TraceReceivedFrame();
        DispatchFrame(m_Decoder.GetMessage(), m_Decoder.GetMessageLength());
        return;
    case ES101Event::eeBadFrame:
        TraceBadFrame();
        return;
    case ES101Event::eeOutOfLineBegin:
        TraceText("<Out-of-line BOF>", kTraceError);
        return;
    case ES101Event::eeOutOfLineEnd:
        TraceText("<Out-of-line EOF>", kTraceError);
        return;
    case ES101Event::eeOversized:
        TraceText("<RxData Overflow>", kTraceError);
        return;
    }
}

size_t CSerial_S101::ReceiveBlock(const uint8_t* data, size_t length)
{
    // The hold is tested before each byte, so one that begins in mid-block takes effect at the
    // next byte. The result is the number of bytes consumed and can be less than length.
    for (size_t i = 0; i < length; ++i)
    {
        if (IsInputHeld())
            return i;  // the item keeps the rest until the waiting requests have drained
        ReceiveByte(data[i]);
    }
    return length;
}

void CSerial_S101::TraceReceivedFrame()
{
    // FE up to the last CRC byte (the FF left out).
    std::string text = "\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - S101: ";
    s101::AppendHexList(text, m_Decoder.GetFrameBytes(), m_Decoder.GetFrameLength() - 1, kTraceReceivedBytes);
    TraceText(text, s101_port_detail::kTraceReceived);
}

void CSerial_S101::TraceBadFrame()
{
    using namespace s101_port_detail;
    TraceText("<RxData Error>", kTraceError);
    if (!IsTraceOn())
        return;
    std::string text = "\v" + GetDisplayName() + " - RxData Error [ ";
    s101::AppendHexList(text, m_Decoder.GetFrameBytes(), m_Decoder.GetFrameLength(), SIZE_MAX);
    text += " ]\r\n";
    TraceText(text, kTraceErrorBytes);
}

// Any answer shows that the line is alive, but only addresses below 240 have table entries;
// m_CurrentAddress is 255 until an address byte arrives. The liveness set here turns a scanned
// address into one polled in every cycle. The flags are acted on later by ServeAddresses, so
// nothing is written from the receive path.
void CSerial_S101::OnAnswer(uint8_t answer)
{
    NoteValidCommunication();
    const uint8_t address = m_CurrentAddress;
    if (address >= kAddressCount)
        return;
    m_Flags[address] |= kFlagPresent;
    if (answer == eeAnswerRequest)
        m_Flags[address] |= kFlagService;
    m_Liveness[address] = AnsweredLiveness();
}

void CSerial_S101::NoteValidCommunication()
{
    // Uses the pause as it stands now. HandleBusMessage runs after this call in DispatchFrame and
    // can therefore replace the time-out with its own.
    m_SilenceTimeout = s101_port_detail::AddSaturated(m_PauseTime, kSilenceMs);
    ReportCommState(true);
}

void CSerial_S101::DispatchFrame(const uint8_t* message, size_t length)
{
    NoteValidCommunication();
    m_BusyTime = 0;  // a complete frame ends the device's transmission
    if (length < 2)
        return;  // an address without a command
    const uint8_t address = message[0];
    if (address < kAddressCount && message[1] == s101::eeIdentification && length > 2)
    {
        const uint8_t kind = message[2];
        const std::optional<s101::SIdentification> identification = s101::ParseIdentification(message, length);
        // A removal is the one kind let through without a parsed identification, so the optional
        // may be dereferenced only after the removal branch below has returned.
        if (!identification && kind != s101::eeIdentifyRemoval)
        {
            TracePlain("\v%s-%03d - Identification of %d bytes dropped (9 needed)\v", GetDisplayName().c_str(),
                       address, static_cast<int>(length));
            return;
        }
        // Flag and timer change together: a timer left running would expire in ServeAddresses and
        // clear the flag again.
        m_Flags[address] |= kFlagIdentified;
        m_IdentifyTimer[address] = 0;
        if (kind == s101::eeIdentifyReset)
        {
            const uint8_t acknowledge[3] = {address, s101::eeIdentifyRequest, s101::eeIdentifyReset};
            const uint8_t information[2] = {address, s101::eeDeviceInformationRequest};
            // Both frames end a batch, so in normal operation they leave in separate ticks, the
            // acknowledgement first.
            QueueFrame(acknowledge, sizeof acknowledge, true);
            QueueFrame(information, sizeof information, true);
        }
        else if (kind == s101::eeIdentifyRemoval)
            m_Liveness[address] = kLivenessRemoved;
        if (IdentifySlave(address, message, length))
            DispatchMessage(address, message, length);
        // The slave goes at once, but the flags stay set and liveness is 1. Unless an answer
        // raises it first, the next poll cycle counts it to 0, clears the flags and calls
        // RemoveSlave again, so an override must accept an address that is already gone.
        if (kind == s101::eeIdentifyRemoval)
        {
            TracePlain("\v~CF%s-%03d - Remove\r\n", GetDisplayName().c_str(), address);
            RemoveSlave(address);
            return;
        }
        TracePlain("\v~CF%s-%03d - Found: %02x,%02x, %d, %04x, \"%s\" (%s)\r\n", GetDisplayName().c_str(), address,
                   message[3], message[4], identification->deviceType, identification->version,
                   identification->name.c_str(), kind == s101::eeIdentifyReset ? "Reset Message" : "Query Result");
        return;
    }
    if (address < kAddressCount)
    {
        if (PreDispatchMessage(address, message, length) && DispatchMessage(address, message, length) &&
            m_Flags[address] != 0)
            m_Liveness[address] = AnsweredLiveness();
        return;
    }
    // Addresses 240 to 254 end here; their frames have counted as valid communication and have no
    // other effect.
    if (address != kBusAddress)
        return;
    if (length > 2)
        HandleBusMessage(message, length);
    DispatchMessage(address, message, length);
}

void CSerial_S101::HandleBusMessage(const uint8_t* message, size_t length)
{
    using namespace s101_port_detail;
    // Liveness is zeroed directly instead of being counted down, so BuildPollCycle never sees it
    // run out and does not call RemoveSlave; the address flags survive too. Clearing
    // m_bInitialSweep prevents a sweep of all addresses when polling resumes, and kNoAddress
    // restarts the scan at 0.
    const auto stopPolling = [this](uint32_t pause, uint32_t silence) {
        m_bInitialSweep = false;
        m_PauseTime = pause;
        m_SilenceTimeout = silence;
        m_ScanPosition = kNoAddress;
        m_Liveness.fill(0);
    };
    if (message[1] == s101::eeIdentification && message[2] == s101::eeBusSuspend)
    {
        // The 35 s silence time outlasts the 25 s pause and the two 2 s cycle pauses, 29 s on an
        // otherwise idle bus, so it runs out when silence is reported again.
        stopPolling(kSuspendPauseMs, kSuspendSilenceMs);
        // Tested before m_PauseCycles is set, so a repeated suspension restarts the pause without
        // another trace line.
        if (m_PauseCycles == 0 && IsTraceOn())
            TraceText("\v" + GetDisplayName() + " - Suspend\v", kTraceBusMode);
        m_PauseCycles = kSuspendPauseCycles;
    }
    else if (message[1] == s101::eeIdentification && message[2] == s101::eeBusPassive)
    {
        const uint8_t acknowledge[2] = {kBusAddress, s101::eeIdentifyRequest};
        // The acknowledgement still goes out in passive mode, because OnTick serves the transmit
        // queue before it looks at the pause.
        QueueFrame(acknowledge, sizeof acknowledge, true);
        m_bBurstContinues = true;
        stopPolling(kPassivePause, 0);
    }
    else if (message[1] == s101::eeBusConnectionState && message[2] == s101::eeBusConnectionSub && length > 3)
    {
        const bool primary = message[3] != 0;
        if (primary)
            TraceHighlighted("\v%s ---/--- - Connection Primary ----------\v", GetDisplayName().c_str());
        else
            TraceHighlighted("\v%s ---/--- - Connection Secondary---------\v", GetDisplayName().c_str());
        SetStandbyState(!primary);
    }
}

// The base versions of this and the next two operations refuse everything. Without overrides no
// device message extends liveness, only answer bytes do, and identifications are not dispatched.
bool CSerial_S101::PreDispatchMessage(uint8_t, const uint8_t*, size_t)
{
    return false;
}

bool CSerial_S101::DispatchMessage(uint8_t, const uint8_t*, size_t)
{
    return false;
}

bool CSerial_S101::IdentifySlave(uint8_t, const uint8_t*, size_t)
{
    return false;
}

// ---- writing --------------------------------------------------------------------------------------

/// FE, the message and its CRC-16 (low byte first), every byte from F8 up as FD, byte ^ 20; FF.
void CSerial_S101::WriteFrame(const uint8_t* data, size_t length)
{
    if (IsDebugFlagSet(kTraceS101))
    {
        std::string text = "\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - S101: fe,";
        s101::AppendHexList(text, data, length, kTraceSentBytes);
        TraceText(text, s101_port_detail::kTraceSent);
    }
    ++m_FramesWritten;
    // Worst case for n bytes is 2n + 6: every message byte and both CRC bytes escaped to two, plus
    // FE and FF. A 3-byte message needs at most 12.
    auto block = std::make_unique<uint8_t[]>(S101MaxEncodedSize(length));
    const size_t written = S101EncodeFrame(data, length, block.get());
    WriteOwned(std::move(block), written);
    ArmBusTimers(length);
}

void CSerial_S101::WriteUnframed(const uint8_t* data, size_t length)
{
    Write(data, length);
    ArmBusTimers(length);
}

// At 10 bits per byte on the line, length x 10000 / baud is the transmission time in ms, rounded
// down. A full poll cycle of 240 tokens is 960 bytes: 83 + 22 = 105 ms at 115200 baud. Rate 0 must
// be caught before the division and leaves only the gap.
void CSerial_S101::ArmBusTimers(size_t length)
{
    m_GapTime = kGapMs;
    const uint32_t baud = m_BaudRate.load();
    if (baud == 0)
    {
        m_BusyTime = 0;
        return;
    }
    const uint64_t busy = static_cast<uint64_t>(length) * 10000 / baud + kBusyMarginMs;
    m_BusyTime = static_cast<uint32_t>(std::min<uint64_t>(busy, UINT32_MAX));
}

void CSerial_S101::QueueFrame(const uint8_t* data, size_t length, bool batchEnd)
{
    QueueFrameWithBlock(data, length, batchEnd, nullptr);
}

void CSerial_S101::QueueFrameWithBlock(const uint8_t* data, size_t length, bool batchEnd,
                                       std::shared_ptr<const std::vector<uint8_t>> block)
{
    auto message = std::make_shared<CQueued_Message>();
    // The copy is needed because callers pass local arrays that are gone when the tick writes the
    // frame. The block is shared, not copied.
    message->bytes.assign(data, data + length);
    message->flags = batchEnd ? kBatchEnd : 0;
    message->trailer = std::move(block);
    QueueTransmit(std::move(message));
}

// ---- settings of the transport -------------------------------------------------------------------

void CSerial_S101::AdjustCommState(SSerialSettings& settings)
{
    // 0 keeps the port's line settings, and with them the rate the bus already counts with.
    if (settings.baudRate != 0)
        m_BaudRate.store(settings.baudRate);
}

void CSerial_S101::OnSerial_Attach()
{
    CSerial_AdminItem::OnSerial_Attach();
    bool trace = false;
    if (GetSettingBool("Trace", trace))
        SetTrace(trace);
    // Rate 0 makes ArmBusTimers set no busy time.
    if (dynamic_cast<CSerial_Connection_TCP*>(GetTransport()))
        m_BaudRate.store(0);
}

void CSerial_S101::InitCommunication()
{
    // An accepted socket is attached after activation: a gateway has no transmission time.
    if (dynamic_cast<CSerial_Connection_TCP*>(GetTransport()))
        m_BaudRate.store(0);
}

// ---- the link engine ------------------------------------------------------------------------------

void CSerial_S101::OnTick(uint32_t elapsedMs)
{
    // Slaves and the silence time-out come before the early returns, so they see every tick, even
    // on a busy bus. A time-out that expires during a pause is not reported.
    TickSlaves(elapsedMs);
    if (CountDownTimeout(m_SilenceTimeout, elapsedMs) && m_PauseTime == 0)
        ReportCommState(false);
    if (m_BusyTime != 0)
    {
        CountDownTimeout(m_BusyTime, elapsedMs);
        return;
    }
    // Queued frames wait for the busy time but not for the gap, which holds back only the steps
    // below it.
    if (GetTransmitCount() != 0 && SendQueuedFrames(elapsedMs))
        return;
    QueueZoneMapIfChanged();
    if (m_GapTime != 0)
    {
        CountDownTimeout(m_GapTime, elapsedMs);
        return;
    }
    if (ServeAddresses(elapsedMs))
        return;
    // The pause stops polling alone; queued frames, service and identification requests have had
    // their turn above.
    if (m_PauseTime != 0)
    {
        CountDownTimeout(m_PauseTime, elapsedMs);
        return;
    }
    if (m_PauseCycles != 0)
    {
        // Set before the poll, so answers to this cycle get liveness 3 instead of 200. With two
        // cycles the sequence is poll, 2 s, poll, 2 s, then normal polling.
        m_PauseTime = kCyclePauseMs;
        --m_PauseCycles;
    }
    SendPollCycle();
}

// Returns true on every path, so a queue that was not empty ends the tick even if its first
// message is still waiting.
bool CSerial_S101::SendQueuedFrames(uint32_t elapsedMs)
{
    if (GetPendingWriteCount() > kMaxOutstandingWrites)
        return true;
    bool burst = true;
    CQueued_MessagePtr message;
    while (burst && PeekTransmit(message))
    {
        // The delay is counted down in the message at the head, and those behind it wait too,
        // which keeps the queue order.
        if (message->delayMs != 0 && !CountDownTimeout(message->delayMs, elapsedMs))
            return true;
        if (!DequeueTransmit(message))
            break;
        {
            // Frame and trailing block leave in one write.
            CSerial_BulkGate gate(this);
            WriteFrame(message->bytes.data(), message->bytes.size());
            if (message->trailer && !message->trailer->empty())
                Write(message->trailer->data(), message->trailer->size());
        }
        burst = !(message->flags & kBatchEnd) || m_bBurstContinues;
    }
    return true;
}

void CSerial_S101::QueueZoneMapIfChanged()
{
    const uint32_t counter = GetZoneChangeCounter();
    // The stamp is taken over even if no block can be had, so the next attempt comes only with the
    // next change of the counter.
    if (!AssignIfChanged(m_ZoneMapStamp, counter))
        return;
    std::vector<uint8_t> message = {kBusAddress, s101::eeSystemInformation, s101::eeSystemZoneMap};
    std::vector<uint8_t> block;
    if (!GetZoneMapBlock(block))
        return;
    message.insert(message.end(), block.begin(), block.end());
    QueueFrame(message.data(), message.size(), true);
}

bool CSerial_S101::ServeAddresses(uint32_t elapsedMs)
{
    // At most one address is served per tick, the lowest first. An early return also leaves the
    // timers of the higher addresses uncounted for that tick.
    for (int address = 0; address < kAddressCount; ++address)
    {
        uint32_t& flags = m_Flags[address];
        if (CountDownTimeout(m_IdentifyTimer[address], elapsedMs))
            flags &= ~(kFlagPresent | kFlagIdentified);
        if (flags & kFlagService)
        {
            flags &= ~kFlagService;
            const uint8_t service[2] = {static_cast<uint8_t>(address), s101::eeService};
            WriteFrame(service, sizeof service);
            return true;
        }
        if ((flags & kFlagPresent) && !(flags & kFlagIdentified))
        {
            // Set when the request is made, not when it is answered; otherwise the request would
            // be repeated at each free tick until the device replied.
            flags |= kFlagIdentified;
            m_IdentifyTimer[address] = kIdentifyWaitMs + static_cast<uint32_t>(m_Random() % kIdentifyJitterMs);
            WriteUnframed(s101_port_detail::kPreamble, sizeof s101_port_detail::kPreamble);
            // The preamble is written now and the request only queued, so the frame follows in a
            // later tick, after the preamble's busy time: 22 ms at 115200 baud.
            const uint8_t request[3] = {static_cast<uint8_t>(address), s101::eeIdentifyRequest, s101::eeIdentifyQuery};
            QueueFrame(request, sizeof request, true);
            return true;
        }
    }
    return false;
}

size_t CSerial_S101::BuildPollCycle()
{
    // True only once, in the first cycle unless a bus mode change came before it. Liveness 10 then
    // puts each silent address into ten cycles.
    if (AssignIfChanged(m_bInitialSweep, false))
        for (uint32_t& liveness : m_Liveness)
            if (liveness == 0)
                liveness = kLivenessSweep;
    uint8_t* out = m_PollBuffer.data();
    int alive = 0;
    const auto token = [&out](int address) {
        *out++ = static_cast<uint8_t>(address);
        *out++ = eePreambleFiller;
        *out++ = eePollFiller;
        *out++ = eePollFiller;
    };
    for (int address = 0; address < kAddressCount; ++address)
    {
        uint32_t& liveness = m_Liveness[address];
        if (liveness == 0)
            continue;
        // Only an address with flags is removed and skipped. One without flags, such as a silent
        // address at the end of the sweep, still gets its token in the cycle that counts it to 0.
        if (--liveness == 0 && m_Flags[address] != 0)
        {
            m_Flags[address] = 0;
            RemoveSlave(static_cast<uint8_t>(address));
            continue;
        }
        token(address);
        ++alive;
    }
    // The scan token is added only below 240 tokens, so the cycle never exceeds the 960 bytes of
    // the poll buffer.
    if (alive < kAddressCount)
    {
        // The next silent address after the scan position, wrapping round; from "none" (255) the
        // search starts at 0.
        const int from = m_ScanPosition >= kAddressCount ? 0 : m_ScanPosition + 1;
        int scan = -1;
        for (int address = from; address < kAddressCount && scan < 0; ++address)
            if (m_Liveness[address] == 0)
                scan = address;
        for (int address = 0; address < std::min<int>(m_ScanPosition, kAddressCount) && scan < 0; ++address)
            if (m_Liveness[address] == 0)
                scan = address;
        // Fewer than 240 live addresses means that at least one has liveness 0. If neither search
        // found it, it is the scan position itself, which is polled again.
        if (scan < 0)
            scan = m_ScanPosition;
        m_ScanPosition = static_cast<uint8_t>(scan);
        token(scan);
    }
    return static_cast<size_t>(out - m_PollBuffer.data());
}

void CSerial_S101::SendPollCycle()
{
    const size_t length = BuildPollCycle();
    WriteUnframed(m_PollBuffer.data(), length);
}
