// Signal locks (who may switch, making, releasing, storing, showing) and connect records.
#include "model/signal_lock.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "core/precise_clock.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/model_test_support.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"

// A plain component standing in for panels, panel contexts, users and pseudo devices.
class CLockTest_Part : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CLockTest_Part)

public:
    // Leaves the part without a commissioner, which is enough where it serves as a holder compared
    // by address or as a picture. Tests that expect a stored reference to come back as the same
    // object pass a commissioner instead.
    CLockTest_Part() = default;
    explicit CLockTest_Part(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    std::string GetDisplayName() const override { return "Part"; }
};
MV_IMPLEMENT_SERIAL(CLockTest_Part, CMatrix_Component, 1)

namespace signal_lock_test {

// Shared between a test and the stub services. The test fills panelOf and deviceSlots as input;
// the stubs and the sink append to the other fields, which the test then compares.
struct Record
{
    std::map<const CMatrix_Component*, CMatrix_Component*> panelOf;  // context -> panel
    // Slot number to signal. A slot without an entry reads as null, so a test lists just the
    // occupied ones.
    std::map<int32_t, CmSignal*> deviceSlots;
    std::vector<std::string> lines;
    std::vector<std::pair<CmSignal*, CmSignal*>> connects;
    int refreshes = 0;
    std::vector<CMatrix_Component*> pictures;
    std::vector<std::string> drawn;
};
// The stubs are free functions without a fixture argument, so they reach the running test's record
// through this pointer. It is valid from the fixture's constructor to the end of its destructor,
// and a stub called outside that span would dereference null.
Record* g_Record = nullptr;

// Uses find instead of operator[], so asking about an unknown context yields null and adds no
// entry to the map.
CMatrix_Component* PanelOf(CMatrix_Component* context)
{
    const auto it = g_Record->panelOf.find(context);
    return it == g_Record->panelOf.end() ? nullptr : it->second;
}
// Ignores the device, so every pseudo device in a test shares the one slot table.
CmSignal* DeviceSlot(CMatrix_Component*, int32_t slot)
{
    const auto it = g_Record->deviceSlots.find(slot);
    return it == g_Record->deviceSlots.end() ? nullptr : it->second;
}
void Refresh() { ++g_Record->refreshes; }
// Each call makes a new picture and logs it, so a second drawing of the same size would show both
// as another pointer and as another "picture" line. The record keeps the pointer because the
// fixture deletes the pictures.
CMatrix_Component* MakePicture(CCommissioner*, int32_t size)
{
    auto* picture = new CLockTest_Part;
    g_Record->pictures.push_back(picture);
    g_Record->drawn.push_back("picture " + std::to_string(size));
    return picture;
}
void Clear(CMatrix_Component*, int32_t first, int32_t end)
{
    g_Record->drawn.push_back("clear " + std::to_string(first) + "-" + std::to_string(end));
}
// Logs column, row, height and text in that order: "text -1 11 11 CAM" is column -1, row 11,
// height 11, text CAM.
void Render(CMatrix_Component*, int32_t column, int32_t row, int32_t height, const std::string& text)
{
    g_Record->drawn.push_back("text " + std::to_string(column) + " " + std::to_string(row) + " " +
                              std::to_string(height) + " " + text);
}

class RecordingSink : public IRequestSink
{
public:
    // Keeps the target and source of a request, target first, and drops requester and ticket.
    // Nothing is switched, so a test that needs the connection to exist calls Switch itself.
    void QueueConnectRequest(CMatrix_Component*, CmSignal* t, CmSignal* s, CxTicket_Connect*) override
    {
        g_Record->connects.emplace_back(t, s);
    }
    void PostInformationLine(const std::string& line) override { g_Record->lines.push_back(line); }
};

// Installs the stub services and the recording sink around each test and puts the previous ones
// back, so tests do not influence each other through these global hooks.
class SignalLockTest : public model_test::SignalFixture<>
{
protected:
    SignalLockTest()
    {
        // Set before any service is installed, since each stub dereferences it.
        g_Record = &m_Record;
        CmSignalRequestServices services;
        services.panelOfContext = &PanelOf;
        services.pseudoDeviceTargetAt = &DeviceSlot;
        services.refreshAllPanelContexts = &Refresh;
        m_PreviousServices = SetSignalRequestServices(services);
        CmSignalServices signalServices;
        signalServices.createLcdPicture = &MakePicture;
        signalServices.clearRows = &Clear;
        signalServices.renderText = &Render;
        m_PreviousSignalServices = SetSignalServices(signalServices);
        m_PreviousSink = SetRequestSink(&m_Sink);

        m_Layer = new CmLayer(&m_Root.GetCommissioner());
        // The target count is set first because ResizeSlots takes no size of its own. Sixteen
        // leaves room for the largest table here, which makes twelve targets, one per row.
        m_Layer->SetTargetCount(16);
        m_Layer->ResizeSlots();
    }
    // The order matters. Locks go first, while the signals they cover still exist, because a
    // lock's destructor unapplies it from their states. The signals follow, then the pictures. The
    // hooks are restored before g_Record is cleared, so no stub is left installed with a null
    // record.
    ~SignalLockTest() override
    {
        for (CmSignal_Lock* lock : m_Locks)
            delete lock;
        DeleteAll();
        for (CMatrix_Component* picture : m_Record.pictures)
            delete picture;
        SetRequestSink(m_PreviousSink);
        SetSignalServices(m_PreviousSignalServices);
        SetSignalRequestServices(m_PreviousServices);
        g_Record = nullptr;
    }

