// The modifier dialogs of a gadget parameter ("Parameter Modifier"), opened by the gadget
// parameter list's "Edit Modifier":
//   CDialog_GadgetParameterEnums: for a parameter with an enumeration, which values are offered
//     (ticked) and under which name ("Modified Name", edited in place);
//   CDialog_GadgetParameterModifier: for any other parameter, the "Simple Divider".
// Neither writes the parameter: the opener stores the result after OK.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "ui/dialogs/objects/gadget_modifier_rules.h"

class CControl_AutoHideEdit;
class CGadget_Parameter;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;
struct SEditRecord;

class CDialog_GadgetParameterEnums final : public QDialog
{
public:
    using EnumEntry = gadget_modifier_dialog::SEnumEntry;

    explicit CDialog_GadgetParameterEnums(QWidget* parent = nullptr);
    ~CDialog_GadgetParameterEnums() override;

    /// The rows of the parameter's enumeration and modifiers.
    void LoadFrom(const CGadget_Parameter& parameter);
    /// The rows' modifiers into the parameter (after OK); whether they changed.
    bool StoreInto(CGadget_Parameter& parameter) const;
    const gadget_modifier_dialog::EnumRows& Rows() const { return m_Rows; }

    /// Fills the list, then runs the dialog; QDialog::Accepted after OK.
    int DoModal();
    void OnInitDialog();
    /// Opens the in-place edit over row `row`'s "Modified Name" (column 2 only); a second call
    /// while it is open closes it.
    void BeginEdit(int row, int column);
    void EndEdit(const SEditRecord& record);
    void done(int result) override;

    QTreeWidget* List() const { return m_List; }
    CControl_AutoHideEdit* Editor() const { return m_Edit; }
    QPushButton* OkButton() const { return m_Ok; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowRow(int row);
    void UpdateButtons();

    gadget_modifier_dialog::EnumRows m_Rows;
    QTreeWidget* m_List = nullptr;
    CControl_AutoHideEdit* m_Edit = nullptr;
    QLabel* m_Problem = nullptr;
    QPushButton* m_Ok = nullptr;
};

class CDialog_GadgetParameterModifier final : public QDialog
{
public:
    explicit CDialog_GadgetParameterModifier(QWidget* parent = nullptr);

    void SetDivider(int32_t divider) { m_Divider = divider; }
    /// The divider, taken from the field at OK.
    int32_t GetDivider() const { return m_Divider; }
    /// Loads the field, then runs the dialog; QDialog::Accepted after OK.
    int DoModal();
    void OnInitDialog();
    void done(int result) override;

    QSpinBox* DividerEdit() const { return m_Edit; }
    QRadioButton* SimpleDivider() const { return m_Mode; }

private:
    int32_t m_Divider = 1;
    QSpinBox* m_Edit = nullptr;
    QRadioButton* m_Mode = nullptr;
};
