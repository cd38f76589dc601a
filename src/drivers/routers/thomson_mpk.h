// CSerial_XSwitch_Thomson_MPK: the aux buses of a Thomson DD10/DD20/DD30 switcher, switched by
// playing up to four MPK aux panels on its panel bus, protocol key "X-Switch-Thomson-MPK".
// Driver layer 0: target t is bus t mod 6 of simulated panel t / 6 (0..23); sources are the
// source keys 0..23. Keys 24..29 select bus 0..5.
//
// The switcher is the bus master. Frames from it begin after a line break (the transport's break
// report, at its place among the bytes, or the byte pair FE 00 in the stream):
//     poll        address FF                              (another frame may follow at once)
//     message     address N <N - 1 payload bytes> checksum      all N + 2 bytes sum to 0
//                 FF 07 00 <identifier: 4 bytes> <address>  address assignment -> 04
//                 addr N 22 K <K pairs: lamp, state>        lamps -> 04
// Answers: 02 address N payload checksum (address .. checksum sum to 0), or the end byte 04:
//     first poll 05, second poll 03, then key down 11 01 key 01 / key up 11 01 key 00.
//
// Per panel: no address -> addressed -> announced (first poll) -> ready (second poll). A
// requested crosspoint is keyed with the bus key (when another bus is selected) and then the
// source key, each held for 20 polls; the lamps confirm it.
//
// Polls of a ready panel report the link valid; 2 s without a poll of one of ours report it
// lost and forget the addresses.
//
// Threads: ReceiveByte and OnBreakReceived (I/O thread) and OnTick ("Timer" thread) run under the
// item lock, SetCrosspoint ("Requests" thread) without it; every member below is guarded by the
// driver lock m_Lock, taken before (never inside) the layer lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Thomson_MPK : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Thomson_MPK)

public:
    enum EWire : uint8_t
    {
        eeAnswerStart = 0x02,
        eeEnd = 0x04,
        eeFirstAnswer = 0x05,
        eeSecondAnswer = 0x03,
        eeKey = 0x11,
        eeNoOperation = 0x21,
        eeSetLamps = 0x22,
        eePoll = 0xFF,
        eeAssignment = 0xFF,
        eeBreakMark = 0xFE,
    };
    static constexpr int kPanels = 4;
    static constexpr int kBuses = 6;
    static constexpr int kSlots = kPanels * kBuses;  // targets and source keys
    static constexpr int kFirstBusKey = 24;
    static constexpr uint8_t kNoAddress = 0xFF;
    static constexpr uint8_t kNoKey = 0xFF;
    static constexpr int32_t kHoldPolls = 20;
    static constexpr uint32_t kWatchdogMs = 2000;
    static constexpr uint32_t kFirstHoldOffMs = 1000;
    static constexpr uint32_t kScanHoldOffMs = 500;
    static constexpr uint32_t kLostHoldOffMs = 2000;
    static constexpr size_t kBufferSize = 4096;

    CSerial_XSwitch_Thomson_MPK();
    ~CSerial_XSwitch_Thomson_MPK() override;

    /// A break starts a frame: the next byte is its first.
    void OnBreakReceived() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    void OnSerial_Attach() override;
    /// The bindings and identifiers again; every panel announces itself anew.
    void OnDocumentAttached() override;
    /// Stores the request; it is keyed at the panel's next polls. False past target or source 23.
    bool SetCrosspoint(int target, int source, int layer) override;

    /// 02, address, N, payload, checksum.
    static std::vector<uint8_t> Answer(uint8_t address, std::span<const uint8_t> payload);

    uint8_t GetBusAddress(int panel) const;
    int32_t GetSelectedBus(int panel) const;

private:
    void ReadIdentifiers();
    void ResetPanels();
    void HandleFrame(std::span<const uint8_t> frame);
    void HandleAssignment(std::span<const uint8_t> frame);
    void HandleLamps(int panel, std::span<const uint8_t> frame);
    void HandlePoll(uint8_t address);
    bool PressNextKey(int panel);
    void SendAnswer(uint8_t address, std::span<const uint8_t> payload);
    void SendEnd();
    int PanelAt(uint8_t address) const;
    void TraceFrame(std::span<const uint8_t> frame, bool ours) const;

    mutable std::recursive_mutex m_Lock;
    bool m_bBreakSeen = false;
    uint32_t m_Watchdog = 0;
    uint32_t m_HoldOff = kFirstHoldOffMs;
    std::array<uint32_t, kPanels> m_Identifiers{1, 2, 3, 4};
    uint8_t m_CurrentPanel = 0;
    std::array<uint8_t, kPanels> m_Addresses;
    uint8_t m_ScanPosition = 0;
    std::array<uint8_t, kPanels> m_HeldKeys;
    std::array<int32_t, kPanels> m_SelectedBuses;
    int32_t m_HoldCounter = 0;
    std::array<int32_t, kSlots> m_DesiredSources;
    std::array<int32_t, kSlots> m_CurrentSources;
    std::array<bool, kPanels> m_Announced{};
    std::array<bool, kPanels> m_Ready{};
    int32_t m_Position = -1;  // -1: waiting for a frame start
    size_t m_Expected = 0;
    std::vector<uint8_t> m_Buffer;
};
