/*
 * Drives an alarm module through door, arming and lamp GPIs and checks its signalled state, its
 * lamp and the reporting entries it leaves in the root. The fixture builds the wiring for each
 * test; a test changes an input, calls Run and reads the results back. Time comes from a clock
 * that tests move by hand, so delays of half a second and a minute need no waiting. The record
 * tests assemble old archive layouts piece by piece, and the export test searches the panel
 * element tree with small helpers.
 */
#include "modules/alarm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "document/document_test_support.h"
#include "model/archive_round_trip_test_support.h"
#include "model/matrix.h"
#include "model/reporting_event.h"
#include "modules/module_test_support.h"
#include "timing/gpi.h"

namespace alarm_test {

using document_test::Bytes;

// Wires one alarm to a door trigger and a lamp. The enable input is created but not attached, so
// the alarm counts as enabled until a test calls SetEnable. Acknowledgement keeps its default,
// which requires one: the lamp outlasts the open door.
class Alarm : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_Door = NewInput(5, "Door");
        m_Door->SetLogTexts("Open", "Closed");
        m_Door->SetInstructions("Close the door");
        m_Enable = NewInput(6, "Armed");
        m_Lamp = NewOutput(7, "Lamp");
        m_Alarm = AddModule<CModule_Alarm>("");
        m_Alarm->SetTrigger(m_Door);
        m_Alarm->SetSignalledGpo(m_Lamp);
    }
    void Set(CGpi* gpi, bool on)
    {
        Change(gpi, on ? 1 : 0);
        Run();
    }
    // Finds this alarm's entry while it is still open. It gives null once the alarm is no longer
    // signalled, so a test that needs the entry later must keep the pointer.
    CmReportingEvent* Open() { return Root().FindOpenReportingEvent(m_Alarm); }

    CGpi* m_Door = nullptr;
    CGpi* m_Enable = nullptr;
    CGpi* m_Lamp = nullptr;
    CModule_Alarm* m_Alarm = nullptr;
};

TEST_F(Alarm, AnUnnamedAlarmIsNamedAfterItsTriggerAndItsSignalledText)
{
    EXPECT_EQ(m_Alarm->GetShortName(), "I-005 - Door (Open)");
    m_Door->SetLogTexts("", "");
    EXPECT_EQ(m_Alarm->GetShortName(), "I-005 - Door");
    m_Alarm->SetName("Studio Door");
    EXPECT_EQ(m_Alarm->GetShortName(), "Studio Door");
    CModule_Alarm bare;
    EXPECT_EQ(bare.GetShortName(), bare.GetRsnIdentifier());
}

