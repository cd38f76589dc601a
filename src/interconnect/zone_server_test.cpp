// The register of zone servers: its settings, host names, admission, names and the zone map.
#include "interconnect/zone_server.h"

#include <gtest/gtest.h>

#include <map>

#include "comm/communication_service.h"
#include "comm/network_watcher.h"
#include "engine/request_queue.h"
#include "interconnect/zone_services.h"
#include "interconnect/zone_test_support.h"

namespace zone_server_test {

using zone_test::Address;
using zone_test::TestGuid;
using zone_test::NetworkOrder;
using zone_test::ZoneFabric;

constexpr uint32_t kA = zone_test::kAddressA;
constexpr uint32_t kB = zone_test::kAddressB;
constexpr uint32_t kC = zone_test::kAddressC;
// No setting, peer name or server list in these tests gives this address, so no record holds it
// until a datagram from it is accepted. That makes it the sender without admission.
constexpr uint32_t kStranger = Address(192, 168, 7, 7);

/// A heartbeat request; the configuration counts as loaded now.
std::vector<uint8_t> Request(const platform::Guid& sender, const platform::Guid& configuration = {})
{
    return BuildHeartbeatState(EHeartbeatKind::Request, sender, {0, 300, 0x0B, configuration, GetPreciseTime()});
}

// Drives one real register through a fake datagram fabric. Partners are mostly just source
// addresses on hand-built payloads, with no second register behind them, so a partner answers only
// when a test sends something for it.
class ZoneRegisterTest : public ::testing::Test
{
protected:
    // Delivers one payload to the register at kA and pumps the fabric, so expectations can follow
    // the call directly. The default key leaves the datagram untagged, and a time of 0 stands for
    // the current clock, which means 0 itself cannot be sent as a stamp.
    void Send(uint32_t from, std::vector<uint8_t> payload, const CZoneKey& key = CZoneKey(), uint64_t time = 0)
    {
        m_Fabric.Inject(from, kA, FrameHeartbeat(std::move(payload), time ? time : GetPreciseTime(), key));
        m_Fabric.Pump();
    }

    // The declaration order matters: the clock is set up before the fabric and outlives it, and
    // m_Fabric is built from m_Folder.Path(), so the folder must come before it.
    ScopedFakeClock m_Clock;
    test_support::TempFolder m_Folder{"zone"};
    ZoneFabric m_Fabric{m_Folder.Path()};
};

TEST_F(ZoneRegisterTest, FirstStartStoresTheLocalRecordAndTheHeartbeatDefaults)
{
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA);
    a.Zone().LoadZoneServers();
    const std::string key = zone_test::RecordKey(a.identity);
    platform::SettingsStore& store = a.Store();
    EXPECT_EQ(store.GetString(key, "Status", ""), "Local");
    // The leading "!" marks a name as the server's own; the name rules tested below depend on this
    // first character.
    EXPECT_EQ(store.GetString(key, "Name", ""), "!studio-a");
    EXPECT_EQ(store.GetBinary(key, "IpAddresses"), NetworkOrder({kA}));
    EXPECT_EQ(store.GetString(key, "IpAddress", ""), "010.000.000.001");
    const auto identity = store.GetBinary(key, "Identity");
    // The assertion also guards the dereference on the next line, since a missing value would
    // leave the optional empty.
    ASSERT_TRUE(identity && identity->size() == 16);
    EXPECT_EQ((*identity)[8], 0) << "slot 0";
    // value_or turns a missing value into an empty vector, so a record without a timestamp fails
    // the size check instead of reading an empty optional.
    EXPECT_EQ(store.GetBinary(key, "Timestamp").value_or(std::vector<uint8_t>{}).size(), 8u);
    // The three defaults are written to the general settings key, not to the record's own key.
    EXPECT_EQ(store.GetDword(zone_test::kSettingsKey, "Server Heartbeat Interval"), 100u);
    EXPECT_EQ(store.GetDword(zone_test::kSettingsKey, "Server Heartbeat Retries"), 3u);
    EXPECT_EQ(store.GetDword(zone_test::kSettingsKey, "Server State GPI Base"), 65000u);
    // Being the only server is not enough to be master: a record without a configuration is in no
    // chain. Setting one puts the local record at the head of a chain of one.
    EXPECT_FALSE(a.Zone().IsLocalServerMaster()) << "no configuration yet";
    a.Zone().SetLocalConfiguration(TestGuid(0xC0));
    EXPECT_TRUE(a.Zone().IsLocalServerMaster()) << "alone with a configuration";
}

