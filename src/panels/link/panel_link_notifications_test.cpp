/*
 * Drives a panel link through a simulated device and checks its traffic both ways: what reporting
 * events, parameter changes and pushes turn into on the device, and what XML commands and
 * parameter writes do to the model. Outgoing matters wait until a tick renders them, so a test
 * posts, ticks and then reads the recorded render messages. Incoming bytes are delivered to the
 * link and judged by the model, the log or the trace. The fixtures build on one another, adding
 * modified occurrences, events with storage bins, recording reports and a storage list. Hooks set
 * globally are put back in TearDown before the base fixture goes.
 */
#include "panels/link/panel_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/notification_queue.h"
#include "core/test_support.h"
#include "ember/ember_container.h"
#include "ember/ember_tag.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"
#include "model/reporting_event.h"
#include "model/request_seam.h"
#include "modules/alarm.h"
#include "panels/link/panel_link_handover.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/readout_items.h"
#include "panels/runtime/panel_runtime_test_support.h"
#include "model/storage_seam.h"
#include "storage/storage_bin.h"
#include "storage/stored_entries.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"
#include "timing/timeline_occurrence.h"

namespace panel_link_notifications_test {

using s101_test::Bytes;

// Times are counted in units of 100 ns: 10,000 to the millisecond, 10,000,000 to the second and
// 864,000,000,000 to the day. Dividing a time by kDay and multiplying back therefore gives the
// midnight before it.
constexpr uint64_t kMs = 10'000;
constexpr uint64_t kSecond = 1000 * kMs;
constexpr uint64_t kHour = 3600 * kSecond;
constexpr uint64_t kDay = 24 * kHour;

/// The simulated panel bound to "Desk", its queue made by the first render pass, the engine's
/// log captured, an online gadget for parameters and an alarm module for reporting events.
class PanelNotificationTest : public panel_link_test::PanelLinkFixture
{
protected:
    // The panel has to exist before the link starts, since the link binds to it and the queue
    // checked below comes from a render pass of that link. As that queue is already there when a
    // test body begins, tests of the priming drop it first.
    void SetUp() override
    {
        PanelLinkFixture::SetUp();
        m_PreviousSink = SetRequestSink(&m_Sink);
        MakeLayer(2);
        m_Desk = MakePanel(1, "Desk");
        m_Link = StartLink();
        ASSERT_NE(m_Link, nullptr);
        ASSERT_NE(m_Link->GetNotificationQueue(), nullptr) << "the first render pass makes the queue";
        m_Gadget = FindOrCreateGadget(Root(), nullptr, "Desk");
        m_Gadget->AddConnector(&m_Connector);
        m_Gadget->SetConnectorOnline(&m_Connector, true);
        m_Alarm = new CModule_Alarm(Commissioner());
        m_Alarm->SetName("Door");
        Root().GetModules().AddTail(m_Alarm);
    }
    // The gadget and the request seam hold pointers to members of this fixture, so both are
    // detached before the base takes the rest down. Later, they would point into a destroyed
    // object.
    void TearDown() override
    {
        m_Gadget->RemoveConnector(&m_Connector);
        SetRequestSink(m_PreviousSink);
        PanelLinkFixture::TearDown();
    }

    // A cleared time of 0 makes the event an open one. Events are appended to the root's list, so
    // a test must call this from the oldest to the newest to keep the list in its usual order.
    // With inRoot false the event is in no list of the root, and the test that made it deletes it.
    CmReportingEvent* Report(uint64_t raised, uint64_t cleared, bool inRoot = true)
    {
        auto* event = new CmReportingEvent(&Root().GetTimelineCommissioner());
        event->SetOrigin(m_Alarm);
        event->SetRaisedTime(raised);
        event->SetClearedTime(cleared);
        if (inRoot)
            Root().AddReportingEvent(event);
        return event;
    }
    /// The reporting events of the link's queue with their kinds, in queue order (the queue is
    /// emptied).
    std::vector<std::pair<CMatrix_Component*, int32_t>> QueuedReports()
    {
        // Entries about other components are fetched and thrown away, so a call also serves to
        // empty the queue before the part of a test that counts. A null entry is skipped and the
        // loop goes on, and without a queue the result is empty.
        std::vector<std::pair<CMatrix_Component*, int32_t>> found;
        std::shared_ptr<CNotificationQueue> queue = m_Link->GetNotificationQueue();
        while (queue && queue->HasPending())
            if (std::shared_ptr<CNotificationEntry> entry = queue->Fetch())
                if (auto* event = DynamicDowncast<CmReportingEvent>(entry->GetComponent()))
                    found.emplace_back(event, entry->GetKind());
        return found;
    }
    /// Ticks once and gives the render messages that went out for it.
    std::vector<panel_link_test::SRender> TickRenders()
    {
        // Clearing first limits the result to what this tick sends. It also means that a call
        // whose result is ignored discards renders still lying there from the setting up.
        m_Device.Clear();
        Advance(10);
        Run(50, &m_Device.Device());
        return m_Device.Renders();
    }
    // Gives the first element with the tag and, if asked, the render that holds it. Both pointers
    // lead into the vector passed in, so the caller must keep that vector in a variable for as
    // long as it uses them. Without a match the result is null and the render pointer is left as
    // it was.
    static const panel_link_test::SElement* FindIn(const std::vector<panel_link_test::SRender>& renders, uint16_t tag,
                                                   const panel_link_test::SRender** render = nullptr)
    {
        for (const panel_link_test::SRender& r : renders)
            if (const panel_link_test::SElement* e = r.Find(tag))
            {
                if (render)
                    *render = &r;
                return e;
            }
        return nullptr;
    }
    // Answers with a plain bool, so a temporary such as the result of TickRenders() can be passed
    // in, which would leave FindIn's pointer dangling.
    static bool Has(const std::vector<panel_link_test::SRender>& renders, uint16_t tag)
    {
        return FindIn(renders, tag) != nullptr;
    }
    void Xml(const std::string& text)
    {
        // The command text follows the device address and the byte 0xD1 directly, with neither a
        // length nor a terminating zero added here.
        Bytes message = {m_Device.Address(), 0xD1};
        message.insert(message.end(), text.begin(), text.end());
        Deliver(message);
    }
    // Times and creation identifiers stand in the documents as bare hexadecimal digits: 255
    // becomes "ff", without a prefix or padding. RSNs are written differently, as "#" and a
    // decimal number.
    static std::string Hex(uint64_t value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
        return text;
    }

    panel_runtime_test::RecordingSink m_Sink;
    // What SetRequestSink gave back in SetUp. TearDown installs it again, so that the next test
    // doesn't log into this fixture's sink.
    IRequestSink* m_PreviousSink = nullptr;
    CPanel* m_Desk = nullptr;
    Link* m_Link = nullptr;
    // Held by value here while the gadget keeps its address, which is why it is removed from the
    // gadget before this fixture ends.
    gadget_test::CRecordingConnector m_Connector;
    CGadget* m_Gadget = nullptr;
    CModule_Alarm* m_Alarm = nullptr;
};

// Walked from the end of the list, the table gives the kinds 0, 0, 0, 10000, 0 and 10000. The
// three recent events come first with kind 0, then the first older one of its day with kind 10000.
// The closed event one second before it is passed over, the open one two seconds before it comes
// with 0, and the event a day earlier starts a new day with 10000.
TEST_F(PanelNotificationTest, PrimingPostsTheLast36HoursOneByOneAndOlderEventsOnceADayPlusOpenOnes)
{
    // With acknowledging required, closed older events would be primed too, and the case that
    // expects the closed event of the same day to be left out would fail.
    m_Alarm->SetAcknowledgeRequired(false);
    // Priming happens when a queue is made, and the set-up has made one already. Without the drop,
    // EnsureNotificationQueue would keep that queue and the events below would not be primed.
    m_Link->DropNotificationQueue();
    const uint64_t now = GetPreciseTime();
    // One millisecond beyond the limit, so this time counts as older while the entry at exactly 36
    // hours still counts as recent.
    const uint64_t older = now - 36 * kHour - kMs;
    // The cases one and two seconds before this moment must lie on the same calendar day. If it
    // fell at 00:00:01, they would belong to the day before and one of them would rightly start
    // that day.
    ASSERT_GT(older % kDay, 10 * kSecond) << "the same-day cases need the day to have begun";
    // In list order (the oldest first, as the configuration keeps them); the walk goes back.
    const struct
    {
        uint64_t raised;
        bool open;
        int32_t kind;  // -1: not posted
        const char* what;
    } cases[] = {
        {older - kDay, false, 10000, "the first of an older day"},
        {older - 2 * kSecond, true, 0, "an open event of the same day"},
        {older - kSecond, false, -1, "a closed event of the same day"},
        {older, false, 10000, "36 h + 1 ms: the first older one, the first of its day"},
        {now - 36 * kHour, false, 0, "exactly 36 h old"},
        {0, false, 0, "no time"},
        {now + kHour, false, 0, "dated after now: recent, not older than 36 h"},
    };
    std::vector<std::pair<CMatrix_Component*, int32_t>> expected;
    std::vector<CmReportingEvent*> made;
    for (const auto& c : cases)
        made.push_back(Report(c.raised, c.open ? 0 : c.raised + kSecond));
    // The post-decrement in the condition lets an unsigned index run from 6 down to 0 and stop
    // there without wrapping round in the body. Going backwards puts the expected entries in the
    // order of the priming walk.
    for (size_t i = std::size(cases); i-- > 0;)
        if (cases[i].kind >= 0)
            expected.emplace_back(made[i], cases[i].kind);
    EXPECT_TRUE(m_Link->EnsureNotificationQueue());
    EXPECT_FALSE(m_Link->EnsureNotificationQueue()) << "a second call keeps the queue";
    const auto queued = QueuedReports();
    ASSERT_EQ(queued.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const size_t c = static_cast<size_t>(std::find(made.begin(), made.end(), expected[i].first) - made.begin());
        EXPECT_EQ(queued[i].first, expected[i].first) << i << ": " << cases[c].what;
        EXPECT_EQ(queued[i].second, expected[i].second) << cases[c].what;
    }
}

// Two closed events, both about 40 hours old and one second apart, are primed twice with different
// settings of the alarm. With acknowledging required both come. Without it just the later one
// does, because the walk goes back in time and meets it first.
TEST_F(PanelNotificationTest, AnOlderEventOfAnAlarmThatWantsAcknowledgingIsPrimedEvenWhenClosed)
{
    m_Link->DropNotificationQueue();
    const uint64_t older = GetPreciseTime() - 40 * kHour;
    Report(older - kSecond, older);
    CmReportingEvent* closed = Report(older, older + kSecond);
    m_Alarm->SetAcknowledgeRequired(true);
    m_Link->EnsureNotificationQueue();
    EXPECT_EQ(QueuedReports().size(), 2u);
    m_Alarm->SetAcknowledgeRequired(false);
    // The setting is looked at while a queue is being primed, so changing it has no effect on a
    // queue that exists. The queue is dropped and made again to see the difference.
    m_Link->DropNotificationQueue();
    m_Link->EnsureNotificationQueue();
    const auto queued = QueuedReports();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].first, closed) << "only the first of the day";
}

