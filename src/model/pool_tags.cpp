/*
 * Manages pool tags as bits in 64-bit words. A group has one bit of its own and a mask joined from
 * the bits of its tags; a tag set stores such words, and its text methods turn them back into
 * names through the matrix's by-bit tables. Adding, removing and loading tags end in Rebuild,
 * which restores what is derived: the mask, each tag's link to its group and a group bit if there
 * is none.
 */
#include "model/pool_tags.h"

#include <climits>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/matrix.h"

MV_IMPLEMENT_SERIAL(CMatrix_PoolTagGroup, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CMatrix_PoolTagGroupEntry, CMatrix_Component, 1)

namespace {

/// U+2302, the mark before a group name in tag texts.
constexpr const char* kGroupMark = "\xE2\x8C\x82";

/// Calls `each` with the number of every set bit of `bits`, lowest first.
template <class Each>
void ForEachBit(uint64_t bits, Each&& each)
{
    while (bits)
    {
        // __builtin_ctzll is undefined for 0, which the loop condition rules out. Clearing the
        // lowest set bit each round makes binary 1010 call each(1), then each(3).
        const int n = __builtin_ctzll(bits);
        each(n);
        bits &= bits - 1;
    }
}

/// The walk both tag texts share: for each group of `groups` the tags of `tags` in that group.
/// A group whose tag list is empty is appended only when `keepEmpty` is set.
std::string FormatGroups(CMatrix* root, uint64_t groups, uint64_t tags, bool keepEmpty)
{
    // Names can only be looked up through the matrix, so without one the text is empty.
    if (!root)
        return {};
    std::string text;
    ForEachBit(groups, [&](int g) {
        const CMatrix_PoolTagGroup* group = root->GetTagGroupsByBit().GetAt(g);
        // A group bit with no group behind it shows up as, for example, "<3:error>", and the walk
        // goes on with the next group.
        if (!group)
        {
            text += "<" + std::to_string(g) + ":error>";
            return;
        }
        std::string list;
        bool first = true;
        // The group's mask picks its own tags out of the set, so a tag bit outside the listed
        // groups does not appear.
        ForEachBit(tags & group->GetTagMask(), [&](int n) {
            const CMatrix_PoolTagGroupEntry* tag = root->GetTagsByBit().GetAt(n);
            if (!tag)
            {
                text += "<" + std::to_string(n) + ">";
                return;
            }
            if (!first)
                list += ',';
            first = false;
            list += tag->GetDisplayName();
        });
        // No tag was added to the list. FormatTags still wants the bare group name;
        // FormatMissingTags drops the group, as nothing is missing in it.
        if (first && !keepEmpty)
            return;
        // One comma separates both tags and groups, and the mark shows where a group begins:
        // "⌂Area:N,S,⌂Type:" is a group with two tags followed by one with none.
        if (!text.empty())
            text += ',';
        text += kGroupMark;
        text += group->GetDisplayName();
        text += ':';
        text += list;
    });
    return text;
}

/// Collapses runs of blanks to one and trims white space at both ends.
std::string TidyName(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    std::string result;
    for (size_t i = begin; i < end; ++i)
    {
        // Only spaces are collapsed: "  a   b " becomes "a b", while a tab or line break between
        // words is copied as it is.
        if (text[i] == ' ' && !result.empty() && result.back() == ' ')
            continue;
        result += text[i];
    }
    return result;
}

}  // namespace

// =============================================================================================
// CmPoolTagSet

void CmPoolTagSet::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        // The leading byte is written as 0 and skipped on loading; the four fields after it must
        // keep the same order in both directions.
        ar << uint8_t{0} << stamp << groups << mask << tags;
        return;
    }
    uint8_t ignored = 0;
    ar >> ignored >> stamp >> groups >> mask >> tags;
}

std::string CmPoolTagSet::FormatTags(CMatrix* root) const { return FormatGroups(root, groups, tags, true); }

