// CSerial_XSwitch_Sony_V6464: Sony routing switchers (DVS-V6464M, DVS-128, BVS-V1212) on their
// serial control port, protocol key "X-Switch-Sony-V6464". One driver layer; destinations and
// sources 1..255 on the wire.
//
//     frame   STX L 31 01 01 data CK       L counts header and data; CK makes L..CK sum to 0
//     04 / 05 ACK / NAK, single bytes outside frames
//
//     take (1-based, both <= 16)   20, (s mod 16) * 16 + (t mod 16)        -> ACK, then a status
//     take                          22, s, t                                  request 100 ms on
//     status request                62, d1, d2, ...                   -> 71 (small) / 72 (pairs)
//
// One message is in flight at a time; the next leaves when the router answered (ACK, NAK or a
// reply), or after a 2 s reply time-out, which also forgets every known source and reports the
// link lost. An idle link is polled for 8 destinations every 2 s.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock,
// SetCrosspoint ("Requests" thread) without it; every member below is guarded by the driver
// lock m_Lock, taken before (never inside) the layer lock.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <span>
#include <vector>

#include "comm/length_sum_frame.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Sony_V6464 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Sony_V6464)

public:
    enum class ECommand : uint8_t
    {
        TakeSmall = 0x20,      // one byte: source (high 4 bits), destination (low 4 bits)
        Take = 0x22,           // source, destination
        StatusRequest = 0x62,  // destinations
        StatusLow = 0x71,      // "CP-Request-Low": mask, one byte per set bit
        StatusHigh = 0x72,     // "CP-Request-High": source/destination pairs
        StatusReply = 0x74,    // "Status Request."
        Version = 0x7A,        // "Software Version Request"
    };
    static constexpr uint8_t kAck = 0x04;
    static constexpr uint8_t kNak = 0x05;
    static constexpr uint8_t kHeader[] = {0x31, 0x01, 0x01};
    static constexpr uint8_t kNone = 255;
    static constexpr int kTableSize = 255;
    static constexpr uint32_t kReplyMs = 2000;
    static constexpr uint32_t kPollMs = 2000;
    static constexpr uint32_t kStatusDelayMs = 100;
    static constexpr int kPollBatch = 8;
    /// Messages waiting behind the one in flight, at most.
    static constexpr size_t kQueueLimit = 256;

    CSerial_XSwitch_Sony_V6464();
    ~CSerial_XSwitch_Sony_V6464() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// The base's, then every source forgotten, the poll from destination 1, and with an open
    /// transport a status request for destinations 1 to 32.
    void OnDocumentAttached() override;
    /// Sends or queues the take. False for numbers above 254 (255 on the wire does not fit), and
    /// when it is dropped because the link is silent or the queue is full.
    bool SetCrosspoint(int target, int source, int layer) override;

    /// The frame of a message (command and parameters).
    static std::vector<uint8_t> Encode(std::span<const uint8_t> data);
    bool IsInFlight() const;
    uint8_t GetKnownSource(int destination) const;

private:
    struct SDelayed
    {
        std::vector<uint8_t> data;
        uint32_t delayMs;
    };

    /// Sends at once when nothing is in flight, else queues; false when dropped.
    bool Send(std::vector<uint8_t> data);
    void WriteNow(std::vector<uint8_t> data);
    void SendStatusRequest(int firstDestination, int count);
    void Poll();
    void Answered();
    void HandleFrame(std::span<const uint8_t> data);
    void HandleAck();
    void HandleStatusLow(std::span<const uint8_t> data);
    void HandleStatusHigh(std::span<const uint8_t> data);
    void Learn(int destination, int source, bool quiet);
    void ForgetAll() { m_Sources.fill(kNone); }
    void TraceBytes(const char* direction, std::span<const uint8_t> bytes, char colour);

    mutable std::recursive_mutex m_Lock;
    length_sum_frame::Decoder m_Decoder{length_sum_frame::ESum::LengthAndData};
    std::array<uint8_t, kTableSize> m_Sources{};
    std::vector<uint8_t> m_InFlight;  // data of the message in flight; empty: none
    uint32_t m_ReplyTimer = 0;
    uint32_t m_PollTimer = kPollMs;
    int m_PollCursor = 0;
    bool m_bLinkHeard = false;
    std::list<SDelayed> m_Delayed;
};
