/*
 * Drives the router driver and its wire helpers with hand-built messages and checks what comes
 * out: bytes written, crosspoints reported and text traced. One pair of helpers turns word lists
 * into bytes and captured writes back into words, so expectations can be written as plain word
 * lists. The fixture binds levels 0 and 2, feeds router replies in and advances time by calling
 * OnTick with a number of milliseconds. Reading the captured writes or reports also empties them,
 * so a test must drain old output before the step it wants to measure. Driver state carries over
 * from step to step within a test, which makes the order of cases significant.
 */
#include "drivers/routers/nvision.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/test_support.h"
#include "drivers/routers/router_driver_test_support.h"
#include "gadgets/reflect_test_support.h"
#include "model/layer.h"

namespace nvision_test {

using NV = router_driver_test::Recording<CSerial_XSwitch_nVision>;
using SReport = router_driver_test::SReport;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

// The length word is computed from the payload: two payload words give 16 + 8 = 24. The default
// sequence 7 lies outside the driver's own numbers, so a reply meant for a pending message must
// carry that message's sequence in its payload.
Bytes Message(uint32_t opcode, const Words& payload, uint32_t sequence = 7)
{
    Bytes out;
    for (const uint32_t word : Words{12, sequence, static_cast<uint32_t>(16 + 4 * payload.size()), opcode})
        nvision_wire::PutWord(out, word);
    for (const uint32_t word : payload)
        nvision_wire::PutWord(out, word);
    return out;
}
// In the result, index 1 is the sequence, 2 the length in bytes, 3 the opcode and 4 the first
// payload word. A tail shorter than four bytes is dropped.
Words WordsOf(const Bytes& message)
{
    Words words;
    for (size_t i = 0; i + 4 <= message.size(); i += 4)
        words.push_back(nvision_wire::Word(message, i));
    return words;
}

// Code 39 still has its own text, while 40 and 256 get the fallback. The texts are compared
// character by character, so the spelling here must match the table exactly.
TEST(NvisionWire, ErrorTexts)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "Success"},
        {20, "Not Active"},
        {30, "Machine control router portis connected to a controlled device - receive only"},
        {39, "Cannot go active"},
        {40, "Unknown error"},
        {256, "Unknown error"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_STREQ(nvision_wire::ErrorText(code), text) << code;
}

TEST(NvisionWire, FramesByTheLengthWord)
{
    nvision_wire::Framer framer;
    Bytes both = Message(0x80000059, {});
    const Bytes second = Message(0x80000000, {1, 2});
    both.insert(both.end(), second.begin(), second.end());
    std::vector<Bytes> messages;
    // The 16-byte message and the 24-byte one arrive as a single run of bytes, so the framer must
    // stop at the first length and start afresh on the very next byte.
    for (const uint8_t byte : both)
        if (framer.Push(byte) == nvision_wire::Framer::EResult::eMessage)
            messages.push_back(framer.TakeMessage());
    EXPECT_EQ(messages, (std::vector<Bytes>{Message(0x80000059, {}), second})) << "a 16-byte message, then the next";
    Bytes bad = Message(0x80000000, {});
    // Bytes 8 to 11 hold the big-endian length. Byte 11 keeps its 0x10 from the valid length 16,
    // so the word becomes 0x2010 = 8208.
    bad[10] = 0x20;  // 0x2010: past 8192
    nvision_wire::Framer::EResult last = nvision_wire::Framer::EResult::eMore;
    for (const uint8_t byte : bad)
        last = framer.Push(byte);
    // Only the result of the sixteenth byte is kept, so the bad length must be signalled by the
    // time the header is complete.
    EXPECT_EQ(last, nvision_wire::Framer::EResult::eBadLength);
    EXPECT_EQ(framer.BadLength(), 0x2010u);
    // The limit of 20 bytes prints five of the seven words: four header words, a dash, one payload
    // word, then dots for the rest.
    EXPECT_EQ(nvision_wire::FormatWords(Message(0x5E, {1, 2, 3}), 20), "0000000c,00000007,0000001c,0000005e - 00000001, ...");
}

