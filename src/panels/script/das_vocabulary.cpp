// The words of the panel scripts: primaries, names and "$panel.SR1".."$panel.SR3", the member
// chain ("." or "/" members, ":" lookups, the tests "is" and "Has", "Contains", ">>").
//
// Words with effects ("xConnect", "Trigger", the refill of "SelectedTargets", ">>", "Follow")
// act only where the condition level is active: an operand that "&&" or "||" passes over, or a
// branch not taken, is traced but takes no effect.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "core/text_compare.h"
#include "gadgets/gadget_parameter.h"
#include "model/gpi_seam.h"
#include "model/layer.h"
#include "model/meta_object.h"
#include "model/node.h"
#include "model/pool_information.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_lock.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_context.h"
#include "panels/script/das_interpreter.h"

namespace das_vocabulary_detail {


/// Walks upstream from `signal` while `more` says so, stopping at a repeated signal.
template <typename More>
CmSignal* WalkUpstream(CmSignal* signal, More more)
{
    // Remembers the signals passed, so a feeding loop ends the walk. With A fed by B and B fed by
    // A, a walk from A returns B.
    std::unordered_set<CmSignal*> seen;
    while (signal && more(signal) && seen.insert(signal).second)
    {
        CmSignal* next = signal->GetUpstreamSource();
        // The walk stays on the last signal reached, so a start that is not null never gives null.
        if (!next || seen.count(next))
            break;
        signal = next;
    }
    return signal;
}

/// The farthest signal upstream of `signal` (itself when nothing feeds it).
CmSignal* FarthestUpstream(CmSignal* signal)
{
    return WalkUpstream(signal, [](CmSignal*) { return true; });
}

/// Whether the member word is one that names a signal's relative (nothing on other values).
bool IsRelationWord(int32_t word)
{
    // The member methods use this to decide whether a word sets the role. Those for crosspoints,
    // connects and other values also use it to tell a relation they cannot answer, which quietly
    // gives nothing, from a wrong word, which is marked as an error.
    switch (word)
    {
    case eeDas_Source:
    case eeDas_RawSource:
    case eeDas_EffectiveSource:
    case eeDas_FSource:
    case eeDas_FarSource:
    case eeDas_PSource:
    case eeDas_PhysicalSource:
    case eeDas_CardinalSource:
    case eeDas_Target:
    case eeDas_XTarget:
    case eeDas_XSwap:
    case eeDas_Pool:
    case eeDas_Queue:
    case eeDas_Connected:
        return true;
    default:
        return false;
    }
}

// The side a word leads to: 1 source, 2 target, 0 neither. PseudoDeviceLookup reads it to pick a
// device. The default is 1, so callers keep "XSwap" and "Connected" away from here.
int32_t RoleOf(int32_t word)
{
    switch (word)
    {
    case eeDas_Target:
    case eeDas_XTarget:
        return 2;
    case eeDas_Pool:
    case eeDas_Queue:
    case eeDas_Meta:
    case eeDas_Gadget:
    case eeDas_Null:
        return 0;
    default:
        return 1;
    }
}

}  // namespace das_vocabulary_detail

// Traces and copies the current symbol before moving on, because both read the lexer's current
// position.
std::string CxDAS_Interpreter::TakeSymbol()
{
    TraceSymbol();
    std::string text = m_pLexer->GetSymbolText();
    Next();
    return text;
}

// --- primaries -------------------------------------------------------------------------------------------------------

