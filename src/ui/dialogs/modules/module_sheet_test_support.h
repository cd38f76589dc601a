// Test helpers for the module sheet in the running program.
#pragma once

#include <string>

#include "ui/dialogs/modules/module_sheet.h"
#include "ui/views/module_tree_view.h"

namespace module_sheet_test {

/// "Create Module" in the module tree's frame, the kind chosen and Next pressed: the kind page
/// (null when a step failed).
template <class Page>
Page* StartWizard(CView_ModuleTree& tree, const std::string& kind)
{
    if (!tree.GetParentFrame()->OnCommand(module_tree_command::kCreate) || !tree.GetOpenSheet())
        return nullptr;
    CPropertySheet_Module* sheet = tree.GetOpenSheet();
    if (!sheet->isVisible() || !sheet->SelectPage().SelectKind(kind) || !sheet->Next())
        return nullptr;
    return dynamic_cast<Page*>(sheet->KindPage());
}

}  // namespace module_sheet_test
