/*
 * Builds the property pages and wires each control to the key being edited. A click runs a lambda
 * that takes the current key from Key(), stores through one of the rule functions and then calls
 * UpdatePage, which reads the key back so that the page shows what was stored. The lambdas skip
 * the store while m_Loading is set. Pages whose boxes depend on each other override UpdatePage,
 * while the others fill their extra controls in LoadMore.
 */
#include "ui/panel_editor/properties/key_option_pages.h"

#include <QGroupBox>
#include <QHBoxLayout>

#include "model/node.h"
#include "panels/model/panel_button.h"
#include "timing/gpi.h"

using namespace key_option;

// --- Control ------------------------------------------------------------------------------------

CDialog_ObjectProperty_Control::CDialog_ObjectProperty_Control(QWidget* parent) : CKeyFunctionPage(parent, kClassName)
{
    // The list order is the order on the page. The entries are addresses of namespace constants,
    // which stay valid for the whole program and let UpdatePage recognise an option by its
    // pointer.
    for (const SBit* bit : {&kDisplayOnly, &kActOnPageEntry, &kToggleBlind, &kGotoIfTrue, &kGotoIfFalse,
                            &kGotoBecomesTrue, &kGotoBecomesFalse, &kJumpBecomesTrue, &kJumpBecomesFalse, &kSyncGpo})
    {
        auto* box = new QCheckBox(bit->text, this);
        m_Layout->addWidget(box);
        m_Options.emplace_back(box, bit);
        Track(box, *bit);
        // clicked is emitted for the user's clicks but not for setChecked, so refreshing the page
        // does not come back here. The boxes are built here by hand because their changes must go
        // through StoreControl and its interlock.
        connect(box, &QCheckBox::clicked, this, [this, box, bit] {
            if (CPanel_Button* key = Key(); key && !m_Loading)
                StoreControl(*key, *bit, box->isChecked());
            // One box changes what others may do: checking a goto box, for instance, disables the
            // sync box.
            UpdatePage();
        });
    }
}

// Does not call the base version, because the check states must come from ControlChecked, after
// the interlock. A key with parameter bits 6 and 13 both set shows the goto box checked and the
// sync box unchecked and disabled. Without a key the page keeps its last state.
void CDialog_ObjectProperty_Control::UpdatePage()
{
    const CPanel_Button* key = Key();
    if (!key)
        return;
    m_Loading = true;
    const SControlEnables enables = ControlEnables(*key);
    for (const auto& [box, bit] : m_Options)
    {
        box->setChecked(ControlChecked(*key, *bit));
        // kToggleBlind and kSyncGpo are parameter bits too, so they must be matched before the
        // general parameter branch, which would otherwise treat them as goto or jump options. The
        // two flag options match no branch and stay enabled.
        if (bit == &kToggleBlind)
            box->setEnabled(enables.toggleBlind);
        else if (bit == &kSyncGpo)
            box->setEnabled(enables.sync);
        else if (bit->parameter)
            box->setEnabled(enables.automatic);
    }
    m_Loading = false;
}

// --- Panel Link ---------------------------------------------------------------------------------

CDialog_ObjectProperty_PanelLink::CDialog_ObjectProperty_PanelLink(QWidget* parent)
    : CKeyFunctionPage(parent, kClassName)
{
    // Parameter bits 15 and 14, which the Control page uses for its jump options; a bit's meaning
    // depends on the page.
    AddBox(kEscOnEntering);
    AddBox(kTransferTarget);
}

// --- Storage ------------------------------------------------------------------------------------

