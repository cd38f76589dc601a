// The run-time state kinds: what a close and a reopen bring back, the stored forms, and files
// that are damaged or hostile.

#include <gtest/gtest.h>

#include <random>

#include "core/cx_archive.h"
#include "core/test_support.h"
#include "document/key_attachments.h"
#include "document/locks_and_alarms.h"
#include "document/persistent_gpos.h"
#include "document/run_time_test_support.h"
#include "document/storage_groups.h"
#include "document/tombstone_file.h"
#include "engine/queued_gpis.h"
#include "model/layer.h"
#include "model/signal_lock.h"
#include "model/tombstone.h"
#include "platform/file_util.h"

namespace state_kinds_test {

using run_time_test::CRunTimeFixture;
using run_time_test::CTestBin;
using run_time_test::CTestGpi;
using run_time_test::CTestKey;
using test_support::Hex;
using test_support::U16;
using test_support::U32;

// The low half goes first: 0x0102030405060708 becomes U32(0x05060708) followed by U32(0x01020304).
std::string U64(uint64_t value) { return U32(static_cast<uint32_t>(value)) + U32(static_cast<uint32_t>(value >> 32)); }
// Keeps the low 32 bits, so the expected bytes built with it assume components whose RSN fits in
// 32 bits.
std::string Rsn(const CMatrix_Component* component) { return U32(static_cast<uint32_t>(component->GetRsn().GetValue())); }

// Fixture for the state kinds. Tests either save, close and reopen one configuration through
// m_Path, or swap in a new configuration and call a kind's loader directly with the store of the
// previous one.
class StateKindsTest : public CRunTimeFixture
{
protected:
    void SetUp() override
    {
        CRunTimeFixture::SetUp();
        m_Path = m_Folder.Path() / "Studio.zez";
    }

    /// A layer with two targets and two sources.
    void BuildStudio()
    {
        // The signals are added in the order Out 1, In 1, Out 2, In 2. The stored-form test walks
        // the same array, so it does not depend on that order, but the lookups by name depend on
        // the texts.
        CMatrix& root = Root();
        root.SetLayerCount(1);
        auto* layer = new CmLayer(Commissioner());
        layer->SetName("Video");
        layer->SetTargetCount(2);
        layer->SetSourceCount(2);
        layer->ResizeSlots();
        root.GetLayers().SetAt(0, layer);
        for (int i = 0; i < 2; ++i)
        {
            auto* target = new CmSignal(Commissioner());
            target->SetName("Out " + std::to_string(i + 1));
            target->SetTargetLayer(layer, i);
            root.GetSignals().Add(target);
            auto* source = new CmSignal(Commissioner());
            source->SetName("In " + std::to_string(i + 1));
            source->SetSourceIndex(layer, i);
            root.GetSignals().Add(source);
        }
    }
    CmSignal* Signal(const std::string& name) { return document_test::SignalNamed(Root(), name); }
    // Returns a copy, which holds its own root and identity text. A test can keep it across
    // ReplaceWithNewConfiguration and still reach the files of the configuration that was closed.
    CStateFileStore Store() { return Document().GetStateFiles(); }

    /// Closes the configuration (its due state files are written) and opens it again later.
    void CloseAndReopen(uint64_t laterMs)
    {
        // An ASSERT in a helper leaves just the helper, not the test that called it; the test then
        // goes on and fails at its own checks.
        ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
        // Moving the clock while the configuration is closed lets a test tell times set by the
        // load from times set before the close.
        m_Clock.Advance(laterMs);
        ASSERT_TRUE(Document().OnOpenDocument(m_Path));
        RunQueues();
    }
    /// A new configuration of the process in place of the open one (same data root).
    void ReplaceWithNewConfiguration()
    {
        // Components of the closed configuration must not be used after this. Tests that need them
        // again note their RSNs first and give those to newly made ones, because the state files
        // refer to components by RSN.
        ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
        Document().OnNewDocument();
    }

