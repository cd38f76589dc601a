// The GPI code in the seams of the subsystems built before it: crosspoint bindings, the signals'
// GPI options and tally pulses, vBits, the transitory copies of presets, the repairs after
// loading, and a connection's "Status GPI" and "Enable GPO".

#include "timing/gpi_services.h"

#include <algorithm>
#include <vector>

#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "document/matrix_document.h"
#include "engine/queued_gpis.h"
#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/transitory_storage.h"
#include "model/vbit_information.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"

namespace gpi_services_detail {

// Yields -1 when AsGpiComponent gives null, so a caller may pass a component of another type
// without checking it first.
int32_t GpiDirection(CMatrix_Component* gpi)
{
    const CGpi* component = AsGpiComponent(gpi);
    return component ? component->GetDirection() : -1;
}

CMatrix_Component* FindBindingItem(CMatrix_Component* gpi, CMatrix_Component* object)
{
    CGpi* component = AsGpiComponent(gpi);
    return component ? component->FindTargetItem(object) : nullptr;
}

// Searches the GPI's input items, where FindBindingItem searches its target items. Two GPIs that
// drive each other stand in both lists, so swapping the two seams would return the wrong half of a
// link.
CMatrix_Component* FindSecondListItem(CMatrix_Component* gpi, CMatrix_Component* object)
{
    CGpi* component = AsGpiComponent(gpi);
    return component ? component->FindInputItem(object) : nullptr;
}

// Takes the raw level, which the GPI's "signalled when false" setting does not turn round; a
// component that is no GPI counts as inactive.
bool IsGpiActive(CMatrix_Component* gpi)
{
    const CGpi* component = AsGpiComponent(gpi);
    return component && component->GetRawState();
}

// An item of the target side gives null as well, so the caller meets only GPIs that read the
// object, not those that drive it.
CMatrix_Component* InputItemGpi(CComponent* referrer)
{
    const auto* item = dynamic_cast<const CGpi_Item*>(referrer);
    return item && item->IsInputItem() ? item->GetOwner() : nullptr;
}

CMatrix_Component* BoundObjectOf(CMatrix_Component* gpiItem)
{
    const auto* item = dynamic_cast<const CGpi_Item*>(gpiItem);
    return item ? item->GetTarget() : nullptr;
}

/// Every GPI with an input item on one of the signal's crosspoints (as their target) is
/// evaluated again, once each, in the order first met.
void PulseNodeGpis(CmSignal* signal, uint64_t time)
{
    if (!signal)
        return;
    // Filled under the lock and used after it. Items of GPIs A, B and A leave the list A, B, so A
    // is queued once.
    std::vector<CMatrix_Component*> gpis;
    {
        // The read lock covers the walk along the target chain only; this scope ends before
        // anything is queued, so the pulses are posted without it.
        CxLockGuard chains(&g_NodeChainLock, CxLockGuard::eLockRead);
        // Bounds the walk, so that it ends even if the links formed a ring.
        const size_t limit = CmNode::GetChainLimit(signal->GetMatrix());
        size_t walked = 0;
        for (CmNode* node = signal->GetFirstNodeAsTarget(); node && walked < limit;
             node = node->GetNextByTarget(), ++walked)
        {
            auto& bindings = node->GetOutputBindings();
            for (int i = 0; i < bindings.GetSize(); ++i)
            {
                const auto* item = dynamic_cast<const CGpi_Item*>(bindings.GetAt(i));
                CMatrix_Component* gpi = item ? item->GetOwner() : nullptr;
                if (gpi && std::find(gpis.begin(), gpis.end(), gpi) == gpis.end())
                    gpis.push_back(gpi);
            }
        }
    }
    for (CMatrix_Component* gpi : gpis)
        QueueGpiPulse(time, signal, gpi);
}

CMatrix_Component* FindGpi(CMatrix& root, RSN rsn) { return root.LookupRsnAs<CGpi>(rsn); }

// The result tells whether `state` and `time` were filled; for a component that is no GPI they
// stay as the caller left them.
bool GpiStateEntry(const CMatrix_Component* gpi, int32_t& state, uint64_t& time)
{
    const auto* component = dynamic_cast<const CGpi*>(gpi);
    return component && component->GetStateEntry(state, time);
}

// An invalid document reference gives no value, which the caller can tell from an output that is
// known to be clear.
std::optional<bool> IsGpoSet(uint32_t number)
{
    CDocRef document;
    if (!document.IsValid())
        return std::nullopt;
    return document->LookupGpiState(CGpi::kOutput, number)->IsSet() != 0;
}

}  // namespace gpi_services_detail

