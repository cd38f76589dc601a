// CGroupListPage: what the group list pages share (GPI groups, pseudo-device groups): an ordered
// list of the configuration's groups with Add, Modify, Remove, Up and Down, changing the
// configuration at once under the engine lock (Cancel of the sheet undoes nothing).
// CObjectPropertySheet: the small sheet that shows such pages as tabs with OK and Cancel.
#pragma once

#include <QDialog>
#include <QWidget>

#include <string>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QLineEdit;
class QSpinBox;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class CMatrix_Component;
class CMatrix_Document;
class IUserInterface;

class CGroupListPage : public QWidget
{
public:
    /// `label` above the list (e.g. "GP I/O Groups:").
    CGroupListPage(const char* objectName, const char* label, CMatrix_Document* document, QWidget* parent);

    QTreeWidget* List() const { return m_List; }
    QPushButton* AddButton() const { return m_Add; }
    QPushButton* ModifyButton() const { return m_Modify; }
    QPushButton* RemoveButton() const { return m_Remove; }
    QPushButton* UpButton() const { return m_Up; }
    QPushButton* DownButton() const { return m_Down; }
    int SelectedRow() const { return m_SelectedRow; }
    CMatrix_Component* SelectedGroup() const { return m_SelectedGroup; }
    /// Where "Delete the selected Item?" is asked (the application's unless one is set).
    void SetUserInterface(IUserInterface* ui) { m_Ui = ui; }
    /// Selects exactly these rows (the first one becomes the selected group).
    void SelectRows(const std::vector<int>& rows);

    void OnAdd();
    void OnModify();
    /// Asks "Delete the selected Item?" once, then removes every selected group.
    void OnRemove();
    void OnUp() { OnMove(-1); }
    void OnDown() { OnMove(+1); }
    /// Rebuilds the rows and selects again (the selected group, else the remembered row or the one above).
    void Fill();

protected:
    struct SCells
    {
        std::string name;
        std::string usage;
        std::string show;
    };
    virtual int Count() const = 0;
    virtual CMatrix_Component* GroupAt(int row) const = 0;
    virtual SCells Cells(const CMatrix_Component& group) const = 0;
    /// The edit dialog for a new group; the new group (already in the array) or null.
    virtual CMatrix_Component* AddGroup() = 0;
    /// The edit dialog for `group`; true when it changed.
    virtual bool ModifyGroup(CMatrix_Component& group) = 0;
    /// Takes the group out of the array (under the engine lock); false when it is not there.
    virtual bool TakeOut(CMatrix_Component& group) = 0;
    virtual bool Swap(int row, int delta) = 0;
    /// After every change of the array or of a group.
    virtual void Changed();

    CMatrix_Document* m_Document;
    IUserInterface* m_Ui = nullptr;

private:
    void OnSelectionChanged();
    void OnMove(int delta);

    int m_SelectedRow = -1;
    CMatrix_Component* m_SelectedGroup = nullptr;
    QTreeWidget* m_List;
    QPushButton* m_Add;
    QPushButton* m_Modify;
    QPushButton* m_Remove;
    QPushButton* m_Up;
    QPushButton* m_Down;
};

/// A modal sheet of pages as tabs with OK and Cancel; both close it (the pages already wrote).
class CObjectPropertySheet : public QDialog
{
public:
    CObjectPropertySheet(const char* objectName, const char* caption, QWidget* parent);

    QTabWidget* Tabs() const { return m_Tabs; }
    /// Runs the sheet (through the sheet dialog runner in tests); its result.
    int DoModal();

protected:
    void AddPage(QWidget* page, const char* title);

private:
    QTabWidget* m_Tabs;
};

/// Runs a dialog of these pages and sheets: through the sheet dialog runner when a test set one,
/// as Cancel where nobody can answer (Qt's offscreen platform), else modally.
int RunObjectDialog(QDialog& dialog);

/// OK and Cancel of a dialog at the end of `layout`; the OK button.
QPushButton* AddOkCancelButtons(QDialog* dialog, QBoxLayout* layout);

// Controls named by their control id, so that tests and the tips find them.
QLineEdit* NamedEdit(QWidget* parent, int id, int maxLength = 0);
QSpinBox* NamedSpin(QWidget* parent, int id, int low, int high);
/// `text` in UTF-8.
QCheckBox* NamedBox(QWidget* parent, int id, const char* text);

/// Asks string 364 "Delete the selected Item?" through `ui` (null: the application's); No where
/// nobody can answer.
bool AskDeleteSelectedItem(IUserInterface* ui);
/// `ui`, else the application's user interface (null without an application).
IUserInterface* UserInterfaceOr(IUserInterface* ui);
