// The kind pages of the module sheet: each holds its record (module_page_rules.h), shows it in
// its controls, reads them back on OK or Finish and applies. Drops reach the drop fields through
// the page base; the stack lists take their drops themselves.
#pragma once

#include <QTableWidget>
#include <QTimer>

#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "core/component_pointer.h"
#include "panels/button_bitmap.h"
#include "ui/dialogs/modules/module_page_rules.h"
#include "ui/dialogs/modules/module_sheet.h"
#include "ui/dialogs/modules/stack_entry_dialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class CControl_ComponentDrop;

/// The name edit (1007) every kind page has, with the record's name.
class CModuleKindPage : public CPropertyPage_Module
{
public:
    using CPropertyPage_Module::CPropertyPage_Module;
    QLineEdit* NameEdit() const { return m_pName; }

protected:
    QLineEdit* MakeNameEdit(const std::string& name);
    std::string Name() const;
    /// A drop field of id `id` accepting `cls` (mode 0: any, 1 GPIs, 2 GPOs) showing `shown`.
    CControl_ComponentDrop* MakeDrop(int id, const CRuntimeClass* cls, CMatrix_Component* shown, int mode = 0);
    /// The module's sample text for the stack lists.
    std::string Sample() const;
    /// The record into the page's module (made when there is none), bound to page and sheet.
    template <class Record>
    void ApplyRecord(const Record& record)
    {
        record.Apply(GetDocument(), GetModule(), [this](CModule* module) { SetModule(module); });
    }

private:
    QLineEdit* m_pName = nullptr;
};

class CPropertyPage_Module_Alarm final : public CModuleKindPage
{
public:
    CPropertyPage_Module_Alarm();
    bool Validate() override;
    void Apply() override;

    module_pages::SAlarmPage& Record() { return m_Record; }
    CControl_ComponentDrop* TriggerDrop() const { return m_pTrigger; }
    QCheckBox* InheritBox() const { return m_pInherit; }
    QComboBox* PriorityList() const { return m_pPriority; }
    CStateColorControls& StateRow(int state) { return *m_Rows[static_cast<size_t>(state)]; }
    QPushButton* CopyButton() const { return m_pCopy; }
    /// After a drop on the trigger: "Inherit Colors" follows whether a GPI is set.
    void OnTriggerChanged();
    void UpdateColorControls();
    void OnCopy();

protected:
    void Build() override;

private:
    module_pages::SAlarmPage m_Record;
    CControl_ComponentDrop* m_pTrigger = nullptr;
    CControl_ComponentDrop* m_pDependent = nullptr;
    CControl_ComponentDrop* m_pSecondary = nullptr;
    CControl_ComponentDrop* m_pEnable = nullptr;
    CControl_ComponentDrop* m_pGpo = nullptr;
    QCheckBox* m_pInherit = nullptr;
    QCheckBox* m_pNuisance = nullptr;
    QCheckBox* m_pAcknowledge = nullptr;
    QCheckBox* m_pShowAfter = nullptr;
    QComboBox* m_pPriority = nullptr;
    QLineEdit* m_pVoice = nullptr;
    QPushButton* m_pCopy = nullptr;
    std::array<std::unique_ptr<CStateColorControls>, 3> m_Rows;  // non-signalled, signalled, processing
};

/// The list and UP / DEL / DOWN of the stack pages.
class CStackListPage : public CModuleKindPage
{
public:
    using CModuleKindPage::CModuleKindPage;
    QPushButton* UpButton() const { return m_pUp; }
    QPushButton* DeleteButton() const { return m_pDelete; }
    QPushButton* DownButton() const { return m_pDown; }
    /// The blink phase the colour cells show (0 first pair, 1 blink pair); the page's 50 ms timer
    /// sets it from the clock.
    void SetBlinkPhase(int phase);
    int BlinkPhase() const { return m_BlinkPhase; }

protected:
    QTableWidget* MakeList(const char* id, const QStringList& columns);
    void MakeButtons();
    void StartBlinkTimer();
    virtual void Move(int delta) = 0;
    virtual void Remove() = 0;
    virtual void UpdateButtons() = 0;
    virtual void Refill() = 0;
    void SetButtons(const module_pages::SStackButtons& buttons);
    /// The row and column of `list` under a point of this page (-1 off the rows).
    static std::pair<int, int> HitCell(QWidget* page, QTableWidget* list, const QPoint& point);

private:
    QPushButton* m_pUp = nullptr;
    QPushButton* m_pDelete = nullptr;
    QPushButton* m_pDown = nullptr;
    QTimer m_BlinkTimer;
    int m_BlinkPhase = 0;
};

/// A stack page with one list over the record's rows: selection, DEL, UP and DOWN.
template <class Row>
class COneListStackPage : public CStackListPage
{
public:
    using CStackListPage::CStackListPage;
    QTableWidget* List() const { return m_pList; }
    void SelectRow(int row)
    {
        EnsureBuilt();
        m_pList->clearSelection();
        if (row >= 0 && row < m_pList->rowCount())
            m_pList->selectRow(row);
        UpdateButtons();
    }
    int SelectedRow() const
    {
        const QList<QTableWidgetItem*> selected = m_pList ? m_pList->selectedItems() : QList<QTableWidgetItem*>();
        return selected.isEmpty() ? -1 : selected.front()->row();
    }
    /// Without a selected row nothing happens; after it no row is selected.
    void Remove() override
    {
        if (!module_pages::StackRemove(Rows(), SelectedRow()))
            return;
        m_pList->clearSelection();
        Refill();
    }
    void Move(int delta) override
    {
        const int row = SelectedRow();
        if (!module_pages::StackMove(Rows(), row, delta))
            return;
        Refill();
        SelectRow(row + delta);
    }

protected:
    virtual std::vector<Row>& Rows() = 0;
    void UpdateButtons() override { SetButtons(module_pages::StackButtons(SelectedRow(), static_cast<int>(Rows().size()))); }

