/*
 * Drives the tag module with hand-built Ember+ requests and checks three outcomes: the answer
 * text, the tag overrides held by the signal or its layer info, and the frames published as the
 * clock advances. The fixture supplies one source signal on one pooled layer, with tags HD and UHD
 * in group Format and North in group Region. A layer is addressed by the position at which the
 * module met it, so a directory request has to precede a source set. In the expected strings, C
 * and P stand for the CONTEXT and PRIVATE numbers of the published tree.
 */
#include "modules/tag_modifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "gadgets/reflect_test_support.h"
#include "model/pool_tags.h"
#include "model/signal_layer_info.h"
#include "modules/module_test_support.h"

namespace tag_modifier_test {

using reflect_test::Directory;
using reflect_test::Node;
using reflect_test::Value;
using Strings = std::vector<std::string>;

class TagModifier : public module_test::CModuleFixture
{
protected:
    // The creation order matters to the expected strings: HD, UHD and North come out as tag
    // numbers 0, 1 and 2, Format and Region as groups 0 and 1. Creating another tag or group ahead
    // of these would shift the P and C numbers and the enumeration positions.
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_Layer->SetPoolInformation(Root().FindPoolInformation("Studio Pool", true));
        m_Format = Root().GetOrCreateTagGroup("Format", true);
        m_HD = Root().GetOrCreateTag(m_Format, "HD", true);
        m_UHD = Root().GetOrCreateTag(m_Format, "UHD", true);
        m_Region = Root().GetOrCreateTagGroup("Region", true);
        m_North = Root().GetOrCreateTag(m_Region, "North", true);
        m_Signal = Source("Cam 1");
        m_Module = AddModule<CModule_TagModifier>("Tags");
        m_Module->SetSignal(m_Signal);
    }
    CmSignal_LayerInfo& Info() { return *m_Signal->GetLayerInfo(m_Layer); }
    // The tree numbers groups and tags from 1 while bit numbers start at 0, hence the added one:
    // Format has bit 0 and is addressed as 1.
    static uint32_t Number(const CMatrix_PoolTagGroup* group) { return PoolTagBitNumber(group->GetGroupBit()) + 1; }
    static uint32_t Number(const CMatrix_PoolTagGroupEntry* tag) { return PoolTagBitNumber(tag->GetTagBit()) + 1; }
    // The source value that selects exactly this tag. Values below 4 are reserved, so UHD with bit
    // number 1 gives 5 and North with bit number 2 gives 6.
    static int32_t Pick(const CMatrix_PoolTagGroupEntry* tag) { return 4 + PoolTagBitNumber(tag->GetTagBit()); }
    std::string Ask(std::vector<CEmber_Node*> children) { return reflect_test::Answer(*m_Module, std::move(children)); }
    /// A source set of group `group` on the first layer met.
    std::string SetSource(const CMatrix_PoolTagGroup* group, int32_t value)
    {
        // Context 1 is the source tree and context 0 the first layer position; the value inside is
        // keyed by group number, because a source holds one choice per group.
        return Ask({Node(1, {Node(0, {Value(Number(group), value)})})});
    }
    std::string SetTarget(const CMatrix_PoolTagGroupEntry* tag, int32_t value)
    {
        // Context 2 is the target tree. Here the group is a context of its own and the value is
        // keyed by tag, because a target holds one state per tag.
        return Ask({Node(2, {Node(Number(tag->GetGroup()), {Value(Number(tag), value)})})});
    }

    CMatrix_PoolTagGroup* m_Format = nullptr;
    CMatrix_PoolTagGroup* m_Region = nullptr;
    CMatrix_PoolTagGroupEntry* m_HD = nullptr;
    CMatrix_PoolTagGroupEntry* m_UHD = nullptr;
    CMatrix_PoolTagGroupEntry* m_North = nullptr;
    CmSignal* m_Signal = nullptr;
    CModule_TagModifier* m_Module = nullptr;
};

TEST_F(TagModifier, TheDirectoryOfASourceListsItsLayersGroupsAndTags)
{
    const std::string answer = Ask({Directory()});
    EXPECT_NE(answer.find("A2='Tags'"), std::string::npos) << answer;
    EXPECT_NE(answer.find("C1{A1='Source',C0{A1='"), std::string::npos) << answer;
    EXPECT_NE(answer.find("A2='Video'"), std::string::npos) << answer;
    // Not a target: "through" is hidden; tag n is entry 4 + n, other groups' tags are hidden.
    EXPECT_NE(answer.find("P1{A1='Format',A6=true,A8='~<through>\n<default>\n~...\n~...\nHD\nUHD',A3=1}"),
              std::string::npos)
        << answer;
    // North is tag number 2 and so sits at entry 6. The hidden entries 4 and 5 keep the places of
    // HD and UHD, so an entry's index equals the value to send whatever the group.
    EXPECT_NE(answer.find("P2{A1='Region',A6=true,A8='~<through>\n<default>\n~...\n~...\n~\n~\nNorth',A3=1}"),
              std::string::npos)
        << answer;
    EXPECT_EQ(answer.find("C2{"), std::string::npos) << "a source only has no target node";
}

