// CDialog_ObjectProperty_PI_Visibility: the "Visibility" tab of every page item: whether the
// item stays visible as part of the group that contains it. Rules in item_visibility_rules.h.
#pragma once

#include <QCheckBox>

#include "ui/panel_editor/properties/object_properties.h"

class CPanelPage_Item;

class CDialog_ObjectProperty_PI_Visibility final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_Visibility";
    explicit CDialog_ObjectProperty_PI_Visibility(QWidget* parent);
    void UpdatePage() override;

    QCheckBox* VisibleInGroup() const { return m_VisibleInGroup; }

private:
    CPanelPage_Item* Item() const;

    QCheckBox* m_VisibleInGroup = nullptr;
};
