/*
 * Models a group box whose named layouts decide which of the panel's slots are shown. A usage ties
 * a page to one layout; a layout shows exactly the slots it holds, and without one only slots
 * found in no layout appear. The box owns layouts and usages, while the current layout and the
 * usages point into the layout list, so these pointers must go before the layouts do. Boxes of the
 * section kinds also enter themselves in the panel's section list by their number, after a page
 * change, a copy or a load.
 */
#include "panels/model/group_box_item.h"

#include <algorithm>
#include <string>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/utility.h"
#include "panels/model/page_items.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"

// The old name "CConsolePage_GroupBox" creates the box (core/cx_archive.cpp).
MV_IMPLEMENT_SERIAL(CPanelPageItem_GroupBox, CPanelPage_Item, 1)
MV_IMPLEMENT_SERIAL(CPanelPageItem_GroupBox_Layout, CObject, 1)
MV_IMPLEMENT_SERIAL(CPanelPageItem_GroupBox_LayoutUsage, CObject, 1)

namespace group_box_detail
{

/// The kind of the boxes of the oldest records (before version 2), now virtual pages.
constexpr int32_t kOldVirtualPagesKind = 32820;
/// Update hint: the box's current layout changed.
constexpr int32_t kHintLayoutChanged = 41;
/// Every object reference takes at least a 16-bit tag.
constexpr uint64_t kMinObjectBytes = 2;
/// More layouts than names can be found for is a damaged record.
constexpr uint64_t kMaxLayouts = 65536;
/// A box's place in its panel's section list is its number minus one: a stored number past the
/// slots a panel can have is a damaged record, not a list to grow to.
constexpr int32_t kMaxSectionNumber = CPanel::kMaxSlots;

using page_item_record::ReadFormat;

// Used for layouts and usages alike; a count above the limit throws before the first object of the
// list is read.
uint64_t ReadBoundedCount(CxArchive& ar, const char* what)
{
    const uint64_t count = ar.ReadCount(kMinObjectBytes);
    if (count > kMaxLayouts)
        ar.ThrowArchive(CArchiveException::badIndex, std::string(what) + " count " + std::to_string(count));
    return count;
}

}  // namespace group_box_detail

// ---------------------------------------------------------------------------------------------
// Layout and usage

bool CPanelPageItem_GroupBox_Layout::Holds(const CPanel_Item* slot) const
{
    // A null slot counts as held by no layout.
    return slot && m_arrKeys.IndexOf(slot) >= 0;
}

void CPanelPageItem_GroupBox_Layout::Add(CPanel_Item* slot)
{
    // Keeps the key list free of nulls and duplicates.
    if (slot && !Holds(slot))
        m_arrKeys.Add(slot);
}

void CPanelPageItem_GroupBox_Layout::Remove(const CPanel_Item* slot)
{
    // Serialize fills the list without going through Add, so a slot may be there more than once;
    // the loop runs until none is left.
    while (Holds(slot))
        m_arrKeys.RemoveComponent(slot);
}

void CPanelPageItem_GroupBox_Layout::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "GroupBoxLayout");
    if (ar.IsStoring())
    {
        // The reading branch below takes the name and the keys in this same order.
        ar << kFormat << m_strName;
        m_arrKeys.Serialize(ar);
        return;
    }
    (void)group_box_detail::ReadFormat(ar, "GroupBoxLayout", kFormat);
    ar >> m_strName;
    m_arrKeys.Serialize(ar);
}

CPanelPageItem_GroupBox_LayoutUsage::CPanelPageItem_GroupBox_LayoutUsage(CPanel_Page* page,
                                                                         CPanelPageItem_GroupBox_Layout* layout)
    : m_pLayout(layout)
{
    m_pPage = page;
}

void CPanelPageItem_GroupBox_LayoutUsage::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "GroupBoxLayoutUsage");
    if (ar.IsStoring())
    {
        ar << kFormat;
        ar.WriteObject(m_pLayout);
        ar.SerializePointer(m_pPage);
        return;
    }
    (void)group_box_detail::ReadFormat(ar, "GroupBoxLayoutUsage", kFormat);
    // The box's layouts are read before its usages: anything but one of them is refused.
    m_pLayout = static_cast<CPanelPageItem_GroupBox_Layout*>(
        ar.ReadBackReference(CPanelPageItem_GroupBox_Layout::GetThisClass()));
    ar.SerializePointer(m_pPage);
}

// ---------------------------------------------------------------------------------------------
// The box

