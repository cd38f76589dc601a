/*
 * Drives talk ports through key presses, releases and passing time and checks what they request
 * and show. The sink only records connect and disconnect requests, so a test that needs the
 * connection made calls Switch itself and then reads key kinds, output levels, history or wake-up
 * times. Time is the fixture's clock: Wait moves it on, and Switch stamps its ticket with it.
 * SetUp replaces the request sink and the signal services, which outlive a test, and TearDown puts
 * the previous ones back.
 */
#include "model/signal_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/node.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "timing/gpi_test_support.h"

namespace signal_port_test {

struct SRequest
{
    std::string kind;
    CMatrix_Component* requester = nullptr;
    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
};

// Records connect and disconnect requests in arrival order and carries none out, so a signal's
// source changes only when the test calls Switch. Insert, remove, lock and information-line calls
// are swallowed; a test here cannot notice them.
class TalkSink : public IRequestSink
{
public:
    void QueueConnectRequest(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*) override
    {
        requests.push_back({"connect", r, t, s});
    }
    // Recorded under the same kind as the plain connect, so a test does not depend on which of the
    // two calls the port uses. The extra arguments are dropped.
    void QueueConnectRequestEx(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t, int32_t,
                               uint32_t, const std::string&) override
    {
        requests.push_back({"connect", r, t, s});
    }
    void QueueDisconnectRequest(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t,
                                int32_t) override
    {
        requests.push_back({"disconnect", r, t, s});
    }
    void QueueInsertRequest(CMatrix_Component*, CmSignal*, CmSignal*, CxTicket_Connect*, int32_t, int32_t) override {}
    void QueueRemoveRequest(CMatrix_Component*, CmSignal*, CmSignal*, CxTicket_Connect*, int32_t, int32_t) override {}
    void QueueLockRequest(CMatrix_Component*, CmSignal*, int32_t, bool, bool, bool) override {}
    void PostInformationLine(const std::string&) override {}

    // Empties the list as it hands it over, so the next Take returns only what was requested after
    // this one.
    std::vector<SRequest> Take() { return std::exchange(requests, {}); }
    std::vector<SRequest> requests;
};

class CTestKey : public CMatrix_Component
{
public:
    explicit CTestKey(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
};

/// A station of the fixture: its port, listen and talk signals.
struct Station
{
    CmSignal_Port* port = nullptr;
    CmSignal* listen = nullptr;
    CmSignal* talk = nullptr;
};

class SignalPortTest : public gpi_test::CGpiFixture
{
protected:
    // The base fixture comes up first because the key is built on its commissioner. The services
    // are a copy of the previous ones with one answer replaced, so the others keep working as
    // before.
    void SetUp() override
    {
        CGpiFixture::SetUp();
        m_PreviousSink = SetRequestSink(&m_Sink);
        m_PreviousServices = GetSignalServices();
        CmSignalServices services = m_PreviousServices;
        // Allows each pair of signals, so a request that stays out in a test was held back by
        // something other than this check.
        services.canConnect = [](CMatrix*, CmSignal*, CmSignal*) { return true; };
        SetSignalServices(services);
        m_Key = new CTestKey(Commissioner());
    }
    // Undoes SetUp in reverse: nodes and key go while the commissioner still exists, and the base
    // fixture is torn down last.
    void TearDown() override
    {
        m_Nodes.clear();
        delete m_Key;
        SetSignalServices(m_PreviousServices);
        SetRequestSink(m_PreviousSink);
        CGpiFixture::TearDown();
    }

