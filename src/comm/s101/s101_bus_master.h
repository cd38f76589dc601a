// CSerial_S101_BusMaster: the protocol "ConsoleBus" (category "S101.2 Bus"). It owns one S101 bus
// (the link engine of CSerial_S101) and everything on it: one driver object per identified
// device (CSerial_S101_Slave or a derived class chosen by the device type), the devices' entries
// under "Registered Devices" in the settings store, the routing of every received message to the
// driver of its address, and the configuration events and redundancy changes passed on to all
// drivers.
//
// A device's road: it answers a poll (CSerial_S101), is asked who it is, announces itself
// (a 81 ..: IdentifySlave creates the driver), tells its hardware address or GUID (a 80 ..: the
// registry values are written, the driver's settings loaded), and 200 ms after each
// identification (the hold-off) the driver is bound to the loaded configuration and goes online.
// It is deleted when its address falls silent or it announces its removal.
//
// Registered devices are bounded (registered_devices.h); a bus master made for a socket that the
// panels port accepted from any peer (no configured connection took it) claims at most
// kMaxClaimsPerPeerConnection identities, so one peer cannot fill the key by itself.
//
// Device types without a driver of their own get the base slave; later drivers add theirs with
// RegisterS101SlaveType.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "comm/s101/s101_port.h"
#include "comm/s101/s101_slave.h"

/// Makes the driver of one device type.
using S101SlaveFactory = std::function<std::unique_ptr<CSerial_S101_Slave>(
    CSerial_S101_BusMaster* master, uint8_t address, const s101::SIdentification& identification)>;

/// Registers the driver of the device types first..last (inclusive); a later registration of a
/// type wins. Static initialisers of the drivers call it.
void RegisterS101SlaveType(uint16_t first, uint16_t last, S101SlaveFactory factory);
/// The driver of the type (the base slave when none is registered).
std::unique_ptr<CSerial_S101_Slave> CreateS101Slave(CSerial_S101_BusMaster* master, uint8_t address,
                                                    const s101::SIdentification& identification);

class CSerial_S101_BusMaster : public CSerial_S101
{
    MV_DECLARE_DYNCREATE(CSerial_S101_BusMaster)

public:
    /// The device type whose driver is made with the master's standby flag set first.
    static constexpr uint16_t kDeviceTypeStandbyFirst = 1420;
    /// Device identities one connection from an unconfigured peer may register.
    static constexpr size_t kMaxClaimsPerPeerConnection = 32;

    CSerial_S101_BusMaster();
    /// Deletes every slave and lets its registered identities go.
    ~CSerial_S101_BusMaster() override;

    // ---- port item overrides -------------------------------------------------------------------
    /// Over TCP with "Trace Ethernet Devices" (application settings) not 0: tracing on.
    void InitCommunication() override;
    void OnTargetChanged(CmSignal* signal) override;
    void OnDocumentEvent(uint32_t a, uint32_t b) override;
    void OnDocumentAttached() override;
    void OnDocumentModified() override;
    void OnDocumentDetached() override;

    // ---- the link engine's operations --------------------------------------------------------------
    void TickSlaves(uint32_t elapsedMs) override;
    bool PreDispatchMessage(uint8_t address, const uint8_t* message, size_t length) override;
    bool DispatchMessage(uint8_t address, const uint8_t* message, size_t length) override;
    bool IdentifySlave(uint8_t address, const uint8_t* message, size_t length) override;
    void RemoveSlave(uint8_t address) override;
    void SetStandbyState(bool standby) override;

    /// The slave at the address, or null.
    CSerial_S101_Slave* GetSlave(int address) const;
    size_t GetSlaveCount() const;

private:
    /// a 80 ...: device information.
    void OnDeviceInformation(uint8_t address, const uint8_t* message, size_t length);
    /// The hardware address (8..12 bytes) or GUID (18..22 bytes) of a device information message,
    /// with its serial bytes.
    void TakeDeviceIdentity(CSerial_S101_Slave& slave, const uint8_t* message, size_t length);
    /// A GUID-identified device: the configuration's panel whose software-panel key it is.
    bool FindOverridingPanel(const std::string& guidText, std::string& key) const;
    /// Whether the slave's identity may be registered now (claimed for this connection).
    bool ClaimIdentity(const CSerial_S101_Slave& slave);
    /// "Port", "ID", "Name", "Identifier", "Version" (and "GUID") under the device's key.
    void WriteRegisteredValues(CSerial_S101_Slave& slave);
    /// Binds the slave to the master's configuration and takes it online.
    void AttachSlave(CSerial_S101_Slave& slave);
    void DetachSlave(CSerial_S101_Slave& slave);
    /// Refreshes name, version, type and device number from an identification.
    void TakeIdentification(CSerial_S101_Slave& slave, uint8_t address, const s101::SIdentification& identification);
    template <class Visit>
    void ForEachSlave(Visit&& visit);

    std::array<std::unique_ptr<CSerial_S101_Slave>, kAddressCount> m_Slaves;
    /// The identities this connection claimed (held until it ends).
    std::set<std::string> m_Claims;
    bool m_bClaimsTraced = false;
};
