/*
 * Shows signals along a source and a target edge and answers which signal sits where. Setting or
 * removing a signal takes one of three paths: a layer view passes the call to its layer, a linked
 * view works on the signals' own headers, and other views rewrite their headers and announce the
 * change. Positions are looked up in one lazily built map per edge, so code that changes an edge
 * must mark its map stale or erase the entry. PresentLayer and the header setters bring a layer's
 * signals onto the edges without passing them back.
 */
#include "model/view_information.h"

#include <atomic>
#include <cstdio>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/html_escape.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CMatrix_ViewInformation, CMatrix_Component, 1)

namespace {

// Element tree tags of a view.
enum : uint16_t
{
    eeTag_View = 4128,
    eeTag_ViewTargets = 4130,
    eeTag_ViewSources = 4132,
    eeTag_ViewPosition = 4133,
    eeTag_ViewSignal = 4134,
    eeTag_ViewCount = 8208,
};

std::atomic<bool (*)(CMatrix_ViewInformation*)> g_OpenInEditor{nullptr};

CCommissioner* CommissionerOf(const CMatrix_Component* component)
{
    return component ? component->GetCommissioner() : nullptr;
}

/// The signal's own header on one edge of the master view.
CMatrix_Header* OwnHeader(const CmSignal* signal, bool sourceSide)
{
    // Null also when the signal's header on that side is missing or is not a CMatrix_Header.
    if (!signal)
        return nullptr;
    return DynamicDowncast<CMatrix_Header>(sourceSide ? signal->GetSourceHeader() : signal->GetTargetHeader());
}

}  // namespace

CMatrix_ViewServices SetMatrixViewServices(const CMatrix_ViewServices& services)
{
    CMatrix_ViewServices previous;
    previous.openInEditor = g_OpenInEditor.exchange(services.openInEditor);
    return previous;
}

ILayerView* CreateLayerViewInformation(CmLayer& layer) { return new CMatrix_ViewInformation(layer); }

// ---------------------------------------------------------------------------------------------
// Construction

CMatrix_ViewInformation::CMatrix_ViewInformation() { m_SourceEdge.SetSourceEdge(true); }

// The only constructor that sets m_bLinkedHeaders, which sends SetOnEdge and RemoveFromEdge down
// the linked path.
CMatrix_ViewInformation::CMatrix_ViewInformation(CCommissioner* commissioner)
    : CMatrix_Component(commissioner),
      m_SourceEdge(commissioner, true, true),
      m_TargetEdge(commissioner, false, true),
      m_bLinkedHeaders(true)
{
}

// The owner may be null as far as the edges are concerned: CommissionerOf then gives them a null
// commissioner.
CMatrix_ViewInformation::CMatrix_ViewInformation(CMatrix_Component* owner, int sourceCount, int targetCount)
    : CMatrix_Component(owner),
      m_SourceEdge(CommissionerOf(owner), true, false),
      m_TargetEdge(CommissionerOf(owner), false, false)
{
    m_SourceEdge.SetHeaderCount(sourceCount);
    m_TargetEdge.SetHeaderCount(targetCount);
}

CMatrix_ViewInformation::CMatrix_ViewInformation(CmLayer& layer)
    : CMatrix_Component(&layer),
      m_SourceEdge(layer.GetCommissioner(), true, false),
      m_TargetEdge(layer.GetCommissioner(), false, false)
{
    // A set layer makes lookups and changes go to the layer. The edges get no header count here;
    // PresentLayer sizes and fills them.
    m_Layer = &layer;
}

