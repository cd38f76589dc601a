// CMatrix_ViewInformation: signals presented as a matrix, with a source edge and a target edge
// of headers (CMatrix_Basics).
//
// Three kinds of view:
//   - the master view of the configuration root: its headers are the signals' own source and
//     target headers (linked headers);
//   - a layer's own view: mirrors the layer's slots and forwards every change to the layer
//     (it is the layer's ILayerView);
//   - free views of the views list, with headers of their own.
//
// Each edge has an index map signal -> position, built on demand under the view's lock and
// invalidated when the edge's count changes.
//
// Stored form, version 2 (after the component base and the archive's legacy mapping, which a
// loader applies only for component formats of 272 and above):
//
//     byte    version (2)
//     string  name, second name              (version >= 2)
//     edge    source edge, target edge       (version >= 1; each its own stored form)
//
// Layer, scroll positions and flags are not stored.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/component_pointer.h"
#include "core/matrix_component.h"
#include "model/layer.h"
#include "model/matrix_basics.h"

class CmNode;
class CmSignal;

class CMatrix_ViewInformation : public CMatrix_Component, public ILayerView
{
    MV_DECLARE_SERIAL(CMatrix_ViewInformation)

public:
    static constexpr uint8_t kVersion = 2;
    /// Component format from which a loaded view carries the legacy mapping step.
    static constexpr uint32_t kMapObjectFormat = 272;
    /// View update hints.
    static constexpr int32_t kHintSignal = 2;
    static constexpr int32_t kHintComponent = 4;

    /// As the archive creates it: default edges, not linked.
    CMatrix_ViewInformation();
    /// The master view, built by the root: linked headers on both edges.
    explicit CMatrix_ViewInformation(CCommissioner* commissioner);
    /// A free view of `owner`'s configuration with the two counts.
    CMatrix_ViewInformation(CMatrix_Component* owner, int sourceCount, int targetCount);
    /// A layer's own view (owned by the layer).
    explicit CMatrix_ViewInformation(CmLayer& layer);
    /// Empties both maps; the edges delete their headers.
    ~CMatrix_ViewInformation() override;

    // --- data --------------------------------------------------------------------------------

    CmLayer* GetLayer() const { return m_Layer.Get(); }
    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::string& GetSecondName() const { return m_SecondName; }
    void SetSecondName(std::string name) { m_SecondName = std::move(name); }
    CMatrix_Basics& GetSourceEdge() { return m_SourceEdge; }
    CMatrix_Basics& GetTargetEdge() { return m_TargetEdge; }
    int32_t GetHorizontalScroll() const { return m_HorizontalScroll; }
    void SetHorizontalScroll(int32_t position) { m_HorizontalScroll = position; }
    int32_t GetVerticalScroll() const { return m_VerticalScroll; }
    void SetVerticalScroll(int32_t position) { m_VerticalScroll = position; }
    /// The master view (headers are the signals' own headers).
    bool IsMasterView() const { return m_bLinkedHeaders; }
    /// The editor offers the "Layout" tab; cleared for a layer's view.
    bool IsUserView() const { return m_bEditableLayout; }

    // --- edges -------------------------------------------------------------------------------

    /// Signal of header n of the source edge (first edge), or null.
    CmSignal* GetFirstEdgeSignal(int n) const { return m_SourceEdge.GetSignalAt(n); }
    /// Signal of header n of the target edge (second edge), or null.
    CmSignal* GetSecondEdgeSignal(int n) const { return m_TargetEdge.GetSignalAt(n); }
    CMatrix_Header* GetSourceHeaderAt(int n) { return m_SourceEdge.GetHeaderAt(n); }
    CMatrix_Header* GetTargetHeaderAt(int n) { return m_TargetEdge.GetHeaderAt(n); }
    int GetSourceCount() const { return m_SourceEdge.GetHeaderCount(); }
    int GetTargetCount() const { return m_TargetEdge.GetHeaderCount(); }
    /// Invalidate the edge's index map, then set the edge's count.
    void SetSourceCount(int n);
    void SetTargetCount(int n);

