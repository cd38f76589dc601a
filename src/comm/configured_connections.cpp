/*
 * Turns the subkeys of a settings store into one process-wide list of connections, starts them,
 * and writes editor changes back to the store. Initialize must come first: it builds the list and
 * records whether the store loaded intact, and cleanupStorageDirectory deletes nothing without
 * that record. Start then either hands a connection to a listener, when its port text begins with
 * a colon, or creates a driver item and connects it. The setters change the member and, for stored
 * settings, the key the member is loaded from; some also pass the new value to a running item. The
 * list, storage folder and GPO callback share one non-recursive mutex, so code here releases it
 * before calling anything that might take it again.
 */
#include "comm/configured_connections.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "comm/serial_connection.h"
#include "comm/system_listeners.h"
#include "comm/tcp_listener.h"
#include "core/seam_registry.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "engine/daily_log.h"
#include "engine/request_queue.h"
#include "platform/guid.h"
#include "platform/paths.h"

MV_IMPLEMENT_SERIAL(CConnection, CComponent, 1)

namespace {

struct ConnectionList
{
    // Guards the other members. It is not recursive: a function that holds it must not call
    // GetConnections, FindConnection or GetStorageFolder.
    std::mutex lock;
    std::vector<std::shared_ptr<CConnection>> connections;
    // Set by Initialize when the store loaded intact; cleared when the list is emptied.
    bool loadedCleanly = false;
    std::filesystem::path storageFolder;
    CConnection::GpoStateQuery gpoQuery;
};

ConnectionList& List()
{
    // A function-local static is built on first use, so code that runs during static
    // initialization can reach the list too.
    static ConnectionList list;
    return list;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An empty part counts as not found, unlike std::search, which would match it at once. The file
// cleanup relies on this: an empty GUID must not claim every file. Only ASCII letters are folded.
bool ContainsNoCase(std::string_view text, std::string_view part)
{
    if (part.empty() || part.size() > text.size())
        return false;
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                          [](char x, char y) { return Lower(x) == Lower(y); });
    return it != text.end();
}

// A missing value gives the fallback, but a value that is present and not "true" in any case gives
// false, even where the fallback is true. So "1" or an empty string reads as off.
bool IsTrue(const std::optional<std::string>& text, bool fallback)
{
    return text ? EqualsNoCase(*text, "true") : fallback;
}

// The third carriage-return-separated part of a device line, when there is one.
std::string DeviceVariant(std::string_view type)
{
    size_t first = type.find('\r');
    if (first == std::string_view::npos)
        return {};
    size_t second = type.find('\r', first + 1);
    if (second == std::string_view::npos)
        return {};
    // For "AB\rCD\rEF\rG" the separators are at 2, 5 and 8, so this takes 8 - 5 - 1 = 2 characters
    // from index 6: "EF". With no third separator, npos makes the count huge and substr stops at
    // the end of the text.
    return std::string(type.substr(second + 1, type.find('\r', second + 1) - second - 1));
}

}  // namespace

CConnection::CConnection() = default;

CConnection::CConnection(const SSerialProtocolInfo* protocol) : m_pProtocol(protocol)
{
    TracePlain("  ~CF$$$~CG %08x CConnection::Constructed for Template: %s\v",
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), protocol ? protocol->key : "");
}

CConnection::~CConnection() = default;

// ---------------------------------------------------------------------------------------------
// The list

platform::SettingsStore* CConnection::GetSettingsStore() { return CSerial_Admin::GetSettingsStore(); }

// An empty folder brings back the default that GetStorageFolder builds from the data root.
void CConnection::SetStorageFolder(std::filesystem::path folder)
{
    std::lock_guard lock(List().lock);
    List().storageFolder = std::move(folder);
}

std::filesystem::path CConnection::GetStorageFolder()
{
    {
        std::lock_guard lock(List().lock);
        if (!List().storageFolder.empty())
            return List().storageFolder;
    }
    return platform::DataRoot() / "Storage";
}