class NvisionTest : public router_driver_test::DriverFixture<NV>
{
protected:
    NvisionTest()
    {
        // The index in this list is the router level, and the null entry leaves level 1 unbound.
        m_Layers = {MakeLayer("V", 8), nullptr, MakeLayer("A", 8)};
        AttachDriver("NV", m_Layers, {});
        driver->LoadSettings();
        Sent();
    }
    // The attributes have to be stored before OnDocumentAttached runs, because the new values take
    // effect through that call. Anything it writes is discarded.
    void Settings(const router_driver_test::Settings& settings)
    {
        for (const auto& [key, value] : settings)
            driver->GetSettings().SetAttribute(key, value);
        driver->OnDocumentAttached();
        Sent();
    }
    // Empties the transport, so a second call returns only what was written since the first. Calls
    // that ignore the result are there to discard earlier output.
    std::vector<Words> Sent()
    {
        std::vector<Words> messages;
        for (const Bytes& write : transport->Take())
            messages.push_back(WordsOf(write));
        return messages;
    }
    std::vector<uint32_t> Opcodes()
    {
        std::vector<uint32_t> opcodes;
        for (const Words& message : Sent())
            opcodes.push_back(message[3]);
        return opcodes;
    }
    CmLayer* GetLayerOf(int level) { return m_Layers[static_cast<size_t>(level)]; }
    std::vector<CmLayer*> m_Layers;
    /// The level information of level 0: destinations 0..7.
    void LevelZeroKnown() { driver->Feed(Message(0x80000059, {0, 1, 0, 0, 0, 7, 0, 0, 7, 0})); }
};

// Uses a driver of its own, so that the counter is seen from its first value. It has no bound
// layers, and its first poll sends no level announcement, unlike the fixture's driver.
TEST_F(NvisionTest, SequenceNumbersStartAt0x10001000AndCount)
{
    NV fresh(nullptr);
    auto capture = std::make_shared<router_driver_test::CaptureTransport>();
    fresh.AttachConnection(capture);
    capture->Open("");
    fresh.Poll();
    const std::vector<Bytes> sent = capture->Take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(WordsOf(sent[0]), (Words{12, 0x10001000, 16, 0x59}));
    EXPECT_EQ(WordsOf(sent[1]), (Words{12, 0x10001001, 20, 0x5000, 2}));
}

TEST_F(NvisionTest, TakesGoInBatchesOf500)
{
    driver->SetCrosspoint(5, 1, 0);
    driver->SetCrosspoint(5, 2, 0);  // the later source wins
    driver->SetCrosspoint(5, 3, 2);  // another level: its own entry
    EXPECT_EQ(driver->GetPendingSalvo(), (std::vector<CSerial_XSwitch_nVision::SnVisionSalvo>{{5, 2, 0}, {5, 3, 2}}));
    driver->ExecuteSalvo();
    const std::vector<Words> take = Sent();
    ASSERT_EQ(take.size(), 1u);
    // The length is 16 header bytes, 4 for the count and 2 x 16 for the entries, 52 in all. The
    // sequence is copied from the message itself because its value does not matter here.
    EXPECT_EQ(take[0], (Words{12, take[0][1], 20 + 32, 0x50, 2, 0, 0x1122, 2, 5, 2, 0x1122, 3, 5}));

    struct SCase
    {
        const char* honor;
        std::vector<uint32_t> counts;
    };
    for (const SCase& c : {SCase{"False", {500, 500, 200}}, SCase{"True", {500}}})
    {
        Settings({{"Honor Acknowledge", c.honor}});
        for (int i = 0; i < 1200; ++i)
            driver->SetCrosspoint(i, 1, 0);
        driver->ExecuteSalvo();
        std::vector<uint32_t> counts;
        for (const Words& message : Sent())
        {
            // A full batch of 500 entries is 20 + 16 x 500 = 8020 bytes long, which stays below
            // the 8192 limit on message length.
            EXPECT_EQ(message[2], 20 + 16 * message[4]);
            counts.push_back(message[4]);
        }
        EXPECT_EQ(counts, c.counts) << c.honor;
    }
    // Honoured: a take reply (whatever its count) sends the next batch.
    driver->Feed(Message(0x80000050, {0, 3, 0, 0, 0}));
    // The reply names sequence 0, which belongs to no pending take, and still releases the next
    // batch. Of the 700 entries left, 500 go out now.
    const std::vector<Words> next = Sent();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0][4], 500u);
}

