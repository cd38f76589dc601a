// Route search: how a target that its source cannot feed directly is reached over tie-lines
// and through the pools that the source layer's pool schema asks for.
//
// A route is a path of elements, source end first, target last. The search starts with the
// path [source, target] and widens it generation by generation (breadth first):
//
//     [S, T] --source expansion--> [S@A, T]          one copy per layer the source is on
//     [S@A, T] --pool step-------> [S@A, [P:x], T]    one variant per optional cut of the schema
//     [S@A, [P:x], T] --pool search--> [S@A, [P:x=C], T] one copy per usable pool signal (or
//                                                     the active handle, or the empty pool)
//     [S@A, T] --tie-line insertion--> [S@A, <TL>@B, T] one copy per usable tie-line A -> B
//
// A path is complete when every pair of neighbours joins on one layer with compatible tags; the
// cheapest complete path wins (among equal costs the one completed last). Elements are shared
// between a path and its copies; only the element list and the visited-layer list are copied.
//
// Pruning: every tie-line insertion and every pool search keeps a table per layer of the states
// (cost, tags in, tags out) it has produced, and the search as a whole keeps the cheapest path
// cost at which each state was reached: a copy that reaches a state at a higher cost than an
// earlier path is dropped, one at the same cost in the same generation takes the earlier
// one's place (the later path wins ties, as the results do), and one at the same cost in a
// later generation is dropped. Without the search-wide table a meshed set of layers makes the
// frontier grow with the number of orders in which the layers can be visited; with it the
// work is bounded by the states. A hard cap on the number of paths made stops a search that
// still runs away (traced, no route).
//
// The search runs on the "Requests" thread and keeps nothing between calls. Trace topics:
// "Tielines" (8) and "Verbose Tielines" (8192).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "model/pool_tags.h"

class CMatrix;
class CMatrix_PoolInformation;
class CMatrix_PoolInformationEntry;
class CmLayer;
class CmSignal;
class CmSignal_LayerInfo;
class CmSignal_LayerInfoPoolHandle;

namespace Route {

/// Trace topics of the search.
inline constexpr uint32_t kTraceTielines = 8;
inline constexpr uint32_t kTraceVerboseTielines = 8192;
/// Paths one search may make before it gives up (a guard, far above real configurations).
inline constexpr size_t kMaxPaths = 200000;

class Element;
class Path;
class Search;
using ElementPtr = std::shared_ptr<Element>;
using PathPtr = std::shared_ptr<Path>;

/// One element of a path.
class Element
{
public:
    virtual ~Element() = default;

    /// The element's display text (Format).
    std::string Text() const { return Format(); }
    /// The text as a step after `previous`: arrows, layers and, when incompatible, tag sets.
    virtual std::string StepText(const Element& previous) const = 0;
    /// Where the element's output is available; null for none.
    virtual CmLayer* GetOutputLayer() const = 0;
    /// The signal layer entry the element was made from, or null.
    virtual CmSignal_LayerInfo* GetLayerEntry() const = 0;
    /// The layer of the element's signal; null for none.
    virtual CmLayer* GetInputLayer() const = 0;
    /// The tags computed for the element along the path.
    virtual CmPoolTagSet GetPathTags() const = 0;
    /// True when the element's signal does not accept the path tags of `previous`.
    virtual bool IsIncompatibleWith(const Element& previous) const = 0;
    /// Replaces `path` by wider paths in `next`; true when it did.
    virtual bool Expand(Search& search, const PathPtr& path, size_t index, std::vector<PathPtr>& next) = 0;
    /// The element's signal, or null.
    virtual CmSignal* GetSignal() const = 0;
    /// True for the source element of the first path.
    virtual bool IsExpandable() const = 0;
    /// The element's own cost.
    virtual int32_t GetCost() const = 0;
    /// Appends the signals a hop list gets from the element, in order.
    virtual void AppendSignals(std::vector<CmSignal*>& signals) const = 0;
    /// The tags the element's signal emits by its own setting.
    virtual CmPoolTagSet GetSignalTags() const = 0;
    /// The element's trace text.
    virtual std::string Format() const = 0;
};

/// A signal: the source, the target, or a tie-line made from one of its layer entries.
class Signal : public Element
{
public:
    /// The source (expandable) or the target element of the first path.
    Signal(CmSignal* signal, bool expandable, bool target);
    /// A signal on the layer of one of its layer entries; `tags` are its path tags.
    Signal(CmSignal_LayerInfo* entry, const CmPoolTagSet& tags, bool shared);

