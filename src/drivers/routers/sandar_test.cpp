// Sandar: frames byte for byte, ACK/NAK pacing, M and S messages, digit modes, polls and the
// connection sequence on a recording transport and a fake clock.
#include "drivers/routers/sandar.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace sandar_test {

using Sandar = router_driver_test::Recording<CSerial_XSwitch_Sandar>;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SReport;

// Expected frames come from the driver's own encoder, so the byte check in EncodedAndTakeTexts is
// what ties them to the wire format.
std::string Frame(std::string_view message) { return CSerial_XSwitch_Sandar::Encode(message); }
const std::string kAck(1, '\x06');
const std::string kNak(1, '\x15');

// Finds the protocol row, then builds a driver from it; the dynamic_cast shows that the row
// creates this class and not just some router driver.
TEST(SandarRegistration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-Sandar");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->defaultSettings, "9600,O,7,1");
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{{"Sandar", "Generic X-Switch"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_Sandar*>(item.get()), nullptr);
}

TEST(SandarFrames, EncodedAndTakeTexts)
{
    const std::string poll = Frame("Q");
    // "Q" is 0x51 and so is its sum, which goes out as the characters "5" (0x35) and "1" (0x31).
    EXPECT_EQ(Bytes(poll.begin(), poll.end()), (Bytes{0x02, 0x51, 0x35, 0x31, 0x03}));
    // Indexes count from 0, the texts from 1. The empty texts lie one past a limit: 999 needs four
    // digits, 99 needs three in two-digit mode, and layer 8 follows the last level.
    const std::tuple<int, int, int, bool, std::string> cases[] = {
        {5, 7, 2, true, "M006:---,---,008"},
        {5, 7, 0, true, "M006:008"},
        {5, 7, 2, false, "M06:--,--,08"},
        {998, 998, 0, true, "M999:999"},
        {999, 0, 0, true, ""},
        {0, 999, 0, true, ""},
        {99, 0, 0, false, ""},
        {0, 0, 8, true, ""},
    };
    for (const auto& [target, source, layer, three, text] : cases)
        EXPECT_EQ(CSerial_XSwitch_Sandar::TakeMessage(target, source, layer, three), text)
            << target << "/" << source << "/" << layer << "/" << three;
}

class SandarTest : public router_driver_test::DriverFixture<Sandar>
{
protected:
    // Binds three layers of eight targets and eight sources. Has to run before Connect, which uses
    // the driver attached here.
    Sandar& Make()
    {
        std::vector<CmLayer*> bound;
        for (int l = 0; l < 3; ++l)
        {
            CmLayer* layer = MakeLayer("L" + std::to_string(l), 8);
            for (int i = 0; i < 8; ++i)
            {
                MakeTarget("T" + std::to_string(l) + std::to_string(i), layer);
                MakeSource("S" + std::to_string(l) + std::to_string(i), layer);
            }
            bound.push_back(layer);
        }
        AttachDriver("Sandar", bound, {}).LoadSettings();
        return *driver;
    }
    /// Connects: the first poll answered, the router's "Q" answered, the start-up requests sent
    /// and acknowledged.
    void Connect()
    {
        driver->OnTick(1000);
        EXPECT_EQ(transport->TakeText(), std::vector<std::string>{Frame("Q")});
        EXPECT_TRUE(driver->HasCommProblem()) << "nothing was answered before";
        driver->Feed(kAck);
        driver->Feed(Frame("Q"));
        EXPECT_EQ(transport->TakeText(), (std::vector<std::string>{kAck, Frame("Q00")}));
        EXPECT_TRUE(driver->IsItemOnline());
        // Answers "Q00". Without it the next tick would find the line busy and return before "XR".
        driver->Feed(kAck);
        // Short enough to stay clear of the poll, which the "Q" above moved 20 s away.
        driver->OnTick(10);
        EXPECT_EQ(transport->TakeText(), std::vector<std::string>{Frame("XR")});
        driver->Feed(kAck);
        EXPECT_EQ(transport->TakeText(), std::vector<std::string>{Frame("SA")});
        driver->Feed(kAck);
        ASSERT_TRUE(driver->IsConnected());
        driver->OnTick(10);  // the new configuration: every level's table
        std::vector<std::string> tables = transport->TakeText();
        // The tick wrote the first request and queued seven. Each ACK releases one more, and the
        // eighth finds the queue empty and leaves the driver free to send.
        for (int i = 0; i < 8; ++i)
        {
            driver->Feed(kAck);
            for (std::string& more : transport->TakeText())
                tables.push_back(more);
        }
        EXPECT_EQ(tables.size(), 8u);
        EXPECT_EQ(tables.front(), Frame("SA"));
        EXPECT_EQ(tables.back(), Frame("SH"));
    }
};

TEST_F(SandarTest, TakesWaitForTheConnectionAndTheRoutersAnswer)
{
    Make();
    EXPECT_FALSE(driver->SetCrosspoint(4, 6, 2)) << "not connected";
    EXPECT_TRUE(transport->Take().empty());
    Connect();
    // Written at once, since Connect left the line free; the next take is accepted too but has to
    // queue behind it.
    EXPECT_TRUE(driver->SetCrosspoint(4, 7, 2));
    EXPECT_EQ(transport->TakeText(), std::vector<std::string>{Frame("M005:---,---,008")});
    EXPECT_TRUE(driver->SetCrosspoint(1, 1, 0));
    EXPECT_TRUE(transport->Take().empty()) << "waits for the answer";
    driver->Feed(kNak);  // refused: not repeated; the waiting take goes at the next tick
    EXPECT_TRUE(transport->Take().empty());
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeText(), std::vector<std::string>{Frame("M002:002")});
    // Refused by TakeMessage while still inside the cache range: index 999 is number 1000.
    EXPECT_FALSE(driver->SetCrosspoint(999, 0, 0)) << "past three digits";
    EXPECT_FALSE(driver->SetCrosspoint(0, 0, 8)) << "past the levels";
}

