// Signal paths of the visual links a panel shows: the chain of sources feeding each linked
// signal, hop by hop, with the pseudo devices it passes; sent inside the render message and
// sent again shortly after any signal of a path changed its source.
//
//     0x1028 path (value 0)
//       0x1021 the signal (empty for the default path)
//       0x2013 i  source chain of entry i     0x2014 i  upstream chain of entry i
//         [0x4008 1: reached by the continuation step]
//         0x1026 hop (the signal)
//           0x1029 / 0x102A  target- / source-kind pseudo device of which the hop is the main signal
//             0x1025 k  slot k: 0x1021 target or 0x1023 source, 0x2116 name (first time in the path)

#include <algorithm>
#include <unordered_set>

#include "comm/express.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "document/matrix_document.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "panels/link/panel_link.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"

namespace panel_link_paths_detail {

enum ETag : uint16_t
{
    eeTag_Path = 0x1028,
    eeTag_PathSignal = 0x1021,
    eeTag_SourceChain = 0x2013,
    eeTag_UpstreamChain = 0x2014,
    eeTag_Continued = 0x4008,
    eeTag_Hop = 0x1026,
    eeTag_TargetDevice = 0x1029,
    eeTag_SourceDevice = 0x102A,
    eeTag_Slot = 0x1025,
    eeTag_SlotTarget = 0x1021,
    eeTag_SlotSource = 0x1023,
    eeTag_SlotName = 0x2116,
};

/// One chain side of a path: the signals emitted on it and the pseudo-device sources waiting for
/// the continuation step.
struct SSide
{
    std::unordered_set<const CmSignal*> emitted;
    std::vector<CmSignal*> pending;
};

/// What the whole path shares while it is built.
struct SPath
{
    CSerial_S101_Slave_tqzPanel* driver = nullptr;
    std::vector<CmSignal*> list;
    std::unordered_set<int> named;
    SSide source;
    SSide upstream;

    void Append(CmSignal* signal)
    {
        if (signal && std::find(list.begin(), list.end(), signal) == list.end())
        {
            list.push_back(signal);
            driver->WatchPathSignal(signal);
        }
    }
};

CMatrix_PseudoDevice* DeviceOf(CMatrix_Component* device) { return dynamic_cast<CMatrix_PseudoDevice*>(device); }

/// The occupied slots of a device under `node`; their signals join the path.
void AddDeviceSlots(CExpressNode& node, CMatrix_PseudoDevice& device, SPath& path, SSide& side)
{
    for (int k = 0; k < CMatrix_PseudoDevice::kSlotCount; ++k)
    {
        CmSignal* target = device.GetTargetAt(k);
        CmSignal* source = target ? nullptr : device.GetSourceAt(k);
        CmSignal* signal = target ? target : source;
        if (!signal)
            continue;
        auto* slot = new CExpressNode(&node, eeTag_Slot, static_cast<uint32_t>(k));
        if (target)
            slot->AddComponentReference(eeTag_SlotTarget, target);
        else
        {
            slot->AddComponentReference(eeTag_SlotSource, source);
            if (std::find(side.pending.begin(), side.pending.end(), source) == side.pending.end())
                side.pending.push_back(source);
        }
        node.AddReferencedComponent(signal);
        path.driver->WatchPathSignal(signal);
        if (path.named.insert(k).second)
            slot->AddText(eeTag_SlotName, CMatrix_PseudoDevice::GetSlotName(k).value_or(std::string()));
        path.Append(signal);
    }
}

/// One hop of a chain under `chain`.
void AddHop(CExpressNode& chain, CmSignal* hop, int hopIndex, SPath& path, SSide& side)
{
    auto* node = new CExpressNode(&chain, eeTag_Hop, hop);
    if (!side.emitted.insert(hop).second)
        return;
    node->AddReferencedComponent(hop);
    path.driver->WatchPathSignal(hop);
    CMatrix_PseudoDevice* target = DeviceOf(hop->GetTargetDevice());
    if (target && target->IsTargetDevice() && target->GetMainSignal() == hop)
        AddDeviceSlots(*new CExpressNode(node, eeTag_TargetDevice, hop), *target, path, side);
    CMatrix_PseudoDevice* source = DeviceOf(hop->GetSourceDevice());
    if (hopIndex > 0 && source && source->IsSourceDevice() && source->GetMainSignal() == hop)
        AddDeviceSlots(*new CExpressNode(node, eeTag_SourceDevice, hop), *source, path, side);
}

/// The next hop of the source chain: the source, else (switch-restricted) the upstream source.
CmSignal* NextSource(CmSignal* signal)
{
    if (CmSignal* source = signal->GetSource())
        return source;
    return signal->IsSwitchOnlyViaBlind() ? signal->GetUpstreamSource() : nullptr;
}

}  // namespace panel_link_paths_detail

