/*
 * Checks what a CMatrix passes on to its owner and when its save timers fire. FakeOwner stands in
 * for the document and records the calls. Time is simulated: TickStateSaves takes the elapsed
 * milliseconds, so no test waits. A Schedule call arms a countdown, the tick that runs it down
 * marks its kind as pending, and each tick hands at most one pending kind to SaveState.
 */
#include "model/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace matrix_state_saves_test {

class FakeOwner : public IMatrixOwner
{
public:
    CMatrix_Document* GetMatrixDocument() override { return nullptr; }
    void SetModifiedFlag(bool modified) override { modifiedCalls.push_back(modified); }
    void UpdateAllViews(void*, int32_t hint, CObject*) override { viewHints.push_back(hint); }
    void SaveState(EStateSaveKind kind) override
    {
        saves.push_back(kind);
        // Sampled inside the save because that is when the root must hold the lock; afterwards the
        // depth would say nothing.
        readDepthDuringSave.push_back(lock.GetThreadReadDepth());
    }
    CxReadWriteLockObject* GetStateSaveLock() override { return &lock; }

    std::vector<bool> modifiedCalls;
    std::vector<int32_t> viewHints;
    // Kept as plain numbers so that the tests can compare them with bit values such as 0x1.
    std::vector<uint32_t> saves;
    std::vector<uint32_t> readDepthDuringSave;
    CxReadWriteLockObject lock;
};

