/*
 * Keeps the process-wide list of router interfaces and passes salvo steps and fit questions to its
 * entries in registration order. The routers' own code runs while the shared lock is held, so a
 * slow Connect or ExecuteSalvo also delays registration and removal.
 */
#include "drivers/routers/router_interface.h"

#include <algorithm>

#include "model/signal.h"

std::list<CInterface_XSwitch*> g_RouterInterfaces;
CxReadWriteLockObject g_RouterInterfacesLock;

int32_t CInterface_XSwitch::RouterFitFor(CmSignal*, CmSignal*) { return kFitSkip; }

const char* GetRouterFitName(int32_t fit)
{
    static constexpr const char* kNames[] = {"Invalid", "LayerMismatch", "Valid", "Offline"};
    // The names are indexed by eRouterFit value, so the bound of 4 must follow the array; kFitSkip
    // (-1) gives "?".
    return fit >= 0 && fit < 4 ? kNames[fit] : "?";
}

bool RegisterRouterInterface(CInterface_XSwitch* router)
{
    if (!router)
        return false;
    // Search and append share one exclusive lock, so two threads registering the same router
    // cannot both add it.
    CxLockGuard hold(&g_RouterInterfacesLock, CxLockGuard::eLockWrite);
    if (std::find(g_RouterInterfaces.begin(), g_RouterInterfaces.end(), router) != g_RouterInterfaces.end())
        return false;
    router->AddRef();
    g_RouterInterfaces.push_back(router);
    return true;
}

bool UnregisterRouterInterface(CInterface_XSwitch* router)
{
    {
        CxLockGuard hold(&g_RouterInterfacesLock, CxLockGuard::eLockWrite);
        auto it = std::find(g_RouterInterfaces.begin(), g_RouterInterfaces.end(), router);
        if (!router || it == g_RouterInterfaces.end())
            return false;
        g_RouterInterfaces.erase(it);
    }
    // Released outside the lock: a last release may destroy the driver.
    router->Release();
    return true;
}

void BeginSalvoAll()
{
    CxLockGuard hold(&g_RouterInterfacesLock, CxLockGuard::eLockRead);
    for (CInterface_XSwitch* router : g_RouterInterfaces)
        router->BeginSalvo();
}

bool OfferConnectToRouters(CmSignal* target, CmSignal* source)
{
    if (!target || !source)
        return false;
    CxLockGuard hold(&g_RouterInterfacesLock, CxLockGuard::eLockRead);
    bool taken = false;
    // The |= form calls Connect even when taken is already true; a short-circuiting || could skip
    // the remaining routers.
    for (CInterface_XSwitch* router : g_RouterInterfaces)
        taken |= router->Connect(target, source);
    return taken;
}

void ExecuteSalvoAll()
{
    CxLockGuard hold(&g_RouterInterfacesLock, CxLockGuard::eLockRead);
    for (CInterface_XSwitch* router : g_RouterInterfaces)
        router->ExecuteSalvo();
}

int32_t FindRouterForSignal(CmSignal* target, CmSignal* source)
{
    if (!target || !source || !target->GetLayer())
        return eeRouter_Invalid;
    CxLockGuard hold(&g_RouterInterfacesLock, CxLockGuard::eLockRead);
    for (CInterface_XSwitch* router : g_RouterInterfaces)
    {
        // The first answer other than kFitSkip decides: a mismatch from the first router hides a
        // valid fit on the second.
        const int32_t fit = router->RouterFitFor(target, source);
        if (fit == CInterface_XSwitch::kFitValid)
            return eeRouter_Valid;
        if (fit == CInterface_XSwitch::kFitLayerMismatch)
            return eeRouter_LayerMismatch;
    }
    // Also the answer when no router is registered.
    return eeRouter_Offline;
}