TEST_F(TagModifier, ASignalThatIsSourceAndTargetHasBothNodes)
{
    // Giving the source a target layer as well makes it appear on both sides, which also unhides
    // the "through" entry of the source enumeration.
    m_Signal->SetTargetLayer(m_Layer, 9);
    const std::string answer = Ask({Directory()});
    EXPECT_NE(answer.find("C1{A1='Source'"), std::string::npos) << answer;
    EXPECT_NE(answer.find("A8='<through>\n<default>"), std::string::npos) << "through is offered" << answer;
    EXPECT_NE(answer.find("C2{A1='Target',C1{A1='TagGroup#00',A2='Format',P1{A1='HD',A6=true,"
                          "A8='<any>\n~X1\n~\n~\nFalse\nTrue',A3=0},P2{A1='UHD'"),
              std::string::npos)
        << answer;
}

TEST_F(TagModifier, SourceSetsPickOneTagClearToDefaultAndIgnoreOtherValues)
{
    reflect_test::CFrameRecorder frames;
    test_support::TraceCapture trace;
    Ask({Directory()});  // meets the layer: position 0

    EXPECT_EQ(SetSource(m_Format, Pick(m_UHD)), "") << "sets answer nothing";
    Run();
    CmPoolTagSet set = Info().GetTagOverride();
    // An override has three parts: the chosen tag, the mask of the whole group, which also states
    // that HD is off, and the group's own bit.
    EXPECT_EQ(set.tags, m_UHD->GetTagBit());
    EXPECT_EQ(set.mask, m_Format->GetTagMask());
    EXPECT_EQ(set.groups, m_Format->GetGroupBit());
    EXPECT_EQ(CModule_TagModifier::GetSourceValue(Info(), *m_Format), Pick(m_UHD));
    EXPECT_NE(trace.Text().find(" - set 1 to Format:UHD on {Layer: Video} for "), std::string::npos) << trace.Text();
    // Takes away the frames recorded so far, so that the first shape read after the advance comes
    // from the delayed refresh.
    frames.TakeShapes();
    Advance(100);
    const Strings published = frames.TakeShapes();
    ASSERT_FALSE(published.empty()) << "republished 100 ms after the change";
    // The refresh carries values only, without identifiers or enumerations: Format shows 5 for
    // UHD, and the untouched Region stays at 1, default.
    EXPECT_NE(published[0].find("C1{C0{P1{A3=" + std::to_string(Pick(m_UHD)) + "},P2{A3=1}}}"), std::string::npos)
        << published[0];

    // Values 2, 3 and beyond the tags change nothing, trace nothing and publish nothing.
    const auto sets = [&] {
        const std::string text = trace.Text();
        size_t count = 0;
        for (size_t at = text.find(" - set "); at != std::string::npos; at = text.find(" - set ", at + 1))
            ++count;
        return count;
    };
    const size_t before = sets();
    // 68 is 4 + 64, one past tag number 63.
    for (int32_t inert : {2, 3, 68})
        SetSource(m_Format, inert);
    // Twice the refresh delay, so a republication started by one of these sets would have shown up
    // by now.
    Advance(200);
    EXPECT_EQ(Info().GetTagOverride(), set);
    EXPECT_EQ(sets(), before);
    EXPECT_TRUE(frames.TakeShapes().empty());

    SetSource(m_Format, 1);
    EXPECT_EQ(Info().GetTagOverride().mask, 0u) << "default: the group is no longer explicit";
    EXPECT_EQ(CModule_TagModifier::GetSourceValue(Info(), *m_Format), 1);
}

TEST_F(TagModifier, AllTagsOfAGroupAreThroughOnATargetAndDefaultOtherwise)
{
    Ask({Directory()});
    // Value 0 stores every tag of the group. The stored override is the same in both checks below;
    // its reading changes from 1 to 0 once the signal is also a target, so the value depends on
    // the signal's role and not on the tags alone.
    SetSource(m_Format, 0);
    EXPECT_EQ(Info().GetTagOverride().tags, m_Format->GetTagMask());
    EXPECT_EQ(CModule_TagModifier::GetSourceValue(Info(), *m_Format), 1) << "a source only";
    m_Signal->SetTargetLayer(m_Layer, 9);
    EXPECT_EQ(CModule_TagModifier::GetSourceValue(Info(), *m_Format), 0);
}

