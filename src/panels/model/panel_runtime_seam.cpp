/*
 * Holds two replaceable tables of function pointers through which the panel model reaches the
 * run-time context and the storage subsystem. Each setter copies a whole table in and returns the
 * one before, so a caller can put it back later. Context services are published through an atomic
 * pointer and read without a lock, while storage services are copied under g_Lock both ways.
 */
#include "panels/model/panel_runtime_seam.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "core/seam_registry.h"

namespace panel_runtime_seam_detail {

std::mutex g_Lock;
SPanelStorageServices g_Storage;

/// Every set of context services installed, kept: the current one is read without a lock (key
/// renders ask for it many times a pass) and an earlier one may still be read while it changes.
struct SContextVersions
{
    // A deque, because push_back leaves references to its existing elements valid; a vector could
    // move them and leave `current` dangling. The first, empty set keeps `current` from ever being
    // null, and `versions` must stay declared ahead of `current`, whose initialiser uses it.
    std::deque<SPanelContextServices> versions{SPanelContextServices{}};
    std::atomic<const SPanelContextServices*> current{&versions.front()};
};

SContextVersions& ContextVersions()
{
    // Built on first use, so code running during static initialisation of other files can already
    // call in.
    static SContextVersions versions;
    return versions;
}

}  // namespace panel_runtime_seam_detail

SPanelContextServices SetPanelContextServices(const SPanelContextServices& services)
{
    panel_runtime_seam_detail::SContextVersions& context = panel_runtime_seam_detail::ContextVersions();
    std::lock_guard lock(panel_runtime_seam_detail::g_Lock);
    const SPanelContextServices previous = *context.current.load(std::memory_order_acquire);
    context.versions.push_back(services);
    // Stored only after the copy is complete: release pairs with the reader's acquire, so whoever
    // sees the new pointer also sees its filled fields.
    context.current.store(&context.versions.back(), std::memory_order_release);
    return previous;
}

SPanelContextServices GetPanelContextServices()
{
    return *panel_runtime_seam_detail::ContextVersions().current.load(std::memory_order_acquire);
}

SPanelStorageServices SetPanelStorageServices(const SPanelStorageServices& services)
{
    std::lock_guard lock(panel_runtime_seam_detail::g_Lock);
    return std::exchange(panel_runtime_seam_detail::g_Storage, services);
}

SPanelStorageServices GetPanelStorageServices()
{
    std::lock_guard lock(panel_runtime_seam_detail::g_Lock);
    return panel_runtime_seam_detail::g_Storage;
}

MV_SEAM("SPanelContextServices.create", GetPanelContextServices().create);
MV_SEAM("SPanelContextServices.destroy", GetPanelContextServices().destroy);
MV_SEAM("SPanelContextServices.gotoNamedPage", GetPanelContextServices().gotoNamedPage);
MV_SEAM("SPanelContextServices.resetScopes", GetPanelContextServices().resetScopes);
MV_SEAM("SPanelContextServices.acknowledgeAlarmEvents", GetPanelContextServices().acknowledgeAlarmEvents);
MV_SEAM("SPanelContextServices.attachedComponent", GetPanelContextServices().attachedComponent);
MV_SEAM("SPanelContextServices.isRecording", GetPanelContextServices().isRecording);
MV_SEAM("SPanelContextServices.scriptVariable", GetPanelContextServices().scriptVariable);
MV_SEAM("SPanelStorageServices.templateEntryKind", GetPanelStorageServices().templateEntryKind);
MV_SEAM("SPanelStorageServices.createStoreMimic", GetPanelStorageServices().createStoreMimic);
