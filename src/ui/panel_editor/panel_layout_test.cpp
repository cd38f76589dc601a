/*
 * Drives the panel layout with mouse, keyboard, drag and update calls and checks what comes out of
 * it. MakePanel hands the new panel straight to m_Layout; SetPage then picks a page from 0 up, or
 * -1 for layout mode, where the keys' rectangles are edited. Results are read back from the
 * layout, the keys, a CRecordingPainter, or m_Host, which records redrawn rectangles, status
 * panes, tab rebuilds and closes. Two page item subclasses write down the calls they receive.
 * Several case tables are cumulative: a row starts from the state the row before left, so their
 * order matters.
 */
#include "ui/panel_editor/panel_layout.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <functional>
#include <tuple>

#include "app/application.h"
#include "core/recording_painter.h"
#include "ui/qt_painter.h"
#include "panels/button_bitmap.h"
#include "document/drag_components.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "document/matrix_document.h"
#include "model/signal_collection.h"
#include "timing/gpi.h"
#include "panels/model/key_function.h"
#include "panels/model/page_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_services.h"
#include "panels/runtime/panel_context.h"
#include "ui/panel_editor/panel_layout_test_support.h"

namespace panel_layout_test {

using panel_layout_test_support::PanelLayoutTest;
using panel_layout_test_support::RecordingHost;

// The rectangles are all 80 x 56, and each rejected row has a single edge one pixel too far out,
// so a wrong comparison shows up in its own row. The right edge at 32 + 200 = 232 and the bottom
// edge at 32 + 100 = 132 still count as inside; only the top has a pixel to spare.
TEST(PanelLayoutGeometry, InsideThePanelAreaFromThirtyOneAtTheTop)
{
    struct SCase
    {
        SScreenRect key;
        bool inside;
    };
    // Panel 200 x 100: the area is (32, 32) to (232, 132).
    const SCase cases[] = {
        {{32, 32, 112, 88}, true},     // top-left corner
        {{32, 31, 112, 88}, true},     // top at 31 still counts
        {{32, 30, 112, 88}, false},    // one more up does not
        {{31, 32, 111, 88}, false},    // one pixel out on the left
        {{152, 76, 232, 132}, true},   // bottom-right corner exactly
        {{153, 76, 233, 132}, false},  // one pixel out on the right
        {{152, 77, 232, 133}, false},  // one pixel out at the bottom
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CPanelLayout::IsInsidePanel(c.key, 200, 100), c.inside) << c.key.left << "," << c.key.top;
}

// On a page KeyAt passes over a key that sticks out of the panel area, even at a point well inside
// the key. In layout mode the same key must stay reachable, or nobody could click it to bring it
// back.
TEST_F(PanelLayoutTest, AKeyOnePixelOutsideIsHitInLayoutModeOnly)
{
    CPanel* panel = MakePanel(2, 1, 200, 100);
    panel->GetItem(1)->SetRect({153, 40, 233, 96});  // right edge one past W + 32
    panel->GetItem(0)->SetRect({32, 31, 112, 87});    // top at 31
    struct SCase
    {
        int32_t page;
        int x, y;
        int expected;  // key index, -1 none
    };
    const SCase cases[] = {
        {-1, 200, 60, 1}, {0, 200, 60, -1},  // outside: layout only
        {-1, 40, 31, 0},  {0, 40, 31, 0},    // top 31 is inside: hit on the page too
        {0, 40, 30, -1},                     // above the key
    };
    for (const SCase& c : cases)
    {
        m_Layout.SetPage(c.page);
        // KeyAt gives null where nothing is hit; this becomes -1 so that one column of the table
        // can hold both outcomes.
        CPanel_Item* hit = m_Layout.KeyAt(c.x, c.y);
        EXPECT_EQ(hit ? hit->PeekSlot() : -1, c.expected) << c.page << " " << c.x << "," << c.y;
    }
    // Painting stores the inside flag on every key.
    CRecordingPainter painter;
    // The flags are read after Paint because painting is what updates them. The panel area ends at
    // x = 232, so key 1 with its right edge at 233 is marked as outside.
    m_Layout.Paint(painter, {0, 0, 400, 300});
    EXPECT_TRUE(panel->GetItem(0)->GetFlag216());
    EXPECT_FALSE(panel->GetItem(1)->GetFlag216());
}

// The size is the content plus 64 pixels each way. On a page the content is the panel, 200 + 64 =
// 264 by 100 + 64 = 164, even though the key lies far beyond it. In layout mode the key's far
// corner counts: 580 + 64 = 644 and 300 + 64 = 364.
TEST_F(PanelLayoutTest, ScrollSizeCountsTheKeysOnlyInLayoutMode)
{
    CPanel* panel = MakePanel(1, 1, 200, 100);
    panel->GetItem(0)->SetRect({500, 40, 580, 300});
    m_Layout.SetPage(0);
    EXPECT_EQ(m_Layout.GetScrollSize(), (std::pair<int, int>{264, 164}));
    m_Layout.SetPage(-1);
    EXPECT_EQ(m_Layout.GetScrollSize(), (std::pair<int, int>{644, 364}));
}

TEST_F(PanelLayoutTest, TheInnermostNestedPageItemWinsAndOverlapsKeepTheFirst)
{
    CPanel* panel = MakePanel(0, 1, 600, 400);
    CPanel_Page* page = panel->GetPage(0);
    // Constructing an item with the page is enough to enter it there: PageItemAt finds it without
    // a further call. The order of construction is therefore the order that settles overlaps.
    auto* outer = new CPanelPage_Item(page, {40, 40, 300, 300}, eePageItem_SimpleFrame);
    auto* inner = new CPanelPage_Item(page, {100, 100, 200, 200}, eePageItem_SimpleFrame);
    auto* overlapping = new CPanelPage_Item(page, {250, 250, 400, 380}, eePageItem_SimpleFrame);
    m_Layout.SetPage(0);
    struct SCase
    {
        int x, y;
        CPanelPage_Item* expected;
    };
    // (150, 150) lies in outer and inner, and nesting beats order. (280, 280) lies in outer and
    // overlapping, neither of which holds the other, so the earlier one wins. The corner of outer
    // is (40, 40): (39, 39) is within the 2 pixels of growth, (37, 37) is not.
    const SCase cases[] = {
        {50, 50, outer},      {150, 150, inner}, {280, 280, outer},  // overlap: the first in order
        {350, 350, overlapping}, {39, 39, outer},                     // grown by 2
        {37, 37, nullptr},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(m_Layout.PageItemAt(c.x, c.y), c.expected) << c.x << "," << c.y;
    // Frames mode: only a band along the border takes the click.
    m_Layout.SetFramesMode(true);
    // (150, 150) is 50 pixels from inner's sides and at least 110 from outer's, so no border band
    // reaches it. (101, 150) is one pixel inside inner's left edge.
    EXPECT_EQ(m_Layout.PageItemAt(150, 150), nullptr) << "inner's middle, outer's middle";
    EXPECT_EQ(m_Layout.PageItemAt(101, 150), inner);
}

// After a change of selection the host gets the object to show: for a single key its button on the
// current page, or the key itself if it has no button there, and null when nothing or more than
// one object is selected.
TEST_F(PanelLayoutTest, SelectionAddsTogglesAndHandsOneObjectToTheBox)
{
    CPanel* panel = MakePanel(3, 1);
    m_Layout.SetPage(0);
    CPanel_Item* a = panel->GetItem(0);
    CPanel_Item* b = panel->GetItem(1);
    // This gives a a button on page 0. b is left without one on purpose: a later expectation wants
    // the key itself for b.
    a->SetFunction(0, eeKey_Take);
    // The second argument adds to the selection instead of replacing it; true as the third shows
    // the tracker.
    m_Layout.Select(a, false, true);
    EXPECT_EQ(m_Layout.GetCurrent(), a);
    EXPECT_TRUE(m_Layout.IsTrackerShown());
    ASSERT_FALSE(m_Host.shown.empty());
    EXPECT_EQ(m_Host.shown.back(), a->GetKey(0, true)) << "the key's button of the page";
    m_Layout.Select(b, true, true);
    EXPECT_EQ(m_Layout.GetSelection().size(), 2u);
    EXPECT_EQ(m_Host.shown.back(), nullptr) << "two selected: the box shows nothing";
    m_Layout.Select(b, true, true);  // added again: deselected
    EXPECT_EQ(m_Layout.GetSelection(), (std::vector<CMatrix_Component*>{a}));
    EXPECT_EQ(m_Host.shown.back(), a->GetKey(0, true));
    // Without adding, b takes the place of a, so a single object is left and the box has something
    // to show again.
    m_Layout.Select(b, false, false);
    EXPECT_EQ(m_Host.shown.back(), b) << "no button on the page: the key itself";
    m_Layout.Select(panel, false, false);  // not a key or page item: unchanged
    EXPECT_EQ(m_Layout.GetCurrent(), b);
    m_Layout.ClearSelection();
    EXPECT_TRUE(m_Layout.GetSelection().empty());
    EXPECT_EQ(m_Host.shown.back(), nullptr);
}

TEST_F(PanelLayoutTest, ArrowsMoveShiftArrowsResizeAltStepsOnePixel)
{
    // The default keys are 80 x 56 and stand 84 pixels apart from (32, 32) on, so a is {32, 32,
    // 112, 88} and b starts at x = 116. Many coordinates in the tests below rely on this.
    CPanel* panel = MakePanel(2, 1);
    CPanel_Item* a = panel->GetItem(0);
    CPanel_Item* b = panel->GetItem(1);
    m_Layout.SetPage(-1);
    m_Layout.Select(a, false, true);
    m_Layout.Select(b, true, true);
    struct SCase
    {
        EPanelKey key;
        uint32_t modifiers;
        SScreenRect a;  // a's rectangle afterwards
    };
    // The rows build on each other. A plain arrow moves by 4, Shift moves only the right or bottom
    // edge, and Alt cuts the step to 1. Shift+Right takes the right edge from 116 to 120; Alt+Left
    // then shifts both sides, 36 to 35 and 120 to 119; Alt+Shift+Left takes only the right edge to
    // 118.
    const SCase cases[] = {
        {EPanelKey::Right, 0, {36, 32, 116, 88}},
        {EPanelKey::Down, 0, {36, 36, 116, 92}},
        {EPanelKey::Right, eePanelMod_Shift, {36, 36, 120, 92}},
        {EPanelKey::Up, eePanelMod_Shift, {36, 36, 120, 88}},
        {EPanelKey::Left, eePanelMod_Alt, {35, 36, 119, 88}},
        {EPanelKey::Left, eePanelMod_Alt | eePanelMod_Shift, {35, 36, 118, 88}},
        {EPanelKey::Left, eePanelMod_Ctrl | eePanelMod_Shift, {35, 36, 118, 88}},  // nothing
    };
    for (const SCase& c : cases)
    {
        m_Layout.KeyDown(c.key, c.modifiers);
        EXPECT_EQ(Rect(a), c.a) << static_cast<int>(c.key) << "/" << c.modifiers;
    }
    // b went 4 to the right in the first row and 1 to the left in the Alt row, which leaves 3.
    // Resizing does not touch the left edge.
    EXPECT_EQ(Rect(b).left, 116 + 3) << "every selected key moves";
    // The last row had no Alt and still left frames mode on; it takes the KeyUp without modifiers
    // to end it.
    EXPECT_TRUE(m_Layout.IsFramesMode()) << "Alt turned frames mode on";
    m_Layout.KeyUp(0);
    EXPECT_FALSE(m_Layout.IsFramesMode());
    EXPECT_EQ(m_Layout.GetTracker().m_rect, Rect(b)) << "the tracker follows the current key";
    // Narrowing stops at 8 pixels.
    for (int i = 0; i < 40; ++i)
        m_Layout.KeyDown(EPanelKey::Left, eePanelMod_Shift);
    // a is 118 - 35 = 83 wide before the loop. 83 - 8 is not a multiple of 4, so the last step has
    // to be cut short to end exactly on the minimum instead of below it.
    EXPECT_EQ(Rect(a).right - Rect(a).left, CPanelLayout::kMinKeySize);
}

TEST_F(PanelLayoutTest, LiveStateHintsRedrawTheKeysThatShowTheSwitchedSignals)
{
    CPanel* panel = MakePanel(5, 1);
    const auto signal = [&](const char* name) {
        auto* made = new CmSignal(&m_Root.GetCommissioner());
        made->SetName(name);
        m_Root.GetSignals().Add(made);
        return made;
    };
    CmSignal* target = signal("MON 1");
    CmSignal* source = signal("CAM 1");
    CmSignal* other = signal("CAM 2");
    auto* gpi = new CGpi(&m_Root.GetCommissioner());
    m_Root.GetGpis().AddTail(gpi);
    const struct
    {
        int key;
        int32_t function;
        CMatrix_Component* shown;
    } keys[] = {{0, eeKey_DisplayTarget, target}, {1, eeKey_DisplaySource, source}, {3, eeKey_DisplaySource, other},
                {4, eeKey_DisplayTarget, target}};
    // The asserts make sure that the attachment took. A key that shows nothing would otherwise
    // fail the redraw rows below for a reason unrelated to the hints.
    for (const auto& k : keys)
    {
        panel->GetItem(k.key)->SetFunction(0, k.function);
        ASSERT_TRUE(panel->GetItem(k.key)->AttachComponent(0, k.shown, 0));
        ASSERT_EQ(panel->GetItem(k.key)->GetAttachedComponent(0), k.shown);
    }
    // Key 2 shows a GPI and no signal, so the signal hints must leave it alone and only the GPI
    // hint redraws it.
    ASSERT_TRUE(panel->GetItem(2)->AttachComponent(0, gpi, 0));
    CSwitchedTarget take(source, target);
    CMatrix_SignalCollection switched;
    switched.AddUnique(other);
    // The kind of object depends on the hint: a switch record for a take, a collection for the
    // targets of a tick, the signal itself for a context, and nothing for GPI states. A take may
    // also come with null, which must be accepted and redraws no key.
    const struct
    {
        const char* what;
        EViewUpdateHint hint;
        CObject* object;
        std::vector<int> keys;  // the keys redrawn
    } cases[] = {
        {"a take: the target's keys and the source's", EViewUpdateHint::TargetSwitched, &take, {0, 1, 4}},
        {"targets switched in the last tick", EViewUpdateHint::SignalsSwitched, &switched, {3}},
        {"the signal a context shows", EViewUpdateHint::PanelSignalChanged, source, {1}},
        {"GPI states", EViewUpdateHint::GpisChanged, nullptr, {2}},
        {"a take without a record", EViewUpdateHint::TargetSwitched, nullptr, {}},
    };
    m_Layout.SetPage(0);
    for (const auto& c : cases)
    {
        // Cleared in each row so that only the rectangles asked for by this hint are looked at.
        m_Host.rects.clear();
        m_Layout.OnUpdate(static_cast<int32_t>(c.hint), c.object);
        std::vector<int> redrawn;
        // A key counts as redrawn when a single dirty rectangle covers it completely. Keys are
        // tried in ascending order and the break enters each at most once, so the result can be
        // compared directly with the sorted list of the row.
        for (int k = 0; k < 5; ++k)
        {
            const SScreenRect r = Rect(panel->GetItem(k));
            for (const SScreenRect& dirty : m_Host.rects)
                if (dirty.left <= r.left && dirty.right >= r.right && dirty.top <= r.top && dirty.bottom >= r.bottom)
                {
                    redrawn.push_back(k);
                    break;
                }
        }
        EXPECT_EQ(redrawn, c.keys) << c.what;
    }
    // Layout mode shows no live state.
    m_Layout.SetPage(-1);
    // Changing the page may ask for redraws of its own; these must not be taken for an answer to
    // the hint.
    m_Host.rects.clear();
    m_Layout.OnUpdate(static_cast<int32_t>(EViewUpdateHint::TargetSwitched), &take);
    EXPECT_TRUE(m_Host.rects.empty());
}

// A rebuilt context of the shown panel re-selects the page tab (its scopes may have changed the
// pages' names); another panel's context leaves the view alone.
TEST_F(PanelLayoutTest, AContextResetReselectsThePageTabOfTheShownContextOnly)
{
    CPanel* other = MakePanel(2, 1);
    CPanel* panel = MakePanel(3, 3);
    CPanel_Context ownContext(panel);
    CPanel_Context foreignContext(other);
    CPanel_Context* own = &ownContext;
    CPanel_Context* foreign = &foreignContext;
    // The context is handed over together with the panel because PanelContextReset is matched
    // against the context. Passing the panel itself, or the context of another panel, must not
    // count as a match.
    m_Layout.SetPanel(panel, own);
    // A page other than the first, so that a reset which falls back to page 0 would be noticed.
    m_Layout.SetPage(2);
    const struct
    {
        const char* what;
        CObject* object;
        int rebuilds;
    } cases[] = {
        {"another panel's context", foreign, 0},
        {"no context", nullptr, 0},
        {"the panel itself, not its context", panel, 0},
        {"the shown context", own, 1},
    };
    for (const auto& c : cases)
    {
        // With both counters back at zero, the one expected number serves for the tab rebuilds and
        // for the full repaints: the two go together.
        m_Host.tabRebuilds = 0;
        m_Host.fullRepaints = 0;
        m_Layout.OnUpdate(static_cast<int32_t>(EViewUpdateHint::PanelContextReset), c.object);
        EXPECT_EQ(m_Host.tabRebuilds, c.rebuilds) << c.what;
        EXPECT_EQ(m_Host.fullRepaints, c.rebuilds) << c.what;
        EXPECT_EQ(m_Layout.GetPage(), 2) << c.what << ": the page stays";
    }
}

/// A page item that records what its viewers tell it.
class CViewerMessagesItem final : public CPanelPage_Item
{
public:
    using CPanelPage_Item::CPanelPage_Item;
    // Compared as a whole with the defaulted operator==, so comparing two lists also checks the
    // number and the order of the messages.
    struct SHeard
    {
        void* viewer;
        int32_t message;
        CObject* object;
        // For a switched target this is the address of the source signal, carried as a number.
        intptr_t extra;
        bool operator==(const SHeard&) const = default;
    };
    // Only records the call. The base class is not called, so the message has no other effect on
    // the item.
    void UpdateViewer(void* viewer, int32_t message, CObject* object, intptr_t extra) override
    {
        heard.push_back({viewer, message, object, extra});
    }
    std::vector<SHeard> heard;
};

/// A page item that records the pointer events the view hands it.
class CMouseTrackingItem final : public CPanelPage_Item
{
public:
    /// `name`, when given, starts every line the item writes ("a: up").
    CMouseTrackingItem(CPanel_Page* page, const SPanelRect& rect, bool wants, std::vector<std::string>& log,
                       std::string name = {})
        : CPanelPage_Item(page, rect, eePageItem_SimpleFrame), heard(log), m_bWants(wants),
          m_Name(name.empty() ? name : name + ": ")
    {
    }
    // Fixed at construction. An item that answers false is passed over for pointer events, and an
    // item around it that answers true gets them instead.
    bool WantsMouse() const override { return m_bWants; }
    bool OnMouseDown(void* viewer, int32_t x, int32_t y) override
    {
        // A null viewer leaves a mark in the text. An expected line without the mark therefore
        // also shows that the viewer was handed through.
        heard.push_back(m_Name + "down " + std::to_string(x) + "," + std::to_string(y) + (viewer ? "" : " (no viewer)"));
        return false;
    }
    void OnMouseMove(void* viewer, int32_t x, int32_t y) override
    {
        heard.push_back(m_Name + "move " + std::to_string(x) + "," + std::to_string(y) + (viewer ? "" : " (no viewer)"));
    }
    bool OnMouseUp(void*) override
    {
        // Releases and leaves have no position, and unlike presses and moves they do not note a
        // missing viewer.
        heard.push_back(m_Name + "up");
        return false;
    }
    void OnMouseLeave(void*) override { heard.push_back(m_Name + "leave"); }
    std::vector<std::string>& heard;  // outlives the item (a deleted page's items go later)

private:
    bool m_bWants;
    // Either empty or the name with its separator already added, so it can be put before an event
    // as it is.
    std::string m_Name;
};

// The layout keeps one hovered item. A press or move that lands elsewhere first sends "leave" to
// the old item, and a release is not sent back to the item that got the press once the pointer has
// left it.
TEST_F(PanelLayoutTest, PressesMovesReleasesAndLeavesGoToTheInnermostItemThatWantsTheMouse)
{
    // Below the key row: a tracking item "a" holding a quiet item; a quiet item holding a
    // tracking item "c"; and a lone tracking item "d".
    CPanel* panel = MakePanel(1, 1, 900, 400);
    CPanel_Page* page = panel->GetPage(0);
    std::vector<std::string> heard;
    new CMouseTrackingItem(page, {40, 120, 240, 300}, true, heard, "a");
    new CMouseTrackingItem(page, {80, 160, 160, 240}, false, heard, "b");
    new CMouseTrackingItem(page, {300, 120, 500, 300}, false, heard, "q");
    new CMouseTrackingItem(page, {340, 160, 420, 240}, true, heard, "c");
    new CMouseTrackingItem(page, {600, 120, 700, 200}, true, heard, "d");
    // Only the address matters: it stands for a viewer that is not null, so the items do not add
    // their "(no viewer)" mark.
    int token = 0;
    m_Layout.SetViewer(&token);
    m_Layout.SetPage(0);
    enum EStep { eeDown, eeMove, eeUp, eeLeave };
    struct SCase
    {
        const char* what;
        std::vector<std::tuple<EStep, int, int>> steps;
        std::vector<std::string> heard;
    };
    // (338, 158) is 2 pixels outside the corner (340, 160) of "c" and still hits it. A press alone
    // makes an item the hovered one: "d" hears a leave after nothing but a press. The second of
    // two leaves in a row finds nobody hovered and is silent.
    const SCase cases[] = {
        {"a press on the quiet inner item goes to the tracking outer one",
         {{eeDown, 100, 200}, {eeUp, 100, 200}},
         {"a: down 100,200", "a: up"}},
        {"the tracking inner item of a quiet one takes it, its border band included",
         {{eeMove, 338, 158}, {eeDown, 350, 170}, {eeUp, 350, 170}},
         {"c: move 338,158", "c: down 350,170", "c: up"}},
        {"the quiet outer item hears nothing",
         {{eeDown, 310, 130}, {eeMove, 320, 140}, {eeUp, 320, 140}},
         {}},
        {"a press on another item ends the hover of the first",
         {{eeMove, 60, 130}, {eeDown, 610, 130}, {eeUp, 610, 130}},
         {"a: move 60,130", "a: leave", "d: down 610,130", "d: up"}},
        {"a release away from every item goes nowhere, the move there is the leave",
         {{eeDown, 610, 130}, {eeMove, 800, 350}, {eeUp, 800, 350}},
         {"d: down 610,130", "d: leave"}},
        {"leaving the view",
         {{eeMove, 620, 150}, {eeLeave, 0, 0}, {eeLeave, 0, 0}},
         {"d: move 620,150", "d: leave"}},
        {"outside every item nobody hears the press",
         {{eeDown, 800, 350}, {eeUp, 800, 350}},
         {}},
    };
    for (const SCase& c : cases)
    {
        // A release does not end the hover, so the item of the previous row may still be hovered.
        // MouseLeave ends it, and the log must be cleared after that, or the resulting "leave"
        // would open this row's list.
        m_Layout.MouseLeave();
        m_Layout.ClearSelection();
        heard.clear();
        for (const auto& [step, x, y] : c.steps)
            switch (step)
            {
            case eeDown: m_Layout.MouseDown(x, y, 0); break;
            case eeMove: m_Layout.MouseMove(x, y, 0); break;
            case eeUp: m_Layout.MouseUp(x, y, 0); break;
            case eeLeave: m_Layout.MouseLeave(); break;
            }
        EXPECT_EQ(heard, c.heard) << c.what;
    }
}

TEST_F(PanelLayoutTest, AnItemThatHeardThePointerIsRedrawn)
{
    CPanel* panel = MakePanel(1, 1, 900, 400);
    std::vector<std::string> heard;
    new CMouseTrackingItem(panel->GetPage(0), {600, 120, 700, 200}, true, heard);
    m_Layout.SetPage(0);
    const SScreenRect item{600, 120, 700, 200};
    // True only if one single rectangle covers the whole item; several partial ones would not do.
    const auto redrawn = [&] {
        return std::any_of(m_Host.rects.begin(), m_Host.rects.end(),
                           [&](const SScreenRect& r) { return r.left <= item.left && r.top <= item.top &&
                                                              r.right >= item.right && r.bottom >= item.bottom; });
    };
    m_Layout.MouseMove(800, 350, 0);
    EXPECT_FALSE(redrawn()) << "nobody hovered";
    // The order matters: the move makes the item the hovered one, and the final leave reaches it
    // only because of that. The list is cleared before each event, so each has to ask for its own
    // redraw.
    for (const auto& event : std::vector<std::function<void()>>{[&] { m_Layout.MouseMove(650, 150, 0); },
                                                                  [&] { m_Layout.MouseUp(650, 150, 0); },
                                                                  [&] { m_Layout.MouseLeave(); }})
    {
        m_Host.rects.clear();
        event();
        EXPECT_TRUE(redrawn()) << heard.back();
    }
}

TEST_F(PanelLayoutTest, TheItemThatWantsTheMouseHearsMovesTheButtonUpAndTheLeave)
{
    CPanel* panel = MakePanel(1, 2);
    std::vector<std::string> heardByTracking;
    std::vector<std::string> heardByQuiet;
    auto* tracking = new CMouseTrackingItem(panel->GetPage(0), {300, 40, 400, 120}, true, heardByTracking);
    new CMouseTrackingItem(panel->GetPage(0), {500, 40, 600, 120}, false, heardByQuiet);
    int token = 0;
    m_Layout.SetViewer(&token);
    m_Layout.SetPage(0);
    // Two moves inside the same item give two messages with no leave between them.
    m_Layout.MouseMove(320, 60, 0);
    m_Layout.MouseMove(330, 70, 0);
    EXPECT_EQ(m_Layout.GetHoveredPageItem(), tracking);
    m_Layout.MouseUp(330, 70, 0);
    m_Layout.MouseMove(520, 60, 0);  // onto an item that does not want it
    EXPECT_EQ(m_Layout.GetHoveredPageItem(), nullptr);
    EXPECT_EQ(heardByTracking, (std::vector<std::string>{"move 320,60", "move 330,70", "up", "leave"}));
    EXPECT_TRUE(heardByQuiet.empty());
    // Leaving the view, and showing another page, end the hover.
    m_Layout.MouseMove(340, 80, 0);
    m_Layout.MouseLeave();
    EXPECT_EQ(heardByTracking.back(), "leave");
    m_Layout.MouseMove(340, 80, 0);
    // The second page exists so that the hover can be ended by a page change, without any pointer
    // event.
    m_Layout.SetPage(1);
    EXPECT_EQ(heardByTracking.back(), "leave");
    EXPECT_EQ(m_Layout.GetHoveredPageItem(), nullptr);
    // A hovered item whose page is deleted is forgotten, not told.
    m_Layout.SetPage(0);
    m_Layout.MouseMove(340, 80, 0);
    ASSERT_EQ(m_Layout.GetHoveredPageItem(), tracking);
    // Remembered so that a leave sent during the deletion would show as one entry more. The log
    // belongs to the test and can still be read when the item is gone.
    const size_t heard = heardByTracking.size();
    // The answer the host gives if the layout asks before it deletes the page.
    m_Host.answer = EMessageAnswer::Yes;
    ASSERT_TRUE(m_Layout.OnCommand(panel_command::kDeletePage));
    EXPECT_EQ(m_Layout.GetHoveredPageItem(), nullptr);
    EXPECT_EQ(heardByTracking.size(), heard) << "no leave for an item going away";
    // No expectation follows these calls. They must simply not reach for the item that went with
    // its page.
    m_Layout.MouseMove(340, 80, 0);
    m_Layout.MouseUp(340, 80, 0);
    m_Layout.MouseLeave();
}

TEST_F(PanelLayoutTest, ThePageItemsHearTheTickTakesLayoutChangesAndKeyPresses)
{
    CPanel* panel = MakePanel(1, 1);
    auto* item = new CViewerMessagesItem(panel->GetPage(0), {32, 100, 100, 140}, eePageItem_SimpleFrame);
    auto* target = new CmSignal(&m_Root.GetCommissioner());
    auto* source = new CmSignal(&m_Root.GetCommissioner());
    m_Root.GetSignals().Add(target);
    m_Root.GetSignals().Add(source);
    CSwitchedTarget take(source, target);
    CMatrix_SignalCollection switched;
    switched.AddUnique(target);
    CPanel_Item* key = panel->GetItem(0);
    m_Layout.SetPage(0);
    // Without a viewer the tick is not passed on, so this call must not appear in the expected
    // list below.
    m_Layout.Tick();
    EXPECT_TRUE(item->heard.empty()) << "no viewer, nobody to tell";
    int token = 0;
    m_Layout.SetViewer(&token);
    m_Layout.Tick();
    m_Layout.OnUpdate(static_cast<int32_t>(EViewUpdateHint::TargetSwitched), &take);
    m_Layout.OnUpdate(static_cast<int32_t>(EViewUpdateHint::SignalsSwitched), &switched);
    m_Layout.OnUpdate(static_cast<int32_t>(EViewUpdateHint::PanelPageLayout), key);
    m_Layout.OnUpdate(static_cast<int32_t>(EViewUpdateHint::PanelKeyPressed), key);
    m_Layout.OnUpdate(static_cast<int32_t>(EViewUpdateHint::ObjectChanged), key);  // not for the items
    using H = CViewerMessagesItem::SHeard;
    // A take sends the target together with the source from its record. A collection sends a
    // message for the signal in it, with the source that signal has at the time. Layout changes
    // and key presses share one message code, which is why the last two entries are alike, and
    // ObjectChanged adds no entry.
    const std::vector<H> expected = {
        {&token, CPanelLayout::kViewerTick, nullptr, 0},
        {&token, CPanelLayout::kViewerTargetSwitched, target, reinterpret_cast<intptr_t>(source)},
        {&token, CPanelLayout::kViewerTargetSwitched, target, reinterpret_cast<intptr_t>(target->GetSource())},
        {&token, CPanelLayout::kViewerLayoutOrKey, key, 0},
        {&token, CPanelLayout::kViewerLayoutOrKey, key, 0},
    };
    EXPECT_EQ(item->heard, expected);
}

TEST_F(PanelLayoutTest, CtrlArrowsAlignTheSelectionToTheFirstSelectedKey)
{
    CPanel* panel = MakePanel(2, 1);
    CPanel_Item* a = panel->GetItem(0);
    CPanel_Item* b = panel->GetItem(1);
    m_Layout.SetPage(-1);
    const SPanelRect before = a->GetRect();
    // a is {32, 32, 112, 88} and b is 60 x 36. Aligning moves b without resizing it: right edges
    // meet at 112, so b's left becomes 112 - 60 = 52; bottom edges meet at 88, so its top becomes
    // 88 - 36 = 52. The other axis stays as it was.
    const struct
    {
        EPanelKey key;
        SScreenRect b;  // b's rectangle afterwards
    } cases[] = {
        {EPanelKey::Left, {32, 44, 92, 80}},
        {EPanelKey::Right, {52, 44, 112, 80}},
        {EPanelKey::Up, {120, 32, 180, 68}},
        {EPanelKey::Down, {120, 52, 180, 88}},
    };
    for (const auto& c : cases)
    {
        // Put back in each row, so these rows do not build on each other. The selection is made
        // anew with a first, because the key selected first is the one the others align to.
        b->SetRect({120, 44, 180, 80});
        m_Layout.ClearSelection();
        m_Layout.Select(a, false, true);
        m_Layout.Select(b, true, true);
        EXPECT_TRUE(m_Layout.KeyDown(c.key, eePanelMod_Ctrl)) << "taken, not scrolled: " << static_cast<int>(c.key);
        EXPECT_EQ(Rect(b), c.b) << static_cast<int>(c.key);
        EXPECT_EQ(a->GetRect(), before) << "the first-selected key stays";
        // Ctrl+Shift: nothing, and taken too.
        const SScreenRect aligned = Rect(b);
        EXPECT_TRUE(m_Layout.KeyDown(c.key, eePanelMod_Ctrl | eePanelMod_Shift));
        EXPECT_EQ(Rect(b), aligned);
    }
}

TEST_F(PanelLayoutTest, ADoubleClickInTheSelectedKeysMainAreaGoesToItsGotoPage)
{
    CPanel* panel = MakePanel(3, 3);
    // Key 0 leads from page 0 to page 2 and from page 1 to page 0. Key 1 is Next on pages 0 and 2,
    // the latter being the last of three. Key 2 has a button, but its goto page is -1, meaning
    // none.
    panel->GetItem(0)->GetOrCreateKey(0)->SetTargetPage(2);
    panel->GetItem(0)->GetOrCreateKey(1)->SetTargetPage(0);
    panel->GetItem(1)->SetFunction(0, eeKey_Next);
    panel->GetItem(1)->SetFunction(2, eeKey_Next);
    panel->GetItem(2)->GetOrCreateKey(0)->SetTargetPage(-1);
    const struct
    {
        const char* what;
        int32_t page;
        int key;
        int selected;
        // In a key of 80 x 56, (40, 20) falls in the main area, (34, 50) in the goto field near
        // the bottom, and (1, 20) on the frame.
        int dx;
        int dy;  // from the key's top-left corner
        // Kept apart from the page reached: a double click in the main area is taken even if it
        // leads nowhere, as with Next on the last page or a goto page of -1.
        bool taken;
        int32_t pageAfter;
    } cases[] = {
        {"to the goto page", 0, 0, 0, 40, 20, true, 2},
        {"from another page", 1, 0, 0, 40, 20, true, 0},
        {"Next: the page after", 0, 1, 1, 40, 20, true, 1},
        {"Next on the last page: nowhere", 2, 1, 1, 40, 20, true, 2},
        {"no goto page", 0, 2, 2, 40, 20, true, 0},
        {"the key is not selected", 0, 0, 2, 40, 20, false, 0},
        {"below the main area (the goto field)", 0, 0, 0, 34, 50, false, 0},
        {"on the frame", 0, 0, 0, 1, 20, false, 0},
    };
    for (const auto& c : cases)
    {
        // Set again in each row because the double click of the row before may have changed the
        // page.
        m_Layout.SetPage(c.page);
        m_Layout.Select(panel->GetItem(c.selected), false, true);
        const SScreenRect k = Rect(panel->GetItem(c.key));
        EXPECT_EQ(m_Layout.DoubleClick(k.left + c.dx, k.top + c.dy), c.taken) << c.what;
        EXPECT_EQ(m_Layout.GetPage(), c.pageAfter) << c.what;
    }
    m_Layout.SetPage(-1);
    m_Layout.Select(panel->GetItem(0), false, true);
    // (72, 52) is the corner (32, 32) of key 0 plus (40, 20), the same spot that led to page 2 in
    // the first row.
    EXPECT_FALSE(m_Layout.DoubleClick(72, 52)) << "layout mode has no goto pages";
}

TEST_F(PanelLayoutTest, DraggingTheTrackerBorderMovesTheKeyOnTheFourPixelGrid)
{
    CPanel* panel = MakePanel(2, 1);
    m_Layout.SetPage(-1);
    CPanel_Item* key = panel->GetItem(1);
    // A click on the key selects it with the tracker (layout mode).
    m_Layout.MouseDown(150, 60, 0);
    m_Layout.MouseUp(150, 60, 0);
    ASSERT_EQ(m_Layout.GetCurrent(), key);
    ASSERT_TRUE(m_Layout.IsTrackerShown());
    // The hatched border above the key moves it.
    m_Layout.MouseDown(150, 29, 0);
    ASSERT_TRUE(m_Layout.IsTracking());
    m_Layout.MouseMove(161, 36, 0);
    m_Layout.MouseUp(161, 36, 0);
    // The pointer went 11 right and 7 down. 116 + 11 = 127 and 32 + 7 = 39 are rounded down to 124
    // and 36, and the size of 80 x 56 is kept.
    EXPECT_EQ(Rect(key), (SScreenRect{124, 36, 204, 92}));
    // The bottom-right handle sizes it; edges land on multiples of 4.
    const SScreenRect handle = m_Layout.GetTracker().GetHandleRect(CRectTrackerEx::eeHitBottomRight);
    m_Layout.MouseDown(handle.left + 1, handle.top + 1, 0);
    m_Layout.MouseMove(handle.left + 1 + 7, handle.top + 1 + 13, 0);
    m_Layout.MouseUp(handle.left + 1 + 7, handle.top + 1 + 13, 0);
    // Only the edges at the handle follow: 204 + 7 = 211 becomes 208, and 92 + 13 = 105 becomes
    // 104.
    EXPECT_EQ(Rect(key), (SScreenRect{124, 36, 208, 104}));
    // A cancelled drag leaves the key.
    m_Layout.MouseDown(150, 33, 0);
    m_Layout.MouseMove(250, 80, 0);
    m_Layout.CancelTracking();
    EXPECT_EQ(Rect(key), (SScreenRect{124, 36, 208, 104}));
}

TEST_F(PanelLayoutTest, ResizingThePanelBySevenPixelsChangesItByFour)
{
    CPanel* panel = MakePanel(0, 0, 200, 100);
    // A new panel is shown in layout mode, so the frame can be dragged without a SetPage call
    // first.
    ASSERT_TRUE(m_Layout.IsLayoutMode());
    struct SCase
    {
        int x, y;         // press on the panel's frame
        int dx, dy;       // then move by
        int32_t w, h;     // the size afterwards
    };
    // The rows build on each other, and sizes round down to a multiple of 4: 200 + 7 = 207 gives
    // 204, then 100 + 7 = 107 gives 104. After that the corner of the panel area is at (236, 136),
    // which is why the last press is at (238, 138); 204 - 7 = 197 gives 196 and 104 - 9 = 95 gives
    // 92.
    const SCase cases[] = {
        {236, 60, 7, 7, 204, 100},    // right edge: width only
        {100, 136, 7, 7, 204, 104},   // bottom edge: height only
        {238, 138, -7, -9, 196, 92},  // corner: both, rounded down
    };
    for (const SCase& c : cases)
    {
        m_Layout.MouseDown(c.x, c.y, 0);
        m_Layout.MouseMove(c.x + c.dx, c.y + c.dy, 0);
        m_Layout.MouseUp(c.x + c.dx, c.y + c.dy, 0);
        EXPECT_EQ(panel->GetWidth(), c.w) << c.x << "," << c.y;
        EXPECT_EQ(panel->GetHeight(), c.h) << c.x << "," << c.y;
    }
}

TEST_F(PanelLayoutTest, GuidesAreAddedMovedAndRemovedInTheRulers)
{
    MakePanel(0, 1, 200, 100);
    // A click in the top ruler and a release there: a vertical guide at (x - 31) rounded.
    m_Layout.MouseDown(75, 8, 0);
    m_Layout.MouseMove(76, 8, 0);
    m_Layout.MouseUp(76, 8, 0);
    // 76 - 31 = 45, rounded down to a multiple of 4, is 44.
    EXPECT_EQ(m_Layout.GetVerticalGuides(), (std::vector<int32_t>{44}));
    // A press and release without a move is enough for a guide: 90 - 31 = 59 becomes 56.
    m_Layout.MouseDown(90, 6, 0);
    m_Layout.MouseUp(90, 6, 0);
    EXPECT_EQ(m_Layout.GetVerticalGuides(), (std::vector<int32_t>{44, 56}));
    // Dragged onto the other guide's position: removed.
    m_Layout.MouseDown(88, 6, 0);
    m_Layout.MouseMove(76, 6, 0);
    m_Layout.MouseUp(76, 6, 0);
    EXPECT_EQ(m_Layout.GetVerticalGuides(), (std::vector<int32_t>{44}));
    // Dragged to the corner (x < 24): removed.
    m_Layout.MouseDown(76, 6, 0);
    m_Layout.MouseMove(20, 6, 0);
    m_Layout.MouseUp(20, 6, 0);
    EXPECT_TRUE(m_Layout.GetVerticalGuides().empty());
    // The left ruler makes horizontal guides.
    m_Layout.MouseDown(8, 80, 0);
    m_Layout.MouseUp(8, 80, 0);
    // The same rule as in the top ruler, applied to y: 80 - 31 = 49 becomes 48.
    EXPECT_EQ(m_Layout.GetHorizontalGuides(), (std::vector<int32_t>{48}));
    CRecordingPainter painter;
    m_Layout.Paint(painter, {0, 0, 300, 200});
    const auto lines = painter.OfKind(SPaintOp::eeLine);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const SPaintOp& op) {
        return op.style == EPenStyle::Dash && op.rect.top == 80 && op.rect.bottom == 80;
    })) << "the dashed guide at y = 32 + 48";
}

