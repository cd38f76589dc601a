/*
 * List pages for layers and timeline channels on a shared base. The base owns the widgets, follows
 * the selected row in m_Selected and handles moving; the derived pages supply the cells and the
 * New, Edit and Delete actions. Each change follows one path: alter the array, call Refill, which
 * forgets the selection, then select a row again where one should stay selected. Edit dialogs run
 * through RunSheetDialog, so that a runner set beforehand can answer them instead of a user.
 */
#include "ui/dialogs/objects/matrix_list_pages.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "timing/timeline_channel.h"
#include "ui/dialogs/objects/layer_dialogs.h"

namespace matrix_list_pages {

// A static inside the function exists from its first use on, whatever the order of start-up, and
// gives the functions below one shared runner.
std::function<int(QDialog&)>& Runner()
{
    static std::function<int(QDialog&)> runner;
    return runner;
}

}  // namespace matrix_list_pages

int RunSheetDialog(QDialog& dialog)
{
    // An empty function counts as no runner, so passing one to SetSheetDialogRunner brings back
    // the modal exec.
    if (matrix_list_pages::Runner())
        return matrix_list_pages::Runner()(dialog);
    return dialog.exec();
}

void SetSheetDialogRunner(std::function<int(QDialog&)> runner) { matrix_list_pages::Runner() = std::move(runner); }

bool HasSheetDialogRunner() { return static_cast<bool>(matrix_list_pages::Runner()); }

// --- the shared list page ------------------------------------------------------------------------

CMatrixListPage::CMatrixListPage(const char* label, const char* newText, const QStringList& headings,
                                 IUserInterface* ui, QWidget* parent)
    : CMatrixSheetPage(parent),
      m_Ui(ui),
      m_List(new QTreeWidget(this)),
      m_New(new QPushButton(newText, this)),
      m_Edit(new QPushButton("&Edit", this)),
      m_Delete(new QPushButton("&Delete", this)),
      m_Up(new QPushButton("Up", this)),
      m_Down(new QPushButton("Dn", this))
{
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(label, this), 0, 0);
    // The list spans grid rows 1 to 6. The five buttons take rows 1 to 5, and the stretch on row 6
    // takes up the spare height and keeps them together at the top.
    layout->addWidget(m_List, 1, 0, 6, 1);
    m_List->setObjectName("list");
    m_List->setRootIsDecorated(false);
    m_List->setAllColumnsShowFocus(true);
    m_List->setHeaderLabels(headings);
    m_List->header()->setStretchLastSection(false);
    m_List->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call for all columns, which would otherwise reset column 1, the name, to its
    // contents' width.
    m_List->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    int row = 1;
    for (QPushButton* button : {m_New, m_Edit, m_Delete, m_Up, m_Down})
        layout->addWidget(button, row++, 1);
    layout->setRowStretch(6, 1);
    QObject::connect(m_New, &QPushButton::clicked, this, [this] {
        OnNew();
        m_List->setFocus();
    });
    QObject::connect(m_Edit, &QPushButton::clicked, this, [this] { OnEdit(); });
    QObject::connect(m_Delete, &QPushButton::clicked, this, [this] {
        OnDelete();
        m_List->setFocus();
    });
    QObject::connect(m_Up, &QPushButton::clicked, this, [this] { OnMove(-1); });
    QObject::connect(m_Down, &QPushButton::clicked, this, [this] { OnMove(1); });
    // The one place where a selection sets m_Selected and enables the buttons that need a row,
    // whether it came from the user or from SelectRow.
    QObject::connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = m_List->selectedItems();
        m_Selected = selected.isEmpty() ? -1 : m_List->indexOfTopLevelItem(selected.front());
        for (QPushButton* button : {m_Edit, m_Delete, m_Up, m_Down})
            button->setEnabled(m_Selected >= 0);
    });
    QObject::connect(m_List, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
}

// Needs the derived page's Count and Cells, so the derived constructors call it rather than the
// base constructor.
void CMatrixListPage::Refill()
{
    m_List->setUpdatesEnabled(false);
    m_List->clear();
    for (int i = 0; i < Count(); ++i)
    {
        QStringList cells;
        for (const std::string& cell : Cells(i))
            cells << QString::fromStdString(cell);
        // The item adds itself to the list given as its parent, which then owns it; clear deletes
        // it.
        new QTreeWidgetItem(m_List, cells);
    }
    m_List->setUpdatesEnabled(true);
    // The old row may now be gone or hold something else. Callers that want a selection must
    // remember the row beforehand and call SelectRow afterwards.
    m_Selected = -1;
    for (QPushButton* button : {m_Edit, m_Delete, m_Up, m_Down})
        button->setEnabled(false);
    // Channels share the limit kMaxLayers with layers. Both OnNew methods test it again.
    m_New->setEnabled(Count() < kMaxLayers);
}

void CMatrixListPage::SelectRow(int row)
{
    // A row outside the list gives a null item, and the selection then stays as it is.
    if (QTreeWidgetItem* item = m_List->topLevelItem(row))
    {
        m_List->setCurrentItem(item);
        item->setSelected(true);
        m_List->scrollToItem(item);
    }
}

bool CMatrixListPage::AskYes(const char* text)
{
    SUserMessage question{"Morvantis", text, EMessageButtons::YesNo, EMessageIcon::Question, EMessageAnswer::Yes};
    // When nobody can answer, the reply is No, and a missing user interface counts as No as well,
    // so nothing is deleted without a real Yes.
    question.unattendedAnswer = EMessageAnswer::No;
    IUserInterface* ui = m_Ui ? m_Ui : (GetApp() ? GetApp()->GetUserInterface() : nullptr);
    return ui && ui->Ask(question).answer == EMessageAnswer::Yes;
}

