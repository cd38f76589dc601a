/*
 * Drives an apology module through a fixture that stands in for the router, with six sources, six
 * silence GPIs, three control GPIs and delays short enough to step through. Feed and Switch change
 * what feeds the targets, Set changes a GPI, and Advance lets the module's timers run out. The
 * connects the module asks for collect in m_Sink, where a test either compares them or lets Follow
 * carry them out as switches, so that the module sees its own request fulfilled. The expected
 * times add the module's 10 ms detection to the configured delay.
 */
#include "modules/apology.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ember/ember_container.h"
#include "modules/module_test_support.h"

namespace apology_test {

using module_test::Names;
using Strings = std::vector<std::string>;

// A connect in m_Sink has no effect on the targets by itself. A test that goes on from the new
// mode has to call Follow, otherwise the module still sees the old feed.
class Apology : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the targets, sources, GPIs and the module are
        // created through its helpers.
        CModuleFixture::SetUp();
        m_Left = Target("L");
        m_Right = Target("R");
        const char* names[] = {"1L", "1R", "2L", "2R", "3L", "3R"};
        m_Module = AddModule<CModule_Apology>("Radio");
        // The order of names is the channel order of the module, so index c / 2 is the source and
        // c % 2 the side: index 3 is 2R and gets GPI number 4.
        for (int c = 0; c < 6; ++c)
        {
            m_Sources.push_back(Source(names[c]));
            m_Silence.push_back(NewInput(c + 1, std::string("Silence ") + names[c]));
            m_Module->SetChannel(c, m_Sources.back(), m_Silence.back());
        }
        m_Disable = NewInput(10, "Disable");
        m_Manual = NewInput(11, "Manual");
        m_AllSilence = NewOutput(12, "All Silent");
        m_Module->SetControlGpis(m_AllSilence, m_Disable, m_Manual);
        m_Module->SetTargets(m_Left, m_Right);
        CModule_Apology::SSettings settings;
        // The four kinds of delay all differ (100, 300, 500 and 200 ms), so the time at which
        // something happens tells which of them ran out.
        settings.responseTime[0] = settings.responseTime[1] = settings.responseTime[2] = 100;
        settings.recoverFromMonoDelay = 300;
        settings.recoverFromApologyDelay = 500;
        settings.detectSuspensionTime = 200;
        m_Module->SetSettings(settings);
    }
    void Configure(void (*change)(CModule_Apology::SSettings&))
    {
        CModule_Apology::SSettings settings = m_Module->GetSettings();
        change(settings);
        m_Module->SetSettings(settings);
    }
    /// Both targets fed as the router would report it, then the detection's delays.
    void Feed(int left, int right)
    {
        Switch(m_Left, m_Sources[static_cast<size_t>(left)]);
        Switch(m_Right, m_Sources[static_cast<size_t>(right)]);
        // 30 ms covers both the 10 ms detection and the 20 ms connection state update, yet stays
        // below the shortest configured delay.
        Advance(30);
    }
    /// The module's connects applied as the router would, then some time for the detection.
    Strings Follow()
    {
        // Take also empties the sink, so a later check sees only connects made after this call.
        const std::vector<module_test::SConnect> connects = m_Sink.Take();
        for (const module_test::SConnect& c : connects)
            Switch(c.target, c.source);
        Advance(30);
        return Names(connects);
    }
    void Set(CGpi* gpi, bool on)
    {
        Change(gpi, on ? 1 : 0);
        Run();
    }

    CmSignal* m_Left = nullptr;
    CmSignal* m_Right = nullptr;
    std::vector<CmSignal*> m_Sources;
    std::vector<CGpi*> m_Silence;
    CGpi* m_Disable = nullptr;
    CGpi* m_Manual = nullptr;
    CGpi* m_AllSilence = nullptr;
    CModule_Apology* m_Module = nullptr;
};