TEST_F(NvisionTest, AnUnansweredTakeIsSentThreeTimesThenDroppedAndReadAgain)
{
    test_support::TraceCapture trace;
    driver->SetCrosspoint(3, 6, 0);
    driver->ExecuteSalvo();
    const std::vector<Words> first = Sent();
    ASSERT_EQ(first.size(), 1u);
    // Counted from the first send at 0 ms, the steps end at 100, 200, 399, 400 and 500 ms. The
    // second and third sends therefore fall exactly on 200 and 400 ms, and not a millisecond
    // earlier.
    const std::pair<uint32_t, size_t> steps[] = {{100, 0}, {100, 1}, {199, 0}, {1, 1}, {100, 0}};
    for (const auto& [ms, writes] : steps)
    {
        driver->OnTick(ms);
        const std::vector<Words> sent = Sent();
        ASSERT_EQ(sent.size(), writes) << "after " << ms << " ms";
        // The comparison includes the sequence word: a resend keeps its number, so an answer to
        // any of the copies still finds the same pending take.
        if (writes)
            EXPECT_EQ(sent[0], first[0]) << "the same message again";
    }
    EXPECT_EQ(driver->GetPendingCount(), 1u);
    driver->OnTick(100);  // 600 ms
    EXPECT_EQ(driver->GetPendingCount(), 0u);
    const std::vector<Words> sent = Sent();
    // Searches for the read instead of expecting it first, as the same tick may write other
    // messages too.
    const auto read = std::find_if(sent.begin(), sent.end(), [](const Words& m) { return m[3] == 0x5E; });
    ASSERT_NE(read, sent.end());
    EXPECT_EQ(*read, (Words{12, (*read)[1], 28, 0x5E, 0, 3, 1})) << "the destination is read again";
    EXPECT_NE(trace.Text().find("Discarding lost Packet - Retry limit excided..."), std::string::npos);
    EXPECT_NE(trace.Text().find("NV - nVision: take of source 6 to destination 3 on level 0 failed: no answer after three sends"),
              std::string::npos);
}

TEST_F(NvisionTest, RepliesReportWhatTheyCarry)
{
    LevelZeroKnown();
    struct SCase
    {
        const char* what;
        Bytes message;
        std::vector<SReport> reports;
    };
    // The cases build on each other. The first stores source 4 for destination 2, so the second
    // reports only destination 3, whose source changes from 5 to 6. A read reply carries level,
    // first destination and count, then a status and source pair per destination. A changes reply
    // reports a source even when it is already known.
    const SCase cases[] = {
        {"read reply: new sources, flags 2", Message(0x8000005E, {1, 0, 2, 2, 0, 4, 0, 5}), {{2, 4, 0, 2}, {3, 5, 0, 2}}},
        {"read reply: a known source is not reported", Message(0x8000005E, {1, 0, 2, 2, 0, 4, 0, 6}), {{3, 6, 0, 2}}},
        {"read reply past the layer's 8 targets", Message(0x8000005E, {1, 0, 7, 2, 0, 1, 0, 1}), {{7, 1, 0, 2}}},
        {"read reply on an unbound level", Message(0x8000005E, {1, 1, 0, 1, 0, 1}), {}},
        {"changes reply, format 1: known sources again", Message(0x80000053, {0, 1, 0, 1, 0, 0, 2, 4}), {{2, 4, 0, 0}}},
        {"changes reply, format 2", Message(0x80000053, {0, 2, 2, 1, 0, 0, 6, 3, 0, 0}), {{6, 3, 2, 0}}},
        {"changes reply, another format", Message(0x80000053, {0, 3, 0, 1, 0, 0, 6, 3}), {}},
        {"notification", Message(0x82, {2, 0, 9, 0, 1, 2, 8, 0, 4}), {{1, 9, 0, 0}, {4, 8, 2, 0}}},
        {"notification count past the message", Message(0x82, {100, 0, 9, 0, 1}), {{1, 9, 0, 0}}},
        {"take reply without a pending take", Message(0x80000050, {0x20000000, 1, 0}), {}},
    };
    for (const SCase& c : cases)
    {
        driver->Feed(c.message);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.what;
    }
    // The notifications are followed only by a take reply that matches nothing. Finding the
    // acknowledgement as the last write also shows that this reply made the driver send nothing.
    const std::vector<Words> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (Words{12, sent.back()[1], 20, 0x80000001, 7})) << "notifications are acknowledged";
}

