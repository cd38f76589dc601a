// Requests, commands, switch rules and the persistent source of a signal. Every request leaves
// through a recording sink; timers, panels and commands are recorded services.
#include "model/signal.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/precise_clock.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_test_support.h"
#include "model/request_seam.h"
#include "model/signal_state.h"

// A plain component standing in for requesters, GPIs and commands.
class CRequestTest_Part : public CMatrix_Component
{
public:
    // The commissioner defaults to null, so a test can put a part on the stack with no matrix
    // around it and use only its address as an identity.
    explicit CRequestTest_Part(CCommissioner* commissioner = nullptr) : CMatrix_Component(commissioner) {}
};

namespace signal_requests_test {

// One recorded request. The sink fills it by position, so the field order is part of its contract:
// {"disconnect", r, t, s, 5, 6} sets a to 5 and b to 6 and leaves the rest at their defaults. A
// field inserted in the middle would shift the values of those initializers.
struct Call
{
    std::string op;
    CMatrix_Component* requester = nullptr;
    // For a lock request this is the signal to lock or unlock, and source stays null.
    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
    int32_t a = 0;
    int32_t b = 0;
    // Filled by "connectEx" alone; the other operations leave it at 0.
    uint32_t flags = 0;
    // Lock requests alone set type and all. The tests see type 1 for a lock and 0 for an unlock.
    int32_t type = 0;
    bool all = false;
};

// Stands in for the request queue. It only appends to calls and carries nothing out, so a request
// never changes what feeds a target. Tests that need a feed set it up with Switch, and several
// requests in a row all start from the same feed.
class RecordingSink : public IRequestSink
{
public:
    void QueueConnectRequest(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*) override
    {
        calls.push_back({"connect", r, t, s});
    }
    // The ticket and the trailing text are dropped, so a test can check the two numbers and the
    // flags but not those.
    void QueueConnectRequestEx(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t a, int32_t b,
                               uint32_t flags, const std::string&) override
    {
        calls.push_back({"connectEx", r, t, s, a, b, flags});
    }
    void QueueDisconnectRequest(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t a,
                                int32_t b) override
    {
        calls.push_back({"disconnect", r, t, s, a, b});
    }
    void QueueInsertRequest(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t a,
                            int32_t b) override
    {
        calls.push_back({"insert", r, t, s, a, b});
    }
    void QueueRemoveRequest(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t a,
                            int32_t b) override
    {
        calls.push_back({"remove", r, t, s, a, b});
    }
    // The last two switches are not recorded. Type and all are assigned by name because they sit
    // behind fields that a lock does not use.
    void QueueLockRequest(CMatrix_Component* r, CmSignal* signal, int32_t type, bool all, bool, bool) override
    {
        Call call{"lock", r, signal};
        call.type = type;
        call.all = all;
        calls.push_back(call);
    }
    void PostInformationLine(const std::string& line) override { lines.push_back(line); }
    // Both getters answer from the fields below and never look at the request pointer. That lets a
    // test pass a made-up pointer and still choose the operation and flags that the code under
    // test sees.
    int32_t GetRequestOperation(const CQueued*) const override { return requestOperation; }
    uint32_t GetRequestFlags(const CQueued*) const override { return requestFlags; }

    // Reduces the calls to their operation names in queue order, so a test can compare a whole
    // sequence at once and read single calls for the details.
    std::vector<std::string> Ops() const
    {
        std::vector<std::string> ops;
        for (const Call& call : calls)
            ops.push_back(call.op);
        return ops;
    }

    std::vector<Call> calls;
    std::vector<std::string> lines;
    // The default is an ordinary connect without flags, which exempts a request from none of the
    // switch rules. Tests change these two fields to get an exemption.
    int32_t requestOperation = eeConnect;
    uint32_t requestFlags = 0;
};

// What the installed services record.
struct ServiceRecord
{
    // Membership is the whole GPI state: a part counts as active while it is in this set, and a
    // test switches it on by inserting its address.
    std::set<const CMatrix_Component*> activeGpis;
    std::vector<std::shared_ptr<int>> timers;  // the objects behind the timer handles
    std::string timerLabel;
    struct Due
    {
        uint64_t due;
        int32_t order;
        // Tells which of the two due-time services was called. Without it, an order of 0 could not
        // be told apart from no order at all.
        bool withOrder;
    };
    std::vector<Due> dues;
    int refreshes = 0;
    std::vector<std::pair<CMatrix_Component*, int32_t>> triggers;
    // These are owned here as raw pointers; the fixture's destructor deletes them.
    std::vector<CMatrix_Component*> madeCommands;
};
// The service functions are free functions without a context argument, so they reach the running
// test's record through this pointer. It is set only while a fixture exists, and a service called
// outside that time would dereference null.
ServiceRecord* g_Record = nullptr;

// Returns a handle that shares ownership of a small heap object but carries that object's address
// as a timer pointer. The copy kept in the record holds the object alive, so no later handle can
// get the same address and be mistaken for this one.
std::shared_ptr<CTimeline_Timer> MakeTimer(CComponent*, const std::string& label)
{
    g_Record->timerLabel = label;
    auto object = std::make_shared<int>(0);
    g_Record->timers.push_back(object);
    // The handle only identifies the entry; it is never dereferenced.
    return std::shared_ptr<CTimeline_Timer>(object, reinterpret_cast<CTimeline_Timer*>(object.get()));
}
bool SetDue(CTimeline_Timer&, uint64_t due)
{
    g_Record->dues.push_back({due, 0, false});
    return true;
}
bool SetDueOrdered(CTimeline_Timer&, uint64_t due, int32_t order)
{
    g_Record->dues.push_back({due, order, true});
    return true;
}
bool GpiActive(CMatrix_Component* gpi) { return g_Record->activeGpis.contains(gpi); }
void Refresh() { ++g_Record->refreshes; }
// Keeps only triggers of type 5 with sub-kind 0. One sent with other values is dropped, so it
// shows up in a test as a missing entry.
void Trigger(CMatrix_Component* command, CmSignal*, int32_t type, int32_t subKind, int32_t event)
{
    if (type == 5 && subKind == 0)
        g_Record->triggers.emplace_back(command, event);
}
// The new command goes back as a bare pointer, with null as the first member of the result, and
// the record remembers it for deletion. A test that adds it to a signal's list empties that list
// itself.
SCreatedCommand MakeCommand(CmSignal*, CMatrix_Component*, const std::string&)
{
    auto* command = new CRequestTest_Part;
    g_Record->madeCommands.push_back(command);
    return {nullptr, command};
}

// Swaps the global services and the request sink for recording ones for the length of one test and
// restores the earlier ones afterwards. The record and the sink are members, so they are still
// alive while the destructor's body deletes signals.
class SignalRequestsTest : public model_test::SignalFixture<>
{
protected:
    SignalRequestsTest()
    {
        // Comes before the services are installed, because each of them writes through this
        // pointer.
        g_Record = &m_Record;
        CmSignalRequestServices services;
        services.createTimer = &MakeTimer;
        services.setDueTime = &SetDue;
        services.setDueTimeAndOrder = &SetDueOrdered;
        services.refreshAllPanelContexts = &Refresh;
        services.fireCommandTrigger = &Trigger;
        services.createCommand = &MakeCommand;
        // The setters return what was installed before. Those values are kept so that the
        // destructor can put them back and no test leaks its services into the next.
        m_PreviousServices = SetSignalRequestServices(services);
        CmSignalServices signalServices;
        signalServices.isGpiActive = &GpiActive;
        m_PreviousSignalServices = SetSignalServices(signalServices);
        m_PreviousSink = SetRequestSink(&m_Sink);

        m_Layer = new CmLayer(&m_Root.GetCommissioner());
        // Gives the layer room for 8 targets and 8 sources. MakeSource hands out source indices
        // from 0 upwards, so a test that needs more sources than that has to raise the count here.
        m_Layer->SetTargetCount(8);
        m_Layer->SetSourceCount(8);
        m_Layer->ResizeSlots();
    }
    ~SignalRequestsTest() override
    {
        // Signals go first, while the sink, the services and the record are still in place, so
        // whatever their destruction calls still finds a valid target. The commands follow, then
        // the globals are restored, and the record pointer is cleared last.
        DeleteAll();
        for (CMatrix_Component* command : m_Record.madeCommands)
            delete command;
        SetRequestSink(m_PreviousSink);
        SetSignalServices(m_PreviousSignalServices);
        SetSignalRequestServices(m_PreviousServices);
        g_Record = nullptr;
    }

