/*
 * Exercises the switching state that each signal carries: its own source, the upstream source
 * found behind tie-lines, the lists of signals it feeds, recorded connects, virtual sources and
 * pending requests. Tests drive it along two paths: Switch reports a source for a target, and
 * Apply records a connect that later resolution can use. Resolution looks for the reported source
 * in the connect set and takes the recorded via as upstream source. The fixture's clock supplies
 * the time, so expiry is tested to the millisecond. The later tests destroy signals in several
 * ways, and switch them while other threads read, to check that the links stay consistent.
 */
#include "model/signal_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/precise_clock.h"
#include "core/trace.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/model_test_support.h"
#include "model/signal_collection.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A signal that records the trigger events its commands would receive.
class CStateTest_Signal : public CmSignal
{
public:
    explicit CStateTest_Signal(CCommissioner* commissioner) : CmSignal(commissioner) {}
    // The event is stored and not passed to the base class, so a test can compare exactly which
    // events were sent and in what order.
    void FireTriggerEvent(int32_t event) override { m_Events.push_back(event); }
    std::vector<int32_t> m_Events;
};

// A stand-in for ports (a second port gives a switched-virtual signal its port sync).
class CStateTest_Part : public CMatrix_Component
{
};

namespace signal_state_test {

// Stamps and deadlines count in ticks while m_Clock.Advance takes milliseconds, so offsets added
// to a stamp are multiplied by this.
constexpr uint64_t kMs = kTicksPerMillisecond;

class SignalStateTest : public model_test::SignalFixture<CStateTest_Signal>
{
protected:
    // The destructor body runs before the member m_Port is destroyed, so signals that name it as
    // their second port are deleted while it still exists.
    ~SignalStateTest() override { DeleteAll(); }

    // A switched-virtual signal with port sync.
    CStateTest_Signal* MakeVirtualPortTarget(const std::string& name)
    {
        CStateTest_Signal* signal = MakeSignal(name);
        signal->SetVirtual(true);
        // Both settings are needed: a virtual signal without the second port simply follows its
        // source, as WithoutPortSyncAVirtualTargetJustFollows shows.
        signal->SetSecondPort(&m_Port);
        return signal;
    }
    void Apply(CmSignal* target, CmSignal* source, CmSignal* via, uint64_t stamp)
    {
        // This records a connect at the target only; unlike Switch it reports no source. The stamp
        // becomes the entry's time and decides its place in the set and its expiry.
        CxTicket_Connect ticket(stamp);
        target->GetState()->ApplyConnect(&ticket, source, via);
    }

    static std::vector<CmSignal*> FedBy(CmSignal* feeder, bool upstream)
    {
        std::vector<CmSignal*> signals;
        // With false the list holds the signals whose own source is the feeder, with true those
        // whose upstream source is. The list's order is kept because tests compare it.
        for (CmSignal_State* state : feeder->GetState()->GetFedByList(upstream))
            signals.push_back(state->GetSignal());
        return signals;
    }

    CStateTest_Part m_Port;
};

// --- sources and fed-by lists ------------------------------------------------------------------

TEST_F(SignalStateTest, SwitchingMovesTheTargetBetweenTheFeedersLists)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* t1 = MakeSignal("T1");
    CmSignal* t2 = MakeSignal("T2");

    EXPECT_THAT(Switch(t1, a), ElementsAre(t1, a));  // a gained its first hold
    Switch(t2, a);
    EXPECT_EQ(t1->GetState()->GetSource(), a);
    EXPECT_EQ(t1->GetState()->GetUpstreamSource(), a);
    // Newest member first, in both lists.
    EXPECT_THAT(FedBy(a, false), ElementsAre(t2, t1));
    EXPECT_THAT(FedBy(a, true), ElementsAre(t2, t1));

    Switch(t2, b);
    EXPECT_THAT(FedBy(a, false), ElementsAre(t1));
    EXPECT_THAT(FedBy(a, true), ElementsAre(t1));
    EXPECT_THAT(FedBy(b, false), ElementsAre(t2));
    // Leaving a for b keeps a as the previous upstream source.
    EXPECT_EQ(t2->GetState()->GetPreviousUpstreamSource(), a);

    // No source: the upstream source stays what it was until a source is reported again.
    Switch(t1, nullptr);
    EXPECT_THAT(FedBy(a, false), IsEmpty());
    EXPECT_THAT(FedBy(a, true), ElementsAre(t1));
    EXPECT_EQ(t1->GetState()->GetSource(), nullptr);
    EXPECT_EQ(t1->GetState()->GetUpstreamSource(), a);
}

TEST_F(SignalStateTest, ReportingTheSameSourceOnlyRaisesTheReportTime)
{
    CmSignal* a = MakeSignal("A");
    auto* t = MakeSignal("T");
    Switch(t, a);
    // The request time is read before the clock moves, so the check below can tell it apart from
    // the report and change times, which do follow the clock.
    const uint64_t request = t->GetState()->GetRequestTime();
    t->m_Events.clear();

    m_Clock.Advance(20);
    Switch(t, a);
    EXPECT_EQ(t->GetState()->GetReportTime(), m_Clock.Now());
    EXPECT_EQ(t->GetState()->GetChangeTime(), m_Clock.Now());
    EXPECT_EQ(t->GetState()->GetRequestTime(), request);
    EXPECT_THAT(t->m_Events, IsEmpty());
}