// Two deletions posted before one tick must share a single 0x1E00 node, with their numbers below
// it in the order of posting and without a 0x1035 description. A change posted afterwards gives a
// 0x1035 node once, and the tick after that none.
TEST_F(PanelNotificationTest, TheDrainDescribesChangedComponentsAndListsDeletionsInOneNode)
{
    CmReportingEvent* first = Report(GetPreciseTime(), 0, false);
    CmReportingEvent* second = Report(GetPreciseTime(), 0, false);
    // The numbers are copied out now because the events are gone by the time the render is
    // checked, and reading them through the old pointers would touch freed memory.
    const uint64_t firstRsn = first->GetRsn().GetValue();
    const uint64_t secondRsn = second->GetRsn().GetValue();
    // The deletion is posted while the component still exists, as the call takes the component
    // itself. Delete comes afterwards.
    CNotificationQueue::PostDeletedToAll(first);
    CNotificationQueue::PostDeletedToAll(second);
    first->Delete();
    second->Delete();
    const panel_link_test::SRender* render = nullptr;
    std::vector<panel_link_test::SRender> renders = TickRenders();
    const panel_link_test::SElement* deleted = FindIn(renders, 0x1E00, &render);
    ASSERT_NE(deleted, nullptr) << "no deletion node";
    std::vector<uint64_t> rsns;
    // An element's parent is given as an index into the same render, so the children of the
    // deletion node are those whose parent equals its index. An element with tag 0x102E elsewhere
    // in the message isn't counted.
    for (const panel_link_test::SElement& e : render->elements)
        if (e.tag == 0x102E && e.parent == static_cast<int>(deleted->index))
            rsns.push_back(static_cast<uint64_t>(e.Number()));
    EXPECT_EQ(rsns, (std::vector<uint64_t>{firstRsn, secondRsn}));
    EXPECT_EQ(render->FindAll(0x1E00).size(), 1u);
    EXPECT_EQ(render->Find(0x1035), nullptr) << "a deleted component is not described";

    CmReportingEvent* raised = Report(GetPreciseTime(), 0);
    CNotificationQueue::PostToAll(raised, 0);
    // Assigning to the vector ends the elements that the two pointers from the first half led to.
    // From here on just the node found below is valid.
    renders = TickRenders();
    const panel_link_test::SElement* node = FindIn(renders, 0x1035);
    ASSERT_NE(node, nullptr) << "the reporting event was not described";
    EXPECT_EQ(node->NodeValue(), raised->GetRsn().GetValue());
    EXPECT_FALSE(Has(TickRenders(), 0x1035)) << "described once";
}

// Both posts carry the value 2 and differ in the bit 0x10000000. Without that bit the parameter
// gives no 0x1003 node, and with it the node appears and carries the parameter's RSN.
TEST_F(PanelNotificationTest, AParameterIsDescribedOnlyForTheContextsParameterNotifications)
{
    CGadget_Parameter* parameter = m_Gadget->FindOrCreateParameter(7, "Gain");
    parameter->ReportIntegerValue(3);
    // Making the parameter and reporting its value may leave something to send. This tick takes it
    // out, so that the next one shows the effect of the post alone.
    TickRenders();
    CNotificationQueue::PostToAll(parameter, 2);
    EXPECT_FALSE(Has(TickRenders(), 0x1003)) << "a plain change of the parameter";
    CNotificationQueue::PostToAll(parameter, 2 | 0x10000000);
    const std::vector<panel_link_test::SRender> renders = TickRenders();
    const panel_link_test::SElement* node = FindIn(renders, 0x1003);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->NodeValue(), parameter->GetRsn().GetValue());
}

// A pushed value and a pushed block each travel in a message of their own, in the order pushed.
// The value arrives with kind 1 as four bytes, the lowest first: -5 is 0xFFFFFFFB and so FB FF FF
// FF. The block arrives with kind 4 and its three bytes unchanged.
TEST_F(PanelNotificationTest, ParameterPushesGoOutOnTheNextTickAsValueOrDataBlock)
{
    CGadget_Parameter* parameter = m_Gadget->FindOrCreateParameter(9, "Meter");
    // The factor would show up in the value if it were applied. The raw -5 on the wire proves that
    // scaling attribute 0 passes the pushed number through.
    parameter->SetRealFactor(10.0);  // user units differ, but the scaling attribute is 0
    ASSERT_EQ(parameter->GetScalingAttribute(), 0);
    TickRenders();
    m_Link->PushParameterValue(parameter, -5);
    const uint8_t block[3] = {1, 2, 3};
    m_Link->PushParameterData(parameter, block, sizeof block);
    const std::vector<panel_link_test::SRender> renders = TickRenders();
    std::vector<const panel_link_test::SRender*> pushes;
    for (const panel_link_test::SRender& r : renders)
        if (r.Find(0x201D))
            pushes.push_back(&r);
    ASSERT_EQ(pushes.size(), 2u) << "one message per push";
    const struct
    {
        int32_t kind;
        Bytes value;
    } expected[] = {{1, {0xFB, 0xFF, 0xFF, 0xFF}}, {4, {1, 2, 3}}};
    for (size_t i = 0; i < 2; ++i)
    {
        const panel_link_test::SRender& r = *pushes[i];
        // The second argument narrows the search to what lies below that element, so a parameter
        // node elsewhere in the message wouldn't be taken for the pushed one.
        const panel_link_test::SElement* node = r.Find(0x1003, r.Find(0x201D));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->NodeValue(), parameter->GetRsn().GetValue());
        ASSERT_NE(r.Find(0x2101, node), nullptr);
        EXPECT_EQ(r.Find(0x2101, node)->Number(), expected[i].kind);
        ASSERT_NE(r.Find(0x2108, node), nullptr);
        EXPECT_EQ(r.Find(0x2108, node)->payload, expected[i].value);
    }
    // A push names its parameter until the tick comes round. When the parameter is deleted in
    // between, the push has to vanish without a message instead of being sent for a dead
    // component.
    m_Link->PushParameterValue(parameter, 1);
    parameter->Delete();
    EXPECT_FALSE(Has(TickRenders(), 0x201D)) << "the parameter went before the tick";
}

