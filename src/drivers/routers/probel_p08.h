// CSerial_XSwitch_probel_P08: the Pro-Bel SW-P-08 general remote control protocol, protocol key
// "X-Switch-probel-P08". One driver object serves up to 16 matrices of one router installation;
// matrix m is driver layer m. It plays both sides at once, per matrix ("Layer-%02d/Local"):
//
//     matrix not Local (controller):  engine take -> connect 0x02/0x82; the router's tallies and
//                                     connected messages -> crosspoint reports; tally dumps
//                                     requested after start, attachment and card changes
//     matrix Local (router):          engine take and model changes -> connected 0x04/0x84;
//                                     interrogates, dump and name requests answered from the
//                                     model; the controller's connects -> crosspoint reports
//
// Link layer (comm/dle_frame.h): DLE STX data BTC CHK DLE ETX, ACK/NAK unframed. Every framed
// send sets an acknowledgement wait of 500 ms; with "Honor Acknowledge" a frame sent while it
// runs waits on the item's transmit queue and the tick sends it after the ACK (or the 500 ms).
// A valid frame is acknowledged after it is processed ("Acknowledge First": before).
//
// Supervision (base reply timers 10000 / 11000 / 2000 ms): no reply for 10 s sends a status
// request (while the probe counter lasts, else a status probe); for 11 s the link is lost (queue
// emptied, communication problem reported, request and probe), repeated every 2 s. Dual
// controller cards: status 0x09 bit 1 says whether this link reaches the active card; the active
// link is the primary of its redundancy link group, the idle one the standby.
//
// The parts: probel_p08.cpp (link layer, supervision, life cycle), probel_p08_crosspoints.cpp
// (crosspoint, tally, tie-line and salvo messages), probel_p08_names.cpp (names and labels),
// probel_p08_users.cpp (users, reservations, conflict reports).
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint and OnRequestResult come from the "Requests" thread, OnTargetChanged from the
// "Timer" thread's work queue, both without it. Everything they share (router layers with their
// known sources, tally values, name caches and request maps; salvo queues; the current user;
// the acknowledgement wait and the write itself) is under m_StateLock, a private lock taken
// innermost: nothing holding it enters the model, the layer lock, ReportCrosspoint or the
// engine. Router layers and salvo queues are freed under it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "comm/dle_frame.h"
#include "core/brief_mutex.h"
#include "drivers/routers/router_helpers.h"
#include "drivers/routers/xswitch.h"

class CmLayer;
class CmSignal;

class CSerial_XSwitch_probel_P08 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_probel_P08)

