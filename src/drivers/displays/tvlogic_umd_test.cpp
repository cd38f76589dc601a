/*
 * Tests the monitor driver on a simulated clock: a test queues work through SendDisplay or a
 * client request, moves time on with After, compares the bytes written and answers with Reply.
 * Timing matters throughout, because a command goes only once its delay after a reply, or the 500
 * ms timeout, has been exceeded. Many steps therefore advance by the limit plus 1 ms, and 501 ms
 * releases the next command without any reply.
 */
#include "drivers/displays/tvlogic_umd.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"
#include "ember/ember_container.h"
#include "gadgets/reflect_test_support.h"

namespace tvlogic_umd_test {

using test_support::Hex;
using Monitor = CSerial_UMD_TVLogic;

bool Traced(test_support::TraceCapture& trace, const std::string& part) { return trace.Text().find(part) != std::string::npos; }

// Shared steps for driving a monitor; the helpers are meant to be used in the order request,
// After, Reply.
class TvLogicTest : public umd_test::CDisplayFixture
{
protected:
    CSerial_UMD_TVLogic& MakeMonitor(const umd_test::Settings& settings = {})
    {
        CSerial_UMD_TVLogic& driver = Make<CSerial_UMD_TVLogic>(settings);
        driver.LoadSettings();
        driver.OnTick(0);  // running; nothing queued yet
        // Discards whatever starting up wrote, so that a test's first look shows its own commands.
        Writes();
        return driver;
    }
    /// What the driver wrote since the last look, as "10 02 01".
    std::string Written()
    {
        // Writes from several monitors in one tick are joined by spaces into one string; an empty
        // string means nothing was sent.
        std::string joined;
        for (const std::string& write : Writes())
            joined += (joined.empty() ? "" : " ") + Hex(write);
        return joined;
    }
    /// `ms` later, one tick: what it sent.
    std::string After(CSerial_UMD_TVLogic& driver, uint32_t ms)
    {
        // The clock has to move before the tick, because the driver compares the precise time and
        // not the elapsed milliseconds it is handed.
        m_Clock.Advance(ms);
        driver.OnTick(ms);
        return Written();
    }
    /// The monitor's reply.
    static void Reply(CSerial_UMD_TVLogic& driver, uint8_t monitor, uint8_t command, uint8_t data0, uint8_t data1)
    {
        // Replies have the same form as commands, so BuildMessage supplies the frame and a valid
        // checksum; the leading 0 is the delay, which is not sent.
        const auto bytes = Monitor::BuildMessage({0, monitor, command, data0, data1, 0});
        Feed(driver, umd_test::Bytes(bytes.begin(), bytes.end()));
    }
    /// A client's request for monitor node `monitor` holding `children` (owned); the answer.
    static std::string Request(CSerial_UMD_TVLogic& driver, std::vector<CEmber_Node*> children, uint32_t monitor = 1)
    {
        return reflect_test::Answer(driver, {reflect_test::Node(monitor, std::move(children))});
    }
};

TEST_F(TvLogicTest, MessagesAndTallyCodes)
{
    // The delay of 10 leaves no trace in the bytes, and the last one is 01 + 1C + 01 = 1E.
    EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(Monitor::BuildMessage({10, 1, 0x1C, 0, 0, 1}).data()), 9)),
              "10 02 01 1C 00 00 01 03 1E");
    struct Case
    {
        uint32_t tally;
        uint8_t code;
    };
    // 9 and 0x0C have a bit above the low three: they reduce to 1 and 4 and give the codes 1 and
    // 3.
    const std::vector<Case> cases = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 0}, {7, 0}, {9, 1}, {0x0C, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(Monitor::TallyCode(c.tally), c.code) << "tally word " << c.tally;
    EXPECT_EQ(Monitor::InputIndexOfCode(0x0205), 8);
    EXPECT_EQ(Monitor::InputIndexOfCode(0x0300), 0) << "a code not listed";
    EXPECT_EQ(Monitor::InputCodeOfIndex(11), 0x0208);
    // 12 is one past the last entry and falls back to code 0.
    EXPECT_EQ(Monitor::InputCodeOfIndex(12), 0);
}

TEST_F(TvLogicTest, RepliesPaceEachMonitorsCommandsAndSilenceTimesOut)
{
    CSerial_UMD_TVLogic& driver = MakeMonitor();
    driver.SendDisplay(1, "     ", 1);
    // Construction counts as the last reply, so at exactly 10 ms the tally command still waits.
    EXPECT_EQ(After(driver, 10), "") << "not more than the tally command's 10 ms since the last reply";
    EXPECT_EQ(After(driver, 1), "10 02 01 1C 00 00 01 03 1E");
    EXPECT_EQ(After(driver, 100), "") << "in flight";
    Reply(driver, 1, 0x1C, 0, 0);
    EXPECT_EQ(After(driver, 150), "") << "a character waits more than 150 ms after the reply";
    // Five blanks are still sent to a new driver, since its record of written characters starts as
    // zeros.
    EXPECT_EQ(After(driver, 1), "10 02 01 16 01 00 20 03 38");
    EXPECT_EQ(After(driver, 499), "");
    // 499 + 2 = 501 ms after the last send the timeout releases position 1, although position 0
    // was not answered.
    EXPECT_EQ(After(driver, 2), "10 02 01 16 01 01 20 03 39") << "no reply: the next one 500 ms after the last";

    // Monitor 2 runs beside monitor 1.
    driver.SendDisplay(2, "", 0);
    EXPECT_EQ(After(driver, 11), "10 02 02 1C 00 00 00 03 1E");
}