    std::filesystem::path m_Path;
};

TEST_F(StateKindsTest, LabelsLocksAndAlarmsComeBackAfterCloseAndReopen)
{
    BuildStudio();
    // Saved before the labels, locks and alarm exist, so whatever returns after the reopen must
    // come from the state files and not from the configuration.
    ASSERT_TRUE(Document().OnSaveDocument(m_Path));
    CmSignal* out1 = Signal("Out 1");
    CmSignal* out2 = Signal("Out 2");
    CmSignal* in1 = Signal("In 1");
    const uint64_t t = m_Clock.Now();

    // Run-time changes after the configuration was saved.
    ASSERT_TRUE(out1->SetLabelStamped(2, "Camera 1", t + 1));
    // Both outputs are locked by the same input. The lock of Out 1 is the control that has to
    // survive, while the lock of Out 2 is deleted below.
    ASSERT_TRUE(out1->Lock(CmSignal_Lock::eeTargetLock, in1, false, false, false));
    ASSERT_TRUE(out2->Lock(CmSignal_Lock::eeTargetLock, in1, false, false, false));
    Document().ReportSignalledEvent(in1, t + 2, true);
    CmReportingEvent* alarm = Root().FindOpenReportingEvent(in1);
    ASSERT_NE(alarm, nullptr);
    // Puts the alarm into processing by an operator, the state that must be gone after the
    // restart.
    Document().ProcessReportingEntry(t + 3, in1, nullptr, "Operator");
    ASSERT_EQ(Document().FlushStateSaves(), 0);

    // The lock of Out 2 is deleted, but an older SignalLocks file still holds it.
    const std::filesystem::path locks = Store().StateFilePath(eeStateSave_SignalLocks, "dat");
    // Read while the file still lists both locks; the flush after the deletion rewrites it without
    // the second one.
    const std::string oldLocks = document_test::ReadAll(locks);
    std::vector<CmSignal_Lock*> held = out2->GetState()->GetLocks();
    ASSERT_EQ(held.size(), 1u);
    // Copied now because the lock is gone after the next line, while the log check after the
    // reopen needs its text.
    const std::string deletedLock = held[0]->GetDescription();
    Root().DeleteSignalLock(held[0]);
    ASSERT_EQ(Document().FlushStateSaves(), 0);
    // WriteFileAtomic returns an error code, so false means success. The old locks file now stands
    // beside a newer Tombstones file, and the load has to let the tombstone win.
    ASSERT_FALSE(platform::WriteFileAtomic(locks, oldLocks));

    CloseAndReopen(60000);
    const uint64_t loadStart = m_Clock.Now();
    // The earlier pointers belonged to the closed configuration, so each signal is looked up
    // again.
    out1 = Signal("Out 1");
    out2 = Signal("Out 2");
    in1 = Signal("In 1");
    EXPECT_EQ(out1->GetLabel(2, false), "Camera 1");
    EXPECT_TRUE(out1->IsLockedBy(in1));
    EXPECT_FALSE(out2->IsLockedBy(in1));
    EXPECT_NE(Log().find("Tombstoned Lock Detected: \"" + deletedLock + "\""), std::string::npos) << Log();

    // The alarm that was open at the close returns as one closed entry: it ends at the time of the
    // load, which equals loadStart because the test clock moves only when advanced.
    ASSERT_EQ(Root().GetReportingEvents().GetCount(), 1);
    auto* entry = DynamicDowncast<CmReportingEvent>(Root().GetReportingEvents().GetHead());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetOrigin(), in1);
    EXPECT_EQ(entry->GetText1(), "(System Restart)");
    EXPECT_EQ(entry->GetClearedTime(), loadStart);
    EXPECT_EQ(entry->GetSignalTime(), 0u) << "no processing lock survives the restart";
    EXPECT_EQ(Root().FindOpenReportingEvent(in1), nullptr);

    // Loading saved nothing of these kinds again.
    EXPECT_EQ(Root().GetSaveTimer(CMatrix::eeSaveTimer_Labels).remaining, 0);
    EXPECT_EQ(Root().GetSaveTimer(CMatrix::eeSaveTimer_Tombstones).remaining, 0);
}

