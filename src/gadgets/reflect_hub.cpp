/*
 * Keeps a tree of named, numbered nodes, turns what targets publish into frames, and routes
 * received request trees back to the targets. Registration finds or makes one node per path
 * component and attaches the target to the last. A published container climbs from the target's
 * node to the root, gaining one numbered level per node, and is queued as a frame. A request goes
 * down the same tree under a counted holder, and each answer is gathered on the way back or sent
 * up later by a deferred request. The tree, the root maps, the target list and the counter share
 * one lock, taken through CLockScope, which also delays queued frames until the thread's outermost
 * hold has ended.
 */
#include "gadgets/reflect_hub.h"

#include <algorithm>

#include "comm/admin_item.h"
#include "core/read_write_lock.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "ember/ember_container.h"

namespace reflect_hub_detail {

constexpr uint32_t kGadgetsFlag = 0x20;

/// The hub's global state (the reflect lock and what it guards).
struct SHub
{
    CxReadWriteLockObject lock;
    // Both root maps point to the same nodes and do not own them: a root takes itself out of both
    // in its destructor.
    std::map<std::string, CReflectTargetNode*> rootsById;
    std::unordered_map<uint32_t, CReflectTargetNode*> rootsByNumber;
    std::vector<CReflectTarget*> targets;
    // Starts at 1 because GetReflectNodeNumber returns 0 for a target that is not registered.
    uint32_t counter = 1;
};

SHub& Hub()
{
    static SHub* hub = new SHub;  // never destroyed: targets of static lifetime may leave late
    return *hub;
}

std::atomic<int32_t> g_LiveRequests{0};

void NotBuiltBroadcaster(const CEmber_Frame&)
{
    seams::NoteNotBuilt("gadget server (frames of the reflection hub are not sent)");
}
std::atomic<ReflectBroadcaster> g_Broadcaster{nullptr};

// The calling thread's holds of the reflect lock and the frames waiting for the outermost
// hold to end.
thread_local int t_HoldDepth = 0;
// Non-null only between the start and the end of the thread's outermost hold, which is how
// QueueFrame tells whether to wait or to broadcast.
thread_local std::vector<std::unique_ptr<CEmber_Frame>>* t_PendingFrames = nullptr;

void Broadcast(const CEmber_Frame& frame)
{
    // Loaded once, so the null test and the call use the same pointer even if SetBroadcaster runs
    // in between.
    const ReflectBroadcaster broadcaster = g_Broadcaster.load();
    (broadcaster ? broadcaster : &NotBuiltBroadcaster)(frame);
}

// Keeps the list free of duplicates, so attaching a target twice to one node still leaves a single
// entry for RemoveFirst to take out.
template <class Vector, class Value>
void AddOnce(Vector& items, Value value)
{
    if (std::find(items.begin(), items.end(), value) == items.end())
        items.push_back(value);
}

template <class Vector, class Value>
void RemoveFirst(Vector& items, Value value)
{
    if (const auto it = std::find(items.begin(), items.end(), value); it != items.end())
        items.erase(it);
}

/// The components of a path: text up to each line feed; a trailing line feed gives an empty one.
std::vector<std::string> SplitPath(const std::string& path)
{
    // "A\nB\n" gives "A", "B" and "". An empty path gives one empty component, so the result
    // always has a first element, which RegisterTarget relies on.
    std::vector<std::string> components;
    size_t start = 0;
    for (;;)
    {
        const size_t end = path.find('\n', start);
        // Without a further line feed, end is npos and the length is larger than what is left;
        // substr then stops at the end of the string.
        components.push_back(path.substr(start, end - start));
        if (end == std::string::npos)
            return components;
        start = end + 1;
    }
}

CReflectTargetNode* FindIn(const std::map<std::string, CReflectTargetNode*>& map, const std::string& identifier)
{
    // Uses find and not operator[], which would insert a null entry for an unknown key, a write
    // that a read-mode hold does not permit.
    const auto it = map.find(identifier);
    return it == map.end() ? nullptr : it->second;
}

CReflectTargetNode* FindIn(const std::unordered_map<uint32_t, CReflectTargetNode*>& map, uint32_t number)
{
    const auto it = map.find(number);
    return it == map.end() ? nullptr : it->second;
}

/// The node a received CONTEXT n container names: by its APPLICATION 1 identifier, else by n.
CReflectTargetNode* NamedNode(const CEmber_Node& element, const std::map<std::string, CReflectTargetNode*>& byId,
                              const std::unordered_map<uint32_t, CReflectTargetNode*>& byNumber)
{
    std::string identifier;
    // An identifier takes precedence and there is no second try: an element numbered 5 with an
    // identifier not in the map gives null, even when a node 5 exists.
    if (CEmber_Container::GetChildString(dynamic_cast<const CEmber_Container*>(&element), eeEmberField_Identifier,
                                         kEmberClassApplication, identifier))
        return FindIn(byId, identifier);
    return FindIn(byNumber, element.GetTagNumber());
}

bool IsDirectoryRequest(const CEmber_Node& element)
{
    // Only class and number count here, so a leaf and a container both match; IsNodeElement below
    // does insist on a container.
    return element.GetTagClass() == kEmberClassApplication && element.GetTagNumber() == eeEmberField_GetDirectory;
}

bool IsNodeElement(const CEmber_Node& element)
{
    return element.GetTagClass() == kEmberClassContext && element.IsContainer();
}

}  // namespace reflect_hub_detail

