/*
 * Runs a caller's print function on a high-resolution printer, either after a print dialog or
 * inside a preview, and supplies a ready function that prints a table. Print and PrintPreview own
 * the printer for the length of the call and set its orientation before anything else sees it.
 * PrintTable opens its own painter on the printer it is given, works in the table's screen pixels
 * under one scale, and repeats the header on each page.
 */
#include "ui/controls/view_printing.h"

#include <QAbstractItemModel>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTableView>

#include <algorithm>
#include <vector>

namespace view_printing {

namespace {

// One runner for the whole process, created on first use; while it is empty, Print takes its
// ordinary path.
DialogRunner& TheDialogRunner()
{
    static DialogRunner runner;
    return runner;
}

}  // namespace

void SetDialogRunner(DialogRunner runner) { TheDialogRunner() = std::move(runner); }

// A runner is asked before the platform is checked, so it also works offscreen. In both paths a
// refusal short-circuits, and print is not called.
bool Print(QWidget* owner, QPageLayout::Orientation orientation, const PrintFunction& print)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(orientation);
    if (const DialogRunner& runner = TheDialogRunner())
        return runner(printer) && print(printer);
    if (QGuiApplication::platformName() == "offscreen")
        return false;  // nobody to choose a printer: Cancel
    QPrintDialog dialog(&printer, owner);
    return dialog.exec() == QDialog::Accepted && print(printer);
}

void PrintPreview(QWidget* owner, QPageLayout::Orientation orientation, const PrintFunction& print)
{
    if (QGuiApplication::platformName() == "offscreen")
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(orientation);
    QPrintPreviewDialog preview(&printer, owner);
    // The preview may ask for its pages repeatedly, for instance after a change of page setup, so
    // print must be able to run more than once. Capturing it by reference holds because exec below
    // blocks until the preview closes. Its result is dropped here.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [&print](QPrinter* shown) { print(*shown); });
    preview.exec();
}

bool PrintTable(QPrinter& printer, const QTableView& table)
{
    const QAbstractItemModel* model = table.model();
    if (!model)
        return false;
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QHeaderView* header = table.horizontalHeader();
    // Logical column numbers in the order the user sees them, hidden ones left out; the model is
    // addressed by logical number, the drawing by this order.
    std::vector<int> columns;
    int width = 0;
    for (int visual = 0; visual < header->count(); ++visual)
        if (const int column = header->logicalIndex(visual); !header->isSectionHidden(column))
        {
            columns.push_back(column);
            width += header->sectionSize(column);
        }
    const int rowHeight = std::max(table.verticalHeader()->defaultSectionSize(), table.fontMetrics().height() + 4);
    // Screen pixels scaled to the page width.
    const double scale = width > 0 ? double(printer.width()) / width : 1.0;
    painter.scale(scale, scale);
    // The screen's font size in screen pixels: the painter's scale makes it fit the page.
    QFont font = table.font();
    // A size in points would be converted at the printer's resolution and then enlarged again by
    // the painter's scale. The lower bound is there because setPixelSize needs a value above zero.
    font.setPixelSize(std::max(1, QFontInfo(table.font()).pixelSize()));
    painter.setFont(font);
    // One row is taken off for the header. A page 6000 units high at scale 6 holds 1000 pixels;
    // with 24-pixel rows that is 41, so 40 data rows. At least 1 keeps the page loop advancing.
    const int pageRows = std::max(1, int(printer.height() / scale) / rowHeight - 1);
    // Draws one line of cells with its top at y; row -1 stands for the header. The background goes
    // first and the grey frame last, so that neither the text nor the frame is covered.
    const auto drawRow = [&](int y, int row) {
        int x = 0;
        for (int column : columns)
        {
            const int w = header->sectionSize(column);
            const QRect cell(x, y, w, rowHeight);
            QString text;
            if (row < 0)
                text = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            else
            {
                const QModelIndex index = model->index(row, column);
                if (const QVariant background = model->data(index, Qt::BackgroundRole); background.canConvert<QColor>())
                    painter.fillRect(cell, background.value<QColor>());
                text = model->data(index, Qt::DisplayRole).toString();
            }
            painter.setPen(Qt::black);
            if (row >= 0)
                if (const QVariant foreground = model->data(model->index(row, column), Qt::ForegroundRole);
                    foreground.canConvert<QColor>())
                    painter.setPen(foreground.value<QColor>());
            painter.drawText(cell.adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
            painter.setPen(Qt::gray);
            painter.drawRect(cell);
            x += w;
        }
    };
    const int rows = model->rowCount();
    // The test for 0 gives an empty table one page with just its header. With 40 rows to a page,
    // 80 rows end after the second page, without a blank third.
    for (int first = 0; first == 0 || first < rows; first += pageRows)
    {
        if (first > 0)
            printer.newPage();
        drawRow(0, -1);
        // Rows are placed relative to the page's first row, one below the header: row 45 on a page
        // starting at 40 lands at 6 row heights.
        for (int row = first; row < std::min(rows, first + pageRows); ++row)
            drawRow((row - first + 1) * rowHeight, row);
    }
    return painter.end();
}

}  // namespace view_printing
