/*
 * Loads a port item's settings from the settings store into an attribute set, and reads and writes
 * them by name. The first access through a getter or setter triggers the load, which lays several
 * keys over one another from general to specific: the connection key, the item's own settings key,
 * then the subkey of the open configuration. Getters look in the set alone; setters change the set
 * and then the store, below the item's settings key. Subkeys appear in the set as name prefixes,
 * so value V in subkey S is called "S/V".
 */
#include "comm/item_settings.h"

#include <cstdio>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/connection_attributes.h"
#include "core/trace.h"
#include "platform/settings_store.h"

namespace ItemSettings {

// The root only tells whether a document exists; the identity itself is that of the open
// configuration. An empty result means that callers leave out the configuration's own settings.
std::string ConfigurationIdentityText(const CMatrix* root)
{
    if (!root)
        return {};
    const std::optional<platform::Guid> identity = GetOpenConfigurationIdentity();
    return identity ? ConfigurationSubkeyName(*identity) : std::string();
}

// Splits at either slash and ignores empty parts: "A//B\C" gives the key parts A and B and the
// value name C, and "A/" gives just the value name A. False, with both outputs empty, when nothing
// but separators is left.
bool SplitSettingName(std::string_view name, std::vector<std::string>& keyParts, std::string& valueName)
{
    keyParts.clear();
    valueName.clear();
    std::vector<std::string> parts;
    std::string part;
    for (char c : name)
    {
        if (c == '\\' || c == '/')
        {
            if (!part.empty())
                parts.push_back(std::move(part));
            // A moved-from string has no guaranteed content, so it is cleared before it collects
            // the next part.
            part.clear();
        }
        else
        {
            part += c;
        }
    }
    // The last part has no separator behind it and is still waiting here.
    if (!part.empty())
        parts.push_back(std::move(part));
    if (parts.empty())
        return false;
    valueName = std::move(parts.back());
    parts.pop_back();
    keyParts = std::move(parts);
    return true;
}

}  // namespace ItemSettings

namespace {

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return CAttributes::LowerName(a) == CAttributes::LowerName(b);
}

std::string Join(std::string_view prefix, std::string_view name)
{
    // Without this case a value at the top level would get a leading slash and not be found by its
    // plain name.
    if (prefix.empty())
        return std::string(name);
    std::string joined(prefix);
    joined += '/';
    joined += name;
    return joined;
}

/// Reads the values of one key (not its subkeys) into the set with the prefix.
void ReadValues(const platform::SettingsStore& store, const std::string& key, std::string_view prefix,
                CAttributes& set)
{
    for (const auto& [name, value] : store.Values(key))
    {
        // The unnamed value of a key cannot be asked for by name.
        if (name.empty())
            continue;
        auto text = AttributeTextOfSetting(value);
        if (!text)
            continue;  // binary: not a setting
        if (name.size() > ItemSettings::kMaxValueName || text->size() > ItemSettings::kMaxValueBytes)
        {
            TracePlain("   $$ settings: %s\\%.64s is too long and skipped\v", key.c_str(), name.c_str());
            continue;
        }
        set.SetAttribute(Join(prefix, name), *text);
    }
}

/// Reads a key and its subkeys: a value in subkey S gets the prefix "S/".
void ReadKeyRecursive(const platform::SettingsStore& store, const std::string& key, const std::string& prefix,
                      CAttributes& set, size_t depth)
{
    ReadValues(store, key, prefix, set);
    // Checked after the values are read: a key at the maximum depth still contributes its values,
    // but its subkeys are not visited. This also bounds the recursion.
    if (depth >= ItemSettings::kMaxDepth)
        return;
    for (const std::string& subkey : store.SubkeyNames(key))
    {
        if (subkey.size() > ItemSettings::kMaxSubkeyName)
            continue;
        // The store's path is joined with a backslash and the name in the set with a slash.
        ReadKeyRecursive(store, key + "\\" + subkey, Join(prefix, subkey), set, depth + 1);
    }
}

}  // namespace

// The mutex has to be recursive: loading ends in ReadBaseSettings, whose getters come back here on
// the same thread. Another thread that arrives during a load waits at the lock and does not see
// the early flag with a half-filled set.
void CSerial_AdminItem::EnsureSettingsLoaded()
{
    std::lock_guard<std::recursive_mutex> hold(m_SettingsLock);
    if (!m_bSettingsLoaded.load())
        LoadSettingsSet();
}

