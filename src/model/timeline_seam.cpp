/*
 * Keeps the installed timeline services in one table under a mutex. Each set passes through
 * WithDefaults before it is stored, so callers can invoke both functions without a null test; the
 * two class pointers may still be null.
 */
#include "model/timeline_seam.h"

#include <atomic>
#include <mutex>

#include "core/cx_archive.h"
#include "core/seam_registry.h"
#include "core/trace.h"

namespace timeline_seam_detail {

std::once_flag g_ChannelNotBuilt;
std::once_flag g_OwnedNotBuilt;

CMatrix_Component* ReportingChannelNotBuilt(CMatrix&)
{
    std::call_once(g_ChannelNotBuilt,
                   [] { TracePlain("\v*** Timelines: not built - the \"Reporting\" channel is not made\v"); });
    return nullptr;
}

void OwnedClassesNotBuilt(CxArchive&)
{
    std::call_once(g_OwnedNotBuilt, [] { TracePlain("\v*** Timelines: not built - no event classes to read\v"); });
}

CTimelineServices WithDefaults(CTimelineServices services)
{
    // Each function is tested alone, so a set that brings one of the two keeps it and gets a
    // fallback for the other.
    if (!services.createReportingChannel)
        services.createReportingChannel = &ReportingChannelNotBuilt;
    if (!services.addOwnedClasses)
        services.addOwnedClasses = &OwnedClassesNotBuilt;
    return services;
}

std::mutex g_Mutex;
CTimelineServices g_Services = WithDefaults({});

}  // namespace timeline_seam_detail

namespace tsd = timeline_seam_detail;

CTimelineServices SetTimelineServices(const CTimelineServices& services)
{
    std::lock_guard lock(tsd::g_Mutex);
    // This is the set as stored, fallbacks included, so passing it back to this function restores
    // the earlier state.
    const CTimelineServices previous = tsd::g_Services;
    tsd::g_Services = tsd::WithDefaults(services);
    return previous;
}

CTimelineServices GetTimelineServices()
{
    std::lock_guard lock(tsd::g_Mutex);
    return tsd::g_Services;
}

MV_SEAM("CTimelineServices.addOwnedClasses", GetTimelineServices().addOwnedClasses);
MV_SEAM("CTimelineServices.createReportingChannel", GetTimelineServices().createReportingChannel);
