/*
 * Keeps a driver per bus address in m_Slaves and passes service events and bus messages on to it.
 * IdentifySlave fills a slot through CreateS101Slave, TickSlaves attaches the driver to the
 * configuration after its hold-off, DispatchMessage hands it later messages and RemoveSlave
 * empties the slot. Device information takes a longer way: the identity is put into the driver,
 * claimed in CRegisteredDevices, and then its values are written and its settings loaded. Claims
 * belong to the bus master, not to the driver, and last until the destructor.
 */
#include "comm/s101/s101_bus_master.h"

#include <mutex>
#include <optional>
#include <vector>

#include "app/application.h"
#include "comm/network_transport.h"
#include "comm/protocol_table.h"
#include "comm/s101/registered_devices.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "panels/model/panel.h"
#include "platform/guid.h"
#include "platform/settings_store.h"

MV_IMPLEMENT_DYNCREATE(CSerial_S101_BusMaster, CSerial_S101)
MV_REGISTER_DRIVER(CSerial_S101_BusMaster)

namespace s101_bus_master_detail {

struct SSlaveType
{
    uint16_t first;
    uint16_t last;
    S101SlaveFactory factory;
};

// A function-local static is built on first use, so a registration made during the static
// initialisation of another source file already finds it.
std::mutex& TypesLock()
{
    static std::mutex lock;
    return lock;
}

// To be used with TypesLock() held; it is built on first use for the same reason as the lock.
std::vector<SSlaveType>& Types()
{
    static std::vector<SSlaveType> types;
    return types;
}

/// The settings a driver writes while it takes in a message go to the store file in one write.
class SettingsBatch
{
public:
    // Without an application or a settings store m_Batch stays empty and the object does nothing.
    SettingsBatch()
    {
        const CApplication* app = GetApp();
        if (platform::SettingsStore* store = app ? app->GetSettingsStore() : nullptr)
            m_Batch.emplace(*store);
    }

private:
    std::optional<platform::SettingsStore::Batch> m_Batch;
};

}  // namespace s101_bus_master_detail

// Ranges include both ends and may overlap; the later registration then wins, because
// CreateS101Slave searches from the back.
void RegisterS101SlaveType(uint16_t first, uint16_t last, S101SlaveFactory factory)
{
    std::lock_guard hold(s101_bus_master_detail::TypesLock());
    s101_bus_master_detail::Types().push_back({first, last, std::move(factory)});
}

std::unique_ptr<CSerial_S101_Slave> CreateS101Slave(CSerial_S101_BusMaster* master, uint8_t address,
                                                    const s101::SIdentification& identification)
{
    S101SlaveFactory factory;
    {
        std::lock_guard hold(s101_bus_master_detail::TypesLock());
        const auto& types = s101_bus_master_detail::Types();
        // With 100 to 200 registered first and 150 to 150 after it, type 150 gets the second
        // factory and type 151 the first. The factory is copied, so that it runs below without the
        // lock and may itself register types.
        for (auto it = types.rbegin(); it != types.rend() && !factory; ++it)
            if (identification.deviceType >= it->first && identification.deviceType <= it->last)
                factory = it->factory;
    }
    if (factory)
        return factory(master, address, identification);
    return std::make_unique<CSerial_S101_Slave>(master, address, identification);
}

CSerial_S101_BusMaster::CSerial_S101_BusMaster() = default;

// The drivers were given a pointer to this bus master, so they are destroyed here, while its
// members still exist. Then each identity in m_Claims is released once, which matches the one
// holder that ClaimIdentity added for it.
CSerial_S101_BusMaster::~CSerial_S101_BusMaster()
{
    for (auto& slave : m_Slaves)
        slave.reset();
    for (const std::string& identity : m_Claims)
        CRegisteredDevices::Instance().Release(identity);
}

template <class Visit>
void CSerial_S101_BusMaster::ForEachSlave(Visit&& visit)
{
    for (auto& slave : m_Slaves)
        if (slave)
            visit(*slave);
}

