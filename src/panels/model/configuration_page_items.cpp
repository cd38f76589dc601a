/*
 * Loads, stores, copies and exports the page items that refer to a wall, to timeline channels or
 * to a view. Each record is the base record, a format byte and then the item's fields, and a field
 * absent from an older format keeps the value the item already has. In a panel file the wall and
 * the view pass through CPageItemPlaceholder: storing writes a reference record, and loading keeps
 * that record and leaves the pointer null. Only CopyFrom into an item with a configuration turns
 * the record back into a component, so a freshly imported item has to be copied before its wall or
 * view can be used.
 */
#include "panels/model/configuration_page_items.h"

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/component_command.h"
#include "model/matrix.h"
#include "model/monitor_wall.h"
#include "model/view_information.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "timing/timeline_channel.h"

// The old names "CConsolePage_MonitorWall", "CConsolePage_Scheduler" and "CConsolePage_View"
// create these (core/cx_archive.cpp).
MV_IMPLEMENT_SERIAL(CPanelPageItem_MonitorWall, CPanelPage_Item, 1)
MV_IMPLEMENT_SERIAL(CPanelPageItem_Scheduler, CPanelPage_Item, 1)
MV_IMPLEMENT_SERIAL(CPanelPageItem_View, CPanelPageItem_Attaching, 1)

namespace configuration_page_items_detail
{

using page_item_record::Byte;
using page_item_record::ExpressRect;
using page_item_record::ReadBool;
using page_item_record::ReadFormat;

/// The item's panel is a copy being written to or read from a panel file.
bool IsPanelFile(const CPanelPage_Item& item)
{
    // An item without a panel counts as part of a configuration. Storing and loading must get the
    // same answer here, because the view's panel-file layout has one more byte ahead of the
    // component.
    const CPanel* panel = item.GetPanel();
    return panel && panel->IsDetached();
}

/// The configuration of the item's panel, else of its commissioner (a copy not yet on a page).
CMatrix* RootOf(const CPanelPage_Item& item)
{
    // The result may still be null; Resolve and BuildExpressForContext both test for that.
    CPanel* panel = item.GetPanel();
    CMatrix* root = panel ? panel->GetMatrix() : nullptr;
    return root ? root : item.GetMatrix();
}

/// A component read where a reference record may stand: the record, with its class and data,
/// whatever the archive's mode.
void WriteRecord(CxArchive& ar, CMatrix_ComponentReference* record) { ar.CArchive::WriteObject(record); }

}  // namespace configuration_page_items_detail

// ---------------------------------------------------------------------------------------------
// Placeholders

CPageItemPlaceholder::CPageItemPlaceholder() = default;
// Defined here because the header only declares CMatrix_ComponentReference, and unique_ptr needs
// the full class to delete it.
CPageItemPlaceholder::~CPageItemPlaceholder() = default;

CMatrix_ComponentReference* CPageItemPlaceholder::RecordFor(CMatrix_Component* component)
{
    // Assigning frees the record of the previous store. A record freed right after writing could
    // give its address to a later object, which an archive that numbers objects by address would
    // take for one already written.
    m_pWritten = std::make_unique<CMatrix_ComponentReference>(component);
    return m_pWritten.get();
}

CMatrix_Component* CPageItemPlaceholder::Take(CMatrix_Component* object)
{
    auto* record = DynamicDowncast<CMatrix_ComponentReference>(object);
    if (!record)
        return object;
    // Ownership of the record passes to this object, and a record from an earlier load is freed.
    // The caller's pointer becomes null until a copy resolves it.
    m_pRead.reset(record);
    return nullptr;
}