// With scaling 0 or 1 the pushed integer 7 goes out as it is and the user value is ignored. With
// scaling 2 the pushed integer is ignored and the user value is multiplied by 32: 1.5 gives 48,
// and 0.01 gives 0.32, cut to 0. Products beyond 32 bits are held at the nearest limit, and a
// value that is not a number gives 0.
TEST(PanelPushValueTest, ScalingTwoSendsUserUnitsTimes32HeldToThe32BitRange)
{
    using Link = CSerial_S101_Slave_tqzPanel;
    const struct
    {
        int32_t scaling;
        double user;
        int32_t pushed;
        int32_t sent;
    } cases[] = {
        {0, 1.5, 7, 7},
        {1, 1.5, 7, 7},
        {2, 1.5, 7, 48},
        {2, -1.99, 7, -63},  // -63.68 toward zero
        {2, 0.01, 7, 0},
        {2, 1e12, 7, INT32_MAX},
        {2, -1e12, 7, INT32_MIN},
        {2, std::nan(""), 7, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Link::PanelPushValue(c.scaling, c.user, c.pushed), c.sent) << c.scaling << " " << c.user;
}

// The window runs from 18:00 on the day before to 06:00 on the day after, 36 hours in all, with
// both ends included. The table puts an event exactly on either end and another one second outside
// it. Whether an event is closed or how old it is plays no part, unlike in the priming.
TEST_F(PanelNotificationTest, EnquireReportsPostsTheEventsOfTheDayWithSixHoursEitherSide)
{
    // Whole days are counted first and the three days are taken off before multiplying back, so
    // the result falls exactly on a midnight whatever the time now is.
    const uint64_t day = (GetPreciseTime() / kDay - 3) * kDay;  // a midnight three days ago
    const struct
    {
        uint64_t raised;
        bool posted;
    } cases[] = {
        {day - 6 * kHour - kSecond, false},
        {day - 6 * kHour, true},
        {day + 12 * kHour, true},
        {day + kDay + 6 * kHour, true},
        {day + kDay + 6 * kHour + kSecond, false},
    };
    std::vector<CMatrix_Component*> expected;
    // The report is made for every row and kept just for those expected. Putting it at the front
    // turns the list round, because the link posts from the newest event back to the oldest.
    for (const auto& c : cases)
        if (CmReportingEvent* event = Report(c.raised, c.raised + kSecond); c.posted)
            expected.insert(expected.begin(), event);
    // Takes away whatever is already waiting, so that the two results below come from the commands
    // alone.
    QueuedReports();
    Xml("<Commands><EnquireReports><Date>0</Date></EnquireReports></Commands>");
    EXPECT_TRUE(QueuedReports().empty()) << "Date 0";
    // Any moment of the day from 3 hours before it names it.
    Xml("<Commands><EnquireReports><Date>" + Hex(day - 3 * kHour) + "</Date></EnquireReports></Commands>");
    std::vector<CMatrix_Component*> posted;
    for (const auto& [event, kind] : QueuedReports())
        posted.push_back(event);
    EXPECT_EQ(posted, expected);
}

// Each case pairs a JSON description of a document with a version of it written by hand. The two
// forms differ in ways that mustn't matter to the link, such as an XML declaration or a CDATA
// section around the date.
TEST_F(PanelNotificationTest, EnquireReportsDocumentsXmlbuilder2WritesHaveTheEffectsOfTheHandWrittenOnes)
{
    const uint64_t day = (GetPreciseTime() / kDay - 3) * kDay;
    // A full day before the chosen one and so well outside the six hours allowed. If a document's
    // date were misread as the day before, this event would appear in the text as "other".
    Report(day - kDay, day - kDay + kSecond);  // the day before (the list holds the oldest first)
    CmReportingEvent* inside = Report(day + 12 * kHour, day + 13 * kHour);
    const std::vector<std::pair<std::string, std::string>> values = {{"$D", Hex(day - 3 * kHour)}};  // names the day, as above
    const std::vector<panel_link_test::SCorpusCase> cases = {
        {R"({"decl":true,"elements":[{"name":"Commands","children":[{"name":"EnquireReports","children":[{"name":"Date","text":"$D"}]}]}]})",
         R"(<?xml version="1.0" encoding="UTF-8"?><Commands><EnquireReports><Date>$D</Date></EnquireReports></Commands>)"},
        {R"({"elements":[{"name":"Commands","children":[{"name":"EnquireReports","children":[{"name":"Date","cdata":"$D"}]}]}]})",
         R"(<Commands><EnquireReports><Date><![CDATA[$D]]></Date></EnquireReports></Commands>)"},
    };
    const auto effects = [&](const std::string& document) {
        // Empties the queue between runs, since entries left by one document would otherwise be
        // counted as effects of the next. An empty document is not sent, and its text then shows
        // the state without any command.
        QueuedReports();
        if (!document.empty())
            Xml(document);
        std::string text;
        for (const auto& [event, kind] : QueuedReports())
            text += (event == inside ? "inside " : "other ") + std::to_string(kind) + "; ";
        return text;
    };
    panel_link_test::ExpectCorpusEffects(cases, values, effects);
}

/// A scheduled event with modified occurrences at 10:00, 11:00 and 12:00 of one day.
class PanelMergeTest : public PanelNotificationTest
{
protected:
    // Each occurrence is moved one hour later than planned: the one planned at 10:00 runs from
    // 11:00 to 12:00. The planned time and the actual one thus differ, and a merge that matched
    // records by the wrong one would be noticed.
    void SetUp() override
    {
        PanelNotificationTest::SetUp();
        m_Event = new CTimeline_Event(&Root().GetTimelineCommissioner());
        m_Event->SetName("News");
        Root().GetTimelineEvents().AddTail(m_Event);
        for (int hour = 10; hour <= 12; ++hour)
            m_Event->AddModifiedOccurrence(Record(At(hour), At(hour) + kHour, At(hour) + 2 * kHour, false));
    }
    uint64_t At(int hour) const { return m_Day + static_cast<uint64_t>(hour) * kHour; }
    // The planned begin is what identifies the record within its event, and the other values are
    // what an edit may change. The record isn't attached to any event until the caller passes it
    // on.
    CTimeline_ModifiedOccurrence* Record(uint64_t original, uint64_t begin, uint64_t end, bool disabled)
    {
        auto* record = new CTimeline_ModifiedOccurrence(&Root().GetTimelineCommissioner());
        record->SetPlannedBegin(original);
        record->SetNewTimes(begin, end);
        record->SetDisabled(disabled);
        return record;
    }
    // Keeps the event's own order, so a comparison also checks how the records are sorted and not
    // merely which are there.
    std::vector<uint64_t> Originals() const
    {
        std::vector<uint64_t> list;
        for (int i = 0; i < m_Event->GetModifiedOccurrenceCount(); ++i)
            list.push_back(m_Event->GetModifiedOccurrence(i)->GetPlannedBegin());
        return list;
    }

    // The midnight that follows the moment the fixture is made, so the occurrences lie in the
    // future for the whole test.
    uint64_t m_Day = (GetPreciseTime() / kDay + 1) * kDay;
    CTimeline_Event* m_Event = nullptr;
};

// The list from the panel is the complete new state. A record with a known planned time is
// compared with the old one, one with a new time is added, and an old one that is missing is
// removed. The input comes in the order 11, 10, 9 and the event must end up sorted as 9, 10, 11.
TEST_F(PanelMergeTest, AnEditIsTakenAsTheTruthAndEachChangeLogged)
{
    // Remembered so that the merge can be shown to leave this very object in place when nothing
    // about it has changed. It moves from index 0 to index 1 because 09:00 goes in front.
    CTimeline_ModifiedOccurrence* ten = m_Event->GetModifiedOccurrence(0);
    m_Sink.log.clear();
    // 10:00 repeated unchanged, 11:00 only disabled, 12:00 left out, 09:00 new.
    m_Link->MergeModifiedOccurrences({Record(At(11), At(11) + kHour, At(11) + 2 * kHour, true),
                                      Record(At(10), At(10) + kHour, At(10) + 2 * kHour, false),
                                      Record(At(9), At(9), At(9) + kHour, false)},
                                     *m_Event);
    EXPECT_EQ(Originals(), (std::vector<uint64_t>{At(9), At(10), At(11)}));
    EXPECT_EQ(m_Event->GetModifiedOccurrence(1), ten) << "the unchanged record is kept";
    EXPECT_TRUE(m_Event->GetModifiedOccurrence(2)->IsDisabled());
    const std::string event = CMatrix_Component::Describe(m_Event);
    // The log names the editor by the panel's context with the link's bus name in brackets, so two
    // devices on one panel can be told apart.
    const std::string editor = CMatrix_Component::Describe(m_Desk->GetContext()) + " (" + m_Link->GetBusName() + ")";
    const auto line = [&](int hour, const char* verb, const std::string& tail) {
        return "Scheduled Event \"" + event + "\" - Modified Occurrence " + FormatDateTime(At(hour)) + " " + verb +
               " by " + editor + tail;
    };
    const auto times = [&](uint64_t begin, uint64_t end, const char* state) {
        return " (" + FormatDateTime(begin) + "-" + FormatDateTime(end) + " - " + state + ")";
    };
    // The lines follow the merge's order of work and not the time of day: changes to existing
    // records, then removals, then additions. The unchanged 10:00 leaves no line. The times shown
    // are the moved ones, so 11:00 is logged with 12:00 to 13:00.
    const std::vector<std::string> expected = {
        line(11, "modified", times(At(11) + kHour, At(11) + 2 * kHour, "Disabled")),
        line(12, "removed", ""),
        line(9, "added", times(At(9), At(9) + kHour, "Enabled")),
    };
    EXPECT_EQ(m_Sink.log, expected);

    m_Sink.log.clear();
    // An empty list is a valid edit which means that no modified occurrence remains. It isn't read
    // as having nothing to say.
    m_Link->MergeModifiedOccurrences({}, *m_Event);
    EXPECT_EQ(m_Event->GetModifiedOccurrenceCount(), 0);
    ASSERT_EQ(m_Sink.log.size(), 3u) << "every record removed";
    for (const std::string& logged : m_Sink.log)
        EXPECT_NE(logged.find(" removed by "), std::string::npos) << logged;
}

/// Two timeline channels, an event "News" on the first with one rule and a bin of two connect
/// entries, and a loose bin with an entry of its own.
/// A user-interface thread of its own (the headless dispatcher, installed as the application's
/// user interface) that runs `read` again and again between the calls handed to it, as a view's
/// paint reads the model.
class CReadingUiThread
{
public:
    explicit CReadingUiThread(std::function<void()> read) : m_Read(std::move(read))
    {
        // The application gets its user interface and becomes the current one before the thread
        // starts, because code under test finds the dispatcher through GetApp(). The application
        // replaced here is kept and put back by Finish.
        m_App.SetUserInterface(&m_Loop);
        m_pPrevious = SetApp(&m_App);
        m_Thread = std::thread([this] { m_Loop.Run(); });
        // Until Run has bound the loop to its thread, the loop takes its maker's thread for the
        // user-interface thread: a change handed over meanwhile would run here at once, beside
        // the reads. So the reads start once it has.
        std::promise<void> bound;
        // The promise is a local captured by reference, which works because the constructor waits
        // for it before leaving the scope.
        m_Loop.Post([&bound] { bound.set_value(); });
        bound.get_future().wait();
        m_Loop.Post([this] { Step(); });
    }
    // A failed ASSERT leaves the test early without reaching its own Finish call. The destructor
    // makes up for that, as destroying a std::thread that is still joinable would end the whole
    // program.
    ~CReadingUiThread() { Finish(); }
    CReadingUiThread(const CReadingUiThread&) = delete;
    CReadingUiThread& operator=(const CReadingUiThread&) = delete;

    /// Waits until every call handed over so far has run, then stops the thread.
    void Finish()
    {
        // A second call finds the thread joined and returns, so a test may call Finish itself and
        // still let the destructor run.
        if (!m_Thread.joinable())
            return;
        std::promise<void> done;
        // Calls run in the order posted, so once this marker has run everything handed over
        // earlier has run too. The stop flag and Quit come after it, because quitting sooner could
        // leave changes of the panel undone.
        m_Loop.Post([&done] { done.set_value(); });
        done.get_future().wait();
        m_bStop.store(true);
        m_Loop.Quit(0);
        m_Thread.join();
        // The old application comes back after the join, when the loop thread can no longer ask
        // for the current one.
        SetApp(m_pPrevious);
    }
    int Reads() const { return m_Reads.load(); }

private:
    // One read per call, after which it posts itself again. A loop in here would keep the
    // dispatcher busy, and the changes handed over by the link would never get their turn between
    // two reads.
    void Step()
    {
        m_Read();
        m_Reads.fetch_add(1);
        if (!m_bStop.load())
            m_Loop.Post([this] { Step(); });
    }

    CApplication m_App;
    CHeadlessDispatcher m_Loop;
    CApplication* m_pPrevious = nullptr;
    std::function<void()> m_Read;
    std::atomic<bool> m_bStop{false};
    // Counted on the loop's thread and read from the test's, hence atomic. Tests check that it is
    // above zero, as a run without a single read would prove nothing about the two threads
    // meeting.
    std::atomic<int> m_Reads{0};
    std::thread m_Thread;
};

// Adds two channels, the event "News" on the first of them with one rule and two stored entries,
// and a separate bin with one entry. The separate bin lets tests tell apart an entry the event
// owns and one that belongs elsewhere.
class PanelEventTest : public PanelNotificationTest
{
protected:
    void SetUp() override
    {
        PanelNotificationTest::SetUp();
        // Recording needs a way to make a bin. This one makes scratch bins of the real storage
        // type, which is why the tests can cast the link's record bin to CMatrix_StorageBin.
        m_PreviousServices = SetStorageRecordingServices(
            {[](CMatrix& root) -> IRecordingBin* { return CMatrix_StorageBin::CreateScratch(root); }});
        for (const char* name : {"Studio", "Playout"})
        {
            auto* channel = new CTimeline_Channel(&Root().GetTimelineCommissioner());
            channel->SetName(name);
            Root().GetTimelineChannels().AddTail(channel);
            m_Channels.push_back(channel);
        }
        m_Event = new CTimeline_Event(&Root().GetTimelineCommissioner());
        m_Event->SetName("News");
        // This is the number that <Priority> sets. The tests expect 7 again wherever a document
        // leaves the priority out.
        m_Event->SetValue(7);
        m_Event->AddChannel(m_Channels[0]);
        m_Rule = new CTimeline_Occurrence(&Root().GetTimelineCommissioner());
        m_Rule->SetBegin(GetPreciseTime() + kHour);
        m_Rule->SetEnd(GetPreciseTime() + 2 * kHour);
        m_Event->AddOccurrence(m_Rule);
        for (int i = 0; i < 2; ++i)
            m_Event->GetStorage()->AddStoreEntry(Entry(i));
        Root().GetTimelineEvents().AddTail(m_Event);
        m_Loose = CMatrix_StorageBin::CreateScratch(Root());
        m_Loose->AddStoreEntry(Entry(1));
    }
    void TearDown() override
    {
        SetStorageRecordingServices(m_PreviousServices);
        PanelNotificationTest::TearDown();
    }
    // Makes a new entry at every call, so the one in the loose bin and the second one of the event
    // have the same target and source but are different objects with RSNs of their own.
    CMatrix_StoreSignal* Entry(int i)
    {
        return new CMatrix_StoreSignal(&Root().GetCommissioner(), m_Targets[static_cast<size_t>(i)],
                                       m_Sources[static_cast<size_t>(i)]);
    }
    // The form in which documents name a component, "#" and the decimal number. Times and creation
    // identifiers use hexadecimal digits without the "#".
    static std::string RsnText(const CMatrix_Component* component)
    {
        return "#" + std::to_string(component->GetRsn().GetValue());
    }
    // Follows the root's list, where a newly made event comes last. That is why tests find the
    // created one at index 1, behind "News".
    std::vector<CTimeline_Event*> Events()
    {
        std::vector<CTimeline_Event*> list;
        for (CMatrix_Component* component : Root().GetTimelineEvents())
            if (auto* event = DynamicDowncast<CTimeline_Event>(component))
                list.push_back(event);
        return list;
    }
    std::vector<CMatrix_Component*> EntriesOf(CTimeline_Event* event)
    {
        std::vector<CMatrix_Component*> list;
        CMatrix_StorageBin* bin = event->FindStorage();
        // An event without a bin gives an empty list, since the null test stands before the count
        // is asked for.
        for (int i = 0; bin && i < bin->GetStoreEntryCount(); ++i)
            list.push_back(bin->GetStoreEntry(i));
        return list;
    }

    CStorageRecordingServices m_PreviousServices;
    std::vector<CTimeline_Channel*> m_Channels;
    CTimeline_Event* m_Event = nullptr;
    CTimeline_Occurrence* m_Rule = nullptr;
    CMatrix_StorageBin* m_Loose = nullptr;
};

// Leaving something out has different effects by field. The second case has no <Name> and ends
// with an empty name, and the third has no <Channel> and ends without channels, although it gives
// a <ChannelName>. The priority, by contrast, stays at 7 when absent. Channels keep the order of
// the document, and an RSN that fits no channel is passed over.
TEST_F(PanelEventTest, AModificationReplacesTextsChannelsAndCodesAndKeepsWhatItLeavesOut)
{
    const struct
    {
        const char* children;
        const char* name;
        int32_t priority;
        std::vector<size_t> channels;
    } cases[] = {
        {"<Name>Late News</Name><Priority>3</Priority><Channel>{1}</Channel>", "Late News", 3, {1}},
        {"<Channels><Channel>{1}</Channel><Channel>{0}</Channel><Channel>#999999</Channel></Channels>", "", 7, {1, 0}},
        {"<Name>A</Name><ChannelName>Studio</ChannelName><Button>x</Button>", "A", 7, {}},
    };
    for (const auto& c : cases)
    {
        // Every case starts from the same event, so that a value left by the case before can't
        // pass for one that was kept.
        m_Event->SetName("News");
        m_Event->SetValue(7);
        m_Event->ClearChannels();
        m_Event->AddChannel(m_Channels[0]);
        std::string children = c.children;
        // Replaces "{0}" and "{1}" with RSNs that are known just at run time. Three characters are
        // exchanged, which fits indexes of one digit. The loop ends because the inserted text
        // contains no braces.
        for (size_t i = 0; i < m_Channels.size(); ++i)
            for (size_t at; (at = children.find("{" + std::to_string(i) + "}")) != std::string::npos;)
                children.replace(at, 3, RsnText(m_Channels[i]));
        m_Sink.log.clear();
        Xml("<Event><RSN>" + RsnText(m_Event) + "</RSN>" + children + "</Event>");
        EXPECT_EQ(m_Event->GetName(), c.name) << c.children;
        EXPECT_EQ(m_Event->GetValue(), c.priority) << c.children;
        std::vector<CMatrix_Component*> expected;
        for (size_t i : c.channels)
            expected.push_back(m_Channels[i]);
        EXPECT_EQ(m_Event->GetChannels(), expected) << c.children;
        // A modification makes one log line however many fields it changes.
        ASSERT_EQ(m_Sink.log.size(), 1u);
        EXPECT_EQ(m_Sink.log[0].rfind("Scheduled Event \"", 0), 0u) << m_Sink.log[0];
        EXPECT_NE(m_Sink.log[0].find(" - Modified by "), std::string::npos) << m_Sink.log[0];
    }
    EXPECT_EQ(Events().size(), 1u);
}

// An occurrence with an RSN edits the event's existing rule in place, and the exclusion without
// one is added as new. The exclusion gives its time as <Start> where the rule uses <Begin>, and
// its unknown child does no harm. The month mask 1F00F loses its top digit and is kept as F00F.
TEST_F(PanelEventTest, OccurrencesWithAnRsnChangeOrDeleteTheEventsRuleAndOnesWithoutAreAdded)
{
    const uint64_t begin = GetPreciseTime() + 5 * kHour;
    Xml("<Event><RSN>" + RsnText(m_Event) + "</RSN><Occurrences><Occurrence><RSN>" + RsnText(m_Rule) +
        "</RSN><Begin>" + Hex(begin) + "</Begin><End>" + Hex(begin + kHour) +
        "</End><RepeatMode>2</RepeatMode><MonthMask>1F00F</MonthMask></Occurrence></Occurrences>"
        "<Exclusions><Occurrence><Start>" + Hex(begin + kDay) + "</Start><Bogus>1</Bogus></Occurrence></Exclusions></Event>");
    ASSERT_EQ(m_Event->GetOccurrenceCount(), 1);
    EXPECT_EQ(m_Event->GetOccurrence(0), m_Rule);
    EXPECT_EQ(m_Rule->GetBegin(), begin);
    EXPECT_EQ(m_Rule->GetEnd(), begin + kHour);
    EXPECT_EQ(m_Rule->GetRepeatKind(), kOccurrenceDaily);
    EXPECT_EQ(m_Rule->GetMonthsMask(), 0xF00F) << "kept in 16 bits";
    ASSERT_EQ(m_Event->GetExclusionCount(), 1);
    EXPECT_EQ(m_Event->GetExclusion(0)->GetBegin(), begin + kDay);

    // A begin of 0 is how the panel asks for a rule to be deleted. The rule is gone after this, so
    // the checks below go by counts and no longer touch m_Rule.
    Xml("<Event><RSN>" + RsnText(m_Event) + "</RSN><Occurrences><Occurrence><RSN>" + RsnText(m_Rule) +
        "</RSN><Begin>0</Begin></Occurrence></Occurrences></Event>");
    EXPECT_EQ(m_Event->GetOccurrenceCount(), 0) << "Begin 0 deletes the rule";
    EXPECT_EQ(m_Event->GetExclusionCount(), 1) << "a rule the panel does not name stays";
}

// The timeline views read the events on the user-interface thread while a panel edits and makes
// them: the link hands each Event command to that thread (ThreadSanitizer).
TEST_F(PanelEventTest, APanelsEventsAreChangedOnTheUserInterfaceThreadThatReadsThem)
{
    constexpr int kEdits = 16;
    // Declared before the thread object and therefore destroyed after it, so the lambda that
    // captures it by reference never outlives it. It is written on the loop's thread alone and
    // exists to make the reads happen.
    size_t seen = 0;
    CReadingUiThread ui([&] {
        // What the timeline list reads of every event, without the engine lock.
        for (CMatrix_Component* element : Root().GetTimelineEvents())
            if (auto* event = dynamic_cast<CTimeline_Event*>(element))
                seen += event->GetName().size() + event->GetChannels().size();
    });
    // This thread is the panel's: what it hands over runs there, never here beside the reads.
    ASSERT_FALSE(GetApp()->GetUserInterface()->IsUserInterfaceThread());
    for (int i = 0; i < kEdits; ++i)
        Xml("<Event><RSN>" + RsnText(m_Event) + "</RSN><Name>Edit " + std::to_string(i) + "</Name><Channel>" +
            RsnText(m_Channels[static_cast<size_t>(i % 2)]) + "</Channel></Event>");
    Xml("<Event><CreationDisposition>2</CreationDisposition><CreationID>1f</CreationID><Name>Sport</Name></Event>");
    // The edits run on the other thread, so the results may be read just after this call has
    // waited for them. The last edit is number 15, which leaves the name "Edit 15" and, 15 being
    // odd, the second channel.
    ui.Finish();
    EXPECT_GT(ui.Reads(), 0);
    EXPECT_EQ(m_Event->GetName(), "Edit " + std::to_string(kEdits - 1)) << "in the order sent";
    EXPECT_EQ(m_Event->GetChannels(), (std::vector<CMatrix_Component*>{m_Channels[1]}));
    const std::vector<CTimeline_Event*> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]->GetName(), "Sport");
}