TEST_F(PanelLayoutTest, ReorderingMovesTheSelectedKeysAsABlock)
{
    CPanel* panel = MakePanel(6, 1);
    std::vector<CPanel_Item*> keys;
    for (int32_t i = 0; i < 6; ++i)
        keys.push_back(panel->GetItem(i));
    // Writes the present order as letters: for each slot, the letter of the place its key had at
    // the start. "acdbef" means that the second key has moved behind the third and fourth.
    auto order = [&] {
        std::string text;
        for (int32_t i = 0; i < 6; ++i)
            text += static_cast<char>('a' + (std::find(keys.begin(), keys.end(), panel->GetItem(i)) - keys.begin()));
        return text;
    };
    m_Layout.SetPage(-1);
    m_Layout.Select(keys[2], false, false);
    m_Layout.Select(keys[3], true, false);
    struct SCase
    {
        int32_t where;
        const char* order;
    };
    // The rows build on each other with "c" and "d" selected. -1 and 1 move the block by one
    // place, and INT32_MIN and INT32_MAX take it to the start or the end. The third row checks
    // that a block already at the start stays there. The selection goes with the keys, not with
    // the slots.
    const SCase cases[] = {{-1, "acdbef"}, {-1, "cdabef"}, {-1, "cdabef"}, {1, "acdbef"},
                           {INT32_MAX, "abefcd"}, {INT32_MIN, "cdabef"}};
    for (const SCase& c : cases)
    {
        m_Layout.ReorderSelectedKeys(c.where);
        EXPECT_EQ(order(), c.order) << c.where;
    }
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(panel->GetItem(i)->PeekSlot(), i) << "numbers follow the order";
    // Ctrl+Page Down is the keyboard's way.
    m_Layout.KeyDown(EPanelKey::PageDown, eePanelMod_Ctrl);
    EXPECT_EQ(order(), "acdbef");
    m_Layout.KeyDown(EPanelKey::PageDown, 0);
    EXPECT_EQ(order(), "acdbef") << "without Ctrl: nothing";
}

