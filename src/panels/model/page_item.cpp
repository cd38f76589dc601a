/*
 * Keeps the common state of an item on a panel page and carries it between the editor, copies,
 * archives and the export tree. SetItemRect reports an edit through SetModified, which reaches the
 * owning page before the component's own handling, while the run-time setters only raise the
 * change count. Clone fills a new object of the same run-time class through the virtual CopyFrom,
 * and the base copy leaves out page, scope and run-time state. Serialize writes only the current
 * record and lifts older ones step by step, so the order of its conversions matters.
 */
#include "panels/model/page_item.h"

#include "comm/express.h"
#include "core/archive_reference.h"
#include "core/cx_archive.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"

// The old name "CConsolePage_Item" creates this class (core/cx_archive.cpp).
MV_IMPLEMENT_SERIAL(CPanelPage_Item, CMatrix_Component, 1)

namespace page_item_detail
{

/// Records before this one hold no base component part.
constexpr uint32_t kItemBaseFormat = 268;
/// From record 4 on the kind is stored as its offset from this number.
constexpr int32_t kKindBase = 32900;

/// Records 2 and 3 stored the command numbers of an older tool bar.
int32_t KindOfOldCommand(int32_t stored)
{
    // 32831..32840 become 32901..32910, so 32831 loads as eePageItem_VirtualPages.
    if (stored >= 32831 && stored <= 32840)
        return stored + 70;
    // 32848..32861 become 33000..33013; 32849 + 152 gives 33001, the simple frame. Numbers outside
    // both ranges stay as stored.
    if (stored >= 32848 && stored <= 32861)
        return stored + 152;
    return stored;
}

}  // namespace page_item_detail

CPanelPage_Item::CPanelPage_Item(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
    : CMatrix_Component(page ? page->GetCommissioner() : nullptr)
{
    m_pPage = page;
    // AddItem runs while the kind is still 0 and the rectangle empty, so it cannot rely on either.
    if (page)
        page->AddItem(this);
    m_nKind = kind;
    // Inside a constructor the virtual calls resolve to this class, so a derived kind's
    // SetItemRect or SetModified does not run here. The page is already set and is told of the
    // change.
    SetItemRect(rect);
    m_clrBackground = page_item_color::Rgb(m_clrBackground);
    m_clrFrame = page_item_color::MakeOpaque(0);
    m_bVisibleInGroup = true;
}

CPanel* CPanelPage_Item::GetPanel() const { return m_pPage ? m_pPage->GetPanel() : nullptr; }

CPanelPage_Item* CPanelPage_Item::Clone(CCommissioner* commissioner) const
{
    CObject* object = GetRuntimeClass()->CreateObject();
    auto* item = DynamicDowncast<CPanelPage_Item>(object);
    if (!item)
    {
        // Reached with null or with an object of an unrelated class; deleting null is harmless.
        delete object;
        return nullptr;
    }
    item->SetCommissioner(commissioner);
    item->CopyFrom(*this);
    return item;
}

void CPanelPage_Item::CopyFrom(const CPanelPage_Item& other)
{
    // The section number is copied too, so a caller that needs a distinct one must assign it
    // afterwards.
    m_nKind = other.m_nKind;
    m_Rect = other.m_Rect;
    m_clrBackground = other.m_clrBackground;
    m_clrFrame = other.m_clrFrame;
    m_bVisibleInGroup = other.m_bVisibleInGroup;
    m_nSectionNumber = other.m_nSectionNumber;
    SetScriptText(other.GetScriptText());
}

CPanelPage_Item* CPanelPage_Item::CopyFrom(const CObject* object)
{
    const auto* item = dynamic_cast<const CPanelPage_Item*>(object);
    // The source must be of this item's run-time class or derived from it, because the virtual
    // CopyFrom below may read fields that only that class has.
    if (!item || !item->IsKindOf(GetRuntimeClass()))
        return nullptr;
    CopyFrom(*item);
    return this;
}

void CPanelPage_Item::SetItemRect(const SPanelRect& rect)
{
    m_Rect = rect;
    SetModified(this);
}

void CPanelPage_Item::SetModified(CMatrix_Component* changed)
{
    // The page is handed this item, whatever component changed; the base still receives the
    // original one.
    if (m_pPage)
        m_pPage->SetModified(this);
    CMatrix_Component::SetModified(changed);
}

void CPanelPage_Item::SetRuntimeVisible(bool visible)
{
    if (visible != m_bRuntimeVisible)
    {
        m_bRuntimeVisible = visible;
        IncrementChangeCount();
    }
}

void CPanelPage_Item::SetRuntimeEnabled(bool enabled)
{
    if (enabled != m_bRuntimeEnabled)
    {
        m_bRuntimeEnabled = enabled;
        IncrementChangeCount();
    }
}

void CPanelPage_Item::SetAttached(const std::vector<CMatrix_Component*>& components)
{
    // Resizing first drops surplus entries of the previous run; an empty vector clears the list.
    m_arrAttached.SetSize(static_cast<int>(components.size()));
    for (size_t i = 0; i < components.size(); ++i)
        m_arrAttached.SetAt(static_cast<int>(i), components[i]);
}

std::string CPanelPage_Item::GetDisplayName() const
{
    // The page's name already reads "<panel>, <page>"; without a page there is no panel either.
    return m_pPage ? m_pPage->GetDisplayName() : "<Unknown>, <Unknown>";
}

bool CPanelPage_Item::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    classes.emplace_back("CDialog_ObjectProperty_PI_Visibility");
    if (m_nKind == eePageItem_SimpleFrame)
        classes.emplace_back("CDialog_ObjectProperty_PI_Color");
    else if (m_nKind == eePageItem_VirtualPages)
        classes.emplace_back("CDialog_ObjectProperty_PI_GroupAndLayout");
    return true;
}

