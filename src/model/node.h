// CmNode: one crosspoint of the matrix as an object: a target signal fed by a source signal.
//
// Nodes are made on demand when something needs a crosspoint as an object (a panel key, a
// command, a GPI binding, the matrix editor) and stay in the stored configuration only while
// something is attached to them (IsInUse). A node is a command target ("Connect", "Toggle" and
// the queue commands), answers whether the crosspoint is made (IBooleanState), and can forbid
// the crosspoint (the allowed flag, which the root's connect test consults).
//
// Node chains: every signal heads two chains, linked through the nodes:
//
//     source S: S.firstNodeAsSource -> N1 -nextBySource-> N2 -> ...   (ordered by the index of
//                                                                      each node's target header)
//     target T: T.firstNodeAsTarget -> M1 -nextByTarget-> M2 -> ...   (ordered by the index of
//                                                                      each node's source header)
//
// A node whose signal has no header is passed over by the ordering. The chains are not stored
// with the nodes: each signal writes the in-use nodes of its chains in order and relinks them
// when loading.
//
// Memory: nodes come from a fixed-size pool of 1000 nodes per block; deleting one returns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/archive.h"
#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "model/signal.h"  // the inline crosspoint getters need the whole signal

class CCommissioner;
class CMatrix;

/// A component with a boolean state (GPIs, crosspoints, gadget parameters).
class IBooleanState
{
public:
    virtual bool GetState() const = 0;

protected:
    ~IBooleanState() = default;
};

/// What nodes use of subsystems that come later: GPIs and their binding items (CGpi,
/// CGpi_Item) and the headers of the master view (CMatrix_Header). Installed at start-up; a
/// missing service answers as documented on each entry.
struct CmNodeServices
{
    /// The GPI's direction: 0 input, 1 output. Missing service: -1 (neither).
    int32_t (*gpiDirection)(CMatrix_Component* gpi) = nullptr;
    /// The GPI's target item on `object` (CGpi::FindTargetItem: the items a GPI drives).
    /// Missing: null.
    CMatrix_Component* (*findBindingItem)(CMatrix_Component* gpi, CMatrix_Component* object) = nullptr;
    /// The GPI's input item on `object` (CGpi::FindInputItem: the items a logic output reads).
    /// Missing: null.
    CMatrix_Component* (*findSecondListItem)(CMatrix_Component* gpi, CMatrix_Component* object) = nullptr;
    /// The index of a header (CMatrix_Header) in its edge. Missing service: -1 (no header).
    int32_t (*headerIndex)(const CMatrix_Component* header) = nullptr;
};

/// Installs the services (all at once) and returns the ones installed before.
CmNodeServices SetNodeServices(const CmNodeServices& services);

class CmNode : public CMatrix_Component, public IBooleanState
{
    MV_DECLARE_SERIAL(CmNode)

public:
    /// Version of the stored form.
    static constexpr uint8_t kVersion = 16;
    /// Nodes per block of the node pool.
    static constexpr size_t kPoolBlock = 1000;
    /// GetBlockState of a node without both signals.
    static constexpr int kBlockStateMissing = -255;
    /// Notification kind a node passes on from its signals.
    static constexpr uint32_t kForwardedKind = 8;

    /// As the archive creates it.
    CmNode();
    /// A new node of the configuration of `commissioner`; it enters the root's node array.
    explicit CmNode(CCommissioner* commissioner);
    /// Unlinks from both chains, leaves the root's node array, releases arrays and pointers.
    ~CmNode() override;

