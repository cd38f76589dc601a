// The built property pages in the real program: the example studio with the editor on Qt's
// offscreen platform, "Studio A" opened from the "Panels" drop-down, a key clicked; each built
// page is looked at without changing the document, and its controls and drops write that key.
#include "ui/panel_editor/properties/object_properties.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "app/app_test_support.h"
#include "app/application.h"
#include "app/editor/editor_commands.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/file_dialog.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "model/component_command.h"
#include "model/signal.h"
#include "timing/gpi.h"
#include "ui/panel_editor/properties/page_store_lock.h"
#include "ui/panel_editor/properties/property_page_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/alarms_item.h"
#include "panels/model/content_items.h"
#include "panels/model/readout_items.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/panel_editor_program_fixture.h"
#include "ui/panel_editor/panel_view.h"
#include "ui/panel_editor/properties/clock_page.h"
#include "ui/panel_editor/properties/item_colors_page.h"
#include "ui/panel_editor/properties/item_picture_pages.h"
#include "ui/panel_editor/properties/key_function_pages.h"
#include "ui/panel_editor/properties/key_option_pages.h"
#include "ui/panel_editor/properties/key_style_page.h"
#include "ui/panel_editor/properties/meter_alarm_pages.h"
#include "ui/panel_editor/properties/secondary_commands_page.h"
#include "ui/panel_editor/properties/text_page.h"

namespace property_pages_startup_test {

// Steps shared by the tests: open the panel's view, click a key, choose a tab. They go through
// menu commands and mouse events, so selection, box and page work together as they do for a user.
// Helpers that return a pointer report a failure and give null, because a fatal gtest assertion
// can only stand in a function returning void; callers therefore assert the result.
class PropertyPagesStartupTest : public panel_editor_program::ProgramOnTheExampleTest
{
protected:
    /// "Studio A" from the "Panels" drop-down, its view shown; null (with a failure) without it.
    CView_Panel* OpenStudioA()
    {
        const std::vector<CPanel*> panels = GetPanels(m_Shell->Document()->GetMatrix());
        const auto studio = std::find_if(panels.begin(), panels.end(),
                                         [](CPanel* panel) { return panel->GetName() == example_studio::kPanelName; });
        EXPECT_NE(studio, panels.end());
        if (studio == panels.end())
            return nullptr;
        EXPECT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuModePanels));
        // The command number carries the panel's position: the third panel is kMenuItemFirst + 2.
        // The order of GetPanels must therefore match that of the drop-down.
        EXPECT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuItemFirst +
                                                  static_cast<uint32_t>(studio - panels.begin())));
        for (CView* view : GetDocumentViews(m_Shell->Document()))
            if (auto* typed = dynamic_cast<CView_Panel*>(view))
            {
                // Shown and drained before the view is handed out, since callers turn panel
                // coordinates into viewport points for their clicks straight away.
                typed->GetParentFrame()->show();
                editor_test::Drain();
                return typed;
            }
        ADD_FAILURE() << "no panel view";
        return nullptr;
    }
    /// Clicks the key of a slot; the box that shows it (null, with a failure, when none).
    CDialog_ObjectProperties* ClickKey(CView_Panel& view, int32_t slot)
    {
        // The rectangle is in panel coordinates; its centre goes through ToViewport before it is
        // clicked. The slot must hold an item.
        const SPanelRect& r = view.GetLayout().GetPanel()->GetItem(slot)->GetRect();
        QTest::mouseClick(view.GetCanvas()->viewport(), Qt::LeftButton, {},
                          view.ToViewport((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        // Get(false) makes no box, so null means that the click opened none. Which object the box
        // shows is left to the caller to check.
        CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false);
        EXPECT_NE(box, nullptr);
        return box;
    }
    /// "Studio A" made 200 pixels taller below its keys; `bottom` the keys' lowest edge.
    CPanel* StudioAWithRoomBelowKeys(int32_t& bottom)
    {
        // The last panel of that name is taken here and the first in OpenStudioA, so the name has
        // to be unique for both to mean the same panel.
        CPanel* studio = nullptr;
        for (CPanel* panel : GetPanels(m_Shell->Document()->GetMatrix()))
            if (panel->GetName() == example_studio::kPanelName)
                studio = panel;
        EXPECT_NE(studio, nullptr);
        if (!studio)
            return nullptr;
        bottom = 0;
        for (int32_t i = 0; i < studio->GetItemCount(); ++i)
            bottom = std::max(bottom, studio->GetItem(i)->GetRect().bottom);
        // With the lowest key edge at 332 the new height is 332 - 32 + 200 = 500. The width is
        // raised to 600 at least, so that items drawn as far as x = 400 fit. Callers do this
        // before they open the view.
        studio->SetSize(std::max<int32_t>(studio->GetWidth(), 600), bottom - 32 + 200);
        return studio;
    }
    // Chooses the tab by a real click on it. A failed assertion here only leaves this function, so
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    static void ShowTab(CDialog_ObjectProperties& box, const std::string& pageClass)
    {
        const std::vector<std::string> classes = box.GetShownPageClasses();
        const auto at = std::find(classes.begin(), classes.end(), pageClass);
        ASSERT_NE(at, classes.end()) << pageClass;
        // The shown classes and the tabs run in the same order, so a position in one is the index
        // in the other.
        const int index = static_cast<int>(at - classes.begin());
        QTest::mouseClick(box.GetTabBar(), Qt::LeftButton, {}, box.GetTabBar()->tabRect(index).center());
        ASSERT_EQ(box.GetCurrentPage()->GetPageClass(), pageClass);
    }

};

// Filling a page's controls from the key must not be taken for an edit. The counters of key and
// panel are read before the click, so selecting the key is covered as well as showing each page.
TEST_F(PropertyPagesStartupTest, EveryBuiltPageOfAKeyIsShownWithoutChangingTheDocument)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CPanel* panel = view->GetLayout().GetPanel();
    // May create the key, which would itself be a change, so it comes before the counters are
    // read.
    CPanel_Button* key = panel->GetItem(0)->GetOrCreateKey(0);
    ASSERT_NE(key, nullptr);
    const uint32_t keyChanges = key->GetChangeCount();
    const uint32_t panelChanges = panel->GetChangeCount();
    ASSERT_FALSE(m_Shell->Document()->IsModified());
    CDialog_ObjectProperties* box = ClickKey(*view, 0);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetObject(), key);
    int built = 0;
    for (const std::string& pageClass : box->GetShownPageClasses())
    {
        // A listed page class may have no page built for it; there is nothing to look at then.
        if (!IsObjectPropertyPageBuilt(pageClass))
            continue;
        ++built;
        ASSERT_NO_FATAL_FAILURE(ShowTab(*box, pageClass));
        editor_test::Drain();
        snapshot_test::Save(*box, pageClass + "-source-key");
    }
    // Without a lower bound the test would pass with each page skipped.
    EXPECT_GE(built, 2) << "Style and Secondary";
    EXPECT_EQ(key->GetChangeCount(), keyChanges);
    EXPECT_EQ(panel->GetChangeCount(), panelChanges);
    EXPECT_FALSE(m_Shell->Document()->IsModified());
}

