/*
 * Checks the matrix root through its public interface: initial values, serial numbers and their
 * map, touch order, panel numbers, colour tables, and the text and order of its teardown. Small
 * component classes stand in for real ones; those given a log write "x name" to it when destroyed,
 * so a test can read ownership and deletion order from plain strings. Global hooks are swapped
 * through a scoped helper, and a fake clock fixes the times in trace lines. The teardown tests
 * feed the root's observer and the destructors into one log where order matters, then compare it
 * with a table of expected steps.
 */
#include "model/matrix.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "model/model_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "core/utility.h"

// Components for the tests: a probe that records its destruction, and a second class for the
// typed lookups.
class CMatrixTest_Probe : public CMatrix_Component
{
    MV_DECLARE_DYNCREATE(CMatrixTest_Probe)

public:
    CMatrixTest_Probe() = default;
    // With a null commissioner the probe stays unregistered: it gets no number from a root and
    // does not appear in the root's object count.
    CMatrixTest_Probe(CCommissioner* commissioner, std::string name, std::vector<std::string>* log = nullptr)
        : CMatrix_Component(commissioner), m_Name(std::move(name)), m_pLog(log)
    {
    }
    // Without a log the destructor stays silent, so tests that don't care about deletion can omit
    // it.
    ~CMatrixTest_Probe() override
    {
        if (m_pLog)
            m_pLog->push_back("x " + m_Name);
    }

    // Read by ProbeNumber as the panel number; it has no meaning in tests that don't install that
    // hook.
    int number = 0;

private:
    std::string m_Name;
    // Borrowed, not owned. The destructor writes through it, so the log has to be declared before
    // the root that deletes the probe.
    std::vector<std::string>* m_pLog = nullptr;
};
MV_IMPLEMENT_DYNCREATE(CMatrixTest_Probe, CMatrix_Component)

/// A component of a collection's own class, made with the commissioner only, that logs its
/// destruction like the probe.
template <class Base>
class CMatrixTest_Logged : public Base
{
public:
    // The base takes no name, so the name lives here purely for the log entry. Unlike the probe,
    // the log is required, because the destructor uses it without a null test.
    CMatrixTest_Logged(CCommissioner* commissioner, std::string name, std::vector<std::string>* log)
        : Base(commissioner), m_Name(std::move(name)), m_pLog(log)
    {
    }
    ~CMatrixTest_Logged() override { m_pLog->push_back("x " + m_Name); }

private:
    std::string m_Name;
    std::vector<std::string>* m_pLog;
};

/// A component of a collection's own class that logs its destruction like the probe.
template <class Base>
class CMatrixTest_LoggedAs : public Base
{
public:
    // The base gets a copy of the name first; bases are initialised before members, so moving the
    // name into m_Name afterwards can't empty what the base receives.
    CMatrixTest_LoggedAs(CCommissioner* commissioner, std::string name, std::vector<std::string>* log)
        : Base(commissioner, name), m_Name(std::move(name)), m_pLog(log)
    {
    }
    ~CMatrixTest_LoggedAs() override { m_pLog->push_back("x " + m_Name); }

private:
    std::string m_Name;
    std::vector<std::string>* m_pLog;
};

