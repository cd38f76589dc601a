/*
 * Lists the document's logic sheets, lets the user add, delete and open them, and shows or prints
 * one sheet. CView_SheetList fills its table from the matrix and keeps a sheet pointer in every
 * cell; adding and deleting change the matrix and then send a hint that makes the list fill again.
 * Opening a row starts an editor frame for its sheet. CView_SheetEdit draws the items through one
 * SSheetDrawContext mapping, so screen and paper differ only in offset and scale, and
 * SSheetPrintLayout adds the grid legend for paper.
 */
#include "ui/views/sheet_list_view.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/application.h"
#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "app/user_interface.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/sheet.h"
#include "ui/controls/header_ctrl.h"
#include "ui/controls/modal_runner.h"
#include "ui/controls/view_printing.h"

namespace sheet_list_view {

// NewSheet and DeleteSelected send this hint, and OnUpdate reacts to no other.
constexpr int32_t kHintSheets = 45;
constexpr size_t kSheetListTemplate = 19;
constexpr size_t kSheetEditTemplate = 20;
constexpr char kTitle[] = "Logik Schematas";
// The umlaut is written as its two UTF-8 bytes, so it does not depend on the encoding of the
// source. A hex escape takes in all hex digits that follow; the "s" after it ends the escape.
constexpr char kDeleteQuestion[] = "Soll das selektierte Schema gel\xC3\xB6scht werden?";

constexpr int kPictures = 392;  // the list's 22-pixel pictures
constexpr int kPictureWidth = 22;

CDialog_ModifySheet::Runner& TheRunner()
{
    // One runner for all instances of the dialog, made on first use, so SetRunner can be called at
    // any time before DoModal.
    static CDialog_ModifySheet::Runner runner;
    return runner;
}

QRect SheetRect(const SSheetDrawContext& context, const std::array<int32_t, 4>& r)
{
    const auto topLeft = context.Map(r[0], r[1]);
    const auto bottomRight = context.Map(r[2], r[3]);
    // QRect built from two points includes both corners, so the bottom right point belongs to the
    // rectangle.
    return QRect(QPoint(topLeft[0], topLeft[1]), QPoint(bottomRight[0], bottomRight[1]));
}

QRect PageRect(const std::array<int32_t, 4>& r) { return QRect(QPoint(r[0], r[1]), QPoint(r[2], r[3])); }

CSheet* SheetOf(const QTableWidgetItem* item)
{
    return item ? static_cast<CSheet*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

}  // namespace sheet_list_view

// --- the page ------------------------------------------------------------------------------------

int32_t SSheetPage::ZoomAfterWheel(int32_t zoom, int notches)
{
    // Each notch is worth 2. From one below the maximum a notch overshoots by one, which the clamp
    // at the end takes back. The loops stop at the limits, so a large notch count costs nothing
    // extra.
    for (; notches > 0 && zoom < kMaxZoom; --notches)
        zoom += 2;
    for (; notches < 0 && zoom > kMinZoom; ++notches)
        zoom -= 2;
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

std::array<int32_t, 2> SSheetPage::ScrollSize(int32_t zoom)
{
    // The page scales with the zoom and has its full size at kMaxZoom; the margin on both sides
    // stays the same. The product is formed in 64 bits so that it cannot overflow before the
    // division.
    return {static_cast<int32_t>(int64_t{kWidth} * zoom / kMaxZoom) + 2 * kMargin,
            static_cast<int32_t>(int64_t{kHeight} * zoom / kMaxZoom) + 2 * kMargin};
}

std::array<int32_t, 2> SSheetPage::ToScreen(int32_t x, int32_t y, int32_t zoom)
{
    return {static_cast<int32_t>(int64_t{x} * zoom / kMaxZoom) + kMargin,
            static_cast<int32_t>(int64_t{y} * zoom / kMaxZoom) + kMargin};
}

std::array<int32_t, 2> SSheetDrawContext::Map(int32_t x, int32_t y) const
{
    // A context without a scale maps every point to its offset instead of dividing by zero.
    if (denominator == 0)
        return {xOffset, yOffset};
    // The offset is added after scaling: with 1/2 and an offset of 10, x = 100 becomes 60.
    return {static_cast<int32_t>(int64_t{x} * numerator / denominator) + xOffset,
            static_cast<int32_t>(int64_t{y} * numerator / denominator) + yOffset};
}

int32_t SSheetDrawContext::Scale(int32_t length, int32_t minimum) const
{
    const int64_t scaled = denominator == 0 ? 0 : int64_t{length} * numerator / denominator;
    // The minimum keeps thin lines and small type from vanishing: length 10 at 1/50 scales to 0
    // and is raised to it.
    return static_cast<int32_t>(std::max<int64_t>(scaled, minimum));
}

std::string SSheetPrintLayout::ColumnName(int index)
{
    if (index < 26)
        return std::string(1, static_cast<char>('A' + index));
    // Index 26 gives AA, 27 gives AB and 52 gives BA. Two letters reach as far as index 701, which
    // is ZZ.
    return {static_cast<char>(index / 26 + 64), static_cast<char>(index % 26 + 65)};
}

SSheetPrintLayout SSheetPrintLayout::For(int32_t width, int32_t height, int32_t dpiY)
{
    SSheetPrintLayout layout;
    // The last pixel is width - 1, because PageRect includes its corner points.
    layout.page = {0, 0, width - 1, height - 1};
    // 254 tenths of a millimetre make an inch, so 300 dots per inch give 9000 / 254 = 35 pixels.
    layout.margin = 30 * dpiY / 254;  // 3 mm
    const int32_t m = layout.margin;
    layout.inner = {m, m, width - 1 - m, height - 1 - m};
    // The sheet's width is fitted to the inner rectangle, and the height uses the same factor, so
    // the drawing keeps its proportions.
    layout.drawing = {layout.inner[0], layout.inner[1], layout.inner[2] - layout.inner[0], SSheetPage::kWidth};
    const double step = double(kGridStep) * layout.drawing.numerator / layout.drawing.denominator;
    // Returns without marks when the grid is finer than a pixel. This also covers a page too
    // narrow for its margins, where the step is zero or negative and the loop below would not end.
    if (step < 1)
        return layout;
    // Steps from the inner rectangle's left (top) edge while they lie more than a margin before
    // its right (bottom) edge; a label only where its centre is inside.
    const auto marks = [&](int32_t from, int32_t to, bool letters) {
        std::vector<SMark> made;
        // The position runs on as a double and is rounded for each mark alone, so errors do not
        // add up: a step of 10.4 puts marks at 0, 10, 21 and 31 from the edge.
        for (double at = from; at < to - m; at += step)
        {
            SMark mark;
            const int index = static_cast<int>(made.size());
            mark.position = static_cast<int32_t>(std::lround(at));
            mark.centre = static_cast<int32_t>(std::lround(at + step / 2));
            mark.label = letters ? ColumnName(index) : std::to_string(index + 1);
            // The first mark lies on the frame of the inner rectangle and needs no tick of its
            // own.
            mark.tick = index > 0;
            mark.labelShown = mark.centre > from && mark.centre < to;
            made.push_back(std::move(mark));
        }
        return made;
    };
    layout.columns = marks(layout.inner[0], layout.inner[2], true);
    layout.rows = marks(layout.inner[1], layout.inner[3], false);
    return layout;
}

// --- the dialog ----------------------------------------------------------------------------------

void CDialog_ModifySheet::SetRunner(Runner runner) { sheet_list_view::TheRunner() = std::move(runner); }

CDialog_ModifySheet::CDialog_ModifySheet(QWidget* owner) : QDialog(owner)
{
    setWindowTitle("Sheet");
    auto* form = new QFormLayout(this);
    m_Name = new QLineEdit(this);
    m_Usage = new QLineEdit(this);
    form->addRow("Name:", m_Name);
    form->addRow("Usage:", m_Usage);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Tests or other callers can replace how the dialog is run through SetRunner; the texts are read
// from the same object afterwards.
bool CDialog_ModifySheet::DoModal() { return RunModalDialog(*this, sheet_list_view::TheRunner()); }

std::string CDialog_ModifySheet::GetName() const { return m_Name->text().toStdString(); }
std::string CDialog_ModifySheet::GetUsage() const { return m_Usage->text().toStdString(); }

void CDialog_ModifySheet::SetTexts(const std::string& name, const std::string& usage)
{
    m_Name->setText(QString::fromStdString(name));
    m_Usage->setText(QString::fromStdString(usage));
}

// --- the list ------------------------------------------------------------------------------------

CView_SheetList::CView_SheetList()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Table = new QTableWidget(0, 3, this);
    m_Table->setHorizontalHeaderLabels({QString(), "Bezeichnung", "Verwendung"});
    m_Table->setColumnWidth(0, 28);
    m_Table->setColumnWidth(1, 300);
    m_Table->setColumnWidth(2, 120);
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Without this a double click would start editing the cell, while here it opens the sheet.
    m_Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Table->verticalHeader()->hide();
    m_Table->verticalHeader()->setDefaultSectionSize(18);
    layout->addWidget(m_Table);
    connect(m_Table, &QTableWidget::cellDoubleClicked, this, [this] { OpenSelected(); });
}

void CView_SheetList::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(QString::fromUtf8(sheet_list_view::kTitle));
    // The frame's tab strip holds the one tab "General".
    if (auto* family = dynamic_cast<CFrame_Family*>(GetParentFrame()); family && family->GetTopTabCtrl())
    {
        QTabBar* tabs = family->GetTopTabCtrl();
        // Removing and adding tabs changes the current one; the blocker keeps the frame from being
        // told about it.
        const QSignalBlocker blocker(tabs);
        while (tabs->count())
            tabs->removeTab(0);
        tabs->addTab("General");
    }
    Fill();
}

void CView_SheetList::Fill()
{
    // Cleared before the document is tested, so without a document the table ends up empty rather
    // than showing old rows.
    m_Table->setRowCount(0);
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    for (CMatrix_Component* element : document->GetMatrix().GetSheets())
        if (auto* sheet = dynamic_cast<CSheet*>(element))
        {
            const int row = m_Table->rowCount();
            m_Table->insertRow(row);
            const std::string texts[] = {std::string(), sheet->GetName(), sheet->GetUsage()};
            for (int column = 0; column < 3; ++column)
            {
                auto* item = new QTableWidgetItem(QString::fromStdString(texts[column]));
                // The row holds a plain pointer and does not own the sheet, so the table must be
                // refilled whenever a sheet is added or removed. Every column carries it, so a
                // selected cell in any column leads to the sheet.
                item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(sheet)));
                if (column == 0)
                    item->setIcon(ListPicture(0, sheet_list_view::kPictures, sheet_list_view::kPictureWidth));
                m_Table->setItem(row, column, item);
            }
        }
}

