// The panel layout's drops without widgets: which dragged component gets which effect on
// entering, over a key, over a page item and over the page, what a drop does with it, the Alt
// one-component drop, the monitor-wall item and the 500 ms hover selection on a fake clock.
#include "ui/panel_editor/panel_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "document/drag_components.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/component_command.h"
#include "model/monitor_wall.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "modules/alarm.h"
#include "modules/priority_stack.h"
#include "panels/button_bitmap.h"
#include "panels/model/alarms_item.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/key_function.h"
#include "panels/model/panel_button.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "ui/panel_editor/panel_layout_test_support.h"

namespace panel_layout_drops_test {

using panel_layout_test_support::PanelLayoutTest;

constexpr uint32_t kNone = CPanelLayout::kEffectNone;
constexpr uint32_t kLink = CPanelLayout::kEffectLink;
constexpr uint32_t kCopy = CPanelLayout::kEffectCopy;

// The drag list is reached through free functions and outlives a single test, so it is emptied on
// both sides of each one. The destructor's body runs before the members and the base class are
// torn down, so the list holds no pointer to a component that goes away with them.
class PanelLayoutDrops : public PanelLayoutTest
{
protected:
    PanelLayoutDrops() : m_Gadget(&m_Root.GetCommissioner()) { ClearDragComponents(); }
    ~PanelLayoutDrops() override { ClearDragComponents(); }

    CCommissioner* Commissioner() { return &m_Root.GetCommissioner(); }
    // Replaces the whole list and keeps the given order, which matters: the first accepted
    // component sets the effect on entering, and the first entry is the one an Alt drop takes. The
    // layout reads the list afresh on each DragOver and Drop, so a test may swap it in the middle
    // of a drag.
    static void Drag(std::initializer_list<CMatrix_Component*> components)
    {
        ClearDragComponents();
        for (CMatrix_Component* component : components)
            AddDragComponent(component, CPanel_Button::eeAttach_PreferSource);
    }
    CmSignal* MakeSignal(const std::string& name)
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName(name);
        m_Root.GetSignals().Add(signal);
        return signal;
    }
    template <class T>
    T* MakeModule()
    {
        auto* module = new T(Commissioner());
        m_Root.GetModules().AddTail(module);
        return module;
    }
    // The single monitor is placed away from the origin on purpose. A width of 96 gives bounds
    // from 12 to 108, so code that took the right edge for the width would get 108 and fail the
    // highlight checks.
    CMonitorWall* MakeWall(int32_t width, int32_t height)
    {
        auto* wall = new CMonitorWall(Commissioner());
        m_Root.GetMonitorWalls().AddTail(wall);
        CMonitorWall_Item* monitor = wall->AddItem(CMonitorWall_Monitor::GetThisClass());
        monitor->SetPlacement({12, 24, 12 + width, 24 + height}, 0);
        return wall;
    }
    /// An alarms item below the keys of a one-page panel: cells 0 and 1 in its first row.
    CPanelPageItem_Alarms* MakeAlarmsItem(CPanel& panel)
    {
        // The constructor itself puts the item on the page, so the returned pointer is only needed
        // for asking the item questions.
        return new CPanelPageItem_Alarms(panel.GetPage(0), {32, 96, 184, 192}, eePageItem_AlarmManagement);
    }

    CGadget m_Gadget;
};

