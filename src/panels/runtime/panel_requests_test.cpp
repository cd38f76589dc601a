/*
 * Drives panel contexts through whole recordings and checks what ends up in fake bins, what
 * reaches the request sink and which bins are deleted. The fixture adds a storage service to the
 * common one, so a recording without a bin gets a scratch bin the test can inspect. Each test
 * starts a recording by call or key tap, makes requests, and then compares the stored entries with
 * the requests that ran. The last test leaves recording aside and follows collected alarm events
 * to their module.
 */
#include "panels/runtime/panel_context.h"

#include <gtest/gtest.h>

#include "core/test_support.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_runtime_test_support.h"

namespace panel_requests_test {

using panel_runtime_test::CFakeAlarmModule;
using panel_runtime_test::CFakeBin;
using panel_runtime_test::CFakeFolder;
using panel_runtime_test::CFakeGpi;
using panel_runtime_test::ContextFixture;

/// Recordings into bins the test hands over or the scratch bins the storage service makes.
class RecordingTest : public ContextFixture
{
protected:
    void SetUp() override
    {
        // The common fixture comes first, since it sets up the document and the panel services.
        ContextFixture::SetUp();
        g_Scratch = &m_Scratch;
        CStorageRecordingServices services;
        // The lambda captures nothing and reaches the list of the running test through the static
        // pointer.
        services.createScratchBin = [](CMatrix&) -> IRecordingBin* {
            g_Scratch->push_back(std::make_unique<CFakeBin>(nullptr));
            return g_Scratch->back().get();
        };
        // The returned services are put back in TearDown, so later tests do not call into a list
        // that is gone.
        m_PreviousStorage = SetStorageRecordingServices(services);
    }
    void TearDown() override
    {
        // The document is closed while the scratch bins still exist; the bins are freed after
        // that.
        ContextFixture::TearDown();
        SetStorageRecordingServices(m_PreviousStorage);
        m_Scratch.clear();
        g_Scratch = nullptr;
    }

