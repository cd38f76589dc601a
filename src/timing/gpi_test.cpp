// GPIs at run time: commands, pulses, propagation into GPIs, signals, crosspoints and vBits,
// logic rows, clock and delays, pulse mode, induction, numbering and ranges.

#include "timing/gpi.h"

#include <gtest/gtest.h>

#include <thread>

#include "comm/communication_service.h"
#include "comm/comm_test_support.h"
#include "engine/request_queue.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/vbit_information.h"
#include "timing/gpi_group.h"
#include "timing/gpi_item.h"
#include "timing/gpi_test_support.h"

namespace gpi_test_cases {

using gpi_test::CGpiFixture;

size_t Count(std::string_view text, std::string_view part) { return test_support::CountOccurrences(text, part); }
constexpr int32_t I = CGpi::kInput;
constexpr int32_t O = CGpi::kOutput;

class GpiTest : public CGpiFixture
{
protected:
    /// One layer of `n` targets "Out k" and `n` sources "In k" (k from 1).
    void MakeLayer(int n)
    {
        // Both counts are set before the slots are sized, and the slots are sized before signals
        // are placed in them. Names count from 1 and indexes from 0, so m_Targets[0] is "Out 1"
        // and m_Sources[1] is "In 2"; the log checks below rely on this.
        auto* layer = new CmLayer(Commissioner());
        layer->SetTargetCount(n);
        layer->SetSourceCount(n);
        layer->ResizeSlots();
        Root().SetLayerCount(1);
        Root().GetLayers().SetAt(0, layer);
        for (int i = 0; i < n; ++i)
        {
            auto* t = new CmSignal(Commissioner());
            t->SetName("Out " + std::to_string(i + 1));
            t->SetTargetLayer(layer, i);
            auto* s = new CmSignal(Commissioner());
            s->SetName("In " + std::to_string(i + 1));
            s->SetSourceIndex(layer, i);
            Root().GetSignals().Add(t);
            Root().GetSignals().Add(s);
            m_Targets.push_back(t);
            m_Sources.push_back(s);
        }
    }