std::string CmPoolTagSet::FormatMissingTags(CMatrix* root, const CmPoolTagSet& other) const
{
    // Looks only at groups both sets have, and at tags this set has and the other lacks. With
    // groups 011 and 110 just 010 is left; tags 1101 against 0101 leave 1000.
    return FormatGroups(root, groups & other.groups, tags & ~other.tags, false);
}

// =============================================================================================
// CMatrix_PoolTagGroup

CMatrix_PoolTagGroup::CMatrix_PoolTagGroup() = default;

// Takes the name as given, unlike Rename, and leaves the group bit to Rebuild.
CMatrix_PoolTagGroup::CMatrix_PoolTagGroup(CCommissioner* commissioner, std::string_view name)
    : CMatrix_Component(commissioner), m_Name(name)
{
}

CMatrix_PoolTagGroup::~CMatrix_PoolTagGroup() { m_Entries.DeleteAll(); }

void CMatrix_PoolTagGroup::Delete()
{
    // The base releases this group's pointers, which would leave the tags without an owner.
    for (auto& slot : m_Entries)
        if (CMatrix_PoolTagGroupEntry* tag = slot.Get())
            tag->Delete();
    CMatrix_Component::Delete();
}

// Matches the exact name, case included. The null test is needed because RemoveTag empties a slot
// without shortening the array.
CMatrix_PoolTagGroupEntry* CMatrix_PoolTagGroup::FindTag(std::string_view name) const
{
    for (const auto& slot : m_Entries)
    {
        CMatrix_PoolTagGroupEntry* tag = slot.Get();
        if (tag && tag->GetDisplayName() == name)
            return tag;
    }
    return nullptr;
}

// Returns null and changes nothing when the group already has a tag of that name. The bit is the
// caller's choice and goes into the mask as a value, not as a bit number.
CMatrix_PoolTagGroupEntry* CMatrix_PoolTagGroup::AddTag(uint64_t tagBit, std::string_view name)
{
    if (FindTag(name))
        return nullptr;
    auto* tag = new CMatrix_PoolTagGroupEntry(this, name, tagBit);
    m_Entries.Add(tag);
    Rebuild();
    return tag;
}

bool CMatrix_PoolTagGroup::RemoveTag(CMatrix_PoolTagGroupEntry* tag)
{
    // A null tag and a tag of another group both end as -1 and are refused.
    const int index = tag ? m_Entries.IndexOf(tag) : -1;
    if (index < 0)
        return false;
    // The slot lets go of the tag before it is deleted, and Rebuild then takes its bit out of the
    // mask.
    m_Entries.ElementAt(index).Reset();
    // Signals and the root's tables may still hold the tag: it is parked, not freed.
    tag->Delete();
    Rebuild();
    return true;
}

void CMatrix_PoolTagGroup::Rename(std::string_view text) { m_Name = TidyName(text); }

void CMatrix_PoolTagGroup::Rebuild()
{
    // Only a group without a bit gets one. With no matrix to ask, the bit stays 0 and a later
    // Rebuild can still assign it.
    if (m_GroupBit == 0)
        if (CMatrix* root = GetMatrix())
            m_GroupBit = root->NextFreeGroupBit();
    // Built up from zero because OR can only add bits: tags 0x1, 0x4 and 0x10 give 0x15, and 0x11
    // once 0x4 is removed.
    m_TagMask = 0;
    for (auto& slot : m_Entries)
    {
        CMatrix_PoolTagGroupEntry* tag = slot.Get();
        if (!tag)
            continue;
        // A tag's record holds just its name and bit, so the link to the group has to be set again
        // after loading.
        tag->SetGroup(this);
        // Loaded tags have no stored identity: they join this group's configuration.
        if (!tag->GetCommissioner() && GetCommissioner())
            tag->SetCommissioner(GetCommissioner());
        m_TagMask |= tag->GetTagBit();
    }
}

