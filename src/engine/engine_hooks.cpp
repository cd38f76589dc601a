/*
 * Keeps one process-wide set of function pointers and routes the engine's calls to other
 * subsystems through it, with a fallback where a pointer is null. A mutex guards the set, and
 * callers work on a copy, so a hook runs without the lock and may itself read or replace the
 * hooks. A replaced hook can therefore still be running after SetEngineHooks returns.
 * Configuration holds pair a granted acquire with one release at the end of their scope.
 */
#include "engine/engine_hooks.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>

#include "core/seam_registry.h"
#include "core/trace.h"

namespace {

std::mutex g_HooksMutex;
SEngineHooks g_Hooks;
std::atomic<bool> g_PartnerDropTraced{false};

}  // namespace

SEngineHooks SetEngineHooks(const SEngineHooks& hooks)
{
    std::lock_guard lock(g_HooksMutex);
    SEngineHooks previous = g_Hooks;
    g_Hooks = hooks;
    return previous;
}

SEngineHooks GetEngineHooks()
{
    std::lock_guard lock(g_HooksMutex);
    return g_Hooks;
}

void SendPartnerMessage(int32_t messageNumber, const std::vector<uint8_t>& bytes)
{
    // One copy serves both the test and the call, so a concurrent change cannot turn the pointer
    // null in between.
    const SEngineHooks hooks = GetEngineHooks();
    if (hooks.sendPartnerMessage)
    {
        hooks.sendPartnerMessage(messageNumber, bytes);
        return;
    }
    // The exchange lets just one thread see false, so the drop is traced once even when several
    // arrive together.
    if (!g_PartnerDropTraced.exchange(true))
        TracePlain("\v*** No partner links: message %d dropped\v", messageNumber);
}

void NotifyRequestResult(CQueued* request)
{
    if (auto hook = GetEngineHooks().notifyRequestResult)
        hook(request);
}

void PostTargetChanged(CmSignal* signal)
{
    if (auto hook = GetEngineHooks().postTargetChanged)
        hook(signal);
}

void NotifyConnectDone(CComponent* requester, CmSignal* target, CmSignal* source, int32_t result)
{
    if (auto hook = GetEngineHooks().onConnectDone)
        hook(requester, target, source, result);
}

bool IsDeferredByModule(CmSignal* target, CQueued* request)
{
    auto hook = GetEngineHooks().isDeferredByModule;
    return hook && hook(target, request);
}

bool IsConfigurationOpen()
{
    // The hold ends on return, so the answer may be outdated at once; work on the configuration
    // needs a hold of its own.
    const CConfigurationHold hold;
    return hold.IsHeld();
}

CConfigurationHold::CConfigurationHold()
{
    if (auto acquire = GetEngineHooks().acquireConfiguration)
        m_bHeld = acquire(nullptr);
}

CConfigurationHold::CConfigurationHold(const CMatrix_Document* boundTo)
{
    // Passing null on would ask the hook for whichever configuration is open.
    if (!boundTo)
        return;
    if (auto acquire = GetEngineHooks().acquireConfiguration)
        m_bHeld = acquire(boundTo);
}

CConfigurationHold::~CConfigurationHold()
{
    // Without a granted acquire there is no reference to give back.
    if (!m_bHeld)
        return;
    if (auto release = GetEngineHooks().releaseConfiguration)
        release();
}

std::array<uint8_t, 16> GetConfigurationIdentity()
{
    std::array<uint8_t, 16> identity{};
    // Clears what a hook may have written before it answered false.
    if (auto hook = GetEngineHooks().getConfigurationIdentity; hook && !hook(identity))
        identity.fill(0);
    return identity;
}

std::string GetLocalComputerName()
{
    if (auto hook = GetEngineHooks().localComputerName)
        return hook();
    // Zero-filled and read one byte short, so the name stays terminated even if it is cut.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

MV_SEAM("SEngineHooks.sendPartnerMessage", GetEngineHooks().sendPartnerMessage);
MV_SEAM("SEngineHooks.notifyRequestResult", GetEngineHooks().notifyRequestResult);
MV_SEAM("SEngineHooks.postTargetChanged", GetEngineHooks().postTargetChanged);
MV_SEAM("SEngineHooks.onConnectDone", GetEngineHooks().onConnectDone);
MV_SEAM("SEngineHooks.isDeferredByModule", GetEngineHooks().isDeferredByModule);
MV_SEAM("SEngineHooks.acquireConfiguration", GetEngineHooks().acquireConfiguration);
MV_SEAM("SEngineHooks.releaseConfiguration", GetEngineHooks().releaseConfiguration);
MV_SEAM("SEngineHooks.getConfigurationIdentity", GetEngineHooks().getConfigurationIdentity);
MV_SEAM("SEngineHooks.localComputerName", GetEngineHooks().localComputerName);
