// Heartbeats, identity slots and the master chain, on the fake clock and the fake datagram
// fabric of zone_test_support.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <tuple>

#include "interconnect/self_monitoring.h"
#include "interconnect/zone_server.h"
#include "interconnect/zone_test_support.h"

namespace zone_heartbeats_test {

using zone_test::Address;
using zone_test::TestGuid;
using zone_test::NetworkOrder;
using zone_test::ZoneFabric;

constexpr uint32_t kA = zone_test::kAddressA;
constexpr uint32_t kB = zone_test::kAddressB;
constexpr uint32_t kC = zone_test::kAddressC;
// No node is ever added at this address, so every request to it stays unanswered.
constexpr uint32_t kSilent = Address(10, 0, 0, 9);


/// Writes a stored record of `identifier` with `addresses`.
void StoreRecord(platform::SettingsStore& store, const platform::Guid& identifier, std::initializer_list<uint32_t> addresses)
{
    const std::vector<uint8_t> bytes = NetworkOrder(addresses);
    store.SetBinary(zone_test::RecordKey(identifier), "IpAddresses", bytes);
    store.SetString(zone_test::RecordKey(identifier), "Name", "!stored");
}

class ZoneHeartbeatTest : public ::testing::Test
{
protected:
    std::vector<uint64_t> RequestTimesTo(uint32_t address)
    {
        std::vector<uint64_t> times;
        for (const zone_test::SDatagram& datagram : m_Fabric.Sent())
            if (datagram.to.address == address &&
                ZoneFabric::KindOf(datagram) == static_cast<uint16_t>(EHeartbeatKind::Request))
                times.push_back((datagram.at - m_Start) / kTicksPerMillisecond);
        return times;
    }

    // Members are built in this order: the fake clock must be in place before GetPreciseTime() is
    // read for m_Start, and the folder must exist before the fabric takes its path. Destruction
    // runs backwards, so the fabric goes before its folder is removed.
    ScopedFakeClock m_Clock;
    uint64_t m_Start = GetPreciseTime();
    test_support::TempFolder m_Folder{"zone"};
    ZoneFabric m_Fabric{m_Folder.Path()};
};

// A new known record is asked every interval (100 ms) as long as its retries (3 + 10) last, so
// 13 times; a record from a host name has the plain 3 retries. Then the requests come 1 to
// 11 s apart.
TEST_F(ZoneHeartbeatTest, NewRecordIsAskedEveryIntervalThenBacksOff)
{
    struct SCase
    {
        const char* name;
        bool stored;
        // Requests expected at the 100 ms interval before the first long pause.
        size_t quickRequests;
    };
    for (const SCase& test : {SCase{"stored record", true, 13}, SCase{"zone peer", false, 3}})
    {
        // Each case gets its own folder and fabric, so the record stored by the first case and its
        // datagrams cannot show up in the second. The clock is shared and runs on, which is why
        // the start time is taken anew per case.
        test_support::TempFolder folder("zone");
        ZoneFabric fabric(folder.Path());
        const uint64_t start = GetPreciseTime();
        ZoneFabric::SNode& node = fabric.Add(
            "studio-a", kA,
            [&](SZoneOptions& options) {
                // Exactly one of the two callbacks brings in the silent address: this one as a
                // configured peer, the next one as a record already in the store.
                if (!test.stored)
                    options.peers = {"10.0.0.9"};
            },
            [&](platform::SettingsStore& store) {
                if (test.stored)
                    StoreRecord(store, TestGuid(0x90), {kSilent});
            });
        node.Zone().LoadZoneServers();
        // Long enough for the slowest schedule: 13 quick requests end at 1300 ms, and two pauses
        // of at most 11 s each reach 23300 ms, so two slow requests must fall inside the run.
        fabric.Run(m_Clock, 25000);
        std::vector<uint64_t> times;
        for (const zone_test::SDatagram& datagram : fabric.Sent())
            if (datagram.to.address == kSilent)
                times.push_back((datagram.at - start) / kTicksPerMillisecond);
        // Must stop the test here, because times[test.quickRequests] is read further down and
        // would lie past the end.
        ASSERT_GT(times.size(), test.quickRequests) << test.name << ::testing::PrintToString(times);
        EXPECT_GE(times.size(), test.quickRequests + 2) << test.name << ": and on after the pause";
        // The first request comes one interval after loading, not at once: request 0 at 100 ms,
        // and the last quick one at 1300 ms for the stored record or 300 ms for the peer.
        for (size_t i = 0; i < test.quickRequests; ++i)
            EXPECT_EQ(times[i], 100 * (i + 1)) << test.name << " request " << i;
        // The gap between the last quick request and the first slow one, for the stored record
        // times[13] - times[12].
        const uint64_t pause = times[test.quickRequests] - times[test.quickRequests - 1];
        EXPECT_GE(pause, 1000u) << test.name;
        EXPECT_LE(pause, 11000u) << test.name;
    }
}

// Both name each other in "Zone Peers"; each answer refills the retries, and the request that
// finds them used up sets the partner offline: about 400 ms after its last answer.
TEST_F(ZoneHeartbeatTest, SilentPartnerGoesOfflineAbout400MsAfterItsLastAnswer)
{
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; });
    ZoneFabric::SNode& b = m_Fabric.Add("studio-b", kB, [](SZoneOptions& o) { o.peers = {"10.0.0.1"}; });
    a.Zone().LoadZoneServers();
    b.Zone().LoadZoneServers();
    m_Fabric.Run(m_Clock, 1000);
    // The record under b's identity has to exist before it is dereferenced; the polling callback
    // further down relies on this check and dereferences without one.
    ASSERT_TRUE(a.ViewOf(b) && a.ViewOf(b)->online);
    ASSERT_TRUE(b.ViewOf(a) && b.ViewOf(a)->online);
    {
        // The recorded links and GPIs of a node are read and cleared under its lock throughout
        // these tests.
        std::lock_guard hold(a.lock);
        EXPECT_NE(std::find(a.links.begin(), a.links.end(), std::make_pair(SIpv4Endpoint{kB, 8001}, true)),
                  a.links.end())
            << "going online verifies the link with a restart";
    }

    // b falls silent from here. What it sent earlier stays in Sent(), so the loop that follows
    // ends with the newest datagram from b to a. Requests of b count as well as answers, since the
    // loop does not look at the kind.
    b.reachable = false;
    uint64_t lastAnswer = 0;
    for (const zone_test::SDatagram& datagram : m_Fabric.Sent())
        if (datagram.from == kB && datagram.to.address == kA)
            lastAnswer = datagram.at;
    // Zero means "never seen offline".
    uint64_t offlineAt = 0;
    // The view is polled at every step, and the time of the first step that shows b offline is
    // kept. Returning true then ends the wait, so that later steps do not overwrite it.
    m_Fabric.Run(m_Clock, 1000, 1, [&] {
        if (a.ViewOf(b)->online)
            return false;
        offlineAt = GetPreciseTime();
        return true;
    });
    // With offlineAt still 0 the unsigned subtraction below would wrap to a huge number instead of
    // giving a readable failure.
    ASSERT_NE(offlineAt, 0u);
    // With 3 retries and a 100 ms interval, the requests about 100, 200 and 300 ms after the last
    // answer spend the retries, and the one due at about 400 ms finds none left. The bounds leave
    // room for where in the interval that answer fell.
    const uint64_t silentMs = (offlineAt - lastAnswer) / kTicksPerMillisecond;
    EXPECT_GE(silentMs, 390u);
    EXPECT_LE(silentMs, 420u);
}

