/*
 * Joins the check box and the copy button to the picture controller, which works directly on the
 * editor's model. The constructor brings box, controller and label into step before it connects
 * the signals. After that each click goes to the controller first, and ShowChoice then reads the
 * result back. Run reads the edit while the dialog is still alive.
 */
#include "ui/dialogs/pictures/console_edit_bitmap_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "ui/controls/edit_bitmap.h"
#include "ui/controls/modal_runner.h"

namespace console_edit_bitmap_dialog {

std::function<bool(CDialog_ConsoleEditBitmap&)>& Runner()
{
    static std::function<bool(CDialog_ConsoleEditBitmap&)> runner;
    return runner;
}

}  // namespace console_edit_bitmap_dialog

CDialog_ConsoleEditBitmap::CDialog_ConsoleEditBitmap(const SConsolePictureStart& start, QWidget* parent)
    : CKeyPictureDialog(parent, start.sizeKind == 1, true)
{
    setObjectName("CDialog_ConsoleEditBitmap");
    m_Rules = std::make_unique<CConsoleEditBitmapController>(m_Editor->Model(), start);
    Attach(*m_Rules);
    m_UseDefault->setEnabled(m_Rules->IsUseDefaultEnabled());
    m_UseDefault->setChecked(m_Rules->IsUseDefaultCheckedAtStart());
    // setChecked does not emit clicked, so the controller is told the starting state by hand.
    m_Rules->OnUseDefault(m_UseDefault->isChecked());
    ShowChoice();
    connect(m_UseDefault, &QCheckBox::clicked, this, [this](bool checked) {
        m_Rules->OnUseDefault(checked);
        ShowChoice();
    });
    connect(m_CopyDefault, &QPushButton::clicked, this, [this] {
        m_Rules->OnCopyDefault();
        ShowChoice();
    });
}

CDialog_ConsoleEditBitmap::~CDialog_ConsoleEditBitmap() = default;

void CDialog_ConsoleEditBitmap::ShowChoice()
{
    m_ImageLabel->setText(m_Rules->GetImageLabel());
    m_CopyDefault->setVisible(m_Rules->IsCopyDefaultShown());
    ShowTarget();
}

std::optional<SKeyPictureEdit> CDialog_ConsoleEditBitmap::Run(const SConsolePictureStart& start, QWidget* parent)
{
    CDialog_ConsoleEditBitmap dialog(start, parent);
    // The runner is one function-local static shared by all dialogs, so a replacement stays in
    // force until SetRunner is called again.
    if (!RunModalDialog(dialog, console_edit_bitmap_dialog::Runner()))
        return std::nullopt;
    return dialog.Controller().GetEdit();
}

void CDialog_ConsoleEditBitmap::SetRunner(std::function<bool(CDialog_ConsoleEditBitmap&)> runner)
{
    console_edit_bitmap_dialog::Runner() = std::move(runner);
}
