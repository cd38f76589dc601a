/*
 * Keeps two maps from value to shared entry, one for the device and one for the user, and answers
 * lookups by merging them under the object's lock. Setters build the new map before they lock and
 * put it in place only when its content differs, so their result tells the caller whether
 * something changed. The private helpers take no lock themselves and rely on the public method
 * that calls them. Non-empty text and archive input end in the same setters, where the device
 * setter also derives the sparse flag.
 */
#include "gadgets/gadget_enum_table.h"

#include <algorithm>

#include "core/archive.h"
#include "core/read_write_lock.h"

namespace gadget_enum_detail {

constexpr uint8_t kTableVersion = 0;
/// Bytes of a stored entry at least: the value and an empty text's length.
constexpr uint64_t kMinEntryBytes = 5;

bool IsHidden(const std::string& name) { return !name.empty() && name.front() == '~'; }

}  // namespace gadget_enum_detail

CGadget_ParameterEnumTable::EntryPtr CGadget_ParameterEnumTable::MakeEntry(int32_t value, std::string name)
{
    return std::make_shared<const CGadget_ParameterEnumEntry>(CGadget_ParameterEnumEntry{value, std::move(name)});
}

// Null entries are dropped here, which is why the other methods use the map's pointers without a
// check. Assigning by key lets the last entry of a value win and sorts by value.
CGadget_ParameterEnumTable::List CGadget_ParameterEnumTable::BuildList(const Entries& entries)
{
    List list;
    for (const EntryPtr& entry : entries)
        if (entry)
            list[entry->value] = entry;
    return list;
}

// Compares values and names, not pointers, so freshly made entries with the old content count as
// unchanged. The size check lets `j` advance with `i` without an end test of its own.
bool CGadget_ParameterEnumTable::SameList(const List& a, const List& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second->name != j->second->name)
            return false;
    return true;
}

CGadget_ParameterEnumTable::Entries CGadget_ParameterEnumTable::Copy(const List& list)
{
    Entries entries;
    entries.reserve(list.size());
    for (const auto& [value, entry] : list)
        entries.push_back(entry);
    return entries;
}

std::string CGadget_ParameterEnumTable::NameIn(const List& list, int32_t value)
{
    const auto it = list.find(value);
    return it == list.end() ? std::string() : it->second->name;
}

// With the device name "Two", a user name "~" gives "~Two", an empty one "Two" and "Deux" gives
// "Deux". A device name that is already hidden gets no second "~".
std::string CGadget_ParameterEnumTable::Decorate(const std::string& userName, const std::string& deviceName)
{
    if (userName == "~")
        return deviceName.empty() || gadget_enum_detail::IsHidden(deviceName) ? deviceName : "~" + deviceName;
    return userName.empty() ? deviceName : userName;
}

bool CGadget_ParameterEnumTable::SetDeviceEntries(const Entries& entries)
{
    List list = BuildList(entries);
    // The flag comes from the order given, which the sorted map no longer shows: values 1, 0 are
    // sparse although the map then holds 0, 1.
    bool sparse = false;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] && entries[i]->value != static_cast<int32_t>(i))
            sparse = true;
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    // An equal list leaves the flag from the earlier call too, even if this order would give
    // another.
    if (SameList(list, m_Device))
        return false;
    m_bSparse.store(sparse, std::memory_order_release);
    m_Device = std::move(list);
    return true;
}

bool CGadget_ParameterEnumTable::SetUserEntries(const Entries& entries)
{
    List list = BuildList(entries);
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    if (SameList(list, m_User))
        return false;
    m_User = std::move(list);
    return true;
}

bool CGadget_ParameterEnumTable::SetFromText(std::string_view text)
{
    if (text.empty())
        return ClearDeviceEntries();
    Entries entries;
    size_t start = 0;
    for (int32_t line = 0;; ++line)
    {
        const size_t end = text.find('\n', start);
        // Without a further line end, `end - start` reaches past the text and substr cuts it
        // there. "A\n" gives two entries, the second with an empty name.
        entries.push_back(MakeEntry(line, std::string(text.substr(start, end - start))));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return SetDeviceEntries(entries);
}

bool CGadget_ParameterEnumTable::ClearDeviceEntries()
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockWrite);
    m_bSparse.store(false, std::memory_order_release);
    const bool had = !m_Device.empty();
    m_Device.clear();
    return had;
}

void CGadget_ParameterEnumTable::SetDefaultBooleanEntries()
{
    SetDeviceEntries({MakeEntry(0, "false"), MakeEntry(1, "true")});
}

bool CGadget_ParameterEnumTable::HasDeviceEntries() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return !m_Device.empty();
}

bool CGadget_ParameterEnumTable::HasUserEntries() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return !m_User.empty();
}

std::string CGadget_ParameterEnumTable::GetDeviceName(int32_t value) const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return NameIn(m_Device, value);
}

