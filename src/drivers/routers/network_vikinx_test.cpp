// Network VikinX: the start sequence on a fake clock, crosspoint and status lines, salvos.
#include "drivers/routers/network_vikinx.h"

#include <gtest/gtest.h>

#include <thread>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace network_vikinx_test {

using VikinX = router_driver_test::Recording<CSerial_XSwitch_Network_VikinX>;
using router_driver_test::SReport;
using Texts = std::vector<std::string>;

TEST(VikinXRegistration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-NetworkVikinX");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->title, "XSwitch - Network VikinX");
    EXPECT_STREQ(row->defaultSettings, "19200,N,8,1");
    EXPECT_EQ(row->GetDevices(),
              (std::vector<std::pair<std::string, std::string>>{{"Nevion", "VikinX"}, {"Network", "VikinX"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    // The cast proves that the row's factory built this very class and not merely some serial
    // item.
    auto* driver = dynamic_cast<CSerial_XSwitch_Network_VikinX*>(item.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetLayerCount(), 16);
}

// LF ends a line and is dropped, while a CR before it stays in the text, so whatever parses the
// line has to cope with a trailing CR.
TEST(VikinXLines, ReaderEndsLinesAtLfAndDropsOverlongRuns)
{
    VikinXLineReader reader;
    std::vector<std::string> lines;
    for (const char c : std::string("x l1 2 3\r\nping\n"))
        if (auto line = reader.Push(static_cast<uint8_t>(c)))
            lines.push_back(*line);
    EXPECT_EQ(lines, (std::vector<std::string>{"x l1 2 3\r", "ping"}));
    // Ten characters more than the buffer holds arrive without an LF. The LF after them must still
    // yield a line, a short one, which shows that the reader goes on working after an overrun.
    for (size_t i = 0; i < VikinXLineReader::kBufferSize + 10; ++i)
        reader.Push('a');
    auto line = reader.Push('\n');
    ASSERT_TRUE(line);
    EXPECT_LT(line->size(), 20u) << "the overlong run was dropped";
}

// Fixture that binds a driver to a model layer with 16 targets and 16 sources and can take it
// through its start on a fake clock, where time passes solely through OnTick.
class VikinXTest : public router_driver_test::DriverFixture<VikinX>
{
protected:
    VikinX& Make(const router_driver_test::Settings& settings = {})
    {
        layer = MakeLayer("V", 16);
        for (int i = 0; i < 16; ++i)
        {
            MakeTarget("T" + std::to_string(i), layer);
            MakeSource("S" + std::to_string(i), layer);
        }
        // The same model layer is bound as driver layers 0, 1 and 2. That gives the three status
        // requests in Start and keeps the accepted takes of these tests on levels 0 to 2.
        AttachDriver("VikinX", {layer, layer, layer}, settings).LoadSettings();
        driver->OnDocumentAttached();
        return *driver;
    }
    /// Through the start: ping at 1000 ms, "syntax v128", the status requests, each answered.
    void Start()
    {
        // Each tick lets the sequence move one stage on, and the line fed after it stands for the
        // router's answer; "ok" has no meaning of its own here.
        driver->OnTick(1000);
        driver->Feed("ok\n");
        driver->OnTick(1);
        driver->Feed("ok\n");
        driver->OnTick(1);  // configuration changed: status requests
        for (int i = 0; i < 3; ++i)
            driver->Feed("ok\n");
        // Taking the text here also empties the transport, so a test that calls Start sees just
        // what its own steps write. The level numbers come from the offset, so this check holds
        // for "LayerOffset" 0 as well.
        EXPECT_EQ(transport->TakeText(), (Texts{"ping\n\n", "syntax v128\n\n", "s l" + std::to_string(driver->GetLayerOffset()) + " \n\n",
                                                "s l" + std::to_string(driver->GetLayerOffset() + 1) + " \n\n",
                                                "s l" + std::to_string(driver->GetLayerOffset() + 2) + " \n\n"}));
        EXPECT_TRUE(driver->IsSyntaxSent());
    }
    void Salvo(const std::vector<std::tuple<int, int, int>>& takes)
    {
        // Takes are given as target, source, level, whereas the line on the wire names the level,
        // the source and then the target: {5, 3, 0} becomes "x l1 3 5". Nothing is checked here
        // about the text; callers do that.
        driver->BeginSalvo();
        for (const auto& [target, source, level] : takes)
            EXPECT_TRUE(driver->SetCrosspoint(target, source, level));
        driver->ExecuteSalvo();
    }
    CmLayer* layer = nullptr;
};

TEST_F(VikinXTest, StartTimeline)
{
    Make();
    EXPECT_FALSE(driver->SetCrosspoint(1, 1, 0)) << "before syntax v128";
    struct SStep
    {
        uint32_t tickMs;
        const char* line;  // received before the tick
        Texts sent;
        bool problem;
    };
    // Ticks add up: the ping goes out at 1000 ms, "syntax v128" at 1001 and the status requests at
    // 1002. The next ping follows 2000 ms later, at 3002. The problem flag clears once "pong" has
    // arrived.
    const SStep steps[] = {
        {999, nullptr, {}, false},
        {1, nullptr, {"ping\n\n"}, true},               // not idle at the first poll: a problem
        {1, nullptr, {"syntax v128\n\n"}, true},
        {1, "pong\n", {"s l1 \n\n", "s l2 \n\n", "s l3 \n\n"}, false},  // configuration changed
        {1999, "x l1 3 4\n", {}, false},
        {1, nullptr, {"ping\n\n"}, false},
    };
    for (const SStep& step : steps)
    {
        // The line goes in before the tick, so the tick already counts it as received.
        if (step.line)
            driver->Feed(step.line);
        driver->OnTick(step.tickMs);
        EXPECT_EQ(transport->TakeText(), step.sent) << step.tickMs;
        EXPECT_EQ(driver->HasCommProblem(), step.problem) << step.tickMs;
    }
    EXPECT_TRUE(driver->SetCrosspoint(1, 1, 0));
    // 3000 ms without a line: a failure, and the same (idle) tick sends "syntax v128" again.
    driver->Feed("x\n");
    // The line "x" restarts the silence count, so 2999 ms is the last moment without a failure and
    // one more millisecond reaches the limit of 3000.
    driver->OnTick(2999);
    EXPECT_FALSE(driver->HasCommProblem());
    // Drops what the long tick wrote, so that the check below sees the text of the 1 ms tick
    // alone.
    transport->TakeText();
    driver->OnTick(1);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_EQ(transport->TakeText(), (Texts{"syntax v128\n\n"}));
    // 5000 ms without a line once lines came: the item restarts.
    driver->OnTick(2000);
    // 2999 + 1 + 2000 ms have passed since the line "x", which is exactly the 5000 ms limit.
    EXPECT_EQ(driver->restarts, (std::vector<std::string>{"protocol"}));
}

TEST_F(VikinXTest, CrosspointAndStatusLinesReportChanges)
{
    Make();
    Start();
    struct SCase
    {
        const char* line;
        std::vector<SReport> reports;
    };
    // The cases share one driver and depend on their order: a repeated line reports nothing
    // because the source is already known. Reports hold target, source and layer index, so "x l1
    // 12 4" gives target 4, source 12, layer 0. A status line lists sources from target 0 on, and
    // its second run reports just target 2, the one that changed.
    const SCase cases[] = {
        {"x l1 12 4\n", {{4, 12, 0, 0}}},
        {"x l1 12 4\n", {}},
        {"x l0 12 4\n", {}},                       // level 0 ignored
        {"x l3,1 5 6\n", {{6, 5, 2, 0}}},          // the first level of a list
        {"x l1 d 7\n", {{7, CSerial_XSwitch::kParkSource, 0, 0}}},
        {"x l1 d 7\n", {}},
        {"x l1 4097 8\n", {}},                     // stored, not reported
        {"x l17 1 1\n", {}},                       // no such layer
        {"x l1 1 4096\n", {}},
        {"x l1 12345678901234567890123456789012 1\n", {}},  // a token over 31 characters
        {"s l2 3 d 5\r\n", {{0, 3, 1, 2}, {1, CSerial_XSwitch::kParkSource, 1, 2}, {2, 5, 1, 2}}},
        {"s l2 3 d 6\n", {{2, 6, 1, 2}}},
        {"hello\n", {}},
    };
    for (const SCase& c : cases)
    {
        driver->Feed(c.line);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.line;
    }
    // A take forgets the known source: the router's answer is reported again.
    Salvo({{4, 12, 0}});
    driver->Feed("x l1 12 4\n");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{4, 12, 0, 0}}));
}

TEST_F(VikinXTest, SalvosNameTheirLevelsAndDisconnectsGoAsD)
{
    Make();
    Start();
    // Levels 0 and 2 carry the same target and source and are merged into one line, "l1,3"; the
    // take of target 6 differs and gets its own line.
    Salvo({{5, 3, 0}, {5, 3, 2}, {6, 1, 1}});
    EXPECT_EQ(transport->TakeText(), (Texts{"x l1,3 3 5\n\n", "x l2 1 6\n\n"}));
    // Source 1024 and source -1 both go out as "d", the disconnect.
    Salvo({{7, 1024, 0}, {8, -1, 0}});
    EXPECT_EQ(transport->TakeText(), (Texts{"x l1 d 7\n\n", "x l1 d 8\n\n"}));
    // Layer indexes run from 0 to 15, so 16 is refused.
    EXPECT_FALSE(driver->SetCrosspoint(1, 1, 16));
    // Bits 0 and 2 of the mask plus the default offset of 1 name levels 1 and 3.
    EXPECT_EQ(driver->LevelList(0b101), "l1,3");
}

TEST_F(VikinXTest, HonorAcknowledgeWritesOneCommandPerLine)
{
    Make({{"Honor Acknowledge", "true"}});
    Start();
    // One more answer than Start feeds is needed before the driver is idle; without it the first
    // take below would have to wait.
    driver->Feed("ok\n");  // idle
    Salvo({{1, 1, 0}, {2, 2, 0}, {3, 3, 0}});
    // Two of the three commands stay queued, and each line from the router releases one.
    EXPECT_EQ(transport->TakeText(), (Texts{"x l1 1 1\n\n"}));
    driver->Feed("x l1 1 1\n");
    EXPECT_EQ(transport->TakeText(), (Texts{"x l1 2 2\n\n"}));
    driver->Feed("x l1 2 2\n");
    EXPECT_EQ(transport->TakeText(), (Texts{"x l1 3 3\n\n"}));
    driver->Feed("x l1 3 3\n");
    EXPECT_TRUE(transport->TakeText().empty());
    EXPECT_TRUE(driver->IsIdle());
}

TEST_F(VikinXTest, LayerOffsetIsReadAndWrittenBack)
{
    // With offset 0 the layer index goes out unchanged, so layer 0 is "l0" instead of "l1".
    Make({{"LayerOffset", "#0"}});
    EXPECT_EQ(driver->GetLayerOffset(), 0);
    Start();
    Salvo({{5, 3, 0}});
    EXPECT_EQ(transport->TakeText(), (Texts{"x l0 3 5\n\n"}));
}

TEST_F(VikinXTest, ConcurrentSalvosAndLinesThenDestroyedWithCommandsQueued)
{
    Make({{"Honor Acknowledge", "true"}});
    Start();
    // Takes from a second thread run against lines fed from this one. How they interleave is open,
    // so no text is compared; Salvo still checks that each take is accepted.
    std::thread takes([&] {
        for (int i = 0; i < 100; ++i)
            Salvo({{i % 16, i % 7, i % 3}});
    });
    for (int i = 0; i < 100; ++i)
        driver->Feed("x l1 " + std::to_string(i % 7) + " " + std::to_string(i % 16) + "\n");
    // The thread uses the driver through the fixture, so it must end before the driver is
    // destroyed, whatever is still queued then.
    takes.join();
    driver.reset();
}

}  // namespace network_vikinx_test
