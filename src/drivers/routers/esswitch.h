// CSerial_XSwitch_EsSwitch: an outside controller speaking the ESswitch protocol (inbound)
// drives the model as if this system were its router. Protocol key
// "X-Switch-EsSwitch-Protocol". Frames are STX, LEN, data and a checksum over LEN and the data
// (comm/length_sum_frame.h); a valid frame is answered 0x04 before its takes are reported, a bad
// one 0x05. The data is a sequence of opcodes (big-endian numbers):
//
//     42 matrix level src(2) dst(2)                 take (level 255: levels 0 to 7)
//     47 matrix level dst(2) N(2) src(2)...         take of each source in turn
//     27 trigger 24 hh mm ss ff / 02                time mark of the following takes / clear
//     22 letter                                     "G" status, "N" source, "O" destination labels
//     60 41|42 matrix, 60 43 src(2), 60 44 dst(2)   request parameters of the frame
//
// Replies and pushes start with 23 01 and end with 02: status elements "47 m l dst(2) 00 01
// src(2)" (00 00 without a source), labels "4E|4F m l n(2) len(2) text". Every model change of
// a bound level (0 to 7) is pushed as a one-element status; label changes push both labels.
// It obeys whoever is connected, as a router does.
//
// Threads: ReceiveByte and OnTick run under the item lock; SetCrosspoint ("Requests") and
// OnTargetChanged ("Timer" work queue) come without it: the known takes are under m_StateLock.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "comm/length_sum_frame.h"
#include "drivers/routers/router_helpers.h"
#include "drivers/routers/xswitch.h"

class CmLayer;

class CSerial_XSwitch_EsSwitch : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_EsSwitch)

public:
    static constexpr int kLayerCount = 5;
    static constexpr int kLevels = 8;
    static constexpr uint8_t kAllLevels = 255;
    static constexpr int32_t kNumberLimit = 4096;
    static constexpr uint16_t kAllDestinations = 0xFFFF;
    static constexpr uint8_t kAck = 0x04;
    static constexpr uint8_t kNak = 0x05;
    /// Frames reaching this many bytes are refused.
    static constexpr std::size_t kFrameLimit = 256;
    /// A reply takes elements while its frame is shorter than this.
    static constexpr std::size_t kFillLimit = 240;
    static constexpr std::size_t kMaxData = 255;
    static constexpr std::size_t kBracketCount = 6;
    static constexpr uint32_t kFrameTimeoutMs = 1000;
    static constexpr uint32_t kFirstCommTimeoutMs = 1000;
    static constexpr uint32_t kCommTimeoutMs = 10000;
    static constexpr uint32_t kTraceLabels = 4;

    CSerial_XSwitch_EsSwitch();
    ~CSerial_XSwitch_EsSwitch() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    void ReceiveByte(uint8_t byte) override;
    /// A new connection starts between frames; an open port is said once in the trace.
    void OnConnected() override;
    /// Frame time-out, the start supervision, label changes pushed.
    void OnTick(uint32_t elapsedMs) override;
    /// Pushes the crosspoint as a one-element status (false outside 0..4095 or above level 7).
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Pushes the signal's crosspoint on every bound level.
    void OnTargetChanged(CmSignal* signal) override;

    // ---- for tests -----------------------------------------------------------------------------
    /// Parses one frame's data (the 12 zero bytes of the receive side appended here).
    void ParseFrame(std::span<const uint8_t> data);
    /// The text sent for a label: the bracketed form on level 0 for a bracketed signal.
    std::string LabelText(int level, CmSignal* signal, bool source);

private:
    struct SFrameState
    {
        uint8_t matrix = 0;
        uint8_t level = 0;
        uint16_t source = 0;
        uint16_t destination = 0;
        bool timed = false;
        uint8_t time[4] = {};
    };

    void Take(SFrameState& state, uint16_t source);
    void AnswerStatus(uint8_t matrix, uint8_t level, uint16_t start);
    void AnswerLabels(uint8_t matrix, uint8_t level, uint16_t start, bool sources);
    /// Appends the element, sending the elements so far first when the message is full (its
    /// frame 240 bytes or more, or its data past 255 bytes with the element).
    void AddElement(std::vector<uint8_t>& elements, const std::vector<uint8_t>& element);
    /// Sends one message: 23 01, the elements, 02.
    void SendMessage(const std::vector<uint8_t>& elements);
    void Send(const std::vector<uint8_t>& frame);
    /// The levels a request for `level` covers, up to the first unbound one.
    std::vector<int> RequestLevels(uint8_t level);

    std::mutex m_StateLock;  // the known takes
    router_helpers::KnownSourceTable m_Known{kLevels, kNumberLimit};

    // Parser and tick (item lock).
    length_sum_frame::Decoder m_Decoder{length_sum_frame::ESum::LengthAndData, kFrameLimit};
    uint32_t m_FrameCountdown = 0;
    uint32_t m_CommCountdown = kFirstCommTimeoutMs;
    bool m_bCommTimedOut = false;
};