SxDAS_Value CxDAS_Interpreter::Primary()
{
    // The kind is kept now, since TakeSymbol moves the lexer to the next symbol.
    const int32_t word = Kind();
    // A missing operand gives nothing and takes nothing, leaving the line end, the ")" or the
    // operator to the caller.
    if (AtLineEnd() || word == eeDas_CloseParen || IsInfix(word))
        return {};
    std::string text = TakeSymbol();
    CPanel_Scope* scope = m_pScope;
    switch (word)
    {
    case eeDas_OpenParen:
    {
        // The inner expression is returned as it is, without passing through Chain here.
        SxDAS_Value value = Expression();
        if (Kind() == eeDas_CloseParen)
            TakeSymbol();
        return value;
    }
    // Returns without Chain, so the trace shows the word but no "{null}" after it.
    case eeDas_Null:
        return {};
    case eeDas_True:
    case eeDas_False:
        // A member after a truth value gives nothing.
        return Chain(SxDAS_Value::Bool(word == eeDas_True));
    case eeDas_XConnect:
        if (IsActive())
            m_bXConnect = true;
        return {};
    case eeDas_Trigger:
        if (IsActive())
        {
            // The use is noted even when the request is refused because the trigger is already
            // armed.
            m_bTriggerUsed = true;
            if (m_bTriggerArmed)
                TraceErrorText("Ignored");
            else
                m_bTriggerRequested = true;
        }
        return {};
    case eeDas_ConnectedSource:
        // The role travels with the chain, so a later ":" knows from which side the signal was
        // reached.
        m_nRole = 1;
        return Chain(SxDAS_Value(scope ? scope->GetCurrentSource() : nullptr));
    case eeDas_SelectedSource:
        m_nRole = 1;
        return Chain(SxDAS_Value(scope ? scope->GetSource() : nullptr));
    case eeDas_SelectedTarget:
        m_nRole = 2;
        return Chain(SxDAS_Value(scope ? scope->GetTarget() : nullptr));
    case eeDas_SelectedTargets:
        m_nRole = 2;
        return Chain(FillSelectedTargets());
    case eeDas_SelectedComponent:
        m_nRole = 0;
        return Chain(SxDAS_Value(m_pContext->GetControlComponent()));
    case eeDas_SelectedGadget:
    {
        m_nRole = 0;
        // Wrapping the component in a value reuses AsGadgetParameter's tests; a control component
        // that is no parameter gives nothing.
        const SxDAS_Value control(m_pContext->GetControlComponent());
        return Chain(SxDAS_Value(control.AsGadgetParameter()));
    }
    case eeDas_SelectedNode:
        m_nRole = 0;
        return Chain(SxDAS_Value(DynamicDowncast<CmNode>(m_pContext->GetControlComponent())));
    case eeDas_Current:
    {
        m_nRole = 0;
        CMatrix_Component* previous = nullptr;
        // The owner's stored result from before; without one the word gives nothing, whatever the
        // call left in the pointer.
        if (!m_pContext->GetScriptResult(m_pOwner, previous))
            previous = nullptr;
        return Chain(SxDAS_Value(previous));
    }
    case eeDas_Attached:
        m_nRole = 0;
        return Chain(SxDAS_Value(m_pKey ? m_pKey->GetAttachment() : nullptr));
    case eeDas_Collection:
        // The context itself is the value here; a following ":" finds one of its collections by
        // name.
        return Chain(SxDAS_Value(m_pContext));
    case eeDas_LinkedTarget:
        // The scope keeps no target of its own set from the panel device: a device's target is
        // adopted as the selected target.
        m_nRole = 2;
        return Chain(SxDAS_Value());
    // Any word not listed above is taken as a name, such as a script variable.
    default:
        return Name(std::move(text));
    }
}

// The targets are gathered in one connect that belongs to the interpreter, and each active use
// refills it. Values made from the word at different places in a script therefore refer to the
// same object.
SxDAS_Value CxDAS_Interpreter::FillSelectedTargets()
{
    // A skipped use leaves the connect as the last active use filled it.
    if (IsActive())
    {
        m_SelectedTargets.Clear();
        if (m_pScope)
            for (int32_t i = 0; i < m_pScope->GetTargetCount(); ++i)
                if (CmSignal* target = m_pScope->GetTargetAt(i))
                    m_SelectedTargets.AddTarget(target);
    }
    // An empty selection gives nothing rather than an empty connect, so the word tests false in a
    // condition.
    return m_SelectedTargets.GetTargetCount() > 0 ? SxDAS_Value(&m_SelectedTargets) : SxDAS_Value();
}

