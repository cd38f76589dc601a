// PESA P1N: messages byte for byte, fields, answers, salvos and the poll on a fake clock.
#include "drivers/routers/pesa_p1n.h"

#include <gtest/gtest.h>

#include <thread>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace pesa_p1n_test {

using P1N = router_driver_test::Recording<CSerial_XSwitch_Pesa_P1N>;
using router_driver_test::SReport;
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

/// The command texts of the written messages ("UD1", "IS1,(6,3,,3)").
Texts CommandsOf(const std::vector<std::string>& writes)
{
    // A write may hold several messages, so every completed text is collected. From
    // "P1N,0,C,UD1,", 12 characters long, the 8 of the header and the final comma are cut, leaving
    // "UD1".
    Texts commands;
    for (const std::string& write : writes)
    {
        p1n::Reader reader;
        for (const char c : write)
            if (auto text = reader.Push(static_cast<uint8_t>(c)))
                commands.push_back(text->substr(8, text->size() - 9));  // "P1N,0,C," .. ","
    }
    return commands;
}

TEST(P1NRegistration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-Pesa-P1N");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->title, "XSwitch - PESA P1N");
    EXPECT_STREQ(row->defaultSettings, "38400,E,8,1");
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{{"PESA", "PESA P1N"}}));
    // The unique_ptr owns the created driver; the cast pointer below only checks the concrete type
    // and reads the layer count.
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    auto* driver = dynamic_cast<CSerial_XSwitch_Pesa_P1N*>(item.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetLayerCount(), 32);
}

TEST(P1NFrames, MessagesByteForByte)
{
    const std::string poll = p1n::Encode("UD1");
    EXPECT_EQ(Bytes(poll.begin(), poll.end()),
              (Bytes{0x01, 0x50, 0x31, 0x4E, 0x2C, 0x30, 0x2C, 0x43, 0x2C, 0x55, 0x44, 0x31, 0x2C, 0x42, 0x43, 0x04}));
    // The header sums to 0x1C6 and the closing comma adds 0x2C. "URD" adds 0xEB, giving 0x2DD, and
    // "KCI" adds 0xD7, giving 0x2C9; the low bytes are the expected digits.
    const std::pair<const char*, const char*> checksums[] = {{"URD", "DD"}, {"KCI", "C9"}};
    for (const auto& [command, sum] : checksums)
    {
        const std::string message = p1n::Encode(command);
        EXPECT_EQ(message.substr(message.size() - 3, 2), sum) << command;
    }
    EXPECT_EQ(CSerial_XSwitch_Pesa_P1N::TakeCommand({5, 2, 0b101}), "IS1,(6,3,,3)");
    EXPECT_EQ(CSerial_XSwitch_Pesa_P1N::TakeCommand({0, 0, 0b1}), "IS1,(1,1)");
}

TEST(P1NFrames, FieldsKeepParenthesisedGroupsWhole)
{
    // The first two cases end in a comma after a group and get no extra field, while the third
    // ends in a comma after a plain field and gets an empty one.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"P1N,0,C,UD1,(6,0,3,0,,0,3,0),", {"P1N", "0", "C", "UD1", "6,0,3,0,,0,3,0"}},
        {"P1N,0,C,UD1,(1,0),(2,0,(x,y)),", {"P1N", "0", "C", "UD1", "1,0", "2,0,(x,y)"}},
        {"a,,b,", {"a", "", "b", ""}},
    };
    for (const auto& [text, fields] : cases)
        EXPECT_EQ(p1n::Fields(text), fields) << text;
}

TEST(P1NFrames, ReaderRefusesLowerCaseChecksumsAndOverlongMessages)
{
    const std::string good = p1n::Encode("URD");
    std::string lower = good;
    // The digits keep their value and change only in case, so this message fails on the letter
    // case alone.
    lower[lower.size() - 3] = 'd';
    lower[lower.size() - 2] = 'd';
    // The overlong message has no EOT of its own: the reader gives it up at the size limit, and
    // the SOH of the good message opens a new one.
    std::string overlong(1, '\x01');
    overlong += std::string(p1n::kBufferSize, 'A');
    overlong += good;  // a good message after it still reads
    const std::pair<std::string, size_t> cases[] = {{good, 1}, {lower, 0}, {"garbage" + good, 1}, {overlong, 1}};
    for (const auto& [bytes, count] : cases)
    {
        p1n::Reader reader;
        size_t messages = 0;
        for (const char c : bytes)
            messages += reader.Push(static_cast<uint8_t>(c)) ? 1 : 0;
        EXPECT_EQ(messages, count) << bytes.substr(0, 20);
    }
}

class P1NTest : public router_driver_test::DriverFixture<P1N>
{
protected:
    P1N& Make(const router_driver_test::Settings& settings = {})
    {
        layer = MakeLayer("P", 16);
        // All three driver layers are bound to the same layer object, so reports are told apart by
        // their layer number.
        AttachDriver("P1N", {layer, layer, layer}, settings).LoadSettings();
        return *driver;
    }
    // Answers share the framing of commands, so Encode can play the router's part.
    void Answer(std::string_view command) { driver->Feed(p1n::Encode(command)); }
    Texts Sent() { return CommandsOf(transport->TakeText()); }
    CmLayer* layer = nullptr;
};

