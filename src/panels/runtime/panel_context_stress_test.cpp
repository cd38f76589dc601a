// Key events, ticks, connect results, target changes and a driver's reads on one context from
// five threads at once (the ThreadSanitizer stage runs it too).

#include "panels/runtime/panel_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "panels/runtime/panel_runtime_test_support.h"

namespace panel_context_stress_test {

using panel_runtime_test::ContextFixture;

class ContextStressTest : public ContextFixture
{
};

TEST_F(ContextStressTest, StressKeyEventsTicksResultsAndTargetChangesOnOneContext)
{
    CPanel* panel = MakePanel(12, 2);
    panel->PeekPage(1)->SetName("Idle");
    panel->SetIdleAfter(1);
    for (int i = 0; i < 4; ++i)
    {
        SetKey(panel, i, eeKey_Source, Source(i));
        SetKey(panel, 4 + i, eeKey_Target, Target(i));
    }
    SetKey(panel, 8, eeKey_Take);
    SetKey(panel, 9, eeKey_Next);
    SetKey(panel, 10, eeKey_Escape);
    SetKey(panel, 11, eeKey_Shift)->SetTargetPage(1);
    CPanel_Context* context = panel->GetContext();

    constexpr int kRounds = 400;
    std::atomic<bool> go{false};
    const auto start = [&] {
        while (!go.load())
            std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        start();
        for (int n = 0; n < kRounds; ++n)
        {
            const uint32_t slot = static_cast<uint32_t>(n * 7 % 12);
            context->OnKeyEvent(slot, 0, n % 3 == 0, "Stress 001/001");
            context->OnKeyEvent(slot, 1, n % 3 == 0, "Stress 001/001");
        }
    });
    threads.emplace_back([&] {
        start();
        for (int n = 0; n < kRounds; ++n)
        {
            m_Clock.Advance(7);
            if (n % 2)
                context->OnTick(7);
            else
                CPanel_Context::TickAllContexts(7);
        }
    });
    threads.emplace_back([&] {
        start();
        for (int n = 0; n < kRounds; ++n)
            context->OnConnectDone(Target(n % 4), Source(n % 4), n % 5 == 0 ? eeConnect_FailedTieline : 0);
    });
    threads.emplace_back([&] {
        start();
        for (int n = 0; n < kRounds; ++n)
        {
            context->OnTargetChanged(Target(n % 4), Source((n + 1) % 4));
            context->OnEncoder(255, 1);
        }
    });
    uint64_t seen = 0;
    int changes = 0;
    threads.emplace_back([&] {
        start();
        for (int n = 0; n < kRounds; ++n)
        {
            changes += context->HasChanged(seen) ? 1 : 0;
            (void)context->GetTarget(0);
            (void)context->IsTakeArmed(0);
            (void)context->IsKeyHeld();
            (void)context->GetLockPicture(true, 0);
            CPanel_Context::RefreshAllContexts();
        }
    });
    go = true;
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_GT(changes, 0);
    EXPECT_GE(context->GetScopePage(0), 0);
    // The context is whole afterwards: a target and a source still make one connect.
    m_Sink.requests.clear();
    context->ResetScopes(false);
    context->SetScopePage(0, 0);
    Tap(context, 4);
    Tap(context, 0);
    Tap(context, 8);
    ASSERT_EQ(Connects().size(), 1u);
    EXPECT_EQ(Connects()[0].target, Target(0));
}

// The communication core's tick fan-out against a close deleting the contexts: the tick walks
// the list under its lock (never a context the close deleted), both take the engine lock first,
// and afterwards every context is gone and no panel still points to one.
TEST_F(ContextStressTest, StressTicksWhileTheCloseDeletesTheContexts)
{
    std::vector<CPanel*> panels;
    for (int32_t i = 0; i < 4; ++i)
        panels.push_back(MakePanel(4, 1, i + 1));
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done.load())
            CPanel_Context::TickAllContexts(10);
    });
    for (int n = 0; n < 200; ++n)
    {
        for (CPanel* panel : panels)
            EXPECT_NE(panel->GetContext(), nullptr);
        CPanel_Context::DeleteAllContexts();
    }
    done = true;
    ticker.join();
    EXPECT_TRUE(CPanel_Context::GetAllContexts().empty());
    for (CPanel* panel : panels)
        EXPECT_EQ(panel->PeekContext(), nullptr);
}

}  // namespace panel_context_stress_test
