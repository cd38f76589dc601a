// The timeline window in the running program: the start-up with the Qt editor on the example
// studio, command 23750 opens CFrame_ViewTimeline with the graphic view; "By Event" shows the
// event list, which sorts, takes a signal dropped on a row as a command of its event and deletes
// the selected events.
#include "engine/request_queue.h"
#include "ui/views/timeline_views.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QHeaderView>
#include <QImage>
#include <QMenu>

#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/frame_family.h"
#include "app/editor/main_frame.h"
#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "timing/timeline_event.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/snapshot_test_support.h"

namespace timeline_program_test {

constexpr uint32_t kTimelineWindow = 23750;

class TimelineProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell)); }
    void TearDown() override
    {
        ClearDragComponents();
        editor_test::StopProgram(m_Shell);
    }

    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    /// An event every `period` seconds, `length` long, first `first` seconds from now.
    CTimeline_Event* AddEvent(const char* name, const char* tag, int64_t period, int64_t length, int64_t first)
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix& root = Document().GetMatrix();
        auto* event = new CTimeline_Event(&root.GetTimelineCommissioner());
        event->SetName(name);
        event->SetSystemName(tag);
        auto* rule = new CTimeline_Occurrence(event->GetCommissioner());
        const uint64_t now = GetPreciseTime() - GetPreciseTime() % kTicksPerSecond;
        const uint64_t begin = static_cast<uint64_t>(static_cast<int64_t>(now) + first * static_cast<int64_t>(kTicksPerSecond));
        rule->SetBegin(begin);
        rule->SetEnd(begin + static_cast<uint64_t>(length) * kTicksPerSecond);
        rule->SetRepeatKind(kOccurrenceInterval);
        rule->SetFreeInterval(static_cast<uint64_t>(period) * kTicksPerSecond);
        event->AddOccurrence(rule);
        root.GetTimelineEvents().AddTail(event);
        return event;
    }
    template <class TView>
    TView* Newest()
    {
        TView* found = nullptr;
        for (CView* view : GetDocumentViews(&Document()))
            if (auto* v = dynamic_cast<TView*>(view))
                found = v;
        return found;
    }
    /// The texts without the one given (the example's own event is listed beside the test's).
    static std::vector<std::string> Without(std::vector<std::string> texts, const std::string& text)
    {
        texts.erase(std::remove(texts.begin(), texts.end(), text), texts.end());
        return texts;
    }
    static std::vector<std::string> Column(const CView_TimelineList& list, int column)
    {
        std::vector<std::string> texts;
        for (int row = 0; row < list.List()->topLevelItemCount(); ++row)
            texts.push_back(list.List()->topLevelItem(row)->text(column).toStdString());
        return texts;
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(TimelineProgramTest, ByDayDrawsTheEventsAndByEventListsSortsTakesDropsAndDeletes)
{
    CTimeline_Event* news = AddEvent("News", "DW010", 3600, 600, -1200);
    CTimeline_Event* weather = AddEvent("Weather", "DW9", 60, 20, -600);
    CTimeline_Event* sport = AddEvent("Sport", "DW011", 7200, 900, 1800);
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kTimelineWindow));
    editor_test::Drain();
    CView_Timeline* graphic = Newest<CView_Timeline>();
    ASSERT_NE(graphic, nullptr);
    auto* frame = dynamic_cast<CFrame_Family*>(graphic->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle(), "Timelines");
    EXPECT_EQ(graphic->CheckTimer().interval(), 20);
    EXPECT_TRUE(graphic->CheckTimer().isActive());
    frame->resize(420, 600);
    editor_test::Drain();
    // Each event has bars in its own column, the every-minute one ends in dots.
    const STimelineFrame picture = graphic->BuildFrame();
    int dots = 0;
    bool columns[3] = {false, false, false};
    for (const STimelineMark& mark : picture.marks)
    {
        dots += mark.kind == STimelineMark::EKind::Dot ? 1 : 0;
        if (mark.left / 24 < 3)
            columns[mark.left / 24] = true;
    }
    EXPECT_EQ(dots, 3);
    EXPECT_TRUE(columns[0] && columns[1] && columns[2]);
    // The now tag is black; just above the now line lies the band of the hour (blue 192); beyond
    // twelve hours (the top rows) the view stays white.
    const QImage image = graphic->grab().toImage();
    EXPECT_EQ(image.pixelColor(graphic->width() - 2, picture.nowY), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(2, picture.nowY - 3).blue(), 192);
    EXPECT_EQ(image.pixelColor(2, 1), QColor(Qt::white));
    snapshot_test::Save(*frame, "program_timeline_by_day");

    // "By Event": the rows by their next start.
    frame->GetTopTabCtrl()->setCurrentIndex(1);
    editor_test::Drain();
    CView_TimelineList* list = Newest<CView_TimelineList>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(Newest<CView_Timeline>(), nullptr) << "the graphic view is replaced";
    // The example's "Evening News" (tomorrow) comes last.
    EXPECT_EQ(Column(*list, 2), (std::vector<std::string>{"Weather", "Sport", "News", "Evening News"}));
    std::string exampleTag;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        for (CMatrix_Component* component : Document().GetMatrix().GetTimelineEvents())
            if (auto* event = dynamic_cast<CTimeline_Event*>(component); event && event->GetName() == "Evening News")
                exampleTag = event->GetSystemName();
    }
    ASSERT_FALSE(exampleTag.empty());
    EXPECT_EQ(Column(*list, 0)[1].size(), std::string("0000-00-00 00:00:00.000").size());
    // "Tag" sorts in natural order, a second click turns it.
    list->List()->header()->sectionClicked(1);
    EXPECT_EQ(Without(Column(*list, 1), exampleTag), (std::vector<std::string>{"DW9", "DW010", "DW011"}));
    list->List()->header()->sectionClicked(1);
    EXPECT_EQ(Without(Column(*list, 1), exampleTag), (std::vector<std::string>{"DW011", "DW010", "DW9"}));
    EXPECT_EQ(Column(*list, 1).size(), 4u);

    // A signal dropped on the "News" row becomes one command of that event.
    CmSignal* signal = nullptr;
    for (CMatrix_Component* element : Document().GetMatrix().GetSignals())
        if (auto* s = dynamic_cast<CmSignal*>(element); !signal && s && s->IsTarget())
            signal = s;
    ASSERT_NE(signal, nullptr);
    const int before = news->GetCommandArray()->GetCount();
    ClearDragComponents();
    AddDragComponent(signal, 0);
    QTreeWidget& rows = *list->List();
    QTreeWidgetItem* newsRow = nullptr;
    for (int row = 0; row < rows.topLevelItemCount(); ++row)
        if (rows.topLevelItem(row)->text(2) == "News")
            newsRow = rows.topLevelItem(row);
    ASSERT_NE(newsRow, nullptr);
    const QPoint onNews = rows.viewport()->mapTo(list, rows.visualItemRect(newsRow).center());
    EXPECT_EQ(list->OnDragEnter(nullptr, {}, onNews), kDropEffectLink);
    EXPECT_EQ(list->OnDragOver(nullptr, {}, onNews), kDropEffectLink);
    EXPECT_TRUE(list->OnDrop(nullptr, kDropEffectLink, onNews));
    EXPECT_EQ(news->GetCommandArray()->GetCount(), before + 1);
    EXPECT_EQ(weather->GetCommandArray()->GetCount(), 0);
    ClearDragComponents();

    // The menu: "New Event" is on, the example's channel "Studio 1" keeps new events; "Delete"
    // removes the selected events.
    std::unique_ptr<QMenu> menu(list->BuildContextMenu(true));
    std::vector<std::string> items;
    for (QAction* action : menu->actions())
        items.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
    EXPECT_EQ(items, (std::vector<std::string>{"&New Event", "&Copy\tStrg+C (off)", "&Delete\tStrg+X",
                                               "&Property"}));
    menu.reset();
    rows.clearSelection();
    ASSERT_TRUE(list->SelectEvent(sport));
    ASSERT_TRUE(list->SelectEvent(weather));
    ASSERT_TRUE(list->OnCommand(timeline_command::kDelete));
    editor_test::Drain();
    EXPECT_EQ(Without(Column(*list, 2), "Evening News"), std::vector<std::string>{"News"});
    EXPECT_EQ(Column(*list, 2).size(), 2u) << "the example's event stays";
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        EXPECT_EQ(Document().GetMatrix().GetTimelineEvents().GetCount(), 2);
    }
    frame->resize(520, 260);
    editor_test::Drain();
    snapshot_test::Save(*frame, "program_timeline_by_event");
}

}  // namespace timeline_program_test
