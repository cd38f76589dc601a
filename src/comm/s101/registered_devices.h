// CRegisteredDevices: the bound on the "Registered Devices" key below the application's key,
// where every bus master records each S101 device identity it is told (one subkey per
// identity, holding the master's values and the device driver's own settings).
//
// The key holds at most "Registered Device Limit" entries ("Settings", default 512). A new
// identity beyond it takes the place of the entry unseen longest that no running bus master
// holds: "seen" is the last time a bus master of this process claimed or let go of it, else the
// entry's last write in the settings. When every entry is held the new identity is not
// registered. Both are traced.
//
// Threads: the bus masters of all connections claim through one instance; its lock keeps two
// evictions from choosing at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/text_compare.h"

namespace platform {
class SettingsStore;
}

class CRegisteredDevices
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// Entries of "Registered Devices" when "Registered Device Limit" is missing.
    static constexpr uint32_t kDefaultLimit = 512;
    /// The smallest limit a stored value can set.
    static constexpr uint32_t kMinimumLimit = 1;

    /// `clock` gives "now" for the seen times (system_clock when empty).
    explicit CRegisteredDevices(Clock clock = {});
    /// The instance the bus masters of the process share.
    static CRegisteredDevices& Instance();

    /// Lets a bus master hold `identity` as an entry of `devicesKey` (the path of "Registered
    /// Devices"): a known entry counts as seen now; a new one, when the key holds `limit`
    /// entries or more, first takes the place of entries unseen longest and held by nobody.
    /// False when no entry can go: the identity is then not to be written.
    bool Claim(platform::SettingsStore& store, const std::string& devicesKey, const std::string& identity,
               uint32_t limit);
    /// A holder lets the identity go (its connection ended); it counts as seen now.
    void Release(const std::string& identity);
    /// Bus masters holding the identity now.
    int HolderCount(const std::string& identity) const;

private:
    struct SEntry
    {
        std::chrono::system_clock::time_point seen;
        int holders = 0;
    };
    std::chrono::system_clock::time_point Now() const;
    /// The entry unseen longest that nobody holds; empty when there is none.
    std::string Oldest(platform::SettingsStore& store, const std::string& devicesKey) const;

    Clock m_Clock;
    mutable std::mutex m_Lock;
    std::map<std::string, SEntry, SLessNoCase> m_Entries;
};
