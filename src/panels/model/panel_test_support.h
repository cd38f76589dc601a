#pragma once

// Test-only fixture parts of the panel model tests (included only by *_test.cpp): a page item
// class standing in for the page-item kinds, and a configuration root with a layer, signals and
// panels that the root's teardown deletes.

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/archive.h"
#include "core/cx_archive.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "panels/model/page_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_services.h"
#include "model/component_command.h"

/// A page item for the tests: any kind, a group box when asked, remembering the slots it was
/// told about and the viewers attached. Stored as kind, rectangle, flag and group-box byte.
class CPanelTestItem : public CPanelPage_Item
{
    MV_DECLARE_SERIAL(CPanelTestItem)

public:
    CPanelTestItem() = default;
    CPanelTestItem(CCommissioner* commissioner, int32_t kind, const SPanelRect& rect, bool groupBox = false)
        : CPanelPage_Item(commissioner), m_bGroupBox(groupBox)
    {
        SetItemKind(kind);
        SetRect(rect);
    }

    bool IsGroupBox() const override { return m_bGroupBox; }
    bool IsLinkedView() const override { return m_bLinkedView; }
    void LearnSlot(CPanel_Item* slot) override { m_Slots.insert(slot); }
    void ForgetSlot(CPanel_Item* slot) override { m_Slots.erase(slot); }
    void AttachViewer(void* viewer) override { m_Viewers.push_back(viewer); }
    /// As the group boxes do: a section box with a number enters its panel's sections there.
    void SetPage(CPanel_Page* page) override
    {
        CPanelPage_Item::SetPage(page);
        const bool section = GetItemKind() == eePageItem_VirtualPages || GetItemKind() == eePageItem_SubSection;
        if (m_bGroupBox && section && GetSectionNumber() > 0 && page && page->GetPanel())
            page->GetPanel()->GetSections().SetAtGrow(GetSectionNumber() - 1, this);
    }
    void CopyFrom(const CPanelPage_Item& other) override
    {
        CPanelPage_Item::CopyFrom(other);
        if (const auto* item = dynamic_cast<const CPanelTestItem*>(&other))
        {
            m_bGroupBox = item->m_bGroupBox;
            m_bLinkedView = item->m_bLinkedView;
        }
    }
    void Serialize(CArchive& ar) override;

    bool m_bGroupBox = false;
    bool m_bLinkedView = false;
    std::unordered_set<CPanel_Item*> m_Slots;
    std::vector<void*> m_Viewers;
};

namespace panel_test {

/// A root with one layer of sources and targets; signals go into the root's signal array and
/// panels into its panel list, so the root's teardown deletes them.
class PanelFixture : public ::testing::Test
{
protected:
    PanelFixture() : m_PreviousRoot(SetMatrixRootServices({})), m_PreviousCommands(GetComponentCommandServices())
    {
        SetMatrixRootServices(m_PreviousRoot);
        InstallPanelServices();
        m_Layer = new CmLayer(&m_Root.GetCommissioner());
        m_Layer->SetName("Video");
        m_Layer->SetTargetCount(16);
        m_Layer->SetSourceCount(16);
        m_Layer->ResizeSlots();
        m_Root.SetLayerCount(1);
        m_Root.GetLayers().SetAt(0, m_Layer);
        NumberLayers(m_Root);
    }

    ~PanelFixture() override
    {
        SetMatrixRootServices(m_PreviousRoot);
        SetComponentCommandServices(m_PreviousCommands);
    }

    CCommissioner* Commissioner() { return &m_Root.GetCommissioner(); }

    CmSignal* MakeSource(const std::string& name)
    {
        CmSignal* signal = MakeSignal(name);
        signal->SetSourceIndex(m_Layer, m_NextSource++);
        return signal;
    }
    CmSignal* MakeTarget(const std::string& name)
    {
        CmSignal* signal = MakeSignal(name);
        signal->SetTargetLayer(m_Layer, m_NextTarget++);
        return signal;
    }
    CmSignal* MakeSignal(const std::string& name)
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName(name);
        m_Root.GetSignals().Add(signal);
        return signal;
    }
    /// A panel of the root's list with `pages` pages and `slots` slots.
    CPanel* MakePanel(int32_t number, const std::string& name, int32_t pages = 1, int32_t slots = 0)
    {
        CPanel* panel = CPanel::CreateNew(Commissioner());
        m_Root.GetPanels().AddTail(panel);
        panel->SetPanelNumber(number);
        panel->SetName(name);
        panel->SetPageCount(pages);
        for (int32_t i = 0; i < slots; ++i)
            panel->GetItem(i);
        return panel;
    }
    /// The page's own key of slot `slot`, created when missing.
    static CPanel_Button* Key(CPanel* panel, int32_t slot, int32_t page = 0)
    {
        return panel->GetItem(slot)->GetOrCreateKey(page);
    }

    // The services first: the root's teardown may still ask them.
    CMatrix_RootServices m_PreviousRoot;
    CMatrix_ComponentCommandServices m_PreviousCommands;
    CMatrix m_Root;
    CmLayer* m_Layer = nullptr;
    int32_t m_NextSource = 0;
    int32_t m_NextTarget = 0;
};

}  // namespace panel_test
