#include "core/commissioner.h"

#include <cstring>

#include "core/archive.h"
#include "core/matrix_component.h"
#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "core/trace.h"

namespace {

constexpr uint32_t kRsnAssignmentTraceMask = 0x100000;  // debug flag 20, "RSN Assignment"

// Name of the class that records a component by number without pointing at it.
constexpr const char* kComponentReferenceClass = "CMatrix_ComponentReference";

// The 32-bit escape marker of the compact RSN encoding; never issued as a serial number.
constexpr uint64_t kRsnEscapeMarker = 0x00000000FFFFFFFFull;

}  // namespace

CxReadWriteLockObject g_RsnCounterLock;

uint64_t NextRsnFromCounter(uint64_t& counter)
{
    CxLockGuard guard(&g_RsnCounterLock, CxLockGuard::eLockWrite);
    if (++counter == kRsnEscapeMarker)
        ++counter;
    return counter;
}

// ---------------------------------------------------------------------------------------------
// CCommissioner

CCommissioner::~CCommissioner() = default;

CMatrix* CCommissioner::GetMatrix() const { return m_pRoot ? m_pRoot->GetMatrix() : nullptr; }

CMatrix_Component* CCommissioner::LookupRsn(RSN rsn) const
{
    if (!m_pRoot || rsn.IsNull())
        return nullptr;
    return m_pRoot->LookupRsn(rsn);
}

CMatrix_Component* CCommissioner::LookupRsn(RSN rsn, const CRuntimeClass* requested) const
{
    CMatrix_Component* component = LookupRsn(rsn);
    if (component && requested && !component->IsKindOf(requested))
        return nullptr;
    return component;
}

void CCommissioner::UnregisterFromRoot(CMatrix_Component* component)
{
    if (!m_pRoot || !component)
        return;
    m_pRoot->ForgetComponent(component);
    m_pRoot->RemoveFromRsnMap(component);
    component->LeaveChangedList();
}

RSN CCommissioner::NextFreeRsn(const CMatrix_Component* component)
{
    for (;;) {
        RSN rsn(m_pRoot->NextRsn());
        CMatrix_Component* holder = m_pRoot->LookupRsn(rsn);
        if (!holder || holder == component)
            return rsn;
    }
}

bool CCommissioner::IsComponentReference(const CMatrix_Component* component)
{
    for (const CRuntimeClass* cls = component->GetRuntimeClass(); cls; cls = cls->m_pBaseClass)
        if (std::strcmp(cls->m_lpszClassName, kComponentReferenceClass) == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// CMatrix_Commissioner

void CMatrix_Commissioner::AssignRsn(CMatrix_Component* component)
{
    if (!GetRoot() || !component || component->GetRsn().IsSet())
        return;
    component->SetRsn(NextFreeRsn(component));
}

void CMatrix_Commissioner::Register(CMatrix_Component* component)
{
    if (!GetRoot() || !component || IsComponentReference(component))
        return;
    AssignRsn(component);
    GetRoot()->AddToRsnMap(component);
}

void CMatrix_Commissioner::Unregister(CMatrix_Component* component) { UnregisterFromRoot(component); }

void CMatrix_Commissioner::Commission(CMatrix_Component* component)
{
    IMatrixRoot* root = GetRoot();
    if (!root || !component)
        return;
    const uint32_t counter = root->GetChangeCounter();
    const uint32_t stamp = component->GetChangeStamp();
    if (stamp == 0 || stamp > counter)
        component->SetChangeStamp(counter);

    CMatrix_Component* holder = LookupRsn(component->GetRsn());
    if (holder && holder != component)
        component->SetRsn(NextFreeRsn(component));  // the earlier component keeps its number

    if (IsComponentReference(component))
        return;
    if (component->GetRsn().IsNull())
        component->SetRsn(NextFreeRsn(component));
    root->AddToRsnMap(component);
}

// ---------------------------------------------------------------------------------------------
// CMatrix_TimelineCommissioner

RSN CMatrix_TimelineCommissioner::MakeTimeRsn(uint64_t time)
{
    const uint32_t low = static_cast<uint32_t>(time);
    const uint32_t high = 0xFFFF0000u + static_cast<uint32_t>((time >> 32) & 0xFFF);
    RSN rsn;
    rsn.Set(low, high);
    return rsn;
}

void CMatrix_TimelineCommissioner::AssignLocked(CMatrix_Component* component)
{
    IMatrixRoot* root = GetRoot();
    uint64_t time = GetPreciseTime();
    if (time <= m_LastTime)
        time = m_LastTime + 1;
    RSN candidate = MakeTimeRsn(time);
    for (;;) {
        CMatrix_Component* holder = root->LookupRsn(candidate);
        if (!holder || holder == component)
            break;
        TracePlain("\v>>> T-RSN Retry on %s (%s)", CMatrix_Component::Describe(component).c_str(),
                   candidate.Format().c_str());
        // A new reading; one that does not advance (a coarse or stopped clock) is stepped on,
        // so that the search always comes to a free number.
        const uint64_t now = GetPreciseTime();
        time = now > time ? now : time + 1;
        candidate = MakeTimeRsn(time);
    }
    m_LastTime = time;
    component->SetRsn(candidate);
    TraceIf(kRsnAssignmentTraceMask, "\v>>> T-RSN Assignment on %s (%s)",
            CMatrix_Component::Describe(component).c_str(), candidate.Format().c_str());
}

void CMatrix_TimelineCommissioner::AssignRsn(CMatrix_Component* component)
{
    if (!GetRoot() || !component || component->GetRsn().IsSet())
        return;
    CxLockGuard guard(component->GetLockSlot(), CxLockGuard::eLockWrite);
    std::lock_guard section(m_Section);
    if (component->GetRsn().IsNull())  // another thread may have assigned one meanwhile
        AssignLocked(component);
}

void CMatrix_TimelineCommissioner::Register(CMatrix_Component* component)
{
    if (!GetRoot() || !component)
        return;
    CxLockGuard guard(component->GetLockSlot(), CxLockGuard::eLockWrite);
    std::lock_guard section(m_Section);
    if (component->GetRsn().IsNull())
        AssignLocked(component);
    GetRoot()->AddToRsnMap(component);
}

void CMatrix_TimelineCommissioner::Unregister(CMatrix_Component* component) { UnregisterFromRoot(component); }

void CMatrix_TimelineCommissioner::Commission(CMatrix_Component* component)
{
    IMatrixRoot* root = GetRoot();
    if (!root || !component)
        return;
    component->SetChangeStamp(0);

    const RSN rsn = component->GetRsn();
    CMatrix_Component* holder = LookupRsn(rsn);
    if (holder && holder != component) {
        TracePlain("\v>>> T-RSN Conflict on %s (%s)", CMatrix_Component::Describe(component).c_str(),
                   rsn.Format().c_str());
        component->SetRsn(RSN());
        Register(component);  // a new time-based number and its map entry
        return;
    }
    // A component loaded without a number keeps 0 here and gets no map entry under 0.
    if (component->GetRsn().IsSet()) {
        std::lock_guard section(m_Section);
        root->AddToRsnMap(component);
    }
}
