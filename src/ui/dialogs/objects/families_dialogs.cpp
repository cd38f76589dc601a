/*
 * Lets the user create, edit and remove the signal families of a document. The list dialog opens
 * the one-family editor, which works on its own copies of texts and colours, and writes them to a
 * family only after OK. Changes to families the engine can see are made under the engine's write
 * lock, taken after the editor has closed so the engine never waits for the user. Each change ends
 * in Fill, which rebuilds the rows and forgets the selected family.
 */
#include "ui/dialogs/objects/families_dialogs.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/read_write_lock.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "document/store_order.h"
#include "engine/request_queue.h"
#include "model/family.h"
#include "model/matrix.h"
#include "ui/controls/picture_buttons.h"
#include "ui/dialogs/objects/matrix_list_pages.h"

namespace families_dialogs {

/// The views' hint for a changed family (with the family): the signal lists and the matrix
/// headers redraw the signals' family texts and bands.
constexpr int32_t kHintFamilyChanged = static_cast<int32_t>(EViewUpdateHint::ObjectChanged);

/// A new family starts as black text without a background. The editor reads a colour's top byte
/// as opacity (0: no colour), so the model's stored defaults (text tag 0, background tag 0xFF)
/// would make it black on black.
constexpr ColorValue kNewTextColor = MakeColor(0, 0, 0, 0xFF);
constexpr ColorValue kNewBackgroundColor = 0;

}  // namespace families_dialogs

// Judges collapsed copies; the editor keeps the texts as they were typed.
bool IsFamilyComplete(const std::string& name, const std::string& shortName)
{
    return !CollapseBlanks(name).empty() && !CollapseBlanks(shortName).empty();
}

// --- one family --------------------------------------------------------------------------------

CDialog_ModifyFamily::CDialog_ModifyFamily(CMatrix_Document*, CmSignal_Family* family, QWidget* parent)
    : QDialog(parent),
      m_TextColor(family ? family->GetTextColor() : families_dialogs::kNewTextColor),
      m_BackgroundColor(family ? family->GetBackgroundColor() : families_dialogs::kNewBackgroundColor),
      m_NameEdit(new QLineEdit(this)),
      m_ShortEdit(new QLineEdit(this)),
      m_Colors(new CControl_ColorButton(this))
{
    setObjectName("CDialog_ModifyFamily");
    setWindowTitle("Signal Path Familie");
    if (family)
    {
        m_Name = family->GetName();
        m_Short = family->GetShort();
    }
    // Set before the text goes in, so a longer stored short name is cut: "ABCDE" shows as "ABCD",
    // and the OnChanged call below copies the cut text into m_Short.
    m_ShortEdit->setMaxLength(kFamilyShortLength);
    m_NameEdit->setText(QString::fromStdString(m_Name));
    m_ShortEdit->setText(QString::fromStdString(m_Short));
    m_Colors->Init(QString::fromStdString(m_Name), true, true);
    m_Colors->SetColors({m_TextColor, m_BackgroundColor});
    m_Colors->setMinimumSize(120, 28);
    auto* form = new QFormLayout(this);
    form->addRow("Name:", m_NameEdit);
    form->addRow("Short:", m_ShortEdit);
    form->addRow(m_Colors);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_Ok = buttons->button(QDialogButtonBox::Ok);
    form->addRow(buttons);
    // The texts follow each keystroke, but the colours are taken over only here. The check on the
    // OK button keeps an incomplete family from being accepted however the signal came.
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!m_Ok->isEnabled())
            return;
        m_TextColor = m_Colors->GetTextColor();
        m_BackgroundColor = m_Colors->GetBkColor();
        accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the texts are set and m_Ok is known, because OnChanged uses that button. The
    // direct call at the end then sets OK's first state: disabled for a new family, whose texts
    // are empty.
    QObject::connect(m_NameEdit, &QLineEdit::textChanged, this, [this] { OnChanged(); });
    QObject::connect(m_ShortEdit, &QLineEdit::textChanged, this, [this] { OnChanged(); });
    OnChanged();
}

void CDialog_ModifyFamily::OnChanged()
{
    m_Name = m_NameEdit->text().toStdString();
    m_Short = m_ShortEdit->text().toStdString();
    // The button previews the name in the chosen colours.
    const ColorPair colors = m_Colors->GetColors();
    // The colours are read before Init and set again after it, so typing a name does not lose a
    // colour the user has just chosen.
    m_Colors->Init(QString::fromStdString(m_Name), true, true);
    m_Colors->SetColors(colors);
    m_Colors->update();
    m_Ok->setEnabled(IsFamilyComplete(m_Name, m_Short));
}

// Takes no lock itself: a caller changing a family already in the document must hold the engine's
// write lock.
void CDialog_ModifyFamily::ApplyTo(CmSignal_Family& family) const
{
    family.SetName(m_Name);
    family.SetShort(m_Short);
    family.SetBackgroundColor(m_BackgroundColor);
    family.SetTextColor(m_TextColor);
    family.SetModified(&family);
}

// --- the list ----------------------------------------------------------------------------------

