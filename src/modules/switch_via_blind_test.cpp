/*
 * Follows the detour through blind on a clock the tests move themselves: Offer hands a request to
 * the module, Advance lets time pass so that timers fire, and the sink collects the connects asked
 * for. The fixture has two view targets, a third one outside the view, and a delay of 200 ms. Most
 * cases compare the sink just before and after a due time, so the Advance steps add up to exact
 * moments.
 */
#include "modules/switch_via_blind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "core/trace.h"
#include "modules/module_test_support.h"

namespace switch_via_blind_test {

using module_test::Names;
using Strings = std::vector<std::string>;

class SwitchViaBlind : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_Out1 = Target("Out 1");
        m_Out2 = Target("Out 2");
        m_Other = Target("Other");
        m_Black = Source("Black");
        m_Cam1 = Source("Cam 1");
        m_Cam2 = Source("Cam 2");
        // Out 2 is left without a disconnect source for the case where blind fails. Other does get
        // one, so its refusal can come only from being outside the view.
        m_Out1->SetDisconnectSource(m_Black);
        m_Other->SetDisconnectSource(m_Black);
        m_View = View({m_Cam1, m_Cam2}, {m_Out1, m_Out2});
        m_Module = AddModule<CModule_SwitchViaBlind>("Studio");
        m_Module->SetView(m_View);
        m_Module->SetDelay(200);
        // SetView only schedules a refresh for 1000 ms later; the direct call fills the targets
        // now.
        m_Module->Refresh();
    }

    CmSignal* m_Out1 = nullptr;
    CmSignal* m_Out2 = nullptr;
    CmSignal* m_Other = nullptr;
    CmSignal* m_Black = nullptr;
    CmSignal* m_Cam1 = nullptr;
    CmSignal* m_Cam2 = nullptr;
    CMatrix_ViewInformation* m_View = nullptr;
    CModule_SwitchViaBlind* m_Module = nullptr;
};

TEST_F(SwitchViaBlind, ATakeGoesToBlindAtOnceAndToTheSourceAfterTheDelay)
{
    EXPECT_EQ(m_Module->GetTargets(), (std::vector<CmSignal*>{m_Out1, m_Out2}));
    ASSERT_TRUE(Offer(m_Out1, m_Cam1));
    std::vector<module_test::SConnect> connects = m_Sink.Take();
    ASSERT_EQ(Names(connects), (Strings{"Out 1 <- Black"}));
    EXPECT_EQ(connects[0].requester, m_Module);
    EXPECT_EQ(connects[0].flags, CModule::kModuleRequestFlag);
    // With bit 63 clear, OnConnectRequest would pass this connect by even without the flag.
    EXPECT_EQ(connects[0].Mask(), ~CModule::kInterceptableBit);
    EXPECT_EQ(m_Module->GetPendingSource(m_Out1), m_Cam1);
    // One millisecond short of the 200 ms delay; the next step completes it.
    Advance(199);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(1);
    connects = m_Sink.Take();
    ASSERT_EQ(Names(connects), (Strings{"Out 1 <- Cam 1"}));
    EXPECT_EQ(connects[0].flags, CModule::kModuleRequestFlag);
    EXPECT_EQ(m_Module->GetPendingSource(m_Out1), nullptr);
}

TEST_F(SwitchViaBlind, ASecondTakeWithinTheDelayReplacesTheSourceAndKeepsTheDelay)
{
    ASSERT_TRUE(Offer(m_Out1, m_Cam1));
    Advance(100);
    ASSERT_TRUE(Offer(m_Out1, m_Cam2));
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Out 1 <- Black", "Out 1 <- Black"}));
    // 200 ms after the first request. Had the second one restarted the delay, the connect would
    // come at 300 ms.
    Advance(100);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Out 1 <- Cam 2"})) << "once, the last source, the first delay";
    // Runs past 300 ms, where a restarted delay or a second timer would show up.
    Advance(300);
    EXPECT_TRUE(m_Sink.Take().empty());
}