std::string CGadget_ParameterEnumTable::GetUserName(int32_t value) const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return NameIn(m_User, value);
}

std::string CGadget_ParameterEnumTable::GetDecoratedName(int32_t value) const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return Decorate(NameIn(m_User, value), NameIn(m_Device, value));
}

int32_t CGadget_ParameterEnumTable::FindValueByName(std::string_view text) const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    // Goes through the device list by ascending value, so the lowest value wins when two entries
    // share a name.
    for (const auto& [value, entry] : m_Device)
    {
        const std::string_view name = entry->name;
        if (gadget_enum_detail::IsHidden(entry->name) ? name.substr(1) == text : name == text)
            return value;
    }
    return -1;
}

std::vector<int32_t> CGadget_ParameterEnumTable::GetSelectableValues() const
{
    using gadget_enum_detail::IsHidden;
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    std::vector<int32_t> values;
    if (!m_User.empty())
    {
        // A non-empty user list replaces the device list as the choice of values: a value that
        // only the device names is not offered, and an empty user name borrows the device's name
        // before the hidden test.
        for (const auto& [value, entry] : m_User)
        {
            const std::string& name = entry->name.empty() ? NameIn(m_Device, value) : entry->name;
            if (!name.empty() && !IsHidden(name))
                values.push_back(value);
        }
        return values;
    }
    for (const auto& [value, entry] : m_Device)
        if (!entry->name.empty() && !IsHidden(entry->name))
            values.push_back(value);
    return values;
}

std::string CGadget_ParameterEnumTable::GetEnumerationText(bool forceLines) const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    std::vector<std::pair<int32_t, std::string>> names;
    if (!m_User.empty())
        for (const auto& [value, entry] : m_User)
            names.emplace_back(value, Decorate(entry->name, NameIn(m_Device, value)));
    else
        for (const auto& [value, entry] : m_Device)
            names.emplace_back(value, entry->name);

    std::string text;
    if (forceLines)
    {
        // One line per value from 0 on, so that the line number is the value: every line is
        // written, a leading empty one too.
        bool first = true;
        const auto line = [&](const std::string& name) {
            if (!first)
                text += '\n';
            first = false;
            text += name;
        };
        // 64 bits, because the entry with the largest int32 value moves the counter one beyond
        // that range. Values 1 and 3 give four lines: "~", the first name, "~", the second name.
        int64_t counter = 0;
        for (const auto& [value, name] : names)
        {
            for (; counter < value; ++counter)
                line("~");
            line(name);
            counter = std::max<int64_t>(counter, static_cast<int64_t>(value) + 1);
        }
        return text;
    }
    // The flag describes the device list and picks the form for user names as well.
    if (!IsSparse())
    {
        for (const auto& [value, name] : names)
        {
            // Tests the text and not the position, so empty names at the start add no line; the
            // sparse form below goes by index and keeps them.
            if (!text.empty())
                text += '\n';
            text += name;
        }
        return text;
    }
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (i != 0)
            text += '\n';
        text += names[i].second + '\t' + std::to_string(names[i].first);
    }
    return text;
}

CGadget_ParameterEnumTable::Entries CGadget_ParameterEnumTable::CopyEnumEntries() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return Copy(m_Device);
}

CGadget_ParameterEnumTable::Entries CGadget_ParameterEnumTable::CopyUserEntries() const
{
    CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
    return Copy(m_User);
}

CGadget_ParameterEnumTable::Entries CGadget_ParameterEnumTable::ReadEntries(CArchive& ar, int32_t count)
{
    if (count < 0 || count > kMaxStoredEntries)
        ar.ThrowArchive(CArchiveException::endOfFile, "enumeration entry count");
    // Runs before the reserve, so that a count the archive cannot hold is refused before memory is
    // taken for it; three entries need at least 15 bytes.
    ar.EnsureAvailable(static_cast<uint64_t>(count), gadget_enum_detail::kMinEntryBytes);
    Entries entries;
    entries.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t value = 0;
        ar >> value;
        entries.push_back(MakeEntry(value, ar.ReadString()));
    }
    return entries;
}

void CGadget_ParameterEnumTable::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        CxLockGuard lock(GetLockSlot(), CxLockGuard::eLockRead);
        ar << gadget_enum_detail::kTableVersion;
        for (const List* list : {&m_Device, &m_User})
        {
            ar << static_cast<int32_t>(list->size());
            for (const auto& [value, entry] : *list)
                ar << value << entry->name;
        }
        return;
    }
    uint8_t version = 0;
    ar >> version;
    int32_t count = 0;
    ar >> count;
    // Both lists are read completely before either is set, so an archive that ends early throws
    // and leaves the table as it was. The sparse flag is not stored: SetDeviceEntries derives it
    // from the stored order, which ascends by value.
    const Entries device = ReadEntries(ar, count);
    ar >> count;
    const Entries user = ReadEntries(ar, count);
    SetDeviceEntries(device);
    SetUserEntries(user);
}