    // A lock listed directly in a state (no root, no Apply); deleted by the fixture.
    CmSignal_Lock* AddLock(CmSignal* signal, CMatrix_Component* holder, bool othersOnly, bool exclusive)
    {
        // Cover and AddLock belong together: AddLock makes the state list the lock, and Cover lets
        // the lock's destructor find that state again. Without Cover the state would keep a
        // pointer to a deleted lock.
        auto* lock = new CmSignal_Lock(nullptr, CmSignal_Lock::eeTargetLock, othersOnly, exclusive, holder);
        lock->Cover(signal);
        signal->GetState()->AddLock(lock);
        m_Locks.push_back(lock);
        return lock;
    }
    // A snapshot for counting and indexing. It does not follow later changes, so tests call it
    // again after each lock or release, and a pointer taken from it must not be used once that
    // lock is released.
    std::vector<CMatrix_Component*> RootLocks()
    {
        std::vector<CMatrix_Component*> locks;
        for (CMatrix_Component* lock : m_Root.GetSignalLocks())
            locks.push_back(lock);
        return locks;
    }

    Record m_Record;
    RecordingSink m_Sink;
    std::vector<CmSignal_Lock*> m_Locks;
    // Holders and requesters are told apart by address, so plain parts suffice. A context belongs
    // to a panel only after a test enters the pair in panelOf.
    CLockTest_Part m_Panel1;
    CLockTest_Part m_Panel2;
    CLockTest_Part m_Context1;
    CLockTest_Part m_Context2;

private:
    // What the Set functions returned in the constructor, handed back by the destructor.
    CmSignalRequestServices m_PreviousServices;
    CmSignalServices m_PreviousSignalServices;
    IRequestSink* m_PreviousSink = nullptr;
};

// --- who may switch ----------------------------------------------------------------------------

struct PlacedLock
{
    int holder;  // 1 or 2: panel 1 or 2; 3: panel 1's context; 0: none (a lock by name)
    bool othersOnly;
    bool exclusive;
};

// Every row gets a target of its own, so locks of one row cannot affect the next. Rows with two
// locks check precedence: a plain-lock holder is still stopped by another's exclusive lock,
// whereas an exclusive holder passes beside another's others-only lock, because no foreign
// exclusive lock exists there.
TEST_F(SignalLockTest, CanBeSwitchedByDecisionTable)
{
    struct Row
    {
        const char* name;
        std::vector<PlacedLock> locks;
        // Index into the holders array below, numbered as PlacedLock::holder; 0 is a null
        // requester, which is refused even on a target without locks.
        int requester;
        bool strict;
        bool expected;
    };
    const Row rows[] = {
        {"no locks", {}, 2, true, true},
        {"no requester", {}, 0, false, false},
        {"plain lock, strict", {{1, false, false}}, 2, true, false},
        {"plain lock, not strict", {{1, false, false}}, 2, false, true},
        {"plain lock bars its holder when strict", {{1, false, false}}, 1, true, false},
        {"others-only: holder", {{1, true, false}}, 1, true, true},
        {"others-only: another", {{1, true, false}}, 2, false, false},
        {"exclusive: holder", {{1, false, true}}, 1, true, true},
        {"exclusive: another", {{1, false, true}}, 2, false, false},
        {"plain-lock holder does not pass another's exclusive lock", {{2, false, false}, {1, false, true}}, 2, false,
         false},
        {"exclusive holder passes beside another's others-only lock", {{1, false, true}, {2, true, false}}, 1, true, true},
        {"two exclusive holders bar each other", {{1, false, true}, {2, false, true}}, 1, false, false},
    };
    for (const Row& row : rows)
    {
        CmSignal* t = MakeTarget(row.name);
        // The positions must match the numbering of PlacedLock::holder. The null at 0 serves both
        // as "no holder" and as "no requester".
        CMatrix_Component* holders[] = {nullptr, &m_Panel1, &m_Panel2, &m_Context1};
        for (const PlacedLock& placed : row.locks)
            AddLock(t, holders[placed.holder], placed.othersOnly, placed.exclusive);
        EXPECT_EQ(t->CanBeSwitchedBy(holders[row.requester], row.strict), row.expected) << row.name;
    }
}

// Asks from the view of a panel context. A plain lock counts against its own holder too; an
// others-only or exclusive lock spares the holder, but does not hide a foreign exclusive lock on
// the same target.
TEST_F(SignalLockTest, IsLockedAgainstDecisionTable)
{
    // With these pairs a lock held by panel 1 counts as context 1's own. The row asking as panel 1
    // itself has no pair, so the lookup yields null for it.
    m_Record.panelOf[&m_Context1] = &m_Panel1;
    m_Record.panelOf[&m_Context2] = &m_Panel2;
    struct Row
    {
        const char* name;
        std::vector<PlacedLock> locks;
        CMatrix_Component* asking;
        bool expected;
    };
    const Row rows[] = {
        {"no locks", {}, &m_Context1, false},
        {"plain lock of the own panel", {{1, false, false}}, &m_Context1, true},
        {"own others-only lock", {{1, true, false}}, &m_Context1, false},
        {"another panel's others-only lock", {{1, true, false}}, &m_Context2, true},
        {"own others-only lock does not hide another's exclusive lock", {{1, true, false}, {2, false, true}},
         &m_Context1, true},
        {"own exclusive and others-only locks", {{1, false, true}, {1, true, false}}, &m_Context1, false},
        {"others-only lock of the context itself", {{3, true, false}}, &m_Context1, false},
        {"a lock by name does not match a non-context", {{0, true, false}}, &m_Panel1, true},
    };
    for (const Row& row : rows)
    {
        CmSignal* t = MakeTarget(row.name);
        CMatrix_Component* holders[] = {nullptr, &m_Panel1, &m_Panel2, &m_Context1};
        for (const PlacedLock& placed : row.locks)
            AddLock(t, holders[placed.holder], placed.othersOnly, placed.exclusive);
        EXPECT_EQ(t->GetState()->IsLockedAgainst(row.asking), row.expected) << row.name;
    }
}

// --- making and releasing -------------------------------------------------------------------------

TEST_F(SignalLockTest, LockingTwiceByTheSameHolderKeepsOneLock)
{
    CmSignal* t = MakeTarget("T");
    EXPECT_TRUE(t->Lock(1, &m_Panel1, false, false, true));
    // The repeated request also reports success, although it adds no lock. LockByName differs: its
    // second call for the same name returns false.
    EXPECT_TRUE(t->Lock(1, &m_Panel1, false, false, true));
    EXPECT_EQ(t->GetState()->GetLockCount(), 1);
    EXPECT_TRUE(t->IsLockedBy(&m_Panel1));
    EXPECT_TRUE(t->HasExclusiveLock());
    EXPECT_TRUE(t->IsLocked());
    EXPECT_GE(m_Record.refreshes, 1) << "panels are refreshed when the lock list changes";
    ASSERT_EQ(RootLocks().size(), 1u);
    // The root's list yields base pointers, hence the cast. The ASSERT before it keeps the index
    // valid.
    auto* lock = static_cast<CmSignal_Lock*>(RootLocks()[0]);
    EXPECT_EQ(lock->GetCoveredSignals(), (std::vector<CmSignal*>{t}));
    EXPECT_TRUE(CMatrix_TimelineCommissioner::IsTimeRsn(lock->GetRsn()));
    // Compares with the fixture's clock for equality, so the clock must not advance between making
    // the lock and this line.
    EXPECT_EQ(lock->GetStateTime().GetValue(), m_Clock.Now());
    // A remaining time above zero shows that making the lock armed the save of the lock list.
    EXPECT_GT(m_Root.GetSaveTimer(CMatrix::eeSaveTimer_SignalLocks).remaining, 0);
}

// Switch takes the target first, then its source. From t1 the walk reaches t2, then t3, then t1
// again, which is already covered and ends it. Without that stop the walk would not finish.
TEST_F(SignalLockTest, APathLockCoversTheUpstreamTargetsAndStopsAtALoop)
{
    CmSignal* t1 = MakeTarget("T1");
    CmSignal* t2 = MakeTarget("T2");
    CmSignal* t3 = MakeTarget("T3");
    Switch(t1, t2);
    Switch(t2, t3);
    Switch(t3, t1);  // the chain loops back
    ASSERT_TRUE(t1->Lock(2, &m_Panel1, false, false, false));
    auto* lock = static_cast<CmSignal_Lock*>(RootLocks().at(0));
    EXPECT_EQ(lock->GetCoveredSignals(), (std::vector<CmSignal*>{t1, t2, t3}));
    EXPECT_TRUE(t3->IsLockedBy(&m_Panel1));
}

TEST_F(SignalLockTest, APathLockStopsAtTheFirstSourceThatIsNoTarget)
{
    CmSignal* t1 = MakeTarget("T1");
    CmSignal* source = MakeSignal("S");
    CmSignal* beyond = MakeTarget("Beyond");
    Switch(t1, source);
    // Gives the chain a further target behind the plain signal, so the test can tell "stopped at
    // S" from "nothing left to follow". Neither S nor Beyond may be covered.
    Switch(source, beyond);
    ASSERT_TRUE(t1->Lock(2, &m_Panel1, false, false, false));
    auto* lock = static_cast<CmSignal_Lock*>(RootLocks().at(0));
    EXPECT_EQ(lock->GetCoveredSignals(), (std::vector<CmSignal*>{t1}));
}

TEST_F(SignalLockTest, APseudoDeviceLockCoversTheDevicesTargets)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* other = MakeTarget("Other");
    CmSignal* notTarget = MakeSignal("NotTarget");
    CLockTest_Part device(Commissioner());
    t->SetTargetDevice(&device);
    // Device slots run from 0 to 63 (kPseudoDeviceSlots is 64). Slot 63 is the last one read and
    // slot 64 lies just outside, so its signal must be missing from the lock. The gaps at 1 and 2
    // check that an empty slot is skipped and does not end the scan.
    m_Record.deviceSlots = {{0, t}, {3, other}, {63, notTarget}, {64, MakeTarget("Beyond")}};
    ASSERT_TRUE(t->Lock(3, &m_Panel1, false, false, false));
    auto* lock = static_cast<CmSignal_Lock*>(RootLocks().at(0));
    EXPECT_EQ(lock->GetCoveredSignals(), (std::vector<CmSignal*>{t, other, notTarget}));
    EXPECT_TRUE(other->IsLockedBy(&m_Panel1));
    EXPECT_FALSE(notTarget->GetState()->HasLocks()) << "only targets list the lock";
    // The device is a local that dies at the end of the test while the target lives on until the
    // fixture's destructor, so the reference is cleared first.
    t->SetTargetDevice(nullptr);
}

