/*
 * Translates between keys and values of the settings store and the flat attribute set of a
 * connection, in which "*" marks connection-wide values and "/" separates nested keys. Loading
 * walks the connection key first and, when per-configuration, the subkey of the open configuration
 * second, so the later values win. Saving runs the other way and uses a remembered set of nested
 * names to send each one back to the key it was read from. Key paths are built on a process-wide
 * root, and the open configuration comes from an installed callback; each has its own mutex. Two
 * migration functions move older keys below that root.
 */
#include "comm/connection_attributes.h"

#include <mutex>
#include <utility>
#include <vector>

#include "comm/configured_connections.h"
#include "core/seam_registry.h"
#include "core/text_compare.h"
#include "core/trace.h"

namespace {

// The separator is added only between two non-empty parts, so an empty parent or child yields the
// other part unchanged, without a stray backslash.
std::string JoinKey(std::string_view parent, std::string_view child)
{
    std::string key(parent);
    if (!key.empty() && !child.empty())
        key += '\\';
    key += child;
    return key;
}

// "#" and exactly the decimal form std::to_string writes of a 32-bit number.
std::optional<int32_t> CanonicalNumber(std::string_view text)
{
    // Twelve characters is the length of "#-2147483648", the longest text that can qualify. The
    // limit also keeps the sum below within 64 bits, since at most eleven digits follow the "#".
    if (text.size() < 2 || text.size() > 12 || text[0] != '#')
        return std::nullopt;
    int64_t value = 0;
    size_t i = 1;
    bool negative = text[i] == '-';
    if (negative)
        ++i;
    if (i >= text.size())
        return std::nullopt;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    // Writing the number back and comparing is what guarantees the round trip: "#007" parses as 7
    // but would come back as "#7", so it must not be stored as a number.
    if ("#" + std::to_string(value) != text)
        return std::nullopt;  // "#007", "#-0", "#+1": kept as texts
    return static_cast<int32_t>(value);
}

// The decimal number after "#" as the getters read it: optional sign, digits, clamped to 32 bits.
int64_t NumberAfterHash(std::string_view text)
{
    // Starts behind the first character without checking it; the getters call this only after they
    // have seen the "#".
    size_t i = 1;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    // Stops at the first character that is not a digit, so "#12ab" gives 12 and "#abc" gives 0.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping inside the loop keeps the 64-bit value from overflowing however many digits
        // follow. The result lies between -4294967295 and 4294967295, so callers must still narrow
        // it to their own type.
        if (value > int64_t{UINT32_MAX})
            value = int64_t{UINT32_MAX};
    }
    return negative ? -value : value;
}

// Emits the values of one key, then calls itself for each subkey with the path grown by that name.
// With star set, value V of the key becomes "*V", while V in its subkey S1 becomes "S1/V", because
// the nested call passes false for star.
void ReadKey(const platform::SettingsStore& store, const std::string& key, const std::string& path,
             const SAttributeReadRules& rules, bool star, const AttributeSink& sink, size_t depth)
{
    if (depth > platform::SettingsStore::kMaxDepth)
        return;
    const std::string prefix = path.empty() ? std::string() : path + "/";
    for (const auto& [valueName, value] : store.Values(key)) {
        if (valueName.empty())
            continue;
        if (rules.skipPortAndName && (EqualsNoCase(valueName, "Port") || EqualsNoCase(valueName, "Name")))
            continue;
        // Values with no text form, such as binary ones, are passed over and never reach the sink.
        auto text = AttributeTextOfSetting(value);
        if (!text)
            continue;
        sink((star ? "*" : "") + prefix + valueName, *text);
    }
    if (!rules.recurse)
        return;
    for (const std::string& subkey : store.SubkeyNames(key)) {
        if (rules.skipConfigurationSubkeys && IsConfigurationSubkeyName(subkey))
            continue;
        SAttributeReadRules nested = rules;
        // Only subkeys directly in the starting key are tested for a leading "{"; deeper down such
        // a name is an ordinary path part.
        nested.skipConfigurationSubkeys = false;
        ReadKey(store, JoinKey(key, subkey), prefix + subkey, nested, false, sink, depth + 1);
    }
}

std::mutex g_IdentityMutex;
ConfigurationIdentitySource& IdentitySource()
{
    // Created on first use. The reference leads to shared state, so callers hold g_IdentityMutex
    // while they use it.
    static ConfigurationIdentitySource source;
    return source;
}

