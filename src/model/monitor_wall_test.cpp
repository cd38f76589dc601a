/*
 * Exercises monitor walls and their items against a real root, with a recording request sink in
 * place of the normal one. The fixture builds walls in the root's list and adds frames and display
 * positions through AddItem, so creation runs as it does in the editor. The tests then check
 * picture geometry, drops, links between positions and frames, removal and the active wall. The
 * last two tests cover storage: one writes old layouts by hand, the other saves a wall and reads
 * it back. Teardown order matters, because walls, displays and signals point at one another.
 */
#include "model/monitor_wall.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"
#include "model/monitor_display.h"
#include "model/request_seam.h"

namespace monitor_wall_test {

/// Records the connects the wall's frames request.
class CRecordingRequests : public IRequestSink
{
public:
    // Stores the request instead of carrying it out, so a test can check who asked for which
    // connect while no signal changes.
    void QueueConnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                             CxTicket_Connect* ticket) override
    {
        (void)ticket;
        connects.push_back({requester, target, source});
    }
    struct SConnect
    {
        CMatrix_Component* requester;
        CmSignal* target;
        CmSignal* source;
    };
    std::vector<SConnect> connects;
};

// Owns the sink for the length of one test and takes the model apart in a fixed order.
class MonitorWallTest : public model_test::SignalFixture<>
{
protected:
    // SetRequestSink hands back the sink it replaces; it is kept so that the destructor can put it
    // back.
    MonitorWallTest() { m_PreviousSink = SetRequestSink(&m_Requests); }
    ~MonitorWallTest() override
    {
        // The sink goes back first, because m_Requests dies with this fixture and the global
        // pointer would otherwise outlive it.
        SetRequestSink(m_PreviousSink);
        // Walls go before displays and signals. A position reacts to the deletion of its display
        // by leaving the wall, so deleting displays first would change walls that are about to go
        // anyway.
        m_Root.GetMonitorWalls().DeleteAll();
        m_Root.GetMonitorDisplays().DeleteAll();
        DeleteAll();
    }
    CMonitorWall* NewWall(int32_t number)
    {
        // The constructor decides whether the wall is active while its number is still 0 and
        // before it joins the list. SetNumber comes later and does not repeat that decision.
        auto* wall = new CMonitorWall(Commissioner());
        wall->SetNumber(number);
        m_Root.GetMonitorWalls().AddTail(wall);
        return wall;
    }
    CMonitorWall_Frame* AddFrame(CMonitorWall* wall, const CMonitorWall_Item::Rect& rect, int32_t type)
    {
        // The placement must follow AddItem: its type gives the frame its pictures, and until then
        // there are none to fill.
        auto* frame = static_cast<CMonitorWall_Frame*>(wall->AddItem(CMonitorWall_Frame::GetThisClass()));
        frame->SetPlacement(rect, type);
        return frame;
    }
    /// A position whose new display OnCreated made.
    CMonitorWall_Display* AddPosition(CMonitorWall* wall, const CMonitorWall_Item::Rect& rect)
    {
        // AddItem runs OnCreated before the position has a rectangle, so the display exists but no
        // frame is linked. Tests that need links call UpdateLinks themselves.
        auto* position = static_cast<CMonitorWall_Display*>(wall->AddItem(CMonitorWall_Display::GetThisClass()));
        position->SetPlacement(rect, 0);
        return position;
    }
    // Keeps the order of the items in the line, so comparing the result with a vector checks both
    // which signals are shown and their sequence.
    static std::vector<CmSignal*> LineSignals(CMonitorDisplay* display, int32_t line)
    {
        std::vector<CmSignal*> signals;
        for (CMonitorDisplay_Item* item : *display->GetLine(line))
            signals.push_back(item->GetSignal());
        return signals;
    }

    CRecordingRequests m_Requests;
    IRequestSink* m_PreviousSink = nullptr;
};

TEST_F(MonitorWallTest, FrameTypesMakeTheirPictures)
{
    CMonitorWall* wall = NewWall(1);
    // The last type, 22900, is not a frame tool, so its frame must stay without pictures.
    const std::pair<int32_t, int32_t> cases[] = {
        {22920, 1}, {22921, 1}, {22922, 2}, {22923, 3}, {22924, 4}, {22900, 0},
    };
    for (const auto& [type, pictures] : cases)
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(AddFrame(wall, {0, 0, 120, 60}, type)->GetPictureCount(), pictures);
    }
}

