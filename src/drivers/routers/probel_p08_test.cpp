/*
 * Drives the SW-P-08 router driver through a test fixture and compares what it writes and reports
 * with byte tables. Bytes enter as raw wire data through Feed or as bare messages through Receive,
 * and time advances through OnTick. Results come out as frames taken from the transport, as
 * messages from Sent, or as crosspoint reports from TakeReports. Taking a result empties it, so a
 * check sees just what happened since the previous one. The step tables run on one driver that
 * keeps its queue, known sources, timers and salvo groups between rows, so the order of the rows
 * matters. The last test runs takes, model changes and parsing on several threads at once.
 */
#include "drivers/routers/probel_p08.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comm/link_group.h"
#include "core/read_write_lock.h"
#include "engine/queued_connect.h"
#include "comm/protocol_table.h"
#include "drivers/routers/probel_p08_test_fixture.h"
#include "comm/transport_test_support.h"

namespace probel_p08_test {

using namespace p08_test;

// ---- registry and link layer ----------------------------------------------------------------------

TEST(ProbelP08Registration, TheProtocolKeyMakesTheDriverWithSixteenMatrices)
{
    const SSerialProtocolInfo* protocol = FindProtocol("X-Switch-probel-P08");
    ASSERT_NE(protocol, nullptr);
    EXPECT_STREQ(protocol->defaultSettings, "38400,E,8,1");
    // The same device text is listed under two headings, so a lookup by either one finds it.
    EXPECT_EQ(protocol->GetDevices(),
              (std::vector<std::pair<std::string, std::string>>{{"pro-bel", "pro-bel SW-P-08"},
                                                                {"...protocols", "pro-bel SW-P-08"}}));
    // The unique_ptr owns the driver. The cast below only gives a typed view of the same object
    // and fails the test if the key makes another class.
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*protocol));
    auto* driver = dynamic_cast<CSerial_XSwitch_probel_P08*>(item.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetLayerCount(), 16);
    // A new driver counts as lost and offline until something is received, so nothing may treat it
    // as usable right after creation.
    EXPECT_EQ(driver->GetReplyState(), CSerial_XSwitch::eReply_Lost);
    EXPECT_FALSE(driver->IsItemOnline());
}

using P08LinkTest = P08Fixture;

// Destination 133 is 1 * 128 + 5, so the multiplier byte is 0x10 and the destination byte 5. That
// 0x10 equals DLE and is doubled on the wire, but the count stays 5 because it covers the
// unescaped bytes 02 00 10 05 06. The checksum is the two's complement of message plus count: the
// sum is 0x22, which gives 0xDE.
TEST_F(P08LinkTest, AConnectGoesOutEscapedAsTheProtocolShowsIt)
{
    CmLayer* layer = AddLayer("M0", 200, 200);
    Make(layer);
    Establish();
    ASSERT_TRUE(driver->SetCrosspoint(133, 6, 0));
    EXPECT_EQ(transport->Take(),
              (std::vector<Bytes>{{0x10, 0x02, 0x02, 0x00, 0x10, 0x10, 0x05, 0x06, 0x05, 0xDE, 0x10, 0x03}}));
}

// Message 08 with count 1 sums to 9, so the valid checksum is 0xF7. The probe carries 0xF8 on
// purpose, one too high, so a receiver that checks frames has to refuse it. Only the probe takes
// one from the probe counter.
TEST_F(P08LinkTest, StatusRequestAndProbeDifferOnlyInTheChecksum)
{
    Make(nullptr);
    driver->SendCardStatusRequest();
    driver->SendCardStatusProbe();
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0x10, 0x02, 0x08, 0x01, 0xF7, 0x10, 0x03},
                                                     {0x10, 0x02, 0x08, 0x01, 0xF8, 0x10, 0x03}}));
    EXPECT_EQ(driver->GetProbeCounter(), P08::kInitialProbes - 1);
}

