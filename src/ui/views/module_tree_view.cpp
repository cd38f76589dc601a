/*
 * Shows the modules of a document as a two-level tree and keeps that tree, its selection and the
 * description beside it in step through document hints. CModuleTreeRows decides the order, the
 * item helpers turn it into tree items, and a selection change is broadcast so that the
 * description in the same frame can follow. The views hold plain module pointers, so a deletion
 * must be announced while the module is still alive, and only then may it leave the list. While a
 * module sheet is open, the tree opens no second one and deletes nothing itself.
 */
#include "ui/views/module_tree_view.h"

#include <QHeaderView>
#include <QPainter>
#include <QVBoxLayout>

#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "modules/module.h"
#include "app/application.h"
#include "app/user_interface.h"
#include "ui/controls/header_ctrl.h"
#include "ui/dialogs/modules/module_sheet.h"
#include "ui/editor_strings.h"

namespace module_tree_view {

// Senders and receivers agree on these hints by number alone. The view test sends 57 as a literal,
// so a changed value here has to be changed there too.
constexpr int32_t kHintObjectsDeleted = 24;
constexpr int32_t kHintModuleChanged = 54;
constexpr int32_t kHintModuleSelected = 56;
constexpr int32_t kHintModulesChanged = 57;
constexpr int32_t kHintModuleSheetClosed = 1000;
constexpr uint32_t kCloseDialogsFirst = 532;
constexpr size_t kModulesTemplate = 15;
constexpr char kTitle[] = "Module";
constexpr char kNothingSelected[] = "Nothing Selected...";

using module_tree_items::ModuleOf;

}  // namespace module_tree_view

// Kind items get no data in this role, so their empty variant yields null. The pointer is stored
// as void* and must be read back as void*, or the variant would not convert.
CModule* module_tree_items::ModuleOf(const QTreeWidgetItem* item)
{
    return item ? static_cast<CModule*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// Items are created in exactly the order of `rows`, so kind k, row r is topLevelItem(k)->child(r).
// Select and the rename in OnUpdate index the tree this way, which sorting the widget would break.
QTreeWidgetItem* module_tree_items::Fill(QTreeWidget& tree, const CModuleTreeRows& rows, bool editable,
                                         const CModule* find)
{
    QTreeWidgetItem* found = nullptr;
    tree.clear();
    for (const SModuleKind& kind : rows.Kinds())
    {
        auto* kindItem = new QTreeWidgetItem(&tree, QStringList(QString::fromStdString(kind.text)));
        kindItem->setIcon(0, ListPicture(0));  // every item shows the module picture
        for (CModule* module : kind.modules)
        {
            auto* item = new QTreeWidgetItem(kindItem, QStringList(QString::fromStdString(module->GetShortName())));
            item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(module)));
            item->setIcon(0, ListPicture(0));
            if (editable)
                item->setFlags(item->flags() | Qt::ItemIsEditable);
            if (module == find)
                found = item;
        }
    }
    return found;
}

// The hint goes out first because the receivers compare and list the module while it is still in
// the matrix. The inner block ends the write lock before the document is marked as modified, so
// the engine is held up only for the removal.
void module_tree_items::DeleteModule(CMatrix_Document& document, CView* sender, CModule* module)
{
    UpdateDocumentViewsNow(&document, sender, module_tree_view::kHintObjectsDeleted, module);
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        document.GetMatrix().GetModules().Remove(module);
        module->Delete();
    }
    document.SetModifiedFlag(true);
}

bool module_tree_items::Select(QTreeWidget& tree, const CModuleTreeRows& rows, const CModule* module)
{
    const auto [kind, row] = rows.Find(module);
    if (kind < 0)
        return false;
    QTreeWidgetItem* kindItem = tree.topLevelItem(kind);
    kindItem->setExpanded(true);
    // Unless the tree's signals are blocked, this runs the selection handler before returning, so
    // the selected module and the description are already up to date for the caller.
    tree.setCurrentItem(kindItem->child(row));
    return true;
}