TEST_F(MonitorWallTest, PictureIndexFollowsTheGrid)
{
    CMonitorWall* wall = NewWall(1);
    CMonitorWall_Frame* four = AddFrame(wall, {0, 0, 100, 100}, CMonitorWall_Frame::eeFrame_Four);
    // The left edge is 10, not 0, so the index has to be measured from the frame: 90 units make
    // three pictures of 30, and x = 45 gives (45 - 10) / 30 = 1.
    CMonitorWall_Frame* three = AddFrame(wall, {10, 0, 100, 50}, CMonitorWall_Frame::eeFrame_Three);
    // Two units cannot hold three pictures of at least one unit each. The flat frame below is the
    // same case for height, with two rows in one unit. Both must answer -1 rather than divide by
    // zero.
    CMonitorWall_Frame* narrow = AddFrame(wall, {0, 0, 2, 50}, CMonitorWall_Frame::eeFrame_Three);
    CMonitorWall_Frame* flat = AddFrame(wall, {0, 0, 100, 1}, CMonitorWall_Frame::eeFrame_Four);
    struct SCase
    {
        CMonitorWall_Frame* frame;
        int32_t x;
        int32_t y;
        int32_t index;
    };
    // The right edge is exclusive: x = 100 misses a frame that ends at 100, while x = 99 still
    // falls in the last picture of the three.
    const SCase cases[] = {
        {four, 10, 10, 0}, {four, 75, 10, 1}, {four, 10, 75, 2}, {four, 75, 75, 3}, {four, 100, 10, -1},
        {three, 10, 0, 0}, {three, 45, 0, 1}, {three, 99, 0, 2}, {three, 5, 0, -1},
        {narrow, 1, 1, -1}, {flat, 10, 0, -1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(c.frame->PictureIndexAt(c.x, c.y), c.index);
    }
    // Assign mode answers 1 when a picture takes the signal, so 0 here shows that index -1 stops
    // the drop before it reaches the array.
    EXPECT_EQ(narrow->DropSignal(MakeSignal("Cam"), CMonitorWall_Frame::kAssignMode, 1, 1), 0);
    EXPECT_EQ(narrow->SignalAt({1, 1}, false, false), nullptr);
}

TEST_F(MonitorWallTest, DropsAssignInModeMinusOneAndConnectSourcesOtherwise)
{
    CMonitorWall* wall = NewWall(1);
    CMonitorWall_Frame* frame = AddFrame(wall, {0, 0, 100, 100}, CMonitorWall_Frame::eeFrame_Four);
    CmSignal* monitor = MakeSignal("Monitor 4");
    // The camera counts as a source only once it has a source index in a layer. The layer
    // therefore gets its counts and slots before SetSourceIndex is called.
    m_Layer = new CmLayer(Commissioner());
    m_Layer->SetTargetCount(4);
    m_Layer->SetSourceCount(4);
    m_Layer->ResizeSlots();
    CmSignal* camera = MakeSignal("Cam 1");
    ASSERT_TRUE(camera->SetSourceIndex(m_Layer, 1));
    EXPECT_EQ(frame->DropSignal(monitor, CMonitorWall_Frame::kAssignMode, 75, 75), 1);
    EXPECT_EQ(frame->GetPictures().GetAt(3), monitor) << "the lower right quarter is picture 3";
    EXPECT_TRUE(frame->ContainsSignal(monitor));
    EXPECT_EQ(frame->SignalAt({80, 80}, false, false), monitor);
    EXPECT_EQ(wall->SignalAt({80, 80}, false, false), monitor);

    // A connect answers 0 even though a request goes out, so the return value cannot show success;
    // the recorded list does.
    EXPECT_EQ(frame->DropSignal(camera, 0, 75, 75), 0);
    EXPECT_EQ(frame->GetPictures().GetAt(3), monitor) << "a connect assigns nothing";
    ASSERT_EQ(m_Requests.connects.size(), 1u);
    EXPECT_EQ(m_Requests.connects[0].requester, frame);
    EXPECT_EQ(m_Requests.connects[0].target, monitor);
    EXPECT_EQ(m_Requests.connects[0].source, camera);

    // Neither drop may add a request: the first signal has no source index, and the second lands
    // on a picture without a signal to act as target.
    EXPECT_EQ(frame->DropSignal(MakeSignal("Not a source"), 0, 75, 75), 0);
    EXPECT_EQ(frame->DropSignal(camera, 0, 10, 10), 0) << "picture 0 shows nothing";
    EXPECT_EQ(m_Requests.connects.size(), 1u);
    EXPECT_EQ(frame->HitTest(10, 10), nullptr);
}

TEST_F(MonitorWallTest, APositionLinksTheFramesAboveAndBelowAndLaysOutItsDisplay)
{
    CMonitorWall* wall = NewWall(1);
    CMonitorWall_Frame* above = AddFrame(wall, {0, 0, 124, 48}, CMonitorWall_Frame::eeFrame_Two);
    CMonitorWall_Frame* below = AddFrame(wall, {0, 60, 124, 108}, CMonitorWall_Frame::eeFrame_Three);
    // Its bottom edge also touches the position's top at 48, but its right edge is 248 instead of
    // 124, so it must not be linked.
    CMonitorWall_Frame* aside = AddFrame(wall, {124, 0, 248, 48}, CMonitorWall_Frame::eeFrame_One);
    std::vector<CmSignal*> aboveSignals{MakeSignal("A1"), MakeSignal("A2")};
    std::vector<CmSignal*> belowSignals{MakeSignal("B1"), MakeSignal("B2"), MakeSignal("B3")};
    for (int i = 0; i < 2; ++i)
        above->GetPictures().SetAt(i, aboveSignals[static_cast<size_t>(i)]);
    for (int i = 0; i < 3; ++i)
        below->GetPictures().SetAt(i, belowSignals[static_cast<size_t>(i)]);
    CMonitorWall_Display* position = AddPosition(wall, {0, 48, 124, 60});
    CMonitorDisplay* display = position->GetMonitorDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->GetWall(), wall);

    EXPECT_TRUE(position->UpdateLinks(false));
    EXPECT_EQ(position->GetFrameAbove(), above);
    EXPECT_EQ(position->GetFrameBelow(), below);
    EXPECT_EQ(position->GetCountAbove(), 2);
    EXPECT_EQ(position->GetCountBelow(), 3);
    EXPECT_EQ(LineSignals(display, 0), aboveSignals);
    EXPECT_EQ(LineSignals(display, 1), belowSignals);
    EXPECT_FALSE(position->UpdateLinks(false)) << "nothing moved";
    (void)aside;

    below->SetPlacement({0, 70, 124, 118}, CMonitorWall_Frame::eeFrame_Three);
    EXPECT_TRUE(position->UpdateLinks(false));
    EXPECT_EQ(position->GetFrameBelow(), nullptr);
    EXPECT_EQ(position->GetCountBelow(), 0);
    EXPECT_TRUE(display->GetLine(1)->empty()) << "the line of the frame that left is cleared";
    EXPECT_EQ(LineSignals(display, 0), aboveSignals);
}

