// The modules window: CView_ModuleTree lists the configuration's logic modules by kind and
// deletes them; CView_ModuleDescription beside it shows "Nothing Selected..." while no module
// is selected in the tree of its frame. A module being deleted (hint 24) leaves every tree and
// description before it goes.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QTreeWidget>

#include <cstdint>

#include "app/editor/editor_commands.h"
#include "ui/views/module_tree_rows.h"
#include "ui/views/view.h"

class CModule;
class CPropertySheet_Module;

namespace module_tree_command {
constexpr uint32_t kCreate = 23852;
constexpr uint32_t kProperties = 23541;
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kNewWindow = 57648;
}  // namespace module_tree_command

class CView_ModuleTree final : public CView, public ICommandTarget
{
public:
    CView_ModuleTree();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    /// Not while its module sheet is open (the sheet comes to the front, message 532).
    bool CanClose() override;

    /// Opens the module sheet modelessly (null: a new module); one at a time.
    CPropertySheet_Module* OpenSheet(CModule* module);
    CPropertySheet_Module* GetOpenSheet() const { return m_pSheet; }
    /// The context menu: "Modul &Anlegen", and on a module its properties and "Modul &Entfernen".
    QMenu* BuildContextMenu(CModule* module);

    CModule* GetSelectedModule() const { return m_pSelected; }
    /// Selects the module's item (its kind expanded); false when it is not listed.
    bool SelectModule(const CModule* module);
    QTreeWidget* Tree() const { return m_Tree; }
    const CModuleTreeRows& Rows() const { return m_Rows; }

private:
    void Fill();
    void FillWithout(const CMatrix_Component* leaving);
    void OnSelectionChanged();
    void DeleteSelected();

    CModuleTreeRows m_Rows;
    QTreeWidget* m_Tree = nullptr;
    CModule* m_pSelected = nullptr;
    CPropertySheet_Module* m_pSheet = nullptr;  // forgotten on hint 1000
    QPointer<QMenu> m_pMenu;
};

/// Also the alarm window's description (CView_AlarmDescription).
class CView_ModuleDescription : public CView
{
public:
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    CModule* GetShownModule() const { return m_pShown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CModule* m_pShown = nullptr;
};

/// Registers both views (the editor's start-up).
void RegisterModuleViews();

// The items both module trees (modules and alarm windows) show.
namespace module_tree_items {
/// The module an item carries (null for a kind item and for none).
CModule* ModuleOf(const QTreeWidgetItem* item);
/// `tree` emptied and filled from `rows`: an item per kind, under it an item per module with
/// the module as data, each with the module picture; `editable`: a label edit may start on a
/// module item. The item of `find`, or null.
QTreeWidgetItem* Fill(QTreeWidget& tree, const CModuleTreeRows& rows, bool editable, const CModule* find);
/// Selects the module's item, its kind expanded; false when it is not listed.
bool Select(QTreeWidget& tree, const CModuleTreeRows& rows, const CModule* module);
/// Deletes a module: hint 24 tells the other windows first (they let go of it), then it leaves
/// the list under the engine lock and is parked for the deferred deletion (it may be running);
/// the document is marked modified.
void DeleteModule(CMatrix_Document& document, CView* sender, CModule* module);
}  // namespace module_tree_items
