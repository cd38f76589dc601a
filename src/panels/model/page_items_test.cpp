// Page items: the base record and its older forms, the text, image, edit-control and box-text
// records and exports, copies, and picture names that must not leave the resources folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "comm/express.h"
#include "core/shared_resource.h"
#include "model/archive_round_trip_test_support.h"
#include "panels/model/page_items.h"
#include "panels/model/readout_items.h"

namespace {

using namespace page_item_color;

/// The tree as text: "tag[payload hex]{children}" (tags and bytes in hex).
std::string Outline(const CExpressElement& element)
{
    // One buffer serves the tag and each payload byte; it is copied into the string before the
    // next write overwrites it.
    char head[16];
    std::snprintf(head, sizeof head, "%04X", element.GetTag());
    std::string out = head;
    // An empty payload leaves the brackets out, so an element without bytes shows as its bare tag,
    // such as "211D", and differs in the text from one holding a zero byte, "211D[00]".
    if (!element.GetPayload().empty())
    {
        out += "[";
        for (uint8_t byte : element.GetPayload())
        {
            std::snprintf(head, sizeof head, "%02X", byte);
            out += head;
        }
        out += "]";
    }
    // Each child is followed by a blank, the last one too. Expected strings in the tests therefore
    // end in " }" when they include the closing brace.
    if (const auto* node = dynamic_cast<const CExpressNode*>(&element); node && !node->GetChildren().empty())
    {
        out += "{";
        for (const auto& child : node->GetChildren())
            out += Outline(*child) + " ";
        out += "}";
    }
    return out;
}

// Looks at direct children, not deeper. The count goes down on a matching tag alone, because the
// tag is tested first: nth 1 skips one match and gives the second. Too few matches give null.
const CExpressElement* Find(const CExpressNode& node, uint16_t tag, int nth = 0)
{
    for (const auto& child : node.GetChildren())
        if (child->GetTag() == tag && nth-- == 0)
            return child.get();
    return nullptr;
}

// Reads the payload as a C string up to its first zero byte, so the exported text must be
// zero-terminated. A missing element and an empty payload both give "", which means that comparing
// with "" does not prove that the element exists.
std::string TextOf(const CExpressElement* element)
{
    if (!element || element->GetPayload().empty())
        return {};
    return std::string(reinterpret_cast<const char*>(element->GetPayload().data()));
}

/// The static export and the export for no context, as text.
std::string Exports(CPanelPage_Item& item)
{
    // Both exports go under the same root, the static one first, so one string comparison covers
    // the two of them and their order.
    CExpress tree;
    auto* root = new CExpressNode(&tree, 0x1000, 0u);
    item.ExportExpress(root);
    item.BuildExpressForContext(root, nullptr);
    return Outline(tree);
}

// Loads into a default-constructed T. A field that is not stored therefore shows up as its
// constructed value and not as a leftover of the source.
template <class T>
std::unique_ptr<T> RoundTrip(T& item)
{
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { item.Serialize(ar); });
    auto loaded = std::make_unique<T>();
    archive_test::Load(bytes, [&](CxArchive& ar) { loaded->Serialize(ar); });
    return loaded;
}

// --- the base record -------------------------------------------------------------------------------

struct SOldRecord
{
    // The first four fields are written to the stream, the last three are what the loaded item
    // must report. The stored kind is not written for version 1, so its value in such a row has no
    // effect.
    uint8_t version;
    int32_t storedKind;
    uint32_t frame;
    uint32_t background;
    int32_t kind;
    uint32_t loadedFrame;
    uint32_t loadedBackground;
};

class PageItemOldRecordTest : public ::testing::TestWithParam<SOldRecord>
{
};

