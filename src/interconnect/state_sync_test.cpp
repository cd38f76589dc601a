// State synchronisation: what the server item publishes (332 change stream, 334 state records,
// 335 GPI tables) and what the partner link does with received blocks, on one configuration
// loaded in the process. The server item writes to a capture transport; its blocks are read
// back through the link's reader and applied with the link's own code.
#include "interconnect/state_sync.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <random>

#include "comm/communication_service.h"
#include "core/cx_archive.h"
#include "core/utility.h"
#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "document/document_file.h"
#include "document/document_test_support.h"
#include "document/gpio_state.h"
#include "document/matrix_document.h"
#include "document/storage_groups.h"
#include "engine/request_queue.h"
#include "interconnect/component_ref.h"
#include "interconnect/interconnect_link.h"
#include "interconnect/interconnect_server.h"
#include "interconnect/interconnect_wire.h"
#include "interconnect/zone_test_support.h"
#include "model/matrix.h"
#include "model/reporting_event.h"
#include "model/signal_lock.h"
#include "modules/alarm.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_runtime_seam.h"
#include "storage/storage_bin.h"
#include "storage/storage_services.h"
#include "storage/stored_entries.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"

namespace state_sync_test {

using zone_test::CaptureTransport;

// Runs both ends of the synchronisation in one process: a server item writes to a capture
// transport, a reader splits the bytes back into messages, and the link's apply functions take
// them against the same document. Since sender and receiver share one configuration, a block that
// comes straight back carries stamps equal to the local ones. A test that wants something taken
// therefore builds a block by hand with a higher stamp, or captures an answer and then lowers the
// local stamp. The fixture loads the configuration, opens the transport and discards the start-up
// traffic before a test body runs. Requests queued by an apply call stay countable because the
// queue works only when a test runs a pass.
struct SMessage
{
    // The head as sent: message number, block size, then "; " and the text, as in "335,<size>; "
    // with an empty text. MessagePayload takes the text back out for the apply functions.
    std::string line;
    std::vector<uint8_t> block;
};

/// The messages in what a server item wrote.
std::vector<SMessage> SplitMessages(const std::string& bytes)
{
    // Collects complete messages only; bytes of a message still unfinished at the end of the input
    // yield no entry.
    std::vector<SMessage> messages;
    CInterconnectLinkReader reader;
    size_t offset = 0;
    while (offset < bytes.size())
    {
        // Feed reports through this variable and returns how many bytes it took, which can be
        // fewer than offered. The loop hands it the rest again, so it relies on progress with
        // every call.
        CInterconnectLinkReader::EResult result;
        offset += reader.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + offset, bytes.size() - offset, result);
        if (result == CInterconnectLinkReader::EResult::eeMessage)
            messages.push_back({reader.GetLine(), reader.TakeBlock()});
    }
    return messages;
}

/// A block written the way the server writes them, for blocks a test makes by hand.
class BlockBuilder
{
public:
    // The archive is put in component mode with the document context attached before the header
    // goes out, so references and objects that a test writes afterwards go through the same
    // set-up. A foreign GUID or another version can be passed to see a block refused.
    BlockBuilder(CMatrix& root, uint16_t version, const platform::Guid& identity)
        : m_Context(root), m_Archive(&m_File, CArchive::store, 4096)
    {
        m_Archive.AttachDocument(&m_Context);
        m_Archive.SetComponentMode();
        state_sync::WriteBlockHeader(m_Archive, version, identity);
    }
    // For the records between header and end mark. The builder adds no end mark of its own; each
    // test writes the one its message kind needs.
    CxArchive& Ar() { return m_Archive; }
    // Ends the builder: the archive is closed here, so nothing can be written through Ar()
    // afterwards.
    std::vector<uint8_t> Finish()
    {
        // The archive buffers up to 4096 bytes, so it has to be closed before the file's bytes are
        // taken; otherwise a short block could still be sitting in the buffer.
        m_Archive.Close();
        return m_File.Detach();
    }

private:
    // The order of these members matters: the archive holds a pointer to the file and is given the
    // context, so both must be built before it and destroyed after it.
    CMemFile m_File;
    CDocumentArchiveContext m_Context;
    CxArchive m_Archive;
};

/// The stored entries' services, as the program's start-up installs them.
struct StoredEntryServices
{
    // The setter returns the services it replaces, so it doubles as the getter: an empty set is
    // put in to learn the current one, which goes straight back before the storage services are
    // installed over it.
    StoredEntryServices()
    {
        transitory = SetTransitoryStorageServices({});
        SetTransitoryStorageServices(transitory);
        InstallStorageServices();
    }
    // Puts both sets back, so that tests running later in the same process see the services that
    // were there before.
    ~StoredEntryServices()
    {
        SetTransitoryStorageServices(transitory);
        SetPanelStorageServices(panels);
    }
    CTransitoryStorageServices transitory;
    // Filled by its initialiser, which runs before the constructor's body and so before
    // InstallStorageServices can change the panel services.
    SPanelStorageServices panels = GetPanelStorageServices();
};

/// One entry of a bin's plain list as older partners send it; only type 1 carries the rest.
struct SListedEntry
{
    // First and defaulted to 1, so a test can write {2} for an entry that carries nothing but its
    // type.
    int32_t type = 1;
    RSN target;
    RSN source;
    // Becomes the state time of the stored entry made from this connect, which is how the tests
    // recognise it in the "@" part of Entries.
    uint64_t time = 0;
};

// The writing counterpart of ReadListedConnects, shared by the 334 records and the 329 block. It
// must keep to that reader's layout exactly, because the list has no length in bytes that could
// bring a reader back into step.
void WriteListedEntries(CxArchive& ar, const std::vector<SListedEntry>& entries)
{
    // Counts the entries of other types too, since the reader takes one type per counted entry.
    // The list {1,...}, {2}, {1,...}, {1,...} is written with count 4 although only three connects
    // follow.
    ar << static_cast<int32_t>(entries.size());
    for (const SListedEntry& entry : entries)
    {
        ar << entry.type;
        // The reader goes on to the next entry right after a type other than 1, so one more field
        // here would be read as the next entry's type.
        if (entry.type != 1)
            continue;
        ar.WriteRsn(entry.target);
        ar.WriteRsn(entry.source);
        ar << entry.time;
    }
}

/// A 329 block: its version word and the list.
std::vector<uint8_t> ReplacementBlock(const std::vector<SListedEntry>& entries)
{
    // Built without BlockBuilder because a 329 block has no GUID: the list follows directly after
    // the version word.
    CMemFile file;
    CxArchive ar(&file, CArchive::store, 4096);
    // The link reads this word and does not use its value, but the two bytes must be there or the
    // count would be read from the wrong place.
    ar << uint16_t{1};
    WriteListedEntries(ar, entries);
    ar.Close();
    return file.Detach();
}

// One loaded document with a server item on a capture transport. Tests drive the sender through
// m_Server and read its output with Sent or DrainStream; Apply and the state_sync functions play
// the link against the same root.
class StateSyncTest : public ::testing::Test
{
protected:
    // The order is fixed: services before the document, the loaded configuration before the server
    // item is synchronised, and the transport emptied last. A failed ASSERT here makes the test
    // framework skip the test body, while TearDown still runs.
    void SetUp() override
    {
        m_PreviousServices = SetDocumentServices(document_test::QuietServices());
        m_Document = std::make_unique<CMatrix_Document>(document_test::OptionsFor(m_Folder.Path() / "data"));
        document_test::BuildConfiguration(*m_Document, false);
        // The built configuration is saved and opened again, so the tests work on what came out of
        // the file. Objects are therefore looked up by name after loading rather than kept from
        // the build step.
        const std::filesystem::path path = m_Folder.Path() / "studio.zez";
        ASSERT_TRUE(m_Document->SaveToFile(path));
        ASSERT_TRUE(m_Document->OnOpenDocument(path));
        CSerial_Admin::OnConfigurationLoaded(m_Document.get(), &Root());
        // With manual threads no pass runs behind the test's back, so the queue length changes
        // only through the apply calls and the passes a test starts itself.
        GetRequestQueueService().Start(CRequestQueueService::EThreads::Manual);
        m_Server.SetDisplayName("010.000.000.002:08001-Client");
        m_Server.AttachConnection(m_Transport);
        m_Transport->Open({});
        CSerial_Admin::SyncItemConfiguration(m_Server);
        // Drops whatever opening and configuring the connection wrote, so the first Sent() of a
        // test holds only messages the test caused.
        m_Transport->Take();
    }
    void TearDown() override
    {
        // The server item is a fixture member and outlives the document, which is destroyed a few
        // lines below, so its shared reference has to go first.
        m_Server.ResetSharedRef();
        GetRequestQueueService().StopRequests();
        CSerial_Admin::OnConfigurationClosed(m_Document.get());
        m_Document->OnCloseDocument();
        m_Document.reset();
        // Restored last, because closing and destroying the document still happen under the quiet
        // services.
        SetDocumentServices(m_PreviousServices);
    }

