// CPropertySheet_Matrix: the system settings of the open configuration and of the installation
// ("Matrix Properties"), and the two-page wizard of a new configuration. The sheet edits a plain
// record (SSystemSettings) and changes nothing itself; its opener applies the record after OK or
// Finish (CMatrix_Document::OnSystemSettings). Only the debug page acts at once: its current
// flags and the trace file change the running program, whatever happens to the sheet.
//
// One class per page; a page is built when it is first shown, reads the record then and gives
// its values back when the sheet closes with OK (only pages the user visited are checked).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "document/system_settings.h"
#include "ui/dialogs/objects/checked_ok_dialog.h"
#include "ui/dialogs/objects/matrix_sheet_rules.h"

class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;
class CApplication;
class CControl_ColorButton;
class CMatrix_Document;
class IUserInterface;

/// What every page of the sheet shares.
class CMatrixSheetPage : public QWidget
{
public:
    explicit CMatrixSheetPage(QWidget* parent) : QWidget(parent) {}
    /// Gives the page's values back; false keeps the sheet open on the page.
    virtual bool Save(SSystemSettings& settings) = 0;
    /// OK after every page saved (the profile values some pages write).
    virtual void OnOK() {}
};

/// Sources, targets and the start-up and only-in-configuration options ("Size and Options"); with
/// `withRetention` also the three retention limits (the wizard's "Settings").
class CPropertyPage_MatrixSize : public CMatrixSheetPage
{
public:
    CPropertyPage_MatrixSize(const SSystemSettings& settings, const CMatrix_Document* document, bool withRetention,
                             QWidget* parent);
    bool Save(SSystemSettings& settings) override;

    QSpinBox* Sources() const { return m_Counts[0]; }
    QSpinBox* Targets() const { return m_Counts[1]; }
    QCheckBox* AutoLoad() const { return m_AutoLoad; }

private:
    std::array<QSpinBox*, 2> m_Counts{};
    QCheckBox* m_AutoLoad;
    QCheckBox* m_LabelsOnly;
    QCheckBox* m_StorageOnly;
    std::array<QSpinBox*, 3> m_Retention{};
};

/// The wizard's first page.
class CPropertyPage_MatrixSettings final : public CPropertyPage_MatrixSize
{
public:
    CPropertyPage_MatrixSettings(const SSystemSettings& settings, const CMatrix_Document* document, QWidget* parent)
        : CPropertyPage_MatrixSize(settings, document, true, parent)
    {
    }
};

/// "Logging Settings": the three retention limits (spin boxes "retention0" .. "retention2").
class CPropertyPage_MiscSettings final : public CMatrixSheetPage
{
public:
    CPropertyPage_MiscSettings(const SSystemSettings& settings, QWidget* parent);
    bool Save(SSystemSettings& settings) override;
    QSpinBox* Retention(int i) const { return m_Retention[static_cast<size_t>(i)]; }

private:
    std::array<QSpinBox*, 3> m_Retention{};
};

/// "System Debug Flags": the current flags switch at once; the start-up flags go to the profile
/// at OK; "Trace" and "Stop" start and stop the trace file.
class CPropertyPage_MatrixDebug final : public CMatrixSheetPage
{
public:
    static constexpr int kFlags = 30;
    CPropertyPage_MatrixDebug(CApplication& app, IUserInterface* ui, QWidget* parent);
    bool Save(SSystemSettings&) override { return true; }
    void OnOK() override;

    QCheckBox* Current(int flag) const { return m_Current[static_cast<size_t>(flag)]; }
    QCheckBox* Startup(int flag) const { return m_Startup[static_cast<size_t>(flag)]; }
    QLineEdit* FileEdit() const { return m_File; }
    QPushButton* TraceButton() const { return m_Trace; }
    QPushButton* StopButton() const { return m_Stop; }
    QCheckBox* AppendBox() const { return m_Append; }
    uint32_t StartupFlags() const { return m_StartupFlags; }

private:
    void Fill();
    void OnTrace();
    void SetEnableState();

