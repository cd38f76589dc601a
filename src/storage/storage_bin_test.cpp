/*
 * Exercises storage bins and their folders: recall, save, status, timers, names and archive forms,
 * old record versions included. The fixture builds one registered folder whose default bin is the
 * usual subject, and tests read the outcome from three logs: the connects posted to the sink, the
 * commands the GPI received and the notification kinds the watcher saw. A recall stays pending for
 * up to five seconds and blocks the next one, so tests that recall repeatedly first move the clock
 * or end the pending recall. Archive tests write a record and read it into a fresh local object;
 * where the record names a parent, that object joins the live tree and is detached before it goes
 * out of scope.
 */
#include "storage/storage_bin.h"

#include <gtest/gtest.h>

#include <memory>

#include "comm/express.h"
#include "model/archive_round_trip_test_support.h"
#include "model/pseudo_device.h"
#include "storage/boxed_entries.h"
#include "storage/storage_test_support.h"
#include "storage/stored_entries.h"
#include "timing/timeline_timer.h"

namespace storage_bin_test {

using namespace archive_test;
using storage_test::RecordingGpi;
using storage_test::SCommand;
using storage_test::SPosted;

/// Records the notification kinds of a component it watches.
class Watcher : public CMatrix_Component
{
public:
    explicit Watcher(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    // Keeps order and repeats but not the sender, so a bin and its folder that report the same
    // kind show up as two equal numbers.
    bool OnReferenceNotify(CComponent*, uint32_t kind) override
    {
        kinds.push_back(kind);
        return true;
    }
    // Keeps the result code alone: a test can tell that a completion was passed on to the
    // requester, not which signals it was for.
    void OnConnectDone(CMatrix_Component*, CMatrix_Component*, int32_t result) override { results.push_back(result); }
    void Watch(CMatrix_Component* component) { m_Watched.Add(component); }
    std::vector<uint32_t> kinds;
    std::vector<int32_t> results;

private:
    // Declared after the two vectors and therefore destroyed before them, so they still exist
    // while the array lets go of its components.
    CComponentPointerArray<CMatrix_Component> m_Watched{this, eeComponentPointer_Watch};
};

// Each test starts with an empty default bin in the folder "Studio", two targets without a source,
// two source signals and a watcher on both bin and folder.
class StorageBins : public storage_test::StorageFixture
{
protected:
    StorageBins()
    {
        // Held as a raw pointer because the root's storage list releases it after registration;
        // the destructor goes through that list.
        m_Folder = new CMatrix_Storage(Commissioner());
        m_Folder->Rename("Studio");
        m_Folder->RegisterInMatrix();
        m_Bin = m_Folder->GetDefaultBin();
        m_Out1 = MakeTarget("Out 1");
        m_Out2 = MakeTarget("Out 2");
        m_In1 = MakeSignal("In 1");
        m_In2 = MakeSignal("In 2");
        m_Gpi = std::make_unique<RecordingGpi>(Commissioner());
        m_Watcher.Watch(m_Bin);
        m_Watcher.Watch(m_Folder);
        // Drops whatever the set-up itself reported, so that tests can compare the complete list
        // of kinds.
        m_Watcher.kinds.clear();
    }
    // The storages go first because their entries refer to the GPI and the signals, then the GPI,
    // then the rest. The watcher is a member, so it outlives this body.
    ~StorageBins() override
    {
        m_Root.GetStorages().DeleteAll();
        m_Gpi.reset();
        DeleteAll();
    }

    // The bin takes the entry over. The pointer is returned so that a test can set its mask or
    // flags, or recognise it later.
    CMatrix_StoreSignal* AddConnect(CmSignal* target, CmSignal* source)
    {
        auto* entry = new CMatrix_StoreSignal(Commissioner(), target, source);
        m_Bin->AddStoreEntry(entry);
        return entry;
    }
    // Reduces the posted commands to their operation names in posting order, for tests that don't
    // care about signals or masks.
    std::vector<std::string> Ops() const
    {
        std::vector<std::string> ops;
        for (const SPosted& posted : m_Sink.posted)
            ops.push_back(posted.op);
        return ops;
    }

