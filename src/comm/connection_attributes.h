// The connection attribute store, and the one codec between settings-store values and
// attribute texts that the editor, the port items' settings and the tests share.
//
// Layout below the application's settings root:
//
//     Connections\<key name>                 the connection key
//         Name, Port, Type, ...              the connection record's own values
//         <value V>                          connection-wide attribute  -> "*V"
//         <S1>\<S2>\<value V>                nested connection-wide     -> "S1/S2/V"
//         {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}  (a subkey)
//             <value V>                      per-configuration          -> "V"
//             <S1>\<value V>                 nested per-configuration   -> "S1/V"
//
// The configuration subkey is named by the configuration's identity in the braced upper-case
// GUID form. A leading "*" in a name thus marks a value of the connection key itself.
//
// Value codec (both directions, so every text survives a save and a load unchanged):
//
//     string, expandable string  <->  the text
//     32-bit number              <->  "#" and the signed decimal number, exactly as written
//                                      by std::to_string; any other text beginning with "#"
//                                      ("#abc", "#007", "#") stays a string
//     multi-string               <->  the strings joined by carriage returns
//     binary                      ->  not an attribute (skipped)
//     ""                          ->  the value is deleted on save
//
// There are no length limits on names or values beyond those of the settings store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "core/attributes.h"
#include "core/rsn.h"
#include "platform/guid.h"
#include "platform/settings_store.h"

class CConnection;
class CMatrix;
struct SSerialProtocolInfo;

// ---------------------------------------------------------------------------------------------
// The codec

/// Name of the key that holds one subkey per configured connection.
inline constexpr std::string_view kConnectionsKeyName = "Connections";

/// The application's key in the settings store, below which the sections live ("Settings",
/// "Connections", ...): the registry key and the profile name of the application.
inline constexpr std::string_view kApplicationSettingsRoot = "Stalmerund\\Morvantis";

/// The key below which the communication service finds its sections; kApplicationSettingsRoot
/// unless set otherwise (an empty root: the sections are keys of the store's root). Process-wide.
void SetSettingsRoot(std::string root);
std::string GetSettingsRoot();

/// The path of a section below the settings root ("<root>\Settings").
std::string SettingsSectionPath(std::string_view section);

/// "<root>\Connections".
std::string ConnectionsKeyPath();

/// "<root>\Connections\" followed by the key name.
std::string ConnectionKeyPath(std::string_view keyName);

/// Copies the values and subkeys of `from` into `to` (created), 32 levels deep at most.
void CopySettingsKeyTree(platform::SettingsStore& store, const std::string& from, const std::string& to, int depth = 0);

/// Earlier builds kept the connections in "Connections" at the store's root: moves each one
/// below the settings root (values and subkeys), unless a connection of that name is there
/// already, and removes the old key. Returns how many connections moved (0 when nothing is at
/// the old place or the root is the store's root).
int MoveConnectionsToSettingsRoot(platform::SettingsStore& store);

/// Earlier builds also kept the communication numbers ("IoThreads", "Output Queue Limit (KB)",
/// "Inbound Idle Timeout (s)", ...) in "Settings" at the store's root: moves each value below
/// the settings root's "Settings" unless one of that name is there already, and removes the old
/// key. Returns how many values moved (0 when nothing is at the old place or the root is the
/// store's root).
int MoveCommunicationSettingsToSettingsRoot(platform::SettingsStore& store);

/// The subkey name of a configuration's values: its identity, braced, upper case.
std::string ConfigurationSubkeyName(const platform::Guid& identity);

/// True for subkey names that hold per-configuration values (they begin with "{").
bool IsConfigurationSubkeyName(std::string_view name);

/// The stored value for an attribute text; nullopt for the empty text (the value is deleted).
std::optional<platform::SettingValue> SettingOfAttributeText(std::string_view text);

/// Writes one attribute text as value `name` of `key` (creating the key); an empty text
/// deletes the value. Returns the store's error.
std::error_code WriteAttributeText(platform::SettingsStore& store, std::string_view key,
                                   std::string_view name, std::string_view text);