    std::string StepText(const Element& previous) const override;
    CmLayer* GetOutputLayer() const override;
    CmSignal_LayerInfo* GetLayerEntry() const override { return m_Entry; }
    CmLayer* GetInputLayer() const override;
    CmPoolTagSet GetPathTags() const override { return m_PathTags; }
    bool IsIncompatibleWith(const Element& previous) const override;
    bool Expand(Search& search, const PathPtr& path, size_t index, std::vector<PathPtr>& next) override;
    CmSignal* GetSignal() const override { return m_Signal; }
    bool IsExpandable() const override { return m_bExpandable; }
    int32_t GetCost() const override;
    void AppendSignals(std::vector<CmSignal*>& signals) const override;
    CmPoolTagSet GetSignalTags() const override;
    std::string Format() const override;

    bool IsTarget() const { return m_bTarget; }
    bool IsShared() const { return m_bShared; }

private:
    CmSignal* m_Signal = nullptr;
    CmSignal_LayerInfo* m_Entry = nullptr;
    CmPoolTagSet m_PathTags;
    bool m_bExpandable = false;
    bool m_bTarget = false;
    bool m_bShared = false;
};

/// A pool entry passed through a handle that is already active: the pool signal behind it.
class PoolSignal : public Element
{
public:
    PoolSignal(CmSignal* signal, CmSignal_LayerInfo* signalEntry, CmSignal_LayerInfoPoolHandle* handle,
               CMatrix_PoolInformationEntry* poolEntry, const CmPoolTagSet& tags);

    std::string StepText(const Element& previous) const override;
    CmLayer* GetOutputLayer() const override;
    CmSignal_LayerInfo* GetLayerEntry() const override { return m_SignalEntry; }
    CmLayer* GetInputLayer() const override;
    CmPoolTagSet GetPathTags() const override { return m_PathTags; }
    bool IsIncompatibleWith(const Element& previous) const override;
    bool Expand(Search&, const PathPtr&, size_t, std::vector<PathPtr>&) override { return false; }
    CmSignal* GetSignal() const override { return m_Signal; }
    bool IsExpandable() const override { return false; }
    int32_t GetCost() const override;
    void AppendSignals(std::vector<CmSignal*>& signals) const override;
    CmPoolTagSet GetSignalTags() const override;
    std::string Format() const override;

private:
    CmSignal* m_Signal = nullptr;
    CmSignal_LayerInfo* m_SignalEntry = nullptr;
    CmSignal_LayerInfoPoolHandle* m_Handle = nullptr;
    CMatrix_PoolInformationEntry* m_PoolEntry = nullptr;
    CmPoolTagSet m_PathTags;
};

/// A free pool signal that the route would take into the pool's handle.
class PoolCandidate : public Element
{
public:
    /// `owner` is the layer entry whose pool handle the route goes through.
    PoolCandidate(CmSignal* signal, CmSignal_LayerInfo* signalEntry, CMatrix_PoolInformationEntry* poolEntry,
                  CmSignal_LayerInfo* owner, const CmPoolTagSet& tags);