CMatrix_Component* CPageItemPlaceholder::Resolve(CMatrix* root, const CRuntimeClass* cls) const
{
    // The record is left in place, so one imported panel can be copied several times, each copy
    // resolving against its own root.
    if (!m_pRead || !root)
        return nullptr;
    CMatrix_Component* component = root->ResolveComponentPlaceholder(*m_pRead);
    // The class check is what makes the static_cast in both CopyFrom methods valid. A component of
    // another class is treated like one that was not found: it is traced and null is returned.
    if (component && component->IsKindOf(cls))
        return component;
    TracePlain("Page item: the panel file's component %016llx is not in this configuration\v",
               static_cast<unsigned long long>(m_pRead->GetComponentRsn().GetValue()));
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Monitor wall

CPanelPageItem_MonitorWall::CPanelPageItem_MonitorWall(CPanel_Page* page, const SPanelRect& rect, CMonitorWall* wall)
    : CPanelPage_Item(page, rect, 0)
{
    m_pWall = wall;
}

void CPanelPageItem_MonitorWall::SetWall(CMonitorWall* wall)
{
    m_pWall = wall;
    SetModified(this);
}

void CPanelPageItem_MonitorWall::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    const auto* item = dynamic_cast<const CPanelPageItem_MonitorWall*>(&other);
    // An item of another class still hands over its base values; the wall here stays as it was.
    if (!item)
        return;
    // The source's record is asked first, since its pointer is null after a panel-file load. The
    // root comes from this item, the destination, because the source sits in a detached panel. The
    // record itself is not copied, so an unresolved wall is simply null in the copy.
    m_pWall = item->m_Placeholder.IsSet() ? static_cast<CMonitorWall*>(item->m_Placeholder.Resolve(
                                                configuration_page_items_detail::RootOf(*this), CMonitorWall::GetThisClass()))
                                          : item->m_pWall.Get();
}

void CPanelPageItem_MonitorWall::Serialize(CArchive& archive)
{
    using namespace configuration_page_items_detail;
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_MonitorWall");
    if (ar.IsStoring())
    {
        ar << kFormat;
        // A missing wall is written as a null object in both layouts, so no record is made for it.
        if (IsPanelFile(*this) && m_pWall)
            WriteRecord(ar, m_Placeholder.RecordFor(m_pWall.Get()));
        else
            ar.WriteObject(m_pWall.Get());
        return;
    }
    (void)ReadFormat(ar, "PanelPageItem_MonitorWall", kFormat);
    // One read serves both layouts: a record goes to the placeholder and yields null, while a wall
    // written directly passes through. The downcast turns any other class into null.
    CMatrix_Component* read = m_Placeholder.Take(ar.ReadObjectAs<CMatrix_Component>());
    m_pWall = DynamicDowncast<CMonitorWall>(read);
}

// ---------------------------------------------------------------------------------------------
// Scheduler

CPanelPageItem_Scheduler::CPanelPageItem_Scheduler() { SetBackgroundColor(page_item_color::MakeOpaque(0xFFFFFF)); }

CPanelPageItem_Scheduler::CPanelPageItem_Scheduler(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
    : CPanelPage_Item(page, rect, kind)
{
    SetBackgroundColor(page_item_color::MakeOpaque(0xFFFFFF));
}

const char* CPanelPageItem_Scheduler::TypeName(int32_t type)
{
    static constexpr const char* kNames[] = {"Bar", "List", "AutomationBar", "AutomationList", "Calendar"};
    // The type is not checked when it is loaded or set, so the range is tested here: 4 gives
    // "Calendar", while 5 and -1 give "Bar". The literal 5 is the length of kNames and has to
    // follow it.
    return type >= 0 && type < 5 ? kNames[type] : kNames[0];
}

void CPanelPageItem_Scheduler::SetRows(int32_t visible, int32_t start, int32_t height)
{
    m_nVisibleRows = visible;
    m_nStartRow = start;
    m_nRowHeight = height;
    SetModified(this);
}

void CPanelPageItem_Scheduler::AddChannel(CTimeline_Channel* channel)
{
    m_arrChannels.Add(channel);
    SetModified(this);
}

void CPanelPageItem_Scheduler::SetChannels(const std::vector<CTimeline_Channel*>& channels)
{
    m_arrChannels.RemoveAll();
    for (CTimeline_Channel* channel : channels)
        m_arrChannels.Add(channel);
    SetModified(this);
}

void CPanelPageItem_Scheduler::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    const auto* item = dynamic_cast<const CPanelPageItem_Scheduler*>(&other);
    if (!item)
        return;
    m_nType = item->m_nType;
    m_bViewOnly = item->m_bViewOnly;
    m_bShowHeader = item->m_bShowHeader;
    m_bReadOnly = item->m_bReadOnly;
    m_nVisibleRows = item->m_nVisibleRows;
    m_nStartRow = item->m_nStartRow;
    m_nRowHeight = item->m_nRowHeight;
    // Emptied first so that copying into a filled item replaces its channels. Channels have no
    // placeholder: the copy takes the source's pointers as they are, null entries included, which
    // keeps the positions.
    m_arrChannels.RemoveAll();
    for (const auto& channel : item->m_arrChannels)
        m_arrChannels.Add(channel.Get());
}

