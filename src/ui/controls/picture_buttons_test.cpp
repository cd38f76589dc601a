/*
 * Exercises the dialogs' picture buttons and the fader window with synthetic clicks and direct
 * timer calls, then checks their state, some painted pixels and the calls that reached the
 * connector. The pop-up tests click a button's arrow, reach the grid through GetPicker and click a
 * cell or row whose place is computed from that grid's own layout, so they do not depend on fixed
 * pop-up coordinates. Posted events have to be drained after a choice or a close before results
 * are read, since the notification is posted and the picker pointer clears when the pop-up is
 * destroyed.
 */
#include "ui/controls/picture_buttons.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QTest>

#include "app/editor/editor_test_support.h"
#include "app/editor/shared_fonts.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"
#include "ui/controls/color_dialog_test_support.h"
#include "ui/controls/fader.h"
#include "ui/controls/grid_pickers.h"
#include "ui/controls/snapshot_test_support.h"

namespace picture_buttons_test {

// Supplies a shown, active dialog as the parent of the buttons. Each test's button is a local
// variable, so it is destroyed, and leaves its parent, before the dialog is.
class PictureButtonsTest : public ::testing::Test
{
protected:
    PictureButtonsTest()
    {
        editor_test::App();
        CreateSharedFonts();
        m_Dialog.resize(300, 200);
        m_Dialog.move(100, 100);
        m_Dialog.show();
        QApplication::setActiveWindow(&m_Dialog);
    }
    static void Drain() { editor_test::Drain(); }