// Naming must be mutual. a asks b, but b does not have a among its peers, so it makes no record
// for it and gives no answer that would tell a its identity.
TEST_F(ZoneHeartbeatTest, ServerWithoutTheOtherInItsPeersAdmitsNothing)
{
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; });
    ZoneFabric::SNode& b = m_Fabric.Add("studio-b", kB);
    a.Zone().LoadZoneServers();
    b.Zone().LoadZoneServers();
    m_Fabric.Run(m_Clock, 1000);
    EXPECT_EQ(b.Zone().GetRecordCount(), 1u) << "only its own record";
    // a knows only the configured address of b; a view under b's identity would need a datagram
    // from b.
    EXPECT_FALSE(a.ViewOf(b));
}

// The server-state GPIs: first 1000 ms after the record was made, then every 200 ms; per
// identity slot s the inputs base + 4 s (online) and base + 4 s + 1 (same master).
TEST_F(ZoneHeartbeatTest, ServerStateGpisPostAfter1000MsThenEvery200Ms)
{
    {
        test_support::TempFolder folder("zone");
        ZoneFabric fabric(folder.Path());
        ZoneFabric::SNode& alone = fabric.Add("studio-a", kA);
        // The 1000 ms count from the making of the local record, so the start is taken directly
        // before loading.
        const uint64_t start = GetPreciseTime();
        alone.Zone().LoadZoneServers();
        std::vector<std::tuple<uint64_t, int32_t, bool>> posts;
        // Collecting and clearing at every step gives each post the time of the step that made it.
        // The callback returns false throughout, so the run goes its full 1500 ms.
        fabric.Run(m_Clock, 1500, 10, [&] {
            std::lock_guard hold(alone.lock);
            for (const auto& [gpi, state] : alone.gpis)
                posts.emplace_back((GetPreciseTime() - start) / kTicksPerMillisecond, gpi, state);
            alone.gpis.clear();
            return false;
        });
        // Slot 0: online (the local server always), same master (no configuration: no).
        using Post = std::tuple<uint64_t, int32_t, bool>;
        // Posts fall at 1000, 1200 and 1400 ms; the next would be at 1600 ms, after the run.
        // Comparing the whole list also proves that nothing was posted early, twice or for another
        // slot.
        EXPECT_EQ(posts, (std::vector<Post>{{1000, 65000, true}, {1000, 65001, false}, {1200, 65000, true},
                                            {1200, 65001, false}, {1400, 65000, true}, {1400, 65001, false}}));
    }

    // A partner's pair, once its slot is known and it shares the master.
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; });
    ZoneFabric::SNode& b = m_Fabric.Add("studio-b", kB, [](SZoneOptions& o) { o.peers = {"10.0.0.1"}; });
    a.Zone().LoadZoneServers();
    b.Zone().LoadZoneServers();
    const platform::Guid configuration = TestGuid(0xC0);
    // Both servers need the same configuration: without one a server is in no chain, and with
    // different ones each would be master of its own.
    a.Zone().SetLocalConfiguration(configuration);
    b.Zone().SetLocalConfiguration(configuration);
    m_Fabric.Run(m_Clock, 1500);
    const SZoneServerView partner = *a.ViewOf(b);
    // A slot of -1 means none is known yet; the GPI computed from it would be 64996, below the
    // base.
    ASSERT_GE(partner.identitySlot, 0);
    EXPECT_NE(partner.identitySlot, a.Zone().Find(a.identity)->identitySlot);
    {
        std::lock_guard hold(a.lock);
        // Drops the posts made while the two servers were still finding each other, so that only
        // the settled state is checked.
        a.gpis.clear();
    }
    // One post period, so exactly the time needed for each pair to be posted again.
    m_Fabric.Run(m_Clock, 200);
    std::lock_guard hold(a.lock);
    // For slot 1 this gives 65004 for online and 65005 for the same master.
    const int32_t gpi = 65000 + 4 * partner.identitySlot;
    EXPECT_NE(std::find(a.gpis.begin(), a.gpis.end(), std::make_pair(gpi, true)), a.gpis.end());
    EXPECT_NE(std::find(a.gpis.begin(), a.gpis.end(), std::make_pair(gpi + 1, true)), a.gpis.end());
}

