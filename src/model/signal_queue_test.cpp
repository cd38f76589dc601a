// The pending-request queue of a target: filling, taking, acknowledging, its events, its key
// pictures and the sync stream partner servers exchange.
#include "model/signal_queue.h"

#include <gtest/gtest.h>

#include <map>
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

// A plain component standing in for commands and key pictures.
class CQueueTest_Part : public CMatrix_Component
{
};

// Watches a signal and records the kinds it is told about.
class CQueueTest_Watcher : public CComponent
{
public:
    // The pointer is assigned in the body, once its initialiser has bound it to this watcher as a
    // watch reference; from then on changes of the signal arrive in OnReferenceNotify.
    explicit CQueueTest_Watcher(CmSignal* signal) { m_Signal = signal; }
    // Lets go of the signal while the watcher is still whole, so no notification can arrive while
    // its members are being destroyed.
    ~CQueueTest_Watcher() override { m_Signal.Reset(); }
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override
    {
        // A call without a source names no sender and is left out of the record.
        if (source)
            m_Kinds.push_back(kind);
        return true;
    }
    std::vector<uint32_t> m_Kinds;

private:
    CComponentPointer<CmSignal> m_Signal{this, eeComponentPointer_Watch};
};

namespace signal_queue_test {

// What the service callbacks below were called with, in call order. Tests clear single lists
// between steps to look at one step alone.
struct Record
{
    std::vector<int32_t> events;
    std::vector<CmSignal*> published;
    // Owns the pictures: queue entries only watch theirs, so the fixture's destructor deletes what
    // is collected here.
    std::vector<CMatrix_Component*> pictures;
    // One text per drawing call: "picture size", "clear first-end" or "row/height text". "18/10
    // No" is the text No at row 18 with height 10.
    std::vector<std::string> drawn;
};
// The callbacks are free functions without a fixture argument, so they reach the running test's
// record through this pointer. They use it unchecked; it has to be set for as long as they are
// installed.
Record* g_Record = nullptr;

// Keeps the event number only. The fixture's target holds a single command, so one fired event
// leaves one number.
void Trigger(CMatrix_Component*, CmSignal*, int32_t, int32_t, int32_t event) { g_Record->events.push_back(event); }
// Returns a plain component as the picture, which is enough to compare pointers; the size is only
// noted in the drawing record.
CMatrix_Component* MakePicture(CCommissioner*, int32_t size)
{
    auto* picture = new CQueueTest_Part;
    g_Record->pictures.push_back(picture);
    g_Record->drawn.push_back("picture " + std::to_string(size));
    return picture;
}
void Clear(CMatrix_Component*, int32_t first, int32_t end)
{
    g_Record->drawn.push_back("clear " + std::to_string(first) + "-" + std::to_string(end));
}
void Render(CMatrix_Component*, int32_t, int32_t row, int32_t height, const std::string& text)
{
    g_Record->drawn.push_back(std::to_string(row) + "/" + std::to_string(height) + " " + text);
}

// Takes the place of the request sink and notes which signals a received queue announces as
// changed.
class RecordingSink : public IRequestSink
{
public:
    void PublishChangedSignal(CmSignal* signal) override { g_Record->published.push_back(signal); }
};

// Replaces the trigger, drawing and sink services with recording ones and builds a target T and
// three sources A, B and C. The previous services are kept and put back at the end, because they
// are shared by the whole process.
class SignalQueueTest : public model_test::SignalFixture<>
{
protected:
    SignalQueueTest()
    {
        // Comes before the services are installed, since the callbacks write through this pointer.
        g_Record = &m_Record;
        CmSignalRequestServices services;
        services.fireCommandTrigger = &Trigger;
        m_PreviousServices = SetSignalRequestServices(services);
        CmSignalServices signalServices;
        signalServices.createLcdPicture = &MakePicture;
        signalServices.clearRows = &Clear;
        signalServices.renderText = &Render;
        m_PreviousSignalServices = SetSignalServices(signalServices);
        m_PreviousSink = SetRequestSink(&m_Sink);

        m_Layer = new CmLayer(&m_Root.GetCommissioner());
        m_Layer->SetTargetCount(8);
        m_Layer->ResizeSlots();
        m_Target = MakeTarget("T");
        // Trigger events are delivered once per attached command. Without this one the target
        // would fire into an empty list and no event would be recorded.
        m_Target->GetCommands().Add(&m_Command);
        m_A = MakeSignal("A");
        m_B = MakeSignal("B");
        m_C = MakeSignal("C");
    }
    ~SignalQueueTest() override
    {
        // The command is a member of the fixture, not a heap object of the model, so it leaves the
        // target's list before the signals are deleted.
        m_Target->GetCommands().RemoveAll();
        DeleteAll();
        // The pictures go after the signals, whose queue entries may still point to them until
        // then.
        for (CMatrix_Component* picture : m_Record.pictures)
            delete picture;
        // Put back only after the signals are gone, so that callbacks during their deletion still
        // land in the record. The record pointer is cleared last for the same reason.
        SetRequestSink(m_PreviousSink);
        SetSignalServices(m_PreviousSignalServices);
        SetSignalRequestServices(m_PreviousServices);
        g_Record = nullptr;
    }

