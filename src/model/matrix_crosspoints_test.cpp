/*
 * Exercises how a CMatrix numbers its components, hands out its views, keeps one node per target
 * and source pair, and decides which source may feed which target. The first tests use a bare
 * CMatrix; the rest share a fixture that puts two 8 by 8 layers into the root and answers header
 * positions from a map of its own. Signals are made on a layer first, then marked or switched, and
 * only then is the matrix asked, because its answers depend on that state. The fixture swaps
 * process-wide node services, so its teardown order matters. Several tests are tables whose rows
 * each arrange a fresh signal.
 */
#include "model/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/test_support.h"
#include "core/trace.h"
#include "model/layer.h"
#include "model/model_test_support.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/unstored_serial.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"
#include "model/view_information.h"

namespace matrix_crosspoints_test {

// --- identifiers -------------------------------------------------------------------------------

TEST(MatrixIdentifiers, NextRsnSkipsTheWideMarker)
{
    CMatrix root;
    root.SetRsnCounter(0x00000000FFFFFFFDull);
    EXPECT_EQ(root.NextRsn(), 0x00000000FFFFFFFEull);
    // 0xFFFFFFFF is never given out: after 0xFFFFFFFE the next number is 0x100000000. The counter
    // holds the number last given, not the next one.
    EXPECT_EQ(root.NextRsn(), 0x0000000100000000ull);
    EXPECT_EQ(root.GetRsnCounter(), 0x0000000100000000ull);
}

TEST(MatrixIdentifiers, UnregisteringAReplacedEntryLeavesTheMapAlone)
{
    CMatrix root;
    auto first = std::make_unique<CMatrix_Component>();
    auto second = std::make_unique<CMatrix_Component>();
    first->SetRsn(RSN(0x42));
    second->SetRsn(RSN(0x42));
    root.RegisterComponentRsn(first.get());
    root.RegisterComponentRsn(second.get());  // the number now names the second one

    // Both components carry 0x42, so removal has to check which of them the map names. Erasing by
    // number alone would drop the second one's entry here.
    root.UnregisterComponentRsn(first.get());
    EXPECT_EQ(root.LookupComponent(RSN(0x42)), second.get());
    root.UnregisterComponentRsn(second.get());
    EXPECT_EQ(root.LookupComponent(RSN(0x42)), nullptr);
}

// Counts its own destruction through a pointer to the test's counter, which must therefore outlive
// it. That lets the test see that a placeholder is used up by the call that resolves it.
class Placeholder : public IComponentPlaceholder
{
public:
    Placeholder(platform::Guid identity, RSN rsn, int* deleted) : m_Identity(identity), m_Rsn(rsn), m_pDeleted(deleted) {}
    ~Placeholder() override { ++*m_pDeleted; }
    platform::Guid GetConfigurationIdentity() const override { return m_Identity; }
    RSN GetComponentRsn() const override { return m_Rsn; }

private:
    platform::Guid m_Identity;
    RSN m_Rsn;
    int* m_pDeleted;
};

TEST(MatrixIdentifiers, PlaceholdersResolveOnlyInTheirOwnConfiguration)
{
    CMatrix root;
    platform::Guid own{};
    own.data1 = 7;
    root.SetConfigurationId(own);
    platform::Guid other = own;
    // The two ids differ in a single byte at the end, so a comparison of only the leading fields
    // would wrongly accept the foreign placeholder.
    other.data4[7] = 1;
    CMatrix_Component component(&root.GetCommissioner());

    int deleted = 0;
    EXPECT_EQ(root.ResolveComponentPlaceholder(std::make_unique<Placeholder>(own, component.GetRsn(), &deleted)),
              &component);
    EXPECT_EQ(root.ResolveComponentPlaceholder(std::make_unique<Placeholder>(other, component.GetRsn(), &deleted)),
              nullptr);
    // Right configuration, but a number that no component has: the answer is null.
    EXPECT_EQ(root.ResolveComponentPlaceholder(std::make_unique<Placeholder>(own, RSN(0x999999), &deleted)), nullptr);
    // Each call consumes its placeholder whether or not it resolved: one hit and two misses make
    // three deletions.
    EXPECT_EQ(deleted, 3);
}

// --- views ---------------------------------------------------------------------------------------

TEST(MatrixViews, MinusOneIsTheMasterViewAndUnknownLayersHaveNone)
{
    CMatrix root;
    CMatrix_ViewInformation* master = root.GetViewInformation(-1);
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(master->IsMasterView());
    // The second request gives the same object, so callers may compare master views by pointer.
    EXPECT_EQ(root.GetViewInformation(-1), master);
    root.SetLayerCount(2);
    EXPECT_EQ(root.GetViewInformation(0), nullptr);  // empty slot
    // With two slots, 5 lies past the end and -2 before the start. Of the negative indexes tried
    // here only -1 has a meaning; both others give null instead of reading outside the array.
    EXPECT_EQ(root.GetViewInformation(5), nullptr);
    EXPECT_EQ(root.GetViewInformation(-2), nullptr);
}

// --- nodes and crosspoint tests ----------------------------------------------------------------

std::map<const CMatrix_Component*, int32_t>* g_HeaderIndexes = nullptr;

// Takes nothing but the header, so it reaches the running fixture's map through the global
// pointer. It must not be called while that pointer is null. A header that was never placed gives
// -1.
int32_t HeaderIndex(const CMatrix_Component* header)
{
    auto it = g_HeaderIndexes->find(header);
    return it == g_HeaderIndexes->end() ? -1 : it->second;
}

// Adds a second layer and header positions to the shared signal fixture. Headers here are bare
// components; their position exists only in m_HeaderIndexes, which HeaderIndex reads.
class MatrixCrosspointTest : public model_test::SignalFixture<>
{
protected:
    MatrixCrosspointTest()
    {
        // Set before the services are installed, so that HeaderIndex never runs without a map.
        g_HeaderIndexes = &m_HeaderIndexes;
        CmNodeServices services;
        services.headerIndex = &HeaderIndex;
        // The services are shared by the whole process; the previous set is kept so that the
        // destructor can put it back.
        m_PreviousNodeServices = SetNodeServices(services);
        m_Root.SetLayerCount(2);
        m_Layer = MakeLayer(0);
        m_Other = MakeLayer(1);
    }
    ~MatrixCrosspointTest() override
    {
        // Signals go first, while the layers and headers they refer to still exist and the node
        // services still answer.
        DeleteSignals();
        m_Root.GetLayers().SetAt(0, nullptr);  // the fixture deletes its layers itself
        m_Root.GetLayers().SetAt(1, nullptr);
        delete m_Other;
        DeleteLayers();
        for (CMatrix_Component* header : m_Headers)
            delete header;
        // Restored before the map pointer is cleared; the other way round, HeaderIndex would still
        // be installed with a null map.
        SetNodeServices(m_PreviousNodeServices);
        g_HeaderIndexes = nullptr;
    }