    // A source on the layer.
    CmSignal* MakeSource(const std::string& name)
    {
        // Unlike a bare MakeSignal, this also gives the signal a source index on the layer. The
        // switch-rule tests need that, since a source without a common layer is refused before any
        // other rule counts.
        CmSignal* signal = MakeSignal(name);
        EXPECT_TRUE(signal->SetSourceIndex(m_Layer, m_NextSource++));
        return signal;
    }

    ServiceRecord m_Record;
    RecordingSink m_Sink;
    int m_NextSource = 0;
    CRequestTest_Part m_Requester;

private:
    CmSignalRequestServices m_PreviousServices;
    CmSignalServices m_PreviousSignalServices;
    IRequestSink* m_PreviousSink = nullptr;
};

// --- requests --------------------------------------------------------------------------------------

TEST_F(SignalRequestsTest, ConnectsRecordThePendingRequestInsertsDoNot)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");

    t->RequestConnect(&m_Requester, a);
    EXPECT_EQ(t->GetState()->GetRequestedSource(), a);
    t->RequestConnectEx(&m_Requester, b, 7, 8, 4);
    EXPECT_EQ(t->GetState()->GetRequestedSource(), b);
    // The source is a here while b is pending. If an insert recorded its source, the check below
    // would find a.
    t->RequestInsert(&m_Requester, a, 1, 2);
    t->RequestRemove(&m_Requester, a, 3, 4);
    EXPECT_EQ(t->GetState()->GetRequestedSource(), b) << "n:n requests record no pending request";

    ASSERT_EQ(m_Sink.Ops(), (std::vector<std::string>{"connect", "connectEx", "insert", "remove"}));
    const Call& ex = m_Sink.calls[1];
    EXPECT_EQ(ex.requester, &m_Requester);
    EXPECT_EQ(ex.target, t);
    EXPECT_EQ(ex.source, b);
    EXPECT_EQ(ex.a, 7);
    EXPECT_EQ(ex.b, 8);
    EXPECT_EQ(ex.flags, 4u);
    EXPECT_EQ(m_Sink.calls[3].a, 3);
}

// The signal's own disconnect source wins over the layer's park source. False is returned, and
// nothing queued, when the signal is no target or when neither source is set.
TEST_F(SignalRequestsTest, DisconnectGoesToTheOwnDisconnectSourceElseToTheParkSource)
{
    CmSignal* plain = MakeSignal("NoTarget");
    EXPECT_FALSE(plain->RequestDisconnect(&m_Requester));

    CmSignal* t = MakeTarget("T");
    EXPECT_FALSE(t->RequestDisconnect(&m_Requester)) << "no disconnect source at all";
    EXPECT_TRUE(m_Sink.calls.empty());

    CmSignal* park = MakeSignal("Park");
    m_Layer->SetParkSignalIfUnset(park);
    // The two numbers travel unchanged into the queued request: 5 arrives as a.
    EXPECT_TRUE(t->RequestDisconnect(&m_Requester, 5, 6));
    ASSERT_EQ(m_Sink.calls.size(), 1u);
    EXPECT_EQ(m_Sink.calls[0].source, park);
    EXPECT_EQ(m_Sink.calls[0].a, 5);
    EXPECT_EQ(t->GetState()->GetRequestedSource(), park);

    CmSignal* own = MakeSignal("Black");
    t->SetDisconnectSource(own);
    EXPECT_EQ(t->GetDisconnectSource(), own);
    EXPECT_TRUE(t->RequestDisconnect(&m_Requester));
    EXPECT_EQ(m_Sink.calls.back().source, own);
    // A call without numbers passes -1, not 0.
    EXPECT_EQ(m_Sink.calls.back().a, -1);
}

