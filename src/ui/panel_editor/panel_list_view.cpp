/*
 * Shows the document's panels in two Qt views, a flat sortable list and a tree of pools, and runs
 * the commands of their menus. Both rebuild all their items in Fill and keep bare model pointers
 * in the item data, so a change to the model has to be followed by an update with the matching
 * hint, which leads back to Fill. The views meet in drag and drop: the list puts its selected
 * panels into the shared drag list, and the tree takes the first panel it finds there and moves it
 * to the pool under the cursor.
 */
#include "ui/panel_editor/panel_list_view.h"

#include <QCursor>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

#include "app/application.h"
#include "app/editor/editor_document.h"
#include "app/editor/file_dialog.h"
#include "app/editor/floating_wnd.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "panels/model/panel.h"
#include "panels/model/panel_commands.h"
#include "panels/model/panel_pool.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/registered_messages.h"
#include "ui/dialogs/panels/panel_properties_dialog.h"
#include "ui/panel_editor/properties/object_properties.h"

namespace panel_list_view {

constexpr char kFilter[] = "tqzConsole (*.zqConsole)";
constexpr char kExtension[] = "zqConsole";

// Red is in the low byte: 0xFF4646 gives red 70, green 70, blue 255. Bits above the low 24 are
// ignored.
QColor ToColour(uint32_t rgb)
{
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>((rgb >> 16) & 0xFF));
}

// Reads the panel pointer stored under Qt::UserRole. Pool items and "Independent" set nothing
// there, so they give null, as does a null item. The pointer passes through void*, so it must have
// been stored from a CPanel* and no other type.
CPanel* PanelOf(const QTreeWidgetItem* item)
{
    return item ? static_cast<CPanel*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// Without an application or a user interface the text is dropped silently, so callers can't rely
// on it having been seen.
void Report(const std::string& text)
{
    if (CApplication* app = GetApp())
        if (IUserInterface* ui = app->GetUserInterface())
            ui->ShowMessage({"Morvantis", text, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
}

/// The list control: a row drag hands the selected panels to the view's drag.
class CPanelListTree final : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;
    std::function<void()> beginDrag;

protected:
    // The base class is deliberately not called: Qt's own item drag would carry item data instead
    // of the drag list the tree reads.
    void startDrag(Qt::DropActions) override
    {
        if (beginDrag)
            beginDrag();
    }
};

}  // namespace panel_list_view

CView_PanelList::CView_PanelList()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new panel_list_view::CPanelListTree(this);
    list->beginDrag = [this] { BeginRowDrag(); };
    m_List = list;
    m_List->setDragEnabled(true);
    m_List->setDragDropMode(QAbstractItemView::DragOnly);
    m_List->setRootIsDecorated(false);
    m_List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_List->setHeaderLabels({"Icon", "Number", "Name"});
    m_List->setColumnWidth(0, 32);
    m_List->setColumnWidth(1, 68);
    m_List->setColumnWidth(2, 300);
    layout->addWidget(m_List);
    connect(m_List->header(), &QHeaderView::sectionClicked, this, [this](int column) { SortBy(column); });
    connect(m_List, &QTreeWidget::itemDoubleClicked, this, [this] { OnCommand(panel_list_command::kEditPanel); });
    // The right button selects the row under it and posts "ZEZ:ToolMenu" with it (-1: none).
    m_List->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_List, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* row = m_List->itemAt(at);
        // A row that is already selected keeps the whole selection, so that a menu command such as
        // Delete still covers several panels. Any other row becomes the only one selected.
        if (row && !row->isSelected())
            m_List->setCurrentItem(row);
        // With no row, -1 wraps to the largest unsigned value; event() casts it back through
        // int64_t and gets -1 again.
        PostRegisteredMessage(this, EUiMessage::ToolMenu,
                              static_cast<uint64_t>(row ? m_List->indexOfTopLevelItem(row) : -1), 0);
    });
}