TEST_F(ZoneHeartbeatTest, ZoneSettlesOnDistinctSlotsAndOneMaster)
{
    // The pointers are used after further nodes were added, so this relies on the fabric keeping
    // earlier nodes where they are.
    std::vector<ZoneFabric::SNode*> nodes;
    const std::vector<uint32_t> addresses = {kA, kB, kC};
    for (size_t i = 0; i < addresses.size(); ++i)
        nodes.push_back(&m_Fabric.Add("studio-" + std::to_string(i), addresses[i], [&](SZoneOptions& o) {
            o.peers = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};  // each skips its own address
        }));
    // One configuration for all three, so that they form a single chain.
    const platform::Guid configuration = TestGuid(0xC0);
    for (ZoneFabric::SNode* node : nodes)
    {
        node->Zone().LoadZoneServers();
        node->Zone().SetLocalConfiguration(configuration);
        m_Clock.Advance(5);  // the first one loaded earliest
    }
    // Time for the servers to find each other, settle conflicting slots and pass the results on
    // before anything is checked.
    m_Fabric.Run(m_Clock, 2000);
    std::vector<int32_t> slots;
    for (ZoneFabric::SNode* node : nodes)
    {
        const std::vector<SZoneServerView> views = node->Zone().Snapshot();
        // Three means the server itself and its two partners. A record known only by address that
        // had stayed beside the identified one would raise the count.
        EXPECT_EQ(views.size(), 3u) << node->name << ": the address-only records were discarded";
        slots.push_back(node->Zone().Find(node->identity)->identitySlot);
        for (const SZoneServerView& view : views)
        {
            // The online flag is required of partners only; the local record passes on being
            // local.
            EXPECT_TRUE(view.local || view.online) << node->name;
            EXPECT_EQ(view.master, nodes[0]->identity) << node->name << " sees " << view.name;
        }
        // True on the first node and false on the other two: the servers must agree on a single
        // master, not merely each have one.
        EXPECT_EQ(node->Zone().IsLocalServerMaster(), node == nodes[0]);
    }
    // Every server knows every other's current slot (also of one that moved).
    for (ZoneFabric::SNode* node : nodes)
        for (size_t i = 0; i < nodes.size(); ++i)
            EXPECT_EQ(node->Zone().Find(nodes[i]->identity)->identitySlot, slots[i])
                << node->name << " about " << nodes[i]->name;
    // Which server ends on which slot is left open, only that 0, 1 and 2 are each taken once.
    // Sorting must come after the comparison above, which needs the slots in node order.
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2}));
}