    CmSignal* NewSignal(const std::string& name)
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName(name);
        Root().GetSignals().Add(signal);
        return signal;
    }
    // The listen signal is placed on the layer because it is switched as a target; the talk signal
    // serves as a source and gets no layer here. The group test places its talk signals itself,
    // since it switches those too.
    Station NewStation(const std::string& name)
    {
        Station station;
        station.port = new CmSignal_Port(Commissioner());
        Root().GetSignalPorts().AddTail(station.port);
        station.listen = NewSignal(name + " Listen");
        EXPECT_TRUE(station.listen->SetTargetLayer(&m_Layer, CmSignal::kPlacedWithoutSlot));
        station.listen->SetDisconnectSource(Park());
        station.talk = NewSignal(name + " Talk");
        station.port->SetListenSignal(station.listen);
        station.port->SetTalkSignal(station.talk);
        return station;
    }
    /// The blind source that parks a free listen signal.
    CmSignal* Park()
    {
        // The first NewStation creates the park signal; later stations of the same test share it.
        if (!m_Park)
        {
            m_Park = NewSignal("Park");
            m_Park->SetBlindSource(true);
        }
        return m_Park;
    }
    /// The crosspoint of a talk key from `caller` to `station`.
    CmNode* KeyNode(const Station& station, const Station& caller)
    {
        // The target is the called station's listen signal and the source the caller's talk
        // signal, so KeyNode(p, r) is R's key to P. m_Nodes keeps a reference until TearDown,
        // which lets tests work with the bare pointer.
        auto* node = new CmNode(Commissioner());
        node->SetTarget(station.listen);
        node->SetSource(caller.talk);
        m_Nodes.emplace_back(node);
        return node;
    }
    // Takes the place of the switching that a recorded request asks for. The source is set
    // directly in the target's state, with a ticket carrying the fixture's time, so start and end
    // times can be compared with m_Clock.
    void Switch(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(m_Clock.Now());
        target->GetState()->SetSource(&ticket, source);
    }
    /// Time on, the event timer ticking each millisecond.
    void Wait(uint32_t ms) { Advance(ms); }

    TalkSink m_Sink;
    IRequestSink* m_PreviousSink = nullptr;
    CmSignalServices m_PreviousServices;
    CTestKey* m_Key = nullptr;
    std::vector<CComponentReference<CmNode>> m_Nodes;
    CmLayer m_Layer;
    CmSignal* m_Park = nullptr;
};

TEST_F(SignalPortTest, SignalsKnowTheirPortsAndThePortIsTheRealTalkPort)
{
    Station p = NewStation("P");
    EXPECT_EQ(p.listen->GetFirstPort(), p.port);
    EXPECT_EQ(p.talk->GetSecondPort(), p.port);
    EXPECT_EQ(AsTalkPort(p.listen->GetFirstPort()), static_cast<ITalkPort*>(p.port));
    EXPECT_EQ(p.port->GetTypeName(), "Port");
    CmSignal* other = NewSignal("Other");
    // Moving the port to another listen signal has to clear the back link of the old one as well
    // as set the new one.
    p.port->SetListenSignal(other);
    EXPECT_EQ(p.listen->GetFirstPort(), nullptr) << "the old signal lets go";
    EXPECT_EQ(other->GetFirstPort(), p.port);
}

TEST_F(SignalPortTest, AKeyConnectsAFreeStationShowsTalkingAndDisconnectsOnRelease)
{
    Station p = NewStation("P");
    Station r = NewStation("R");
    CGpi* listenGpo = NewOutput(1, "P hears");
    p.port->SetListenGpo(listenGpo);
    CmNode* key = KeyNode(p, r);
    EXPECT_EQ(CmSignal_Port::GetTalkKeyKind(key, false), CmSignal_Port::eeKind_Normal);

    p.port->BeginTalk(m_Key, r.port);
    std::vector<SRequest> sent = m_Sink.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, "connect");
    EXPECT_EQ(sent[0].target, p.listen);
    EXPECT_EQ(sent[0].source, r.talk);
    EXPECT_EQ(sent[0].requester, p.port);

