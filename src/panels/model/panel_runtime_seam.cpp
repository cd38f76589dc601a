#include "panels/model/panel_runtime_seam.h"

#include <mutex>
#include <utility>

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
