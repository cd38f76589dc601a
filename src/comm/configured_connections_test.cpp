/*
 * Checks configured connections against a settings store: a test writes keys, turns them into
 * connections with Initialize (the whole list) or Initialize_Entry (one key), then looks at
 * fields, start results, store contents or files. Values have to be in the store before the
 * connection is created, because they are loaded at that moment. Tests that start a driver item
 * hand it to the fixture's list, and teardown terminates it and steps the lifecycle until it is
 * gone. The TCP fixture adds the service's I/O threads and a loopback acceptor, while the test
 * thread alone steps the lifecycle, so it decides when an item becomes active.
 */
#include "comm/configured_connections.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "comm/comm_test_support.h"
#include "comm/communication_service.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "core/test_support.h"
#include "engine/request_queue.h"
#include "platform/guid.h"

namespace configured_connections_test {

using comm_test::CTestDriver;

class ConfiguredConnectionsTest : public comm_test::SettingsFixture
{
protected:
    ~ConfiguredConnectionsTest() override
    {
        // Terminating only begins an item's end; lifecycle steps complete it, hence the drain
        // below. This runs in the derived destructor's body, while the base fixture is still
        // whole.
        for (CSerial_AdminItem* item : m_Items)
            CSerial_Admin::ItemTerminate(item);
        DrainLifecycle();
    }

    static void DrainLifecycle()
    {
        // While work is reported, the condition short-circuits and each pass makes one step, in
        // the body. Once none is reported, the condition itself steps, and a true result earns
        // another pass. The limit of 1000 passes keeps an item that never finishes from hanging
        // the test run.
        for (int i = 0; i < 1000 && (CSerial_Admin::HasLifecycleWork() || CSerial_Admin::StepLifecycle(10)); ++i)
            CSerial_Admin::StepLifecycle(10);
    }

    void Write(const std::string& keyName, std::initializer_list<std::pair<const char*, const char*>> texts)
    {
        const std::string key = ConnectionKeyPath(keyName);
        // Created explicitly so that an empty list of texts still yields a key, and with it a
        // connection that has only defaults. DWORD values are set separately by the tests.
        Store().CreateKey(key);
        for (const auto& [name, text] : texts)
            Store().SetString(key, name, text);
    }

