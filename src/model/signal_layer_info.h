// Signal layer infos and their pool handles.
//
// CmSignal_LayerInfo: one per layer on which a signal is a source. It holds the signal's source
// index there, the pool tags the signal carries on that layer, a run-time override of those
// tags and the pool handles of that layer. The signal creates, owns and stores its layer infos.
//
// CmSignal_LayerInfoPoolHandle: a route through a signal pool into or out of the signal on the
// layer. A handle has up to three pool-handle signals, made on first use of a side and kept in
// the root's second signal array (not stored, made again after every load):
//
//     route source -> input signal (kind 1) -> pool member (a tie line of the pool)
//                  -> output signal (kind 2) -> onward
//
// The third signal (kind 3) is only ever loaded. A handle is free when its output signal is not
// fed by a pool member. Handles of one pool are either the single unlettered handle (letter -1)
// or lettered A..Z (letters 0..25, written in base 26 with the digits A to Z); a lettered handle
// made when all 26 letters are taken has letter -2.
//
// Effective tags (O own, V override, S the tags that reach the signal from upstream):
//
//     tags   = (O.tags & ~V.mask) | V.tags | (S.tags & ~V.mask & ~O.mask)
//     groups = V.groups | O.groups | S.groups
//
// so the layer's own tags replace upstream tags within the groups it names and the override
// replaces both within its mask. Stamp and mask of the result are 0.
//
// Stored forms (after the component base part):
//
//     layer info, version 3    byte version (loads 0..3), layer reference, int32 index,
//                              tag entries pointer array (version >= 1), pool handles pointer
//                              array (version 2 only, never written)
//     pool handle, version 2   byte version, layer info reference (version > 1), pool, output
//                              signal, input signal references, third signal (version >= 1)
//
// The signal's header includes this one; what needs the complete signal, layer or pool classes
// is defined in the source file.
//
// Locks: RefreshTags and the override take the layer info's component lock; a side signal is
// made under the handle's write lock with a second look once it is held; the hold count changes
// under the handle's lock. Everything else runs under the engine lock or on the editor's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/lazy_part.h"
#include "core/matrix_component.h"
#include "model/pool_tags.h"

class CMatrix_SignalPool;
class CmLayer;
class CmSignal;
class CmSignal_LayerInfoPoolHandle;
class CmSignal_Transfer;

class CmSignal_LayerInfo : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmSignal_LayerInfo)