TEST_F(StateKindsTest, LabelsOnlyInTheConfigurationIgnoreTheLabelsFile)
{
    BuildStudio();
    Document().GetHeader().labelsOnlyInConfiguration = true;
    ASSERT_TRUE(Signal("Out 1")->SetLabelStamped(2, "Configured", m_Clock.Now()));
    ASSERT_TRUE(Document().OnSaveDocument(m_Path));
    // Set after the configuration was saved and stamped one tick later, so "Run time" could return
    // only by way of a state file.
    ASSERT_TRUE(Signal("Out 1")->SetLabelStamped(2, "Run time", m_Clock.Now() + 1));
    CloseAndReopen(1000);
    EXPECT_EQ(Signal("Out 1")->GetLabel(2, false), "Configured");
}

// Three keys are stored with Out 2 at time t and then set back to Out 1. Only the first, a Mimic
// key whose own time is older than t, may take the stored attachment.
TEST_F(StateKindsTest, AMimicKeyTakesTheNewerAttachmentOfTheFile)
{
    BuildStudio();
    CmSignal* out1 = Signal("Out 1");
    CmSignal* out2 = Signal("Out 2");
    struct SKey
    {
        int32_t function;
        bool configurationNewer;  // the key changed again after the file was written
        CmSignal* expected;
    };
    const SKey keys[] = {
        {kKeyFunctionMimic, false, out2},
        {kKeyFunctionMimic, true, out1},
        {1, false, out1},  // not a Mimic key
    };
    std::vector<CTestKey*> made;
    const uint64_t t = m_Clock.Now();
    for (const SKey& key : keys)
    {
        auto* component = new CTestKey(Commissioner(), key.function);
        Root().GetModules().AddTail(component);
        component->SetAttachedComponent(out2);  // re-pointed at run time
        // Gives the key the time t that goes into the file; the comparison at load is made against
        // it.
        Root().TouchComponent(component, t, 0);
        made.push_back(component);
    }
    ASSERT_TRUE(SavePanelAttachments(Root(), Store()));

    // What the configuration file would bring: the old attachment, older (or newer) than the file.
    for (size_t i = 0; i < std::size(keys); ++i)
    {
        made[i]->SetAttachedComponent(out1);
        // One tick either side of the stored t: t - 1 lets the file win and t + 1 keeps the key's
        // own attachment.
        made[i]->SetStateTime(keys[i].configurationNewer ? t + 1 : t - 1);
    }
    // The result counts the keys that were changed, so the two that keep Out 1 are not in it.
    EXPECT_EQ(LoadPanelAttachments(Root(), Store()), 1);
    for (size_t i = 0; i < std::size(keys); ++i)
        EXPECT_EQ(made[i]->GetKeyAttachment(), keys[i].expected) << i;
    EXPECT_EQ(made[0]->GetStateTime().GetValue(), t) << "the key takes the stored time";
}