// Follows one key through two pages and a change of function, with a second key as witness that
// nothing else is written.
TEST_F(PropertyPagesStartupTest, TheStyleAndSecondaryPagesWriteTheClickedKey)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CPanel* panel = view->GetLayout().GetPanel();
    CPanel_Button* other = panel->GetItem(0)->GetOrCreateKey(0);
    CPanel_Button* key = panel->GetItem(example_studio::kPanelSourceKeys)->GetOrCreateKey(0);
    ASSERT_NE(key, nullptr);
    // Noted before the click, so that a write that went to the first key instead would show.
    const uint64_t otherFlags = other->GetFlags();
    CDialog_ObjectProperties* box = ClickKey(*view, example_studio::kPanelSourceKeys);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetObject(), key);

    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_Style::kClassName));
    auto* style = dynamic_cast<CDialog_ObjectProperty_Style*>(box->GetCurrentPage());
    ASSERT_NE(style, nullptr);
    QTest::mouseClick(style->InlineEditing(), Qt::LeftButton);
    EXPECT_TRUE(key->TestFlags(key_style::kInlineEditing));
    // setCurrentIndex alone does not emit `activated`, which Qt keeps for a choice by the user, so
    // the signal is sent by hand after it.
    style->StyleList()->setCurrentIndex(3);
    Q_EMIT style->StyleList()->activated(3);
    EXPECT_EQ(key->GetStyle(), 3);
    EXPECT_EQ(other->GetFlags(), otherFlags) << "only the clicked key";
    EXPECT_TRUE(m_Shell->Document()->IsModified());

    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_SecondaryCommands::kClassName));
    auto* secondary = dynamic_cast<CDialog_ObjectProperty_SecondaryCommands*>(box->GetCurrentPage());
    ASSERT_NE(secondary, nullptr);
    // The signal the key already has attached serves as the dragged component, so no new one has
    // to be made.
    CmSignal* target = key->GetAttachedSignal();
    ASSERT_NE(target, nullptr) << "the example's target key";
    // The size before the drop is also the index at which the new command is expected.
    const int before = key->GetCommandArray()->GetSize();
    // The drag calls below pass a null data object; the component travels in this shared list,
    // which has to be filled before OnDragEnter.
    AddDragComponent(target, 0);
    // The drag enters over the box's frame: the current page takes it.
    EXPECT_EQ(box->OnDragEnter(nullptr, {}, QPoint(10, 60)), kDropEffectLink);
    EXPECT_TRUE(box->OnDrop(nullptr, kDropEffectLink, QPoint(10, 60)));
    // Emptied again, so that a later drag does not find the signal in it.
    ClearDragComponents();
    ASSERT_EQ(key->GetCommandArray()->GetSize(), before + 1);
    EXPECT_EQ(key->GetCommandArray()->GetAt(before)->GetObject(), target);
    EXPECT_EQ(other->GetCommandArray()->GetSize(), 0);
    // The list on the page must have grown with the key's commands, in the same order.
    ASSERT_EQ(secondary->GetList()->rowCount(), before + 1);
    EXPECT_EQ(secondary->GetList()->item(before, secondary_commands::eeColumn_Condition)->text(), "Released");
    snapshot_test::Save(*box, "CDialog_ObjectProperty_SecondaryCommands-dropped-target");

    // As a generic key it shows all its colour rows.
    key->SetFunction(eeKey_Generic);
    // The function was set on the key directly and not through the box, so the box is told to look
    // at the key again before the tab is chosen.
    RefreshObjectProperties(key);
    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_Style::kClassName));
    // `style` was fetched before the Secondary tab was opened. Using it here relies on the page
    // surviving both the change of tab and the refresh.
    EXPECT_TRUE(style->LcdButton(1)->isVisible());
    snapshot_test::Save(*box, "CDialog_ObjectProperty_Style-generic-key");
}