// Resolves a word that is no keyword, either as a "$" name or as a variable of the owner's script.
SxDAS_Value CxDAS_Interpreter::Name(std::string text)
{
    if (!text.empty() && text[0] == '$')
    {
        // Dot parts are joined to the name here, because Chain would take them as members.
        // "$panel", "." and "SR2" become "$panel.SR2", which matches at i = 1 and reads register
        // 1.
        while (Kind() == eeDas_Dot)
        {
            TakeSymbol();
            if (AtLineEnd())
                break;
            text += "." + TakeSymbol();
        }
        // Another "$" name, or a context without a panel, gives nothing and is not marked as
        // unknown.
        SxDAS_Value value;
        if (CPanel* panel = m_pContext->GetPanel())
            for (int i = 0; i < 3; ++i)
                if (EqualsNoCase(text, "$panel.SR" + std::to_string(i + 1)))
                    value = SxDAS_Value(panel->GetScriptRegister(i));
        return Chain(value);
    }
    CMatrix_Component* variable = nullptr;
    // The return value, not the pointer, tells whether the name is known, so a known variable may
    // hold nothing without being marked.
    if (m_pContext->GetScriptVariable(m_pOwner, text, variable))
        return Chain(SxDAS_Value(variable));
    // Chain traces the empty value right after this, which completes the text to "< unknown
    // {null}".
    if (!text.empty())
        TraceAppend(IsActive() ? "~CA< unknown " : "~CO< unknown ");
    return Chain(SxDAS_Value());
}

// --- the member chain ----------------------------------------------------------------------------------------------------

SxDAS_Value CxDAS_Interpreter::Chain(SxDAS_Value value)
{
    // Each round traces the value reached so far, then applies one operator to it. Members,
    // lookups and state tests go round again with their result, while ">>" and "Contains" read a
    // whole expression on their right and end the chain.
    for (;;)
    {
        TraceValue(value);
        const int32_t op = Kind();
        // These symbols belong to the caller and stay unread. The test comes before the one for
        // null so that a plain "true" at a line end is returned as true.
        if (IsInfix(op) || AtLineEnd() || op == eeDas_CloseParen)
            return value;
        // Nothing has no members, so the rest of the chain is left unread. Truth values hold no
        // component and end here too: "true.Source" gives nothing.
        if (value.IsNull())
            return {};
        TakeSymbol();
        bool endChain = false;
        switch (op)
        {
        case eeDas_Dot:
        case eeDas_Slash:
            value = Member(value, endChain);
            break;
        case eeDas_ShiftRight:
            return ConnectOperator(value);
        case eeDas_Colon:
            value = Lookup(value);
            break;
        case eeDas_Contains:
            return ContainsTest(value);
        case eeDas_Is:
            value = StateTest(value);
            break;
        case eeDas_Has:
            value = InsertsTest(value);
            break;
        default:
            // The symbol has been consumed by now; the value reached before it is kept.
            TraceError();
            return value;
        }
        // Leaves without another round, so the value is not traced a second time.
        if (endChain)
            return value;
    }
}

// Applies the word after "." or "/". Words that do not depend on the kind of value come first; the
// rest go to the method for a signal, a crosspoint or a connect.
SxDAS_Value CxDAS_Interpreter::Member(const SxDAS_Value& value, bool& endChain)
{
    namespace dv = das_vocabulary_detail;
    const int32_t word = Kind();
    // A dot with nothing after it leaves the value as it was.
    if (AtLineEnd() || word == eeDas_CloseParen)
        return value;
    TakeSymbol();
    switch (word)
    {
    case eeDas_Meta:
    case eeDas_Gadget:
        m_nRole = 0;
        return SxDAS_Value(value.IsSignal() ? value.AsSignal()->GetMeta(false) : nullptr);
    case eeDas_Follow:
    {
        if (!value.IsGadgetParameter())
            return {};
        TakeSymbol();
        if (Kind() == eeDas_Assign)
            TakeSymbol();
        const SxDAS_Value leader = Expression();
        // A device parameter follows the parameter named (anything else clears its link); other
        // kinds of parameter keep no link.
        if (auto* follower = DynamicDowncast<CGadget_Parameter>(value.AsGadgetParameter()))
            follower->SetLinkSource(DynamicDowncast<CGadget_Parameter>(leader.AsGadgetParameter()));
        return {};
    }
    case eeDas_Bound:
        // PseudoDeviceLookup sets the picture mark, and this word turns it into a stop. Clearing
        // the mark makes one lookup count once; without a lookup since the last "Bound", the stop
        // is set back to false.
        m_bStop = m_bPictureLookup;
        m_bPictureLookup = false;
        return value;
    case eeDas_Null:
        m_nRole = 0;
        return {};
    default:
        break;
    }
    // Signals are tested first, so a layer entry is handled as its signal.
    if (value.IsSignal())
        return SignalMember(value, word, endChain);
    if (CmNode* node = value.AsNode())
        return NodeMember(node, word, endChain);
    if (CmSignal_Connect* connect = value.AsConnect())
        return ConnectMember(connect, word);
    // A known relation on a value that has none gives nothing quietly; only other words are
    // marked.
    if (!dv::IsRelationWord(word))
        TraceError();
    return {};
}

