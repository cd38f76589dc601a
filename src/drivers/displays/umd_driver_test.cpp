/*
 * Exercises the display-driver base class CSerial_UMD through a recording subclass that writes its
 * display messages as readable text, so a test can compare exact strings with what reached the
 * transport. A test builds signals, labels and routes, makes a driver from a settings map, and
 * calls OnTick with elapsed milliseconds. The tick collects text and tally from the bound signals
 * and calls the subclass's send methods, whose output Lines() drains from the transport. Because
 * draining empties the record, tests call Lines() between steps to separate one step's output from
 * the next. Received messages take the opposite way, from OnDisplayReceived through the queues to
 * a label and GPI levels. The last fixture adds a settings store to check what loading writes
 * back.
 */
#include "drivers/displays/umd_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/connection_attributes.h"
#include "comm/item_settings.h"
#include "drivers/displays/umd_test_support.h"
#include "model/configuration_edits.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal_presentation.h"
#include "platform/settings_store.h"

namespace umd_driver_test {

using umd_test::Bytes;
using umd_test::Settings;

/// The base with a protocol that writes "index:text:tally" per display and "index+1" pairs.
class CRecordingUmd : public CSerial_UMD
{
public:
    // Display limit handed to the base constructor; the addresses configured in these tests stay
    // at 9 or below.
    static constexpr int32_t kMax = 64;
    CRecordingUmd() : CSerial_UMD(kMax) {}

