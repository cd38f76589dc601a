// CSerial_GPIO_TSL31 ("TSL31-GPIs"): a TSL UMD 3.1 line used as a contact interface. The four
// tally bits of each display address are four GPIs: received messages request the inputs from
// "Base-Inputs" on, and the outputs from "Base-Outputs" on go out in groups of four.
//
// A message is 18 bytes:
//
//     byte 0   0x80 + address (bit 7 starts a message)
//     byte 1   control: tally bits 0..3 (bit k is GPI 4 * address + k)
//     2..17    16 display characters (ignored on receipt, blanks when sent)
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "comm/admin_item.h"
#include "drivers/displays/gpio_driver_support.h"

class CSerial_GPIO_TSL31 : public CSerial_AdminItem
{
    MV_DECLARE_DYNCREATE(CSerial_GPIO_TSL31)

public:
    static constexpr size_t kMessageLength = 18;
    static constexpr uint8_t kStart = 0x80;
    static constexpr int32_t kDefaultCount = 64;
    static constexpr int32_t kMaxCount = 512;

    CSerial_GPIO_TSL31();

    /// Registers the interfaces and reports the link valid (nothing reports it lost).
    void Initialize() override;
    /// Reads and traces the range; the outputs are sent in full on the next tick.
    void LoadSettings() override;
    void OnDocumentAttached() override;
    /// The running state starts afresh: the next tick makes a full refresh.
    void ResetPolling() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;

    const gpio_driver::SGpioRange& GetRange() const { return m_Range; }

private:
    void ProcessMessage();
    void SendOutputs(CMatrix_Document& document, bool full);

    gpio_driver::SGpioRange m_Range{-1, kDefaultCount, -1, kDefaultCount};
    std::array<uint8_t, 256> m_Buffer{};
    size_t m_Position = 0;
    std::bitset<kMaxCount> m_Sent;
    uint64_t m_Generation = ~uint64_t{0};
    bool m_bRunning = false;
    bool m_bFullRefresh = false;
};
