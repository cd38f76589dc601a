// The application's profile functions on the settings store.
#include "app/application.h"

#include <cstring>

#include "core/trace.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

namespace {

using platform::SettingType;
using platform::SettingValue;

// The terminator is one UTF-16 unit, so two zero bytes are added: "5" becomes 35 00 00 00, and an
// empty text still yields 00 00.
void AppendUtf16WithNul(std::vector<uint8_t>& out, std::string_view text)
{
    const std::string bytes = platform::Utf8ToUtf16LeBytes(text, false);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.push_back(0);
    out.push_back(0);
}

/// The bytes the registry would hold for the value.
std::vector<uint8_t> RegistryImage(const SettingValue& value)
{
    std::vector<uint8_t> image;
    switch (value.type())
    {
    case SettingType::kString:
    case SettingType::kExpandString:
        // text(), items() and bytes() are dereferenced unchecked here; the case label guarantees
        // that the value holds that type.
        AppendUtf16WithNul(image, *value.text());
        break;
    case SettingType::kMultiString:
        for (const std::string& item : *value.items())
            AppendUtf16WithNul(image, item);
        // {"a", "b"} gives 4 + 4 + 2 = 10 bytes, and an empty list is just these two.
        image.push_back(0);  // the list's closing NUL
        image.push_back(0);
        break;
    case SettingType::kDword:
    {
        const uint32_t number = value.dword().value_or(0);
        // Low byte first, the order in which GetProfileInt puts the four bytes together again.
        for (int shift = 0; shift < 32; shift += 8)
            image.push_back(static_cast<uint8_t>(number >> shift));
        break;
    }
    case SettingType::kBinary:
        image = *value.bytes();
        break;
    }
    return image;
}

// Changes only NULs inside the text; the CR that stands for each item's terminator is added by
// GetProfileString.
std::string WithNulsAsCr(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '\0')
            c = '\r';
    return out;
}

}  // namespace

// While the key is empty, OpenSettingsKey and WriteProfileString refuse, so reads give defaults
// and writes return false.
void CApplication::SetRegistryKey(std::string_view key)
{
    m_RegistryKey = key;
}

// The store is borrowed: it does not go into m_OwnedStore, so the caller must keep it alive as
// long as it is attached.
void CApplication::AttachSettingsStore(platform::SettingsStore* store)
{
    m_Store.store(store);
}

// A load error is traced and returned in the report, but the store is installed all the same.
platform::SettingsLoadReport CApplication::OpenSettingsStore(const std::filesystem::path& file)
{
    auto store = std::make_unique<platform::SettingsStore>(file);
    platform::SettingsLoadReport report = store->last_load();
    if (report.error)
        TraceHighlighted("Settings: %s\n", report.message.c_str());
    // The pointer is switched first, so m_Store no longer names an earlier owned store when the
    // assignment below destroys it.
    m_Store.store(store.get());
    m_OwnedStore = std::move(store);
    return report;
}

// Without a store this does nothing. A failed write is only traced; the caller gets no result.
void CApplication::FlushSettings()
{
    if (platform::SettingsStore* store = m_Store.load())
        if (const std::error_code error = store->Flush())
            TraceHighlighted("Settings not written: %s\n", error.message().c_str());
}

std::filesystem::path CApplication::DefaultSettingsFile()
{
    return platform::DataRoot() / kSettingsFileName;
}

std::string CApplication::ApplicationKeyPath() const
{
    if (m_RegistryKey.empty())
        return {};
    return m_RegistryKey + "\\" + kProfileName;
}

// Does not check for an empty registry key, which would give "\section"; both callers test
// m_RegistryKey first. A section may contain backslashes and then names a nested key, such as
// "Connections\Router 1".
std::string CApplication::SectionPath(const char* section) const
{
    return ApplicationKeyPath() + "\\" + section;
}

// Although const, this can add a key to the store. The result carries a plain store pointer and
// must not outlive the store.
std::optional<CxSettingsKey> CApplication::OpenSettingsKey(const char* section) const
{
    // Loaded once, so the pointer that is tested is also the one that is used.
    platform::SettingsStore* store = m_Store.load();
    if (!section || !store || m_RegistryKey.empty())
        return std::nullopt;
    CxSettingsKey key{store, SectionPath(section)};
    // Opening a section creates it, as the registry's create-or-open did (a failed write still
    // leaves it in memory; the settings stay readable).
    if (!store->KeyExists(key.path))
        store->CreateKey(key.path);
    return key;
}