void CSerial_AdminItem::LoadSettingsSet()
{
    // Under the settings lock. The flag is set first: reading the base settings below looks the
    // set up again on this thread.
    m_bSettingsLoaded = true;
    platform::SettingsStore* store = CSerial_Admin::GetSettingsStore();
    if (m_ConnectionKey.empty() || !store)
        return;  // a system item's set is never read

    m_Settings.RemoveAll();
    ReadValues(*store, m_ConnectionKey, "", m_Settings);

    // Keys that are read last and without a prefix, so that their values replace those of the same
    // name from the connection key. The item's own key is left out when it is the connection key
    // in other letter case, as that has been read already.
    std::vector<std::string> noted;
    if (!m_SettingsKey.empty() && !EqualNoCase(m_SettingsKey, m_ConnectionKey))
        noted.push_back(m_SettingsKey);

    for (const std::string& subkey : store->SubkeyNames(m_ConnectionKey))
    {
        // Configuration subkeys are not taken in under their prefix here; the one that belongs to
        // the open configuration follows below as an overlay.
        if (IsConfigurationSubkeyName(subkey) || subkey.size() > ItemSettings::kMaxSubkeyName)
            continue;
        // Starts at depth 1 because the subkey is already one level below the connection key.
        ReadKeyRecursive(*store, m_ConnectionKey + "\\" + subkey, subkey, m_Settings, 1);
    }

    const std::string identity = ItemSettings::ConfigurationIdentityText(GetDocumentMatrix());
    // Added last, so it wins: with Trace off in the connection key and on in this subkey, the item
    // traces.
    if (!identity.empty())
        noted.push_back(m_ConnectionKey + "\\" + identity);
    for (const std::string& key : noted)
        ReadKeyRecursive(*store, key, "", m_Settings, 0);

    // Must follow the overlays, since it copies the final values into members.
    ReadBaseSettings();
}

// A setting that is missing or of the wrong form leaves its member as it was. The TCP options are
// the exception: they go back to the reconnect default first.
void CSerial_AdminItem::ReadBaseSettings()
{
    bool flag = false;
    if (GetSettingBool("Trace", flag))
        m_bTrace = flag;
    if (GetSettingBool("Trace Raw", flag))
        m_bTraceRaw = flag;
    m_TcpOptions = kTcpReconnect;
    int32_t number = 0;
    if (GetSettingInt("Tcp Options", number))
        m_TcpOptions = static_cast<uint32_t>(number);
    uint32_t value = 0;
    if (GetSettingDword("Tcp Retry Timer", value))
        m_RetryTimer = value;
    if (GetSettingDword("Tcp Retry Limit", value))
        m_RetryLimit = value;
    // A negative number turns into a large unsigned one here: -1 becomes 0xFFFFFFFF.
    if (GetSettingInt("Tcp Disconnect Timeout", number))
        m_ReceiveTimeout = static_cast<uint32_t>(number);
    // Comes last so that the new retry timer and limit are already in place.
    RestartRetries();
}

// A value under the open configuration's prefix goes before the plain one. Such names come from
// configuration subkeys of the item's own settings key, which the load takes in with their prefix.
// The identity is asked for at each lookup and not remembered from the load.
bool CSerial_AdminItem::LookupSetting(std::string_view name, std::string& value)
{
    EnsureSettingsLoaded();
    const std::string identity = ItemSettings::ConfigurationIdentityText(GetDocumentMatrix());
    if (!identity.empty() && m_Settings.GetAttribute(identity + "/" + std::string(name), value))
        return true;
    return m_Settings.GetAttribute(name, value);
}

// Hands out the text as it is kept in the set, so a number still carries its mark, as in "#-1".
bool CSerial_AdminItem::GetSettingText(std::string_view name, std::string& value)
{
    return LookupSetting(name, value);
}

// Only text marked with # counts as a number: "#12" gives 12, while "12" returns false and leaves
// the value alone. The one-entry set lends its parser for the conversion.
bool CSerial_AdminItem::GetSettingInt(std::string_view name, int32_t& value)
{
    std::string text;
    if (!LookupSetting(name, text) || text.empty() || text[0] != '#')
        return false;
    CAttributes one;
    one.SetAttribute("v", text);
    return one.GetAttributeInt("v", value);
}

bool CSerial_AdminItem::GetSettingDword(std::string_view name, uint32_t& value)
{
    std::string text;
    if (!LookupSetting(name, text) || text.empty() || text[0] != '#')
        return false;
    // Stored as the signed form of the 32 bits ("#-1" for 0xFFFFFFFF); a larger unsigned
    // decimal is read too.
    const char* digits = text.c_str() + 1;
    char* end = nullptr;
    const long long parsed = std::strtoll(digits, &end, 10);
    // A mark without digits, such as "#" or "#abc", counts as a present setting with the value 0,
    // not as a missing one.
    if (end == digits)
    {
        value = 0;
        return true;
    }
    // Clamps to what 32 bits can hold: "#5000000000" gives 0xFFFFFFFF and "#-3000000000" gives
    // 0x80000000. Numbers too long for strtoll come back as its own limits and end up here too.
    if (parsed < INT32_MIN || parsed > static_cast<long long>(UINT32_MAX))
        value = parsed < 0 ? static_cast<uint32_t>(INT32_MIN) : UINT32_MAX;
    else
        value = static_cast<uint32_t>(parsed);
    return true;
}

