/*
 * Shows the matrix views of a document in a table and lets the user open, create, edit, delete and
 * drag them. Commands arrive in OnCommand, which hands them to a method that works on the selected
 * view or runs the view dialog. Changes to the model are not written into the rows directly: the
 * method broadcasts a hint to the document's views, and OnUpdate of each list, this one included,
 * refills or drops a row. The table model reads the same row object the view changes, so changes
 * run inside its Reset.
 */
#include "ui/controls/registered_messages.h"
#include "ui/views/view_list_view.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTabBar>
#include <QCursor>
#include <QTableView>
#include <QVBoxLayout>

#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/view_information.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/header_ctrl.h"
#include "ui/controls/modal_runner.h"
#include "ui/views/signal_list_view.h"

namespace view_list_view {

// OnUpdate answers this hint with a full refill; NewView and EditSelected broadcast it.
constexpr int32_t kHintViews = 49;
constexpr int32_t kHintViewDeleted = 50;
// Template indexes: this one opens a view's matrix window, the next one a further views list.
constexpr size_t kMatrixViewTemplate = 21;
constexpr size_t kViewListTemplate = 22;
constexpr char kTitle[] = "Views";
constexpr char kNameHeading[] = "Bezeichnung";
// Sent after an edit for other windows; OnUpdate of this list has no branch for it.
constexpr int32_t kHintViewChanged = 62;
constexpr int kPictures = 471;  // the list's 22-pixel pictures
constexpr int kPictureWidth = 22;

CDialog_ModifyView::Runner& TheRunner()
{
    // One runner for all dialogs of the process, created on first use and empty until SetRunner is
    // called. It stays set until replaced, so whoever installs one has to reset it.
    static CDialog_ModifyView::Runner runner;
    return runner;
}

}  // namespace view_list_view

// --- the view dialog ---------------------------------------------------------------------------

void CDialog_ModifyView::SetRunner(Runner runner) { view_list_view::TheRunner() = std::move(runner); }

CDialog_ModifyView::CDialog_ModifyView(QWidget* owner) : QDialog(owner)
{
    setWindowTitle("View");
    auto* form = new QFormLayout(this);
    m_Name = new QLineEdit(this);
    m_Comment = new QLineEdit(this);
    m_Inputs = new QSpinBox(this);
    m_Outputs = new QSpinBox(this);
    // The range must be set before SetFields runs: a QSpinBox starts with 0 to 99 and would cut a
    // size of 500 down to 99.
    for (QSpinBox* size : {m_Inputs, m_Outputs})
        size->setRange(SViewFields::kMinSize, SViewFields::kMaxSize);
    form->addRow("Name:", m_Name);
    form->addRow("Comment:", m_Comment);
    form->addRow("Inputs:", m_Inputs);
    form->addRow("Outputs:", m_Outputs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool CDialog_ModifyView::DoModal() { return RunModalDialog(*this, view_list_view::TheRunner()); }

// Loads the dialog before it is shown. The spin boxes pull a size outside 1 to 999999 to the
// nearest limit. The fixed flag has no control of its own, so it is kept in a member and handed
// back by GetFields.
void CDialog_ModifyView::SetFields(const SViewFields& fields)
{
    m_Name->setText(QString::fromStdString(fields.name));
    m_Comment->setText(QString::fromStdString(fields.comment));
    m_Inputs->setValue(fields.inputs);
    m_Outputs->setValue(fields.outputs);
    m_FixedSize = fields.fixedSize;
    m_Inputs->setEnabled(!m_FixedSize);
    m_Outputs->setEnabled(!m_FixedSize);
}

SViewFields CDialog_ModifyView::GetFields() const
{
    SViewFields fields;
    fields.name = m_Name->text().toStdString();
    fields.comment = m_Comment->text().toStdString();
    // Read even when the boxes are disabled; for a fixed view ApplyFields ignores both sizes.
    fields.inputs = m_Inputs->value();
    fields.outputs = m_Outputs->value();
    fields.fixedSize = m_FixedSize;
    return fields;
}

// --- the table model ---------------------------------------------------------------------------

int CViewListTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : CViewListRows::kColumns;
}

QVariant CViewListTableModel::data(const QModelIndex& index, int role) const
{
    // The picture is the same for each row. It is answered first because the test below turns away
    // any role but the display text.
    if (role == Qt::DecorationRole && index.isValid() && index.column() == 0 &&
        static_cast<size_t>(index.row()) < m_Rows.Rows().size())
        return ListPicture(0, view_list_view::kPictures, view_list_view::kPictureWidth);
    if (role != Qt::DisplayRole || index.column() != CViewListRows::kNameColumn || !index.isValid() ||
        static_cast<size_t>(index.row()) >= m_Rows.Rows().size())
        return {};
    // Shows the display name, while the rows are sorted by the stored name. A view without a
    // stored name therefore comes first in ascending order, whatever text it shows here.
    return QString::fromStdString(m_Rows.Rows()[static_cast<size_t>(index.row())]->GetDisplayName());
}

QVariant CViewListTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    return section == CViewListRows::kNameColumn ? QString(view_list_view::kNameHeading) : QString();
}