class CMatrixTest_Other : public CMatrix_Component
{
    MV_DECLARE_DYNCREATE(CMatrixTest_Other)

public:
    CMatrixTest_Other() = default;
    explicit CMatrixTest_Other(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
};
MV_IMPLEMENT_DYNCREATE(CMatrixTest_Other, CMatrix_Component)

// A run-time copy (state-file record) that records its destruction.
class CMatrixTest_Copy : public CObject
{
public:
    // The log must not be null. This is a plain CObject without a commissioner, so copies don't
    // count among the objects the root reports at teardown.
    CMatrixTest_Copy(std::string name, std::vector<std::string>* log) : m_Name(std::move(name)), m_pLog(log) {}
    ~CMatrixTest_Copy() override { m_pLog->push_back("x " + m_Name); }

private:
    std::string m_Name;
    std::vector<std::string>* m_pLog;
};

namespace matrix_test {

using ScopedRootServices = model_test::ScopedInstall<CMatrix_RootServices, &SetMatrixRootServices>;

// A fake clock whose monotonic readings continue above every reading handed out before, so
// that millisecond differences taken from GetMonotonicMilliseconds follow it.
class ContinuingFakeClock
{
public:
    ContinuingFakeClock()
    {
        // The member clock is built before this body runs. Its start is set 1000 ms above the
        // reading taken here, so a reading of 5000 makes it start at 6000 ms, converted to ticks.
        const uint64_t highest = GetMonotonicMilliseconds();
        m_Clock.Source().SetMonotonicTicks((highest + 1000) * kTicksPerMillisecond);
    }
    void Advance(uint64_t ms) { m_Clock.Advance(ms); }

private:
    ScopedFakeClock m_Clock;
};

// Builds the trace line expected for one teardown step. The number is padded to four places, so
// 284 with "VBits" ends in " -  284 - VBits" with two spaces before the number.
std::string StepLine(const char* times, int number, const char* label)
{
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, "\v~CC*** ~~Matrix: %s - %4d - %s\v", times, number, label);
    return buffer;
}

struct ExpectedStep
{
    int number;
    const char* label;
};

// Row order is the order in which the steps must be traced. The labels also serve as keys into the
// table of deletions, so a label changed here has to change there as well.
constexpr ExpectedStep kExpectedSteps[] = {
    {284, "VBits"},
    {286, "Source Refs"},
    {288, "Target Refs"},
    {306, "Layers"},
    {310, "Button Bitmaps"},
    {312, "System Pictures"},
    {322, "Signals"},
    {324, "Nodes"},
    {331, "Families"},
    {333, "GPI Groups"},
    {335, "GPI Ranges"},
    {337, "Pseudo Device Groups"},
    {342, "Panels"},
    {344, "GPIs"},
    {346, "Storage Groups"},
    {348, "Panel Pools"},
    {350, "Monitor Walls"},
    {352, "Monitor Displays"},
    {354, "Views"},
    {356, "Pseudo Devices"},
    {358, "Signal Ports"},
    {360, "Timelines"},
    {362, "Timeline Channels"},
    {364, "Sheets"},
    {366, "Security Tags"},
    {368, "Signal Pools"},
    {370, "Pools Informations"},
    {372, "Tags"},
    {374, "Modules"},
    {376, "Timers"},
    {378, "Associated"},
    {383, "Gadget Tree"},
    {386, "Tombstones"},
    {388, "Virtual Storage"},
    {390, "Panel Contexts"},
    {395, "Object Pool"},
};

// ---------------------------------------------------------------------------------------------
// A new root

TEST(MatrixRoot, NewRootHasItsInitialValues)
{
    int eventTimerStarts = 0;
    // The hook below captures nothing, so it reaches the test's local counter through this static
    // pointer.
    static int* s_Starts = nullptr;
    s_Starts = &eventTimerStarts;
    CMatrix_RootServices services;
    services.startEventTimer = [] { ++*s_Starts; };
    // Has to be in place before the roots are built: constructing a root starts the event timer,
    // which is why two roots give a count of 2.
    ScopedRootServices scoped(services);

    CMatrix root;
    CMatrix second;
    EXPECT_EQ(eventTimerStarts, 2);

    EXPECT_EQ(root.GetLayerCount(), 0);
    EXPECT_EQ(root.GetReserved256(), 256);
    EXPECT_FALSE(root.GetConfigurationId().IsNull());
    EXPECT_NE(root.GetConfigurationId(), second.GetConfigurationId());
    EXPECT_EQ(root.GetNextPanelNumber(), 1);
    EXPECT_EQ(root.GetPortHistoryWindows(), (std::array<uint32_t, 4>{500, 2000, 10000, 60000}));
    EXPECT_EQ(root.GetSystemTallyFlags(), -1);
    EXPECT_EQ(root.GetRsnCounter(), 0u);
    EXPECT_EQ(root.GetChangeCounter(), 0u);
    EXPECT_EQ(root.GetStateSerial(), 0u);
    EXPECT_EQ(root.GetFileTime(), CxTime(0));
    EXPECT_EQ(root.GetLoadTime(), CxTime(0));
    EXPECT_EQ(root.GetActivationTime(), CxTime(0));
    EXPECT_EQ(root.GetTypeName(), "Matrix");
    EXPECT_EQ(root.GetDocument(), nullptr);
    EXPECT_EQ(root.GetPendingSaves(), 0u);
    // Indexed by ESaveTimer. The loop runs to eeSaveTimer_Count, so this array needs one entry, in
    // enum order, for each timer below that value.
    const int delays[] = {2000, 2000, 2000, 2000, 5000, 2000, 20000, 5000, 5000, 5000};
    for (int i = 0; i < CMatrix::eeSaveTimer_Count; ++i) {
        const CMatrix::SaveTimer timer = root.GetSaveTimer(static_cast<CMatrix::ESaveTimer>(i));
        EXPECT_EQ(timer.remaining, 0) << i;
        EXPECT_EQ(timer.delay, delays[i]) << i;
    }
    EXPECT_TRUE(std::all_of(root.GetFlagBits().begin(), root.GetFlagBits().end(), [](uint32_t w) { return w == 0; }));
}

TEST(MatrixRoot, CreatedByClassNameHasNoDocument)
{
    // The factory returns a CObject, so the unique_ptr owns it through that base and the downcast
    // pointer is merely a view of it.
    std::unique_ptr<CObject> object(CRuntimeClass::CreateObject("CMatrix"));
    auto* root = DynamicDowncast<CMatrix>(object.get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetDocument(), nullptr);
    root->SetModifiedFlag();  // no document: nothing happens
    root->UpdateAllViews(nullptr, 3, nullptr);
}

TEST(MatrixRoot, SetLayerCountResizesWithoutDeleting)
{
    std::vector<std::string> log;
    CMatrix root;
    root.SetLayerCount(3);
    // A null commissioner keeps the layer out of the root's map, so the test can delete it by
    // itself without the root being involved.
    auto* layer = new CMatrixTest_Probe(nullptr, "layer", &log);
    root.GetLayers().SetAt(2, layer);
    EXPECT_EQ(root.GetLayerAt(2), layer);
    EXPECT_EQ(root.GetLayerAt(0), nullptr);
    // An index at or beyond the count, or a negative one, reads as null, just like an empty slot
    // such as index 0.
    EXPECT_EQ(root.GetLayerAt(3), nullptr);
    EXPECT_EQ(root.GetLayerAt(-1), nullptr);

    // Shrinking from 3 slots to 1 drops slot 2 and its pointer. The empty log proves the layer is
    // still alive, so whoever shrinks the array must free what was in it.
    root.SetLayerCount(1);
    EXPECT_EQ(root.GetLayerCount(), 1);
    EXPECT_EQ(root.GetLayers().GetSize(), 1);
    EXPECT_TRUE(log.empty());
    delete layer;

    // A negative count is taken as 0 and leaves no slots.
    root.SetLayerCount(-5);
    EXPECT_EQ(root.GetLayerCount(), 0);
    EXPECT_EQ(root.GetLayers().GetSize(), 0);
}

// ---------------------------------------------------------------------------------------------
// Serial numbers, the map, the commissioners

TEST(MatrixRoot, NextRsnSkipsTheReservedNumber)
{
    CMatrix root;
    EXPECT_EQ(root.NextRsn(), 1u);
    // The counter holds the last number given out. From 0xFFFFFFFD the next is 0xFFFFFFFE;
    // 0xFFFFFFFF is reserved and skipped, so 0x100000000 follows, which also shows that the
    // counter is 64 bits wide.
    root.SetRsnCounter(0xFFFFFFFDull);
    EXPECT_EQ(root.NextRsn(), 0xFFFFFFFEull);
    EXPECT_EQ(root.NextRsn(), 0x100000000ull);
    EXPECT_EQ(root.NextRsn(), 0x100000001ull);
    // A wrapped counter never hands out 0.
    root.SetRsnCounter(UINT64_MAX);
    EXPECT_EQ(root.NextRsn(), 1u);
}

TEST(MatrixRoot, ConcurrentNextRsnGivesDistinctNumbers)
{
    CMatrix root;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    // Sized before the threads start, and each thread appends to its own inner vector, so the
    // root's counter is the one thing they share.
    std::vector<std::vector<uint64_t>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                results[t].push_back(root.NextRsn());
        });
    for (auto& thread : threads)
        thread.join();
    // The set collapses duplicates: 4 threads with 2000 calls each must leave 8000 distinct
    // values, and the counter must end at exactly 8000, so no number was skipped or given twice.
    std::set<uint64_t> all;
    for (const auto& list : results)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), size_t{kThreads * kPerThread});
    EXPECT_EQ(root.GetRsnCounter(), uint64_t{kThreads * kPerThread});
}

