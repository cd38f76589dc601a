/*
 * Shows one check box for the page item being edited and passes a click on it to
 * item_visibility::Store. UpdatePage fills the box from item_visibility::Load, and both directions
 * find the item through Item().
 */
#include "ui/panel_editor/properties/item_visibility_page.h"

#include <QVBoxLayout>

#include "panels/model/page_item.h"
#include "ui/panel_editor/properties/item_visibility_rules.h"

CDialog_ObjectProperty_PI_Visibility::CDialog_ObjectProperty_PI_Visibility(QWidget* parent)
    : CDialog_ObjectProperty_Base(parent, kClassName, SBuilt{})
{
    setObjectName(kClassName);
    auto* layout = new QVBoxLayout(this);
    m_VisibleInGroup = new QCheckBox("Visible as part of containing group.", this);
    layout->addWidget(m_VisibleInGroup);
    layout->addStretch(1);
    // Only a user's click writes (loading sets the box without a click).
    connect(m_VisibleInGroup, &QCheckBox::clicked, this, [this](bool checked) {
        if (CPanelPage_Item* item = Item())
            item_visibility::Store(*item, checked);
    });
}

CPanelPage_Item* CDialog_ObjectProperty_PI_Visibility::Item() const
{
    // Null when nothing is being edited or the object is not a page item; callers have to check.
    return dynamic_cast<CPanelPage_Item*>(GetObject());
}

void CDialog_ObjectProperty_PI_Visibility::UpdatePage()
{
    const CPanelPage_Item* item = Item();
    m_VisibleInGroup->setEnabled(item != nullptr);
    // Without an item the box is cleared as well as disabled, so it does not keep the previous
    // item's state.
    m_VisibleInGroup->setChecked(item && item_visibility::Load(*item));
}
