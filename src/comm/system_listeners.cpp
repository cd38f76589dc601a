/*
 * Creates the service's own listeners, heartbeat manager and gadget loopback, and keeps the
 * registry through which listeners are found by port. InstallSystemListeners places
 * CreateSystemListeners in the service's hooks; when that hook runs, it takes one copy of the
 * configured ports and builds the items from it. Listeners enter the registry from their
 * constructor and leave it in their destructor, and GetListener searches it before making a new
 * one. Ports and registry each have their own mutex.
 */
#include "comm/system_listeners.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "comm/communication_service.h"
#include "comm/item_lifecycle.h"
#include "comm/protocol_table.h"
#include "comm/serial_connection.h"
#include "comm/tcp_listener.h"
#include "core/read_write_lock.h"
#include "core/trace.h"

namespace {

std::mutex g_ListenerPortsMutex;
SSystemListenerPorts g_ListenerPorts;

std::mutex g_ListenersMutex;
std::vector<CSerial_SocketServer*>& Listeners()
{
    // Built on the first call, so a listener constructed during static initialisation still finds
    // a ready list.
    static std::vector<CSerial_SocketServer*> listeners;
    return listeners;
}

// The class of the items a system listener makes, when its subsystem registered it.
const CRuntimeClass* ClientClass(const char* name)
{
    // The name is looked up at this moment, so the class must be registered before
    // CreateSystemListeners runs. Null is a usable result: CreateListener passes it on and the
    // listener is made all the same.
    const CRuntimeClass* cls = FindDriverClass(name);
    if (!cls)
        TracePlain("  ~CF$$$~CG -------- CreateSystemListeners: %s is not available, inbound sockets "
                   "without a configured connection are rejected\v",
                   name);
    return cls;
}

CSerial_SocketServer* CreateListener(uint16_t port, uint32_t bindAddress, const char* clientClass, const char* name)
{
    auto* listener = new CSerial_SocketServer(port, ClientClass(clientClass), bindAddress);
    listener->MarkSystemItem();
    listener->Initialize();
    // The constructor has already tried to open the socket and has registered the listener. When
    // activation is refused the object still belongs to this function, and deleting it also takes
    // it out of the registry.
    if (!CSerial_Admin::ItemActivate(listener, name)) {
        delete listener;
        return nullptr;
    }
    return listener;
}

// The zone's heartbeat manager: it makes and attaches its own UDP port when initialised.
void CreateHeartbeatManager()
{
    const CRuntimeClass* cls = FindDriverClass("CSerial_InterconnectManager");
    // A missing class and an object that is not a CSerial_AdminItem both end as null and share the
    // trace below.
    auto* item = cls ? dynamic_cast<CSerial_AdminItem*>(cls->CreateObject()) : nullptr;
    if (!item) {
        TracePlain("  ~CF$$$~CG -------- CreateSystemListeners: CSerial_InterconnectManager is not "
                   "available, no \"tqzSync\"\v");
        return;
    }
    item->MarkSystemItem();
    item->Initialize();
    item->LoadSettings();
    if (!CSerial_Admin::ItemActivate(item, "tqzSync"))
        delete item;
}

// The loopback connection to the system's own gadget listener.
void CreateGadgetLoopback(uint16_t gadgetsPort)
{
    const CRuntimeClass* cls = FindDriverClass("CSerial_XSwitch_GadgetConnector");
    if (!cls) {
        TracePlain("  ~CF$$$~CG -------- CreateSystemListeners: CSerial_XSwitch_GadgetConnector is not "
                   "available, no \"Local-Gadget-Loopback\"\v");
        return;
    }
    std::shared_ptr<CSerial_Connection> transport =
        CreateConnection("127.0.0.1:" + std::to_string(gadgetsPort));
    if (!transport)
        return;
    auto* item = dynamic_cast<CSerial_AdminItem*>(cls->CreateObject());
    if (!item)
        return;
    item->MarkSystemItem();
    item->AttachConnection(transport);
    item->Initialize();
    item->LoadSettings();
    // Opened only after the item has its connection, its initialisation and its settings.
    transport->Open(std::string());
    if (!CSerial_Admin::ItemActivate(item, "Local-Gadget-Loopback"))
        delete item;
}

}  // namespace

