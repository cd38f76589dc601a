// Browser, map and media-player items: records, exports (the map's file name and resource) and
// the editor placeholders.
#include "panels/model/content_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/express.h"
#include "model/archive_round_trip_test_support.h"

namespace {

// Stores the item and loads the bytes into a default-constructed T. A field that the record leaves
// out comes back with its default, so checks on the returned copy test the record and not the
// original.
template <class T>
std::unique_ptr<T> ContentRoundTrip(T& item)
{
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { item.Serialize(ar); });
    auto loaded = std::make_unique<T>();
    archive_test::Load(bytes, [&](CxArchive& ar) { loaded->Serialize(ar); });
    return loaded;
}

/// The node the item exported.
struct SContentExport
{
    // `node` points into this tree, so it may be used only while the export object lives.
    CExpress tree;
    const CExpressNode* node = nullptr;
    explicit SContentExport(CPanelPage_Item& item)
    {
        auto* root = new CExpressNode(&tree, 0x1000, 0u);
        item.ExportExpress(root);
        // at() throws when the item exported nothing, and the cast leaves null when the first
        // child is a plain element and not a node.
        node = dynamic_cast<const CExpressNode*>(root->GetChildren().at(0).get());
    }
    std::vector<uint16_t> Tags() const
    {
        std::vector<uint16_t> tags;
        for (const auto& child : node->GetChildren())
            tags.push_back(child->GetTag());
        return tags;
    }
    const CExpressElement* At(size_t i) const { return node->GetChildren().at(i).get(); }
    std::string TextAt(size_t i) const
    {
        // The payload is read as a C string up to its first zero byte, so this suits text elements
        // only. An empty payload has no terminator to stop at and is answered separately.
        const std::vector<uint8_t>& payload = At(i)->GetPayload();
        return payload.empty() ? std::string() : std::string(reinterpret_cast<const char*>(payload.data()));
    }
};

TEST(ContentItemsTest, TheBrowserKeepsBothUrlsAndItsFourOptions)
{
    CPanelPageItem_Browser browser;
    browser.SetItemKind(eePageItem_Browser);
    browser.SetRect({10, 20, 410, 320});
    browser.SetUrls("http://studio.local/", "http://studio.local/rundown");
    // Only the second option is false, so a record or export that swapped it with one of the
    // others would fail below.
    browser.SetOptions(true, false, true, true);
    const auto loaded = ContentRoundTrip(browser);
    EXPECT_EQ(loaded->GetBaseUrl(), "http://studio.local/");
    EXPECT_EQ(loaded->GetInitialUrl(), "http://studio.local/rundown");
    EXPECT_TRUE(loaded->IsShowUrl());
    EXPECT_FALSE(loaded->IsEditUrl());
    EXPECT_TRUE(loaded->IsShowNavigation());
    EXPECT_TRUE(loaded->IsPersistent());

    // The loaded copy is exported, not the original, so these values have passed through both the
    // record and the export.
    const SContentExport exported(*loaded);
    EXPECT_EQ(exported.node->GetTag(), 0x1010);
    // The first four tags are the shared ones from BeginItemNode; the browser's own values
    // therefore start at index 4.
    EXPECT_EQ(exported.Tags(), (std::vector<uint16_t>{0x2101, 0x2012, 0x2111, 0x2112, 0x217E, 0x217F, 0x401A, 0x401B,
                                                      0x401C, 0x401D}));
    EXPECT_EQ(exported.TextAt(4), "http://studio.local/rundown") << "the initial URL first";
    EXPECT_EQ(exported.TextAt(5), "http://studio.local/");
    EXPECT_EQ(exported.At(6)->GetPayload(), std::vector<uint8_t>{1});
    EXPECT_EQ(exported.At(7)->GetPayload(), std::vector<uint8_t>{0});
    // The rectangle starts at (10, 20): x is 10 + 4, and y is 20 + 4, 20 + 20 and 20 + 36.
    EXPECT_EQ(loaded->PlaceholderLines(),
              (std::vector<SPageItemCaption>{{14, 24, " Browser"}, {14, 40, "http://studio.local/"},
                                             {14, 56, "http://studio.local/rundown"}}));
}