// Shows that the return value does not tell whether a request was queued: with the target already
// on its disconnect source the call returns false, yet one disconnect reaches the sink.
TEST_F(SignalRequestsTest, DisconnectOfATargetOnItsDisconnectSourceIsStillQueued)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* black = MakeSignal("Black");
    t->SetDisconnectSource(black);
    Switch(t, black);
    EXPECT_FALSE(t->RequestDisconnect(&m_Requester));
    EXPECT_EQ(m_Sink.Ops(), (std::vector<std::string>{"disconnect"}));
}

// With a and then b switched in, b is the current feed and a the earlier one, so a is requested.
// Unlike RequestConnect, this path leaves the requested source null.
TEST_F(SignalRequestsTest, PreviousRequestsTheEarlierUpstreamSourceWithoutAPendingRequest)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    EXPECT_FALSE(t->RequestPrevious(&m_Requester)) << "nothing before";
    Switch(t, a);
    Switch(t, b);
    EXPECT_TRUE(t->RequestPrevious(&m_Requester));
    ASSERT_EQ(m_Sink.calls.size(), 1u);
    EXPECT_EQ(m_Sink.calls[0].target, t);
    EXPECT_EQ(m_Sink.calls[0].source, a);
    EXPECT_EQ(t->GetState()->GetRequestedSource(), nullptr);
}

// A fed target alone is not enough; the source must also be marked as talk-back. The call returns
// false even when it queues its request, so the sink and not the result shows what happened.
TEST_F(SignalRequestsTest, EndTalkbackGivesTheFirstFedTargetBackToTheTalkbackSource)
{
    CmSignal* talk = MakeSignal("Talk");
    CmSignal* t = MakeTarget("T");
    Switch(t, talk);
    EXPECT_FALSE(talk->EndTalkback(&m_Requester)) << "not a talk-back source";
    EXPECT_TRUE(m_Sink.calls.empty());

    talk->SetTalkbackSource(true);
    EXPECT_FALSE(talk->EndTalkback(&m_Requester));
    ASSERT_EQ(m_Sink.calls.size(), 1u);
    EXPECT_EQ(m_Sink.calls[0].target, t);
    EXPECT_EQ(m_Sink.calls[0].source, talk);
}

// The feeder drives Tie and Direct, and Tie drives BehindTie. Disconnecting what the feeder feeds
// has to follow the tie line, so three targets give six calls: an unlock and a disconnect for
// each.
TEST_F(SignalRequestsTest, DisconnectFedTargetsUnlocksAndDisconnectsThroughTieLines)
{
    CmSignal* feeder = MakeSignal("Feeder");
    CmSignal* tie = MakeTarget("Tie");
    tie->SetTieLine(true);
    CmSignal* behindTie = MakeTarget("BehindTie");
    CmSignal* direct = MakeTarget("Direct");
    CmSignal* black = MakeSignal("Black");
    m_Layer->SetParkSignalIfUnset(black);
    Switch(tie, feeder);
    Switch(direct, feeder);
    Switch(behindTie, tie);
    m_Sink.calls.clear();

    feeder->DisconnectFedTargets(&m_Requester);

    // Sets are used because the order among the targets is left open. Only the order inside each
    // pair is fixed.
    std::set<CmSignal*> unlocked;
    std::set<CmSignal*> disconnected;
    for (size_t i = 0; i < m_Sink.calls.size(); i += 2)
    {
        // Stops on an odd number of calls before the second half of the pair is read past the end
        // of the vector.
        ASSERT_LT(i + 1, m_Sink.calls.size());
        const Call& lock = m_Sink.calls[i];
        const Call& disconnect = m_Sink.calls[i + 1];
        EXPECT_EQ(lock.op, "lock");
        EXPECT_EQ(lock.type, 0);
        EXPECT_TRUE(lock.all);
        EXPECT_EQ(disconnect.op, "disconnect");
        EXPECT_EQ(disconnect.target, lock.target) << "each target is unlocked right before its disconnect";
        EXPECT_EQ(disconnect.source, black);
        unlocked.insert(lock.target);
        disconnected.insert(disconnect.target);
    }
    EXPECT_EQ(disconnected, (std::set<CmSignal*>{tie, behindTie, direct}));
    EXPECT_EQ(unlocked, disconnected);
}

// --- commands by name ------------------------------------------------------------------------------

TEST_F(SignalRequestsTest, CommandNamesDependOnTheSignalsRole)
{
    std::string names;
    EXPECT_FALSE(MakeSignal("Plain")->GetCommandNames(nullptr, names));
    EXPECT_TRUE(names.empty());

    CmSignal* t = MakeTarget("T");
    ASSERT_TRUE(t->GetCommandNames(nullptr, names));
    // The two bytes are the UTF-8 degree sign, which separates a command name from its number. The
    // literal is split before the 0 because a hex escape takes every hex digit that follows, so
    // the digit would become part of the second byte.
    EXPECT_EQ(names, "Disconnect\nDisconnect & Flush Queue\nPrevious\nSet Label Override\xC2\xB0"
                     "0\nMaster Lock\nMaster Unlock\n");
    t->SetTalkbackSource(true);
    t->GetCommandNames(nullptr, names);
    // "End-Talkback" and its line break are 13 characters, so this checks that the entry is added
    // as the last line.
    EXPECT_EQ(names.substr(names.size() - 13), "End-Talkback\n");

    ASSERT_TRUE(MakeSource("S")->GetCommandNames(nullptr, names));
    // The string still holds the target's names from above, so equality also shows that the call
    // replaces the content and does not append to it.
    EXPECT_EQ(names, "Pool Reset\nPool Prune\n");
}

// Command names match without regard to case, as "pool reset" shows, and the flag is false for a
// reset and true for a prune.
TEST_F(SignalRequestsTest, PoolCommandsGoToThePoolMachinery)
{
    // Static because the lambda captures nothing and so cannot reach a local. It outlives the
    // test, hence the clear.
    static std::vector<std::pair<CmSignal*, bool>> s_Commands;
    s_Commands.clear();
    CmSignalRequestServices services = GetSignalRequestServices();
    services.poolCommand = [](CmSignal* signal, CMatrix_Component*, bool prune) { s_Commands.emplace_back(signal, prune); };
    // Replaces the fixture's services with a copy that has one more entry. Nothing needs undoing
    // here, because the destructor restores the set saved before the fixture installed its own.
    SetSignalRequestServices(services);
    CmSignal* s = MakeSource("S");
    s->ExecuteCommand(&m_Requester, "pool reset", 0);
    s->ExecuteCommand(&m_Requester, "Pool Prune", 0);
    EXPECT_EQ(s_Commands, (std::vector<std::pair<CmSignal*, bool>>{{s, false}, {s, true}}));
}

