/*
 * Checks how two kinds of commissioner number, register and look up components against a root held
 * in memory. The first half takes numbers from the root's counter, the second builds them from a
 * clock reading. A component gets to the commissioner through its constructor, SetCommissioner,
 * Register or Commission; the tests then read its number back and ask the root who holds that
 * number. Register gives a new component its identity, while Commission takes one that looks
 * loaded from storage and repairs its number and change stamp. The root's counters are set
 * directly to bring about a given state.
 */
#include "core/commissioner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "core/matrix_component.h"
#include "core/precise_clock.h"
#include "core/test_support.h"
#include "core/trace.h"

using namespace test_support;

namespace commissioner_test {

// Records the components the root is told to forget.
class TestRoot : public TestMatrixRoot
{
public:
    void ForgetComponent(CMatrix_Component* component) override { forgotten.push_back(component); }

    std::vector<CMatrix_Component*> forgotten;
};

// Declares no runtime class of its own, so lookups by class treat it as a CMatrix_Component, and
// traces print it as {CMatrix_Component: Thing}.
class Thing : public CMatrix_Component
{
public:
    using CMatrix_Component::CMatrix_Component;
    std::string GetDisplayName() const override { return "Thing"; }
};

// Stands for a component reference: carries the class name commissioners recognise, without
// registering that name in the class registry (the real class does).
class FakeReference : public CMatrix_Component
{
public:
    const CRuntimeClass* GetRuntimeClass() const override
    {
        // One static object gives each call the same address. Naming CMatrix_Component as the base
        // lets a lookup tell the derived class from its parent.
        static const CRuntimeClass s_Class{"CMatrix_ComponentReference", 1, nullptr,
                                           CMatrix_Component::GetThisClass()};
        return &s_Class;
    }
};

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++count;
    return count;
}

// ---------------------------------------------------------------------------------------------
// Ordinary serial numbers

TEST(RsnCounterTest, NeverIssuesTheEscapeMarker)
{
    // The counter holds the last number issued and is stepped before use. From 0xFFFFFFFD the
    // first call gives 0xFFFFFFFE; the next step would give 0xFFFFFFFF, the escape marker, so the
    // counter moves on to 0x100000000.
    uint64_t counter = 0xFFFFFFFDull;
    EXPECT_EQ(NextRsnFromCounter(counter), 0xFFFFFFFEull);
    EXPECT_EQ(NextRsnFromCounter(counter), 0x100000000ull);
    EXPECT_EQ(counter, 0x100000000ull);
    counter = 0;
    EXPECT_EQ(NextRsnFromCounter(counter), 1u);
}

class CommissionerTest : public ::testing::Test
{
protected:
    // Must stay above the commissioner, which is built with its address; members are destroyed in
    // reverse order, so the root also outlives it.
    TestRoot root;
    CMatrix_Commissioner commissioner{&root};
};

TEST_F(CommissionerTest, ConstructionRegistersWithConsecutiveNumbers)
{
    Thing a(&commissioner);
    Thing b(&a);  // takes a's commissioner
    EXPECT_EQ(a.GetRsn(), RSN(1));
    EXPECT_EQ(b.GetRsn(), RSN(2));
    EXPECT_EQ(b.GetCommissioner(), &commissioner);
    EXPECT_EQ(root.LookupRsn(RSN(1)), &a);
    EXPECT_EQ(commissioner.LookupRsn(RSN(2)), &b);
    // A null number is never a key: looking it up gives null although two components are
    // registered.
    EXPECT_EQ(commissioner.LookupRsn(RSN()), nullptr);
}

TEST_F(CommissionerTest, NumbersSkipTheEscapeMarker)
{
    // With 0xFFFFFFFE as the last number issued, registration has to step over 0xFFFFFFFF, just as
    // the bare counter function does.
    root.rsnCounter = 0xFFFFFFFEull;
    Thing a(&commissioner);
    EXPECT_EQ(a.GetRsn(), RSN(0x100000000ull));
}

