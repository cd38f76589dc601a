/*
 * Drives the reflection hub through its static interface: targets register under paths, publish,
 * answer dispatched requests or defer them to a driver's strand. The fixture installs Capture as
 * broadcaster, so frames land in global vectors, and TakeShapes reads the shapes back and empties
 * all of them. Hub and vectors are shared by the whole process, so a test drains the frames of its
 * own setup before it checks later ones, and has to end with no node left. The deferral tests also
 * run CSerial_Admin with one I/O thread, and two tests move targets from other threads while
 * requests are dispatched.
 */
#include "gadgets/reflect_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "core/test_support.h"
#include "ember/ember_container.h"
#include "ember/ember_io.h"
#include "gadgets/reflect_test_support.h"
#include "platform/thread.h"

namespace reflect_hub_test {

using reflect_test::Shape;

/// The frames the hub broadcast: their shapes (the frame's children) and bytes.
std::mutex g_FramesLock;
// The three vectors grow together under g_FramesLock, so one index describes the same frame in
// each.
std::vector<std::string> g_Shapes;
std::vector<std::string> g_Bytes;
std::vector<std::string> g_Threads;

// Runs on the thread that broadcasts, which may be an I/O thread. Shape and bytes are built before
// the lock is taken, so it covers just the appends.
void Capture(const CEmber_Frame& frame)
{
    const std::string shape = reflect_test::FrameShape(frame);
    CEmber_Output_Memory out;
    frame.Encode(out);
    std::lock_guard<std::mutex> hold(g_FramesLock);
    g_Shapes.push_back(shape);
    g_Bytes.push_back(out.ToString());
    g_Threads.push_back(platform::CurrentThreadName());
}

// Drops the bytes and thread names along with the shapes to keep the indices aligned. A test that
// needs those must read them, under the lock, before calling this.
std::vector<std::string> TakeShapes()
{
    std::lock_guard<std::mutex> hold(g_FramesLock);
    g_Bytes.clear();
    g_Threads.clear();
    return std::exchange(g_Shapes, {});
}

/// A target that answers directories with one parameter and records the values written.
class CTarget : public CReflectTarget
{
public:
    explicit CTarget(std::string name = "t") : m_Name(std::move(name)) {}
    // The target leaves the hub while m_Name and written still exist; once this body ends they are
    // destroyed and a virtual call no longer reaches this HandleRequest.
    ~CTarget() override { CReflectHub::UnregisterTarget(this); }
    // Ignores the holder and returns true, meaning the request was answered on the spot. A
    // directory child adds a parameter to the response, while a written value such as P1{A3=5}
    // only appends 5 to written.
    bool HandleRequest(CReflectHub*, const CEmber_Node& element, CEmber_Container& response) override
    {
        for (const auto& child : element.GetChildList())
        {
            if (child->GetTagClass() == kEmberClassApplication && child->GetTagNumber() == eeEmberField_GetDirectory)
                response.AddChild(new CGlow_Parameter(1, m_Name));
            int32_t value = 0;
            // IsContainer has to be tested before the static_cast, because a PRIVATE leaf is not a
            // CEmber_Container.
            if (child->GetTagClass() == kEmberClassPrivate && child->IsContainer() &&
                CEmber_Container::GetChildInteger(static_cast<const CEmber_Container*>(child.get()),
                                                  eeEmberField_Value, kEmberClassApplication, value))
                written.push_back(value);
        }
        return true;
    }
    // Not guarded by a lock: the test that dispatches from a second thread sends directories
    // alone, which never append here.
    std::vector<int32_t> written;

private:
    std::string m_Name;
};

class ReflectHubTest : public ::testing::Test
{
protected:
    ReflectHubTest() : m_Previous(CReflectHub::SetBroadcaster(&Capture))
    {
        // Numbering starts again at 1 for each test, which the exact shapes such as C1{C2{...}}
        // depend on.
        CReflectHub::ResetNumbersForTesting();
        // Discards frames left from before, such as the offline frames sent when the previous
        // test's targets were destroyed at the end of its body.
        TakeShapes();
    }
    ~ReflectHubTest() override
    {
        // The targets are locals of the test body and are already destroyed here, so a remaining
        // root means that a branch was not pruned.
        EXPECT_EQ(CReflectHub::GetRootCount(), 0u) << "a test left nodes behind";
        CReflectHub::SetBroadcaster(m_Previous);
    }