MV_SEAM("CReflectHub.broadcaster", reflect_hub_detail::g_Broadcaster);

// --- the lock scope ------------------------------------------------------------------------------------

CReflectHub::CLockScope::CLockScope(int kind) : m_Kind(kind)
{
    using namespace reflect_hub_detail;
    // The depth counts the scopes nested on this thread, of either mode. Only the first makes the
    // list, so frames from inner scopes gather in the same one.
    if (t_HoldDepth++ == 0)
        t_PendingFrames = new std::vector<std::unique_ptr<CEmber_Frame>>;
    if (m_Kind == CxLockGuard::eLockWrite)
        Hub().lock.LockWrite();
    else
        Hub().lock.LockRead();
}

CReflectHub::CLockScope::~CLockScope()
{
    using namespace reflect_hub_detail;
    // The lock is released before the depth is tested, so the broadcasts below run without this
    // thread's hold.
    if (m_Kind == CxLockGuard::eLockWrite)
        Hub().lock.UnlockWrite();
    else
        Hub().lock.UnlockRead();
    if (--t_HoldDepth != 0)
        return;
    // The list is detached from the thread before the first broadcast. A scope opened during a
    // broadcast therefore counts as outermost again and makes its own list instead of changing the
    // one being walked. Frames go out in the order they were queued.
    std::unique_ptr<std::vector<std::unique_ptr<CEmber_Frame>>> frames(t_PendingFrames);
    t_PendingFrames = nullptr;
    for (const auto& frame : *frames)
        Broadcast(*frame);
}

void CReflectHub::QueueFrame(std::unique_ptr<CEmber_Frame> frame)
{
    using namespace reflect_hub_detail;
    if (t_PendingFrames)
        t_PendingFrames->push_back(std::move(frame));
    else
        Broadcast(*frame);
}

// --- targets -----------------------------------------------------------------------------------------

CReflectTarget::~CReflectTarget()
{
    // Takes the write lock, so it waits for dispatches running on other threads. A target that has
    // already unregistered has a null node pointer and passes through without effect.
    CReflectHub::UnregisterTarget(this);
}

bool CReflectTarget::DispatchRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    return HandleRequest(holder, element, response);
}