// --- one register and partners that exist only as datagrams ---------------------------------

/// A local register at 10.0.0.1 with 10.0.0.2 to .4 as "Zone Peers", and partners that exist
/// only as the datagrams a test injects.
class PartnerHarness
{
public:
    // The extra options are applied after the peers, so a caller can replace those too. The local
    // register is loaded before the constructor returns, so a test can inject datagrams at once.
    explicit PartnerHarness(ScopedFakeClock& clock, std::function<void(SZoneOptions&)> configure = {})
        : m_Clock(clock),
          m_Local(m_Fabric.Add("studio-a", kA, [&](SZoneOptions& o) {
              o.peers = {"10.0.0.2", "10.0.0.3", "10.0.0.4"};
              if (configure)
                  configure(o);
          }))
    {
        m_Local.Zone().LoadZoneServers();
        m_Fabric.Pump();
    }

    /// A heartbeat request of the partner at `address` with the identifier `partner`.
    void Beat(uint32_t address, const platform::Guid& partner, const platform::Guid& configuration,
              uint64_t loadTime, uint32_t flags = 0x0B)
    {
        // The load time goes out as given, so a test puts the partner before or after the local
        // server in the chain simply by passing now - 1 or now + 1.
        SHeartbeatState state{0, 500, flags, configuration, loadTime};
        Send(address, BuildHeartbeatState(EHeartbeatKind::Request, partner, state));
    }
    // `partner` is the sender, while the identity carries an identifier of its own. The two may
    // differ, which lets one partner pass on the claim of another server.
    void Identity(uint32_t address, const platform::Guid& partner, const SHeartbeatIdentity& identity)
    {
        Send(address, BuildHeartbeatIdentity(partner, identity));
    }
    // Stamps the datagram with the current fake time and has it handled before returning, so the
    // register's new state can be checked right after the call.
    void Send(uint32_t address, std::vector<uint8_t> payload, const CZoneKey& key = CZoneKey())
    {
        m_Fabric.Inject(address, kA, FrameHeartbeat(std::move(payload), GetPreciseTime(), key));
        m_Fabric.Pump();
    }
    /// Time passes without a word from any partner.
    void Silence(uint32_t ms) { m_Fabric.Run(m_Clock, ms); }

    CZoneRegister& Zone() { return m_Local.Zone(); }
    ZoneFabric::SNode& Local() { return m_Local; }
    ZoneFabric& Fabric() { return m_Fabric; }
    // Returns a copy, which stays as it was when later datagrams change the record.
    SZoneServerView LocalView() { return *m_Local.Zone().Find(m_Local.identity); }

private:
    ScopedFakeClock& m_Clock;
    // The order of the last three members matters: the fabric takes the folder's path, and the
    // reference to the local node comes from the fabric's Add().
    test_support::TempFolder m_Folder{"zone"};
    ZoneFabric m_Fabric{m_Folder.Path()};
    ZoneFabric::SNode& m_Local;
};

