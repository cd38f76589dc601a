// Datatek D-2800: a command one character per echo, answer lines, the start sequence, polls and
// the lost router, against a scripted router on elapsed-time ticks.
#include "drivers/routers/datatek.h"

#include <gtest/gtest.h>

#include <functional>

#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace datatek_test {

using Datatek = router_driver_test::Recording<CSerial_XSwitch_Datatek>;
using router_driver_test::SReport;
using Reports = std::vector<SReport>;
using Texts = std::vector<std::string>;

/// The answer line to a command: target 5 shows source 3 on every level (a multi-part answer),
/// the other targets source 0; a switch answers its source.
std::string Answer(const std::string& command)
{
    if (command.rfind("T005A", 0) == 0)
        return "\nR,1,5,3,3,3,3,3,3,3,3,0,0\r\n";
    if (command[0] == 'T')
        return "\nR,0," + std::to_string(std::stoi(command.substr(1, 3))) + ",0,0,0,0,0,0,0,0,0,0\r\n";
    if (command[0] == 'Q')
        return "\nR" + std::to_string(std::stoi(command.substr(5, 3))) + "\r\n";
    return "\nR\r\n";
}

class DatatekTest : public router_driver_test::DriverFixture<Datatek>
{
protected:
    void Make()
    {
        CmLayer* layer = MakeLayer("V", 16);
        for (int i = 0; i < 16; ++i)
        {
            MakeTarget("T" + std::to_string(i), layer);
            MakeSource("S" + std::to_string(i), layer);
        }
        AttachDriver("Datatek", {layer}, {}).LoadSettings();
    }
    /// Echoes what is written (through `echo`) and answers each echoed command; returns the
    /// commands the router heard.
    Texts Serve(bool answering = true, const std::function<uint8_t(uint8_t)>& echo = [](uint8_t b) { return b; })
    {
        Texts heard;
        for (int rounds = 0; rounds < 100000; ++rounds)
        {
            const auto writes = transport->Take();
            if (writes.empty())
                break;
            for (const auto& write : writes)
                for (const uint8_t byte : write)
                {
                    EXPECT_EQ(write.size(), 1u) << "one character per echo";
                    m_Command.push_back(static_cast<char>(byte));
                    if (!answering)
                        continue;
                    driver->Feed(std::string(1, static_cast<char>(echo(byte))));
                    if (byte == '\r')
                    {
                        heard.push_back(std::exchange(m_Command, {}));
                        driver->Feed(Answer(heard.back()));
                    }
                }
        }
        return heard;
    }
    /// Ticks of `stepMs` for `totalMs`, serving after each.
    Texts Run(uint32_t totalMs, uint32_t stepMs = 10, bool answering = true)
    {
        Texts heard;
        for (uint32_t t = 0; t < totalMs; t += stepMs)
        {
            driver->OnTick(stepMs);
            for (std::string& command : Serve(answering))
                heard.push_back(std::move(command));
        }
        return heard;
    }
    /// Through the start: the abort, the start command and the 200 queries (one per tick).
    void Start()
    {
        const Texts heard = Run(3100);
        ASSERT_GE(heard.size(), 3u);
        EXPECT_EQ(heard[0], "\x7F\r");
        EXPECT_EQ(heard[1], "?000\r");
        EXPECT_EQ(heard[2], "T000A\r");
        EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](const std::string& c) { return c[0] == 'T'; }), 200);
        const auto at = std::find(heard.begin(), heard.end(), "T005A\r");
        ASSERT_NE(at, heard.end());
        EXPECT_EQ(*(at + 1), "C\r") << "a multi-part answer is continued";
        EXPECT_TRUE(driver->IsInitialised());
        EXPECT_TRUE(driver->IsItemOnline());
    }

    std::string m_Command;
};

TEST_F(DatatekTest, StartsQueriesAndReportsEveryLevel)
{
    Make();
    EXPECT_FALSE(driver->SetCrosspoint(1, 1, 0)) << "refused before the start command";
    Start();
    const Reports reports = driver->TakeReports();
    for (int level = 0; level < 8; ++level)
    {
        EXPECT_NE(std::find(reports.begin(), reports.end(), SReport{5, 3, level}), reports.end()) << level;
        EXPECT_NE(std::find(reports.begin(), reports.end(), SReport{199, 0, level}), reports.end()) << level;
    }
}

