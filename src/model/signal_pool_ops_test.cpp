// Pool operations of a signal: pool-handle signals, "Pool Reset" and "Pool Prune". Every request
// leaves through a recording sink; the fed-by links are made by switching states directly.
#include "model/signal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/precise_clock.h"
#include "core/test_support.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_test_support.h"
#include "model/request_seam.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"

// A plain component standing in for requesters and GPIs.
class CPoolOpsTest_Part : public CMatrix_Component
{
public:
    explicit CPoolOpsTest_Part(CCommissioner* commissioner = nullptr) : CMatrix_Component(commissioner) {}
};

namespace signal_pool_ops_test {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

struct Call
{
    std::string op;
    CMatrix_Component* requester = nullptr;
    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
    int32_t a = 0;
    int32_t b = 0;
    uint32_t flags = 0;
    friend bool operator==(const Call&, const Call&) = default;
};

class RecordingSink : public IRequestSink
{
public:
    void QueueConnectRequest(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*) override
    {
        calls.push_back({"connect", r, t, s});
    }
    void QueueConnectRequestEx(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t a,
                               int32_t b, uint32_t flags, const std::string&) override
    {
        calls.push_back({"connectEx", r, t, s, a, b, flags});
    }
    void QueueDisconnectRequest(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t a,
                                int32_t b) override
    {
        calls.push_back({"disconnect", r, t, s, a, b});
    }

    /// The targets of the calls of one kind, in order.
    std::vector<CmSignal*> Targets(const std::string& op) const
    {
        std::vector<CmSignal*> targets;
        for (const Call& call : calls)
            if (call.op == op)
                targets.push_back(call.target);
        return targets;
    }

    std::vector<Call> calls;
};

class SignalPoolOpsTest : public model_test::SignalFixture<>
{
protected:
    SignalPoolOpsTest()
    {
        CmSignalStateServices stateServices = GetSignalStateServices();
        m_PreviousStateServices = stateServices;
        AddLayerInfoStateServices(stateServices);
        SetSignalStateServices(stateServices);
        CmSignalRequestServices requestServices = GetSignalRequestServices();
        m_PreviousRequestServices = requestServices;
        AddSignalPoolRequestServices(requestServices);
        SetSignalRequestServices(requestServices);
        m_PreviousSink = SetRequestSink(&m_Sink);

        m_Layer = new CmLayer(&m_Root.GetCommissioner());
        m_Layer->SetName("Video");
        m_Layer->SetShortName("V");
        m_Layer->SetTargetCount(32);
        m_Layer->SetSourceCount(32);
        m_Layer->ResizeSlots();
        m_Park = MakeSignal("Park");
        m_Layer->SetParkSignalIfUnset(m_Park);
        m_Pool = m_Root.GetOrCreateSignalPool("Tielines");
        m_Pool->SetShortName("TL");
    }
    ~SignalPoolOpsTest() override
    {
        DeleteSignals();
        // Pool-handle signals, after their owners (whose layer infos keep the handles).
        m_Root.GetOtherSignals().DeleteAll();
        DeleteLayers();
        SetRequestSink(m_PreviousSink);
        SetSignalRequestServices(m_PreviousRequestServices);
        SetSignalStateServices(m_PreviousStateServices);
    }

    /// A source of the layer with a layer info there.
    CmSignal* MakeSource(const std::string& name)
    {
        CmSignal* signal = MakeTarget(name);
        EXPECT_TRUE(signal->SetSourceIndex(m_Layer, m_NextSource++));
        return signal;
    }
    CmSignal_LayerInfoPoolHandle* Handle(CmSignal* owner, bool lettered = false)
    {
        CmSignal_LayerInfo* info = owner->GetLayerInfo(m_Layer);
        EXPECT_NE(info, nullptr);
        return lettered ? info->CreateLetteredPoolHandle(m_Pool) : info->GetPoolHandle(m_Pool);
    }
    void Switch(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(m_Clock.Now());
        target->GetState()->SetSource(&ticket, source);
        ASSERT_EQ(target->GetUpstreamSource(), source) << target->GetName();
    }