// Disposition 2 always makes a new event here, even with the RSN of an existing one beside it. An
// action that names an entry of any bin is copied into the new event's bin, and one that names
// nothing is passed over, so two listed actions leave one entry. The creation identifier is read
// as hexadecimal.
TEST_F(PanelEventTest, ACreationMakesANewEventWithCopiesOfTheListedEntries)
{
    CMatrix_Component* loose = m_Loose->GetStoreEntry(0);
    Xml("<Event><CreationDisposition>2</CreationDisposition><RSN>" + RsnText(m_Event) +
        "</RSN><CreationID>1f2e3d4c5b6a</CreationID><Name>Sport</Name><Channel>" + RsnText(m_Channels[1]) +
        "</Channel><Actions><Action>" + RsnText(loose) + "</Action><Action>#424242</Action></Actions></Event>");
    const std::vector<CTimeline_Event*> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(m_Event->GetName(), "News") << "the RSN of a creation is not used";
    CTimeline_Event* created = events[1];
    EXPECT_EQ(created->GetName(), "Sport");
    EXPECT_EQ(created->GetCreatorReference(), 0x1f2e3d4c5b6aull);
    EXPECT_TRUE(created->HasShortId());
    EXPECT_EQ(created->GetChannels(), (std::vector<CMatrix_Component*>{m_Channels[1]}));
    const std::vector<CMatrix_Component*> entries = EntriesOf(created);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0], loose) << "a copy";
    EXPECT_EQ(dynamic_cast<CMatrix_StoreSignal*>(entries[0])->GetTarget(), m_Targets[1]);
    EXPECT_EQ(m_Loose->GetStoreEntry(0), loose) << "the other bin keeps its entry";
    ASSERT_FALSE(m_Sink.log.empty());
    EXPECT_NE(m_Sink.log.back().find(" - Created by "), std::string::npos) << m_Sink.log.back();
}

