// Evertz Symphony: tags, frames, the parser, wire names, both roles and the sweep on a fake clock.
#include "drivers/routers/evertz_symphony.h"

#include <gtest/gtest.h>

#include <thread>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"
#include "model/signal.h"

namespace evertz_symphony_test {

using Symphony = router_driver_test::Recording<CSerial_XSwitch_Evertz_Symphony>;
using router_driver_test::SReport;
using Texts = std::vector<std::string>;

/// Tag and text of each written frame ("0001RT() {...}").
Texts FramesOf(const std::vector<std::string>& writes)
{
    // A 16-byte write, STX "01" "0001OK() {}" ETX 00, yields the 11 characters from position 3,
    // "0001OK() {}". A write without the STX in front or the ETX 00 behind is skipped, so a
    // malformed frame shows up as a missing entry in the expected list.
    Texts texts;
    for (const std::string& w : writes)
        if (w.size() >= 5 && w.front() == '\x02' && w.substr(w.size() - 2) == std::string("\x03\0", 2))
            texts.push_back(w.substr(3, w.size() - 5));
    return texts;
}

TEST(SymphonyRegistration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-EvertzSymphony");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->title, "XSwitch - Evertz Symphony");
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{{"Evertz", "Symphony (V01, 2008-06-17)"}}));
    // The raw pointer goes straight into a unique_ptr, so a failed assertion further down still
    // frees the driver.
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    auto* driver = dynamic_cast<CSerial_XSwitch_Evertz_Symphony*>(item.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetLayerCount(), 16);
}

TEST(SymphonyFrames, TagsRunFromOneToTwoSevenZeroFThenZero)
{
    CSerial_XSwitch_Evertz_Symphony driver;
    std::vector<std::string> tags;
    // The counter has a period of 10000, so 10001 calls are the fewest that show it starting over.
    // Index 9998 holds 9999, which is 270f in hex; index 9999 holds 0, which is a real tag and not
    // a skipped value.
    for (int i = 0; i < 10001; ++i)
        tags.push_back(driver.NextTag());
    EXPECT_EQ(tags[0], "0001");
    EXPECT_EQ(tags[9], "000a");
    EXPECT_EQ(tags[9998], "270f");
    EXPECT_EQ(tags[9999], "0000");
    EXPECT_EQ(tags[10000], "0001");
}

TEST(SymphonyFrames, EncodeAndReadBack)
{
    // The literal is split after \x02 because a hex escape would swallow the digits that follow
    // it. The explicit length 16 keeps the closing zero byte in the comparison.
    EXPECT_EQ(symphony::Encode("0001", "OK() {}"), std::string("\x02" "010001OK() {}\x03\0", 16));
    symphony::Reader reader;
    std::vector<std::string> texts;
    // The 27 bytes start with a zero, so the length has to be given. Everything outside a frame is
    // dropped here: the zero and "junk" before the first STX, and the 00 that follows the first
    // ETX.
    for (const char c : std::string("\x00junk\x02" "010002OK() {}\x03\x00\x02" "01\x02" "x\x03", 27))
        if (auto text = reader.Push(static_cast<uint8_t>(c)))
            texts.push_back(*text);
    EXPECT_EQ(texts, (std::vector<std::string>{"010002OK() {}", "01\x02x"})) << "an STX inside a frame is data";
}

