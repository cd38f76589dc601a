// Studer TDM-56: interrogations and takes through exchanges that end on ACK/ERROR and CR, the
// sweep, the silent router's resets, on elapsed-time ticks.
#include "drivers/routers/studer_tdm56.h"

#include <gtest/gtest.h>

#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace studer_tdm56_test {

using Tdm = router_driver_test::Recording<CSerial_XSwitch_Studer_TDM56>;
using router_driver_test::SReport;
using Reports = std::vector<SReport>;
using Texts = std::vector<std::string>;

class Tdm56Test : public router_driver_test::DriverFixture<Tdm>
{
protected:
    void Make() { AttachDriver("TDM", {MakeLayer("A", 64)}, {}).LoadSettings(); }
    /// Past the start hold-off, the first interrogation sent and answered for target 0 from
    /// router source `source`, the exchange ended.
    void Online(int source = 1)
    {
        // The 5000 ms use up the start hold-off. The received characters hold the driver back for
        // 200 ms more, and the tick that ends this already queues the interrogation of target 1,
        // which is the next text the tests find.
        driver->OnTick(5000);
        ASSERT_EQ(transport->TakeText(), Texts{"\rcnx? 0\n"});
        driver->Feed("<==  0," + std::to_string(source) + "\nACK\n\r");
        driver->OnTick(200);
        driver->TakeReports();
    }
};

TEST_F(Tdm56Test, SilentRouterIsInterrogatedDirectlyAndResetEveryTwoSeconds)
{
    Make();
    const router_driver_test::STimelineStep steps[] = {
        {"the start hold-off", nullptr, 4999, {}},
        {"then target 0 at once", nullptr, 1, {"\rcnx? 0\n"}},
        {"waiting for the answer", nullptr, 1999, {}},
        {"<<Reset>> and again", nullptr, 1, {"\rcnx? 0\n"}},
        {"waiting", nullptr, 1999, {}},
        {"<<Reset>> and again", nullptr, 1, {"\rcnx? 0\n"}},
    };
    router_driver_test::RunTimeline(*driver, steps, [&] { return transport->TakeText(); });
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_FALSE(driver->SetCrosspoint(1, 1, 0)) << "refused while the router does not answer";
}

TEST_F(Tdm56Test, AnswersReportMappedSources)
{
    Make();
    Online();
    EXPECT_TRUE(driver->IsItemOnline());
    struct Case
    {
        const char* line;
        Reports reports;
    };
    // Numbers are hexadecimal: 1F is 31 and 45 is 69, which modulo 64 leaves 5. 7F is 127, the
    // last target stored, and 80 is one too far. The cases share one driver, so the repeated line
    // reports nothing.
    const Case cases[] = {
        {"<==  1F,0\n", {{31, 63, 0}}},
        {"<==  1F,45\n", {{31, 5, 0}}},
        {"<==  1F,45\n", {}},
        {"<==  7f,3\r\n", {{127, 3, 0}}},
        {"<==  80,3\n", {}},     // past the known targets
        {"<==  x,3\n", {}},      // unreadable
        {"<==  2\n", {}},
        {"hello\n", {}},
    };
    for (const Case& c : cases)
    {
        driver->Feed(c.line);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.line;
    }
}