TEST_F(PanelLayoutTest, GotoPopupBreaksColumnsEveryTwentyFiveEntries)
{
    struct SCase
    {
        int32_t pages;
        size_t breaks;       // column breaks in the top menu
        size_t submenus;     // menus of 100 pages
    };
    // Up to 60 pages are listed directly in the top menu. 250 pages go into three submenus of 100,
    // 100 and 50, and the top menu then needs no column break.
    const SCase cases[] = {{3, 0, 0}, {23, 0, 0}, {24, 1, 0}, {60, 2, 0}, {250, 0, 3}};
    for (const SCase& c : cases)
    {
        CPanel* panel = MakePanel(1, c.pages);
        m_Layout.SetPage(0);
        CPanel_Item* key = panel->GetItem(0);
        // On page 0 the key leads to the page with index 1. Indices count from 0 and the menu's
        // texts from 1, so this entry is called "Page 2".
        key->SetTargetPage(0, 1);
        const std::vector<SGotoMenuEntry> menu = m_Layout.BuildGotoMenu(*key);
        size_t breaks = 0;
        size_t submenus = 0;
        for (size_t i = 0; i < menu.size(); ++i)
        {
            breaks += menu[i].columnBreak ? 1 : 0;
            submenus += menu[i].submenu.empty() ? 0 : 1;
        }
        EXPECT_EQ(breaks, c.breaks) << c.pages;
        EXPECT_EQ(submenus, c.submenus) << c.pages;
        EXPECT_EQ(menu.front().command, CPanelLayout::kGotoNone);
        if (c.pages <= 99)
        {
            const auto page2 = std::find_if(menu.begin(), menu.end(),
                                            [](const SGotoMenuEntry& e) { return e.command == CPanelLayout::kGotoPageFirst + 1; });
            ASSERT_NE(page2, menu.end());
            EXPECT_TRUE(page2->checked) << "the goto page is marked";
            EXPECT_EQ(page2->text, "Page 2");
            // The 25th counted entry (All, Outside, then pages) opens the second column.
            if (c.pages >= 24)
            {
                // Page 24, whose index is 23, is the first to open a column: a panel of 23 pages
                // has no break at all, one of 24 has exactly one.
                const auto first = std::find_if(menu.begin(), menu.end(), [](const SGotoMenuEntry& e) { return e.columnBreak; });
                EXPECT_EQ(first->command, CPanelLayout::kGotoPageFirst + 23);
            }
        }
        else
        {
            EXPECT_EQ(menu.back().text, "201 - 250");
            EXPECT_EQ(menu.back().submenu.size(), 50u);
            // In a submenu, too, 25 entries fill the first column, so the one at index 25 starts
            // the second.
            EXPECT_TRUE(menu.back().submenu[25].columnBreak);
        }
    }
}