// One key is given each function in turn, and on the function's page one check box is clicked. The
// key in the next slot must keep its parameter and flags throughout.
TEST_F(PropertyPagesStartupTest, EachKeyFunctionPageWritesTheClickedKey)
{
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    CPanel* panel = view->GetLayout().GetPanel();
    const int32_t slot = example_studio::kPanelSourceKeys + 1;
    CPanel_Button* key = panel->GetItem(slot)->GetOrCreateKey(0);
    CPanel_Button* neighbour = panel->GetItem(slot + 1)->GetOrCreateKey(0);
    // Each row names a function, a page that a key of that function lists and one bit with a check
    // box on that page. eeKey_Target comes three times because three of its pages are tried.
    const struct
    {
        int32_t function;
        const char* page;
        const key_function::SBit* bit;
    } cases[] = {
        {eeKey_Take, CDialog_ObjectProperty_Take::kClassName, &key_function::kSelectPreviousSource},
        {eeKey_MultiTargetFromSource, CDialog_ObjectProperty_MultiTargetFromSource::kClassName,
         &key_function::kAddDeselected},
        {eeKey_MultiTarget, CDialog_ObjectProperty_MultiTarget::kClassName, &key_function::kViewOnly},
        {eeKey_LockTarget, CDialog_ObjectProperty_Lock::kClassName, &key_function::kMasterLock},
        {eeKey_InduceLabelText, CDialog_ObjectProperty_InduceLabel::kClassName, &key_function::kNoLabelOverlays},
        {eeKey_Target, CDialog_ObjectProperty_Extra::kClassName, &key_function::kSuppressTakeTarget},
        {eeKey_Target, CDialog_ObjectProperty_Attachment::kClassName, &key_function::kAttachmentState},
        {eeKey_Control, CDialog_ObjectProperty_Control::kClassName, &key_option::kDisplayOnly},
        {eeKey_ChangePanel, CDialog_ObjectProperty_PanelLink::kClassName, &key_option::kTransferTarget},
        {eeKey_QueueControl, CDialog_ObjectProperty_Queue::kClassName, &key_option::kRemoveFromQueue},
        {eeKey_StorageGroups, CDialog_ObjectProperty_Storage::kClassName, &key_option::kStoreSave},
        {eeKey_Timer, CDialog_ObjectProperty_Timer::kClassName, &key_option::kBlinkAtTen},
        {eeKey_Target, CDialog_ObjectProperty_Visibility::kClassName, &key_option::kVisibleRecord},
    };
    // A point near the panel's corner, used to drop the selection between two rounds.
    const QPoint away = view->ToViewport(8, 8);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.page);
        QTest::mouseClick(view->GetCanvas()->viewport(), Qt::LeftButton, {}, away);  // nothing selected
        // Blank comes first so that each round really changes the function, even where the row
        // before had the same one: the Extra and Attachment rows both use eeKey_Target.
        key->SetFunction(eeKey_Blank);
        key->SetFunction(c.function);
        // Read again in each round, after the key's function is set and before the page is used.
        const uint64_t neighbourParameter = neighbour->GetParameter();
        const uint64_t neighbourFlags = neighbour->GetFlags();
        CDialog_ObjectProperties* box = ClickKey(*view, slot);
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(box->GetObject(), key);
        ASSERT_NO_FATAL_FAILURE(ShowTab(*box, c.page));
        // The pages in the table share this base, whose BoxOf finds the check box of a bit, so one
        // loop can serve them all.
        auto* page = dynamic_cast<CKeyFunctionPage*>(box->GetCurrentPage());
        ASSERT_NE(page, nullptr);
        QCheckBox* check = page->BoxOf(*c.bit);
        ASSERT_NE(check, nullptr);
        // A hidden or disabled box would not take the click; checked here, the failure names the
        // cause.
        ASSERT_TRUE(check->isVisible() && check->isEnabled());
        // The bit's state after SetFunction may differ from row to row, so the test asks for a
        // change and not for a fixed value.
        const bool before = key_function::IsSet(*key, *c.bit);
        // Aimed at the left end, because a check box stretched across the page need not react to a
        // click far to the right of its text.
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));  // on its box
        EXPECT_NE(key_function::IsSet(*key, *c.bit), before);
        EXPECT_EQ(neighbour->GetParameter(), neighbourParameter);
        EXPECT_EQ(neighbour->GetFlags(), neighbourFlags);
        snapshot_test::Save(*box, std::string(c.page) + "-clicked");
    }
}