CDialog_ModifyFamilies::CDialog_ModifyFamilies(CMatrix_Document* document, IUserInterface* ui, QWidget* parent)
    : QDialog(parent),
      m_Document(document),
      m_Ui(ui),
      m_List(new QTreeWidget(this)),
      m_New(new QPushButton("&New Family", this)),
      m_Edit(new QPushButton("&Edit", this)),
      m_Remove(new QPushButton("&Remove", this))
{
    setObjectName("CDialog_ModifyFamilies");
    setWindowTitle("Signal Path Families");
    m_List->setObjectName("list1149");
    m_List->setRootIsDecorated(false);
    m_List->setHeaderLabels({"Family Name", "Short", "Signal Path Type"});
    m_List->setSelectionMode(QAbstractItemView::SingleSelection);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The name takes the width the other two columns leave.
    m_List->header()->setStretchLastSection(false);
    m_List->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_List->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_List->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    auto* close = new QPushButton("&Close", this);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_List, 1);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {m_New, m_Edit, m_Remove, close})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);
    QObject::connect(m_New, &QPushButton::clicked, this, [this] { OnNew(); });
    QObject::connect(m_Edit, &QPushButton::clicked, this, [this] { OnEdit(); });
    QObject::connect(m_Remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    // Closing undoes nothing, as each command has already changed the document.
    QObject::connect(close, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(m_List, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
    // An empty selection turns Edit and Remove off but leaves m_Selected alone, so Selected()
    // still names the family chosen before.
    QObject::connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = m_List->selectedItems();
        if (!selected.isEmpty())
            m_Selected = static_cast<CmSignal_Family*>(selected[0]->data(0, Qt::UserRole).value<void*>());
        m_Edit->setEnabled(!selected.isEmpty() && m_Selected);
        m_Remove->setEnabled(!selected.isEmpty() && m_Selected);
    });
    resize(520, 320);
}

// Reads m_HideRemove, so the caller sets that first.
void CDialog_ModifyFamilies::OnInitDialog()
{
    m_New->setEnabled(true);
    m_Remove->setVisible(!m_HideRemove);
    Fill();
}

void CDialog_ModifyFamilies::Fill()
{
    {
        // With signals blocked, clearing the list does not reach the selection handler, so the
        // buttons and m_Selected are reset by hand below.
        const QSignalBlocker quiet(m_List);
        m_List->clear();
        if (m_Document)
            for (CMatrix_Component* element : m_Document->GetMatrix().GetFamilies())
                if (auto* family = dynamic_cast<CmSignal_Family*>(element))
                {
                    auto* item = new QTreeWidgetItem(
                        m_List, {QString::fromStdString(family->GetName()), QString::fromStdString(family->GetShort()), QString()});
                    // The row holds a bare pointer as void*, and the selection handler casts it
                    // back to the same type. It is good only while the family exists, so the rows
                    // must be rebuilt after a removal.
                    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(family)));
                }
    }
    m_Edit->setEnabled(false);
    m_Remove->setEnabled(false);
    // After a new, edit or remove, Selected() is null until the user picks a row again.
    m_Selected = nullptr;
}

void CDialog_ModifyFamilies::SelectRow(int row)
{
    // A row out of range gives a null item and leaves the selection as it is.
    if (QTreeWidgetItem* item = m_List->topLevelItem(row))
    {
        m_List->clearSelection();
        item->setSelected(true);
    }
}

void CDialog_ModifyFamilies::OnNew()
{
    if (!m_Document)
        return;
    CDialog_ModifyFamily editor(m_Document, nullptr, this);
    if (RunSheetDialog(editor) != QDialog::Accepted)
        return;
    // The family is filled before it joins the document's list, so only the Add needs the lock.
    auto* family = new CmSignal_Family(&m_Document->GetCommissioner());
    editor.ApplyTo(*family);
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Document->GetMatrix().GetFamilies().Add(family);
    }
    m_Document->SetModifiedFlag(true);
    Fill();
}

void CDialog_ModifyFamilies::OnEdit()
{
    if (!m_Selected)
        return;
    // Kept in a local because Fill sets m_Selected to null, and the views still have to be told
    // which family changed.
    CmSignal_Family* family = m_Selected;
    CDialog_ModifyFamily editor(m_Document, family, this);
    if (RunSheetDialog(editor) != QDialog::Accepted)
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        editor.ApplyTo(*family);
    }
    Fill();
    if (m_Document)
        m_Document->UpdateAllViews(nullptr, families_dialogs::kHintFamilyChanged, family);
}

void CDialog_ModifyFamilies::OnRemove()
{
    if (!m_Selected || !m_Document)
        return;
    SUserMessage question{"Confirm", "Delete the selected family?", EMessageButtons::YesNo, EMessageIcon::Question,
                          EMessageAnswer::No};
    // No is both the preselected answer and the one used when nobody can reply, so a family goes
    // only on an explicit Yes.
    question.unattendedAnswer = EMessageAnswer::No;
    // The dialog's own interface comes first, then the application's; with neither, nothing is
    // removed.
    IUserInterface* ui = m_Ui ? m_Ui : (GetApp() ? GetApp()->GetUserInterface() : nullptr);
    if (!ui || ui->Ask(question).answer != EMessageAnswer::Yes)
        return;
    m_Document->RemoveSignalFamily(m_Selected);
    // Follows the removal at once so that neither a row nor m_Selected still points at the removed
    // family.
    Fill();
    m_List->setFocus();
}

CmSignal_Family* RunFamiliesDialog(CMatrix_Document& document, bool hideRemove, QWidget* parent)
{
    CDialog_ModifyFamilies dialog(&document, nullptr, parent);
    // Must come before OnInitDialog, which shows or hides the Remove button by it.
    dialog.m_HideRemove = hideRemove;
    dialog.OnInitDialog();
    RunSheetDialog(dialog);
    {
        // Runs however the dialog was closed, since its result is ignored. The write lock is taken
        // after the dialog has ended and covers just the rebuild.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        RebuildTieLineList(document.GetMatrix());
    }
    return dialog.Selected();
}
