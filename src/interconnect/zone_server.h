// The register of zone servers: one CZoneServer record per server this instance knows, its
// own record first, kept in the settings under "Registered Servers\<identifier>" so that it
// survives a restart. Heartbeat datagrams (heartbeat_datagram.h) keep the records up to date;
// the records that are online and run the same configuration form a master chain ordered by
// the time each loaded it, whose head executes the zone's requests.
//
//     record states (each server's own view of a partner):
//
//       offline --request or reply--> online --retries used up--> offline
//          |                             |
//          +--deactivated reply----------+--> deactivated, offline (no requests sent)
//                                              --request or reply--> online, activated
//
// Admission. With a zone key every datagram must carry a good tag, and one more than 60 s
// older than the newest seen from its server is dropped. Without a key only datagrams from
// admitted addresses count: the addresses of the records there are (stored ones, "join" and
// "Zone Peers" names, the servers that admitted servers list). Every other sender changes
// nothing, not even the record of a server it names (its address or its deactivation); it is
// traced once a minute. The register holds at most "Zone Server Limit"
// records (64).
//
// Threads and locks. One zone lock (recursive reader/writer) guards the register and every
// record: datagram effects (I/O thread of the heartbeat port), record ticks (network thread),
// configuration changes ("Timer" thread) and the zone map take it for writing; queries take it
// for reading. Nothing leaves the register while the lock is held: datagrams to send, links to
// verify and server-state GPIs are collected and handed out after it is released, so the
// register never waits for the communication service's locks while holding its own.
//
// Several registers can live in one process (tests join them with a fake datagram fabric);
// the program installs one (zone_services.h).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comm/port_text.h"
#include "core/read_write_lock.h"
#include "interconnect/heartbeat_datagram.h"
#include "interconnect/zone_key.h"
#include "platform/guid.h"
#include "platform/thread.h"

class CApplication;
class CZoneRegister;

/// Where the register's datagrams go: the heartbeat manager's UDP port (or a test fabric).
class IZoneDatagramSink
{
public:
    virtual ~IZoneDatagramSink() = default;
    /// One framed datagram to the zone port of `destination`; errors are ignored.
    virtual void SendDatagram(const SIpv4Endpoint& destination, std::vector<uint8_t> datagram) = 0;
};

/// What a register needs of its instance; set once at construction.
struct SZoneOptions
{
    /// Settings (profile functions and the settings store) and the live-server flag. Required.
    CApplication* app = nullptr;
    /// This instance's server identifier ("GUID" of "Settings").
    platform::Guid identity;
    /// This instance's computer name, lower case.
    std::string computerName;
    /// The zone port: heartbeats and the partner links' TCP connections.
    uint16_t port = 8001;
    /// The address the zone's sockets bind to; 0 every address.
    uint32_t bindAddress = 0;
    CZoneKey key;
    /// Largest number of records ("Zone Server Limit").
    uint32_t recordLimit = 64;
    /// Host names loaded like "join" at start-up ("Zone Peers").
    std::vector<std::string> peers;
    /// The local IPv4 addresses (host order), in the system's order; empty function: none.
    std::function<std::vector<uint32_t>()> localAddresses;
    /// Resolves a host name to IPv4 addresses (host order); empty function: getaddrinfo.
    std::function<std::vector<uint32_t>(const std::string& name)> resolveHost;
    /// Names are resolved on the calling thread (tests); otherwise on the register's resolver
    /// thread, so that no I/O thread waits for a name service.
    bool resolveInline = false;
    /// Verifies (creates or restarts) the partner link to the zone port of an address.
    std::function<void(const SIpv4Endpoint& partner, bool restart)> verifyLink;
    /// Posts a server-state GPI input change (QueueGpiChange with the source "Server Status").
    std::function<void(int32_t gpi, bool state)> postStateGpi;
    /// The self-monitoring status word (not 0: this server reports issues).
    std::function<uint32_t()> selfMonitoringStatus;
    /// A random number from `low` to `high` inclusive; empty function: the standard generator.
    std::function<uint32_t(uint32_t low, uint32_t high)> random;
};

/// One server of the zone as this instance sees it. Read its fields under the zone lock (or
/// through CZoneRegister::Snapshot).
class CZoneServer
{
public:
    /// Link flags: what this server knows of the partner, sent to the partner in every
    /// heartbeat (completed with the sender's self-monitoring and live-server bits).
    static constexpr uint32_t kLinkListReceived = 0x01;
    static constexpr uint32_t kLinkOnline = 0x02;
    static constexpr uint32_t kLinkSelfMonitoring = 0x04;
    static constexpr uint32_t kLinkIdentitiesReceived = 0x08;
    static constexpr uint32_t kLinkLiveServer = 0x10;

