// Storage keys of the example's panel "Studio A" on real storage folders, through the real
// start-up: a key saves the live state of "Video Out 03" into its folder's bin, a recall key
// puts it back on the simulated router (with its "Load" line in the daily log), and a recording
// key records the panel's take into a scratch bin and commits it into its folder's bin.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "app/example_studio.h"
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
#include "studio_test_support.h"

namespace panel_storage_startup_test {

// Drives panel keys against a running example studio and checks what they leave in a storage
// folder's bin and on the router. The fixture starts the studio and keeps pointers to the panel,
// its context and three Video signals; each test then adds a folder, binds a key slot to it and
// taps slots as a user would. Switching results arrive through the dispatcher, so tests wait with
// a helper that runs its pending calls. One test saves, switches away and recalls; the other
// records a take and inspects the committed entry.
constexpr int32_t kTargetOut03 = example_studio::kPanelSourceKeys + 2;
// Slots count from zero: slot 6 selects the signal that GetSource(6) returns. Target keys follow
// the source keys, so an offset of 2 there matches GetTarget(2).
constexpr int32_t kSourceIn07 = 6;
constexpr int32_t kSaveKey = example_studio::kPanelSourceKeys + 7;
constexpr int32_t kRecordKey = example_studio::kPanelSourceKeys + 6;
/// Storage key parameters: mode 1 recalls, mode 2 saves (bits 14..15); recording of the user's
/// actions (bit 11) in mode 2 (bits 12..13).
constexpr uint64_t kRecall = 0x4000;
constexpr uint64_t kSave = 0x8000;
// 0x2000 sets bit 13 alone, so bits 12..13 read 2; bits 14..15 stay 0, so the key neither saves
// nor recalls.
constexpr uint64_t kRecord = 0x800 | 0x2000;

class PanelStorageStartup : public ::testing::Test
{
protected:
    // A failed ASSERT here ends the set-up and gtest skips the test body, so tests use these
    // pointers without checking them again.
    void SetUp() override
    {
        const example_studio::SOptions options = app_test::FreePortExampleOptions();
        example_studio::SResult generated;
        ASSERT_TRUE(m_Run.WriteExample(options, generated));
        ASSERT_TRUE(m_Run.Start());
        m_Panel = FindPanelOwningNumber(m_Run.Root(), example_studio::kPanelNumber);
        ASSERT_NE(m_Panel, nullptr);
        m_Context = m_Panel->PeekContext();
        ASSERT_NE(m_Context, nullptr);
        auto* video = dynamic_cast<CmLayer*>(m_Run.Root().GetLayerAt(0));
        ASSERT_NE(video, nullptr);
        m_Out03 = video->GetTarget(2);
        m_In07 = video->GetSource(6);
        m_In01 = video->GetSource(0);
        ASSERT_NE(m_Run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
    }

    // The template entry names Out 03 as the one signal to capture, which is why a save is
    // expected to give exactly one entry.
    CMatrix_Storage* AddFolder(const std::string& name)
    {
        auto* folder = new CMatrix_Storage(&m_Run.Root().GetCommissioner());
        folder->Rename(name);
        folder->RegisterInMatrix();
        folder->AddTemplateEntry(m_Out03);
        return folder;
    }
    // Overwrites function, folder and parameter together, so a slot can change its role in
    // mid-test.
    void SetStorageKey(int32_t slot, CMatrix_Storage* folder, uint64_t parameter)
    {
        CPanel_Button* key = m_Panel->GetItem(slot)->GetOrCreateKey(0);
        key->SetFunction(eeKey_StorageGroups);
        key->SetAttachedComponent(folder);
        key->SetParameter(parameter);
    }
    void Tap(int32_t slot)
    {
        m_Context->OnKeyEvent(static_cast<uint32_t>(slot), 0, false, "Test 001/001");
        m_Context->OnKeyEvent(static_cast<uint32_t>(slot), 1, false, "Test 001/001");
    }
    // Runs the dispatcher's pending calls on the test thread while polling, for up to ten seconds;
    // a plain sleep would leave the switched signals queued.
    bool WaitFor(const std::function<bool()>& condition)
    {
        return studio_test::WaitFor(condition, std::chrono::seconds(10), [&] { m_Run.Shell().Dispatcher().RunPending(); });
    }

    studio_test::StudioRun m_Run;
    CPanel* m_Panel = nullptr;
    CPanel_Context* m_Context = nullptr;
    CmSignal* m_Out03 = nullptr;
    CmSignal* m_In07 = nullptr;
    CmSignal* m_In01 = nullptr;
};

TEST_F(PanelStorageStartup, AStorageKeySavesTheBinAndARecallKeyPutsItBackOnTheRouter)
{
    CMatrix_Storage* folder = AddFolder("Studio");
    SetStorageKey(kSaveKey, folder, kSave);
    m_Out03->RequestConnect(nullptr, m_In07);
    // The save captures the live state, so In 07 has to be connected before the key is tapped.
    ASSERT_TRUE(WaitFor([&] { return m_Out03->GetUpstreamSource() == m_In07; }));

    Tap(kSaveKey);
    CMatrix_StorageBin* bin = folder->PeekDefaultBin();
    ASSERT_NE(bin, nullptr) << "the save made the folder's bin";
    ASSERT_TRUE(WaitFor([&] { return bin->GetStoreEntryCount() == 1; })) << "the save did not capture Out 03";

    // Moves Out 03 away first, otherwise the recall check would pass on the state left from
    // before.
    m_Out03->RequestConnect(nullptr, m_In01);
    ASSERT_TRUE(WaitFor([&] { return m_Out03->GetUpstreamSource() == m_In01; }));
    SetStorageKey(kSaveKey, folder, kRecall);
    Tap(kSaveKey);
    EXPECT_TRUE(WaitFor([&] { return m_Out03->GetUpstreamSource() == m_In07; })) << "the recall did not reach the router";
    const std::filesystem::path log = studio_test::TodaysLog(m_Run.DataRoot());
    EXPECT_TRUE(WaitFor([&] { return studio_test::ReadText(log).find("   - Load: ") != std::string::npos; }))
        << studio_test::ReadText(log);
    EXPECT_EQ(m_Run.Stop(), kExitClean);
}

TEST_F(PanelStorageStartup, APanelRecordingCommitsIntoItsFoldersBin)
{
    CMatrix_Storage* folder = AddFolder("Recorded");
    SetStorageKey(kRecordKey, folder, kRecord);
    // Counted after the folder is added, so the later difference of one comes from bins alone.
    const int storages = m_Run.Root().GetStorages().GetSize();

    Tap(kRecordKey);
    ASSERT_TRUE(m_Context->IsRecording()) << "no scratch bin was made";
    EXPECT_EQ(m_Run.Root().GetStorages().GetSize(), storages + 1) << "the scratch bin is in the configuration";
    Tap(kTargetOut03);
    Tap(kSourceIn07);
    Tap(example_studio::kPanelTakeSlot);
    // The second tap on the same key ends the recording and commits it; the bin is read directly
    // afterwards, without waiting.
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
    // Holds only if the example does not start with In 07 on Out 03.
    EXPECT_NE(m_Out03->GetUpstreamSource(), m_In07) << "a recorded take is not executed";
    EXPECT_EQ(m_Run.Root().GetStorages().GetSize(), storages + 1) << "the scratch bin went, the folder's bin came";
    EXPECT_EQ(m_Run.Stop(), kExitClean);
}

}  // namespace panel_storage_startup_test