// Runs one alarm through four settings. In the first, opening the door gives state 1, a lit lamp
// and an open entry; closing it gives state 0 and ends the entry, but the lamp stays lit. The
// second differs just in needing no acknowledgement, and there the lamp goes dark with the door.
TEST_F(Alarm, TheTriggerSignalsOnlyWhileEnabledAndTheLampWaitsForTheAcknowledgement)
{
    struct SCase
    {
        const char* what;
        bool useEnable;
        bool enabled;
        bool acknowledgeRequired;
        bool signalled;     // while the trigger is on
        bool lampAfterOff;  // once the trigger is off again
    };
    const SCase cases[] = {
        {"no enable GPI, acknowledge required", false, false, true, true, true},
        {"no enable GPI, no acknowledgement", false, false, false, true, false},
        {"enabled", true, true, true, true, true},
        {"not enabled", true, false, true, false, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The same alarm serves the next case, so the previous one must be undone: the first and
        // third cases leave the lamp lit, and acknowledging without an entry switches it off.
        Set(m_Door, false);
        m_Alarm->Acknowledge(GetPreciseTime(), nullptr, "Reset", true);
        Run();
        m_Alarm->SetEnable(c.useEnable ? m_Enable : nullptr);
        m_Alarm->SetAcknowledgeRequired(c.acknowledgeRequired);
        Set(m_Enable, c.enabled);
        Set(m_Door, true);
        EXPECT_EQ(m_Alarm->GetSignalledState(), c.signalled ? 1 : 0);
        EXPECT_EQ(Level(m_Lamp), c.signalled);
        EXPECT_EQ(Open() != nullptr, c.signalled) << "an entry opens when signalled";
        Set(m_Door, false);
        EXPECT_EQ(m_Alarm->GetSignalledState(), 0);
        EXPECT_EQ(Level(m_Lamp), c.lampAfterOff);
        EXPECT_EQ(Open(), nullptr) << "the entry ends";
    }
}

// The door stays open here and no one acknowledges, so the loss of the enable is the one thing
// that can turn the lamp off.
TEST_F(Alarm, AClearedAlarmWithAcknowledgeRequiredGoesDarkAtOnceWhenItsEnableGoesOff)
{
    m_Alarm->SetEnable(m_Enable);
    Set(m_Enable, true);
    Set(m_Door, true);
    ASSERT_TRUE(Level(m_Lamp));
    Set(m_Enable, false);  // not enabled: not signalled, and not kept for an acknowledgement
    EXPECT_EQ(m_Alarm->GetSignalledState(), 0);
    EXPECT_FALSE(Level(m_Lamp));
}

// Follows three door cycles: one for processing, one for the acknowledgement and one for its
// cancellation. The later cycles are needed because the command before them has switched the lamp
// off.
TEST_F(Alarm, TheEntryCarriesTheTriggerTextsAndTheOperatorCommandsReachTheRegister)
{
    CmSignal* source = Source("Camera 1");
    CmSignal* target = Target("Monitor");
    Switch(target, source);
    m_Alarm->SetDependentSignal(target);
    Set(m_Door, true);
    CmReportingEvent* entry = Open();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetOrigin(), m_Alarm);
    EXPECT_EQ(entry->GetOriginName(), "Open") << "the signalled log text replaces the identifier";
    EXPECT_EQ(entry->GetOriginText1(), "Close the door");
    EXPECT_EQ(entry->GetDependentSignal(), target);
    EXPECT_EQ(entry->GetDependentName(), "Monitor");
    EXPECT_EQ(entry->GetSourceSignal(), source) << "the signal's origin source";
    EXPECT_EQ(entry->GetSourceName(), "Camera 1");

    Set(m_Door, false);
    ASSERT_TRUE(Level(m_Lamp)) << "kept for the acknowledgement";
    const uint64_t processed = GetPreciseTime();
    m_Alarm->Process(processed, entry, "Desk 1", nullptr);
    Run();
    EXPECT_EQ(entry->GetText1(), "Desk 1");
    EXPECT_EQ(entry->GetSignalTime(), processed);
    EXPECT_FALSE(Level(m_Lamp)) << "processing switches the lamp off";
    m_Alarm->CancelProcessLock(processed + 10, entry, "Desk 1");
    EXPECT_EQ(entry->GetSignalTime(), 0u) << "the process lock is released";
    EXPECT_TRUE(target->GetReportingEvents().empty()) << "the signal processes nothing any more";

    Set(m_Door, true);
    Set(m_Door, false);
    // The second entry has already ended, so Open() can't find it. It is taken from the tail of
    // the list, and the count guards against picking up the first entry again.
    CmReportingEvent* second = Root().GetReportingEvents().GetCount() > 1
                                   ? DynamicDowncast<CmReportingEvent>(Root().GetReportingEvents().GetTail())
                                   : nullptr;
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(Level(m_Lamp));
    const uint64_t acknowledged = GetPreciseTime();
    m_Alarm->Acknowledge(acknowledged, second, "Desk 2", true);
    Run();
    EXPECT_EQ(second->GetThirdTime(), acknowledged);
    EXPECT_EQ(second->GetText2(), "Desk 2");
    EXPECT_FALSE(Level(m_Lamp));

    // This cycle relights the lamp. The command below still addresses the second entry, the one
    // with an acknowledgement to cancel.
    Set(m_Door, true);
    Set(m_Door, false);
    ASSERT_TRUE(Level(m_Lamp));
    m_Alarm->Acknowledge(acknowledged, second, "Desk 2", false);  // "CancelAcknowledge"
    Run();
    EXPECT_EQ(second->GetThirdTime(), 0u);
    EXPECT_FALSE(Level(m_Lamp)) << "cancelling the acknowledgement also switches the lamp off";
}

