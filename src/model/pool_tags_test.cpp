// Pool tags: the tag set record, tag groups and the root's numbering, tables and tag stamp.
#include "model/pool_tags.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "core/test_support.h"
#include "model/matrix.h"

namespace pool_tags_test {

using test_support::Bytes;
using test_support::Hex;

// Puts the lowest byte first whatever the host's byte order, to match the stored words: 0x1111
// gives 11 11 and then six zero bytes.
std::string U64(uint64_t v)
{
    std::string out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// Runs `write` on a storing archive over a memory file and returns the bytes written. The inner
// scope closes and destroys the archive before the file's data is taken, so nothing is still
// pending in the archive.
template <class Write>
std::string Build(Write write)
{
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        write(ar);
        ar.Close();
    }
    return file.GetDataString();
}

// --- CmPoolTagSet ------------------------------------------------------------------------------

struct DiffersCase
{
    const char* name;
    CmPoolTagSet a;
    CmPoolTagSet b;
    bool differs;
};

class TagSetDiffers : public ::testing::TestWithParam<DiffersCase>
{
};

// Each case is compared both ways round, since Differs must be symmetric. AssignIfDiffers then
// works on a copy, because the parameter is const and shared.
TEST_P(TagSetDiffers, ComparesTagsMaskAndGroupsButNotTheStamp)
{
    const DiffersCase& c = GetParam();
    EXPECT_EQ(c.a.Differs(c.b), c.differs);
    EXPECT_EQ(c.b.Differs(c.a), c.differs);

    CmPoolTagSet target = c.a;
    EXPECT_EQ(target.AssignIfDiffers(c.b), c.differs);
    // A copy takes all four words, the stamp too; no copy keeps the stamp.
    EXPECT_EQ(target, c.differs ? c.b : c.a);
}

// The fields stand in the order stamp, tags, mask, groups. "OnlyStamp" must keep stamp 1 and not
// take 9. "Groups" differs in the stamp as well, so its copy shows stamp 5 arriving together with
// groups 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagSetDiffers,
    ::testing::Values(DiffersCase{"Equal", {1, 2, 3, 4}, {1, 2, 3, 4}, false},
                      DiffersCase{"OnlyStamp", {1, 2, 3, 4}, {9, 2, 3, 4}, false},
                      DiffersCase{"Tags", {1, 2, 3, 4}, {1, 6, 3, 4}, true},
                      DiffersCase{"Mask", {1, 2, 3, 4}, {1, 2, 7, 4}, true},
                      DiffersCase{"Groups", {1, 2, 3, 4}, {5, 2, 3, 8}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Four distinct words make a swapped pair visible. The initializer order is stamp, tags, mask,
// groups, while the stream has stamp, groups, mask, tags, so 0x4444 is expected second and 0x2222
// last.
TEST(TagSet, StoredFormIsAByteThenStampGroupsMaskTags)
{
    CmPoolTagSet set{0x1111, 0x2222, 0x3333, 0x4444};
    set.Clear();
    EXPECT_EQ(set, CmPoolTagSet{});
    set = {0x1111, 0x2222, 0x3333, 0x4444};
    const std::string stored = Build([&](CxArchive& ar) { set.Serialize(ar); });
    EXPECT_EQ(Hex(stored), Hex(std::string(1, '\0') + U64(0x1111) + U64(0x4444) + U64(0x3333) + U64(0x2222)));

    std::string withByte = stored;
    withByte[0] = 7;  // ignored on load
    CMemFile file(withByte);
    CxArchive ar(&file, CArchive::load);
    CmPoolTagSet loaded;
    loaded.Serialize(ar);
    EXPECT_EQ(loaded, set);
    // Loading must use up exactly what was stored, 1 + 4 * 8 = 33 bytes; otherwise whatever
    // follows a set in a larger record would be read from the wrong place.
    EXPECT_EQ(ar.GetBytesLeft(), 0u);
}

// --- tag groups and the root's numbering ------------------------------------------------------

class PoolTagsTest : public ::testing::Test
{
protected:
    // Creates the group when it is absent. A second call with the same name returns the first
    // group, so tests may use this as a lookup too.
    CMatrix_PoolTagGroup* Group(const char* name) { return m_Root.GetOrCreateTagGroup(name, true); }
    CMatrix_PoolTagGroupEntry* Tag(CMatrix_PoolTagGroup* group, const char* name)
    {
        return m_Root.GetOrCreateTag(group, name, true);
    }

    // Declared before the root, so the fake clock is in place when the root is constructed and is
    // destroyed after it.
    ScopedFakeClock m_Clock;
    CMatrix m_Root;
};

TEST_F(PoolTagsTest, TagsTakeTheLowestFreeBitOfAllGroupsAndGroupsTheirBitOnFirstUse)
{
    CMatrix_PoolTagGroup* g1 = Group("G1");
    CMatrix_PoolTagGroup* g2 = Group("G2");
    EXPECT_EQ(Group("G1"), g1);
    EXPECT_EQ(m_Root.GetOrCreateTagGroup("g1", false), nullptr) << "group names compare with case";
    // The bit comes from Rebuild, which adding a tag triggers; creating a group does not run it.
    EXPECT_EQ(g1->GetGroupBit(), 0u) << "no bit before the first tag";

    CMatrix_PoolTagGroupEntry* a = Tag(g1, "A");
    CMatrix_PoolTagGroupEntry* b = Tag(g2, "B");
    CMatrix_PoolTagGroupEntry* c = Tag(g2, "C");
    EXPECT_EQ(Tag(g2, "B"), b);
    EXPECT_EQ(m_Root.GetOrCreateTag(g2, "D", false), nullptr);
    EXPECT_EQ(m_Root.GetOrCreateTag(nullptr, "A", true), nullptr);
    // Tag bits are numbered across all groups: B is the first tag of G2 but gets 2, because A in
    // G1 already holds 1.
    EXPECT_EQ(a->GetTagBit(), 1u);
    EXPECT_EQ(b->GetTagBit(), 2u);
    EXPECT_EQ(c->GetTagBit(), 4u);
    EXPECT_EQ(b->GetGroup(), g2);
    EXPECT_EQ(g1->GetGroupBit(), 1u);
    EXPECT_EQ(g2->GetGroupBit(), 2u);
    // B and C together: 2 | 4 = 6. With A's bit 1 the tags in use are 7, which makes 8 the next
    // free bit.
    EXPECT_EQ(g2->GetTagMask(), 6u);
    EXPECT_EQ(m_Root.NextFreeTagBit(), 8u);
    EXPECT_EQ(m_Root.NextFreeGroupBit(), 4u);

    // A removed tag frees its bit; the next tag takes it.
    EXPECT_TRUE(m_Root.RemoveTag(g2, b));
    EXPECT_FALSE(m_Root.RemoveTag(g1, c)) << "not a tag of that group";
    // Bits 1 and 4 are still in use, so the gap at 2 is filled before 8 is handed out. E takes it
    // although it joins G1 and B was in G2.
    EXPECT_EQ(m_Root.NextFreeTagBit(), 2u);
    EXPECT_EQ(Tag(g1, "E")->GetTagBit(), 2u);

    // The tables by bit number.
    EXPECT_EQ(m_Root.GetTagGroupsByBit().GetSize(), 64);
    // The index is the bit number, not the bit: G2 has group bit 2 and stands at index 1, and C
    // has tag bit 4 and stands at index 2.
    EXPECT_EQ(m_Root.GetTagGroupsByBit().GetAt(1), g2);
    EXPECT_EQ(m_Root.GetTagsByBit().GetAt(2), c);
    EXPECT_EQ(m_Root.GetTagsByBit().GetAt(1)->GetName(), "E");
}

TEST_F(PoolTagsTest, RemovedTagLeavesAnEmptySlotThatIsStoredAsNull)
{
    CMatrix_PoolTagGroup* g = Group("G");
    CMatrix_PoolTagGroupEntry* a = Tag(g, "A");
    CMatrix_PoolTagGroupEntry* b = Tag(g, "B");
    ASSERT_TRUE(m_Root.RemoveTag(g, a));
    // The array does not close up, so B keeps index 1. Code that walks the entries must expect
    // null.
    ASSERT_EQ(g->GetEntries().GetSize(), 2);
    EXPECT_EQ(g->GetEntries().GetAt(0), nullptr);
    EXPECT_EQ(g->GetEntries().GetAt(1), b);
    EXPECT_EQ(g->GetTagMask(), b->GetTagBit());
    EXPECT_EQ(g->FindTag("A"), nullptr);
    EXPECT_EQ(m_Root.GetTagsByBit().GetAt(0), nullptr);

    // The cast selects the operator that writes an object with its class record, which
    // ReadObjectAs needs to create the group again.
    const std::string stored = Build([&](CxArchive& ar) { ar << static_cast<const CObject*>(g); });
    CMemFile file(stored);
    CxArchive ar(&file, CArchive::load);
    ar.SetCommissioner(&m_Root.GetCommissioner());
    std::unique_ptr<CMatrix_PoolTagGroup> loaded(ar.ReadObjectAs<CMatrix_PoolTagGroup>());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ar.GetBytesLeft(), 0u);
    EXPECT_EQ(loaded->GetName(), "G");
    // The stored bit is kept although the original group still holds it, because Rebuild asks the
    // root for a bit only when the group has none.
    EXPECT_EQ(loaded->GetGroupBit(), g->GetGroupBit());
    ASSERT_EQ(loaded->GetEntries().GetSize(), 2);
    EXPECT_EQ(loaded->GetEntries().GetAt(0), nullptr);
    ASSERT_NE(loaded->GetEntries().GetAt(1), nullptr);
    EXPECT_EQ(loaded->GetEntries().GetAt(1)->GetName(), "B");
    // The tag must point to the newly loaded group and not to `g`. Rebuild sets this for each tag.
    EXPECT_EQ(loaded->GetEntries().GetAt(1)->GetGroup(), loaded.get());
    EXPECT_EQ(loaded->GetTagMask(), b->GetTagBit());
}

TEST_F(PoolTagsTest, RemovingAGroupFreesTheBitsOfItsTags)
{
    CMatrix_PoolTagGroup* kept = Group("Kept");
    CMatrix_PoolTagGroup* gone = Group("Gone");
    ASSERT_NE(Tag(kept, "K"), nullptr);
    CMatrix_PoolTagGroupEntry* a = Tag(gone, "A");
    ASSERT_NE(Tag(gone, "B"), nullptr);
    ASSERT_NE(a, nullptr);
    // Read before the removal, as the tag goes with its group. K has bit 1, A has 2 and B has 4,
    // so 2 is the lowest bit set free.
    const uint64_t freed = a->GetTagBit();
    ASSERT_TRUE(m_Root.RemoveTagGroup(gone));
    EXPECT_FALSE(m_Root.RemoveTagGroup(gone)) << "no longer listed";
    EXPECT_EQ(m_Root.GetOrCreateTagGroup("Gone", false), nullptr);
    EXPECT_EQ(m_Root.NextFreeTagBit(), freed);
    EXPECT_EQ(m_Root.GetTagsByBit().GetAt(PoolTagBitNumber(freed)), nullptr);
}

// Each group gets a tag because a group takes its bit only with its first tag. One tag per group
// uses up both number ranges in the same loop.
TEST_F(PoolTagsTest, AllSixtyFourTagsAndGroupsAreHandedOutThenNoneMore)
{
    std::vector<CMatrix_PoolTagGroup*> groups;
    for (int i = 0; i < 64; ++i)
    {
        CMatrix_PoolTagGroup* group = Group(("G" + std::to_string(i)).c_str());
        ASSERT_NE(Tag(group, "T"), nullptr) << i;
        // The 1 must be 64 bits wide; shifting a plain int this far would be undefined for the
        // upper numbers.
        EXPECT_EQ(group->GetGroupBit(), uint64_t{1} << i);
        groups.push_back(group);
    }
    // 0 stands for "none free", which cannot be confused with a bit, since a bit is never 0.
    EXPECT_EQ(m_Root.NextFreeTagBit(), 0u);
    EXPECT_EQ(m_Root.NextFreeGroupBit(), 0u);
    // With no bit left the root creates no tag at all, rather than one without a bit.
    EXPECT_EQ(Tag(groups[0], "More"), nullptr);

    // A group can still be created with all bits in use. It gets none, and index 63 of the table
    // must stay with the last group that did.
    CMatrix_PoolTagGroup* extra = Group("Extra");
    extra->Rebuild();
    EXPECT_EQ(extra->GetGroupBit(), 0u) << "no bit left: the group keeps 0";
    EXPECT_EQ(m_Root.GetTagGroupsByBit().GetAt(63), groups[63]);
}

// SyncTagStamp compares the caller's stamp with the root's, copies the root's when they differ and
// returns whether they did. A user of the tags keeps its own stamp and so learns of each change
// once.
TEST_F(PoolTagsTest, EveryChangeMovesTheTagStampAndSyncReportsItOnce)
{
    uint64_t stamp = 0;
    EXPECT_FALSE(m_Root.SyncTagStamp(stamp)) << "both 0";
    CMatrix_PoolTagGroup* g = Group("G");
    const uint64_t afterGroup = m_Root.GetTagStamp().GetValue();
    EXPECT_EQ(afterGroup, m_Clock.Now());
    EXPECT_TRUE(m_Root.SyncTagStamp(stamp));
    EXPECT_EQ(stamp, afterGroup);
    EXPECT_FALSE(m_Root.SyncTagStamp(stamp));

    // The fake clock moves only when told to. Without this step the new stamp could equal the old
    // one, and the change could not be seen.
    m_Clock.Advance(1000);
    CMatrix_PoolTagGroupEntry* a = Tag(g, "A");
    EXPECT_GT(m_Root.GetTagStamp().GetValue(), afterGroup);
    EXPECT_TRUE(m_Root.SyncTagStamp(stamp));
    m_Clock.Advance(1000);
    m_Root.RemoveTag(g, a);
    EXPECT_TRUE(m_Root.SyncTagStamp(stamp));
    EXPECT_EQ(stamp, m_Clock.Now());
}

TEST(PoolTagGroup, RenameTrimsAndCollapsesBlanksATagKeepsItsText)
{
    // No commissioner means no root to hand out bits, so the tag bits below are passed by hand.
    // The group's destructor deletes the tag.
    CMatrix_PoolTagGroup group(nullptr, "");
    group.Rename("  two   words ");
    EXPECT_EQ(group.GetName(), "two words");
    group.Rename("a  b    c");
    EXPECT_EQ(group.GetDisplayName(), "a b c");

    CMatrix_PoolTagGroupEntry* tag = group.AddTag(1, "x");
    ASSERT_NE(tag, nullptr);
    // Bit 2 is free, so it is the name that causes the refusal.
    EXPECT_EQ(group.AddTag(2, "x"), nullptr) << "a name once per group";
    tag->Rename("  spaced  ");
    EXPECT_EQ(tag->GetName(), "  spaced  ");
    EXPECT_EQ(tag->GetTypeName(), "Tag");
    EXPECT_EQ(group.GetTypeName(), "PoolTagGroup");
}

// --- tag texts ----------------------------------------------------------------------------------

// Groups: G1 (bit 0) with A (tag 0); G2 (bit 1) with B (1), C (2); group 5 and tag 9 unknown.
class TagTextTest : public PoolTagsTest
{
protected:
    // The order of the Tag calls fixes the numbers: a group gets its bit with its first tag, so G1
    // has bit 0 and G2 bit 1 because A is added before B.
    TagTextTest()
    {
        CMatrix_PoolTagGroup* g1 = Group("G1");
        CMatrix_PoolTagGroup* g2 = Group("G2");
        Tag(g1, "A");
        Tag(g2, "B");
        Tag(g2, "C");
    }
};

// The mask is 0 in the sets of all cases, so the expected texts rest on the tag and group bits
// alone.
struct TextCase
{
    const char* name;
    CmPoolTagSet set;
    CmPoolTagSet other;  // for the missing tags
    const char* tags;
    const char* missing;
};

// The fixture already derives from Test. WithParamInterface adds the parameter without a second
// Test base, which TestWithParam would bring.
class TagTexts : public TagTextTest, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(TagTexts, NameGroupsAndTagsByNumber)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(c.set.FormatTags(&m_Root), c.tags);
    EXPECT_EQ(c.set.FormatMissingTags(&m_Root, c.other), c.missing);
}

// U+2302 before each group name.
#define H "\xE2\x8C\x82"

// In "GroupWithoutItsTags" G2 is present without tags: the full text shows "G2:", the missing text
// leaves it out. 0b100011 means groups 0, 1 and 5, and the error for 5 follows without a comma. In
// "MissingOnlyInSharedGroups" the other set lacks A as well, but it does not have G1, so A is not
// reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagTexts,
    ::testing::Values(
        TextCase{"Empty", {}, {}, "", ""},
        TextCase{"OneGroupEach", {0, 0b111, 0, 0b11}, {0, 0b001, 0, 0b11}, H "G1:A," H "G2:B,C", H "G2:B,C"},
        TextCase{"GroupWithoutItsTags", {0, 0b001, 0, 0b11}, {0, 0, 0, 0b11}, H "G1:A," H "G2:", H "G1:A"},
        TextCase{"UnknownGroupNumber", {0, 0b101, 0, 0b100011}, {0, 0, 0, 0b100011},
                 H "G1:A," H "G2:C<5:error>", H "G1:A," H "G2:C<5:error>"},
        TextCase{"MissingOnlyInSharedGroups", {0, 0b111, 0, 0b11}, {0, 0, 0, 0b10}, H "G1:A," H "G2:B,C",
                 H "G2:B,C"},
        TextCase{"NothingMissing", {0, 0b110, 0, 0b10}, {0, 0b111, 0, 0b11}, H "G2:B,C", ""}),
    [](const auto& info) { return std::string(info.param.name); });

