// The key option pages of the property box: Control, Panel Link, Storage, Timer and Visibility:
// check boxes and radio groups over the key's flag and parameter bits and the visibility and
// enable controllers' drop zones. Rules in key_option_rules.h; each control stores at once.
#pragma once

#include <QButtonGroup>
#include <QPushButton>
#include <QRadioButton>

#include "ui/panel_editor/properties/key_function_pages.h"
#include "ui/panel_editor/properties/key_option_rules.h"

// Overrides UpdatePage as a whole, because its boxes show the parameter after the interlock and
// not the raw bits.
class CDialog_ObjectProperty_Control final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Control";
    explicit CDialog_ObjectProperty_Control(QWidget* parent);
    void UpdatePage() override;

private:
    // The boxes belong to the page through their Qt parent. The second member is compared by
    // address, so it must point at the key_option constants and not at copies.
    std::vector<std::pair<QCheckBox*, const key_option::SBit*>> m_Options;
};

// Two independent bits, so the base class's boxes are enough and nothing is overridden.
class CDialog_ObjectProperty_PanelLink final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_PanelLink";
    explicit CDialog_ObjectProperty_PanelLink(QWidget* parent);
};

// One radio pair decides which of two box pairs can be used; LoadMore applies that after each
// load.
class CDialog_ObjectProperty_Storage final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Storage";
    explicit CDialog_ObjectProperty_Storage(QWidget* parent);
    QRadioButton* Radio(bool recording) const { return recording ? m_Record : m_Store; }

protected:
    void LoadMore(CPanel_Button& key) override;

private:
    QLabel* m_Name = nullptr;
    QRadioButton* m_Store = nullptr;
    QRadioButton* m_Record = nullptr;
};

class CDialog_ObjectProperty_Timer final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Timer";
    explicit CDialog_ObjectProperty_Timer(QWidget* parent);
    // The argument is the mode index of kTimerCodes, 0..6; any other value, such as the -1 of
    // TimerMode, gives null.
    QAbstractButton* ModeRadio(int mode) const { return m_Modes->button(mode); }
    // Takes 0..2, as TimerFormat returns them, and gives null for other values.
    QAbstractButton* FormatRadio(int format) const { return m_Formats->button(format); }

protected:
    void LoadMore(CPanel_Button& key) override;

private:
    QButtonGroup* m_Modes = nullptr;
    QButtonGroup* m_Formats = nullptr;
};

// Display, mode and the display-only flag together decide which actions are offered, so UpdatePage
// takes the enables from LoadQueue after the base class has set the checks.
class CDialog_ObjectProperty_Queue final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Queue";
    explicit CDialog_ObjectProperty_Queue(QWidget* parent);
    void UpdatePage() override;
    QComboBox* DisplayList() const { return m_Display; }
    QRadioButton* Mode(bool releasesToNext) const { return releasesToNext ? m_Releases : m_Acknowledges; }

private:
    QCheckBox* AddQueueBox(const key_option::SBit& bit);

    QComboBox* m_Display = nullptr;
    // The labels are kept as members because they are enabled and disabled together with the mode
    // radios.
    QLabel* m_ModeLabel = nullptr;
    QLabel* m_ActionLabel = nullptr;
    QRadioButton* m_Acknowledges = nullptr;
    QRadioButton* m_Releases = nullptr;
    QCheckBox* m_DisplayOnly = nullptr;
    std::vector<std::pair<QCheckBox*, const key_option::SBit*>> m_QueueBoxes;
};

// Holds two equal rows, each a drop field and an invert button. In the methods true picks the
// visibility row and false the enable row.
class CDialog_ObjectProperty_Visibility final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Visibility";
    explicit CDialog_ObjectProperty_Visibility(QWidget* parent);
    CControl_ComponentDrop* Zone(bool visibility) const { return visibility ? m_Visible : m_Enable; }
    QPushButton* Inversion(bool visibility) const { return visibility ? m_InvertVisible : m_InvertEnable; }

protected:
    void LoadMore(CPanel_Button& key) override;

private:
    // Handles a changed drop field: stores its component as the controller and reloads the page.
    void OnZone(bool visibility);

    CControl_ComponentDrop* m_Visible = nullptr;
    CControl_ComponentDrop* m_Enable = nullptr;
    QPushButton* m_InvertVisible = nullptr;
    QPushButton* m_InvertEnable = nullptr;
};
