/*
 * Runs one dialog in two modes: editing an existing module on the page of its class, or a wizard
 * that asks for the class first. In the wizard, Next lets the selection page call
 * ShowPageForClass, which creates the matching page, and ShowPage then builds its controls and
 * brings it to the front. OkOrFinish validates, applies, sends the hints and ends through Finish;
 * Cancel, reject and closeEvent share one path that applies nothing. m_bEnded keeps the two paths
 * from following each other. g_OpenModeless holds the one sheet opened by OpenModuleSheet.
 */
#include "ui/dialogs/modules/module_sheet.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "document/matrix_document.h"
#include "modules/module.h"
#include "ui/dialogs/modules/module_page_rules.h"
#include "ui/views/view.h"

namespace module_sheet {

constexpr char kWizardCaption[] = "Signal Path Properties";
constexpr char kEditCaption[] = "Module Edit - %1";
constexpr char kSelectCaption[] = "Create new Module";
constexpr char kSelectPrompt[] = "Please select the desired module type:";

// A QPointer turns null when its object is destroyed, so a sheet deleted without passing through
// Finish leaves no dangling pointer here.
QPointer<CPropertySheet_Module> g_OpenModeless;

}  // namespace module_sheet

// --- the page base ----------------------------------------------------------------------------

CPropertyPage_Module::CPropertyPage_Module(const char* caption) : CPropertyPageDropTarget(nullptr), m_Caption(caption)
{
    setObjectName(QString::fromUtf8(caption));
}

// Unlike SetModule this does not tell the sheet, so the caption stays as it is. The sheet calls it
// before the page is built, so Build can already read both pointers.
void CPropertyPage_Module::SetContext(CMatrix_Document* document, CModule* module)
{
    m_pDocument = document;
    m_pModule = module;
}

void CPropertyPage_Module::SetModule(CModule* module)
{
    m_pModule = module;
    // The sheet keeps its own module pointer and sends its hints with it, so it has to follow the
    // page's.
    if (m_pSheet)
        m_pSheet->SetModule(module);
}

void CPropertyPage_Module::EnsureBuilt()
{
    if (m_bBuilt)
        return;
    // Set before Build runs, so a nested call from inside Build returns at once instead of
    // building twice.
    m_bBuilt = true;
    Build();
}

// --- the kind selection page ------------------------------------------------------------------

CPropertyPage_ModuleSelect::CPropertyPage_ModuleSelect() : CPropertyPage_Module(module_sheet::kSelectCaption) {}

void CPropertyPage_ModuleSelect::Build()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(module_sheet::kSelectPrompt, this));
    m_pTree = new QTreeWidget(this);
    m_pTree->setObjectName("1537");
    m_pTree->setHeaderHidden(true);
    m_pTree->setRootIsDecorated(false);
    for (const module_pages::SModuleKindChoice& kind : module_pages::ModuleKindChoices())
    {
        auto* item = new QTreeWidgetItem(m_pTree, QStringList(QString::fromStdString(kind.text)));
        // The class pointer travels as void* because QVariant can carry that; OnSelectionChanged
        // casts it back to a const class pointer.
        item->setData(0, Qt::UserRole, QVariant::fromValue(const_cast<void*>(static_cast<const void*>(kind.module))));
        // A kind without a page here is listed, but cannot be chosen.
        if (!kind.hasPage)
            item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
    }
    layout->addWidget(m_pTree);
    connect(m_pTree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(m_pTree, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (m_pSelected && GetSheet())
            GetSheet()->Next();
    });
}

void CPropertyPage_ModuleSelect::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = m_pTree->selectedItems();
    if (selected.isEmpty())
        return;  // a change that leaves nothing selected changes nothing
    m_pSelected = static_cast<const CRuntimeClass*>(selected.front()->data(0, Qt::UserRole).value<void*>());
    // Next is enabled only with a chosen class, so the buttons are refreshed after the choice.
    if (GetSheet())
        GetSheet()->UpdateButtons();
}

// Works before the page was shown, because it builds the tree first. Making the item current also
// selects it, which runs OnSelectionChanged and so sets m_pSelected.
bool CPropertyPage_ModuleSelect::SelectKind(const std::string& text)
{
    EnsureBuilt();
    const QList<QTreeWidgetItem*> found = m_pTree->findItems(QString::fromStdString(text), Qt::MatchExactly);
    if (found.isEmpty() || !(found.front()->flags() & Qt::ItemIsSelectable))
        return false;
    m_pTree->setCurrentItem(found.front());
    return true;
}