/// How ReadSettingsKeyAsAttributes names and filters what it reads.
struct SAttributeReadRules
{
    /// Put "*" before the names of the values directly in the key (not those of subkeys).
    bool star = false;
    /// Read the subkeys too, each with its name as the next part of the path.
    bool recurse = true;
    /// Leave out subkeys whose names begin with "{" (per-configuration values).
    bool skipConfigurationSubkeys = false;
    /// Leave out values named "Port" or "Name" (any case, any depth): they belong to the
    /// connection record.
    bool skipPortAndName = false;
};

/// Called once per value read: the attribute name and text.
using AttributeSink = std::function<void(const std::string& name, const std::string& text)>;

/// Reads the values of `key` as attributes. A value V gets the name `prefix` + "/" + V (just V
/// with an empty prefix; "*" before V under rules.star); a value in subkey S gets
/// `prefix` + "/" + S + "/" + V. Values of an unnamed default (empty name) are skipped.
/// A missing key reads nothing. Depth is bounded by the store's key depth.
void ReadSettingsKeyAsAttributes(const platform::SettingsStore& store, std::string_view key,
                                 std::string_view prefix, const SAttributeReadRules& rules,
                                 const AttributeSink& sink);

/// The identity of the open configuration, or nullopt when none is open (or it has no root).
using ConfigurationIdentitySource = std::function<std::optional<platform::Guid>()>;
/// Installs the source the per-configuration stores ask; empty: no configuration is ever open.
/// Returns the previous one.
ConfigurationIdentitySource SetConfigurationIdentitySource(ConfigurationIdentitySource source);
/// Asks the installed source.
std::optional<platform::Guid> GetOpenConfigurationIdentity();

// ---------------------------------------------------------------------------------------------
// The editor's side

/// What every editor of one connection offers.
class IPortSetup
{
public:
    virtual ~IPortSetup() = default;

    /// The connection record being edited; null for a connection not created yet.
    virtual std::shared_ptr<CConnection> GetPort() const = 0;
    /// The protocol's record in SerialProtocolTable.
    virtual const SSerialProtocolInfo* GetProtocol() const = 0;
    /// The connection's key name (a copy).
    virtual std::string GetName() const = 0;
    /// Fills the editor from the store.
    virtual void LoadAttributes() = 0;
    /// Writes the editor's values into the store.
    virtual void SaveAttributes() = 0;
};

/// The attribute set of one connection, loaded from and saved to the settings store. Editors
/// embed it and provide GetPort, GetProtocol and GetName.
class CPersistConnectionAttributes : public IPortSetup
{
public:
    /// An empty set, not per-configuration, on the connections' settings store
    /// (CConnection::GetSettingsStore()) unless SetSettingsStore gives another.
    CPersistConnectionAttributes();
    ~CPersistConnectionAttributes() override;
    CPersistConnectionAttributes(const CPersistConnectionAttributes&) = delete;
    CPersistConnectionAttributes& operator=(const CPersistConnectionAttributes&) = delete;

    /// Loads the set from the connection key (and the open configuration's subkey when
    /// per-configuration). Without a connection record the set is emptied. Entries already in
    /// the set stay unless a loaded value of the same name replaces them.
    void LoadAttributes() override;
    /// Does nothing here; editors with controls override it.
    void SaveAttributes() override {}

    /// Reads `key` into the set: values directly in it named "*" + V when `star` is set, else
    /// prefix + "/" + V; subkeys recursively with star clear ("{" subkeys skipped when `star`
    /// is set); "Port" and "Name" never.
    void ReadRegistryKey(std::string_view key, std::string_view prefix, bool star);
    /// Writes the set: "*" names into the connection key, plain names into the open
    /// configuration's subkey (rewritten as a whole) when per-configuration, else into the
    /// connection key. A nested name read from a subkey of the connection key ("frames/...")
    /// and not from the configuration's subkey goes back where it came from. Empty texts delete
    /// their values. Nothing happens without a name; returns the store's error.
    std::error_code SaveToRegistry();