#undef H

TEST_F(TagTextTest, UnknownTagNumberIsShownByNumberAndNoRootGivesNoText)
{
    // Tag bit 9 inside G2's mask without a tag in the table (a tag loaded with a foreign bit).
    CMatrix_PoolTagGroup* g2 = m_Root.GetOrCreateTagGroup("G2", false);
    CMatrix_PoolTagGroupEntry* b = g2->FindTag("B");
    ASSERT_NE(b, nullptr);
    // Empties B's place in the root's table only. B stays in G2, so bit 1 still belongs to G2's
    // tag mask.
    m_Root.GetTagsByBit().SetAt(1, nullptr);
    const CmPoolTagSet set{0, 0b110, 0, 0b10};
    // The unknown tag is written before the heading of its group: bit 1 gives "<1>,", and only
    // then does C bring "G2:".
    EXPECT_EQ(set.FormatTags(&m_Root), "<1>,\xE2\x8C\x82G2:C");
    EXPECT_EQ(set.FormatTags(nullptr), "");
    EXPECT_EQ(set.FormatMissingTags(nullptr, {}), "");
    // The table is derived from the groups and their entries, so rebuilding it brings B back.
    m_Root.RebuildTagIndex();
    EXPECT_EQ(m_Root.GetTagsByBit().GetAt(1), b);
}

