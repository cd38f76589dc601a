// Norv MNOPL driver: DSP and SDI blocks, meters, channel parameters and the published subtree,
// frames in and tree fragments out, and set requests in and frames out.
#include "drivers/routers/norv_mnopl.h"
#include "drivers/routers/norv_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/link_group.h"
#include "core/trace.h"

namespace norv_parameters_test {

using norv_test::Bytes;
using norv_test::CodeOf;
using norv_test::Frame;
using norv_test::NorvDriverTest;
using norv_test::Parameter;
using reflect_test::Directory;
using reflect_test::Node;
using reflect_test::Value;

constexpr uint8_t kNotify = norv::eeNorvKind_Notify;
constexpr uint8_t kReply = norv::eeNorvKind_Reply;
constexpr uint32_t kSource = 0x00000011;  // C17
constexpr uint32_t kOther = 0x00000012;   // C18
// IsTargetAddress holds for this address, so its tree sits under node 2 while the two sources sit
// under node 1. As a node number it prints in decimal, C2147483649.
constexpr uint32_t kTarget = 0x80000001;

// These are macros rather than constants because the expected trees join them with neighbouring
// string literals. The line feed is written as backslash and n, matching what Text() makes of the
// real one.
#define DB "%.2f\xC2\xB0\\ndB"
#define MS "%.2f\xC2\xB0\\nms"

/// The tree text of a shape with its line feeds written as "\n".
std::string Text(std::string shape)
{
    std::string out;
    for (const char c : shape)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Takes the shapes by value and rewrites that copy in place, so a multi-line enumeration can be
// compared with a one-line literal.
std::vector<std::string> Texts(std::vector<std::string> shapes)
{
    for (std::string& shape : shapes)
        shape = Text(shape);
    return shapes;
}

class NorvParametersTest : public NorvDriverTest
{
protected:
    void SetUp() override
    {
        WriteMapping("[Internal]\nVersion=4\n"
                     "[Targets]\n0001 = <*> 80000001, \"?\", \"?\"\n"
                     "[Sources]\n0001 = <*> FFFFFFFF, \"?\", \"?\"\n0002 = <*> 00000011, \"?\", \"?\"\n"
                     "0003 = <*> 70000003, \"?\", \"?\"\n0004 = <*> 00000012, \"?\", \"?\"\n"
                     "[Devices: SDI]\n15000001=\"SDI A\"\n");
        // The mapping has to be written before the driver is attached, and the items have to be
        // announced before a test feeds a value, since the frames below refer to items by address.
        Attach();
        Ready({kSource, kOther, kTarget, 0x15000001, 0x70000003, 0x12000001});
    }
    /// The device-type reply of an item.
    void Type(uint32_t address, uint16_t type)
    {
        // The type travels as a big-endian word, so type 12 is sent as the bytes 0 and 12.
        driver->Feed(Parameter(0x30B0, kReply, address, {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)}));
    }
    /// A set request for the item's block: 1|2 / address / block / children.
    std::string Set(uint32_t address, std::vector<CEmber_Node*> children)
    {
        // Picks the side node from the address, as the driver does when it publishes. The result
        // is the driver's answer text, which the block sets expect to be empty; their effect shows
        // in the transport.
        return Ask({Node(norv::IsTargetAddress(address) ? 2 : 1, {Node(address, std::move(children))})});
    }
    /// The module list reply of an item.
    void Modules(uint32_t address, const std::vector<uint16_t>& types)
    {
        Bytes value;
        for (const uint16_t type : types)
            value.insert(value.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)});
        // Sent as a reply on purpose: the same code sent as a notify is not taken for a module
        // list.
        driver->Feed(Parameter(0xC001, kReply, address, value));
    }
};

// ---- DSP blocks ---------------------------------------------------------------------------------