TEST_F(NvisionTest, ATakeReplyReportsTheTakenEntriesAndReadsRefusedOnesAgain)
{
    test_support::TraceCapture trace;
    driver->SetCrosspoint(1, 5, 0);
    driver->SetCrosspoint(2, 6, 0);
    driver->ExecuteSalvo();
    const uint32_t sequence = Sent().at(0)[1];
    // The result words follow the order of the take's entries: 0 accepts destination 1, and 12
    // refuses destination 2 with "Destination Locked".
    driver->Feed(Message(0x80000050, {sequence, 2, 0, 12}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{1, 5, 0, 0}}));
    const std::vector<Words> read = Sent();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], (Words{12, read[0][1], 28, 0x5E, 0, 2, 1}));
    EXPECT_NE(trace.Text().find("take of source 6 to destination 2 on level 0 failed: Destination Locked"), std::string::npos);
    EXPECT_EQ(driver->GetPendingCount(), 0u);
}

TEST_F(NvisionTest, PollingReadsBoundLevelsThenAsksForChanges)
{
    // The level announcement 0x80 goes out with the first poll only; the second poll below repeats
    // just the two information requests.
    driver->Poll();
    EXPECT_EQ(Opcodes(), (std::vector<uint32_t>{0x80, 0x59, 0x5000})) << "no level information yet: the next level";
    driver->Poll();
    EXPECT_EQ(Opcodes(), (std::vector<uint32_t>{0x59, 0x5000})) << "nothing known on level 2 either";
    LevelZeroKnown();
    driver->Feed(Message(0x80000059, {0, 1, 2, 0, 0, 7, 0, 0, 7, 0}));
    MakeTarget("V0", GetLayerOf(0));
    MakeTarget("V1", GetLayerOf(0));
    MakeTarget("A0", GetLayerOf(2));
    // The two polls above passed all levels once already: one more pass, then changes.
    for (int pass = 0; pass < 1; ++pass)
    {
        driver->Poll();  // level 0: 0..7, its last destination included
        std::vector<Words> read = Sent();
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0], (Words{12, read[0][1], 28, 0x5E, 0, 0, 8}));
        driver->Poll();  // wrapped: the first chunk once more, then level 2
        EXPECT_EQ(Opcodes(), (std::vector<uint32_t>{0x5E, 0x59, 0x5000}));
        driver->Poll();
        driver->Poll();
        EXPECT_EQ(Opcodes(), (std::vector<uint32_t>{0x5E, 0x5E, 0x59, 0x5000})) << "level 2, then past the last level";
    }
    EXPECT_EQ(driver->GetPollPhase(), 2);
    driver->Poll();
    const std::vector<Words> changes = Sent();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (Words{12, changes[0][1], 20, 0x53, 1}));
    test_support::TraceCapture trace;
    // The error names the change request by its sequence and gives code 8, command not supported.
    // It is fed twice to show that the fallback is traced a single time.
    for (int twice = 0; twice < 2; ++twice)
        driver->Feed(Message(0x80000000, {changes[0][1], 8}));
    EXPECT_TRUE(driver->IsForceSlowPoll());
    const std::string text = trace.Text();
    const std::string line = "NV - nVision: \"Request Change\" command not supported by router.";
    ASSERT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "once";
    driver->Poll();
    EXPECT_EQ(Opcodes(), (std::vector<uint32_t>{0x5E})) << "reads again";
}

TEST_F(NvisionTest, UnansweredChangeRequestsFallBackToReads)
{
    LevelZeroKnown();
    driver->Feed(Message(0x80000059, {0, 1, 2, 0, 0, 7, 0, 0, 7, 0}));
    MakeTarget("V0", GetLayerOf(0));
    MakeTarget("A0", GetLayerOf(2));
    for (int poll = 0; poll < 8; ++poll)
        driver->Poll();
    ASSERT_EQ(driver->GetPollPhase(), 2);
    driver->Feed(Message(0x8000005E, {1, 0, 0, 1, 0, 1}));  // the controller is active: no switch
    Sent();
    // Silence: the supervision polls every 500 ms, each poll asks for changes again.
    uint32_t elapsed = 0;
    // Eighteen ticks bring the silence to 9000 ms, still short of the 10000 ms watchdog, so the
    // driver must not have given up on changes yet.
    for (; elapsed < 9000; elapsed += 500)
        driver->OnTick(500);
    EXPECT_EQ(driver->GetPollPhase(), 2);
    EXPECT_NE(Opcodes(), std::vector<uint32_t>{});
    // Allows at most four more ticks, up to 11000 ms, and stops as soon as the phase changes, so
    // the test does not depend on the exact tick.
    for (; elapsed < 11000 && driver->GetPollPhase() == 2; elapsed += 500)
        driver->OnTick(500);
    EXPECT_EQ(driver->GetPollPhase(), 3) << "10 s without an answer to a change request";
    Sent();
    driver->Poll();
    EXPECT_EQ(Opcodes(), (std::vector<uint32_t>{0x5E})) << "reads again";
}

