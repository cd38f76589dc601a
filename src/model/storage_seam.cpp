/*
 * Holds the process-wide storage lock and the installed recording services, which have a mutex of
 * their own.
 */
#include "model/storage_seam.h"

#include <mutex>
#include <utility>

#include "core/seam_registry.h"

std::recursive_mutex& GetStorageSection()
{
    // Never destroyed: bins are torn down late, from any thread.
    static std::recursive_mutex* const section = new std::recursive_mutex;
    return *section;
}

namespace storage_seam_detail {

std::mutex g_Lock;
CStorageRecordingServices g_Recording;

}  // namespace storage_seam_detail

CStorageRecordingServices SetStorageRecordingServices(const CStorageRecordingServices& services)
{
    std::lock_guard lock(storage_seam_detail::g_Lock);
    // Handing back the earlier set lets a caller restore it afterwards.
    return std::exchange(storage_seam_detail::g_Recording, services);
}

CStorageRecordingServices GetStorageRecordingServices()
{
    // The lock covers only the copy, so it is not held while a caller runs the returned function.
    std::lock_guard lock(storage_seam_detail::g_Lock);
    return storage_seam_detail::g_Recording;
}

MV_SEAM("CStorageRecordingServices.createScratchBin", GetStorageRecordingServices().createScratchBin);
