/*
 * Implements the pages and slots of a panel and the panel's own functions that keep the two in
 * step. A slot holds one key entry per page, and a page holds drawn items such as boxes and texts;
 * changing the page count therefore touches the keys of the slots as well as the page array. Slots
 * and boxes are connected by position alone, and UpdateLayout works out that connection again
 * after changes. Pages and slots point back to their panel but are read from an archive without
 * keeping that pointer, so the panel that takes them must set itself. Inheritance lets several
 * pages share one key, and CPanel_Item::GetKey decides which key a page really uses.
 */
#include "panels/model/panel_page.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "core/archive_reference.h"
#include "core/commissioner.h"
#include "core/cx_archive.h"
#include "core/text_compare.h"
#include "core/utility.h"
#include "model/signal.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_classes.h"

// The old names "CConsole_Page" and "CConsole_Item" create these (core/cx_archive.cpp).
MV_IMPLEMENT_SERIAL(CPanel_Page, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CPanel_Item, CMatrix_Component, 1)

namespace panel_page_detail {

/// View hint: a page item is about to be removed.
constexpr int32_t kHintPageItemRemoved = 38;
/// Component formats from which pages and slots store their base part.
constexpr uint32_t kPageBaseFormat = 268;
constexpr uint32_t kSlotBaseFormat = 271;
/// Page items smaller than this in both directions are removed by the layout pass.
constexpr int32_t kSmallestItem = 16;

/// The key inside flag: the slot lies in the panel (the editor's rule, margins of 32 pixels).
bool IsInsidePanel(const SPanelRect& rect, int32_t width, int32_t height)
{
    // For a panel of 1000 by 200 the rectangle 32, 31, 1032, 232 just fits. The sums are made in
    // 64 bits so that a very large width or height cannot overflow. The top limit is 31 while the
    // left limit is 32.
    return rect.left >= 32 && rect.top >= 31 && rect.right <= int64_t{width} + 32 &&
           rect.bottom <= int64_t{height} + 32;
}

// These two kinds take their number from the panel's section table, which spans all pages; group
// element boxes are counted anew on each page.
bool IsSectionKind(int32_t kind) { return kind == eePageItem_VirtualPages || kind == eePageItem_SubSection; }

}  // namespace panel_page_detail

// ---------------------------------------------------------------------------------------------
// CPanel_Page

CPanel_Page::CPanel_Page(CPanel* panel) : CMatrix_Component(panel ? panel->GetCommissioner() : nullptr), m_pPanel(panel)
{
}

CPanel_Page::~CPanel_Page() { DeleteItems(); }

// The panel's section table holds plain pointers to boxes on this page, so they are taken out
// there first; after DeleteAll they would point to destroyed items.
void CPanel_Page::DeleteItems()
{
    if (m_pPanel)
        for (CPanelPage_Item* item : m_arrPageItems)
            m_pPanel->ForgetSection(item);
    m_arrPageItems.DeleteAll();
}

// The panel pointer is not copied: the new page keeps the owner it was made with.
void CPanel_Page::CopyFrom(const CPanel_Page& other, SPanelCopyMap* map)
{
    m_strName = other.m_strName;
    m_nIndex = other.m_nIndex;
    CloneItems(other, map);
}

void CPanel_Page::CloneItems(const CPanel_Page& other, SPanelCopyMap* map)
{
    // The page's own items go first, so the source must be a different page; otherwise its items
    // would be gone before they were cloned.
    DeleteItems();
    for (CPanelPage_Item* from : other.m_arrPageItems)
    {
        CPanelPage_Item* item = from ? from->Clone(GetCommissioner()) : nullptr;
        // A null entry is copied as null, which keeps the indexes of both pages equal.
        m_arrPageItems.Add(item);
        if (!item)
            continue;
        item->SetPage(this);
        // The map leads from each original to its clone, so a caller can redirect other pointers
        // that still name the originals.
        if (map)
            map->items[from] = item;
    }
}

// The page owns the item from here on and deletes it in DeleteItems. Null is ignored and does not
// mark the page as modified.
void CPanel_Page::AddItem(CPanelPage_Item* item)
{
    if (!item)
        return;
    m_arrPageItems.Add(item);
    item->SetPage(this);
    SetModified(this);
}

// Takes the item off the page without deleting it; the caller owns it afterwards, as UpdateLayout
// shows by calling Delete next. An item that is not on this page changes nothing.
void CPanel_Page::RemoveItem(CPanelPage_Item* item)
{
    const int index = item ? m_arrPageItems.IndexOf(item) : -1;
    if (index < 0)
        return;
    m_arrPageItems.RemoveAt(index);
    if (m_pPanel)
        m_pPanel->ForgetSection(item);
    SetModified(this);
}

