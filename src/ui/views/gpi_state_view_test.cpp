/*
 * Checks the lamp field at two levels. The layout and colour tests call CLayout and Classify
 * directly with worked pixel values and need no window. The fixture test opens the real view on an
 * example document, changes a state, sends the hint by hand and reads pixels back from the canvas.
 * Since each grab runs a real paint and so records the lamps it draws, the order of grabs in that
 * test is part of what it checks.
 */
#include "ui/views/gpi_state_view.h"

#include <gtest/gtest.h>

#include <QTabBar>

#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "document/gpio_state.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/gpi_view_test_support.h"
#include "ui/views/view_test_support.h"

namespace gpi_state_view_test {

using namespace gpi_state;

TEST(GpiStateLayoutTest, LampsPerLineAndDocumentHeight)
{
    struct SCase
    {
        int width;
        EMode mode;
        int perLine;
        int height;
    };
    // Heights are rows times 12 plus the 32 pixel top: one table at 10 a line needs 6554 rows,
    // both tables at 100 a line need 1311. Widths 191 and 192 sit on either side of the limit for
    // one group.
    const SCase cases[] = {
        {191, eBoth, 0, 0},  // no lamp fits: nothing laid out, the height stays
        {0, eInputs, 0, 0},
        {192, eInputs, 10, 6554 * 12 + 32},
        {352, eOutputs, 20, 3277 * 12 + 32},
        {352, eBoth, 20, 6554 * 12 + 32},
        {1632, eBoth, 100, 1311 * 12 + 32},
    };
    for (const SCase& c : cases)
    {
        CLayout layout;
        layout.Update(c.mode, c.width);
        EXPECT_EQ(layout.GetLampsPerLine(), c.perLine) << c.width;
        EXPECT_EQ(layout.GetHeight(), c.height) << c.width;
        // The point (66, 34) lies in the box of number 0 in every mode, so it is hit exactly when
        // something is laid out.
        EXPECT_EQ(layout.HitTest(66, 34).has_value(), c.perLine > 0) << c.width;
    }
    CLayout kept;
    kept.Update(eInputs, 352);
    const int height = kept.GetHeight();
    // Width 100 fits no lamp, so Update reports no change although the lamps per line drop to 0,
    // which is why the hit test below finds nothing.
    EXPECT_FALSE(kept.Update(eInputs, 100));
    EXPECT_EQ(kept.GetHeight(), height) << "a narrow window leaves the document size";
    EXPECT_FALSE(kept.HitTest(66, 34).has_value());
    EXPECT_TRUE(kept.Update(eBoth, 352)) << "switching to both recomputes the height";
}

TEST(GpiStateLayoutTest, BoxesAndHitsFollowTheGroups)
{
    CLayout both;
    both.Update(eBoth, 352);  // 20 lamps a line
    struct SBoxCase
    {
        int number;
        bool output;
        int x, y;
    };
    const SBoxCase boxes[] = {
        {0, false, 64, 32}, {0, true, 64, 44}, {9, false, 172, 32}, {10, false, 224, 32}, {21, true, 76, 68},
    };
    for (const SBoxCase& c : boxes)
    {
        const SBox box = both.Box(c.number, c.output);
        EXPECT_EQ(box.x, c.x) << c.number;
        EXPECT_EQ(box.y, c.y) << c.number;
    }
    struct SHitCase
    {
        int x, y;
        int number;  // -1 none
        bool output;
    };
    const SHitCase hits[] = {
        {67, 35, 0, false}, {63, 31, 0, false}, {67, 47, 0, true}, {227, 35, 10, false},
        {190, 35, -1, false},  // the gap between two groups
        {79, 71, 21, true},    {40, 40, -1, false},
    };
    for (const SHitCase& c : hits)
    {
        const auto hit = both.HitTest(c.x, c.y);
        // An assertion that ends the test, so a wrong hit or miss is reported with its point
        // before any number is compared.
        ASSERT_EQ(hit.has_value(), c.number >= 0) << c.x << "," << c.y;
        if (hit)
        {
            EXPECT_EQ(hit->number, c.number);
            EXPECT_EQ(hit->output, c.output);
        }
    }
    CLayout outputs;
    outputs.Update(eOutputs, 352);
    ASSERT_TRUE(outputs.HitTest(67, 47).has_value());
    // The same point that hit output 0 in both mode is now in the second line: (47 - 30) / 12 = 1,
    // so number 20.
    EXPECT_EQ(outputs.HitTest(67, 47)->number, 20) << "one line is 12 pixels in outputs mode";
    EXPECT_TRUE(outputs.HitTest(67, 35)->output);
    EXPECT_EQ(outputs.HitTest(67, 35)->number, 0);
}

TEST(GpiStateLayoutTest, LampColours)
{
    struct SCase
    {
        bool state, last, configured, output, logic;
        ELamp lamp;
    };
    // The last case has logic asking for on without a configured GPI and still expects Unused,
    // which pins that the configured test comes before the logic.
    const SCase cases[] = {
        {true, false, true, false, false, ELamp::Changed},  {false, true, false, true, false, ELamp::Changed},
        {true, true, true, false, false, ELamp::On},        {true, true, true, true, true, ELamp::On},
        {true, true, true, true, false, ELamp::OnAgainstLogic},
        {false, false, true, true, true, ELamp::OffWanted}, {false, false, true, false, false, ELamp::Off},
        {false, false, false, false, false, ELamp::Unused}, {false, false, false, true, true, ELamp::Unused},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Classify(c.state, c.last, c.configured, c.output, c.logic), c.lamp)
            << c.state << c.last << c.configured << c.output << c.logic;
}

/// The example studio with input 3 and output 7, opened in the state window.
class GpiStateViewTest : public ::testing::Test
{
protected:
    // The view class is registered and both GPIs are in the matrix before a window opens, so the
    // view's first Rebuild already finds them.
    GpiStateViewTest()
    {
        RegisterGpiStateView();
        gpi_view_test::AddGpi(m_Document.GetMatrix(), CGpi::kInput, 3, "In 3");
        gpi_view_test::AddGpi(m_Document.GetMatrix(), CGpi::kOutput, 7, "Out 7");
    }
    // Runs the editor command and then looks among the document's views for the first of the right
    // type. Returns null after recording a failure, so callers must check the result before using
    // it.
    CView_GPIs* Open()
    {
        EXPECT_TRUE(GetEditorDocument().OnCommand(23735));
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* found = dynamic_cast<CView_GPIs*>(view))
                return found;
        ADD_FAILURE() << "no GPI state view";
        return nullptr;
    }
    // Reads the middle pixel of the 7 x 7 lamp, which holds the fill and not the black outline.
    // The grab paints the canvas, so calling this on a changed lamp uses up its red phase.
    QColor Centre(CView_GPIs& view, int number, bool output)
    {
        const SBox box = view.Layout().Box(number, output);
        return view.Canvas()->grab(QRect(box.x, box.y, box.size, box.size)).toImage().pixelColor(3, 3);
    }