    static inline std::vector<std::unique_ptr<CFakeBin>>* g_Scratch = nullptr;
    // Owns the scratch bins. DeleteBin on a fake merely sets a flag, so a test can still read a
    // bin that the context has deleted.
    std::vector<std::unique_ptr<CFakeBin>> m_Scratch;
    CStorageRecordingServices m_PreviousStorage;
};

TEST_F(RecordingTest, ConnectsAreRecordedAndTheSameTakeTwiceWithdrawsIt)
{
    CFakeBin bin(Commissioner());
    CPanel_Context* context = MakePanel(1)->GetContext();
    context->StartRecording(&bin);
    ASSERT_TRUE(context->IsRecording());
    EXPECT_EQ(bin.name, "Recording Panel \"Desk 1\"");
    context->RequestConnect(Target(0), Source(0), 1, 0);
    // The same source on the same target finds the entry just stored and removes it.
    context->RequestConnect(Target(0), Source(0), 1, 0);
    EXPECT_TRUE(bin.entries.empty());
    context->RequestConnect(Target(0), Source(0), 1, 0);
    // Another source replaces the stored one instead of adding an entry, and brings its own mask,
    // 3.
    context->RequestConnect(Target(0), Source(1), 3, 0);
    ASSERT_EQ(bin.entries.size(), 1u);
    EXPECT_EQ(bin.entries[0].source, Source(1));
    EXPECT_EQ(bin.entries[0].maskLow, 3);
    // The default flags, 0x600, as StartRecording sets them.
    EXPECT_EQ(bin.entries[0].flags, 1536u);
    EXPECT_TRUE(Connects().empty()) << "recording never executes";

    // Other phase flags make another entry for the same target.
    context->SetRecordingFlags(0x100);
    // 0x100 shares no bit with 0x600, so the entry for Out 1 is not matched and a second one is
    // appended.
    context->RequestConnect(Target(0), Source(2), 1, 0);
    EXPECT_EQ(bin.entries.size(), 2u);
    context->CancelRecording();
    EXPECT_FALSE(context->IsRecording());
    EXPECT_FALSE(bin.deleted) << "a bin handed over stays";
}

TEST_F(RecordingTest, GpiTogglesCycleThroughTheStoredActionsAndTheSixthDropsTheEntry)
{
    CFakeGpi gpi(Commissioner(), "Lamp");
    CFakeBin bin(Commissioner());
    CPanel_Context* context = MakePanel(1)->GetContext();
    context->StartRecording(&bin);
    // Set / Clear on the first toggle, then Set, Clear, Toggle and Pulse.
    const int32_t expected[] = {5, 2, 1, 3, 4};
    for (int32_t action : expected)
    {
        context->RequestGpiToggle(&gpi);
        ASSERT_EQ(bin.entries.size(), 1u);
        EXPECT_EQ(bin.entries[0].action, action);
    }
    // The step after Pulse is Set / Clear again, which removes the entry.
    context->RequestGpiToggle(&gpi);
    EXPECT_TRUE(bin.entries.empty());
    EXPECT_TRUE(gpi.commands.empty());

    // Set, clear, disconnect, insert and remove are neither run nor stored, but traced.
    test_support::TraceCapture trace;
    context->RequestGpiSet(&gpi);
    EXPECT_FALSE(context->RequestDisconnect(Target(0), 0xFFFFFFFFu, 0xFFFFFFFFu));
    context->RequestInsert(Target(0), Source(0), 1, 0);
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Queue_Disconnect: "), std::string::npos) << text;
    EXPECT_NE(text.find("GPI set"), std::string::npos) << text;
    EXPECT_NE(text.find("insert"), std::string::npos) << text;
    EXPECT_TRUE(gpi.commands.empty());
    EXPECT_TRUE(m_Sink.requests.empty());
    EXPECT_TRUE(bin.entries.empty());
    // With the recording over, the same toggle reaches the GPI, which shows that the earlier
    // silence came from the recording.
    context->CancelRecording();
    context->RequestGpiToggle(&gpi);
    EXPECT_EQ(gpi.commands, std::vector<std::string>({"toggle"}));
}

TEST_F(RecordingTest, SecondaryCommandsRecordedTwiceLeaveNone)
{
    CFakeBin bin(Commissioner());
    CPanel* panel = MakePanel(1);
    CPanel_Button* key = SetKey(panel, 0, eeKey_Generic);
    key->GetCommandArray()->Add(new CMatrix_ComponentCommand(key, Target(0)));
    key->GetCommandArray()->Add(new CMatrix_ComponentCommand(key, Target(1)));
    CPanel_Context* context = panel->GetContext();
    context->StartRecording(&bin);
    // The two commands of the key are stored together on the first tap and removed together on the
    // second.
    Tap(context, 0);  // a released key gives its commands to the recording
    EXPECT_EQ(bin.entries.size(), 2u);
    Tap(context, 0);
    EXPECT_TRUE(bin.entries.empty());
}

TEST_F(RecordingTest, StorageKeysRecordIntoScratchBinsAndFinishIntoTheirFolder)
{
    CFakeFolder folder(Commissioner());
    CPanel* panel = MakePanel(6);
    // Slots 0 to 3 select sources and slot 4 the target; the storage key that records goes into
    // slot 5.
    for (int i = 0; i < 4; ++i)
    {
        SetKey(panel, i, eeKey_Source, Source(i));
        SetKey(panel, 4, eeKey_Target, Target(0));
    }
    CPanel_Button* record = SetKey(panel, 5, eeKey_StorageGroups, &folder);
    record->SetParameter(0x800 | 0x2000);  // record user actions, mode 2
    CPanel_Context* context = panel->GetContext();

    Tap(context, 5);
    ASSERT_EQ(m_Scratch.size(), 1u);
    EXPECT_TRUE(context->IsRecording());
    // Another start while a recording runs throws the running scratch bin away.
    Tap(context, 4);
    Tap(context, 1);
    // Called directly, because a tap on the storage key would finish the running recording, as the
    // tap further down does.
    context->StoreOrRecord(record);
    ASSERT_EQ(m_Scratch.size(), 2u);
    EXPECT_TRUE(m_Scratch[0]->deleted);
    // In 2 onto Out 1 went with the first scratch bin; this second take, In 3 onto Out 1, is the
    // one expected in the folder.
    Tap(context, 4);
    Tap(context, 2);
    EXPECT_TRUE(Connects().empty());
    Tap(context, 5);  // the recording key again: finished into the folder's bin
    EXPECT_FALSE(context->IsRecording());
    EXPECT_TRUE(m_Scratch[1]->deleted);
    ASSERT_EQ(folder.bin.entries.size(), 1u);
    EXPECT_EQ(folder.bin.entries[0].target, Target(0));
    EXPECT_EQ(folder.bin.entries[0].source, Source(2));
    EXPECT_TRUE(folder.bin.recorded);
    EXPECT_EQ(context->GetTarget(0), nullptr) << "finishing deselects";
    // The folder is a local that ends with this test, before TearDown closes the document holding
    // the key, so the key must let go of it here.
    record->SetAttachedComponent(nullptr);

    // Without a recording key a scratch bin goes and a bin handed over stays.
    context->StartRecording(nullptr);
    context->FinishRecording();
    EXPECT_TRUE(m_Scratch.back()->deleted);
    CFakeBin kept(Commissioner());
    context->StartRecording(&kept);
    context->FinishRecording();
    EXPECT_FALSE(kept.deleted);
}

TEST_F(RecordingTest, AlarmAcknowledgementTakesTheEventEntriesAndEmptiesTheCollection)
{
    CFakeAlarmModule module(Commissioner());
    CmReportingEvent first(Commissioner()), second(Commissioner()), other(Commissioner());
    for (CmReportingEvent* event : {&first, &second, &other})
        event->SetOrigin(&module);
    CFakeGpi processing(Commissioner(), "Processing");
    CPanel_Context* context = MakePanel(1)->GetContext();
    CPanel_Collection* alarms = context->GetCollection("iAlarm");
    alarms->SetNamed("Event1", &first);
    alarms->SetNamed("event2", &second);
    // Has the same alarm module as its origin, so the name alone keeps it from being acknowledged;
    // it still leaves the collection.
    alarms->SetNamed("Alarm1", &other);
    context->SetAlarmGpi(&processing);
    context->AcknowledgeAlarmEvents(123, nullptr);
    // Acknowledged in the order of the named entries, with the lower-case name included.
    EXPECT_EQ(module.acknowledged, std::vector<CmReportingEvent*>({&first, &second}));
    EXPECT_EQ(alarms->GetMemberCount(), 0);
    EXPECT_TRUE(alarms->GetNamedEntries().empty());
    EXPECT_EQ(processing.commands, std::vector<std::string>({"clear"}));
}

}  // namespace panel_requests_test
