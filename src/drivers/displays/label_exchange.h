// CSerial_UMD_LabelExchange ("Label-Exchange"): labels, tallies and GPIO states exchanged with a
// peer in both directions, each message an S101 frame (src/ember/s101_codec.h). Outbound
// displays go as label messages, received label messages set label 8 of inbound signals and
// drive GPIs through the base, a block of GPO states goes as a bit message whenever a bit
// changes, and a received bit message drives a block of GPIs.
//
// Payloads (inside the frame; numbers little-endian):
//
//     label     FF 10 00 00  index(2)  tally word(4)  UTF-8 text  00
//     GPO bits  FF 11 00 00  w words of 32 bits: bit j of word k is GPO base + 32k + j
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/displays/umd_driver.h"
#include "ember/s101_codec.h"

class CSerial_UMD_LabelExchange : public CSerial_UMD
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_LabelExchange)

public:
    static constexpr int32_t kMaxDisplays = 2048;
    static constexpr uint32_t kRefreshMs = 11111;
    static constexpr uint8_t kMarker = 0xFF;
    static constexpr uint8_t kKindLabel = 0x10;
    static constexpr uint8_t kKindGpo = 0x11;
    /// The GPO message waits while more writes than this are outstanding.
    static constexpr size_t kMaxPendingWrites = 3;

    CSerial_UMD_LabelExchange();

    void ReceiveByte(uint8_t byte) override;
    /// The base's tick, then the GPO bit message when a GPO state changed.
    void OnTick(uint32_t elapsedMs) override;
    /// As the base; the peer gets the whole GPO block again.
    void OnDocumentAttached() override;
    void SendDisplay(int32_t index, const std::string& text, uint32_t tally) override;
    /// Input i lights output bit i, for i = 0..15.
    void InitializeTallies() override;
    /// Framed and written at once ("Delay Message" does not apply).
    void SendMessage(const uint8_t* bytes, size_t length) override;
    /// One received payload: a label message or a GPI bit message; others are ignored.
    virtual void ParseDisplayMessage(const uint8_t* bytes, size_t length);

    /// The label message of a display.
    static std::vector<uint8_t> BuildLabelMessage(int32_t index, const std::string& text, uint32_t tally);

private:
    void SendGpoStates();
    void TraceFrameEvent(ES101Event event);

    CS101_Decoder m_Decoder;
    uint64_t m_GpiGeneration = ~uint64_t{0};
    bool m_bForceGpoMessage = true;
    int32_t m_GpoBitCount = 0;
    std::vector<uint8_t> m_GpoMessage;
};
