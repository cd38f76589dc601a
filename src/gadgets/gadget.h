// CGadget: one node of the gadget tree, the configuration's mirror of the device parameter trees
// that gadget connectors read from Ember+ providers and from trees in the system's own format
// (the system's own published tree among them, read back through a loopback connector).
//
//     Morvantis (root, owned by the configuration root)
//       %Local (a connector's node: local, children become local)
//         dev1 "Mixer"            a node: identifier, number, description, alias
//           Gain, Mute ...        its parameters (CGadget_Parameter)
//
// Every request below a node (subscribe, unsubscribe, a value, an invocation, a directory
// request) goes to the connectors of the nearest node on the way to the root that has any. A
// node tracks whether those connectors are online, marks itself and its ancestors to be
// activated again after a loss of connection, keeps the stream-identifier maps of Ember+
// streams, and decides what is saved with the configuration: nodes with an alias or with
// parameters that carry user settings are in the configuration's gadget list; a saved node brings
// its parents along through its parent reference.
//
// Threads and locks: connectors create nodes and parameters and change their states on I/O
// threads; the editor reads and renames on the user-interface thread. A node's connector
// records, children, identifier map, parameters, texts and stream maps are guarded by its
// component lock; flags, states and numbers are atomics. No two nodes' locks are held at once:
// walks up or down the tree copy what they need under one lock and go on without it. Lock order:
// a node's lock, then a parameter's lock (a parameter never calls its node while holding its
// own). ForEachConnector calls the connector with the serving node's lock held in read mode, so a
// connector operation must not change that node's connector records.
//
// Stored form, version 7 (after the component base and MapObjectIfLegacy):
//
//     byte 7; object parent (null for the root); text identifier; text description;
//     text alias; bool local; count and objects: the parameters that need storing
//
// Versions 0 to 6 are read: a discarded int32 (4..6), the description (>= 3), the alias
// (>= 1), a discarded bool (2..6), the local flag (>= 5), the parameters (>= 6).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CGadget;
class CGadget_Parameter;
class CGadget_TreeFetch;
class CMatrix;
struct SEmberPlus_Invocation;

/// What a gadget node asks of a gadget connector (the Ember+ connector implements it). The
/// node passed is the one a request started at, which may lie below the connector's own node.
class IGadgetConnector
{
public:
    /// Asks for the node's directory in each protocol form in use.
    virtual void RequestDirectory(CGadget* gadget) = 0;
    /// Unsubscribes the whole node.
    virtual void RequestUnsubscribe(CGadget* gadget) = 0;
    virtual void SubscribeParameter(CGadget* gadget, CGadget_Parameter* parameter) = 0;
    virtual void UnsubscribeParameter(CGadget* gadget, CGadget_Parameter* parameter) = 0;
    /// A new value for the device (own tree: PRIVATE number { APPLICATION 3 value }).
    virtual void SetBoolean(CGadget* gadget, CGadget_Parameter* parameter, bool value) = 0;
    virtual void SetInteger(CGadget* gadget, CGadget_Parameter* parameter, int64_t value) = 0;
    virtual void SetReal(CGadget* gadget, CGadget_Parameter* parameter, double value) = 0;
    virtual void SetString(CGadget* gadget, CGadget_Parameter* parameter, const std::string& text) = 0;
    /// Writes an invocation to the Ember+ provider as a root element collection.
    virtual void WriteElement(std::shared_ptr<const SEmberPlus_Invocation> element) = 0;

protected:
    ~IGadgetConnector() = default;
};

/// Online states of a node and of its connector records.
enum EGadgetOnline : int32_t
{
    eeGadgetOnline_Unknown = 0,
    eeGadgetOnline_Offline = 1,
    eeGadgetOnline_Online = 2,
};

/// Where a node was read from.
enum EGadgetSource : int32_t
{
    eeGadgetSource_Unknown = 0,
    eeGadgetSource_OwnTree = 1,
    eeGadgetSource_EmberPlus = 2,
};

