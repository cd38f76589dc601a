/*
 * Checks how a box stands in for a set of signals: a role links one signal per box, so an entry
 * captured through one box can be recalled into another. The fixture builds one space with two
 * boxes, a target role and a source role, and links each role in both boxes. Capture tests run a
 * template entry over a box, recall the result and compare what reached m_Sink.posted. The
 * remaining tests cover names, look-ups, links and the archive records, where a loaded model is
 * compared with the fixture's own signals.
 */
#include "storage/boxing.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/archive_round_trip_test_support.h"
#include "storage/boxed_entries.h"
#include "storage/storage_template.h"
#include "storage/storage_test_support.h"
#include "storage/stored_entries.h"

namespace boxing_test {

using namespace archive_test;
using storage_test::SPosted;

class Boxing : public storage_test::StorageFixture
{
protected:
    // The order of creation matters: the tests expect the automatic names that follow from it,
    // such as "New Box" for m_A and "New Box 1" for m_B.
    Boxing()
    {
        m_Core = std::make_unique<CBoxing_Core>(Commissioner());
        m_Space = m_Core->AddSpace();
        m_A = m_Space->AddBox();
        m_B = m_Space->AddBox();
        m_TargetRole = m_Space->AddMapEntry(eeBoxingEntry_Target);
        m_SourceRole = m_Space->AddMapEntry(eeBoxingEntry_Source);
        m_OutA = MakeTarget("Out A");
        m_OutB = MakeTarget("Out B");
        m_InA = MakeSignal("In A");
        m_InB = MakeSignal("In B");
        m_House = MakeSignal("House");
        m_TargetRole->SetLink(m_A, m_OutA);
        m_TargetRole->SetLink(m_B, m_OutB);
        m_SourceRole->SetLink(m_A, m_InA);
        m_SourceRole->SetLink(m_B, m_InB);
    }
    ~Boxing() override
    {
        // Members are destroyed after this body has run, so without the reset the model and its
        // links would outlive DeleteAll.
        m_Core.reset();
        DeleteAll();
    }

    /// Component mode (signals written as references) with the boxing classes written in full,
    /// as the configuration file holds them.
    ArchiveSetup BoxingSetup()
    {
        return ArchiveSetup{Commissioner(), nullptr,
                            {CBoxing_Core::GetThisClass(), CBoxing_Space::GetThisClass(), CBoxing_Box::GetThisClass(),
                             CBoxing_MapEntry::GetThisClass(), CBoxing_MapLink::GetThisClass()}};
    }

    /// What a save from `box` captures through the target role (capture kind 1).
    std::vector<CMatrix_Store*> CaptureFrom(CBoxing_Box* box, int32_t kind = 1)
    {
        // The template entry lives for this call alone, while the captured entries go to the
        // caller as plain pointers, which the tests delete after checking them.
        CMatrix_StorageTemplateEntry entry(Commissioner(), m_TargetRole, kind);
        std::vector<CMatrix_Store*> list;
        entry.CaptureInto(list, box);
        return list;
    }