TEST(MatrixRoot, ModifiedFlagAndViewsReachTheOwner)
{
    FakeOwner owner;
    CMatrix root(&owner);
    auto* probe = new CMatrix_Component(&root.GetCommissioner());
    root.GetModules().AddTail(probe);

    probe->SetModified(probe);
    root.UpdateAllViews(nullptr, 48, nullptr);

    // One change gives one call to the owner, moves the counter from 0 to 1 and stamps the probe
    // with that value. The view update passes its hint through and does not count as a change.
    EXPECT_EQ(owner.modifiedCalls, std::vector<bool>{true});
    EXPECT_EQ(owner.viewHints, std::vector<int32_t>{48});
    EXPECT_EQ(root.GetChangeCounter(), 1u);
    EXPECT_EQ(probe->GetChangeStamp(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Save timers

class MatrixSaveTimers : public ::testing::Test
{
protected:
    // Must be declared before root, which is given its address: members are built in this order
    // and destroyed in reverse, so the owner outlives the root.
    FakeOwner owner;
    CMatrix root{&owner};
};

TEST_F(MatrixSaveTimers, EachKindIsSavedItsDelayAfterArming)
{
    struct Case
    {
        void (CMatrix::*arm)();
        EStateSaveKind kind;
        uint32_t delay;
    };
    const Case cases[] = {
        {&CMatrix::ScheduleStorageGroupsSave, eeStateSave_StorageGroups, 2000},
        {&CMatrix::ScheduleAttachmentsSave, eeStateSave_PanelAttachments, 2000},
        {&CMatrix::ScheduleTombstonesSave, eeStateSave_Tombstones, 2000},
        {&CMatrix::ScheduleLabelsSave, eeStateSave_Labels, 2000},
        {&CMatrix::ScheduleScheduledEventsSave, eeStateSave_ScheduledEvents, 5000},
        {&CMatrix::ScheduleVirtualStatesSave, eeStateSave_VirtualStates, 2000},
        {&CMatrix::ScheduleSignalLocksSave, eeStateSave_SignalLocks, 5000},
        {&CMatrix::SchedulePersistentGposSave, eeStateSave_PersistentGPOs, 5000},
        {&CMatrix::ScheduleReportingSave, eeStateSave_Reporting, 5000},
    };
    for (const Case& c : cases) {
        owner.saves.clear();
        (root.*c.arm)();
        // Stops one millisecond short of the delay and then adds it, which pins down the exact
        // moment of the save.
        root.TickStateSaves(c.delay - 1);
        EXPECT_TRUE(owner.saves.empty()) << c.kind;
        root.TickStateSaves(1);
        EXPECT_EQ(owner.saves, std::vector<uint32_t>{c.kind}) << c.kind;
        // A long further tick shows that the countdown does not start again by itself.
        root.TickStateSaves(10000);
        EXPECT_EQ(owner.saves.size(), 1u) << c.kind;  // saved once
    }
    // Every save ran with the state-save lock held in read mode.
    EXPECT_TRUE(std::all_of(owner.readDepthDuringSave.begin(), owner.readDepthDuringSave.end(),
                            [](uint32_t depth) { return depth == 1; }));
    // The lock is free again after the last save.
    EXPECT_EQ(owner.lock.GetLockState(), 0);
}

// Armed at 0 and again at 1500, the 2000 ms timer runs out at 3500. Nothing is saved at 3000,
// although the first arming alone would have fired at 2000.
TEST_F(MatrixSaveTimers, ALaterChangeReArmsTheTimer)
{
    root.ScheduleLabelsSave();
    root.TickStateSaves(1500);
    root.ScheduleLabelsSave();
    root.TickStateSaves(1500);
    EXPECT_TRUE(owner.saves.empty());
    root.TickStateSaves(500);
    EXPECT_EQ(owner.saves, std::vector<uint32_t>{eeStateSave_Labels});
}

TEST_F(MatrixSaveTimers, SteadyChangesAreSavedAtTheLatestTheMaximumDelayAfterTheFirst)
{
    // Each kind that re-arms, changed every 1.5 s (quicker than its quiet period): saved 10 s
    // after its first unsaved change, then the next stream starts a fresh 10 s.
    for (auto arm : {&CMatrix::ScheduleLabelsSave, &CMatrix::ScheduleSignalLocksSave, &CMatrix::ScheduleReportingSave}) {
        owner.saves.clear();
        std::vector<uint32_t> savedAt;
        for (uint32_t t = 0; t < 21000; t += 100) {
            if (t % 1500 == 0)
                (root.*arm)();
            root.TickStateSaves(100);
            if (!owner.saves.empty()) {
                // The change comes at t and the tick then covers the next 100 ms, so the save
                // falls at t + 100.
                savedAt.push_back(t + 100);
                owner.saves.clear();
            }
        }
        // The first save is at 10000. The next change comes at 10500, the next multiple of 1500,
        // and 10 s later is 20500.
        EXPECT_EQ(savedAt, (std::vector<uint32_t>{10000, 20500}));
        // Lets a countdown still running expire before the next kind; the clear at the top of the
        // loop drops its save.
        root.TickStateSaves(10000);
    }
}

// Each further change starts the 2000 ms of the VirtualStates countdown again; an update
// without a change only raises a nearly run-out countdown to 100 ms.
TEST_F(MatrixSaveTimers, EachVirtualStatesChangeRestartsTheCountdown)
{
    root.ScheduleVirtualStatesSave();
    // 100 ms are left at this point, so the 2000 read below can only come from the restart.
    root.TickStateSaves(1900);
    root.ScheduleVirtualStatesSave();
    EXPECT_EQ(root.GetSaveTimer(CMatrix::eeSaveTimer_VirtualStates).remaining, 2000);
    root.TickStateSaves(1999);
    EXPECT_TRUE(owner.saves.empty());
    root.TickStateSaves(1);
    EXPECT_EQ(owner.saves, std::vector<uint32_t>{eeStateSave_VirtualStates});

    owner.saves.clear();
    root.ScheduleVirtualStatesSave();
    root.TickStateSaves(1950);
    root.RaiseVirtualStatesCountdown();  // 50 ms left: raised
    EXPECT_EQ(root.GetSaveTimer(CMatrix::eeSaveTimer_VirtualStates).remaining, 100);
    root.TickStateSaves(99);
    EXPECT_TRUE(owner.saves.empty());
    root.TickStateSaves(1);
    EXPECT_EQ(owner.saves, std::vector<uint32_t>{eeStateSave_VirtualStates});
}

// A change every 50 ms never lets the 2000 ms countdown run out, so only the longest wait of 20000
// ms triggers a save. The change right after the save starts the next wait, which gives 20000 and
// 40000; a third would fall after the loop ends at 45000.
TEST_F(MatrixSaveTimers, AStreamOfVirtualStateChangesIsSavedEveryTwentySeconds)
{
    std::vector<uint32_t> savedAt;
    uint32_t now = 0;
    root.ScheduleVirtualStatesSave();
    while (now < 45000) {
        root.TickStateSaves(50);
        now += 50;
        if (!owner.saves.empty()) {
            savedAt.push_back(now);
            owner.saves.clear();
            // Has to be read before the next change below, which arms the longest wait again.
            EXPECT_EQ(root.GetSaveTimer(CMatrix::eeSaveTimer_VirtualStatesLongestWait).remaining, 0);
        }
        root.ScheduleVirtualStatesSave();
    }
    EXPECT_EQ(savedAt, (std::vector<uint32_t>{20000, 40000}));
}

TEST_F(MatrixSaveTimers, VirtualStatesExpiryDisarmsTheLongestWait)
{
    root.ScheduleVirtualStatesSave();
    // The first change arms the short countdown and the longest wait together.
    EXPECT_EQ(root.GetSaveTimer(CMatrix::eeSaveTimer_VirtualStatesLongestWait).remaining, 20000);
    root.TickStateSaves(2000);
    EXPECT_EQ(owner.saves, std::vector<uint32_t>{eeStateSave_VirtualStates});
    EXPECT_EQ(root.GetSaveTimer(CMatrix::eeSaveTimer_VirtualStatesLongestWait).remaining, 0);

    // A new stream starts a new longest wait.
    owner.saves.clear();
    uint32_t elapsed = 0;
    root.ScheduleVirtualStatesSave();
    while (owner.saves.empty() && elapsed < 30000) {
        root.TickStateSaves(50);
        elapsed += 50;
        root.ScheduleVirtualStatesSave();
    }
    // A full 20000 shows a fresh wait. Had the old one gone on, it would have had only 18000 left
    // after the first save.
    EXPECT_EQ(elapsed, 20000u);
}

TEST_F(MatrixSaveTimers, OneKindIsSavedPerTickLowestBitFirst)
{
    // Armed in an order unlike that of the bits, so the expected sequence can only come from the
    // bit values.
    root.ScheduleReportingSave();
    root.SchedulePersistentGposSave();
    root.ScheduleSignalLocksSave();
    root.ScheduleTombstonesSave();
    root.ScheduleLabelsSave();
    root.ScheduleScheduledEventsSave();
    root.ScheduleAttachmentsSave();
    root.ScheduleStorageGroupsSave();
    root.ScheduleVirtualStatesSave();

    // Long enough for all nine countdowns to run out in one tick. One kind is saved at once and
    // the other eight stay pending: 0x1FF without bit 0 is 0x1FE.
    root.TickStateSaves(5000);
    EXPECT_EQ(owner.saves, std::vector<uint32_t>{0x1});
    EXPECT_EQ(root.GetPendingSaves(), 0x1FEu);
    // Eight ticks of no length empty the pending set; the ninth shows that nothing is saved twice.
    for (int i = 0; i < 9; ++i)
        root.TickStateSaves(0);
    EXPECT_EQ(owner.saves, (std::vector<uint32_t>{0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100}));
    EXPECT_EQ(root.GetPendingSaves(), 0u);
}

// Without an owner there is nobody to save, so the expired kind is dropped and does not stay
// pending.
TEST(MatrixRoot, SaveTimersWithoutADocumentDropTheirKinds)
{
    CMatrix root;
    root.ScheduleLabelsSave();
    root.TickStateSaves(2000);
    EXPECT_EQ(root.GetPendingSaves(), 0u);
    EXPECT_EQ(root.GetSaveTimer(CMatrix::eeSaveTimer_Labels).remaining, 0);
}

}  // namespace matrix_state_saves_test