TEST_F(PanelLayoutDrops, EachComponentKindOnEnteringOverAKeyAndDroppedOnIt)
{
    CmNode* node = m_Root.FindOrCreateNode(MakeSignal("MON 1"), MakeSignal("CAM 9"));
    auto* storage = new CMatrix_Storage(Commissioner());
    m_Root.GetStorages().AddTail(storage);
    auto* parameter = new CGadget_Parameter(&m_Gadget, 1, "Gain");
    auto* timer = new CTimer(Commissioner());
    m_Root.GetTimers().AddTail(timer);
    auto* gpi = new CGpi(Commissioner());
    m_Root.GetGpis().AddTail(gpi);
    auto* view = new CMatrix_ViewInformation(Commissioner());
    m_Root.GetViews().AddTail(view);
    // One row for each kind of component. The entering and over-key effects are separate columns
    // because they come from different rules: entering goes by the class of the component, while
    // over a key the key's own answer counts.
    struct SCase
    {
        const char* kind;
        CMatrix_Component* component;
        uint32_t onEnter;   // the effect remembered on entering
        uint32_t overKey;   // over a blank key of the page
        bool attached;      // a link drop makes it the key's attachment
    };
    // Made before the table because the last row drags a panel. A panel is refused on entering,
    // but a blank key still answers link for it, since KeyDragEffect turns away only views by
    // class; the drop then fails in IsAttachable.
    CPanel* panel = MakePanel(2, 1);
    const SCase cases[] = {
        {"signal", MakeSignal("CAM 1"), kLink, kLink, true},
        {"crosspoint", node, kLink, kLink, true},
        {"storage", storage, kLink, kLink, true},
        {"device parameter", parameter, kLink, kLink, true},
        {"timer", timer, kNone, kLink, true},
        {"alarm", MakeModule<CModule_Alarm>(), kNone, kLink, true},
        {"alarm stack", MakeModule<CModule_AlarmStack>(), kNone, kLink, true},
        {"priority stack", MakeModule<CModule_PriorityStack>(), kNone, kLink, true},
        {"GPI", gpi, kLink, kLink, true},
        {"view", view, kNone, kNone, false},
        {"panel", panel, kNone, kLink, false},
    };
    for (const SCase& c : cases)
    {
        // A new panel for each row, so that both keys start without the attachment made in the row
        // before.
        panel = MakePanel(2, 1);
        m_Layout.SetPage(0);
        Drag({c.component});
        EXPECT_EQ(m_Layout.DragEnter(40, 40, 0), c.onEnter) << c.kind;
        EXPECT_EQ(m_Layout.DragOver(40, 40, 0), c.overKey) << c.kind;
        // The test for views comes before the one for Ctrl, so a view stays at no effect while the
        // other kinds turn to copy.
        EXPECT_EQ(m_Layout.DragOver(40, 40, eePanelMod_Ctrl), c.overKey == kNone ? kNone : kCopy) << c.kind;
        EXPECT_EQ(m_Layout.DragOver(20, 20, 0), kNone) << c.kind << ": not over the panel's keys";
        // Drop finds the key from its own point and does not look at the last effect, so having
        // just been at 20, 20 changes nothing. The view is refused here because it is not
        // attachable, not because its effect was none.
        EXPECT_EQ(m_Layout.Drop(40, 40, kLink), c.attached) << c.kind;
        EXPECT_EQ(panel->GetItem(0)->GetAttachedComponent(0) == c.component, c.attached) << c.kind;
        EXPECT_EQ(panel->GetItem(1)->GetAttachedComponent(0), nullptr) << c.kind << ": one component, one key";
    }
    // In layout mode the keys take nothing.
    m_Layout.SetPage(-1);
    // The timer was attached without trouble on page 0 above, so a refusal here can only come from
    // the page number of -1.
    Drag({timer});
    EXPECT_EQ(m_Layout.DragOver(40, 40, 0), kNone);
    EXPECT_FALSE(m_Layout.Drop(40, 40, kLink));
}

