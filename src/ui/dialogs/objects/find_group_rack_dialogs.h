// Three small modal dialogs that change nothing themselves; their callers read the values after
// the dialog ends and write them back:
//   CDialog_FindSignal ("Find"): a search text and the label level to search, ending with
//     "&Find Next" or "&Mark All" (their ids are the result) or Cancel;
//   CDialog_PseudoDeviceGroup ("Pseudo Device Group"): name, usage, the hide-from-global flag
//     and the 64-bit mask of the pseudo-device slots the group shows;
//   CDialog_ModifyRackName ("Rack Name"): one rack title of a monitor wall, at most 12
//     characters.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/dialogs/objects/object_dialog_rules.h"
#include "ui/dialogs/objects/text_dialogs.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class CMatrix;

class CDialog_FindSignal final : public QDialog
{
public:
    /// The two results besides Cancel (0).
    static constexpr int kFindNext = 23745;
    static constexpr int kMarkAll = 1375;

    /// The label names come from `root` (none: only "All").
    explicit CDialog_FindSignal(CMatrix* root, QWidget* parent = nullptr);

    /// Set by the caller before DoModal, read after it.
    std::string m_SearchText;
    int32_t m_LabelType = kFindAllLabels;

    /// Loads the controls and runs the dialog: kFindNext, kMarkAll or 0 (Cancel).
    int DoModal();
    /// Loads the controls from the two values (DoModal does it first).
    void OnInitDialog();
    /// Saves the controls into the two values and ends the dialog with `result`.
    void End(int result);

    QLineEdit* TextEdit() const { return m_Text; }
    QComboBox* LabelBox() const { return m_Label; }
    QPushButton* FindNextButton() const { return m_FindNext; }
    QPushButton* MarkAllButton() const { return m_MarkAll; }

private:
    CMatrix* m_Root;
    std::vector<SFindLabelChoice> m_Choices;
    QLineEdit* m_Text;
    QComboBox* m_Label;
    QPushButton* m_FindNext;
    QPushButton* m_MarkAll;
};

class CDialog_PseudoDeviceGroup final : public QDialog
{
public:
    explicit CDialog_PseudoDeviceGroup(CMatrix* root, QWidget* parent = nullptr);

    /// In and out: bit n shows pseudo-device slot n (every bit until the caller sets it).
    uint64_t m_ColumnMask = ~uint64_t{0};
    bool m_HideFromGlobal = false;
    std::string m_Name;
    std::string m_Usage;

    /// Loads the controls and runs the dialog; QDialog::Accepted after OK.
    int DoModal();
    /// Loads the controls and fills the column list (DoModal does it first).
    void OnInitDialog();
    /// Rebuilds the mask from the checked rows, saves the controls and closes with Accepted.
    void OnOK();

    QLineEdit* NameEdit() const { return m_NameEdit; }
    QLineEdit* UsageEdit() const { return m_UsageEdit; }
    QCheckBox* HideBox() const { return m_Hide; }
    QTreeWidget* Columns() const { return m_Columns; }

private:
    CMatrix* m_Root;
    QLineEdit* m_NameEdit;
    QLineEdit* m_UsageEdit;
    QCheckBox* m_Hide;
    QTreeWidget* m_Columns;
};

class CDialog_ModifyRackName final : public COneTextDialog
{
public:
    explicit CDialog_ModifyRackName(QWidget* parent = nullptr);

    /// In: the rack's name; out after OK: the new one.
    std::string m_Name;

    /// Loads the edit and runs the dialog; QDialog::Accepted after OK.
    int DoModal();
    /// Puts the name into the edit (DoModal does it first).
    void OnInitDialog();
    /// Takes the edit's text; a name over 12 characters is refused with a message (still open).
    bool TakeValues() override;
};