TEST_F(Apology, SilenceIsResolvedByTheFirstUsableModeOfTheRow)
{
    struct SCase
    {
        const char* what;
        std::vector<int> silent;
        bool apologyMode;
        Strings connects;
    };
    // The last two cases differ only in apologyMode. With it, the mono mode 3 of source 1 comes
    // before source 3, and only the left target moves because the right one already has 1R.
    // Without it, source 3 is an equal backup and comes before mono.
    const SCase cases[] = {
        {"1L silent, apology", {0}, true, {"L <- 2L", "R <- 2R"}},
        {"1L silent, backup", {0}, false, {"L <- 2L", "R <- 2R"}},
        {"1L and source 2 silent, apology", {0, 2, 3}, true, {"L <- 1R"}},
        {"1L and source 2 silent, backup", {0, 2, 3}, false, {"L <- 3L", "R <- 3R"}},
    };
    for (const SCase& c : cases)
    {
        // The cases share one module, so each starts by clearing the silence of the one before,
        // feeding source 1 again and dropping the connects left in the sink.
        for (CGpi* gpi : m_Silence)
            Set(gpi, false);
        CModule_Apology::SSettings settings = m_Module->GetSettings();
        settings.apologyMode = c.apologyMode;
        m_Module->SetSettings(settings);
        Feed(0, 1);
        m_Sink.Take();
        ASSERT_EQ(m_Module->GetCurrentMode(), 1) << c.what;
        for (int channel : c.silent)
            Set(m_Silence[static_cast<size_t>(channel)], true);
        // Detection after 10 ms plus a response time of 100 ms makes the switch due at about 110
        // ms: nothing may be there at 105, and it must be there at 115.
        Advance(105);
        EXPECT_TRUE(m_Sink.Take().empty()) << c.what << ": not before the response time";
        Advance(10);
        EXPECT_EQ(Names(m_Sink.Take()), c.connects) << c.what;
    }
}

TEST_F(Apology, WithNoUsableModeTheAllSilenceGpoIsSetAndTheFailureLogged)
{
    // 1R stays audible in this test. Barring mono for source 1 is what makes modes 2 and 3
    // unusable, and with sources 2 and 3 silent no mode is left.
    Configure([](CModule_Apology::SSettings& s) { s.allowMono[0] = false; });
    Feed(0, 1);
    for (int channel : {0, 2, 3, 4, 5})
        Set(m_Silence[static_cast<size_t>(channel)], true);
    Advance(150);
    EXPECT_TRUE(m_Sink.Take().empty());
    EXPECT_TRUE(Level(m_AllSilence));
    EXPECT_NE(m_Sink.Lines().find("Apology/Backup Module \"Radio\" could not resolve silence"), std::string::npos);
    // With 1L back, mode 1 is usable where it stands, so the GPO clears after the detection alone,
    // without a recovery delay.
    Set(m_Silence[0], false);
    Advance(30);
    EXPECT_FALSE(Level(m_AllSilence)) << "cleared once the current mode is usable";
}

TEST_F(Apology, AManualApologyGoesToSourceThreeAndRecoversAfterTheDelay)
{
    Feed(0, 1);
    Set(m_Manual, true);
    // No time passes before the connects are taken: a manual apology does not wait for the
    // response time.
    EXPECT_EQ(Follow(), (Strings{"L <- 3L", "R <- 3R"}));
    EXPECT_EQ(m_Module->GetCurrentMode(), 7);
    EXPECT_NE(m_Sink.Lines().find("Manual Apology is active"), std::string::npos);
    Set(m_Manual, false);
    // The recovery delay is 500 ms, so 490 must show nothing and 520 the way back.
    Advance(490);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(30);
    EXPECT_EQ(Follow(), (Strings{"L <- 1L", "R <- 1R"})) << "recovered after the apology delay";
    EXPECT_EQ(m_Module->GetCurrentMode(), 1);
}

TEST_F(Apology, InBackupModeSourceThreeIsNeverLeftAutomatically)
{
    Configure([](CModule_Apology::SSettings& s) { s.apologyMode = false; });
    Feed(4, 5);
    // All sources are audible and four times the apology recovery delay passes, so only the backup
    // setting can hold the module on source 3.
    Advance(2000);
    EXPECT_TRUE(m_Sink.Take().empty());
    EXPECT_EQ(m_Module->GetCurrentMode(), 7);
}

TEST_F(Apology, AMonoModeRecoversToStereoAfterTheMonoDelay)
{
    Feed(1, 1);
    EXPECT_EQ(m_Module->GetCurrentMode(), 3);
    // Feed has already used 30 ms, so this checks at 300 ms and the next step at 310, which is
    // detection (10) plus the mono delay (300).
    Advance(270);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(10);
    EXPECT_EQ(Follow(), (Strings{"L <- 1L"}));
    EXPECT_EQ(m_Module->GetCurrentMode(), 1);
}

TEST_F(Apology, ACrossedFeedOfSourceOneIsModeOne)
{
    Feed(1, 0);
    EXPECT_EQ(m_Module->GetCurrentMode(), 1);
    EXPECT_EQ(m_Module->GetPublishedMode(), 1);
    // The module accepts the swapped sides as they are and does not ask for a connect to
    // straighten them.
    EXPECT_TRUE(m_Sink.Take().empty());
}