// Refills the shared drag list from the selected rows, top to bottom. The list is cleared first,
// or panels of an earlier drag would travel along. With nothing selected no drag starts and the
// result is 0.
uint32_t CView_PanelList::BeginRowDrag()
{
    ClearDragComponents();
    for (int i = 0; i < m_List->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* row = m_List->topLevelItem(i); row->isSelected())
            if (CPanel* panel = panel_list_view::PanelOf(row))
                AddDragComponent(panel, 0, this);
    if (GetDragComponentCount() == 0)
        return 0;
    // Link has to be among the offered effects, because the tree answers a drop with the link
    // action.
    return RunComponentDrag(m_List, kDropEffectCopy | kDropEffectMove | kDropEffectLink);
}

bool CView_PanelList::event(QEvent* event)
{
    const CRegisteredMessageEvent* message = AsRegisteredMessage(event, EUiMessage::ToolMenu);
    if (!message)
        return CView::event(event);
    // popup() below returns at once, so the menu of an earlier right click may still be open here.
    if (m_ToolMenu)
        m_ToolMenu->close();
    m_ToolMenu = BuildToolMenu(static_cast<int>(static_cast<int64_t>(message->WParam())));
    // Nobody waits for the menu to finish, so it has to delete itself when it closes.
    m_ToolMenu->setAttribute(Qt::WA_DeleteOnClose);
    m_ToolMenu->popup(QCursor::pos());
    return true;
}

// Only the sign of `row` matters: below 0 the menu offers just the commands that need no panel.
// The commands themselves act on the selection, not on this row.
QMenu* CView_PanelList::BuildToolMenu(int row)
{
    using namespace panel_list_command;
    auto* menu = new QMenu(this);
    menu->setTitle("Panel Tools");
    auto add = [this, menu](const char* text, uint32_t id) { AddCommandAction(menu, this, *this, text, id); };
    if (row < 0)
    {
        add("New Panel", kNewPanel);
        add("&Import Panel", kImportPanel);
        return menu;
    }
    add("&Edit Panel", kEditPanel);
    add("Open as &Virtual Panel", kOpenVirtualPanel);
    add("&New Panel", kNewPanel);
    add("&Copy selected", kCopyPanel);
    // The part after the tab is only displayed as a shortcut; this text binds no key.
    add("&Delete\tStrg+X", kDeletePanels);
    add("E&xport Panel", kExportPanel);
    add("&Import Panel", kImportPanel);
    add("&Properties", kPanelProperties);
    return menu;
}

void CView_PanelList::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle("Panel List");
    ShowObjectProperties(this, nullptr);
    Fill();
}

// Other hints leave the rows alone, including PanelPoolsChanged, which the tree sends.
void CView_PanelList::OnUpdate(CView*, int32_t hint, CObject*)
{
    if (hint == static_cast<int32_t>(EViewUpdateHint::PanelsChanged))
        Fill();
}

// Rebuilds all rows in the current sort order and selects again the one panel GetSelectedPanel
// returned before. A selection of several rows shrinks to that one.
void CView_PanelList::Fill()
{
    // Must be read before clear(), which deletes the items that hold the pointers.
    const CPanel* selected = GetSelectedPanel();
    // Cleared before the document is checked, so a view without a document ends up empty rather
    // than showing old panels.
    m_List->clear();
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    for (CPanel* panel : panel_list::SortedPanels(document->GetMatrix(), m_SortColumn, m_Ascending))
    {
        auto* row = new QTreeWidgetItem(m_List);
        row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(panel)));
        const std::vector<QImage>& icons = EditorIconSet();
        if (const int32_t image = panel_list::IconImage(panel->GetIcon(), icons.size()); image >= 0)
            row->setIcon(0, QIcon(QPixmap::fromImage(icons[static_cast<size_t>(image)])));
        row->setText(1, QString::fromStdString(panel_list::NumberText(panel->GetPanelNumber(), panel->GetLastPanelNumber())));
        row->setText(2, QString::fromStdString(panel_list::NameText(*panel)));
        const panel_list::SRowColours colours = panel_list::RowColours(*panel);
        for (int c = 0; c < 3; ++c)
        {
            if (colours.text != 0xFFFFFFFFu)
                row->setForeground(c, panel_list_view::ToColour(colours.text));
            if (colours.background != 0xFFFFFFFFu)
                row->setBackground(c, panel_list_view::ToColour(colours.background));
        }
    }
    // The remembered pointer is only compared, never followed, so a panel deleted in the meantime
    // does no harm here; it finds no row.
    SelectPanel(selected);
}

