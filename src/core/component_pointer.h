// Typed links between components.
//
// CComponentPointer<T>: a counted link from an owner component to a target that both ends know
// about. The owner lists the pointers it owns; the target lists the pointers aimed at it, so a
// deleted target resets every pointer to it (telling each owner first), a watcher receives the
// target's change notifications, and an editor can ask which objects use a component.
//
//   mode                      the target counts the pointer as
//   eeComponentPointer_Watch  referring; watching too when the owner accepts notifications
//   eeComponentPointer_Refer  referring
//   eeComponentPointer_Plain  neither (only among all pointers)
//
// Every mode holds one reference (AddRef) on its target while attached. A pointer is linked into
// lists by its address: it is never copied or moved as bytes; copying means a new pointer for the
// same owner that is assigned the other's target.
//
// An empty pointer is in no list and costs no lock to build or destroy: most of a component's
// pointers are made with it, while no other thread can see it, and many stay empty. A pointer
// joins its owner's list when it first gets a target and stays there until it is destroyed; it
// is on its target's list while it is attached.
//
// CComponentPointerArray<T>: a growable array of such pointers, all owned by one component.
// CComponentReference<T>: a plain counted reference without bookkeeping.
// CComponentHold<T>: a counted hold for short-lived holders that reads as null once its target
// is deleted.
//
// Locks: a pointer's own lock (its IxLockable slot) serialises its changes and is taken before
// the target's reference lock. An owner must expect any of its pointers to become null at any
// time (the target was deleted).
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/archive.h"
#include "core/component.h"
#include "core/read_write_lock.h"

/// Modes of a component pointer.
enum eComponentPointerMode : int
{
    eeComponentPointer_Watch = 0,
    eeComponentPointer_Refer = 1,
    eeComponentPointer_Plain = 2,
};

class CComponentPointerBase : public IxLockable
{
public:
    /// An empty pointer of `owner` (may be null), then attached to `target` when one is given.
    /// A mode outside 0..2 counts as plain.
    CComponentPointerBase(CComponent* owner, int mode, CComponent* target = nullptr);
    /// Detaches from the target, then leaves the owner's list.
    ~CComponentPointerBase();

    CComponentPointerBase(const CComponentPointerBase&) = delete;
    CComponentPointerBase& operator=(const CComponentPointerBase&) = delete;

    /// Sets the target to null.
    void Reset() { SetTarget(nullptr); }

    /// Points at `target` (null detaches): releases the old target and adds a reference to the
    /// new one. Assigning the current target changes nothing and takes no lock. Returns the
    /// target.
    CComponent* SetTarget(CComponent* target);
    /// SetTarget for a loader whose pointer no other thread can reach yet (its owner and the
    /// target belong to objects still being read): the same lists and references, without the
    /// pointer's own lock.
    CComponent* SetTargetUnshared(CComponent* target);
    /// The target, or null.
    CComponent* GetTarget() const { return m_pTarget.load(std::memory_order_acquire); }
    /// When the target is `component` (not null): Reset, and true. Decided under the
    /// pointer's own lock, so a pointer that another thread retargets meanwhile is left alone.
    bool ResetIfTarget(const CComponent* component);

    bool IsNull() const { return GetTarget() == nullptr; }
    CComponent* GetOwner() const
    {
        return reinterpret_cast<CComponent*>(m_State.load(std::memory_order_relaxed) & kOwnerBits);
    }
    /// eeComponentPointer_Watch, _Refer or _Plain.
    int GetMode() const { return static_cast<int>(m_State.load(std::memory_order_relaxed) & kModeBits); }

private:
    friend class CComponent;

    /// Keeps a pointer found in a list alive after the list's lock is dropped (see
    /// CComponent::ReleaseOwnPointers); the destructor waits until no pin is left.
    class Pin;

    struct Link
    {
        CComponentPointerBase* prev = nullptr;
        CComponentPointerBase* next = nullptr;
    };
    using LinkMember = Link CComponentPointerBase::*;
    static void PushFront(CComponentPointerBase*& head, CComponentPointerBase* pointer,
                          LinkMember link);
    static void Unlink(CComponentPointerBase*& head, CComponentPointerBase* pointer,
                       LinkMember link);