TEST_F(StateKindsTest, APersistentGpoComesBackAtOneWithTheStartupOriginAndItsTime)
{
    CTestGpi* relay = MakeGpi(eeGpiTable_Outputs, 7, "Relay");
    relay->persistent = true;
    CTestGpi* lamp = MakeGpi(eeGpiTable_Outputs, 8, "Lamp");
    lamp->persistent = true;
    const uint64_t t = m_Clock.Now();
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 7, 1, "Panel", t + 1));
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 8, 1, "Panel", t + 2));
    RunQueues();
    // Lamp ends at 0 after having been at 1, which shows that the last value decides about the
    // replay and not the fact that it was once set.
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 8, 0, "Panel", t + 3));  // 1 then 0
    RunQueues();
    ASSERT_EQ(Document().FlushStateSaves(), 0);
    const CStateFileStore store = Store();
    // Taken before the replacement, which ends the life of relay and lamp.
    const RSN relayRsn = relay->GetRsn();
    const RSN lampRsn = lamp->GetRsn();

    ReplaceWithNewConfiguration();
    for (const auto& [rsn, number] : {std::pair{relayRsn, 7}, std::pair{lampRsn, 8}})
    {
        CTestGpi* gpi = MakeGpi(eeGpiTable_Outputs, number, number == 7 ? "Relay" : "Lamp");
        gpi->persistent = true;
        // The stored RSN has to be set before AddToRsnMap, since the loader finds the GPI through
        // that map.
        gpi->SetRsn(rsn);
        Root().AddToRsnMap(gpi);
    }
    EXPECT_EQ(LoadPersistentGpos(Root(), store), 1) << "only the GPO saved at 1 is replayed";
    RunQueues();
    EXPECT_EQ(Document().LookupGpiState(eeGpiTable_Outputs, 7)->IsSet(), 1);
    // The replay keeps the time of the original change, t + 1, and does not stamp the time of the
    // load.
    EXPECT_EQ(Document().LookupGpiState(eeGpiTable_Outputs, 7)->GetAppliedTime(), t + 1);
    EXPECT_EQ(Document().LookupGpiState(eeGpiTable_Outputs, 8)->IsSet(), 0);
    EXPECT_NE(Log().find("{GPI: Relay} Startup\r\n"), std::string::npos) << Log();
    EXPECT_EQ(Root().GetSaveTimer(CMatrix::eeSaveTimer_PersistentGPOs).remaining, 0);

    // After the replay a change is saved again: the loaded snapshot is in the saved list.
    m_Clock.Advance(10);
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 7, 0, "Panel", m_Clock.Now()));
    RunQueues();
    EXPECT_GT(Root().GetSaveTimer(CMatrix::eeSaveTimer_PersistentGPOs).remaining, 0);
}

// A start-up request carries kStartupRequestTime, which is older than real changes. Output 1 has
// had no change and takes the value 1, while input 2 has had a report at 0 and keeps it.
TEST_F(StateKindsTest, AStartupValueLosesAgainstAnyRealChange)
{
    CTestGpi* a = MakeGpi(eeGpiTable_Outputs, 1, "A");
    a->setOnStartup = true;
    CTestGpi* b = MakeGpi(eeGpiTable_Inputs, 2, "B");
    b->setOnStartup = true;
    // A driver reports input 2 at 0: nothing to post (0 is what the entry has), but its time
    // counts against the older start-up request.
    EXPECT_FALSE(QueueGpiChange(nullptr, eeGpiTable_Inputs, 2, 0, "Driver", m_Clock.Now()));
    // Has to come after the driver's report, as the test is about a request that meets an entry
    // with a newer time.
    ApplyStartupGpis(Root());
    RunQueues();
    EXPECT_EQ(Document().LookupGpiState(eeGpiTable_Outputs, 1)->IsSet(), 1);
    EXPECT_EQ(Document().LookupGpiState(eeGpiTable_Outputs, 1)->GetAppliedTime(), kStartupRequestTime);
    EXPECT_EQ(Document().LookupGpiState(eeGpiTable_Inputs, 2)->IsSet(), 0);
}

