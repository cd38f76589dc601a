/*
 * Implements the crosspoint object: a node ties a target signal to a source signal, sits in one
 * singly linked chain of each and is listed in the root's node register. Commands and connect
 * calls go to the target signal as requests, and questions about the crosspoint are answered from
 * both signals at call time. Storing writes the newest layout, while loading walks through the
 * older ones by version number. Unlinking holds the chain lock and takes the register lock inside
 * it, so code that needs both must keep that order. GPI and header answers come through
 * replaceable callbacks, copied under a lock of their own.
 */
#include "model/node.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/block_allocator.h"
#include "core/commissioner.h"
#include "core/cx_archive.h"
#include "core/seam_registry.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CmNode, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL_ALIAS(CMatrix_Node, CmNode, 1)

namespace {

// --- services --------------------------------------------------------------------------------

std::mutex g_ServicesSection;
CmNodeServices g_NodeServices;

// Returns a copy, made while the lock is held. Callers test and call the function pointers on
// their copy, so a callback runs without g_ServicesSection and may itself reach code that asks for
// the services, and a concurrent SetNodeServices can't null a pointer between test and call.
CmNodeServices NodeServices()
{
    std::lock_guard<std::mutex> lock(g_ServicesSection);
    return g_NodeServices;
}

// A null header and a missing service both give -1, the same answer the callers use for a missing
// signal, so "no position" has a single value.
int32_t HeaderIndexOf(const CMatrix_Component* header)
{
    const CmNodeServices services = NodeServices();
    return header && services.headerIndex ? services.headerIndex(header) : -1;
}

int32_t TargetHeaderIndex(const CmSignal* signal) { return signal ? HeaderIndexOf(signal->GetTargetHeader()) : -1; }
int32_t SourceHeaderIndex(const CmSignal* signal) { return signal ? HeaderIndexOf(signal->GetSourceHeader()) : -1; }

// --- the node pool ---------------------------------------------------------------------------

/// Never destroyed: nodes may be freed late in the process.
using NodePool = CBlockAllocator<CmNode, CmNode::kPoolBlock>;

NodePool& Pool() { return NodePool::Instance(); }

// --- helpers ---------------------------------------------------------------------------------

const CRuntimeClass* GpiItemClass() { return RegisteredClassOrComponent("CGpi_Item"); }

void RemoveEmpty(CComponentPointerArray<CMatrix_Component>& items)
{
    // Runs from the last index down: RemoveAt shifts the elements behind the removed one, and
    // those have been checked by then.
    for (int i = items.GetSize(); i-- > 0;)
        if (!items.GetAt(i))
            items.RemoveAt(i);
}

/// Guards the root's node register: nodes are made on first demand by several threads at once
/// (requests, editor, panel contexts). A leaf lock: nothing is taken while it is held.
std::mutex g_RootNodesMutex;

void AddToRootNodes(CMatrix* root, CmNode* node)
{
    std::lock_guard<std::mutex> lock(g_RootNodesMutex);
    root->GetNodes().Add(node);
}

/// Longest chain walk before the chain counts as broken (a cycle in a damaged file).
size_t ChainLimit(CMatrix* root)
{
    // Without a root there is no register to count, so a fixed bound of 4,194,304 steps keeps a
    // cyclic walk finite.
    if (!root)
        return size_t{1} << 22;
    std::lock_guard<std::mutex> lock(g_RootNodesMutex);
    // The size includes the null entries left by LeaveRootNodes, so the limit may be higher than
    // the number of live nodes but not lower than the number registered. With 3 entries the limit
    // is 4.
    return static_cast<size_t>(root->GetNodes().GetSize()) + 1;
}

using NextLink = CmNode* (CmNode::*)() const;

/// Walks a chain from `head` along `next`, calling `visit` until it returns true; returns that
/// node, or null. A chain longer than the limit is traced and ends the walk.
template <class Visit>
CmNode* WalkChain(CmNode* head, NextLink next, size_t limit, Visit visit)
{
    size_t steps = 0;
    for (CmNode* node = head; node; node = (node->*next)()) {
        // Counts before visiting, so exactly `limit` nodes are visited at most. With a limit of 4,
        // a cycle A -> B -> A is visited as A, B, A, B and the fifth step ends the walk.
        if (++steps > limit) {
            TraceAlert("*** Node chain longer than %zu nodes: walk ended\v", limit);
            return nullptr;
        }
        if (visit(node))
            return node;
    }
    return nullptr;
}

constexpr const char* kCommandNames =
    "Connect\nQueue: Connect & Flush\nQueue: Auto-Acknowledge\nQueue: Request Next\nQueue: Disconnect & Flush\nToggle";

}  // namespace