TEST_P(PageItemOldRecordTest, LoadsWithTheConversionsOfItsVersion)
{
    const SOldRecord& c = GetParam();
    // Writes the record by hand, since Serialize stores the current layout and could not produce
    // the older ones. The kind is present from version 2, the object from 6, the script from 8 and
    // the visibility byte from 9. A version 3 record is thus version, kind, four rectangle values
    // and two colours.
    const std::string bytes = archive_test::Build([&](CxArchive& ar) {
        ar << c.version;
        if (c.version >= 6)
            ar.WriteObject(nullptr);
        if (c.version >= 2)
            ar << c.storedKind;
        ar << int32_t{10} << int32_t{20} << int32_t{110} << int32_t{70} << c.frame << c.background;
        if (c.version >= 8)
            ar << std::string("x = 1");
        if (c.version >= 9)
            ar << uint8_t{1};
    });
    CPanelPage_Item item;
    // A number that no row stores. Version 1 must leave it alone, while later versions must
    // replace it.
    item.SetItemKind(4711);
    archive_test::Load(bytes, [&](CxArchive& ar) { item.Serialize(ar); });
    EXPECT_EQ(item.GetItemKind(), c.kind);
    EXPECT_EQ(item.GetRect(), (SPanelRect{10, 20, 110, 70}));
    EXPECT_EQ(item.GetFrameColor(), c.loadedFrame);
    EXPECT_EQ(item.GetBackgroundColor(), c.loadedBackground);
    EXPECT_EQ(item.GetScriptText(), c.version >= 8 ? "x = 1" : "");
    // The byte is written as 1 from version 9 on; older records lack it and must load as not
    // visible.
    EXPECT_EQ(item.IsVisibleInGroup(), c.version >= 9);
}

// The top byte of a colour is its opacity. In the version 1 row the stored frame 00102030 is
// dropped: background FF405060 becomes the frame, and the background itself loads as 40405060.
// Kinds stored as offsets are added to 32900, so 20 gives 32920 and the unknown 777 gives 33677.
INSTANTIATE_TEST_SUITE_P(
    Versions, PageItemOldRecordTest,
    ::testing::Values(
        // no kind stored: the constructed one stays
        SOldRecord{1, 0, 0x00102030, 0xFF405060, 4711, 0xFF405060, 0x40405060},
        // older command numbers
        SOldRecord{3, 32835, 0xFF000000, 0, 32905, 0xFF000000, 0x40000000},
        SOldRecord{3, 32850, 0xFF000000, 0, 33002, 0xFF000000, 0x40000000},
        SOldRecord{3, 32999, 0xFF000000, 0, 32999, 0xFF000000, 0x40000000},
        // offsets from 32900
        SOldRecord{4, 20, 0xFF000000, 0xFF000000, 32920, 0xFF000000, 0x00000000},
        // version 2: the frame takes the background
        SOldRecord{2, 32910, 0x00AABBCC, 0x40123456, 32910, 0xFF123456, 0x40123456},
        // the old light-green default background
        SOldRecord{5, 20, 0xFF000000, 0xFF7AFD7A, 32920, 0xFF000000, 0x407AFD7A},
        // version 9: an opaque background was the transparent one
        SOldRecord{9, 20, 0x00010203, 0xFF112233, 32920, 0xFF010203, 0x00112233},
        // the current version keeps everything
        SOldRecord{10, 20, 0x80010203, 0xFF112233, 32920, 0x80010203, 0xFF112233},
        // an unknown kind is kept
        SOldRecord{10, 777, 0xFF000000, 0, 33677, 0xFF000000, 0}));

TEST(PageItemTest, SimpleFrameRoundTripsAndExportsNode1005)
{
    CPanelPage_Item item;
    item.SetItemKind(eePageItem_SimpleFrame);
    item.SetRect({1, 2, 300, 40});
    item.SetFrameColor(MakeOpaque(0x0000FF));
    item.SetBackgroundColor(WithOpacity(0x00FF00, 0x40));
    item.SetScriptText("Attached = Signal(\"Cam 1\")");
    item.SetVisibleInGroup(true);
    const auto loaded = RoundTrip(item);
    EXPECT_EQ(Exports(*loaded), Exports(item));
    EXPECT_EQ(loaded->GetScriptText(), item.GetScriptText());
    EXPECT_TRUE(loaded->IsVisibleInGroup());
    // kind 33001 (0x80E9), rectangle, frame, background; once static, once for the context
    const std::string exported = Exports(item);
    // Numbers are little-endian: 300 is 0x12C and appears as 2C010000. Colours follow the same
    // order, so the opacity comes last: 0x4000FF00 is written as 00FF0040.
    const std::string node = "{2101[E9800000] 2012[01000000020000002C01000028000000] 2111[FF0000FF] 2112[00FF0040] }";
    const size_t first = exported.find(node);
    ASSERT_NE(first, std::string::npos) << exported;
    // Searching from one past the first match finds the second copy, which proves that the context
    // export repeats the static node byte for byte.
    EXPECT_NE(exported.find(node, first + 1), std::string::npos) << "the context export is the static one";
    EXPECT_EQ(exported.substr(exported.find("1005"), 4), "1005");
}