// --- the view ----------------------------------------------------------------------------------

CView_ViewList::CView_ViewList()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* table = new CSignalListTable(this);
    table->beginDrag = [this] { BeginDrag(); };
    table->setItemDelegate(table->Base().MakeDelegate());  // the current cell framed
    m_Table = table;
    // Must come before the column width and the selection are used: without a model the header has
    // no section 0 to resize, and the table has no selection model.
    m_Table->setModel(&m_Model);
    m_Table->setDragEnabled(true);
    m_Table->setDragDropMode(QAbstractItemView::DragOnly);
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Table->setSortingEnabled(true);
    // Set after sorting is enabled, because Qt then sorts at once by the header's current section.
    // This call moves the indicator to the name column, ascending, matching the initial state of
    // CViewListRows.
    m_Table->horizontalHeader()->setSortIndicator(CViewListRows::kNameColumn, Qt::AscendingOrder);
    m_Table->horizontalHeader()->setStretchLastSection(true);
    m_Table->setColumnWidth(0, 28);
    m_Table->verticalHeader()->hide();
    m_Table->verticalHeader()->setDefaultSectionSize(18);
    m_Table->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_Table);
    connect(m_Table, &QAbstractItemView::doubleClicked, this, [this] { OpenSelected(); });
    // The right button selects the row under it and posts "ZEZ:ToolMenu" with it (-1: none).
    connect(m_Table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_Table->indexAt(at);
        if (index.isValid())
            m_Table->selectRow(index.row());
        // The row travels as an unsigned 64-bit value: -1 becomes 18446744073709551615, and
        // event() casts it back through int64_t to -1. Posting lets this handler finish before the
        // menu is built.
        PostRegisteredMessage(this, EUiMessage::ToolMenu, static_cast<uint64_t>(index.isValid() ? index.row() : -1), 0);
    });
}

void CView_ViewList::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(view_list_view::kTitle);
    // The frame's tab strip holds the one tab "Views".
    if (auto* family = dynamic_cast<CFrame_Family*>(GetParentFrame()); family && family->GetTopTabCtrl())
    {
        QTabBar* tabs = family->GetTopTabCtrl();
        // Removing and adding tabs makes the tab bar emit currentChanged; listeners must not take
        // this set-up for a user switching tabs.
        const QSignalBlocker blocker(tabs);
        while (tabs->count())
            tabs->removeTab(0);
        tabs->addTab(view_list_view::kTitle);
    }
    Fill();
}

// Rebuilds the rows from the document, or leaves them as they are when there is none. The change
// runs inside Reset because the table model reads m_Rows directly and attached tables have to
// learn that their old indexes are void.
void CView_ViewList::Fill()
{
    if (CMatrix_Document* document = GetDocument())
        m_Model.Reset([&] { m_Rows.Fill(document->GetMatrix()); });
}

// A deletion removes just the one row by pointer. A refill would not do, since DeleteSelected
// sends the hint while the view is still in the configuration's list, and Fill would pick it up
// again. An object that is null or not a view is ignored.
void CView_ViewList::OnUpdate(CView*, int32_t hint, CObject* object)
{
    if (hint == view_list_view::kHintViews)
        Fill();
    else if (hint == view_list_view::kHintViewDeleted)
        if (auto* view = dynamic_cast<CMatrix_ViewInformation*>(object))
            m_Model.Reset([&] { m_Rows.Remove(view); });
}

CMatrix_ViewInformation* CView_ViewList::GetSelectedView() const
{
    const QModelIndexList rows = m_Table->selectionModel()->selectedRows();
    // The table allows one selected row at most, so the first entry is the selection; the bound
    // check covers an index beyond the current rows.
    if (rows.isEmpty() || static_cast<size_t>(rows.front().row()) >= m_Rows.Rows().size())
        return nullptr;
    return m_Rows.Rows()[static_cast<size_t>(rows.front().row())];
}

bool CView_ViewList::event(QEvent* event)
{
    const CRegisteredMessageEvent* message = AsRegisteredMessage(event, EUiMessage::ToolMenu);
    if (!message)
        return CView::event(event);
    // A second request can arrive while a menu is still open; the old one is closed so that only
    // one stays up.
    if (m_ToolMenu)
        m_ToolMenu->close();
    m_ToolMenu = BuildContextMenu(static_cast<int>(static_cast<int64_t>(message->WParam())));
    // The menu deletes itself after closing, and the QPointer m_ToolMenu then turns null. popup()
    // returns at once, so the menu has to outlive this function.
    m_ToolMenu->setAttribute(Qt::WA_DeleteOnClose);
    m_ToolMenu->popup(QCursor::pos());
    return true;
}