TEST_F(TagModifier, ATagOfAnotherGroupIsRefusedWithATraceLine)
{
    test_support::TraceCapture trace;
    m_Signal->SetTargetLayer(m_Layer, 9);
    Ask({Directory()});
    // Sends 6, the value of North, to group Format. The number names an existing tag, so it is the
    // group membership check that stops it.
    SetSource(m_Format, Pick(m_North));
    EXPECT_EQ(Info().GetTagOverride(), CmPoolTagSet{});
    EXPECT_NE(trace.Text().find("refused: the tag is not of the group Format"), std::string::npos) << trace.Text();
    // The same mismatch on the target side: North's tag number 3 placed under the context of
    // Format.
    Ask({Node(2, {Node(Number(m_Format), {Value(Number(m_North), 5)})})});
    EXPECT_EQ(m_Signal->GetTagOverride(), CmPoolTagSet{});
}

TEST_F(TagModifier, ATargetTagSetTrueThenNotSetPublishesFiveThenZero)
{
    reflect_test::CFrameRecorder frames;
    test_support::TraceCapture trace;
    CmSignal* target = Target("Monitor 1");
    // An own entry for HD makes group Format explicitly set on this signal while Region stays
    // unset. The inherited values checked at the end rest on that difference.
    target->GetTagEntries().Add(m_HD);  // the signal's own setting: HD
    m_Module->SetSignal(target);
    Ask({Directory()});

    SetTarget(m_UHD, 5);
    EXPECT_EQ(m_Signal->GetTagOverride(), CmPoolTagSet{}) << "the source is not touched";
    EXPECT_TRUE(target->GetTagOverride().tags & m_UHD->GetTagBit());
    EXPECT_NE(trace.Text().find("[\u2302Format:UHD] - 5"), std::string::npos) << trace.Text();
    Advance(100);
    Strings published = frames.TakeShapes();
    ASSERT_FALSE(published.empty());
    // HD still reports 0 although it is in the signal's own entries: the published value reflects
    // the override, not the resulting tag state.
    EXPECT_NE(published.back().find("C2{C1{P1{A3=0},P2{A3=5}}"), std::string::npos) << published.back();
    EXPECT_NE(Ask({Directory()}).find("A1='UHD',A6=true,A8='<True>"), std::string::npos);

    SetTarget(m_UHD, 0);
    Advance(100);
    published = frames.TakeShapes();
    ASSERT_FALSE(published.empty());
    EXPECT_NE(published.back().find("P2{A3=0}"), std::string::npos) << published.back();
    const std::string answer = Ask({Directory()});
    // With the override gone, the text in angle brackets shows what UHD inherits. Format is set to
    // HD alone, so UHD resolves to False, whereas Region has no setting and North resolves to any.
    EXPECT_NE(answer.find("A1='UHD',A6=true,A8='<False>"), std::string::npos)
        << "inherited from the own HD setting of the group" << answer;
    EXPECT_NE(answer.find("A1='North',A6=true,A8='<any>"), std::string::npos) << answer;
    // Target values are 0, 4 and 5. The mask is already empty after the previous set, so it would
    // become non-zero if 3 were taken as a state.
    EXPECT_EQ(SetTarget(m_HD, 3), "");
    EXPECT_EQ(target->GetTagOverride().mask, 0u) << "3 is no target value";
}

TEST_F(TagModifier, MoreThanTenCharactersOfCurrentTagsShowAsDefault)
{
    m_Signal->GetLayerInfo(m_Layer)->GetTagEntries().Add(m_HD);
    Root().TouchTags();
    EXPECT_NE(Ask({Directory()}).find("<HD>"), std::string::npos);
    m_UHD->Rename("Ultra High Definition");
    // Two tags of one group cannot be chosen by a single source set, so the override is written
    // directly. Joined, the names read "HD, Ultra High Definition", 25 characters, well over the
    // limit of ten, while "HD" alone fits.
    CmPoolTagSet both{1, m_HD->GetTagBit() | m_UHD->GetTagBit(), m_Format->GetTagMask(), m_Format->GetGroupBit()};
    ASSERT_TRUE(Info().SetTagOverride(both));
    const std::string answer = Ask({Directory()});
    EXPECT_EQ(answer.find("<HD, Ultra"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<default>\n~...\n~...\nHD\nUltra High Definition"), std::string::npos) << answer;
}

TEST_F(TagModifier, StoredWithItsSignalAndRegisteredAfterLoading)
{
    const std::filesystem::path path = m_Folder.Path() / "Tags.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    // Closing the document ends the use of the fixture's signal and module pointers; from here on
    // the objects are looked up again through the root.
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    auto* module = DynamicDowncast<CModule_TagModifier>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    ASSERT_NE(module->GetSignal(), nullptr);
    EXPECT_EQ(module->GetSignal()->GetName(), "Cam 1");
    EXPECT_EQ(module->GetReflectPath(), "Modules\n" + module->GetRsnIdentifier());
}

}  // namespace tag_modifier_test
