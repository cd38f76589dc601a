// Pool tags: named tags in named groups, and the value record that carries them.
//
// The configuration has at most 64 tags and 64 groups. Each tag is one bit of a 64-bit tag
// mask (1 << tag number), each group one bit of a 64-bit group mask (1 << group number). The
// root hands out the bits and keeps a table of groups and of tags by bit number
// (CMatrix::RebuildTagIndex); tag groups and tags are created and removed only through the
// root, so that numbering, tables and the root's tag stamp stay current.
//
// CmPoolTagSet is how signals, layer infos, requests and the connect engine carry tags:
//
//     stamp   time stamp (100 ns) of an override; 0 in computed sets
//     tags    the tag bits present
//     mask    the tag bits the set governs: the union of the tag masks of its groups (in an
//             override: the tag bits it replaces)
//     groups  the group bits present
//
// Stored form of a set: byte 0, then stamp, groups, mask, tags as uint64 (little-endian).
//
// Texts: each group present, lowest group number first, as "⌂group:tag,tag" (tags by number),
// groups separated by ","; a group number without a group gives "<n:error>", a tag number
// without a tag "<n>".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/archive.h"
#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CCommissioner;
class CMatrix;
class CMatrix_PoolTagGroupEntry;

/// Four words of pool tags (see the file comment). A plain value: copy it freely.
struct CmPoolTagSet
{
    uint64_t stamp = 0;
    uint64_t tags = 0;
    uint64_t mask = 0;
    uint64_t groups = 0;

    /// From the words stamp, tags, mask, groups (the order in which signal states cache a set).
    static CmPoolTagSet FromWords(const std::array<uint64_t, 4>& words)
    {
        return CmPoolTagSet{words[0], words[1], words[2], words[3]};
    }
    /// All four words 0.
    void Clear() { *this = CmPoolTagSet{}; }
    /// True when tags, mask or groups differ; the stamp is not compared.
    bool Differs(const CmPoolTagSet& other) const
    {
        return tags != other.tags || mask != other.mask || groups != other.groups;
    }
    /// Copies all four words when Differs; returns whether it copied.
    bool AssignIfDiffers(const CmPoolTagSet& other)
    {
        if (!Differs(other))
            return false;
        *this = other;
        return true;
    }
    /// Byte 0, then stamp, groups, mask, tags; loading reads and ignores the byte.
    void Serialize(CArchive& ar);
    /// The groups and tags of the set as text, named through `root`'s tables (the open
    /// configuration's root); empty for no root.
    std::string FormatTags(CMatrix* root) const;
    /// For the groups present in both sets: the tags of this set that `other` lacks; a group
    /// with none is left out.
    std::string FormatMissingTags(CMatrix* root, const CmPoolTagSet& other) const;

    friend bool operator==(const CmPoolTagSet&, const CmPoolTagSet&) = default;
};

/// A group of tags. Owns its tags; a removed tag leaves an empty slot in the entries.
class CMatrix_PoolTagGroup : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_PoolTagGroup)

public:
    /// Version of the stored form.
    static constexpr int32_t kVersion = 4;

    /// As the archive creates it.
    CMatrix_PoolTagGroup();
    /// Registers with `commissioner`.
    CMatrix_PoolTagGroup(CCommissioner* commissioner, std::string_view name);
    /// Deletes the tags.
    ~CMatrix_PoolTagGroup() override;

    /// A copy of the name.
    virtual std::string GetName() const { return m_Name; }
    uint64_t GetTagMask() const { return m_TagMask; }
    uint64_t GetGroupBit() const { return m_GroupBit; }
    void SetGroupBit(uint64_t bit) { m_GroupBit = bit; }
    /// The tags in array order; empty slots where tags were removed.
    CComponentPointerArray<CMatrix_PoolTagGroupEntry>& GetEntries() { return m_Entries; }
    const CComponentPointerArray<CMatrix_PoolTagGroupEntry>& GetEntries() const { return m_Entries; }

    /// The first tag whose display name equals `name` (with case); null when none.
    CMatrix_PoolTagGroupEntry* FindTag(std::string_view name) const;
    /// Null when the name is taken; otherwise a new tag (this group, name, bit) is appended and
    /// the group rebuilt. Use CMatrix::GetOrCreateTag, which hands out the bit.
    CMatrix_PoolTagGroupEntry* AddTag(uint64_t tagBit, std::string_view name);
    /// False when the tag is not in the group; otherwise empties its slot, deletes it and
    /// rebuilds. Use CMatrix::RemoveTag.
    bool RemoveTag(CMatrix_PoolTagGroupEntry* tag);
    /// Stores the text trimmed at both ends with runs of blanks collapsed to one.
    void Rename(std::string_view text);
    /// Takes a free group bit from the root when it has none, then recomputes the tag mask
    /// and sets every tag's group to this one.
    void Rebuild();

    void Serialize(CArchive& ar) override;
    /// Deletes the tags, then the group (both deferred).
    void Delete() override;
    /// "PoolTagGroup".
    std::string GetTypeName() const override;
    /// The name.
    std::string GetDisplayName() const override;

private:
    uint64_t m_TagMask = 0;
    uint64_t m_GroupBit = 0;
    std::string m_Name;
    CComponentPointerArray<CMatrix_PoolTagGroupEntry> m_Entries{this, eeComponentPointer_Watch, false};
};

/// One tag: a name unique within its group and one tag bit.
class CMatrix_PoolTagGroupEntry : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CMatrix_PoolTagGroupEntry)

public:
    /// Version of the stored form.
    static constexpr int32_t kVersion = 1;

    /// As the archive creates it.
    CMatrix_PoolTagGroupEntry();
    /// Takes the group's commissioner.
    CMatrix_PoolTagGroupEntry(CMatrix_PoolTagGroup* group, std::string_view name, uint64_t tagBit);
    ~CMatrix_PoolTagGroupEntry() override;

    CMatrix_PoolTagGroup* GetGroup() const { return m_Group.Get(); }
    void SetGroup(CMatrix_PoolTagGroup* group) { m_Group = group; }
    const std::string& GetName() const { return m_Name; }
    uint64_t GetTagBit() const { return m_TagBit; }
    /// Stores the text unchanged.
    void Rename(std::string_view text) { m_Name = text; }

    void Serialize(CArchive& ar) override;
    /// "Tag".
    std::string GetTypeName() const override;
    /// The name.
    std::string GetDisplayName() const override;

private:
    CComponentPointer<CMatrix_PoolTagGroup> m_Group{this, eeComponentPointer_Watch};
    std::string m_Name;
    uint64_t m_TagBit = 0;
};

/// The number of the lowest set bit of `bits` (0..63), or -1 for 0.
inline int PoolTagBitNumber(uint64_t bits) { return bits ? __builtin_ctzll(bits) : -1; }
