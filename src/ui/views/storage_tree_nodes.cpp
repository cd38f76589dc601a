/*
 * Keeps a tree of nodes in step with the model's storages, boxing spaces and boxes, and decides
 * what the tree's commands, menus and drops may do. Rebuild starts Refresh at the top node;
 * Refresh asks Wanted which children the model calls for, removes, takes over or appends nodes
 * until they match, then goes down into the children. Nodes read labels, storages and spaces from
 * their components on demand, so a renamed storage needs no new node. ApplyDrop changes the model
 * alone, and the tree shows the result after the next Refresh or Rebuild.
 */
#include "ui/views/storage_tree_nodes.h"

#include <algorithm>

#include "core/utility.h"
#include "model/matrix.h"
#include "storage/boxing.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"

// --- CStorageTreeNode ------------------------------------------------------------------------------

int CStorageTreeNode::Row() const
{
    // The top node has no parent, and a node taken out by RemoveChild has lost its own, so both
    // answer -1.
    if (!m_pParent)
        return -1;
    const auto& siblings = m_pParent->m_Children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return static_cast<int>(i);
    return -1;
}

// The cast for a folder node holds because Wanted makes such nodes from what AsStorageNode
// returned. A box node asks its parent, the bin's folder node, so a rule that must tell a box from
// its bin has to look at the kind as well.
CMatrix_Storage* CStorageTreeNode::GetStorage() const
{
    switch (m_Kind)
    {
    case EStorageNodeKind::Folder: return static_cast<CMatrix_Storage*>(m_pComponent);
    case EStorageNodeKind::Box: return m_pParent ? m_pParent->GetStorage() : nullptr;
    default: return nullptr;
    }
}

// A folder node asks its storage at each call, so a new binding shows here at once, while the box
// nodes below it follow with the next Refresh.
CBoxing_Space* CStorageTreeNode::GetSpace() const
{
    switch (m_Kind)
    {
    case EStorageNodeKind::BoxRoot: return static_cast<CBoxing_Space*>(m_pComponent);
    case EStorageNodeKind::Folder: return GetStorage() ? GetStorage()->GetBoundSpace() : nullptr;
    case EStorageNodeKind::Box: return m_pParent ? m_pParent->GetSpace() : nullptr;
    default: return nullptr;
    }
}

CBoxing_Box* CStorageTreeNode::GetBox() const
{
    return m_Kind == EStorageNodeKind::Box ? static_cast<CBoxing_Box*>(m_pComponent) : nullptr;
}

std::string CStorageTreeNode::GetLabel() const
{
    switch (m_Kind)
    {
    case EStorageNodeKind::Root: return "Root";
    case EStorageNodeKind::BoxRoot: return static_cast<CBoxing_Space*>(m_pComponent)->GetName();
    case EStorageNodeKind::Folder: return m_pComponent ? GetStorage()->GetShortName() : std::string();
    case EStorageNodeKind::Box: return static_cast<CBoxing_Box*>(m_pComponent)->GetName();
    default: return {};
    }
}

int CStorageTreeNode::GetImage() const
{
    switch (m_Kind)
    {
    case EStorageNodeKind::Folder: return storage_tree_rules::StorageImage(GetStorage());
    case EStorageNodeKind::BoxRoot:
    case EStorageNodeKind::Box: return 7;
    default: return 0;
    }
}

// Climbs from `node` towards the top instead of searching down, so the cost is the depth of
// `node`. Null gives false.
bool CStorageTreeNode::Contains(const CStorageTreeNode* node) const
{
    for (; node; node = node->m_pParent)
        if (node == this)
            return true;
    return false;
}

// --- CStorageTreeNodes -----------------------------------------------------------------------------

CStorageTreeNodes::CStorageTreeNodes()
    : m_Top(std::make_shared<CStorageTreeNode>(EStorageNodeKind::Top, nullptr, nullptr))
{
}

// Searched by kind, because the "Root" node has no component and therefore no entry in the map.
CStorageTreeNode* CStorageTreeNodes::Root() const
{
    for (const auto& child : m_Top->m_Children)
        if (child->GetKind() == EStorageNodeKind::Root)
            return child.get();
    return nullptr;
}

// The core is kept because Wanted reads it when it lists the top node's children. It is a plain
// pointer and has to outlive any later Refresh of the top node.
void CStorageTreeNodes::Rebuild(CMatrix& root, CBoxing_Core* core)
{
    m_pCore = core;
    Refresh(*m_Top, root);
}

// An expired entry gives null just like a missing one. The lock ends with the statement, so the
// result is no owner: it lasts as long as the tree keeps the node, and a Refresh may end that.
CStorageTreeNode* CStorageTreeNodes::Find(const CMatrix_Component* component) const
{
    const auto found = m_Map.find(component);
    if (found == m_Map.end())
        return nullptr;
    return found->second.lock().get();
}

