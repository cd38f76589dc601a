/*
 * Lets the user list, learn, edit and delete the RFID tags of a document. A timer hands the last
 * read identifier to the learner, whose answer switches the accept button or moves the selection
 * to a known tag. Adding and changing go through the editor, which works on copies in its public
 * fields: the caller sets them, calls OnInitDialog, runs the dialog and reads them back after OK.
 * Changes to the tag list and to listed tags are made under the engine's write lock, followed by
 * the modified flag and a refill. m_Selected carries the selection across refills, which rebuild
 * the rows.
 */
#include "ui/dialogs/objects/rfid_tags_dialogs.h"

#include <algorithm>

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/security_tag.h"
#include "panels/model/panel.h"
#include "ui/dialogs/objects/matrix_list_pages.h"

// --- the tag editor ----------------------------------------------------------------------------

CDialog_ModifySecurityTag::CDialog_ModifySecurityTag(CMatrix_Document* document, QWidget* parent)
    : QDialog(parent),
      m_Document(document),
      m_Edit(new QLineEdit(this)),
      m_Panels(new QComboBox(this)),
      m_Modes(new QButtonGroup(this))
{
    setObjectName("CDialog_ModifySecurityTag");
    setWindowTitle("Modify Security Tag");
    auto* form = new QFormLayout(this);
    form->addRow("Name:", m_Edit);
    form->addRow("Access Panel:", m_Panels);
    auto* mode = new QGroupBox("Mode:", this);
    auto* modes = new QVBoxLayout(mode);
    int id = 0;
    for (const char* text : {"Pending Identification Required", "Use Timeout or Manual Return", "Switch and Stay"})
    {
        // The button ids count from 0 in the order of the texts, and m_Mode holds such an id, so
        // reordering the texts changes what a mode means.
        auto* radio = new QRadioButton(text, mode);
        m_Modes->addButton(radio, id++);
        modes->addWidget(radio);
    }
    form->addRow(mode);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    // The fields are filled before accept() ends the dialog, so the caller finds the new name and
    // mode as soon as it sees Accepted.
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        TakeValues();
        accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Keeps m_AccessPanel in step with the box while the dialog is open, which is why TakeValues
    // has no need to read the panel.
    QObject::connect(m_Panels, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_AccessPanel = index < 0 ? nullptr : static_cast<CPanel*>(m_Panels->itemData(index).value<void*>());
    });
}

void CDialog_ModifySecurityTag::OnInitDialog()
{
    m_Edit->setText(QString::fromStdString(m_Name));
    CPanel* given = m_AccessPanel;
    {
        // Clearing and refilling the box changes its index; unblocked, that would run the handler
        // above and overwrite m_AccessPanel halfway through.
        const QSignalBlocker quiet(m_Panels);
        m_Panels->clear();
        m_Panels->addItem("None", QVariant::fromValue(static_cast<void*>(nullptr)));
        if (m_Document)
            for (CPanel* panel : AccessPanelChoices(m_Document->GetMatrix()))
            {
                m_Panels->addItem(QString::fromStdString(AccessPanelText(panel)), QVariant::fromValue(static_cast<void*>(panel)));
                if (panel == given)
                    m_Panels->setCurrentIndex(m_Panels->count() - 1);
            }
        // A given panel that is not among the choices ends at "None".
        if (!given || m_Panels->currentIndex() <= 0)
            m_Panels->setCurrentIndex(0);
    }
    // The handler was blocked during the fill, so the field is set here from the row finally
    // shown. A panel that was not found becomes null.
    m_AccessPanel = static_cast<CPanel*>(m_Panels->currentData().value<void*>());
    // The ids run from 0 to 2, so a mode of -1 finds no button and leaves all radios unchecked;
    // checkedId() then gives -1 back.
    if (QAbstractButton* radio = m_Modes->button(m_Mode))
        radio->setChecked(true);
}

void CDialog_ModifySecurityTag::TakeValues()
{
    m_Name = m_Edit->text().toStdString();
    m_Mode = m_Modes->checkedId();
}

