// Finding a row of a list window's table by what it shows, for tests whose configuration (the
// example studio) has rows of its own before and after the ones a test makes.
#pragma once

#include <QString>
#include <QTableWidget>

namespace table_test {

/// The first row of `table` with a cell that reads `text`, or `text` followed by a kind in
/// brackets (a monitor wall shows as "Gallery (UMD)"); -1 when none.
inline int RowWithText(const QTableWidget& table, const QString& text)
{
    for (int row = 0; row < table.rowCount(); ++row)
        for (int column = 0; column < table.columnCount(); ++column)
            if (const QTableWidgetItem* item = table.item(row, column);
                item && (item->text() == text || item->text().startsWith(text + " (")))
                return row;
    return -1;
}

}  // namespace table_test
