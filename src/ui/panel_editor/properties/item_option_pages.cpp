/*
 * Builds three Qt property pages whose widgets write to the page item as soon as the user acts,
 * with no separate apply step. Signals lead to a handler, which fetches the item through Item()
 * and hands the widget values to the rule functions; UpdatePage runs the other way, loading a
 * state struct and filling the widgets from it. Because filling widgets can itself emit signals,
 * the pages either connect to signals that only user input raises or hold m_Loading while they
 * load.
 */
#include "ui/panel_editor/properties/item_option_pages.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "app/application.h"
#include "gadgets/gadget_parameter.h"
#include "panels/model/content_items.h"
#include "panels/model/group_box_item.h"
#include "panels/model/page_items.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/text_dialogs.h"
#include "ui/panel_editor/properties/page_drop_field.h"

// --- Edit Control -------------------------------------------------------------------------------

CDialog_ObjectProperty_PI_EditControl::CDialog_ObjectProperty_PI_EditControl(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Parameter:", this), 0, 0);
    m_Drop = MakePageDropField(this, CGadget_Parameter::GetThisClass(), 200);
    grid->addWidget(m_Drop, 0, 1);
    m_ShowCommit = new QCheckBox("Show Commit Button", this);
    m_ShowName = new QCheckBox("Show Parameter Name", this);
    m_ReadOnly = new QCheckBox("Read Only", this);
    grid->addWidget(m_ShowCommit, 1, 1);
    grid->addWidget(m_ShowName, 2, 1);
    grid->addWidget(m_ReadOnly, 3, 1);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
    // clicked comes from the user and not from setChecked, so UpdatePage can fill the boxes
    // without storing. One handler serves all three boxes and sends all three values; those that
    // did not change compare equal in StoreFlags. The null in the parameter slot does no harm, as
    // StoreFlags does not read that field.
    for (QCheckBox* box : {m_ShowCommit, m_ShowName, m_ReadOnly})
        connect(box, &QCheckBox::clicked, this, [this] {
            if (CPanelPageItem_EditControl* item = Item())
                edit_control_page::StoreFlags(*item, {m_ReadOnly->isChecked(), m_ShowCommit->isChecked(),
                                                      m_ShowName->isChecked(), nullptr});
        });
    // The dropped component is passed on unchecked, as StoreParameter does the type test and
    // clears the item's parameter for anything that is not a gadget parameter.
    connect(m_Drop, &CControl_ComponentDrop::Changed, this, [this] {
        if (CPanelPageItem_EditControl* item = Item())
            edit_control_page::StoreParameter(*item, m_Drop->GetComponent());
    });
}

// The object is asked for on every call and no item pointer is kept. The cast gives null both
// without an object and for one of another type, so callers must test the result.
CPanelPageItem_EditControl* CDialog_ObjectProperty_PI_EditControl::Item() const
{
    return dynamic_cast<CPanelPageItem_EditControl*>(GetObject());
}

// Without a matching item a default state is shown, which unticks the boxes and empties the drop
// field, so nothing of an earlier item stays visible.
void CDialog_ObjectProperty_PI_EditControl::UpdatePage()
{
    const CPanelPageItem_EditControl* item = Item();
    const edit_control_page::SState state = item ? edit_control_page::Load(*item) : edit_control_page::SState{};
    m_ReadOnly->setChecked(state.readOnly);
    m_ShowCommit->setChecked(state.showCommitButton);
    m_ShowName->setChecked(state.showParameterName);
    m_Drop->SetComponent(state.parameter, 0);
}

// --- Browser ------------------------------------------------------------------------------------

