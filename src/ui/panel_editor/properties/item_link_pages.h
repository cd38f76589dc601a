// The binding pages of three page items: CDialog_ObjectProperty_PI_Storage ("Storage": the folder
// a storage list shows and what the user may do there), CDialog_ObjectProperty_PI_View ("View":
// the crosspoint view and its modes) and CDialog_ObjectProperty_PI_VisualLink ("VisualLink": the
// options, the label column, the static target and pooling). Rules in item_link_rules.h.
#pragma once

#include <QCheckBox>
#include <QComboBox>

#include <vector>

#include "ui/controls/component_drop.h"
#include "ui/panel_editor/properties/item_link_rules.h"
#include "ui/panel_editor/properties/object_properties.h"

class CDialog_ObjectProperty_PI_Storage final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_Storage";
    explicit CDialog_ObjectProperty_PI_Storage(QWidget* parent);
    void UpdatePage() override;

    enum EOption
    {
        eeLoad,
        eeStore,
        eeAsk,
        eeCreate,
        eeRename,
        eeDelete,
        eeOptionCount
    };
    CControl_ComponentDrop* Drop() const { return m_Drop; }
    QCheckBox* Option(EOption option) const { return m_Options[option]; }

private:
    CPanelPageItem_Storage* Item() const;

    CControl_ComponentDrop* m_Drop = nullptr;
    QCheckBox* m_Options[eeOptionCount] = {};
};

class CDialog_ObjectProperty_PI_View final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_View";
    explicit CDialog_ObjectProperty_PI_View(QWidget* parent);
    void UpdatePage() override;

    CControl_ComponentDrop* Drop() const { return m_Drop; }
    QCheckBox* ViewOnly() const { return m_ViewOnly; }
    QComboBox* Mode(view_item_page::EMode mode) const { return m_Modes[mode]; }

private:
    CPanelPageItem_View* Item() const;

    CControl_ComponentDrop* m_Drop = nullptr;
    QCheckBox* m_ViewOnly = nullptr;
    QComboBox* m_Modes[3] = {};
};

class CDialog_ObjectProperty_PI_VisualLink final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_VisualLink";
    explicit CDialog_ObjectProperty_PI_VisualLink(QWidget* parent);
    void UpdatePage() override;

    QCheckBox* ViewOnly() const { return m_ViewOnly; }
    QCheckBox* FamilyColours() const { return m_FamilyColours; }
    QComboBox* Display() const { return m_Display; }
    CControl_ComponentDrop* Drop() const { return m_Drop; }
    QCheckBox* ShowPooling() const { return m_ShowPooling; }
    QCheckBox* EditPooling() const { return m_EditPooling; }
    QCheckBox* Expand() const { return m_Expand; }

private:
    CPanelPageItem_VisualLink* Item() const;
    /// Reads the boxes and the chosen column back and stores them, then loads again.
    void Store();
    /// The label columns of the open configuration (disabled without one).
    void FillDisplay();

    QCheckBox* m_ViewOnly = nullptr;
    QCheckBox* m_FamilyColours = nullptr;
    QComboBox* m_Display = nullptr;
    CControl_ComponentDrop* m_Drop = nullptr;
    QCheckBox* m_ShowPooling = nullptr;
    QCheckBox* m_EditPooling = nullptr;
    QCheckBox* m_Expand = nullptr;
    std::vector<visual_link_page::SDisplayEntry> m_Entries;
    bool m_Loading = false;
};