    ReflectBroadcaster m_Previous;
};

TEST_F(ReflectHubTest, TwoTargetsShareANodeAndEmptyBranchesGoOffline)
{
    CTarget first, second;
    CReflectHub::RegisterTarget(&first, "Modules\nA");
    CReflectHub::RegisterTarget(&second, "Modules\nA");
    EXPECT_EQ(TakeShapes(), (std::vector<std::string>{"C1{A1='Modules'}"})) << "only the new root is announced";
    EXPECT_EQ(first.GetReflectNodeNumber(), 2u);
    EXPECT_EQ(second.GetReflectNodeNumber(), 2u);
    EXPECT_EQ(CReflectHub::GetTargetCount(), 2u);

    // The second target still holds node 2, so neither A nor Modules goes offline yet.
    CReflectHub::UnregisterTarget(&first);
    EXPECT_TRUE(TakeShapes().empty());
    EXPECT_FALSE(first.IsReflectAttached());
    EXPECT_EQ(CReflectHub::GetRootCount(), 1u);
    CReflectHub::UnregisterTarget(&second);
    // Pruning climbs from the leaf: A is reported offline inside its parent's node, then Modules,
    // now empty, follows in a frame of its own.
    EXPECT_EQ(TakeShapes(),
              (std::vector<std::string>{"C1{C2{A1='A',A10=false}}", "C1{A1='Modules',A10=false}"}));
    EXPECT_EQ(CReflectHub::GetRootCount(), 0u);
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u);
    CReflectHub::UnregisterTarget(&second);  // not registered: nothing
    CReflectHub::RegisterTarget(nullptr, "Modules");
    EXPECT_TRUE(TakeShapes().empty());
}

TEST_F(ReflectHubTest, NodesAreNumberedFromOneRootsAnnouncedChildrenNot)
{
    CTarget timer;
    CReflectHub::RegisterTarget(&timer, "Timers\nT1");
    CReflectTargetNode* root = CReflectHub::FindNodeByIdentifier(nullptr, "Timers");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetNumber(), 1u);
    // Both lookups search the direct children of the given node; a null parent stands for the root
    // level.
    EXPECT_EQ(CReflectHub::FindNodeByNumber(root, 2), CReflectHub::FindNodeByIdentifier(root, "T1"));
    EXPECT_EQ(CReflectHub::FindNodeByNumber(nullptr, 1), root);
    EXPECT_EQ(TakeShapes(), (std::vector<std::string>{"C1{A1='Timers'}"}));

    // A trailing line feed is one more (empty) component.
    CTarget deeper;
    CReflectHub::RegisterTarget(&deeper, "Timers\nT1\n");
    // Timers and T1 already hold 1 and 2, so the unnamed node beneath T1 takes 3.
    EXPECT_EQ(deeper.GetReflectNodeNumber(), 3u);
}

TEST_F(ReflectHubTest, RegisteringAgainMovesTheTarget)
{
    CTarget target;
    CReflectHub::RegisterTarget(&target, "A\nB");
    TakeShapes();
    // The new place is taken before the old branch is pruned, as the last step shows by announcing
    // D ahead of A's offline frame. Pruning first would take A down too, and it would come back
    // with another number.
    CReflectHub::RegisterTarget(&target, "A\nC");
    EXPECT_EQ(TakeShapes(), (std::vector<std::string>{"C1{C2{A1='B',A10=false}}"})) << "B went, A stays";
    CReflectHub::RegisterTarget(&target, "A");
    EXPECT_EQ(TakeShapes(), (std::vector<std::string>{"C1{C3{A1='C',A10=false}}"}));
    EXPECT_EQ(target.GetReflectNodeNumber(), 1u) << "a move up the branch keeps the branch";
    // D gets 4 although B and C, which had 2 and 3, are gone: freed numbers are not handed out
    // again.
    CReflectHub::RegisterTarget(&target, "D");
    EXPECT_EQ(TakeShapes(), (std::vector<std::string>{"C4{A1='D'}", "C1{A1='A',A10=false}"}));
}