TEST_F(CommissionerTest, RegisterKeepsAnExistingNumber)
{
    Thing a;
    a.SetRsn(RSN(77));
    // Setting the commissioner registers the component. Since it already has a number, none is
    // drawn and the counter stays at 0.
    a.SetCommissioner(&commissioner);
    EXPECT_EQ(a.GetRsn(), RSN(77));
    EXPECT_EQ(root.LookupRsn(RSN(77)), &a);
    EXPECT_EQ(root.rsnCounter, 0u);
}

TEST_F(CommissionerTest, ReferencesAreNeverRegistered)
{
    // Both cases matter: a reference with a number keeps it without entering the map, and one
    // without is not given any.
    FakeReference reference;
    reference.SetRsn(RSN(42));
    commissioner.Register(&reference);
    EXPECT_EQ(reference.GetRsn(), RSN(42));
    EXPECT_TRUE(root.map.empty());

    FakeReference empty;
    commissioner.Register(&empty);
    EXPECT_TRUE(empty.GetRsn().IsNull());
    EXPECT_TRUE(root.map.empty());
}

TEST_F(CommissionerTest, CounterBehindLoadedNumbersSkipsNumbersInUse)
{
    Thing loaded;
    loaded.SetRsn(RSN(3));
    commissioner.Commission(&loaded);
    // The counter now lags behind the loaded data. Its next value, 3, belongs to `loaded`, so
    // registration must draw again and settle on 4 instead of replacing the entry.
    root.rsnCounter = 2;
    Thing fresh(&commissioner);
    EXPECT_EQ(fresh.GetRsn(), RSN(4));
    EXPECT_EQ(root.LookupRsn(RSN(3)), &loaded);
}

TEST_F(CommissionerTest, CommissionRepairsTheChangeStamp)
{
    root.changeCounter = 100;
    struct Case
    {
        uint32_t loaded;
        uint32_t expected;
    };
    // A stamp of 0 or one above the root's counter of 100 cannot be right and becomes 100. Stamps
    // from 1 to 100 stay, as the cases 100 and 7 show.
    for (Case c : {Case{0, 100}, Case{101, 100}, Case{0xFFFFFFFF, 100}, Case{100, 100}, Case{7, 7}}) {
        Thing t;
        t.SetChangeStamp(c.loaded);
        commissioner.Commission(&t);
        EXPECT_EQ(t.GetChangeStamp(), c.expected) << c.loaded;
        // Takes the entry out of the root's map before `t` leaves its scope and the next turn
        // builds another component.
        commissioner.Unregister(&t);
    }
}

TEST_F(CommissionerTest, CommissionRenumbersTheLaterOfTwoEqualNumbers)
{
    Thing first;
    first.SetRsn(RSN(5));
    commissioner.Commission(&first);
    // Sets the counter well past 5, so the replacement number is plainly a drawn one: 10 steps to
    // 11.
    root.rsnCounter = 10;

    Thing second;
    second.SetRsn(RSN(5));
    commissioner.Commission(&second);
    EXPECT_EQ(first.GetRsn(), RSN(5));
    EXPECT_EQ(second.GetRsn(), RSN(11));
    EXPECT_EQ(root.LookupRsn(RSN(5)), &first);
    EXPECT_EQ(root.LookupRsn(RSN(11)), &second);

    // Commissioning the holder itself again changes nothing.
    commissioner.Commission(&first);
    EXPECT_EQ(first.GetRsn(), RSN(5));
}

TEST_F(CommissionerTest, CommissionGivesANumberToAComponentLoadedWithout)
{
    Thing t;  // schema 1 data: identity 0
    // Unlike a reference, an ordinary component with a null number draws one here, the counter's
    // first.
    commissioner.Commission(&t);
    EXPECT_EQ(t.GetRsn(), RSN(1));
    EXPECT_EQ(root.LookupRsn(RSN(1)), &t);
}

TEST_F(CommissionerTest, CommissionOfAReferenceRenumbersButDoesNotRegister)
{
    Thing holder;
    holder.SetRsn(RSN(9));
    commissioner.Commission(&holder);

    // The number 9 is taken, so the reference draws 1 from the untouched counter. It still stays
    // out of the map, which is why looking up 1 finds nothing.
    FakeReference clash;
    clash.SetRsn(RSN(9));
    commissioner.Commission(&clash);
    EXPECT_EQ(clash.GetRsn(), RSN(1));
    EXPECT_EQ(root.LookupRsn(RSN(9)), &holder);
    EXPECT_EQ(root.LookupRsn(RSN(1)), nullptr);

    FakeReference empty;
    commissioner.Commission(&empty);
    EXPECT_TRUE(empty.GetRsn().IsNull());
}