/// Results of CGadget::Prune.
enum EGadgetPrune : int32_t
{
    eeGadgetPrune_Done = 0,
    eeGadgetPrune_NotPersistent = 1,
    eeGadgetPrune_Named = 3,
    eeGadgetPrune_ModifiedParameters = 4,
};

/// The Prune command's texts of the states, with their colour codes.
const char* GetGadgetPruneText(int32_t state);

class CGadget : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CGadget)

public:
    static constexpr uint8_t kVersion = 7;
    /// The root's identifier (the product name).
    static constexpr const char* kRootIdentifier = "Morvantis";
    /// A connector node with this exact identifier makes its children local.
    static constexpr const char* kLocalIdentifier = "%Local";
    /// View update hint of the tree and its nodes.
    static constexpr int32_t kViewHint = 31;
    /// "Export" visits a node's children this long after its directory request.
    static constexpr uint64_t kFetchChildrenAfterMs = 20'000;
    /// Deepest indentation of the Prune trace.
    static constexpr int kMaxPruneIndent = 110;

    /// One connector attached to a node, with its reported state.
    struct Connector
    {
        explicit Connector(IGadgetConnector* c) : connector(c) {}
        IGadgetConnector* const connector;
        std::atomic<int32_t> state{eeGadgetOnline_Unknown};
    };

    /// As the archive makes it (to be activated).
    CGadget();
    /// The configuration's root node.
    explicit CGadget(CCommissioner* commissioner);
    /// A child made at run time (AddChild is the caller's).
    CGadget(CCommissioner* commissioner, CGadget* parent, const std::string& identifier);
    /// Leaves the parent's lists, then deletes the children and parameters.
    ~CGadget() override;

    // --- component ---------------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    /// "Gadget".
    std::string GetTypeName() const override;
    /// The path of labels from the root: "Morvantis / %Local / Mixer (dev1)".
    std::string GetDisplayName() const override;
    /// An alias equal to the identifier is no alias; then Prune with "persistent" = an alias.
    virtual void SetAlias(const std::string& text);
    virtual std::string GetAlias() const;

    // --- tree --------------------------------------------------------------------------------

    CGadget* GetParent() const { return m_pParent.load(std::memory_order_acquire); }
    /// Moves the child here (from another parent); a child of "%Local" becomes local.
    void AddChild(CGadget* child);
    void RemoveChild(CGadget* child);
    /// The first child with that number (-1 matches none); null when none.
    CGadget* FindChildByNumber(int32_t number) const;
    /// Exact comparison; null when none.
    CGadget* FindChildByIdentifier(const std::string& identifier) const;
    /// The child with that identifier, renumbered; or a new one (views told, hint 31).
    CGadget* FindOrCreateChild(int32_t number, const std::string& identifier);
    /// Copies of the lists.
    std::vector<CGadget*> GetChildren() const;
    std::vector<CGadget_Parameter*> GetParameters() const;
    size_t GetChildCount() const;
    size_t GetParameterCount() const;

    // --- parameters --------------------------------------------------------------------------

    void AddParameter(CGadget_Parameter* parameter);
    void RemoveParameter(CGadget_Parameter* parameter);
    /// The connectors' way in: by number, else by name (renamed and renumbered); created when
    /// missing. Null only for an empty identifier with number -1.
    CGadget_Parameter* FindOrCreateParameter(int32_t number, const std::string& identifier);
    /// Exact comparison; null when none.
    CGadget_Parameter* FindParameterByName(const std::string& name) const;
    /// A parameter's name or number changed: the look-up indexes are rebuilt on demand.
    void NoteParameterRenamed();

    // --- naming and flags --------------------------------------------------------------------

    int32_t GetNumber() const { return m_Number.load(std::memory_order_acquire); }
    void SetNumber(int32_t number) { m_Number.store(number, std::memory_order_release); }
    std::string GetIdentifier() const;
    void SetIdentifier(const std::string& identifier);
    /// The description the device gave (empty when it equals the identifier).
    std::string GetDeviceDescription() const;
    /// Stores a different text (one equal to the identifier as empty); views told (hint 31).
    void SetDescription(const std::string& text);
    /// The alias; else the identifier when there is no description; else the description.
    std::string GetLabel() const;
    /// False without an alias; an alias equal to the description is dropped (false).
    bool HasAlias();
    bool IsLocal() const { return m_bLocal.load(std::memory_order_acquire); }
    void SetLocal(bool local) { m_bLocal.store(local, std::memory_order_release); }
    /// True when the kind changed.
    bool SetSourceKind(int32_t kind);
    int32_t GetSourceKind() const { return m_SourceKind.load(std::memory_order_acquire); }
    int32_t GetOnlineState() const { return m_OnlineState.load(std::memory_order_acquire); }
    bool IsOnline() const { return GetOnlineState() == eeGadgetOnline_Online; }
    bool IsToActivate() const { return m_bToActivate.load(std::memory_order_acquire); }
    /// No children, and a directory arrived or it has parameters.
    bool IsLeaf() const;
    bool IsDirectoryReceived() const { return m_bDirectoryReceived.load(std::memory_order_acquire); }
    uint64_t GetLastDirectoryRequest() const { return m_LastDirectoryRequest.load(std::memory_order_acquire); }

    // --- connectors --------------------------------------------------------------------------

    void AddConnector(IGadgetConnector* connector);
    /// Every record of the connector (the connector calls it when destroyed).
    void RemoveConnector(IGadgetConnector* connector);
    bool HasConnector(IGadgetConnector* connector) const;
    size_t GetConnectorCount() const;
    /// The connector's report; see the source for what follows a change of the node's state.
    void SetConnectorOnline(IGadgetConnector* connector, bool online);
    /// Calls `function` for each connector of the nearest node up to the root that has any,
    /// under that node's lock in read mode; nothing when no node has one.
    void ForEachConnector(const std::function<void(IGadgetConnector*)>& function);

    // --- requests to the devices -------------------------------------------------------------

    void SubscribeParameter(CGadget_Parameter* parameter);
    void UnsubscribeParameter(CGadget_Parameter* parameter);
    void SendBoolean(CGadget_Parameter* parameter, bool value);
    void SendInteger(CGadget_Parameter* parameter, int64_t value);
    void SendReal(CGadget_Parameter* parameter, double value);
    void SendString(CGadget_Parameter* parameter, const std::string& text);
    void Invoke(std::shared_ptr<const SEmberPlus_Invocation> element);
    /// Traced; the last directory request becomes now.
    void RequestDirectory();
    void RequestUnsubscribe();

    // --- subscriptions and persistence -------------------------------------------------------

    void MarkToActivate();
    void MarkActivated();
    /// A directory answer arrived.
    void MarkDirectoryReceived();
    /// ResetSubscription on every parameter, then every child, depth first.
    void ResubscribeAll();
    /// Some parameter's subscription is wanted.
    bool HasSubscribedParameters() const;
    /// Unsubscribes the unused branches below; true when something below is in use.
    bool CheckUnsubscribe(int depth);
    /// See EGadgetPrune.
    int32_t Prune(bool makePersistent);
    /// The Prune command: this branch pruned and traced.
    void PruneTree();
    /// The Export command's fetch of this branch, stepped on the caller's ticks (CGadget_TreeFetch).
    CGadget_TreeFetch FetchTree();
    void ClearChangeStamps();
    void RegisterStreamParameter(CGadget_Parameter* parameter, uint32_t streamIdentifier, bool multiple);
    void UnregisterStreamParameter(CGadget_Parameter* parameter, bool multiple);
    /// The parameter registered under a stream identifier of the own tree, or null.
    CGadget_Parameter* FindStreamParameter(uint32_t streamIdentifier) const;
    /// The parameters registered under an Ember+ stream identifier.
    std::vector<CGadget_Parameter*> FindStreamParameters(uint32_t streamIdentifier) const;