// Identity slots: the oldest claim on a slot keeps it; equal stamps go by the braced
// identifier text; a server giving way takes the first free slot above its own.
TEST_F(ZoneHeartbeatTest, IdentitySlotTable)
{
    struct SCase
    {
        const char* name;
        std::vector<SHeartbeatIdentity> identities;  // stamps relative to the local one
        int32_t localSlot;
    };
    const platform::Guid smaller = TestGuid(0x05);  // "{08070605-..." sorts before "{13121110-..."
    const platform::Guid greater = TestGuid(0x50);
    // In the fifth case the claims on 1 and 2 must arrive first. They do not touch the local slot
    // 0; then the claim on 0, one tick older, pushes the local server out, and as 1 and 2 are
    // taken it lands on 3. The last case carries the local identifier itself: its older stamp and
    // slot 7 change nothing.
    const std::vector<SCase> cases = {
        {"older claim on slot 0", {{smaller, static_cast<uint64_t>(-1000), 0}}, 1},
        {"newer claim on slot 0", {{greater, 1000, 0}}, 0},
        {"equal stamps, partner's text smaller", {{smaller, 0, 0}}, 1},
        {"equal stamps, partner's text greater", {{greater, 0, 0}}, 0},
        {"slots 1 and 2 taken, older claim on 0",
         {{TestGuid(0x60), 5, 1}, {TestGuid(0x70), 5, 2}, {smaller, static_cast<uint64_t>(-1), 0}},
         3},
        {"own identity reflected", {{TestGuid(0x10), static_cast<uint64_t>(-5000), 7}}, 0},
    };
    for (const SCase& test : cases)
    {
        // A new register per case, so that each starts with the local server on slot 0 and no
        // other claims known.
        PartnerHarness zone(m_Clock);
        // The expected outcomes of ties, and the case of the reflected identity, hold only for
        // this local identifier.
        ASSERT_EQ(zone.Local().identity, TestGuid(0x10));
        // Taken before any claim arrives, since the stamps in the table are offsets from this one.
        const SZoneServerView before = zone.LocalView();
        ASSERT_EQ(before.identitySlot, 0) << test.name;
        for (const SHeartbeatIdentity& relative : test.identities)
        {
            SHeartbeatIdentity identity = relative;
            identity.stamp = before.identityStamp + relative.stamp;  // wraps for the negative ones
            // Each claim is sent by the same partner, whoever it is about: the identifier inside
            // the identity decides, not the sender.
            zone.Identity(kB, TestGuid(0x20), identity);
        }
        const SZoneServerView after = zone.LocalView();
        EXPECT_EQ(after.identitySlot, test.localSlot) << test.name;
        // A missing value becomes an empty vector and fails the size check, so byte 8 is not read
        // past the end.
        const std::vector<uint8_t> stored = zone.Local()
                                                .Store()
                                                .GetBinary(zone_test::RecordKey(zone.Local().identity), "Identity")
                                                .value_or(std::vector<uint8_t>{});
        ASSERT_EQ(stored.size(), 16u) << test.name;
        // The slot lies at offset 8 with its low byte first; for the small slots expected here
        // that one byte is the whole value.
        EXPECT_EQ(stored[8], test.localSlot) << test.name << ": stored";
    }
}

