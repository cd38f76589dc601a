/*
 * Drives the auto fader module on a stepped clock and checks what it sends and when. A test hands
 * a connect request to the modules through Take, moves time with Advance, and then reads two logs:
 * Sent() for the fade commands that reached the mixer, and m_Sink for the connects the module
 * issued. Reading a log empties it, so each expectation covers only what happened since the
 * previous read. The cases cover fades, cuts, externally announced fades, an offline device, the
 * module's own requests and storage.
 */
#include "modules/auto_fader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"
#include "modules/module_test_support.h"

namespace auto_fader_test {

using module_test::Names;
using Strings = std::vector<std::string>;
using Side = CModule_AutoFader::ESide;

// Builds two targets, two sources and a mixer gadget with eight parameters around one module. Only
// the fade parameters are set here; the external ones stay unset until a test calls EnableCuts,
// because they decide whether a cut is deferred.
class AutoFader : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_Left = Target("Left");
        m_Right = Target("Right");
        m_Music = Source("Music");
        m_Voice = Source("Voice");
        m_Requester = NewInput(40, "Panel");
        CGadget* desk = FindOrCreateGadget(Root(), nullptr, "Desk");
        desk->AddConnector(&m_Connector);
        desk->SetConnectorOnline(&m_Connector, true);
        m_Device = desk->FindOrCreateChild(1, "mixer");
        m_Device->SetConnectorOnline(&m_Connector, true);
        const char* names[] = {"OutL", "OutR", "InL", "InR", "ExtInL", "ExtInR", "ExtOutL", "ExtOutR"};
        // Parameter numbers start at 1, so "OutL" is 1 and "ExtOutR" is 8.
        for (int i = 0; i < 8; ++i)
            m_Parameters.push_back(m_Device->FindOrCreateParameter(i + 1, names[i]));
        m_Module = AddModule<CModule_AutoFader>("Studio");
        m_Module->SetTarget(Side::eeLeft, m_Left);
        m_Module->SetTarget(Side::eeRight, m_Right);
        m_Module->SetFadeParameters(Side::eeLeft, P("OutL"), P("InL"));
        m_Module->SetFadeParameters(Side::eeRight, P("OutR"), P("InR"));
        // Discards what the setup itself caused to be recorded, so that the first Sent() of a test
        // holds only that test's traffic.
        m_Connector.Take();
    }
    // Returns null for an unknown name. The tests dereference the result directly, so they must
    // use one of the eight names from SetUp.
    CGadget_Parameter* P(const std::string& name)
    {
        for (CGadget_Parameter* parameter : m_Parameters)
            if (parameter->GetName() == name)
                return parameter;
        return nullptr;
    }
    /// The fade values sent to the mixer, as "name value".
    Strings Sent()
    {
        Strings sent;
        for (const std::string& call : m_Connector.Take())
        {
            // Value calls are recognised by their leading type word; whatever else the connector
            // recorded is dropped.
            if (call.rfind("Integer ", 0) != 0 && call.rfind("Real ", 0) != 0)
                continue;
            const size_t slash = call.find("mixer/");
            if (slash == std::string::npos)
                continue;
            // Skips the six characters of "mixer/", leaving the parameter name and its value.
            std::string rest = call.substr(slash + 6);
            // Cuts at the first dot, so a real such as "OutL 6000.0" compares equal to the integer
            // form "OutL 6000".
            if (const size_t dot = rest.find('.'); dot != std::string::npos)
                rest.resize(dot);
            sent.push_back(rest);
        }
        return sent;
    }
    // True when a module has taken the request over. The request lives only for this call, so a
    // connect that shows up later must come from what the module kept of it.
    bool Take(CmSignal* target, CmSignal* source, uint64_t mask = kAllSlots)
    {
        CQueued_ConnectOutbound request(m_Requester, target, source);
        request.SetSlotMask(mask);
        return IsRequestDeferredByModules(target, &request);
    }
    // Each call names the fade-out parameter before the fade-in one, the same order as
    // SetFadeParameters.
    void EnableCuts()
    {
        m_Module->SetExternalParameters(Side::eeLeft, P("ExtOutL"), P("ExtInL"));
        m_Module->SetExternalParameters(Side::eeRight, P("ExtOutR"), P("ExtInR"));
    }

    gadget_test::CRecordingConnector m_Connector;
    CGadget* m_Device = nullptr;
    std::vector<CGadget_Parameter*> m_Parameters;
    CmSignal* m_Left = nullptr;
    CmSignal* m_Right = nullptr;
    CmSignal* m_Music = nullptr;
    CmSignal* m_Voice = nullptr;
    CGpi* m_Requester = nullptr;
    CModule_AutoFader* m_Module = nullptr;
};

