// The base of the items shown on panel pages (displays, group boxes, meters, views ...) as the
// panel model sees them: kind, rectangle, the flag byte the page counts, the owning page, the
// viewer operations, the group-box operations of the layout pass, and the copy.
//
// The base is itself the simple frame (kind 33001): a two-pixel frame with an optional filled
// background. It stores record 10 (older records converted on load) and exports node 0x1005.
// The text, image, edit-control and box-text kinds live in page_items.h.
#pragma once

#include <cstdint>
#include <climits>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "panels/model/dynamic_attachment_script.h"

class CCommissioner;
class CExpressNode;
class CPanel;
class CPanel_Item;
class CmSignal;
class CPanel_Page;
class CPanel_Context;
struct CPanel_DynamicAttachments;
struct SPageItemDrawContext;
class IPageItemCommandHost;

/// Item kinds: the number of the editor tool that made the item. Any other value read from a
/// file is kept and stored unchanged.
enum EPageItemKind : int32_t
{
    eePageItem_VirtualPages = 32901,   // "Virtuelle Seiten Festlegen": a section with its own pages
    eePageItem_GroupElements = 32902,  // "Elemente Gruppieren": binds the keys of a page to the item
    eePageItem_VisualLink = 32903,
    eePageItem_DynamicButtons = 32904,
    eePageItem_Video = 32905,
    eePageItem_AudioLevelMeter = 32906,
    eePageItem_AudioMeter = eePageItem_AudioLevelMeter,
    eePageItem_DynamicDialog = 32907,
    eePageItem_Messages = 32908,
    eePageItem_SubSection = 32909,     // "Sub-Sektion Festlegen": a sub-section
    eePageItem_Scheduler = 32910,
    eePageItem_Views = 32911,
    eePageItem_Map = 32912,
    eePageItem_AlarmManagement = 32913,
    eePageItem_MediaPlayer = 32914,
    eePageItem_Browser = 32915,
    eePageItem_StorageList = 32916,
    eePageItem_Clock = 32917,
    eePageItem_Image = 32918,
    eePageItem_ParameterInput = 32919,
    eePageItem_Text = 32920,
    eePageItem_SimpleFrame = 33001,
    eePageItem_FrameWithText = 33002,  // 33002..33011 and 33013: box texts, each its own layout
    eePageItem_GroupFrame = 33012,
    eePageItem_ButtonFaceFrame = 33013,
};

/// Page-item colours: RGB in the low 24 bits (red lowest), an opacity byte on top (0 nothing is
/// filled, 0xFF opaque).
namespace page_item_color
{
constexpr uint32_t MakeOpaque(uint32_t rgb) { return rgb | 0xFF000000u; }
constexpr uint32_t Rgb(uint32_t color) { return color & 0xFFFFFFu; }
constexpr uint32_t WithOpacity(uint32_t color, uint8_t opacity) { return Rgb(color) | (uint32_t{opacity} << 24); }
constexpr bool IsSet(uint32_t color) { return color > 0xFFFFFFu; }
/// Older files: an opaque colour becomes transparent, any other takes `opacity`.
constexpr uint32_t LegacyOpacity(uint32_t color, uint8_t opacity)
{
    return (color >> 24) == 0xFF ? Rgb(color) : WithOpacity(color, opacity);
}
}  // namespace page_item_color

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

class CPanelPage_Item : public CMatrix_Component, public IDynamicAttachmentScript
{
    MV_DECLARE_SERIAL(CPanelPage_Item)

public:
    static constexpr uint8_t kFormat = 10;

    CPanelPage_Item() = default;
    explicit CPanelPage_Item(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}
    /// The editor's construction: appended to the page, transparent background, opaque black
    /// frame, visible as part of its group.
    CPanelPage_Item(CPanel_Page* page, const SPanelRect& rect, int32_t kind);

    void Serialize(CArchive& archive) override;
    /// Node 0x1005: kind, rectangle, frame and background colour.
    void ExportExpress(CExpressNode* parent) override;
    /// "<panel>, <page>" ("<Unknown>" for either part that is missing).
    std::string GetDisplayName() const override;
    /// The page first, then the component.
    void SetModified(CMatrix_Component* changed) override;
    /// Appends the class names of the item's property-box pages in tab order: a kind's own
    /// pages first, then "CDialog_ObjectProperty_PI_Visibility" and, by kind, the colours page
    /// (33001) or the group-and-layout page (32901). True. (By name, as a key lists its pages:
    /// the pages are editor classes the model does not know.)
    virtual bool GetPropertyPageClasses(std::vector<std::string>& classes) const;
    using CMatrix_Component::GetPropertyPageClasses;