// Takes values on both sides of the valid range 0 to 3, through both entry points. A refused call
// must leave no trace in the state or in the root's list.
TEST_F(SignalLockTest, LockTypesOutsideTheTableAreRefused)
{
    CmSignal* t = MakeTarget("T");
    EXPECT_FALSE(t->Lock(4, &m_Panel1, false, false, false));
    EXPECT_FALSE(t->Lock(-1, &m_Panel1, false, false, false));
    EXPECT_FALSE(t->LockByName(9, "Alice", false, false));
    EXPECT_FALSE(t->GetState()->HasLocks());
    EXPECT_TRUE(RootLocks().empty());
}

TEST_F(SignalLockTest, UnlockReleasesTheHoldersLockOrAllItMayRelease)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* t2 = MakeTarget("T2");
    Switch(t, t2);
    ASSERT_TRUE(t->Lock(1, &m_Panel1, false, false, false));
    ASSERT_TRUE(t->Lock(2, &m_Panel2, false, false, false));  // covers t and t2
    EXPECT_TRUE(t2->IsLockedBy(&m_Panel2));

    // Type 0 makes Lock a release. The third argument widens it from the holder's own lock to all
    // the requester may release; the last two are the others-only and exclusive flags.
    EXPECT_FALSE(t->Lock(0, nullptr, true, false, false)) << "no holder: nothing";
    EXPECT_FALSE(t->Lock(0, &m_Context1, false, false, false)) << "not a holder";
    // Removes panel 1's lock alone; panel 2's path lock stays, hence the count of one.
    EXPECT_TRUE(t->Lock(0, &m_Panel1, false, false, false));
    EXPECT_FALSE(t->IsLockedBy(&m_Panel1));
    EXPECT_EQ(t->GetState()->GetLockCount(), 1);

    EXPECT_TRUE(t->Lock(0, &m_Context1, true, false, false));
    EXPECT_FALSE(t->GetState()->HasLocks()) << "a plain lock is anyone's to release";
    EXPECT_FALSE(t2->GetState()->HasLocks()) << "released from every signal it covers";
    EXPECT_TRUE(RootLocks().empty());
    // One line per released lock, not per signal: the path lock was listed at two targets but is
    // reported once.
    ASSERT_EQ(m_Record.lines.size(), 2u);
    // rfind with position 0 tests for a prefix. Just the start and the end of the line are
    // checked, because the signal's and the holder's descriptions stand between them.
    EXPECT_EQ(m_Record.lines[0].rfind("Signal Lock \"Target Lock", 0), 0u) << m_Record.lines[0];
    EXPECT_NE(m_Record.lines[0].find("\" - queued for deletion"), std::string::npos);
}

