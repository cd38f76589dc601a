// CConnection: a configured connection to a device, kept in the settings store under
// "Connections\<key name>", and the process-wide list of them.
//
// The key name is the protocol key, optionally followed by a blank and more text (the editor
// appends " on " and the port text). Starting a connection creates its driver item with a
// transport, or, for a port text beginning with ":" (":8000 (TCP) for 10.0.0.7"), registers it
// on the shared listener of that TCP port, which makes one item per inbound socket.
//
//     created (Initialize / Initialize_Entry)
//        |  Start
//        +--> disabled: logged, nothing made
//        +--> listener-bound: registered on the listener (items come with inbound sockets)
//        +--> held back by a gate (Enable GPO, Single Connection): the supervisor retries
//        +--> driver item created, transport built and opened, item activated
//     Shutdown (leaves the listener) -> shutdownConnections (all; storage folder cleaned)
//
// Device files ("Device.*" in the storage folder) live as long as a connection whose GUID they
// carry in their names; they are cleaned only after a connection list that loaded from an
// intact settings store, so a damaged store never costs a device its files.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/component.h"
#include "core/cx_time.h"
#include "platform/settings_store.h"

class CSerial_AdminItem;
class CSerial_SocketServer;
struct SSerialProtocolInfo;

/// TCP option bits of a connection.
enum : uint32_t
{
    /// The item's timer reconnects a TCP transport; the item restarts when the link is lost.
    kTcpOption_Reconnect = 0x1,
    /// Reconnect attempts are limited by the retry limit.
    kTcpOption_LimitRetries = 0x2,
    /// The connection-setup and receive-data time-outs restart the item.
    kTcpOption_TimeoutsRestart = 0x4,
};

class CConnection : public CComponent, public std::enable_shared_from_this<CConnection>
{
    MV_DECLARE_SERIAL(CConnection)

public:
    /// An empty connection (dynamic creation); Initialize_Entry makes the real ones.
    CConnection();
    /// A connection of `protocol` with the defaults: enabled, options 1, retry 1000 ms,
    /// limit 10, disconnect time-out 60000 ms.
    explicit CConnection(const SSerialProtocolInfo* protocol);
    ~CConnection() override;

    // --- the process-wide list ---------------------------------------------------------------

    /// The settings store the connections live in: the service's (CSerial_Admin::GetSettingsStore).
    static platform::SettingsStore* GetSettingsStore();
    /// The folder of the device files; empty restores the default, "Storage" in the data root.
    static void SetStorageFolder(std::filesystem::path folder);
    static std::filesystem::path GetStorageFolder();

    /// Creates a connection for every subkey of "Connections".
    static void Initialize();
    /// Creates the connection of one key name, appends it to the list and returns it; null when
    /// no protocol has the name's first word as key.
    static std::shared_ptr<CConnection> Initialize_Entry(std::string_view keyName);
    /// Shuts every connection down, cleans the storage folder and empties the list.
    static void shutdownConnections();
    /// Deletes every "Device.*" file of the storage folder that carries no GUID of a listed
    /// connection (nor of any key under "Connections"). Refused, with a trace line, unless the
    /// list was loaded by Initialize from an intact settings store.
    static void cleanupStorageDirectory();
    /// The list, in creation order (a copy).
    static std::vector<std::shared_ptr<CConnection>> GetConnections();
    /// The listed connection with that key name (case-insensitive), or null.
    static std::shared_ptr<CConnection> FindConnection(std::string_view keyName);

    // --- start gates (what the connections ask of other subsystems) --------------------------

    /// Whether GPO `number` of the loaded configuration is set; nullopt when no configuration
    /// is loaded. Installed by the configuration document; empty: never set.
    using GpoStateQuery = std::function<std::optional<bool>(uint32_t number)>;
    static GpoStateQuery SetGpoStateQuery(GpoStateQuery query);

    // --- operations --------------------------------------------------------------------------

    /// Starts the connection (the caller holds the service's item-list lock); true when a
    /// driver item was created.
    bool Start();
    /// Leaves the shared listener when the item is one.
    void Shutdown();
    /// Removes the connection from the list and its key (with subkeys) from the store.
    void Remove();
    /// Evaluates the start gates; sets "held back" when one holds the connection.
    bool IsStartBlocked();
    /// "Enable GPO" is 1..65535 and that GPO is not set (or no configuration is loaded).
    bool IsHeldByGpo() const;
    /// "Single Connection" is set and this server is not the zone master.
    bool IsHeldBySingleConnection() const;

    // --- editor setters (each stores the value first, then writes the store) -----------------