    CMatrix_Storage* m_Folder = nullptr;
    CMatrix_StorageBin* m_Bin = nullptr;
    CmSignal* m_Out1 = nullptr;
    CmSignal* m_Out2 = nullptr;
    CmSignal* m_In1 = nullptr;
    CmSignal* m_In2 = nullptr;
    std::unique_ptr<RecordingGpi> m_Gpi;
    // Initialised before the constructor body runs, which is why the body can already hand it
    // components to watch.
    Watcher m_Watcher{Commissioner()};
};

TEST_F(StorageBins, ANewFolderCannotSaveAndIsEmptyActiveAndIdle)
{
    // Neither registered nor given a parent or entries, so the checks see the constructor's
    // defaults alone.
    CMatrix_Storage folder(Commissioner());
    EXPECT_EQ(folder.GetTemplateCount(), 0);
    EXPECT_FALSE(folder.CanSave());
    EXPECT_TRUE(folder.IsEmpty());
    EXPECT_TRUE(folder.IsActive());
    EXPECT_FALSE(folder.IsRecallPending());
    EXPECT_FALSE(folder.HasDefaultBin());
    EXPECT_EQ(folder.GetTypeName(), "Storage Folder");
    EXPECT_EQ(m_Bin->GetTypeName(), "Storage Disk");
}

TEST_F(StorageBins, ASecondLoadWithinTheSpanIsDropped)
{
    AddConnect(m_Out1, m_In1);
    EXPECT_TRUE(m_Bin->RecallEntries(&m_Watcher, kStoreLoadMode));
    EXPECT_TRUE(m_Bin->IsRecallPending());
    // A dropped recall returns false and posts nothing: the sink still holds the single connect of
    // the first call.
    EXPECT_FALSE(m_Bin->RecallEntries(&m_Watcher, kStoreLoadMode));
    EXPECT_EQ(m_Sink.posted.size(), 1u);

    // The clock is advanced in milliseconds, so this is 1 ms past the 5000 ms span. The pending
    // state lapses by the clock alone; the test runs no timer tick.
    m_Clock.Advance(5001);
    EXPECT_FALSE(m_Bin->IsRecallPending());
    EXPECT_TRUE(m_Bin->RecallEntries(&m_Watcher, kStoreLoadMode));
    EXPECT_EQ(m_Sink.posted.size(), 2u);

    // The last connect's completion ends the span and is handed to the last requester.
    m_Bin->OnConnectDone(m_Out1, m_In1, 1);
    EXPECT_FALSE(m_Bin->IsRecallPending());
    // Two recalls were accepted but one completion arrived, so the requester gets exactly one
    // result.
    EXPECT_EQ(m_Watcher.results, std::vector<int32_t>{1});
    // Accepted although the clock has not moved, because the completion has already closed the
    // span.
    EXPECT_TRUE(m_Bin->RecallEntries(&m_Watcher, kStoreLoadMode));
}

// Only the last connect carries the bin as its requester, so one completion is enough to end the
// span. Earlier connects carry their own entry instead.
TEST_F(StorageBins, TheLastConnectEntryNamesTheBinAndRecallsNotifyStartAndEnd)
{
    CMatrix_StoreSignal* first = AddConnect(m_Out1, m_In1);
    auto* gpi = new CMatrix_StoreGPI(Commissioner(), m_Gpi.get(), CMatrix_StoreGPI::eeAction_Set);
    m_Bin->AddStoreEntry(gpi);
    AddConnect(m_Out2, m_In2);
    // The three entries fill slots 0 to 2, so the connect in slot 2 has to be recognised as the
    // last one whatever is set behind it.
    m_Bin->SetStoreEntryAt(5, nullptr);  // empty slots are skipped
    m_Bin->RecallEntries(&m_Watcher, kStoreLoadMode);
    // Three entries give two posts, since the GPI entry sends its command to the GPI and not to
    // the sink.
    ASSERT_EQ(m_Sink.posted.size(), 2u);
    EXPECT_EQ(m_Sink.posted[0].requester, first);
    EXPECT_EQ(m_Sink.posted[1].requester, m_Bin);
    EXPECT_EQ(m_Gpi->commands, (std::vector<SCommand>{{gpi, "Set", 304}}));
    // Kind 9 on the bin and on its folder.
    EXPECT_EQ(m_Watcher.kinds, (std::vector<uint32_t>{9, 9}));
    // The result is 0 here and 1 in the test of the second load; the span ends with either, so the
    // end notification does not depend on the value.
    m_Bin->OnConnectDone(m_Out2, m_In2, 0);
    EXPECT_EQ(m_Watcher.kinds, (std::vector<uint32_t>{9, 9, 10, 10}));
}

// Without a connect no completion can ever arrive. The bin therefore reports start and end within
// the same call; otherwise it would block further recalls until the five seconds ran out.
TEST_F(StorageBins, AGpiOnlyBinEndsItsSpanAtOnce)
{
    m_Bin->AddStoreEntry(new CMatrix_StoreGPI(Commissioner(), m_Gpi.get(), CMatrix_StoreGPI::eeAction_Pulse));
    EXPECT_TRUE(m_Bin->RecallEntries(&m_Watcher, kStoreLoadMode));
    EXPECT_FALSE(m_Bin->IsRecallPending());
    EXPECT_EQ(m_Watcher.kinds, (std::vector<uint32_t>{9, 9, 10, 10}));
    EXPECT_EQ(m_Gpi->commands.size(), 1u);
}

TEST_F(StorageBins, ModesReachTheEntries)
{
    m_Out1->SetDisconnectSource(m_In2);
    AddConnect(m_Out1, m_In1);
    for (int32_t mode : {6, 0, 1})
    {
        // No completion is delivered in this loop, so each recall leaves its span open. Moving
        // 6000 ms passes the 5000 ms limit; without it the second and third modes would be
        // dropped.
        m_Clock.Advance(6000);
        m_Bin->RecallEntries(&m_Watcher, mode);
    }
    // Mode 6 sends a connect, modes 0 and 1 a disconnect each, all from the same stored entry.
    EXPECT_EQ(Ops(), (std::vector<std::string>{"connect", "disconnect", "disconnect"}));
}

// Before posting, the bin walks its entries, marks their targets and clears a mask bit whose
// device slot holds a target already marked. Bit n stands for slot n: Out 1 sits in slot 1, so
// 0b0110 is sent as 0b0100.
TEST_F(StorageBins, DuplicateTargetsAndTheSlotPassWorkOnACopy)
{
    // A pseudo device whose slot 1 holds Out 1: the entry of Out 1 (marked itself) loses bit 1.
    CMatrix_PseudoDevice device(Commissioner());
    device.SetMainSignal(MakeTarget("Main"), 0);
    device.SetTargetSlot(m_Out1, 1);
    m_Out1->SetTargetDevice(&device);
    // Secures the premise: if the slot did not hold Out 1, the mask checks below would say nothing
    // about the pass.
    ASSERT_EQ(device.GetTargetAt(1), m_Out1);
    CMatrix_StoreSignal* first = AddConnect(m_Out1, m_In1);
    first->SetSlotMask(0b0110);
    CMatrix_StoreSignal* second = AddConnect(m_Out1, m_In2);  // the same target: skipped by the pass
    second->SetSlotMask(0b0010);
    m_Bin->RecallEntries(&m_Watcher, kStoreLoadMode);
    ASSERT_EQ(m_Sink.posted.size(), 2u);
    EXPECT_EQ(m_Sink.posted[0].a, 0b0100);  // bit 1 cleared for this recall
    EXPECT_EQ(m_Sink.posted[1].a, 0b0010);  // recalled all the same, its mask untouched
    EXPECT_EQ(first->GetSlotMask(), 0b0110u) << "the stored mask is never rewritten";
    // The device is a local and dies with this test, while Out 1 lives until the fixture's
    // teardown, so the link has to be undone here.
    m_Out1->SetTargetDevice(nullptr);
}

TEST_F(StorageBins, TheSlotPassSeesOnlyTheTargetsOfTheEntriesBeforeIt)
{
    // Out 1's device holds Out 2 in its target slot 1; In 1's device holds Out 2 in slot 2.
    // Out 2's own entry has no device: its mark still counts for the entries after it.
    CMatrix_PseudoDevice targetSide(Commissioner());
    targetSide.SetMainSignal(MakeTarget("Target Main"), 0);
    targetSide.SetTargetSlot(m_Out2, 1);
    CMatrix_PseudoDevice sourceSide(Commissioner());
    sourceSide.SetMainSignal(MakeTarget("Source Main"), 0);
    sourceSide.SetTargetSlot(m_Out2, 2);
    struct SCase
    {
        const char* name;
        bool targetDevice;
        bool sourceDevice;
        bool out2First;
        int32_t recalled;  // the mask Out 1's connect is sent with
    };
    // Every case starts from the mask 0b0110. Out 2 in slot 1 of the target's device removes bit 1
    // and leaves 0b0100; in slot 2 of the source's device it removes bit 2 and leaves 0b0010. With
    // both devices set, one bit goes and the other stays. If Out 2's entry comes later, its target
    // is not yet marked and the mask stays whole.
    const SCase cases[] = {
        {"target side, Out 2 before", true, false, true, 0b0100},
        {"target side, Out 2 after", true, false, false, 0b0110},
        {"source side, Out 2 before", false, true, true, 0b0010},
        {"source side, Out 2 after", false, true, false, 0b0110},
        {"both sides: only the lowest bit goes", true, true, true, 0b0100},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The signals are shared by all cases, so both links are set anew each time, to null where
        // the case has no device.
        m_Out1->SetTargetDevice(c.targetDevice ? &targetSide : nullptr);
        m_In1->SetSourceDevice(c.sourceDevice ? &sourceSide : nullptr);
        m_Bin->ClearEntries();
        m_Sink.posted.clear();
        // The recall of the previous case never got its completion and would still be pending;
        // 6000 ms take the clock past its span.
        m_Clock.Advance(6000);
        if (c.out2First)
            AddConnect(m_Out2, m_In2);
        CMatrix_StoreSignal* out1 = AddConnect(m_Out1, m_In1);
        out1->SetSlotMask(0b0110);
        if (!c.out2First)
            AddConnect(m_Out2, m_In2);
        ASSERT_TRUE(m_Bin->RecallEntries(&m_Watcher, kStoreLoadMode));
        ASSERT_EQ(m_Sink.posted.size(), 2u);
        // Posts follow the order of the slots, so Out 1's connect is the second one when Out 2 was
        // added first.
        const SPosted& sent = m_Sink.posted[c.out2First ? 1 : 0];
        EXPECT_EQ(sent.target, m_Out1);
        EXPECT_EQ(sent.a, c.recalled);
        EXPECT_EQ(out1->GetSlotMask(), 0b0110u);
    }
    // Both devices are locals of this test and must not stay linked to signals that outlive them.
    m_Out1->SetTargetDevice(nullptr);
    m_In1->SetSourceDevice(nullptr);
    m_Bin->ClearEntries();
}

TEST_F(StorageBins, RecallIntoABoxUsesTheBoxedEntries)
{
    CBoxing_Core core(Commissioner());
    CBoxing_Space* space = core.AddSpace();
    CBoxing_Box* box = space->AddBox();
    CBoxing_MapEntry* role = space->AddMapEntry(eeBoxingEntry_Target);
    // The entry names Out 1 as its target, but the role points to Out 2 for this box. A recall
    // into the box must therefore connect Out 2.
    role->SetLink(box, m_Out2);
    auto* boxed = new CMatrix_StoreBoxedSignal(Commissioner(), m_Out1, role, m_In1, nullptr);
    m_Bin->AddStoreEntry(boxed);
    m_Bin->RecallEntriesIntoBox(&m_Watcher, box, kStoreLoadMode);
    // The single connect is also the last one, hence the bin as requester.
    EXPECT_EQ(m_Sink.posted, (std::vector<SPosted>{{"connect", m_Bin, m_Out2, m_In1, -1, -1, 4, {}}}));
    // The entry refers to a role that belongs to the local core, so it has to go before the core
    // is destroyed at the end of the test.
    m_Bin->ClearEntries();
}

TEST_F(StorageBins, EvaluateStatusCases)
{
    AddConnect(m_Out1, m_In1);
    auto* gpi = new CMatrix_StoreGPI(Commissioner(), m_Gpi.get(), CMatrix_StoreGPI::eeAction_Set);
    m_Bin->AddStoreEntry(gpi);
    // A Toggle does not hold the status back: the bin turns active below with this entry present,
    // once the connect and the Set entry both match.
    m_Bin->AddStoreEntry(new CMatrix_StoreGPI(Commissioner(), m_Gpi.get(), CMatrix_StoreGPI::eeAction_Toggle));
    m_Watcher.kinds.clear();

    m_Bin->EvaluateStatus();
    EXPECT_FALSE(m_Bin->IsActive());  // Out 1 has no source
    EXPECT_TRUE(m_Watcher.kinds.empty()) << "nothing changed";

    Switch(m_Out1, m_In1);
    m_Bin->EvaluateStatus();
    EXPECT_FALSE(m_Bin->IsActive()) << "the GPI is low, its entry says Set";
    m_Gpi->level = true;
    m_Bin->EvaluateStatus();
    EXPECT_TRUE(m_Bin->IsActive());
    // One kind 2 for three evaluations: it is sent when the status changes, not for each
    // evaluation. Unlike the recall kinds it arrives once although bin and folder are both
    // watched.
    EXPECT_EQ(m_Watcher.kinds, std::vector<uint32_t>{2});

    // Becoming active ends a pending recall.
    m_Bin->RecallEntries(&m_Watcher, kStoreLoadMode);
    // The bin is active already, so it is first pushed out by routing In 2. Going back to In 1
    // then counts as becoming active, which is what ends the recall.
    Switch(m_Out1, m_In2);
    m_Bin->EvaluateStatus();
    EXPECT_FALSE(m_Bin->IsActive());
    Switch(m_Out1, m_In1);
    m_Bin->EvaluateStatus();
    EXPECT_TRUE(m_Bin->IsActive());
    EXPECT_FALSE(m_Bin->IsRecallPending());
}

TEST_F(StorageBins, TimersAndNotifications)
{
    // The event timers are kept in a list shared by the whole process, so timers and times left by
    // earlier tests have to go first.
    ResetEventTimerForTesting();
    EventTimerTick();  // the first tick only starts the clock of the list
    CMatrix_StoreSignal* entry = AddConnect(m_Out1, m_In1);
    // The live state already matches the entry, so the evaluation started by the update timer will
    // find the bin active.
    Switch(m_Out1, m_In1);
    m_Bin->RecallEntries(&m_Watcher, kStoreLoadMode);
    const std::shared_ptr<CTimeline_Timer> update = m_Bin->GetUpdateTimer();
    const std::shared_ptr<CTimeline_Timer> pending = m_Bin->GetPendingTimer();
    ASSERT_TRUE(update && pending);
    EXPECT_EQ(update->GetLabel(), "Storage(): Update");
    EXPECT_EQ(pending->GetLabel(), "Storage(): Pending");
    EXPECT_EQ(update->GetOrder(), -999);
    // Clock values count 10000 units to the millisecond: the update is due 200 ms after the
    // recall, the end of the pending span 5000 ms after it.
    EXPECT_EQ(update->GetDueTime(), m_Clock.Now() + 200 * 10000);
    EXPECT_EQ(pending->GetDueTime(), m_Clock.Now() + 5000 * 10000);

    // A change of the entry's target moves the update timer (and takes no storage lock).
    m_Clock.Advance(100);
    m_Out1->NotifyChanged(2);
    // The wait starts over with the change: 100 ms have passed, so the timer is now due 300 ms
    // after the recall instead of 200.
    EXPECT_EQ(update->GetDueTime(), m_Clock.Now() + 200 * 10000);
    (void)entry;

    // The update timer firing evaluates the status.
    m_Clock.Advance(250);
    EventTimerTick();
    EXPECT_TRUE(m_Bin->IsActive());
    EXPECT_FALSE(m_Bin->IsRecallPending());
}

TEST_F(StorageBins, TextsAndCommands)
{
    // A default bin is named after its folder and puts a name of its own in brackets; a bin made
    // with CreateBin() shows just its own name.
    EXPECT_EQ(m_Bin->GetShortName(), "Studio.default");
    m_Bin->Rename("Wide");
    EXPECT_EQ(m_Bin->GetShortName(), "Studio.default (Wide)");
    CMatrix_StorageBin* other = m_Folder->CreateBin();
    other->Rename("Close");
    EXPECT_EQ(other->GetShortName(), "Close");
    auto* middle = new CMatrix_Storage(m_Folder);
    middle->Rename("Cams");
    middle->RegisterInMatrix();
    CMatrix_StorageBin* deep = middle->CreateBin();
    deep->Rename("Two");
    // The display name is the path from the top folder down, joined by the UTF-8 middle dot. The
    // space after each \xB7 also ends the hex escape, which would otherwise swallow a following
    // hex digit such as the C of "Cams".
    EXPECT_EQ(deep->GetDisplayName(), "Studio \xC2\xB7 Cams \xC2\xB7 Two");

    std::string names;
    m_Bin->GetCommandNames(nullptr, names);
    EXPECT_EQ(names, "Load\nSave");
    CBoxing_Core core(Commissioner());
    CBoxing_Space* space = core.AddSpace();
    space->AddBox()->SetName("Studio A");
    m_Bin->SetBoundSpace(space);
    // The string still holds the first list, so the check below also shows that the call replaces
    // its content and does not append.
    m_Bin->GetCommandNames(nullptr, names);
    // While a space is bound, each command name ends in the UTF-8 degree sign.
    EXPECT_EQ(names, "Load\xC2\xB0\nSave\xC2\xB0");
    // The space belongs to the local core, so the bin has to let go of it before the core is
    // destroyed.
    m_Bin->SetBoundSpace(nullptr);
}

TEST_F(StorageBins, TemplateCountsFollowTheTree)
{
    auto* parent = new CMatrix_Storage(m_Folder);
    parent->RegisterInMatrix();
    auto* child = new CMatrix_Storage(parent);
    child->RegisterInMatrix();
    auto* elsewhere = new CMatrix_Storage(Commissioner());
    elsewhere->RegisterInMatrix();
    CmSignal* signal = MakeSignal("Cam");

    // One entry in the child counts in every folder above it: child, parent and the top folder can
    // all save, while the unrelated folder stays at zero.
    EXPECT_TRUE(child->AddTemplateEntry(signal));
    EXPECT_TRUE(child->CanSave());
    EXPECT_TRUE(parent->CanSave());
    EXPECT_TRUE(m_Folder->CanSave());
    // The bin got no template entry itself; it can save because its folder can.
    EXPECT_TRUE(m_Bin->CanSave());
    EXPECT_FALSE(elsewhere->CanSave());

    // The moved folder takes the count of its subtree along: the old parent drops from 1 to 0 and
    // the new one rises from 0 to 1.
    parent->SetParent(elsewhere);
    EXPECT_FALSE(m_Folder->CanSave());
    EXPECT_TRUE(elsewhere->CanSave());
    EXPECT_EQ(elsewhere->GetTemplateCount(), 1);

    child->GetTemplate().DeleteAll();
    // The template was emptied directly, so the folder has to be told to bring its own count and
    // those above it up to date. AddTemplateEntry() needs no such call.
    child->UpdateTemplateFlag();
    EXPECT_FALSE(child->CanSave());
    EXPECT_FALSE(parent->CanSave());
    EXPECT_FALSE(elsewhere->CanSave());
    EXPECT_EQ(elsewhere->GetTemplateCount(), 0);
}

TEST_F(StorageBins, SaveMergesTheTemplatesOfTheSubtree)
{
    m_Gpi->level = true;
    auto* sub = new CMatrix_Storage(m_Folder);
    sub->RegisterInMatrix();
    auto* idle = new CMatrix_Storage(m_Folder);  // no template entries: not entered
    idle->RegisterInMatrix();
    Switch(m_Out1, m_In1);
    m_Folder->AddTemplateEntry(m_Out1);
    sub->AddTemplateEntry(m_Out1);                                      // kind 1 again: merged
    // Signals capture a label for kinds 100 to 139, so 108 stands for label 8. The kind differs
    // from the connect's, which keeps this entry from being merged although the signal is the
    // same.
    sub->GetTemplate().Add(new CMatrix_StorageTemplateEntry(Commissioner(), m_Out1, 108));  // a label
    sub->UpdateTemplateFlag();
    sub->AddTemplateEntry(m_Gpi.get());
    m_Bin->CaptureEntries(nullptr, nullptr);
    // Four template entries give three stored ones, the folder's own before those of the
    // subfolder: connect, label, GPI.
    ASSERT_EQ(m_Bin->GetStoreEntryCount(), 3);
    EXPECT_NE(DynamicDowncast<CMatrix_StoreSignal>(m_Bin->GetStoreEntry(0)), nullptr);
    EXPECT_NE(DynamicDowncast<CMatrix_StoreSignalLabel>(m_Bin->GetStoreEntry(1)), nullptr);
    auto* gpi = DynamicDowncast<CMatrix_StoreGPI>(m_Bin->GetStoreEntry(2));
    ASSERT_NE(gpi, nullptr);
    // The GPI was high at the time of the save, so its entry is captured as Set.
    EXPECT_TRUE(gpi->IsSet());
    EXPECT_EQ(m_Bin->GetStoreEntry(0)->GetOwnerBin(), m_Bin);
    EXPECT_EQ(m_Bin->GetSavedTime(), m_Clock.Now());

    // A bin without a parent stays empty.
    CMatrix_StorageBin loose(Commissioner());
    loose.AddStoreEntry(new CMatrix_StoreGPI(Commissioner(), m_Gpi.get(), 2));
    // Without a parent there is no template to capture from, and the entry the bin held before is
    // dropped as well.
    loose.CaptureEntries(nullptr, nullptr);
    EXPECT_TRUE(loose.IsEmpty());
}

// A second save keeps an old connect object if its flags and mask still have the values a capture
// gives them, and then only refreshes its source. Here Out 1 and Out 4 qualify; Out 2 has other
// flags and Out 3 another mask, so both get new entries.
TEST_F(StorageBins, AResaveTakesOverTheConnectsAsTheCaptureLeftThem)
{
    CmSignal* out3 = MakeTarget("Out 3");
    CmSignal* out4 = MakeTarget("Out 4");
    for (CmSignal* target : {m_Out1, m_Out2, out3, out4})
    {
        Switch(target, m_In1);
        m_Folder->AddTemplateEntry(target);
    }
    m_Folder->AddTemplateEntry(m_Gpi.get());
    m_Bin->CaptureEntries(nullptr, nullptr);
    ASSERT_EQ(m_Bin->GetStoreEntryCount(), 5);
    // Remembers the entries of the first save. Replaced ones are only marked for deletion, so
    // these pointers stay readable as long as nothing purges them.
    std::vector<CMatrix_Store*> first;
    for (int i = 0; i < 5; ++i)
        first.push_back(m_Bin->GetStoreEntry(i));
    auto* flagged = static_cast<CMatrix_StoreSignal*>(first[1]);
    flagged->SetFlags(0x100);
    auto* masked = static_cast<CMatrix_StoreSignal*>(first[2]);
    masked->SetSlotMask(0x3);
    // A second entry of Out 1 at the end (as a loaded file may hold): not taken, deleted.
    CMatrix_StoreSignal* duplicate = AddConnect(m_Out1, m_In2);
    // Every target now has another source, so a connect that was taken over without being
    // refreshed would still show In 1.
    for (CmSignal* target : {m_Out1, m_Out2, out3, out4})
        Switch(target, m_In2);

    m_Bin->CaptureEntries(nullptr, nullptr);
    ASSERT_EQ(m_Bin->GetStoreEntryCount(), 5);
    struct Case
    {
        int index;
        CmSignal* target;
        bool taken;  // the first save's entry, not a new one
    };
    for (const Case& c : {Case{0, m_Out1, true}, Case{1, m_Out2, false}, Case{2, out3, false}, Case{3, out4, true}})
    {
        SCOPED_TRACE(c.index);
        auto* entry = DynamicDowncast<CMatrix_StoreSignal>(m_Bin->GetStoreEntry(c.index));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry == first[static_cast<size_t>(c.index)], c.taken);
        EXPECT_EQ(first[static_cast<size_t>(c.index)]->IsDeletePending(), !c.taken);
        EXPECT_EQ(entry->GetTarget(), c.target);
        EXPECT_EQ(entry->GetSource(), m_In2) << "the live source of now";
        EXPECT_EQ(entry->GetFlags(), kDefaultStoreTriggerFlags);
        EXPECT_EQ(entry->GetSlotMask(), ~uint64_t{0});
        EXPECT_EQ(entry->GetOwnerBin(), m_Bin);
        EXPECT_FALSE(entry->IsDeletePending());
    }
    EXPECT_NE(DynamicDowncast<CMatrix_StoreGPI>(m_Bin->GetStoreEntry(4)), nullptr);
    EXPECT_NE(m_Bin->GetStoreEntry(4), first[4]) << "only connects are taken over";
    EXPECT_TRUE(first[4]->IsDeletePending());
    EXPECT_TRUE(duplicate->IsDeletePending());

