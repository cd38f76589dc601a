#include "panels/link/panel_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/notification_queue.h"
#include "core/test_support.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"
#include "model/reporting_event.h"
#include "model/request_seam.h"
#include "modules/alarm.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/runtime/panel_runtime_test_support.h"
#include "timing/timeline_event.h"
#include "timing/timeline_occurrence.h"

namespace panel_link_notifications_test {

using s101_test::Bytes;

constexpr uint64_t kMs = 10'000;
constexpr uint64_t kSecond = 1000 * kMs;
constexpr uint64_t kHour = 3600 * kSecond;
constexpr uint64_t kDay = 24 * kHour;

/// The simulated panel bound to "Desk", its queue made by the first render pass, the engine's
/// log captured, an online gadget for parameters and an alarm module for reporting events.
class PanelNotificationTest : public panel_link_test::PanelLinkFixture
{
protected:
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
    void TearDown() override
    {
        m_Gadget->RemoveConnector(&m_Connector);
        SetRequestSink(m_PreviousSink);
        PanelLinkFixture::TearDown();
    }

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
        m_Device.Clear();
        Advance(10);
        Run(50, &m_Device.Device());
        return m_Device.Renders();
    }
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
    static bool Has(const std::vector<panel_link_test::SRender>& renders, uint16_t tag)
    {
        return FindIn(renders, tag) != nullptr;
    }
    void Xml(const std::string& text)
    {
        Bytes message = {m_Device.Address(), 0xD1};
        message.insert(message.end(), text.begin(), text.end());
        Deliver(message);
    }
    static std::string Hex(uint64_t value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
        return text;
    }

    panel_runtime_test::RecordingSink m_Sink;
    IRequestSink* m_PreviousSink = nullptr;
    CPanel* m_Desk = nullptr;
    Link* m_Link = nullptr;
    gadget_test::CRecordingConnector m_Connector;
    CGadget* m_Gadget = nullptr;
    CModule_Alarm* m_Alarm = nullptr;
};

TEST_F(PanelNotificationTest, PrimingPostsTheLast36HoursOneByOneAndOlderEventsOnceADayPlusOpenOnes)
{
    m_Alarm->SetAcknowledgeRequired(false);
    m_Link->DropNotificationQueue();
    const uint64_t now = GetPreciseTime();
    const uint64_t older = now - 36 * kHour - kMs;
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
    m_Link->DropNotificationQueue();
    m_Link->EnsureNotificationQueue();
    const auto queued = QueuedReports();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].first, closed) << "only the first of the day";
}

TEST_F(PanelNotificationTest, TheDrainDescribesChangedComponentsAndListsDeletionsInOneNode)
{
    CmReportingEvent* first = Report(GetPreciseTime(), 0, false);
    CmReportingEvent* second = Report(GetPreciseTime(), 0, false);
    const uint64_t firstRsn = first->GetRsn().GetValue();
    const uint64_t secondRsn = second->GetRsn().GetValue();
    CNotificationQueue::PostDeletedToAll(first);
    CNotificationQueue::PostDeletedToAll(second);
    first->Delete();
    second->Delete();
    const panel_link_test::SRender* render = nullptr;
    std::vector<panel_link_test::SRender> renders = TickRenders();
    const panel_link_test::SElement* deleted = FindIn(renders, 0x1E00, &render);
    ASSERT_NE(deleted, nullptr) << "no deletion node";
    std::vector<uint64_t> rsns;
    for (const panel_link_test::SElement& e : render->elements)
        if (e.tag == 0x102E && e.parent == static_cast<int>(deleted->index))
            rsns.push_back(static_cast<uint64_t>(e.Number()));
    EXPECT_EQ(rsns, (std::vector<uint64_t>{firstRsn, secondRsn}));
    EXPECT_EQ(render->FindAll(0x1E00).size(), 1u);
    EXPECT_EQ(render->Find(0x1035), nullptr) << "a deleted component is not described";

    CmReportingEvent* raised = Report(GetPreciseTime(), 0);
    CNotificationQueue::PostToAll(raised, 0);
    renders = TickRenders();
    const panel_link_test::SElement* node = FindIn(renders, 0x1035);
    ASSERT_NE(node, nullptr) << "the reporting event was not described";
    EXPECT_EQ(node->NodeValue(), raised->GetRsn().GetValue());
    EXPECT_FALSE(Has(TickRenders(), 0x1035)) << "described once";
}

