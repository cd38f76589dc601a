// CSerial_XSwitch_probel_P02: one routing level over the Pro-Bel SW-P-02 general switcher
// protocol, protocol keys "X-Switch-probel-P02" and "X-Switch-MetaWave". Driver layer 0 only.
//
// Wire format: 0xFF, command (0..127), data (count from the command's data length; command
// 100 by its count byte), checksum = (256 - sum of command and data) AND 0x7F. Every byte but
// the start byte has bit 7 clear. Numbers: standard form (multiplier with destination DIV 128 in
// bits 4-6 and source DIV 128 in bits 0-2, then both MOD 128; 0..1023) or extended form (each
// number as (n SHR 7) AND 0x7F, n AND 0x7F; 0..16383).
//
// Roles ("Local"):
//     controller:  sweeps the router's destinations with interrogates (one after another until
//                  the sweep wraps, then one per 2 s of silence), sends connects for the
//                  engine's takes, reports tallies and connected messages; "Honor Acknowledge"
//                  keeps one message in flight
//     router:      answers interrogates with tallies, reports the controller's connect
//                  requests, announces model changes as connected messages and publishes the
//                  targets' locks as protects
// In both roles router protects become signal locks held under the "Reflect Identifier".
// "Dual Controller Cards": source 1023 in a standard tally or connected marks the answering
// card offline (the standby of its link group); 1022 is then the park source.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint ("Requests") and OnTargetChanged ("Timer", work queue) without it. The known
// sources, protect states, interrogated marks, the reply-awaited flag and the write share
// m_StateLock, a private lock taken innermost (never held into the model or a report).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "drivers/routers/router_helpers.h"
#include "drivers/routers/xswitch.h"

class CmSignal;

class CSerial_XSwitch_probel_P02 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_probel_P02)

public:
    /// Commands.
    enum class ECommand : uint8_t
    {
        Interrogate = 1,
        Connect = 2,
        Tally = 3,
        Connected = 4,
        StatusRequest = 7,
        StatusAnswer = 9,
        InterrogateExtended = 65,
        ConnectExtended = 66,
        TallyExtended = 67,
        ConnectedExtended = 68,
        ProtectReportFirst = 96,
        ProtectReportLast = 98,
        ProtectDump = 100,
        ProtectInterrogate = 101,
        ProtectConnect = 102,
        ProtectDisconnect = 104,
        ProtectDumpRequest = 105,
    };
    static constexpr uint8_t kStart = 0xFF;
    static constexpr int32_t kNumberLimit = 16384;
    static constexpr int32_t kStandardLimit = 1024;
    static constexpr int32_t kParkExtended = 16383;
    static constexpr int32_t kParkStandard = 1023;
    static constexpr int32_t kParkDualCards = 1022;
    static constexpr int32_t kOfflineSource = 1023;
    static constexpr uint8_t kProtectUnpublished = 0x81;
    /// Protect dump entries per block; a full block asks for the next one.
    static constexpr int kDumpBlock = 32;
    /// Count of a protect dump block meaning "every protect was reset".
    static constexpr int kDumpResetAll = 127;
    static constexpr uint32_t kRouterReplyMs = 10000;
    static constexpr uint32_t kRouterIdleMs = 11000;
    static constexpr uint32_t kControllerReplyMs = 2000;
    static constexpr int32_t kDefaultProtectDevice = 98;
    static constexpr size_t kBufferSize = 4096;

    CSerial_XSwitch_probel_P02();
    ~CSerial_XSwitch_probel_P02() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    /// Base bindings, then the flags ("Layer-00/<key>", then the plain key), "Protect Device
    /// Identifier" (98, written back) and "Reflect Identifier" ("probel " + item name, written
    /// back when missing).
    void LoadSettings() override;
    void ReceiveByte(uint8_t byte) override;
    /// Reply countdown, queued messages, polling.
    void OnTick(uint32_t elapsedMs) override;
    /// Base, then poll reset and every known source forgotten.
    void OnDocumentAttached() override;
    /// Router role: a connected message. Controller role: a connect; false (nothing sent) for
    /// numbers above 16383.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Router role: the new source as a connected message, then the target's protect state.
    void OnTargetChanged(CmSignal* signal) override;

    /// Frames and writes the message, or queues it while a reply is awaited (controller role with
    /// "Honor Acknowledge").
    void SendMessage(ECommand command, std::span<const uint8_t> data);
    /// Handles one valid message: start byte, command, data (no checksum).
    void HandleMessage(std::span<const uint8_t> message);

    // ---- state, for tests and diagnostics ---------------------------------------------------
    bool IsLocal() const { return m_bLocal.load(); }
    bool IsOffline() const { return m_bOffline.load(); }
    bool IsSweepRunning() const { return m_bSweep; }
    bool IsReplyAwaited();
    int32_t GetPollTarget() const { return m_PollTarget; }
    int32_t GetProtectDumpEnd() const { return m_ProtectDumpEnd; }
    int32_t GetKnownSource(int32_t destination);
    uint8_t GetProtectState(int32_t destination);
    std::string GetReflectIdentifier();
    int32_t GetProtectDeviceIdentifier() const { return m_ProtectIdentity.GetDevice(); }
    uint32_t GetReplyCountdown() const { return m_ReplyCountdown; }

