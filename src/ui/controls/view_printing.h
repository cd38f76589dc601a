// Printing of the editor's views: the print dialog on a printer set to the view's orientation (a
// runner answers it in tests; with nobody to answer on the offscreen platform it is cancelled),
// the print preview, and the printing of a table's rows over as many pages as they need.
#pragma once

#include <QPageLayout>

#include <functional>

class QAbstractItemModel;
class QPrinter;
class QTableView;
class QWidget;

namespace view_printing {

/// Prints on the printer; false when it could not be opened.
using PrintFunction = std::function<bool(QPrinter& printer)>;
/// Sets the printer up in place of the print dialog (tests); true to print.
using DialogRunner = std::function<bool(QPrinter& printer)>;
void SetDialogRunner(DialogRunner runner);

/// The print dialog on a printer in `orientation` (the dialog may choose another printer and
/// orientation, which the print then follows); prints when it is accepted. False when nothing
/// was printed.
bool Print(QWidget* owner, QPageLayout::Orientation orientation, const PrintFunction& print);
/// The print preview of the same printing (not offscreen).
void PrintPreview(QWidget* owner, QPageLayout::Orientation orientation, const PrintFunction& print);

/// The table's header and rows as the table shows them (column order and widths, texts and
/// background colours), scaled to the page width and continued on further pages.
bool PrintTable(QPrinter& printer, const QTableView& table);

}  // namespace view_printing
