#include "gadgets/gadget_server.h"

#include <algorithm>
#include <mutex>

#include "app/application.h"
#include "comm/communication_service.h"
#include "comm/item_lifecycle.h"
#include "comm/port_text.h"
#include "comm/protocol_table.h"
#include "comm/serial_connection.h"
#include "comm/tcp_listener.h"
#include "core/trace.h"
#include "core/utility.h"
#include "ember/ember_container.h"
#include "ember/ember_exception.h"
#include "ember/ember_io.h"

MV_IMPLEMENT_DYNCREATE(CSerial_GadgetServer_Inbound, CSerial_AdminItem)
MV_REGISTER_DRIVER(CSerial_GadgetServer_Inbound)

namespace gadget_server_detail {

// The live items that take broadcasts. An item leaves before any of its parts go, so a broadcast
// under this (leaf) lock never reaches a half-destroyed item.
std::mutex g_ClientsLock;
std::vector<CSerial_GadgetServer_Inbound*>& Clients()
{
    static std::vector<CSerial_GadgetServer_Inbound*> clients;
    return clients;
}

bool IsClientSeparator(char c) { return c == ' ' || c == ',' || c == ';' || c == '\t'; }

bool AllowedByStore(uint32_t address)
{
    const CApplication* app = GetApp();
    const std::string clients =
        app ? app->GetProfileString(CApplication::kSettings, CSerial_GadgetServer_Inbound::kClientsSetting,
                                    CSerial_GadgetServer_Inbound::kDefaultClients)
            : std::string(CSerial_GadgetServer_Inbound::kDefaultClients);
    return CSerial_GadgetServer_Inbound::IsClientAllowed(address, clients);
}

}  // namespace gadget_server_detail

// ---------------------------------------------------------------------------------------------
// The reader

CSerial_GadgetClient_Ember::CSerial_GadgetClient_Ember(CReflectTarget& owner, std::string traceName)
    : CEmber_AsyncReader_Framing(std::move(traceName)), m_Owner(owner)
{
}

CSerial_GadgetClient_Ember::~CSerial_GadgetClient_Ember() = default;

void CSerial_GadgetClient_Ember::OnNodeComplete(CEmber_Node*)
{
    // Taking the root here keeps the reader in the stream: the next frame is read straight on.
    if (HasCompleteRoot())
        m_Completed.push_back(TakeRoot());
}

std::vector<std::unique_ptr<CEmber_Container>> CSerial_GadgetClient_Ember::TakeCompleted()
{
    return std::exchange(m_Completed, {});
}

// ---------------------------------------------------------------------------------------------
// The item

CSerial_GadgetServer_Inbound::CSerial_GadgetServer_Inbound() : m_Reader(*this, "Gadget Inbound") {}

CSerial_GadgetServer_Inbound::~CSerial_GadgetServer_Inbound()
{
    LeaveBroadcast();
    CReflectHub::UnregisterTarget(this);
}

void CSerial_GadgetServer_Inbound::OnConnected()
{
    using namespace gadget_server_detail;
    std::lock_guard hold(g_ClientsLock);
    if (!m_bListed)
        Clients().push_back(this);
    m_bListed = true;
}

void CSerial_GadgetServer_Inbound::LeaveBroadcast()
{
    using namespace gadget_server_detail;
    std::lock_guard hold(g_ClientsLock);
    std::erase(Clients(), this);
    m_bListed = false;
}

size_t CSerial_GadgetServer_Inbound::ReceiveBlock(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        if (IsInputHeld())
            return i;  // the item keeps the rest until the waiting requests have drained
        m_Reader.ReadByte(data[i]);
        if (!m_Reader.HasCompleted())
            continue;
        for (std::unique_ptr<CEmber_Container>& root : m_Reader.TakeCompleted())
        {
            const CEmber_Node& request = *root;
            auto* holder = new CReflectHub(std::move(root));
            CEmber_Sequence unused(kEmberClassContext, 0);
            try
            {
                HandleRequest(holder, request, unused);
            }
            catch (const CEmber_Exception& failure)
            {
                // A request whose answer cannot be built (a repeated tag in a set) is dropped.
                TraceIf(kEmberDebugFlag, "Ember %s: request not answered (%d) %s\v", GetDisplayName().c_str(),
                        failure.GetCode(), failure.GetText().c_str());
            }
            holder->Release();
        }
    }
    return length;
}

