// Owning containers of components without bookkeeping.
//
// CComponentArray<T> and CComponentList<T> hold plain component pointers: no references, no
// entries in the components' pointer lists. The container's owner creates and deletes the
// elements; the container's destructor frees only its own storage. In files both are written as
// a count followed by each element with the archive's object writer; loading creates them.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <list>
#include <stdexcept>
#include <vector>

#include "core/archive.h"

namespace component_container_detail {

// Every object reference takes at least a 16-bit tag.
inline constexpr uint64_t kMinObjectBytes = 2;

template <class T>
T* ReadElement(CArchive& ar)
{
    return static_cast<T*>(ar.ReadObject(T::GetThisClass()));
}

}  // namespace component_container_detail

template <class T>
class CComponentArray : public CObject
{
public:
    CComponentArray() = default;

    int GetSize() const { return static_cast<int>(m_Items.size()); }
    int GetCount() const { return GetSize(); }
    int GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return m_Items.empty(); }

    /// The element at `index`; null outside the array.
    T* GetAt(int index) const { return InRange(index) ? m_Items[index] : nullptr; }
    T* operator[](int index) const { return GetAt(index); }
    /// The element slot itself; throws std::out_of_range outside the array.
    T*& ElementAt(int index) { return m_Items.at(static_cast<size_t>(index)); }
    /// Replaces the element at `index`; false outside the array.
    bool SetAt(int index, T* component)
    {
        if (!InRange(index))
            return false;
        m_Items[index] = component;
        return true;
    }
    /// SetAt, growing the array (with nulls) when `index` is not below the size.
    void SetAtGrow(int index, T* component)
    {
        if (index < 0)
            return;
        if (index >= GetSize())
            m_Items.resize(static_cast<size_t>(index) + 1, nullptr);
        m_Items[index] = component;
    }
    /// Appends; returns the index.
    int Add(T* component)
    {
        m_Items.push_back(component);
        return GetSize() - 1;
    }
    /// Appends every element of `other`; returns the index of the first one.
    int Append(const CComponentArray& other)
    {
        const int first = GetSize();
        m_Items.insert(m_Items.end(), other.m_Items.begin(), other.m_Items.end());
        return first;
    }
    /// Inserts `count` copies of `component` before `index` (beyond the end: grows with nulls).
    void InsertAt(int index, T* component, int count = 1)
    {
        if (index < 0 || count <= 0)
            return;
        if (index > GetSize())
            m_Items.resize(static_cast<size_t>(index), nullptr);
        m_Items.insert(m_Items.begin() + index, static_cast<size_t>(count), component);
    }
    /// Removes `count` elements from `index` on; out-of-range parts are ignored.
    void RemoveAt(int index, int count = 1)
    {
        if (index < 0 || count <= 0 || index >= GetSize())
            return;
        count = std::min(count, GetSize() - index);
        m_Items.erase(m_Items.begin() + index, m_Items.begin() + index + count);
    }
    /// First index of `component`, or -1.
    int IndexOf(const T* component) const
    {
        const auto it = std::find(m_Items.begin(), m_Items.end(), component);
        return it == m_Items.end() ? -1 : static_cast<int>(it - m_Items.begin());
    }
    /// Sets the number of elements; new ones are null.
    void SetSize(int count) { m_Items.resize(static_cast<size_t>(std::max(count, 0)), nullptr); }
    void RemoveAll() { m_Items.clear(); }
    /// Destroys every element at once, then empties the array.
    void DeleteAll()
    {
        std::vector<T*> items;
        items.swap(m_Items);
        for (T* component : items)
            delete component;
    }

    T** GetData() { return m_Items.data(); }
    auto begin() { return m_Items.begin(); }
    auto end() { return m_Items.end(); }
    auto begin() const { return m_Items.begin(); }
    auto end() const { return m_Items.end(); }

    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
        {
            ar.WriteCount(m_Items.size());
            for (T* component : m_Items)
                ar.WriteObject(component);
            return;
        }
        const uint64_t count = ar.ReadCount(component_container_detail::kMinObjectBytes);
        if (count > static_cast<uint64_t>(INT_MAX))
            throw CArchiveException(CArchiveException::endOfFile);
        m_Items.assign(static_cast<size_t>(count), nullptr);
        for (T*& component : m_Items)
            component = component_container_detail::ReadElement<T>(ar);
    }

private:
    bool InRange(int index) const { return index >= 0 && index < GetSize(); }

    std::vector<T*> m_Items;
};

template <class T>
class CComponentList : public CObject
{
public:
    using iterator = typename std::list<T*>::iterator;
    using const_iterator = typename std::list<T*>::const_iterator;

    CComponentList() = default;

    int GetCount() const { return static_cast<int>(m_Items.size()); }
    int GetSize() const { return GetCount(); }
    bool IsEmpty() const { return m_Items.empty(); }

    /// First and last element; null when the list is empty.
    T* GetHead() const { return m_Items.empty() ? nullptr : m_Items.front(); }
    T* GetTail() const { return m_Items.empty() ? nullptr : m_Items.back(); }

    void AddHead(T* component) { m_Items.push_front(component); }
    void AddTail(T* component) { m_Items.push_back(component); }
    /// Takes the first or last element out and returns it; null when the list is empty.
    T* RemoveHead() { return Take(m_Items.begin()); }
    T* RemoveTail() { return m_Items.empty() ? nullptr : Take(std::prev(m_Items.end())); }

    /// True when the list holds `component`.
    bool Contains(const T* component) const
    {
        return std::find(m_Items.begin(), m_Items.end(), component) != m_Items.end();
    }
    /// Position of the first `component`, or end().
    iterator Find(const T* component) { return std::find(m_Items.begin(), m_Items.end(), component); }
    /// Removes the first `component`; false when absent.
    bool Remove(const T* component)
    {
        const iterator it = Find(component);
        if (it == m_Items.end())
            return false;
        m_Items.erase(it);
        return true;
    }
    iterator InsertBefore(iterator position, T* component) { return m_Items.insert(position, component); }
    iterator RemoveAt(iterator position) { return m_Items.erase(position); }
    void RemoveAll() { m_Items.clear(); }
    /// Removes the head element until the list is empty, destroying each one at once.
    void DeleteAll()
    {
        while (!m_Items.empty())
            delete RemoveHead();
    }

    iterator begin() { return m_Items.begin(); }
    iterator end() { return m_Items.end(); }
    const_iterator begin() const { return m_Items.begin(); }
    const_iterator end() const { return m_Items.end(); }

    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
        {
            ar.WriteCount(m_Items.size());
            for (T* component : m_Items)
                ar.WriteObject(component);
            return;
        }
        const uint64_t count = ar.ReadCount(component_container_detail::kMinObjectBytes);
        for (uint64_t i = 0; i < count; ++i)
            m_Items.push_back(component_container_detail::ReadElement<T>(ar));
    }

private:
    T* Take(iterator position)
    {
        if (position == m_Items.end())
            return nullptr;
        T* component = *position;
        m_Items.erase(position);
        return component;
    }

    std::list<T*> m_Items;
};