    // The request alone changed nothing, so the test makes the requested connection before it
    // expects the talking kind and the output.
    Switch(p.listen, r.talk);
    Run();
    EXPECT_EQ(CmSignal_Port::GetTalkKeyKind(key, true), CmSignal_Port::eeKind_Talking);
    EXPECT_TRUE(Level(listenGpo));
    EXPECT_EQ(p.port->GetHistoryCallers(), std::vector<CmSignal*>{r.talk});
    // The history names the caller by its talk signal, while the last caller target is the listen
    // signal of that caller's station, the one to switch when calling back.
    EXPECT_EQ(p.port->GetLastCallerTarget(), r.listen);

    p.port->EndTalk(m_Key, r.port);
    sent = m_Sink.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, "disconnect");
    EXPECT_EQ(sent[0].target, p.listen);
    // Moves the clock on so that the switch to the park signal carries a later time than the
    // connect.
    Wait(1);
    Switch(p.listen, Park());
    Run();
    EXPECT_FALSE(Level(listenGpo));
}

TEST_F(SignalPortTest, AfterACallerStoppedTheKeyGlowsAndThePortWakesAfterEachLimit)
{
    Station p = NewStation("P");
    Station r = NewStation("R");
    CmNode* key = KeyNode(p, r);  // R's key to P
    Switch(r.listen, p.talk);     // P talks to R
    EXPECT_EQ(CmSignal_Port::GetTalkKeyKind(key, false), CmSignal_Port::eeKind_Listening);
    Wait(1);
    const uint64_t end = m_Clock.Now();
    Switch(r.listen, Park());
    // The clock counts 10000 units per millisecond, so 2020 * 10000 is 2020 ms after the end: the
    // first limit of 2000 ms plus 20 ms.
    EXPECT_EQ(r.port->GetWakeUpTime(), end + 2020 * 10000ull) << "20 ms after afterglow 1";

    struct Step
    {
        uint32_t at;  // ms after the end
        int32_t kind;
    };
    // Kind 4 lasts up to 2000 ms, kind 5 up to 10000 ms, then kind 0 returns. Each limit is probed
    // one millisecond before and after, and 2030 lies just behind the wake-up at 2020 ms.
    const Step steps[] = {{1, 4}, {1999, 4}, {2001, 5}, {2030, 5}, {9999, 5}, {10001, 0}};
    uint64_t elapsed = 0;
    for (const Step& step : steps)
    {
        // Steps count from the end of the talk, so only the difference is waited: 1, 1998, 2, 29,
        // 7969 and 2 ms.
        Wait(static_cast<uint32_t>(step.at - elapsed));
        elapsed = step.at;
        EXPECT_EQ(CmSignal_Port::GetTalkKeyKind(key, false), step.kind) << step.at;
        if (step.at == 2030)
            EXPECT_EQ(r.port->GetWakeUpTime(), end + 10020 * 10000ull) << "woken, then 20 ms after afterglow 2";
    }
    EXPECT_EQ(CmSignal_Port::GetTalkKeyColour(key, false),
              CmSignal_Port::PanelColourCode(Root().GetKindColors(0).palette));
    EXPECT_EQ(CmSignal_Port::GetTalkKeyColour(nullptr, false), CmSignal_Port::kNoColour);
}

TEST_F(SignalPortTest, ABusyStationBlocksTheKeyUntilTheReleaseDelayPassed)
{
    Station p = NewStation("P");
    Station r = NewStation("R");
    Station q = NewStation("Q");
    Switch(p.listen, q.talk);  // P hears Q
    CmNode* key = KeyNode(p, r);
    // P already hears Q, so the call reports false and requests nothing, but the port remembers
    // the attempt: the key shows blocked even when asked as not held.
    EXPECT_FALSE(p.port->BeginTalkFrom(m_Key, r.port));
    EXPECT_TRUE(m_Sink.Take().empty()) << "nothing connected over a busy listen signal";
    EXPECT_EQ(CmSignal_Port::GetTalkKeyKind(key, true), CmSignal_Port::eeKind_Blocked) << "held";
    EXPECT_EQ(CmSignal_Port::GetTalkKeyKind(key, false), CmSignal_Port::eeKind_Blocked) << "pending";
    p.port->EndTalkFrom(m_Key, r.port);
    EXPECT_TRUE(m_Sink.Take().empty()) << "no disconnect of a talk that never connected";
    // Still blocked 499 ms after the release and normal at 501 ms, which puts the release delay
    // between the two.
    Wait(499);
    EXPECT_EQ(CmSignal_Port::GetTalkKeyKind(key, false), CmSignal_Port::eeKind_Blocked);
    Wait(2);
    EXPECT_EQ(CmSignal_Port::GetTalkKeyKind(key, false), CmSignal_Port::eeKind_Normal);
}

