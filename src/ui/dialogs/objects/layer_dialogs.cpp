/*
 * Two property dialogs that hold their edits in widgets until OK. The layer dialog fills itself
 * from the layer in its constructor and writes back in TakeValues, which refuses bad counts before
 * it touches the layer. Its type list is rebuilt from the root matrix's pool orders, both at the
 * start and after the pool editor has run. The channel dialog works in steps driven by the caller:
 * Load before it runs, Store after it was accepted. In between, each change of the name rechecks
 * OK and redraws the colour preview.
 */
#include "ui/dialogs/objects/layer_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/utility.h"
#include "document/matrix_document.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_information.h"
#include "timing/timeline_channel.h"
#include "ui/controls/picture_buttons.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/matrix_sheet_rules.h"
#include "ui/dialogs/objects/pool_order_page.h"

namespace layer_dialogs {

// Both indexes must match the order in which FillTypes adds the two fixed entries. The pool orders
// start at index 2, which TakeValues relies on.
constexpr int kEditPoolsEntry = 0;   // "<Edit...>"
constexpr int kNotSpecifiedEntry = 1;  // "<Not Specified>"

QCheckBox* AddBox(QFormLayout* form, QWidget* parent, const char* text, bool checked, const char* name)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setChecked(checked);
    form->addRow(box);
    return box;
}

/// "Inputs:" and "Outputs:": digits only, 1 .. 999999.
QLineEdit* CountEdit(QWidget* parent, int value, const char* name)
{
    auto* edit = new QLineEdit(QString::number(value), parent);
    edit->setObjectName(name);
    // The validator blocks letters while typing but still lets an unfinished text such as an empty
    // field stand, so TakeValues checks the range again.
    edit->setValidator(new QIntValidator(1, kMaxLayerCountEntry, edit));
    return edit;
}

}  // namespace layer_dialogs

CDialog_ModifyLayers::CDialog_ModifyLayers(CmLayer* layer, bool virtualEditable, CMatrix* root, QWidget* parent)
    : CCheckedOkDialog(parent), m_Layer(layer), m_Root(root ? root : (layer ? layer->GetMatrix() : nullptr))
{
    using namespace layer_dialogs;
    setObjectName("CDialog_ModifyLayers");
    setWindowTitle("Layer Properties");
    auto* form = new QFormLayout(this);
    m_Name = new QLineEdit(QString::fromStdString(layer->GetName()), this);
    m_Comment = new QLineEdit(QString::fromStdString(layer->GetComment()), this);
    m_Short = new QLineEdit(QString::fromStdString(layer->GetShortNameText()), this);
    m_Short->setMaxLength(8);
    m_Inputs = CountEdit(this, layer->GetSourceCount(), "inputs");
    m_Outputs = CountEdit(this, layer->GetTargetCount(), "outputs");
    m_Type = new QComboBox(this);
    m_Switch = new QComboBox(this);
    m_Switch->addItems({"1:n", "1:1", "1:1 Emulated"});
    // The list has three entries, so a larger stored value is shown as the last one: 5 selects
    // index 2, "1:1 Emulated".
    m_Switch->setCurrentIndex(static_cast<int>(std::min<uint32_t>(layer->GetSwitchBehavior(), 2)));
    form->addRow("Name:", m_Name);
    form->addRow("Comment:", m_Comment);
    form->addRow("Short:", m_Short);
    form->addRow("Inputs:", m_Inputs);
    form->addRow("Outputs:", m_Outputs);
    form->addRow("Type:", m_Type);
    form->addRow("Switch behavior:", m_Switch);
    m_ShowAsTab = AddBox(form, this, "Show as Tab in Master Matrix View", layer->IsShownAsTab(), "showAsTab");
    m_Virtual = AddBox(form, this, "Virtual Layer", layer->IsVirtual(), "virtual");
    m_Automation = AddBox(form, this, "Automation Entry Point", layer->IsAutomationEntryPoint(), "automation");
    m_AutoFade = AddBox(form, this, "Enable AutoFade Flag", layer->IsAutoFade(), "autoFade");
    // The box is the inverse of the mask: it is checked when no bit is set, and TakeValues writes
    // 0 for checked and all 64 bits for unchecked.
    m_Suppress = AddBox(form, this, "Suppress pseudo device rules for inbound connects",
                        layer->GetInboundRuleMask() == 0, "suppress");
    m_Synchronize = AddBox(form, this, "Synchronize across Zone-Servers", layer->IsZoneSynchronized(), "synchronize");
    m_NoThirdParty = AddBox(form, this, "No 3rd Party Control", layer->IsNoThirdPartyControl(), "noThirdParty");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_Virtual->setEnabled(virtualEditable);
    // Called directly because toggled is connected only on the next line; without this the
    // dependent boxes would start with the wrong enabled state.
    OnVirtualClicked();
    QObject::connect(m_Virtual, &QCheckBox::toggled, this, [this] { OnVirtualClicked(); });
    FillTypes();
    // The activated signal comes only from a choice by the user, so the setCurrentIndex calls in
    // FillTypes and OnEditPools never open the pool editor.
    QObject::connect(m_Type, &QComboBox::activated, this, [this](int index) {
        if (index == kEditPoolsEntry)
            OnEditPools();
    });
}