// "Master Unlock" (an unlock of all) releases the requester's own locks (also those of its panel) and the plain
// ones; another holder's exclusive or others-only lock stays.
TEST_F(SignalLockTest, MasterUnlockReleasesOnlyWhatTheRequesterMayRelease)
{
    CLockTest_Part plainHolder(Commissioner());
    // Only context 1 gets a panel. Context 2 holds its lock directly and must be matched by its
    // own address.
    m_Record.panelOf[&m_Context1] = &m_Panel1;
    CmSignal* t = MakeTarget("T");
    ASSERT_TRUE(t->Lock(1, &plainHolder, false, false, false));
    ASSERT_TRUE(t->Lock(1, &m_Panel1, false, false, true));   // exclusive, of context 1's panel
    ASSERT_TRUE(t->Lock(1, &m_Panel2, false, true, false));   // others-only
    ASSERT_TRUE(t->Lock(1, &m_Context2, false, false, true));  // exclusive
    ASSERT_EQ(t->GetState()->GetLockCount(), 4);

    t->Lock(CmSignal_Lock::eeUnlock, &m_Context1, true, false, false);
    EXPECT_FALSE(t->IsLockedBy(&plainHolder));
    EXPECT_FALSE(t->IsLockedBy(&m_Panel1)) << "its panel's lock is the requester's";
    EXPECT_TRUE(t->IsLockedBy(&m_Panel2)) << "another holder's others-only lock was released";
    EXPECT_TRUE(t->IsLockedBy(&m_Context2)) << "another holder's exclusive lock was released";

    EXPECT_TRUE(t->LockByName(1, "Alice", false, true));
    // Bob's unlock of all reports success although the three locks left at this point (panel 2's,
    // context 2's and Alice's) are none of his and none is plain. The return value therefore does
    // not tell whether a lock was released; the next check does.
    EXPECT_TRUE(t->LockByName(CmSignal_Lock::eeUnlock, "Bob", true, false));
    EXPECT_TRUE(t->IsLockedByName("Alice")) << "a name releases only its own and plain locks";
    EXPECT_TRUE(t->LockByName(CmSignal_Lock::eeUnlock, "Alice", true, false));
    EXPECT_FALSE(t->IsLockedByName("Alice"));

    t->Lock(CmSignal_Lock::eeUnlock, &m_Panel2, true, false, false);
    EXPECT_FALSE(t->IsLockedBy(&m_Panel2));
    EXPECT_TRUE(t->IsLockedBy(&m_Context2));
    t->Lock(CmSignal_Lock::eeUnlock, &m_Context2, true, false, false);
    EXPECT_FALSE(t->GetState()->HasLocks());
}