    void SetEnabled(bool enabled);  ///< memory only
    void SetTrace(bool trace);
    void SetSingleConnection(bool single);
    void SetTcpOptions(uint32_t options, uint32_t retryTimer, uint32_t retryLimit,
                       uint32_t disconnectTimeout);
    void SetPortSettings(std::string_view text, bool useDefaults);
    void SetGpio(uint32_t statusGpi, uint32_t enableGpo);
    void SetLink(std::string_view link);
    /// The comment shown in the editor (memory only; the setup writer stores "Comment").
    void SetComment(std::string comment) { m_Comment = std::move(comment); }

    // --- accessors ---------------------------------------------------------------------------

    bool IsEnabled() const { return m_bEnabled; }
    bool IsDisabled() const { return !m_bEnabled; }
    bool IsListenerBound() const { return m_bListenerBound; }
    bool IsSingleConnection() const { return m_bSingleConnection; }
    bool IsHeldBack() const { return m_bHeldBack.load(); }
    void SetHeldBack(bool heldBack) { m_bHeldBack = heldBack; }
    bool IsTrace() const { return m_bTrace; }
    const std::string& GetLink() const { return m_Link; }
    /// "Connections\" followed by the key name.
    const std::string& GetRegistryKey() const { return m_RegistryKey; }
    /// The key name (the registry key path without "Connections\").
    std::string GetKeyName() const;
    const std::string& GetPort() const { return m_Port; }
    const std::string& GetPortSettings() const { return m_PortSettings; }
    const std::string& GetName() const { return m_Name; }
    const std::string& GetProtocolKey() const { return m_ProtocolKey; }
    const std::string& GetType() const { return m_Type; }
    const std::string& GetDeviceVariant() const { return m_DeviceVariant; }
    const std::string& GetComment() const { return m_Comment; }
    const std::string& GetGuid() const { return m_Guid; }
    uint32_t GetTcpOptions() const { return m_TcpOptions; }
    uint32_t GetTcpRetryTimer() const { return m_TcpRetryTimer; }
    uint32_t GetTcpRetryLimit() const { return m_TcpRetryLimit; }
    uint32_t GetTcpDisconnectTimeout() const { return m_TcpDisconnectTimeout; }
    CxTime GetLastStartTime() const { return m_LastStartTime; }
    void SetLastStartTime(CxTime time) { m_LastStartTime = time; }
    uint32_t GetEnableGpo() const { return m_EnableGpo; }
    uint32_t GetStatusGpi() const { return m_StatusGpi; }
    /// The item serving the connection (its driver item or its shared listener), or null.
    CSerial_AdminItem* GetItem() const { return m_pItem.load(); }
    void SetItem(CSerial_AdminItem* item) { m_pItem = item; }
    /// Clears the item when it still is `item` (the item's destructor).
    void ClearItem(CSerial_AdminItem* item);
    const SSerialProtocolInfo* GetProtocol() const { return m_pProtocol; }
    /// A value the connection's driver keeps across restarts of its item (a TCP peer's close
    /// restarts it); memory only, 0 until the driver sets one.
    int32_t GetDriverMemory() const { return m_DriverMemory.load(); }
    void SetDriverMemory(int32_t value) { m_DriverMemory = value; }
    /// The TCP port of a listener-bound port text (the decimal number after ":"); 0 for none.
    uint32_t GetListenerPort() const;

    /// One zero byte after the base; nothing else of a connection is archived.
    void Serialize(CArchive& ar) override;

private:
    void LoadFromStore(platform::SettingsStore& store);
    void WriteFlag(std::string_view name, bool on);

    bool m_bEnabled = true;
    bool m_bListenerBound = false;
    std::string m_Link;
    bool m_bSingleConnection = false;
    std::atomic<bool> m_bHeldBack{false};
    std::string m_RegistryKey;
    std::string m_Port;
    std::string m_PortSettings;
    std::string m_Name;
    std::string m_ProtocolKey;
    std::string m_Type;
    std::string m_DeviceVariant;
    std::string m_Comment;
    std::string m_Guid;
    bool m_bTrace = false;
    uint32_t m_TcpOptions = kTcpOption_Reconnect;
    uint32_t m_TcpRetryTimer = 1000;
    uint32_t m_TcpRetryLimit = 10;
    uint32_t m_TcpDisconnectTimeout = 60000;
    CxTime m_LastStartTime = 0;
    uint32_t m_EnableGpo = 0;
    uint32_t m_StatusGpi = 0;
    std::atomic<CSerial_AdminItem*> m_pItem{nullptr};
    std::atomic<int32_t> m_DriverMemory{0};
    const SSerialProtocolInfo* m_pProtocol = nullptr;
};