    /// The owner is counted among the target's referrers (watch and refer modes).
    bool Refers() const { return GetOwner() && GetMode() != eeComponentPointer_Plain; }
    /// Whether the pointer is on its target's watching list; guarded by the target's reference
    /// lock.
    bool IsWatchLinked() const { return (m_State.load(std::memory_order_relaxed) & kWatchLinked) != 0; }
    void AddPin() { m_State.fetch_add(kOnePin, std::memory_order_acq_rel); }
    /// The last access to the pointer a pin makes: after it the destructor may free it.
    void DropPin() { m_State.fetch_sub(kOnePin, std::memory_order_release); }
    /// Whether the pointer is to be listed as watching a new target (asks the owner once; the
    /// answer may take the owner's own locks, so it is asked with no lock held).
    bool WatchesNewTarget(CComponent* target) const;
    /// Detaches from the old target and attaches to `target`. Runs with the pointer's own lock
    /// held, or in the constructor, where no other thread can see the pointer yet.
    void Retarget(CComponent* target, bool watching);
    /// Joins the owner's list (once); takes the owner's reference lock.
    void JoinOwner();
    // Both take the target's reference lock.
    void AttachTo(CComponent* target, bool watching);
    void DetachFrom(CComponent* target);

    // The owner, the mode and the pointer's flags and pins share one word, so a pointer is 56
    // bytes with its lock slot (every component carries dozens of these, a signal seventeen):
    //   bits  0..1   the mode (an owner is at least 8-byte aligned), fixed at construction
    //   bits  2..47  the owner's address, fixed at construction (user-space addresses have 48
    //                bits on the 64-bit targets we build for; the constructor checks it)
    //   bits 48..61  pins (see Pin): one per thread resetting the pointer from a list
    //   bit  62      on the target's watching list; changed under the target's reference lock
    //   bit  63      on the owner's list; set once, under the pointer's own lock
    // Each part changes with an atomic read-modify-write of its own bits only.
    static constexpr uintptr_t kModeBits = 3;
    static constexpr unsigned kPinShift = 48;
    static constexpr uintptr_t kOwnerBits = ((uintptr_t{1} << kPinShift) - 1) & ~kModeBits;
    static constexpr uintptr_t kOnePin = uintptr_t{1} << kPinShift;
    static constexpr uintptr_t kPinBits = ((uintptr_t{1} << 14) - 1) << kPinShift;
    static constexpr uintptr_t kWatchLinked = uintptr_t{1} << 62;
    static constexpr uintptr_t kOwnerListed = uintptr_t{1} << 63;
    static uintptr_t InitialState(CComponent* owner, int mode);

    Link m_Owned;  // owner's list; guarded by the owner's reference lock
    Link m_All;    // target's list; guarded by the target's reference lock
    std::atomic<CComponent*> m_pTarget{nullptr};
    std::atomic<uintptr_t> m_State;
};
static_assert(sizeof(uintptr_t) == 8, "a component pointer packs its owner into a 64-bit word");

template <class T>
class CComponentPointer : public CComponentPointerBase
{
public:
    /// An empty pointer; T may still be incomplete here.
    CComponentPointer(CComponent* owner, int mode) : CComponentPointerBase(owner, mode) {}
    CComponentPointer(CComponent* owner, int mode, T* target)
        : CComponentPointerBase(owner, mode, ToComponent(target))
    {
    }

    CComponentPointer& operator=(T* target)
    {
        SetTarget(target);
        return *this;
    }
    CComponentPointer& operator=(const CComponentPointer& other)
    {
        if (this != &other)
            SetTarget(other.Get());
        return *this;
    }

    /// Typed SetTarget; returns the target.
    T* SetTarget(T* target)
    {
        return static_cast<T*>(CComponentPointerBase::SetTarget(ToComponent(target)));
    }