    // Usable only between SetUp and TearDown, as the matrix belongs to the document.
    CMatrix& Root() { return m_Document->GetMatrix(); }
    // Linear search that skips list entries of other classes and returns the first signal with
    // exactly this name. A name that does not occur gives null, which is why most tests assert the
    // result before using it.
    CmSignal* Signal(const std::string& name)
    {
        for (int i = 0; i < Root().GetSignals().GetSize(); ++i)
            if (auto* signal = DynamicDowncast<CmSignal>(Root().GetSignals().GetAt(i)); signal && signal->GetName() == name)
                return signal;
        return nullptr;
    }
    // Empties the transport as it reads, so each call returns just the messages written since the
    // previous one.
    std::vector<SMessage> Sent() { return SplitMessages(m_Transport->Take()); }
    /// Ticks of the change stream until nothing more goes out: the 332 blocks.
    std::vector<SMessage> DrainStream()
    {
        std::vector<SMessage> blocks;
        // The loop normally ends at the first tick that writes nothing. The bound of 100 keeps a
        // stream that never falls silent from hanging the test run.
        for (int tick = 0; tick < 100; ++tick)
        {
            m_Server.Send_ChangedObjects();
            std::vector<SMessage> sent = Sent();
            if (sent.empty())
                break;
            for (SMessage& message : sent)
                blocks.push_back(std::move(message));
        }
        return blocks;
    }
    /// A 332 block applied on the link.
    state_sync::SStreamResult Apply(const SMessage& message)
    {
        // The text is cut from the message's own line instead of being assumed, so the protocol
        // number the server wrote is put to the link's check as well.
        return state_sync::ApplyChangeStream(Root(), "Interconnect-Agent", std::string(MessagePayload(message.line)),
                                             message.block);
    }
    // The "-" makes a connect without a source visible in a comparison: such an entry reads
    // "Target 1 <- - @ 99".
    static std::string NameOf(const CmSignal* signal) { return signal ? signal->GetName() : "-"; }
    /// A new storage folder's default bin holding one connect of `target` to `source`.
    CMatrix_StorageBin* MakeBin(CmSignal* target, CmSignal* source)
    {
        // Each call makes a folder of its own, so two bins in one test share neither entries nor
        // stamps. The folder is registered under the root, where the apply functions look a bin up
        // by its RSN.
        auto* folder = new CMatrix_Storage(&Root().GetCommissioner());
        folder->RegisterInMatrix();
        CMatrix_StorageBin* bin = folder->GetDefaultBin();
        bin->AddStoreEntry(new CMatrix_StoreSignal(&Root().GetCommissioner(), target, source));
        return bin;
    }
    /// The bin's entries as "target <- source @ stamp".
    static std::vector<std::string> Entries(CMatrix_StorageBin* bin)
    {
        // Entries that are not signal connects are left out, so a test that cares about the total
        // compares GetStoreEntryCount as well.
        std::vector<std::string> entries;
        for (int i = 0; i < bin->GetStoreEntryCount(); ++i)
            if (auto* entry = DynamicDowncast<CMatrix_StoreSignal>(bin->GetStoreEntry(i)))
                entries.push_back(NameOf(entry->GetTarget()) + " <- " + NameOf(entry->GetSource()) + " @ " +
                                  std::to_string(entry->GetStateTime().GetValue()));
        return entries;
    }
    // Returns the whole queue length, not what the last call added, so callers subtract a value
    // taken before. The Tick pass leaves queued syncs in place: after two state blocks with 400
    // records the length has grown by 400. An Event pass is what runs them.
    int32_t QueuedRequests()
    {
        GetRequestQueueService().RunRequestsPass(EQueueWake::Tick);
        return GetRequestQueueService().GetRequestsLength();
    }

    // Declared first, so time is already faked while the other members are built and until the
    // last of them is gone. Stamps move only as a test advances the clock or writes them.
    ScopedFakeClock m_Clock;
    test_support::TempFolder m_Folder{"state-sync"};
    CMatrix_DocumentServices m_PreviousServices;
    std::unique_ptr<CMatrix_Document> m_Document;
    // Shared with the server item's connection; the test keeps its own reference to take out what
    // was written.
    std::shared_ptr<CaptureTransport> m_Transport = std::make_shared<CaptureTransport>();
    // Declared after the transport and so destroyed before it.
    CSerial_InterconnectServer m_Server;
};

// --- the server's change stream -------------------------------------------------------------------

TEST_F(StateSyncTest, StartSyncSendsTombstonesFirstThenChangedSignalsNewestFirst)
{
    CmSignal* older = Signal("Target 1");
    CmSignal* newer = Signal("Target 2");
    ASSERT_TRUE(older && newer);
    // The two touches are made in this order so that the second signal counts as the newer change.
    // The order check further down depends on it.
    Root().TouchComponent(older, 0, 2);
    Root().TouchComponent(newer, 0, 2);

    m_Server.Received_StartSync("0,1");
    EXPECT_TRUE(m_Server.IsSyncOn());
    const std::vector<SMessage> blocks = DrainStream();
    ASSERT_FALSE(blocks.empty());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(blocks[0].line.rfind("332,", 0), 0u) << blocks[0].line;
    EXPECT_NE(blocks[0].line.find("; 2"), std::string::npos) << blocks[0].line;

    const state_sync::SStreamResult result = Apply(blocks[0]);
    EXPECT_EQ(result.fault, "");
    ASSERT_FALSE(result.records.empty());
    // The tombstone record leads although this test has deleted nothing, so a receiver learns of
    // deletions before any signal state.
    EXPECT_EQ(result.records[0].first, state_sync::eeTag_Tombstones);
    // One full set per signal (routing, queue, stamp, virtual state), the newest signal first.
    auto position = [&](uint8_t tag, CmSignal* signal) {
        // Compares tag and RSN together, because each signal appears once per tag and an RSN alone
        // would find several records. Gives the index of the first match, or -1.
        for (size_t i = 0; i < result.records.size(); ++i)
            if (result.records[i] == std::make_pair(tag, signal->GetRsn().GetValue()))
                return static_cast<int>(i);
        return -1;
    };
    // Presence is checked before order: a missing record has position -1 and would pass the "less
    // than" checks below as the smaller side.
    for (CmSignal* signal : {older, newer})
        for (uint8_t tag : {state_sync::eeTag_Routing, state_sync::eeTag_RequestQueue, state_sync::eeTag_Changed,
                            state_sync::eeTag_VirtualState})
            EXPECT_GE(position(tag, signal), 0) << signal->GetName() << " tag " << int(tag);
    EXPECT_LT(position(state_sync::eeTag_Routing, newer), position(state_sync::eeTag_Routing, older));
    EXPECT_LT(position(state_sync::eeTag_Routing, newer), position(state_sync::eeTag_VirtualState, newer));
    // The same configuration's own state: equal stamps ask for nothing and queue nothing.
    EXPECT_TRUE(result.request.empty());
}

// Posts one notification at a time and compares the complete list of tags that comes out, so an
// extra record fails the test just as a missing one does.
TEST_F(StateSyncTest, EntryKindsWriteTheirOwnRecordsOnly)
{
    CmSignal* signal = Signal("Target 0");
    ASSERT_TRUE(signal);
    m_Server.Received_StartSync("0");
    // Without this drain the full set collected at the start would mix with the first case's
    // record.
    DrainStream();  // the initial collection

    struct SCase
    {
        int32_t kind;
        std::vector<uint8_t> tags;
    };
    // For these four kinds the notification number equals the tag written: 2 for routing, 3 for
    // labels, 5 for the request queue, 12 for the virtual state.
    const std::vector<SCase> cases = {
        {2, {state_sync::eeTag_Routing}},
        {3, {state_sync::eeTag_Labels}},
        {5, {state_sync::eeTag_RequestQueue}},
        {12, {state_sync::eeTag_VirtualState}},
    };
    for (const SCase& test : cases)
    {
        CNotificationQueue::PostToAll(signal, test.kind);
        const std::vector<SMessage> blocks = DrainStream();
        // One post must give exactly one block. The drain has also emptied the stream, so the next
        // case starts with nothing pending.
        ASSERT_EQ(blocks.size(), 1u) << "kind " << test.kind;
        const state_sync::SStreamResult result = Apply(blocks[0]);
        std::vector<uint8_t> tags;
        for (const auto& record : result.records)
            tags.push_back(record.first);
        EXPECT_EQ(tags, test.tags) << "kind " << test.kind;
        EXPECT_EQ(result.fault, "") << "kind " << test.kind;
    }
}

// Checks the block limit together with completeness: the stream may split the changes over blocks
// but must neither drop nor merge any.
TEST_F(StateSyncTest, ThousandChangesSpanBlocksOfAtMost512Units)
{
    m_Server.Received_StartSync("0");
    DrainStream();
    std::vector<CmSignal*> signals;
    for (int i = 0; i < 4; ++i)
        signals.push_back(Signal("Target " + std::to_string(i)));
    // Gives 250 posts for each of four signals. Repeats of the same signal and kind are kept
    // apart, since the test expects 1000 records and not four.
    for (int i = 0; i < 1000; ++i)
        CNotificationQueue::PostToAll(signals[i % 4], 2);

    const std::vector<SMessage> blocks = DrainStream();
    ASSERT_GE(blocks.size(), 2u);
    size_t records = 0;
    for (const SMessage& block : blocks)
    {
        const state_sync::SStreamResult result = Apply(block);
        EXPECT_EQ(result.fault, "");
        // Records can stand for units here because a routing record counts one unit. With objects
        // written in full, at 8 units each, a full block would hold far fewer records.
        EXPECT_LE(result.records.size(), static_cast<size_t>(state_sync::kStreamBlockUnits));
        records += result.records.size();
    }
    EXPECT_EQ(records, 1000u);
    // The first block takes entries until it holds 512 units, so it has 512 records and 488 are
    // left for later. Applying it a second time is harmless to the count, as records are listed
    // whether or not they change anything.
    EXPECT_EQ(Apply(blocks[0]).records.size(), static_cast<size_t>(state_sync::kStreamBlockUnits))
        << "a block fills up to its limit";
}

