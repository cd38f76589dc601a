/*
 * Checks the scroll bar's range rule and late enabling, the tool bar's faces, and the tool tip's
 * texts and timing. The timer handlers are called directly after checking that the timer is set,
 * so the tests do not wait 50 or 700 ms. Pointer activity is imitated by events sent straight to
 * the controls, which pass through the tip's event filter before sendEvent returns.
 */
#include "ui/controls/window_kit.h"

#include <gtest/gtest.h>

#include <QHoverEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "app/editor/editor_test_support.h"

namespace window_kit_test {

TEST(ScrollBarExTest, DisabledWhileTheRangeIsShorterAndAppliedLate)
{
    struct Case
    {
        bool requested;
        int minimum, maximum, length;
        bool shown;
    };
    // The last two cases fix the boundary: 10..209 spans 199, shorter than 200, while 10..210
    // spans exactly 200 and is enabled. The 0..0 case shows that an empty range is exempt.
    const Case cases[] = {{true, 0, 150, 200, false}, {true, 0, 300, 200, true}, {true, 0, 0, 200, true},
                          {false, 0, 300, 200, false}, {true, 10, 209, 200, false}, {true, 10, 210, 200, true}};
    for (const Case& c : cases)
        EXPECT_EQ(ScrollBarShownEnabled(c.requested, c.minimum, c.maximum, c.length), c.shown)
            << c.minimum << ".." << c.maximum << " on " << c.length;

    editor_test::App();
    CScrollBarEx bar(Qt::Horizontal);
    bar.resize(200, 16);
    // With QScrollBar's default page step of 10, the rule sees 0..310 against a length of 200.
    bar.setRange(0, 300);
    bar.setEnabled(false);
    bar.RequestEnabled(true);
    EXPECT_FALSE(bar.isEnabled()) << "not at once";
    EXPECT_EQ(bar.TimerInterval(), 50);
    bar.RequestEnabled(false);
    bar.RequestEnabled(true);  // within 50 ms: the last wins
    bar.OnTimer();
    EXPECT_TRUE(bar.isEnabled());
    bar.setRange(0, 150);
    // A new request is needed, since changing the range does not by itself evaluate the rule
    // again: 0..160 is now shorter than 200.
    bar.RequestEnabled(true);
    bar.OnTimer();
    EXPECT_FALSE(bar.isEnabled()) << "shorter than the bar";
}

TEST(TrueColorToolBarTest, FacesFromTheBitmaps)
{
    editor_test::App();
    SetMainToolBarPictures(
        [](int) {
            QPixmap p(24, 24);
            p.fill(Qt::red);
            return p;
        },
        20);
    CControl_TrueColorToolBar bar;
    for (int i = 0; i < 20; ++i)
        bar.addAction(QString::number(i));
    EXPECT_TRUE(bar.LoadTrueColorToolBar(24, 443, 446, 445));
    // Twenty pictures of 24 pixels make the strip, and cutting it at the same width gives twenty
    // back.
    EXPECT_EQ(bar.ImageCount(0), 20) << "a strip 480 pixels wide in 24-pixel buttons";
    EXPECT_EQ(bar.ImageCount(2), 20);
    EXPECT_FALSE(bar.actions()[3]->icon().isNull());
    // An unknown normal id yields a null strip and so a failure; the two zeros are skipped and
    // play no part in the result.
    EXPECT_FALSE(bar.LoadTrueColorToolBar(24, 999, 0, 0));
}

TEST(ToolTipTest, TextsFromTheParentOrTheStringTable)
{
    editor_test::App();
    QWidget dialog;
    auto* drop = new QLineEdit(&dialog);
    auto* name = new QLineEdit(&dialog);
    auto* other = new QLineEdit(&dialog);
    // Declared after the dialog so that it is destroyed first. Create makes it the dialog's child,
    // and a dialog dying earlier would try to delete an object on the stack.
    CxToolTip tip;
    ASSERT_TRUE(tip.Create(&dialog, [drop](QWidget* c) { return c == drop ? QString("This DropZone is <b>empty</b>.") : QString(); }));
    tip.AddControlTip(drop);
    tip.AddControlTip(other);
    tip.AddTextTip(name, 999999);  // no such string
    EXPECT_EQ(tip.TipText(drop), "This DropZone is <b>empty</b>.");
    EXPECT_EQ(tip.TipText(name), "<b>Error</b>");
    EXPECT_EQ(tip.TipText(other), "<b>Error</b>") << "the parent had nothing to say";
    // The dialog itself was never added, so it gets an empty text rather than the error text.
    EXPECT_TRUE(tip.TipText(&dialog).isEmpty());
}

TEST(ToolTipTest, ATipShowsAfterThePointerRests700MsOnItsControl)
{
    editor_test::App();
    QWidget dialog;
    dialog.resize(300, 100);
    auto* drop = new QLineEdit(&dialog);
    drop->setGeometry(10, 10, 120, 24);
    auto* plain = new QLineEdit(&dialog);
    plain->setGeometry(150, 10, 120, 24);
    CxToolTip tip;
    ASSERT_TRUE(tip.Create(&dialog, [](QWidget*) { return QString("This DropZone is <b>empty</b>."); }));
    tip.AddControlTip(drop);
    // OnWaitTimer shows nothing for a control that is not visible, so the dialog has to be on
    // screen.
    dialog.show();
    // Sends a hover event at a position local to the control, with the matching global one; the
    // filter runs before this returns.
    const auto hover = [](QWidget* control, QEvent::Type type, QPoint at) {
        QHoverEvent event(type, at, control->mapToGlobal(at), QPoint(-1, -1));
        QCoreApplication::sendEvent(control, &event);
    };
    hover(drop, QEvent::HoverEnter, QPoint(5, 5));
    hover(drop, QEvent::HoverMove, QPoint(8, 6));
    EXPECT_TRUE(tip.IsWaitActive());
    EXPECT_EQ(tip.WaitInterval(), 700);
    EXPECT_EQ(tip.GetHotControl(), drop);
    // The application's own tip event comes to nothing: the wait decides.
    QHelpEvent early(QEvent::ToolTip, QPoint(8, 6), drop->mapToGlobal(QPoint(8, 6)));
    QCoreApplication::sendEvent(drop, &early);
    EXPECT_FALSE(QToolTip::isVisible());
    // Stands in for the timeout. The hot control is still set from the moves above, so the tip
    // appears for it.
    tip.OnWaitTimer();  // 700 ms without a move
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "This DropZone is <b>empty</b>.");
    // Leaving ends the tip and the wait; a control without a tip starts none.
    hover(drop, QEvent::HoverLeave, QPoint(-1, -1));
    EXPECT_FALSE(tip.IsWaitActive());
    EXPECT_EQ(tip.GetHotControl(), nullptr);
    // This control has no event filter installed, so the tip does not hear of the move at all.
    hover(plain, QEvent::HoverMove, QPoint(5, 5));
    EXPECT_FALSE(tip.IsWaitActive());
    // A press while waiting: no tip.
    hover(drop, QEvent::HoverMove, QPoint(8, 6));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(8, 6), drop->mapToGlobal(QPointF(8, 6)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The press stops the wait and clears the hot control, while the filter still lets the line
    // edit receive it.
    QCoreApplication::sendEvent(drop, &press);
    EXPECT_FALSE(tip.IsWaitActive());
    // QToolTip is shared by the application, so a tip left open could disturb a later test.
    QToolTip::hideText();
}

}  // namespace window_kit_test
