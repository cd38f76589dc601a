#pragma once

// Test-only: several zone registers in one process joined by a fake datagram fabric. Every
// register has its own settings store; datagrams go through the real framing (and key tags)
// and are delivered by Pump or Run, which also tick every register on the fake clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "app/application.h"
#include "comm/dummy_transport.h"
#include "core/precise_clock.h"
#include "core/test_support.h"
#include "interconnect/heartbeat_datagram.h"
#include "interconnect/wire_bytes.h"
#include "interconnect/zone_server.h"
#include "platform/settings_store.h"

namespace zone_test
{

constexpr uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}

/// The stored form of up to four addresses ("IpAddresses").
inline std::vector<uint8_t> NetworkOrder(std::initializer_list<uint32_t> addresses)
{
    return wire_bytes::NetworkAddresses(addresses.begin(), addresses.size());
}

/// The zone's test addresses 10.0.0.1 to .3.
constexpr uint32_t kAddressA = Address(10, 0, 0, 1);
constexpr uint32_t kAddressB = Address(10, 0, 0, 2);
constexpr uint32_t kAddressC = Address(10, 0, 0, 3);

/// A GUID whose bytes are `seed`, `seed` + 1, ...
inline platform::Guid TestGuid(uint8_t seed)
{
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(seed + i);
    return platform::FromBytes(bytes);
}

inline const char kSettingsKey[] = "Stalmerund\\Morvantis\\Settings";
inline std::string RecordKey(const platform::Guid& identifier)
{
    return "Stalmerund\\Morvantis\\Registered Servers\\" + platform::ToString(identifier, false);
}

struct SDatagram
{
    uint32_t from = 0;
    SIpv4Endpoint to;
    std::vector<uint8_t> bytes;
    uint64_t at = 0;  // precise time when sent
};

class ZoneFabric
{
public:
    struct SNode
    {
        std::string name;
        uint32_t address = 0;
        platform::Guid identity;
        std::unique_ptr<platform::SettingsStore> store;
        std::unique_ptr<CApplication> app;
        std::unique_ptr<CZoneRegister> zone;
        std::shared_ptr<IZoneDatagramSink> sink;
        bool reachable = true;
        std::mutex lock;  // links and gpis (posted from the callers' threads)
        std::vector<std::pair<SIpv4Endpoint, bool>> links;
        std::vector<std::pair<int32_t, bool>> gpis;

        CZoneRegister& Zone() { return *zone; }
        platform::SettingsStore& Store() { return *store; }
        std::optional<SZoneServerView> ViewOf(const SNode& other) { return zone->Find(other.identity); }
    };

    explicit ZoneFabric(const std::filesystem::path& folder) : m_Folder(folder) {}
    ~ZoneFabric()
    {
        for (auto& node : m_Nodes)
            node->zone.reset();  // before their applications
    }

    /// A register for `name` at `address` (its only local address); `configure` may change its
    /// options and `settings` may write its store before the register exists. Not loaded yet.
    SNode& Add(const std::string& name, uint32_t address, const std::function<void(SZoneOptions&)>& configure = {},
               const std::function<void(platform::SettingsStore&)>& settings = {})
    {
        auto node = std::make_unique<SNode>();
        node->name = name;
        node->address = address;
        node->identity = TestGuid(static_cast<uint8_t>(0x10 * (m_Nodes.size() + 1)));
        node->store = std::make_unique<platform::SettingsStore>(m_Folder / (name + ".settings"));
        if (settings)
            settings(*node->store);
        node->app = std::make_unique<CApplication>();
        node->app->AttachSettingsStore(node->store.get());
        node->app->SetRegistryKey(CApplication::kRegistryKey);
        SNode* raw = node.get();
        node->sink = std::make_shared<CSink>(*this, address);
        SZoneOptions options;
        options.app = node->app.get();
        options.identity = node->identity;
        options.computerName = name;
        options.localAddresses = [address] { return std::vector<uint32_t>{address}; };
        options.resolveInline = true;
        options.verifyLink = [raw](const SIpv4Endpoint& partner, bool restart) {
            std::lock_guard hold(raw->lock);
            raw->links.emplace_back(partner, restart);
        };
        options.postStateGpi = [raw](int32_t gpi, bool state) {
            std::lock_guard hold(raw->lock);
            raw->gpis.emplace_back(gpi, state);
        };
        if (configure)
            configure(options);
        node->zone = std::make_unique<CZoneRegister>(std::move(options));
        node->zone->SetHeartbeatManager(node->sink);
        m_Nodes.push_back(std::move(node));
        return *raw;
    }

