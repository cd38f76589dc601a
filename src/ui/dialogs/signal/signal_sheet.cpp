/*
 * Builds and runs the modal dialog that edits one signal path in tabs or, with a null signal,
 * creates new ones in a wizard. The pages share one SignalEditModel: leaving a page stores its
 * controls there, the next page loads from it, and a conflict check then decides whether OK or
 * Finish may be pressed. After the dialog closes with OK or Finish, the free functions hand the
 * model to the document. Process-wide pointers record the open sheet, so that a second one can be
 * refused. The tag editor at the end puts the pool page into a plain dialog with a model of its
 * own.
 */
#include "ui/dialogs/signal/signal_sheet.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWizard>
#include <QWizardPage>

#include <cstring>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "ui/editor_strings.h"

namespace signal_sheet {

/// The open sheet's dialog (one at a time in the process).
QPointer<QDialog> g_OpenSheet;
// Unlike the QPointer above, this one is not cleared by Qt, so the sheet's destructor has to reset
// it.
CPropertySheet_Signal* g_OpenSheetObject = nullptr;
// True while the message of ShowCloseDialogsFirst is up; a nested call then returns without
// stacking a second message.
bool g_ShowingCloseFirst = false;
/// The properties operation before the editor's (put back by UnregisterSignalSheet).
bool (*g_PreviousShowProperties)(CmSignal*) = nullptr;
// Makes registering and unregistering repeatable. Without it, a second registration would save
// ShowPropertiesService as its own predecessor and the earlier operation would be lost.
bool g_Registered = false;

constexpr const char* kSheetCaption = "Signal Path Properties";

// The services table takes a function of one argument, and a default argument is not part of a
// function's type, so this adapter supplies the null parent.
bool ShowPropertiesService(CmSignal* signal) { return ShowSignalProperties(signal, nullptr); }

/// A wizard step that hosts one page widget and asks the sheet whether Finish may be pressed.
class CWizardStep final : public QWizardPage
{
public:
    CWizardStep(CPropertyPage_Signal* page, CPropertySheet_Signal& sheet, bool last) : m_Sheet(sheet), m_Last(last)
    {
        setTitle(QString::fromUtf8(page->Caption()));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the page to the layout makes this step its Qt parent, so the page is deleted
        // together with the wizard.
        layout->addWidget(page);
        if (last)
            setFinalPage(true);
    }
    // QWizard reads this to enable Next or Finish. Steps before the last are complete even with
    // conflicts, so the user can still walk to the page where a conflict is solved; the last one
    // holds Finish back.
    bool isComplete() const override { return !m_Last || !m_Sheet.HasConflicts(); }
    // QWizard asks isComplete again when this signal is emitted, so a changed conflict state has
    // to be announced here to reach the buttons.
    void Refresh() { Q_EMIT completeChanged(); }

private:
    CPropertySheet_Signal& m_Sheet;
    bool m_Last;
};

}  // namespace signal_sheet

// --- the page base ----------------------------------------------------------------------------

CPropertyPage_Signal::CPropertyPage_Signal(SignalEditModel& model, CMatrix_Document& document, CmSignal* signal,
                                           CPropertySheet_Signal* sheet, const char* caption)
    : m_Model(model), m_Document(document), m_Signal(signal), m_Sheet(sheet), m_Caption(caption)
{
    // The caption pointer itself is kept, not a copy of the text, so the string must outlive the
    // page.
    setObjectName(QString::fromUtf8(caption));
}

// The check covers the whole sheet: the result comes back to each page, the calling one included,
// through ShowConflicts.
void CPropertyPage_Signal::CheckSheetConflicts()
{
    if (m_Sheet)
        m_Sheet->CheckConflicts();
}

// The list is a child of the page, but the calling page still has to place it in its layout. A
// page that does not call this keeps a null list and ignores conflict lines.
QListWidget* CPropertyPage_Signal::AddConflictList()
{
    m_Conflicts = new QListWidget(this);
    m_Conflicts->setObjectName("Conflicts");
    m_Conflicts->setMaximumHeight(90);
    return m_Conflicts;
}