    // Fewer template entries: the bin shrinks to what the save captured.
    m_Folder->GetTemplate().DeleteAll();
    m_Folder->AddTemplateEntry(out4);
    // The entry of Out 4, now in slot 3, has to reappear in slot 0: entries are matched by target,
    // not by position.
    CMatrix_Store* kept = m_Bin->GetStoreEntry(3);
    m_Bin->CaptureEntries(nullptr, nullptr);
    ASSERT_EQ(m_Bin->GetStoreEntryCount(), 1);
    EXPECT_EQ(m_Bin->GetStoreEntry(0), kept);
    EXPECT_TRUE(first[0]->IsDeletePending());
}

TEST_F(StorageBins, MovesAndCopiesOfEntries)
{
    CMatrix_StorageBin source(Commissioner());
    source.AddStoreEntry(new CMatrix_StoreSignal(Commissioner(), m_Out1, m_In1));
    // Writing slot 2 leaves slot 1 empty, so the source has three slots but two entries.
    source.SetStoreEntryAt(2, new CMatrix_StoreGPI(Commissioner(), m_Gpi.get(), 2));
    AddConnect(m_Out2, m_In2);

    // Cloned before the entries leave the source; the clone gets its own two and serves the
    // replacing move further down.
    std::unique_ptr<CMatrix_StorageBin> clone(source.CloneBin());
    EXPECT_EQ(clone->GetStoreEntryCount(), 2) << "the empty slot is left out";
    EXPECT_EQ(clone->GetParent(), nullptr);

    m_Bin->AppendEntriesFrom(&source);
    // One entry was there and two are added: the gap in the source is not carried over.
    EXPECT_EQ(m_Bin->GetStoreEntryCount(), 3);
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(m_Bin->GetSavedTime(), 0u) << "appending does not stamp";
    EXPECT_EQ(m_Bin->GetStoreEntry(2)->GetOwnerBin(), m_Bin);

    // Taking replaces what the bin held, so the count falls from 3 to 2. Unlike appending, it also
    // stamps the saved time.
    m_Bin->TakeEntriesFrom(clone.get());
    EXPECT_EQ(m_Bin->GetStoreEntryCount(), 2);
    EXPECT_TRUE(clone->IsEmpty());
    EXPECT_EQ(m_Bin->GetSavedTime(), m_Clock.Now());
}

TEST_F(StorageBins, BothStoredFormsRoundTrip)
{
    m_Bin->Rename("Wide");
    m_Bin->SetRecorded(true);
    AddConnect(m_Out1, m_In1)->SetSlotMask(0x11);
    // Leaves slot 1 empty on purpose: unlike a clone, both stored forms have to keep the gap and
    // the positions around it.
    m_Bin->SetStoreEntryAt(2, new CMatrix_StoreSignalLabel(Commissioner(), m_Out2, 4, "Mic"));
    const ArchiveSetup setup{Commissioner(), nullptr, {CMatrix_Store::GetThisClass(),
                                                       CMatrix_StorageTemplateEntry::GetThisClass()}};
    for (bool byRsn : {false, true})
    {
        SCOPED_TRACE(byRsn ? "by RSN" : "by object");
        const std::string bytes = Build([&](CxArchive& ar) {
            byRsn ? m_Bin->SerializeByRsn(ar) : m_Bin->Serialize(ar);
        }, setup);
        CMatrix_StorageBin loaded;
        loaded.AttachCommissioner(Commissioner());  // taken by the root when read: let it go again
        Load(bytes, [&](CxArchive& ar) { byRsn ? loaded.SerializeByRsn(ar) : loaded.Serialize(ar); }, setup);
        EXPECT_EQ(loaded.GetName(), "Wide");
        EXPECT_TRUE(loaded.IsRecorded());
        EXPECT_EQ(loaded.GetParent(), m_Folder);
        ASSERT_EQ(loaded.GetStoreEntryCount(), 3);
        auto* connect = DynamicDowncast<CMatrix_StoreSignal>(loaded.GetStoreEntry(0));
        ASSERT_NE(connect, nullptr);
        EXPECT_EQ(connect->GetTarget(), m_Out1);
        EXPECT_EQ(connect->GetSlotMask(), 0x11u);
        EXPECT_EQ(connect->GetOwnerBin(), &loaded);
        EXPECT_EQ(loaded.GetStoreEntry(1), nullptr);
        auto* label = DynamicDowncast<CMatrix_StoreSignalLabel>(loaded.GetStoreEntry(2));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetText(), "Mic");
        // Reading made the live folder its parent. The object is a local, so it has to leave the
        // tree before it is destroyed.
        loaded.SetParent(nullptr);
        loaded.ClearEntries();
    }
}

