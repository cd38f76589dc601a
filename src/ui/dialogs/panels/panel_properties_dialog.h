// "Panel Properties": number, name with its colour, icon, quick launch group, the two timeouts,
// the behaviour boxes, the encoder offsets, the join, and the four attachments dropped from the
// editor's views ("$panel.SR1" to "SR3", "Mimic Enable:"). The dialog only edits its values;
// the document's commands below write them into the model after OK.
#pragma once

#include <array>
#include <cstdint>

#include "panels/model/panel_commands.h"
#include "ui/dialogs/objects/drop_target_dialog.h"
#include "ui/dialogs/panels/panel_properties_rules.h"

class CControl_ColorButton;
class CControl_ComponentDrop;
class CControl_IconButton;
class CMatrix_Document;
class IUserInterface;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QWidget;

class CDialog_PanelProperties final : public CDialogDropTarget
{
public:
    /// `document`: its panels' quick launch groups and its user colours.
    explicit CDialog_PanelProperties(CMatrix_Document* document, QWidget* parent = nullptr);

    /// Before DoModal: the values shown.
    void SetValues(const SPanelProperties& values);
    /// After OK: the values taken.
    const SPanelProperties& GetValues() const { return m_Values; }
    /// Where a refusal is shown (the application's unless one is set).
    void SetUserInterface(IUserInterface* ui) { m_Ui = ui; }

    /// Loads the controls, then runs the dialog; QDialog::Accepted after OK.
    int DoModal();
    void OnInitDialog();
    /// OK: the checks, then the values; false (still open, the message shown) when refused.
    bool TakeValues();
    void done(int result) override;

    QSpinBox* NumberEdit() const { return m_Number; }
    QLineEdit* NameEdit() const { return m_Name; }
    CControl_ColorButton* ColorButton() const { return m_Color; }
    CControl_IconButton* IconButton() const { return m_Icon; }
    QComboBox* GroupCombo() const { return m_Group; }
    QComboBox* IdleCombo() const { return m_Idle; }
    QComboBox* DarkCombo() const { return m_Dark; }
    QComboBox* SelectionCombo() const { return m_Selection; }
    QCheckBox* JoinedBox() const { return m_Joined; }
    QSpinBox* SplitEdit() const { return m_Split; }
    QCheckBox* AutoOpenBox() const { return m_AutoOpen; }
    /// 0..2: "$panel.SR1" to "SR3"; 3: "Mimic Enable:".
    CControl_ComponentDrop* Attachment(int which) const { return m_Attachments.at(static_cast<size_t>(which)); }
    panel_properties::ERefusal LastRefusal() const { return m_LastRefusal; }

private:
    SPanelProperties ReadControls() const;

    CMatrix_Document* m_Document;
    IUserInterface* m_Ui = nullptr;
    SPanelProperties m_Values;
    bool m_SoftwarePanel = false;
    bool m_Closing = false;
    panel_properties::ERefusal m_LastRefusal = panel_properties::ERefusal::None;

    QSpinBox* m_Number = nullptr;
    QLineEdit* m_Name = nullptr;
    CControl_ColorButton* m_Color = nullptr;
    CControl_IconButton* m_Icon = nullptr;
    QComboBox* m_Group = nullptr;
    QComboBox* m_Idle = nullptr;
    QComboBox* m_Dark = nullptr;
    QCheckBox* m_Connects = nullptr;
    QCheckBox* m_AutoOpen = nullptr;
    QSpinBox* m_EncoderOffset = nullptr;
    QSpinBox* m_EncoderLedOffset = nullptr;
    QCheckBox* m_Joined = nullptr;
    QSpinBox* m_Split = nullptr;
    QCheckBox* m_AllowKeys = nullptr;
    QCheckBox* m_RenderLabels = nullptr;
    QComboBox* m_Selection = nullptr;
    std::array<CControl_ComponentDrop*, 4> m_Attachments{};
};

// The document's panel commands that go through the dialog. Each runs it on the user-interface
// thread; headless (nobody to answer) each changes nothing.

/// The dialog on `values`; after OK they hold what was taken. False on Cancel (values kept).
bool RunPanelPropertiesDialog(CMatrix_Document& document, SPanelProperties& values, QWidget* parent);
/// "New Panel": the dialog with the next free number, then the layout dialog; on both OKs the
/// new panel (appended, its editor opened by the caller). Null when either was cancelled.
CPanel* CreateNewPanelWithDialogs(CMatrix_Document& document, QWidget* parent);
/// "Properties": the dialog on the panel; after OK the values written under the engine lock.
bool EditPanelProperties(CMatrix_Document& document, CPanel& panel, QWidget* parent);
/// "Copy selected": the dialog prefilled from the panel with the next free number; after OK the
/// copy with those values. Null on Cancel.
CPanel* CopyPanelWithDialog(CMatrix_Document& document, CPanel& panel, QWidget* parent);