TEST(PageItemTest, CopyTakesOnlyItemsOfItsClass)
{
    CPanelPageItem_Text source;
    source.SetItemKind(eePageItem_Text);
    source.SetRect({0, 0, 50, 20});
    source.SetText("Studio 3");
    source.SetScriptText("x");
    CPanelPageItem_Text copy;
    // The cast selects the overload that takes a CObject. It checks the class at run time and
    // returns the target on success or null on a mismatch.
    EXPECT_EQ(copy.CopyFrom(static_cast<const CObject*>(&source)), &copy);
    EXPECT_EQ(copy.GetText(), "Studio 3");
    EXPECT_EQ(copy.GetScriptText(), "x");

    CPanelPageItem_Image other;
    other.SetRect({5, 5, 6, 6});
    // An image is no base of a text item, so the copy is refused before the rectangle is touched.
    // The base item below accepts the same source, because a text item is also a base item.
    EXPECT_EQ(other.CopyFrom(static_cast<const CObject*>(&source)), nullptr);
    EXPECT_EQ(other.GetRect(), (SPanelRect{5, 5, 6, 6})) << "nothing changed";

    CPanelPage_Item base;
    EXPECT_EQ(base.CopyFrom(static_cast<const CObject*>(&source)), &base) << "a derived item copies into its base";
    EXPECT_EQ(base.GetRect(), source.GetRect());
}

TEST(PageItemTest, DisplayNameWithoutPageIsUnknownTwice)
{
    CPanelPage_Item item;
    EXPECT_EQ(item.GetDisplayName(), "<Unknown>, <Unknown>");
}

TEST(PageItemTest, RuntimeFlagsCountAChangeOnlyWhenTheyChange)
{
    CPanelPage_Item item;
    // A new item is already visible and enabled, so setting both to true must not count. The two
    // real changes afterwards add one each.
    const uint32_t before = item.GetChangeCount();
    item.SetRuntimeVisible(true);
    item.SetRuntimeEnabled(true);
    EXPECT_EQ(item.GetChangeCount(), before);
    item.SetRuntimeVisible(false);
    item.SetRuntimeEnabled(false);
    EXPECT_EQ(item.GetChangeCount(), before + 2);
}

// --- text, image, edit control, box text ------------------------------------------------------------

TEST(PageItemTextTest, ExportsTheConfiguredTextAndFont)
{
    CPanelPageItem_Text text;
    text.SetItemKind(eePageItem_Text);
    text.SetRect({0, 0, 200, 24});
    text.SetText("Studio 3");
    text.SetFont("Arial", true, false);
    text.SetAlignment(6);
    text.SetTextColor(MakeOpaque(0x00FFFF));
    const auto loaded = RoundTrip(text);
    EXPECT_EQ(Exports(*loaded), Exports(text));

    CExpress tree;
    auto* root = new CExpressNode(&tree, 0x1000, 0u);
    loaded->BuildExpressForContext(root, nullptr);
    // The index 0 below relies on this check: the export must have added exactly one child to the
    // root.
    ASSERT_EQ(root->GetChildren().size(), 1u) << "no static export";
    const auto& node = dynamic_cast<const CExpressNode&>(*root->GetChildren()[0]);
    EXPECT_EQ(node.GetTag(), 0x1015);
    EXPECT_EQ(TextOf(Find(node, 0x211D)), "Studio 3");
    EXPECT_EQ(TextOf(Find(node, 0x21A4)), "-24,,,,700,0,,,,,,,,\"Arial\"");
}

TEST(PageItemTextTest, EmptyTextExportsEmpty)
{
    CPanelPageItem_Text text;
    // Runs the update with no text configured, so that the export is tested after an update that
    // had nothing to work on.
    text.UpdateText();
    CExpress tree;
    auto* root = new CExpressNode(&tree, 0x1000, 0u);
    text.BuildExpressForContext(root, nullptr);
    const auto& node = dynamic_cast<const CExpressNode&>(*root->GetChildren()[0]);
    EXPECT_EQ(TextOf(Find(node, 0x211D)), "");
}