TEST_F(StorageBins, TheRsnFormRefusesOtherClassesAndCountsBeyondTheBytes)
{
    const ArchiveSetup setup{Commissioner()};
    CMatrix_StorageBin empty(Commissioner());
    std::string bytes = Build([&](CxArchive& ar) { empty.SerializeByRsn(ar); }, setup);
    // The slot count is the last word: claim a million slots.
    bytes.replace(bytes.size() - 4, 4, std::string("\x40\x42\x0F\x00", 4));
    CMatrix_StorageBin loaded;
    loaded.AttachCommissioner(Commissioner());
    // The record holds no bytes for the slots it claims, so reading must end with the archive's
    // end-of-file error.
    EXPECT_EQ(Refusal(bytes, [&](CxArchive& ar) { loaded.SerializeByRsn(ar); }, setup), CArchiveException::endOfFile);

    // A slot of a class that is no stored entry.
    const std::string foreign = Build([&](CxArchive& ar) {
        empty.CMatrix_Storage::Serialize(ar);
        // Continues the folder part as a bin would: record version 2, not recorded, one slot. Only
        // the class that follows is wrong, so the refusal can't come from anything before it.
        ar << uint8_t{2} << false << int32_t{1};
        ar.WriteClass(CMatrix_StorageTemplateEntry::GetThisClass());
    }, setup);
    CMatrix_StorageBin other;
    other.AttachCommissioner(Commissioner());
    EXPECT_EQ(Refusal(foreign, [&](CxArchive& ar) { other.SerializeByRsn(ar); }, setup), CArchiveException::badClass);
}

