/*
 * Checks the Quartz driver against exact wire text, with time advanced by the tests and the
 * router's side fed in as bytes. TestNative replaces the driver's outlets, so crosspoint reports
 * and restart requests land in vectors, while written lines land in a capturing transport. The
 * fixture builds a small two-layer model, and Make adds a driver bound to it. A typical test calls
 * Establish, acts through Feed, OnTick or the salvo calls, and compares what TakeText and
 * TakeReports drain. Wire numbers start at 1 and model indexes at 0, so the two sides differ by
 * one.
 */
#include "drivers/routers/quartz_native.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/router_driver_test_support.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "model/signal_state.h"

namespace quartz_native_test {

using Lines = std::vector<std::string>;
using Report = std::tuple<int, int, int, int>;  // target, source, layer, flags
using Reports = std::vector<Report>;

using CaptureTransport = router_driver_test::CaptureTransport;

/// The driver with the configuration root given, its reports and restarts recorded.
class TestNative : public CSerial_XSwitch_Quartz_Native
{
public:
    explicit TestNative(CMatrix* root) : m_pRoot(root) {}
    CMatrix* GetDocumentMatrix(uint32_t) override { return m_pRoot; }
    // Records the four numbers and goes no further: the ticket is dropped and the model stays
    // unchanged.
    void ReportCrosspoint(int target, int source, int layer, int flags, std::unique_ptr<CxTicket>, bool) override
    {
        std::lock_guard hold(m_ReportLock);
        reports.emplace_back(target, source, layer, flags);
    }
    // Notes the request without restarting, so a timeline can go on after the connection timer
    // expires.
    void RequestRestart(const char* reason) override { restarts.emplace_back(reason); }

    // Swaps the list out under the lock, so a call returns just the reports since the previous
    // one.
    Reports TakeReports()
    {
        std::lock_guard hold(m_ReportLock);
        Reports taken;
        taken.swap(reports);
        return taken;
    }
    // Passes the text on byte by byte, so a line may be split over several calls. It takes no item
    // lock; a test with more than one thread has to hold it around the call.
    void Feed(std::string_view bytes)
    {
        for (const char c : bytes)
            ReceiveByte(static_cast<uint8_t>(c));
    }

    Reports reports;
    std::vector<std::string> restarts;

private:
    std::mutex m_ReportLock;
    // Not owned; the root has to outlive the driver.
    CMatrix* m_pRoot;
};

using Settings = std::map<std::string, std::string>;

// Layer A (8 slots): targets at 0, 2, 5, 6 and sources 0..7. Layer B (4 slots): targets 0, 1.
// Driver levels: 0 -> A, 1 -> B, 3 -> B marked Local; the others unbound.
class QuartzNativeTest : public ::testing::Test
{
protected:
    QuartzNativeTest()
    {
        m_A = MakeLayer(8);
        m_B = MakeLayer(4);
        for (int index : {0, 2, 5, 6})
            m_TargetsA[index] = MakeSignal([&](CmSignal* s) { return s->SetTargetLayer(m_A, index); });
        for (int index : {0, 1})
            MakeSignal([&](CmSignal* s) { return s->SetTargetLayer(m_B, index); });
        for (int index = 0; index < 8; ++index)
            m_SourcesA.push_back(MakeSignal([&](CmSignal* s) { return s->SetSourceIndex(m_A, index); }));
        m_Root.SetLayerCount(2);
        m_Root.GetLayers().SetAt(0, m_A);
        m_Root.GetLayers().SetAt(1, m_B);
        CSerial_Admin::OnConfigurationLoaded(Document());
    }
    ~QuartzNativeTest() override
    {
        // Drivers go first, because they hold a raw pointer to the root and are bound to its
        // layers.
        m_Drivers.clear();
        CSerial_Admin::OnConfigurationClosed(Document());
        for (CmSignal* signal : m_Signals)
            delete signal;
        // The root is a member and is destroyed after this body, so its entries are cleared before
        // the layers are deleted.
        m_Root.GetLayers().SetAt(0, nullptr);
        m_Root.GetLayers().SetAt(1, nullptr);
        delete m_A;
        delete m_B;
    }

    CmLayer* MakeLayer(int slots)
    {
        auto* layer = new CmLayer(&m_Root.GetCommissioner());
        layer->SetTargetCount(slots);
        layer->SetSourceCount(slots);
        layer->ResizeSlots();
        return layer;
    }
    // Place puts the new signal at its target or source index and returns whether that worked. The
    // signal enters m_Signals even if placing fails, so the destructor frees it in either case.
    template <class Place>
    CmSignal* MakeSignal(Place place)
    {
        auto* signal = new CmSignal(&m_Root.GetCommissioner());
        EXPECT_TRUE(place(signal));
        m_Signals.push_back(signal);
        return signal;
    }
    // The address of an int posing as a document: usable as an identity, but nothing may read
    // through it. Loading, closing and Make have to pass this same pointer to mean one
    // configuration.
    CMatrix_Document* Document() { return reinterpret_cast<CMatrix_Document*>(&m_Marker); }