    RecordingSink m_Sink;
    CmSignal* m_Park = nullptr;
    CMatrix_SignalPool* m_Pool = nullptr;
    int m_NextSource = 0;
    CPoolOpsTest_Part m_Requester;

private:
    CmSignalStateServices m_PreviousStateServices;
    CmSignalRequestServices m_PreviousRequestServices;
    IRequestSink* m_PreviousSink = nullptr;
};

// --- pool-handle signals ----------------------------------------------------------------------

TEST_F(SignalPoolOpsTest, APoolHandleSignalIsNamedFromOwnerLayerAndHandleAndPlacedWithoutSlot)
{
    CmSignal* owner = MakeSource("Cam 1");
    CmSignal_LayerInfoPoolHandle* handle = Handle(owner);
    CmSignal* output = handle->GetOutputSignal();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->GetName(), "Cam 1\xE2\x88\xABV\xE2\x88\xABTL'o");
    EXPECT_EQ(output->GetPoolHandleKind(), CmSignal_LayerInfoPoolHandle::kOutputSide);
    EXPECT_EQ(output->GetPoolHandle(), handle);
    EXPECT_EQ(output->GetLayer(), m_Layer);
    EXPECT_EQ(output->GetLayerIndex(), CmSignal::kPlacedWithoutSlot);
    EXPECT_TRUE(output->IsTarget());
    EXPECT_TRUE(output->IsSource());
    EXPECT_EQ(output->GetCommissioner(), &m_Root.GetTimelineCommissioner());
    EXPECT_EQ(m_Root.GetOtherSignals().IndexOf(output), 0);
    EXPECT_EQ(m_Root.GetSignals().IndexOf(output), -1);

    // A layer without a short name lends its name; a lettered handle its letter.
    m_Layer->SetShortName("");
    CmSignal* input = Handle(owner, true)->GetInputSignal();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->GetName(), "Cam 1\xE2\x88\xABVideo\xE2\x88\xABTL'A'i");
    EXPECT_EQ(input->GetPoolHandleKind(), CmSignal_LayerInfoPoolHandle::kInputSide);
}

TEST_F(SignalPoolOpsTest, WithoutAConfigurationNoPoolHandleSignalIsMade)
{
    CmSignal loose;
    EXPECT_EQ(loose.CreatePoolHandleSignal(nullptr, "TL'o", CmSignal_LayerInfoPoolHandle::kOutputSide), nullptr);
    EXPECT_EQ(m_Root.GetOtherSignals().GetSize(), 0);
}

// --- Pool Prune -------------------------------------------------------------------------------

TEST_F(SignalPoolOpsTest, PruneFreesTheHandlesWhoseOutputFeedsNoRealSignal)
{
    test_support::TraceCapture trace;
    CmSignal* owner = MakeSource("Src");

    // Handle 1: output fed by member M1, feeding only a tie-line and a pool-handle signal.
    CmSignal_LayerInfoPoolHandle* h1 = Handle(owner);
    CmSignal* o1 = h1->GetOutputSignal();
    CmSignal* m1 = MakeTarget("M1");
    m1->SetPool(m_Pool);
    Switch(o1, m1);
    CmSignal* tie = MakeTarget("Tie");
    tie->SetTieLine(true);
    Switch(tie, o1);
    CmSignal* other = MakeSource("Other");
    CmSignal* otherInput = Handle(other)->GetInputSignal();
    Switch(otherInput, o1);

    // Handle 2: output feeding a real target.
    CmSignal_LayerInfoPoolHandle* h2 = Handle(owner, true);
    CmSignal* o2 = h2->GetOutputSignal();
    CmSignal* m2 = MakeTarget("M2");
    m2->SetPool(m_Pool);
    Switch(o2, m2);
    CmSignal* user = MakeTarget("Monitor");
    Switch(user, o2);

    // Handle 3: output without a pool member. Handle 4: no output signal yet.
    CmSignal* o3 = Handle(owner, true)->GetOutputSignal();
    CmSignal_LayerInfoPoolHandle* h4 = Handle(owner, true);
    m_Sink.calls.clear();

    EXPECT_TRUE(owner->PoolPrune(&m_Requester));
    EXPECT_EQ(h4->PeekOutputSignal(), nullptr) << "the prune makes no side signals";
    EXPECT_THAT(m_Sink.Targets("disconnect"), ElementsAre(o1, m1, o3));
    EXPECT_EQ(m_Sink.calls.size(), 3u);
    for (const Call& call : m_Sink.calls)
        EXPECT_EQ(call.requester, &m_Requester);

    const std::string text = trace.Text();
    EXPECT_NE(text.find("{{" + o1->GetName() + "}} - ~CAcleanup ~CC[M1]"), std::string::npos) << text;
    EXPECT_NE(text.find("--- {{" + o2->GetName() + "}}: \"Monitor\" - using: [M2]"), std::string::npos) << text;
    EXPECT_NE(text.find("--- {{" + o3->GetName() + "}} - ~CBempty"), std::string::npos) << text;
}