SxDAS_Value CxDAS_Interpreter::SignalMember(const SxDAS_Value& value, int32_t word, bool& endChain)
{
    namespace dv = das_vocabulary_detail;
    (void)endChain;
    CmSignal* signal = value.AsSignal();
    // "XSwap" turns the present role round and "Connected" leaves it alone, so neither may be
    // given a fixed role here.
    if (dv::IsRelationWord(word) && word != eeDas_XSwap && word != eeDas_Connected)
        m_nRole = dv::RoleOf(word);
    switch (word)
    {
    case eeDas_Source:
    {
        CmSignal* source = signal->GetUpstreamSource();
        // From a pool handle only the direct feeder counts, and not if that is a pool handle
        // signal too.
        if (value.m_eKind == eeDasPoolHandle)
            return SxDAS_Value(source && !source->IsPoolHandleSignal() ? source : nullptr);
        // Tie lines are passed over, so the answer is the first signal upstream that is not one,
        // or the last one reached if nothing feeds it. A pool handle signal found there is
        // replaced by its origin.
        source = dv::WalkUpstream(source, [](CmSignal* s) { return s->IsTieLine(); });
        if (source && source->IsPoolHandleSignal())
            source = source->GetOriginSource(false);
        return SxDAS_Value(source);
    }
    case eeDas_RawSource:
        // One step upstream, with neither tie lines nor pool handles passed over.
        return SxDAS_Value(signal->GetUpstreamSource());
    case eeDas_EffectiveSource:
    {
        CmSignal* origin = signal->GetOriginSource(false);
        // An origin that is a switched virtual signal counts as no source.
        return SxDAS_Value(origin && !origin->IsSwitchedVirtual() ? origin : nullptr);
    }
    case eeDas_FSource:
    case eeDas_FarSource:
    {
        // The walk starts at the feeder, not at the signal, because it returns its start when
        // nothing feeds it; an unfed signal must give nothing, not itself.
        CmSignal* first = signal->GetUpstreamSource();
        return SxDAS_Value(first ? dv::FarthestUpstream(first) : nullptr);
    }
    case eeDas_PSource:
    case eeDas_PhysicalSource:
        return SxDAS_Value(signal->GetSource());
    case eeDas_CardinalSource:
        return SxDAS_Value(signal->GetCardinalSource());
    case eeDas_Target:
    {
        CmSignal_State* state = signal->GetState();
        // The list of fed targets is updated and its count tested before an entry is asked for.
        if (!state || state->UpdateFedTargets() == 0)
            return {};
        return SxDAS_Value(state->GetFedTargetAt(-1));
    }
    case eeDas_XTarget:
    {
        // The cross target: the first signal fed by this one whose layer's 1:1 switching
        // differs from its own inverted switching on the target side.
        CmSignal_State* state = signal->GetState();
        CmSignal* cross = state ? state->FindFedTargetWithInvertMismatch() : nullptr;
        return cross ? SxDAS_Value(cross) : SxDAS_Value{};
    }
    case eeDas_XSwap:
        // Exchanges 1 and 2 and keeps 0. The signal stays the same; the effect shows in a later
        // ":", so "SelectedSource.XSwap" goes on to look at the target device.
        m_nRole = m_nRole == 1 ? 2 : m_nRole == 2 ? 1 : m_nRole;
        return value;
    case eeDas_Pool:
    {
        // Works on a copy, so the value the chain came from keeps its kind. The argument is
        // cleared because the copy may carry one from an earlier ".Pool".
        SxDAS_Value pool = value;
        pool.m_eKind = eeDasPool;
        pool.m_pArgument = nullptr;
        // The argument in brackets is optional and may be a whole expression.
        if (Kind() == eeDas_OpenParen)
        {
            TakeSymbol();
            pool.SetPoolArgument(Expression());
            if (Kind() == eeDas_CloseParen)
                TakeSymbol();
        }
        return pool;
    }
    case eeDas_Queue:
    {
        // Only the kind changes: the same signal, but a following ":" now reads its request queue.
        SxDAS_Value queue = value;
        queue.m_eKind = eeDasQueue;
        return queue;
    }
    case eeDas_Connected:
        // Looks one symbol ahead so that "to" is taken only together with "blind"; any other
        // continuation gives nothing.
        if (Kind() == eeDas_To && m_pLexer->PeekSymbol() == eeDas_Blind)
        {
            TakeSymbol();
            TakeSymbol();
            CmSignal* blind = signal->GetDisconnectSource();
            // Gives the disconnect source when the signal is fed by it. A signal without a
            // disconnect source gives nothing.
            return SxDAS_Value(blind && signal->GetUpstreamSourceResolved() == blind ? blind : nullptr);
        }
        return {};
    default:
        TraceError();
        return {};
    }
}