// Honor Acknowledge: three messages at once; the second leaves on the first tick after the ACK
// of the first, the third 500 ms after the second when no ACK comes.
TEST_F(P08LinkTest, HonorAcknowledgeSendsOneFrameAtATime)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Make(layer, {{"Honor Acknowledge", "true"}});
    Establish();
    driver->OnTick(600);  // the status request of the start is acknowledged by time
    transport->Take();
    // All three takes are accepted at once, but only the frame for destination 1 may leave here.
    // The other two wait in the driver's queue.
    for (int target : {1, 2, 3})
        driver->SetCrosspoint(target, 4, 0);
    struct SStep
    {
        const char* what;
        uint32_t tickMs;  // 0: feed an ACK instead
        int sentTarget;   // -1: nothing sent
    };
    // An ACK by itself sends nothing, as the queue moves on in OnTick. The wait is counted from
    // the second frame: 499 ms is still silent, and 1 ms more reaches 500 and releases the third.
    const SStep steps[] = {{"first at once", 0, 1},  {"tick before the ACK", 100, -1}, {"ACK", 0, -1},
                           {"tick after the ACK", 1, 2}, {"tick at 499 ms", 499, -1},     {"tick at 500 ms", 1, 3},
                           {"nothing left", 100, -1}};
    // The first row also has tickMs 0 but must not feed an ACK, because it checks what the takes
    // above sent by themselves. Without this flag the first frame would be acknowledged too early
    // and the following rows would shift.
    bool first = true;
    for (const SStep& step : steps)
    {
        if (!first && step.tickMs == 0)
            driver->Feed(Ack());
        else if (step.tickMs != 0)
            driver->OnTick(step.tickMs);
        first = false;
        // Read once per row, since reading empties the record and a second call would find
        // nothing.
        const std::vector<Bytes> sent = Sent();
        if (step.sentTarget < 0)
            EXPECT_TRUE(sent.empty()) << step.what;
        else
            EXPECT_EQ(sent, (std::vector<Bytes>{{0x02, 0x00, 0x00, static_cast<uint8_t>(step.sentTarget), 0x04}}))
                << step.what;
    }
}

TEST_F(P08LinkTest, AcknowledgeFirstPutsTheAckBeforeTheAnswer)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    // The answer comes from the model, so the crosspoint 2 <- 5 has to be there before the driver
    // is asked. It stays in the model for both drivers made in the loop.
    Report(Target(layer, 2), Source(layer, 5));
    for (const bool ackFirst : {true, false})
    {
        Make(layer, {{"Acknowledge First", ackFirst ? "true" : "false"}});
        Establish();
        Receive({0x01, 0x00, 0x00, 0x02});  // interrogate destination 2
        const std::vector<Bytes> frames = FramesOf(transport->Take());
        const Bytes tally{0x03, 0x00, 0x00, 0x02, 0x05};
        // Both orders hold the same two frames. The option moves the ACK and must neither drop nor
        // repeat it.
        EXPECT_EQ(frames, ackFirst ? (std::vector<Bytes>{Ack(), tally}) : (std::vector<Bytes>{tally, Ack()}));
    }
}

// One row of the framing table: raw bytes in, the complete frames expected back, and the text the
// trace must hold. A null trace is a check of its own, as the word "Error" must then be absent.
struct SFramingCase
{
    // Becomes part of the test's name, so it may hold only letters and digits and must be unique
    // in the table.
    const char* name;
    Bytes wire;
    std::vector<Bytes> replies;
    const char* trace;  // expected in the trace, or null for no framing trace line
};

class P08FramingTest : public P08Fixture, public ::testing::WithParamInterface<SFramingCase>
{
};

// The bytes go to Feed and not to Receive, because the framing itself is under test and has to
// arrive broken as written.
TEST_P(P08FramingTest, BrokenFramesAreAnsweredAndTracedAsTheLinkLayerSays)
{
    Make(nullptr, {{"Trace", "true"}});
    driver->SetTrace(true);
    driver->Feed(GetParam().wire);
    EXPECT_EQ(FramesOf(transport->Take()), GetParam().replies);
    const std::string trace = m_Trace.Text();
    if (GetParam().trace)
        EXPECT_NE(trace.find(GetParam().trace), std::string::npos) << trace;
    else
        EXPECT_EQ(trace.find("Error"), std::string::npos) << trace;
}

// Frames with broken delimiters or a wrong count get no reply, and only a wrong checksum gets a
// NAK. In WrongCount the checksum is right for its bytes (15 + 00 + 03 = 0x18, so 0xE8), which
// leaves the count of 3 for two data bytes as the sole error. BadChecksum would need 0xE9. The
// probe's 0xF8 is refused like other bad checksums but leaves no error in the trace. An unknown
// command in a valid frame is still acknowledged.
INSTANTIATE_TEST_SUITE_P(
    Cases, P08FramingTest,
    ::testing::Values(
        SFramingCase{"Empty", {0x10, 0x02, 0x10, 0x03}, {}, "Framing Error (Message Length)"},
        SFramingCase{"EtxAlone", {0x10, 0x03}, {}, "Framing Error (ETX before STX)"},
        SFramingCase{"StxInsideAFrame", {0x10, 0x02, 0x33, 0x10, 0x02}, {}, "Framing Error (STX before ETX)"},
        SFramingCase{"WrongCount", {0x10, 0x02, 0x15, 0x00, 0x03, 0xE8, 0x10, 0x03}, {}, nullptr},
        SFramingCase{"BadChecksum", {0x10, 0x02, 0x15, 0x00, 0x02, 0x00, 0x10, 0x03}, {Nak()}, "Checksum Error"},
        SFramingCase{"BadChecksumOfAProbe", {0x10, 0x02, 0x08, 0x01, 0xF8, 0x10, 0x03}, {Nak()}, nullptr},
        SFramingCase{"UnknownCommandIsAcknowledged", {0x10, 0x02, 0xFE, 0x01, 0x01, 0x10, 0x03}, {Ack()}, nullptr}),
    [](const auto& info) { return info.param.name; });