// A partner's slot beyond the register's limit used to overflow base + 4 x slot and post
// "Server Status" onto ordinary GPIs (slot 1,073,725,599: GPIs 100 and 101 every 200 ms).
TEST_F(ZoneHeartbeatTest, SlotsOutsideTheRegistersLimitAreRefusedAndNoGpiPastTheTableIsPosted)
{
    const platform::Guid b = TestGuid(0x20);
    const platform::Guid c = TestGuid(0x30);
    ZoneFabric::SNode& a = m_Fabric.Add(
        "studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2", "10.0.0.3"}; },
        [&](platform::SettingsStore& store) {
            // A stored slot out of range is no claim either.
            std::vector<uint8_t> identity(16, 0);
            identity[0] = 1;
            // Bytes 8 to 11 with the low byte first are 0x7FFFFFFF, which is 2147483647, the
            // number looked for in the trace at the end.
            identity[8] = 0xFF, identity[9] = 0xFF, identity[10] = 0xFF, identity[11] = 0x7F;
            store.SetBinary(zone_test::RecordKey(c), "Identity", identity);
            store.SetBinary(zone_test::RecordKey(c), "IpAddresses", NetworkOrder({kC}));
            // With this base slot 8 still fits (65532 and 65533), while slot 9 starts at 65500 +
            // 36 = 65536, one past the last GPI.
            store.SetDword(zone_test::kSettingsKey, "Server State GPI Base", 65500);
        });
    // Must start before loading, because the stored slot is refused and traced while the records
    // are loaded.
    test_support::TraceCapture trace;
    a.Zone().LoadZoneServers();
    // The record itself is kept and merely has no slot.
    EXPECT_EQ(a.Zone().Find(c)->identitySlot, -1);

    const auto send = [&](uint32_t from, std::vector<uint8_t> payload) {
        m_Fabric.Inject(from, kA, FrameHeartbeat(std::move(payload), GetPreciseTime(), CZoneKey()));
        m_Fabric.Pump();
    };
    send(kB, BuildHeartbeatState(EHeartbeatKind::Request, b, {0, 500, 0x0B, {}, GetPreciseTime()}));
    // b has to be a known record before its identities are sent, as each check below dereferences
    // it.
    ASSERT_TRUE(a.Zone().Find(b));
    struct SCase
    {
        int32_t slot;
        int32_t kept;  // the slot the record has afterwards
    };
    // The cases run in order on one record, so a refused slot leaves the one accepted before: -1
    // until 63 comes, 63 again after INT32_MAX, then 9. 63 and 64 are the two sides of the limit.
    // Computed in 32 bits, the first slot would give 65500 + 4 x 1073725599 = 4294967896, which
    // wraps to GPI 600.
    const std::vector<SCase> cases = {{1'073'725'599, -1}, {-5, -1}, {64, -1}, {63, 63}, {INT32_MAX, 63}, {9, 9}};
    for (const SCase& test : cases)
    {
        send(kB, BuildHeartbeatIdentity(b, {b, GetPreciseTime(), test.slot}));
        EXPECT_EQ(a.Zone().Find(b)->identitySlot, test.kept) << test.slot;
    }
    EXPECT_NE(trace.Text().find("Zone: identity slot 1073725599 of " + platform::ToString(b) + " from 010.000.000.002 "
                                "refused (slots 0..63)"),
              std::string::npos)
        << trace.Text();
    EXPECT_NE(trace.Text().find("Zone: stored identity slot 2147483647 of "), std::string::npos);

    // Slot 9 on base 65500: 65536 and 65537 are past the table; the local slot 0 posts.
    {
        std::lock_guard hold(a.lock);
        a.gpis.clear();
    }
    // Longer than the 1000 ms before the first post, so at least one round of posts falls inside.
    m_Fabric.Run(m_Clock, 1500);
    std::lock_guard hold(a.lock);
    // Without any post the range check in the loop would pass without having tested anything.
    ASSERT_FALSE(a.gpis.empty());
    for (const auto& [gpi, state] : a.gpis)
    {
        EXPECT_GE(gpi, 65500);
        EXPECT_LE(gpi, 65535);
    }
    EXPECT_NE(std::find(a.gpis.begin(), a.gpis.end(), std::make_pair(65500, true)), a.gpis.end());
}

// The master chain from the local server's view: servers online with the same configuration,
// ordered by load time; the earliest is the master.
TEST_F(ZoneHeartbeatTest, MasterChainTable)
{
    const platform::Guid x = TestGuid(0xC0);
    const platform::Guid y = TestGuid(0xD0);
    const platform::Guid b = TestGuid(0x20);
    const platform::Guid c = TestGuid(0x30);
    const platform::Guid local = TestGuid(0x10);
    // The default identifier stands for "no master", as for a record that is offline or has no
    // configuration.
    const platform::Guid none;
    struct SCase
    {
        const char* name;
        // `now` is read once the harness is built, and the clock stands still until a step calls
        // Silence(). One tick either way is therefore enough to decide who loaded first.
        std::function<void(PartnerHarness& zone, uint64_t now)> steps;
        bool localMaster;
        // Separate from being master: behind an earlier partner the local server is in the chain
        // but does not lead it.
        bool localInChain;
        std::vector<std::pair<platform::Guid, platform::Guid>> masters;  // record, its master
    };
    const std::vector<SCase> cases = {
        {"local loaded first",
         [&](PartnerHarness& z, uint64_t now) {
             z.Zone().SetLocalConfiguration(x);
             z.Beat(kB, b, x, now + 1);
         },
         true, true, {{b, local}, {local, local}}},
        {"partner loaded first",
         [&](PartnerHarness& z, uint64_t now) {
             z.Zone().SetLocalConfiguration(x);
             z.Beat(kB, b, x, now - 1);
         },
         false, true, {{b, b}, {local, b}}},
        {"the first one goes offline",
         [&](PartnerHarness& z, uint64_t now) {
             z.Zone().SetLocalConfiguration(x);
             z.Beat(kB, b, x, now - 1);
             // Longer than the roughly 400 ms after which a silent partner goes offline.
             z.Silence(600);
         },
         true, true, {{b, none}}},
        {"the first one loads the same configuration again",
         [&](PartnerHarness& z, uint64_t now) {
             z.Zone().SetLocalConfiguration(x);
             z.Beat(kB, b, x, now - 1);
             // The second request moves the partner's load time behind the local one, so it loses
             // its place at the head although the configuration is unchanged.
             z.Beat(kB, b, x, now + 10);
         },
         true, true, {{b, local}}},
        {"a partner with another configuration forms its own chain",
         [&](PartnerHarness& z, uint64_t now) {
             z.Zone().SetLocalConfiguration(x);
             z.Beat(kB, b, x, now - 1);
             // Only the configuration differs from the request before, so the change of chain
             // cannot come from the load time.
             z.Beat(kB, b, y, now - 1);
         },
         true, true, {{b, b}, {local, local}}},
        {"no configuration here",
         [&](PartnerHarness& z, uint64_t now) { z.Beat(kB, b, x, now); },
         false, false, {{b, b}, {local, none}}},
        {"three servers by load time",
         [&](PartnerHarness& z, uint64_t now) {
             z.Zone().SetLocalConfiguration(x);
             z.Beat(kB, b, x, now - 100);
             // The later request carries the earlier load time, which shows that the chain follows
             // load times and not the order of arrival.
             z.Beat(kC, c, x, now - 200);
         },
         false, true, {{b, c}, {c, c}, {local, c}}},
        {"a partner reporting self-monitoring issues leaves the chain",
         [&](PartnerHarness& z, uint64_t now) {
             z.Zone().SetLocalConfiguration(x);
             z.Beat(kB, b, x, now - 1);
             // Repeats the same load time, so the added flag alone takes the partner out and makes
             // the local server master.
             z.Beat(kB, b, x, now - 1, 0x0B | CZoneServer::kLinkSelfMonitoring);
         },
         true, true, {{b, none}}},
        {"equal load times, the local identifier sorts first",
         [&](PartnerHarness& z, uint64_t now) {
             z.Zone().SetLocalConfiguration(x);
             // Read from the local record after its configuration is set, so that the tie is
             // exact. The identifier text then decides, and that of 0x10 sorts before that of
             // 0x20.
             z.Beat(kB, b, x, z.LocalView().loadTime);
             (void)now;
         },
         true, true, {{b, local}}},
        {"equal load times, the partner's identifier sorts first",
         [&](PartnerHarness& z, uint64_t now) {
             z.Zone().SetLocalConfiguration(x);
             z.Beat(kB, TestGuid(0x05), x, z.LocalView().loadTime);
             (void)now;
         },
         false, true, {{TestGuid(0x05), TestGuid(0x05)}, {local, TestGuid(0x05)}}},
        {"the configuration closes",
         [&](PartnerHarness& z, uint64_t now) {
             z.Zone().SetLocalConfiguration(x);
             z.Beat(kB, b, x, now + 1);
             // The partner is still online with its configuration and now leads a chain of its
             // own, while the local server is in none.
             z.Zone().ClearLocalConfiguration();
         },
         false, false, {{b, b}}},
    };
    for (const SCase& test : cases)
    {
        PartnerHarness zone(m_Clock);
        test.steps(zone, GetPreciseTime());
        EXPECT_EQ(zone.Zone().IsLocalServerMaster(), test.localMaster) << test.name;
        EXPECT_EQ(zone.Zone().IsLocalServerInChain(), test.localInChain) << test.name;
        for (const auto& [record, master] : test.masters)
        {
            const std::optional<SZoneServerView> view = zone.Zone().Find(record);
            // The record must exist before its master is read.
            ASSERT_TRUE(view) << test.name;
            EXPECT_EQ(view->master, master) << test.name << ": master of " << view->name;
        }
    }
}

TEST_F(ZoneHeartbeatTest, DeactivatedLocalServerAnswersDeactivatedAndIsForgotten)
{
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; });
    ZoneFabric::SNode& b = m_Fabric.Add("studio-b", kB, [](SZoneOptions& o) { o.peers = {"10.0.0.1"}; });
    a.Zone().LoadZoneServers();
    b.Zone().LoadZoneServers();
    m_Fabric.Run(m_Clock, 500);
    ASSERT_TRUE(a.ViewOf(b)->online);
    EXPECT_TRUE(b.Zone().DeactivateLocalZoneServer());
    // Leaves only what is sent after the deactivation, since b did ask a before it.
    m_Fabric.ClearSent();
    m_Fabric.Run(m_Clock, 500);
    EXPECT_TRUE(a.ViewOf(b)->deactivated);
    EXPECT_FALSE(a.ViewOf(b)->online);
    // The state is written to a's store as well, not just held in memory.
    EXPECT_EQ(a.Store().GetString(zone_test::RecordKey(b.identity), "Deactivated", ""), "True");
    size_t deactivatedReplies = 0;
    for (const zone_test::SDatagram& sent : m_Fabric.Sent())
    {
        if (sent.from == kB && ZoneFabric::KindOf(sent) == static_cast<uint16_t>(EHeartbeatKind::Deactivated))
            ++deactivatedReplies;
        EXPECT_FALSE(sent.from == kB && ZoneFabric::KindOf(sent) == static_cast<uint16_t>(EHeartbeatKind::Request))
            << "a deactivated server asks nobody";
    }
    EXPECT_GE(deactivatedReplies, 1u);
    // In the first window a may still ask, as it learns of the deactivation from the reply. From
    // here on not one datagram of any kind may go from a to b.
    m_Fabric.ClearSent();
    m_Fabric.Run(m_Clock, 500);
    for (const zone_test::SDatagram& sent : m_Fabric.Sent())
        EXPECT_FALSE(sent.from == kA && sent.to.address == kB) << "nobody asks a deactivated server";
}

