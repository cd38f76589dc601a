/*
 * Checks the sort key coding, the header's text and arrow geometry, the drawn header and the
 * cutting of image strips. The rules test works on plain numbers, while the other two call
 * editor_test::App() first, since Qt's widgets and pixmaps need an application. The header test
 * asserts just the key it reads back; the arrow itself goes into a saved snapshot.
 */
#include "ui/controls/header_ctrl.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>

#include "app/editor/editor_test_support.h"
#include "ui/controls/snapshot_test_support.h"

namespace header_ctrl_test {

TEST(HeaderRulesTest, SortKeysAndGeometry)
{
    EXPECT_EQ(DecodeSortKey(0x80000002u), (SSortKey{2, false}));
    EXPECT_EQ(DecodeSortKey(2), (SSortKey{2, true}));
    // Columns from 0 up survive the round trip, since they fit in the 31 bits below the order
    // flag.
    for (const SSortKey key : {SSortKey{0, true}, SSortKey{7, false}, SSortKey{123456, true}})
        EXPECT_EQ(DecodeSortKey(EncodeSortKey(key)), key);
    const SScreenRect item{100, 0, 200, 20};
    EXPECT_EQ(HeaderTextRect(item, 6, false, false), (SScreenRect{106, 0, 194, 20}));
    // The right edge is 200 - 18 - 6 = 176, clear of the arrow, which reaches left to about 183.
    EXPECT_EQ(HeaderTextRect(item, 6, true, false), (SScreenRect{106, 0, 176, 20})) << "3 x o narrower";
    EXPECT_EQ(HeaderTextRect(item, 6, false, true), (SScreenRect{107, 2, 195, 20}));
    const std::vector<SArrowLine> up = SortArrowLines(item, 6, true);
    ASSERT_EQ(up.size(), 3u);
    EXPECT_EQ(up[0], (SArrowLine{188, 5, 191, 14, true}));
    EXPECT_EQ(up[2].highlight, false);
    const std::vector<SArrowLine> down = SortArrowLines(item, 6, false);
    EXPECT_EQ(down[0], (SArrowLine{191, 5, 187, 15, true}));
}

TEST(HeaderCtrlTest, SortedColumnGetsItsArrow)
{
    editor_test::App();
    QStandardItemModel model(3, 3);
    model.setHorizontalHeaderLabels({"Name", "Label", "A rather long heading for a column"});
    model.setHeaderData(1, Qt::Horizontal, int(Qt::AlignRight), Qt::TextAlignmentRole);
    QTableView table;
    auto* header = new CHeaderCtrlEx(&table);
    table.setHorizontalHeader(header);
    table.setModel(&model);
    table.resize(420, 120);
    // Sections exist once the model is set, so their widths come after setModel.
    header->resizeSection(0, 120);
    header->resizeSection(2, 120);
    header->SetSortKey(0x80000001u);
    EXPECT_EQ(header->GetSortKey(), (SSortKey{1, false}));
    table.show();
    snapshot_test::Save(table, "header_sorted_descending");
}

TEST(ImageListTest, StripsMasksAndCommands)
{
    editor_test::App();
    CImageListEx clear;
    // The images are cut before the commands are looked up, so a false result can still leave both
    // pictures.
    EXPECT_FALSE(clear.CreateFromBitmap(557, 16)) << "no tool bar of that id";
    EXPECT_EQ(clear.GetImageCount(), 2) << "but the images are there";
    EXPECT_TRUE(clear.GetCommands().empty());

    CImageListEx lights;
    // The strip is 140 pixels wide, ten images of 14; it has no alpha channel, so the mask decides
    // what turns transparent.
    lights.CreateFromBitmap(598, 14);
    ASSERT_EQ(lights.GetImageCount(), 10);
    EXPECT_EQ(lights.GetImage(6).toImage().pixelColor(7, 7).alpha(), 0) << "the mask colour is transparent";
    EXPECT_GT(lights.GetImage(2).toImage().pixelColor(7, 7).alpha(), 0);

    // A strip with the tool bar of its id: images by command.
    QImage strip(6 * 16, 16, QImage::Format_RGB32);
    strip.fill(QColor::fromRgb(kImageMaskColour));
    CImageListEx tools;
    ASSERT_TRUE(tools.CreateFromImage(strip, 16));
    EXPECT_EQ(tools.GetImageCount(), 6);
    EXPECT_EQ(tools.IndexOfCommand(22912), -1) << "no commands for a bare strip";
    EXPECT_FALSE(tools.CreateFromImage(QImage(), 16));
    // 200 exceeds the strip's 96 pixels, so not one image fits.
    EXPECT_FALSE(tools.CreateFromImage(strip, 200));
    QImage target(40, 40, QImage::Format_ARGB32);
    QPainter painter(&target);
    EXPECT_FALSE(lights.DrawByCommand(painter, 12345, QPoint(0, 0)));
}

}  // namespace header_ctrl_test
