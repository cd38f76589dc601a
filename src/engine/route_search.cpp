/*
 * Searches, generation by generation, for the cheapest chain of tie-lines and pool signals that
 * joins a source to a target. Run starts with a two-element path; ExpandPath follows a path to its
 * first open point and there queues extended copies, drops the path or accepts it as a result.
 * ExpandSource picks the source's layer, PoolStep puts in that layer's pools, SearchPool swaps a
 * pool for a signal or an empty pass, and InsertTieLines bridges differing layers. Paths share
 * their elements, so changes are made on copies. Admit filters out states reached more cheaply and
 * caps the number of paths.
 */
#include "engine/route_search.h"

#include <algorithm>
#include <unordered_set>

#include "core/trace.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_information.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"

namespace Route {

namespace {

constexpr const char* kArrow = "\xE2\x96\xBA";  // "►"

/// Whether lines of the topic are written; the texts of paths are built only then.
bool Tracing(uint32_t mask) { return IsDebugFlagSet(1) && IsDebugFlagSet(mask); }

// Trace texts are also built for elements without a layer, so null has to give a printable name.
std::string LayerName(const CmLayer* layer) { return layer ? layer->GetPreferredName() : std::string("???"); }

std::string PoolName(const CMatrix_PoolInformationEntry* entry)
{
    return CMatrix_SignalPool::GetDisplayName(entry ? entry->GetPool() : nullptr);
}

/// The schema marks optional entries with the entry flag (the lettered routes).
bool IsOptional(const CMatrix_PoolInformationEntry* entry) { return entry && entry->IsLettered(); }

CMatrix* RootOf(const CmSignal* signal) { return signal ? const_cast<CmSignal*>(signal)->GetMatrix() : nullptr; }

// One active link on any layer entry is enough; empty slots are passed over. Both usability tests
// below rely on it.
bool HasActiveEntry(CmSignal* signal)
{
    for (const auto& slot : signal->GetLayerInfos())
        if (const CmSignal_LayerInfo* info = slot.Get(); info && info->HasActiveLink())
            return true;
    return false;
}

/// The first and the second tally input of a signal.
bool IsTallyActive(const CmSignal* signal) { return (signal->GetTally() & 1u) != 0; }
bool IsSecondTallyActive(const CmSignal* signal) { return (signal->GetTally() & 2u) != 0; }

/// Held by a request or by a route through it (its state carries holds).
bool IsReserved(const CmSignal* signal)
{
    return signal->GetReservation() != nullptr || signal->GetState()->HasHolds();
}

// The layer test comes last but matters to InsertTieLines, which compares the tie-line's own
// layer, its input side, with the output layer of the element before it.
bool IsUsableTieLine(CmSignal* signal)
{
    return signal && signal->IsTieLine() && !signal->IsTieLineDisabled() && HasActiveEntry(signal) &&
           signal->GetLayer() != nullptr;
}

// The first tally bit rules out a new candidate here, whereas SearchPool checks the second bit for
// members that already sit in a pool handle.
bool IsUsablePoolSignal(CmSignal* signal)
{
    return signal && signal->IsPooled() && !IsTallyActive(signal) && HasActiveEntry(signal) &&
           signal->GetLayer() != nullptr;
}

bool HasPending(const CmSignal* signal) { return signal->GetState()->IsRoutePending(); }

/// The end of the chain of pending sources from `signal` (which has one); null when a link of
/// the chain names no source or the chain loops.
CmSignal* LastPendingSource(CmSignal* signal)
{
    // The start signal is in the set from the beginning, so a chain that leads back to it counts
    // as a loop too. Example: A waits for B, B waits for C, and C has nothing pending; the result
    // for A is C.
    std::unordered_set<const CmSignal*> seen{signal};
    CmSignal* last = signal->GetState()->GetRouteSource();
    while (last && HasPending(last))
    {
        if (!seen.insert(last).second)
            return nullptr;
        CmSignal* further = last->GetState()->GetRouteSource();
        if (!further)
            break;
        last = further;
    }
    return last;
}

/// Upstream over tie-lines and pool-handle signals (replaced by their handle's member) to the
/// first plain signal; each signal once.
CmSignal* PlainOrigin(CmSignal* signal)
{
    // With a tie-line T2 fed by T1, and T1 fed by a plain signal S, the result is S. If the
    // tie-lines feed each other in a ring, the failed insert ends the walk and the signal met
    // twice is returned, so a caller can get a tie-line back.
    std::unordered_set<const CmSignal*> seen;
    CmSignal* current = CmSignal_State::ResolvePoolHandle(signal);
    while (current && (current->IsTieLine() || current->IsPoolHandleSignal()) && seen.insert(current).second)
        current = CmSignal_State::ResolvePoolHandle(current->GetUpstreamSource());
    return current;
}

std::string TagText(CMatrix* root, const CmPoolTagSet& tags) { return tags.FormatTags(root); }

/// Step text of a signal-bearing element after `previous`.
std::string FormatStep(const Element& self, const Element& previous, CMatrix* root)
{
    // For a tag mismatch the step starts with the tags the path brings along, followed by those
    // that the signal misses among them.
    std::string prefix;
    if (self.IsIncompatibleWith(previous))
    {
        prefix += "~CA" + TagText(root, previous.GetPathTags()) + "~CG ";
        prefix += "~CA" + self.GetSignalTags().FormatMissingTags(root, previous.GetPathTags()) + "~CG ";
    }
    const CmLayer* out = previous.GetOutputLayer();
    const CmLayer* in = self.GetInputLayer();
    const std::string text = self.Text();
    const std::string a = kArrow;
    if (out && in && out == in)
        return prefix + "~CF" + a + LayerName(out) + a + "~CG " + text;
    if (out && in)
        return prefix + "~CF" + a + LayerName(out) + "~CA" + a + "~CF" + LayerName(in) + a + "~CG " + text;
    if (out)
        return prefix + "~CF" + a + LayerName(out) + "~CA" + a + "~CF?" + a + "~CG " + text;
    if (in)
        return prefix + "~CF" + a + "???~CA" + a + "~CF" + LayerName(in) + a + "~CG " + text;
    return prefix + "~CF" + a + "???" + a + "~CG " + text;
}

// An element without a signal rejects nothing, so a missing signal never counts as a tag mismatch.
bool SignalRejects(CmSignal* signal, const Element& previous)
{
    return signal && !signal->MatchesTagSet(previous.GetPathTags());
}

std::string PoolSignalText(const CMatrix_PoolInformationEntry* entry, const CmSignal* signal)
{
    if (!signal)
        return "~CC[P:" + PoolName(entry) + "=~CG<>~CC]~CG";
    return "~CC[P:" + PoolName(entry) + "=~CG" + CmSignal::DecoratedNameOf(signal) + "~CC]~CG";
}

}  // namespace

// =============================================================================================
// Elements
// =============================================================================================

Signal::Signal(CmSignal* signal, bool expandable, bool target)
    : m_Signal(signal), m_bExpandable(expandable), m_bTarget(target)
{
}

// The signal comes from the layer entry, and the entry also supplies the output layer. An element
// built from a bare signal has no entry and therefore no output layer, which is how ExpandPath
// tells an unexpanded source from an expanded one.
Signal::Signal(CmSignal_LayerInfo* entry, const CmPoolTagSet& tags, bool shared)
    : m_Signal(entry ? entry->GetSignal() : nullptr), m_Entry(entry), m_PathTags(tags), m_bShared(shared)
{
}

std::string Signal::StepText(const Element& previous) const { return FormatStep(*this, previous, RootOf(m_Signal)); }
CmLayer* Signal::GetOutputLayer() const { return m_Entry ? m_Entry->GetLayer() : nullptr; }
CmLayer* Signal::GetInputLayer() const { return m_Signal ? m_Signal->GetLayer() : nullptr; }
bool Signal::IsIncompatibleWith(const Element& previous) const { return SignalRejects(m_Signal, previous); }

// True tells ExpandPath to drop the current path in favour of the copies in `next`. That holds
// even if ExpandSource added none, so a source without a usable layer entry ends the path here.
bool Signal::Expand(Search& search, const PathPtr& path, size_t index, std::vector<PathPtr>& next)
{
    if (!m_bExpandable)
        return false;
    search.ExpandSource(path, index, next);
    return true;
}

// A shared tie-line counts half, which draws the search to lines that already carry the feed or
// are about to. The division is integral: a routing cost of 15 becomes 7. Without a signal the
// cost is taken as 10.
int32_t Signal::GetCost() const
{
    const int32_t cost = m_Signal ? m_Signal->GetRoutingCost() : 10;
    return m_bShared ? cost / 2 : cost;
}

void Signal::AppendSignals(std::vector<CmSignal*>& signals) const
{
    if (m_Signal)
        signals.push_back(m_Signal);
}

CmPoolTagSet Signal::GetSignalTags() const { return m_Signal ? m_Signal->GetOwnTags() : CmPoolTagSet{}; }

std::string Signal::Format() const
{
    if (!m_Signal)
        return "{route:null}";
    if (m_Signal->IsPooled())
        return "~CM" + CmSignal::DecoratedNameOf(m_Signal) + "~CG";
    return CmSignal::DecoratedNameOf(m_Signal);
}

PoolSignal::PoolSignal(CmSignal* signal, CmSignal_LayerInfo* signalEntry, CmSignal_LayerInfoPoolHandle* handle,
                       CMatrix_PoolInformationEntry* poolEntry, const CmPoolTagSet& tags)
    : m_Signal(signal), m_SignalEntry(signalEntry), m_Handle(handle), m_PoolEntry(poolEntry), m_PathTags(tags)
{
}

std::string PoolSignal::StepText(const Element& previous) const
{
    return FormatStep(*this, previous, RootOf(m_Signal));
}
CmLayer* PoolSignal::GetOutputLayer() const { return m_SignalEntry ? m_SignalEntry->GetLayer() : nullptr; }
CmLayer* PoolSignal::GetInputLayer() const { return m_Signal ? m_Signal->GetLayer() : nullptr; }
bool PoolSignal::IsIncompatibleWith(const Element& previous) const { return SignalRejects(m_Signal, previous); }
int32_t PoolSignal::GetCost() const { return m_Signal ? m_Signal->GetRoutingCost() : 10; }

// The order is the order of the signals along the route, since Dump pairs neighbours: handle
// input, pool member, handle output. Without a handle nothing is added, not even the member.
void PoolSignal::AppendSignals(std::vector<CmSignal*>& signals) const
{
    if (!m_Handle)
        return;
    for (CmSignal* signal : {m_Handle->GetInputSignal(), m_Signal, m_Handle->GetOutputSignal()})
        if (signal)
            signals.push_back(signal);
}

CmPoolTagSet PoolSignal::GetSignalTags() const { return m_Signal ? m_Signal->GetOwnTags() : CmPoolTagSet{}; }
std::string PoolSignal::Format() const { return PoolSignalText(m_PoolEntry, m_Signal); }

PoolCandidate::PoolCandidate(CmSignal* signal, CmSignal_LayerInfo* signalEntry,
                             CMatrix_PoolInformationEntry* poolEntry, CmSignal_LayerInfo* owner,
                             const CmPoolTagSet& tags)
    : m_Signal(signal), m_SignalEntry(signalEntry), m_PoolEntry(poolEntry), m_Owner(owner), m_PathTags(tags)
{
}

std::string PoolCandidate::StepText(const Element& previous) const
{
    return FormatStep(*this, previous, RootOf(m_Signal));
}
CmLayer* PoolCandidate::GetOutputLayer() const { return m_SignalEntry ? m_SignalEntry->GetLayer() : nullptr; }
CmLayer* PoolCandidate::GetInputLayer() const { return m_Signal ? m_Signal->GetLayer() : nullptr; }
bool PoolCandidate::IsIncompatibleWith(const Element& previous) const { return SignalRejects(m_Signal, previous); }
// A candidate costs twice its routing cost because it would still have to be put into the pool.
// With a routing cost of 10 it counts 20, while the same signal already active in the pool counts
// 10 as a PoolSignal.
int32_t PoolCandidate::GetCost() const { return 2 * (m_Signal ? m_Signal->GetRoutingCost() : 10); }

// The free handle is looked up at the time of the call and is not kept in the element, so the list
// reflects the handles as they are now. If there is no free handle, the candidate stands alone in
// the list.
void PoolCandidate::AppendSignals(std::vector<CmSignal*>& signals) const
{
    CmSignal_LayerInfoPoolHandle* handle =
        m_Owner && m_PoolEntry ? m_Owner->GetFreePoolHandle(m_PoolEntry->GetPool(), m_PoolEntry->IsLettered()) : nullptr;
    CmSignal* input = handle ? handle->GetInputSignal() : nullptr;
    CmSignal* output = handle ? handle->GetOutputSignal() : nullptr;
    for (CmSignal* signal : {input, m_Signal, output})
        if (signal)
            signals.push_back(signal);
}

CmPoolTagSet PoolCandidate::GetSignalTags() const { return m_Signal ? m_Signal->GetOwnTags() : CmPoolTagSet{}; }
std::string PoolCandidate::Format() const { return PoolSignalText(m_PoolEntry, m_Signal); }

// Output layer and path tags are taken over from the element before, which makes the empty pool
// transparent: the next element is checked for layer and tags as if it followed `previous`
// directly.
PoolEmpty::PoolEmpty(CMatrix_PoolInformationEntry* poolEntry, CmSignal_LayerInfo* owner, const Element& previous)
    : m_PoolEntry(poolEntry), m_Owner(owner), m_OutputLayer(previous.GetOutputLayer()), m_PathTags(previous.GetPathTags())
{
}

// A required pool without a signal still runs through its handle, so the handle's input and output
// follow each other directly. An optional pool that stays empty leaves no trace in the signal
// list.
void PoolEmpty::AppendSignals(std::vector<CmSignal*>& signals) const
{
    if (IsOptional(m_PoolEntry) || !m_Owner || !m_PoolEntry)
        return;
    CmSignal_LayerInfoPoolHandle* handle = m_Owner->GetPoolHandle(m_PoolEntry->GetPool());
    if (!handle)
        return;
    for (CmSignal* signal : {handle->GetInputSignal(), handle->GetOutputSignal()})
        if (signal)
            signals.push_back(signal);
}

// Double brackets mark an optional pool, single ones a required pool; Pool::Format uses the same
// notation.
std::string PoolEmpty::Format() const
{
    if (IsOptional(m_PoolEntry))
        return "~CC[[P:" + PoolName(m_PoolEntry) + "=~CG<>~CC]]~CG";
    return "~CC[P:" + PoolName(m_PoolEntry) + "=~CG<>~CC]~CG";
}

// The unconditional true means that a path still holding an unresolved pool can never become a
// result; it lives on just through the copies that SearchPool queues.
bool Pool::Expand(Search& search, const PathPtr& path, size_t index, std::vector<PathPtr>& next)
{
    search.SearchPool(path, index, *this, next);
    return true;
}

std::string Pool::Format() const
{
    if (IsOptional(m_PoolEntry))
        return "~CC[[P:" + PoolName(m_PoolEntry) + "]]~CG";
    return "~CC[P:" + PoolName(m_PoolEntry) + "]~CG";
}

// =============================================================================================
// Paths
// =============================================================================================

PathPtr Path::Copy() const
{
    // The element list is copied but the elements themselves stay shared. The cost is deliberately
    // absent: GetCost caches it, and the copy is about to get other elements. The pool-step flag
    // has to come along, or PoolStep would insert the pools again in each descendant.
    auto copy = std::make_shared<Path>(m_Root, m_LayerCount, m_bBypass);
    copy->m_Depth = m_Depth + 1;
    copy->m_Elements = m_Elements;
    copy->m_Visited = m_Visited;
    copy->m_bPoolStepDone = m_bPoolStepDone;
    return copy;
}

// Zero stands for "not summed yet", and the first call fixes the value, so the elements must be
// final by then. The extra 2 per element favours shorter paths: elements costing 10, 5 and 10 give
// 12 + 7 + 12 = 31.
int32_t Path::GetCost()
{
    if (m_Cost == 0)
        for (const ElementPtr& element : m_Elements)
            m_Cost += element->GetCost() + 2;
    return m_Cost;
}

std::string Path::Text() const
{
    std::string text;
    for (size_t i = 0; i < m_Elements.size(); ++i)
        text += i == 0 ? m_Elements[i]->Text() : " " + m_Elements[i]->StepText(*m_Elements[i - 1]);
    return text;
}

// Unlike Text, this leaves out layers and tag mismatches, since a finished path has none left to
// explain.
std::string Path::ResultText() const
{
    std::string text;
    for (size_t i = 0; i < m_Elements.size(); ++i)
        text += i == 0 ? m_Elements[i]->Text() : std::string(" ~CF") + kArrow + "~CG " + m_Elements[i]->Text();
    return text;
}

std::vector<CmSignal*> Path::GetSignals() const
{
    std::vector<CmSignal*> signals;
    for (const ElementPtr& element : m_Elements)
        element->AppendSignals(signals);
    return signals;
}

// InsertTieLines adds a tie-line's output layer to this list when it inserts one, and asks here
// before it enters a layer again.
bool Path::HasVisited(const CmLayer* layer) const
{
    return std::find(m_Visited.begin(), m_Visited.end(), layer) != m_Visited.end();
}

// =============================================================================================
// Search
// =============================================================================================

Search::Search(CMatrix* root, CmSignal* target, CmSignal* source) : m_Root(root), m_Target(target), m_Source(source)
{
}

// The clamp also guards the cast: a negative depth would otherwise turn into a huge length. Deeper
// paths than 110 share the same indent.
std::string Search::Indent(int32_t depth) const
{
    return std::string(static_cast<size_t>(std::clamp(depth, 0, 110)), ' ');
}

CmSignal* Search::PathSource(const Path& path) const
{
    return path.Elements().empty() ? nullptr : path.Elements().front()->GetSignal();
}

// Two ways through an element are equal for the rest of the search when they leave on the same
// layer with the same incoming and outgoing tags. The signal itself is left out, so
// interchangeable signals compete on cost.
Search::StateKey Search::KeyOf(const CmLayer* layer, const CmPoolTagSet& in, const CmPoolTagSet& out)
{
    return {layer, in.tags, in.mask, in.groups, out.tags, out.mask, out.groups};
}

// Asking also records. For one key, cost 10 gives false and is stored, a second 10 gives true, and
// a following 8 gives false and lowers the stored value to 8. Ties therefore go to whoever came
// first.
bool Search::WasReached(StateTable& table, const StateKey& key, int32_t cost)
{
    auto [it, added] = table.emplace(key, cost);
    if (added)
        return false;
    if (it->second <= cost)
        return true;
    it->second = cost;
    return false;
}

// The given path stays untouched because further copies are made from it. Inserting T at index 1
// of S, D yields S, T, D; replacing at index 1 yields S, T.
PathPtr Search::WithElement(const PathPtr& path, size_t index, const ElementPtr& element, bool replace)
{
    PathPtr copy = path->Copy();
    std::vector<ElementPtr>& elements = copy->Elements();
    if (replace)
        elements[index] = element;
    else
        elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(index), element);
    return copy;
}

