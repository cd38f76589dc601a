// CSerial_XSwitch_StageTec_Matrix5: the routing matrix of a StageTec Nexus system through the
// Matrix5 message set, protocol key "X-Switch-StageTec-Matrix5". One driver layer; targets and
// sources 0..65535.
//
//     message  kind (2 bytes), matrix number, 00, entries
//     kind 4    router: announcement (byte 3 the matrix number) -> kind 50: send the crosspoints
//     kind 40   both: crosspoints, 4 bytes each: source (2), target (2); salvos of up to 15
//     empty     keep-alive (line mode); received, the router is ready
//
// Two envelopes, chosen by the connection:
//
//   Packet mode (UDP). A datagram is a 32-byte header and numbered blocks, one message each:
//
//     header  "MTX5" 04 00 00 00 | 00 01 00 01 | flags 00 | ack (2) | first (2) | count | 00 x13
//             flags: 02 always, 01 ack present, 08 blocks present; byte 13 other than 0: not read
//     block   "MSG_" length/8 00 00 00 | payload length - 4, 00 | payload | zeros to length
//             (length: the smallest multiple of 8 of at least payload + 12)
//
//   Block i carries number first + i. Both sides acknowledge the last number taken; blocks not
//   acknowledged are carried again in later data datagrams until their budget (16, crosspoint
//   requests 3) is used up. A keep-alive datagram (no blocks, the pending acknowledgement) leaves
//   every 500 ms; data datagrams at most once per 10 ms batch window.
//
//   Line mode (serial, TCP). Each message is one frame of fe_escaped_frame.h with its CRC-16,
//   answered FE FE or FE FD; one frame outstanding at a time. For 5 s after construction bytes
//   are ignored. An empty keep-alive is queued after 5 s of silence.
//
// Supervision: every message received makes the link valid; 2 s and then 5 s more without one
// report it lost.
//
// Threads: ReceiveBlock / ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item
// lock; BeginSalvo, SetCrosspoint and ExecuteSalvo ("Requests" thread) without it. Every member
// below is guarded by the driver lock m_Lock, taken before (never inside) the layer lock.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "comm/fe_escaped_frame.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_StageTec_Matrix5 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_StageTec_Matrix5)

public:
    enum class EKind : uint16_t
    {
        Announcement = 0x0004,
        Crosspoints = 0x0028,     // 40
        AskCrosspoints = 0x0032,  // 50
    };
    enum EFlags : uint8_t
    {
        eeFlag_Ack = 0x01,
        eeFlag_Always = 0x02,
        eeFlag_Blocks = 0x08,
    };
    static constexpr size_t kHeaderLength = 32;
    static constexpr size_t kBlockHeaderLength = 10;
    static constexpr size_t kMaxDatagram = 1400;
    static constexpr size_t kMessageHeader = 4;
    static constexpr size_t kEntriesPerMessage = 15;
    static constexpr uint32_t kSalvoRetries = 16;
    static constexpr uint32_t kAskRetries = 3;
    static constexpr uint32_t kStartupDelayMs = 5000;
    static constexpr uint32_t kKeepAliveMs = 500;
    static constexpr uint32_t kBatchWindowMs = 10;
    static constexpr uint32_t kAnswerWindowMs = 2000;
    static constexpr uint32_t kSupervisionMs = 5000;
    static constexpr int32_t kMaxNumber = 65535;
    /// Messages waiting to be sent; a take beyond them is refused.
    static constexpr size_t kQueueLimit = 1024;

    /// One crosspoint of a salvo.
    struct Salvo
    {
        uint16_t target = 0;
        uint16_t source = 0;
    };
    /// A block sent in packet mode and not acknowledged yet.
    struct Message
    {
        uint16_t sequence = 0;
        uint32_t retriesLeft = 0;
        CQueued_MessagePtr message;
    };
    /// One block of a received datagram.
    struct RxMessage
    {
        uint16_t sequence = 0;
        std::span<const uint8_t> payload;
    };

    CSerial_XSwitch_StageTec_Matrix5();
    ~CSerial_XSwitch_StageTec_Matrix5() override;

    /// Packet mode: the whole datagram; line mode: nothing (the bytes go to ReceiveByte).
    size_t ReceiveBlock(const uint8_t* data, size_t length) override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Packet mode when the connection is UDP.
    void InitCommunication() override;
    /// The base's binding, then the crosspoints are asked for.
    void OnDocumentAttached() override;
    void BeginSalvo() override;
    /// Collected for ExecuteSalvo; false before the router is ready, for numbers above 65535 and
    /// while the queue is full.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// The collected crosspoints as kind-40 messages of up to 15 entries.
    void ExecuteSalvo() override;

    /// Kind-40 messages of up to 15 entries each for the crosspoints.
    static std::vector<std::vector<uint8_t>> SalvoMessages(uint8_t matrix, std::span<const Salvo> salvo);
    /// The block of one message (payload of at most 259 bytes).
    static std::vector<uint8_t> EncodeBlock(std::span<const uint8_t> payload);
    /// A datagram header.
    static std::vector<uint8_t> EncodeHeader(uint8_t flags, uint16_t ack, uint16_t first, uint8_t count);
    /// The blocks of a datagram, each bounded by the datagram; false (and `blocks` as far as
    /// they were whole) when a count or length does not fit.
    static bool DecodeBlocks(std::span<const uint8_t> datagram, std::vector<RxMessage>& blocks);

    bool IsPacketMode() const;
    bool IsReady() const;
    uint8_t GetMatrixNumber() const;
    /// Sequence numbers in the sent list, front first.
    std::vector<uint16_t> GetSentSequences() const;

private:
    void ProcessDatagram(std::span<const uint8_t> datagram);
    void ProcessMessage(std::span<const uint8_t> payload, uint16_t sequence);
    void QueueMessage(std::vector<uint8_t> bytes);
    void SendDataDatagram();
    void SendKeepAliveDatagram();
    void SendNextFrame();
    void RequestCrosspoints();
    void WriteRaw(std::span<const uint8_t> bytes);
    void CloseGate();
    void DropExhausted();
    void Supervise(uint32_t elapsedMs);
    void TraceMessage(std::span<const uint8_t> payload, uint16_t sequence);

    mutable std::recursive_mutex m_Lock;
    std::vector<Salvo> m_Salvo;
    std::deque<Message> m_Sent;
    uint32_t m_StartupDelay = kStartupDelayMs;
    uint32_t m_KeepAlive = kKeepAliveMs;
    uint8_t m_Matrix = 0;
    fe_escaped_frame::Decoder m_Decoder{fe_escaped_frame::ECheck::Crc16};
    uint32_t m_Grace = 2;
    uint32_t m_Supervision = kSupervisionMs;
    bool m_bReady = false;
    bool m_bLineFree = true;
    bool m_bPacket = false;
    bool m_bGateClosed = true;
    uint64_t m_GateStamp = 0;  // precise time the gate closed; 0: not stamped
    bool m_bFirstDatagramSeen = false;
    bool m_bRxKnown = false;
    bool m_bAckPending = false;
    uint16_t m_TxSequence = 1;
    uint16_t m_RxSequence = 0;
};