TEST_F(CommissionerTest, UnregisterLeavesAnotherHoldersEntry)
{
    Thing holder;
    holder.SetRsn(RSN(8));
    commissioner.Commission(&holder);
    Thing other;
    other.SetRsn(RSN(8));  // never entered
    // The entry for 8 belongs to `holder`, so Unregister has to compare the component and not just
    // the number. The root is told to forget `other` all the same.
    commissioner.Unregister(&other);
    EXPECT_EQ(root.LookupRsn(RSN(8)), &holder);
    ASSERT_EQ(root.forgotten.size(), 1u);
    EXPECT_EQ(root.forgotten[0], &other);

    commissioner.Unregister(&holder);
    EXPECT_EQ(root.LookupRsn(RSN(8)), nullptr);
}

TEST_F(CommissionerTest, DestructionUnregistersAndLeavesTheChangedList)
{
    {
        Thing t(&commissioner);
        t.MoveToFrontOfChangedList();
        EXPECT_EQ(root.newest, &t);
    }
    EXPECT_TRUE(root.map.empty());
    EXPECT_EQ(root.newest, nullptr);
}

TEST_F(CommissionerTest, TypedLookupRefusesAnotherClass)
{
    Thing thing(&commissioner);
    CMatrix_Component plain(&commissioner);
    EXPECT_EQ(commissioner.LookupRsn(thing.GetRsn(), CMatrix_Component::GetThisClass()), &thing);
    EXPECT_EQ(commissioner.LookupRsn(plain.GetRsn(), nullptr), &plain);
    // A base class of the component's own class is accepted, and a null class, as in the line
    // before, skips the check.
    EXPECT_EQ(commissioner.LookupRsn(plain.GetRsn(), CComponent::GetThisClass()), &plain);
    EXPECT_EQ(commissioner.LookupRsnAs<CMatrix_Component>(thing.GetRsn()), &thing);

    FakeReference reference;  // a class of its own, derived from CMatrix_Component
    reference.SetRsn(RSN(50));
    // Entered in the map directly, because this commissioner's Register leaves references out.
    root.AddToRsnMap(&reference);
    EXPECT_EQ(commissioner.LookupRsn(RSN(50), reference.GetRuntimeClass()), &reference);
    // The check runs one way only: `plain` is of the base class, so asking for the derived class
    // gives null even though the number exists.
    EXPECT_EQ(commissioner.LookupRsn(plain.GetRsn(), reference.GetRuntimeClass()), nullptr);
    EXPECT_EQ(commissioner.LookupRsn(RSN(999), CMatrix_Component::GetThisClass()), nullptr);
}