TEST(SymphonyFrames, ParserReadsCommandParameterAndPairs)
{
    struct SCase
    {
        std::string text;
        bool valid;
        const char* command;
        const char* parameter;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    // Each text starts with the "01" that follows STX, then four tag characters. The last case is
    // one character over kMaxField (255) and makes the whole text invalid, whereas an unclosed
    // quote loses only its own pair.
    const SCase cases[] = {
        {"010003OK() { dst = \"DST-0001\" src = \"SRC-0002\" }", true, "OK", "", {{"dst", "DST-0001"}, {"src", "SRC-0002"}}},
        {"010003OK(){dst=\"A\" src=\"B\"}", true, "OK", "", {{"dst", "A"}, {"src", "B"}}},
        {"01000aNT(RN) { dst = \"X\" }", true, "NT", "RN", {{"dst", "X"}}},
        {"010004ER(11) { reason = \"Not Found\" }", true, "ER", "11", {{"reason", "Not Found"}}},
        {"010005OK() { dst = \"open", true, "OK", "", {}},  // no closing quote: the pair does not count
        {"010006OK() { dst = \"" + std::string(256, 'x') + "\" }", false, "", "", {}},
    };
    for (const SCase& c : cases)
    {
        const auto message = symphony::Parse(c.text);
        ASSERT_EQ(message.has_value(), c.valid) << c.text;
        if (!message)
            continue;
        EXPECT_EQ(message->tag, c.text.substr(2, 4));
        EXPECT_EQ(message->command, c.command) << c.text;
        EXPECT_EQ(message->parameter, c.parameter) << c.text;
        EXPECT_EQ(message->pairs, c.pairs) << c.text;
    }
}

class SymphonyTest : public router_driver_test::DriverFixture<Symphony>
{
protected:
    // Layers A and B, with 16 targets and 16 sources each, become driver layers 0 and 1. No label
    // 5 is set, so signals go by their numbered wire names until a test labels one.
    Symphony& Make(bool local)
    {
        for (int l = 0; l < 2; ++l)
        {
            layers[l] = MakeLayer(l ? "B" : "A", 16);
            for (int i = 0; i < 16; ++i)
            {
                targets[l].push_back(MakeTarget("T" + std::to_string(l) + std::to_string(i), layers[l]));
                sources[l].push_back(MakeSource("S" + std::to_string(l) + std::to_string(i), layers[l]));
            }
        }
        router_driver_test::Settings settings;
        if (local)
            settings["Local"] = "true";
        // The settings must be complete at this point, because LoadSettings reads the role from
        // them.
        AttachDriver("Symphony", {layers[0], layers[1]}, settings).LoadSettings();
        driver->OnDocumentAttached();
        return *driver;
    }
    void Receive(const std::string& tag, const std::string& text) { driver->Feed(symphony::Encode(tag, text)); }
    // Takes the frames written since the previous call, so a bare Sent() discards earlier traffic
    // before the next check.
    Texts Sent() { return FramesOf(transport->TakeText()); }

    std::array<CmLayer*, 2> layers{};
    std::array<std::vector<CmSignal*>, 2> targets, sources;
};

TEST_F(SymphonyTest, WireNamesAreLabelFiveElseNumberedWithTheLayerSuffix)
{
    Make(false);
    targets[0][3]->SetLabel(5, "MON 3");
    EXPECT_EQ(CSerial_XSwitch_Evertz_Symphony::WireName(layers[0], true, 3, true), "MON 3");
    EXPECT_EQ(CSerial_XSwitch_Evertz_Symphony::WireName(layers[1], false, 12, true), "DST-0012.A1");
    EXPECT_EQ(CSerial_XSwitch_Evertz_Symphony::WireName(layers[0], true, 2, false), "SRC-0002");
    EXPECT_EQ(CSerial_XSwitch_Evertz_Symphony::WireName(layers[0], true, 99, false), "") << "no such source";
}

TEST_F(SymphonyTest, NameMapsFollowALabelFiveChange)
{
    Make(false);
    // The ticks in this test add up to 2 ms, far below the first poll at 1000 ms, so no sweep
    // inquiry mixes in.
    driver->OnTick(1);
    Receive("0099", "NT(RN) { dst = \"DST-0003\" src = \"SRC-0002\" }");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 2, 0, 0}}));
    targets[0][3]->SetLabel(5, "MON 3");
    driver->OnTick(1);
    Receive("0099", "NT(RN) { dst = \"MON 3\" src = \"SRC-0004\" }");
    // Source 5 differs from the 4 just stored, so a stale entry for the old name would add a
    // report {3, 5, 0, 0}. Repeating source 4 would hide it, since an unchanged notification is
    // not reported.
    Receive("0099", "NT(RN) { dst = \"DST-0003\" src = \"SRC-0005\" }");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 4, 0, 0}})) << "the new name, not the old one";
}