bool CReflectTarget::HandleRequest(CReflectHub*, const CEmber_Node& element, CEmber_Container& response)
{
    // An element that is not a container is skipped, and the result is still true.
    if (const auto* request = dynamic_cast<const CEmber_Container*>(&element))
        HandleReflectRequest(*request, response);
    return true;
}

void CReflectTarget::HandleReflectRequest(const CEmber_Container&, CEmber_Container&) {}

void CReflectTarget::Publish(std::unique_ptr<CEmber_Container> container)
{
    if (!container)
        return;
    // The hold spans the whole walk up the parents: nodes are destroyed only in write mode, so
    // none can vanish halfway. The frame itself leaves after the scope ends.
    CReflectHub::CLockScope scope(CxLockGuard::eLockRead);
    // Ownership passes to the node only here; for an unregistered target the unique_ptr deletes
    // the container.
    if (CReflectTargetNode* node = m_pReflectNode.load(std::memory_order_acquire))
        node->Publish(container.release());
}

void CReflectTarget::PublishInteger(uint32_t parameter, int32_t value)
{
    auto container = std::make_unique<CGlow_Parameter>(parameter);
    container->AddIntegerValue(value);
    Publish(std::move(container));
}

void CReflectTarget::PublishReal(uint32_t parameter, double value)
{
    auto container = std::make_unique<CGlow_Parameter>(parameter);
    container->AddReal(kEmberClassApplication, eeEmberField_Value, value);
    Publish(std::move(container));
}

std::string CReflectTarget::GetReflectPath() const
{
    CReflectHub::CLockScope scope(CxLockGuard::eLockRead);
    std::string path;
    // Built from the leaf upwards by putting each name in front: for "Timers\nT1" the string is
    // first "\nT1", then "Timers\nT1". Only the root adds no line feed.
    for (const CReflectTargetNode* node = m_pReflectNode.load(std::memory_order_acquire); node;
         node = node->GetParent())
        path = node->GetParent() ? "\n" + node->GetIdentifier() + path : node->GetIdentifier() + path;
    return path;
}

void CReflectTarget::PublishOnline(bool online)
{
    CReflectHub::CLockScope scope(CxLockGuard::eLockRead);
    if (CReflectTargetNode* node = m_pReflectNode.load(std::memory_order_acquire))
        node->PublishOnline(online);
}

void CReflectTarget::PublishRefresh()
{
    CReflectHub::CLockScope scope(CxLockGuard::eLockRead);
    if (CReflectTargetNode* node = m_pReflectNode.load(std::memory_order_acquire))
        node->PublishRefresh();
}

uint32_t CReflectTarget::GetReflectNodeNumber() const
{
    CReflectHub::CLockScope scope(CxLockGuard::eLockRead);
    const CReflectTargetNode* node = m_pReflectNode.load(std::memory_order_acquire);
    // 0 is unambiguous for "not registered", since NextNodeNumber skips it.
    return node ? node->GetNumber() : 0;
}

namespace reflect_hub_detail {

/// A request deferred to a driver's strand: it holds the request's holder until processed.
class CDeferredRequest final : public IReflectRequest
{
public:
    CDeferredRequest(CSerial_AdminItem& item, CReflectTarget& target, CReflectHub& holder, const CEmber_Node& element)
        : m_Item(item), m_Target(target), m_Holder(holder), m_Element(element)
    {
        // The element is a reference into the holder's tree, so this reference keeps it valid
        // until the request is destroyed.
        m_Holder.AddRef();
    }
    ~CDeferredRequest() override { m_Holder.Release(); }

    bool IsTargetPublished() const override { return m_Target.IsReflectAttached(); }

