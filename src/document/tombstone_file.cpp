#include "document/tombstone_file.h"

#include <vector>

#include "core/cx_archive.h"
#include "document/state_files.h"
#include "model/matrix.h"
#include "model/tombstone.h"

bool SaveTombstones(CMatrix& root, const CStateFileStore& store)
{
    const std::error_code ec = store.Save(eeStateSave_Tombstones, kTombstonesVersion, [&root](CxArchive& ar) {
        uint64_t since = 0;
        root.PackTombstones(ar, since);
    });
    return !ec;
}

int LoadTombstones(CMatrix& root, const CStateFileStore& store)
{
    // Applied once the archive is gone: applying may delete a tombstone the stream could still
    // refer back to. What was read before a damage is applied all the same.
    std::vector<CTombstone*> read;
    store.Load(eeStateSave_Tombstones, [&](CxArchive& ar, uint16_t) {
        const uint64_t count = ar.ReadCount(2);
        for (uint64_t i = 0; i < count; ++i)
            if (auto* tombstone = static_cast<CTombstone*>(ar.ReadOwnedObject(CTombstone::GetThisClass())))
                read.push_back(tombstone);
    });
    for (CTombstone* tombstone : read)
        root.ApplyTombstone(tombstone);
    root.DisarmStateSave(eeStateSave_Tombstones);
    return static_cast<int>(read.size());
}