    void SendDisplay(int32_t index, const std::string& text, uint32_t tally) override
    {
        // The closing line feed is what Lines() splits on, so several displays gathered into one
        // write still come apart. The tally is printed in decimal.
        const std::string line = std::to_string(index) + ":" + text + ":" + std::to_string(tally) + "\n";
        SendMessage(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    void SendSplitDisplay(int32_t index, const std::string& text1, uint32_t tally1, const std::string& text2,
                          uint32_t tally2) override
    {
        // The "+1" is literal text, not a computed address: the pair of displays 2 and 3 is
        // written as "2+1:...".
        const std::string line = std::to_string(index) + "+1:" + text1 + ":" + std::to_string(tally1) + "|" + text2 +
                                 ":" + std::to_string(tally2) + "\n";
        SendMessage(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    void InitializeTallies() override
    {
        // Entries 0 to 3 become 1, 2, 4 and 8, so the low four tally bits map to themselves. The
        // other entries stay empty, which the MapTally cases for bit 31 and the write-back test
        // for TallyMap-04 rely on.
        for (int32_t i = 0; i < 4; ++i)
            SetTallyMapEntry(i, static_cast<uint16_t>(1u << i), 0);
    }
    // Adds no behaviour; declaring it in this public section lets the tests call the tick directly
    // on a CRecordingUmd.
    void OnTick(uint32_t elapsedMs) override { CSerial_UMD::OnTick(elapsedMs); }
};

class UmdDriverTest : public umd_test::CDisplayFixture
{
protected:
    // Fixes the driver type for the fixture's template of the same name; without an argument the
    // driver starts with no settings.
    CRecordingUmd& Make(const Settings& settings = {}) { return CDisplayFixture::Make<CRecordingUmd>(settings); }
    /// The lines written since the last call (a message is a line, or a byte string without
    /// line end).
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (const Bytes& write : Transport().Take())
        {
            std::string text = umd_test::S(write);
            for (size_t at = 0; at < text.size();)
            {
                // For "0:a:0\n1:b:0\n" the first search gives 5, so "0:a:0" is cut out and the
                // scan goes on at 6. Without a line feed the result is npos; substr then limits
                // the oversized length to the rest of the text, and the scan ends. "x" thus gives
                // the single entry "x".
                const size_t end = text.find('\n', at);
                lines.push_back(text.substr(at, end - at));
                at = end == std::string::npos ? text.size() : end + 1;
            }
        }
        return lines;
    }
};

// ---- reload: display count, bindings, label selectors -------------------------------------------

TEST_F(UmdDriverTest, DisplayCountAndStatesFollowTheConfiguredAddresses)
{
    CmSignal* a = NewSignal("A");
    // Gives the cases below an identifier that is well formed but belongs to a layer instead of a
    // signal.
    auto* layer = new CmLayer(Commissioner());
    Root().SetLayerCount(1);
    Root().GetLayers().SetAt(0, layer);
    struct Case
    {
        const char* name;
        Settings settings;
        int32_t count;
        std::vector<uint32_t> states;
    };
    // The count is the highest usable outbound address plus one: ID-05 alone gives 6, with
    // displays 0 to 4 unbound. Split mode rounds up to whole pairs, so addresses 0 to 2 give 3 and
    // then 4. A layer's identifier still counts its address but binds nothing, while unreadable
    // text does not count at all. State 1 is expected for a bound display, 0 for an unbound one.
    const std::vector<Case> cases = {
        {"nothing configured", {}, 0, {}},
        {"only ID-05", {{"ID-05", Id(a)}}, 6, {0, 0, 0, 0, 0, 1}},
        {"split mode rounds up", {{"ID-00", Id(a)}, {"ID-01", Id(a)}, {"ID-02", Id(a)}, {"2 x 8 Characters", "true"}}, 4,
         {1, 1, 1, 0}},
        {"a layer is not a signal", {{"ID-01", layer->GetRsn().Format()}}, 2, {0, 0}},
        {"an unreadable identifier", {{"ID-01", "xyz"}, {"ID-00", Id(a)}}, 1, {1}},
        {"inbound addresses do not count", {{"Inbound-ID-0009", Id(a)}}, 0, {}},
    };
    for (const Case& c : cases)
    {
        CRecordingUmd& driver = Make(c.settings);
        driver.OnTick(2);
        EXPECT_TRUE(driver.IsRunning()) << c.name;
        EXPECT_EQ(driver.GetDisplayCount(), c.count) << c.name;
        for (size_t n = 0; n < c.states.size(); ++n)
            EXPECT_EQ(driver.GetDisplayState(static_cast<int32_t>(n)), c.states[n]) << c.name << " display " << n;
    }
    CRecordingUmd& empty = Make();
    empty.OnTick(2);
    // Five times the 1000 ms refresh interval, so a refresh would be due if there were a display
    // to repeat.
    empty.OnTick(5000);
    EXPECT_TRUE(Lines().empty()) << "no display: nothing sent, the refresh finds nothing";
}

TEST_F(UmdDriverTest, LaterAndConfigurationKeysWinOverEarlierAndPlainOnes)
{
    CmSignal* a = NewSignal("A", "alpha");
    CmSignal* b = NewSignal("B", "bravo");
    CmSignal* c = NewSignal("C", "charlie");
    platform::Guid guid{};
    guid.data1 = 0x5A5A;
    // A fixed source gives the configuration a known identity, whose text prefixes one of the keys
    // below. The former source is kept so that the end of the test can put it back.
    const ConfigurationIdentitySource previous = SetConfigurationIdentitySource([guid] { return std::optional(guid); });
    const std::string identity = ItemSettings::ConfigurationIdentityText(&Root());
    ASSERT_FALSE(identity.empty());
    // Addresses 3 and 1 are each configured twice with different signals, so the signal found
    // tells which key form won: the four-digit form over the two-digit one, and the prefixed key
    // over the same key without a prefix.
    CRecordingUmd& driver = Make({{"ID-03", Id(a)},
                                  {"Outbound-ID-0003", Id(b)},
                                  {"Outbound-ID-0001", Id(a)},
                                  {identity + "/Outbound-ID-0001", Id(c)}});
    driver.OnTick(2);
    EXPECT_EQ(driver.GetOutboundSignal(3), b) << "Outbound-ID-%04d replaces ID-%02d";
    EXPECT_EQ(driver.GetOutboundSignal(1), c) << "the configuration's own value wins";
    EXPECT_EQ(driver.GetDisplayText(3), "bravo");
    SetConfigurationIdentitySource(previous);
}

TEST_F(UmdDriverTest, LabelSelectorsPickOwnOrSourceLabelsAndModifiersFallBackToLabel)
{
    CmSignal* source = NewSignal("Camera 1", "CAM 1");
    SetLabel(source, 2, "cam one");
    CmSignal* target = NewSignal("Monitor 4", "MON 4");
    SetLabel(target, 2, "mon four");
    Switch(target, source);
    CmSignal* unrouted = NewSignal("Spare", "SPARE");
    struct Case
    {
        const char* name;
        Settings settings;
        std::string text;
    };
    // Selectors are signed decimal forms of 32-bit words: bit 31 asks for the signal's own label,
    // the low bits give the label number. -2147483647 is 0x80000001, own label 1; -2147483646 is
    // 0x80000002, own label 2. In a modifier, number 0 means "use Label's number" and not the
    // name: 0x80000000 combined with Label 2 gives own label 2, "mon four".
    const std::vector<Case> cases = {
        {"default: label 1 of the source", {}, "CAM 1"},
        {"label 2 of the source", {{"Label", "#2"}}, "cam one"},
        {"label 0 is the source's name", {{"Label", "#0"}}, "Camera 1"},
        {"bit 31: the signal's own label", {{"Label", "#-2147483647"}}, "MON 4"},
        {"modifier: own label 2", {{"Outbound-ID-0000-Modifier", "#-2147483646"}}, "mon four"},
        {"modifier without a number takes Label's number and bit 31",
         {{"Label", "#-2147483646"}, {"Outbound-ID-0000-Modifier", "#0"}},
         "mon four"},
        {"modifier without a number keeps its own bit 31",
         {{"Label", "#2"}, {"Outbound-ID-0000-Modifier", "#-2147483648"}},
         "mon four"},
    };
    for (const Case& c : cases)
    {
        Settings settings = c.settings;
        settings["ID-00"] = Id(target);
        settings["ID-01"] = Id(unrouted);
        CRecordingUmd& driver = Make(settings);
        driver.OnTick(2);
        EXPECT_EQ(driver.GetDisplayText(0), c.text) << c.name;
    }
    // Label is left at its default, which asks for the source's label 1. With nothing routed to
    // the signal there is no source to ask.
    CRecordingUmd& driver = Make({{"ID-01", Id(unrouted)}});
    driver.OnTick(2);
    EXPECT_EQ(driver.GetDisplayText(1), "SPARE") << "no source: the signal's own label";
}

TEST_F(UmdDriverTest, RemovingAModifierAndReloadingReturnsTheDisplayToLabel)
{
    CmSignal* source = NewSignal("S", "one");
    SetLabel(source, 3, "three");
    CmSignal* target = NewSignal("T");
    Switch(target, source);
    // Modifier 3 has bit 31 clear, so it selects label 3 of the source, not of the target.
    CRecordingUmd& driver = Make({{"ID-00", Id(target)}, {"Outbound-ID-0000-Modifier", "#3"}});
    driver.OnTick(2);
    EXPECT_EQ(driver.GetDisplayText(0), "three");
    // Clearing takes the binding away with the modifier, so ID-00 has to be set again. A reload
    // that kept the earlier modifier would go on showing "three".
    driver.GetSettings().RemoveAll();
    driver.GetSettings().SetAttribute("ID-00", Id(target));
    EXPECT_TRUE(driver.ReloadSettings());
    driver.OnTick(2);
    EXPECT_EQ(driver.GetDisplayText(0), "one");
}

// ---- collecting and sending -------------------------------------------------------------------

TEST_F(UmdDriverTest, BecomingRunningSendsEveryBoundDisplayThenOnlyChangesEvenOfLetterCase)
{
    // Labels are given in mixed case so that the later change to "CAM" differs in case alone; a
    // comparison that ignored case would send nothing.
    CmSignal* s1 = NewSignal("S1", "Cam");
    CmSignal* s2 = NewSignal("S2", "Vtr");
    CRecordingUmd& driver = Make({{"ID-00", Id(s1)}, {"ID-02", Id(s2)}});
    driver.OnTick(2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0:Cam:0", "2:Vtr:0"})) << "one block, display 1 unbound";
    // Nothing changed since the first tick, and 2 ms is far from the refresh interval, so silence
    // is the right result.
    driver.OnTick(2);
    EXPECT_TRUE(Lines().empty());
    SetLabel(s1, 1, "CAM");
    driver.OnTick(2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0:CAM:0"})) << "a change of letter case is a change";
    SetTally(s2, 0x5);
    driver.OnTick(2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"2:Vtr:5"}));
}

TEST_F(UmdDriverTest, AChangeAfterQuietTicksReachesTheNextTick)
{
    // Quiet ticks skip reading the displays; each kind of change must still be seen at once.
    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
    CmSignal* other = nullptr;
    struct Case
    {
        const char* name;
        std::function<void()> change;
        std::string line;
    };
    // The lambdas capture the three pointers by reference because these are still null here and
    // get new signals in each pass of the loop; a capture by value would keep the nulls. The
    // command literal is split before the 2 so that the digit is not read as part of the
    // hexadecimal escape.
    const std::vector<Case> cases = {
        {"the source's label", [&] { SetLabel(source, 1, "NEW"); }, "0:NEW:0"},
        {"a take to another source", [&] { Switch(target, other); }, "0:VTR:0"},
        {"the target's tally", [&] { SetTally(target, 0x2); }, "0:CAM:2"},
        {"the label override", [&] { target->ExecuteCommand(nullptr, "Set Label Override\xC2\xB0" "2", 0); },
         "0:mon two:0"},
    };
    for (const Case& c : cases)
    {
        source = NewSignal("Camera", "CAM");
        other = NewSignal("Vtr", "VTR");
        target = NewSignal("Monitor", "MON");
        SetLabel(target, 2, "mon two");
        Switch(target, source);
        // With the refresh off, a line after the quiet ticks can come only from the change under
        // test.
        CRecordingUmd& driver = Make({{"ID-00", Id(target)}, {"No Refresh", "true"}});
        driver.OnTick(2);
        EXPECT_EQ(Lines(), (std::vector<std::string>{"0:CAM:0"})) << c.name;
        for (int i = 0; i < 5; ++i)
            driver.OnTick(2);
        EXPECT_TRUE(Lines().empty()) << c.name;
        // The expected lines differ in one part each. The override moves the display from the
        // source's label 1, "CAM", to the monitor's own label 2, "mon two".
        c.change();
        driver.OnTick(2);
        EXPECT_EQ(Lines(), (std::vector<std::string>{c.line})) << c.name;
    }
}

TEST_F(UmdDriverTest, AnEditThePresentationCountDoesNotSeeReachesTheDisplaysAtTheNextTick)
{
    // The monitor shows V, a virtual signal that is target and source of a layer with no source
    // of its own: bracketed. Taking V off the layer's targets is an edit no presentation change
    // counts; the edit count makes the next tick read the displays again.
    if (Root().GetLayerCount() < 1)
        Root().SetLayerCount(1);
    auto* layer = new CmLayer(Commissioner());
    layer->SetName("L1");
    layer->SetTargetCount(4);
    layer->SetSourceCount(4);
    layer->ResizeSlots();
    layer->SetIndex(0);
    Root().GetLayers().SetAt(0, layer);
    CmSignal* v = NewSignal("V", "Virt");
    v->SetVirtual(true);
    // V takes target 1 and source 1 of the same layer; this double role, with nothing routed to
    // it, is what puts the brackets around "Virt".
    ASSERT_TRUE(v->SetTargetLayer(layer, 1));
    ASSERT_TRUE(v->SetSourceIndex(layer, 1));
    CmSignal* monitor = NewSignal("Monitor");
    Switch(monitor, v);
    CRecordingUmd& driver = Make({{"ID-00", Id(monitor)}, {"No Refresh", "true"}});
    driver.OnTick(2);
    ASSERT_EQ(Lines(), (std::vector<std::string>{"0:[Virt]:0"}));
    driver.OnTick(2);
    ASSERT_TRUE(Lines().empty());

    // A run-time change stamp (a monitor display whose signal took a source) is no edit.
    const uint64_t edits = GetConfigurationEditCount();
    // The edit count must stay put here; if such stamps raised it, run-time activity would make
    // the driver read its displays again without need.
    Root().NextChangeStamp();
    EXPECT_EQ(GetConfigurationEditCount(), edits);

    // Taken just before the edit, so that the next assertion can prove the presentation count did
    // not move. The edit count is then the signal left to bring the driver to read again.
    const uint64_t presentation = GetSignalPresentationCount();
    ASSERT_TRUE(v->SetTargetLayer(nullptr, -1));
    ASSERT_EQ(GetSignalPresentationCount(), presentation) << "the edit must be one no presentation change counts";
    EXPECT_GT(GetConfigurationEditCount(), edits);
    // V is no longer a target of the layer, so the same text comes back without its brackets.
    driver.OnTick(2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0:Virt:0"}));
}

TEST_F(UmdDriverTest, ChangesAlongTheOriginChainReachTheNextTickAndOthersLeaveTheDisplayAlone)
{
    // Monitor <- Mid (concealed) <- Cam: the monitor shows Cam's name (no label 1). Each change
    // names one signal; only the displays that read it change.
    CmSignal* cam = NewSignal("Cam");
    CmSignal* vtr = NewSignal("Vtr");
    CmSignal* mid = NewSignal("Mid");
    // Concealment makes the monitor look through Mid to the signal that feeds it; the text
    // therefore depends on two routes and on the name at the far end.
    mid->SetConcealed(true);
    Switch(mid, cam);
    CmSignal* monitor = NewSignal("Monitor");
    Switch(monitor, mid);
    CmSignal* other = NewSignal("Other");
    CRecordingUmd& driver = Make({{"ID-00", Id(monitor)}, {"ID-01", Id(other)}, {"No Refresh", "true"}});
    driver.OnTick(2);
    ASSERT_EQ(Lines(), (std::vector<std::string>{"0:Cam:0", "1:Other:0"}));
    struct Step
    {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> lines;
    };
    // The steps build on each other with one driver, so their order matters. After the take, Mid
    // is fed by Vtr, and renaming Cam must send nothing: its old place in the chain no longer
    // counts. The last line joins Vtr's name with the monitor's own tally, 4.
    const std::vector<Step> steps = {
        {"the origin renamed", [&] { cam->SetName("Camera"); }, {"0:Camera:0"}},
        {"a take further up the chain", [&] { Switch(mid, vtr); }, {"0:Vtr:0"}},
        {"the former origin renamed", [&] { cam->SetName("Cam 2"); }, {}},
        {"the new origin renamed", [&] { vtr->SetName("VTR"); }, {"0:VTR:0"}},
        {"the other display's signal renamed", [&] { other->SetName("Else"); }, {"1:Else:0"}},
        {"the monitor's tally", [&] { SetTally(monitor, 0x4); }, {"0:VTR:4"}},
    };
    for (const Step& step : steps)
    {
        step.change();
        driver.OnTick(2);
        EXPECT_EQ(Lines(), step.lines) << step.name;
    }
}

TEST_F(UmdDriverTest, ADisplayShowingAReflectedLabelFollowsTheLabelItReflects)
{
    // The monitor shows Cam's label 1, which reflects label 2 of Studio, the target Cam feeds.
    // A change of Studio's label names Studio alone; the display still shows it at the next tick.
    CmSignal* cam = NewSignal("Cam", "cam");
    CmSignal* studio = NewSignal("Studio");
    SetLabel(studio, 2, "studio one");
    studio->RebuildLabelMasks();
    // Label 1 of Cam now stands for label 2 of the target it feeds, so its own text "cam" should
    // not appear on the monitor.
    cam->AddReflection(1, 2);
    Switch(studio, cam);
    CmSignal* monitor = NewSignal("Monitor");
    Switch(monitor, cam);
    SetTally(cam, 0);  // the tally pass takes up the reflection
    // Bit n of the mask stands for label n, so label 1 gives 2. Without this check a reflection
    // not yet taken up would surface later as a puzzling wrong text.
    ASSERT_EQ(cam->GetReflectedLabels(), 1u << 1);
    CRecordingUmd& driver = Make({{"ID-00", Id(monitor)}, {"No Refresh", "true"}});
    driver.OnTick(2);
    ASSERT_EQ(Lines(), (std::vector<std::string>{"0:studio one:0"}));

    // Reads the changes between two counts to prove that the change list holds Studio and not Cam.
    // The driver therefore has to know that the monitor's text, though taken through Cam, rests on
    // Studio.
    const uint64_t from = GetSignalPresentationCount();
    SetLabel(studio, 2, "studio two");
    std::vector<const CmSignal*> named;
    ASSERT_TRUE(ReadSignalPresentationChanges(from, GetSignalPresentationCount(), named));
    ASSERT_EQ(named, (std::vector<const CmSignal*>{studio})) << "the change names the label's own signal";
    driver.OnTick(2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0:studio two:0"}));
}

TEST_F(UmdDriverTest, MoreChangesBetweenTicksThanTheJournalHoldsStillReachTheDisplays)
{
    CmSignal* source = NewSignal("Camera", "CAM");
    CmSignal* target = NewSignal("Monitor");
    Switch(target, source);
    // Starts as "Busy" while the loop begins with "Busy 2", so each rename really alters the name
    // and can be counted as a change.
    CmSignal* busy = NewSignal("Busy");
    CRecordingUmd& driver = Make({{"ID-00", Id(target)}, {"No Refresh", "true"}});
    driver.OnTick(2);
    ASSERT_EQ(Lines(), (std::vector<std::string>{"0:CAM:0"}));
    // This change comes first and is followed by kPresentationJournalSize + 1 renames, one more
    // than the journal's size, so its entry is gone when the driver next looks. The display must
    // be read again although no remaining entry names its signal.
    SetTally(target, 0x1);
    // Renames of a signal no display shows push the tally's count out of the journal.
    for (size_t i = 0; i <= kPresentationJournalSize; ++i)
        busy->SetName(i % 2 ? "Busy" : "Busy 2");
    driver.OnTick(2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0:CAM:1"}));
}

TEST_F(UmdDriverTest, TheTicksMessagesLeaveAsOneWrite)
{
    CmSignal* s = NewSignal("S", "x");
    Settings settings;
    for (int n = 0; n < 5; ++n)
        settings["ID-0" + std::to_string(n)] = Id(s);
    CRecordingUmd& driver = Make(settings);
    driver.OnTick(2);
    // Takes the raw writes because Lines() would split them and hide how many there were.
    const std::vector<Bytes> writes = Transport().Take();
    ASSERT_EQ(writes.size(), 1u) << "the bulk gate gathers the tick's writes";
    EXPECT_EQ(umd_test::S(writes[0]), "0:x:0\n1:x:0\n2:x:0\n3:x:0\n4:x:0\n");
}

TEST_F(UmdDriverTest, MapTallyTakesEntriesLowestBitFirstWithSuppressionAndIdle)
{
    CRecordingUmd& driver = Make({{"TallyMap-Idle", "#64"}});
    driver.OnTick(2);
    struct Case
    {
        const char* name;
        Settings extra;
        uint32_t input;
        uint32_t word;
    };
    // An entry's low 16 bits are the output, its high 16 bits the input bits it suppresses. 262145
    // is 0x40001: bit 0 of input 5 gives 1 and removes bit 2, so the result is 1. 65540 is
    // 0x10004: entry 2 names bit 0, which was already taken, so 1 and 4 both remain. -65535 is
    // 0xFFFF0001, which gives 1 and drops bits 1 to 3 of 0xF. 4096 at entry 31 is 0x1000, joined
    // with 1 from bit 0.
    const std::vector<Case> cases = {
        {"defaults 1, 2, 4, 8", {}, 0x5, 0x5},
        {"input 0 gives the idle word", {}, 0, 64},
        {"only bit 31, entry 31 empty: 0, not idle", {}, 0x80000000u, 0},
        {"entry 0 suppresses 4", {{"TallyMap-00", "#262145"}}, 0x5, 0x1},
        {"suppression only binds higher inputs", {{"TallyMap-02", "#65540"}}, 0x5, 0x5},
        {"everything suppressed ends the walk", {{"TallyMap-00", "#-65535"}}, 0xF, 0x1},
        {"a custom entry 31", {{"TallyMap-31", "#4096"}}, 0x80000001u, 0x1001},
    };
    for (const Case& c : cases)
    {
        Settings settings = c.extra;
        // Every case has the idle word 64, so it would show up if an empty entry or suppression
        // were mistaken for input 0.
        settings["TallyMap-Idle"] = "#64";
        CRecordingUmd& mapped = Make(settings);
        mapped.OnTick(2);
        EXPECT_EQ(mapped.MapTally(c.input), c.word) << c.name;
    }
}

TEST_F(UmdDriverTest, SplitModeSendsPairsFromTheEvenDisplay)
{
    CmSignal* s = NewSignal("S", "one");
    CmSignal* t = NewSignal("T", "three");
    // The highest address is 2, so display 3 exists only to complete the pair; it is sent with
    // empty text and tally 0.
    CRecordingUmd& driver = Make({{"ID-00", Id(s)}, {"ID-01", Id(s)}, {"ID-02", Id(t)}, {"2 x 8 Characters", "true"}});
    driver.OnTick(2);
    EXPECT_EQ(driver.GetDisplayCount(), 4);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0+1:one:0|one:0", "2+1:three:0|:0"}));
    SetTally(t, 0x2);
    driver.OnTick(2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"2+1:three:2|:0"})) << "the pair of the changed display";
    // The change send on the tick before restarted the countdown, so a full 1000 ms is needed. The
    // refresh starts with pair 0, not with the pair just sent.
    driver.OnTick(1000);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0+1:one:0|one:0"})) << "the refresh sends pairs too";
}

TEST_F(UmdDriverTest, RefreshSendsOneDisplayPerQuietIntervalAndNoRefreshStopsIt)
{
    CmSignal* s = NewSignal("S", "a");
    CRecordingUmd& driver = Make({{"ID-00", Id(s)}, {"ID-03", Id(s)}});
    driver.OnTick(2);
    Lines();
    driver.OnTick(997);  // the first tick took 2 of the 1000
    EXPECT_TRUE(Lines().empty());
    // 2 + 997 + 1 reaches exactly 1000; at 999 nothing was due.
    driver.OnTick(1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0:a:0"}));
    driver.OnTick(1000);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"3:a:0"})) << "the next bound display; unbound ones skipped";
    // Leaves the countdown partly run before the change. Had the change not restarted it, the next
    // 600 ms would bring it past 1200 and send a refresh. With the restart, 600 is too early and
    // the further 400 completes the interval.
    driver.OnTick(600);
    SetLabel(s, 1, "b");
    driver.OnTick(2);
    Lines();
    driver.OnTick(600);
    EXPECT_TRUE(Lines().empty()) << "a change send restarted the countdown";
    driver.OnTick(400);
    EXPECT_EQ(Lines().size(), 1u);

    // A separate driver with the same kind of binding, so the 5000 ms of silence comes from the
    // setting and not from a missing display.
    CRecordingUmd& quiet = Make({{"ID-00", Id(s)}, {"No Refresh", "true"}});
    quiet.OnTick(2);
    Lines();
    quiet.OnTick(5000);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(UmdDriverTest, DelayMessageSendsOneMessagePerDelayAndQueuedMessagesGoOneAtAnExpiry)
{
    CmSignal* s = NewSignal("S", "a");
    Settings settings{{"Delay Message", "#100"}};
    for (int n = 0; n < 10; ++n)
        settings["ID-0" + std::to_string(n)] = Id(s);
    CRecordingUmd& driver = Make(settings);
    std::vector<std::pair<uint32_t, std::string>> sent;
    // All ten displays are due at the first tick, but message i leaves at t = 100 * i, the last at
    // 900. Running on to 1000 lets the delay after that last message expire, which the part below
    // needs to find it idle.
    for (uint32_t t = 0; t <= 1000; t += 10)
    {
        driver.OnTick(10);
        for (const std::string& line : Lines())
            sent.emplace_back(t, line);
    }
    ASSERT_EQ(sent.size(), 10u);
    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ(sent[i].first, 100 * i) << "message " << i;
        EXPECT_EQ(sent[i].second, std::to_string(i) + ":a:0");
    }

    // Messages made while the delay runs wait in the transmit queue, in order.
    const uint8_t x[] = {'x'};
    const uint8_t y[] = {'y'};
    // The first call is written at once and starts the delay; the next two have to wait. Sending x
    // again after y makes a wrong order visible.
    driver.SendMessage(x, 1);
    driver.SendMessage(y, 1);
    driver.SendMessage(x, 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"x"})) << "the delay was idle: written, the delay starts";
    // Each step is exactly one delay, so it releases one message. Only 300 ms have passed since
    // the last display message by the end, too little for a refresh line to mix in.
    driver.OnTick(100);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"y"}));
    driver.OnTick(100);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"x"})) << "each expiry writes one queued message";
}