    std::vector<CSerial_AdminItem*> m_Items;  // terminated at the end
};

TEST_F(ConfiguredConnectionsTest, KeysBecomeConnectionsOfTheirProtocol)
{
    // The type text has three parts separated by carriage returns; the third, "Big", is expected
    // back as the device variant.
    Write("X-Switch-Dummy on Virtual 1", {{"Name", "Dummy"}, {"Port", "Virtual 1"}, {"Type", "TQZ\rDummy\rBig"}});
    // No protocol has this key, so Initialize makes nothing of it and the list below holds one
    // connection, not two.
    Write("No-Such-Protocol on COM1", {{"Port", "COM1"}});
    // Only the retry timer is stored. The retry limit, options and disconnect time-out therefore
    // have to come out as their defaults: 10, 1 and 60000.
    Store().SetDword(ConnectionKeyPath("X-Switch-Dummy on Virtual 1"), "Tcp Retry Timer", 5000);
    CConnection::Initialize();

    auto connections = CConnection::GetConnections();
    ASSERT_EQ(connections.size(), 1u);
    const CConnection& c = *connections[0];
    EXPECT_STREQ(c.GetProtocol()->key, "X-Switch-Dummy");
    EXPECT_EQ(c.GetProtocolKey(), "X-Switch-Dummy");
    EXPECT_EQ(c.GetRegistryKey(), "Connections\\X-Switch-Dummy on Virtual 1");
    EXPECT_EQ(c.GetName(), "Dummy");
    EXPECT_EQ(c.GetPort(), "Virtual 1");
    EXPECT_EQ(c.GetDeviceVariant(), "Big");
    EXPECT_EQ(c.GetTcpRetryTimer(), 5000u);
    EXPECT_EQ(c.GetTcpRetryLimit(), 10u);
    EXPECT_EQ(c.GetTcpOptions(), 1u);
    EXPECT_EQ(c.GetTcpDisconnectTimeout(), 60000u);
    EXPECT_TRUE(c.IsEnabled());
    EXPECT_FALSE(c.IsListenerBound());
    EXPECT_EQ(CConnection::FindConnection("x-switch-dummy ON virtual 1"), connections[0]);
}

struct FlagCase
{
    const char* stored;  // null: no value
    bool enabled;
};

// WithParamInterface adds the parameter to a fixture that is already a test class; TestWithParam
// would bring in a second Test base.
class EnabledValueTest : public ConfiguredConnectionsTest, public ::testing::WithParamInterface<FlagCase>
{
};

TEST_P(EnabledValueTest, EnabledOnlyForTrueInAnyCase)
{
    // A null pointer stands for a missing value, so nothing is written then; a missing value means
    // enabled, while a stored text such as "1" does not.
    if (GetParam().stored)
        Write("X-Switch-Dummy", {{"Enabled", GetParam().stored}});
    else
        Write("X-Switch-Dummy", {});
    auto connection = CConnection::Initialize_Entry("X-Switch-Dummy");
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->IsEnabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Values, EnabledValueTest,
                         ::testing::Values(FlagCase{"TRUE", true}, FlagCase{"true", true}, FlagCase{nullptr, true},
                                           FlagCase{"1", false}, FlagCase{"False", false}, FlagCase{"", false}));

TEST_F(ConfiguredConnectionsTest, MissingGuidIsCreatedOnceAndKept)
{
    Write("X-Switch-Dummy", {});
    auto first = CConnection::Initialize_Entry("X-Switch-Dummy");
    ASSERT_TRUE(first);
    EXPECT_TRUE(platform::ParseGuid(first->GetGuid()));
    // Reading through a reopened store shows that the new GUID was written there, not just held by
    // the first object.
    ReopenStore();
    auto second = CConnection::Initialize_Entry("X-Switch-Dummy");
    EXPECT_EQ(second->GetGuid(), first->GetGuid());
}

TEST_F(ConfiguredConnectionsTest, ListenerPortIsTheNumberAfterTheColon)
{
    // The number ends at the first character that is no digit, so the text after 8000 does not
    // matter.
    Write("X-Switch-Dummy", {{"Port", ":8000 (TCP) for 10.0.0.7"}});
    Write("X-Switch-Network", {{"Port", ":x (TCP)"}});
    // 70000 is above the highest TCP port, 65535. It has to give 0, not a value cut to 16 bits,
    // which would be 4464.
    Write("X-Switch-Leitch", {{"Port", ":70000"}});
    EXPECT_EQ(CConnection::Initialize_Entry("X-Switch-Dummy")->GetListenerPort(), 8000u);
    auto unnumbered = CConnection::Initialize_Entry("X-Switch-Network");
    EXPECT_TRUE(unnumbered->IsListenerBound());
    EXPECT_EQ(unnumbered->GetListenerPort(), 0u);
    EXPECT_FALSE(unnumbered->Start());  // registers nowhere
    EXPECT_EQ(CConnection::Initialize_Entry("X-Switch-Leitch")->GetListenerPort(), 0u);
}

TEST_F(ConfiguredConnectionsTest, DisabledConnectionIsLoggedAndNotStarted)
{
    // With the driver class registered, a missing driver cannot be the reason why Start returns
    // false.
    comm_test::ScopedTestDriverClass driver("CSerial_XSwitch_Dummy");
    Write("X-Switch-Dummy", {{"Port", "Virtual 1"}, {"Enabled", "False"}});
    auto connection = CConnection::Initialize_Entry("X-Switch-Dummy");
    test_support::TraceCapture trace;
    EXPECT_FALSE(connection->Start());
    EXPECT_EQ(connection->GetItem(), nullptr);
    EXPECT_THAT(trace.Text(), ::testing::HasSubstr("Connection is disabled: Virtual 1..."));
}

// A removal that finds the item list in use tries its lock again every 1 ms instead of waiting
// for it: a waiting writer would hold up every other reader of the list meanwhile.
TEST_F(ConfiguredConnectionsTest, ARemovalWaitingForTheItemListHoldsUpNoReader)
{
    Write("X-Switch-Dummy", {{"Port", "Virtual 1"}});
    auto connection = CConnection::Initialize_Entry("X-Switch-Dummy");
    // The wait further down takes IsDisabled as the sign that the removal has begun, so the
    // connection must start out enabled.
    ASSERT_FALSE(connection->IsDisabled());
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread reader([&] {
        g_AdminItemsLock.LockRead();
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_AdminItemsLock.UnlockRead();
    });
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> removed{false};
    // The removal needs a thread of its own: it does not return until the reader lets go of the
    // lock, and this thread is the one that tells the reader to.
    std::thread remover([&] {
        CSerial_Admin::ConnectionRemove(connection);
        removed = true;
    });
    while (!connection->IsDisabled())  // the removal has begun; the lock comes next
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Leaves time for many of the 1 ms attempts, so the checks below meet a removal that is really
    // waiting for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // EXPECT and not ASSERT while the threads run: an early return would destroy joinable threads,
    // which ends the process, and would leave the reader looping.
    EXPECT_FALSE(removed);
    // Only tries the lock, so a reader that is held up shows as a failed check and not as a
    // deadlock before release is set.
    const bool readable = g_AdminItemsLock.TryLockRead();
    EXPECT_TRUE(readable) << "the waiting removal held up a new reader";
    if (readable)
        g_AdminItemsLock.UnlockRead();
    release = true;
    reader.join();
    remover.join();
    EXPECT_TRUE(removed);
}

TEST_F(ConfiguredConnectionsTest, StartCreatesTheDriverItemAndJoinsItsLinkGroup)
{
    comm_test::ScopedTestDriverClass driver("CSerial_XSwitch_Dummy");
    Write("X-Switch-Dummy on Virtual 1", {{"Port", "Virtual 1"}, {"Link", "Router A"}});
    auto connection = CConnection::Initialize_Entry("X-Switch-Dummy on Virtual 1");
    ASSERT_TRUE(connection->Start());
    auto* item = dynamic_cast<CTestDriver*>(connection->GetItem());
    ASSERT_NE(item, nullptr);
    // Listed before the remaining checks, so teardown terminates the item even when a later ASSERT
    // leaves the test.
    m_Items.push_back(item);
    EXPECT_EQ(item->GetConnection(), connection);
    EXPECT_EQ(item->GetProtocol(), connection->GetProtocol());
    EXPECT_EQ(item->GetPortText(), "Virtual 1");
    EXPECT_EQ(item->GetSettingsKey(), connection->GetRegistryKey());
    EXPECT_EQ(item->initialized, 1);
    EXPECT_GE(item->settingsLoaded, 1);
    // Start creates and initializes the item but does not make it active; that takes lifecycle
    // steps, and none has run here.
    EXPECT_TRUE(item->IsPendingActivation());
    ASSERT_NE(item->GetLinkGroup(), nullptr);
    EXPECT_EQ(item->GetLinkGroup()->GetName(), "Router A");
}

// A configured connection whose items reach a peer over TCP, with the service's I/O threads
// running and the lifecycle stepped by the test (no "Timer" thread).
class OutboundConnectionTest : public ConfiguredConnectionsTest
{
protected:
    OutboundConnectionTest()
        : m_Driver("CSerial_XSwitch_Dummy"),
          m_Acceptor(m_Context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0))
    {
        SSerial_AdminOptions options;
        options.ioThreads = 2;
        // Without the timer thread nothing activates an item behind the test's back.
        options.startTimerThread = false;
        options.startPortB = false;
        CSerial_Admin::Start(options);
    }
    ~OutboundConnectionTest() override
    {
        // Taking the items out of the list keeps the base destructor from terminating them again.
        // They have to go here, before the service stops and before the member that registers the
        // driver class is destroyed.
        for (CSerial_AdminItem* item : std::exchange(m_Items, {}))
            CSerial_Admin::ItemTerminate(item);
        // Deleting an item waits for its I/O, which the I/O threads finish on their own.
        StepUntil([] { return !CSerial_Admin::HasLifecycleWork(); });
        CSerial_Admin::Stop();
        CSerial_Admin::ResetForTesting();
    }