// Acknowledges through the interface instead of the module's own method. The input is passed as
// the acting party, and its display name must end up as the entry's second text.
TEST_F(Alarm, ThePanelsEndOfProcessingAcknowledgesThroughTheModule)
{
    Set(m_Door, true);
    CmReportingEvent* entry = Open();
    ASSERT_NE(entry, nullptr);
    IAlarmAcknowledgement* acknowledgement = AsAlarmAcknowledgement(m_Alarm);
    ASSERT_NE(acknowledgement, nullptr) << "the real module answers the panels' interface";
    ASSERT_EQ(AsAlarmModule(m_Alarm), static_cast<IAlarmModule*>(m_Alarm));
    acknowledgement->AcknowledgeEvent(1234, entry, m_Door);
    EXPECT_EQ(entry->GetThirdTime(), 1234u);
    EXPECT_EQ(entry->GetText2(), m_Door->GetDisplayName());
}

// Pins a timeline in milliseconds. The door opens at 0 and closes at 200, which must move the
// re-check from 500 to 700. At 510 the state is still 0; at 710 it is 1, because closed has
// meanwhile become the door's signalled position.
TEST_F(Alarm, TwoChangesWithinHalfASecondAreCheckedOnceHalfASecondAfterTheLast)
{
    Set(m_Door, true);
    Advance(200);
    Set(m_Door, false);
    ASSERT_EQ(m_Alarm->GetSignalledState(), 0);
    // The trigger now counts as signalled without telling anybody: only a re-check sees it.
    m_Door->SetSignalledWhenFalse(true);
    Advance(310);  // past 500 ms after the first change
    EXPECT_EQ(m_Alarm->GetSignalledState(), 0) << "the first change's re-check moved";
    Advance(200);
    EXPECT_EQ(m_Alarm->GetSignalledState(), 1) << "checked 500 ms after the last change";
}