TEST_F(TvLogicTest, OnlyChangedCharactersAreSent)
{
    CSerial_UMD_TVLogic& driver = MakeMonitor();
    driver.SendDisplay(0, "     ", 0);
    // Six ticks empty the queue: one tally and five characters, each released by the timeout.
    for (int i = 0; i < 6; ++i)
        After(driver, 501);
    driver.SendDisplay(0, "AB", 2);
    std::vector<std::string> sent;
    for (int i = 0; i < 4; ++i)
        sent.push_back(After(driver, 501));
    // From blanks to "AB" only positions 0 and 1 differ. The tally goes first, and the empty
    // fourth entry shows that nothing else was queued.
    EXPECT_EQ(sent, (std::vector<std::string>{"10 02 00 1C 00 00 02 03 1E", "10 02 00 16 01 00 41 03 58",
                                              "10 02 00 16 01 01 42 03 5A", ""}));
    driver.SendDisplay(16, "X", 1);
    EXPECT_EQ(After(driver, 501), "") << "monitors 0 to 15 only";
}

TEST_F(TvLogicTest, ClientsReadAndWriteTheThreeParameters)
{
    CSerial_UMD_TVLogic& driver = MakeMonitor();
    EXPECT_EQ(driver.GetReflectPath(), "TVLogic UMD");
    reflect_test::CFrameRecorder recorder;

    // Writing "Input" = 11: the command with code 0x0208, then the input query.
    EXPECT_EQ(Request(driver, {reflect_test::Value(Monitor::kParameterInput, 11)}), "C1{A1='Monitor 01'}");
    EXPECT_EQ(After(driver, 501), "10 02 01 03 00 02 08 03 0E");
    // The reply to the set command changes no record; it just starts the 100 ms wait before the
    // query.
    Reply(driver, 1, 0x03, 0, 0);
    EXPECT_EQ(After(driver, 101), "10 02 01 83 00 00 00 03 84");
    // The monitor reports 0x0205 although 0x0208 was written, which shows that the record follows
    // the reply and not the request.
    Reply(driver, 1, 0x83, 0x02, 0x05);
    EXPECT_EQ(driver.GetMonitor(1).inputCode, 0x0205);
    const std::vector<std::string> frames = recorder.TakeShapes();
    // One frame, from the 0x83 reply; the reply to the set command publishes nothing.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].find("C1{A1='Monitor 01',P2{A1='Input',A3=8}}"), std::string::npos) << frames[0];

    struct Case
    {
        uint32_t parameter;
        int32_t value;
        const char* sent;  // the command, then its query; empty: refused
    };
    // The refused cases cover the first value past the end for Power and Input, a negative value,
    // and parameter 9, which is not in the table.
    const std::vector<Case> cases = {
        {Monitor::kParameterPower, 1, "10 02 01 01 00 00 01 03 03|10 02 01 81 00 00 00 03 82"},
        {Monitor::kParameterSourceId, 2, "10 02 01 16 00 00 02 03 19|10 02 01 96 00 00 00 03 97"},
        {Monitor::kParameterPower, 2, ""},
        {Monitor::kParameterInput, 12, ""},
        {Monitor::kParameterSourceId, -1, ""},
        {9, 1, ""},
    };
    test_support::TraceCapture trace;
    for (const Case& c : cases)
    {
        Request(driver, {reflect_test::Value(c.parameter, c.value)});
        const std::string first = After(driver, 501);
        const std::string second = After(driver, 501);
        // An accepted write gives two messages joined by a bar. A refused one leaves both ticks
        // empty and compares equal to the empty string.
        EXPECT_EQ(second.empty() ? first : first + "|" + second, c.sent) << c.parameter << "=" << c.value;
    }
    EXPECT_TRUE(Traced(trace, "UMD > TVLogic: Monitor 01: value 2 of \"Power\" is outside its enumeration; not sent"));
}

