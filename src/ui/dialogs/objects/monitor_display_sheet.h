// CPropertySheet_MonitorDisplay ("Monitor Display Properties"): the number (0..32000) and the
// comment of one under-monitor display through its page CPropertyPage_MonitorDisplay, always a
// wizard with Finish. The sheet edits a plain record; the document's editor services apply it
// (CMatrix_Document::NewMonitorDisplay, EditMonitorDisplay).
#pragma once

#include <QDialog>
#include <QWidget>

#include "document/matrix_document.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class CMonitorDisplay;

class CPropertyPage_MonitorDisplay final : public QWidget
{
public:
    static constexpr int kMaxNumber = 32000;

    explicit CPropertyPage_MonitorDisplay(QWidget* parent);

    QSpinBox* NumberEdit() const { return m_Number; }
    QLineEdit* CommentEdit() const { return m_Comment; }
    QCheckBox* AutomaticBox() const { return m_Automatic; }

private:
    QSpinBox* m_Number;
    QLineEdit* m_Comment;
    QCheckBox* m_Automatic;
};

class CPropertySheet_MonitorDisplay final : public QDialog
{
public:
    explicit CPropertySheet_MonitorDisplay(QWidget* parent = nullptr);

    /// Copies the display's number and comment into the page (its name and format are kept in
    /// the record as they are); false for none.
    bool LoadFrom(const CMonitorDisplay* display);
    /// The record the page gives back.
    SMonitorDisplaySettings Settings() const;
    CPropertyPage_MonitorDisplay* Page() const { return m_Page; }
    QPushButton* FinishButton() const { return m_Finish; }
    /// Runs the wizard; QDialog::Accepted after Finish.
    int DoModal();

private:
    SMonitorDisplaySettings m_Settings;
    CPropertyPage_MonitorDisplay* m_Page;
    QPushButton* m_Finish;
};

/// "Neu anlegen: &Monitoranzeige" (23510) and "New Monitor Display" of the display list: the
/// wizard, then a new display of the configuration; null after Cancel.
CMonitorDisplay* RunNewMonitorDisplay(CMatrix_Document& document, QWidget* parent = nullptr);
/// "Properties" (22782) of the display list: the wizard on the display; true after Finish.
bool RunEditMonitorDisplay(CMatrix_Document& document, CMonitorDisplay* display, QWidget* parent = nullptr);