CDialog_ObjectProperty_Storage::CDialog_ObjectProperty_Storage(QWidget* parent) : CKeyFunctionPage(parent, kClassName)
{
    auto* name = new QHBoxLayout;
    name->addWidget(new QLabel("Name:", this));
    m_Name = new QLabel(this);
    name->addWidget(m_Name, 1);
    m_Layout->addLayout(name);
    auto* group = new QButtonGroup(this);
    m_Store = new QRadioButton("Store as defined by Storage Group", this);
    m_Layout->addWidget(m_Store);
    AddBox(kStoreLoad);
    AddBox(kStoreSave);
    m_Record = new QRadioButton("Record user actions", this);
    m_Layout->addWidget(m_Record);
    AddBox(kRecordLoad);
    AddBox(kRecord);
    // The ids are what the click handler receives: 1 means recording, 0 means storing by group.
    group->addButton(m_Store, 0);
    group->addButton(m_Record, 1);
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        if (CPanel_Button* key = Key(); key && !m_Loading)
            StoreRecording(*key, id == 1);
        UpdatePage();
    });
}

// Shows the attached storage's name, or nothing when none is attached, and enables only the boxes
// of the chosen way of working.
void CDialog_ObjectProperty_Storage::LoadMore(CPanel_Button& key)
{
    const CMatrix_Component* storage = key.GetAttachedStorage();
    m_Name->setText(storage ? QString::fromStdString(storage->GetDisplayName()) : QString());
    const bool recording = IsRecording(key);
    (recording ? m_Record : m_Store)->setChecked(true);
    // The two "Load" boxes are different bits, 14 for storing and 12 for recording. Switching the
    // radio changes bit 11 alone, so the disabled pair keeps its bits and shows them again after
    // switching back.
    BoxOf(kStoreLoad)->setEnabled(!recording);
    BoxOf(kStoreSave)->setEnabled(!recording);
    BoxOf(kRecordLoad)->setEnabled(recording);
    BoxOf(kRecord)->setEnabled(recording);
}

// --- Timer --------------------------------------------------------------------------------------

CDialog_ObjectProperty_Timer::CDialog_ObjectProperty_Timer(QWidget* parent) : CKeyFunctionPage(parent, kClassName)
{
    // Builds a titled group of radios and numbers them from 0 in the order of the texts. That
    // number is passed unchanged to the store functions, so the text order is part of the stored
    // meaning.
    const auto group = [this](const char* title, std::initializer_list<const char*> texts) {
        auto* box = new QGroupBox(title, this);
        auto* layout = new QVBoxLayout(box);
        auto* buttons = new QButtonGroup(this);
        int id = 0;
        for (const char* text : texts)
        {
            auto* radio = new QRadioButton(text, box);
            layout->addWidget(radio);
            buttons->addButton(radio, id++);
        }
        m_Layout->addWidget(box);
        return buttons;
    };
    // Must stay in the order of kTimerCodes: "Run / Stop" gets id 2, and StoreTimerMode then
    // writes kTimerCodes[2], which is 3.
    m_Modes = group("Mode", {"Display Only", "Run", "Run / Stop", "Run / Stop / Reset", "Stop", "Reset", "Restart"});
    m_Formats = group("Format", {"HH:MM:SS", "MM:SS *", "SSS **"});
    m_Layout->addWidget(new QLabel("Special", this));
    AddBox(kBlinkAtTen);
    AddNote("* Ignored if hour not zero\n** Ignored if seconds > 600");
    connect(m_Modes, &QButtonGroup::idClicked, this, [this](int mode) {
        if (CPanel_Button* key = Key(); key && !m_Loading)
            StoreTimerMode(*key, mode);
        UpdatePage();
    });
    connect(m_Formats, &QButtonGroup::idClicked, this, [this](int format) {
        if (CPanel_Button* key = Key(); key && !m_Loading)
            StoreTimerFormat(*key, format);
        UpdatePage();
    });
}