TEST_F(NorvParametersTest, BlockValuesArePublishedWithTheirDescriptions)
{
    // The module list decides how a shared code is described. Both items later receive 0xCA01, and
    // the one with module 11 publishes a Long Delay up to 480000 while the one with module 10
    // publishes a Short Delay up to 28800.
    Modules(kSource, {11});
    Modules(kOther, {10});
    // Discards what the module lists caused to be written and published, so that each case below
    // sees only the result of its own frame.
    transport->Take();
    frames.TakeShapes();
    struct Case
    {
        const char* what;
        Bytes frame;
        std::string expected;
    };
    // The published number is often not the received one. The limiter attack divides by 48 (0x12C0
    // is 4800, shown as 100), the delays stay raw and carry 48 as their factor, the compressor
    // bypass is inverted, and the combined fade time is half the raw value, rounded down (3001
    // gives 1500). The alarm keeps the low two bits, so 6 shows as 2. Sub-parameters of some
    // blocks use the full code as their number: 0xC30A is P49930.
    const Case cases[] = {
        {"a limiter attack of 4800 samples is 100 ms", Parameter(0xC801, kNotify, kSource, {0, 0, 0x12, 0xC0}),
         "C1{C17{C6{A1='Limiter',P1{A2='Attack',A3=100,A7='" MS "',A4=0,A5=250,A9=1,A6=true}}}}"},
        {"a compressor bypass byte 0 is On", Parameter(0xC610, kNotify, kSource, {0}),
         "C1{C17{C7{A1='Compressor',P4{A2='Bypass',A3=1,A8='Off\\nOn',A6=true}}}}"},
        {"the fader's bypass is not inverted", Parameter(0xC102, kNotify, kSource, {0}),
         "C1{C17{C5{A1='Fader',P2{A2='Bypass',A3=0,A8='Off\\nOn',A6=true}}}}"},
        {"graphic EQ band 10", Parameter(0xC30A, kReply, kSource, {0xFF, 0xE0}),
         "C1{C17{C23{A1='Graphic EQ',P49930{A2='Band 10 Gain',A3=-32,A7='" DB "',A4=-768,A5=768,A9=32,A6=true}}}}"},
        {"a parametric EQ frequency under its band, with the formula", Parameter(0xC212, kNotify, kSource, {0x10, 0x00}),
         "C1{C17{C14{A1='Param EQ',C2{A1='Band 2',P49682{A2='Frequency',A3=4096,A7='%.2f\xC2\xB0\\nHz',A4=2131,"
         "A5=7045,A9=1,A11='1638/ 10Wp\\nl 1638*',A6=true}}}}}"},
        {"a long delay runs to 10 s", Parameter(0xCA01, kNotify, kSource, {0, 0, 0xBB, 0x80}),
         "C1{C17{C8{A1='Long Delay',P1{A2='Time',A3=48000,A7='" MS "',A4=0,A5=480000,A9=48,A6=true}}}}"},
        {"a short delay to 600 ms", Parameter(0xCA01, kNotify, kOther, {0, 0, 0, 48}),
         "C1{C18{C8{A1='Short Delay',P1{A2='Time',A3=48,A7='" MS "',A4=0,A5=28800,A9=48,A6=true}}}}"},
        {"a fade-out time also gives the halved FadeOutTime&Fade", Parameter(0xD321, kNotify, kSource, {0, 0, 0x0B, 0xB9}),
         "C1{C17{C20{A1='Timed Fader',P54049{A2='FadeOutTime',A3=3001,A7='" MS "',A4=0,A5=480000,A9=48,A6=true},"
         "P2{A2='FadeOutTime&Fade',A3=1500,A7='" MS "',A4=0,A5=480000,A9=48,A6=true}}}}"},
        {"the condition monitor's alarm shows two bits, read only", Parameter(0xD440, kNotify, kSource, {0x06}),
         "C1{C17{C22{A1='Condition Monitor',P54336{A2='Alarm',A3=2,A8='Non\\nSilence\\nUnder Range\\nOver Range',"
         "A6=false}}}}"},
        {"an SDI word length byte 6 is the hidden entry", Parameter(0x4204, kNotify, kSource, {6}),
         "C1{C17{C10{A1='SDI',P16900{A2='Word Length',A3=3,A8='16 bit\\n20 bit\\n24 bit\\n~?',A6=true}}}}"},
        {"an SDI channel delay is raw", Parameter(0x4103, kNotify, kSource, {0, 0, 0, 100}),
         "C1{C17{C10{A1='SDI',P16643{A2='Delay',A3=100,A7='" MS "',A4=0,A5=240,A9=1,A6=true}}}}"},
    };
    // All cases run against one driver in table order, and each frame must yield exactly one tree,
    // so an extra fragment fails the case just as a wrong one does.
    for (const Case& c : cases)
    {
        driver->Feed(c.frame);
        EXPECT_EQ(Texts(Published()), std::vector<std::string>{c.expected}) << c.what;
    }
    // Requested but never published; a value frame too short for its width is dropped.
    driver->Feed(Parameter(0xC71F, kNotify, kSource, {0, 1}));
    // The attack value is four bytes wide and only two are given, so nothing may be read or
    // published from it.
    driver->Feed(Parameter(0xC801, kNotify, kSource, {0, 1}));
    EXPECT_TRUE(Published().empty());
}