void CView_SheetList::OnUpdate(CView*, int32_t hint, CObject*)
{
    if (hint == sheet_list_view::kHintSheets)
        Fill();
}

CSheet* CView_SheetList::GetSelectedSheet() const
{
    const QList<QTableWidgetItem*> selected = m_Table->selectedItems();
    // Commands act on one sheet: with several rows selected the first item Qt returns decides.
    return selected.isEmpty() ? nullptr : sheet_list_view::SheetOf(selected.front());
}

bool CView_SheetList::OnCommand(uint32_t id)
{
    switch (id)
    {
    case sheet_command::kNewSheet:
        NewSheet();
        return true;
    case sheet_command::kDelete:
        DeleteSelected();
        return true;
    case sheet_command::kNewWindow:
        if (CMatrix_Document* document = GetDocument())
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(sheet_list_view::kSheetListTemplate))
                GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
        // The command counts as handled even when there is no document or template and no window
        // opens.
        return true;
    default:
        return false;
    }
}

bool CView_SheetList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    if (id != sheet_command::kDelete)
        return id == sheet_command::kNewSheet || id == sheet_command::kNewWindow;
    // Only deleting depends on a selection; the other two commands are accepted with the state
    // left as it came.
    state.enabled = GetSelectedSheet() != nullptr;
    return true;
}