CPanelPageItem_GroupBox::CPanelPageItem_GroupBox(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
    : CPanelPage_Item(page, rect, kind)
{
    // A new section box gets its number from the panel. Boxes of other kinds get none here, and
    // Register passes them over.
    if (IsSectionBox())
        if (CPanel* panel = GetPanel())
            SetSectionNumber(panel->AddSection(this));
}

CPanelPageItem_GroupBox::~CPanelPageItem_GroupBox()
{
    // The slots still naming the box forget it (they ask it back through ForgetSlot).
    const std::vector<CPanel_Item*> slots(m_Slots.begin(), m_Slots.end());
    // Runs over a copy because the slots take themselves out of m_Slots during the loop. A slot
    // that already names another box is left alone.
    for (CPanel_Item* slot : slots)
        if (slot->GetGroup() == this)
            slot->SetGroup(nullptr);
    // The current layout and the usages refer to layouts, so they are dropped first.
    m_pCurrent = nullptr;
    m_Usages.clear();
    m_Layouts.clear();
}

bool CPanelPageItem_GroupBox::IsSectionBox() const
{
    return GetItemKind() == eePageItem_VirtualPages || GetItemKind() == eePageItem_SubSection;
}

// Puts the box at its number minus one, so section 3 goes to index 2, and the list grows when
// needed. A box without a number or a panel is passed over. Calling it again only writes the same
// pointer to the same place.
void CPanelPageItem_GroupBox::Register()
{
    CPanel* panel = GetPanel();
    if (!IsSectionBox() || GetSectionNumber() <= 0 || !panel)
        return;
    panel->GetSections().SetAtGrow(GetSectionNumber() - 1, this);
}

void CPanelPageItem_GroupBox::SetPage(CPanel_Page* page)
{
    CPanelPage_Item::SetPage(page);
    // Comes after the base class has taken the page, so that the box enters itself with its new
    // page already set.
    Register();
}

void CPanelPageItem_GroupBox::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    // Only the name is taken over here. Layouts refer to slots and pages, which need the map that
    // CopyLayoutsFrom receives.
    if (const auto* box = dynamic_cast<const CPanelPageItem_GroupBox*>(&other))
        m_strName = box->m_strName;
    Register();
}

// Replaces this box's layouts and usages by copies of the source's, with slots and pages
// translated through the map. Slots that the map lacks are left out. The local table from old to
// new layouts then redirects the usages and the current layout, so that nothing here points into
// the source box.
void CPanelPageItem_GroupBox::CopyLayoutsFrom(const CPanelPage_Item& source, const SPanelCopyMap& map)
{
    const auto* box = dynamic_cast<const CPanelPageItem_GroupBox*>(&source);
    if (!box)
        return;
    m_pCurrent = nullptr;
    m_Usages.clear();
    m_Layouts.clear();
    std::unordered_map<const CPanelPageItem_GroupBox_Layout*, CPanelPageItem_GroupBox_Layout*> layouts;
    for (const auto& from : box->m_Layouts)
    {
        auto layout = std::make_unique<CPanelPageItem_GroupBox_Layout>(from->GetName());
        for (const auto& key : from->GetKeys())
            if (const auto found = map.slots.find(static_cast<const CPanel_Item*>(key.Get())); found != map.slots.end())
                layout->Add(found->second);
        layouts[from.get()] = layout.get();
        m_Layouts.push_back(std::move(layout));
    }
    for (const auto& from : box->m_Usages)
    {
        if (!from)
        {
            // An empty usage is copied as an empty place, so the copies keep the source's
            // positions.
            m_Usages.push_back(nullptr);
            continue;
        }
        const auto page = map.pages.find(from->GetPage());
        const auto layout = layouts.find(from->GetLayout());
        // A page missing from the map becomes null. GetLayoutForPage returns early for a null
        // page, so such a usage is never found.
        m_Usages.push_back(std::make_unique<CPanelPageItem_GroupBox_LayoutUsage>(
            page != map.pages.end() ? page->second : nullptr, layout != layouts.end() ? layout->second : nullptr));
    }
    // A source without a current layout is not in the table, and the null set above stays.
    if (const auto current = layouts.find(box->m_pCurrent); current != layouts.end())
        m_pCurrent = current->second;
}

// --- layouts ----------------------------------------------------------------------------------

CPanelPageItem_GroupBox_Layout* CPanelPageItem_GroupBox::FindLayout(const std::string& name) const
{
    for (const auto& layout : m_Layouts)
        if (layout && layout->GetName() == name)
            return layout.get();
    return nullptr;
}