// Takes an int, so that negative and too large addresses can be asked for; they give null like an
// empty slot.
CSerial_S101_Slave* CSerial_S101_BusMaster::GetSlave(int address) const
{
    return address >= 0 && address < kAddressCount ? m_Slaves[static_cast<size_t>(address)].get() : nullptr;
}

size_t CSerial_S101_BusMaster::GetSlaveCount() const
{
    size_t count = 0;
    for (const auto& slave : m_Slaves)
        count += slave != nullptr;
    return count;
}

// ---- port item events ---------------------------------------------------------------------------

void CSerial_S101_BusMaster::InitCommunication()
{
    CSerial_S101::InitCommunication();
    // Over TCP a non-zero "Trace Ethernet Devices" turns the trace on from the start, whatever
    // devices are on the bus.
    const CApplication* app = GetApp();
    if (app && dynamic_cast<CSerial_Connection_TCP*>(GetTransport()) &&
        app->GetProfileInt(CApplication::kSettings, "Trace Ethernet Devices", 0) != 0)
        SetTrace(true);
}

// Broadcasts of the communication service arrive without the item lock; the slaves are only
// ever reached under it.
void CSerial_S101_BusMaster::OnTargetChanged(CmSignal* signal)
{
    CxLockGuard hold(&GetItemLock(), CxLockGuard::eLockWrite);
    ForEachSlave([&](CSerial_S101_Slave& slave) { slave.OnTargetChanged(signal); });
}

void CSerial_S101_BusMaster::OnDocumentEvent(uint32_t a, uint32_t b)
{
    CxLockGuard hold(&GetItemLock(), CxLockGuard::eLockWrite);
    ForEachSlave([&](CSerial_S101_Slave& slave) { slave.OnDocumentEvent(a, b); });
}

void CSerial_S101_BusMaster::OnDocumentAttached()
{
    // Takes no lock, unlike the two broadcast handlers above, so the item lock has to be held by
    // the caller. The same goes for the next two handlers.
    ForEachSlave([&](CSerial_S101_Slave& slave) { AttachSlave(slave); });
}

void CSerial_S101_BusMaster::OnDocumentModified()
{
    ForEachSlave([](CSerial_S101_Slave& slave) { slave.OnConfigurationModified(); });
}

void CSerial_S101_BusMaster::OnDocumentDetached()
{
    ForEachSlave([&](CSerial_S101_Slave& slave) { DetachSlave(slave); });
}

void CSerial_S101_BusMaster::AttachSlave(CSerial_S101_Slave& slave)
{
    // The configuration is set before OnOnline, so the driver can already use it there;
    // DetachSlave goes the other way round and takes it away after OnOffline.
    slave.SetConfiguration(GetConfiguration());
    slave.OnOnline();
    slave.SetConnectionStatus(true);
}

void CSerial_S101_BusMaster::DetachSlave(CSerial_S101_Slave& slave)
{
    slave.OnOffline();
    slave.SetConfiguration(nullptr);
}

void CSerial_S101_BusMaster::SetStandbyState(bool standby)
{
    // The base class is told first, as IdentifySlave reads IsStandby() for drivers made later; the
    // existing ones are told here.
    CSerial_S101::SetStandbyState(standby);
    ForEachSlave([&](CSerial_S101_Slave& slave) { slave.SetRedundancyState(standby ? 1 : 0); });
}

// ---- the link engine's operations ---------------------------------------------------------------

void CSerial_S101_BusMaster::TickSlaves(uint32_t elapsedMs)
{
    ForEachSlave([&](CSerial_S101_Slave& slave) {
        slave.CountHoldOff(elapsedMs);
        // Takes one step per tick: when the configuration changes from one to another, this tick
        // detaches the driver and a later one attaches it to the new one. During the hold-off
        // neither happens, though OnTimer still runs.
        if (slave.GetHoldOff() == 0 && slave.GetMatrix() != GetConfiguration())
        {
            if (slave.GetMatrix())
                DetachSlave(slave);
            else
                AttachSlave(slave);
        }
        slave.OnTimer(elapsedMs);
    });
}