// Counts the visible items and numbers the boxes in list order. With a group element box, a
// section box and another group element box, the group boxes get 1 and 2, and the section box gets
// its place in the panel's table.
void CPanel_Page::NumberGroups(CPanel& panel)
{
    m_nCountedItems = 0;
    int32_t groupNumber = 1;
    for (CPanelPage_Item* item : m_arrPageItems)
    {
        if (!item)
            continue;
        if (item->IsVisibleInGroup())
            ++m_nCountedItems;
        if (!item->IsGroupBox())
            continue;
        if (panel_page_detail::IsSectionKind(item->GetItemKind()))
        {
            // Zero means not numbered yet. A section keeps the number it has, because AddSection
            // hands out numbers from 1 upwards and slots store them.
            if (item->GetSectionNumber() == 0)
                item->SetSectionNumber(panel.AddSection(item));
        }
        else if (item->GetItemKind() == eePageItem_GroupElements)
            item->SetSectionNumber(groupNumber++);
    }
}

// The four viewer functions pass the call on in list order and skip null entries, which cloning
// preserves.
void CPanel_Page::AttachViewer(void* viewer)
{
    for (CPanelPage_Item* item : m_arrPageItems)
        if (item)
            item->AttachViewer(viewer);
}

void CPanel_Page::DetachViewer(void* viewer)
{
    for (CPanelPage_Item* item : m_arrPageItems)
        if (item)
            item->DetachViewer(viewer);
}

void CPanel_Page::UpdateViewer(void* viewer, int32_t hint, CObject* object, intptr_t extra)
{
    for (CPanelPage_Item* item : m_arrPageItems)
        if (item)
            item->UpdateViewer(viewer, hint, object, extra);
}

void CPanel_Page::RepaintViewer(void* viewer)
{
    for (CPanelPage_Item* item : m_arrPageItems)
        if (item)
            item->RepaintViewer(viewer);
}

void CPanel_Page::Serialize(CArchive& archive)
{
    SerializeIfFormat(archive, panel_page_detail::kPageBaseFormat);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPage");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        // The format comes first so that a reader can tell which fields follow; the order of
        // writing here must match the order of reading below.
        ar << kFormat;
        ar.WriteObject(m_pPanel);
        ar << m_strName << m_nIndex;
        ar.WriteCount(static_cast<uint64_t>(m_arrPageItems.GetSize()));
        for (CPanelPage_Item* item : m_arrPageItems)
            ar.WriteObject(item);
        return;
    }
    uint8_t format = 0;
    ar >> format;
    // A format newer than this code is refused before another field is read, since its layout
    // cannot be known here.
    if (format > kFormat)
        RefuseNewerFormat(ar, "PanelPage", format, kFormat);
    // Normally a reference back to the panel being read (the panel sets itself afterwards).
    m_pPanel = static_cast<CPanel*>(ReadArchiveReference(ar, CPanel::GetThisClass()));
    ar >> m_strName;
    // Format 1 stored no index, so the member keeps its value until EnsurePages numbers the page
    // by its position.
    if (format >= 2)
        ar >> m_nIndex;
    const uint64_t count = ar.ReadCount(2);
    // Checked before the loop, so that a damaged count cannot make it create a huge number of
    // entries.
    if (count > static_cast<uint64_t>(kMaxItems))
        ar.ThrowArchive(CArchiveException::badIndex, "page item count " + std::to_string(count));
    DeleteItems();
    for (uint64_t i = 0; i < count; ++i)
    {
        auto* item = static_cast<CPanelPage_Item*>(ar.ReadOwnedObject(CPanelPage_Item::GetThisClass()));
        // Each item joins the page as soon as it is read. If a later one throws, the earlier ones
        // already have an owner that deletes them.
        m_arrPageItems.Add(item);
    }
    // The page pointers are set when all items are present. The count follows the rule of
    // NumberGroups, so it is right even before the first layout pass.
    m_nCountedItems = 0;
    for (CPanelPage_Item* item : m_arrPageItems)
        if (item)
        {
            item->SetPage(this);
            if (item->IsVisibleInGroup())
                ++m_nCountedItems;
        }
    m_strName = CollapseBlanks(std::string_view(m_strName));  // not the in-place form of the LCD fonts
    // As for a slot: the panel that takes the page sets itself.
    m_pPanel = nullptr;
}

// The panel is told that this page changed, whatever object was passed in; the base class gets
// that object itself.
void CPanel_Page::SetModified(CMatrix_Component* changed)
{
    if (m_pPanel)
        m_pPanel->SetModified(this);
    CMatrix_Component::SetModified(changed);
}

// Page numbers are shown from 1. If the panel is number 7 and its display name is Studio A, index
// 0 without a name gives 7:"Studio A", Page 1, and index 1 named Second gives 7:"Studio A",
// 2-"Second". A page without a panel starts with <Unknown>.
std::string CPanel_Page::GetDisplayName() const
{
    std::string panel = "<Unknown>";
    if (m_pPanel)
        panel = std::to_string(m_pPanel->GetPanelNumber()) + ":\"" + m_pPanel->GetDisplayName() + "\"";
    if (m_strName.empty())
        return panel + ", Page " + std::to_string(m_nIndex + 1);
    return panel + ", " + std::to_string(m_nIndex + 1) + "-\"" + m_strName + "\"";
}