TEST(MatrixRoot, RegistrationAndLookupThroughTheCommissioners)
{
    CMatrix root;
    auto* probe = new CMatrixTest_Probe(&root.GetCommissioner(), "p");
    // The timeline commissioner numbers from its own range, recognised by IsTimeRsn, yet it
    // registers in the same map, so one lookup on the root finds both components.
    auto* timed = new CMatrixTest_Probe(&root.GetTimelineCommissioner(), "t");
    // Handing the component to a collection gives it to the root, which deletes it at teardown.
    // The other probe is deleted by the test itself.
    root.GetModules().AddTail(timed);

    EXPECT_EQ(probe->GetRsn(), RSN(1));
    EXPECT_TRUE(CMatrix_TimelineCommissioner::IsTimeRsn(timed->GetRsn()));
    EXPECT_EQ(root.GetRsnMapCount(), 2u);
    EXPECT_EQ(probe->GetMatrix(), &root);
    EXPECT_EQ(root.LookupRsn(probe->GetRsn()), probe);
    EXPECT_EQ(root.LookupRsn(timed->GetRsn()), timed);
    EXPECT_EQ(root.GetCommissioner().LookupRsn(probe->GetRsn()), probe);
    EXPECT_EQ(root.LookupRsn(RSN(999)), nullptr);

    // Destroying a registered component also takes it out of the map: the count goes from 2 to 1
    // and its number finds nothing.
    delete probe;
    EXPECT_EQ(root.LookupRsn(RSN(1)), nullptr);
    EXPECT_EQ(root.GetRsnMapCount(), 1u);
}