TEST_F(SymphonyTest, RemoteRoutesOneAtATimeNewerTakesReplaceQueuedOnes)
{
    Make(false);
    EXPECT_TRUE(driver->SetCrosspoint(1, 2, 0));
    EXPECT_EQ(Sent(), (Texts{"0001RT() { dst = \"DST-0001\" src = \"SRC-0002\" }"}));
    EXPECT_TRUE(driver->SetCrosspoint(4, 5, 0));
    // Replaces the queued 4 from 5. After this the queue holds target 4 from source 6, then target
    // 7 on layer 1, behind the outstanding route 0001.
    EXPECT_TRUE(driver->SetCrosspoint(4, 6, 0));
    EXPECT_TRUE(driver->SetCrosspoint(7, 1, 3)) << "layer 3 goes as layer 1";
    EXPECT_TRUE(Sent().empty()) << "one route in flight";
    // The OK itself names no route. Its tag ties it to the outstanding take, which is then
    // reported, and the next queued one is sent at once.
    Receive("0001", "OK() {}");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{1, 2, 0, 0}}));
    EXPECT_EQ(Sent(), (Texts{"0002RT() { dst = \"DST-0004\" src = \"SRC-0006\" }"}));
    // An error also frees the line for the next route, but the failed take is not reported: the
    // reports taken after 0003 hold target 7 alone.
    Receive("0002", "ER(11) { reason = \"Not Found\" }");
    EXPECT_EQ(Sent(), (Texts{"0003RT() { dst = \"DST-0007.A1\" src = \"SRC-0001.A1\" }"}));
    Receive("0003", "OK() {}");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{7, 1, 1, 0}}));
    // A confirmation reports even an unchanged source; a notification only a change.
    EXPECT_TRUE(driver->SetCrosspoint(1, 2, 0));
    Receive("0004", "OK() {}");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{1, 2, 0, 0}}));
    Receive("0099", "NT(RN) { dst = \"DST-0001\" src = \"SRC-0002\" }");
    Receive("0099", "NT(RN) { dst = \"DST-0009\" src = \"SRC-0003\" }");
    Receive("0099", "NT(RN) { dst = \"dst-0010\" src = \"SRC-0003\" }");     // names as received
    Receive("0099", "NT(RN) { dst = \"DST-0010\" src = \"SRC-0003.A1\" }");  // two layers
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{9, 3, 0, 0}}));
    Sent();
    // Answering inquiries belongs to the local role. The remote role rejects one, echoing the tag
    // it came with and leaving its own counter alone.
    Receive("0100", "DI() { dst = \"DST-0001\" }");
    EXPECT_EQ(Sent(), (Texts{"0100ER(05) { reason = \"Invalid Command\" }"}));
}

TEST_F(SymphonyTest, TakesWithNamesTheTextCannotCarryAreRefusedAndUnnamedRoutesDropped)
{
    Make(false);
    // Quotes and braces delimit the message text, so a name containing them would break the frame.
    // Such takes are refused up front and use no tag, which is why the first accepted take below
    // is still 0001.
    sources[0][3]->SetLabel(5, "say \"hi\"");
    targets[0][4]->SetLabel(5, "A{B}");
    EXPECT_FALSE(driver->SetCrosspoint(1, 3, 0));
    EXPECT_FALSE(driver->SetCrosspoint(4, 1, 0));
    EXPECT_TRUE(Sent().empty());
    // A route whose source is gone when it comes to be sent is dropped, the next one goes.
    EXPECT_TRUE(driver->SetCrosspoint(1, 2, 0));
    // Source 40 is past the layer's 16, yet the take is accepted; a missing name matters only when
    // the route's turn comes. The dropped route uses no tag, so target 5 goes out as 0002.
    EXPECT_TRUE(driver->SetCrosspoint(2, 40, 0));
    EXPECT_TRUE(driver->SetCrosspoint(5, 6, 0));
    Sent();
    Receive("0001", "OK() {}");
    EXPECT_EQ(Sent(), (Texts{"0002RT() { dst = \"DST-0005\" src = \"SRC-0006\" }"}));
    EXPECT_NE(m_Trace.Text().find("dropped: no wire names"), std::string::npos);
}

