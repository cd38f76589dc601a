// Notifications, deferred actions, requests of the published tree and connect offers reaching
// the same modules from several threads at once (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ember/ember_container.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_test_support.h"
#include "model/pool_tags.h"
#include "modules/apology.h"
#include "modules/audio_monitor.h"
#include "modules/camera_gain.h"
#include "modules/parameter_link.h"
#include "modules/tag_modifier.h"
#include "modules/usage_indicator.h"
#include "modules/auto_fader.h"
#include "modules/module_test_support.h"
#include "modules/multi_source_apology.h"
#include "modules/switch_via_blind.h"
#include "modules/toggle_logic.h"
#include "timing/timeline_timer.h"

namespace modules_concurrent_test {

// Adds nothing to the base fixture; it only gives the two tests a suite name of their own.
class ModulesConcurrent : public module_test::CModuleFixture
{
};

// Three threads each do a fixed number of rounds against the same modules while a fourth advances
// the clock and fires timers until told to stop. The modules share signals and inputs on purpose,
// so one module's reaction can meet another's work on the same object. The closing checks are
// loose because the interleaving differs from run to run.
TEST_F(ModulesConcurrent, NotificationsTimersTreeRequestsAndOffersOnTheSameModules)
{
    CmSignal* left = Target("L");
    CmSignal* right = Target("R");
    CmSignal* black = Source("Black");
    left->SetDisconnectSource(black);
    std::vector<CmSignal*> sources;
    std::vector<CGpi*> gpis;
    auto* apology = AddModule<CModule_Apology>("Radio");
    for (int c = 0; c < 6; ++c)
    {
        sources.push_back(Source("S" + std::to_string(c)));
        gpis.push_back(NewInput(c + 1, "G" + std::to_string(c)));
        apology->SetChannel(c, sources.back(), gpis.back());
    }
    apology->SetTargets(left, right);
    CModule_Apology::SSettings settings;
    settings.responseTime[0] = settings.responseTime[1] = settings.responseTime[2] = 3;
    settings.detectSuspension = true;
    settings.detectSuspensionTime = 5;
    apology->SetSettings(settings);
    auto* blind = AddModule<CModule_SwitchViaBlind>("Blind");
    blind->SetView(View({}, {left}));
    blind->SetDelay(2);
    blind->Refresh();
    auto* toggle = AddModule<CModule_ToggleLogic>("Toggle");
    toggle->SetPrimaryTarget(right);
    toggle->SetTrigger(0, gpis[0]);
    toggle->SetSource(0, 0, sources[0]);
    toggle->SetDirectInput(1, 1, gpis[1]);
    auto* multi = AddModule<CModule_ApologyMultiSource>("Multi");
    multi->SetTarget(right);
    auto* entry = new CModule_ApologyMultiSourceEntry(Commissioner());
    // Both channels have an input assigned, so silence is read from the raw state of gpis[2] and
    // gpis[3] and the signal tallies are not consulted.
    entry->SetSource(sources[2], gpis[2], nullptr, 2);
    entry->SetBackup(sources[3], gpis[3], nullptr, 2);
    multi->AddEntry(entry);
    // Starts the refresh cycle by hand: this schedules the first refresh, and each refresh event
    // schedules the next, so the timer thread keeps the evaluation running for the whole test.
    multi->OnActivate();
    auto* fader = AddModule<CModule_AutoFader>("Fader");
    fader->SetTarget(CModule_AutoFader::eeLeft, left);
    Switch(left, sources[0]);
    Switch(right, sources[1]);

    constexpr int kRounds = 1500;
    std::atomic<bool> stop{false};
    std::thread timers([&] {
        while (!stop.load())
        {
            m_Clock.Advance(1);
            EventTimerTick();
        }
    });
    std::thread notifications([&] {
        for (int i = 0; i < kRounds; ++i)
        {
            CGpi* gpi = gpis[static_cast<size_t>(i % 6)];
            apology->OnReferenceNotify(gpi, 2);
            apology->OnReferenceNotify(left, 2);
            toggle->OnReferenceNotify(gpi, 2);
            // The entry is the module's entry 0, the one source this handler reacts to, so each
            // round goes into the check for a changed first source instead of returning at once.
            multi->OnReferenceNotify(entry, 2);
            blind->OnReferenceNotify(blind, 2);
        }
    });
    std::thread tree([&] {
        for (int i = 0; i < kRounds; ++i)
        {
            CEmber_Container request(kEmberClassContext, 1, nullptr, 0, false);
            request.AddChild(new CGlow_Special(eeEmberField_GetDirectory));
            auto* write = new CGlow_Parameter(CModule_Apology::kParameterMode);
            // Cycles through the values 1 to 9: round 8 writes 9 and round 9 writes 1 again.
            write->AddInteger(kEmberClassApplication, eeEmberField_Value, 1 + i % 9);
            request.AddChild(write);
            CEmber_Container answer(kEmberClassContext, 1, nullptr, 0, false);
            apology->HandleReflectRequest(request, answer);
        }
    });
    std::thread offers([&] {
        for (int i = 0; i < kRounds; ++i)
        {
            Offer(left, sources[static_cast<size_t>(i % 6)]);
            // Runs in rounds 0, 100 and so on up to 1400, so 99 more offers follow the last call
            // before the final check on the sink.
            if (i % 100 == 0)
                m_Sink.Take();
        }
    });
    // The threads with a fixed number of rounds are joined first, so timers keep firing until the
    // last of them ends. The stop flag must be set before the timer thread is joined, or that join
    // would never return. The threads also use locals by reference, so all four must have ended
    // before the test body does.
    notifications.join();
    tree.join();
    offers.join();
    stop = true;
    timers.join();
    EXPECT_FALSE(m_Sink.Take().empty());
    EXPECT_GE(apology->GetPublishedMode(), 0);
}

// Uses the same scheme of threads on modules that publish a tree: parameter reports and signal
// notifications, tree writes and timer events run side by side. Parameters 0 and 1 feed the
// monitor, while 2 and 3 are joined by the link.
TEST_F(ModulesConcurrent, TreeRequestsGatesAndParameterNotificationsOnThePublishingModules)
{
    gadget_test::CRecordingConnector connector;
    CGadget* desk = FindOrCreateGadget(Root(), nullptr, "Desk");
    desk->AddConnector(&connector);
    desk->SetConnectorOnline(&connector, true);
    CGadget* mixer = desk->FindOrCreateChild(1, "mixer");
    mixer->SetConnectorOnline(&connector, true);
    std::vector<CGadget_Parameter*> parameters;
    for (int i = 0; i < 4; ++i)
        parameters.push_back(mixer->FindOrCreateParameter(i + 1, "P" + std::to_string(i)));
    auto* monitor = AddModule<CModule_AudioMonitor>("Monitor");
    monitor->SetParameter(0, parameters[0]);
    monitor->SetParameter(1, parameters[1]);
    auto* link = AddModule<CModule_ParameterLink>("Link");
    link->SetLink(0, parameters[2], parameters[3], true);
    auto* gain = AddModule<CModule_SonyCameraGain>("Gain");
    for (int i = 0; i < CModule_SonyCameraGain::kContactCount; ++i)
        gain->SetContact(i, NewOutput(401 + i, "C" + std::to_string(i)));
    m_Layer->SetPoolInformation(Root().FindPoolInformation("Pool", true));
    CMatrix_PoolTagGroup* group = Root().GetOrCreateTagGroup("Format", true);
    Root().GetOrCreateTag(group, "HD", true);
    CmSignal* camera = Source("Cam");
    camera->SetTieLine(true);
    auto* tags = AddModule<CModule_TagModifier>("Tags");
    tags->SetSignal(camera);
    auto* usage = AddModule<CModule_UsageIndicator>("Usage");
    usage->SetView(View({camera}, {}));

    constexpr int kRounds = 400;
    std::atomic<bool> stop{false};
    std::thread timers([&] {
        while (!stop.load())
        {
            m_Clock.Advance(5);
            EventTimerTick();
        }
    });
    std::thread notifications([&] {
        for (int i = 0; i < kRounds; ++i)
        {
            // Values run from -100 to -51 and start over every 50 rounds. A given parameter is
            // reported every fourth round, so two reports in a row on it differ: parameter 0 gets
            // -100, then -96.
            parameters[static_cast<size_t>(i % 4)]->ReportIntegerValue(i % 50 - 100);
            usage->OnReferenceNotify(camera, 2);
            tags->OnReferenceNotify(camera, 12);
        }
    });
    std::thread tree([&] {
        // Builds a fresh request and answer on each call, so the module is what the threads share,
        // not the messages. The child passed in is placed after the directory command.
        const auto ask = [](CPublishedModule* module, CEmber_Node* child) {
            CEmber_Container request(kEmberClassContext, 1, nullptr, 0, false);
            request.AddChild(new CGlow_Special(eeEmberField_GetDirectory));
            request.AddChild(child);
            CEmber_Container answer(kEmberClassContext, 1, nullptr, 0, false);
            module->HandleReflectRequest(request, answer);
        };
        for (int i = 0; i < kRounds; ++i)
        {
            auto* volume = new CGlow_Parameter(2);
            volume->AddIntegerValue(i % 65);
            ask(monitor, volume);
            // Channel numbers alternate between 1 and 2 while the values run from 1 to 5, so ten
            // rounds cover every pairing.
            auto* channel = new CGlow_Parameter(1 + i % 2);
            channel->AddIntegerValue(1 + i % 5);
            ask(gain, channel);
            auto* pick = new CGlow_Node(1);
            auto* layer = new CGlow_Node(0);
            auto* value = new CGlow_Parameter(1);
            // Odd rounds write 4 and even rounds write 1, so the written value differs from one
            // round to the next.
            value->AddIntegerValue(i % 2 ? 4 : 1);
            layer->AddChild(value);
            pick->AddChild(layer);
            ask(tags, pick);
            ask(usage, new CGlow_Special(eeEmberField_GetDirectory));
        }
    });
    notifications.join();
    tree.join();
    stop = true;
    timers.join();
    // By now each of the two monitored parameters has reported 100 values, a quarter of the 400
    // rounds.
    EXPECT_FALSE(monitor->IsAwaitingInitialValue());
    EXPECT_FALSE(connector.Take().empty());
    // The connector is a local whose address was given to the gadget, so it is detached before it
    // goes out of scope.
    desk->RemoveConnector(&connector);
}

}  // namespace modules_concurrent_test