    // Members are constructed in the order of declaration, so this reference has to stay above
    // m_Dialog: a QWidget must not be created before the QApplication exists.
    QApplication& m_App = editor_test::App();  // before any widget
    QWidget m_Dialog;
};

// One button is put through all the cases, so each case sets its parts and its show-text state
// again. The expected counts show that the table for a background colour has one entry more (21)
// than the one for a text colour (20).
TEST_F(PictureButtonsTest, ColorButtonArrowsOpenTheGridOnTheirPart)
{
    CControl_ColorButton button(&m_Dialog);
    button.setGeometry(10, 10, 120, 24);
    button.show();
    int chosen = 0;
    QObject::connect(&button, &CControl_ColorButton::ColorChosen, [&chosen] { ++chosen; });
    struct Case
    {
        const char* name;
        bool twoPart, showText;
        QPoint click;
        size_t entries;
        bool background;
    };
    // The button is 120 x 24, so x = 112 lies in the arrow column at the right. In two-part mode y
    // = 4 hits the upper arrow (text) and y = 20 the lower one (background). Zero entries mean
    // that no grid may open.
    const Case cases[] = {
        {"single, show-text off", false, false, {112, 12}, 21, true},
        {"single, show-text on", false, true, {112, 12}, 20, false},
        {"two-part, background arrow", true, false, {112, 20}, 21, true},
        {"two-part, text arrow", true, false, {112, 4}, 20, false},
        {"click on the colour area", false, true, {40, 12}, 0, false},
    };
    for (const Case& c : cases)
    {
        button.Init("Name", c.twoPart, true);
        button.SetShowText(c.showText);
        QTest::mouseClick(&button, Qt::LeftButton, {}, c.click);
        CWnd_ColorPicker* picker = button.GetPicker();
        if (c.entries == 0)
        {
            EXPECT_EQ(picker, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(picker, nullptr) << c.name;
        EXPECT_EQ(button.GetColorTable().size(), c.entries) << c.name;
        EXPECT_EQ(button.IsBackgroundChosen(), c.background) << c.name;
        EXPECT_TRUE(picker->isVisible());
        EXPECT_EQ(picker->GetGrid().columns, 5) << c.name;
        // The pop-up must be gone before the next case: the last case expects a null picker, and
        // one left over from here would make it fail.
        picker->close();
        Drain();
    }

    // Choosing cell 4 sets the edited colour (the text colour here) to table entry 4.
    button.Init("Name", false, true);
    button.SetShowText(true);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(112, 12));
    CWnd_ColorPicker* picker = button.GetPicker();
    ASSERT_NE(picker, nullptr);
    snapshot_test::Save(*picker, "color_grid");
    // The cell's rectangle has exclusive edges; ToQRect turns it into a QRect, whose centre is a
    // point well inside the cell.
    const QRect cell = ToQRect(PickerCell(picker->GetGrid(), 4, true));
    QTest::mouseClick(picker, Qt::LeftButton, {}, cell.center());
    Drain();
    EXPECT_EQ(button.GetTextColor(), DefaultColorTable()[4]);
    // The four grids closed in the loop made no choice, so the count is 1 only if closing alone
    // does not notify.
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(button.GetPicker(), nullptr) << "the grid ends itself after a choice";
}

// Checks the repaint counter first, then the look of a button without a background colour. The
// counter is compared with a reading taken after the first SetBkColor, so repaints caused by the
// set-up do not matter.
TEST_F(PictureButtonsTest, SettingTheSameColourDoesNotRepaintAndNoColourIsDrawnCrossed)
{
    CControl_ColorButton button(&m_Dialog);
    button.setGeometry(10, 40, 120, 24);
    button.Init("", true, false);
    button.SetShowText(false);
    button.SetBkColor(0xFF00FF00);
    const int repaints = button.GetColorRepaints();
    button.SetBkColor(0xFF00FF00);
    EXPECT_EQ(button.GetColorRepaints(), repaints);
    button.SetBkColor(0);  // no colour
    button.show();
    const QImage image = button.grab().toImage();
    // The layout is computed for the same size and two-part setting as the button above; if one
    // changes, the other must too, or the sampled pixels belong to another part.
    const SColorButtonParts parts = ColorButtonParts(120, 24, true);
    // The lower left of the area lies off the diagonal and shows the white ground, while its top
    // left corner is where the diagonal starts.
    EXPECT_EQ(image.pixelColor(parts.colorArea.left + 1, parts.colorArea.bottom - 2), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(parts.colorArea.left, parts.colorArea.top), QColor(Qt::black))
        << "the diagonal";
}

// Each case gives the button two known colours, answers the colour dialog through a replaceable
// runner and checks both colours afterwards. An arrow must change its own colour only, and Cancel
// must change neither.
TEST_F(PictureButtonsTest, OtherOpensQtsColourDialogOnTheEditedColourAndOkWritesItBack)
{
    CControl_ColorButton button(&m_Dialog);
    button.setGeometry(10, 10, 120, 24);
    button.show();
    int notified = 0;
    QObject::connect(&button, &CControl_ColorButton::ColorChosen, [&notified] { ++notified; });
    const color_dialog_test::ScopedColorDialogRunner reset;  // cases set their own runner
    constexpr ColorValue kText = 0xFF302010;
    constexpr ColorValue kBackground = 0xFF605040;
    const QColor picked(1, 2, 3);
    // Comparisons use the colour word of the picked colour, so the test needs no knowledge of the
    // word's channel order.
    const ColorValue kPicked = FromQColor(picked);
    enum class EAnswer { Ok, Cancel, Nobody };
    struct SCase
    {
        const char* name;
        bool twoPart, showText;
        QPoint arrow;
        EAnswer answer;
        bool background;  // the colour edited (else the text colour)
    };
    const SCase cases[] = {
        {"single, show-text on", false, true, {112, 12}, EAnswer::Ok, false},
        {"single, show-text off", false, false, {112, 12}, EAnswer::Ok, true},
        {"two-part, text arrow", true, true, {112, 4}, EAnswer::Ok, false},
        {"two-part, background arrow with the text shown", true, true, {112, 20}, EAnswer::Ok, true},
        {"two-part, background arrow, Cancel", true, true, {112, 20}, EAnswer::Cancel, true},
        {"single, show-text on, Cancel", false, true, {112, 12}, EAnswer::Cancel, false},
        {"nobody to answer (offscreen): Cancel", true, false, {112, 4}, EAnswer::Nobody, false},
    };
    for (const SCase& c : cases)
    {
        button.Init("Name", c.twoPart, true);
        button.SetShowText(c.showText);
        button.SetColors({kText, kBackground});
        // A fresh vector for each case, so a colour added by an earlier Ok cannot satisfy a later
        // check.
        std::vector<ColorValue> additional;
        button.SetAdditionalColors(&additional);
        int asked = 0;
        QColor initial;
        // The runner captures this iteration's locals by reference, so it must not be called after
        // the iteration ends; the next case replaces it before it clicks. Its return value stands
        // for the dialog's answer: true is Ok, false is Cancel. A null runner is the case in which
        // nobody can answer.
        if (c.answer == EAnswer::Nobody)
            CWnd_ColorPicker::SetColorDialogRunner(nullptr);
        else
            CWnd_ColorPicker::SetColorDialogRunner([&, ok = c.answer == EAnswer::Ok](QColorDialog& dialog) {
                ++asked;
                initial = dialog.currentColor();
                dialog.setCurrentColor(picked);
                return ok;
            });
        notified = 0;
        QTest::mouseClick(&button, Qt::LeftButton, {}, c.arrow);
        CWnd_ColorPicker* picker = button.GetPicker();
        ASSERT_NE(picker, nullptr) << c.name;
        // PickerOtherRow is used for the next click, so the row has to exist; without it the click
        // would land somewhere meaningless.
        ASSERT_TRUE(picker->GetGrid().other) << c.name;
        QTest::mouseClick(picker, Qt::LeftButton, {}, ToQRect(PickerOtherRow(picker->GetGrid())).center());
        Drain();
        EXPECT_EQ(button.GetPicker(), nullptr) << c.name << ": the grid closed";
        const bool ok = c.answer == EAnswer::Ok;
        if (c.answer != EAnswer::Nobody)
        {
            EXPECT_EQ(asked, 1) << c.name;
            EXPECT_EQ(initial, ToQColor(c.background ? kBackground : kText)) << c.name << ": opened on the edited colour";
        }
        // The && binds before the ?:, so the picked colour is expected only after Ok and only on
        // the edited side. For the two-part text arrow with Ok, the text becomes kPicked and the
        // background stays kBackground.
        EXPECT_EQ(button.GetBkColor(), ok && c.background ? kPicked : kBackground) << c.name;
        EXPECT_EQ(button.GetTextColor(), ok && !c.background ? kPicked : kText) << c.name;
        EXPECT_EQ(notified, ok ? 1 : 0) << c.name;
        EXPECT_EQ(additional, ok ? std::vector<ColorValue>{kPicked} : std::vector<ColorValue>{})
            << c.name << ": a colour outside the table is offered next time";
        // The button keeps only the pointer, and the vector dies at the end of this iteration
        // while the button lives on, so it is detached here.
        button.SetAdditionalColors(nullptr);
    }
}

// The button is not told through Init to hide the "Other..." row; its absence has to follow from
// SetColorTable itself.
TEST_F(PictureButtonsTest, ColorTableOfItsOwnHasNoOtherRow)
{
    CControl_ColorButton button(&m_Dialog);
    button.setGeometry(10, 10, 120, 24);
    button.show();
    button.SetColorTable({0xFF0000FF, 0xFF00FF00, 0xFFFF0000});
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(112, 12));
    ASSERT_NE(button.GetPicker(), nullptr);
    EXPECT_EQ(button.GetPicker()->GetGrid().entries, 3);
    EXPECT_FALSE(button.GetPicker()->GetGrid().other);
    button.GetPicker()->close();
    Drain();
}

// On the 80-pixel-wide button x = 20 is over the image and x = 70 over the arrow. Cell numbers
// equal image indices, so a click on cell 3 must give image 3.
TEST_F(PictureButtonsTest, IconButtonChoosesFromItsGrid)
{
    CControl_IconButton button(&m_Dialog);
    button.setGeometry(10, 70, 80, 24);
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(20, 12));
    EXPECT_EQ(button.GetPicker(), nullptr) << "only the arrow opens the grid";
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(70, 12));
    CWnd_IconPicker* picker = button.GetPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->GetGrid().entries, static_cast<int>(EditorIconSet().size()));
    snapshot_test::Save(*picker, "icon_grid");
    QTest::mouseClick(picker, Qt::LeftButton, {}, ToQRect(PickerCell(picker->GetGrid(), 3, false)).center());
    Drain();
    EXPECT_EQ(button.GetImage(), 3);
}