// Three kinds of list entry are covered: 3 and 2 are known and are requested, 20 is traced as
// unknown without any request, and 300 leaves no entry in the trace although it stands between
// them.
TEST_F(NorvParametersTest, ModuleListIsTracedAndRequestsTheKnownGroups)
{
    // The debug flags are global, so the old value is kept and put back once the list has been
    // fed; otherwise later tests would run with the Norv traces on.
    const uint32_t flags = g_DebugFlags.load();
    SetDebugFlags(flags | (1u << 25));
    Modules(kSource, {3, 2, 300, 20});
    SetDebugFlags(flags);
    const std::string trace = m_Trace.Text();
    EXPECT_NE(trace.find("Norv: ISD:000:000:017 - GRAPHIC_EQ* + PARAM_EQ* + (Unknown: 20)"), std::string::npos)
        << trace.substr(trace.size() > 600 ? trace.size() - 600 : 0);
    size_t graphic = 0, parametric = 0, other = 0;
    for (const Bytes& write : transport->Take())
    {
        // Byte 5 of a frame holds its kind. Only the get requests count here, sorted by the high
        // byte of their code: 0xC3 for the graphic and 0xC2 for the parametric equalizer.
        if (write[5] != norv::eeNorvKind_Get)
            continue;
        const uint16_t code = CodeOf(write);
        (code >> 8 == 0xC3 ? graphic : code >> 8 == 0xC2 ? parametric : other)++;
    }
    EXPECT_EQ(graphic, 45u);
    EXPECT_EQ(parametric, 26u);
    EXPECT_EQ(other, 0u);
    // A notify of the list is not a list.
    driver->Feed(Parameter(0xC001, kNotify, kSource, {0, 1}));
    EXPECT_TRUE(transport->Take().empty());
}

TEST_F(NorvParametersTest, BlockSetsAreClampedScaledAndSent)
{
    // Module 11 makes block 8 a long delay, so the 480000 sent below lies within its range instead
    // of being cut at the short delay's 28800.
    Modules(kSource, {11});
    transport->Take();
    using Frames = std::vector<Bytes>;
    struct Case
    {
        const char* what;
        std::vector<CEmber_Node*> request;
        Frames sent;
    };
    // Builds the expected set frame for kSource. The word carries the zero-based input for codes
    // that exist once per input, and is 0 for the others.
    const auto at = [](uint16_t code, uint16_t word, Bytes value) {
        Bytes frame = Parameter(code, norv::eeNorvKind_Set, kSource, value, word);
        return frame;
    };
    // A written value runs the published path backwards: first clamped to the description, then
    // scaled or inverted. An attack of 1000 becomes 250 and then 250 x 48 = 12000, or 0x2EE0;
    // scaling first would give another result. A gain of -100000 stops at -4096, which is -128 x
    // 32. Input nodes count from 1 and frames from 0, so node 6 sends word 5, and DSP node 64
    // sends word 63. The first case spells out its bytes, which also checks the frame layout
    // without the helper.
    Case cases[] = {
        {"limiter attack 100 ms leaves as 4800 samples", {Node(6, {Value(1, 100)})},
         {{0xC8, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x12, 0xC0}}},
        {"an attack beyond the range is clamped before scaling", {Node(6, {Value(1, 1000)})},
         {at(0xC801, 0, {0, 0, 0x2E, 0xE0})}},
        {"compressor bypass 1 sends 0", {Node(7, {Value(4, 1)})}, {at(0xC610, 0, {0})}},
        {"a gain below the range stops at -128 dB", {Node(5, {Value(1, -100000)})}, {at(0xC101, 0, {0xF0, 0x00})}},
        {"SCF type sends its low byte", {Node(7, {Value(13, 5)})}, {at(0xC642, 0, {5})}},
        {"a long delay time", {Node(8, {Value(1, 480000)})}, {at(0xCA01, 0, {0x00, 0x07, 0x53, 0x00})}},
        {"parametric EQ band 3 gain", {Node(14, {Node(3, {Value(0xC221, 64)})})}, {at(0xC221, 0, {0x00, 0x40})}},
        {"SDI word length 2 is 8", {Node(10, {Value(0x4204, 2)})}, {at(0x4204, 0, {8})}},
        {"a read-only alarm is not written", {Node(22, {Value(0xD440, 1)})}, {}},
        {"block 9 takes the request and sends nothing", {Node(9, {Value(1, 1)})}, {}},
        {"FadeOutTime&Fade 1000: fades, times 2000, bypass off, mute on", {Node(20, {Value(2, 1000)})},
         {at(0xD312, 0, {1}), at(0xD313, 0, {1}), at(0xD301, 0, {0xF9, 0xC0}), at(0xD320, 0, {0, 0, 0x07, 0xD0}),
          at(0xD321, 0, {0, 0, 0x07, 0xD0}), at(0xD310, 0, {0}), at(0xD311, 0, {1})}},
        {"DSP channel event number 300 stops at 127", {Node(19, {Value(0x19C6, 300)})}, {at(0x19C6, 0, {127})}},
        {"AFV On Time 1500 ms leaves as 72000", {Node(19, {Value(0x19C4, 1500)})},
         {at(0x19C4, 0, {0x00, 0x01, 0x19, 0x40})}},
        {"sum output input gain on input node 6", {Node(4, {Node(6, {Value(0xEB10, 32)})})},
         {at(0xEB10, 5, {0x00, 0x20})}},
        {"sum output input node 9 is ignored", {Node(4, {Node(9, {Value(0xEB10, 32)})})}, {}},
        {"DSP sum output input 64", {Node(17, {Node(64, {Value(0xDE42, 1)})})}, {at(0xDE42, 63, {1})}},
        {"DSP sum output input 65 is ignored", {Node(17, {Node(65, {Value(0xDE42, 1)})})}, {}},
        {"sum input fade-out and its command", {Node(3, {Value(0xEB1A, 500)})},
         {at(0xEB0A, 0, {0x01, 0xF4}), at(0xEB03, 0, {0})}},
        {"a request without a value does nothing", {Node(6, {new CGlow_Parameter(1)})}, {}},
    };
    // The request is moved out of its case and can be used only once, which is why the table is
    // not const.
    for (Case& c : cases)
    {
        EXPECT_EQ(Set(kSource, std::move(c.request)), "") << c.what << ": sets answer nothing";
        // The whole list of frames is compared, so order counts. For the combined fade, the two
        // times of 2 x 1000 = 2000 (0x07D0) have to go out before the bypass and mute switches.
        EXPECT_EQ(transport->Take(), c.sent) << c.what;
    }
    // The kept values come from the router: with them reported, the same fade sends only the
    // switch steps.
    for (const auto& [code, value] : std::vector<std::pair<uint16_t, Bytes>>{
             {0xD312, {1}}, {0xD313, {1}}, {0xD301, {0xF9, 0xC0}}, {0xD320, {0, 0, 7, 0xD0}}, {0xD321, {0, 0, 7, 0xD0}}})
        driver->Feed(Parameter(code, kNotify, kSource, value));
    Set(kSource, {Node(20, {Value(2, 1000)})});
    EXPECT_EQ(transport->Take(), (Frames{at(0xD310, 0, {0}), at(0xD311, 0, {1})}));
}

