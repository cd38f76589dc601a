/*
 * Drives connect requests from their builders to their lines in the daily log and checks what
 * happens on the way. The fixture runs the process-wide queue service in Manual mode, so a posted
 * request waits until RunAndLog makes one requests pass and then one reports pass. Fake zone and
 * host services stand in for the server, and hooks collect partner messages and changed targets in
 * the fixture. Tests of forwarding decode the collected bytes, while tests of execution, deletion
 * and sync compare the model with the log text. The remaining tests build requests or tickets
 * directly and never post them.
 */
#include "engine/queued_connect.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "core/cx_archive.h"
#include "core/deferred_deletion.h"
#include "core/precise_clock.h"
#include "core/test_support.h"
#include "engine/daily_log.h"
#include "engine/engine_hooks.h"
#include "engine/engine_test_support.h"
#include "engine/request_queue.h"
#include "engine/request_sink.h"
#include "model/model_test_support.h"
#include "model/signal_transfer.h"

namespace fs = std::filesystem;

namespace queued_connect_test {

// Starts as zone master. A test that wants the forwarding branch must clear `master` before it
// raises the request, because the zone rule is applied while the request is submitted, not when
// the queue runs.
class FakeZone : public IZoneServices
{
public:
    bool IsLocalServerMaster() override { return master; }
    void MarkMonitorLaneBusy(EMonitorLane) override {}
    void MarkMonitorLaneIdle(EMonitorLane) override {}
    bool master = true;
};

class FakeHost : public IRequestQueueHost
{
public:
    void PostUpdateAllViews(int32_t, CObject*) override {}
    void PostUpdateSwitched() override {}
    bool IsConfigurationLoaded() override { return true; }
    void NotifyGpisChanged() override {}
};

// Its type name and display name are what reports print for the requester, so the log checks look
// for "{Key: K1}".
class CConnectTest_Requester : public CMatrix_Component
{
public:
    using CMatrix_Component::CMatrix_Component;
    std::string GetTypeName() const override { return "Key"; }
    std::string GetDisplayName() const override { return "K1"; }
};

/// One message 412 with a connect entry, read back.
struct SConnectMessage
{
    uint16_t version = 0;
    std::array<uint8_t, 16> identity{};
    uint16_t kind = 0;
    uint16_t entryVersion = 0;
    uint64_t requestTime = 0;
    std::string origin;
    RSN requester, target, source;
    uint32_t flags = 0;
    uint64_t slotMask = 0;
    // Preset to a value outside the enumeration, as the end word is preset to 0xFFFF, so a field
    // that was never read cannot pass for eeConnect or for the expected end word 0.
    int32_t operation = -1;
    uint16_t end = 0xFFFF;
    uint64_t left = 0;
};

// Reads the fields strictly in the order they lie in the message, since nothing in the bytes marks
// where a field starts. A field added, dropped or widened in the connect entry must be changed
// here too, or everything after it is misread.
SConnectMessage ReadConnectMessage(const std::vector<uint8_t>& bytes)
{
    SConnectMessage m;
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    ar >> m.version;
    ar.ReadExact(m.identity.data(), m.identity.size());
    ar >> m.kind >> m.entryVersion >> m.requestTime;
    m.origin = ar.ReadString();
    // Requester, target and source each travel as a full CmSignal_Transfer record, although the
    // requester is not a signal. The whole record has to be consumed to reach the next one, but
    // the tests compare only its RSN.
    for (RSN* rsn : {&m.requester, &m.target, &m.source})
    {
        CmSignal_Transfer transfer;
        transfer.Serialize(ar);
        *rsn = transfer.GetComponentRsn();
    }
    ar >> m.flags >> m.slotMask >> m.operation >> m.end;
    // Counted after the end word, so zero proves that the message holds this one entry and nothing
    // behind it.
    m.left = ar.GetBytesLeft();
    return m;
}

class QueuedConnectTest;
// The hooks capture nothing and reach the running fixture through this pointer. It is therefore
// set before the hooks are installed and cleared after the previous hooks are back.
QueuedConnectTest* g_Test = nullptr;

/// The queue service of the process in Manual mode, with its log in a folder of the test's own,
/// a fake zone, the engine's sink and hooks that record what leaves the engine.
class QueuedConnectTest : public model_test::SignalFixture<>
{
protected:
    // Log folder, host, zone, sink and hooks are in place before the service starts, so no request
    // can meet a half-built environment. The signals come last because MakeSource needs the layer
    // with its counts already set.
    void SetUp() override
    {
        g_Test = this;
        m_DailyLog.emplace("mv-queued-connect");
        SetRequestQueueHost(&m_Host);
        SetZoneServices(&m_Zone);
        m_PreviousSink = InstallEngineRequestSink();
        SEngineHooks hooks;
        // Keeps number and bytes instead of sending them, so a test can count the messages and
        // decode them.
        hooks.sendPartnerMessage = [](int32_t number, const std::vector<uint8_t>& bytes) {
            g_Test->m_Messages.emplace_back(number, bytes);
        };
        hooks.postTargetChanged = [](CmSignal* signal) { g_Test->m_TargetsChanged.push_back(signal); };
        hooks.acquireConfiguration = [](const CMatrix_Document*) { return true; };
        hooks.localComputerName = [] { return std::string("HOST"); };
        hooks.getConfigurationIdentity = [](std::array<uint8_t, 16>& identity) {
            // Gives sixteen different bytes, 0xA0 for i = 0 up to 0xAF for i = 15, so checking the
            // first and the last byte reveals a shifted or cut identity.
            for (size_t i = 0; i < identity.size(); ++i)
                identity[i] = static_cast<uint8_t>(0xA0 + i);
            return true;
        };
        m_PreviousHooks = SetEngineHooks(hooks);
        Service().Start(CRequestQueueService::EThreads::Manual);

        m_Layer = new CmLayer(Commissioner());
        // MakeSource takes source indexes from 0 upwards: "S" gets 0 and "P" gets 1. With four
        // sources, a test can add two more before SetSourceIndex runs out of range; raise the
        // count for tests that need more.
        m_Layer->SetTargetCount(4);
        m_Layer->SetSourceCount(4);
        m_Layer->ResizeSlots();
        m_Target = MakeTarget("T");
        m_Source = MakeSource("S");
        m_Other = MakeSource("P");
    }
    // Stops the request side before the report side, so nothing can hand over a report after its
    // queue has stopped. The signals are deleted and purged only after that, when no pass can
    // touch them any more.
    void TearDown() override
    {
        Service().StopRequests();
        Service().StopReports();
        SetEngineHooks(m_PreviousHooks);
        SetRequestSink(m_PreviousSink);
        SetRequestQueueHost(nullptr);
        SetZoneServices(nullptr);
        DeleteAll();
        // The argument true frees parked components without waiting for the deletion delay, so
        // none of them is left over for the next test.
        CComponent::PurgeDeletedComponents(true);
        m_DailyLog.reset();
        g_Test = nullptr;
    }