void CView_SheetList::NewSheet()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    // The dialog runs before the sheet is made, so cancelling leaves nothing to undo.
    CDialog_ModifySheet dialog(this);
    if (!dialog.DoModal())
        return;
    CMatrix& root = document->GetMatrix();
    auto* sheet = new CSheet(&root.GetCommissioner());
    sheet->SetName(dialog.GetName());
    sheet->SetUsage(dialog.GetUsage());
    // The sheet goes to the end of the list and therefore shows as the last row. The hint that
    // follows makes open lists, this one included, pick it up.
    root.GetSheets().AddTail(sheet);
    document->SetModifiedFlag(true);
    document->UpdateAllViews(nullptr, sheet_list_view::kHintSheets, sheet);
}

void CView_SheetList::DeleteSelected()
{
    CMatrix_Document* document = GetDocument();
    CSheet* sheet = GetSelectedSheet();
    if (!document || !sheet)
        return;
    SUserMessage question{"Morvantis", sheet_list_view::kDeleteQuestion, EMessageButtons::YesNo, EMessageIcon::Question,
                          EMessageAnswer::Yes};
    // Yes is the preselected answer for a user, but No is taken when nobody is there to answer, so
    // an unattended run keeps the sheet.
    question.unattendedAnswer = EMessageAnswer::No;
    // A user interface set on the view goes before the application's. With neither, the question
    // cannot be asked and nothing is deleted.
    IUserInterface* ui = m_pUi ? m_pUi : (GetApp() ? GetApp()->GetUserInterface() : nullptr);
    if (!ui || ui->Ask(question).answer != EMessageAnswer::Yes)
        return;
    // The rows still point to the sheet until Fill runs again; with the selection gone,
    // GetSelectedSheet no longer returns it in between.
    m_Table->clearSelection();
    {
        // Taking the sheet out of the list and deleting it happen under one hold of the engine's
        // write lock, which ends before the views are updated.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        document->GetMatrix().GetSheets().Remove(sheet);
        sheet->Delete();  // an open editor may still show it: parked, not freed
    }
    document->SetModifiedFlag(true);
    document->UpdateAllViews(nullptr, sheet_list_view::kHintSheets, nullptr);
}