    std::vector<CmSignal*> m_Targets;
    std::vector<CmSignal*> m_Sources;
};

// --- commands -----------------------------------------------------------------------------------

TEST_F(GpiTest, OutputsTakeTheirCommandsAndInputsRefuseThem)
{
    // Both GPIs have number 7: inputs and outputs are numbered apart, so the two do not clash.
    CGpi* out = NewOutput(7, "Lamp");
    CGpi* in = NewInput(7, "Button");
    std::string names;
    EXPECT_TRUE(out->GetCommandNames(nullptr, names));
    EXPECT_EQ(names, "Toggle\nSet\nClear\nPulse Hi/Lo\nPulse Lo/Hi");
    // `names` still holds the output's list from the call above, so the check after this one shows
    // that a refusal also empties the string.
    EXPECT_FALSE(in->GetCommandNames(nullptr, names));
    EXPECT_TRUE(names.empty());

    struct SStep
    {
        const char* command;
        bool level;
    };
    // Each step starts from the level the one before it left: 1, 0, 1, 0, 1. Case does not matter
    // and a beginning is enough. "Puls" fits both pulse names, and the expected 1 shows that the
    // first in the list, Pulse Hi/Lo, is taken; Pulse Lo/Hi would leave the output at 0.
    const SStep steps[] = {{"set", true}, {"CLEAR", false}, {"Toggle", true}, {"toggle", false}, {"Puls", true}};
    for (const SStep& step : steps)
    {
        // Moves the clock so that each command gets a later time than the change before it.
        m_Clock.Advance(1);
        out->ExecuteCommand(nullptr, step.command, 0);
        in->ExecuteCommand(nullptr, step.command, 0);
        Run();
        EXPECT_EQ(Level(out), step.level) << step.command;
        EXPECT_FALSE(Level(in)) << step.command;
    }
    EXPECT_FALSE(out->Pulse(nullptr, eeGpiValue_Set)) << "only the two pulse values";
    EXPECT_FALSE(in->SetOutput(nullptr));
}

// Both requests are posted before Run handles either. If the second toggle looked at the applied
// level, which is still 0, both would ask for 1 and the output would end at 1. The step count also
// rules out that the two cancelled each other before acting.
TEST_F(GpiTest, TwoQuickTogglesBothAct)
{
    CGpi* out = NewOutput(3, "Relay");
    m_Clock.Advance(1);
    EXPECT_TRUE(out->Toggle(nullptr));
    m_Clock.Advance(1);
    EXPECT_TRUE(out->Toggle(nullptr)) << "the second toggle acts on the pending 1";
    Run();
    EXPECT_FALSE(Level(out));
    EXPECT_EQ(OutputSteps(), 2u) << "1, then 0";
    EXPECT_NE(Log().find("' O:00003 \"Relay\" = True"), std::string::npos);
    EXPECT_NE(Log().find("' O:00003 \"Relay\" = False"), std::string::npos);
}

// --- pulses -------------------------------------------------------------------------------------

TEST_F(GpiTest, PulsesEndAfterHalfASecondAndALaterPulseMovesTheEnd)
{
    struct SAction
    {
        // Counted from the start of the case, after any initial level has been applied.
        uint32_t atMs;
        int32_t value;  // 2 Pulse Hi/Lo, 3 Pulse Lo/Hi
    };
    struct SCase
    {
        const char* name;
        bool initial;
        std::vector<SAction> actions;
        std::vector<std::pair<uint32_t, bool>> expected;  // level at ms
    };
    // A pulse lasts 500 ms, and the checks stand 1 ms to either side of its end. In the second
    // case the output is already at 1 at 300 ms, so the repeated Hi/Lo changes nothing and the end
    // stays at 500. In the third, Lo/Hi at 300 does change the level: the end at 500 is dropped,
    // as the 0 at 600 shows, and the new one comes at 300 + 500 = 800.
    const SCase cases[] = {
        {"Pulse Lo/Hi on an output at 1", true, {{0, 3}}, {{0, false}, {499, false}, {501, true}}},
        {"Pulse Hi/Lo twice, 300 ms apart", false, {{0, 2}, {300, 2}}, {{1, true}, {499, true}, {501, false}, {900, false}}},
        {"Pulse Lo/Hi 300 ms after Pulse Hi/Lo", false, {{0, 2}, {300, 3}},
         {{299, true}, {301, false}, {600, false}, {799, false}, {801, true}}},
        {"Pulse Hi/Lo on an output at 1 leaves it", true, {{0, 2}}, {{1, true}, {600, true}}},
    };
    // Every case gets an output of its own, from number 101 on, so no level or pending pulse
    // carries over.
    int32_t number = 100;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CGpi* out = NewOutput(++number, c.name);
        if (c.initial)
        {
            m_Clock.Advance(1);
            out->SetOutput(nullptr);
            Run();
        }
        // Puts the first pulse after the change that set the initial level; with equal times the
        // order of the two would be unclear.
        m_Clock.Advance(1);
        uint32_t now = 0;
        size_t action = 0;
        for (const auto& [atMs, level] : c.expected)
        {
            // Goes on 1 ms at a time until the moment of the check, and also while an action is
            // due. For a check at 0 ms the first half is false at once, but the action at 0 still
            // runs before the level is read.
            while (now < atMs || (action < c.actions.size() && c.actions[action].atMs <= now))
            {
                if (action < c.actions.size() && c.actions[action].atMs == now)
                {
                    out->Pulse(nullptr, c.actions[action++].value);
                    Run();
                    // Tests the loop again without moving the clock, so several actions at the
                    // same millisecond would all run.
                    continue;
                }
                Advance(1);
                ++now;
            }
            EXPECT_EQ(Level(out), level) << "at " << atMs << " ms";
        }
    }
}

// --- propagation --------------------------------------------------------------------------------

class GpiPropagationTest : public GpiTest
{
protected:
    /// An output whose logic is one row: `input` must be true.
    CGpi* Follower(int32_t number, CGpi* input)
    {
        // The row has to exist before its cell is set. With the single cell at 1 the output is
        // true exactly when `input` is.
        CGpi* out = NewOutput(number, "Follower " + std::to_string(number));
        out->SetRowCount(1);
        out->AddInputItem(input, 0);
        out->SetCell(0, 0, 1);
        return out;
    }
};

// Eleven GPIs in a row, the source and outputs 10 to 19, each reading the one before. A single Run
// must carry the change to the last, so changes that arise while others are handled are handled in
// the same Run.
TEST_F(GpiPropagationTest, AChainOfGpisFollowsItsInput)
{
    CGpi* source = NewInput(1, "Source");
    std::vector<CGpi*> chain{source};
    for (int32_t n = 10; n < 20; ++n)
        chain.push_back(Follower(n, chain.back()));
    Change(source, 1);
    Run();
    for (CGpi* gpi : chain)
        EXPECT_TRUE(Level(gpi)) << gpi->GetName();
    Change(source, 0);
    Run();
    EXPECT_FALSE(Level(chain.back()));
}

