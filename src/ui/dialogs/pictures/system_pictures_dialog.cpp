/*
 * Shows the "System Pictures" window: a list of pictures beside two pixel editors for the halves
 * of the selected one. The window passes selection and closing on to its controller, which works
 * on the editors' models and gets the configuration, the question box and the modified mark as
 * callbacks. At most one window is tracked at a time, and it is tied to one document; the
 * functions at the end find, show and destroy it.
 */
#include "ui/dialogs/pictures/system_pictures_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QTreeWidget>

#include "app/application.h"
#include "document/matrix_document.h"
#include "ui/controls/edit_bitmap.h"

namespace system_pictures_dialog {

/// The one window: the document keeps it until it goes or the document closes.
QPointer<CDialog_SystemPictures>& Window()
{
    // A QPointer becomes null by itself when the window is deleted, so a window that was closed
    // needs no sign-off here.
    static QPointer<CDialog_SystemPictures> window;
    return window;
}

EMessageAnswer AskUser(const SUserMessage& message)
{
    IUserInterface* ui = GetApp() ? GetApp()->GetUserInterface() : nullptr;
    // Without an application or a user interface nobody can be asked: the message's unattended
    // answer counts, or its default answer if it has none.
    return ui ? ui->Ask(message).answer : message.unattendedAnswer.value_or(message.defaultAnswer);
}

}  // namespace system_pictures_dialog

CDialog_SystemPictures::CDialog_SystemPictures(CMatrix_Document& document, QWidget* parent)
    : QDialog(parent), m_Document(document)
{
    setObjectName("CDialog_SystemPictures");
    setWindowTitle("System Pictures");
    // Closing deletes the window, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    auto* layout = new QHBoxLayout(this);
    m_List = new QTreeWidget(this);
    m_List->setObjectName("1271");
    m_List->setColumnCount(1);
    m_List->setHeaderLabels({"Pictures"});
    m_List->header()->setStretchLastSection(true);
    m_List->setRootIsDecorated(false);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const CSystemPicturesController::SRow& row : CSystemPicturesController::Rows())
    {
        auto* item = new QTreeWidgetItem(m_List, {QString::fromStdString(row.text)});
        // The index travels with the item, so OnRowChanged does not depend on the order or text of
        // the rows.
        item->setData(0, Qt::UserRole, row.index);
    }
    m_List->setFixedWidth(180);
    layout->addWidget(m_List);
    auto* editors = new QVBoxLayout;
    m_Upper = new CControl_EditBitmap;
    m_Upper->Create(this, 0, 0, false);
    m_Upper->setObjectName("1272");
    m_Upper->setFixedSize(m_Upper->size());
    m_Lower = new CControl_EditBitmap;
    m_Lower->Create(this, 0, 0, false);
    m_Lower->setObjectName("1273");
    m_Lower->setFixedSize(m_Lower->size());
    editors->addWidget(m_Upper);
    editors->addWidget(m_Lower);
    layout->addLayout(editors);
    // Made after both editors because it takes their models. The matrix is passed as a function,
    // so it is fetched from the document when needed instead of being held as a pointer.
    m_Rules = std::make_unique<CSystemPicturesController>(
        [this] { return &m_Document.GetMatrix(); }, m_Upper->Model(), m_Lower->Model(),
        system_pictures_dialog::AskUser, [this] { m_Document.SetModifiedFlag(true); });
    ShowEditors();
    connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] { OnRowChanged(); });
}

CDialog_SystemPictures::~CDialog_SystemPictures() = default;

void CDialog_SystemPictures::OnRowChanged()
{
    const QList<QTreeWidgetItem*> selected = m_List->selectedItems();
    // With nothing selected the controller gets -1.
    const int32_t index = selected.isEmpty() ? -1 : selected.front()->data(0, Qt::UserRole).toInt();
    // When OnSelect returns false the editors are left as they are.
    if (m_Rules->OnSelect(index))
        ShowEditors();
}

void CDialog_SystemPictures::ShowEditors()
{
    for (CControl_EditBitmap* editor : {m_Upper, m_Lower})
    {
        editor->setEnabled(m_Rules->AreEditorsEnabled());
        editor->Redraw();
    }
}

void CDialog_SystemPictures::closeEvent(QCloseEvent* event)
{
    // The controller has its turn while the editors and their models still exist; the close that
    // follows leads to deletion.
    m_Rules->OnClose();
    // Not the dialog's own close handling: that would reject, and reject closes.
    QWidget::closeEvent(event);
}

CDialog_SystemPictures* FindSystemPictures(const CMatrix_Document& document)
{
    CDialog_SystemPictures* window = system_pictures_dialog::Window().data();
    // Documents are compared by address, so a window of another document counts as not found.
    return window && &window->GetDocument() == &document ? window : nullptr;
}

CDialog_SystemPictures* ShowSystemPictures(CMatrix_Document& document)
{
    QPointer<CDialog_SystemPictures>& window = system_pictures_dialog::Window();
    // The window holds a reference to its document and cannot be moved to another one. Destroying
    // it empties the QPointer behind `window`, so the next check creates a new one.
    if (window && &window->GetDocument() != &document)
        DestroySystemPictures();
    if (!window)
        window = new CDialog_SystemPictures(document);
    window->show();
    window->raise();
    window->activateWindow();
    return window.data();
}

void DestroySystemPictures()
{
    // Deleting does not pass through closeEvent, so the controller's OnClose is not called on this
    // path. Without a window this deletes null, which does nothing.
    delete system_pictures_dialog::Window().data();
}