TEST_F(SignalStateTest, ALaterRequestOnAnUnchangedUpstreamSendsSourceUpdateOnly)
{
    CmSignal* a = MakeSignal("A");
    auto* t = MakeSignal("T");
    Switch(t, a);
    // A first source that is not blind sends these three events in this order; the blind case
    // further down lacks the middle one.
    EXPECT_THAT(t->m_Events, ElementsAre(CmSignal_State::kEventSourceChanged, CmSignal_State::kEventSourceChangeNotBlind,
                                         CmSignal_State::kEventSourceUpdate));
    t->m_Events.clear();

    // The stamp lies 50 ms after the request already stored, so the state accepts it although the
    // upstream source is the same, and only the update event follows.
    CxTicket_Connect later(m_Clock.Now() + 50 * kMs);
    EXPECT_TRUE(t->GetState()->SetUpstreamSource(&later, a));
    EXPECT_EQ(t->GetState()->GetRequestTime(), later.GetTimeStamp());
    EXPECT_THAT(t->m_Events, ElementsAre(CmSignal_State::kEventSourceUpdate));

    t->m_Events.clear();
    // The stored request time is now 50 ms ahead of the clock, so a ticket stamped with the
    // current time is older: the call returns false and sends nothing.
    CxTicket_Connect earlier(m_Clock.Now());
    EXPECT_FALSE(t->GetState()->SetUpstreamSource(&earlier, a));
    EXPECT_THAT(t->m_Events, IsEmpty());
}

TEST_F(SignalStateTest, ABlindSourceIsNoNotBlindChange)
{
    auto* blind = MakeSignal("Black");
    blind->SetBlindSource(true);
    auto* t = MakeSignal("T");
    Switch(t, blind);
    EXPECT_THAT(t->m_Events, ElementsAre(CmSignal_State::kEventSourceChanged, CmSignal_State::kEventSourceUpdate));
    // Being fed by a blind source counts as disconnected, although the source is set and the
    // change event was sent.
    EXPECT_TRUE(t->IsDisconnected());
}

TEST_F(SignalStateTest, LeavingASourceClearsTheLayersCrosspointStatus)
{
    auto* layer = new CmLayer(&m_Root.GetCommissioner());
    m_Layers.push_back(layer);
    layer->SetTargetCount(4);
    layer->SetSourceCount(4);
    layer->ResizeSlots();
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* t = MakeSignal("T");
    // The target takes slot 1 of the layer; the crosspoint status is kept under this index.
    ASSERT_TRUE(t->SetTargetLayer(layer, 1));

    Switch(t, a);
    // Source index 2 is written by hand as a status. When the target moves from a to b it has to
    // become -1, otherwise the layer would go on showing the crosspoint the target has left.
    layer->SetTargetSourceIndex(1, 2);
    Switch(t, b);
    EXPECT_EQ(layer->GetTargetSourceIndex(1), -1);
}

// --- tie-line substitution ---------------------------------------------------------------------

TEST_F(SignalStateTest, ATieLineSourceIsSubstitutedByItsUpstreamAndTheChangeReachesItsTargets)
{
    CmSignal* camera = MakeSignal("Camera");
    CmSignal* tie = MakeTieLine("Tie");
    CmSignal* monitor = MakeSignal("Monitor");
    Switch(monitor, tie);
    // Nothing feeds the tie-line yet: the monitor has no upstream source.
    EXPECT_EQ(monitor->GetState()->GetUpstreamSource(), nullptr);

    // The engine applies the route hop by hop: the far end records the connect, then the
    // router reports the tie-line's source.
    Apply(monitor, camera, camera, m_Clock.Now());
    // The monitor's own source does not change here. Because it holds a recorded connect of the
    // camera, the tie-line's new source lets it resolve its upstream source from nothing to the
    // camera.
    const std::vector<CmSignal*> touched = Switch(tie, camera);
    EXPECT_EQ(tie->GetState()->GetUpstreamSource(), camera);
    EXPECT_EQ(monitor->GetState()->GetSource(), tie);
    EXPECT_EQ(monitor->GetState()->GetUpstreamSource(), camera);
    // The monitor's hold on the tie-line reaches the camera.
    EXPECT_THAT(touched, ElementsAre(tie, camera, monitor));
    // The list has the newest member first: the tie-line took the camera as upstream source before
    // the monitor behind it did.
    EXPECT_THAT(FedBy(camera, true), ElementsAre(monitor, tie));
    EXPECT_THAT(FedBy(tie, false), ElementsAre(monitor));
}