// The order of the result matters, since Refresh appends missing nodes in this order. It does not
// reorder nodes that already exist.
std::vector<CStorageTreeNodes::SWanted> CStorageTreeNodes::Wanted(const CStorageTreeNode& node, CMatrix& root) const
{
    std::vector<SWanted> wanted;
    switch (node.GetKind())
    {
    case EStorageNodeKind::Top:
        wanted.push_back({EStorageNodeKind::Root, nullptr});
        if (m_pCore)
            for (const auto& slot : m_pCore->GetSpaces())
                if (CBoxing_Space* space = slot.Get())
                    wanted.push_back({EStorageNodeKind::BoxRoot, space});
        return wanted;
    case EStorageNodeKind::Box: return wanted;
    default: break;
    }
    // For "Root" both `parent` and `space` are null, which picks the storages that have neither.
    // For a box root `space` is set and picks the parentless storages bound to it. A storage with
    // a parent is listed under that parent alone, whatever its space.
    CMatrix_Storage* parent = node.GetStorage();
    CBoxing_Space* space = node.GetKind() == EStorageNodeKind::BoxRoot ? node.GetSpace() : nullptr;
    for (CMatrix_Component* element : root.GetStorages())
    {
        CMatrix_Storage* storage = AsStorageNode(element);
        if (!storage)
            continue;
        const bool under = node.GetKind() == EStorageNodeKind::Folder
                               ? storage->GetParent() == parent
                               : !storage->GetParent() && storage->GetBoundSpace() == space;
        // A storage that is its own parent would otherwise be listed below itself, and Refresh
        // would go down without end.
        if (under && storage != parent)
            wanted.push_back({EStorageNodeKind::Folder, storage});
    }
    // A bin bound to a space shows the space's boxes.
    if (node.GetKind() == EStorageNodeKind::Folder && parent && !parent->IsFolder())
        if (CBoxing_Space* bound = parent->GetBoundSpace())
            for (const auto& slot : bound->GetBoxes())
                if (CBoxing_Box* box = slot.Get())
                    wanted.push_back({EStorageNodeKind::Box, box});
    return wanted;
}

void CStorageTreeNodes::RemoveChild(CStorageTreeNode& parent, int row)
{
    // Announced while the child is still at `row`, so the observer can look at it one last time.
    if (m_pObserver)
        m_pObserver->BeginRemove(parent, row);
    // The subtree goes with the node; the map keeps only weak references.
    std::shared_ptr<CStorageTreeNode> gone = std::move(parent.m_Children[static_cast<size_t>(row)]);
    // `gone` still owns the node and its subtree, so they outlive EndRemove and are released when
    // the function returns.
    parent.m_Children.erase(parent.m_Children.begin() + row);
    gone->m_pParent = nullptr;
    if (m_pObserver)
        m_pObserver->EndRemove();
}