// Entries are appended without a check for duplicates, so a second call without
// shutdownConnections in between would list the connections twice. With no settings store it
// returns early and the intact flag stays as it was.
void CConnection::Initialize()
{
    TracePlain("  ~CF$$$~CG %08x CConnection::Initialized\v",
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&List())));
    platform::SettingsStore* store = GetSettingsStore();
    if (!store)
        return;
    const platform::SettingsLoadReport report = store->last_load();
    for (const std::string& keyName : store->SubkeyNames(ConnectionsKeyPath()))
        Initialize_Entry(keyName);
    const bool intact = !report.error && !report.from_backup;
    if (!intact)
        TracePlain("  ~CF$$$~CG -------- CConnection::Initialize: settings store not intact (%s); "
                   "device files are kept\v",
                   report.message.c_str());
    std::lock_guard lock(List().lock);
    // Set only after the entries are in the list, so a cleanup that runs during loading still
    // finds the flag false and deletes nothing.
    List().loadedCleanly = intact;
}

// Creates one connection from its subkey and lists it. A key whose protocol is unknown gives null
// and is not listed, though cleanupStorageDirectory still respects its GUID. The settings are
// loaded before the push, so other threads never find a half-filled entry.
std::shared_ptr<CConnection> CConnection::Initialize_Entry(std::string_view keyName)
{
    const std::string name(keyName);
    TracePlain("  ~CF$$$~CG -------- CConnection::Initialize_Entry %s\v", name.c_str());
    const SSerialProtocolInfo* protocol = FindProtocolForEntry(keyName);
    if (!protocol)
        return nullptr;
    auto connection = std::make_shared<CConnection>(protocol);
    connection->m_RegistryKey = ConnectionKeyPath(keyName);
    // The protocol key is the part before the first space: "ABC 2" gives "ABC". Without a space,
    // find returns npos and the whole name is used.
    connection->m_ProtocolKey = name.substr(0, name.find(' '));
    if (platform::SettingsStore* store = GetSettingsStore())
        connection->LoadFromStore(*store);
    std::lock_guard lock(List().lock);
    List().connections.push_back(connection);
    return connection;
}

// Fills the members from the connection's key; absent values get the defaults given here. It also
// writes to the store when the key has no GUID yet.
void CConnection::LoadFromStore(platform::SettingsStore& store)
{
    const std::string& key = m_RegistryKey;
    m_Name = store.GetString(key, "Name", "");
    m_Port = store.GetString(key, "Port", "");
    m_Type = store.GetString(key, "Type", "");
    // The setup writes the device type's lines (vendor, model) as a multi-string.
    if (m_Type.empty())
        if (std::optional<std::vector<std::string>> lines = store.GetMultiString(key, "Type"))
            for (size_t i = 0; i < lines->size(); ++i)
                m_Type += (i ? "\r" : "") + (*lines)[i];
    m_Comment = store.GetString(key, "Comment", "");
    m_Guid = store.GetString(key, "GUID", "");
    m_Link = store.GetString(key, "Link", "");
    m_PortSettings = store.GetString(key, "Port Settings", "");
    m_bEnabled = IsTrue(store.GetString(key, "Enabled"), true);
    m_bSingleConnection = IsTrue(store.GetString(key, "Single Connection"), false);
    m_bTrace = IsTrue(store.GetString(key, "Trace"), false);
    m_EnableGpo = store.GetDword(key, "Enable GPO", 0);
    m_StatusGpi = store.GetDword(key, "Status GPI", 0);
    m_TcpOptions = store.GetDword(key, "Tcp Options", kTcpOption_Reconnect);
    m_TcpRetryTimer = store.GetDword(key, "Tcp Retry Timer", 1000);
    m_TcpRetryLimit = store.GetDword(key, "Tcp Retry Limit", 10);
    m_TcpDisconnectTimeout = store.GetDword(key, "Tcp Disconnect Timeout", 60000);
    // Only the leading colon counts here. Text such as ":" is therefore listener-bound although
    // GetListenerPort returns 0 for it, and Start reports that case.
    m_bListenerBound = !m_Port.empty() && m_Port[0] == ':';
    // A new GUID is stored at once so that the next run reads the same one. Device files are
    // matched to their connection by this text, and a GUID that changed between runs would orphan
    // them.
    if (m_Guid.empty()) {
        m_Guid = platform::ToString(platform::NewGuid(), true);
        store.SetString(key, "GUID", m_Guid);
    }
    // Must run before the fallback below, so that the variant comes from the stored type and never
    // from the connection's name.
    m_DeviceVariant = DeviceVariant(m_Type);
    if (m_Type.empty())
        m_Type = m_Name;
}

