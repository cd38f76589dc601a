/*
 * Connects gadget parameters with the model and the panels through replaceable function pointers.
 * InstallGadgetServices hands the model three functions that answer only for a CGadget_Parameter
 * or fall back when given something else. In the other direction, SetGadgetPanelServices stores
 * the panels' functions here and GetGadgetPanelServices reads them back as a set. Those pointers
 * start as null, so a reader has to expect an entry that is not installed.
 */
#include "gadgets/gadget_services.h"

#include <atomic>

#include "core/seam_registry.h"
#include "gadgets/gadget_parameter.h"
#include "model/component_command.h"
#include "model/matrix.h"
#include "model/meta_object.h"
#include "model/transitory_storage.h"

namespace gadget_services_detail {

std::atomic<CMatrix_Component* (*)(CMatrix_Component*)> g_SelectedTargetOfKey{nullptr};
std::atomic<void (*)(CMatrix_Component*, CGadget_Parameter*, int32_t)> g_StreamValue{nullptr};
std::atomic<void (*)(CMatrix_Component*, CGadget_Parameter*, const uint8_t*, size_t)> g_StreamOctets{nullptr};

// A parameter without a description is captioned by its name. Any other component, and null too
// since the cast then gives null, goes to DisplayNameOf.
std::string ParameterCaption(const CMatrix_Component* component)
{
    const auto* parameter = dynamic_cast<const CGadget_Parameter*>(component);
    if (!parameter)
        return CMatrix_Component::DisplayNameOf(component);
    const std::string description = parameter->GetDescriptionText();
    return description.empty() ? parameter->GetName() : description;
}

bool ParameterHasEnumeration(CMatrix_Component* component)
{
    const auto* parameter = dynamic_cast<const CGadget_Parameter*>(component);
    return parameter && parameter->HasEnumeration();
}

CMatrix_Component* FindParameter(CMatrix& root, RSN rsn)
{
    return root.LookupRsnAs<CGadget_Parameter>(rsn);
}

}  // namespace gadget_services_detail

MV_SEAM("CGadgetPanelServices.selectedTargetOfKey", gadget_services_detail::g_SelectedTargetOfKey);
MV_SEAM("CGadgetPanelServices.streamValue", gadget_services_detail::g_StreamValue);
MV_SEAM("CGadgetPanelServices.streamOctets", gadget_services_detail::g_StreamOctets);

CGadgetPanelServices SetGadgetPanelServices(const CGadgetPanelServices& services)
{
    using namespace gadget_services_detail;
    CGadgetPanelServices previous;
    previous.selectedTargetOfKey = g_SelectedTargetOfKey.exchange(services.selectedTargetOfKey);
    previous.streamValue = g_StreamValue.exchange(services.streamValue);
    previous.streamOctets = g_StreamOctets.exchange(services.streamOctets);
    return previous;
}

CGadgetPanelServices GetGadgetPanelServices()
{
    using namespace gadget_services_detail;
    return {g_SelectedTargetOfKey.load(), g_StreamValue.load(), g_StreamOctets.load()};
}

void InstallGadgetServices()
{
    using namespace gadget_services_detail;
    CmAssociatedServices associated;
    associated.parameterCaption = &ParameterCaption;
    SetAssociatedServices(associated);

    // Read, change one entry and write back, so the other command services stay as they were.
    CMatrix_ComponentCommandServices commands = GetComponentCommandServices();
    commands.hasEnumeration = &ParameterHasEnumeration;
    SetComponentCommandServices(commands);

    // Swapping in an empty set is how the current one is obtained; the second call puts it back
    // with the look-up added.
    CTransitoryStorageServices storage = SetTransitoryStorageServices({});
    storage.findGadgetParameter = &FindParameter;
    SetTransitoryStorageServices(storage);
}
