// The audio boards of a PESA router as gadgets: the board controllers of the direct PERC2
// audio control (pesa_perc2_physical.h). They read every board's data (276 -> 277) and
// parameter data (278 -> 279), publish the boards, their channels and six parameters per channel
// under the driver's node and write a parameter change as a board-parameter message (279).
//
//     board node CONTEXT b: P0 "Subentity Id", P1 "Inputs", P2 "Outputs", CONTEXT n "Channel n"
//     channel node CONTEXT n: P3 "Gain", P4 "Delay Channel", P5 "Delay State", P6 "Coarse Gain",
//                             P7 "Sample Rate", P8 "Stereo Attribute"
//
// A board's 2048-byte data block holds per channel n (byte i = n for odd n, n - 2 for even n) a
// flags byte at i (coarse gain, sample rate, stereo attribute: two bits each), a delay byte at
// 128 + i (channel in bits 0-6, on in bit 7) and a gain byte at 256 + i. DRS boards (1..9) keep
// 128 channels read from the board data and show the gain as 60 - byte; Enterprise DRS boards
// (1..15) up to 256 channels read from the parameter data, the gain as byte - 60. Channels
// outside those ranges are refused; gains are clamped to -60..60 before they become a byte.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drivers/routers/pesa_perc2_physical.h"

class CEmber_Container;
class CEmber_Node;
class CGlow_Node;

class CSerial_XSwitch_Pesa_Perc2Physical::CGadgetController
{
public:
    enum EKind
    {
        eDRS = 0,
        eEnterpriseDRS = 1,
    };
    static constexpr uint32_t kRequestBoardData = 276;
    static constexpr uint32_t kBoardData = 277;
    static constexpr uint32_t kRequestParameterData = 278;
    static constexpr uint32_t kParameterData = 279;
    static constexpr uint32_t kNotification = 205;
    static constexpr uint32_t kBoardChangedEvent = 1024;
    static constexpr int kBoardSlots = 16;
    static constexpr size_t kBlockSize = 2048;
    static constexpr size_t kDataRecordSize = 20 + kBlockSize;
    static constexpr size_t kParameterRecordSize = 9 + kBlockSize;

    virtual ~CGadgetController() = default;
    CGadgetController(const CGadgetController&) = delete;
    CGadgetController& operator=(const CGadgetController&) = delete;

    virtual void OnReflectRequest(const CEmber_Node& request, CEmber_Container& answer);
    virtual void OnMessage(uint32_t command, std::span<const uint8_t> payload);
    virtual void SetDisplayPendingValues(bool on) { m_bDisplayPendingValues = on; }
    /// Board data and board parameter data of boards 0..15.
    virtual void RequestBoardData();

    int GetKind() const { return m_Kind; }
    /// The byte of channel n in each of the block's arrays.
    static size_t ChannelByte(int channel) { return channel % 2 ? static_cast<size_t>(channel) : static_cast<size_t>(channel - 2); }
    /// The name of a board type code ("Board Type %u" past the table).
    static std::string BoardTypeName(uint32_t code);
    /// The stored block a channel is read from (null without a record), for tests.
    const uint8_t* GetBlock(int board) const;

protected:
    struct SRules
    {
        int lastBoard;          // boards listed and re-read: 1..lastBoard
        bool fromParameters;    // channels read from the parameter data, else the board data
        int comparedChannels;   // the channels a new record is compared on
        int gainSign;           // value = sign * (byte - 60)
        uint16_t writeLength;   // data length of a write
        bool handlesParameters; // 279 is stored
    };
    CGadgetController(int kind, const SRules& rules, CSerial_XSwitch_Pesa_Perc2Physical& driver);

private:
    using Record = std::vector<uint8_t>;
    int Channels(int board) const;
    void Store(int board, Record record, bool parameters);
    void AddChannelParameters(CEmber_Container& node, const uint8_t* block, int channel) const;
    void BoardList(CEmber_Container& answer) const;
    void BoardRequest(const CEmber_Node& element, CEmber_Container& answer);
    void Write(int board, int channel, uint32_t parameter, int32_t value);
    Record* ReadRecord(int board);
    const Record* ReadRecord(int board) const;

    int m_Kind;
    SRules m_Rules;
    CSerial_XSwitch_Pesa_Perc2Physical& m_Driver;
    std::array<std::unique_ptr<Record>, kBoardSlots> m_BoardData;
    std::array<std::unique_ptr<Record>, kBoardSlots> m_ParameterData;
    uint32_t m_PendingBoards = 0;
    bool m_bDisplayPendingValues = true;
};

class CSerial_XSwitch_Pesa_Perc2Physical::CDRSGadgetController final : public CGadgetController
{
public:
    explicit CDRSGadgetController(CSerial_XSwitch_Pesa_Perc2Physical& driver);
};

class CSerial_XSwitch_Pesa_Perc2Physical::CEDRSGadgetController final : public CGadgetController
{
public:
    explicit CEDRSGadgetController(CSerial_XSwitch_Pesa_Perc2Physical& driver);
};