// The clock is put into the model directly, without its tool, and then selected with a click like
// any item.
TEST_F(PropertyPagesStartupTest, AClockItemsPageShowsTheZonesAndWritesTheItem)
{
    int32_t bottom = 0;
    CPanel* studio = StudioAWithRoomBelowKeys(bottom);
    ASSERT_NE(studio, nullptr);
    // A clock below the keys, on the panel's first page.
    auto* clock = new CPanelPageItem_Clock(studio->GetPage(0), {60, bottom + 20, 220, bottom + 160}, eePageItem_Clock);
    // Resizing the panel and adding the clock are the test's own edits; they are cleared so that
    // the flag later speaks for the page alone.
    m_Shell->Document()->SetModifiedFlag(false);
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    const SPanelRect& r = clock->GetRect();
    // 20 pixels inside the top left corner, well within the clock's 160 x 140.
    QTest::mouseClick(view->GetCanvas()->viewport(), Qt::LeftButton, {}, view->ToViewport(r.left + 20, r.top + 20));
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetObject(), clock);
    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_PI_Clock::kClassName));
    EXPECT_FALSE(m_Shell->Document()->IsModified()) << "showing the page changes nothing";
    auto* page = dynamic_cast<CDialog_ObjectProperty_PI_Clock*>(box->GetCurrentPage());
    ASSERT_NE(page, nullptr);
    const int zone = clock_page::FindZone(page->ZoneList(), "Tokyo Standard Time");
    // Turns down both a zone that was not found and the first entry of the list.
    ASSERT_GT(zone, 0);
    page->Zones()->setCurrentIndex(zone);
    Q_EMIT page->Zones()->activated(zone);
    EXPECT_EQ(clock->GetTimeZone(), "Tokyo Standard Time");
    EXPECT_TRUE(m_Shell->Document()->IsModified());
    snapshot_test::Save(*box, "CDialog_ObjectProperty_PI_Clock-studio-a");

    // Its Colors tab: the opacity goes into the fill colour's top byte.
    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_PI_Color::kClassName));
    auto* colors = dynamic_cast<CDialog_ObjectProperty_PI_Color*>(box->GetCurrentPage());
    ASSERT_NE(colors, nullptr);
    ASSERT_TRUE(colors->Opacity()->isVisible()) << "a clock has an opacity";
    colors->Opacity()->setValue(40);
    // The percentage is scaled to a byte in whole numbers: 40 * 255 / 100 = 102, compared with the
    // colour's bits 24 to 31.
    EXPECT_EQ(clock->GetBackgroundColor() >> 24, 40u * 255 / 100);
    // The slider has to follow the value set in the number field.
    EXPECT_EQ(colors->Slider()->value(), 40);
    snapshot_test::Save(*box, "CDialog_ObjectProperty_PI_Color-clock");
}

