#include "panels/runtime/panel_script_seam.h"

#include <mutex>
#include <utility>

#include "core/seam_registry.h"

namespace panel_script_seam_detail {

std::mutex g_Lock;
SPanelScriptServices g_Services;

}  // namespace panel_script_seam_detail

SPanelScriptServices SetPanelScriptServices(const SPanelScriptServices& services)
{
    std::lock_guard lock(panel_script_seam_detail::g_Lock);
    return std::exchange(panel_script_seam_detail::g_Services, services);
}

SPanelScriptServices GetPanelScriptServices()
{
    std::lock_guard lock(panel_script_seam_detail::g_Lock);
    return panel_script_seam_detail::g_Services;
}

MV_SEAM("SPanelScriptServices.run", GetPanelScriptServices().run);