void CConnection::shutdownConnections()
{
    TracePlain("  ~CF$$$~CG -------- CConnection::shutdownConnections\v");
    // Loops over a copy of the list, so Shutdown runs without the list lock held.
    for (const auto& connection : GetConnections())
        connection->Shutdown();
    // Must come before the list is cleared, since it needs the GUIDs of the listed connections. It
    // takes the list lock itself, which is why the lock is acquired only afterwards.
    cleanupStorageDirectory();
    std::lock_guard lock(List().lock);
    List().connections.clear();
    // An empty list must never be taken for "no connection owns a device file".
    List().loadedCleanly = false;
}

// Deletes files in the storage folder whose names start with "Device." and contain no known GUID.
// GUIDs are gathered first, then the folder is scanned, then files are removed. A missing folder
// sets the error code and the scan finds nothing.
void CConnection::cleanupStorageDirectory()
{
    TracePlain("  ~CF$$$~CG -------- CConnection::cleanupStorageDirectory\v");
    std::vector<std::string> guids;
    {
        // The flag and the GUIDs are read under one hold of the lock, so both describe the same
        // list. The store and the disk are accessed after it is released.
        std::lock_guard lock(List().lock);
        if (!List().loadedCleanly) {
            TracePlain("  ~CF$$$~CG -------- CConnection::cleanupStorageDirectory: connection list not "
                       "loaded intact, nothing deleted\v");
            return;
        }
        for (const auto& connection : List().connections)
            guids.push_back(connection->m_Guid);
    }
    // Keys the list does not hold (a protocol this build does not know) keep their files too.
    if (platform::SettingsStore* store = GetSettingsStore())
        for (const std::string& keyName : store->SubkeyNames(ConnectionsKeyPath()))
            guids.push_back(store->GetString(ConnectionKeyPath(keyName), "GUID", ""));
    std::erase_if(guids, [](const std::string& guid) { return guid.empty(); });

    const std::filesystem::path folder = GetStorageFolder();
    std::error_code ec;
    // Paths are collected first and removed after the scan, so the directory does not change under
    // the iterator.
    std::vector<std::filesystem::path> doomed;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError))
            continue;
        const std::string name = it->path().filename().string();
        if (name.rfind("Device.", 0) != 0)
            continue;
        bool owned = std::any_of(guids.begin(), guids.end(),
                                 [&](const std::string& guid) { return ContainsNoCase(name, guid); });
        if (!owned)
            doomed.push_back(it->path());
    }
    for (const auto& path : doomed) {
        std::error_code removeError;
        // The error-code overload does not throw on a file system error, so one file that cannot
        // be removed does not stop the rest.
        std::filesystem::remove(path, removeError);
    }
}

// Returns a copy whose shared pointers keep the connections alive, even if another thread removes
// them from the list meanwhile.
std::vector<std::shared_ptr<CConnection>> CConnection::GetConnections()
{
    std::lock_guard lock(List().lock);
    return List().connections;
}