TEST_F(ZoneHeartbeatTest, LivePartnerMakesThisServerAskAtItsNextStart)
{
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; });
    ZoneFabric::SNode& b = m_Fabric.Add("studio-b", kB, [](SZoneOptions& o) { o.peers = {"10.0.0.1"}; });
    // Set before loading, so that b reports itself live from its first heartbeat.
    b.app->SetLiveServer(true);
    a.Zone().LoadZoneServers();
    b.Zone().LoadZoneServers();
    m_Fabric.Run(m_Clock, 300);
    // The running server stays live; only the stored setting changes.
    EXPECT_TRUE(a.app->IsLiveServer());
    EXPECT_EQ(a.Store().GetString(zone_test::kSettingsKey, "Live Server", ""), "ASK");
}

TEST_F(ZoneHeartbeatTest, PartnerReportingSelfMonitoringIssuesIsOfflineUntilItStops)
{
    std::atomic<uint32_t> status{0};
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; });
    ZoneFabric::SNode& b = m_Fabric.Add("studio-b", kB, [&](SZoneOptions& o) {
        o.peers = {"10.0.0.1"};
        o.selfMonitoringStatus = [&] { return status.load(); };
    });
    a.Zone().LoadZoneServers();
    b.Zone().LoadZoneServers();
    m_Fabric.Run(m_Clock, 300);
    ASSERT_TRUE(a.ViewOf(b)->online);
    status = 1;
    // 300 ms is less than the roughly 400 ms of silence that would set b offline, so the change
    // must come from the status it reports.
    m_Fabric.Run(m_Clock, 300);
    EXPECT_FALSE(a.ViewOf(b)->online) << "answers, but reports issues";
    status = 0;
    m_Fabric.Run(m_Clock, 300);
    EXPECT_TRUE(a.ViewOf(b)->online);
}

