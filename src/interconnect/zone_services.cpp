/*
 * Keeps the process's one zone register and connects it to the request engine, the communication
 * service and the network thread. Settings flow from the application into the listener ports first
 * and from there into the register's options, so ReadZoneEndpoint has to run before
 * LoadZoneServers. The installed callbacks look the register up through an atomic pointer on each
 * call, which lets them be installed before it exists and go on working after it is removed.
 * Ownership sits apart from that pointer, behind its own mutex.
 */
#include "interconnect/zone_services.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "app/application.h"
#include "comm/communication_service.h"
#include "comm/network_watcher.h"
#include "comm/system_listeners.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "engine/engine_hooks.h"
#include "engine/queued_gpis.h"
#include "engine/request_queue.h"
#include "interconnect/interconnect_link.h"
#include "interconnect/panel_distribution.h"
#include "interconnect/self_monitoring.h"
#include "interconnect/service_console.h"
#include "interconnect/state_sync.h"
#include "interconnect/zone_server.h"

namespace zone_services_detail {

std::atomic<CZoneRegister*> g_pZone{nullptr};
// Guards g_pOwned alone; lookups go through g_pZone and take no lock.
std::mutex g_OwnedLock;
std::unique_ptr<CZoneRegister> g_pOwned;  // the one LoadZoneServers made

/// The request engine's view of the zone; the lanes are the process's self-monitoring.
class CZoneEngineServices final : public IZoneServices
{
public:
    bool IsLocalServerMaster() override
    {
        CZoneRegister* zone = g_pZone.load();
        // Without a register this instance counts as master, so a standalone server is not held
        // back as a standby.
        return !zone || zone->IsLocalServerMaster();
    }
    /// The local record is in a master chain: changes go to the partners too.
    bool IsZoneActive() override
    {
        CZoneRegister* zone = g_pZone.load();
        return zone && zone->IsLocalServerInChain();
    }
    /// The register's change counter: the S101 bus sends the zone map again when it moves.
    uint32_t GetZoneChangeCounter() override
    {
        CZoneRegister* zone = g_pZone.load();
        return zone ? zone->GetChangeCounter() : 0;
    }
    bool GetZoneMapBlock(std::vector<uint8_t>& block) override
    {
        CZoneRegister* zone = g_pZone.load();
        // On false the caller's block is left untouched.
        if (!zone)
            return false;
        block = zone->GetZoneMap();
        return true;
    }
    void MarkMonitorLaneBusy(EMonitorLane lane) override { GetSelfMonitoring().ArmLane(lane); }
    void MarkMonitorLaneIdle(EMonitorLane lane) override { GetSelfMonitoring().DisarmLane(lane); }
    void ArmIoLane(uint32_t laneId) override { GetSelfMonitoring().ArmIoLane(laneId); }
    void DisarmIoLane(uint32_t laneId) override { GetSelfMonitoring().DisarmIoLane(laneId); }
};
// Static storage keeps the pointer handed to SetZoneServices valid until the process exits.
CZoneEngineServices g_EngineServices;

std::optional<uint32_t> ParseAddress(const std::string& text)
{
    in_addr parsed{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return std::nullopt;
    return ntohl(parsed.s_addr);
}

/// The IPv4 addresses of the network watcher's interfaces ("<interface> <address>").
std::vector<uint32_t> WatcherAddresses()
{
    std::vector<uint32_t> addresses;
    for (const std::string& name : CSerial_Admin::ListNetworkInterfaces())
    {
        const size_t blank = name.rfind(' ');
        if (const auto address = ParseAddress(blank == std::string::npos ? name : name.substr(blank + 1)))
            if (std::find(addresses.begin(), addresses.end(), *address) == addresses.end())
                addresses.push_back(*address);
    }
    return addresses;
}

std::vector<std::string> SplitNames(const std::string& text)
{
    std::vector<std::string> names;
    std::string current;
    // The appended blank flushes the last name, which would otherwise be lost. In "a, b" the blank
    // after the comma finds an empty current and adds nothing, so the result is "a" and "b".
    for (char c : text + " ")
    {
        if (c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n')
        {
            if (!current.empty())
                names.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied explicitly before the
            // next name is collected.
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    return names;
}

void OnConfigurationEvent(CMatrix_Document* document, bool loaded)
{
    CZoneRegister* zone = g_pZone.load();
    if (!zone)
        return;
    // A load event that carries no document is treated like an unload.
    if (loaded && document)
        zone->SetLocalConfiguration(document->GetMatrix().GetConfigurationId());
    else
        zone->ClearLocalConfiguration();
}

}  // namespace zone_services_detail

// The process's register: LoadZoneServers installs it at start-up, FreeZoneServers removes it.
MV_SEAM("CZoneRegister (the process's zone)", zone_services_detail::g_pZone);

CZoneRegister* SetZoneRegister(CZoneRegister* zone)
{
    // Ownership does not change hands here: the previous register is returned, not deleted.
    return zone_services_detail::g_pZone.exchange(zone);
}

CZoneRegister* GetZoneRegister()
{
    return zone_services_detail::g_pZone.load();
}

SZoneLinkSettings GetZoneLinkSettings()
{
    SZoneLinkSettings settings;
    if (CZoneRegister* zone = GetZoneRegister())
    {
        const SZoneOptions& options = zone->GetOptions();
        settings.computerName = options.computerName;
        settings.key = options.key;
        settings.port = options.port;
        settings.bindAddress = options.bindAddress;
        return settings;
    }
    // With no register, settings.key keeps its default-constructed value.
    const SSystemListenerPorts ports = GetSystemListenerPorts();
    settings.computerName = GetLocalComputerName();
    settings.port = ports.interconnect;
    settings.bindAddress = ports.bindAddress;
    return settings;
}

void ReadZoneEndpoint(CApplication& app)
{
    SSystemListenerPorts ports = GetSystemListenerPorts();
    std::vector<uint8_t> present;
    // Presence is tested separately so that an absent value keeps the current port silently, while
    // a stored but unusable one is traced.
    if (app.GetProfileBinary(CApplication::kSettings, "Zone Port", present))
    {
        // Held as a signed 32-bit value until the range check has passed; narrowed straight away,
        // 70000 would turn into port 4464.
        const int32_t port = app.GetProfileInt(CApplication::kSettings, "Zone Port", ports.interconnect);
        if (port > 0 && port <= 65535)
            ports.interconnect = static_cast<uint16_t>(port);
        else
            TracePlain("\v*** Zone: \"Zone Port\" %d refused; port %u\v", port, ports.interconnect);
    }
    const std::string bind = app.GetProfileString(CApplication::kSettings, "Zone Bind Address", "");
    if (const auto address = zone_services_detail::ParseAddress(bind))
        ports.bindAddress = *address;
    else if (!bind.empty())
        TracePlain("\v*** Zone: \"Zone Bind Address\" %s is no IPv4 address; every address is used\v", bind.c_str());
    // LoadZoneServers later takes the port and bind address from here, not from the settings.
    SetSystemListenerPorts(ports);
    app.SetComputerName(app.GetProfileString(CApplication::kSettings, "Computer Name", ""));
}

void LoadZoneServers(CApplication& app)
{
    using namespace std::string_literals;
    const SSystemListenerPorts ports = GetSystemListenerPorts();
    SZoneOptions options;
    options.app = &app;
    options.identity = app.GetServerIdentity();
    options.computerName = app.GetComputerName();
    options.port = ports.interconnect;
    options.bindAddress = ports.bindAddress;
    options.key = CZoneKey(app.GetProfileString(CApplication::kSettings, "Zone Key", ""));
    // The clamp comes before the cast: a stored 0 or -5 becomes 1, whereas -5 cast directly would
    // give a limit of over four billion.
    options.recordLimit = static_cast<uint32_t>(std::max(1, app.GetProfileInt(CApplication::kSettings,
                                                                              "Zone Server Limit", 64)));
    options.peers = zone_services_detail::SplitNames(app.GetProfileString(CApplication::kSettings, "Zone Peers", ""));
    SetConsolePeers(ParseConsolePeers(app.GetProfileString(CApplication::kSettings, "Console Peers", kDefaultConsolePeers)));
    const uint32_t bind = ports.bindAddress;
    // Captures bind by value because the register calls this after the function has returned. With
    // no fixed address the interfaces are listed anew on each call, so address changes are picked
    // up.
    options.localAddresses = [bind] {
        return bind != 0 ? std::vector<uint32_t>{bind} : zone_services_detail::WatcherAddresses();
    };
    options.verifyLink = [](const SIpv4Endpoint& partner, bool restart) {
        CSerial_Admin::VerifyInterconnection(partner, restart);
    };
    options.selfMonitoringStatus = [] { return GetSelfMonitoring().GetStatusWord(); };
    options.postStateGpi = [](int32_t gpi, bool state) {
        // Numbers of 65536 and above are refused there.
        QueueGpiChange(nullptr, 0, static_cast<uint32_t>(gpi), state ? 1 : 0, "Server Status", 0);
    };
    // Has to precede the move of options below; of the key it reveals just whether one is set.
    TracePlain("\v*** Zone: port %u%s, key %s, %zu peer name(s)\v", options.port,
               bind ? (" on " + FormatAddress(SIpv4Endpoint{bind, 0})).c_str() : "",
               options.key.IsSet() ? "set" : "none", options.peers.size());

    auto zone = std::make_unique<CZoneRegister>(std::move(options));
    // Taken before the move into g_pOwned, which leaves zone empty.
    CZoneRegister* raw = zone.get();
    {
        std::lock_guard hold(zone_services_detail::g_OwnedLock);
        zone_services_detail::g_pOwned = std::move(zone);
    }
    // Loading comes before installing, so other threads cannot find the register through g_pZone
    // while it is still half loaded.
    raw->LoadZoneServers();
    SetZoneRegister(raw);
}

void InstallZoneServices()
{
    SetZoneServices(&zone_services_detail::g_EngineServices);
    InstallServiceConsole();
    state_sync::InstallLinkHandlers();
    panel_distribution::InstallPanelDistribution();
    CSerial_Admin::SetZoneSelfCheck([](uint32_t elapsedMs) { ZoneServiceTick(elapsedMs); });
    // The current hooks are fetched, changed in one member and written back, which preserves those
    // set by others.
    CSerial_Admin::SHooks hooks = CSerial_Admin::GetHooks();
    hooks.zoneRegister = &zone_services_detail::OnConfigurationEvent;
    CSerial_Admin::SetHooks(std::move(hooks));
}

void FreeZoneServers()
{
    // Lookups must stop finding the register before it is torn down. A pointer fetched earlier is
    // not protected by this, so its users must have finished by now.
    SetZoneRegister(nullptr);
    std::unique_ptr<CZoneRegister> zone;
    {
        std::lock_guard hold(zone_services_detail::g_OwnedLock);
        // Moving the register out keeps the lock short: FreeZoneServers and the destructor both
        // run without it.
        zone = std::move(zone_services_detail::g_pOwned);
    }
    if (zone)
        zone->FreeZoneServers();
}

void ZoneServiceTick(uint32_t elapsedMs)
{
    // The network thread's own watch of system clock steps.
    static CSystemTimeChangeWatch s_TimeChanges;
    CZoneRegister* zone = GetZoneRegister();
    // Poll stands first so that the watch is polled even while no register is installed.
    if (s_TimeChanges.Poll() && zone)
        zone->NotifySystemTimeChange();
    if (zone)
        zone->ZoneServiceTick(elapsedMs);
    // Runs with or without a register, since the lanes belong to the process and not to the zone.
    GetSelfMonitoring().CheckLanes();
}