TEST_F(PanelLayoutDrops, APageDeletedWithItsItemSelectedHoveredOrUnderADragLeavesNothingBehind)
{
    // Each state makes the layout remember the item in another way: in the selection, as the item
    // under the pointer or as the drag's target. Deleting the page has to clear all of them.
    enum class EState
    {
        Selected,
        Hovered,
        UnderADrag,
        SelectedWithAKey,
    };
    const struct
    {
        const char* what;
        EState state;
    } cases[] = {
        {"selected", EState::Selected},
        {"hovered", EState::Hovered},
        {"under a drag", EState::UnderADrag},
        {"selected with a key", EState::SelectedWithAKey},
    };
    for (const auto& c : cases)
    {
        CPanel* panel = MakePanel(1, 3);
        m_Layout.SetPage(1);
        // The rectangle holds the point 350, 80 used for hovering and dragging below. The item on
        // page 0 gets the same rectangle, so only the page tells the two apart.
        auto* item = new CPanelPageItem_Alarms(panel->GetPage(1), {300, 40, 460, 150}, eePageItem_AlarmManagement);
        auto* kept = new CPanelPageItem_Alarms(panel->GetPage(0), {300, 40, 460, 150}, eePageItem_AlarmManagement);
        switch (c.state)
        {
        case EState::Selected: m_Layout.Select(item, false, true); break;
        case EState::Hovered: m_Layout.MouseMove(350, 80, 0); break;
        case EState::UnderADrag:
            Drag({MakeModule<CModule_Alarm>()});
            // An alarm is not among the classes accepted on entering, so the remembered effect is
            // none. The link expected next is the item's own answer, and getting it makes the item
            // the drag's target.
            m_Layout.DragEnter(350, 80, 0);
            ASSERT_EQ(m_Layout.DragOver(350, 80, 0), kLink) << "the item takes the drag";
            break;
        case EState::SelectedWithAKey:
            m_Layout.Select(panel->GetItem(0), false, true);
            m_Layout.Select(item, true, true);
            break;
        }
        // Emptied just before the command, so that the notices found below come from the deletion
        // and not from the setup.
        m_Host.told.clear();
        m_Host.answer = EMessageAnswer::Yes;
        ASSERT_TRUE(m_Layout.OnCommand(panel_command::kDeletePage)) << c.what;
        EXPECT_EQ(panel->GetPageCount(), 2) << c.what;
        const auto& selection = m_Layout.GetSelection();
        // From here on the item's address is only compared and must not be dereferenced, because
        // the item went with its page.
        EXPECT_EQ(std::find(selection.begin(), selection.end(), item), selection.end()) << c.what;
        EXPECT_NE(m_Layout.GetCurrent(), item) << c.what;
        EXPECT_NE(std::find(m_Host.told.begin(), m_Host.told.end(),
                            std::pair<int32_t, CObject*>{static_cast<int32_t>(EViewUpdateHint::PanelObjectRemoved), item}),
                  m_Host.told.end())
            << c.what << ": the other views heard of the item while it lived";
        // Stops the test if nothing was shown, since back() on an empty vector is undefined.
        ASSERT_FALSE(m_Host.shown.empty());
        EXPECT_NE(m_Host.shown.back(), item) << c.what;
        EXPECT_EQ(panel->PeekPage(0)->GetItems().GetSize(), 1) << "the other page keeps its item";
        EXPECT_EQ(panel->PeekPage(0)->GetItems().GetAt(0), kept);
        // The view goes on: the pointer, the drag and the item commands touch nothing freed.
        m_Layout.MouseMove(350, 80, 0);
        if (c.state == EState::UnderADrag)
        {
            // If the layout still held the deleted item as its drop target, moving to another
            // target or leaving would call OnDragLeave on it. ForgetDragObject prevents that by
            // setting the target to null.
            m_Layout.DragOver(352, 82, 0);
            m_Layout.DragLeave();
            ClearDragComponents();
        }
        m_Layout.CommandState(page_item_command::kProperties);
        m_Layout.ClearSelection();
    }
}