TEST_F(ReflectHubTest, PublishIntegerByteForByte)
{
    CTarget module;
    module.PublishInteger(7, 42);
    EXPECT_TRUE(TakeShapes().empty()) << "not registered: dropped";
    CReflectHub::RegisterTarget(&module, "Modules\nA");
    TakeShapes();
    module.PublishInteger(7, 42);
    {
        // This block has to close before the next publish. Capture runs on this same thread and
        // locks the same non-recursive mutex, so holding it longer would deadlock.
        std::lock_guard<std::mutex> hold(g_FramesLock);
        ASSERT_EQ(g_Bytes.size(), 1u);
        // Shapes show neither the encoded lengths nor the framing, so one frame is compared as
        // bytes, with both sides in hex to keep a mismatch readable.
        EXPECT_EQ(test_support::Hex(g_Bytes[0]), test_support::Hex(test_support::Bytes(
                                                     "7F 8F FF FE D9 5C 80 30 80"  // the frame
                                                     " A1 0F 31 0D"                // CONTEXT 1 (Modules)
                                                     " A2 0B 31 09"                // CONTEXT 2 (A)
                                                     " E7 07 31 05"                // PRIVATE 7
                                                     " 63 03 02 01 2A"             // APPLICATION 3 = 42
                                                     " 00 00 00 00")));
    }
    module.PublishReal(8, 0.5);
    module.PublishOnline(true);
    module.PublishRefresh();
    // The first entry is the earlier 42, since only its bytes were looked at and nothing was
    // taken. P8{A3} shows no value because Shape prints integers, booleans and strings, and a real
    // falls through to the bare tag.
    EXPECT_EQ(TakeShapes(), (std::vector<std::string>{"C1{C2{P7{A3=42}}}", "C1{C2{P8{A3}}}",
                                                      "C1{C2{A1='A',A10=true}}", "C1{C2{A1='A',A34=1011}}"}));
}