public:
    /// Command bytes (byte 0 of a frame's data).
    enum class ECommand : uint8_t
    {
        Interrogate = 0x01,
        Connect = 0x02,
        Tally = 0x03,
        Connected = 0x04,
        CardStatusRequest = 0x08,
        CardStatus = 0x09,
        TallyDumpRequest = 0x15,
        TallyDumpByte = 0x16,
        TallyDumpWord = 0x17,
        ErrorReport = 0x4E,
        Extension = 0x60,
        AllSourceNamesRequest = 0x64,
        SourceNameRequest = 0x65,
        AllDestNamesRequest = 0x66,
        DestNameRequest = 0x67,
        SourceNames = 0x6A,
        DestNames = 0x6B,
        TieLineConnect = 0x6F,
        TieLineInterrogate = 0x70,
        TieLineTally = 0x71,
        AllSourceAssocNamesRequest = 0x72,
        SourceAssocNameRequest = 0x73,
        SourceAssocNames = 0x74,
        ConnectOnGo = 0x78,
        GoSalvo = 0x79,
        ConnectOnGoAck = 0x7A,  // also the salvo group tally
        GoDoneAck = 0x7B,
        SalvoInterrogate = 0x7C,
        InterrogateExtended = 0x81,
        ConnectExtended = 0x82,
        TallyExtended = 0x83,
        ConnectedExtended = 0x84,
        TallyDumpRequestExtended = 0x95,
        TallyDumpExtended = 0x97,
        ConnectOnGoExtended = 0xF8,
        ConnectOnGoAckExtended = 0xFA,  // also the extended salvo group tally
        SalvoInterrogateExtended = 0xFC,
    };
    /// First byte after 0x60 of the extension messages, and their sub-commands (byte 2).
    static constexpr uint8_t kExtensionMarker = 0xFB;
    enum class EExtension : uint8_t
    {
        SetUser = 0x15,
        ReserveSource = 0x17,
        ReserveDestination = 0x18,
        ForceConnect = 0x1A,
    };

    static constexpr int kMatrixCount = 16;
    static constexpr int kNameLevels = 16;
    /// Name levels answered (0..7); higher levels get no answer.
    static constexpr int kAnsweredNameLevels = 8;
    /// Destination and source numbers handled (0..65535).
    static constexpr int32_t kNumberLimit = 65536;
    static constexpr int32_t kParkStandard = 1023;
    static constexpr int32_t kParkExtended = 65535;
    /// Numbers of the standard form (0..1023); above that the extended form is sent.
    static constexpr int32_t kStandardLimit = 1024;
    static constexpr uint32_t kAckWaitMs = 500;
    static constexpr uint32_t kRefreshMs = 1000;
    static constexpr uint32_t kDefaultLabelHoldoffMs = 1000;
    static constexpr int32_t kInitialProbes = 3;
    static constexpr uint32_t kRetryIntervalMs = 10000;
    static constexpr uint32_t kLossLimitMs = 11000;
    static constexpr int32_t kLossAllowanceMs = 2000;
    /// Targets the tally-label scan looks at in one pass; the next pass resumes after them.
    static constexpr int kTallyScanSlice = 4096;
    /// Entries one salvo group holds at most; further connects on go are refused.
    static constexpr size_t kMaxSalvoEntries = 4096;
    /// Error report code and the longest report text.
    static constexpr uint16_t kErrorReportCode = 30300;
    static constexpr size_t kMaxReportText = 125;
    /// Flags of reported crosspoints.
    static constexpr int kFlagsAnswer = 2;
    static constexpr int kFlagsForced = 16;
    /// Label columns of users and reservations.
    static constexpr int32_t kUserColumn = 17;
    static constexpr int32_t kSourceReservationColumn = 18;
    static constexpr int32_t kTargetReservationColumn = 19;
    /// Label column received names are stored in.
    static constexpr int32_t kReceivedNameColumn = 8;
    /// Trace topic of the label traces ("Outbound Labels").
    static constexpr uint32_t kTraceOutboundLabels = 0x4;

    /// Level flags of the label settings.
    static constexpr uint32_t kSourceShowOrigin = 4;
    static constexpr uint32_t kSourceAcceptVirtualOrigin = 8;
    static constexpr uint32_t kTargetOwnLabel = 1;
    static constexpr uint32_t kTargetTally = 2;

    /// Which names a controller asked for: per level a byte for "all names", and per level and
    /// number a byte for single names; bit c = length code c. Sparse: only numbers asked for
    /// hold an entry.
    struct NameRequestMap
    {
        std::array<uint8_t, kNameLevels> levels{};
        std::array<std::unordered_map<int32_t, uint8_t>, kNameLevels> numbers;

        uint8_t Requested(int level, int32_t number) const;
        /// True when any name of any level was asked for.
        bool Any() const;
    };

    /// One matrix: label settings, name caches, request maps and its Local flag.
    struct CRouterLayer
    {
        std::array<int32_t, kNameLevels> sourceColumns{};
        std::array<int32_t, kNameLevels> targetColumns{};
        std::array<uint32_t, kNameLevels> sourceFlags{};
        std::array<uint32_t, kNameLevels> targetFlags{};
        bool sourceLabelsConfigured = false;
        bool targetLabelsConfigured = false;
        bool tallyLevelsPresent = false;
        /// Last sent name per level and number (sparse); sources and associated names share it.
        std::array<std::unordered_map<int32_t, std::string>, kNameLevels> sourceNames;
        std::array<std::unordered_map<int32_t, std::string>, kNameLevels> targetNames;
        /// Tally bits last sent per target (tally levels).
        std::unordered_map<int32_t, uint32_t> tallyValues;
        NameRequestMap destRequests;
        NameRequestMap sourceRequests;
        NameRequestMap sourceAssocRequests;
        bool bLocal = false;

        /// The label column of name level `level` (settings rules).
        int32_t SourceColumn(int level) const;
        int32_t TargetColumn(int level) const;
        void ClearNames();
    };

    /// A salvo group: the crosspoints a controller queued for one go.
    struct SalvoQueue
    {
        struct Entry
        {
            int32_t destination = 0;
            int32_t source = 0;
            uint8_t matrix = 0;
            uint8_t level = 0;
            uint8_t extended = 0;
        };
        int32_t number = 0;
        std::vector<Entry> entries;
    };

    /// Which kind of name message.
    enum class ENameKind
    {
        Source,
        Destination,
        SourceAssociated,
    };

    CSerial_XSwitch_probel_P08();
    ~CSerial_XSwitch_probel_P08() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    /// Every byte to ReceiveByte inside one bulk gate; takes the whole block.
    size_t ReceiveBlock(const uint8_t* data, size_t length) override;
    /// The receive state machine (comm/dle_frame.h); valid frames go to ProcessMessage.
    void ReceiveByte(uint8_t byte) override;
    /// Supervision, start of running, queued frames, refresh, labels, tallies, notifications.
    void OnTick(uint32_t elapsedMs) override;
    /// Router layers reset, options read (the first status request goes out).
    void OnConnected() override;
    /// Local matrices announce the target's new source (connected message).
    void OnTargetChanged(CmSignal* signal) override;
    /// Tie-line congestion of a crosspoint this driver reported: E004 / E005.
    void OnRequestResult(CQueued_ConnectOutbound* request) override;
    /// Bindings, name caches emptied, refresh armed.
    void OnDocumentAttached() override;
    /// Every router layer freed (made again on next use with its settings read anew).
    void OnDocumentDetached() override;
    void OnCommunicationRestored(bool wasNotOk) override;
    void OnCommunicationLost() override;
    bool OnRetry(uint32_t attempt) override;
    /// Local matrix: connected message; else connect. True (also for a matrix above 15).
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Running flag := IsItemRunning; when it became true: ResetRouterLayers, LoadSettings.
    virtual bool CheckRunning();

    // ---- link layer --------------------------------------------------------------------------
    /// Frames the data (command first) and writes it, or queues it while an acknowledgement is
    /// awaited with "Honor Acknowledge".
    void SendFrame(std::span<const uint8_t> data, bool countInChecksum = true);
    void SendAck();
    void SendNak();
    void SendCardStatusRequest();
    /// The status request with its count left out of the checksum; uses one probe.
    void SendCardStatusProbe();
    /// Handles one valid frame's data (command first).
    void ProcessMessage(std::span<const uint8_t> message);
    /// Whether this variant of the protocol acts on the command; others are acknowledged and
    /// otherwise ignored.
    virtual bool HandlesCommand(uint8_t command) const;

    // ---- router layers -------------------------------------------------------------------------
    /// Creates matrix m's record (reading its settings) when missing; false for m outside 0..15.
    bool EnsureRouterLayer(int matrix);
    /// Known sources, tally values and name caches of every record forgotten.
    void ResetRouterLayers();
    void ClearRouterLayerNames();
    /// Status request; with a configuration: notification queue dropped, refresh armed, options
    /// read, label holdoff started.
    void ReadOptions();
    void ArmRefresh() { m_RefreshCountdown = kRefreshMs; }
    /// Tally dump request (level 0) of every associated, non-Local matrix.
    void RequestTallyDumps();

    // ---- crosspoints (probel_p08_crosspoints.cpp) --------------------------------------------
    void SendConnect(int matrix, int level, int32_t destination, int32_t source, bool extended);
    void SendConnected(int matrix, int level, int32_t destination, int32_t source, bool extended);
    void SendTally(int matrix, int level, int32_t destination, int32_t source, bool extended);
    void SendTallyDumpRequest(int matrix, int level);
    /// Answer to 0x15: byte or word form as the layer needs.
    void SendTallyDump(int matrix, int level);
    /// Answer to 0x95.
    void SendExtendedTallyDump(int matrix, int level);

    // ---- names (probel_p08_names.cpp) -------------------------------------------------------
    /// Answers an all-names request of the kind.
    void SendAllNames(ENameKind kind, int matrix, int level, int code);
    /// Records a single-name request and answers it.
    void HandleSingleNameRequest(ENameKind kind, int matrix, int level, int code, int32_t number);
    /// Sends the name of (level, number) for every requested code in `mask` (only when the
    /// cached text changed, when asked).
    void SendName(ENameKind kind, int matrix, int level, int32_t number, CmSignal* signal, uint8_t mask,
                  bool onlyWhenChanged);
    /// SendName for every answered level (0..7) at once.
    void SendNameOfAllLevels(ENameKind kind, int matrix, int32_t number, CmSignal* signal, bool onlyWhenChanged);
    /// Every requested name of every bound matrix, only when changed.
    void ResendAllNames();
    /// The label of a source / target for a name level, and whether it is bracketed.
    std::string GetSourceLabelText(int matrix, int level, CmSignal* source, bool& bracket);
    std::string GetTargetLabelText(int matrix, int level, CmSignal* target, bool& bracket);
    /// Tally-label scan: targets whose tally bits changed send their letters at the tally levels.
    void SendTallyLevels();
    /// "R", "G", "Y" of tally bits 0, 1, 2.
    static std::string FormatTallyLetters(uint32_t tally);

    // ---- users (probel_p08_users.cpp) ---------------------------------------------------------
    void SetUser(int16_t priority, std::string name);
    /// 0x4E with the code and the text cut to 125 bytes.
    void SendErrorReport(uint16_t code, std::string_view text);
    /// A crosspoint from the peer refused by a conflict check (E001 to E003); the SW-P-08 driver
    /// keeps the source the peer asked for as known.
    virtual void OnCrosspointRefused(int matrix, int32_t destination);
    void ForgetKnownSource(int matrix, int32_t destination);

    // ---- state, for tests and diagnostics ---------------------------------------------------
    uint32_t GetAckWait();
    int32_t GetProbeCounter() const { return m_ProbeCounter; }
    uint32_t GetRefreshCountdown() const { return m_RefreshCountdown; }
    uint32_t GetLabelHoldoff() const { return m_LabelHoldoff; }
    bool IsActiveCard() const { return m_bActiveCard; }
    bool IsRunning() const { return m_bRunning; }
    bool IsHonorAcknowledge() const { return m_bHonorAcknowledge.load(); }
    bool IsAcknowledgeFirst() const { return m_bAcknowledgeFirst.load(); }
    bool IsOnAir3000() const { return m_bOnAir3000.load(); }
    bool IsMediaControl() const { return m_bMediaControl.load(); }
    uint8_t GetFillCharacter() const { return m_FillCharacter.load(); }
    /// Known source of a destination (-1 none).
    int32_t GetKnownSource(int matrix, int32_t destination);
    bool HasRouterLayer(int matrix);
    bool IsMatrixLocal(int matrix);
    /// Entries of a salvo group (-1: no such group).
    int32_t GetSalvoEntryCount(int32_t number);
    std::string GetUserName();
    int16_t GetUserPriority();
    /// Identity written into this driver's tickets.
    uint64_t GetTicketOrigin() const { return m_TicketOrigin; }