// A reads B and B reads A. A's change makes B true; B's change has A evaluated again, which gives
// the 1 it already has. No change means no further propagation, and that ends the loop.
TEST_F(GpiPropagationTest, ALoopBetweenTwoGpisEndsAfterOneChangeEach)
{
    CGpi* a = NewOutput(1, "A");
    CGpi* b = Follower(2, a);
    a->SetRowCount(1);
    a->AddInputItem(b, 0);
    a->SetCell(0, 0, 1);
    // Called for its side effect: it counts the steps since the last call, so this drops those of
    // the setup.
    OutputSteps();
    Change(a, 1);
    Run();
    EXPECT_TRUE(Level(a));
    EXPECT_TRUE(Level(b));
    EXPECT_EQ(OutputSteps(), 2u) << "A once by the request, B once by the propagation";
}

// One input GPI is bound to both sides of the same signal, and a vBit hangs on the source item.
// The two inversions, one on the GPI and one on the item, are set so that code reading the wrong
// level would leave a bit clear where it must be set.
TEST_F(GpiPropagationTest, SignalTallyBitsAndVBitsFollowTheRawLevel)
{
    auto* signal = new CmSignal(Commissioner());
    Root().GetSignals().Add(signal);
    CGpi* gpi = NewInput(4, "Camera 1 On Air");
    gpi->SetSignalledWhenFalse(true);
    CGpi_Item* targetSide = gpi->GetOrCreateItem(signal, CGpi_Item::eeSide_Target);
    CGpi_Item* sourceSide = gpi->GetOrCreateItem(signal, CGpi_Item::eeSide_Source);
    ASSERT_TRUE(targetSide && sourceSide);
    sourceSide->SetInverted(true);  // the signal bit ignores the item's invert flag
    auto* vbit = new CMatrix_VBitInformation(Commissioner(), sourceSide);
    // Index 5 in the array decides the bit: the lambda below looks for bit 5 of the first flag
    // word.
    Root().GetVBits().SetAtGrow(5, vbit);
    const auto vbitSet = [&] { return (Root().GetFlagBits()[0] & (1u << 5)) != 0; };

    Change(gpi, 1);
    Run();
    EXPECT_TRUE(gpi->GetRawState());
    EXPECT_FALSE(gpi->GetState()) << "signalled when false";
    EXPECT_EQ(signal->GetGpiTally(true), 1u << targetSide->GetBit());
    EXPECT_EQ(signal->GetGpiTally(false), 1u << sourceSide->GetBit());
    EXPECT_TRUE(vbitSet()) << "vBits follow the raw level, whatever the item's invert flag";
    EXPECT_NE(signal->GetTally() & (1u << sourceSide->GetBit()), 0u) << "the tally walk took the source word";

    Change(gpi, 0);
    Run();
    EXPECT_EQ(signal->GetGpiTally(true), 0u);
    EXPECT_EQ(signal->GetGpiTally(false), 0u);
    EXPECT_FALSE(vbitSet());
}

// The log keeps growing over the test, so a count that stays at 1 after the fall means that no
// second connect was asked for. The rise and the fall together leave one reporting event, not two.
TEST_F(GpiPropagationTest, CommandsFireOnTheirLevelAndReportingOpensAnEntry)
{
    MakeLayer(2);
    CmNode* node = Root().FindOrCreateNode(m_Targets[0], m_Sources[1]);
    CGpi* gpi = NewInput(2, "Door");
    gpi->SetReportingEnabled(true);
    CMatrix_ComponentCommand* command = gpi->CreateCommand(node, "Connect");
    ASSERT_NE(command, nullptr);
    // Ties the command to the level 1; the change to 0 must pass it by.
    command->SetTriggerEvent(1);
    EXPECT_EQ(gpi->CreateCommand(NewOutput(3, "Lamp"), "Set"), nullptr) << "no command acts on a GPI";

    Change(gpi, 1);
    Run();
    EXPECT_EQ(Count(Log(), "\"Out 1\" <- \"In 2\""), 1u) << "the command's connect, on 1";
    Change(gpi, 0);
    Run();
    EXPECT_EQ(Count(Log(), "\"Out 1\" <- \"In 2\""), 1u) << "not on 0";
    EXPECT_EQ(Root().GetReportingEvents().GetCount(), 1);
}