TEST_F(ZoneRegisterTest, StoredRecordsComeBackAndBadKeysAreSkipped)
{
    const platform::Guid kept = TestGuid(0x40);
    const platform::Guid off = TestGuid(0x50);
    const platform::Guid on = TestGuid(0x60);
    // This callback fills the store before LoadZoneServers runs. Three keys are well formed; the
    // braced, nil and junk ones must each be passed over without stopping the load of the others.
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, {}, [&](platform::SettingsStore& store) {
        const std::string base = "Stalmerund\\Morvantis\\Registered Servers\\";
        store.SetString(zone_test::RecordKey(kept), "Name", "!studio-k");
        store.SetBinary(zone_test::RecordKey(kept), "IpAddresses", NetworkOrder({kB, kC}));
        store.SetString(zone_test::RecordKey(off), "Deactivated", "TRUE");
        // A "Deactivated" entry that is present but false must leave the record active, so the
        // text of the value decides and not its presence.
        store.SetString(zone_test::RecordKey(on), "Deactivated", "false");
        store.SetString(base + "{" + platform::ToString(TestGuid(0x70), false) + "}", "Name", "braced");
        store.SetString(base + platform::ToString(platform::Guid{}, false), "Name", "nil");
        store.SetString(base + "not a guid", "Name", "junk");
    });
    a.Zone().LoadZoneServers();
    EXPECT_EQ(a.Zone().GetRecordCount(), 4u) << "local, kept, off, on";
    const auto view = a.Zone().Find(kept);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->name, "!studio-k");
    EXPECT_EQ(view->addresses[0], kB);
    EXPECT_EQ(view->addresses[1], kC);
    EXPECT_FALSE(view->online) << "offline until it answers";
    EXPECT_TRUE(a.Zone().Find(off)->deactivated);
    EXPECT_FALSE(a.Zone().Find(on)->deactivated);
    EXPECT_FALSE(a.Zone().Find(TestGuid(0x70)));
    // kC is the second address of the stored record, so the lookup has to search past the first
    // one.
    EXPECT_TRUE(a.Zone().IsRegisteredAddress(kC));
    EXPECT_FALSE(a.Zone().IsRegisteredAddress(kStranger));
}

TEST_F(ZoneRegisterTest, HostNamesAddAndDeactivateByAddress)
{
    const std::map<std::string, std::vector<uint32_t>> names = {
        {"twin", {kB, kC}}, {"self", {kA}}, {"gone", {}}};
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [&](SZoneOptions& o) {
        o.resolveHost = [&](const std::string& name) {
            auto it = names.find(name);
            // A name that is not in the table gives the same empty list as "gone", which the
            // register reports as not resolved.
            return it == names.end() ? std::vector<uint32_t>{} : it->second;
        };
    });
    a.Zone().LoadZoneServers();
    // The local record starts deactivated so that the checks below can tell a join that activates
    // it from one that does not.
    ASSERT_TRUE(a.Zone().DeactivateLocalZoneServer());

    // An empty optional equals neither true nor false, so the first comparison also proves that
    // the callback ran. Reading the result straight after the call relies on names being resolved
    // on the calling thread.
    std::optional<bool> result;
    a.Zone().AddZoneServersByHostName("  gone ", [&](bool resolved) { result = resolved; });
    EXPECT_EQ(result, false);
    EXPECT_TRUE(a.Zone().Find(a.identity)->deactivated) << "a failed join activates nothing";

    // One address-only record per address, even when records with those addresses exist.
    a.Zone().AddZoneServersByHostName("twin", [&](bool resolved) { result = resolved; });
    EXPECT_EQ(result, true);
    a.Zone().AddZoneServersByHostName("twin");
    a.Zone().AddZoneServersByHostName("self");  // this server's own address adds nothing
    // The local record, two address-only records from the first "twin" and two more from the
    // second make 5; "self" adds none.
    EXPECT_EQ(a.Zone().GetRecordCount(), 5u);
    EXPECT_FALSE(a.Zone().Find(a.identity)->deactivated) << "join activates the local record";

    // A known record holding one of the addresses is deactivated too.
    const platform::Guid known = TestGuid(0x40);
    // kC is admitted because the address-only records from "twin" hold it, so this request may
    // create a known record, which then holds kC as well.
    Send(kC, Request(known));
    ASSERT_TRUE(a.Zone().Find(known));
    a.Zone().DeactivateZoneServersByHostName("twin", [&](bool deactivated) { result = deactivated; });
    EXPECT_EQ(result, true);
    EXPECT_TRUE(a.Zone().Find(known)->deactivated);
    // With no address to match, no record can be deactivated, and the callback still runs to
    // report false.
    a.Zone().DeactivateZoneServersByHostName("gone", [&](bool deactivated) { result = deactivated; });
    EXPECT_EQ(result, false);
}

