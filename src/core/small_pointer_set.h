// CSmallPointerSet: a set of pointers that holds its first few members in place and only moves
// to a hash set when it grows past them. The walks along a signal's chain (holds, fed targets,
// tallies) visit one to three signals per take; a node-based set allocated a bucket array and a
// node for each of them.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <unordered_set>
#include <utility>

template <typename T, size_t InlineCount = 8>
class CSmallPointerSet
{
public:
    CSmallPointerSet() = default;
    CSmallPointerSet(std::initializer_list<T*> members)
    {
        for (T* member : members)
            insert(member);
    }

    /// Adds `member`; `.second` says whether it was not there before (as std::unordered_set).
    std::pair<T*, bool> insert(T* member)
    {
        if (m_Spilled.empty())
        {
            for (size_t i = 0; i < m_Count; ++i)
                if (m_Inline[i] == member)
                    return {member, false};
            if (m_Count < InlineCount)
            {
                m_Inline[m_Count++] = member;
                return {member, true};
            }
            m_Spilled.reserve(4 * InlineCount);
            m_Spilled.insert(m_Inline.begin(), m_Inline.end());
        }
        return {member, m_Spilled.insert(member).second};
    }
    bool contains(T* member) const
    {
        if (!m_Spilled.empty())
            return m_Spilled.count(member) != 0;
        for (size_t i = 0; i < m_Count; ++i)
            if (m_Inline[i] == member)
                return true;
        return false;
    }
    size_t size() const { return m_Spilled.empty() ? m_Count : m_Spilled.size(); }
    bool empty() const { return size() == 0; }

private:
    std::array<T*, InlineCount> m_Inline{};
    size_t m_Count = 0;
    std::unordered_set<T*> m_Spilled;  // all members once there are more than InlineCount
};