    /// Load and save also use the open configuration's subkey.
    void SetPerConfiguration(bool perConfiguration = true) { m_bPerConfiguration = perConfiguration; }
    bool IsPerConfiguration() const { return m_bPerConfiguration; }
    /// The configuration an editor works on (kept for the editor; the store does not use it).
    void SetConfiguration(CMatrix* configuration) { m_pConfiguration = configuration; }
    CMatrix* GetConfiguration() const { return m_pConfiguration; }
    /// The store loaded from and saved to; null means CConnection::GetSettingsStore().
    void SetSettingsStore(platform::SettingsStore* store) { m_pStore = store; }
    platform::SettingsStore* GetSettingsStore() const;

    // Setters: with `star` the attribute is stored as "*" + name (connection-wide).
    void SetAttribute(std::string_view name, std::string_view text, bool star);
    void SetAttributeInt(std::string_view name, int32_t value, bool star);
    void SetAttributeValue(std::string_view name, uint32_t value, bool star);
    void SetAttributeRSN(std::string_view name, RSN value, bool star);
    void SetAttributeBool(std::string_view name, bool value, bool star);
    /// Sets the text to empty: the next save deletes the stored value.
    void ClearAttribute(std::string_view name);

    // Getters: look up `name`; when missing and `fellBack` is given, look up "*" + name and set
    // *fellBack to true (whether or not that is found). Each returns whether it was found.
    bool GetAttribute(std::string_view name, std::string& text, bool* fellBack = nullptr) const;
    /// Found only for texts beginning with "#"; the decimal number after it (0 without digits).
    bool GetAttributeInt(std::string_view name, int32_t& value, bool* fellBack = nullptr) const;
    bool GetAttributeValue(std::string_view name, uint32_t& value, bool* fellBack = nullptr) const;
    /// Found when present and parsing as "#<decimal>" or hexadecimal.
    bool GetAttributeRSN(std::string_view name, RSN& value, bool* fellBack = nullptr) const;
    /// Found whenever present; true for "true" in any case or "#n" with n other than 0.
    bool GetAttributeBool(std::string_view name, bool& value, bool* fellBack = nullptr) const;

    size_t GetCount() const { return m_Attributes.GetCount(); }
    CAttributes::Position GetStartPosition() const { return m_Attributes.GetStartPosition(); }
    bool GetNextAttribute(CAttributes::Position& position, std::string& key, std::string& text,
                          std::string& spelledName) const;

    /// The set itself.
    CAttributes& GetAttributes() { return m_Attributes; }
    const CAttributes& GetAttributes() const { return m_Attributes; }

private:
    CMatrix* m_pConfiguration = nullptr;
    bool m_bPerConfiguration = false;
    CAttributes m_Attributes;
    platform::SettingsStore* m_pStore = nullptr;
    /// Nested names (lower case) last read from a subkey of the connection key.
    std::set<std::string> m_ConnectionNested;
};

/// The attribute store of a connection key named directly, for writers that have no connection
/// record (the example generator, tests): GetPort is null, GetName the key name.
class CNamedConnectionAttributes : public CPersistConnectionAttributes
{
public:
    /// The key "Connections\<keyName>" of `store` (null: the connections' store).
    explicit CNamedConnectionAttributes(std::string keyName, platform::SettingsStore* store = nullptr)
        : m_KeyName(std::move(keyName))
    {
        SetSettingsStore(store);
    }
    std::shared_ptr<CConnection> GetPort() const override { return nullptr; }
    const SSerialProtocolInfo* GetProtocol() const override { return nullptr; }
    std::string GetName() const override { return m_KeyName; }
    /// Reads the connection key (and the open configuration's subkey when per-configuration).
    void LoadFromKey();

private:
    std::string m_KeyName;
};

/// The key name of a connection key path ("<root>\Connections\<name>"); empty when the path
/// does not lie directly below the connections key.
std::string ConnectionKeyNameOfPath(std::string_view keyPath);
