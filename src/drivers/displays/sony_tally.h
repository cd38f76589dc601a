// CSerial_Tally_Sony ("Tally-Sony-DVS"): the editor port of a Sony production switcher. The
// switcher's red, green and yellow tally tables become one GPI input per source and colour; four
// kinds of switcher assignment are mirrored as driver layers, reported and set; the switcher's
// source labels are kept equal to the labels of the sources of the layer bound to layer 0.
//
//     layer 0  bus source selection     target effect address x 256 + command byte
//     layer 1  output assignment        target output - 1
//     layer 2  main table key source    target button - 1
//     layer 3  main table video source  target button - 1     (sources: number - 1)
//
// Wire: a length byte L, then L bytes, numbers big-endian and 1-based. Between messages the
// switcher sends 0x84 as its keep-alive. While not connected every message goes out after a
// serial break and the byte 0x30. The driver cycles through queries (tally tables once, output
// assignments, every source selection, labels) after each restart of its query cycle.
//
// Threads: bytes (I/O thread) and ticks ("Timer" thread) come under the item lock; crosspoint
// requests ("Requests" thread) and target changes (the communication work queue) do not. The
// main table is under its own lock, every message goes out under the write lock, and a target
// change only raises a flag that the next tick takes. Neither lock is held into the model.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_Tally_Sony : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_Tally_Sony)

public:
    /// An entry of the source-select query cycle.
    struct SSourceSelectAddress
    {
        uint8_t effect;
        uint8_t command;
    };

    static constexpr int kColours = 3;
    static constexpr size_t kLabels = 512;
    static constexpr size_t kButtons = 512;
    static constexpr size_t kTallyBytes = 32;
    static constexpr uint32_t kHeartbeatMs = 1000;
    static constexpr uint32_t kInterByteMs = 100;
    static constexpr uint32_t kKeepAliveSupervisionMs = 5000;
    static constexpr uint32_t kMessageSupervisionMs = 8000;
    static constexpr uint32_t kQueryStepMs = 100;
    static constexpr uint32_t kOutputQueryBStartMs = 1500;
    static constexpr int32_t kOutputQueriesA = 48;
    static constexpr int32_t kOutputQueriesB = 300;
    static constexpr int32_t kLabelQueries = 310;
    static constexpr uint32_t kLabelCheckMs = 1000;
    static constexpr uint32_t kLabelSendBytes = 16;

    CSerial_Tally_Sony();

    /// The source-select query cycle (1315 entries); also which responses are accepted.
    static const std::vector<SSourceSelectAddress>& SourceSelectAddresses();
    static bool IsSourceSelectAccepted(uint8_t effect, uint8_t command);

    void LoadSettings() override;
    void OnSerial_Attach() override;
    void OnDocumentAttached() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// The label check runs in 100 ms (at the next tick) and counts the configuration changed.
    void OnTargetChanged(CmSignal* target) override;
    /// Always accepted; layers 0..3 send their set message, any other layer nothing.
    bool SetCrosspoint(int target, int source, int layer) override;

    bool IsConnected() const { return m_bConnected.load(); }
    bool IsLabelSweepOn() const { return m_bLabelSweep; }
    /// The label as last sent or read (UTF-8, as it is on the switcher).
    const std::string& GetStoredLabel(size_t index) const { return m_Labels[index]; }
    /// Video source (upper 16 bits) and key source (lower 16) of a button, 0-based.
    uint32_t GetMainTable(size_t button) const;

private:
    void ReadSettings();
    void RestartQueryCycle();
    void OnKeepAlive();
    void HandleMessage(const uint8_t* bytes, size_t length);
    void UpdateTally(int colour, uint32_t mask, int maskBits, const uint8_t* data, size_t count);
    void OnLabel(size_t index, const uint8_t* text, size_t length);
    void CheckLabels();
    /// Traces and reports one switcher assignment.
    void Report(int target, int source, int layer);
    /// Sends L and the body as one block (after a break and 0x30 while not connected).
    void Send(const std::vector<uint8_t>& body);
    void SendLabelQuery(int32_t index);
    void SendMainTable(int button, uint32_t entry);
    std::string Line(const char* direction, const std::string& text) const;

    std::array<std::string, kLabels> m_Labels;
    mutable std::mutex m_TableLock;
    std::array<uint32_t, kButtons> m_MainTable{};
    std::array<std::array<uint8_t, kTallyBytes>, kColours> m_Tally{};
    int32_t m_LabelSetting = 1;
    std::array<int32_t, kColours> m_SignalBases{};

    int32_t m_LabelQuery = 0;
    int32_t m_OutputQuery = 0;
    size_t m_SelectQuery = 0;

    uint32_t m_InterByte = 50;
    uint32_t m_Supervision = 0;
    uint32_t m_Heartbeat = kHeartbeatMs;
    uint32_t m_TallyRequest = 0;
    uint32_t m_OutputQueryA = 0;
    uint32_t m_OutputQueryB = 0;
    uint32_t m_SelectQueryTimer = 0;
    uint32_t m_LabelQueryTimer = UINT32_MAX;  // far in the future until the first start
    uint32_t m_LabelCheck = 5000;

    std::atomic<bool> m_bConnected{false};
    bool m_bLabelSweep = false;
    bool m_bFirstTallyAwaited = true;
    std::atomic<bool> m_bTargetChanged{false};
    /// The configuration's modification serial the label check saw last; -1: unseen.
    int64_t m_SeenSerial = 0;

    std::mutex m_WriteLock;
    std::array<uint8_t, 128> m_Frame{};
    size_t m_Fill = 0;
};
