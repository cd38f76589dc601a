// CMatrix_Storage ("Storage Folder"): a node of the tree of presets. A folder has a name, a
// parent, child folders and bins, optionally a bound boxing space (passed on to every node moved
// under it), a storage template (what a save in this part of the tree captures) and a default
// bin, to which the storage operations it receives are forwarded. Every folder and bin is held
// in the configuration root's list of storages; the tree is stored only as each node's parent.
//
// Template count: every node counts the nodes of its subtree (itself included) whose template
// holds entries; CanSave is true exactly when that count is not 0.
//
// Stored form, version 5 (after the component part and MapObjectIfLegacy):
//
//     text    name                      text    second text
//     object  parent                    object  default bin
//     uint64  saved time (>= 3)         object  bound boxing space (>= 5)
//     template (>= 4): count, then each template entry as an object; below 4 an array of
//     component references (count, objects) turned into template entries
//
// Tree changes run on the user-interface thread (editor, panel link).
#pragma once

#include <cstdint>
#include <string>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "model/storage_seam.h"
#include "storage/boxing.h"
#include "storage/storage_template.h"

class CBoxing_Box;
class CMatrix_StorageBin;

/// View hints of the storage tree.
enum EStorageHint : int32_t
{
    eeStorageHint_BinChanged = 52,
    eeStorageHint_NodeDeleted = 53,
};

/// Element codes of the panel element tree.
enum EStorageExpressTag : uint16_t
{
    eeStorageTag_FolderWithTemplate = 8576,
    eeStorageTag_Folder = 8577,
    eeStorageTag_Bin = 8578,
    eeStorageTag_SavedTime = 8579,
    eeStorageTag_Name = 8481,
    eeStorageTag_Empty = 16414,
    eeStorageTag_Entries = 8215,
    eeStorageTag_Entry = 8216,
    eeStorageTag_EntryText = 8477,
};

class CMatrix_Storage : public CMatrix_Component, public IStorageFolder
{
    MV_DECLARE_SERIAL(CMatrix_Storage)

public:
    static constexpr uint8_t kVersion = 5;
    /// The node path separator: a blank, U+00B7 middle dot, a blank.
    static constexpr const char* kPathSeparator = " \xC2\xB7 ";

    /// For loading.
    CMatrix_Storage();
    /// Registers with `commissioning`'s commissioner and moves under it (when it is a folder).
    explicit CMatrix_Storage(CMatrix_Component* commissioning);
    /// The folder rooting a boxing space: registered with the space's commissioner, bound to it.
    explicit CMatrix_Storage(CBoxing_Space* space);
    /// Registers with the commissioner (no parent).
    explicit CMatrix_Storage(CCommissioner* commissioner);

    // --- the operations of every node (a bin overrides most) -----------------------------------