    CmLayer* MakeLayer(int index)
    {
        auto* layer = new CmLayer(Commissioner());
        layer->SetTargetCount(8);
        layer->SetSourceCount(8);
        // ResizeSlots comes after both counts, since it is what makes the slots follow them.
        // Sources can then be placed at 0 to 7.
        layer->ResizeSlots();
        m_Root.GetLayers().SetAt(index, layer);
        return layer;
    }
    CmSignal* MakeSourceOn(CmLayer* layer, const std::string& name)
    {
        CmSignal* signal = MakeSignal(name);
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(signal->SetSourceIndex(layer, m_NextSource++));
        return signal;
    }
    /// Gives the signal a header at `position` on the target (or source) edge.
    void PlaceHeader(CmSignal* signal, bool target, int32_t position)
    {
        auto* header = new CMatrix_Component();
        m_Headers.push_back(header);
        m_HeaderIndexes[header] = position;
        if (target)
            signal->SetTargetHeader(header);
        else
            signal->SetSourceHeader(header);
    }
    // Walks the source's own chain and keeps its order, so a test can check both which targets
    // have a node and how the nodes are sorted.
    std::vector<CmSignal*> TargetsInSourceChain(CmSignal* source)
    {
        std::vector<CmSignal*> targets;
        for (CmNode* node = source->GetFirstNodeAsSource(); node; node = node->GetNextBySource())
            targets.push_back(node->GetTarget());
        return targets;
    }