TEST_F(SignalStateTest, TheSubstitutionTraceNamesOwnerTieLineSourceAndSubstitute)
{
    std::string pattern = (fs::temp_directory_path() / "signal-state-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, which is why it gets the
    // string's own buffer. The folder path is built only afterwards, from the final name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    SetTraceFolder(folder);
    ASSERT_TRUE(StartTraceFile("subst", false));

    CmSignal* camera = MakeSignal("Camera");
    CmSignal* tie = MakeTieLine("Tie");
    CmSignal* monitor = MakeSignal("Monitor");
    Switch(tie, camera);
    Switch(monitor, tie);
    // The trace is stopped before the file is read back, so the reading below does not compete
    // with an open log.
    StopTraceFile();
    // No connect of the camera was recorded at the monitor: the tie-line itself feeds it.
    EXPECT_EQ(monitor->GetState()->GetUpstreamSource(), tie);

    std::ifstream in(folder / "subst.log", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;  // the UTF-16LE file reduced to its ASCII characters
    // Each character takes two bytes with the low byte first: "M" is 4D 00 and is kept as 4D.
    // Pairs with a high byte other than zero, such as a byte order mark FF FE, are skipped, and so
    // is a single byte left at the end.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        if (bytes[i + 1] == 0 && bytes[i] != 0)
            text.push_back(bytes[i]);
    EXPECT_THAT(text, HasSubstr(">>> \"Monitor\": Subsitute:  \"Camera\" / \"Camera\""));
    // The trace folder is a setting outside the fixture, so it is reset before the folder is
    // removed.
    SetTraceFolder({});
    fs::remove_all(folder);
}

TEST_F(SignalStateTest, ApplyConnectOnATieLineChangesNothing)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* tie = MakeTieLine("Tie");
    Apply(tie, a, a, m_Clock.Now());
    // A tie-line neither stores the connect nor resolves anything from it, even though the same
    // call on an ordinary target would do so.
    EXPECT_THAT(tie->GetState()->GetConnectSet(), IsEmpty());
    EXPECT_EQ(tie->GetState()->GetUpstreamSource(), nullptr);
}

// --- connect set -------------------------------------------------------------------------------

struct ConnectSetCase
{
    // This ends up as the last part of the test's name, so it has to be unique among the cases and
    // made of letters, digits or underscores.
    const char* name;
    // (source index, via index, time in ms) applied in order; indices into A, B, C.
    std::vector<std::tuple<int, int, uint64_t>> adds;
    // Expected set, newest first.
    std::vector<std::tuple<int, int, uint64_t>> expected;
};

class ConnectSetOrder : public SignalStateTest, public ::testing::WithParamInterface<ConnectSetCase>
{
};

TEST_P(ConnectSetOrder, KeepsNewestFirst)
{
    // The position in this array is the index used in the cases: 0 is A, 1 is B and 2 is C.
    CmSignal* signals[] = {MakeSignal("A"), MakeSignal("B"), MakeSignal("C")};
    CmSignal* target = MakeSignal("T");
    // The times are passed as raw stamps without kMs, since only their order matters. Adding does
    // not resolve or purge, so such small stamps are not removed as expired.
    for (const auto& [source, via, time] : GetParam().adds)
        target->GetState()->AddVirtualSource(signals[source], signals[via], time);
    std::vector<std::tuple<int, int, uint64_t>> actual;
    for (const SSignalConnect& entry : target->GetState()->GetConnectSet())
    {
        // A signal that is not in the array gives index 3, one past the end, which matches no
        // expected entry and so fails the comparison.
        auto index = [&](CmSignal* s) { return static_cast<int>(std::find(std::begin(signals), std::end(signals), s) - signals); };
        actual.emplace_back(index(entry.pSource), index(entry.pVia), entry.time);
    }
    EXPECT_EQ(actual, GetParam().expected);
}

// An entry goes in front of older ones, with two special rules. A later time for the same source
// and via updates the entry where it stands: after A at 10 and B at 20, A at 30 leaves B 20, A 30,
// so the times need not fall from front to back. At an equal time, another via of the same source
// goes in front, while another source goes behind.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectSetOrder,
    ::testing::Values(
        ConnectSetCase{"NewerGoesFirst", {{0, 0, 10}, {1, 1, 20}}, {{1, 1, 20}, {0, 0, 10}}},
        ConnectSetCase{"OlderGoesBehindNewer", {{0, 0, 20}, {1, 1, 10}}, {{0, 0, 20}, {1, 1, 10}}},
        ConnectSetCase{"LaterRefreshesInPlace", {{0, 0, 10}, {1, 1, 20}, {0, 0, 30}}, {{1, 1, 20}, {0, 0, 30}}},
        ConnectSetCase{"EarlierAddsASecondEntry", {{0, 0, 30}, {0, 0, 10}}, {{0, 0, 30}, {0, 0, 10}}},
        ConnectSetCase{"SameTimeOtherViaOfTheSameSourceGoesFirst", {{0, 0, 10}, {0, 2, 10}}, {{0, 2, 10}, {0, 0, 10}}},
        ConnectSetCase{"SameTimeOtherSourceGoesBehind", {{0, 0, 10}, {1, 1, 10}}, {{0, 0, 10}, {1, 1, 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignalStateTest, ARecordedViaBecomesTheUpstreamSource)
{
    CmSignal* camera = MakeSignal("Camera");
    CmSignal* frameSync = MakeSignal("FrameSync");
    CmSignal* target = MakeSignal("T");
    Switch(target, camera);
    ASSERT_EQ(target->GetState()->GetUpstreamSource(), camera);

    // The entry's source is the target's current source, so recording it resolves at once. The
    // via, not the camera, becomes upstream source, and the request time is taken from the stamp.
    Apply(target, camera, frameSync, m_Clock.Now() + 5 * kMs);
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), frameSync);
    EXPECT_EQ(target->GetState()->GetRequestTime(), m_Clock.Now() + 5 * kMs);

    // A connect of another source is only recorded.
    CmSignal* other = MakeSignal("Other");
    Apply(target, other, other, m_Clock.Now() + 6 * kMs);
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), frameSync);
    // The two entries are the camera through the frame sync and the other source through itself.
    // The second stays in the set although it does not match the current source.
    EXPECT_EQ(target->GetState()->GetConnectSet().size(), 2u);
}

TEST_F(SignalStateTest, ResolutionWithoutARecordedConnect)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* target = MakeSignal("T");
    Switch(target, a);
    CmSignal* b = MakeSignal("B");
    // The only recorded connect is for b while the target's source is a, so both resolutions below
    // find no match.
    target->GetState()->AddVirtualSource(b, b, m_Clock.Now());

    // With true the call gives up without a match and leaves the ticket's stamp as it was.
    CxTicket_Connect onlyIfRecorded(m_Clock.Now() + 7);
    EXPECT_FALSE(target->GetState()->ResolveUpstreamSource(&onlyIfRecorded, true));
    EXPECT_EQ(onlyIfRecorded.GetTimeStamp(), m_Clock.Now() + 7);
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), a);

    // With false the source stands in as its own upstream source and the ticket's stamp is set to
    // 0. The result is still false because the upstream source was a already.
    CxTicket_Connect plain(m_Clock.Now() + 7);
    EXPECT_FALSE(target->GetState()->ResolveUpstreamSource(&plain, false));
    EXPECT_EQ(plain.GetTimeStamp(), 0u);
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), a);
}