TEST_F(SignalPoolOpsTest, UsersAreCollectedThroughTieLinesAndOtherPoolRoutes)
{
    CmSignal* owner = MakeSource("Src");
    CmSignal_LayerInfoPoolHandle* h1 = Handle(owner);
    CmSignal* o1 = h1->GetOutputSignal();
    CmSignal* tie = MakeTarget("Tie");
    tie->SetTieLine(true);
    Switch(tie, o1);
    CmSignal* behindTie = MakeTarget("BehindTie");
    Switch(behindTie, tie);
    // o1 -> input side of another route -> (its member) ... its output -> a real target.
    CmSignal* other = MakeSource("Other");
    CmSignal_LayerInfoPoolHandle* otherHandle = Handle(other);
    CmSignal* otherInput = otherHandle->GetInputSignal();
    CmSignal* otherOutput = otherHandle->GetOutputSignal();
    Switch(otherInput, o1);
    CmSignal* farUser = MakeTarget("Far");
    Switch(farUser, otherOutput);

    const std::vector<CmSignal::SPoolUsers> users = owner->CollectPoolUsers();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].handle, h1);
    EXPECT_THAT(users[0].users, UnorderedElementsAre(behindTie, farUser));
}

TEST_F(SignalPoolOpsTest, PoolPruneCommandRunsThePrune)
{
    CmSignal* owner = MakeSource("Src");
    CmSignal* output = Handle(owner)->GetOutputSignal();
    m_Sink.calls.clear();
    owner->ExecuteCommand(&m_Requester, "Pool Prune", 0);
    EXPECT_THAT(m_Sink.Targets("disconnect"), ElementsAre(output));
}

// --- Pool Reset -------------------------------------------------------------------------------

// A held pool member S whose handle's output is fed by member M and feeds what each test adds.
class ResetOutputsTest : public SignalPoolOpsTest
{
protected:
    ResetOutputsTest()
    {
        s = MakeSource("S");
        handle = Handle(s);
        output = handle->GetOutputSignal();
        member = MakeTarget("M");
        member->SetPool(m_Pool);
        Switch(output, member);
        // The member's feed of the output holds the handle, which holds its owner.
        EXPECT_TRUE(s->IsHeldPoolMember());
    }

    CmSignal* s = nullptr;
    CmSignal_LayerInfoPoolHandle* handle = nullptr;
    CmSignal* output = nullptr;
    CmSignal* member = nullptr;
};

TEST_F(ResetOutputsTest, RealTargetsBehindTheOwnOutputsAreDisconnected)
{
    CmSignal* t1 = MakeTarget("T1");
    CmSignal* t2 = MakeTarget("T2");
    Switch(t1, output);
    Switch(t2, output);
    // A second pool route behind the first: output -> input side of B's handle -> member M2 ->
    // B's output side -> T3.
    CmSignal* b = MakeSource("B");
    CmSignal_LayerInfoPoolHandle* bHandle = Handle(b);
    CmSignal* bInput = bHandle->GetInputSignal();
    CmSignal* bOutput = bHandle->GetOutputSignal();
    CmSignal* m2 = MakeTarget("M2");
    m2->SetPool(m_Pool);
    Switch(bInput, output);
    Switch(m2, bInput);
    Switch(bOutput, m2);
    CmSignal* t3 = MakeTarget("T3");
    Switch(t3, bOutput);
    // Behind a tie-line nothing more is collected.
    CmSignal* tie = MakeTarget("Tie");
    tie->SetTieLine(true);
    Switch(tie, output);
    CmSignal* behindTie = MakeTarget("BehindTie");
    Switch(behindTie, tie);
    m_Sink.calls.clear();

    s->PoolReset(&m_Requester);
    EXPECT_THAT(m_Sink.Targets("disconnect"), UnorderedElementsAre(t1, t2, t3));
    EXPECT_EQ(m_Sink.calls.size(), 3u);
    for (const Call& call : m_Sink.calls)
    {
        EXPECT_EQ(call.requester, &m_Requester);
        EXPECT_EQ(call.source, m_Park);
        EXPECT_EQ(call.a, -1);
        EXPECT_EQ(call.b, -1);
    }
}