CMatrix_ViewInformation::~CMatrix_ViewInformation()
{
    m_SourceMap.clear();
    m_TargetMap.clear();
    m_bSourceMapValid = m_bTargetMapValid = false;
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string CMatrix_ViewInformation::GetTypeName() const { return "View"; }

std::string CMatrix_ViewInformation::GetDisplayName() const
{
    // A layer's name wins over m_Name. The last fallback tests only for an empty name, so an
    // unnamed free view also reads "Master View".
    if (const CmLayer* layer = m_Layer.Get())
        return (layer->IsVirtual() ? "vLayer: " : "pLayer: ") + layer->GetDisplayName();
    return m_Name.empty() ? "Master View" : m_Name;
}

bool CMatrix_ViewInformation::GetToolTip(std::string& title, std::string& body) const
{
    title = "View";
    // The body is markup, so the name must be escaped or a "<" in it would be taken as a tag.
    body = "View: <b>" + HtmlEscape(m_Name) + "</b><br>";
    return true;
}

// ---------------------------------------------------------------------------------------------
// Index maps

void CMatrix_ViewInformation::InvalidateMap(bool sourceSide)
{
    // Only the flag changes; the old entries stay in the map until BuildMap clears them.
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    (sourceSide ? m_bSourceMapValid : m_bTargetMapValid) = false;
}

CMatrix_ViewInformation::IndexMap& CMatrix_ViewInformation::BuildMap(bool sourceSide)
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    bool& valid = sourceSide ? m_bSourceMapValid : m_bTargetMapValid;
    IndexMap& map = sourceSide ? m_SourceMap : m_TargetMap;
    // Tested under the write lock, so of several callers that find the map stale, one fills it and
    // the others take the result.
    if (valid)
        return map;
    map.clear();
    map.reserve(4073);
    const CMatrix_Basics& edge = sourceSide ? m_SourceEdge : m_TargetEdge;
    // Empty positions are left out. emplace keeps the first entry for a key, so a signal shown at
    // positions 2 and 5 is reported at 2.
    for (int i = 0; i < edge.GetHeaderCount(); ++i)
        if (const CmSignal* signal = edge.GetSignalAt(i))
            map.emplace(signal, static_cast<uint32_t>(i));
    valid = true;
    return map;
}

int CMatrix_ViewInformation::IndexOnEdge(bool sourceSide, const CmSignal* signal)
{
    // A layer view never consults its own maps, so the layer also decides what a null signal
    // yields.
    if (CmLayer* layer = m_Layer.Get())
        return sourceSide ? layer->GetSourceIndex(signal) : layer->GetTargetIndex(signal);
    if (!signal)
        return -1;
    IndexMap& map = BuildMap(sourceSide);
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    const auto it = map.find(signal);
    return it == map.end() ? -1 : static_cast<int>(it->second);
}

int CMatrix_ViewInformation::GetTargetIndex(const CmSignal* signal) { return IndexOnEdge(false, signal); }
int CMatrix_ViewInformation::GetSourceIndex(const CmSignal* signal) { return IndexOnEdge(true, signal); }

// ---------------------------------------------------------------------------------------------
// Edges

void CMatrix_ViewInformation::SetSourceCount(int n)
{
    InvalidateMap(true);
    m_SourceEdge.SetHeaderCount(n);
}

void CMatrix_ViewInformation::SetTargetCount(int n)
{
    InvalidateMap(false);
    m_TargetEdge.SetHeaderCount(n);
}

void CMatrix_ViewInformation::AnnounceChange()
{
    SetModified(this);
    NotifyChanged(2);
    UpdateAllViews(nullptr, kHintComponent, this);
}

