// Pages and key slots of a panel.
//
// CPanel_Page holds page items in drawing order; the common page (number -1) is shown on every
// page and has no keys. CPanel_Item is one key slot: a rectangle on the panel and one key per
// page, so that one physical key does different things on different pages.
//
// Inherited keys: a slot whose inherit flag is set shows, on a page without a key of its own
// marked "page different", the key of the nearest page at or before it that begins a new group
// (page 0 when none does).
//
// Stored form of a page (format 2): base part only with a document of component format 268 or
// later; object registration; byte format; object panel; string name; int32 index (from 2);
// count and objects: the page items.
//
// Stored form of a slot (format 8): base part only with a document of component format 271 or
// later; object registration; byte format; 16 bytes rectangle; object panel; byte flag 216
// (from 3); byte inherit (from 5); int32 discarded (3 < F < 6); object group box (from 8); the
// keys: below format 7 a count and objects, from 7 the run-length form
//
//     count  entries
//     runs until the entries are covered: count tag, count length, and for tag 170 that many
//     keys as objects; tag 238 (or any other) skips that many entries
//
// Blank keys without page flags are not stored (they come back as empty entries).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/component_array.h"
#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "panels/model/page_item.h"

class CPanel;
class CPanel_Button;
class CxArchive;

class CPanel_Page : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CPanel_Page)

public:
    static constexpr uint8_t kFormat = 2;
    /// Page items a stored page may hold.
    static constexpr int32_t kMaxItems = 4096;

    CPanel_Page() = default;
    /// A new empty page of the panel, registered with the panel's commissioner.
    explicit CPanel_Page(CPanel* panel);
    /// Deletes the page items.
    ~CPanel_Page() override;

    CPanel* GetPanel() const { return m_pPanel; }
    void SetPanel(CPanel* panel) { m_pPanel = panel; }
    const std::string& GetName() const { return m_strName; }
    void SetName(std::string name) { m_strName = std::move(name); }
    int32_t GetIndex() const { return m_nIndex; }
    void SetIndex(int32_t index) { m_nIndex = index; }
    int32_t GetCountedItems() const { return m_nCountedItems; }
    const CComponentArray<CPanelPage_Item>& GetItems() const { return m_arrPageItems; }

    /// Name and index of the other page, then CloneItems.
    void CopyFrom(const CPanel_Page& other, SPanelCopyMap* map = nullptr);
    /// The items become clones of the other page's items (registered with this page's
    /// commissioner, told that this page is theirs); `map` (when given) learns the pairs.
    void CloneItems(const CPanel_Page& other, SPanelCopyMap* map = nullptr);
    /// Appends a non-null item (it becomes the page's) and marks the panel changed.
    void AddItem(CPanelPage_Item* item);
    /// Removes the item's first entry and marks the panel changed; nothing when absent.
    void RemoveItem(CPanelPage_Item* item);
    /// Counts the items visible in their group; section boxes without a section number enter
    /// the panel's sections; group-elements boxes are numbered 1, 2 ... on the page.
    void NumberGroups(CPanel& panel);

    void AttachViewer(void* viewer);
    void DetachViewer(void* viewer);
    void UpdateViewer(void* viewer, int32_t hint, CObject* object, intptr_t extra);
    void RepaintViewer(void* viewer);

    void Serialize(CArchive& ar) override;
    /// The panel's SetModified with the page, then the base.
    void SetModified(CMatrix_Component* changed) override;
    /// "%d:\"%s\", Page %d" or "%d:\"%s\", %d-\"%s\"" (panel number and name, page number + 1,
    /// page name).
    std::string GetDisplayName() const override;

private:
    void DeleteItems();

    std::string m_strName;
    CPanel* m_pPanel = nullptr;
    CComponentArray<CPanelPage_Item> m_arrPageItems;
    int32_t m_nIndex = 0;
    int32_t m_nCountedItems = 0;
};

class CPanel_Item : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CPanel_Item)