    T* Get() const { return static_cast<T*>(GetTarget()); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    explicit operator bool() const { return !IsNull(); }
    T* GetSafe() const { return Get(); }
    /// The target of `pointer`, null for no pointer object.
    static T* GetSafe(const CComponentPointer* pointer) { return pointer ? pointer->Get() : nullptr; }

    bool operator==(const CComponent* component) const { return GetTarget() == component; }
    bool operator==(const CComponentPointerBase& other) const
    {
        return GetTarget() == other.GetTarget();
    }

private:
    static CComponent* ToComponent(T* target) { return target; }
};

/// A growable array of component pointers, all owned by one component and in one mode. The
/// array's own operations take no lock; callers that share it take its lock slot.
template <class T>
class CComponentPointerArray : public CObject, public IxLockable
{
public:
    using Slot = CComponentPointer<T>;

    /// Empty. `compactOnRemove` decides whether RemoveComponent closes the gap or only clears
    /// the slot.
    CComponentPointerArray(CComponent* owner, int mode, bool compactOnRemove = true)
        : m_pOwner(owner), m_Mode(mode), m_bCompactOnRemove(compactOnRemove)
    {
    }
    ~CComponentPointerArray() override { RemoveAll(); }

    CComponentPointerArray(const CComponentPointerArray&) = delete;
    CComponentPointerArray& operator=(const CComponentPointerArray&) = delete;

    int GetSize() const { return m_Size; }
    int GetCount() const { return m_Size; }
    bool IsEmpty() const { return m_Size == 0; }
    int GetCapacity() const { return m_Capacity; }
    int GetGrowStep() const { return m_GrowStep; }
    CComponent* GetOwner() const { return m_pOwner; }

    /// Target of slot `index`; null for an empty slot or an index outside the array.
    T* GetAt(int index) const { return InRange(index) ? m_pSlots[index].Get() : nullptr; }
    T* operator[](int index) const { return GetAt(index); }
    /// Slot `index` itself; throws std::out_of_range outside the array.
    Slot& ElementAt(int index)
    {
        if (!InRange(index))
            throw std::out_of_range("CComponentPointerArray::ElementAt");
        return m_pSlots[index];
    }

    /// Sets the number of slots. Added slots are empty; removed ones are reset. Growing beyond
    /// the capacity adds the grow step, or with step 0 size / 8 within 4..1024, but at least
    /// enough for `count`. A step other than -1 is stored first.
    void SetSize(int count, int growStep = -1);

    /// SetTarget on slot `index`; false outside the array.
    bool SetAt(int index, T* component)
    {
        if (!InRange(index))
            return false;
        m_pSlots[index].SetTarget(component);
        return true;
    }
    /// SetAt, growing the array first when `index` is not below the size.
    void SetAtGrow(int index, T* component)
    {
        if (index < 0)
            return;
        if (index >= m_Size)
        {
            SetSize(index + 1);
            SetFreshSlot(m_pSlots[index], component);
            return;
        }
        m_pSlots[index].SetTarget(component);
    }
    /// Appends; returns the index.
    int Add(T* component)
    {
        const int index = m_Size;
        SetAtGrow(index, component);
        return index;
    }
    /// False for null or a component already held; otherwise fills the first empty slot (or
    /// appends) and returns true.
    bool AddUnique(T* component)
    {
        if (!component || IndexOf(component) >= 0)
            return false;
        const int empty = IndexOf(nullptr);
        if (empty >= 0)
            m_pSlots[empty].SetTarget(component);
        else
            Add(component);
        return true;
    }
    /// Clears the first slot holding `component`; false when none does.
    bool Remove(const CComponent* component)
    {
        const int index = component ? IndexOf(component) : -1;
        if (index < 0)
            return false;
        m_pSlots[index].Reset();
        return true;
    }
    /// Removes the first slot holding `component` (RemoveAt when the array compacts on remove,
    /// else clears it); false when none does.
    bool RemoveComponent(const CComponent* component)
    {
        const int index = component ? IndexOf(component) : -1;
        if (index < 0)
            return false;
        if (m_bCompactOnRemove)
            RemoveAt(index);
        else
            m_pSlots[index].Reset();
        return true;
    }
    /// Removes `count` slots from `index` on; later slots move down (their targets are
    /// reassigned, the slots stay where they are). Out-of-range parts are ignored.
    void RemoveAt(int index, int count = 1)
    {
        if (index < 0 || count <= 0 || index >= m_Size)
            return;
        count = std::min(count, m_Size - index);
        for (int i = index; i + count < m_Size; ++i)
            m_pSlots[i].SetTarget(m_pSlots[i + count].Get());
        DestroySlots(m_pSlots, m_Size - count, m_Size);
        m_Size -= count;
    }
    /// First index holding `component` (null finds the first empty slot), or -1.
    int IndexOf(const CComponent* component) const
    {
        for (int i = 0; i < m_Size; ++i)
            if (m_pSlots[i].GetTarget() == component)
                return i;
        return -1;
    }
    /// For each slot holding a component: clears the slot, then destroys the component at once
    /// (its destructor, not the deferred deletion). Then RemoveAll.
    void DeleteAll()
    {
        for (int i = 0; i < m_Size; ++i)
        {
            T* component = m_pSlots[i].Get();
            if (!component)
                continue;
            m_pSlots[i].Reset();
            delete component;
        }
        RemoveAll();
    }
    /// SetSize(0).
    void RemoveAll() { SetSize(0); }