private:
    friend class ZxObsolete_Gadget_Container;

    /// The state this connector's report gives the node.
    int32_t ComputeOnlineState(IGadgetConnector* connector, bool online);
    /// The log text "%s.%s" of parent and node labels, or the node's label for the root.
    std::string ActivationText() const;
    void RebuildParameterIndexes();
    /// The configuration's list of persistent gadgets holds this node.
    bool IsListed() const;
    /// Rejects a parent that is this node or below it (a stored loop).
    void CheckParent(CArchive& ar, CGadget* parent) const;

    std::atomic<CGadget*> m_pParent{nullptr};
    std::vector<std::shared_ptr<Connector>> m_Connectors;
    std::atomic<int32_t> m_OnlineState{eeGadgetOnline_Unknown};
    std::atomic<int32_t> m_SourceKind{eeGadgetSource_Unknown};
    std::atomic<bool> m_bLocal{false};
    std::atomic<bool> m_bDirectoryReceived{false};
    std::atomic<uint64_t> m_LastDirectoryRequest{0};
    std::vector<CGadget*> m_Children;
    std::unordered_map<std::string, CGadget*> m_ChildrenById;
    std::string m_Identifier;
    std::string m_Description;
    std::atomic<int32_t> m_Number{-1};
    std::atomic<bool> m_bToActivate{false};
    std::unordered_map<uint32_t, CGadget_Parameter*> m_StreamParameters;
    std::unordered_map<uint32_t, std::list<CGadget_Parameter*>> m_StreamParameterLists;
    std::string m_Alias;
    std::vector<CGadget_Parameter*> m_Parameters;
    // First parameter in list order per number and per name; rebuilt after a removal or rename.
    std::unordered_map<int32_t, CGadget_Parameter*> m_ParametersByNumber;
    std::unordered_map<std::string, CGadget_Parameter*> m_ParametersByName;
    bool m_bIndexesValid = true;
};