    enum ERole : int32_t
    {
        eeRole_Local = 1,
        eeRole_Partner = 2,
    };

    const std::string& GetName() const { return m_Name; }
    /// "%03d.%03d.%03d.%03d" of the first address.
    const std::string& GetAddressText() const { return m_AddressText; }
    const platform::Guid& GetIdentifier() const { return m_Identifier; }
    const std::string& GetRegistryPath() const { return m_RegistryPath; }
    bool IsKnown() const { return m_bKnown; }
    bool IsOnline() const { return m_bOnline; }
    bool IsDeactivated() const { return m_bDeactivated; }
    bool IsLocal() const { return m_Role == eeRole_Local; }
    const platform::Guid& GetConfiguration() const { return m_Configuration; }
    bool HasConfiguration() const { return !m_Configuration.IsNull(); }
    uint64_t GetLoadTime() const { return m_LoadTime; }
    CZoneServer* GetMaster() const { return m_pMaster; }
    CZoneServer* GetNext() const { return m_pNext; }
    CZoneServer* GetPrevious() const { return m_pPrevious; }
    /// Smoothed transit time of the server's datagrams, 0.1 ms units.
    int32_t GetTimeOffset() const { return m_TimeOffset; }
    uint64_t GetIdentityStamp() const { return m_IdentityStamp; }
    int32_t GetIdentitySlot() const { return m_IdentitySlot; }
    const std::array<uint32_t, 4>& GetAddresses() const { return m_Addresses; }
    uint32_t GetFirstAddress() const { return m_Addresses[0]; }
    bool HoldsAddress(uint32_t address) const;
    uint32_t GetLinkFlags() const { return m_LinkFlags; }
    int32_t GetRetriesLeft() const { return m_RetriesLeft; }
    uint32_t GetHeartbeatCountdown() const { return m_HeartbeatCountdown; }
    uint64_t GetTimestamp() const { return m_Timestamp; }
    uint16_t GetGroup() const { return m_Group; }
    uint16_t GetRandomTag() const { return m_RandomTag; }
    /// Known: address text, registry path and name; else address text and name.
    std::string GetDisplayText() const;

private:
    friend class CZoneRegister;

    std::string m_Name;
    std::string m_AddressText;
    CZoneServer* m_pMaster = nullptr;
    CZoneServer* m_pNext = nullptr;
    CZoneServer* m_pPrevious = nullptr;
    uint64_t m_LastHeartbeat = 0;
    uint64_t m_LastSenderTime = 0;
    uint64_t m_NewestSenderTime = 0;  // keyed zones: replays older than 60 s are dropped
    uint64_t m_LastTimeReport = 0;
    uint64_t m_LoadTime = 0;
    uint64_t m_Timestamp = 0;
    uint64_t m_IdentityStamp = 0;
    int32_t m_IdentitySlot = -1;
    platform::Guid m_Identifier;
    platform::Guid m_Configuration;
    bool m_bOnline = false;
    bool m_bKnown = false;
    bool m_bDeactivated = false;
    int32_t m_TimeOffset = 0;
    int32_t m_OffsetLogSlot = -1;
    bool m_bReportsIssues = false;
    std::string m_RegistryPath;
    uint16_t m_Group = 0;
    uint16_t m_RandomTag = 0;
    std::array<uint32_t, 4> m_Addresses{};
    int32_t m_Role = eeRole_Partner;
    uint32_t m_HeartbeatCountdown = 0;
    uint32_t m_GpiCountdown = 0;
    uint32_t m_HeartbeatInterval = 100;
    int32_t m_RetriesLeft = 0;
    int32_t m_RetriesSetting = 3;
    int32_t m_GpiBase = 0;
    uint32_t m_LinkFlags = 0;
};

/// A copy of a record's state (tests, status).
struct SZoneServerView
{
    platform::Guid identifier;
    std::string name;
    std::string addressText;
    std::array<uint32_t, 4> addresses{};
    bool known = false;
    bool online = false;
    bool deactivated = false;
    bool local = false;
    platform::Guid configuration;
    uint64_t loadTime = 0;
    /// The identifier of the record's master; nil when it is in no chain.
    platform::Guid master;
    bool isMaster = false;
    int32_t identitySlot = -1;
    uint64_t identityStamp = 0;
    int32_t timeOffset = 0;
    uint32_t linkFlags = 0;
    int32_t retriesLeft = 0;
};