TEST_F(Apology, ASwitchBySomeoneElseSuspendsDetection)
{
    Configure([](CModule_Apology::SSettings& s) { s.detectSuspension = true; });
    Feed(0, 1);
    EXPECT_TRUE(m_Module->IsDetectionSuspended()) << "the first feed was not the module's";
    Advance(200);
    EXPECT_FALSE(m_Module->IsDetectionSuspended());
    Set(m_Silence[0], true);
    Switch(m_Left, m_Sources[2]);  // an operator
    Advance(10);
    EXPECT_TRUE(m_Module->IsDetectionSuspended());
    // The silence is now 160 ms old, longer than the 100 ms response time, so only the suspension
    // of 200 ms can explain the empty sink.
    Advance(150);
    EXPECT_TRUE(m_Sink.Take().empty()) << "no silence handling while suspended";
    Advance(100);
    EXPECT_FALSE(m_Module->IsDetectionSuspended());
}

TEST_F(Apology, ATargetFedFromOutsideDisablesTheModule)
{
    Feed(0, 1);
    // This source is none of the six channels, so the feed matches no mode.
    CmSignal* foreign = Source("Foreign");
    Switch(m_Left, foreign);
    EXPECT_TRUE(m_Module->IsDisabled());
    Set(m_Silence[1], true);
    Advance(200);
    EXPECT_TRUE(m_Sink.Take().empty());
    Set(m_Disable, true);
    // This proves only that the line is in the log by now, not whether the foreign feed or the GPI
    // caused it.
    EXPECT_NE(m_Sink.Lines().find("Apology/Backup Module \"Radio\" has been disabled"), std::string::npos);
}

TEST_F(Apology, AClientSetsTheModeOrResets)
{
    Feed(0, 1);
    m_Sink.Take();
    CEmber_Container request(kEmberClassContext, 1, nullptr, 0, false);
    auto* mode = new CGlow_Parameter(CModule_Apology::kParameterMode);
    mode->AddInteger(kEmberClassApplication, eeEmberField_Value, 5);
    request.AddChild(mode);
    CEmber_Container answer(kEmberClassContext, 1, nullptr, 0, false);
    m_Module->HandleReflectRequest(request, answer);
    // Mode 5 is source 2 L/L, so both targets ask for 2L. The published mode follows the feed,
    // which is why Follow has to run before it is checked.
    EXPECT_EQ(Follow(), (Strings{"L <- 2L", "R <- 2L"}));
    EXPECT_EQ(m_Module->GetPublishedMode(), 5);

    CEmber_Container reset(kEmberClassContext, 1, nullptr, 0, false);
    auto* press = new CGlow_Parameter(CModule_Apology::kParameterReset);
    press->AddInteger(kEmberClassApplication, eeEmberField_Value, 1);
    reset.AddChild(press);
    m_Module->HandleReflectRequest(reset, answer);
    EXPECT_EQ(Follow(), (Strings{"L <- 1L", "R <- 1R"}));
}

TEST_F(Apology, StoredWithItsChannelsGpisAndSettings)
{
    Configure([](CModule_Apology::SSettings& s) {
        // The values differ from the defaults and from SetUp, so a field lost in the file cannot
        // pass unnoticed.
        s.responseTime[1] = 1234;
        s.allowMono[2] = false;
        s.recoverOnSourceChange = true;
        s.detectSuspensionTime = 4321;
    });
    const std::filesystem::path path = m_Folder.Path() / "Apology.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    // Closing the document ends the life of the old objects. From here on the module has to be
    // taken from the reloaded root, and m_Module must not be used.
    auto* module = DynamicDowncast<CModule_Apology>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetReflectPath(), "Modules\n" + module->GetRsnIdentifier());
    const CModule_Apology::SSettings s = module->GetSettings();
    EXPECT_EQ(s.responseTime[1], 1234u);
    EXPECT_FALSE(s.allowMono[2]);
    EXPECT_TRUE(s.allowMono[1]);
    EXPECT_TRUE(s.recoverOnSourceChange);
    EXPECT_EQ(s.detectSuspensionTime, 4321u);
    ASSERT_NE(module->GetSource(5), nullptr);
    EXPECT_EQ(module->GetSource(5)->GetName(), "3R");
    ASSERT_NE(module->GetSilenceGpi(3), nullptr);
    EXPECT_EQ(module->GetSilenceGpi(3)->GetName(), "Silence 2R");
    ASSERT_NE(module->GetManualGpi(), nullptr);
    EXPECT_EQ(module->GetManualGpi()->GetName(), "Manual");
    EXPECT_EQ(module->GetLeftTarget()->GetName(), "L");
}

}  // namespace apology_test