// The same column again flips the direction, another column starts ascending. From number
// ascending, column 1 gives number descending, and column 2 then gives name ascending. Column 0
// has no order of its own and shows the panels as the model lists them.
void CView_PanelList::SortBy(int column)
{
    if (column == m_SortColumn)
        m_Ascending = !m_Ascending;
    else
    {
        m_SortColumn = column;
        m_Ascending = true;
    }
    Fill();
}

// Makes the panel's row the current one; a null panel or one without a row leaves the selection as
// it is.
void CView_PanelList::SelectPanel(const CPanel* panel)
{
    for (int i = 0; i < m_List->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* row = m_List->topLevelItem(i); panel_list_view::PanelOf(row) == panel && panel)
        {
            m_List->setCurrentItem(row);
            return;
        }
}

// Takes the first entry of Qt's selection list, which follows how the selection was made and need
// not be the topmost row. Null when nothing is selected.
CPanel* CView_PanelList::GetSelectedPanel() const
{
    const QList<QTreeWidgetItem*> rows = m_List->selectedItems();
    return rows.isEmpty() ? nullptr : panel_list_view::PanelOf(rows.front());
}

bool CView_PanelList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace panel_list_command;
    if (id == kEditPanel || id == kExportPanel || id == kSendPanel || id == kImportPanel || id == kDeletePanels ||
        id == kOpenVirtualPanel || id == kCopyPanel || id == kPanelProperties)
    {
        // Import works without a selection; the other commands here need a panel.
        state.enabled = id == kImportPanel || GetSelectedPanel();
        return true;
    }
    if (id == kNewPanel)
        return GetEditorDocument().OnUpdateCommand(id, state);
    return false;
}

// True means the command belongs to this view, even when nothing happened because no panel was
// selected or a dialog was cancelled. False is for an unknown id or a view without a document.
// Commands on one panel use GetSelectedPanel; only deletion covers the whole selection.
bool CView_PanelList::OnCommand(uint32_t id)
{
    using namespace panel_list_command;
    CMatrix_Document* document = GetDocument();
    CPanel* panel = GetSelectedPanel();
    if (!document)
        return false;
    switch (id)
    {
    case kEditPanel:
        if (panel)
            GetEditorDocument().OpenPanelEditor(*document, *panel);
        return true;
    case kOpenVirtualPanel:
        if (panel)
            panel->OpenSoftwarePanel(false);
        return true;
    case kNewPanel: return GetEditorDocument().OnCommand(id);
    case kCopyPanel:
        if (panel)
            if (CPanel* copy = CopyPanelWithDialog(*document, *panel, this))
                SelectPanel(copy);
        return true;
    case kPanelProperties:
        if (panel)
            EditPanelProperties(*document, *panel, this);
        return true;
    case kExportPanel:
        if (panel)
        {
            CFileDialog_ExtentionAware dialog(false, panel_list_view::kExtension, panel->GetExportFileName(),
                                              panel_list_view::kFilter, this);
            // An error_code tests true on failure, so a successful export stays silent.
            if (dialog.DoModal() == CFileDialog_ExtentionAware::kOk)
                if (const std::error_code error = panel_list::ExportPanel(*panel, dialog.GetPathName()))
                    panel_list_view::Report("The panel could not be written to " + dialog.GetPathName() + ": " +
                                            error.message());
        }
        return true;
    case kImportPanel:
    {
        CFileDialog_ExtentionAware dialog(true, panel_list_view::kExtension, {}, panel_list_view::kFilter, this);
        if (dialog.DoModal() != CFileDialog_ExtentionAware::kOk)
            return true;
        std::string error;
        CApplication* app = GetApp();
        // Kept beside the panel of its number: its properties go through the dialog first.
        const auto edit = [this, document](SPanelProperties& values) {
            return RunPanelPropertiesDialog(*document, values, this);
        };
        CPanel* imported = panel_list::ImportPanel(*document, dialog.GetPathName(),
                                                   app ? app->GetUserInterface() : nullptr, &error, edit);
        // Null has two meanings: with an error text the file could not be read and the user is
        // told, with an empty one the user cancelled and nothing is shown.
        if (!imported)
        {
            if (!error.empty())
                panel_list_view::Report("The panel file " + dialog.GetPathName() + " could not be read: " + error);
            return true;
        }
        document->SetModifiedFlag(true);
        // Has to come before SelectPanel: the hint makes this view run Fill, and until then the
        // imported panel has no row to select.
        UpdateDocumentViewsNow(document, nullptr, static_cast<int32_t>(EViewUpdateHint::PanelsChanged), nullptr);
        SelectPanel(imported);
        return true;
    }
    case kSendPanel:
        if (panel)
            panel->SendToPartners();
        return true;
    case kDeletePanels:
        DeleteSelectedPanels(*document);
        return true;
    default:
        return false;
    }
}