    std::unique_ptr<CBoxing_Core> m_Core;
    CBoxing_Space* m_Space = nullptr;
    CBoxing_Box* m_A = nullptr;
    CBoxing_Box* m_B = nullptr;
    CBoxing_MapEntry* m_TargetRole = nullptr;
    CBoxing_MapEntry* m_SourceRole = nullptr;
    CmSignal* m_OutA = nullptr;
    CmSignal* m_OutB = nullptr;
    CmSignal* m_InA = nullptr;
    CmSignal* m_InB = nullptr;
    CmSignal* m_House = nullptr;
};

TEST_F(Boxing, AutomaticNamesSkipTakenOnesWithoutRegardToCase)
{
    EXPECT_EQ(m_Space->GetName(), "New Space");
    EXPECT_EQ(m_Core->AddSpace()->GetName(), "New Space 1");
    EXPECT_EQ(m_A->GetName(), "New Box");
    EXPECT_EQ(m_B->GetName(), "New Box 1");
    m_B->SetName("new box 1");
    // The renamed box still blocks "New Box 1" because case is ignored, so the next free number is
    // 2.
    EXPECT_EQ(m_Space->AddBox()->GetName(), "New Box 2");
    // Role names start at 1 instead of a bare name, and target and source roles count separately.
    EXPECT_EQ(m_TargetRole->GetName(), "Target Entry 1");
    EXPECT_EQ(m_SourceRole->GetName(), "Source Entry 1");
    EXPECT_EQ(m_Space->AddMapEntry(eeBoxingEntry_Target)->GetName(), "Target Entry 2");
    EXPECT_EQ(m_Space->AddMapEntry(7)->GetName(), "Source Entry 2");
}

TEST_F(Boxing, LookupsByName)
{
    m_Space->SetName("studio a");
    EXPECT_EQ(m_Core->FindSpaceByName("  Studio   A "), m_Space);
    EXPECT_EQ(m_Core->FindSpaceByName("Studio B"), nullptr);
    EXPECT_EQ(m_Space->FindBoxByName("NEW BOX 1"), m_B);
    EXPECT_EQ(m_Space->FindBoxByName(" New Box 1"), nullptr);  // boxes are not trimmed
    EXPECT_EQ(m_Space->FindMapEntryByName("target entry 1"), m_TargetRole);
}

TEST_F(Boxing, ATargetSignalServesOneTargetRoleAndBoxOnly)
{
    CBoxing_MapEntry* second = m_Space->AddMapEntry(eeBoxingEntry_Target);
    CmSignal* shared = MakeTarget("Shared");
    // This replaces m_OutA as the target in box A, which is why m_OutA finds no role at the end.
    m_TargetRole->SetLink(m_A, shared);
    // Binding the signal to a second role takes it from the first, whose link in A disappears as a
    // whole instead of staying without a signal.
    second->SetLink(m_B, shared);
    EXPECT_EQ(m_TargetRole->SignalIn(m_A), nullptr);
    EXPECT_EQ(m_TargetRole->FindLink(m_A), nullptr);
    EXPECT_EQ(second->SignalIn(m_B), shared);

    // Rebinding one role in one box changes its one link.
    CBoxing_MapLink* link = second->SetLink(m_B, m_OutB);
    // The same link object comes back with the new signal, so a pointer held to it stays valid.
    EXPECT_EQ(second->SetLink(m_B, shared), link);
    EXPECT_EQ(second->GetLinks().GetSize(), 1);

    // Source signals may serve several roles and boxes.
    CBoxing_MapEntry* otherSource = m_Space->AddMapEntry(eeBoxingEntry_Source);
    otherSource->SetLink(m_B, m_InA);
    EXPECT_EQ(m_SourceRole->SignalIn(m_A), m_InA);
    EXPECT_EQ(otherSource->SignalIn(m_B), m_InA);
    // The reverse look-up is per box: m_InA leads to one role in A and to another in B.
    EXPECT_EQ(m_A->FindSourceEntryForSignal(m_InA), m_SourceRole);
    EXPECT_EQ(m_B->FindSourceEntryForSignal(m_InA), otherSource);
    EXPECT_EQ(m_A->FindEntryForSignal(m_OutA), nullptr);  // unbound above
    EXPECT_TRUE(second->RemoveLink(m_B));
    EXPECT_FALSE(second->RemoveLink(m_B));
}

TEST_F(Boxing, APresetSavedFromOneBoxLoadsIntoAnother)
{
    Switch(m_OutA, m_InA);
    std::vector<CMatrix_Store*> captured = CaptureFrom(m_A);
    ASSERT_EQ(captured.size(), 1u);
    auto* boxed = DynamicDowncast<CMatrix_StoreBoxedSignal>(captured[0]);
    ASSERT_NE(boxed, nullptr);
    EXPECT_EQ(boxed->GetTarget(), m_OutA);
    EXPECT_EQ(boxed->GetTargetEntry(), m_TargetRole);
    EXPECT_EQ(boxed->GetSource(), m_InA);
    EXPECT_EQ(boxed->GetSourceEntry(), m_SourceRole);
    // The text names the roles and not the signals of A, so it holds for whichever box is loaded.
    EXPECT_EQ(boxed->GetShortName(), "Connect \xE2\x96\xA0 Target Entry 1 <- \xE2\x96\xA0 Source Entry 1");

    // Both sides are looked up again in B: the target role gives m_OutB and the source role m_InB,
    // although the entry was captured with m_OutA and m_InA.
    boxed->Recall(boxed, m_B, kStoreLoadMode);
    boxed->Recall(boxed, nullptr, kStoreLoadMode);  // a plain load does nothing
    EXPECT_EQ(m_Sink.posted, (std::vector<SPosted>{{"connect", boxed, m_OutB, m_InB, -1, -1, 4, {}}}));
    delete boxed;
}

TEST_F(Boxing, AHouseSourceOutsideEveryBoxIsKept)
{
    // No role links m_House, so the captured entry has no source role and recalls the stored
    // signal itself into B.
    Switch(m_OutA, m_House);
    std::vector<CMatrix_Store*> captured = CaptureFrom(m_A);
    ASSERT_EQ(captured.size(), 1u);
    auto* boxed = DynamicDowncast<CMatrix_StoreBoxedSignal>(captured[0]);
    ASSERT_NE(boxed, nullptr);
    EXPECT_EQ(boxed->GetSourceEntry(), nullptr);
    boxed->Recall(boxed, m_B, kStoreLoadMode);
    m_OutB->SetDisconnectSource(m_House);
    boxed->Recall(boxed, m_B, 1);  // undo: only the box's own target
    EXPECT_EQ(m_Sink.posted, (std::vector<SPosted>{{"connect", boxed, m_OutB, m_House, -1, -1, 4, {}},
                                                   {"disconnect", boxed, m_OutB, m_House, -1, -1, 0, {}}}));
    delete boxed;
}

TEST_F(Boxing, NothingIsCapturedOrRecalledWhereTheRoleIsUnbound)
{
    CBoxing_Box* empty = m_Space->AddBox();
    EXPECT_TRUE(CaptureFrom(empty).empty());
    CMatrix_StoreBoxedSignal boxed(Commissioner(), m_OutA, m_TargetRole, m_InA, m_SourceRole);
    // The entry holds m_OutA, but an unbound target role must not fall back to it, or a load into
    // one box would switch another box's target.
    boxed.Recall(&boxed, empty, kStoreLoadMode);
    EXPECT_TRUE(m_Sink.posted.empty());

    // A boxed label without a link in the box sets the stored signal's label.
    CMatrix_StoreBoxedSignalLabel label(Commissioner(), m_InA, m_SourceRole, 2, "Cam");
    label.Recall(&label, empty, 0);
    label.Recall(&label, m_B, 0);
    EXPECT_EQ(m_Sink.posted, (std::vector<SPosted>{{"label", &label, m_InA, nullptr, 2, 0, 0, "Cam"},
                                                   {"label", &label, m_InB, nullptr, 2, 0, 0, "Cam"}}));
}

TEST_F(Boxing, LabelCaptureBecomesABoxedLabel)
{
    m_OutA->SetLabel(8, "Studio");
    // Kind 108 captures label 8, the index set above and expected back below.
    std::vector<CMatrix_Store*> captured = CaptureFrom(m_A, 108);
    ASSERT_EQ(captured.size(), 1u);
    auto* label = DynamicDowncast<CMatrix_StoreBoxedSignalLabel>(captured[0]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetSignal(), m_OutA);
    EXPECT_EQ(label->GetMapEntry(), nullptr);  // the target is bound to no source role
    EXPECT_EQ(label->GetLabelIndex(), 8);
    EXPECT_EQ(label->GetText(), "Studio");
    delete label;
}

TEST_F(Boxing, TheModelRoundTripsThroughItsRecords)
{
    m_Space->SetName("Studios");
    const ArchiveSetup setup = BoxingSetup();
    // Writing and reading use the same setup, so signals go out as references and come back as the
    // fixture's own objects.
    const std::string bytes = Build([&](CxArchive& ar) { ar.WriteObject(m_Core.get()); }, setup);
    std::unique_ptr<CBoxing_Core> loaded;
    Load(bytes, [&](CxArchive& ar) {
        loaded.reset(static_cast<CBoxing_Core*>(ar.ReadOwnedObject(CBoxing_Core::GetThisClass())));
    }, setup);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetSpaces().GetSize(), 1);
    CBoxing_Space* space = loaded->GetSpaces().GetAt(0);
    EXPECT_EQ(space->GetName(), "Studios");
    ASSERT_EQ(space->GetBoxes().GetSize(), 2);
    ASSERT_EQ(space->GetMapEntries().GetSize(), 2);
    CBoxing_Box* b = space->GetBoxes().GetAt(1);
    EXPECT_EQ(b->GetName(), "New Box 1");
    EXPECT_EQ(b->GetSpace(), space);
    CBoxing_MapEntry* target = space->GetMapEntries().GetAt(0);
    CBoxing_MapEntry* source = space->GetMapEntries().GetAt(1);
    EXPECT_EQ(target->GetKind(), eeBoxingEntry_Target);
    EXPECT_EQ(source->GetKind(), eeBoxingEntry_Source);
    EXPECT_EQ(target->GetSpace(), space);
    EXPECT_EQ(target->SignalIn(b), m_OutB);
    EXPECT_EQ(source->SignalIn(b), m_InB);
}

