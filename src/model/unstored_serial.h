// Serial numbers of components the configuration does not store: the crosspoints (made again
// at every load from what refers to them) and the gadget nodes and parameters a connector
// mirrors from a device tree at run time. Each takes a number from the root's counter like any
// other component (no number is issued twice), but the counter the file keeps
// (`CMatrix::GetStoredRsnCounter`) does not move for them, so a configuration that only ran
// saves the bytes it was loaded from. One that is stored later is covered when it is listed.
#pragma once

#include <cstdint>

class CMatrix;

/// While one lives on this thread, the numbers issued leave the counter the file keeps.
class CUnstoredSerialScope
{
public:
    CUnstoredSerialScope();
    ~CUnstoredSerialScope();
    CUnstoredSerialScope(const CUnstoredSerialScope&) = delete;
    CUnstoredSerialScope& operator=(const CUnstoredSerialScope&) = delete;
};

/// Whether a `CUnstoredSerialScope` lives on this thread.
bool InUnstoredSerialScope();

/// A component that is to be stored holds `rsn`: the counter the file keeps is raised to cover it.
void CoverStoredSerial(CMatrix& root, uint64_t rsn);
