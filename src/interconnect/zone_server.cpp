/*
 * Keeps the register of a zone's servers: the local one, those known by identifier and those known
 * so far only by address. LoadZoneServers creates the local record, restores the others from the
 * settings and then submits the configured peer names; lookup results come back through
 * ApplyResolved. m_ZoneLock guards the records and the cached zone map, m_ResolveLock the job
 * queue and m_SinkLock the datagram sink. Helpers that take no lock themselves rely on their
 * caller holding the zone lock. Raw record pointers stay valid while m_Records grows, but not
 * after the record is removed or the register is freed.
 */
#include "interconnect/zone_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <random>

#include "app/application.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "core/utility.h"
#include "interconnect/wire_bytes.h"
#include "model/request_seam.h"

namespace zone_server_detail {

constexpr char kSettings[] = "Settings";
constexpr char kRegisteredServers[] = "Registered Servers";
constexpr char kIntervalSetting[] = "Server Heartbeat Interval";
constexpr char kRetriesSetting[] = "Server Heartbeat Retries";
constexpr char kGpiBaseSetting[] = "Server State GPI Base";
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kBroadcast = 0xFFFFFFFF;
constexpr uint16_t kLowestRandomTag = 100;
constexpr uint16_t kHighestRandomTag = 65534;

std::string AddressText(uint32_t address)
{
    return FormatAddress(SIpv4Endpoint{address, 0});
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
    // The views need not end in NUL, so the equal sizes are what bounds the comparison.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

/// The settings store's time of a key as a CxTime.
uint64_t ToPreciseTime(std::chrono::system_clock::time_point time)
{
    // The clock's nanoseconds become units of 100 ns: one second after the epoch adds 10,000,000
    // ticks to kUnixEpochTicks.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return kUnixEpochTicks + static_cast<uint64_t>(since / 100);
}

/// Numeric dotted IPv4 texts resolve without a name service.
std::optional<uint32_t> ParseNumericAddress(const std::string& name)
{
    in_addr parsed{};
    // inet_pton accepts only the full four-part form, so a short text such as "10.1" counts as a
    // name. The result is in host byte order, as are the addresses in the records.
    if (::inet_pton(AF_INET, name.c_str(), &parsed) != 1)
        return std::nullopt;
    return ntohl(parsed.s_addr);
}

std::vector<uint32_t> ResolveWithNameService(const std::string& name)
{
    std::vector<uint32_t> addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    // The loop below still drops repeats, because one address must not produce two records.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (addrinfo* entry = found; entry; entry = entry->ai_next)
    {
        if (!entry->ai_addr || entry->ai_family != AF_INET)
            continue;
        const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

}  // namespace zone_server_detail

// =============================================================================================
// CZoneServer

bool CZoneServer::HoldsAddress(uint32_t address) const
{
    // Zero marks a free slot among a record's addresses. Without the first test, address 0 would
    // match every record that has a free slot.
    return address != 0 && std::find(m_Addresses.begin(), m_Addresses.end(), address) != m_Addresses.end();
}

std::string CZoneServer::GetDisplayText() const
{
    if (m_bKnown)
        return m_AddressText + " - " + m_RegistryPath + " - " + m_Name;
    return m_AddressText + " - " + m_Name;
}

// =============================================================================================
// The register

CZoneRegister::CZoneRegister(SZoneOptions options)
    : m_Options(std::move(options)), m_RandomState(std::random_device{}() | 1)
{
}

CZoneRegister::~CZoneRegister()
{
    FreeZoneServers();
}

uint32_t CZoneRegister::Random(uint32_t low, uint32_t high)
{
    // A supplied generator replaces the built-in one entirely and is called without m_RandomLock,
    // so it has to do its own locking if several threads draw from it.
    if (m_Options.random)
        return m_Options.random(low, high);
    std::lock_guard hold(m_RandomLock);
    // xorshift64*: plenty for back-off times and tags.
    m_RandomState ^= m_RandomState >> 12;
    // The three shifts can never leave the state zero once it is non-zero, which the constructor
    // ensures by setting the lowest bit of the seed. From zero they would yield zero for ever.
    m_RandomState ^= m_RandomState << 25;
    m_RandomState ^= m_RandomState >> 27;
    const uint64_t value = m_RandomState * 0x2545F4914F6CDD1DULL;
    // Both bounds are included: 100 and 65534 span 65435 values. The 64-bit width keeps the span
    // from wrapping to 0, and so dividing by zero, when the bounds are 0 and 0xFFFFFFFF.
    return low + static_cast<uint32_t>(value % (uint64_t{high} - low + 1));
}

void CZoneRegister::Execute(SActions& actions)
{
    // The shared pointer is copied under the lock and used after it is released. The sink
    // therefore outlives a concurrent ClearHeartbeatManager, and sending does not block those who
    // set or clear it.
    std::shared_ptr<IZoneDatagramSink> sink;
    {
        std::lock_guard hold(m_SinkLock);
        sink = m_pSink;
    }
    if (sink)
        for (auto& [address, payload] : actions.datagrams)
            sink->SendDatagram(SIpv4Endpoint{address, m_Options.port},
                               FrameHeartbeat(std::move(payload), GetPreciseTime(), m_Options.key));
    if (m_Options.verifyLink)
        for (const auto& [address, restart] : actions.links)
            m_Options.verifyLink(SIpv4Endpoint{address, m_Options.port}, restart);
    if (m_Options.postStateGpi)
        for (const auto& [gpi, state] : actions.gpis)
            m_Options.postStateGpi(gpi, state);
    // The payloads have been moved from, so the batch is emptied; passing the same object again
    // repeats nothing.
    actions = {};
}

// --- settings --------------------------------------------------------------------------------

void CZoneRegister::WriteValue(const CZoneServer& record, const char* entry, const char* text)
{
    // Only records with an identifier have a settings key of their own. Address-only records come
    // through here as well, and for them nothing is written.
    if (record.m_bKnown && m_Options.app)
        m_Options.app->WriteProfileString(record.m_RegistryPath.c_str(), entry, text);
}

void CZoneRegister::WriteBinary(const CZoneServer& record, const char* entry, const std::vector<uint8_t>& bytes)
{
    if (record.m_bKnown && m_Options.app)
        m_Options.app->WriteProfileBinary(record.m_RegistryPath.c_str(), entry, bytes);
}

void CZoneRegister::WriteStatus(CZoneServer& record, const char* status)
{
    WriteValue(record, "Status", status);
}

void CZoneRegister::StoreIdentity(CZoneServer& record)
{
    // Layout of the 16 bytes: the stamp in 0 to 7, the slot in 8 to 11, zeros in the rest.
    // LoadRecordFromSettings ignores a value of any other size, so both must change together.
    std::vector<uint8_t> bytes(16, 0);
    wire_bytes::PutLittleEndian(bytes, 0, record.m_IdentityStamp, 8);
    wire_bytes::PutLittleEndian(bytes, 8, static_cast<uint32_t>(record.m_IdentitySlot), 4);
    WriteBinary(record, "Identity", bytes);
}

void CZoneRegister::ReadHeartbeatSettings(CZoneServer& record, bool writeDefaults)
{
    CApplication* app = m_Options.app;
    // Returns the stored number, or the fallback when the entry is absent or there is no
    // application. With writeDefaults the fallback is also stored, so the entry exists from then
    // on.
    auto read = [&](const char* entry, int32_t fallback) {
        std::vector<uint8_t> present;
        if (!app || !app->GetProfileBinary(zone_server_detail::kSettings, entry, present))
        {
            if (app && writeDefaults)
                app->WriteProfileInt(zone_server_detail::kSettings, entry, fallback);
            return fallback;
        }
        return app->GetProfileInt(zone_server_detail::kSettings, entry, fallback);
    };
    if (writeDefaults)
    {
        // The lower bounds hold whatever the settings contain: a stored interval of 0 or -5
        // becomes 1, and negative retries become 0. Clamping before the cast matters, since -5
        // cast to unsigned would be a huge interval.
        record.m_HeartbeatInterval = static_cast<uint32_t>(std::max(1, read(zone_server_detail::kIntervalSetting,
                                                                            kDefaultHeartbeatInterval)));
        record.m_RetriesSetting = std::max(0, read(zone_server_detail::kRetriesSetting, kDefaultHeartbeatRetries));
        record.m_GpiBase = read(zone_server_detail::kGpiBaseSetting, kDefaultStateGpiBase);
    }
    else
    {
        // Address-only records take the settings as they are and write nothing.
        record.m_HeartbeatInterval = static_cast<uint32_t>(
            std::max(1, read(zone_server_detail::kIntervalSetting, kDefaultHeartbeatInterval)));
        record.m_RetriesSetting = std::max(0, read(zone_server_detail::kRetriesSetting, kAddressOnlyRetries));
        record.m_GpiBase = 0;
    }
}

void CZoneRegister::LoadRecordFromSettings(CZoneServer& record, uint64_t lastWriteTime)
{
    CApplication* app = m_Options.app;
    if (!app)
        return;
    const char* section = record.m_RegistryPath.c_str();
    const std::string name = app->GetProfileString(section, "Name", "");
    const std::string deactivated = app->GetProfileString(section, "Deactivated", "False");
    std::vector<uint8_t> identity;
    if (app->GetProfileBinary(section, "Identity", identity) && identity.size() == 16)
    {
        const auto slot = static_cast<int32_t>(wire_bytes::GetLittleEndian(identity.data(), 8, 4));
        // Stamp and slot are taken together or not at all. A slot out of range leaves the stamp
        // untouched as well, so a local record that had none gets a fresh identity further down.
        if (IsSlotInRange(slot))
        {
            record.m_IdentityStamp = wire_bytes::GetLittleEndian(identity.data(), 0, 8);
            record.m_IdentitySlot = slot;
        }
        else
            TracePlain("\v*** Zone: stored identity slot %d of %s is outside 0..%u; none taken\v", slot, section,
                       m_Options.recordLimit - 1);
    }
    std::vector<uint8_t> stamp;
    const bool hasStamp = app->GetProfileBinary(section, "Timestamp", stamp) && stamp.size() == 8;
    const uint64_t stored = hasStamp ? wire_bytes::GetLittleEndian(stamp.data(), 0, 8) : 0;
    // LoadZoneServers has already filled in the local record's name and addresses from the running
    // machine, so stored ones must not replace them. For other servers the settings are the
    // source.
    if (&record == m_pLocal)
    {
        record.m_Timestamp = lastWriteTime;
        // A zero stamp means that no identity has been taken yet. The new one is stored at once,
        // so the next start finds the same stamp instead of making another.
        if (record.m_IdentityStamp == 0)
        {
            record.m_IdentityStamp = GetPreciseTime();
            record.m_IdentitySlot = 0;
            StoreIdentity(record);
        }
    }
    else
    {
        record.m_Name = name;
        record.m_Addresses = {};
        std::vector<uint8_t> addresses;
        // Exactly four addresses of four bytes are accepted; with any other size all slots stay
        // zero and the record matches no address.
        if (app->GetProfileBinary(section, "IpAddresses", addresses) && addresses.size() == 16)
            for (size_t i = 0; i < 4; ++i)
                record.m_Addresses[i] = wire_bytes::GetNetworkAddress(addresses.data(), 4 * i);
        record.m_AddressText = zone_server_detail::AddressText(record.m_Addresses[0]);
        // A stored stamp wins over the key's last write time, because each value written under the
        // key may move that time.
        record.m_Timestamp = hasStamp ? stored : lastWriteTime;
        Touch();
    }
    if (record.m_Timestamp != stored || !hasStamp)
    {
        std::vector<uint8_t> bytes(8, 0);
        wire_bytes::PutLittleEndian(bytes, 0, record.m_Timestamp, 8);
        WriteBinary(record, "Timestamp", bytes);
    }
    // Anything other than "False" in any letter case deactivates the record, and a missing value
    // counts as "False". This holds for the local record too.
    if (!zone_server_detail::SameTextIgnoringCase(deactivated, "False"))
        Deactivate(record);
}

// --- records ---------------------------------------------------------------------------------

bool CZoneRegister::CanAddRecord()
{
    return m_Records.size() < m_Options.recordLimit;
}

// Builds a record for an identifier with its settings path, a random tag and its starting
// counters. It does not check the limit, so callers test CanAddRecord first. The returned pointer
// survives later additions, because the vector holds owning pointers and moves only those.
CZoneServer* CZoneRegister::CreateKnownRecord(const platform::Guid& identifier)
{
    auto record = std::make_unique<CZoneServer>();
    record->m_bKnown = true;
    record->m_Identifier = identifier;
    record->m_RandomTag =
        static_cast<uint16_t>(Random(zone_server_detail::kLowestRandomTag, zone_server_detail::kHighestRandomTag));
    record->m_RegistryPath = std::string(zone_server_detail::kRegisteredServers) + "\\" +
                             platform::ToString(identifier, false);
    if (m_Options.app)
        m_Options.app->OpenSettingsKey(record->m_RegistryPath.c_str());
    record->m_AddressText = zone_server_detail::AddressText(0);
    ReadHeartbeatSettings(*record, true);
    record->m_HeartbeatCountdown = record->m_HeartbeatInterval;
    // A newly created record starts with extra retries on top of its setting; address-only records
    // in ApplyResolved start without them.
    record->m_RetriesLeft = record->m_RetriesSetting + kNewRecordExtraRetries;
    record->m_GpiCountdown = kFirstGpiPostMs;
    m_Records.push_back(std::move(record));
    Touch();
    return m_Records.back().get();
}

// Finds the record with this identifier or creates one, and merges in the address-only record that
// stood for the same server. The zone lock must be held for writing. Returns null without an
// identifier or when the register is full.
CZoneServer* CZoneRegister::FindOrCreateLocked(const platform::Guid* identifier, const SIpv4Endpoint* sender)
{
    if (!identifier)
        return nullptr;
    CZoneServer* match = nullptr;
    CZoneServer* standBy = nullptr;
    for (const auto& record : m_Records)
    {
        if (record->m_bKnown && record->m_Identifier == *identifier)
            match = record.get();
        else if (!record->m_bKnown && sender && record->HoldsAddress(sender->address))
            standBy = record.get();
    }
    if (match)
    {
        // The address-only record is redundant once a known one exists. It is removed here, after
        // the loop, because erasing inside would invalidate the iteration. The call that first
        // creates the known record leaves it in place; the next call with the same sender drops
        // it.
        if (standBy && standBy != match)
            RemoveRecord(standBy);
        return match;
    }
    if (!CanAddRecord())
    {
        TracePlain("\v*** Zone: no record for %s, the register holds %u servers (\"Zone Server Limit\")\v",
                   platform::ToString(*identifier).c_str(), m_Options.recordLimit);
        return nullptr;
    }
    CZoneServer* record = CreateKnownRecord(*identifier);
    // Startup passes no sender, so records restored from the settings get their addresses from
    // LoadRecordFromSettings instead.
    if (sender && sender->address != 0)
        SetAddress(*record, sender->address);
    return record;
}

CZoneServer* CZoneRegister::FindOrCreateZoneServer(const platform::Guid* identifier, const SIpv4Endpoint* sender)
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
    return FindOrCreateLocked(identifier, sender);
}

void CZoneRegister::RemoveRecord(CZoneServer* record)
{
    // Unlinking needs the record alive, so it precedes the erase that destroys it. The caller's
    // pointer is dangling afterwards.
    Unlink(*record);
    std::erase_if(m_Records, [&](const std::unique_ptr<CZoneServer>& entry) { return entry.get() == record; });
    Touch();
}

bool CZoneRegister::IsLocalAddress(uint32_t address) const
{
    // The bind address counts as local even while there is no local record or when the interface
    // list lacks it.
    if (m_Options.bindAddress != 0 && address == m_Options.bindAddress)
        return true;
    return m_pLocal && m_pLocal->HoldsAddress(address);
}

bool CZoneRegister::IsAdmittedAddress(uint32_t address) const
{
    if (address == 0)
        return false;
    // Both known and address-only servers admit their addresses, but the local record does not.
    // IsRegisteredAddress differs: it includes the local record and takes the zone lock itself.
    for (const auto& record : m_Records)
        if (record.get() != m_pLocal && record->HoldsAddress(address))
            return true;
    return false;
}

void CZoneRegister::TraceRefusal(const char* what, const SIpv4Endpoint& sender)
{
    const uint64_t now = GetPreciseTime();
    // One time stamp serves all senders and reasons, so a refusal from a second address within the
    // interval is silent too. Zero means nothing has been traced yet, which lets the first one
    // through.
    if (m_RefusalTraced != 0 && now - m_RefusalTraced < kRefusalTraceMs * kTicksPerMillisecond)
        return;
    m_RefusalTraced = now;
    const std::string from = FormatEndpoint(sender);
    TracePlain("\v*** Zone: %s from %s refused (traced once a minute)\v", what, from.c_str());
    LogMessage("%s - Zone: %s refused", from.c_str(), what);
}

// --- names, activation, addresses ------------------------------------------------------------

void CZoneRegister::SetName(CZoneServer& record, const std::string& name)
{
    if (&record == m_pLocal || name.empty() || name == record.m_Name)
        return;
    // A name starting with '!' ranks above one without, and is replaced only by another of its
    // kind. With "!ALPHA" held, "beta" is ignored and "!BETA" taken; with "alpha" held, either is
    // taken. The checks above and the empty() test keep front() off empty strings.
    const bool take = record.m_Name.empty() || name.front() == '!' || record.m_Name.front() != '!';
    if (!take)
        return;
    record.m_Name = name;
    WriteValue(record, "Name", name.c_str());
}

bool CZoneRegister::Deactivate(CZoneServer& record)
{
    // The flag limits the trace and log to the actual change, while the setting is written on each
    // call. The result is true even for a record that was already deactivated, unlike Activate,
    // which reports false when there is nothing to do.
    if (!record.m_bDeactivated)
    {
        record.m_bDeactivated = true;
        TracePlain("\v*** Server %s has been deactivated...\v", record.m_AddressText.c_str());
        LogMessage("%s - Server has been deactivated", record.m_AddressText.c_str());
    }
    WriteValue(record, "Deactivated", "True");
    return true;
}

bool CZoneRegister::Activate(CZoneServer& record)
{
    if (!record.m_bDeactivated)
        return false;
    record.m_bDeactivated = false;
    WriteValue(record, "Deactivated", nullptr);
    TracePlain("\v*** Server %s has been activated...\v", record.m_AddressText.c_str());
    LogMessage("%s - Server has been activated", record.m_AddressText.c_str());
    return true;
}

void CZoneRegister::SetAddress(CZoneServer& record, uint32_t address)
{
    // Only the first slot is compared and replaced; the other three keep their addresses. An
    // unchanged address returns early, which spares the settings a write and leaves the change
    // counter alone.
    if (record.m_Addresses[0] == address)
        return;
    record.m_Addresses[0] = address;
    if (record.m_bKnown)
        StoreAddresses(record);
    else
        record.m_AddressText = zone_server_detail::AddressText(address);
    Touch();
}

void CZoneRegister::StoreAddresses(CZoneServer& record)
{
    const std::vector<uint8_t> bytes = wire_bytes::NetworkAddresses(record.m_Addresses.data(), 4);
    std::string text;
    uint32_t first = 0;
    // The binary value keeps all four slots, including zeros, while the text skips them: slots A,
    // 0, B, 0 give the text "A, B". The display address is the first one in use, here A, or
    // address 0 if none is.
    for (size_t i = 0; i < 4; ++i)
    {
        const uint32_t address = record.m_Addresses[i];
        if (address == 0)
            continue;
        if (first == 0)
            first = address;
        if (!text.empty())
            text += ", ";
        text += zone_server_detail::AddressText(address);
    }
    WriteBinary(record, "IpAddresses", bytes);
    WriteValue(record, "IpAddress", text.c_str());
    record.m_AddressText = zone_server_detail::AddressText(first);
}

// --- start-up and shut-down ------------------------------------------------------------------

void CZoneRegister::LoadZoneServers()
{
    {
        // The lock is released before the peers are added, because ApplyResolved takes it itself
        // and a dotted peer is applied on this very thread.
        CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
        // The local record comes first, so stored servers cannot use up the limit before it. If
        // even this one does not fit, nothing is loaded and no peers are added.
        CZoneServer* local = FindOrCreateLocked(&m_Options.identity, nullptr);
        if (!local)
            return;
        local->m_Role = CZoneServer::eeRole_Local;
        WriteStatus(*local, "Local");
        local->m_Addresses = {};
        size_t taken = 0;
        const std::vector<uint32_t> addresses =
            m_Options.localAddresses ? m_Options.localAddresses() : std::vector<uint32_t>{};
        for (uint32_t address : addresses)
        {
            // Loopback, zero and broadcast do not identify this machine to others. Once the slots
            // are full the rest is skipped: of six usable addresses the first four are kept.
            if (address == zone_server_detail::kLoopback || address == 0 || address == zone_server_detail::kBroadcast ||
                taken == local->m_Addresses.size())
                continue;
            local->m_Addresses[taken++] = address;
            TracePlain("Local IpAddress: %s\v", zone_server_detail::AddressText(address).c_str());
        }
        local->m_Name = "!" + m_Options.computerName;
        WriteValue(*local, "Name", local->m_Name.c_str());
        StoreAddresses(*local);
        Relink(*local);
        // This must be set before the stored keys are read. The local server's own key is among
        // them, and LoadRecordFromSettings recognises the local record by this pointer.
        m_pLocal = local;

        CApplication* app = m_Options.app;
        platform::SettingsStore* store = app ? app->GetSettingsStore() : nullptr;
        if (store)
        {
            app->OpenSettingsKey(zone_server_detail::kRegisteredServers);
            const std::string parent = app->ApplicationKeyPath() + "\\" + zone_server_detail::kRegisteredServers;
            for (const std::string& name : store->SubkeyNames(parent))
            {
                // The key names are the identifiers without braces; anything else is skipped.
                const std::optional<platform::Guid> identifier =
                    name.size() == 36 ? platform::ParseGuid(name) : std::nullopt;
                if (!identifier || identifier->IsNull())
                    continue;
                const auto written = store->LastWriteTime(parent + "\\" + name);
                // Returns the existing record for the local identifier and a new one for the
                // others. When the register is full the stored server is skipped, but its settings
                // stay.
                CZoneServer* record = FindOrCreateLocked(&*identifier, nullptr);
                if (record)
                    LoadRecordFromSettings(*record, written ? zone_server_detail::ToPreciseTime(*written) : 0);
            }
        }
    }
    for (const std::string& peer : m_Options.peers)
        AddZoneServersByHostName(peer);
}

// Shuts down in a fixed order: stop and join the resolver, release the sink, then clear the
// records. A lookup in progress may still add records, so clearing them earlier would let some
// reappear.
void CZoneRegister::FreeZoneServers()
{
    {
        std::lock_guard hold(m_ResolveLock);
        m_bResolverStop = true;
        // Jobs still waiting are discarded and their done callbacks are not called.
        m_ResolveJobs.clear();
    }
    m_ResolveWake.notify_all();
    // Neither m_ResolveLock nor the zone lock may be held here: the resolver thread needs the
    // first to see the stop flag and the second to finish its current job, so waiting with either
    // would deadlock.
    m_Resolver.Join();
    {
        std::lock_guard hold(m_SinkLock);
        m_pSink.reset();
    }
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
    m_pLocal = nullptr;
    m_Records.clear();
    m_ZoneMap.clear();
    m_bZoneMapValid = false;
    Touch();
}

// --- host names ------------------------------------------------------------------------------

void CZoneRegister::AddZoneServersByHostName(const std::string& name, std::function<void(bool)> done)
{
    Resolve(SResolveJob{zone_server_detail::Trim(name), false, std::move(done)});
}

void CZoneRegister::DeactivateZoneServersByHostName(const std::string& name, std::function<void(bool)> done)
{
    Resolve(SResolveJob{zone_server_detail::Trim(name), true, std::move(done)});
}

// Runs a job on the calling thread when no lookup can block, otherwise queues it. In the first
// case done has been called before this returns, so the caller must not hold the zone lock. After
// FreeZoneServers a queued kind of job is dropped without calling done.
void CZoneRegister::Resolve(SResolveJob job)
{
    // A dotted address needs no name service; only real names go to the resolver thread.
    if (m_Options.resolveInline || job.name.empty() || zone_server_detail::ParseNumericAddress(job.name))
    {
        RunResolveJob(job);
        return;
    }
    std::lock_guard hold(m_ResolveLock);
    if (m_bResolverStop)
        return;
    m_ResolveJobs.push_back(std::move(job));
    // The thread starts with the first real name. Testing and starting under m_ResolveLock keeps
    // two callers from creating two threads.
    if (!m_Resolver.Joinable())
        m_Resolver = platform::NamedThread("ZoneResolver", [this] { ResolverThread(); });
    m_ResolveWake.notify_one();
}

void CZoneRegister::ResolverThread()
{
    for (;;)
    {
        SResolveJob job;
        {
            std::unique_lock hold(m_ResolveLock);
            // The predicate is tested before sleeping, so a job queued before the thread got here
            // is not missed.
            m_ResolveWake.wait(hold, [&] { return m_bResolverStop || !m_ResolveJobs.empty(); });
            if (m_bResolverStop)
                return;
            // The job is moved out and run after the lock is released, since a slow name lookup
            // would otherwise block everyone who calls Resolve.
            job = std::move(m_ResolveJobs.front());
            m_ResolveJobs.pop_front();
        }
        RunResolveJob(job);
    }
}

void CZoneRegister::RunResolveJob(const SResolveJob& job)
{
    std::vector<uint32_t> addresses;
    if (!job.name.empty())
    {
        // A dotted address is used as it stands, then a supplied resolver is preferred over the
        // system's name service. An empty name yields no addresses, which ApplyResolved reports as
        // false.
        if (const std::optional<uint32_t> numeric = zone_server_detail::ParseNumericAddress(job.name))
            addresses.push_back(*numeric);
        else if (m_Options.resolveHost)
            addresses = m_Options.resolveHost(job.name);
        else
            addresses = zone_server_detail::ResolveWithNameService(job.name);
    }
    const bool result = ApplyResolved(addresses, job.deactivate);
    // Called after ApplyResolved has released the zone lock, so the callback can call back into
    // the register.
    if (job.done)
        job.done(result);
}

bool CZoneRegister::ApplyResolved(const std::vector<uint32_t>& addresses, bool deactivate)
{
    // The lock is taken only now, with the lookup finished, so a slow name service does not hold
    // up other users of the register.
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
    if (deactivate)
    {
        bool any = false;
        for (const auto& record : m_Records)
            for (uint32_t address : addresses)
                if (record->HoldsAddress(address))
                {
                    // Deactivate stands on the left so that it runs for every matching record; the
                    // other way round, the first success would skip the rest. The break keeps a
                    // record matching two addresses from being handled twice.
                    any = Deactivate(*record) || any;
                    break;
                }
        return any;
    }
    // Only an empty list counts as failure. The result is true even when all addresses were local
    // or the limit stopped the loop.
    if (addresses.empty())
        return false;
    for (uint32_t address : addresses)
    {
        // The instance's own addresses would only make it ask itself.
        if (address == 0 || IsLocalAddress(address))
            continue;
        if (!CanAddRecord())
        {
            TracePlain("\v*** Zone: %s not added, the register holds %u servers (\"Zone Server Limit\")\v",
                       zone_server_detail::AddressText(address).c_str(), m_Options.recordLimit);
            break;
        }
        // The record has no identifier yet, so nothing about it reaches the settings. It stands
        // for the server until FindOrCreateLocked matches an identifier arriving from its address.
        auto record = std::make_unique<CZoneServer>();
        record->m_Addresses[0] = address;
        record->m_AddressText = zone_server_detail::AddressText(address);
        ReadHeartbeatSettings(*record, false);
        record->m_HeartbeatCountdown = record->m_HeartbeatInterval;
        record->m_RetriesLeft = record->m_RetriesSetting;
        m_Records.push_back(std::move(record));
        Touch();
    }
    // Adding servers by name or address also switches the local server back on, even one that was
    // stored as deactivated.
    if (m_pLocal)
        Activate(*m_pLocal);
    return true;
}

bool CZoneRegister::DeactivateLocalZoneServer()
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
    return m_pLocal && Deactivate(*m_pLocal);
}

// --- configuration, online state -------------------------------------------------------------

void CZoneRegister::SetLocalConfiguration(const platform::Guid& configuration)
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
    if (!m_pLocal)
        return;
    m_pLocal->m_Configuration = configuration;
    m_pLocal->m_LoadTime = GetPreciseTime();
    Relink(*m_pLocal);
}

