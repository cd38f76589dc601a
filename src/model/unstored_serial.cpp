#include "model/unstored_serial.h"

#include <cstring>

#include "core/commissioner.h"
#include "model/matrix.h"

namespace {

/// Whether the component is of a kind that holds a number off the counter: a crosspoint, a
/// mirrored gadget node or parameter (a stored one of those is covered when it is listed).
/// Any other holder was made by another thread meanwhile and is stored.
bool IsUnstoredKind(const CMatrix_Component* component)
{
    if (!component)
        return false;
    for (const CRuntimeClass* cls = component->GetRuntimeClass(); cls; cls = cls->m_pBaseClass)
        for (const char* name : {"CmNode", "CGadget", "CGadget_Parameter"})
            if (std::strcmp(cls->m_lpszClassName, name) == 0)
                return true;
    return false;
}

}  // namespace

uint64_t UnstoredSerialMark(const CMatrix& root) { return root.GetRsnCounter(); }

void ReturnUnstoredSerial(CMatrix& root, uint64_t mark, uint64_t taken)
{
    if (taken <= mark)
        return;
    // The numbers skipped on the way are held by unstored components made before; one that is
    // not entered yet or holds a stored component (another thread's) keeps the counter. Checked
    // before the counter lock is taken, so that no other lock is waited for under it.
    for (uint64_t n = mark + 1; n < taken; ++n)
        if (!IsUnstoredKind(root.LookupRsn(RSN(n))))
            return;
    // One hold over the comparison and the reset, so that no number is issued between them.
    CxLockGuard guard(&g_RsnCounterLock, CxLockGuard::eLockWrite);
    if (root.GetRsnCounter() == taken)
        root.SetRsnCounter(mark);
}

void CoverStoredSerial(CMatrix& root, uint64_t rsn)
{
    CxLockGuard guard(&g_RsnCounterLock, CxLockGuard::eLockWrite);
    if (root.GetRsnCounter() < rsn)
        root.SetRsnCounter(rsn);
}