TEST_F(MonitorWallTest, ADisplayPositionHoldsADisplayOnlyOnce)
{
    CMonitorWall* wall = NewWall(1);
    CMonitorWall_Display* first = AddPosition(wall, {0, 0, 124, 12});
    CMonitorWall_Display* second = AddPosition(wall, {0, 24, 124, 36});
    CMonitorDisplay* display = first->GetMonitorDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(m_Root.GetMonitorDisplays().GetCount(), 2);
    EXPECT_EQ(second->GetMonitorDisplay()->GetNumber(), display->GetNumber() + 1) << "the next free number";
    EXPECT_FALSE(second->SetMonitorDisplay(display));
    // The first position has to let go of the display before another can take it; the same call on
    // the second position was refused just above.
    EXPECT_TRUE(first->SetMonitorDisplay(nullptr));
    EXPECT_EQ(display->GetWall(), nullptr);
    EXPECT_TRUE(second->SetMonitorDisplay(display));
    EXPECT_EQ(display->GetWall(), wall);

    // Built without AddItem, so OnCreated does not run and no automatic display gets in the way of
    // the typed number. The wall must then be set by hand.
    auto* typed = new CMonitorWall_Display(Commissioner());
    typed->SetWall(wall);
    typed->AcceptNewDisplay(nullptr, 0x30);
    EXPECT_EQ(typed->GetMonitorDisplay()->GetNumber(), 0x30u) << "the typed number";
    EXPECT_EQ(typed->GetMonitorDisplay()->GetWallDisplay(), typed);
    // Hands the position to the wall, whose destructor deletes its items.
    wall->GetItems().Add(typed);
}