void CSerial_GadgetServer_Inbound::OnClose()
{
    LeaveBroadcast();
    CSerial_Admin::ItemTerminate(this);
}

bool CSerial_GadgetServer_Inbound::HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container&)
{
    ReportCommState(true);
    if (IsDebugFlagSet(kEmberDebugFlag))
    {
        CEmber_StringBuilder dump;
        dump.Append("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - Ember Inbound:\v");
        element.Dump(dump, 0);
        TraceString(dump.GetText());
    }
    CEmber_Frame answer;
    CReflectHub::DispatchTopLevel(holder, element, answer);
    if (!answer.GetChildList().empty())
        Send(answer);
    return true;
}

bool CSerial_GadgetServer_Inbound::Send(const CEmber_Frame& frame)
{
    CEmber_Output_Memory out;
    frame.Encode(out);
    return SendEncoded(out.GetData(), out.GetCount());
}

bool CSerial_GadgetServer_Inbound::SendEncoded(const uint8_t* data, size_t count)
{
    if (m_bStalled.load())
        return false;
    if (m_Unsent.fetch_add(count) + count > kMaxUnsentBytes)
    {
        m_Unsent.fetch_sub(count);
        if (!m_bStalled.exchange(true))
        {
            TracePlain("\v **** %s - Gadget client closed: over %zu octets unsent\v", GetDisplayName().c_str(),
                       kMaxUnsentBytes);
            PostClose();
        }
        return false;
    }
    if (Write(data, count))
        return true;
    m_Unsent.fetch_sub(count);
    return false;
}

void CSerial_GadgetServer_Inbound::DeliverCompletion(CSerial_Connection& transport, CSerial_Overlapped* request,
                                                     uint32_t error)
{
    // Every write of this item is one frame of Send (the item never opens a bulk gate).
    if (request && request->GetKind() == eeWrite)
    {
        const size_t done = std::min(request->GetBufferLength(), m_Unsent.load());
        m_Unsent.fetch_sub(done);
    }
    CSerial_AdminItem::DeliverCompletion(transport, request, error);
}

void CSerial_GadgetServer_Inbound::PostClose()
{
    // Items are deleted on the "Timer" thread, which also runs the work queue: alive at the
    // check means alive through the termination.
    CSerial_Admin::GetCommunicationWorkQueue().Post([this, alive = std::weak_ptr<int>(m_Alive)] {
        CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
        if (alive.lock())
        {
            LeaveBroadcast();
            RequestTerminate();
        }
    });
}

bool CSerial_GadgetServer_Inbound::IsClientAllowed(uint32_t address)
{
    return gadget_server_detail::AllowedByStore(address);
}

bool CSerial_GadgetServer_Inbound::IsClientAllowed(uint32_t address, std::string_view clients)
{
    size_t at = 0;
    while (at < clients.size())
    {
        if (gadget_server_detail::IsClientSeparator(clients[at]))
        {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < clients.size() && !gadget_server_detail::IsClientSeparator(clients[end]))
            ++end;
        SIpv4Endpoint entry;
        if (ParseIpv4Endpoint(clients.substr(at, end - at), entry) && entry.port == 0 && entry.address == address)
            return true;
        at = end;
    }
    return false;
}

size_t CSerial_GadgetServer_Inbound::GetClientCount()
{
    std::lock_guard hold(gadget_server_detail::g_ClientsLock);
    return gadget_server_detail::Clients().size();
}

void BroadcastToGadgetClients(const CEmber_Frame& frame)
{
    using namespace gadget_server_detail;
    // Encoded once for all clients (the octets are the same; each write copies them). A write
    // goes out at once to a client with nothing queued, else it queues (the transport's own
    // leaf locks); no item lock is taken here. The batch lets every client's octets leave
    // before the writes' completions wake an I/O thread, once, after the lock is let go.
    CEmber_Output_Memory out;
    frame.Encode(out);
    CSerial_Connection::CSendBatch batch;
    std::lock_guard hold(g_ClientsLock);
    for (CSerial_GadgetServer_Inbound* client : Clients())
        client->SendEncoded(out.GetData(), out.GetCount());
}

void InstallGadgetServer()
{
    if (!CReflectHub::GetBroadcaster())
        CReflectHub::SetBroadcaster(&BroadcastToGadgetClients);
    SetInboundPeerFilter(MV_RUNTIME_CLASS(CSerial_GadgetServer_Inbound), &gadget_server_detail::AllowedByStore);
}
