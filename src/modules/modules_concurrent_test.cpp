// Notifications, deferred actions, requests of the published tree and connect offers reaching
// the same modules from several threads at once (run under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ember/ember_container.h"
#include "modules/apology.h"
#include "modules/auto_fader.h"
#include "modules/module_test_support.h"
#include "modules/multi_source_apology.h"
#include "modules/switch_via_blind.h"
#include "modules/toggle_logic.h"
#include "timing/timeline_timer.h"

namespace modules_concurrent_test {

class ModulesConcurrent : public module_test::CModuleFixture
{
};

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
    entry->SetSource(sources[2], gpis[2], nullptr, 2);
    entry->SetBackup(sources[3], gpis[3], nullptr, 2);
    multi->AddEntry(entry);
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
            if (i % 100 == 0)
                m_Sink.Take();
        }
    });
    notifications.join();
    tree.join();
    offers.join();
    stop = true;
    timers.join();
    EXPECT_FALSE(m_Sink.Take().empty());
    EXPECT_GE(apology->GetPublishedMode(), 0);
}

}  // namespace modules_concurrent_test