    // Must be declared before m_Document, which refers to the document inside it.
    view_test::CExampleDocument m_Example{4};
    CMatrix_Document& m_Document = m_Example.Document();
};

TEST_F(GpiStateViewTest, AChangeShowsRedOnceThenSteadyAfterTheSecond)
{
    CView_GPIs* view = Open();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetParentFrame()->windowTitle(), "GP-I/O States");
    auto* family = dynamic_cast<CFrame_Family*>(view->GetParentFrame());
    ASSERT_NE(family->GetTopTabCtrl(), nullptr);
    EXPECT_EQ(family->GetTopTabCtrl()->tabText(2), "Both");
    // Widens the window and lets the pending events run, so the layout is in place before boxes
    // are computed and pixels read.
    view->GetParentFrame()->resize(560, 300);
    editor_test::Drain();
    ASSERT_GT(view->Layout().GetLampsPerLine(), 0);
    // Blue rather than red, since opening the window took the current levels as already drawn.
    EXPECT_EQ(Centre(*view, 3, false), QColor(0, 32, 192)) << "a configured input that is off";
    EXPECT_EQ(Centre(*view, 4, false), view->palette().button().color()) << "no GPI with that number";

    SGpioState* entry = m_Document.LookupGpiState(0, 3);
    // The new level is applied at a time later than the entry's last one; a refused change would
    // make the colour checks below meaningless, hence the assertion.
    ASSERT_TRUE(entry->Apply(1, entry->GetAppliedTime() + 10'000));
    // Sends the "GPIs changed" hint directly, which starts the settle timer checked next.
    view->OnUpdate(nullptr, 29, nullptr);
    EXPECT_TRUE(view->SettleTimer().isActive());
    EXPECT_EQ(view->SettleTimer().interval(), 1000);
    // One paint shows the change red; the picture is kept for people to look at.
    const QImage changed = view->Canvas()->grab(QRect(0, 0, 540, 260)).toImage();
    const SBox box = view->Layout().Box(3, false);
    EXPECT_EQ(changed.pixelColor(box.x + 3, box.y + 3), QColor(255, 0, 0)) << "red at once";
    snapshot_test::SaveImage(changed, "gpi_states_changed");
    // Called directly instead of waiting for the timer, which is still running and must be stopped
    // by the call.
    view->OnSettleTimer();  // the second after the last change
    EXPECT_FALSE(view->SettleTimer().isActive());
    // Green needs the earlier grab: that paint recorded input 3 as on, so this one finds no
    // difference.
    EXPECT_EQ(Centre(*view, 3, false), QColor(0, 255, 0)) << "steady green";
    snapshot_test::Save(*view->GetParentFrame(), "gpi_states_steady");

    // Output 5 has no GPI, yet its lamp can be clicked: the hit test knows only positions. The
    // point (10, 10) is outside the field and must report no hit.
    EXPECT_TRUE(view->ClickAt(QPoint(view->Layout().Box(5, true).x + 3, view->Layout().Box(5, true).y + 3)));
    EXPECT_FALSE(view->ClickAt(QPoint(10, 10)));
    // Goes through the tab bar's signal, so it covers the connection made in OnInitialUpdate and
    // the match between tab index 1 and eInputs.
    family->GetTopTabCtrl()->setCurrentIndex(1);
    EXPECT_EQ(view->Layout().GetMode(), eInputs);
}

}  // namespace gpi_state_view_test
