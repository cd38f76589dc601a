// CSerial_GPIO_CTP ("CTP-CameraTalkbackController"): a camera talkback controller whose state
// bytes are GPOs from "Base-Outputs" on, in both directions.
//
// Frame:  10 02  payload  length  checksum  10 03      every 10 inside is sent twice
//         checksum = 0x100 - (sum of payload and length) mod 256: the three sum to 0
// Answers: 10 06 (ACK), 10 15 (NAK).
//
//     payload 08                   poll (system -> device)
//     payload 60 F9 12             state request, sent when a document is attached
//     payload 60 F9 10 states...   GPO states (system -> device), bit k of byte k / 8 is GPO base + k
//     payload 60 F9 13 states...   the device's states, same layout
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "drivers/displays/gpio_driver_support.h"
#include "drivers/routers/xswitch.h"

class CSerial_GPIO_CTP : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_GPIO_CTP)

public:
    static constexpr uint8_t kDle = 0x10;
    static constexpr uint8_t kStx = 0x02;
    static constexpr uint8_t kEtx = 0x03;
    static constexpr uint8_t kAck = 0x06;
    static constexpr uint8_t kNak = 0x15;
    static constexpr uint8_t kPoll = 0x08;
    static constexpr int32_t kMaxOutputs = 256;
    static constexpr size_t kBufferSize = 4096;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 10000;

    CSerial_GPIO_CTP();

    void LoadSettings() override;
    /// The settings, then the state request.
    void OnDocumentAttached() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;

    const gpio_driver::SGpioRange& GetRange() const { return m_Range; }
    /// The frame of a payload (DLE doubled, length and checksum).
    static std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload);

private:
    void EndFrame();
    void ProcessPayload(const uint8_t* payload, size_t length);
    void SendPayload(const std::vector<uint8_t>& payload);
    void Answer(uint8_t code);
    void ReadSettings();

    gpio_driver::SGpioRange m_Range;
    std::array<uint8_t, kBufferSize> m_Buffer{};
    size_t m_Count = 0;
    bool m_bDle = false;
    std::vector<uint8_t> m_Sent;
    uint64_t m_Generation = ~uint64_t{0};
    bool m_bRunning = false;
    bool m_bFullRefresh = false;
    uint32_t m_PollCountdown = kFirstPollMs;
};