    void Answer(uint32_t) override
    {
        // The driver's data are the item's: answered under its lock, before the reflect lock.
        CxLockGuard itemLock(&m_Item.GetItemLock(), CxLockGuard::eLockWrite);
        // The number is read first and the reflect lock let go again, so HandleRequest runs under
        // the item's lock alone. SendUpAnswer later compares the number, in case the target has
        // moved or left meanwhile.
        const uint32_t number = m_Target.GetReflectNodeNumber();
        if (number == 0)
            return;
        auto container = std::make_unique<CGlow_Node>(number);
        // The null holder marks a deferred call: DeferRequest refuses it, so the target cannot put
        // the same request off again.
        m_Target.HandleRequest(nullptr, m_Element, *container);
        // A target that added nothing causes no frame; the empty container is deleted with its
        // unique_ptr.
        if (container->HasChildren())
            m_Target.SendUpAnswer(number, container.release());
    }

private:
    CSerial_AdminItem& m_Item;
    CReflectTarget& m_Target;
    CReflectHub& m_Holder;
    const CEmber_Node& m_Element;
};

}  // namespace reflect_hub_detail

void CReflectTarget::SendUpAnswer(uint32_t nodeNumber, CEmber_Container* container)
{
    // Owned from the start, so that the container is deleted when the target has left or moved to
    // a node with another number.
    std::unique_ptr<CEmber_Container> owned(container);
    CReflectHub::CLockScope scope(CxLockGuard::eLockRead);
    CReflectTargetNode* node = m_pReflectNode.load(std::memory_order_acquire);
    if (node && node->GetNumber() == nodeNumber)
        node->SendUp(owned.release());
}

bool CReflectTarget::DeferRequest(CSerial_AdminItem& item, CReflectHub* holder, const CEmber_Node& element)
{
    // Refusing leaves the request with the caller. Without a holder nothing would keep the element
    // alive until the strand gets to it.
    if (!holder || !IsReflectAttached())
        return false;
    // Without a transport the item drops the record (and with it the holder's reference).
    item.QueueReflectRequest(std::make_shared<reflect_hub_detail::CDeferredRequest>(item, *this, *holder, element), 0);
    return true;
}

// --- nodes -------------------------------------------------------------------------------------------

CReflectTargetNode::CReflectTargetNode(uint32_t number, std::string identifier, CReflectTargetNode* parent)
    : m_Number(number), m_Identifier(std::move(identifier)), m_pParent(parent)
{
}

// Must run under the write lock, as it changes the parent's maps or the root maps. It may delete
// the parent in turn: when the last target of "Modules\nA" goes, A is destroyed, Modules is found
// empty, announces itself offline and is destroyed too.
CReflectTargetNode::~CReflectTargetNode()
{
    using namespace reflect_hub_detail;
    for (CReflectTarget* target : m_Targets)
        target->m_pReflectNode = nullptr;
    if (!m_pParent)
    {
        SHub& hub = Hub();
        // The entry is erased only if it is this very node, so a different root under the same key
        // stays.
        if (FindIn(hub.rootsById, m_Identifier) == this)
            hub.rootsById.erase(m_Identifier);
        if (FindIn(hub.rootsByNumber, m_Number) == this)
            hub.rootsByNumber.erase(m_Number);
        return;
    }
    // Taken out of both maps before IsEmpty is asked; otherwise the parent would still count this
    // child and stay.
    m_pParent->m_ChildrenById.erase(m_Identifier);
    m_pParent->m_ChildrenByNumber.erase(m_Number);
    if (m_pParent->IsEmpty())
    {
        TraceIf(kGadgetsFlag, "--- Unregistered last Gadget Target Node for \"%s\"\v", m_pParent->m_Identifier.c_str());
        // Announced before the delete, because the announcement needs the parent's number,
        // identifier and its own path upwards.
        m_pParent->PublishOnline(false);
        delete m_pParent;
    }
}

CReflectTargetNode* CReflectTargetNode::GetChildNode(const std::string& identifier)
{
    CReflectHub::CLockScope scope(CxLockGuard::eLockWrite);
    if (CReflectTargetNode* child = FindChildByIdentifier(identifier))
        return child;
    // The new node is empty until a target or child is added. RegisterTarget holds the write lock
    // across the whole path, so other threads do not see the half-made branch.
    auto* child = new CReflectTargetNode(CReflectHub::NextNodeNumber(), identifier, this);
    m_ChildrenById[identifier] = child;
    m_ChildrenByNumber[child->m_Number] = child;
    return child;
}