SSystemListenerPorts SetSystemListenerPorts(const SSystemListenerPorts& ports)
{
    std::lock_guard lock(g_ListenerPortsMutex);
    // Swaps under one lock, so the result is exactly the set that was replaced and can be put back
    // with a second call. Listeners that already exist keep their ports.
    return std::exchange(g_ListenerPorts, ports);
}

SSystemListenerPorts GetSystemListenerPorts()
{
    std::lock_guard lock(g_ListenerPortsMutex);
    return g_ListenerPorts;
}

void RegisterListener(CSerial_SocketServer* listener)
{
    std::lock_guard lock(g_ListenersMutex);
    Listeners().push_back(listener);
}

void UnregisterListener(CSerial_SocketServer* listener)
{
    std::lock_guard lock(g_ListenersMutex);
    // Does nothing when the pointer is absent, which the destructor relies on: a
    // default-constructed listener was never registered.
    std::erase(Listeners(), listener);
}

CSerial_SocketServer* FindListener(uint16_t port)
{
    std::lock_guard lock(g_ListenersMutex);
    // Terminating listeners are skipped, so a port whose old listener is on its way out can get a
    // new one. The caller does not own the result.
    for (CSerial_SocketServer* listener : Listeners())
        if (listener->GetPort() == port && !listener->IsTerminating())
            return listener;
    return nullptr;
}

namespace CSerial_Admin {

void CreateSystemListeners()
{
    const SSystemListenerPorts ports = GetSystemListenerPorts();
    CreateListener(ports.panels, ports.bindAddress, "CSerial_S101_BusMaster", "Listener: Panels");
    CreateListener(ports.interconnect, ports.bindAddress, "CSerial_InterconnectServer", "Listener: Interconnect");
    // Kept because the loopback depends on it: SetOnListening runs the callback at once if the
    // socket already listens, otherwise after a later bind retry succeeds. Null means activation
    // was refused, and no loopback is made.
    CSerial_SocketServer* gadgets =
        CreateListener(ports.gadgets, ports.bindAddress, "CSerial_GadgetServer_Inbound", "Listener: Gadgets");
    CreateHeartbeatManager();
    // The loopback connects only to this program's own gadget listener: while another socket
    // holds the port, it waits for the listener to listen.
    if (gadgets)
        gadgets->SetOnListening([port = ports.gadgets] { CreateGadgetLoopback(port); });
}

CSerial_SocketServer* GetListener(uint32_t port)
{
    // Checked before the cast to 16 bits, which would turn 73536 into port 8000.
    if (port == 0 || port > 65535)
        return nullptr;
    CxLockGuard guard(&g_AdminItemsLock, CxLockGuard::eLockRead);
    if (CSerial_SocketServer* listener = FindListener(static_cast<uint16_t>(port)))
        return listener;
    // FindListener has released g_ListenersMutex by now. The constructor locks it again through
    // RegisterListener, so holding that non-recursive mutex across both would deadlock.
    auto* listener = new CSerial_SocketServer(static_cast<uint16_t>(port));
    listener->MarkSystemItem();
    listener->Initialize();
    if (!ItemActivate(listener, "Listener: Connections")) {
        delete listener;
        return nullptr;
    }
    return listener;
}

}  // namespace CSerial_Admin

void InstallSystemListeners()
{
    CSerial_Admin::SHooks hooks = CSerial_Admin::GetHooks();
    // The ports are read when the hook runs, so SetSystemListenerPorts still takes effect after
    // installation.
    hooks.createSystemListeners = [] { CSerial_Admin::CreateSystemListeners(); };
    CSerial_Admin::SetHooks(std::move(hooks));
}
