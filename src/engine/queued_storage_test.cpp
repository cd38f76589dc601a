/*
 * Drives storage requests (load, save, sync) through the request queues and checks what reaches
 * the bins, the partner messages and the log. Each test queues its requests first and then calls
 * RunQueues, so nothing may be checked before that call. The fixture's zone flag decides whether a
 * load runs here or leaves as a message. Bins record their operations in a list that grows through
 * the whole test, and later checks therefore repeat the earlier entries.
 */
#include "engine/queued_storage.h"

#include <gtest/gtest.h>

#include "core/test_support.h"
#include "document/run_time_test_support.h"
#include "document/storage_groups.h"
#include "model/signal.h"
#include "model/transitory_storage.h"
#include "panels/model/panel_runtime_seam.h"
#include "storage/storage_bin.h"
#include "storage/storage_services.h"
#include "storage/stored_entries.h"

namespace queued_storage_test {

using run_time_test::CRunTimeFixture;
using run_time_test::CTestBin;
using test_support::Bytes;
using test_support::Hex;
using test_support::U16;
using test_support::U32;

// Serves as the requester of the queued operations. Its two names make up the "{Key: K1}" that the
// log checks look for.
class CKeyStandIn : public CMatrix_Component
{
public:
    using CMatrix_Component::CMatrix_Component;
    std::string GetTypeName() const override { return "Key"; }
    std::string GetDisplayName() const override { return "K1"; }
};

// Gives each test a bin "Preset 1" with stamp 100 and a key to act as requester, both linked into
// the component tree under Root().
class QueuedStorageTest : public CRunTimeFixture
{
protected:
    void SetUp() override
    {
        CRunTimeFixture::SetUp();
        m_Bin = MakeBin("Preset 1", 100);
        m_Key = new CKeyStandIn(Commissioner());
        Root().GetModules().AddTail(m_Key);
    }
    // The name goes to texts[0], which the report lines print, and the stamp to stamp1, which
    // decides whether a sync applies. The bin is linked into Root's storages, and callers here do
    // not delete the returned pointer.
    CTestBin* MakeBin(const std::string& name, uint64_t stamp)
    {
        auto* bin = new CTestBin(Commissioner());
        bin->texts[0] = name;
        bin->stamp1 = stamp;
        Root().GetStorages().AddTail(bin);
        return bin;
    }
    /// A component reference of a partner entry: byte 1 and the RSN, byte 0 for none.
    static std::string Reference(const CMatrix_Component* component)
    {
        // Without a component the reference is one byte long and no RSN follows, so the fields
        // after it move up by four bytes.
        return component ? Bytes("01") + U32(static_cast<uint32_t>(component->GetRsn().GetValue())) : Bytes("00");
    }