TEST_F(StorageBins, BoxFilesBelongToTheirConfiguration)
{
    AddConnect(m_Out1, m_In1);
    const std::string bytes = Build([&](CxArchive& ar) { m_Bin->WriteBoxFile(ar); }, ArchiveSetup{Commissioner()});
    // Starts at a value other than 0, so the check below proves that a successful read sets it.
    int32_t error = -1;
    std::unique_ptr<Transitory_StorageBin> snapshot;
    Load(bytes, [&](CxArchive& ar) { snapshot = CMatrix_StorageBin::ReadBoxFile(ar, m_Root, error); },
         ArchiveSetup{Commissioner()});
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(snapshot->GetRsn(), m_Bin->GetRsn());
    EXPECT_EQ(snapshot->GetEntries().size(), 1u);

    // A second configuration has an identity of its own. The file is turned down with a null
    // result and code 612, not with an exception.
    CMatrix other;
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    EXPECT_EQ(CMatrix_StorageBin::ReadBoxFile(ar, other, error), nullptr);
    EXPECT_EQ(error, 612);
}

TEST_F(StorageBins, SyncRecords)
{
    AddConnect(m_Out1, m_In1);
    m_Bin->Touch(m_Clock.Now(), 2);
    CMemFile empty;
    {
        CxArchive reading(&empty, CArchive::load);
        // An archive opened for reading can't take a record; the call answers 0 and does not
        // throw.
        EXPECT_EQ(m_Bin->WriteSyncRecord(reading), 0);
    }
    std::string bytes = Build([&](CxArchive& ar) { EXPECT_EQ(m_Bin->WriteSyncRecord(ar), 32); });
    // Writing a record also leaves the bin with a snapshot of what was sent.
    ASSERT_NE(m_Bin->GetLastSnapshot(), nullptr);
    std::shared_ptr<Transitory_StorageBin> received;
    Load(bytes, [&](CxArchive& ar) { received = ReadServerSyncRecord(ar); });
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->GetStamp1(), m_Bin->GetStamp1());
    EXPECT_EQ(received->GetEntries().size(), 1u);

    bytes[2] = 1;  // version 1: another path of the link
    CMemFile file(bytes);
    CxArchive ar(&file, CArchive::load);
    EXPECT_EQ(ReadServerSyncRecord(ar), nullptr);
}