// ---- running state ----------------------------------------------------------------------------

TEST_F(UmdDriverTest, NotRunningCollectsNothingButKeepsRefreshingAndReloadsWhenRunningAgain)
{
    CmSignal* s = NewSignal("S", "old");
    CRecordingUmd& driver = Make({{"ID-00", Id(s)}});
    driver.OnTick(2);
    Lines();
    // The label is changed after the close, so the new text must not be collected; the refresh
    // below repeats what the display already held.
    CSerial_Admin::OnConfigurationClosed(&Document());
    SetLabel(s, 1, "new");
    driver.OnTick(2);
    EXPECT_FALSE(driver.IsRunning());
    EXPECT_TRUE(Lines().empty());
    driver.OnTick(1000);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0:old:0"})) << "the device keeps its last text";
    // After the load the next tick reads the signal again and finds the label set in the meantime.
    CSerial_Admin::OnConfigurationLoaded(&Document(), &Root());
    driver.OnTick(2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0:new:0"}));
}

TEST_F(UmdDriverTest, ATickReadsTheHeldConfigurationNotTheItemsRememberedRoot)
{
    // Another configuration loaded into the document frees the root the item remembered; the
    // tick reads the configuration it holds (under ASan a read of the freed root fails here).
    CmSignal* s = NewSignal("S", "old");
    CRecordingUmd& driver = Make({{"ID-00", Id(s)}});
    driver.OnTick(2);
    Lines();
    CMatrix* stale = std::make_unique<CMatrix>().get();  // freed at once
    // The accessor hands out the driver's own pointer by reference, so this plants the dangling
    // address directly. The label change that follows forces a real read in the tick; an unchanged
    // display might be skipped and prove nothing.
    CSerial_AdminAccess::ConfigurationRoot(driver) = stale;
    SetLabel(s, 1, "new");
    driver.OnTick(2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0:new:0"}));
    // Puts a valid root back so that later work on the driver, such as its end with the fixture,
    // does not meet the freed address.
    CSerial_AdminAccess::ConfigurationRoot(driver) = &Root();
}

TEST_F(UmdDriverTest, ADeletedSignalLeavesItsDisplayWithItsLastText)
{
    CmSignal* s = NewSignal("S", "gone soon");
    CRecordingUmd& driver = Make({{"ID-00", Id(s)}});
    driver.OnTick(2);
    Lines();
    s->Delete();
    driver.OnTick(2);
    EXPECT_EQ(driver.GetOutboundSignal(0), nullptr);
    EXPECT_TRUE(Lines().empty());
    // The refresh still sends the text and tally although the binding is null, which shows that
    // they are held with the display and not fetched from the signal.
    driver.OnTick(1000);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"0:gone soon:0"}));
}

