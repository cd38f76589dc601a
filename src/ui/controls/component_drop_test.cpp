/*
 * Tests the drop field at two levels: the rules alone, with plain rule objects, and whole buttons
 * on a shown dialog that are driven by drag calls, hover events and mouse clicks. The fixture
 * creates the signals and the buttons and separates them again before the signals are deleted.
 * Since Changed is posted, the tests drain the event queue before they count it.
 */
#include "ui/controls/component_drop.h"

#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QHoverEvent>
#include <QTest>
#include <QToolTip>

#include "app/editor/editor_test_support.h"
#include "model/model_test_support.h"
#include "model/node.h"
#include "panels/model/panel.h"
#include "timing/gpi.h"
#include "ui/controls/snapshot_test_support.h"

namespace component_drop_test {

// Buttons are children of the dialog, which deletes them; m_Buttons only remembers them for the
// clean-up in the destructor.
class ComponentDropTest : public model_test::SignalFixture<CmSignal>
{
protected:
    ComponentDropTest()
    {
        editor_test::App();
        m_Dialog.resize(400, 200);
        m_Dialog.show();
    }
    ~ComponentDropTest() override
    {
        // The buttons must let go of their components before DeleteAll removes the model objects.
        // The dialog and its buttons live on until the members are destroyed, after this body.
        for (CControl_ComponentDrop* b : m_Buttons)
            b->SetComponent(nullptr, 0);
        DeleteAll();
    }
    CControl_ComponentDrop* Button(int y)
    {
        auto* button = new CControl_ComponentDrop(&m_Dialog);
        // Each button is 200 x 22, and the mouse positions in the tests rely on that size.
        button->setGeometry(10, y, 200, 22);
        button->show();
        m_Buttons.push_back(button);
        return button;
    }

    // Members are initialised in declaration order, before the constructor body runs, so the
    // application has to be declared ahead of the dialog.
    QApplication& m_App = editor_test::App();  // before any widget
    QWidget m_Dialog;
    std::vector<CControl_ComponentDrop*> m_Buttons;
};

TEST_F(ComponentDropTest, AcceptedAndRejectedClasses)
{
    CmSignal* signal = MakeSignal("CAM 1");
    CmLayer layer(Commissioner());
    struct Case
    {
        const char* name;
        std::vector<const CRuntimeClass*> accepted, rejected;
        bool signalOk, layerOk;
    };
    // Each row gives the accepted and the rejected classes, then the expected answer for a signal
    // and for a layer. The third row accepts a base class and rejects a class derived from it, so
    // the rejection has to win.
    const Case cases[] = {
        {"nothing named: anything", {}, {}, true, true},
        {"signals only", {CmSignal::GetThisClass()}, {}, true, false},
        {"components but no signals", {CMatrix_Component::GetThisClass()}, {CmSignal::GetThisClass()}, false, true},
        {"rejected only", {}, {CmLayer::GetThisClass()}, true, false},
    };
    for (const Case& c : cases)
    {
        CComponentDropRules rules;
        for (const CRuntimeClass* cls : c.accepted)
            rules.AcceptClass(cls);
        for (const CRuntimeClass* cls : c.rejected)
            rules.RejectClass(cls);
        EXPECT_EQ(rules.IsAcceptable(signal), c.signalOk) << c.name;
        EXPECT_EQ(rules.IsAcceptable(&layer), c.layerOk) << c.name;
        EXPECT_FALSE(rules.IsAcceptable(nullptr)) << c.name;
    }
    // Accepting after a rejection moves the class over.
    CComponentDropRules rules;
    // The rejection would win if the class stayed in both lists, so a positive answer shows that
    // AcceptClass took it out of the rejected one.
    rules.RejectClass(CmSignal::GetThisClass());
    rules.AcceptClass(CmSignal::GetThisClass());
    EXPECT_TRUE(rules.IsAcceptable(signal));
}

TEST_F(ComponentDropTest, KindListsAndTips)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const CRuntimeClass*, int>> accepted;
        std::string list;
    };
    // The number beside a class is the mode. Mode 0 leaves both flags at their initial true, which
    // is why CGpi alone gives "GPI or GPO" in the fifth row.
    const Case cases[] = {
        {"none", {}, "&nbsp;<b>anything</b>"},
        {"three", {{CmSignal::GetThisClass(), 0}, {CmNode::GetThisClass(), 0}, {CPanel::GetThisClass(), 0}},
         " a <b>Signal</b>, a <b>Crosspoint</b> or a <b>Panel</b>"},
        {"GPI input", {{CGpi::GetThisClass(), 1}}, " a <b>GPI</b>"},
        {"GPO output", {{CGpi::GetThisClass(), 2}}, " a <b>GPO</b>"},
        {"both", {{CGpi::GetThisClass(), 0}}, " a <b>GPI</b> or a <b>GPO</b>"},
        {"other classes by name", {{CMatrix_Component::GetThisClass(), 0}, {CmLayer::GetThisClass(), 0}},
         " a <b>CMatrix_Component</b> or a <b>CmLayer</b>"},
    };
    for (const Case& c : cases)
    {
        // A new rule set for each row, because the GPI and GPO flags carry over between calls.
        CComponentDropRules rules;
        for (const auto& [cls, mode] : c.accepted)
            rules.AcceptClassWithMode(cls, mode);
        EXPECT_EQ(rules.KindList(), c.list) << c.name;
    }
    CComponentDropRules rules;
    rules.AcceptClass(CmSignal::GetThisClass());
    // The space sits inside the bold tag before "into", as ToolTip's final replacement puts it.
    EXPECT_EQ(rules.ToolTip(nullptr, true),
              "This DropZone is <b>empty</b>.<br><hr color=#000080><br>You may drag and drop a <b>Signal </b>into "
              "this field.<br>");
    EXPECT_NE(rules.ToolTip(nullptr, false).find("<br>When enabled, you may drag and drop a"), std::string::npos);
    EXPECT_EQ(HtmlEscape("A<B & \"C\">"), "A&lt;B &amp; &quot;C&quot;&gt;");
}