TEST_F(StorageBins, TheExportListsTheEntries)
{
    AddConnect(m_Out1, m_In1);
    CExpress root;
    m_Folder->ExportExpress(&root);
    ASSERT_EQ(root.GetChildren().size(), 1u);
    const auto* folder = dynamic_cast<const CExpressNode*>(root.GetChildren()[0].get());
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->GetTag(), 8577);
    const CExpressNode* bin = nullptr;
    // Found by tag and not by position, so other children of the folder node don't matter. The
    // nesting is 8577 for the folder, 8578 for the bin, 8215 for its list and 8216 for each entry.
    for (const auto& child : folder->GetChildren())
        if (child->GetTag() == 8578)
            bin = dynamic_cast<const CExpressNode*>(child.get());
    ASSERT_NE(bin, nullptr);
    const CExpressNode* entries = nullptr;
    for (const auto& child : bin->GetChildren())
        if (child->GetTag() == 8215)
            entries = dynamic_cast<const CExpressNode*>(child.get());
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->GetChildren().size(), 1u);
    EXPECT_EQ(entries->GetChildren()[0]->GetTag(), 8216);
}

TEST_F(StorageBins, FolderRecordsOfVersionsThreeToFive)
{
    const ArchiveSetup setup{Commissioner(), nullptr, {CMatrix_StorageTemplateEntry::GetThisClass()}};
    CmSignal* signal = MakeSignal("Cam");
    CBoxing_Core core(Commissioner());
    CBoxing_Space* space = core.AddSpace();
    for (uint8_t version : {3, 4, 5})
    {
        SCOPED_TRACE(int(version));
        const std::string bytes = Build([&](CxArchive& ar) {
            WriteEmptyBase(ar);
            ar << version << std::string("Old") << std::string("Second");
            ar.WriteObject(m_Folder);  // parent
            ar.WriteObject(nullptr);   // no default bin
            ar << uint64_t{777};
            // Fields have to follow in the order the reader expects: version 5 puts the bound
            // space ahead of the template, and version 4 goes straight to the template.
            if (version >= 5)
                ar.WriteObject(space);
            if (version >= 4)
            {
                CMatrix_StorageTemplate entries(&m_Watcher);
                entries.AddTemplateEntry(signal);
                entries.Serialize(ar);
            }
            else
            {
                ar.WriteCount(2);  // the old component list: the signal twice
                ar.WriteObject(signal);
                ar.WriteObject(signal);
            }
        }, setup);
        CMatrix_Storage loaded;
        loaded.AttachCommissioner(Commissioner());
        Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, setup);
        EXPECT_EQ(loaded.GetName(), "Old");
        EXPECT_EQ(loaded.GetSecondText(), "Second");
        EXPECT_EQ(loaded.GetParent(), m_Folder);
        EXPECT_EQ(loaded.GetBoundSpace(), version >= 5 ? space : nullptr);
        // Versions 4 and 5 write one template entry. Version 3 lists the same signal twice, and
        // both survive as entries.
        const int expected = version >= 4 ? 1 : 2;
        ASSERT_EQ(loaded.GetTemplate().GetSize(), expected);
        EXPECT_EQ(loaded.GetTemplate().GetAt(0)->GetCaptureKind(), 1);
        // The repeated signal gets kind 0, for which a signal captures nothing, so a save still
        // yields one connect.
        if (expected == 2)
            EXPECT_EQ(loaded.GetTemplate().GetAt(1)->GetCaptureKind(), 0);
        EXPECT_TRUE(m_Folder->CanSave()) << "the parent counts the loaded folder's entries";
        EXPECT_NE(m_Folder->GetChildren().IndexOf(&loaded), -1);
        // Takes the local folder out of the live tree before it is destroyed, and brings the
        // parent's count back to zero for the next version.
        loaded.SetParent(nullptr);
        EXPECT_FALSE(m_Folder->CanSave());
    }
}