    /// Nodes come from the node pool.
    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);
    /// Nodes the pool holds, in use or free (diagnostics).
    static size_t GetPoolCapacity();

    // --- component slots ---------------------------------------------------------------------

    /// Stored form version 16; loads versions 0 to 16.
    void Serialize(CArchive& ar) override;
    /// When the source or the target notifies: drops the generated pictures and passes kind 8
    /// on. True (the node watches its signals).
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    /// A signal of the node goes away: the node leaves that signal's chain and is modified.
    void OnComponentRemoved(CComponent* component) override;
    /// "Node".
    std::string GetTypeName() const override;
    /// Drops the generated pictures, then the base behaviour.
    void SetModified(CMatrix_Component* changed) override;
    /// "Node T:%d / S:%d", or "\"target\" « \"source\"" when both signals are set.
    std::string GetDisplayName() const override;
    /// The command names (see ExecuteCommand).
    bool GetCommandNames(CMatrix_Component* asking, std::string& names) const override;
    /// "Connect", "Queue: Connect & Flush", "Queue: Auto-Acknowledge", "Queue: Request Next",
    /// "Queue: Disconnect & Flush" (no effect) and "Toggle", compared without case.
    void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra) override;
    /// Leaves both chains and the root's node array first (the deferred deletion releases the
    /// pointers the chains are found through), then the base.
    void Delete() override;
    /// Reads the allowed mask of files up to version 10: a count-prefixed byte array in which
    /// every non-zero byte at position i clears bit i of an all-ones mask.
    virtual uint64_t ReadLegacyAllowedMask(CArchive& ar);

    // --- the crosspoint ----------------------------------------------------------------------

    CmSignal* GetSource() const { return m_Source.Get(); }
    CmSignal* GetTarget() const { return m_Target.Get(); }
    /// Sets the signals (the root's node creation and the signals' loader do).
    void SetSource(CmSignal* source) { m_Source = source; }
    void SetTarget(CmSignal* target) { m_Target = target; }
    CmNode* GetNextBySource() const { return m_pNextBySource; }
    CmNode* GetNextByTarget() const { return m_pNextByTarget; }
    void SetNextBySource(CmNode* node) { m_pNextBySource = node; }
    void SetNextByTarget(CmNode* node) { m_pNextByTarget = node; }
    const std::string& GetText() const { return m_Text; }
    void SetText(std::string text) { m_Text = std::move(text); }

    /// IBooleanState: source and target set and the target connected to the source.
    bool GetState() const override;
    /// False when a signal is missing, else the allowed flag.
    bool IsAllowed() const;
    /// Stores the flag and returns the previous one; does not mark the node modified.
    bool SetAllowed(bool allowed);
    /// -255 when a signal is missing, else 1 blocked, 0 allowed.
    int GetBlockState() const;
    /// (index of the target's target header, index of the source's source header), each -1
    /// when the signal or its header is missing.
    std::pair<int, int> GetHeaderIndexes() const;
    /// Target and source share a layer.
    bool IsSameLayer() const;
    /// False when a signal is missing, else the target's connect test with the source.
    bool CanConnect() const;
    /// Requests a connect of the target to the source (both needed).
    void Connect(CMatrix_Component* requester);
    void ConnectEx(CMatrix_Component* requester, int32_t valueA, int32_t valueB);

    // --- GPI bindings (CGpi, CGpi_Item) ------------------------------------------------------

    /// Takes the GPI's target item for this node into the bindings (unless there); marks the
    /// node modified. Nothing for no GPI.
    void AttachGpiBinding(CMatrix_Component* gpi);
    /// For an output GPI: takes its input item for this node into the output bindings (unless
    /// there); marks the node modified.
    void AttachGpiOutput(CMatrix_Component* gpi);
    /// Non-empty elements of each array.
    int GetBindingCount() const;
    int GetOutputBindingCount() const;
    CComponentPointerArray<CMatrix_Component>& GetBindings() { return m_Bindings; }
    CComponentPointerArray<CMatrix_Component>& GetOutputBindings() { return m_OutputBindings; }

    /// Something is attached: a text, a referring GPI, GPI item, command or panel key, a GPI
    /// binding, or a blocked crosspoint. Only nodes in use are stored.
    bool IsInUse() const;
    /// Leaves the source's and the target's chain, clears both links and both signals
    /// (g_NodeChainLock exclusively).
    void Unlink();
    /// The position that orders the node chains: the index of the signal's target header
    /// (`asTarget`) or source header; -1 when the signal or its header is missing.
    static int32_t GetChainPosition(const CmSignal* signal, bool asTarget);
    /// The longest chain a walk follows before it counts the chain as broken.
    static size_t GetChainLimit(CMatrix* root);

    // --- key pictures (CAsset_ButtonBitmap) --------------------------------------------------

    CMatrix_Component* GetUserPicture(int kind) const;
    void SetUserPicture(int kind, CMatrix_Component* picture);
    CMatrix_Component* GetGeneratedPicture(int kind) const;
    void SetGeneratedPicture(int kind, CMatrix_Component* picture);
    void ResetGeneratedPictures();
    /// Kind 0 (36x24) or 1 (64x32): the user picture, else the generated one; null while
    /// neither exists (drawing the crosspoint picture comes with the signals' label texts).
    CMatrix_Component* GetKeyPicture(int kind) const;

private:
    CComponentPointer<CMatrix_Component>* UserPictureSlot(int kind);
    CComponentPointer<CMatrix_Component>* GeneratedPictureSlot(int kind);
    void Store(CxArchive& ar);
    void Load(CxArchive& ar, uint8_t version);
    /// The binding arrays' stored form: count, then each item as an object.
    static void StoreBindings(CArchive& ar, const CComponentPointerArray<CMatrix_Component>& items);
    static void LoadBindings(CArchive& ar, CComponentPointerArray<CMatrix_Component>& items);
    /// An old binding list read only to be dropped.
    static void DropBindingList(CArchive& ar);
    /// Leaves the root's node array.
    void LeaveRootNodes();

    bool m_bAllowed = true;
    CComponentPointer<CmSignal> m_Source{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_Target{this, eeComponentPointer_Watch};
    std::string m_Text;
    CmNode* m_pNextBySource = nullptr;
    CmNode* m_pNextByTarget = nullptr;
    CComponentPointer<CMatrix_Component> m_KeyPicture0{this, eeComponentPointer_Watch};        // CAsset_ButtonBitmap
    CComponentPointer<CMatrix_Component> m_KeyPicture1{this, eeComponentPointer_Watch};        // CAsset_ButtonBitmap
    CComponentPointer<CMatrix_Component> m_GeneratedPicture0{this, eeComponentPointer_Watch};  // CAsset_ButtonBitmap
    CComponentPointer<CMatrix_Component> m_GeneratedPicture1{this, eeComponentPointer_Watch};  // CAsset_ButtonBitmap
    CComponentPointer<CMatrix_Component> m_ObsoleteGadgetContainer{this, eeComponentPointer_Watch};  // ZxObsolete_Gadget_Container
    CComponentPointerArray<CMatrix_Component> m_GadgetParameters{this, eeComponentPointer_Watch};    // CGadget_Parameter
    CComponentPointerArray<CMatrix_Component> m_OutputBindings{this, eeComponentPointer_Watch};      // CGpi_Item
    CComponentPointerArray<CMatrix_Component> m_Bindings{this, eeComponentPointer_Watch};            // CGpi_Item
};

// --- operations of the configuration root on its nodes --------------------------------------

/// CMatrix::FindNode.
CmNode* FindNode(CMatrix& root, CmSignal* target, CmSignal* source);
/// CMatrix::FindOrCreateNode.
CmNode* FindOrCreateNode(CMatrix& root, CmSignal* target, CmSignal* source);