// ---- meters -------------------------------------------------------------------------------------

CEmber_Node* Subscription(uint32_t parameter, uint32_t what)
{
    // Nests the request as 15 / parameter / 34 / what: the stream node lies inside the meter
    // parameter, and the outer node is the item's meter block.
    auto* stream = new CGlow_Node(34);
    stream->AddChild(new CGlow_Parameter(what));
    auto* p = new CGlow_Parameter(parameter);
    p->AddChild(stream);
    return Node(15, {p});
}

// Covers the two independent halves of metering: the request queue, emptied by ticks, and the
// received values, which are gathered into cycles. A cycle ends when an item reports a second
// time, as that means the router has gone round all its meters.
TEST_F(NorvParametersTest, MetersAreSubscribedQueuedOnceAndPublishedPerCycle)
{
    Set(kSource, {Subscription(5, 1001)});
    Set(kSource, {Subscription(5, 1001)});  // once per item and code
    Set(kTarget, {Subscription(6, 1001)});  // a target has no correlation, it is still asked
    // Three subscriptions leave two records, because the repeated one for kSource and parameter 5
    // is recognised as already queued.
    EXPECT_EQ(driver->GetMeterQueueCount(), 2u);
    Tick(10000);  // the work countdown runs out: the devices are asked for their types first
    transport->Take();
    Tick(1);  // then one record per tick
    Tick(1);
    Tick(1);
    // Three ticks but only two frames: once both records have gone out, the last tick finds
    // nothing more to send.
    std::vector<Bytes> sent = transport->Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Parameter(0xDF02, norv::eeNorvKind_Set, kSource, {}));
    EXPECT_EQ(sent[1], Parameter(0xDF05, norv::eeNorvKind_Set, kTarget, {}));

    // Meter values are signed words in big-endian order. The cast to uint16_t comes before the
    // shift so that negative levels split into plain bytes: -100 is sent as 0xFF, 0x9C.
    const auto peak = [&](uint32_t address, int16_t value) {
        driver->Feed(Parameter(0xDF01, kNotify, address,
                               {static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8), static_cast<uint8_t>(value)}));
    };
    peak(kSource, -100);
    EXPECT_TRUE(Published().empty()) << "the first value only queues";
    // kOther takes part in the cycle but nobody subscribed to it, so no expected tree names it.
    peak(kOther, -200);
    peak(kSource, -90);  // the cycle is complete
    // The index exists only after the first cycle, so it is read here and not before. It has to be
    // non-zero, as the expected texts are built from it.
    const uint32_t index = driver->FindItem(kSource)->GetMeterIndex();
    ASSERT_NE(index, 0u);
    EXPECT_EQ(index % 8, 1u);
    // The first batch has two trees in a fixed order: the meter parameter announcing its stream
    // index, then the stream value under that index. Later batches carry the value alone.
    EXPECT_EQ(Published(), (std::vector<std::string>{"C1{C17{C15{P5{C34{P1=" + std::to_string(index) + "}}}}}",
                                                     "A34{P" + std::to_string(index) + "{A3=-90}}"}));
    // A batch holds what changed in the cycle before it: the -90 that ended the first cycle,
    // then nothing, then the -80.
    const std::string p = "A34{P" + std::to_string(index);
    peak(kOther, -200);
    peak(kSource, -90);
    EXPECT_EQ(Published(), (std::vector<std::string>{p + "{A3=-90}}"}));
    peak(kOther, -200);
    peak(kSource, -80);
    EXPECT_TRUE(Published().empty());
    peak(kOther, -200);
    peak(kSource, -80);
    EXPECT_EQ(Published(), (std::vector<std::string>{p + "{A3=-80}}"}));
    // Unchanged for a second: published again.
    m_Clock.Advance(1000);
    // With only one item reporting, each repeat closes a cycle, yet the two frames give a single
    // publication: the pause of 1000 ms is used up by the first one.
    peak(kSource, -80);
    peak(kSource, -80);
    EXPECT_EQ(Published(), (std::vector<std::string>{p + "{A3=-80}}"}));
    // Asking again for an item that already has an index must return the same one, since clients
    // know the stream by that number.
    EXPECT_EQ(CSerial_XSwitch_Norv_Mnopl::AssignMeterIndex(*driver->FindItem(kSource)), index) << "given once";
}

