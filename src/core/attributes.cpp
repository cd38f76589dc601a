/*
 * Keeps named texts in a map ordered by lower-cased name, under one lock, and carries them to and
 * from a settings store. The typed setters turn their value into text and end in Store, while the
 * typed getters fetch a copy of the text through GetAttribute and interpret it afterwards. Saving
 * picks the stored type from the form of the text, and loading rebuilds the same text and name
 * from the stored type, so the two paths must be changed together. The map and the byte array at
 * the end load their archive form in the order in which they store it.
 */
#include "core/attributes.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "core/text_compare.h"
#include "core/trace.h"
#include "platform/settings_store.h"

namespace {

constexpr std::string_view kTrue = "True";
constexpr std::string_view kFalse = "False";
constexpr uint32_t kAttributeTraceMask = 1024;  // debug flag 10

// The number of an integer text after its "#", read as atoi reads it, but clamped to 32 bits.
int32_t ParseIntegerBody(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsAsciiBlank(text[i]))
        ++i;
    bool negative = false;
    // One sign at most is taken; in "+-5" the "-" then ends the digits and the result is 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is one above INT32_MAX so that a negative text can still reach INT32_MIN:
        // "-99999999999" stops at 2147483648 and is negated to -2147483648. It also keeps the next
        // multiplication by 10 well inside 64 bits.
        if (value > int64_t{INT32_MAX} + 1)
            value = int64_t{INT32_MAX} + 1;  // saturate; keeps reading the digits
    }
    if (negative)
        value = -value;
    // Only the positive side can still be out of range here, by exactly one.
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(value);
}

// The number of a text that is exactly "#" and the decimal form of a 32-bit integer (what
// SetAttributeInt writes); other "#" texts ("#abc", "#007", "#99999999999") are kept as texts so
// that they load back unchanged.
std::optional<int32_t> CanonicalInteger(std::string_view text)
{
    if (text.size() < 2 || text[0] != '#')
        return std::nullopt;
    int32_t value = ParseIntegerBody(text.substr(1));
    // Printing the number again and comparing is the whole test: "#007" parses to 7 but prints as
    // "#7", and "#-0" prints as "#0", so both are refused.
    if ("#" + std::to_string(value) != text)
        return std::nullopt;
    return value;
}

// A text with n carriage returns gives n + 1 items, empty ones included: "a\r" becomes "a" and "".
// Dropping the empty last item would lose the final "\r" on loading.
std::vector<std::string> SplitAtCarriageReturns(std::string_view text)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t cr; (cr = text.find('\r', start)) != std::string_view::npos; start = cr + 1)
        items.emplace_back(text.substr(start, cr - start));
    items.emplace_back(text.substr(start));
    return items;
}

std::string JoinPath(std::string_view root, std::string_view sub)
{
    // An empty side adds no separator, so a path does not gain a leading or trailing "\" here.
    if (sub.empty())
        return std::string(root);
    std::string path(root);
    if (!path.empty())
        path += '\\';
    path += sub;
    return path;
}

// One registry value as SaveToRegistry writes it.
void WriteValue(const CxSettingsKey& root, std::string_view keyPath, std::string_view valueName,
                std::string_view value)
{
    // The caller has already checked that the root has a store.
    platform::SettingsStore& store = *root.store;
    const std::string key = JoinPath(root.path, keyPath);
    if (value.empty()) {
        store.DeleteValue(key, valueName);
    } else if (auto number = CanonicalInteger(value)) {
        // The sign survives as the bit pattern: -5 is stored as 4294967291, and
        // AttributeTextOfSetting casts it back to -5.
        store.SetDword(key, valueName, static_cast<uint32_t>(*number));
    } else if (value.find('\r') != std::string_view::npos) {
        store.SetMultiString(key, valueName, SplitAtCarriageReturns(value));
    } else {
        store.SetString(key, valueName, value);
    }
}


}  // namespace