// The pictures differ in one pixel, red for normal and blue for selected, so that pixel tells
// which one is in use.
TEST_F(PictureButtonsTest, BitmapButtonTogglesOnlyWhenReleasedOverIt)
{
    CControl_TransparentBitmapButton button(&m_Dialog);
    QImage normal(16, 16, QImage::Format_RGB32);
    // Equals kBitmapMaskColour channel for channel (red 0, green 128, blue 128); the RGB32 format
    // stores it exactly, as the mask needs.
    normal.fill(QColor(0, 128, 128));  // all transparent colour
    normal.setPixelColor(8, 8, Qt::red);
    QImage selected = normal;
    selected.setPixelColor(8, 8, Qt::blue);
    button.SetBitmaps(normal, selected, {}, {});
    button.setGeometry(10, 100, 16, 16);
    button.show();
    const QImage drawn = button.grab().toImage();
    EXPECT_EQ(drawn.pixelColor(0, 0), button.palette().color(QPalette::Button)) << "0x808000 shows the face";
    EXPECT_EQ(drawn.pixelColor(8, 8), QColor(Qt::red));
    QTest::mouseMove(&button, QPoint(8, 8));
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_TRUE(button.IsToggled());
    EXPECT_EQ(button.CurrentBitmap().pixelColor(8, 8), QColor(Qt::blue));
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(8, 8));
    // The button is 16 x 16, so (40, 40) is outside it. A toggle here would turn the state back to
    // false, which the next check would catch.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(40, 40));  // released elsewhere
    EXPECT_TRUE(button.IsToggled());
}