TEST_F(StorageBins, BinRecordsOfVersionsZeroToTwo)
{
    const ArchiveSetup setup{Commissioner(), nullptr, {CMatrix_Store::GetThisClass()}};
    // A bin record begins with a complete folder record, so a plain folder can write that part and
    // the rest is added by hand for each version.
    CMatrix_Storage plain(Commissioner());  // the folder part of a bin
    plain.Rename("Old");
    CMatrix_StoreSignal entry(Commissioner(), m_Out1, m_In1);
    for (uint8_t version : {0, 1, 2})
    {
        SCOPED_TRACE(int(version));
        const std::string bytes = Build([&](CxArchive& ar) {
            plain.Serialize(ar);
            ar << version;
            // Version 0 ends after its number, version 1 adds the entry list, and version 2 puts
            // the recorded flag in front of that list.
            if (version >= 2)
                ar << true;
            if (version >= 1)
            {
                ar.WriteCount(1);
                ar.WriteObject(&entry);
            }
        }, setup);
        CMatrix_StorageBin loaded;
        loaded.AttachCommissioner(Commissioner());
        Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, setup);
        EXPECT_EQ(loaded.GetName(), "Old");
        EXPECT_EQ(loaded.IsRecorded(), version >= 2);
        EXPECT_EQ(loaded.GetStoreEntryCount(), version >= 1 ? 1 : 0);
        if (version >= 1)
            EXPECT_EQ(loaded.GetStoreEntry(0)->GetOwnerBin(), &loaded);
        // The plain folder has no parent, so the loaded bin did not join the tree and only its
        // entries have to be released.
        loaded.ClearEntries();
    }
}