// ---------------------------------------------------------------------------------------------
// CPanel_Item

CPanel_Item::CPanel_Item() = default;

CPanel_Item::CPanel_Item(CPanel* panel)
    : CMatrix_Component(panel ? panel->GetCommissioner() : nullptr), m_pPanel(panel),
      m_rect{0, 0, kKeyWidth, kKeyHeight}
{
    // One entry per page, without a key in it; keys are made on demand by GetOrCreateKey.
    if (panel)
        m_arrKeys.SetSize(panel->GetPageCount());
}

CPanel_Item::~CPanel_Item()
{
    // The box remembers its slots, so it must drop this one before the slot is gone.
    if (m_pGroup)
        m_pGroup->ForgetSlot(this);
    m_arrKeys.DeleteAll();
}

// Finds the number by a side effect: CPanel::GetItem stamps the index on the slot it returns, so
// calling it for all positions numbers this slot too. It also creates slots for empty positions.
// Without a panel the result stays negative.
int32_t CPanel_Item::GetSlot()
{
    if (m_nSlot < 0 && m_pPanel)
        for (int32_t n = 0; n < m_pPanel->GetItemCount(); ++n)
            m_pPanel->GetItem(n);
    return m_nSlot;
}

// Returns whether the value changed; an equal value does not mark the panel as modified.
bool CPanel_Item::SetInherit(bool inherit)
{
    if (m_bInherit == inherit)
        return false;
    m_bInherit = inherit;
    SetModified(this);
    return true;
}

// Keeps both sides of the link in step: the old box drops the slot from its layouts and its slot
// list before the new box learns it.
void CPanel_Item::SetGroup(CPanelPage_Item* box)
{
    if (box != m_pGroup)
    {
        if (m_pGroup)
        {
            m_pGroup->RemoveSlotFromLayouts(this);
            m_pGroup->ForgetSlot(this);
        }
        m_pGroup = box;
        if (box)
            box->LearnSlot(this);
    }
    // Done even when the box is the same, because the box may have received its number since the
    // last call. Zero stands for no box, as sections count from 1.
    m_nSection = box ? box->GetSectionNumber() : 0;
}

bool CPanel_Item::IsInGroupLayout() const
{
    // A slot outside any box counts as shown; otherwise the box decides.
    return !m_pGroup || m_pGroup->IsSlotInLayoutOnPage(nullptr, this);
}

bool CPanel_Item::IsInGroupLayoutOnPage(const CPanel_Page* page) const
{
    return !m_pGroup || m_pGroup->IsSlotInLayoutOnPage(page, this);
}

// Returns the key that applies on a page. With inheritance on, a key marked as different for its
// page is used as it is; otherwise the nearest key at or before the page that starts a new group
// applies, and failing that the key of page 0. If a group starts on page 3, page 5 uses the key of
// page 3. The result can be null.
CPanel_Button* CPanel_Item::GetKey(int32_t page, bool inherit) const
{
    // As an unsigned number -1 becomes 4294967295, so one comparison turns away negative and too
    // large pages. UpdateLayout depends on this when it asks for page -1.
    if (static_cast<uint32_t>(page) >= static_cast<uint32_t>(m_arrKeys.GetSize()))
        return nullptr;
    CPanel_Button* own = m_arrKeys.GetAt(page);
    if (!m_bInherit || !inherit || (own && own->IsPageDifferent()))
        return own;
    for (int32_t p = page; p >= 0; --p)
        if (CPanel_Button* key = m_arrKeys.GetAt(p); key && key->IsNewGroup())
            return key;
    return m_arrKeys.GetAt(0);
}

// Works on the page's own entry and ignores inheritance. A page outside the range gives null, so
// callers must check the result.
CPanel_Button* CPanel_Item::GetOrCreateKey(int32_t page)
{
    if (page < 0 || page >= m_arrKeys.GetSize())
        return nullptr;
    if (!m_arrKeys.GetAt(page))
        m_arrKeys.SetAt(page, new CPanel_Button(this));
    return m_arrKeys.GetAt(page);
}

void CPanel_Item::SetKey(int32_t page, CPanel_Button* key)
{
    if (page < 0 || page >= m_arrKeys.GetSize())
        return;
    // The entry is overwritten and the key before it is not deleted; a caller that replaces a key
    // must have dealt with the old one.
    m_arrKeys.SetAt(page, key);
    if (key)
        key->SetItem(this);
}

// The entry is emptied before the delete, so that nothing reached from the key's destructor finds
// the dying key in the slot. The page is not checked here; callers pass an index within the array.
void CPanel_Item::DeleteKeyAt(int32_t page)
{
    CPanel_Button* key = m_arrKeys.GetAt(page);
    m_arrKeys.SetAt(page, nullptr);
    delete key;
}