// Puts a signal, or null to empty the position, on header n of an edge. A false result comes from
// the layer or from a linked edge that has no header n; a free view returns true and announces the
// change even when header n does not exist.
bool CMatrix_ViewInformation::SetOnEdge(bool sourceSide, int n, CmSignal* signal)
{
    if (CmLayer* layer = m_Layer.Get())
        return sourceSide ? layer->AssignSource(n, signal) : layer->AssignTarget(n, signal);

    // The index map is dropped once the edge has changed (below); it is not built here first,
    // which made filling an edge of n signals cost n map builds.
    CMatrix_Basics& edge = sourceSide ? m_SourceEdge : m_TargetEdge;

    if (m_bLinkedHeaders)
    {
        CMatrix_Header* header = edge.GetHeaderAt(n);
        if (!header)
            return false;
        // For example, header 0 shows A and B's own header is header 3 of this edge. Setting 0 to
        // B attaches A to header 3 and then B to header 0. Nothing is moved when the position is
        // empty, is being emptied or already shows the signal.
        if (CmSignal* old = header->GetSignal(); old && signal && old != signal)
        {
            // The shown signal makes room: it moves to the new signal's own header (the two
            // change places) or, when the new signal has none, to the first free header.
            CMatrix_Header* room = OwnHeader(signal, sourceSide);
            // The signal's own header counts only if it lies on this very edge; otherwise the
            // displaced signal would land on another one.
            if (!room || room->GetEdge() != &edge)
                room = edge.FindFreeHeader();
            // Moving the old signal to the same header would be pointless, as the next attach
            // replaces it. With no other header available, the old signal gets no new place.
            if (room && room != header)
                room->AttachSignal(old);
        }
        header->AttachSignal(signal);
        InvalidateMap(sourceSide);
        return true;
    }

    // The signal is first taken off every header that shows it, so it ends up on this edge once.
    // This also frees a header for the signal it displaces. If it was already at n, header n is
    // empty by now and nothing gets displaced.
    if (signal)
        for (int i = 0; i < edge.GetHeaderCount(); ++i)
            if (CMatrix_Header* shown = edge.PeekHeaderAt(i); shown && shown->GetSignal() == signal)
                shown->SetSignal(nullptr);
    if (CMatrix_Header* header = edge.GetHeaderAt(n))
    {
        // With headers 0 to 3 showing A, C, D and B, setting 0 to B has just emptied header 3, so
        // A moves there. When the position is only being emptied, the old signal is dropped, not
        // moved.
        if (CmSignal* old = header->GetSignal(); old && signal)
            if (CMatrix_Header* room = edge.FindFreeHeader())
                room->SetSignal(old);
        header->SetSignal(signal);
    }
    InvalidateMap(sourceSide);
    // Reached by free views only; the layer and linked paths have returned without these
    // notifications.
    if (signal)
        UpdateAllViews(nullptr, kHintSignal, signal);
    AnnounceChange();
    return true;
}

bool CMatrix_ViewInformation::SetTarget(int n, CmSignal* signal) { return SetOnEdge(false, n, signal); }
bool CMatrix_ViewInformation::SetSource(int n, CmSignal* signal) { return SetOnEdge(true, n, signal); }

// Takes a signal off one edge without closing the gap: the header stays, empty. A null signal
// gives false in a linked view, while a free view changes no header but still announces a change
// and returns true.
bool CMatrix_ViewInformation::RemoveFromEdge(bool sourceSide, CmSignal* signal)
{
    if (CmLayer* layer = m_Layer.Get())
        return sourceSide ? layer->RemoveSource(signal) : layer->RemoveTarget(signal);
    {
        // Erasing one entry is enough, because the other signals keep their positions. The block
        // ends the lock before the headers are changed and the views are updated.
        IndexMap& map = BuildMap(sourceSide);
        CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
        map.erase(signal);
    }
    CMatrix_Basics& edge = sourceSide ? m_SourceEdge : m_TargetEdge;
    if (m_bLinkedHeaders)
    {
        // The header is reached through the signal, so the edge need not be searched.
        CMatrix_Header* header = OwnHeader(signal, sourceSide);
        if (!header)
            return false;
        header->AttachSignal(nullptr);
        return true;
    }
    // Every header is checked, not just the first match, so a signal shown twice disappears from
    // both places.
    if (signal)
        for (int i = 0; i < edge.GetHeaderCount(); ++i)
            if (CMatrix_Header* shown = edge.PeekHeaderAt(i); shown && shown->GetSignal() == signal)
                shown->SetSignal(nullptr);
    UpdateAllViews(nullptr, kHintSignal, signal);
    AnnounceChange();
    return true;
}

