// CDialog_ModifyLayers ("Layer Properties"): the properties of one layer (a working copy of the
// settings sheet's layer page, or a new layer). CDialog_ModifyChannel ("Channel Properties"):
// the values of one timeline channel; OK only for a name no other channel of the page has
// (ignoring case). Both change nothing until OK.
#pragma once

#include <QDialog>

#include <vector>

#include "core/color.h"
#include "ui/dialogs/objects/checked_ok_dialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class CControl_ColorButton;
class CMatrix;
class CmLayer;
class CTimeline_Channel;

class CDialog_ModifyLayers final : public CCheckedOkDialog
{
public:
    /// `virtualEditable`: a new layer (it may still become virtual).
    CDialog_ModifyLayers(CmLayer* layer, bool virtualEditable, CMatrix* root, QWidget* parent = nullptr);

    /// Writes the dialog into the layer (OnOK closes then); false (open) while a count is not
    /// a number in 1 .. 999999.
    bool TakeValues() override;

    QLineEdit* NameEdit() const { return m_Name; }
    QLineEdit* ShortEdit() const { return m_Short; }
    QLineEdit* InputsEdit() const { return m_Inputs; }
    QLineEdit* OutputsEdit() const { return m_Outputs; }
    QComboBox* TypeList() const { return m_Type; }
    QComboBox* SwitchList() const { return m_Switch; }
    QCheckBox* VirtualBox() const { return m_Virtual; }
    QCheckBox* AutomationBox() const { return m_Automation; }
    QCheckBox* AutoFadeBox() const { return m_AutoFade; }
    QCheckBox* SuppressBox() const { return m_Suppress; }
    QCheckBox* SynchronizeBox() const { return m_Synchronize; }

private:
    void OnVirtualClicked();
    void FillTypes();
    /// "<Edit...>": the pool editor, then the pool order current in it.
    void OnEditPools();

    CmLayer* m_Layer;
    CMatrix* m_Root;
    QLineEdit* m_Name;
    QLineEdit* m_Comment;
    QLineEdit* m_Short;
    QLineEdit* m_Inputs;
    QLineEdit* m_Outputs;
    QComboBox* m_Type;
    QComboBox* m_Switch;
    QCheckBox* m_ShowAsTab;
    QCheckBox* m_Virtual;
    QCheckBox* m_Automation;
    QCheckBox* m_AutoFade;
    QCheckBox* m_Suppress;
    QCheckBox* m_Synchronize;
    QCheckBox* m_NoThirdParty;
};

class CDialog_ModifyChannel final : public QDialog
{
public:
    /// `channels`: the page's channels (a duplicate name is refused); `edited`: the channel this
    /// dialog edits, null for a new one.
    CDialog_ModifyChannel(std::vector<const CTimeline_Channel*> channels, const CTimeline_Channel* edited,
                          QWidget* parent = nullptr);

    /// Fills the dialog from a channel.
    void Load(const CTimeline_Channel& channel);
    /// Copies the four texts (names with their blanks collapsed) and both colours into a channel.
    void Store(CTimeline_Channel& channel) const;

    QLineEdit* NameEdit() const { return m_Name; }
    QLineEdit* ShortEdit() const { return m_Short; }
    QPushButton* OkButton() const { return m_Ok; }
    CControl_ColorButton* ColourButton() const { return m_Colour; }

private:
    void CheckOk();

    std::vector<const CTimeline_Channel*> m_Channels;
    const CTimeline_Channel* m_Edited;
    QLineEdit* m_Name;
    QLineEdit* m_Short;
    QLineEdit* m_Comment;
    QLineEdit* m_External;
    CControl_ColorButton* m_Colour;
    QPushButton* m_Ok;
};