// Only creates the page of the chosen class; Next brings it to the front when this returns 0.
int CPropertyPage_ModuleSelect::OnWizardNext()
{
    if (!m_pSelected || !GetSheet())
        return -1;
    return GetSheet()->ShowPageForClass(m_pSelected);
}

// --- the sheet --------------------------------------------------------------------------------

CPropertySheet_Module::CPropertySheet_Module(QWidget* parent, CMatrix_Document* document, CModule* module)
    : QDialog(parent), m_pDocument(document), m_pModule(module), m_bWizard(module == nullptr),
      m_pSelect(std::make_unique<CPropertyPage_ModuleSelect>())
{
    setWindowTitle(module_sheet::kWizardCaption);
    auto* layout = new QVBoxLayout(this);
    m_pStack = new QStackedWidget(this);
    layout->addWidget(m_pStack, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto addButton = [&](const char* text, const char* id, bool shown) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(id);
        // Push buttons in a QDialog are auto-default otherwise, and Enter would press the focused
        // one. UpdateButtons names the wizard's default button itself.
        button->setAutoDefault(false);
        // Both modes create all five buttons and hide the ones they don't need, so the accessors
        // and UpdateButtons meet no null pointer.
        button->setVisible(shown);
        buttons->addWidget(button);
        return button;
    };
    m_pBack = addButton("< Back", "back", m_bWizard);
    m_pNext = addButton("Next >", "next", m_bWizard);
    m_pFinish = addButton("Finish", "12325", m_bWizard);
    m_pOk = addButton("OK", "1", !m_bWizard);
    m_pCancel = addButton("Cancel", "2", true);
    layout->addLayout(buttons);
    connect(m_pBack, &QPushButton::clicked, this, [this] { Back(); });
    connect(m_pNext, &QPushButton::clicked, this, [this] { Next(); });
    connect(m_pFinish, &QPushButton::clicked, this, [this] { OkOrFinish(); });
    connect(m_pOk, &QPushButton::clicked, this, [this] { OkOrFinish(); });
    connect(m_pCancel, &QPushButton::clicked, this, [this] { Cancel(); });

    m_pSelect->SetContext(document, module);
    m_pSelect->SetSheet(this);
    if (module)
    {
        // The result is not needed: a class without a page leaves KindPage null and the stack
        // empty, and OkOrFinish then returns false for want of a current page.
        ShowPageForClass(module->GetRuntimeClass());
        if (CPropertyPage_Module* page = KindPage())
            ShowPage(page);
        UpdateCaption(module);
    }
    else
    {
        m_pStack->addWidget(m_pSelect.get());
        ShowPage(m_pSelect.get());
    }
}

// In wizard mode the stack became the selection page's parent, while m_pSelect owns it. Taking it
// out and clearing the parent leaves m_pSelect as its one owner.
CPropertySheet_Module::~CPropertySheet_Module()
{
    RemoveKindPages();
    if (m_pStack)
        m_pStack->removeWidget(m_pSelect.get());
    m_pSelect->setParent(nullptr);
}

// The old page goes first, so a failure leaves no kind page, and choosing the same kind again
// starts with a fresh one. Showing the new page and building its controls is left to ShowPage.
int CPropertySheet_Module::ShowPageForClass(const CRuntimeClass* moduleClass)
{
    RemoveKindPages();
    const char* pageClass = module_pages::PageForClass(moduleClass);
    CPropertyPage_Module* page = pageClass ? CreateModulePage(pageClass) : nullptr;
    if (!page)
        return -1;
    page->SetContext(m_pDocument, m_pModule);
    page->SetSheet(this);
    m_KindPages.push_back(page);
    m_pStack->addWidget(page);
    return 0;
}

// removeWidget only takes a page out of the stack, so it is deleted here as well. Pointers
// obtained from KindPage are dead afterwards.
void CPropertySheet_Module::RemoveKindPages()
{
    for (CPropertyPage_Module* page : m_KindPages)
    {
        m_pStack->removeWidget(page);
        delete page;
    }
    m_KindPages.clear();
}

void CPropertySheet_Module::SetModule(CModule* module)
{
    m_pModule = module;
    UpdateCaption(module);
}

void CPropertySheet_Module::UpdateCaption(CModule* module)
{
    if (module)
        setWindowTitle(QString(module_sheet::kEditCaption).arg(QString::fromStdString(module->GetDisplayName())));
}

QWidget* CPropertySheet_Module::CurrentPage() const { return m_pStack->currentWidget(); }