// Without a zone key only admitted addresses make records; a known record is found by its
// identifier; an address-only record goes once its server's own record exists.
TEST_F(ZoneRegisterTest, AdmissionWithoutKey)
{
    // The peer name is the text form of kB, so start-up gives the local record and one
    // address-only record, and kB is admitted from the beginning.
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; });
    a.Zone().LoadZoneServers();
    ASSERT_EQ(a.Zone().GetRecordCount(), 2u);

    Send(kStranger, Request(TestGuid(0x90)));
    EXPECT_FALSE(a.Zone().Find(TestGuid(0x90))) << "a stranger makes nothing";
    EXPECT_EQ(a.Zone().GetRecordCount(), 2u);

    const platform::Guid b = TestGuid(0x20);
    Send(kB, Request(b));
    ASSERT_TRUE(a.Zone().Find(b));
    EXPECT_TRUE(a.Zone().Find(b)->online);
    EXPECT_EQ(a.Zone().GetRecordCount(), 3u) << "the first answer makes the known record";
    // The first request found no known record and had to create it beside the address-only one.
    // This one finds it in place, and the address-only record with the sender's address is
    // dropped: 3 becomes 2.
    Send(kB, Request(b));
    EXPECT_EQ(a.Zone().GetRecordCount(), 2u) << "the next one discards the address-only record";

    // The servers an admitted server lists are admitted, nil identifiers skipped.
    SHeartbeatListEntry listed;
    listed.server = TestGuid(0x30);
    listed.addresses = {kC, 0, 0, 0};
    listed.name = "!studio-c";
    SHeartbeatListEntry nil;
    nil.addresses = {Address(10, 0, 0, 8), 0, 0, 0};
    Send(kB, BuildHeartbeatServerList(b, {listed, nil}, {false, false}));
    ASSERT_TRUE(a.Zone().Find(TestGuid(0x30)));
    // The entry was listed with "!" but its flag in the list call is false, so the name is kept
    // with ".", the mark of a name passed on by another server.
    EXPECT_EQ(a.Zone().Find(TestGuid(0x30))->name, ".studio-c");
    // The local record, b and the listed server make 3; the entry with the nil identifier added
    // nothing.
    EXPECT_EQ(a.Zone().GetRecordCount(), 3u);
    Send(kC, Request(TestGuid(0x30)));
    EXPECT_TRUE(a.Zone().Find(TestGuid(0x30))->online);

    // A stranger naming a known server neither moves its record to itself nor deactivates it:
    // partner links and forwarded requests would go to the stranger.
    Send(kStranger, Request(b));
    Send(kStranger, BuildHeartbeatDeactivated(b));
    EXPECT_EQ(a.Zone().Find(b)->addresses[0], kB);
    EXPECT_FALSE(a.Zone().Find(b)->deactivated);
    EXPECT_TRUE(a.Zone().Find(b)->online);

    // From an admitted address a known record follows its server.
    Send(kC, Request(b));
    EXPECT_EQ(a.Zone().Find(b)->addresses[0], kC);
    Send(kC, BuildHeartbeatDeactivated(b));
    EXPECT_TRUE(a.Zone().Find(b)->deactivated);
}