// Unlike the command test above, nothing here sets a trigger: an item on a crosspoint is edge
// controlled from its creation. So only the rise asks for the connect, and the fall does not take
// it back.
TEST_F(GpiPropagationTest, ACrosspointItemAsksForTheConnectWhenItsLevelRises)
{
    MakeLayer(2);
    CmNode* node = Root().FindOrCreateNode(m_Targets[1], m_Sources[0]);
    CGpi* gpi = NewInput(6, "Take");
    CGpi_Item* item = gpi->GetOrCreateItem(node, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->IsEdgeControlled());
    EXPECT_EQ(node->GetBindingCount(), 1) << "the crosspoint knows its GPI item";
    Change(gpi, 1);
    Run();
    EXPECT_EQ(Count(Log(), "\"Out 2\" <- \"In 1\""), 1u) << "a connect request";
    Change(gpi, 0);
    Run();
    EXPECT_EQ(Count(Log(), "\"Out 2\" <- \"In 1\""), 1u) << "nothing when the level falls";
}

// --- logic outputs ------------------------------------------------------------------------------

struct SRowsCase
{
    const char* name;
    // The cells as the cases use them: 0 is unused, 1 asks for true, 2 asks for false, and 3 and 4
    // let every level pass.
    std::vector<std::vector<uint8_t>> rows;  // per row: the cells of items A and B
    bool (*expected)(bool a, bool b);
};

// A row holds when all its used cells pass, and the output is true when at least one row holds.
// For {1, 2}, {2, 1} with A=1 and B=0 the first row holds; with A=1 and B=1 the first fails on B
// and the second on A, so the result is false. A row of zeros counts as unused and never holds,
// while the 4 makes its row a used one that always does.
TEST_F(GpiPropagationTest, RowsAreASumOfProducts)
{
    const SRowsCase cases[] = {
        {"A must be true", {{1, 0}}, [](bool a, bool) { return a; }},
        {"A must be false", {{2, 0}}, [](bool a, bool) { return !a; }},
        {"A and B", {{1, 1}}, [](bool a, bool b) { return a && b; }},
        {"A or B", {{1, 0}, {0, 1}}, [](bool a, bool b) { return a || b; }},
        {"A and not B, or B and not A", {{1, 2}, {2, 1}}, [](bool a, bool b) { return a != b; }},
        {"a used cell 3 always passes", {{3, 1}}, [](bool, bool b) { return b; }},
        {"a cell with no low bits passes", {{4, 0}}, [](bool, bool) { return true; }},
        {"no used cell: false", {{0, 0}, {0, 0}}, [](bool, bool) { return false; }},
    };
    int32_t number = 0;
    for (const SRowsCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CGpi* a = NewInput(++number, "A");
        CGpi* b = NewInput(++number, "B");
        // Shares its number with B, which is allowed because inputs and outputs are numbered
        // apart.
        CGpi* out = NewOutput(number, "Out");
        out->SetRowCount(static_cast<int32_t>(c.rows.size()));
        out->AddInputItem(a, 0);
        out->AddInputItem(b, 0);
        for (size_t row = 0; row < c.rows.size(); ++row)
            for (size_t item = 0; item < 2; ++item)
                out->SetCell(static_cast<int32_t>(row), static_cast<int32_t>(item), c.rows[row][item]);
        // After the first pair, one input changes per step, so each result is reached from a
        // neighbouring combination.
        for (const auto& [la, lb] : {std::pair{false, false}, {true, false}, {true, true}, {false, true}})
        {
            Change(a, la);
            Change(b, lb);
            Run();
            // The first pair equals the starting levels, so no change would cause an evaluation.
            // "A must be false" has to give 1 there, which takes this explicit pulse.
            CQueued_GPIs::QueuePulse(GetPreciseTime(), nullptr, out);  // the no-change combinations too
            Run();
            EXPECT_EQ(Level(out), c.expected(la, lb)) << "A=" << la << " B=" << lb;
        }
    }
}

// EvaluateOutput is called directly: an output computes its rows, and with none it gives false,
// while an input has no logic and returns its level.
TEST_F(GpiPropagationTest, AnOutputWithoutItemsIsFalseAndAnInputIsItsLevel)
{
    CGpi* out = NewOutput(1, "Empty");
    CGpi* in = NewInput(1, "In");
    EXPECT_FALSE(out->EvaluateOutput());
    Change(in, 1);
    Run();
    EXPECT_TRUE(in->EvaluateOutput());
}

// The first contact closes at 0 and opens at 150 ms; by 250 ms the 200 ms mark is past, yet the
// output stays at 0. The second stays closed: 0 at 199 ms, 1 at 201 ms. No change is posted in
// between, so the end of the delay must bring its own evaluation.
TEST_F(GpiPropagationTest, AnOnDelayFiltersShortPulses)
{
    CGpi* in = NewInput(1, "Contact");
    CGpi* out = Follower(2, in);
    out->GetInputItems()[0]->SetOnDelay(200);
    Change(in, 1);
    Run();
    EXPECT_FALSE(Level(out)) << "not before 200 ms";
    Advance(150);
    Change(in, 0);
    Run();
    Advance(100);
    EXPECT_FALSE(Level(out)) << "true for 150 ms only";

    Change(in, 1);
    Run();
    Advance(199);
    EXPECT_FALSE(Level(out));
    Advance(2);
    EXPECT_TRUE(Level(out)) << "the delay's evaluation took it";
}