std::shared_ptr<CConnection> CConnection::FindConnection(std::string_view keyName)
{
    const std::string key = ConnectionKeyPath(keyName);
    std::lock_guard lock(List().lock);
    for (const auto& connection : List().connections)
        if (EqualsNoCase(connection->m_RegistryKey, key))
            return connection;
    return nullptr;
}

// Returns the previous callback so that a caller can put it back later.
CConnection::GpoStateQuery CConnection::SetGpoStateQuery(GpoStateQuery query)
{
    std::lock_guard lock(List().lock);
    return std::exchange(List().gpoQuery, std::move(query));
}

// ---------------------------------------------------------------------------------------------
// Operations

uint32_t CConnection::GetListenerPort() const
{
    // Reads the digits after the colon and stops at the first other character: ":8080" gives 8080,
    // ":80x" gives 80, and ":" gives 0. Zero stands for "no usable port".
    if (m_Port.empty() || m_Port[0] != ':')
        return 0;
    uint32_t port = 0;
    for (size_t i = 1; i < m_Port.size() && m_Port[i] >= '0' && m_Port[i] <= '9'; ++i) {
        port = port * 10 + static_cast<uint32_t>(m_Port[i] - '0');
        // Testing after each digit keeps the sum from overflowing: it is at most 65535 * 10 + 9 =
        // 655359 before the test. ":65536" gives 0.
        if (port > 65535)
            return 0;
    }
    return port;
}

bool CConnection::IsHeldByGpo() const
{
    // Numbers outside 1 to 65535 mean that no GPO controls the connection, so the default of 0
    // never holds it.
    if (m_EnableGpo < 1 || m_EnableGpo > 65535)
        return false;
    GpoStateQuery query;
    {
        std::lock_guard lock(List().lock);
        // Copies the callback so that it runs without the lock; a callback that used the list
        // would otherwise deadlock.
        query = List().gpoQuery;
    }
    std::optional<bool> set = query ? query(m_EnableGpo) : std::nullopt;
    // Held unless the GPO is known to be set. With no callback installed, or no answer from it,
    // the connection stays held.
    return !set.value_or(false);
}

bool CConnection::IsHeldBySingleConnection() const { return m_bSingleConnection && !IsLocalServerMaster(); }

// Besides answering, it records in m_bHeldBack that a start was refused. Nothing here resets the
// flag when the hold ends.
bool CConnection::IsStartBlocked()
{
    const bool blocked = IsHeldByGpo() || IsHeldBySingleConnection();
    if (blocked)
        m_bHeldBack = true;
    return blocked;
}

