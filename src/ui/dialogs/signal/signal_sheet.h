// The signal sheet: one signal path edited in tabbed pages (properties), or new signal paths
// created in the same pages run as a wizard. Every page reads its values from the sheet's
// SignalEditModel when it is shown and gives them back when the user leaves it or closes the
// sheet; the model writes the signal (under the engine lock). Only one signal sheet is open in
// the process at a time.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "ui/dialogs/objects/drop_target_dialog.h"
#include "ui/dialogs/signal/signal_edit_model.h"

class QListWidget;
class QTabWidget;
class QWizard;
class CMatrix_Document;
class CmSignal;
class CPropertySheet_Signal;
class IUserInterface;

/// Base of every page of the signal sheet: the document, the edited signal (null while new
/// signals are made) and the sheet's model. Components dragged onto a page reach the drop
/// button under the pointer (the GPI buttons take GPIs).
class CPropertyPage_Signal : public CPropertyPageDropTarget
{
public:
    /// `sheet` null: the page stands alone (the tag editor).
    CPropertyPage_Signal(SignalEditModel& model, CMatrix_Document& document, CmSignal* signal,
                         CPropertySheet_Signal* sheet, const char* caption);
    /// The page's caption (English).
    const char* Caption() const { return m_Caption; }
    /// The model's values into the controls (the page becomes visible).
    virtual void OnSetActive() {}
    /// The controls' values into the model (the page is left or the sheet closes).
    virtual void Store() {}
    /// The sheet's conflict lines changed.
    virtual void ShowConflicts(const std::vector<std::string>& lines);

protected:
    SignalEditModel& Model() { return m_Model; }
    CMatrix_Document& Document() { return m_Document; }
    CmSignal* Signal() { return m_Signal; }
    /// Runs the sheet's conflict check (nothing alone).
    void CheckSheetConflicts();
    /// A "Conflicts:" list box of this page.
    QListWidget* AddConflictList();

    SignalEditModel& m_Model;
    CMatrix_Document& m_Document;
    CmSignal* m_Signal;
    CPropertySheet_Signal* m_Sheet;

private:
    const char* m_Caption;
    QListWidget* m_Conflicts = nullptr;
};

/// Chooses signals for the Sync page's Add buttons (targets only, the edited signal left out).
using SignalChooser = std::function<std::vector<CmSignal*>(QWidget* parent, CMatrix_Document& document, CmSignal* edited)>;

class CPropertySheet_Signal
{
public:
    /// Result of Run for a finished wizard.
    static constexpr int kWizardFinish = 12325;

    /// The sheet for `signal` (properties) or for new signals (null: a wizard).
    CPropertySheet_Signal(CMatrix_Document& document, CmSignal* signal, QWidget* parent);
    ~CPropertySheet_Signal();
    CPropertySheet_Signal(const CPropertySheet_Signal&) = delete;
    CPropertySheet_Signal& operator=(const CPropertySheet_Signal&) = delete;

    /// Runs the sheet modally: QDialog::Accepted for OK, kWizardFinish for Finish, else Rejected.
    int Run();
    /// The dialog (a QWizard without a signal, else a dialog with tabs).
    QDialog& Dialog() { return *m_Dialog; }
    /// The pages in the order they are shown.
    const std::vector<CPropertyPage_Signal*>& Pages() const { return m_Pages; }
    CPropertyPage_Signal* FindPage(const char* caption) const;
    /// Shows the page (tab or wizard step) of that caption.
    bool ShowPage(const char* caption);

    SignalEditModel& Model() { return m_Model; }
    CMatrix_Document& Document() { return m_Document; }
    CmSignal* Signal() { return m_Signal; }
    bool IsWizard() const { return m_Signal == nullptr; }
    /// Rebuilds the conflict lists; OK or Finish is enabled exactly without a conflict.
    void CheckConflicts();
    bool HasConflicts() const { return m_Conflicts; }
    /// Every page's controls into the model.
    void StorePages();