// Adds a shown owner window to the gadget tree fixture, whose parameters and recording connector
// the fader test uses.
class FaderTest : public gadget_test::CGadgetTreeFixture
{
protected:
    FaderTest()
    {
        editor_test::App();
        CreateSharedFonts();
        m_Owner.resize(300, 600);
        m_Owner.show();
    }
    QApplication& m_App = editor_test::App();  // before any widget
    QWidget m_Owner;
};

// Calls OnTimer by hand instead of waiting, so the idle time is counted in ticks.
TEST_F(FaderTest, StartsAtTheValueWritesWithinATickAndHidesWhenIdle)
{
    CGadget_Parameter* level = MakeParameter(1, "Level");
    level->SetRange(0.0, 100.0);
    level->ReportIntegerValue(80);
    CWnd_Slider slider(&m_Owner);
    ASSERT_TRUE(slider.Create());
    slider.Show(level, QRect(0, 200, 180, 18));
    EXPECT_TRUE(slider.isVisible());
    EXPECT_EQ(slider.size(), QSize(120, 400));
    // The slider runs against the value: position = 100 - value, so 80 gives 20, and position 30
    // below gives 70.
    EXPECT_EQ(slider.GetSlider()->value(), 20);
    EXPECT_EQ(slider.TimerInterval(), 200);
    EXPECT_TRUE(slider.IsTimerActive());
    snapshot_test::Save(slider, "fader");

    slider.GetSlider()->setSliderPosition(30);  // the thumb dragged
    EXPECT_EQ(slider.GetModel().GetValue(), 70);
    // Discards the calls recorded so far, so that the next Take returns those of the one tick.
    m_Connector.Take();
    slider.OnTimer();
    const std::vector<std::string> calls = m_Connector.Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Integer dev1/Level 70");
    level->ReportIntegerValue(70);
    // Starts at 1 for the tick that wrote the value; 20 idle ticks follow, which makes 21. The
    // limit of 100 ends the loop if the window never hides.
    int ticks = 1;
    while (slider.isVisible() && ticks < 100)
    {
        slider.OnTimer();
        ++ticks;
    }
    EXPECT_EQ(ticks, 21) << "20 ticks of 200 ms: 4 s after the last change";
    EXPECT_FALSE(slider.IsTimerActive());
    EXPECT_EQ(slider.GetParameter(), nullptr) << "hiding forgets the parameter";
    // Steps past the ends stay in the range.
    level->ReportIntegerValue(100);
    // The parameter was forgotten on hiding, so it is passed again. Value 100 puts the slider at
    // position 0, from where a step down has nowhere to go.
    slider.Show(level, QRect(0, 200, 180, 18));
    slider.GetSlider()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(slider.GetModel().GetValue(), 100);
}

}  // namespace picture_buttons_test