    /// A running driver named "QN" with the bindings above and the extra settings; its writes go
    /// to m_Transport.
    TestNative& Make(const Settings& extra = {})
    {
        auto driver = std::make_unique<TestNative>(&m_Root);
        // Named before LoadSettings, which builds the default reflect identifier from the item
        // name: "QN" gives "Quartz QN".
        driver->SetDisplayName("QN");
        CSerial_AdminAccess::Configuration(*driver) = Document();
        CAttributes& settings = driver->GetSettings();
        settings.SetAttribute(layer_binding::AssociatedName(0, 0), m_A->GetRsn().Format());
        settings.SetAttribute(layer_binding::AssociatedName(1, 0), m_B->GetRsn().Format());
        // Level 3 shares layer B with level 1 but is marked Local below, so a skipped Local level
        // can be told from an unbound one.
        settings.SetAttribute(layer_binding::AssociatedName(3, 0), m_B->GetRsn().Format());
        settings.SetAttributeBool(layer_binding::LocalName(3), true);
        for (const auto& [name, value] : extra)
            settings.SetAttribute(name, value);
        // m_Transport follows the latest Make, so a test with two drivers has to copy the first
        // pointer before making the second.
        m_Transport = std::make_shared<CaptureTransport>();
        driver->AttachConnection(m_Transport);
        driver->LoadSettings();
        // The vector holds owning pointers, so a reference returned earlier stays valid when a
        // later Make grows it.
        m_Drivers.push_back(std::move(driver));
        return *m_Drivers.back();
    }

    /// Poll, answer, tick: established and clear to send. With `sweep` false the new
    /// configuration counts as seen already, so no interrogation starts.
    void Establish(TestNative& driver, bool sweep = false)
    {
        // Called for its effect: asking once uses up the new-configuration state.
        if (!sweep)
            driver.IsConfigurationChanged();
        // With honor acknowledge, the poll uses up the clear to send it has just set; the empty
        // answer gives it back, and the following tick turns it into the established state.
        driver.OnTick(CSerial_XSwitch_Quartz_Native::kFirstPollMs);
        driver.Feed(".A\r");
        driver.OnTick(1);
        // A failing ASSERT leaves this helper only, and the calling test goes on. The TakeText
        // after it drops the poll line, so tests start with nothing captured.
        ASSERT_TRUE(driver.IsEstablished());
        m_Transport->TakeText();
    }

    ScopedFakeClock m_Clock;
    CMatrix m_Root;
    CmLayer* m_A = nullptr;
    CmLayer* m_B = nullptr;
    std::map<int, CmSignal*> m_TargetsA;
    std::vector<CmSignal*> m_SourcesA;
    std::vector<CmSignal*> m_Signals;
    std::shared_ptr<CaptureTransport> m_Transport;
    std::vector<std::unique_ptr<TestNative>> m_Drivers;
    int m_Marker = 0;
};

// ---- settings and registry ----------------------------------------------------------------------

TEST_F(QuartzNativeTest, SettingsDefaultsAreStoredAndStoredValuesWin)
{
    TestNative& plain = Make();
    EXPECT_FALSE(plain.IsSalvoEnabled());
    EXPECT_TRUE(plain.IsHonorAcknowledge());
    EXPECT_EQ(plain.GetLockSync(), 0u);
    EXPECT_EQ(plain.GetDisconnectSource(), 10241);
    EXPECT_EQ(plain.GetProtectDeviceIdentifier(), 255);
    EXPECT_EQ(plain.GetReflectIdentifier(), "Quartz QN");
    std::string stored;
    for (const char* name : {"Lock Sync", "Disconnect Source", "Protect Device Identifier", "Reflect Identifier"})
        EXPECT_TRUE(plain.GetSettingText(name, stored)) << name;
    EXPECT_FALSE(plain.GetSettingText("Salvo Enabled", stored));

    // Numbers are stored with a leading "#", so "#3" reads back as 3. All six values differ from
    // the defaults, which shows that loading does not overwrite a stored one.
    TestNative& tuned = Make({{"Salvo Enabled", "True"},
                              {"Honor Acknowledge", "False"},
                              {"Lock Sync", "#3"},
                              {"Disconnect Source", "#99"},
                              {"Protect Device Identifier", "#7"},
                              {"Reflect Identifier", "Mirror"}});
    EXPECT_TRUE(tuned.IsSalvoEnabled());
    EXPECT_FALSE(tuned.IsHonorAcknowledge());
    EXPECT_EQ(tuned.GetLockSync(), 3u);
    EXPECT_EQ(tuned.GetDisconnectSource(), 99);
    EXPECT_EQ(tuned.GetProtectDeviceIdentifier(), 7);
    EXPECT_EQ(tuned.GetReflectIdentifier(), "Mirror");
}

// Goes from the protocol key to the table row and from the row to a new driver, which must point
// back to that very row.
TEST(QuartzNativeRegistry, FactoryCreatesTheDriverForItsKey)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-QuartzNative");
    ASSERT_NE(row, nullptr);
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    auto* driver = dynamic_cast<CSerial_XSwitch_Quartz_Native*>(item.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetLayerCount(), 16);
    EXPECT_EQ(driver->GetProtocol(), row);
}