void CPropertyPage_Signal::ShowConflicts(const std::vector<std::string>& lines)
{
    if (!m_Conflicts)
        return;
    // Painting is suspended so that emptying and refilling the list shows as one change instead of
    // flickering.
    m_Conflicts->setUpdatesEnabled(false);
    m_Conflicts->clear();
    for (const std::string& line : lines)
        m_Conflicts->addItem(QString::fromStdString(line));
    m_Conflicts->setUpdatesEnabled(true);
}

// --- the sheet --------------------------------------------------------------------------------

CPropertySheet_Signal::CPropertySheet_Signal(CMatrix_Document& document, CmSignal* signal, QWidget* parent)
    : m_Document(document), m_Signal(signal)
{
    // The pages receive this model by reference, so it is filled before the first of them is made.
    m_Model.Load(document.GetMatrix(), signal);
    // The sheet passes itself on while still under construction: the dialog and the page list do
    // not exist yet when the pages are created.
    const signal_pages::SPageContext context{m_Model, document, signal, this};
    // This order is both the tab order and the wizard's step order, and OnPageShown uses the tab
    // index or step id directly as an index into it.
    m_Pages = {signal_pages::MakeInformationPage(context), signal_pages::MakeConnectPage(context),
               signal_pages::MakeAttributesPage(context),  signal_pages::MakeLabelsPage(context),
               signal_pages::MakeTallyPage(context),       signal_pages::MakePoolPage(context),
               signal_pages::MakeBitmapsPage(context, true), signal_pages::MakeBitmapsPage(context, false)};
    // Syncing needs a signal that already exists, so the wizard has eight pages and the properties
    // sheet nine.
    if (signal)
        m_Pages.push_back(signal_pages::MakeSyncPage(context));
    if (IsWizard())
        BuildWizard(parent);
    else
        BuildTabs(parent);
    m_Dialog->setObjectName("SignalSheet");
    signal_sheet::g_OpenSheet = m_Dialog.get();
    signal_sheet::g_OpenSheetObject = this;
}

// Each pointer is compared before it is reset, so a sheet takes back its own registration and
// leaves that of another sheet alone.
CPropertySheet_Signal::~CPropertySheet_Signal()
{
    if (signal_sheet::g_OpenSheet == m_Dialog.get())
        signal_sheet::g_OpenSheet = nullptr;
    if (signal_sheet::g_OpenSheetObject == this)
        signal_sheet::g_OpenSheetObject = nullptr;
}

void CPropertySheet_Signal::BuildWizard(QWidget* parent)
{
    auto* wizard = new QWizard(parent);
    m_Wizard = wizard;
    m_Dialog.reset(wizard);
    wizard->setWindowTitle(signal_sheet::kSheetCaption);
    wizard->setWizardStyle(QWizard::ClassicStyle);
    wizard->setOption(QWizard::NoBackButtonOnStartPage, true);
    // QWizard numbers added pages from 0 upwards, so a step's id equals its index in m_Pages.
    // OnPageShown and ShowPage depend on that.
    for (size_t i = 0; i < m_Pages.size(); ++i)
        wizard->addPage(new signal_sheet::CWizardStep(m_Pages[i], *this, i + 1 == m_Pages.size()));
    QObject::connect(wizard, &QWizard::currentIdChanged, wizard, [this](int id) { OnPageShown(id); });
    // This fires for Cancel as well as Finish. Storing on Cancel only changes the model, which
    // CreateSignalsWithSheet drops unless Run returns kWizardFinish.
    QObject::connect(wizard, &QDialog::finished, wizard, [this](int) { StorePages(); });
}