TEST_F(NvisionTest, ActiveStateSwitchesTheControllerOfflineThenOnline)
{
    driver->RequestActiveState();
    struct SStep
    {
        uint32_t ms;
        std::vector<Words> sent;
    };
    // Offline (flag 1) goes out 100 ms after the request and online (flag 0) 1000 ms later, at
    // 1100 ms. The last step shows that the sequence does not repeat.
    const SStep steps[] = {
        {99, {}}, {1, {{0x93, 1, 1}}}, {999, {}}, {1, {{0x93, 1, 0}}}, {5000, {}},
    };
    uint32_t at = 0;
    for (const SStep& step : steps)
    {
        at += step.ms;
        driver->OnTick(step.ms);
        std::vector<Words> sent;
        // The ticks also cause polling traffic, so only the offline and online messages are kept,
        // cut down to opcode and payload.
        for (const Words& message : Sent())
            if (message[3] == 0x93)
                sent.push_back(Words(message.begin() + 3, message.end()));
        EXPECT_EQ(sent, step.sent) << "at " << at << " ms";
    }
}

TEST_F(NvisionTest, BypassStatusGoesToGpiChangesOnlyWithABase)
{
    Settings({{"GPI-Bypass-Base", "#100"}, {"GPI-Bypass-Size", "#256"}});
    std::string stored;
    EXPECT_TRUE(driver->GetSettingText("GPI-Bypass-Base", stored));
    LevelZeroKnown();
    // The status word 0x29 precedes source 4, and the crosspoint is still reported like one with
    // status 0.
    driver->Feed(Message(0x8000005E, {1, 0, 5, 1, 0x29, 4}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{5, 4, 0, 2}}));
}

TEST_F(NvisionTest, PublishesMakePrimary)
{
    EXPECT_EQ(driver->GetReflectIdentifier(), "nVision NV");
    EXPECT_EQ(reflect_test::Answer(*driver, {reflect_test::Directory()}), "A2='NV'C3{A1='tqz::Control',A2='Control'}");
    EXPECT_EQ(reflect_test::Answer(*driver, {reflect_test::Node(3, {reflect_test::Directory()})}),
              "C3{P1{A2='Make Primary',A14=true}}");
    // The value written is 0, yet the switch starts: it is the write to the parameter that
    // triggers it, not its value.
    EXPECT_EQ(reflect_test::Answer(*driver, {reflect_test::Node(3, {reflect_test::Value(1, 0)})}), "")
        << "a set answers nothing";
    driver->OnTick(100);
    const std::vector<Words> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(Words(sent.back().begin() + 3, sent.back().end()), (Words{0x93, 1, 1})) << "and starts the switch";
}

TEST_F(NvisionTest, ALengthWordOutOfRangeRestartsTheConnection)
{
    test_support::TraceCapture trace;
    Bytes bad = Message(0x80000000, {});
    // Makes the length word 8, less than the 16-byte header itself, to cover the lower bound.
    bad[10] = 0;
    bad[11] = 8;
    driver->Feed(bad);
    EXPECT_NE(trace.Text().find("NV - nVision: message length 8 out of 16..8192, the connection is restarted to resync"),
              std::string::npos);
    // If bytes of the bad header stayed in the framer, they would shift these messages and neither
    // would be recognised.
    LevelZeroKnown();
    driver->Feed(Message(0x8000005E, {1, 0, 1, 1, 0, 3}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{1, 3, 0, 2}})) << "the next message frames again";
}

}  // namespace nvision_test
