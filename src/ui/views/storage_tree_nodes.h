// The storage window's tree without the toolkit: the node tree behind CView_StorageTree and the
// rules of its commands, menus and drops.
//
// Nodes: an invisible top node holds the "Root" node (storages without parent and without bound
// boxing space) and one box root per boxing space (the storages without parent bound to it);
// folder nodes stand for folders and bins; under a bin bound to a space, one box node per box of
// the space. The nodes are shared owners of their children; a map from component (storage or
// space) to node holds weak references only.
//
// Reconciliation (Refresh): a node's children are matched against what the model wants under it
// now. Children the model no longer wants go; children that stay keep their place; a storage whose
// node sits under another parent moves to the end of this one; new nodes are appended. So a
// label-edit sort survives until the next insert, and items (with their selection) survive a
// rebuild. Every structural change is announced to the observer first (the item model adapter).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CBoxing_Box;
class CBoxing_Core;
class CBoxing_Space;
class CMatrix;
class CMatrix_Component;
class CMatrix_Storage;

enum class EStorageNodeKind
{
    Top,      // invisible
    Root,     // "Root"
    BoxRoot,  // a boxing space
    Folder,   // a folder or a bin
    Box,      // a box of a bound bin's space
};

class CStorageTreeNode
{
public:
    CStorageTreeNode(EStorageNodeKind kind, CMatrix_Component* component, CStorageTreeNode* parent)
        : m_Kind(kind), m_pComponent(component), m_pParent(parent)
    {
    }

    EStorageNodeKind GetKind() const { return m_Kind; }
    CMatrix_Component* GetComponent() const { return m_pComponent; }
    CStorageTreeNode* GetParent() const { return m_pParent; }
    const std::vector<std::shared_ptr<CStorageTreeNode>>& GetChildren() const { return m_Children; }
    /// The position among the parent's children, -1 for the top node.
    int Row() const;

    /// The folder's or bin's storage; a box node's is its bin's; null for the others.
    CMatrix_Storage* GetStorage() const;
    /// The boxing space: a box root's, the one a storage is bound to, a box node's bin's.
    CBoxing_Space* GetSpace() const;
    /// The box of a box node, or null.
    CBoxing_Box* GetBox() const;
    /// "Root", the space's or box's name, the storage's name.
    std::string GetLabel() const;
    /// The picture of bitmap 655: 0 root, 7 space and box, 1 to 6 for storages (see the rules).
    int GetImage() const;
    /// Whether `node` is this node or lies below it.
    bool Contains(const CStorageTreeNode* node) const;

private:
    friend class CStorageTreeNodes;

    EStorageNodeKind m_Kind;
    CMatrix_Component* m_pComponent;
    CStorageTreeNode* m_pParent;
    std::vector<std::shared_ptr<CStorageTreeNode>> m_Children;
};

/// Told about every structural change of the node tree before and after it happens.
class IStorageTreeObserver
{
public:
    virtual void BeginInsert(CStorageTreeNode& parent, int row) = 0;
    virtual void EndInsert() = 0;
    virtual void BeginRemove(CStorageTreeNode& parent, int row) = 0;
    virtual void EndRemove() = 0;
    /// The child at `row` of `from` goes to the end of `to`.
    virtual void BeginMove(CStorageTreeNode& from, int row, CStorageTreeNode& to) = 0;
    virtual void EndMove() = 0;
    /// The order of `parent`'s children is about to change (and has changed).
    virtual void BeginReorder(CStorageTreeNode& parent) = 0;
    virtual void EndReorder(CStorageTreeNode& parent) = 0;
    /// The node's label or picture may have changed.
    virtual void Changed(CStorageTreeNode& node) = 0;

protected:
    ~IStorageTreeObserver() = default;
};

class CStorageTreeNodes
{
public:
    CStorageTreeNodes();

    void SetObserver(IStorageTreeObserver* observer) { m_pObserver = observer; }
    CStorageTreeNode& Top() { return *m_Top; }
    const CStorageTreeNode& Top() const { return *m_Top; }
    /// The "Root" node (made by the first rebuild), or null.
    CStorageTreeNode* Root() const;

