/*
 * Holds the headers along one side of a matrix in an array whose slots may be empty, and owns
 * them. GetSignalAt peeks at a slot and leaves it as it is, while GetHeaderAt and FindFreeHeader
 * fill an empty one. Shrinking, reloading and destruction go through DeleteHeadersFrom, which
 * takes the signal off a header before deleting it. Loading takes two steps: Serialize restores
 * the count and the headers, then RebindHeaders ties them to this edge and its flags.
 */
#include "model/matrix_basics.h"

#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CMatrix_Basics, CMatrix_Component, 1)

namespace {

/// A header loses its signal; a linked one also clears the signal's header reference.
void DropSignal(CMatrix_Header* header)
{
    if (!header || !header->GetSignal())
        return;
    if (header->IsLinked())
        header->AttachSignal(nullptr);
    else
        header->SetSignal(nullptr);
}

}  // namespace

CMatrix_Basics::CMatrix_Basics() = default;

CMatrix_Basics::CMatrix_Basics(CCommissioner* commissioner, bool sourceEdge, bool linked)
    : CMatrix_Component(commissioner), m_bSourceEdge(sourceEdge), m_HeaderFlag(linked ? 1 : 0)
{
}

CMatrix_Basics::~CMatrix_Basics() { DeleteHeadersFrom(0); }

std::string CMatrix_Basics::GetTypeName() const { return "MatrixEdge"; }

void CMatrix_Basics::DeleteHeadersFrom(int n)
{
    // Runs to the array size, not the header count: the two are stored separately, and during a
    // load the count is still 0 while headers are already held.
    for (int i = std::max(n, 0); i < m_Headers.GetSize(); ++i)
    {
        CMatrix_Header* header = m_Headers.GetAt(i);
        if (!header)
            continue;
        // The slot is emptied before the header is touched, so the array never holds a pointer to
        // a header that is being deleted.
        m_Headers.SetAt(i, nullptr);
        DropSignal(header);
        delete header;
    }
}

CMatrix_Header* CMatrix_Basics::GetHeaderAt(int n)
{
    if (!IsValidIndex(n))
        return nullptr;
    // After loading, the array can be shorter than the count. With count 5 and no stored headers,
    // asking for header 3 grows it to 4 slots.
    if (n >= m_Headers.GetSize())
        m_Headers.SetSize(n + 1);
    CMatrix_Header* header = m_Headers.GetAt(n);
    if (!header)
    {
        // The edge kind and link flag are taken as they are now; changing them on the edge later
        // reaches existing headers through RebindHeaders.
        header = new CMatrix_Header(this, m_bSourceEdge, IsLinked());
        header->SetIndex(static_cast<uint32_t>(n));
        m_Headers.SetAt(n, header);
    }
    return header;
}

CmSignal* CMatrix_Basics::GetSignalAt(int n) const
{
    const CMatrix_Header* header = PeekHeaderAt(n);
    return header ? header->GetSignal() : nullptr;
}

CMatrix_Header* CMatrix_Basics::FindFreeHeader()
{
    for (int i = 0; i < m_HeaderCount; ++i)
    {
        CMatrix_Header* header = PeekHeaderAt(i);
        if (!header)
            return GetHeaderAt(i);
        if (!header->GetSignal())
            return header;
    }
    return nullptr;
}

bool CMatrix_Basics::SetHeaderCount(int n)
{
    n = std::max(n, 0);
    if (n == m_HeaderCount)
        return false;
    // Must come before the resize, because DeleteHeadersFrom stops at the array size. Going from 4
    // to 2 deletes slots 2 and 3 while they are still there.
    if (n < m_HeaderCount)
        DeleteHeadersFrom(n);
    m_HeaderCount = n;
    m_Headers.SetSize(n);
    return true;
}

void CMatrix_Basics::ForgetSignal(const CmSignal* signal)
{
    if (!signal)
        return;
    for (CMatrix_Header* header : m_Headers)
        if (header && header->GetSignal() == signal)
            DropSignal(header);
    SetModified(this);
}

void CMatrix_Basics::RebindHeaders()
{
    for (int i = 0; i < m_Headers.GetSize(); ++i)
    {
        CMatrix_Header* header = m_Headers.GetAt(i);
        if (!header)
            continue;
        // The link flag is not in the stored form, so a loaded edge needs SetLinked before this
        // runs.
        header->SetEdge(this);
        header->SetLinked(IsLinked());
        if (!header->GetSignal())
        {
            m_Headers.SetAt(i, nullptr);
            delete header;
            continue;
        }
        header->SetSourceEdge(m_bSourceEdge);
        header->SetIndex(static_cast<uint32_t>(i));
        // A linked header is the signal's own header on this edge.
        if (IsLinked())
        {
            CmSignal* signal = header->GetSignal();
            if (m_bSourceEdge)
                signal->SetSourceHeader(header);
            else
                signal->SetTargetHeader(header);
        }
    }
}

void CMatrix_Basics::OnComponentRemoved(CComponent* component)
{
    CMatrix_Component::OnComponentRemoved(component);
    // Empties the slot without deleting, as the component is already being removed. The count
    // stays, so GetHeaderAt can fill the position again.
    for (int i = 0; i < m_Headers.GetSize(); ++i)
        if (m_Headers.GetAt(i) == component)
            m_Headers.SetAt(i, nullptr);
}

void CMatrix_Basics::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    if (ar.IsStoring())
    {
        ar << kSchema << m_bSourceEdge << m_HeaderCount;
        m_Headers.Serialize(ar);
        return;
    }
    uint8_t schema = 0;
    int32_t count = 0;
    ar >> schema >> m_bSourceEdge >> count;
    // Checked before the present headers are deleted, so a refused count leaves them in place.
    if (count < 0 || count > kMaxHeaderCount)
    {
        TraceAlert("\v*** MatrixEdge: header count %d refused\v", count);
        ar.ThrowArchive(CArchiveException::badIndex);
    }
    DeleteHeadersFrom(0);
    m_Headers.RemoveAll();
    m_HeaderCount = 0;
    // Each header is owned by this edge: a stream naming one header twice (or any object
    // owned elsewhere) is refused by the owned-object reader.
    const uint64_t stored = ar.ReadCount(2);
    // Compared in 64 bits before the casts to int below, which could cut a huge value down to a
    // harmless-looking one.
    if (stored > static_cast<uint64_t>(kMaxHeaderCount))
    {
        TraceAlert("\v*** MatrixEdge: header array of %llu refused\v", static_cast<unsigned long long>(stored));
        ar.ThrowArchive(CArchiveException::badIndex);
    }
    // The array holds the stored headers; positions up to the count are made on demand
    // (GetHeaderAt), so a count costs nothing until it is used.
    m_Headers.SetSize(static_cast<int>(stored));
    for (int i = 0; i < static_cast<int>(stored); ++i)
        m_Headers.SetAt(i, static_cast<CMatrix_Header*>(ar.ReadOwnedObject(CMatrix_Header::GetThisClass())));
    // Set last: if reading a header throws, the count is still 0 and no index is valid, yet the
    // destructor finds the headers read so far through the array size.
    m_HeaderCount = count;
}
