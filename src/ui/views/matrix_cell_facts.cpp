/*
 * Translates model signals and crosspoint nodes into the plain values that the cell rules work on.
 * A signal crosses over as its address in integer form, 0 meaning none, and the rules hand the
 * same value back to ask about a further signal of a chain. The two gathering functions read the
 * other facts up front into structures whose defaults stand for an empty slot.
 */
#include "ui/views/matrix_cell_facts.h"

#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace {
const CmSignal* Signal(MatrixSignalRef ref)
{
    // Reverses SignalRef, so the value must come from there and the signal must still exist.
    return reinterpret_cast<const CmSignal*>(ref);
}
}  // namespace

MatrixSignalRef CMatrixSignalFacts::SourceOf(MatrixSignalRef signal) const
{
    return signal ? SignalRef(Signal(signal)->GetSource()) : 0;
}

bool CMatrixSignalFacts::IsTieLine(MatrixSignalRef signal) const
{
    return signal && Signal(signal)->IsTieLine();
}

bool CMatrixSignalFacts::IsSwitchRestricted(MatrixSignalRef signal) const
{
    return signal && Signal(signal)->IsSwitchRestricted();
}

bool CMatrixSignalFacts::IsNoLoopback(MatrixSignalRef signal) const
{
    return signal && Signal(signal)->IsNoLoopback();
}

SMatrixColumnFacts GatherColumnFacts(CmSignal* target)
{
    SMatrixColumnFacts facts;
    if (!target)
        return facts;
    facts.target = SignalRef(target);
    facts.upstream = SignalRef(target->GetUpstreamSource());
    facts.source = SignalRef(target->GetSource());
    facts.disconnect = SignalRef(target->GetDisconnectSource());
    facts.origin = SignalRef(target->GetOriginSource(target->IsSwitchedVirtual()));
    // Without a state the list of virtual sources stays empty.
    if (const CmSignal_State* state = target->GetState())
        for (CmSignal* s : state->GetVirtualSources())
            facts.virtualSources.push_back(SignalRef(s));
    facts.poolReservations = target->GetReservation() != nullptr;
    facts.locked = target->IsLocked();
    facts.firstGpiActive = target->IsFirstGpiActive();
    facts.invertSwitching = target->IsInvertTargetSwitching();
    return facts;
}

SMatrixCellFacts GatherCellFacts(CMatrix& root, CmSignal* target, CmSignal* source, bool selected)
{
    SMatrixCellFacts facts;
    facts.selected = selected;
    if (!source)
        return facts;
    // The source's own facts are filled before the target is looked at, since its inversion shades
    // the cell even in an empty column.
    facts.source = SignalRef(source);
    facts.invertSwitching = source->IsInvertSourceSwitching();
    if (!target)
        return facts;
    if (const CmNode* node = root.FindNode(target, source))
    {
        facts.node = true;
        facts.nodeInactive = !node->IsAllowed();
        facts.nodeHasText = !node->GetText().empty();
        facts.firstGpiItems = node->GetBindingCount();
        facts.secondGpiItems = node->GetOutputBindingCount();
    }
    facts.onLayer = target->IsOnLayerOf(source);
    facts.reachable = target->IsOnLinkedLayer(source);
    return facts;
}