CmNodeServices SetNodeServices(const CmNodeServices& services)
{
    std::lock_guard<std::mutex> lock(g_ServicesSection);
    // Storing the new set and fetching the old one happen under one lock, so no reader sees a mix
    // of both and the caller can put the old set back later.
    return std::exchange(g_NodeServices, services);
}

// ---------------------------------------------------------------------------------------------
// Construction and memory

CmNode::CmNode() = default;

CmNode::CmNode(CCommissioner* commissioner) : CMatrix_Component(commissioner)
{
    // Registers the node at once, before it has signals or chain links. The default constructor
    // skips this; a node made by the archive is registered in Load.
    if (CMatrix* root = GetMatrix())
        AddToRootNodes(root, this);
}

CmNode::~CmNode()
{
    // After Delete() both steps find nothing left to do: the signals are null, and the register no
    // longer holds this node. A node destroyed directly does the full work here.
    Unlink();
    LeaveRootNodes();
    m_OutputBindings.RemoveAll();
    m_Bindings.RemoveAll();
    m_GadgetParameters.RemoveAll();
}

void* CmNode::operator new(size_t size) { return AllocateFromBlocks<CmNode, CmNode::kPoolBlock>(size); }

// The destructor is virtual, so `size` is that of the complete object even when the delete goes
// through a base pointer. It must match the size given to operator new, which picks the memory in
// the same way.
void CmNode::operator delete(void* pointer, size_t size) { FreeToBlocks<CmNode, CmNode::kPoolBlock>(pointer, size); }

size_t CmNode::GetPoolCapacity() { return Pool().Capacity(); }

void CmNode::LeaveRootNodes()
{
    CMatrix* root = GetMatrix();
    if (!root)
        return;
    std::lock_guard<std::mutex> lock(g_RootNodesMutex);
    CMatrix::CMatrix_Nodes& nodes = root->GetNodes();
    const int index = nodes.IndexOf(this);
    // Empties the entry instead of removing it, so the other nodes keep their indexes. Code that
    // goes through the register must therefore expect null entries.
    if (index >= 0)
        nodes.SetAt(index, nullptr);
}

void CmNode::Delete()
{
    // Runs before the base call because the chains can be reached only through m_Source and
    // m_Target. Once those are released, the neighbours would still point at this node.
    Unlink();
    LeaveRootNodes();
    CMatrix_Component::Delete();
}

// ---------------------------------------------------------------------------------------------
// Chains

void CmNode::Unlink()
{
    // The chain lock is released before the pointers are: a reset reaches into the signals.
    CxLockGuard chains(&g_NodeChainLock, CxLockGuard::eLockWrite);
    // Takes and releases g_RootNodesMutex while the chain lock is held. Taking the chain lock
    // under that mutex elsewhere could deadlock.
    const size_t limit = ChainLimit(GetMatrix());
    // The links run one way, so the predecessor has to be searched from the signal's head. In A ->
    // B -> C, removing B finds A, the node whose next is B, and points it at C; removing A moves
    // the head to B. If the walk finds no predecessor, the signal's chain is left as it is.
    if (CmSignal* source = m_Source.Get()) {
        if (source->GetFirstNodeAsSource() == this) {
            source->SetFirstNodeAsSource(m_pNextBySource);
        } else if (CmNode* previous = WalkChain(source->GetFirstNodeAsSource(), &CmNode::GetNextBySource, limit,
                                                [this](CmNode* node) { return node->m_pNextBySource == this; })) {
            previous->m_pNextBySource = m_pNextBySource;
        }
    }
    if (CmSignal* target = m_Target.Get()) {
        if (target->GetFirstNodeAsTarget() == this) {
            target->SetFirstNodeAsTarget(m_pNextByTarget);
        } else if (CmNode* previous = WalkChain(target->GetFirstNodeAsTarget(), &CmNode::GetNextByTarget, limit,
                                                [this](CmNode* node) { return node->m_pNextByTarget == this; })) {
            previous->m_pNextByTarget = m_pNextByTarget;
        }
    }
    // Cleared only after both neighbours have taken over the old values. A second Unlink then has
    // neither links nor signals to work on.
    m_pNextBySource = nullptr;
    m_pNextByTarget = nullptr;
    chains.Release();
    m_Source.Reset();
    m_Target.Reset();
}

