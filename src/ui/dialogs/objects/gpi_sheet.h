// CPropertySheet_GPIs ("GP-I/O Properties"), opened by the GPI list's "Config": the GPI ranges
// (CPropertyPage_GPIsRanges, input and output ranges in two lists) and the GPI groups
// (CPropertyPage_GPIsGroups, the active page). Both pages change the configuration at once under
// the engine lock; a range change tells the views with hint 15.
#pragma once

#include "ui/dialogs/objects/group_list_page.h"

class QPushButton;
class QTreeWidget;
class CGpi_Range;

class CPropertyPage_GPIsGroups : public CGroupListPage
{
public:
    CPropertyPage_GPIsGroups(CMatrix_Document* document, QWidget* parent);

protected:
    /// The same page under another name and label (the matrix window's "Views" sheet).
    CPropertyPage_GPIsGroups(const char* objectName, const char* label, CMatrix_Document* document, QWidget* parent);

    int Count() const override;
    CMatrix_Component* GroupAt(int row) const override;
    SCells Cells(const CMatrix_Component& group) const override;
    CMatrix_Component* AddGroup() override;
    bool ModifyGroup(CMatrix_Component& group) override;
    bool TakeOut(CMatrix_Component& group) override;
    bool Swap(int row, int delta) override;
};

class CPropertyPage_GPIsRanges final : public QWidget
{
public:
    /// Update hint of every range change (the GPI list's "Usage" column).
    static constexpr int kHintGpiListChanged = 15;

    CPropertyPage_GPIsRanges(CMatrix_Document* document, QWidget* parent);

    QTreeWidget* InputList() const { return m_Lists[1]; }
    QTreeWidget* OutputList() const { return m_Lists[0]; }
    QPushButton* AddButton(bool input) const { return m_AddButtons[input]; }
    QPushButton* ModifyButton(bool input) const { return m_ModifyButtons[input]; }
    QPushButton* RemoveButton(bool input) const { return m_RemoveButtons[input]; }
    CGpi_Range* SelectedRange() const { return m_Range; }
    void SetUserInterface(IUserInterface* ui) { m_Ui = ui; }

    void Fill();
    /// Add (1395 inputs, 1334 outputs): the range dialog, then a new range bound to its GPIs.
    void OnAdd(bool input);
    void OnModify();
    void OnRemove();
    /// The selection of one list changed (or it took the focus).
    void OnSelection(bool input);

private:
    void Changed(CGpi_Range* range);

    CMatrix_Document* m_Document;
    IUserInterface* m_Ui = nullptr;
    bool m_ActiveInput = true;
    CGpi_Range* m_Range = nullptr;
    QTreeWidget* m_Lists[2];
    QPushButton* m_AddButtons[2];
    QPushButton* m_ModifyButtons[2];
    QPushButton* m_RemoveButtons[2];
};

class CPropertySheet_GPIs final : public CObjectPropertySheet
{
public:
    explicit CPropertySheet_GPIs(CMatrix_Document* document, QWidget* parent = nullptr);

    CPropertyPage_GPIsRanges* RangesPage() const { return m_Ranges; }
    CPropertyPage_GPIsGroups* GroupsPage() const { return m_Groups; }

private:
    CPropertyPage_GPIsRanges* m_Ranges;
    CPropertyPage_GPIsGroups* m_Groups;
};
