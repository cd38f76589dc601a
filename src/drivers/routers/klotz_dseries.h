// CSerial_XSwitch_Klotz_DSeries: a Klotz D-Series system uses this system as its router and
// GPIO device. Protocol key "X-Switch-Klotz-D-Series". The D-Series asks, the driver answers:
// crosspoint sets become crosspoint reports (level = driver layer, 16 layers), output commands
// become GPI changes of the input table from "GPI-Base" on; the driver sends nothing of its own.
//
// Every message starts with 0xF0 and ends with CRC-16/MCRF4XX over the bytes before it (low
// byte first); 16-bit fields are little-endian:
//
//     short  F0 code value CRC CRC                              (bit 7 of byte 1 clear)
//     long   F0 type seq N code code payload(N-2) CRC CRC      (bit 7 of byte 1 set)
//
//     acknowledge F0 06 seq CRC CRC   reject F0 15 01 CRC CRC   reply F0 D2 seq N code payload CRC CRC
//
// Reply supervision of the base: retry after 10 s, lost after 11 s without a valid message.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drivers/routers/xswitch.h"

namespace klotz {

inline constexpr uint8_t kStart = 0xF0;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kReject = 0x15;
inline constexpr uint8_t kReplyType = 0xD2;
inline constexpr uint8_t kLongBit = 0x80;
inline constexpr std::size_t kMaxMessage = 1024;
/// Payload bytes of one reply: N (one byte) counts the message code too.
inline constexpr std::size_t kMaxPayload = 253;

/// Message codes.
enum class ECode : uint16_t
{
    SystemCommandStatus = 0x0000,
    SystemStatus = 0x0001,
    SystemStatusQuery = 0x0002,
    SystemVersion = 0x0010,
    SystemVersionQuery = 0x0011,
    OutputCommandStatus = 0x4000,
    OutputStatus = 0x4001,
    OutputStatusQuery = 0x4002,
    OutputSet = 0x4010,
    OutputClear = 0x4011,
    OutputPulseHigh = 0x4012,
    OutputPulseLow = 0x4013,
    OutputFlash = 0x4014,
    RouterCommandStatus = 0x8000,
    RouterStatus = 0x8001,
    RouterStatusQuery = 0x8002,
    RouterCrosspointSet = 0x8010,
    RouterCrosspointStatus = 0x8011,
    RouterCrosspointStatusQuery = 0x8012,
    RouterCrosspointMonitor = 0x8013,
    RouterCrosspointIgnore = 0x8014,
    RouterCrosspointIgnoreAll = 0x8015,
    InputCommandStatus = 0xC000,
    InputStatus = 0xC001,
    InputStatusQuery = 0xC002,
    InputNotificationEnable = 0xC003,
    InputNotificationDisable = 0xC004,
    InputMaintain = 0xC010,
    InputLeadingEdgeHigh = 0xC011,
    InputLeadingEdgeLow = 0xC012,
    InputIgnore = 0xC013,
    InputState = 0xC014,
    InputStateQuery = 0xC015,
};

/// CRC-16/MCRF4XX (reflected 0x8408, initial 0xFFFF, no final XOR), continued from `crc`.
uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);
/// The code's name in the trace; nullptr for an unknown code.
const char* CodeName(uint16_t code);
/// The message with its CRC appended.
std::vector<uint8_t> Seal(std::vector<uint8_t> message);
/// A reply: F0 D2 seq N code payload CRC.
std::vector<uint8_t> Reply(uint8_t sequence, ECode code, std::span<const uint8_t> payload);

}  // namespace klotz

class CSerial_XSwitch_Klotz_DSeries : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Klotz_DSeries)

public:
    static constexpr int kLayerCount = 16;
    static constexpr int32_t kDefaultBase = -1;
    static constexpr int32_t kDefaultSize = 32;
    static constexpr uint32_t kRetryIntervalMs = 10000;
    static constexpr uint32_t kLossLimitMs = 11000;
    static constexpr int32_t kAllowanceMs = 2000;

    CSerial_XSwitch_Klotz_DSeries();
    ~CSerial_XSwitch_Klotz_DSeries() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    /// Every byte to ReceiveByte, with the answers of the block written together.
    size_t ReceiveBlock(const uint8_t* data, size_t length) override;
    void ReceiveByte(uint8_t byte) override;
    /// A new connection starts between messages; an open port is said once in the trace.
    void OnConnected() override;
    /// The base's reply supervision only.
    void OnTick(uint32_t elapsedMs) override;
    /// Base bindings, then "GPI-Base", "GPI-Size", "GPO-Base", "GPO-Size" (written back).
    void LoadSettings() override;
    void OnCommunicationLost() override;
    bool OnRetry(uint32_t attempt) override;
    void OnCommunicationRestored(bool wasNotOk) override;

    // ---- for tests -----------------------------------------------------------------------------
    /// Handles one valid message (CRC included).
    void HandleMessage(std::span<const uint8_t> message);
    int32_t GetGpiBase() const { return m_GpiBase; }
    int32_t GetGpiSize() const { return m_GpiSize; }

private:
    void Send(const std::vector<uint8_t>& message);
    void SendAck();
    void OnCrosspointSet(std::span<const uint8_t> payload);
    void OnCrosspointStatusQuery(std::span<const uint8_t> payload);
    void OnOutputCommand(klotz::ECode code, std::span<const uint8_t> payload);
    void TraceMessage(std::span<const uint8_t> message);

    // Parser (item lock).
    std::vector<uint8_t> m_Buffer;
    std::size_t m_Expected = 0;
    uint16_t m_Crc = 0xFFFF;
    bool m_bInMessage = false;
    uint8_t m_Sequence = 0;
    uint8_t m_PreviousSequence = 0;
    bool m_bHasSequence = false;

    // Loaded on attachment, read by the parser.
    std::atomic<int32_t> m_GpiBase{kDefaultBase};
    std::atomic<int32_t> m_GpiSize{kDefaultSize};
    std::atomic<int32_t> m_GpoBase{kDefaultBase};
    std::atomic<int32_t> m_GpoSize{kDefaultSize};
};