CView_ModuleTree::CView_ModuleTree()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Tree = new QTreeWidget(this);
    m_Tree->setHeaderHidden(true);
    m_Tree->setRootIsDecorated(true);
    m_Tree->setIconSize(QSize(18, 18));
    m_Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);  // a module keeps its name here
    layout->addWidget(m_Tree);
    connect(m_Tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    m_Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = m_Tree->itemAt(at);
        // The menu's commands act on m_pSelected, not on the clicked item, so the item has to
        // become current before the menu appears.
        if (item)
            m_Tree->setCurrentItem(item);
        if (m_pMenu)
            m_pMenu->close();
        // On a kind item or empty space the module is null, and the menu offers only creation.
        m_pMenu = BuildContextMenu(module_tree_view::ModuleOf(item));
        m_pMenu->setAttribute(Qt::WA_DeleteOnClose);
        m_pMenu->popup(m_Tree->viewport()->mapToGlobal(at));
    });
    connect(m_Tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (CModule* module = module_tree_view::ModuleOf(item))
            OpenSheet(module);
    });
}

QMenu* CView_ModuleTree::BuildContextMenu(CModule* module)
{
    auto* menu = new QMenu(this);
    AddCommandAction(menu, this, *this, "Modul &Anlegen", module_tree_command::kCreate);
    if (module)
    {
        AddCommandAction(menu, this, *this, "&Eigenschaften", module_tree_command::kProperties);
        AddCommandAction(menu, this, *this, "Modul &Entfernen", module_tree_command::kDelete);
    }
    return menu;
}

CPropertySheet_Module* CView_ModuleTree::OpenSheet(CModule* module)
{
    CMatrix_Document* document = GetDocument();
    // Null is returned both when a sheet is already open and when there is no document. The
    // pointer stays set until the sheet reports its closing, and meanwhile it blocks deletion and
    // closing of the view.
    if (m_pSheet || !document)
        return nullptr;
    m_pSheet = OpenModuleSheet(window(), *document, module);
    return m_pSheet;
}

bool CView_ModuleTree::CanClose()
{
    if (!m_pSheet)
        return true;
    m_pSheet->raise();
    m_pSheet->activateWindow();
    // Without an application or user interface the message is left out, but closing is still
    // refused.
    if (CApplication* app = GetApp(); app && app->GetUserInterface())
        app->GetUserInterface()->ShowMessage({"Morvantis", LoadEditorString(module_tree_view::kCloseDialogsFirst),
                                              EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
    return false;
}

void CView_ModuleTree::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(module_tree_view::kTitle);
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, module_tree_view::kHintModuleSelected, nullptr);
    Fill();
}

void CView_ModuleTree::Fill() { FillWithout(nullptr); }

// Rebuilds rows and items while trying to keep the selection. Signals are blocked during the
// rebuild so that clearing the tree does not broadcast an empty selection, and the block ends
// before SelectModule, whose signal must get through. All items are new and start collapsed, so
// only the kind of the kept module is open afterwards. If that module is no longer listed,
// m_pSelected stays null.
void CView_ModuleTree::FillWithout(const CMatrix_Component* leaving)
{
    CMatrix_Document* document = GetDocument();
    CModule* keep = m_pSelected;
    m_pSelected = nullptr;
    {
        const QSignalBlocker blocker(m_Tree);
        m_Tree->clear();
        if (!document)
            return;
        m_Rows.Fill(document->GetMatrix(), leaving);
        module_tree_items::Fill(*m_Tree, m_Rows, false, nullptr);
    }
    if (keep)
        SelectModule(keep);  // the selection change tells the description
}

bool CView_ModuleTree::SelectModule(const CModule* module)
{
    return module_tree_items::Select(*m_Tree, m_Rows, module);
}

void CView_ModuleTree::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = m_Tree->selectedItems();
    CModule* module = selected.isEmpty() ? nullptr : module_tree_view::ModuleOf(selected.front());
    // Set before the broadcast, so a view that asks for the selected module during the hint gets
    // the new one. Passing `this` as sender lets a description recognise the tree of its own
    // frame.
    m_pSelected = module;
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, module_tree_view::kHintModuleSelected, module);
}