TEST_F(SymphonyTest, SweepWalksEveryDestinationThenOneInquiryPerPollTick)
{
    Make(false);
    // 999 ms and then 1 ms meet kFirstPollMs (1000) exactly, which pins the edge of the timer.
    driver->OnTick(999);
    EXPECT_TRUE(Sent().empty());
    driver->OnTick(1);
    Texts first = Sent();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].substr(4, 2), "DI");
    // Each answer brings the next inquiry until all 32 destinations were asked.
    size_t asked = 1;
    // The 40 rounds are only a bound against an endless sweep; two layers of 16 targets should end
    // it after the 32nd answer. Each reply must carry the tag of the inquiry it answers, the first
    // four characters of the frame.
    for (int i = 0; i < 40; ++i)
    {
        const std::string tag = first.back().substr(0, 4);
        Receive(tag, "OK() { dst = \"DST-0003\" src = \"SRC-0004\" }");
        first = Sent();
        if (first.empty())
            break;
        ++asked;
    }
    EXPECT_EQ(asked, 32u);
    EXPECT_FALSE(driver->IsSweeping());
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 4, 0, 0}})) << "an unchanged answer reports nothing";
    // The 8000 ms up to the next poll stay below the 10000 ms watchdog, so the single inquiry
    // comes from the poll timer and not from a restarted sweep.
    driver->OnTick(7999);
    EXPECT_TRUE(Sent().empty());
    driver->OnTick(1);
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(SymphonyTest, LocalRoleAnswersInquiriesTakesRoutesAndNotifies)
{
    Make(true);
    Report(targets[0][5], sources[0][2]);
    // The inquiry finds its destination in any case, and the answer carries the name as the driver
    // forms it. A route with lower-case names, tag 0011 below, is not found.
    Receive("0007", "DI() { dst = \"dst-0005\" }");
    EXPECT_EQ(Sent(), (Texts{"0007OK() { dst = \"DST-0005\" src = \"SRC-0002\" }"}));
    Receive("0008", "DI() { dst = \"DST-0006\" }");
    EXPECT_EQ(Sent(), (Texts{"0008ER(11) { reason = \"Not Found\" }"})) << "no source";
    Receive("0009", "RT() { dst = \"DST-0006.A1\" src = \"SRC-0001.A1\" }");
    EXPECT_EQ(Sent(), (Texts{"0009OK() {}"}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{6, 1, 1, 0}}));
    Receive("0010", "RT() { dst = \"DST-0006.A1\" src = \"SRC-0001.A1\" }");
    EXPECT_EQ(Sent(), (Texts{"0010OK() {}"})) << "a route that changes nothing is still taken";
    EXPECT_TRUE(driver->TakeReports().empty());
    Receive("0011", "RT() { dst = \"dst-0006.a1\" src = \"src-0001.a1\" }");
    EXPECT_EQ(Sent(), (Texts{"0011ER(11) { reason = \"Not Found\" }"}));
    // The notification gets tag 0001 because the answers before it reused the client's tags and
    // never advanced the driver's own counter.
    driver->OnTargetChanged(targets[0][5]);
    EXPECT_EQ(Sent(), (Texts{"0001NT(RN) { dst = \"DST-0005\" src = \"SRC-0002\" }"}));
    EXPECT_FALSE(driver->SetCrosspoint(16000, 1, 0));
}

TEST_F(SymphonyTest, ConcurrentTakesAndAnswersThenDestroyedWithRoutesQueued)
{
    Make(false);
    // Target parity equals the layer here (i % 16 and i % 2), so only 16 different target and
    // layer pairs occur, and replacement keeps the queue that short however fast takes arrive.
    std::thread takes([&] {
        for (int i = 0; i < 300; ++i)
            driver->SetCrosspoint(i % 16, i % 13, i % 2);
    });
    // Tags 0000 to 0031 repeat, so some answers hit the outstanding route and others are stale.
    // Nothing is asserted on the reports, since their number depends on how the threads
    // interleave.
    for (int i = 0; i < 300; ++i)
    {
        char tag[8];
        std::snprintf(tag, sizeof tag, "%04x", i % 50);
        Receive(tag, "OK() {}");
    }
    // The thread uses the driver, so it must end before the reset. Routes may still be queued or
    // outstanding when the driver is destroyed.
    takes.join();
    driver.reset();
}

}  // namespace evertz_symphony_test
