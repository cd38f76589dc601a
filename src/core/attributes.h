// CAttributes: a thread-safe set of named texts. Driver items keep their settings in one, and the
// connection setup keeps the attributes of a configured connection in one and writes them to the
// settings store.
//
// Names compare case-insensitively (they are kept lower-cased, with the spelling of the last
// caller that set them). Values are texts of these forms:
//
//     any text           SetAttribute
//     "#<decimal>"       SetAttributeInt / SetAttributeValue: an integer
//     "True" / "False"   SetAttributeBool: a flag
//     ""                 ClearAttribute: the value is to be removed from the settings store
//
// A name may hold "/" to name a key path below the root key ("Layer/Sub/Value"); the part after
// the last "/" may begin with "*" to select the second root key instead of the first.
//
// Beside it two small containers that store themselves in an archive: CMapDWordToOb (32-bit key
// to object, the hash table the configuration's maps use) and CByteArrayEx (a byte array).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive.h"
#include "core/object_hash_map.h"
#include "core/read_write_lock.h"

namespace platform {
class SettingValue;
class SettingsStore;
}  // namespace platform

/// The attribute text of a stored value (texts as they are, multi-strings joined with CR,
/// numbers as "#<n>"); nullopt for kinds an attribute cannot hold (binary).
std::optional<std::string> AttributeTextOfSetting(const platform::SettingValue& value);

/// A key of the settings store that attribute sets are written below (a "root" of the set).
struct CxSettingsKey
{
    platform::SettingsStore* store = nullptr;  ///< null: nothing is written or read
    std::string path;                          ///< "\"-separated key path in the store
};

class CAttributes
{
public:
    /// Iteration position: the lower-cased name of the next attribute; empty after the last.
    using Position = std::optional<std::string>;

    CAttributes();
    virtual ~CAttributes();
    CAttributes(const CAttributes&) = delete;
    CAttributes& operator=(const CAttributes&) = delete;

    /// Stores the text under the name and records the caller's spelling of the name.
    void SetAttribute(std::string_view name, std::string_view value);
    /// Stores "#" and the decimal number.
    void SetAttributeInt(std::string_view name, int32_t value);
    /// The same as SetAttributeInt (kept for callers of the second integer form).
    void SetAttributeValue(std::string_view name, int32_t value);
    /// Stores "True" or "False".
    void SetAttributeBool(std::string_view name, bool value);
    /// Stores the empty text (the value is removed from the settings store on save); no trace.
    void ClearAttribute(std::string_view name);

    /// Whether the attribute exists; its text into `value`.
    bool GetAttribute(std::string_view name, std::string& value) const;
    /// True only when the attribute exists and its text begins with "#"; the number after "#"
    /// (leading blanks, an optional sign and digits, clamped to 32 bits; 0 without digits).
    bool GetAttributeInt(std::string_view name, int32_t& value) const;
    /// The same as GetAttributeInt.
    bool GetAttributeValue(std::string_view name, int32_t& value) const;
    /// Whether the attribute exists. The flag is true for "true" in any case, and for a text
    /// that begins with "#" other than exactly "#0".
    bool GetAttributeBool(std::string_view name, bool& value) const;

    /// Empties the set.
    void RemoveAll();
    /// Number of attributes (cleared ones included).
    size_t GetCount() const;

    /// Iteration in name order. A caller that iterates while another thread may change the set
    /// holds GetLock() in read mode for the whole walk.
    Position GetStartPosition() const;
    /// The attribute at `position` (or the next one, when that was removed meanwhile) and moves
    /// `position` on; false, with `position` empty, when no attribute is left.
    bool GetNextAttribute(Position& position, std::string& lowerName, std::string& spelledName,
                          std::string& value) const;

    /// For every attribute of `other`: SetAttribute(prefix + spelled name, value). `other` is
    /// read as one snapshot first, so copying from itself or crosswise between two sets is safe.
    void CopyAttributes(std::string_view prefix, const CAttributes& other);