// Returns true only when a driver item was created and activated, even if its transport failed to
// connect. A listener-bound connection returns false also when the handover worked, so false does
// not by itself mean failure.
bool CConnection::Start()
{
    const uint32_t self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    TracePlain("  ~CF$$$~CG %08x CConnection::Start (%s)\v", self, m_ProtocolKey.c_str());
    if (!m_bEnabled) {
        QueueInformationLine(m_Port + " - Connection is disabled...");
        TracePlain("\v    * %08x Connection is disabled: %s...\v", self, m_Port.c_str());
        return false;
    }
    if (m_bListenerBound) {
        const uint32_t port = GetListenerPort();
        // Port 0 skips the lookup and ends in the same report as a port that has no listener; the
        // message tells the two apart. The hold checks further down are not reached for
        // listener-bound connections.
        if (CSerial_SocketServer* listener = port ? CSerial_Admin::GetListener(port) : nullptr)
            listener->AddConnection(shared_from_this());
        else
            CSerial_Admin::ReportProblem("connection \"" + m_ProtocolKey + "\": Port \"" + m_Port + "\" " +
                                         (port ? "cannot be listened on" : "names no port from 1 to 65535") +
                                         "; nothing listens for it");
        return false;
    }
    if (IsStartBlocked())
        return false;
    if (!m_pProtocol)
        return false;
    CSerial_AdminItem* item = CreateDriver(*m_pProtocol);
    if (!item)
        return false;  // CreateDriver traced why
    // The item gets a shared pointer to this connection, so the connection must itself be owned by
    // a shared_ptr, as Initialize_Entry ensures.
    item->SetConnection(shared_from_this());
    m_pItem = item;
    item->SetPortText(m_Port);
    item->SetSettingsKey(m_RegistryKey);
    item->SetRetryParameters(m_TcpOptions, 20000, 9, m_TcpDisconnectTimeout);
    item->WriteLastConnection();
    item->Initialize();
    item->LoadSettings();
    // The item's own link group has priority; joining by connection is tried only if this leaves
    // it without one.
    item->JoinLinkGroup();
    if (!item->GetLinkGroup())
        CSerial_AdminItemLink::JoinByConnection(item);
    // Only listed items hear of the model's changes: the transport connects now, and reads once
    // the item is listed, so that a report it reads is followed by the changes it causes.
    item->HoldReadsUntilListed();
    // A transport that cannot be built or opened leaves the item without one; it is activated
    // all the same, so that its timer retries and the lifecycle owns it (never left unowned).
    try {
        item->ConnectionInitialize();
    } catch (const std::exception& error) {
        TracePlain("\v    * %08x Connection setup failed: %s: %s\v", self, m_Port.c_str(), error.what());
    } catch (int code) {
        TracePlain("\v    * %08x Connection setup failed: %s: %d\v", self, m_Port.c_str(), code);
    }
    CSerial_Admin::ItemActivate(item, m_Port);
    // The transport is null when the setup above failed, so the item is activated but there is
    // nothing to notify.
    if (CSerial_Connection* transport = item->GetTransport())
        transport->NotifyStarted();
    return true;
}

// Detaches the connection from a listener that serves it. For other items, or none, the cast gives
// null and nothing happens, so an ordinary driver item is not stopped here.
void CConnection::Shutdown()
{
    TracePlain("  ~CF$$$~CG %08x CConnection::Shutdown (%s)\v",
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), m_ProtocolKey.c_str());
    CxLockGuard guard(&g_AdminItemsLock, CxLockGuard::eLockRead);
    if (auto* listener = dynamic_cast<CSerial_SocketServer*>(m_pItem.load()))
        listener->RemoveConnection(this);
}

// Clears the pointer only if it still refers to this item. A late call for an old item thus cannot
// wipe out a newer one set by Start.
void CConnection::ClearItem(CSerial_AdminItem* item)
{
    CSerial_AdminItem* expected = item;
    m_pItem.compare_exchange_strong(expected, nullptr);
}

// The caller must hold its own shared pointer: the erase may drop the list's reference, and
// m_RegistryKey is still needed afterwards to delete the key.
void CConnection::Remove()
{
    QueueInformationLine(m_Port + " - Connection has been removed...");
    {
        std::lock_guard lock(List().lock);
        std::erase_if(List().connections, [this](const auto& entry) { return entry.get() == this; });
    }
    if (platform::SettingsStore* store = GetSettingsStore())
        store->DeleteKey(m_RegistryKey);
}