// The signal itself stays in the configuration; only the notification and the tombstone are made.
// That is enough to see how the stream orders the two.
TEST_F(StateSyncTest, DeletionGoesOutFirstAndItsTombstoneInALaterBlock)
{
    CmSignal* signal = Signal("Source 3");
    ASSERT_TRUE(signal);
    m_Server.Received_StartSync("0");
    DrainStream();
    const uint64_t rsn = signal->GetRsn().GetValue();
    CNotificationQueue::PostDeletedToAll(signal);
    Root().AddTombstone(signal, true);

    // Single ticks instead of DrainStream, because the point is which tick carries which record.
    m_Server.Send_ChangedObjects();
    const std::vector<SMessage> first = Sent();
    ASSERT_EQ(first.size(), 1u);
    const state_sync::SStreamResult deleted = Apply(first[0]);
    ASSERT_EQ(deleted.records.size(), 1u);
    EXPECT_EQ(deleted.records[0], std::make_pair(uint8_t{state_sync::eeTag_Deleted}, rsn));

    m_Server.Send_ChangedObjects();
    const std::vector<SMessage> second = Sent();
    ASSERT_EQ(second.size(), 1u);
    const state_sync::SStreamResult tombstones = Apply(second[0]);
    ASSERT_EQ(tombstones.records.size(), 1u);
    // The second value is a count here, not an RSN: 1 means that only the tombstone added since
    // the initial collection is sent, not the whole set again.
    EXPECT_EQ(tombstones.records[0], std::make_pair(uint8_t{state_sync::eeTag_Tombstones}, uint64_t{1}));

    // Sent once: the marker of the next change packs nothing older.
    CNotificationQueue::PostDeletedToAll(Signal("Source 2"));
    DrainStream();
    // The drain stopped at its first silent tick; one more tick has to stay silent too, so nothing
    // already sent comes round again.
    m_Server.Send_ChangedObjects();
    EXPECT_TRUE(Sent().empty());
}

// --- the link's change stream ---------------------------------------------------------------------

TEST_F(StateSyncTest, NewerRoutingStampQueuesASyncAndEqualStampsNothing)
{
    CmSignal* target = Signal("Target 0");
    CmSignal* source = Signal("Source 2");
    ASSERT_TRUE(target && source);
    // The two stamps are compared separately by the cases below, where a newer value in either one
    // is enough to queue a sync.
    const uint64_t report = target->GetState()->GetReportTime();
    const uint64_t request = target->GetState()->GetRequestTime();
    // Builds a complete stream with a single routing record. The final zero is the end tag,
    // without which the block would end in a fault instead of normally.
    auto block = [&](uint64_t reportTime, uint64_t requestTime) {
        BlockBuilder builder(Root(), state_sync::kStreamVersion, Root().GetConfigurationId());
        state_sync::SRoutingRecord record;
        record.signal = target;
        record.source = source;
        record.upstream = source;
        record.reportTime = reportTime;
        record.requestTime = requestTime;
        builder.Ar() << uint8_t{state_sync::eeTag_Routing};
        state_sync::WriteRoutingRecord(builder.Ar(), record);
        builder.Ar() << uint8_t{0};
        return builder.Finish();
    };
    struct SCase
    {
        const char* name;
        uint64_t report;
        uint64_t request;
        int queued;
    };
    // An older stamp is one less than the local one, except that 0 stays 0: subtracting from an
    // unsigned 0 would wrap to the largest value and turn the "older" case into the newest
    // possible stamp.
    const SCase cases[] = {
        {"equal stamps", report, request, 0},
        {"older stamps", report ? report - 1 : 0, request ? request - 1 : 0, 0},
        {"newer report stamp", report + 1000, request, 1},
        {"newer request stamp", report, request + 1000, 1},
    };
    for (const SCase& test : cases)
    {
        // Taken anew for every case, because requests queued by earlier cases are still in the
        // queue.
        const int32_t before = QueuedRequests();
        const state_sync::SStreamResult result =
            state_sync::ApplyChangeStream(Root(), "link", "2", block(test.report, test.request));
        EXPECT_EQ(result.fault, "") << test.name;
        EXPECT_EQ(QueuedRequests() - before, test.queued) << test.name;
    }
}

TEST_F(StateSyncTest, NewerComponentStampIsAskedForByReference)
{
    CmSignal* signal = Signal("Target 3");
    ASSERT_TRUE(signal);
    // Stamp and configuration GUID are parameters so that each refusal below can differ from the
    // accepted block in one respect only.
    auto block = [&](uint64_t stamp, const platform::Guid& identity) {
        BlockBuilder builder(Root(), state_sync::kStreamVersion, identity);
        builder.Ar() << uint8_t{state_sync::eeTag_Changed};
        SComponentRef reference = MakeComponentRef(signal);
        reference.Serialize(builder.Ar());
        builder.Ar() << stamp << uint8_t{0};
        return builder.Finish();
    };
    // An equal stamp must ask for nothing; one tick more is the smallest value that counts as
    // newer. The other two refusals use local + 1 as well, so it is the GUID or the text "3" that
    // stops them and not the stamp.
    const uint64_t local = signal->GetStateTime().GetValue();
    EXPECT_TRUE(state_sync::ApplyChangeStream(Root(), "link", "2", block(local, Root().GetConfigurationId())).request.empty());
    EXPECT_TRUE(state_sync::ApplyChangeStream(Root(), "link", "2", block(local + 1, platform::NewGuid())).request.empty())
        << "another configuration's block";
    EXPECT_TRUE(state_sync::ApplyChangeStream(Root(), "link", "3", block(local + 1, Root().GetConfigurationId())).request.empty())
        << "another stream protocol";

    const std::vector<uint8_t> request =
        state_sync::ApplyChangeStream(Root(), "link", "2", block(local + 1, Root().GetConfigurationId())).request;
    // The block is fed unaltered to the server's request handler below, so the link's writer and
    // the server's reader of a 333 block are checked against each other.
    ASSERT_FALSE(request.empty());
    // The server answers the request with the signal's state record.
    m_Server.Received_StateRequest("0", request);
    const std::vector<SMessage> answer = Sent();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].line.rfind("334,", 0), 0u) << answer[0].line;
    // The answer describes this very signal, as both sides share the root, yet one sync is queued.
    // The count shows that the record was read and passed on, not that any routing changed.
    const int32_t before = QueuedRequests();
    state_sync::ApplyStateRecords(Root(), "link", std::string(MessagePayload(answer[0].line)), answer[0].block);
    EXPECT_EQ(QueuedRequests() - before, 1) << "the (SDp) sync of the record";
}

// A lock tag is followed by a signal written in full. The link must neither create that signal nor
// read on, since it cannot tell where the refused object ends.
TEST_F(StateSyncTest, ObjectOfAClassNotSentInFullEndsTheBlock)
{
    CmSignal* target = Signal("Target 0");
    BlockBuilder builder(Root(), state_sync::kStreamVersion, Root().GetConfigurationId());
    // Declaring the class as owned makes the archive write the signal's contents instead of a mere
    // reference, which is the situation under test.
    builder.Ar().AddOwnedClass(CmSignal::GetThisClass());
    builder.Ar() << uint8_t{state_sync::eeTag_SignalLock};
    builder.Ar().WriteObject(target);
    // A well-formed deletion behind the refused object. If the link went on reading, it would show
    // up in the result's records.
    builder.Ar() << uint8_t{state_sync::eeTag_Deleted};
    builder.Ar().WriteRsn(RSN(77));
    builder.Ar() << uint8_t{0};
    // Taken before the block is applied, to prove that no signal was added while the object was
    // being refused.
    const int32_t signals = Root().GetSignals().GetSize();
    const state_sync::SStreamResult result = state_sync::ApplyChangeStream(Root(), "link", "2", builder.Finish());
    EXPECT_NE(result.fault, "");
    EXPECT_EQ(result.records.size(), 0u) << "nothing after the refused object";
    EXPECT_EQ(Root().GetSignals().GetSize(), signals);
}

