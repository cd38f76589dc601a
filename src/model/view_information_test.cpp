/*
 * Checks how a view puts signals on its source and target edges, finds them again by index, and
 * stores, loads and exports them. Tests build the views through the fixture or as locals: a free
 * view, a master view, or a view of a layer. The same calls give different results by kind. In a
 * master view the signal itself also refers to its header, while a free view is asked through its
 * own edges only. The stored form is tested once through the current writer and then with
 * hand-written bytes for the version numbers 0 to 3.
 */
#include "model/view_information.h"

#include <gtest/gtest.h>

#include "comm/express.h"
#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"
#include "model/node.h"

namespace view_information_test {

using namespace archive_test;

// Owns the views of a test, so that they can be taken down before the signals and layers they
// refer to. The factory methods return plain pointers that stay valid until the next call of the
// same method or the end of the test.
class ViewInformation : public model_test::SignalFixture<>
{
protected:
    /// A free view of 6 sources and 6 targets.
    CMatrix_ViewInformation* MakeFreeView()
    {
        m_Free = std::make_unique<CMatrix_ViewInformation>(MakeSignal("owner"), 6, 6);
        return m_Free.get();
    }
    // Builds a master view with the same number of headers on both edges. With a count of 4 the
    // valid positions are 0 to 3. The view is kept apart from the free one, so a test can use both
    // at once, as RemoveTarget does.
    CMatrix_ViewInformation* MakeMasterView(int count)
    {
        m_Master = std::make_unique<CMatrix_ViewInformation>(Commissioner());
        m_Master->SetSourceCount(count);
        m_Master->SetTargetCount(count);
        return m_Master.get();
    }
    // The views go first because DeleteAll takes away the objects they point to. Left to
    // themselves, the two members would be destroyed only after this body, and so after DeleteAll.
    ~ViewInformation() override
    {
        m_Free.reset();
        m_Master.reset();
        DeleteAll();
    }