// The number exists in the map in each of these lookups. A null result therefore means the class
// test failed, not that the component is unknown.
TEST(MatrixRoot, TypedLookupsRefuseAnotherClass)
{
    CMatrix root;
    auto* probe = new CMatrixTest_Probe(&root.GetCommissioner(), "p");
    auto* other = new CMatrixTest_Other(&root.GetCommissioner());
    root.GetModules().AddTail(probe);
    root.GetModules().AddTail(other);

    EXPECT_EQ(root.LookupRsnAs<CMatrixTest_Probe>(probe->GetRsn()), probe);
    EXPECT_EQ(root.LookupRsnAs<CMatrixTest_Other>(probe->GetRsn()), nullptr);
    EXPECT_EQ(root.LookupRsnAs<CMatrixTest_Probe>(other->GetRsn()), nullptr);
    EXPECT_EQ(root.LookupComponent(other->GetRsn()), other);
    EXPECT_EQ(root.LookupRsn(probe->GetRsn(), CMatrixTest_Other::GetThisClass()), nullptr);
    EXPECT_EQ(root.GetCommissioner().LookupRsnAs<CMatrixTest_Other>(probe->GetRsn()), nullptr);
}

TEST(MatrixRoot, LookupOfRsnZeroIsNullEvenWhenMapped)
{
    // Default-constructed, so its number is 0. It is declared before the root and therefore
    // outlives it.
    CMatrixTest_Probe unnumbered;
    CMatrix root;
    root.AddToRsnMap(&unnumbered);
    // A null component is ignored: the count stays at the one entry added before.
    root.AddToRsnMap(nullptr);
    EXPECT_EQ(root.GetRsnMapCount(), 1u);
    // The entry under key 0 is really there, as the count shows, but a lookup treats 0 as "no
    // component" and doesn't return it.
    EXPECT_EQ(root.LookupRsn(RSN(0)), nullptr);
    EXPECT_EQ(root.LookupComponent(RSN(0)), nullptr);
    root.RemoveFromRsnMap(&unnumbered);
    EXPECT_EQ(root.GetRsnMapCount(), 0u);
}

TEST(MatrixRoot, RemoveFromRsnMapKeepsAnotherComponentsEntry)
{
    CMatrix root;
    auto* first = new CMatrixTest_Probe(&root.GetCommissioner(), "first");
    CMatrixTest_Probe stranger;  // not registered
    root.GetModules().AddTail(first);
    // Gives the stranger the same number as the registered probe, so the two can be told apart by
    // address alone.
    stranger.SetRsn(first->GetRsn());

    // Removal compares the stored pointer as well as the number. Without that, destroying a
    // component with a copied number would make the real one unreachable.
    root.RemoveFromRsnMap(&stranger);
    EXPECT_EQ(root.LookupRsn(first->GetRsn()), first);

    root.AddToRsnMap(&stranger);  // replaces the entry
    EXPECT_EQ(root.LookupRsn(first->GetRsn()), &stranger);
    // Now the stranger owns the entry and removal works. The earlier holder isn't brought back, so
    // the number finds nothing.
    root.RemoveFromRsnMap(&stranger);
    EXPECT_EQ(root.LookupRsn(first->GetRsn()), nullptr);
}

TEST(MatrixRoot, RemovedComponentLeavesBothReferenceArrays)
{
    CMatrix root;
    auto* signal = new CMatrixTest_Probe(&root.GetCommissioner(), "signal");
    auto* kept = new CMatrixTest_Probe(&root.GetCommissioner(), "kept");
    root.GetSignals().Add(kept);
    auto& sources = root.GetSourceRefs();
    auto& targets = root.GetTargetRefs();
    // The same signal appears twice here and once in the target array, so clearing just the first
    // match or just one array would fail.
    sources.Add(signal);
    sources.Add(kept);
    sources.Add(signal);
    targets.Add(signal);

    signal->Delete();  // unregisters (the root forgets it) and parks it; the root frees it

    // The slots are set to null instead of being removed: the size stays 3 and "kept" remains at
    // index 1, so indexes held elsewhere stay valid.
    ASSERT_EQ(sources.GetSize(), 3);
    EXPECT_EQ(sources.GetAt(0), nullptr);
    EXPECT_EQ(sources.GetAt(1), kept);
    EXPECT_EQ(sources.GetAt(2), nullptr);
    ASSERT_EQ(targets.GetSize(), 1);
    EXPECT_EQ(targets.GetAt(0), nullptr);
}