std::string CConnection::GetKeyName() const
{
    // The extra 1 skips the separator after the parent path. If that path has 20 characters, the
    // name starts at index 21; a key no longer than 21 gives an empty name.
    const size_t prefix = ConnectionsKeyPath().size() + 1;
    return m_RegistryKey.size() > prefix ? m_RegistryKey.substr(prefix) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Editor setters

void CConnection::WriteFlag(std::string_view name, bool on)
{
    platform::SettingsStore* store = GetSettingsStore();
    if (!store)
        return;
    // Off is stored by deleting the value, which suits only flags that load with a false fallback,
    // such as "Trace" and "Single Connection". "Enabled" falls back to true, so a deleted value
    // would read as on.
    if (on)
        store->SetString(m_RegistryKey, name, "True");
    else
        store->DeleteValue(m_RegistryKey, name);
}

void CConnection::SetEnabled(bool enabled) { m_bEnabled = enabled; }

void CConnection::SetTrace(bool trace)
{
    m_bTrace = trace;
    WriteFlag("Trace", trace);
    if (CSerial_AdminItem* item = m_pItem.load())
        item->SetTrace(trace);
}

// A running item is not touched; the new value counts the next time IsHeldBySingleConnection is
// asked.
void CConnection::SetSingleConnection(bool single)
{
    m_bSingleConnection = single;
    WriteFlag("Single Connection", single);
}

void CConnection::SetTcpOptions(uint32_t options, uint32_t retryTimer, uint32_t retryLimit,
                                uint32_t disconnectTimeout)
{
    m_TcpOptions = options;
    m_TcpRetryTimer = retryTimer;
    m_TcpRetryLimit = retryLimit;
    m_TcpDisconnectTimeout = disconnectTimeout;
    // The batch lives only inside this block, so it ends before the running item gets the new
    // values.
    if (platform::SettingsStore* store = GetSettingsStore()) {
        platform::SettingsStore::Batch batch(*store);
        store->SetDword(m_RegistryKey, "Tcp Options", options);
        store->SetDword(m_RegistryKey, "Tcp Retry Timer", retryTimer);
        store->SetDword(m_RegistryKey, "Tcp Retry Limit", retryLimit);
        store->SetDword(m_RegistryKey, "Tcp Disconnect Timeout", disconnectTimeout);
    }
    if (CSerial_AdminItem* item = m_pItem.load())
        item->SetRetryParameters(options, retryTimer, retryLimit, disconnectTimeout);
}

// With useDefaults the text argument is ignored and the stored value deleted. Loading a missing
// value gives an empty string, so memory and store agree after a restart. A running item receives
// the same text, empty for defaults.
void CConnection::SetPortSettings(std::string_view text, bool useDefaults)
{
    platform::SettingsStore* store = GetSettingsStore();
    if (useDefaults) {
        m_PortSettings.clear();
        if (store)
            store->DeleteValue(m_RegistryKey, "Port Settings");
    } else {
        m_PortSettings.assign(text);
        if (store)
            store->SetString(m_RegistryKey, "Port Settings", text);
    }
    if (CSerial_AdminItem* item = m_pItem.load())
        item->ApplyPortSettings(m_PortSettings);
}

void CConnection::SetGpio(uint32_t statusGpi, uint32_t enableGpo)
{
    m_StatusGpi = statusGpi;
    m_EnableGpo = enableGpo;
    if (platform::SettingsStore* store = GetSettingsStore()) {
        platform::SettingsStore::Batch batch(*store);
        store->SetDword(m_RegistryKey, "Enable GPO", enableGpo);
        store->SetDword(m_RegistryKey, "Status GPI", statusGpi);
    }
}

void CConnection::SetLink(std::string_view link)
{
    m_Link.assign(link);
    platform::SettingsStore* store = GetSettingsStore();
    if (!store)
        return;
    // An empty link is stored as a missing value, which LoadFromStore reads back as empty.
    if (link.empty())
        store->DeleteValue(m_RegistryKey, "Link");
    else
        store->SetString(m_RegistryKey, "Link", link);
}

// Archives the base part and one placeholder byte; the settings live in the store instead. Storing
// and loading must handle the same bytes in the same order, or whatever follows in the archive is
// read from the wrong position.
void CConnection::Serialize(CArchive& ar)
{
    CComponent::Serialize(ar);
    uint8_t reserved = 0;
    if (ar.IsStoring())
        ar << reserved;
    else
        ar >> reserved;
}

// The lambda is called in place and yields whether a GPO callback is installed, without running
// that callback.
MV_SEAM("CConnection::GpoStateQuery", [] {
    std::lock_guard lock(List().lock);
    return static_cast<bool>(List().gpoQuery);
}());
