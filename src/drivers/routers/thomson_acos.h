// CSerial_XSwitch_Thomson_ACOS: the aux buses of a Thomson production switcher (DD-35, DD-Xten,
// Kayak, Kayenne) through its ACOS serial protocol, protocol key "X-Switch-Thomson-DD35".
// Crosspoints on driver layer 0, source labels from the configuration into the switcher, red
// tallies onto GPI inputs.
//
//     message  02, L, payload (L bytes, a 16-bit command first), checksum: payload + checksum
//              sum to 0; answered 06 (good) or 15 (bad checksum)
//
//     00 00                      keep-alive, 1 s after start, then 2 s after each keep-alive
//     01 01 bus index source+1   take                        01 03 bus index 01  ask a bus
//     01 02 bus index source+1   switcher: a bus shows a source
//     02 02 format N entries     switcher: labels (format 0: 4 characters, 1: 8)
//     02 04 00 N entries         labels: source number + 4 or 8 characters, 32 or 16 a message
//     03 02 00 00 00 tallies     switcher: red tallies, 8 a byte, lowest bit first
//     00 01                      switcher: synchronise again
//
// Targets: 0..159 are buses 0..7 (20 indexes each); from 160 on buses 16.. of 256 indexes.
//
// A message is written when the last one was answered, else it waits in the transmit queue;
// one queued message leaves per tick. A keep-alive unanswered when the next is due reports the
// link lost, empties the queue and synchronises again (buses asked, labels sent).
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock,
// OnTargetChanged ("Timer" thread) and SetCrosspoint ("Requests" thread) without it; every
// member below is guarded by the driver lock m_Lock, taken before (never inside) the layer lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Thomson_ACOS : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Thomson_ACOS)

public:
    enum EWire : uint8_t
    {
        eeStx = 0x02,
        eeAck = 0x06,
        eeNak = 0x15,
    };
    enum class ECommand : uint16_t
    {
        KeepAlive = 0x0000,
        Resynchronise = 0x0001,
        Take = 0x0101,
        BusReport = 0x0102,
        AskBus = 0x0103,
        LabelReport = 0x0202,
        Labels = 0x0204,
        RedTallies = 0x0302,
    };
    static constexpr int kDirectBuses = 8;
    static constexpr int kDirectIndexes = 20;
    static constexpr int kFirstWideBus = 16;
    static constexpr int kWideIndexes = 256;
    static constexpr int kFirstWideTarget = kDirectBuses * kDirectIndexes;
    /// Targets past the last bus number a byte holds are refused.
    static constexpr int kTargetLimit = kFirstWideTarget + (256 - kFirstWideBus) * kWideIndexes;
    static constexpr int kMaxSource = 254;
    static constexpr int kReportLimit = 1024;
    static constexpr int kLabelSources = 250;
    static constexpr size_t kTallyBytes = 128;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 2000;
    static constexpr uint32_t kAnsweredPollMs = 5000;
    static constexpr uint32_t kFirstLabelMs = 5000;
    static constexpr uint32_t kLabelMs = 1000;
    static constexpr uint32_t kSyncLabelMs = 2000;
    static constexpr uint32_t kChangedLabelMs = 100;
    static constexpr size_t kBufferSize = 4096;
    /// Messages waiting for the switcher; a take beyond them is refused.
    static constexpr size_t kQueueLimit = 1024;

    CSerial_XSwitch_Thomson_ACOS();
    ~CSerial_XSwitch_Thomson_ACOS() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    void OnSerial_Attach() override;
    /// Labels are compared at once.
    void OnTargetChanged(CmSignal* signal) override;
    void OnDocumentAttached() override;
    /// The take; false for a source above 254, a target past the buses or a full queue.
    bool SetCrosspoint(int target, int source, int layer) override;

    /// Bus and index of a target, or nullopt past the buses.
    static std::optional<std::pair<int, int>> BusOf(int target);
    static int TargetOf(int bus, int index);
    /// 02, L, payload, checksum.
    static std::vector<uint8_t> Frame(std::span<const uint8_t> payload);

    /// Characters per label: 4 for label number 3, else 8.
    size_t GetLabelChars() const;
    bool IsSynchronised() const;

private:
    void ReadSettings(bool withBinding);
    void Send(std::vector<uint8_t> payload);
    void WriteFrame(const std::vector<uint8_t>& frame);
    void ProcessPayload(std::span<const uint8_t> payload);
    void HandleBusReport(std::span<const uint8_t> payload);
    void HandleLabelReport(std::span<const uint8_t> payload);
    void HandleRedTallies(std::span<const uint8_t> payload);
    void Synchronise();
    void UpdateLabels();
    std::string WireTrace(const char* direction, std::span<const uint8_t> bytes) const;

    mutable std::recursive_mutex m_Lock;
    int32_t m_LabelMode = 3;
    uint32_t m_StoredSerial = 0;
    uint32_t m_LabelTimer = kFirstLabelMs;
    std::array<std::optional<std::string>, 256> m_SentLabels;
    std::array<std::string, 256> m_ReportedLabels;
    int32_t m_RedBase = 0;
    std::array<uint8_t, kTallyBytes> m_Tallies{};
    uint32_t m_PollTimer = kFirstPollMs;
    bool m_bSynchronised = false;
    bool m_bClearToSend = false;
    bool m_bLabelsEnabled = true;
    size_t m_ReceiveLength = 0;
    std::vector<uint8_t> m_Buffer;
};