/// Reads configurations that still hold gadget containers (class name "CGadget_Container"):
/// a node that refers to a crosspoint.
class ZxObsolete_Gadget_Container : public CGadget
{
    MV_DECLARE_SERIAL(ZxObsolete_Gadget_Container)

public:
    static constexpr uint8_t kVersion = 1;

    ZxObsolete_Gadget_Container() = default;

    void Serialize(CArchive& ar) override;
    /// "Gadgets of \"%s\"" with the alias.
    std::string GetDisplayName() const override;
    /// Stores the text unchanged.
    void SetAlias(const std::string& text) override;
    CMatrix_Component* GetCrosspoint() const { return m_Crosspoint.Get(); }

private:
    CComponentPointer<CMatrix_Component> m_Crosspoint{this, eeComponentPointer_Watch};
};

/// The configuration's root node, made on first demand ("Morvantis").
CGadget* GetRootGadget(CMatrix& root);
/// FindOrCreateChild (0, identifier) of the parent, or of the root node for none.
CGadget* FindOrCreateGadget(CMatrix& root, CGadget* parent, const std::string& identifier);

/// The "Export" command's walk: every node of a branch has its directory requested once, and
/// its children are visited 20 s after that request. Run one Step every 100 ms (from a timer
/// of the caller's thread: nothing here sleeps) until it answers false. The branch must outlive
/// the walk.
class CGadget_TreeFetch
{
public:
    explicit CGadget_TreeFetch(CGadget* start);
    /// One pass over the nodes waiting; false when the walk is done.
    bool Step();
    bool IsDone() const { return m_Pending.empty(); }

private:
    uint64_t m_Start;
    std::list<CGadget*> m_Pending;
};