TEST_F(PanelLayoutTest, LayoutModePaintsSizeNumbersAndEmptySlots)
{
    MakePanel(3, 1, 300, 120);
    m_Layout.SetPage(-1);
    CRecordingPainter painter;
    m_Layout.Paint(painter, {0, 0, 400, 200});
    const std::vector<std::string> texts = painter.Texts();
    // The size is the first text painted, before the key numbers.
    EXPECT_EQ(texts.front(), "300 x 120");
    for (const char* number : {"00", "01", "02"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), number), texts.end()) << number;
    // The outline lies one pixel outside the panel area: 32 - 1 = 31 at the left and top, 32 + 300
    // + 1 = 333 at the right and 32 + 120 + 1 = 153 at the bottom.
    const auto outlines = painter.OfKind(SPaintOp::eeFrame);
    EXPECT_TRUE(std::any_of(outlines.begin(), outlines.end(), [](const SPaintOp& op) {
        return op.rect == SScreenRect{31, 31, 333, 153} && op.color == paint_color::kBlack;
    })) << "the outline around the panel area";
}

TEST_F(PanelLayoutTest, PageModeShowsGotoPagesButNeverForEscapeNextPrevious)
{
    CPanel* panel = MakePanel(4, 3);
    // The four keys get the same goto page, index 2, which is painted as "03", so only the
    // function can make a difference. Take shows the page, Escape and Next show "--", and the
    // blank key shows neither.
    const int32_t functions[] = {eeKey_Blank, eeKey_Take, eeKey_Escape, eeKey_Next};
    for (int32_t i = 0; i < 4; ++i)
    {
        panel->GetItem(i)->SetFunction(0, functions[i]);
        panel->GetItem(i)->SetTargetPage(0, 2);
    }
    m_Layout.SetPage(0);
    CRecordingPainter painter;
    m_Layout.Paint(painter, {0, 0, 1100, 300});
    const std::vector<std::string> texts = painter.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "03"), 1) << "only the TAKE key shows its goto page";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "--"), 2) << "Escape and Next show none";
    EXPECT_NE(std::find(texts.begin(), texts.end(), "03"), texts.end());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "300 x 120"), 0) << "no size text on a page";
    // A 47-pixel-high key draws no face and no goto page.
    painter.Clear();
    // 79 - 32 = 47 pixels high instead of the usual 56. The painter was cleared before this
    // because it keeps the texts of earlier calls.
    panel->GetItem(1)->SetRect({116, 32, 196, 79});
    m_Layout.Paint(painter, {0, 0, 1100, 300});
    const std::vector<std::string> small = painter.Texts();
    EXPECT_EQ(std::count(small.begin(), small.end(), "03"), 0);
}