bool CSerial_S101_BusMaster::PreDispatchMessage(uint8_t address, const uint8_t* message, size_t length)
{
    if (address >= kAddressCount)
        return false;
    CSerial_S101_Slave* slave = GetSlave(address);
    // An address without a driver gives true, so a device that is not known yet is not turned away
    // here; otherwise HandleTemperature decides.
    return !slave || slave->HandleTemperature(address, message, length);
}

void CSerial_S101_BusMaster::TakeIdentification(CSerial_S101_Slave& slave, uint8_t address,
                                                const s101::SIdentification& identification)
{
    slave.SetName(identification.name);
    slave.SetVersion(identification.version);
    slave.SetDeviceType(identification.deviceType);
    // The number kept may differ from the reported one, since the bus address goes into it as
    // well.
    slave.SetDeviceNumber(s101::EffectiveDeviceNumber(identification.deviceNumber, address));
}

// Returns true when the address has a driver after the message, whether new or known. A removal, a
// message that cannot be parsed or a driver that could not be made gives false.
bool CSerial_S101_BusMaster::IdentifySlave(uint8_t address, const uint8_t* message, size_t length)
{
    // The length is tested before bytes 1 and 2 are read, so the order of these conditions
    // matters.
    if (address >= kAddressCount || length < 3 || message[1] != s101::eeIdentification ||
        message[2] == s101::eeIdentifyRemoval)
        return false;
    const std::optional<s101::SIdentification> identification = s101::ParseIdentification(message, length);
    if (!identification)
        return false;
    std::unique_ptr<CSerial_S101_Slave>& slot = m_Slaves[address];
    if (!slot)
    {
        // Has to come before the driver is made: the new driver gets its redundancy state from
        // IsStandby() further down.
        if (identification->deviceType == kDeviceTypeStandbyFirst)
            CSerial_S101::SetStandbyState(true);  // the flag alone: the other slaves are not told
        // A factory that throws must not stop the bus. The slot stays empty, so a later
        // identification of the address tries again.
        try
        {
            slot = CreateS101Slave(this, address, *identification);
        }
        catch (const std::exception& error)
        {
            TracePlain("\v%s-%03d - Driver of device type %d not created: %s\v", GetDisplayName().c_str(), address,
                       identification->deviceType, error.what());
        }
        if (!slot)
            return false;
        TakeIdentification(*slot, address, *identification);
        // Starts the wait before TickSlaves attaches the driver; identifications repeated in that
        // time are ignored below.
        slot->SetHoldOff(CSerial_S101_Slave::kHoldOffMs);
        s101_bus_master_detail::SettingsBatch batch;
        // Comes after TakeIdentification, so the driver starts with its name, version, type and
        // number in place.
        slot->Reinitialize();
        slot->SetRedundancyState(IsStandby() ? 1 : 0);
        const CApplication* app = GetApp();
        // Here the setting holds a device type, unlike "Trace Ethernet Devices" in
        // InitCommunication: the trace of the whole bus goes on when a device of that type
        // appears.
        if (app && dynamic_cast<CSerial_Connection_TCP*>(GetTransport()) &&
            app->GetProfileInt(CApplication::kSettings, "Trace Ethernet Device", 0) == identification->deviceType)
            SetTrace(true);
        return true;
    }
    // The device was identified a moment ago; the repeat is accepted but changes nothing and does
    // not prolong the hold-off.
    if (slot->GetHoldOff() != 0)
        return true;
    slot->SetHoldOff(CSerial_S101_Slave::kHoldOffMs);
    // Only a reset brings new values and a new start. Other kinds from a known device just begin
    // another hold-off.
    if (identification->kind == s101::eeIdentifyReset)
    {
        TakeIdentification(*slot, address, *identification);
        s101_bus_master_detail::SettingsBatch batch;
        slot->Reinitialize();
    }
    return true;
}

void CSerial_S101_BusMaster::RemoveSlave(uint8_t address)
{
    // The identity stays in m_Claims, so its registered entry keeps a holder and cannot be evicted
    // while this bus master exists, even if the device does not come back.
    if (address < kAddressCount)
        m_Slaves[address].reset();
}