CReflectTargetNode* CReflectTargetNode::FindChildByIdentifier(const std::string& identifier) const
{
    return reflect_hub_detail::FindIn(m_ChildrenById, identifier);
}

CReflectTargetNode* CReflectTargetNode::FindChildByNumber(uint32_t number) const
{
    return reflect_hub_detail::FindIn(m_ChildrenByNumber, number);
}

std::vector<CReflectTargetNode*> CReflectTargetNode::GetChildren() const
{
    // The order comes from the map sorted by identifier. The result is a copy, so a caller's loop
    // does not depend on the map staying unchanged.
    std::vector<CReflectTargetNode*> children;
    for (const auto& [identifier, child] : m_ChildrenById)
        children.push_back(child);
    return children;
}

void CReflectTargetNode::AttachTarget(CReflectTarget* target)
{
    if (!target)
        return;
    CReflectHub::CLockScope scope(CxLockGuard::eLockWrite);
    CReflectTargetNode* previous = target->m_pReflectNode.load();
    // Attached here first, so that leaving the old node can never take this one with it.
    target->m_pReflectNode = this;
    reflect_hub_detail::AddOnce(m_Targets, target);
    // A target that moves is in the hub's list already and keeps its single entry, so
    // GetTargetCount does not change.
    reflect_hub_detail::AddOnce(reflect_hub_detail::Hub().targets, target);
    // Without the second test, registering again at the same node would remove the target just
    // attached and could destroy this node.
    if (previous && previous != this)
        previous->RemoveTarget(target);
}

void CReflectTargetNode::DetachTarget(CReflectTarget* target)
{
    if (!target)
        return;
    CReflectHub::CLockScope scope(CxLockGuard::eLockWrite);
    // The pointer is cleared only if it names this node, so a target attached elsewhere keeps its
    // registration there.
    if (target->m_pReflectNode.load() == this)
        target->m_pReflectNode = nullptr;
    reflect_hub_detail::RemoveFirst(reflect_hub_detail::Hub().targets, target);
    // Has to come last: the node may delete itself in this call, and no member may be touched
    // afterwards.
    RemoveTarget(target);
}

// May end in "delete this", so the caller must hold the write lock and treat the node as gone. A
// node with children or other targets stays.
void CReflectTargetNode::RemoveTarget(CReflectTarget* target)
{
    reflect_hub_detail::RemoveFirst(m_Targets, target);
    if (!IsEmpty())
        return;
    TraceIf(reflect_hub_detail::kGadgetsFlag, "--- Unregistered last Gadget Target for \"%s\"\v", m_Identifier.c_str());
    // Sent while the node is still linked to its parent, since the frame is built by walking up
    // from here. It is only queued, and goes out once the write hold has ended.
    PublishOnline(false);
    delete this;
}

void CReflectTargetNode::Publish(CEmber_Container* container)
{
    auto* wrapper = new CGlow_Node(m_Number);
    // Null is the way a new root announces itself, by identifier. With a container the level
    // carries the number alone, so ancestors appear in a published frame without their names.
    if (container)
        wrapper->AddChild(container);
    else
        wrapper->AddIdentifier(m_Identifier);
    SendUp(wrapper);
}

// Alternates with Publish up the tree: each parent's Publish adds one level and calls SendUp
// again, until the root puts the result in a frame. The container must already be this node's own
// level.
void CReflectTargetNode::SendUp(CEmber_Container* container)
{
    if (m_pParent)
    {
        m_pParent->Publish(container);
        return;
    }
    auto frame = std::make_unique<CEmber_Frame>();
    frame->AddChild(container);
    CReflectHub::QueueFrame(std::move(frame));
}