TEST_F(PanelLayoutTest, PanelColourWithFlagBitsReplacesTheFace)
{
    CPanel* panel = MakePanel(0, 1);
    m_Layout.SetSystemColours(0xC0C0C0, 0xFFFFFF, 0x808080);
    struct SCase
    {
        ColorValue panelColour;
        PaintColor face;
    };
    // The top byte decides. If it is zero the system face colour is used, whatever the lower 24
    // bits say; otherwise those 24 bits are the face. The last row shows that black can be chosen
    // this way.
    const SCase cases[] = {{0x00123456, 0xC0C0C0}, {0xFFFFFF, 0xC0C0C0}, {0x01123456, 0x123456}, {0xFF000000, 0x000000}};
    for (const SCase& c : cases)
    {
        panel->SetFaceColor(c.panelColour);
        EXPECT_EQ(m_Layout.GetFaceColour(), c.face) << std::hex << c.panelColour;
    }
}

TEST_F(PanelLayoutTest, HintsRepaintClearAndCloseForTheirObjectOnly)
{
    CPanel* panel = MakePanel(2, 1);
    CPanel* other = MakePanel(0, 1);
    // MakePanel left the other panel shown, so the first one has to be set again before anything
    // in it is selected.
    m_Layout.SetPanel(panel, nullptr);
    m_Layout.Select(panel->GetItem(0), false, true);
    struct SCase
    {
        EViewUpdateHint hint;
        CObject* object;
        int repaints;  // full repaints asked
        int closes;
        bool selectionKept;
    };
    // The order matters. Removing an object of the panel clears the selection even though key 1
    // was not the selected one, so the rows that keep the selection come before it. The deletion
    // of the shown panel is last because the layout lets go of the panel then.
    const SCase cases[] = {
        {EViewUpdateHint::PanelChanged, other, 0, 0, true},
        {EViewUpdateHint::PanelChanged, panel, 1, 0, true},
        {EViewUpdateHint::ConfigurationRedraw, nullptr, 1, 0, true},
        {EViewUpdateHint::PanelDeleted, other, 0, 0, true},
        {EViewUpdateHint::PanelObjectRemoved, panel->GetItem(1), 1, 0, false},
        {EViewUpdateHint::PanelDeleted, panel, 0, 1, false},
    };
    for (const SCase& c : cases)
    {
        // The counters run on through the whole test, so each row looks only at the difference it
        // makes.
        const int repaints = m_Host.fullRepaints;
        const int closes = m_Host.closes;
        m_Layout.OnUpdate(static_cast<int32_t>(c.hint), c.object);
        EXPECT_EQ(m_Host.fullRepaints - repaints, c.repaints) << static_cast<int>(c.hint);
        EXPECT_EQ(m_Host.closes - closes, c.closes) << static_cast<int>(c.hint);
        EXPECT_EQ(!m_Layout.GetSelection().empty(), c.selectionKept) << static_cast<int>(c.hint);
    }
    EXPECT_EQ(m_Layout.GetPanel(), nullptr) << "the deleted panel is let go";
}