TEST_F(NorvParametersTest, MeterTracesDrawBarsAndTheCorrelationMark)
{
    const uint32_t flags = g_DebugFlags.load();
    SetDebugFlags(flags | (1u << 25));
    // Returns just the meter text of the newest trace line. The trace keeps growing, so the search
    // runs from the end. The searched text is 18 characters long and one more character follows
    // the ~C, hence the 19; the text ends at the vertical tab.
    const auto feed = [&](uint16_t code, int16_t value) {
        driver->Feed(Parameter(code, kNotify, kSource,
                               {static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8), static_cast<uint8_t>(value)}));
        const std::string text = m_Trace.Text();
        const size_t line = text.rfind("ISD:000:000:017 ~C");
        return line == std::string::npos ? std::string() : text.substr(line + 19, text.find('\v', line) - line - 19);
    };
    // Read the bar by its length: a level above the scale fills 75 dashes and ends in >>, -3808
    // draws 11, and -4153 draws none. The leading 0 vanishes from the second frame on, because
    // that repeat completes a cycle and the driver starts metering.
    EXPECT_EQ(feed(0xDF01, 500), "PPM: 0 " + std::string(75, '-') + ">>") << "passive before a cycle: the index";
    EXPECT_EQ(feed(0xDF01, -3808), "PPM: " + std::string(11, '-'));
    EXPECT_EQ(feed(0xDF01, -4153), "PPM: ");
    // The correlation mark sits on a scale with | at its centre: -35 puts the star three places to
    // the left, and 200 lies outside the scale and gives a question mark.
    EXPECT_EQ(feed(0xDF04, -35), "CoM: <       *  |          >");
    EXPECT_EQ(feed(0xDF04, 200), "CoM: ?");
    SetDebugFlags(flags);
}

// ---- channels -----------------------------------------------------------------------------------

TEST_F(NorvParametersTest, DeviceTypesAskForTheirParametersAndPublishTheirBlocks)
{
    // The same type 12 is fed to a target and to a source to show that the side matters: the
    // source sends 14 requests and publishes its blocks, the target only the closing A30 leaf.
    Type(kTarget, 12);
    EXPECT_TRUE(transport->Take().empty()) << "a DSP channel target has nothing to ask";
    EXPECT_EQ(Published(), std::vector<std::string>{"C2{C2147483649{A30=0}}"});
    EXPECT_EQ(driver->FindItem(kTarget)->GetDeviceType(), 12);

    Type(kSource, 12);
    EXPECT_EQ(transport->Take().size(), 14u);
    const std::vector<std::string> published = Texts(Published());
    ASSERT_EQ(published.size(), 7u);
    // No A3 appears here, because the router has not reported a value yet. The description goes
    // out first, and the value follows in a later fragment.
    EXPECT_EQ(published[0], "C1{C17{P4961{A2='Mute',A8='Off\\nOn',A6=true}}}");
    EXPECT_TRUE(published[4].starts_with("C1{C17{C19{A1='AFV',P6600{A2='Enable',A8='Off")) << published[4];
    EXPECT_EQ(published[5], "C1{C17{C25{A1='PFL',P5674{A2='Enable',A8='Off\\nOn',A6=true}}}}");
    EXPECT_EQ(published[6], "C1{C17{A30=0}}");

    // On Time: a count of 1/48 ms in, whole ms out.
    driver->Feed(Parameter(0x19C4, kNotify, kSource, {0x00, 0x01, 0x19, 0x40}));
    // 0x00011940 is 72000, and 72000 / 48 = 1500. The fragment holds the value alone, as the
    // description was published with the device type.
    EXPECT_EQ(Published(), std::vector<std::string>{"C1{C17{C19{P6596{A3=1500}}}}"});

    // A reply without value makes the type 0xFFFF, which asks for nothing.
    driver->Feed(Frame(0x30B0, norv::eeNorvKind_ReplyWithoutValue, 0, norv_test::Longs({kOther})));
    EXPECT_EQ(driver->FindItem(kOther)->GetDeviceType(), 0xFFFF);
    EXPECT_TRUE(transport->Take().empty());
}