void CSerial_S101_Slave_tqzPanel::WatchPathSignal(const CmSignal* signal)
{
    if (signal)
        m_mapSignals.insert(signal);
}

bool CSerial_S101_Slave_tqzPanel::IsPathSignal(const CmSignal* signal) const
{
    return m_mapSignals.count(signal) != 0;
}

void CSerial_S101_Slave_tqzPanel::AddSignalPath(CExpress& tree, CmSignal* signal, bool isDefault)
{
    using namespace panel_link_paths_detail;
    TraceHighlighted("\vSendPath: %s%s\v", CMatrix_Component::Describe(signal).c_str(), isDefault ? " (default)" : "");
    auto* pathNode = new CExpressNode(&tree, eeTag_Path, 0u);
    pathNode->AddComponentReference(eeTag_PathSignal, isDefault ? nullptr : signal);
    SPath path;
    path.driver = this;
    path.Append(signal);
    bool continued = false;
    for (size_t i = 0; i < path.list.size(); ++i)
    {
        CmSignal* x = path.list[i];
        auto* sourceChain = new CExpressNode(pathNode, eeTag_SourceChain, static_cast<uint32_t>(i));
        auto* upstreamChain = new CExpressNode(pathNode, eeTag_UpstreamChain, static_cast<uint32_t>(i));
        if (continued)
        {
            sourceChain->AddByte(eeTag_Continued, 1);
            upstreamChain->AddByte(eeTag_Continued, 1);
        }
        CmSignal* u = x;
        CmSignal* c = x;
        std::unordered_set<const CmSignal*> visitedU;
        std::unordered_set<const CmSignal*> visitedC;
        for (int j = 0; u || c; ++j)
        {
            if (u)
                AddHop(*upstreamChain, u, j, path, path.upstream);
            if (c)
                AddHop(*sourceChain, c, j, path, path.source);
            c = c && visitedC.insert(c).second ? NextSource(c) : nullptr;
            u = u && visitedU.insert(u).second ? u->GetUpstreamSource() : nullptr;
        }
        if (i + 1 == path.list.size())
        {
            // The continuation step: the pending pseudo-device sources carry the path on.
            for (CmSignal* pending : path.upstream.pending)
                if (std::find(path.source.pending.begin(), path.source.pending.end(), pending) ==
                    path.source.pending.end())
                    path.source.pending.push_back(pending);
            for (CmSignal* pending : path.source.pending)
                path.Append(pending);
            path.upstream.pending.clear();
            path.source.pending.clear();
            continued = true;
        }
    }
}

void CSerial_S101_Slave_tqzPanel::RenderVisualLinks(CExpress& tree, CPanel_Context& context, CPanel& panel,
                                                    CmSignal* defaultTarget)
{
    if (!panel.HasLinkedViews())
        return;
    const std::vector<CPanelPage_Item*> shown = CollectShownPageItems(context, panel).items;
    std::vector<const CmSignal*> handled;
    bool defaultSent = false;
    for (CPanelPage_Item* item : shown)
    {
        CmSignal* first = nullptr;
        CmSignal* second = nullptr;
        if (!item->GetVisualLinkSignals(first, second))
            continue;
        CmSignal* signal = first ? first : second;
        if (signal)
        {
            if (std::find(handled.begin(), handled.end(), signal) == handled.end())
            {
                handled.push_back(signal);
                AddSignalPath(tree, signal, false);
            }
        }
        else if (!std::exchange(defaultSent, true))
            AddSignalPath(tree, defaultTarget, true);
    }
}

void CSerial_S101_Slave_tqzPanel::OnTargetChanged(CmSignal* signal)
{
    CDocRef document;
    CPanel_Context* context = UpdateContext();
    CPanel* panel = context ? context->GetPanel() : nullptr;
    if (!signal || !panel || !panel->HasLinkedViews())
        return;
    CExpress tree;
    signal->ExportExpress(&tree);
    {
        // Described just now: the export below does not describe it again.
        std::lock_guard hold(m_lockExported);
        m_mapExported[signal] = signal->GetChangeCount();
    }
    if (IsPathSignal(signal))
    {
        if (m_nForceRender == 0)
            m_tForceRender = GetPreciseTime();
        ++m_nForceRender;
    }
    ExportReferencedComponents(tree);
    SendRenderMessage(tree);
}