    std::unique_ptr<CMatrix_ViewInformation> m_Free;
    std::unique_ptr<CMatrix_ViewInformation> m_Master;
};

// The kind of view decides where the display name comes from: a fixed text for the master view,
// the view's own name for a free view, and the layer's name with a prefix for a layer view.
TEST_F(ViewInformation, DisplayNamesOfTheThreeKinds)
{
    CMatrix_ViewInformation master(Commissioner());
    EXPECT_EQ(master.GetDisplayName(), "Master View");
    EXPECT_TRUE(master.IsMasterView());
    EXPECT_EQ(CMatrix_Component::DisplayNameOf(nullptr), "<NULL>");

    CMatrix_ViewInformation* view = MakeFreeView();
    view->SetName("Studio A");
    EXPECT_EQ(view->GetDisplayName(), "Studio A");
    EXPECT_EQ(view->GetTypeName(), "View");
    std::string title, body;
    EXPECT_TRUE(view->GetToolTip(title, body));
    EXPECT_EQ(title, "View");
    EXPECT_EQ(body, "View: <b>Studio A</b><br>");

    auto* layer = new CmLayer(Commissioner());
    m_Layers.push_back(layer);
    layer->SetName("Video");
    CMatrix_ViewInformation layerView(*layer);
    EXPECT_EQ(layerView.GetDisplayName(), "pLayer: Video");
    // The layer is changed after the view was built. The new prefix shows that the view asks the
    // layer on each call and does not keep the text it gave before.
    layer->SetVirtual(true);
    EXPECT_EQ(layerView.GetDisplayName(), "vLayer: Video");
}

// Traces one edge through three states. A is on 0 and B on 3. Placing C on 3 pushes B out, and B
// lands on 1, because 0 is taken by A. Placing A on 5 then empties 0 and moves nobody else.
TEST_F(ViewInformation, FreeViewSetTargetMovesTheShownSignalToTheFirstFreeHeader)
{
    CMatrix_ViewInformation* view = MakeFreeView();
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    CmSignal* c = MakeSignal("C");
    ASSERT_TRUE(view->SetTarget(0, a));
    ASSERT_TRUE(view->SetTarget(3, b));
    EXPECT_EQ(view->GetTargetIndex(b), 3);

    ASSERT_TRUE(view->SetTarget(3, c));
    EXPECT_EQ(view->GetSecondEdgeSignal(3), c);
    EXPECT_EQ(view->GetSecondEdgeSignal(1), b) << "first free header";
    EXPECT_EQ(view->GetTargetIndex(b), 1);
    EXPECT_EQ(view->GetTargetIndex(c), 3);

    // A signal shows once per edge: placing it elsewhere takes it off its old header.
    ASSERT_TRUE(view->SetTarget(5, a));
    EXPECT_EQ(view->GetSecondEdgeSignal(0), nullptr);
    EXPECT_EQ(view->GetTargetIndex(a), 5);
    EXPECT_EQ(view->GetSourceIndex(a), -1) << "the edges are separate";
    // A null signal has no position, although the edge has empty headers that hold null. The
    // lookup must not answer with the first empty header.
    EXPECT_EQ(view->GetTargetIndex(nullptr), -1);
}

// In a master view the result depends on whether the arriving signal already has a header. Y comes
// from 7, so X takes 7 in exchange and no header is left empty. Z comes from nowhere and offers no
// place, so the displaced Y goes to the first free header, which is 0.
TEST_F(ViewInformation, MasterViewSignalsChangePlacesOnTheirOwnHeaders)
{
    CMatrix_ViewInformation* view = MakeMasterView(10);
    CmSignal* x = MakeSignal("X");
    CmSignal* y = MakeSignal("Y");
    CmSignal* z = MakeSignal("Z");
    ASSERT_TRUE(view->SetTarget(2, x));
    ASSERT_TRUE(view->SetTarget(7, y));
    // The signal's header pointer and the view's header at that index must be the same object.
    // Both sides have to change together on every move, which is why the exchange below is checked
    // from both sides.
    EXPECT_EQ(x->GetTargetHeader(), view->GetTargetHeaderAt(2));

    ASSERT_TRUE(view->SetTarget(2, y));
    EXPECT_EQ(view->GetSecondEdgeSignal(2), y);
    EXPECT_EQ(view->GetSecondEdgeSignal(7), x);
    EXPECT_EQ(x->GetTargetHeader(), view->GetTargetHeaderAt(7));
    EXPECT_EQ(y->GetTargetHeader(), view->GetTargetHeaderAt(2));
    EXPECT_EQ(view->GetTargetIndex(x), 7);

    // A new signal without a header: the shown one moves to the first free header.
    ASSERT_TRUE(view->SetTarget(2, z));
    EXPECT_EQ(view->GetSecondEdgeSignal(0), y);
    EXPECT_EQ(view->GetSecondEdgeSignal(2), z);
    // Ten headers give the positions 0 to 9, so 10 is the first index that is refused.
    EXPECT_FALSE(view->SetTarget(10, x)) << "no header beyond the count";
}

// The two kinds answer differently for a signal they do not show: the master view goes by the
// signal's target header and returns false, the free view returns true. Callers cannot take true
// from a free view as proof that something was removed.
TEST_F(ViewInformation, RemoveTarget)
{
    CMatrix_ViewInformation* master = MakeMasterView(4);
    CmSignal* shown = MakeSignal("shown");
    CmSignal* loose = MakeSignal("loose");
    master->SetTarget(1, shown);
    EXPECT_FALSE(master->RemoveTarget(loose)) << "no target header";
    EXPECT_TRUE(master->RemoveTarget(shown));
    EXPECT_EQ(shown->GetTargetHeader(), nullptr);
    EXPECT_EQ(master->GetSecondEdgeSignal(1), nullptr);
    EXPECT_EQ(master->GetTargetIndex(shown), -1);

    CMatrix_ViewInformation* view = MakeFreeView();
    // The signal just taken off the master view is used again here, so its target header is null.
    // The free view must find it on its own edge and clear position 2 without that pointer.
    view->SetTarget(2, shown);
    EXPECT_TRUE(view->RemoveTarget(shown));
    EXPECT_EQ(view->GetSecondEdgeSignal(2), nullptr);
    EXPECT_TRUE(view->RemoveTarget(loose)) << "a free view always answers true";
}

TEST_F(ViewInformation, ChangingACountInvalidatesTheIndexMap)
{
    CMatrix_ViewInformation* view = MakeFreeView();
    CmSignal* s = MakeSignal("S");
    view->SetSource(4, s);
    // This lookup must come before the count changes. It gives the view the chance to remember
    // position 4, so that a remembered index that outlives the change would show up below.
    ASSERT_EQ(view->GetSourceIndex(s), 4);
    // Three headers leave positions 0 to 2, so the signal on 4 drops out. Its index becomes -1,
    // and asking for position 4 gives null.
    view->SetSourceCount(3);
    EXPECT_EQ(view->GetSourceIndex(s), -1);
    EXPECT_EQ(view->GetFirstEdgeSignal(4), nullptr);
}

// Positions are given as target first, then source. A crosspoint needs a signal on both edges: (1,
// 2) has T and S, while (0, 2) has no target and therefore no node.
TEST_F(ViewInformation, CrosspointNodesOfTwoPositions)
{
    CMatrix_ViewInformation* view = MakeFreeView();
    CmSignal* target = MakeSignal("T");
    CmSignal* source = MakeSignal("S");
    view->SetTarget(1, target);
    view->SetSource(2, source);
    EXPECT_TRUE(view->HasCrosspoint(1, 2));
    EXPECT_FALSE(view->HasCrosspoint(0, 2));
    EXPECT_EQ(view->GetNodeAt(0, 2), nullptr);
    // The order of these calls is part of the test. FindNodeAt only looks and finds nothing yet,
    // even though the crosspoint exists. GetNodeAt then supplies the node, and from there on
    // FindNodeAt returns that same object. Calling GetNodeAt earlier would make this check fail.
    EXPECT_EQ(view->FindNodeAt(1, 2), nullptr);
    CmNode* node = view->GetNodeAt(1, 2);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetTarget(), target);
    EXPECT_EQ(node->GetSource(), source);
    EXPECT_EQ(view->FindNodeAt(1, 2), node);
}

