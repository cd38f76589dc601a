// The example's panel "Studio A" in one process through the real start-up: its run-time context
// exists once the configuration has loaded, a target key, a source key and the TAKE key switch
// the simulated router, the engine's switched signals reach the panel on the user-interface
// thread (the scope shows the new source), the key presses are in the daily log, and a control key
// whose script connects the selection switches the router too. Storage keys on real storage
// folders: a key saves the live state of "Video Out 03" into its folder's bin, a recall key puts
// it back on the simulated router (with its "Load" line in the daily log), and a recording key
// records the panel's take into a scratch bin and commits it into its folder's bin.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/example_studio.h"
#include "app/startup.h"
#include "drivers/routers/xswitch_dummy.h"
#include "model/layer.h"
#include "model/signal.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/runtime/panel_context.h"
#include "storage/storage_bin.h"
#include "storage/stored_entries.h"
#include "panel_keys_test_support.h"
#include "studio_test_support.h"

namespace panel_studio_test {

/// The example studio started through the real start-up, with Studio A's context, the Video
/// layer's Out 03 and In 07 and the simulated router bound to Video.
class PanelStudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const example_studio::SOptions options = app_test::FreePortExampleOptions();
        example_studio::SResult generated;
        ASSERT_TRUE(m_Run.WriteExample(options, generated));
        ASSERT_TRUE(m_Run.Start());
        m_Panel = FindPanelOwningNumber(m_Run.Root(), example_studio::kPanelNumber);
        ASSERT_NE(m_Panel, nullptr);
        m_Context = m_Panel->PeekContext();
        ASSERT_NE(m_Context, nullptr) << "the start-up gives every panel of a loaded configuration its context";
        auto* video = dynamic_cast<CmLayer*>(m_Run.Root().GetLayerAt(0));
        ASSERT_NE(video, nullptr);
        m_Out03 = video->GetTarget(2);
        m_In07 = video->GetSource(6);
        m_Router = m_Run.WaitForRouterOf(example_studio::DummyConnectionName());
        ASSERT_TRUE(m_Router && m_Router->GetLayer(0) == video) << "the simulated router is not bound to Video";
    }

    /// A press and release of a key slot, from the panel "Test 001/001".
    void Tap(int32_t slot) { studio_test::TapKey(*m_Context, slot); }
    /// Waits while running the user-interface thread's calls (the switched signals' fan-out).
    bool WaitFor(const std::function<bool()>& condition) { return studio_test::WaitPumping(m_Run, condition); }

    studio_test::StudioRun m_Run;
    CPanel* m_Panel = nullptr;
    CPanel_Context* m_Context = nullptr;
    CmSignal* m_Out03 = nullptr;
    CmSignal* m_In07 = nullptr;
    CSerial_XSwitch_Dummy* m_Router = nullptr;
};

TEST_F(PanelStudio, AKeyPressOnStudioASwitchesTheSimulatedRouterAndTheScopeShowsIt)
{
    Tap(example_studio::kPanelSourceKeys + 2);
    Tap(6);
    EXPECT_EQ(m_Context->GetTarget(0), m_Out03);
    EXPECT_TRUE(m_Context->IsTakeArmed(0)) << "Studio A shows a TAKE key: the source waits for it";
    Tap(example_studio::kPanelTakeSlot);

    EXPECT_TRUE(WaitFor([&] { return m_Router->GetTargetEntry(0, 2)->GetRequestedSource() == 6; }))
        << "the router did not take the panel's connect";
    EXPECT_TRUE(WaitFor([&] { return m_Out03->GetSource() == m_In07; }));
    EXPECT_TRUE(WaitFor([&] { return m_Context->GetSelectedSignal(0) == m_In07; }))
        << "the target change did not reach the panel's scope";
    EXPECT_EQ(m_Context->GetLastConnectResult(), eeConnect_Success);
    const std::filesystem::path log = studio_test::TodaysLog(m_Run.DataRoot());
    EXPECT_TRUE(WaitFor([&] {
        const std::string text = studio_test::ReadText(log);
        return text.find("Test 001/001 - {PanelButton: 1:\"Studio A\", Page 1, #16; Take} - Release") !=
                   std::string::npos &&
               text.find("\"Video Out 03\" <- \"Video In 07\"") != std::string::npos;
    })) << studio_test::ReadText(log);

    EXPECT_EQ(m_Run.Stop(), kExitClean);
    EXPECT_TRUE(CPanel_Context::GetAllContexts().empty()) << "the close deleted the contexts";
}

TEST_F(PanelStudio, AKeyWhoseScriptConnectsTheSelectionSwitchesTheSimulatedRouter)
{
    // The last source key becomes a control key whose script connects the selection.
    const int32_t scripted = example_studio::kPanelSourceKeys + 7;
    CPanel_Button* key = m_Panel->GetItem(scripted)->GetOrCreateKey(0);
    key->SetFunction(eeKey_Control);
    key->SetAttachedComponent(nullptr);
    key->SetScriptText("Target = SelectedTarget\nSource = SelectedSource");

    Tap(example_studio::kPanelSourceKeys + 2);
    Tap(6);
    ASSERT_EQ(m_Context->GetTarget(0), m_Out03);
    EXPECT_NE(m_Router->GetTargetEntry(0, 2)->GetRequestedSource(), 6) << "the source waits for TAKE";
    Tap(scripted);

    EXPECT_TRUE(WaitFor([&] { return m_Router->GetTargetEntry(0, 2)->GetRequestedSource() == 6; }))
        << "the scripted key's connect did not reach the router";
    EXPECT_TRUE(WaitFor([&] { return m_Out03->GetSource() == m_In07; }));
    EXPECT_EQ(m_Run.Stop(), kExitClean);
}

