// The visual link: its record and older forms, the export with the resolved target, the preview
// graph (header order, loops closed by revisited nodes) and the mode button.
#include "panels/model/visual_link_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/express.h"
#include "model/archive_round_trip_test_support.h"
#include "model/header.h"
#include "model/matrix_basics.h"
#include "model/view_information.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "panels/model/panel_test_support.h"

namespace {

using panel_test::PanelFixture;

// Targets take headers in the order they are made, so the creation order in a test is the sibling
// order its outline must show.
class VisualLinkTest : public PanelFixture
{
protected:
    /// A signal that is source and target (a tie-line's two ends in one), on the master view.
    CmSignal* MakeTieLine(const std::string& name)
    {
        // Made as a slotted target first: the builder finds fed targets only through the master
        // view's slots, so without one the tie-line would never appear downstream.
        CmSignal* signal = MakeSlottedTarget(name);
        signal->SetSourceIndex(m_Layer, m_NextSource++);
        return signal;
    }
    /// A target placed at the next header of the master view's target edge.
    CmSignal* MakeSlottedTarget(const std::string& name)
    {
        CmSignal* signal = MakeTarget(name);
        CMatrix_Basics& edge = m_Root.GetViewInformation(-1)->GetTargetEdge();
        // The old count is the index of the new header: with 3 headers the count grows to 4 and
        // the signal goes to index 3.
        const int header = edge.GetHeaderCount();
        edge.SetHeaderCount(header + 1);
        edge.GetHeaderAt(header)->SetSignal(signal);
        return signal;
    }
    // The fed signal comes first: Connect(tie, camera) makes the camera feed the tie-line.
    static void Connect(CmSignal* target, CmSignal* source)
    {
        target->GetState()->SetSource(nullptr, source);
        target->GetState()->SetUpstreamSource(nullptr, source);
    }
    /// "name<-fedBy[r]" for each node in creation order (r: revisited).
    static std::vector<std::string> Outline(const SVisualLinkData& data)
    {
        // Reads the finished graph, so the root shows its source although that node was made
        // later. Only the fedBy links are outlined, not the children lists.
        std::vector<std::string> out;
        for (const auto& node : data.nodes)
            out.push_back(node->signal->GetName() + (node->fedBy ? "<-" + node->fedBy->signal->GetName() : "") +
                          (node->revisited ? "[r]" : ""));
        return out;
    }
};

// Covers both directions from a monitor in the middle of the path, then reuses the same data with
// the origin selected and with nothing selected.
TEST_F(VisualLinkTest, TheGraphFollowsTheChainUpAndTheFedTargetsInHeaderOrder)
{
    CmSignal* camera = MakeSource("Cam");
    // The four targets take their headers in the order Tie, Mon, Rec, Other, which the expected
    // outlines rely on.
    CmSignal* tie = MakeTieLine("Tie");
    CmSignal* monitor = MakeSlottedTarget("Mon");
    CmSignal* record = MakeSlottedTarget("Rec");
    CmSignal* other = MakeSlottedTarget("Other");
    Connect(tie, camera);
    Connect(monitor, tie);
    Connect(record, tie);
    Connect(other, camera);

    SVisualLinkData data;
    // The monitor is no source, so its downstream step adds nothing. The climb makes Tie and Cam;
    // Cam then yields Tie again and Other, and Tie yields Mon again and Rec.
    data.Build(monitor, &m_Root);
    // The root; up to the camera (the origin), whose fed targets come in header order, each
    // expanded before the next; the tie-line's own node from upstream closes as revisited.
    EXPECT_EQ(Outline(data), (std::vector<std::string>{"Mon<-Tie", "Tie<-Cam", "Cam", "Tie<-Cam[r]", "Other<-Cam",
                                                       "Mon<-Tie[r]", "Rec<-Tie"}));
    // Only the source bit is set, so the mode number itself is 0.
    EXPECT_EQ(data.mode, SVisualLinkData::kHasSourceBit);

    // The camera is no target, so there is no climb. Going depth first, Tie's targets Mon and Rec
    // come before Other, the camera's second target.
    data.Build(camera, &m_Root);
    EXPECT_EQ(Outline(data), (std::vector<std::string>{"Cam", "Tie<-Cam", "Mon<-Tie", "Rec<-Tie", "Other<-Cam"}));
    EXPECT_EQ(data.mode, 0) << "a source without source has two modes";
    data.Build(nullptr, &m_Root);
    EXPECT_TRUE(data.nodes.empty());
}

// Two tie-lines feed each other, so neither direction has a natural end and only the revisited
// check stops the walks.
TEST_F(VisualLinkTest, ALoopThroughTieLinesEnds)
{
    CmSignal* a = MakeTieLine("A");
    CmSignal* b = MakeTieLine("B");
    Connect(a, b);
    Connect(b, a);
    SVisualLinkData data;
    data.Build(a, &m_Root);
    // Downstream from A makes B and then A again, which closes. The climb finds B already seen,
    // adds it as the last node and stops, so that node has no fedBy.
    EXPECT_EQ(Outline(data), (std::vector<std::string>{"A<-B", "B<-A", "A<-B[r]", "B[r]"}));
}

TEST_F(VisualLinkTest, TheModeButtonCyclesAndHitsFindTheFirstBox)
{
    CmSignal* camera = MakeSource("Cam");
    CmSignal* monitor = MakeSlottedTarget("Mon");
    Connect(monitor, camera);
    auto* item = new CPanelPageItem_VisualLink(MakePanel(1, "Desk")->GetPage(0), {0, 0, 400, 100}, eePageItem_VisualLink);
    // The address of this local is the key under which the item keeps the window's graph.
    int window = 0;
    SVisualLinkData& data = item->WindowData(&window);
    data.Build(monitor, &m_Root);
    // Stands in for drawing, which would set the rectangles. The button holds the point 20, 20 and
    // the boxes hold 120, 20, so the two kinds of click can't mix.
    data.modeButton = {10, 10, 47, 47};
    ASSERT_GE(data.nodes.size(), 2u);
    // Both nodes get the same rectangle, so only the creation order decides which signal is hit.
    data.nodes[0]->rect = {100, 10, 140, 38};
    data.nodes[1]->rect = {100, 10, 140, 38};

    EXPECT_EQ(item->HitTest(&window, 120, 20, true, false), monitor) << "mode 0: the first node in creation order";
    std::vector<int32_t> modes;
    for (int i = 0; i < 5; ++i)
    {
        // Each press steps the number under the source bit: 0x1000, 0x1001, 0x1002, 0x1003, back
        // to 0x1000, and the fifth leaves it at 1.
        EXPECT_EQ(item->HitTest(&window, 20, 20, true, false), nullptr);
        modes.push_back(data.mode & 0xFF);
    }
    EXPECT_EQ(modes, (std::vector<int32_t>{1, 2, 3, 0, 1})) << "four modes while the target has a source";
    EXPECT_TRUE(data.mode & SVisualLinkData::kHasSourceBit);
    // The five presses ended in mode 1, where a plain click on a box answers null.
    EXPECT_EQ(item->HitTest(&window, 120, 20, true, false), nullptr) << "another mode hits no box";
    EXPECT_EQ(item->HitTest(&window, 120, 20, true, true), monitor) << "unless asked for the box";
    // Erases the window's entry, so `data` dangles from here on and the graph must be fetched
    // again.
    item->DetachViewer(&window);
    EXPECT_EQ(item->WindowData(&window).nodes.size(), 0u) << "the window's record was dropped";
}

// Writes each format by hand, as the item itself stores only the newest, then loads it and exports
// the result.
TEST_F(VisualLinkTest, RecordsOfEveryVersionLoadAndTheExportNamesTheTarget)
{
    CmSignal* monitor = MakeSlottedTarget("Mon");
    const archive_test::ArchiveSetup setup{Commissioner(), nullptr, {}};
    struct SCase
    {
        uint8_t version;
        int32_t display;
        bool pooling;
        bool target;
    };
    // Each case lists the values expected after loading. Format 1 has no display column and so
    // expects the member default 0; only format 4 carries a target.
    for (const SCase& c : {SCase{1, 0, false, false}, SCase{2, 2, false, false}, SCase{3, 2, true, false},
                           SCase{4, 2, true, true}})
    {
        const std::string bytes = archive_test::Build(
            [&](CxArchive& ar) {
                // The base item's part comes first; the item's own record begins with the version
                // byte.
                ar << uint8_t{10};
                ar.WriteObject(nullptr);
                ar << int32_t{3} << int32_t{0} << int32_t{0} << int32_t{300} << int32_t{100};
                ar << uint32_t{0xFF000000} << uint32_t{0} << std::string() << uint8_t{0};
                // View only is on and family colours off, both the reverse of the member defaults,
                // so the checks fail if either byte is not read.
                ar << c.version << uint8_t{1} << uint8_t{0};
                if (c.version >= 2)
                    ar << int32_t{2};
                if (c.version >= 3)
                    ar << uint8_t{1} << uint8_t{1} << uint8_t{1};
                if (c.version >= 4)
                {
                    // A pointer without owner writes the reference in the form the item reads back
                    // with SerializePointer.
                    CComponentPointer<CmSignal> target(nullptr, eeComponentPointer_Plain, monitor);
                    ar.SerializePointer(target);
                }
            },
            setup);
        // Default constructed for each case, so that fields missing in the record show their
        // member defaults.
        CPanelPageItem_VisualLink item;
        archive_test::Load(bytes, [&](CxArchive& ar) { item.Serialize(ar); }, setup);
        SCOPED_TRACE(int(c.version));
        EXPECT_TRUE(item.IsViewOnly());
        EXPECT_FALSE(item.IsShowFamilyColours());
        EXPECT_EQ(item.GetDisplay(), c.display);
        EXPECT_EQ(item.IsShowPooling(), c.pooling);
        EXPECT_EQ(item.IsExpand(), c.pooling);
        EXPECT_EQ(item.GetStaticTarget(), c.target ? monitor : nullptr);

        CExpress tree;
        auto* root = new CExpressNode(&tree, 0x1000, 0u);
        item.ExportExpress(root);
        EXPECT_TRUE(root->GetChildren().empty()) << "exported only for a context";
        // Without a context no script steps in, and the static target becomes the resolved one.
        item.BuildExpressForContext(root, nullptr);
        ASSERT_EQ(root->GetChildren().size(), 1u);
        const auto* node = dynamic_cast<const CExpressNode*>(root->GetChildren()[0].get());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetTag(), 0x1009);
        std::vector<uint16_t> tags;
        for (const auto& child : node->GetChildren())
            tags.push_back(child->GetTag());
        // Fixes the order of the children as well as their tags, and the index 4 used below
        // depends on it.
        EXPECT_EQ(tags, (std::vector<uint16_t>{0x2101, 0x2012, 0x2111, 0x2112, 0x2102, 0x400B, 0x4019, 0x2103, 0x201F,
                                               0x2020, 0x2021, 0x1021}));
        EXPECT_TRUE(node->GetChildren()[4]->GetPayload().empty());
        // The target's reference is written even when there is none; just its payload is empty.
        EXPECT_EQ(node->GetChildren().back()->GetPayload().empty(), !c.target);
        CmSignal* first = nullptr;
        CmSignal* second = nullptr;
        ASSERT_TRUE(item.GetVisualLinkSignals(first, second));
        EXPECT_EQ(first, c.target ? monitor : nullptr) << "the exported target";
        EXPECT_EQ(second, item.GetStaticTarget());
    }
}

}  // namespace
