/*
 * Plays device reports into the link and split modules and compares what leaves through a
 * recording connector, written as short strings like "Trim 4". Time moves by hand through Advance,
 * so each test can stop before or after the end of a gate or direction time. Sent empties the
 * recorder, which means a check covers everything since the previous Sent call, including copies
 * made by timers in between. Log lines are checked as well where the reason for a copy matters.
 */
#include "modules/parameter_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "core/test_support.h"
#include "core/trace.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_test_support.h"
#include "gadgets/reflect_test_support.h"
#include "model/archive_round_trip_test_support.h"
#include "modules/module_test_support.h"

namespace parameter_link_test {

using Strings = std::vector<std::string>;

// A small device tree, "Desk" with the child "mixer", that carries four writable parameters.
// m_Gain and m_Trim are shortcuts to the first two entries of m_Parameters.
class ParameterLinks : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        CGadget* desk = FindOrCreateGadget(Root(), nullptr, "Desk");
        desk->AddConnector(&m_Connector);
        desk->SetConnectorOnline(&m_Connector, true);
        m_Device = desk->FindOrCreateChild(1, "mixer");
        m_Device->SetConnectorOnline(&m_Connector, true);
        for (const char* name : {"Gain", "Trim", "Level", "Pan"})
        {
            // The number is taken before push_back, so Gain gets 1 and Pan gets 4.
            CGadget_Parameter* parameter = m_Device->FindOrCreateParameter(static_cast<int32_t>(m_Parameters.size() + 1), name);
            parameter->SetWritable(true);
            m_Parameters.push_back(parameter);
        }
        m_Gain = m_Parameters[0];
        m_Trim = m_Parameters[1];
        // The value lines that tests look for in m_Sink are written while this flag is on;
        // TearDown switches it off again.
        SetDebugFlag(29, true);
        // Drops the calls recorded during setup, so that the first Sent of a test shows its own
        // traffic.
        m_Connector.Take();
    }
    void TearDown() override
    {
        SetDebugFlag(29, false);
        CModuleFixture::TearDown();
    }
    /// The values sent to the mixer, as "name value".
    Strings Sent()
    {
        Strings sent;
        // Keeps calls that begin with "Integer " and name the mixer, and cuts off everything
        // through "mixer/" (6 characters), which leaves for example "Trim 1".
        for (const std::string& call : m_Connector.Take())
            if (const size_t at = call.find("mixer/"); call.rfind("Integer ", 0) == 0 && at != std::string::npos)
                sent.push_back(call.substr(at + 6));
        return sent;
    }
    /// The device reports a value: the module hears kind 2.
    void Report(CGadget_Parameter* parameter, int64_t value)
    {
        parameter->ReportIntegerValue(value);
        // Lets the notification be worked off before the caller checks the result.
        Run();
    }

    gadget_test::CRecordingConnector m_Connector;
    CGadget* m_Device = nullptr;
    std::vector<CGadget_Parameter*> m_Parameters;
    CGadget_Parameter* m_Gain = nullptr;
    CGadget_Parameter* m_Trim = nullptr;
};

TEST_F(ParameterLinks, AOneWayLinkCopiesAtOnceAndCatchesUpOnceWhenTheGateCloses)
{
    auto* module = AddModule<CModule_ParameterLink>("Gains");
    module->SetLink(0, m_Gain, m_Trim, false);
    Report(m_Gain, 1);
    EXPECT_EQ(Sent(), (Strings{"Trim 1"}));
    for (int value : {2, 3, 4})
    {
        Advance(10);
        Report(m_Gain, value);
    }
    EXPECT_TRUE(Sent().empty()) << "the gate holds";
    // The loop used 30 ms, so 80 more lead to 110 ms, past the end of the gate opened at 0. Of 2,
    // 3 and 4 just the last value is sent.
    Advance(80);
    EXPECT_EQ(Sent(), (Strings{"Trim 4"}));
    EXPECT_NE(m_Sink.Lines().find("-> Target: {GadgetParameter: Trim} = 4 [Gated]"), std::string::npos)
        << m_Sink.Lines();
    // The caught-up copy opened a gate of its own at about 100 ms; it has ended by 210 ms.
    Advance(100);
    EXPECT_TRUE(Sent().empty()) << "the value stands: the next gate sends nothing";
}

