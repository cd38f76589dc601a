/*
 * Stores and loads a named group of signals with its colours and kind flags. Storing writes the
 * current layout in one go. Loading reads the version byte after the component base and hands over
 * to Load, which reads just the fields that version has, leaves the others at their defaults and
 * then converts old colour tags.
 */
#include "model/family.h"

#include "core/cx_archive.h"
#include "core/trace.h"

// The old class name "CMatrix_Family" is registered with the archive's legacy names.
MV_IMPLEMENT_SERIAL(CmSignal_Family, CMatrix_Component, 1)

namespace {

constexpr uint8_t kTagNone = 0xFF;

/// Families of version 2 named so were tie-line families.
bool IsTieLineFamilyName(const std::string& name) { return name == "Tie-Line" || name == "Feedback"; }

}  // namespace

CmSignal_Family::CmSignal_Family() = default;

CmSignal_Family::CmSignal_Family(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

CmSignal_Family::CmSignal_Family(CCommissioner* commissioner, std::string name)
    : CMatrix_Component(commissioner), m_Name(std::move(name))
{
}

std::string CmSignal_Family::GetTypeName() const { return "Family"; }

void CmSignal_Family::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    // Null for a plain archive, which then skips the legacy mapping.
    auto* archive = dynamic_cast<CxArchive*>(&ar);
    if (archive)
        archive->MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion << m_Name << m_ShortName << m_bTieLine << m_bConcealed << m_TextColor << m_BackgroundColor;
        return;
    }
    uint8_t version = 0;
    ar >> version;
    // The layout of a newer version is unknown, so reading on would misplace everything after it.
    if (version > kVersion)
    {
        TraceAlert("\v*** Family: stored version %u is newer than %u\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    Load(ar, version);
}

void CmSignal_Family::Load(CArchive& ar, uint8_t version)
{
    // Version 2 stores no flag of its own, so nothing below overwrites this one.
    if (version == 2)
    {
        const auto* embedded = static_cast<const CmSignal_Family*>(ar.ReadObject(GetThisClass()));
        if (embedded && IsTieLineFamilyName(embedded->GetName()))
            m_bTieLine = true;
    }
    ar >> m_Name >> m_ShortName;
    if (version >= 3 && version <= 5)
    {
        bool discarded = false;
        ar >> discarded >> discarded;
    }
    if (version >= 3)
        ar >> m_bTieLine;
    if (version >= 5)
        ar >> m_bConcealed;
    if (version >= 4)
        ar >> m_TextColor >> m_BackgroundColor;
    // Also applies to versions without colours: the default text colour 0x00000000 becomes
    // 0xFF000000.
    if (version <= 6)
    {
        m_BackgroundColor = SetColorTag(m_BackgroundColor, kTagNone);
        m_TextColor = SetColorTag(m_TextColor, ColorTag(m_TextColor) == kTagNone ? 0x00 : kTagNone);
    }
}