void CMatrixListPage::OnMove(int delta)
{
    // Copied because Refill resets m_Selected to -1. With three rows, moving row 2 down gives 3
    // and moving row 0 up gives -1; both fail the test and nothing is swapped.
    const int row = m_Selected;
    const int other = row + delta;
    if (row >= 0 && other >= 0 && other < Count())
    {
        Swap(row, other);
        Refill();
        SelectRow(other);
    }
    m_List->setFocus();
}

// --- layers ----------------------------------------------------------------------------------------

CPropertyPage_MatrixLayers::CPropertyPage_MatrixLayers(SSystemSettings& settings, CMatrix_Document* document,
                                                       IUserInterface* ui, QWidget* parent)
    : CMatrixListPage("Layers:", "&New Layer",
                      {"", "Name", "Port", "Short", "Inputs", "Outputs", "Mode", "Type"}, ui, parent),
      m_Layers(settings.layers),
      m_Document(document)
{
    setObjectName("CPropertyPage_MatrixLayers");
    Refill();
}

std::vector<std::string> CPropertyPage_MatrixLayers::Cells(int row) const
{
    // The row is not checked here; Refill passes only 0 to Count() - 1.
    return LayerRowCells(row, *m_Layers[static_cast<size_t>(row)]);
}

void CPropertyPage_MatrixLayers::OnNew()
{
    if (!m_Document || Count() >= kMaxLayers)
        return;
    // The layer belongs to this method until OK, so a cancelled dialog lets it go without the list
    // having changed.
    auto layer = std::make_unique<CmLayer>(&m_Document->GetMatrix().GetCommissioner());
    CDialog_ModifyLayers dialog(layer.get(), true, &m_Document->GetMatrix(), this);
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return;
    // A virtual layer always shows as a tab of the master view.
    if (layer->IsVirtual())
        layer->SetShowAsTab(true);
    // Moves only the ownership. The layer stays at its address, so the pointer held by the dialog,
    // which is still alive here, remains valid.
    m_Layers.push_back(std::move(layer));
    Refill();
    SelectRow(Count() - 1);
}

void CPropertyPage_MatrixLayers::OnEdit()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    // The dialog works on the listed layer itself, without a copy. That is enough for Cancel, as
    // the dialog writes to the layer only on OK. Passing false locks the Virtual box for an
    // existing layer.
    CDialog_ModifyLayers dialog(m_Layers[static_cast<size_t>(row)].get(), false,
                                m_Document ? &m_Document->GetMatrix() : nullptr, this);
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return;
    Refill();
    SelectRow(row);
}

void CPropertyPage_MatrixLayers::OnDelete()
{
    const int row = SelectedRow();
    if (row < 0 || !AskYes("Delete the selected Layer?"))
        return;
    // No row is selected after the refill, so Edit, Delete, Up and Down stay disabled until the
    // user picks one.
    m_Layers.erase(m_Layers.begin() + row);
    Refill();
}

// --- channels ----------------------------------------------------------------------------------------

CPropertyPage_MatrixChannels::CPropertyPage_MatrixChannels(SSystemSettings& settings, CMatrix_Document* document,
                                                           IUserInterface* ui, QWidget* parent)
    : CMatrixListPage("Channels:", "&New Channel", {"", "Name", "Short", "External"}, ui, parent),
      m_Channels(settings.channels),
      m_Document(document)
{
    setObjectName("CPropertyPage_MatrixChannels");
    Refill();
}

// Has nothing to copy, since OnNew, OnEdit, OnDelete and the moves have already changed
// m_Channels.
bool CPropertyPage_MatrixChannels::Save(SSystemSettings&)
{
    TracePlain("CPropertyPage_MatrixChannels::OnOK()\v");
    return true;
}

std::vector<std::string> CPropertyPage_MatrixChannels::Cells(int row) const
{
    return ChannelRowCells(row, *m_Channels[static_cast<size_t>(row)]);
}

// Returns all channels, the edited one included; the dialog is told separately which one that is.
// The pointers are borrowed and serve only while the modal dialog runs.
std::vector<const CTimeline_Channel*> CPropertyPage_MatrixChannels::Others() const
{
    std::vector<const CTimeline_Channel*> all;
    for (const auto& channel : m_Channels)
        all.push_back(channel.get());
    return all;
}

void CPropertyPage_MatrixChannels::OnNew()
{
    if (!m_Document || Count() >= kMaxLayers)
        return;
    CDialog_ModifyChannel dialog(Others(), nullptr, this);
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return;
    // Unlike a layer, a channel is created only after OK, because the dialog keeps the values in
    // its own widgets until Store.
    auto channel = std::make_unique<CTimeline_Channel>(&m_Document->GetMatrix().GetCommissioner());
    dialog.Store(*channel);
    m_Channels.push_back(std::move(channel));
    Refill();
    SelectRow(Count() - 1);
}

void CPropertyPage_MatrixChannels::OnEdit()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    CTimeline_Channel& channel = *m_Channels[static_cast<size_t>(row)];
    CDialog_ModifyChannel dialog(Others(), &channel, this);
    dialog.Load(channel);
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return;
    // Reached only after OK, so Cancel leaves the channel with the values that Load read.
    dialog.Store(channel);
    Refill();
    SelectRow(row);
}

void CPropertyPage_MatrixChannels::OnDelete()
{
    const int row = SelectedRow();
    if (row < 0 || !AskYes("Are you sure that the selected Channel should be deleted?"))
        return;
    m_Channels.erase(m_Channels.begin() + row);
    Refill();
}