TEST_F(PanelNotificationTest, AParameterIsDescribedOnlyForTheContextsParameterNotifications)
{
    CGadget_Parameter* parameter = m_Gadget->FindOrCreateParameter(7, "Gain");
    parameter->ReportIntegerValue(3);
    TickRenders();
    CNotificationQueue::PostToAll(parameter, 2);
    EXPECT_FALSE(Has(TickRenders(), 0x1003)) << "a plain change of the parameter";
    CNotificationQueue::PostToAll(parameter, 2 | 0x10000000);
    const std::vector<panel_link_test::SRender> renders = TickRenders();
    const panel_link_test::SElement* node = FindIn(renders, 0x1003);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->NodeValue(), parameter->GetRsn().GetValue());
}

TEST_F(PanelNotificationTest, ParameterPushesGoOutOnTheNextTickAsValueOrDataBlock)
{
    CGadget_Parameter* parameter = m_Gadget->FindOrCreateParameter(9, "Meter");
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
        const panel_link_test::SElement* node = r.Find(0x1003, r.Find(0x201D));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->NodeValue(), parameter->GetRsn().GetValue());
        ASSERT_NE(r.Find(0x2101, node), nullptr);
        EXPECT_EQ(r.Find(0x2101, node)->Number(), expected[i].kind);
        ASSERT_NE(r.Find(0x2108, node), nullptr);
        EXPECT_EQ(r.Find(0x2108, node)->payload, expected[i].value);
    }
    m_Link->PushParameterValue(parameter, 1);
    parameter->Delete();
    EXPECT_FALSE(Has(TickRenders(), 0x201D)) << "the parameter went before the tick";
}

TEST_F(PanelNotificationTest, EnquireReportsPostsTheEventsOfTheDayWithSixHoursEitherSide)
{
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
    for (const auto& c : cases)
        if (CmReportingEvent* event = Report(c.raised, c.raised + kSecond); c.posted)
            expected.insert(expected.begin(), event);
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

/// A scheduled event with modified occurrences at 10:00, 11:00 and 12:00 of one day.
class PanelMergeTest : public PanelNotificationTest
{
protected:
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
    CTimeline_ModifiedOccurrence* Record(uint64_t original, uint64_t begin, uint64_t end, bool disabled)
    {
        auto* record = new CTimeline_ModifiedOccurrence(&Root().GetTimelineCommissioner());
        record->SetPlannedBegin(original);
        record->SetNewTimes(begin, end);
        record->SetDisabled(disabled);
        return record;
    }
    std::vector<uint64_t> Originals() const
    {
        std::vector<uint64_t> list;
        for (int i = 0; i < m_Event->GetModifiedOccurrenceCount(); ++i)
            list.push_back(m_Event->GetModifiedOccurrence(i)->GetPlannedBegin());
        return list;
    }

    uint64_t m_Day = (GetPreciseTime() / kDay + 1) * kDay;
    CTimeline_Event* m_Event = nullptr;
};

TEST_F(PanelMergeTest, AnEditIsTakenAsTheTruthAndEachChangeLogged)
{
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
    const std::string editor = CMatrix_Component::Describe(m_Desk->GetContext()) + " (" + m_Link->GetBusName() + ")";
    const auto line = [&](int hour, const char* verb, const std::string& tail) {
        return "Scheduled Event \"" + event + "\" - Modified Occurrence " + FormatDateTime(At(hour)) + " " + verb +
               " by " + editor + tail;
    };
    const auto times = [&](uint64_t begin, uint64_t end, const char* state) {
        return " (" + FormatDateTime(begin) + "-" + FormatDateTime(end) + " - " + state + ")";
    };
    const std::vector<std::string> expected = {
        line(11, "modified", times(At(11) + kHour, At(11) + 2 * kHour, "Disabled")),
        line(12, "removed", ""),
        line(9, "added", times(At(9), At(9) + kHour, "Enabled")),
    };
    EXPECT_EQ(m_Sink.log, expected);

    m_Sink.log.clear();
    m_Link->MergeModifiedOccurrences({}, *m_Event);
    EXPECT_EQ(m_Event->GetModifiedOccurrenceCount(), 0);
    ASSERT_EQ(m_Sink.log.size(), 3u) << "every record removed";
    for (const std::string& logged : m_Sink.log)
        EXPECT_NE(logged.find(" removed by "), std::string::npos) << logged;
}

}  // namespace panel_link_notifications_test
