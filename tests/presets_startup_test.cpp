// Presets through the real start-up: a configuration with a storage folder (its template names
// two targets) and a boxing space of two boxes, each with a target and a source role. In the
// running program a bin's "Save" and "Load" commands become preset requests on the "Requests"
// thread, the recall's connects reach the simulated router, and a preset saved from box A loads
// into box B. The same configuration saved, loaded and saved again holds the same presets.

#include <gtest/gtest.h>

#include <string>

#include "storage/boxed_entries.h"
#include "storage/boxing.h"
#include "storage/storage_bin.h"
#include "storage/stored_entries.h"
#include "studio_test_support.h"

namespace presets_startup_test {

using studio_test::StudioRun;
using studio_test::WaitFor;

/// The folder of that name among the configuration's storages.
CMatrix_Storage* FolderNamed(CMatrix& root, const std::string& name)
{
    for (CMatrix_Component* component : root.GetStorages())
        if (CMatrix_Storage* node = AsStorageNode(component); node && node->IsFolder() && node->GetName() == name)
            return node;
    return nullptr;
}

/// Folder "Studio" (Out 01 and Out 02) and the boxing space "Studios": box "Box A" binds the
/// roles to Out 01 / In 01, "Box B" to Out 02 / In 02; folder "Boxed" roots the space and
/// captures the target role.
void BuildPresets(CMatrix& root)
{
    CCommissioner* commissioner = &root.GetCommissioner();
    CmSignal* out1 = studio_test::SignalNamed(root, "Video Out 01");
    CmSignal* out2 = studio_test::SignalNamed(root, "Video Out 02");
    auto* studio = new CMatrix_Storage(commissioner);
    studio->Rename("Studio");
    studio->RegisterInMatrix();
    studio->AddTemplateEntry(out1);
    studio->AddTemplateEntry(out2);
    studio->GetDefaultBin();

    CBoxing_Space* space = GetBoxingCore(root)->AddSpace();
    space->SetName("Studios");
    CBoxing_Box* a = space->AddBox();
    a->SetName("Box A");
    CBoxing_Box* b = space->AddBox();
    b->SetName("Box B");
    CBoxing_MapEntry* target = space->AddMapEntry(eeBoxingEntry_Target);
    CBoxing_MapEntry* source = space->AddMapEntry(eeBoxingEntry_Source);
    target->SetLink(a, out1);
    target->SetLink(b, out2);
    source->SetLink(a, studio_test::SignalNamed(root, "Video In 01"));
    source->SetLink(b, studio_test::SignalNamed(root, "Video In 02"));
    auto* boxed = new CMatrix_Storage(space);
    boxed->Rename("Boxed");
    boxed->RegisterInMatrix();
    boxed->AddTemplateEntry(target);
    boxed->GetDefaultBin();
}

StudioRun::BuildConfiguration PresetStudio()
{
    return [](CMatrix& root) {
        example_studio::AddPhysicalLayer(root, "Video", 4);
        BuildPresets(root);
    };
}

void ServeVideo(platform::SettingsStore& store, CMatrix& root)
{
    StudioRun::WriteSimulatedRouter(store, {studio_test::LayerNamed(root, "Video")});
}

TEST(PresetsStartup, SaveAndLoadRunAsRequestsAndReachTheRouter)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(PresetStudio(), &ServeVideo));
    ASSERT_TRUE(run.Start());
    ASSERT_NE(run.WaitForRouter(run.Layer("Video")), nullptr);
    CmSignal* out1 = run.Signal("Video Out 01");
    CmSignal* out2 = run.Signal("Video Out 02");
    CmSignal* in1 = run.Signal("Video In 01");
    CmSignal* in2 = run.Signal("Video In 02");
    CmSignal* in3 = run.Signal("Video In 03");
    CMatrix_Storage* studio = FolderNamed(run.Root(), "Studio");
    ASSERT_NE(studio, nullptr);
    CMatrix_StorageBin* bin = studio->PeekDefaultBin();
    ASSERT_NE(bin, nullptr);

    out1->RequestConnect(nullptr, in3);
    out2->RequestConnect(nullptr, in2);
    ASSERT_TRUE(WaitFor([&] { return out1->GetUpstreamSource() == in3 && out2->GetUpstreamSource() == in2; }));
    bin->ExecuteCommand(nullptr, "save", 0);
    ASSERT_TRUE(WaitFor([&] { return bin->GetStoreEntryCount() == 2; }));
    EXPECT_TRUE(WaitFor([&] { return bin->IsActive(); })) << "the saved state is the live one";

    out1->RequestConnect(nullptr, in1);
    ASSERT_TRUE(WaitFor([&] { return out1->GetUpstreamSource() == in1; }));
    EXPECT_TRUE(WaitFor([&] { return !bin->IsActive(); }));
    bin->ExecuteCommand(nullptr, "Load", 0);
    EXPECT_TRUE(WaitFor([&] { return out1->GetUpstreamSource() == in3; })) << "the recall reached the router";
    EXPECT_TRUE(WaitFor([&] { return bin->IsActive() && !bin->IsRecallPending(); }));
    const std::filesystem::path log = studio_test::TodaysLog(run.DataRoot());
    EXPECT_TRUE(WaitFor([&] { return studio_test::ReadText(log).find("   - Load: ") != std::string::npos; }))
        << studio_test::ReadText(log);

    // Saved from box A, loaded into box B (the box name in other letter cases).
    CMatrix_StorageBin* boxed = FolderNamed(run.Root(), "Boxed")->PeekDefaultBin();
    ASSERT_NE(boxed, nullptr);
    out1->RequestConnect(nullptr, in1);
    ASSERT_TRUE(WaitFor([&] { return out1->GetUpstreamSource() == in1; }));
    out2->RequestConnect(nullptr, in3);
    ASSERT_TRUE(WaitFor([&] { return out2->GetUpstreamSource() == in3; }));
    boxed->ExecuteCommand(nullptr, "Save\xC2\xB0" "Box A", 0);
    ASSERT_TRUE(WaitFor([&] { return boxed->GetStoreEntryCount() == 1; }));
    EXPECT_NE(DynamicDowncast<CMatrix_StoreBoxedSignal>(boxed->GetStoreEntry(0)), nullptr);
    boxed->ExecuteCommand(nullptr, "load\xC2\xB0" "box b", 0);
    EXPECT_TRUE(WaitFor([&] { return out2->GetUpstreamSource() == in2; })) << "box B's target took box B's source";
    EXPECT_EQ(out1->GetUpstreamSource(), in1);
}