    /// Reconciles the whole tree with `root`'s storages and `core`'s spaces (core may be null).
    void Rebuild(CMatrix& root, CBoxing_Core* core);
    /// Reconciles the subtree of `node` only.
    void Refresh(CStorageTreeNode& node, CMatrix& root);
    /// The live node of a storage or space, or null.
    CStorageTreeNode* Find(const CMatrix_Component* component) const;
    /// Sorts `parent`'s children by CompareNodes (the order after a label edit).
    void SortChildren(CStorageTreeNode& parent);

private:
    struct SWanted
    {
        EStorageNodeKind kind;
        CMatrix_Component* component;
    };
    std::vector<SWanted> Wanted(const CStorageTreeNode& node, CMatrix& root) const;
    void RemoveChild(CStorageTreeNode& parent, int row);

    std::shared_ptr<CStorageTreeNode> m_Top;
    CBoxing_Core* m_pCore = nullptr;
    std::unordered_map<const CMatrix_Component*, std::weak_ptr<CStorageTreeNode>> m_Map;
    IStorageTreeObserver* m_pObserver = nullptr;
};

namespace storage_tree_rules {

/// Command ids of the tree.
constexpr uint32_t kNewFolder = 23558;
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kSave = 23827;
constexpr uint32_t kLoad = 23828;
constexpr uint32_t kNewBin = 23829;
constexpr uint32_t kRebuild = 23830;
constexpr uint32_t kExportText = 23696;
constexpr uint32_t kExportFile = 23992;
constexpr uint32_t kImportFile = 23993;
constexpr uint32_t kProperties = 23541;
constexpr uint32_t kNewWindow = 57648;
constexpr uint32_t kLoadToBoxFirst = 33000;
constexpr uint32_t kSaveFromBoxFirst = 34000;
constexpr uint32_t kBoxCommandCount = 100;
/// The load mode of the tree's loads.
constexpr int32_t kLoadMode = 6;

/// Whether `id` is a box command of the "Load to ..." (33000 + index) or "Save from ..." (34000 +
/// index) sub-menu.
inline bool IsLoadToBox(uint32_t id) { return id >= kLoadToBoxFirst && id < kLoadToBoxFirst + kBoxCommandCount; }
inline bool IsSaveFromBox(uint32_t id) { return id >= kSaveFromBoxFirst && id < kSaveFromBoxFirst + kBoxCommandCount; }

/// Picture of a storage: 1 no entries below, 3 own template entries, 2 entries only below;
/// bins: 4 empty, 6 recorded by a panel, 5 otherwise.
int StorageImage(const CMatrix_Storage* storage);
/// Bin before folder; otherwise natural order of the labels (empty first).
int CompareNodes(const CStorageTreeNode& a, const CStorageTreeNode& b);
/// Whether a command is enabled for the selected node (null: none selected).
bool IsCommandEnabled(uint32_t id, const CStorageTreeNode* selected);
/// The context-menu popup of a node: 0 none selected, 1 folder, 2 folder with a space, -1 no
/// menu (box nodes).
int ContextPopup(const CStorageTreeNode* node);
/// The entries of a popup: command ids, 0 for a separator (the box sub-menus are added by the
/// view for popup 2).
std::vector<uint32_t> PopupCommands(int popup);
/// The English text of a command in the popup.
std::string CommandText(uint32_t id, int popup);
/// "Are you sure you want to %1 storage disc "%2"?" with "load" or "save".
std::string FormatStorageQuestion(bool load, const CMatrix_Storage* storage);
/// "Are you sure you want to delete storage %1 "%2"?" with "disc" or "group".
std::string FormatDeleteQuestion(const CMatrix_Storage& storage);

/// The drag over a node: whether it may be marked as drop target (not over bins, boxes or
/// nothing).
bool AcceptsDropOver(const CStorageTreeNode* node);
/// What a drag entering the tree announces: link when it holds a storage or a storable
/// component.
bool IsLinkDrag(const std::vector<CMatrix_Component*>& dragged);

/// What a drop did.
struct SStorageDrop
{
    /// The storage that moved under the target (the first movable one), or null.
    CMatrix_Storage* moved = nullptr;
    /// Template entries added to the target folder.
    int added = 0;
};
/// Applies a drop on `target` (the rules of the tree; the caller holds the engine lock): the
/// first dragged storage that may move goes under the target's storage (not into a bin, not into
/// its own subtree) and ends the drop; storable components join a target folder's template.
SStorageDrop ApplyDrop(const CStorageTreeNode& target, const std::vector<CMatrix_Component*>& dragged);

}  // namespace storage_tree_rules
