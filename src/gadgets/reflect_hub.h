// The reflection hub: the system's own objects published as one tree in the system's own
// Ember+-style format to every client of the gadget server.
//
// Count timers, logic modules, display and router drivers and the gadget drivers derive from
// CReflectTarget and register under a path of names ("Timers\nT0000002a"). The hub keeps one tree
// of CReflectTargetNode for all paths and numbers every node from one counter; what a target
// publishes is wrapped in the containers of its node's path and broadcast in a frame of its own:
//
//     PublishInteger (7, 42) of a target under "Modules\nA":
//         frame { CONTEXT (Modules) { CONTEXT (A) { PRIVATE 7 { APPLICATION 3 = 42 } } } }
//
// Requests travel the other way: the gadget server hands each received tree to DispatchReceived,
// which wraps it in a CReflectHub holder (counted) and dispatches it down the node tree; every target on the way answers into the
// response (directory: its parameters; PRIVATE n { APPLICATION 3 }: a new value). A target that
// works on a driver's data defers the request to the driver's strand (DeferRequest) and
// answers from there, through its node to every client.
//
//     node: made by the first registration that needs it (a root is announced at once) ...
//           destroyed with an offline announcement when its last target or child goes
//
// Locks: the reflect lock (a recursive reader/writer lock) guards the node tree, the root maps,
// the target list and the node counter: write mode to register, unregister, make and destroy
// nodes; read mode to publish (the walk up the parents) and to dispatch. Frames made while the
// lock is held are broadcast only after the calling thread's outermost hold ends, so the
// broadcaster (which takes the port items' list lock) never runs inside the reflect lock, and no
// item lock is taken inside it either.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CEmber_Container;
class CEmber_Frame;
class CEmber_Node;
class CReflectHub;
class CReflectTargetNode;
class CSerial_AdminItem;
class CxReadWriteLockObject;

/// The base of every object that publishes itself into the system's own Ember+ tree.
class CReflectTarget
{
public:
    CReflectTarget() = default;
    CReflectTarget(const CReflectTarget&) = delete;
    CReflectTarget& operator=(const CReflectTarget&) = delete;
    /// Unregisters the target. A class whose request handling uses its own members unregisters
    /// in its own destructor, before they go: a dispatch on another thread may reach it until then.
    virtual ~CReflectTarget();

    /// Forwards to HandleRequest.
    virtual bool DispatchRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response);
    /// The target's answer to a request element (null holder: a deferred request answered from
    /// the driver's strand). A leaf APPLICATION 32 among the element's children asks for the
    /// directory (one PRIVATE n container per parameter with at least its description, or one
    /// CONTEXT n container with its identifier per sub-node); a container PRIVATE n with a leaf
    /// APPLICATION 3 asks to set parameter n. A target that defers returns false at once.
    /// Here: HandleReflectRequest with the element, and true.
    virtual bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response);
    /// The answer of a target that never defers (the same request, as a container). Nothing here.
    virtual void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer);

    /// Hands an own-tree container to the target's node; dropped when the target is not
    /// registered.
    void Publish(std::unique_ptr<CEmber_Container> container);
    /// PRIVATE (parameter) { APPLICATION 3 value }, published.
    void PublishInteger(uint32_t parameter, int32_t value);
    void PublishReal(uint32_t parameter, double value);
    /// The node's online or refresh announcement; nothing when not registered.
    void PublishOnline(bool online);
    void PublishRefresh();

    /// True while registered.
    bool IsReflectAttached() const { return m_pReflectNode.load(std::memory_order_acquire) != nullptr; }
    /// The identifiers of the node's path, root first, joined by line feeds; empty when the
    /// target is not registered.
    std::string GetReflectPath() const;
    /// The number of the node it is registered at, 0 when it is not.
    uint32_t GetReflectNodeNumber() const;

    /// Defers a request to the driver's strand: false, keeping nothing, without a holder or
    /// while the target is not registered; otherwise true (a driver without a transport drops
    /// it). The item answers later under its lock through HandleRequest with a null holder and
    /// sends what the target added up from its node.
    bool DeferRequest(CSerial_AdminItem& item, CReflectHub* holder, const CEmber_Node& element);
    /// A deferred answer (owned) sent up from the target's node while that is still the node
    /// numbered `nodeNumber`; deleted otherwise.
    void SendUpAnswer(uint32_t nodeNumber, CEmber_Container* container);