TEST_F(SignalStateTest, EntriesExpireFiveSecondsAfterTheirStampAtTheNextResolution)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* old = MakeSignal("Old");
    CmSignal* young = MakeSignal("Young");
    CmSignal* forever = MakeSignal("Forever");
    CmSignal* target = MakeSignal("T");
    const uint64_t start = m_Clock.Now();
    // A stamp of 0 marks an entry that does not expire by age; it outlasts both purges below.
    target->GetState()->AddVirtualSource(forever, forever, 0);
    target->GetState()->AddVirtualSource(old, old, start);
    target->GetState()->AddVirtualSource(young, young, start + 1 * kMs);

    m_Clock.Advance(5000);  // old: exactly 5000 ms, young: 4999 ms
    EXPECT_EQ(target->GetState()->GetConnectSet().size(), 3u);  // nothing purges without resolution
    // The report of a new source starts a resolution. No entry matches a, so the whole set is
    // checked for age: old, at exactly 5000 ms, goes, and young, at 4999 ms, stays.
    Switch(target, a);
    std::vector<CmSignal*> left;
    for (const SSignalConnect& entry : target->GetState()->GetConnectSet())
        left.push_back(entry.pSource);
    EXPECT_THAT(left, ElementsAre(young, forever));

    m_Clock.Advance(1);
    Switch(target, a);  // the same source: no resolution, nothing purged
    EXPECT_EQ(target->GetState()->GetConnectSet().size(), 2u);
    // The clock moved by one more millisecond, so young is 5000 ms old now. Resolving directly
    // removes it where the repeated report above did not.
    CxTicket_Connect ticket(m_Clock.Now());
    target->GetState()->ResolveUpstreamSource(&ticket, false);
    ASSERT_EQ(target->GetState()->GetConnectSet().size(), 1u);
    EXPECT_EQ(target->GetState()->GetConnectSet()[0].pSource, forever);
}

TEST_F(SignalStateTest, AMatchPurgesOnlyTheExpiredEntriesBehindIt)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* stale = MakeSignal("Stale");
    CmSignal* target = MakeSignal("T");
    const uint64_t start = m_Clock.Now();
    target->GetState()->AddVirtualSource(stale, stale, start);          // behind the match
    target->GetState()->AddVirtualSource(a, a, start + 6000 * kMs);     // future stamp: newest
    CmSignal* staleFront = MakeSignal("StaleFront");
    // The set now reads StaleFront (7000 ms), A (6000 ms), Stale (0 ms), which puts one entry
    // before the match and one behind it.
    target->GetState()->AddVirtualSource(staleFront, staleFront, start + 7000 * kMs);
    m_Clock.Advance(12'000);  // every entry is older than 5 s now

    // The ages are now 5000, 6000 and 12000 ms, so age alone would remove all three. The search
    // meets A, uses it despite its age and purges only what follows, so StaleFront and A remain.
    Switch(target, a);
    std::vector<CmSignal*> left;
    for (const SSignalConnect& entry : target->GetState()->GetConnectSet())
        left.push_back(entry.pSource);
    EXPECT_THAT(left, ElementsAre(staleFront, a));
    // The request time comes from the matched entry's stamp, not from the time of the report.
    EXPECT_EQ(target->GetState()->GetRequestTime(), start + 6000 * kMs);
}

TEST_F(SignalStateTest, ALargeSetKeepsItsOrderThroughAPurgeAndTakesNewEntriesAfterIt)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* target = MakeSignal("T");
    std::vector<CmSignal*> sources;
    const uint64_t start = m_Clock.Now();
    for (int i = 0; i < 60; ++i)
    {
        sources.push_back(MakeSignal("S" + std::to_string(i)));
        // Each entry is 1 ms newer than the one before and goes in front, so the set runs from S59
        // down to S0.
        target->GetState()->AddVirtualSource(sources.back(), sources.back(), start + static_cast<uint64_t>(i) * kMs);
    }
    // The age of entry i is 5040 - i ms: S40 has reached 5000 and expires, S41 is at 4999 and
    // stays. That leaves S59 to S41, which are 19 entries.
    m_Clock.Advance(5040);  // S0 ... S40 are 5000 ms old or more

    Switch(target, a);
    std::vector<CmSignal*> expected(sources.rbegin(), sources.rbegin() + 19);  // S59 ... S41
    std::vector<CmSignal*> left;
    for (const SSignalConnect& entry : target->GetState()->GetConnectSet())
        left.push_back(entry.pSource);
    EXPECT_EQ(left, expected);

    // The set goes on after giving storage back: refresh in place, a new entry in front.
    target->GetState()->AddVirtualSource(sources[41], sources[41], m_Clock.Now());
    // One tick before now is still far newer than S59, so a goes in front. The refreshed S41 has a
    // later time than a but keeps its place at the end.
    target->GetState()->AddVirtualSource(a, a, m_Clock.Now() - 1);
    const std::vector<SSignalConnect> after = target->GetState()->GetConnectSet();
    ASSERT_EQ(after.size(), 20u);
    EXPECT_EQ(after.front().pSource, a);
    EXPECT_EQ(after.back().pSource, sources[41]);
    EXPECT_EQ(after.back().time, m_Clock.Now());
}

TEST_F(SignalStateTest, AConnectWhoseViaWasDestroyedIsDropped)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* via = MakeSignal("Via");
    CmSignal* target = MakeSignal("T");
    // With stamp 0 the entry cannot expire by age, so its absence at the end is due to the
    // destroyed via alone.
    target->GetState()->AddVirtualSource(a, via, 0);
    Destroy(via);

    Switch(target, a);
    // Without a usable entry the reported source itself becomes the upstream source.
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), a);
    EXPECT_THAT(target->GetState()->GetConnectSet(), IsEmpty());
}

// --- n:n virtual sources -----------------------------------------------------------------------