TEST_F(ReflectHubTest, DirectoriesDescendAndNodesAreNamedByIdentifierFirst)
{
    CTarget x("X"), y("Y");
    CReflectHub::RegisterTarget(&x, "Devices\nX");
    CReflectHub::RegisterTarget(&y, "Devices\nY");
    TakeShapes();
    CReflectTargetNode* devices = CReflectHub::FindNodeByIdentifier(nullptr, "Devices");
    ASSERT_TRUE(devices);

    // A directory at the root answers for every node below, each child with its identifier.
    CEmber_Sequence request(kEmberClassContext, 0);
    // AddChild hands the raw pointer to the parent, which is why nothing here deletes the nodes.
    auto* node = new CGlow_Node(devices->GetNumber());
    node->AddInteger(kEmberClassApplication, eeEmberField_GetDirectory, 0);
    request.AddChild(node);
    CEmber_Sequence response(kEmberClassContext, 0);
    auto* holder = new CReflectHub(nullptr);
    CReflectHub::DispatchTopLevel(holder, request, response);
    // Gives up the reference that came with construction; CTarget answered at once and kept none.
    holder->Release();
    // Each child appears twice: first with its target's answer followed by the identifier, then
    // with the identifier alone as the listing entry. The identifier of Devices itself closes the
    // node.
    EXPECT_EQ(Shape(response), "C0{C1{C2{P1{A2='X'},A1='X'},C2{A1='X'},C3{P1{A2='Y'},A1='Y'},C3{A1='Y'},A1='Devices'}}");

    // A node named by identifier is found although its number differs.
    CEmber_Sequence write(kEmberClassContext, 0);
    auto* root = new CGlow_Node(devices->GetNumber());
    // Going by number would find nothing here, since Devices holds nodes 2 and 3.
    auto* named = new CGlow_Node(999);
    named->AddIdentifier("Y");
    auto* parameter = new CGlow_Parameter(1);
    parameter->AddIntegerValue(5);
    named->AddChild(parameter);
    root->AddChild(named);
    write.AddChild(root);
    CEmber_Sequence nothing(kEmberClassContext, 0);
    CReflectHub::DispatchTopLevel(nullptr, write, nothing);
    EXPECT_EQ(y.written, (std::vector<int32_t>{5}));
    EXPECT_TRUE(x.written.empty());
    // The target y recorded the value without adding a child, so the path leading to it, C1{C3},
    // is left out of the response as well.
    EXPECT_FALSE(nothing.HasChildren()) << "a request that produced no answer sends nothing";

    // The top-level directory lists the roots and ends with APPLICATION 30 = 0.
    CEmber_Sequence top(kEmberClassContext, 0);
    top.AddInteger(kEmberClassApplication, eeEmberField_GetDirectory, 0);
    CEmber_Sequence roots(kEmberClassContext, 0);
    CReflectHub::DispatchTopLevel(nullptr, top, roots);
    EXPECT_EQ(Shape(roots), "C0{C1{A1='Devices'},A30=0}");
    // Elements naming no node are ignored.
    CEmber_Sequence unknown(kEmberClassContext, 0);
    unknown.AddChild(new CGlow_Node(77));
    CEmber_Sequence none(kEmberClassContext, 0);
    CReflectHub::DispatchTopLevel(nullptr, unknown, none);
    EXPECT_FALSE(none.HasChildren());
}

TEST_F(ReflectHubTest, HoldersCountTheirReferences)
{
    EXPECT_EQ(CReflectHub::GetLiveRequestCount(), 0);
    // Construction counts as the first reference. The count runs 1, 2 after AddRef, 1, then 0, at
    // which point the holder is gone and its pointer must not be used.
    auto* holder = new CReflectHub(std::make_unique<CGlow_Node>(1));
    holder->AddRef();
    EXPECT_EQ(CReflectHub::GetLiveRequestCount(), 1);
    holder->Release();
    EXPECT_EQ(CReflectHub::GetLiveRequestCount(), 1);
    holder->Release();
    EXPECT_EQ(CReflectHub::GetLiveRequestCount(), 0);
}

// --- deferral to a driver's strand ---------------------------------------------------------------

/// A driver that defers every request to its own strand and answers there.
class CDeferringDriver : public CSerial_AdminItem, public CReflectTarget
{
public:
    void Initialize() override {}
    // Runs twice for a deferred request. The dispatching thread passes a holder, which leads to
    // DeferRequest and false for "not answered yet"; the strand later passes null, which leads to
    // the answer. The null holder is what stops the request from being deferred again.
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override
    {
        if (holder)
        {
            deferred = DeferRequest(*this, holder, element);
            return false;
        }
        answeredUnderItemLock = GetItemLock().GetThreadWriteDepth() > 0;
        response.AddChild(new CGlow_Parameter(1, "Deferred"));
        // Counted last, so a thread that sees answers become 1 also sees the flag stored above.
        ++answers;
        return true;
    }
    // A plain bool is enough, because it is written on the dispatching thread, which is also the
    // one that reads it; the strand's call skips that branch.
    bool deferred = false;
    std::atomic<bool> answeredUnderItemLock{false};
    std::atomic<int> answers{0};
};

class ReflectDeferralTest : public ReflectHubTest
{
protected:
    void SetUp() override
    {
        CSerial_Admin::ResetForTesting();
        SSerial_AdminOptions options;
        // One I/O thread is enough to run a driver's strand, and these tests use neither timers
        // nor port B.
        options.ioThreads = 1;
        options.startTimerThread = false;
        options.startPortB = false;
        CSerial_Admin::Start(options);
    }
    void TearDown() override
    {
        CSerial_Admin::Stop();
        CSerial_Admin::ResetForTesting();
    }