void CDialog_ModifyLayers::OnEditPools()
{
    // The editor lives on the stack until the end of this method, so its page can still be asked
    // for the current pool order after the sheet has closed. The result of the sheet is not looked
    // at; the list is refreshed after Cancel too.
    CPropertySheet_PoolEditor editor(m_Root ? m_Root->GetDocument() : nullptr, nullptr, this);
    RunSheetDialog(editor);
    // The pool orders may have changed: the list again, the one current in the editor chosen
    // ("<Not Specified>" when there is none).
    CMatrix_PoolInformation* current = editor.Page()->Current();
    FillTypes();
    // FillTypes has just selected the layer's own pool order again. This drops that choice, so
    // that only the one current in the editor counts.
    m_Type->setCurrentIndex(layer_dialogs::kNotSpecifiedEntry);
    // The two fixed entries carry no data and read as null, so the test of current keeps a null
    // from matching them.
    for (int i = 0; i < m_Type->count(); ++i)
        if (current && m_Type->itemData(i).value<void*>() == current)
            m_Type->setCurrentIndex(i);
}

void CDialog_ModifyLayers::OnVirtualClicked()
{
    // A disabled box keeps its check mark, so toggling Virtual off and on loses nothing.
    // TakeValues therefore tests Virtual again before it takes the automation and suppress boxes.
    const bool isVirtual = m_Virtual->isChecked();
    m_Synchronize->setEnabled(!isVirtual);
    for (QCheckBox* box : {m_Automation, m_AutoFade, m_Suppress})
        box->setEnabled(isVirtual);
}

void CDialog_ModifyLayers::FillTypes()
{
    using namespace layer_dialogs;
    m_Type->clear();
    m_Type->addItem("<Edit...>");
    m_Type->addItem("<Not Specified>");
    // Stays the choice when there is no root or when the layer's pool order is not among those of
    // the root.
    m_Type->setCurrentIndex(kNotSpecifiedEntry);
    if (!m_Root)
        return;
    std::vector<CMatrix_PoolInformation*> pools;
    for (CMatrix_Component* element : m_Root->GetPoolInformations())
        if (auto* pool = dynamic_cast<CMatrix_PoolInformation*>(element))
            pools.push_back(pool);
    // Sorts a local list of pointers, so the order in the matrix is left alone. Pool orders with
    // equal display names keep their order from there.
    std::stable_sort(pools.begin(), pools.end(), [](const CMatrix_PoolInformation* a, const CMatrix_PoolInformation* b) {
        return a->GetDisplayName() < b->GetDisplayName();
    });
    for (CMatrix_PoolInformation* pool : pools)
    {
        // The entry holds only a borrowed pointer. The list must be filled again once the pool
        // orders may have changed, as OnEditPools does.
        m_Type->addItem(QString::fromStdString(pool->GetDisplayName()), QVariant::fromValue(static_cast<void*>(pool)));
        if (m_Layer->GetPoolInformation() == pool)
            m_Type->setCurrentIndex(m_Type->count() - 1);
    }
}

bool CDialog_ModifyLayers::TakeValues()
{
    // Both counts are checked before the first setter runs, so a refused OK leaves the layer as it
    // was. An empty text makes toInt report failure. The focus goes to Inputs if that count is
    // bad, else to Outputs: 16 and an empty field lead to Outputs.
    bool inputsOk = false, outputsOk = false;
    const int inputs = m_Inputs->text().toInt(&inputsOk);
    const int outputs = m_Outputs->text().toInt(&outputsOk);
    // Counts outside 1 .. 999999 are refused (the slot tables are sized from them).
    if (!inputsOk || !outputsOk || inputs < 1 || outputs < 1 || inputs > kMaxLayerCountEntry ||
        outputs > kMaxLayerCountEntry)
    {
        (inputsOk && inputs >= 1 && inputs <= kMaxLayerCountEntry ? m_Outputs : m_Inputs)->setFocus();
        return false;
    }
    const bool isVirtual = m_Virtual->isChecked();
    const bool automation = isVirtual && m_Automation->isChecked();
    const bool suppress = isVirtual && m_Suppress->isChecked();
    // Blanks are collapsed in the name and the short name, while the comment is stored as typed.
    m_Layer->SetName(CollapseBlanks(m_Name->text().toStdString()));
    m_Layer->SetShortName(CollapseBlanks(m_Short->text().toStdString()));
    m_Layer->SetComment(m_Comment->text().toStdString());
    m_Layer->SetSourceCount(inputs);
    m_Layer->SetTargetCount(outputs);
    m_Layer->SetSwitchBehavior(static_cast<uint32_t>(m_Switch->currentIndex()));
    m_Layer->SetShowAsTab(m_ShowAsTab->isChecked());
    m_Layer->SetSynchronizeZone(m_Synchronize->isChecked());
    m_Layer->SetNoExternalControl(m_NoThirdParty->isChecked());
    m_Layer->SetVirtual(isVirtual);
    m_Layer->SetAutomationEntryPoint(automation);
    m_Layer->SetInboundRuleMask(suppress ? 0 : ~uint64_t{0});
    m_Layer->SetAutoFade(m_AutoFade->isChecked());
    m_Layer->ClearGeneratedPictures();
    // Indexes 0 and 1 are the fixed entries, and either of them leaves the layer without a pool
    // order.
    const int type = m_Type->currentIndex();
    m_Layer->SetPoolInformation(type < 2 ? nullptr : static_cast<CMatrix_Component*>(m_Type->currentData().value<void*>()));
    return true;
}