TEST_F(ParameterLinks, ASingleChangeIsCopiedAtOnceAndOnceMoreAtTheGate)
{
    auto* module = AddModule<CModule_ParameterLink>("Gains");
    module->SetLink(0, m_Gain, m_Trim, false);
    Report(m_Gain, 7);
    EXPECT_EQ(Sent(), (Strings{"Trim 7"}));
    // The first gate after one change sends 7 again, at 100 ms, unlike the second gate in the test
    // above.
    Advance(100);
    EXPECT_EQ(Sent(), (Strings{"Trim 7"})) << "no text was recorded before the gate";
}

TEST_F(ParameterLinks, TheLeadingSideOfABidirectionalLinkIgnoresTheEchoForItsDirectionTime)
{
    auto* module = AddModule<CModule_ParameterLink>("Gains");
    // Using index 1 alone still makes a list of four links.
    module->SetLink(1, m_Gain, m_Trim, true);
    ASSERT_EQ(module->GetLinks().size(), 4u);
    Report(m_Gain, 5);
    EXPECT_EQ(Sent(), (Strings{"Trim 5"}));
    // At 200 ms the 100 ms gate is over, so it is the direction that holds Trim's values back. The
    // next check also shows that the gate's end did not send 5 again.
    Advance(200);
    Report(m_Trim, 5);  // the echo
    Report(m_Trim, 6);
    EXPECT_TRUE(Sent().empty()) << "the source leads";
    // 200 + 300 ms reaches the direction time of 500, and either side may lead again.
    Advance(300);
    EXPECT_EQ(module->GetLinks()[1]->direction, CModule_ParameterLink::eeIdle);
    Report(m_Trim, 8);
    EXPECT_EQ(Sent(), (Strings{"Gain 8"}));
    EXPECT_EQ(module->GetLinks()[1]->direction, CModule_ParameterLink::eeTargetLeads);
}

TEST_F(ParameterLinks, AResetTargetPullsAndAStaleSourceCopiesNothing)
{
    auto* module = AddModule<CModule_ParameterLink>("Gains");
    module->SetLink(0, m_Gain, m_Trim, false);
    // Calls the handler directly, before Gain has had any report, so the source has no valid value
    // to give.
    module->OnReferenceNotify(m_Gain, 2);
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(m_Sink.Lines().find("Gain @ mixer -> Trim @ mixer - [Stale Value]"), std::string::npos) << m_Sink.Lines();

    Report(m_Gain, 3);
    Advance(3100);  // the copy's hold ends
    // Drains the copies of 3 made so far, so that the "Trim 3" expected below can come from the
    // pull alone.
    Sent();
    m_Trim->OnGadgetStateChanged(false);  // its gadget went offline: the value is stale
    m_Trim->NotifyValueChanged(true);      // kind 4
    Run();
    EXPECT_EQ(Sent(), (Strings{"Trim 3"}));
    // The "(4)" in the line is the kind of the notification that caused the pull.
    EXPECT_NE(m_Sink.Lines().find("\"Gains\" - (4): Gain @ mixer -> Trim @ mixer - [Pull Value]"), std::string::npos)
        << m_Sink.Lines();
}

TEST_F(ParameterLinks, AGiverWhoseOwnLinkLeadsToTheReceiverIsNotCopiedTwice)
{
    m_Trim->SetLinkSource(m_Gain);  // the parameter's own link: Gain passes its values to Trim itself
    auto* module = AddModule<CModule_ParameterLink>("Gains");
    module->SetLink(0, m_Gain, m_Trim, false);
    Report(m_Gain, 4);
    EXPECT_EQ(Sent(), (Strings{"Trim 4"})) << "once, by the parameter's own link";
    // A direct copy between the same two parameters sends nothing either; the check below covers
    // this call and the gate's end together.
    m_Trim->CopyValueFrom(m_Gain);
    Advance(100);
    EXPECT_TRUE(Sent().empty()) << "nor at the gate's end";
}

