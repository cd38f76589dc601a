/*
 * Builds three modal dialogs whose public value members serve as both input and output. The caller
 * fills them, DoModal copies them into the controls through OnInitDialog and then runs the dialog,
 * and they are written back only when the user confirms. Cancel goes to reject, which leaves them
 * as the caller set them. Text is held as std::string and converted to and from QString at the
 * controls. The rack name limit is tested by one function in two places, while typing and when the
 * values are taken.
 */
#include "ui/dialogs/objects/find_group_rack_dialogs.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QValidator>
#include <QVBoxLayout>

#include "model/matrix.h"
#include "model/pseudo_device.h"
#include "ui/dialogs/objects/matrix_list_pages.h"

namespace find_group_rack_dialogs {

QString Q(const std::string& text) { return QString::fromStdString(text); }

/// Refuses typing past the rack name's limit (counted in code points).
class CRackNameValidator final : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        // Invalid makes the line edit drop the edit that caused it; Intermediate would let the
        // longer text stand.
        return IsRackNameAcceptable(input.toStdString()) ? Acceptable : Invalid;
    }
};

}  // namespace find_group_rack_dialogs

// --- find ---------------------------------------------------------------------------------------

CDialog_FindSignal::CDialog_FindSignal(CMatrix* root, QWidget* parent)
    : QDialog(parent),
      m_Root(root),
      m_Text(new QLineEdit(this)),
      m_Label(new QComboBox(this)),
      m_FindNext(new QPushButton("&Find Next", this)),
      m_MarkAll(new QPushButton("&Mark All", this))
{
    using namespace find_group_rack_dialogs;
    setObjectName("CDialog_FindSignal");
    setWindowTitle("Find");
    m_Text->setObjectName("edit1125");
    m_Label->setObjectName("combo1861");
    auto* cancel = new QPushButton("Cancel", this);
    auto* layout = new QHBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow("Find what:", m_Text);
    form->addRow("Label Type:", m_Label);
    layout->addLayout(form, 1);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {m_FindNext, m_MarkAll, cancel})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);
    m_FindNext->setDefault(true);
    QObject::connect(m_FindNext, &QPushButton::clicked, this, [this] { End(kFindNext); });
    QObject::connect(m_MarkAll, &QPushButton::clicked, this, [this] { End(kMarkAll); });
    // Cancel bypasses End, so the text and label type entered so far are dropped.
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The choices are kept in the order they enter the combo box, because OnInitDialog uses an
    // index into m_Choices as the combo box index. Without a root the level names are an empty
    // list.
    m_Choices = FindLabelChoices(m_Root ? LabelLevelNames(*m_Root) : std::vector<std::string>{});
    for (const SFindLabelChoice& choice : m_Choices)
        m_Label->addItem(Q(choice.text), choice.labelType);
}

void CDialog_FindSignal::OnInitDialog()
{
    m_Text->setText(find_group_rack_dialogs::Q(m_SearchText));
    m_Label->setCurrentIndex(FindLabelChoiceIndex(m_Choices, m_LabelType));
    // The old text is selected so that the first key typed replaces it.
    m_Text->selectAll();
    m_Text->setFocus();
}

int CDialog_FindSignal::DoModal()
{
    OnInitDialog();
    const int result = RunSheetDialog(*this);
    // Closing without either search button gives Rejected; that and any other code come back as 0,
    // so callers need to test just the two ids.
    return result == kFindNext || result == kMarkAll ? result : 0;
}

void CDialog_FindSignal::End(int result)
{
    m_SearchText = m_Text->text().toStdString();
    // With no current item currentData is invalid and toInt would yield 0, so kFindAllLabels is
    // chosen explicitly.
    m_LabelType = m_Label->currentData().isValid() ? m_Label->currentData().toInt() : kFindAllLabels;
    // This comes last because it ends the modal loop, after which the caller reads the two
    // members.
    done(result);
}

// --- pseudo-device group ------------------------------------------------------------------------