void CPanel_Item::SetKeyCount(int32_t n)
{
    n = std::max(n, 0);
    // The entries are plain pointers, so the surplus keys are deleted before the array shrinks.
    // Going from 5 to 3 pages deletes the keys of pages 3 and 4.
    for (int32_t page = n; page < m_arrKeys.GetSize(); ++page)
        DeleteKeyAt(page);
    m_arrKeys.SetSize(n);
}

// Exchanges pointers only. Keys that jump to one of the two pages are corrected by
// CPanel::SwapPages.
void CPanel_Item::SwapKeys(int32_t a, int32_t b)
{
    if (a < 0 || b < 0 || a >= m_arrKeys.GetSize() || b >= m_arrKeys.GetSize())
        return;
    CPanel_Button* first = m_arrKeys.GetAt(a);
    m_arrKeys.SetAt(a, m_arrKeys.GetAt(b));
    m_arrKeys.SetAt(b, first);
}

// A null or unknown key gives 0, the same as the key of the first page, so the result cannot serve
// as a test for membership.
int32_t CPanel_Item::IndexOfKey(const CPanel_Button* key) const
{
    const int index = key ? m_arrKeys.IndexOf(key) : -1;
    return index < 0 ? 0 : index;
}

// --- per-page accessors -----------------------------------------------------------------------

int32_t CPanel_Item::SetFunction(int32_t page, int32_t code)
{
    // Setters of this form change the key that applies on the page, which may belong to an earlier
    // one: if page 5 inherits from page 3, the change shows on both. A new key is made on the page
    // itself, and only where no key applies.
    CPanel_Button* key = GetKey(page, true);
    if (!key)
        key = GetOrCreateKey(page);
    return key ? key->SetFunction(code) : 0;
}

int32_t CPanel_Item::GetFunction(int32_t page, bool raw) const
{
    const CPanel_Button* key = GetKey(page, true);
    if (!key)
        return 0;
    return raw ? key->GetFunction() : key->GetEffectiveFunction();
}

bool CPanel_Item::AcceptsAttachment(int32_t page) const
{
    const CPanel_Button* key = GetKey(page, true);
    // A page without a key accepts an attachment, because AttachComponent makes the key when it is
    // needed.
    return !key || key->AcceptsAttachment();
}

bool CPanel_Item::AttachComponent(int32_t page, CMatrix_Component* component, uint32_t hints)
{
    CPanel_Button* key = GetKey(page, true);
    if (!key)
        key = GetOrCreateKey(page);
    // False covers a page outside the range as well, since neither lookup finds a key there.
    return key && key->AttachComponent(component, hints);
}

CMatrix_Component* CPanel_Item::GetAttachedComponent(int32_t page) const
{
    const CPanel_Button* key = GetKey(page, true);
    return key ? key->GetAttachedComponent() : nullptr;
}

int32_t CPanel_Item::SetTargetPage(int32_t page, int32_t target)
{
    CPanel_Button* key = GetKey(page, true);
    if (!key)
        key = GetOrCreateKey(page);
    return key ? key->SetTargetPage(target) : 0;
}

int32_t CPanel_Item::GetTargetPage(int32_t page) const
{
    const CPanel_Button* key = GetKey(page, true);
    return key ? key->GetTargetPage() : 0;
}

int32_t CPanel_Item::SetSelector(int32_t page, int32_t selector)
{
    CPanel_Button* key = GetKey(page, true);
    if (!key)
        key = GetOrCreateKey(page);
    return key ? key->SetSelector(selector) : 0;
}

int32_t CPanel_Item::GetSelector(int32_t page) const
{
    const CPanel_Button* key = GetKey(page, true);
    return key ? key->GetSelector() : 0;
}

bool CPanel_Item::ToggleControlOption(int32_t page, int32_t option)
{
    CPanel_Button* key = GetKey(page, true);
    if (!key)
        key = GetOrCreateKey(page);
    return key && key->ToggleControlOption(option);
}

uint64_t CPanel_Item::SetFlagsMasked(int32_t page, uint64_t value, uint64_t mask)
{
    CPanel_Button* key = GetKey(page, true);
    if (!key)
        key = GetOrCreateKey(page);
    return key ? key->SetFlagsMasked(value, mask) : 0;
}

// Reads the page's own key. This mark and the page-different mark steer the inheritance in GetKey,
// so looking them up through inheritance would answer for another page.
bool CPanel_Item::IsNewGroup(int32_t page) const
{
    const CPanel_Button* key = GetKey(page, false);
    return key && key->IsNewGroup();
}

void CPanel_Item::SetNewGroup(int32_t page, bool on)
{
    // Makes the key if there is none, even when the mark is being switched off.
    if (CPanel_Button* key = GetOrCreateKey(page))
        key->SetNewGroup(on);
}

bool CPanel_Item::IsPageDifferent(int32_t page) const
{
    const CPanel_Button* key = GetKey(page, false);
    return key && key->IsPageDifferent();
}

