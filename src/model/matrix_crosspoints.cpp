// CMatrix: views, crosspoint nodes and the crosspoint permission tests of the connect engine.

#include <unordered_set>

#include "core/trace.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "model/unstored_serial.h"
#include "model/view_information.h"

CxReadWriteLockObject g_NodeChainLock;

namespace {

/// The debug-flag topic "Connects".
constexpr uint32_t kTraceConnectsMask = 2;

using NextLink = CmNode* (CmNode::*)() const;

/// The first node of the chain from `head` along `next` for which `match` holds, or null. Ends
/// (null) at the root's chain limit, so a damaged chain cannot loop.
template <class Match>
CmNode* FindInChain(CmNode* head, NextLink next, size_t limit, Match match)
{
    size_t steps = 0;
    for (CmNode* node = head; node && steps++ < limit; node = (node->*next)())
        if (match(node))
            return node;
    return nullptr;
}

/// Links `node` into a chain ordered by position: before the first node whose position is
/// larger (a node without position is passed over), so equal positions keep arrival order.
void LinkOrdered(CmNode* head, CmNode* node, int32_t position, NextLink next, void (CmNode::*setNext)(CmNode*),
                 int32_t (*positionOf)(const CmNode*), size_t limit, CmSignal* owner,
                 void (CmSignal::*setHead)(CmNode*))
{
    CmNode* previous = nullptr;
    CmNode* after = FindInChain(head, next, limit, [&](CmNode* candidate) {
        const int32_t key = positionOf(candidate);
        if (key >= 0 && key > position)
            return true;
        previous = candidate;
        return false;
    });
    (node->*setNext)(after);
    if (previous)
        (previous->*setNext)(node);
    else
        (owner->*setHead)(node);
}

int32_t TargetPositionOf(const CmNode* node) { return CmNode::GetChainPosition(node->GetTarget(), true); }
int32_t SourcePositionOf(const CmNode* node) { return CmNode::GetChainPosition(node->GetSource(), false); }

/// One of the signal's layer entries is placed on its layer.
bool HasActiveLink(CmSignal* signal)
{
    CComponentPointerArray<CmSignal_LayerInfo>& infos = signal->GetLayerInfos();
    for (int i = 0; i < infos.GetSize(); ++i)
        if (const CmSignal_LayerInfo* info = infos.GetAt(i); info && info->HasActiveLink())
            return true;
    return false;
}

/// The source lists the target's layer among its layer entries; a source of virtual kind also
/// a layer with the same pool information.
bool HasLayerEntryFor(CmSignal* source, CmSignal* target)
{
    CmLayer* layer = target->GetLayer();
    if (!layer)
        return false;
    if (source->GetLayerInfo(layer))
        return true;
    CMatrix_Component* poolInformation = layer->GetPoolInformation();
    if (!poolInformation || !source->IsSwitchedVirtual())
        return false;
    CComponentPointerArray<CmSignal_LayerInfo>& infos = source->GetLayerInfos();
    for (int i = 0; i < infos.GetSize(); ++i)
        if (const CmSignal_LayerInfo* info = infos.GetAt(i);
            info && info->GetLayer() && info->GetLayer()->GetPoolInformation() == poolInformation)
            return true;
    return false;
}

/// The target accepts the source through the source's layer entries (their pool tags).
bool AcceptsThroughLayerEntries(CmSignal* target, CmSignal* source) { return target->MatchesTagsOf(source); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Identifiers

CMatrix_Component* CMatrix::ResolveComponentPlaceholder(std::unique_ptr<IComponentPlaceholder> placeholder)
{
    return placeholder ? ResolveComponentPlaceholder(*placeholder) : nullptr;
}

CMatrix_Component* CMatrix::ResolveComponentPlaceholder(const IComponentPlaceholder& placeholder)
{
    if (placeholder.GetConfigurationIdentity() != GetConfigurationId())
        return nullptr;
    return LookupComponent(placeholder.GetComponentRsn());
}

// ---------------------------------------------------------------------------------------------
// Views

CMatrix_ViewInformation* CMatrix::GetViewInformation(int layerIndex)
{
    if (layerIndex == -1)
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        if (!m_pMasterView)
            m_pMasterView = std::make_unique<CMatrix_ViewInformation>(&m_Commissioner);
        return m_pMasterView.get();
    }
    auto* layer = DynamicDowncast<CmLayer>(GetLayerAt(layerIndex));
    return layer ? dynamic_cast<CMatrix_ViewInformation*>(layer->BuildViewInformation()) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Nodes

CmNode* CMatrix::FindNode(CmSignal* target, CmSignal* source)
{
    if (!target || !source)
        return nullptr;
    CxLockGuard chains(&g_NodeChainLock, CxLockGuard::eLockRead);
    return FindInChain(source->GetFirstNodeAsSource(), &CmNode::GetNextBySource, CmNode::GetChainLimit(this),
                       [target](CmNode* node) { return node->GetTarget() == target; });
}

CmNode* CMatrix::FindNodeAtCell(int targetPosition, int sourcePosition)
{
    CMatrix_ViewInformation* view = GetViewInformation(-1);
    return FindNode(view->GetSecondEdgeSignal(targetPosition), view->GetFirstEdgeSignal(sourcePosition));
}

CmNode* CMatrix::GetOrCreateNodeAtCell(int targetPosition, int sourcePosition)
{
    CMatrix_ViewInformation* view = GetViewInformation(-1);
    if (targetPosition < 0 || targetPosition >= view->GetTargetCount() || sourcePosition < 0 ||
        sourcePosition >= view->GetSourceCount())
        return nullptr;
    CmSignal* target = view->GetSecondEdgeSignal(targetPosition);
    CmSignal* source = view->GetFirstEdgeSignal(sourcePosition);
    if (!target || !source)
        return nullptr;
    return FindOrCreateNode(target, source);
}

CmNode* CMatrix::FindOrCreateNode(CmSignal* target, CmSignal* source)
{
    if (!target || !source)
        return nullptr;
    const size_t limit = CmNode::GetChainLimit(this);
    auto findInSourceChain = [&]() {
        return FindInChain(source->GetFirstNodeAsSource(), &CmNode::GetNextBySource, limit,
                           [target](CmNode* node) { return node->GetTarget() == target; });
    };

    CmNode* found = nullptr;
    {
        CxLockGuard chains(&g_NodeChainLock, CxLockGuard::eLockRead);
        found = findInSourceChain();
        if (found && found->GetSource() == source)
            return found;
    }
    // A node of this target in the source's chain that joins another source is stale.
    if (found)
        found->Unlink();

    // The node is made and given its signals outside the chain lock (both reach into the
    // root's registers and the signals); only the linking is serialised.
    // A crosspoint is not stored: its number leaves the counter the file keeps.
    CmNode* node = nullptr;
    {
        CUnstoredSerialScope unstored;
        node = new CmNode(&m_Commissioner);
    }
    node->SetSource(source);
    node->SetTarget(target);
    CmNode* winner = node;
    {
        CxLockGuard chains(&g_NodeChainLock, CxLockGuard::eLockWrite);
        if (CmNode* other = findInSourceChain(); other && other->GetSource() == source)
        {
            winner = other;  // another thread linked the pair meanwhile
        }
        else
        {
            LinkOrdered(source->GetFirstNodeAsSource(), node, CmNode::GetChainPosition(target, true),
                        &CmNode::GetNextBySource, &CmNode::SetNextBySource, &TargetPositionOf, limit, source,
                        &CmSignal::SetFirstNodeAsSource);
            LinkOrdered(target->GetFirstNodeAsTarget(), node, CmNode::GetChainPosition(source, false),
                        &CmNode::GetNextByTarget, &CmNode::SetNextByTarget, &SourcePositionOf, limit, target,
                        &CmSignal::SetFirstNodeAsTarget);
        }
    }
    if (winner != node)
        node->Delete();
    return winner;
}

// ---------------------------------------------------------------------------------------------
// Crosspoint permissions

bool CMatrix::CanRoute(CmSignal* target, CmSignal* source)
{
    if (!target || !source || !target->GetLayer() || !HasActiveLink(source))
        return false;
    if (target == source)
        return !target->IsNoLoopback();
    if (target->FailsLabelMatch(source))
        return false;
    if (!target->IsOnLayerOf(source) && !HasLayerEntryFor(source, target))
        return false;
    const CmNode* node = FindNode(target, source);
    return !node || node->IsAllowed();
}

bool CMatrix::CanConnectDirect(CmSignal* target, CmSignal* source, bool honourRestrictions)
{
    if (!target || !source || !target->GetLayer() || !HasActiveLink(source))
        return false;
    if (target == source)
        return !target->IsNoLoopback();
    if (target->IsPoolHandleSignal() || source->IsPoolHandleSignal())
        return true;

    // Up the chain of virtual signals to the signal that really feeds.
    CmSignal* reached = source;
    std::unordered_set<const CmSignal*> visited;
    while (reached->IsSwitchedVirtual() && visited.insert(reached).second)
    {
        if (honourRestrictions && !AcceptsThroughLayerEntries(target, reached))
            return false;
        CmSignal* next = reached->GetUpstreamSource();
        if (!next && !reached->IsTarget())
            next = target->GetDisconnectSource();
        if (!next)
            break;
        reached = next;
    }
    // A plain signal whose pool inserts hold a route is reached through them, not directly.
    if (honourRestrictions && reached->IsPlainSignalWithOption())
    {
        TraceIf(kTraceConnectsMask, "\v-- Failed:  %s <== %s - %s is switched through its pool inserts\v",
                target->GetDecoratedName().c_str(), source->GetDecoratedName().c_str(), reached->GetDecoratedName().c_str());
        return false;
    }
    if (honourRestrictions && CMatrix_SignalPool::IsPoolEntryInUse(reached, target))
    {
        TraceIf(kTraceConnectsMask, "\v-- Failed:  %s <== %s - Pool entry %s is in use\v", target->GetDecoratedName().c_str(),
                source->GetDecoratedName().c_str(), reached->GetDecoratedName().c_str());
        return false;
    }

    if (reached == target)
        return !target->IsNoLoopback();
    if (!HasActiveLink(reached))
        return false;
    if (target->IsOnLayerOf(reached))
    {
        if (const CmNode* node = FindNode(target, reached); node && !node->IsAllowed())
            return false;
        return !honourRestrictions || AcceptsThroughLayerEntries(target, reached);
    }
    if ((target->IsSwitchedVirtual() || reached->IsSwitchedVirtual() || reached != source) &&
        HasLayerEntryFor(reached, target))
    {
        const CmNode* node = FindNode(target, reached);
        return !node || node->IsAllowed();
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The connect tests of the signals and pools

bool CMatrix::CanConnect(CmSignal* target, CmSignal* source)
{
    if (!target || !source || !target->IsTarget() || !source->IsSource())
        return false;
    if (target == source)
        return !target->IsNoLoopback();
    if (!target->IsOnLayerOf(source))
        return false;
    const CmNode* node = FindNode(target, source);
    return !node || node->IsAllowed();
}

bool CMatrix::CanReach(CmSignal* target, CmSignal* source, bool strict)
{
    if (!target || !source || !target->IsTarget() || !source->IsSource())
        return false;
    if (target->IsPoolHandleSignal() || source->IsPoolHandleSignal())
        return true;
    std::unordered_set<const CmSignal*> visited;
    for (CmSignal* feeding = source; feeding && visited.insert(feeding).second; feeding = feeding->GetUpstreamSource())
    {
        const bool feeds = strict ? CanConnect(target, feeding)
                                  : target->IsOnLayerOf(feeding) || target->IsOnLinkedLayer(feeding);
        if (feeds)
            return true;
    }
    return false;
}

bool CMatrix::CanConnectThroughChain(CmSignal* target, CmSignal* source, int32_t /*flag*/)
{
    if (!target || !source)
        return false;
    if (target->IsPoolHandleSignal() || source->IsPoolHandleSignal())
        return true;
    std::unordered_set<const CmSignal*> visited;
    CmSignal* reached = source;
    while (reached->IsSwitchedVirtual() && visited.insert(reached).second)
    {
        CmSignal* upstream = reached->GetUpstreamSource();
        if (!upstream)
            break;
        reached = upstream;
    }
    return CanConnect(target, reached);
}