// Asks once for the whole selection, then deletes the panels one by one. The first refusal ends
// the loop without undoing anything: if the second of three fails, the first is gone and the third
// stays.
void CView_PanelList::DeleteSelectedPanels(CMatrix_Document& document)
{
    // Collected up front, because the rows may be rebuilt once panels are deleted, and the loop
    // must not depend on them.
    std::vector<CPanel*> panels;
    for (int i = 0; i < m_List->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* row = m_List->topLevelItem(i); row->isSelected())
            if (CPanel* panel = panel_list_view::PanelOf(row))
                panels.push_back(panel);
    if (panels.empty())
        return;
    // String 146, asked for the first panel only; nobody to answer deletes nothing.
    SUserMessage question{"Morvantis", "Delete the selected Panel?", EMessageButtons::YesNo, EMessageIcon::Question,
                          EMessageAnswer::Yes, EMessageAnswer::No};
    CApplication* app = GetApp();
    IUserInterface* ui = app ? app->GetUserInterface() : nullptr;
    if (!ui || ui->Ask(question).answer != EMessageAnswer::Yes)
        return;
    // The model's deletion leaves the panel to the deferred deletion: nothing here waits.
    for (CPanel* panel : panels)
        if (!DeletePanel(document, panel))
            break;
}

CView_PanelTree::CView_PanelTree()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Tree = new QTreeWidget(this);
    m_Tree->setHeaderHidden(true);
    m_Tree->viewport()->setAcceptDrops(true);
    // In a Qt item view the drag events arrive at the viewport, so both the drop switch and the
    // filter have to be set there and not on the tree itself.
    m_Tree->viewport()->installEventFilter(this);
    layout->addWidget(m_Tree);
    // The right button selects the item under it and posts "ZEZ:ToolMenu".
    m_Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = m_Tree->itemAt(at);
        // A click on empty space keeps the current item, unlike the menu flag below, which looks
        // only at the item under the cursor.
        if (item)
            m_Tree->setCurrentItem(item);
        // Panels are stored under UserRole and pools under UserRole + 1. "Independent" has
        // neither, so it gets the short menu just as empty space does.
        const bool object = item && (panel_list_view::PanelOf(item) || item->data(0, Qt::UserRole + 1).value<void*>());
        PostRegisteredMessage(this, EUiMessage::ToolMenu, object ? 1 : 0, 0);
    });
}