TEST_F(NorvParametersTest, SumOutputsPublishTheirInputsAndOnlyWhatChanged)
{
    Type(kOther, 17);
    // The input count is requested before the block, so it is known by the time the block arrives
    // and decides how many inputs are published.
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Parameter(0xF2A8, norv::eeNorvKind_Get, kOther, {}),
                                                     Parameter(0xEB02, norv::eeNorvKind_Get, kOther, {})}));
    Published();
    driver->Feed(Parameter(0xF2A8, kReply, kOther, {4, 0, 0}));
    // The block is 20 bytes followed by eight gain words, 20 + 8 x 2 = 36.
    Bytes block(36, 0);
    driver->Feed(Parameter(0xEB02, kReply, kOther, block));
    std::string full = Published().at(0);
    // Input nodes are one above the input they show, so Input3 is C4.
    EXPECT_NE(full.find("C4{A1='Input3'"), std::string::npos) << full;
    EXPECT_EQ(full.find("Input4"), std::string::npos) << "an input count of 4 publishes inputs 0..3: " << full;

    Type(kSource, 17);
    driver->Feed(Parameter(0xEB02, kNotify, kSource, block));  // first block: everything
    Published();
    // Writes the low byte of the gain word: 20 + 2 x 5 + 1 = 31. The block is otherwise the one
    // just sent, so only this gain, node C6 and code 0xEB10 (60176), may be published as 64.
    block[20 + 2 * 5 + 1] = 0x40;  // input 5's gain
    driver->Feed(Parameter(0xEB02, kNotify, kSource, block));
    EXPECT_EQ(Published(), std::vector<std::string>{"C1{C17{C4{C6{P60176{A3=64}}}}}"});
    // A single value of input 8 and above publishes nothing.
    driver->Feed(Parameter(0xEB10, kNotify, kSource, {0, 1}, 8));
    EXPECT_TRUE(Published().empty());
}

TEST_F(NorvParametersTest, ChannelSetsAndMicLineKeepsItsAmplificationUnrounded)
{
    using Frames = std::vector<Bytes>;
    const auto set = [](uint16_t code, Bytes value) { return Parameter(code, norv::eeNorvKind_Set, kSource, value); };
    // One published choice is split over two codes: 0 only switches mono off and leaves the mode
    // alone, while 1 and above switch it on and send the choice less one, so 3 gives mode 2.
    Set(kSource, {Value(4, 3)});
    EXPECT_EQ(transport->Take(), (Frames{set(0xED83, {1}), set(0xED84, {2})})) << "Mono Mix 3";
    Set(kSource, {Value(4, 0)});
    EXPECT_EQ(transport->Take(), (Frames{set(0xED83, {0})}));
    // Several values in one request leave as separate frames in request order; the 99 is cut to 20
    // (0x14) on the way.
    Set(kSource, {Value(1, 100), Value(3, 99), Value(0x1351, -64)});
    EXPECT_EQ(transport->Take(), (Frames{set(0xED23, {0x00, 0x64}), set(0xED24, {0x00, 0x14}), set(0x1351, {0xFF, 0xC0})}));

    Set(kSource, {Node(2, {Value(3, 1)})});
    EXPECT_TRUE(transport->Take().empty()) << "a Mic/Line block not reported yet takes no sets";
    // The amplification is kept as raw 1/32 dB: 0xFF9C is -100, about -3.1 dB, shown as the whole
    // number -3.
    driver->Feed(Parameter(0x30B1, kReply, kSource, {0, 0xFF, 0x9C, 0, 0, 0}));
    const std::string micLine = Text(Published().at(0));
    EXPECT_NE(micLine.find("P2{A2='Amplification',A3=-3,"), std::string::npos) << micLine;
    Set(kSource, {Node(2, {Value(2, -3)})});
    EXPECT_TRUE(transport->Take().empty()) << "the value it has";
    Set(kSource, {Node(2, {Value(3, 1)})});
    // All Mic/Line values share one frame, so changing one resends the others. The amplification
    // must go back as the raw -100; rebuilt from the shown -3 it would be -96, and switching
    // phantom power would shift the level.
    EXPECT_EQ(transport->Take(), (Frames{set(0x30B1, {0, 0xFF, 0x9C, 1, 0, 0})})) << "phantom on, -100 sent back";
    Set(kSource, {Node(2, {Value(2, 99)})});
    // 99 is cut to 70, and 70 x 32 = 2240 is 0x08C0. The phantom byte is 0 again, because the kept
    // block follows the router's reports and not the driver's own writes.
    EXPECT_EQ(transport->Take(), (Frames{set(0x30B1, {0, 0x08, 0xC0, 0, 0, 0})})) << "+70 dB at most";
}

// ---- the published tree -------------------------------------------------------------------------

