// The version byte that opens a class's own part of a stored form.
#pragma once

#include <cstdint>

#include "core/archive.h"
#include "core/trace.h"

/// Reads the version byte and refuses (badSchema, with an alert trace naming `what`) one newer
/// than `highest`.
inline uint8_t ReadStoredVersion(CArchive& ar, uint8_t highest, const char* what)
{
    uint8_t version = 0;
    ar >> version;
    if (version > highest)
    {
        TraceAlert("\v*** %s: stored version %u is newer than %u\v", what, version, highest);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    return version;
}