    /// Waits until `done` holds (at most 10 s), running a lifecycle step between looks when
    /// `step`; whether it held.
    static bool WaitUntil(const std::function<bool()>& done, bool step = false)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is looked at before the deadline, so it is evaluated at least once and a
        // success on the last look still counts.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (step)
                CSerial_Admin::StepLifecycle(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    static bool StepUntil(const std::function<bool()>& done) { return WaitUntil(done, true); }

    std::string PortText() const
    {
        // The text begins with an address and not with ":", so the connection dials out instead of
        // registering on a shared listener.
        return "127.0.0.1:" + std::to_string(m_Acceptor.local_endpoint().port()) + " (TCP)";
    }

    comm_test::ScopedTestDriverClass m_Driver;
    // No thread runs this context; the peer's accept and write are synchronous calls and need
    // none. It is declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context m_Context;
    asio::ip::tcp::acceptor m_Acceptor;
};

// Only listed items hear of the model's changes, so an item reads only once it is listed: a
// router's report it reads earlier would change the model while the item misses the changes that
// follow (a lock made then never reached the router). The peer reports at once on accepting; the
// item stays pending activation until the test steps the lifecycle.
TEST_F(OutboundConnectionTest, TheItemReadsOnlyOnceItIsListed)
{
    // The temporary port text lives until the end of this statement, long enough for Write to
    // store it.
    Write("X-Switch-Dummy on TCP", {{"Port", PortText().c_str()}});
    auto connection = CConnection::Initialize_Entry("X-Switch-Dummy on TCP");
    ASSERT_TRUE(connection->Start());
    auto* item = dynamic_cast<CTestDriver*>(connection->GetItem());
    ASSERT_NE(item, nullptr);
    m_Items.push_back(item);
    asio::ip::tcp::socket peer(m_Context);
    std::error_code error;
    m_Acceptor.accept(peer, error);
    ASSERT_FALSE(error) << error.message();
    asio::write(peer, asio::buffer(std::string("abc")), error);
    ASSERT_FALSE(error) << error.message();

    // Either outcome ends the wait, a wrongly early read or a read being held, and the check after
    // it tells which. No step is made here, so the item stays unlisted.
    ASSERT_TRUE(WaitUntil([&] {
        CSerial_Connection* transport = item->GetTransport();
        return item->bytesRead.load() != 0 || (transport && transport->IsReadHeld());
    })) << "the connection neither read nor held its read";
    EXPECT_EQ(item->bytesRead.load(), 0) << "read before the item was listed";
    EXPECT_TRUE(item->IsPendingActivation());

    ASSERT_TRUE(StepUntil([&] { return item->IsActive(); }));
    // The three bytes of "abc" were sent before activation and must arrive now: a held read delays
    // data but loses none. The I/O threads deliver them without further steps.
    EXPECT_TRUE(WaitUntil([&] { return item->bytesRead.load() == 3; })) << item->bytesRead.load();
    EXPECT_EQ(item->bytesReadUnlisted.load(), 0);
}

TEST_F(ConfiguredConnectionsTest, RowWithoutDriverStartsNothing)
{
    // A port-bound row whose driver class nobody registered: a copy of a real row.
    const SSerialProtocolInfo* real = nullptr;
    // Takes the first row that fits; the end marker and rows without a driver class are passed
    // over.
    for (const SSerialProtocolInfo& candidate : GetSerialProtocols())
        if (!real && !candidate.IsEnd() && candidate.HasFlag(kProtocolFlag_PortBound) && candidate.driverClass)
            real = &candidate;
    ASSERT_NE(real, nullptr);
    // A copy, so the shared protocol table stays unchanged. The connection keeps a pointer to this
    // row, which therefore has to be declared before it and outlive it.
    SSerialProtocolInfo row = *real;
    row.driverClass = "CSerial_NoneRegisteredUnderThisName";
    ASSERT_FALSE(IsDriverAvailable(row));

    // Built directly, because Initialize_Entry finds protocols by key name and would not use the
    // altered row.
    auto connection = std::make_shared<CConnection>(&row);
    test_support::TraceCapture trace;
    EXPECT_FALSE(connection->Start());
    EXPECT_EQ(connection->GetItem(), nullptr);
    EXPECT_THAT(trace.Text(), ::testing::HasSubstr(std::string("CreateDriver ") + row.key +
                                                   ": driver class CSerial_NoneRegisteredUnderThisName is not available"));
}

TEST_F(ConfiguredConnectionsTest, GpoGateHoldsTheConnectionUntilTheOutputIsSet)
{
    comm_test::ScopedTestDriverClass driver("CSerial_XSwitch_Dummy");
    Write("X-Switch-Dummy", {{"Port", "Virtual 1"}});
    Store().SetDword(ConnectionKeyPath("X-Switch-Dummy"), "Enable GPO", 12);
    auto connection = CConnection::Initialize_Entry("X-Switch-Dummy");
    EXPECT_TRUE(connection->IsStartBlocked());  // no configuration loaded

    bool gpo12 = false;
    // Only GPO 12 can be reported as set. The lambda refers to the local gpo12, so the query must
    // not outlive this test.
    auto previous = CConnection::SetGpoStateQuery([&](uint32_t n) -> std::optional<bool> { return n == 12 && gpo12; });
    EXPECT_FALSE(connection->Start());
    // A gate that stops Start also marks the connection as held back, which sets it apart from one
    // that merely failed.
    EXPECT_TRUE(connection->IsHeldBack());
    gpo12 = true;
    EXPECT_FALSE(connection->IsStartBlocked());
    ASSERT_TRUE(connection->Start());
    m_Items.push_back(connection->GetItem());
    CConnection::SetGpoStateQuery(previous);

    // Both numbers lie outside 1..65535, so they switch the gate off instead of naming an output
    // that is never set.
    for (uint32_t gpo : {0u, 70000u}) {
        connection->SetGpio(0, gpo);
        EXPECT_FALSE(connection->IsStartBlocked()) << gpo;
    }
}

// Only the master flag matters to the gate; the monitor lane calls do nothing.
class FakeZone : public IZoneServices
{
public:
    bool master = false;
    bool IsLocalServerMaster() override { return master; }
    void MarkMonitorLaneBusy(EMonitorLane) override {}
    void MarkMonitorLaneIdle(EMonitorLane) override {}
};

TEST_F(ConfiguredConnectionsTest, SingleConnectionStartsOnlyOnTheZoneMaster)
{
    Write("X-Switch-Dummy", {{"Single Connection", "True"}});
    auto connection = CConnection::Initialize_Entry("X-Switch-Dummy");
    FakeZone zone;
    // The previous services are put back at the end because the fake is a local object. The test
    // asks the gate alone and never calls Start, so it needs no driver class and leaves no item.
    IZoneServices* previous = SetZoneServices(&zone);
    EXPECT_TRUE(connection->IsStartBlocked());
    zone.master = true;
    EXPECT_FALSE(connection->IsStartBlocked());
    SetZoneServices(previous);
}

TEST_F(ConfiguredConnectionsTest, SettersWriteTheStore)
{
    Write("X-Switch-Dummy", {{"Link", "A"}});
    auto connection = CConnection::Initialize_Entry("X-Switch-Dummy");
    const std::string key = connection->GetRegistryKey();
    connection->SetTrace(true);
    EXPECT_EQ(Store().GetString(key, "Trace"), "True");
    connection->SetTrace(false);
    // Switching trace off removes the value instead of storing "False".
    EXPECT_FALSE(Store().ValueExists(key, "Trace"));
    // 7 sets all three option bits: 1 (reconnect), 2 (limit retries) and 4 (time-outs restart).
    connection->SetTcpOptions(7, 2000, 3, 9000);
    EXPECT_EQ(Store().GetDword(key, "Tcp Retry Limit"), 3u);
    connection->SetPortSettings("9600,N,8,1", false);
    EXPECT_EQ(Store().GetString(key, "Port Settings"), "9600,N,8,1");
    // With defaults chosen the text is ignored: the stored value is deleted and the member
    // cleared.
    connection->SetPortSettings("ignored", true);
    EXPECT_FALSE(Store().ValueExists(key, "Port Settings"));
    EXPECT_EQ(connection->GetPortSettings(), "");
    connection->SetLink("");
    EXPECT_FALSE(Store().ValueExists(key, "Link"));
    connection->SetEnabled(false);
    EXPECT_FALSE(Store().ValueExists(key, "Enabled"));  // memory only
    connection->Remove();
    EXPECT_FALSE(Store().KeyExists(key));
    EXPECT_TRUE(CConnection::GetConnections().empty());
}

class StorageCleanupTest : public ConfiguredConnectionsTest
{
protected:
    std::filesystem::path Touch(const std::string& name)
    {
        std::filesystem::path path = CConnection::GetStorageFolder() / name;
        // The temporary stream closes at the end of the statement, so the file is complete and no
        // longer open when the cleanup looks at it. The folder must exist already, since a file
        // stream creates none.
        std::ofstream(path) << "x";
        return path;
    }
};

TEST_F(StorageCleanupTest, KeepsDeviceFilesOfListedConnectionsOnly)
{
    Write("X-Switch-Dummy", {{"GUID", "{AAAAAAAA-1111-4111-8111-111111111111}"}});
    Write("Unknown-Protocol", {{"GUID", "{BBBBBBBB-2222-4222-8222-222222222222}"}});
    // The full Initialize is needed: a list filled through Initialize_Entry alone does not permit
    // the cleanup.
    CConnection::Initialize();
    auto kept = Touch("Device.{AAAAAAAA-1111-4111-8111-111111111111}.dat");
    auto keptUnknown = Touch("Device.{BBBBBBBB-2222-4222-8222-222222222222}.dat");
    auto orphan = Touch("Device.{CCCCCCCC-3333-4333-8333-333333333333}.dat");
    // Carries no "Device." prefix, so the cleanup must leave it alone although no connection owns
    // it.
    auto other = Touch("Other.dat");
    CConnection::cleanupStorageDirectory();
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(keptUnknown));  // its key exists, its protocol is unknown here
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(StorageCleanupTest, DeletesNothingUnlessTheListLoadedIntact)
{
    // The same name is deleted as an orphan in the test above, so its survival here shows that the
    // cleanup was refused.
    auto orphan = Touch("Device.{CCCCCCCC-3333-4333-8333-333333333333}.dat");
    CConnection::cleanupStorageDirectory();  // Initialize never ran
    EXPECT_TRUE(std::filesystem::exists(orphan));

    Write("X-Switch-Dummy", {});
    ASSERT_FALSE(Store().Flush());
    {
        // Replaces the whole file with text that breaks off in the middle of an entry. The inner
        // block closes the stream before the store is opened again.
        std::ofstream damage(Folder() / "settings.txt", std::ios::trunc);
        damage << "morvantis-settings 1\nkey";
    }
    // Leaves no backup copy that the store could load in place of the damaged file.
    std::filesystem::remove(Store().backup_file());
    ReopenStore();
    ASSERT_TRUE(Store().last_load().error);
    // Initialize does run this time, so only the failed load is left as the reason for refusing.
    CConnection::Initialize();
    CConnection::cleanupStorageDirectory();
    EXPECT_TRUE(std::filesystem::exists(orphan));

    CConnection::shutdownConnections();  // empties the list: a later cleanup must not run
    CConnection::cleanupStorageDirectory();
    EXPECT_TRUE(std::filesystem::exists(orphan));
}

TEST_F(ConfiguredConnectionsTest, SerializeWritesOneZeroByte)
{
    Write("X-Switch-Dummy", {});
    auto connection = CConnection::Initialize_Entry("X-Switch-Dummy");
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        connection->Serialize(ar);
        // Closing the archive flushes its buffer into the memory file; the data is read only after
        // that.
        ar.Close();
    }
    // The braces make a vector of one element with the value 0, not an empty one, so a missing
    // byte and an extra byte both fail.
    EXPECT_EQ(file.GetData(), std::vector<uint8_t>{0});
}

}  // namespace