// Decides whether a new copy enters the next generation. `position` is the index of the element
// just set, and `next` must be the list of the current generation, because the table stores
// indexes into it. False means that the copy is discarded.
bool Search::Admit(const PathPtr& copy, size_t position, const StateKey& key, std::vector<PathPtr>& next)
{
    if (m_PathCount >= kMaxPaths)
    {
        if (!m_bCapped)
            TraceHighlighted("\v~CA--- Route: %s <== %s - search stopped after %zu paths\v", CmSignal::DecoratedNameOf(m_Target).c_str(),
                             CmSignal::DecoratedNameOf(m_Source).c_str(), m_PathCount);
        // The flag makes the message appear once and ends the loop in Run, which then gives up the
        // whole search.
        m_bCapped = true;
        return false;
    }
    // The search-wide table: a state already reached by a cheaper path is not widened again.
    const std::vector<ElementPtr>& elements = copy->Elements();
    // The key also covers what is still ahead: the following element and the count from `position`
    // on. For S, T, D with T at position 1 that is D and 3 - 1 = 2. Without it, paths with
    // different pools left to resolve would displace each other.
    const Element* rest = position + 1 < elements.size() ? elements[position + 1].get() : nullptr;
    const int32_t cost = copy->GetCost();
    auto [it, added] = m_Reached.emplace(PathStateKey{key, rest, elements.size() - position}, Reached{});
    Reached& reached = it->second;
    if (!added)
    {
        if (reached.cost < cost)
            return false;
        if (reached.cost == cost)
        {
            // At equal cost the later copy takes the earlier one's place, but just within the same
            // generation, where the earlier one has not been expanded yet. The path count stays as
            // it is. A tie with an older generation is refused, since that path has already been
            // followed.
            if (reached.generation != m_Generation || reached.position >= next.size())
                return false;
            next[reached.position] = copy;
            return true;
        }
    }
    // A first or cheaper arrival lands here. When it is cheaper, the costlier path queued before
    // stays in its list, and the record now points to the new one.
    reached = Reached{cost, m_Generation, next.size()};
    ++m_PathCount;
    next.push_back(copy);
    return true;
}