void CPanel_Item::SetPageDifferent(int32_t page, bool on)
{
    if (CPanel_Button* key = GetOrCreateKey(page))
        key->SetPageDifferent(on);
}

uint32_t CPanel_Item::GetStyleGroups(int32_t page) const
{
    const CPanel_Button* key = GetKey(page, false);
    return key ? key->GetStyleGroups() : 0;
}

uint32_t CPanel_Item::GetScopeMask(int32_t page) const
{
    const CPanel_Button* key = GetKey(page, false);
    return key ? key->GetScopeMask() : 0;
}

void CPanel_Item::ToggleScopeBit(int32_t page, int32_t bit)
{
    if (CPanel_Button* key = GetOrCreateKey(page))
        key->ToggleScopeBit(bit);
}

void CPanel_Item::SetScopeMask(int32_t page, uint32_t mask)
{
    if (CPanel_Button* key = GetOrCreateKey(page))
        key->SetScopeMask(mask);
}

// Reads the page's own key, whereas SetFlagsMasked goes through inheritance; on an inheriting page
// the two can therefore concern different keys.
uint64_t CPanel_Item::GetFlags(int32_t page) const
{
    const CPanel_Button* key = GetKey(page, false);
    return key ? key->GetFlags() : 0;
}

uint64_t CPanel_Item::GetParameter(int32_t page) const
{
    const CPanel_Button* key = GetKey(page, false);
    return key ? key->GetParameter() : 0;
}

// --- stored form ------------------------------------------------------------------------------

void CPanel_Item::Serialize(CArchive& archive)
{
    SerializeIfFormat(archive, panel_page_detail::kSlotBaseFormat);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelItem");
    ar.MapObjectIfLegacy(this);
    const CRuntimeClass* boxClass = NamedClassOr(EPanelNamedClass::GroupBox, CPanelPage_Item::GetThisClass());
    if (ar.IsStoring())
    {
        ar << kFormat << m_rect.left << m_rect.top << m_rect.right << m_rect.bottom;
        ar.WriteObject(m_pPanel);
        ar << static_cast<uint8_t>(m_bFlag216) << static_cast<uint8_t>(m_bInherit);
        // Slots come before the pages, so the first slot inside a box writes the box here in
        // full, its page inside it; that page claims the box while the box is still being read.
        ar.WriteObject(m_pGroup);
        SerializeKeys(ar, kFormat);
        return;
    }
    uint8_t format = 0;
    ar >> format;
    if (format > kFormat)
        RefuseNewerFormat(ar, "PanelItem", format, kFormat);
    ar >> m_rect.left >> m_rect.top >> m_rect.right >> m_rect.bottom;
    // Normally a reference back to the panel being read (the panel sets itself afterwards).
    m_pPanel = static_cast<CPanel*>(ReadArchiveReference(ar, CPanel::GetThisClass()));
    // Fields were added format by format, and those missing keep the values the slot was made
    // with. A format 4 slot, for example, has this flag and the discarded number, but neither the
    // inherit flag nor a box.
    if (format >= 3)
        ar >> m_bFlag216;
    if (format >= 5)
        ar >> m_bInherit;
    // Formats 4 and 5 hold one more number that is no longer used; it must still be read, or all
    // that follows would be taken from the wrong place.
    if (format > 3 && format < 6)
    {
        int32_t discarded = 0;
        ar >> discarded;
    }
    // Files written without the box (a null reference) get it from the layout pass, which also
    // corrects a box that does not hold the slot.
    m_pGroup = nullptr;
    // An object of another class becomes null in the cast, which leaves the slot without a box
    // until the layout pass.
    if (format >= 8)
        SetGroup(DynamicDowncast<CPanelPage_Item>(ReadArchiveReference(ar, boxClass)));
    // Must come before the panel pointer is cleared: the page count and the commissioner are taken
    // from that panel.
    SerializeKeys(ar, format);
    // The stream's panel serves this read only: the panel that takes the slot sets itself. A slot
    // a damaged stream makes anywhere else must not keep pointing at a panel that never owned it
    // and may be discarded first.
    m_pPanel = nullptr;
}