/// Studio A with storage keys on folders of its own that capture Out 03.
class PanelStudioStorage : public PanelStudio
{
protected:
    static constexpr int32_t kTargetOut03 = example_studio::kPanelSourceKeys + 2;
    static constexpr int32_t kSourceIn07 = 6;
    static constexpr int32_t kSaveKey = example_studio::kPanelSourceKeys + 7;
    static constexpr int32_t kRecordKey = example_studio::kPanelSourceKeys + 6;
    /// Storage key parameters: mode 1 recalls, mode 2 saves (bits 14..15); recording of the user's
    /// actions (bit 11) in mode 2 (bits 12..13).
    static constexpr uint64_t kRecall = 0x4000;
    static constexpr uint64_t kSave = 0x8000;
    static constexpr uint64_t kRecord = 0x800 | 0x2000;

    CMatrix_Storage* AddFolder(const std::string& name)
    {
        auto* folder = new CMatrix_Storage(&m_Run.Root().GetCommissioner());
        folder->Rename(name);
        folder->RegisterInMatrix();
        folder->AddTemplateEntry(m_Out03);
        return folder;
    }
    void SetStorageKey(int32_t slot, CMatrix_Storage* folder, uint64_t parameter)
    {
        CPanel_Button* key = m_Panel->GetItem(slot)->GetOrCreateKey(0);
        key->SetFunction(eeKey_StorageGroups);
        key->SetAttachedComponent(folder);
        key->SetParameter(parameter);
    }
    CmSignal* In01() { return dynamic_cast<CmLayer*>(m_Run.Root().GetLayerAt(0))->GetSource(0); }
};

TEST_F(PanelStudioStorage, AStorageKeySavesTheBinAndARecallKeyPutsItBackOnTheRouter)
{
    CMatrix_Storage* folder = AddFolder("Studio");
    SetStorageKey(kSaveKey, folder, kSave);
    m_Out03->RequestConnect(nullptr, m_In07);
    ASSERT_TRUE(WaitFor([&] { return m_Out03->GetUpstreamSource() == m_In07; }));

    Tap(kSaveKey);
    CMatrix_StorageBin* bin = folder->PeekDefaultBin();
    ASSERT_NE(bin, nullptr) << "the save made the folder's bin";
    ASSERT_TRUE(WaitFor([&] { return bin->GetStoreEntryCount() == 1; })) << "the save did not capture Out 03";

    m_Out03->RequestConnect(nullptr, In01());
    ASSERT_TRUE(WaitFor([&] { return m_Out03->GetUpstreamSource() == In01(); }));
    SetStorageKey(kSaveKey, folder, kRecall);
    Tap(kSaveKey);
    EXPECT_TRUE(WaitFor([&] { return m_Out03->GetUpstreamSource() == m_In07; })) << "the recall did not reach the router";
    const std::filesystem::path log = studio_test::TodaysLog(m_Run.DataRoot());
    EXPECT_TRUE(WaitFor([&] { return studio_test::ReadText(log).find("   - Load: ") != std::string::npos; }))
        << studio_test::ReadText(log);
    EXPECT_EQ(m_Run.Stop(), kExitClean);
}

TEST_F(PanelStudioStorage, APanelRecordingCommitsIntoItsFoldersBin)
{
    CMatrix_Storage* folder = AddFolder("Recorded");
    SetStorageKey(kRecordKey, folder, kRecord);
    const int storages = m_Run.Root().GetStorages().GetSize();

    Tap(kRecordKey);
    ASSERT_TRUE(m_Context->IsRecording()) << "no scratch bin was made";
    EXPECT_EQ(m_Run.Root().GetStorages().GetSize(), storages + 1) << "the scratch bin is in the configuration";
    Tap(kTargetOut03);
    Tap(kSourceIn07);
    Tap(example_studio::kPanelTakeSlot);
    Tap(kRecordKey);
    EXPECT_FALSE(m_Context->IsRecording());

    CMatrix_StorageBin* bin = folder->PeekDefaultBin();
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(bin->GetStoreEntryCount(), 1);
    auto* connect = DynamicDowncast<CMatrix_StoreSignal>(bin->GetStoreEntry(0));
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->GetTarget(), m_Out03);
    EXPECT_EQ(connect->GetSource(), m_In07);
    EXPECT_TRUE(bin->IsRecorded());
    EXPECT_NE(m_Out03->GetUpstreamSource(), m_In07) << "a recorded take is not executed";
    EXPECT_EQ(m_Run.Root().GetStorages().GetSize(), storages + 1) << "the scratch bin went, the folder's bin came";
    EXPECT_EQ(m_Run.Stop(), kExitClean);
}

}  // namespace panel_studio_test