CDialog_PseudoDeviceGroup::CDialog_PseudoDeviceGroup(CMatrix* root, QWidget* parent)
    : QDialog(parent),
      m_Root(root),
      m_NameEdit(new QLineEdit(this)),
      m_UsageEdit(new QLineEdit(this)),
      m_Hide(new QCheckBox("Hide items in this group from the Global group", this)),
      m_Columns(new QTreeWidget(this))
{
    setObjectName("CDialog_PseudoDeviceGroup");
    setWindowTitle("Pseudo Device Group");
    m_Columns->setObjectName("list1463");
    m_Columns->setRootIsDecorated(false);
    m_Columns->setHeaderHidden(true);
    m_Columns->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* form = new QFormLayout(this);
    form->addRow("Name:", m_NameEdit);
    form->addRow("Usage / Comment:", m_UsageEdit);
    form->addRow(m_Hide);
    form->addRow(new QLabel("Show the following columns: *", this));
    form->addRow(m_Columns);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(380, 420);
}

void CDialog_PseudoDeviceGroup::OnInitDialog()
{
    using namespace find_group_rack_dialogs;
    m_NameEdit->setText(Q(m_Name));
    m_UsageEdit->setText(Q(m_Usage));
    m_Hide->setChecked(m_HideFromGlobal);
    // Clearing first lets a second call refill the list without doubling its rows.
    m_Columns->clear();
    for (const SGroupColumnRow& row : GroupColumnRows(m_ColumnMask, [](int n) { return CMatrix_PseudoDevice::GetSlotName(n); }))
    {
        auto* item = new QTreeWidgetItem(m_Columns, {Q(row.name)});
        // The slot number travels with the item, so OnOK can rebuild the mask without assuming
        // that row position equals slot number.
        item->setData(0, Qt::UserRole, row.slot);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
    }
}

int CDialog_PseudoDeviceGroup::DoModal()
{
    OnInitDialog();
    return RunSheetDialog(*this);
}

void CDialog_PseudoDeviceGroup::OnOK()
{
    std::vector<SGroupColumnRow> rows;
    for (int i = 0; i < m_Columns->topLevelItemCount(); ++i)
    {
        const QTreeWidgetItem* item = m_Columns->topLevelItem(i);
        rows.push_back({item->data(0, Qt::UserRole).toInt(), item->text(0).toStdString(),
                        item->checkState(0) == Qt::Checked});
    }
    // Bit n stands for slot n, so ticked rows for slots 0 and 3 contribute 1 + 8 = 9.
    m_ColumnMask = GroupColumnMask(rows);
    m_Name = m_NameEdit->text().toStdString();
    m_Usage = m_UsageEdit->text().toStdString();
    m_HideFromGlobal = m_Hide->isChecked();
    accept();
}

// --- rack name ----------------------------------------------------------------------------------

CDialog_ModifyRackName::CDialog_ModifyRackName(QWidget* parent) : COneTextDialog("CDialog_ModifyRackName", "Rack Name", parent)
{
    m_Edit->setObjectName("edit1007");
    // Typing stops at the limit; a longer name given by the caller is shown and refused at OK.
    m_Edit->setValidator(new find_group_rack_dialogs::CRackNameValidator(m_Edit));
}

void CDialog_ModifyRackName::OnInitDialog() { m_Edit->setText(find_group_rack_dialogs::Q(m_Name)); }

int CDialog_ModifyRackName::DoModal()
{
    OnInitDialog();
    return RunSheetDialog(*this);
}

bool CDialog_ModifyRackName::TakeValues()
{
    const std::string typed = m_Edit->text().toStdString();
    // setText is not held back by the validator, so a name passed in by the caller can still be
    // too long here. m_Name is assigned after this test and so keeps its old value on refusal.
    if (!IsRackNameAcceptable(typed))
    {
        Refuse("Please enter no more than 12 characters.");
        return false;
    }
    m_Name = typed;
    return true;
}