// A layer view takes its size and signals from the layer. The counts 3 and 2 differ, so a mix-up
// of the edges would be noticed, and the signal in slot 1 must appear as source 1.
TEST_F(ViewInformation, LayerViewMirrorsTheLayerSlots)
{
    auto* layer = new CmLayer(Commissioner());
    m_Layers.push_back(layer);
    layer->SetSourceCount(3);
    layer->SetTargetCount(2);
    layer->ResizeSlots();
    CmSignal* s = MakeSignal("S");
    layer->SetSlotSignal(1, s);

    CMatrix_ViewInformation view(*layer);
    view.PresentLayer(*layer);
    EXPECT_EQ(view.GetLayer(), layer);
    EXPECT_FALSE(view.IsUserView());
    EXPECT_EQ(view.GetSourceCount(), 3);
    EXPECT_EQ(view.GetTargetCount(), 2);
    EXPECT_EQ(view.GetFirstEdgeSignal(1), s);
    EXPECT_EQ(view.GetSourceIndex(s), layer->GetSourceIndex(s)) << "answered by the layer";
}

TEST_F(ViewInformation, StoredFormRoundTripsNamesAndEdges)
{
    CMatrix_ViewInformation* view = MakeFreeView();
    view->SetName("Studio A");
    view->SetSecondName("SA");
    CmSignal* t = MakeSignal("T");
    CmSignal* s = MakeSignal("S");
    view->SetTarget(4, t);
    view->SetSource(0, s);
    view->SetHorizontalScroll(17);
    // The same setup serves writing and reading, so the signal references in the bytes are
    // resolved against the commissioner that owns T and S. This is why the loaded edges can be
    // compared with the original pointers.
    const ArchiveSetup setup{Commissioner(), nullptr, {CMatrix_Header::GetThisClass()}};
    const std::string bytes = Build([&](CxArchive& ar) { view->Serialize(ar); }, setup);

    CMatrix_ViewInformation loaded;
    loaded.AttachCommissioner(Commissioner());  // as the archive does for what it creates
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, setup);
    EXPECT_EQ(loaded.GetName(), "Studio A");
    EXPECT_EQ(loaded.GetSecondName(), "SA");
    EXPECT_EQ(loaded.GetSourceCount(), 6);
    EXPECT_EQ(loaded.GetTargetCount(), 6);
    EXPECT_EQ(loaded.GetSecondEdgeSignal(4), t);
    // Asks the opposite way round from the line above, from signal to index, which shows that the
    // lookup also works on an edge filled by loading and not by SetTarget.
    EXPECT_EQ(loaded.GetTargetIndex(t), 4);
    EXPECT_EQ(loaded.GetFirstEdgeSignal(0), s);
    // The value 17 was set before storing so that this check means something: a scroll position
    // that was stored would come back as 17.
    EXPECT_EQ(loaded.GetHorizontalScroll(), 0) << "not stored";
    EXPECT_TRUE(loaded.GetSourceEdge().IsSourceEdge());
    EXPECT_FALSE(loaded.GetTargetEdge().IsSourceEdge());
}

