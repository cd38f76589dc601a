// CSerial_S101: the port item of one S101 bus (a serial line, "115200,N,8,1" by default, or TCP to
// an Ethernet gateway). It owns the byte level (frames through the shared codec,
// ember/s101_codec.h; the unframed bytes between frames; the bus timing every write arms) and
// the link engine: the address tables of the 240 device addresses, the poll cycle and the
// transmit pacing. What happens to a device's messages is the bus master's (s101_bus_master.h),
// reached through the virtual operations below.
//
// Between frames (device to master): 0..0xF9 and 0xFD set the current address, 0xFA acknowledges
// a frame, 0xFB (present, with a request) and 0xFC (present) answer for the current address.
// Master to device between frames: a poll token per polled address (address, FF, FD, FD), eight
// FF before an identification request.
//
// Address life:
//
//     idle (liveness 0; polled only in its turn as scan address)
//       --FB/FC--> present (liveness 200) --next free tick--> identification requested
//         (8 x FF, a 01 00; timer 50..99 ms; run out: present and requested flags cleared)
//       --a 81 ..--> identified (the master creates the slave)
//       --200 unanswered poll cycles, or a removal announcement--> gone (slave deleted)
//
// Bus modes: normal polling; suspended (FF 81 02 from another master: 25 s without polling, then
// two poll cycles 2 s apart, then normal); passive (FF 81 03: no polling and no silence reports
// until a suspension; queued messages leave in one burst).
//
// Threads: ReceiveByte on an I/O thread, OnTick and the writes on the "Timer" thread, both under
// the item lock, so none of the state below needs a lock of its own. The transmit queue has its
// own lock in the port item: any thread may queue frames.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "comm/admin_item.h"
#include "ember/s101_codec.h"

class CSerial_S101 : public CSerial_AdminItem
{
    MV_DECLARE_DYNCREATE(CSerial_S101)

public:
    /// Device addresses 0..kAddressCount-1; 255 is the bus-wide address.
    static constexpr int kAddressCount = 240;
    static constexpr uint8_t kBusAddress = 255;
    static constexpr uint8_t kNoAddress = 255;

    /// Bytes between frames.
    enum EBusByte : uint8_t
    {
        eeAcknowledge = 0xFA,     // device: a frame was taken (frames-written count down)
        eeAnswerRequest = 0xFB,   // device: present, and asks for service
        eeAnswerPresent = 0xFC,   // device: present, nothing to report
        eePollFiller = 0xFD,      // master: filler of a poll token
        eePreambleFiller = 0xFF,  // master: poll token filler and identification preamble
    };

    /// Per-address flag bits.
    enum : uint32_t
    {
        kFlagService = 0x1,      // answered 0xFB: a 04 goes out at the next free tick
        kFlagPresent = 0x2,      // an answer was seen
        kFlagIdentified = 0x4,   // identification requested or received
    };

    /// Flag byte of a queued message: the transmit burst stops after it.
    static constexpr uint8_t kBatchEnd = 0x01;

    // Liveness values (poll cycles).
    static constexpr uint32_t kLivenessAnswered = 200;
    static constexpr uint32_t kLivenessPaused = 3;
    static constexpr uint32_t kLivenessSweep = 10;
    static constexpr uint32_t kLivenessRemoved = 1;

    // Timers (ms).
    static constexpr uint32_t kInitialBusyMs = 100;
    static constexpr uint32_t kInitialGapMs = 100;
    static constexpr uint32_t kGapMs = 50;
    static constexpr uint32_t kBusyMarginMs = 22;
    static constexpr uint32_t kReceiveBusyMs = 8;
    static constexpr uint32_t kSilenceMs = 10000;
    static constexpr uint32_t kSuspendPauseMs = 25000;
    static constexpr uint32_t kSuspendSilenceMs = 35000;
    static constexpr uint32_t kSuspendPauseCycles = 2;
    static constexpr uint32_t kCyclePauseMs = 2000;
    static constexpr uint32_t kPassivePause = 0xFFFFFFFF;
    static constexpr uint32_t kIdentifyWaitMs = 50;
    static constexpr uint32_t kIdentifyJitterMs = 50;
    static constexpr uint32_t kDefaultBaudRate = 115200;
    /// Transmit queue waits while the transport has more writes outstanding than this.
    static constexpr size_t kMaxOutstandingWrites = 2;