public:
    static constexpr uint8_t kFormat = 8;
    /// Run tags of the stored keys.
    static constexpr uint16_t kRunKeys = 170;
    static constexpr uint16_t kRunSkip = 238;
    /// A key slot placed by type (pixels).
    static constexpr int32_t kKeyWidth = 80;
    static constexpr int32_t kKeyHeight = 56;

    /// For loading: a 48 x 48 rectangle.
    CPanel_Item();
    /// A new slot of the panel: as many key entries as the panel has pages, 80 x 56 at the
    /// origin, slot number -1 until the panel hands it out.
    explicit CPanel_Item(CPanel* panel);
    /// Deletes the keys.
    ~CPanel_Item() override;

    CPanel* GetPanel() const { return m_pPanel; }
    void SetPanel(CPanel* panel) { m_pPanel = panel; }
    /// The slot number; numbers every slot of the panel first when this one has none yet.
    int32_t GetSlot();
    int32_t PeekSlot() const { return m_nSlot; }
    void SetSlotNumber(int32_t slot) { m_nSlot = slot; }
    const SPanelRect& GetRect() const { return m_rect; }
    void SetRect(const SPanelRect& rect) { m_rect = rect; }
    bool GetFlag216() const { return m_bFlag216; }
    void SetFlag216(bool flag) { m_bFlag216 = flag; }
    bool IsInherit() const { return m_bInherit; }
    /// Stores the flag; when it changed marks the slot changed and returns true.
    bool SetInherit(bool inherit);
    CPanelPage_Item* GetGroup() const { return m_pGroup; }
    /// The old box forgets the slot, the new one learns it; the section follows the box.
    void SetGroup(CPanelPage_Item* box);
    int32_t GetSection() const { return m_nSection; }
    /// True without a group box; else the box's layout test for the slot (on the page).
    bool IsInGroupLayout() const;
    bool IsInGroupLayoutOnPage(const CPanel_Page* page) const;

    // --- keys -----------------------------------------------------------------------------------

    int32_t GetKeyCount() const { return m_arrKeys.GetSize(); }
    /// The key shown on `page` (see the file comment); null outside the key array.
    CPanel_Button* GetKey(int32_t page, bool inherit) const;
    /// The page's own key, created when missing; null outside the key array.
    CPanel_Button* GetOrCreateKey(int32_t page);
    /// Stores the key inside the array (the slot owns it from then on).
    void SetKey(int32_t page, CPanel_Button* key);
    /// Deletes the keys from n on and resizes the array to n.
    void SetKeyCount(int32_t n);
    /// Exchanges the keys of two pages.
    void SwapKeys(int32_t a, int32_t b);
    /// The page the key sits at; 0 when it is not the slot's.
    int32_t IndexOfKey(const CPanel_Button* key) const;

    // --- per-page accessors (a writing accessor creates the key; without a key a reader gives
    // its default) -------------------------------------------------------------------------------

    int32_t SetFunction(int32_t page, int32_t code);
    int32_t GetFunction(int32_t page, bool raw) const;
    bool AcceptsAttachment(int32_t page) const;
    bool AttachComponent(int32_t page, CMatrix_Component* component, uint32_t hints);
    CMatrix_Component* GetAttachedComponent(int32_t page) const;
    int32_t SetTargetPage(int32_t page, int32_t target);
    int32_t GetTargetPage(int32_t page) const;
    int32_t SetSelector(int32_t page, int32_t selector);
    int32_t GetSelector(int32_t page) const;
    bool ToggleControlOption(int32_t page, int32_t option);
    uint64_t SetFlagsMasked(int32_t page, uint64_t value, uint64_t mask);
    bool IsNewGroup(int32_t page) const;
    void SetNewGroup(int32_t page, bool on);
    bool IsPageDifferent(int32_t page) const;
    void SetPageDifferent(int32_t page, bool on);
    uint32_t GetStyleGroups(int32_t page) const;
    uint32_t GetScopeMask(int32_t page) const;
    void ToggleScopeBit(int32_t page, int32_t bit);
    void SetScopeMask(int32_t page, uint32_t mask);
    uint64_t GetFlags(int32_t page) const;
    uint64_t GetParameter(int32_t page) const;

    void Serialize(CArchive& ar) override;
    /// The panel's SetModified with the slot, then the base.
    void SetModified(CMatrix_Component* changed) override;

private:
    void SerializeKeys(CxArchive& ar, uint8_t format);
    void DeleteKeyAt(int32_t page);

    int32_t m_nSlot = -1;
    CPanelPage_Item* m_pGroup = nullptr;
    CComponentArray<CPanel_Button> m_arrKeys;  // owned; index = page
    CPanel* m_pPanel = nullptr;
    SPanelRect m_rect{0, 0, 48, 48};
    bool m_bFlag216 = false;
    bool m_bInherit = false;
    int32_t m_nSection = 0;
};
