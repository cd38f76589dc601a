/*
 * Builds three property pages that bind a page item to a storage folder, a view or a signal, and
 * edit its options. On each page UpdatePage copies the item's state into the widgets, and user
 * actions go through the rule functions, which write to the item. Item() looks the edited object
 * up anew for each action, so nothing is written when the object is not of the page's type. The
 * first two pages store one setting at a time, while the visual link page gathers its boxes and
 * column into one state and uses a loading flag against writes during a refresh.
 */
#include "ui/panel_editor/properties/item_link_pages.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "model/matrix.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/visual_link_item.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "ui/panel_editor/properties/page_drop_field.h"

namespace {

// Returns a reference into the caller's struct, so the same mapping serves to read a flag in
// UpdatePage and to set it in the click handler. The default case is eeDelete, the one option
// without its own label.
bool& OptionFlag(storage_item_page::SOptions& options, int option)
{
    switch (option)
    {
    case CDialog_ObjectProperty_PI_Storage::eeLoad: return options.load;
    case CDialog_ObjectProperty_PI_Storage::eeStore: return options.store;
    case CDialog_ObjectProperty_PI_Storage::eeAsk: return options.askBeforeLoadOrStore;
    case CDialog_ObjectProperty_PI_Storage::eeCreate: return options.createDiscs;
    case CDialog_ObjectProperty_PI_Storage::eeRename: return options.renameDiscs;
    default: return options.deleteDiscs;
    }
}

}  // namespace

// --- Storage ------------------------------------------------------------------------------------

CDialog_ObjectProperty_PI_Storage::CDialog_ObjectProperty_PI_Storage(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Storage:", this), 0, 0);
    // A storage folder, never a single preset.
    m_Drop = MakePageDropField(this, CMatrix_Storage::GetThisClass(), 200);
    // StoreStorage turns a bin into no storage as well, so the rule does not depend on this field
    // alone.
    m_Drop->Rules().RejectClass(CMatrix_StorageBin::GetThisClass());
    grid->addWidget(m_Drop, 0, 1);
    auto* user = new QGroupBox("The user may:", this);
    auto* boxes = new QGridLayout(user);
    // The order must follow EOption, because the loop index picks the text, the box and, through
    // OptionFlag, the stored flag.
    const char* texts[eeOptionCount] = {"Load", "Store", "Ask before Load or Store", "Create Discs", "Rename Discs",
                                        "Delete Discs"};
    for (int i = 0; i < eeOptionCount; ++i)
    {
        m_Options[i] = new QCheckBox(texts[i], user);
        // Fills two columns of three from top to bottom: index 3, "Create Discs", lands in row 0
        // of column 1.
        boxes->addWidget(m_Options[i], i % 3, i / 3);
        // The clicked signal is not sent by setChecked, so UpdatePage can set the boxes without
        // writing to the item. The index is captured by value because the loop variable is gone
        // when the handler runs.
        connect(m_Options[i], &QCheckBox::clicked, this, [this, i](bool on) {
            if (CPanelPageItem_Storage* item = Item())
            {
                // Starts from the item's current options and changes one flag, so the other five
                // keep their stored values whatever their boxes show.
                storage_item_page::SOptions options = storage_item_page::Load(*item);
                OptionFlag(options, i) = on;
                storage_item_page::StoreOptions(*item, options);
            }
        });
    }
    grid->addWidget(user, 1, 0, 1, 2);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(1, 1);
    connect(m_Drop, &CControl_ComponentDrop::Changed, this, [this] {
        if (CPanelPageItem_Storage* item = Item())
        {
            storage_item_page::StoreStorage(*item, m_Drop->GetComponent());
            // Reads the item back, so the field shows what was really stored, for example nothing
            // when the component was not accepted as a folder.
            UpdatePage();
        }
    });
}

// Gives null when the page has no object or one of another type; callers must check for it.
CPanelPageItem_Storage* CDialog_ObjectProperty_PI_Storage::Item() const
{
    return dynamic_cast<CPanelPageItem_Storage*>(GetObject());
}

void CDialog_ObjectProperty_PI_Storage::UpdatePage()
{
    const CPanelPageItem_Storage* item = Item();
    if (!item)
        return;
    // A local copy that is not const, because OptionFlag needs a reference it could write through.
    storage_item_page::SOptions options = storage_item_page::Load(*item);
    for (int i = 0; i < eeOptionCount; ++i)
        m_Options[i]->setChecked(OptionFlag(options, i));
    m_Drop->SetComponent(item->GetStorage(), 0);
}