std::optional<std::string> AttributeTextOfSetting(const platform::SettingValue& value)
{
    switch (value.type()) {
    case platform::SettingType::kString:
    case platform::SettingType::kExpandString:
        return *value.text();
    case platform::SettingType::kMultiString: {
        std::string text;
        const auto& items = *value.items();
        for (size_t i = 0; i < items.size(); ++i) {
            // The separator goes before every item but the first, which exactly reverses
            // SplitAtCarriageReturns: "a" and "" give "a\r".
            if (i)
                text += '\r';
            text += items[i];
        }
        return text;
    }
    case platform::SettingType::kDword:
        return "#" + std::to_string(static_cast<int32_t>(*value.dword()));
    case platform::SettingType::kBinary:
        break;
    }
    return std::nullopt;
}

CAttributes::CAttributes() = default;

CAttributes::~CAttributes() = default;

std::string CAttributes::LowerName(std::string_view name)
{
    std::string lower(name);
    for (size_t i = 0; i < lower.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(lower[i]);
        // Plain byte ranges are used instead of the locale's functions, so a key does not depend
        // on the process locale.
        if (c >= 'A' && c <= 'Z') {
            lower[i] = static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xC3 && i + 1 < lower.size()) {
            // U+00C0..U+00DE are the Latin-1 capitals (U+00D7 is the multiplication sign).
            unsigned char next = static_cast<unsigned char>(lower[i + 1]);
            // In UTF-8 these capitals are 0xC3 and a second byte, and the small letter lies 0x20
            // higher: "Ü" is C3 9C and "ü" is C3 BC.
            if (next >= 0x80 && next <= 0x9E && next != 0x97)
                lower[i + 1] = static_cast<char>(next + 0x20);
            // The second byte has been dealt with, so the loop must not look at it as a character
            // of its own.
            ++i;
        }
    }
    return lower;
}

void CAttributes::Store(std::string_view name, std::string_view value, bool trace)
{
    // Lower-casing touches no shared state, so it is done before the lock is taken.
    std::string lower = LowerName(name);
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockWrite);
    // Finds the entry or creates it; an existing one gets both the new spelling and the new text.
    Entry& entry = m_Values[lower];
    entry.spelled.assign(name);
    entry.value.assign(value);
    // The trace reads the entry in the map, so it has to run while the lock is still held.
    if (trace)
        TraceIf(kAttributeTraceMask, "\vsetAttribute: %s = %s\v", lower.c_str(), entry.value.c_str());
}

void CAttributes::SetAttribute(std::string_view name, std::string_view value) { Store(name, value, true); }

void CAttributes::SetAttributeInt(std::string_view name, int32_t value)
{
    SetAttribute(name, "#" + std::to_string(value));
}

void CAttributes::SetAttributeValue(std::string_view name, int32_t value) { SetAttributeInt(name, value); }

void CAttributes::SetAttributeBool(std::string_view name, bool value) { SetAttribute(name, value ? kTrue : kFalse); }

// The entry stays in the set with an empty text, because SaveToRegistry needs it to know which
// value to delete. RemoveAll drops the entries and so causes no deletion.
void CAttributes::ClearAttribute(std::string_view name) { Store(name, {}, false); }

bool CAttributes::GetAttribute(std::string_view name, std::string& value) const
{
    std::string lower = LowerName(name);
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockRead);
    auto it = m_Values.find(lower);
    if (it == m_Values.end())
        return false;
    // The text is copied under the lock, so a setter on another thread cannot change it halfway.
    // When the name is not found, `value` keeps what it held.
    value = it->second.value;
    return true;
}

bool CAttributes::GetAttributeInt(std::string_view name, int32_t& value) const
{
    std::string text;
    // An unknown name, a cleared attribute and a text without "#" all end here with `value`
    // untouched.
    if (!GetAttribute(name, text) || text.empty() || text[0] != '#')
        return false;
    value = ParseIntegerBody(std::string_view(text).substr(1));
    return true;
}