// Two kinds of damage are tried: every possible cut of a real block, and random changes inside it.
// Cuts have a definite outcome, a fault; for random bytes only an orderly return is required.
TEST_F(StateSyncTest, CutAndRandomBlocksStopCleanly)
{
    CmSignal* target = Signal("Target 1");
    Root().TouchComponent(target, 0, 2);
    CNotificationQueue::PostToAll(target, 3);
    m_Server.Received_StartSync("0");
    const std::vector<SMessage> blocks = DrainStream();
    ASSERT_FALSE(blocks.empty());
    const std::vector<uint8_t>& whole = blocks[0].block;
    for (size_t length = 0; length < whole.size(); ++length)
    {
        // Lengths run from 0 to one byte short of the whole. Even the longest cut lacks the end
        // tag, so each of them must report a fault.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        const state_sync::SStreamResult result = state_sync::ApplyChangeStream(Root(), "link", "2", cut);
        EXPECT_NE(result.fault, "") << "cut at " << length;
        // The same bytes are no valid 334 or 335 block at any length. These calls give no result
        // to check; the test needs them to return without an exception getting out.
        state_sync::ApplyStateRecords(Root(), "link", "0", cut);
        state_sync::ApplyGpioStates(Root(), "link", cut);
    }
    // A fixed seed repeats the same 200 rounds on each run, so a failure can be reproduced.
    std::mt19937 random(34);
    for (int round = 0; round < 200; ++round)
    {
        // Starts from the intact block each round; otherwise the damage would pile up and later
        // rounds would hardly get past the first record.
        std::vector<uint8_t> noise = whole;
        // Overwrites up to four bytes, all behind the header: the random offset is taken modulo
        // the remaining size and added to the header size. Version and GUID stay valid, so the
        // block is not turned away before its records are read.
        for (int flips = 0; flips < 4; ++flips)
            noise[kBlockHeaderSize + random() % (noise.size() - kBlockHeaderSize)] = static_cast<uint8_t>(random());
        state_sync::ApplyChangeStream(Root(), "link", "2", noise);
        state_sync::ApplyStateRecords(Root(), "link", "0", noise);
    }
    EXPECT_TRUE(Signal("Target 1")) << "the configuration is intact";
}

TEST_F(StateSyncTest, SignalLocksArriveOnceAndNeverThroughATombstone)
{
    CmSignal* target = Signal("Target 2");
    ASSERT_TRUE(target);
    // The lock's class is declared as owned before the object is written, so the lock travels with
    // its fields and not as a reference to something the receiver lacks.
    auto block = [&](CmSignal_Lock* lock) {
        BlockBuilder builder(Root(), state_sync::kStreamVersion, Root().GetConfigurationId());
        builder.Ar().AddOwnedClass(CmSignal_Lock::GetThisClass());
        builder.Ar() << uint8_t{state_sync::eeTag_SignalLock};
        builder.Ar().WriteObject(lock);
        builder.Ar() << uint8_t{0};
        return builder.Finish();
    };
    // A lock of the partner: made here only to be written, under an RSN this server never had.
    CmSignal_Lock remote(nullptr, CmSignal_Lock::eeTargetLock, false, false, nullptr, "studio-b");
    // A fixed RSN lets the test look the lock up after it arrives and check its tombstone after
    // the deletion.
    remote.SetRsn(RSN(0x6543210));
    remote.Cover(target);
    // Made once and applied three times: to an unknown lock, a known one and a deleted one. Only
    // the local state differs between the calls.
    const std::vector<uint8_t> bytes = block(&remote);

    EXPECT_EQ(state_sync::ApplyChangeStream(Root(), "link", "2", bytes).fault, "");
    CmSignal_Lock* arrived = LookupSignalLock(Root(), RSN(0x6543210));
    ASSERT_NE(arrived, nullptr);
    // Compares with the local signal, so the covered signal written by the partner must have been
    // resolved to the object of this configuration.
    EXPECT_TRUE(arrived->Covers(target));
    EXPECT_EQ(arrived->GetHolderNameField(), "studio-b");
    const int locks = Root().GetSignalLocks().GetSize();
    state_sync::ApplyChangeStream(Root(), "link", "2", bytes);
    EXPECT_EQ(Root().GetSignalLocks().GetSize(), locks) << "a known lock is not added again";

    Root().DeleteSignalLock(arrived);
    // A precondition for the last check: without a tombstone the lock would count as new and be
    // added again.
    ASSERT_TRUE(Root().IsTombstoned(RSN(0x6543210)));
    state_sync::ApplyChangeStream(Root(), "link", "2", bytes);
    EXPECT_EQ(LookupSignalLock(Root(), RSN(0x6543210)), nullptr) << "the tombstone keeps it out";
}

TEST_F(StateSyncTest, ReportingEventsAreAddedSynchronisedOrIgnoredAndNeverRecreatedFromATombstone)
{
    // Writes one entry in full as a complete stream, both for entries that are in the
    // configuration and for ones made only to be sent.
    auto block = [&](CmReportingEvent* event) {
        BlockBuilder builder(Root(), state_sync::kStreamVersion, Root().GetConfigurationId());
        builder.Ar().AddOwnedClass(CmReportingEvent::GetThisClass());
        builder.Ar() << uint8_t{state_sync::eeTag_ReportingEvent};
        builder.Ar().WriteObject(event);
        builder.Ar() << uint8_t{0};
        return builder.Finish();
    };
    auto* local = new CmReportingEvent(&Root().GetTimelineCommissioner());
    local->SetText1("Camera 1 fault");
    Root().AddReportingEvent(local);
    Root().TouchComponent(local, 5000, 0);
    // Copied now because the entry is deleted further down and must not be asked for its RSN after
    // that.
    const RSN rsn = local->GetRsn();
    ASSERT_FALSE(rsn.IsNull());
    // Captured before the text is changed, so these bytes keep "Camera 1 fault" and any later
    // change of the local text shows whether they were applied.
    const std::vector<uint8_t> same = block(local);

    // The same entry again: ignored; pending locally (flag set): synchronised, the flag cleared.
    local->SetText1("changed here");
    EXPECT_EQ(state_sync::ApplyChangeStream(Root(), "link", "2", same).fault, "");
    EXPECT_EQ(local->GetText1(), "changed here");
    // The flag alone decides between the two outcomes: the same bytes were ignored a moment ago
    // with the flag at 0, and now overwrite the text and set it back to 0.
    local->SetFlag(1);
    state_sync::ApplyChangeStream(Root(), "link", "2", same);
    EXPECT_EQ(local->GetText1(), "Camera 1 fault");
    EXPECT_EQ(local->GetFlag(), 0);

    // Deleted here: the tombstone keeps the partner's copy out.
    Root().DeleteAlarmEntry(local, "test");
    ASSERT_TRUE(Root().IsTombstoned(rsn));
    state_sync::ApplyChangeStream(Root(), "link", "2", same);
    EXPECT_EQ(LookupReportingEvent(Root(), rsn), nullptr);

    // An entry this server never had is added.
    CmReportingEvent received;
    // An RSN found neither among the entries nor among the tombstones, which leaves adding as the
    // only outcome.
    received.SetRsn(RSN(0x7654321));
    received.SetText1("Camera 2 fault");
    const std::vector<uint8_t> fresh = block(&received);
    const state_sync::SStreamResult result = state_sync::ApplyChangeStream(Root(), "link", "2", fresh);
    EXPECT_EQ(result.fault, "");
    CmReportingEvent* added = LookupReportingEvent(Root(), RSN(0x7654321));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetText1(), "Camera 2 fault");
}

// Covers both directions: a local change must leave as exactly one alarm record, and a received
// record counts only when its time is later than the module's state time.
TEST_F(StateSyncTest, AlarmsTravelWithTheirTimeAndNuisanceFlagAndOnlyANewerRecordIsTaken)
{
    auto* alarm = new CModule_Alarm(&Root().GetCommissioner());
    alarm->SetName("Door");
    Root().GetModules().AddTail(alarm);
    auto* stack = new CModule_AlarmStack(&Root().GetCommissioner());
    Root().GetModules().AddTail(stack);
    // Alarm records name their module by RSN alone, so the alarm needs one before anything is
    // sent.
    ASSERT_FALSE(alarm->GetRsn().IsNull());
    m_Server.Received_StartSync("0");
    DrainStream();

    // A local nuisance change goes out as the alarm's record.
    alarm->SetNuisance(0, nullptr, "Desk", true);
    const std::vector<SMessage> blocks = DrainStream();
    ASSERT_EQ(blocks.size(), 1u);
    const state_sync::SStreamResult sent = Apply(blocks[0]);
    ASSERT_EQ(sent.records.size(), 1u);
    EXPECT_EQ(sent.records[0].first, state_sync::eeTag_Alarm);

    // Alarm and alarm stack records share one layout: tag, RSN, u64 time and one state byte. The
    // last zero is the stream's end tag and not part of the record.
    auto record = [&](uint8_t tag, const CMatrix_Component* module, uint64_t time, uint8_t state) {
        BlockBuilder builder(Root(), state_sync::kStreamVersion, Root().GetConfigurationId());
        builder.Ar() << tag;
        builder.Ar().WriteRsn(module->GetRsn());
        builder.Ar() << time << state << uint8_t{0};
        return builder.Finish();
    };
    // Base for all the times below: local itself is refused as not newer, local + 10 is taken, and
    // the later records go on upwards from there.
    const uint64_t local = alarm->GetStateTime().GetValue();
    EXPECT_EQ(state_sync::ApplyChangeStream(Root(), "link", "2", record(state_sync::eeTag_Alarm, alarm, local, 0)).fault,
              "");
    EXPECT_TRUE(alarm->GetNuisance()) << "not newer: ignored";
    state_sync::ApplyChangeStream(Root(), "link", "2", record(state_sync::eeTag_Alarm, alarm, local + 10, 0));
    EXPECT_FALSE(alarm->GetNuisance()) << "a peer cleared it later";
    // The module takes over the record's time, not the time of arrival. The same record coming
    // back is then equal and changes nothing.
    EXPECT_EQ(alarm->GetStateTime().GetValue(), local + 10);
    EXPECT_EQ(alarm->GetNuisanceTime(), local + 10);

    state_sync::ApplyChangeStream(Root(), "link", "2", record(state_sync::eeTag_AlarmStack, stack, local + 20, 1));
    EXPECT_TRUE(stack->GetNuisance());
    // An alarm tag carrying the alarm stack's RSN finds no alarm. The fields have a fixed size, so
    // the reader still knows where the next tag starts and the block ends without a fault.
    const state_sync::SStreamResult unknown =
        state_sync::ApplyChangeStream(Root(), "link", "2", record(state_sync::eeTag_Alarm, stack, local + 30, 1));
    EXPECT_EQ(unknown.fault, "") << "a record of no alarm is read through";
}