// Earlier results and states are cleared, so one object can run repeatedly. False comes back for a
// missing root, target or source, for a capped search and when no path was completed.
bool Search::Run()
{
    m_Results.clear();
    m_Route.reset();
    m_Reached.clear();
    m_bCapped = false;
    if (!m_Root || !m_Target || !m_Source)
        return false;

    // Whether pools are bypassed is settled by the target here and handed down to the copies;
    // PoolStep then inserts no pools.
    auto first = std::make_shared<Path>(m_Root, m_Root->GetLayerCount(), m_Target->IsAlwaysBypassPoolSignals());
    first->Elements().push_back(std::make_shared<Signal>(m_Source, true, false));
    first->Elements().push_back(std::make_shared<Signal>(m_Target, false, true));
    m_PathCount = 1;

    std::vector<PathPtr> frontier{first};
    // The search does not stop at the first result, because a longer path found in a later
    // generation may still be cheaper, for example through shared tie-lines.
    while (!frontier.empty() && !m_bCapped)
    {
        ++m_Generation;
        std::vector<PathPtr> next;
        for (const PathPtr& path : frontier)
        {
            if (Tracing(kTraceTielines))
                TraceIf(kTraceTielines, "\v%s? %s\v", Indent(path->GetDepth()).c_str(), path->Text().c_str());
            // False covers both a dead end and a path replaced by its copies in `next`; in either
            // case this path itself is done.
            if (!ExpandPath(path, next))
                continue;
            // lower_bound keeps the results sorted by cost and puts a new one ahead of older ones
            // of equal cost. The front element, which becomes the route, is thus the latest among
            // the cheapest.
            auto at = std::lower_bound(m_Results.begin(), m_Results.end(), path->GetCost(),
                                       [](const PathPtr& result, int32_t cost) { return result->GetCost() < cost; });
            m_Results.insert(at, path);
        }
        frontier.swap(next);
    }
    // Results found before the cap are thrown away, since a cheaper path could still have been
    // among those not looked at.
    if (m_bCapped)
    {
        m_Results.clear();
        return false;
    }
    for (const PathPtr& result : m_Results)
        if (Tracing(kTraceTielines))
            TraceIf(kTraceTielines, "\v%s~CB'~CG %4d - %s\v", Indent(1).c_str(), result->GetCost(),
                    result->ResultText().c_str());
    if (!m_Results.empty())
        m_Route = m_Results.front();
    return Found();
}