    /// Forwarded to the default bin.
    virtual void OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code, int32_t reserved);
    virtual bool IsRecallPending() const;
    virtual bool IsActive() const;
    virtual bool IsEmpty() const;
    virtual bool IsFolder() const { return true; }
    virtual void ClearEntries();
    virtual bool HasDefaultBin() const;
    /// The template count is not 0.
    virtual bool CanSave() const;
    /// Forwarded to the default bin when there is one (never made here).
    virtual void Load(CMatrix_Component* requester, int32_t mode);
    virtual void LoadIntoBox(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode);
    /// The default bin's (made first when missing).
    virtual void Save(CMatrix_Component* requester);
    virtual void SaveFromBox(CMatrix_Component* requester, CBoxing_Box* box);
    /// The default bin, made on first use.
    virtual CMatrix_StorageBin* GetDefaultBin();
    /// A new bin in this folder (not its default bin).
    virtual CMatrix_StorageBin* CreateBin();
    /// Moves the node under `folder` (null: top level); the bound space follows the folder's.
    virtual void SetParent(CMatrix_Storage* folder);
    /// The parent.
    virtual CMatrix_Component* GetPrimaryReference() const;
    /// The bound boxing space.
    virtual CMatrix_Component* GetSecondaryReference() const;
    /// Sets the name when it differs (this node and every child marked modified, stamped now).
    virtual void Rename(const std::string& name);

    // --- panel keys (IStorageFolder; storage_recording.cpp) -------------------------------------

    CMatrix_Component* GetFolderComponent() override { return this; }
    /// The default bin (made on first use).
    IRecordingBin* GetOrCreateRecordingBin() override;
    /// Save.
    void SaveState(CMatrix_Component* requester) override { Save(requester); }
    /// Load.
    void Recall(CMatrix_Component* requester, int32_t mode) override { Load(requester, mode); }
    CMatrix_Component* GetParentFolder() const override;

    // --- tree ----------------------------------------------------------------------------------

    CMatrix_Storage* GetParent() const { return m_Parent.Get(); }
    CBoxing_Space* GetBoundSpace() const { return m_Space.Get(); }
    void SetBoundSpace(CBoxing_Space* space) { m_Space = space; }
    const CComponentPointerArray<CMatrix_Storage>& GetChildren() const { return m_Children; }
    /// The default bin without making one.
    CMatrix_StorageBin* PeekDefaultBin() const { return m_DefaultBin.Get(); }
    /// Appends the node to the root's list of storages (once), then stamps the parent now.
    void RegisterInMatrix();

    const std::string& GetName() const { return m_Name; }
    const std::string& GetSecondText() const { return m_SecondText; }
    void SetSecondText(std::string text) { m_SecondText = std::move(text); }
    const std::string& GetThirdText() const { return m_ThirdText; }
    void SetThirdText(std::string text) { m_ThirdText = std::move(text); }

    // --- template ------------------------------------------------------------------------------

    CMatrix_StorageTemplate& GetTemplate() { return m_Template; }
    const CMatrix_StorageTemplate& GetTemplate() const { return m_Template; }
    /// AddTemplateEntry, then the has-template-entries flag follows.
    bool AddTemplateEntry(CMatrix_Component* component);
    /// Recomputes the flag; a change moves the template counts of this node and its ancestors.
    void UpdateTemplateFlag();
    bool HasTemplateEntries() const { return m_bHasTemplateEntries; }
    int32_t GetTemplateCount() const { return m_TemplateCount; }

    // --- component operations ------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    /// "Storage Folder".
    std::string GetTypeName() const override;
    /// The template flag follows when one of its entries goes.
    void OnComponentRemoved(CComponent* component) override;
    /// The panel keys that refer to the node too, then the base.
    void SetModified(CMatrix_Component* changed) override;
    /// The name.
    std::string GetShortName() const override;
    /// The short names of the node and its ancestors, root first, joined by " · ".
    std::string GetDisplayName() const override;
    /// Node 8576 (with template entries) or 8577: name 8481, empty 16414, then the children.
    void ExportExpress(CExpressNode* parent) override;
    /// Out of the root's list, the root told, "deleted" posted; the children the same way depth
    /// first; hint 53; then the component's deletion.
    void Delete() override;

protected:
    /// The folder part of the stored form (bins write theirs after it).
    void SerializeFolder(CArchive& ar);
    /// The saved time (bins keep it).
    uint64_t GetSavedTimeValue() const { return m_SavedTime.load(std::memory_order_acquire); }
    void SetSavedTimeValue(uint64_t time) { m_SavedTime.store(time, std::memory_order_release); }
    /// The name without the bookkeeping of Rename (loading, snapshots).
    void SetNameValue(std::string name) { m_Name = std::move(name); }
    /// Adds `delta` to the template count of this node and every ancestor (never below 0).
    void MoveTemplateCounts(int32_t delta);

private:
    CMatrix_StorageBin* MakeBin();

    CComponentPointer<CMatrix_Storage> m_Parent{this, eeComponentPointer_Refer};
    CComponentPointer<CBoxing_Space> m_Space{this, eeComponentPointer_Refer};
    std::string m_Name;
    std::string m_SecondText;
    std::string m_ThirdText;  // not stored
    CComponentPointer<CMatrix_StorageBin> m_DefaultBin{this, eeComponentPointer_Refer};
    CComponentPointerArray<CMatrix_Storage> m_Children{this, eeComponentPointer_Plain};
    CMatrix_StorageTemplate m_Template{this};
    std::atomic<uint64_t> m_SavedTime{0};
    bool m_bHasTemplateEntries = false;
    int32_t m_TemplateCount = 0;
};

/// The node behind a component, or null.
inline CMatrix_Storage* AsStorageNode(CObject* object)
{
    return object && object->IsKindOf(CMatrix_Storage::GetThisClass()) ? static_cast<CMatrix_Storage*>(object)
                                                                        : nullptr;
}