void CZoneRegister::ClearLocalConfiguration()
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
    if (!m_pLocal)
        return;
    // A null configuration and a zero load time together mean that nothing is loaded; both are
    // reset before relinking so that it sees a consistent record.
    m_pLocal->m_Configuration = platform::Guid{};
    m_pLocal->m_LoadTime = 0;
    Relink(*m_pLocal);
}

void CZoneRegister::ClearZoneServersOnline()
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
    for (const auto& record : m_Records)
        if (record.get() != m_pLocal)
            record->m_bOnline = false;
    // The online state decides which entries GetZoneMap marks usable, so the cached map has to be
    // rebuilt.
    Touch();
}

bool CZoneRegister::IsLocalServerMaster()
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockRead);
    // A master points to itself. IsLocalServerInChain is the weaker test, true with any master at
    // all.
    return m_pLocal && m_pLocal->m_pMaster == m_pLocal;
}

bool CZoneRegister::IsLocalServerInChain()
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockRead);
    return m_pLocal && m_pLocal->m_pMaster != nullptr;
}

bool CZoneRegister::IsRegisteredAddress(uint32_t address)
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockRead);
    if (address == 0)
        return false;
    for (const auto& record : m_Records)
        if (record->HoldsAddress(address))
            return true;
    return false;
}