TEST_F(SignalPortTest, ASecondCallerEndsTheFirstCallersRecord)
{
    Station p = NewStation("P");
    Station a = NewStation("A");
    Station b = NewStation("B");
    Switch(p.listen, a.talk);
    Wait(5);
    const uint64_t second = m_Clock.Now();
    Switch(p.listen, b.talk);
    // The newest caller comes first and the times follow the same order. Entry 1 is A, ended at
    // the moment B was switched; entry 0 is B, whose end of 0 means it still talks.
    EXPECT_EQ(p.port->GetHistoryCallers(), (std::vector<CmSignal*>{b.talk, a.talk}));
    const auto times = p.port->GetHistoryTimes();
    EXPECT_EQ(times[1].second, second);
    EXPECT_EQ(times[0].second, 0u);
}

TEST_F(SignalPortTest, AGroupStationRelaysToEachMemberOnceAndCyclesEnd)
{
    // Group G's talk signal is virtual with a port, its virtual sources the members' talk
    // signals; groups G and H name each other.
    Station caller = NewStation("Caller");
    Station g = NewStation("G");
    Station h = NewStation("H");
    Station m = NewStation("M");
    for (Station* group : {&g, &h})
    {
        group->talk->SetVirtual(true);
        ASSERT_TRUE(group->talk->SetTargetLayer(&m_Layer, CmSignal::kPlacedWithoutSlot));
    }
    // The first two switches close the cycle between G and H. The third adds M beside H instead of
    // replacing it, as the assertion on the virtual sources shows.
    Switch(g.talk, h.talk);
    Switch(h.talk, g.talk);
    Switch(g.talk, m.talk);
    ASSERT_TRUE(g.talk->HasVirtualPortSync());
    ASSERT_EQ(g.talk->GetState()->GetVirtualSources(), (std::vector<CmSignal*>{h.talk, m.talk}));

    EXPECT_TRUE(g.port->BeginTalkFrom(m_Key, caller.port));
    std::vector<CmSignal*> connected;
    for (const SRequest& request : m_Sink.Take())
        if (request.kind == "connect")
            connected.push_back(request.target);
    // M can be reached again by going round through H, so a relay that did not remember visited
    // groups would count more than one connect here.
    EXPECT_EQ(std::count(connected.begin(), connected.end(), m.listen), 1);
    EXPECT_EQ(std::count(connected.begin(), connected.end(), g.listen), 1);
    EXPECT_EQ(std::count(connected.begin(), connected.end(), h.listen), 0) << "H hears only G, the caller's way in";
    g.port->EndTalkFrom(m_Key, caller.port);
}

// Sets a different output for listening and talking, so mixed-up accessors would show, and checks
// that the port describes itself by its listen signal's decorated name.
TEST_F(SignalPortTest, TheStoredFormKeepsSignalsAndGpos)
{
    Station p = NewStation("P");
    CGpi* listenGpo = NewOutput(1, "P hears");
    CGpi* talkGpo = NewOutput(2, "P talks");
    p.port->SetListenGpo(listenGpo);
    p.port->SetTalkGpo(talkGpo);
    EXPECT_EQ(p.port->GetListenGpo(), listenGpo);
    EXPECT_EQ(p.port->GetTalkGpo(), talkGpo);
    EXPECT_EQ(p.port->GetDescription(), p.listen->GetDecoratedName());
}

}  // namespace signal_port_test
