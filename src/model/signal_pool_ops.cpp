// Pool operations of a signal: making the pool-handle signals of its handles, and the two
// maintenance commands that clear pool routes.
//
// Both commands walk the targets fed by a signal (the fed-by-upstream lists of the run-time
// state), trace what they find and queue disconnect or connect requests; they change nothing
// directly. Every walk keeps a visited set, so cycles are walked once; the depth only indents
// the trace lines.
//
//     reset of outputs   held member -> own handles' output signals -> ... -> real targets:
//                        disconnect the real targets (or, when there are none, the output
//                        signals and their members)
//     reset of input     signal fed through an input side -> ... -> output sides and real
//                        targets: disconnect the outputs and their members, ask the real
//                        targets to take their origin source again (rerouted)
//     prune              own handles' output signals -> users; a handle without users gives
//                        back its output signal and pool member
#include <algorithm>
#include <string>
#include <vector>

#include "core/trace.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"

namespace {

/// View hint of a new pool-handle signal.
constexpr int32_t kViewHintNewSignal = 8;
/// Flag word of the reconnect requests after a reset of a pool input (reroute).
constexpr uint32_t kRerouteFlags = 0x100;
/// Indentation of trace lines, at most this many blanks.
constexpr int kMaxIndent = 110;
/// Walks stop this deep (a guard against corrupted links; real chains are short).
constexpr int kMaxWalkDepth = 1000;
/// Separator of the three parts of a pool-handle signal's name (U+222B).
constexpr const char* kNameSeparator = "\xE2\x88\xAB";

constexpr int32_t kInputSide = CmSignal_LayerInfoPoolHandle::kInputSide;
constexpr int32_t kOutputSide = CmSignal_LayerInfoPoolHandle::kOutputSide;

std::string GetIndentBlanks(int depth) { return std::string(static_cast<size_t>(std::clamp(depth, 0, kMaxIndent)), ' '); }

std::string Describe(const CMatrix_Component* component) { return CMatrix_Component::Describe(component); }

bool IsKind(const CmSignal* signal, int32_t kind) { return signal && signal->GetPoolHandleKind() == kind; }

CmSignal_LayerInfoPoolHandle* HandleOf(const CmSignal* signal)
{
    return signal ? static_cast<CmSignal_LayerInfoPoolHandle*>(signal->GetPoolHandle()) : nullptr;
}

/// The targets whose upstream source is `signal`, in list order.
std::vector<CmSignal*> FedByUpstream(CmSignal* signal)
{
    std::vector<CmSignal*> targets;
    for (CmSignal_State* state : signal->GetState()->GetFedByList(true))
        if (CmSignal* target = state ? state->GetSignal() : nullptr)
            targets.push_back(target);
    return targets;
}

/// Calls `each` for every pool handle of every layer info of `signal`, in order.
template <class Each>
void ForEachPoolHandle(CmSignal* signal, Each&& each)
{
    for (const auto& infoSlot : signal->GetLayerInfos())
    {
        CmSignal_LayerInfo* info = infoSlot.Get();
        const auto* handles = info ? info->FindPoolHandles() : nullptr;
        if (!handles)
            continue;
        for (const auto& handleSlot : *handles)
            if (CmSignal_LayerInfoPoolHandle* handle = handleSlot.Get())
                each(handle);
    }
}

/// The visited set and the result set of one reset walk.
struct ResetWalk
{
    CMatrix_SignalCollection visited;
    CMatrix_SignalCollection result;

    /// False when the walk stops at `signal` (seen before, or too deep).
    bool Enter(CmSignal* signal, int depth)
    {
        if (depth > kMaxWalkDepth)
        {
            TraceHighlighted("\v*** Pool walk stopped at depth %d: %s\v", depth, Describe(signal).c_str());
            return false;
        }
        return visited.AddUnique(signal);
    }

    /// The reset of pool outputs, from X on.
    void WalkOutputs(CmSignal* x, int depth)
    {
        if (!Enter(x, depth))
            return;
        const std::string indent = GetIndentBlanks(depth);
        for (CmSignal* t : FedByUpstream(x))
        {
            if (IsKind(t, kOutputSide))
            {
                result.AddUnique(t);
                TraceHighlighted("\v%s + %s - Internal\v", indent.c_str(), Describe(t).c_str());
            }
            else if (IsKind(t, kInputSide))
            {
                TraceHighlighted("\v%s - ~CO%s - Internal\v", indent.c_str(), Describe(t).c_str());
                WalkOutputs(t, depth + 1);
                CmSignal_LayerInfoPoolHandle* handle = HandleOf(t);
                if (CmSignal* output = handle ? handle->GetOutputSignal() : nullptr)
                {
                    TraceHighlighted("\v%s - ~CO%s - Internal\v", GetIndentBlanks(depth + 1).c_str(),
                                     Describe(output).c_str());
                    WalkOutputs(output, depth + 1);
                }
                continue;
            }
            else if (t->IsTieLine())
                TraceHighlighted("\v%s - ~CO%s - Tie-Line\v", indent.c_str(), Describe(t).c_str());
            else if (IsKind(x, kOutputSide))
            {
                result.AddUnique(t);
                TraceHighlighted("\v%s + ~CE%s\v", indent.c_str(), Describe(t).c_str());
            }
            else if (x->IsPoolHandleSignal())
                TraceHighlighted("\v%s - ~CG%s\v", indent.c_str(), Describe(t).c_str());
            else
                continue;
            WalkOutputs(t, depth + 1);
        }
    }

