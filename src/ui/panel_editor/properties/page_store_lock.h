// What a property page holds while it reads or stores a component: the engine lock, then the
// component's own lock (the system's lock order), so that the engine's threads never see a
// half-stored value.
#pragma once

#include "core/matrix_component.h"
#include "core/read_write_lock.h"
#include "engine/request_queue.h"

class CPageStoreLock
{
public:
    /// Shared locks for a load, exclusive ones for a store.
    CPageStoreLock(const CMatrix_Component& component, bool write)
        : m_Engine(&g_EngineLock, write ? CxLockGuard::eLockWrite : CxLockGuard::eLockRead),
          m_Component(component.GetLockSlot(), write ? CxLockGuard::eLockWrite : CxLockGuard::eLockRead)
    {
    }

private:
    CxLockGuard m_Engine;
    CxLockGuard m_Component;
};

/// Marks `component` modified when `changed` (after the store's locks are released); `changed`.
inline bool MarkModifiedIf(CMatrix_Component& component, bool changed)
{
    if (changed)
        component.SetModified(&component);
    return changed;
}
