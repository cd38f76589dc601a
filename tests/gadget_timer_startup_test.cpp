// Count timers, the gadget tree and the reflection hub through the real start-up: a configuration
// with a timer and a gadget tree is loaded by the application shell; the timer publishes itself
// under "Timers", takes a command through the "Requests" thread and a write of its published
// count-down, the named gadget nodes and their stored parameters are there, and the shut-down
// leaves the hub empty.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/cx_time.h"
#include "ember/ember_container.h"
#include "ember/ember_io.h"
#include "engine/queued_lock_label_timer.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/reflect_hub.h"
#include "gadgets/reflect_test_support.h"
#include "studio_test_support.h"
#include "timing/count_timer.h"

namespace gadget_timer_startup_test {

CTimer* FindTimer(CMatrix& root, const std::string& name)
{
    for (CMatrix_Component* component : root.GetTimers())
        if (auto* timer = dynamic_cast<CTimer*>(component); timer && timer->GetName() == name)
            return timer;
    return nullptr;
}

TEST(GadgetTimerStartup, TimersPublishAndTakeCommandsAndTheGadgetTreeLoads)
{
    const ReflectBroadcaster previous = CReflectHub::GetBroadcaster();
    {
        reflect_test::CFrameRecorder frames;
        studio_test::StudioRun run;
        ASSERT_TRUE(run.Write(
            [](CMatrix& root) {
                auto* timer = new CTimer(&root.GetCommissioner());
                timer->SetName("Show");
                timer->SetCountdown(300);
                timer->AddToTimerList();
                CGadget* desk = FindOrCreateGadget(root, nullptr, "Desk");
                desk->FindOrCreateChild(1, "dev1")->SetAlias("Main");
                desk->FindOrCreateParameter(4, "Gain")->SetShortName("G");
            },
            [](platform::SettingsStore&, CMatrix&) {}));
        ASSERT_TRUE(run.Start());
        CMatrix& root = run.Root();

        // The timer of the file is registered under its identifier and announced the root.
        CTimer* timer = FindTimer(root, "Show");
        ASSERT_TRUE(timer);
        CReflectTargetNode* timers = CReflectHub::FindNodeByIdentifier(nullptr, "Timers");
        ASSERT_TRUE(timers);
        EXPECT_TRUE(timer->IsReflectAttached());
        EXPECT_TRUE(frames.AnyWith("<A-1 type=\"UTF8\">Timers</A-1>"));

        // A command through the real request queue.
        QueueTimerCommand(nullptr, eeTimerAction_Start, timer);
        ASSERT_TRUE(studio_test::WaitFor([&] { return timer->GetState() == eeTimerState_Running; }));
        EXPECT_NE(timer->GetZeroDue(), 0u) << "the zero entry is on the event timer's list";
        // Counting on the real clock since the start: "-00:05:00" or a moment less.
        const std::string shown = timer->FormatTime(true);
        EXPECT_TRUE(shown.rfind("-00:05:00", 0) == 0 || shown.rfind("-00:04:", 0) == 0) << shown;

        // A client's directory request and write, as the gadget server hands them to the hub.
        auto request = std::make_unique<CEmber_Sequence>(kEmberClassContext, 0);
        auto* timersNode = new CGlow_Node(timers->GetNumber());
        auto* node = new CGlow_Node(0);
        node->AddIdentifier(timer->GetIdentifier());
        node->AddInteger(kEmberClassApplication, eeEmberField_GetDirectory, 0);
        auto* minutes = new CGlow_Parameter(CTimer::kParameterMinutes);
        minutes->AddIntegerValue(2);
        node->AddChild(minutes);
        timersNode->AddChild(node);
        request->AddChild(timersNode);
        CEmber_Sequence response(kEmberClassContext, 0);
        // Counted against the holders alive before: a request of an earlier test in this process
        // may still be let go of by its driver's ending.
        const int32_t liveBefore = CReflectHub::GetLiveRequestCount();
        CReflectHub::DispatchReceived(std::move(request), response);
        EXPECT_LE(CReflectHub::GetLiveRequestCount(), liveBefore) << "the timer answers at once: no holder kept";
        CEmber_StringBuilder answer;
        response.Dump(answer, 0);
        EXPECT_NE(answer.GetText().find("Down (sec)"), std::string::npos) << answer.GetText();
        EXPECT_EQ(timer->GetCountdown(), 120) << "the write of \"Down (min)\"";
        EXPECT_TRUE(frames.AnyWith("<A-3 type=\"Integer\">120</A-3>")) << "published to every client";

        // The gadget tree of the file: the named node and the stored parameter.
        CGadget* desk = GetRootGadget(root)->FindChildByIdentifier("Desk");
        ASSERT_TRUE(desk);
        ASSERT_TRUE(desk->FindChildByIdentifier("dev1"));
        EXPECT_EQ(desk->FindChildByIdentifier("dev1")->GetAlias(), "Main");
        ASSERT_TRUE(desk->FindParameterByName("Gain"));
        EXPECT_EQ(desk->FindParameterByName("Gain")->GetLabel(), "G");

        EXPECT_EQ(run.Stop(), kExitClean);
        EXPECT_EQ(CReflectHub::GetBroadcaster(), frames.Broadcaster()) << "the shut-down put the broadcaster back";
    }
    EXPECT_EQ(CReflectHub::GetRootCount(), 0u) << "the shut-down unregistered the timers";
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u);
    EXPECT_EQ(CReflectHub::GetBroadcaster(), previous);
}

}  // namespace gadget_timer_startup_test
