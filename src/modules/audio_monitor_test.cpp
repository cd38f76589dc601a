/*
 * Drives an audio monitor module through a simulated desk and checks its gain laws, link, mute and
 * dim, timed output and storage. Requests enter either through direct calls or as client values,
 * and the results are read back from the module or from the integer calls a recording connector
 * collected. Time moves just when a test advances it, so the timing checks are exact. Taking the
 * recorded calls also empties the recorder, so what a check sees depends on what was taken before
 * it.
 */
#include "modules/audio_monitor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_test_support.h"
#include "gadgets/reflect_test_support.h"
#include "modules/module_test_support.h"

namespace audio_monitor_test {

using reflect_test::Value;
using Strings = std::vector<std::string>;
using Settings = CModule_AudioMonitor::SSettings;
constexpr int kLeft = CModule_AudioMonitor::eeLeft;
constexpr int kRight = CModule_AudioMonitor::eeRight;

class AudioMonitor : public module_test::CModuleFixture
{
protected:
    // The child gadget and its two parameters must exist before the module gets them: slot 0 is
    // even and carries the left gain, slot 1 is odd and carries the right. The final Take throws
    // away calls recorded during this setup, so a test's first Sent starts from an empty list.
    void SetUp() override
    {
        CModuleFixture::SetUp();
        CGadget* desk = FindOrCreateGadget(Root(), nullptr, "Desk");
        desk->AddConnector(&m_Connector);
        desk->SetConnectorOnline(&m_Connector, true);
        m_Device = desk->FindOrCreateChild(1, "mixer");
        m_Device->SetConnectorOnline(&m_Connector, true);
        m_OutL = m_Device->FindOrCreateParameter(1, "OutL");
        m_OutR = m_Device->FindOrCreateParameter(2, "OutR");
        m_Module = AddModule<CModule_AudioMonitor>("Control Room");
        m_Module->SetParameter(0, m_OutL);
        m_Module->SetParameter(1, m_OutR);
        m_Connector.Take();
    }
    // Returns the integer sets since the last Take, cut down to what follows "mixer/" (6
    // characters), so a call ending in "mixer/OutL 0" becomes "OutL 0". Calls of other kinds are
    // dropped, and a second Sent in a row finds nothing new.
    Strings Sent()
    {
        Strings sent;
        for (const std::string& call : m_Connector.Take())
            if (const size_t at = call.find("mixer/"); call.rfind("Integer ", 0) == 0 && at != std::string::npos)
                sent.push_back(call.substr(at + 6));
        return sent;
    }
    std::string Ask(std::vector<CEmber_Node*> children) { return reflect_test::Answer(*m_Module, std::move(children)); }