    // The queued sources in queue order, oldest first, for comparison with a plain list.
    static std::vector<CmSignal*> Sources(CmSignal* target)
    {
        std::vector<CmSignal*> sources;
        for (CmSignal_State_QueueEntry* entry : target->GetQueueEntries())
            sources.push_back(entry->GetSource());
        return sources;
    }
    std::string Stream(CmSignal* signal)
    {
        CMemFile file;
        CxArchive ar(&file, CArchive::store);
        ar.SetCommissioner(Commissioner());
        signal->SerializeRequestQueue(ar);
        // Closing writes the archive's buffered bytes to the file; the data string would be
        // incomplete before that.
        ar.Close();
        return file.GetDataString();
    }
    void Load(CmSignal* signal, const std::string& bytes)
    {
        CMemFile file(bytes);
        CxArchive ar(&file, CArchive::load);
        // Loading turns the stream's numbers into signals by looking them up in this
        // configuration.
        ar.SetCommissioner(Commissioner());
        signal->SerializeRequestQueue(ar);
    }
    // A stream header; the entries follow as byte, target, source (narrow RSNs).
    std::string Header(uint8_t version, uint64_t time, uint32_t count)
    {
        // Built by hand rather than from a queue, so that a test can choose the version, the time
        // and a count that does not match the entries following it.
        CMemFile file;
        CxArchive ar(&file, CArchive::store);
        ar << version << time;
        ar.WriteRsn(RSN());
        // Version 1 has no such field. A later version names A here, so a reader that mixed the
        // versions up would show A or lose its place in the stream.
        if (version > 1)
            ar.WriteRsn(m_A->GetRsn());
        // The false is the empty alert's byte; the count follows it directly.
        ar << false << count;
        ar.Close();
        return file.GetDataString();
    }
    std::string Entry(CmSignal* target, CmSignal* source) { return Entry(target->GetRsn(), source->GetRsn()); }
    // Takes bare numbers so that an entry can name a signal the configuration does not hold, or
    // the null number.
    std::string Entry(RSN target, RSN source)
    {
        CMemFile file;
        CxArchive ar(&file, CArchive::store);
        ar << uint8_t{1};
        ar.WriteRsn(target);
        ar.WriteRsn(source);
        ar.Close();
        return file.GetDataString();
    }