CView* CView_SheetList::OpenSelected()
{
    CSheet* sheet = GetSelectedSheet();
    CMatrix_Document* document = GetDocument();
    if (!sheet || !document)
        return nullptr;
    const CDocTemplate* docTemplate = GetDocumentTemplates().Get(sheet_list_view::kSheetEditTemplate);
    // The sheet goes along to the frame, since the document alone does not say which sheet to
    // edit.
    return docTemplate ? GetEditorDocument().OpenEditorFrame(*document, *docTemplate, sheet) : nullptr;
}

// --- the editor ----------------------------------------------------------------------------------

void CView_SheetEdit::OnInitialUpdate()
{
    // Stays null when the subject is no sheet. Painting and printing test for this and then show
    // the empty page.
    m_pSheet = dynamic_cast<CSheet*>(GetSubject());
    if (CFloatingWnd* frame = GetParentFrame(); frame && m_pSheet)
        frame->setWindowTitle(QString::fromStdString(m_pSheet->GetName()));
    const auto size = SSheetPage::ScrollSize(m_Zoom);
    // Takes the page's size at the current zoom but asks for no more than 900 x 600, so a large
    // page does not force a huge window.
    setMinimumSize(std::min(size[0], 900), std::min(size[1], 600));
}

bool CView_SheetEdit::OnCommand(uint32_t id)
{
    switch (id)
    {
    case sheet_command::kPrint:
        // Landscape unless the print dialog chooses otherwise.
        view_printing::Print(this, QPageLayout::Landscape, [this](QPrinter& printer) { return PrintTo(printer); });
        return true;
    case sheet_command::kPrintPreview:
        view_printing::PrintPreview(this, QPageLayout::Landscape, [this](QPrinter& printer) { return PrintTo(printer); });
        return true;
    case sheet_command::kDelete:
    case sheet_command::kClear:
        return true;  // nothing to remove in the editor
    default:
        return false;
    }
}

bool CView_SheetEdit::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    if (id != sheet_command::kPrint && id != sheet_command::kPrintPreview && id != sheet_command::kDelete &&
        id != sheet_command::kClear)
        return false;
    state.enabled = true;
    return true;
}

void CView_SheetEdit::Zoom(int notches)
{
    m_Zoom = SSheetPage::ZoomAfterWheel(m_Zoom, notches);
    update();
}

void CView_SheetEdit::wheelEvent(QWheelEvent* event)
{
    // Qt reports a standard wheel notch as 120, so a delta of 240 is two notches and -120 is one
    // step out.
    Zoom(event->angleDelta().y() / 120);
    event->accept();
}

