/*
 * Builds the property pages for the functions of a panel key. Constructors add check boxes, drop
 * zones and lists through the helpers of CKeyFunctionPage, which tie a box to the SBit it shows.
 * UpdatePage loads the boxes from the key and then calls LoadMore for what a page shows besides
 * them. A user's action goes to a store function of key_function, and UpdatePage runs again so the
 * controls show what the key really holds. While m_Loading is set, the handlers write nothing.
 */
#include "ui/panel_editor/properties/key_function_pages.h"

#include <QHBoxLayout>

#include "model/view_information.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_button.h"

using namespace key_function;

// --- the shared part ----------------------------------------------------------------------------

CKeyFunctionPage::CKeyFunctionPage(QWidget* parent, const char* pageClass)
    : CDialog_ObjectProperty_Base(parent, pageClass, SBuilt{})
{
    setObjectName(pageClass);
    m_Layout = new QVBoxLayout(this);
    m_Layout->setAlignment(Qt::AlignTop);
}

CPanel_Button* CKeyFunctionPage::Key() const { return dynamic_cast<CPanel_Button*>(GetObject()); }

// With scope set, a click is stored through StoreMultiTarget, otherwise through StoreBit.
QCheckBox* CKeyFunctionPage::AddBox(const SBit& bit, bool scope)
{
    auto* box = new QCheckBox(bit.text, this);
    m_Layout->addWidget(box);
    // The list keeps the address of the bit and the click handler a reference to it, so the SBit
    // passed in must outlive the page.
    m_Boxes.emplace_back(box, &bit);
    connect(box, &QCheckBox::clicked, this, [this, box, &bit, scope] {
        CPanel_Button* key = Key();
        if (m_Loading || !key)
            return;
        if (scope)
            StoreMultiTarget(*key, bit, box->isChecked());
        else
            StoreBit(*key, bit, box->isChecked());
        // Reloading shows a refused change as unchecked again and lets LoadMore adjust boxes that
        // depend on this one.
        UpdatePage();
    });
    return box;
}

QCheckBox* CKeyFunctionPage::BoxOf(const SBit& bit) const
{
    // Bits are matched by address, not by value, so the same SBit object must be given here as to
    // AddBox. Callers use the result unchecked, so they may ask only for bits they have added.
    for (const auto& [box, shown] : m_Boxes)
        if (shown == &bit)
            return box;
    return nullptr;
}

CControl_ComponentDrop* CKeyFunctionPage::AddDrop(const char* label, bool views)
{
    m_Layout->addWidget(new QLabel(label, this));
    m_Drop = new CControl_ComponentDrop(this);
    m_Drop->setMinimumSize(260, 24);
    // With views set, the zone also gets a rule naming the view information class; otherwise its
    // rules stay as they were created.
    if (views)
        m_Drop->Rules().AcceptClass(CMatrix_ViewInformation::GetThisClass());
    m_Layout->addWidget(m_Drop);
    // Changes raised while the page is loading are ignored, so showing a component does not store
    // it back.
    connect(m_Drop, &CControl_ComponentDrop::Changed, this, [this] {
        if (!m_Loading)
            OnDropped();
    });
    return m_Drop;
}

void CKeyFunctionPage::AddNote(const char* text) { m_Layout->addWidget(new QLabel(text, this)); }

void CKeyFunctionPage::UpdatePage()
{
    CPanel_Button* key = Key();
    // Without a key the controls stay as they were; nothing is cleared.
    if (!key)
        return;
    m_Loading = true;
    for (const auto& [box, bit] : m_Boxes)
        box->setChecked(IsSet(*key, *bit));
    // Runs after the boxes are set and still under m_Loading, so a page can fill its own controls
    // here without causing a store.
    LoadMore(*key);
    m_Loading = false;
}

// --- the pages ----------------------------------------------------------------------------------

CDialog_ObjectProperty_Take::CDialog_ObjectProperty_Take(QWidget* parent) : CKeyFunctionPage(parent, kClassName)
{
    AddBox(kSelectPreviousSource);
}

void CViewDropPage::LoadMore(CPanel_Button& key) { m_Drop->SetComponent(key.GetAttachment(), 0); }