CDialog_ObjectProperty_PI_Browser::CDialog_ObjectProperty_PI_Browser(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* layout = new QVBoxLayout(this);
    auto* urls = new QGroupBox("URL:", this);
    auto* grid = new QGridLayout(urls);
    grid->addWidget(new QLabel("Base:", urls), 0, 0);
    m_Base = new QLineEdit(urls);
    grid->addWidget(m_Base, 0, 1);
    grid->addWidget(new QLabel("Initial:", urls), 1, 0);
    m_Initial = new QLineEdit(urls);
    grid->addWidget(m_Initial, 1, 1);
    layout->addWidget(urls);
    m_ShowUrl = new QCheckBox("Show URL", this);
    m_EditUrl = new QCheckBox("Edit URL", this);
    m_ShowNavigation = new QCheckBox("Show Navigation Buttons", this);
    m_Persistent = new QCheckBox("Persistent", this);
    for (QCheckBox* box : {m_ShowUrl, m_EditUrl, m_ShowNavigation, m_Persistent})
    {
        layout->addWidget(box);
        connect(box, &QCheckBox::clicked, this, [this] { Store(); });
    }
    layout->addStretch(1);
    // textChanged fires for setText as well as for typing, hence the m_Loading test in Store. Each
    // keystroke is stored at once.
    for (QLineEdit* edit : {m_Base, m_Initial})
    {
        edit->setMinimumWidth(280);
        connect(edit, &QLineEdit::textChanged, this, [this] { Store(); });
    }
}

CPanelPageItem_Browser* CDialog_ObjectProperty_PI_Browser::Item() const
{
    return dynamic_cast<CPanelPageItem_Browser*>(GetObject());
}

// The whole state is sent whichever widget changed, and browser_page::Store sorts out what
// differs.
void CDialog_ObjectProperty_PI_Browser::Store()
{
    CPanelPageItem_Browser* item = Item();
    // While UpdatePage runs, the widgets hold a mix of two states: after the base address is set,
    // the initial address and the ticks are still the old ones. Storing then would write that mix
    // into the item.
    if (m_Loading || !item)
        return;
    // The values are matched to SState by position. The last four are all bool, so swapping two of
    // them would still compile and store the wrong options.
    browser_page::Store(*item, {m_Base->text().toStdString(), m_Initial->text().toStdString(), m_ShowUrl->isChecked(),
                                m_EditUrl->isChecked(), m_ShowNavigation->isChecked(), m_Persistent->isChecked()});
}

void CDialog_ObjectProperty_PI_Browser::UpdatePage()
{
    // Without a browser item the widgets keep what they showed; Store ignores them as well, since
    // Item() is null there too.
    const CPanelPageItem_Browser* item = Item();
    if (!item)
        return;
    m_Loading = true;
    // The state is a copy, and Load has released its lock by the time the widgets are filled.
    const browser_page::SState state = browser_page::Load(*item);
    m_Base->setText(QString::fromStdString(state.baseUrl));
    m_Initial->setText(QString::fromStdString(state.initialUrl));
    m_ShowUrl->setChecked(state.showUrl);
    m_EditUrl->setChecked(state.editUrl);
    m_ShowNavigation->setChecked(state.showNavigation);
    m_Persistent->setChecked(state.persistent);
    m_Loading = false;
}

// --- Group / Layout -----------------------------------------------------------------------------