void CPanelPageItem_Scheduler::Serialize(CArchive& archive)
{
    using namespace configuration_page_items_detail;
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_Scheduler");
    if (ar.IsStoring())
    {
        // The loader depends on this order, in which the start row precedes the visible rows. The
        // read-only byte stands after the channels because it is read only from format 4 on.
        ar << kFormat << Byte(m_bViewOnly) << Byte(m_bShowHeader) << m_nStartRow << m_nVisibleRows << m_nRowHeight
           << m_nType;
        m_arrChannels.Serialize(ar);
        ar << Byte(m_bReadOnly);
        return;
    }
    // Each format contains all fields of the lower ones, hence the chain of tests. A format 2
    // record supplies the two flags, both row numbers and the row height, then ends; type,
    // channels and read-only stay untouched.
    const uint8_t format = ReadFormat(ar, "PanelPageItem_Scheduler", kFormat);
    if (format >= 1)
    {
        m_bViewOnly = ReadBool(ar);
        m_bShowHeader = ReadBool(ar);
        ar >> m_nStartRow >> m_nVisibleRows;
    }
    if (format >= 2)
        ar >> m_nRowHeight;
    if (format >= 3)
    {
        ar >> m_nType;
        m_arrChannels.Serialize(ar);
    }
    if (format >= 4)
        m_bReadOnly = ReadBool(ar);
}

void CPanelPageItem_Scheduler::ExportExpress(CExpressNode* parent)
{
    using namespace configuration_page_items_detail;
    if (!parent)
        return;
    // The constructor enters the node among the parent's children, so it is not deleted here.
    auto* node = new CExpressNode(parent, 0x1007, this);
    node->AddInteger(0x2101, GetItemKind());
    node->AddRect(0x2012, ExpressRect(GetRect()));
    node->AddColor(0x2111, GetFrameColor());
    node->AddColor(0x2112, GetBackgroundColor());
    node->AddByte(0x400B, Byte(m_bReadOnly));
    node->AddText(0x214D, TypeName(m_nType));
    node->AddText(0x2115, m_bViewOnly ? "ViewOnly" : "");
    node->AddByte(0x400A, Byte(m_bShowHeader));
    node->AddInteger(0x2147, m_nStartRow);
    node->AddInteger(0x2148, m_nVisibleRows);
    node->AddInteger(0x214B, m_nRowHeight);
    // The typed null selects the constructor taking a component. This node only groups the
    // channels and is created even when there are none.
    auto* channels = new CExpressNode(node, 0x214E, static_cast<const CMatrix_Component*>(nullptr));
    // Empty entries are skipped, so a position in the export can differ from the index in the
    // list: second, null, first exports two references.
    for (const auto& channel : m_arrChannels)
        if (channel.Get())
            channels->AddComponentReference(0x213F, channel.Get());
}

// ---------------------------------------------------------------------------------------------
// View

void CPanelPageItem_View::SetView(CMatrix_ViewInformation* view)
{
    m_pView = view;
    SetModified(this);
}

void CPanelPageItem_View::SetViewOnly(bool on)
{
    m_bViewOnly = on;
    SetModified(this);
}

void CPanelPageItem_View::SetMode(int32_t& member, int32_t mode)
{
    // SetView and SetViewOnly mark the item modified even when the value stays the same; the modes
    // do not.
    if (member == mode)
        return;
    member = mode;
    SetModified(this);
}

void CPanelPageItem_View::OnComponentRemoved(CComponent* component)
{
    if (component && component == m_pView.GetTarget())
    {
        // The pointer is cleared before the item is marked, so the view is already gone when the
        // change is reported. The base is told of each removal, whether or not it was this view.
        m_pView.Reset();
        SetModified(this);
    }
    CPanelPageItem_Attaching::OnComponentRemoved(component);
}