TEST_F(SwitchViaBlind, TheModuleConnectsWithTheInterceptedLayersOnly)
{
    // Bits 63, 2 and 0. Clearing bit 63 leaves 0x5, expected on the blind connect and the delayed
    // one alike.
    const uint64_t mask = 0x8000'0000'0000'0005ull;
    ASSERT_TRUE(Offer(m_Out1, m_Cam1, mask));
    Advance(200);
    for (const module_test::SConnect& connect : m_Sink.Take())
        EXPECT_EQ(connect.Mask(), 0x5u);
}

TEST_F(SwitchViaBlind, RequestsItMustNotTakeAreLeftToTheEngine)
{
    test_support::TraceCapture trace;
    struct SCase
    {
        const char* what;
        CmSignal* target;
        uint64_t mask;
        uint32_t flags;
    };
    // Each row breaks one condition and meets those tested before it, so the rows reach different
    // exits of OnConnectRequest.
    const SCase cases[] = {
        {"a module's own request", m_Out1, kAllSlots, CModule::kModuleRequestFlag},
        {"a cut (bit 63 clear)", m_Out1, ~CModule::kInterceptableBit, 0},
        {"no blind source", m_Out2, kAllSlots, 0},
        {"a target outside the view", m_Other, kAllSlots, 0},
    };
    for (const SCase& c : cases)
    {
        EXPECT_FALSE(Offer(c.target, m_Cam1, c.mask, c.flags)) << c.what;
        EXPECT_TRUE(m_Sink.Take().empty()) << c.what;
    }
    const std::string text = trace.Text();
    // Two fragments, because the target's formatted text between them is not spelled out here.
    EXPECT_NE(text.find("SwitchViaBlind: Studio - Connect "), std::string::npos) << text;
    EXPECT_NE(text.find("Out 2} to Blind failed - No Blind Source Defined"), std::string::npos) << text;
}

TEST_F(SwitchViaBlind, ClearingTheViewDropsThePendingConnectsAtTheNextRefresh)
{
    // Longer than the 1000 ms until the refresh. With the fixture's 200 ms the connect would go
    // out before the refresh could drop it.
    m_Module->SetDelay(2000);
    ASSERT_TRUE(Offer(m_Out1, m_Cam1));
    m_Module->SetView(nullptr);  // the editor's change: a refresh after 1000 ms
    Advance(150);
    EXPECT_EQ(m_Module->GetTargets().size(), 2u) << "until the refresh";
    m_Sink.Take();
    // 150 + 850 reaches the 1000 ms at which the refresh runs.
    Advance(850);
    EXPECT_TRUE(m_Module->GetTargets().empty());
    Advance(300);
    EXPECT_TRUE(m_Sink.Take().empty()) << "the pending connect was dropped";
    EXPECT_FALSE(Offer(m_Out1, m_Cam1));
}

TEST_F(SwitchViaBlind, ADelayOfZeroConnectsAtTheNextTick)
{
    m_Module->SetDelay(0);
    ASSERT_TRUE(Offer(m_Out1, m_Cam1));
    // Zero still goes through a timer, so for now the sink holds the blind connect alone.
    EXPECT_EQ(m_Sink.Take().size(), 1u);
    Advance(1);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Out 1 <- Cam 1"}));
}

TEST_F(SwitchViaBlind, ARemovedTargetLosesItsPendingConnect)
{
    ASSERT_TRUE(Offer(m_Out1, m_Cam1));
    m_Sink.Take();
    m_Out1->DetachReferrers();  // what deleting the signal does to the pointers aimed at it
    EXPECT_EQ(m_Module->GetPendingSource(m_Out1), nullptr);
    Advance(300);
    EXPECT_TRUE(m_Sink.Take().empty());
}

TEST_F(SwitchViaBlind, StoredWithItsViewAndDelayAndRefreshedAfterLoading)
{
    const std::filesystem::path path = m_Folder.Path() / "Blind.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    auto* module = DynamicDowncast<CModule_SwitchViaBlind>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetName(), "Studio");
    EXPECT_EQ(module->GetDelay(), 200);
    ASSERT_NE(module->GetView(), nullptr);
    // The targets are not part of the stored form, so the list is empty until the refresh.
    EXPECT_TRUE(module->GetTargets().empty());
    Advance(10);
    EXPECT_EQ(module->GetTargets().size(), 2u) << "refreshed 10 ms after loading";
}

}  // namespace switch_via_blind_test