TEST_F(StorageBins, ABoxFileOfForeignClassesIsRefused)
{
    // The file carries the right identity, so reading gets past the check of the configuration and
    // reaches the object, whose class is then refused by an exception.
    const platform::Guid identity = m_Root.GetConfigurationId();
    const std::string bytes = Build([&](CxArchive& ar) {
        ar << uint16_t{0};
        ar.Write(&identity, sizeof identity);
        CMatrix_StorageTemplateEntry foreign(Commissioner(), m_Out1, 1);
        ar.WriteObject(&foreign);
    }, ArchiveSetup{Commissioner()});
    int32_t error = 0;
    EXPECT_EQ(Refusal(bytes, [&](CxArchive& ar) { CMatrix_StorageBin::ReadBoxFile(ar, m_Root, error); },
                      ArchiveSetup{Commissioner()}),
              CArchiveException::badClass);
}

TEST_F(StorageBins, RandomRsnRecordsGiveTheArchiveErrorOrLoad)
{
    const ArchiveSetup setup{Commissioner()};
    AddConnect(m_Out1, m_In1);
    m_Bin->AddStoreEntry(new CMatrix_StoreGPI(Commissioner(), m_Gpi.get(), 2));
    const std::string good = Build([&](CxArchive& ar) { m_Bin->SerializeByRsn(ar); }, setup);
    const int refused = storage_test::CountRefusedDamagedCopies(good, setup, 300, 6, [&](CxArchive& ar) {
        CMatrix_StorageBin loaded;
        loaded.AttachCommissioner(Commissioner());
        // Also runs when reading throws halfway: a bin that already has a parent or some entries
        // is detached and emptied. Being declared after the bin, it is destroyed before it.
        struct Cleanup
        {
            CMatrix_StorageBin& bin;
            ~Cleanup()
            {
                bin.SetParent(nullptr);
                bin.ClearEntries();
            }
        } cleanup{loaded};
        loaded.SerializeByRsn(ar);
    });
    // A damaged copy may still form a valid record, so one refusal is enough; the test does not
    // ask that all copies fail.
    EXPECT_GT(refused, 0);
}

TEST_F(StorageBins, DeleteTakesTheWholeSubtreeOutOfTheConfiguration)
{
    auto* sub = new CMatrix_Storage(m_Folder);
    sub->RegisterInMatrix();
    sub->CreateBin();
    auto* other = new CMatrix_Storage(Commissioner());
    other->RegisterInMatrix();
    // The list counts bins as well as folders: "Studio" and its default bin, the subfolder and its
    // bin, and the unrelated folder. Deleting "Studio" takes out the first four.
    EXPECT_EQ(m_Root.GetStorages().GetCount(), 5);
    m_Folder->Delete();
    ASSERT_EQ(m_Root.GetStorages().GetCount(), 1);
    EXPECT_EQ(m_Root.GetStorages().GetHead(), other);
    // Deleted components are kept until a purge. After this call the fixture's folder and bin
    // pointers must not be used any more.
    CComponent::PurgeDeletedComponents(true);
}

}  // namespace storage_bin_test
