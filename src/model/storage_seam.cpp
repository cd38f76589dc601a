#include "model/storage_seam.h"

std::recursive_mutex& GetStorageSection()
{
    // Never destroyed: bins are torn down late, from any thread.
    static std::recursive_mutex* const section = new std::recursive_mutex;
    return *section;
}