bool CMatrix_ViewInformation::RemoveTarget(CmSignal* signal) { return RemoveFromEdge(false, signal); }
bool CMatrix_ViewInformation::RemoveSource(CmSignal* signal) { return RemoveFromEdge(true, signal); }

bool CMatrix_ViewInformation::HasCrosspoint(int targetPosition, int sourcePosition) const
{
    // Says only that both positions are filled, not that a node exists; FindNodeAt answers that.
    return GetSecondEdgeSignal(targetPosition) && GetFirstEdgeSignal(sourcePosition);
}

CmNode* CMatrix_ViewInformation::GetNodeAt(int targetPosition, int sourcePosition)
{
    // Target positions belong to the second edge and source positions to the first, although the
    // target comes first in the parameters; swapping them would pair the wrong signals.
    CmSignal* target = GetSecondEdgeSignal(targetPosition);
    CmSignal* source = GetFirstEdgeSignal(sourcePosition);
    CMatrix* root = GetMatrix();
    if (!target || !source || !root)
        return nullptr;
    return FindOrCreateNode(*root, target, source);
}

CmNode* CMatrix_ViewInformation::FindNodeAt(int targetPosition, int sourcePosition)
{
    CmSignal* target = GetSecondEdgeSignal(targetPosition);
    CmSignal* source = GetFirstEdgeSignal(sourcePosition);
    CMatrix* root = GetMatrix();
    if (!target || !source || !root)
        return nullptr;
    // Unlike GetNodeAt, this leaves the configuration without a new node when the pair has none
    // yet.
    return FindNode(*root, target, source);
}

void CMatrix_ViewInformation::RelinkHeaders()
{
    // The maps are marked stale after the rebinding, since headers may then show other signals
    // than the maps recorded.
    m_SourceEdge.RebindHeaders();
    m_TargetEdge.RebindHeaders();
    InvalidateMap(true);
    InvalidateMap(false);
}

bool CMatrix_ViewInformation::OpenInEditor()
{
    // Loaded once into a local, so that the pointer tested is the pointer called even if the
    // service is replaced meanwhile.
    auto open = g_OpenInEditor.load();
    return open && open(this);
}

// ---------------------------------------------------------------------------------------------
// The layer's view

void CMatrix_ViewInformation::PresentLayer(CmLayer& layer)
{
    // Set before anything else, so that lookups made from here on are answered by the layer.
    m_Layer = &layer;
    m_bEditableLayout = false;
    // The counts come first, because the loops below can only fill headers that the edges already
    // have.
    SetSourceCount(layer.GetSourceCount());
    SetTargetCount(layer.GetTargetCount());
    // Uses the header setters, not SetSource and SetTarget, which would hand each signal back to
    // the layer it came from.
    for (int i = 0; i < layer.GetSourceCount(); ++i)
        SetSourceHeaderSignal(i, layer.GetSource(i));
    for (int i = 0; i < layer.GetTargetCount(); ++i)
        SetTargetHeaderSignal(i, layer.GetTarget(i));
    SetSourceCount(layer.GetSourceCount());
    SetTargetCount(layer.GetTargetCount());
}

void CMatrix_ViewInformation::SetSourceHeaderSignal(int index, CmSignal* signal)
{
    // Changes this view's header only, with no announcement and no call to the layer. An index
    // without a header is ignored, though the map is still marked stale.
    if (CMatrix_Header* header = m_SourceEdge.GetHeaderAt(index))
        header->SetSignal(signal);
    InvalidateMap(true);
}

void CMatrix_ViewInformation::SetTargetHeaderSignal(int index, CmSignal* signal)
{
    if (CMatrix_Header* header = m_TargetEdge.GetHeaderAt(index))
        header->SetSignal(signal);
    InvalidateMap(false);
}

// ---------------------------------------------------------------------------------------------
// Component slots