// The output takes its data only when the clock goes from 0 to 1. Data falling to 0 while the
// clock is high is therefore ignored, and it needs a fall and a new rise of the clock before the
// output follows.
TEST_F(GpiPropagationTest, AClockLatchesTheInputsAtItsRisingEdge)
{
    CGpi* clock = NewInput(1, "Clock");
    CGpi* data = NewInput(2, "Data");
    CGpi* out = NewOutput(3, "Latch");
    out->SetRowCount(1);
    CGpi_Item* clockItem = out->AddInputItem(clock, 0);
    out->AddInputItem(data, 0);
    ASSERT_TRUE(out->SetClockItem(clockItem));
    EXPECT_EQ(out->GetInputItems()[0], clockItem);
    // Row 0, item 1: the clock item stands first in the list, so the data item has index 1. The
    // clock needs no cell of its own.
    out->SetCell(0, 1, 1);

    Change(data, 1);
    Run();
    EXPECT_FALSE(Level(out)) << "the clock is low";
    Change(clock, 1);
    Run();
    EXPECT_TRUE(Level(out)) << "taken at the rising edge";
    Change(data, 0);
    Run();
    EXPECT_TRUE(Level(out)) << "held while the clock stays high";
    Change(clock, 0);
    Run();
    Change(clock, 1);
    Run();
    EXPECT_FALSE(Level(out));
    // Refused while another item is the clock; passing null releases that one, and its item stops
    // being a clock.
    EXPECT_FALSE(out->SetClockItem(out->GetInputItems()[1])) << "one clock only";
    EXPECT_TRUE(out->SetClockItem(nullptr));
    EXPECT_FALSE(clockItem->IsClock());
}

// The input stays at 1 throughout, so a plain follower would stay at 1 too. Here the output falls
// by itself after 500 ms.
TEST_F(GpiPropagationTest, PulseModeTurnsEveryChangeIntoAPulse)
{
    CGpi* in = NewInput(1, "Trigger");
    CGpi* out = Follower(2, in);
    out->SetOptions(CGpi::kPulseMode);
    Change(in, 1);
    Run();
    EXPECT_TRUE(Level(out));
    Advance(499);
    EXPECT_TRUE(Level(out));
    Advance(2);
    EXPECT_FALSE(Level(out)) << "requested back to 0 after 500 ms";
}

// The logic result carries a time 1 below the last applied change, as if it had been worked out
// before that change. It must be refused without a trace: no level, no step, and, although the
// output is in pulse mode, no pulse end on the timeline.
TEST_F(GpiPropagationTest, ALogicResultOlderThanTheAppliedChangeIsNotApplied)
{
    CGpi* out = NewOutput(5, "Out");
    out->SetOptions(CGpi::kPulseMode);
    Change(out, 1);
    Run();
    OutputSteps();
    const uint64_t older = out->GetLastChangeTime() - 1;
    EXPECT_FALSE(out->ApplyLogicResult(older, nullptr, false));
    EXPECT_TRUE(Level(out));
    EXPECT_EQ(OutputSteps(), 0u) << "nothing stamped";
    EXPECT_EQ(GetTimelineQueueLength(), 0u) << "nothing pulsed";
}

TEST_F(GpiPropagationTest, InduceSetsSignalBitsAndVBitsOnly)
{
    auto* signal = new CmSignal(Commissioner());
    Root().GetSignals().Add(signal);
    CGpi* gpi = NewInput(8, "Partner");
    CGpi* follower = Follower(9, gpi);
    CGpi_Item* item = gpi->GetOrCreateItem(signal, CGpi_Item::eeSide_Source);
    item->SetInverted(true);
    // Writes the state entry directly instead of posting a change, so the level is 1 while the
    // signal's bit has not been brought up to date. That leaves the work to Induce.
    Document().GetGpioState(I, 8)->Apply(eeGpiValue_Set, GetPreciseTime());
    // Induce honours the item's invert flag, unlike the propagation after a normal change. Raw 1
    // inverted is 0, the bit is 0 already, and the result false means that nothing changed.
    EXPECT_FALSE(gpi->Induce(GetPreciseTime())) << "the inverted item level is 0: no bit changed";
    EXPECT_EQ(signal->GetGpiTally(false), 0u);
    item->SetInverted(false);
    EXPECT_TRUE(gpi->Induce(GetPreciseTime()));
    EXPECT_EQ(signal->GetGpiTally(false), 1u << item->GetBit());
    EXPECT_FALSE(Level(follower)) << "no other GPI is touched";
}