void CViewDropPage::OnDropped()
{
    if (CPanel_Button* key = Key())
        StoreView(*key, m_Drop->GetComponent());
    // The zone is reloaded from the key, so it shows the stored view even if the dropped component
    // was not taken.
    UpdatePage();
}

CDialog_ObjectProperty_RotateSignal::CDialog_ObjectProperty_RotateSignal(QWidget* parent)
    : CViewDropPage(parent, kClassName)
{
    AddDrop("Containing View:", true);
    AddNote("* Drop the controlling item into a field");
}

CDialog_ObjectProperty_MultiTargetFromSource::CDialog_ObjectProperty_MultiTargetFromSource(QWidget* parent)
    : CViewDropPage(parent, kClassName)
{
    AddBox(kAddDeselected);
    AddDrop("Filter By View:", true);
    AddNote("* Drop the controlling item into a field");
    AddNote("** Targets will not be shown if the Multi-Target buttons are not set to display deselected Targets");
}

CDialog_ObjectProperty_MultiTarget::CDialog_ObjectProperty_MultiTarget(QWidget* parent)
    : CKeyFunctionPage(parent, kClassName)
{
    AddBox(kViewOnly, true);
    AddBox(kStatusIndicator, true);
    AddBox(kAllowDeselecting, true);
    AddBox(kDisplayDeselected, true);
}

void CDialog_ObjectProperty_MultiTarget::LoadMore(CPanel_Button& key)
{
    // "View only" disables the other three boxes but leaves their check marks, which still show
    // the stored bits.
    const bool viewOnly = IsSet(key, kViewOnly);
    for (const SBit* bit : {&kStatusIndicator, &kAllowDeselecting, &kDisplayDeselected})
        BoxOf(*bit)->setEnabled(!viewOnly);
}

CDialog_ObjectProperty_Lock::CDialog_ObjectProperty_Lock(QWidget* parent) : CKeyFunctionPage(parent, kClassName)
{
    m_Group = new QButtonGroup(this);
    const char* texts[4] = {"Unlock", "Toggle Target Lock", "Toggle Signal Path Lock", "Toggle Pseudo Device Lock"};
    for (int i = 0; i < 4; ++i)
    {
        m_Radios[i] = new QRadioButton(texts[i], this);
        // The position doubles as the button's id and is what StoreLockMode receives, so the order
        // of the texts must match the modes: 0 is "Unlock", 3 the pseudo device lock.
        m_Group->addButton(m_Radios[i], i);
        // The three toggles stand indented under "Unlock".
        auto* row = new QHBoxLayout;
        row->addSpacing(i > 0 ? 16 : 0);
        row->addWidget(m_Radios[i], 1);
        m_Layout->addLayout(row);
    }
    // idClicked is raised by a click but not by setChecked, so LoadMore can select a radio without
    // storing it.
    connect(m_Group, &QButtonGroup::idClicked, this, [this] {
        CPanel_Button* key = Key();
        if (m_Loading || !key)
            return;
        StoreLockMode(*key, m_Group->checkedId());
        UpdatePage();
    });
    AddBox(kExclusive);
    AddBox(kOtherPanelsOnly);
    AddBox(kMasterLock);
}

void CDialog_ObjectProperty_Lock::LoadMore(CPanel_Button& key)
{
    // A mode nibble that is none of the four leaves the radios as they are.
    if (const int radio = LockRadio(key); radio >= 0)
        m_Radios[radio]->setChecked(true);
}

CDialog_ObjectProperty_InduceLabel::CDialog_ObjectProperty_InduceLabel(QWidget* parent)
    : CKeyFunctionPage(parent, kClassName)
{
    m_Layout->addWidget(new QLabel("Induce Label into:", this));
    m_Induce = new QComboBox(this);
    m_Layout->addWidget(m_Induce);
    m_Layout->addWidget(new QLabel("Display:", this));
    m_Display = new QComboBox(this);
    m_Layout->addWidget(m_Display);
    AddBox(kNoLabelOverlays);
    AddBox(kNoLabelHeader);
    // Stays disabled until FillLists has seen a key that belongs to a matrix.
    m_Induce->setEnabled(false);
    connect(m_Induce, &QComboBox::activated, this, [this](int index) {
        // The item data holds the column's number, which need not equal its position in the list.
        if (CPanel_Button* key = Key(); key && !m_Loading)
            StoreInduce(*key, m_Induce->itemData(index).toInt());
        UpdatePage();
    });
    connect(m_Display, &QComboBox::activated, this, [this](int index) {
        if (CPanel_Button* key = Key(); key && !m_Loading)
            StoreDisplay(*key, m_Display->itemData(index).toInt());
        UpdatePage();
    });
}