TEST_F(ResetOutputsTest, WithoutRealTargetsTheOutputsAndTheirMembersAreDisconnected)
{
    CmSignal* tie = MakeTarget("Tie");
    tie->SetTieLine(true);
    Switch(tie, output);
    // A second handle whose output has no member: disconnected, and nothing for the member.
    CmSignal* emptyOutput = Handle(s, true)->GetOutputSignal();
    m_Sink.calls.clear();

    EXPECT_TRUE(s->ResetPoolOutputs(&m_Requester));
    EXPECT_THAT(m_Sink.Targets("disconnect"), UnorderedElementsAre(output, member, emptyOutput));
}

TEST_F(SignalPoolOpsTest, ASignalThatIsNotAHeldPoolMemberQueuesNothing)
{
    // No member feeds the output: the handle holds nothing, so the owner is no held member.
    CmSignal* q = MakeSource("Q");
    Switch(MakeTarget("T1"), Handle(q)->GetOutputSignal());
    ASSERT_FALSE(q->IsHeldPoolMember());
    m_Sink.calls.clear();
    EXPECT_FALSE(q->ResetPoolOutputs(&m_Requester));
    q->PoolReset(&m_Requester);
    EXPECT_TRUE(m_Sink.calls.empty());
}

TEST_F(SignalPoolOpsTest, ResetOfAPoolInputReroutesTheRealTargetsBehindIt)
{
    // X -> input side of A's handle -> member S -> A's output side -> T1, T2; and on into the
    // input side of C's route -> T3, which is not rerouted (only targets of the output side are).
    CmSignal* x = MakeSource("X");
    CmSignal* a = MakeSource("A");
    CmSignal_LayerInfoPoolHandle* handle = Handle(a);
    CmSignal* input = handle->GetInputSignal();
    CmSignal* output = handle->GetOutputSignal();
    CmSignal* s = MakeTarget("S");
    s->SetPool(m_Pool);
    CPoolOpsTest_Part failGpi;
    s->SetPoolFailGpi(&failGpi);
    Switch(input, x);
    Switch(s, input);
    Switch(output, s);
    CmSignal* t1 = MakeTarget("T1");
    CmSignal* t2 = MakeTarget("T2");
    Switch(t1, output);
    Switch(t2, output);
    CmSignal* c = MakeSource("C");
    CmSignal* cInput = Handle(c)->GetInputSignal();
    Switch(cInput, output);
    CmSignal* t3 = MakeTarget("T3");
    Switch(t3, cInput);
    m_Sink.calls.clear();

    s->PoolReset(&m_Requester);

    // The output side goes back to its input side, the member to the park source; the real
    // targets take their origin source again, flagged for a reroute.
    ASSERT_EQ(m_Sink.calls.size(), 4u);
    EXPECT_EQ(m_Sink.calls[0], (Call{"disconnect", &failGpi, output, input, -1, -1}));
    EXPECT_EQ(m_Sink.calls[1], (Call{"disconnect", &failGpi, s, m_Park, -1, -1}));
    EXPECT_THAT(m_Sink.Targets("connectEx"), UnorderedElementsAre(t1, t2));
    for (size_t i = 2; i < m_Sink.calls.size(); ++i)
    {
        const Call& call = m_Sink.calls[i];
        EXPECT_EQ(call.requester, &failGpi);
        EXPECT_EQ(call.flags, 0x100u);
        EXPECT_EQ(call.a, -1);
        EXPECT_EQ(call.b, -1);
        EXPECT_EQ(call.source, call.target->GetOriginSource(false));
        EXPECT_NE(call.source, nullptr);
    }
}

}  // namespace