// Returns true for a path that is complete from end to end. Otherwise it works on the first open
// point alone and leaves later ones to the copies: with two layer gaps, the first is bridged in
// this generation and the second in a following one.
bool Search::ExpandPath(const PathPtr& path, std::vector<PathPtr>& next)
{
    std::vector<ElementPtr>& elements = path->Elements();
    bool poolMode = false;
    // The first element has a layer entry once ExpandSource has replaced the bare source. Pools
    // depend on that entry's layer, so the step has to wait for it.
    if (!path->IsPoolStepDone() && !elements.empty() && elements.front()->GetLayerEntry())
        poolMode = PoolStep(path, next);

    for (size_t i = 0; i < elements.size(); ++i)
    {
        // Elements are shared with other paths: keep this one alive while it expands.
        const ElementPtr element = elements[i];
        if (element->Expand(*this, path, i, next))
            return false;
        if (i == 0)
            continue;
        const Element& previous = *elements[i - 1];
        // This comes before the tie-line search, so a tag mismatch ends the path without trying to
        // bridge the layers.
        if (element->IsIncompatibleWith(previous))
            return false;
        // In pool mode only the bypass route leaves the pools out; it still needs its
        // tie-lines when the pair sits on different layers.
        CmSignal* signal = element->GetSignal();
        if (poolMode && !(signal && signal->IsAlwaysBypassPoolSignals()))
            return false;
        // True means that the layers do not meet, and the path is given up for the copies with one
        // more tie-line, if there are any.
        if (InsertTieLines(path, i, next))
            return false;
    }
    if (Tracing(kTraceTielines))
        TraceIf(kTraceTielines, poolMode ? "\v%s~CB>> %s~CC - Bypass\v" : "\v%s~CB>> %s\v",
                    Indent(path->GetDepth()).c_str(), path->Text().c_str());
    return true;
}