// Other than in a creation, the list of a modification is a selection from the event's own bin. Of
// two entries the first isn't listed and goes. The second is listed twice and stays once, as the
// same object. The entry of the loose bin is not copied in.
TEST_F(PanelEventTest, AModificationKeepsOnlyTheListedEntriesOfTheEventsOwnBin)
{
    const std::vector<CMatrix_Component*> before = EntriesOf(m_Event);
    Xml("<Event><RSN>" + RsnText(m_Event) + "</RSN><Actions><Action>" + RsnText(before[1]) + "</Action><Action>" +
        RsnText(m_Loose->GetStoreEntry(0)) + "</Action><Action>" + RsnText(before[1]) + "</Action></Actions></Event>");
    EXPECT_EQ(EntriesOf(m_Event), (std::vector<CMatrix_Component*>{before[1]}));
    EXPECT_NE(m_Loose->GetStoreEntry(0), nullptr) << "an entry of another bin is neither taken nor deleted";
}

// The panel can record before its event exists, and the creation identifier 5eed then ties the two
// together. When the creation arrives with the same identifier, the new event gets the recorded
// entry, the temporary bin is deleted, and both the link and the context let go of it.
TEST_F(PanelEventTest, ACreationTakesTheRecordingOverAndNeitherTheLinkNorTheContextKeepsTheBin)
{
    CPanel_Context* context = m_Desk->GetContext();
    Xml("<Commands><RecordBegin CreationID=\"5eed\"/></Commands>");
    auto* bin = dynamic_cast<CMatrix_StorageBin*>(m_Link->GetRecordBinComponent());
    ASSERT_NE(bin, nullptr) << "an empty bin for an event the panel still creates";
    ASSERT_TRUE(context->IsRecording());
    bin->AddStoreEntry(Entry(0));  // what a recorded take leaves
    // The hold gives null once the component has been deleted, so the test can ask about the bin
    // afterwards without touching freed memory.
    CComponentHold<CMatrix_Component> held(bin);
    Xml("<Event><CreationDisposition>2</CreationDisposition><CreationID>5eed</CreationID><Name>Rec</Name>"
        "<Actions><Action>" + RsnText(bin->GetStoreEntry(0)) + "</Action></Actions></Event>");
    EXPECT_EQ(held.Get(), nullptr) << "the recording's bin is deleted";
    EXPECT_EQ(m_Link->GetRecordBinComponent(), nullptr);
    EXPECT_FALSE(context->IsRecording()) << "the context no longer points at the deleted bin";
    ASSERT_EQ(Events().size(), 2u);
    const std::vector<CMatrix_Component*> entries = EntriesOf(Events()[1]);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(dynamic_cast<CMatrix_StoreSignal*>(entries[0])->GetSource(), m_Sources[0]);
    // The end finds the event by its creation identifier; there is nothing left to delete.
    m_Device.Clear();
    Xml("<Commands><RecordEnd/></Commands>");
    Run(50, &m_Device.Device());
    uint64_t reported = 0;
    // The phase text "End" sits below the node that names the event. The parent index leads from
    // the text to that node in the same render, and a parent below 0 means there is none.
    for (const panel_link_test::SRender& r : m_Device.Renders())
        for (const panel_link_test::SElement* phase : r.FindAll(0x2142))
            if (phase->Text() == "End" && phase->parent >= 0)
                reported = r.elements[static_cast<size_t>(phase->parent)].NodeValue();
    EXPECT_EQ(reported, Events()[1]->GetRsn().GetValue()) << "the report names the new event";
    // The end that follows must neither copy the entry a second time nor clear the bin.
    EXPECT_EQ(EntriesOf(Events()[1]).size(), 1u);
}

/// The recording reports the panel received: each 0x1030 node's phase text (or "mode <text>").
class PanelRecordingTest : public PanelEventTest
{
protected:
    // Turns the renders since the last call into short texts in the order received, then clears
    // them, so each call reports just what is new. A recording node gives its phase, or its mode
    // when it has no phase. A dialog node gives "dialog", with " with bin" added when the bin
    // number inside its event node isn't 0.
    std::vector<std::string> Reports()
    {
        Run(50, &m_Device.Device());
        std::vector<std::string> texts;
        for (const panel_link_test::SRender& r : m_Device.Renders())
        {
            if (const panel_link_test::SElement* node = r.Find(0x1030))
            {
                if (const panel_link_test::SElement* phase = r.Find(0x2142, node))
                    texts.push_back(phase->Text());
                else if (const panel_link_test::SElement* mode = r.Find(0x1033, node))
                    texts.push_back("mode " + mode->Text());
            }
            if (const panel_link_test::SElement* dialog = r.Find(0x1031))
            {
                const panel_link_test::SElement* event = r.Find(0x2143, dialog);
                const panel_link_test::SElement* bin = event ? r.Find(0x2141, event) : nullptr;
                texts.push_back(std::string("dialog") + (bin && bin->Number() != 0 ? " with bin" : ""));
            }
        }
        m_Device.Clear();
        return texts;
    }
};

// A modal recording works on a copy of the event's bin, so its two entries are there from the
// start and the event itself stays as it is until the end. With one entry added, the end brings
// three into the event's bin and deletes the copy. The dialog is then told again, now without a
// bin.
TEST_F(PanelRecordingTest, AModalRecordingOfAnEventEndsInTheEventsBinAndTheDialogHearsOfIt)
{
    CPanel_Context* context = m_Desk->GetContext();
    m_Device.Clear();
    Xml("<Commands><EventDialogOpen rsn=\"" + RsnText(m_Event) + "\"/></Commands>");
    EXPECT_EQ(Reports(), (std::vector<std::string>{"dialog"}));
    Xml("<Commands><RecordBeginModal rsn=\"" + RsnText(m_Event) + "\"/></Commands>");
    auto* bin = dynamic_cast<CMatrix_StorageBin*>(m_Link->GetRecordBinComponent());
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->GetStoreEntryCount(), 2) << "a copy of the event's bin";
    EXPECT_NE(bin, m_Event->FindStorage());
    EXPECT_TRUE(context->IsRecording());
    // The letters set bits in the recording flags, P and R together giving 0x900. In "xBz" further
    // down, just the capital B counts and gives 0x200, and the new mode replaces the old bits.
    Xml("<Commands><RecordMode>PR</RecordMode></Commands>");
    EXPECT_EQ(context->GetRecordingFlags(), 0x900u);
    Xml("<Commands><EventDialogOpen rsn=\"" + RsnText(m_Event) + "\"/></Commands>");
    EXPECT_EQ(Reports(), (std::vector<std::string>{"Begin", "mode PR", "dialog with bin"}));
    bin->AddStoreEntry(Entry(1));
    CComponentHold<CMatrix_Component> held(bin);
    Xml("<Commands><RecordEnd/></Commands>");
    EXPECT_EQ(Reports(), (std::vector<std::string>{"End", "dialog"}));
    EXPECT_EQ(m_Event->FindStorage()->GetStoreEntryCount(), 3) << "the recorded entries in the event's bin";
    EXPECT_EQ(held.Get(), nullptr);
    EXPECT_FALSE(context->IsRecording());
    Xml("<Commands><RecordMode>xBz</RecordMode></Commands>");
    EXPECT_EQ(context->GetRecordingFlags(), 0x200u) << "upper-case phase letters only";
    EXPECT_TRUE(Reports().empty()) << "no mode report without a recording";
}