TEST_F(NorvParametersTest, DirectoriesListTheDriverItemsAndEvents)
{
    EXPECT_EQ(Ask({Directory()}), "A2='Nova'C1{A1='Sources'}C2{A1='Targets'}C3{A1='Events'}");
    // Only items with a mapping line have an alias in A2, so the two device addresses show their
    // identifier alone. 0x70000003 is missing from the list although it is mapped.
    EXPECT_EQ(Ask({Node(1, {Directory()})}),
              "C1{C17{A1='ISD:000:000:017',A2='S2'},C18{A1='ISD:000:000:018',A2='S4'},"
              "C352321537{A1='x15:000:000:001'},C301989889{A1='x12:000:000:001'}}")
        << "the default source and GPIO types are hidden";
    EXPECT_EQ(Ask({Node(2, {Directory()})}), "C2{C2147483649{A1='INP:000:000:001',A2='T1'}}");
    const std::string events = Text(Ask({Node(3, {Directory()})}));
    EXPECT_TRUE(events.starts_with(
        "C3{C1{A1='AFV Event-001',P18{A1='Event',A8='~<select>\\nOn\\nOff',A6=true,A3=0}},C2{A1='AFV Event-002'"))
        << events.substr(0, 200);
    EXPECT_NE(events.find("C127{A1='AFV Event-127'"), std::string::npos);
    // Event nodes run from 1 to 127, the same limits that the event writes observe.
    EXPECT_EQ(events.find("C128"), std::string::npos);

    // An item's directory answers nothing now and asks for the item's type.
    EXPECT_EQ(Ask({Node(1, {Node(kSource, {Directory()})})}), "");
    // The request is not written at once but on a later tick, so the clock has to move before the
    // transport is looked at.
    Tick(100);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Parameter(0x30B0, norv::eeNorvKind_Get, kSource, {})}));
    // Node 9 is only published, never listed; unknown nodes are ignored.
    EXPECT_EQ(Ask({Node(9, {Directory()}), Node(7, {Directory()})}), "");
}

TEST_F(NorvParametersTest, EventGpcAndDeviceWrites)
{
    using Frames = std::vector<Bytes>;
    const auto event = [](uint16_t n, uint8_t on) { return Frame(0xF291, norv::eeNorvKind_Set, n, {on}); };
    for (const int32_t value : {2, 0, 1})
        Ask({Node(3, {Node(5, {Value(18, value)})})});
    // The choices are 0 select, 1 On and 2 Off, while the frame carries 1 for on and 0 for off.
    // Anything but On therefore sends 0, even the select entry.
    EXPECT_EQ(transport->Take(), (Frames{event(5, 0), event(5, 0), event(5, 1)}));
    Ask({Node(3, {Node(0, {Value(18, 1)}), Node(128, {Value(18, 1)})})});
    EXPECT_TRUE(transport->Take().empty()) << "events 0 and 128";
    driver->Feed(Frame(0xF291, kNotify, 5, {0}));
    // The way back maps the router's 0 to choice 2, Off. Choice 0 stays for an event whose state
    // has not been reported.
    EXPECT_EQ(Published(), std::vector<std::string>{"C3{C5{P18{A3=2}}}"});
    EXPECT_EQ(driver->GetEventState(5), 2);

    Ask({Node(9, {Node(11, {Node(3, {Value(1, -64)})})})});
    // The third value byte is the node number below 9/11, and -64 follows as the signed word
    // 0xFFC0.
    EXPECT_EQ(transport->Take(), (Frames{Frame(0x1351, norv::eeNorvKind_Set, 0, {1, 6, 3, 0, 0xFF, 0xC0})}));
    // An SDI parameter number holds the channel in its upper word and the code in its lower one:
    // 0x00025026 is code 0x5026 on channel 2, and that channel goes into the frame's index word.
    // The device address leads the value bytes.
    Ask({Node(9, {Node(10, {Node(0x15000001, {Value(0x00025026, 3), Value(0x00105027, 3), Value(0x4042, 99)})})})});
    EXPECT_EQ(transport->Take(), (Frames{Frame(0x5026, norv::eeNorvKind_Set, 2, {0x15, 0, 0, 1, 3}),
                                         Frame(0x4042, norv::eeNorvKind_Set, 0, {0x15, 0, 0, 1, 13})}))
        << "channel 16 is ignored, the generator format stops at its last entry";

    // A monitoring device publishes its values under 9/24 but takes no writes unless listed.
    driver->Feed(Parameter(0xE102, kNotify, 0x12000001, {0xFF, 0x00}));
    EXPECT_EQ(Texts(Published()), std::vector<std::string>{"C9{C24{C301989889{P57602{A1='Gain',A4=-4096,A5=480,A9=32,"
                                                           "A7='" DB "',A3=-256,A6=true}}}}"});
    Ask({Node(9, {Node(24, {Node(0x12000001, {Value(0xE102, 0)})})})});
    EXPECT_TRUE(transport->Take().empty());
}

