/*
 * Drives the port servers of the bus: it registers one class for three device types and, on
 * Reinitialize, enters the TCP ports such a device offers into the connection list. Control starts
 * in Reinitialize, which asks for initialisation, waits for an identity, then uses device type and
 * version to decide which ports EnsurePort adds. HandleMessage traces the layout report and passes
 * each message on to the base class.
 */
#include "comm/s101/s101_port_server.h"

#include <cstdio>

#include "app/application.h"
#include "comm/network_transport.h"
#include "comm/s101/s101_bus_master.h"
#include "core/trace.h"

namespace s101_port_server_detail {

constexpr char kPortsSection[] = "Ports";

// The initialiser runs with the program's static objects, so the three types are known before a
// bus creates devices. They share one factory, and the driver tells them apart later by
// GetDeviceType.
const bool g_PortServerRegistered = [] {
    const S101SlaveFactory factory = [](CSerial_S101_BusMaster* master, uint8_t address,
                                        const s101::SIdentification& identification) {
        return std::make_unique<CSerial_S101_Slave_VadodOvidad>(master, address, identification);
    };
    RegisterS101SlaveType(CSerial_S101_Slave_VadodOvidad::kTypeCommServer,
                          CSerial_S101_Slave_VadodOvidad::kTypeCommServer, factory);
    RegisterS101SlaveType(CSerial_S101_Slave_VadodOvidad::kTypeNxs, CSerial_S101_Slave_VadodOvidad::kTypeNxs, factory);
    RegisterS101SlaveType(CSerial_S101_Slave_VadodOvidad::kTypeNxsPanel,
                          CSerial_S101_Slave_VadodOvidad::kTypeNxsPanel, factory);
    return true;
}();

}  // namespace s101_port_server_detail

void CSerial_S101_Slave_VadodOvidad::SetRedundancyState(uint8_t standby)
{
    SetRedundancyStateTraced(standby);
}

void CSerial_S101_Slave_VadodOvidad::EnsurePort(uint32_t address, int port, const std::string& name)
{
    CApplication* app = GetApp();
    if (!app)
        return;
    char key[48];
    // Shifts bind tighter than &, so each term is one address byte, top byte first. The longest
    // possible key has 33 characters and fits the buffer.
    std::snprintf(key, sizeof key, "%u.%u.%u.%u:%d (TCP)", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                  address & 0xFF, port);
    // An entry stored with an empty name counts as absent and gets the default.
    if (!app->GetProfileString(s101_port_server_detail::kPortsSection, key).empty())
        return;  // the user's name stays
    app->WriteProfileString(s101_port_server_detail::kPortsSection, key, name.c_str());
}

void CSerial_S101_Slave_VadodOvidad::Reinitialize()
{
    SendInitRequest();
    // Without an identity neither type nor version can be judged, so the request above is all that
    // goes out.
    if (!HasIdentity())
        return;
    SendInitRequest();
    CSerial_S101_BusMaster* master = GetMaster();
    // Null without a master or when the bus runs over another kind of transport; no ports are
    // entered then.
    const auto* gateway = master ? dynamic_cast<CSerial_Connection_TCP*>(master->GetTransport()) : nullptr;
    const uint16_t type = GetDeviceType();
    // The limit is exclusive: version 513 still gets the entry, 514 does not.
    if (gateway && type == kTypeCommServer && GetVersion() < kCommServerPortsBelowVersion)
        EnsurePort(gateway->GetRemoteAddress().address, 8000, "CommServer");
    if (gateway && (type == kTypeNxs || type == kTypeNxsPanel) && GetVersion() < kNxsPortsBelowVersion)
    {
        const uint32_t address = gateway->GetRemoteAddress().address;
        for (int n = 1; n <= 8; ++n)
            EnsurePort(address, 8000 + n, "NXS RS422 " + std::to_string(n));
        EnsurePort(address, 8009, "NXS RS232 A");
        EnsurePort(address, 8010, "NXS RS232 B");
    }
    if (type == kTypeNxsPanel)
    {
        int32_t base = kDefaultPanelBase;
        GetSettingInt("Panel Base", base);
        // Writing the value back puts the default into the settings, where it can be edited.
        SetSettingInt("Panel Base", base);
        SendPanelBase(base);
    }
}

// The trace reads up to message[6], hence the 7 bytes; a shorter report goes on untraced.
bool CSerial_S101_Slave_VadodOvidad::HandleMessage(uint8_t address, const uint8_t* message, size_t length)
{
    // a 90 p r0 r1 t0 t1
    if (message[1] == s101::eeLayoutReport && length >= 7)
        TraceHighlighted("\v%s %03d/%03d - Layout: Ports: %d, Raw: %d, Tunnel: %d\v", GetBusName().c_str(), address,
                         GetDeviceNumber(), message[2], s101::ReadU16(message + 3), s101::ReadU16(message + 5));
    return CSerial_S101_Slave::HandleMessage(address, message, length);
}