private:
    friend class CReflectHub;
    friend class CReflectTargetNode;

    std::atomic<CReflectTargetNode*> m_pReflectNode{nullptr};
};

/// Request elements as targets read them.
namespace reflect_request {
/// The child is an APPLICATION 32 (get directory) leaf or container.
bool IsDirectoryRequest(const CEmber_Node& child);
/// A PRIVATE container holding APPLICATION 3 as a 32-bit INTEGER: its number and value.
bool GetPrivateValue(const CEmber_Node& child, uint32_t& number, int32_t& value);
}  // namespace reflect_request

/// One node of the published tree. Nodes are reached only under the reflect lock.
class CReflectTargetNode
{
public:
    CReflectTargetNode(const CReflectTargetNode&) = delete;
    CReflectTargetNode& operator=(const CReflectTargetNode&) = delete;

    uint32_t GetNumber() const { return m_Number; }
    const std::string& GetIdentifier() const { return m_Identifier; }
    CReflectTargetNode* GetParent() const { return m_pParent; }
    /// The child of that identifier, made (unannounced) when missing.
    CReflectTargetNode* GetChildNode(const std::string& identifier);
    CReflectTargetNode* FindChildByIdentifier(const std::string& identifier) const;
    CReflectTargetNode* FindChildByNumber(uint32_t number) const;
    /// Children in identifier order.
    std::vector<CReflectTargetNode*> GetChildren() const;
    const std::vector<CReflectTarget*>& GetTargets() const { return m_Targets; }

    /// Moves the target here (its old node may disappear).
    void AttachTarget(CReflectTarget* target);
    /// The target leaves; a node left without targets and children announces itself offline
    /// and is destroyed, and so on up the empty branch.
    void DetachTarget(CReflectTarget* target);

    /// CONTEXT (number) holding the container (owned), or this node's identifier for none;
    /// sent up.
    void Publish(CEmber_Container* container);
    /// To the parent's Publish, or at a root in a frame to every client.
    void SendUp(CEmber_Container* container);
    /// CONTEXT (number) { APPLICATION 1 identifier, APPLICATION 10 online }, sent up.
    void PublishOnline(bool online);
    /// CONTEXT (number) { APPLICATION 1 identifier, APPLICATION 34 = 1011 }, sent up.
    void PublishRefresh();

    /// Walks a received element down from this node; answers go into `response`.
    void Dispatch(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response);

private:
    friend class CReflectHub;

    CReflectTargetNode(uint32_t number, std::string identifier, CReflectTargetNode* parent);
    /// Leaves the parent's maps (an emptied parent goes too) or the root maps.
    ~CReflectTargetNode();
    bool IsEmpty() const { return m_Targets.empty() && m_ChildrenById.empty(); }
    /// Takes the target out of the list (first occurrence); destroys the node when left empty.
    void RemoveTarget(CReflectTarget* target);
    /// The announcement container of this node with one more leaf.
    CEmber_Container* MakeAnnouncement() const;

    const uint32_t m_Number;
    const std::string m_Identifier;
    uint32_t m_Word = 1;
    std::vector<CReflectTarget*> m_Targets;
    std::map<std::string, CReflectTargetNode*> m_ChildrenById;
    std::unordered_map<uint32_t, CReflectTargetNode*> m_ChildrenByNumber;
    CReflectTargetNode* const m_pParent;
};

/// Where the hub's frames go: the gadget server sends each to every connected client. Called
/// outside the reflect lock, on the publishing thread, which may hold its own item's lock: the
/// broadcaster encodes the frame for each client and hands the bytes to the client's link
/// (queued for its strand), never waiting for another item's lock or calling back into the hub's
/// registration.
using ReflectBroadcaster = void (*)(const CEmber_Frame& frame);

