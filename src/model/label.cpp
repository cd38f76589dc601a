/*
 * Merges stamped texts into a label and stores labels in archives. Text and stamp are read and
 * changed under one lock, while the linked label is an atomic outside it. Relinking and loading
 * count a presentation change here; a merge only reports through its result that the text changed.
 */
#include "model/label.h"

#include "core/cx_archive.h"
#include "model/signal_presentation.h"

MV_IMPLEMENT_SERIAL(CLabel, CObject, 1)
MV_IMPLEMENT_SERIAL(CLabel_Description, CObject, 1)

namespace {

void MapIfLegacy(CArchive& ar, const CObject* object)
{
    if (auto* archive = dynamic_cast<CxArchive*>(&ar))
        archive->MapObjectIfLegacy(object);
}

}  // namespace

std::string CLabel::GetText() const
{
    std::lock_guard hold(m_Section);
    return m_Text;
}

bool CLabel::HasText() const
{
    std::lock_guard hold(m_Section);
    return !m_Text.empty();
}

uint64_t CLabel::GetStamp() const
{
    std::lock_guard hold(m_Section);
    return m_Stamp;
}

uint64_t CLabel::GetStamped(std::string& text) const
{
    std::lock_guard hold(m_Section);
    text = m_Text;
    return m_Stamp;
}

bool CLabel::SetIfNewer(std::string_view text, uint64_t stamp)
{
    {
        std::lock_guard hold(m_Section);
        if (m_Stamp >= stamp)
            return false;
        // The stamp advances even when the text is the same: "A" at 100 merged with "A" at 300
        // returns false, yet "B" at 200 is then refused.
        m_Stamp = stamp;
        if (m_Text == text)
            return false;
        m_Text = text;
    }
    // Counted by the signal that owns the label (CmSignal::ApplyLabel), so that the count names
    // it; a display that shows a label following this one is read on every pass instead.
    return true;
}

bool CLabel::SetLinkedLabel(CLabel* label)
{
    // The exchange returns the former link, so swapping and comparing are one step.
    if (m_pLinked.exchange(label, std::memory_order_acq_rel) == label)
        return false;
    CountSignalPresentationChange();
    return true;
}

void CLabel::Serialize(CArchive& ar)
{
    MapIfLegacy(ar, this);
    std::lock_guard hold(m_Section);
    if (ar.IsStoring())
    {
        ar << kSchema << m_Text << m_Stamp;
        return;
    }
    uint8_t schema = 0;
    ar >> schema >> m_Text;
    // Clears the stamp of a label that was already in use, as schema 0 brings none.
    m_Stamp = 0;
    if (schema != 0)
        ar >> m_Stamp;
    CountSignalPresentationChange();
}

void CLabel_Description::Serialize(CArchive& ar)
{
    MapIfLegacy(ar, this);
    if (ar.IsStoring())
    {
        ar << uint8_t{0} << m_Text;
        return;
    }
    uint8_t ignored = 0;
    ar >> ignored >> m_Text;
}