TEST_F(ParameterLinks, ASchemaZeroRecordMakesMirroredPairsOneBidirectionalLink)
{
    archive_test::ArchiveSetup setup;
    setup.commissioner = Commissioner();
    CModule_ParameterLink defaults;
    CComponentPointerArray<CGadget_Parameter> pairs(&defaults, eeComponentPointer_Plain);
    // Read as pairs: Gain to Trim, Trim to Gain, Level to Pan. The first two mirror each other and
    // become one link, so three pairs give two links.
    for (CGadget_Parameter* parameter : {m_Gain, m_Trim, m_Trim, m_Gain, m_Parameters[2], m_Parameters[3]})
        pairs.Add(parameter);
    const std::string record = archive_test::Build(
        [&](CxArchive& ar) {
            // Writes an old record by hand: the plain module part, the schema byte 0, then the
            // array, with no times. That is why the default gate time of 100 is expected after
            // loading.
            defaults.CModule::Serialize(ar);
            ar << uint8_t{0};
            pairs.Serialize(ar);
        },
        setup);
    auto* loaded = AddModule<CModule_ParameterLink>("");
    archive_test::Load(record, [&](CxArchive& ar) { loaded->Serialize(ar); }, setup);
    const auto links = loaded->GetLinks();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]->source.Get(), m_Gain);
    EXPECT_EQ(links[0]->target.Get(), m_Trim);
    EXPECT_TRUE(links[0]->bidirectional);
    EXPECT_FALSE(links[1]->bidirectional);
    EXPECT_EQ(loaded->GetGateTime(), 100);

    // The current form keeps times and links.
    loaded->SetTimes(40, 900);
    const std::string current = archive_test::Build([&](CxArchive& ar) { loaded->Serialize(ar); }, setup);
    auto* again = AddModule<CModule_ParameterLink>("");
    archive_test::Load(current, [&](CxArchive& ar) { again->Serialize(ar); }, setup);
    EXPECT_EQ(again->GetGateTime(), 40);
    EXPECT_EQ(again->GetDirectionTime(), 900);
    // Loading keeps the stored count of 2; it is SetLink that brings the list to four.
    ASSERT_EQ(again->GetLinks().size(), 2u);
    EXPECT_TRUE(again->GetLinks()[0]->bidirectional);
}

TEST_F(ParameterLinks, ASplitSetsEveryListedParameterAndFollowsTheFirst)
{
    reflect_test::CFrameRecorder frames;
    auto* split = AddModule<CModule_ParameterSplit>("Split");
    EXPECT_EQ(reflect_test::Answer(*split, {reflect_test::Directory()}), "A2='Split'") << "an empty list: the name";
    for (int i = 0; i < 3; ++i)
        split->SetParameter(i, m_Parameters[static_cast<size_t>(i)]);
    // Gives the published value its limits: 7 passes below, 11 does not.
    m_Gain->SetRange(0, 10);
    EXPECT_NE(reflect_test::Answer(*split, {reflect_test::Directory()}).find("P1{A1='Value'"), std::string::npos);
    frames.TakeShapes();

    EXPECT_EQ(reflect_test::Answer(*split, {reflect_test::Value(1, 7)}), "");
    EXPECT_EQ(Sent(), (Strings{"Gain 7", "Trim 7", "Level 7"}));
    // Three parameters were set, yet one frame with the new value goes out.
    const Strings seven = frames.TakeShapes();
    ASSERT_EQ(seven.size(), 1u);
    EXPECT_NE(seven[0].find("{P1{A3=7}}"), std::string::npos) << seven[0];

    // Must exist before the request, or the line about the ignored value would not be caught.
    test_support::TraceCapture trace;
    reflect_test::Answer(*split, {reflect_test::Value(1, 11)});
    EXPECT_TRUE(Sent().empty()) << "outside the published range";
    EXPECT_NE(trace.Text().find("value 11 outside the published range ignored"), std::string::npos);

    Report(m_Gain, 4);
    const Strings published = frames.TakeShapes();
    // More than one frame is allowed here; the last must hold the full description with the new
    // value.
    ASSERT_FALSE(published.empty());
    EXPECT_NE(published.back().find("P1{A1='Value'"), std::string::npos) << published.back();
    EXPECT_NE(published.back().find("A3=4"), std::string::npos) << published.back();
}

}  // namespace parameter_link_test