TEST_F(SandarTest, TargetAndLevelMessages)
{
    Make();
    Connect();
    driver->Feed(Frame("M003:002;---;004"));
    EXPECT_EQ(transport->TakeText(), std::vector<std::string>{kAck});
    // Reports read target, source, level, flags. The "---" field takes up level 1 without a
    // report, so 004 lands on level 2.
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{2, 1, 0, 0}, {2, 3, 2, 0}}));
    driver->Feed(Frame("M003:002;---;004"));
    EXPECT_TRUE(driver->TakeReports().empty()) << "unchanged";
    driver->Feed(Frame("SB:001,002,003,"));
    driver->Feed(Frame("SB:001,002,003,"));
    // Level "B" is 1 and the flags are 2; the commas are read like the semicolons above.
    const std::vector<SReport> table{{0, 0, 1, 2}, {1, 1, 1, 2}, {2, 2, 1, 2}};
    std::vector<SReport> twice = table;
    twice.insert(twice.end(), table.begin(), table.end());
    EXPECT_EQ(driver->TakeReports(), twice) << "status tables are reported every time";
    // Two digits learned from a message: takes follow.
    driver->Feed(Frame("M03:05"));
    EXPECT_FALSE(driver->IsThreeDigits());
    // The cached source of this target was number 2, so 05 counts as a change.
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{2, 4, 0, 0}}));
    transport->Take();
    EXPECT_TRUE(driver->SetCrosspoint(4, 6, 1));
    EXPECT_EQ(transport->TakeText(), std::vector<std::string>{Frame("M05:--,07")});
    EXPECT_FALSE(driver->SetCrosspoint(99, 0, 0)) << "past two digits";
    // A bad checksum and a short frame are refused with NAK and not handled.
    std::string bad = Frame("M004:009");
    // Changes the second check digit, so the sum no longer matches the text.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    driver->Feed(bad);
    // One character between STX and ETX is less than the minimum of three.
    driver->Feed(std::string("\x02" "Q\x03"));
    EXPECT_EQ(transport->TakeText(), (std::vector<std::string>{kNak, kNak}));
    EXPECT_TRUE(driver->TakeReports().empty());
}

TEST_F(SandarTest, SilentRouterIsPolledAndDisconnected)
{
    Make();
    Connect();
    // A valid frame pushes the poll 20 s away.
    driver->Feed(Frame("Q"));
    // Drops the ACK and "Q00"; the ACK fed next answers "Q00", so the line is free when the poll
    // falls due.
    transport->Take();
    driver->Feed(kAck);
    driver->OnTick(19999);
    EXPECT_TRUE(transport->Take().empty());
    driver->OnTick(1);
    EXPECT_EQ(transport->TakeText(), std::vector<std::string>{Frame("Q")});
    // Unanswered: the next poll 2 s later reports the problem and disconnects.
    driver->OnTick(2000);
    EXPECT_EQ(transport->TakeText(), std::vector<std::string>{Frame("Q")});
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_FALSE(driver->IsConnected());
    // "R" from the router asks for the start-up requests again.
    driver->Feed(kAck);
    driver->Feed(Frame("R"));
    EXPECT_TRUE(driver->IsItemOnline());
    transport->Take();
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeText(), std::vector<std::string>{Frame("XR")});
}

}  // namespace sandar_test