// The ACK confirms the frame, not its content: framing and checksum are right here, so the sender
// must not be made to repeat it. The length check comes afterwards and stops the message before it
// can become a report.
TEST_F(P08LinkTest, AShortMessageIsAcknowledgedTracedAndDropped)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Make(layer);
    Establish();
    Receive({0x02, 0x00, 0x00});  // a connect without destination and source bytes
    EXPECT_EQ(FramesOf(transport->Take()), std::vector<Bytes>{Ack()});
    EXPECT_TRUE(driver->TakeReports().empty());
    EXPECT_NE(m_Trace.Text().find("message 02 of 3 bytes is too short"), std::string::npos);
}

// No reply: 10 s a status request (probes left), 11 s the link is lost (queue emptied, problem
// reported, request and probe), again every 2 s; the probe counter runs out after three.
TEST_F(P08LinkTest, SupervisionTimelineWithoutReplies)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Make(layer);
    Establish();
    ASSERT_TRUE(driver->IsItemOnline());
    struct SStep
    {
        uint32_t untilMs;
        std::vector<Bytes> frames;  // full frames, to tell request from probe
        bool online;
    };
    const Bytes request{0x10, 0x02, 0x08, 0x01, 0xF7, 0x10, 0x03};
    const Bytes probe{0x10, 0x02, 0x08, 0x01, 0xF8, 0x10, 0x03};
    const Bytes dumpRequest{0x10, 0x02, 0x15, 0x00, 0x02, 0xE9, 0x10, 0x03};
    // Each row holds all frames sent since the row before, so an empty list also proves that the
    // time between was silent. Ticks are 100 ms and the limits must be exceeded: nothing goes out
    // at 10000, the request follows at 10100. The repeats are 2100 ms apart for the same reason.
    // With the counter at 0 the request with the valid checksum is left out and only the probe
    // goes on.
    const SStep steps[] = {
        {1000, {dumpRequest}, true},  // the refresh of the start
        {10000, {}, true},
        {10100, {request}, true},
        {11100, {request, probe}, false},  // probe counter 3 -> 2
        {13200, {request, probe}, false},  // 2 -> 1
        {15300, {request, probe}, false},  // 1 -> 0
        {17400, {probe}, false},
    };
    uint32_t now = 0;
    for (const SStep& step : steps)
    {
        // The clock runs on from row to row and is not restarted, so untilMs is the time since the
        // start and not the length of a step.
        for (; now < step.untilMs; now += 100)
            driver->OnTick(100);
        EXPECT_EQ(transport->Take(), step.frames) << "until " << step.untilMs;
        EXPECT_EQ(driver->IsItemOnline(), step.online) << "until " << step.untilMs;
    }
    // One answer brings it back; the next tick runs again.
    Receive({0x09, 0x02});
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(1);
    EXPECT_TRUE(driver->IsRunning());
}

// Matrices 0 and 1 have a layer and are not Local, so both are asked; the high half of the second
// byte is the matrix, which makes matrix 1 0x10. Matrix 2 has a layer too but is Local, so its
// state comes from the model and no dump is requested. Matrices without a layer are skipped.
TEST_F(P08LinkTest, TheRefreshRequestsTallyDumpsOfTheAssociatedNonLocalMatrices)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    CmLayer* second = AddLayer("M1", 8, 8, "B");
    Make(layer, {{layer_binding::AssociatedName(1, 0), second->GetRsn().Format()},
                 {layer_binding::AssociatedName(2, 0), second->GetRsn().Format()},
                 {layer_binding::LocalName(2), "true"}});
    Establish();
    // The refresh is due 1000 ms after the start: 999 ms sends nothing and the next millisecond
    // sends both requests.
    driver->OnTick(999);
    EXPECT_TRUE(Sent().empty());
    driver->OnTick(1);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x15, 0x00}, {0x15, 0x10}}));
    driver->OnTick(5000);
    EXPECT_TRUE(Sent().empty());  // once per start
}