TEST_F(PanelLayoutTest, StatusPanesDescribeTheHoveredKey)
{
    CPanel* panel = MakePanel(2, 2);
    panel->GetItem(0)->SetFunction(0, eeKey_Take);
    panel->GetItem(0)->SetTargetPage(0, 1);
    panel->EnsurePages();
    panel->GetPage(1)->SetName("Studio");
    m_Layout.SetPage(0);
    m_Layout.MouseMove(40, 40, 0);
    EXPECT_EQ(m_Host.panes[0], std::string(KeyFunctionShortName(eeKey_Take, false)));
    // The goto page has index 1; the pane counts from 1 with two digits and adds the page's name.
    EXPECT_EQ(m_Host.panes[3], "Goto: 02: Studio");
    // Left and top, then width and height: 112 - 32 = 80 and 88 - 32 = 56.
    EXPECT_EQ(m_Host.panes[6], "32, 32 - 80 x 56");
    // x = 130 is in the second key, which starts at 116. Its panes must be emptied, or the text of
    // the first key would stay.
    m_Layout.MouseMove(130, 40, 0);  // a key without a button on the page
    EXPECT_TRUE(m_Host.panes[0].empty());
    EXPECT_TRUE(m_Host.panes[6].empty());
}

TEST_F(PanelLayoutTest, MoveCopyToolExchangesOrCopiesTheButtonsOfThePage)
{
    CPanel* panel = MakePanel(3, 1);
    CPanel_Item* a = panel->GetItem(0);
    CPanel_Item* b = panel->GetItem(1);
    a->SetFunction(0, eeKey_Take);
    b->SetFunction(0, eeKey_Escape);
    m_Layout.SetPage(0);
    m_Layout.Select(a, false, false);
    // The tool stays active after a press: the copy further down uses it without setting it again.
    m_Layout.SetTool(CPanelLayout::kToolMoveCopy);
    m_Layout.MouseDown(130, 40, 0);  // move onto b
    EXPECT_EQ(a->GetFunction(0, true), eeKey_Escape);
    EXPECT_EQ(b->GetFunction(0, true), eeKey_Take);
    // An exchange has to change the button's own link to its key as well as the slots of the two
    // keys.
    EXPECT_EQ(b->GetKey(0, false)->GetItem(), b) << "the button belongs to its new key";
    EXPECT_TRUE(m_Layout.GetSelection().empty()) << "without Ctrl the selection is cleared";
    m_Layout.Select(b, false, false);
    // The third key starts at 32 + 2 * 84 = 200, so x = 210 is inside it. b still has its function
    // afterwards, which tells a copy from an exchange.
    m_Layout.MouseDown(210, 40, eePanelMod_Shift | eePanelMod_Ctrl);  // copy onto the third key
    EXPECT_EQ(panel->GetItem(2)->GetFunction(0, true), eeKey_Take);
    EXPECT_EQ(b->GetFunction(0, true), eeKey_Take);
    EXPECT_EQ(m_Layout.GetCurrent(), panel->GetItem(2)) << "with Ctrl the clicked key is selected";
}