TEST_F(ZoneHeartbeatTest, AStuckIoThreadOfTheMonitorTakesThisServerOutOfTheZone)
{
    uint64_t ms = 1000;
    CSelfMonitoring::SOptions monitorOptions;
    // The monitor runs on this variable and not on the fake clock, so running the fabric does not
    // age the armed lane.
    monitorOptions.monotonicMs = [&ms] { return ms; };
    monitorOptions.logLine = [](const std::string&) {};
    CSelfMonitoring monitor(monitorOptions);
    monitor.SetMode(1);
    ZoneFabric::SNode& a = m_Fabric.Add("studio-a", kA, [](SZoneOptions& o) { o.peers = {"10.0.0.2"}; });
    ZoneFabric::SNode& b = m_Fabric.Add("studio-b", kB, [&](SZoneOptions& o) {
        o.peers = {"10.0.0.1"};
        o.selfMonitoringStatus = [&] { return monitor.GetStatusWord(); };
    });
    a.Zone().LoadZoneServers();
    b.Zone().LoadZoneServers();
    m_Fabric.Run(m_Clock, 300);
    ASSERT_TRUE(a.ViewOf(b)->online);
    // The lane is armed at 1000 on the monitor's clock; the step below brings it to 31001, just
    // over the 30 s limit.
    monitor.ArmIoLane(802001);
    ms += 30001;
    // The status word is brought up to date by the check, so it has to come after the time step
    // and before the fabric runs.
    monitor.CheckLanes();
    m_Fabric.Run(m_Clock, 300);
    EXPECT_FALSE(a.ViewOf(b)->online) << "one completion has run for more than 30 s";
    monitor.DisarmIoLane(802001);
    ++ms;
    // Disarming needs a further check before the status is withdrawn and b can come back online.
    monitor.CheckLanes();
    m_Fabric.Run(m_Clock, 300);
    EXPECT_TRUE(a.ViewOf(b)->online);
}

TEST_F(ZoneHeartbeatTest, TimeOffsetIsTheSmoothedTransitTime)
{
    PartnerHarness zone(m_Clock);
    const platform::Guid b = TestGuid(0x20);
    // Every datagram of the partner is stamped 5 ms before it arrives.
    for (int i = 0; i < 50; ++i)
    {
        SHeartbeatState state{0, 500, 0x0B, platform::Guid{}, 0};
        // Injected directly, because the harness's Send() stamps datagrams with the current time
        // and would leave no transit time to measure.
        zone.Fabric().Inject(kB, kA,
                             FrameHeartbeat(BuildHeartbeatState(EHeartbeatKind::Request, b, state),
                                            GetPreciseTime() - 5 * kTicksPerMillisecond, CZoneKey()));
        zone.Fabric().Pump();
    }
    // 5 ms are 50 units. The smoothed value approaches this from below, so after 50 datagrams it
    // may still fall a little short but must not go beyond.
    const int32_t offset = zone.Zone().Find(b)->timeOffset;  // 0.1 ms units, towards 50
    EXPECT_GE(offset, 40);
    EXPECT_LE(offset, 50);
}

}  // namespace zone_heartbeats_test