TEST_F(SignalLockTest, LocksByName)
{
    CmSignal* t = MakeTarget("T");
    EXPECT_TRUE(t->LockByName(1, "Alice", false, true));
    EXPECT_FALSE(t->LockByName(1, "Alice", false, true)) << "already locked by that name";
    EXPECT_TRUE(t->IsLockedByName("Alice"));
    EXPECT_FALSE(t->IsLockedByName(""));
    // A lock by name stores a null holder, so a plain pointer comparison would match a null
    // argument. This pins that it does not.
    EXPECT_FALSE(t->IsLockedBy(nullptr)) << "a name lock has no holder component";
    std::string holder;
    t->GetLockHolderText(holder);
    EXPECT_EQ(holder, "Alice");
    // Without the release-all flag a name can release its own lock and no other, even before
    // considering what kind of lock it is.
    EXPECT_FALSE(t->LockByName(0, "Bob", false, false));
    EXPECT_TRUE(t->LockByName(0, "Alice", false, false));
    EXPECT_FALSE(t->GetState()->HasLocks());
}

TEST_F(SignalLockTest, ALockOnANonTargetIsListedOnlyAtItsTargets)
{
    CmSignal* t = MakeTarget("T");
    CmSignal* plain = MakeSignal("Plain");
    // Made without a commissioner and filled by hand, so that a non-target can be covered first
    // and Apply has to pass over it to reach the target.
    auto* lock = new CmSignal_Lock(nullptr, 1, false, false, &m_Panel1);
    m_Locks.push_back(lock);
    lock->Cover(plain);
    lock->Cover(t);
    // Covering the same signal twice is refused, which keeps the lock from being listed twice in
    // one state.
    EXPECT_FALSE(lock->Cover(t));
    lock->Apply();
    EXPECT_FALSE(plain->GetState()->HasLocks());
    EXPECT_TRUE(t->GetState()->HasLocks());
    lock->Unapply();
    EXPECT_FALSE(t->GetState()->HasLocks());
}

TEST_F(SignalLockTest, ADeletedCoveredSignalLosesTheLockFirst)
{
    CmSignal* t = MakeTarget("T");
    ASSERT_TRUE(t->Lock(1, &m_Panel1, false, false, false));
    // Fetched before the signal is deleted: the lock itself survives and is inspected afterwards.
    auto* lock = static_cast<CmSignal_Lock*>(RootLocks().at(0));
    // Delete defers destruction, which is why the signal's state can still be read on the next
    // line.
    t->Delete();  // parked, not yet destroyed
    EXPECT_FALSE(t->GetState()->HasLocks());
    // Accepts either outcome for the watched array, the entry removed or set to null, since what
    // counts is that the lock no longer points to the signal.
    EXPECT_TRUE(lock->GetCoveredSignals().empty() || lock->GetCoveredSignals()[0] == nullptr);
}

// --- texts -------------------------------------------------------------------------------------------

TEST_F(SignalLockTest, DisplayTexts)
{
    CmSignal* t = MakeTarget("T");
    struct Row
    {
        int32_t type;
        bool exclusive;
        bool covered;
        const char* holderName;
        const char* display;
        const char* typeText;
    };
    // The display name uses the bare type name, while the type text adds "Exclusive": type 1 with
    // the flag shows "Target Lock T by Alice" but has the type text "Exclusive Target Lock". A
    // lock with neither name nor holder prints the description of a null component, "{null}".
    const Row rows[] = {
        {0, false, true, "Alice", "Unlock T by Alice", "Unlock"},
        {1, true, true, "Alice", "Target Lock T by Alice", "Exclusive Target Lock"},
        {2, false, false, "Bob", "Signal Path Lock <Error> by Bob", "Signal Path Lock"},
        {3, false, true, "", "Pseudo Device Lock T by {null}", "Pseudo Device Lock"},
        {-1, true, true, "X", "Invalid T by X", "Exclusive Invalid"},
        {4, false, true, "X", "Invalid T by X", "Invalid"},
    };
    for (const Row& row : rows)
    {
        CmSignal_Lock lock(nullptr, row.type, false, row.exclusive, nullptr, row.holderName);
        if (row.covered)
            lock.Cover(t);
        EXPECT_EQ(lock.GetDisplayName(), row.display);
        EXPECT_EQ(lock.GetTypeText(), row.typeText);
    }
    CmSignal_Lock held(nullptr, 1, false, false, &m_Panel1);
    EXPECT_EQ(held.GetHolderName(), m_Panel1.GetDescription());
    EXPECT_EQ(held.GetTypeName(), "SignalLock");
}