// --- numbering and ranges -----------------------------------------------------------------------

TEST_F(GpiTest, RenumberingMovesTheBindingAndRefusesNumbersAbove65535)
{
    // The level belongs to the numbered state entry and not to the GPI. After the move from 10 to
    // 11, entry 10 keeps its 1 but has no GPI, and the GPI shows the 0 of entry 11. A refused
    // number leaves the old binding as it was.
    CGpi* gpi = NewOutput(10, "Ten");
    Change(gpi, 1);
    Run();
    EXPECT_FALSE(gpi->SetNumber(65536));
    EXPECT_EQ(gpi->GetNumber(), 10);
    EXPECT_TRUE(gpi->SetNumber(11));
    EXPECT_TRUE(Level(O, 10)) << "entry 10 keeps its level";
    EXPECT_EQ(Document().LookupGpiState(O, 10)->GetGpi(), nullptr);
    EXPECT_EQ(Document().LookupGpiState(O, 11)->GetGpi(), gpi);
    EXPECT_FALSE(Level(gpi));
}

// A number that no other GPI of the kind holds is kept: B stays at 5 although C has 6. When A is
// put on 5 as well, the search starts there, finds 5 held by B and 6 by C, and ends at 7.
TEST_F(GpiTest, FreeNumbersCountUpFromTheGpisNumber)
{
    CGpi* a = NewOutput(0, "A");
    CGpi* b = new CGpi(Commissioner());
    Root().GetGpis().AddTail(b);
    b->AssignFreeNumber();
    EXPECT_EQ(b->GetNumber(), 1) << "one above the highest";
    b->SetNumber(0);
    b->SetNumber(5);
    NewOutput(6, "C");
    b->AssignFreeNumber();
    EXPECT_EQ(b->GetNumber(), 5);
    a->SetNumber(5);  // clash: counted up
    a->AssignFreeNumber();
    EXPECT_EQ(a->GetNumber(), 7);
}

// A GPI points to one range even where two overlap. The array order and the order of the SetBounds
// calls are kept apart here because they decide different cases: SetBounds claims the GPIs it
// covers, while a renumbered GPI takes the first match in the array.
TEST_F(GpiTest, RangesHoldTheGpisOfTheirKindInTheirInterval)
{
    auto* wide = new CGpi_Range(Commissioner());
    auto* narrow = new CGpi_Range(Commissioner());
    Root().GetGpiRanges().Add(wide);
    Root().GetGpiRanges().Add(narrow);
    CGpi* in12 = NewInput(12, "In 12");
    CGpi* out12 = NewOutput(12, "Out 12");
    CGpi* out30 = NewOutput(30, "Out 30");
    wide->SetBounds(0, 100);
    narrow->SetBounds(10, 20);
    EXPECT_EQ(out12->GetRange(), narrow) << "the overlap points to the later SetBounds";
    EXPECT_EQ(out30->GetRange(), wide);
    EXPECT_EQ(in12->GetRange(), nullptr) << "inputs are never in output ranges";
    out30->SetNumber(15);
    EXPECT_EQ(out30->GetRange(), wide) << "renumbered: the first range of the array holding it";
    // Number 12 now lies outside 10 to 11. It loses its range and is not handed to the wide one,
    // although 0 to 100 would hold it.
    narrow->SetBounds(10, 11);
    EXPECT_EQ(out12->GetRange(), nullptr) << "shrunk out of it";
    auto* inverted = new CGpi_Range(Commissioner());
    Root().GetGpiRanges().Add(inverted);
    inverted->SetInputRange(true);
    inverted->SetBounds(10, 5);
    EXPECT_EQ(in12->GetRange(), nullptr) << "10 to 5 holds nothing";
}

// --- items --------------------------------------------------------------------------------------