TEST_F(SignalRequestsTest, CommandsByNameRunTheirRequests)
{
    struct Row
    {
        const char* command;
        std::vector<std::string> ops;
        // Read only for rows whose first operation is a lock; the 0 in the other rows has no
        // meaning.
        int32_t lockType;
    };
    // Names are matched whole but without regard to case: "dIsCoNnEcT" runs, while "Disconnect "
    // with a trailing blank queues nothing.
    const Row rows[] = {
        {"Disconnect", {"disconnect"}, 0},
        {"dIsCoNnEcT", {"disconnect"}, 0},
        {"Previous", {"connect"}, 0},
        {"Master Lock", {"lock"}, 1},
        {"master unlock", {"lock"}, 0},
        {"Disconnect & Flush Queue", {"disconnect"}, 0},
        {"Disconnect ", {}, 0},
        {"Unknown", {}, 0},
    };
    CmSignal* t = MakeTarget("T");
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    m_Layer->SetParkSignalIfUnset(MakeSignal("Park"));
    // Two switches give "Previous" an earlier source to return to. The sink carries nothing out,
    // so this history is the same for each row.
    Switch(t, a);
    Switch(t, b);
    for (const Row& row : rows)
    {
        m_Sink.calls.clear();
        t->ExecuteCommand(&m_Requester, row.command, 0);
        EXPECT_EQ(m_Sink.Ops(), row.ops) << row.command;
        if (!row.ops.empty() && row.ops[0] == "lock")
        {
            EXPECT_EQ(m_Sink.calls[0].type, row.lockType) << row.command;
            EXPECT_TRUE(m_Sink.calls[0].all) << row.command;
            EXPECT_EQ(m_Sink.calls[0].target, t);
        }
        for (const Call& call : m_Sink.calls)
            EXPECT_EQ(call.requester, &m_Requester) << row.command;
    }
}

// The named command does two things: it drops both waiting requests and then still leaves exactly
// one disconnect, here to the park source.
TEST_F(SignalRequestsTest, DisconnectAndFlushEmptiesTheQueue)
{
    CmSignal* t = MakeTarget("T");
    m_Layer->SetParkSignalIfUnset(MakeSignal("Park"));
    t->EnqueueRequest(MakeSignal("A"));
    t->EnqueueRequest(MakeSignal("B"));
    t->ExecuteCommand(&m_Requester, "Disconnect & Flush Queue", 0);
    EXPECT_FALSE(t->HasQueuedRequests());
    EXPECT_EQ(t->GetQueueState(), 1) << "the queue was seen empty";
    EXPECT_EQ(m_Sink.Ops(), (std::vector<std::string>{"disconnect"}));
}

TEST_F(SignalRequestsTest, LabelOverrideTakesTheNumberAfterTheMarker)
{
    struct Row
    {
        const char* command;
        int32_t expected;
    };
    // The literals are split wherever a digit follows the marker, since the hex escape would
    // swallow it. In "\xB0x" and "\xB0-2" the next character is no hex digit, so no split is
    // needed.
    const Row rows[] = {
        {"Set Label Override\xC2\xB0" "3", 3},
        {"SET LABEL override\xC2\xB0" "12", 12},
        {"Set Label Override\xC2\xB0x", 0},
        {"Set Label Override\xC2\xB0" "5", 5},
        {"Set Label Override\xC2\xB0", 0},
        {"Set Label Override\xC2\xB0-2", -2},
        {"Set Label Override\xC2\xB0" "99999999999", INT32_MAX},
        {"\xC2\xB0" "7", INT32_MAX},  // no name before the marker: not the command
        {"Set Label Overrid\xC2\xB0" "7", INT32_MAX},
    };
    // All rows use this one target, so a value carries over and the row order matters. "x" after
    // the marker turns 12 into 0, and 99999999999 is clamped to INT32_MAX. The last two rows
    // expect INT32_MAX because they are not recognised and leave that value standing, not because
    // 7 is read as such.
    CmSignal* t = MakeTarget("T");
    for (const Row& row : rows)
    {
        t->ExecuteCommand(&m_Requester, row.command, 0);
        EXPECT_EQ(t->GetLabelOverride(), row.expected) << row.command;
    }
}

TEST_F(SignalRequestsTest, AChangedLabelOverrideSchedulesTheLabelsSave)
{
    CmSignal* t = MakeTarget("T");
    // A new target already has override 0, so this sets the same value again and must not start
    // the save timer. The later 4 is a real change.
    t->ExecuteCommand(&m_Requester, "Set Label Override\xC2\xB0" "0", 0);
    EXPECT_EQ(m_Root.GetSaveTimer(CMatrix::eeSaveTimer_Labels).remaining, 0) << "unchanged";
    t->ExecuteCommand(&m_Requester, "Set Label Override\xC2\xB0" "4", 0);
    EXPECT_GT(m_Root.GetSaveTimer(CMatrix::eeSaveTimer_Labels).remaining, 0);
}

TEST_F(SignalRequestsTest, TriggerEventsReachEveryCommand)
{
    CmSignal* t = MakeTarget("T");
    CRequestTest_Part first;
    CRequestTest_Part second;
    t->GetCommands().Add(&first);
    t->GetCommands().Add(&second);
    EXPECT_TRUE(t->HasCommands());
    t->FireTriggerEvent(403);
    EXPECT_EQ(m_Record.triggers,
              (std::vector<std::pair<CMatrix_Component*, int32_t>>{{&first, 403}, {&second, 403}}));
    // The two commands are locals, while the target lives until the fixture's destructor. The list
    // is emptied so that it does not keep pointers to destroyed objects.
    t->GetCommands().RemoveAll();

    std::vector<STriggerEvent> events;
    ASSERT_TRUE(t->GetTriggerEvents(events));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.front(), (STriggerEvent{5, 401, "Queue Empty"}));
    EXPECT_EQ(events.back(), (STriggerEvent{5, 405, "Source Change not Blind"}));
}

