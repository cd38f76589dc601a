// CListCtrlEx: the editor's list control with the operations every list uses (columns sized to
// their heading or fitted to the client, rows with text, image and data, sorting, selection and
// cell rectangles). CListViewBase: the report list of the list views on any table view (the
// views' tables are model-based): the cell clicked last is the current column, the current cell
// of the focused row is framed in black and drawn unselected, and the context menu's command goes
// to the main frame's command routing. CListViewEx: the item list with that base.
#pragma once

#include <QMenu>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ui/controls/list_rules.h"

class CListCtrlEx : public QTableWidget
{
public:
    explicit CListCtrlEx(QWidget* parent = nullptr);

    /// Inserts a column `text` wide plus 15; returns its index, -1 on failure.
    int InsertColumnAutoWidth(const QString& heading, int column, Qt::Alignment format = Qt::AlignLeft);
    void SetColumnFormat(int column, Qt::Alignment format);
    /// Sub-item 0 inserts a row (its index returned); another sets that cell.
    int InsertOrSetItemText(int row, int subItem, const QString& text, int image = -1);
    int InsertItemWithData(int row, const QString& text, qint64 data, int image = -1);
    void SetSubItemText(int row, int subItem, const QString& text, int image = -1);
    qint64 GetItemData(int row) const;
    int GetTotalColumnWidth() const;
    void DeleteAllColumns();
    /// Sorts the rows by column 0: natural order, empty texts first.
    void SortByFirstColumnText();
    void FitColumnToClient(int column, bool scrollBarRoom);
    void FitTwoColumnsToClient(int first, int second, bool scrollBarRoom);
    void DeselectAll();
    /// DeselectAll, then the row (none for -1); focus and scrolling unchanged.
    void SelectSingleItem(int row);
    int GetFirstSelectedItem() const;
    int FindItemByData(qint64 data) const;
    /// The cell's rectangle in viewport coordinates; false for a cell that does not exist.
    bool GetSubItemRect(int row, int subItem, QRect& rect) const;
};

/// The report-list base on any table view, item-based or model-based: the cell clicked last
/// is the current column, the current cell of the focused row is drawn unselected and framed in
/// black (by its delegate), and the context menu opens for the row under the pointer (from the
/// keyboard at the mark row's first cell) and hands the chosen command on.
class CListViewBase
{
public:
    static constexpr int kBorder = 1;
    /// The menu for `row` (-1: no row), filled into or owned by `menu`; null for none.
    using MenuProvider = std::function<QMenu*(QMenu& menu, int row)>;
    using MenuRunner = std::function<QAction*(QMenu& menu, QPoint at)>;

    explicit CListViewBase(QTableView& view);

    void SetCurrentColumn(int column);
    int GetCurrentColumn() const { return m_CurrentColumn; }
    void SetGridLines(bool on);
    bool HasGridLines() const { return m_GridLines; }
    /// The rectangle of the focus frame of `row`, none when the platform draws its own.
    std::optional<QRect> FocusFrame(int row) const;
    /// A press at `point` (viewport coordinates): its column becomes current (-1 off the cells).
    void OnMousePress(const QPoint& point);
    /// A delegate (owned by the view) drawing the current cell unselected and the frame.
    QStyledItemDelegate* MakeDelegate();
    /// Where a chosen command goes (the main frame's command routing; none: the menu's actions
    /// run their commands themselves).
    void SetCommandHandler(std::function<void(uint32_t)> handler) { m_OnCommand = std::move(handler); }
    /// Shows the provider's menu at `global` (keyboard: none) and hands on the chosen command;
    /// the row under the pointer is the menu's row (and current while the menu is open).
    void ShowContextMenu(std::optional<QPoint> global, const MenuProvider& provider, const MenuRunner& run = {});

private:
    class CDelegate;
    QRect CellRect(int row, int column) const;

    QTableView& m_View;
    int m_CurrentColumn = -1;
    bool m_GridLines = false;
    std::function<void(uint32_t)> m_OnCommand;
};

class CListViewEx : public CListCtrlEx
{
public:
    static constexpr int kBorder = CListViewBase::kBorder;

    explicit CListViewEx(QWidget* parent = nullptr);
    ~CListViewEx() override;

    void SetCurrentColumn(int column) { m_Base.SetCurrentColumn(column); }
    int GetCurrentColumn() const { return m_Base.GetCurrentColumn(); }
    void SetGridLines(bool on) { m_Base.SetGridLines(on); }
    bool HasGridLines() const { return m_Base.HasGridLines(); }
    /// The menu for `row` (-1: no row), filled into `menu`; null for none (here).
    virtual QMenu* GetContextMenu(QMenu& menu, int row);
    /// Where the chosen command goes (the main frame's command routing).
    void SetCommandHandler(std::function<void(uint32_t)> handler) { m_Base.SetCommandHandler(std::move(handler)); }
    /// Shows the context menu at `global` (keyboard: none) and hands on the chosen command.
    void ShowContextMenu(std::optional<QPoint> global, const std::function<QAction*(QMenu&, QPoint)>& exec = {});
    /// The rectangle of the focus frame of `row`, none when the platform draws its own.
    std::optional<QRect> FocusFrame(int row) const { return m_Base.FocusFrame(row); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CListViewBase m_Base{*this};
};
