/*
 * Keeps a header and the signal it shows pointing at each other, and stores headers in archives.
 * AttachSignal is the two-way path: it first undoes the old pairing, then makes the new one, using
 * the signal's source or target reference as the edge flag selects. SetSignal changes the header's
 * side alone. Serialize restores neither edge nor linked flag, so a freshly loaded header ignores
 * AttachSignal until SetLinked turns it on.
 */
#include "model/header.h"

#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CMatrix_Header, CMatrix_Component, 1)

namespace {

/// View update hints: a signal changed, a header changed.
constexpr int32_t kHintSignal = 2;
constexpr int32_t kHintHeader = 4;

void MarkSignalModified(CmSignal* signal)
{
    signal->SetModified(signal);
    signal->UpdateAllViews(nullptr, kHintSignal, signal);
}

}  // namespace

CMatrix_Header::CMatrix_Header() = default;

CMatrix_Header::CMatrix_Header(CMatrix_Component* edge, bool sourceEdge, bool linked)
    : CMatrix_Component(edge), m_bSourceEdge(sourceEdge), m_bLinked(linked ? 1 : 0)
{
    m_Edge = edge;
}

std::string CMatrix_Header::GetTypeName() const { return "Header"; }

CmSignal* CMatrix_Header::GetSignal() const { return m_Signal.Get(); }

void CMatrix_Header::SetSignal(CmSignal* signal) { m_Signal = signal; }

CMatrix_Component* CMatrix_Header::HeaderReferenceOf(const CmSignal* signal) const
{
    return m_bSourceEdge ? signal->GetSourceHeader() : signal->GetTargetHeader();
}

void CMatrix_Header::SetHeaderReference(CmSignal* signal, CMatrix_Component* header) const
{
    if (m_bSourceEdge)
        signal->SetSourceHeader(header);
    else
        signal->SetTargetHeader(header);
}

void CMatrix_Header::AttachSignal(CmSignal* signal)
{
    if (!IsLinked())
        return;
    CmSignal* old = m_Signal.Get();
    if (old == signal)
        return;

    if (old)
    {
        auto* other = DynamicDowncast<CMatrix_Header>(HeaderReferenceOf(old));
        if (other && other != this)
            other->m_Signal.Reset();
        SetHeaderReference(old, nullptr);
        MarkSignalModified(old);
    }

    m_Signal = signal;

    if (signal)
    {
        // The signal still names its former header here. When it moves from header 2 to header 5,
        // header 2 must be emptied before the reference is overwritten, since afterwards nothing
        // leads back to it.
        auto* other = DynamicDowncast<CMatrix_Header>(HeaderReferenceOf(signal));
        if (other && other != this && !other->m_Signal.IsNull())
            other->m_Signal.Reset();
        SetHeaderReference(signal, this);
        MarkSignalModified(signal);
    }

    SetModified(this);
    UpdateAllViews(nullptr, kHintHeader, this);
}

void CMatrix_Header::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    // The mapping exists only on CxArchive; with a plain CArchive the step is skipped.
    if (auto* archive = dynamic_cast<CxArchive*>(&ar))
        archive->MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion;
        ar.WriteObject(m_Signal.Get());
        ar << m_bSourceEdge << m_Index << m_Text;
        return;
    }
    uint8_t version = 0;
    ar >> version;
    // Checked before anything else is read, because the layout of a newer version is unknown here.
    if (version > kVersion)
    {
        TraceAlert("\v*** Header: stored version %u is newer than %u\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    m_Signal = static_cast<CmSignal*>(ar.ReadObject(CmSignal::GetThisClass()));
    ar >> m_bSourceEdge;
    // Fields that an older version lacks keep their present values: a fresh header loaded from
    // version 1 has index 0 and no text.
    if (version > 1)
        ar >> m_Index;
    if (version > 2)
        ar >> m_Text;
}