TEST(MatrixRoot, TouchMakesNewestTakesStateSerialAndPosts)
{
    auto queue = CNotificationQueue::Create("MatrixTouchTest");
    CMatrix root;
    auto* first = new CMatrixTest_Probe(&root.GetCommissioner(), "first");
    auto* second = new CMatrixTest_Probe(&root.GetCommissioner(), "second");
    root.GetModules().AddTail(first);
    root.GetModules().AddTail(second);

    // The arguments are the state time and the kind that is posted with the component.
    first->Touch(12345, 7);
    EXPECT_EQ(first->GetStateSerial(), 1u);
    EXPECT_EQ(first->GetStateTime(), CxTime(12345));
    EXPECT_EQ(root.GetNewestChanged(), first);

    // Serials come from one counter on the root, so the three touches take 1, 2 and 3. Touching
    // "first" again moves it back to the front of the change chain, with "second" behind it.
    second->Touch(0, 2);
    first->Touch(0, 5);
    EXPECT_EQ(first->GetStateTime(), CxTime(12345));  // time 0 keeps it
    EXPECT_EQ(first->GetStateSerial(), 3u);
    EXPECT_EQ(second->GetStateSerial(), 2u);
    EXPECT_EQ(root.GetNewestChanged(), first);
    EXPECT_EQ(first->GetOlderChanged(), second);

    std::vector<std::pair<CComponent*, int32_t>> posted;
    // Fetch yields an empty entry once the queue is drained, which ends the loop. The posts come
    // out in touch order, and the two for "first" aren't merged.
    while (auto entry = queue->Fetch())
        posted.emplace_back(entry->GetComponent(), entry->GetKind());
    EXPECT_EQ(posted, (std::vector<std::pair<CComponent*, int32_t>>{{first, 7}, {second, 2}, {first, 5}}));
}

// ---------------------------------------------------------------------------------------------
// Panel numbers

int ProbeNumber(const CMatrix_Component* panel) { return static_cast<const CMatrixTest_Probe*>(panel)->number; }

TEST(MatrixRoot, NextPanelNumberSkipsNumbersInUse)
{
    CMatrix_RootServices services;
    // ProbeNumber casts without checking the class, so while it is installed the panel list may
    // hold nothing but CMatrixTest_Probe objects.
    services.panelNumberOf = &ProbeNumber;
    ScopedRootServices scoped(services);

    struct Case
    {
        std::vector<int> used;
        std::vector<int> allocations;  // results of consecutive calls
        // In these cases it is the last number handed out plus one, for example 6 after 3 and 5.
        int hintAfter;
    };
    // With 1, 2 and 4 in use, the first call skips to 3 and the second steps over 4 to 5. No panel
    // is created for 3, so the second call advances because of the hint and not because 3 is
    // taken.
    const Case cases[] = {
        {{}, {1, 2}, 3},
        {{1, 2, 4}, {3, 5}, 6},
        {{2}, {1, 3}, 4},
        {{1, 2, 3}, {4}, 5},
    };
    for (const Case& c : cases) {
        CMatrix root;
        for (int number : c.used) {
            // The root's panel list owns these probes, and teardown deletes them although they
            // have no commissioner.
            auto* panel = new CMatrixTest_Probe(nullptr, "panel");
            panel->number = number;
            root.GetPanels().AddTail(panel);
        }
        std::vector<int> got;
        for (size_t i = 0; i < c.allocations.size(); ++i)
            got.push_back(root.NextPanelNumber());
        EXPECT_EQ(got, c.allocations);
        EXPECT_EQ(root.GetNextPanelNumber(), c.hintAfter);
    }
}

// ---------------------------------------------------------------------------------------------
// Crosspoint colours

TEST(MatrixRoot, AskingForKindNineGrowsTheTableWithUnsetEntries)
{
    CMatrix root;
    // Kind 9 has no built-in colours, so it reads as an unset entry. Entries 0 to 9 must exist
    // afterwards, which makes the count 10.
    EXPECT_EQ(root.GetKindColors(9), CMatrix::DefaultColors{});
    EXPECT_EQ(root.GetKindColorCount(), 10u);
    EXPECT_EQ(root.GetKindColors(8), CMatrix::DefaultColors{});
}