    CmLayer* m_Other = nullptr;
    // Shared by both layers and raised on each use, so no source index occurs twice in a test. The
    // largest table here uses seven, which fits the eight sources of a layer.
    int m_NextSource = 0;
    std::map<const CMatrix_Component*, int32_t> m_HeaderIndexes;
    // Owns the headers; the signals only point at them.
    std::vector<CMatrix_Component*> m_Headers;
    CmNodeServices m_PreviousNodeServices;
};

TEST_F(MatrixCrosspointTest, FindOrCreateNodeKeepsOneNodePerPairInPositionOrder)
{
    CmSignal* source = MakeSourceOn(m_Layer, "S");
    PlaceHeader(source, false, 0);
    std::vector<CmSignal*> targets;
    // T0 to T4 get positions 5, 1, 3, 3 and 0, so nodes are created out of order. The chain must
    // come out as T4, T1, T2, T3, T0: sorted by position, with the later of the two equal ones
    // behind the earlier.
    for (int32_t position : {5, 1, 3, 3, 0})
    {
        CmSignal* target = MakeTarget("T" + std::to_string(targets.size()));
        PlaceHeader(target, true, position);
        targets.push_back(target);
    }
    std::vector<CmNode*> nodes;
    for (CmSignal* target : targets)
        nodes.push_back(m_Root.FindOrCreateNode(target, source));

    // Asking again for an existing pair gives the node already made and adds nothing to the chain,
    // as the chain check below confirms with its five entries.
    EXPECT_EQ(m_Root.FindOrCreateNode(targets[2], source), nodes[2]);
    EXPECT_EQ(m_Root.FindNode(targets[4], source), nodes[4]);
    EXPECT_EQ(m_Root.FindOrCreateNode(nullptr, source), nullptr);
    // Ascending target position; the two nodes at position 3 in arrival order.
    EXPECT_EQ(TargetsInSourceChain(source),
              (std::vector<CmSignal*>{targets[4], targets[1], targets[2], targets[3], targets[0]}));
    // Each target chain holds its one node, and the free functions give the same nodes.
    EXPECT_EQ(targets[0]->GetFirstNodeAsTarget(), nodes[0]);
    EXPECT_EQ(FindNode(m_Root, targets[3], source), nodes[3]);
}

// A crosspoint is not stored, so making one (at a load or on a take) leaves the counter the
// file keeps; it still takes a number of its own, which no later component is given.
TEST_F(MatrixCrosspointTest, ACrosspointTakesANumberButLeavesTheStoredCounter)
{
    CmSignal* source = MakeSourceOn(m_Layer, "S");
    CmSignal* target = MakeTarget("T");
    const uint64_t counter = m_Root.GetRsnCounter();
    // Ordinary components raise both counters together, so they agree before the first node is
    // made.
    ASSERT_EQ(m_Root.GetStoredRsnCounter(), counter);
    CmNode* node = m_Root.FindOrCreateNode(target, source);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetRsn().GetValue(), counter + 1);
    EXPECT_EQ(m_Root.GetStoredRsnCounter(), counter);
    // Finding the node again uses up no number. If the counter stood at 10, the node took 11 and
    // the stored counter stayed 10; "Later" takes 12 and lifts the stored counter straight to 12,
    // past the node's number.
    EXPECT_EQ(m_Root.FindOrCreateNode(target, source), node);
    CmSignal* later = MakeTarget("Later");
    EXPECT_EQ(later->GetRsn().GetValue(), counter + 2) << "the crosspoint's number is not given again";
    EXPECT_EQ(m_Root.GetStoredRsnCounter(), counter + 2);
    EXPECT_EQ(m_Root.GetRsnCounter(), counter + 2);
}

