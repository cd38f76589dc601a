/*
 * Keeps an ordered list of panel pointers in which a position doubles as the pool index, plus an
 * atomic mask whose bits are addressed by that index modulo 32. Serialize stores the list as
 * object references; on load it sizes the list, fills it from references to panels already read,
 * and ends with NumberPanels so that the panels learn their positions. AddPanel and RemovePanel
 * change the list only and leave the stored indexes alone.
 */
#include "panels/model/panel_pool.h"

#include "core/cx_archive.h"
#include "panels/model/panel.h"

// The old name "CConsolePool" creates a CPanel_Pool (core/cx_archive.cpp registers it).
MV_IMPLEMENT_SERIAL(CPanel_Pool, CMatrix_Component, 1)

CPanel_Pool::CPanel_Pool(CCommissioner* commissioner)
    : CMatrix_Component(commissioner), m_strName("< Kein Name >")
{
}

int32_t CPanel_Pool::AddPanel(CPanel* panel)
{
    if (!panel)
        return -1;
    m_arrPanels.AddUnique(panel);
    return IndexOf(panel);
}

void CPanel_Pool::RemovePanel(const CPanel* panel) { m_arrPanels.Remove(panel); }

int32_t CPanel_Pool::IndexOf(const CPanel* panel) const { return panel ? m_arrPanels.IndexOf(panel) : -1; }

void CPanel_Pool::NumberPanels()
{
    // An empty entry is skipped but still uses up its number: A, null, B gives A index 0 and B
    // index 2.
    for (int32_t i = 0; i < m_arrPanels.GetSize(); ++i)
        if (CPanel* panel = m_arrPanels.GetAt(i))
            panel->SetPoolIndex(i);
}

void CPanel_Pool::ClearRequestBit(int32_t index)
{
    // Indexes 32 apart share a bit: 3 and 35 both clear bit 3. The atomic fetch_and keeps changes
    // other threads make to the remaining bits.
    if (index >= 0)
        m_nRequestMask.fetch_and(~(uint32_t{1} << (index % 32)), std::memory_order_acq_rel);
}

std::string CPanel_Pool::GetTypeName() const { return "PanelPool"; }

void CPanel_Pool::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPool");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion;
        ar.WriteCount(static_cast<uint64_t>(m_arrPanels.GetSize()));
        for (int32_t i = 0; i < m_arrPanels.GetSize(); ++i)
            ar.WriteObject(m_arrPanels.GetAt(i));
        ar << m_strName;
        return;
    }
    uint8_t version = 0;
    ar >> version;
    if (version > kVersion)
        RefuseNewerFormat(ar, "PanelPool", version, kVersion);
    const uint64_t count = ar.ReadCount(2);
    // Checked before the cast to int and before SetSize, so a damaged count cannot demand a huge
    // array; 10000 passes, 10001 raises badIndex.
    if (count > static_cast<uint64_t>(kMaxPanels))
        ar.ThrowArchive(CArchiveException::badIndex, "pool panel count " + std::to_string(count));
    m_arrPanels.RemoveAll();
    m_arrPanels.SetSize(static_cast<int>(count));
    // Panels are stored before their pools: only references back to them are accepted.
    for (int i = 0; i < static_cast<int>(count); ++i)
        m_arrPanels.SetAt(i, static_cast<CPanel*>(ar.ReadBackReference(CPanel::GetThisClass())));
    if (version >= 1)
        ar >> m_strName;
    NumberPanels();
}