    /// Header n of the edge shows `signal` (see the source file for the three kinds).
    bool SetTarget(int n, CmSignal* signal);
    bool SetSource(int n, CmSignal* signal);
    /// Takes `signal` off the edge. False for a master-view signal without a header there.
    bool RemoveTarget(CmSignal* signal);
    bool RemoveSource(CmSignal* signal);
    /// Position of the signal on the edge, -1 when absent (layer view: the layer's answer).
    int GetTargetIndex(const CmSignal* signal);
    int GetSourceIndex(const CmSignal* signal);

    /// Both positions show a signal.
    bool HasCrosspoint(int targetPosition, int sourcePosition) const;
    /// The node of the two signals, created on demand; null when a position is empty or the
    /// view has no configuration root.
    CmNode* GetNodeAt(int targetPosition, int sourcePosition);
    /// The existing node, or null.
    CmNode* FindNodeAt(int targetPosition, int sourcePosition);
    /// Both edges re-link their headers (after loading, after a signal's properties changed).
    void RelinkHeaders();
    /// Asks the installed editor service to show the view; false without one.
    bool OpenInEditor();

    // --- ILayerView --------------------------------------------------------------------------

    void PresentLayer(CmLayer& layer) override;
    void SetSourceHeaderSignal(int index, CmSignal* signal) override;
    void SetTargetHeaderSignal(int index, CmSignal* signal) override;

    // --- overridden operations ---------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    /// Resets the layer pointer when it is the component; removes it from both maps.
    void OnComponentRemoved(CComponent* component) override;
    /// "View".
    std::string GetTypeName() const override;
    /// "vLayer: %s" / "pLayer: %s" for a layer view, else the name, else "Master View".
    std::string GetDisplayName() const override;
    /// Title "View", body "View: <b>%s</b><br>".
    bool GetToolTip(std::string& title, std::string& body) const override;
    /// Node 4128 (RSN) with 4130 targets and 4132 sources (see the source file).
    void ExportExpress(CExpressNode* parent) override;

private:
    using IndexMap = std::unordered_map<const CComponent*, uint32_t>;

    bool SetOnEdge(bool sourceSide, int n, CmSignal* signal);
    bool RemoveFromEdge(bool sourceSide, CmSignal* signal);
    int IndexOnEdge(bool sourceSide, const CmSignal* signal);
    /// Builds the edge's map when it is not valid; view lock held for writing.
    IndexMap& BuildMap(bool sourceSide);
    void InvalidateMap(bool sourceSide);
    /// Modified, notify kind 2, hint 4.
    void AnnounceChange();

    bool m_bSourceMapValid = false;
    bool m_bTargetMapValid = false;
    IndexMap m_SourceMap;
    IndexMap m_TargetMap;
    CComponentPointer<CmLayer> m_Layer{this, eeComponentPointer_Watch};
    std::string m_Name;
    std::string m_SecondName;
    CMatrix_Basics m_SourceEdge;
    CMatrix_Basics m_TargetEdge;
    int32_t m_HorizontalScroll = 0;
    int32_t m_VerticalScroll = 0;
    bool m_bLinkedHeaders = false;
    bool m_bEditableLayout = true;
};

/// What a view needs of the editor (installed by the editor; missing: nothing opens).
struct CMatrix_ViewServices
{
    /// Asks the document for a matrix editor window and shows the view in it.
    bool (*openInEditor)(CMatrix_ViewInformation* view) = nullptr;
};
CMatrix_ViewServices SetMatrixViewServices(const CMatrix_ViewServices& services);

/// The layer-view factory that makes CMatrix_ViewInformation layer views; install it with
/// SetLayerViewFactory(&CreateLayerViewInformation) at start-up.
ILayerView* CreateLayerViewInformation(CmLayer& layer);