TEST_F(PanelLayoutDrops, AKeyThatTakesNoAttachmentLeavesTheDragToThePageItemUnderIt)
{
    CPanel* panel = MakePanel(1, 1);
    // A key with this function takes no attachment, so without Ctrl KeyDragEffect returns no value
    // and DragOver goes on to the page item at the same point.
    panel->GetItem(0)->SetFunction(0, eeKey_Escape);
    ASSERT_FALSE(panel->GetItem(0)->AcceptsAttachment(0));
    auto* alarm = MakeModule<CModule_Alarm>();
    auto* box = new CPanelPageItem_Alarms(panel->GetPage(0), {32, 24, 184, 120}, eePageItem_AlarmManagement);
    m_Layout.SetPage(0);
    Drag({alarm});
    m_Layout.DragEnter(40, 60, 0);
    EXPECT_EQ(m_Layout.DragOver(40, 60, 0), kLink) << "the alarms item under the key answers";
    EXPECT_EQ(box->GetDragStart(), 0);
    // The list changes without a new DragEnter, which is enough because the item is asked with the
    // current list. Ctrl is checked before the key is asked whether it takes attachments, hence
    // the copy below.
    Drag({MakeSignal("CAM 1")});
    EXPECT_EQ(m_Layout.DragOver(40, 60, 0), kNone);
    EXPECT_EQ(m_Layout.DragOver(40, 60, eePanelMod_Ctrl), kCopy) << "Ctrl copies onto any key";
}

TEST_F(PanelLayoutDrops, AlarmModulesDroppedOnAnAlarmsItemFillItsCellsFromThePointer)
{
    CPanel* panel = MakePanel(2, 1);
    CPanelPageItem_Alarms* item = MakeAlarmsItem(*panel);
    SPanelRect cell1;
    ASSERT_TRUE(item->GetCellRect(1, cell1));
    auto* alarm = MakeModule<CModule_Alarm>();
    auto* stack = MakeModule<CModule_AlarmStack>();
    m_Layout.SetPage(0);
    // The signal comes first so that it could use up a cell if the item counted it. The item must
    // skip it: the alarm goes to cell 1, under the pointer, and the stack to cell 2.
    Drag({MakeSignal("CAM 1"), alarm, stack});
    m_Layout.DragEnter(cell1.left + 4, cell1.top + 4, 0);
    EXPECT_EQ(m_Layout.DragOver(cell1.left + 4, cell1.top + 4, 0), kLink);
    EXPECT_EQ(item->GetDragStart(), 1) << "the cells the modules would fill are marked";
    m_Layout.DragOver(20, 20, 0);
    EXPECT_EQ(item->GetDragStart(), -1) << "the item heard that the drag left it";
    m_Layout.DragOver(cell1.left + 4, cell1.top + 4, 0);
    // Returns false although both modules are placed: Drop passes on whether OnDrop gave a nonzero
    // value, so the result does not tell if anything was taken. Drop also sends OnDragLeave before
    // OnDrop, which is why no cell stays marked afterwards.
    EXPECT_FALSE(m_Layout.Drop(cell1.left + 4, cell1.top + 4, kLink)) << "the item's answer";
    EXPECT_EQ(item->GetCellModule(0), nullptr);
    EXPECT_EQ(item->GetCellModule(1), alarm);
    EXPECT_EQ(item->GetCellModule(2), stack);
    EXPECT_EQ(item->GetDragStart(), -1);
    EXPECT_EQ(panel->GetItem(0)->GetAttachedComponent(0), nullptr) << "the signal went nowhere";

    // Only other components: no effect, nothing marked.
    Drag({MakeSignal("CAM 2")});
    m_Layout.DragEnter(cell1.left + 4, cell1.top + 4, 0);
    EXPECT_EQ(m_Layout.DragOver(cell1.left + 4, cell1.top + 4, 0), kNone);
    EXPECT_EQ(item->GetDragStart(), -1);
}