SxDAS_Value CxDAS_Interpreter::NodeMember(CmNode* node, int32_t word, bool& endChain)
{
    namespace dv = das_vocabulary_detail;
    // The same role rule as for signals, so a lookup after a crosspoint's member knows its side.
    if (dv::IsRelationWord(word) && word != eeDas_XSwap && word != eeDas_Connected)
        m_nRole = dv::RoleOf(word);
    CmSignal* source = node->GetSource();
    CmSignal* target = node->GetTarget();
    switch (word)
    {
    // The crosspoint's own source, without any walk upstream, so both words mean the same here.
    case eeDas_Source:
    case eeDas_RawSource:
        return SxDAS_Value(source);
    case eeDas_EffectiveSource:
        return SxDAS_Value(source ? source->GetOriginOrSelf(false) : nullptr);
    case eeDas_FSource:
    case eeDas_FarSource:
        // Unlike the signal's version, the walk starts at the crosspoint's source itself, so an
        // unfed source is its own farthest source.
        return SxDAS_Value(source ? dv::FarthestUpstream(source) : nullptr);
    case eeDas_PSource:
    case eeDas_PhysicalSource:
        // These words ask the target, not the crosspoint's source, so the answer can be a
        // different signal from the one ".Source" gives.
        return SxDAS_Value(target ? target->GetSource() : nullptr);
    case eeDas_CardinalSource:
        return SxDAS_Value(target ? target->GetCardinalSource() : nullptr);
    case eeDas_Target:
        return SxDAS_Value(target);
    case eeDas_Connected:
        // Works as a test: an open crosspoint gives nothing, a closed one gives itself.
        if (!node->GetState())
            return {};
        // Chain returns at once, leaving whatever follows the word unread.
        endChain = true;
        return SxDAS_Value(node);
    default:
        // "Pool", "Queue", "XTarget" and "XSwap" end here as nothing, without an error mark.
        if (!dv::IsRelationWord(word))
            TraceError();
        return {};
    }
}

