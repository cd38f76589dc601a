/*
 * Checks the signal paths a panel link sends for linked page items, by reading back the messages a
 * test device recorded. The fixture puts a target key for target 0 on a one-page desk; a test then
 * wires signals, adds linked items and starts the link, in that order, because the renders
 * examined are those that follow the start. Messages are flat element lists in which a parent is
 * an index, so the helpers rebuild one level of the tree by comparing indices. The last test
 * drives the clock by hand to pin down when changed signals cause the paths to be sent again.
 */
#include "panels/link/panel_link.h"

#include <gtest/gtest.h>

#include "model/pseudo_device.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/panel_page.h"

namespace panel_link_paths_test {

using panel_link_test::SElement;
using panel_link_test::SRender;

/// A Visual Link page item as the panel link sees it: its two signal references.
class CTestVisualLink : public CPanelPage_Item
{
public:
    CTestVisualLink(CCommissioner* commissioner, CmSignal* first, CmSignal* second)
        : CPanelPage_Item(commissioner), m_First(first), m_Second(second)
    {
        SetRect(SPanelRect{40, 100, 200, 160});
    }
    bool IsLinkedView() const override { return true; }
    // Reports success even when both references are null; the first test relies on such an item to
    // ask for the default path.
    bool GetVisualLinkSignals(CmSignal*& first, CmSignal*& second) const override
    {
        first = m_First;
        second = m_Second;
        return true;
    }

private:
    CmSignal* m_First;
    CmSignal* m_Second;
};

class PanelPathsTest : public panel_link_test::PanelLinkFixture
{
protected:
    void SetUp() override
    {
        PanelLinkFixture::SetUp();
        MakeLayer(4);
        m_Panel = MakePanel(1, "Desk", 4);
        SetKey(m_Panel, 0, eeKey_Target, m_Targets[0]);
    }
    // Either reference may be null. AddLink(nullptr) hands over two nulls, while AddLink(nullptr,
    // signal) fills just the second reference.
    void AddLink(CmSignal* first, CmSignal* second = nullptr)
    {
        m_Panel->GetPage(0)->AddItem(new CTestVisualLink(&Root().GetCommissioner(), first, second));
        m_Panel->UpdateLayout(false);
    }
    /// The hops (signal RSNs) of the chain node.
    static std::vector<uint64_t> Hops(const SRender& render, const SElement& chain)
    {
        // Takes direct children of the chain in message order, so a result also states the order
        // of the hops; hops nested deeper belong to other chains and are left out.
        std::vector<uint64_t> hops;
        for (const SElement& e : render.elements)
            if (e.parent == static_cast<int>(chain.index) && e.tag == 0x1026)
                hops.push_back(e.NodeValue());
        return hops;
    }
    /// The last render holding a path.
    const SRender* LastPathRender(const std::vector<SRender>& renders)
    {
        // The result points into the vector passed in, so callers keep that vector in a local for
        // as long as they use the render.
        const SRender* found = nullptr;
        for (const SRender& render : renders)
            if (render.Find(0x1028))
                found = &render;
        return found;
    }
    static uint64_t Rsn(const CmSignal* signal) { return signal->GetRsn().GetValue(); }

