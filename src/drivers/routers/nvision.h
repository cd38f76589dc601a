// CSerial_XSwitch_nVision: the control system of an nVision router over TCP, protocol key
// "X-Switch-nVision-tcpip". Messages are big-endian 32-bit words after a 16-byte header:
//
//     12 | sequence (from 0x10001000) | total length | opcode      replies: opcode | 0x80000000
//
//     0x5E  read crosspoints: level, first destination, count (<= 64)
//     0x59  read level information         0x5000  read system state: 2
//     0x53  "Request Changes": 1           0x80    level announcement: 1, 1, 12, 1, level
//     0x50  take (0x55 "Coherent Take"): n (<= 500), n x (level, 0x1122, source, destination)
//     0x93  diagnostic set controller offline: 1, flag
//     0x82  change notification from the router, acknowledged with 0x80000001: its sequence
//     0x80000000  error reply: sequence, code
//
// The driver polls the crosspoints of every bound level in chunks of 64 destinations (one
// request per 500 ms of silence); after two passes it asks for changes instead, and falls back
// to reads when they go unanswered for 10 s or the router does not support them. Takes and
// change requests stay pending until answered and are sent again after 200 ms, three sends in
// all. Two connections of one "Link" group: the one whose controller answers reads becomes the
// primary, the one answered "Not Active" the standby; "Make Primary" (published tree) and
// ResetPolling make this controller the active one (set offline, 1000 ms later online again).
//
// A length word outside 16..8192 can frame nothing more: the connection is restarted (traced).
// Level tables grow at most to the bound layer's targets. A take refused, "Not Active" or
// dropped after three sends is logged with its error text and its destinations are read again.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint and ExecuteSalvo come from the "Requests" thread, ResetPolling and the link
// group's callbacks from any thread. Lock order: salvo lock, then m_StateLock (levels, poll
// state, timers), then m_PendingLock. Reports and GPI changes are made with none of them held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/read_write_lock.h"
#include "drivers/routers/nvision_wire.h"
#include "drivers/routers/xswitch.h"
#include "gadgets/reflect_hub.h"

/// One router level as the driver knows it: the source of every destination seen so far (-1 not
/// known) and the ranges the level information gave.
struct SnVisionLevel
{
    std::vector<int32_t> sources;
    int32_t sourceLow = 0;
    int32_t sourceHigh = 0;
    int32_t destinationLow = 0;
    int32_t destinationHigh = 0;

    /// Stores `source` for `destination` (0..limit - 1, growing the table); true when it changed.
    /// Outside that range nothing is stored and the result is false.
    bool Record(int32_t destination, int32_t source, int32_t limit);
    void Clear() { sources.clear(); }
};

class CSerial_XSwitch_nVision : public CSerial_XSwitch, public CReflectTarget
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_nVision)

public:
    static constexpr int kLayerCount = 256;
    static constexpr int kLevelCount = 251;  // router levels 0..250
    static constexpr uint32_t kProtocolWord = 12;
    static constexpr uint32_t kFirstSequence = 0x10001000;
    static constexpr uint32_t kControllerId = 0x1122;
    static constexpr uint32_t kReadChunk = 64;
    static constexpr std::size_t kTakeBatch = 500;
    static constexpr uint32_t kResendMs = 200;
    static constexpr int32_t kMaxSends = 3;
    static constexpr std::size_t kMaxPending = 256;
    static constexpr uint32_t kChangeWatchdogMs = 10000;
    static constexpr uint32_t kRetryIntervalMs = 500;
    static constexpr uint32_t kLossLimitMs = 12000;
    static constexpr int32_t kAllowanceMs = 500;
    static constexpr uint32_t kBypassStatus = 0x29;

    enum EOpcode : uint32_t
    {
        eReadCrosspoints = 0x5E,
        eReadLevels = 0x59,
        eRequestChanges = 0x53,
        eTake = 0x50,
        eCoherentTake = 0x55,
        eLevelAnnouncement = 0x80,
        eSetControllerOffline = 0x93,
        eReadSystemState = 0x5000,
        eAcknowledge = 0x80000001,
        eChangeNotification = 0x82,
        eErrorReply = 0x80000000,
        eReply = 0x80000000,
    };
    enum EError : uint32_t
    {
        eCommandNotSupported = 8,
        eNotActive = 20,
    };

    /// A sent take or change request kept for a resend.
    struct PendingMessage
    {
        int32_t attempts = 0;
        int32_t length = 0;
        uint64_t lastSent = 0;  // tick clock (ms) of the last transmission
        std::vector<uint8_t> bytes;

        uint32_t Sequence() const { return nvision_wire::Word(bytes, 4); }
        uint32_t Opcode() const { return nvision_wire::Word(bytes, 12); }
        uint32_t FirstPayloadWord() const { return bytes.size() >= 20 ? nvision_wire::Word(bytes, 16) : 0; }
    };
    struct SnVisionSalvo
    {
        int32_t destination = 0;
        int32_t source = 0;
        int32_t level = 0;
        friend bool operator==(const SnVisionSalvo&, const SnVisionSalvo&) = default;
    };

    CSerial_XSwitch_nVision();
    ~CSerial_XSwitch_nVision() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    /// Base bindings, then "Reflect Identifier".
    void LoadSettings() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    void OnConnected() override;
    void OnBecomeStandby() override;
    void OnDocumentAttached() override;
    void ResetPolling() override;
    void RequestActiveState() override;
    void OnCommunicationRestored(bool wasNotOk) override;
    void OnCommunicationLost() override;
    bool OnRetry(uint32_t attempt) override;
    /// Collected for the next take (a later source for the same destination and level wins); true.
    bool SetCrosspoint(int target, int source, int layer) override;
    void ExecuteSalvo() override;
    virtual bool UpdateRunningState();

    // ---- CReflectTarget: "tqz::Control" with the trigger "Make Primary" ------------------------
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    // ---- for tests -----------------------------------------------------------------------------
    void HandleMessage(std::span<const uint8_t> message);
    void Poll();
    void SendTakes();
    std::vector<SnVisionSalvo> GetPendingSalvo();
    size_t GetPendingCount();
    int GetPollPhase();
    std::string GetReflectIdentifier();
    bool IsHonorAcknowledge() const { return m_bHonorAcknowledge; }
    bool IsForceSlowPoll() const { return m_bForceSlowPoll; }
    bool IsCoherentTake() const { return m_bCoherentTake; }