TEST_F(SignalLockTest, LockHolderTextPrefersTheExclusiveLock)
{
    CmSignal* t = MakeTarget("T");
    // The exclusive lock is third of four, so taking simply the first or the last holder would
    // give "First" or "Last" and fail.
    const std::pair<const char*, bool> locks[] = {{"First", false}, {"Second", false}, {"Boss", true}, {"Last", false}};
    for (const auto& [name, exclusive] : locks)
    {
        auto* lock = new CmSignal_Lock(nullptr, 1, false, exclusive, nullptr, name);
        lock->Cover(t);
        t->GetState()->AddLock(lock);
        m_Locks.push_back(lock);
    }
    // Filled beforehand to show that the text is replaced and not appended to.
    std::string text = "stale";
    t->GetLockHolderText(text);
    EXPECT_EQ(text, "Boss");
}

// --- stored form -------------------------------------------------------------------------------------

TEST_F(SignalLockTest, StoredFormRoundTrip)
{
    CmSignal* t1 = MakeTarget("T1");
    CmSignal* t2 = MakeTarget("T2");
    CLockTest_Part holder(Commissioner());
    // Type, both flags, holder and name all differ from the defaults of a new lock, so a field
    // lost in storing or loading shows up below.
    CmSignal_Lock lock(Commissioner(), 2, true, true, &holder, "Alice");
    lock.SetText("note");
    lock.Cover(t1);
    lock.Cover(t2);

    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        // In component mode the holder and the covered signals are written as references. Loading
        // through the same commissioner finds the existing objects again, which is why the checks
        // below can compare addresses.
        ar.SetComponentMode();
        ar.SetCommissioner(Commissioner());
        lock.Serialize(ar);
        ar.Close();
    }
    file.SeekToBegin();
    CmSignal_Lock loaded;
    // The lock is built empty and given its commissioner before it is read, in place of the
    // constructor that registers it.
    loaded.AttachCommissioner(Commissioner());
    {
        CxArchive ar(&file, CArchive::load);
        ar.SetComponentMode();
        ar.SetCommissioner(Commissioner());
        loaded.Serialize(ar);
    }
    EXPECT_EQ(loaded.GetType(), 2);
    EXPECT_TRUE(loaded.IsOthersOnly());
    EXPECT_TRUE(loaded.IsExclusive());
    EXPECT_EQ(loaded.GetText(), "note");
    EXPECT_EQ(loaded.GetHolderNameField(), "Alice");
    EXPECT_EQ(loaded.GetHolder(), &holder);
    EXPECT_EQ(loaded.GetCoveredSignals(), (std::vector<CmSignal*>{t1, t2}));
    EXPECT_FALSE(t1->GetState()->HasLocks()) << "loading does not apply";
}

TEST_F(SignalLockTest, AVersionOneLockKeepsTheFlagDefaults)
{
    CmSignal* t = MakeTarget("T");
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        ar.SetComponentMode();
        ar.SetCommissioner(Commissioner());
        // Exists just to write the component base in front of the lock's fields; the qualified
        // call restricts the output to that base part.
        CLockTest_Part base;
        base.CMatrix_Component::Serialize(ar);
        // A version 1 record by hand: version byte, type, holder, holder name, text, then the
        // count and the covered signals. It contains no flags. The braces fix the widths at one
        // and four bytes; any other width would shift every later field.
        ar << uint8_t{1} << int32_t{1};
        ar.WriteObject(&m_Panel1);
        ar << std::string("Bob") << std::string("text");
        ar.WriteCount(1);
        ar.WriteObject(t);
        ar.Close();
    }
    file.SeekToBegin();
    CmSignal_Lock loaded;
    loaded.AttachCommissioner(Commissioner());
    CxArchive ar(&file, CArchive::load);
    ar.SetComponentMode();
    ar.SetCommissioner(Commissioner());
    loaded.Serialize(ar);
    EXPECT_EQ(loaded.GetType(), 1);
    EXPECT_EQ(loaded.GetHolderNameField(), "Bob");
    EXPECT_EQ(loaded.GetText(), "text");
    // The record holds no flags, so both must keep the values a new lock starts with.
    EXPECT_FALSE(loaded.IsOthersOnly());
    EXPECT_FALSE(loaded.IsExclusive());
    EXPECT_EQ(loaded.GetCoveredSignals(), (std::vector<CmSignal*>{t}));
}