    gadget_test::CRecordingConnector m_Connector;
    CGadget* m_Device = nullptr;
    CGadget_Parameter* m_OutL = nullptr;
    CGadget_Parameter* m_OutR = nullptr;
    CModule_AudioMonitor* m_Module = nullptr;
};

// With range 64, clip -72 and maximum 0, volume 32 gives (1 - e^(ln 73 * 32 / 64)) * 32 = (1 -
// 8.544) * 32 = -241.4, kept as -241. Volume 0 skips the formula and gives the mute level, -128 *
// 32 = -4096.
TEST_F(AudioMonitor, TheDecibelLawOfTheDefaults)
{
    struct SCase
    {
        int32_t volume;
        int32_t gain;
    };
    for (const SCase c : {SCase{64, 0}, SCase{0, -4096}, SCase{32, -241}, SCase{1, -2152}})
    {
        EXPECT_EQ(m_Module->VolumeToGain(c.volume), c.gain) << c.volume;
        // Gains are whole 1/32 dB steps, so the fraction lost on the way out may move the volume
        // by one step on the way back.
        EXPECT_NEAR(m_Module->GainToVolume(c.gain), c.volume, 1) << c.gain;
    }
    EXPECT_EQ(m_Module->GetMaximumGain(), 0) << "the configured maximum, 0 dB";
    EXPECT_EQ(m_Module->GetMuteGain(), -4096);
}

TEST_F(AudioMonitor, GainsClampAtTheConfiguredMaximumAndTheMuteGain)
{
    Settings settings;
    settings.maximum = 6;
    m_Module->SetSettings(settings);
    // 1000 is 31.25 dB, above the maximum of 6 dB, so it is cut to 6 * 32 = 192. SetGain clamps
    // and still succeeds, while the client path below refuses such a value.
    EXPECT_TRUE(m_Module->SetGain(kLeft, 1000));
    EXPECT_EQ(m_Module->GetGain(kLeft), 192) << "6 dB, not the 15 dB of the published range of old";
    EXPECT_EQ(m_Module->GetVolume(kLeft), 64);
    EXPECT_EQ(m_Module->VolumeToGain(64), 192);
    m_Module->SetGain(kLeft, -100000);
    EXPECT_EQ(m_Module->GetGain(kLeft), -4096);
    EXPECT_EQ(m_Module->GetVolume(kLeft), 0);

    // A client's gain outside the published range is refused.
    test_support::TraceCapture trace;
    Ask({Value(1, 1000)});
    EXPECT_EQ(m_Module->GetGain(kLeft), -4096);
    EXPECT_NE(trace.Text().find("1000 for parameter 1 outside its published range ignored"), std::string::npos);
    Ask({Value(3, 2)});
    EXPECT_FALSE(m_Module->IsMuted(kLeft)) << "2 is no entry of Off/On";
}

// The lowest step (10) differs from the mute value (0), so volume and range each lose one: volume
// 1 gives 100 - 90 * 63 / 63 = 10 and volume 64 gives 100 - 90 * 0 / 63 = 100. Volume 0 stays free
// for the mute value.
TEST_F(AudioMonitor, TheLinearLaw)
{
    Settings settings;
    settings.law = 1;
    settings.linearMinimum = 10;
    settings.linearMute = 0;
    settings.linearMaximum = 100;
    m_Module->SetSettings(settings);
    EXPECT_EQ(m_Module->VolumeToGain(1), 10);
    EXPECT_EQ(m_Module->VolumeToGain(64), 100);
    EXPECT_EQ(m_Module->VolumeToGain(0), 0);
    EXPECT_EQ(m_Module->GainToVolume(10), 1);
    EXPECT_EQ(m_Module->GainToVolume(100), 64);
    EXPECT_EQ(m_Module->GainToVolume(0), 0);
    m_Module->SetDim(kLeft, true);
    EXPECT_FALSE(m_Module->IsDimmed(kLeft)) << "no dim in the linear law";
    EXPECT_EQ(Ask({reflect_test::Directory()}).find("P1{"), std::string::npos) << "no gain parameters";
}

// Three different settings each bring a divisor to zero, yet one trace line is expected for all of
// them, so new settings must not arm the trace again.
TEST_F(AudioMonitor, ZeroDivisorsGiveTheMuteValueAndAreTracedOnce)
{
    test_support::TraceCapture trace;
    Settings linear;
    linear.law = 1;
    linear.linearMinimum = 50;
    linear.linearMaximum = 50;
    m_Module->SetSettings(linear);
    EXPECT_EQ(m_Module->GainToVolume(50), 0);
    EXPECT_EQ(m_Module->GainToVolume(20), 0);
    linear.linearMaximum = 80;
    linear.range = 1;
    m_Module->SetSettings(linear);
    // Minimum 50 differs from mute 0, so the range of 1 shrinks to 0 and the law cannot divide by
    // it.
    EXPECT_EQ(m_Module->VolumeToGain(1), 0) << "one step that is the lowest step";

    Settings decibel;
    decibel.maximum = -72;
    m_Module->SetSettings(decibel);
    // Maximum equals the mute clip, so the divisor is ln(1 - 72 + 72) = ln 1 = 0.
    EXPECT_EQ(m_Module->GainToVolume(-72 * 32), 0);
    const std::string text = trace.Text();
    const size_t first = text.find("divides by zero");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("divides by zero", first + 1), std::string::npos) << "traced once";
}

TEST_F(AudioMonitor, VolumeFollowsTheLink)
{
    Ask({Value(2, 40)});
    EXPECT_EQ(m_Module->GetVolume(kLeft), 40);
    EXPECT_EQ(m_Module->GetVolume(kRight), 40);
    Ask({Value(10, 1)});  // toggles the link off
    EXPECT_FALSE(m_Module->IsLinked());
    // Parameter 2 moves both channels while linked. With the link off it moves the left one alone,
    // and parameter 8 moves the right.
    Ask({Value(2, 20)});
    EXPECT_EQ(m_Module->GetVolume(kLeft), 20);
    EXPECT_EQ(m_Module->GetVolume(kRight), 40);
    Ask({Value(8, 10)});
    EXPECT_EQ(m_Module->GetVolume(kLeft), 20);
    EXPECT_EQ(m_Module->GetVolume(kRight), 10);
}

TEST_F(AudioMonitor, MuteAndDimRestoreTheGainsBeforeThem)
{
    m_Module->SetGain(kLeft, -320);
    m_Module->SetMute(kLeft, true);
    EXPECT_EQ(m_Module->GetGain(kLeft), -4096);
    m_Module->SetDim(kLeft, true);
    EXPECT_EQ(m_Module->GetGain(kLeft), -4096) << "dim while muted changes nothing";
    m_Module->SetMute(kLeft, false);
    // The dim asked for during the mute was remembered: -320 less 20 dB (640 steps) is -960.
    EXPECT_EQ(m_Module->GetGain(kLeft), -320 - 20 * 32) << "unmuted into the dimmed gain";
    m_Module->SetDim(kLeft, false);
    EXPECT_EQ(m_Module->GetGain(kLeft), -320);

    // The client forms on both channels.
    m_Module->SetGain(kRight, -320);
    Ask({Value(3, 1)});
    EXPECT_TRUE(m_Module->IsMuted(kLeft) && m_Module->IsMuted(kRight));
    // The same value 1 sent again toggles the mute back off, so a client does not send 0 to
    // unmute.
    Ask({Value(3, 1)});
    EXPECT_EQ(m_Module->GetGain(kRight), -320);
}