TEST_F(P08LinkTest, CardStatusMakesTheLinkPrimaryOrStandbyOfItsGroup)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Make(layer);
    // Created after the driver, so the counts below cover only what the card status messages
    // cause.
    transport_test::LogCollector log;
    CSerial_AdminItemLink* group = CSerial_AdminItemLink::Join(driver.get(), "cards");
    ASSERT_NE(group, nullptr);
    // Message 09 with 0x00 makes this link the standby, with 0x02 the primary.
    Receive({0x09, 0x00});
    EXPECT_FALSE(driver->IsActiveCard());
    EXPECT_EQ(group->GetStandby(), driver.get());
    EXPECT_EQ(log.CountContaining("P08 - Is now passive..."), 1u);
    // More than the refresh delay passes here. A single 08 and no 15 shows that an idle card asks
    // for no tally dumps.
    driver->OnTick(1);
    driver->OnTick(5000);
    EXPECT_TRUE(MessagesOf(transport->Take()) == (std::vector<Bytes>{{0x08}}))
        << "no refresh on the idle card";

    Receive({0x09, 0x02});
    EXPECT_TRUE(driver->IsActiveCard());
    EXPECT_EQ(group->GetPrimary(), driver.get());
    EXPECT_EQ(log.CountContaining("P08 - Is now active..."), 1u);
    // Becoming active starts the refresh delay afresh, so the tallies are requested again after a
    // changeover.
    EXPECT_EQ(driver->GetRefreshCountdown(), P08::kRefreshMs);
    Receive({0x09, 0x02});
    EXPECT_EQ(log.CountContaining("P08 - Is now active..."), 1u);  // only changes are logged
    // The group refers to the driver by plain pointer, so the driver has to leave before the
    // fixture lets go of it.
    CSerial_AdminItemLink::Leave(driver.get());
}

TEST_F(P08LinkTest, OptionsAreReadAndTheHoldoffIsStoredBack)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    // Set before the driver is made, because the driver fills in names for the label types. Type
    // 14 must keep this name while 13 and 16 get the driver's own.
    m_Root->SetLabelTypeName(14, "Studio Group");  // a name of the user's own is kept
    Make(layer, {{"Auto Transmit Labels Holdoff", "#0"},
                 {"Pad character", "*x"},
                 {"Pad with Spaces", "true"},
                 {"Enable Secondary Labels", "true"}});
    Establish();
    // Starts at 0, the value that was configured, so the 1000 read back can only come from what
    // the driver stored.
    uint32_t holdoff = 0;
    EXPECT_TRUE(driver->GetSettingDword("Auto Transmit Labels Holdoff", holdoff));
    EXPECT_EQ(holdoff, 1000u);
    // Only the first character of "*x" is used.
    EXPECT_EQ(driver->GetFillCharacter(), '*');
    EXPECT_TRUE(driver->IsOnAir3000());
    // "Special Labels" is not among the options given above, so its value has to be derived by the
    // driver from the others and stored.
    std::string special;
    EXPECT_TRUE(driver->GetSettingText("Special Labels", special));
    EXPECT_EQ(special, "OnAir3000");
    EXPECT_EQ(m_Root->GetLabelTypeName(13, false), "Facility");
    EXPECT_EQ(m_Root->GetLabelTypeName(14, false), "Studio Group");
    EXPECT_EQ(m_Root->GetLabelTypeName(16, false), "Reserved");
}

// ---- crosspoints ----------------------------------------------------------------------------------

using P08CrosspointTest = P08Fixture;

TEST_F(P08CrosspointTest, StandardNumbersUseTheReceivedMultiplier)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Make(layer);
    Establish();
    // The multiplier byte 0x21 holds the destination's part in its high half and the source's in
    // its low half. Destination is 2 * 128 + 5 = 261 and source 1 * 128 + 9 = 137. The second
    // byte, 0x10, is matrix 1, level 0.
    Receive({0x02, 0x10, 0x21, 5, 9});
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{261, 137, 1, 0, false, false}}));
}

// One message in and the reports it must cause. A report starts with destination, source and
// matrix; the fourth value is 2 after a tally or tally dump and 0 after a connect or connected,
// and the fifth is true for park.
struct SReceiveStep
{
    const char* what;
    Bytes message;
    std::vector<SReport> reports;
};