// Queues a copy for each usable layer entry of the source, with the bare source replaced by that
// entry. A source present on two layers can thus start two separate branches. The path begins
// here, so the entry's tags are worked out from an empty set.
void Search::ExpandSource(const PathPtr& path, size_t index, std::vector<PathPtr>& next)
{
    CmSignal* source = path->Elements()[index]->GetSignal();
    if (!source)
        return;
    for (const auto& slot : source->GetLayerInfos())
    {
        CmSignal_LayerInfo* entry = slot.Get();
        if (!entry || !entry->GetLayer())
            continue;
        const CmPoolTagSet tags = entry->GetEffectiveFlagsFor(CmPoolTagSet{});
        PathPtr copy = WithElement(path, index, std::make_shared<Signal>(entry, tags, false), true);
        if (Admit(copy, index, KeyOf(entry->GetLayer(), CmPoolTagSet{}, tags), next))
            if (Tracing(kTraceTielines))
                TraceIf(kTraceTielines, "\v%s + %s ~CC(expand source)\v", Indent(path->GetDepth()).c_str(),
                        copy->Text().c_str());
    }
}

bool Search::PoolStep(const PathPtr& path, std::vector<PathPtr>& next)
{
    // The flag is set before the variants are copied, so that they inherit it. Set afterwards,
    // each variant would pass through here again and receive the same pools once more.
    path->SetPoolStepDone();
    const Element& first = *path->Elements().front();
    CmSignal* signal = first.GetSignal();
    CmSignal_LayerInfo* owner = first.GetLayerEntry();
    // Pools are looked for only behind an ordinary source. Returning false lets ExpandPath go on
    // with the path as it stands, without pools.
    if (!signal || !owner || signal->IsPooled() || signal->IsTieLine() || signal->IsPoolHandleSignal() ||
        signal->IsNeverInstrumentPoolSignals() || path->IsBypass())
        return false;

    const std::string indent = Indent(path->GetDepth());
    CmLayer* layer = owner->GetLayer();
    // The schema belongs to the layer on which the source leaves, so branches of one source can
    // run through different pools.
    auto* schema = layer ? dynamic_cast<CMatrix_PoolInformation*>(layer->GetPoolInformation()) : nullptr;
    if (!schema)
    {
        if (Tracing(kTraceTielines))
            TraceIf(kTraceTielines, "\v%s - Layer ~CF%s~CG has no pool schema.\v", indent.c_str(), LayerName(layer).c_str());
        return false;
    }
    if (Tracing(kTraceTielines))
        TraceIf(kTraceTielines, "\v%s - Pool: %s\v", indent.c_str(), CMatrix_Component::Describe(schema).c_str());

    // Schema order: the pools nearest to the source first, then those towards the target.
    std::vector<CMatrix_PoolInformationEntry*> entries;
    for (auto* list : {&schema->GetSourceSideEntries(), &schema->GetTargetSideEntries()})
        for (CMatrix_PoolInformationEntry* entry : *list)
            if (entry && entry->GetPool())
                entries.push_back(entry);

    // Variant k holds every entry before the k-th optional entry; the last holds all.
    std::vector<size_t> cuts;
    // With entries A, [B], C, [D], where brackets mark optional ones, the cuts are 1, 3 and 4,
    // giving the variants A; A, [B], C; and A, [B], C, [D]. The closing cut makes sure there is at
    // least one variant, even for a schema without entries.
    for (size_t i = 0; i < entries.size(); ++i)
        if (IsOptional(entries[i]))
            cuts.push_back(i);
    cuts.push_back(entries.size());
    for (size_t cut : cuts)
    {
        PathPtr variant = path->Copy();
        std::vector<ElementPtr>& elements = variant->Elements();
        // The offset of 1 keeps the source in front, and the rising index keeps the schema order
        // ahead of the target.
        for (size_t i = 0; i < cut; ++i)
            elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(1 + i), std::make_shared<Pool>(entries[i], owner));
        // Variants go in without Admit, so none is weighed against another state. They still count
        // towards the cap, which takes effect at the next Admit.
        ++m_PathCount;
        next.push_back(variant);
        if (Tracing(kTraceTielines))
            TraceIf(kTraceTielines, "\v%s + %s\v", indent.c_str(), variant->Text().c_str());
    }
    return true;
}