// Stores the keys as runs. With 6 pages and keys on pages 0, 1 and 4 it writes the count 6, then
// keys 2, skip 2, key 1, skip 1. Formats below 7 hold one object for each entry instead.
void CPanel_Item::SerializeKeys(CxArchive& ar, uint8_t format)
{
    if (ar.IsStoring())
    {
        // Runs of stored keys (170) and of skipped entries (238).
        const int32_t count = m_arrKeys.GetSize();
        ar.WriteCount(static_cast<uint64_t>(count));
        int32_t page = 0;
        while (page < count)
        {
            const auto stored = [&](int32_t p) {
                // A key that is empty is skipped like a missing one, so it comes back as no key at
                // all.
                const CPanel_Button* key = m_arrKeys.GetAt(p);
                return key && !key->IsEmpty();
            };
            const bool keys = stored(page);
            int32_t end = page + 1;
            while (end < count && stored(end) == keys)
                ++end;
            ar.WriteCount(keys ? kRunKeys : kRunSkip);
            ar.WriteCount(static_cast<uint64_t>(end - page));
            if (keys)
                for (int32_t p = page; p < end; ++p)
                    ar.WriteObject(m_arrKeys.GetAt(p));
            page = end;
        }
        return;
    }

    const int32_t pages = m_pPanel ? m_pPanel->GetPageCount() : 0;
    m_arrKeys.DeleteAll();
    if (format < 7)
    {
        const uint64_t count = ar.ReadCount(2);
        // The cap is applied before the array is sized from the stream's number.
        if (count > static_cast<uint64_t>(CPanel::kMaxPages))
            ar.ThrowArchive(CArchiveException::badIndex, "key count " + std::to_string(count));
        m_arrKeys.SetSize(static_cast<int>(count));
        for (int i = 0; i < static_cast<int>(count); ++i)
            m_arrKeys.SetAt(i, static_cast<CPanel_Button*>(ar.ReadOwnedObject(CPanel_Button::GetThisClass())));
        // Keys beyond the panel's pages are deleted here, because the SetSize that follows would
        // only drop their pointers. With 8 keys for 5 pages, those of pages 5 to 7 go.
        if (m_arrKeys.GetSize() > pages)
            for (int32_t page = pages; page < m_arrKeys.GetSize(); ++page)
                DeleteKeyAt(page);
        m_arrKeys.SetSize(pages);
    }
    else
    {
        // Skipped entries take no bytes: the count is bounded by the page cap, every run by
        // the entries still to cover, and a run of keys by the bytes present.
        const uint64_t count = ar.ReadCount(0);
        if (count > static_cast<uint64_t>(CPanel::kMaxPages))
            ar.ThrowArchive(CArchiveException::badIndex, "key count " + std::to_string(count));
        // The array is never shorter than the page count: 2 stored entries for 5 pages leave the
        // last three without a key.
        m_arrKeys.SetSize(std::max(static_cast<int32_t>(count), pages));
        uint64_t covered = 0;
        while (covered < count)
        {
            const uint64_t tag = ar.ReadCount(0);
            const uint64_t length = ar.ReadCount(0);
            // A run of length 0 would keep the loop from advancing. The subtraction cannot wrap,
            // since covered stays at or below count: with 6 entries and 4 covered, a length of 3
            // is refused.
            if (length == 0 || length > count - covered)
                ar.ThrowArchive(CArchiveException::badIndex, "key run of " + std::to_string(length) + " past " +
                                                                 std::to_string(count) + " entries");
            // A run with any other tag is passed over, and its entries stay without keys.
            if (tag == kRunKeys)
            {
                ar.EnsureAvailable(length, 2);
                for (uint64_t i = 0; i < length; ++i)
                {
                    const int index = static_cast<int>(covered + i);
                    m_arrKeys.SetAt(index,
                                    static_cast<CPanel_Button*>(ar.ReadOwnedObject(CPanel_Button::GetThisClass())));
                }
            }
            covered += length;
        }
    }
    // The keys are this slot's whatever the stream said; outside collect mode they register
    // with the panel's commissioner now (an import registers them once the file was read).
    for (CPanel_Button* key : m_arrKeys)
        if (key)
            key->SetItem(this);
    // The loop stops at the panel's page count, so surplus entries from the stream are not
    // registered.
    if (!ar.IsCollectMode() && m_pPanel && m_pPanel->GetCommissioner())
        for (int32_t page = 0; page < pages && page < m_arrKeys.GetSize(); ++page)
            if (CPanel_Button* key = m_arrKeys.GetAt(page))
                m_pPanel->GetCommissioner()->Register(key);
}

void CPanel_Item::SetModified(CMatrix_Component* changed)
{
    if (m_pPanel)
        m_pPanel->SetModified(this);
    CMatrix_Component::SetModified(changed);
}

// ---------------------------------------------------------------------------------------------
// The panel's slots and pages

CPanel_Item* CPanel::GetItem(int32_t n)
{
    // Creates the slot if the position is empty and grows the array when needed, so a call with a
    // large index can raise the slot count. The number is stamped on each access, which also
    // covers slots placed by SetItem.
    if (n < 0)
        return nullptr;
    CPanel_Item* slot = m_arrItems.GetAt(n);
    if (!slot)
    {
        slot = new CPanel_Item(this);
        m_arrItems.SetAtGrow(n, slot);
    }
    slot->SetSlotNumber(n);
    return slot;
}

