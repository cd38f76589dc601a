// The module pages laid out as forms: a grid of labelled drop fields, number and text edits and
// check boxes, each bound to a member of the page's record (module_form_rules.h). OK or Finish
// reads every control back; a number outside its range is answered with "Enter an integer
// between %1 and %2.", gets the focus and refuses (nothing is written).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ui/dialogs/modules/module_form_rules.h"
#include "ui/dialogs/modules/module_pages.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QTabBar;
class IUserInterface;

class CFormKindPage : public CModuleKindPage
{
public:
    using CModuleKindPage::CModuleKindPage;
    bool Validate() override;
    /// Where the range message goes (the program's user interface when none is set).
    void SetUserInterface(IUserInterface* ui) { m_pUi = ui; }
    /// The drop field, the edit or the check box of that control number (null for another).
    CControl_ComponentDrop* Field(int id) const;
    QLineEdit* Edit(int id) const;
    QCheckBox* Box(int id) const;

protected:
    /// The grid the form rows go into (made on first use).
    QGridLayout* Grid();
    /// A row: the label in column 0 (none for null), then the widgets in columns 1, 2, ...
    void Row(const char* label, std::initializer_list<QWidget*> widgets);
    /// A widget over the whole width.
    void Wide(QWidget* widget);
    /// A text over the whole width.
    void Note(const char* text);
    /// A bold heading over the whole width.
    void Heading(const char* text);
    QLabel* Text(const char* text);
    /// An edit with its unit after it, in one cell.
    QWidget* WithUnit(QWidget* edit, const char* unit);
    QLineEdit* NameField(std::string& name);
    template <class T>
    CControl_ComponentDrop* Drop(int id, T*& slot, int mode = 0)
    {
        CControl_ComponentDrop* field = MakeDrop(id, T::GetThisClass(), slot, mode);
        m_Readers.push_back([field, &slot] {
            slot = field->GetComponent() ? dynamic_cast<T*>(field->GetComponent()) : nullptr;
            return true;
        });
        return field;
    }
    /// A number edit; outside `range` it answers `message` (the range message when null).
    QLineEdit* Number(int id, int64_t& value, module_pages::SRange range, const char* message = nullptr);
    QLineEdit* TextEdit(int id, std::string& value);
    QCheckBox* Check(int id, const char* text, bool& value);
    /// Closes the grid: the rows after the last take the spare height.
    void EndForm();
    /// A reader of the page's own, run in order with the others on OK; false refuses.
    void AddReader(std::function<bool()> read) { m_Readers.push_back(std::move(read)); }
    /// An edit of that control number holding `text`.
    QLineEdit* PlainEdit(int id, const QString& text);
    /// Tells the user (a warning box of the program's user interface).
    void TellUser(const std::string& text) const;
    /// Asks Yes or No (No where nobody can answer); true for Yes.
    bool AskYesNo(const std::string& text) const;

private:
    IUserInterface* Ui() const;

    IUserInterface* m_pUi = nullptr;
    QGridLayout* m_pGrid = nullptr;
    int m_Row = 0;
    /// Each reads its control into the record; false for a number outside its range.
    std::vector<std::function<bool()>> m_Readers;
};

/// A form page over the record `Record` of module class `Module`: loads the module's record when
/// built and applies the record after the controls were read.
template <class Module, class Record>
class CRecordFormPage : public CFormKindPage
{
public:
    using CFormKindPage::CFormKindPage;
    Record& GetRecord() { return m_Record; }
    void Apply() override { ApplyRecord(m_Record); }

protected:
    void Build() override
    {
        if (auto* module = dynamic_cast<Module*>(GetModule()))
            m_Record.Load(*module);
        Lay();
        EndForm();
    }
    /// The page's rows over m_Record.
    virtual void Lay() = 0;

    Record m_Record;
};

class CPropertyPage_Module_SwitchViaBlind final : public CRecordFormPage<CModule_SwitchViaBlind, module_pages::SSwitchViaBlindPage>
{
public:
    CPropertyPage_Module_SwitchViaBlind();

protected:
    void Lay() override;
};

class CPropertyPage_Module_TagModifier final : public CRecordFormPage<CModule_TagModifier, module_pages::STagModifierPage>
{
public:
    CPropertyPage_Module_TagModifier();

protected:
    void Lay() override;
};

class CPropertyPage_Module_UsageIndicator final
    : public CRecordFormPage<CModule_UsageIndicator, module_pages::SUsageIndicatorPage>
{
public:
    CPropertyPage_Module_UsageIndicator();

protected:
    void Lay() override;
};

class CPropertyPage_Module_AutoDefault final : public CRecordFormPage<CModule_AutoDefault, module_pages::SAutoDefaultPage>
{
public:
    CPropertyPage_Module_AutoDefault();

protected:
    void Lay() override;
};