// Removes first, then takes over or appends, then descends. Removal runs from the last row down,
// so the rows still to be checked keep their numbers. Because siblings are refreshed in order, a
// moved storage keeps its node only if the new parent comes before the old one; otherwise the old
// parent has already dropped the node and a new one is made.
void CStorageTreeNodes::Refresh(CStorageTreeNode& node, CMatrix& root)
{
    const std::vector<SWanted> wanted = Wanted(node, root);
    // Compares kind and address and reads nothing from the component. The kind is needed because
    // the "Root" node's component is null.
    const auto isWanted = [&wanted](const CStorageTreeNode& child) {
        return std::any_of(wanted.begin(), wanted.end(), [&child](const SWanted& w) {
            return w.kind == child.GetKind() && w.component == child.GetComponent();
        });
    };
    // What the model no longer wants here goes first (its nodes die with it).
    for (int row = static_cast<int>(node.m_Children.size()) - 1; row >= 0; --row)
        if (!isWanted(*node.m_Children[static_cast<size_t>(row)]))
            RemoveChild(node, row);
    for (const SWanted& w : wanted)
    {
        const auto here = std::find_if(node.m_Children.begin(), node.m_Children.end(), [&w](const auto& child) {
            return child->GetKind() == w.kind && child->GetComponent() == w.component;
        });
        if (here != node.m_Children.end())
            continue;  // stays where it is
        // Two bins bound to one space each show a node for the same box, and the map has room for
        // one node per component, so boxes stay out of it. "Root" has no component to serve as
        // key.
        const bool mapped = w.kind != EStorageNodeKind::Box && w.kind != EStorageNodeKind::Root;
        CStorageTreeNode* elsewhere = mapped ? Find(w.component) : nullptr;
        // A node that contains this one cannot be hung below it without making a cycle. In that
        // case a new node is made and takes over the map entry.
        if (elsewhere && elsewhere->m_pParent && !elsewhere->Contains(&node))
        {
            // Moved in the model: the node (and its subtree) goes to the end of this one.
            CStorageTreeNode& from = *elsewhere->m_pParent;
            // Both the row and the announcement must come before the erase. `from` is not this
            // node, since the search for `here` would have found the child.
            const int row = elsewhere->Row();
            if (m_pObserver)
                m_pObserver->BeginMove(from, row, node);
            std::shared_ptr<CStorageTreeNode> moving = std::move(from.m_Children[static_cast<size_t>(row)]);
            from.m_Children.erase(from.m_Children.begin() + row);
            moving->m_pParent = &node;
            node.m_Children.push_back(std::move(moving));
            if (m_pObserver)
                m_pObserver->EndMove();
            // The children of the moved node are reconciled with the others in the descent below.
            continue;
        }
        if (m_pObserver)
            m_pObserver->BeginInsert(node, static_cast<int>(node.m_Children.size()));
        auto made = std::make_shared<CStorageTreeNode>(w.kind, w.component, &node);
        // Overwrites an entry left by an earlier node of the same component.
        if (mapped)
            m_Map[w.component] = made;
        node.m_Children.push_back(std::move(made));
        if (m_pObserver)
            m_pObserver->EndInsert();
    }
    // Runs over a copy of the list, which keeps the children alive and the iteration valid even if
    // m_Children changes during the recursion.
    for (const auto& child : std::vector<std::shared_ptr<CStorageTreeNode>>(node.m_Children))
        Refresh(*child, root);
    // Comes after the descent, so the nodes below are announced before this one. The top node is
    // invisible and has nothing to repaint.
    if (m_pObserver && node.GetKind() != EStorageNodeKind::Top)
        m_pObserver->Changed(node);
    // Forget the nodes that died.
    std::erase_if(m_Map, [](const auto& entry) { return entry.second.expired(); });
}

void CStorageTreeNodes::SortChildren(CStorageTreeNode& parent)
{
    if (m_pObserver)
        m_pObserver->BeginReorder(parent);
    // Stable, so children that compare equal keep their order. Grandchildren are not sorted.
    std::stable_sort(parent.m_Children.begin(), parent.m_Children.end(),
                     [](const auto& a, const auto& b) { return storage_tree_rules::CompareNodes(*a, *b) < 0; });
    if (m_pObserver)
        m_pObserver->EndReorder(parent);
}

// --- the rules ---------------------------------------------------------------------------------------