// Fills the register close to its limit and then offers it more servers than fit, to show that a
// list is taken in order until the limit stops it.
TEST_F(ZoneRegisterTest, RecordLimitHolds)
{
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) {
        o.peers = {"10.0.0.2", "10.0.0.3"};
        // The local record and two peers use 3 of the 4 places. The first request from kB takes
        // the fourth for the known record, and the second frees one again by discarding the
        // address-only record.
        o.recordLimit = 4;
    });
    a.Zone().LoadZoneServers();
    ASSERT_EQ(a.Zone().GetRecordCount(), 3u);
    std::vector<SHeartbeatListEntry> entries(5);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // The identifiers run 0x80, 0x90 and so on to 0xC0, none of them in the register yet, so
        // each entry would need a new record.
        entries[i].server = TestGuid(static_cast<uint8_t>(0x80 + 0x10 * i));
        entries[i].addresses = {Address(10, 0, 1, static_cast<uint8_t>(i)), 0, 0, 0};
    }
    Send(kB, Request(TestGuid(0x20)));
    Send(kB, Request(TestGuid(0x20)));  // replaces the address-only record of 10.0.0.2
    ASSERT_EQ(a.Zone().GetRecordCount(), 3u);
    Send(kB, BuildHeartbeatServerList(TestGuid(0x20), entries, {}));
    EXPECT_EQ(a.Zone().GetRecordCount(), 4u) << "one of the five listed, then the limit";
    EXPECT_TRUE(a.Zone().Find(entries[0].server));
    EXPECT_FALSE(a.Zone().Find(entries[1].server));
}

TEST_F(ZoneRegisterTest, KeyedZoneWantsGoodTagsAndNoReplays)
{
    const CZoneKey key("studio zone key");
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [&](SZoneOptions& o) { o.key = key; });
    a.Zone().LoadZoneServers();
    const platform::Guid b = TestGuid(0x20);

    Send(kStranger, Request(b));  // no tag
    // A tag made with a different key counts no more than a missing one, and neither datagram may
    // leave a record behind.
    Send(kStranger, Request(b), CZoneKey("another key"));
    EXPECT_FALSE(a.Zone().Find(b));

    Send(kStranger, Request(b), key);  // a good tag admits any address
    ASSERT_TRUE(a.Zone().Find(b));
    EXPECT_TRUE(a.Zone().Find(b)->online);

    // A datagram stamped more than 60 s before the newest seen of that server is a replay.
    const uint64_t newest = GetPreciseTime();
    // The tag is good here, so the age alone decides: 61 s behind the newest is outside the 60 s
    // window and the deactivation is dropped. The next one, 30 s behind, is late but within the
    // window and takes effect.
    Send(kStranger, BuildHeartbeatDeactivated(b), key, newest - 61 * kTicksPerSecond);
    EXPECT_FALSE(a.Zone().Find(b)->deactivated);
    Send(kStranger, BuildHeartbeatDeactivated(b), key, newest - 30 * kTicksPerSecond);
    EXPECT_TRUE(a.Zone().Find(b)->deactivated);
}

TEST_F(ZoneRegisterTest, NamesTakeTheRulesOfTheirFirstCharacter)
{
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; });
    a.Zone().LoadZoneServers();
    const platform::Guid b = TestGuid(0x20);
    Send(kB, Request(b));
    const platform::Guid c = TestGuid(0x30);
    // Lets b list c under the given name and returns the name the register then holds for c. The
    // calls below build on each other, since the name already held decides whether a new one
    // replaces it, so their order matters.
    auto relay = [&](const char* text, uint8_t version) {
        SHeartbeatListEntry entry;
        entry.server = c;
        entry.addresses = {kC, 0, 0, 0};
        entry.name = text;
        std::vector<uint8_t> payload = BuildHeartbeatServerList(b, {entry}, {std::string(text)[0] == '!'});
        // Overwrites the version byte in the finished payload, before framing, so that the list
        // can pass for one from an older server.
        payload[12] = version;
        Send(kB, payload);
        return a.Zone().Find(c)->name;
    };
    // The text in a version 1 list is not used; the name is made from the entry's first address
    // and marked "~". This is the weakest kind: "." replaces "~", "!" replaces ".", and a later
    // "." does not replace "!".
    EXPECT_EQ(relay("!studio-c", 1), "~010.000.000.003") << "an old list names by address";
    EXPECT_EQ(relay(".studio-c", 2), ".studio-c") << "a relayed name replaces an address name";
    Send(kC, Request(c));
    EXPECT_EQ(relay("!studio-c", 2), "!studio-c") << "the server's own name";
    EXPECT_EQ(relay(".other", 2), "!studio-c") << "stays against a relayed one";
    // The name that won is also the stored one, so a restart would not bring back a weaker name.
    EXPECT_EQ(a.Store().GetString(zone_test::RecordKey(c), "Name", ""), "!studio-c");
}