// Answer lines fed after the start: what is reported and what is sent next.
TEST_F(DatatekTest, AnswerLines)
{
    Make();
    Start();
    driver->TakeReports();
    struct Case
    {
        std::string bytes;
        Reports reports;
        Texts sent;
    };
    const std::vector<Case> cases = {
        {"\nR,1,5,3,3,3,3,3,3,3,3,0,0\r\n", {}, {"C\r"}},  // unchanged: nothing reported
        {"\nR,0,6,1,2,3,4,5,6,7,8,0,0\r\n", {}, {}},  // field 1 is 0 and no query is pending
        {"\nR,1,6,1,2,3,4,5,6,7,8,0,0\r\n", {{6, 1, 0}, {6, 2, 1}, {6, 3, 2}, {6, 4, 3}, {6, 5, 4}, {6, 6, 5}, {6, 7, 6}, {6, 8, 7}}, {"C\r"}},
        {"\nR,1,7,2000,,9,9,9,9,9,9,0,0\r\n", {{7, 9, 2}, {7, 9, 3}, {7, 9, 4}, {7, 9, 5}, {7, 9, 6}, {7, 9, 7}}, {"C\r"}},
        {"\nR,1,8,3,3\r\n", {}, {"C\r"}},       // another field count reports nothing
        {"\nR,0,9,4,4,4,4,4,4,4,4,0,0\n", {}, {}},  // no carriage return: dropped
        {"junk\nR12\r\n", {}, {}},              // "R<n>" only answers a switch
        {"\n" + std::string(5000, 'R') + "\r\n", {}, {}},
    };
    for (const Case& c : cases)
    {
        driver->Feed(c.bytes);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.bytes.substr(0, 40);
        EXPECT_EQ(Serve(), c.sent) << c.bytes.substr(0, 40);
    }
}

TEST_F(DatatekTest, SwitchIsSentPerEchoAndRefusedOutsideTheWireRange)
{
    Make();
    Start();
    driver->TakeReports();
    struct Case
    {
        int target, source, level;
    };
    for (const Case& c : std::vector<Case>{{1000, 1, 0}, {-1, 1, 0}, {1, 1000, 0}, {1, -1, 0}, {1, 1, 8}, {1, 1, -1}})
        EXPECT_FALSE(driver->SetCrosspoint(c.target, c.source, c.level)) << c.target << " " << c.source << " " << c.level;
    ASSERT_TRUE(driver->SetCrosspoint(12, 7, 2));
    EXPECT_EQ(transport->TakeText(), (Texts{"Q"})) << "only the first character before its echo";
    // A wrong echo still advances the command and is then answer data.
    driver->Feed("x");
    m_Command = "Q";
    EXPECT_EQ(Serve(), (Texts{"Q0122007\r"}));
    EXPECT_EQ(driver->TakeReports(), (Reports{{12, 7, 2}}));
    ASSERT_TRUE(driver->SetCrosspoint(12, 7, 2));
    EXPECT_EQ(Serve(), (Texts{"Q0122007\r"}));
    EXPECT_EQ(driver->TakeReports(), Reports{}) << "the cache held the source";
}

TEST_F(DatatekTest, SilentRouterIsAbortedAndStartedAgain)
{
    Make();
    Start();
    EXPECT_EQ(Run(2000), (Texts{"C\r"})) << "a poll when idle";
    Run(4000, 10, false);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_FALSE(driver->IsInitialised());
    m_Command.clear();
    const Texts heard = Run(2100);
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[0], "\x7F\r");
    EXPECT_EQ(heard[1], "?000\r");
    EXPECT_TRUE(driver->IsInitialised());
    EXPECT_TRUE(driver->IsItemOnline());
}

TEST_F(DatatekTest, DestroyedWithSwitchesPending)
{
    Make();
    Start();
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(driver->SetCrosspoint(i, i, i % 8));
    EXPECT_GT(driver->GetTransmitCount(), 0u);
    driver.reset();
    EXPECT_EQ(transport->Take().size(), 1u) << "only the first switch's first character went out";
}

}  // namespace datatek_test
