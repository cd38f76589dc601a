/*
 * Builds the Qt page and sheet for one count timer and moves values between the controls and an
 * STimerSettings record. The sheet's constructor creates the page and then has OnInitDialog fill
 * it, from the timer or, when that is null, from the record's defaults. From then on edits live
 * only in the controls. When the sheet ends with Accepted, the page gathers them through
 * TakeValues and hands them to timer_sheet::StoreSettings, and the sheet keeps the timer that
 * comes back.
 */
#include "ui/dialogs/objects/timer_sheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "core/read_write_lock.h"
#include "engine/request_queue.h"
#include "timing/count_timer.h"
#include "ui/controls/component_drop.h"
#include "ui/dialogs/objects/group_list_page.h"

namespace timer_sheet_page {

// The id becomes the object name, so a field can be looked up by its number.
QTimeEdit* TimeEdit(QWidget* parent, int id)
{
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setDisplayFormat("HH:mm:ss");
    return edit;
}

// QTime takes hours 0 to 23 only and is invalid beyond them, so the hours wrap: 5415 seconds give
// 01:30:15, while 90000 seconds, 25 hours, show as 01:00:00.
QTime ToTime(int32_t seconds)
{
    const timer_sheet::STimeOfDay time = timer_sheet::TimeOfDay(seconds);
    return QTime(time.hours % 24, time.minutes, time.seconds);
}

// A time edit yields at most 23:59:59, so the result stays within 0 to 86399.
int32_t FromTime(const QTime& time)
{
    return timer_sheet::SecondsOfDay({time.hour(), time.minute(), time.second()});
}

}  // namespace timer_sheet_page

using namespace timer_sheet_page;

CPropertyPage_Timer::CPropertyPage_Timer(CMatrix_Document* document, CTimer* timer, QWidget* parent)
    : CPropertyPageDropTarget(parent), m_Document(document), m_pTimer(timer)
{
    setObjectName("CPropertyPage_Timer");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    layout->addLayout(top);
    m_Name = new QLineEdit(this);
    m_Name->setObjectName("1007");
    m_ClockSynchronous = new QCheckBox("Clock Synchronous", this);
    m_ClockSynchronous->setObjectName("1547");
    top->addRow("Name:", m_Name);
    top->addRow(m_ClockSynchronous);

    auto* defaults = new QGroupBox("Default values", this);
    auto* form = new QFormLayout(defaults);
    m_Countdown = TimeEdit(defaults, 1407);
    m_Timeout = TimeEdit(defaults, 1408);
    m_StopsAtTimeout = new QCheckBox("Timer Stops at Timeout", defaults);
    m_StopsAtTimeout->setObjectName("1548");
    form->addRow("Begin down count at: ", m_Countdown);
    form->addRow("Signal timeout at: ", m_Timeout);
    form->addRow(m_StopsAtTimeout);
    layout->addWidget(defaults);

    // The drop buttons are direct children of the page: the page hands drags to them.
    auto* signaling = new QGroupBox("Signaling", this);
    auto* drops = new QFormLayout(signaling);
    const char* labels[3] = {"Running:", "Zero:", "Timeout:"};
    const int ids[3] = {1543, 1544, 1546};
    // The index ties each button to its meaning: labels, ids, OnInitDialog and TakeValues all
    // count on the order running, zero, timeout.
    for (int i = 0; i < 3; ++i)
    {
        m_Drops[i] = new CControl_ComponentDrop(this);
        m_Drops[i]->setObjectName(QString::number(ids[i]));
        m_Drops[i]->setMinimumHeight(24);
        drops->addRow(labels[i], m_Drops[i]);
    }
    layout->addWidget(signaling);
    layout->addWidget(new QLabel("* Drop the controlled GPI into the fields", this));
    layout->addStretch();
}

void CPropertyPage_Timer::OnInitDialog()
{
    timer_sheet::STimerSettings settings;
    // Without a timer the record keeps its defaults: empty name, both boxes checked, both times
    // 00:00:00 and no components.
    if (m_pTimer)
    {
        // The read lock covers only the copy out of the timer; the widgets are filled from the
        // local record after it is released.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        settings = timer_sheet::LoadSettings(*m_pTimer);
    }
    m_Name->setText(QString::fromStdString(settings.name));
    m_ClockSynchronous->setChecked(settings.clockSynchronous);
    m_StopsAtTimeout->setChecked(settings.stopsAtTimeout);
    m_Countdown->setTime(ToTime(settings.countdownStart));
    m_Timeout->setTime(ToTime(settings.timeout));
    m_Drops[0]->SetComponent(settings.running, 0);
    m_Drops[1]->SetComponent(settings.zero, 0);
    m_Drops[2]->SetComponent(settings.timeoutGpi, 0);
}

// Values are taken as they stand: the name still has its extra blanks and a drop button may hold a
// component that is no GPI. StoreSettings deals with both.
timer_sheet::STimerSettings CPropertyPage_Timer::TakeValues() const
{
    timer_sheet::STimerSettings settings;
    settings.name = m_Name->text().toStdString();
    settings.clockSynchronous = m_ClockSynchronous->isChecked();
    settings.stopsAtTimeout = m_StopsAtTimeout->isChecked();
    settings.countdownStart = FromTime(m_Countdown->time());
    settings.timeout = FromTime(m_Timeout->time());
    settings.running = m_Drops[0]->GetComponent();
    settings.zero = m_Drops[1]->GetComponent();
    settings.timeoutGpi = m_Drops[2]->GetComponent();
    return settings;
}

// A null timer is passed on as it is, since that tells StoreSettings to make a new one.
CTimer* CPropertyPage_Timer::Store()
{
    return m_Document ? timer_sheet::StoreSettings(*m_Document, m_pTimer, TakeValues()) : nullptr;
}

CPropertySheet_Timer::CPropertySheet_Timer(CMatrix_Document* document, CTimer* timer, QWidget* parent)
    : QDialog(parent), m_pTimer(timer), m_Page(new CPropertyPage_Timer(document, timer, this))
{
    setObjectName("CPropertySheet_Timer");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_Page);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_Ok = buttons->button(QDialogButtonBox::Ok);
    if (IsWizard())
        m_Ok->setText("Finish");
    m_Ok->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // OnInitDialog takes and releases the read lock itself, so it stays outside the block below,
    // which locks again to read the timer's name.
    m_Page->OnInitDialog();
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        setWindowTitle(QString::fromStdString(timer_sheet::SheetTitle(timer)));
    }
}

int CPropertySheet_Timer::DoModal() { return RunObjectDialog(*this); }

// QDialog's accept() and reject() both end here, which makes this the one place that stores. The
// store comes before QDialog::done because that emits the finished and accepted signals, whose
// receivers can then already use StoredTimer().
void CPropertySheet_Timer::done(int result)
{
    if (result == QDialog::Accepted)
        m_Stored = m_Page->Store();
    QDialog::done(result);
}