// ---- supervision --------------------------------------------------------------------------------

struct Step
{
    uint32_t tickMs;           // 0: no tick
    const char* feed;          // null: nothing received
    Lines writes;              // written by the step
    bool established;
    bool problem;              // a communication problem is the last report
    // Running total since the driver was made, not the number in this step.
    size_t restarts;
};

// Runs a step's tick first and its bytes second, then compares. TakeText drains the transport, so
// writes belong to one step, while the problem state and restart count carry over. An empty writes
// list demands silence.
void RunTimeline(TestNative& driver, CaptureTransport& transport, const std::vector<Step>& steps)
{
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const Step& step = steps[i];
        if (step.tickMs)
            driver.OnTick(step.tickMs);
        if (step.feed)
            driver.Feed(step.feed);
        EXPECT_EQ(transport.TakeText(), step.writes) << "step " << i;
        EXPECT_EQ(driver.IsEstablished(), step.established) << "step " << i;
        EXPECT_EQ(driver.HasCommProblem(), step.problem) << "step " << i;
        EXPECT_EQ(driver.restarts.size(), step.restarts) << "step " << i;
    }
}

TEST_F(QuartzNativeTest, SupervisionTimelineWithHonorAcknowledge)
{
    TestNative& driver = Make();
    driver.IsConfigurationChanged();  // no sweep in this timeline
    // Ticks are relative: 999 + 1 reaches the first poll at 1000 ms, and 5 + 1995 the next one
    // 2000 ms later. The ".E" arms the connection timer with 10000 ms, which 9999 + 1 uses up. The
    // 9999 ms tick spans several poll intervals but writes one poll, and it reports no problem
    // because ".E" had answered the previous one.
    RunTimeline(driver, *m_Transport,
                {
                    {999, nullptr, {}, false, false, 0},
                    {1, nullptr, {".#01\r"}, false, true, 0},    // first poll: nothing was answered yet
                    {0, ".A\r", {}, false, false, 0},            // any line: valid communication
                    {5, nullptr, {}, true, false, 0},            // clear to send at a tick: established
                    {1995, nullptr, {".#01\r"}, true, false, 0}, // poll 2000 ms after the empty answer
                    {2000, nullptr, {".#01\r"}, false, true, 0}, // still unanswered: problem
                    {0, ".E\r", {}, false, false, 0},
                    {9999, nullptr, {".#01\r"}, false, false, 0},
                    {1, nullptr, {}, false, false, 1},           // 10 s without a line: restart
                });
    EXPECT_EQ(driver.restarts, std::vector<std::string>{"protocol"});
}

TEST_F(QuartzNativeTest, WithoutHonorAcknowledgeSilenceOfThreeSecondsIsAProblem)
{
    TestNative& driver = Make({{"Honor Acknowledge", "False"}});
    driver.IsConfigurationChanged();
    // Clear to send stays set here, so the tick after the poll establishes without an answer,
    // while the problem lasts until a line arrives. The ".U" line sets the answer timer to 3000
    // ms; the 2999 ms tick leaves 1 ms for the last step.
    RunTimeline(driver, *m_Transport,
                {
                    {1000, nullptr, {".#01\r"}, false, true, 0},
                    {1, nullptr, {}, true, true, 0},             // the tick after the poll establishes
                    {0, ".UV1,1\r", {}, true, false, 0},
                    {2999, nullptr, {".#01\r"}, true, false, 0},
                    // The answer timer expired: a problem. Clear to send stays on without
                    // acknowledgements, so the same tick makes the driver established again.
                    {1, nullptr, {}, true, true, 0},
                });
}

TEST_F(QuartzNativeTest, ResetPollingSendsTcAfterHalfASecond)
{
    TestNative& driver = Make();
    Establish(driver);
    driver.ResetPolling();
    // The split into 499 and 1 pins the delay to exactly 500 ms, with no poll allowed in between.
    driver.OnTick(499);
    EXPECT_EQ(m_Transport->TakeText(), Lines{});
    driver.OnTick(1);
    EXPECT_EQ(m_Transport->TakeText(), Lines{".$TC\r"});
}

