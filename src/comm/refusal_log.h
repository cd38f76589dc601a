// CRefusalLog: refusals counted per peer address, so that a peer refused over and over leaves
// one line a minute, not one per refusal. The first refusal of an address is said at once; the
// others of the minute it opened are counted and said as one line with their number once the
// minute is over (at the owner's next tick), and the next refusal after that opens a new minute.
//
//     refusal --Note: new address--> say now, the minute opens
//     refusal --Note: minute open--> counted
//     tick    --TakeDue: minute over--> "<name> ..., <n> more since the last line" when n > 0
//
// At most kMaxAddresses addresses are counted one by one; refusals from further ones count
// together under the name given for them. Times come from the precise clock (fake in tests).
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CRefusalLog
{
public:
    /// How long an address's refusals are counted after the one that was said.
    static constexpr uint32_t kIntervalMs = 60000;
    /// Addresses counted one by one.
    static constexpr size_t kMaxAddresses = 1024;

    /// The refusals of one address since the line that was said.
    struct SCount
    {
        std::string name;
        uint32_t counted = 0;
    };

    /// Counts a refusal from `address`; true when it is to be said now (the first of its
    /// minute). `name` names the address when this opens its minute; `otherName` names the
    /// addresses beyond kMaxAddresses.
    bool Note(uint32_t address, const std::string& name, const std::string& otherName);
    /// The addresses whose minute is over (every address when `all`) with refusals counted
    /// since their line; those addresses are forgotten.
    std::vector<SCount> TakeDue(bool all);
    /// Whether no address is counted.
    bool IsEmpty() const;
    /// Whether `address` is counted: its minute is open.
    bool IsCounting(uint32_t address) const;

private:
    struct SEntry
    {
        SCount count;
        uint64_t since = 0;  // the refusal that was said
    };
    /// The key of the addresses beyond kMaxAddresses (0.0.0.0 never refuses).
    static constexpr uint32_t kOtherAddresses = 0;

    mutable std::mutex m_Lock;
    std::map<uint32_t, SEntry> m_Entries;
};