// The scope holds for its own thread only: a stored component another thread makes meanwhile
// raises the stored counter; covering a number below it lowers nothing.
TEST_F(MatrixCrosspointTest, AnUnstoredScopeLeavesOtherThreadsNumbersStored)
{
    uint64_t other = 0;
    {
        // Covers only the node made on this thread, whose number is issued but not stored.
        CUnstoredSerialScope unstored;
        auto* node = new CmNode(Commissioner());
        // Joined at once, so the other thread's component is made while this thread's scope is
        // still open, and its number is readable on the next line.
        std::thread([&] { other = MakeTarget("Stored")->GetRsn().GetValue(); }).join();
        EXPECT_GT(other, node->GetRsn().GetValue());
        EXPECT_EQ(m_Root.GetStoredRsnCounter(), other);
        // Made directly and not through FindOrCreateNode, so the test has to delete it itself.
        node->Delete();
    }
    CoverStoredSerial(m_Root, other - 1);
    EXPECT_EQ(m_Root.GetStoredRsnCounter(), other);
    // Covering raises the stored counter alone. If the other thread got 12, stored becomes 17
    // while the next number issued is still 13.
    CoverStoredSerial(m_Root, other + 5);
    EXPECT_EQ(m_Root.GetStoredRsnCounter(), other + 5);
    EXPECT_EQ(MakeTarget("Next")->GetRsn().GetValue(), other + 1) << "the issued counter runs on its own";
}

// Four threads ask for the same six pairs 20 times each, so 480 calls may make only six nodes.
// This holds only if looking up and creating are one step to other threads.
TEST_F(MatrixCrosspointTest, ConcurrentFindOrCreateNodeMakesOneNodePerPair)
{
    CmSignal* source = MakeSourceOn(m_Layer, "S");
    std::vector<CmSignal*> targets;
    for (int i = 0; i < 6; ++i)
        targets.push_back(MakeTarget("T" + std::to_string(i)));
    std::vector<std::vector<CmNode*>> found(4);
    std::vector<std::thread> threads;
    // Each thread appends to a vector of its own; `found` has its full size before the first
    // thread starts, so the pointers stay valid.
    for (auto& nodes : found)
        threads.emplace_back([&, out = &nodes] {
            for (int round = 0; round < 20; ++round)
                for (CmSignal* target : targets)
                    out->push_back(m_Root.FindOrCreateNode(target, source));
        });
    for (std::thread& thread : threads)
        thread.join();
    // All threads visit the targets in the same order, so entry k stands for the same pair in each
    // list: k = 7 is the second round's T1.
    for (size_t k = 0; k < found[0].size(); ++k)
        for (const auto& nodes : found)
            ASSERT_EQ(nodes[k], found[0][k]) << k;
    std::vector<CmSignal*> chain = TargetsInSourceChain(source);
    // Which thread creates a node first is not fixed, so the chain's order is not either, and both
    // lists are sorted by address. A duplicate node would make the chain longer than the target
    // list.
    std::sort(chain.begin(), chain.end());
    std::vector<CmSignal*> expected = targets;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(chain, expected);
}