    /// The open signal sheet's dialog, or null.
    static QDialog* GetOpenSignalSheet();
    /// The open signal sheet, or null.
    static CPropertySheet_Signal* GetOpen();
    /// Message 532 (once at a time): close the open dialogs first.
    static void ShowCloseDialogsFirst();
    /// The Sync page's chooser; null restores the built-in list of targets.
    static void SetSignalChooser(SignalChooser chooser);
    static SignalChooser& Chooser();

private:
    void BuildWizard(QWidget* parent);
    void BuildTabs(QWidget* parent);
    void OnPageShown(int index);

    CMatrix_Document& m_Document;
    CmSignal* m_Signal;
    SignalEditModel m_Model;
    std::unique_ptr<QDialog> m_Dialog;
    QWizard* m_Wizard = nullptr;
    QTabWidget* m_Tabs = nullptr;
    QWidget* m_OkButton = nullptr;
    std::vector<CPropertyPage_Signal*> m_Pages;
    int m_Current = -1;
    bool m_Conflicts = false;
};

/// `CmSignal::ShowProperties`: the sheet for `signal`; on OK every page is written into it.
/// False when another sheet is open or the user cancelled.
bool ShowSignalProperties(CmSignal* signal, QWidget* parent = nullptr);
/// Command 22773 "Create new Signal Path": the wizard; the first new signal or null.
CmSignal* CreateSignalsWithSheet(CMatrix_Document& document, QWidget* parent = nullptr);
/// Installs ShowSignalProperties as the signals' properties operation (the editor's start-up);
/// the uninstall puts the previous one back.
void RegisterSignalSheet();
void UnregisterSignalSheet();

/// The pages (signal_pages.cpp); `sheet` null for a page standing alone.
namespace signal_pages {
struct SPageContext
{
    SignalEditModel& model;
    CMatrix_Document& document;
    CmSignal* signal;
    CPropertySheet_Signal* sheet;
};
CPropertyPage_Signal* MakeInformationPage(const SPageContext& context);
CPropertyPage_Signal* MakeConnectPage(const SPageContext& context);
CPropertyPage_Signal* MakeAttributesPage(const SPageContext& context);
CPropertyPage_Signal* MakeLabelsPage(const SPageContext& context);
CPropertyPage_Signal* MakeTallyPage(const SPageContext& context);
CPropertyPage_Signal* MakePoolPage(const SPageContext& context);
CPropertyPage_Signal* MakeBitmapsPage(const SPageContext& context, bool large);
CPropertyPage_Signal* MakeSyncPage(const SPageContext& context);
}  // namespace signal_pages

/// The pool-tag editor: the "Tags / Cost / Pool" page alone for a selection of signals; with
/// several only their tags are edited (every one receives exactly the tags checked).
class CPropertySheet_SignalTagEditor
{
public:
    CPropertySheet_SignalTagEditor(bool tagsOnly, CMatrix_Document& document, QWidget* parent);
    ~CPropertySheet_SignalTagEditor();
    void LoadFrom(CmSignal* signal);
    /// The page into every signal, in order; each marked changed and the views told.
    void ApplyToSignals(const std::vector<CmSignal*>& signals);
    QDialog& Dialog() { return *m_Dialog; }
    CPropertyPage_Signal& Page() { return *m_Page; }

private:
    CMatrix_Document& m_Document;
    SignalEditModel m_Model;
    std::unique_ptr<QDialog> m_Dialog;
    CPropertyPage_Signal* m_Page = nullptr;
};

/// The signal list's tag editor command: asks through `ui` (null: the application's) first,
/// runs the editor, applies on OK. True when the signals were changed.
bool RunSignalTagEditor(CMatrix_Document& document, const std::vector<CmSignal*>& signals, IUserInterface* ui = nullptr,
                        QWidget* parent = nullptr);