// ---- received displays ------------------------------------------------------------------------

TEST_F(UmdDriverTest, ReceivedDisplaysSetLabelEightAndDriveTallyGpis)
{
    CmSignal* in = NewSignal("In");
    struct Case
    {
        const char* name;
        Settings settings;
        std::vector<std::pair<uint32_t, bool>> levels;  // GPI, level after the message
        std::vector<uint32_t> untouched;
    };
    // The GPI number is base + 4 * display + bit. Display 2 with base 1000 starts at 1008, and
    // tally 5 sets bits 0 and 2: 1008 and 1010 on, 1009 and 1011 off. Size 10 allows offsets 0 to
    // 9, so 3010 stays untouched although bit 2 is set. Size 9 ends at 2008, and 1508 would move
    // only if the newer base name had won. The cases use separate number ranges, so one cannot
    // satisfy another.
    const std::vector<Case> cases = {
        {"base 1000, size 32", {{"GPI-Tally-Base", "#1000"}}, {{1008, true}, {1009, false}, {1010, true}, {1011, false}}, {}},
        {"size 10 cuts the fourth bit", {{"GPI-Tally-Base", "#3000"}, {"GPI-Tally-Size", "#10"}}, {{3008, true}, {3009, false}}, {3010}},
        {"old names read first", {{"Base-Inputs", "#2000"}, {"GPI-Tally-Base", "#1500"}, {"Inputs", "#9"}}, {{2008, true}}, {2009, 1508}},
        {"no base: no tally GPIs", {}, {}, {0, 1, 7, 8, 10}},
    };
    for (const Case& c : cases)
    {
        Settings settings = c.settings;
        settings["Inbound-ID-0002"] = Id(in);
        CRecordingUmd& driver = Make(settings);
        // GPIs that the message clears are set first, so that a clear shows.
        for (const auto& [number, level] : c.levels)
            if (!level)
            {
                m_Clock.Advance(1);
                QueueGpiChange(nullptr, eeGpiTable_Inputs, number, eeGpiValue_Set, "Test", 0);
            }
        // The sets must be applied before the message arrives; otherwise a GPI that was never on
        // would look as if the message had cleared it.
        RunQueues();
        m_Clock.Advance(1);
        // The text has blanks in front, behind and doubled inside; the expected "Studio Cam" shows
        // the outer ones dropped and the inner run reduced to one.
        driver.OnDisplayReceived(2, 0x5, "  Studio   Cam  ", true);
        EXPECT_EQ(LabelAfterQueues(in, 8), "Studio Cam") << c.name << ": blanks collapsed, label 8";
        for (const auto& [number, level] : c.levels)
            EXPECT_EQ(InputLevel(number), level) << c.name << " GPI " << number;
        for (uint32_t number : c.untouched)
            EXPECT_FALSE(InputLevel(number)) << c.name << " GPI " << number;
    }
}

