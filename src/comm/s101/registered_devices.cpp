/*
 * Bounds the subkeys of a settings key by deleting entries without a holder, the one seen longest
 * ago first. Claim makes room for a new identity and counts a holder in; Release counts one out
 * and renews the seen time. Both work on m_Entries, which lives in memory, while Oldest also reads
 * the store for entries this process has not claimed.
 */
#include "comm/s101/registered_devices.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/trace.h"
#include "platform/settings_store.h"

CRegisteredDevices::CRegisteredDevices(Clock clock) : m_Clock(std::move(clock)) {}

CRegisteredDevices& CRegisteredDevices::Instance()
{
    static CRegisteredDevices instance;
    return instance;
}

std::chrono::system_clock::time_point CRegisteredDevices::Now() const
{
    return m_Clock ? m_Clock() : std::chrono::system_clock::now();
}

bool CRegisteredDevices::Claim(platform::SettingsStore& store, const std::string& devicesKey,
                               const std::string& identity, uint32_t limit)
{
    std::lock_guard hold(m_Lock);
    const std::string key = devicesKey + "\\" + identity;
    // An identity that already has a subkey adds nothing to the count, so it is claimed even when
    // the key is over its limit.
    if (!store.KeyExists(key))
    {
        const uint32_t bound = std::max(limit, kMinimumLimit);
        // Makes room for one more: with 5 entries and a bound of 3 the counts 5, 4 and 3 each
        // delete one, which leaves 2 plus the new entry. Entries deleted before a failing round
        // stay deleted.
        for (size_t count = store.SubkeyNames(devicesKey).size(); count >= bound; --count)
        {
            const std::string oldest = Oldest(store, devicesKey);
            if (oldest.empty())
            {
                TracePlain("\v*** S101: device \"%s\" not registered: all %u entries of \"Registered Devices\" "
                           "belong to connected devices (\"Registered Device Limit\")\v",
                           identity.c_str(), bound);
                return false;
            }
            store.DeleteKey(devicesKey + "\\" + oldest);
            m_Entries.erase(oldest);
            TracePlain("\v*** S101: registered device \"%s\" removed, unseen longest (\"Registered Device Limit\" "
                       "%u)\v",
                       oldest.c_str(), bound);
        }
    }
    // The subkey itself is not written here; that is left to the caller once it gets true.
    SEntry& entry = m_Entries[identity];
    entry.seen = Now();
    ++entry.holders;
    return true;
}

void CRegisteredDevices::Release(const std::string& identity)
{
    std::lock_guard hold(m_Lock);
    // The entry stays in the map at zero holders, so that Oldest goes by this seen time and not by
    // the last write.
    const auto found = m_Entries.find(identity);
    if (found == m_Entries.end())
        return;
    found->second.seen = Now();
    if (found->second.holders > 0)
        --found->second.holders;
}

int CRegisteredDevices::HolderCount(const std::string& identity) const
{
    std::lock_guard hold(m_Lock);
    const auto found = m_Entries.find(identity);
    return found == m_Entries.end() ? 0 : found->second.holders;
}

// Needs m_Lock held by the caller; the mutex is not recursive, so locking again here would not
// work.
std::string CRegisteredDevices::Oldest(platform::SettingsStore& store, const std::string& devicesKey) const
{
    std::string oldest;
    std::optional<std::chrono::system_clock::time_point> oldestSeen;
    for (const std::string& name : store.SubkeyNames(devicesKey))
    {
        std::chrono::system_clock::time_point seen{};
        if (const auto known = m_Entries.find(name); known != m_Entries.end())
        {
            if (known->second.holders > 0)
                continue;
            seen = known->second.seen;
        }
        else
            seen = store.LastWriteTime(devicesKey + "\\" + name).value_or(std::chrono::system_clock::time_point{});
        if (!oldestSeen || seen < *oldestSeen)
        {
            oldest = name;
            oldestSeen = seen;
        }
    }
    return oldest;
}