// ---- honour acknowledge -------------------------------------------------------------------------

TEST_F(QuartzNativeTest, HonorAcknowledgeWritesOneCommandPerAnswer)
{
    TestNative& driver = Make();
    Establish(driver);
    // Establish leaves the driver clear to send, so the first command goes out at once and uses
    // that up; the other two wait, hence the transmit count of 2.
    driver.SendCommand(".IV1\r");
    driver.SendCommand(".IV3\r");
    driver.SendCommand(".IA1\r");
    EXPECT_EQ(m_Transport->TakeText(), Lines{".IV1\r"});
    EXPECT_EQ(driver.GetTransmitCount(), 2u);
    driver.Feed(".AV1,1\r");
    EXPECT_EQ(m_Transport->TakeText(), Lines{".IV3\r"});
    driver.Feed(".BA1,0\r");  // any answer line releases the next one
    EXPECT_EQ(m_Transport->TakeText(), Lines{".IA1\r"});
    driver.Feed(".AA1,1\r");
    EXPECT_EQ(m_Transport->TakeText(), Lines{});
    // The third answer finds the queue empty, so it sets clear to send instead of writing.
    EXPECT_TRUE(driver.IsClearToSend());

    // An error answer releases the next command too.
    driver.SendCommand(".IV6\r");
    driver.SendCommand(".IV7\r");
    m_Transport->TakeText();
    driver.Feed(".E\r");
    EXPECT_EQ(m_Transport->TakeText(), Lines{".IV7\r"});
}

TEST_F(QuartzNativeTest, WithoutHonorAcknowledgeEveryCommandIsWrittenAtOnce)
{
    TestNative& driver = Make({{"Honor Acknowledge", "False"}});
    // No tick or answer comes first: without honor acknowledge, commands skip the queue even while
    // the driver is not established.
    driver.SendCommand(".IV1\r");
    driver.SendCommand(".IV3\r");
    EXPECT_EQ(m_Transport->TakeText(), (Lines{".IV1\r", ".IV3\r"}));
    EXPECT_EQ(driver.GetTransmitCount(), 0u);
}

TEST_F(QuartzNativeTest, UpdatesAfterAnMSalvoHoldTheQueueUntilAnotherAnswer)
{
    TestNative& driver = Make({{"Salvo Enabled", "True"}});
    Establish(driver);
    driver.BeginSalvo();
    // Twenty entries exceed the 16 of one ".M" line, so a second line with 4 is left waiting in
    // the queue.
    for (int target = 0; target < 20; ++target)
        ASSERT_TRUE(driver.SetCrosspoint(target, 1, 0));
    driver.ExecuteSalvo();
    const Lines first = m_Transport->TakeText();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].substr(0, 2), ".M");
    driver.Feed(".UV1,2\r.UV2,2\r");
    EXPECT_EQ(m_Transport->TakeText(), Lines{});  // confirmations of the salvo
    driver.Feed(".A\r");
    const Lines second = m_Transport->TakeText();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], ".MV17,2,V18,2,V19,2,V20,2\r");
    // After a ".S" line an update does release the next command.
    driver.SendCommand(".SV1,1\r");
    // The second ".M" line is still unanswered, so ".SV1,1" was queued; this answer releases it,
    // and ".SV2,1" has to wait in turn.
    driver.Feed(".A\r");
    driver.SendCommand(".SV2,1\r");
    EXPECT_EQ(m_Transport->TakeText(), Lines{".SV1,1\r"});
    driver.Feed(".UV1,1\r");
    EXPECT_EQ(m_Transport->TakeText(), Lines{".SV2,1\r"});
}

// ---- interrogation ------------------------------------------------------------------------------

