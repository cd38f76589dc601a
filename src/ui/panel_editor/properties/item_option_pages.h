// The option pages of three page items: CDialog_ObjectProperty_PI_EditControl ("Edit Control":
// the gadget parameter an input field edits and its flags), CDialog_ObjectProperty_PI_Browser
// ("Browser": addresses and options) and CDialog_ObjectProperty_PI_GroupAndLayout ("Group /
// Layout": a section's name and its layouts). Rules in item_option_rules.h.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "ui/controls/component_drop.h"
#include "ui/panel_editor/properties/item_option_rules.h"
#include "ui/panel_editor/properties/object_properties.h"

class CDialog_ObjectProperty_PI_EditControl final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_EditControl";
    explicit CDialog_ObjectProperty_PI_EditControl(QWidget* parent);
    void UpdatePage() override;

    CControl_ComponentDrop* Drop() const { return m_Drop; }
    QCheckBox* ShowCommitButton() const { return m_ShowCommit; }
    QCheckBox* ShowParameterName() const { return m_ShowName; }
    QCheckBox* ReadOnly() const { return m_ReadOnly; }

private:
    CPanelPageItem_EditControl* Item() const;

    CControl_ComponentDrop* m_Drop = nullptr;
    QCheckBox* m_ShowCommit = nullptr;
    QCheckBox* m_ShowName = nullptr;
    QCheckBox* m_ReadOnly = nullptr;
};

class CDialog_ObjectProperty_PI_Browser final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_Browser";
    explicit CDialog_ObjectProperty_PI_Browser(QWidget* parent);
    void UpdatePage() override;

    QLineEdit* BaseUrl() const { return m_Base; }
    QLineEdit* InitialUrl() const { return m_Initial; }
    QCheckBox* ShowUrl() const { return m_ShowUrl; }
    QCheckBox* EditUrl() const { return m_EditUrl; }
    QCheckBox* ShowNavigation() const { return m_ShowNavigation; }
    QCheckBox* Persistent() const { return m_Persistent; }

private:
    CPanelPageItem_Browser* Item() const;
    /// Reads every field back and stores what differs.
    void Store();

    QLineEdit* m_Base = nullptr;
    QLineEdit* m_Initial = nullptr;
    QCheckBox* m_ShowUrl = nullptr;
    QCheckBox* m_EditUrl = nullptr;
    QCheckBox* m_ShowNavigation = nullptr;
    QCheckBox* m_Persistent = nullptr;
    bool m_Loading = false;
};

class CDialog_ObjectProperty_PI_GroupAndLayout final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PI_GroupAndLayout";
    explicit CDialog_ObjectProperty_PI_GroupAndLayout(QWidget* parent);
    void UpdatePage() override;

    QLineEdit* GroupName() const { return m_Name; }
    QComboBox* Layouts() const { return m_Layouts; }
    QPushButton* AddButton() const { return m_Add; }
    QPushButton* EditButton() const { return m_Edit; }
    QPushButton* DeleteButton() const { return m_Delete; }

private:
    CPanelPageItem_GroupBox* Item() const;
    /// The layout of the chosen entry (null for "<default>" or none).
    CPanelPageItem_GroupBox_Layout* ChosenLayout() const;
    /// The "Change Text" dialog with `text`; the typed text, or nothing when cancelled.
    std::optional<std::string> AskName(const std::string& text);

    QLineEdit* m_Name = nullptr;
    QComboBox* m_Layouts = nullptr;
    QPushButton* m_Add = nullptr;
    QPushButton* m_Edit = nullptr;
    QPushButton* m_Delete = nullptr;
    bool m_Loading = false;
};