// A begin makes a bin when its event is known or still to come. An RSN that names no event makes
// the command void even though a creation identifier stands beside it. Abort and closing the
// dialog both throw the copy away and leave the event's two entries alone.
TEST_F(PanelRecordingTest, AnAbortDeletesTheCopyAndBeginsThatNameNothingOrComeUnboundMakeNoBin)
{
    CPanel_Context* context = m_Desk->GetContext();
    m_Device.Clear();
    Xml("<Commands><RecordBegin rsn=\"#777777\" CreationID=\"12\"/></Commands>");
    EXPECT_TRUE(Reports().empty()) << "an RSN that names no event";
    EXPECT_EQ(m_Link->GetRecordBinComponent(), nullptr);
    EXPECT_FALSE(context->IsRecording());

    Xml("<Commands><RecordBegin rsn=\"" + RsnText(m_Event) + "\"/></Commands>");
    // Taken while the copy exists, as the link's pointer is no longer of use for asking what
    // became of it after the abort.
    CComponentHold<CMatrix_Component> held(m_Link->GetRecordBinComponent());
    ASSERT_NE(held.Get(), nullptr);
    Xml("<Commands><RecordAbort/></Commands>");
    EXPECT_EQ(Reports(), (std::vector<std::string>{"Begin", "Abort"}));
    EXPECT_EQ(held.Get(), nullptr) << "the copy is deleted once";
    EXPECT_FALSE(context->IsRecording());
    EXPECT_EQ(m_Event->FindStorage()->GetStoreEntryCount(), 2) << "the event's own bin is untouched";

    Xml("<Commands><RecordBegin rsn=\"" + RsnText(m_Event) + "\"/></Commands>");
    CComponentHold<CMatrix_Component> closed(m_Link->GetRecordBinComponent());
    Xml("<Commands><EventDialogClose/></Commands>");
    EXPECT_EQ(closed.Get(), nullptr) << "closing the dialog deletes the bin";
    EXPECT_FALSE(context->IsRecording());

    // Without a context the bin would have nothing to record for and nothing to end it, so even a
    // begin with a creation identifier must leave the link without one.
    m_Link->SetContext(nullptr);
    Xml("<Commands><RecordBegin CreationID=\"99\"/></Commands>");
    EXPECT_EQ(m_Link->GetRecordBinComponent(), nullptr) << "no bin that nobody would own";
}

/// A storage list on the desk showing the folder "Shows" (holding the bin "Monday"); the folder
/// "Archive" lies outside it.
class PanelStorageActionTest : public PanelEventTest
{
protected:
    // Both folders are at the top level, so "Archive" is a real storage that an action can name
    // but that isn't below the list's folder. The list starts with its default options, and each
    // test sets the ones it needs.
    void SetUp() override
    {
        PanelEventTest::SetUp();
        m_PreviousHost = SetRequestQueueHost(&m_Host);
        m_Shows = Folder("Shows", nullptr);
        m_Archive = Folder("Archive", nullptr);
        m_Monday = m_Shows->CreateBin();
        m_Monday->Rename("Monday");
        m_List = new CPanelPageItem_Storage(m_Desk->GetPage(0), {0, 0, 200, 300}, eePageItem_StorageList);
        m_List->SetStorage(m_Shows);
    }
    // The request queue host is a member of this fixture and has to be out of use before the base
    // takes the components down, since their removal might still post hints.
    void TearDown() override
    {
        SetRequestQueueHost(m_PreviousHost);
        PanelEventTest::TearDown();
    }
    CMatrix_Storage* Folder(const std::string& name, CMatrix_Storage* parent)
    {
        auto* folder = parent ? new CMatrix_Storage(parent) : new CMatrix_Storage(&Root().GetCommissioner());
        folder->Rename(name);
        folder->RegisterInMatrix();
        return folder;
    }
    /// Sends one StorageAction of the list; gives the trace it wrote.
    std::string Action(const std::string& action, const CMatrix_Component* entry, const CMatrix_Component* container,
                       const std::string& names = {}, const CPanelPage_Item* item = nullptr)
    {
        test_support::TraceCapture trace;
        Xml("<Commands><StorageAction PageItemRsn=\"" + RsnText(item ? item : m_List) + "\" ContainerRsn=\"" +
            RsnText(container) + "\">" + (entry ? "<EntryRsn>" + RsnText(entry) + "</EntryRsn>" : std::string()) +
            "<Action>" + action + "</Action>" + names + "</StorageAction></Commands>");
        return trace.Text();
    }
    // Looks for the reason as well as the refusal, so an action turned down on other grounds than
    // expected fails the test.
    static bool Refused(const std::string& trace, const std::string& why)
    {
        return trace.find("refused: " + why) != std::string::npos;
    }

    panel_runtime_test::HintHost m_Host;
    IRequestQueueHost* m_PreviousHost = nullptr;
    CMatrix_Storage* m_Shows = nullptr;
    CMatrix_Storage* m_Archive = nullptr;
    CMatrix_StorageBin* m_Monday = nullptr;
    CPanelPageItem_Storage* m_List = nullptr;
};

// Every action is tried twice. First all options are off, and it must be refused for that reason.
// Then its own option alone is on, which proves the table's pairing, and it must be refused
// because its target lies outside the list's folder. NewDisc and NewFolder share one option.
TEST_F(PanelStorageActionTest, EachActionNeedsItsOptionAndActsOnlyBelowTheListsFolder)
{
    using O = CPanelPageItem_Storage::SOptions;
    const O none{false, false, false, false, false, false};
    struct SCase
    {
        const char* action;
        bool O::*option;
        bool insideEntry;  // the entry, or for the new nodes the container, inside the folder
    };
    const SCase cases[] = {
        {"Store", &O::store, true},         {"Load", &O::load, true},
        {"Rename", &O::renameDiscs, true},  {"Remove", &O::deleteDiscs, true},
        {"NewDisc", &O::createDiscs, true}, {"NewFolder", &O::createDiscs, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.action);
        // The two actions that create something name no entry, so for them it is the container
        // that has to lie inside. For the other four it is the entry.
        const bool creates = std::string(c.action).rfind("New", 0) == 0;
        const CMatrix_Component* entry = creates ? nullptr : m_Monday;
        m_List->SetOptions(none);
        EXPECT_TRUE(Refused(Action(c.action, entry, m_Shows, "<Name>x</Name>"), "the storage list does not allow it"));
        // The pointer to member turns on exactly one option. If an action depended on a different
        // one, the answer would still be that the list doesn't allow it, and the next check would
        // fail.
        O allowed = none;
        allowed.*c.option = true;
        m_List->SetOptions(allowed);
        // Outside the folder: the folder itself as the entry, or another folder as the container.
        const std::string outside = creates ? Action(c.action, nullptr, m_Archive, "<Name>x</Name>")
                                            : Action(c.action, m_Shows, m_Shows, "<Name>x</Name>");
        EXPECT_TRUE(Refused(outside, "outside the storage list's folder"));
        EXPECT_EQ(m_Shows->GetName(), "Shows");
        EXPECT_TRUE(m_Archive->GetChildren().IsEmpty());
    }
    EXPECT_EQ(m_Monday->GetName(), "Monday") << "nothing refused changed anything";
    EXPECT_EQ(m_Shows->GetChildren().GetSize(), 1);
}

// All options are on and the targets lie inside, so the effects themselves can be checked. Of two
// names the last counts, a missing name leaves a rename without effect, and a new folder without a
// name is called "<unnamed>". An action with an unknown word changes nothing.
TEST_F(PanelStorageActionTest, AllowedActionsRenameRemoveAndCreateInsideTheFolder)
{
    m_List->SetOptions({true, true, true, true, true, true});
    std::string trace = Action("Rename", m_Monday, m_Shows, "<Name>Mon</Name><Name>Tuesday</Name>");
    EXPECT_EQ(m_Monday->GetName(), "Tuesday") << "the second Name wins";
    EXPECT_NE(trace.find("  --- Name: Mon"), std::string::npos) << "each child traced";
    EXPECT_TRUE(m_Host.Posted(eeStorageHint_BinChanged, m_Monday));
    Action("Rename", m_Monday, m_Shows);
    EXPECT_EQ(m_Monday->GetName(), "Tuesday") << "an empty name renames nothing";

    Action("NewFolder", nullptr, m_Shows);
    ASSERT_EQ(m_Shows->GetChildren().GetSize(), 2);
    CMatrix_Storage* added = m_Shows->GetChildren().GetAt(1);
    EXPECT_EQ(added->GetName(), "<unnamed>");
    EXPECT_TRUE(added->IsFolder());
    // The new folder serves as the container here, which shows that anything below the list's
    // folder is allowed and not just its direct children.
    Action("NewDisc", nullptr, added, "<Name>Wednesday</Name>");
    ASSERT_EQ(added->GetChildren().GetSize(), 1);
    EXPECT_EQ(added->GetChildren().GetAt(0)->GetName(), "Wednesday");
    EXPECT_FALSE(added->GetChildren().GetAt(0)->IsFolder());

    // Load and Store are checked for not being refused. The two traces are joined so that one
    // search covers both.
    trace = Action("Load", added->GetChildren().GetAt(0), added);
    trace += Action("Store", m_Monday, m_Shows);
    EXPECT_EQ(trace.find("refused"), std::string::npos) << trace;

    CComponentHold<CMatrix_Component> held(m_Monday);
    Action("Remove", m_Monday, m_Shows);
    EXPECT_EQ(held.Get(), nullptr) << "deleted";
    Action("Dance", added, m_Shows);
    EXPECT_EQ(added->GetName(), "<unnamed>") << "an unknown action does nothing";
}

// Three ways in which a command can miss, with every option on so that none of them is stopped by
// the options. The foreign list even shows the same folder, and what rules it out is its place on
// another panel.
TEST_F(PanelStorageActionTest, AListOfAnotherPanelUnknownNumbersAndAnUnboundDeviceDoNothing)
{
    m_List->SetOptions({true, true, true, true, true, true});
    CPanel* other = MakePanel(2, "Other");
    auto* foreign = new CPanelPageItem_Storage(other->GetPage(0), {0, 0, 200, 300}, eePageItem_StorageList);
    foreign->SetOptions({true, true, true, true, true, true});
    foreign->SetStorage(m_Shows);
    EXPECT_TRUE(Refused(Action("Rename", m_Monday, m_Shows, "<Name>A</Name>", foreign), "the storage list is not on the bound panel"));
    // The event has a valid RSN but is no storage. The command is dropped before its children are
    // looked at, which shows in the missing "  --- " lines that a handled command writes for them.
    const std::string unknown = Action("Rename", m_Monday, m_Event, "<Name>B</Name>");
    EXPECT_EQ(unknown.find("  --- "), std::string::npos) << "a container that is no storage: ignored";
    m_Link->SetContext(nullptr);
    EXPECT_NE(Action("Rename", m_Monday, m_Shows, "<Name>C</Name>").find("StorageAction refused"), std::string::npos);
    EXPECT_EQ(m_Monday->GetName(), "Monday");
}