TEST_F(Boxing, AMapEntryOfSchemaZeroIsATargetEntry)
{
    const std::string bytes = Build([](CxArchive& ar) {
        // A record written by hand: version 0 ends after the links and has no field for the kind,
        // so reading must supply the target kind.
        ar << uint8_t{0} << std::string("Old Role");
        ar.WriteObject(nullptr);  // no space
        ar.WriteCount(0);         // no links
    });
    CBoxing_MapEntry entry;
    Load(bytes, [&](CxArchive& ar) { entry.Serialize(ar); });
    EXPECT_EQ(entry.GetName(), "Old Role");
    EXPECT_EQ(entry.GetKind(), eeBoxingEntry_Target);
}

TEST_F(Boxing, CutRecordsGiveTheArchiveError)
{
    const ArchiveSetup setup = BoxingSetup();
    const std::string bytes = Build([&](CxArchive& ar) { ar.WriteObject(m_Core.get()); }, setup);
    // Starts with an empty record and stops short of the full length, so each piece tried is
    // incomplete.
    for (size_t cut = 0; cut < bytes.size(); cut += 3)
        Refusal(bytes.substr(0, cut), [&](CxArchive& ar) {
            std::unique_ptr<CObject> object(ar.ReadOwnedObject(CBoxing_Core::GetThisClass()));
        }, setup);
}

TEST_F(Boxing, MapEntriesOfferTheirCaptureKinds)
{
    std::vector<SValueString> values;
    EXPECT_TRUE(m_TargetRole->GetValueStrings(values));
    // The indexing below needs two values; more kinds may follow them.
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values[0], (SValueString{1, "Connection"}));
    EXPECT_EQ(values[1], (SValueString{3, "Meta"}));
    EXPECT_TRUE(m_TargetRole->IsStorable());
}

}  // namespace boxing_test
