/*
 * Checks the gain sequence through the module's tree interface: Ask sends values as a client
 * would, Advance moves the clock, and Pattern reads the five contacts back. The first step falls
 * 200 ms after a request, because the 100 ms start delay and the 100 ms step delay add up. The
 * other cases cover an unchanged gain, a value out of range, a missing contact and storage.
 */
#include "modules/camera_gain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "gadgets/reflect_test_support.h"
#include "modules/module_test_support.h"

namespace camera_gain_test {

using reflect_test::Value;

class CameraGain : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_Module = AddModule<CModule_SonyCameraGain>("Cam 1");
        const char* names[] = {"MIC1", "MIC2", "CONT0", "CONT1", "CONT2"};
        for (int i = 0; i < CModule_SonyCameraGain::kContactCount; ++i)
        {
            // Pushed in slot order, so the characters of Pattern() line up with EContact.
            m_Contacts.push_back(NewOutput(401 + i, names[i]));
            m_Module->SetContact(i, m_Contacts.back());
        }
    }
    /// MIC1 MIC2 CONT0 CONT1 CONT2 as "10010".
    std::string Pattern()
    {
        std::string levels;
        for (CGpi* contact : m_Contacts)
            levels += Level(contact) ? '1' : '0';
        return levels;
    }
    std::string Ask(std::vector<CEmber_Node*> children) { return reflect_test::Answer(*m_Module, std::move(children)); }

    std::vector<CGpi*> m_Contacts;
    CModule_SonyCameraGain* m_Module = nullptr;
};

TEST_F(CameraGain, BothChannelsAtFortyDecibelsTakeOneStep)
{
    reflect_test::CFrameRecorder frames;
    // Both gains arrive in one request, before any timer runs, so a single step can serve both
    // channels.
    Ask({Value(1, 3), Value(2, 3)});
    // Only the start timer has run by now: the requested gains are published, but the contacts
    // have not moved.
    Advance(100);
    const std::vector<std::string> published = frames.TakeShapes();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_NE(published[0].find("{P1{A3=3}}"), std::string::npos) << published[0];
    EXPECT_NE(published[1].find("{P2{A3=3}}"), std::string::npos) << published[1];
    EXPECT_EQ(Pattern(), "00000") << "the first step comes 100 ms after the start";
    Advance(100);
    EXPECT_EQ(Pattern(), "11010");
    Advance(300);
    EXPECT_EQ(Pattern(), "11010") << "nothing left to send";
    EXPECT_NE(Ask({reflect_test::Directory()}).find("P1{A2='Gain Left',A6=true,A8='~Unknown\n20db\n30db\n40db\n50db\n60db\n',A3=3}"),
              std::string::npos);
}

TEST_F(CameraGain, DifferentGainsGoOneChannelAStepOneHundredMillisecondsApart)
{
    Ask({Value(1, 1), Value(2, 5)});
    Advance(200);
    EXPECT_EQ(Pattern(), "10001") << "left 20db";
    Advance(99);
    EXPECT_EQ(Pattern(), "10001");
    Advance(1);
    // Gain 5 has all three CONT levels low, so only MIC2 is high. MIC1 drops because every step
    // sets all five contacts.
    EXPECT_EQ(Pattern(), "01000") << "right 60db";
    EXPECT_EQ(m_Module->GetGains().appliedRight, 5);

    // The same gain again schedules nothing.
    reflect_test::CFrameRecorder frames;
    // The requested gain is already 1, so RequestGain returns before scheduling the start timer
    // and no frame is published.
    Ask({Value(1, 1)});
    Advance(300);
    EXPECT_TRUE(frames.TakeShapes().empty());
    EXPECT_EQ(Pattern(), "01000");
}

TEST_F(CameraGain, AValueOutsideTheEnumerationIsIgnoredAndAMissingContactSendsNothing)
{
    test_support::TraceCapture trace;
    Ask({Value(1, 9)});
    Advance(300);
    EXPECT_EQ(m_Module->GetGains().requestedLeft, 0);
    EXPECT_NE(trace.Text().find("gain 9 outside the enumeration ignored"), std::string::npos);

    // One empty slot out of five is enough to stop the whole pattern.
    m_Module->SetContact(CModule_SonyCameraGain::eeCont1, nullptr);
    Ask({Value(2, 2)});
    Advance(200);
    // With all contacts present, gain 2 on the right channel would read "01110".
    EXPECT_EQ(Pattern(), "00000");
    EXPECT_NE(trace.Text().find("SonyCameraGain(Cam 1): Missing GPOs - No operation performed..."), std::string::npos);
    EXPECT_EQ(m_Module->GetGains().appliedRight, 2) << "the step is not repeated";
}

TEST_F(CameraGain, StoredWithItsContacts)
{
    const std::filesystem::path path = m_Folder.Path() / "Gain.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    auto* module = DynamicDowncast<CModule_SonyCameraGain>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    // Checks the last slot by name, which shows that the stored array kept its length and order.
    ASSERT_NE(module->GetContact(CModule_SonyCameraGain::eeCont2), nullptr);
    EXPECT_EQ(module->GetContact(CModule_SonyCameraGain::eeCont2)->GetName(), "CONT2");
    EXPECT_EQ(module->GetReflectPath(), "Modules\n" + module->GetRsnIdentifier());
}

}  // namespace camera_gain_test
