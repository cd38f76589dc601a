// Commissioners: the link between configuration components and their configuration root.
//
// A commissioner hands out serial numbers (RSN), enters components into the root's map from RSN
// to component, takes them out again, and commissions a component after it was read from an
// archive (repairs its change stamp, renumbers it when its RSN is held by another component,
// registers it). The root owns two: CMatrix_Commissioner for ordinary components and
// CMatrix_TimelineCommissioner, whose numbers come from the precise clock and carry 0xFFFF in
// their top 16 bits (run-time objects of the state files, signal locks, pool-handle layer infos).
//
// The root itself lives in a higher layer; it reaches this layer through IMatrixRoot.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/read_write_lock.h"
#include "core/rsn.h"

class CComponent;
class CMatrix;
class CMatrix_Component;
class CMatrix_Document;
struct CRuntimeClass;

/// Guards every root's serial-number counter. Taken for writing.
extern CxReadWriteLockObject g_RsnCounterLock;

/// Issues the next ordinary serial number from a root's counter under g_RsnCounterLock: adds
/// one and, when that gives 0x00000000FFFFFFFF (the escape marker of the archive's compact
/// encoding), one more; returns the new value. The root's NextRsn is this on its counter.
uint64_t NextRsnFromCounter(uint64_t& counter);

/// What a configuration root offers its commissioners and components. The root (CMatrix)
/// implements it; every operation may be called from any thread and takes the root's own locks
/// (serial-number counter, serial-number map) as it needs.
class IMatrixRoot
{
public:
    /// The root as its own class (it is the implementer itself).
    virtual CMatrix* GetMatrix() = 0;
    /// The configuration document that owns the root, or null.
    virtual CMatrix_Document* GetDocument() = 0;

    /// The next ordinary serial number: the root's 64-bit counter plus one, skipping
    /// 0x00000000FFFFFFFF (the escape marker of the archive's compact encoding).
    virtual uint64_t NextRsn() = 0;
    /// The root's current change counter.
    virtual uint32_t GetChangeCounter() = 0;
    /// Adds one to the change counter and returns the new value.
    virtual uint32_t NextChangeStamp() = 0;

    /// The component registered under the number; null when none or for 0.
    virtual CMatrix_Component* LookupRsn(RSN rsn) = 0;
    /// Enters the component under its RSN, replacing an existing entry; ignores null.
    virtual void AddToRsnMap(CMatrix_Component* component) = 0;
    /// Removes the entry of the component's RSN only when it holds this very component.
    virtual void RemoveFromRsnMap(CMatrix_Component* component) = 0;
    /// Lets the root forget a component that leaves the configuration (the root's
    /// OnComponentRemoved: clears it from the root's own reference arrays).
    virtual void ForgetComponent(CMatrix_Component* component) = 0;

    /// Marks the owning document modified.
    virtual void SetModifiedFlag() = 0;
    /// Run-time state change of a component: under the component's lock it becomes the newest
    /// of the recently changed list, takes the root's next state serial and, when `time` is not
    /// 0, that state time; then the change is posted to the notification queues with `kind`.
    virtual void TouchComponent(CMatrix_Component* component, uint64_t time, int32_t kind) = 0;

    /// Newest end of the list of recently changed components. Read and written only under
    /// g_ChangedListLock (matrix_component.h).
    virtual CMatrix_Component* GetNewestChanged() = 0;
    virtual void SetNewestChanged(CMatrix_Component* component) = 0;

protected:
    ~IMatrixRoot() = default;
};

/// Base of the two commissioners of a root.
class CCommissioner
{
public:
    explicit CCommissioner(IMatrixRoot* root) : m_pRoot(root) {}
    virtual ~CCommissioner();
    CCommissioner(const CCommissioner&) = delete;
    CCommissioner& operator=(const CCommissioner&) = delete;

