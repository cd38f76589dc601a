/*
 * Shows a configuration's monitor displays or monitor walls as a two-column table and runs
 * commands on the selected row; one view class serves both lists, switched by a flag set at
 * construction. MonitorListRows turns the matrix into rows, Fill keeps them in m_Rows and writes
 * them to the table, and Selected maps the selected table row back to its object. Table row and
 * m_Rows index must therefore stay equal. Since m_Rows holds raw object pointers, the commands
 * that delete, activate or create call Fill afterwards, and document hints reach the table through
 * OnUpdate.
 */
#include "ui/views/monitor_lists_view.h"

#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

#include "app/application.h"
#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/monitor_display.h"
#include "model/monitor_wall.h"
#include "ui/dialogs/new_monitor_wall_dialog.h"

namespace monitor_lists_view {

constexpr int32_t kHintMonitorWallsChanged = 9;
constexpr int32_t kHintMonitorDisplaysChanged = 19;
constexpr int32_t kHintMonitorDisplayChanged = 20;
constexpr size_t kWallEditTemplate = 7;

/// What differs between the two lists: a table instead of two near-copies.
struct SKind
{
    const char* viewClass;
    const char* title;
    const char* headings[2];
};
constexpr SKind kDisplays{"CView_MonitorDisplayList", "Monitor Displays", {"ID", "Name"}};
constexpr SKind kWalls{"CView_MonitorWallList", "Monitor Walls", {"Number", "Name"}};

std::string Format(const char* format, int value)
{
    // The longest text used here, an int through "%03d (A)", needs 16 bytes with its terminator;
    // snprintf would cut a longer one at 31 characters.
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace monitor_lists_view

// An element that fails the downcast gets no row, so a row index need not match the index in the
// matrix's list. Active wall 7 reads "007 (A)", and display 26 reads "1A" because display numbers
// are shown in hexadecimal.
std::vector<SMonitorListRow> MonitorListRows(CMatrix& root, bool walls)
{
    using monitor_lists_view::Format;
    std::vector<SMonitorListRow> rows;
    if (walls)
    {
        for (CMatrix_Component* element : root.GetMonitorWalls())
            if (auto* wall = DynamicDowncast<CMonitorWall>(element))
                rows.push_back({wall, Format(wall->IsActive() ? "%03d (A)" : "%03d", wall->GetNumber()),
                                wall->GetName() + (wall->GetActiveLine() == 1 ? " (AMD)" : " (UMD)")});
        return rows;
    }
    for (CMatrix_Component* element : root.GetMonitorDisplays())
        if (auto* display = DynamicDowncast<CMonitorDisplay>(element))
            rows.push_back({display, Format("%02X", static_cast<int>(display->GetNumber())), display->GetName()});
    return rows;
}

CView_MonitorObjectList::CView_MonitorObjectList(bool walls) : m_bWalls(walls)
{
    const monitor_lists_view::SKind& kind = walls ? monitor_lists_view::kWalls : monitor_lists_view::kDisplays;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Table = new QTableWidget(0, 2, this);
    m_Table->setHorizontalHeaderLabels({kind.headings[0], kind.headings[1]});
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Table->verticalHeader()->hide();
    // The hidden vertical header still sets the row height, here 18 pixels.
    m_Table->verticalHeader()->setDefaultSectionSize(18);
    m_Table->setShowGrid(false);
    m_Table->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_Table);
    connect(m_Table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { OpenSelected(); });
    connect(m_Table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // rowAt gives -1 below the last row; the old selection then stays, but the menu is built
        // for no item. For a real row the selection must move first, because the menu and its
        // commands act on Selected(), not on the clicked row.
        const int row = m_Table->rowAt(at.y());
        if (row >= 0)
            m_Table->selectRow(row);
        QMenu* menu = BuildContextMenu(row);
        menu->exec(m_Table->viewport()->mapToGlobal(at));
        // The menu is a child of the view, so without this each right-click would leave one more
        // menu alive until the view is destroyed.
        menu->deleteLater();
    });
}

// An interface set through SetUserInterface wins over the application's; the result is null when
// neither exists.
IUserInterface* CView_MonitorObjectList::UserInterface() const
{
    if (m_pUi)
        return m_pUi;
    CApplication* app = GetApp();
    return app ? app->GetUserInterface() : nullptr;
}

void CView_MonitorObjectList::OnInitialUpdate()
{
    const monitor_lists_view::SKind& kind = m_bWalls ? monitor_lists_view::kWalls : monitor_lists_view::kDisplays;
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(kind.title);
    const QFontMetrics metrics = m_Table->fontMetrics();
    // The wall column gets 30 pixels more because its cells can carry " (A)" after the number: a
    // heading 40 pixels wide gives 85 for walls and 55 for displays.
    m_Table->setColumnWidth(0, metrics.horizontalAdvance(kind.headings[0]) + 15 + (m_bWalls ? 30 : 0));
    m_Table->setColumnWidth(1, 200);
    Fill();
}

// Rebuilds all rows from the document; without a document the table and m_Rows stay as they are.
void CView_MonitorObjectList::Fill()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    {
        // The read lock covers only the walk over the matrix. The rows own copies of their texts,
        // so the table is filled after the lock is released.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockRead);
        m_Rows = MonitorListRows(document->GetMatrix(), m_bWalls);
    }
    m_Table->setUpdatesEnabled(false);
    m_Table->setRowCount(static_cast<int>(m_Rows.size()));
    for (size_t row = 0; row < m_Rows.size(); ++row)
    {
        // The table owns its items and deletes the one it held in this cell before.
        m_Table->setItem(static_cast<int>(row), 0, new QTableWidgetItem(QString::fromStdString(m_Rows[row].first)));
        m_Table->setItem(static_cast<int>(row), 1, new QTableWidgetItem(QString::fromStdString(m_Rows[row].second)));
    }
    m_Table->setUpdatesEnabled(true);
}