TEST_F(ComponentDropTest, NamesInTheTipShowAsTyped)
{
    struct SCase
    {
        const char* name;
        const char* shown;  // as the tip's HTML holds it
    };
    // The last name has nothing to escape and shows that ordinary names pass unchanged.
    const SCase cases[] = {
        {"<b>x", "&lt;b&gt;x"},
        {"A & B", "A &amp; B"},
        {"\"Studio\" <1>", "&quot;Studio&quot; &lt;1&gt;"},
        {"CAM 1", "CAM 1"},
    };
    CControl_ComponentDrop* button = Button(10);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CmSignal* signal = MakeSignal(c.name);
        button->SetComponent(signal, 0);
        const std::string tip = button->ToolTipText().toStdString();
        EXPECT_NE(tip.find(std::string("Signal:<t><b>") + c.shown + "</b>"), std::string::npos) << tip;
        // For "CAM 1" the raw and the escaped text are equal, so searching for the raw name would
        // find it rightly; the check applies only to names that escaping changes.
        if (std::string(c.name) != c.shown)
        {
            EXPECT_EQ(tip.find(c.name), std::string::npos) << "the raw name is not in the HTML";
        }
        // Empties the field before the next round creates another signal.
        button->SetComponent(nullptr, 0);
    }
}

TEST_F(ComponentDropTest, TheTipWaits700MillisecondsOnTheButton)
{
    CControl_ComponentDrop* button = Button(10);
    button->SetComponent(MakeSignal("<b>x"), 0);
    // Qt's own tip event is taken: nothing shows on the application's delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(button, &help);
    EXPECT_FALSE(QToolTip::isVisible());
    // The hover event is sent directly, so the test does not depend on where the real pointer is.
    QHoverEvent enter(QEvent::HoverEnter, QPointF(20, 10), QPointF(button->mapToGlobal(QPoint(20, 10))), QPointF());
    QCoreApplication::sendEvent(button, &enter);
    CxToolTip& tip = button->ToolTip();
    EXPECT_TRUE(tip.IsWaitActive());
    EXPECT_EQ(tip.WaitInterval(), 700);
    EXPECT_EQ(tip.GetHotControl(), button);
    EXPECT_FALSE(QToolTip::isVisible());
    // Calls the timer handler itself instead of waiting, which keeps the test quick and
    // independent of timing.
    tip.OnWaitTimer();  // 700 ms at rest
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), button->ToolTipText());
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(), QPointF(20, 10));
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_FALSE(tip.IsWaitActive());
    // QToolTip is shared by the whole application, so a tip left open could disturb later
    // visibility checks.
    QToolTip::hideText();
}

