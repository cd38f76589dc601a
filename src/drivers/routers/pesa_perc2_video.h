// CSerial_XSwitch_Pesa_Perc2PhysicalVideo: the video matrix of a PESA router driven directly
// over PERC2 (comm/perc2_message.h), protocol key "X-Switch-Pesa-Perc2-Physical-Video". One
// layer; the router numbers targets and sources from 1, "Target Offset" shifts the layer's
// targets onto the router's.
//
//     connected / item running: Register for notifications (140); connected also Request all
//                               crosspoints (226), as does a configuration attach
//     take:        Connect (275 synchronous, or 125 plain), then Request sources of the target
//     205, kind 0x04000000:  source, target: one crosspoint
//     227:         one byte, count, first target, count sources: a run of targets
//     2:           NAK, traced
//
// No reply supervision: every message counts as valid communication, a closed transport as lost.
// A length field past the 16384-byte buffer closes the connection, so that the next one starts
// in step.
//
// Threads: ReceiveByte (I/O thread), OnTick ("Timer" thread), OnConnected, OnDisconnected and the
// attach run under the item lock; SetCrosspoint comes from the "Requests" thread without it. The
// cache and settings are guarded by m_StateLock; reports are made after it is released.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "comm/perc2_message.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Pesa_Perc2PhysicalVideo : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Pesa_Perc2PhysicalVideo)

public:
    enum class EOpcode : uint32_t
    {
        Nak = 2,             // in: the router refused a message
        PlainConnect = 125,  // out: FF FF FF FF, 1, strobe, target, source
        Register = 140,      // out: 04 08 40 00
        Notification = 205,  // in: source, target, kind (32 bits each)
        RequestSources = 226,  // out: strobe, count, first target
        Sources = 227,       // in: one byte, count, first target, count sources
        SyncConnect = 275,   // out: FF FF FF FF, 1, strobe, sync, target, source
    };
    static constexpr uint32_t kCrosspointKind = 0x04000000;
    static constexpr int32_t kTableSize = 4800;
    static constexpr size_t kBufferSize = 16384;

    CSerial_XSwitch_Pesa_Perc2PhysicalVideo();
    ~CSerial_XSwitch_Pesa_Perc2PhysicalVideo() override;

    /// The base's layer bindings, then "Target Count", "Target Offset", "Strobe", "Sync" and "Use
    /// Sync Command" (missing ones stored with their defaults, but for the offset).
    void LoadSettings() override;
    void ReceiveByte(uint8_t byte) override;
    /// Only CheckRunning.
    void OnTick(uint32_t elapsedMs) override;
    void OnConnected() override;
    void OnDisconnected() override;
    void OnDocumentAttached() override;
    void OnCommunicationLost() override;
    /// Layer 0, targets from the offset to offset + target count - 1: a connect and a request of
    /// the target's source.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Running flag (`IsItemRunning`); on becoming running the cache is forgotten, the settings
    /// read again and the driver registers for notifications.
    virtual bool CheckRunning();

    // ---- for tests ---------------------------------------------------------------------------
    int32_t GetTargetCount() const;
    int32_t GetTargetOffset() const;

    /// What the audio form of the same direct control does differently.
    struct SVariant
    {
        const char* medium;             // "Video", "Audio": in the traces
        uint8_t registerPayload[4];     // the notification mask of Register
        bool useSyncDefault;            // "Use Sync Command" when missing
        int32_t otherCodeTargets;       // targets of a "Target Count" code past 2
        bool requestSourcesAfterTake;   // read the target's source after a connect
    };

protected:
    explicit CSerial_XSwitch_Pesa_Perc2PhysicalVideo(const SVariant& variant);
    /// A message to the router (the PERC2 framing), traced with `what`.
    void SendPerc2Message(uint32_t command, std::span<const uint8_t> payload, const char* what);
    /// Every complete message, after the driver's own handling, with no lock held.
    virtual void OnPerc2Message(uint32_t /*command*/, std::span<const uint8_t> /*payload*/) {}

private:
    struct SReport
    {
        int32_t position, source;
    };
    void SendMessage(EOpcode opcode, std::span<const uint8_t> payload, const char* what);
    void RegisterNotifications();
    void RequestAllCrosspoints();
    void RequestTargetSources(uint16_t target);
    void ForgetCache();
    void ProcessMessage();
    // With m_StateLock held.
    void UpdateCrosspointLocked(uint32_t position, uint32_t sourceNumber, std::vector<SReport>& reports);

    perc2::Reader m_Reader{kBufferSize};
    mutable std::mutex m_StateLock;
    std::vector<uint32_t> m_Cache;
    int32_t m_TargetCount = kTableSize;
    int32_t m_TargetOffset = 0;
    uint8_t m_Strobe = 0;
    uint8_t m_Sync = 1;
    bool m_bUseSync = true;
    bool m_bRunning = false;
    SVariant m_Variant;
};