void CView_MonitorObjectList::OnUpdate(CView*, int32_t hint, CObject* object)
{
    using namespace monitor_lists_view;
    if ((m_bWalls && hint == kHintMonitorWallsChanged) || (!m_bWalls && hint == kHintMonitorDisplaysChanged))
    {
        Fill();
        return;
    }
    if (m_bWalls || hint != kHintMonitorDisplayChanged || !GetDocument())
        return;
    // One display changed: only its row is written again.
    const std::vector<SMonitorListRow> rows = MonitorListRows(GetDocument()->GetMatrix(), false);
    // A row is rewritten only if it stands for the changed object in both the old and the new
    // list; if positions have shifted, it is left alone. An object that is no matrix component
    // casts to null and matches no row.
    for (size_t row = 0; row < m_Rows.size() && row < rows.size(); ++row)
        if (m_Rows[row].object == dynamic_cast<CMatrix_Component*>(object) && rows[row].object == m_Rows[row].object)
        {
            m_Rows[row] = rows[row];
            m_Table->item(static_cast<int>(row), 0)->setText(QString::fromStdString(rows[row].first));
            m_Table->item(static_cast<int>(row), 1)->setText(QString::fromStdString(rows[row].second));
        }
}

CMatrix_Component* CView_MonitorObjectList::Selected() const
{
    const QList<QTableWidgetItem*> items = m_Table->selectedItems();
    if (items.isEmpty())
        return nullptr;
    const int row = items.front()->row();
    // The bounds check keeps a table row without an entry in m_Rows from being used as an index.
    return row >= 0 && static_cast<size_t>(row) < m_Rows.size() ? m_Rows[static_cast<size_t>(row)].object : nullptr;
}

// A row number alone is not enough for the item menu: the row must also be selected, or the menu
// for no item is built. The caller disposes of the menu.
QMenu* CView_MonitorObjectList::BuildContextMenu(int row)
{
    using namespace monitor_lists_command;
    auto* menu = new QMenu(this);
    auto add = [this, menu](const char* text, uint32_t id) { AddCommandAction(menu, this, *this, text, id); };
    if (row >= 0 && Selected())
    {
        menu->setTitle("Item Selected");
        add("&Delete\tStrg+X", kDelete);
        if (m_bWalls)
        {
            add("Set &Active", kSetActive);
            add("New Monitor Wall", kNewWall);
        }
        return menu;
    }
    menu->setTitle("No Item Selected");
    if (m_bWalls)
        add("New Monitor Wall", kNewWall);
    return menu;
}

// Returns true when this list takes the command, even if nothing was selected to act on, and false
// for commands it does not offer or when there is no document.
bool CView_MonitorObjectList::OnCommand(uint32_t id)
{
    using namespace monitor_lists_command;
    CMatrix_Document* document = GetDocument();
    if (!document)
        return false;
    CMatrix_Component* selected = Selected();
    switch (id)
    {
    case kDelete:
        if (auto* wall = DynamicDowncast<CMonitorWall>(selected))
            document->DeleteMonitorWall(wall, UserInterface());
        else if (auto* display = DynamicDowncast<CMonitorDisplay>(selected))
            document->DeleteMonitorDisplay(display, UserInterface());
        // Refilling drops the row whose pointer refers to the deleted object.
        Fill();
        return true;
    case kSetActive:
        if (auto* wall = DynamicDowncast<CMonitorWall>(selected); wall && m_bWalls)
        {
            {
                // The write lock ends with this block, before Fill takes the same lock for
                // reading.
                CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
                wall->MakeActive(true);
            }
            document->SetModifiedFlag(true);
            Fill();
        }
        return m_bWalls;
    case kNewWall:
    {
        if (!m_bWalls)
            return false;
        // The dialog of the edit menu's "Neu anlegen: Monitorwand"; the new wall's hint refills.
        CDialog_NewMonitorWall dialog(editor_document::NextMonitorWallNumber(document->GetMatrix()), this);
        if (dialog.DoModal())
            document->NewMonitorWall(dialog.GetResult());
        Fill();
        return true;
    }
    default:
        return false;
    }
}

// Mirrors OnCommand: delete and set active are enabled only with a selection, while a new wall
// needs none. False means that this list does not know the command.
bool CView_MonitorObjectList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace monitor_lists_command;
    if (id == kDelete || (id == kSetActive && m_bWalls))
    {
        state.enabled = Selected() != nullptr;
        return true;
    }
    if (id == kNewWall && m_bWalls)
    {
        state.enabled = true;
        return true;
    }
    return false;
}

void CView_MonitorObjectList::OpenSelected()
{
    CMatrix_Document* document = GetDocument();
    auto* wall = DynamicDowncast<CMonitorWall>(Selected());
    if (!document || !wall)
        return;  // a display opens in its sheet, which this editor does not have yet
    // Without a template under this number the double-click does nothing.
    if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(monitor_lists_view::kWallEditTemplate))
        GetEditorDocument().OpenEditorFrame(*document, *docTemplate, wall);
}

void RegisterMonitorListViews()
{
    // Both names create the same class; only the flag decides which list it shows.
    RegisterViewClass("CView_MonitorDisplayList", [] { return new CView_MonitorObjectList(false); });
    RegisterViewClass("CView_MonitorWallList", [] { return new CView_MonitorObjectList(true); });
}