CmNode* FindNode(CMatrix& root, CmSignal* target, CmSignal* source) { return root.FindNode(target, source); }

CmNode* FindOrCreateNode(CMatrix& root, CmSignal* target, CmSignal* source)
{
    return root.FindOrCreateNode(target, source);
}

int32_t CmNode::GetChainPosition(const CmSignal* signal, bool asTarget)
{
    // Selects the header by the role the signal plays in the node, not by the chain being ordered:
    // a source's chain is ordered by its nodes' targets, so its caller passes the target with
    // `asTarget` true.
    return asTarget ? TargetHeaderIndex(signal) : SourceHeaderIndex(signal);
}

size_t CmNode::GetChainLimit(CMatrix* root) { return ChainLimit(root); }

// ---------------------------------------------------------------------------------------------
// Component slots

std::string CmNode::GetTypeName() const { return "Node"; }

bool CmNode::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    // Pointers are compared through GetTarget because only identity matters here. The generated
    // pictures go for every kind of notification from a signal, but watchers of the node hear
    // about kForwardedKind alone.
    if (source && (source == m_Source.GetTarget() || source == m_Target.GetTarget())) {
        ResetGeneratedPictures();
        if (kind == kForwardedKind)
            NotifyChanged(kForwardedKind);
    }
    return true;
}

void CmNode::OnComponentRemoved(CComponent* component)
{
    // The chain of a vanishing signal goes with it: its head is gone, so are the links into it.
    if (component && component == m_Source.GetTarget())
        m_pNextBySource = nullptr;
    // Tested separately from the source, not as an else branch, since one signal could fill both
    // roles.
    if (component && component == m_Target.GetTarget())
        m_pNextByTarget = nullptr;
    SetModified(this);
}

void CmNode::SetModified(CMatrix_Component* changed)
{
    // OnComponentRemoved also comes through here, so losing a signal drops the generated pictures
    // as well. User pictures stay.
    ResetGeneratedPictures();
    CMatrix_Component::SetModified(changed);
}

std::string CmNode::GetDisplayName() const
{
    const CmSignal* target = m_Target.Get();
    const CmSignal* source = m_Source.Get();
    if (target && source) {
        std::string text = "\"";
        // The bytes C2 AB are the UTF-8 form of the « sign.
        text.append(target->GetDisplayName()).append("\" \xC2\xAB \"").append(source->GetDisplayName()).append("\"");
        return text;
    }
    const auto [targetIndex, sourceIndex] = GetHeaderIndexes();
    char text[64];
    // The longest text, with two indexes of 11 characters each, has 34 characters, so the 64-byte
    // buffer doesn't cut it.
    std::snprintf(text, sizeof text, "Node T:%d / S:%d", targetIndex, sourceIndex);
    return text;
}

bool CmNode::GetCommandNames(CMatrix_Component*, std::string& names) const
{
    names = kCommandNames;
    return true;
}

void CmNode::ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t)
{
    std::string name;
    std::string argument;
    SplitCommandText(command, name, argument);
    CmSignal* target = m_Target.Get();
    CmSignal* source = m_Source.Get();
    // Every command acts on the target, so a node without one ignores them all. The source is
    // checked per command, because "Queue: Request Next" works without it.
    if (!target)
        return;

    if (EqualsNoCase(name, "Connect")) {
        // The node names itself as requester here, whereas "Toggle" passes on the requester of the
        // command. The difference is visible to whoever receives the request.
        if (source)
            target->RequestConnect(this, source);
    } else if (EqualsNoCase(name, "Queue: Connect & Flush")) {
        if (!source)
            return;
        // The request goes out before the queue is emptied. The key bitmaps are dropped before the
        // change is announced, so listeners that redraw on the announcement don't meet the old
        // ones.
        target->RequestConnect(this, source);
        target->FlushRequestQueue();
        target->DropQueueKeyBitmaps();
        target->OnRequestQueueChanged();
    } else if (EqualsNoCase(name, "Queue: Auto-Acknowledge")) {
        if (!source)
            return;
        target->SetAutoAcknowledgeSource(source);
        target->DropQueueKeyBitmaps();
    } else if (EqualsNoCase(name, "Queue: Request Next")) {
        target->SetEmptyAlert(true);
        target->DropQueueKeyBitmaps();
    } else if (EqualsNoCase(name, "Toggle")) {
        if (!source)
            return;
        if (target->GetSource() != source)
            target->RequestConnect(requester, source);
        else if (!source->IsTalkbackSource())
            target->RequestDisconnect(requester);
    }
    // "Queue: Disconnect & Flush" is offered and does nothing.
}