// Takes one event through its whole life on the link: missing and added, repeated and dropped,
// newer and replacing, deleted and kept out.
TEST_F(StateSyncTest, ScheduledEventsTravelInFullAndOnlyANewerCopyReplacesTheLocalOne)
{
    auto* channel = new CTimeline_Channel(&Root().GetCommissioner());
    channel->SetName("Studio 1");
    Root().GetTimelineChannels().AddTail(channel);
    auto* event = new CTimeline_Event(&Root().GetTimelineCommissioner());
    event->SetName("News");
    event->SetSystemName("NW01");
    event->AddChannel(channel);
    auto* rule = new CTimeline_Occurrence(event->GetCommissioner());
    // The occurrence begins a day ahead of the current time and lasts one second, so it is still
    // to come when the event arrives and there is something to schedule.
    rule->SetBegin(GetPreciseTime() + kOccurrenceDay);
    rule->SetEnd(GetPreciseTime() + kOccurrenceDay + kTicksPerSecond);
    event->AddOccurrence(rule);
    Root().GetTimelineEvents().AddTail(event);
    m_Server.Received_StartSync("0");
    DrainStream();

    // An edit on this server goes out as the event in full.
    Root().TouchComponent(event, 5000, 0);
    const std::vector<SMessage> blocks = DrainStream();
    ASSERT_EQ(blocks.size(), 1u);
    // Kept by value, since the event object is deleted before the RSN is looked up.
    const RSN rsn = event->GetRsn();

    // The other server has no such event yet: it is added with its rule and channel.
    Root().GetTimelineEvents().Remove(event);
    // Removed and deleted directly, not through DeleteScheduledEvent, which leaves a tombstone:
    // with one in place the partner's copy would be kept out instead of added.
    event->Delete();
    // Deleted components are purged in a separate step; forcing it here clears the way for the
    // copy with the same RSN, as the next line makes sure.
    CComponent::PurgeDeletedComponents(true);
    ASSERT_EQ(LookupComponent(Root(), rsn), nullptr);
    const state_sync::SStreamResult added = Apply(blocks[0]);
    EXPECT_EQ(added.fault, "");
    auto* arrived = Root().LookupRsnAs<CTimeline_Event>(rsn);
    ASSERT_NE(arrived, nullptr);
    EXPECT_TRUE(Root().GetTimelineEvents().Contains(arrived));
    EXPECT_EQ(arrived->GetName(), "News");
    // The channel stayed in the configuration, so the arriving event must point to that same
    // object and not to a copy.
    EXPECT_EQ(arrived->GetChannel(), channel);
    ASSERT_EQ(arrived->GetOccurrenceCount(), 1);
    EXPECT_NE(arrived->GetPhaseDues().begin, 0u) << "scheduled on arrival";

    // The same stamp again is dropped; a newer copy replaces the local event.
    Apply(blocks[0]);
    // Comparing pointers shows that the object was left alone; a replacement with equal contents
    // would pass a check of the name.
    EXPECT_EQ(Root().LookupRsnAs<CTimeline_Event>(rsn), arrived);
    auto block = [&](CTimeline_Event* sent) {
        BlockBuilder builder(Root(), state_sync::kStreamVersion, Root().GetConfigurationId());
        builder.Ar().AddOwnedClass(CTimeline_Event::GetThisClass());
        // An event holds further timeline objects, such as its occurrences, whose classes must be
        // declared too for the event to be written in full.
        AddTimelineOwnedClasses(builder.Ar());
        builder.Ar() << uint8_t{state_sync::eeTag_ScheduledEvent};
        builder.Ar().WriteObject(sent);
        builder.Ar() << uint8_t{0};
        return builder.Finish();
    };
    CTimeline_Event newer;
    newer.SetRsn(rsn);
    newer.SetName("News at Ten");
    // Later than the local copy by 10. With the arrived event's own stamp the copy would be
    // dropped, as just shown.
    newer.SetStateTime(CxTime(arrived->GetStateTime().GetValue() + 10));
    EXPECT_EQ(state_sync::ApplyChangeStream(Root(), "link", "2", block(&newer)).fault, "");
    auto* replaced = Root().LookupRsnAs<CTimeline_Event>(rsn);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->GetName(), "News at Ten");
    // The earlier object is used here only as an address to look for, since the replacement has
    // taken its place. The count of 1 rules out that both are listed.
    EXPECT_FALSE(Root().GetTimelineEvents().Contains(arrived));
    EXPECT_EQ(Root().GetTimelineEvents().GetCount(), 1);

    // Deleted here: the tombstone keeps the partner's copy out.
    Root().DeleteScheduledEvent(replaced, "test");
    ASSERT_TRUE(Root().IsTombstoned(rsn));
    // Raised once more, so that its age cannot be the reason for the refusal and the tombstone
    // must be.
    newer.SetStateTime(CxTime(newer.GetStateTime().GetValue() + 10));
    state_sync::ApplyChangeStream(Root(), "link", "2", block(&newer));
    EXPECT_EQ(Root().LookupRsnAs<CTimeline_Event>(rsn), nullptr);
    // The object on the stack gives up the borrowed RSN before it goes out of scope.
    newer.SetRsn(RSN());
}

// --- state records ---------------------------------------------------------------------------------

TEST_F(StateSyncTest, StateRequestsAreAnsweredOnlyForThisConfigurationAndSplitAbove10000Units)
{
    CmSignal* signal = Signal("Source 0");
    ASSERT_TRUE(signal);
    // Writes a 333 block by hand. The same RSN may be listed many times, which the split test
    // below uses to get 400 records out of a single signal.
    auto request = [&](const platform::Guid& identity, const std::vector<RSN>& rsns) {
        BlockBuilder builder(Root(), state_sync::kRequestVersion, identity);
        for (RSN rsn : rsns)
        {
            CMatrix_Component* component = LookupComponent(Root(), rsn);
            if (!component)
            {
                // MakeComponentRef needs an existing component, so a reference to an unknown RSN
                // is written field by field: the form, then the RSN.
                builder.Ar() << SComponentRef::kFormComponent;
                builder.Ar().WriteRsn(rsn);
                continue;
            }
            SComponentRef reference = MakeComponentRef(component);
            reference.Serialize(builder.Ar());
        }
        // A default reference has form 0, which ends the list.
        SComponentRef end;
        end.Serialize(builder.Ar());
        return builder.Finish();
    };
    // Each of the three requests has one defect: the GUID, the component or the text. In each case
    // the server sends no message at all, not an empty 334.
    m_Server.Received_StateRequest("0", request(platform::NewGuid(), {signal->GetRsn()}));
    EXPECT_TRUE(Sent().empty()) << "another configuration";
    m_Server.Received_StateRequest("0", request(Root().GetConfigurationId(), {RSN(999999)}));
    EXPECT_TRUE(Sent().empty()) << "only unknown components";
    m_Server.Received_StateRequest("x", request(Root().GetConfigurationId(), {signal->GetRsn()}));
    EXPECT_TRUE(Sent().empty()) << "a text that is not a number";

    // 400 records of 28 units: the first block closes once it exceeds 10000 units.
    const std::vector<RSN> many(400, signal->GetRsn());
    m_Server.Received_StateRequest("0", request(Root().GetConfigurationId(), many));
    const std::vector<SMessage> answers = Sent();
    ASSERT_EQ(answers.size(), 2u);
    // The division gives 357, and 357 records hold 9996 units, still not above 10000. One more
    // makes 10024, and the block is closed before the next record, so the first block has 358
    // records and the second the other 42.
    const size_t perBlock = state_sync::kRecordsBlockUnits / state_sync::kSignalStateUnits + 1;
    // Taken once for both blocks: the first check sees 358 new requests and the second the running
    // total of 400.
    const int32_t before = QueuedRequests();
    state_sync::ApplyStateRecords(Root(), "link", "0", answers[0].block);
    EXPECT_EQ(static_cast<size_t>(QueuedRequests() - before), perBlock);
    state_sync::ApplyStateRecords(Root(), "link", "0", answers[1].block);
    EXPECT_EQ(static_cast<size_t>(QueuedRequests() - before), many.size());
}