void CZoneRegister::SetHeartbeatManager(std::shared_ptr<IZoneDatagramSink> sink)
{
    std::lock_guard hold(m_SinkLock);
    m_pSink = std::move(sink);
}

void CZoneRegister::ClearHeartbeatManager(const IZoneDatagramSink* sink)
{
    std::lock_guard hold(m_SinkLock);
    // Only the sink that is still installed is removed, so an old one shutting down late does not
    // take away its successor.
    if (m_pSink.get() == sink)
        m_pSink.reset();
}

// --- the zone map ----------------------------------------------------------------------------

std::vector<uint8_t> CZoneRegister::GetZoneMap()
{
    // A write lock despite the name, because a rebuild replaces the cached map and its counter.
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockWrite);
    const uint32_t counter = m_ChangeCounter.load();
    if (m_bZoneMapValid && m_ZoneMapCounter == counter)
        return m_ZoneMap;
    constexpr size_t kMaxEntries = 255;  // the count is one byte
    const uint16_t group = m_pLocal ? m_pLocal->m_Group : 0;
    bool anyConfiguration = false;
    // Whether anyone in the group has a configuration must be known before the first entry is
    // written, since it decides the usable flag of each.
    for (const auto& record : m_Records)
        if (record->m_Group == group && record->HasConfiguration())
            anyConfiguration = true;
    // The map starts with the byte 1 and a count patched in at the end. Each address then takes
    // five bytes, four in network order and one of flags, so two addresses give 2 + 2 * 5 = 12
    // bytes.
    std::vector<uint8_t> map{1, 0};
    size_t count = 0;
    TracePlain("\vZone Map:\v");
    for (const auto& record : m_Records)
    {
        if (record->m_Group != group)
            continue;
        bool first = true;
        for (uint32_t address : record->m_Addresses)
        {
            if (address == 0 || count == kMaxEntries)
                continue;
            // Bit 0x80 marks the first address written for a record, 0x01 a usable server and 0x02
            // a master. A local master with a configuration and two addresses gets 0x83 and then
            // 0x03.
            uint8_t flags = first ? 0x80 : 0;
            first = false;
            const CZoneServer* localMaster = m_pLocal ? m_pLocal->m_pMaster : nullptr;
            bool usable = false;
            // The local server is usable with a configuration, or when nobody in the group has
            // one. Another server must be online and share the local server's master; if the local
            // server has none, being online suffices as long as some configuration exists in the
            // group.
            if (record.get() == m_pLocal)
                usable = record->HasConfiguration() || !anyConfiguration;
            else if (record->m_bOnline)
                usable = (record->m_pMaster && record->m_pMaster == localMaster) || (!localMaster && anyConfiguration);
            if (usable)
                flags |= 0x01;
            if (record->m_pMaster == record.get())
                flags |= 0x02;
            map.resize(map.size() + 4);
            wire_bytes::PutNetworkAddress(map, map.size() - 4, address);
            map.push_back(flags);
            ++count;
            const std::string text = zone_server_detail::AddressText(address);
            const std::string identity = platform::ToString(record->m_Configuration);
            if (usable)
                TraceHighlighted("  %s %02x %s\v", text.c_str(), flags, identity.c_str());
            else
                TracePlain("  %s %02x %s\v", text.c_str(), flags, identity.c_str());
        }
    }
    // The loop stops adding at 255 entries, so the count fits its byte and the map is at most 2 +
    // 255 * 5 = 1277 bytes.
    map[1] = static_cast<uint8_t>(count);
    m_ZoneMap = map;
    m_ZoneMapCounter = counter;
    m_bZoneMapValid = true;
    return m_ZoneMap;
}