TEST_F(AudioMonitor, TheGateSendsTheLatestGainsOncePerTwoHundredMilliseconds)
{
    // Volume 64 is the 0 dB end of the scale, and the link is on at the start, so both outputs get
    // 0.
    Ask({Value(2, 64)});
    EXPECT_EQ(Sent(), (Strings{"OutL 0", "OutR 0"})) << "the first change goes at once and starts the gate";
    Ask({Value(2, 32)});
    Ask({Value(2, 48)});
    Ask({Value(2, 50)});
    EXPECT_TRUE(Sent().empty());
    // Of the three volumes set while the gate was closed, just the last one, 50, reaches the
    // device when the gate opens.
    Advance(200);
    const int32_t gain = m_Module->VolumeToGain(50);
    EXPECT_EQ(Sent(), (Strings{"OutL " + std::to_string(gain), "OutR " + std::to_string(gain)}));
    Advance(400);
    EXPECT_TRUE(Sent().empty()) << "nothing changed";
}

TEST_F(AudioMonitor, TheFirstParameterWithAValueGivesTheStartingGains)
{
    reflect_test::CFrameRecorder frames;
    // The value comes from the right slot, yet both channels take it. The recorder has to exist
    // before this report, or the frames published by it would be missed.
    m_OutR->ReportIntegerValue(-640);
    Run();
    EXPECT_FALSE(m_Module->IsAwaitingInitialValue());
    EXPECT_EQ(m_Module->GetGain(kLeft), -640);
    EXPECT_EQ(m_Module->GetGain(kRight), -640);
    EXPECT_EQ(m_Module->GetVolume(kLeft), m_Module->GainToVolume(-640));
    const Strings shapes = frames.TakeShapes();
    ASSERT_FALSE(shapes.empty()) << "the state published";
    EXPECT_NE(shapes.front().find("P10{A3=1}"), std::string::npos) << "the link first: " << shapes.front();
    m_OutL->ReportIntegerValue(-100);
    Run();
    EXPECT_EQ(m_Module->GetGain(kLeft), -640) << "taken once";
}

TEST_F(AudioMonitor, TheDirectoryListsSeventeenParametersInItsOrder)
{
    const std::string answer = Ask({reflect_test::Directory()});
    std::string numbers;
    for (size_t at = answer.find("{A2='"); at != std::string::npos; at = answer.find("{A2='", at + 1))
    {
        size_t start = at;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(answer[start - 1])))
            --start;
        numbers += answer.substr(start, at - start) + " ";
    }
    EXPECT_EQ(numbers, "2 8 3 11 12 1 7 4 15 16 5 13 14 6 17 18 10 ") << answer;
    // The bounds are the mute gain (A4) and the configured maximum (A5), both in 1/32 dB, and A9
    // is the factor 32. The value is still the mute gain because no parameter has reported yet.
    EXPECT_NE(answer.find("P1{A2='Gain',A6=true,A4=-4096,A5=0,A9=32,A7='%.2f\u00B0\ndB',A3=-4096}"), std::string::npos)
        << answer;
    EXPECT_NE(answer.find("P3{A2='Mute',A6=true,A8='Off\nOn',A14=true,A3=0}"), std::string::npos) << answer;
}

TEST_F(AudioMonitor, StoredWithItsLawsAndParameters)
{
    Settings settings;
    settings.law = 1;
    settings.range = 1024;
    settings.linearMaximum = 4000;
    settings.linearMinimum = 100;
    // -1 differs from the default 0, so the last check of this test can tell a loaded mute value
    // from an untouched one.
    settings.linearMute = -1;
    settings.dim = 12;
    m_Module->SetSettings(settings);
    m_OutL->SetShortName("Left");
    m_OutR->SetShortName("Right");
    const std::filesystem::path path = m_Folder.Path() / "Monitor.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    // Looked up afresh from the root, since the fixture's own pointers belong to the document
    // closed above.
    auto* module = DynamicDowncast<CModule_AudioMonitor>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    const Settings loaded = module->GetSettings();
    EXPECT_EQ(loaded.law, 1);
    EXPECT_EQ(loaded.range, 1024);
    EXPECT_EQ(loaded.linearMaximum, 4000);
    EXPECT_EQ(loaded.linearMinimum, 100);
    EXPECT_EQ(loaded.linearMute, -1);
    EXPECT_EQ(loaded.dim, 12);
    ASSERT_NE(module->GetParameter(1), nullptr);
    // The short name "Right" set before saving does not replace the name the parameter was created
    // with.
    EXPECT_EQ(module->GetParameter(1)->GetName(), "OutR");
    EXPECT_EQ(module->GetGain(kLeft), -1) << "starts at the mute gain";
}

}  // namespace audio_monitor_test