TEST_F(SignalRequestsTest, CreateCommandNeedsATargetThatOffersCommands)
{
    CmSignal* carrier = MakeSignal("Carrier");
    EXPECT_EQ(carrier->CreateCommand(nullptr, "Disconnect"), nullptr);
    // Neither a null target nor a signal that is no target gets as far as the service, which is
    // why the list of made commands stays empty.
    EXPECT_EQ(carrier->CreateCommand(MakeSignal("NoTarget"), "Disconnect"), nullptr);
    EXPECT_TRUE(m_Record.madeCommands.empty());

    carrier->CreateCommand(MakeTarget("T"), "Disconnect");
    ASSERT_EQ(m_Record.madeCommands.size(), 1u);
    // The new command is added to the signal on which CreateCommand was called, not to the target
    // that is passed in.
    EXPECT_EQ(carrier->GetCommands().GetAt(0), m_Record.madeCommands[0]);
    // The fixture deletes the command itself, after the signals, so the carrier must give it up
    // first.
    carrier->GetCommands().RemoveAll();
}

// --- persistent source -----------------------------------------------------------------------------

TEST_F(SignalRequestsTest, PersistentSourceRetriesOnTheDocumentedSchedule)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* keep = MakeSignal("Keep");
    t->SetPersistentSource(keep);
    EXPECT_TRUE(t->HasPersistentSource());
    ASSERT_EQ(m_Record.timers.size(), 1u);
    EXPECT_EQ(m_Record.timerLabel, "Signal(T): Persistent");
    ASSERT_EQ(m_Record.dues.size(), 1u);
    EXPECT_TRUE(m_Record.dues[0].withOrder);
    EXPECT_EQ(m_Record.dues[0].order, -999);
    EXPECT_EQ(m_Record.dues[0].due, m_Clock.Now() + 10 * kTicksPerMillisecond);

    // Rebuilds the handle that MakeTimer returned from the recorded object. It has the same
    // address, and that is enough for the signal to recognise it as its own.
    const std::shared_ptr<CTimeline_Timer> timer(m_Record.timers[0],
                                                 reinterpret_cast<CTimeline_Timer*>(m_Record.timers[0].get()));
    // Retry k is followed by the delay of the schedule: 100 ms up to 3, 1 s up to 20, then none.
    for (int retry = 1; retry <= 21; ++retry)
    {
        const uint64_t due = m_Record.dues.back().due;
        // Moves the clock exactly to the recorded due time, so the next due time can be checked
        // against the present without a remainder.
        m_Clock.AdvanceTicks(due - m_Clock.Now());
        const size_t duesBefore = m_Record.dues.size();
        t->OnTimelineEvent(timer);

        ASSERT_EQ(m_Sink.calls.size(), static_cast<size_t>(retry));
        EXPECT_EQ(m_Sink.calls.back().op, "connect");
        EXPECT_EQ(m_Sink.calls.back().target, t);
        EXPECT_EQ(m_Sink.calls.back().source, keep);
        // The target itself is the requester, as no outside component asked for this connect.
        EXPECT_EQ(m_Sink.calls.back().requester, t);
        EXPECT_EQ(t->GetPersistentRetryCount(), retry);
        // Retry 3 is still followed by 100 ms, retry 4 by 1000 ms, retry 20 by the last 1000 ms,
        // and retry 21 by nothing.
        const int32_t delay = retry <= 3 ? 100 : retry <= 20 ? 1000 : 0;
        EXPECT_EQ(t->GetPersistentRetryDelay(), delay) << "retry " << retry;
        if (delay == 0)
        {
            EXPECT_EQ(m_Record.dues.size(), duesBefore) << "no retry after the 21st";
            continue;
        }
        ASSERT_EQ(m_Record.dues.size(), duesBefore + 1) << "retry " << retry;
        // Only the first arming passes an order, here -999. Later ones reuse the same timer and
        // set the due time alone.
        EXPECT_FALSE(m_Record.dues.back().withOrder) << "the timer is made once";
        EXPECT_EQ(m_Record.dues.back().due, m_Clock.Now() + static_cast<uint64_t>(delay) * kTicksPerMillisecond);
    }
    EXPECT_EQ(m_Record.timers.size(), 1u);

    // A feed change does not restart a schedule that ran out; a new persistent source does.
    Switch(t, MakeSignal("Other"));
    // One due time from setting the source plus one after each of the retries 1 to 20 makes 21.
    // The switch to another source adds none.
    EXPECT_EQ(m_Record.dues.size(), 21u);
    t->SetPersistentSource(MakeSignal("Keep2"));
    EXPECT_EQ(t->GetPersistentRetryCount(), 0);
    ASSERT_EQ(m_Record.dues.size(), 22u);
    EXPECT_EQ(m_Record.dues.back().due, m_Clock.Now() + 10 * kTicksPerMillisecond);
}

TEST_F(SignalRequestsTest, AFeedByThePersistentSourceResetsTheRetries)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* keep = MakeSignal("Keep");
    t->SetPersistentSource(keep);
    const std::shared_ptr<CTimeline_Timer> timer(m_Record.timers[0],
                                                 reinterpret_cast<CTimeline_Timer*>(m_Record.timers[0].get()));
    // Events are delivered by hand without moving the clock. Each one queues a connect and counts
    // as a retry, because the target is not fed by the persistent source yet.
    t->OnTimelineEvent(timer);
    t->OnTimelineEvent(timer);
    EXPECT_EQ(t->GetPersistentRetryCount(), 2);

    Switch(t, keep);
    // Counted after the switch, so the check below covers only what the timer event itself arms.
    const size_t dues = m_Record.dues.size();
    t->OnTimelineEvent(timer);
    // The event finds the target fed as wanted, so it sets the count back from 2 to 0 and the
    // delay to the initial 10 ms. It neither queues a request nor arms the timer.
    EXPECT_EQ(t->GetPersistentRetryCount(), 0);
    EXPECT_EQ(t->GetPersistentRetryDelay(), 10);
    EXPECT_EQ(m_Sink.calls.size(), 2u) << "no request while fed by the persistent source";
    EXPECT_EQ(m_Record.dues.size(), dues);

    // Losing the feed arms the first delay again.
    Switch(t, MakeSignal("Other"));
    ASSERT_EQ(m_Record.dues.size(), dues + 1);
    EXPECT_EQ(m_Record.dues.back().due, m_Clock.Now() + 10 * kTicksPerMillisecond);
}