    CTestBin* m_Bin = nullptr;
    CMatrix_Component* m_Key = nullptr;
};

// A load queued off the master must leave the bin untouched, produce exactly one message and still
// get a log line marked as delegated.
TEST_F(QueuedStorageTest, ALoadOnANonMasterIsForwardedOnceAndOnlyReported)
{
    m_Zone.master = false;
    QueueStorageLoad(m_Key, m_Bin, 3);
    RunQueues();
    EXPECT_TRUE(m_Bin->operations.empty()) << "no switching here";
    ASSERT_EQ(m_Messages.size(), 1u);
    // The message must carry exactly this time, so the clock may not move between queueing the
    // load and this read.
    const uint64_t time = m_Clock.Now();
    std::string expected = U16(1);
    for (int i = 0; i < 16; ++i)
        expected += static_cast<char>(0xA0 + i);
    // The 64-bit time is written as two halves, the low one first. The three references are the
    // requester, the bin and an empty one, because a plain load names no second bin. The 3 is the
    // value passed to QueueStorageLoad above.
    expected += U16(0x440C) + U16(1) + U32(static_cast<uint32_t>(time)) + U32(static_cast<uint32_t>(time >> 32)) +
                Bytes("FF FE FF 04 48 00 4F 00 53 00 54 00") + U32(0) + Reference(m_Key) + Reference(m_Bin) +
                Reference(nullptr) + U32(3) + U16(0);
    EXPECT_EQ(Hex(std::string(m_Messages[0].second.begin(), m_Messages[0].second.end())), Hex(expected));
    EXPECT_NE(Log().find(" {Key: K1} - delegated (1)\r\n   - Load: Bin Preset 1\r\n"), std::string::npos) << Log();
}

// Unlike a load, a save runs locally even off the master. The second half switches to master and
// shows loads running locally too.
TEST_F(QueuedStorageTest, SavesRunWhereTheyAreAskedForAndEveryOperationIsReported)
{
    m_Zone.master = false;
    CTestBin* other = MakeBin("Preset 2", 100);
    QueueStorageSave(m_Key, m_Bin);
    // A null requester is allowed; the report then says "via View" in place of the braces.
    QueueStorageSaveFrom(nullptr, m_Bin, other);
    QueueStorageLoadInto(m_Key, m_Bin, nullptr, 1);  // no target: nothing made
    RunQueues();
    // With the zone off the master, a load that had really been queued would show up here as a
    // message, so this also proves that the null target made no request.
    EXPECT_TRUE(m_Messages.empty());
    EXPECT_EQ(m_Bin->operations, (std::vector<std::string>{"Save", "SaveFrom"}));
    const std::string log = Log();
    EXPECT_NE(log.find(" {Key: K1}\r\n   - Save: Bin Preset 1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" via View\r\n   - Save: Bin Preset 1 from Preset 2\r\n"), std::string::npos) << log;

    m_Zone.master = true;
    QueueStorageLoadInto(m_Key, m_Bin, other, 4);
    // This entry takes the time and the operation kind explicitly and must end in the same bin
    // call as QueueStorageLoad.
    QueueStorageRequestAt(m_Clock.Now(), eeStorage_Load, m_Key, m_Bin, nullptr, 2);
    RunQueues();
    EXPECT_EQ(m_Bin->operations, (std::vector<std::string>{"Save", "SaveFrom", "LoadInto 4", "Load 2"}));
    EXPECT_NE(Log().find("   - Load: Bin Preset 1 into Preset 2\r\n"), std::string::npos);
}

// A dropped load still reaches the bin, so the operations list cannot tell the difference; only
// the suffix of the report line does.
TEST_F(QueuedStorageTest, ALoadTheBinDroppedSaysSoInItsReportLine)
{
    CTestBin* other = MakeBin("Preset 2", 100);
    QueueStorageLoad(m_Key, m_Bin, 6);
    // The first load has to run before dropLoads is set, or its line would carry the suffix as
    // well.
    RunQueues();
    m_Bin->dropLoads = true;
    QueueStorageLoad(m_Key, m_Bin, 6);
    QueueStorageLoadInto(m_Key, m_Bin, other, 6);
    RunQueues();
    EXPECT_EQ(m_Bin->operations, (std::vector<std::string>{"Load 6", "Load 6", "LoadInto 6"}));
    const std::string log = Log();
    // The line break straight after the name keeps this search from matching the dropped line.
    EXPECT_NE(log.find("   - Load: Bin Preset 1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("   - Load: Bin Preset 1 - dropped (recall pending)\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("   - Load: Bin Preset 1 into Preset 2 - dropped (recall pending)\r\n"), std::string::npos)
        << log;
}

// A sync is applied only if the bin exists and the copy's stamp is greater than the bin's. With
// the bin at 100, a copy stamped 100 changes nothing and one stamped 200 replaces the name. All
// three cases are reported.
TEST_F(QueuedStorageTest, ASyncAppliesOnlyAStrictlyNewerCopyOfAnExistingBin)
{
    struct SCase
    {
        RSN rsn;
        uint64_t stamp;
        const char* text;
        const char* detail;
    };
    // The newer copy must come last: it renames the bin and raises its stamp to 200, after which
    // the equal-stamp case could no longer report "Preset 1".
    const SCase cases[] = {
        {RSN(0x7777), 500, "Unknown", "   - Sync: {error}\r\n"},
        {m_Bin->GetRsn(), 100, "Same time", "   - Sync: Bin Preset 1\r\n"},
        {m_Bin->GetRsn(), 200, "Newer", "   - Sync: Bin Newer\r\n"},
    };
    for (const SCase& c : cases)
    {
        auto copy = std::make_shared<Transitory_StorageBin>(c.rsn, c.stamp);
        // This bin is not linked into Root's storages; it only supplies the RSN, name and stamp
        // that the copy takes over.
        CTestBin source(static_cast<CCommissioner*>(nullptr));
        source.SetRsn(c.rsn);
        source.texts[0] = c.text;
        source.stamp1 = c.stamp;
        copy->UpdateFrom(source);
        QueueStorageSync(copy, "Link A");
        RunQueues();
        EXPECT_NE(Log().find(std::string(" [forwarded from \\\\Link A]\r\n") + c.detail), std::string::npos)
            << c.text << "\n"
            << Log();
    }
    EXPECT_EQ(m_Bin->texts[0], "Newer");
    EXPECT_EQ(m_Bin->stamp1, 200u);
    // One snapshot and one view hint after three syncs: the two that were not applied left neither
    // behind.
    EXPECT_EQ(CountStorageGroupSnapshots(Root()), 1u) << "the synced bin is snapshot";
    EXPECT_EQ(m_Host.hints, std::vector<int32_t>{52});
}

// Sends a real bin through its sync record and back. The record is stamped 1000, so it must be
// ignored while the bin is at 2000 and restored once the bin is at 500.
TEST_F(QueuedStorageTest, ASyncRecordOfABinRestoresOnlyWhenNewerAndTheBinKeepsItsStamp)
{
    // The setter returns the services it replaces, so installing an empty set is a way to read the
    // current ones. The next line puts them back, and the copy is kept for the restore at the end.
    const CTransitoryStorageServices transitory = SetTransitoryStorageServices({});
    SetTransitoryStorageServices(transitory);
    const SPanelStorageServices panels = GetPanelStorageServices();
    InstallStorageServices();
    auto* signal = new CmSignal(Commissioner());
    auto* folder = new CMatrix_Storage(Commissioner());
    folder->RegisterInMatrix();
    CMatrix_StorageBin* bin = folder->GetDefaultBin();
    bin->AddStoreEntry(new CMatrix_StoreSignalLabel(Commissioner(), signal, 2, "Cam"));
    bin->SetStamps(1000, 0);
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        EXPECT_EQ(bin->WriteSyncRecord(ar), 32);
        ar.Close();
    }
    std::shared_ptr<Transitory_StorageBin> received;
    {
        CMemFile in(file.GetDataString());
        CxArchive ar(&in, CArchive::load);
        received = ReadServerSyncRecord(ar);
    }
    ASSERT_NE(received, nullptr);

    // Emptying the bin first means that an entry found later can only have come from the record.
    bin->ClearEntries();
    bin->SetStamps(2000, 0);  // the bin moved on: the record is older
    QueueStorageSync(received, "Link A");
    RunQueues();
    EXPECT_TRUE(bin->IsEmpty());

    bin->SetStamps(500, 0);  // now the record is newer
    // The same received record is queued again, so ignoring it the first time must not have used
    // it up.
    QueueStorageSync(received, "Link A");
    RunQueues();
    // Stops the test here if nothing was restored, because the next line reads entry 0.
    ASSERT_EQ(bin->GetStoreEntryCount(), 1);
    EXPECT_EQ(DynamicDowncast<CMatrix_StoreSignalLabel>(bin->GetStoreEntry(0))->GetText(), "Cam");
    EXPECT_EQ(bin->GetStamp1(), 1000u) << "the copy's stamp: the change is not sent back as a newer one";

    // Both are unlinked before they are deleted, otherwise Root's list would keep pointers to
    // freed objects. The signal goes last because the bin's label entry was built on it.
    Root().GetStorages().Remove(folder);
    Root().GetStorages().Remove(bin);
    delete folder;
    delete bin;
    delete signal;
    SetTransitoryStorageServices(transitory);
    SetPanelStorageServices(panels);
}

}  // namespace