// --- channel -----------------------------------------------------------------------------------

CDialog_ModifyChannel::CDialog_ModifyChannel(std::vector<const CTimeline_Channel*> channels,
                                             const CTimeline_Channel* edited, QWidget* parent)
    : QDialog(parent), m_Channels(std::move(channels)), m_Edited(edited)
{
    setObjectName("CDialog_ModifyChannel");
    setWindowTitle("Channel Properties");
    auto* form = new QFormLayout(this);
    m_Name = new QLineEdit(this);
    m_Short = new QLineEdit(this);
    m_Comment = new QLineEdit(this);
    m_External = new QLineEdit(this);
    m_Colour = new CControl_ColorButton(this);
    m_Colour->Init("Text", true, true);
    // Sets the top byte of both default colours to 0xFF and keeps the lower three, as in 0x112233
    // becoming 0xFF112233. A new channel keeps these unless the user picks others.
    m_Colour->SetColors({CTimeline_Channel::kDefaultFirstColour | 0xFF000000u, CTimeline_Channel::kDefaultSecondColour | 0xFF000000u});
    m_Colour->setMinimumHeight(24);
    form->addRow("Name:", m_Name);
    form->addRow("Short:", m_Short);
    form->addRow("Comment:", m_Comment);
    form->addRow("External Identifier:", m_External);
    form->addRow("Colour:", m_Colour);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Must be set before the first CheckOk, which enables or disables this button.
    m_Ok = buttons->button(QDialogButtonBox::Ok);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QObject::connect(m_Name, &QLineEdit::textChanged, this, [this] { CheckOk(); });
    QObject::connect(m_Short, &QLineEdit::textChanged, this, [this] { CheckOk(); });
    // No textChanged has arrived yet, so this gives OK its state for a new channel, for which Load
    // is not called.
    CheckOk();
}

void CDialog_ModifyChannel::Load(const CTimeline_Channel& channel)
{
    m_Name->setText(QString::fromStdString(channel.GetName()));
    m_Short->setText(QString::fromStdString(channel.GetAbbreviation()));
    m_Comment->setText(QString::fromStdString(channel.GetComment()));
    m_External->setText(QString::fromStdString(channel.GetExternalReference()));
    // The first colour is the text and the second the background; Store reads them back in the
    // same order.
    m_Colour->SetColors({channel.GetFirstColour(), channel.GetSecondColour()});
    // Setting the name triggers CheckOk only if the text differs from the one already there, so
    // this call covers a channel with an empty name.
    CheckOk();
}

// Writes without asking how the dialog ended, so the caller must check for Accepted first.
void CDialog_ModifyChannel::Store(CTimeline_Channel& channel) const
{
    channel.SetName(CollapseBlanks(m_Name->text().toStdString()));
    channel.SetAbbreviation(CollapseBlanks(m_Short->text().toStdString()));
    channel.SetComment(m_Comment->text().toStdString());
    channel.SetExternalReference(m_External->text().toStdString());
    channel.SetColours(m_Colour->GetTextColor(), m_Colour->GetBkColor());
}

void CDialog_ModifyChannel::CheckOk()
{
    // The button previews the channel's name in its colours, with "Text" standing in while the
    // name is empty.
    m_Colour->Init(m_Name->text().isEmpty() ? "Text" : m_Name->text(), true, true);
    m_Colour->update();
    // The channel list includes the edited channel itself, so m_Edited is passed along to let it
    // keep its own name.
    m_Ok->setEnabled(IsChannelNameAcceptable(m_Name->text().toStdString(), m_Channels, m_Edited));
}