private:
    struct SReport
    {
        int destination, source, level, flags;
    };
    struct SGpi
    {
        uint32_t number;
        bool on;
    };

    std::vector<uint8_t> Build(uint32_t opcode, std::initializer_list<uint32_t> payload);
    void SendMessage(const std::vector<uint8_t>& bytes);
    void SendAndRemember(std::shared_ptr<PendingMessage> message);
    std::shared_ptr<PendingMessage> FindPending(uint32_t sequence);
    void SendReadCrosspoints(uint32_t level, uint32_t first, uint32_t count);
    void SendRequestChanges();
    void SendSetControllerOffline(uint32_t flag);
    void SendInformationRequests();
    // With m_StateLock held.
    SnVisionLevel* GetLevelLocked(int level);
    void ClearLevelTablesLocked();
    void DeleteLevelTablesLocked();
    void PollLocked(std::vector<std::vector<uint8_t>>& sends, bool& requestChanges);
    void RequestActiveStateLocked();

    void OnReadReply(std::span<const uint8_t> message);
    void OnLevelInformation(std::span<const uint8_t> message);
    void OnChangesReply(std::span<const uint8_t> message);
    void OnTakeReply(std::span<const uint8_t> message);
    void OnNotification(std::span<const uint8_t> message);
    void OnErrorReply(std::span<const uint8_t> message);
    void OnSystemState(std::span<const uint8_t> message);
    void OnActiveReply();
    void OnNotActive();
    /// Logs the take's entries (all, or only `index`) with the error text and reads their
    /// destinations again.
    void TakeFailed(const PendingMessage& take, std::size_t index, const char* why);
    void Report(const std::vector<SReport>& reports);
    void ReadSettings();
    void TraceMessage(const char* direction, std::span<const uint8_t> bytes);

    std::atomic<uint32_t> m_Sequence{kFirstSequence};
    nvision_wire::Framer m_Framer;  // item lock

    CxReadWriteLockObject m_SalvoLock;
    std::vector<SnVisionSalvo> m_Salvo;  // m_SalvoLock

    std::mutex m_PendingLock;
    std::deque<std::shared_ptr<PendingMessage>> m_Pending;  // m_PendingLock
    uint64_t m_TickClock = 0;                                // m_PendingLock: the ticks' milliseconds

    std::mutex m_StateLock;
    std::array<std::unique_ptr<SnVisionLevel>, kLevelCount> m_Levels;
    int m_PollLevel = -1;
    int32_t m_PollCursor = 0;
    int m_PollPhase = 0;
    uint32_t m_ChangeWatchdog = 0;
    uint32_t m_SwitchSteps = 0;
    uint32_t m_SwitchTimer = 0;
    uint32_t m_StandbyHold = 0;
    uint32_t m_ActiveRequestTimer = 1000;
    bool m_bRunning = true;
    bool m_bTraceLevels = true;
    bool m_bAnnounce = true;

    std::atomic<bool> m_bHonorAcknowledge{true};
    std::atomic<bool> m_bForceSlowPoll{false};
    std::atomic<bool> m_bCoherentTake{false};
    std::atomic<int32_t> m_GpiBypassBase{-1};
    std::atomic<int32_t> m_GpiBypassSize{256};

    std::mutex m_ReflectLock;
    std::string m_ReflectIdentifier;  // m_ReflectLock
};