TEST_F(PanelLayoutTest, AFaceIsDrawnIntoTheRecordingPainter)
{
    CPanel* panel = MakePanel(1, 1);
    CPanel_Button* take = panel->GetItem(0)->GetOrCreateKey(0);
    take->SetFunction(eeKey_Take);
    take->SetColours(0x00FF00, 0x202020);
    // The key's own pictures of both classes.
    take->SetOwnPicture(0, CAsset_LcdButtonBitmap::CreateLabel(&m_Root.GetCommissioner(), eeLcdPicture_36x24, "TAKE"));
    take->SetOwnPicture(1, CAsset_LcdButtonBitmap::CreateLabel(&m_Root.GetCommissioner(), eeLcdPicture_64x32, "TAKE"));
    struct SCase
    {
        SScreenRect rect;
        bool active;
        int width;  // of the picture drawn
    };
    // The larger picture is drawn where it fits: 74 x 34 has room for 64 x 32, and a rectangle of
    // exactly 64 x 32 is enough. 60 x 40 is too narrow for it, so the 36 x 24 picture is used.
    const SCase cases[] = {{{0, 0, 74, 34}, false, 64}, {{0, 0, 60, 40}, false, 36}, {{0, 0, 64, 32}, true, 64}};
    for (const SCase& c : cases)
    {
        CRecordingPainter painter;
        take->DrawFace(nullptr, painter, c.rect, 0, c.active);
        const auto mono = painter.OfKind(SPaintOp::eeMono);
        ASSERT_EQ(mono.size(), 1u) << c.rect.right;
        EXPECT_EQ(mono[0].rect.right - mono[0].rect.left, c.width) << c.rect.right;
        EXPECT_GT(mono[0].litPixels, 0) << "the picture's text";
        const auto fills = painter.OfKind(SPaintOp::eeFill);
        ASSERT_FALSE(fills.empty());
        // The background is the first fill and covers the whole rectangle; the picture goes on top
        // of it.
        EXPECT_EQ(fills[0].rect, c.rect);
        EXPECT_EQ(fills[0].color, c.active ? (take->GetActiveBackground() & 0xFFFFFFu) : 0x202020u);
    }
    // A key without any picture is red.
    CPanel_Button* source = panel->GetItem(0)->GetOrCreateKey(0);
    source->SetFunction(eeKey_Source);
    CRecordingPainter painter;
    source->DrawFace(nullptr, painter, {0, 0, 70, 40}, 0, false);
    // The red fill is the only operation: no picture and no text are painted with it.
    ASSERT_EQ(painter.Ops().size(), 1u);
    EXPECT_EQ(painter.Ops()[0].color, paint_color::kRed);
}

