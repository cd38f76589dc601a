/*
 * Exercises the gadget tree through a small fixture tree in which m_Device ("dev1") sits below
 * m_Top ("Desk"), whose connector records the requests that reach it. The tests build further
 * nodes and parameters under these, act on one node and then check what reached its parents, its
 * children, the recorder or the trace. Taking the recorder's entries also empties it, so many
 * tests take once after the set-up and look only at what follows. Time-dependent steps run on the
 * fixture's clock, which moves only when a test advances it.
 */
#include "gadgets/gadget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"

namespace gadget_test_cases {

using gadget_test::CGadgetTreeFixture;
using gadget_test::CRecordingConnector;

class GadgetTreeTest : public CGadgetTreeFixture
{
protected:
    /// Sets the debug flags for the test and puts them back.
    struct SFlags
    {
        // The member is initialised before the body runs, so it holds the flags from before the
        // change. The destructor then restores them even when a failed ASSERT leaves the test
        // early.
        explicit SFlags(uint32_t flags) : previous(g_DebugFlags.load()) { SetDebugFlags(flags); }
        ~SFlags() { SetDebugFlags(previous); }
        uint32_t previous;
    };
};

// The last part of a display name is the label followed by the identifier in brackets, and an
// alias wins over a description as the label. When neither differs from the identifier, the
// identifier stands alone: "Main (dev1)" falls back to "dev1".
TEST_F(GadgetTreeTest, DisplayNamesLabelsAndAliases)
{
    CGadget* local = FindOrCreateGadget(m_Root, nullptr, "%Local");
    CGadget* mixer = local->FindOrCreateChild(3, "dev1");
    mixer->SetDescription("Mixer");
    EXPECT_EQ(mixer->GetDisplayName(), "Morvantis / %Local / Mixer (dev1)");
    mixer->SetAlias("Main");
    EXPECT_EQ(mixer->GetDisplayName(), "Morvantis / %Local / Main (dev1)");
    EXPECT_EQ(mixer->GetLabel(), "Main");
    mixer->SetAlias("dev1");  // the identifier: no alias
    mixer->SetDescription("dev1");
    EXPECT_EQ(mixer->GetDeviceDescription(), "") << "a description equal to the identifier is kept empty";
    EXPECT_EQ(mixer->GetDisplayName(), "Morvantis / %Local / dev1");
    // An alias that equals the description is dropped when asked.
    mixer->SetDescription("Mixer");
    mixer->SetAlias("Mixer");
    EXPECT_FALSE(mixer->HasAlias());
    EXPECT_EQ(mixer->GetAlias(), "");
}

// A node or parameter mirrored from a device at run time is not stored, so it leaves the
// counter the file keeps (a configuration that only ran saves its bytes); once a node is listed
// to be stored, the counter covers it, its parents and its parameters again.
TEST_F(GadgetTreeTest, MirroredNodesLeaveTheStoredSerialCounterUntilTheyAreListed)
{
    // Taken before any node is made, as the value that the mirrored nodes must leave untouched.
    const uint64_t counter = m_Root.GetStoredRsnCounter();
    CGadget* mixer = m_Device->FindOrCreateChild(4, "mixer");
    CGadget* channel = mixer->FindOrCreateChild(1, "channel");
    CGadget_Parameter* gain = channel->FindOrCreateParameter(7, "Gain");
    ASSERT_TRUE(mixer && channel && gain);
    EXPECT_EQ(m_Root.GetStoredRsnCounter(), counter);
    // The three still get rising serial numbers above the stored counter, in the order they were
    // made; only the stored counter stays behind.
    EXPECT_GT(gain->GetRsn().GetValue(), channel->GetRsn().GetValue());
    EXPECT_GT(channel->GetRsn().GetValue(), mixer->GetRsn().GetValue());
    EXPECT_GT(mixer->GetRsn().GetValue(), counter);
    EXPECT_EQ(m_Device->FindOrCreateChild(4, "mixer"), mixer) << "found, not made again";

    channel->SetAlias("Presenter");  // listed: stored with its parents and parameters
    ASSERT_TRUE(m_Root.GetGadgets().Contains(channel));
    // The alias was set on the channel, yet the counter moves up to the gain's number, the highest
    // in use below it. Stopping at the channel's own number would let the gain's be given out
    // again after a reload.
    EXPECT_EQ(m_Root.GetStoredRsnCounter(), gain->GetRsn().GetValue());
    CGadget* next = m_Device->FindOrCreateChild(5, "next");
    EXPECT_GT(next->GetRsn().GetValue(), gain->GetRsn().GetValue()) << "no number is given twice";
}

// Whether a node is listed follows from its current state: each setter that adds or removes a user
// setting updates the list at once, and Prune reports the reason a node stays or goes.
TEST_F(GadgetTreeTest, PruneKeepsNamedNodesAndNodesWithUserSettingsListed)
{
    auto& list = m_Root.GetGadgets();
    m_Device->SetAlias("Main");
    m_Device->SetAlias("Main again");
    EXPECT_EQ(list.GetCount(), 1) << "listed once";
    EXPECT_EQ(m_Device->Prune(false), eeGadgetPrune_Named);
    // Setting the alias to the node's own identifier counts as removing it.
    m_Device->SetAlias("dev1");
    EXPECT_FALSE(list.Contains(m_Device)) << "the alias went: pruned out of the list";
    EXPECT_EQ(m_Device->Prune(false), eeGadgetPrune_NotPersistent);

    CGadget_Parameter* gain = MakeParameter(5, "Gain");
    gain->SetShortName("G");
    EXPECT_TRUE(list.Contains(m_Device)) << "a parameter with a user setting makes it persistent";
    EXPECT_EQ(m_Device->Prune(false), eeGadgetPrune_ModifiedParameters);
    gain->SetShortName("");
    EXPECT_FALSE(list.Contains(m_Device));

    test_support::TraceCapture trace;
    // The factor is a user setting like the short name above, so dev1 has something to keep again.
    // PruneTree starts at its parent, which has nothing of its own, and the trace must therefore
    // show both outcomes.
    gain->SetIntegerFactor(10);
    m_Top->PruneTree();
    const std::string text = trace.Text();
    EXPECT_NE(text.find("*** Gadget Prune: {Gadget: Morvantis / Desk} (~CBIs Not Persistent"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" *** Gadget Prune: {Gadget: Morvantis / Desk / dev1} (~CAHas Modified Parameters"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  -- Parameter: {GadgetParameter: Gain} ~CAPersistent"), std::string::npos) << text;
}

TEST_F(GadgetTreeTest, ChildrenAndParametersAreFoundAndRenamed)
{
    // The identifier decides the match and the number follows it, so the look-up by number must
    // find the node under 7 afterwards.
    CGadget* again = m_Top->FindOrCreateChild(7, "dev1");
    EXPECT_EQ(again, m_Device) << "an existing identifier is renumbered, nothing made";
    EXPECT_EQ(m_Device->GetNumber(), 7);
    EXPECT_EQ(m_Top->GetChildCount(), 1u);
    EXPECT_EQ(m_Top->FindChildByNumber(7), m_Device);
    EXPECT_EQ(m_Top->FindChildByNumber(-1), nullptr);
    EXPECT_EQ(m_Top->FindChildByIdentifier("DEV1"), nullptr) << "identifiers compare exactly";

    CGadget_Parameter* level = MakeParameter(5, "Level");
    // The number is tried before the name. Here 5 matches and "Level" becomes "Gain"; in the next
    // call 9 matches nothing, so the name finds the same parameter and its number becomes 9.
    EXPECT_EQ(m_Device->FindOrCreateParameter(5, "Gain"), level) << "matched by number, renamed";
    EXPECT_EQ(level->GetName(), "Gain");
    EXPECT_EQ(m_Device->FindOrCreateParameter(9, "Gain"), level) << "then by name, renumbered";
    EXPECT_EQ(level->GetNumber(), 9u);
    EXPECT_EQ(m_Device->FindParameterByName("Gain"), level);
    EXPECT_EQ(m_Device->FindOrCreateParameter(9, ""), level) << "an empty identifier renames nothing";
    EXPECT_EQ(level->GetName(), "Gain");
    // With neither a valid number nor a name there is nothing to find or make a parameter by, so
    // the result is null.
    EXPECT_EQ(m_Device->FindOrCreateParameter(-1, ""), nullptr);
    CGadget_Parameter* other = m_Device->FindOrCreateParameter(10, "");
    EXPECT_NE(other, level);
    EXPECT_EQ(m_Device->GetParameterCount(), 2u);
    // Deleting a parameter takes it out of its node, so no separate removal call comes first.
    delete other;
    EXPECT_EQ(m_Device->GetParameterCount(), 1u);
    EXPECT_EQ(m_Device->FindOrCreateParameter(9, "Gain"), level) << "the indexes follow a removal";
}

TEST_F(GadgetTreeTest, LocalNodesMakeLocalChildren)
{
    CGadget* local = FindOrCreateGadget(m_Root, nullptr, "%Local");
    CGadget* child = local->FindOrCreateChild(0, "dev");
    EXPECT_TRUE(child->IsLocal());
    // AddChild moves a node that already has a parent: the old parent no longer finds it. The
    // local flag was given when the node was made and is not worked out again from the new parent.
    m_Top->AddChild(child);
    EXPECT_EQ(child->GetParent(), m_Top);
    EXPECT_EQ(local->FindChildByIdentifier("dev"), nullptr);
    EXPECT_TRUE(child->IsLocal()) << "a moved child keeps the flag";
    EXPECT_FALSE(m_Device->IsLocal());
}

TEST_F(GadgetTreeTest, RequestsGoToTheNearestConnectorsOnTheWayUp)
{
    CGadget_Parameter* gain = MakeParameter(1, "Gain");
    CGadget* deep = m_Device->FindOrCreateChild(0, "sub");
    // Drops whatever the set-up sent, so that the list compared below holds only the seven
    // requests that follow.
    m_Connector.Take();
    // The device node has no connector of its own yet, so its requests climb to the one on m_Top;
    // those of "sub" pass through the device node on the same way.
    m_Device->SendInteger(gain, 70);
    m_Device->SendBoolean(gain, true);
    m_Device->SendReal(gain, 0.5);
    m_Device->SendString(gain, "abc");
    deep->RequestDirectory();
    deep->RequestUnsubscribe();
    auto invocation = std::make_shared<SEmberPlus_Invocation>();
    invocation->invocationId = 4;
    deep->Invoke(invocation);
    EXPECT_EQ(m_Connector.Take(),
              (std::vector<std::string>{"Integer dev1/Gain 70", "Boolean dev1/Gain true", "Real dev1/Gain 0.500000",
                                        "String dev1/Gain abc", "Directory sub", "Unsubscribe sub", "Invoke 4"}));
    EXPECT_NE(deep->GetLastDirectoryRequest(), 0u);

    // Two connectors on the device node: both get it; the top's does not.
    CRecordingConnector second;
    // Added twice on purpose: the count of 1 and the single recorded request show that a connector
    // is held once.
    m_Device->AddConnector(&second);
    m_Device->AddConnector(&second);
    EXPECT_EQ(m_Device->GetConnectorCount(), 1u);
    m_Device->SendInteger(gain, 1);
    EXPECT_EQ(second.Take(), (std::vector<std::string>{"Integer dev1/Gain 1"}));
    EXPECT_TRUE(m_Connector.Take().empty());
    // The connector is a local of this test while the node belongs to the fixture, so it has to
    // come off before the test ends.
    m_Device->RemoveConnector(&second);
    EXPECT_FALSE(m_Device->HasConnector(&second));

    // No connector up to the root: dropped.
    CGadget* lone = FindOrCreateGadget(m_Root, nullptr, "Lone");
    lone->RequestDirectory();
    EXPECT_TRUE(m_Connector.Take().empty());
}

// Offline spreads in two directions. The state goes down from m_Top to the leaf and makes its
// parameters stale, while the activation mark goes up from each node to the root.
TEST_F(GadgetTreeTest, GoingOfflineMarksTheWayToTheRootOnce)
{
    SFlags flags(0x21);
    CGadget* sub = m_Device->FindOrCreateChild(0, "sub");
    CGadget* leaf = sub->FindOrCreateChild(0, "leaf");
    leaf->SetConnectorOnline(&m_Connector, true);
    sub->SetConnectorOnline(&m_Connector, true);
    CGadget_Parameter* held = leaf->FindOrCreateParameter(1, "Held");
    // Balanced by the Release at the end of the test.
    held->AddRef();  // somebody holds it
    held->ReportIntegerValue(3);
    held->MarkSubscribable();
    // Confirms the starting state; without it the later check that the subscription is gone could
    // pass on a parameter that never had one.
    ASSERT_TRUE(held->IsSubscribed());

    test_support::TraceCapture trace;
    m_Top->SetConnectorOnline(&m_Connector, false);
    EXPECT_EQ(m_Top->GetOnlineState(), eeGadgetOnline_Offline);
    EXPECT_EQ(leaf->GetOnlineState(), eeGadgetOnline_Offline);
    for (CGadget* node : {leaf, sub, m_Device, m_Top, RootGadget()})
        EXPECT_TRUE(node->IsToActivate()) << node->GetIdentifier();
    EXPECT_TRUE(held->IsStale());
    EXPECT_FALSE(held->IsSubscribable());
    EXPECT_FALSE(held->IsSubscribed());
    // Counts the mark lines in everything captured so far, so calling it again after a second
    // report shows whether that report added any.
    const auto marks = [&trace] {
        const std::string text = trace.Text();
        size_t count = 0;
        for (size_t at = text.find("Mark ToActivate:"); at != std::string::npos; at = text.find("Mark ToActivate:", at + 1))
            ++count;
        return count;
    };
    const std::string text = trace.Text();
    EXPECT_NE(text.find(">>> Mark ToActivate: sub.leaf"), std::string::npos) << text;
    EXPECT_NE(text.find(">>> Mark ToActivate: Morvantis.Desk"), std::string::npos) << text;
    // The five are leaf, sub, dev1, Desk and the root. The ways up from the lower nodes overlap,
    // and a node already marked is not traced again.
    EXPECT_EQ(marks(), 5u) << "each node of the way traced once: " << text;
    m_Top->SetConnectorOnline(&m_Connector, false);
    EXPECT_EQ(marks(), 5u) << "a second offline report changes nothing";

    // Receiving a node again completes the cycle.
    leaf->MarkActivated();
    EXPECT_FALSE(leaf->IsToActivate());
    held->Release();
}

TEST_F(GadgetTreeTest, ANodeStaysOnlineWhileAnyConnectorIs)
{
    CRecordingConnector second;
    m_Top->AddConnector(&second);
    m_Top->SetConnectorOnline(&second, true);
    // One of the two connectors goes offline while the second is still online, so the node keeps
    // its state; only the loss of the second turns it offline.
    m_Top->SetConnectorOnline(&m_Connector, false);
    EXPECT_EQ(m_Top->GetOnlineState(), eeGadgetOnline_Online);
    m_Top->SetConnectorOnline(&second, false);
    EXPECT_EQ(m_Top->GetOnlineState(), eeGadgetOnline_Offline);
    m_Top->SetConnectorOnline(&second, true);
    EXPECT_TRUE(m_Top->IsOnline());
    m_Top->RemoveConnector(&second);
}

// CheckUnsubscribe returns whether anything below the node is still wanted. Only then does the
// node unsubscribe its unwanted children one by one; otherwise it sends nothing and returns false.
TEST_F(GadgetTreeTest, UnusedBranchesAreUnsubscribedByTheirParent)
{
    CGadget* used = m_Device->FindOrCreateChild(0, "used");
    CGadget* unused = m_Device->FindOrCreateChild(1, "unused");
    CGadget* empty = unused->FindOrCreateChild(0, "empty");
    (void)empty;
    // One subscriber on a parameter is enough to make the whole branch "used" count as wanted.
    used->FindOrCreateParameter(1, "p")->AddSubscriber();
    m_Connector.Take();
    EXPECT_TRUE(m_Device->CheckUnsubscribe(0));
    // The request names the top of the unwanted branch only; its child "empty" gets none of its
    // own.
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Unsubscribe unused"}));
    used->FindOrCreateParameter(1, "p")->RemoveSubscriber();
    m_Connector.Take();
    EXPECT_FALSE(m_Device->CheckUnsubscribe(0));
    EXPECT_TRUE(m_Connector.Take().empty()) << "nothing wanted below: nothing sent";
}

// The two stream kinds keep their registrations differently. An Ember+ identifier can be shared,
// so 77 leads to both a and b, while an own-tree identifier leads to one parameter and the last to
// register takes it.
TEST_F(GadgetTreeTest, StreamIdentifiersRegisterAtTheFirstLocalNode)
{
    CGadget* local = FindOrCreateGadget(m_Root, nullptr, "%Local");
    CGadget* device = local->FindOrCreateChild(0, "meter");
    CGadget* channel = device->FindOrCreateChild(0, "channel");
    auto* a = channel->FindOrCreateParameter(1, "a");
    auto* b = channel->FindOrCreateParameter(2, "b");
    a->RegisterStreamIdentifier(77, CGadget_Parameter::eeStream_EmberPlus);
    a->RegisterStreamIdentifier(77, CGadget_Parameter::eeStream_EmberPlus);
    b->RegisterStreamIdentifier(77, CGadget_Parameter::eeStream_EmberPlus);
    // Only children of "%Local" itself become local: the first local node up is the device.
    ASSERT_FALSE(channel->IsLocal());
    // The search climbs from the channel, which is not local, and stops at the device, so that is
    // where the look-ups have to be made.
    CGadget* holder = device;
    EXPECT_EQ(holder->FindStreamParameters(77), (std::vector<CGadget_Parameter*>{a, b})) << "held once";
    EXPECT_TRUE(a->IsStreamRegistered());
    a->UnregisterStream(CGadget_Parameter::eeStream_EmberPlus);
    b->UnregisterStream(CGadget_Parameter::eeStream_EmberPlus);
    EXPECT_TRUE(holder->FindStreamParameters(77).empty()) << "an emptied list leaves the map";
    EXPECT_FALSE(a->IsStreamRegistered());

    a->RegisterStreamIdentifier(5, CGadget_Parameter::eeStream_OwnTree);
    b->RegisterStreamIdentifier(5, CGadget_Parameter::eeStream_OwnTree);
    EXPECT_EQ(holder->FindStreamParameter(5), b) << "a single entry is replaced";
    // A parameter without a local node on its way registers nothing.
    auto* far = MakeParameter(3, "far");
    far->RegisterStreamIdentifier(5, CGadget_Parameter::eeStream_OwnTree);
    EXPECT_FALSE(far->IsStreamRegistered());
}

// Each node is asked for its directory and given 20 s to answer before its children are visited.
// On the test's clock the request for dev1 goes out at 100 ms, so the step at 20,000 ms is still
// 100 ms early and the one at 20,100 ms goes on.
TEST_F(GadgetTreeTest, ExportVisitsChildrenTwentySecondsAfterEachRequest)
{
    CGadget* a = m_Device->FindOrCreateChild(0, "a");
    m_Connector.Take();
    CGadget_TreeFetch fetch = m_Device->FetchTree();
    m_Clock.Advance(100);
    ASSERT_TRUE(fetch.Step());
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Directory dev1"}));
    m_Clock.Advance(19'900);
    ASSERT_TRUE(fetch.Step());
    EXPECT_TRUE(m_Connector.Take().empty()) << "within 20 s of the request";
    m_Clock.Advance(100);
    // Two steps are needed here: the first only queues the children, and the second sends the
    // request for "a".
    ASSERT_TRUE(fetch.Step());  // the children join
    ASSERT_TRUE(fetch.Step());
    EXPECT_EQ(m_Connector.Take(), (std::vector<std::string>{"Directory a"}));
    // The wait starts afresh with the request for "a", so a full 20 s must pass before the fetch
    // can finish.
    m_Clock.Advance(20'000);
    EXPECT_FALSE(fetch.Step()) << "a had no children: done";
    EXPECT_TRUE(fetch.IsDone());
    (void)a;
}

TEST_F(GadgetTreeTest, ChangeStampsOfTheConnectedTreeAreClearedOnce)
{
    CGadget_Parameter* gain = MakeParameter(1, "Gain");
    m_Device->SetChangeStamp(5);
    m_Top->SetChangeStamp(6);
    gain->SetChangeStamp(7);
    RootGadget()->SetChangeStamp(0);
    // Called on the device node, yet the stamp of its parent m_Top has to be cleared as well,
    // along with that of the parameter below: the clearing is not limited to the node's own
    // branch.
    m_Device->ClearChangeStamps();
    EXPECT_EQ(m_Device->GetChangeStamp(), 0u);
    EXPECT_EQ(m_Top->GetChangeStamp(), 0u);
    EXPECT_EQ(gain->GetChangeStamp(), 0u);
}

}  // namespace gadget_test_cases
