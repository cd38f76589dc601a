/*
 * Three dialogs for a configuration's signal pools. The manager lists the pools and runs the
 * one-pool editor for Add and Modify; the editor only collects texts in its own members, and the
 * manager writes them to the model after an accepted run. Changes are made under the engine's
 * write lock, then the document is marked modified and Fill rebuilds the list. Rows carry raw pool
 * pointers, and Fill looks for m_Selected among the new rows to select it again. The last dialog
 * just edits one string for its caller.
 */
#include "ui/dialogs/objects/signal_pool_dialogs.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/signal_pool.h"
#include "ui/dialogs/objects/matrix_list_pages.h"

// --- one pool ----------------------------------------------------------------------------------

CDialog_ModifySignalPool::CDialog_ModifySignalPool(const CMatrix_SignalPool* pool, QWidget* parent)
    : QDialog(parent),
      m_NameEdit(new QLineEdit(this)),
      m_ShortEdit(new QLineEdit(this)),
      m_CommentEdit(new QPlainTextEdit(this))
{
    setObjectName("CDialog_ModifySignalPool");
    setWindowTitle("Signal Pool");
    if (pool)
    {
        m_Name = pool->GetName();
        m_Short = pool->GetShortName();
        m_Comment = pool->GetComment();
    }
    // The limits go in before the texts, so a stored name or short name over its limit is already
    // cut when shown.
    m_NameEdit->setMaxLength(kSignalPoolNameLength);
    m_ShortEdit->setMaxLength(kSignalPoolShortLength);
    m_NameEdit->setText(QString::fromStdString(m_Name));
    m_ShortEdit->setText(QString::fromStdString(m_Short));
    m_CommentEdit->setPlainText(QString::fromStdString(m_Comment));
    auto* form = new QFormLayout(this);
    form->addRow("Name:", m_NameEdit);
    form->addRow("Kurz:", m_ShortEdit);
    form->addRow("Kommentar:", m_CommentEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool CDialog_ModifySignalPool::OnOK()
{
    const QString comment = m_CommentEdit->toPlainText();
    // Counted in code points, not in QString's UTF-16 units: 256 emoji are 512 units and still
    // pass, while 257 plain letters do not.
    if (comment.toStdU32String().size() > static_cast<size_t>(kSignalPoolCommentLength))
    {
        // The comment is not cut: the dialog stays open until it fits.
        m_CommentEdit->setFocus();
        return false;
    }
    // The members change only once the check has passed; after a refused OK they still hold the
    // earlier texts.
    m_Name = m_NameEdit->text().toStdString();
    m_Short = m_ShortEdit->text().toStdString();
    m_Comment = comment.toStdString();
    accept();
    return true;
}

// Writes the members taken by OnOK, not what the fields show at the moment. It takes no lock
// itself: the caller holds the engine lock for writing, as OnModify does.
void CDialog_ModifySignalPool::ApplyTo(CMatrix_SignalPool* pool) const
{
    if (!pool)
        return;
    pool->SetName(m_Name);
    pool->SetShortName(m_Short);
    pool->SetComment(m_Comment);
}

// --- the pools ---------------------------------------------------------------------------------

CDialog_ManageSignalPool::CDialog_ManageSignalPool(CMatrix_Document* document, QWidget* parent)
    : QDialog(parent),
      m_Document(document),
      m_List(new QTreeWidget(this)),
      m_Modify(new QPushButton("Modify", this)),
      m_Remove(new QPushButton("Remove", this))
{
    setObjectName("CDialog_ManageSignalPool");
    setWindowTitle("Dialog");
    m_List->setObjectName("list1484");
    m_List->setRootIsDecorated(false);
    m_List->setHeaderLabels({"Signal Pool"});
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* add = new QPushButton("Add", this);
    auto* close = new QPushButton("Close", this);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_List, 1);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {add, m_Modify, m_Remove, close})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);
    QObject::connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    QObject::connect(m_Modify, &QPushButton::clicked, this, [this] { OnModify(); });
    QObject::connect(m_Remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    QObject::connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Keeps m_Selected and the two buttons in step with the list. Fill stored the pool pointer as
    // void*, so the cast must name that same type.
    QObject::connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = m_List->selectedItems();
        m_Selected = selected.isEmpty() ? nullptr : static_cast<CMatrix_SignalPool*>(selected[0]->data(0, Qt::UserRole).value<void*>());
        m_Modify->setEnabled(m_Selected != nullptr);
        m_Remove->setEnabled(m_Selected != nullptr);
    });
    resize(360, 300);
}