void CDialog_ObjectProperty_Timer::LoadMore(CPanel_Button& key)
{
    // A code or format that is none of the radios leaves its group without a check.
    for (QButtonGroup* group : {m_Modes, m_Formats})
    {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted while the old choice is cleared and restored before the new one is set.
        group->setExclusive(false);
        for (QAbstractButton* button : group->buttons())
            button->setChecked(false);
        group->setExclusive(true);
    }
    // The test for -1 matters because button() returns null for an id that no radio has.
    if (const int mode = TimerMode(key); mode >= 0)
        m_Modes->button(mode)->setChecked(true);
    if (const int format = TimerFormat(key); format >= 0)
        m_Formats->button(format)->setChecked(true);
}

// --- Queue --------------------------------------------------------------------------------------

CDialog_ObjectProperty_Queue::CDialog_ObjectProperty_Queue(QWidget* parent) : CKeyFunctionPage(parent, kClassName)
{
    m_DisplayOnly = AddBox(kDisplayOnly);
    m_Layout->addWidget(new QLabel("Display:", this));
    m_Display = new QComboBox(this);
    // The item data carries the display number that goes into parameter bits 0..3; the bound is
    // the size of kQueueDisplays.
    for (int i = 0; i < 8; ++i)
        m_Display->addItem(kQueueDisplays[i], i);
    m_Layout->addWidget(m_Display);
    AddQueueBox(kWarnNoNext);
    m_ModeLabel = new QLabel("Mode of Operation:", this);
    m_Layout->addWidget(m_ModeLabel);
    auto* group = new QButtonGroup(this);
    m_Acknowledges = new QRadioButton("\"Current\" Acknowledges, \"Next\" Takes", this);
    m_Releases = new QRadioButton("\"Current\" Releases to \"Next\"", this);
    group->addButton(m_Acknowledges, 0);
    group->addButton(m_Releases, 1);
    m_Layout->addWidget(m_Acknowledges);
    m_Layout->addWidget(m_Releases);
    m_ActionLabel = new QLabel("Performed Action:", this);
    m_Layout->addWidget(m_ActionLabel);
    for (const SBit* bit : {&kInsertIntoQueue, &kRemoveFromQueue, &kAcknowledge, &kTakeover})
        AddQueueBox(*bit);
    // Id 1 is "Releases". The refresh afterwards is what disables Takeover in that mode and
    // enables it again in the other.
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        if (CPanel_Button* key = Key(); key && !m_Loading)
            StoreQueueMode(*key, id == 1);
        UpdatePage();
    });
    // activated comes from the user's choice only, not from the setCurrentIndex call in
    // UpdatePage.
    connect(m_Display, &QComboBox::activated, this, [this](int index) {
        if (CPanel_Button* key = Key(); key && !m_Loading)
            StoreQueueDisplay(*key, m_Display->itemData(index).toInt());
        UpdatePage();
    });
}

// Adds a box whose changes go through StoreQueueBit, so that Takeover and Remove can exclude each
// other. The lambda and the list keep the address of the bit, so it must outlive the page, as the
// namespace constants do.
QCheckBox* CDialog_ObjectProperty_Queue::AddQueueBox(const SBit& bit)
{
    auto* box = new QCheckBox(bit.text, this);
    m_Layout->addWidget(box);
    m_QueueBoxes.emplace_back(box, &bit);
    Track(box, bit);
    connect(box, &QCheckBox::clicked, this, [this, box, &bit] {
        if (CPanel_Button* key = Key(); key && !m_Loading)
            StoreQueueBit(*key, bit, box->isChecked());
        UpdatePage();
    });
    return box;
}

