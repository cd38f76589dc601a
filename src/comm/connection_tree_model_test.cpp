/*
 * Exercises the connection tree model against a settings store, a clock the tests move by hand, a
 * scripted yes/no answer and a made-up list of serial ports, so neither hardware nor a user is
 * needed. A test stores connection keys and initializes entries from them, then constructs the
 * model, which builds its tree from what exists at that moment, and then selects nodes, ticks or
 * runs operations. Where an operation changes a connection, the checks compare the tree, the
 * object and the stored values, which have to stay in step. The lifecycle behind CSerial_Admin is
 * static and outlives a fixture, so the fixture resets it around the tests.
 */
#include "comm/connection_tree_model.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "comm/comm_test_support.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"

namespace {

using EKind = SConnectionTreeNode::EKind;

class ConnectionTreeModelTest : public comm_test::SettingsFixture
{
protected:
    // The communication service installs the connection list as the lifecycle's source when it
    // starts; these tests run without it.
    ConnectionTreeModelTest() { CSerial_Admin::ResetConnectionSource(); }
    // A start queued by one test, as the blinking test does, would otherwise still be pending when
    // the next test runs.
    ~ConnectionTreeModelTest() override { CSerial_Admin::ResetLifecycleForTesting(); }

    // The values must be in the store before Initialize_Entry, which builds the connection from
    // its key. Type, GUID and Link are written just when given, so an unlinked connection has no
    // Link value at all rather than an empty one. Call this before constructing the model, or the
    // tree lacks the connection until it is rebuilt.
    std::shared_ptr<CConnection> Add(const std::string& keyName, const std::string& port, const std::string& type = "",
                                     const std::string& link = "", const std::string& guid = "")
    {
        const std::string key = ConnectionKeyPath(keyName);
        Store().SetString(key, "Port", port);
        if (!type.empty())
            Store().SetString(key, "Type", type);
        if (!guid.empty())
            Store().SetString(key, "GUID", guid);
        if (!link.empty())
            Store().SetString(key, "Link", link);
        return CConnection::Initialize_Entry(keyName);
    }

    // The lambdas capture the fixture and read its members when called, so a test can move m_NowMs
    // or change m_Answer after the model exists; the model must not outlive the fixture.
    // Connections and network ports are left unset and come from the defaults, that is from what
    // Add and the "Ports" section put in place.
    CConnectionTreeModel::SSources Sources()
    {
        CConnectionTreeModel::SSources sources;
        sources.serialPorts = [this] { return m_SerialPorts; };
        sources.clockMs = [this] { return m_NowMs; };
        sources.confirm = [this](const std::string& question, bool) {
            m_Questions.push_back(question);
            return m_Answer;
        };
        sources.computerName = "studio-1";
        return sources;
    }

