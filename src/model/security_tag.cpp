/*
 * Stores and loads security tags and finds one by id in the open configuration. A lookup also
 * leaves its id in a process-wide atomic, which TakeLastSecurityTagRequest later collects, so the
 * two calls can come from different threads.
 */
#include "model/security_tag.h"

#include <atomic>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "document/matrix_document.h"

MV_IMPLEMENT_SERIAL(CSecurityTag, CMatrix_Component, 1)

namespace security_tag_detail {

std::atomic<uint64_t> g_LastRequestedTag{0};

}  // namespace security_tag_detail

CSecurityTag::CSecurityTag() = default;

CSecurityTag::CSecurityTag(CCommissioner* commissioner, uint64_t tagId)
    : CMatrix_Component(commissioner), m_TagId(tagId)
{
}

CSecurityTag::~CSecurityTag()
{
    m_AccessPanel = nullptr;
}

void CSecurityTag::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "SecurityTag");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kSchema << m_Name << m_TagId;
        ar.SerializePointer(m_AccessPanel);
        ar << m_Mode;
        return;
    }
    uint8_t schema = 0;
    ar >> schema >> m_Name >> m_TagId;
    // Checked before reading on, since the rest of a newer layout is unknown.
    if (schema > kSchema)
    {
        TraceAlert("\v*** SecurityTag: stored schema %u is newer than %u\v", schema, kSchema);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    ar.SerializePointer(m_AccessPanel);
    // Set first so that schema 1, which ends at the panel reference, yields mode 0 even if the
    // object held another mode.
    m_Mode = eePendingIdentificationRequired;
    if (schema >= 2)
        ar >> m_Mode;
}

std::string CSecurityTag::GetTypeName() const { return "SecurityTag"; }

std::string CSecurityTag::GetDisplayName() const { return m_Name; }

CSecurityTag* CSecurityTag::FindSecurityTag(uint64_t tagId)
{
    if (tagId == 0)
        return nullptr;
    // Stored before the search, so an id is remembered even when no configuration is open or no
    // tag matches.
    security_tag_detail::g_LastRequestedTag.store(tagId, std::memory_order_release);
    CDocRef document;
    if (!document.IsValid())
        return nullptr;
    for (CMatrix_Component* component : document->GetMatrix().GetSecurityTags())
        if (auto* tag = DynamicDowncast<CSecurityTag>(component); tag && tag->m_TagId == tagId)
            return tag;
    return nullptr;
}

uint64_t CSecurityTag::TakeLastSecurityTagRequest()
{
    // Reading and clearing are one step, so two callers cannot both take the same id.
    return security_tag_detail::g_LastRequestedTag.exchange(0, std::memory_order_acq_rel);
}