void CPropertySheet_Signal::BuildTabs(QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    m_Dialog.reset(dialog);
    // The name is read without a null check because the constructor takes this branch just when
    // there is a signal.
    dialog->setWindowTitle(QString::fromStdString("\"" + m_Signal->GetName() + "\" " + signal_sheet::kSheetCaption));
    auto* layout = new QVBoxLayout(dialog);
    m_Tabs = new QTabWidget(dialog);
    for (CPropertyPage_Signal* page : m_Pages)
        m_Tabs->addTab(page, QString::fromUtf8(page->Caption()));
    layout->addWidget(m_Tabs);
    // Every page's tab in sight: the sheet is as wide as its tab row.
    dialog->setMinimumWidth(m_Tabs->tabBar()->sizeHint().width() + 2 * layout->contentsMargins().left() + 8);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    m_OkButton = buttons->button(QDialogButtonBox::Ok);
    m_OkButton->setObjectName("OK");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("Cancel");
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Connected after the tabs were added: the first addTab already made tab 0 current, and that
    // change should not reach OnPageShown before the sheet is complete. Run activates the first
    // page instead.
    QObject::connect(m_Tabs, &QTabWidget::currentChanged, dialog, [this](int index) { OnPageShown(index); });
    // Runs while the dialog is closing, before exec returns, so the caller of Run finds the last
    // page's values in the model.
    QObject::connect(dialog, &QDialog::accepted, dialog, [this] { StorePages(); });
}

// Going from tab 0 to tab 3 stores page 0, makes 3 current, loads page 3 and then checks
// conflicts. Storing has to come first, because the new page may show values the old one has just
// changed.
void CPropertySheet_Signal::OnPageShown(int index)
{
    // m_Current is -1 until the first page is shown, so there is nothing to store then.
    if (m_Current >= 0 && static_cast<size_t>(m_Current) < m_Pages.size())
        m_Pages[static_cast<size_t>(m_Current)]->Store();
    m_Current = index;
    if (index >= 0 && static_cast<size_t>(index) < m_Pages.size())
        m_Pages[static_cast<size_t>(index)]->OnSetActive();
    // The check reads the model, so it follows the store above.
    CheckConflicts();
}

int CPropertySheet_Signal::Run()
{
    // The tab widget reports changes, and tab 0 is current from the start, so the first page would
    // stay unloaded without this call.
    OnPageShown(0);
    const int result = m_Dialog->exec();
    // A finished wizard is reported with its own code, so callers must compare with the matching
    // constant: kWizardFinish for new signals, QDialog::Accepted for properties.
    if (IsWizard())
        return result == QDialog::Accepted ? kWizardFinish : QDialog::Rejected;
    return result;
}

// Captions are matched exactly, including case, and the argument must not be null.
CPropertyPage_Signal* CPropertySheet_Signal::FindPage(const char* caption) const
{
    for (CPropertyPage_Signal* page : m_Pages)
        if (std::strcmp(page->Caption(), caption) == 0)
            return page;
    return nullptr;
}

bool CPropertySheet_Signal::ShowPage(const char* caption)
{
    for (size_t i = 0; i < m_Pages.size(); ++i)
    {
        if (std::strcmp(m_Pages[i]->Caption(), caption) != 0)
            continue;
        // Either way the page change comes back through OnPageShown, which stores the page being
        // left. Choosing the tab that is already current emits no change, so its controls are not
        // reloaded.
        if (m_Tabs)
            m_Tabs->setCurrentIndex(static_cast<int>(i));
        else
            while (m_Wizard->currentId() != static_cast<int>(i))
            {
                // The wizard is walked one step at a time, for example from step 5 to 2 with three
                // back() calls, each step in between being stored and loaded. It must already be
                // running, with a current step to start from.
                if (m_Wizard->currentId() < static_cast<int>(i))
                    m_Wizard->next();
                else
                    m_Wizard->back();
            }
        return true;
    }
    return false;
}

// Storing the current page is enough: pages shown earlier were stored when they were left, and for
// pages not yet shown the model still holds what was loaded.
void CPropertySheet_Signal::StorePages()
{
    if (m_Current >= 0 && static_cast<size_t>(m_Current) < m_Pages.size())
        m_Pages[static_cast<size_t>(m_Current)]->Store();
}

