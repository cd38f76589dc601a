/*
 * Keeps, stores and exports the options and target of a panel page item, and builds a graph of a
 * signal's path for each editor window. Build indexes the master view's targets by source, makes
 * the root node, then expands it downstream and upstream. The nodes belong to the window's
 * SVisualLinkData and point to each other by raw pointers. HitTest reads the rectangles held in
 * those nodes and steps the mode that Build carries over between redraws. The static target is
 * what gets copied and serialized, while the resolved one is set only by BuildExpressForContext.
 */
#include "panels/model/visual_link_item.h"

#include <unordered_set>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"

// The old name "CConsolePage_VisualLink" creates it (core/cx_archive.cpp).
MV_IMPLEMENT_SERIAL(CPanelPageItem_VisualLink, CPanelPageItem_Attaching, 1)

namespace visual_link_detail
{

using page_item_record::Byte;
using page_item_record::ReadBool;
using page_item_record::ReadFormat;

/// The builder of one graph: the targets each source feeds, in header order, and the signals
/// that have a node already.
class CGraphBuilder
{
public:
    // Indexes the targets by their current source once, so expanding a node is a lookup, not a
    // scan. Walking the slots upwards fixes the order of siblings. A null root leaves the index
    // empty: nothing expands downstream, but the upstream walk still works because it asks the
    // signals themselves.
    CGraphBuilder(SVisualLinkData& data, CMatrix* root) : m_Data(data)
    {
        CMatrix_ViewInformation* view = root ? root->GetViewInformation(-1) : nullptr;
        for (int slot = 0, count = view ? view->GetTargetCount() : 0; slot < count; ++slot)
            if (CmSignal* target = view->GetSecondEdgeSignal(slot))
                if (CmSignal* source = target->GetSource())
                    m_Fed[source].push_back(target);
    }

    // The data owns each node through a unique_ptr, so the raw pointers handed out survive growth
    // of the vector and end with the nodes.clear() of the next Build.
    SVisualLinkNode* Make(CmSignal* signal)
    {
        auto node = std::make_unique<SVisualLinkNode>();
        node->signal = signal;
        node->isSource = signal->IsSource();
        node->isTarget = signal->IsTarget();
        node->revisited = !m_Seen.insert(signal).second;
        m_Data.nodes.push_back(std::move(node));
        return m_Data.nodes.back().get();
    }

    /// Depth first through the fed targets, each child expanded before its next sibling.
    void ExpandDownstream(SVisualLinkNode* start)
    {
        if (!start->isSource)
            return;
        // Each entry pairs a node with the index of its next fed target, which lets the loop
        // resume a parent after a child's subtree is done.
        std::vector<std::pair<SVisualLinkNode*, size_t>> stack{{start, 0}};
        while (!stack.empty())
        {
            SVisualLinkNode* node = stack.back().first;
            // The index advances inside the entry now, because emplace_back below may move the
            // stack's storage.
            const size_t next = stack.back().second++;
            const auto fed = m_Fed.find(node->signal);
            if (fed == m_Fed.end() || next >= fed->second.size())
            {
                stack.pop_back();
                continue;
            }
            SVisualLinkNode* child = Make(fed->second[next]);
            child->fedBy = node;
            node->children.push_back(child);
            // A revisited child gets a box but no stack entry, which ends loops: with A and B
            // feeding each other, A gives B, B gives A revisited, and the walk stops.
            if (!child->revisited && child->isSource)
                stack.emplace_back(child, 0);
        }
    }

    /// Up the chain of sources to the origin; then each source downstream, the origin first.
    void ExpandUpstream(SVisualLinkNode* start)
    {
        std::vector<SVisualLinkNode*> chain;
        for (SVisualLinkNode* node = start; node->isTarget;)
        {
            CmSignal* source = node->signal->GetSource();
            if (!source)
                break;
            SVisualLinkNode* fedBy = Make(source);
            node->fedBy = fedBy;
            // The repeated source is linked as fedBy but stays out of the chain, since its
            // signal's first node already takes care of the expansion.
            if (fedBy->revisited)
                break;
            chain.push_back(fedBy);
            node = fedBy;
        }
        // The chain runs from the nearest source to the origin, hence the reverse walk: for Mon
        // fed by Tie fed by Cam it holds Tie, Cam, and Cam expands first. The climb sets only
        // fedBy; children are filled downstream, where Tie appears again under Cam as a revisited
        // node.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            ExpandDownstream(*it);
    }

private:
    SVisualLinkData& m_Data;
    std::unordered_map<const CmSignal*, std::vector<CmSignal*>> m_Fed;
    std::unordered_set<const CmSignal*> m_Seen;
};

}  // namespace visual_link_detail

