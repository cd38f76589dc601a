// The "Views" sheet of the matrix window's "Manage Views": its one page lists the
// configuration's GPI groups (the same groups the GP-I/O sheet edits) with Add, Modify, Remove
// and the two moves, and edits the configuration directly (Cancel undoes nothing).
// CDialog_GpiGroup ("GPI Group") edits one group's name (at most 12 characters), usage and the
// flag "Show GPIs in this group also in the GPI or GPO Groups".
#pragma once

#include <QDialog>
#include <QWidget>

#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class CGpi_Group;
class CMatrix_Document;
class IUserInterface;

class CDialog_GpiGroup final : public QDialog
{
public:
    static constexpr int kMaxName = 12;

    explicit CDialog_GpiGroup(QWidget* parent = nullptr);

    std::string m_Name;
    std::string m_Usage;
    bool m_bShowAlso = true;

    /// Puts the members into the controls (as the dialog opens).
    void OnInitDialog();
    /// Takes the controls' values into the members.
    void TakeValues();
    QLineEdit* NameEdit() const { return m_NameEdit; }
    QLineEdit* UsageEdit() const { return m_UsageEdit; }
    QCheckBox* ShowAlsoBox() const { return m_ShowAlso; }

private:
    QLineEdit* m_NameEdit;
    QLineEdit* m_UsageEdit;
    QCheckBox* m_ShowAlso;
};

class CPropertyPage_Views final : public QWidget
{
public:
    CPropertyPage_Views(CMatrix_Document* document, IUserInterface* ui, QWidget* parent = nullptr);

    /// Rebuilds the rows from the configuration's groups and selects the group selected before
    /// (else the row remembered, else the one above it).
    void Fill();
    void OnAdd();
    void OnModify();
    void OnRemove();
    void OnMove(int delta);

    QTreeWidget* List() const { return m_List; }
    QPushButton* AddButton() const { return m_Add; }
    QPushButton* ModifyButton() const { return m_Modify; }
    QPushButton* RemoveButton() const { return m_Remove; }
    QPushButton* UpButton() const { return m_Up; }
    QPushButton* DownButton() const { return m_Down; }
    /// "Both" when the group's GPIs show in the GPI or GPO groups too, else "Group".
    static std::string ShowText(const CGpi_Group& group);

private:
    void OnRowsChanged();
    /// Runs the group dialog on `dialog`; true for OK.
    bool RunGroupDialog(CDialog_GpiGroup& dialog);

    CMatrix_Document* m_Document;
    IUserInterface* m_Ui;
    int m_SelectedRow = -1;
    CGpi_Group* m_SelectedGroup = nullptr;
    QTreeWidget* m_List;
    QPushButton* m_Add;
    QPushButton* m_Modify;
    QPushButton* m_Remove;
    QPushButton* m_Up;
    QPushButton* m_Down;
};

class CPropertySheet_Views final : public QDialog
{
public:
    /// `wizard` is taken as the sheet's flag; the matrix window passes 0.
    CPropertySheet_Views(CMatrix_Document* document, int wizard, QWidget* parent = nullptr);

    CPropertyPage_Views* Page() const { return m_Page; }
    int GetWizard() const { return m_Wizard; }

private:
    int m_Wizard;
    CPropertyPage_Views* m_Page;
};
