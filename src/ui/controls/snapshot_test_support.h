#pragma once

// Test-only: a PNG snapshot of a widget for people to look at. Written to
// "<test temp folder>/morvantis-snapshots/<name>.png" (kept after the test), then checked with
// pngcheck and with Debian's Python imaging library; nothing compares its pixels.

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace snapshot_test {

/// The folder the snapshots go to.
inline std::filesystem::path Folder()
{
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "morvantis-snapshots";
    std::filesystem::create_directories(folder);
    return folder;
}

/// Writes `image` as `name`.png and checks the file; returns its path (empty on failure, with a
/// test failure recorded).
inline std::string SaveImage(const QImage& image, const std::string& name)
{
    const std::string path = (Folder() / (name + ".png")).string();
    if (image.isNull() || !image.save(QString::fromStdString(path), "PNG"))
    {
        ADD_FAILURE() << "snapshot " << name << " not written";
        return {};
    }
    // The path is ours (test temp folder plus a fixed name), so it is safe in a command line.
    EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0) << "pngcheck " << path;
    EXPECT_EQ(std::system(("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                           "im = Image.open(sys.argv[1]); im.verify(); "
                           "im = Image.open(sys.argv[1]); im.load(); sys.exit(0 if min(im.size) > 0 else 1)' '" +
                           path + "'")
                              .c_str()),
              0)
        << "PIL " << path;
    return path;
}

/// A snapshot of `widget` (QWidget::grab) as `name`.png.
inline std::string Save(QWidget& widget, const std::string& name)
{
    return SaveImage(widget.grab().toImage(), name);
}

}  // namespace snapshot_test