class CZoneRegister
{
public:
    /// Defaults of the heartbeat settings and the limits.
    static constexpr int32_t kDefaultHeartbeatInterval = 100;
    static constexpr int32_t kDefaultHeartbeatRetries = 3;
    static constexpr int32_t kDefaultStateGpiBase = 65000;
    static constexpr int32_t kAddressOnlyRetries = 2;
    static constexpr int32_t kNewRecordExtraRetries = 10;
    static constexpr int32_t kFirstGpiPostMs = 1000;
    static constexpr int32_t kGpiPostMs = 200;
    /// The highest GPI number there is; server-state GPIs above it are not posted.
    static constexpr int64_t kMaxGpiNumber = 65535;
    static constexpr uint32_t kBackoffLowMs = 1000;
    static constexpr uint32_t kBackoffHighMs = 10999;
    static constexpr uint64_t kTimeReportMs = 1'800'000;
    static constexpr uint64_t kOffsetTraceMs = 60'000;
    static constexpr uint64_t kRefusalTraceMs = 60'000;
    /// A keyed datagram this much older than its server's newest is a replay.
    static constexpr uint64_t kReplayWindowMs = 60'000;

    explicit CZoneRegister(SZoneOptions options);
    /// FreeZoneServers.
    ~CZoneRegister();
    CZoneRegister(const CZoneRegister&) = delete;
    CZoneRegister& operator=(const CZoneRegister&) = delete;

    const SZoneOptions& GetOptions() const { return m_Options; }

    // --- the register (zone_server.cpp) --------------------------------------------------------

    /// Start-up: the local record, then every stored record, then the "Zone Peers" names.
    void LoadZoneServers();
    /// Shut-down: stops the resolver, deletes every record and the zone map.
    void FreeZoneServers();
    /// The known record of the identifier, made when missing; null for a null
    /// identifier or when the record limit is reached. An address-only record holding the
    /// sender's address is discarded once the known record exists.
    CZoneServer* FindOrCreateZoneServer(const platform::Guid* identifier, const SIpv4Endpoint* sender);
    /// Resolves the name (off the calling thread unless resolveInline) and adds an
    /// address-only record for every IPv4 address it gives that is not a local one; then
    /// activates the local record. `done` gets whether the name resolved.
    void AddZoneServersByHostName(const std::string& name, std::function<void(bool resolved)> done = {});
    /// Resolves the name and deactivates every record holding one of its addresses. `done`
    /// gets whether a record was deactivated.
    void DeactivateZoneServersByHostName(const std::string& name, std::function<void(bool deactivated)> done = {});
    /// False when there is no local record.
    bool DeactivateLocalZoneServer();
    /// A configuration was loaded / closed: the local record's identity and load time.
    void SetLocalConfiguration(const platform::Guid& configuration);
    void ClearLocalConfiguration();
    /// The heartbeat port is gone: every partner counts as not online (no logs, no relink).
    void ClearZoneServersOnline();
    /// The zone map for the panels: byte 1, count, then per address 4 address bytes and flags
    /// (0x80 a server's first address, 0x01 usable, 0x02 master). Cached until the register
    /// changes.
    std::vector<uint8_t> GetZoneMap();
    /// The local record exists and heads its master chain.
    bool IsLocalServerMaster();
    /// The local record is in a master chain.
    bool IsLocalServerInChain();
    /// Whether any record holds the address (the server items' check of a partner).
    bool IsRegisteredAddress(uint32_t address);
    /// The heartbeat port's registration; clearing takes effect only for the registered one.
    void SetHeartbeatManager(std::shared_ptr<IZoneDatagramSink> sink);
    void ClearHeartbeatManager(const IZoneDatagramSink* sink);

    /// Copies of every record, in register order.
    std::vector<SZoneServerView> Snapshot();
    std::optional<SZoneServerView> Find(const platform::Guid& identifier);
    size_t GetRecordCount();
    uint32_t GetChangeCounter() const { return m_ChangeCounter.load(); }
    CxReadWriteLockObject& GetZoneLock() { return m_ZoneLock; }

    // --- heartbeats (zone_heartbeats.cpp) ------------------------------------------------------

    /// The network thread's call about every millisecond: the system-time check, then the tick
    /// of every record (heartbeat requests, offline detection, server-state GPIs).
    void ZoneServiceTick(uint32_t elapsedMs);
    /// The system time was set: the next tick logs the notification with the time line.
    void NotifySystemTimeChange();
    /// A datagram from the zone port of `sender`: unframed, checked, then its effect on the
    /// sender's record.
    void ReceiveDatagram(const uint8_t* data, size_t length, const SIpv4Endpoint& sender);

private:
    /// What a locked operation leaves to be done after the lock is released.
    struct SActions
    {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> datagrams;  // address, payload
        std::vector<std::pair<uint32_t, bool>> links;                      // address, restart
        std::vector<std::pair<int32_t, bool>> gpis;
    };
    struct SResolveJob
    {
        std::string name;
        bool deactivate = false;
        std::function<void(bool)> done;
    };

