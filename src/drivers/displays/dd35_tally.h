// CSerial_Tally_DD35 ("Tally-Thomson-DD35"): up to three MPK devices (red, green, yellow) on
// the peripheral bus of a DD-35 switcher. The switcher gives each device a bus address by its
// 32-bit identifier, polls it and sends it tally data; the tally bits become GPI inputs, and 39
// GPO states per colour go back as the device's report bytes (bit 7 of byte 0 always on).
//
// Frames from the switcher begin after a line break (the serial port reports each break at
// its place among the bytes):
//     poll        address FF
//     frame       address N <N bytes, the last the checksum: all N + 2 bytes sum to 0>
//                 00 <identifier: 4 bytes> <address>      address assignment
//                 44 <group G> <count K> <K tally bytes>   tally data, least significant first
// Sent:  02 address count payload checksum (announce 05; report byte 42 index value), or 04.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_Tally_DD35 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_Tally_DD35)

public:
    static constexpr int kColours = 3;
    static constexpr int kReportBytes = 5;
    static constexpr size_t kBufferSize = 4096;
    static constexpr uint32_t kSupervisionMs = 2000;
    static constexpr uint8_t kNoAddress = 0xFF;
    static constexpr uint8_t kAnswer = 0x04;
    static constexpr int32_t kSwitchedOff = 80;

    /// One emulated device.
    struct SDevice
    {
        uint32_t identifier = 0;
        uint8_t address = kNoAddress;
        bool announced = false;
        std::array<uint8_t, kReportBytes> report{};
        std::array<uint8_t, kReportBytes> changed{};
        int32_t signalBase = 0;
        int32_t enableBase = 0;
    };

    CSerial_Tally_DD35();

    void LoadSettings() override;
    void OnSerial_Attach() override;
    void OnDocumentAttached() override;
    /// A break starts a frame: the next byte is its first.
    void OnBreakReceived() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;

    const SDevice& GetDevice(int colour) const { return m_Devices[static_cast<size_t>(colour)]; }
    /// A frame to send: 02, address, count, payload, checksum.
    static std::vector<uint8_t> Frame(uint8_t address, const std::vector<uint8_t>& payload);

private:
    void ReadSettings();
    void HandlePoll(uint8_t address);
    void HandleFrame(const uint8_t* bytes, size_t length);
    void HandleTally(int colour, const uint8_t* bytes, size_t length);
    void EvaluateReportBits();
    /// The colour whose (assigned) bus address is `address`; -1 for none.
    int ColourAt(uint8_t address) const;

    std::array<SDevice, kColours> m_Devices{};
    uint64_t m_GpiStamp = ~uint64_t{0};
    uint32_t m_Supervision = 0;
    int32_t m_Position = -1;
    size_t m_Expected = 0;
    std::array<uint8_t, kBufferSize> m_Buffer{};
};