// Judges the model, not the controls, so a page must have put its edits into the model before
// asking for a check.
void CPropertySheet_Signal::CheckConflicts()
{
    const std::vector<std::string> lines = m_Model.CheckConflicts(m_Document.GetMatrix(), m_Signal);
    // The lists are refilled even when the yes/no state stays the same, since the lines themselves
    // may differ.
    for (CPropertyPage_Signal* page : m_Pages)
        page->ShowConflicts(lines);
    const bool conflicts = !lines.empty();
    // The buttons need work just when the state flips. The initial false matches an enabled OK
    // button, so a first check without conflicts ends here.
    if (conflicts == m_Conflicts)
        return;
    m_Conflicts = conflicts;
    if (m_OkButton)
        m_OkButton->setEnabled(!conflicts);
    if (m_Wizard)
        for (int id : m_Wizard->pageIds())
            static_cast<signal_sheet::CWizardStep*>(m_Wizard->page(id))->Refresh();
}

QDialog* CPropertySheet_Signal::GetOpenSignalSheet() { return signal_sheet::g_OpenSheet.data(); }
CPropertySheet_Signal* CPropertySheet_Signal::GetOpen() { return signal_sheet::g_OpenSheetObject; }

void CPropertySheet_Signal::ShowCloseDialogsFirst()
{
    if (signal_sheet::g_ShowingCloseFirst)
        return;
    signal_sheet::g_ShowingCloseFirst = true;
    // Without an application or a user interface nothing is shown, but the flag is still lowered
    // afterwards.
    if (CApplication* app = GetApp(); app && app->GetUserInterface())
        app->GetUserInterface()->ShowMessage(
            {"Morvantis", LoadEditorString(532), EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
    signal_sheet::g_ShowingCloseFirst = false;
}

namespace signal_sheet {

/// Refuses a second sheet: the open one comes to the front and the user is told.
bool RefuseSecondSheet()
{
    QDialog* open = CPropertySheet_Signal::GetOpenSignalSheet();
    if (!open)
        return false;
    open->raise();
    open->activateWindow();
    CPropertySheet_Signal::ShowCloseDialogsFirst();
    return true;
}

}  // namespace signal_sheet

bool ShowSignalProperties(CmSignal* signal, QWidget* parent)
{
    CMatrix_Document* document = GetMatrixDocument();
    // The null tests come before RefuseSecondSheet, so a call without signal or document fails
    // quietly instead of raising the open sheet and showing its message.
    if (!signal || !document || signal_sheet::RefuseSecondSheet())
        return false;
    CPropertySheet_Signal sheet(*document, signal, parent);
    if (sheet.Run() != QDialog::Accepted)
        return false;
    // Reached after OK alone. What a page changes directly on the signal, such as a link added on
    // the Sync page, is not part of this step and stays after Cancel too.
    sheet.Model().ApplyProperties(*document, *signal);
    return true;
}

CmSignal* CreateSignalsWithSheet(CMatrix_Document& document, QWidget* parent)
{
    if (signal_sheet::RefuseSecondSheet())
        return nullptr;
    // The null signal is what turns the sheet into a wizard.
    CPropertySheet_Signal sheet(document, nullptr, parent);
    if (sheet.Run() != CPropertySheet_Signal::kWizardFinish)
        return nullptr;
    return document.NewSignals(sheet.Model().NewSignalsRequest(document.GetMatrix()));
}

void RegisterSignalSheet()
{
    if (signal_sheet::g_Registered)
        return;
    // The whole table is copied and written back with one entry exchanged, so the other operations
    // stay as they were.
    CmSignalServices services = GetSignalServices();
    signal_sheet::g_PreviousShowProperties = services.showProperties;
    services.showProperties = &signal_sheet::ShowPropertiesService;
    SetSignalServices(services);
    signal_sheet::g_Registered = true;
}

void UnregisterSignalSheet()
{
    if (!signal_sheet::g_Registered)
        return;
    // Starts from the current table, not from one saved at registration, so changes made to other
    // entries in the meantime survive.
    CmSignalServices services = GetSignalServices();
    services.showProperties = signal_sheet::g_PreviousShowProperties;
    SetSignalServices(services);
    signal_sheet::g_Registered = false;
}

// --- the tag editor ---------------------------------------------------------------------------

CPropertySheet_SignalTagEditor::CPropertySheet_SignalTagEditor(bool tagsOnly, CMatrix_Document& document,
                                                               QWidget* parent)
    : m_Document(document)
{
    m_Model.Load(document.GetMatrix(), nullptr);
    // Set before the page is made, so the page finds the flag in the model it is given.
    m_Model.pool.tagsOnly = tagsOnly;
    m_Dialog = std::make_unique<QDialog>(parent);
    m_Dialog->setObjectName("SignalTagEditor");
    m_Dialog->setWindowTitle("Pool Tags");
    auto* layout = new QVBoxLayout(m_Dialog.get());
    // With a null sheet the page's CheckSheetConflicts does nothing, so OK is not tied to
    // conflicts here.
    m_Page = signal_pages::MakePoolPage({m_Model, document, nullptr, nullptr});
    layout->addWidget(m_Page);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, m_Dialog.get());
    buttons->button(QDialogButtonBox::Ok)->setObjectName("OK");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("Cancel");
    QObject::connect(buttons, &QDialogButtonBox::accepted, m_Dialog.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, m_Dialog.get(), &QDialog::reject);
    // No sheet stores the page in this dialog, so OK has to do it before ApplyToSignals reads the
    // model.
    QObject::connect(m_Dialog.get(), &QDialog::accepted, m_Dialog.get(), [this] { m_Page->Store(); });
    layout->addWidget(buttons);
}

CPropertySheet_SignalTagEditor::~CPropertySheet_SignalTagEditor() = default;

void CPropertySheet_SignalTagEditor::LoadFrom(CmSignal* signal)
{
    m_Model.pool.LoadFrom(signal);
    if (signal)
    {
        // The per-layer indices the page offers its tabs and trees by.
        SignalEditModel indices;
        indices.Load(m_Document.GetMatrix(), signal);
        // Just these two are taken from the temporary model, so m_Model.pool keeps what was read
        // from the signal above.
        m_Model.sources = indices.sources;
        m_Model.targets = indices.targets;
    }
    // Loads the controls by hand, because no OnPageShown runs for a page standing alone.
    m_Page->OnSetActive();
}

void CPropertySheet_SignalTagEditor::ApplyToSignals(const std::vector<CmSignal*>& signals)
{
    for (CmSignal* signal : signals)
    {
        if (!signal)
            continue;
        {
            // The write lock covers the store alone and is released before the signal is marked
            // and the views are told, so it is not held during their updates, and it is free
            // between two signals.
            CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
            m_Model.pool.StoreInto(*signal);
        }
        signal->SetModified(signal);
        m_Document.UpdateAllViews(nullptr, CMatrix_Document::eeHint_SignalsChanged, signal);
    }
    m_Document.SetModifiedFlag(true);
}

bool RunSignalTagEditor(CMatrix_Document& document, const std::vector<CmSignal*>& signals, IUserInterface* ui,
                        QWidget* parent)
{
    // Also guards the front() call further down, which needs at least one signal.
    if (signals.empty())
        return false;
    if (!ui)
        if (CApplication* app = GetApp())
            ui = app->GetUserInterface();
    // Having no user interface counts as a refusal: the tags are not touched without a Yes.
    if (!ui || ui->Ask({"Warning", "This operation may reset the tags of the selected signals. Continue?",
                        EMessageButtons::YesNo, EMessageIcon::Exclamation, EMessageAnswer::Yes})
                       .answer != EMessageAnswer::Yes)
        return false;
    // One signal gets the full page; two or more get tags only.
    CPropertySheet_SignalTagEditor editor(signals.size() > 1, document, parent);
    // The page starts with the first signal's values, and on OK the result goes to the whole
    // selection.
    editor.LoadFrom(signals.front());
    if (editor.Dialog().exec() != QDialog::Accepted)
        return false;
    editor.ApplyToSignals(signals);
    return true;
}