std::string LowerAttributeName(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = AsciiLower(c);
    return lower;
}

std::string Starred(std::string_view name, bool star)
{
    return star ? "*" + std::string(name) : std::string(name);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The codec

namespace connection_attributes_detail {

std::mutex g_RootLock;
// Holds the current root, starting as kApplicationSettingsRoot. The setter and getter below take
// g_RootLock around each use, and the getter hands out a copy so that no reference outlives the
// lock.
std::string& Root()
{
    static std::string root(kApplicationSettingsRoot);
    return root;
}

}  // namespace connection_attributes_detail

// Merges rather than replaces: values of the same name in the target are overwritten, other values
// there stay.
void CopySettingsKeyTree(platform::SettingsStore& store, const std::string& from, const std::string& to, int depth)
{
    store.CreateKey(to);
    for (auto& [name, value] : store.Values(from))
        store.SetValue(to, name, std::move(value));
    // Tested after the values are copied, so a key at depth 32 still gets its values but not its
    // subkeys.
    if (depth >= 32)
        return;
    for (const std::string& subkey : store.SubkeyNames(from))
        CopySettingsKeyTree(store, from + "\\" + subkey, to + "\\" + subkey, depth + 1);
}

void SetSettingsRoot(std::string root)
{
    std::lock_guard hold(connection_attributes_detail::g_RootLock);
    connection_attributes_detail::Root() = std::move(root);
}

std::string GetSettingsRoot()
{
    std::lock_guard hold(connection_attributes_detail::g_RootLock);
    return connection_attributes_detail::Root();
}

std::string SettingsSectionPath(std::string_view section)
{
    // Works on one copy of the root, so the test for empty and the joined path agree even if
    // another thread changes the root meanwhile.
    std::string root = GetSettingsRoot();
    if (root.empty())
        return std::string(section);
    root += '\\';
    root += section;
    return root;
}

std::string ConnectionsKeyPath()
{
    return SettingsSectionPath(kConnectionsKeyName);
}

std::string ConnectionKeyPath(std::string_view keyName)
{
    return ConnectionsKeyPath() + "\\" + std::string(keyName);
}

int MoveConnectionsToSettingsRoot(platform::SettingsStore& store)
{
    const std::string oldPlace(kConnectionsKeyName);
    const std::string newPlace = ConnectionsKeyPath();
    // With an empty root the old and new places are the same key, and going on would end in
    // deleting the connections that were to be kept.
    if (GetSettingsRoot().empty() || !store.KeyExists(oldPlace))
        return 0;
    int moved = 0;
    platform::SettingsStore::Batch batch(store);
    for (const std::string& keyName : store.SubkeyNames(oldPlace))
    {
        const std::string target = newPlace + "\\" + keyName;
        // An existing target wins as a whole; the two keys are not merged value by value. The
        // older copy is then lost with the old key below.
        if (store.KeyExists(target))
        {
            TracePlain("\vSettings: connection \"%s\" is at both places; the one below %s is kept\v",
                       keyName.c_str(), GetSettingsRoot().c_str());
            continue;
        }
        CopySettingsKeyTree(store, oldPlace + "\\" + keyName, target);
        ++moved;
    }
    // Must come after the loop, since the old key is the source of every copy.
    store.DeleteKey(oldPlace);
    TracePlain("\vSettings: %d connections moved below %s\v", moved, GetSettingsRoot().c_str());
    return moved;
}

int MoveCommunicationSettingsToSettingsRoot(platform::SettingsStore& store)
{
    constexpr std::string_view kSection = "Settings";
    const std::string oldPlace(kSection);
    const std::string newPlace = SettingsSectionPath(kSection);
    if (GetSettingsRoot().empty() || !store.KeyExists(oldPlace))
        return 0;
    int moved = 0;
    platform::SettingsStore::Batch batch(store);
    for (auto& [name, value] : store.Values(oldPlace))
    {
        // Here the choice is made for each value, so a new section that is already partly filled
        // gains just the values it lacks.
        if (store.GetValue(newPlace, name))
        {
            TracePlain("\vSettings: \"%s\" is at both places; the one below %s is kept\v", name.c_str(),
                       GetSettingsRoot().c_str());
            continue;
        }
        store.SetValue(newPlace, name, std::move(value));
        ++moved;
    }
    // Subkeys are taken over whole or not at all, and they do not count towards the returned
    // number.
    for (const std::string& subkey : store.SubkeyNames(oldPlace))
        if (!store.KeyExists(newPlace + "\\" + subkey))
            CopySettingsKeyTree(store, oldPlace + "\\" + subkey, newPlace + "\\" + subkey);
    store.DeleteKey(oldPlace);
    TracePlain("\vSettings: %d communication settings moved below %s\v", moved, GetSettingsRoot().c_str());
    return moved;
}

std::string ConfigurationSubkeyName(const platform::Guid& identity)
{
    return platform::ToString(identity, true);
}

bool IsConfigurationSubkeyName(std::string_view name) { return !name.empty() && name[0] == '{'; }

std::optional<platform::SettingValue> SettingOfAttributeText(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // Tried first, so that canonical number texts become numbers and everything else starting with
    // "#" falls through to the string forms. "#-1" is stored as the 32-bit pattern 0xFFFFFFFF.
    if (auto number = CanonicalNumber(text))
        return platform::SettingValue::Dword(static_cast<uint32_t>(*number));
    if (text.find('\r') != std::string_view::npos) {
        std::vector<std::string> items;
        size_t start = 0;
        for (size_t cr; (cr = text.find('\r', start)) != std::string_view::npos; start = cr + 1)
            items.emplace_back(text.substr(start, cr - start));
        // The piece after the last carriage return is kept even when empty: "a\rb\r" gives "a",
        // "b" and "", which join back to the same text.
        items.emplace_back(text.substr(start));
        return platform::SettingValue::MultiString(std::move(items));
    }
    return platform::SettingValue::String(std::string(text));
}

std::error_code WriteAttributeText(platform::SettingsStore& store, std::string_view key,
                                   std::string_view name, std::string_view text)
{
    auto value = SettingOfAttributeText(text);
    if (!value) {
        std::error_code ec = store.DeleteValue(key, name);
        // Deleting a value that is already absent counts as success, because the wanted state is
        // reached; other errors are passed on.
        return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
    }
    return store.SetValue(key, name, std::move(*value));
}

void ReadSettingsKeyAsAttributes(const platform::SettingsStore& store, std::string_view key,
                                 std::string_view prefix, const SAttributeReadRules& rules,
                                 const AttributeSink& sink)
{
    if (!store.KeyExists(key))
        return;
    ReadKey(store, std::string(key), std::string(prefix), rules, rules.star, sink, 0);
}

ConfigurationIdentitySource SetConfigurationIdentitySource(ConfigurationIdentitySource source)
{
    std::lock_guard lock(g_IdentityMutex);
    // Swaps under the lock and returns the earlier source, so a caller can put it back later.
    return std::exchange(IdentitySource(), std::move(source));
}

std::optional<platform::Guid> GetOpenConfigurationIdentity()
{
    ConfigurationIdentitySource source;
    {
        std::lock_guard lock(g_IdentityMutex);
        // Copies the callback and calls it after the lock is released, so a source may itself use
        // these functions without deadlock. It also means a replaced source can still be running,
        // or about to run, when the setter returns; whatever it captures must live long enough.
        source = IdentitySource();
    }
    return source ? source() : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// CPersistConnectionAttributes

CPersistConnectionAttributes::CPersistConnectionAttributes() = default;

CPersistConnectionAttributes::~CPersistConnectionAttributes() = default;

platform::SettingsStore* CPersistConnectionAttributes::GetSettingsStore() const
{
    // A store set on the object takes precedence over the shared one. The pointer is not owned
    // here, so the store must outlive its use by this object.
    return m_pStore ? m_pStore : CConnection::GetSettingsStore();
}

namespace {

// Reads the connection key at `key` (and the open configuration's subkey) into `store`.
void LoadConnectionKey(CPersistConnectionAttributes& attributes, platform::SettingsStore& store, const std::string& key)
{
    store.CreateKey(key);
    attributes.ReadRegistryKey(key, {}, true);
    if (!attributes.IsPerConfiguration())
        return;
    std::optional<platform::Guid> identity = GetOpenConfigurationIdentity();
    if (!identity)
        return;
    const std::string subkey = JoinKey(key, ConfigurationSubkeyName(*identity));
    store.CreateKey(subkey);
    attributes.ReadRegistryKey(subkey, {}, false);
}

}  // namespace

void CPersistConnectionAttributes::LoadAttributes()
{
    std::shared_ptr<CConnection> port = GetPort();
    platform::SettingsStore* store = GetSettingsStore();
    if (!port || !store) {
        m_Attributes.RemoveAll();
        // The remembered origins describe entries of the set, so they are emptied together with
        // it.
        m_ConnectionNested.clear();
        return;
    }
    LoadConnectionKey(*this, *store, port->GetRegistryKey());
}

// Goes by key name because GetPort is null in this class, which would make LoadAttributes empty
// the set. Without a store or a name the set is left as it is.
void CNamedConnectionAttributes::LoadFromKey()
{
    platform::SettingsStore* store = GetSettingsStore();
    if (store && !GetName().empty())
        LoadConnectionKey(*this, *store, ConnectionKeyPath(GetName()));
}

std::string ConnectionKeyNameOfPath(std::string_view keyPath)
{
    const std::string prefix = ConnectionsKeyPath() + "\\";
    // The prefix is matched in any case, and a path that ends right after it has no name. With the
    // root "R", "r\connections\A" gives "A", while "R\Connections\A\B" is refused below for its
    // further backslash.
    if (keyPath.size() <= prefix.size() || !EqualsNoCase(keyPath.substr(0, prefix.size()), prefix))
        return {};
    std::string name(keyPath.substr(prefix.size()));
    return name.find('\\') == std::string::npos ? name : std::string();
}

void CPersistConnectionAttributes::ReadRegistryKey(std::string_view key, std::string_view prefix, bool star)
{
    platform::SettingsStore* store = GetSettingsStore();
    if (!store)
        return;
    SAttributeReadRules rules;
    rules.star = star;
    rules.recurse = true;
    // A starred read is one of the connection key itself, where "{" subkeys hold per-configuration
    // values that must not enter the set as nested names.
    rules.skipConfigurationSubkeys = star;
    rules.skipPortAndName = true;
    // The values are gathered first, so the write lock on the set is not held while the store is
    // being read.
    std::vector<std::pair<std::string, std::string>> values;
    ReadSettingsKeyAsAttributes(*store, key, prefix, rules,
                                [&](const std::string& name, const std::string& text) {
                                    values.emplace_back(name, text);
                                });
    CxLockGuard guard(&m_Attributes.GetLock(), CxLockGuard::eLockWrite);
    for (const auto& [name, text] : values) {
        m_Attributes.SetAttribute(name, text);
        if (name.empty() || name[0] == '*')
            continue;
        // A nested name: remember whether it now comes from the connection key.
        if (star)
            m_ConnectionNested.insert(LowerAttributeName(name));
        else
            m_ConnectionNested.erase(LowerAttributeName(name));
    }
}

// Works out two target keys, one for plain and one for starred names, and lets the set's writer
// distribute the entries. Both are the connection key unless the object is per-configuration and a
// configuration is open.
std::error_code CPersistConnectionAttributes::SaveToRegistry()
{
    const std::string name = GetName();
    platform::SettingsStore* store = GetSettingsStore();
    // A missing name or store is reported as success, so the caller cannot tell from the result
    // that nothing was written.
    if (name.empty() || !store)
        return {};
    const std::string key = ConnectionKeyPath(name);
    platform::SettingsStore::Batch batch(*store);
    store->CreateKey(key);
    CxSettingsKey connectionKey{store, key};
    CxSettingsKey plainKey = connectionKey;
    if (m_bPerConfiguration) {
        if (std::optional<platform::Guid> identity = GetOpenConfigurationIdentity()) {
            plainKey.path = JoinKey(key, ConfigurationSubkeyName(*identity));
            // Deleting the subkey first removes stored values whose attributes are no longer in
            // the set; writing alone would leave them behind.
            store->DeleteKey(plainKey.path);
            store->CreateKey(plainKey.path);
        }
    }
    // The set's writer uses the same codec as WriteAttributeText (exact "#<number>" as a
    // number, carriage returns as a multi-string, empty deletes, anything else a string).
    if (plainKey.path == connectionKey.path || m_ConnectionNested.empty()) {
        m_Attributes.SaveToRegistry(plainKey, connectionKey);
        return batch.Commit();
    }
    // Nested names that came from the connection key go back there: "S1/V" is written as
    // "S1/*V", which the writer puts below the connection key.
    CAttributes routed;
    {
        CxLockGuard guard(&m_Attributes.GetLock(), CxLockGuard::eLockRead);
        CAttributes::Position position = m_Attributes.GetStartPosition();
        std::string lower, spelled, text;
        while (m_Attributes.GetNextAttribute(position, lower, spelled, text)) {
            const size_t slash = spelled.rfind('/');
            if (slash != std::string::npos && m_ConnectionNested.count(LowerAttributeName(spelled)))
                spelled.insert(slash + 1, "*");
            routed.SetAttribute(spelled, text);
        }
    }
    routed.SaveToRegistry(plainKey, connectionKey);
    return batch.Commit();
}

void CPersistConnectionAttributes::SetAttribute(std::string_view name, std::string_view text, bool star)
{
    m_Attributes.SetAttribute(Starred(name, star), text);
}

void CPersistConnectionAttributes::SetAttributeInt(std::string_view name, int32_t value, bool star)
{
    // This text is the canonical form the codec recognizes, so the value is stored as a number and
    // not as a string.
    m_Attributes.SetAttribute(Starred(name, star), "#" + std::to_string(value));
}

void CPersistConnectionAttributes::SetAttributeValue(std::string_view name, uint32_t value, bool star)
{
    // The same text form as SetAttributeInt, so it is stored as a 32-bit number.
    SetAttributeInt(name, static_cast<int32_t>(value), star);
}

void CPersistConnectionAttributes::SetAttributeRSN(std::string_view name, RSN value, bool star)
{
    m_Attributes.SetAttribute(Starred(name, star), value.Format());
}

void CPersistConnectionAttributes::SetAttributeBool(std::string_view name, bool value, bool star)
{
    m_Attributes.SetAttribute(Starred(name, star), value ? "True" : "False");
}

void CPersistConnectionAttributes::ClearAttribute(std::string_view name)
{
    m_Attributes.ClearAttribute(name);
}

bool CPersistConnectionAttributes::GetAttribute(std::string_view name, std::string& text, bool* fellBack) const
{
    // A direct hit leaves *fellBack untouched, so callers must set it to false beforehand if they
    // want to tell the two cases apart.
    if (m_Attributes.GetAttribute(name, text))
        return true;
    if (!fellBack)
        return false;
    *fellBack = true;
    return m_Attributes.GetAttribute("*" + std::string(name), text);
}

bool CPersistConnectionAttributes::GetAttributeInt(std::string_view name, int32_t& value, bool* fellBack) const
{
    std::string text;
    if (!GetAttribute(name, text, fellBack) || text.empty() || text[0] != '#')
        return false;
    int64_t number = NumberAfterHash(text);
    // Out-of-range numbers saturate instead of wrapping: "#4000000000" is read as 2147483647. On a
    // false return the caller's value is unchanged, so a default put there survives.
    if (number > INT32_MAX)
        number = INT32_MAX;
    if (number < INT32_MIN)
        number = INT32_MIN;
    value = static_cast<int32_t>(number);
    return true;
}

bool CPersistConnectionAttributes::GetAttributeValue(std::string_view name, uint32_t& value, bool* fellBack) const
{
    std::string text;
    if (!GetAttribute(name, text, fellBack) || text.empty() || text[0] != '#')
        return false;
    // The 32-bit pattern of the number, as SetAttributeValue stored it (negative texts wrap).
    value = static_cast<uint32_t>(NumberAfterHash(text));
    return true;
}

bool CPersistConnectionAttributes::GetAttributeRSN(std::string_view name, RSN& value, bool* fellBack) const
{
    std::string text;
    if (!GetAttribute(name, text, fellBack))
        return false;
    // Being present is not enough here; the result is whatever the parser reports for the text.
    return value.Parse(text);
}

bool CPersistConnectionAttributes::GetAttributeBool(std::string_view name, bool& value, bool* fellBack) const
{
    std::string text;
    if (!GetAttribute(name, text, fellBack))
        return false;
    if (!text.empty() && text[0] == '#')
        value = NumberAfterHash(text) != 0;
    else
        value = EqualsNoCase(text, "true");
    return true;
}

bool CPersistConnectionAttributes::GetNextAttribute(CAttributes::Position& position, std::string& key,
                                                    std::string& text, std::string& spelledName) const
{
    // The last two arguments change places: this method hands out the text before the spelled
    // name, the set's own method the spelled name first.
    return m_Attributes.GetNextAttribute(position, key, spelledName, text);
}

MV_SEAM("ConfigurationIdentitySource", [] {
    std::lock_guard lock(g_IdentityMutex);
    // Tells whether a source is installed, without calling it; an empty function converts to
    // false.
    return static_cast<bool>(IdentitySource());
}());