    /// Delivers every queued datagram, and those they cause, to reachable registers.
    void Pump()
    {
        for (int round = 0; round < 1000; ++round)
        {
            std::vector<SDatagram> queued;
            {
                std::lock_guard hold(m_Lock);
                queued.swap(m_Queue);
            }
            if (queued.empty())
                return;
            for (SDatagram& datagram : queued)
                Deliver(datagram);
        }
        ADD_FAILURE() << "datagrams keep coming";
    }

    /// `totalMs` of fake time in steps of `stepMs`: each step advances the clock, ticks every
    /// register and pumps. `after` runs after each step (it may stop the run by returning true).
    void Run(ScopedFakeClock& clock, uint32_t totalMs, uint32_t stepMs = 10,
             const std::function<bool()>& after = {})
    {
        for (uint32_t done = 0; done < totalMs; done += stepMs)
        {
            clock.Advance(stepMs);
            for (auto& node : m_Nodes)
                node->zone->ZoneServiceTick(stepMs);
            Pump();
            if (after && after())
                return;
        }
    }

    /// Every datagram sent so far.
    std::vector<SDatagram> Sent()
    {
        std::lock_guard hold(m_Lock);
        return m_Sent;
    }
    void ClearSent()
    {
        std::lock_guard hold(m_Lock);
        m_Sent.clear();
    }
    /// The payload of a sent datagram (no key).
    static std::vector<uint8_t> PayloadOf(const SDatagram& datagram, const CZoneKey& key = CZoneKey())
    {
        return UnframeHeartbeat(datagram.bytes.data(), datagram.bytes.size(), key).value_or(std::vector<uint8_t>{});
    }
    static uint16_t KindOf(const SDatagram& datagram, const CZoneKey& key = CZoneKey())
    {
        const auto header = ParseHeartbeatHeader(PayloadOf(datagram, key));
        return header ? header->kind : 0;
    }

    /// Queues a datagram as if `from` had sent it.
    void Inject(uint32_t from, uint32_t to, std::vector<uint8_t> bytes)
    {
        std::lock_guard hold(m_Lock);
        m_Queue.push_back({from, SIpv4Endpoint{to, 8001}, std::move(bytes), GetPreciseTime()});
    }

private:
    class CSink final : public IZoneDatagramSink
    {
    public:
        CSink(ZoneFabric& fabric, uint32_t from) : m_Fabric(fabric), m_From(from) {}
        void SendDatagram(const SIpv4Endpoint& destination, std::vector<uint8_t> datagram) override
        {
            std::lock_guard hold(m_Fabric.m_Lock);
            SDatagram sent{m_From, destination, std::move(datagram), GetPreciseTime()};
            m_Fabric.m_Sent.push_back(sent);
            m_Fabric.m_Queue.push_back(std::move(sent));
        }

    private:
        ZoneFabric& m_Fabric;
        uint32_t m_From;
    };

    void Deliver(const SDatagram& datagram)
    {
        SNode* from = nullptr;
        SNode* to = nullptr;
        for (auto& node : m_Nodes)
        {
            if (node->address == datagram.from)
                from = node.get();
            if (node->address == datagram.to.address)
                to = node.get();
        }
        if (!to || !to->reachable || (from && !from->reachable))
            return;
        to->zone->ReceiveDatagram(datagram.bytes.data(), datagram.bytes.size(), SIpv4Endpoint{datagram.from, 8001});
    }

    std::filesystem::path m_Folder;
    std::vector<std::unique_ptr<SNode>> m_Nodes;
    std::mutex m_Lock;
    std::vector<SDatagram> m_Queue;
    std::vector<SDatagram> m_Sent;
};

/// A transport that keeps every write.
class CaptureTransport : public CSerial_ConnectionDummy
{
public:
    CaptureTransport() : CSerial_ConnectionDummy("capture") {}
    bool Write(const uint8_t* data, size_t length) override
    {
        if (!IsOpen())
            return false;
        std::lock_guard hold(m_Lock);
        m_Bytes.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    bool WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length) override { return Write(block.get(), length); }
    std::string Take()
    {
        std::lock_guard hold(m_Lock);
        return std::exchange(m_Bytes, {});
    }

private:
    std::mutex m_Lock;
    std::string m_Bytes;
};

}  // namespace zone_test