// Needs no # mark, since SetSettingBool stores the words True and False.
bool CSerial_AdminItem::GetSettingBool(std::string_view name, bool& value)
{
    std::string text;
    if (!LookupSetting(name, text))
        return false;
    CAttributes one;
    one.SetAttribute("v", text);
    return one.GetAttributeBool("v", value);
}

// False has two causes: the setting is missing, or its text does not parse.
bool CSerial_AdminItem::GetSettingRsn(std::string_view name, RSN& value)
{
    std::string text;
    if (!LookupSetting(name, text))
        return false;
    return value.Parse(text);
}

namespace {

/// Writes one value below the item's settings key; nothing without a key or a store.
template <typename WriteValue>
void WriteSetting(const std::string& settingsKey, std::string_view name, WriteValue&& write)
{
    platform::SettingsStore* store = CSerial_Admin::GetSettingsStore();
    // The setters have changed the set before this point, so without a store or key the value
    // still holds for this item but is not kept.
    if (!store || settingsKey.empty())
        return;
    std::vector<std::string> parts;
    std::string valueName;
    if (!ItemSettings::SplitSettingName(name, parts, valueName))
        return;
    // With the settings key K, the name "Sub/Trace" is written as value Trace in the key K\Sub,
    // which the loader turns back into the same name.
    std::string key = settingsKey;
    for (const std::string& part : parts)
        key += "\\" + part;
    write(*store, key, valueName);
}

}  // namespace

// The load has to come first: it empties the set and would wipe out a value put there earlier. The
// store gets the same 32 bits unsigned, so -1 is written as 0xFFFFFFFF.
void CSerial_AdminItem::SetSettingInt(std::string_view name, int32_t value)
{
    EnsureSettingsLoaded();
    m_Settings.SetAttributeInt(name, value);
    WriteSetting(m_SettingsKey, name, [&](platform::SettingsStore& store, const std::string& key, const std::string& v) {
        store.SetDword(key, v, static_cast<uint32_t>(value));
    });
}

void CSerial_AdminItem::SetSettingDword(std::string_view name, uint32_t value)
{
    EnsureSettingsLoaded();
    // The set keeps the signed form, 0xFFFFFFFF as -1, which GetSettingDword converts back without
    // loss.
    m_Settings.SetAttributeInt(name, static_cast<int32_t>(value));
    WriteSetting(m_SettingsKey, name, [&](platform::SettingsStore& store, const std::string& key, const std::string& v) {
        store.SetDword(key, v, value);
    });
}

// Text that begins with # is taken for a number by GetSettingInt and GetSettingDword.
void CSerial_AdminItem::SetSettingText(std::string_view name, std::string_view value)
{
    EnsureSettingsLoaded();
    m_Settings.SetAttribute(name, value);
    WriteSetting(m_SettingsKey, name, [&](platform::SettingsStore& store, const std::string& key, const std::string& v) {
        store.SetString(key, v, value);
    });
}

void CSerial_AdminItem::SetSettingBool(std::string_view name, bool value)
{
    EnsureSettingsLoaded();
    m_Settings.SetAttributeBool(name, value);
    WriteSetting(m_SettingsKey, name, [&](platform::SettingsStore& store, const std::string& key, const std::string& v) {
        // Written as a word and not as a number, unlike the integer setters.
        store.SetString(key, v, value ? "True" : "False");
    });
}

void CSerial_AdminItem::DeleteSetting(std::string_view name)
{
    platform::SettingsStore* store = CSerial_Admin::GetSettingsStore();
    // Acts on the store and leaves the loaded set as it is. An empty name is refused because it
    // would address the key's unnamed value, which the loader does not treat as a setting.
    if (store && !m_SettingsKey.empty() && !name.empty())
        store->DeleteValue(m_SettingsKey, name);
}

// Counts the merged set, so values from subkeys are included and a name overlaid by several keys
// counts once.
size_t CSerial_AdminItem::GetSettingCount()
{
    EnsureSettingsLoaded();
    return m_Settings.GetCount();
}

// Begins a walk over the merged set and makes sure it is loaded. GetNextSetting does not load
// anything, so a walk has to start here.
CAttributes::Position CSerial_AdminItem::GetSettingStartPosition()
{
    EnsureSettingsLoaded();
    return m_Settings.GetStartPosition();
}

bool CSerial_AdminItem::GetNextSetting(CAttributes::Position& position, std::string& name, std::string& value,
                                       std::string& spelledName)
{
    // The set returns the spelled name before the value, the reverse of this method's parameters.
    return m_Settings.GetNextAttribute(position, name, spelledName, value);
}
