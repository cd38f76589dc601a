// The enumeration of a gadget parameter: named choices for its integer values.
//
// Two lists: the device list, which the provider or driver defines, and the user list, which
// the user edits to rename, hide or restrict choices. A name that begins with "~" marks a
// hidden choice: shown with the "~", never offered for selection. Name comparisons are exact.
//
// Text forms: the Ember+ enumeration (one name per line, the line number is the value) and, for
// a sparse list, lines of name, tab and value.
//
// Stored form (inside the parameter's record):
//
//     byte 0 (version); int32 device count; per entry int32 value, text name;
//     int32 user count; per entry int32 value, text name
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/component.h"

class CArchive;

/// One named value (immutable once made; shared by the lists and their copies).
struct CGadget_ParameterEnumEntry
{
    int32_t value = 0;
    std::string name;
};

class CGadget_ParameterEnumTable : public IxLockable
{
public:
    using EntryPtr = std::shared_ptr<const CGadget_ParameterEnumEntry>;
    using Entries = std::vector<EntryPtr>;

    CGadget_ParameterEnumTable() = default;
    CGadget_ParameterEnumTable(const CGadget_ParameterEnumTable&) = delete;
    CGadget_ParameterEnumTable& operator=(const CGadget_ParameterEnumTable&) = delete;

    /// Makes an entry.
    static EntryPtr MakeEntry(int32_t value, std::string name);

    /// Replaces the device list (a later entry with the same value replaces an earlier one);
    /// nothing and false when the result equals the current list. Sparse: the values were not
    /// 0, 1, 2 ... in the order given.
    bool SetDeviceEntries(const Entries& entries);
    /// The same for the user list (the sparse flag stays).
    bool SetUserEntries(const Entries& entries);
    /// Every line (empty ones too) an entry numbered from 0; an empty text clears the device
    /// list.
    bool SetFromText(std::string_view text);
    /// True when the device list held entries.
    bool ClearDeviceEntries();
    /// 0 "false", 1 "true".
    void SetDefaultBooleanEntries();

    bool HasDeviceEntries() const;
    bool HasUserEntries() const;
    /// Read without the lock.
    bool IsSparse() const { return m_bSparse.load(std::memory_order_acquire); }

    /// The entry's name; empty when there is none.
    std::string GetDeviceName(int32_t value) const;
    std::string GetUserName(int32_t value) const;
    /// The device value of that name ("~" names match without their "~"); -1 when none.
    int32_t FindValueByName(std::string_view text) const;
    /// The values offered for selection, ascending.
    std::vector<int32_t> GetSelectableValues() const;
    /// The list as text: lines by value ("~" placeholders for missing values with
    /// `forceLines`), or name-tab-value lines when sparse and not forced.
    std::string GetEnumerationText(bool forceLines) const;
    /// The decorated name of a value: the user's name; for the user name "~" the device name
    /// marked hidden; else the device name. Empty when neither list names it.
    std::string GetDecoratedName(int32_t value) const;

    Entries CopyEnumEntries() const;
    Entries CopyUserEntries() const;

    /// Entries per list a stored form may hold.
    static constexpr int32_t kMaxStoredEntries = 65536;

    /// Loading refuses counts beyond the bytes present or kMaxStoredEntries (endOfFile).
    void Serialize(CArchive& ar);
    /// Reads `count` (value, name) pairs after checking the count against the bytes present.
    static Entries ReadEntries(CArchive& ar, int32_t count);

private:
    using List = std::map<int32_t, EntryPtr>;

    static List BuildList(const Entries& entries);
    static bool SameList(const List& a, const List& b);
    static Entries Copy(const List& list);
    static std::string NameIn(const List& list, int32_t value);
    /// The user name "~" stands for the device name marked hidden.
    static std::string Decorate(const std::string& userName, const std::string& deviceName);

    std::atomic<bool> m_bSparse{false};
    List m_Device;
    List m_User;
};