namespace gsv = gpi_services_detail;

SGpiSeams InstallGpiServices()
{
    SGpiSeams previous;
    // Setting an empty table is how the old one is read: the call hands it back. Until the second
    // call the seam is empty, so nothing may use it meanwhile. Working on a copy keeps the entries
    // that are not replaced here.
    CmNodeServices nodes = SetNodeServices({});
    previous.nodes = nodes;
    nodes.gpiDirection = &gsv::GpiDirection;
    nodes.findBindingItem = &gsv::FindBindingItem;
    nodes.findSecondListItem = &gsv::FindSecondListItem;
    SetNodeServices(nodes);

    CmSignalServices signals = GetSignalServices();
    previous.signals = signals;
    signals.isGpiActive = &gsv::IsGpiActive;
    signals.inputItemGpi = &gsv::InputItemGpi;
    SetSignalServices(signals);

    CmSignalStateServices state = GetSignalStateServices();
    previous.state = state;
    state.pulseNodeGpis = &gsv::PulseNodeGpis;
    SetSignalStateServices(state);

    CMatrix_VBitServices vbits = SetMatrixVBitServices({});
    previous.vbits = vbits;
    vbits.boundObjectOf = &gsv::BoundObjectOf;
    SetMatrixVBitServices(vbits);

    CTransitoryStorageServices storage = SetTransitoryStorageServices({});
    previous.storage = storage;
    storage.findGpi = &gsv::FindGpi;
    storage.gpiStateEntry = &gsv::GpiStateEntry;
    SetTransitoryStorageServices(storage);

    // This table is replaced whole, since both of its entries belong to the GPI code.
    previous.repairs = SetGpiRepairServices({&EnsureSystemGpi, &RepairGpiLinks});

    // Only one hook is exchanged; the others go back unchanged with the copy.
    CSerial_Admin::SHooks comm = CSerial_Admin::GetHooks();
    previous.statusGpi = comm.queueGpiChange;
    comm.queueGpiChange = [](uint32_t gpi, bool value, const std::string& name) {
        QueueGpiChange(nullptr, CGpi::kInput, gpi, value ? eeGpiValue_Set : eeGpiValue_Clear, name, 0);
    };
    CSerial_Admin::SetHooks(std::move(comm));
    previous.gpoQuery = CConnection::SetGpoStateQuery(&gsv::IsGpoSet);
    return previous;
}

// Writes whole tables back, so other entries changed since the install are lost too, and nested
// installs must be undone in reverse order.
void RestoreGpiServices(const SGpiSeams& previous)
{
    SetNodeServices(previous.nodes);
    SetSignalServices(previous.signals);
    SetSignalStateServices(previous.state);
    SetMatrixVBitServices(previous.vbits);
    SetTransitoryStorageServices(previous.storage);
    SetGpiRepairServices(previous.repairs);
    // The hooks are read afresh, so those that others have set since the install survive; only the
    // status hook goes back.
    CSerial_Admin::SHooks comm = CSerial_Admin::GetHooks();
    comm.queueGpiChange = previous.statusGpi;
    CSerial_Admin::SetHooks(std::move(comm));
    CConnection::SetGpoStateQuery(previous.gpoQuery);
}