// ---------------------------------------------------------------------------------------------
// The graph

void SVisualLinkData::Build(CmSignal* selected, CMatrix* root)
{
    // The mode outlives the rebuilt nodes as long as the target and its source stay the same; a
    // change of either returns to mode 0.
    if (selected != target)
    {
        mode = 0;
        target = selected;
    }
    // The graph is made anew at every draw.
    nodes.clear();
    if (!selected)
        return;
    CmSignal* current = selected->GetSource();
    if (current != source)
    {
        source = current;
        mode = 0;
    }
    // Refreshed at each build, because the resets above clear the source bit along with the mode
    // number.
    mode = current ? mode | kHasSourceBit : mode & ~kHasSourceBit;
    visual_link_detail::CGraphBuilder builder(*this, root);
    SVisualLinkNode* top = builder.Make(selected);
    // Downstream goes first, so in a loop the signals the root feeds get the expanded nodes and
    // the climb meets them as revisited.
    builder.ExpandDownstream(top);
    builder.ExpandUpstream(top);
}

// The source bit is taken off before counting and put back after: 0x1003 becomes 3, then 4 % 4 =
// 0, then 0x1000. Without a source the mode alternates between 0 and 1.
void SVisualLinkData::NextMode()
{
    if (mode & kHasSourceBit)
        mode = ((mode & ~kHasSourceBit) + 1) % 4 | kHasSourceBit;
    else
        mode = (mode + 1) % 2;
}

// Right and bottom edges are outside the box, so a node whose rectangle is still empty can't be
// hit.
CmSignal* SVisualLinkData::SignalAt(int32_t x, int32_t y) const
{
    for (const auto& node : nodes)
        if (x >= node->rect.left && x < node->rect.right && y >= node->rect.top && y < node->rect.bottom)
            return node->signal;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The item

CPanelPageItem_VisualLink::CPanelPageItem_VisualLink(CPanel_Page* page, const SPanelRect& rect, int32_t kind)
    : CPanelPageItem_Attaching(page, rect, kind), m_nDisplay(1)
{
}

// Leaves the resolved target as it was; that one follows at the next BuildExpressForContext.
void CPanelPageItem_VisualLink::SetStaticTarget(CmSignal* target)
{
    m_pStaticTarget = target;
    SetModified(this);
}

void CPanelPageItem_VisualLink::SetOptions(bool viewOnly, bool familyColours, int32_t display)
{
    m_bViewOnly = viewOnly;
    m_bShowFamilyColours = familyColours;
    m_nDisplay = display;
    SetModified(this);
}

void CPanelPageItem_VisualLink::SetPooling(bool show, bool edit, bool expand)
{
    m_bShowPooling = show;
    m_bEditPooling = edit;
    m_bExpand = expand;
    SetModified(this);
}

// Answers true even when both signals are null, so callers must check the pointers. The first is
// null until an export has resolved a target.
bool CPanelPageItem_VisualLink::GetVisualLinkSignals(CmSignal*& first, CmSignal*& second) const
{
    first = m_pResolvedTarget.Get();
    second = m_pStaticTarget.Get();
    return true;
}

// The returned reference holds until DetachViewer erases the viewer's entry.
SVisualLinkData& CPanelPageItem_VisualLink::WindowData(void* viewer)
{
    std::unique_ptr<SVisualLinkData>& data = m_Windows[viewer];
    if (!data)
        data = std::make_unique<SVisualLinkData>();
    return *data;
}

CmSignal* CPanelPageItem_VisualLink::HitTest(void* viewer, int32_t x, int32_t y, bool pressed, bool extended)
{
    SVisualLinkData& data = WindowData(viewer);
    const SPanelRect& button = data.modeButton;
    // An `extended` click passes over the button, so it can only pick a box.
    if (!extended && pressed && x >= button.left && x < button.right && y >= button.top && y < button.bottom)
    {
        data.NextMode();
        RepaintViewer(viewer);
        return nullptr;
    }
    // The mask drops kHasSourceBit (0x1000); without it mode 0 of a target with a source would not
    // count as 0.
    return (data.mode & 0xFF) == 0 || extended ? data.SignalAt(x, y) : nullptr;
}

// Only records the attachment and counts a change; m_pResolvedTarget is not touched here.
bool CPanelPageItem_VisualLink::ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record)
{
    const bool changed = CollectAttachment(context, record, "Target", m_pStaticTarget.Get());
    if (changed)
        CountChange();
    return changed;
}

