/*
 * Asks for the number and name of a monitor wall. DoModal() hands the dialog to a runner if one is
 * set and otherwise shows it; GetResult() reads the fields whatever the answer was, so call it
 * after DoModal() returned true.
 */
#include "ui/dialogs/new_monitor_wall_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QSpinBox>

namespace new_monitor_wall_dialog {

CDialog_NewMonitorWall::Runner& TheRunner()
{
    static CDialog_NewMonitorWall::Runner runner;
    return runner;
}

}  // namespace new_monitor_wall_dialog

// Replaces the runner for all later dialogs; an empty one brings back the normal display.
void CDialog_NewMonitorWall::SetRunner(Runner runner) { new_monitor_wall_dialog::TheRunner() = std::move(runner); }

CDialog_NewMonitorWall::CDialog_NewMonitorWall(int32_t number, QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QString::fromUtf8("Monitor Wand"));
    auto* form = new QFormLayout(this);
    m_Number = new QSpinBox(this);
    // The range comes first: QSpinBox clamps to 99 by default, so 150 set earlier would become 99.
    m_Number->setRange(0, kMaxNumber);
    m_Number->setValue(number);
    m_Name = new QLineEdit(this);
    form->addRow("Nummer:", m_Number);
    form->addRow("Name:", m_Name);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool CDialog_NewMonitorWall::DoModal()
{
    // Asked before the platform check, so a runner also answers offscreen, where exec() would wait
    // for a click that never comes.
    if (const Runner& runner = new_monitor_wall_dialog::TheRunner())
        return runner(*this);
    if (QGuiApplication::platformName() == "offscreen")
        return false;
    return exec() == QDialog::Accepted;
}

SNewMonitorWall CDialog_NewMonitorWall::GetResult() const
{
    SNewMonitorWall result;
    result.number = m_Number->value();
    result.name = m_Name->text().toStdString();
    return result;
}

void CDialog_NewMonitorWall::SetValues(int32_t number, const std::string& name)
{
    m_Number->setValue(number);
    m_Name->setText(QString::fromStdString(name));
}