TEST_F(MonitorWallTest, ADeletedDisplayTakesItsPositionOffTheWall)
{
    CMonitorWall* wall = NewWall(1);
    CMonitorWall_Frame* frame = AddFrame(wall, {0, 0, 124, 48}, CMonitorWall_Frame::eeFrame_Two);
    CMonitorWall_Display* position = AddPosition(wall, {0, 48, 124, 60});
    position->UpdateLinks(false);
    CMonitorDisplay* display = position->GetMonitorDisplay();
    ASSERT_NE(display, nullptr);
    // Taken off the root's list before the delete, so that the fixture's DeleteAll does not meet
    // the dead display again.
    m_Root.GetMonitorDisplays().Remove(display);
    delete display;
    ASSERT_EQ(wall->GetItems().GetSize(), 2);
    EXPECT_EQ(wall->GetItems().GetAt(0), frame);
    EXPECT_EQ(wall->GetItems().GetAt(1), nullptr) << "the position removed itself";
}

TEST_F(MonitorWallTest, RemovingAnItemLeavesANullEntry)
{
    CMonitorWall* wall = NewWall(1);
    CMonitorWall_Frame* frame = AddFrame(wall, {0, 0, 10, 10}, CMonitorWall_Frame::eeFrame_One);
    AddFrame(wall, {0, 20, 10, 30}, CMonitorWall_Frame::eeFrame_One);
    // The item is deleted here, so the frame pointer is not used again. Its slot stays, which
    // keeps the index of the other frame, and code that walks the items has to expect null.
    wall->RemoveItem(frame);
    ASSERT_EQ(wall->GetItems().GetSize(), 2);
    EXPECT_EQ(wall->GetItems().GetAt(0), nullptr);
    // The union skips the null entry; with the removed frame still counted, the top would be 0
    // instead of 20.
    EXPECT_EQ(wall->GetBounds(), (CMonitorWall_Item::Rect{0, 20, 10, 30}));
    EXPECT_EQ(wall->AddItem(CMonitorDisplay::GetThisClass()), nullptr) << "not an item class";
}

TEST_F(MonitorWallTest, OnlyOneWallOfANumberIsActive)
{
    CMonitorWall* first = NewWall(0);
    EXPECT_TRUE(first->IsActive());
    CMonitorWall* second = NewWall(0);  // numbered 0 by its constructor too
    EXPECT_FALSE(second->IsActive()) << "another wall has number 0";
    // Force moves the active state from the first wall to the second, so the two are never active
    // together here.
    second->MakeActive(true);
    EXPECT_TRUE(second->IsActive());
    EXPECT_FALSE(first->IsActive());
    EXPECT_EQ(second->GetDisplayName(), "000 - ");
    second->SetName("Gallery");
    EXPECT_EQ(second->GetDisplayName(), "000 - Gallery");
    EXPECT_EQ(CMonitorWall::DisplayNameOf(nullptr), "<NULL>");
}

TEST_F(MonitorWallTest, ColumnCountsAboveZeroSizeTheNames)
{
    CMonitorWall* wall = NewWall(1);
    EXPECT_EQ(wall->GetColumns(), 1);
    EXPECT_EQ(wall->GetColumnNames().size(), 1u);
    EXPECT_EQ(wall->GetHeight(), 64);
    wall->SetColumnCount(4);
    EXPECT_EQ(wall->GetColumnNames().size(), 4u);
    // Zero is ignored rather than clearing the wall, so the four columns remain.
    wall->SetColumnCount(0);
    EXPECT_EQ(wall->GetColumns(), 4);
}

// --- stored forms ------------------------------------------------------------------------------

