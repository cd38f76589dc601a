#include "ui/views/sheet_list_view.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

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

namespace sheet_list_view {

constexpr int32_t kHintSheets = 45;
constexpr size_t kSheetListTemplate = 19;
constexpr size_t kSheetEditTemplate = 20;
constexpr char kTitle[] = "Logik Schematas";
constexpr char kDeleteQuestion[] = "Soll das selektierte Schema gel\xC3\xB6scht werden?";

CDialog_ModifySheet::Runner& TheRunner()
{
    static CDialog_ModifySheet::Runner runner;
    return runner;
}

CSheet* SheetOf(const QTableWidgetItem* item)
{
    return item ? static_cast<CSheet*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

}  // namespace sheet_list_view

// --- the page ------------------------------------------------------------------------------------

int32_t SSheetPage::ZoomAfterWheel(int32_t zoom, int notches)
{
    for (; notches > 0 && zoom < kMaxZoom; --notches)
        zoom += 2;
    for (; notches < 0 && zoom > kMinZoom; ++notches)
        zoom -= 2;
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

std::array<int32_t, 2> SSheetPage::ScrollSize(int32_t zoom)
{
    return {static_cast<int32_t>(int64_t{kWidth} * zoom / kMaxZoom) + 2 * kMargin,
            static_cast<int32_t>(int64_t{kHeight} * zoom / kMaxZoom) + 2 * kMargin};
}

std::array<int32_t, 2> SSheetPage::ToScreen(int32_t x, int32_t y, int32_t zoom)
{
    return {static_cast<int32_t>(int64_t{x} * zoom / kMaxZoom) + kMargin,
            static_cast<int32_t>(int64_t{y} * zoom / kMaxZoom) + kMargin};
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

bool CDialog_ModifySheet::DoModal()
{
    if (const Runner& runner = sheet_list_view::TheRunner())
        return runner(*this);
    if (QGuiApplication::platformName() == "offscreen")
        return false;
    return exec() == QDialog::Accepted;
}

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
        const QSignalBlocker blocker(tabs);
        while (tabs->count())
            tabs->removeTab(0);
        tabs->addTab("General");
    }
    Fill();
}

void CView_SheetList::Fill()
{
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
                item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(sheet)));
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
        return true;
    default:
        return false;
    }
}

bool CView_SheetList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    if (id != sheet_command::kDelete)
        return id == sheet_command::kNewSheet || id == sheet_command::kNewWindow;
    state.enabled = GetSelectedSheet() != nullptr;
    return true;
}

void CView_SheetList::NewSheet()
{
    CMatrix_Document* document = GetDocument();
    if (!document)
        return;
    CDialog_ModifySheet dialog(this);
    if (!dialog.DoModal())
        return;
    CMatrix& root = document->GetMatrix();
    auto* sheet = new CSheet(&root.GetCommissioner());
    sheet->SetName(dialog.GetName());
    sheet->SetUsage(dialog.GetUsage());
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
    question.unattendedAnswer = EMessageAnswer::No;
    IUserInterface* ui = m_pUi ? m_pUi : (GetApp() ? GetApp()->GetUserInterface() : nullptr);
    if (!ui || ui->Ask(question).answer != EMessageAnswer::Yes)
        return;
    m_Table->clearSelection();
    {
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
    return docTemplate ? GetEditorDocument().OpenEditorFrame(*document, *docTemplate, sheet) : nullptr;
}

// --- the editor ----------------------------------------------------------------------------------

void CView_SheetEdit::OnInitialUpdate()
{
    m_pSheet = dynamic_cast<CSheet*>(GetSubject());
    if (CFloatingWnd* frame = GetParentFrame(); frame && m_pSheet)
        frame->setWindowTitle(QString::fromStdString(m_pSheet->GetName()));
    const auto size = SSheetPage::ScrollSize(m_Zoom);
    setMinimumSize(std::min(size[0], 900), std::min(size[1], 600));
}

void CView_SheetEdit::Zoom(int notches)
{
    m_Zoom = SSheetPage::ZoomAfterWheel(m_Zoom, notches);
    update();
}

void CView_SheetEdit::wheelEvent(QWheelEvent* event)
{
    Zoom(event->angleDelta().y() / 120);
    event->accept();
}

void CView_SheetEdit::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Button);
    const QColor dark(face.red() * 3 / 4, face.green() * 3 / 4, face.blue() * 3 / 4);
    painter.fillRect(rect(), dark);
    const auto size = SSheetPage::ScrollSize(m_Zoom);
    const QRect paper(SSheetPage::kMargin, SSheetPage::kMargin, size[0] - 2 * SSheetPage::kMargin,
                      size[1] - 2 * SSheetPage::kMargin);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    painter.drawRect(paper.adjusted(-2, -2, 1, 1));
    if (!m_pSheet)
        return;
    painter.setPen(QPen(Qt::black, std::max(1, 10 * m_Zoom / SSheetPage::kMaxZoom)));
    painter.setBrush(Qt::NoBrush);
    for (CMatrix_Component* element : m_pSheet->GetItems())
        if (auto* item = dynamic_cast<CSheet_Item*>(element))
        {
            const auto& r = item->GetRect();
            const auto topLeft = SSheetPage::ToScreen(r[0], r[1], m_Zoom);
            const auto bottomRight = SSheetPage::ToScreen(r[2], r[3], m_Zoom);
            const QRect box(QPoint(topLeft[0], topLeft[1]), QPoint(bottomRight[0], bottomRight[1]));
            if (auto* text = dynamic_cast<CSheet_ItemText*>(item))
                painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(text->GetText()));
            else
                painter.drawRect(box);
        }
}

void RegisterSheetViews()
{
    RegisterViewClass("CView_SheetList", [] { return new CView_SheetList; });
    RegisterViewClass("CView_SheetEdit", [] { return new CView_SheetEdit; });
}