// Filling waits for this call instead of running in the constructor, so a caller can first put the
// pool to preselect into m_Selected.
void CDialog_ManageSignalPool::OnInitDialog() { Fill(); }

void CDialog_ManageSignalPool::Fill()
{
    CMatrix_SignalPool* selected = m_Selected;
    {
        // Signals are off only while the rows are replaced, so clear() does not run the selection
        // handler. The block must end before the loop below, where setSelected relies on that
        // handler to set m_Selected.
        const QSignalBlocker quiet(m_List);
        m_List->clear();
        if (m_Document)
            for (CMatrix_SignalPool* pool : m_Document->GetMatrix().GetSignalPools())
            {
                if (!pool)
                    continue;
                auto* item = new QTreeWidgetItem(m_List, {QString::fromStdString(pool->GetName())});
                item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(pool)));
            }
    }
    m_Selected = nullptr;
    for (int i = 0; i < m_List->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* item = m_List->topLevelItem(i); item->data(0, Qt::UserRole).value<void*>() == selected)
        {
            // Scrolls up to two rows further down first, then to the pool's own row, to bring the
            // rows below it into view too. With 10 pools, row 3 goes by way of row 5; row 8 gives
            // min(10, 9) = 9, the last row.
            if (QTreeWidgetItem* below = m_List->topLevelItem(std::min(i + 2, m_List->topLevelItemCount() - 1)))
                m_List->scrollToItem(below);
            m_List->scrollToItem(item);
            item->setSelected(true);  // sets m_Selected
        }
    // Needed although the handler does the same: if no row was selected above, no signal came and
    // the buttons would keep their old state.
    m_Modify->setEnabled(m_Selected != nullptr);
    m_Remove->setEnabled(m_Selected != nullptr);
}

void CDialog_ManageSignalPool::OnAdd()
{
    if (!m_Document)
        return;
    // The dialog runs before the lock is taken, so the engine is not held up while the user types.
    CDialog_ModifySignalPool editor(nullptr, this);
    if (RunSheetDialog(editor) != QDialog::Accepted)
        return;
    {
        // An existing pool of that name (any case) takes the short name and comment.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix_SignalPool* pool = m_Document->GetMatrix().GetOrCreateSignalPool(editor.m_Name);
        if (pool)
        {
            pool->SetShortName(editor.m_Short);
            pool->SetComment(editor.m_Comment);
        }
        // Fill finds the pool by this pointer and selects its row, whether it is new or existed
        // already.
        m_Selected = pool;
    }
    m_Document->SetModifiedFlag(true);
    Fill();
}

void CDialog_ManageSignalPool::OnModify()
{
    if (!m_Selected)
        return;
    CDialog_ModifySignalPool editor(m_Selected, this);
    if (RunSheetDialog(editor) != QDialog::Accepted)
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        editor.ApplyTo(m_Selected);
    }
    if (m_Document)
        m_Document->SetModifiedFlag(true);
    Fill();
}

void CDialog_ManageSignalPool::OnRemove()
{
    if (!m_Selected || !m_Document)
        return;
    {
        // Its members and the pool orders naming it let go of it when it is deleted (deferred).
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Document->GetMatrix().GetSignalPools().Remove(m_Selected);
        m_Selected->Delete();
    }
    // Cleared before Fill, which would otherwise look for the removed pool.
    m_Selected = nullptr;
    m_Document->SetModifiedFlag(true);
    Fill();
}

// --- a pool information's name -----------------------------------------------------------------

CDialog_EditPoolInformation::CDialog_EditPoolInformation(const std::string& name, QWidget* parent)
    : QDialog(parent), m_Edit(new QLineEdit(this))
{
    setObjectName("CDialog_EditPoolInformation");
    setWindowTitle("Edit Pool Information");
    m_Edit->setObjectName("edit1757");
    m_Edit->setText(QString::fromStdString(name));
    auto* form = new QFormLayout(this);
    form->addRow("Name:", m_Edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_Edit->setFocus();
}

// Reads the field itself, so the dialog object must still exist when the caller asks after the
// run.
std::string CDialog_EditPoolInformation::GetText() const { return m_Edit->text().toStdString(); }