    CApplication& m_App;
    IUserInterface* m_Ui;
    uint32_t m_StartupFlags = 0;
    std::array<QCheckBox*, kFlags> m_Startup{};
    std::array<QCheckBox*, kFlags> m_Current{};
    QTabBar* m_Tabs;
    QLineEdit* m_File;
    QPushButton* m_Trace;
    QPushButton* m_Stop;
    QCheckBox* m_Append;
};

/// "System Tally Flags": the configuration's tally reflection mask; flags 0 and 1 cannot be
/// changed here.
class CPropertyPage_MatrixTally final : public CMatrixSheetPage
{
public:
    CPropertyPage_MatrixTally(const SSystemSettings& settings, CMatrix_Document* document, QWidget* parent);
    bool Save(SSystemSettings& settings) override;
    QCheckBox* Flag(int i) const { return m_Boxes[static_cast<size_t>(i)]; }

private:
    int32_t m_Mask;
    std::array<QCheckBox*, 32> m_Boxes{};
};

/// "PTT Settings": the colours of the eight talk states and the four times.
class CPropertyPage_PushToTalk final : public CMatrixSheetPage
{
public:
    CPropertyPage_PushToTalk(const SSystemSettings& settings, QWidget* parent);
    bool Save(SSystemSettings& settings) override;

    CControl_ColorButton* Software(int state) const { return m_Software[static_cast<size_t>(state)]; }
    CControl_ColorButton* Hardware(int state) const { return m_Hardware[static_cast<size_t>(state)]; }
    QSpinBox* Time(int i) const { return m_TimeBoxes[static_cast<size_t>(i)]; }
    /// The software button of the state chose its colours (the button's signal calls it).
    void OnSoftwareChosen(int state);
    void OnHardwareChosen(int state);

private:
    std::array<SSystemSettings::SPushToTalkColours, SSystemSettings::kPushToTalkStates> m_Colours;
    std::vector<SPushToTalkTime> m_Times;
    std::array<CControl_ColorButton*, SSystemSettings::kPushToTalkStates> m_Software{};
    std::array<CControl_ColorButton*, SSystemSettings::kPushToTalkStates> m_Hardware{};
    std::array<QSpinBox*, 4> m_TimeBoxes{};
};

class CPropertySheet_Matrix final : public CCheckedOkDialog
{
public:
    /// `document` null: only the system pages. `settings` must outlive the sheet; the layer and
    /// channel pages edit its lists in place.
    CPropertySheet_Matrix(SSystemSettings& settings, CMatrix_Document* document, bool wizard, CApplication& app,
                          QWidget* parent = nullptr);
    ~CPropertySheet_Matrix() override;

    /// The questions of the pages go here (the program's user interface unless set).
    void SetUserInterface(IUserInterface* ui) { m_Ui = ui; }

    const SSheetLayout& Layout() const { return m_Layout; }
    /// Shows the page (built when first shown); null for a page the sheet does not hold.
    CMatrixSheetPage* ShowPage(EMatrixPage page);
    /// The page when it was built, else null.
    CMatrixSheetPage* Page(EMatrixPage page) const;
    EMatrixPage ActivePage() const { return m_Active; }
    QTreeWidget* Navigation() const { return m_Tree; }
    /// Wizard: the next page; false on the last.
    bool Next();
    bool Back();

    /// OK (Finish in the wizard): every built page saves into the record; a page that refuses
    /// stays shown and the sheet stays open (false).
    bool TakeValues() override;

private:
    CMatrixSheetPage* Build(EMatrixPage page);
    void UpdateWizardButtons();

    SSystemSettings& m_Settings;
    CMatrix_Document* m_Document;
    CApplication& m_App;
    IUserInterface* m_Ui = nullptr;
    SSheetLayout m_Layout;
    EMatrixPage m_Active;
    std::map<EMatrixPage, CMatrixSheetPage*> m_Pages;
    std::map<EMatrixPage, QTreeWidgetItem*> m_Items;
    QTreeWidget* m_Tree = nullptr;
    QStackedWidget* m_Stack;
    QPushButton* m_BackButton = nullptr;
    QPushButton* m_NextButton = nullptr;
    QPushButton* m_FinishButton = nullptr;
};
