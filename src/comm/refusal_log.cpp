#include "comm/refusal_log.h"

#include "core/precise_clock.h"

bool CRefusalLog::Note(uint32_t address, const std::string& name, const std::string& otherName)
{
    std::lock_guard hold(m_Lock);
    uint32_t key = address;
    if (m_Entries.find(key) == m_Entries.end() && m_Entries.size() >= kMaxAddresses)
        key = kOtherAddresses;
    auto [entry, added] = m_Entries.try_emplace(key);
    if (added)
    {
        entry->second.count.name = key == kOtherAddresses ? otherName : name;
        entry->second.since = GetPreciseTime();
        return true;
    }
    ++entry->second.count.counted;
    return false;
}

std::vector<CRefusalLog::SCount> CRefusalLog::TakeDue(bool all)
{
    std::vector<SCount> due;
    std::lock_guard hold(m_Lock);
    for (auto it = m_Entries.begin(); it != m_Entries.end();)
    {
        if (!all && !HasElapsedSince(it->second.since, kIntervalMs))
        {
            ++it;
            continue;
        }
        if (it->second.count.counted != 0)
            due.push_back(std::move(it->second.count));
        it = m_Entries.erase(it);
    }
    return due;
}

bool CRefusalLog::IsEmpty() const
{
    std::lock_guard hold(m_Lock);
    return m_Entries.empty();
}

bool CRefusalLog::IsCounting(uint32_t address) const
{
    std::lock_guard hold(m_Lock);
    return m_Entries.find(address) != m_Entries.end();
}
