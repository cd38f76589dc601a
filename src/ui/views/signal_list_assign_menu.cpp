/*
 * Puts the assignment entries into a context menu and runs the commands they send back. The
 * entries come as plain data from signal_list_assign and become actions tied to a command target.
 * When one is triggered, its id is sorted by range into family, pool, tag-modifier or properties
 * work on the selected signals.
 */
#include "ui/views/signal_list_assign_menu.h"

#include <QAction>
#include <QMenu>

#include "app/editor/editor_commands.h"
#include "document/matrix_document.h"
#include "model/signal.h"
#include "ui/panel_editor/properties/object_properties.h"
#include "ui/views/signal_list_assign.h"
#include "ui/views/view.h"

namespace signal_list_assign_menu {

constexpr int32_t kHintModuleCreated = 57;

void AddItems(QMenu& submenu, QObject* context, ICommandTarget& target,
              const std::vector<signal_list_assign::SMenuItem>& items)
{
    for (const signal_list_assign::SMenuItem& item : items)
    {
        // This test must come first, since a separator has neither text nor a command to send.
        if (item.id == 0)
        {
            submenu.addSeparator();
            continue;
        }
        QAction* action = AddCommandAction(&submenu, context, target, item.text.c_str(), item.id);
        // The placeholder entries carry a real remove id, so disabling them is what keeps them
        // from sending it.
        action->setEnabled(item.enabled);
    }
}

}  // namespace signal_list_assign_menu

void AddSignalAssignMenus(QMenu& menu, QObject* context, ICommandTarget& target, CMatrix& root,
                          const std::vector<CmSignal*>& selected)
{
    using namespace signal_list_assign;
    QMenu* families = menu.addMenu("Signal Familie zuordnen");
    // The id is stored as data on the submenu's own entry; RunSignalAssignCommand does not accept
    // it as a command.
    families->menuAction()->setData(kAssignFamily);
    signal_list_assign_menu::AddItems(*families, context, target, FamilyMenu(root));
    QMenu* pools = menu.addMenu("Signal Pool zuweisen");
    pools->menuAction()->setData(kAssignPool);
    signal_list_assign_menu::AddItems(*pools, context, target, PoolMenu(root, selected));
    AddCommandAction(&menu, context, target, "TagModifier Module erstellen", kCreateTagModifiers);
    AddCommandAction(&menu, context, target, "Eigenschaften Anzeigen", kShowProperties);
}

bool RunSignalAssignCommand(uint32_t id, CMatrix_Document& document, CView* sender,
                            const std::vector<CmSignal*>& selected)
{
    using namespace signal_list_assign;
    // The whole range is claimed, including ids past the last family; ApplyFamily lets those
    // change nothing.
    const bool family = id >= kRemoveFamily && id <= kLastFamily;
    const bool pool = id >= kRemovePool && id <= kLastPool;
    if (!family && !pool && id != kCreateTagModifiers && id != kShowProperties)
        return false;
    // The command is reported as handled even with no selection. This also guards the call to
    // front() below.
    if (selected.empty())
        return true;
    if (id == kShowProperties)
    {
        OpenObjectProperties(sender, selected.front());
        return true;
    }
    CMatrix& root = document.GetMatrix();
    // The results of both Apply calls can be dropped, because the range test above has already
    // settled that the id belongs to them.
    if (family)
        ApplyFamily(root, id, selected);
    else if (pool)
        ApplyPool(root, id, selected);
    else if (CreateTagModifiers(root, selected) > 0)
    {
        // The document is marked here because CreateTagModifiers itself marks nothing; if every
        // signal already had a module, neither the mark nor the hint is sent.
        document.SetModifiedFlag(true);
        UpdateDocumentViewsNow(&document, sender, signal_list_assign_menu::kHintModuleCreated, nullptr);
    }
    return true;
}