// The signal acts only on its own timer handle. A foreign handle or a null one is ignored and does
// not use up a retry.
TEST_F(SignalRequestsTest, OtherTimersAreNotThePersistentOne)
{
    CmSignal* t = MakeTarget("T");
    t->SetPersistentSource(MakeSignal("Keep"));
    auto other = std::make_shared<int>(0);
    t->OnTimelineEvent(std::shared_ptr<CTimeline_Timer>(other, reinterpret_cast<CTimeline_Timer*>(other.get())));
    t->OnTimelineEvent(nullptr);
    EXPECT_TRUE(m_Sink.calls.empty());
    EXPECT_EQ(t->GetPersistentRetryCount(), 0);
}

// --- switch rules ------------------------------------------------------------------------------------

TEST(SwitchRules, DecisionTable)
{
    struct Row
    {
        const char* name;
        SSwitchRuleFacts facts;
        SSwitchRuleDecision expected;
    };
    // The second member tells whether the disconnect source takes the place of the requested one.
    // That makes toBlind a success too, but with a different source than was asked for.
    const SSwitchRuleDecision ok{eeConnect_Success, false};
    const SSwitchRuleDecision toBlind{eeConnect_Success, true};
    const SSwitchRuleDecision failed{eeConnect_Failed, false};
    // Fields: commonLayer, labelMismatch, oneToOne, fedTargetBlocks, dependentOrSkipRules,
    // hasUpstream, same, upstreamBlind, upstreamIsDisconnect, hasDisconnect, sourceIsDisconnect,
    // sourceReserved, reconnectReturnsToBlind, switchOnlyViaBlind, orIfSourceFree.
    const Row rows[] = {
        {"no common layer", {.commonLayer = false}, failed},
        {"label mismatch", {.commonLayer = true, .labelMismatch = true}, {eeConnect_FailedLabelMismatch, false}},
        // 1:n
        {"1:n plain", {.commonLayer = true, .hasUpstream = true}, ok},
        {"1:n dependent passes via-blind",
         {.commonLayer = true, .dependentOrSkipRules = true, .hasUpstream = true, .switchOnlyViaBlind = true}, ok},
        {"1:n reconnect returns to blind",
         {.commonLayer = true, .hasUpstream = true, .same = true, .hasDisconnect = true,
          .reconnectReturnsToBlind = true},
         toBlind},
        {"1:n reconnect without disconnect source",
         {.commonLayer = true, .hasUpstream = true, .same = true, .reconnectReturnsToBlind = true}, failed},
        {"1:n reconnect from a blind source",
         {.commonLayer = true, .hasUpstream = true, .same = true, .upstreamBlind = true, .hasDisconnect = true,
          .reconnectReturnsToBlind = true},
         ok},
        {"1:n via-blind leaving a source",
         {.commonLayer = true, .hasUpstream = true, .hasDisconnect = true, .switchOnlyViaBlind = true}, failed},
        {"1:n via-blind to the disconnect source",
         {.commonLayer = true, .hasUpstream = true, .hasDisconnect = true, .sourceIsDisconnect = true,
          .switchOnlyViaBlind = true},
         ok},
        {"1:n via-blind from the disconnect source",
         {.commonLayer = true, .hasUpstream = true, .upstreamIsDisconnect = true, .hasDisconnect = true,
          .switchOnlyViaBlind = true},
         ok},
        {"1:n via-blind unfed", {.commonLayer = true, .switchOnlyViaBlind = true}, ok},
        {"1:n via-blind same source", {.commonLayer = true, .hasUpstream = true, .same = true, .switchOnlyViaBlind = true}, ok},
        // 1:1
        {"1:1 plain", {.commonLayer = true, .oneToOne = true, .hasUpstream = true}, ok},
        {"1:1 source feeds a locked target", {.commonLayer = true, .oneToOne = true, .fedTargetBlocks = true}, failed},
        {"1:1 blocked even when dependent",
         {.commonLayer = true, .oneToOne = true, .fedTargetBlocks = true, .dependentOrSkipRules = true}, failed},
        {"1:1 unfed via-blind", {.commonLayer = true, .oneToOne = true, .switchOnlyViaBlind = true}, ok},
        {"1:1 reconnect returns to blind",
         {.commonLayer = true, .oneToOne = true, .hasUpstream = true, .same = true, .hasDisconnect = true,
          .reconnectReturnsToBlind = true, .switchOnlyViaBlind = true},
         toBlind},
        {"1:1 reconnect without disconnect source",
         {.commonLayer = true, .oneToOne = true, .hasUpstream = true, .same = true, .reconnectReturnsToBlind = true},
         failed},
        {"1:1 via-blind leaving a source",
         {.commonLayer = true, .oneToOne = true, .hasUpstream = true, .hasDisconnect = true, .switchOnlyViaBlind = true},
         failed},
        {"1:1 via-blind same source",
         {.commonLayer = true, .oneToOne = true, .hasUpstream = true, .same = true, .hasDisconnect = true,
          .switchOnlyViaBlind = true},
         failed},
        {"1:1 via-blind or free source",
         {.commonLayer = true, .oneToOne = true, .hasUpstream = true, .switchOnlyViaBlind = true, .orIfSourceFree = true},
         ok},
        {"1:1 via-blind or free, source reserved",
         {.commonLayer = true, .oneToOne = true, .hasUpstream = true, .sourceReserved = true,
          .switchOnlyViaBlind = true, .orIfSourceFree = true},
         failed},
        {"1:1 via-blind from the disconnect source",
         {.commonLayer = true, .oneToOne = true, .hasUpstream = true, .upstreamIsDisconnect = true,
          .hasDisconnect = true, .switchOnlyViaBlind = true},
         ok},
        {"1:1 via-blind to the disconnect source",
         {.commonLayer = true, .oneToOne = true, .hasUpstream = true, .hasDisconnect = true,
          .sourceIsDisconnect = true, .switchOnlyViaBlind = true},
         ok},
    };
    // The table pins which rule wins. A locked fed target refuses a 1:1 switch even for a
    // dependent request, while a dependent 1:n request passes the via-blind rule. With 1:1,
    // returning a reconnect to blind comes before the via-blind refusal.
    for (const Row& row : rows)
    {
        const SSwitchRuleDecision decision = DecideSwitchRule(row.facts);
        EXPECT_EQ(decision.result, row.expected.result) << row.name;
        EXPECT_EQ(decision.useDisconnectSource, row.expected.useDisconnectSource) << row.name;
    }
}