class CPropertyPage_Module_AutoFader final : public CRecordFormPage<CModule_AutoFader, module_pages::SAutoFaderPage>
{
public:
    CPropertyPage_Module_AutoFader();
    /// The right target (1572) takes a signal only while the left one (1571) holds one.
    void UpdateRightChannel();

protected:
    void Lay() override;
};

class CPropertyPage_Module_SonyCameraGain final
    : public CRecordFormPage<CModule_SonyCameraGain, module_pages::SSonyCameraGainPage>
{
public:
    CPropertyPage_Module_SonyCameraGain();

protected:
    void Lay() override;
};

class CPropertyPage_Module_TimerBase final : public CRecordFormPage<CModule_TimerBase, module_pages::STimerBasePage>
{
public:
    CPropertyPage_Module_TimerBase();

protected:
    void Lay() override;
};

class CPropertyPage_Module_Mx33 final : public CRecordFormPage<CModule_Mx33, module_pages::SMx33Page>
{
public:
    CPropertyPage_Module_Mx33();

protected:
    void Lay() override;
};

class CPropertyPage_Module_Mx34 final : public CRecordFormPage<CModule_Mx34, module_pages::SMx34Page>
{
public:
    CPropertyPage_Module_Mx34();

protected:
    void Lay() override;
};

class CPropertyPage_Module_SumMatrixControl final
    : public CRecordFormPage<CModule_SumMatrixControl, module_pages::SSumMatrixControlPage>
{
public:
    CPropertyPage_Module_SumMatrixControl();

protected:
    void Lay() override;
};

class CPropertyPage_Module_ParameterLink final
    : public CRecordFormPage<CModule_ParameterLink, module_pages::SParameterLinkPage>
{
public:
    CPropertyPage_Module_ParameterLink();

protected:
    void Lay() override;
};

class CPropertyPage_Module_SimpleOCP final : public CRecordFormPage<CModule_SimpleOCP, module_pages::SSimpleOCPPage>
{
public:
    CPropertyPage_Module_SimpleOCP();

protected:
    void Lay() override;
};

/// 64 parameter slots, 16 shown on each of four tabs: switching tabs keeps the others' slots.
class CPropertyPage_Module_ParameterSplit final
    : public CRecordFormPage<CModule_ParameterSplit, module_pages::SParameterSplitPage>
{
public:
    CPropertyPage_Module_ParameterSplit();
    bool Validate() override;
    QTabBar* Tabs() const { return m_pTabs; }
    /// The slot the first field shows (0, 16, 32 or 48).
    int FirstShown() const { return m_First; }
    /// The tab chosen: the fields keep their slots and show the tab's.
    void OnTabChanged(int tab);
    QLabel* Caption(int column) const { return column == 0 ? m_pLeft : m_pRight; }

protected:
    void Lay() override;

private:
    void StoreShown();
    void ShowSlots();

    QTabBar* m_pTabs = nullptr;
    QLabel* m_pLeft = nullptr;
    QLabel* m_pRight = nullptr;
    std::vector<CControl_ComponentDrop*> m_Shown;
    int m_First = 0;
};

/// 32 stereo pairs of level parameters shown eight pairs at a time, and the two scales (only
/// the chosen scale's controls show; both are checked on OK).
class CPropertyPage_Module_AudioMonitor final
    : public CRecordFormPage<CModule_AudioMonitor, module_pages::SAudioMonitorPage>
{
public:
    CPropertyPage_Module_AudioMonitor();
    bool Validate() override;
    QTabBar* ChannelTabs() const { return m_pChannels; }
    QTabBar* ScaleTabs() const { return m_pScales; }
    QLabel* ChannelCaption() const { return m_pCaption; }
    int FirstShown() const { return m_First; }
    void OnChannelTabChanged(int tab);
    void OnScaleTabChanged(int tab);
    /// "Get Min/Max from Parameter": the linear maximum, minimum and mute from the first
    /// assigned parameter; nothing without one.
    void OnGetMinMax();
    /// Whether the logarithmic (0) or the linear (1) controls show.
    bool ScaleShown(int scale) const;

protected:
    void Lay() override;

private:
    void StoreShown();
    void ShowSlots();
    void ShowScaleControls();
    QLineEdit* DbEdit(int id, int64_t& value, std::function<std::vector<module_pages::SRange>()> ranges);
    QLineEdit* RealEdit(int id, double& value);

    QTabBar* m_pChannels = nullptr;
    QTabBar* m_pScales = nullptr;
    QLabel* m_pCaption = nullptr;
    std::vector<QWidget*> m_LogControls;
    std::vector<QWidget*> m_LinearControls;
    std::vector<CControl_ComponentDrop*> m_Shown;  // field 1538 + k shows slot first + k
    int m_First = 0;
};

/// Makes a page of this set by its class name; null for another.
CPropertyPage_Module* CreateFormModulePage(const char* pageClass);