    /// Storing: the size as a count, then each slot's target with the object writer. Loading:
    /// the count, SetSize to it, then one object of class T per slot.
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
        {
            ar.WriteCount(static_cast<uint64_t>(m_Size));
            for (int i = 0; i < m_Size; ++i)
                ar.WriteObject(m_pSlots[i].Get());
            return;
        }
        // Every object reference takes at least a 16-bit tag.
        const uint64_t count = ar.ReadCount(2);
        if (count > static_cast<uint64_t>(INT_MAX))
            throw CArchiveException(CArchiveException::endOfFile);
        RemoveAll();
        SetSize(static_cast<int>(count));
        for (int i = 0; i < m_Size; ++i)
            m_pSlots[i].SetTarget(static_cast<T*>(ar.ReadObject(T::GetThisClass())));
    }

    Slot* begin() { return m_pSlots; }
    Slot* end() { return m_pSlots + m_Size; }
    const Slot* begin() const { return m_pSlots; }
    const Slot* end() const { return m_pSlots + m_Size; }

private:
    bool InRange(int index) const { return index >= 0 && index < m_Size; }

    static Slot* Allocate(int count) { return std::allocator<Slot>().allocate(count); }
    static void Free(Slot* block, int capacity)
    {
        if (block)
            std::allocator<Slot>().deallocate(block, capacity);
    }
    void ConstructSlots(Slot* block, int from, int to)
    {
        for (int i = from; i < to; ++i)
            std::construct_at(block + i, m_pOwner, m_Mode);
    }
    /// First target of a slot SetSize just made. Such a slot is in no list; without an owner it
    /// joins no owner's list either, so until its target's list holds it no other thread can
    /// reach it, and it needs no lock of its own for that step.
    void SetFreshSlot(Slot& slot, T* component)
    {
        if (m_pOwner)
            slot.SetTarget(component);
        else
            slot.SetTargetUnshared(component);
    }
    static void DestroySlots(Slot* block, int from, int to)
    {
        for (int i = from; i < to; ++i)
            std::destroy_at(block + i);
    }

    Slot* m_pSlots = nullptr;
    CComponent* const m_pOwner;
    const int m_Mode;
    int m_Size = 0;
    int m_Capacity = 0;
    int m_GrowStep = 0;
    const bool m_bCompactOnRemove;
};

template <class T>
void CComponentPointerArray<T>::SetSize(int count, int growStep)
{
    if (growStep != -1)
        m_GrowStep = std::max(growStep, 0);
    count = std::max(count, 0);

    if (count == 0)
    {
        DestroySlots(m_pSlots, 0, m_Size);
        Free(m_pSlots, m_Capacity);
        m_pSlots = nullptr;
        m_Size = m_Capacity = 0;
        return;
    }
    if (!m_pSlots)
    {
        m_pSlots = Allocate(count);
        m_Capacity = count;
        ConstructSlots(m_pSlots, 0, count);
        m_Size = count;
        return;
    }
    if (count <= m_Capacity)
    {
        if (count > m_Size)
            ConstructSlots(m_pSlots, m_Size, count);
        else
            DestroySlots(m_pSlots, count, m_Size);
        m_Size = count;
        return;
    }

    const int step = m_GrowStep ? m_GrowStep : std::clamp(m_Size / 8, 4, 1024);
    const int capacity =
        static_cast<int>(std::max<int64_t>(std::min<int64_t>(int64_t{m_Capacity} + step, INT_MAX), count));
    Slot* block = Allocate(capacity);
    ConstructSlots(block, 0, count);
    // Slots are linked into lists by their address: hand each target over to the new slot of
    // the same index, then destroy the old slot.
    for (int i = 0; i < m_Size; ++i)
    {
        SetFreshSlot(block[i], m_pSlots[i].Get());
        std::destroy_at(m_pSlots + i);
    }
    Free(m_pSlots, m_Capacity);
    m_pSlots = block;
    m_Capacity = capacity;
    m_Size = count;
}