bool CView_SheetEdit::PrintTo(QPrinter& printer)
{
    QPainter painter;
    // The painter is made without a device so that a printer which cannot start is reported as
    // false rather than drawn to.
    if (!painter.begin(&printer))
        return false;
    const SSheetPrintLayout layout = SSheetPrintLayout::For(printer.width(), printer.height(), printer.logicalDpiY());
    const QRect inner = sheet_list_view::PageRect(layout.inner);
    // Width 0 is a cosmetic pen, one device pixel wide whatever the resolution.
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(sheet_list_view::PageRect(layout.page));
    painter.drawRect(inner);
    QFont legend("Verdana");
    // Must come before the labels are measured and drawn, since the row labels are centred by this
    // font's width.
    legend.setPixelSize(layout.drawing.Scale(SSheetPrintLayout::kLegendFontHeight));
    legend.setWeight(QFont::Normal);
    painter.setFont(legend);
    const int32_t m = layout.margin;
    for (const SSheetPrintLayout::SMark& column : layout.columns)
    {
        if (column.tick)
            painter.drawLine(column.position, layout.page[1], column.position, inner.top());
        // The box is four margins wide and centred on the column, so a two-letter name has room on
        // both sides; the text sits at the bottom, next to the inner frame.
        if (column.labelShown)
            painter.drawText(QRect(column.centre - 2 * m, layout.page[1], 4 * m, inner.top() - layout.page[1]),
                             Qt::AlignHCenter | Qt::AlignBottom, QString::fromStdString(column.label));
    }
    for (const SSheetPrintLayout::SMark& row : layout.rows)
    {
        if (row.tick)
            painter.drawLine(layout.page[0], row.position, inner.left(), row.position);
        if (row.labelShown)
        {
            const QString label = QString::fromStdString(row.label);
            const int width = painter.fontMetrics().horizontalAdvance(label);
            // Centred by hand between the page's edge and the inner frame. The given point is the
            // text's baseline, so the digits stand just above the row's centre.
            painter.drawText(QPoint(layout.page[0] + (inner.left() - layout.page[0] - width) / 2, row.centre), label);
        }
    }
    if (m_pSheet)
        DrawItems(painter, layout.drawing);
    // end() reports whether painting was finished properly, and that becomes the result of the
    // print.
    return painter.end();
}

void CView_SheetEdit::DrawItems(QPainter& painter, const SSheetDrawContext& context) const
{
    // Needs a sheet, which both callers check first. The line width scales like the coordinates,
    // with Scale's minimum as its lower limit.
    painter.setPen(QPen(Qt::black, context.Scale(10)));
    // paintEvent leaves a white brush behind; with it, a box would cover the items drawn before
    // it.
    painter.setBrush(Qt::NoBrush);
    painter.setBackgroundMode(Qt::TransparentMode);
    for (CMatrix_Component* element : m_pSheet->GetItems())
        if (auto* item = dynamic_cast<CSheet_Item*>(element))
        {
            const QRect box = sheet_list_view::SheetRect(context, item->GetRect());
            // Only text items show their text, without a frame; every other kind of item appears
            // as its bare rectangle.
            if (auto* text = dynamic_cast<CSheet_ItemText*>(item))
                painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(text->GetText()));
            else
                painter.drawRect(box);
        }
}

void CView_SheetEdit::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Button);
    // Three quarters of the button colour, so 240 becomes 180 and the white paper stands out.
    const QColor dark(face.red() * 3 / 4, face.green() * 3 / 4, face.blue() * 3 / 4);
    painter.fillRect(rect(), dark);
    const auto size = SSheetPage::ScrollSize(m_Zoom);
    // Subtracting the margins from the scroll size leaves the scaled page, so the paper has the
    // scale DrawItems uses below.
    const QRect paper(SSheetPage::kMargin, SSheetPage::kMargin, size[0] - 2 * SSheetPage::kMargin,
                      size[1] - 2 * SSheetPage::kMargin);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    // The black frame is moved outwards so that it does not run through items at the paper's edge.
    painter.drawRect(paper.adjusted(-2, -2, 1, 1));
    if (m_pSheet)
        DrawItems(painter, {SSheetPage::kMargin, SSheetPage::kMargin, m_Zoom, SSheetPage::kMaxZoom});
}

void RegisterSheetViews()
{
    // The factories are found by these strings, so renaming a class does not change its key. Each
    // call makes a new view.
    RegisterViewClass("CView_SheetList", [] { return new CView_SheetList; });
    RegisterViewClass("CView_SheetEdit", [] { return new CView_SheetEdit; });
}