// The snapshots are stored with stamp 100 and meet bins stamped 50, 100 and 200. Only 50 < 100
// restores; at 100 the times are equal and the configuration's bin stays.
TEST_F(StateKindsTest, OnlyASnapshotStrictlyNewerThanItsBinIsRestored)
{
    CTestBin* bins[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        bins[i] = new CTestBin(Commissioner());
        bins[i]->texts[0] = "Saved " + std::to_string(i);
        bins[i]->stamp1 = 100;
        Root().GetStorages().AddTail(bins[i]);
        // Called after the text and stamp are set, because the snapshot records the bin as it is
        // at this moment.
        UpdateStorageGroupSnapshot(Root(), bins[i]);
    }
    ASSERT_TRUE(SaveStorageGroups(Root(), Store()));
    const CStateFileStore store = Store();
    RSN rsns[3];
    for (int i = 0; i < 3; ++i)
        rsns[i] = bins[i]->GetRsn();

    ReplaceWithNewConfiguration();
    const uint64_t stamps[3] = {50, 100, 200};  // the configuration's bins: older, equal, newer
    for (int i = 0; i < 3; ++i)
    {
        bins[i] = new CTestBin(Commissioner());
        // The same RSN links the new bin to its stored snapshot; with an RSN of its own the bin
        // would not be matched.
        bins[i]->SetRsn(rsns[i]);
        Root().AddToRsnMap(bins[i]);
        bins[i]->texts[0] = "Configured " + std::to_string(i);
        bins[i]->stamp1 = stamps[i];
        Root().GetStorages().AddTail(bins[i]);
    }
    // Counts restored bins, here just the first, whereas the snapshot count further down covers
    // all three.
    EXPECT_EQ(LoadStorageGroups(Root(), store, false), 1);
    EXPECT_EQ(bins[0]->texts[0], "Saved 0");
    EXPECT_EQ(bins[1]->texts[0], "Configured 1");
    EXPECT_EQ(bins[2]->texts[0], "Configured 2");
    EXPECT_EQ(CountStorageGroupSnapshots(Root()), 3u);
    // Every bin has a snapshot that equals it now: the next save writes the configured ones.
    EXPECT_GT(Root().GetSaveTimer(CMatrix::eeSaveTimer_StorageGroups).remaining, 0);
}

TEST_F(StateKindsTest, TombstonesAgeAfterSixtyDaysButStillApply)
{
    BuildStudio();
    CmSignal* out1 = Signal("Out 1");
    ASSERT_TRUE(out1->Lock(CmSignal_Lock::eeTargetLock, Signal("In 1"), false, false, false));
    CmSignal_Lock* live = out1->GetState()->GetLocks().at(0);
    const RSN liveRsn = live->GetRsn();
    const uint64_t now = m_Clock.Now();
    // Times count in units of 100 nanoseconds: 86,400 seconds times 10,000,000 is 864,000,000,000.
    // The 10,000,000 added below is therefore one second.
    constexpr uint64_t kDay = 864'000'000'000ULL;

    // A 61-day-old tombstone of the live lock, a fresh one, one stamped a second in the future.
    std::vector<std::unique_ptr<CTombstone>> stones;
    for (const auto& [rsn, time] : {std::pair{liveRsn.GetValue(), now - 61 * kDay}, std::pair{uint64_t{0x1111}, now - kDay},
                                    std::pair{uint64_t{0x2222}, now + 10'000'000}})
    {
        stones.push_back(std::make_unique<CTombstone>(RSN(rsn), true));
        // Replaces the time the tombstone was made with, so that age can be tested without moving
        // the clock.
        stones.back()->SetTime(time);
    }
    // Writes the file by hand in the form LoadTombstones reads, a count followed by the objects.
    // The stones stay owned by the vector, and Save calls the writer before it returns.
    ASSERT_FALSE(Store().Save(eeStateSave_Tombstones, 1, [&](CxArchive& ar) {
        ar.WriteCount(stones.size());
        for (const auto& stone : stones)
            ar.WriteObject(stone.get());
    }));

    // All three count as applied, the aged one included. Its time is too old to keep, but it must
    // still remove a lock that came back from an older file.
    EXPECT_EQ(LoadTombstones(Root(), Store()), 3);
    EXPECT_TRUE(out1->GetState()->GetLocks().empty()) << "the old tombstone still deletes the live lock";
    EXPECT_TRUE(Root().IsTombstoned(liveRsn)) << "the deletion made a fresh tombstone";
    EXPECT_TRUE(Root().IsTombstoned(RSN(0x1111)));
    EXPECT_TRUE(Root().IsTombstoned(RSN(0x2222))) << "a partner clock ahead of ours makes no dead tombstone";

    // PackTombstones: live ones newer than the time given; the newest time comes back.
    CMemFile memory;
    CxArchive ar(&memory, CArchive::store);
    uint64_t since = 0;
    // Three are packed: the fresh tombstone of the lock, 0x1111 and 0x2222. The newest time is
    // that of 0x2222, so the next call with it finds nothing newer, returns 0 and sets the time to
    // 0.
    EXPECT_EQ(Root().PackTombstones(ar, since), 3);
    EXPECT_EQ(since, now + 10'000'000);
    EXPECT_EQ(Root().PackTombstones(ar, since), 0);
    EXPECT_EQ(since, 0u);
}