struct SImageRecord
{
    // The stored byte is written from version 2 on, but decides the result from version 4 on.
    // Versions 1 to 3 must report true although their rows hold 0.
    uint8_t version;
    uint8_t storedDpi;
    bool dpi;
};

class PageItemImageRecordTest : public ::testing::TestWithParam<SImageRecord>
{
};

TEST_P(PageItemImageRecordTest, OlderRecordsAdjustForDpi)
{
    const SImageRecord& c = GetParam();
    CPanelPage_Item base;
    // An image record begins with a complete base record, followed by its own version byte. The
    // base part is written by the current code; the image part alone is in the old layout.
    const std::string bytes = archive_test::Build([&](CxArchive& ar) {
        base.Serialize(ar);
        ar << c.version << std::string("logo.png") << int32_t{2} << int32_t{-1};
        if (c.version >= 2)
            ar << int32_t{3} << c.storedDpi;
        if (c.version >= 3)
            ar.WriteRsn(RSN());  // no attachment
    });
    CPanelPageItem_Image image;
    archive_test::Load(bytes, [&](CxArchive& ar) { image.Serialize(ar); });
    EXPECT_EQ(image.GetDpiAdjustment(), c.dpi);
    EXPECT_EQ(image.GetPicture(), "logo.png");
}

INSTANTIATE_TEST_SUITE_P(Versions, PageItemImageRecordTest,
                         ::testing::Values(SImageRecord{1, 0, true}, SImageRecord{2, 0, true},
                                           SImageRecord{3, 0, true}, SImageRecord{4, 0, false},
                                           SImageRecord{4, 1, true}));

TEST(PageItemImageTest, SendsTheSecondLineAndOnlySafeNamesGetAResource)
{
    // The sent name is the text after the line break, or the whole text when there is none. A name
    // with a path separator, or "..", is still sent as text but gets no resource number.
    struct
    {
        const char* picture;
        const char* sent;
        bool resource;
    } cases[] = {
        {"Logo\nlogo.png", "logo.png", true},
        {"plain.png", "plain.png", true},
        {"Logo\n../secret.png", "../secret.png", false},
        {"sub/dir.png", "sub/dir.png", false},
        {"sub\\dir.png", "sub\\dir.png", false},
        {"/etc/passwd", "/etc/passwd", false},
        {"..", "..", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.picture);
        CPanelPageItem_Image image;
        image.SetPicture(c.picture);
        const auto loaded = RoundTrip(image);
        EXPECT_EQ(loaded->GetPicture(), c.picture);
        CExpress tree;
        auto* root = new CExpressNode(&tree, 0x1000, 0u);
        loaded->BuildExpressForContext(root, nullptr);
        const auto& node = dynamic_cast<const CExpressNode&>(*root->GetChildren()[0]);
        EXPECT_EQ(node.GetTag(), 0x1013);
        EXPECT_EQ(TextOf(Find(node, 0x215C)), c.sent);
        // The tag 0x215C occurs twice in the node: first as the plain name, then as a node holding
        // the resource data. Index 1 asks for the second.
        const auto* file = dynamic_cast<const CExpressNode*>(Find(node, 0x215C, 1));
        ASSERT_NE(file, nullptr);
        const CExpressElement* number = Find(*file, 0x2197);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->GetPayload().empty(), !c.resource) << "resource number 0 has an empty payload";
        EXPECT_EQ(Find(*file, 0x2193) != nullptr, c.resource);
    }
}

TEST(PageItemEditControlTest, RoundTripsItsFlags)
{
    CPanelPageItem_EditControl edit;
    edit.SetRect({0, 0, 80, 20});
    edit.SetReadOnly(true);
    edit.SetShowParameterName(true);
    const auto loaded = RoundTrip(edit);
    const std::string exported = Exports(*loaded);
    EXPECT_EQ(exported, Exports(edit));
    EXPECT_NE(exported.find("1014"), std::string::npos);
    // The search string contains the blanks that the outline puts between children, so the three
    // elements must be neighbours in just this order.
    EXPECT_NE(exported.find("400B[01] 402B[00] 402C[01]"), std::string::npos) << exported;
}

