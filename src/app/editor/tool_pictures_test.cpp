/*
 * Checks the pictures of the tool bar and palette commands by drawing them and looking at the
 * pixels. The command list is gathered from the main tool bar and three palettes, so a command
 * added there is tested without a change here. The tests ask that each command has a visible
 * picture, that the compiled pictures and the names in use match, that main bar pictures differ,
 * and that a desktop theme's icon goes before the built-in one.
 */
#include "ui/controls/tool_pictures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <string>

#include "app/editor/editor_test_support.h"
#include "app/editor/main_frame.h"
#include "ui/controls/palette_tools.h"

namespace tool_pictures_test {

/// Every command of the main tool bar and of the palettes, with its tool tip.
std::map<uint32_t, std::string> BarCommands()
{
    // Keyed by command, so one that stands in several bars is tested once, with the tool tip read
    // last. Entries with command 0 are left out.
    std::map<uint32_t, std::string> commands;
    for (const SToolBarEntry& entry : GetMainToolBar())
        if (entry.command)
            commands[entry.command] = entry.toolTip;
    for (int bar : {kPaletteButtons, kPaletteDraw, kPaletteWallTools})
        for (uint32_t command : PaletteCommands(bar))
            commands[command] = PaletteToolTip(command);
    return commands;
}

/// How many pixels of `image` are not fully transparent.
int InkedPixels(const QImage& image)
{
    int inked = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            inked += qAlpha(argb.pixel(x, y)) > 0 ? 1 : 0;
    return inked;
}

TEST(ToolPicturesTest, EveryBarCommandHasADrawnPictureAtBothSizes)
{
    editor_test::App();
    std::string missing;
    for (const auto& [command, tip] : BarCommands())
    {
        const QIcon picture = CommandPicture(command);
        // An eighth of the area must be inked: 32 of 256 pixels at size 16, 72 of 576 at size 24.
        for (int size : {16, 24})
        {
            const QImage image = picture.pixmap(size, size).toImage();
            // A picture that the SVG engine could not read comes out empty or blank.
            if (image.size() != QSize(size, size) || InkedPixels(image) < size * size / 8)
            {
                missing += std::to_string(command) + " \"" + tip + "\" at " + std::to_string(size) + " px; ";
                // One size is enough to report the command, so it is listed once.
                break;
            }
        }
    }
    EXPECT_EQ(missing, "") << "commands that still show a two-letter tile";
}

TEST(ToolPicturesTest, CompiledPicturesAreExactlyTheNamedOnes)
{
    editor_test::App();
    std::set<std::string> named;
    for (const auto& [command, tip] : BarCommands())
        if (const char* name = CommandPictureName(command))
            named.insert(std::string(name) + ".svg");
    std::set<std::string> compiled;
    for (QDirIterator it(":/pictures"); it.hasNext();)
        compiled.insert(QFileInfo(it.next()).fileName().toStdString());
    // Comparing the sets for equality catches both directions: a file without a command and a name
    // without a file.
    EXPECT_EQ(compiled, named) << "a picture no command shows, or a name without its file";
    EXPECT_EQ(CommandPictureName(12345), nullptr);
    EXPECT_TRUE(CommandPicture(12345).isNull());
    EXPECT_TRUE(CommandPicturePath(12345).isEmpty());
}

TEST(ToolPicturesTest, MainBarPicturesTellTheirCommandsApart)
{
    editor_test::App();
    std::map<QByteArray, uint32_t> seen;
    for (const SToolBarEntry& entry : GetMainToolBar())
    {
        if (!entry.command)
            continue;
        // One common format makes equal pictures equal byte for byte. A row has 24 * 4 = 96 bytes
        // and so no padding that could differ.
        const QImage image = CommandPicture(entry.command).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
        const QByteArray pixels(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        // With equal pixels `emplace` adds nothing and `at` points to the earlier command, which
        // the message names.
        const auto [at, added] = seen.emplace(pixels, entry.command);
        EXPECT_TRUE(added) << entry.command << " \"" << entry.toolTip << "\" looks like " << at->second;
    }
}

TEST(ToolPicturesTest, StandardCommandsTakeTheDesktopThemesIconFirst)
{
    editor_test::App();
    // A one-icon theme: it has "document-new" and nothing else.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath("probe/24x24/actions"));
    QFile index(root.filePath("probe/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=probe\nDirectories=24x24/actions\n\n[24x24/actions]\nSize=24\nType=Fixed\n");
    index.close();
    QImage red(24, 24, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(root.filePath("probe/24x24/actions/document-new.png")));

    // Search paths and theme name hold for the whole process, so they are kept here and put back
    // before the first check.
    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({root.path()});
    QIcon::setThemeName("probe");
    // Drawn into images while the probe theme is set; the checks below then no longer depend on
    // the theme.
    const QImage themed = CommandPicture(57600).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    // Loaded straight from the picture's path, which goes past the theme and gives the built-in
    // picture to compare with.
    const QImage ours = QIcon(CommandPicturePath(57600)).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage open = CommandPicture(57601).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage oursOpen = QIcon(CommandPicturePath(57601)).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage matrix = CommandPicture(23614).pixmap(24, 24).toImage();
    QIcon::setThemeName(theme);
    QIcon::setThemeSearchPaths(paths);

    EXPECT_EQ(themed.pixel(12, 12), qRgb(255, 0, 0)) << "the theme's document-new";
    EXPECT_NE(themed, ours);
    EXPECT_EQ(open, oursOpen) << "the theme has no document-open: ours";
    EXPECT_FALSE(matrix.isNull()) << "a command of our own needs no theme";
    EXPECT_STREQ(CommandThemeName(57603), "document-save");
    EXPECT_STREQ(CommandThemeName(57637), "edit-paste");
    EXPECT_EQ(CommandThemeName(23614), nullptr);
}

}  // namespace tool_pictures_test