// --- View ---------------------------------------------------------------------------------------

CDialog_ObjectProperty_PI_View::CDialog_ObjectProperty_PI_View(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("View:", this), 0, 0);
    m_Drop = MakePageDropField(this, CMatrix_ViewInformation::GetThisClass(), 200);
    grid->addWidget(m_Drop, 0, 1);
    m_ViewOnly = new QCheckBox("View Only", this);
    grid->addWidget(m_ViewOnly, 1, 1);
    const char* labels[3] = {"Confirmation Mode:", "View Mode:", "Lock Mode:"};
    // The three lists must stay in the order of EMode: the loop index selects label, entries and
    // combo box, and is cast to the mode when storing.
    const std::vector<const char*> entries[3] = {
        {std::begin(view_item_page::kConfirmationModes), std::end(view_item_page::kConfirmationModes)},
        {std::begin(view_item_page::kViewModes), std::end(view_item_page::kViewModes)},
        {std::begin(view_item_page::kLockModes), std::end(view_item_page::kLockModes)}};
    for (int mode = 0; mode < 3; ++mode)
    {
        grid->addWidget(new QLabel(labels[mode], this), 2 + mode, 0);
        m_Modes[mode] = new QComboBox(this);
        for (const char* entry : entries[mode])
            m_Modes[mode]->addItem(entry);
        grid->addWidget(m_Modes[mode], 2 + mode, 1);
        // Only a user's choice writes (loading selects without activation).
        connect(m_Modes[mode], &QComboBox::activated, this, [this, mode](int index) {
            // The row index itself is the stored value, so reordering a list of entries would
            // change the meaning of values already stored.
            if (CPanelPageItem_View* item = Item())
                view_item_page::StoreMode(*item, static_cast<view_item_page::EMode>(mode), index);
        });
    }
    // The mode rows take grid rows 2 to 4, so the spare height goes to the empty row 5.
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);
    connect(m_ViewOnly, &QCheckBox::clicked, this, [this](bool on) {
        if (CPanelPageItem_View* item = Item())
            view_item_page::StoreViewOnly(*item, on);
    });
    connect(m_Drop, &CControl_ComponentDrop::Changed, this, [this] {
        if (CPanelPageItem_View* item = Item())
        {
            view_item_page::StoreView(*item, m_Drop->GetComponent());
            UpdatePage();
        }
    });
}

CPanelPageItem_View* CDialog_ObjectProperty_PI_View::Item() const
{
    return dynamic_cast<CPanelPageItem_View*>(GetObject());
}

void CDialog_ObjectProperty_PI_View::UpdatePage()
{
    const CPanelPageItem_View* item = Item();
    if (!item)
        return;
    const view_item_page::SState state = view_item_page::Load(*item);
    m_ViewOnly->setChecked(state.viewOnly);
    // A stored value outside the list selects nothing instead of a wrong entry: 2 with the two
    // view modes gives index -1. The item keeps that value until the user picks an entry.
    for (int mode = 0; mode < 3; ++mode)
        m_Modes[mode]->setCurrentIndex(state.modes[mode] >= 0 && state.modes[mode] < m_Modes[mode]->count()
                                           ? state.modes[mode]
                                           : -1);
    m_Drop->SetComponent(item->GetView(), 0);
}

// --- VisualLink ---------------------------------------------------------------------------------