// The read path shared by the profile getters. A null name, a missing store or key and a missing
// value all end as nullopt. The entry is tested before the section is opened, so a null entry
// creates nothing.
std::optional<SettingValue> CApplication::ReadValue(const char* section, const char* entry) const
{
    if (!section || !entry)
        return std::nullopt;
    const std::optional<CxSettingsKey> key = OpenSettingsKey(section);
    if (!key)
        return std::nullopt;
    return key->store->GetValue(key->path, entry);
}

int32_t CApplication::GetProfileInt(const char* section, const char* entry, int32_t defaultValue) const
{
    const std::optional<SettingValue> value = ReadValue(section, entry);
    if (!value)
        return defaultValue;
    const std::vector<uint8_t> image = RegistryImage(*value);
    // The size decides, not the type: a one-character string also has four bytes and reads as a
    // number.
    if (image.size() != 4)
        return defaultValue;
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more cannot
    // overflow a signed int. FE FF FF FF becomes 0xFFFFFFFE, which is -2.
    return static_cast<int32_t>(uint32_t{image[0]} | uint32_t{image[1]} << 8 | uint32_t{image[2]} << 16 |
                                uint32_t{image[3]} << 24);
}

std::string CApplication::GetProfileString(const char* section, const char* entry,
                                           std::string_view defaultValue) const
{
    const std::optional<SettingValue> value = ReadValue(section, entry);
    if (!value)
        return std::string(defaultValue);
    switch (value->type())
    {
    case SettingType::kString:
    case SettingType::kExpandString:
    {
        const std::string& text = *value->text();
        // Without a NUL, find gives npos and substr returns the whole text.
        return text.substr(0, text.find('\0'));
    }
    case SettingType::kMultiString:
    {
        // Every NUL of the stored strings becomes CR: "a", "b" reads as a CR b CR CR.
        std::string text;
        for (const std::string& item : *value->items())
            text += WithNulsAsCr(item) + '\r';
        return text + '\r';
    }
    case SettingType::kDword:
    case SettingType::kBinary:
        break;
    }
    return std::string(defaultValue);
}

bool CApplication::GetProfileBinary(const char* section, const char* entry, std::vector<uint8_t>& bytes) const
{
    // Cleared first, so the caller never keeps old bytes when the result is false.
    bytes.clear();
    const std::optional<SettingValue> value = ReadValue(section, entry);
    if (!value)
        return false;
    bytes = RegistryImage(*value);
    return true;
}

bool CApplication::WriteProfileInt(const char* section, const char* entry, int32_t value)
{
    // A null entry skips OpenSettingsKey, so a refused write does not create the section.
    const std::optional<CxSettingsKey> key = entry ? OpenSettingsKey(section) : std::nullopt;
    return key && !key->store->SetDword(key->path, entry, static_cast<uint32_t>(value));
}

bool CApplication::WriteProfileString(const char* section, const char* entry, const char* text)
{
    platform::SettingsStore* store = m_Store.load();
    if (!section || !store || m_RegistryKey.empty())
        return false;
    // Handled before OpenSettingsKey, which would create the very section that is to be deleted.
    if (!entry)
    {
        const std::error_code error = store->DeleteKey(SectionPath(section));
        // A section that is already absent counts as deleted.
        return !error || error == std::errc::no_such_file_or_directory;
    }
    const std::optional<CxSettingsKey> key = OpenSettingsKey(section);
    if (!key)
        return false;
    if (!text)
    {
        const std::error_code error = store->DeleteValue(key->path, entry);
        return !error || error == std::errc::no_such_file_or_directory;
    }
    return !store->SetString(key->path, entry, text);
}

bool CApplication::WriteProfileBinary(const char* section, const char* entry, std::span<const uint8_t> bytes)
{
    const std::optional<CxSettingsKey> key = entry ? OpenSettingsKey(section) : std::nullopt;
    return key && !key->store->SetBinary(key->path, entry, bytes);
}