// The zone map for the panels: byte 1, count, then 4 address bytes and a flag byte per address
// (0x80 a server's first, 0x01 usable, 0x02 master).
TEST_F(ZoneRegisterTest, ZoneMapTable)
{
    const platform::Guid x = TestGuid(0xC0);
    const platform::Guid b = TestGuid(0x20);
    const platform::Guid quad = TestGuid(0x50);
    using Entries = std::vector<std::pair<uint32_t, uint8_t>>;
    // One row of the table: which of the two servers has a configuration, whether the partner is
    // still online, and the map entries expected from that.
    struct SCase
    {
        const char* name;
        bool localConfiguration;
        bool partnerConfiguration;
        bool partnerOnline;
        Entries expected;
    };
    // The stored server never answers, so it stays offline and none of its addresses is usable.
    // Its first address still carries 0x80 and the other three carry 0.
    const Entries quadEntries = {{kC, 0x80}, {Address(10, 0, 0, 4), 0}, {Address(10, 0, 0, 5), 0},
                                 {Address(10, 0, 0, 6), 0}};
    // Register order: the local record, the stored one, then the partner heard of.
    auto with = [&](std::pair<uint32_t, uint8_t> local, std::pair<uint32_t, uint8_t> partner) {
        Entries entries{local};
        entries.insert(entries.end(), quadEntries.begin(), quadEntries.end());
        entries.push_back(partner);
        return entries;
    };
    // The flags add up: 0x83 is first address, master and usable, 0x81 is first and usable without
    // being master. An online partner without a configuration gets 0x80, while the local server
    // counts as usable as long as nobody has one. Going offline takes 0x01 from the partner even
    // though it had a configuration.
    const std::vector<SCase> cases = {
        {"nobody has a configuration", false, false, true, with({kA, 0x81}, {kB, 0x80})},
        {"only the partner has one", false, true, true, with({kA, 0x80}, {kB, 0x83})},
        {"both, the local one first", true, true, true, with({kA, 0x83}, {kB, 0x81})},
        {"the partner offline", true, true, false, with({kA, 0x83}, {kB, 0x80})},
    };
    for (const SCase& test : cases)
    {
        // A folder and fabric per case keep stored records and chains from reaching the next case.
        // The fixture's Send works on m_Fabric, so the datagrams below are injected directly.
        test_support::TempFolder folder("zone");
        ZoneFabric fabric(folder.Path());
        ZoneFabric::SNode& a = fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; },
                                          [&](platform::SettingsStore& store) {
                                              store.SetBinary(zone_test::RecordKey(quad), "IpAddresses",
                                                              NetworkOrder({kC, Address(10, 0, 0, 4),
                                                                            Address(10, 0, 0, 5),
                                                                            Address(10, 0, 0, 6)}));
                                          });
        a.Zone().LoadZoneServers();
        if (test.localConfiguration)
            a.Zone().SetLocalConfiguration(x);
        // The chain is ordered by load time and Request stamps the partner's configuration with
        // the current time. Moving the clock on makes the local configuration the older one, which
        // the expected master in the third case depends on.
        m_Clock.Advance(10);
        for (int i = 0; i < 2; ++i)  // the second discards the address-only record of 10.0.0.2
        {
            fabric.Inject(kB, kA,
                          FrameHeartbeat(Request(b, test.partnerConfiguration ? x : platform::Guid{}),
                                         GetPreciseTime(), CZoneKey()));
            fabric.Pump();
        }
        // Nothing answers for kB in this fabric, so letting time run uses up the partner's retries
        // and takes it offline.
        if (!test.partnerOnline)
            fabric.Run(m_Clock, 600);
        const std::vector<uint8_t> map = a.Zone().GetZoneMap();
        // The header is the byte 1 and the number of addresses, not of servers: 1 + 4 + 1 gives 6,
        // and the whole map has 2 + 6 * 5 = 32 bytes.
        std::vector<uint8_t> expected{1, static_cast<uint8_t>(test.expected.size())};
        for (const auto& [address, flags] : test.expected)
        {
            // The highest byte goes first, with shifts of 24, 16, 8 and 0, so the address reads in
            // its usual written order.
            for (int i = 0; i < 4; ++i)
                expected.push_back(static_cast<uint8_t>(address >> (24 - 8 * i)));
            expected.push_back(flags);
        }
        EXPECT_EQ(map, expected) << test.name;
        // The second answer may come from the cached map and must match the one that was built.
        EXPECT_EQ(a.Zone().GetZoneMap(), map) << test.name << ": asked again";
    }
}