TEST_F(SignalRequestsTest, CheckSwitchAllowedRefusesASourceOnNoCommonLayer)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* s = MakeSignal("S");
    // The candidate is passed by reference because a successful check may replace it with the
    // disconnect source. A refusal leaves it alone, and a null candidate is refused as well.
    CmSignal* candidate = s;
    EXPECT_EQ(t->CheckSwitchAllowed(nullptr, candidate), eeConnect_Failed);
    EXPECT_EQ(candidate, s);
    CmSignal* none = nullptr;
    EXPECT_EQ(t->CheckSwitchAllowed(nullptr, none), eeConnect_Failed);
}

TEST_F(SignalRequestsTest, AReconnectOnOneToManyGoesToTheDisconnectSource)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* a = MakeSource("A");
    t->SetReconnectReturnsToBlind(true);
    Switch(t, a);
    CmSignal* candidate = a;
    EXPECT_EQ(t->CheckSwitchAllowed(nullptr, candidate), eeConnect_Failed) << "no disconnect source";

    CmSignal* black = MakeSource("Black");
    black->SetBlindSource(true);
    t->SetDisconnectSource(black);
    // The candidate is still a, since the refusal above did not touch it. Now that a disconnect
    // source exists, the same reconnect succeeds and the candidate comes back as black.
    EXPECT_EQ(t->CheckSwitchAllowed(nullptr, candidate), eeConnect_Success);
    EXPECT_EQ(candidate, black);

    CmSignal* b = MakeSource("B");
    // Has to be set anew, because the check before overwrote the variable.
    candidate = b;
    EXPECT_EQ(t->CheckSwitchAllowed(nullptr, candidate), eeConnect_Success);
    EXPECT_EQ(candidate, b) << "another source is switched as asked";
}

TEST_F(SignalRequestsTest, OnOneToOneASourceFeedingALockedTargetIsRefused)
{
    m_Layer->SetSwitchBehavior(CmLayer::eeSwitch_OneToOne);
    CmSignal* t = MakeTarget("T");
    CmSignal* other = MakeTarget("Other");
    CmSignal* a = MakeSource("A");
    Switch(other, a);
    CmSignal* candidate = a;
    EXPECT_EQ(t->CheckSwitchAllowed(nullptr, candidate), eeConnect_Success);

    // Locks the target directly, as a lock request would only be recorded by the sink and never
    // take effect.
    ASSERT_TRUE(other->Lock(1, &m_Requester, false, false, false));
    EXPECT_EQ(t->CheckSwitchAllowed(nullptr, candidate), eeConnect_Failed);
    // The lock counts only against other targets that want the source. For the target it already
    // feeds, the same source is accepted.
    EXPECT_EQ(other->CheckSwitchAllowed(nullptr, candidate), eeConnect_Success) << "the fed target itself";

    a->SetBlindSource(true);
    EXPECT_EQ(t->CheckSwitchAllowed(nullptr, candidate), eeConnect_Success) << "a blind source may feed many";
}

TEST_F(SignalRequestsTest, TheSkipRulesFlagOfTheRequestPassesSwitchOnlyViaBlind)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* a = MakeSource("A");
    CmSignal* b = MakeSource("B");
    t->SetSwitchOnlyViaBlind(true);
    // The rule needs a feed that is not the disconnect source: going from b to a neither leaves
    // Black nor arrives at it, so a plain request is refused.
    t->SetDisconnectSource(MakeSource("Black"));
    Switch(t, b);
    // An address to serve as a request. The sink never reads through it, and the alignment keeps
    // the converted pointer suitably aligned.
    alignas(8) char token = 0;
    auto* request = reinterpret_cast<CQueued*>(&token);
    CmSignal* candidate = a;
    EXPECT_EQ(t->CheckSwitchAllowed(request, candidate), eeConnect_Failed);
    m_Sink.requestFlags = 4;
    EXPECT_EQ(t->CheckSwitchAllowed(request, candidate), eeConnect_Success);
    // The flag is cleared again so that only the dependent operation can explain the next success.
    m_Sink.requestFlags = 0;
    m_Sink.requestOperation = eeConnectDependent;
    EXPECT_EQ(t->CheckSwitchAllowed(request, candidate), eeConnect_Success);
}

TEST_F(SignalRequestsTest, ALabelConditionRefusesTheSwitch)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* a = MakeSource("A");
    // Bit 2 of the mask switches on the condition for label 2, and entry 2 of the mode table says
    // which condition it is.
    t->SetMatchMask(1u << 2);
    t->GetMatchModes().assign(32, 0);
    t->GetMatchModes()[2] = 4;  // "!0": the source's label must not be empty
    CmSignal* candidate = a;
    EXPECT_EQ(t->CheckSwitchAllowed(nullptr, candidate), eeConnect_FailedLabelMismatch);
    m_Clock.Advance(1);
    a->SetLabel(2, "ISO");
    EXPECT_EQ(t->CheckSwitchAllowed(nullptr, candidate), eeConnect_Success);
}