void CMatrix_PoolTagGroup::Serialize(CArchive& ar)
{
    CxArchive& cx = RequireConfigurationArchive(ar, "PoolTagGroup");
    CMatrix_Component::Serialize(ar);
    cx.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion << m_Name << m_GroupBit;
        // Emptied slots are counted as well, because the loop below makes one WriteObject call for
        // each slot.
        ar.WriteCount(static_cast<uint64_t>(m_Entries.GetSize()));
        for (const auto& slot : m_Entries)
            ar.WriteObject(slot.Get());
        return;
    }
    int32_t version = 0;
    ar >> version >> m_Name;
    // Version 3 records have tags but no group bit; Rebuild supplies one at the end if it is still
    // 0.
    if (version > 3)
        ar >> m_GroupBit;
    if (version >= 3)
    {
        // Every object reference takes at least a 16-bit tag.
        const uint64_t count = ar.ReadCount(2);
        // The count is cast to int for SetSize, so anything above INT_MAX has to be refused first.
        if (count > static_cast<uint64_t>(INT_MAX))
            ar.ThrowArchive(CArchiveException::endOfFile);
        m_Entries.DeleteAll();
        m_Entries.SetSize(static_cast<int>(count));
        for (int i = 0; i < m_Entries.GetSize(); ++i)
            m_Entries.SetAt(i, static_cast<CMatrix_PoolTagGroupEntry*>(
                                   ar.ReadOwnedObject(CMatrix_PoolTagGroupEntry::GetThisClass())));
    }
    else if (version == 2)
    {
        // Name and bit pairs of an old form: read and dropped.
        int32_t count = 0;
        ar >> count;
        // Tested before the cast to unsigned below, which would turn -1 into the largest 64-bit
        // value.
        if (count < 0)
        {
            TraceAlert("\v*** PoolTagGroup \"%s\": negative count %d of old tags\v", m_Name.c_str(), count);
            ar.ThrowArchive(CArchiveException::endOfFile);
        }
        // A pair takes at least a string length byte and eight bytes.
        ar.EnsureAvailable(static_cast<uint64_t>(count), 9);
        // The pairs have no use any more but must be read to the last byte, or the next object in
        // the archive would start at the wrong place.
        for (int32_t i = 0; i < count; ++i)
        {
            uint64_t bit = 0;
            (void)ar.ReadString();
            ar >> bit;
        }
    }
    else
    {
        // The oldest form has bare names, each taking at least its length byte.
        const uint64_t count = ar.ReadCount(1);
        for (uint64_t i = 0; i < count; ++i)
            (void)ar.ReadString();
    }
    // Runs for each version, since neither the mask nor the tags' links to the group are stored.
    Rebuild();
}

std::string CMatrix_PoolTagGroup::GetTypeName() const { return "PoolTagGroup"; }

std::string CMatrix_PoolTagGroup::GetDisplayName() const { return m_Name; }

// =============================================================================================
// CMatrix_PoolTagGroupEntry

CMatrix_PoolTagGroupEntry::CMatrix_PoolTagGroupEntry() = default;

CMatrix_PoolTagGroupEntry::CMatrix_PoolTagGroupEntry(CMatrix_PoolTagGroup* group, std::string_view name,
                                                     uint64_t tagBit)
    : CMatrix_Component(group), m_Name(name), m_TagBit(tagBit)
{
    m_Group = group;
}

CMatrix_PoolTagGroupEntry::~CMatrix_PoolTagGroupEntry() = default;

// Does not call the base's Serialize, so a loaded tag has no configuration until the group's
// Rebuild passes on its own.
void CMatrix_PoolTagGroupEntry::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        ar << kVersion << m_Name << m_TagBit;
        return;
    }
    int32_t version = 0;
    ar >> version >> m_Name >> m_TagBit;
}

std::string CMatrix_PoolTagGroupEntry::GetTypeName() const { return "Tag"; }

// FindTag compares this text and the tag texts print it, so a change here would affect both.
std::string CMatrix_PoolTagGroupEntry::GetDisplayName() const { return m_Name; }