TEST_F(ZoneRegisterTest, ZoneMapIsRebuiltWhenARecordGoesOffline)
{
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; });
    a.Zone().LoadZoneServers();
    Send(kB, Request(TestGuid(0x20), TestGuid(0xC0)));
    Send(kB, Request(TestGuid(0x20), TestGuid(0xC0)));
    const std::vector<uint8_t> online = a.Zone().GetZoneMap();
    // Taken after the first map was built, so the check below shows that neither a cached answer
    // nor asking for it counts as a change. A reader that compares counters would otherwise fetch
    // the map again and again.
    const uint32_t counter = a.Zone().GetChangeCounter();
    EXPECT_EQ(a.Zone().GetZoneMap(), online);
    EXPECT_EQ(a.Zone().GetChangeCounter(), counter) << "asking changes nothing";
    m_Fabric.Run(m_Clock, 600);
    // The partner going offline changes the counter, which makes the cached map stale; the rebuilt
    // one no longer flags the partner as usable.
    EXPECT_NE(a.Zone().GetZoneMap(), online);
}

// The S101 bus reaches the map through the engine's zone services: installed as at start-up,
// they answer with the installed register's map and counter; without a register, no map.
TEST_F(ZoneRegisterTest, TheEnginesZoneServicesGiveTheInstalledRegistersMap)
{
    // The services, hooks and self-check are shared by the whole process, so the previous ones are
    // kept here and put back at the end for the tests that follow.
    IZoneServices* const previousServices = SetZoneServices(nullptr);
    const CSerial_Admin::SHooks previousHooks = CSerial_Admin::GetHooks();
    // The previous check is obtained by setting another, so an empty one goes in for the moment.
    CSerial_Admin::ZoneSelfCheck previousCheck = CSerial_Admin::SetZoneSelfCheck({});
    InstallZoneServices();

    std::vector<uint8_t> block;
    // This part depends on no other register being installed when the test starts.
    EXPECT_FALSE(GetZoneMapBlock(block)) << "no register installed";
    EXPECT_EQ(GetZoneChangeCounter(), 0u);

    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; });
    a.Zone().LoadZoneServers();
    // Only a plain pointer is handed over; the fabric keeps owning the register. The previous
    // pointer therefore has to be back in place before the fixture is destroyed.
    CZoneRegister* const previousZone = SetZoneRegister(&a.Zone());
    Send(kB, Request(TestGuid(0x20), TestGuid(0xC0)));
    Send(kB, Request(TestGuid(0x20), TestGuid(0xC0)));
    const uint32_t counter = GetZoneChangeCounter();
    EXPECT_EQ(counter, a.Zone().GetChangeCounter());
    ASSERT_TRUE(GetZoneMapBlock(block));
    EXPECT_EQ(block, a.Zone().GetZoneMap());
    // Two header bytes and 5 bytes for each of two addresses give at least 12.
    EXPECT_GE(block.size(), 2u + 2 * 5) << "both servers in the map";
    m_Fabric.Run(m_Clock, 600);
    // Users of the services can compare this counter to learn that the map must be fetched again.
    EXPECT_NE(GetZoneChangeCounter(), counter) << "the partner went offline";

    SetZoneRegister(previousZone);
    SetZoneServices(previousServices);
    CSerial_Admin::SetHooks(previousHooks);
    CSerial_Admin::SetZoneSelfCheck(std::move(previousCheck));
}

}  // namespace zone_server_test