TEST(PresetsStartup, AConfigurationWithPresetsAndBoxingSavesAndLoadsEqual)
{
    test_support::TempFolder folder{"mv-presets"};
    CMatrix_Document::SOptions options;
    options.dataRoot = folder / "data";
    const std::filesystem::path first = folder / "first.zez";
    const std::filesystem::path second = folder / "second.zez";
    {
        CMatrix_Document document(options);
        PresetStudio()(document.GetMatrix());
        CMatrix& root = document.GetMatrix();
        CMatrix_StorageBin* bin = FolderNamed(root, "Studio")->PeekDefaultBin();
        bin->AddStoreEntry(new CMatrix_StoreSignal(&root.GetCommissioner(), studio_test::SignalNamed(root, "Video Out 01"),
                                                   studio_test::SignalNamed(root, "Video In 03")));
        bin->SetRecorded(true);
        ASSERT_TRUE(document.SaveToFile(first));
    }
    CMatrix_Document loaded(options);
    ASSERT_TRUE(loaded.OnOpenDocument(first));
    CMatrix& root = loaded.GetMatrix();
    CMatrix_Storage* studio = FolderNamed(root, "Studio");
    ASSERT_NE(studio, nullptr);
    EXPECT_TRUE(studio->CanSave());
    ASSERT_EQ(studio->GetTemplate().GetSize(), 2);
    EXPECT_EQ(studio->GetTemplate().GetAt(1)->GetComponent(), studio_test::SignalNamed(root, "Video Out 02"));
    CMatrix_StorageBin* bin = studio->PeekDefaultBin();
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->GetShortName(), "Studio.default");
    EXPECT_TRUE(bin->IsRecorded());
    ASSERT_EQ(bin->GetStoreEntryCount(), 1);
    auto* entry = DynamicDowncast<CMatrix_StoreSignal>(bin->GetStoreEntry(0));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetSource(), studio_test::SignalNamed(root, "Video In 03"));
    EXPECT_EQ(entry->GetOwnerBin(), bin);

    ASSERT_NE(root.GetBoxingCore(), nullptr);
    CBoxing_Space* space = root.GetBoxingCore()->FindSpaceByName("studios");
    ASSERT_NE(space, nullptr);
    CBoxing_Box* b = space->FindBoxByName("Box B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(space->FindMapEntryByName("Target Entry 1")->SignalIn(b), studio_test::SignalNamed(root, "Video Out 02"));
    CMatrix_Storage* boxed = FolderNamed(root, "Boxed");
    ASSERT_NE(boxed, nullptr);
    EXPECT_EQ(boxed->GetBoundSpace(), space);
    EXPECT_EQ(boxed->PeekDefaultBin()->GetBoundSpace(), space);

    // Saved again and loaded, it holds the same presets.
    ASSERT_TRUE(loaded.SaveToFile(second));
    CMatrix_Document again(options);
    ASSERT_TRUE(again.OnOpenDocument(second));
    EXPECT_EQ(again.GetMatrix().GetStorages().GetCount(), root.GetStorages().GetCount());
    EXPECT_EQ(FolderNamed(again.GetMatrix(), "Studio")->PeekDefaultBin()->GetStoreEntryCount(), 1);
}

}  // namespace presets_startup_test