    std::vector<SSerialPortEntry> m_SerialPorts;
    uint64_t m_NowMs = 1000;
    bool m_Answer = true;
    std::vector<std::string> m_Questions;
};

std::vector<std::string> Texts(const SConnectionTreeNode& node)
{
    std::vector<std::string> texts;
    for (const auto& child : node.children)
        texts.push_back(child->text);
    return texts;
}

TEST_F(ConnectionTreeModelTest, ConnectionsSitUnderTheirCategoriesInNaturalOrder)
{
    // The higher number is added first on purpose: both insertion order and a plain string
    // comparison would put COM10 before COM2. The carriage return in the type separates vendor
    // from model and shows as a comma and a space in the node text.
    Add("TSL-UMDs on COM10", "COM10", "TSL\rUMD Protocol V3.1");
    Add("TSL-UMDs on COM2", "COM2", "TSL\rUMD Protocol V3.1");
    Add("X-Switch-Network on 10.0.0.10:5000", "10.0.0.10:5000");
    Add("X-Switch-Network on 10.0.0.2:5000", "10.0.0.2:5000");
    CConnectionTreeModel model(Sources());

    EXPECT_EQ(model.GetRoot().text, "STUDIO-1 (Local)");
    const std::vector<std::string> categories = {"UMDs and Monitor Splitters", "Mixer", "X-Switches", "Other",
                                                 "S101.2 Bus", "S101.2 Devices", "Gadgets", "Unused Ports"};
    EXPECT_EQ(Texts(model.GetRoot()), categories);
    const SConnectionTreeNode* umds = model.GetCategory(eProtocolCategory_UMDs);
    ASSERT_EQ(umds->children.size(), 2u);
    EXPECT_EQ(umds->children[0]->text, "COM2 - TSL, UMD Protocol V3.1");
    EXPECT_EQ(umds->children[1]->text, "COM10 - TSL, UMD Protocol V3.1");
    EXPECT_EQ(umds->children[0]->wantedImage, CategoryImage(eProtocolCategory_UMDs));
    const SConnectionTreeNode* routers = model.GetCategory(eProtocolCategory_XSwitches);
    ASSERT_EQ(routers->children.size(), 2u);
    EXPECT_EQ(routers->children[0]->first, "010.000.000.002:05000");
    EXPECT_EQ(routers->children[1]->first, "010.000.000.010:05000");
}

TEST_F(ConnectionTreeModelTest, LinkedConnectionsShowUnderOneGroupNamedAfterTheHead)
{
    const std::string head = "{AAAAAAAA-0000-0000-0000-000000000001}";
    // A head is the connection whose Link equals its own GUID; a member carries the head's GUID as
    // its Link. The member is stored before the head here, so the grouping must cope with meeting
    // a member first and still list the head at the front.
    Add("X-Switch-Network on 10.0.0.9:5000", "10.0.0.9:5000", "", head, "{AAAAAAAA-0000-0000-0000-000000000002}");
    Add("X-Switch-Network on 10.0.0.1:5000", "10.0.0.1:5000", "Nevion\rGeneric X-Switch", head, head);
    CConnectionTreeModel model(Sources());
    const SConnectionTreeNode* routers = model.GetCategory(eProtocolCategory_XSwitches);
    ASSERT_EQ(routers->children.size(), 1u);
    const SConnectionTreeNode& group = *routers->children[0];
    EXPECT_EQ(group.kind, EKind::Group);
    EXPECT_EQ(group.text, "Nevion, Generic X-Switch");
    EXPECT_EQ(group.wantedImage, eTreeImage_Joined);
    ASSERT_EQ(group.members.size(), 2u);
    EXPECT_EQ(group.members[0]->GetGuid(), head);
    ASSERT_EQ(group.children.size(), 2u);
    EXPECT_EQ(group.children[0]->connection->GetGuid(), head);  // the head sorts first
}

TEST_F(ConnectionTreeModelTest, UnusedPortsLeaveOutWhatConnectionsUse)
{
    m_SerialPorts = {{"ttyS0", "/dev/ttyS0"}, {"ttyS3", "/dev/ttyS3"}, {"ttyUSB0", "/dev/ttyUSB0"}};
    // The value name is the port text and the data is the description. Matching against
    // connections goes by the port text, so the "Monitor wall" entry drops out, while the tree
    // shows the description of the one that remains.
    Store().SetString(SettingsSectionPath("Ports"), "10.0.0.5:9000 (UDP)", "Monitor wall");
    Store().SetString(SettingsSectionPath("Ports"), "10.0.0.6:9000 (UDP)", "Spare");
    Add("TSL-UMDs on ttyS3", "ttyS3");
    Add("TSL-50-UMDs on 10.0.0.5:9000 (UDP)", "10.0.0.5:9000 (UDP)");
    CConnectionTreeModel model(Sources());
    // Sorted by their port texts: the network port's "10.0.0.6:9000 (UDP)" first.
    EXPECT_EQ(Texts(*model.GetUnusedPorts()), (std::vector<std::string>{"Spare", "ttyS0", "ttyUSB0"}));
    EXPECT_EQ(model.GetUnusedPorts()->children[0]->first, "10.0.0.6:9000 (UDP)");
}

TEST_F(ConnectionTreeModelTest, SerialPortsComeFromTheDeviceClass)
{
    const auto folder = Folder() / "tty";
    for (const char* name : {"ttyS1", "ttyUSB0", "console"})
        std::filesystem::create_directories(folder / name);
    // Just two of the three entries get a "device" child. That child is what marks a tty with
    // hardware behind it, so "console" must be missing from the list.
    std::filesystem::create_directories(folder / "ttyS1" / "device");
    std::filesystem::create_directories(folder / "ttyUSB0" / "device");
    const auto ports = ListSerialPorts(folder.string());
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, "ttyS1");
    EXPECT_EQ(ports[1].devicePath, "/dev/ttyUSB0");
    EXPECT_TRUE(ListSerialPorts((Folder() / "missing").string()).empty());
}

TEST_F(ConnectionTreeModelTest, NextVirtualPortCountsPastTheHighest)
{
    EXPECT_EQ(NextVirtualPortText({}), "Virtual 1");
    // The result is one past the highest number, not the first gap: 1 and 7 give 8, although 2 is
    // free. The prefix matches in any case, and texts with no number after it count as nothing,
    // which leaves the minimum of 1.
    EXPECT_EQ(NextVirtualPortText({"Virtual 1", "virtual 7", "COM9"}), "Virtual 8");
    EXPECT_EQ(NextVirtualPortText({"Virtual 3"}), "Virtual 4");
    EXPECT_EQ(NextVirtualPortText({"Virtual", "Virtual x"}), "Virtual 1");
    Add("X-Switch-Dummy on Virtual 1", "Virtual 1");
    Add("X-Switch-Dummy on virtual 7", "virtual 7");
    CConnectionTreeModel model(Sources());
    EXPECT_EQ(model.GetNextVirtualPortText(), "Virtual 8");
}

