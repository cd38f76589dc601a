#pragma once

// Test-only: driving the open signal sheet (CPropertySheet_Signal) from a timer while its dialog
// runs modally: finding its controls, pressing buttons, typing a port into the picker, and a
// snapshot of every page.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "model/matrix.h"
#include "panels/button_bitmap.h"
#include "ui/controls/lcd_picture_editor_model.h"
#include "ui/controls/select_ports.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/signal/signal_sheet.h"

namespace signal_sheet_test {

/// Runs `step` on the open sheet once its dialog runs (the step closes it).
inline void WhenOpen(std::function<void(CPropertySheet_Signal&)> step)
{
    QTimer::singleShot(0, [step] {
        CPropertySheet_Signal* sheet = CPropertySheet_Signal::GetOpen();
        if (!sheet)
        {
            ADD_FAILURE() << "no signal sheet open";
            return;
        }
        step(*sheet);
    });
}

/// The child `name` of the sheet, or of its page `page` (the two image pages name their
/// controls alike).
template <class T>
T* Child(CPropertySheet_Signal& sheet, const char* name, const char* page = nullptr)
{
    QObject* parent = page ? static_cast<QObject*>(sheet.FindPage(page)) : &sheet.Dialog();
    T* found = parent ? parent->findChild<T*>(name) : nullptr;
    EXPECT_NE(found, nullptr) << name;
    return found;
}

inline void Press(CPropertySheet_Signal& sheet, const char* name, const char* page = nullptr)
{
    if (auto* button = Child<QAbstractButton>(sheet, name, page))
        button->click();
}

/// Presses `button` of the sheet's page `page`; the dialog it opens modally is answered by
/// `answer` (which closes it).
template <class T>
inline void PressAndAnswer(CPropertySheet_Signal& sheet, const char* button, const char* page, std::function<void(T&)> answer)
{
    QTimer::singleShot(0, [answer, &sheet] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = dynamic_cast<T*>(modal);
        if (!dialog)
        {
            ADD_FAILURE() << "not the expected dialog";
            if (auto* other = qobject_cast<QDialog*>(modal); other && other != &sheet.Dialog())
                other->reject();
            return;
        }
        answer(*dialog);
    });
    Press(sheet, button, page);
}

/// A snapshot of every page of the sheet (each shown in turn), named `prefix`_caption.
inline void SnapshotPages(CPropertySheet_Signal& sheet, const std::string& prefix)
{
    for (CPropertyPage_Signal* page : sheet.Pages())
    {
        sheet.ShowPage(page->Caption());
        std::string name = prefix + "_" + page->Caption();
        for (char& c : name)
            if (c == ' ' || c == '/')
                c = '_';
        snapshot_test::Save(sheet.Dialog(), name);
    }
}

/// On the Connections page: a click on the "Input" cell (router outputs, `targets`) or the
/// "Output" cell (router inputs) of layer row `row` opens the port picker, where `port`
/// (1-based) is typed and confirmed.
inline void PickPort(CPropertySheet_Signal& sheet, int row, bool targets, const char* port)
{
    sheet.ShowPage("Connections");
    auto* list = Child<QTableWidget>(sheet, "Assignments");
    ASSERT_NE(list, nullptr);
    const QRect cell = list->visualItemRect(list->item(row, targets ? 1 : 3));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    CWnd_SelectPorts* picker = nullptr;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* found = dynamic_cast<CWnd_SelectPorts*>(widget); found && found->isVisible())
            picker = found;
    ASSERT_NE(picker, nullptr);
    QTest::keyClicks(picker, port);
    QTest::keyClick(picker, Qt::Key_Return);
}

inline void PickTarget(CPropertySheet_Signal& sheet, int row, const char* port) { PickPort(sheet, row, true, port); }

/// Whether `picture` is the 36x24 picture of an editor that shows the number with `text` as
/// its number text (the wizard's numbered key pictures).
inline bool IsNumberPicture(CMatrix& root, CMatrix_Component* picture, const std::string& text)
{
    auto* lcd = DynamicDowncast<CAsset_LcdButtonBitmap>(picture);
    if (!lcd)
        return false;
    CLcdPictureEditorModel expected;
    expected.SetNumberShown(true);
    expected.SetNumber(99, true);
    expected.SetNumberText(text);
    expected.Redraw();
    std::unique_ptr<CAsset_LcdButtonBitmap> drawn(CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), eeLcdPicture_36x24));
    expected.StoreInto(drawn.get());
    return drawn->Equals(lcd);
}

}  // namespace signal_sheet_test
