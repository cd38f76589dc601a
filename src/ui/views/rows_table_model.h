// CRowsTableModel: the part of a list window's Qt table model that only forwards to its Qt-free
// rows class (row count, sorting on a header click, resets around a change of the rows).
#pragma once

#include <QAbstractTableModel>

#include <functional>

/// `TRows` gives Rows() (a container) and Sort(column, ascending).
template <class TRows>
class CRowsTableModel : public QAbstractTableModel
{
public:
    explicit CRowsTableModel(TRows& rows) : m_Rows(rows) {}

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_Rows.Rows().size());
    }
    void sort(int column, Qt::SortOrder order) override
    {
        Reset([&] { m_Rows.Sort(column, order == Qt::AscendingOrder); });
    }
    /// Everything changed (rows, columns or order).
    void Reset(const std::function<void()>& change)
    {
        beginResetModel();
        change();
        endResetModel();
    }

protected:
    TRows& m_Rows;
};