/// Storage bins on the link, with the stored entries' services the program installs.
class StorageRecordsTest : public StateSyncTest
{
protected:
    void SetUp() override
    {
        // The base class loads the configuration, and signals can be looked up only after that.
        StateSyncTest::SetUp();
        m_Target = Signal("Target 3");
        m_Source = Signal("Source 0");
        ASSERT_TRUE(m_Target && m_Source);
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the storage services
    // are in place while the document is opened and closed as well.
    StoredEntryServices m_Services;
    CmSignal* m_Target = nullptr;
    CmSignal* m_Source = nullptr;
};

// The answer is captured while the bin is full and then applied to the same bin in two local
// states: emptied with an older stamp, and emptied with an equal one.
TEST_F(StorageRecordsTest, AStorageBinTravelsAsItsRecordAndOnlyANewerOneRestores)
{
    CmSignal* target = m_Target;
    CmSignal* source = m_Source;
    CMatrix_StorageBin* bin = MakeBin(target, source);
    // Gives the bin a real change stamp; the assertion below makes sure that stamp - 1 does not
    // wrap around.
    bin->StampSaved();
    const uint64_t stamp = bin->GetStamp1();
    ASSERT_NE(stamp, 0u);

    BlockBuilder request(Root(), state_sync::kRequestVersion, Root().GetConfigurationId());
    SComponentRef reference = MakeComponentRef(bin);
    reference.Serialize(request.Ar());
    SComponentRef().Serialize(request.Ar());
    m_Server.Received_StateRequest("0", request.Finish());
    const std::vector<SMessage> answer = Sent();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].line.rfind("334,", 0), 0u) << answer[0].line;
    const auto applyAnswer = [&] {
        state_sync::ApplyStateRecords(Root(), "link", "0", answer[0].block);
        // Applying the block only queues the sync of the bin, so the test has to run a pass before
        // the entries can be compared.
        GetRequestQueueService().RunRequestsPass(EQueueWake::Event);  // the queued sync runs
    };

    // This side's copy is older (and emptied): the record restores it, stamp included.
    bin->ClearEntries();
    // One below the record's stamp, the smallest difference that lets the record win.
    bin->SetStamps(stamp - 1, 0);
    applyAnswer();
    ASSERT_EQ(bin->GetStoreEntryCount(), 1);
    auto* entry = DynamicDowncast<CMatrix_StoreSignal>(bin->GetStoreEntry(0));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetTarget(), target);
    EXPECT_EQ(entry->GetSource(), source);
    EXPECT_EQ(bin->GetStamp1(), stamp) << "the record's stamp: the change is not sent back as a newer one";

    // The same record again is not newer than this side's copy: nothing changes.
    bin->ClearEntries();
    applyAnswer();
    EXPECT_TRUE(bin->IsEmpty());
}

// Two records go into one block, first one that is refused and then one that is taken. The second
// can be read correctly only if the refused record's list was consumed to its end.
TEST_F(StorageRecordsTest, OlderStorageBinRecordsTakeTheirConnectsOnlyWhenNewerAndAreReadThrough)
{
    CmSignal* target = m_Target;
    CmSignal* source = m_Source;
    CmSignal* other = Signal("Target 1");
    ASSERT_TRUE(other);
    for (const uint16_t version : {uint16_t{0}, uint16_t{1}})
    {
        SCOPED_TRACE(testing::Message() << "record version " << version);
        // `kept` is as new as its record; `taken` is older than its own.
        CMatrix_StorageBin* kept = MakeBin(other, source);
        // The record for this bin also says 5000, and the test in the code is "stamp <= local", so
        // equality means no change.
        kept->SetStamps(5000, 4000);
        CMatrix_StorageBin* taken = MakeBin(other, other);
        taken->SetStamps(1000, 0);
        // Set so that its disappearance can be seen: the flag is expected to be cleared along with
        // the old entries.
        taken->SetRecorded(true);
        const std::vector<std::string> keptBefore = Entries(kept);

        BlockBuilder records(Root(), state_sync::kRecordsVersion, Root().GetConfigurationId());
        records.Ar() << state_sync::kRecordStorageBin << version << uint64_t{5000};
        records.Ar().WriteRsn(kept->GetRsn());
        WriteListedEntries(records.Ar(), {{1, target->GetRsn(), source->GetRsn(), 77}});
        records.Ar() << state_sync::kRecordStorageBin << version << uint64_t{6000};
        records.Ar().WriteRsn(taken->GetRsn());
        // Four entries, of which two survive: the connect stamped 4242 and the last one, which is
        // kept although it has no source. Type 2 carries no connect, and the target 999999 cannot
        // be found.
        WriteListedEntries(records.Ar(), {{1, target->GetRsn(), source->GetRsn(), 4242},
                                          {2},
                                          {1, RSN(999999), source->GetRsn(), 1},  // no such target here
                                          {1, other->GetRsn(), RSN(), 99}});
        records.Ar() << uint16_t{0};
        // Counted anew for each version, because the first round has already added a snapshot.
        const size_t snapshots = CountStorageGroupSnapshots(Root());
        state_sync::ApplyStateRecords(Root(), "link", "0", records.Finish());

        EXPECT_EQ(Entries(kept), keptBefore) << "an equal stamp changes nothing";
        EXPECT_EQ(kept->GetStamp1(), 5000u);
        EXPECT_EQ(Entries(taken), (std::vector<std::string>{"Target 3 <- Source 0 @ 4242", "Target 1 <- - @ 99"}))
            << "the list after the refused record was still read";
        // An older record has just one stamp, and the bin takes it for both of its own.
        EXPECT_EQ(taken->GetStamp1(), 6000u);
        EXPECT_EQ(taken->GetStamp2(), 6000u);
        EXPECT_FALSE(taken->IsRecorded()) << "the entries were cleared by the bin";
        // Exactly one more: a refused record returns before the snapshot is updated, so only the
        // second bin contributes.
        EXPECT_EQ(CountStorageGroupSnapshots(Root()), snapshots + 1) << "the replaced bin's snapshot";
    }
}

TEST_F(StorageRecordsTest, StorageBinReplacementTakesANewerTimeAndRefusesOtherTexts)
{
    CmSignal* target = m_Target;
    CmSignal* source = m_Source;
    CMatrix_StorageBin* bin = MakeBin(source, target);
    // The two stamps differ on purpose. A replacement is measured against the second, the saved
    // time of 3000; measured against 7000, the time 4000 used below would be refused.
    bin->SetStamps(7000, 3000);
    const std::vector<std::string> before = Entries(bin);
    // The trailing entry of type 3 must be skipped, so the bin ends up with one entry.
    const std::vector<uint8_t> block = ReplacementBlock({{1, target->GetRsn(), source->GetRsn(), 55}, {3}});
    // Hexadecimal without a prefix, the form in which the 329 text carries the serial.
    const std::string serial = FormatPrintf("%" PRIx64, bin->GetRsn().GetValue());

    test_support::TraceCapture trace;
    // Hex 2328 is 9000 and newer than the saved 3000, so the text alone causes each refusal. In
    // order: no number, no comma, no serial, a first field that is not decimal, a time that is not
    // hex, the wrong separator, and an empty serial.
    const std::string refused[] = {"", "0", "0,2328", "x,2328," + serial, "0,zz," + serial, "0;2328;" + serial,
                                   "0,2328,"};
    for (const std::string& text : refused)
        state_sync::ApplyStorageBinReplacement(Root(), "link", text, block);
    EXPECT_EQ(Entries(bin), before);
    EXPECT_NE(trace.Text().find("storage bin replacement refused: \"0,2328\""), std::string::npos) << trace.Text();

    state_sync::ApplyStorageBinReplacement(Root(), "link", "0,bb8," + serial, block);  // 3000: not newer
    EXPECT_EQ(Entries(bin), before);
    EXPECT_EQ(bin->GetSavedTime(), 3000u);

    // Blanks before a field, an "0x" prefix and capital digits are all accepted: "0xFA0" is 4000,
    // newer than 3000. The leading 12 must be a number, but its value has no effect.
    state_sync::ApplyStorageBinReplacement(Root(), "link", "12, 0xFA0, " + serial, block);  // 4000
    EXPECT_EQ(Entries(bin), std::vector<std::string>{"Target 3 <- Source 0 @ 55"});
    EXPECT_EQ(bin->GetSavedTime(), 4000u);
    // The replacement sets its stamps with 0 for the first one, and the 7000 that remains shows
    // that 0 leaves that stamp as it was.
    EXPECT_EQ(bin->GetStamp1(), 7000u) << "only the synchronisation time is the partner's";
    EXPECT_NE(trace.Text().find("Storage: " + FormatTimeOfDay(4000) + " - " + bin->GetShortName()), std::string::npos)
        << trace.Text();
}

