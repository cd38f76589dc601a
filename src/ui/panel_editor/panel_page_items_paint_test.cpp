// What each page item draws in the layout view's passes, read back from the recording painter,
// and the order in which the view asks the pages for them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/recording_painter.h"
#include "panels/model/alarms_item.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/content_items.h"
#include "panels/model/group_box_item.h"
#include "panels/model/key_function.h"
#include "panels/model/page_item_draw.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_context.h"
#include "model/signal.h"
#include "ui/panel_editor/panel_layout_test_support.h"

namespace {

using panel_layout_test_support::PanelLayoutTest;

/// The operations in a short form: fill, frame (frame. dotted), line, text"..." and at"...".
std::string Signature(const CRecordingPainter& painter)
{
    // Only the kind, the order and the texts of the operations go into the string; rectangles and
    // colours are left out and have a test of their own.
    std::string out;
    for (const SPaintOp& op : painter.Ops())
    {
        // The space goes between operations only, so a painter without any gives an empty string,
        // which the tables use for a pass that draws nothing.
        if (!out.empty())
            out += ' ';
        switch (op.kind)
        {
        case SPaintOp::eeFill: out += "fill"; break;
        // Only the dotted style is marked; a frame in any other pen style reads as a plain one.
        case SPaintOp::eeFrame: out += op.style == EPenStyle::Dot ? "frame." : "frame"; break;
        case SPaintOp::eeLine: out += "line"; break;
        case SPaintOp::eeText: out += "text\"" + op.text + "\""; break;
        case SPaintOp::eeTextAt: out += "at\"" + op.text + "\""; break;
        // Kinds without a short form, such as eeMono, still leave a word, so an unexpected
        // operation breaks the comparison instead of going unnoticed.
        default: out += "other"; break;
        }
    }
    return out;
}

// Adds a way to draw one item by itself, without the view, so that neighbouring items and keys
// cannot mix into its signature.
class PageItemPaintTest : public PanelLayoutTest
{
protected:
    /// The signatures of passes 0, 1 and 2 of the one item.
    std::array<std::string, 3> Passes(CPanelPage_Item* item)
    {
        std::array<std::string, 3> out;
        for (int32_t pass = 0; pass < 3; ++pass)
        {
            // A new painter for each pass keeps the operations of one pass out of the next one's
            // signature.
            CRecordingPainter painter;
            SPageItemDrawContext context;
            context.painter = &painter;
            // The context holds the window as an untyped pointer; the fixture's address merely
            // serves as one that is not null.
            context.window = this;
            // This is the bit the view adds to the mode in its own paints, as the last test shows.
            context.mode = 1;
            item->Draw(context, pass);
            out[static_cast<size_t>(pass)] = Signature(painter);
        }
        return out;
    }
};

TEST_F(PageItemPaintTest, EachKindDrawsItsFramesContentsAndCaptionsInItsPasses)
{
    CPanel* panel = MakePanel(1, 1);
    CPanel_Page* page = panel->GetPage(0);
    // All rows share this size of 200 x 96. Changing it changes the expected alarms row, whose
    // number of cells follows from it.
    const SPanelRect rect{100, 100, 300, 196};
    struct SCase
    {
        const char* name;
        int32_t kind;
        // May be empty for a kind that is drawn as created; the loop tests it before the call.
        std::function<void(CPanelPage_Item&)> setUp;
        std::array<const char*, 3> passes;
    };
    // Each row gives the signatures of passes 0, 1 and 2. Operations depend on the set-up: a
    // simple frame with background 0xFF00FF00 gives "frame frame fill", one left as created only
    // "frame frame". Items without a text, picture or name show a placeholder such as "< Text >"
    // or "<unknown>".
    const SCase cases[] = {
        {"simple frame, filled", eePageItem_SimpleFrame, [](CPanelPage_Item& i) { i.SetBackgroundColor(0xFF00FF00u); },
         {"frame frame fill", "", ""}},
        {"simple frame, transparent", eePageItem_SimpleFrame, nullptr, {"frame frame", "", ""}},
        {"text", eePageItem_Text, [](CPanelPage_Item& i) { static_cast<CPanelPageItem_Text&>(i).SetText("ON AIR"); },
         {"", "at\"ON AIR\"", ""}},
        {"text without text", eePageItem_Text, nullptr, {"", "at\"< Text >\"", ""}},
        {"image", eePageItem_Image,
         [](CPanelPage_Item& i) { static_cast<CPanelPageItem_Image&>(i).SetPicture("Logo\nlogo.png"); },
         {"frame frame", "frame frame fill text\" Image: \"Logo\" \"", ""}},
        {"image without picture", eePageItem_Image, nullptr,
         {"frame frame", "frame frame fill text\" Image: \"<unknown>\" \"", ""}},
        {"edit control", eePageItem_ParameterInput, nullptr, {"frame frame", "frame frame fill text\"Edit Control\"", ""}},
        // The scheduler comes with a background; the view item is read only from the start.
        {"scheduler", eePageItem_Scheduler, nullptr, {"", "frame frame fill fill text\"Scheduler\"", ""}},
        {"view", eePageItem_Views, nullptr,
         {"frame frame", "frame frame fill text\" Active View: \"Master Matrix\" - Read Only\"", ""}},
        {"browser", eePageItem_Browser,
         [](CPanelPage_Item& i) { static_cast<CPanelPageItem_Browser&>(i).SetUrls("http://a/", "http://a/b"); },
         {"frame frame", "frame frame fill text\" Browser\" fill text\"http://a/\" fill text\"http://a/b\"", ""}},
        {"map", eePageItem_Map, [](CPanelPage_Item& i) { static_cast<CPanelPageItem_Map&>(i).SetMapText("Site\nsite.png"); },
         {"frame frame", "frame frame fill text\" Map: \"Site\" \"", ""}},
        {"media player", eePageItem_MediaPlayer, nullptr, {"frame frame", "frame frame fill text\" Media Player\"", ""}},
        // 200 x 96: two columns, two rows of empty cells below the title.
        {"alarms", eePageItem_AlarmManagement, nullptr,
         {"frame frame", "frame frame fill text\" Alarms: \"<unknown>\" \" frame frame frame frame", ""}},
        {"group elements", eePageItem_GroupElements,
         [](CPanelPage_Item& i) { static_cast<CPanelPageItem_GroupBox&>(i).SetName("Mics"); },
         {"frame. fill at\"Mics\"", "fill at\"Mics\"", "fill at\"Mics\""}},
        {"box text", eePageItem_FrameWithText,
         [](CPanelPage_Item& i) {
             auto& box = static_cast<CPanelPageItem_BoxText&>(i);
             box.SetCaption("Cams");
             // Clears the flags whatever the item starts with, so neither the upright caption
             // (0x20) nor the meter layout changes the operations.
             box.SetLayoutFlags(0);
             box.SetBackgroundColor(0xFF202020u);
         },
         {"frame frame fill fill at\"Cams\"", "", ""}},
        {"button face frame", eePageItem_ButtonFaceFrame,
         [](CPanelPage_Item& i) {
             // Without a caption and with a zero background no text operation remains, only the
             // eight fills of the border.
             static_cast<CPanelPageItem_BoxText&>(i).SetCaption("");
             i.SetBackgroundColor(0);
         },
         {"fill fill fill fill fill fill fill fill", "", ""}},
        {"dynamic buttons", eePageItem_DynamicButtons, nullptr, {"frame", "frame", "frame text\"Dynamic Buttons\""}},
        {"dynamic dialog", eePageItem_DynamicDialog, nullptr, {"frame", "frame", "frame text\"Dynamic Dialog\""}},
        {"visual link", eePageItem_VisualLink, nullptr, {"frame", "frame", "frame text\"Visual Link\""}},
    };
    for (const SCase& c : cases)
    {
        CPanelPage_Item* item = CreatePageItemForTool(page, rect, c.kind);
        ASSERT_NE(item, nullptr) << c.name;
        // Sets the rectangle once more, so the row does not depend on the size the factory gives
        // this kind.
        item->SetItemRect(rect);
        if (c.setUp)
            c.setUp(*item);
        // Has to follow the set-up, since the operations depend on the texts, flags and colours
        // set there.
        const auto passes = Passes(item);
        // EXPECT lets the other passes and rows run on after a mismatch, so one run lists every
        // kind that differs.
        for (size_t p = 0; p < 3; ++p)
            EXPECT_EQ(passes[p], c.passes[p]) << c.name << ", pass " << p;
    }
}

// Here the operations are read one by one for position, colour and font, which the signatures
// leave out. One painter serves all four items and is cleared before each further one, so the
// indices start at 0 again.
TEST_F(PageItemPaintTest, FramesTextsAndBandsLieWhereTheItemSaysInItsColours)
{
    CPanel* panel = MakePanel(1, 1);
    CPanel_Page* page = panel->GetPage(0);
    // The simple frame: two one-pixel frames in the frame colour, the fill two pixels in.
    CPanelPage_Item* frame = CreatePageItemForTool(page, {100, 100, 200, 150}, eePageItem_SimpleFrame);
    frame->SetFrameColor(0xFF0000FFu);
    frame->SetBackgroundColor(0x40FF0000u);
    CRecordingPainter painter;
    SPageItemDrawContext context;
    context.painter = &painter;
    context.mode = 1;
    frame->Draw(context, 0);
    // The operations are indexed below, so their number has to be right before going on.
    ASSERT_EQ(painter.Ops().size(), 3u);
    EXPECT_EQ(painter.Ops()[0].rect, (SScreenRect{100, 100, 200, 150}));
    EXPECT_EQ(painter.Ops()[1].rect, (SScreenRect{101, 101, 199, 149}));
    // The painter's colours carry no top byte: 0xFF0000FF arrives as 0x0000FF.
    EXPECT_EQ(painter.Ops()[0].color, 0x0000FFu);
    EXPECT_EQ(painter.Ops()[2].rect, (SScreenRect{102, 102, 198, 148}));
    EXPECT_EQ(painter.Ops()[2].color, 0xFF0000u) << "the opacity is not blended";

    // A text: the rectangle's height as character height, centred, on the bottom edge.
    auto* text = static_cast<CPanelPageItem_Text*>(CreatePageItemForTool(page, {40, 60, 240, 100}, eePageItem_Text));
    text->SetText("Studio");
    text->SetFont("Liberation Sans", true, false);
    text->SetTextColor(0xFF00FF00u);
    text->SetAlignment(6);
    painter.Clear();
    // Pass 1, because a text draws nothing in passes 0 and 2.
    text->Draw(context, 1);
    ASSERT_EQ(painter.Ops().size(), 1u);
    const SPaintOp& at = painter.Ops()[0];
    // The middle of the item's left and right edges: (40 + 240) / 2 = 140. The y below is its
    // bottom edge, 100.
    EXPECT_EQ(at.x, 140);
    EXPECT_EQ(at.y, 100);
    EXPECT_EQ(at.align, uint32_t{eePaintAlign_Center | eePaintAlign_Baseline});
    // The height of the rectangle, 100 - 60 = 40, so resizing the item resizes its text.
    EXPECT_EQ(at.paintFont.pixelHeight, 40);
    EXPECT_TRUE(at.paintFont.bold);
    EXPECT_EQ(at.paintFont.face, "Liberation Sans");
    EXPECT_EQ(at.color, 0x00FF00u);
    // Left and right come from the item, but the vertical range is 0 to 9999, so the item's height
    // sets the character size and does not bound this rectangle.
    EXPECT_EQ(at.rect, (SScreenRect{40, 0, 240, 9999}));

    // A sub-section box: blue, dotted one pixel in, its label band in the lower right corner.
    auto* box = static_cast<CPanelPageItem_GroupBox*>(CreatePageItemForTool(page, {300, 40, 500, 140}, eePageItem_SubSection));
    painter.Clear();
    box->Draw(context, 0);
    // The section number is read from the box, so the test does not rely on how numbers are given
    // out; "<default>" appears because no name was set.
    const std::string label = "SubPanel " + std::to_string(box->GetSectionNumber()) + " - <default>";
    ASSERT_EQ(Signature(painter), "frame. fill at\"" + label + "\"");
    EXPECT_EQ(painter.Ops()[0].rect, (SScreenRect{301, 41, 499, 139}));
    EXPECT_EQ(painter.Ops()[0].color, paint_color::kBlue);
    // The band is as wide as its label plus 8. With a one-digit section number the label has 22
    // characters, which makes 22 * kCharWidth + 8.
    const int32_t width = static_cast<int32_t>(label.size()) * CRecordingPainter::kCharWidth + 8;
    // The band ends three pixels inside the item's right and bottom edges (500 - 3 and 140 - 3)
    // and grows to the left with the label.
    EXPECT_EQ(painter.Ops()[1].rect, (SScreenRect{497 - width, 137 - CRecordingPainter::kLineHeight, 497, 137}));
    EXPECT_EQ(painter.Ops()[2].color, paint_color::kWhite);

    // A box text turned upright writes its caption in the vertical font into a band on the left.
    auto* caption = static_cast<CPanelPageItem_BoxText*>(CreatePageItemForTool(page, {40, 200, 140, 400}, eePageItem_FrameWithText));
    caption->SetCaption("Audio");
    // This flag turns the caption upright.
    caption->SetLayoutFlags(0x20);
    painter.Clear();
    caption->Draw(context, 0);
    // The box draws frames and fills as well, so the caption is picked by its kind and not by an
    // index.
    const auto texts = painter.OfKind(SPaintOp::eeTextAt);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].font, EPaintFont::Arial11Vertical);
    EXPECT_EQ(texts[0].rect.left, 40);
    // The band starts at the item's left edge and is two pixels narrower than a line is high. Only
    // its horizontal extent is checked.
    EXPECT_EQ(texts[0].rect.right, 40 + CRecordingPainter::kLineHeight - 2);
}

