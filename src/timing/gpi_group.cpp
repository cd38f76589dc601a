/*
 * Stores and loads named GPI groups and ranges, and brings the GPIs' range pointers into line when
 * a range's bounds change. Holds decides membership from direction and number, and SetBounds
 * applies that decision to the GPIs of the matrix. Serialize fills in the members only and points
 * no GPI at a range.
 */
#include "timing/gpi_group.h"

#include "core/archive_version.h"
#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "timing/gpi.h"

MV_IMPLEMENT_SERIAL(CGpi_Group, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CGpi_Range, CMatrix_Component, 1)

std::string CGpi_Group::GetTypeName() const { return "GPI-Group"; }

void CGpi_Group::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "GPI group");
    if (ar.IsStoring())
    {
        ar << kVersion << m_Name << m_Usage << m_bShowAlso;
        return;
    }
    // The fields are stored without tags, so the reads must keep the order of the writes above.
    ReadStoredVersion(ar, kVersion, "GPI group");
    ar >> m_Name >> m_Usage >> m_bShowAlso;
}

std::string CGpi_Range::GetTypeName() const { return "GPI-Range"; }

bool CGpi_Range::Holds(const CGpi& gpi) const
{
    const bool kind = m_bInputRange ? gpi.GetDirection() == CGpi::kInput : gpi.GetDirection() == CGpi::kOutput;
    // Both ends count: 10 to 12 holds 10, 11 and 12, while 12 to 10 holds nothing.
    return kind && gpi.GetNumber() >= m_From && gpi.GetNumber() <= m_To;
}

void CGpi_Range::SetBounds(int32_t from, int32_t to)
{
    m_From = from;
    m_To = to;
    CMatrix* root = GetMatrix();
    // Outside a matrix the bounds are kept, but no GPI is touched.
    if (!root)
        return;
    for (CMatrix_Component* component : root->GetGpis())
    {
        CGpi* gpi = AsGpiComponent(component);
        if (!gpi)
            continue;
        if (Holds(*gpi))
            gpi->SetRange(this);
        else if (gpi->GetRange() == this)
            gpi->SetRange(nullptr);
    }
}

void CGpi_Range::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "GPI range");
    if (ar.IsStoring())
    {
        ar << kVersion << m_Name << m_Usage << m_bInputRange << m_From << m_To;
        return;
    }
    ReadStoredVersion(ar, kVersion, "GPI range");
    ar >> m_Name >> m_Usage >> m_bInputRange >> m_From >> m_To;
}