TEST_F(SignalStateTest, VirtualPortTargetAddsAndRemovesSources)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* park = MakeSignal("Park");
    CmSignal* target = MakeVirtualPortTarget("V");
    auto* layer = new CmLayer(&m_Root.GetCommissioner());
    m_Layers.push_back(layer);
    ASSERT_TRUE(target->SetTargetLayer(layer, CmSignal::kPlacedWithoutSlot));  // a target
    // This is where the target falls back once its last virtual source is removed.
    target->SetDisconnectSource(park);

    Switch(target, a);
    Switch(target, b);
    // Virtual sources stand in the order they were added, unlike the fed-by lists and the connect
    // set, and the latest one added is the upstream source.
    EXPECT_THAT(target->GetState()->GetVirtualSources(), ElementsAre(a, b));
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), b);
    // A source is never the state's own source on a switched-virtual signal.
    EXPECT_EQ(target->GetState()->GetSource(), nullptr);

    Switch(target, a);  // a second report of A removes it
    EXPECT_THAT(target->GetState()->GetVirtualSources(), ElementsAre(b));
    // Removing a source that is not the upstream one leaves the upstream source alone.
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), b);

    Switch(target, b);  // the last one: back to the disconnect source
    EXPECT_THAT(target->GetState()->GetVirtualSources(), IsEmpty());
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), park);
}

TEST_F(SignalStateTest, ABlindSourceFlushesTheVirtualSources)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* blind = MakeSignal("Black");
    blind->SetBlindSource(true);
    CmSignal* target = MakeVirtualPortTarget("V");
    Switch(target, a);
    // The blind source is not added to the list: it empties the list and becomes the upstream
    // source itself.
    Switch(target, blind);
    EXPECT_THAT(target->GetState()->GetVirtualSources(), IsEmpty());
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), blind);
}

TEST_F(SignalStateTest, WithoutPortSyncAVirtualTargetJustFollows)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* target = MakeSignal("V");
    target->SetVirtual(true);
    Switch(target, a);
    // With port sync this second report would remove a again; without it the report is a plain
    // repetition and a stays.
    Switch(target, a);
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), a);
    EXPECT_THAT(target->GetState()->GetVirtualSources(), IsEmpty());
}

TEST_F(SignalStateTest, SyncReplacesTheVirtualSources)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* c = MakeSignal("C");
    CmSignal* target = MakeVirtualPortTarget("V");
    Switch(target, a);
    CxTicket_Connect ticket(m_Clock.Now());
    // The given list replaces the old one as a whole, so a disappears without having been reported
    // a second time. The second argument names the upstream source, and the target is noted as
    // touched on the ticket.
    target->GetState()->SyncVirtualSources(&ticket, c, {b, c});
    EXPECT_THAT(target->GetState()->GetVirtualSources(), ElementsAre(b, c));
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), c);
    EXPECT_TRUE(ticket.HasTouched(target));
}

// --- pending request, route and signal connects ------------------------------------------------

TEST_F(SignalStateTest, TheRouteIsPendingForFiveSecondsOrTenMillisecondsAfterArrival)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* target = MakeSignal("T");
    target->GetState()->SetPendingRoute(nullptr, a);
    // The deadline itself no longer counts as pending: 4999 ms after the request the route is
    // still pending, at 5000 ms it is not.
    m_Clock.Advance(4999);
    EXPECT_TRUE(target->GetState()->IsRoutePending());
    m_Clock.Advance(1);
    EXPECT_FALSE(target->GetState()->IsRoutePending());
    EXPECT_EQ(target->GetState()->GetRouteSource(), a);  // kept after expiry

    target->GetState()->SetPendingRoute(nullptr, a);
    // A report of another source leaves the deadline alone, so the route is still pending after 11
    // ms, when an arrival's 10 ms would be over.
    Switch(target, b);  // not the expected source
    m_Clock.Advance(11);
    EXPECT_TRUE(target->GetState()->IsRoutePending());
    // The expected source arrives, which shortens the deadline to 10 ms from now: still pending at
    // 9 ms, over at 10 ms.
    Switch(target, a);
    m_Clock.Advance(9);
    EXPECT_TRUE(target->GetState()->IsRoutePending());
    m_Clock.Advance(1);
    EXPECT_FALSE(target->GetState()->IsRoutePending());
}