void CPanelPageItem_View::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    const auto* item = dynamic_cast<const CPanelPageItem_View*>(&other);
    if (!item)
        return;
    // Same rule as for the wall: the source's record comes before its pointer. m_pResolved is not
    // copied, because each build for a context works it out again.
    m_pView = item->m_Placeholder.IsSet()
                  ? static_cast<CMatrix_ViewInformation*>(item->m_Placeholder.Resolve(
                        configuration_page_items_detail::RootOf(*this), CMatrix_ViewInformation::GetThisClass()))
                  : item->m_pView.Get();
    m_bViewOnly = item->m_bViewOnly;
    m_nConfirmationMode = item->m_nConfirmationMode;
    m_nViewMode = item->m_nViewMode;
    m_nLockMode = item->m_nLockMode;
}

bool CPanelPageItem_View::ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record)
{
    // The attachment name must equal the one used in BuildExpressForContext, or the change would
    // be noticed for one attachment and exported for another.
    const bool changed = CollectAttachment(context, record, "View", m_pView.Get());
    if (changed)
        CountChange();
    return changed;
}

void CPanelPageItem_View::BuildExpressForContext(CExpressNode* parent, CPanel_Context* context)
{
    using namespace configuration_page_items_detail;
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, 0x1008, this);
    node->AddInteger(0x2101, GetItemKind());
    node->AddRect(0x2012, ExpressRect(GetRect()));
    node->AddColor(0x2111, GetFrameColor());
    node->AddColor(0x2112, GetBackgroundColor());
    node->AddFlag(0x219E, static_cast<uint32_t>(m_nConfirmationMode));
    node->AddFlag(0x219F, static_cast<uint32_t>(m_nViewMode));
    node->AddFlag(0x21A0, static_cast<uint32_t>(m_nLockMode));
    CMatrix_Component* fallback = m_pView.Get();
    // The substitute is used for this export only; m_pView stays null, so the item still counts as
    // having no configured view. Without a root the fallback remains null.
    if (!fallback)
        if (CMatrix* root = RootOf(*this))
            fallback = root->GetViewInformation(-1);
    // Set before the two uses below, so that the reference element and the tree's list of
    // referenced components name the same view. It holds the result of the latest build only.
    m_pResolved = ResolveAttachment(context, "View", fallback);
    node->AddComponentReference(0x2120, m_pResolved.Get());
    node->AddByte(0x400B, Byte(m_bViewOnly));
    node->AddReferencedComponent(m_pResolved.Get());
}

void CPanelPageItem_View::Serialize(CArchive& archive)
{
    using namespace configuration_page_items_detail;
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_View");
    const bool panelFile = IsPanelFile(*this);
    if (ar.IsStoring())
    {
        ar << kFormat;
        if (panelFile)
        {
            // The loader reads this byte and drops it. It has to be written, or the record behind
            // it would be read one byte off.
            ar << uint8_t{0};
            WriteRecord(ar, m_Placeholder.RecordFor(m_pView.Get()));
        }
        else
            ar.SerializePointer(m_pView);
        ar << Byte(m_bViewOnly) << m_nConfirmationMode << m_nViewMode << m_nLockMode;
        return;
    }
    const uint8_t format = ReadFormat(ar, "PanelPageItem_View", kFormat);
    // A format 0 record ends here, leaving the view pointer and the view-only default of true as
    // they are. Format 3 goes on to the confirmation and view modes but leaves the lock mode
    // alone.
    if (format >= 1)
    {
        if (panelFile)
        {
            uint8_t unused = 0;
            ar >> unused;
            m_pView = DynamicDowncast<CMatrix_ViewInformation>(
                m_Placeholder.Take(ar.ReadObjectAs<CMatrix_Component>()));
        }
        else
            ar.SerializePointer(m_pView);
    }
    if (format >= 2)
        m_bViewOnly = ReadBool(ar);
    if (format >= 3)
        ar >> m_nConfirmationMode >> m_nViewMode;
    if (format >= 4)
        ar >> m_nLockMode;
}

bool CPanelPageItem_Scheduler::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_SchedulerChannels",
                                      "CDialog_ObjectProperty_PI_SchedulerOptions"});
}

bool CPanelPageItem_View::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_View", "CDialog_ObjectProperty_Dynamic"});
}