void CMatrix_ViewInformation::OnComponentRemoved(CComponent* component)
{
    CMatrix_Component::OnComponentRemoved(component);
    m_Layer.ResetIfTarget(component);
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    // The maps are keyed by address. An entry left behind could give a later signal created at the
    // same address the position of the removed one.
    m_SourceMap.erase(component);
    m_TargetMap.erase(component);
}

void CMatrix_ViewInformation::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, eeTag_View, this);
    auto exportEdge = [&](uint16_t tag, const CMatrix_Basics& edge) {
        // The typed null selects the constructor that takes a component; the side node itself
        // refers to none.
        auto* side = new CExpressNode(node, tag, static_cast<const CMatrix_Component*>(nullptr));
        side->AddFlag(eeTag_ViewCount, static_cast<uint32_t>(edge.GetHeaderCount()));
        // Empty positions are skipped but keep their number: an edge of 4 headers with signals at
        // 0 and 3 exports the count 4 and the positions 0 and 3.
        for (int n = 0; n < edge.GetHeaderCount(); ++n)
        {
            CmSignal* signal = edge.GetSignalAt(n);
            if (!signal)
                continue;
            auto* position = new CExpressNode(side, eeTag_ViewPosition, static_cast<uint32_t>(n));
            position->AddComponentReference(eeTag_ViewSignal, signal);
            position->AddReferencedComponent(signal);
        }
    };
    exportEdge(eeTag_ViewTargets, m_TargetEdge);
    exportEdge(eeTag_ViewSources, m_SourceEdge);
}

void CMatrix_ViewInformation::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    // Null for a plain CArchive, in which case the mapping step is left out and the rest is
    // handled the same way.
    auto* archive = dynamic_cast<CxArchive*>(&ar);
    if (ar.IsStoring())
    {
        if (archive)
            archive->MapObjectIfLegacy(this);
        ar << kVersion << m_Name << m_SecondName;
        m_SourceEdge.Serialize(ar);
        m_TargetEdge.Serialize(ar);
        return;
    }
    // Component formats below the limit have no mapping step for a view, so the version byte is
    // read straight after the base.
    if (archive && archive->GetComponentFormat() >= kMapObjectFormat)
        archive->MapObjectIfLegacy(this);
    uint8_t version = 0;
    ar >> version;
    if (version > kVersion)
    {
        TraceAlert("\v*** View: stored version %u is newer than %u\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    // Version 0 holds nothing more, version 1 only the edges, and version 2 the names followed by
    // the edges. Fields missing from the data keep their current values.
    if (version >= 2)
        ar >> m_Name >> m_SecondName;
    if (version >= 1)
    {
        // The edges are part of the view: they belong to its configuration, so that they
        // leave the serial-number map again when the view goes.
        CCommissioner* commissioner = GetCommissioner() ? GetCommissioner() : (archive ? archive->GetCommissioner() : nullptr);
        for (CMatrix_Basics* edge : {&m_SourceEdge, &m_TargetEdge})
            if (!edge->GetCommissioner())
                edge->AttachCommissioner(commissioner);
        // Taken before the edges load, because reading them may overwrite the flags; they are put
        // back afterwards.
        const bool linked[2] = {m_SourceEdge.IsLinked(), m_TargetEdge.IsLinked()};
        m_SourceEdge.Serialize(ar);
        m_TargetEdge.Serialize(ar);
        // The edges' kinds and flags belong to the view, not to the file.
        m_SourceEdge.SetSourceEdge(true);
        m_TargetEdge.SetSourceEdge(false);
        m_SourceEdge.SetLinked(linked[0]);
        m_TargetEdge.SetLinked(linked[1]);
    }
    // Loading fills the edges directly, not through the setters that mark the maps stale, so it is
    // done here for every version.
    InvalidateMap(true);
    InvalidateMap(false);
}

MV_SEAM("CMatrix_ViewServices.openInEditor", g_OpenInEditor);
