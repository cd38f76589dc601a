// Signal pools: the member search of the connect engine, the pool's texts and stored form, and
// the root's pools by name and by serial number.
#include "model/signal_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "core/test_support.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_state.h"

// A plain component standing in for GPIs and requests.
class CPoolTest_Part : public CMatrix_Component
{
public:
    explicit CPoolTest_Part(CCommissioner* commissioner = nullptr) : CMatrix_Component(commissioner) {}
};

namespace signal_pool_test {

using Pair = std::pair<const CmSignal*, const CmSignal*>;  // (target, source)

// What the fake connect tests of the root answer.
struct ConnectAnswers
{
    std::set<Pair> reach;   // CanReach (target, source)
    std::set<Pair> direct;  // CanConnect (target, source)
    std::set<Pair> chain;   // CanConnectThroughChain (target, source, 0)
    // GPIs that count as active. A member whose hard-lock GPI is in this set counts as locked.
    std::set<const CMatrix_Component*> activeGpis;
};
// The service hooks are plain function pointers without a context argument, so the fakes reach
// their answers through this global. They dereference it unchecked, so it must be set for as long
// as they are installed.
ConnectAnswers* g_Answers = nullptr;

// Pairs are looked up as (target, source). Swapping the two gives a different key and answers
// false, so a test must insert them in the same order.
bool Reach(CMatrix*, CmSignal* t, CmSignal* s, bool) { return g_Answers->reach.contains({t, s}); }
bool Direct(CMatrix*, CmSignal* t, CmSignal* s) { return g_Answers->direct.contains({t, s}); }
// A search that asks with a flag other than 0 gets false for every pair, so the cases also pin the
// flag the pool passes.
bool Chain(CMatrix*, CmSignal* t, CmSignal* s, int32_t flag) { return flag == 0 && g_Answers->chain.contains({t, s}); }
bool GpiActive(CMatrix_Component* gpi) { return g_Answers->activeGpis.contains(gpi); }

// Installs the fake connect tests, then builds a root with one layer and one pool. Each test fills
// m_Answers to say what can connect, makes signals with MakeTarget and feeds them with Switch.
class SignalPoolTest : public ::testing::Test
{
protected:
    SignalPoolTest()
    {
        // Set before the services are installed, so no fake can run against a null pointer.
        g_Answers = &m_Answers;
        CmSignalServices services;
        services.canReach = &Reach;
        services.canConnect = &Direct;
        services.isGpiActive = &GpiActive;
        // The setters hand back what was installed before. The destructor puts that back, so the
        // fakes don't leak into other tests of the same program.
        m_PreviousSignalServices = SetSignalServices(services);
        m_PreviousPoolServices = SetSignalPoolServices({&Chain});

        m_Layer = new CmLayer(&m_Root.GetCommissioner());
        m_Layer->SetTargetCount(16);
        m_Layer->SetSourceCount(16);
        // Gives the layer its slots for the counts set above. MakeTarget uses up one of the 16
        // target slots per signal, helpers such as feeders and users included.
        m_Layer->ResizeSlots();
        m_Pool = m_Root.GetOrCreateSignalPool("Tielines");
    }
    ~SignalPoolTest() override
    {
        // Signals go first and in reverse order of creation, then their layer. The root and the
        // clock are still alive here, since data members are destroyed only after this body. The
        // answers are cleared last, when the fakes are no longer installed.
        for (auto it = m_Signals.rbegin(); it != m_Signals.rend(); ++it)
            delete *it;
        delete m_Layer;
        SetSignalPoolServices(m_PreviousPoolServices);
        SetSignalServices(m_PreviousSignalServices);
        g_Answers = nullptr;
    }

    // The fixture owns the signal. A test that deletes one itself must first take it out of
    // m_Signals, or the destructor deletes it again.
    CmSignal* MakeTarget(const std::string& name)
    {
        auto* signal = new CmSignal(&m_Root.GetCommissioner());
        signal->SetName(name);
        EXPECT_TRUE(signal->SetTargetLayer(m_Layer, m_NextSlot++));
        m_Signals.push_back(signal);
        return signal;
    }
    // Sets the source on the target's state directly, with a ticket stamped by the fake clock, so
    // no request has to be queued and carried out.
    void Switch(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(m_Clock.Now());
        target->GetState()->SetSource(&ticket, source);
    }