// ---------------------------------------------------------------------------------------------
// Stored form

void CmNode::Serialize(CArchive& ar)
{
    auto* xar = dynamic_cast<CxArchive*>(&ar);
    // The code below uses `xar` unchecked and relies on ThrowArchive not returning.
    if (!xar) {
        TraceAlert("*** Node: not a configuration archive\v");
        ar.ThrowArchive(CArchiveException::genericException);
    }
    CMatrix_Component::Serialize(ar);
    // Comes after the base part and before the node's own data, so the object is mapped before
    // Load reads references to other objects.
    xar->MapObjectIfLegacy(this);
    if (ar.IsStoring()) {
        Store(*xar);
        return;
    }
    uint8_t version = 0;
    ar >> version;
    // Checked before any other field is read, since the layout behind a higher version number is
    // not known here.
    if (version > kVersion) {
        TraceAlert("*** Node: stored version %u is newer than %u\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    Load(*xar, version);
}

void CmNode::Store(CxArchive& ar)
{
    // The order of the fields must match what Load reads for kVersion. A change of layout needs a
    // new kVersion and a branch in Load that still reads the old one. Signals, links and generated
    // pictures are not written.
    ar << kVersion << m_Text << m_bAllowed;
    StoreBindings(ar, m_OutputBindings);
    StoreBindings(ar, m_Bindings);
    ar.WriteObject(m_KeyPicture0.Get());
    ar.WriteObject(m_KeyPicture1.Get());
}

void CmNode::Load(CxArchive& ar, uint8_t version)
{
    ar >> m_Text;
    if (version >= 14) {
        ar >> m_bAllowed;
    } else if (version >= 11) {
        // Versions 11 to 13 hold a 64-bit mask. It is reduced to one flag: a single cleared bit is
        // enough to forbid the crosspoint, so all ones minus 4, which lacks bit 2, loads as not
        // allowed.
        uint64_t mask = 0;
        ar >> mask;
        m_bAllowed = mask == ~uint64_t{0};
    } else {
        m_bAllowed = ReadLegacyAllowedMask(ar) == ~uint64_t{0};
    }
    if (version < 7) {
        // The node carried its own links and signals then.
        auto* nextBySource = ar.ReadObjectAs<CmNode>();
        auto* nextByTarget = ar.ReadObjectAs<CmNode>();
        // A stored link to the node itself would be a cycle of one, so it is taken as the end of
        // the chain.
        m_pNextBySource = nextBySource != this ? nextBySource : nullptr;
        m_pNextByTarget = nextByTarget != this ? nextByTarget : nullptr;
        m_Source = ar.ReadObjectAs<CmSignal>();
        m_Target = ar.ReadObjectAs<CmSignal>();
    }
    if (version >= 3 && version <= 5) {
        bool unused = false;
        // The value is not used, but its byte has to be consumed or the fields after it would be
        // read from the wrong place.
        ar >> unused;
    }
    if (version == 4) {
        const uint64_t count = ar.ReadCount(2);
        for (uint64_t i = 0; i < count; ++i)
            SkipLoadedObject(ar, nullptr);
    }
    if (version >= 9) {
        LoadBindings(ar, m_OutputBindings);
        LoadBindings(ar, m_Bindings);
    } else {
        // Before version 9 the lists are read only to get past them: version 3 has none, versions
        // 4 to 7 have one and version 8 has two. Versions 5 to 7 add a single item behind the
        // list.
        if (version >= 4)
            DropBindingList(ar);
        if (version >= 8)
            DropBindingList(ar);
        if (version >= 5 && version <= 7)
            SkipLoadedObject(ar, GpiItemClass());
    }
    // A loaded node came from the default constructor and is in no register yet. If a later read
    // throws, the destructor takes it out again through LeaveRootNodes.
    if (CMatrix* root = GetMatrix())
        AddToRootNodes(root, this);
    const CmSignalServices& services = GetSignalServices();
    auto loadPicture = [&](CComponentPointer<CMatrix_Component>& slot) {
        auto* picture = static_cast<CMatrix_Component*>(ar.ReadObject(RegisteredClassOrComponent("CAsset_ButtonBitmap")));
        // With the service installed, the slot is handed over together with the picture and the
        // service is left to fill it. A null picture or a missing service takes the direct
        // assignment.
        if (services.internButtonBitmap && picture)
            services.internButtonBitmap(GetMatrix(), slot, picture, false, true);
        else
            slot = picture;
    };
    if (version >= 10)
        loadPicture(m_KeyPicture0);
    if (version >= 12)
        loadPicture(m_KeyPicture1);
    // Exactly version 15 has this object; version 16 goes straight from the second picture to the
    // end.
    if (version == 15)
        m_ObsoleteGadgetContainer =
            static_cast<CMatrix_Component*>(ar.ReadObject(RegisteredClassOrComponent("ZxObsolete_Gadget_Container")));
    // StoreBindings writes empty elements too, so nulls can come back from a file. They are
    // removed once all reading is done.
    RemoveEmpty(m_OutputBindings);
    RemoveEmpty(m_Bindings);
}

uint64_t CmNode::ReadLegacyAllowedMask(CArchive& ar)
{
    const uint64_t count = ar.ReadCount(1);
    uint64_t mask = ~uint64_t{0};
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t blocked = 0;
        ar >> blocked;
        // Entries from index 64 on are read but can't clear a bit, and shifting by 64 or more
        // would be undefined. The bytes 0, 1 clear bit 1 and leave a mask that Load takes as not
        // allowed.
        if (blocked && i < 64)
            mask &= ~(uint64_t{1} << i);
    }
    return mask;
}

void CmNode::StoreBindings(CArchive& ar, const CComponentPointerArray<CMatrix_Component>& items)
{
    ar.WriteCount(static_cast<uint64_t>(items.GetSize()));
    for (const auto& item : items)
        ar.WriteObject(item.Get());
}

void CmNode::LoadBindings(CArchive& ar, CComponentPointerArray<CMatrix_Component>& items)
{
    // Every object reference takes at least a 16-bit tag.
    const uint64_t count = ar.ReadCount(2);
    // Keeps the cast to int below from turning a huge count into a negative or smaller size.
    if (count > static_cast<uint64_t>(INT_MAX))
        ar.ThrowArchive(CArchiveException::endOfFile);
    items.RemoveAll();
    items.SetSize(static_cast<int>(count));
    for (auto& item : items)
        item = static_cast<CMatrix_Component*>(ar.ReadObject(GpiItemClass()));
}

void CmNode::DropBindingList(CArchive& ar)
{
    const uint64_t count = ar.ReadCount(2);
    for (uint64_t i = 0; i < count; ++i)
        SkipLoadedObject(ar, GpiItemClass());
}

// ---------------------------------------------------------------------------------------------
// The crosspoint

bool CmNode::GetState() const
{
    CmSignal* source = m_Source.Get();
    CmSignal* target = m_Target.Get();
    // Asks the target whether it is connected to this source; the node itself holds no copy of the
    // connection state.
    return source && target && target->IsConnectedTo(source);
}

bool CmNode::IsAllowed() const { return m_Source && m_Target && m_bAllowed; }

// Reports the flag alone. IsAllowed also needs both signals, so the two can differ: a node without
// signals may return true here and still not be allowed.
bool CmNode::SetAllowed(bool allowed) { return std::exchange(m_bAllowed, allowed); }

int CmNode::GetBlockState() const
{
    if (!m_Source || !m_Target)
        return kBlockStateMissing;
    return m_bAllowed ? 0 : 1;
}

std::pair<int, int> CmNode::GetHeaderIndexes() const
{
    return {TargetHeaderIndex(m_Target.Get()), SourceHeaderIndex(m_Source.Get())};
}

bool CmNode::IsSameLayer() const
{
    CmSignal* source = m_Source.Get();
    CmSignal* target = m_Target.Get();
    return source && target && target->IsOnLayerOf(source);
}

bool CmNode::CanConnect() const
{
    CmSignal* source = m_Source.Get();
    CmSignal* target = m_Target.Get();
    return source && target && target->CanBeFedDirectlyBy(source);
}

void CmNode::Connect(CMatrix_Component* requester)
{
    if (m_Source && m_Target)
        m_Target->RequestConnect(requester, m_Source.Get());
}

void CmNode::ConnectEx(CMatrix_Component* requester, int32_t valueA, int32_t valueB)
{
    if (m_Source && m_Target)
        m_Target->RequestConnectEx(requester, m_Source.Get(), valueA, valueB, 0);
}

// ---------------------------------------------------------------------------------------------
// GPI bindings

void CmNode::AttachGpiBinding(CMatrix_Component* gpi)
{
    if (!gpi)
        return;
    const CmNodeServices services = NodeServices();
    if (services.findBindingItem)
        m_Bindings.AddUnique(services.findBindingItem(gpi, this));
    SetModified(this);
}

void CmNode::AttachGpiOutput(CMatrix_Component* gpi)
{
    const CmNodeServices services = NodeServices();
    // A missing direction service counts as "not an output", so the node is neither changed nor
    // marked modified.
    if (!gpi || !services.gpiDirection || services.gpiDirection(gpi) != 1)
        return;
    if (services.findSecondListItem)
        m_OutputBindings.AddUnique(services.findSecondListItem(gpi, this));
    SetModified(this);
}

namespace {

int CountNonEmpty(const CComponentPointerArray<CMatrix_Component>& items)
{
    // The elements are watching pointers that become null when their item is deleted, so the array
    // size may be larger than the number of live bindings.
    return static_cast<int>(std::count_if(items.begin(), items.end(), [](const auto& item) { return !item.IsNull(); }));
}

}  // namespace

int CmNode::GetBindingCount() const { return CountNonEmpty(m_Bindings); }

int CmNode::GetOutputBindingCount() const { return CountNonEmpty(m_OutputBindings); }

bool CmNode::IsInUse() const
{
    if (!m_Text.empty() || !m_bAllowed || GetBindingCount() > 0 || GetOutputBindingCount() > 0)
        return true;
    // Comes last because it searches the referrers, while the tests above look at the node's own
    // data. A class name that isn't registered is skipped.
    for (const char* name : {"CGpi", "CGpi_Item", "CMatrix_ComponentCommand", "CPanel_Button"})
        if (const CRuntimeClass* cls = CRuntimeClass::FromName(name); cls && HasReferrerOfKind(cls))
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Key pictures

CComponentPointer<CMatrix_Component>* CmNode::UserPictureSlot(int kind)
{
    // Kinds other than 0 and 1 have no slot. The setters ignore them and the getters answer null.
    return kind == 0 ? &m_KeyPicture0 : kind == 1 ? &m_KeyPicture1 : nullptr;
}

CComponentPointer<CMatrix_Component>* CmNode::GeneratedPictureSlot(int kind)
{
    return kind == 0 ? &m_GeneratedPicture0 : kind == 1 ? &m_GeneratedPicture1 : nullptr;
}

CMatrix_Component* CmNode::GetUserPicture(int kind) const
{
    return kind == 0 ? m_KeyPicture0.Get() : kind == 1 ? m_KeyPicture1.Get() : nullptr;
}

void CmNode::SetUserPicture(int kind, CMatrix_Component* picture)
{
    if (auto* slot = UserPictureSlot(kind))
        *slot = picture;
}

CMatrix_Component* CmNode::GetGeneratedPicture(int kind) const
{
    return kind == 0 ? m_GeneratedPicture0.Get() : kind == 1 ? m_GeneratedPicture1.Get() : nullptr;
}

void CmNode::SetGeneratedPicture(int kind, CMatrix_Component* picture)
{
    if (auto* slot = GeneratedPictureSlot(kind))
        *slot = picture;
}

void CmNode::ResetGeneratedPictures()
{
    m_GeneratedPicture0.Reset();
    m_GeneratedPicture1.Reset();
}

CMatrix_Component* CmNode::GetKeyPicture(int kind) const
{
    if (CMatrix_Component* user = GetUserPicture(kind))
        return user;
    return GetGeneratedPicture(kind);
}

// The seams go through NodeServices(), so reading a service for them takes the same lock as every
// other use.
MV_SEAM("CmNodeServices.gpiDirection", NodeServices().gpiDirection);
MV_SEAM("CmNodeServices.findBindingItem", NodeServices().findBindingItem);
MV_SEAM("CmNodeServices.findSecondListItem", NodeServices().findSecondListItem);
MV_SEAM("CmNodeServices.headerIndex", NodeServices().headerIndex);
