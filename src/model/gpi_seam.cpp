/*
 * Repairs the GPIs of a configuration after loading and holds the replaceable services that do
 * part of the work. Null services are replaced by defaults when they are set, so the repair calls
 * both without checking. It first deletes the obsolete GPIs, then has the system GPI ensured and
 * the links repaired.
 */
#include "model/gpi_seam.h"

#include <mutex>
#include <vector>

#include "core/seam_registry.h"
#include "core/trace.h"
#include "model/matrix.h"

namespace gpi_seam_detail {

/// Direction code of a GPI kind that no longer exists; such GPIs are deleted at load.
constexpr int32_t kObsoleteDirection = 2;

// Limits each notice to one per process, however many configurations are loaded.
std::once_flag g_SystemGpiNotBuilt;
std::once_flag g_LinksNotBuilt;

void SystemGpiNotBuilt(CMatrix&)
{
    std::call_once(g_SystemGpiNotBuilt, [] { TracePlain("\v*** GPIs: not built - no \"NULL\" GPI is made\v"); });
}

void LinksNotBuilt(CMatrix&)
{
    std::call_once(g_LinksNotBuilt, [] { TracePlain("\v*** GPIs: not built - GPI links are not repaired\v"); });
}

CGpiRepairServices WithDefaults(CGpiRepairServices services)
{
    if (!services.ensureSystemGpi)
        services.ensureSystemGpi = &SystemGpiNotBuilt;
    if (!services.repairGpiLinks)
        services.repairGpiLinks = &LinksNotBuilt;
    return services;
}

std::mutex g_Mutex;
CGpiRepairServices g_Services = WithDefaults({});

}  // namespace gpi_seam_detail

namespace gsd = gpi_seam_detail;

CGpiRepairServices SetGpiRepairServices(const CGpiRepairServices& services)
{
    std::lock_guard lock(gsd::g_Mutex);
    // Already has its defaults filled in, so a caller can put it back later as it is.
    const CGpiRepairServices previous = gsd::g_Services;
    gsd::g_Services = gsd::WithDefaults(services);
    return previous;
}

CGpiRepairServices GetGpiRepairServices()
{
    std::lock_guard lock(gsd::g_Mutex);
    return gsd::g_Services;
}

void RepairGpisAfterLoad(CMatrix& root)
{
    // Collected first, because removing from the array inside the loop would disturb the
    // iteration.
    std::vector<CMatrix_Component*> obsolete;
    for (CMatrix_Component* component : root.GetGpis())
        if (const IGpi* gpi = AsGpi(component); gpi && gpi->GetGpiDirection() == gsd::kObsoleteDirection)
            obsolete.push_back(component);
    for (CMatrix_Component* component : obsolete)
    {
        // Taken out before the delete, so the array never holds a freed pointer.
        root.GetGpis().Remove(component);
        delete component;
    }
    if (!obsolete.empty())
        root.SetModifiedFlag();
    // Works on a copy, so the lock is not held while the services run.
    const CGpiRepairServices services = GetGpiRepairServices();
    services.ensureSystemGpi(root);
    services.repairGpiLinks(root);
}

MV_SEAM("CGpiRepairServices.ensureSystemGpi", GetGpiRepairServices().ensureSystemGpi);
MV_SEAM("CGpiRepairServices.repairGpiLinks", GetGpiRepairServices().repairGpiLinks);