// Damages both carriers of the plain list. Their lists are read completely before the bin is
// touched, so a cut must leave entries and stamps exactly as they were, never half replaced.
TEST_F(StorageRecordsTest, CutAndRandomStorageBinListsStopCleanly)
{
    CmSignal* target = m_Target;
    CmSignal* source = m_Source;
    CMatrix_StorageBin* bin = MakeBin(source, target);
    const std::vector<SListedEntry> list = {
        {1, target->GetRsn(), source->GetRsn(), 55}, {4}, {1, source->GetRsn(), target->GetRsn(), 56}};
    BlockBuilder records(Root(), state_sync::kRecordsVersion, Root().GetConfigurationId());
    // Newer than the bin's 7000, so the complete record would be taken and only the cut can
    // prevent it.
    records.Ar() << state_sync::kRecordStorageBin << uint16_t{1} << uint64_t{9000};
    records.Ar().WriteRsn(bin->GetRsn());
    WriteListedEntries(records.Ar(), list);
    records.Ar() << uint16_t{0};
    const std::vector<uint8_t> recordsBlock = records.Finish();
    const std::vector<uint8_t> replacement = ReplacementBlock(list);
    // The time is hex 2328, that is 9000 and above the saved 3000; again only the damage to the
    // block stands in the way.
    const std::string text = FormatPrintf("0,2328,%" PRIx64, bin->GetRsn().GetValue());

    const auto reset = [&] { bin->SetStamps(7000, 3000); };
    // A complete list would leave two entries and a new stamp, so these three values are enough to
    // detect that anything was taken.
    const auto unchanged = [&] {
        return bin->GetStoreEntryCount() == 1 && bin->GetStamp1() == 7000 && bin->GetSavedTime() == 3000;
    };
    const auto cut = [](const std::vector<uint8_t>& whole, size_t length) {
        return std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    };
    reset();
    // Whatever is cut off, the record's list is incomplete and nothing is taken; only the end
    // mark after the record may be missing.
    for (size_t length = 0; length + 2 < recordsBlock.size(); ++length)
    {
        // The end mark is two bytes long, so the longest cut tried, three bytes short, removes the
        // last byte of the record itself. With only the mark missing, the record would be complete
        // and applied.
        state_sync::ApplyStateRecords(Root(), "link", "0", cut(recordsBlock, length));
        ASSERT_TRUE(unchanged()) << "records cut at " << length;
    }
    for (size_t length = 0; length < replacement.size(); ++length)
    {
        // This block has no end mark, so every shorter length cuts into the version, the count or
        // an entry, and all of them are tried.
        state_sync::ApplyStorageBinReplacement(Root(), "link", text, cut(replacement, length));
        ASSERT_TRUE(unchanged()) << "replacement cut at " << length;
    }
    std::mt19937 random(329);
    for (int round = 0; round < 200; ++round)
    {
        std::vector<uint8_t> noise = recordsBlock;
        for (int flips = 0; flips < 3; ++flips)
            noise[kBlockHeaderSize + random() % (noise.size() - kBlockHeaderSize)] = static_cast<uint8_t>(random());
        state_sync::ApplyStateRecords(Root(), "link", "0", noise);
        noise = replacement;
        // Any byte may be hit, the version word included, because there is no GUID header here
        // that has to stay valid.
        noise[random() % noise.size()] = static_cast<uint8_t>(random());
        state_sync::ApplyStorageBinReplacement(Root(), "link", text, noise);
        // A damaged list can still be readable and be taken, which raises the stamps. Lowering
        // them again keeps the next round from being refused merely for its age.
        reset();
    }
    EXPECT_TRUE(Signal("Target 3")) << "the configuration is intact";
}

// Checks a side effect of taking a GPI record: a key attached to the GPI loses its generated
// picture, so it has to be drawn again.
TEST_F(StateSyncTest, ANewerGpiRecordRedrawsTheKeysThatShowTheGpi)
{
    auto* gpi = new CGpi(&Root().GetCommissioner());
    gpi->SetNumberAndDirection(7, CGpi::kOutput);
    Root().GetGpis().AddTail(gpi);
    gpi->SetStateTime(CxTime(5000));
    CPanel* panel = CPanel::CreateNew(&Root().GetCommissioner());
    Root().GetPanels().AddTail(panel);
    panel->SetPageCount(1);
    // Two keys on the same panel, of which just the first is attached to the GPI. The second shows
    // that pictures are not thrown away wholesale.
    CPanel_Button* shows = panel->GetItem(0)->GetOrCreateKey(0);
    shows->SetAttachedComponent(gpi);
    CPanel_Button* unrelated = panel->GetItem(1)->GetOrCreateKey(0);
    for (CPanel_Button* key : {shows, unrelated})
        key->SetGeneratedPicture(0, CAsset_LcdButtonBitmap::Create(&Root().GetCommissioner(), 0));
    // The record holds the GPI's own present items, so the two blocks differ in their stamp only:
    // 5000 equals the local state time and 6000 is newer.
    const auto record = [&](uint64_t stamp) {
        BlockBuilder records(Root(), state_sync::kRecordsVersion, Root().GetConfigurationId());
        records.Ar() << state_sync::kRecordGpi << uint16_t{1} << stamp;
        records.Ar().WriteRsn(gpi->GetRsn());
        gpi->SerializeItemsCompact(records.Ar());
        records.Ar() << uint16_t{0};
        return records.Finish();
    };

    state_sync::ApplyStateRecords(Root(), "link", "0", record(5000));
    EXPECT_NE(shows->GetGeneratedPicture(0), nullptr) << "an equal stamp changes nothing";
    state_sync::ApplyStateRecords(Root(), "link", "0", record(6000));
    EXPECT_EQ(shows->GetGeneratedPicture(0), nullptr);
    EXPECT_NE(unrelated->GetGeneratedPicture(0), nullptr);
}

TEST_F(StateSyncTest, GpiAndTimerRecordsTakeOnlyANewerStateAndAnUnknownOneEndsTheBlock)
{
    auto* input = new CGpi(&Root().GetCommissioner());
    input->SetNumberAndDirection(3, CGpi::kInput);
    Root().GetGpis().AddTail(input);
    auto* logic = new CGpi(&Root().GetCommissioner());
    logic->SetNumberAndDirection(7, CGpi::kOutput);
    Root().GetGpis().AddTail(logic);
    logic->SetRowCount(3);
    logic->AddInputItem(input, 0);
    auto* timer = new CTimer(&Root().GetCommissioner());
    // The timer is handed over to the root here, so the test must not delete it.
    timer->AddToTimerList();  // the root deletes it (and with it its registration with the hub)
    timer->SetCountdown(90);
    timer->SetTimeout(5);
    m_Clock.Advance(10);
    // Both components get the same stamp, so one equal and one older local value serve for the
    // pair in the steps below.
    const uint64_t stamp = m_Clock.Now();
    logic->SetStateTime(CxTime(stamp));
    timer->SetStateTime(CxTime(stamp));

    BlockBuilder request(Root(), state_sync::kRequestVersion, Root().GetConfigurationId());
    for (CMatrix_Component* component : std::initializer_list<CMatrix_Component*>{logic, timer})
    {
        SComponentRef reference = MakeComponentRef(component);
        reference.Serialize(request.Ar());
    }
    SComponentRef().Serialize(request.Ar());
    m_Server.Received_StateRequest("0", request.Finish());
    const std::vector<SMessage> answer = Sent();
    // Both records fit into one answer, so a single call applies the GPI and the timer together.
    ASSERT_EQ(answer.size(), 1u);

    // What this side changes after the partner's state.
    const auto changeLocally = [&](uint64_t localStamp) {
        logic->SetRowCount(1);
        logic->RemoveItemsFor(input);
        timer->SetCountdown(10);
        logic->SetStateTime(CxTime(localStamp));
        timer->SetStateTime(CxTime(localStamp));
    };
    // The local changes are made first and the stamp is written last, so the comparison runs
    // against exactly the value given here, whatever the setters do to the state time.
    changeLocally(stamp);
    state_sync::ApplyStateRecords(Root(), "link", "0", answer[0].block);
    EXPECT_EQ(logic->GetRowCount(), 1) << "an equal stamp changes nothing";
    EXPECT_TRUE(logic->GetInputItems().empty());
    EXPECT_EQ(timer->GetCountdown(), 10);

    changeLocally(stamp - 1);
    state_sync::ApplyStateRecords(Root(), "link", "0", answer[0].block);
    EXPECT_EQ(logic->GetRowCount(), 3);
    ASSERT_EQ(logic->GetInputItems().size(), 1u);
    // The item must point to this side's own input GPI, which means the reference in the record
    // was resolved and not copied.
    EXPECT_EQ(logic->GetInputItems()[0]->GetTargetGpi(), input);
    EXPECT_EQ(logic->GetStateTime().GetValue(), stamp) << "the record's stamp is taken";
    EXPECT_EQ(timer->GetCountdown(), 90);
    EXPECT_EQ(timer->GetTimeout(), 5);
    EXPECT_EQ(timer->GetStateTime().GetValue(), stamp);

    // A GPI this side lacks: its state has no length, so the timer record after it is not read.
    BlockBuilder records(Root(), state_sync::kRecordsVersion, Root().GetConfigurationId());
    // Newer than both local stamps, so age is no reason to refuse either record. What follows the
    // unknown RSN is a valid item form borrowed from the other GPI.
    records.Ar() << state_sync::kRecordGpi << uint16_t{1} << stamp + 5;
    records.Ar().WriteRsn(RSN(999999));
    logic->SerializeItemsCompact(records.Ar());
    records.Ar() << state_sync::kRecordTimer << uint16_t{1} << stamp + 5;
    records.Ar().WriteRsn(timer->GetRsn());
    // The value 33 exists only while the record is written; the timer goes back to 90 afterwards.
    // If the link read past the unknown GPI, the timer would show 33.
    timer->SetCountdown(33);
    timer->SerializeSettings(records.Ar(), false);
    records.Ar() << uint16_t{0};
    timer->SetCountdown(90);
    test_support::TraceCapture trace;
    state_sync::ApplyStateRecords(Root(), "link", "0", records.Finish());
    EXPECT_EQ(timer->GetCountdown(), 90);
    // The trace gives the record kind in hexadecimal and the RSN in decimal.
    EXPECT_NE(trace.Text().find("state record 4408 of unknown component 999999 ends the block"), std::string::npos)
        << trace.Text();
}

