// CSerial_S101_Slave_MX2 (type 1402): a crosspoint device of 26 outputs (targets 0..25), each fed
// by at most one of 24 inputs (sources 1..24; 0 is no source). The slave is a router for the
// engine on one layer ("Layer-00"): it executes the crosspoints the engine makes there and reports
// the device's actual crosspoints back as inbound connects.
//
// Messages (a the address):
//
//     a 13 CC                       state request
//     a 11 CC r0 w0 r1 w1 ...       register writes (pairs of register and value)
//     a 93 x regs...                full state: the register image from register 0
//     a 91 x r0 w0 r1 w1 ...        register changes
//
// Registers t, t + 26 and t + 52 hold bits 0-7, 8-15 and 16-23 of target t's source mask; source
// s is bit s - 1. Targets 0..23 and 24..25 form two groups; a source feeds at most one target of a
// group.
//
// A switch, break before make:
//
//     request --current source not 0--> off message, switch delay 500 ms (100 ms on 24, 25)
//       --> on message --> device confirms (91) --> delay over: request done
//     every message holds the next back for 200 ms or until the device's next change report
//
// Threads: Connect runs on the "Requests" thread without the bus item's lock, the tick and the
// messages under it; the per-target tables are shared under the slave's own innermost lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "comm/s101/s101_slave.h"
#include "comm/s101/s101_layer_router.h"

class CmLayer;

class CSerial_S101_Slave_MX2 : public CSerial_S101_Slave
{
public:
    static constexpr uint16_t kDeviceType = 1402;
    static constexpr int32_t kTargets = 26;
    static constexpr int32_t kSources = 24;
    static constexpr int32_t kFirstGroupTargets = 24;
    static constexpr uint32_t kDelayMs = 500;
    static constexpr uint32_t kSecondGroupDelayMs = 100;
    static constexpr uint32_t kSendHoldMs = 200;
    static constexpr uint32_t kStateRequestMs = 100;
    static constexpr size_t kRegisters = 256;

    enum ECommand : uint8_t
    {
        eeWrite = 0x11,
        eeStateRequest = 0x13,
        eeChanges = 0x91,
        eeState = 0x93,
    };
    static constexpr uint8_t kCommandMarker = 0xCC;

    /// Registers with the router interfaces.
    CSerial_S101_Slave_MX2(CSerial_S101_BusMaster* master, uint8_t address, const s101::SIdentification& identification);
    /// Leaves the router interfaces first.
    ~CSerial_S101_Slave_MX2() override;

    void OnOnline() override;
    /// The layer of the configuration that goes is let go.
    void OnOffline() override;
    void Reinitialize() override;
    void Tick(uint32_t elapsedMs) override;
    bool HandleMessage(uint8_t address, const uint8_t* message, size_t length) override;
    /// Target t (0..25) is to show source s (0..24); others of the group with s lose it.
    virtual void ShowCrosspoint(int32_t target, int32_t source);

    /// The router interface the slave registers.
    CInterface_XSwitch* GetRouterInterface() { return &m_Router; }
    CmLayer* GetBoundLayer() const;
    int32_t GetCurrentSource(int32_t target) const;
    int32_t GetRequestedSource(int32_t target) const;
    bool HasStateReceived() const { return m_bStateReceived; }

private:
    struct STarget
    {
        uint32_t delay = 0;
        int32_t requested = -1;
        int32_t reported = -1;
        int32_t current = -1;
    };

    /// Sources from the register image; reports what changed. Called with m_Lock held.
    void Decode(std::vector<std::pair<int32_t, int32_t>>& reports);
    void Report(const std::vector<std::pair<int32_t, int32_t>>& reports);
    /// The off or on message of target t for source s (0: off); empty when nothing changes.
    std::vector<uint8_t> BuildSwitch(int32_t target, int32_t source) const;

    bool m_bStateReceived = false;
    CS101_LayerRouter<CSerial_S101_Slave_MX2> m_Router{*this};
    mutable std::mutex m_Lock;  // innermost: the tables below and the bound layer
    CmLayer* m_pLayer = nullptr;
    uint32_t m_SendHold = 0;
    std::array<STarget, 32> m_Targets{};
    uint32_t m_StateRequestCountdown = kStateRequestMs;
    std::array<uint8_t, kRegisters> m_Registers{};
};