TEST_F(SignalLockTest, TheLockListIsStoredAndAppliedAgainWhenRead)
{
    CmSignal* t1 = MakeTarget("T1");
    CmSignal* t2 = MakeTarget("T2");
    // Registered with the commissioner so that the holder reference in the stored list resolves to
    // this very object after loading.
    CLockTest_Part panel(Commissioner());
    CLockTest_Part other(Commissioner());
    ASSERT_TRUE(t1->Lock(1, &panel, false, true, false));
    ASSERT_TRUE(t2->LockByName(1, "Alice", false, false));

    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        ar.SetComponentMode();
        ar.SetCommissioner(Commissioner());
        EXPECT_EQ(CmSignal_Lock::SerializeList(ar, &m_Root), 2);
        ar.Close();
    }
    t1->Lock(0, &panel, true, false, false);
    // Panel releases Alice's lock although it is not its holder: the release-all flag is set and
    // the lock is plain. Both lists must be empty here, or the checks after loading would pass on
    // the old locks.
    t2->Lock(0, &panel, true, false, false);
    ASSERT_TRUE(RootLocks().empty());

    file.SeekToBegin();
    CxArchive ar(&file, CArchive::load);
    ar.SetComponentMode();
    ar.SetCommissioner(&m_Root.GetTimelineCommissioner());
    // Reading also applies each lock, so the states and the root's list are filled again without a
    // call to Apply here.
    EXPECT_EQ(CmSignal_Lock::SerializeList(ar, &m_Root), 2);
    EXPECT_EQ(RootLocks().size(), 2u);
    EXPECT_TRUE(t1->IsLockedBy(&panel));
    EXPECT_TRUE(t2->IsLockedByName("Alice"));
    EXPECT_FALSE(t1->CanBeSwitchedBy(&other, false)) << "the others-only flag came back";
    EXPECT_TRUE(t1->CanBeSwitchedBy(&panel, true));
}

TEST_F(SignalLockTest, AnOversizedLockCountIsRefused)
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        // Claims 4294967295 locks with two bytes behind the count. As the count is checked against
        // the bytes present, the load throws before a lock reaches the root's list.
        ar.WriteCount(0xFFFFFFFFull);
        ar << uint16_t{0};
        ar.Close();
    }
    file.SeekToBegin();
    CxArchive ar(&file, CArchive::load);
    ar.SetComponentMode();
    ar.SetCommissioner(Commissioner());
    EXPECT_THROW(CmSignal_Lock::SerializeList(ar, &m_Root), CArchiveException);
    EXPECT_TRUE(RootLocks().empty());
}

// --- connect records ---------------------------------------------------------------------------------

TEST_F(SignalLockTest, ConnectsKeepSortedUniqueSignalsAndCompareByContent)
{
    CmSignal* s = MakeSignal("S");
    CmSignal* t1 = MakeTarget("T1");
    CmSignal* t2 = MakeTarget("T2");
    CmSignal_Connect a(Commissioner(), CmSignal_Connect::kKindConnect);
    CmSignal_Connect b(Commissioner(), CmSignal_Connect::kKindConnect);
    a.AddSource(s);
    a.AddSource(s);
    a.AddTarget(t1);
    a.AddTarget(t2);
    // Filled in another order than a. The two compare equal because each insert keeps the arrays
    // sorted, so IsEqual can go position by position.
    b.AddTarget(t2);
    b.AddSource(s);
    b.AddTarget(t1);
    EXPECT_EQ(a.GetSourceCount(), 1);
    EXPECT_TRUE(a.IsEqual(&b));
    // The arrays are ordered by address. std::less guarantees a total order for pointers to
    // unrelated objects, which the built-in < does not.
    EXPECT_TRUE(std::less<const CmSignal*>()(a.GetTargetAt(0), a.GetTargetAt(1)));
    EXPECT_EQ(a.GetTargetAt(2), nullptr);

    CmSignal_Connect other(Commissioner(), 1);
    other.AddSource(s);
    other.AddTarget(t1);
    other.AddTarget(t2);
    EXPECT_FALSE(a.IsEqual(&other)) << "another kind";
    // Even compared with itself a record of another kind is not equal, because both sides must be
    // of the connect kind.
    EXPECT_FALSE(other.IsEqual(&other));
}

TEST_F(SignalLockTest, ConnectNamesAndAnEmptyConnect)
{
    CmSignal_Connect empty(Commissioner(), CmSignal_Connect::kKindConnect);
    EXPECT_EQ(empty.GetDisplayName(), "<Invalid> << <Invalid>");
    empty.IssueConnects(&m_Panel1);
    EXPECT_TRUE(m_Record.connects.empty());
    EXPECT_FALSE(empty.IsActive());
    EXPECT_EQ(empty.RenderKeyBitmap(1), nullptr);

    CmSignal* s = MakeSignal("S");
    CmSignal* t = MakeTarget("T");
    CmSignal_Connect connect(Commissioner(), CmSignal_Connect::kKindConnect);
    connect.AddSource(s);
    connect.AddTarget(t);
    EXPECT_EQ(connect.GetDisplayName(), CMatrix_Component::Describe(t) + " << " + CMatrix_Component::Describe(s));
    EXPECT_EQ(connect.GetTypeName(), "SignalConnect");
}