TEST_F(GpiTest, TargetItemsTakeSignalSlotsUntilTheSideIsFull)
{
    // Each side of a signal has 32 slots, 0 to 31, and a new item takes the lowest free one, so
    // item n gets bit n. The 33rd finds none and is not created; the source side has slots of its
    // own.
    auto* signal = new CmSignal(Commissioner());
    Root().GetSignals().Add(signal);
    std::vector<CGpi*> gpis;
    for (int32_t n = 0; n < 32; ++n)
    {
        gpis.push_back(NewInput(n + 1, "G"));
        CGpi_Item* item = gpis.back()->GetOrCreateItem(signal, CGpi_Item::eeSide_Target);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetBit(), n);
    }
    EXPECT_EQ(NewInput(40, "Full")->GetOrCreateItem(signal, CGpi_Item::eeSide_Target), nullptr);
    EXPECT_NE(NewInput(41, "Other side")->GetOrCreateItem(signal, CGpi_Item::eeSide_Source), nullptr);

    CGpi_Item* moved = gpis[0]->GetTargetItems()[0];
    // A taken slot is refused, and so is 32, one past the last. Slot 1 can be had only after its
    // holder is removed, and the move then gives up slot 0.
    EXPECT_FALSE(moved->AssignBit(1)) << "held by another item";
    EXPECT_FALSE(moved->AssignBit(32));
    gpis[1]->RemoveItem(gpis[1]->GetTargetItems()[0]);
    EXPECT_TRUE(moved->AssignBit(1));
    EXPECT_EQ(signal->GetTargetTallyItem(0), nullptr) << "the old slot is free";
    EXPECT_EQ(signal->GetTargetTallyItem(1), moved);
}

// Both crosspoints lie on the same target, which can take just one source, so the second item
// replaces the first and does not join it.
TEST_F(GpiTest, OneCrosspointPerTargetSignal)
{
    auto* target = new CmSignal(Commissioner());
    auto* first = new CmSignal(Commissioner());
    auto* second = new CmSignal(Commissioner());
    for (CmSignal* s : {target, first, second})
        Root().GetSignals().Add(s);
    CGpi* gpi = NewInput(1, "Salvo");
    gpi->GetOrCreateItem(Root().FindOrCreateNode(target, first), 0);
    gpi->GetOrCreateItem(Root().FindOrCreateNode(target, second), 0);
    const std::vector<CGpi_Item*> items = gpi->GetTargetItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->GetTargetNode()->GetSource(), second);
}

// The first three items on the signal pick the bits 0, 1 and 2, and the fourth starts again at 0.
// So bits of input items may repeat, unlike the slots of target items.
TEST_F(GpiTest, InputItemsOnSignalsPickBitsAndGpiItemsLinkBack)
{
    auto* signal = new CmSignal(Commissioner());
    Root().GetSignals().Add(signal);
    CGpi* out = NewOutput(1, "Out");
    CGpi* in = NewInput(1, "In");
    std::vector<int32_t> bits;
    for (int k = 0; k < 4; ++k)
        bits.push_back(out->AddInputItem(signal, CGpi_Item::eeSide_Target)->GetBit());
    EXPECT_EQ(bits, (std::vector<int32_t>{0, 1, 2, 0}));
    EXPECT_EQ(in->AddInputItem(signal, 0), nullptr) << "inputs have no input items";

    // A link between GPIs has two halves, an input item on the output and a target item on the GPI
    // that drives it. Creating or removing one does the same to the other.
    CGpi_Item* link = out->AddInputItem(in, 0);
    ASSERT_NE(in->FindTargetItem(out), nullptr) << "the driving GPI drives the output";
    EXPECT_TRUE(out->RemoveItem(link));
    EXPECT_EQ(in->FindTargetItem(out), nullptr) << "both halves of the link went";
}

// A drop without Ctrl on an output without rows makes the first row; with Ctrl the new item gets a
// further row, so B's cell is in row 1 and the two are alternatives.
TEST_F(GpiTest, RowsAndDrops)
{
    CGpi* out = NewOutput(1, "Out");
    CGpi* a = NewInput(1, "A");
    CGpi* b = NewInput(2, "B");
    out->DropComponents({{a, 0}}, false, false);
    EXPECT_EQ(out->GetRowCount(), 1);
    EXPECT_EQ(out->GetInputItems()[0]->GetCell(0), 1) << "the only item gets its cell";
    out->DropComponents({{b, 0}}, false, true);
    EXPECT_EQ(out->GetRowCount(), 2) << "Ctrl: a row of its own";
    EXPECT_EQ(out->GetInputItems()[1]->GetCell(1), 1);
    EXPECT_EQ(out->GetUsedRowCount(), 2);
    out->SetRowCount(4);
    // Rows 0 and 1 are in use, so the search from 0 finds 2. Starting at 4, just past the last of
    // the four rows, it returns 4 itself.
    EXPECT_EQ(out->FindFreeRow(0), 2);
    EXPECT_EQ(out->FindFreeRow(4), 4);
    // Too large a count is cut to the limit and not refused.
    out->SetRowCount(1000);
    EXPECT_EQ(out->GetRowCount(), CGpi::kMaxRows);
    a->SetRowCount(5);
    EXPECT_EQ(a->GetRowCount(), 0) << "inputs have no rows";
}