bool CPanelPage_Item::ListPropertyPages(std::vector<std::string>& classes, std::initializer_list<const char*> own) const
{
    classes.insert(classes.end(), own.begin(), own.end());
    // The qualified call bypasses virtual dispatch; otherwise an override that uses this helper
    // would call itself without end.
    return CPanelPage_Item::GetPropertyPageClasses(classes);
}

void CPanelPage_Item::Serialize(CArchive& archive)
{
    using namespace page_item_detail;
    SerializeIfFormat(archive, kItemBaseFormat);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kFormat;
        ar.WriteObject(m_pPage);
        // Kind 33001 is stored as 101.
        ar << static_cast<int32_t>(m_nKind - kKindBase);
        ar << m_Rect.left << m_Rect.top << m_Rect.right << m_Rect.bottom;
        ar << m_clrFrame << m_clrBackground;
        ar << GetScriptText();
        ar << static_cast<uint8_t>(m_bVisibleInGroup ? 1 : 0);
        return;
    }
    uint8_t format = 0;
    ar >> format;
    if (format > kFormat)
        RefuseNewerFormat(ar, "PanelPageItem", format, kFormat);
    // Normally a reference back to the page being read (the page sets itself afterwards); kept
    // meanwhile, so that kinds can tell a panel file's copy from the configuration's panel.
    if (format >= 6)
        m_pPage = DynamicDowncast<CPanel_Page>(ReadArchiveReference(ar, CPanel_Page::GetThisClass()));
    if (format >= 2)
    {
        int32_t stored = 0;
        ar >> stored;
        // The sum is formed in 64 bits because a file may hold any offset, and a 32-bit sum could
        // overflow.
        m_nKind = format >= 4 ? static_cast<int32_t>(int64_t{stored} + kKindBase) : KindOfOldCommand(stored);
    }
    ar >> m_Rect.left >> m_Rect.top >> m_Rect.right >> m_Rect.bottom;
    ar >> m_clrFrame >> m_clrBackground;
    if (format < 3)
    {
        // The second colour read serves both roles here and the first is discarded. A value of
        // 0xFF112233 gives that frame and background 0x112233, which the last step turns into
        // 0x40112233.
        m_clrFrame = m_clrBackground;
        m_clrBackground = page_item_color::Rgb(m_clrBackground);
    }
    // Must precede the opacity step below: 0xFF7AFD7A loses its top byte here and ends as
    // 0x407AFD7A, whereas left opaque it would become fully transparent.
    if (format < 7 && page_item_color::Rgb(m_clrBackground) == 0x7AFD7A)
        m_clrBackground = page_item_color::Rgb(m_clrBackground);
    if (format >= 8)
    {
        std::string script;
        ar >> script;
        SetScriptText(std::move(script));
    }
    if (format >= 9)
    {
        uint8_t visible = 0;
        ar >> visible;
        m_bVisibleInGroup = visible != 0;
    }
    if (format < 10)
    {
        m_clrFrame = page_item_color::MakeOpaque(m_clrFrame);
        m_clrBackground = page_item_color::LegacyOpacity(m_clrBackground, 0x40);
    }
}

void CPanelPage_Item::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, 0x1005, this);
    // The export carries the full kind number, not the offset used in the archive.
    node->AddInteger(0x2101, m_nKind);
    node->AddRect(0x2012, {m_Rect.left, m_Rect.top, m_Rect.right, m_Rect.bottom});
    node->AddColor(0x2111, m_clrFrame);
    node->AddColor(0x2112, m_clrBackground);
}