TEST(MatrixRoot, KindColorsGetTheirDefaultsOnFirstUse)
{
    struct Case
    {
        int kind;
        ColorValue background;
        ColorValue text;
    };
    // Expected colours without their top byte. Kinds 6 and 7 repeat the colours of 0 and 1.
    const Case cases[] = {
        {0, 0x20A020, 0xFFFFFF}, {1, 0x20E020, 0xFFFFFF}, {2, 0xE0A020, 0xFFFFFF}, {3, 0x2060E0, 0xFFFFFF},
        {4, 0xE0E0A0, 0x000000}, {5, 0xE06060, 0xFFFFFF}, {6, 0x20A020, 0xFFFFFF}, {7, 0x20E020, 0xFFFFFF},
    };
    CMatrix root;
    for (const Case& c : cases) {
        const CMatrix::DefaultColors entry = root.GetKindColors(c.kind);
        EXPECT_EQ(entry.set, 1) << c.kind;
        // Stored colours carry 0xFF in the top byte, so the background of kind 0 is 0xFF20A020.
        EXPECT_EQ(entry.background, 0xFF000000u | c.background) << c.kind;
        EXPECT_EQ(entry.text, 0xFF000000u | c.text) << c.kind;
        // The palette colour is looked up from the untagged background and gets the same top byte
        // afterwards.
        EXPECT_EQ(entry.palette, LookupPaletteColor(c.background) | 0xFF000000u) << c.kind;
    }
    // 0x20A020 lies on the palette grid (32 + 64 * n per component).
    EXPECT_EQ(root.GetKindColors(0).palette, 0xFF20A020u);
}

TEST(MatrixRoot, SetKindColorsTagsAndMarksTheEntry)
{
    CMatrix root;
    // The order after the kind is text, background, palette; swapping the first two would still
    // compile. The zero top byte of the palette value is replaced by 0xFF.
    ASSERT_TRUE(root.SetKindColors(3, 0x123456, 0x654321, 0x00111111));
    const CMatrix::DefaultColors entry = root.GetKindColors(3);
    EXPECT_EQ(entry.set, 1);
    EXPECT_EQ(entry.text, 0xFF123456u);
    EXPECT_EQ(entry.background, 0xFF654321u);
    EXPECT_EQ(entry.palette, 0xFF111111u);

    // Setting a kind beyond the end grows the table too: kind 12 needs 13 entries.
    ASSERT_TRUE(root.SetKindColors(12, 0x01, 0x02, 0x03));
    EXPECT_EQ(root.GetKindColorCount(), 13u);
    EXPECT_EQ(root.GetKindColors(12).set, 1);
    EXPECT_EQ(root.GetKindColors(12).background, 0xFF000002u);
}

