// CSerial_Tally_TSL ("TSL-Tally"): the TSL tally interface (V1.1). Input bits from the device
// become GPI inputs from "Base-Inputs" on; the outputs from "Base-Outputs" on (at most 248) go to
// the device after every change and when it asks.
//
// Frame:  FF 02 n  data[n]        n counts the data bytes; a data byte FF is sent twice
//         data[0] is the command:
//             0  device -> system: input bits (up to 16 bytes, bit k of the payload is input k)
//             0  system -> device: output bits after a change
//             1  system -> device: poll (FF 02 01 01); device -> system: asks for the outputs
//             2  system -> device: output bits answering that request
//
// Supervision (one-shot countdowns, reloaded only by a received frame): a poll 5 s after the
// start (20 s after a frame), the link lost 11 s after the start (30 s after a frame).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "drivers/displays/gpio_driver_support.h"
#include "drivers/routers/xswitch.h"

class CSerial_Tally_TSL : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_Tally_TSL)

public:
    enum ECommand : uint8_t
    {
        eeCommand_States = 0,
        eeCommand_Request = 1,
        eeCommand_Answer = 2,
    };
    static constexpr uint8_t kEscape = 0xFF;
    static constexpr uint8_t kFrameStart = 0x02;
    static constexpr size_t kMaxStored = 299;
    static constexpr int32_t kMaxOutputs = 248;
    static constexpr size_t kInputBytes = 16;
    static constexpr uint32_t kLossStartMs = 11000;
    static constexpr uint32_t kPollStartMs = 5000;
    static constexpr uint32_t kLossMs = 30000;
    static constexpr uint32_t kPollMs = 20000;

    CSerial_Tally_TSL();

    /// The router base's settings, the range, then a poll and the outputs.
    void LoadSettings() override;
    void OnDocumentAttached() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;

    const gpio_driver::SGpioRange& GetRange() const { return m_Range; }

private:
    void ProcessFrame();
    /// Stores the output levels; sends them when one changed or when answering.
    void SendOutputs(bool answer);
    void SendFrame(const uint8_t* data, size_t count);
    void SendPoll();

    gpio_driver::SGpioRange m_Range;
    std::array<uint8_t, 300> m_Buffer{};
    size_t m_Stored = 0;
    size_t m_Expected = 0;
    bool m_bOpen = false;
    bool m_bEscape = false;
    std::array<uint8_t, kInputBytes> m_Received{};
    std::bitset<kMaxOutputs> m_Sent;
    uint64_t m_Generation = ~uint64_t{0};
    uint32_t m_LossCountdown = kLossStartMs;
    uint32_t m_PollCountdown = kPollStartMs;
};