// The storage window reads the tree on the user-interface thread while a panel stores: the
// link hands the panel's changes to that thread, so the two never meet (ThreadSanitizer).
TEST_F(PanelStorageActionTest, APanelsChangesRunOnTheUserInterfaceThreadThatReadsTheTree)
{
    // Every round makes one disc and renames "Monday" once. At the end the folder holds 25
    // children, "Monday" at index 0 and "Take 23" at index 24, and "Monday" has become "Monday
    // 23".
    constexpr int kTakes = 24;
    m_List->SetOptions({true, true, true, true, true, true});
    size_t seen = 0;
    CReadingUiThread ui([&] {
        // What the storage window's paint reads, without the engine lock.
        for (CMatrix_Component* element : Root().GetStorages())
            if (auto* storage = AsStorageNode(element))
            {
                seen += storage->GetShortName().size();
                for (const auto& slot : storage->GetChildren())
                    seen += slot.Get() ? 1 : 0;
            }
    });
    // This thread plays the panel bus's I/O thread: what it hands over runs there, never here.
    ASSERT_FALSE(GetApp()->GetUserInterface()->IsUserInterfaceThread());
    for (int i = 0; i < kTakes; ++i)
    {
        Action("NewDisc", nullptr, m_Shows, "<Name>Take " + std::to_string(i) + "</Name>");
        Action("Rename", m_Monday, m_Shows, "<Name>Monday " + std::to_string(i) + "</Name>");
    }
    // Has to come before the checks, as changes could still be waiting for the other thread.
    // Afterwards the number of pending changes must be 0, so none was handed over and forgotten.
    ui.Finish();
    EXPECT_EQ(panel_link_handover::PendingChanges(), 0u);
    EXPECT_GT(ui.Reads(), 0);
    ASSERT_EQ(m_Shows->GetChildren().GetSize(), 1 + kTakes);
    EXPECT_EQ(m_Shows->GetChildren().GetAt(kTakes)->GetName(), "Take " + std::to_string(kTakes - 1));
    EXPECT_EQ(m_Monday->GetName(), "Monday " + std::to_string(kTakes - 1)) << "in the order sent";
}

TEST_F(PanelStorageActionTest, StorageDocumentsXmlbuilder2WritesHaveTheEffectsOfTheHandWrittenOnes)
{
    m_List->SetOptions({true, true, true, true, true, true});
    const std::vector<std::pair<std::string, std::string>> values = {
        {"$I", RsnText(m_List)}, {"$S", RsnText(m_Shows)}, {"$M", RsnText(m_Monday)}};
    // The pairs cover markup characters in a name, quotes inside CDATA, attributes in another
    // order and a carriage return. XML turns a bare carriage return into a line feed when it is
    // read, so the character must be written as a reference such as &#xD; to reach the name.
    const std::vector<panel_link_test::SCorpusCase> cases = {
        {R"({"decl":true,"elements":[{"name":"Commands","children":[{"name":"StorageAction","attrs":{"PageItemRsn":"$I","ContainerRsn":"$S"},"children":[{"name":"Action","text":"NewFolder"},{"name":"Name","text":"Rock & <Roll>"}]}]}]})",
         R"(<?xml version="1.0" encoding="UTF-8"?><Commands><StorageAction PageItemRsn="$I" ContainerRsn="$S"><Action>NewFolder</Action><Name>Rock &amp; &lt;Roll&gt;</Name></StorageAction></Commands>)"},
        {R"({"elements":[{"name":"Commands","children":[{"name":"StorageAction","attrs":{"PageItemRsn":"$I","ContainerRsn":"$S"},"children":[{"name":"EntryRsn","text":"$M"},{"name":"Action","text":"Rename"},{"name":"Name","cdata":"Late \"Show\""}]}]}]})",
         R"(<Commands><StorageAction ContainerRsn="$S" PageItemRsn="$I"><EntryRsn>$M</EntryRsn><Action>Rename</Action><Name><![CDATA[Late "Show"]]></Name></StorageAction></Commands>)"},
        {R"({"elements":[{"name":"Commands","children":[{"name":"StorageAction","attrs":{"PageItemRsn":"$I","ContainerRsn":"$S"},"children":[{"name":"Action","text":"NewDisc"},{"name":"Name","text":"Line\r1"}]}]}]})",
         R"(<Commands><StorageAction PageItemRsn="$I" ContainerRsn="$S"><Action>NewDisc</Action><Name>Line&#xD;1</Name></StorageAction></Commands>)"},
    };
    const auto effects = [&](const std::string& document) {
        // Goes backwards because deleting a child may shorten the list, and the indexes still to
        // come stay valid that way. "Monday" is spared, as its RSN is part of the documents, and
        // gets its name back below.
        for (int i = m_Shows->GetChildren().GetSize() - 1; i >= 0; --i)
            if (CMatrix_Storage* child = m_Shows->GetChildren().GetAt(i); child && child != m_Monday)
                child->Delete();
        m_Monday->Rename("Monday");
        if (!document.empty())
            Xml(document);
        std::string text;
        for (int i = 0; i < m_Shows->GetChildren().GetSize(); ++i)
            if (const CMatrix_Storage* child = m_Shows->GetChildren().GetAt(i))
                text += child->GetName() + (child->IsFolder() ? " (folder); " : "; ");
        return text;
    };
    panel_link_test::ExpectCorpusEffects(cases, values, effects);
}

// Disposition 3 deletes an event. For an RSN that fits none, the trace shows the number in
// hexadecimal: 305419896 appears as 12345678. With the context taken away, neither the deletion
// nor the creation gets through, and the same deletion works once the panel is bound again.
TEST_F(PanelEventTest, DeletionUnknownEventsAndAnUnboundDevice)
{
    test_support::TraceCapture trace;
    Xml("<Event><CreationDisposition>3</CreationDisposition><RSN>#305419896</RSN></Event>");
    EXPECT_NE(trace.Text().find("Modify Unknown Schedule Event 12345678"), std::string::npos) << trace.Text();
    m_Link->SetContext(nullptr);
    Xml("<Event><CreationDisposition>3</CreationDisposition><RSN>" + RsnText(m_Event) + "</RSN></Event>");
    Xml("<Event><CreationDisposition>2</CreationDisposition><Name>X</Name></Event>");
    EXPECT_EQ(Events().size(), 1u) << "refused without a bound panel";
    m_Link->SetContext(m_Desk->GetContext());
    Xml("<Event><CreationDisposition>3</CreationDisposition><RSN>" + RsnText(m_Event) + "</RSN></Event>");
    EXPECT_TRUE(Events().empty());
}

TEST_F(PanelEventTest, EventDocumentsXmlbuilder2WritesHaveTheEffectsOfTheHandWrittenOnes)
{
    const std::vector<std::pair<std::string, std::string>> values = {
        {"$E", RsnText(m_Event)}, {"$C", RsnText(m_Channels[1])}, {"$O", RsnText(m_Rule)},
        {"$L", RsnText(m_Loose->GetStoreEntry(0))},
    };
    // The handwritten forms use entities where the others have CDATA, capital hexadecimal digits
    // where the others have small ones, and a numbered reference for the carriage return. The
    // first two cases change the event and the third makes a new one with a copied entry.
    const std::vector<panel_link_test::SCorpusCase> cases = {
        {R"({"decl":true,"elements":[{"name":"Event","children":[{"name":"RSN","text":"$E"},{"name":"Name","text":"News & <Sport>"},)"
         R"({"name":"Comment","cdata":"a<b"},{"name":"Channels","children":[{"name":"Channel","text":"$C"}]},{"name":"IsLocked","text":"true"}]}]})",
         R"(<?xml version="1.0"?><Event><RSN>$E</RSN><Name>News &amp; &lt;Sport&gt;</Name><Comment>a&lt;b</Comment><Channels><Channel>$C</Channel></Channels><IsLocked>true</IsLocked></Event>)"},
        {R"({"elements":[{"name":"Event","children":[{"name":"RSN","text":"$E"},{"name":"Name","text":"Two\r"},{"name":"Occurrences","children":[)"
         R"({"name":"Occurrence","children":[{"name":"RSN","text":"$O"},{"name":"Begin","text":"1a2b3c4d5e6f"}]}]}]}]})",
         R"(<Event><RSN>$E</RSN><Name>Two&#13;</Name><Occurrences><Occurrence><RSN>$O</RSN><Begin>1A2B3C4D5E6F</Begin></Occurrence></Occurrences></Event>)"},
        {R"({"elements":[{"name":"Event","children":[{"name":"CreationDisposition","text":"2"},{"name":"Name","text":"New"},)"
         R"({"name":"Actions","children":[{"name":"Action","text":"$L"}]}]}]})",
         R"(<Event><CreationDisposition>2</CreationDisposition><Name>New</Name><Actions><Action>$L</Action></Actions></Event>)"},
    };

    // What a document did to the configuration's events; each run starts from the same event.
    const auto effects = [&](const std::string& document) {
        // Events() gives a list of its own, so events can be taken out of the root's list while
        // the loop runs. Each is removed from that list before it is deleted, and "News" stays
        // because the documents name it by its RSN.
        for (CTimeline_Event* event : Events())
            if (event != m_Event)
            {
                Root().GetTimelineEvents().Remove(event);
                event->Delete();
            }
        m_Event->SetName("News");
        m_Event->SetComment("");
        m_Event->SetFlag2(false);
        m_Event->ClearChannels();
        // A begin that none of the documents writes, so an unchanged rule can be told from an
        // edited one in the text.
        m_Rule->SetBegin(1);
        Xml(document);
        std::string text;
        for (CTimeline_Event* event : Events())
        {
            text += "\"" + event->GetName() + "\" \"" + event->GetComment() + "\" locked " +
                    std::to_string(event->GetFlag2()) + " rules " + std::to_string(event->GetOccurrenceCount()) + " begin " +
                    std::to_string(event->GetOccurrenceCount() ? event->GetOccurrence(0)->GetBegin() : 0) +
                    " entries " + std::to_string(EntriesOf(event).size()) + " channels";
            for (CMatrix_Component* channel : event->GetChannels())
                text += " " + CMatrix_Component::Describe(channel);
            text += "; ";
        }
        return text;
    };
    panel_link_test::ExpectCorpusEffects(cases, values, effects);
}

