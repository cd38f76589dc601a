// The GPI dialogs. None writes the model: the opener applies the values after OK.
//   CDialog_ModifyGpi ("GP-I/O-Properties"): one GPI's settings, or those of new GPIs made from
//     a name pattern, with the check of their numbers against the document's GPI table;
//   CDialog_GpiGroup ("GPI Group"): name, usage and "show also" of a GPI group;
//   CDialog_GpiRanges ("GPI Group"): name, usage and the interval of a GPI range;
//   CDialog_CopyGpi ("Copy GPI"): how many copies and how their crosspoints move;
//   CDialog_GpiItemDelay: the two edge delays of a GPI binding, at the point clicked.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

#include "ui/dialogs/objects/drop_target_dialog.h"
#include "ui/dialogs/objects/gpi_dialog_rules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class CGpi;
class CMatrix_Document;
class CStateColorControls;
class IUserInterface;

class CDialog_ModifyGpi final : public CDialogDropTarget
{
public:
    /// New numbers are checked against the inputs (`input`) or the outputs of `document`.
    CDialog_ModifyGpi(CMatrix_Document* document, bool input, QWidget* parent = nullptr);
    ~CDialog_ModifyGpi() override;

    /// Edits an existing GPI: its settings, its number fixed.
    void LoadFrom(const CGpi& gpi);
    /// The number proposed for new GPIs.
    void SetNumber(int32_t number) { m_Settings.number = number; }
    /// Writes the dialog into the GPI (after OK; under the engine lock).
    void ApplyTo(CGpi& gpi) const;
    const gpi_dialog::SGpiSettings& Settings() const { return m_Settings; }
    /// Where the logging question is asked (the application's unless one is set).
    void SetUserInterface(IUserInterface* ui) { m_Ui = ui; }

    /// Loads the controls, then runs the dialog; QDialog::Accepted after OK.
    int DoModal();
    void OnInitDialog();
    /// The number or the name changed: the range line, its colour and OK.
    void OnNameOrNumberChanged();
    /// "Suppress default logging.": clearing it is free, setting it asks first.
    void OnSuppressClicked();
    void OnPersistentClicked();
    /// "CPY": both key colours from the panel colours.
    void OnCopyKeyColors();
    void done(int result) override;

    bool IsErrorShown() const { return m_bErrorShown; }
    QSpinBox* NumberEdit() const { return m_Number; }
    QLineEdit* NameEdit() const { return m_Name; }
    QLabel* RangeLabel() const { return m_Range; }
    QLabel* Enumeration() const { return m_Enumeration; }
    QCheckBox* PersistentBox() const { return m_Persistent; }
    QCheckBox* StartupBox() const { return m_Startup; }
    QCheckBox* SuppressBox() const { return m_Suppress; }
    QPushButton* OkButton() const { return m_Ok; }
    CStateColorControls& NotSignalledColors() { return *m_NotSignalledRow; }
    CStateColorControls& SignalledColors() { return *m_SignalledRow; }

private:
    void Build();
    void TakeValues();

    CMatrix_Document* m_Document;
    IUserInterface* m_Ui = nullptr;
    bool m_bInput;
    bool m_bExisting = false;
    bool m_bErrorShown = false;
    gpi_dialog::SGpiSettings m_Settings;
    QSpinBox* m_Number = nullptr;
    QLabel* m_Range = nullptr;
    QLineEdit* m_Name = nullptr;
    QLabel* m_EnumerationLabel = nullptr;
    QLabel* m_Enumeration = nullptr;
    QLineEdit* m_Comment = nullptr;
    QCheckBox* m_Persistent = nullptr;
    QCheckBox* m_Startup = nullptr;
    QCheckBox* m_Suppress = nullptr;
    QCheckBox* m_SignalledWhenFalse = nullptr;
    QCheckBox* m_ColorPreset = nullptr;
    std::unique_ptr<CStateColorControls> m_NotSignalledRow;
    std::unique_ptr<CStateColorControls> m_SignalledRow;
    QPushButton* m_Copy = nullptr;
    QCheckBox* m_Reporting = nullptr;
    QLineEdit* m_LogSignalled = nullptr;
    QLineEdit* m_LogNotSignalled = nullptr;
    QPlainTextEdit* m_Instructions = nullptr;
    QPushButton* m_Ok = nullptr;
};

class CDialog_GpiGroup final : public QDialog
{
public:
    explicit CDialog_GpiGroup(QWidget* parent = nullptr);

    std::string m_Name;
    std::string m_Usage;
    bool m_ShowAlso = true;

    /// Loads the controls, runs the dialog and takes them back after OK.
    int DoModal();
    void OnInitDialog();
    void done(int result) override;

    QLineEdit* NameEdit() const { return m_NameEdit; }
    QLineEdit* UsageEdit() const { return m_UsageEdit; }
    QCheckBox* ShowAlsoBox() const { return m_ShowAlsoBox; }

private:
    QLineEdit* m_NameEdit;
    QLineEdit* m_UsageEdit;
    QCheckBox* m_ShowAlsoBox;
};

class CDialog_GpiRanges final : public QDialog
{
public:
    explicit CDialog_GpiRanges(QWidget* parent = nullptr);

    int32_t m_UpperLimit = gpi_dialog::kNumberLimit;
    int32_t m_From = 1;
    int32_t m_To = 1;
    int32_t m_Amount = 1;
    std::string m_Name;
    std::string m_Usage;

    int DoModal();
    void OnInitDialog();
    /// "Amount:" changed: "to" follows.
    void OnAmountChanged();
    /// "From:" changed: the limits of "to" and "Amount:", then "to".
    void OnFromChanged();
    /// "to" changed: the amount follows.
    void OnToChanged();
    void done(int result) override;

    QSpinBox* FromEdit() const { return m_FromEdit; }
    QSpinBox* ToEdit() const { return m_ToEdit; }
    QSpinBox* AmountEdit() const { return m_AmountEdit; }
    QLineEdit* NameEdit() const { return m_NameEdit; }
    QLineEdit* UsageEdit() const { return m_UsageEdit; }

private:
    bool m_bLoading = false;
    QSpinBox* m_FromEdit;
    QSpinBox* m_ToEdit;
    QSpinBox* m_AmountEdit;
    QLineEdit* m_NameEdit;
    QLineEdit* m_UsageEdit;
};

class CDialog_CopyGpi final : public QDialog
{
public:
    explicit CDialog_CopyGpi(QWidget* parent = nullptr);

    int32_t m_Copies = 1;
    /// 0 "No changes", 1 "Increment Source", 2 "Increment Target".
    int32_t m_CrosspointChange = 0;

    int DoModal();
    void OnInitDialog();
    void done(int result) override;

    QSpinBox* CopiesEdit() const { return m_CopiesEdit; }
    QRadioButton* ChangeButton(int index) const { return m_Change[index]; }

private:
    QSpinBox* m_CopiesEdit;
    QRadioButton* m_Change[3];
};

class CDialog_GpiItemDelay final : public QDialog
{
public:
    /// The dialog's top-left corner goes to (x, y) when both are above 0.
    CDialog_GpiItemDelay(int x, int y, QWidget* parent = nullptr);

    uint32_t m_HighEdgeDelay = 0;
    uint32_t m_LowEdgeDelay = 0;

    int DoModal();
    void OnInitDialog();
    void done(int result) override;

    QSpinBox* HighEdit() const { return m_High; }
    QSpinBox* LowEdit() const { return m_Low; }

private:
    int m_X;
    int m_Y;
    QSpinBox* m_High;
    QSpinBox* m_Low;
};