bool CView_PanelTree::event(QEvent* event)
{
    const CRegisteredMessageEvent* message = AsRegisteredMessage(event, EUiMessage::ToolMenu);
    if (!message)
        return CView::event(event);
    using namespace panel_list_command;
    if (m_ToolMenu)
        m_ToolMenu->close();
    m_ToolMenu = new QMenu(this);
    m_ToolMenu->setTitle("Panel Pool Tools");
    m_ToolMenu->setAttribute(Qt::WA_DeleteOnClose);
    AddCommandAction(m_ToolMenu, this, *this, "&Create new Panel Linkage", kCreateLinkage);
    // The posted value says only whether a panel or a pool was hit; the commands look up the
    // current item again when they run.
    if (message->WParam() != 0)
    {
        AddCommandAction(m_ToolMenu, this, *this, "&Delete Panel Linkage", kDeleteLinkage);
        AddCommandAction(m_ToolMenu, this, *this, "&Properties", kPanelProperties);
    }
    m_ToolMenu->popup(QCursor::pos());
    return true;
}

CPanel* CView_PanelTree::SelectedPanel() const
{
    return panel_list_view::PanelOf(m_Tree->currentItem());
}

// Null for a panel item, for "Independent" and when no item is current. The cast matches the
// CMatrix_Component* that Fill stored; the exact type is checked by the caller.
CMatrix_Component* CView_PanelTree::SelectedPool() const
{
    const QTreeWidgetItem* item = m_Tree->currentItem();
    return item ? static_cast<CMatrix_Component*>(item->data(0, Qt::UserRole + 1).value<void*>()) : nullptr;
}

bool CView_PanelTree::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace panel_list_command;
    if (id != kCreateLinkage && id != kDeleteLinkage && id != kPanelProperties)
        return false;
    // A linkage can always be created, but deleted only with a pool as the current item.
    state.enabled = id == kCreateLinkage || (id == kDeleteLinkage && SelectedPool());
    return true;
}

bool CView_PanelTree::OnCommand(uint32_t id)
{
    using namespace panel_list_command;
    CMatrix_Document* document = GetDocument();
    if (!document || (id != kCreateLinkage && id != kDeleteLinkage))
        return false;
    CMatrix& root = document->GetMatrix();
    if (id == kCreateLinkage)
    {
        auto* pool = new CPanel_Pool(&root.GetCommissioner());
        pool->SetName("< No Name >");
        // A selected panel joins the new pool at once. It has to be read before the update below,
        // since Fill then clears the tree and with it the current item.
        if (CPanel* panel = SelectedPanel())
            panel->SetPool(pool);
        root.GetPanelPools().AddTail(pool);
        document->SetModifiedFlag(true);
        UpdateDocumentViewsNow(document, nullptr, static_cast<int32_t>(EViewUpdateHint::PanelPoolsChanged), pool);
        return true;
    }
    auto* pool = dynamic_cast<CPanel_Pool*>(SelectedPool());
    if (!pool)
        return true;
    // A pool's slots may be empty, so a count above 0 does not yet mean that it has members.
    bool members = false;
    for (int32_t i = 0; i < pool->GetPanelCount(); ++i)
        members |= pool->GetPanelAt(i) != nullptr;
    // Either the model or the tree showing a panel is enough to refuse, so the two need not agree
    // for the pool to be kept.
    if (members || m_Tree->currentItem()->childCount() > 0)
    {
        panel_list_view::Report("Please remove all linked Panels first");
        return true;
    }
    // Something else still refers to the pool, so it stays; the command counts as handled and no
    // message appears.
    if (!pool->GetReferrerSnapshot().empty())
        return true;
    root.GetPanelPools().Remove(pool);
    // No update is sent on this path, so the item is removed by hand, and before the pool itself,
    // so that no item is left with a pointer to it.
    delete m_Tree->currentItem();
    pool->Delete();
    document->SetModifiedFlag(true);
    return true;
}