void CDialog_ObjectProperty_Queue::UpdatePage()
{
    CPanel_Button* key = Key();
    if (!key)
        return;
    CKeyFunctionPage::UpdatePage();  // the boxes' check states
    m_Loading = true;
    const SQueueState state = LoadQueue(*key);
    // Four bits can hold 0..15 but the list has eight entries. A stored 9 gives index -1, an empty
    // selection, and the key keeps its value.
    m_Display->setCurrentIndex(state.display < m_Display->count() ? state.display : -1);
    (state.releasesToNext ? m_Releases : m_Acknowledges)->setChecked(true);
    // "Acknowledge or release" follows the mode radios: both depend only on the key not being
    // display-only, whichever display is chosen.
    for (QWidget* control : std::initializer_list<QWidget*>{m_ModeLabel, m_Acknowledges, m_Releases, m_ActionLabel,
                                                           BoxOf(kAcknowledge)})
        control->setEnabled(state.modeEnabled);
    BoxOf(kWarnNoNext)->setEnabled(state.warnEnabled);
    BoxOf(kInsertIntoQueue)->setEnabled(state.insertEnabled);
    BoxOf(kRemoveFromQueue)->setEnabled(state.removeEnabled);
    BoxOf(kTakeover)->setEnabled(state.takeoverEnabled);
    m_Loading = false;
}

// --- Visibility ---------------------------------------------------------------------------------

CDialog_ObjectProperty_Visibility::CDialog_ObjectProperty_Visibility(QWidget* parent)
    : CKeyFunctionPage(parent, kClassName)
{
    // The normal and record options are inverted: the box is checked while the flag is clear. The
    // hide and dim options are not.
    for (const SBit* bit : {&kVisibleNormal, &kVisibleRecord, &kHideInactive, &kEnabledNormal, &kEnabledRecord, &kDontDim})
        AddBox(*bit);
    // Builds one row of drop field and invert button. The visibility argument is captured by value
    // because the handlers run long after the constructor has returned, and it also picks the
    // members that receive the widgets.
    const auto zone = [this](const char* label, bool visibility) {
        m_Layout->addWidget(new QLabel(label, this));
        auto* row = new QHBoxLayout;
        auto* drop = new CControl_ComponentDrop(this);
        drop->setMinimumSize(260, 24);
        drop->Rules().AcceptClass(CmNode::GetThisClass());
        drop->Rules().AcceptClass(CGpi::GetThisClass());
        auto* invert = new QPushButton(this);
        invert->setFixedSize(28, 24);
        invert->setToolTip("Invert");
        row->addWidget(drop, 1);
        row->addWidget(invert);
        m_Layout->addLayout(row);
        connect(drop, &CControl_ComponentDrop::Changed, this, [this, visibility] { OnZone(visibility); });
        connect(invert, &QPushButton::clicked, this, [this, visibility] {
            if (CPanel_Button* key = Key(); key && !m_Loading)
                ToggleInversion(*key, visibility);
            UpdatePage();
        });
        (visibility ? m_Visible : m_Enable) = drop;
        (visibility ? m_InvertVisible : m_InvertEnable) = invert;
    };
    zone("Visibility is also controlled by:", true);
    zone("Enable is also controlled by:", false);
    AddNote("* Drop the controlling item e.g. GPI into a field");
}

// Loads both rows by the same steps, true for visibility and false for enable.
void CDialog_ObjectProperty_Visibility::LoadMore(CPanel_Button& key)
{
    for (const bool visibility : {true, false})
    {
        CMatrix_Component* controller = visibility ? key.GetVisibilityCondition() : key.GetEnableCondition();
        Zone(visibility)->SetComponent(controller, 0);
        QPushButton* invert = Inversion(visibility);
        const bool inverted = key.TestFlags(visibility ? kInvertVisibility : kInvertEnable);
        // The controller's state as it is, or inverted.
        invert->setText(inverted ? QStringLiteral("\u00AC") : QStringLiteral("="));
        // Inverting means nothing without a controller, so the button is disabled then, though its
        // text still shows the flag.
        invert->setEnabled(controller != nullptr);
    }
}

// Stores what the field now holds. The refresh then sets the matching invert button, which is
// enabled only while a controller is present.
void CDialog_ObjectProperty_Visibility::OnZone(bool visibility)
{
    if (CPanel_Button* key = Key(); key && !m_Loading)
        StoreController(*key, visibility, Zone(visibility)->GetComponent());
    UpdatePage();
}