void CDialog_ObjectProperty_InduceLabel::FillLists(const CPanel_Button& key)
{
    // Once, from the configuration of the first key shown.
    if (m_Display->count() > 0)
        return;
    const CMatrix* root = key.GetPanelMatrix();
    m_InduceColumns = LabelColumns(root, 4);
    m_DisplayColumns = LabelColumns(root, 1);
    for (const auto& column : m_InduceColumns)
        m_Induce->addItem(QString::fromStdString(column.text), column.number);
    for (const auto& column : m_DisplayColumns)
        m_Display->addItem(QString::fromStdString(column.text), column.number);
    // A key without a matrix leaves the list disabled.
    m_Induce->setEnabled(root != nullptr);
}

void CDialog_ObjectProperty_InduceLabel::LoadMore(CPanel_Button& key)
{
    // Has to come first: the two entries below are looked up in the column lists it fills, and
    // those have the same order as the combo boxes.
    FillLists(key);
    m_Induce->setCurrentIndex(InduceEntry(key, m_InduceColumns));
    m_Display->setCurrentIndex(DisplayEntry(key, m_DisplayColumns));
}

CDialog_ObjectProperty_Extra::CDialog_ObjectProperty_Extra(QWidget* parent) : CKeyFunctionPage(parent, kClassName)
{
    // Only the first box starts enabled; the other four wait for LoadMore, which sets them from
    // the key's state.
    for (const SBit* bit : {&kDeselectActive, &kSuppressTakeTarget, &kSuppressTakeButton, &kTogglePrevious,
                            &kExecuteWhenPressed})
        AddBox(*bit)->setEnabled(bit == &kDeselectActive);
}

void CDialog_ObjectProperty_Extra::LoadMore(CPanel_Button& key)
{
    for (const SExtraBox& box : ExtraBoxes(key))
        BoxOf(*box.bit)->setEnabled(box.enabled);
}

CDialog_ObjectProperty_Attachment::CDialog_ObjectProperty_Attachment(QWidget* parent)
    : CKeyFunctionPage(parent, kClassName)
{
    AddDrop("Attached:", false);
    AddBox(kAttachmentState);
}

// The page serves two kinds of object, text items and keys. A text item is handled completely
// here, since the shared loading works only on a key.
void CDialog_ObjectProperty_Attachment::UpdatePage()
{
    if (auto* item = dynamic_cast<CPanelPageItem_Text*>(GetObject()))
    {
        m_Loading = true;
        BoxOf(kAttachmentState)->hide();
        m_Drop->setEnabled(true);
        m_Drop->SetComponent(item->GetAttachment(), 0);
        m_Loading = false;
        return;
    }
    CPanel_Button* key = Key();
    if (!key)
        return;
    // The same page may have shown a text item before, which hid this box.
    BoxOf(kAttachmentState)->show();
    m_Drop->setEnabled(key->AcceptsAttachment());
    m_Loading = true;
    m_Drop->SetComponent(key->GetAttachment(), 0);
    // The shared UpdatePage sets and clears the flag itself, so it is not held across the call.
    m_Loading = false;
    CKeyFunctionPage::UpdatePage();
}

void CDialog_ObjectProperty_Attachment::OnDropped()
{
    CMatrix_Component* dropped = m_Drop->GetComponent();
    // A text item takes just the component, while a key is also given the tag that came with the
    // drop.
    if (auto* item = dynamic_cast<CPanelPageItem_Text*>(GetObject()))
        StoreTextAttachment(*item, dropped);
    else if (CPanel_Button* key = Key())
        StoreAttachment(*key, dropped, m_Drop->GetTag());
    // A refused attachment: the zone shows the kept one again.
    UpdatePage();
}