private:
    struct SNumbers
    {
        int32_t destination = 0;
        int32_t source = 0;
        bool extended = false;
    };
    static SNumbers ReadNumbers(std::span<const uint8_t> data, bool extended);
    /// "probel " followed by the item name.
    std::string DefaultReflectIdentifier() const;

    void HandleInterrogate(const SNumbers& numbers);
    void HandleConnectRequest(const SNumbers& numbers);
    void HandleTallyOrConnected(const SNumbers& numbers, bool tally);
    void HandleProtect(int32_t destination, int32_t device, int state);
    void HandleProtectDump(std::span<const uint8_t> data);
    void ReportNumbers(int32_t destination, int32_t source, int flags, bool extended);
    void SendCrosspoint(ECommand standard, ECommand extended, int32_t destination, int32_t source, bool asked);
    void SendPoll(int32_t destination);
    void PublishProtectState(int32_t destination);
    void SetOffline(bool offline);
    void PollAdvance();
    void PollReset();
    int32_t ParkNumber(bool extended) const;
    bool WriteLocked(std::span<const uint8_t> frame, uint8_t command);
    void TraceBytes(const char* direction, std::span<const uint8_t> bytes, const char* colour);

    // ---- settings --------------------------------------------------------------------------
    std::atomic<bool> m_bLocal{false};
    std::atomic<bool> m_bDisconnect{true};
    std::atomic<bool> m_bNoSpontaneous{false};
    std::atomic<bool> m_bDifferentiateConnect{false};
    std::atomic<bool> m_bDualCards{false};
    std::atomic<bool> m_bHonorAcknowledge{true};
    router_helpers::ProtectIdentity m_ProtectIdentity{kDefaultProtectDevice};

    // ---- shared state (m_StateLock) -------------------------------------------------------
    std::mutex m_StateLock;
    router_helpers::KnownSourceTable m_KnownSources{1, kNumberLimit};
    std::vector<uint8_t> m_ProtectStates;
    std::vector<uint8_t> m_Interrogated;
    bool m_bReplyAwaited = false;

    // ---- tick and parser (item lock) ----------------------------------------------------------
    std::atomic<bool> m_bOffline{false};
    bool m_bSweep = false;
    bool m_bDumpAsked = false;  // router role: the protect dump was asked for since the poll reset
    bool m_bCommValid = false;
    uint32_t m_ReplyCountdown = 1000;
    int32_t m_PollTarget = -1;
    int32_t m_ProtectDumpEnd = 0;
    std::array<uint8_t, kBufferSize> m_Buffer{};
    size_t m_Length = 0;
    size_t m_Expected = 0;
};