// Builds before switching, so the page appears with its controls, and updates the buttons last,
// because they depend on the current page.
void CPropertySheet_Module::ShowPage(QWidget* page)
{
    if (auto* modulePage = dynamic_cast<CPropertyPage_Module*>(page))
        modulePage->EnsureBuilt();
    m_pStack->setCurrentWidget(page);
    UpdateButtons();
}

// At most one of Next and Finish is enabled, depending on the page shown, and the one belonging to
// that page becomes the default button.
void CPropertySheet_Module::UpdateButtons()
{
    if (!m_bWizard)
        return;
    const bool onSelect = CurrentPage() == m_pSelect.get();
    m_pBack->setEnabled(!onSelect);
    m_pNext->setEnabled(onSelect && m_pSelect->GetSelectedClass() != nullptr);
    m_pFinish->setEnabled(!onSelect);
    (onSelect ? m_pNext : m_pFinish)->setDefault(true);
}

bool CPropertySheet_Module::Next()
{
    // OnWizardNext stands last because it deletes and replaces the kind page; it must not run
    // outside the wizard or away from the selection page.
    if (!m_bWizard || CurrentPage() != m_pSelect.get() || m_pSelect->OnWizardNext() != 0)
        return false;
    ShowPage(KindPage());
    return true;
}

// The kind page stays in the stack, but the following Next replaces it, so what was entered there
// is lost.
bool CPropertySheet_Module::Back()
{
    if (!m_bWizard || CurrentPage() == m_pSelect.get())
        return false;
    ShowPage(m_pSelect.get());
    return true;
}

bool CPropertySheet_Module::OkOrFinish()
{
    CPropertyPage_Module* page = dynamic_cast<CPropertyPage_Module*>(CurrentPage());
    if (m_bEnded || !page || page == m_pSelect.get())
        return false;
    if (!page->Validate())
        return false;  // refused: the sheet stays open and nothing is written
    page->Apply();
    UpdateCaption(m_pModule);  // the name as stored
    // Sent after Apply, since in the wizard m_pModule is null until the page binds its new module
    // through SetModule.
    Hint(module_pages::kHintModuleSheetClosed, this);
    if (m_bWizard)
        Hint(module_pages::kHintModulesAdded, m_pModule);
    else
        Hint(module_pages::kHintModuleChanged, m_pModule);
    if (m_pModule)
        m_pModule->OnReferenceNotify(m_pModule, module_pages::kSelfChangeKind);
    Finish(m_bWizard ? module_pages::kResultWizardFinish : module_pages::kResultOk);
    return true;
}

void CPropertySheet_Module::Cancel()
{
    if (m_bEnded)
        return;
    Hint(module_pages::kHintModuleSheetClosed, this);
    Finish(module_pages::kResultCancel);
}

// QDialog calls this on Escape; passing it to Cancel makes sure the views get the closing hint
// then too.
void CPropertySheet_Module::reject() { Cancel(); }

void CPropertySheet_Module::closeEvent(QCloseEvent* event)
{
    Cancel();
    event->accept();
}

void CPropertySheet_Module::Finish(int result)
{
    m_bEnded = true;  // ends once: a later press or close does nothing
    // Cleared before done, so code reacting to the end of the dialog can open another sheet. A
    // sheet that was not opened through OpenModuleSheet leaves the pointer alone.
    if (module_sheet::g_OpenModeless == this)
        module_sheet::g_OpenModeless = nullptr;
    done(result);
}

void CPropertySheet_Module::Hint(int32_t hint, CObject* object)
{
    if (m_pDocument)
        UpdateDocumentViewsNow(m_pDocument, nullptr, hint, object);
}

CPropertySheet_Module* CPropertySheet_Module::GetOpenModeless() { return module_sheet::g_OpenModeless; }

// While a sheet is open the requested module is ignored and the caller gets null, even if it asked
// for a different module.
CPropertySheet_Module* OpenModuleSheet(QWidget* parent, CMatrix_Document& document, CModule* module)
{
    if (CPropertySheet_Module* open = module_sheet::g_OpenModeless)
    {
        open->raise();
        open->activateWindow();
        return nullptr;
    }
    auto* sheet = new CPropertySheet_Module(parent, &document, module);
    // The sheet deletes itself once it closes, so the caller must not keep the returned pointer
    // beyond that.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowFlag(Qt::Window);
    module_sheet::g_OpenModeless = sheet;
    sheet->setModal(false);
    sheet->show();
    return sheet;
}