TEST_F(P1NTest, AnswersReportPerLevelPositionOnce)
{
    Make();
    // Destination 6 and source 3 are 1-based and come out as 5 and 2; the empty second position
    // gives no report for layer 1.
    Answer("UD1,(6,0,3,0,,0,3,0)");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{5, 2, 0, 0}, {5, 2, 2, 0}}));
    // The same answer again matches the recorded sources and must stay silent.
    Answer("UD1,(6,0,3,0,,0,3,0)");
    EXPECT_TRUE(driver->TakeReports().empty());
    Answer("UD1,(0,0,3,0),(7,0,0,0,9,0)");  // destination 0 and source 0: no information
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{6, 8, 1, 0}}));
    Answer("URD,(8,0,1,0)");
    EXPECT_TRUE(driver->TakeReports().empty()) << "only UD1 answers carry crosspoints";
}

TEST_F(P1NTest, SalvoSendsEachEntryWithItsLevelsInOneWrite)
{
    // The number in the setting is zero-based here: "Layer-01" is the layer 1 that is refused
    // below.
    Make({{"Layer-01/Local", "true"}});
    driver->BeginSalvo();
    EXPECT_TRUE(driver->SetCrosspoint(5, 2, 0));
    EXPECT_TRUE(driver->SetCrosspoint(5, 2, 2));
    EXPECT_TRUE(driver->SetCrosspoint(7, 1, 0));
    EXPECT_FALSE(driver->SetCrosspoint(7, 1, 1)) << "a Local layer";
    EXPECT_FALSE(driver->SetCrosspoint(7, 1, 32));
    driver->ExecuteSalvo();
    // The first two takes share destination and source and merge into one command; the third has
    // another destination and gets its own. The refused takes leave no trace.
    EXPECT_EQ(CommandsOf(transport->TakeText()), (Texts{"IS1,(6,3,,3)", "UD1", "IS1,(8,2)", "UD1"}));
    // The take forgets the recorded source: the next answer reports it even unchanged.
    Answer("UD1,(6,0,3,0)");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{5, 2, 0, 0}}));
}

TEST_F(P1NTest, ConnectionRunningAndPollTimeline)
{
    Make();
    driver->OnConnected();
    EXPECT_EQ(Sent(), (Texts{"KCI", "URD", "UD1"}));
    // This tick sends "URD", which sets the poll timer to 500, and then counts its own
    // millisecond. The 498 of the next tick leave 1, so the poll goes out on the tick after that.
    driver->OnTick(1);
    EXPECT_EQ(Sent(), (Texts{"URD"})) << "the item became running";
    driver->OnTick(498);
    EXPECT_TRUE(Sent().empty());
    driver->OnTick(1);
    EXPECT_EQ(Sent(), (Texts{"UD1"}));
    // 11 s without an answer: lost, and silent until an answer comes.
    for (int i = 0; i < 21; ++i)
    {
        // The 21 rounds add 10.5 s to the 500 ms already passed, which makes 11 s since the
        // connection; only the answers keep the driver from being lost.
        Answer("UD1");
        driver->OnTick(500);
    }
    EXPECT_FALSE(driver->HasCommProblem());
    // Discards the polls sent so far; the 23 ticks that follow make 11.5 s of silence, past the
    // limit of 11 s.
    Sent();
    for (int i = 0; i < 23; ++i)
        driver->OnTick(500);
    EXPECT_TRUE(driver->HasCommProblem());
    Sent();
    driver->OnTick(500);
    driver->OnTick(500);
    EXPECT_TRUE(Sent().empty()) << "lost: nothing sent";
    Answer("UD1");
    EXPECT_TRUE(driver->IsItemOnline());
    // Being lost cleared the running flag, so this tick counts as a start and sends "URD"; the
    // next 500 ms use up the rest of the poll interval.
    driver->OnTick(1);
    driver->OnTick(500);
    EXPECT_EQ(Sent(), (Texts{"URD", "UD1"})) << "running again: URD, then the poll";
}

TEST_F(P1NTest, ConcurrentSalvosAndAnswersThenDestroyedWithASalvoPending)
{
    Make();
    // Salvos run on their own thread, as in the application, while answers arrive on this one, so
    // both use the layer tables at once. No crosspoints are compared, since their order depends on
    // the scheduling.
    std::thread salvos([&] {
        for (int i = 0; i < 100; ++i)
        {
            driver->BeginSalvo();
            driver->SetCrosspoint(i % 16, i % 5, i % 3);
            driver->ExecuteSalvo();
        }
    });
    // Destinations cover the same 16 entries as the salvos, shifted by one for the 1-based
    // protocol, so both threads meet on the same table entries.
    for (int i = 0; i < 100; ++i)
        Answer("UD1,(" + std::to_string(i % 16 + 1) + ",0," + std::to_string(i % 5 + 1) + ",0)");
    // The thread uses the driver by reference and must end before the driver is destroyed. The
    // last salvo is filled but never executed, so destruction happens with an entry still in the
    // list.
    salvos.join();
    driver->BeginSalvo();
    driver->SetCrosspoint(1, 1, 0);
    driver.reset();
}

}  // namespace pesa_p1n_test