    /// The reset of a pool input, from X on.
    void WalkInput(CmSignal* x, int depth)
    {
        if (!Enter(x, depth))
            return;
        const std::string indent = GetIndentBlanks(depth);
        for (CmSignal* t : FedByUpstream(x))
        {
            if (IsKind(x, kOutputSide))
            {
                if (t->IsPoolHandleSignal())
                {
                    TraceHighlighted("\v%s - ~CO%s - Internal\v", indent.c_str(), Describe(t).c_str());
                    WalkInput(t, depth + 1);
                }
                else
                {
                    TraceHighlighted("\v%s - %s - Reroute\v", indent.c_str(), Describe(t).c_str());
                    result.AddUnique(t);
                }
                continue;
            }
            if (depth == 0 && IsKind(t, kOutputSide))
            {
                TraceHighlighted("\v%s - ~CC%s - Internal\v", indent.c_str(), Describe(t).c_str());
                result.AddUnique(t);
            }
            else if (t->IsPoolHandleSignal())
                TraceHighlighted("\v%s - ~CO%s - Internal\v", indent.c_str(), Describe(t).c_str());
            else
                TraceHighlighted("\v%s - ~CO%s\v", indent.c_str(), Describe(t).c_str());
            WalkInput(t, depth + 1);
        }
    }
};

/// The walk that collects the users of one output signal.
struct UsersWalk
{
    std::vector<CmSignal*> visited;
    std::vector<CmSignal*>& users;

    void Walk(CmSignal* x, int depth)
    {
        if (std::find(visited.begin(), visited.end(), x) != visited.end())
            return;
        if (depth > kMaxWalkDepth)
        {
            TraceHighlighted("\v*** Pool walk stopped at depth %d: %s\v", depth, Describe(x).c_str());
            return;
        }
        visited.push_back(x);
        TraceHighlighted(IsKind(x, kOutputSide) ? "\v%s ? ~CO%s\v" : "\v%s ? ~CE%s\v", GetIndentBlanks(depth).c_str(),
                         Describe(x).c_str());
        for (CmSignal* t : FedByUpstream(x))
        {
            if (t->IsPoolHandleSignal())
            {
                if (IsKind(t, kInputSide))
                {
                    CmSignal_LayerInfoPoolHandle* handle = HandleOf(t);
                    t = handle ? handle->PeekOutputSignal() : nullptr;
                }
                if (t)
                    Walk(t, depth + 1);
                continue;
            }
            if (!t->IsTieLine() && std::find(users.begin(), users.end(), t) == users.end())
                users.push_back(t);
            Walk(t, depth + 1);
        }
    }
};

std::string JoinDecorated(const std::vector<CmSignal*>& signals)
{
    std::string text;
    for (const CmSignal* signal : signals)
    {
        if (!text.empty())
            text += ", ";
        text += CmSignal_State::DecoratedName(signal);
    }
    return text;
}

}  // namespace

// =============================================================================================
// Pool-handle signals

CmSignal* CmSignal::CreatePoolHandleSignal(CmSignal_LayerInfoPoolHandle* handle, const std::string& text, int32_t kind)
{
    CMatrix* root = GetMatrix();
    if (!root)
    {
        TraceAlert("\v*** %s: no configuration for the pool-handle signal \"%s\"\v", Describe(this).c_str(),
                   text.c_str());
        return nullptr;
    }
    auto* signal = new CmSignal(&root->GetTimelineCommissioner());
    signal->InitPoolHandleSignal(handle, m_Name, text, kind);
    root->GetOtherSignals().Add(signal);
    UpdateAllViews(nullptr, kViewHintNewSignal, signal);
    return signal;
}

void CmSignal::InitPoolHandleSignal(CmSignal_LayerInfoPoolHandle* handle, const std::string& ownerName,
                                    const std::string& text, int32_t kind)
{
    CmSignal_LayerInfo* info = handle ? handle->GetLayerInfo() : nullptr;
    CmLayer* layer = info ? info->GetLayer() : nullptr;
    std::string layerName;
    if (layer)
        layerName = layer->GetShortNameText().empty() ? layer->GetName() : layer->GetShortNameText();
    SetName(ownerName + kNameSeparator + layerName + kNameSeparator + text);
    SetPoolHandle(handle, kind);
    if (!layer)
    {
        TraceAlert("\v*** %s: pool handle without a layer\v", Describe(this).c_str());
        return;
    }
    SetSourceIndex(layer, kPlacedWithoutSlot);
    SetTargetLayer(layer, kPlacedWithoutSlot);
}

// =============================================================================================
// Pool Reset