TEST_F(P08CrosspointTest, KnownSourcesFilterRepeatsAndTheParkSourceIsMapped)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    CmSignal* park = MakeSignal("Park");
    ASSERT_TRUE(park->SetSourceIndex(layer, -2));
    // With a park signal on the layer, park is reported as kParkSource. Without one the received
    // number stays in the report, as the tally dump test shows with 1023.
    layer->SetParkSignalIfUnset(park);
    Make(layer);
    Establish();
    // A repeated tally is dropped, but a connected message is reported even when nothing changed.
    // The park number depends on the form: in the standard one it is 7 * 128 + 127 = 1023, while
    // the extended form uses 65535 and takes 1023 as an ordinary source. In 0x82, 0x11 the matrix
    // byte is 17, beyond the last matrix 15, so the message is ignored.
    const SReceiveStep steps[] = {
        {"tally", {0x03, 0x00, 0x00, 5, 12}, {{5, 12, 0, 2, false, false}}},
        {"same tally", {0x03, 0x00, 0x00, 5, 12}, {}},
        {"connected reports again", {0x04, 0x00, 0x00, 5, 12}, {{5, 12, 0, 0, false, false}}},
        {"connect of another source", {0x02, 0x00, 0x00, 5, 3}, {{5, 3, 0, 0, false, false}}},
        {"park, standard", {0x03, 0x00, 0x07, 6, 0x7F}, {{6, CSerial_XSwitch::kParkSource, 0, 2, true, false}}},
        {"1023 extended is a number", {0x83, 0x00, 0x00, 0x00, 7, 0x03, 0xFF, 0x00}, {{7, 1023, 0, 2, false, false}}},
        {"65535 extended is park", {0x84, 0x00, 0x00, 0x00, 7, 0xFF, 0xFF, 0x00},
         {{7, CSerial_XSwitch::kParkSource, 0, 0, true, false}}},
        {"matrix above 15", {0x82, 0x11, 0x00, 0x00, 1, 0x00, 2}, {}},
        {"destination of 65536 and more cannot be sent; 65535 is taken", {0x82, 0x00, 0x00, 0xFF, 0xFF, 0x00, 2},
         {{65535, 2, 0, 0, false, false}}},
    };
    for (const SReceiveStep& step : steps)
    {
        Receive(step.message);
        EXPECT_EQ(driver->TakeReports(), step.reports) << step.what;
    }
    // After the driver's own connect the router's confirmation is reported although unchanged.
    driver->SetCrosspoint(5, 3, 0);
    Receive({0x03, 0x00, 0x00, 5, 3});
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{5, 3, 0, 2, false, false}}));
}

// Source 1500 is above 1023, the most the multiplier form can carry, so it goes out extended as 05
// DC. 200 and 130 both fit with multiplier 0x11: 128 + 72 and 128 + 2. Matrix 1 is Local, so the
// driver plays the router there and sends connected (04) instead of connect (02). An unknown
// matrix still returns true, while a source beyond 16 bits returns false.
TEST_F(P08CrosspointTest, TakesUseTheFormTheNumbersNeedAndTheRoleOfTheMatrix)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    CmLayer* local = AddLayer("M1", 8, 8, "L");
    Make(layer, {{layer_binding::AssociatedName(1, 0), local->GetRsn().Format()}, {layer_binding::LocalName(1), "true"}});
    Establish();
    EXPECT_TRUE(driver->SetCrosspoint(3, 1500, 0));
    EXPECT_TRUE(driver->SetCrosspoint(200, 130, 0));
    EXPECT_TRUE(driver->SetCrosspoint(3, 4, 1));
    EXPECT_TRUE(driver->SetCrosspoint(3, 4, 20));  // no such matrix: nothing sent
    EXPECT_FALSE(driver->SetCrosspoint(3, 70000, 0));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x82, 0x00, 0x00, 0x00, 3, 0x05, 0xDC},
                                          {0x02, 0x00, 0x11, 200 & 0x7F, 130 & 0x7F},
                                          {0x04, 0x10, 0x00, 3, 4}}));
}

TEST_F(P08CrosspointTest, InterrogatesAndTieLineInterrogatesAreAnsweredFromTheModel)
{
    // 1100 destinations, so that 1030 exists and can be asked for in the extended form, where it
    // is 04 06.
    CmLayer* layer = AddLayer("M0", 1100, 8);
    Report(Target(layer, 2), Source(layer, 5));
    Report(Target(layer, 1030), Source(layer, 6));
    Make(layer);
    Establish();
    Receive({0x01, 0x03, 0x00, 2});               // level 3 is echoed
    Receive({0x01, 0x00, 0x00, 4});               // no source: no answer
    Receive({0x81, 0x00, 0x00, 0x04, 0x06});      // extended 1030
    Receive({0x01, 0x00, 0x00, 2 | 0});           // standard again
    Receive({0x70, 0x00, 0x00, 2});               // tie-line interrogate
    Receive({0x6F, 0x00, 0x00, 3, 0, 0, 0x00, 0x00, 6});  // tie-line connect, same matrix
    Receive({0x6F, 0x00, 0x00, 3, 0, 0, 0x01, 0x00, 6});  // other matrix: nothing
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x03, 0x03, 0x00, 2, 5},
                                          {0x83, 0x00, 0x00, 0x04, 0x06, 0x00, 0x06, 0x00},
                                          {0x03, 0x00, 0x00, 2, 5},
                                          {0x71, 0x00, 0x00, 2, 0x01, 0x00, 0x00, 0x00, 5}}));
    // The interrogates change nothing, and the second tie-line connect names a source in another
    // matrix, so one report is left.
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 6, 0, 0, false, false}}));
}

