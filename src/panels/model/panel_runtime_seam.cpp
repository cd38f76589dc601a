#include "panels/model/panel_runtime_seam.h"

#include <mutex>
#include <utility>

#include "core/seam_registry.h"

namespace panel_runtime_seam_detail {

std::mutex g_Lock;
SPanelContextServices g_Context;
SPanelStorageServices g_Storage;

}  // namespace panel_runtime_seam_detail

SPanelContextServices SetPanelContextServices(const SPanelContextServices& services)
{
    std::lock_guard lock(panel_runtime_seam_detail::g_Lock);
    return std::exchange(panel_runtime_seam_detail::g_Context, services);
}

SPanelContextServices GetPanelContextServices()
{
    std::lock_guard lock(panel_runtime_seam_detail::g_Lock);
    return panel_runtime_seam_detail::g_Context;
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