// Makes the name unique by a number: with "Main" and "Main 1" taken, a further "Main" becomes
// "Main 2". Returns null once the suffixes up to kMaxLayoutSuffix are used up, so callers must
// test the result.
CPanelPageItem_GroupBox_Layout* CPanelPageItem_GroupBox::AddLayout(const std::string& base)
{
    std::string name = base;
    for (int suffix = 1; FindLayout(name); ++suffix)
    {
        if (suffix > kMaxLayoutSuffix)
            return nullptr;
        name = base + " " + std::to_string(suffix);
    }
    m_Layouts.push_back(std::make_unique<CPanelPageItem_GroupBox_Layout>(name));
    SetModified(this);
    return m_Layouts.back().get();
}

std::string CPanelPageItem_GroupBox::CleanLayoutName(const std::string& typed)
{
    std::string name = CollapseBlanks(typed);
    // Angle brackets are taken out wherever they stand: "<Main>" becomes "Main".
    std::erase_if(name, [](char c) { return c == '<' || c == '>'; });
    return name;
}

CPanelPageItem_GroupBox_Layout* CPanelPageItem_GroupBox::AddLayoutFromPrompt(const std::string& typed)
{
    CPanelPageItem_GroupBox_Layout* layout = AddLayout(CleanLayoutName(typed));
    // When no free name was found, the current layout stays as it was.
    if (layout)
        SetLayout(layout);
    return layout;
}

bool CPanelPageItem_GroupBox::RemoveLayout(const std::string& name)
{
    // No layout is current afterwards, even when the name is not found.
    m_pCurrent = nullptr;
    const auto found = std::find_if(m_Layouts.begin(), m_Layouts.end(),
                                    [&](const auto& layout) { return layout && layout->GetName() == name; });
    if (found == m_Layouts.end())
        return false;
    // Usages hold plain pointers to the layout, so they must let go before it is destroyed. The
    // emptied places stay in the list, which is why the loops over m_Usages test for null.
    for (auto& usage : m_Usages)
        if (usage && usage->GetLayout() == found->get())
            usage.reset();
    m_Layouts.erase(found);
    SetModified(this);
    return true;
}

void CPanelPageItem_GroupBox::SetLayout(CPanelPageItem_GroupBox_Layout* layout)
{
    // Null or a layout of another box means no current layout. The box is not marked modified,
    // because Serialize does not store the current layout.
    m_pCurrent = OwnsLayout(layout) ? layout : nullptr;
    UpdateAllViews(nullptr, group_box_detail::kHintLayoutChanged, this);
}

std::vector<CPanelPageItem_GroupBox_Layout*> CPanelPageItem_GroupBox::GetSortedLayouts() const
{
    std::vector<CPanelPageItem_GroupBox_Layout*> sorted;
    for (const auto& layout : m_Layouts)
        if (layout)
            sorted.push_back(layout.get());
    // The stable sort keeps layouts of equal name in their stored order. The pointers still belong
    // to the box and end with their layouts.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->GetName() < b->GetName(); });
    return sorted;
}

// Null means either that the page has no usage or that its usage has no layout; IsKeyShownOnPage
// treats both alike.
CPanelPageItem_GroupBox_Layout* CPanelPageItem_GroupBox::GetLayoutForPage(const CPanel_Page* page) const
{
    if (!page)
        return nullptr;
    for (const auto& usage : m_Usages)
        if (usage && usage->GetPage() == page)
            return usage->GetLayout();
    return nullptr;
}

// Keeps one usage per page by changing an existing one before adding another. A layout this box
// does not own is stored as none. The box owns the returned usage.
CPanelPageItem_GroupBox_LayoutUsage* CPanelPageItem_GroupBox::SetLayoutForPage(CPanel_Page* page,
                                                                               CPanelPageItem_GroupBox_Layout* layout)
{
    if (!page)
        return nullptr;
    if (!OwnsLayout(layout))
        layout = nullptr;
    SetModified(this);
    for (const auto& usage : m_Usages)
        if (usage && usage->GetPage() == page)
        {
            usage->SetLayout(layout);
            return usage.get();
        }
    m_Usages.push_back(std::make_unique<CPanelPageItem_GroupBox_LayoutUsage>(page, layout));
    return m_Usages.back().get();
}

bool CPanelPageItem_GroupBox::OwnsLayout(const CPanelPageItem_GroupBox_Layout* layout) const
{
    // Compares addresses only, so a layout of the same name in another box does not count.
    return layout && std::any_of(m_Layouts.begin(), m_Layouts.end(),
                                 [layout](const auto& own) { return own.get() == layout; });
}

bool CPanelPageItem_GroupBox::InAnyLayout(const CPanel_Item* slot) const
{
    return std::any_of(m_Layouts.begin(), m_Layouts.end(),
                       [slot](const auto& layout) { return layout && layout->Holds(slot); });
}