TEST_F(QuartzNativeTest, InterrogationSweepsEveryBoundNonLocalLevelOneAnswerAtATime)
{
    TestNative& driver = Make();
    // The tick inside Establish only sets the established state, and its captured lines are thrown
    // away. The sweep has to start with the next tick, or ".IV1" would be missing below.
    Establish(driver, true);
    driver.OnTick(1);  // clear to send, established, new configuration: the sweep starts
    EXPECT_EQ(driver.GetInterrogationPosition(0), 0);
    EXPECT_EQ(driver.GetInterrogationPosition(1), 0);
    EXPECT_EQ(driver.GetInterrogationPosition(3), -1);  // Local
    // The router's answer to each line, and the line written next. Level V has targets
    // 1, 3, 6, 7; level A targets 1, 2.
    const std::vector<std::pair<const char*, const char*>> dialogue = {
        {nullptr, ".IV1\r"},
        {".AV1,3\r", ".BI1\r"},
        {".BA1,0\r", ".IA1\r"},
        {".AA1,2\r", ".IV3\r"},
        {".AV3,0\r", ".BI3\r"},
        {".BA3,0\r", ".IA2\r"},
        {".AA2,1\r", ".IV6\r"},
        {".AV6,4\r", ".BI6\r"},
        {".BA6,0\r", ".IV7\r"},
        {".AV7,4\r", ".BI7\r"},
        {".BA7,0\r", nullptr},
    };
    // The order follows from one shared queue, which starts as ".IV1", ".BI1", ".IA1". The answer
    // ".AV1,3" releases ".BI1" and puts ".IV3" and ".BI3" behind ".IA1", because level 0 moves on
    // to its next bound target. A ".BA" answer releases a line but advances no level.
    for (const auto& [answer, next] : dialogue)
    {
        if (answer)
            driver.Feed(answer);
        EXPECT_EQ(m_Transport->TakeText(), next ? Lines{next} : Lines{}) << (answer ? answer : "start");
    }
    EXPECT_EQ(driver.GetInterrogationPosition(0), -1);
    EXPECT_EQ(driver.GetInterrogationPosition(1), -1);
    // ".AV1,3" becomes target 0, source 2, and source 0 in ".AV3,0" becomes the disconnect source
    // 10241. The last number is 2 for an answer; updates report 0.
    EXPECT_EQ(driver.TakeReports(), (Reports{{0, 2, 0, 2}, {0, 1, 1, 2}, {2, 10241, 0, 2}, {1, 0, 1, 2},
                                             {5, 3, 0, 2}, {6, 3, 0, 2}}));

    // Once per configuration: later ticks only poll.
    driver.OnTick(1);
    driver.OnTick(1);
    EXPECT_EQ(m_Transport->TakeText(), Lines{});
}

// ---- reports ------------------------------------------------------------------------------------

struct ReportCase
{
    const char* name;
    Settings settings;
    // Fed as given, so an element may be part of a line or hold several, and brings its own
    // carriage return.
    Lines lines;
    Reports expected;
};

class QuartzNativeReportTest : public QuartzNativeTest, public ::testing::WithParamInterface<ReportCase>
{
};

TEST_P(QuartzNativeReportTest, LinesReportTheirCrosspoints)
{
    const ReportCase& c = GetParam();
    // Establish is not called: received lines are reported even before the driver is established.
    TestNative& driver = Make(c.settings);
    for (const std::string& line : c.lines)
        driver.Feed(line);
    EXPECT_EQ(driver.TakeReports(), c.expected);
}