bool CSerial_S101_BusMaster::DispatchMessage(uint8_t address, const uint8_t* message, size_t length)
{
    if (address >= kAddressCount)
        return false;
    CSerial_S101_Slave* slave = GetSlave(address);
    // The message must have at least two bytes, as its second one is read without a test of the
    // length. Device information, firmware replies and layout reports count as handled even
    // without a driver; other messages need one.
    switch (message[1])
    {
    case s101::eeDeviceInformation:
        OnDeviceInformation(address, message, length);
        return true;
    case s101::eeFirmwareReply:
        if (slave)
            slave->HandleFirmwareReply(message, length);
        return true;
    case s101::eeLayoutReport:
        if (slave)
            slave->HandleMessage(address, message, length);
        return true;
    default:
        if (slave)
            slave->HandleMessage(address, message, length);
        return slave != nullptr;
    }
}

/// a 80: no identity (answered with a new GUID: a 00 g0..g15); a 80 hw0..hw5 [serial 0..4];
/// a 80 g0..g15 [serial 0..4].
void CSerial_S101_BusMaster::OnDeviceInformation(uint8_t address, const uint8_t* message, size_t length)
{
    CSerial_S101_Slave* slave = GetSlave(address);
    // Just the address and the command. The answer has 18 bytes and is sent even when the address
    // has no driver; nothing is registered until a message brings an identity.
    if (length == 2)
    {
        std::vector<uint8_t> assignment = {address, s101::eeDeviceInformationRequest};
        const std::array<uint8_t, 16> guid = platform::ToBytes(platform::NewGuid());
        assignment.insert(assignment.end(), guid.begin(), guid.end());
        QueueFrame(assignment.data(), assignment.size(), true);
        return;
    }
    // Two leading bytes, the identity and 0 to 4 serial bytes: 2 + 6 gives 8 to 12, and 2 + 16
    // gives 18 to 22. TakeDeviceIdentity relies on these ranges.
    const bool byHardware = length >= 8 && length <= 12;
    const bool byGuid = length >= 18 && length <= 22;
    if (!byHardware && !byGuid)
    {
        TracePlain("\v%s-%03d - Device information of %d bytes ignored\v", GetDisplayName().c_str(), address,
                   static_cast<int>(length));
        return;
    }
    if (!slave)
        return;
    // The identity before this message stays when the new one may not be registered.
    const std::array<uint8_t, 6> hardware = slave->GetHardwareAddress();
    const std::array<uint8_t, 16> guid = slave->GetGuid();
    const std::array<uint8_t, 4> serial = slave->GetSerial();
    const uint8_t serialCount = slave->GetSerialCount();
    const std::string overriding = slave->GetOverrideIdentity();
    s101_bus_master_detail::SettingsBatch batch;
    // The new identity goes into the driver before the claim, because ClaimIdentity asks the
    // driver for the identity's text.
    TakeDeviceIdentity(*slave, message, length);
    if (!ClaimIdentity(*slave))
    {
        slave->SetHardwareAddress(hardware.data());
        slave->SetGuid(guid.data());
        slave->SetSerial(serial.data(), serialCount);
        slave->SetOverrideIdentity(overriding);
        return;
    }
    // The order counts: the key is written under the claimed identity, then the settings stored
    // there are loaded, and the driver starts again with them.
    WriteRegisteredValues(*slave);
    slave->LoadRegisteredSettings();
    slave->Reinitialize();
}

// Needs a length that OnDeviceInformation has let through; another one could make the subtractions
// below wrap or read past the message.
void CSerial_S101_BusMaster::TakeDeviceIdentity(CSerial_S101_Slave& slave, const uint8_t* message, size_t length)
{
    if (length <= 12)
    {
        slave.SetHardwareAddress(message + 2);
        slave.SetSerial(message + 8, length - 8);
        return;
    }
    std::array<uint8_t, 16> bytes{};
    std::copy_n(message + 2, bytes.size(), bytes.begin());
    const std::string guidText = platform::ToString(platform::FromBytes(bytes), true);
    std::string key;
    // Length 19 means a GUID with exactly one serial byte; with any other serial length no panel
    // is looked up. On a match the driver gets the panel's key as its override and its GUID is
    // left as it was.
    if (length == 19 && FindOverridingPanel(guidText, key))
    {
        TraceHighlighted("Override: %s\v", key.c_str());
        slave.SetOverrideIdentity(key);
    }
    else
        slave.SetGuid(message + 2);
    // A GUID message does not replace a serial the driver already has, while a hardware address
    // message above does.
    if (slave.GetSerialCount() == 0)
        slave.SetSerial(message + 18, length - 18);
}