    Record m_Record;
    RecordingSink m_Sink;
    CQueueTest_Part m_Command;
    CmSignal* m_Target = nullptr;
    CmSignal* m_A = nullptr;
    CmSignal* m_B = nullptr;
    CmSignal* m_C = nullptr;

private:
    CmSignalRequestServices m_PreviousServices;
    CmSignalServices m_PreviousSignalServices;
    IRequestSink* m_PreviousSink = nullptr;
};

// --- filling and taking ------------------------------------------------------------------------

TEST_F(SignalQueueTest, QueuingAQueuedSourceAddsNothingButClearsAlertAndAcknowledgement)
{
    // A null source is refused; the two calls after it show that true means accepted.
    EXPECT_FALSE(m_Target->EnqueueRequest(nullptr));
    EXPECT_TRUE(m_Target->EnqueueRequest(m_A));
    EXPECT_TRUE(m_Target->EnqueueRequest(m_B));
    EXPECT_TRUE(m_Target->SetEmptyAlert(true));
    EXPECT_TRUE(m_Target->AcknowledgeRequest(m_A));
    EXPECT_EQ(m_Target->GetAcknowledgedSource(), m_A);

    // The repeated request is still answered with true. A keeps its place at the front, while the
    // alert and the acknowledgement set above are both cleared.
    EXPECT_TRUE(m_Target->EnqueueRequest(m_A));
    EXPECT_EQ(Sources(m_Target), (std::vector<CmSignal*>{m_A, m_B}));
    EXPECT_FALSE(m_Target->IsEmptyAlertSet());
    EXPECT_EQ(m_Target->GetAcknowledgedSource(), nullptr);
    EXPECT_TRUE(m_Target->IsRequestQueued(m_B));
    EXPECT_FALSE(m_Target->IsRequestQueued(m_C));
    EXPECT_EQ(m_Target->GetQueuedSource(1), m_B);
    // Positions past the end and before the start give null rather than failing; with two entries
    // the valid ones are 0 and 1.
    EXPECT_EQ(m_Target->GetQueuedSource(2), nullptr);
    EXPECT_EQ(m_Target->GetQueuedSource(-1), nullptr);
    EXPECT_EQ(m_Target->GetQueueEntries().front()->GetTarget(), m_Target);
}

TEST_F(SignalQueueTest, TakingGoesOldestFirstAndEventsFollowTheQueueState)
{
    m_Target->EnqueueRequest(m_A);
    m_Target->EnqueueRequest(m_B);
    m_Target->AcknowledgeRequest(m_A);
    // Only the first request changed the state, from empty to not empty. The second request and
    // the acknowledgement left it at not empty, so 402 appears once.
    EXPECT_EQ(m_Record.events, (std::vector<int32_t>{402}));

    EXPECT_EQ(m_Target->TakeNextRequest(), m_A);
    EXPECT_EQ(m_Target->GetAcknowledgedSource(), nullptr) << "the acknowledged entry was taken";
    EXPECT_EQ(m_Target->TakeNextRequest(), m_B);
    // Taking A left B queued and fired nothing; taking B emptied the queue and fired 401.
    EXPECT_EQ(m_Record.events, (std::vector<int32_t>{402, 401}));
    EXPECT_EQ(m_Target->GetQueueState(), 1);

    // An empty queue gives nothing but is still touched.
    m_Clock.Advance(5);
    // The serial is read before the take, to show that an attempt on an empty queue still counts
    // as a change of state and stamps the queue time, although no event follows.
    const uint64_t serial = m_Target->GetStateSerial();
    EXPECT_EQ(m_Target->TakeNextRequest(), nullptr);
    EXPECT_EQ(m_Target->GetQueueTime(), m_Clock.Now());
    EXPECT_GT(m_Target->GetStateSerial(), serial);
    EXPECT_EQ(m_Record.events, (std::vector<int32_t>{402, 401})) << "the state did not change";
}

TEST_F(SignalQueueTest, AcknowledgingAnUnqueuedSourceClearsTheAcknowledgement)
{
    m_Target->EnqueueRequest(m_A);
    m_Target->EnqueueRequest(m_B);
    EXPECT_TRUE(m_Target->AcknowledgeRequest(m_B));
    // There is one acknowledgement per queue: acknowledging A moves it away from B.
    EXPECT_TRUE(m_Target->AcknowledgeRequest(m_A));
    EXPECT_EQ(m_Target->GetAcknowledgedSource(), m_A);
    m_Clock.Advance(1);
    // The false result only says that C is not queued. The call still clears A's acknowledgement
    // and stamps the queue time, which the clock step makes visible.
    EXPECT_FALSE(m_Target->AcknowledgeRequest(m_C));
    EXPECT_EQ(m_Target->GetAcknowledgedSource(), nullptr);
    EXPECT_EQ(m_Target->GetQueueTime(), m_Clock.Now());
}

TEST_F(SignalQueueTest, ANewUpstreamSourceLeavesTheQueueAndKeepsOnlyItsOwnAutoAcknowledgement)
{
    m_Target->EnqueueRequest(m_A);
    m_Target->EnqueueRequest(m_B);
    EXPECT_TRUE(m_Target->SetAutoAcknowledgeSource(m_A));
    // Setting the same source again is no change, hence false.
    EXPECT_FALSE(m_Target->SetAutoAcknowledgeSource(m_A));
    // The switch takes A out of the queue, since the request is now fulfilled. The
    // auto-acknowledgement stays because it names the very source that came in.
    Switch(m_Target, m_A);
    EXPECT_EQ(Sources(m_Target), (std::vector<CmSignal*>{m_B}));
    EXPECT_EQ(m_Target->GetAutoAcknowledgeSource(), m_A);
    // The auto-acknowledge source alone makes the target ready; its upstream source is not looked
    // at then.
    EXPECT_TRUE(m_Target->IsReadyForNextRequest());

    m_Target->SetAutoAcknowledgeSource(m_B);
    // C is neither queued nor the auto-acknowledged source: B stays queued, but the
    // auto-acknowledgement for B is dropped. Readiness now depends on the upstream source, and C
    // is not blind.
    Switch(m_Target, m_C);
    EXPECT_EQ(m_Target->GetAutoAcknowledgeSource(), nullptr);
    EXPECT_EQ(Sources(m_Target), (std::vector<CmSignal*>{m_B}));
    EXPECT_FALSE(m_Target->IsReadyForNextRequest()) << "fed by a source that is not blind";
    EXPECT_TRUE(m_Target->RemoveQueuedRequest(m_B));
    EXPECT_FALSE(m_Target->RemoveQueuedRequest(m_B));
}

TEST_F(SignalQueueTest, TheEmptyAlertNeedsEntries)
{
    // False here means refused for lack of entries; further down the same call gives false because
    // the alert is already on.
    EXPECT_FALSE(m_Target->SetEmptyAlert(true));
    EXPECT_FALSE(m_Target->ToggleEmptyAlert());
    EXPECT_FALSE(m_Target->IsEmptyAlertSet());
    m_Target->EnqueueRequest(m_A);
    EXPECT_TRUE(m_Target->ToggleEmptyAlert());
    EXPECT_TRUE(m_Target->IsEmptyAlertSet());
    EXPECT_FALSE(m_Target->SetEmptyAlert(true)) << "no change";
    EXPECT_TRUE(m_Target->ToggleEmptyAlert());
    EXPECT_FALSE(m_Target->IsEmptyAlertSet());
}

// --- sync stream ---------------------------------------------------------------------------------

TEST_F(SignalQueueTest, TheSyncStreamRoundTrips)
{
    m_Target->EnqueueRequest(m_A);
    m_Target->EnqueueRequest(m_B);
    m_Target->EnqueueRequest(m_C);
    m_Target->AcknowledgeRequest(m_B);
    m_Target->SetAutoAcknowledgeSource(m_A);
    m_Target->SetEmptyAlert(true);
    // Taken after the last change, so the stream carries the final queue time along with both
    // acknowledgements and the alert.
    const std::string bytes = Stream(m_Target);

    CmSignal* other = MakeTarget("Other");
    m_Record.events.clear();
    Load(other, bytes);
    EXPECT_EQ(Sources(other), (std::vector<CmSignal*>{m_A, m_B, m_C}));
    // The stream names the original target in its entries, yet the loaded entries belong to the
    // signal that loaded them.
    for (CmSignal_State_QueueEntry* entry : other->GetQueueEntries())
        EXPECT_EQ(entry->GetTarget(), other) << "entries belong to the queue that holds them";
    EXPECT_EQ(other->GetAcknowledgedSource(), m_B);
    EXPECT_EQ(other->GetAutoAcknowledgeSource(), m_A);
    EXPECT_TRUE(other->IsEmptyAlertSet());
    // The receiver keeps the sender's time instead of stamping its own. Sent back, the same queue
    // would not be later and would be ignored.
    EXPECT_EQ(other->GetQueueTime(), m_Target->GetQueueTime());
    EXPECT_EQ(m_Record.published, (std::vector<CmSignal*>{other}));
}

TEST_F(SignalQueueTest, AReceivedQueueThatIsNotNewerIsIgnored)
{
    m_Target->EnqueueRequest(m_A);
    const std::string older = Stream(m_Target);
    m_Clock.Advance(10);
    m_Target->EnqueueRequest(m_B);
    // Same time as the local queue: the comparison is strict, so equal times are ignored just like
    // the older stream.
    const std::string same = Stream(m_Target);

    Load(m_Target, older);
    Load(m_Target, same);
    EXPECT_EQ(Sources(m_Target), (std::vector<CmSignal*>{m_A, m_B}));
    EXPECT_TRUE(m_Record.published.empty());
}

TEST_F(SignalQueueTest, OversizedEntryCountsAreRefusedBeforeAnyEntryIsMade)
{
    m_Target->EnqueueRequest(m_A);
    // One second ahead, so the time check would let the stream in and only the entry count can be
    // the reason for refusal.
    const uint64_t later = m_Clock.Now() + kTicksPerSecond;
    struct Row
    {
        const char* name;
        uint32_t count;
        int entries;  // entries present in the stream
    };
    // With 9 bytes per entry, a count of 3 needs 27 bytes where two entries give 18. The last row
    // really holds its 10001 entries, so the bytes suffice and only the cap of 10000 refuses it.
    // The all-ones count times 9 does not fit 32 bits.
    const Row rows[] = {
        {"count of all ones", 0xFFFFFFFFu, 1},
        {"more than the bytes hold", 3, 2},
        {"above the cap", CmSignal_State_QueueEntry::kMaxSyncEntries + 1,
         static_cast<int>(CmSignal_State_QueueEntry::kMaxSyncEntries) + 1},
    };
    for (const Row& row : rows)
    {
        std::string bytes = Header(2, later, row.count);
        for (int i = 0; i < row.entries; ++i)
            bytes += Entry(m_Target, m_B);
        // An entry registers with the commissioner when it is made, so even one short-lived entry
        // could show in this number.
        const size_t registered = m_Root.GetRsnMapCount();
        EXPECT_THROW(Load(m_Target, bytes), CArchiveException) << row.name;
        EXPECT_EQ(Sources(m_Target), (std::vector<CmSignal*>{m_A})) << row.name;
        EXPECT_EQ(m_Root.GetRsnMapCount(), registered) << row.name << ": no entry was made";
    }
    EXPECT_TRUE(m_Record.published.empty());
}

TEST_F(SignalQueueTest, AVersionOneStreamHasNoAutoAcknowledgement)
{
    // One tick later is enough to be newer. The entries follow the empty alert and count directly;
    // reading an auto-acknowledge field here would shift them and lose the two sources.
    const std::string bytes = Header(1, m_Clock.Now() + 1, 2) + Entry(m_Target, m_B) + Entry(m_Target, m_C);
    Load(m_Target, bytes);
    EXPECT_EQ(Sources(m_Target), (std::vector<CmSignal*>{m_B, m_C}));
    EXPECT_EQ(m_Target->GetAutoAcknowledgeSource(), nullptr);
}

// The sender's configuration may hold signals this one has not: such entries are dropped, the
// others keep their order.
TEST_F(SignalQueueTest, SyncEntriesNamingUnknownSignalsAreDropped)
{
    const RSN unknown(0x12345678u);
    ASSERT_EQ(m_Root.LookupRsn(unknown), nullptr);
    // Five entries: a good one, an unknown source, an unknown target, a null source and another
    // good one. B and A remain, in that order.
    const std::string bytes = Header(2, m_Clock.Now() + 1, 5) + Entry(m_Target, m_B) + Entry(m_Target->GetRsn(), unknown) +
                              Entry(unknown, m_C->GetRsn()) + Entry(m_Target->GetRsn(), RSN()) + Entry(m_Target, m_A);
    Load(m_Target, bytes);
    EXPECT_EQ(Sources(m_Target), (std::vector<CmSignal*>{m_B, m_A}));
    for (CmSignal_State_QueueEntry* entry : m_Target->GetQueueEntries())
        EXPECT_NE(entry->GetSource(), nullptr);
}

// --- key pictures ----------------------------------------------------------------------------------

TEST(QueuePositionTexts, TableAndOrdinalsBeyond)
{
    // The teens are the exception to the last-digit rule: 110 gives "111th" but 120 gives "121st".
    // For INT32_MAX the ordinal is 2147483648, which is beyond 32 bits, so index + 1 has to be
    // computed wider.
    const std::pair<int32_t, const char*> rows[] = {
        {-2, ""},      {-1, "Current"}, {0, "Next"},   {1, "2nd"},   {2, "3rd"},    {5, "6th"},
        {6, "7th"},    {9, "10th"},     {10, "11th"},  {11, "12th"}, {12, "13th"},  {20, "21st"},
        {21, "22nd"},  {22, "23rd"},    {110, "111th"}, {120, "121st"}, {INT32_MAX, "2147483648th"},
    };
    for (const auto& [index, text] : rows)
        EXPECT_EQ(QueuePositionText(index), text) << index;
}

TEST_F(SignalQueueTest, QueuePositionKeys)
{
    m_Target->SetLabel(1, "MON");
    m_A->SetLabel(1, "CAM A");
    m_B->SetLabel(1, "CAM B");
    // The three refused calls must return before a picture is made or anything is drawn, which the
    // empty record then shows.
    EXPECT_EQ(m_Target->RenderQueueKeyBitmap(1, 1), nullptr) << "no second entry";
    EXPECT_EQ(m_Target->RenderQueueKeyBitmap(0, 2), nullptr) << "no such key size";
    EXPECT_EQ(m_Target->RenderQueueKeyBitmap(-2, 0), nullptr);
    EXPECT_TRUE(m_Record.drawn.empty());

    // Position 0 is drawn even for an empty queue, with "No" above "Next", so the key for the next
    // request has a picture.
    EXPECT_NE(m_Target->RenderQueueKeyBitmap(0, 1), nullptr);
    EXPECT_EQ(m_Record.drawn,
              (std::vector<std::string>{"picture 1", "clear 0-8", "6/6 MON", "18/10 No", "30/10 Next"}));

    m_Target->EnqueueRequest(m_A);
    m_Target->EnqueueRequest(m_B);
    // B is second in the queue, but its acknowledgement makes the key say "Next" instead of "2nd".
    m_Target->AcknowledgeRequest(m_B);
    m_Record.drawn.clear();
    CMatrix_Component* second = m_Target->RenderQueueKeyBitmap(1, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(m_Record.drawn, (std::vector<std::string>{"picture 0", "clear 0-8", "6/6 MON", "clear 22-34",
                                                        "31/8 Next", "21/14 CAM B"}))
        << "the acknowledged entry shows Next";
    m_Record.drawn.clear();
    // The same position and size return the same picture without a single drawing call.
    EXPECT_EQ(m_Target->RenderQueueKeyBitmap(1, 0), second);
    EXPECT_TRUE(m_Record.drawn.empty()) << "cached";

    m_Target->TakeNextRequest();
    m_Record.drawn.clear();
    // B has moved to position 0, so its old picture would show the wrong text. The comparison is
    // sound because the record keeps the old picture alive and its address cannot be reused.
    EXPECT_NE(m_Target->RenderQueueKeyBitmap(0, 0), second) << "positions moved: pictures were dropped";
}

TEST_F(SignalQueueTest, TheCurrentSourceKeyShowsOnAirAutoOnlyForTheAutoAcknowledgedOrigin)
{
    m_A->SetLabel(1, "CAM A");
    Switch(m_Target, m_A);
    m_Target->RenderQueueKeyBitmap(-1, 1);
    // Entries 0 to 3 are the picture, the clearing, the target's label and the second clearing;
    // the position text and the source label follow at 4 and 5.
    EXPECT_EQ(m_Record.drawn.at(4), "31/8 Current");
    EXPECT_EQ(m_Record.drawn.at(5), "21/14 CAM A");

    // The call must also drop the cached picture: without a redraw the cleared record would stay
    // empty and at(4) would throw.
    m_Target->SetAutoAcknowledgeSource(m_A);
    m_Record.drawn.clear();
    m_Target->RenderQueueKeyBitmap(-1, 1);
    EXPECT_EQ(m_Record.drawn.at(4), "31/8 OnAir/Auto");
}

TEST_F(SignalQueueTest, AChangeOfAQueuedSourceDropsItsPictureAndReachesTheTarget)
{
    m_Target->EnqueueRequest(m_A);
    ASSERT_NE(m_Target->RenderQueueKeyBitmap(0, 1), nullptr);
    CmSignal_State_QueueEntry* entry = m_Target->GetQueueEntries().front();
    ASSERT_FALSE(entry->KeyPicture(1).IsNull());
    // Attached after the rendering, so that it records only the two changes made below.
    CQueueTest_Watcher watcher(m_Target);
    m_B->NotifyChanged(9);
    EXPECT_FALSE(entry->KeyPicture(1).IsNull()) << "another signal";
    // The entry watches A: it drops its picture and passes the change on, and the target then
    // tells its own watchers once, with the kind unchanged.
    m_A->NotifyChanged(9);
    EXPECT_TRUE(entry->KeyPicture(1).IsNull());
    EXPECT_EQ(watcher.m_Kinds, (std::vector<uint32_t>{9})) << "passed on once by the target";
    // A notification without a source is ignored but still answered with true.
    EXPECT_TRUE(entry->OnReferenceNotify(nullptr, 0));
    EXPECT_EQ(entry->GetTypeName(), "SignalQueue");
}

}  // namespace