void CPanelPageItem_VisualLink::BuildExpressForContext(CExpressNode* parent, CPanel_Context* context)
{
    using visual_link_detail::Byte;
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, 0x1009, this);
    node->AddInteger(0x2101, GetItemKind());
    node->AddRect(0x2012, page_item_record::ExpressRect(GetRect()));
    node->AddColor(0x2111, GetFrameColor());
    node->AddColor(0x2112, GetBackgroundColor());
    node->AddFlag(0x2102, 0);
    node->AddByte(0x400B, Byte(m_bViewOnly));
    node->AddByte(0x4019, Byte(m_bShowFamilyColours));
    node->AddFlag(0x2103, static_cast<uint32_t>(m_nDisplay));
    node->AddByte(0x201F, Byte(m_bShowPooling));
    node->AddByte(0x2020, Byte(m_bEditPooling));
    node->AddByte(0x2021, Byte(m_bExpand));
    // A script's "Target" that is no signal leaves the item without target.
    m_pResolvedTarget = DynamicDowncast<CmSignal>(ResolveAttachment(context, "Target", m_pStaticTarget.Get()));
    // The item has one resolved target, so it reflects the latest context exported, whichever
    // panel that was for.
    node->AddComponentReference(0x1021, m_pResolvedTarget.Get());
}

// An item of another class passes on only its base part. The resolved target and the window graphs
// are not copied.
void CPanelPageItem_VisualLink::CopyFrom(const CPanelPage_Item& other)
{
    CPanelPage_Item::CopyFrom(other);
    const auto* link = dynamic_cast<const CPanelPageItem_VisualLink*>(&other);
    if (!link)
        return;
    m_bViewOnly = link->m_bViewOnly;
    m_bShowFamilyColours = link->m_bShowFamilyColours;
    m_nDisplay = link->m_nDisplay;
    m_bShowPooling = link->m_bShowPooling;
    m_bEditPooling = link->m_bEditPooling;
    m_bExpand = link->m_bExpand;
    // Takes the signal itself, as each pointer member is bound to its own item.
    m_pStaticTarget = link->m_pStaticTarget.Get();
}

void CPanelPageItem_VisualLink::Serialize(CArchive& archive)
{
    using namespace visual_link_detail;
    CPanelPage_Item::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "PanelPageItem_VisualLink");
    if (ar.IsStoring())
    {
        ar << kFormat << Byte(m_bViewOnly) << Byte(m_bShowFamilyColours) << m_nDisplay << Byte(m_bShowPooling)
           << Byte(m_bEditPooling) << Byte(m_bExpand);
        ar.SerializePointer(m_pStaticTarget);
        return;
    }
    // Fields were appended by format, so the reads must keep the order of the store above, and a
    // new field needs a higher kFormat and its own condition at the end. Fields an older record
    // lacks keep the item's present values: a format 1 record leaves a default-constructed item at
    // display 0.
    const uint8_t format = ReadFormat(ar, "PanelPageItem_VisualLink", kFormat);
    if (format >= 1)
    {
        m_bViewOnly = ReadBool(ar);
        m_bShowFamilyColours = ReadBool(ar);
    }
    if (format >= 2)
        ar >> m_nDisplay;
    if (format >= 3)
    {
        m_bShowPooling = ReadBool(ar);
        m_bEditPooling = ReadBool(ar);
        m_bExpand = ReadBool(ar);
    }
    if (format >= 4)
        ar.SerializePointer(m_pStaticTarget);
}

bool CPanelPageItem_VisualLink::GetPropertyPageClasses(std::vector<std::string>& classes) const
{
    return ListPropertyPages(classes, {"CDialog_ObjectProperty_PI_VisualLink",
                                      "CDialog_ObjectProperty_PI_Color",
                                      "CDialog_ObjectProperty_Dynamic"});
}