// --- GPI tables ----------------------------------------------------------------------------------

TEST_F(StateSyncTest, GpioTablesWithoutGpisAreEmpty)
{
    m_Server.Send_GpioStates();
    const std::vector<SMessage> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The text after "; " is empty for this message, so the line ends with the blank.
    EXPECT_EQ(sent[0].line, "335," + std::to_string(sent[0].block.size()) + "; ");
    const std::vector<uint8_t>& block = sent[0].block;
    // Each table takes 4 + 8 + 8192 = 8204 bytes whatever it contains, which makes 16408 for both.
    // The final 8 bytes are two null RSNs of 4 bytes, one ending each list of bound slots.
    ASSERT_EQ(block.size(), kBlockHeaderSize + 2 * (4 + 8 + state_sync::kGpioBitmapBytes) + 2 * 4);
    size_t at = kBlockHeaderSize;
    for (int table = 0; table < 2; ++table)
    {
        // The count 65536 is hex 10000, stored with the lowest byte first as 00 00 01 00, so the 1
        // is in the third byte.
        EXPECT_EQ(block[at + 2], 1) << "count 65536";
        at += 4;
        // Covers the newest time and the whole bitmap: with no GPI present the time is 0 and no
        // bit is set.
        for (size_t i = 0; i < 8 + state_sync::kGpioBitmapBytes; ++i)
            ASSERT_EQ(block[at + i], 0) << "table " << table << " byte " << i;
        at += 8 + state_sync::kGpioBitmapBytes;
    }
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + static_cast<std::ptrdiff_t>(at), block.end()),
              std::vector<uint8_t>(8, 0));
}

TEST_F(StateSyncTest, GpioTablesApplyTheirBitsExceptInputZeroAndRefuseOtherSizes)
{
    // Count and bitmap size are separate parameters, so a block can announce 65536 slots and still
    // carry too few bytes.
    auto block = [&](uint32_t count, size_t bitmapBytes, std::initializer_list<uint32_t> inputs,
                     std::initializer_list<uint32_t> outputs) {
        BlockBuilder builder(Root(), state_sync::kGpioVersion, Root().GetConfigurationId());
        for (const auto& bits : {inputs, outputs})
        {
            std::vector<uint8_t> bitmap(bitmapBytes, 0);
            // The lowest bit of a byte is the lowest slot: 7 sets 0x80 in byte 0, 9 sets 0x02 in
            // byte 1, and 65535 sets 0x80 in byte 8191, the last one.
            for (uint32_t bit : bits)
                bitmap[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            builder.Ar() << count << uint64_t{5000};
            builder.Ar().Write(bitmap.data(), bitmap.size());
        }
        // One null RSN per table: no slot in this block is bound to a GPI.
        builder.Ar().WriteRsn(RSN());
        builder.Ar().WriteRsn(RSN());
        return builder.Finish();
    };
    CMatrix_Document& document = *m_Document;
    state_sync::ApplyGpioStates(Root(), "link", block(65535, 8192, {7}, {9}));
    EXPECT_EQ(document.LookupGpiState(0, 7)->IsSet(), 0) << "a count other than 65536";
    state_sync::ApplyGpioStates(Root(), "link", block(65536, 100, {7}, {9}));
    EXPECT_EQ(document.LookupGpiState(0, 7)->IsSet(), 0) << "a short bitmap";

    // Sets slot 0 in both tables and the very last input, to cover the exception for input 0 and
    // the upper end of the bitmap.
    state_sync::ApplyGpioStates(Root(), "link", block(65536, 8192, {0, 7, 65535}, {0, 9}));
    EXPECT_EQ(document.LookupGpiState(0, 0)->IsSet(), 0) << "input 0 stays this server's own";
    EXPECT_EQ(document.LookupGpiState(0, 7)->IsSet(), 1);
    EXPECT_EQ(document.LookupGpiState(0, 65535)->IsSet(), 1);
    EXPECT_EQ(document.LookupGpiState(1, 0)->IsSet(), 1) << "outputs start at 0";
    EXPECT_EQ(document.LookupGpiState(1, 9)->IsSet(), 1);
    // Input 7 is set and output 7 is not, so this would fail if the input bits were applied to the
    // outputs.
    EXPECT_EQ(document.LookupGpiState(1, 7)->IsSet(), 0);

    // The server sends back what the tables now hold.
    m_Server.Send_GpioStates();
    const std::vector<SMessage> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& bits = sent[0].block;
    // The bitmap begins 12 bytes after the header, behind the 4-byte count and the 8-byte time.
    // The value is 0x80 and not 0x81 because input 0 was not taken over.
    EXPECT_EQ(bits[kBlockHeaderSize + 12 + 0], 0x80) << "input 7";
    // Skips the count and time of both tables and the whole first bitmap; the extra 1 selects the
    // byte that holds slots 8 to 15.
    EXPECT_EQ(bits[kBlockHeaderSize + 2 * 12 + state_sync::kGpioBitmapBytes + 1], 0x02) << "output 9";
}

}  // namespace state_sync_test

namespace state_sync_test {

TEST_F(StateSyncTest, APanelKeyAttachmentTravelsAsItsRecordAndIsTakenOnlyWhenNewerForTheSameFunction)
{
    CPanel* panel = CPanel::CreateNew(&Root().GetCommissioner());
    Root().GetPanels().AddTail(panel);
    panel->SetPageCount(1);
    CPanel_Button* mimic = panel->GetItem(0)->GetOrCreateKey(0);
    mimic->SetFunction(eeKey_Mimic);
    CPanel_Button* shown = panel->GetItem(1)->GetOrCreateKey(0);
    CPanel_Button* other = panel->GetItem(2)->GetOrCreateKey(0);
    // The record to be sent names this key. Each case below attaches a different one first, so the
    // attachment tells whether the record was taken.
    mimic->SetAttachedComponent(shown);
    EXPECT_EQ(Root().LookupPanelButton(mimic->GetRsn()), mimic);
    // The lookup finds keys only: neither an RSN that belongs to another kind of component nor a
    // null RSN yields a result.
    EXPECT_EQ(Root().LookupPanelButton(panel->GetRsn()), nullptr) << "a panel is no key";
    EXPECT_EQ(Root().LookupPanelButton(RSN()), nullptr);
    m_Clock.Advance(10);
    const uint64_t stamp = m_Clock.Now();
    mimic->SetStateTime(CxTime(stamp));

    BlockBuilder request(Root(), state_sync::kRequestVersion, Root().GetConfigurationId());
    MakeComponentRef(mimic).Serialize(request.Ar());
    SComponentRef().Serialize(request.Ar());
    m_Server.Received_StateRequest("0", request.Finish());
    const std::vector<SMessage> answer = Sent();
    ASSERT_EQ(answer.size(), 1u) << "the key's record is written";

    struct SCase
    {
        uint64_t localStamp;
        int32_t localFunction;
        bool taken;
    };
    // Equal stamp with the same function, older stamp with another function, older stamp with the
    // same function: only the last meets both conditions and is taken.
    for (const SCase& c : {SCase{stamp, eeKey_Mimic, false}, SCase{stamp - 1, eeKey_Take, false},
                           SCase{stamp - 1, eeKey_Mimic, true}})
    {
        mimic->SetFunction(c.localFunction);
        mimic->SetAttachedComponent(other);
        // Written after function and attachment, so the comparison uses the case's own stamp
        // whatever those setters do to the state time.
        mimic->SetStateTime(CxTime(c.localStamp));
        // Clears any save already pending from the preparation, so a running timer after the
        // record can only come from the record itself.
        Root().CancelStateSaves();
        state_sync::ApplyStateRecords(Root(), "link", "0", answer[0].block);
        EXPECT_EQ(mimic->GetAttachment(), c.taken ? shown : other) << c.localStamp << " " << c.localFunction;
        EXPECT_EQ(mimic->GetStateTime().GetValue(), c.taken ? stamp : c.localStamp);
        // A taken attachment goes into the partner's state file too.
        EXPECT_EQ(Root().GetSaveTimer(CMatrix::eeSaveTimer_PanelAttachments).remaining > 0, c.taken);
    }
}

}  // namespace state_sync_test
