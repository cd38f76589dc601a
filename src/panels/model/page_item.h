// The base of the items shown on panel pages (displays, group boxes, meters, views ...) as the
// panel model sees them: kind, rectangle, the flag byte the page counts, the owning page, the
// viewer operations, the group-box operations of the layout pass, and the copy.
//
// The item kinds themselves, with their stored forms, belong to the page-item subsystem and
// derive from this class. The base is not creatable by name, so a stream holding page items is
// refused, naming the item's class, until their classes exist.
#pragma once

#include <cstdint>
#include <climits>
#include <string>
#include <unordered_map>

#include "core/matrix_component.h"

class CCommissioner;
class CExpressNode;
class CPanel;
class CPanel_Item;
class CmSignal;
class CPanel_Page;
class CPanel_Context;
struct CPanel_DynamicAttachments;

/// Item kind codes the panel model tests.
enum EPageItemKind : int32_t
{
    eePageItem_VirtualPages = 32901,   // "Virtuelle Seiten Festlegen": a section with its own pages
    eePageItem_GroupElements = 32902,  // "Elemente Gruppieren": binds the keys of a page to the item
    eePageItem_AudioMeter = 32906,
    eePageItem_SubSection = 32909,     // "Sub-Sektion Festlegen": a sub-section
    eePageItem_StorageList = 32916,
    eePageItem_Clock = 32917,
};

/// A rectangle in panel pixels (left and top inside, right and bottom outside).
struct SPanelRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    /// 64-bit: rectangles read from files may hold any values.
    constexpr int64_t Width() const { return int64_t{right} - left; }
    constexpr int64_t Height() const { return int64_t{bottom} - top; }
    constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
    /// True when both are non-empty and share at least one pixel.
    constexpr bool Intersects(const SPanelRect& other) const
    {
        return !IsEmpty() && !other.IsEmpty() && left < other.right && other.left < right && top < other.bottom &&
               other.top < bottom;
    }
    /// True when `other` lies completely inside (edges included).
    constexpr bool Contains(const SPanelRect& other) const
    {
        return other.left >= left && other.top >= top && other.right <= right && other.bottom <= bottom;
    }
    /// Grown by `by` on every side (limited to the 32-bit range).
    constexpr SPanelRect Inflated(int32_t by) const
    {
        return {Clamp(int64_t{left} - by), Clamp(int64_t{top} - by), Clamp(int64_t{right} + by),
                Clamp(int64_t{bottom} + by)};
    }
    static constexpr int32_t Clamp(int64_t value)
    {
        return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
    }
    friend constexpr bool operator==(const SPanelRect&, const SPanelRect&) = default;
};

/// Source-to-copy pairs of a panel copy (for the group boxes' per-page layouts).
struct SPanelCopyMap
{
    std::unordered_map<const CPanel_Page*, CPanel_Page*> pages;
    std::unordered_map<const CMatrix_Component*, CMatrix_Component*> items;
    std::unordered_map<const CPanel_Item*, CPanel_Item*> slots;
};

class CPanelPage_Item : public CMatrix_Component
{
    MV_DECLARE_DYNAMIC(CPanelPage_Item)

public:
    CPanelPage_Item() = default;
    explicit CPanelPage_Item(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

    int32_t GetItemKind() const { return m_nKind; }
    void SetItemKind(int32_t kind) { m_nKind = kind; }
    const SPanelRect& GetRect() const { return m_Rect; }
    void SetRect(const SPanelRect& rect) { m_Rect = rect; }
    /// The stored option "Visible as part of containing group." (the page counts the items that
    /// have it).
    bool IsVisibleInGroup() const { return m_bVisibleInGroup; }
    void SetVisibleInGroup(bool visible) { m_bVisibleInGroup = visible; }

    CPanel_Page* GetPage() const { return m_pPage; }
    /// The item's page (a group box also enters its panel's sections here).
    virtual void SetPage(CPanel_Page* page) { m_pPage = page; }
    CPanel* GetPanel() const;

    /// A new object of the item's run-time class for `commissioner`, copied from this one; null
    /// for a class that cannot be created by name.
    CPanelPage_Item* Clone(CCommissioner* commissioner) const;
    /// Copies what the base holds; kinds copy their own fields after calling it.
    virtual void CopyFrom(const CPanelPage_Item& other);

    /// View and Visual Link items (the panel then has linked views).
    virtual bool IsLinkedView() const { return false; }
    /// A Visual Link item: true, with its two signal references (either may be null); false
    /// for every other item.
    virtual bool GetVisualLinkSignals(CmSignal*& first, CmSignal*& second) const
    {
        (void)first, (void)second;
        return false;
    }

    // --- run time (the panel context) -----------------------------------------------------------

    /// The scope the panel context shows the item in (set by the context; 0 the main section).
    int32_t GetScopeNumber() const { return m_nScopeNumber; }
    void SetScopeNumber(int32_t scope) { m_nScopeNumber = scope; }
    /// The name of a section group box, by which pages are chosen per section; empty here.
    virtual std::string GetSectionName() const { return {}; }
    /// Writes the item's effective named attachments for the context into the record (a script
    /// variable of the item's name, else the configured component); true when any changed.
    /// Nothing here.
    virtual bool ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record)
    {
        (void)context, (void)record;
        return false;
    }

    /// Describes the item for the panel link inside the page-item node, as the context shows it;
    /// the item kinds describe themselves, the base adds nothing.
    virtual void BuildExpressForContext(CExpressNode* parent, CPanel_Context* context)
    {
        (void)parent, (void)context;
    }

    // --- viewers (panel-editor views, panel drivers) -------------------------------------------

    virtual void AttachViewer(void* viewer) { (void)viewer; }
    /// Drops the state the item keeps for the viewer.
    virtual void DetachViewer(void* viewer) { (void)viewer; }
    virtual void UpdateViewer(void* viewer, int32_t hint, CObject* object, intptr_t extra)
    {
        (void)viewer, (void)hint, (void)object, (void)extra;
    }
    virtual void RepaintViewer(void* viewer) { (void)viewer; }

    // --- group boxes ----------------------------------------------------------------------------

    /// Whether the item is a group box (its kind then tells which: sections or group elements).
    virtual bool IsGroupBox() const { return false; }
    /// A section group box's section number (0 = none yet), or a group-elements box's number on
    /// its page.
    int32_t GetSectionNumber() const { return m_nSectionNumber; }
    void SetSectionNumber(int32_t number) { m_nSectionNumber = number; }
    /// The box learns or forgets a key slot it contains.
    virtual void LearnSlot(CPanel_Item* slot) { (void)slot; }
    virtual void ForgetSlot(CPanel_Item* slot) { (void)slot; }
    /// Takes the slot out of every per-page layout of the box.
    virtual void RemoveSlotFromLayouts(CPanel_Item* slot) { (void)slot; }
    /// The layout test: true when the box has no layout for the page and no other layout
    /// excludes the slot, or when the page's layout includes it.
    virtual bool IsSlotInLayoutOnPage(const CPanel_Page* page, const CPanel_Item* slot) const
    {
        (void)page, (void)slot;
        return true;
    }
    /// Copies the source box's per-page layouts and layout usages, mapping pages, items and
    /// slots to their copies.
    virtual void CopyLayoutsFrom(const CPanelPage_Item& source, const SPanelCopyMap& map)
    {
        (void)source, (void)map;
    }

private:
    int32_t m_nKind = 0;
    SPanelRect m_Rect;
    bool m_bVisibleInGroup = false;
    CPanel_Page* m_pPage = nullptr;
    int32_t m_nSectionNumber = 0;
    int32_t m_nScopeNumber = 0;
};