TEST(MatrixRoot, ColorKindsOutsideTheTableAreRefused)
{
    CMatrix root;
    // Covers the values just outside both ends, plus INT_MAX, for which a size of kind + 1 would
    // overflow if it were computed before the range check.
    for (int kind : {-1, CMatrix::kMaxColorKind + 1, INT_MAX}) {
        EXPECT_EQ(root.GetKindColors(kind), CMatrix::DefaultColors{}) << kind;
        EXPECT_FALSE(root.SetKindColors(kind, 1, 2, 3)) << kind;
    }
    // Refused kinds must not grow the table, neither when read nor when set.
    EXPECT_EQ(root.GetKindColorCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Teardown

std::vector<std::string>* g_TeardownLog = nullptr;
// The service hooks capture nothing, so they reach the running test's log and clock through these
// globals. A test sets its pointer before the root is destroyed.
ContinuingFakeClock* g_TeardownClock = nullptr;

TEST(MatrixTeardown, StepsRunInOrderAndEachDeletesItsCollection)
{
    ContinuingFakeClock clock;  // no time passes: every time field reads 00:00.000
    std::vector<std::string> log;
    g_TeardownLog = &log;
    CMatrix_RootServices services;
    services.deleteAllPanelContexts = [] { g_TeardownLog->push_back("x panel contexts"); };
    ScopedRootServices scoped(services);

    auto root = std::make_unique<CMatrix>();
    // Trace lines and destructor entries share one log. Their interleaving is what proves that a
    // step deletes its collection before it writes its line.
    root->SetTeardownObserver([&](const std::string& line) { log.push_back(line); });
    CCommissioner* commissioner = &root->GetCommissioner();
    const auto probe = [&](const char* name) { return new CMatrixTest_Probe(commissioner, name, &log); };
    const auto copy = [&](const char* name) { return new CMatrixTest_Copy(name, &log); };

    root->GetVBits().Add(probe("vbit"));
    // Slot 0 stays null, so the layer step also has to cope with an empty slot.
    root->SetLayerCount(2);
    root->GetLayers().SetAt(1, probe("layer"));
    root->GetSignals().Add(probe("signal"));
    root->GetOtherSignals().Add(probe("other signal"));
    root->GetNodes().Add(probe("node"));
    // Collections typed for a specific class can't take the generic probe, so a logging subclass
    // of that class is used instead.
    root->GetFamilies().Add(new CMatrixTest_LoggedAs<CmSignal_Family>(commissioner, "family", &log));
    root->GetPictureGroups().Add(probe("picture group"));
    root->GetGpiGroups().Add(probe("gpi group"));
    root->GetGpiRanges().Add(probe("gpi range"));
    root->GetPseudoDeviceGroups().Add(probe("pseudo device group"));
    root->GetPanels().AddTail(probe("panel"));
    root->GetGpis().AddTail(probe("gpi"));
    root->GetStorages().AddTail(probe("storage"));
    root->GetPanelPools().AddTail(probe("panel pool"));
    root->GetMonitorWalls().AddTail(new CMatrixTest_Logged<CMonitorWall>(commissioner, "monitor wall", &log));
    root->GetMonitorDisplays().AddTail(new CMatrixTest_Logged<CMonitorDisplay>(commissioner, "monitor display", &log));
    root->GetViews().AddTail(probe("view"));
    root->GetPseudoDevices().AddTail(probe("pseudo device"));
    root->GetSignalPorts().AddTail(probe("signal port"));
    root->GetTimelineEvents().AddTail(probe("timeline event"));
    root->GetTimelineChannels().AddTail(probe("timeline channel"));
    root->GetSheets().AddTail(probe("sheet"));
    root->GetSecurityTags().AddTail(probe("security tag"));
    root->GetSignalPools().AddTail(new CMatrixTest_LoggedAs<CMatrix_SignalPool>(commissioner, "signal pool", &log));
    root->GetPoolInformations().AddTail(new CMatrixTest_LoggedAs<CMatrix_PoolInformation>(commissioner, "pool information", &log));
    root->GetPoolTagGroups().AddTail(new CMatrixTest_LoggedAs<CMatrix_PoolTagGroup>(commissioner, "tag group", &log));
    root->GetModules().AddTail(probe("module"));
    root->GetTimers().AddTail(probe("timer"));
    root->GetAssociated().AddTail(probe("associated"));
    root->SetGadgetTree(probe("gadget tree"));
    root->GetTombstoneMap().SetAt(RSN(5), copy("tombstone"));
    // The pending list is separate from the tombstone map; both are emptied in the "Tombstones"
    // step, the map first.
    root->GetIncomingTombstones().push_back(copy("incoming tombstone"));
    auto* store = copy("virtual store");  // in the map and the list: deleted once
    root->GetVirtualStateMap().SetAt(RSN(6), store);
    root->GetVirtualStates().push_back(store);
    root->GetStorageSnapshots().push_back(copy("storage snapshot"));
    root->GetGpoStateMap().SetAt(RSN(7), copy("gpo state"));
    root->GetSignalLocks().AddTail(probe("signal lock"));
    root->GetReportingEvents().AddTail(probe("reporting event"));
    // No commissioner, so this gadget isn't part of the 32 counted objects.
    auto* gadget = new CMatrixTest_Probe(nullptr, "gadget", &log);
    root->GetGadgets().AddTail(gadget);
    // A second pointer to the signal that is already in the signal array. The reference arrays
    // don't own their elements, so the log must still show one deletion for it.
    root->GetSourceRefs().Add(root->GetSignals().GetAt(0));

    // Destroying the root runs the whole teardown, which fills the log.
    root.reset();
    delete gadget;  // the gadget list lets its elements go

    // What each step deletes.
    const std::map<std::string, std::vector<std::string>> deletedIn = {
        {"VBits", {"vbit"}},
        {"Layers", {"layer"}},
        {"Signals", {"signal", "other signal"}},
        {"Nodes", {"node"}},
        {"Families", {"picture group", "family"}},
        {"GPI Groups", {"gpi group"}},
        {"GPI Ranges", {"gpi range"}},
        {"Pseudo Device Groups", {"pseudo device group"}},
        {"Panels", {"panel"}},
        {"GPIs", {"gpi"}},
        {"Storage Groups", {"storage"}},
        {"Panel Pools", {"panel pool"}},
        {"Monitor Walls", {"monitor wall"}},
        {"Monitor Displays", {"monitor display"}},
        {"Views", {"view"}},
        {"Pseudo Devices", {"pseudo device"}},
        {"Signal Ports", {"signal port"}},
        {"Timelines", {"timeline event"}},
        {"Timeline Channels", {"timeline channel"}},
        {"Sheets", {"sheet"}},
        {"Security Tags", {"security tag"}},
        {"Signal Pools", {"signal pool"}},
        {"Pools Informations", {"pool information"}},
        {"Tags", {"tag group"}},
        {"Modules", {"module"}},
        {"Timers", {"timer"}},
        {"Associated", {"associated"}},
        {"Gadget Tree", {"gadget tree"}},
        {"Tombstones", {"tombstone", "incoming tombstone"}},
        {"Virtual Storage", {"virtual store", "storage snapshot", "gpo state"}},
        {"Panel Contexts", {"panel contexts"}},
    };

    // The counts come from 26 registered probes and 6 components of real classes. The logging
    // templates declare no runtime class, so they are counted under their base's name. Classes are
    // listed in byte order, which puts "CMatrixTest" before "CMatrix_" and "CM" before "Cm".
    std::vector<std::string> expected = {"Objects: 32\v",
                                         "--       26 - CMatrixTest_Probe\v",
                                         "--        1 - CMatrix_PoolInformation\v",
                                         "--        1 - CMatrix_PoolTagGroup\v",
                                         "--        1 - CMatrix_SignalPool\v",
                                         "--        1 - CMonitorDisplay\v",
                                         "--        1 - CMonitorWall\v",
                                         "--        1 - CmSignal_Family\v"};
    for (const ExpectedStep& step : kExpectedSteps) {
        // Steps missing from the map, such as "Source Refs" or "Object Pool", log no deletion and
        // contribute just their trace line.
        const auto it = deletedIn.find(step.label);
        if (it != deletedIn.end())
            for (const std::string& name : it->second)
                expected.push_back("x " + name);
        expected.push_back(StepLine("00:00.000 - 00:00.000", step.number, step.label));
    }
    expected.push_back("\v~CC*** ~~Matrix: 00:00.000\v");
    // These two lists are emptied after the total line, so no traced step accounts for them.
    expected.push_back("x signal lock");
    expected.push_back("x reporting event");
    // Comes last because the test deletes the gadget itself after the root is gone; an earlier or
    // second entry would mean the root had deleted it.
    expected.push_back("x gadget");
    // Not fatal on purpose: with differing sizes the loop still runs over the common length and
    // names the first entry that deviates.
    EXPECT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < std::min(log.size(), expected.size()); ++i)
        ASSERT_EQ(log[i], expected[i]) << "entry " << i;
}

TEST(MatrixTeardown, EmptyRootStillTracesEveryStep)
{
    // Declared outside the block because the root's destructor still writes to it through the
    // observer.
    std::vector<std::string> lines;
    {
        CMatrix root;
        root.SetTeardownObserver([&](const std::string& line) { lines.push_back(line); });
    }
    // The two extra lines are the object count at the front and the total time at the end, so step
    // i is found at index i + 1.
    ASSERT_EQ(lines.size(), std::size(kExpectedSteps) + 2);
    EXPECT_EQ(lines.front(), "Objects: 0\v");
    for (size_t i = 0; i < std::size(kExpectedSteps); ++i) {
        char suffix[64];
        // No fake clock runs here, so the times can vary. The check covers the text before them
        // and the number and label after them.
        std::snprintf(suffix, sizeof suffix, " - %4d - %s\v", kExpectedSteps[i].number, kExpectedSteps[i].label);
        const std::string& line = lines[i + 1];
        EXPECT_TRUE(line.starts_with("\v~CC*** ~~Matrix: ") && line.ends_with(suffix))
            << line;
    }
    EXPECT_EQ(lines.back().rfind("\v~CC*** ~~Matrix: ", 0), 0u);
}

TEST(MatrixTeardown, SeventyFiveSecondsReadAsOneMinuteFifteen)
{
    ContinuingFakeClock clock;
    g_TeardownClock = &clock;
    CMatrix_RootServices services;
    // The 75000 ms pass inside the panel context step, so the time belongs to that step and to the
    // total.
    services.deleteAllPanelContexts = [] { g_TeardownClock->Advance(75000); };
    ScopedRootServices scoped(services);

    std::vector<std::string> lines;
    {
        CMatrix root;
        root.SetTeardownObserver([&](const std::string& line) { lines.push_back(line); });
    }
    ASSERT_GE(lines.size(), 3u);
    // The first time runs from the start of teardown and the second covers the step alone. Panel
    // Contexts therefore shows 01:15 twice, while the following step keeps the total but took
    // 00:00.
    EXPECT_EQ(lines[lines.size() - 3], StepLine("01:15.000 - 01:15.000", 390, "Panel Contexts"));
    EXPECT_EQ(lines[lines.size() - 2], StepLine("01:15.000 - 00:00.000", 395, "Object Pool"));
    EXPECT_EQ(lines.back(), "\v~CC*** ~~Matrix: 01:15.000\v");
}

TEST(MatrixTeardown, ObjectsAreCountedPerClass)
{
    std::vector<std::string> lines;
    {
        CMatrix root;
        root.GetModules().AddTail(new CMatrixTest_Probe(&root.GetCommissioner(), "a"));
        root.GetModules().AddTail(new CMatrixTest_Other(&root.GetCommissioner()));
        root.GetModules().AddTail(new CMatrixTest_Probe(&root.GetCommissioner(), "b"));
        root.SetTeardownObserver([&](const std::string& line) { lines.push_back(line); });
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Objects: 3\v");
    // Sorted by class name, not by insertion: the probe was added first, yet Other precedes it,
    // and the two probes share one line.
    EXPECT_EQ(lines[1], "--        1 - CMatrixTest_Other\v");
    EXPECT_EQ(lines[2], "--        2 - CMatrixTest_Probe\v");
}

}  // namespace matrix_test