public:
    /// Version of the stored form.
    static constexpr uint8_t kVersion = 3;
    /// Letters of lettered pool handles (A..Z).
    static constexpr int32_t kLetterCount = 26;
    /// Letter index of a lettered handle made when all letters were taken.
    static constexpr int32_t kNoFreeLetter = -2;
    /// Tag stamp of a new layer info: matches no root stamp, so the first use recomputes.
    static constexpr uint64_t kInitialTagsStamp = 3;

    /// As the archive creates it: no signal.
    CmSignal_LayerInfo();
    /// Belongs to `signal`; registers with the signal's commissioner.
    explicit CmSignal_LayerInfo(CmSignal* signal);
    /// Deletes the pool handles.
    ~CmSignal_LayerInfo() override;

    // --- plain access ------------------------------------------------------------------------

    CmSignal* GetSignal() const;
    /// Set by the signal after loading.
    void SetSignal(CmSignal* signal);
    CmLayer* GetLayer() const;
    /// Written by the signal when it places itself on a layer.
    void SetLayer(CmLayer* layer);
    /// Source index in the layer; -1 none, -2 the layer's "source -2", -3 on the layer without
    /// a slot.
    int32_t GetLayerIndex() const { return m_Index; }
    void SetLayerIndex(int32_t index) { m_Index = index; }
    /// The layer is set and the index names a placement (a slot, -2 or -3).
    bool HasActiveLink() const;
    /// Tags the signal carries on this layer (CMatrix_PoolTagGroupEntry), in the editor's order;
    /// made when missing (like the handles).
    CComponentPointerArray<CMatrix_PoolTagGroupEntry>& GetTagEntries() { return m_Pool.Get(this).m_TagEntries; }
    /// The handles, owned.
    CComponentPointerArray<CmSignal_LayerInfoPoolHandle>& GetPoolHandles() { return m_Pool.Get(this).m_PoolHandles; }
    /// The handles, or null while the layer info has neither handles nor tags.
    const CComponentPointerArray<CmSignal_LayerInfoPoolHandle>* FindPoolHandles() const
    {
        const SPoolPart* part = m_Pool.Find();
        return part ? &part->m_PoolHandles : nullptr;
    }

    // --- pool tags ---------------------------------------------------------------------------

    /// Recomputes the own tags from the tag entries when the root's tag stamp moved.
    void RefreshTags();
    /// RefreshTags, then the own tags.
    CmPoolTagSet GetFlags();
    /// RefreshTags, then the effective tags with the tags that reach the signal from its
    /// upstream source; without a signal the own tags and groups alone.
    CmPoolTagSet GetEffectiveFlags();
    /// RefreshTags, then the effective tags with `signalTags` as the upstream tags (the connect
    /// engine passes a request's tags).
    CmPoolTagSet GetEffectiveFlagsFor(const CmPoolTagSet& signalTags);
    /// Takes `tags` as the override when its stamp is newer and it differs in tags, mask or
    /// groups; then the signal is notified and both are touched with kind 12. False otherwise,
    /// and for a layer info without a signal.
    bool SetTagOverride(const CmPoolTagSet& tags);
    /// The override as partner servers exchange it: byte 0 and the set; loading passes the
    /// set read to SetTagOverride.
    void SerializeTagOverride(CArchive& ar);
    const CmPoolTagSet& GetTagOverride() const;
    /// A copy of the tag override, read under the lock (for threads other than the writer's).
    CmPoolTagSet ReadTagOverride() const;
    uint64_t GetTagsStamp() const { return m_TagsStamp; }

    // --- pool handles ------------------------------------------------------------------------

    /// The first handle of `pool` (lettered or not); a new unlettered one when there is none.
    CmSignal_LayerInfoPoolHandle* GetPoolHandle(CMatrix_SignalPool* pool);
    /// Unlettered: GetPoolHandle. Lettered: the first handle of `pool` that is free, else a new
    /// lettered handle.
    CmSignal_LayerInfoPoolHandle* GetFreePoolHandle(CMatrix_SignalPool* pool, bool lettered);
    /// A new handle of `pool` with NextFreeLetter, appended.
    CmSignal_LayerInfoPoolHandle* CreateLetteredPoolHandle(CMatrix_SignalPool* pool);
    /// The lowest letter 0..25 no handle of `pool` has; kNoFreeLetter when all are taken.
    int32_t NextFreeLetter(CMatrix_SignalPool* pool) const;
    /// The handle a transfer record names: of the record's pool, any handle for a record
    /// without a letter, else the one with the record's letter; made when missing (lettered
    /// records get NextFreeLetter). Refused (null, traced) when the pool is unknown, the letter
    /// lies outside A..Z or all 26 letters are taken: a partner cannot make handles without
    /// bound.
    CmSignal_LayerInfoPoolHandle* FindOrCreatePoolHandle(const CmSignal_Transfer& reference);
    /// All handles of `pool`, in array order.
    std::vector<CmSignal_LayerInfoPoolHandle*> GetPoolHandles(CMatrix_SignalPool* pool) const;

    // --- configuration component operations --------------------------------------------------

    void Serialize(CArchive& ar) override;
    /// "SignalLayerInfo".
    std::string GetTypeName() const override;
    /// "layer: signal" with both display names.
    std::string GetDisplayName() const override;
    /// The signal's meta object; null without a signal.
    CmAssociated* GetMeta(bool create) override;

private:
    /// Appends a new handle.
    CmSignal_LayerInfoPoolHandle* AddPoolHandle(CMatrix_SignalPool* pool, int32_t letter);
    /// The combination of the file comment.
    CmPoolTagSet Combine(const CmPoolTagSet& signalTags) const;
    /// A copy of the own tags and the override, read under the read lock.
    void ReadTagSets(CmPoolTagSet& own, CmPoolTagSet& tagOverride) const;

    CComponentPointer<CmSignal> m_Signal{this, eeComponentPointer_Plain};
    CComponentPointer<CmLayer> m_Layer{this, eeComponentPointer_Watch};
    /// Tag entries, pool handles and the tag override, made with the first of them: most
    /// layer infos (a plain source on its layer) never have any.
    struct SPoolPart
    {
        explicit SPoolPart(CmSignal_LayerInfo* owner)
            : m_TagEntries(owner, eeComponentPointer_Watch), m_PoolHandles(owner, eeComponentPointer_Watch)
        {
        }
        CComponentPointerArray<CMatrix_PoolTagGroupEntry> m_TagEntries;
        CComponentPointerArray<CmSignal_LayerInfoPoolHandle> m_PoolHandles;
        CmPoolTagSet m_TagOverride;  // not stored
    };
    /// Reads a stored list of the part; an empty one makes no part.
    template <class T>
    void ReadPartList(CArchive& ar, CComponentPointerArray<T> SPoolPart::*member, bool owned);
    /// The part's tag entries and handles; empty ones without the part.
    const CComponentPointerArray<CMatrix_PoolTagGroupEntry>& TagEntries() const;
    const CComponentPointerArray<CmSignal_LayerInfoPoolHandle>& Handles() const;

    CLazyPart<SPoolPart> m_Pool;
    int32_t m_Index = -1;
    uint64_t m_TagsStamp = kInitialTagsStamp;
    CmPoolTagSet m_OwnTags;
};