TEST_F(ConnectionTreeModelTest, AGroupIsDisabledAndEnabledTogether)
{
    const std::string head = "{BBBBBBBB-0000-0000-0000-000000000001}";
    auto a = Add("X-Switch-Network on 10.0.0.1:5000", "10.0.0.1:5000", "", head, head);
    auto b = Add("X-Switch-Network on 10.0.0.2:5000", "10.0.0.2:5000", "", head, "{B0000000-0000-0000-0000-000000000002}");
    auto c = Add("X-Switch-Network on 10.0.0.3:5000", "10.0.0.3:5000", "", head, "{B0000000-0000-0000-0000-000000000003}");
    // One member starts out disabled, so the group is mixed and the head alone decides which way
    // the toggle goes.
    c->SetEnabled(false);
    CConnectionTreeModel model(Sources());
    model.Select(model.GetCategory(eProtocolCategory_XSwitches)->children[0].get());
    ASSERT_EQ(model.GetSelectedConnections().size(), 3u);
    EXPECT_FALSE(model.CanSettings());
    // The first selected connection is the head, which is enabled, so the button offers "Disable"
    // even though the third member already is disabled.
    EXPECT_EQ(model.GetEnableButtonText(), "Disable");
    ASSERT_TRUE(model.ToggleEnabled());
    for (const auto& connection : {a, b, c})
    {
        EXPECT_TRUE(connection->IsDisabled());
        EXPECT_EQ(Store().GetString(connection->GetRegistryKey(), "Enabled"), "False");
    }
    EXPECT_EQ(model.GetEnableButtonText(), "Enable");
    // The second toggle enables all three, including the one that was disabled at the start: the
    // group takes one common state and does not restore the earlier mix.
    ASSERT_TRUE(model.ToggleEnabled());
    for (const auto& connection : {a, b, c})
        EXPECT_FALSE(connection->IsDisabled());
}

TEST_F(ConnectionTreeModelTest, ImagesFollowTheConnectionsStateAndBlinkEveryHalfSecond)
{
    auto idle = Add("TSL-UMDs on ttyS0", "ttyS0");
    auto disabled = Add("TSL-UMDs on ttyS1", "ttyS1");
    auto listening = Add("X-Switch-QuartzNative on :9100", ":9100 (TCP)");
    disabled->SetEnabled(false);
    CConnectionTreeModel model(Sources());
    ASSERT_TRUE(model.Tick());
    EXPECT_EQ(model.FindConnectionNode(idle.get())->wantedImage, eTreeImage_Idle);
    EXPECT_EQ(model.FindConnectionNode(disabled.get())->wantedImage, eTreeImage_Disabled);
    // No start has been requested yet, so a port text that would listen still shows as idle.
    EXPECT_EQ(model.FindConnectionNode(listening.get())->wantedImage, eTreeImage_Idle);

    // A queued start blinks between its pair; the phase turns every 500 ms of the clock.
    ASSERT_TRUE(CSerial_Admin::ItemStart(idle));
    std::vector<int> images;
    std::vector<bool> phases;
    for (int i = 0; i < 12; ++i)
    {
        m_NowMs += 100;
        ASSERT_TRUE(model.Tick());
        images.push_back(model.FindConnectionNode(idle.get())->shownImage);
        phases.push_back(model.GetBlinkPhase());
    }
    // Ticks 1..5 of the countdown count down, the sixth turns the phase, then every fifth.
    const std::vector<bool> expected = {false, false, false, false, true, true, true, true, true, false, false, false};
    // The Tick before the loop ran at 1000 ms, so the loop covers 1100 to 2200 ms. The phase turns
    // at 1500 ms (index 4) and turns back at 2000 ms (index 9).
    EXPECT_EQ(phases, expected);
    EXPECT_EQ(images[0], eTreeImage_RestartPendingA);
    EXPECT_EQ(images[4], eTreeImage_RestartPendingB);
    // A late tick catches up with the clock.
    m_NowMs += 1000;
    // The last turn was at 2000 ms and the clock now stands at 3200 ms, so two more turns fall
    // due, at 2500 and 3000 ms, and the phase ends on false. One turn alone would leave it true.
    ASSERT_TRUE(model.Tick());
    EXPECT_EQ(model.GetBlinkPhase(), false);
}