TEST_F(SignalStateTest, ARequestAndARouteKeepTheirSignalsAndDeadlinesUntilReset)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* gone = MakeSignal("Gone");
    // The requester lives in this function, so the target holding a reference to it has to be
    // destroyed before the end of the test.
    CStateTest_Part requester;
    CmSignal* target = MakeSignal("T");
    CmSignal_State* state = target->GetState();
    // Never asked for anything: nothing pending, nothing held.
    EXPECT_EQ(state->GetRequestedSource(), nullptr);
    EXPECT_EQ(state->GetPendingRequester(), nullptr);
    EXPECT_EQ(state->GetPendingDeadline(), 0u);
    EXPECT_EQ(state->GetRouteSource(), nullptr);
    EXPECT_EQ(state->GetRouteDeadline(), 0u);
    EXPECT_FALSE(state->IsRoutePending());
    state->Reset();
    EXPECT_EQ(state->GetRouteSource(), nullptr);

    // Other holders may already count on these signals, so the checks compare with the counts
    // taken here instead of fixed numbers.
    const int32_t aRefs = a->GetRefCount();
    const int32_t bRefs = b->GetRefCount();
    const uint64_t now = CxTime::GetCurrentTime();
    state->SetPendingRequest(&requester, a);
    EXPECT_EQ(state->GetRequestedSource(), a);
    EXPECT_EQ(state->GetPendingRequester(), &requester);
    EXPECT_EQ(state->GetPendingDeadline(), now + 5000 * kMs);
    EXPECT_EQ(state->GetRouteSource(), nullptr);  // a request alone routes nothing
    EXPECT_FALSE(state->IsRoutePending());
    state->SetPendingRoute(nullptr, b);
    EXPECT_EQ(state->GetRouteSource(), b);
    EXPECT_EQ(state->GetRouteDeadline(), now + 5000 * kMs);
    EXPECT_TRUE(state->IsRoutePending());
    // Request and route each hold one reference to their own source, independently of each other.
    EXPECT_EQ(a->GetRefCount(), aRefs + 1);
    EXPECT_EQ(b->GetRefCount(), bRefs + 1);
    EXPECT_EQ(requester.GetRefCount(), 1);

    // Reset drops the route and keeps the request.
    state->Reset();
    EXPECT_EQ(state->GetRouteSource(), nullptr);
    EXPECT_EQ(b->GetRefCount(), bRefs);
    EXPECT_EQ(state->GetRequestedSource(), a);

    // A requested source that goes away leaves no dangling request.
    state->SetPendingRequest(&requester, gone);
    // A new request replaces the old one and gives back the reference on its source.
    EXPECT_EQ(a->GetRefCount(), aRefs);
    Destroy(gone);
    EXPECT_EQ(state->GetRequestedSource(), nullptr);
    // Only the vanished source is cleared; the rest of the request, here its requester, stays in
    // place.
    EXPECT_EQ(state->GetPendingRequester(), &requester);

    // The target going away lets go of what its request holds.
    Destroy(target);
    EXPECT_EQ(requester.GetRefCount(), 0);
}

TEST_F(SignalStateTest, TakeSignalConnectHandsTheSourceOn)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* talk = MakeSignal("Talk");
    CmSignal* t1 = MakeSignal("T1");
    CmSignal* t2 = MakeSignal("T2");
    CmSignal* state = MakeSignal("S");
    Switch(state, a);
    state->GetState()->AddSignalConnect(t1);  // (t1 <- a)
    // The state now follows t1, so the next connect records t1 as its source and the two entries
    // form a chain: t2 on t1, t1 on a.
    Switch(state, t1);
    state->GetState()->AddSignalConnect(t2);  // (t2 <- t1)

    // Taking t1 out would leave t2's entry naming a signal that is no longer part of the chain, so
    // t2's entry inherits a, the source t1 had.
    std::unique_ptr<CMatrix_SignalConnect> taken = state->GetState()->TakeSignalConnect(t1);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->m_pSource, a);
    EXPECT_EQ(taken->m_Kind, CMatrix_SignalConnect::kKindTalkback);
    EXPECT_EQ(taken->m_Options[1], 1);
    std::unique_ptr<CMatrix_SignalConnect> heir = state->GetState()->TakeSignalConnect(t2);
    ASSERT_NE(heir, nullptr);
    EXPECT_EQ(heir->m_pSource, a);
    // Taking removes the entry and passes ownership to the caller, so a second call finds nothing
    // and returns null.
    EXPECT_EQ(state->GetState()->TakeSignalConnect(t2), nullptr);

    // A talk-back upstream with a pending route records the route's source instead.
    talk->SetTalkbackSource(true);
    Switch(state, talk);
    state->GetState()->SetPendingRoute(nullptr, a);
    state->GetState()->AddSignalConnect(t1);
    EXPECT_EQ(state->GetState()->TakeSignalConnect(t1)->m_pSource, a);
}

TEST_F(SignalStateTest, ResetDisconnectsAndUnlinks)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* target = MakeSignal("T");
    Switch(target, a);
    target->GetState()->SetPendingRoute(nullptr, a);
    // Reset goes further than switching to no source: that keeps the old upstream source, while
    // this clears the upstream source and the pending route as well.
    target->GetState()->Reset();
    EXPECT_EQ(target->GetState()->GetSource(), nullptr);
    EXPECT_EQ(target->GetState()->GetUpstreamSource(), nullptr);
    EXPECT_EQ(target->GetState()->GetRouteSource(), nullptr);
    EXPECT_THAT(FedBy(a, false), IsEmpty());
    EXPECT_THAT(FedBy(a, true), IsEmpty());
}

// --- lifetime ----------------------------------------------------------------------------------

TEST_F(SignalStateTest, DestroyingASignalLeavesConsistentLists)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* t1 = MakeSignal("T1");
    CmSignal* t2 = MakeSignal("T2");
    CmSignal* t3 = MakeSignal("T3");
    Switch(t1, a);
    Switch(t2, a);
    Switch(t3, a);
    // The list read t3, t2, t1 before, so t3 and t1 have to be joined over the gap.
    Destroy(t2);  // a member in the middle
    EXPECT_THAT(FedBy(a, false), ElementsAre(t3, t1));

    Destroy(a);  // the feeder
    EXPECT_EQ(t1->GetState()->GetSource(), nullptr);
    EXPECT_EQ(t1->GetState()->GetUpstreamSource(), nullptr);
    // The targets can be switched again without carrying old neighbours along.
    CmSignal* b = MakeSignal("B");
    // Only t1 is switched to b. If it still carried its link to t3 from a's list, t3 would turn up
    // in b's list too.
    Switch(t1, b);
    EXPECT_THAT(FedBy(b, false), ElementsAre(t1));
}

TEST_F(SignalStateTest, ADeletedFeederIsLeftBeforeItsPointersAreReset)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* t1 = MakeSignal("T1");
    CmSignal* t2 = MakeSignal("T2");
    Switch(t1, a);
    Switch(t2, a);
    // The signal itself is not destroyed in the test body, so its emptied lists can still be read
    // afterwards.
    a->DetachReferrers();  // what deleting the signal does first
    EXPECT_THAT(FedBy(a, false), IsEmpty());
    EXPECT_THAT(FedBy(a, true), IsEmpty());
    EXPECT_EQ(t1->GetState()->GetSource(), nullptr);
}