CEmber_Container* CReflectTargetNode::MakeAnnouncement() const
{
    auto* container = new CGlow_Node(m_Number);
    container->AddIdentifier(m_Identifier);
    return container;
}

void CReflectTargetNode::PublishOnline(bool online)
{
    CEmber_Container* container = MakeAnnouncement();
    container->AddBoolean(kEmberClassApplication, eeEmberField_Online, online);
    // The container is this node's own level already: it goes to the parent (or out).
    SendUp(container);
}

void CReflectTargetNode::PublishRefresh()
{
    CEmber_Container* container = MakeAnnouncement();
    container->AddInteger(kEmberClassApplication, eeEmberField_Refresh, CReflectHub::kRefreshEvent);
    SendUp(container);
}

// Answers are collected in a container of this node's own, which joins the response only if
// something was put in. The same hold covers the recursion, so the branch cannot change on another
// thread meanwhile.
void CReflectTargetNode::Dispatch(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    using namespace reflect_hub_detail;
    CReflectHub::CLockScope scope(CxLockGuard::eLockRead);
    auto answer = std::make_unique<CGlow_Node>(m_Number);
    // Loops over a copy, so a handler that changes this node's list on the same thread does not
    // invalidate the iteration.
    for (CReflectTarget* target : std::vector<CReflectTarget*>(m_Targets))
        target->DispatchRequest(holder, element, *answer);
    for (const auto& child : element.GetChildList())
    {
        if (IsDirectoryRequest(*child))
        {
            // Every child gets the same element, which holds the command again: the whole branch.
            for (CReflectTargetNode* node : GetChildren())
            {
                auto* entry = new CGlow_Node(node->m_Number);
                // The entry holds the identifier alone, so a child whose targets answer nothing is
                // still listed. If they do answer, the child's own container comes before this
                // entry.
                entry->AddIdentifier(node->m_Identifier);
                node->Dispatch(holder, element, *answer);
                answer->AddChild(entry);
            }
        }
        else if (IsNodeElement(*child))
        {
            // A name or number that matches no child is passed over without an answer.
            if (CReflectTargetNode* node = NamedNode(*child, m_ChildrenById, m_ChildrenByNumber))
                node->Dispatch(holder, *child, *answer);
        }
    }
    // Tested before the identifier is added, which would itself count as a child. A branch with no
    // answers thus leaves no empty shell in the response.
    if (!answer->HasChildren())
        return;
    answer->AddIdentifier(m_Identifier);
    response.AddChild(answer.release());
}

// --- the hub -----------------------------------------------------------------------------------------

CReflectHub::CReflectHub(std::unique_ptr<CEmber_Node> tree) : m_pTree(std::move(tree))
{
    ++reflect_hub_detail::g_LiveRequests;
}

CReflectHub::~CReflectHub()
{
    --reflect_hub_detail::g_LiveRequests;
}

void CReflectHub::AddRef() { ++m_Count; }

void CReflectHub::Release()
{
    // The decrement and the test are one atomic step, so when the dispatching thread and a strand
    // release together, exactly one of them deletes the holder.
    if (--m_Count == 0)
        delete this;
}

uint32_t CReflectHub::NextNodeNumber()
{
    using namespace reflect_hub_detail;
    SHub& hub = Hub();
    uint32_t number = hub.counter++;
    // Matters once the 32-bit counter wraps: after 4294967295 it yields 0, which is skipped, then
    // 1, which is skipped as well while a root still has it.
    while (number == 0 || hub.rootsByNumber.count(number))
        number = hub.counter++;
    return number;
}

CReflectTargetNode* CReflectHub::GetRootNode(const std::string& identifier)
{
    using namespace reflect_hub_detail;
    CLockScope scope(CxLockGuard::eLockWrite);
    SHub& hub = Hub();
    if (CReflectTargetNode* root = FindIn(hub.rootsById, identifier))
        return root;
    auto* root = new CReflectTargetNode(NextNodeNumber(), identifier, nullptr);
    hub.rootsById[identifier] = root;
    hub.rootsByNumber[root->m_Number] = root;
    // Called after both maps are filled. Within RegisterTarget the frame waits for the outer hold,
    // so the target is attached by the time clients hear of the root.
    root->Publish(nullptr);  // a new root is announced at once
    return root;
}

