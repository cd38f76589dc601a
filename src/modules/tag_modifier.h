// CModule_TagModifier ("Tag Modifier"): the pool tags of one signal in the own Ember+ tree, for
// clients to read and change.
//
//     Modules / M%08x
//         CONTEXT 1 "Source"              (the signal is a source)
//             CONTEXT n  layer n of the layers met, identifier its RSN "%016llx"
//                 PRIVATE (group + 1)     0 through, 1 default, 2 several, 4 + t exactly tag t
//         CONTEXT 2 "Target"              (the signal is a target)
//             CONTEXT (group + 1) "TagGroup#%02d"
//                 PRIVATE (tag + 1)       0 not set (inherited), 4 False, 5 True
//
// A source set writes the tag override of the signal's layer infos on that layer, a target set
// the signal's own override; both carry the current time as stamp, so partner servers take the
// newer one. A tag change of the signal (kind 12) republishes the values 100 ms later.
//
// Sets that name a layer position, group or tag that does not exist, or come for the wrong side,
// change nothing; a tag outside the group addressed is refused with a trace line.
//
// Threads: requests on the gadget server's thread, the refresh on "EventTimer", notifications on
// the thread that changed the tags. The layers met are guarded by the module's state lock; the
// tag records by the signal's and the layer infos' own locks.
//
// Stored form (after the module part): byte 0; the signal as an object reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "model/layer.h"
#include "model/signal.h"
#include "modules/module.h"

class CEmber_Container;
class CGlow_Node;
class CMatrix_PoolTagGroup;
class CmSignal_LayerInfo;

class CModule_TagModifier : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_TagModifier)

public:
    static constexpr uint8_t kVersion = 0;
    /// Source values: through, default, several tags; 4 + n exactly tag n.
    static constexpr int32_t kThrough = 0;
    static constexpr int32_t kDefault = 1;
    static constexpr int32_t kSeveral = 2;
    static constexpr int32_t kFirstTag = 4;
    /// Target values: not set (inherited), False, True.
    static constexpr int32_t kNotSet = 0;
    static constexpr int32_t kFalse = 4;
    static constexpr int32_t kTrue = 5;
    /// Delay of the republication after a tag change.
    static constexpr uint32_t kRefreshDelayMs = 100;

    CModule_TagModifier();
    explicit CModule_TagModifier(CCommissioner* commissioner);
    ~CModule_TagModifier() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

    CmSignal* GetSignal() const { return m_Signal.Get(); }
    void SetSignal(CmSignal* signal) { m_Signal = signal; }

    /// The source value of a layer info's override for a group (see the file comment).
    static int32_t GetSourceValue(CmSignal_LayerInfo& info, const CMatrix_PoolTagGroup& group);
    /// Publishes the values of both trees now (what the refresh does).
    void Refresh();

private:
    /// Position of the layer in the layers met, added when new.
    int32_t LayerPosition(CmLayer* layer);
    /// The "Source" (CONTEXT 1) or "Target" (CONTEXT 2) tree; null when the signal is not of
    /// that side. `full`: the directory with identifiers and enumerations, else values only.
    std::unique_ptr<CGlow_Node> BuildSourceTree(CmSignal& signal, bool full);
    std::unique_ptr<CGlow_Node> BuildTargetTree(CmSignal& signal, bool full);
    void ApplySourceSets(CmSignal& signal, const CEmber_Container& element);
    void ApplyTargetSets(CmSignal& signal, const CEmber_Container& element);
    void SetSourceGroup(CmSignal& signal, CmLayer* layer, uint32_t groupNumber, int32_t value);
    void SetTargetTag(CmSignal& signal, uint32_t groupNumber, uint32_t tagNumber, int32_t value);

    std::shared_ptr<CTimeline_Timer> m_RefreshTimer;
    CComponentPointer<CmSignal> m_Signal{this, eeComponentPointer_Watch};
    CComponentPointerArray<CmLayer> m_Layers{this, eeComponentPointer_Plain, false};  // state lock
};
