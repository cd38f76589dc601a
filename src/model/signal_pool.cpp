/*
 * Implements the pool's free test, member search and stored form. FindFreeMember walks the members
 * in joining order, drops those that IsMemberFree rejects and tests the rest against both ends of
 * the route. The target end is judged by a callback kept in a mutex-guarded global, or by the
 * direct test when none is installed. The search only reads: it marks nothing as taken, so a
 * repeated call can return the same member until that signal's own state changes.
 */
#include "model/signal_pool.h"

#include <mutex>

#include "core/cx_archive.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_state.h"

MV_IMPLEMENT_SERIAL(CMatrix_SignalPool, CMatrix_Component, 1)

namespace {

std::mutex g_PoolServicesMutex;
CMatrix_SignalPoolServices g_PoolServices;

// Returns a copy, so the mutex is already released when the callback runs.
CMatrix_SignalPoolServices GetPoolServices()
{
    std::lock_guard lock(g_PoolServicesMutex);
    return g_PoolServices;
}

/// Whether `target` can take `member` as its source on a pool route.
bool TargetTakesMember(const CMatrix_SignalPoolServices& services, CmSignal* target, CmSignal* member)
{
    if (services.canConnectThroughChain)
        return services.canConnectThroughChain(target->GetMatrix(), target, member, 0);
    return target->CanBeFedDirectlyBy(member);
}

}  // namespace

CMatrix_SignalPoolServices SetSignalPoolServices(const CMatrix_SignalPoolServices& services)
{
    std::lock_guard lock(g_PoolServicesMutex);
    // Read and replaced under one lock, so two concurrent installs each get back exactly the value
    // they displaced.
    const CMatrix_SignalPoolServices previous = g_PoolServices;
    g_PoolServices = services;
    return previous;
}

CMatrix_SignalPool::CMatrix_SignalPool() = default;

CMatrix_SignalPool::CMatrix_SignalPool(CCommissioner* commissioner, std::string_view name)
    : CMatrix_Component(commissioner), m_Name(name)
{
}

CMatrix_SignalPool::~CMatrix_SignalPool() = default;

std::string CMatrix_SignalPool::GetDisplayName(const CMatrix_SignalPool* pool)
{
    if (!pool)
        return "{null}";
    return pool->m_ShortName.empty() ? pool->m_Name : pool->m_ShortName;
}

bool CMatrix_SignalPool::IsMemberFree(const CmSignal* member)
{
    // In use by a pool output (its upstream source) counts as taken even before the router's
    // report has fed the member.
    if (!member || member->GetReservation() || member->GetState()->HasHolds() || member->GetState()->HasPoolUsers())
        return false;
    const CmSignal* upstream = member->GetUpstreamSource();
    if (upstream && !upstream->IsBlindSource())
        return false;
    return !member->IsLocked();
}

bool CMatrix_SignalPool::IsPoolEntryInUse(const CmSignal* source, const CmSignal* target)
{
    if (!source || !source->IsPooled())
        return false;
    // Must come before the hold test: the entry feeding this target may itself be held or fed, and
    // would otherwise count as taken against its own user.
    if (target && (target->GetSource() == source || target->GetUpstreamSource() == source))
        return false;
    return source->GetPoolHoldCount() > 0 || !IsMemberFree(source);
}

bool CMatrix_SignalPool::FindFreeMember(CmSignal* source, CmSignal* target, CmSignal*& member) const
{
    member = nullptr;
    // One copy serves the whole search, so every member meets the same test even if the services
    // are replaced meanwhile.
    const CMatrix_SignalPoolServices services = GetPoolServices();
    CmSignal* switchedVirtual = nullptr;  // first usable switched-virtual member
    CmSignal* direct = nullptr;           // first member reachable only directly from the source
    for (const auto& slot : m_Members)
    {
        CmSignal* candidate = slot.Get();
        // Also rejects null slots, so the candidate can be dereferenced below.
        if (!IsMemberFree(candidate))
            continue;
        const bool takenByTarget = !target || TargetTakesMember(services, target, candidate);
        if (takenByTarget && (!source || candidate->CanBeFedBy(source)))
        {
            if (!candidate->IsSwitchedVirtual())
            {
                member = candidate;
                return true;
            }
            // Only noted, and the loop goes on: with usable members A (switched-virtual) and B
            // (ordinary), A is kept here and B is returned.
            if (!switchedVirtual)
                switchedVirtual = candidate;
        }
        // Needs both ends; with a null source or target this fallback stays null.
        if (!direct && source && target && takenByTarget && candidate->CanBeFedDirectlyBy(source))
            direct = candidate;
    }
    // A member reachable only directly from the source is handed out too: success always
    // comes with a member.
    member = switchedVirtual ? switchedVirtual : direct;
    return member != nullptr;
}

void CMatrix_SignalPool::Serialize(CArchive& ar)
{
    auto* cx = dynamic_cast<CxArchive*>(&ar);
    if (!cx)
    {
        TraceAlert("\v*** Pool: stored form needs a configuration archive\v");
        // Must not return, since cx is null here and dereferenced below.
        ar.ThrowArchive(CArchiveException::genericException);
    }
    CMatrix_Component::Serialize(ar);
    cx->MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion << m_Name << m_ShortName << m_Comment;
    }
    else
    {
        uint8_t version = 0;
        // Same order as the storing branch; a field added to one must be added to the other.
        ar >> version >> m_Name >> m_ShortName >> m_Comment;
    }
    m_Members.Serialize(ar);
}

void CMatrix_SignalPool::OnComponentRemoved(CComponent* component)
{
    // A null component skips the members but still reaches the base class.
    if (component)
        m_Members.RemoveComponent(component);
    CMatrix_Component::OnComponentRemoved(component);
}

std::string CMatrix_SignalPool::GetTypeName() const { return "Pool"; }

std::string CMatrix_SignalPool::GetDescription() const { return m_Name; }

MV_SEAM("CMatrix_SignalPoolServices.canConnectThroughChain", GetPoolServices().canConnectThroughChain);