// In the bad-entries case target 0, target 10241 and source 10243 lie just outside the ranges, so
// only "A1,1" survives; in its second line "V4" has no source, and parsing picks up again at
// "A2,2". In the garbage case text before the "." is ignored, a line split over two feeds is
// joined, and a line of 5000 digits is dropped without spoiling the next.
INSTANTIATE_TEST_SUITE_P(
    Lines, QuartzNativeReportTest,
    ::testing::Values(
        ReportCase{"UpdateOnTwoLevels", {}, {".UV3,5A3,5\r"}, {{2, 4, 0, 0}, {2, 4, 1, 0}}},
        ReportCase{"AnswerOfSourceZeroIsTheDisconnectSource", {}, {".AV3,0\r"}, {{2, 10241, 0, 2}}},
        ReportCase{"OwnDisconnectSource", {{"Disconnect Source", "#99"}}, {".UV1,0\r"}, {{0, 99, 0, 0}}},
        ReportCase{"AnswersReportOnlyChanges", {}, {".AV3,5\r", ".AV3,5\r", ".AV3,6\r"}, {{2, 4, 0, 2}, {2, 5, 0, 2}}},
        ReportCase{"UpdatesReportEveryTime", {}, {".UV3,5\r", ".UV3,5\r"}, {{2, 4, 0, 0}, {2, 4, 0, 0}}},
        ReportCase{"UpdateThenEqualAnswerIsNoChange", {}, {".UV3,5\r", ".AV3,5\r"}, {{2, 4, 0, 0}}},
        ReportCase{"BadEntriesAreSkippedTheRestParsed", {},
                   {".UV0,5A10241,1B2,10243A1,1\r", ".UV4A2,2\r"}, {{0, 0, 1, 0}, {1, 1, 1, 0}}},
        ReportCase{"HighestTargetAndSource", {}, {".UO10240,10242\r"}, {{10239, 10241, 15, 0}}},
        ReportCase{"GarbageSplitAndOverlongLines", {},
                   {"xx\r\n.UV", "2,3\r", "." + std::string(5000, '1') + "\r", ".UA1,1\r"},
                   {{1, 2, 0, 0}, {0, 0, 1, 0}}},
        ReportCase{"OtherLinesReportNothing", {}, {".P\r", ".E\r", ".A\r", ".BA1,3\r", ".Q\r", ".$IC1\r"}, {}}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// ---- salvos -------------------------------------------------------------------------------------

struct SalvoCase
{
    const char* name;
    bool combine;
    // Indexes from 0, while the expected lines hold wire numbers from 1.
    std::vector<std::tuple<int, int, int>> crosspoints;  // target, source, layer
    Lines expected;
};

class QuartzNativeSalvoTest : public QuartzNativeTest, public ::testing::WithParamInterface<SalvoCase>
{
};

/// Targets 0 to count - 1, each to source 1 on level 0.
std::vector<std::tuple<int, int, int>> Sequence(int count)
{
    std::vector<std::tuple<int, int, int>> crosspoints;
    for (int i = 0; i < count; ++i)
        crosspoints.emplace_back(i, 1, 0);
    return crosspoints;
}

Lines SLines(int count)
{
    // The wire source is 2 because Sequence uses index 1.
    Lines lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back(".SV" + std::to_string(i) + ",2\r");
    return lines;
}

// Both ends are wire numbers and included: MEntries(17, 18, "V", 2) gives "V17,2,V18,2".
std::string MEntries(int from, int to, const std::string& letters, int source)
{
    std::string text;
    for (int target = from; target <= to; ++target)
        text += (text.empty() ? "" : ",") + letters + std::to_string(target) + "," + std::to_string(source);
    return text;
}

TEST_P(QuartzNativeSalvoTest, ExecuteSalvoWritesTheCollectedCrosspoints)
{
    const SalvoCase& c = GetParam();
    // Honor acknowledge is off so that all lines of the salvo appear at once; otherwise the second
    // would wait for an answer that is not fed here.
    TestNative& driver = Make({{"Honor Acknowledge", "False"}, {"Salvo Enabled", c.combine ? "True" : "False"}});
    Establish(driver);
    driver.BeginSalvo();
    for (const auto& [target, source, layer] : c.crosspoints)
        ASSERT_TRUE(driver.SetCrosspoint(target, source, layer));
    driver.ExecuteSalvo();
    EXPECT_EQ(m_Transport->TakeText(), c.expected);
}

// An entry of the long case has 15 letters, 4 target digits, a comma and 5 source digits, 25
// characters. Seven entries with commas and ".M" make 183, the eighth makes 209, and a line closes
// once it is past 200, so the ninth entry gets its own line. That line is still ".M" because the
// salvo has several entries; a salvo of one entry is sent as ".S".
INSTANTIATE_TEST_SUITE_P(
    Salvos, QuartzNativeSalvoTest,
    ::testing::Values(
        SalvoCase{"TwentyCombined", true, Sequence(20),
                  {".M" + MEntries(1, 16, "V", 2) + "\r", ".M" + MEntries(17, 20, "V", 2) + "\r"}},
        SalvoCase{"TwentySeparate", false, Sequence(20), SLines(20)},
        SalvoCase{"SamePairOnTwoLevelsIsOneEntry", false, {{2, 4, 0}, {2, 4, 2}}, {".SVB3,5\r"}},
        SalvoCase{"OneCrosspointIsNeverAnM", true, {{2, 4, 0}}, {".SV3,5\r"}},
        SalvoCase{"DisconnectSourceIsWireZero", false, {{0, 10241, 1}}, {".SA1,0\r"}},
        SalvoCase{"LongLinesEndPast200Characters", true,
                  [] {
                      // Nine targets on fifteen levels give 135 crosspoints, which merge into nine
                      // entries because target and source agree across the levels. Layer 3 is left
                      // out since it is Local and SetCrosspoint would refuse it.
                      std::vector<std::tuple<int, int, int>> crosspoints;
                      for (int i = 0; i < 9; ++i)
                          for (int layer = 0; layer < 16; ++layer)
                              if (layer != 3)
                                  crosspoints.emplace_back(9990 + i, 9999, layer);
                      return crosspoints;
                  }(),
                  {".M" + MEntries(9991, 9998, "VABDEFGHIJKLMNO", 10000) + "\r",
                   ".M" + MEntries(9999, 9999, "VABDEFGHIJKLMNO", 10000) + "\r"}}),
    [](const ::testing::TestParamInfo<SalvoCase>& info) { return std::string(info.param.name); });

TEST_F(QuartzNativeTest, SetCrosspointRefusals)
{
    TestNative& driver = Make({{"Honor Acknowledge", "False"}});
    EXPECT_FALSE(driver.SetCrosspoint(0, 1, 0));  // not established
    Establish(driver);
    EXPECT_FALSE(driver.SetCrosspoint(0, 1, 16));
    EXPECT_FALSE(driver.SetCrosspoint(0, 1, -1));
    EXPECT_FALSE(driver.SetCrosspoint(0, 1, 3));  // Local level
    EXPECT_FALSE(driver.SetCrosspoint(-1, 1, 0));
    EXPECT_FALSE(driver.SetCrosspoint(0, CSerial_XSwitch::kParkSource, 0));
    EXPECT_TRUE(driver.SetCrosspoint(0, 1, 5));  // unbound levels are still switched
    using Salvo = CSerial_XSwitch_Quartz_Native::SSalvo;
    // Refused calls leave nothing in the list. Layer 5 is stored as bit 5, 0x20, and becomes the
    // sixth level letter, "E".
    EXPECT_TRUE((driver.GetSalvoList() == std::vector<Salvo>{Salvo{0, 1, 0x20}}));
    driver.ExecuteSalvo();
    driver.ExecuteSalvo();  // the list stays until the next BeginSalvo
    EXPECT_EQ(m_Transport->TakeText(), (Lines{".SE1,2\r", ".SE1,2\r"}));
    driver.BeginSalvo();
    driver.ExecuteSalvo();
    EXPECT_EQ(m_Transport->TakeText(), Lines{});
}

TEST_F(QuartzNativeTest, RequestedCrosspointsConfirmationIsReportedAgain)
{
    TestNative& driver = Make({{"Honor Acknowledge", "False"}});
    Establish(driver);
    driver.Feed(".AV3,5\r");
    EXPECT_EQ(driver.TakeReports().size(), 1u);
    driver.BeginSalvo();
    ASSERT_TRUE(driver.SetCrosspoint(2, 4, 0));
    // Requesting a crosspoint forgets the stored source, even before ExecuteSalvo. The confirming
    // answer then counts as a change and is reported, although it repeats the source stored from
    // the first answer.
    EXPECT_EQ(driver.GetStoredSource(0, 2), CSerial_XSwitch_Quartz_Native::kSourceUnknown);
    driver.Feed(".AV3,5\r");  // the router confirms the crosspoint it already had
    EXPECT_EQ(driver.TakeReports(), (Reports{{2, 4, 0, 2}}));
}

// ---- protects and locks -------------------------------------------------------------------------

TEST_F(QuartzNativeTest, RouterProtectsBecomeLocksOfTheReflectIdentifier)
{
    TestNative& driver = Make({{"Lock Sync", "#1"}});
    CmSignal* target = m_TargetsA.at(6);
    driver.Feed(".BA7,255\r");  // this system's own device
    EXPECT_FALSE(target->IsLockedByName("Quartz QN"));
    // Wire target 7 is index 6. Device 3 is a foreign one, so its protect becomes a lock; device 0
    // in the next line removes it.
    driver.Feed(".BA7,3\r");
    EXPECT_TRUE(target->IsLockedByName("Quartz QN"));
    driver.Feed(".BA7,0\r");
    EXPECT_FALSE(target->IsLockedByName("Quartz QN"));
    EXPECT_FALSE(target->IsLocked());
    driver.Feed(".BA2,3\r");      // no target at index 1
    driver.Feed(".BA99999,3\r");  // out of range
    for (const auto& [index, signal] : m_TargetsA)
        EXPECT_FALSE(signal->IsLocked()) << index;

    // Same model, but "Lock Sync" defaults to 0, so the same line leaves the target alone.
    TestNative& off = Make();
    off.Feed(".BA7,3\r");
    EXPECT_FALSE(target->IsLocked());
}

TEST_F(QuartzNativeTest, SignalLocksAreSentAsProtects)
{
    TestNative& driver = Make({{"Lock Sync", "#2"}, {"Honor Acknowledge", "False"}});
    CmSignal* target = m_TargetsA.at(6);
    {
        // The target needs a connected source before the first step, because OnTargetChanged sends
        // nothing for one without.
        CxTicket_Connect ticket(GetPreciseTime());
        target->GetState()->SetSource(&ticket, m_SourcesA[3]);
    }
    // Each step changes the locks of target index 6, then tells the driver.
    struct LockStep
    {
        const char* holder;
        bool lock;
        uint8_t state;
        Lines writes;
    };
    // The state adds 1 for a lock held by someone else and 2 for one held under the reflect
    // identifier. The first step replaces kProtectUnknown, so even "unprotected" is sent. A change
    // from 1 to 3 repeats ".BL7", 3 to 2 sends ".BU7", and 2 to 0 updates the state without
    // writing.
    const std::vector<LockStep> steps = {
        {nullptr, false, 0, {".BU7\r"}},         // first report: the router is told "unprotected"
        {nullptr, false, 0, {}},                 // no change, nothing sent
        {"Panel 1", true, 1, {".BL7\r"}},        // someone else's lock
        {"Quartz QN", true, 3, {".BL7\r"}},      // and the mirrored one
        {"Panel 1", false, 2, {".BU7\r"}},       // only the mirrored one is left: unprotect
        {"Quartz QN", false, 0, {}},
    };
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const LockStep& step = steps[i];
        // Only the named holder's lock changes, so locks from earlier steps remain and the states
        // add up.
        if (step.holder)
            target->LockByName(step.lock ? CmSignal_Lock::eeTargetLock : CmSignal_Lock::eeUnlock, step.holder, false,
                               false);
        driver.OnTargetChanged(target);
        EXPECT_EQ(driver.GetProtectState(6), step.state) << "step " << i;
        EXPECT_EQ(m_Transport->TakeText(), step.writes) << "step " << i;
    }

    // A target without a connected source, and drivers without bit 1, send nothing.
    const std::shared_ptr<CaptureTransport> first = m_Transport;
    driver.OnTargetChanged(m_TargetsA.at(5));
    TestNative& receiving = Make({{"Lock Sync", "#1"}, {"Honor Acknowledge", "False"}});
    target->LockByName(CmSignal_Lock::eeTargetLock, "Panel 1", false, false);
    receiving.OnTargetChanged(target);
    EXPECT_EQ(first->TakeText(), Lines{});
    EXPECT_EQ(m_Transport->TakeText(), Lines{});
}

// ---- redundancy ---------------------------------------------------------------------------------

TEST_F(QuartzNativeTest, RedundancyAnswersSwitchPrimaryAndStandby)
{
    TestNative& driver = Make();
    const std::shared_ptr<CaptureTransport> transport = m_Transport;
    TestNative& partner = Make();
    CSerial_AdminItemLink* group = CSerial_AdminItemLink::Join(&driver, "quartz-pair");
    ASSERT_NE(group, nullptr);
    CSerial_AdminItemLink::Join(&partner, "quartz-pair");

    // In a link group the poll asks for the controller state instead of sending ".#01".
    driver.OnTick(1000);
    EXPECT_EQ(transport->TakeText(), Lines{".$IC\r"});
    partner.Feed(".$IC0\r");
    driver.Feed(".$IC1\r");
    EXPECT_EQ(group->GetPrimary(), &driver);
    EXPECT_EQ(group->GetStandby(), &partner);
    EXPECT_FALSE(driver.IsStandby());
    // One answer swaps both roles: the partner receives nothing here and still becomes primary.
    driver.Feed(".$IC0\r");
    EXPECT_EQ(group->GetStandby(), &driver);
    EXPECT_EQ(group->GetPrimary(), &partner);
    EXPECT_TRUE(driver.IsStandby());
    EXPECT_FALSE(driver.HasCommProblem());

    CSerial_AdminItemLink::Leave(&driver);
    CSerial_AdminItemLink::Leave(&partner);
    // A whole poll interval passes, so this tick is sure to poll.
    driver.OnTick(2000);
    EXPECT_EQ(transport->TakeText(), Lines{".#01\r"});  // stand-alone again
}

// ---- threads ------------------------------------------------------------------------------------

TEST_F(QuartzNativeTest, ConcurrentSalvosAnswersAndTicksKeepLinesWhole)
{
    TestNative& driver = Make({{"Salvo Enabled", "True"}});
    Establish(driver);
    std::atomic<bool> stop{false};
    std::thread requests([&] {
        // Five different targets make five entries, below the 16 of a line, so a round yields one
        // ".M" line; the final count of 300 rests on that.
        for (int round = 0; round < 300; ++round)
        {
            driver.BeginSalvo();
            for (int target = 0; target < 5; ++target)
                driver.SetCrosspoint(target, round % 8, target % 2);
            driver.ExecuteSalvo();
        }
        stop = true;
    });
    std::vector<std::string> written;
    while (!stop)
    {
        CxLockGuard hold(&driver.GetItemLock(), CxLockGuard::eLockWrite);  // as the I/O and "Timer" threads
        // After a ".M" line the ".U" does not release the queue, but the two answers do, so it is
        // worked off while requests keep filling it.
        driver.Feed(".UV1,2\r.A\r.AV3,1\r");
        driver.OnTick(1);
        for (std::string& line : m_Transport->TakeText())
            written.push_back(std::move(line));
    }
    requests.join();
    // The request thread has ended, so nothing new is queued; an ".A" writes one waiting line
    // until none is left.
    while (driver.GetTransmitCount() > 0)
        driver.Feed(".A\r");
    for (std::string& line : m_Transport->TakeText())
        written.push_back(std::move(line));
    size_t salvos = 0;
    for (const std::string& line : written)
    {
        ASSERT_GE(line.size(), 3u);
        EXPECT_EQ(line.front(), '.');
        EXPECT_EQ(line.back(), '\r');
        // The first carriage return is also the last character, so no two lines were run together
        // in one write.
        EXPECT_EQ(line.find('\r'), line.size() - 1);
        // Polls are captured too, so only ".M" lines count; a lost or doubled salvo would change
        // the total.
        salvos += line.rfind(".M", 0) == 0;
    }
    EXPECT_EQ(salvos, 300u);
}

}  // namespace