// The row only decides which entries appear; whether they are enabled depends on the selection,
// through OnUpdateCommand. Row 0 with nothing selected gives the full menu with Delete disabled.
// The menu is a child of this view, but a caller may delete it earlier.
QMenu* CView_ViewList::BuildContextMenu(int row)
{
    using namespace view_list_command;
    auto* menu = new QMenu(this);
    menu->setTitle(row < 0 ? "None Selected" : "Selected");
    auto add = [this, menu](const char* text, uint32_t id) { AddCommandAction(menu, this, *this, text, id); };
    if (row < 0)
    {
        add("&New View", kNewView);
        return menu;
    }
    add("Open &View", kOpenView);
    menu->addSeparator();
    add("&New View", kNewView);
    add("&Delete\tStrg+X", kDelete);
    menu->addSeparator();
    add("&Property", kProperty);
    return menu;
}

// Returns true when the id belongs to this view, even if nothing could be done, for example Delete
// without a selection. False leaves the command to others.
bool CView_ViewList::OnCommand(uint32_t id)
{
    using namespace view_list_command;
    switch (id)
    {
    case kOpenView:
        OpenSelected();
        return true;
    case kDelete:
        DeleteSelected();
        return true;
    case kNewWindow:
        if (CMatrix_Document* document = GetDocument())
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(view_list_view::kViewListTemplate))
                GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
        return true;
    case kManageViews:
        return true;
    case kNewView:
        NewView();
        return true;
    case kProperty:
        EditSelected();
        return true;
    default:
        return false;
    }
}

// Decides only for the three commands that need a selected view. For the rest, New View among
// them, it returns false and leaves the state untouched.
bool CView_ViewList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    if (id != view_list_command::kOpenView && id != view_list_command::kDelete && id != view_list_command::kProperty)
        return false;
    state.enabled = GetSelectedView() != nullptr;
    return true;
}

void CView_ViewList::OpenSelected()
{
    CMatrix_ViewInformation* view = GetSelectedView();
    CMatrix_Document* document = GetDocument();
    if (!view || !document)
        return;
    // Passing the view ties the new window to it; the views list template is opened without one.
    if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(view_list_view::kMatrixViewTemplate))
        GetEditorDocument().OpenEditorFrame(*document, *docTemplate, view);
}

void CView_ViewList::DeleteSelected()
{
    // Fetched before the broadcast, because the hint makes this list drop the row, after which the
    // selection no longer leads to the view.
    CMatrix_ViewInformation* view = GetSelectedView();
    CMatrix_Document* document = GetDocument();
    if (!view || !document)
        return;
    CMatrix& root = document->GetMatrix();
    // The other windows hear of it while the view still exists, so they can compare the object.
    UpdateDocumentViewsNow(document, nullptr, view_list_view::kHintViewDeleted, view);
    m_Table->clearSelection();
    {
        // A request or a posted update may still name the view: it is parked, not freed.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // Unlinked under the write lock before Delete(), so a later Fill cannot list a view that
        // is pending deletion.
        root.GetViews().Remove(view);
        view->Delete();
    }
    document->SetModifiedFlag(true);
}

void CView_ViewList::BeginDrag()
{
    CMatrix_ViewInformation* view = GetSelectedView();
    if (!view)
        return;
    // Empties what an earlier drag left, so the drag carries exactly this one view.
    ClearDragComponents();
    AddDragComponent(view, 0, this);
    RunComponentDrag(m_Table, kDropEffectCopy | kDropEffectMove | kDropEffectLink);
}

void CView_ViewList::NewView()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    CDialog_ModifyView dialog(this);
    // Default fields: empty names, one input, one output and both sizes editable.
    dialog.SetFields({});
    if (!dialog.DoModal())
        return;
    CMatrix_ViewInformation* view = CViewListRows::CreateView(document->GetMatrix(), dialog.GetFields());
    document->SetModifiedFlag(true);
    // The null sender leaves no list out, so the new row reaches this one through OnUpdate as
    // well.
    UpdateDocumentViewsNow(document, nullptr, view_list_view::kHintViews, view);
}

void CView_ViewList::EditSelected()
{
    CMatrix_ViewInformation* view = GetSelectedView();
    CMatrix_Document* document = GetDocument();
    if (!view || !document)
        return;
    CDialog_ModifyView dialog(this);
    dialog.SetFields(SViewFields::Of(*view));
    if (!dialog.DoModal())
        return;
    CViewListRows::ApplyFields(*view, dialog.GetFields());
    document->SetModifiedFlag(true);
    // A rename can move the row, so the lists refill first; the second hint tells windows showing
    // the view that it changed.
    UpdateDocumentViewsNow(document, nullptr, view_list_view::kHintViews, view);
    UpdateDocumentViewsNow(document, nullptr, view_list_view::kHintViewChanged, view);
}

void RegisterViewListView()
{
    RegisterViewClass("CView_ViewList", [] { return new CView_ViewList; });
}
