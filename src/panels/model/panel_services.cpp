/*
 * Answers the matrix root's and the component commands' questions about panels through four plain
 * function pointers. The callbacks narrow the component they get with DynamicDowncast, and a
 * failed cast gives 0, false or no action. InstallPanelServices enters them into the two service
 * tables.
 */
#include "panels/model/panel_services.h"

#include "model/component_command.h"
#include "model/matrix.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"

namespace panel_services_detail {

int PanelNumberOf(const CMatrix_Component* component)
{
    const auto* panel = DynamicDowncast<CPanel>(const_cast<CMatrix_Component*>(component));
    return panel ? panel->GetPanelNumber() : 0;
}

void SetPanelNumber(CMatrix_Component* component, int number)
{
    if (auto* panel = DynamicDowncast<CPanel>(component))
        panel->SetPanelNumber(number);
}

bool IsPanelButton(CMatrix_Component* component) { return DynamicDowncast<CPanel_Button>(component) != nullptr; }

bool IsPanelTransfer(CMatrix_Component* parent)
{
    const auto* key = DynamicDowncast<CPanel_Button>(parent);
    const CPanel* panel = key ? key->GetPanel() : nullptr;
    return panel && panel->IsDetached();
}

}  // namespace panel_services_detail

void InstallPanelServices()
{
    // The setter returns the table it replaces, so swapping in an empty one is how the current
    // table is read. Its other entries are kept and go back with the second call.
    CMatrix_RootServices root = SetMatrixRootServices({});
    root.panelNumberOf = &panel_services_detail::PanelNumberOf;
    root.setPanelNumber = &panel_services_detail::SetPanelNumber;
    SetMatrixRootServices(root);

    CMatrix_ComponentCommandServices commands = GetComponentCommandServices();
    commands.isPanelButton = &panel_services_detail::IsPanelButton;
    commands.isPanelTransfer = &panel_services_detail::IsPanelTransfer;
    SetComponentCommandServices(commands);
}
