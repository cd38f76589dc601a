/*
 * Checks the services a panel context offers besides plain key handling: parameter watches, stream
 * forwarding, keys that drive a GPO, and script results. A test takes a panel's context from the
 * fixture and reads the outcome from fakes that record what reached them: subscriber lists, GPO
 * commands, connect requests or the vectors of Receiver. Watches turn into subscriptions at
 * FlushSubscriptions, and component events arrive through a later tick, so the order of calls
 * within a test matters. Fakes that live on a test's stack are detached from keys and contexts
 * before the test ends.
 */
#include "panels/runtime/panel_context.h"

#include <gtest/gtest.h>

#include "core/notification_queue.h"
#include "core/test_support.h"
#include "model/signal_lock.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_context_entry.h"
#include "panels/runtime/panel_runtime_test_support.h"
#include "panels/runtime/panel_script_seam.h"

namespace panel_context_services_test {

using panel_runtime_test::CFakeGpi;
using panel_runtime_test::CFakeParameter;
using panel_runtime_test::ContextFixture;

/// A receiver of the panel link: what reached it.
class Receiver : public IPanelNotificationReceiver
{
public:
    // Only the length is kept and the bytes are not read, so a test can push a null pointer with a
    // length of 7.
    void PushParameterData(CMatrix_Component*, const uint8_t*, uint32_t length) override { data.push_back(length); }
    void PushParameterValue(CMatrix_Component*, int32_t value) override { values.push_back(value); }
    void DeliverNotification(const std::shared_ptr<CNotificationEntry>& entry) override
    {
        // The kind includes flag bits, which is why the expectations below compare with 8 |
        // 0x10000000 and not with a plain 8.
        kinds.push_back(entry->GetKind());
    }
    std::vector<uint32_t> data;
    std::vector<int32_t> values;
    std::vector<int32_t> kinds;
};

class ContextServicesTest : public ContextFixture
{
};

TEST_F(ContextServicesTest, WatchesCountAndSubscriptionsFollowTheFirstWatchAndTheLastUnwatchAtAFlush)
{
    CFakeParameter watched(Commissioner());
    CFakeParameter passing(Commissioner());
    CPanel_Context* context = MakePanel(1)->GetContext();
    test_support::TraceCapture trace;
    context->Watch(&watched);
    // The second watch raises the count to 2, which the trace line ends with; the single Unwatch
    // below leaves 1, so the flush still subscribes.
    context->Watch(&watched);
    EXPECT_NE(trace.Text().find("Subscription Active: ~CB" + CMatrix_Component::Describe(&watched) + " - 2"),
              std::string::npos);
    context->Unwatch(&watched);
    EXPECT_EQ(context->GetWatchCount(&watched), 1);
    context->Watch(&passing);
    context->Unwatch(&passing);
    // Without this entry the later check for an empty list would also pass if the flush did
    // nothing for a component whose count went 0, 1, 0.
    passing.subscribers.push_back(context);  // as if subscribed before
    // Taken before the flush, because one flush raises the revision by one even though two
    // components were touched.
    const int32_t revision = context->GetParameterRevision();
    context->FlushSubscriptions();
    EXPECT_EQ(watched.subscribers, std::vector<IParameterSubscriber*>({context}));
    EXPECT_TRUE(passing.subscribers.empty()) << "watched and unwatched before the flush: unsubscribed only";
    EXPECT_EQ(context->GetParameterRevision(), revision + 1);

    // The parameter's values reach the receivers; its changes come through the tick.
    Receiver receiver;
    context->AddReflectTarget(&receiver);
    // Adding the same receiver again must not double the deliveries: the expected values hold 42
    // once, not twice.
    context->AddReflectTarget(&receiver);
    context->NotifyParameterValue(&watched, 42);
    context->NotifyParameterData(&watched, nullptr, 7);
    EXPECT_EQ(receiver.values, std::vector<int32_t>({42}));
    EXPECT_EQ(receiver.data, std::vector<uint32_t>({7}));
    Tick(context, 10);  // the flush's own notification (0x10000000)
    context->OnComponentEvent(&watched, 8);
    context->OnComponentEvent(&watched, 5);  // not passed on
    Tick(context, 10);
    EXPECT_EQ(std::count(receiver.kinds.begin(), receiver.kinds.end(), 8 | 0x10000000), 1);
    EXPECT_EQ(std::count(receiver.kinds.begin(), receiver.kinds.end(), 5 | 0x10000000), 0);
    // The receiver is a local, so the context has to let go of it before the test returns.
    context->RemoveReflectTarget(&receiver);
    // Drops the one watch still counted and unsubscribes without another flush.
    context->ReleaseAllWatches();
    EXPECT_TRUE(watched.subscribers.empty());
}

TEST_F(ContextServicesTest, StreamValuesReachOnlyListedContextsAndWaitWhileTheThreadIsInsideOne)
{
    CFakeParameter meter(Commissioner());
    CPanel_Context* context = MakePanel(1)->GetContext();
    Receiver receiver;
    context->AddReflectTarget(&receiver);
    const uint8_t bytes[3] = {1, 2, 3};
    // A null byte pointer means the integer is the value, here 17. With bytes present their length
    // 3 is what arrives, and the 0 beside them never shows up in the values.
    CPanel_Context::ForwardParameterStream(context, &meter, 17, nullptr, 0);
    CPanel_Context::ForwardParameterStream(context, &meter, 0, bytes, 3);
    EXPECT_EQ(receiver.values, std::vector<int32_t>({17}));
    EXPECT_EQ(receiver.data, std::vector<uint32_t>({3}));

    CFakeParameter other(Commissioner());  // a watcher that is no context
    CPanel_Context::ForwardParameterStream(&other, &meter, 18, nullptr, 0);
    EXPECT_EQ(receiver.values.size(), 1u);

    {
        // Entry marks the thread as inside a context until the closing brace. The value 19 is held
        // back meanwhile and delivered after the scope ends, which gives 17, 19 in order.
        CPanel_Context::Entry inside(*context);
        CPanel_Context::ForwardParameterStream(context, &meter, 19, nullptr, 0);
        EXPECT_EQ(receiver.values.size(), 1u) << "not while the thread is inside a context";
    }
    EXPECT_EQ(receiver.values, std::vector<int32_t>({17, 19})) << "passed on once outside";
    context->RemoveReflectTarget(&receiver);
}

TEST_F(ContextServicesTest, AControlKeyDrivesItsSlotsGpoOnlyWithTheSyncBit)
{
    CFakeGpi gpo(Commissioner(), "Lamp");
    CPanel* panel = MakePanel(1);
    CPanel_Button* key = SetKey(panel, 0, eeKey_Control, &gpo);
    // Parameter 0x40 sets bit 6. With it the GPO has received a single "set" by the time the
    // context exists.
    key->SetParameter(0x40);
    CPanel_Context* context = panel->GetContext();
    EXPECT_EQ(gpo.commands, std::vector<std::string>({"set"}));
    // Taking the bit away and refreshing the keys sends exactly one "clear".
    key->SetParameter(0);
    context->RefreshKeys();
    EXPECT_EQ(gpo.commands, std::vector<std::string>({"set", "clear"}));
    // The GPO is a local of this test, so the key must not go on referring to it.
    key->SetAttachedComponent(nullptr);
}

TEST_F(ContextServicesTest, ScriptResultsVariablesAndTheKeysRunTimeAttachment)
{
    CPanel* panel = MakePanel(2);
    CPanel_Button* key = SetKey(panel, 0, eeKey_Target, Target(0));
    CPanel_Context* context = panel->GetContext();
    // Without script text: the configured attachment; a key has no configured collection.
    EXPECT_EQ(context->GetRuntimeAttachment(key), nullptr);
    EXPECT_EQ(context->GetAttachedSignal(key), Target(0));
    EXPECT_EQ(context->GetAttachedCollection(key), nullptr);

    // Variable names are matched without regard to case: "Left" is found as "LEFT" and as "left",
    // while a name that was not stored returns false.
    context->SetScriptVariable(key, "Left", Target(5));
    CMatrix_Component* found = nullptr;
    EXPECT_TRUE(context->GetScriptVariable(key, "LEFT", found));
    EXPECT_EQ(found, Target(5));
    EXPECT_TRUE(context->GetScriptVariable(key, "left", found));
    EXPECT_FALSE(context->GetScriptVariable(key, "right", found));

    // A script that the language answers with another signal and a collection.
    static CMatrix_Component* s_Result = nullptr;
    SPanelScriptServices script;
    script.run = [](CPanel_Context*, CMatrix_Component*, SPanelScriptRun& run) {
        // A static can be read by a lambda without captures, so the test changes the script's
        // answer by assigning s_Result and keeps the same table installed.
        run.result = s_Result;
        return true;
    };
    // Declared after the table, so it is destroyed first and the table is still alive at that
    // moment.
    model_test::ScopedInstall<SPanelScriptServices, &SetPanelScriptServices> language(script);
    s_Result = Target(3);
    key->SetScriptText("Target = Out 4");
    EXPECT_EQ(context->ResolveKeyAttachment(key), Target(3));
    EXPECT_EQ(context->GetAttachedSignal(key), Target(3));
    EXPECT_EQ(key->GetScriptResult(), Target(3));
    Tap(context, 0);
    EXPECT_EQ(context->GetTarget(0), Target(3));
    CPanel_Collection* collection = context->GetCollection("Pair");
    collection->AddMember(Target(6));
    collection->AddMember(Target(7));
    // A collection as result makes the key stand for its members: the next tap turns scope 0 into
    // a multi selection with two targets.
    s_Result = collection;
    context->ResolveKeyAttachment(key);
    EXPECT_EQ(context->GetAttachedCollection(key), collection);
    Tap(context, 0);
    EXPECT_TRUE(context->GetScope(0)->IsMulti());
    EXPECT_EQ(context->GetScope(0)->GetTargetCount(), 2);
    // Emptied while the script table is still installed, so the key is left without a script
    // afterwards.
    key->SetScriptText("");
}

TEST_F(ContextServicesTest, AChangedScriptResultWithXConnectConnectsTheCrosspointOnce)
{
    CmNode* shown = Root().FindOrCreateNode(Target(1), Source(1));
    // Both crosspoints share target 1 and differ in the source, so the source of the recorded
    // request shows which one was connected.
    CmNode* node = Root().FindOrCreateNode(Target(1), Source(2));
    CPanel* panel = MakePanel(1);
    CPanel_Button* key = SetKey(panel, 0, eeKey_Control);
    CPanel_Context* context = panel->GetContext();
    SPanelScriptServices script;
    script.run = [](CPanel_Context*, CMatrix_Component* owner, SPanelScriptRun& run) {
        // The script answers with the key's own attachment, so changing the attachment below is
        // what changes the script's result.
        run.result = static_cast<CPanel_Button*>(owner)->GetAttachment();
        run.usedConnect = true;
        return true;
    };
    model_test::ScopedInstall<SPanelScriptServices, &SetPanelScriptServices> language(script);
    key->SetAttachedComponent(shown);
    key->SetScriptText("xConnect");
    context->ResolveKeyAttachment(key);
    EXPECT_TRUE(Connects().empty()) << "the first result in a context only shows what the key stands for";
    // The result moves from the first crosspoint to the second, which causes the one connect that
    // is counted.
    key->SetAttachedComponent(node);
    context->ResolveKeyAttachment(key);
    context->ResolveKeyAttachment(key);  // unchanged: no second connect
    ASSERT_EQ(Connects().size(), 1u);
    EXPECT_EQ(Connects()[0].target, Target(1));
    EXPECT_EQ(Connects()[0].source, Source(2));
    key->SetScriptText("");
    key->SetAttachedComponent(nullptr);
}

}  // namespace panel_context_services_test
