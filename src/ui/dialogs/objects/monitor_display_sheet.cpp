/*
 * Shows a small modal form for a display's number and comment and hands the result to the
 * document. The sheet keeps a whole settings record but lets the user edit two of its fields;
 * Settings() merges the widgets back into a copy of that record. The two Run functions create the
 * sheet on the stack, run it, and call the document after it was accepted, so a cancelled sheet
 * leaves the document alone.
 */
#include "ui/dialogs/objects/monitor_display_sheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "core/read_write_lock.h"
#include "engine/request_queue.h"
#include "model/monitor_display.h"
#include "ui/dialogs/objects/group_list_page.h"

CPropertyPage_MonitorDisplay::CPropertyPage_MonitorDisplay(QWidget* parent)
    : QWidget(parent), m_Number(new QSpinBox(this)), m_Comment(new QLineEdit(this)),
      m_Automatic(new QCheckBox("Automatic Configuration (via Monitor Wall)", this))
{
    setObjectName("CPropertyPage_MonitorDisplay");
    m_Number->setObjectName("1123");
    m_Number->setRange(0, kMaxNumber);
    m_Comment->setObjectName("1010");
    m_Automatic->setObjectName("1193");
    auto* form = new QFormLayout(this);
    form->addRow("Number:", m_Number);
    form->addRow("Comment:", m_Comment);
    form->addRow(m_Automatic);
}

CPropertySheet_MonitorDisplay::CPropertySheet_MonitorDisplay(QWidget* parent)
    : QDialog(parent), m_Page(new CPropertyPage_MonitorDisplay(this))
{
    setObjectName("CPropertySheet_MonitorDisplay");
    setWindowTitle("Monitor Display Properties");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_Page);
    // The button box supplies the accept and reject roles; renaming Ok to "Finish" changes its
    // text but not its role, so a click still ends in accept().
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_Finish = buttons->button(QDialogButtonBox::Ok);
    m_Finish->setText("Finish");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool CPropertySheet_MonitorDisplay::LoadFrom(const CMonitorDisplay* display)
{
    if (!display)
        return false;
    m_Settings.number = display->GetNumber();
    m_Settings.name = display->GetName();
    m_Settings.comment = display->GetComment();
    m_Settings.format = display->GetFormat();
    // Clamped while still unsigned: 40000 shows as 32000, whereas 0xFFFFFFFF cast straight to int
    // would be -1 and show as 0.
    m_Page->NumberEdit()->setValue(static_cast<int>(std::min<uint32_t>(m_Settings.number, CPropertyPage_MonitorDisplay::kMaxNumber)));
    m_Page->CommentEdit()->setText(QString::fromStdString(m_Settings.comment));
    return true;
}

// Starts from the loaded record so that name and format, which have no widget here, survive an
// edit.
SMonitorDisplaySettings CPropertySheet_MonitorDisplay::Settings() const
{
    SMonitorDisplaySettings settings = m_Settings;
    settings.number = static_cast<uint32_t>(m_Page->NumberEdit()->value());
    settings.comment = m_Page->CommentEdit()->text().toStdString();
    return settings;
}

int CPropertySheet_MonitorDisplay::DoModal() { return RunObjectDialog(*this); }

CMonitorDisplay* RunNewMonitorDisplay(CMatrix_Document& document, QWidget* parent)
{
    CPropertySheet_MonitorDisplay sheet(parent);
    if (sheet.DoModal() != QDialog::Accepted)
        return nullptr;
    return document.NewMonitorDisplay(sheet.Settings());
}

// A null display returns before a sheet is built, which is why the result of LoadFrom can be
// ignored below.
bool RunEditMonitorDisplay(CMatrix_Document& document, CMonitorDisplay* display, QWidget* parent)
{
    if (!display)
        return false;
    CPropertySheet_MonitorDisplay sheet(parent);
    {
        // The engine lock is held for reading only while the fields are copied. The inner scope
        // releases it before DoModal, so it is not held for as long as the dialog stays open.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        sheet.LoadFrom(display);
    }
    if (sheet.DoModal() != QDialog::Accepted)
        return false;
    return document.EditMonitorDisplay(display, sheet.Settings());
}