TEST_F(ConnectionTreeModelTest, ABusyItemListSkipsTheTick)
{
    Add("TSL-UMDs on ttyS0", "ttyS0");
    CConnectionTreeModel model(Sources());
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread writer([&] {
        // The write lock is held until the lambda returns; waiting on the condition variable gives
        // up just the mutex m. The main thread waits for "held" before ticking, so the lock is
        // certainly taken by then.
        CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockWrite);
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return held; });
    }
    m_NowMs += 100;
    // These checks must let the test go on when they fail: returning here would destroy a thread
    // that is still joinable, which terminates the process.
    EXPECT_FALSE(model.Tick());
    EXPECT_FALSE(model.Tick());
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // Joining first guarantees that the item list lock has been released, so the next tick can
    // take it.
    writer.join();
    EXPECT_TRUE(model.Tick());
}

TEST_F(ConnectionTreeModelTest, ResetAndRemoveAskFirst)
{
    auto connection = Add("TSL-UMDs on ttyS0", "ttyS0");
    CConnectionTreeModel model(Sources());
    model.Select(model.GetCategory(eProtocolCategory_UMDs));
    // A category cannot be reset, and the refusal comes before any question is put to the user.
    EXPECT_FALSE(model.CanReset());
    EXPECT_FALSE(model.Reset());
    EXPECT_TRUE(m_Questions.empty());

    model.Select(&model.GetRoot());
    m_Answer = false;
    EXPECT_TRUE(model.CanReset());
    EXPECT_FALSE(model.Reset());
    EXPECT_EQ(m_Questions, (std::vector<std::string>{"Are you sure that you want to reset all ports?"}));

    model.Select(model.FindConnectionNode(connection.get()));
    // The scripted answer is still "no", so success here shows that resetting a single connection
    // does not depend on a confirmation, unlike resetting everything from the root.
    EXPECT_TRUE(model.Reset());  // no item yet: queued for start
    EXPECT_TRUE(CSerial_Admin::IsStartQueued(connection));

    m_Questions.clear();
    EXPECT_FALSE(model.Remove());
    EXPECT_EQ(m_Questions, (std::vector<std::string>{"Delete the selected Item?"}));
    m_Answer = true;
    ASSERT_TRUE(model.Remove());
    EXPECT_FALSE(Store().KeyExists(ConnectionKeyPath("TSL-UMDs on ttyS0")));
    // The local shared pointer keeps the object alive after removal, so its address can still be
    // used for the lookup.
    EXPECT_EQ(model.FindConnectionNode(connection.get()), nullptr);
}

TEST_F(ConnectionTreeModelTest, LinkingNeedsTheSameCategoryAndAnUnlinkedTarget)
{
    auto router = Add("X-Switch-Network on 10.0.0.1:5000", "10.0.0.1:5000", "", "", "{C0000000-0000-0000-0000-000000000001}");
    auto spare = Add("X-Switch-Network on 10.0.0.2:5000", "10.0.0.2:5000", "", "", "{C0000000-0000-0000-0000-000000000002}");
    auto umd = Add("TSL-UMDs on ttyS0", "ttyS0", "", "", "{C0000000-0000-0000-0000-000000000003}");
    CConnectionTreeModel model(Sources());
    const SConnectionTreeNode* target = model.FindConnectionNode(router.get());
    EXPECT_FALSE(model.CanLink(*umd, *target));
    // A connection cannot be linked onto itself, even though category and link state would both
    // allow it.
    EXPECT_FALSE(model.CanLink(*router, *target));
    ASSERT_TRUE(model.CanLink(*spare, *target));
    ASSERT_TRUE(model.Link(spare, *target));
    // Linking onto an unlinked target also makes that target a head, by setting its Link to its
    // own GUID.
    EXPECT_EQ(router->GetLink(), router->GetGuid());
    EXPECT_EQ(spare->GetLink(), router->GetGuid());
    EXPECT_EQ(Store().GetString(spare->GetRegistryKey(), "Link"), router->GetGuid());
    // The group is fetched from the category again because linking regroups the tree; node
    // pointers taken earlier should not be relied on.
    const SConnectionTreeNode& group = *model.GetCategory(eProtocolCategory_XSwitches)->children[0];
    ASSERT_EQ(group.kind, EKind::Group);
    EXPECT_EQ(group.members.size(), 2u);

    // Removing the linkage clears every member's link.
    model.Select(model.GetCategory(eProtocolCategory_XSwitches)->children[0].get());
    ASSERT_TRUE(model.Remove());
    // Dissolving the group leaves the connections in place. The link goes from the object and its
    // value is deleted from the store, not set to an empty text.
    EXPECT_TRUE(router->GetLink().empty());
    EXPECT_FALSE(Store().GetValue(spare->GetRegistryKey(), "Link"));
}

}  // namespace