// Makes the item by drawing it, then checks that its page reads the font without writing it back
// and that typing reaches the item.
TEST_F(PropertyPagesStartupTest, ATextItemDrawnWithItsToolShowsItsFontPageAndTakesANewText)
{
    int32_t bottom = 0;
    CPanel* studio = StudioAWithRoomBelowKeys(bottom);
    ASSERT_NE(studio, nullptr);
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    auto* frame = dynamic_cast<CFrame_Family*>(view->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    QWidget* viewport = view->GetCanvas()->viewport();
    // The "Text" tool, then a drag below the keys.
    CPanel_Page* page = studio->PeekPage(view->GetLayout().GetPage());
    // PeekPage may give null, which counts as no items; the count is then the index of the item
    // about to be drawn.
    const int32_t items = page ? page->GetItems().GetSize() : 0;
    // The item kind is also the command number of its tool.
    ASSERT_TRUE(frame->OnCommand(eePageItem_Text));
    const QPoint from = view->ToViewport(60, bottom + 20);
    const QPoint to = view->ToViewport(300, bottom + 60);
    // Press, a move halfway, a move to the end and the release, the way a drag arrives from a real
    // pointer.
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, (from + to) / 2);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    // Asked for again because the page may have been null before the drawing.
    page = studio->PeekPage(view->GetLayout().GetPage());
    ASSERT_NE(page, nullptr);
    // Exactly one new item, which is then read from the end of the list.
    ASSERT_EQ(page->GetItems().GetSize(), items + 1);
    auto* text = dynamic_cast<CPanelPageItem_Text*>(page->GetItems().GetAt(items));
    ASSERT_NE(text, nullptr);

    // Drawing modified the document, so the flag is cleared before the page is shown.
    m_Shell->Document()->SetModifiedFlag(false);
    const uint32_t changes = text->GetChangeCount();
    // The face is noted along with the change count: selecting an entry while the font list is
    // filled must not replace the item's font.
    const std::string face = text->GetFace();
    const SPanelRect& r = text->GetRect();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, view->ToViewport(r.left + 20, r.top + 10));
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetObject(), text);
    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_PI_Text::kClassName));
    editor_test::Drain();
    EXPECT_EQ(box->GetTabBar()->tabText(box->GetTabBar()->currentIndex()), "Font");
    EXPECT_FALSE(m_Shell->Document()->IsModified()) << "showing the page changes nothing";
    EXPECT_EQ(text->GetChangeCount(), changes);
    EXPECT_EQ(text->GetFace(), face);
    auto* font = dynamic_cast<CDialog_ObjectProperty_PI_Text*>(box->GetCurrentPage());
    ASSERT_NE(font, nullptr);
    EXPECT_GT(font->Fonts()->count(), 0);
    EXPECT_GE(font->Fonts()->currentIndex(), 0);

    // Everything is selected first, so the typed words replace the old text. The item has the new
    // text as soon as the keys are sent, with no Enter and no change of focus.
    font->Text()->selectAll();
    QTest::keyClicks(font->Text(), "ON AIR");
    EXPECT_EQ(text->GetText(), "ON AIR");
    EXPECT_TRUE(m_Shell->Document()->IsModified());
    editor_test::Drain();
    snapshot_test::Save(*box, "CDialog_ObjectProperty_PI_Text-studio-a");
}

// --- page items drawn with their tools ------------------------------------------------------------