/// Untyped part of CComponentReference: every change of every reference is serialised by one
/// process-wide lock.
class CComponentReferenceBase
{
public:
    virtual ~CComponentReferenceBase() { Assign(nullptr); }
    CComponentReferenceBase(const CComponentReferenceBase&) = delete;
    CComponentReferenceBase& operator=(const CComponentReferenceBase&) = delete;

    CComponent* GetTarget() const { return m_pTarget.load(std::memory_order_acquire); }
    bool IsNull() const { return GetTarget() == nullptr; }

protected:
    CComponentReferenceBase() = default;
    /// Adds a reference to `target`, stores it, then releases the old target.
    void Assign(CComponent* target);

private:
    std::atomic<CComponent*> m_pTarget{nullptr};
};

/// A plain counted reference to a component: holds one reference on its target, no list
/// bookkeeping (the target cannot reset it; use it for objects whose holders outlive them only
/// while they are parked).
template <class T>
class CComponentReference : public CComponentReferenceBase
{
public:
    CComponentReference() = default;
    explicit CComponentReference(T* target) { Assign(target); }
    CComponentReference(const CComponentReference& other) : CComponentReferenceBase()
    {
        Assign(other.GetTarget());
    }

    CComponentReference& operator=(T* target)
    {
        Assign(target);
        return *this;
    }
    CComponentReference& operator=(const CComponentReference& other)
    {
        if (this != &other)
            Assign(other.GetTarget());
        return *this;
    }

    T* Get() const { return static_cast<T*>(GetTarget()); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    explicit operator bool() const { return !IsNull(); }
    bool operator==(const CComponent* component) const { return GetTarget() == component; }
};

/// A counted hold on a component for a short-lived holder (a queued request holds its signals
/// so): one reference while set and no list bookkeeping, so setting and clearing it take no
/// lock. The target cannot reset it; the hold reads as null instead once the target is deleted
/// (parked for the deferred deletion), and the purge leaves a parked target alone while it is
/// held. A hold never takes a parked target off the deletion list, so a deleted object is freed
/// after its last holder lets go. The target must outlive the hold when it is destroyed
/// directly, as a configuration's teardown does: holders let go before that (requests do when
/// they retire or are dropped). One thread uses a hold at a time.
template <class T>
class CComponentHold
{
public:
    CComponentHold() = default;
    explicit CComponentHold(T* target) : m_pTarget(Take(target)) {}
    ~CComponentHold() { Reset(); }

    CComponentHold(const CComponentHold&) = delete;
    CComponentHold& operator=(const CComponentHold&) = delete;

    /// Holds `target` (null lets go) and lets go of the one held before.
    void Set(T* target)
    {
        if (target == m_pTarget)
            return;
        T* old = std::exchange(m_pTarget, Take(target));
        if (old)
            static_cast<CComponent*>(old)->Release();
    }
    void Reset() { Set(nullptr); }

    /// The target; null when none is held or the held one has been deleted since.
    T* Get() const { return m_pTarget && !m_pTarget->IsDeletePending() ? m_pTarget : nullptr; }
    /// The held object, deleted or not.
    T* GetHeld() const { return m_pTarget; }

private:
    static T* Take(T* target)
    {
        if (target)
            static_cast<CComponent*>(target)->AddHold();
        return target;
    }

    T* m_pTarget = nullptr;
};
