/*
 * Keeps the two ordered pool lists of a pool information and moves them to and from an archive.
 * The public insert and remove methods only choose a side; the bound, the position rules and the
 * freeing of entries sit in InsertEntry and RemoveEntry. Serialize hands each list to StoreEntries
 * or LoadEntries, and on loading the stored version decides which side comes first.
 */
#include "model/pool_information.h"

#include <iterator>

#include "core/cx_archive.h"
#include "core/trace.h"

// The 1 given here is not kVersion, which Serialize writes into the record itself and which tells
// the list orders apart.
MV_IMPLEMENT_SERIAL(CMatrix_PoolInformationEntry, CComponent, 1)
MV_IMPLEMENT_SERIAL(CMatrix_PoolInformation, CMatrix_Component, 1)

namespace {

}  // namespace

// =============================================================================================
// CMatrix_PoolInformationEntry

CMatrix_PoolInformationEntry::CMatrix_PoolInformationEntry() = default;

// The pool is assigned in the body because an entry for m_Pool in the initializer list would
// replace the header's initializer, which sets its owner and watch mode.
CMatrix_PoolInformationEntry::CMatrix_PoolInformationEntry(CMatrix_SignalPool* pool, bool lettered)
    : m_bLettered(lettered)
{
    m_Pool = pool;
}

CMatrix_PoolInformationEntry::~CMatrix_PoolInformationEntry() = default;

void CMatrix_PoolInformationEntry::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        ar << kVersion << static_cast<uint8_t>(m_bLettered ? 1 : 0);
        ar.WriteObject(m_Pool.Get());
        return;
    }
    int32_t version = 0;
    uint8_t lettered = 0;
    ar >> version >> lettered;
    m_bLettered = lettered != 0;
    m_Pool = static_cast<CMatrix_SignalPool*>(ar.ReadObject(CMatrix_SignalPool::GetThisClass()));
}

// =============================================================================================
// CMatrix_PoolInformation

CMatrix_PoolInformation::CMatrix_PoolInformation() = default;

CMatrix_PoolInformation::CMatrix_PoolInformation(CCommissioner* commissioner, std::string_view name)
    : CMatrix_Component(commissioner), m_Name(name)
{
}

CMatrix_PoolInformation::~CMatrix_PoolInformation()
{
    m_TargetSide.DeleteAll();
    m_SourceSide.DeleteAll();
}

// The bound is tested before anything is allocated, so a refused insert leaves nothing to free.
bool CMatrix_PoolInformation::InsertEntry(EntryList& list, int position, CMatrix_SignalPool* pool, bool lettered)
{
    if (list.GetCount() >= kMaxEntries)
        return false;
    // No entry at the position (beyond the end, negative): appended.
    auto it = list.end();
    // With three entries, position 1 lands before the second, while 3 and -1 fail this test and
    // keep the end iterator.
    if (position >= 0 && position < list.GetCount())
        it = std::next(list.begin(), position);
    list.InsertBefore(it, new CMatrix_PoolInformationEntry(pool, lettered));
    return true;
}

bool CMatrix_PoolInformation::RemoveEntry(EntryList& list, int position)
{
    if (position < 0 || position >= list.GetCount())
        return false;
    auto it = std::next(list.begin(), position);
    // The pointer is taken out first because the iterator must not be used once RemoveAt has
    // dropped its node; the entry itself still has to be deleted here.
    CMatrix_PoolInformationEntry* entry = *it;
    list.RemoveAt(it);
    delete entry;
    return true;
}

bool CMatrix_PoolInformation::InsertTargetSideEntry(int position, CMatrix_SignalPool* pool, bool lettered)
{
    return InsertEntry(m_TargetSide, position, pool, lettered);
}

bool CMatrix_PoolInformation::InsertSourceSideEntry(int position, CMatrix_SignalPool* pool, bool lettered)
{
    return InsertEntry(m_SourceSide, position, pool, lettered);
}

bool CMatrix_PoolInformation::RemoveTargetSideEntry(int position) { return RemoveEntry(m_TargetSide, position); }

bool CMatrix_PoolInformation::RemoveSourceSideEntry(int position) { return RemoveEntry(m_SourceSide, position); }

// Count and order must match what LoadEntries reads.
void CMatrix_PoolInformation::StoreEntries(CxArchive& ar, const EntryList& list)
{
    ar.WriteCount(static_cast<uint64_t>(list.GetCount()));
    for (const CMatrix_PoolInformationEntry* entry : list)
        ar.WriteObject(entry);
}

void CMatrix_PoolInformation::LoadEntries(CxArchive& ar, EntryList& list, const char* side)
{
    // Every object reference takes at least a 16-bit tag.
    const uint64_t count = ar.ReadCount(2);
    // Compared in 64 bits, before any narrowing, so a huge count cannot wrap into the allowed
    // range.
    if (count > static_cast<uint64_t>(kMaxEntries))
    {
        TraceAlert("\v*** PoolInformation \"%s\": %llu %s entries, at most %d\v", m_Name.c_str(),
                   static_cast<unsigned long long>(count), side, kMaxEntries);
        // This throws, so a refused count leaves the list's earlier entries in place.
        ar.ThrowArchive(CArchiveException::badIndex);
    }
    list.DeleteAll();
    for (uint64_t i = 0; i < count; ++i)
    {
        auto* entry = static_cast<CMatrix_PoolInformationEntry*>(
            ar.ReadOwnedObject(CMatrix_PoolInformationEntry::GetThisClass()));
        // A null reference is skipped, so the list can end up shorter than the stored count.
        if (entry)
            list.AddTail(entry);
    }
}

void CMatrix_PoolInformation::Serialize(CArchive& ar)
{
    CxArchive& cx = RequireConfigurationArchive(ar, "PoolInformation");
    CMatrix_Component::Serialize(ar);
    // Comes before the lists in both directions, so that in the legacy case this object enters the
    // map ahead of its entries.
    cx.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion << m_Name;
        StoreEntries(cx, m_TargetSide);
        StoreEntries(cx, m_SourceSide);
        return;
    }
    int32_t version = 0;
    ar >> version >> m_Name;
    // The order of the calls is the whole difference: in a version 2 record the first list read
    // goes to the source side, in a version 3 record to the target side.
    if (version >= 3)
    {
        LoadEntries(cx, m_TargetSide, "target-side");
        LoadEntries(cx, m_SourceSide, "source-side");
    }
    else
    {
        LoadEntries(cx, m_SourceSide, "source-side");
        LoadEntries(cx, m_TargetSide, "target-side");
    }
}

// Describe joins this with the display name, as in "{PoolInformation: Routing}".
std::string CMatrix_PoolInformation::GetTypeName() const { return "PoolInformation"; }

std::string CMatrix_PoolInformation::GetDisplayName() const { return m_Name; }
