// The gadget server: every client of "Listener: Gadgets" becomes one CSerial_GadgetServer_Inbound
// item. The item reads own-tree frames from its client (unframed TCP, the frame's start pattern
// found by its reader), answers each from the reflection hub and writes the answer back to that
// client only; every frame the hub publishes goes to every connected client:
//
//     client --frame--> reader --root--> HandleRequest --DispatchReceived--> hub
//                                            |<------------ answer ---------|
//            <--answer (this client only)----|
//     publisher --frame--> BroadcastToGadgetClients --> every live item's Send
//
// Access: only the addresses of the setting "Settings\Gadget Clients" (default 127.0.0.1, the
// system's own loopback connector) are served; other sockets are rejected by the listener
// ("Rejected inbound connect"), since a client can set levels and trigger commands.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/admin_item.h"
#include "ember/ember_reader.h"
#include "gadgets/reflect_hub.h"

class CEmber_Frame;
class CSerial_GadgetServer_Inbound;

/// The reader of one gadget client: each complete root is kept for its owner, which takes it
/// after the octet that completed it (so nothing the answer does runs inside the reader).
class CSerial_GadgetClient_Ember final : public CEmber_AsyncReader_Framing
{
public:
    CSerial_GadgetClient_Ember(CReflectTarget& owner, std::string traceName);
    ~CSerial_GadgetClient_Ember() override;

    /// The roots completed since the last call, in order.
    std::vector<std::unique_ptr<CEmber_Container>> TakeCompleted();
    bool HasCompleted() const { return !m_Completed.empty(); }
    CReflectTarget& GetOwner() const { return m_Owner; }

protected:
    void OnNodeComplete(CEmber_Node* node) override;

private:
    CReflectTarget& m_Owner;
    std::vector<std::unique_ptr<CEmber_Container>> m_Completed;
};

/// One connection of a gadget client.
class CSerial_GadgetServer_Inbound final : public CSerial_AdminItem, public CReflectTarget
{
    MV_DECLARE_DYNCREATE(CSerial_GadgetServer_Inbound)

public:
    /// The setting (under "Settings") listing the addresses served, and its default.
    static constexpr const char* kClientsSetting = "Gadget Clients";
    static constexpr const char* kDefaultClients = "127.0.0.1";
    /// Octets written to a client and not yet sent; beyond it the client is closed (a stalled
    /// client cannot grow memory).
    static constexpr size_t kMaxUnsentBytes = 4u << 20;

    CSerial_GadgetServer_Inbound();
    ~CSerial_GadgetServer_Inbound() override;

    // ---- the item -----------------------------------------------------------------------------

    void Initialize() override {}
    /// Every octet to the reader; each completed frame is answered in order. All consumed.
    size_t ReceiveBlock(const uint8_t* data, size_t length) override;
    void ReceiveByte(uint8_t) override {}
    void OnTick(uint32_t) override {}
    /// Joins the broadcast list: from now on the client's link is open, so no frame is lost
    /// on a link not yet started.
    void OnConnected() override;
    /// Leaves the broadcast list and terminates the item: it goes with its socket.
    void OnClose() override;
    /// Counts the octets of finished writes off the unsent ones, then the base delivery.
    void DeliverCompletion(CSerial_Connection& transport, CSerial_Overlapped* request, uint32_t error) override;

    // ---- requests -----------------------------------------------------------------------------

    /// One received frame (the reader's root): comm state valid, traced under "Ember", dispatched
    /// through the hub (APPLICATION 32 lists the roots, CONTEXT children go to a root); the answer
    /// goes to this client when it holds anything. True.
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;
    /// Encodes the frame and writes it to this client's connection; false when it could not, or
    /// when it would leave over kMaxUnsentBytes unsent (the client is then closed, traced once).
    bool Send(const CEmber_Frame& frame);
    /// Send with the frame's octets already encoded (a broadcast encodes once for all clients).
    bool SendEncoded(const uint8_t* data, size_t count);
    size_t GetUnsentBytes() const { return m_Unsent.load(); }

    /// True when the address (a.b.c.d as (a << 24) | ...) is in the clients setting (blank,
    /// comma or semicolon separated dotted addresses).
    static bool IsClientAllowed(uint32_t address);
    static bool IsClientAllowed(uint32_t address, std::string_view clients);
    /// Live items in the broadcast list.
    static size_t GetClientCount();

private:
    void LeaveBroadcast();

    /// Terminates the item from the communication work queue (never from a broadcast).
    void PostClose();

    CSerial_GadgetClient_Ember m_Reader;
    bool m_bListed = false;
    std::atomic<size_t> m_Unsent{0};
    std::atomic<bool> m_bStalled{false};
    std::shared_ptr<int> m_Alive = std::make_shared<int>(0);  // watched by the posted close
};

/// Sends one frame to every connected gadget client (encoded once for all); the caller keeps the
/// frame. The hub's broadcaster.
void BroadcastToGadgetClients(const CEmber_Frame& frame);

/// Start-up: the hub's broadcaster becomes BroadcastToGadgetClients (unless one is installed
/// already, as a test's recorder), and the gadget listener serves only the clients setting.
void InstallGadgetServer();
