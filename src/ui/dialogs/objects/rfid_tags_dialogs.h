// "Manage RFID-Tags" (CDialog_ManageRFIDTags) and its tag editor "Modify Security Tag"
// (CDialog_ModifySecurityTag). The manager learns a tag held to a panel's reader while it is
// open: every 100 ms it takes the tag read last (CSecurityTag::TakeLastSecurityTagRequest); a
// known tag is selected, an unknown one may be accepted for 10 s after its last read.
#pragma once

#include <QDialog>
#include <QTimer>

#include <string>

#include "ui/dialogs/objects/rfid_tags_rules.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class CMatrix_Document;
class CPanel;
class CSecurityTag;

class CDialog_ModifySecurityTag final : public QDialog
{
public:
    CDialog_ModifySecurityTag(CMatrix_Document* document, QWidget* parent = nullptr);

    std::string m_Name;
    CPanel* m_AccessPanel = nullptr;
    int m_Mode = -1;  ///< -1 none, else the radio's index

    /// Fills the controls from the fields (as the dialog opens).
    void OnInitDialog();
    QLineEdit* NameEdit() const { return m_Edit; }
    QComboBox* PanelBox() const { return m_Panels; }
    QButtonGroup* Modes() const { return m_Modes; }

private:
    void TakeValues();

    CMatrix_Document* m_Document;
    QLineEdit* m_Edit;
    QComboBox* m_Panels;
    QButtonGroup* m_Modes;
};

class CDialog_ManageRFIDTags final : public QDialog
{
public:
    CDialog_ManageRFIDTags(CMatrix_Document* document, QWidget* parent = nullptr);

    /// Drops a tag read before the dialog opened, starts the timer and fills the list.
    void OnInitDialog();
    /// One tick of the 100 ms timer (tests call it in place of the timer).
    void OnTimer(int elapsedMs = kRfidTickMs);
    void OnAcceptNewTag();
    void OnModify();
    void OnDelete();

    QTreeWidget* List() const { return m_List; }
    QPushButton* AcceptButton() const { return m_Accept; }
    QPushButton* ModifyButton() const { return m_Modify; }
    QPushButton* DeleteButton() const { return m_Delete; }
    QTimer& Timer() { return m_Timer; }
    CSecurityTag* Selected() const { return m_Selected; }
    const CRfidTagLearner& Learner() const { return m_Learner; }

private:
    void Fill();
    void UpdateButtons();

    CMatrix_Document* m_Document;
    CSecurityTag* m_Selected = nullptr;
    CRfidTagLearner m_Learner;
    QTimer m_Timer;
    QTreeWidget* m_List;
    QPushButton* m_Accept;
    QPushButton* m_Modify;
    QPushButton* m_Delete;
};