TEST_F(SignalLockTest, IssueConnectsSkipsTargetsAlreadyFed)
{
    CmSignal* s = MakeSignal("S");
    CmSignal* fed = MakeTarget("Fed");
    CmSignal* unfed = MakeTarget("Unfed");
    Switch(fed, s);
    CmSignal_Connect connect(Commissioner(), CmSignal_Connect::kKindConnect);
    connect.AddSource(s);
    connect.AddTarget(fed);
    connect.AddTarget(unfed);
    // One fed target of two is not enough: IsActive needs every target on the first source.
    EXPECT_FALSE(connect.IsActive());
    connect.IssueConnects(&m_Panel1);
    EXPECT_EQ(m_Record.connects, (std::vector<std::pair<CmSignal*, CmSignal*>>{{unfed, s}}));
    Switch(unfed, s);
    EXPECT_TRUE(connect.IsActive());

    CmSignal_Connect otherKind(Commissioner(), 0);
    // X does not feed the target, so a record of the connect kind would issue a request here. An
    // unchanged count of one thus proves that the kind alone stopped it.
    otherKind.AddSource(MakeSignal("X"));
    otherKind.AddTarget(unfed);
    otherKind.IssueConnects(&m_Panel1);
    EXPECT_EQ(m_Record.connects.size(), 1u);
}

TEST_F(SignalLockTest, FindEquivalentReturnsTheConnectAlreadyThere)
{
    CmSignal* s = MakeSignal("S");
    CmSignal* t = MakeTarget("T");
    // Allocated with new because these records are deleted through Delete, which parks them for
    // later destruction.
    auto* first = new CmSignal_Connect(Commissioner(), CmSignal_Connect::kKindConnect);
    auto* second = new CmSignal_Connect(Commissioner(), CmSignal_Connect::kKindConnect);
    auto* different = new CmSignal_Connect(Commissioner(), CmSignal_Connect::kKindConnect);
    for (CmSignal_Connect* connect : {first, second, different})
    {
        connect->AddSource(s);
        connect->AddTarget(t);
    }
    different->AddTarget(MakeTarget("T2"));
    // Its extra target T2 makes it unequal to the other two, so it finds nothing and returns
    // itself.
    EXPECT_EQ(different->FindEquivalent(false), different);
    EXPECT_EQ(second->FindEquivalent(false), first);
    // The same search with deletion: the caller gets the first record and the one it asked is
    // parked. That record is still readable afterwards, and it is not deleted again at the end of
    // the test.
    EXPECT_EQ(second->FindEquivalent(true), first);
    EXPECT_TRUE(second->IsDeletePending());
    EXPECT_FALSE(first->IsDeletePending());
    first->Delete();
    different->Delete();
}

TEST_F(SignalLockTest, AConnectIsParkedWhenItsLastHolderLetsGo)
{
    auto* connect = new CmSignal_Connect(Commissioner(), CmSignal_Connect::kKindConnect);
    {
        // The only holder. Leaving the block drops the last reference, and Release parks the
        // record instead of destroying it, so the pointer can still be queried.
        CComponentPointer<CmSignal_Connect> holder(nullptr, eeComponentPointer_Plain, connect);
        EXPECT_FALSE(connect->IsDeletePending());
    }
    EXPECT_TRUE(connect->IsDeletePending());
}

TEST_F(SignalLockTest, ConnectKeyPicturesAreDrawnOncePerSize)
{
    CmSignal* s = MakeSignal("S");
    CmSignal* t = MakeTarget("T");
    s->SetLabel(1, "CAM");
    t->SetLabel(1, "MON");
    // A local, so it is gone before the fixture deletes the pictures it refers to.
    CmSignal_Connect connect(Commissioner(), CmSignal_Connect::kKindConnect);
    connect.AddSource(s);
    connect.AddTarget(t);
    CMatrix_Component* large = connect.RenderKeyBitmap(1);
    ASSERT_NE(large, nullptr);
    // Pins the order as well as the places: source label, clearing of the rows between, the
    // separator text, target label. The clearing comes after the source label, so swapping the
    // steps would change the picture.
    EXPECT_EQ(m_Record.drawn, (std::vector<std::string>{"picture 1", "text -1 11 11 CAM", "clear 13-19",
                                                        "text -1 12 1 \x01", "text -1 31 11 MON"}));
    // Emptied so that a repeated drawing would leave lines behind; the second call must return the
    // kept picture without a single drawing step.
    m_Record.drawn.clear();
    EXPECT_EQ(connect.RenderKeyBitmap(1), large);
    EXPECT_TRUE(m_Record.drawn.empty());
    CMatrix_Component* small = connect.RenderKeyBitmap(0);
    EXPECT_NE(small, large);
    EXPECT_EQ(m_Record.drawn, (std::vector<std::string>{"picture 0", "text -1 1 1 CAM", "clear 8-16",
                                                        "text -1 8 1 \x01", "text -1 18 1 MON"}));
    // Sizes 0 and 1 exist; 2 is the first value beyond the picture array and must yield null.
    EXPECT_EQ(connect.RenderKeyBitmap(2), nullptr);
}

}  // namespace
