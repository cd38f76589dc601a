// After every test of the editor's test program: no top-level widget the test made is left
// behind, none is left showing, no pop-up is left open and no keyboard modifier is left held. A window left over by one test
// receives the events, focus and pop-up grabs of the tests after it, which then fail or crash
// far from the test at fault; the check names that test instead.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "app/editor/editor_test_support.h"

namespace {

std::string LeftWidgetText(const QWidget* widget)
{
    std::string text = widget->metaObject()->className();
    if (!widget->objectName().isEmpty())
        text += " '" + widget->objectName().toStdString() + "'";
    if (!widget->windowTitle().isEmpty())
        text += " titled '" + widget->windowTitle().toStdString() + "'";
    if (widget->isVisible())
        text += " (showing)";
    return text;
}

} // namespace

namespace editor_test {

/// The top-level widgets alive before a test, to tell apart the ones it leaves.
std::vector<QPointer<QWidget>> TopLevelWidgetsNow()
{
    std::vector<QPointer<QWidget>> widgets;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (QWidget* widget : QApplication::topLevelWidgets())
            widgets.emplace_back(widget);
    return widgets;
}

/// What a test left behind, given the top-level widgets before it: every top-level widget made
/// since and still alive after the deferred deletions, every one showing, and an open pop-up.
std::vector<std::string> TopLevelWidgetsLeft(const std::vector<QPointer<QWidget>>& before)
{
    std::vector<std::string> left;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return left;
    Drain();
    for (QWidget* widget : QApplication::topLevelWidgets())
    {
        bool existed = false;
        for (const QPointer<QWidget>& old : before)
            existed = existed || old.data() == widget;
        if (!existed || widget->isVisible())
            left.push_back(LeftWidgetText(widget));
    }
    if (QWidget* popup = QApplication::activePopupWidget())
        left.push_back("open pop-up " + LeftWidgetText(popup));
    return left;
}

} // namespace editor_test

namespace {

class TopLevelWidgetListener : public testing::EmptyTestEventListener
{
public:
    void OnTestStart(const testing::TestInfo&) override { m_Before = editor_test::TopLevelWidgetsNow(); }

    void OnTestEnd(const testing::TestInfo& info) override
    {
        // A synthesized click or key carrying Ctrl or Shift leaves the application's modifier
        // state held: a later selectRow() then toggles or extends the selection instead of
        // choosing the row.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
            QGuiApplication::keyboardModifiers() != Qt::NoModifier)
        {
            ADD_FAILURE() << info.test_suite_name() << "." << info.name()
                          << " left keyboard modifiers held (" << QGuiApplication::keyboardModifiers().toInt()
                          << "); release them before the test ends";
            QWidget releaser;
            QTest::keyRelease(&releaser, Qt::Key_Control);
        }
        const std::vector<std::string> left = editor_test::TopLevelWidgetsLeft(m_Before);
        m_Before.clear();
        if (left.empty())
            return;
        std::string list;
        for (const std::string& text : left)
            list += "\n  " + text;
        ADD_FAILURE() << info.test_suite_name() << "." << info.name()
                      << " left top-level widgets behind (close and delete what a test opens):" << list;
        // Closed here so that the tests after it start clean and the fault stays with this one.
        for (QWidget* widget : QApplication::topLevelWidgets())
            widget->close();
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        editor_test::Drain();
    }

private:
    std::vector<QPointer<QWidget>> m_Before;
};

const bool g_TopLevelWidgetListenerInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new TopLevelWidgetListener);
    return true;
}();

TEST(TopLevelWidgetCheck, NamesAWidgetATestLeftShowingAndAnOpenPopUp)
{
    editor_test::App();
    const std::vector<QPointer<QWidget>> before = editor_test::TopLevelWidgetsNow();
    EXPECT_TRUE(editor_test::TopLevelWidgetsLeft(before).empty());

    auto* window = new QWidget;
    window->setObjectName("leftWindow");
    window->show();
    auto* menu = new QMenu(window);
    menu->addAction("entry");
    menu->popup(QPoint(10, 10));

    const std::vector<std::string> left = editor_test::TopLevelWidgetsLeft(before);
    const auto mentions = [&](const std::string& part) {
        for (const std::string& text : left)
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(mentions("QWidget 'leftWindow' (showing)"));
    EXPECT_TRUE(mentions("QMenu"));
    EXPECT_TRUE(mentions("open pop-up QMenu"));

    menu->close();
    delete window;
    EXPECT_TRUE(editor_test::TopLevelWidgetsLeft(before).empty());
}

TEST(TopLevelWidgetCheck, NamesAHiddenWidgetATestMadeAndNeverDeleted)
{
    editor_test::App();
    const std::vector<QPointer<QWidget>> before = editor_test::TopLevelWidgetsNow();
    auto* hidden = new QWidget;
    hidden->setObjectName("neverDeleted");
    const std::vector<std::string> left = editor_test::TopLevelWidgetsLeft(before);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front(), "QWidget 'neverDeleted'");
    delete hidden;
}

} // namespace