CDialog_ObjectProperty_PI_VisualLink::CDialog_ObjectProperty_PI_VisualLink(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    m_ViewOnly = new QCheckBox("View Only", this);
    m_FamilyColours = new QCheckBox("Show Signal Family Colours", this);
    grid->addWidget(m_ViewOnly, 0, 0, 1, 2);
    grid->addWidget(m_FamilyColours, 1, 0, 1, 2);
    grid->addWidget(new QLabel("Display:", this), 2, 0);
    m_Display = new QComboBox(this);
    grid->addWidget(m_Display, 2, 1);
    grid->addWidget(new QLabel("Static Target:", this), 3, 0);
    m_Drop = MakePageDropField(this, CmSignal::GetThisClass(), 200);
    grid->addWidget(m_Drop, 3, 1);
    m_ShowPooling = new QCheckBox("Show Pooling", this);
    m_EditPooling = new QCheckBox("Edit Pooling", this);
    m_Expand = new QCheckBox("Expand", this);
    grid->addWidget(m_ShowPooling, 4, 0, 1, 2);
    grid->addWidget(m_EditPooling, 5, 0, 1, 2);
    grid->addWidget(m_Expand, 6, 0, 1, 2);
    grid->setRowStretch(7, 1);
    grid->setColumnStretch(1, 1);
    // One handler serves all five boxes, as Store writes the complete state and does not need to
    // know which box was clicked.
    for (QCheckBox* box : {m_ViewOnly, m_FamilyColours, m_ShowPooling, m_EditPooling, m_Expand})
        connect(box, &QCheckBox::clicked, this, [this] { Store(); });
    connect(m_Display, &QComboBox::activated, this, [this] { Store(); });
    // The target is not part of the state that Store writes, so it has its own path.
    connect(m_Drop, &CControl_ComponentDrop::Changed, this, [this] {
        if (CPanelPageItem_VisualLink* item = Item())
            visual_link_page::StoreTarget(*item, m_Drop->GetComponent());
    });
}

CPanelPageItem_VisualLink* CDialog_ObjectProperty_PI_VisualLink::Item() const
{
    return dynamic_cast<CPanelPageItem_VisualLink*>(GetObject());
}

void CDialog_ObjectProperty_PI_VisualLink::Store()
{
    CPanelPageItem_VisualLink* item = Item();
    // While UpdatePage is filling the widgets they hold a mix of old and new values, which must
    // not reach the item.
    if (m_Loading || !item)
        return;
    // Loading first gives the display column a valid starting value in case the combo box has no
    // selection to offer.
    visual_link_page::SState state = visual_link_page::Load(*item);
    state.viewOnly = m_ViewOnly->isChecked();
    state.familyColours = m_FamilyColours->isChecked();
    state.showPooling = m_ShowPooling->isChecked();
    state.editPooling = m_EditPooling->isChecked();
    state.expand = m_Expand->isChecked();
    // Without a selected row currentData is invalid, and the item's column stays as it was instead
    // of becoming 0.
    if (const QVariant column = m_Display->currentData(); column.isValid())
        state.display = column.toInt();
    visual_link_page::Store(*item, state);
    // Needed because the rules may alter the state: with "Show Pooling" off the two dependent
    // options are cleared, and the reload unchecks and disables their boxes.
    UpdatePage();
}

// Keeps m_Entries and the combo box rows in step, since UpdatePage uses a position in the one as
// an index into the other. Each row also carries its column as data, because unnamed columns are
// left out: with only columns 0 and 2 named, row 1 stands for column 2.
void CDialog_ObjectProperty_PI_VisualLink::FillDisplay()
{
    const CPanelPageItem_VisualLink* item = Item();
    const CMatrix* root = item ? item->GetMatrix() : nullptr;
    m_Entries = root ? visual_link_page::DisplayEntries(*root) : std::vector<visual_link_page::SDisplayEntry>{};
    m_Display->clear();
    for (const visual_link_page::SDisplayEntry& entry : m_Entries)
        m_Display->addItem(QString::fromStdString(entry.text), entry.column);
    m_Display->setEnabled(root != nullptr);
}

void CDialog_ObjectProperty_PI_VisualLink::UpdatePage()
{
    const CPanelPageItem_VisualLink* item = Item();
    if (!item)
        return;
    // Set only after the null check, so the early return cannot leave the flag on and block later
    // stores.
    m_Loading = true;
    // Must run before the selection below, as clearing and refilling the combo box loses the
    // current row.
    FillDisplay();
    const visual_link_page::SState state = visual_link_page::Load(*item);
    m_ViewOnly->setChecked(state.viewOnly);
    m_FamilyColours->setChecked(state.familyColours);
    m_ShowPooling->setChecked(state.showPooling);
    m_EditPooling->setChecked(state.editPooling);
    m_Expand->setChecked(state.expand);
    m_EditPooling->setEnabled(state.showPooling);
    m_Expand->setEnabled(state.showPooling);
    // An unlisted column gives -1 and so an empty selection, which Store then treats as "keep the
    // item's column".
    m_Display->setCurrentIndex(visual_link_page::FindDisplay(m_Entries, state.display));
    m_Drop->SetComponent(item->GetStaticTarget(), 0);
    m_Loading = false;
}