/// The dump messages' (count, first destination) pairs.
std::vector<std::pair<int, int>> DumpShape(const std::vector<Bytes>& messages, bool word)
{
    std::vector<std::pair<int, int>> shape;
    // The count sits at index 2 except in the extended dump 0x97, whose separate level byte moves
    // everything on by one. The first destination is one byte in the byte form and two in the word
    // forms: 17 00 40 00 40 gives (64, 64). The messages must be dumps of the stated form, as the
    // indexes are used unchecked.
    for (const Bytes& m : messages)
        shape.emplace_back(m[word ? (m[0] == 0x97 ? 3 : 2) : 2],
                           word ? (m[0] == 0x97 ? (m[4] << 8 | m[5]) : (m[3] << 8 | m[4])) : m[3]);
    return shape;
}

// 300 destinations do not fit one-byte numbers, so the big layer answers in words, 64 per message:
// 4 * 64 = 256 and 44 remain. The small one answers in bytes, 127 per message, which leaves 150 -
// 127 = 23. Request 0x95 gets the extended dump 0x97 with the same split.
TEST_F(P08CrosspointTest, TallyDumpsTakeTheFormTheLayerNeeds)
{
    CmLayer* big = AddLayer("M0", 300, 8);
    CmLayer* small = AddLayer("M1", 150, 200, "B");
    Report(Target(big, 256), Source(big, 7));
    Report(Target(small, 127), Source(small, 190));
    Make(big, {{layer_binding::AssociatedName(1, 0), small->GetRsn().Format()}});
    Establish();

    Receive({0x15, 0x00});
    std::vector<Bytes> sent = Sent();
    EXPECT_EQ(DumpShape(sent, true), (std::vector<std::pair<int, int>>{{64, 0}, {64, 64}, {64, 128}, {64, 192}, {44, 256}}));
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0][0], 0x17);
    // The last message starts at destination 256, so its first word is source 7. The next, for
    // 257, is FF FF because that destination has no source.
    EXPECT_EQ((Bytes{sent[4][5], sent[4][6], sent[4][7], sent[4][8]}), (Bytes{0x00, 0x07, 0xFF, 0xFF}));

    Receive({0x15, 0x10});
    sent = Sent();
    EXPECT_EQ(DumpShape(sent, false), (std::vector<std::pair<int, int>>{{127, 0}, {23, 127}}));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][0], 0x16);
    EXPECT_EQ(sent[1][4], 190);  // destination 127's source
    // Destination 128 has no source, which the byte form writes as 0xFF.
    EXPECT_EQ(sent[1][5], 0xFF);

    Receive({0x95, 0x00, 0x02});
    sent = Sent();
    EXPECT_EQ(DumpShape(sent, true), (std::vector<std::pair<int, int>>{{64, 0}, {64, 64}, {64, 128}, {64, 192}, {44, 256}}));
    EXPECT_EQ(sent.at(0)[0], 0x97);
    EXPECT_EQ(sent.at(0)[2], 0x02);  // the level is echoed
}

TEST_F(P08CrosspointTest, ReceivedTallyDumpsAreTakenWhenTheirCountFits)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Make(layer);
    Establish();
    Receive({0x16, 0x00, 3, 2, 5, 6, 0x7F});  // destinations 2, 3, 4; 127 is a source number
    Receive({0x17, 0x00, 2, 0x00, 6, 0x00, 1, 0x03, 0xFF});  // 6 <- 1, 7 <- 1023 (park, no park signal)
    // It announces 5 sources but carries 2. Nothing is taken from it, not even the two that are
    // there.
    Receive({0x16, 0x00, 5, 0, 1, 2});  // count does not fit: ignored whole
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{2, 5, 0, 2, false, false},
                                                           {3, 6, 0, 2, false, false},
                                                           {4, 127, 0, 2, false, false},
                                                           {6, 1, 0, 2, false, false},
                                                           {7, 1023, 0, 2, true, false}}));
}