void CmSignal::PoolReset(CMatrix_Component* requester)
{
    if (IsKind(GetUpstreamSource(), kInputSide))
        ResetPoolInput(GetPoolFailGpi());
    else
        ResetPoolOutputs(requester);
}

bool CmSignal::ResetPoolOutputs(CMatrix_Component* requester)
{
    if (!IsHeldPoolMember())
        return false;
    TraceHighlighted("\v%s - ~CB%s\v", GetIndentBlanks(0).c_str(), Describe(this).c_str());
    ResetWalk walk;
    ForEachPoolHandle(this, [&](CmSignal_LayerInfoPoolHandle* handle) {
        CmSignal* output = handle->GetOutputSignal();
        if (!output)
            return;
        walk.result.AddUnique(output);
        TraceHighlighted("\v%s + %s - Internal\v", GetIndentBlanks(1).c_str(), Describe(output).c_str());
        walk.WalkOutputs(output, 2);
    });

    bool foundReal = false;
    for (const auto& slot : walk.result)
    {
        CmSignal* signal = slot.Get();
        if (!signal || signal->IsPoolHandleSignal())
            continue;
        signal->RequestDisconnect(requester, -1, -1);
        TraceHighlighted("\v%s -- %s\v", GetIndentBlanks(0).c_str(), Describe(signal).c_str());
        foundReal = true;
    }
    if (foundReal)
        return true;
    for (const auto& slot : walk.result)
    {
        CmSignal* output = slot.Get();
        if (!IsKind(output, kOutputSide))
            continue;
        CmSignal* upstream = output->GetUpstreamSource();
        TraceHighlighted("\v%s --- %s\v", GetIndentBlanks(0).c_str(), Describe(output).c_str());
        TraceHighlighted("\v%s  -- %s\v", GetIndentBlanks(0).c_str(), Describe(upstream).c_str());
        output->RequestDisconnect(requester, -1, -1);
        if (upstream)
            upstream->RequestDisconnect(requester, -1, -1);
    }
    return true;
}

bool CmSignal::ResetPoolInput(CMatrix_Component* requester)
{
    TraceHighlighted("\v%s- ~CB%s\v", GetIndentBlanks(0).c_str(), Describe(this).c_str());
    ResetWalk walk;
    walk.WalkInput(this, 0);
    for (const auto& slot : walk.result)
    {
        CmSignal* output = slot.Get();
        if (!IsKind(output, kOutputSide))
            continue;
        CmSignal* upstream = output->GetUpstreamSource();
        output->RequestDisconnect(requester, -1, -1);
        if (upstream && !upstream->IsPoolHandleSignal())
            upstream->RequestDisconnect(requester, -1, -1);
    }
    for (const auto& slot : walk.result)
    {
        CmSignal* target = slot.Get();
        if (!target || target->IsPoolHandleSignal())
            continue;
        target->RequestConnectEx(requester, target->GetOriginSource(false), -1, -1, kRerouteFlags);
    }
    return true;
}

// =============================================================================================
// Pool Prune

std::vector<CmSignal::SPoolUsers> CmSignal::CollectPoolUsers()
{
    TraceHighlighted("\v%s - ~CB%s\v", GetIndentBlanks(0).c_str(), Describe(this).c_str());
    std::vector<SPoolUsers> list;
    ForEachPoolHandle(this, [&](CmSignal_LayerInfoPoolHandle* handle) {
        CmSignal* output = handle->PeekOutputSignal();
        if (!output)
            return;
        SPoolUsers entry{handle, {}};
        UsersWalk walk{{}, entry.users};
        walk.Walk(output, 1);
        list.push_back(std::move(entry));
    });
    return list;
}

bool CmSignal::PoolPrune(CMatrix_Component* requester)
{
    std::vector<CmSignal*> disconnect;
    for (const SPoolUsers& entry : CollectPoolUsers())
    {
        CmSignal* output = entry.handle->PeekOutputSignal();
        CmSignal* member = entry.handle->GetPoolMember();
        if (!entry.users.empty())
        {
            TraceHighlighted("\v--- %s: %s - using: %s\v", CmSignal_State::DecoratedName(output).c_str(),
                             JoinDecorated(entry.users).c_str(), CmSignal_State::DecoratedName(member).c_str());
            continue;
        }
        disconnect.push_back(output);
        if (member)
        {
            disconnect.push_back(member);
            TraceHighlighted("\v~--- %s - ~CAcleanup ~CC%s\v", CmSignal_State::DecoratedName(output).c_str(), CmSignal_State::DecoratedName(member).c_str());
        }
        else
            TraceHighlighted("\v--- %s - ~CBempty\v", CmSignal_State::DecoratedName(output).c_str());
    }
    for (CmSignal* signal : disconnect)
        if (signal)
            signal->RequestDisconnect(requester, -1, -1);
    return true;
}

// =============================================================================================

void AddSignalPoolRequestServices(CmSignalRequestServices& services)
{
    services.poolCommand = [](CmSignal* signal, CMatrix_Component* requester, bool prune) {
        if (!signal)
            return;
        if (prune)
            signal->PoolPrune(requester);
        else
            signal->PoolReset(requester);
    };
}