// Handles enter, move and drop on the tree's viewport and passes other events on. A drag is
// accepted only while it carries a panel and is over a top-level item, meaning a pool or
// "Independent"; panel items and empty space refuse it.
bool CView_PanelTree::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_Tree->viewport())
        return CView::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return CView::eventFilter(watched, event);
    // Qt derives the enter and move events from QDropEvent, so one cast serves all three types.
    auto* drag = static_cast<QDropEvent*>(event);
    // The dragged panel: the first panel of the drag list (not the tree's selection).
    CPanel* dragged = nullptr;
    // The drag list is consulted only for a drag in its own format; with any other, `dragged`
    // stays null and the drag is refused, whatever the list holds.
    if (drag->mimeData()->hasFormat(kDragFormatName))
    {
        DragPosition position = GetFirstDragPosition();
        // The assignment inside the condition is intended: entries that are not panels reset
        // `dragged` to null, and the first panel ends the loop.
        while (CDragComponent* entry = GetNextDragComponent(position))
            if ((dragged = dynamic_cast<CPanel*>(entry->GetComponent())))
                break;
    }
    QTreeWidgetItem* target = m_Tree->itemAt(drag->position().toPoint());
    const bool takes = dragged && target && !target->parent();
    // A successful DropPanel sends an update that makes Fill delete the items, so `target` must
    // not be used after this call.
    if (type == QEvent::Drop && takes && DropPanel(*dragged, target))
    {
        drag->setDropAction(Qt::LinkAction);
        drag->accept();
        return true;
    }
    // A drop gets here only when it was not carried out, and is therefore ignored like a refused
    // drag.
    if (takes && type != QEvent::Drop)
    {
        drag->setDropAction(Qt::LinkAction);
        drag->accept();
    }
    else
        drag->ignore();
    // Returning true even for a refused drag keeps the tree widget's own drag handling from seeing
    // the event.
    return true;
}

void CView_PanelTree::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle("Linked Panels");
    ShowObjectProperties(this, nullptr);
    Fill();
}

void CView_PanelTree::OnUpdate(CView*, int32_t hint, CObject*)
{
    if (hint == static_cast<int32_t>(EViewUpdateHint::PanelPoolsChanged))
        Fill();
}

// Rebuilds the tree from BuildTree with every top-level item expanded. Neither the current item
// nor a folded branch survives.
void CView_PanelTree::Fill()
{
    m_Tree->clear();
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    for (const panel_list::STreeNode& node : panel_list::BuildTree(document->GetMatrix()))
    {
        auto* item = new QTreeWidgetItem(m_Tree, {QString::fromStdString(node.text)});
        // "Independent" stores null here, and DropPanel relies on that to recognise it.
        item->setData(0, Qt::UserRole + 1, QVariant::fromValue(static_cast<void*>(node.object)));
        for (const panel_list::STreeNode& child : node.children)
        {
            auto* panelItem = new QTreeWidgetItem(item, {QString::fromStdString(child.text)});
            // Cast back to CPanel* before it turns into void*, because PanelOf reads it as exactly
            // that type.
            auto* panel = static_cast<CPanel*>(child.object);
            panelItem->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(panel)));
            // The colour is set whatever the upper bits say, unlike in the list: a face colour of
            // 0 gives black text here and the default there.
            panelItem->setForeground(0, panel_list_view::ToColour(panel->GetFaceColor() & 0xFFFFFFu));
        }
        item->setExpanded(true);
    }
}

bool CView_PanelTree::DropPanel(CPanel& dragged, QTreeWidgetItem* target)
{
    if (!target || target->parent())
        return false;  // a panel item takes no drop
    // Read before the update further down, which makes Fill delete `target`; only this pointer is
    // used from then on.
    auto* object = static_cast<CMatrix_Component*>(target->data(0, Qt::UserRole + 1).value<void*>());
    if (!panel_list::DropPanelOn(dragged, object, object == nullptr))
        return false;
    if (CMatrix_Document* document = GetDocument())
    {
        document->SetModifiedFlag(true);
        UpdateDocumentViewsNow(document, nullptr, static_cast<int32_t>(EViewUpdateHint::PanelPoolsChanged), object);
    }
    return true;
}

// Ties both class names to functions that create the views, so it has to run before a view is
// asked for by name.
void RegisterPanelListViews()
{
    RegisterViewClass(CView_PanelList::kClassName, [] { return new CView_PanelList; });
    RegisterViewClass(CView_PanelTree::kClassName, [] { return new CView_PanelTree; });
}