// A state is linked into its feeders' lists and its group by plain links that its destructor
// takes back. Any signal of a small network goes away (destroyed at once, after the delete
// path's first step, or after its state's own pointers were released, which drops the
// pointers naming its feeders but not its links): afterwards every list and group holds only
// live signals that name the feeder, every signal that names a feeder is in its list, and
// everything can be switched again (the fixture then destroys the rest, newest first).
enum class EGoing
{
    Destroyed,
    DeletedFirst,
    PointersReleasedFirst
};

struct LinkLifetimeCase
{
    // The signal to remove is given by name because the signals are only created inside the test;
    // Named turns it into a pointer there.
    const char* victim;
    EGoing how;
};

class LinkLifetime : public SignalStateTest, public ::testing::WithParamInterface<LinkLifetimeCase>
{
protected:
    // Lists and groups against the pointers, over the live signals.
    void ExpectConsistent()
    {
        for (CmSignal* feeder : m_Signals)
        {
            for (const bool upstream : {false, true})
            {
                const std::vector<CmSignal*> members = FedBy(feeder, upstream);
                std::vector<CmSignal*> naming;
                for (CmSignal* signal : m_Signals)
                {
                    CmSignal_State* state = signal->GetState();
                    // This is the reference the list is checked against: the signals found by
                    // their own pointers, collected without using any link.
                    if ((upstream ? state->GetUpstreamSource() : state->GetSource()) == feeder)
                        naming.push_back(signal);
                }
                // The comparison ignores order, since the collected signals stand in the order of
                // m_Signals and the lists have the newest member first.
                EXPECT_THAT(members, ::testing::UnorderedElementsAreArray(naming))
                    << feeder->GetName() << (upstream ? " upstream" : " source");
            }
            const std::vector<CmSignal*> group = feeder->GetState()->GetInheritanceGroup();
            EXPECT_THAT(group, ::testing::Contains(feeder)) << feeder->GetName();
            for (CmSignal* member : group)
            {
                // Checked with ASSERT before the member is used: a pointer to a signal that is
                // gone must not be followed in the next line.
                ASSERT_THAT(m_Signals, ::testing::Contains(member)) << feeder->GetName();
                EXPECT_EQ(member->GetState()->GetGroupRoot(), feeder->GetState()->GetGroupRoot());
            }
        }
    }
    CmSignal* Named(const std::string& name)
    {
        for (CmSignal* signal : m_Signals)
            if (signal->GetName() == name)
                return signal;
        // Null is an expected result here: the test uses it to pass over the signal it has
        // destroyed.
        return nullptr;
    }
};

TEST_P(LinkLifetime, AGoneSignalLeavesNoLinkBehind)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* tie = MakeTieLine("Tie");
    CmSignal* t1 = MakeSignal("T1");
    CmSignal* t2 = MakeSignal("T2");
    CmSignal* t3 = MakeSignal("T3");
    CmSignal* u = MakeSignal("U");
    Switch(tie, a);
    // T1 and T2 recorded the route through the tie-line, so A is their upstream source.
    Apply(t1, a, a, m_Clock.Now());
    Apply(t2, a, a, m_Clock.Now());
    for (CmSignal* target : {t1, t2, t3})
        Switch(target, tie);  // T3 heads the tie-line's list, T2 is in its middle, T1 at its end
    // U hangs behind T1, so removing T1 affects a signal that is fed by the victim as well as the
    // list the victim is in.
    Switch(u, t1);
    ASSERT_THAT(FedBy(tie, false), ElementsAre(t3, t2, t1));
    // The tie-line was switched to A first, then T1 and T2 followed through their recorded
    // connects. T3 recorded none, so its upstream source is the tie-line and it is missing here.
    ASSERT_THAT(FedBy(a, true), ElementsAre(t2, t1, tie));
    ASSERT_GT(u->GetState()->GetInheritanceGroup().size(), 2u);
    // The network is checked before anything is removed, so a failure further down points to the
    // removal.
    ExpectConsistent();

    CmSignal* victim = Named(GetParam().victim);
    ASSERT_NE(victim, nullptr);
    if (GetParam().how == EGoing::DeletedFirst)
        victim->DetachReferrers();
    // After this the victim no longer names its feeders but is still linked into their lists, so
    // its destructor has to unlink it without those pointers.
    if (GetParam().how == EGoing::PointersReleasedFirst)
        victim->GetState()->ReleaseOwnPointers();
    Destroy(victim);
    ExpectConsistent();

    CmSignal* b = MakeSignal("B");
    std::vector<CmSignal*> switched;
    // The victim is skipped because Named no longer finds it. Destroying T2 leaves T1, T3 and U to
    // switch, while destroying A or the tie-line leaves all four.
    for (const char* name : {"T1", "T2", "T3", "U"})
        if (CmSignal* target = Named(name))
        {
            Switch(target, b);
            switched.push_back(target);
        }
    EXPECT_THAT(FedBy(b, false), ::testing::UnorderedElementsAreArray(switched));
    EXPECT_THAT(FedBy(b, true), ::testing::UnorderedElementsAreArray(switched));
    ExpectConsistent();
}

std::vector<LinkLifetimeCase> LinkLifetimeCases()
{
    std::vector<LinkLifetimeCase> cases;
    // Six victims and three ways of going give 18 cases, so feeders, tie-line, list head, middle,
    // end and a leaf are each removed in each way.
    for (const char* victim : {"A", "Tie", "T1", "T2", "T3", "U"})
        for (EGoing how : {EGoing::Destroyed, EGoing::DeletedFirst, EGoing::PointersReleasedFirst})
            cases.push_back({victim, how});
    return cases;
}