// Pins the exact bytes of four kinds, so a change of layout that would make existing files
// unreadable fails here, even if save and load still agree with each other.
TEST_F(StateKindsTest, StoredFormsOfTheSmallKinds)
{
    BuildStudio();
    CmSignal* out1 = Signal("Out 1");
    CmSignal* out2 = Signal("Out 2");
    // Eight different bytes, so a swapped half or byte order shows up in the comparison.
    const uint64_t t = 0x0102030405060708ULL;
    ASSERT_TRUE(out1->SetLabelStamped(3, "Cam", t));
    auto* key = new CTestKey(Commissioner(), kKeyFunctionMimic);
    Root().GetModules().AddTail(key);
    key->SetAttachedComponent(out2);
    Root().TouchComponent(key, t, 0);
    CTestGpi* gpo = MakeGpi(eeGpiTable_Outputs, 3, "Relay");
    gpo->persistent = true;
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 3, 1, "x", t));
    RunQueues();

    const CStateFileStore store = Store();
    ASSERT_TRUE(SaveLabels(Root(), store));
    ASSERT_TRUE(SavePanelAttachments(Root(), store));
    ASSERT_TRUE(SavePersistentGpos(Root(), store));
    // Compared as hex text, which keeps a mismatch readable in the test output.
    const auto bytes = [&](EStateSaveKind kind) { return Hex(document_test::ReadAll(store.StateFilePath(kind, "dat"))); };

    // Labels: each signal of the array, its labels, 0xFFFF; then a null RSN.
    std::string labels = U16(1);
    for (CMatrix_Component* signal : Root().GetSignals())
    {
        labels += Rsn(signal);
        if (signal == out1)
            labels += U16(3) + U64(t) + test_support::Bytes("FF FE FF 03 43 00 61 00 6D 00");
        // The end mark is written for signals without labels too, so each signal of the array
        // takes up at least its RSN and this word.
        labels += U16(0xFFFF);
    }
    labels += U32(0);
    EXPECT_EQ(bytes(eeStateSave_Labels), Hex(labels));

    // ButtonOverride: key, time, record version 1, key function, attached; a null RSN.
    EXPECT_EQ(bytes(eeStateSave_PanelAttachments),
              Hex(U16(1) + Rsn(key) + U64(t) + U16(1) + U32(kKeyFunctionMimic) + Rsn(out2) + U32(0)));

    // PersistentGPOs: count, the snapshot object (class record, then int32 0, RSN, time, value).
    EXPECT_EQ(bytes(eeStateSave_PersistentGPOs),
              Hex(U16(0) + U16(1) + std::string("\xFF\xFF", 2) + U16(1) + U16(21) + "Transitory_GPIO_state" + U32(0) +
                  Rsn(gpo) + U64(t) + U32(1)));

    // Tombstones: count, the tombstone object (schema byte 1, RSN, time, persistent).
    m_Clock.Advance(1);
    // The key's tombstone comes last, after the attachments file was compared, and is stamped with
    // the clock's current time, which the expected bytes repeat.
    Root().AddTombstone(key, true);
    ASSERT_TRUE(SaveTombstones(Root(), store));
    // The object starts with the archive's record for a class met for the first time: 0xFFFF, the
    // schema, then the length and text of the class name. That is why 10 stands before
    // "CTombstone" and 21 before "Transitory_GPIO_state".
    EXPECT_EQ(bytes(eeStateSave_Tombstones), Hex(U16(1) + U16(1) + std::string("\xFF\xFF", 2) + U16(1) + U16(10) +
                                                  "CTombstone" + test_support::Bytes("01") + Rsn(key) +
                                                  U64(m_Clock.Now()) + test_support::Bytes("01")));
}