    uint32_t GetFrameColor() const { return m_clrFrame; }
    void SetFrameColor(uint32_t color) { m_clrFrame = color; }
    uint32_t GetBackgroundColor() const { return m_clrBackground; }
    void SetBackgroundColor(uint32_t color) { m_clrBackground = color; }
    /// Stores the rectangle and marks the item modified.
    virtual void SetItemRect(const SPanelRect& rect);

    /// A copy of `object` when it is of this item's class (or derived); null and nothing
    /// changed otherwise.
    CPanelPage_Item* CopyFrom(const CObject* object);

    // Run-time state the panel context writes (not stored).
    bool IsRuntimeVisible() const { return m_bRuntimeVisible; }
    bool IsRuntimeEnabled() const { return m_bRuntimeEnabled; }
    /// A change counts as a change of the item.
    void SetRuntimeVisible(bool visible);
    void SetRuntimeEnabled(bool enabled);
    /// The components the item's script attached in its last run.
    const CComponentPointerArray<CMatrix_Component>& GetAttached() const { return m_arrAttached; }
    void ClearAttached() { m_arrAttached.RemoveAll(); }
    void SetAttached(const std::vector<CMatrix_Component*>& components);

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
    /// Copies what the base holds (kind, rectangle, colours, script text, group flag); kinds
    /// copy their own fields after calling it.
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

    // --- drops in the panel editor (view coordinates) -------------------------------------------

    /// Components dragged over the item: the drop effect it would take them with (0 none).
    virtual int32_t OnDragOver(const std::vector<CMatrix_Component*>& dragged, int32_t x, int32_t y)
    {
        (void)dragged, (void)x, (void)y;
        return 0;
    }
    /// The drag left the item (or was dropped).
    virtual void OnDragLeave() {}
    /// The components are dropped on the item; its answer is the drop's (0: nothing taken).
    virtual int32_t OnDrop(const std::vector<CMatrix_Component*>& dragged, int32_t x, int32_t y)
    {
        (void)dragged, (void)x, (void)y;
        return 0;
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
    /// the base gives its static export.
    virtual void BuildExpressForContext(CExpressNode* parent, CPanel_Context* context)
    {
        (void)context;
        ExportExpress(parent);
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
    /// Whether the panel editor hands the item the pointer's moves over it, the button-down and
    /// -up and the leave; false here.
    virtual bool WantsMouse() const { return false; }
    /// The left button goes down while the item is hovered (panel coordinates); false here.
    virtual bool OnMouseDown(void* viewer, int32_t x, int32_t y)
    {
        (void)viewer, (void)x, (void)y;
        return false;
    }
    /// The pointer moves over the item (panel coordinates); nothing here.
    virtual void OnMouseMove(void* viewer, int32_t x, int32_t y) { (void)viewer, (void)x, (void)y; }
    /// The button is released while the item is hovered; false here.
    virtual bool OnMouseUp(void* viewer)
    {
        (void)viewer;
        return false;
    }
    /// The pointer left the item; nothing here.
    virtual void OnMouseLeave(void* viewer) { (void)viewer; }
    /// Draws the item in one pass (page_item_draw.h); the simple frame draws in pass 0 only.
    virtual void Draw(const SPageItemDrawContext& context, int32_t pass);
    /// An editor item command (page_item_commands.h); true when the item changed. The base
    /// edits its frame and background colours for Properties.
    virtual bool OnItemCommand(uint32_t id, IPageItemCommandHost& host);
    /// The command's state: `enabled` comes in enabled; the base disables Properties.
    virtual void OnUpdateItemCommand(uint32_t id, bool& enabled) const;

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

protected:
    /// `own` appended to `classes`, then the base's pages; true.
    bool ListPropertyPages(std::vector<std::string>& classes, std::initializer_list<const char*> own) const;
    /// Properties (23585) brings the property box to the item's pages (nothing of the item
    /// changes: false); any other command goes to the base.
    bool ShowPagesOnProperties(uint32_t id, IPageItemCommandHost& host);

private:
    CComponentPointerArray<CMatrix_Component> m_arrAttached{this, eeComponentPointer_Refer};
    int32_t m_nKind = 0;
    SPanelRect m_Rect;
    uint32_t m_clrBackground = 0;
    uint32_t m_clrFrame = 0xFF000000u;
    bool m_bRuntimeVisible = true;
    bool m_bRuntimeEnabled = true;
    bool m_bVisibleInGroup = false;
    CPanel_Page* m_pPage = nullptr;
    int32_t m_nSectionNumber = 0;
    int32_t m_nScopeNumber = 0;
};