TEST_F(PanelLayoutTest, AnLcdFaceShowsItsPictureOnceAtItsOwnSize)
{
    // The display bitmap keeps the picture's negative right of it; a face shows the picture
    // alone, pixel for pixel, in both size classes.
    CPanel* panel = MakePanel(1, 1);
    CPanel_Button* key = panel->GetItem(0)->GetOrCreateKey(0);
    key->SetFunction(eeKey_Take);
    // Pure white on black lets a single comparison per pixel tell lit from unlit.
    key->SetColours(0xFFFFFF, 0x000000);
    for (const int32_t kind : {eeLcdPicture_64x32, eeLcdPicture_36x24})
    {
        auto* picture = static_cast<CAsset_LcdButtonBitmap*>(
            CAsset_LcdButtonBitmap::CreateLabel(&m_Root.GetCommissioner(), kind, "TAKE"));
        // Slot 1 takes the 64 x 32 picture and slot 0 the 36 x 24 one.
        key->SetOwnPicture(kind == eeLcdPicture_64x32 ? 1 : 0, picture);
        const LcdPixelBuffer& pixels = picture->Pixels();
        QImage image(pixels.Width(), pixels.Height(), QImage::Format_RGB32);
        // Gray is not white, so a lit pixel that the face leaves unpainted counts as wrong.
        image.fill(Qt::gray);
        {
            // The inner block ends the QPainter before the pixels of the image are read.
            QPainter qpainter(&image);
            CQtPainter painter(qpainter);
            // The rectangle has exactly the size of the picture, so pixel (x, y) of the image can
            // be compared with pixel (x, y) of the picture.
            key->DrawFace(nullptr, painter, {0, 0, pixels.Width(), pixels.Height()}, 0, false);
        }
        int32_t wrong = 0;
        int32_t lit = 0;
        for (int32_t y = 0; y < pixels.Height(); ++y)
            for (int32_t x = 0; x < pixels.Width(); ++x)
            {
                const bool white = image.pixel(x, y) == qRgb(255, 255, 255);
                lit += pixels.pixels[y][x] ? 1 : 0;
                wrong += white != (pixels.pixels[y][x] != 0) ? 1 : 0;
            }
        // Guards the check below: an empty picture on a black face would have no wrong pixels
        // either.
        EXPECT_GT(lit, 20) << kind;
        EXPECT_EQ(wrong, 0) << "class " << kind << ": the face is not the picture";
    }
}

TEST_F(PanelLayoutTest, DroppedSignalsFillTheKeysOfTheGroupOneEach)
{
    std::vector<CMatrix_Component*> signals;
    for (const char* name : {"CAM 1", "CAM 2", "CAM 3"})
    {
        auto* signal = new CmSignal(&m_Root.GetCommissioner());
        signal->SetName(name);
        m_Root.GetSignals().Add(signal);
        signals.push_back(signal);
    }
    // The list of dragged components is shared beyond this test, so it is emptied before use and
    // again at the end. Drop leaves it as it is, which lets one list serve the three rows.
    ClearDragComponents();
    for (CMatrix_Component* signal : signals)
        AddDragComponent(signal, CPanel_Button::eeAttach_PreferSource);
    struct SCase
    {
        int32_t busyKey;                        // a key that already has an attachment (-1 none)
        std::vector<int32_t> filled;            // keys that got a dragged signal, in order
    };
    // The drop starts at the key under the pointer, key 0, and goes on to the right with one
    // signal per key. A busy key ends it instead of being skipped: with key 1 taken, keys 2 and 3
    // stay empty although two signals are left over.
    const SCase cases[] = {
        {-1, {0, 1, 2}},  // three signals, four free keys: the first three
        {2, {0, 1}},      // the third key is taken: the drop ends before it
        {1, {0}},
    };
    for (const SCase& c : cases)
    {
        CPanel* panel = MakePanel(4, 1);
        for (int32_t i = 0; i < 4; ++i)
            panel->GetItem(i)->SetFunction(0, eeKey_Source);
        // This signal is not in the dragged list, so the busy key is never counted as filled
        // below.
        auto* other = new CmSignal(&m_Root.GetCommissioner());
        m_Root.GetSignals().Add(other);
        if (c.busyKey >= 0)
            panel->GetItem(c.busyKey)->AttachComponent(0, other, 0);
        m_Layout.SetPage(0);
        EXPECT_EQ(m_Layout.DragEnter(40, 40, 0), CPanelLayout::kEffectLink);
        EXPECT_EQ(m_Layout.DragOver(40, 40, 0), CPanelLayout::kEffectLink);
        EXPECT_TRUE(m_Layout.Drop(40, 40, CPanelLayout::kEffectLink));
        std::vector<int32_t> filled;
        for (int32_t i = 0; i < 4; ++i)
        {
            CMatrix_Component* attached = panel->GetItem(i)->GetAttachedComponent(0);
            const auto at = std::find(signals.begin(), signals.end(), attached);
            if (at != signals.end())
            {
                // The number of keys filled so far is the index of the signal expected next: the
                // first filled key must hold the first signal, and so on.
                EXPECT_EQ(at - signals.begin(), static_cast<std::ptrdiff_t>(filled.size())) << "one each, in order";
                filled.push_back(i);
            }
        }
        EXPECT_EQ(filled, c.filled) << c.busyKey;
    }
    // Not over a key, or layout mode: no effect; Ctrl: copy.
    EXPECT_EQ(m_Layout.DragOver(5, 5, 0), CPanelLayout::kEffectNone);
    EXPECT_EQ(m_Layout.DragOver(40, 40, eePanelMod_Ctrl), CPanelLayout::kEffectCopy);
    m_Layout.SetPage(-1);
    EXPECT_EQ(m_Layout.DragOver(40, 40, 0), CPanelLayout::kEffectNone);
    // A key that takes attachments offers the link whatever comes first; the drop then attaches
    // only what a key can hold (a panel is none of it).
    m_Layout.SetPage(0);
    ClearDragComponents();
    AddDragComponent(m_Layout.GetPanel(), 0);
    EXPECT_EQ(m_Layout.DragOver(40, 40, 0), CPanelLayout::kEffectLink);
    // Read before the drop: key 0 still holds a signal from the last row, and a refused drop must
    // not replace or remove it.
    CMatrix_Component* before = m_Layout.GetPanel()->GetItem(0)->GetAttachedComponent(0);
    EXPECT_FALSE(m_Layout.Drop(40, 40, CPanelLayout::kEffectLink));
    EXPECT_EQ(m_Layout.GetPanel()->GetItem(0)->GetAttachedComponent(0), before);
    ClearDragComponents();
}

}  // namespace panel_layout_test