// Checks both the round trip of the settings and the wait after loading. State -1 means not
// evaluated: it must still hold at 59,990 ms, and 20 ms later, past the minute, the open door
// gives 1.
TEST_F(Alarm, ALoadedAlarmFirstEvaluatesSixtySecondsAfterLoading)
{
    Set(m_Door, true);  // before the alarm below watches it
    archive_test::ArchiveSetup setup;
    setup.commissioner = Commissioner();
    m_Alarm->SetName("Door Alarm");
    m_Alarm->SetPriority(CModule_Alarm::kPriorityHigh);
    m_Alarm->SetVoiceMessage("Door open");
    m_Alarm->SetAllowNuisance(true);
    const std::string stored = archive_test::Build([&](CxArchive& ar) { m_Alarm->Serialize(ar); }, setup);
    auto* loaded = AddModule<CModule_Alarm>("");
    archive_test::Load(stored, [&](CxArchive& ar) { loaded->Serialize(ar); }, setup);
    EXPECT_EQ(loaded->GetName(), "Door Alarm");
    EXPECT_EQ(loaded->GetTrigger(), m_Door);
    EXPECT_EQ(loaded->GetSignalledGpo(), m_Lamp);
    EXPECT_EQ(loaded->GetPriority(), CModule_Alarm::kPriorityHigh);
    EXPECT_EQ(loaded->GetVoiceMessage(), "Door open");
    EXPECT_TRUE(loaded->GetAllowNuisance());
    EXPECT_EQ(loaded->GetReservedValue(2), CModule_Alarm::kReservedDefault);
    EXPECT_EQ(loaded->GetSignalledColors(), m_Alarm->GetSignalledColors());
    m_Clock.Advance(59'990);
    EventTimerTick();
    Run();
    EXPECT_EQ(loaded->GetSignalledState(), -1) << "not evaluated yet";
    Advance(20);
    EXPECT_EQ(loaded->GetSignalledState(), 1);
}

// Fifteen colours numbered 0x100 to 0x10E make three sets of five: two pairs, then the derived
// colour. The signalled set therefore starts at 0x105 and the processing set ends at 0x10E, and a
// shifted read would show up as a wrong number. Settings that the old record lacks must keep their
// defaults.
TEST(AlarmRecord, ASchemaOneRecordReadsFifteenPlainColoursAndKeepsTheNewerDefaults)
{
    ScopedFakeClock clock;
    CModule_Alarm defaults;
    const std::string base = archive_test::Build([&](CxArchive& ar) { defaults.CModule::Serialize(ar); });
    Bytes record;
    record.Append(base).U8(1).Null().Null().Null().U32(1).U32(2).U32(3);
    record.U8(0);  // inherit colours
    for (uint32_t colour = 0; colour < 15; ++colour)
        record.U32(0x100 + colour);
    CModule_Alarm loaded;
    archive_test::Load(record.Get(), [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_FALSE(loaded.GetInheritColors());
    EXPECT_TRUE(loaded.GetAcknowledgeRequired()) << "not in a schema-1 record";
    EXPECT_FALSE(loaded.GetShowInStackAfterAcknowledge());
    EXPECT_FALSE(loaded.GetAllowNuisance());
    EXPECT_EQ(loaded.GetReservedValue(0), 1u);
    EXPECT_EQ(loaded.GetReservedValue(2), 3u);
    const ColorSet off = loaded.GetNonSignalledColors();
    EXPECT_EQ(off.Pair1(), (ColorPair{0x100, 0x101}));
    EXPECT_EQ(off.Pair2(), (ColorPair{0x102, 0x103}));
    EXPECT_EQ(off.DerivedColor(), 0x104u) << "the fifth value is the sixth colour";
    EXPECT_EQ(loaded.GetSignalledColors().Pair1(), (ColorPair{0x105, 0x106}));
    EXPECT_EQ(loaded.GetProcessingColors().DerivedColor(), 0x10Eu);
}

// The reader must consume the old numbers and texts although nothing here asks for their values.
// If it took too few or too many bytes, the colours at the end would not match.
TEST(AlarmRecord, AStackRecordOfSchemaTwoSkipsTheLegacyBlockAndHidesTheNames)
{
    ScopedFakeClock clock;
    CModule_AlarmStack defaults;
    const std::string base = archive_test::Build([&](CxArchive& ar) { defaults.CModule::Serialize(ar); });
    ColorSet colours;
    colours.Pair1() = ColorPair{0x123456, 0x654321};
    const auto colourBytes = colours.ToBytes();
    Bytes record;
    record.Append(base).U8(2).Null().Null().Null().U32(7).U32(8).U32(9).Text("a").Text("b").Text("c");
    record.Empty();  // no alarms
    record.Append(std::string(colourBytes.begin(), colourBytes.end()));
    CModule_AlarmStack loaded;
    archive_test::Load(record.Get(), [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_FALSE(loaded.GetDisplayAlarmNames());
    EXPECT_EQ(loaded.GetAlarmCount(), 0);
    EXPECT_EQ(loaded.GetColors().Pair1(), colours.Pair1());

    // Hidden names come from the old record's lack of that setting: a new stack shows them, and
    // the current layout keeps that choice.
    CModule_AlarmStack fresh;
    EXPECT_TRUE(fresh.GetDisplayAlarmNames());
    const std::string current = archive_test::Build([&](CxArchive& ar) { fresh.Serialize(ar); });
    CModule_AlarmStack again;
    archive_test::Load(current, [&](CxArchive& ar) { again.Serialize(ar); });
    EXPECT_TRUE(again.GetDisplayAlarmNames());
}

// --- panel element tree -----------------------------------------------------------------------------

const CExpressElement* Find(const CExpressNode& node, uint16_t tag)
{
    // Searches depth first and tests a child before its descendants, so the first match in tree
    // order wins when a tag is repeated. The starting node itself is not tested. To read a certain
    // colour set, callers pass that set's node.
    for (const auto& child : node.GetChildren())
    {
        if (child->GetTag() == tag)
            return child.get();
        if (const auto* inner = dynamic_cast<const CExpressNode*>(child.get()))
            if (const CExpressElement* found = Find(*inner, tag))
                return found;
    }
    return nullptr;
}

std::string TextOf(const CExpressElement* element)
{
    // A missing element and an empty payload both give an empty text. Otherwise reading stops at
    // the first zero byte, so the payload must contain one.
    if (!element || element->GetPayload().empty())
        return {};
    return std::string(reinterpret_cast<const char*>(element->GetPayload().data()));
}

uint32_t ValueOf(const CExpressElement* element)
{
    // Copies at most four bytes into a zeroed value, so a short payload leaves the rest zero. A
    // missing element also reads as 0, so comparing with 0 would not prove that it exists.
    uint32_t value = 0;
    if (element)
        std::memcpy(&value, element->GetPayload().data(), std::min<size_t>(4, element->GetPayload().size()));
    return value;
}

TEST_F(Alarm, TheExportCarriesTheTextsFlagsAndTheTriggersColours)
{
    m_Alarm->SetPriority(CModule_Alarm::kPriorityCritical);
    CExpress tree;
    m_Alarm->ExportExpress(&tree);
    ASSERT_EQ(tree.GetChildren().size(), 1u);
    const auto* node = dynamic_cast<const CExpressNode*>(tree.GetChildren()[0].get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetTag(), 0x2163);
    EXPECT_EQ(TextOf(Find(*node, 0x2121)), "I-005 - Door (Open)");
    EXPECT_EQ(TextOf(Find(*node, 0x2169)), "Open");
    EXPECT_EQ(TextOf(Find(*node, 0x216A)), "Closed");
    EXPECT_EQ(TextOf(Find(*node, 0x216B)), "Close the door");
    EXPECT_EQ(ValueOf(Find(*node, 0x4010)), 1u);
    EXPECT_EQ(ValueOf(Find(*node, 0x2162)), 20u);
    // The colour sets share one tag and are told apart by position: index 0 is the non-signalled
    // set, index 2 the processing set. Inheritance replaces the first with the door's colours but
    // leaves the processing set to the module.
    int colourNodes = 0;
    for (const auto& child : node->GetChildren())
        if (child->GetTag() == 0x2142)
        {
            const auto& colours = dynamic_cast<const CExpressNode&>(*child);
            const uint32_t background = ValueOf(Find(colours, 0x2112));
            if (colourNodes == 0)
            {
                EXPECT_EQ(background, m_Door->GetColorsNotSignalled().Pair1().second) << "inherited from the GPI";
            }
            if (colourNodes == 2)
            {
                EXPECT_EQ(background, 0xC0C0C0u) << "the processing colours are the module's";
            }
            ++colourNodes;
        }
    EXPECT_EQ(colourNodes, 3);

    m_Alarm->SetInheritColors(false);
    CExpress own;
    m_Alarm->ExportExpress(&own);
    const auto* first = dynamic_cast<const CExpressNode*>(own.GetChildren()[0].get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ValueOf(Find(*first, 0x2112)), 0x00FF00u) << "the module's green";

    auto* stack = AddModule<CModule_AlarmStack>("Studio");
    // The empty slot goes in ahead of the alarm, so an export that kept it would yield two list
    // entries instead of one.
    stack->AddAlarm(nullptr);
    stack->AddAlarm(m_Alarm);
    CExpress stackTree;
    stack->ExportExpress(&stackTree);
    const auto* stackNode = dynamic_cast<const CExpressNode*>(stackTree.GetChildren()[0].get());
    ASSERT_NE(stackNode, nullptr);
    EXPECT_EQ(stackNode->GetTag(), 0x2168);
    EXPECT_EQ(TextOf(Find(*stackNode, 0x2121)), "Studio");
    const auto* list = dynamic_cast<const CExpressNode*>(Find(*stackNode, 0x2164));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChildren().size(), 1u) << "the empty slot is skipped";
    uint64_t rsn = 0;
    std::memcpy(&rsn, list->GetChildren()[0]->GetPayload().data(), sizeof rsn);
    EXPECT_EQ(rsn, m_Alarm->GetRsn().GetValue());
}

// Setting the flag to the value it already has must leave the time alone. The clock moves by 5
// between the two equal calls, so a second stamp would be noticed; the real change back must then
// give a later time.
TEST_F(Alarm, NuisanceChangesAreStampedOnce)
{
    m_Alarm->SetNuisance(0, nullptr, "", true);
    const uint64_t first = m_Alarm->GetNuisanceTime();
    EXPECT_TRUE(m_Alarm->GetNuisance());
    EXPECT_NE(first, 0u);
    m_Clock.Advance(5);
    m_Alarm->SetNuisance(0, nullptr, "", true);
    EXPECT_EQ(m_Alarm->GetNuisanceTime(), first) << "no change, no stamp";
    m_Alarm->SetNuisance(0, nullptr, "", false);
    EXPECT_FALSE(m_Alarm->GetNuisance());
    EXPECT_GT(m_Alarm->GetNuisanceTime(), first);
}

}  // namespace alarm_test
