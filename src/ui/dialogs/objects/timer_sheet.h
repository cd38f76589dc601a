// CPropertySheet_Timer: one count timer through its page CPropertyPage_Timer ("Timer"); for a
// new timer a wizard with Finish, else a sheet with OK. The GPIs the timer drives are dropped on
// three drop buttons. Nothing is written before OK or Finish; a new timer is made only then.
#pragma once

#include <QDialog>

#include "ui/dialogs/objects/drop_target_dialog.h"
#include "ui/dialogs/objects/timer_sheet_rules.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class CControl_ComponentDrop;
class CMatrix_Document;
class CTimer;

class CPropertyPage_Timer final : public CPropertyPageDropTarget
{
public:
    CPropertyPage_Timer(CMatrix_Document* document, CTimer* timer, QWidget* parent);

    /// Shows the timer's settings (a new timer: the defaults).
    void OnInitDialog();
    /// The controls as a record.
    timer_sheet::STimerSettings TakeValues() const;
    /// Stores the page (OK or Finish); the timer stored, null without a document.
    CTimer* Store();

    QLineEdit* NameEdit() const { return m_Name; }
    QTimeEdit* CountdownEdit() const { return m_Countdown; }
    QTimeEdit* TimeoutEdit() const { return m_Timeout; }
    QCheckBox* ClockSynchronousBox() const { return m_ClockSynchronous; }
    QCheckBox* StopsAtTimeoutBox() const { return m_StopsAtTimeout; }
    /// 0 "Running:", 1 "Zero:", 2 "Timeout:".
    CControl_ComponentDrop* DropButton(int index) const { return m_Drops[index]; }

private:
    CMatrix_Document* m_Document;
    CTimer* m_pTimer;
    QLineEdit* m_Name;
    QCheckBox* m_ClockSynchronous;
    QTimeEdit* m_Countdown;
    QTimeEdit* m_Timeout;
    QCheckBox* m_StopsAtTimeout;
    CControl_ComponentDrop* m_Drops[3];
};

class CPropertySheet_Timer final : public QDialog
{
public:
    /// `timer` null: a new timer (wizard, Finish).
    CPropertySheet_Timer(CMatrix_Document* document, CTimer* timer, QWidget* parent = nullptr);

    bool IsWizard() const { return m_pTimer == nullptr; }
    CPropertyPage_Timer* Page() const { return m_Page; }
    QPushButton* OkButton() const { return m_Ok; }
    /// The timer stored by OK or Finish (null before and after Cancel).
    CTimer* StoredTimer() const { return m_Stored; }
    /// Runs the sheet; QDialog::Accepted after OK or Finish.
    int DoModal();
    void done(int result) override;

private:
    CTimer* m_pTimer;
    CPropertyPage_Timer* m_Page;
    QPushButton* m_Ok;
    CTimer* m_Stored = nullptr;
};
