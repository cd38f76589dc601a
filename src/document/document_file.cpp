#include "document/document_file.h"

#include "core/archive_reference.h"
#include "core/cx_archive.h"
#include "core/trace.h"
#include "core/utility.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/family.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/monitor_wall.h"
#include "model/node.h"
#include "model/pool_tags.h"
#include "model/signal_pool.h"
#include "model/signal.h"

namespace {

/// Archive buffers of the document's files.
constexpr int kLoadBufferSize = 32676;
constexpr int kStoreBufferSize = 4096;

void TraceTiming(const char* what, uint64_t startMs)
{
    const uint32_t elapsed = static_cast<uint32_t>(GetMonotonicMilliseconds() - startMs);
    TraceIf(1, "\v~CC*** Configuration %s: %02u:%02u.%03u\v", what, elapsed / 60000, (elapsed / 1000) % 60,
            elapsed % 1000);
}

/// After a load that read to its end: objects the file names only through references, which
/// own nothing, and that no owner took: a tag no group lists (a signal's or a layer info's tag
/// list meets it first), a meta gadget's parameter of no gadget. Only component pointers refer
/// to such an object (they reset themselves when it goes), so it is dropped with a trace line.
void DropUnownedReferences(CArchive& ar)
{
    for (CObject* object : TakeUnclaimedReferences(ar, CMatrix_PoolTagGroupEntry::GetThisClass()))
    {
        auto* tag = static_cast<CMatrix_PoolTagGroupEntry*>(object);
        TraceAlert("\v*** Configuration: tag \"%s\" belongs to no tag group; dropped\v", tag->GetDisplayName().c_str());
        delete tag;
    }
    for (CObject* object : TakeUnclaimedReferences(ar, CMatrix_SignalPool::GetThisClass()))
    {
        auto* pool = static_cast<CMatrix_SignalPool*>(object);
        TraceAlert("\v*** Configuration: signal pool \"%s\" is in no pool list; dropped\v", pool->GetName().c_str());
        delete pool;
    }
    for (CObject* object : TakeUnclaimedReferences(ar, CGadget_Parameter::GetThisClass()))
    {
        auto* parameter = static_cast<CGadget_Parameter*>(object);
        if (parameter->GetGadget())
            continue;  // its gadget owns it
        TraceAlert("\v*** Configuration: meta gadget parameter \"%s\" belongs to no gadget; dropped\v",
                   parameter->GetName().c_str());
        delete parameter;
    }
}

void SerializeColors(CArchive& ar, std::vector<uint32_t>& colors)
{
    if (ar.IsStoring())
    {
        ar.WriteCount(colors.size());
        for (uint32_t color : colors)
            ar << color;
        return;
    }
    const uint64_t count = ar.ReadCount(4);
    colors.assign(static_cast<size_t>(count), 0);
    for (uint32_t& color : colors)
        ar >> color;
}

void LoadHeader(CxArchive& ar, CDocumentArchiveContext& context, SDocumentHeader& header)
{
    uint8_t v = 0;
    ar >> v;
    header.documentFormat = v;
    header.componentFormat = 0;
    if (v >= 13)
    {
        uint16_t format = 0;
        ar >> format;
        header.componentFormat = format;
    }
    context.SetComponentFormat(header.componentFormat);
    ar.MapObjectIfLegacy(&context);
    if (v < 18)
    {
        uint32_t legacy[4] = {};  // two values of the master view, two of the root's header
        for (uint32_t& value : legacy)
            ar >> value;
    }
    ar >> header.headerRowHeight >> header.headerColumnWidth;
    if (v < 30)
    {
        const int obsolete = (v >= 23) + (v >= 26) + (v >= 27) + (v >= 28);
        for (int i = 0; i < obsolete; ++i)
        {
            uint8_t skipped = 0;
            ar >> skipped;
        }
    }
    if (v >= 29)
        ar >> header.revision;
    header.hasWriterVersion = v >= 31;
    if (header.hasWriterVersion)
        ar >> header.writerVersionLow >> header.writerVersionHigh;
    if (v >= 33)
        ar >> header.labelsOnlyInConfiguration;
    if (v >= 35)
        ar >> header.storageGroupsOnlyInConfiguration;
}

void ClampHeaderSize(int32_t& size)
{
    // Unsigned, so that a negative stored size becomes the maximum too.
    if (static_cast<uint32_t>(size) > static_cast<uint32_t>(SDocumentHeader::kMaxHeaderSize))
        size = SDocumentHeader::kMaxHeaderSize;
}

/// Formats below 24 may carry the default family " < Keine Zuordnung >" first; it is dropped.
void DropPlaceholderFamily(CMatrix& root)
{
    auto& families = root.GetFamilies();
    CmSignal_Family* first = families.GetAt(0);
    if (!first || first->GetName().compare(0, 3, " < ") != 0)
        return;
    families.RemoveAt(0);
    delete first;
}

}  // namespace