bool CAttributes::GetAttributeValue(std::string_view name, int32_t& value) const { return GetAttributeInt(name, value); }

bool CAttributes::GetAttributeBool(std::string_view name, bool& value) const
{
    std::string text;
    if (!GetAttribute(name, text))
        return false;
    // The text is compared, not the number, so "#00" counts as true although its number is 0. A
    // cleared attribute is found and gives false.
    value = EqualsNoCase(text, "true") || (!text.empty() && text[0] == '#' && text != "#0");
    return true;
}

void CAttributes::RemoveAll()
{
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockWrite);
    m_Values.clear();
}

size_t CAttributes::GetCount() const
{
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockRead);
    return m_Values.size();
}

CAttributes::Position CAttributes::GetStartPosition() const
{
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockRead);
    if (m_Values.empty())
        return std::nullopt;
    // The position is a copy of the key and not an iterator, so it stays usable when the map
    // changes between two calls.
    return m_Values.begin()->first;
}

bool CAttributes::GetNextAttribute(Position& position, std::string& lowerName, std::string& spelledName,
                                   std::string& value) const
{
    if (!position)
        return false;
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockRead);
    // Finds the named entry or, if it has gone, the next one in order.
    auto it = m_Values.lower_bound(*position);
    if (it == m_Values.end()) {
        position.reset();
        return false;
    }
    lowerName = it->first;
    spelledName = it->second.spelled;
    value = it->second.value;
    // The following name is fetched under the same lock as the entry just returned.
    ++it;
    if (it == m_Values.end())
        position.reset();
    else
        position = it->first;
    return true;
}

void CAttributes::CopyAttributes(std::string_view prefix, const CAttributes& other)
{
    std::vector<Entry> snapshot;
    {
        // The lock of `other` is released before this set's own is taken. Two threads copying
        // crosswise therefore do not wait for each other while holding a lock.
        CxLockGuard guard(&other.m_Lock, CxLockGuard::eLockRead);
        snapshot.reserve(other.m_Values.size());
        for (const auto& [lower, entry] : other.m_Values)
            snapshot.push_back(entry);
    }
    // Held over the whole loop, so other threads see either none or all of the copied attributes;
    // SetAttribute re-enters it.
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockWrite);
    std::string name;
    for (const Entry& entry : snapshot) {
        name.assign(prefix);
        name += entry.spelled;
        SetAttribute(name, entry.value);
    }
}

void CAttributes::SaveToRegistry(const CxSettingsKey& first, const CxSettingsKey& second) const
{
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockRead);
    // One file write per store for the whole set.
    std::optional<platform::SettingsStore::Batch> firstBatch, secondBatch;
    if (first.store)
        firstBatch.emplace(*first.store);
    // Two roots in one store share the first batch, even when their paths differ.
    if (second.store && second.store != first.store)
        secondBatch.emplace(*second.store);

    for (const auto& [lower, entry] : m_Values) {
        std::string_view name = entry.spelled;
        std::string keyPath;
        // The last "/" divides the name: "Layer/Sub/Value" gives key path "Layer\Sub" and value
        // name "Value".
        size_t slash = name.rfind('/');
        if (slash != std::string_view::npos) {
            keyPath.assign(name.substr(0, slash));
            for (char& c : keyPath)
                if (c == '/')
                    c = '\\';
            name.remove_prefix(slash + 1);
        }
        const CxSettingsKey* root = &first;
        if (!name.empty() && name[0] == '*') {
            name.remove_prefix(1);
            root = &second;
        }
        // An attribute whose root has no store is skipped; it does not move to the other root.
        if (root->store)
            WriteValue(*root, keyPath, name, entry.value);
    }
}

