// The key function pages of the property box: Take, Rotate Signal, Multi-Target from Source,
// Multi-Target, Lock, Induce Label, Extra and Attachment (the last also for text items). Each is
// a column of check boxes over the key's flag and parameter bits, with the Lock key's mode
// radios, the Induce Label lists and the view or attachment drop zones; every control stores at
// once through key_function_rules.h and the page loads itself again.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <vector>

#include "ui/controls/component_drop.h"
#include "ui/panel_editor/properties/key_function_rules.h"
#include "ui/panel_editor/properties/object_properties.h"

class CPanel_Button;

/// What the key function pages share: check boxes bound to bits, drop zones, a reload after
/// each store.
class CKeyFunctionPage : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    void UpdatePage() override;
    /// The check box of a bit (null when the page has none).
    QCheckBox* BoxOf(const key_function::SBit& bit) const;
    CControl_ComponentDrop* GetDrop() const { return m_Drop; }

protected:
    CKeyFunctionPage(QWidget* parent, const char* pageClass);
    CPanel_Button* Key() const;
    /// A check box storing its bit (with `scope`: on the whole multi-target scope).
    QCheckBox* AddBox(const key_function::SBit& bit, bool scope = false);
    /// The drop zone under a label; `store` keeps its component (a view accepted when `views`).
    CControl_ComponentDrop* AddDrop(const char* label, bool views);
    void AddNote(const char* text);
    /// Makes BoxOf find a box the page stores itself.
    void Track(QCheckBox* box, const key_function::SBit& bit) { m_Boxes.emplace_back(box, &bit); }
    /// What a page loads besides its boxes.
    virtual void LoadMore(CPanel_Button&) {}
    /// A component was dropped on the zone.
    virtual void OnDropped() {}

    QVBoxLayout* m_Layout = nullptr;
    CControl_ComponentDrop* m_Drop = nullptr;
    bool m_Loading = false;

private:
    std::vector<std::pair<QCheckBox*, const key_function::SBit*>> m_Boxes;
};

class CDialog_ObjectProperty_Take final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Take";
    explicit CDialog_ObjectProperty_Take(QWidget* parent);
};

/// A page whose drop zone takes a view as the key's attachment.
class CViewDropPage : public CKeyFunctionPage
{
protected:
    using CKeyFunctionPage::CKeyFunctionPage;
    void LoadMore(CPanel_Button& key) override;
    void OnDropped() override;
};

class CDialog_ObjectProperty_RotateSignal final : public CViewDropPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_RotateSignal";
    explicit CDialog_ObjectProperty_RotateSignal(QWidget* parent);
};

class CDialog_ObjectProperty_MultiTargetFromSource final : public CViewDropPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_MultiTargetFromSource";
    explicit CDialog_ObjectProperty_MultiTargetFromSource(QWidget* parent);
};

class CDialog_ObjectProperty_MultiTarget final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_MultiTarget";
    explicit CDialog_ObjectProperty_MultiTarget(QWidget* parent);

protected:
    void LoadMore(CPanel_Button& key) override;
};

class CDialog_ObjectProperty_Lock final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Lock";
    explicit CDialog_ObjectProperty_Lock(QWidget* parent);
    QRadioButton* Radio(int index) const { return m_Radios[index]; }

protected:
    void LoadMore(CPanel_Button& key) override;

private:
    QButtonGroup* m_Group = nullptr;
    QRadioButton* m_Radios[4] = {};
};

class CDialog_ObjectProperty_InduceLabel final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_InduceLabel";
    explicit CDialog_ObjectProperty_InduceLabel(QWidget* parent);
    QComboBox* InduceList() const { return m_Induce; }
    QComboBox* DisplayList() const { return m_Display; }

protected:
    void LoadMore(CPanel_Button& key) override;

private:
    void FillLists(const CPanel_Button& key);

    QComboBox* m_Induce = nullptr;
    QComboBox* m_Display = nullptr;
    std::vector<key_style::SLabelChoice> m_InduceColumns;
    std::vector<key_style::SLabelChoice> m_DisplayColumns;
};

class CDialog_ObjectProperty_Extra final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Extra";
    explicit CDialog_ObjectProperty_Extra(QWidget* parent);

protected:
    void LoadMore(CPanel_Button& key) override;
};

class CDialog_ObjectProperty_Attachment final : public CKeyFunctionPage
{
public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_Attachment";
    explicit CDialog_ObjectProperty_Attachment(QWidget* parent);
    /// Keys and text items: the zone shows the attachment.
    void UpdatePage() override;

protected:
    void OnDropped() override;
};