namespace storage_tree_rules {

int StorageImage(const CMatrix_Storage* storage)
{
    if (!storage)
        return 1;
    if (storage->IsFolder())
    {
        // The count takes in the folders below, while HasTemplateEntries speaks of this folder
        // alone. With one entry in an inner folder, the inner one gets 3 and the outer one 2.
        if (storage->GetTemplateCount() == 0)
            return 1;
        return storage->HasTemplateEntries() ? 3 : 2;
    }
    const auto* bin = static_cast<const CMatrix_StorageBin*>(storage);
    if (bin->IsEmpty())
        return 4;
    return bin->IsRecorded() ? 6 : 5;
}

int CompareNodes(const CStorageTreeNode& a, const CStorageTreeNode& b)
{
    const CMatrix_Storage* left = a.GetStorage();
    const CMatrix_Storage* right = b.GetStorage();
    // Applies only when both nodes have a storage. Box nodes under one bin share that bin's
    // storage, so their labels decide.
    if (left && right && left->IsFolder() != right->IsFolder())
        return left->IsFolder() ? 1 : -1;
    return CompareNatural(a.GetLabel(), b.GetLabel(), true);
}

bool IsCommandEnabled(uint32_t id, const CStorageTreeNode* selected)
{
    const CMatrix_Storage* storage = selected ? selected->GetStorage() : nullptr;
    // Box commands are enabled whatever is selected, so they are answered before the selection
    // counts.
    if (IsLoadToBox(id) || IsSaveFromBox(id))
        return true;
    switch (id)
    {
    case kNewFolder: return !storage || storage->IsFolder();
    // The kind is checked because a box node also reports a storage, that of its bin; without the
    // check, a selected box would offer to delete the bin.
    case kDelete: return selected && selected->GetKind() == EStorageNodeKind::Folder && storage;
    case kSave: return storage && storage->CanSave();
    case kLoad: return storage && storage->HasDefaultBin() && !storage->IsEmpty();
    case kNewBin: return storage && storage->IsFolder();
    case kExportText: return storage != nullptr;
    case kExportFile: return storage && !storage->IsFolder();
    case kRebuild:
    case kImportFile:
    case kNewWindow: return true;
    default: return false;
    }
}

int ContextPopup(const CStorageTreeNode* node)
{
    if (!node)
        return 0;
    switch (node->GetKind())
    {
    // Bins are folder nodes too and get the same popups.
    case EStorageNodeKind::Folder: return node->GetSpace() ? 2 : 1;
    case EStorageNodeKind::Box: return -1;
    default: return 0;
    }
}

std::vector<uint32_t> PopupCommands(int popup)
{
    if (popup == 0)
        return {kNewFolder, kExportText};
    // Both popups list the same commands; CommandText gives load and save their different wording.
    // Nothing is filtered here: IsCommandEnabled decides that separately.
    if (popup == 1 || popup == 2)
        return {kLoad, kSave, 0, kNewBin, 0, kNewFolder, kDelete, kExportText, 0, kExportFile, kImportFile};
    return {};
}

std::string CommandText(uint32_t id, int popup)
{
    switch (id)
    {
    case kNewFolder: return "&New Folder";
    case kDelete: return "&Delete";
    case kSave: return popup == 2 ? "Save from ..." : "Save";
    case kLoad: return popup == 2 ? "Load to ..." : "Load";
    case kNewBin: return "New Storage \"disc\"";
    case kExportText: return "Export to .TXT File";
    case kExportFile: return "Export to File";
    case kImportFile: return "Import from File";
    default: return {};
    }
}

std::string FormatStorageQuestion(bool load, const CMatrix_Storage* storage)
{
    return std::string("Are you sure you want to ") + (load ? "load" : "save") + " storage disc \"" +
           (storage ? storage->GetShortName() : std::string()) + "\"?";
}

std::string FormatDeleteQuestion(const CMatrix_Storage& storage)
{
    return std::string("Are you sure you want to delete storage ") + (storage.IsFolder() ? "group" : "disc") +
           " \"" + storage.GetShortName() + "\"?";
}

bool AcceptsDropOver(const CStorageTreeNode* node)
{
    if (!node || node->GetKind() == EStorageNodeKind::Box)
        return false;
    const CMatrix_Storage* storage = node->GetStorage();
    return !storage || storage->IsFolder();
}

bool IsLinkDrag(const std::vector<CMatrix_Component*>& dragged)
{
    // Null entries are skipped, and an empty drag gives false.
    return std::any_of(dragged.begin(), dragged.end(),
                       [](CMatrix_Component* c) { return c && (AsStorageNode(c) || c->IsStorable()); });
}

/// The nodes below a moved storage follow its space (a bin shows the boxes of its space).
void BindSubtree(CMatrix_Storage& storage, CBoxing_Space* space)
{
    // Sets the space on everything below `storage`, at any depth, but not on `storage` itself,
    // which the caller has to bind first.
    for (const auto& slot : storage.GetChildren())
        if (CMatrix_Storage* child = slot.Get())
        {
            child->SetBoundSpace(space);
            BindSubtree(*child, space);
        }
}

SStorageDrop ApplyDrop(const CStorageTreeNode& target, const std::vector<CMatrix_Component*>& dragged)
{
    // An empty result means that nothing changed, which is also the answer for a box or the top
    // node as target.
    SStorageDrop result;
    if (target.GetKind() == EStorageNodeKind::Box || target.GetKind() == EStorageNodeKind::Top)
        return result;
    CMatrix_Storage* into = target.GetStorage();
    const bool folder = into && into->IsFolder();
    for (CMatrix_Component* component : dragged)
    {
        if (CMatrix_Storage* storage = AsStorageNode(component))
        {
            if (into && !into->IsFolder())
                continue;
            bool ownSubtree = false;
            // Starts at the target itself, so dropping a storage onto itself is refused as well.
            // Dropping Outer onto its child Inner walks Inner, then Outer, and finds the match.
            for (const CMatrix_Storage* up = into; up; up = up->GetParent())
                ownSubtree = ownSubtree || up == storage;
            if (ownSubtree)
                continue;
            if (!into)
            {
                // Under "Root" no space, under a box root that root's space.
                storage->SetParent(nullptr);
                storage->SetBoundSpace(target.GetSpace());
            }
            else
                storage->SetParent(into);
            // Reads the space back after the move, so the subtree gets what the moved storage
            // itself reports.
            BindSubtree(*storage, storage->GetBoundSpace());
            result.moved = storage;
            return result;
        }
        // `folder` is false for "Root", box roots and bins, so plain components dropped there are
        // ignored.
        if (folder && component && into->AddTemplateEntry(component))
            ++result.added;
    }
    if (into)
        into->UpdateTemplateFlag();
    return result;
}

}  // namespace storage_tree_rules