// Accepts nothing but a rearrangement of the present slots: for A, B, C the order B, A, C passes,
// while A, A, C is refused and leaves the array untouched. Otherwise a slot could be lost or owned
// twice.
bool CPanel::ReorderItems(const std::vector<CPanel_Item*>& order)
{
    if (static_cast<int32_t>(order.size()) != m_arrItems.GetSize())
        return false;
    std::vector<CPanel_Item*> sorted(order);
    std::vector<CPanel_Item*> current;
    for (int32_t i = 0; i < m_arrItems.GetSize(); ++i)
        current.push_back(m_arrItems.GetAt(i));
    // Sorted by address merely to compare both lists regardless of order; the wanted order is
    // taken from the unsorted argument below.
    std::sort(sorted.begin(), sorted.end());
    std::sort(current.begin(), current.end());
    if (sorted != current)
        return false;
    for (size_t i = 0; i < order.size(); ++i)
    {
        m_arrItems.SetAt(static_cast<int>(i), order[i]);
        if (order[i])
            order[i]->SetSlotNumber(static_cast<int32_t>(i));
    }
    return true;
}

void CPanel::SetItem(int32_t n, CPanel_Item* slot)
{
    if (n < 0 || n >= m_arrItems.GetSize())
        return;
    CPanel_Item* previous = m_arrItems.GetAt(n);
    m_arrItems.SetAt(n, slot);
    // Storing the slot that is already there must not delete it.
    if (previous != slot)
        delete previous;  // the panel owns its slots
    if (slot)
        slot->SetPanel(this);
}

void CPanel::SetItemCount(int32_t n)
{
    n = std::max(n, 0);
    for (int32_t i = n; i < m_arrItems.GetSize(); ++i)
    {
        CPanel_Item* slot = m_arrItems.GetAt(i);
        // Emptied before the delete, for the same reason as in DeleteKeyAt.
        m_arrItems.SetAt(i, nullptr);
        delete slot;
    }
    m_arrItems.SetSize(n);
    // After growing, the new positions are empty; the layout pass calls GetItem for each of them
    // and so creates the slots.
    UpdateLayout(false);
    if (n != 0)
        SetModified(this);
}

CPanel_Page* CPanel::GetPage(int32_t n)
{
    // Page -1 is the common page, made on first use. Ordinary pages are not created here; that is
    // left to EnsurePages.
    if (n == -1)
    {
        if (!m_pCommonPage)
            m_pCommonPage = new CPanel_Page(this);
        return m_pCommonPage;
    }
    return PeekPage(n);
}

CPanel_Page* CPanel::PeekPage(int32_t n) const
{
    if (n == -1)
        return m_pCommonPage;
    // Both limits are needed, because SetPageCount changes m_nPages before EnsurePages brings the
    // array to the same length.
    if (n < 0 || n >= m_nPages || static_cast<size_t>(n) >= m_arrPages.size())
        return nullptr;
    return m_arrPages[static_cast<size_t>(n)];
}

// The keys are resized first, then jumps are corrected, then the pages are made or deleted, and
// the layout pass comes last because it needs keys and pages in agreement.
void CPanel::SetPageCount(int32_t n)
{
    n = std::clamp(n, 0, kMaxPages);
    for (int32_t i = 0; i < GetItemCount(); ++i)
        GetItem(i)->SetKeyCount(n);
    m_nPages = n;
    if (n != 0)
        SetModified(this);
    // Jumps to pages that no longer exist are set to -1: going from 5 pages to 3 clears targets 3
    // and 4.
    for (CPanel_Item* slot : m_arrItems)
        for (int32_t page = 0; slot && page < slot->GetKeyCount(); ++page)
            if (CPanel_Button* key = slot->GetKey(page, false); key && key->GetTargetPage() >= n)
                key->SetTargetPage(-1);
    EnsurePages();
    UpdateLayout(false);
}

void CPanel::EnsurePages()
{
    // The page array always holds m_nPages pages.
    while (m_arrPages.size() > static_cast<size_t>(m_nPages))
    {
        delete m_arrPages.back();
        m_arrPages.pop_back();
    }
    m_arrPages.resize(static_cast<size_t>(m_nPages), nullptr);
    for (size_t i = 0; i < m_arrPages.size(); ++i)
    {
        if (!m_arrPages[i])
            m_arrPages[i] = new CPanel_Page(this);
        // Renumbers all pages by position, which is also how SwapPages gives the two exchanged
        // pages their new indexes.
        m_arrPages[i]->SetIndex(static_cast<int32_t>(i));
    }
}

void CPanel::SwapPages(int32_t a, int32_t b)
{
    if (a < 0 || b < 0 || a >= m_nPages || b >= m_nPages || a == b)
        return;
    std::swap(m_arrPages[static_cast<size_t>(a)], m_arrPages[static_cast<size_t>(b)]);
    for (CPanel_Item* slot : m_arrItems)
        if (slot)
            slot->SwapKeys(a, b);
    // Jumps follow the page they meant: after swapping 1 and 3, a key aimed at 1 is aimed at 3 and
    // the reverse. The else keeps a target just changed from being changed back.
    for (CPanel_Item* slot : m_arrItems)
        for (int32_t page = 0; slot && page < m_nPages; ++page)
            if (CPanel_Button* key = slot->GetKey(page, false))
            {
                if (key->GetTargetPage() == a)
                    key->SetTargetPage(b);
                else if (key->GetTargetPage() == b)
                    key->SetTargetPage(a);
            }
    EnsurePages();
}