TEST_F(PanelLayoutDrops, AMonitorWallBecomesAWallItemWhereItsHighlightStands)
{
    CPanel* panel = MakePanel(2, 1);
    CMonitorWall* wall = MakeWall(96, 72);
    m_Layout.SetPage(0);
    Drag({wall});
    EXPECT_EQ(m_Layout.DragEnter(300, 100, 0), kLink);
    // For a wall of 96 by 72 at 300, 100 the left edge is 300 - 4 = 296 and the right 300 + 96 + 4
    // = 400; the top is 96 and the bottom 100 + 72 + 4 = 176. DragOver then moves this rectangle
    // and keeps its size of 104 by 80.
    EXPECT_EQ(m_Layout.GetWallHighlight(), (SScreenRect{296, 96, 400, 176})) << "the wall's size grown by 4";
    EXPECT_EQ(m_Layout.DragOver(320, 110, 0), kLink) << "over the page";
    EXPECT_EQ(m_Layout.GetWallHighlight(), (SScreenRect{316, 106, 420, 186})) << "it follows the pointer";
    // Counted before the drop, so that the number is also the index of the item the drop appends.
    const int32_t items = panel->GetPage(0)->GetItems().GetSize();
    EXPECT_TRUE(m_Layout.Drop(320, 110, kLink));
    ASSERT_EQ(panel->GetPage(0)->GetItems().GetSize(), items + 1);
    auto* made = dynamic_cast<CPanelPageItem_MonitorWall*>(panel->GetPage(0)->GetItems().GetAt(items));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetWall(), wall);
    EXPECT_EQ(made->GetItemKind(), 0);
    EXPECT_EQ(made->GetRect(), (SPanelRect{316, 106, 420, 186}));
    EXPECT_FALSE(m_Layout.GetWallHighlight()) << "the drag is over";

    // In layout mode a wall is not placed.
    m_Layout.SetPage(-1);
    Drag({wall});
    m_Layout.DragEnter(300, 100, 0);
    // Entering still remembers link for the wall, but DragOver uses that effect only when a page
    // is shown.
    EXPECT_EQ(m_Layout.DragOver(300, 100, 0), kNone);
    EXPECT_FALSE(m_Layout.Drop(300, 100, kLink));
    EXPECT_EQ(panel->GetPage(0)->GetItems().GetSize(), items + 1);
}

TEST_F(PanelLayoutDrops, KeyPicturesBecomeTheKeysPictureAndCtrlAddsSecondaryCommands)
{
    CPanel* panel = MakePanel(2, 1);
    // The picture must arrive whatever the key's function: the picture branch of DropOnKey takes
    // the button directly and never asks AcceptsAttachment.
    panel->GetItem(0)->SetFunction(0, eeKey_Timer);
    CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(Commissioner(), 1);
    m_Layout.SetPage(0);
    Drag({picture});
    EXPECT_EQ(m_Layout.DragEnter(40, 40, eePanelMod_Ctrl), kCopy);
    EXPECT_EQ(m_Layout.DragOver(40, 40, eePanelMod_Ctrl), kLink) << "a picture links even with Ctrl";
    EXPECT_TRUE(m_Layout.Drop(40, 40, kLink));
    CPanel_Button* button = panel->GetItem(0)->GetKey(0, false);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetOwnPicture(1), picture);

    // Ctrl on a timer: a secondary command named by the timer's first command name ("Run").
    auto* timer = new CTimer(Commissioner());
    m_Root.GetTimers().AddTail(timer);
    Drag({timer});
    // This point lies on the second key, which nothing has touched yet, so the single command
    // counted below must come from this drop.
    m_Layout.DragEnter(124, 40, eePanelMod_Ctrl);
    EXPECT_EQ(m_Layout.DragOver(124, 40, eePanelMod_Ctrl), kCopy);
    EXPECT_FALSE(m_Layout.Drop(124, 40, kCopy)) << "a copy drop reports none";
    CPanel_Button* second = panel->GetItem(1)->GetKey(0, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetAttachedComponent(), nullptr) << "not attached";
    ASSERT_EQ(second->GetCommandArray()->GetSize(), 1);
    EXPECT_EQ(second->GetCommandArray()->GetAt(0)->GetObject(), timer);
    EXPECT_EQ(second->GetCommandArray()->GetAt(0)->GetCommandText(), "Run");
}