SxDAS_Value CxDAS_Interpreter::ConnectMember(CmSignal_Connect* connect, int32_t word)
{
    namespace dv = das_vocabulary_detail;
    if (dv::IsRelationWord(word) && word != eeDas_XSwap && word != eeDas_Connected)
        m_nRole = dv::RoleOf(word);
    // The first source and the first target stand for the whole connect; with targets Out 1 and
    // Out 3 stored in that order, ".Target" gives Out 1.
    CmSignal* source = connect->GetSourceAt(0);
    switch (word)
    {
    case eeDas_Source:
    case eeDas_RawSource:
        return SxDAS_Value(source);
    case eeDas_EffectiveSource:
        return SxDAS_Value(source ? source->GetOriginOrSelf(false) : nullptr);
    case eeDas_Target:
        return SxDAS_Value(connect->GetTargetAt(0));
    default:
        if (!dv::IsRelationWord(word))
            TraceError();
        return {};
    }
}

// --- lookups after ":" --------------------------------------------------------------------------------------------------------

SxDAS_Value CxDAS_Interpreter::Lookup(const SxDAS_Value& value)
{
    const int32_t kind = Kind();
    if (AtLineEnd() || kind == eeDas_CloseParen)
    {
        // A ":" without a key is marked and leaves the value unchanged.
        TraceError();
        return value;
    }
    const bool numeric = kind == eeDas_Integer || kind == eeDas_Real || kind == eeDas_LongInteger;
    const SxDAS_SymbolToken& symbol = m_pLexer->GetCurrent();
    // Must be read before TakeSymbol moves the lexer on. A real number loses its fraction, so 2.7
    // selects 2; a word gives 0 and is used through its text or kind.
    const int64_t index = !numeric ? 0 : kind == eeDas_Real ? static_cast<int64_t>(symbol.real) : symbol.integer;
    const std::string key = TakeSymbol();
    // The clamp comes before the narrowing so that no number can wrap: -5 becomes -1 and
    // 5000000000 becomes 2147483647.
    const auto n = static_cast<int32_t>(std::clamp<int64_t>(index, -1, INT32_MAX));

    if (value.IsSignal())
    {
        CmSignal* signal = value.AsSignal();
        // The same signal answers ":" differently depending on how it is seen: as a pool owner, a
        // queue, a pool handle or a plain signal.
        switch (value.m_eKind)
        {
        case eeDasPool:
            return PoolLookup(value, key);
        case eeDasQueue:
            // Script numbers count from 1 and the queue from 0, so "Next" and ":1" both read entry
            // 0. Zero, negative numbers and other words give nothing.
            if (kind == eeDas_Next)
                return SxDAS_Value(signal->GetQueuedSource(0));
            return SxDAS_Value(numeric && n >= 1 ? signal->GetQueuedSource(n - 1) : nullptr);
        case eeDasPoolHandle:
        {
            auto* handle = DynamicDowncast<CmSignal_LayerInfoPoolHandle>(signal->GetPoolHandle());
            if (!handle)
                return {};
            // Here the key is a fixed word picking one part of the handle; other keys give
            // nothing.
            switch (kind)
            {
            case eeDas_Source: return SxDAS_Value(handle->PeekInputSignal());
            case eeDas_Target: return SxDAS_Value(handle->PeekOutputSignal());
            case eeDas_Inserted: return SxDAS_Value(handle->GetPoolMember());
            case eeDas_Parked: return SxDAS_Value(static_cast<CMatrix_Component*>(handle->GetPool()));
            default: return {};
            }
        }
        default:
            // A plain signal takes the key as the name of a slot on its device.
            return PseudoDeviceLookup(value, key);
        }
    }
    if (CmAssociated* meta = value.AsAssociated())
    {
        m_nRole = 0;
        return SxDAS_Value(meta->FindObjectByAlias(key));
    }
    if (CPanel_Context* context = value.AsPanelContext())
    {
        // What is found here comes from neither side, so a role left from earlier in the chain
        // must not steer a later device lookup.
        m_nRole = 0;
        return SxDAS_Value(context->FindCollection(key));
    }
    if (CPanel_Collection* collection = value.AsCollection())
    {
        m_nRole = 0;
        // The number goes to the collection as it is, without the queue's step from 1 to 0.
        if (numeric)
            return SxDAS_Value(collection->GetMemberAt(n));
        CMatrix_Component* named = nullptr;
        return SxDAS_Value(collection->Lookup(key, named) ? named : nullptr);
    }
    return {};
}