    /// A client's directory request for the driver's root node, received as the gadget server
    /// receives a tree.
    void RequestDirectory(CReflectTarget& target)
    {
        auto tree = std::make_unique<CEmber_Sequence>(kEmberClassContext, 0);
        auto* node = new CGlow_Node(target.GetReflectNodeNumber());
        node->AddInteger(kEmberClassApplication, eeEmberField_GetDirectory, 0);
        tree->AddChild(node);
        CEmber_Sequence response(kEmberClassContext, 0);
        // The tree is moved in rather than lent, because a deferred element is still needed after
        // this call has returned.
        CReflectHub::DispatchReceived(std::move(tree), response);
        EXPECT_FALSE(response.HasChildren()) << "deferred: nothing answered at once";
    }
};

TEST_F(ReflectDeferralTest, DeferredRequestsAreAnsweredOnTheDriversStrandToEveryClient)
{
    CDeferringDriver driver;
    // The connection gives the driver a strand to answer on; without one the request is dropped,
    // as the next test shows.
    driver.AttachConnection(std::make_shared<CSerial_ConnectionDummy>("dummy"));
    CReflectHub::RegisterTarget(&driver, "Driver");
    TakeShapes();
    RequestDirectory(driver);
    EXPECT_TRUE(driver.deferred);
    // Waits at most 2000 rounds of 1 ms, so a lost request fails the test after some two seconds
    // instead of hanging it.
    for (int i = 0; i < 2000 && driver.answers == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(driver.answers, 1);
    // The answer is counted inside HandleRequest, before its frame goes out and the holder is
    // released. Waiting for the live count to reach 0 keeps the frame checks below from running
    // too early.
    for (int i = 0; i < 2000 && CReflectHub::GetLiveRequestCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(CReflectHub::GetLiveRequestCount(), 0) << "the holder went back to 0";
    EXPECT_TRUE(driver.answeredUnderItemLock);
    {
        std::lock_guard<std::mutex> hold(g_FramesLock);
        ASSERT_EQ(g_Shapes.size(), 1u);
        EXPECT_EQ(g_Shapes[0], "C1{P1{A2='Deferred'}}") << "sent up from the driver's node";
        EXPECT_EQ(g_Threads[0].substr(0, 5), "IO-A-") << "answered on an I/O thread";
    }
    // CDeferringDriver has no destructor of its own that leaves the hub, so this is done while the
    // driver is still whole.
    CReflectHub::UnregisterTarget(&driver);
}

TEST_F(ReflectDeferralTest, ADriverWithoutTransportDropsTheRequest)
{
    CDeferringDriver driver;
    CReflectHub::RegisterTarget(&driver, "Driver");
    TakeShapes();
    RequestDirectory(driver);
    EXPECT_TRUE(driver.deferred) << "taken: the driver answers nothing itself";
    EXPECT_EQ(driver.answers, 0);
    // Checked without waiting, as no strand is involved and the holder is released before the
    // dispatch returns.
    EXPECT_EQ(CReflectHub::GetLiveRequestCount(), 0);
    EXPECT_TRUE(TakeShapes().empty());

    CDeferringDriver unregistered;
    auto* holder = new CReflectHub(nullptr);
    CGlow_Node element(1);
    // A target without a node is refused and no reference is kept, so the single Release below
    // ends the holder.
    EXPECT_FALSE(unregistered.DeferRequest(unregistered, holder, element));
    holder->Release();
    EXPECT_EQ(CReflectHub::GetLiveRequestCount(), 0);
    CReflectHub::UnregisterTarget(&driver);
}

// --- threads -------------------------------------------------------------------------------------

TEST_F(ReflectDeferralTest, ConcurrentDeferralWhileTheDriverMovesReleasesEveryHolder)
{
    CDeferringDriver driver;
    driver.AttachConnection(std::make_shared<CSerial_ConnectionDummy>("dummy"));
    CReflectHub::RegisterTarget(&driver, "Driver");
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        for (int round = 0; round < 300; ++round)
            CReflectHub::RegisterTarget(&driver, round % 2 ? "Driver" : "Moved\nDriver");
        stop = true;
    });
    int requests = 0;
    while (!stop)
    {
        // By identifier: the root "Driver" holds the driver, or is gone while it is moved away.
        auto tree = std::make_unique<CEmber_Sequence>(kEmberClassContext, 0);
        // The number is a dummy: the driver's node is created anew on each return and its number
        // changes, whereas the identifier stays.
        auto* node = new CGlow_Node(0);
        node->AddIdentifier("Driver");
        node->AddInteger(kEmberClassApplication, eeEmberField_GetDirectory, 0);
        tree->AddChild(node);
        CEmber_Sequence response(kEmberClassContext, 0);
        CReflectHub::DispatchReceived(std::move(tree), response);
        ++requests;
    }
    mover.join();
    for (int i = 0; i < 2000 && CReflectHub::GetLiveRequestCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(CReflectHub::GetLiveRequestCount(), 0) << "every deferred record released its holder";
    // Equality cannot be expected, because requests sent while the driver is moved away find no
    // node and go unanswered.
    EXPECT_LE(driver.answers, requests);
    CReflectHub::UnregisterTarget(&driver);
}

TEST_F(ReflectHubTest, ConcurrentRegisteringPublishingAndDispatchingStaysConsistent)
{
    constexpr int kTargets = 6;
    constexpr int kRounds = 200;
    std::vector<std::unique_ptr<CTarget>> targets;
    // The vector is filled before the first thread starts and left alone until all are joined,
    // since the threads index it without a lock.
    for (int i = 0; i < kTargets; ++i)
        targets.push_back(std::make_unique<CTarget>("t" + std::to_string(i)));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kTargets; ++i)
        threads.emplace_back([&, i] {
            // The targets share the Modules nodes, and those of equal parity share a timer node,
            // so 0, 2 and 4 meet at T0. Branches are therefore joined and pruned by several
            // threads at once.
            const std::string paths[] = {"Modules\nA", "Modules\nB", "Timers\nT" + std::to_string(i % 2)};
            for (int round = 0; round < kRounds; ++round)
            {
                CReflectHub::RegisterTarget(targets[i].get(), paths[round % 3]);
                targets[i]->PublishInteger(1, round);
                // The last round is 199, and 199 % 7 is 3, so no thread finishes by unregistering;
                // the count of 6 below relies on that. Changing kRounds to 197 would break it, as
                // round 196 is divisible by 7.
                if (round % 7 == 0)
                    CReflectHub::UnregisterTarget(targets[i].get());
            }
        });
    threads.emplace_back([&] {
        while (!stop)
        {
            CEmber_Sequence request(kEmberClassContext, 0);
            // Nodes get higher numbers as they are recreated, so some of these may name no root
            // and are then ignored.
            for (uint32_t number = 1; number < 6; ++number)
            {
                auto* node = new CGlow_Node(number);
                node->AddInteger(kEmberClassApplication, eeEmberField_GetDirectory, 0);
                request.AddChild(node);
            }
            CEmber_Sequence response(kEmberClassContext, 0);
            CReflectHub::DispatchTopLevel(nullptr, request, response);
        }
    });
    // The dispatching thread was added last and loops until stop is set, so the registering
    // threads are joined first and it is joined separately.
    for (int i = 0; i < kTargets; ++i)
        threads[i].join();
    stop = true;
    threads.back().join();
    EXPECT_EQ(CReflectHub::GetTargetCount(), static_cast<size_t>(kTargets)) << "each ended registered";
    // Destroying the targets unregisters them, which must also prune the last roots.
    targets.clear();
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u);
    EXPECT_EQ(CReflectHub::GetRootCount(), 0u);
    EXPECT_FALSE(TakeShapes().empty());
}

}  // namespace reflect_hub_test