// --- the manager -------------------------------------------------------------------------------

CDialog_ManageRFIDTags::CDialog_ManageRFIDTags(CMatrix_Document* document, QWidget* parent)
    : QDialog(parent),
      m_Document(document),
      m_List(new QTreeWidget(this)),
      m_Accept(new QPushButton("&Accept New Tag", this)),
      m_Modify(new QPushButton("&Modify", this)),
      m_Delete(new QPushButton("&Delete", this))
{
    setObjectName("CDialog_ManageRFIDTags");
    setWindowTitle("Manage RFID-Tags");
    m_List->setObjectName("list1454");
    m_List->setRootIsDecorated(false);
    m_List->setHeaderLabels({"Name", "Access Panel"});
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The name takes the width the access panel leaves.
    m_List->header()->setStretchLastSection(false);
    m_List->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_List->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    auto* close = new QPushButton("&Close", this);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_List, 1);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {m_Accept, m_Modify, m_Delete, close})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);
    // Nothing is pending or selected yet. Later the learner's ticks switch the accept button,
    // while UpdateButtons switches the other two.
    for (QPushButton* button : {m_Accept, m_Modify, m_Delete})
        button->setEnabled(false);
    m_Timer.setInterval(kRfidTickMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
    QObject::connect(m_Accept, &QPushButton::clicked, this, [this] { OnAcceptNewTag(); });
    QObject::connect(m_Modify, &QPushButton::clicked, this, [this] { OnModify(); });
    QObject::connect(m_Delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    QObject::connect(close, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(m_List, &QTreeWidget::itemDoubleClicked, this, [this] { OnModify(); });
    // Each row carries its tag's pointer in the user role of column 0. An empty selection gives
    // null, which turns Modify and Delete off.
    QObject::connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = m_List->selectedItems();
        m_Selected = selected.isEmpty() ? nullptr : static_cast<CSecurityTag*>(selected[0]->data(0, Qt::UserRole).value<void*>());
        UpdateButtons();
    });
    resize(460, 300);
}

void CDialog_ManageRFIDTags::OnInitDialog()
{
    CSecurityTag::TakeLastSecurityTagRequest();  // read before the dialog opened
    m_Timer.start();
    Fill();
}

// Rebuilds the rows from the document and selects the row of m_Selected again. Callers that want
// another row selected set m_Selected first.
void CDialog_ManageRFIDTags::Fill()
{
    {
        // Without the blocker, clearing a list with a selected row would run the selection
        // handler, which sets m_Selected to null before the loop can look for it.
        const QSignalBlocker quiet(m_List);
        m_List->clear();
        if (m_Document)
            for (CSecurityTag* tag : SecurityTags(m_Document->GetMatrix()))
            {
                // The cast gives null for a tag without an access panel, or with one that is not a
                // CPanel, and the column then stays empty.
                auto* item = new QTreeWidgetItem(
                    m_List, {QString::fromStdString(tag->GetName()),
                             QString::fromStdString(AccessPanelText(dynamic_cast<CPanel*>(tag->GetAccessPanel())))});
                item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(tag)));
                if (tag == m_Selected)
                {
                    item->setSelected(true);
                    m_List->setCurrentItem(item);
                    const int row = m_List->indexOfTopLevelItem(item);
                    if (QTreeWidgetItem* below = m_List->topLevelItem(std::min(row + 2, m_List->topLevelItemCount() - 1)))
                        m_List->scrollToItem(below);
                    m_List->scrollToItem(item);
                }
            }
    }
    // No row matched, so the tag is not in the list and the pointer must not be kept.
    if (m_List->selectedItems().isEmpty())
        m_Selected = nullptr;
    // Called directly because the selection handler was blocked during the fill.
    UpdateButtons();
}

void CDialog_ManageRFIDTags::UpdateButtons()
{
    m_Modify->setEnabled(m_Selected != nullptr);
    m_Delete->setEnabled(m_Selected != nullptr);
}

