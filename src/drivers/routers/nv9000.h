// CSerial_XSwitch_NV9000: an NV9000 router system over TCP. Protocol key
// "X-Switch-nVision-NV9000-tcpip". Packets are big-endian 32-bit words after a 16-byte header:
//
//     14 | sequence | total length (header included) | message type
//
//     0x3000      take: 0x1122, destination, N, N x (level, source, level, 1)
//     0x3012      list request: list (0..3), 0, 512, 0
//     0x3017      list subscribe A: N, N x (number, 0);  0x3004 subscribe B: N, N x (0, number)
//     0x80003006  status: -, count, 20-byte entries (dst, dst level, src, src level, -)
//     0x300B      status: count, 28-byte entries (-, dst, dst level, src, src level, -, -)
//     0x80000000  acknowledgement: sequence, status code (traced with its text)
//     0x80003012  list answer: -, count, 16-byte entries (kind, number, 8-character name)
//
// The engine's crosspoints are collected per destination and go out as one take each at
// ExecuteSalvo. A list answer's kind-3 numbers are subscribed in packets of at most 500. An NV9000
// level is the driver layer. A length word outside 16..8192 cannot frame a packet: the
// connection is closed (traced) so that the next one starts in step. Counts are bounded by the
// packet's length. The driver is a node of the published object tree ("Reflect Identifier").
//
// Threads: ReceiveByte and OnTick run under the item lock; SetCrosspoint and ExecuteSalvo come
// from the "Requests" thread: the pending salvo has its own reader/writer lock; the sequence
// counter is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/read_write_lock.h"
#include "drivers/routers/nvision_wire.h"
#include "drivers/routers/xswitch.h"
#include "gadgets/reflect_hub.h"

class CSerial_XSwitch_NV9000 : public CSerial_XSwitch, public CReflectTarget
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_NV9000)

public:
    static constexpr int kLayerCount = 256;
    static constexpr uint32_t kHeaderWord = 14;
    static constexpr std::size_t kHeaderBytes = 16;
    static constexpr std::size_t kMaxPacket = 8192;
    static constexpr uint32_t kFirstSequence = 0x10001000;
    static constexpr uint32_t kClientWord = 0x1122;
    static constexpr std::size_t kSubscribeBatch = 500;
    static constexpr uint32_t kRetryIntervalMs = 500;
    static constexpr uint32_t kLossLimitMs = 12000;
    static constexpr int32_t kAllowanceMs = 500;

    /// Message types.
    enum EType : uint32_t
    {
        eTake = 0x3000,
        eListRequest = 0x3012,
        eSubscribeA = 0x3017,
        eSubscribeB = 0x3004,
        eStatus = 0x80003006,
        eStatusB = 0x300B,
        eAcknowledge = 0x80000000,
        eListAnswer = 0x80003012,
    };

    /// One destination's take: a source per level.
    struct Salvo
    {
        struct SalvoSource
        {
            int32_t level = 0;
            int32_t source = 0;
        };
        int32_t destination = 0;
        std::vector<SalvoSource> sources;
    };

    /// The status text of an acknowledgement's code.
    static const char* StatusText(uint32_t code);

    CSerial_XSwitch_NV9000();
    ~CSerial_XSwitch_NV9000() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    void ReceiveByte(uint8_t byte) override;
    /// Reply supervision; the first tick of a running item reloads the settings.
    void OnTick(uint32_t elapsedMs) override;
    /// With a configuration: the list requests.
    void OnConnected() override;
    /// Reloads the bindings, then asks for the four lists when the connection is open.
    void OnDocumentAttached() override;
    /// Base bindings, then "Reflect Identifier" (registered again when it changed).
    void LoadSettings() override;
    /// Collects the crosspoint into its destination's take; true.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Sends one take per collected destination.
    void ExecuteSalvo() override;
    void OnCommunicationRestored(bool wasNotOk) override;
    void OnCommunicationLost() override;
    virtual bool CheckRunning();

    // ---- CReflectTarget ------------------------------------------------------------------------
    /// Requests from the published tree go to the item's reflect queue.
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    // ---- for tests -----------------------------------------------------------------------------
    void HandlePacket(std::span<const uint8_t> packet);
    /// Subscribes the numbers: list subscribe A, then B, in packets of at most 500 pairs.
    void Subscribe(const std::vector<uint32_t>& numbers);
    std::vector<Salvo> GetPendingSalvo();
    std::string GetReflectIdentifier();

private:
    std::vector<uint8_t> Header(uint32_t type, std::size_t words);
    void SendPacket(const std::vector<uint8_t>& packet);
    void SendList(EType type, const std::vector<uint32_t>& numbers);
    void RequestLists();
    void OnStatus(std::span<const uint8_t> packet, std::size_t countAt, std::size_t first, std::size_t size,
                  std::size_t destinationAt);
    void OnListAnswer(std::span<const uint8_t> packet);
    void TracePacket(const char* direction, std::span<const uint8_t> packet);

    std::atomic<uint32_t> m_Sequence{kFirstSequence};
    CxReadWriteLockObject m_SalvoLock;
    std::vector<std::shared_ptr<Salvo>> m_Salvo;  // m_SalvoLock
    std::mutex m_ReflectLock;                     // m_ReflectIdentifier
    std::string m_ReflectIdentifier;

    // Parser and tick (item lock).
    nvision_wire::Framer m_Framer;
    bool m_bRunning = false;
};