    /// Gives the component a serial number when it has none.
    virtual void AssignRsn(CMatrix_Component* component) = 0;
    /// Assigns a number and enters the component into the root's map.
    virtual void Register(CMatrix_Component* component) = 0;
    /// Takes the component out of the root: the root forgets it, its map entry is removed (only
    /// when it is this component's) and it leaves the list of recently changed components.
    virtual void Unregister(CMatrix_Component* component) = 0;
    /// Called after the component was read from an archive.
    virtual void Commission(CMatrix_Component* component) = 0;

    /// The root this commissioner serves (may be null for a detached commissioner).
    IMatrixRoot* GetRoot() const { return m_pRoot; }
    /// The root as its own class, or null.
    CMatrix* GetMatrix() const;

    /// The component registered under the number, of any class; null when none.
    CMatrix_Component* LookupRsn(RSN rsn) const;
    /// The component registered under the number when its class is `requested` or derives from
    /// it (any class for a null `requested`); null otherwise. References read from files and
    /// from partner servers are resolved through this form, so a number that names an object of
    /// another class never yields a pointer of the wrong type.
    CMatrix_Component* LookupRsn(RSN rsn, const CRuntimeClass* requested) const;
    /// The typed form: the component under the number when it is a T, else null.
    template <class T>
    T* LookupRsnAs(RSN rsn) const
    {
        return static_cast<T*>(LookupRsn(rsn, T::GetThisClass()));
    }

protected:
    /// The part of Unregister both commissioners share.
    void UnregisterFromRoot(CMatrix_Component* component);
    /// `candidate`, or the next number of the counter that no other component holds: a number
    /// the counter issues again (after a file brought higher numbers than the counter had) must
    /// not replace another component's map entry.
    RSN NextFreeRsn(const CMatrix_Component* component);
    /// True for CMatrix_ComponentReference (and classes derived from it), which carry the
    /// number of the component they name and are never registered.
    static bool IsComponentReference(const CMatrix_Component* component);

private:
    IMatrixRoot* m_pRoot;
};

/// The ordinary commissioner: consecutive numbers from the root's counter.
class CMatrix_Commissioner : public CCommissioner
{
public:
    using CCommissioner::CCommissioner;

    void AssignRsn(CMatrix_Component* component) override;
    /// References are never registered; any other component gets AssignRsn (through the
    /// virtual slot) and its map entry.
    void Register(CMatrix_Component* component) override;
    void Unregister(CMatrix_Component* component) override;
    /// Stamp 0 or above the counter becomes the counter; a number held by another component is
    /// replaced by a new one (silently); a reference stops there; otherwise a component with no
    /// number gets one, and the component is entered into the map.
    void Commission(CMatrix_Component* component) override;
};

/// The timeline commissioner: numbers from the precise clock, 0xFFFF in bits 48..63, bits
/// 44..47 clear, bits 32..43 and 0..31 from the time.
///
/// Numbers are issued under one section per commissioner, and each is made from a time later
/// than the one before, so two components never get the same number even when they are
/// assigned on two threads within one clock reading.
class CMatrix_TimelineCommissioner : public CCommissioner
{
public:
    using CCommissioner::CCommissioner;

    /// The time-based number of a clock reading.
    static RSN MakeTimeRsn(uint64_t time);
    /// Whether a number has the time-based form (0xFFFF in its top 16 bits).
    static bool IsTimeRsn(RSN rsn) { return (rsn.GetValue() >> 48) == 0xFFFF; }

    /// Under the component's lock: candidates from the clock (a reading not later than the
    /// last one issued is stepped on) until one is free in the map.
    void AssignRsn(CMatrix_Component* component) override;
    /// AssignRsn, then the map entry, in one hold of the section (references are not excluded
    /// here).
    void Register(CMatrix_Component* component) override;
    void Unregister(CMatrix_Component* component) override;
    /// Stamp 0; a number held by another component is traced and replaced by a new time-based
    /// one; then the map entry (a component with no number keeps 0 and gets no entry).
    void Commission(CMatrix_Component* component) override;

private:
    // Component lock and m_Section held.
    void AssignLocked(CMatrix_Component* component);

    std::mutex m_Section;      // taken after a component's lock, before the root's map lock
    uint64_t m_LastTime = 0;   // time of the last number issued
};