TEST_F(UmdDriverTest, AMessageBeforeTheFirstTickFindsItsInboundSignal)
{
    CmSignal* in = NewSignal("In");
    // No tick follows on purpose: the message itself has to find the configured binding.
    CRecordingUmd& driver = Make({{"Inbound-ID-0000", Id(in)}});
    m_Clock.Advance(1);
    driver.OnDisplayReceived(0, 0, "early", true);
    EXPECT_EQ(LabelAfterQueues(in, 8), "early");
    // Address 7 has no inbound signal. There is no result to compare; the call and the queue run
    // after it just have to pass without harm.
    driver.OnDisplayReceived(7, 0, "nobody", true);
    RunQueues();
}

// ---- settings written back ----------------------------------------------------------------------

class UmdDriverStoreTest : public UmdDriverTest
{
protected:
    void SetUp() override
    {
        UmdDriverTest::SetUp();
        m_Store = std::make_unique<platform::SettingsStore>(m_Folder.Path() / "umd.settings");
        // The driver side keeps a plain pointer while the fixture owns the store, so the pointer
        // is shared by the drivers made in the test and must be reset by TearDown.
        CSerial_Admin::SetSettingsStore(m_Store.get());
    }
    void TearDown() override
    {
        // Cleared first, while the store still exists: m_Store is destroyed with the fixture, and
        // the shared pointer must not outlast it.
        CSerial_Admin::SetSettingsStore(nullptr);
        UmdDriverTest::TearDown();
    }
    std::unique_ptr<platform::SettingsStore> m_Store;
};