// Each version adds to the one before. Version 0 has only the base and the version byte, version 1
// adds the source and target edges, and version 2 puts two names ahead of the edges. What a record
// does not carry keeps the value of a new view, so version 0 gives counts of 0.
TEST_F(ViewInformation, OlderVersionsReadWhatTheyCarry)
{
    // The edges are written on their own, with 2 and 3 headers. Unequal counts reveal a reader
    // that takes them in the wrong order.
    CMatrix_Basics sources(Commissioner(), true, false);
    sources.SetHeaderCount(2);
    CMatrix_Basics targets(Commissioner(), false, false);
    targets.SetHeaderCount(3);
    struct Case
    {
        uint8_t version;
        const char* name;
        int sourceCount;
        int targetCount;
    };
    for (const Case& c : {Case{0, "", 0, 0}, Case{1, "", 2, 3}, Case{2, "Named", 2, 3}})
    {
        SCOPED_TRACE(c.version);
        const std::string bytes = Build([&](CxArchive& ar) {
            WriteEmptyBase(ar);
            ar << c.version;
            if (c.version >= 2)
                ar << std::string("Named") << std::string("N2");
            if (c.version >= 1)
            {
                sources.Serialize(ar);
                targets.Serialize(ar);
            }
        });
        CMatrix_ViewInformation loaded;
        Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); });
        EXPECT_EQ(loaded.GetName(), c.name);
        EXPECT_EQ(loaded.GetSourceCount(), c.sourceCount);
        EXPECT_EQ(loaded.GetTargetCount(), c.targetCount);
    }
}

TEST_F(ViewInformation, BadStoredViewsAreRefused)
{
    const auto load = [](CxArchive& ar) {
        CMatrix_ViewInformation view;
        view.Serialize(ar);
    };
    // Version 2 is the highest that loads, so 3 is refused as a bad schema, before any data is
    // needed.
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) {
                  WriteEmptyBase(ar);
                  ar << uint8_t{3};
              }),
              load),
              CArchiveException::badSchema);
    // The record announces version 2 but stops after the first of its two names, so reading the
    // second runs out of bytes.
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) {
                  WriteEmptyBase(ar);
                  ar << uint8_t{2} << std::string("cut");
              }),
              load),
              CArchiveException::endOfFile);
}

// Checks the shape of the exported tree: one node for the view, with the target edge first and the
// source edge second. Each edge starts with its count, followed by a position for each header that
// shows a signal. One target on six headers therefore gives two children, and the empty source
// edge gives one.
TEST_F(ViewInformation, ExportsTargetsAndSourcesWithTheirPositions)
{
    CMatrix_ViewInformation* view = MakeFreeView();
    CmSignal* t = MakeSignal("T");
    view->SetTarget(3, t);
    CExpress tree;
    view->ExportExpress(&tree);
    ASSERT_EQ(tree.GetChildren().size(), 1u);
    const auto* node = dynamic_cast<const CExpressNode*>(tree.GetChildren()[0].get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetTag(), 4128);
    ASSERT_EQ(node->GetChildren().size(), 2u);
    const auto* targets = dynamic_cast<const CExpressNode*>(node->GetChildren()[0].get());
    const auto* sources = dynamic_cast<const CExpressNode*>(node->GetChildren()[1].get());
    ASSERT_TRUE(targets && sources);
    EXPECT_EQ(targets->GetTag(), 4130);
    EXPECT_EQ(sources->GetTag(), 4132);
    ASSERT_EQ(targets->GetChildren().size(), 2u) << "count and one position";
    EXPECT_EQ(targets->GetChildren()[0]->GetTag(), 8208);
    EXPECT_EQ(targets->GetChildren()[1]->GetTag(), 4133);
    EXPECT_EQ(sources->GetChildren().size(), 1u) << "count only";
    // The signal is also listed once among the referenced components of the tree, apart from the
    // node that holds its position.
    ASSERT_EQ(tree.GetReferencedComponents().size(), 1u);
    EXPECT_EQ(tree.GetReferencedComponents()[0], t);
}

}  // namespace