// Files cut at every length, and randomised, end their own load and nothing else.
TEST_F(StateKindsTest, DamagedAndRandomFilesAreRefusedCleanly)
{
    BuildStudio();
    CmSignal* out1 = Signal("Out 1");
    // From here each kind gets at least one entry. A file with nothing but its version word would
    // leave the cuts below little to test, which the size check in the loop guards against.
    ASSERT_TRUE(out1->SetLabelStamped(3, "Cam", m_Clock.Now()));
    ASSERT_TRUE(out1->Lock(CmSignal_Lock::eeTargetLock, Signal("In 1"), false, false, false));
    Document().ReportSignalledEvent(Signal("In 1"), m_Clock.Now(), true);
    auto* key = new CTestKey(Commissioner(), kKeyFunctionMimic);
    Root().GetModules().AddTail(key);
    key->SetAttachedComponent(Signal("Out 2"));
    Root().TouchComponent(key, m_Clock.Now(), 0);
    Root().ScheduleAttachmentsSave();
    CTestGpi* gpo = MakeGpi(eeGpiTable_Outputs, 3, "Relay");
    gpo->persistent = true;
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Outputs, 3, 1, "x", 0));
    auto* bin = new CTestBin(Commissioner());
    bin->texts[0] = "Preset";
    Root().GetStorages().AddTail(bin);
    UpdateStorageGroupSnapshot(Root(), bin);
    Root().AddTombstone(key, true);
    // The queued GPO change has to be applied before the flush, or its value would not be in the
    // file.
    RunQueues();
    ASSERT_EQ(Document().FlushStateSaves(), 0);

    struct SKind
    {
        EStateSaveKind kind;
        // Returns nothing on purpose: a cut or mangled file may load in part or not at all. The
        // test fails if a load crashes or lets an exception out.
        std::function<void()> load;
    };
    const CStateFileStore store = Store();
    CMatrix& root = Root();
    const SKind kinds[] = {
        {eeStateSave_Labels, [&] { LoadLabels(root, store); }},
        {eeStateSave_PanelAttachments, [&] { LoadPanelAttachments(root, store); }},
        {eeStateSave_Tombstones, [&] { LoadTombstones(root, store); }},
        {eeStateSave_SignalLocks, [&] { LoadSignalLocks(root, store); }},
        {eeStateSave_Reporting, [&] { LoadReporting(root, store); }},
        {eeStateSave_PersistentGPOs, [&] { LoadPersistentGpos(root, store); }},
        {eeStateSave_StorageGroups, [&] { LoadStorageGroups(root, store, false); }},
    };
    // A fixed seed, used without a distribution, draws the same numbers on every run and platform,
    // so a failing round can be repeated.
    std::mt19937 random(19);
    for (const SKind& kind : kinds)
    {
        const std::filesystem::path dat = store.StateFilePath(kind.kind, "dat");
        const std::string saved = document_test::ReadAll(dat);
        ASSERT_GT(saved.size(), 2u) << CStateFileStore::KindWord(kind.kind);
        // Covers the empty file up to one byte short of the whole; a 10-byte file is loaded at
        // lengths 0 to 9.
        for (size_t cut = 0; cut < saved.size(); ++cut)
        {
            ASSERT_FALSE(platform::WriteFileAtomic(dat, saved.substr(0, cut)));
            kind.load();
        }
        for (int round = 0; round < 200; ++round)
        {
            std::string mangled = saved;
            // random() % 4 is 0 to 3, so one to four bytes are overwritten. A draw may hit the
            // same place twice or write the value already there, so a round can leave the file
            // valid.
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
                mangled[random() % mangled.size()] = static_cast<char>(random());
            ASSERT_FALSE(platform::WriteFileAtomic(dat, mangled));
            kind.load();
        }
        ASSERT_FALSE(platform::WriteFileAtomic(dat, saved));
    }
    // Mangled files may have queued changes of their own; running them checks that what was taken
    // from such a file can also be processed.
    RunQueues();
    EXPECT_NE(Log().find("Load Failed on \""), std::string::npos);
}

}  // namespace