TEST(DetachedCommissionerTest, WithoutRootNothingHappens)
{
    CMatrix_Commissioner commissioner(nullptr);
    // Construction, Commission, Unregister and lookup must each cope with a null root; the
    // component is simply left without a number.
    Thing t(&commissioner);
    EXPECT_TRUE(t.GetRsn().IsNull());
    commissioner.Commission(&t);
    commissioner.Unregister(&t);
    EXPECT_EQ(commissioner.GetMatrix(), nullptr);
    EXPECT_EQ(commissioner.LookupRsn(RSN(1)), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Time-based serial numbers

class TimelineCommissionerTest : public ::testing::Test
{
protected:
    // Declared first, so it is built before the root and the commissioner and destroyed after
    // them.
    ScopedFakeClock clock;
    TestRoot root;
    CMatrix_TimelineCommissioner commissioner{&root};
};

TEST(TimeRsnTest, FormOfTheNumber)
{
    const RSN rsn = CMatrix_TimelineCommissioner::MakeTimeRsn(0x0000ABCD12345678ull);
    // The top 16 bits are set, the next four are cleared and the low 44 are kept: in
    // 0x0000ABCD12345678 the A becomes 0 and BCD12345678 stays.
    EXPECT_EQ(rsn.GetValue(), 0xFFFF0BCD12345678ull);
    // The edges of the form: no bits, all bits, bits only in the part that is replaced, and the
    // four cleared bits set together with the lowest one. The third time loses everything and
    // gives the same number as 0, so distinct times can collide.
    for (uint64_t time : {0ull, 0xFFFFFFFFFFFFFFFFull, 0x01D9000000000000ull, 0x0000F00000000001ull}) {
        const uint64_t value = CMatrix_TimelineCommissioner::MakeTimeRsn(time).GetValue();
        EXPECT_EQ(value >> 48, 0xFFFFu) << std::hex << time;
        EXPECT_EQ((value >> 44) & 0xF, 0u) << std::hex << time;
        EXPECT_EQ(value & 0xFFFFFFFFull, time & 0xFFFFFFFFull);
        EXPECT_TRUE(CMatrix_TimelineCommissioner::IsTimeRsn(RSN(value)));
    }
    EXPECT_FALSE(CMatrix_TimelineCommissioner::IsTimeRsn(RSN(12)));
}

TEST_F(TimelineCommissionerTest, NumbersComeFromTheClock)
{
    Thing t(&commissioner);
    EXPECT_EQ(t.GetRsn(), CMatrix_TimelineCommissioner::MakeTimeRsn(clock.Now()));
    EXPECT_EQ(root.LookupRsn(t.GetRsn()), &t);
    EXPECT_EQ(root.rsnCounter, 0u);  // the ordinary counter is untouched
}

TEST_F(TimelineCommissionerTest, SameClockReadingGivesDistinctNumbers)
{
    // The fake clock stands still: every reading is the same.
    Thing a(&commissioner);
    Thing b(&commissioner);
    Thing c(&commissioner);
    // The first component gets the reading itself; each later one gets the next value up, since a
    // repeated reading would repeat the number.
    EXPECT_EQ(a.GetRsn(), CMatrix_TimelineCommissioner::MakeTimeRsn(clock.Now()));
    EXPECT_EQ(b.GetRsn(), CMatrix_TimelineCommissioner::MakeTimeRsn(clock.Now() + 1));
    EXPECT_EQ(c.GetRsn(), CMatrix_TimelineCommissioner::MakeTimeRsn(clock.Now() + 2));
    for (const Thing* t : {&a, &b, &c})
        EXPECT_EQ(root.LookupRsn(t->GetRsn()), t);
}

TEST_F(TimelineCommissionerTest, NumberHeldByALoadedComponentIsRetried)
{
    Thing loaded;  // read from a state file with the number the clock gives now
    loaded.SetRsn(CMatrix_TimelineCommissioner::MakeTimeRsn(clock.Now()));
    commissioner.Commission(&loaded);

    // Capture starts after `loaded` is commissioned, so the text covers only the registration of
    // `fresh`.
    TraceCapture trace;
    Thing fresh;
    fresh.SetCommissioner(&commissioner);
    // The reading's number is already in the map, so one retry moves on by 1. The trace names the
    // number that was refused, not the one finally given.
    EXPECT_EQ(fresh.GetRsn(), CMatrix_TimelineCommissioner::MakeTimeRsn(clock.Now() + 1));
    EXPECT_EQ(root.LookupRsn(loaded.GetRsn()), &loaded);
    const std::string text = trace.Text();
    EXPECT_EQ(CountOf(text, ">>> T-RSN Retry on {CMatrix_Component: Thing} (" + loaded.GetRsn().Format() + ")"),
              1u)
        << text;
    commissioner.Unregister(&loaded);
    commissioner.Unregister(&fresh);
}

TEST_F(TimelineCommissionerTest, ReferencesAreRegisteredToo)
{
    FakeReference reference;
    // The counter-based commissioner leaves references alone; this one numbers them and enters
    // them in the map.
    commissioner.Register(&reference);
    EXPECT_TRUE(CMatrix_TimelineCommissioner::IsTimeRsn(reference.GetRsn()));
    EXPECT_EQ(root.LookupRsn(reference.GetRsn()), &reference);
    commissioner.Unregister(&reference);
}

TEST_F(TimelineCommissionerTest, CommissionClearsTheStampAndRenumbersAConflict)
{
    Thing holder(&commissioner);
    const RSN taken = holder.GetRsn();
    // Moves the clock past the reading behind `taken`, so the replacement number equals the
    // current reading with no further step.
    clock.Advance(1);

    TraceCapture trace;
    Thing loaded;
    loaded.SetRsn(taken);
    loaded.SetChangeStamp(55);
    commissioner.Commission(&loaded);
    // The stamp is cleared to 0 here, where the counter-based commissioner would keep 55 or
    // replace it with the root's counter.
    EXPECT_EQ(loaded.GetChangeStamp(), 0u);
    EXPECT_NE(loaded.GetRsn(), taken);
    EXPECT_EQ(loaded.GetRsn(), CMatrix_TimelineCommissioner::MakeTimeRsn(clock.Now()));
    EXPECT_EQ(root.LookupRsn(taken), &holder);
    EXPECT_EQ(root.LookupRsn(loaded.GetRsn()), &loaded);
    EXPECT_NE(trace.Text().find(">>> T-RSN Conflict on {CMatrix_Component: Thing} (" + taken.Format() + ")"),
              std::string::npos);
    commissioner.Unregister(&loaded);
}

TEST_F(TimelineCommissionerTest, CommissionWithoutNumberKeepsZero)
{
    Thing loaded;
    loaded.SetChangeStamp(3);
    // A null number is neither replaced nor entered, but the stamp is still cleared. The
    // counter-based commissioner would have drawn a number.
    commissioner.Commission(&loaded);
    EXPECT_TRUE(loaded.GetRsn().IsNull());
    EXPECT_EQ(loaded.GetChangeStamp(), 0u);
    EXPECT_TRUE(root.map.empty());

    Thing kept;
    // Already has the time-based form and clashes with nothing, so it is kept and entered as it
    // stands.
    kept.SetRsn(RSN(0xFFFF000000000123ull));
    commissioner.Commission(&kept);
    EXPECT_EQ(root.LookupRsn(kept.GetRsn()), &kept);
    commissioner.Unregister(&kept);
}

TEST_F(TimelineCommissionerTest, ConcurrentRegistrationGivesDistinctNumbers)
{
    // The root of this test guards its map itself, as the real root does.
    class LockedRoot : public TestRoot
    {
    public:
        CMatrix_Component* LookupRsn(RSN rsn) override
        {
            std::lock_guard lock(mutex);
            return TestRoot::LookupRsn(rsn);
        }
        void AddToRsnMap(CMatrix_Component* c) override
        {
            std::lock_guard lock(mutex);
            TestRoot::AddToRsnMap(c);
        }
        // Covers one call at a time. It cannot join a lookup and a following add into one step, so
        // distinct numbers have to come from the commissioner itself.
        std::mutex mutex;
    } lockedRoot;
    // The fixture's own commissioner works on the unguarded root, so the threads need this one.
    CMatrix_TimelineCommissioner shared(&lockedRoot);

    constexpr int kThreads = 4, kEach = 50;
    // Sized before the threads start, so the vector never reallocates under them. Each thread
    // writes only its own 50 slots: thread 2 fills 100 to 149.
    std::vector<std::unique_ptr<Thing>> things(kThreads * kEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                things[t * kEach + i] = std::make_unique<Thing>();
                shared.Register(things[t * kEach + i].get());
                // Moves the clock while other threads read it, so registrations meet both repeated
                // and advancing readings.
                clock.AdvanceTicks(1);
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::set<uint64_t> numbers;
    for (const auto& thing : things) {
        EXPECT_TRUE(CMatrix_TimelineCommissioner::IsTimeRsn(thing->GetRsn()));
        EXPECT_EQ(lockedRoot.LookupRsn(thing->GetRsn()), thing.get());
        numbers.insert(thing->GetRsn().GetValue());
    }
    // A set drops duplicates, so its size reaches 200 only if no two components share a number.
    EXPECT_EQ(numbers.size(), things.size());
    for (const auto& thing : things)
        shared.Unregister(thing.get());
}

}  // namespace
