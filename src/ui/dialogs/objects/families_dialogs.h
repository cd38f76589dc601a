// "Signal Path Families" (CDialog_ModifyFamilies): the configuration's signal families with new,
// edit and remove; and the editor of one family, "Signal Path Familie" (CDialog_ModifyFamily):
// name, short name and the two colours, OK only while neither text is empty.
#pragma once

#include <QDialog>

#include <string>

#include "core/color.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;
class CControl_ColorButton;
class CMatrix_Document;
class CmSignal_Family;
class IUserInterface;

/// Whether the family editor's OK is enabled: name and short name, blanks collapsed, not empty.
bool IsFamilyComplete(const std::string& name, const std::string& shortName);

/// The short name's length limit.
inline constexpr int kFamilyShortLength = 4;

class CDialog_ModifyFamily final : public QDialog
{
public:
    /// The texts and colours come from `family` when one is given (null: a new family).
    CDialog_ModifyFamily(CMatrix_Document* document, CmSignal_Family* family, QWidget* parent = nullptr);

    std::string m_Name;
    std::string m_Short;
    ColorValue m_TextColor;
    ColorValue m_BackgroundColor;

    /// Copies the values into the family and marks it modified.
    void ApplyTo(CmSignal_Family& family) const;
    QLineEdit* NameEdit() const { return m_NameEdit; }
    QLineEdit* ShortEdit() const { return m_ShortEdit; }
    CControl_ColorButton* Colors() const { return m_Colors; }
    QPushButton* OkButton() const { return m_Ok; }

private:
    void OnChanged();

    QLineEdit* m_NameEdit;
    QLineEdit* m_ShortEdit;
    CControl_ColorButton* m_Colors;
    QPushButton* m_Ok;
};

/// Runs the families list on the document (with "&Remove" unless `hideRemove`); afterwards the
/// configuration's tie-line list is rebuilt under the engine lock (families decided tie-lines in
/// old files). The family chosen last, null when none.
CmSignal_Family* RunFamiliesDialog(CMatrix_Document& document, bool hideRemove, QWidget* parent = nullptr);

class CDialog_ModifyFamilies final : public QDialog
{
public:
    CDialog_ModifyFamilies(CMatrix_Document* document, IUserInterface* ui, QWidget* parent = nullptr);

    /// Hides "&Remove" (the signal page's use); the document command clears it.
    bool m_HideRemove = true;
    /// Shows "&Remove" unless hidden and fills the list (as the dialog opens).
    void OnInitDialog();
    void OnNew();
    void OnEdit();
    void OnRemove();

    /// The family selected last (null when none).
    CmSignal_Family* Selected() const { return m_Selected; }
    void SelectRow(int row);
    QTreeWidget* List() const { return m_List; }
    QPushButton* NewButton() const { return m_New; }
    QPushButton* EditButton() const { return m_Edit; }
    QPushButton* RemoveButton() const { return m_Remove; }

private:
    void Fill();

    CMatrix_Document* m_Document;
    IUserInterface* m_Ui;
    CmSignal_Family* m_Selected = nullptr;
    QTreeWidget* m_List;
    QPushButton* m_New;
    QPushButton* m_Edit;
    QPushButton* m_Remove;
};