    QTableWidget* m_pList = nullptr;
};

class CPropertyPage_Module_AlarmStack final : public COneListStackPage<module_pages::SAlarmStackRow>
{
public:
    CPropertyPage_Module_AlarmStack();
    void Apply() override;

    module_pages::SAlarmStackPage& Record() { return m_Record; }
    /// Alarms dropped on row `row` (others are ignored).
    bool DropAlarms(int row, const std::vector<CMatrix_Component*>& dragged);
    /// A double click: the Idle row's colours in the entry dialog.
    void OnDoubleClick(int row);

    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;

protected:
    void Build() override;
    void Refill() override;
    std::vector<module_pages::SAlarmStackRow>& Rows() override { return m_Record.rows; }

private:
    module_pages::SAlarmStackPage m_Record;
    QCheckBox* m_pNuisance = nullptr;
    QCheckBox* m_pNames = nullptr;
};

class CPropertyPage_Module_PriorityStack final : public CStackListPage
{
public:
    CPropertyPage_Module_PriorityStack();
    void Apply() override;

    module_pages::SPriorityStackPage& Record() { return m_Record; }
    QTableWidget* ColourList() const { return m_pColours; }
    QTableWidget* PictureList() const { return m_pPictures; }
    /// Selects a row of the colour list (0) or the picture list (1).
    void SelectRow(int list, int row);
    /// A drop of inputs on row `row` of a list with `effect` (copy inserts, link replaces).
    bool DropInputs(int list, int row, uint32_t effect, const std::vector<CMatrix_Component*>& dragged);
    /// A bitmap dropped on a picture row: taken at 36 x 24 or 64 x 32 only.
    bool DropBitmap(int row, const QImage& image);
    void OnColourDoubleClick(int row);
    /// A double click on a picture row: the picture drawn in "Edit Image" (64 x 32).
    void OnPictureDoubleClick(int row);
    void Remove() override;
    void Move(int delta) override;

    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;

protected:
    void Build() override;
    void UpdateButtons() override;
    void Refill() override;

private:
    std::vector<module_pages::SPriorityStackRow>& Rows(int list) { return list == 0 ? m_Record.colours : m_Record.pictures; }
    QTableWidget* ListAt(const QPoint& point, int& list, int& row, int& column);
    /// A new picture put into a holder of the page through the configuration's picture pool
    /// (so it lives while the page does); the pooled picture.
    CAsset_ButtonBitmap* HoldPicture(CAsset_ButtonBitmap* made);

    module_pages::SPriorityStackPage m_Record;
    QTableWidget* m_pColours = nullptr;
    QTableWidget* m_pPictures = nullptr;
    int m_SelectedList = -1;
    int m_SelectedRow = -1;
    std::deque<CComponentPointer<CAsset_ButtonBitmap>> m_PictureHolders;
};

class CPropertyPage_Module_PriorityStackLogic final : public COneListStackPage<module_pages::SPriorityStackLogicRow>
{
public:
    CPropertyPage_Module_PriorityStackLogic();
    void Apply() override;

    module_pages::SPriorityStackLogicPage& Record() { return m_Record; }
    bool DropComponents(int row, int column, uint32_t effect, const std::vector<CMatrix_Component*>& dragged);

    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;

protected:
    void Build() override;
    void Refill() override;
    std::vector<module_pages::SPriorityStackLogicRow>& Rows() override { return m_Record.rows; }

private:
    module_pages::SPriorityStackLogicPage m_Record;
};

class CPropertyPage_Module_ToggleLogic final : public CModuleKindPage
{
public:
    CPropertyPage_Module_ToggleLogic();
    void Apply() override;
    module_pages::SToggleLogicPage& Record() { return m_Record; }
    /// The drop field of that control number (null for another).
    CControl_ComponentDrop* Field(int id) const;

protected:
    void Build() override;

private:
    module_pages::SToggleLogicPage m_Record;
    std::vector<CControl_ComponentDrop*> m_Fields;
};

class CPropertyPage_Module_Apology final : public CModuleKindPage
{
public:
    CPropertyPage_Module_Apology();
    /// Every time edit must hold an unsigned number (else the user is told and OK refused).
    bool Validate() override;
    void Apply() override;
    QSpinBox* TimeEdit(int slot) const { return m_Times[static_cast<size_t>(slot)]; }
    module_pages::SApologyPage& Record() { return m_Record; }
    CControl_ComponentDrop* Field(int id) const;
    QRadioButton* BackupButton() const { return m_pBackup; }
    void UpdateRightChannel();

protected:
    void Build() override;

private:
    void Read();

    module_pages::SApologyPage m_Record;
    std::vector<CControl_ComponentDrop*> m_Fields;
    std::array<QCheckBox*, 3> m_AllowMono{};
    std::array<QSpinBox*, 6> m_Times{};  // response 1, 2, 3; mono; apology; suspension
    std::array<QCheckBox*, 5> m_Flags{};  // cross, recover apology, recover mono, suspension, source change
    QRadioButton* m_pApology = nullptr;
    QRadioButton* m_pBackup = nullptr;
};