SxDAS_Value CxDAS_Interpreter::PoolLookup(const SxDAS_Value& value, const std::string& key)
{
    namespace dv = das_vocabulary_detail;
    CmSignal* signal = value.AsSignal();
    CmSignal_LayerInfo* info = value.AsLayerInfo();
    // Signal values are often made without a layer, in which case the signal's first entry
    // supplies it.
    if (!info)
        info = signal->GetFirstLayerInfo();
    CmLayer* layer = info ? info->GetLayer() : nullptr;
    auto* order = layer ? DynamicDowncast<CMatrix_PoolInformation>(layer->GetPoolInformation()) : nullptr;
    // Without a layer or its pool information there are no pools to search.
    if (!order)
        return {};
    CmSignal* argument = value.GetPoolArgument();
    // Keeps a pool that matches by name but has no output for this signal, as the answer of last
    // resort.
    CMatrix_SignalPool* lastMatch = nullptr;
    // Target side entries are searched before source side ones, and the first match with an output
    // wins.
    for (const auto* list : {&order->GetTargetSideEntries(), &order->GetSourceSideEntries()})
    {
        for (const CMatrix_PoolInformationEntry* entry : *list)
        {
            CMatrix_SignalPool* pool = entry ? entry->GetPool() : nullptr;
            // The key may be the short or the full name, in any case.
            if (!pool || (!EqualsNoCase(pool->GetShortName(), key) && !EqualsNoCase(pool->GetName(), key)))
                continue;
            lastMatch = pool;
            CmSignal* output = nullptr;
            // The argument matters only for lettered entries; for the others, or without an
            // argument, the pool's first handle is taken.
            if (argument && entry->IsLettered())
            {
                for (CmSignal_LayerInfoPoolHandle* handle : info->GetPoolHandles(pool))
                {
                    CmSignal* member = handle ? handle->GetPoolMember() : nullptr;
                    if (!member)
                        continue;
                    // The handle's pool signal is the argument or lies upstream of it.
                    std::unordered_set<CmSignal*> seen;
                    for (CmSignal* s = argument; s && seen.insert(s).second; s = s->GetUpstreamSource())
                        if (s == member)
                        {
                            // Leaves only the walk. If the handle has no output, output stays null
                            // and the next handle is tried.
                            output = handle->PeekOutputSignal();
                            break;
                        }
                    if (output)
                        break;
                }
            }
            else
            {
                const auto handles = info->GetPoolHandles(pool);
                if (!handles.empty() && handles.front())
                    output = handles.front()->PeekOutputSignal();
            }
            // The kind marks how the signal was found, so that a following ":" reads the handle's
            // parts and ".Source" uses the pool handle rule.
            if (output)
                return SxDAS_Value(output, eeDasPoolHandle);
        }
    }
    // The pool itself when the name matched without an output, or nothing when no name matched.
    return SxDAS_Value(static_cast<CMatrix_Component*>(lastMatch));
}

SxDAS_Value CxDAS_Interpreter::PseudoDeviceLookup(const SxDAS_Value& value, const std::string& key)
{
    namespace dv = das_vocabulary_detail;
    CmSignal* signal = value.AsSignal();
    CMatrix_Component* sourceSide = signal->GetSourceDevice();
    CMatrix_Component* targetSide = signal->GetTargetDevice();
    // Role 1 takes the source device and role 2 the target device, with no fallback to the other
    // side. Without a role the target device is preferred, then the source device.
    CMatrix_Component* chosen = m_nRole == 1 ? sourceSide : m_nRole == 2 ? targetSide : (targetSide ? targetSide : sourceSide);
    // When both sides are the same device the trace says Source, whatever the role; with no device
    // at all it says Target.
    TraceAppend(chosen && chosen == sourceSide ? "(as Source) " : "(as Target) ");
    // Set before the device is checked, so a lookup that finds nothing also counts for a later
    // "Bound".
    m_bPictureLookup = true;
    auto* device = DynamicDowncast<CMatrix_PseudoDevice>(chosen);
    if (!device)
        return {};
    for (int slot = 0; slot < CMatrix_PseudoDevice::kSlotCount; ++slot)
    {
        const std::optional<std::string> name = CMatrix_PseudoDevice::GetSlotName(slot);
        // Slots without a name are passed over; the comparison ignores case.
        if (name && EqualsNoCase(*name, key))
            return SxDAS_Value(device->GetSignalAt(slot));
    }
    return {};
}