TEST(ContentItemsTest, TheMapSendsItsFileNameAndShowsItsTitle)
{
    struct SCase
    {
        const char* text;
        const char* sent;
        const char* shown;
        bool resource;
    };
    // "Floor\n" has an empty second line, so all of the text, with its break, is sent. In the last
    // two cases the name still goes out as text, and only the resource is missing.
    const SCase cases[] = {
        {"Floor\nfloor.png", "floor.png", " Map: \"Floor\" ", true},
        {"floor.png", "floor.png", " Map: \"floor.png\" ", true},
        {"Floor\n", "Floor\n", " Map: \"Floor\" ", true},
        {"", "", " Map: \"<unknown>\" ", false},
        {"Floor\n../../etc/passwd", "../../etc/passwd", " Map: \"Floor\" ", false},
        {"Floor\n/etc/passwd", "/etc/passwd", " Map: \"Floor\" ", false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        CPanelPageItem_Map map;
        map.SetItemKind(eePageItem_Map);
        map.SetMapText(c.text);
        const auto loaded = ContentRoundTrip(map);
        EXPECT_EQ(loaded->GetMapText(), c.text);
        EXPECT_EQ(loaded->PlaceholderLines().at(0).text, c.shown);
        const SContentExport exported(*loaded);
        EXPECT_EQ(exported.node->GetTag(), 0x100B);
        // The tag 0x214C appears twice, first as the name's text and then as the node of the
        // resource. This must be an ASSERT, because the checks below rely on index 5; a failure
        // also ends the test before the remaining cases.
        ASSERT_EQ(exported.Tags(), (std::vector<uint16_t>{0x2101, 0x2012, 0x2111, 0x2112, 0x214C, 0x214C}));
        EXPECT_EQ(exported.TextAt(4), c.sent);
        const auto* file = dynamic_cast<const CExpressNode*>(exported.At(5));
        ASSERT_NE(file, nullptr);
        ASSERT_GE(file->GetChildren().size(), 1u);
        EXPECT_EQ(file->GetChildren()[0]->GetTag(), 0x2197);
        // The 0x2197 element is there in each case; without a resource its payload is empty.
        EXPECT_EQ(file->GetChildren()[0]->GetPayload().empty(), !c.resource);
        EXPECT_EQ(file->GetChildren().size(), c.resource ? 2u : 1u) << "the file time only with a resource";
    }
}

TEST(ContentItemsTest, AVersionZeroMapRecordHasNoTextAndTheMediaPlayerOnlyItsBase)
{
    // The record is put together by hand from a base item and a version byte of 0, because the
    // map's own Serialize writes version 1.
    const std::string bytes = archive_test::Build([](CxArchive& ar) {
        CPanelPage_Item base;
        base.SetItemKind(eePageItem_Map);
        base.Serialize(ar);
        ar << uint8_t{0};
    });
    CPanelPageItem_Map map;
    // A text set before loading makes it visible that Serialize clears it; a new item would be
    // empty anyway.
    map.SetMapText("kept?");
    archive_test::Load(bytes, [&](CxArchive& ar) { map.Serialize(ar); });
    EXPECT_EQ(map.GetMapText(), "");

    CPanelPageItem_MediaPlayer player;
    player.SetItemKind(eePageItem_MediaPlayer);
    player.SetRect({0, 0, 320, 240});
    const auto loaded = ContentRoundTrip(player);
    EXPECT_EQ(loaded->GetRect(), (SPanelRect{0, 0, 320, 240}));
    const SContentExport exported(*loaded);
    EXPECT_EQ(exported.node->GetTag(), 0x100E);
    // The media player adds nothing of its own, so just the four shared tags remain.
    EXPECT_EQ(exported.Tags(), (std::vector<uint16_t>{0x2101, 0x2012, 0x2111, 0x2112}));
    EXPECT_EQ(loaded->PlaceholderLines(), (std::vector<SPageItemCaption>{{4, 4, " Media Player"}}));
}

}  // namespace