    // zone_server.cpp
    void Execute(SActions& actions);
    CZoneServer* FindOrCreateLocked(const platform::Guid* identifier, const SIpv4Endpoint* sender);
    /// Identity slots are 0 up to the record limit: a register never needs more.
    bool IsSlotInRange(int64_t slot) const { return slot >= 0 && slot < int64_t{m_Options.recordLimit}; }
    CZoneServer* CreateKnownRecord(const platform::Guid& identifier);
    void ReadHeartbeatSettings(CZoneServer& record, bool writeDefaults);
    void LoadRecordFromSettings(CZoneServer& record, uint64_t lastWriteTime);
    void RemoveRecord(CZoneServer* record);
    bool CanAddRecord();
    void Resolve(SResolveJob job);
    void RunResolveJob(const SResolveJob& job);
    void ResolverThread();
    bool ApplyResolved(const std::vector<uint32_t>& addresses, bool deactivate);
    bool IsLocalAddress(uint32_t address) const;
    bool IsAdmittedAddress(uint32_t address) const;
    void TraceRefusal(const char* what, const SIpv4Endpoint& sender);
    void SetName(CZoneServer& record, const std::string& name);
    bool Activate(CZoneServer& record);
    bool Deactivate(CZoneServer& record);
    void SetAddress(CZoneServer& record, uint32_t address);
    void StoreAddresses(CZoneServer& record);
    void StoreIdentity(CZoneServer& record);
    void WriteStatus(CZoneServer& record, const char* status);
    void WriteValue(const CZoneServer& record, const char* entry, const char* text);
    void WriteBinary(const CZoneServer& record, const char* entry, const std::vector<uint8_t>& bytes);
    void Touch() { m_ChangeCounter.fetch_add(1); }
    std::string DescribeRecord(const CZoneServer& record) const { return record.GetDisplayText(); }
    uint32_t Random(uint32_t low, uint32_t high);
    SZoneServerView ViewOf(const CZoneServer& record) const;

    // zone_heartbeats.cpp
    bool CheckTimeSlot();
    void TickRecord(CZoneServer& record, uint32_t elapsedMs, SActions& actions);
    void HandlePayload(const std::vector<uint8_t>& payload, const SIpv4Endpoint& sender, SActions& actions);
    void OnLatency(CZoneServer& record, uint64_t senderTime);
    void OnHeartbeat(CZoneServer& record, const SHeartbeatHeader& header, const SHeartbeatState& state,
                     const SIpv4Endpoint& sender, bool request, SActions& actions);
    void OnDeactivatedReply(CZoneServer& record, const SIpv4Endpoint& sender);
    void OnIdentity(CZoneServer& record, const SHeartbeatIdentity& identity, SActions& actions);
    void OnServerList(CZoneServer& record, const SHeartbeatHeader& header,
                      const std::vector<SHeartbeatListEntry>& entries, const SIpv4Endpoint& sender);
    void ApplyLinkFlags(CZoneServer& record, uint32_t flags, SActions& actions);
    bool SetOnline(CZoneServer& record, bool online, SActions& actions);
    void Relink(CZoneServer& record);
    void Unlink(CZoneServer& record);
    void DumpLocalChain();
    void ClaimFreeSlot(SActions& actions);
    void SendState(CZoneServer& record, EHeartbeatKind kind, SActions& actions);
    void SendServerList(CZoneServer& record, SActions& actions);
    void SendIdentities(CZoneServer& record, SActions& actions);
    bool CanSendTo(const CZoneServer& record) const;

    SZoneOptions m_Options;
    CxReadWriteLockObject m_ZoneLock;
    std::vector<std::unique_ptr<CZoneServer>> m_Records;  // zone lock; local record first
    CZoneServer* m_pLocal = nullptr;                      // zone lock
    std::atomic<uint32_t> m_ChangeCounter{0};
    std::vector<uint8_t> m_ZoneMap;                       // zone lock
    uint32_t m_ZoneMapCounter = 0;
    bool m_bZoneMapValid = false;
    int32_t m_TimeSlot = -1;                              // zone lock
    uint64_t m_RefusalTraced = 0;                         // zone lock
    std::atomic<uint64_t> m_OffsetTraceDue{0};

    std::mutex m_SinkLock;
    std::shared_ptr<IZoneDatagramSink> m_pSink;

    std::mutex m_RandomLock;
    uint64_t m_RandomState;

    std::mutex m_ResolveLock;
    std::condition_variable m_ResolveWake;
    std::deque<SResolveJob> m_ResolveJobs;
    bool m_bResolverStop = false;
    platform::NamedThread m_Resolver;
};