// Passes the read identifier to the learner and applies its answer. The lookup walks the tag list,
// but the learner calls it only for an identifier that differs from the pending one, not on each
// tick. Without a document no tag is known.
void CDialog_ManageRFIDTags::OnTimer(int elapsedMs)
{
    CMatrix_Document* document = m_Document;
    const CRfidTagLearner::STick tick =
        m_Learner.Tick(CSecurityTag::TakeLastSecurityTagRequest(),
                       [document](uint64_t id) -> CSecurityTag* {
                           if (!document)
                               return nullptr;
                           for (CSecurityTag* tag : SecurityTags(document->GetMatrix()))
                               if (tag->GetTagId() == id)
                                   return tag;
                           return nullptr;
                       },
                       elapsedMs);
    // Most ticks change nothing, and the button then keeps its state.
    if (tick.acceptChanged)
        m_Accept->setEnabled(tick.acceptEnabled);
    if (tick.known)
    {
        m_Selected = tick.known;
        Fill();
    }
}

void CDialog_ManageRFIDTags::OnAcceptNewTag()
{
    // Taking the identifier also clears it in the learner. If the user cancels the editor, the
    // next read of the same tag counts as new and can be offered again.
    const uint64_t id = m_Learner.TakePending();
    m_Accept->setEnabled(false);
    if (id == 0)
        return;
    CDialog_ModifySecurityTag editor(m_Document, this);
    editor.m_Name = RfidTagName(id);
    editor.m_Mode = CSecurityTag::eePendingIdentificationRequired;
    // Must follow the assignments, as it copies the fields into the controls. The access panel was
    // left null, so the editor opens on "None".
    editor.OnInitDialog();
    if (RunSheetDialog(editor) != QDialog::Accepted || !m_Document)
        return;
    // The tag gets its name, panel and mode before it enters the list, so other threads never find
    // it half set and the lock is held just for the insertion.
    auto* tag = new CSecurityTag(&m_Document->GetCommissioner(), id);
    tag->SetName(editor.m_Name);
    tag->SetAccessPanel(editor.m_AccessPanel);
    tag->SetMode(editor.m_Mode);
    {
        // Panel drivers look tags up from their threads.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Document->GetMatrix().GetSecurityTags().AddTail(tag);
    }
    m_Document->SetModifiedFlag(true);
    m_Selected = tag;
    Fill();
}

void CDialog_ManageRFIDTags::OnModify()
{
    if (!m_Selected)
        return;
    CDialog_ModifySecurityTag editor(m_Document, this);
    editor.m_Name = m_Selected->GetName();
    // The cast gives null for anything but a panel, which the editor shows as "None".
    editor.m_AccessPanel = dynamic_cast<CPanel*>(m_Selected->GetAccessPanel());
    editor.m_Mode = m_Selected->GetMode();
    editor.OnInitDialog();
    // The editor changed its own copies, so a cancelled edit leaves the tag as it was.
    if (RunSheetDialog(editor) != QDialog::Accepted)
        return;
    {
        // One lock spans the three setters, so a thread that reads under the engine lock can't see
        // the new name with the old panel or mode.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Selected->SetName(editor.m_Name);
        m_Selected->SetAccessPanel(editor.m_AccessPanel);
        m_Selected->SetMode(editor.m_Mode);
    }
    if (m_Document)
        m_Document->SetModifiedFlag(true);
    Fill();
}

void CDialog_ManageRFIDTags::OnDelete()
{
    if (!m_Selected || !m_Document)
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // The tag leaves the list before it is deleted, both under one lock, so a lookup under
        // that lock can't reach a deleted tag.
        m_Document->GetMatrix().GetSecurityTags().Remove(m_Selected);
        m_Selected->Delete();
    }
    m_Document->SetModifiedFlag(true);
    // The pointer is cleared before the refill, which then selects no row.
    m_Selected = nullptr;
    Fill();
}