TEST_F(PanelLayoutDrops, AltDropsOneComponentPerPressAndTakesItOffTheDragList)
{
    CPanel* panel = MakePanel(3, 1);
    CmSignal* cams[] = {MakeSignal("CAM 1"), MakeSignal("CAM 2"), MakeSignal("CAM 3")};
    m_Layout.SetPage(0);
    Drag({cams[0], cams[1], cams[2]});
    // Inside a running drag, as the signal list starts it.
    DoDragComponents(kLink, [&](uint32_t) {
        m_Layout.DragEnter(40, 40, 0);
        // The drop happens inside this call: DragOverComponents sees Alt and calls back into Drop
        // with the one-component effect, which attaches the first entry and removes it from the
        // list. That leaves two of the three signals.
        m_Layout.DragOver(40, 40, eePanelMod_Alt);
        EXPECT_EQ(panel->GetItem(0)->GetAttachedComponent(0), cams[0]);
        EXPECT_EQ(panel->GetItem(1)->GetAttachedComponent(0), nullptr) << "one component, not the group fill";
        EXPECT_EQ(GetDragComponentCount(), 2);
        m_Layout.DragOver(124, 40, eePanelMod_Alt);
        EXPECT_EQ(panel->GetItem(1)->GetAttachedComponent(0), nullptr) << "once per press";
        // A move without Alt counts as letting the key go and releases the latch. The next press
        // then drops the second signal, which is now first in the list.
        m_Layout.DragOver(124, 40, 0);
        m_Layout.DragOver(124, 40, eePanelMod_Alt);
        EXPECT_EQ(panel->GetItem(1)->GetAttachedComponent(0), cams[1]);
        EXPECT_EQ(GetDragComponentCount(), 1);
        // The drag goes on: the last one by an ordinary drop.
        EXPECT_EQ(m_Layout.DragOver(208, 40, 0), kLink);
        EXPECT_TRUE(m_Layout.Drop(208, 40, kLink));
        return kLink;
    });
    EXPECT_EQ(panel->GetItem(2)->GetAttachedComponent(0), cams[2]);
}

TEST_F(PanelLayoutDrops, ADragRestingOnAKeyForHalfASecondSelectsIt)
{
    CPanel* panel = MakePanel(3, 1);
    m_Layout.SetPage(0);
    Drag({MakeSignal("CAM 1")});
    m_Layout.DragEnter(20, 20, 0);
    m_Layout.DragOver(20, 20, 0);
    EXPECT_FALSE(m_Host.IsTimerRunning(CPanelLayout::kTimerDragHover)) << "no key";
    m_Layout.DragOver(40, 40, 0);
    // The clock is stepped to just short of the limit: 300 + 199 = 499 ms must select nothing, and
    // one more millisecond reaches 500.
    m_Host.Advance(300, m_Layout);
    m_Layout.DragOver(50, 44, 0);  // the same key: the timer runs on
    m_Host.Advance(199, m_Layout);
    EXPECT_EQ(m_Layout.GetCurrent(), nullptr);
    m_Host.Advance(1, m_Layout);
    EXPECT_EQ(m_Layout.GetCurrent(), panel->GetItem(0));
    EXPECT_TRUE(m_Layout.IsTrackerShown());

    // Another key restarts it; leaving the keys stops it.
    m_Layout.DragOver(124, 40, 0);
    m_Host.Advance(400, m_Layout);
    // Only 400 ms were spent on the second key, so it is never selected. The third key starts
    // again from zero: 400 ms are not enough, and the next 100 complete its 500.
    m_Layout.DragOver(208, 40, 0);
    m_Host.Advance(400, m_Layout);
    EXPECT_EQ(m_Layout.GetCurrent(), panel->GetItem(0));
    m_Host.Advance(100, m_Layout);
    EXPECT_EQ(m_Layout.GetCurrent(), panel->GetItem(2));
    m_Layout.DragOver(124, 40, 0);
    m_Layout.DragOver(20, 20, 0);
    m_Host.Advance(1000, m_Layout);
    EXPECT_EQ(m_Layout.GetCurrent(), panel->GetItem(2));
    // A drag that leaves stops it too.
    m_Layout.DragOver(124, 40, 0);
    // DragLeave has to drop the hovered key before it resets the drag state; with the key already
    // forgotten, the timer would not be stopped.
    m_Layout.DragLeave();
    EXPECT_FALSE(m_Host.IsTimerRunning(CPanelLayout::kTimerDragHover));
}

}  // namespace panel_layout_drops_test