TEST_F(P08CrosspointTest, LocalMatricesAnnounceModelChanges)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Make(layer, {{layer_binding::LocalName(0), "true"}});
    Establish();
    driver->OnTick(1000);  // the refresh makes the matrix's record; a Local one asks for no dump
    EXPECT_TRUE(Sent().empty());
    // Changing the model alone sends nothing; the call to OnTargetChanged tells the driver to read
    // the new source and announce it.
    Report(Target(layer, 4), Source(layer, 2));
    driver->OnTargetChanged(Target(layer, 4));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x04, 0x00, 0x00, 4, 2}}));
    // After the controller used the extended form, numbers the standard form carries are still
    // announced in it; only larger ones take the extended form.
    const struct
    {
        const char* what;
        Bytes received;
        int target;
        int source;
        Bytes announced;
    } afterExtended[] = {
        {"after an extended interrogate", {0x81, 0x00, 0x00, 0x00, 1}, 4, 2, {0x04, 0x00, 0x00, 4, 2}},
        {"after an extended connect", {0x82, 0x00, 0x00, 0x00, 5, 0x00, 3}, 4, 2, {0x04, 0x00, 0x00, 4, 2}},
        {"multiplier", {0x82, 0x00, 0x00, 0x00, 5, 0x00, 3}, 1000, 200, {0x04, 0x00, 0x71, 1000 & 0x7F, 200 & 0x7F}},
        {"destination 1024", {0x81, 0x00, 0x00, 0x00, 1}, 1024, 2, {0x84, 0x00, 0x00, 0x04, 0x00, 0x00, 2, 0x00}},
        {"source 2000", {0x81, 0x00, 0x00, 0x00, 1}, 4, 2000, {0x84, 0x00, 0x00, 0x00, 4, 0x07, 0xD0, 0x00}},
    };
    for (const auto& step : afterExtended)
    {
        Receive(step.received);
        // Throws away the answer to the received message, and the next line its report, so that
        // only the announcement is left to compare.
        Sent();
        driver->TakeReports();
        // The layer is 8 by 8, so the larger numbers have no target or source in the model. They
        // go through SetCrosspoint, which on a Local matrix sends the same connected message. 1000
        // is 7 * 128 + 104 and 200 is 128 + 72, hence multiplier 0x71; 1024 and 2000 are above
        // 1023 and need the extended form.
        if (step.target == 4 && step.source == 2)
            driver->OnTargetChanged(Target(layer, 4));
        else
            driver->SetCrosspoint(step.target, step.source, 0);
        EXPECT_EQ(Sent(), (std::vector<Bytes>{step.announced})) << step.what;
    }

    Make(layer);  // not Local: nothing
    Establish();
    driver->OnTick(1000);
    // Drops the dump request this matrix sends at the refresh now that it is not Local, so the
    // check below sees only the effect of the change.
    Sent();
    driver->OnTargetChanged(Target(layer, 4));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(P08CrosspointTest, SalvoGroupsQueueGoAndClear)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Make(layer);
    Establish();
    struct SStep
    {
        const char* what;
        Bytes message;
        std::vector<Bytes> answers;
        std::vector<SReport> reports;
    };
    // Queued crosspoints are acknowledged at once but reported only on go, in the order they were
    // queued. The group survives a go: the second one is answered 0, not 2, and reports nothing
    // because the sources are already known. Only clear empties it. In the answers to an
    // interrogate the last byte is 0 when more entries follow, 1 for the last entry and 2 when the
    // index holds none.
    const SStep steps[] = {
        {"queue 1", {0x78, 0x00, 0x00, 2, 3, 3}, {{0x7A, 0x00, 0x00, 2, 3, 3}}, {}},
        {"queue 2", {0x78, 0x00, 0x00, 4, 5, 3}, {{0x7A, 0x00, 0x00, 4, 5, 3}}, {}},
        {"index 1 is the last", {0x7C, 3, 1}, {{0x7A, 0x00, 0x00, 4, 5, 3, 1, 1}}, {}},
        {"index 2 is none", {0x7C, 3, 2}, {{0x7A, 0x00, 0x00, 0, 0, 3, 2, 2}}, {}},
        {"extended interrogate", {0xFC, 3, 0, 0}, {{0xFA, 0x00, 0x00, 0, 2, 0, 3, 3, 0, 0}}, {}},
        {"go", {0x79, 0, 3}, {{0x7B, 0, 3}}, {{2, 3, 0, 0, false, false}, {4, 5, 0, 0, false, false}}},
        {"go again: nothing new", {0x79, 0, 3}, {{0x7B, 0, 3}}, {}},
        {"clear", {0x79, 1, 3}, {{0x7B, 1, 3}}, {}},
        {"go on an empty group", {0x79, 0, 3}, {{0x7B, 2, 3}}, {}},
        {"extended connect on go", {0xF8, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 9},
         {{0xFA, 0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 9}}, {}},
    };
    for (const SStep& step : steps)
    {
        Receive(step.message);
        EXPECT_EQ(Sent(), step.answers) << step.what;
        EXPECT_EQ(driver->TakeReports(), step.reports) << step.what;
    }
}