bool CPanelPageItem_GroupBox::IsKeyInCurrentLayout(const CPanel_Item* slot) const
{
    // With layout A holding slot 1 and layout B holding slot 2, a current A shows slot 1 only,
    // while no current layout shows slot 3 and hides the other two.
    return m_pCurrent ? m_pCurrent->Holds(slot) : !InAnyLayout(slot);
}

bool CPanelPageItem_GroupBox::IsKeyShownOnPage(const CPanel_Page* page, const CPanel_Item* slot) const
{
    const CPanelPageItem_GroupBox_Layout* layout = GetLayoutForPage(page);
    return layout ? layout->Holds(slot) : !InAnyLayout(slot);
}

bool CPanelPageItem_GroupBox::IsSlotInLayoutOnPage(const CPanel_Page* page, const CPanel_Item* slot) const
{
    // Without a page the editor shows the current layout.
    return page ? IsKeyShownOnPage(page, slot) : IsKeyInCurrentLayout(slot);
}

// Does not mark the box modified; that is left to the caller, as in MoveKeyToCurrentLayout.
void CPanelPageItem_GroupBox::RemoveKeyFromLayouts(const CPanel_Item* slot)
{
    for (const auto& layout : m_Layouts)
        if (layout)
            layout->Remove(slot);
}

void CPanelPageItem_GroupBox::MoveKeyToCurrentLayout(CPanel_Item* slot)
{
    // Removing first leaves the slot in one layout at most. Without a current layout it ends up in
    // none and so appears wherever no layout is chosen.
    RemoveKeyFromLayouts(slot);
    if (m_pCurrent)
        m_pCurrent->Add(slot);
    SetModified(this);
}

// --- stored form and export -------------------------------------------------------------------

void CPanelPageItem_GroupBox::Serialize(CArchive& archive)
{
    using namespace group_box_detail;
    // The base part comes first in the record, and the check for the old kind below needs the item
    // kind to be in place.
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_GroupBox");
    if (ar.IsStoring())
    {
        ar << kFormat << m_strName << GetSectionNumber();
        ar.WriteCount(m_Layouts.size());
        // Layouts go before usages, because a usage is read back as a reference to a layout
        // already in the archive.
        for (const auto& layout : m_Layouts)
            ar.WriteObject(layout.get());
        ar.WriteCount(m_Usages.size());
        for (const auto& usage : m_Usages)
            ar.WriteObject(usage.get());
        return;
    }
    const uint8_t format = ReadFormat(ar, "PanelPageItem_GroupBox", kFormat);
    int32_t number = 0;
    ar >> m_strName >> number;
    // Zero is allowed and means no section place. The upper limit matters because Register grows
    // the panel's list up to this number.
    if (number < 0 || number > kMaxSectionNumber)
        ar.ThrowArchive(CArchiveException::badIndex, "group box section number " + std::to_string(number));
    SetSectionNumber(number);
    // The object may already hold layouts, so the pointers to them are dropped before the layouts
    // are.
    m_pCurrent = nullptr;
    m_Usages.clear();
    m_Layouts.clear();
    // Records of earlier formats hold no layouts, and such a box loads with both lists empty.
    if (format >= 3)
    {
        for (uint64_t n = ReadBoundedCount(ar, "group box layout"); n > 0; --n)
            m_Layouts.emplace_back(static_cast<CPanelPageItem_GroupBox_Layout*>(
                ar.ReadOwnedObject(CPanelPageItem_GroupBox_Layout::GetThisClass())));
        // Empty layouts are dropped, as CopyLayoutsFrom uses each one without a test. Empty usages
        // may stay.
        std::erase(m_Layouts, nullptr);
        for (uint64_t n = ReadBoundedCount(ar, "group box layout usage"); n > 0; --n)
        {
            m_Usages.emplace_back(static_cast<CPanelPageItem_GroupBox_LayoutUsage*>(
                ar.ReadOwnedObject(CPanelPageItem_GroupBox_LayoutUsage::GetThisClass())));
            // A usage naming another box's layout shows none.
            if (auto& usage = m_Usages.back(); usage && !OwnsLayout(usage->GetLayout()))
                usage->SetLayout(nullptr);
        }
    }
    // Has to happen before Register, which accepts only the section kinds and would pass over a
    // box still carrying the old number.
    if (format < 2 && GetItemKind() == kOldVirtualPagesKind)
        SetItemKind(eePageItem_VirtualPages);
    Register();
    m_strName = CollapseBlanks(m_strName);
}

void CPanelPageItem_GroupBox::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, 0x100F, this);
    // Only the kind and the rectangle are added here, not the name, the section number or the
    // layouts.
    node->AddInteger(0x2101, GetItemKind());
    node->AddRect(0x2012, page_item_record::ExpressRect(GetRect()));
}