bool CReflectHub::RegisterTarget(CReflectTarget* target, const std::string& path)
{
    using namespace reflect_hub_detail;
    if (!target)
        return false;
    // One hold for the entire registration; the scopes inside GetRootNode, GetChildNode and
    // AttachTarget only nest in it.
    CLockScope scope(CxLockGuard::eLockWrite);
    const std::vector<std::string> components = SplitPath(path);
    CReflectTargetNode* node = GetRootNode(components[0]);
    TraceIf(kGadgetsFlag, "--- Register Gadget Root: \"%s\", %d\v", components[0].c_str(),
            static_cast<int>(node->GetNumber()));
    size_t i = 1;
    for (; i < components.size(); ++i)
    {
        node = node->GetChildNode(components[i]);
        TraceIf(kGadgetsFlag, "---%s Register Gadget Node: \"%s\", %d\v", std::string(2 * i, ' ').c_str(),
                components[i].c_str(), static_cast<int>(node->GetNumber()));
    }
    // After the loop i equals the number of components, so 2 * (i - 1) indents the target like its
    // node: 2 for "A\nB", 0 for a root alone. The cast keeps the low 32 bits of the pointer for
    // %08x.
    TraceIf(kGadgetsFlag, "---%s Register Gadget Target: %08x\v", std::string(2 * (i - 1), ' ').c_str(),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(target)));
    node->AttachTarget(target);
    return true;
}

void CReflectHub::UnregisterTarget(CReflectTarget* target)
{
    using namespace reflect_hub_detail;
    if (!target)
        return;
    CLockScope scope(CxLockGuard::eLockWrite);
    // Done even when the target has no node. DetachTarget's own removal from this list then finds
    // nothing, which is harmless.
    std::erase(Hub().targets, target);
    // Read under the write lock, so the node cannot be destroyed between this load and
    // DetachTarget.
    if (CReflectTargetNode* node = target->m_pReflectNode.load())
    {
        TraceIf(kGadgetsFlag, "--- Unregister Gadget Target from Node: \"%s\"\v", node->GetIdentifier().c_str());
        node->DetachTarget(target);
    }
}

CReflectTargetNode* CReflectHub::FindNodeByIdentifier(CReflectTargetNode* parent, const std::string& identifier)
{
    // This hold ends on return, so a caller that goes on to use the node needs a CLockScope of its
    // own around the call and the use.
    CLockScope scope(CxLockGuard::eLockRead);
    return parent ? parent->FindChildByIdentifier(identifier)
                  : reflect_hub_detail::FindIn(reflect_hub_detail::Hub().rootsById, identifier);
}

CReflectTargetNode* CReflectHub::FindNodeByNumber(CReflectTargetNode* parent, uint32_t number)
{
    CLockScope scope(CxLockGuard::eLockRead);
    return parent ? parent->FindChildByNumber(number)
                  : reflect_hub_detail::FindIn(reflect_hub_detail::Hub().rootsByNumber, number);
}

std::vector<CReflectTargetNode*> CReflectHub::GetRootNodes()
{
    CLockScope scope(CxLockGuard::eLockRead);
    std::vector<CReflectTargetNode*> roots;
    for (const auto& [identifier, root] : reflect_hub_detail::Hub().rootsById)
        roots.push_back(root);
    return roots;
}