/// Draws an item of `kind` with its tool from (left, top) to (right, bottom) on the view's page;
/// the new item (null, with a failure, when none was made).
CPanelPage_Item* DrawWithTool(CView_Panel& view, int32_t kind, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    auto* frame = dynamic_cast<CFrame_Family*>(view.GetParentFrame());
    // Reports the failure but does not stop, so the condition below tests the pointer again before
    // using it.
    EXPECT_NE(frame, nullptr);
    CPanel* panel = view.GetLayout().GetPanel();
    CPanel_Page* page = panel->PeekPage(view.GetLayout().GetPage());
    // Taken before the drag: the new item is expected at this index, and the size afterwards must
    // be one more.
    const int32_t items = page ? page->GetItems().GetSize() : 0;
    if (!frame || !frame->OnCommand(static_cast<uint32_t>(kind)))
    {
        ADD_FAILURE() << "no tool " << kind;
        return nullptr;
    }
    QWidget* viewport = view.GetCanvas()->viewport();
    const QPoint from = view.ToViewport(left, top);
    const QPoint to = view.ToViewport(right, bottom);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, (from + to) / 2);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    // Looked up afresh, since drawing may have made a page that was null before.
    page = panel->PeekPage(view.GetLayout().GetPage());
    if (!page || page->GetItems().GetSize() != items + 1)
    {
        ADD_FAILURE() << "the tool " << kind << " drew nothing";
        return nullptr;
    }
    return page->GetItems().GetAt(items);
}

/// Clicks the item in the view; the box, when it shows that item (else null, with a failure).
CDialog_ObjectProperties* ClickItem(CView_Panel& view, CPanelPage_Item& item)
{
    const SPanelRect& r = item.GetRect();
    // Clicks 12 pixels inside the top left corner, so the item must be larger than that and not be
    // covered there.
    QTest::mouseClick(view.GetCanvas()->viewport(), Qt::LeftButton, {}, view.ToViewport(r.left + 12, r.top + 12));
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false);
    // A box left open on another object counts as a failure too, so callers need not compare the
    // object themselves.
    EXPECT_TRUE(box && box->GetObject() == &item);
    return box && box->GetObject() == &item ? box : nullptr;
}

// Both items are drawn first, then each takes its file through the page's Browse button, with the
// file dialog answered by the test.
TEST_F(PropertyPagesStartupTest, AnImageAndAMapDrawnWithTheirToolsTakeTheirFilesOnTheirPages)
{
    int32_t bottom = 0;
    CPanel* studio = StudioAWithRoomBelowKeys(bottom);
    ASSERT_NE(studio, nullptr);
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    auto* image = dynamic_cast<CPanelPageItem_Image*>(DrawWithTool(*view, eePageItem_Image, 40, bottom + 20, 200, bottom + 150));
    ASSERT_NE(image, nullptr);
    auto* map = dynamic_cast<CPanelPageItem_Map*>(DrawWithTool(*view, eePageItem_Map, 240, bottom + 20, 400, bottom + 150));
    ASSERT_NE(map, nullptr);
    const std::filesystem::path pictures = m_Home.DataRoot() / "Resources" / "Pictures";
    std::filesystem::create_directories(pictures);
    // The contents are no real picture: the checks concern names and copies, not decoding. The
    // temporary stream is closed at the end of the statement, so the file is complete before the
    // dialog looks for it.
    std::ofstream(pictures / "Logo.png", std::ios::binary) << "png";
    std::ofstream(pictures / "Desk.ImageMap", std::ios::binary) << "<map/>";
    // The runner is set for the whole class of dialogs, so it would stay for later tests. The
    // destructor takes it back also when an assertion leaves the test early.
    struct SResetRunner
    {
        ~SResetRunner() { CFileDialog_ExtentionAware::SetRunner(nullptr); }
    } resetRunner;
    // Installs a runner that selects the file and accepts the dialog. The path is captured by
    // value because the runner is called later, at the click on Browse.
    const auto choose = [](const std::filesystem::path& file) {
        CFileDialog_ExtentionAware::SetRunner([file](QFileDialog& dialog) {
            dialog.selectFile(QString::fromStdString(file.string()));
            return true;
        });
    };

    m_Shell->Document()->SetModifiedFlag(false);
    CDialog_ObjectProperties* box = ClickItem(*view, *image);
    ASSERT_NE(box, nullptr);
    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_PI_Image::kClassName));
    EXPECT_EQ(box->GetTabBar()->tabText(box->GetTabBar()->currentIndex()), "Picture");
    EXPECT_FALSE(m_Shell->Document()->IsModified()) << "showing the page changes nothing";
    auto* picture = dynamic_cast<CDialog_ObjectProperty_PI_Image*>(box->GetCurrentPage());
    ASSERT_NE(picture, nullptr);
    choose(pictures / "Logo.png");
    QTest::mouseClick(picture->Browse(), Qt::LeftButton);
    // The item keeps the bare file name, while the picture itself is copied from "Pictures" to the
    // "tqzPanel" folder checked next.
    EXPECT_EQ(image->GetPicture(), "Logo.png");
    EXPECT_TRUE(std::filesystem::exists(m_Home.DataRoot() / "Resources" / "tqzPanel" / "Logo.png"));
    // The index arrives with the signal alone; the list's own current index is not set here.
    Q_EMIT picture->StretchMode()->activated(2);
    EXPECT_EQ(image->GetStretchMode(), 2);
    EXPECT_TRUE(m_Shell->Document()->IsModified());
    editor_test::Drain();
    snapshot_test::Save(*box, "CDialog_ObjectProperty_PI_Image-studio-a");

    // Cleared again, so that the image's edits do not hide what the map page does.
    m_Shell->Document()->SetModifiedFlag(false);
    box = ClickItem(*view, *map);
    ASSERT_NE(box, nullptr);
    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_PI_Map::kClassName));
    EXPECT_FALSE(m_Shell->Document()->IsModified());
    auto* mapPage = dynamic_cast<CDialog_ObjectProperty_PI_Map*>(box->GetCurrentPage());
    ASSERT_NE(mapPage, nullptr);
    choose(pictures / "Desk.ImageMap");
    QTest::mouseClick(mapPage->Browse(), Qt::LeftButton);
    EXPECT_EQ(map->GetMapText(), "Desk.ImageMap\nDesk.ImageMap") << "shortened, then the copy's name";
    // The item's text has two lines, but the page shows the file name once.
    EXPECT_EQ(mapPage->File()->text(), "Desk.ImageMap");
    EXPECT_TRUE(m_Shell->Document()->IsModified());
    editor_test::Drain();
    snapshot_test::Save(*box, "CDialog_ObjectProperty_PI_Map-studio-a");
}