// Device names come from the mapping file, here SDI A, and the node appears once the device has
// answered with its type.
TEST_F(NorvParametersTest, DeviceNodesArePublishedWhenTheirTypeIsKnown)
{
    Type(0x15000001, 0x30);
    const std::vector<std::string> published = Published();
    ASSERT_GE(published.size(), 1u);
    EXPECT_EQ(published[0], "C9{A1='Devices',C10{A1='SDI',C352321537{A1='SDI A'}}}");
    // 3G SDI: the channel from the index word.
    driver->Feed(Parameter(0x5027, kNotify, 0x15000001, {3}, 5));
    const std::string value = Published().at(0);
    // The parameter number is (5 << 16) + 0x5027 = 348199. Index 5 counts from 0 with four
    // channels to a group, so it is the second channel of group 2. The line feeds are real ones
    // here, as the text does not pass through Text().
    EXPECT_NE(value.find("P348199{A2='Audio Embedder Group 2 / Channel 2',A3=3,A8='Embedded 1\nEmbedded 2"),
              std::string::npos)
        << value;
}

}  // namespace norv_parameters_test

namespace norv_parameters_test {

// Two drivers hear the same router, and only one of a link group may publish meters. The right to
// do so passes on when the active one has completed no cycle for 500 ms.
TEST_F(NorvParametersTest, OfALinkGroupOneDriverPublishesMetersTheOther500MsAfterItStops)
{
    // The second driver is brought up by hand in the order the fixture uses for the first:
    // configuration, connection, settings, log-on, item list. Its list must contain kSource, or
    // the shared meter frames would have no item to refer to.
    auto second = std::make_unique<norv_test::Driver>(m_Root.get());
    second->SetDisplayName("Nova B");
    CSerial_AdminAccess::Configuration(*second) = Document();
    auto secondTransport = std::make_shared<router_driver_test::CaptureTransport>();
    second->AttachConnection(secondTransport);
    secondTransport->Open("");
    second->LoadSettings();
    second->OnTick(1);
    second->Feed(norv_test::LogOnAnswer(0, true, true));
    second->Feed(Frame(norv::kCodeItemList, kReply, 0, norv_test::Longs({kSource}), 1));
    ASSERT_NE(CSerial_AdminItemLink::Join(driver.get(), "Pair"), nullptr);
    ASSERT_NE(CSerial_AdminItemLink::Join(second.get(), "Pair"), nullptr);

    // With a single item, the second report already closes the cycle, so two frames are enough.
    const auto cycle = [](norv_test::Driver& d) {
        d.Feed(Parameter(0xDF01, kNotify, kSource, {0, 1}));
        d.Feed(Parameter(0xDF01, kNotify, kSource, {0, 2}));
    };
    cycle(*driver);
    EXPECT_TRUE(driver->IsMeteringActive()) << "its partner never metered";
    m_Clock.Advance(100);
    cycle(*second);
    EXPECT_FALSE(second->IsMeteringActive());
    // Together with the 100 ms before, this makes 499 ms, one short of the limit. The second
    // driver's own cycles in between must not restart the wait.
    m_Clock.Advance(399);
    cycle(*second);
    EXPECT_FALSE(second->IsMeteringActive()) << "499 ms after the partner's last cycle";
    m_Clock.Advance(1);
    cycle(*second);
    EXPECT_TRUE(second->IsMeteringActive()) << "500 ms after it";
    cycle(*driver);
    EXPECT_FALSE(driver->IsMeteringActive()) << "now the partner meters";
    // Destroys one partner while the other is still joined to the group, so leaving the group is
    // exercised as well.
    second.reset();
}

// Both meter lists refer to items, and a reload replaces the items. Entries that outlived it would
// point to items that are gone, so the lists have to be empty before new values arrive.
TEST_F(NorvParametersTest, AReloadWhileMetersStreamLeavesNoItemBehind)
{
    Set(kSource, {Subscription(5, 1001)});
    Set(kOther, {Subscription(6, 1001)});
    driver->Feed(Parameter(0xDF01, kNotify, kSource, {0, 1}));
    driver->Feed(Parameter(0xDF04, kNotify, kOther, {0, 1}));
    EXPECT_EQ(driver->GetMeterListCount(), 2u);
    EXPECT_EQ(driver->GetMeterQueueCount(), 2u);
    // Connecting again and answering with another OID forces a real reload, even though the list
    // names the same two addresses.
    driver->OnConnected();
    driver->Feed(norv_test::LogOnAnswer(0, true, true));
    driver->Feed(Frame(norv::kCodeItemList, kReply, 0, norv_test::Longs({kSource, kOther}), 2));  // another OID
    EXPECT_EQ(driver->GetMeterListCount(), 0u);
    EXPECT_EQ(driver->GetMeterQueueCount(), 0u);
    driver->Feed(Parameter(0xDF01, kNotify, kSource, {0, 1}));
    driver->Feed(Parameter(0xDF01, kNotify, kSource, {0, 2}));
    // Runs the work countdown out after the reload, when a request left in the queue would be sent
    // for its old item.
    Tick(20000);
    Tick(1);
    EXPECT_EQ(driver->GetMeterListCount(), 1u);
}

}  // namespace norv_parameters_test