    // Declared ahead of the root, so the fake clock is in place before the root is built and
    // outlives it.
    ScopedFakeClock m_Clock;
    ConnectAnswers m_Answers;
    CMatrix m_Root;
    CmLayer* m_Layer = nullptr;
    CMatrix_SignalPool* m_Pool = nullptr;
    std::vector<CmSignal*> m_Signals;
    int m_NextSlot = 0;
    CPoolTest_Part m_Part;

private:
    CmSignalServices m_PreviousSignalServices;
    CMatrix_SignalPoolServices m_PreviousPoolServices;
};

// --- FindFreeMember ---------------------------------------------------------------------------

enum class Use
{
    Free,
    Reserved,       // reservation mark of a queued request
    Held,           // pool reservations: a hold placed through a target it feeds
    FedByBlind,     // upstream source with the blind source option: still free
    FedByReal,      // upstream source without it
    Locked,         // hard-lock GPI active
    PoolUser,       // the upstream source of a pool output, before the router's report feeds it
};

// The defaults describe a member that passes every test, so a case names only the property that
// sets its member apart.
struct MemberSetup
{
    bool switchedVirtual = false;
    Use use = Use::Free;
    bool reach = true;    // reachable from the source through chains
    bool direct = false;  // takes the source directly
    bool taken = true;    // the target takes it
};

struct FindCase
{
    const char* name;
    std::vector<MemberSetup> members;
    bool withSource = true;
    bool withTarget = true;
    int expected;  // index of the member handed out, -1 for none (and false)
};

class FindFreeMemberTest : public SignalPoolTest, public ::testing::WithParamInterface<FindCase>
{
};

// Builds one pool from the case, in the order of its members, and runs a single search. Member i
// takes part in up to three answer pairs: (member, source) for reach and direct, (target, member)
// for the chain.
TEST_P(FindFreeMemberTest, HandsOutTheMemberOfTheCase)
{
    const FindCase& c = GetParam();
    // A missing end is passed to the search as null, which stands for any source or any target.
    CmSignal* source = c.withSource ? MakeTarget("S") : nullptr;
    CmSignal* target = c.withTarget ? MakeTarget("T") : nullptr;
    CPoolTest_Part lockGpi;
    m_Answers.activeGpis.insert(&lockGpi);

    std::vector<CmSignal*> members;
    for (size_t i = 0; i < c.members.size(); ++i)
    {
        const MemberSetup& setup = c.members[i];
        CmSignal* m = MakeTarget("M" + std::to_string(i + 1));
        m->SetPool(m_Pool);
        m->SetVirtual(setup.switchedVirtual);
        if (setup.reach)
            m_Answers.reach.insert({m, source});
        if (setup.direct)
            m_Answers.direct.insert({m, source});
        // Here the member is the source side: the target has to take it. In the two pairs above it
        // is the target side.
        if (setup.taken)
            m_Answers.chain.insert({target, m});
        switch (setup.use)
        {
        case Use::Free:
            break;
        case Use::Reserved:
            m->SetReservation(&m_Part);
            break;
        case Use::Held:
        {
            // The hold isn't set on the member itself. A user is fed by the member, and taking the
            // user's source hold puts the hold on the member's state, which the assertion
            // confirms.
            CmSignal* user = MakeTarget("User" + std::to_string(i + 1));
            Switch(user, m);
            user->TakeSourceHold(true);
            ASSERT_TRUE(m->GetState()->HasHolds());
            break;
        }
        case Use::FedByBlind:
        case Use::FedByReal:
        {
            // Both cases feed the member in the same way. Only the feeder's blind source option
            // differs, and it alone decides whether the member still counts as free.
            CmSignal* feeder = MakeTarget("Feeder" + std::to_string(i + 1));
            feeder->SetBlindSource(setup.use == Use::FedByBlind);
            Switch(m, feeder);
            ASSERT_EQ(m->GetUpstreamSource(), feeder);
            break;
        }
        case Use::Locked:
            m->SetHardLockGpi(&lockGpi);
            break;
        case Use::PoolUser:
            // Counts a pool user on the state without switching any output, which gives the moment
            // before the feed is reported.
            m->GetState()->AddPoolUser();
            break;
        }
        members.push_back(m);
    }
    // Confirms that each SetPool call added one member, so an index into the local list can stand
    // for a position in the pool.
    ASSERT_EQ(m_Pool->GetMembers().GetSize(), static_cast<int>(members.size()));

    CmSignal* found = MakeTarget("Stale");  // overwritten by every answer
    const bool ok = m_Pool->FindFreeMember(source, target, found);
    EXPECT_EQ(ok, c.expected >= 0);
    // A failed search must also set the result to null. The signal put in beforehand would show up
    // here if it were left untouched.
    EXPECT_EQ(found, c.expected >= 0 ? members[static_cast<size_t>(c.expected)] : nullptr);
    m_Pool->GetMembers().RemoveAll();
}

const MemberSetup kPlain{};
const MemberSetup kVirtual{.switchedVirtual = true};

// Together the cases fix a ranking: a reachable plain member, then a switched virtual one, then
// one that takes the source only directly. Position in the pool decides only within a rank: with a
// direct-only member at 0 and a plain one at 1, the answer is 1. Direct-only members also need
// both a source and a target. The case name becomes part of the test name, so it must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindFreeMemberTest,
    ::testing::Values(
        FindCase{"FirstPlainWins", {kPlain, kPlain}, true, true, 0},
        FindCase{"PlainAfterSwitchedVirtualWins", {kVirtual, kPlain}, true, true, 1},
        FindCase{"SwitchedVirtualAloneIsHandedOut", {kVirtual}, true, true, 0},
        FindCase{"FirstOfTwoSwitchedVirtual", {kVirtual, kVirtual}, true, true, 0},
        FindCase{"ReservedIsSkipped", {{.use = Use::Reserved}, kPlain}, true, true, 1},
        FindCase{"HeldIsSkipped", {{.use = Use::Held}, kPlain}, true, true, 1},
        FindCase{"FedByRealSourceIsSkipped", {{.use = Use::FedByReal}, kPlain}, true, true, 1},
        FindCase{"FedByBlindSourceIsFree", {{.use = Use::FedByBlind}, kPlain}, true, true, 0},
        FindCase{"LockedIsSkipped", {{.use = Use::Locked}, kPlain}, true, true, 1},
        FindCase{"InUseByAPoolOutputIsSkipped", {{.use = Use::PoolUser}, kPlain}, true, true, 1},
        FindCase{"UnreachableFromSourceIsSkipped", {{.reach = false}, kPlain}, true, true, 1},
        FindCase{"NotTakenByTargetIsSkipped", {{.taken = false}, kPlain}, true, true, 1},
        // Reachable only directly from the source: handed out, success always has a member.
        FindCase{"DirectOnlyMemberIsHandedOut", {{.reach = false, .direct = true}}, true, true, 0},
        FindCase{"ReachableBeatsEarlierDirectOnly", {{.reach = false, .direct = true}, kPlain}, true, true, 1},
        FindCase{"SwitchedVirtualBeatsDirectOnly", {{.reach = false, .direct = true}, kVirtual}, true, true, 1},
        FindCase{"DirectOnlyNeedsTheTarget", {{.reach = false, .direct = true, .taken = false}}, true, true, -1},
        FindCase{"DirectOnlyNeedsBothEnds", {{.reach = false, .direct = true}}, true, false, -1},
        FindCase{"AnySourceAnyTarget", {{.use = Use::Locked}, {.reach = false, .taken = false}}, false, false, 1},
        FindCase{"AnySourceTargetDecides", {{.taken = false}, {.reach = false}}, false, true, 1},
        FindCase{"NoUsableMember", {{.use = Use::Reserved}, {.use = Use::FedByReal}, {.taken = false}}, true, true,
                 -1},
        FindCase{"EmptyPool", {}, true, true, -1}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

TEST_F(SignalPoolTest, WithoutTheChainTestTheTargetTakesWhatItCanConnect)
{
    // Removes the chain test. The search then asks canConnect for (target, member), and only M2
    // has that pair, so M1 is passed over. The destructor still restores the services saved by the
    // constructor.
    SetSignalPoolServices({});
    CmSignal* target = MakeTarget("T");
    CmSignal* m1 = MakeTarget("M1");
    CmSignal* m2 = MakeTarget("M2");
    m1->SetPool(m_Pool);
    m2->SetPool(m_Pool);
    m_Answers.direct.insert({target, m2});
    CmSignal* found = nullptr;
    EXPECT_TRUE(m_Pool->FindFreeMember(nullptr, target, found));
    EXPECT_EQ(found, m2);
}

// --- texts, members, stored form ------------------------------------------------------------

TEST(SignalPoolText, DisplayNameIsTheShortNameElseTheName)
{
    CMatrix_SignalPool pool(nullptr, "Tielines A-B");
    EXPECT_EQ(CMatrix_SignalPool::GetDisplayName(&pool), "Tielines A-B");
    pool.SetShortName("TLAB");
    EXPECT_EQ(CMatrix_SignalPool::GetDisplayName(&pool), "TLAB");
    EXPECT_EQ(CMatrix_SignalPool::GetDisplayName(nullptr), "{null}");
    EXPECT_EQ(pool.GetTypeName(), "Pool");
    // The description keeps the full name even though a short name is set by now.
    EXPECT_EQ(CMatrix_Component::Describe(&pool), "{Pool: Tielines A-B}");
}

TEST_F(SignalPoolTest, MembersJoinInOrderAndADeletedMemberLeaves)
{
    CmSignal* m1 = MakeTarget("M1");
    CmSignal* m2 = MakeTarget("M2");
    CmSignal* m3 = MakeTarget("M3");
    for (CmSignal* m : {m1, m2, m3})
        m->SetPool(m_Pool);
    // Taken off the fixture's list before the delete, so the destructor doesn't free it a second
    // time.
    std::erase(m_Signals, m2);
    delete m2;
    // Nothing removes M2 from the pool explicitly: its deletion does, and the remaining members
    // close up in their order.
    ASSERT_EQ(m_Pool->GetMembers().GetSize(), 2);
    EXPECT_EQ(m_Pool->GetMembers().GetAt(0), m1);
    EXPECT_EQ(m_Pool->GetMembers().GetAt(1), m3);
}

TEST_F(SignalPoolTest, StoredPoolReadsBackWithItsTextsAndMembersInOrder)
{
    // Members on no layer: the stream holds the signals, the pool and nothing else.
    auto* m1 = new CmSignal(&m_Root.GetCommissioner());
    auto* m2 = new CmSignal(&m_Root.GetCommissioner());
    m_Signals.push_back(m1);
    m_Signals.push_back(m2);
    // M2 joins first, although M1 is stored first. The order read back can therefore only match if
    // it comes from the pool's own list.
    m2->SetPool(m_Pool);
    m1->SetPool(m_Pool);
    m_Pool->SetShortName("TL");
    m_Pool->SetComment("between the routers");

    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        ar << static_cast<const CObject*>(m1) << static_cast<const CObject*>(m2)
           << static_cast<const CObject*>(m_Pool);
        // Closed before the file's data is taken, so that everything written has reached the file.
        ar.Close();
    }
    CMemFile in(file.GetDataString());
    CxArchive ar(&in, CArchive::load);
    // Objects must be read in the order they were written: both signals, then the pool.
    std::unique_ptr<CmSignal> l1(ar.ReadObjectAs<CmSignal>());
    std::unique_ptr<CmSignal> l2(ar.ReadObjectAs<CmSignal>());
    std::unique_ptr<CMatrix_SignalPool> loaded(ar.ReadObjectAs<CMatrix_SignalPool>());
    ASSERT_TRUE(loaded);
    // Nothing may be left over, which shows that the pool brought no further objects into the
    // stream.
    EXPECT_EQ(ar.GetBytesLeft(), 0u);
    EXPECT_EQ(loaded->GetName(), "Tielines");
    EXPECT_EQ(loaded->GetShortName(), "TL");
    EXPECT_EQ(loaded->GetComment(), "between the routers");
    ASSERT_EQ(loaded->GetMembers().GetSize(), 2);
    // Compares pointers: the loaded pool must refer to the very signals read before it, not to
    // second copies of them.
    EXPECT_EQ(loaded->GetMembers().GetAt(0), l2.get());
    EXPECT_EQ(loaded->GetMembers().GetAt(1), l1.get());
    loaded.reset();  // before the signals it watches
}

// --- the root's pools -------------------------------------------------------------------------

TEST(RootSignalPools, ANameFindsItsPoolWithoutRegardToCase)
{
    CMatrix root;
    CMatrix_SignalPool* a = root.GetOrCreateSignalPool("Tielines");
    EXPECT_EQ(root.GetOrCreateSignalPool("TIELINES"), a);
    CMatrix_SignalPool* b = root.GetOrCreateSignalPool("Other");
    EXPECT_NE(b, a);
    EXPECT_EQ(root.GetOrCreateSignalPool(""), nullptr);
    // The lookup in capitals added no pool, and the list keeps the order of creation.
    ASSERT_EQ(root.GetSignalPools().GetCount(), 2);
    EXPECT_EQ(root.GetSignalPools().GetHead(), a);
    EXPECT_EQ(root.GetSignalPools().GetTail(), b);
    EXPECT_FALSE(a->GetRsn().IsNull());
}

TEST(RootSignalPools, ASerialNumberFindsOnlyAPool)
{
    test_support::TraceCapture trace;
    CMatrix root;
    CMatrix_SignalPool* pool = root.GetOrCreateSignalPool("P");
    // Registered with the same root, so it has a serial number of its own but is not a pool. The
    // lookup must answer null for it instead of returning an object of the wrong type.
    CPoolTest_Part other(&root.GetCommissioner());
    EXPECT_EQ(root.FindSignalPoolByRsn(pool->GetRsn()), pool);
    EXPECT_EQ(root.FindSignalPoolByRsn(RSN()), nullptr);
    EXPECT_EQ(root.FindSignalPoolByRsn(other.GetRsn()), nullptr);
    EXPECT_EQ(root.FindSignalPoolByRsn(RSN(0x123456)), nullptr);
    const std::string text = trace.Text();
    // Both failed lookups must leave a trace line with the serial number asked for: the number of
    // another kind of component and one that was not given out here.
    EXPECT_NE(text.find("*** No signal pool " + other.GetRsn().Format()), std::string::npos) << text;
    EXPECT_NE(text.find("*** No signal pool " + RSN(0x123456).Format()), std::string::npos) << text;
}

}  // namespace