TEST_F(Tdm56Test, TakesWaitForTheExchangeAndAreReportedOnAck)
{
    Make();
    Online();
    ASSERT_TRUE(driver->SetCrosspoint(31, 3, 0));
    ASSERT_TRUE(driver->SetCrosspoint(5, 64, 0));
    EXPECT_FALSE(driver->SetCrosspoint(64, 1, 0));
    EXPECT_FALSE(driver->SetCrosspoint(-1, 1, 0));
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeText(), Texts{"\rcnx? 1\n"}) << "the interrogation queued before them";
    driver->Feed("<==  1,1\nACK\n\r");
    driver->TakeReports();
    driver->OnTick(200);
    EXPECT_EQ(transport->TakeText(), Texts{"\rcnx 1F,3\n"});
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeText(), Texts{}) << "one exchange at a time";
    driver->Feed("ACK\n");
    EXPECT_EQ(driver->TakeReports(), (Reports{{31, 3, 0}}));
    // These 500 ms clear the hold-off of the take, so only the open exchange can keep the
    // disconnect waiting.
    driver->OnTick(500);
    EXPECT_EQ(transport->TakeText(), Texts{}) << "the exchange ends only at the CR";
    driver->Feed("\r");
    driver->OnTick(200);
    EXPECT_EQ(transport->TakeText(), Texts{"\rdcnx 5\n"});
    // SetCrosspoint already stored -1 for target 5, so this ACK is no change.
    driver->Feed("ACK\n\r");
    EXPECT_EQ(driver->TakeReports(), Reports{}) << "a disconnect changes nothing in the model";
    // An ERROR ends the exchange as well; the take is not reported.
    ASSERT_TRUE(driver->SetCrosspoint(7, 2, 0));
    driver->OnTick(500);
    EXPECT_EQ(transport->TakeText(), Texts{"\rcnx 7,2\n"});
    driver->Feed("ERROR\n\r");
    EXPECT_EQ(driver->TakeReports(), Reports{});
    // Two ticks are needed: the first finds the queue empty and queues the interrogation, the
    // second sends it.
    driver->OnTick(500);
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeText(), Texts{"\rcnx? 2\n"}) << "the sweep goes on";
}

TEST_F(Tdm56Test, SweepEndsAfterTarget55AndStartsOverAtZero)
{
    Make();
    Online();
    // Answer every interrogation at once.
    for (int i = 0; i < 400 && driver->IsSweeping(); ++i)
    {
        driver->OnTick(200);
        // The substr drops "\rcnx?" and the line feed but keeps the space: "\rcnx? 1F\n" becomes
        // "<==  1F,1", with the two spaces the parser counts on.
        for (const std::string& text : transport->TakeText())
            driver->Feed("<== " + text.substr(5, text.size() - 6) + ",1\nACK\n\r");
    }
    EXPECT_FALSE(driver->IsSweeping());
    EXPECT_EQ(driver->GetPollIndex(), 56);
    driver->OnTick(200);
    EXPECT_EQ(transport->TakeText(), Texts{});
    // After the sweep: one interrogation per 2000 ms of silence, from target 0 again.
    driver->OnTick(2000);
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeText(), Texts{"\rcnx? 0\n"});
}

TEST_F(Tdm56Test, UnansweredInterrogationGoesBackToTargetZeroThenResets)
{
    Make();
    Online();
    // The first tick sends the interrogation queued by Online, the second finds the exchange open
    // and sends nothing.
    driver->OnTick(10);
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeText(), Texts{"\rcnx? 1\n"});
    driver->OnTick(2000);  // <<Last>>: back to target 0, no sweep
    EXPECT_FALSE(driver->IsSweeping());
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(10);
    EXPECT_EQ(transport->TakeText(), Texts{"\rcnx? 0\n"});
    // The index is back at 0, so this second silence is the loss; the new interrogation goes out
    // in the same tick.
    driver->OnTick(2000);  // <<Reset>>
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_TRUE(driver->IsSweeping());
    EXPECT_FALSE(driver->IsCommunicationValid());
    EXPECT_EQ(transport->TakeText(), Texts{"\rcnx? 0\n"}) << "interrogated directly again";
    driver->Feed("<==  0,1\n");
    EXPECT_EQ(driver->TakeReports(), (Reports{{0, 1, 0}})) << "the sources were forgotten";
}

TEST_F(Tdm56Test, OverlongLineIsDropped)
{
    Make();
    Online();
    // The 4097th character empties the line, leaving 903 of the '<' in front of the answer. The
    // line then starts with "<<<" and not "<==", so it is unreadable.
    driver->Feed(std::string(5000, '<') + "<==  3,4\n");
    EXPECT_EQ(driver->TakeReports(), Reports{});
    driver->Feed("<==  3,4\n");
    EXPECT_EQ(driver->TakeReports(), (Reports{{3, 4, 0}}));
}

TEST_F(Tdm56Test, DestroyedWithTakesPending)
{
    Make();
    Online();
    // No tick follows, so the takes stay queued behind the interrogation from Online; hence at
    // least 20 and not exactly 20.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(driver->SetCrosspoint(i, i, 0));
    EXPECT_GE(driver->GetTransmitCount(), 20u);
    driver.reset();
    EXPECT_EQ(transport->TakeText().size(), 0u) << "nothing is written on destruction";
}

}  // namespace studer_tdm56_test