CDialog_ObjectProperty_PI_GroupAndLayout::CDialog_ObjectProperty_PI_GroupAndLayout(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Group Name:", this), 0, 0);
    m_Name = new QLineEdit(this);
    grid->addWidget(m_Name, 0, 1, 1, 3);
    grid->addWidget(new QLabel("Active Layout:", this), 1, 0);
    m_Layouts = new QComboBox(this);
    m_Layouts->setMinimumWidth(200);
    grid->addWidget(m_Layouts, 1, 1, 1, 3);
    m_Add = new QPushButton("Add", this);
    m_Edit = new QPushButton("Edit", this);
    m_Delete = new QPushButton("Delete", this);
    grid->addWidget(m_Add, 2, 1);
    grid->addWidget(m_Edit, 2, 2);
    grid->addWidget(m_Delete, 2, 3);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(4, 1);
    // textEdited is raised by typing only, so the setText in UpdatePage does not store the name
    // back.
    connect(m_Name, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (CPanelPageItem_GroupBox* item = Item())
            group_layout_page::StoreName(*item, text.toStdString());
    });
    // Choosing "<default>" makes no layout active; the buttons follow at the next load.
    connect(m_Layouts, &QComboBox::activated, this, [this] {
        if (CPanelPageItem_GroupBox* item = Item(); item && !m_Loading)
            group_layout_page::Choose(*item, ChosenLayout());
    });
    connect(m_Add, &QPushButton::clicked, this, [this] {
        CPanelPageItem_GroupBox* item = Item();
        if (!item)
            return;
        // Cancelling gives no value and leaves the box alone. Accepting an empty text still
        // reaches Add, which then makes the default active.
        if (const std::optional<std::string> typed = AskName({}))
        {
            group_layout_page::Add(*item, *typed);
            // The reload puts the new layout into the list, selects it and enables Edit and
            // Delete.
            UpdatePage();
        }
    });
    connect(m_Edit, &QPushButton::clicked, this, [this] {
        CPanelPageItem_GroupBox* item = Item();
        CPanelPageItem_GroupBox_Layout* layout = ChosenLayout();
        // "<default>" carries a null layout, so it cannot be renamed.
        if (!item || !layout)
            return;
        if (const std::optional<std::string> typed = AskName(layout->GetName()))
        {
            group_layout_page::Rename(*item, *layout, *typed);
            // Entries are sorted by name, so a rename can move the layout to another position as
            // well as change its text.
            UpdatePage();
        }
    });
    connect(m_Delete, &QPushButton::clicked, this, [this] {
        CPanelPageItem_GroupBox* item = Item();
        if (const CPanelPageItem_GroupBox_Layout* layout = ChosenLayout(); item && layout)
        {
            group_layout_page::Delete(*item, *layout);
            // The entries hold raw layout pointers. The list must be rebuilt after a removal, or
            // ChosenLayout could return a layout that no longer exists.
            UpdatePage();
        }
    });
}

CPanelPageItem_GroupBox* CDialog_ObjectProperty_PI_GroupAndLayout::Item() const
{
    return dynamic_cast<CPanelPageItem_GroupBox*>(GetObject());
}

// An empty list has no current data, and the invalid QVariant converts to null just like the
// "<default>" entry. The cast is valid because UpdatePage stores exactly this pointer type as
// void*.
CPanelPageItem_GroupBox_Layout* CDialog_ObjectProperty_PI_GroupAndLayout::ChosenLayout() const
{
    return static_cast<CPanelPageItem_GroupBox_Layout*>(m_Layouts->currentData().value<void*>());
}

// m_Text carries the text in and the result out, and is set before OnInitDialog runs. An accepted
// empty text comes back as an empty string, which is different from the nullopt of a cancelled
// dialog.
std::optional<std::string> CDialog_ObjectProperty_PI_GroupAndLayout::AskName(const std::string& text)
{
    CDialog_ModifyLayerName dialog(this);
    dialog.m_Text = text;
    dialog.SetUserInterface(GetApp() ? GetApp()->GetUserInterface() : nullptr);
    dialog.OnInitDialog();
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.m_Text;
}

void CDialog_ObjectProperty_PI_GroupAndLayout::UpdatePage()
{
    const CPanelPageItem_GroupBox* item = Item();
    if (!item)
        return;
    m_Loading = true;
    const group_layout_page::SState state = group_layout_page::Load(*item);
    m_Name->setText(QString::fromStdString(state.name));
    m_Layouts->clear();
    for (const group_layout_page::SEntry& entry : state.entries)
        m_Layouts->addItem(QString::fromStdString(entry.text), QVariant::fromValue(static_cast<void*>(entry.layout)));
    // selected is an index into entries, and the loop above adds them in that same order: 0 is
    // "<default>", 1 the first layout by name.
    m_Layouts->setCurrentIndex(state.selected);
    m_Edit->setEnabled(state.layoutActive);
    m_Delete->setEnabled(state.layoutActive);
    m_Loading = false;
}