// The order is read from one recording of the whole view: the position of an operation in the list
// tells when it was drawn.
TEST_F(PageItemPaintTest, TheViewDrawsBackgroundsBeforeTheKeysAndContentsAfterThem)
{
    CPanel* panel = MakePanel(1, 2);
    // Gives the key a function, so that its face leaves operations that can be found in the
    // recording.
    panel->GetItem(0)->GetOrCreateKey(0)->SetFunction(eeKey_Take);
    auto* own = static_cast<CPanelPageItem_Text*>(CreatePageItemForTool(panel->GetPage(0), {40, 100, 240, 130}, eePageItem_Text));
    own->SetText("PAGE ONE");
    // Page -1 is the common page, whose items are also drawn while another page is shown.
    auto* common = static_cast<CPanelPageItem_Text*>(CreatePageItemForTool(panel->GetPage(-1), {40, 140, 240, 170}, eePageItem_Text));
    common->SetText("EVERY PAGE");
    CPanelPage_Item* frame = CreatePageItemForTool(panel->GetPage(0), {300, 100, 400, 170}, eePageItem_SimpleFrame);
    const SScreenRect frameRect{300, 100, 400, 170};
    const SScreenRect visible{0, 0, 1100, 300};
    // Returns the index of the first match, or -1 if there is none; the layout mode checks below
    // use -1 to show that something was not drawn.
    const auto indexOf = [](const CRecordingPainter& painter, const std::function<bool(const SPaintOp&)>& match) {
        const auto& ops = painter.Ops();
        for (size_t i = 0; i < ops.size(); ++i)
            if (match(ops[i]))
                return static_cast<int>(i);
        return -1;
    };
    // The inner lambda keeps only the pointer, so the text has to outlive it, as the string
    // literals passed here do.
    const auto textAt = [](const char* text) { return [text](const SPaintOp& op) { return op.kind == SPaintOp::eeTextAt && op.text == text; }; };
    // A simple frame draws two frames; comparing with the full rectangle picks the outer one and
    // passes over the one a pixel further in.
    const auto frameAt = [&](const SPaintOp& op) { return op.kind == SPaintOp::eeFrame && op.rect == frameRect; };

    m_Layout.SetPage(0);
    CRecordingPainter painter;
    m_Layout.Paint(painter, visible);
    // The key's face is recognised by a mono operation or a red fill, whichever comes first.
    const int key = indexOf(painter, [](const SPaintOp& op) { return op.kind == SPaintOp::eeMono || (op.kind == SPaintOp::eeFill && op.color == paint_color::kRed); });
    // With the key's index at 0 or above, the later "greater than" checks also prove that the
    // texts were drawn, since a missing one would give -1.
    ASSERT_GE(key, 0) << "the key's face";
    EXPECT_LT(indexOf(painter, frameAt), key) << "pass 0 comes before the keys";
    EXPECT_GT(indexOf(painter, textAt("EVERY PAGE")), key) << "the common page's contents after them";
    EXPECT_GT(indexOf(painter, textAt("PAGE ONE")), indexOf(painter, textAt("EVERY PAGE"))) << "then the page's own";

    // Layout mode: the common page alone, with -1 (a text has nothing to draw there).
    m_Layout.SetPage(-1);
    // Without this the operations of the first paint would still be found and the checks for -1
    // would fail.
    painter.Clear();
    m_Layout.Paint(painter, visible);
    EXPECT_EQ(indexOf(painter, textAt("PAGE ONE")), -1);
    // The common page is drawn in passes 0 and -1 here, while a text draws in pass 1, so even the
    // common text is absent.
    EXPECT_EQ(indexOf(painter, textAt("EVERY PAGE")), -1);
    EXPECT_EQ(indexOf(painter, frameAt), -1) << "page 0's items are not shown in layout mode";
    (void)frame;
}

}  // namespace