TEST_F(SignalRequestsTest, LabelConditionsTable)
{
    struct Row
    {
        uint32_t mode;
        const char* target;
        const char* source;
        bool fails;
    };
    // Mode 1 wants equal texts and mode 2 different ones, both without regard to case, so "CAM 1"
    // against "Cam 1" passes mode 1 and fails mode 2. Mode 3 accepts an empty source or an equal
    // one. Mode 4 looks at the source alone and wants it filled. Modes 0 and 5 set no condition.
    const Row rows[] = {
        {1, "CAM 1", "cam 1", false}, {1, "CAM 1", "CAM 2", true}, {1, "", "", false},
        {2, "CAM 1", "Cam 1", true},  {2, "CAM 1", "CAM 2", false},
        {3, "CAM 1", "", false},      {3, "CAM 1", "cam 1", false}, {3, "CAM 1", "CAM 2", true},
        {4, "", "", true},            {4, "", "x", false},
        {0, "A", "B", false},         {5, "A", "B", false},
    };
    CmSignal* t = MakeTarget("T");
    CmSignal* s = MakeSignal("S");
    t->SetMatchMask(1u << 7);
    t->GetMatchModes().assign(32, 0);
    for (const Row& row : rows)
    {
        t->GetMatchModes()[7] = row.mode;
        m_Clock.Advance(1);  // a label takes only a newer text
        t->SetLabel(7, row.target);
        s->SetLabel(7, row.source);
        EXPECT_EQ(t->FailsLabelMatch(s), row.fails)
            << "mode " << row.mode << " \"" << row.target << "\" / \"" << row.source << "\"";
    }
}

TEST_F(SignalRequestsTest, LabelConditionsOutsideTheMaskOrTheModeTableAreIgnored)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* s = MakeSignal("S");
    t->SetLabel(3, "A");
    s->SetLabel(3, "B");
    t->GetMatchModes().assign(4, 1);
    EXPECT_FALSE(t->FailsLabelMatch(s)) << "mask empty";
    // Bit 31 has no entry in a table of 4, so the condition is skipped and nothing is read past
    // the end. Bit 3 below uses the last entry, whose mode 1 fails on "A" against "B".
    t->SetMatchMask(1u << 31);  // mode table shorter than the mask
    EXPECT_FALSE(t->FailsLabelMatch(s));
    t->SetMatchMask(1u << 3);
    EXPECT_TRUE(t->FailsLabelMatch(s));
}

TEST_F(SignalRequestsTest, IsConnectedToLooksThroughAConcealedSignal)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    EXPECT_FALSE(MakeSignal("NoTarget")->IsConnectedTo(a));
    EXPECT_FALSE(t->IsConnectedTo(nullptr));
    Switch(t, a);
    EXPECT_TRUE(t->IsConnectedTo(a));
    EXPECT_FALSE(t->IsConnectedTo(b));

    CmSignal* hidden = MakeTarget("Hidden");
    hidden->SetConcealed(true);
    Switch(hidden, a);
    // Hidden does not feed t. The answer is true because Hidden is replaced by its own feed a,
    // which is also the feed of t.
    EXPECT_TRUE(t->IsConnectedTo(hidden)) << "a concealed signal stands for its upstream source";
}

// --- GPI reactions, tie-line flag ---------------------------------------------------------------------

TEST_F(SignalRequestsTest, AnActiveTieLineDisableGpiDisconnectsTheTieLineAndWhatItFeeds)
{
    CmSignal* feeder = MakeSignal("Feeder");
    CmSignal* tie = MakeTarget("Tie");
    CmSignal* fed = MakeTarget("Fed");
    m_Layer->SetParkSignalIfUnset(MakeSignal("Park"));
    tie->SetTieLine(true);
    Switch(tie, feeder);
    Switch(fed, tie);
    CRequestTest_Part gpi;
    tie->SetTieLineDisableGpi(&gpi);
    m_Sink.calls.clear();

    // The result is true although the GPI is inactive and nothing is queued, so it does not tell
    // whether a reaction took place.
    EXPECT_TRUE(tie->OnReferenceNotify(&gpi, 0));
    EXPECT_TRUE(m_Sink.calls.empty()) << "inactive GPI";

    m_Record.activeGpis.insert(&gpi);
    tie->OnReferenceNotify(&gpi, 0);
    // What the tie line feeds comes first, as an unlock and a disconnect, and the tie line follows
    // with a disconnect of its own and no unlock. The GPI is named as the requester.
    ASSERT_EQ(m_Sink.Ops(), (std::vector<std::string>{"lock", "disconnect", "disconnect"}));
    EXPECT_EQ(m_Sink.calls[1].target, fed);
    EXPECT_EQ(m_Sink.calls[2].target, tie);
    EXPECT_EQ(m_Sink.calls[2].requester, &gpi);
    // The GPI is a local and the tie line outlives it, so the reference is dropped before the part
    // is destroyed.
    tie->SetTieLineDisableGpi(nullptr);
}

TEST_F(SignalRequestsTest, TheHardLockGpiRefreshesThePanels)
{
    CmSignal* t = MakeTarget("T");
    CRequestTest_Part gpi;
    CRequestTest_Part stranger;
    t->SetHardLockGpi(&gpi);
    EXPECT_TRUE(t->OnReferenceNotify(nullptr, 0)) << "the signal wants notifications";
    // A notification counts only when it comes from the configured GPI; one from another part
    // causes no refresh.
    t->OnReferenceNotify(&stranger, 0);
    EXPECT_EQ(m_Record.refreshes, 0);
    t->OnReferenceNotify(&gpi, 0);
    EXPECT_EQ(m_Record.refreshes, 1);
    t->SetHardLockGpi(nullptr);
}

TEST_F(SignalRequestsTest, SetTieLineLogsOnlyAChange)
{
    CmSignal* s = MakeSignal("S");
    // A new signal is no tie line, so this changes nothing and writes no line. Of the two calls
    // with true below, only the first is a change.
    s->SetTieLine(false);
    EXPECT_TRUE(m_Sink.lines.empty());
    s->SetTieLine(true);
    s->SetTieLine(true);
    ASSERT_EQ(m_Sink.lines.size(), 1u);
    // Searches for the part after the dash instead of comparing the whole line, so the test does
    // not depend on the text in front of it.
    EXPECT_NE(m_Sink.lines[0].find(" - User changed signal type to Tie-Line"), std::string::npos);
    EXPECT_TRUE(s->IsTieLine());
    s->SetTieLine(false);
    EXPECT_NE(m_Sink.lines.back().find("to non Tie-Line"), std::string::npos);
}

}  // namespace