void CReflectHub::DispatchTopLevel(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    using namespace reflect_hub_detail;
    CLockScope scope(CxLockGuard::eLockRead);
    SHub& hub = Hub();
    for (const auto& child : element.GetChildList())
    {
        if (IsDirectoryRequest(*child))
        {
            // Only lists the roots, unlike a node's Dispatch, which also passes the directory
            // request on to the branch below.
            for (const auto& [identifier, root] : hub.rootsById)
            {
                auto* entry = new CGlow_Node(root->GetNumber());
                entry->AddIdentifier(identifier);
                response.AddChild(entry);
            }
            // Added after the last root and also when there are none, so a client can tell an
            // empty list from a missing answer.
            response.AddInteger(kEmberClassApplication, eeEmberField_EndOfRoots, 0);
        }
        else if (IsNodeElement(*child))
        {
            if (CReflectTargetNode* root = NamedNode(*child, hub.rootsById, hub.rootsByNumber))
                root->Dispatch(holder, *child, response);
        }
    }
}

void CReflectHub::DispatchReceived(std::unique_ptr<CEmber_Node> tree, CEmber_Container& response)
{
    if (!tree)
        return;
    // Moving the unique_ptr hands over the pointer and not the object, so this reference stays
    // valid until the Release below.
    const CEmber_Node& root = *tree;
    auto* holder = new CReflectHub(std::move(tree));
    DispatchTopLevel(holder, root, response);
    // Deletes the tree here unless a deferred request has added a reference; neither root nor
    // holder may be used after this.
    holder->Release();
}

int32_t CReflectHub::GetLiveRequestCount() { return reflect_hub_detail::g_LiveRequests.load(); }

size_t CReflectHub::GetTargetCount()
{
    CLockScope scope(CxLockGuard::eLockRead);
    return reflect_hub_detail::Hub().targets.size();
}

size_t CReflectHub::GetRootCount()
{
    CLockScope scope(CxLockGuard::eLockRead);
    return reflect_hub_detail::Hub().rootsById.size();
}

std::vector<CReflectTarget*> CReflectHub::GetTargets()
{
    CLockScope scope(CxLockGuard::eLockRead);
    return reflect_hub_detail::Hub().targets;
}

ReflectBroadcaster CReflectHub::SetBroadcaster(ReflectBroadcaster broadcaster)
{
    // Swapped in one atomic step, so the caller gets exactly the broadcaster it replaced and can
    // put it back later.
    return reflect_hub_detail::g_Broadcaster.exchange(broadcaster);
}

ReflectBroadcaster CReflectHub::GetBroadcaster()
{
    return reflect_hub_detail::g_Broadcaster.load();
}

void CReflectHub::ResetNumbersForTesting()
{
    CLockScope scope(CxLockGuard::eLockWrite);
    reflect_hub_detail::SHub& hub = reflect_hub_detail::Hub();
    // Every node hangs below a root, so no roots means no nodes. Restarting earlier could hand out
    // the number of a live child, as NextNodeNumber compares with root numbers only.
    if (hub.rootsById.empty())
        hub.counter = 1;
}

void FillNotBuiltReflectBroadcaster()
{
    using namespace reflect_hub_detail;
    ReflectBroadcaster expected = nullptr;
    // Replaces null only. A broadcaster installed before or at the same moment is kept, so the
    // call can be repeated without effect.
    g_Broadcaster.compare_exchange_strong(expected, &NotBuiltBroadcaster);
}

bool reflect_request::IsDirectoryRequest(const CEmber_Node& child)
{
    return child.GetTagClass() == kEmberClassApplication && child.GetTagNumber() == eeEmberField_GetDirectory;
}

bool reflect_request::GetPrivateValue(const CEmber_Node& child, uint32_t& number, int32_t& value)
{
    const auto* container = dynamic_cast<const CEmber_Container*>(&child);
    if (child.GetTagClass() != kEmberClassPrivate || !container)
        return false;
    // Set before the value is looked up, so number may have changed even when the result is false.
    // Callers should use both outputs only on true.
    number = child.GetTagNumber();
    return CEmber_Container::GetChildInteger(container, eeEmberField_Value, kEmberClassApplication, value);
}