    static CRequestQueueService& Service() { return GetRequestQueueService(); }
    CmSignal* MakeSource(const std::string& name)
    {
        CmSignal* signal = MakeSignal(name);
        EXPECT_TRUE(signal->SetSourceIndex(m_Layer, m_NextSource++));
        return signal;
    }
    /// Runs the posted requests and writes their reports; the log so far.
    std::string RunAndLog()
    {
        // The order matters: a request reaches the reports pass only after the requests pass has
        // finished with it. One call therefore takes a posted request all the way into the log
        // file.
        Service().RunRequestsPass(EQueueWake::Event);
        Service().RunReportsPass(EQueueWake::Event);
        // Reads the whole file each time, not just the new part. A test that calls this repeatedly
        // must search for text that an earlier round cannot have written.
        std::ifstream in(GetDailyLog().GetFilePath(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    engine_test::ScopedTimeZone m_TimeZone{"UTC0"};
    std::optional<engine_test::ScopedDailyLogFolder> m_DailyLog;
    FakeHost m_Host;
    FakeZone m_Zone;
    CConnectTest_Requester m_Requester{Commissioner()};
    CmSignal* m_Target = nullptr;
    CmSignal* m_Source = nullptr;
    CmSignal* m_Other = nullptr;
    int m_NextSource = 0;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> m_Messages;
    std::vector<CmSignal*> m_TargetsChanged;
    IRequestSink* m_PreviousSink = nullptr;
    SEngineHooks m_PreviousHooks;
};

// --- zone rule -----------------------------------------------------------------------------------

TEST_F(QueuedConnectTest, KeyPressOnANonMasterIsForwardedAndOnlyReported)
{
    m_Zone.master = false;
    // Goes through the signal's own entry point, not a builder, so the route from a key press to
    // the zone rule is covered as well. The message is expected before any queue pass has run.
    m_Target->RequestConnect(&m_Requester, m_Source);

    ASSERT_EQ(m_Messages.size(), 1u);
    EXPECT_EQ(m_Messages[0].first, 412);
    const SConnectMessage m = ReadConnectMessage(m_Messages[0].second);
    EXPECT_EQ(m.version, 1);
    EXPECT_EQ(m.identity[0], 0xA0);
    EXPECT_EQ(m.identity[15], 0xAF);
    EXPECT_EQ(m.kind, 0x4406);
    EXPECT_EQ(m.entryVersion, 2);
    // Can be compared exactly because the test clock stands still until a test advances it.
    EXPECT_EQ(m.requestTime, m_Clock.Now());
    EXPECT_EQ(m.origin, "HOST");
    EXPECT_EQ(m.requester, m_Requester.GetRsn());
    EXPECT_EQ(m.target, m_Target->GetRsn());
    EXPECT_EQ(m.source, m_Source->GetRsn());
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.slotMask, kAllSlots);
    EXPECT_EQ(m.operation, eeConnect);
    EXPECT_EQ(m.end, 0);
    EXPECT_EQ(m.left, 0u);

    const std::string log = RunAndLog();
    EXPECT_NE(log.find(" {Key: K1} - delegated (22)\r\n\t-- \"T\" <- \"S\"\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("@--:--:--.--- #"), std::string::npos) << log;  // never executed
    // Forwarding leaves the local model alone, so the target still has no source after the request
    // has been reported.
    EXPECT_EQ(m_Target->GetSource(), nullptr);
}

// Each chain operation has its own delegation code in the report, 3 for insert, 4 for remove and 5
// for disconnect, where a plain connect gets 22. The message must carry the matching operation and
// slot mask.
TEST_F(QueuedConnectTest, ChainRequestsOnANonMasterCarryTheirOperationAndCode)
{
    m_Zone.master = false;
    struct Case
    {
        std::function<void()> raise;
        int32_t operation;
        const char* delegated;
        // The two integers passed to RequestInsert and RequestRemove form the low and the high
        // half of the mask. For example, -1 and 0 give 0x00000000FFFFFFFF, and 5 and 1 give
        // 0x0000000100000005.
        uint64_t mask;
    };
    const Case cases[] = {
        {[&] { m_Target->RequestInsert(&m_Requester, m_Source, -1, 0); }, eeInsert, " - delegated (3)\r\n",
         0x00000000FFFFFFFFull},
        {[&] { m_Target->RequestRemove(&m_Requester, m_Source, 5, 1); }, eeRemove, " - delegated (4)\r\n",
         0x0000000100000005ull},
        {[&] { QueueDisconnectRequest(&m_Requester, m_Target, m_Other, nullptr, kAllSlots); }, eeDisconnect,
         " - delegated (5)\r\n", kAllSlots},
    };
    for (const Case& c : cases)
    {
        // Drops the previous case's message, so the size check below counts this case alone.
        m_Messages.clear();
        c.raise();
        ASSERT_EQ(m_Messages.size(), 1u) << c.operation;
        const SConnectMessage m = ReadConnectMessage(m_Messages[0].second);
        EXPECT_EQ(m.operation, c.operation);
        EXPECT_EQ(m.slotMask, c.mask) << c.operation;
        // The log still holds the earlier cases, but their codes differ, so a match can only come
        // from this case's request.
        EXPECT_NE(RunAndLog().find(c.delegated), std::string::npos) << c.operation;
    }
}

// A request that names a partner as its origin is not forwarded a second time by a server that is
// not master, which could otherwise send it round the partners. It is reported with code 44 and
// the origin in brackets, and is traced as ignored.
TEST_F(QueuedConnectTest, ConnectFromAPartnerOnANonMasterIsIgnored)
{
    m_Zone.master = false;
    test_support::TraceCapture trace;
    QueueDelegatedConnect(&m_Requester, m_Target, m_Source, nullptr, kAllSlots, 0, "key", "EAST");
    EXPECT_TRUE(m_Messages.empty());
    const std::string log = RunAndLog();
    EXPECT_NE(log.find(" {Key: K1} [from EAST] - delegated (44)\r\n\t-- \"T\" <- \"S\"\r\n"), std::string::npos)
        << log;
    const std::string text = trace.Text();
    EXPECT_NE(text.find("Connect: \"T\" <- \"S\" ... by {Key: K1} from EAST"), std::string::npos) << text;
    EXPECT_NE(text.find("Ignored delegate \"T\" <- \"S\" from EAST"), std::string::npos) << text;
}

TEST_F(QueuedConnectTest, MasterWithoutRouterTracesAndKeepsTheRequest)
{
    test_support::TraceCapture trace;
    QueueConnectRequest(&m_Requester, m_Target, m_Source, std::unique_ptr<CxTicket>());
    EXPECT_TRUE(m_Messages.empty());
    const std::string log = RunAndLog();
    // The line break directly after the requester matters: a delegated request would have " -
    // delegated" and its code there.
    EXPECT_NE(log.find(" {Key: K1}\r\n"), std::string::npos) << log;  // executed, not delegated
    EXPECT_EQ(log.find("delegated"), std::string::npos) << log;
    const std::string text = trace.Text();
    EXPECT_NE(text.find("No local handler for \"T\" <- \"S\" (Offline - Cannot complete connection)"),
              std::string::npos)
        << text;
}

// --- a signal deleted while the request waits ------------------------------------------------------

std::vector<CmSignal*> g_ConnectsDone;

// An outbound connect does nothing without an open configuration. Without this answer the live
// request would not execute either, and the test could not tell it from the doomed one.
bool AnyDocumentOpen() { return true; }

// Each case queues a live request and a doomed one, deletes one signal of the latter and then runs
// the queue. The held signal must stay allocated but read as null, so the doomed request has no
// effect, and it must become free once that request has been reported.
TEST_F(QueuedConnectTest, ARequestWhoseSignalIsDeletedWhileQueuedDoesNothingAndHoldsItUntilReported)
{
    // Extends a copy of the current hooks, so the fixture's recording hooks keep working. TearDown
    // puts the previous hooks back, whereas the document query has to be restored at the end of
    // this test.
    SEngineHooks hooks = GetEngineHooks();
    hooks.onConnectDone = [](CComponent*, CmSignal* target, CmSignal*, int32_t) { g_ConnectsDone.push_back(target); };
    SetEngineHooks(hooks);
    const DocumentOpenQuery previousQuery = SetDocumentOpenQuery(&AnyDocumentOpen);

    struct Case
    {
        const char* name;
        bool inbound;       // else an outbound connect
        bool deleteTarget;  // else the source
    };
    const Case cases[] = {
        {"connect, target deleted", false, true},
        {"connect, source deleted", false, false},
        {"inbound, target deleted", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The checks below count parked components exactly, so leftovers of the previous case have
        // to be gone first.
        CComponent::PurgeDeletedComponents(true);  // what earlier cases retired
        g_ConnectsDone.clear();
        // Clears the source the previous case may have left, so finding "S" on the target later
        // proves that this case's live request set it.
        Switch(m_Target, nullptr);
        auto raise = [&](CmSignal* target, CmSignal* source) {
            if (c.inbound)
                QueueInboundConnect(target, source, nullptr, "Router", kAllSlots);
            else
                QueueConnectRequest(&m_Requester, target, source, nullptr);
        };
        // A request on live signals beside it shows what the doomed one would have done.
        // (The doomed source stays off the layer: Delete lets go of a signal's layer information
        // without freeing it.)
        CmSignal* doomed = c.deleteTarget ? MakeTarget("D") : MakeSignal("D");
        raise(m_Target, m_Source);
        c.deleteTarget ? raise(doomed, m_Source) : raise(m_Target, doomed);

        doomed->Delete();
        std::erase(m_Signals, doomed);  // the purge frees it, not the fixture
        // Goes past the deletion delay, so age no longer protects the signal and the hold of the
        // queued request is the one thing that keeps it.
        m_Clock.Advance(CComponent::kDeletionDelayMs + 1000);
        EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 0) << "a queued request still holds it";
        EXPECT_EQ(CComponent::GetDeferredDeletionCount(), 1u);

        const std::string log = RunAndLog();
        // The two kinds show their effect differently: an inbound request changes the model and
        // logs "{null}" for the lost target, an outbound one calls onConnectDone. When the source
        // was deleted both requests share the target "T", so a single entry in the list still
        // proves that one of them did nothing.
        if (c.inbound)
        {
            EXPECT_EQ(m_Target->GetSource(), m_Source);
            EXPECT_NE(log.find("\t<< {null} <- \"S\"\r\n"), std::string::npos) << log;
        }
        else
            EXPECT_EQ(g_ConnectsDone, (std::vector<CmSignal*>{m_Target})) << "only the live request executed";

        // Both requests are reported and parked now; the deleted signal is no longer held.
        EXPECT_EQ(CComponent::PurgeDeletedComponents(false), 1) << "freed once the request let go";
        // The requests were parked after the clock was moved, so their own delay has not run out
        // and the purge leaves them.
        EXPECT_EQ(CComponent::GetDeferredDeletionCount(), 2u) << "the two retired requests wait";
    }
    SetDocumentOpenQuery(previousQuery);
}

// --- sync ------------------------------------------------------------------------------------------

TEST_F(QueuedConnectTest, SyncThatIsNotNewerChangesNothing)
{
    // The target's state already has later stamps than the partner's.
    Switch(m_Target, m_Source);
    // The sync below is given exactly the target's own stamps, so this covers the boundary: an
    // equal stamp does not count as newer.
    const uint64_t stamp = m_Target->GetState()->GetReportTime();
    QueueConnectSync(m_Target, m_Other, m_Other, nullptr, {}, stamp, m_Target->GetState()->GetRequestTime(), "EAST");
    const std::string log = RunAndLog();
    // The unapplied sync is logged with "--" and the partner's primary source "P", where an
    // applied one gets "<>".
    EXPECT_NE(log.find(" - EAST\r\n\t-- \"T\" <- \"P\"\r\n"), std::string::npos) << log;
    EXPECT_EQ(m_Target->GetSource(), m_Source);
    EXPECT_TRUE(m_TargetsChanged.empty());
}

TEST_F(QueuedConnectTest, NewerSyncWithoutLocalRouterAppliesThePhysicalSource)
{
    // Moves time on, so the two stamps taken next are later than anything the set-up left in the
    // target's state.
    m_Clock.Advance(1000);
    QueueConnectSync(m_Target, m_Source, m_Other, nullptr, {}, GetPreciseTime(), GetPreciseTime(), "EAST");
    const std::string log = RunAndLog();
    EXPECT_EQ(m_Target->GetSource(), m_Source);
    EXPECT_EQ(m_TargetsChanged, (std::vector<CmSignal*>{m_Target}));
    // The builder takes the physical source before the primary one, but the report prints the
    // primary "P" first and then the physical "S". The model took "S".
    EXPECT_NE(log.find("\t<> \"T\" <- \"P\" <- \"S\"\r\n"), std::string::npos) << log;
}

// --- report lines --------------------------------------------------------------------------------

TEST_F(QueuedConnectTest, ReportListsStepsInOrderThenFollowUps)
{
    CmSignal* third = MakeSource("X");
    auto request = std::make_unique<CQueued_ConnectOutbound>();
    request->SetTarget(m_Target);
    request->SetSource(m_Source);
    request->SetRequester(&m_Requester);
    // The first step repeats the request's own pair, so the outbound report shows it in the ">>"
    // line and does not list it again. The three steps thus give one ">>" line and two " - "
    // lines.
    ASSERT_TRUE(request->GetConnectList().Add(eeConnect, m_Target, m_Source));
    ASSERT_TRUE(request->GetConnectList().Add(eeConnect, m_Other, m_Source));
    ASSERT_TRUE(request->GetConnectList().Add(eeConnect, third, m_Other));

    CxTicket_Connect ticket(request.get());
    EXPECT_EQ(ticket.GetTimeStamp(), request->GetRequestTime());
    // RecordFollowUp refuses a pair found in either list. "P" <- "S" is already the second step,
    // "P" <- "X" is new and accepted, and the same pair again is refused because it is now a
    // follow-up itself.
    EXPECT_FALSE(ticket.RecordFollowUp(m_Other, m_Source));  // already a step
    EXPECT_TRUE(ticket.RecordFollowUp(m_Other, third));
    EXPECT_FALSE(ticket.RecordFollowUp(m_Other, third));

    const std::string text = request->FormatReport();
    const std::string lines = "\t>> \"T\" <- \"S\"\r\n\t - \"P\" <- \"S\"\r\n\t - \"X\" <- \"P\"\r\n\t = \"P\" <- \"X\"\r\n";
    // Skips the heading line and compares all the rest, so a missing, extra or misplaced line
    // fails the test.
    EXPECT_EQ(text.substr(text.find("\r\n") + 2), lines) << text;
    EXPECT_NE(text.find(" {Key: K1}\r\n"), std::string::npos) << text;

    CQueued_ConnectInbound inbound;
    inbound.SetTarget(m_Target);
    inbound.SetSource(m_Source);
    inbound.SetRequesterName("Router [L1]");
    // An inbound report lists its steps from the first one on, so this single step appears under
    // the "<<" line.
    inbound.GetConnectList().Add(eeConnect, m_Other, m_Source);
    const std::string in = inbound.FormatReport();
    EXPECT_NE(in.find(" - Router [L1]\r\n\t<< \"T\" <- \"S\"\r\n\t - \"P\" <- \"S\"\r\n"), std::string::npos) << in;
}

TEST_F(QueuedConnectTest, SyncLineNamesOnlyTheSourcesThatDiffer)
{
    CmSignal* virtualSource = MakeSource("V");
    CQueued_ConnectSync sync;
    sync.SetTarget(m_Target);
    sync.SetSource(m_Other);
    sync.SetPhysicalSource(m_Source);
    sync.SetVirtualSource(virtualSource);
    std::string text = sync.FormatReport();
    EXPECT_NE(text.find("\t<> \"T\" <- \"P\" <- \"S\" <- V:\"V\"\r\n"), std::string::npos) << text;
    // With the same signal as primary, physical and virtual source, the line shrinks to one name.
    // Before this, three different sources gave three parts, the virtual one marked "V:".
    sync.SetSource(m_Source);
    sync.SetVirtualSource(m_Source);
    text = sync.FormatReport();
    EXPECT_NE(text.find("\t<> \"T\" <- \"S\"\r\n"), std::string::npos) << text;
}

// --- tickets and lifetime ----------------------------------------------------------------------------

int g_TicketsDestroyed = 0;

// Counts destructions, so a test can tell when a request lets go of its ticket. Tests that use it
// reset the counter first.
class CountingTicket : public CxTicket
{
public:
    ~CountingTicket() override { ++g_TicketsDestroyed; }
};

TEST_F(QueuedConnectTest, RequestOwnsItsTicketAndSinkReportsOperationAndFlags)
{
    g_TicketsDestroyed = 0;
    {
        auto* request = new CQueued_ConnectOutbound;
        request->SetTicket(std::make_unique<CountingTicket>());
        request->SetOperation(eeInsert);
        request->SetFlags(kConnectFlagNoBlindRules | kConnectFlagLockOverride);
        EXPECT_EQ(GetQueuedOperation(request), eeInsert);
        // The two flags are 0x4 and 0x100, which combine to 0x104.
        EXPECT_EQ(GetQueuedFlags(request), 0x104u);
        delete request;
    }
    EXPECT_EQ(g_TicketsDestroyed, 1);
    CQueued_Information line("text");
    // A queued item that is not a connect request has neither operation nor flags, so the lookups
    // fall back to eeConnect and 0.
    EXPECT_EQ(GetQueuedOperation(&line), eeConnect);
    EXPECT_EQ(GetQueuedFlags(&line), 0u);
}

TEST_F(QueuedConnectTest, ARetiredRequestWaitsAsASmallShell)
{
    // A retired request is parked for the deferred deletion; under a steady stream of takes
    // thousands wait at once, so it keeps only its numbers: ticket, texts, lists go now.
    g_TicketsDestroyed = 0;
    // Allocated bare because Retire passes the object to the deferred deletion, which frees it in
    // the purge at the end. An owning pointer would delete it a second time.
    auto* request = new CQueued_ConnectOutbound;
    request->SetTarget(m_Target);
    request->SetSource(m_Source);
    request->SetTicket(std::make_unique<CountingTicket>());
    request->SetRequesterName("Panel 12 [Key 3]");
    request->SetExtraText(std::string(200, 'x'));
    ASSERT_TRUE(request->GetConnectList().Add(eeConnect, m_Target, m_Source));
    ASSERT_TRUE(request->GetFollowUpList().Add(eeConnect, m_Other, m_Source));
    request->GetChangedSignals().AddUnique(m_Target);
    const int32_t sequence = request->GetSequenceNumber();

    request->Retire();
    EXPECT_TRUE(request->IsDeletePending());
    EXPECT_EQ(g_TicketsDestroyed, 1);
    EXPECT_EQ(request->GetTicket(), nullptr);
    // Reads null because the request gave up its hold; the signal itself is still alive in the
    // fixture.
    EXPECT_EQ(request->GetTarget(), nullptr);
    EXPECT_TRUE(request->GetRequesterName().empty());
    EXPECT_TRUE(request->GetExtraText().empty());
    EXPECT_EQ(request->GetConnectList().Count(), 0);
    EXPECT_EQ(request->GetFollowUpList().Count(), 0);
    EXPECT_EQ(request->GetChangedSignals().GetSize(), 0);
    // Numbers survive retirement, so the parked shell can still be identified by its sequence
    // number.
    EXPECT_EQ(request->GetSequenceNumber(), sequence);
    CComponent::PurgeDeletedComponents(true);
}

TEST_F(QueuedConnectTest, CommitPublishesTheTouchedSignals)
{
    std::unique_ptr<CMatrix_SignalCollection> switched;
    TakeSwitchedSignals(switched);  // what setting up the signals published
    // Built from a time stamp alone, without a request. With no signal touched, Commit must
    // publish nothing, so the next take returns false.
    CxTicket_Connect idle(m_Clock.Now());
    idle.Commit();
    EXPECT_FALSE(TakeSwitchedSignals(switched));

    CxTicket_Connect ticket(m_Clock.Now());
    EXPECT_TRUE(ticket.Touch(m_Target));
    // A repeated touch reports false, so a caller can tell whether the signal was new to the
    // ticket.
    EXPECT_FALSE(ticket.Touch(m_Target));
    ticket.Commit();
    ASSERT_TRUE(TakeSwitchedSignals(switched));
    EXPECT_TRUE(switched->Contains(m_Target));
}

// Needs no fixture, since the lookups depend on neither queue nor model. The last two checks cover
// values outside the enumerations, which must give "<unknown>" instead of reading past the table.
TEST(ConnectNames, OneTableNamesOperationsAndResults)
{
    EXPECT_STREQ(GetConnectOperationName(eeDisconnect), "eeDisconnect");
    EXPECT_STREQ(GetConnectOperationName(eeDefaultOperation), "eeDefaultOperation");
    EXPECT_STREQ(GetConnectResultName(eeConnect_Unknown), "eeConnect_Unknown");
    EXPECT_STREQ(GetConnectResultName(eeConnect_Persistent), "eeConnect_Persistent");
    EXPECT_STREQ(GetConnectResultName(11), "<unknown>");
    EXPECT_STREQ(GetConnectOperationName(-1), "<unknown>");
}

}  // namespace