// The first panel with this key wins and panels without a key are passed over. `key` is set only
// when the result is true.
bool CSerial_S101_BusMaster::FindOverridingPanel(const std::string& guidText, std::string& key) const
{
    CDocRef document;
    if (!document.IsValid())
        return false;
    for (CPanel* panel : GetPanels(document->GetMatrix()))
        if (panel && !panel->PeekSoftwarePanelKey().empty() && panel->PeekSoftwarePanelKey() == guidText)
        {
            key = panel->PeekSoftwarePanelKey();
            return true;
        }
    return false;
}

bool CSerial_S101_BusMaster::ClaimIdentity(const CSerial_S101_Slave& slave)
{
    const CApplication* app = GetApp();
    platform::SettingsStore* store = app ? app->GetSettingsStore() : nullptr;
    std::string identity;
    // True also stands for "nothing to claim": no store, no application key, no identity yet, or
    // one this bus master already holds. A device that repeats its information therefore adds no
    // second holder, which the single release in the destructor would not undo.
    if (!store || app->ApplicationKeyPath().empty() || !slave.GetIdentityText(identity, false) ||
        m_Claims.count(identity) != 0)
        return true;
    // Counts the different identities claimed over the life of this bus master, including those of
    // removed drivers. The exchange lets the trace line out once, not for each further device.
    if (GetInboundListener() && !GetConnection() && m_Claims.size() >= kMaxClaimsPerPeerConnection)
    {
        if (!std::exchange(m_bClaimsTraced, true))
            TracePlain("\v*** %s: a connection from a peer registers at most %zu devices; \"%s\" and later "
                       "ones are not registered\v",
                       GetDisplayName().c_str(), kMaxClaimsPerPeerConnection, identity.c_str());
        return false;
    }
    // Read as a signed number and checked before the cast: -1 would otherwise become 4294967295
    // and lift the limit, whereas zero and negative values now give kMinimumLimit.
    const int32_t limit = app->GetProfileInt(CApplication::kSettings, "Registered Device Limit",
                                             static_cast<int32_t>(CRegisteredDevices::kDefaultLimit));
    if (!CRegisteredDevices::Instance().Claim(*store, app->ApplicationKeyPath() + "\\Registered Devices", identity,
                                              limit > 0 ? static_cast<uint32_t>(limit) : CRegisteredDevices::kMinimumLimit))
        return false;
    // Entered only after a successful claim, since the destructor releases whatever is in this
    // set.
    m_Claims.insert(identity);
    return true;
}

// Runs each time a device's identity has been accepted, so the port, address and version in the
// store follow a device that has moved or been updated.
void CSerial_S101_BusMaster::WriteRegisteredValues(CSerial_S101_Slave& slave)
{
    const CApplication* app = GetApp();
    platform::SettingsStore* store = app ? app->GetSettingsStore() : nullptr;
    const std::string path = slave.GetSettingsPath();
    if (!store || path.empty())
        return;  // no identity: no key
    store->SetString(path, "Port", GetDisplayName());
    // "ID" is the address on the bus, while "Identifier" below is the device type.
    store->SetDword(path, "ID", slave.GetAddress());
    store->SetString(path, "Name", slave.GetName());
    store->SetDword(path, "Identifier", slave.GetDeviceType());
    store->SetDword(path, "Version", slave.GetVersion());
    // The GUID is written for drivers without a valid hardware address; for the others no GUID
    // value is written here.
    if (!slave.HasValidHardwareAddress())
        store->SetString(path, "GUID", platform::ToString(platform::FromBytes(slave.GetGuid()), true));
}