// Replaces the pool at `index` by concrete choices: a signal already active in it, an empty pass,
// or a pool member that could be inserted. The choice depends on the element before, whose tags
// enter the pool, so index 0 is refused.
void Search::SearchPool(const PathPtr& path, size_t index, Pool& pool, std::vector<PathPtr>& next)
{
    if (index == 0)
        return;
    const Element& previous = *path->Elements()[index - 1];
    const CmPoolTagSet entering = previous.GetPathTags();
    CMatrix_PoolInformationEntry* entry = pool.GetPoolEntry();
    CMatrix_SignalPool* signalPool = entry ? entry->GetPool() : nullptr;
    CmSignal_LayerInfo* owner = pool.GetOwner();
    if (!signalPool || !owner)
        return;
    const std::string indent = Indent(path->GetDepth());
    const bool optional = IsOptional(entry);
    // Shared by active members and candidates of this one pool, so that they compete with each
    // other for the same state.
    StateTable table;

    // Active entries: handles of the source's layer entry through this pool that carry a signal.
    const std::vector<CmSignal_LayerInfoPoolHandle*> handles = owner->GetPoolHandles(signalPool);
    for (CmSignal_LayerInfoPoolHandle* handle : handles)
    {
        CmSignal* member = handle ? handle->GetPoolMember() : nullptr;
        if (!member || IsSecondTallyActive(member) || member->IsBlindSource())
        {
            // For a required pool the first handle without a usable member ends the scan, and the
            // empty pass and the candidates below get their turn. For an optional pool the next
            // handle may still hold one.
            if (!optional)
                break;
            continue;
        }
        if (Tracing(kTraceTielines))
            TraceIf(kTraceTielines, "\v~CJ%s - Active Pool Entry: %s < ~CM%s~CJ < %s%s\v", indent.c_str(),
                    CmSignal::DecoratedNameOf(handle->PeekInputSignal()).c_str(), CmSignal::DecoratedNameOf(member).c_str(), CmSignal::DecoratedNameOf(handle->PeekOutputSignal()).c_str(),
                    optional ? " (Optional)" : "");
        for (const auto& slot : member->GetLayerInfos())
        {
            CmSignal_LayerInfo* memberEntry = slot.Get();
            if (!memberEntry || !memberEntry->GetLayer())
                continue;
            const CmPoolTagSet tags = memberEntry->GetEffectiveFlagsFor(entering);
            const StateKey key = KeyOf(memberEntry->GetLayer(), entering, tags);
            // `reached` merely shows in the trace here, and the active member is offered either
            // way. The entry in the table matters later: in an optional pool it shuts out
            // candidates with the same state and no lower routing cost.
            const bool reached = WasReached(table, key, member->GetRoutingCost());
            if (Tracing(kTraceTielines))
                TraceIf(kTraceTielines, "\v ??? [%sFree: %s %s~CE>~CC%s~CE>~CC%s:%s~CG]\v", reached ? "~CA-~CC" : "~CB+~CC",
                        CmSignal::DecoratedNameOf(member).c_str(), TagText(m_Root, entering).c_str(), LayerName(member->GetLayer()).c_str(),
                        LayerName(memberEntry->GetLayer()).c_str(), TagText(m_Root, tags).c_str());
            PathPtr copy =
                WithElement(path, index, std::make_shared<PoolSignal>(member, memberEntry, handle, entry, tags), true);
            if (Admit(copy, index, key, next))
                if (Tracing(kTraceTielines))
                    TraceIf(kTraceTielines, "\v%s + %s ~CC(active pooling)\v", indent.c_str(), copy->Text().c_str());
        }
        // A required pool that already holds a usable signal keeps it; neither the empty pass nor
        // other candidates are offered. An optional pool goes on to both.
        if (!optional)
            return;
    }

    // The pool passed without a signal.
    {
        // Like the pool variants, this copy skips Admit and is queued whatever states are known,
        // so the pool can be left empty even if signals fit.
        PathPtr copy = WithElement(path, index, std::make_shared<PoolEmpty>(entry, owner, previous), true);
        ++m_PathCount;
        next.push_back(copy);
    }

    CmSignal* pathSource = PathSource(*path);
    for (const auto& slot : signalPool->GetMembers())
    {
        CmSignal* candidate = slot.Get();
        if (!IsUsablePoolSignal(candidate))
            continue;
        std::string line = indent + " - Pool: " + CmSignal::DecoratedNameOf(candidate);
        // A reserved candidate is not lost yet: it stays eligible if it already serves this path's
        // source. The checks below sort that out.
        bool used = IsReserved(candidate);
        bool skip = false;
        // A pending route outweighs the present one. If its chain ends at this path's source, the
        // candidate is treated as unused, which also makes the lock check below apply to it.
        if (HasPending(candidate))
        {
            CmSignal* last = LastPendingSource(candidate);
            if (!last)
                line += " - Unknown Pending", skip = true;
            else if (last != pathSource)
                line += " - Unrelated Pending", skip = true;
            else
                used = false;
        }
        // A candidate in use has to carry this path's source already. The lock matters just for
        // unused ones, because using them would mean switching them.
        if (!skip && used && candidate->GetOriginSource(false) != pathSource)
            line += " - Unrelated Source", skip = true;
        else if (!skip && !used && candidate->IsLocked())
            line += " - Pool Locked", skip = true;
        // The copies are collected first so that the candidate's own trace line is written ahead
        // of the paths it leads to.
        std::vector<PathPtr> copies;
        if (!skip)
        {
            for (const auto& entrySlot : candidate->GetLayerInfos())
            {
                CmSignal_LayerInfo* candidateEntry = entrySlot.Get();
                if (!candidateEntry || !candidateEntry->GetLayer())
                    continue;
                const CmPoolTagSet tags = candidateEntry->GetEffectiveFlagsFor(entering);
                // A pool signal that leaves the tags as they came in gains nothing over the empty
                // pass, so this layer entry is skipped.
                if (!tags.Differs(entering))
                {
                    line += " - No improvement";
                    continue;
                }
                const StateKey key = KeyOf(candidateEntry->GetLayer(), entering, tags);
                const bool reached = WasReached(table, key, candidate->GetRoutingCost());
                line += std::string(" [") + (reached ? "~CA-~CC" : "~CB+~CC") + "Free: " + CmSignal::DecoratedNameOf(candidate) + " " +
                        TagText(m_Root, entering) + "~CE>~CC" + LayerName(candidate->GetLayer()) + "~CE>~CC" +
                        LayerName(candidateEntry->GetLayer()) + ":" + TagText(m_Root, tags) + "~CG]";
                // Unlike for active members, a known state ends the matter here: an
                // interchangeable signal of equal or lower routing cost has been offered before.
                if (reached)
                    continue;
                PathPtr copy = WithElement(
                    path, index, std::make_shared<PoolCandidate>(candidate, candidateEntry, entry, owner, tags), true);
                if (Admit(copy, index, key, next))
                    copies.push_back(copy);
            }
        }
        if (Tracing(kTraceTielines))
            TraceIf(kTraceTielines, "\v%s\v", line.c_str());
        for (const PathPtr& copy : copies)
            if (Tracing(kTraceTielines))
                TraceIf(kTraceTielines, "\v%s + %s ~CC(possible pool entry)\v", indent.c_str(), copy->Text().c_str());
    }
}