/// The registry (static operations) and, as objects, the reference-counted holders of one
/// received request tree each.
class CReflectHub
{
public:
    /// Own-tree event value of a refresh (subscribers subscribe again).
    static constexpr int32_t kRefreshEvent = 1011;

    /// A holder of a received tree (count 1).
    explicit CReflectHub(std::unique_ptr<CEmber_Node> tree);
    CReflectHub(const CReflectHub&) = delete;
    CReflectHub& operator=(const CReflectHub&) = delete;
    void AddRef();
    /// The last release deletes the holder and its tree.
    void Release();
    const CEmber_Node* GetTree() const { return m_pTree.get(); }

    // --- registration ------------------------------------------------------------------------

    /// Registers (or moves) the target under the path of identifiers joined by line feeds, root
    /// first. Nothing (false) for a null target.
    static bool RegisterTarget(CReflectTarget* target, const std::string& path);
    static void UnregisterTarget(CReflectTarget* target);
    /// The root of that identifier, made and announced when missing.
    static CReflectTargetNode* GetRootNode(const std::string& identifier);
    /// Look-ups in the parent's maps, or in the root maps for no parent (under the lock).
    static CReflectTargetNode* FindNodeByIdentifier(CReflectTargetNode* parent, const std::string& identifier);
    static CReflectTargetNode* FindNodeByNumber(CReflectTargetNode* parent, uint32_t number);
    /// The roots in identifier order (under the lock).
    static std::vector<CReflectTargetNode*> GetRootNodes();
    /// Under the write lock: the next free node number.
    static uint32_t NextNodeNumber();

    /// What the gadget server's link does with one received top-level element: its CONTEXT n
    /// children go to the root named by their APPLICATION 1 identifier, else numbered n; a get
    /// directory lists the roots (CONTEXT number with APPLICATION 1) and ends with
    /// APPLICATION 30 = 0. Answers go into `response`.
    static void DispatchTopLevel(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response);
    /// The gadget server's way in for one received tree (the frame's root): a new holder takes
    /// it, it is dispatched as above with the answers into `response` (which the server sends
    /// back on the requesting client's link when it holds anything), and the server's reference
    /// is released. Requests deferred to a driver's strand keep the holder, and with it the tree,
    /// until they are answered. Nothing for no tree.
    static void DispatchReceived(std::unique_ptr<CEmber_Node> tree, CEmber_Container& response);

    // --- state -------------------------------------------------------------------------------

    /// Holders alive ("Reflects: %d").
    static int32_t GetLiveRequestCount();
    /// Registered targets.
    static size_t GetTargetCount();
    static std::vector<CReflectTarget*> GetTargets();
    static size_t GetRootCount();
    /// The broadcaster of frames; returns the one before. Without one (null) frames are dropped
    /// as by the "not built" one, which traces once.
    static ReflectBroadcaster SetBroadcaster(ReflectBroadcaster broadcaster);
    static ReflectBroadcaster GetBroadcaster();
    /// For tests: with no node left, the node counter starts at 1 again.
    static void ResetNumbersForTesting();

    /// A hold of the reflect lock in read (1) or write (2) mode; frames made under it are
    /// broadcast when the thread's outermost hold ends.
    class CLockScope
    {
    public:
        explicit CLockScope(int kind);
        ~CLockScope();
        CLockScope(const CLockScope&) = delete;
        CLockScope& operator=(const CLockScope&) = delete;

    private:
        int m_Kind;
    };

    /// Queues a frame (owned) for the broadcast at the end of the outermost hold; broadcast at
    /// once when the thread holds none.
    static void QueueFrame(std::unique_ptr<CEmber_Frame> frame);

private:
    ~CReflectHub();

    std::atomic<int32_t> m_Count{1};
    std::unique_ptr<CEmber_Node> m_pTree;
};

/// Start-up, after every subsystem's install: the "not built" broadcaster unless the gadget
/// server installed its own (CReflectHub::SetBroadcaster).
void FillNotBuiltReflectBroadcaster();