TEST_F(ComponentDropTest, ThreeDraggedSignalsFillThreeButtonsInDragOrder)
{
    std::vector<CmSignal*> signals = {MakeSignal("CAM 1"), MakeSignal("CAM 2"), MakeSignal("CAM 3")};
    std::vector<CControl_ComponentDrop*> buttons = {Button(10), Button(40), Button(70)};
    int changes = 0;
    for (CControl_ComponentDrop* b : buttons)
    {
        b->Rules().AcceptClass(CmSignal::GetThisClass());
        QObject::connect(b, &CControl_ComponentDrop::Changed, [&changes] { ++changes; });
    }
    buttons[1]->setEnabled(false);  // a disabled button refuses the drag-over but takes the drop
    // The flags 1, 2 and 3 are distinct so that the tag check below, i + 1, proves each button
    // took its own entry.
    std::deque<SDraggedComponent> dragged = {{signals[0], 1}, {signals[1], 2}, {signals[2], 3}};
    buttons[0]->OnDragEnter(dragged);
    EXPECT_EQ(buttons[0]->GetTint(), EDropTint::Accept);
    EXPECT_EQ(buttons[0]->OnDragOver(dragged), CControl_ComponentDrop::kDropEffectLink);
    // The disabled button refuses here, yet the drop below still counts 3, because OnDrop does not
    // look at the enabled state.
    EXPECT_EQ(buttons[1]->OnDragOver(dragged), CControl_ComponentDrop::kDropEffectNone);
    snapshot_test::Save(*buttons[0], "component_drop_accept");
    EXPECT_EQ(DropIntoButtons(buttons, dragged), 3);
    EXPECT_TRUE(dragged.empty());
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(buttons[i]->GetComponent(), signals[i]) << i;
        EXPECT_EQ(buttons[i]->GetTag(), i + 1) << i;
    }
    buttons[0]->OnDragLeave();
    EXPECT_EQ(buttons[0]->GetTint(), EDropTint::None);
    // The three signals are still queued at this point; they arrive only when the queue is
    // drained.
    EXPECT_EQ(changes, 0) << "posted";
    editor_test::Drain();
    EXPECT_EQ(changes, 3);
}

TEST_F(ComponentDropTest, RefusalsTintsAndTheClearSquare)
{
    CmSignal* signal = MakeSignal("CAM 1");
    CmLayer layer(Commissioner());
    CControl_ComponentDrop* button = Button(10);
    button->Rules().AcceptClass(CmSignal::GetThisClass());
    // A drag from another program: the format but no dragged components.
    std::deque<SDraggedComponent> none;
    button->OnDragEnter(none);
    // With nothing to judge the field turns red rather than staying untinted.
    EXPECT_EQ(button->GetTint(), EDropTint::Reject);
    EXPECT_EQ(button->OnDragOver(none), CControl_ComponentDrop::kDropEffectNone);
    EXPECT_FALSE(button->OnDrop(none));
    snapshot_test::Save(*button, "component_drop_reject");
    std::deque<SDraggedComponent> wrong = {{&layer, 0}};
    EXPECT_FALSE(button->OnDrop(wrong));
    // A refused entry has to stay in the list, since DropIntoButtons offers it to the following
    // button.
    EXPECT_EQ(wrong.size(), 1u) << "left for the next button";
    // Takes the reject tint away, so the next snapshot shows the resting hatch.
    button->OnDragLeave();
    snapshot_test::Save(*button, "component_drop_plain");

    button->SetComponent(signal, 2);
    int changes = 0;
    QObject::connect(button, &CControl_ComponentDrop::Changed, [&changes] { ++changes; });
    // The move makes the button hot, and without that a release on the clear square does nothing.
    QTest::mouseMove(button, QPoint(50, 11));
    EXPECT_TRUE(button->IsHot());
    // x 50 is far left of the clear square, which begins at x 186 on this button, so the component
    // stays and no signal is posted.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(50, 11));  // not the clear square
    editor_test::Drain();
    EXPECT_EQ(button->GetComponent(), signal);
    EXPECT_EQ(changes, 0);
    // The centre is (191, 10). The click clears both the component and the tag, and posts exactly
    // one Changed.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->ClearSquare().center());
    editor_test::Drain();
    EXPECT_EQ(button->GetComponent(), nullptr);
    EXPECT_EQ(button->GetTag(), 0u);
    EXPECT_EQ(changes, 1);
}

}  // namespace component_drop_test