void CView_ModuleTree::OnUpdate(CView*, int32_t hint, CObject* object)
{
    using namespace module_tree_view;
    if (hint == kHintModuleSheetClosed)
    {
        // The null check matters because a hint without an object would otherwise equal an
        // m_pSheet that is null.
        if (object && object == static_cast<CObject*>(m_pSheet))
            m_pSheet = nullptr;
        return;
    }
    if (hint == kHintObjectsDeleted)
    {
        // A module another window deletes: its row goes before the module does.
        if (!object || !m_Rows.Contains(dynamic_cast<CMatrix_Component*>(object)))
            return;
        if (object == static_cast<CObject*>(m_pSelected))
            m_pSelected = nullptr;
        // The module is still in the matrix at this point, so it has to be left out explicitly or
        // it would be listed again.
        FillWithout(dynamic_cast<CMatrix_Component*>(object));
        return;
    }
    if (hint == kHintModulesChanged)
    {
        // Fill restores whatever m_pSelected holds, so setting it first makes the reported module
        // the selection. Without a module in the hint the old selection is kept.
        if (auto* module = dynamic_cast<CModule*>(object))
            m_pSelected = module;
        Fill();
    }
    else if (hint == kHintModuleChanged)
    {
        // Only the text is renewed; the row keeps its place until the next fill.
        const auto [kind, row] = m_Rows.Find(dynamic_cast<CModule*>(object));
        if (kind >= 0)
            m_Tree->topLevelItem(kind)->child(row)->setText(
                0, QString::fromStdString(m_Rows.Kinds()[kind].modules[row]->GetShortName()));
    }
}

bool CView_ModuleTree::OnCommand(uint32_t id)
{
    switch (id)
    {
    case module_tree_command::kDelete:
        DeleteSelected();
        return true;
    case module_tree_command::kCreate:
        OpenSheet(nullptr);
        return true;
    case module_tree_command::kProperties:
        // This check is essential: OpenSheet takes null as a request for a new module.
        if (m_pSelected)
            OpenSheet(m_pSelected);
        return true;
    case module_tree_command::kNewWindow:
        if (CMatrix_Document* document = GetDocument())
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(module_tree_view::kModulesTemplate))
                GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
        return true;
    default:
        return false;
    }
}

bool CView_ModuleTree::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    switch (id)
    {
    case module_tree_command::kCreate:
        state.enabled = m_pSheet == nullptr && GetDocument() != nullptr;
        return true;
    case module_tree_command::kProperties:
        state.enabled = m_pSheet == nullptr && m_pSelected != nullptr;
        return true;
    case module_tree_command::kDelete:
        state.enabled = m_pSelected != nullptr && m_pSheet == nullptr;  // the open sheet may hold it
        return true;
    default:
        // The new window command is reported as known with its state left untouched; other ids are
        // not handled here.
        return id == module_tree_command::kNewWindow;
    }
}

void CView_ModuleTree::DeleteSelected()
{
    CMatrix_Document* document = GetDocument();
    // The local copy is needed because clearSelection runs the selection handler, which sets
    // m_pSelected to null and empties the description. The conditions are tested again here since
    // a command may arrive without its state having been queried.
    CModule* module = m_pSelected;
    if (!module || !document || m_pSheet)
        return;
    m_Tree->clearSelection();
    m_pSelected = nullptr;
    module_tree_items::DeleteModule(*document, this, module);
    Fill();
}

void CView_ModuleDescription::OnUpdate(CView* sender, int32_t hint, CObject* object)
{
    if (hint == module_tree_view::kHintObjectsDeleted)
    {
        // The shown module is only compared, never dereferenced, and is dropped here before it
        // goes.
        if (object && object == static_cast<CObject*>(m_pShown))
        {
            m_pShown = nullptr;
            update();
        }
        return;
    }
    if (hint == module_tree_view::kHintModuleChanged)
    {
        if (object && object == static_cast<CObject*>(m_pShown))
            update();
        return;
    }
    // Only the tree of this window chooses what it shows.
    if (hint != module_tree_view::kHintModuleSelected || !sender || sender->GetParentFrame() != GetParentFrame())
        return;
    // A null object, sent when a kind item or nothing is selected, clears the description.
    auto* module = dynamic_cast<CModule*>(object);
    if (module != m_pShown)
    {
        m_pShown = module;
        update();
    }
}

void CView_ModuleDescription::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    // drawText places the baseline at the given point, so adding the ascent puts the top of the
    // text 16 pixels down: an ascent of 12 gives a baseline at 28.
    if (!m_pShown)
        painter.drawText(QPoint(16, 16 + painter.fontMetrics().ascent()), module_tree_view::kNothingSelected);
}

void RegisterModuleViews()
{
    RegisterViewClass("CView_ModuleTree", [] { return new CView_ModuleTree; });
    RegisterViewClass("CView_ModuleDescription", [] { return new CView_ModuleDescription; });
}