using property_page_test::DropOnField;

// Tries the same GPI on two source fields of the meter, one that must refuse it and one that must
// take it, then edits the style page.
TEST_F(PropertyPagesStartupTest, APeakMeterDrawnWithItsToolTakesItsStyleAndAnAlarmGpi)
{
    int32_t bottom = 0;
    CPanel* studio = StudioAWithRoomBelowKeys(bottom);
    ASSERT_NE(studio, nullptr);
    CMatrix& root = m_Shell->Document()->GetMatrix();
    auto* gpi = new CGpi(&root.GetCommissioner());
    gpi->SetName("Overload");
    {
        // The list of GPIs is shared with the engine's threads, so it is changed under the
        // exclusive engine lock. The block ends the lock before the view is opened, as the pages
        // take that lock themselves.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        root.GetGpis().AddTail(gpi);
    }
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    auto* meter = dynamic_cast<CPanelPageItem_PeakMeter*>(
        DrawWithTool(*view, eePageItem_AudioLevelMeter, 40, bottom + 10, 100, bottom + 190));
    ASSERT_NE(meter, nullptr);
    m_Shell->Document()->SetModifiedFlag(false);
    CDialog_ObjectProperties* box = ClickItem(*view, *meter);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetTabTitles().front(), "Style");
    // Both meter pages are shown in turn before the flag is checked, so neither may write to the
    // meter while it loads.
    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_PI_PeakmeterStyle::kClassName));
    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_PI_Peakmeter::kClassName));
    EXPECT_FALSE(m_Shell->Document()->IsModified()) << "showing the pages changes nothing";

    auto* sources = dynamic_cast<CDialog_ObjectProperty_PI_Peakmeter*>(box->GetCurrentPage());
    ASSERT_NE(sources, nullptr);
    // The level field answers no effect for a GPI, so DropOnField leaves without dropping and the
    // flag raised below comes from the alarm field.
    EXPECT_EQ(DropOnField(*box, *sources->Source(CPanelPageItem_PeakMeter::eeLeft), gpi), 0u) << "no parameter";
    EXPECT_NE(DropOnField(*box, *sources->Source(CPanelPageItem_PeakMeter::eeLeftAlarm), gpi), 0u);
    // The drop has to arrive twice: in the meter as its source and in the field as the component
    // it shows.
    EXPECT_EQ(meter->GetSource(CPanelPageItem_PeakMeter::eeLeftAlarm), gpi);
    EXPECT_EQ(sources->Source(CPanelPageItem_PeakMeter::eeLeftAlarm)->GetComponent(), gpi);
    EXPECT_TRUE(m_Shell->Document()->IsModified());
    snapshot_test::Save(*box, "CDialog_ObjectProperty_PI_Peakmeter-studio-a");

    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_PI_PeakmeterStyle::kClassName));
    auto* style = dynamic_cast<CDialog_ObjectProperty_PI_PeakmeterStyle*>(box->GetCurrentPage());
    ASSERT_NE(style, nullptr);
    // The list must start at the meter's own style, before anything is chosen.
    EXPECT_EQ(style->Scale(peak_meter::eeStyle)->currentText().toStdString(), meter->GetStyle());
    QComboBox* list = style->Scale(peak_meter::eeStyle);
    // Looked up by its text, so the test does not depend on the order of the styles; findText
    // gives -1 when there is none.
    const int nordic = list->findText("Nordic");
    ASSERT_GE(nordic, 0);
    list->setCurrentIndex(nordic);
    Q_EMIT list->activated(nordic);
    EXPECT_EQ(meter->GetStyle(), "Nordic");
    // Typed without selecting the old text first, so the expected "PGM" also needs the caption to
    // start out empty.
    QTest::keyClicks(style->Caption(), "PGM");
    EXPECT_EQ(meter->GetCaption(), "PGM");
    editor_test::Drain();
    snapshot_test::Save(*box, "CDialog_ObjectProperty_PI_PeakmeterStyle-studio-a");
}