TEST_F(TvLogicTest, ADirectoryQueriesTheMonitorAndReadsItsLabelBackToItsOwnDisplay)
{
    CmSignal* in = NewSignal("In");
    // The signal is bound to display 3, so the label arrives there only if it is passed on under
    // the number of the monitor that answered.
    CSerial_UMD_TVLogic& driver = MakeMonitor({{"Inbound-ID-0003", Id(in)}});
    const std::string answer = Request(driver, {reflect_test::Directory()}, 3);
    // Searching from position 0 makes this a test of how the answer begins. Power is still 0
    // there, as no reply has come in yet.
    EXPECT_EQ(answer.rfind("C3{A1='Monitor 03',P1{A1='Power',A8='Off\nOn',A6=true,A3=0},P3{A1='Source ID'", 0), 0u)
        << answer;
    EXPECT_NE(answer.find("P2{A1='Input'"), std::string::npos);

    EXPECT_EQ(After(driver, 26), "10 02 03 81 00 00 00 03 84") << "the power query first";
    Reply(driver, 3, 0x81, 0, 1);
    EXPECT_EQ(driver.GetMonitor(3).power, 1);
    EXPECT_EQ(After(driver, 26), "10 02 03 96 01 00 00 03 9A") << "then the label from position 0";
    // Here data 0 is the position. This reply queues the query for position 1 behind the source ID
    // and input queries already waiting.
    Reply(driver, 3, 0x96, 0, 'C');
    EXPECT_EQ(After(driver, 26), "10 02 03 96 00 00 00 03 99") << "the source ID query";
    // Same command code 0x96 as the label reply; the driver takes it as the source ID because that
    // query is the one pending.
    Reply(driver, 3, 0x96, 0, 2);
    EXPECT_EQ(driver.GetMonitor(3).sourceId, 2);
    EXPECT_EQ(After(driver, 26), "10 02 03 83 00 00 00 03 86") << "the input query";
    Reply(driver, 3, 0x83, 0, 1);
    const std::string rest = "AM 12";
    // Position 0 brought the "C"; these five replies bring "AM 12", and the follow-up queries wait
    // 10 ms rather than 25.
    for (size_t position = 1; position <= 5; ++position)
    {
        const auto bytes = Monitor::BuildMessage({0, 3, 0x96, 1, static_cast<uint8_t>(position), 0});
        EXPECT_EQ(After(driver, 11), Hex(std::string(bytes.begin(), bytes.end()))) << position;
        Reply(driver, 3, 0x96, static_cast<uint8_t>(position), static_cast<uint8_t>(rest[position - 1]));
    }
    EXPECT_EQ(After(driver, 501), "") << "the sixth reply completes the label";
    EXPECT_EQ(LabelAfterQueues(in, 8), "CAM 12");
}

TEST_F(TvLogicTest, TheReceiverFindsRepliesBetweenLostAndGarbledBytes)
{
    struct Case
    {
        const char* name;
        const char* bytes;
        int replies;
    };
    // In the garbage case FF, 03 and the first 10 are dropped and the second 10 starts the frame.
    // In the lost-byte case 83 stands where 03 belongs, so those eight bytes are skipped one by
    // one and the next reply is found whole.
    const std::vector<Case> cases = {
        {"one reply", "10 02 01 81 00 01 00 03 83", 1},
        {"split anywhere is the same", "10 02 01 81 00 01 00 03 83 10 02 01 81 00 01 00 03 83", 2},
        {"garbage before it", "FF 03 10 10 02 01 81 00 01 00 03 83", 1},
        {"a reply that lost a byte is skipped", "10 02 01 81 00 01 03 83 10 02 01 81 00 01 00 03 83", 1},
        {"a wrong checksum", "10 02 01 81 00 01 00 03 84 10 02 01 81 00 01 00 03 83", 1},
    };
    for (const Case& c : cases)
    {
        // A new receiver for each case, so that no leftover bytes carry over.
        Monitor::CReceiver receiver;
        int replies = 0;
        for (const char byte : test_support::Bytes(c.bytes))
            replies += receiver.Feed(static_cast<uint8_t>(byte)) ? 1 : 0;
        EXPECT_EQ(replies, c.replies) << c.name;
    }
}

TEST_F(TvLogicTest, ReadBackPositionsOutsideTheLabelAndForeignMonitorsChangeNothing)
{
    CSerial_UMD_TVLogic& driver = MakeMonitor();
    Request(driver, {reflect_test::Directory()}, 0);
    After(driver, 26);
    Reply(driver, 0, 0x81, 0, 0);
    After(driver, 26);  // the label query of position 0
    // The pending command is the label query, so this reply does reach the label code and is
    // turned away there by its position.
    Reply(driver, 0, 0x96, 9, 'X');
    EXPECT_EQ(driver.GetMonitor(0).labelRead[9], 0) << "position 9 is not stored";
    // No record exists for monitor 20, yet its frame is valid and communication is reported before
    // the number is checked.
    Reply(driver, 20, 0x81, 0, 1);
    EXPECT_TRUE(driver.IsItemOnline()) << "a reply for monitor 20 counts as good communication";
}

}  // namespace tvlogic_umd_test