// Each round sets standby twice and then active twice, so the first and the third step are changes
// and the other two are repeats. A change must be traced and make the link send the keys again,
// and a repeat must do neither. The second round shows that going back and forth leaves nothing
// behind that would stop this.
TEST_F(PanelNotificationTest, StandbyAndActiveTwiceRenderInFullAndAnActiveLinkPrimesAFreshQueue)
{
    SetKey(m_Desk, 0, eeKey_Generic);
    Advance(200);
    for (int round = 0; round < 2; ++round)
    {
        // Keeping the old queue alive through this pointer makes the comparison at the end of the
        // round sound. Were it freed, the new queue could be given the same address and look like
        // the old one.
        const std::shared_ptr<CNotificationQueue> before = m_Link->GetNotificationQueue();
        ASSERT_NE(before, nullptr);
        for (const bool standby : {true, true, false, false})
        {
            m_Device.Clear();
            test_support::TraceCapture trace;
            // Has to be worked out before the new state is set, as the link would afterwards
            // always agree with it. Any state other than 0 counts as standby.
            const bool changes = (m_Link->GetRedundancyState() != 0) != standby;
            m_Link->SetRedundancyState(standby ? 1 : 0);
            Run(50, &m_Device.Device());
            const std::string expected = standby ? "Connection: ~CAStandby" : "Connection: ~CBActive";
            EXPECT_EQ(trace.Text().find(expected) != std::string::npos, changes) << round << ": " << trace.Text();
            bool keys = false;
            for (const panel_link_test::SRender& render : m_Device.Renders())
                keys |= render.KeyNode(0) != nullptr;
            EXPECT_EQ(keys, changes) << "a change sends the keys again, a repeat nothing";
        }
        const std::shared_ptr<CNotificationQueue> after = m_Link->GetNotificationQueue();
        ASSERT_NE(after, nullptr) << "the next render pass primes a new queue";
        EXPECT_NE(after, before) << round;
    }
}

// A number written to parameter 14 is a request and not an immediate swap. It waits as the
// requested panel while a key is held, so that the release still reaches the panel that got the
// press. A tick after the release carries it out and sets the request back to 0.
TEST_F(PanelNotificationTest, APanelNumberWriteSwapsPanelsOnceNoKeyIsHeld)
{
    CPanel* studio = MakePanel(5, "Studio");
    SetKey(m_Desk, 3, eeKey_Generic);
    // The directory: the base's parameter first, then "Panel #" with the bound panel and "IP".
    {
        CEmber_Container request(kEmberClassContext, 0, nullptr, eeEmberType_Sequence, false);
        request.AddChild(new CGlow_Special(eeEmberField_GetDirectory));
        CEmber_Sequence answer(kEmberClassContext, 0);
        m_Link->HandleReflectRequest(request, answer);
        std::vector<uint32_t> numbers;
        for (const auto& child : answer.GetChildList())
            numbers.push_back(child->GetTagNumber());
        EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 14, 15}));
        int32_t shown = -1;
        ASSERT_GE(answer.GetChildList().size(), 2u);
        // The second child of the answer is parameter 14, and its value is the number of the panel
        // now bound, which is 1 for "Desk".
        EXPECT_TRUE(CEmber_Container::GetChildInteger(static_cast<const CEmber_Container*>(answer.GetChildList()[1].get()),
                                                      eeEmberField_Value, kEmberClassApplication, shown));
        EXPECT_EQ(shown, 1);
    }
    const auto write = [&](int32_t number) {
        CEmber_Container request(kEmberClassContext, 0, nullptr, eeEmberType_Sequence, false);
        auto* set = new CGlow_Parameter(14);
        set->AddIntegerValue(number);
        request.AddChild(set);
        CEmber_Sequence answer(kEmberClassContext, 0);
        m_Link->HandleReflectRequest(request, answer);
    };
    Deliver({m_Device.Address(), 0xC0, 0x03});  // key 3 held
    ASSERT_TRUE(m_Desk->GetContext()->IsKeyHeld());
    write(5);
    Advance(100);
    EXPECT_EQ(m_Link->GetContext(), m_Desk->GetContext()) << "waits while the key is held";
    EXPECT_EQ(m_Link->GetRequestedPanel(), 5);
    // The release of key 3 is the same byte with the top bit set: 0x03 becomes 0x83.
    Deliver({m_Device.Address(), 0xC0, 0x83});
    Advance(20);
    EXPECT_EQ(m_Link->GetContext(), studio->GetContext());
    EXPECT_EQ(m_Link->GetRequestedPanel(), 0);
    // The shown panel's number again, and a number no panel has: consumed, the panel stays.
    for (const int32_t number : {5, 77})
    {
        write(number);
        Advance(20);
        EXPECT_EQ(m_Link->GetContext(), studio->GetContext()) << number;
        EXPECT_EQ(m_Link->GetRequestedPanel(), 0) << number;
    }
}

// Three threads use the link at once: one pushes values and notifications, one reads the directory
// and writes panel numbers, and this one ticks and keeps dropping the queue. Dropping may cost
// notifications but no pushes, so all 300 must arrive, and exactly 300, which also rules out
// duplicates.
TEST_F(PanelNotificationTest, ConcurrentPushesNotificationsAndPanelWritesWhileTheTickDrainsAndSwaps)
{
    CGadget_Parameter* parameter = m_Gadget->FindOrCreateParameter(11, "Level");
    CmReportingEvent* event = Report(GetPreciseTime(), 0);
    MakePanel(5, "Studio");
    // Cleared once here and not again, since the pushes are counted over the whole test and may
    // arrive during the loop or after it.
    m_Device.Clear();
    std::atomic<bool> finished{false};
    std::thread gadget([&] {
        for (int32_t i = 0; i < 300; ++i)
        {
            m_Link->PushParameterValue(parameter, i);
            m_Link->DeliverNotification(CNotificationEntry::MakeFor(event, 0));
        }
        finished.store(true);
    });
    // The object tree's thread asks for the directory and writes "Panel #" meanwhile.
    std::thread tree([&] {
        // Runs for as long as the other thread does and for at least 50 rounds, so it has some
        // work to do even if the pushes are finished before it starts. The number alternates
        // between 1 and 5 so that swaps are asked for again and again.
        for (int32_t i = 0; !finished.load() || i < 50; ++i)
        {
            CEmber_Container request(kEmberClassContext, 0, nullptr, eeEmberType_Sequence, false);
            request.AddChild(new CGlow_Special(eeEmberField_GetDirectory));
            auto* set = new CGlow_Parameter(14);
            set->AddIntegerValue(i % 2 ? 5 : 1);
            request.AddChild(set);
            CEmber_Sequence answer(kEmberClassContext, 0);
            m_Link->HandleReflectRequest(request, answer);
        }
    });
    while (!finished.load())
    {
        Advance(10);
        m_Link->DropNotificationQueue();
        Advance(10);
    }
    // Both threads use locals of this test by reference and must have ended before the results are
    // counted.
    gadget.join();
    tree.join();
    const auto pushes = [&] {
        size_t count = 0;
        for (const panel_link_test::SRender& render : m_Device.Renders())
            count += render.Find(0x201D) ? 1 : 0;
        return count;
    };
    // The rest of the pushes may take more than one message to go out. The condition ends the wait
    // as soon as 300 have arrived, and the time given is just the limit for a failing run.
    Run(10000, &m_Device.Device(), [&] { return pushes() >= 300; });
    EXPECT_EQ(pushes(), 300u) << "one message per push, none lost";
    // The loop may have dropped the queue after the last push, and the wait above may have
    // found every push rendered already: the next render pass makes a new queue.
    Advance(10);
    EXPECT_NE(m_Link->GetNotificationQueue(), nullptr);
}

// Here one document carries several commands, so the effects also depend on their being carried
// out in order, such as a begin, a mode and an end. The text gathers the reports with the
// recording state, the flags and whether a bin is left.
TEST_F(PanelRecordingTest, RecordingDocumentsXmlbuilder2WritesHaveTheEffectsOfTheHandWrittenOnes)
{
    const std::vector<std::pair<std::string, std::string>> values = {{"$E", RsnText(m_Event)}};
    const std::vector<panel_link_test::SCorpusCase> cases = {
        {R"({"decl":true,"elements":[{"name":"Commands","children":[{"name":"RecordBeginModal","attrs":{"rsn":"$E"}},{"name":"RecordMode","text":"PR"}]}]})",
         R"(<?xml version="1.0" encoding="UTF-8"?><Commands><RecordBeginModal rsn="$E"/><RecordMode>PR</RecordMode></Commands>)"},
        {R"({"elements":[{"name":"Commands","children":[{"name":"RecordBegin","attrs":{"CreationID":"ab12"}},{"name":"RecordMode","cdata":"B"},{"name":"RecordEnd"}]}]})",
         R"(<Commands><RecordBegin CreationID="ab12"></RecordBegin><RecordMode><![CDATA[B]]></RecordMode><RecordEnd/></Commands>)"},
        {R"({"elements":[{"name":"Commands","children":[{"name":"EventDialogOpen","attrs":{"rsn":"$E","CreationID":"1"}},{"name":"RecordBegin","attrs":{"rsn":"$E"}},{"name":"RecordAbort"}]}]})",
         R"(<Commands><EventDialogOpen CreationID="1" rsn="$E"/><RecordBegin rsn="$E"/><RecordAbort/></Commands>)"},
        {R"({"elements":[{"name":"Commands","children":[{"name":"RecordBegin","attrs":{"rsn":"$E"}},{"name":"EventDialogClose","attrs":{"rsn":"$E"}}]}]})",
         R"(<Commands><RecordBegin rsn="$E"/><EventDialogClose rsn="$E"></EventDialogClose></Commands>)"},
    };
    CPanel_Context* context = m_Desk->GetContext();
    const auto effects = [&](const std::string& document) {
        // The first case begins a recording and doesn't end it, so the next run would start in the
        // middle of one. The abort closes it. The flags outlast a recording and are set to 0
        // separately, and the reports of this tidying up are read away before the document is
        // sent.
        Xml("<Commands><RecordAbort/></Commands>");
        context->SetRecordingFlags(0);
        Reports();
        Xml(document);
        std::string text;
        for (const std::string& report : Reports())
            text += report + "; ";
        return text + "recording " + std::to_string(context->IsRecording()) + " flags " +
               std::to_string(context->GetRecordingFlags()) + " bin " + std::to_string(m_Link->GetRecordBinComponent() != nullptr);
    };
    panel_link_test::ExpectCorpusEffects(cases, values, effects);
}

}  // namespace panel_link_notifications_test