    /// Debug flag "S101" (bit 27): frame traces.
    static constexpr uint32_t kTraceS101 = 1u << 27;
    /// Bytes shown of a sent / received frame before ",...".
    static constexpr size_t kTraceSentBytes = 32;
    static constexpr size_t kTraceReceivedBytes = 42;

    CSerial_S101();
    ~CSerial_S101() override;

    // ---- port item overrides ------------------------------------------------------------------

    /// Registers the item's interfaces.
    void Initialize() override;
    /// The receive state machine, one byte at a time.
    void ReceiveByte(uint8_t byte) override;
    /// The same for a whole block; takes every byte.
    size_t ReceiveBlock(const uint8_t* data, size_t length) override;
    /// The link engine (see the file comment).
    void OnTick(uint32_t elapsedMs) override;
    /// Records the serial port's baud rate as the bus rate; the settings stay as they are.
    void AdjustCommState(SSerialSettings& settings) override;
    /// Reads "Trace" into the trace flag; a TCP transport has no transmission time (rate 0).
    void OnSerial_Attach() override;
    void InitCommunication() override;

    // ---- writing --------------------------------------------------------------------------------

    /// Frames the message and writes it at once (one owned write of at most 2n + 6 bytes), counts
    /// it and arms the bus timing for its n bytes.
    void WriteFrame(const uint8_t* data, size_t length);
    /// Writes the bytes as they are and arms the bus timing for them.
    void WriteUnframed(const uint8_t* data, size_t length);
    /// Queues a copy of the message; the tick frames and writes it.
    void QueueFrame(const uint8_t* data, size_t length, bool batchEnd);
    /// The same with a block written unframed right after the frame.
    void QueueFrameWithBlock(const uint8_t* data, size_t length, bool batchEnd,
                             std::shared_ptr<const std::vector<uint8_t>> block);
    /// Gap 50 ms; busy n x 10000 / baud + 22 ms (0 over TCP).
    void ArmBusTimers(size_t length);

    /// Every frame that passed its check: message[0] the address, [1] the command; a 0 byte
    /// follows the message.
    virtual void DispatchFrame(const uint8_t* message, size_t length);

    // ---- operations of the link engine for the bus master ---------------------------------------

    /// Attaches or detaches each slave and ticks it. Default nothing.
    virtual void TickSlaves(uint32_t elapsedMs) { (void)elapsedMs; }
    /// Before DispatchMessage: whether the address's message may count as a sign of life.
    virtual bool PreDispatchMessage(uint8_t address, const uint8_t* message, size_t length);
    /// A device's message; whether it was taken.
    virtual bool DispatchMessage(uint8_t address, const uint8_t* message, size_t length);
    /// An identification (a 81 ...): creates or refreshes the address's slave.
    virtual bool IdentifySlave(uint8_t address, const uint8_t* message, size_t length);
    /// The address fell silent or announced its removal.
    virtual void RemoveSlave(uint8_t address) { (void)address; }
    /// This connection became the secondary (true) or primary one.
    virtual void SetStandbyState(bool standby) { m_bStandby = standby; }

    /// Builds the poll tokens of one cycle into the poll buffer (liveness counted down, silent
    /// addresses removed, the scan address appended) and returns their byte count.
    size_t BuildPollCycle();
    /// BuildPollCycle, then one unframed write of the tokens.
    void SendPollCycle();

    // ---- state, for the bus master, its slaves and tests -------------------------------------------