TEST_F(AutoFader, ALeftTakeFadesBothSidesOutThenConnectsForItsRequesterAndFadesIn)
{
    ASSERT_TRUE(Take(m_Left, m_Music));
    // A take on the left side sends the fade-out to both sides; the next test shows that a right
    // take leaves the left side alone.
    EXPECT_EQ(Sent(), (Strings{"OutL 6000", "OutR 6000"}));
    EXPECT_TRUE(m_Sink.Take().empty());
    // The connect is due one millisecond after the 6000 ms fade: nothing at 6000, the connect at
    // 6001.
    Advance(6000);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(1);
    const std::vector<module_test::SConnect> connects = m_Sink.Take();
    ASSERT_EQ(Names(connects), (Strings{"Left <- Music"}));
    EXPECT_EQ(connects[0].requester, m_Requester) << "on behalf of the deferred request's requester";
    EXPECT_EQ(connects[0].flags, CModule::kModuleRequestFlag);
    EXPECT_EQ(connects[0].Mask(), ~CModule::kInterceptableBit);
    EXPECT_EQ(Sent(), (Strings{"InL 3000", "InR 3000"}));
    EXPECT_EQ(m_Module->GetPendingSource(Side::eeLeft), nullptr);
}

TEST_F(AutoFader, ARightTakeFadesOnlyTheRightSide)
{
    // Sets the top bit and bit 1. The connect below must carry bit 1 only, 0x2.
    ASSERT_TRUE(Take(m_Right, m_Voice, 0x8000'0000'0000'0002ull));
    EXPECT_EQ(Sent(), (Strings{"OutR 6000"}));
    Advance(6001);
    const std::vector<module_test::SConnect> connects = m_Sink.Take();
    ASSERT_EQ(Names(connects), (Strings{"Right <- Voice"}));
    EXPECT_EQ(connects[0].Mask(), 0x2u) << "the intercepted layers only";
    EXPECT_EQ(Sent(), (Strings{"InR 3000"}));
}

TEST_F(AutoFader, ASecondTakeRestartsTheFadeWithTheNewSource)
{
    ASSERT_TRUE(Take(m_Left, m_Music));
    Advance(3000);
    // Comes at 3000 ms and moves the connect to 3000 + 6001 = 9001 ms. The clock passes 6001, when
    // the first take would have connected, without any connect, and Music is never connected.
    ASSERT_TRUE(Take(m_Left, m_Voice));
    Advance(3001);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(3000);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Left <- Voice"}));
}

TEST_F(AutoFader, ACutWaitsTheSyncTimeOrForAnAnnouncedExternalFade)
{
    // A mask without the interceptable bit marks the request as a cut instead of a faded take.
    const uint64_t cut = ~CModule::kInterceptableBit;
    EXPECT_FALSE(Take(m_Left, m_Music, cut)) << "without the external parameters a cut goes at once";
    EnableCuts();
    ASSERT_TRUE(Take(m_Left, m_Music, cut));
    Advance(20);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(1);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Left <- Music"})) << "21 ms after the cut";

    ASSERT_TRUE(Take(m_Left, m_Voice, cut));
    // Must stay below the 21 ms after which the cut would connect by itself, or the announcement
    // would find nothing pending.
    Advance(5);
    P("ExtOutL")->ReportIntegerValue(400);  // an automation announces a 400 ms fade-out
    // The announcement on the left side is passed on to both sides. As this is the first read of
    // the log, it also shows that the earlier cut sent no fade commands.
    EXPECT_EQ(Sent(), (Strings{"OutL 400", "OutR 400"}));
    // The announcement replaces the sync wait: 400 + 30 = 430 ms, so nothing may happen at 429.
    Advance(429);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(1);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Left <- Voice"})) << "30 ms after the announced fade";

    m_Module->SetTimes(6000, 3000, 0);
    EXPECT_FALSE(Take(m_Left, m_Music, cut)) << "sync time 0: at once";
}

TEST_F(AutoFader, AnExternalFadeInConnectsThePendingSourceWithTheAnnouncedTimes)
{
    EnableCuts();
    ASSERT_TRUE(Take(m_Left, m_Music));
    // Drops the two fade-out commands of the take, so that the later check sees fade-ins only.
    Sent();
    // The right side is announced first, yet the left action runs first. Both times are known by
    // then, which is why the left action can already send 700 for the right side.
    P("ExtInR")->ReportIntegerValue(700);
    P("ExtInL")->ReportIntegerValue(500);
    Advance(9);
    EXPECT_TRUE(m_Sink.Take().empty());
    Advance(1);
    EXPECT_EQ(Names(m_Sink.Take()), (Strings{"Left <- Music"}));
    // The left action (order key -998) fades both sides in, the right one its side again.
    EXPECT_EQ(Sent(), (Strings{"InL 500", "InR 700", "InR 700"}));
    // Runs past 6001 ms after the take, where the original fade-out would have connected Music a
    // second time.
    Advance(7000);
    EXPECT_TRUE(m_Sink.Take().empty()) << "the fade-out's action finds nothing left to connect";
}

TEST_F(AutoFader, AValueOfAnOfflineDeviceChangesNothing)
{
    EnableCuts();
    m_Device->SetConnectorOnline(&m_Connector, false);
    // The same report makes the module send two fade-outs when the device is online, as the cut
    // test shows.
    P("ExtOutL")->ReportIntegerValue(400);
    Advance(500);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(AutoFader, ItsOwnConnectsAreNotTakenOverAgain)
{
    CQueued_ConnectOutbound own(m_Module, m_Left, m_Music);
    // The flag and the module as requester mark the request as the module's own. Deferring it
    // would start a new fade for each connect the module issues.
    own.SetFlags(CModule::kModuleRequestFlag);
    EXPECT_FALSE(IsRequestDeferredByModules(m_Left, &own));
}

TEST_F(AutoFader, PublishedUnderModulesAndStoredWithItsParametersAndTimes)
{
    EXPECT_EQ(m_Module->GetReflectPath(), "Modules\n" + m_Module->GetRsnIdentifier());
    EnableCuts();
    // Values that differ from the 6000, 3000 and 20 ms the other tests run with, so defaults
    // cannot pass for loaded settings.
    m_Module->SetTimes(2500, 1500, 40);
    const std::filesystem::path path = m_Folder.Path() / "Fader.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    // Loading creates new objects, so the module is looked up again through the root, and its
    // targets and parameters are compared by name instead of by pointer.
    auto* module = DynamicDowncast<CModule_AutoFader>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetReflectPath(), "Modules\n" + module->GetRsnIdentifier()) << "registered after loading";
    EXPECT_EQ(module->GetFadeOutTime(), 2500u);
    EXPECT_EQ(module->GetFadeInTime(), 1500u);
    EXPECT_EQ(module->GetSyncTime(), 40u);
    ASSERT_NE(module->GetTarget(Side::eeRight), nullptr);
    EXPECT_EQ(module->GetTarget(Side::eeRight)->GetName(), "Right");
    ASSERT_NE(module->GetExternalFadeIn(Side::eeLeft), nullptr);
    EXPECT_EQ(module->GetExternalFadeIn(Side::eeLeft)->GetName(), "ExtInL");
    ASSERT_NE(module->GetFadeOutParameter(Side::eeRight), nullptr);
    EXPECT_EQ(module->GetFadeOutParameter(Side::eeRight)->GetName(), "OutR");
}

}  // namespace auto_fader_test