namespace {

// Every value below `key` (relative path `sub`, "/"-separated) with the attribute name it has.
void CollectValues(const platform::SettingsStore& store, const std::string& key, const std::string& sub,
                   bool secondRoot, std::vector<std::pair<std::string, std::string>>& out,
                   size_t depth)
{
    // The root key is depth 0; keys deeper than the limit are left out without notice, which
    // bounds the recursion.
    if (depth > platform::SettingsStore::kMaxDepth)
        return;
    for (const auto& [valueName, value] : store.Values(key)) {
        auto text = AttributeTextOfSetting(value);
        if (!text)
            continue;
        std::string name = sub.empty() ? std::string() : sub + "/";
        if (secondRoot)
            name += '*';
        name += valueName;
        out.emplace_back(std::move(name), std::move(*text));
    }
    // The path is carried in two forms, with "\" for the store and with "/" for the attribute
    // name.
    for (const std::string& subkey : store.SubkeyNames(key))
        CollectValues(store, JoinPath(key, subkey), sub.empty() ? subkey : sub + "/" + subkey, secondRoot,
                      out, depth + 1);
}

}  // namespace

void CAttributes::LoadFromRegistry(const CxSettingsKey& first, const CxSettingsKey& second)
{
    // Both roots are read before the lock is taken, so readers of the set do not wait for the
    // store.
    std::vector<std::pair<std::string, std::string>> values;
    if (first.store)
        CollectValues(*first.store, first.path, {}, false, values, 0);
    if (second.store)
        CollectValues(*second.store, second.path, {}, true, values, 0);
    CxLockGuard guard(&m_Lock, CxLockGuard::eLockWrite);
    // Store is called directly to leave out the trace that SetAttribute writes.
    for (const auto& [name, text] : values)
        Store(name, text, false);
}

// ---------------------------------------------------------------------------------------------
// CMapDWordToOb

MV_IMPLEMENT_SERIAL(CMapDWordToOb, CObject, 0)

void CMapDWordToOb::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar.WriteCount(GetCount());
        for (Position pos = GetStartPosition(); pos;) {
            uint32_t key = 0;
            CObject* object = nullptr;
            GetNextAssoc(pos, key, object);
            ar << key;
            ar.WriteObject(object);
        }
    } else {
        // Each entry takes at least its key and a 16-bit object tag.
        uint64_t count = ar.ReadCount(sizeof(uint32_t) + sizeof(uint16_t));
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t key = 0;
            ar >> key;
            CObject* object = ar.ReadObject(nullptr);
            // Associations already in the map stay unless their key is read again. New ones go to
            // the front of their chain, so keys sharing a bucket end up in the reverse of their
            // stored order.
            SetAt(key, object);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// CByteArrayEx

CByteArrayEx::~CByteArrayEx() = default;

void CByteArrayEx::SetAtGrow(size_t index, uint8_t value)
{
    // Index 301 in an array of 300 bytes makes it 302 long, with byte 300 set to 0.
    if (index >= m_Data.size())
        m_Data.resize(index + 1);
    m_Data[index] = value;
}

size_t CByteArrayEx::Add(uint8_t value)
{
    m_Data.push_back(value);
    return m_Data.size() - 1;
}

void CByteArrayEx::Serialize(CArchive& ar)
{
    constexpr size_t kMaxPiece = 2147483647;
    if (ar.IsStoring()) {
        ar.WriteCount(m_Data.size());
        for (size_t done = 0; done < m_Data.size();) {
            // An array of 3000000000 bytes goes out as 2147483647 and then 852516353 bytes. An
            // empty one writes its count and nothing more.
            size_t piece = std::min(kMaxPiece, m_Data.size() - done);
            ar.Write(m_Data.data() + done, piece);
            done += piece;
        }
    } else {
        uint64_t count = ar.ReadCount(1);  // checked against the bytes left in the stream
        // The array takes exactly the stored size, and the loop below then overwrites whatever it
        // held before.
        m_Data.resize(static_cast<size_t>(count));
        for (size_t done = 0; done < m_Data.size();) {
            size_t piece = std::min(kMaxPiece, m_Data.size() - done);
            ar.ReadExact(m_Data.data() + done, piece);
            done += piece;
        }
    }
}
