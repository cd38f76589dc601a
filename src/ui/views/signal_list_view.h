// CView_SignalList: the table of all signals of the open configuration, a row per role (the
// rows, cell texts and sort live in CSignalListRows). Model changes arrive as update hints,
// are merged per signal and applied 100 ms after the last one; a signal about to be deleted
// loses its rows at once. Label cells are edited in place through CControl_AutoHideEdit (a click
// on a selected row's cell posts "ZEZ:BeginEditSubItem"; Tab and Enter walk on), the frame's find dialog searches the cells, Delete removes the
// selected signals through the document and a drag puts them on the editor's drag list. Its
// context menu exports the selected rows' names and labels to a signal tag text file and
// imports one back.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/controls/auto_hide_edit.h"
#include "ui/controls/list_ctrl.h"
#include "ui/views/signal_list_rows.h"
#include "ui/views/rows_table_model.h"
#include "ui/views/view.h"

class IUserInterface;
class QItemSelectionModel;
class QMenu;
class QMouseEvent;
class QTabBar;

namespace signal_list_command {
constexpr uint32_t kExportTags = 23966;
constexpr uint32_t kImportTags = 23967;
constexpr uint32_t kSelectAll = 23956;
constexpr uint32_t kDelete = 57635;
/// "Tags bearbeiten": the pool-tag editor for the selected signals.
constexpr uint32_t kEditTags = 23954;
/// "Signalpfad Bearbeiten" (and a double click): the first selected signal's property sheet.
constexpr uint32_t kEditSignal = 22975;
}  // namespace signal_list_command

/// The table model over the rows (display texts, headings, sorting on a header click).
class CSignalListTableModel final : public CRowsTableModel<CSignalListRows>
{
public:
    using CRowsTableModel::CRowsTableModel;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    /// Rows are dragged; labels are edited by the view's in-place editor, not through the model.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
};

/// The list itself, a report list on the list base: the cell pressed last is the current
/// column; its drags start the view's drag of the selected signals; a left-button press goes to
/// `pressHook` after the base, which may take it (the in-place editing of the views); the
/// context menu (with the default policy) comes from `menuProvider` through the base.
class CSignalListTable final : public QTableView
{
public:
    explicit CSignalListTable(QWidget* parent = nullptr);
    std::function<void()> beginDrag;
    std::function<bool(QMouseEvent* event)> pressHook;
    CListViewBase::MenuProvider menuProvider;

    CListViewBase& Base() { return m_Base; }
    /// The context menu at `global` (keyboard: none), run by `run` (tests) or modally.
    void ShowContextMenu(std::optional<QPoint> global, const CListViewBase::MenuRunner& run = {});
    /// The row under the pointer of the context menu being shown (-1 none; from the keyboard
    /// the selection mark).
    int GetMenuHitRow() const { return m_MenuHitRow; }

protected:
    void startDrag(Qt::DropActions) override
    {
        if (beginDrag)
            beginDrag();
    }
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CListViewBase m_Base;
    int m_MenuHitRow = -1;
};

/// Paints the black frame of the cell find-next matched while its row is selected without
/// focus (the editing is CControl_AutoHideEdit's).
class CSignalListDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// The cell framed by find-next ({-1, -1} none) and the row that holds the focus mark.
    CSignalListRows::SCell found;
    int focusRow = -1;
};

class CView_SignalList final : public CView, public ICommandTarget
{
public:
    /// The clock of the change batcher; the steady clock unless a test gives one.
    explicit CView_SignalList(CSignalListBatcher::Clock clock = {});
    ~CView_SignalList() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    /// The next cell holding the dialog's text (searching down) is framed and its row selected.
    bool FindNext(CFindReplaceDialog& dialog) override;
    /// FindNext with the options of a find dialog; false when nothing matched.
    bool FindText(const std::string& text, const CSignalListRows::SFindOptions& options);
    /// The cell find-next framed ({-1, -1} none).
    CSignalListRows::SCell GetFoundCell() const { return m_Delegate->found; }

    /// Applies what the batcher has due (the view's 100 ms timer calls it).
    void OnTimerTick();
    /// The selected rows that have a signal, in row order.
    std::vector<SSignalListRow> GetSelectedEntries() const;
    /// Menu 489 for the row under the pointer (-1: popup "None Selected").
    QMenu* BuildContextMenu(int row);

    void OnExportTags();
    void OnImportTags();
    /// Deletes the distinct signals of the selected rows through the document; only the first
    /// asks, and a No ends the command. The layers are rebuilt and hint 4 sent afterwards.
    void OnDelete();
    /// The selected source rows' signals (flag 2) and target rows' signals (flag 1) on the
    /// editor's drag list, dragged with copy, move and link.
    void BeginDrag();
    /// Opens the in-place editor on a label cell (nothing on other cells).
    bool EditCell(int row, int column);
    /// The in-place label editor (a child of the table's viewport).
    CControl_AutoHideEdit* Editor() const { return m_Edit; }
    /// Where questions go; the application's user interface unless one is given.
    void SetUserInterface(IUserInterface* ui) { m_pUi = ui; }

    const CSignalListRows& Rows() const { return m_Rows; }
    QTableView* Table() const { return m_Table; }
    QTabBar* FilterTabs() const { return m_Tabs; }

protected:
    /// "ZEZ:BeginEditSubItem" (row, column): the label edit starts there.
    bool event(QEvent* event) override;

private:
    CMatrix* Configuration() const;
    void RebuildAll();
    void BuildFilterTabs();
    void OnFilterTab(int index);
    void ShowFileError(const std::string& text);
    IUserInterface* UserInterface() const;
    bool CommitLabel(int row, int column, const std::string& text);
    /// A change of the rows that keeps the selected rows selected.
    void ResetKeepingSelection(const std::function<void()>& change);
    /// "ZEZ:EndEditSubItem": the label written, then Tab and Enter walk on.
    void OnEndEditSubItem(const SEditRecord& record, EEditEnd how);
    /// A press on a label cell of a selected row posts the begin and is taken.
    bool OnTablePressed(QMouseEvent* event);

    CSignalListRows m_Rows;
    CSignalListBatcher m_Batcher;
    CSignalListTableModel m_Model{m_Rows};
    CSignalListTable* m_Table = nullptr;
    CSignalListDelegate* m_Delegate = nullptr;
    CControl_AutoHideEdit* m_Edit = nullptr;
    QTabBar* m_Tabs = nullptr;
    QTimer m_Timer;
    std::vector<const CmLayer*> m_TabLayers;
    IUserInterface* m_pUi = nullptr;
};

/// The layer filter tabs of the signal lists: "All", then one per layer that is not virtual;
/// the tab of `current` is selected (none when it is not there). Returns each tab's layer
/// (null for "All").
std::vector<const CmLayer*> FillLayerTabs(QTabBar& tabs, CMatrix* root, const CmLayer* current);

/// Where find-next starts: the first selected row; without a selection before the first row
/// (down) or after the last one (up), so that it is tested too.
int FindStartRow(const QItemSelectionModel& selection, bool down, int rowCount);

/// Deletes `signals` through the document: only the first asks (through `ui`), and a No ends
/// it; the layers are rebuilt and hint 4 sent when any went.
void DeleteSignals(CMatrix_Document& document, const std::vector<CmSignal*>& signals, IUserInterface* ui);

/// Registers the signal list under "CView_SignalList" (the editor's start-up).
void RegisterSignalListView();