// With four signals per side there is room to move the crosspoint. The original reads "Out 1" from
// "In 1"; the copies get numbers 2 and 3 and read the same target from "In 2" and "In 3", and the
// source's name goes into theirs.
TEST_F(GpiTest, CopiesTakeTheInputsAndMoveTheirCrosspoints)
{
    MakeLayer(4);
    const std::vector<CmSignal*>& targets = m_Targets;
    const std::vector<CmSignal*>& sources = m_Sources;
    CGpi* gpi = NewOutput(1, "Tally");
    gpi->SetRowCount(1);
    gpi->AddInputItem(Root().FindOrCreateNode(targets[0], sources[0]), 0);
    gpi->SetCell(0, 0, 1);
    gpi->SetLogTexts("on", "off");
    const std::vector<CGpi*> copies = CopyGpi(*gpi, 2, 1);
    ASSERT_EQ(copies.size(), 2u);
    for (size_t k = 0; k < copies.size(); ++k)
    {
        CGpi* copy = copies[k];
        EXPECT_EQ(copy->GetNumber(), static_cast<int32_t>(k) + 2) << "counted up from the original";
        EXPECT_EQ(copy->GetName(), "Tally In " + std::to_string(k + 2));
        ASSERT_EQ(copy->GetInputItems().size(), 1u);
        CmNode* node = copy->GetInputItems()[0]->GetTargetNode();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetSource(), sources[k + 1]);
        EXPECT_EQ(node->GetTarget(), targets[0]);
        EXPECT_EQ(copy->GetInputItems()[0]->GetCell(0), 1);
        EXPECT_TRUE(copy->GetLogSignalled().empty()) << "log texts are not copied";
    }
    // A request that cannot be met gives an empty list, not a part of the copies.
    EXPECT_TRUE(CopyGpi(*gpi, 1000, 0).empty());
}

// Delete drops the items that other GPIs hold on this one; it runs before the GPI leaves the list,
// so no output keeps an item that points to it.
TEST_F(GpiTest, ADeletedTargetTakesItsItemsAlong)
{
    CGpi* out = NewOutput(1, "Out");
    CGpi* in = NewInput(1, "In");
    out->AddInputItem(in, 0);
    in->Delete();
    Root().GetGpis().Remove(in);
    EXPECT_TRUE(out->GetInputItems().empty());
}

// --- threads ------------------------------------------------------------------------------------

class GpiConcurrentTest : public CGpiFixture
{
};

TEST_F(GpiConcurrentTest, PostingThreadsAndFiringPulsesRunClean)
{
    std::vector<CGpi*> outputs;
    for (int32_t n = 0; n < 16; ++n)
        outputs.push_back(NewOutput(n, "Out"));
    CGpi* any = NewOutput(100, "Any");
    // One row per output with a single cell on the diagonal makes the output an OR of all sixteen.
    any->SetRowCount(16);
    for (int32_t n = 0; n < 16; ++n)
    {
        any->AddInputItem(outputs[static_cast<size_t>(n)], 0);
        any->SetCell(n, n, 1);
    }
    // The "GPIs" thread and the "EventTimer" thread run while eight threads post.
    std::atomic<bool> done{false};
    std::thread gpis([&] {
        while (!done.load())
            Service().RunGpisPass(EQueueWake::Event);
    });
    StartEventTimer();
    std::vector<std::thread> posters;
    for (int p = 0; p < 8; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < 200; ++i)
            {
                CGpi* gpi = outputs[static_cast<size_t>((p * 7 + i) % 16)];
                if (i % 3 == 0)
                    gpi->Pulse(nullptr, eeGpiValue_PulseHigh);
                else
                    gpi->Toggle(nullptr);
                // 1600 posts move the clock by 1600 ms in all, so pulses of 500 ms also end while
                // the threads are still posting.
                m_Clock.Advance(1);
                (void)any->GetState();
            }
        });
    for (std::thread& t : posters)
        t.join();
    m_Clock.Advance(1000);  // every pulse has ended
    // The clock above is the test's own, but the two threads run in real time and need a moment to
    // handle the pulse ends that are now due.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The timer stops first, as it may still produce requests; then the pass thread ends, and the
    // last Run takes whatever is left in the queue.
    StopEventTimer();
    done = true;
    gpis.join();
    Run();
    bool anySet = false;
    // How the threads interleave decides the final levels, so none is predicted; the test checks
    // only that the OR output matches what its inputs came to.
    for (CGpi* gpi : outputs)
        anySet = anySet || Level(gpi);
    EXPECT_EQ(Level(any), anySet) << "the logic output agrees with its inputs once all is done";
}

}  // namespace gpi_test_cases