    std::string StepText(const Element& previous) const override;
    CmLayer* GetOutputLayer() const override;
    CmSignal_LayerInfo* GetLayerEntry() const override { return m_SignalEntry; }
    CmLayer* GetInputLayer() const override;
    CmPoolTagSet GetPathTags() const override { return m_PathTags; }
    bool IsIncompatibleWith(const Element& previous) const override;
    bool Expand(Search&, const PathPtr&, size_t, std::vector<PathPtr>&) override { return false; }
    CmSignal* GetSignal() const override { return m_Signal; }
    bool IsExpandable() const override { return false; }
    int32_t GetCost() const override;
    /// Takes (or makes) the owner's handle for the pool: its input signal, the pool signal, its
    /// output signal.
    void AppendSignals(std::vector<CmSignal*>& signals) const override;
    CmPoolTagSet GetSignalTags() const override;
    std::string Format() const override;

private:
    CmSignal* m_Signal = nullptr;
    CmSignal_LayerInfo* m_SignalEntry = nullptr;
    CMatrix_PoolInformationEntry* m_PoolEntry = nullptr;
    CmSignal_LayerInfo* m_Owner = nullptr;
    CmPoolTagSet m_PathTags;
};

/// A pool entry passed without a pool signal.
class PoolEmpty : public Element
{
public:
    PoolEmpty(CMatrix_PoolInformationEntry* poolEntry, CmSignal_LayerInfo* owner, const Element& previous);

    std::string StepText(const Element&) const override { return Text(); }
    CmLayer* GetOutputLayer() const override { return m_OutputLayer; }
    CmSignal_LayerInfo* GetLayerEntry() const override { return nullptr; }
    CmLayer* GetInputLayer() const override { return m_OutputLayer; }
    CmPoolTagSet GetPathTags() const override { return m_PathTags; }
    bool IsIncompatibleWith(const Element&) const override { return false; }
    bool Expand(Search&, const PathPtr&, size_t, std::vector<PathPtr>&) override { return false; }
    CmSignal* GetSignal() const override { return nullptr; }
    bool IsExpandable() const override { return false; }
    int32_t GetCost() const override { return 1; }
    /// A required entry passes through its handle's input and output signals; an optional one
    /// switches nothing.
    void AppendSignals(std::vector<CmSignal*>& signals) const override;
    CmPoolTagSet GetSignalTags() const override { return {}; }
    std::string Format() const override;

private:
    CMatrix_PoolInformationEntry* m_PoolEntry = nullptr;
    CmSignal_LayerInfo* m_Owner = nullptr;
    CmLayer* m_OutputLayer = nullptr;
    CmPoolTagSet m_PathTags;
};

/// A pool entry still to be searched.
class Pool : public Element
{
public:
    Pool(CMatrix_PoolInformationEntry* poolEntry, CmSignal_LayerInfo* owner) : m_PoolEntry(poolEntry), m_Owner(owner) {}

    std::string StepText(const Element&) const override { return Text(); }
    CmLayer* GetOutputLayer() const override { return nullptr; }
    CmSignal_LayerInfo* GetLayerEntry() const override { return nullptr; }
    CmLayer* GetInputLayer() const override { return nullptr; }
    CmPoolTagSet GetPathTags() const override { return {}; }
    bool IsIncompatibleWith(const Element&) const override { return false; }
    /// The pool search.
    bool Expand(Search& search, const PathPtr& path, size_t index, std::vector<PathPtr>& next) override;
    CmSignal* GetSignal() const override { return nullptr; }
    bool IsExpandable() const override { return false; }
    int32_t GetCost() const override { return 1; }
    void AppendSignals(std::vector<CmSignal*>&) const override {}
    CmPoolTagSet GetSignalTags() const override { return {}; }
    std::string Format() const override;

    CMatrix_PoolInformationEntry* GetPoolEntry() const { return m_PoolEntry; }
    CmSignal_LayerInfo* GetOwner() const { return m_Owner; }

private:
    CMatrix_PoolInformationEntry* m_PoolEntry = nullptr;
    CmSignal_LayerInfo* m_Owner = nullptr;
};

/// A candidate route.
class Path
{
public:
    Path(CMatrix* root, int32_t layerCount, bool bypass) : m_Root(root), m_LayerCount(layerCount), m_bBypass(bypass) {}

    /// A copy one level deeper, sharing the elements.
    PathPtr Copy() const;
    /// Sum over the elements of (element cost + 2), computed on first use.
    int32_t GetCost();
    /// The elements' texts, each after the first as its step text, separated by blanks.
    std::string Text() const;
    /// The short form of result lines.
    std::string ResultText() const;
    /// The signals of all elements in order (the hops of the route).
    std::vector<CmSignal*> GetSignals() const;
    /// Whether a tie-line of this path already ends on `layer`.
    bool HasVisited(const CmLayer* layer) const;