TEST_F(UmdDriverStoreTest, TheGpiSettingsAndTallyMapAreWrittenBackAndOldKeysDeleted)
{
    const std::string key = "Connections\\UMD on ttyS9";
    // The store begins with a mix of old and new names. Base-Inputs and Inputs should move to
    // GPI-Tally-Base and GPI-Tally-Size with their values 300 and 12.
    m_Store->SetDword(key, "Base-Inputs", 300);
    m_Store->SetDword(key, "Inputs", 12);
    // The old output values are not carried over: GPO-Base keeps its own 40 instead of 7, and
    // GPO-Size ends at 32 instead of 8.
    m_Store->SetDword(key, "Base-Outputs", 7);
    m_Store->SetDword(key, "Outputs", 8);
    m_Store->SetDword(key, "GPO-Base", 40);
    m_Store->SetDword(key, "TallyMap-05", 0x00040010);
    CRecordingUmd& driver = Make();
    driver.SetConnectionKey(key);
    driver.SetSettingsKey(key);
    // The driver was made before it had its keys, so its settings are marked stale; the tick then
    // loads them from the store and writes the result back.
    driver.InvalidateSettings();
    driver.OnTick(2);

    EXPECT_EQ(driver.GetGpiTallyBase(), 300);
    EXPECT_EQ(driver.GetGpiTallySize(), 12);
    // 0xDEAD is the answer for a missing value and differs from every number expected to be
    // present. The cast turns a stored 0xFFFFFFFF back into -1, as expected for GPI-Base.
    const auto number = [&](const char* name) {
        return static_cast<int32_t>(m_Store->GetDword(key, name, 0xDEAD));
    };
    EXPECT_EQ(number("GPI-Tally-Base"), 300);
    EXPECT_EQ(number("GPI-Tally-Size"), 12);
    EXPECT_EQ(number("GPI-Base"), -1);
    EXPECT_EQ(number("GPI-Size"), 32);
    EXPECT_EQ(number("GPO-Base"), 40);
    EXPECT_EQ(number("GPO-Size"), 32);
    for (const char* old : {"Base-Inputs", "Base-Outputs", "Inputs", "Outputs"})
        EXPECT_EQ(number(old), 0xDEAD) << old << " deleted";
    // These come from InitializeTallies, as 1 << 0 and 1 << 3; the stored entry 5 is kept next to
    // the defaults.
    EXPECT_EQ(number("TallyMap-00"), 1);
    EXPECT_EQ(number("TallyMap-03"), 8);
    EXPECT_EQ(number("TallyMap-04"), 0xDEAD) << "empty entries are not written";
    EXPECT_EQ(number("TallyMap-05"), 0x00040010);
    EXPECT_EQ(number("TallyMap-Idle"), 0) << "the idle entry always";

    // The next reload reads the new names.
    EXPECT_TRUE(driver.ReloadSettings());
    // Base-Inputs and Inputs are gone from the store by now, so 300 and 12 have to come from the
    // names written by the first load.
    driver.OnTick(2);
    EXPECT_EQ(driver.GetGpiTallyBase(), 300);
    EXPECT_EQ(driver.GetGpiTallySize(), 12);
}

}  // namespace umd_driver_test