// One row for each reason a route is granted or refused. The nodes are made beforehand, because a
// node's allowed mark is part of the answer.
TEST_F(MatrixCrosspointTest, CanRouteTable)
{
    CmSignal* target = MakeTarget("T");
    CmSignal* same = MakeSourceOn(m_Layer, "S");
    CmSignal* foreign = MakeSourceOn(m_Other, "F");
    CmSignal* blocked = MakeSourceOn(m_Layer, "B");
    CmSignal* unplaced = MakeSignal("U");
    CmSignal* loop = MakeTarget("L");
    // Its target edge is on m_Layer and its source edge on m_Other, so the row that allows
    // loopback cannot pass merely because both edges share a layer.
    ASSERT_TRUE(loop->SetSourceIndex(m_Other, m_NextSource++));
    loop->SetNoLoopback(false);  // on by default
    CmSignal* noLoop = MakeTarget("N");
    ASSERT_TRUE(noLoop->SetSourceIndex(m_Other, m_NextSource++));
    noLoop->SetNoLoopback(true);

    m_Root.FindOrCreateNode(target, foreign);  // a node does not make another layer reachable
    // Blocks this one pair only; the row for `same` shows that other sources of the target stay
    // reachable.
    m_Root.FindOrCreateNode(target, blocked)->SetAllowed(false);

    struct Case
    {
        CmSignal* target;
        CmSignal* source;
        bool expected;
        const char* what;
    };
    const Case cases[] = {
        {target, same, true, "same layer, no node"},
        {target, foreign, false, "other layer, node exists"},
        {target, blocked, false, "blocked node"},
        {target, unplaced, false, "source without active link"},
        {unplaced, same, false, "target on no layer"},
        {target, nullptr, false, "no source"},
        {loop, loop, true, "loopback allowed"},
        {noLoop, noLoop, false, "No loopback"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_Root.CanRoute(c.target, c.source), c.expected) << c.what;
}

TEST_F(MatrixCrosspointTest, CanConnectDirectFollowsVirtualSourcesUpstream)
{
    CmSignal* target = MakeTarget("T");
    CmSignal* real = MakeSourceOn(m_Layer, "R");
    CmSignal* foreign = MakeSourceOn(m_Other, "F");
    CmSignal* virtualSource = MakeTarget("V");
    ASSERT_TRUE(virtualSource->SetSourceIndex(m_Other, m_NextSource++));
    virtualSource->SetVirtual(true);
    // V is a source on the other layer, but what it passes on comes from R, which is on the
    // target's layer. The check has to follow V to R before it compares layers.
    Switch(virtualSource, real);

    EXPECT_TRUE(m_Root.CanConnectDirect(target, real, false));
    EXPECT_FALSE(m_Root.CanConnectDirect(target, foreign, false));
    // The virtual source sits on the other layer, but it is fed by a signal of the target's.
    EXPECT_TRUE(m_Root.CanConnectDirect(target, virtualSource, false));
    // Only the pair T and R is blocked, yet V is refused too, since the decision is made on the
    // signal found upstream.
    m_Root.FindOrCreateNode(target, real)->SetAllowed(false);
    EXPECT_FALSE(m_Root.CanConnectDirect(target, virtualSource, false));
    EXPECT_FALSE(m_Root.CanConnectDirect(target, real, true));
}

TEST_F(MatrixCrosspointTest, CanConnectDirectRefusesAPlainSourceWhosePoolInsertsHoldARoute)
{
    auto* pool = new CMatrix_SignalPool(Commissioner(), "Delay");
    m_Root.GetSignalPools().AddTail(pool);
    CmSignal* target = MakeTarget("Mon");
    // The two expectations are separate because they do not mirror each other: a held pool signal
    // is refused, but for its pool's sake and not as a plain signal with an option.
    struct Case
    {
        const char* what;
        std::function<CmSignal*(CmSignal* plain)> arrange;  // gives the source to connect
        bool plainWithOption;
        bool withRestrictions;
    };
    const Case cases[] = {
        {"plain, no hold", [](CmSignal* plain) { return plain; }, false, true},
        {"plain, held by a pool handle",
         [](CmSignal* plain) {
             plain->AddPoolHold();
             return plain;
         },
         true, false},
        {"plain, hold released again",
         [](CmSignal* plain) {
             plain->AddPoolHold();
             plain->ReleasePoolHold();
             return plain;
         },
         false, true},
        {"held, reached through a virtual source",
         [&](CmSignal* plain) {
             // The hold is on the upstream signal and the virtual one has no mark of its own, so a
             // refusal shows that the hold is looked for at the real source.
             plain->AddPoolHold();
             CmSignal* virtualSource = MakeTarget("Virt");
             EXPECT_TRUE(virtualSource->SetSourceIndex(m_Other, m_NextSource++));
             virtualSource->SetVirtual(true);
             Switch(virtualSource, plain);
             return virtualSource;
         },
         true, false},
        {"held tie-line",
         [](CmSignal* plain) {
             // A tie-line does not count as a plain signal, so the same hold leaves it
             // connectable.
             plain->SetTieLine(true);
             plain->AddPoolHold();
             return plain;
         },
         false, true},
        {"held pool signal",
         [&](CmSignal* plain) {
             plain->SetPool(pool);
             plain->AddPoolHold();  // a pooled entry is judged by its pool's rules
             return plain;
         },
         false, false},
    };
    // The flags are shared by the process and put back after the loop. The loop has only EXPECT
    // checks, so a failing row cannot skip that.
    const uint32_t flags = g_DebugFlags.load();
    SetDebugFlags(flags | 2u);
    for (const Case& c : cases)
    {
        // A new capture for each row, so that an earlier row's message is not found again.
        test_support::TraceCapture trace;
        CmSignal* plain = MakeSourceOn(m_Layer, std::string("Cam ") + c.what);
        CmSignal* source = c.arrange(plain);
        EXPECT_EQ(plain->IsPlainSignalWithOption(), c.plainWithOption) << c.what;
        EXPECT_EQ(m_Root.CanConnectDirect(target, source, true), c.withRestrictions) << c.what;
        // Without restrictions every row connects: a hold is a restriction, not a missing route.
        EXPECT_TRUE(m_Root.CanConnectDirect(target, source, false)) << c.what;
        EXPECT_EQ(trace.Text().find("is switched through its pool inserts") != std::string::npos, c.plainWithOption)
            << c.what;
        plain->SetPool(nullptr);
    }
    SetDebugFlags(flags);
}

// An entry counts as in use when it is reserved, held or fed, unless it already feeds the asking
// target. Without that exception a target could not be connected again to the entry it has.
TEST_F(MatrixCrosspointTest, CanConnectDirectRefusesAPoolEntryInUseWhenHonouringRestrictions)
{
    auto* pool = new CMatrix_SignalPool(Commissioner(), "Conv");
    m_Root.GetSignalPools().AddTail(pool);
    CmSignal* target = MakeTarget("Mon");
    CmSignal* feed = MakeSourceOn(m_Layer, "Cam");
    struct Case
    {
        const char* what;
        std::function<void(CmSignal* entry)> arrange;
        bool withRestrictions;
        bool withoutRestrictions;
    };
    const Case cases[] = {
        {"free", [](CmSignal*) {}, true, true},
        {"reserved by a queued connect", [&](CmSignal* entry) { entry->SetReservation(m_Layer); }, false, true},
        {"held by a pool handle", [](CmSignal* entry) { entry->AddPoolHold(); }, false, true},
        {"fed by a real source", [&](CmSignal* entry) { Switch(entry, feed); }, false, true},
        {"reserved, but already feeding the target",
         [&](CmSignal* entry) {
             // Same reservation as in the second row; only the existing connection to the target
             // turns the answer round.
             entry->SetReservation(m_Layer);
             Switch(target, entry);
         },
         true, true},
    };
    for (const Case& c : cases)
    {
        CmSignal* entry = MakeTarget(std::string("Conv ") + c.what);
        ASSERT_TRUE(entry->SetSourceIndex(m_Layer, m_NextSource++));
        entry->SetPool(pool);
        c.arrange(entry);
        // In this table use by others is the only ground for refusal, so the two answers must be
        // exact opposites.
        EXPECT_EQ(CMatrix_SignalPool::IsPoolEntryInUse(entry, target), !c.withRestrictions) << c.what;
        EXPECT_EQ(m_Root.CanConnectDirect(target, entry, true), c.withRestrictions) << c.what;
        EXPECT_EQ(m_Root.CanConnectDirect(target, entry, false), c.withoutRestrictions) << c.what;
        entry->SetReservation(nullptr);
        entry->SetPool(nullptr);
    }
    // A plain signal is no pool entry, whatever its marks.
    feed->SetReservation(m_Layer);
    EXPECT_FALSE(CMatrix_SignalPool::IsPoolEntryInUse(feed, target));
    EXPECT_TRUE(m_Root.CanConnectDirect(target, feed, true));
    feed->SetReservation(nullptr);
}

}  // namespace
