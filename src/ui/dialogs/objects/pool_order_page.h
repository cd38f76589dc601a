// CPropertyPage_PoolInformation ("Pooling"): the configuration's pool orders, one tab each, the
// order list of the current one and the configuration's signal pools to insert. Unlike the
// sheet's other pages it changes the configuration at once (under the engine lock); Cancel does
// not undo it.
#pragma once

#include "ui/dialogs/objects/matrix_sheet.h"
#include "ui/dialogs/objects/pool_order_rules.h"

class QListWidget;
class QPushButton;
class QTabBar;
class QTreeWidget;
class CMatrix_PoolInformation;
class CMatrix_SignalPool;

class CPropertyPage_PoolInformation final : public CMatrixSheetPage
{
public:
    CPropertyPage_PoolInformation(CMatrix_Document* document, IUserInterface* ui, QWidget* parent);
    bool Save(SSystemSettings&) override { return true; }

    QTabBar* Tabs() const { return m_Tabs; }
    QTreeWidget* OrderList() const { return m_Order; }
    QListWidget* AvailablePools() const { return m_Pools; }
    CMatrix_PoolInformation* Current() const { return m_Current; }
    const SPoolOrderLayout& Shown() const { return m_Layout; }
    void SelectRow(int row);

    void OnInsert();
    void OnRemove();
    void OnAdd();
    void OnRename();
    void OnDelete();
    /// "Manage Pools": the signal pool manager with the chosen pool, then the pools again.
    void OnManagePools();

private:
    std::vector<const CMatrix_PoolInformation*> All() const;
    void FillTabs();
    void FillPools();
    void ShowCurrent();
    void Message(const char* text);

    CMatrix_Document* m_Document;
    IUserInterface* m_Ui;
    CMatrix_PoolInformation* m_Current = nullptr;
    CMatrix_SignalPool* m_Chosen = nullptr;
    SPoolOrderLayout m_Layout;
    QTabBar* m_Tabs;
    QTreeWidget* m_Order;
    QListWidget* m_Pools;
    QPushButton* m_Insert;
    QPushButton* m_Remove;
    QPushButton* m_Rename;
    QPushButton* m_Delete;
};

/// The pooling page alone in a sheet of its own, which the layer dialog's "<Edit...>" opens;
/// afterwards the layer takes the pool order current in it.
class CPropertySheet_PoolEditor final : public QDialog
{
public:
    CPropertySheet_PoolEditor(CMatrix_Document* document, IUserInterface* ui, QWidget* parent = nullptr);
    CPropertyPage_PoolInformation* Page() const { return m_Page; }

private:
    CPropertyPage_PoolInformation* m_Page;
};