TEST_F(MonitorWallTest, OldWallsReadTheirActiveLineAsThatVersionStoredIt)
{
    struct SCase
    {
        uint8_t version;
        uint32_t stored;
        int32_t activeLine;
        int32_t height;
    };
    // Version 2 first: it runs MakeActive (false), which keeps a wall inactive beside another of
    // its number.
    const SCase cases[] = {{2, 0, 0, 64}, {3, 0, 1, 64}, {3, 1, 0, 64}, {4, 0, 1, 64}, {5, 1, 1, 64}, {6, 0, 0, 40}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << int{c.version});
        const std::string bytes = archive_test::Build([&](CxArchive& ar) {
            archive_test::WriteEmptyBase(ar);
            ar << c.version << int32_t{7} << std::string("Wall") << std::string("") << uint8_t{0};
            if (c.version >= 5)
                ar << c.stored;
            else if (c.version >= 3)
                ar << static_cast<uint8_t>(c.stored);
            if (c.version >= 4)
                ar << uint8_t{1};
            // A height of 40 is written for each version, but only the version 6 case gets it
            // back; the older ones load as 64.
            ar << int32_t{2} << int32_t{40};
            // Two empty arrays close the record, first the items and then the column names. The
            // value field before them starts at version 8, so none of these cases writes it.
            ar.WriteCount(0);
            ar.WriteCount(0);
        });
        auto* wall = new CMonitorWall;
        // The wall stays in the list for the rest of the loop, so later cases load beside earlier
        // walls numbered 7. It also joins before Serialize, and the fixture frees it.
        m_Root.GetMonitorWalls().AddTail(wall);
        archive_test::Load(bytes, [&](CxArchive& ar) { wall->Serialize(ar); });
        EXPECT_EQ(wall->GetActiveLine(), c.activeLine);
        EXPECT_EQ(wall->GetHeight(), c.height);
        EXPECT_EQ(wall->GetNumber(), 7);
        EXPECT_TRUE(wall->IsActive());
    }
}

TEST_F(MonitorWallTest, WallsAndTheirItemsRoundTrip)
{
    CMonitorWall* wall = NewWall(3);
    wall->SetName("Gallery");
    wall->SetActiveLine(1);
    wall->SetColumnCount(2);
    CMonitorWall_Frame* frame = AddFrame(wall, {0, 0, 124, 48}, CMonitorWall_Frame::eeFrame_Two);
    CMonitorWall_Display* position = AddPosition(wall, {0, 48, 124, 60});
    // Links the frame before saving, so that the stored position carries a frame reference and a
    // count to compare.
    position->UpdateLinks(false);
    auto* monitor = static_cast<CMonitorWall_Monitor*>(wall->AddItem(CMonitorWall_Monitor::GetThisClass()));
    monitor->SetPlacement({124, 0, 248, 48}, 22910);
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { ar.WriteObject(wall); });
    CObject* loaded = nullptr;
    archive_test::Load(bytes, [&](CxArchive& ar) { loaded = ar.ReadObject(CMonitorWall::GetThisClass()); });
    auto* copy = dynamic_cast<CMonitorWall*>(loaded);
    ASSERT_NE(copy, nullptr);
    // The list takes the copy before the remaining checks, so a failed assertion still leaves it
    // to the fixture to free.
    m_Root.GetMonitorWalls().AddTail(copy);
    EXPECT_EQ(copy->GetNumber(), 3);
    EXPECT_EQ(copy->GetName(), "Gallery");
    EXPECT_EQ(copy->GetActiveLine(), 1);
    EXPECT_EQ(copy->GetColumnNames().size(), 2u);
    ASSERT_EQ(copy->GetItems().GetSize(), 3);
    auto* copiedFrame = dynamic_cast<CMonitorWall_Frame*>(copy->GetItems().GetAt(0));
    auto* copiedPosition = dynamic_cast<CMonitorWall_Display*>(copy->GetItems().GetAt(1));
    auto* copiedMonitor = dynamic_cast<CMonitorWall_Monitor*>(copy->GetItems().GetAt(2));
    ASSERT_TRUE(copiedFrame && copiedPosition && copiedMonitor);
    EXPECT_EQ(copiedFrame->GetWall(), copy);
    EXPECT_EQ(copiedFrame->GetRect(), frame->GetRect());
    EXPECT_EQ(copiedFrame->GetType(), CMonitorWall_Frame::eeFrame_Two);
    EXPECT_EQ(copiedFrame->GetPictureCount(), 2);
    // The reference must lead to the frame inside the copy, not to the original wall's frame.
    EXPECT_EQ(copiedPosition->GetFrameAbove(), copiedFrame);
    EXPECT_EQ(copiedPosition->GetCountAbove(), 2);
    ASSERT_NE(copiedPosition->GetMonitorDisplay(), nullptr);
    EXPECT_EQ(copiedPosition->GetMonitorDisplay()->GetNumber(), position->GetMonitorDisplay()->GetNumber());
    // Reading a single wall does not put its display in the root's list. It is added by hand here,
    // so that teardown deletes it with the others.
    m_Root.GetMonitorDisplays().AddTail(copiedPosition->GetMonitorDisplay());
    EXPECT_EQ(copiedMonitor->GetType(), 22910);
}

}  // namespace monitor_wall_test
