// CSerial_XSwitch_SMS7000_RiedelArtist: a Riedel Artist intercom, which speaks the Series 7000
// native protocol as a controller, sees the system as a router. Protocol key
// "X-Switch-Riedel-Artist-SMS7000". Only driver layer 0 is used; numbers on the wire are 1-based.
//
//     "QN\tS" / "QN\tD"   source / destination names (label 1), collected into replies of
//                         about 100 characters, all but the last marked "more follows"
//     "QN\tL"             one level, "Intercom"
//     "BK\tF"             the status word: 0x14 when the configuration changed, 0x10 when the
//                         source names changed since they were last read; "BK\tf\t<bits>" clears
//     "QJ"                a "JQ" per target whose requested source changed since last reported
// The engine's takes are only recorded (SetCrosspoint); the intercom reads them at its next
// "QJ". The intercom's own takes are not taken over.
//
// Each reply waits for the intercom's ACK, NAK or next frame; an unanswered reply is repeated
// every 500 ms; a refused one goes out again for at most 10 NAK frames in a row.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint ("Requests" thread) only stores into the requested sources (atomic entries).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/soh_frame.h"
#include "drivers/routers/sms7000_family.h"
#include "drivers/routers/xswitch.h"

class CmLayer;
class CmSignal;

class CSerial_XSwitch_SMS7000_RiedelArtist : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_SMS7000_RiedelArtist)

public:
    static constexpr int kLayerCount = 8;
    /// Targets the tables hold; takes of higher targets are refused.
    static constexpr int32_t kTargetLimit = 1024;
    /// Names and targets offered at most.
    static constexpr int32_t kMaxCount = 999;
    static constexpr uint32_t kReplyTimeoutMs = 500;
    static constexpr uint16_t kInitialStatus = 0x34;
    static constexpr uint16_t kStatusSourceNames = 0x10;
    static constexpr uint16_t kStatusConfiguration = 0x04;
    static constexpr uint32_t kInitialSerial = 0xFFFF0048u;
    /// A name reply is sent once its collected text is longer than this.
    static constexpr size_t kCollectLimit = 100;

    CSerial_XSwitch_SMS7000_RiedelArtist();
    ~CSerial_XSwitch_SMS7000_RiedelArtist() override;

    void ReceiveByte(uint8_t byte) override;
    /// Initialises once the intercom spoke; sends the queued replies one at a time; repeats an
    /// unanswered reply.
    void OnTick(uint32_t elapsedMs) override;
    /// Once initialised and for targets below 1024: records the source for the next "QJ".
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Traces a port that admits every peer (TraceOpenRouterRole).
    void OnConnected() override { TraceOpenRouterRole(); }

    // ---- state, for tests --------------------------------------------------------------------
    bool IsInitialised() const { return m_bInitialised.load(); }
    uint16_t GetStatusWord() const { return m_Status; }
    int32_t GetRequestedSource(int32_t target) const;
    int32_t GetReportedSource(int32_t target) const;

private:
    void HandleRequest(std::string_view text);
    void QueueNames(bool sources);
    void UpdateStatus();
    void QueueCrosspoints();
    void Queue(std::string_view text, bool more);
    void SendMessage(const CQueued_MessagePtr& message);
    void Trace(const char* direction, std::string_view text, char colour);
    std::string CurrentSourceName(CmSignal* source) const;
    /// Driver layer 0 while a configuration is loaded, else null.
    CmLayer* ServedLayer();

    std::array<std::atomic<int32_t>, kTargetLimit> m_Requested;
    std::array<int32_t, kTargetLimit> m_Reported{};
    uint16_t m_Status = kInitialStatus;
    uint32_t m_SeenSerial = kInitialSerial;
    std::vector<std::string> m_StoredSourceNames;
    soh_frame::Decoder m_Decoder;
    sms7000::RefusalBook m_Refusals;
    bool m_bLink = false;
    std::atomic<bool> m_bInitialised{false};
    bool m_bMoreFollows = false;
    uint32_t m_ReplyTimer = 0;
};
