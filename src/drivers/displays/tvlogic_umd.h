// CSerial_UMD_TVLogic ("TVLogic-UMDs"): up to 16 TVLogic monitors on one serial line. Display
// n is monitor n: its five-character under-monitor text and its tally. Each monitor's "Power",
// "Input" and "Source ID" are published in the system's own tree (node n "Monitor %.2d") and set
// by gadget clients.
//
// Every exchange is a 9-byte command answered by a 9-byte reply of the same form:
//
//     10 02 <monitor> <command> <data 0> <data 1> <data 2> 03 <sum of bytes 2..6, low byte>
//
// Commands wait in a queue per monitor; one is in flight per monitor. The next one goes when
// more than its delay has passed since the reply to the one before, or 500 ms after the one
// before was sent when no reply came:
//
//     idle --queued, delay after the reply passed--> in flight --reply--> idle (reply time set)
//     in flight --500 ms without reply--> the next command goes
//
// The receiver finds replies by their frame (10 02 ... 03 and the checksum) and skips bytes
// until one fits, so a lost or extra byte costs one reply only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "drivers/displays/umd_driver.h"
#include "gadgets/reflect_hub.h"

class CSerial_UMD_TVLogic : public CSerial_UMD, public CReflectTarget
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_TVLogic)

public:
    static constexpr int32_t kMonitors = 16;
    static constexpr size_t kMessageSize = 9;
    static constexpr size_t kTextBytes = 5;
    /// Positions of a label read back: 0..5.
    static constexpr uint8_t kLastReadPosition = 5;
    /// A monitor without a reply gets its next command after this.
    static constexpr uint32_t kReplyTimeoutMs = 500;
    /// Commands waiting per monitor; more are dropped with a trace line.
    static constexpr size_t kMaxQueued = 64;

    /// Commands; a setting's query is its command + 0x80.
    enum ECommand : uint8_t
    {
        kPower = 0x01,
        kInput = 0x03,
        kCharacter = 0x16,  // data 0 = 1: label character; data 0 = 0: source ID
        kTally = 0x1C,
        kQuery = 0x80,
    };
    /// Parameters of a monitor node.
    enum EParameter : uint32_t
    {
        kParameterPower = 1,
        kParameterInput = 2,
        kParameterSourceId = 3,
    };

    struct SMessage
    {
        int32_t delay = 0;  // ms after the previous reply before it may go
        uint8_t monitor = 0;
        uint8_t command = 0;
        uint8_t data0 = 0;
        uint8_t data1 = 0;
        uint8_t data2 = 0;
    };

    struct SMonitor
    {
        uint8_t number = 0;
        uint8_t power = 0;
        uint8_t sourceId = 0;
        uint16_t inputCode = 0;
        std::array<uint8_t, 18> labelRead{};
        std::array<uint8_t, 8> labelWritten{};
        SMessage pending;
        bool inFlight = false;
        std::deque<SMessage> queue;
        uint64_t replyTime = 0;  // 100 ns units; 0 while a command is in flight
        uint64_t sendTime = 0;
    };

    /// Finds 9-byte replies in a byte stream.
    class CReceiver
    {
    public:
        /// True when the byte completed a reply (Message()).
        bool Feed(uint8_t byte);
        const uint8_t* Message() const { return m_Bytes.data(); }
        /// Bytes skipped to find a frame since construction.
        size_t GetSkipped() const { return m_Skipped; }

    private:
        bool PrefixFits() const;

        std::array<uint8_t, kMessageSize> m_Bytes{};
        size_t m_Count = 0;
        size_t m_Skipped = 0;
    };

    CSerial_UMD_TVLogic();
    /// Leaves the hub before the monitor records go.
    ~CSerial_UMD_TVLogic() override;

    void ReceiveByte(uint8_t byte) override;
    /// The base's tick, then the command queues.
    void OnTick(uint32_t elapsedMs) override;
    /// "Reflect Identifier" ("TVLogic <item>" when missing); registered again when it changed.
    void LoadSettings() override;
    void OnDocumentAttached() override;
    void SendDisplay(int32_t index, const std::string& text, uint32_t tally) override;
    void InitializeTallies() override;
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    /// The 9 bytes of a command.
    static std::array<uint8_t, kMessageSize> BuildMessage(const SMessage& message);
    /// The tally code of a tally word (its low three bits).
    static uint8_t TallyCode(uint32_t tally);
    /// "Input" entry of an input code (0 when not listed), and the code of an entry (0 when none).
    static int32_t InputIndexOfCode(uint16_t code);
    static uint16_t InputCodeOfIndex(int32_t index);

    const SMonitor& GetMonitor(int32_t n) const { return m_Monitors[static_cast<size_t>(n)]; }
    const std::string& GetActiveReflectIdentifier() const { return m_ReflectIdentifier; }

private:
    void Queue(uint8_t monitor, int32_t delay, uint8_t command, uint8_t data0 = 0, uint8_t data1 = 0,
               uint8_t data2 = 0);
    void ServiceQueues();
    void HandleReply(const uint8_t* bytes);
    void ReadLabelCharacter(SMonitor& monitor, uint8_t position, uint8_t character);
    /// Node n { the parameter with its value }, published.
    void PublishParameter(const SMonitor& monitor, uint32_t parameter);
    void AnswerMonitor(SMonitor& monitor, const CEmber_Node& request, CEmber_Container& response);
    void WriteParameter(SMonitor& monitor, uint32_t parameter, int32_t value);

    CReceiver m_Receiver;
    std::string m_ReflectIdentifier;
    std::array<SMonitor, kMonitors> m_Monitors;
};