CDocumentArchiveContext::CDocumentArchiveContext(CMatrix& root, CCommissioner* commissioner)
    : m_Root(root), m_pCommissioner(commissioner ? commissioner : &root.GetCommissioner())
{
}

bool CDocumentArchiveContext::GetNodeSignals(const CMatrix_Component* component, RSN& source, RSN& target)
{
    const auto* node = DynamicDowncast<CmNode>(const_cast<CMatrix_Component*>(component));
    if (!node)
        return false;
    source = node->GetSource() ? node->GetSource()->GetRsn() : RSN();
    target = node->GetTarget() ? node->GetTarget()->GetRsn() : RSN();
    return true;
}

CMatrix_Component* CDocumentArchiveContext::FindOrCreateNode(RSN target, RSN source)
{
    auto* targetSignal = m_Root.LookupRsnAs<CmSignal>(target);
    auto* sourceSignal = m_Root.LookupRsnAs<CmSignal>(source);
    if (!targetSignal || !sourceSignal)
        return nullptr;
    // A crosspoint is not stored: one the file refers to is made again at every load (its
    // number leaves the counter as the file has it, see CMatrix::FindOrCreateNode).
    CmNode* node = ::FindOrCreateNode(m_Root, targetSignal, sourceSignal);
    return node;
}

void StoreDocument(CFile& file, const SDocumentHeader& header, CMatrix& root, SConfigurationParts& parts,
                   const std::vector<uint32_t>& colors)
{
    const uint64_t start = GetMonotonicMilliseconds();
    CDocumentArchiveContext context(root);
    CxArchive ar(&file, CArchive::store | CArchive::bNoFlushOnDelete, kStoreBufferSize);
    ar.AttachDocument(&context);
    ar << kDocumentFormat << static_cast<uint16_t>(kCurrentComponentFormat);
    ar << header.headerRowHeight << header.headerColumnWidth << header.revision;
    ar << header.writerVersionLow << header.writerVersionHigh;
    ar << header.labelsOnlyInConfiguration << header.storageGroupsOnlyInConfiguration;
    SerializeConfiguration(ar, root, parts);
    std::vector<uint32_t> colorList = colors;
    SerializeColors(ar, colorList);
    ar.Close();
    TraceTiming("Stored", start);
}

void LoadDocument(CFile& file, SDocumentHeader& header, CMatrix& root, SConfigurationParts& parts,
                  std::vector<uint32_t>& colors)
{
    const uint64_t start = GetMonotonicMilliseconds();
    CDocumentArchiveContext context(root);
    CxArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete, kLoadBufferSize);
    ar.AttachDocument(&context);
    LoadHeader(ar, context, header);
    const uint8_t v = header.documentFormat;
    // A load that fails frees what it read through references nobody claimed (among them a
    // display met only through its wall position): the half-read root must not take those too.
    if (v < 21)
        LoadLegacyFamilies(ar, root, v);
    if (v >= 18)
        SerializeConfiguration(ar, root, parts);
    else
        LoadLegacyRootMembers(ar, root, parts);
    colors.clear();
    if (v >= 25)
    {
        SerializeColors(ar, colors);
        if (v < 34)
            for (uint32_t& color : colors)
                color |= 0xFF000000u;
    }
    if (v < 22)
        LoadLegacyLists(ar, root, parts, v);
    AdoptWallPositionDisplays(root);
    DropUnownedReferences(ar);
    ClampHeaderSize(header.headerRowHeight);
    ClampHeaderSize(header.headerColumnWidth);
    if (v < 24)
        DropPlaceholderFamily(root);
    RebuildTielines(root);
    ar.Close();
    TraceTiming("Loaded", start);
}