class CmSignal_LayerInfoPoolHandle : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmSignal_LayerInfoPoolHandle)

public:
    /// Version of the stored form.
    static constexpr uint8_t kVersion = 2;
    /// Pool-handle kinds of the side signals.
    static constexpr int32_t kInputSide = 1;
    static constexpr int32_t kOutputSide = 2;
    static constexpr int32_t kThirdSide = 3;

    /// As the archive creates it.
    CmSignal_LayerInfoPoolHandle();
    /// A handle of `layerInfo` through `pool`; registers with the timeline commissioner of the
    /// layer info's root.
    CmSignal_LayerInfoPoolHandle(CmSignal_LayerInfo* layerInfo, CMatrix_SignalPool* pool, int32_t letter = -1);
    ~CmSignal_LayerInfoPoolHandle() override;

    CMatrix_SignalPool* GetPool() const;
    CmSignal_LayerInfo* GetLayerInfo() const;
    void SetLayerInfo(CmSignal_LayerInfo* layerInfo);
    /// The signal of the owning layer info; null without one.
    CmSignal* GetOwnerSignal() const;
    /// -1 unlettered, 0..25 A..Z, -2 lettered without a free letter.
    int32_t GetLetterIndex() const { return m_Letter; }
    bool HasLetter() const { return m_Letter >= 0; }
    /// The letter in base 26 with the digits A..Z (0 "A", 25 "Z", 26 "BA"); "?" when negative.
    std::string GetLetterText() const;
    int32_t GetHoldCount() const;

    /// The side signals, made on first use (the owner signal makes them; null without one).
    CmSignal* GetInputSignal();
    CmSignal* GetOutputSignal();
    /// The side signals as they are, made by nothing.
    CmSignal* PeekInputSignal() const;
    CmSignal* PeekOutputSignal() const;
    CmSignal* GetThirdSignal() const;
    /// The output signal's upstream source unless that is a pool-handle signal; null when there
    /// is no output signal or no such source (the handle is free).
    CmSignal* GetPoolMember() const;
    /// With both sides present: the output side disconnects to the input side.
    void LinkSides();
    /// Raises the holds; the first one raises the owner signal's pool hold count.
    void AddHold();
    /// Lowers the holds (nothing at 0); the last one lowers the owner signal's pool hold count.
    void ReleaseHold();
    /// Kind 1, 2 or 3 takes `signal` as that side (other kinds do nothing). The replaced signal
    /// forgets this handle when it still points at it; `signal` records this handle and kind.
    void SetHandleSignal(int32_t kind, CmSignal* signal);

    void Serialize(CArchive& ar) override;
    /// "LayerInfo:PoolHandles".
    std::string GetTypeName() const override;
    /// "layer info: pool" with both display names.
    std::string GetDisplayName() const override;
    /// Node 0x1036 with the handle's RSN: references 0x1021 to the output and 0x1023 to the
    /// input signal (both made when missing) and text 0x2192 with the pool's name.
    void ExportExpress(CExpressNode* parent) override;

private:
    /// GetInputSignal / GetOutputSignal.
    CmSignal* GetSideSignal(int32_t kind);
    CComponentPointer<CmSignal>* SideOf(int32_t kind);

    CComponentPointer<CmSignal> m_InputSignal{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_OutputSignal{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_ThirdSignal{this, eeComponentPointer_Watch};
    CComponentPointer<CMatrix_SignalPool> m_Pool{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal_LayerInfo> m_LayerInfo{this, eeComponentPointer_Plain};
    int32_t m_HoldCount = 0;  // under the handle's lock
    int32_t m_Letter = -1;
};

/// Fills the entries of the signal state's services that reach layer infos and pool handles:
/// the owner signal of a pool-handle signal's handle, holds on that handle, and the effective
/// tags of a source's layer info. Start-up calls it on the services it installs.
struct CmSignalStateServices;
void AddLayerInfoStateServices(CmSignalStateServices& services);