// --- older stored forms of a group --------------------------------------------------------------

/// A stored group "Old" of `version`, with `afterName` as the rest of its data.
std::string GroupRecord(int32_t version, const std::string& afterName)
{
    CMatrix_PoolTagGroup current(nullptr, "Old");
    const std::string stored = Build([&](CxArchive& ar) { ar << static_cast<const CObject*>(&current); });
    const std::string name = Build([](CxArchive& ar) { ar << std::string("Old"); });
    // Class record and base part, then the version: taken from the current form.
    const size_t at = stored.find(test_support::U32(CMatrix_PoolTagGroup::kVersion) + name);
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_NE(at, std::string::npos);
    // `at` is where the version starts. It was searched together with the name, as the version
    // bytes alone could also occur earlier in the record. Everything before it is reused
    // unchanged.
    return stored.substr(0, at) + test_support::U32(static_cast<uint32_t>(version)) + name + afterName;
}

TEST_F(PoolTagsTest, OlderGroupFormsLoadWithoutTagsAndGetABit)
{
    Group("Taken");
    // With group bit 1 in use, a loaded group without a bit of its own has to get 2.
    Tag(m_Root.GetOrCreateTagGroup("Taken", false), "T");  // holds group bit 1
    // Version 2: a 32-bit count of 2, then pairs of name and 64-bit tag bit, here "a" with 4 and
    // "b" with 8. The pairs have to be read to reach the end of the record, but they create no
    // tags.
    const std::string v2 = Bytes("02 00 00 00") + Bytes("01 61") + U64(4) + Bytes("01 62") + U64(8);
    // Version 1: a 16-bit count and the names alone, without bits.
    const std::string v1 = Bytes("02 00") + Bytes("01 61") + Bytes("01 62");
    const std::string v3 = Bytes("00 00");  // no group bit yet, an empty entry array
    for (const auto& [version, rest] : {std::pair{2, v2}, std::pair{1, v1}, std::pair{3, v3}})
    {
        CMemFile file(GroupRecord(version, rest));
        CxArchive ar(&file, CArchive::load);
        ar.SetCommissioner(&m_Root.GetCommissioner());
        std::unique_ptr<CMatrix_PoolTagGroup> loaded(ar.ReadObjectAs<CMatrix_PoolTagGroup>());
        ASSERT_TRUE(loaded) << version;
        // Shows that the old pairs or names were read over completely, though nothing of them is
        // kept.
        EXPECT_EQ(ar.GetBytesLeft(), 0u) << version;
        EXPECT_EQ(loaded->GetName(), "Old");
        EXPECT_EQ(loaded->GetEntries().GetSize(), 0) << version;
        EXPECT_EQ(loaded->GetGroupBit(), 2u) << "the root's free group bit, version " << version;
    }
}

TEST_F(PoolTagsTest, OldPairCountBeyondTheStreamIsRefused)
{
    // The counts are 0x7FFFFFFF and 0xFFFFFFFF, the largest signed 32-bit value and the one that
    // reads as -1 when signed. Only one pair follows, so either must end in an archive exception.
    for (const std::string& count : {Bytes("FF FF FF 7F"), Bytes("FF FF FF FF")})
    {
        CMemFile file(GroupRecord(2, count + Bytes("01 61") + U64(1)));
        CxArchive ar(&file, CArchive::load);
        // The unique_ptr takes the object should the load succeed, so a failing test does not leak
        // it.
        EXPECT_THROW(std::unique_ptr<CObject>(ar.ReadObject(nullptr)), CArchiveException) << Hex(count);
    }
}

}  // namespace