// --- views -----------------------------------------------------------------------------------

SZoneServerView CZoneRegister::ViewOf(const CZoneServer& record) const
{
    SZoneServerView view;
    view.identifier = record.m_Identifier;
    view.name = record.m_Name;
    view.addressText = record.m_AddressText;
    view.addresses = record.m_Addresses;
    view.known = record.m_bKnown;
    view.online = record.m_bOnline;
    view.deactivated = record.m_bDeactivated;
    view.local = &record == m_pLocal;
    view.configuration = record.m_Configuration;
    view.loadTime = record.m_LoadTime;
    // The master is handed out as an identifier rather than a pointer, so a view stays usable
    // after the lock is released and the record is gone.
    view.master = record.m_pMaster ? record.m_pMaster->m_Identifier : platform::Guid{};
    view.isMaster = record.m_pMaster == &record;
    view.identitySlot = record.m_IdentitySlot;
    view.identityStamp = record.m_IdentityStamp;
    view.timeOffset = record.m_TimeOffset;
    view.linkFlags = record.m_LinkFlags;
    view.retriesLeft = record.m_RetriesLeft;
    return view;
}

std::vector<SZoneServerView> CZoneRegister::Snapshot()
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockRead);
    std::vector<SZoneServerView> views;
    views.reserve(m_Records.size());
    for (const auto& record : m_Records)
        views.push_back(ViewOf(*record));
    return views;
}

std::optional<SZoneServerView> CZoneRegister::Find(const platform::Guid& identifier)
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockRead);
    // Address-only records are passed over because they were never given an identifier; without
    // the test a null identifier could match one. Snapshot does list them.
    for (const auto& record : m_Records)
        if (record->m_bKnown && record->m_Identifier == identifier)
            return ViewOf(*record);
    return std::nullopt;
}

size_t CZoneRegister::GetRecordCount()
{
    CxLockGuard hold(&m_ZoneLock, CxLockGuard::eLockRead);
    // Counts the local and the address-only records too, the same number CanAddRecord holds
    // against the limit.
    return m_Records.size();
}