TEST(PageItemBoxTextTest, PresetsPerToolAndTheAudioBoxKeepsItsSize)
{
    struct
    {
        int32_t kind;
        uint32_t flags;
        const char* caption;
    } cases[] = {{33002, 5, "This is a text"},  {33005, 53, "This is a text"}, {33011, 50, "This is a text"},
                 {32908, 16, ""},               {33013, 0, ""},                {32906, 512, "Audio-Stream"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        // The 10 by 10 rectangle is below the minimum of the audio box, so the size check further
        // down can tell a box that was enlarged from one that kept its size.
        CPanelPageItem_BoxText box(nullptr, {0, 0, 10, 10}, c.kind);
        EXPECT_EQ(box.GetLayoutFlags(), c.flags);
        EXPECT_EQ(box.GetCaption(), c.caption);
        EXPECT_TRUE(box.IsVisibleInGroup());
        EXPECT_EQ(box.GetRect().Width() >= 40 && box.GetRect().Height() >= 64, c.kind == 32906);
    }
    CPanelPageItem_BoxText audio(nullptr, {0, 0, 100, 100}, eePageItem_AudioLevelMeter);
    audio.SetItemRect({5, 5, 15, 15});
    // The top left corner stays and the other one moves: 5 + 40 = 45 and 5 + 64 = 69, although 10
    // by 10 was asked for.
    EXPECT_EQ(audio.GetRect(), (SPanelRect{5, 5, 45, 69}));
    std::unique_ptr<CPanelPage_Item> tool(CreatePageItemForTool(nullptr, {0, 0, 10, 10}, eePageItem_AudioLevelMeter));
    EXPECT_NE(DynamicDowncast<CPanelPageItem_PeakMeter>(tool.get()), nullptr) << "the audio tool makes a peak meter";
}

TEST(PageItemBoxTextTest, RoundTripsAndExportsTheSecondTextTwice)
{
    CPanelPageItem_BoxText box(nullptr, {0, 0, 300, 100}, 33003);
    box.SetCaption("Sources");
    box.SetTextColor(MakeOpaque(0x123456));
    const auto loaded = RoundTrip(box);
    EXPECT_EQ(Exports(*loaded), Exports(box));
    CExpress tree;
    auto* root = new CExpressNode(&tree, 0x1000, 0u);
    loaded->ExportExpress(root);
    const auto& node = dynamic_cast<const CExpressNode&>(*root->GetChildren()[0]);
    EXPECT_EQ(node.GetTag(), 0x1006);
    // Index 1 asks for the second element with this tag, so one occurrence would not be enough.
    EXPECT_NE(Find(node, 0x2110, 1), nullptr);
    EXPECT_EQ(TextOf(Find(node, 0x211D)), "Sources");
}

TEST(PageItemBoxTextTest, OldRecordsMakeTheirColoursOpaque)
{
    CPanelPage_Item base;
    base.SetFrameColor(MakeOpaque(0x000001));
    const std::string bytes = archive_test::Build([&](CxArchive& ar) {
        base.Serialize(ar);
        // The order is version, caption, flags, text colour, frame and background. Text and frame
        // gain full opacity, 00ABCDEF becoming FFABCDEF, whereas the background goes the other
        // way, from FF010101 to 00010101. The frame of the base record read before is replaced by
        // the one stored here.
        ar << uint8_t{4} << std::string("Old") << uint32_t{16} << uint32_t{0x00FFFFFF} << uint32_t{0x00ABCDEF}
           << uint32_t{0xFF010101};
    });
    CPanelPageItem_BoxText box;
    archive_test::Load(bytes, [&](CxArchive& ar) { box.Serialize(ar); });
    EXPECT_EQ(box.GetCaption(), "Old");
    EXPECT_EQ(box.GetLayoutFlags(), 16u);
    EXPECT_EQ(box.GetTextColor(), 0xFFFFFFFFu);
    EXPECT_EQ(box.GetFrameColor(), 0xFFABCDEFu);
    EXPECT_EQ(box.GetBackgroundColor(), 0x00010101u);
}

}  // namespace