TEST_F(P08CrosspointTest, ASalvoGroupHoldsAtMost4096Entries)
{
    CmLayer* layer = AddLayer("M0", 8, 8);
    Make(layer);
    Establish();
    // Runs once more than the limit, so the last message is the refused one. The same crosspoint
    // is sent each time, which shows that repeats take up entries and are not merged.
    for (size_t i = 0; i <= P08::kMaxSalvoEntries; ++i)
        Receive({0x78, 0x00, 0x00, 2, 3, 7});
    EXPECT_EQ(driver->GetSalvoEntryCount(7), static_cast<int32_t>(P08::kMaxSalvoEntries));
    EXPECT_EQ(Sent().size(), P08::kMaxSalvoEntries);  // the refused one gets no acknowledgement
}

}  // namespace probel_p08_test

namespace probel_p08_test {

using namespace p08_test;

// Takes and request results ("Requests" thread), model changes ("Timer" thread's work queue)
// and the parser with the tick (item lock) on the driver at once: every frame leaves whole, and
// the router layers freed by a detachment are never reached afterwards (ThreadSanitizer runs
// this test).
TEST_F(P08CrosspointTest, ConcurrentTakesRepliesAndAnnouncementsKeepFramesWhole)
{
    // Matrix 0 is the router's and matrix 1 is Local, so the takes below exercise both the connect
    // and the connected path.
    CmLayer* layer = AddLayer("M0", 16, 16);
    CmLayer* local = AddLayer("M1", 16, 16, "L");
    Report(Target(local, 3), Source(local, 4));
    Target(local, 3)->SetLabel(17, "9:Holder");
    Make(layer, {{layer_binding::AssociatedName(1, 0), local->GetRsn().Format()},
                 {layer_binding::LocalName(1), "true"},
                 {"Special Labels", "MediaControl"},
                 {"Honor Acknowledge", "true"}});
    Establish();
    // Written by the requests thread and read by the other two. It has to be atomic, and it must
    // be set before the joins or the changes thread would never end.
    std::atomic<bool> stop{false};
    std::thread requests([&] {
        for (int round = 0; round < 400; ++round)
        {
            driver->SetCrosspoint(round % 16, (round * 7) % 16, round % 2);
            auto request = std::make_unique<CQueued_ConnectOutbound>();
            request->SetResult(eeConnect_FailedTieline);
            request->SetTicket(std::make_unique<CxTicket_probel>(1, 4, 3, "Op", 1, driver->GetTicketOrigin()));
            // The driver gets a plain pointer, and the request is destroyed at the end of this
            // round, so it must be finished with it when the call returns.
            driver->OnRequestResult(request.get());
        }
        stop = true;
    });
    std::thread changes([&] {
        while (!stop)
            driver->OnTargetChanged(Target(local, 3));
    });
    std::vector<Bytes> written;
    // At least a few rounds, however fast the other threads finish.
    for (int round = 0; !stop || round < 60;)
    {
        // Held for the whole round and released at its end. The other two threads do not take it
        // here, so their calls really overlap with parsing and ticking.
        CxLockGuard hold(&driver->GetItemLock(), CxLockGuard::eLockWrite);  // as the I/O and "Timer" threads
        Receive({0x02, 0x10, 0x00, static_cast<uint8_t>(round % 16), 2});
        Receive({0x66, 0x10, 1});
        Receive({0x78, 0x00, 0x00, 1, 2, 5});
        Receive({0x79, 0, 5});
        driver->Feed(Ack());
        driver->OnTick(1);
        if (++round % 50 == 0)
            driver->OnDocumentDetached();
        for (Bytes& w : transport->Take())
            written.push_back(std::move(w));
    }
    requests.join();
    changes.join();
    // The other threads may have written after the last round took its frames, so the rest is
    // collected once both have ended.
    for (Bytes& w : transport->Take())
        written.push_back(std::move(w));
    ASSERT_FALSE(written.empty());
    for (const Bytes& w : written)
    {
        if (w == Ack() || w == Nak())
            continue;
        // A new decoder for each write, so a frame split over two writes cannot pass by being
        // joined together. The last byte must be the one that completes a frame; a cut-off write
        // or stray bytes behind it end in another event. ACK and NAK are skipped above because
        // they are not message frames.
        dle_frame::Decoder decoder;
        dle_frame::Decoder::Event last = dle_frame::Decoder::Event::None;
        for (const uint8_t b : w)
            last = decoder.Push(b);
        EXPECT_EQ(last, dle_frame::Decoder::Event::Frame) << "a write that is no whole frame";
    }
}

}  // namespace probel_p08_test