// --- tests ------------------------------------------------------------------------------------------------------------------

SxDAS_Value CxDAS_Interpreter::StateTest(const SxDAS_Value& value)
{
    // Negation turns round only a test that could be made. A value of the wrong kind or an unknown
    // word gives nothing with "not" as well as without it.
    bool negate = false;
    if (Kind() == eeDas_Not)
    {
        TakeSymbol();
        negate = true;
    }
    if (AtLineEnd())
        return {};
    const int32_t word = Kind();
    // Taken before the value is examined, so the word is consumed and traced even when the test
    // does not apply.
    TakeSymbol();
    CmSignal* signal = value.AsSignal();
    bool state = false;
    switch (word)
    {
    case eeDas_True:
    case eeDas_False:
    {
        CMatrix_Component* gpi = value.AsGpi();
        // "is True" and "is False" read a GPI's state only; a script truth value gives nothing
        // here.
        if (!gpi)
            return {};
        // The watch is added whichever way the test goes, so a test that fails now still registers
        // its GPI.
        AddWatch(gpi);
        const bool on = AsGpi(gpi)->GetState();
        state = word == eeDas_True ? on : !on;
        break;
    }
    case eeDas_Connected:
    {
        CmNode* node = value.AsNode();
        if (!node)
            return {};
        state = node->GetState();
        break;
    }
    case eeDas_Used:
    case eeDas_Blind:
    case eeDas_Locked:
        // Comes before the signal check, so the component is watched even when it is no signal.
        AddWatch(value.AsComponent());
        if (!signal)
            return {};
        state = word == eeDas_Used ? signal->GetPoolHoldCount() > 0
              : word == eeDas_Blind ? signal->IsBlindSource()
                                    : signal->IsLocked();
        break;
    default:
        return {};
    }
    // A passed test returns the value itself, not true, so the chain can go on from it. For a
    // locked signal, "is not Locked" has state and negate both true, which gives nothing.
    return state != negate ? value : SxDAS_Value();
}

SxDAS_Value CxDAS_Interpreter::InsertsTest(const SxDAS_Value& value)
{
    // "Has" is known only together with "Inserts"; another word is left unread.
    if (Kind() != eeDas_Inserts)
        return {};
    TakeSymbol();
    CmSignal* signal = value.AsSignal();
    if (!signal)
        return {};
    AddWatch(signal);
    // Gives a truth value, unlike the tests after "is", so no member can follow it.
    return SxDAS_Value::Bool(signal->IsPlainSignalWithOption());
}

SxDAS_Value CxDAS_Interpreter::ContainsTest(const SxDAS_Value& value)
{
    CPanel_Collection* collection = value.AsCollection();
    // Returns before the right side is read, so that part is neither evaluated nor traced here.
    if (!collection)
        return {};
    const SxDAS_Value member = Expression();
    // Turns a layer entry into its signal, so the collection is searched for the signal.
    CMatrix_Component* component = member.AsResult();
    // The member found is the result, which makes the test usable both as a condition and as a
    // value.
    return component && collection->IndexOf(component) >= 0 ? SxDAS_Value(component) : SxDAS_Value();
}

SxDAS_Value CxDAS_Interpreter::ConnectOperator(const SxDAS_Value& left)
{
    // Only signals can be connected. A wrong left side is marked and returned before the right
    // side is read.
    if (!left.IsSignal())
    {
        TraceError();
        return left;
    }
    // Read before the activity check, so that a skipped connect still consumes and traces its
    // right side.
    const SxDAS_Value right = Expression();
    if (!right.IsSignal())
    {
        TraceError();
        return left;
    }
    // On a skipped branch no connect is made and the operator gives nothing.
    if (!IsActive())
        return {};
    return SxDAS_Value(MakeConnect(right.AsSignal(), {left.AsSignal()}));
}