// Covers the two kinds of control on the alarms page: a drop field for a panel and a check box for
// an option.
TEST_F(PropertyPagesStartupTest, AnAlarmsItemDrawnWithItsToolTakesAPanelAndItsOptions)
{
    int32_t bottom = 0;
    CPanel* studio = StudioAWithRoomBelowKeys(bottom);
    ASSERT_NE(studio, nullptr);
    CView_Panel* view = OpenStudioA();
    ASSERT_NE(view, nullptr);
    auto* alarms = dynamic_cast<CPanelPageItem_Alarms*>(
        DrawWithTool(*view, eePageItem_AlarmManagement, 40, bottom + 10, 400, bottom + 190));
    ASSERT_NE(alarms, nullptr);
    // Drawing the item modified the document; from here on the flag tells only of the page.
    m_Shell->Document()->SetModifiedFlag(false);
    CDialog_ObjectProperties* box = ClickItem(*view, *alarms);
    ASSERT_NE(box, nullptr);
    ASSERT_NO_FATAL_FAILURE(ShowTab(*box, CDialog_ObjectProperty_PI_Alarms::kClassName));
    EXPECT_EQ(box->GetTabBar()->tabText(box->GetTabBar()->currentIndex()), "Alarms");
    EXPECT_FALSE(m_Shell->Document()->IsModified()) << "showing the page changes nothing";
    auto* page = dynamic_cast<CDialog_ObjectProperty_PI_Alarms*>(box->GetCurrentPage());
    ASSERT_NE(page, nullptr);
    // The dropped panel is the very one the item lies on, which the field accepts.
    EXPECT_NE(DropOnField(*box, *page->Link(alarms_page::eeViewingPanel), studio), 0u);
    EXPECT_EQ(alarms->GetViewingPanel(), studio);
    EXPECT_EQ(page->Link(alarms_page::eeViewingPanel)->GetComponent(), studio);
    QCheckBox* userInformation = page->Option(alarms_page::eeShowUserInformation);
    // Read first, because the test asks only that the click turns the option over, whatever it
    // started as.
    const bool before = alarms->IsShowUserInformation();
    QTest::mouseClick(userInformation, Qt::LeftButton, {}, QPoint(8, userInformation->height() / 2));
    EXPECT_NE(alarms->IsShowUserInformation(), before);
    EXPECT_TRUE(m_Shell->Document()->IsModified());
    editor_test::Drain();
    snapshot_test::Save(*box, "CDialog_ObjectProperty_PI_Alarms-studio-a");
}

}  // namespace property_pages_startup_test