namespace {

/// A page item that keeps the words of the drawing context of each pass it is drawn in.
class CContextRecordingItem final : public CPanelPage_Item
{
public:
    using CPanelPage_Item::CPanelPage_Item;
    // One call of Draw: the pass and the words of the context, copied because the view may change
    // its context between passes.
    struct SSeen
    {
        int32_t pass;
        void* window;
        uint32_t mode;
        CMatrix_Component* selectedControl;
        CPanel_Page* shownPage;
        // Compares member by member, which lets whole vectors of calls be compared with the
        // expected ones.
        bool operator==(const SSeen&) const = default;
    };
    // Draws nothing; the item is only there to keep what it is handed.
    void Draw(const SPageItemDrawContext& context, int32_t pass) override
    {
        seen.push_back({pass, context.window, context.mode, context.selectedControl, context.shownPage});
    }
    std::vector<SSeen> seen;
};

// Two recording items, one on page 1 and one on the common page, show which passes each page gets
// and what the view puts into the context.
TEST_F(PageItemPaintTest, APaintHandsTheItemsTheViewerTheSelectedControlAndThePageShown)
{
    CPanel* panel = MakePanel(1, 2);
    auto* own = new CContextRecordingItem(panel->GetPage(1), {100, 100, 200, 150}, eePageItem_SimpleFrame);
    auto* common = new CContextRecordingItem(panel->GetPage(-1), {300, 100, 400, 150}, eePageItem_SimpleFrame);
    CPanel_Context context(panel);
    auto* control = new CmSignal(&m_Root.GetCommissioner());
    m_Root.GetSignals().Add(control);
    // The panel's context goes in with the panel; it is where the view finds the selected control
    // that it passes on to the items.
    m_Layout.SetPanel(panel, &context);
    // Only the address counts: the items must receive this very pointer as their window.
    int viewer = 0;
    m_Layout.SetViewer(&viewer);
    using S = CContextRecordingItem::SSeen;
    // With a page shown, its own items get passes 0, 1 and 2 and the common ones pass 1 alone. In
    // layout mode the page's items get nothing, the common ones get 0 and then -1, and the shown
    // page is null. The view adds 1 to the mode bits it is given: 0 becomes 1, and 4 becomes 5.
    const struct
    {
        const char* what;
        int32_t page;
        CMatrix_Component* control;
        uint32_t mode;  // what the window's context brings
        std::vector<S> own, common;
    } cases[] = {
        {"page 2 with a selected control", 1, control, 0,
         {{0, &viewer, 1, control, panel->GetPage(1)}, {1, &viewer, 1, control, panel->GetPage(1)},
          {2, &viewer, 1, control, panel->GetPage(1)}},
         {{1, &viewer, 1, control, panel->GetPage(1)}}},
        {"page 2 without, the window's own mode bits kept", 1, nullptr, 4,
         {{0, &viewer, 5, nullptr, panel->GetPage(1)}, {1, &viewer, 5, nullptr, panel->GetPage(1)},
          {2, &viewer, 5, nullptr, panel->GetPage(1)}},
         {{1, &viewer, 5, nullptr, panel->GetPage(1)}}},
        {"layout mode shows no page", -1, control, 0,
         {},
         {{0, &viewer, 1, control, nullptr}, {-1, &viewer, 1, control, nullptr}}},
    };
    for (const auto& c : cases)
    {
        // Set in every row, also to null, so that the control of the row before does not carry
        // over.
        context.SetControlComponent(nullptr, c.control, false);
        m_Layout.SetPage(c.page);
        // Cleared after the page change and right before painting, so that only the calls of this
        // one Paint are compared.
        own->seen.clear();
        common->seen.clear();
        CRecordingPainter painter;
        // Only the painter and the mode are filled in; the viewer, the selected control and the
        // shown page have to come from the view.
        SPageItemDrawContext window;
        window.painter = &painter;
        window.mode = c.mode;
        m_Layout.Paint(window, {0, 0, 1100, 400});
        // Equal vectors mean the same passes in the same order, with no additional call.
        EXPECT_EQ(own->seen, c.own) << c.what;
        EXPECT_EQ(common->seen, c.common) << c.what;
    }
    // The last row leaves the control selected; it is taken out again before the context goes out
    // of scope.
    context.SetControlComponent(nullptr, nullptr, false);
}

}  // namespace