    /// Writes every attribute into the settings store, in name order:
    ///  - "a/b/Name": key path "a\b" below the root, value name "Name"; otherwise the root itself;
    ///  - a value name beginning with "*" goes, without it, below `second` instead of `first`;
    ///  - an empty value deletes the value; the exact form "#<32-bit decimal>" is written as a
    ///    32-bit number; a text holding carriage returns as a multi-string (split at each "\r");
    ///    any other text (including "#" texts that are not that exact form) as a string.
    /// Failures of the store are not reported.
    void SaveToRegistry(const CxSettingsKey& first, const CxSettingsKey& second) const;
    /// Reads back what SaveToRegistry writes: every value below both roots, subkeys included,
    /// under the name SaveToRegistry would give it (32-bit numbers as "#<signed decimal>",
    /// multi-strings joined with "\r", binary values skipped). Existing attributes stay unless
    /// a value of the same name replaces them.
    void LoadFromRegistry(const CxSettingsKey& first, const CxSettingsKey& second);

    /// The lock that guards the set (recursive; the setters re-enter it).
    CxReadWriteLockObject& GetLock() const { return m_Lock; }

    /// The lower-cased form of a name: ASCII letters and the Latin-1 capitals (UTF-8) folded.
    static std::string LowerName(std::string_view name);

private:
    struct Entry
    {
        std::string spelled;  // the name as the last caller that set it spelled it
        std::string value;
    };

    void Store(std::string_view name, std::string_view value, bool trace);

    mutable CxReadWriteLockObject m_Lock;
    std::map<std::string, Entry, std::less<>> m_Values;  // key: the lower-cased name
};

/// The hash of a CMapDWordToOb key before the modulo.
constexpr uint32_t HashDWordKey(uint32_t key) { return key >> 4; }

/// Hash map from a 32-bit key to an object pointer (objects are not owned). Buckets hold chains
/// with the newest association first; the hash of a key is (key >> 4) modulo the table size.
/// Stored form: the count (the archive's count form), then per association, in table order and
/// chain order, the 32-bit key and the object through the object writer.
class CMapDWordToOb : public CObject, public CObjectHashMap<uint32_t, HashDWordKey>
{
    MV_DECLARE_SERIAL(CMapDWordToOb)
public:
    /// `blockSize` associations are allocated at a time (10 when created by class name).
    explicit CMapDWordToOb(uint32_t blockSize = 10) : CObjectHashMap(blockSize) {}

    /// The bucket of a key in a table of `tableSize` buckets.
    static uint32_t HashKey(uint32_t key, uint32_t tableSize)
    {
        return HashDWordKey(key) % tableSize;
    }

    void Serialize(CArchive& ar) override;
};

/// A byte array that stores itself: the size (the archive's count form), then the bytes.
class CByteArrayEx : public CObject
{
public:
    CByteArrayEx() = default;
    ~CByteArrayEx() override;
    CByteArrayEx(const CByteArrayEx&) = default;
    CByteArrayEx& operator=(const CByteArrayEx&) = default;

    size_t GetSize() const { return m_Data.size(); }
    bool IsEmpty() const { return m_Data.empty(); }
    /// Resizes; new bytes are 0.
    void SetSize(size_t size) { m_Data.resize(size); }
    uint8_t GetAt(size_t index) const { return m_Data.at(index); }
    void SetAt(size_t index, uint8_t value) { m_Data.at(index) = value; }
    /// Sets the byte, growing the array (with 0 bytes) when the index is beyond its end.
    void SetAtGrow(size_t index, uint8_t value);
    uint8_t& ElementAt(size_t index) { return m_Data.at(index); }
    /// Appends a byte; returns its index.
    size_t Add(uint8_t value);
    void RemoveAll() { m_Data.clear(); }
    uint8_t* GetData() { return m_Data.data(); }
    const uint8_t* GetData() const { return m_Data.data(); }
    const std::vector<uint8_t>& Bytes() const { return m_Data; }

    void Serialize(CArchive& ar) override;

private:
    std::vector<uint8_t> m_Data;
};