// Checks the joint between the elements at `index` - 1 and `index`. False means that they meet on
// one layer; true means that they do not, whether or not a tie-line was found, so the caller must
// drop the path. `index` has to be at least 1.
bool Search::InsertTieLines(const PathPtr& path, size_t index, std::vector<PathPtr>& next)
{
    const Element& element = *path->Elements()[index];
    const Element& previous = *path->Elements()[index - 1];
    CmLayer* outLayer = previous.GetOutputLayer();
    if (outLayer && outLayer == element.GetInputLayer())
        return false;

    const std::string indent = Indent(path->GetDepth());
    CmSignal_LayerInfo* previousEntry = previous.GetLayerEntry();
    // The feed is the signal that a tie-line would have to take in. Without a feed or an output
    // layer nothing can be attached, and the path is a dead end.
    CmSignal* feed = previousEntry ? previousEntry->GetSignal() : previous.GetSignal();
    if (!outLayer || !feed)
        return true;
    const CmPoolTagSet entering = previous.GetPathTags();
    CmSignal* elementSignal = element.GetSignal();
    // Shared and free tie-lines keep their states apart, so that a shared one is weighed at its
    // half cost whatever the order of the signals.
    StateTable usedTable;
    StateTable freeTable;

    for (CMatrix_Component* component : m_Root->GetSignals())
    {
        auto* tieLine = dynamic_cast<CmSignal*>(component);
        // A tie-line takes its input on its own layer and puts it out on the layers of its
        // entries, so it must sit on the layer where the path currently ends.
        if (!IsUsableTieLine(tieLine) || tieLine->GetLayer() != outLayer)
            continue;
        const std::string tieText = CmSignal::DecoratedNameOf(tieLine);
        const char* tieName = tieText.c_str();
        if (!m_Root->CanConnectDirect(tieLine, feed, false))
        {
            if (Tracing(kTraceVerboseTielines))
                TraceIf(kTraceVerboseTielines, "\v%s   Try: %s  - No Connection to %s\v", indent.c_str(), tieName,
                        CmSignal::DecoratedNameOf(feed).c_str());
            continue;
        }
        bool inUse = IsReserved(tieLine);
        bool pendingMatch = false;
        if (HasPending(tieLine))
        {
            CmSignal* last = LastPendingSource(tieLine);
            if (!last)
            {
                if (Tracing(kTraceVerboseTielines))
                    TraceIf(kTraceVerboseTielines, "\v%s   Try: %s  - Unknown Pending\v", indent.c_str(), tieName);
                continue;
            }
            // The pending chain must end at this very feed. Then the tie-line competes with the
            // free ones, although its present source may be another, and `pendingMatch` keeps its
            // price advantage.
            if (last != feed)
            {
                if (Tracing(kTraceVerboseTielines))
                    TraceIf(kTraceVerboseTielines, "\v%s   Try: %s  - Unrelated Pending\v", indent.c_str(), tieName);
                continue;
            }
            inUse = false;
            pendingMatch = true;
        }
        if (inUse)
        {
            CmSignal* origin = PlainOrigin(tieLine);
            if (Tracing(kTraceVerboseTielines))
                TraceIf(kTraceVerboseTielines, "\v~CE%s   Try: %s - %s > %s, %s, %s ? %s, %s\v", indent.c_str(), tieName,
                        CmSignal::DecoratedNameOf(feed).c_str(), CmSignal::DecoratedNameOf(origin).c_str(), CmSignal::DecoratedNameOf(tieLine->GetSource()).c_str(),
                        CmSignal::DecoratedNameOf(tieLine->GetUpstreamSource()).c_str(), CmSignal::DecoratedNameOf(feed).c_str(), CmSignal::DecoratedNameOf(elementSignal).c_str());
            // A tie-line in use is accepted if the feed is its direct source. Outside bypass it is
            // enough that the feed is its plain origin, further up behind other tie-lines or pool
            // handles. In bypass that is not enough, since pool signals may lie in between.
            if ((origin != feed || path->IsBypass()) && tieLine->GetSource() != feed)
            {
                if (Tracing(kTraceVerboseTielines))
                    TraceIf(kTraceVerboseTielines, "\v%s   Try: %s  - Unrelated Source: %s\v", indent.c_str(), tieName,
                            CmSignal::DecoratedNameOf(origin).c_str());
                continue;
            }
        }
        else if (tieLine->IsLocked())
        {
            if (Tracing(kTraceTielines))
                TraceIf(kTraceTielines, "\v%s   Try: %s  - Locked\v", indent.c_str(), tieName);
            continue;
        }

        for (const auto& slot : tieLine->GetLayerInfos())
        {
            CmSignal_LayerInfo* output = slot.Get();
            CmLayer* layer = output ? output->GetLayer() : nullptr;
            if (!layer)
                continue;
            // A path may enter a layer through tie-lines just once. This prevents circles and
            // bounds the number of tie-lines in a path by the number of layers.
            if (path->HasVisited(layer))
            {
                if (Tracing(kTraceTielines))
                    TraceIf(kTraceTielines, "\v%s   Try: %s  - Loopback\v", indent.c_str(), tieName);
                continue;
            }
            const CmPoolTagSet tags = output->GetEffectiveFlagsFor(entering);
            const StateKey key = KeyOf(layer, entering, tags);
            const std::string fields = LayerName(tieLine->GetLayer()) + " > " + LayerName(layer) + " " + TagText(m_Root, tags);
            if (inUse)
            {
                if (usedTable.contains(key))
                {
                    if (Tracing(kTraceVerboseTielines))
                        TraceIf(kTraceVerboseTielines, "\v%s   Try: %s  [~CA-~CCUsed: %s]\v", indent.c_str(), tieName,
                                fields.c_str());
                    continue;
                }
                // The first tie-line in use wins for a state, whatever its routing cost. The
                // stored 0 has no meaning, as this table is asked for the key alone.
                usedTable.emplace(key, 0);
                if (Tracing(kTraceTielines))
                    TraceIf(kTraceTielines, "\v%s   Try: %s  [~CB+~CCUsed: %s]\v", indent.c_str(), tieName, fields.c_str());
            }
            else
            {
                // The discount of 1 decides ties in favour of a tie-line already waiting for this
                // feed. At routing cost 10 it enters with 9: a free one that comes later with 10
                // is skipped, and one recorded earlier does not block it.
                const int32_t cost = tieLine->GetRoutingCost() - (pendingMatch ? 1 : 0);
                if (WasReached(freeTable, key, cost))
                {
                    if (Tracing(kTraceVerboseTielines))
                        TraceIf(kTraceVerboseTielines, "\v%s   Try: %s  [~CA-~CCFree: %s]\v", indent.c_str(), tieName,
                                fields.c_str());
                    continue;
                }
                if (Tracing(kTraceTielines))
                    TraceIf(kTraceTielines, "\v%s   Try: %s  [~CB+~CCFree: %s]\v", indent.c_str(), tieName, fields.c_str());
            }
            // The tie-line is inserted in front of the element at `index`, which moves back by
            // one. Marked as shared, a routing cost of 10 adds 5 + 2 = 7 to the path, against 12
            // for a free line.
            PathPtr copy =
                WithElement(path, index, std::make_shared<Signal>(output, tags, inUse || pendingMatch), false);
            // The layer is noted on the copy alone, so other tie-lines tried from the same path
            // may still lead to it.
            copy->Visited().push_back(layer);
            if (Admit(copy, index, key, next))
                if (Tracing(kTraceTielines))
                    TraceIf(kTraceTielines, "\v%s + %s ~CC(tie-line)\v", indent.c_str(), copy->Text().c_str());
        }
    }
    return true;
}

// Prints the chosen route as pairs of neighbouring signals, so three signals give two lines; names
// are padded or cut to 50 characters. Before a successful Run, just the two rules appear.
void Search::Dump() const
{
    TraceHighlighted("\v------------------------------------------\v");
    if (m_Route)
    {
        const std::vector<CmSignal*> signals = m_Route->GetSignals();
        for (size_t i = 1; i < signals.size(); ++i)
            TraceHighlighted("\v - %-50.50s >> %-50.50s\v", CmSignal::DecoratedNameOf(signals[i - 1]).c_str(), CmSignal::DecoratedNameOf(signals[i]).c_str());
    }
    TraceHighlighted("\v------------------------------------------\v");
}

}  // namespace Route
