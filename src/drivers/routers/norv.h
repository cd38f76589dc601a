// CSerial_XSwitch_Norv: a Norv mc² 80/82 mixing console over its serial routing protocol.
// Protocol key "X-Switch-Norv". Frames are STX, LEN, data and a checksum over the data only
// (comm/length_sum_frame.h); every frame is answered ACK (0x06) or NAK (0x15), one frame is
// unacknowledged at a time. Numbers are big-endian; data byte 0 is the command:
//
//     01 / 02                     announcement (the driver's keep-alive is 01)
//     7C|7D src(4) dst(4)         crosspoint (7C from the driver, 7D as a query's answer)
//     7E dst(4)                   query of one target (the driver's full poll)
//     50 event(4) value           event (GPI "NORV=" control points, 0x72000000 | number)
//     52 event(4) value           the console's event, traced
//
// Console targets and sources are 32-bit identifiers; "Mapping/Norv-01.ini" numbers them
// ("0001 = 0000abcd, "name"", sections Targets and Sources) and "Mapping/Norv-01.txt", the
// console's listing, adds the identifiers the file lacks. The driver rewrites "Norv-01.ini" at
// every start with the configuration's signal names beside the console's.
//
// Threads: ReceiveByte and OnTick run under the item lock; SetCrosspoint ("Requests") and
// OnControlEvent ("Timer" work queue) come without it: the lists, the send-pending flag and the
// writes are under m_StateLock (private, innermost).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/length_sum_frame.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Norv : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Norv)

public:
    static constexpr uint8_t kAck = 0x06;
    static constexpr uint8_t kNak = 0x15;
    static constexpr uint32_t kNotConnected = 0xFFFFFFFF;
    static constexpr uint32_t kEventBase = 0x72000000;
    static constexpr uint32_t kControlEventRouterGpio = 1;
    static constexpr uint32_t kFirstSupervisionMs = 1000;
    static constexpr uint32_t kSupervisionMs = 2000;
    static constexpr uint32_t kSentSupervisionMs = 1000;
    /// Highest list number read from the mapping file.
    static constexpr int64_t kMaxListNumber = 65536;

    /// One side's list: identifiers and console names by position, and the positions by
    /// identifier.
    struct SList
    {
        std::vector<uint32_t> identifiers;
        std::vector<std::string> names;
        std::unordered_map<uint32_t, int32_t> positions;

        void Clear();
        void Set(int32_t position, uint32_t identifier, const std::string& name);
        void Append(uint32_t identifier, const std::string& name);
        /// The position, -1 when unknown.
        int32_t Find(uint32_t identifier) const;
    };

    CSerial_XSwitch_Norv();
    ~CSerial_XSwitch_Norv() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    void ReceiveByte(uint8_t byte) override;
    /// Running check, supervision and keep-alive, the queue, the full poll.
    void OnTick(uint32_t elapsedMs) override;
    /// Kind 1 (GPI "NORV=" control points): message 0x50 while online; traced either way.
    void OnControlEvent(uint32_t kind, uint32_t identifier, uint32_t value) override;
    /// Sends 0x7C (false while offline or for positions past the lists).
    bool SetCrosspoint(int target, int source, int layer) override;
    /// The running flag follows IsItemRunning; becoming running reloads bindings and mapping.
    virtual bool CheckRunning();

    // ---- for tests -----------------------------------------------------------------------------
    /// Reads "Norv-01.ini" and "Norv-01.txt" from the folder and rewrites "Norv-01.ini".
    void LoadMappingFiles(const std::filesystem::path& folder);
    void ProcessFrame(std::span<const uint8_t> data);
    bool IsOnline() const { return m_bOnline.load(); }
    bool IsFullPoll() const { return m_bFullPoll; }
    SList GetTargets();
    SList GetSources();

private:
    void SendFrame(const std::vector<uint8_t>& data);
    void TransmitLocked(const std::vector<uint8_t>& frame);
    /// Writes the oldest queued frame when nothing is pending.
    void SendNextQueued();
    void PollNext();
    void TraceBytes(const char* direction, std::span<const uint8_t> bytes, const char* tail);
    /// Reads the mapping file; false when it was damaged and could not be kept aside (then it
    /// is not rewritten).
    bool ReadIni(const std::filesystem::path& path);
    void ReadListing(const std::filesystem::path& path);
    void WriteIni(const std::filesystem::path& path);

    std::mutex m_StateLock;  // the lists, the send-pending flag, the writes
    SList m_Targets;
    SList m_Sources;
    bool m_bSendPending = false;
    std::atomic<bool> m_bOnline{false};

    // Tick and parser (item lock).
    uint32_t m_SupervisionTimer = kFirstSupervisionMs;
    uint32_t m_PollPosition = 0;
    uint32_t m_PolledTarget = 0;
    bool m_bFullPoll = true;
    bool m_bRunning = false;
    length_sum_frame::Decoder m_Decoder{length_sum_frame::ESum::DataOnly};
};
