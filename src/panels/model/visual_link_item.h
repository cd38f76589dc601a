// The visual link (kind 32903): an area of a panel page showing the signal path of a target —
// the chain of sources feeding it back to its origin, and the other targets each of them feeds.
// The target is the item's static target, or what a panel's script attached under "Target".
//
// Panels get the options and the resolved target (node 0x1009) and draw the path themselves; the
// panel link sends that target's path. The editor's preview is the graph built here per window:
//
//   root (the selected target) --expand downstream--> the targets its signal feeds
//        \--expand upstream--> its source --> that source's source ... (each then downstream)
//
// Every signal is expanded once; meeting it again makes a "revisited" node that closes the path,
// so loops through tie-lines end. The build is iterative: paths of any length take no stack.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "core/component_pointer.h"
#include "panels/model/page_items.h"

class CMatrix;
class CmSignal;

/// One box of the preview graph.
struct SVisualLinkNode
{
    bool isSource = false;
    bool isTarget = false;
    /// Where the preview drew the box (empty until drawn).
    SPanelRect rect;
    CmSignal* signal = nullptr;
    /// The node of the source feeding this node's signal.
    SVisualLinkNode* fedBy = nullptr;
    /// Nodes of the targets this node's signal feeds.
    std::vector<SVisualLinkNode*> children;
    /// The signal had a node already: this one is not expanded.
    bool revisited = false;
};

/// The graph of one editor window.
struct SVisualLinkData
{
    static constexpr int32_t kHasSourceBit = 0x1000;

    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
    /// Every node, in creation order (the first is the root).
    std::vector<std::unique_ptr<SVisualLinkNode>> nodes;
    SPanelRect modeButton;
    int32_t mode = 0;

    /// Rebuilds the graph for `selected` over the targets of `root`'s master view (header order).
    void Build(CmSignal* selected, CMatrix* root);
    /// The mode button's next mode: four modes while the target has a source, else two.
    void NextMode();
    /// The signal of the first node (creation order) whose box holds the point; null for none.
    CmSignal* SignalAt(int32_t x, int32_t y) const;
};

class CPanelPageItem_VisualLink : public CPanelPageItem_Attaching
{
    MV_DECLARE_SERIAL(CPanelPageItem_VisualLink)

public:
    static constexpr uint8_t kFormat = 4;

    CPanelPageItem_VisualLink() = default;
    /// The editor's construction: display column 1.
    CPanelPageItem_VisualLink(CPanel_Page* page, const SPanelRect& rect, int32_t kind);

    void Serialize(CArchive& archive) override;
    bool GetPropertyPageClasses(std::vector<std::string>& classes) const override;
    void ExportExpress(CExpressNode* parent) override { (void)parent; }
    using CPanelPage_Item::CopyFrom;
    void CopyFrom(const CPanelPage_Item& other) override;
    bool IsLinkedView() const override { return true; }
    /// The resolved target first, then the static one.
    bool GetVisualLinkSignals(CmSignal*& first, CmSignal*& second) const override;
    /// "Target" of the script, else the static target.
    bool ResolveAttachments(CPanel_Context* context, CPanel_DynamicAttachments& record) override;
    /// Node 0x1009: options and the target (empty when the script attached no signal).
    void BuildExpressForContext(CExpressNode* parent, CPanel_Context* context) override;
    void DetachViewer(void* viewer) override { m_Windows.erase(viewer); }

    /// The window's graph, made on first use.
    SVisualLinkData& WindowData(void* viewer);
    /// The editor's click: on the mode button (`pressed`, not `extended`) the mode steps and
    /// null is answered; otherwise, in mode 0 or with `extended`, the signal of the box hit.
    CmSignal* HitTest(void* viewer, int32_t x, int32_t y, bool pressed, bool extended);

    CmSignal* GetStaticTarget() const { return m_pStaticTarget.Get(); }
    void SetStaticTarget(CmSignal* target);
    CmSignal* GetResolvedTarget() const { return m_pResolvedTarget.Get(); }
    bool IsShowFamilyColours() const { return m_bShowFamilyColours; }
    bool IsViewOnly() const { return m_bViewOnly; }
    int32_t GetDisplay() const { return m_nDisplay; }
    bool IsShowPooling() const { return m_bShowPooling; }
    bool IsEditPooling() const { return m_bEditPooling; }
    bool IsExpand() const { return m_bExpand; }
    void SetOptions(bool viewOnly, bool familyColours, int32_t display);
    void SetPooling(bool show, bool edit, bool expand);
    void Draw(const SPageItemDrawContext& context, int32_t pass) override;

private:
    CComponentPointer<CmSignal> m_pStaticTarget{this, eeComponentPointer_Watch};
    CComponentPointer<CmSignal> m_pResolvedTarget{this, eeComponentPointer_Refer};
    bool m_bShowFamilyColours = true;
    bool m_bViewOnly = false;
    int32_t m_nDisplay = 0;
    bool m_bShowPooling = false;
    bool m_bEditPooling = false;
    bool m_bExpand = false;
    std::unordered_map<void*, std::unique_ptr<SVisualLinkData>> m_Windows;
};