    CMatrix* GetRoot() const { return m_Root; }
    int32_t GetDepth() const { return m_Depth; }
    bool IsBypass() const { return m_bBypass; }
    std::vector<ElementPtr>& Elements() { return m_Elements; }
    const std::vector<ElementPtr>& Elements() const { return m_Elements; }
    std::vector<CmLayer*>& Visited() { return m_Visited; }
    bool IsPoolStepDone() const { return m_bPoolStepDone; }
    void SetPoolStepDone() { m_bPoolStepDone = true; }

private:
    CMatrix* m_Root = nullptr;
    int32_t m_Cost = 0;
    int32_t m_LayerCount = 0;
    int32_t m_Depth = 0;
    bool m_bBypass = false;
    std::vector<ElementPtr> m_Elements;
    std::vector<CmLayer*> m_Visited;
    bool m_bPoolStepDone = false;
};

/// One search for (target, source).
class Search
{
public:
    Search(CMatrix* root, CmSignal* target, CmSignal* source);

    /// Runs the search; true when a route was found.
    bool Run();
    bool Found() const { return m_Route != nullptr; }
    /// The cheapest complete path, or null.
    PathPtr GetPath() const { return m_Route; }
    /// All complete paths, cheapest first (what Run traced).
    const std::vector<PathPtr>& GetResults() const { return m_Results; }
    /// Paths made so far (the first path included).
    size_t GetPathCount() const { return m_PathCount; }
    /// The route as lines " - upstream >> downstream", framed by dashed lines (highlighted).
    void Dump() const;

    // Expansion steps, called by the elements.
    void ExpandSource(const PathPtr& path, size_t index, std::vector<PathPtr>& next);
    void SearchPool(const PathPtr& path, size_t index, Pool& pool, std::vector<PathPtr>& next);

private:
    /// A reached state of a pruning table: the layer, the tags in and out.
    using StateKey = std::tuple<const CmLayer*, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t>;
    /// A state of the search-wide table: the state and the rest of the path behind the new
    /// element (paths are comparable only when they still have the same elements to pass).
    using PathStateKey = std::tuple<StateKey, const Element*, size_t>;
    /// Per state the lowest cost recorded.
    using StateTable = std::map<StateKey, int32_t>;
    static StateKey KeyOf(const CmLayer* layer, const CmPoolTagSet& in, const CmPoolTagSet& out);
    /// True when `table` holds the state at a cost not above `cost`; otherwise records it.
    static bool WasReached(StateTable& table, const StateKey& key, int32_t cost);

    /// Expand of the search (true = complete).
    bool ExpandPath(const PathPtr& path, std::vector<PathPtr>& next);
    /// The pool step; true for pool mode.
    bool PoolStep(const PathPtr& path, std::vector<PathPtr>& next);
    /// Tie-line insertion before element `index`; true when it ran.
    bool InsertTieLines(const PathPtr& path, size_t index, std::vector<PathPtr>& next);
    /// Adds `copy` to `next` unless an earlier path reached `key` more cheaply (search-wide)
    /// or the path cap is reached; true when added.
    bool Admit(const PathPtr& copy, size_t position, const StateKey& key, std::vector<PathPtr>& next);
    /// A copy of `path` with `element` in place of (replace) or before (insert) element `index`.
    static PathPtr WithElement(const PathPtr& path, size_t index, const ElementPtr& element, bool replace);
    std::string Indent(int32_t depth) const;
    CmSignal* PathSource(const Path& path) const;

    CMatrix* m_Root = nullptr;
    CmSignal* m_Target = nullptr;
    CmSignal* m_Source = nullptr;
    std::vector<PathPtr> m_Results;
    PathPtr m_Route;
    /// Search-wide: per state the cheapest cost, the generation that reached it and where the
    /// path stands in that generation's list.
    struct Reached
    {
        int32_t cost = 0;
        size_t generation = 0;
        size_t position = 0;
    };
    std::map<PathStateKey, Reached> m_Reached;
    size_t m_Generation = 0;
    size_t m_PathCount = 0;
    bool m_bCapped = false;
};

}  // namespace Route