    CPanel* m_Panel = nullptr;
};

// Three linked items give two paths: the first two name the same signal and share one, the third
// adds the default path.
TEST_F(PanelPathsTest, ADirectlyFedTargetGivesOneHopListOnEachSideAndOnePathPerSignal)
{
    Connect(m_Targets[0], m_Sources[0]);
    AddLink(m_Targets[0]);
    AddLink(nullptr, m_Targets[0]);  // the second reference, the same signal: no second path
    AddLink(nullptr);                // the default path: scope 0's target
    Link* link = StartLink();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(m_Panel->HasLinkedViews());
    const std::vector<SRender> renders = m_Device.Renders();
    const SRender* render = LastPathRender(renders);
    ASSERT_NE(render, nullptr);
    const std::vector<const SElement*> paths = render->FindAll(0x1028);
    ASSERT_EQ(paths.size(), 2u) << "one path for the signal, one default path";
    const SElement* signal = render->Find(0x1021, paths[0]);
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(static_cast<uint64_t>(signal->Number()), Rsn(m_Targets[0]));
    const SElement* sources = render->Find(0x2013, paths[0]);
    const SElement* upstream = render->Find(0x2014, paths[0]);
    ASSERT_TRUE(sources && upstream);
    // Both lists run from the target to its source, with the target itself as the first hop.
    EXPECT_EQ(Hops(*render, *sources), (std::vector<uint64_t>{Rsn(m_Targets[0]), Rsn(m_Sources[0])}));
    EXPECT_EQ(Hops(*render, *upstream), (std::vector<uint64_t>{Rsn(m_Targets[0]), Rsn(m_Sources[0])}));
    ASSERT_NE(render->Find(0x1021, paths[1]), nullptr);
    EXPECT_TRUE(render->Find(0x1021, paths[1])->payload.empty()) << "no target selected: an empty default";
    // The source was named by no item; it counts as a path signal because the chain reaches it.
    EXPECT_TRUE(link->IsPathSignal(m_Sources[0]));
}

TEST_F(PanelPathsTest, APseudoDeviceListsItsOccupiedSlotsWhoseSignalsJoinThePath)
{
    auto* device = new CMatrix_PseudoDevice(&Root().GetCommissioner());
    device->SetTargetSlot(m_Targets[0], 0);  // the main signal: a target device
    device->ToggleSignalDevice();
    device->SetTargetSlot(m_Targets[1], 1);
    device->SetSourceSlot(m_Sources[2], 2);
    ASSERT_EQ(m_Targets[0]->GetTargetDevice(), device);
    Connect(m_Targets[0], m_Sources[0]);
    AddLink(m_Targets[0]);
    ASSERT_NE(StartLink(), nullptr);
    const std::vector<SRender> renders = m_Device.Renders();
    const SRender* render = LastPathRender(renders);
    ASSERT_NE(render, nullptr);
    const SElement* path = render->Find(0x1028);
    // The device is listed below the hop of its main signal, which is the first hop of the first
    // chain.
    const SElement* firstHop = render->Find(0x1026, render->Find(0x2013, path));
    ASSERT_NE(firstHop, nullptr);
    const SElement* listed = render->Find(0x1029, firstHop);
    ASSERT_NE(listed, nullptr) << "the main signal of a target device lists the device";
    std::vector<int64_t> slots;
    // The slot number is in the low 32 bits of the node value, hence the mask.
    for (const SElement& e : render->elements)
        if (e.parent == static_cast<int>(listed->index) && e.tag == 0x1025)
            slots.push_back(static_cast<int64_t>(e.NodeValue() & 0xFFFFFFFF));
    EXPECT_EQ(slots, (std::vector<int64_t>{1, 2})) << "the occupied slots (the main signal is in none)";
    // Slot names once per path; the slot signals have chains of their own (entries 1, 2).
    size_t names = 0;
    // Tag 0x2116 also names things other than slots, so a name counts when its parent is a slot
    // node; the comparison adds 1 or 0.
    for (const SElement* name : render->FindAll(0x2116))
        names += render->elements[static_cast<size_t>(name->parent)].tag == 0x1025;
    EXPECT_EQ(names, 2u);
    std::vector<int64_t> entries;
    // The low 32 bits number the chains: 0 is the linked signal, 1 and 2 are the signals in the
    // device's slots.
    for (const SElement& e : render->elements)
        if (e.parent == static_cast<int>(path->index) && e.tag == 0x2013)
            entries.push_back(static_cast<int64_t>(e.NodeValue() & 0xFFFFFFFF));
    EXPECT_EQ(entries, (std::vector<int64_t>{0, 1, 2}));
}

TEST_F(PanelPathsTest, ChangesOfPathSignalsRepeatThePathsOnce100MsAfterTheFirst)
{
    Connect(m_Targets[0], m_Sources[0]);
    AddLink(m_Targets[0]);
    Link* link = StartLink();
    ASSERT_NE(link, nullptr);
    // Fetches the recorded renders anew on each call, so counts taken before and after an Advance
    // can be compared.
    const auto pathRenders = [&] {
        size_t count = 0;
        for (const SRender& render : m_Device.Renders())
            count += render.Find(0x1028) != nullptr;
        return count;
    };
    const size_t before = pathRenders();
    ASSERT_GE(before, 1u);
    Advance(500);
    EXPECT_EQ(pathRenders(), before) << "no change, no repeat";

    // The communication core's calls for switched targets (the model's own change would make
    // the context render at once as well).
    const size_t renders = m_Device.RenderCount();
    // Timeline from here: changes at 0 and 40 ms, still no repeat at 80 ms, exactly one by 180 ms
    // and no further one by 480 ms.
    link->OnTargetChanged(m_Targets[0]);
    Advance(40);
    link->OnTargetChanged(m_Sources[0]);
    EXPECT_EQ(link->GetForceRender(), 2);
    EXPECT_GT(m_Device.RenderCount(), renders) << "the changed signal is described at once";
    Advance(40);
    EXPECT_EQ(pathRenders(), before) << "not before 100 ms";
    Advance(100);
    EXPECT_EQ(pathRenders(), before + 1) << "one repeat for both changes";
    EXPECT_EQ(link->GetForceRender(), 0);
    Advance(300);
    EXPECT_EQ(pathRenders(), before + 1);

    link->OnTargetChanged(m_Targets[3]);  // not on a path: described, no repeat
    Advance(300);
    EXPECT_EQ(pathRenders(), before + 1);
}

}  // namespace panel_link_paths_test