// Ignores case and returns the first match. Check for -1 before passing the result to GetPage,
// where that number means the common page.
int32_t CPanel::FindPage(std::string_view name) const
{
    for (size_t i = 0; i < m_arrPages.size(); ++i)
        if (m_arrPages[i] && EqualsNoCase(m_arrPages[i]->GetName(), name))
            return static_cast<int32_t>(i);
    return -1;
}

// Returns the box's place in the table counted from 1, and the same number again for a box already
// listed. Gaps are filled first: with A, null, C a new box gets 2.
int32_t CPanel::AddSection(CPanelPage_Item* box)
{
    int index = m_arrSections.IndexOf(box);
    if (index < 0)
    {
        index = m_arrSections.IndexOf(nullptr);
        if (index >= 0)
            m_arrSections.SetAt(index, box);
        else
            index = m_arrSections.Add(box);
    }
    return index + 1;
}

void CPanel::ForgetSection(const CPanelPage_Item* box)
{
    for (int i = 0; box && i < m_arrSections.GetSize(); ++i)
        if (m_arrSections.GetAt(i) == box)
            m_arrSections.SetAt(i, nullptr);
}

// Numbers the boxes on all pages first, since slots copy the section number of their box in the
// second loop. That loop starts with the common page, whose boxes decide the group that the keys
// of the other pages then receive.
void CPanel::UpdateLayout(bool removeOutside)
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    const SPanelRect area{0, 0, SPanelRect::Clamp(int64_t{m_nWidth} + 32), SPanelRect::Clamp(int64_t{m_nHeight} + 32)};
    m_nScopeCount = 0;
    m_bHasLinkedViews = false;
    GetPage(-1);
    for (int32_t p = -1; p < m_nPages; ++p)
        if (CPanel_Page* page = PeekPage(p))
            page->NumberGroups(*this);
    // One more than the table length, because number 0 stands for slots without a section. A table
    // of 3 entries gives 4, for the numbers 0 to 3; gaps count as well.
    m_nScopeCount = m_arrSections.GetSize() + 1;

    for (int32_t p = -1; p < m_nPages; ++p)
    {
        CPanel_Page* page = PeekPage(p);
        if (!page)
            continue;
        if (removeOutside)
        {
            // Collected first and removed afterwards, because RemoveItem changes the list this
            // loop walks through.
            std::vector<CPanelPage_Item*> outside;
            for (CPanelPage_Item* item : page->GetItems())
            {
                if (!item)
                    continue;
                const SPanelRect& rect = item->GetRect();
                // Both directions must be small: an item of 10 by 40 stays, one of 10 by 10 goes.
                const bool tiny = rect.Width() < panel_page_detail::kSmallestItem &&
                                  rect.Height() < panel_page_detail::kSmallestItem;
                if (!rect.Intersects(area) || tiny)
                    outside.push_back(item);
            }
            for (CPanelPage_Item* item : outside)
            {
                // The views are told while the item still exists and is on its page, so they can
                // let go of it.
                UpdateAllViews(nullptr, panel_page_detail::kHintPageItemRemoved, item);
                page->RemoveItem(item);
                item->Delete();
            }
        }
        for (int32_t n = 0; n < GetItemCount(); ++n)
        {
            CPanel_Item* slot = GetItem(n);
            if (CPanel_Button* own = slot->GetKey(p, false))
            {
                own->SetPage(page);
                own->SetGroupBox(slot->GetGroup());
                // Cleared here and found again below, so a key does not keep a box that was moved
                // or deleted.
                own->SetGroupElementsItem(nullptr);
            }
            // This may be an inherited key of an earlier page. A group element box found for a
            // later page then replaces the one set before.
            CPanel_Button* key = slot->GetKey(p, true);
            CPanelPage_Item* section = nullptr;
            for (CPanelPage_Item* item : page->GetItems())
            {
                if (!item)
                    continue;
                if (item->IsLinkedView())
                    m_bHasLinkedViews = true;
                // The box is grown by 2 before the test, so a slot that slightly crosses its edge
                // still belongs to it. If several boxes hold the slot, the last one in the list
                // wins.
                if (!item->IsGroupBox() || !item->GetRect().Inflated(2).Contains(slot->GetRect()))
                    continue;
                if (panel_page_detail::IsSectionKind(item->GetItemKind()))
                    section = item;
                else if (item->GetItemKind() == eePageItem_GroupElements && key)
                    key->SetGroupElementsItem(item);
            }
            // Only boxes on the common page decide a slot's group. A slot in none of them gets
            // null, which also corrects a box that was read from a file but does not hold the
            // slot.
            if (p == -1)
            {
                slot->SetGroup(section);
                slot->SetFlag216(panel_page_detail::IsInsidePanel(slot->GetRect(), m_nWidth, m_nHeight));
            }
        }
    }
}