    uint8_t GetCurrentAddress() const { return m_CurrentAddress; }
    uint32_t GetBaudRate() const { return m_BaudRate.load(); }
    void SetBaudRate(uint32_t baud) { m_BaudRate.store(baud); }
    uint32_t GetBusyTime() const { return m_BusyTime; }
    uint32_t GetGapTime() const { return m_GapTime; }
    void SetBusTimes(uint32_t busy, uint32_t gap)
    {
        m_BusyTime = busy;
        m_GapTime = gap;
    }
    int32_t GetFramesWritten() const { return m_FramesWritten; }
    uint32_t GetLiveness(int address) const { return InRange(address) ? m_Liveness[address] : 0; }
    uint32_t GetAddressFlags(int address) const { return InRange(address) ? m_Flags[address] : 0; }
    uint32_t GetIdentifyTimer(int address) const { return InRange(address) ? m_IdentifyTimer[address] : 0; }
    bool IsInitialSweepPending() const { return m_bInitialSweep; }
    uint8_t GetScanPosition() const { return m_ScanPosition; }
    bool IsStandby() const { return m_bStandby; }
    uint32_t GetPauseTime() const { return m_PauseTime; }
    uint32_t GetPauseCycles() const { return m_PauseCycles; }
    uint32_t GetSilenceTimeout() const { return m_SilenceTimeout; }
    bool DoesBurstContinue() const { return m_bBurstContinues; }
    uint32_t GetZoneMapStamp() const { return m_ZoneMapStamp; }
    /// The tokens of the last poll cycle.
    const uint8_t* GetPollBuffer() const { return m_PollBuffer.data(); }
    /// Seeds the identification timer's generator (tests).
    void SeedIdentifyTimer(uint32_t seed) { m_Random.seed(seed); }

protected:
    /// An answer byte 0xFB or 0xFC for the current address.
    void OnAnswer(uint8_t answer);
    /// The silence time-out begins again: pause time + 10 s.
    void NoteValidCommunication();
    /// Liveness after an answer or a message: 200, or 3 while paused.
    uint32_t AnsweredLiveness() const { return m_PauseTime != 0 ? kLivenessPaused : kLivenessAnswered; }
    /// The bus-wide messages of other masters (FF 81 02, FF 81 03, FF 8F 04 x).
    void HandleBusMessage(const uint8_t* message, size_t length);
    void SetLiveness(int address, uint32_t value)
    {
        if (InRange(address))
            m_Liveness[address] = value;
    }
    void SetAddressFlags(int address, uint32_t flags)
    {
        if (InRange(address))
            m_Flags[address] = flags;
    }
    void SetIdentifyTimer(int address, uint32_t ms)
    {
        if (InRange(address))
            m_IdentifyTimer[address] = ms;
    }

private:
    static bool InRange(int address) { return address >= 0 && address < kAddressCount; }
    /// Step 4 of the tick: the transmit burst; true when the tick ends here.
    bool SendQueuedFrames(uint32_t elapsedMs);
    /// Step 5: a zone map broadcast when the zone changed.
    void QueueZoneMapIfChanged();
    /// Step 7: identification timers, service requests and identification requests; true when
    /// the tick ends here.
    bool ServeAddresses(uint32_t elapsedMs);
    void TraceReceivedFrame();
    void TraceBadFrame();

    CS101_Decoder m_Decoder;
    uint8_t m_CurrentAddress = kNoAddress;
    std::atomic<uint32_t> m_BaudRate{kDefaultBaudRate};  // set where the transport opens
    uint32_t m_BusyTime = kInitialBusyMs;
    uint32_t m_GapTime = kInitialGapMs;
    int32_t m_FramesWritten = 0;

    std::array<uint32_t, kAddressCount> m_Liveness{};
    std::array<uint32_t, kAddressCount> m_Flags{};
    std::array<uint32_t, kAddressCount> m_IdentifyTimer{};
    bool m_bInitialSweep = true;
    uint8_t m_ScanPosition = kNoAddress;
    std::array<uint8_t, kAddressCount * 4> m_PollBuffer{};
    bool m_bStandby = false;
    uint32_t m_ZoneMapStamp = 0;
    uint32_t m_PauseCycles = 0;
    bool m_bBurstContinues = false;
    uint32_t m_PauseTime = 0;
    uint32_t m_SilenceTimeout = kSilenceMs;
    std::minstd_rand m_Random{std::random_device{}()};
};
