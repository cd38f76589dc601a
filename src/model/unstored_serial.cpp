/*
 * Counts the live scopes per thread, so with nested scopes the check stays true until the
 * outermost one ends.
 */
#include "model/unstored_serial.h"

#include "model/matrix.h"

namespace {

thread_local int t_UnstoredDepth = 0;

}  // namespace

CUnstoredSerialScope::CUnstoredSerialScope() { ++t_UnstoredDepth; }

CUnstoredSerialScope::~CUnstoredSerialScope() { --t_UnstoredDepth; }

bool InUnstoredSerialScope() { return t_UnstoredDepth > 0; }

void CoverStoredSerial(CMatrix& root, uint64_t rsn) { root.CoverStoredRsn(rsn); }