private:
    // Link layer.
    void WriteAndTraceLocked(std::span<const uint8_t> bytes);
    void TraceReceived(std::span<const uint8_t> message);
    void TraceFramingError(const char* what);
    void OnCardStatus(std::span<const uint8_t> message);
    std::unique_ptr<CRouterLayer> MakeRouterLayer(int matrix);

    // Crosspoint handlers (probel_p08_crosspoints.cpp).
    void HandleCrosspointMessage(std::span<const uint8_t> message);
    void HandleInterrogate(int matrix, int level, int32_t destination, bool extended);
    void HandleCrosspoint(int32_t destination, int32_t source, int matrix, bool extended, int flags, bool always,
                          bool force);
    void ReportReceivedCrosspoint(int32_t destination, int32_t source, int matrix, int flags, bool park);
    void HandleTallyDump(std::span<const uint8_t> message);
    void HandleTieLineConnect(std::span<const uint8_t> message);
    void HandleTieLineInterrogate(std::span<const uint8_t> message);
    void HandleConnectOnGo(std::span<const uint8_t> message);
    void HandleGoSalvo(std::span<const uint8_t> message);
    void HandleSalvoInterrogate(std::span<const uint8_t> message);
    void SendCrosspointMessage(uint8_t standardCommand, uint8_t extendedCommand, bool trailingZero, int matrix,
                               int level, int32_t destination, int32_t source, bool extended);
    void SendTieLineTally(int matrix, int32_t destination, int32_t source);
    void SendWordDump(uint8_t command, bool separateLevel, int matrix, int level, const std::vector<int32_t>& sources);
    std::vector<int32_t> ConnectedSources(int matrix);

    // Names (probel_p08_names.cpp).
    /// What a name level shows: its flags and label column.
    struct SNameLevel
    {
        uint32_t flags = 0;
        int32_t column = 0;
    };
    void SendNames(ENameKind kind, int matrix, int32_t number, CmSignal* signal, uint8_t mask, bool onlyWhenChanged,
                   int firstLevel, int lastLevel);
    std::string SourceLabelText(const SNameLevel& setting, int level, CmSignal* source, bool& bracket);
    /// `origin`: the target's real origin when already looked up (the levels of one target share
    /// it), else null with `originKnown` false; filled in when looked up here.
    std::string TargetLabelText(const SNameLevel& setting, int level, CmSignal* target, bool& bracket,
                                CmSignal** origin = nullptr, bool* originKnown = nullptr);
    bool IsLabelTraceOn() const;
    /// The label setting of a name level of matrix m; false without a record.
    bool GetNameLevel(int matrix, int level, bool target, SNameLevel& setting);
    void HandleNameMessage(std::span<const uint8_t> message);
    void HandleReceivedNames(ENameKind kind, std::span<const uint8_t> message);
    void ProcessNotifications();
    void AutoTransmitLabels(ENameKind kind);
    void SetSpecialLabelColumnNames();

    // Users (probel_p08_users.cpp).
    void ProcessExtension(std::span<const uint8_t> message);
    void SetReservation(bool source, int matrix, int32_t number, int16_t priority, const std::string& name);
    /// The conflict report for the crosspoint, or empty when the current user may switch it.
    std::string CheckConflicts(int32_t destination, int32_t source, int matrix);

    // ---- shared state (m_StateLock) -------------------------------------------------------
    // Held through the write: the I/O thread's acknowledge and the Timer's connected message
    // meet here, so a waiter spins for the send rather than parking.
    CxBriefMutex m_StateLock;
    std::array<std::unique_ptr<CRouterLayer>, kMatrixCount> m_RouterLayers;
    router_helpers::KnownSourceTable m_KnownSources{kMatrixCount, kNumberLimit};
    std::vector<std::shared_ptr<SalvoQueue>> m_SalvoQueues;
    int16_t m_UserPriority = 0;
    std::string m_UserName;
    uint32_t m_AckWait = 0;

    // ---- options (read on the item's threads, used everywhere) --------------------------------
    std::atomic<bool> m_bHonorAcknowledge{false};
    std::atomic<bool> m_bAcknowledgeFirst{false};
    std::atomic<bool> m_bIgnoreCardStatus{false};
    std::atomic<bool> m_bOnAir3000{false};
    std::atomic<bool> m_bMediaControl{false};
    std::atomic<uint8_t> m_FillCharacter{0};
    const uint64_t m_TicketOrigin;

    // ---- tick and parser only (item lock) ------------------------------------------------------
    int32_t m_ProbeCounter = kInitialProbes;
    int m_TallyScanMatrix = 0;
    int32_t m_TallyScanTarget = 0;
    uint32_t m_LabelHoldoff = 0;
    uint32_t m_RefreshCountdown = kRefreshMs;
    bool m_bRunning = false;
    bool m_bActiveCard = true;
    bool m_bCardStatusSeen = false;
    dle_frame::Decoder m_Decoder;
};