std::string LinkLifetimeName(const ::testing::TestParamInfo<LinkLifetimeCase>& info)
{
    // The enum value is used as index, so this table has to follow the order of EGoing. T2 with
    // DeletedFirst becomes "T2DeletedFirst".
    static const char* const kHow[] = {"Destroyed", "DeletedFirst", "PointersReleasedFirst"};
    return std::string(info.param.victim) + kHow[static_cast<int>(info.param.how)];
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkLifetime, ::testing::ValuesIn(LinkLifetimeCases()), LinkLifetimeName);

// --- threads -----------------------------------------------------------------------------------

TEST_F(SignalStateTest, ConcurrentReadersWhileTheRequestThreadSwitches)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* tie = MakeTieLine("Tie");
    CmSignal* concealed = MakeSignal("Concealed");
    concealed->SetConcealed(true);
    CmSignal* targets[] = {MakeSignal("T1"), MakeSignal("T2"), MakeSignal("T3")};
    CmSignal* virtualTarget = MakeVirtualPortTarget("V");
    // This link is set once and stays: in the rounds below the tie-line changes its source, and
    // targets behind the concealed signal follow through it.
    Switch(concealed, tie);

    std::atomic<bool> done{false};
    // The results are dropped; the point is to walk lists, sets and groups while the main thread
    // changes them. The lambda captures by reference, so both threads must be joined before these
    // locals go.
    auto reader = [&] {
        while (!done.load())
        {
            for (CmSignal* feeder : {a, b, tie, concealed})
                feeder->GetState()->GetFedTargetAt(-1);
            for (CmSignal* target : targets)
            {
                target->GetState()->GetOriginSource(false);
                target->GetState()->GetConnectSet();
                target->GetState()->GetInheritanceGroup();
            }
            virtualTarget->GetState()->GetVirtualSources();
        }
    };
    std::thread readers[] = {std::thread(reader), std::thread(reader)};
    for (int i = 0; i < 300; ++i)
    {
        CmSignal* source = (i & 1) ? a : b;
        Switch(tie, source);
        for (CmSignal* target : targets)
        {
            // The connect is recorded before the report, so it is already in the set when the
            // target's source is resolved.
            Apply(target, source, source, m_Clock.Now());
            Switch(target, (i % 3) ? concealed : source);
        }
        // Each second report of a source removes it again. The rounds bring b, a, b, a: two
        // additions, then two removals. As 300 is a multiple of 4, the list ends empty.
        Switch(virtualTarget, source);
        m_Clock.Advance(1);
    }
    // The readers loop until they see this flag, so it has to be set before the joins or these
    // would not return.
    done.store(true);
    for (std::thread& thread : readers)
        thread.join();

    // The last round: a feeds the tie-line, the targets sit behind the concealed signal; the
    // virtual target's second report of a left it without sources.
    for (CmSignal* target : targets)
    {
        // The last round is i = 299: odd, so the source is a, and 299 % 3 is 2, so the targets
        // were switched to the concealed signal.
        EXPECT_EQ(target->GetState()->GetSource(), concealed);
        EXPECT_EQ(target->GetState()->GetOriginSource(false), a);
    }
    // The list ended empty and this target has no disconnect source, so no upstream source is
    // left.
    EXPECT_EQ(virtualTarget->GetState()->GetUpstreamSource(), nullptr);
    EXPECT_EQ(a->GetState()->UpdateFedTargets(), 4);
    EXPECT_EQ(b->GetState()->UpdateFedTargets(), 0);
}

// Targets switched between two feeders and destroyed one by one on the request thread while
// other threads walk the feeders' lists and groups: the walks see only linked states.
TEST_F(SignalStateTest, ConcurrentWalksWhileTargetsAreSwitchedAndDestroyed)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    std::vector<CmSignal*> targets;
    for (int i = 0; i < 40; ++i)
        targets.push_back(MakeSignal("T" + std::to_string(i)));

    std::atomic<bool> done{false};
    // The readers start from the two feeders only, which outlive them. They must not touch the
    // vector of targets, which the main thread shortens without a lock.
    auto reader = [&] {
        while (!done.load())
            for (CmSignal* feeder : {a, b})
            {
                feeder->GetState()->GetFedByList(false);
                feeder->GetState()->GetFedByList(true);
                feeder->GetState()->GetInheritanceGroup();
            }
    };
    std::thread readers[] = {std::thread(reader), std::thread(reader)};
    // The sum of index and round changes parity with each round, so each target moves to the other
    // feeder every time and neighbours in the vector go to opposite ones.
    for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < targets.size(); ++i)
            Switch(targets[i], ((i + round) & 1) ? a : b);
    while (targets.size() > 1)
    {
        Destroy(targets.back());
        targets.pop_back();
        // The remaining first target is switched after each removal, so links are added and taken
        // back while the readers walk.
        Switch(targets.front(), (targets.size() & 1) ? a : b);
    }
    done.store(true);
    for (std::thread& thread : readers)
        thread.join();

    CmSignal* last = targets.front();
    // The last switch happens with one target left, and 1 & 1 selects a. The feeder is read back
    // all the same, so the checks hold for either one.
    CmSignal* feeder = last->GetState()->GetSource();
    ASSERT_TRUE(feeder == a || feeder == b);
    CmSignal* other = feeder == a ? b : a;
    EXPECT_THAT(FedBy(feeder, false), ElementsAre(last));
    EXPECT_THAT(FedBy(feeder, true), ElementsAre(last));
    EXPECT_THAT(FedBy(other, false), IsEmpty());
    EXPECT_THAT(FedBy(other, true), IsEmpty());
    // The group lists the feeder before the target behind it, and none of the 39 destroyed targets
    // is left in it.
    EXPECT_THAT(feeder->GetState()->GetInheritanceGroup(), ElementsAre(feeder, last));
}

}  // namespace
