#pragma once

// Test-only: a PNG snapshot of a widget for people to look at. Written to
// "<test temp folder>/morvantis-snapshots/<name>.png" (kept after the test), then checked with
// pngcheck and with Debian's Python imaging library; nothing compares its pixels. Printed pages
// are read back with poppler-utils (pdfinfo, pdftotext).

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "core/test_support.h"

namespace snapshot_test {

/// The folder the snapshots go to.
inline std::filesystem::path Folder()
{
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "morvantis-snapshots";
    std::filesystem::create_directories(folder);
    return folder;
}

/// Writes `image` as `name`.png and checks the file; returns its path (empty on failure, with a
/// test failure recorded). The picture is written and checked under a name of this process's own
/// and then renamed, so another test program writing the same snapshot at the same time (two
/// builds' tests on one machine) never reads a half-written file.
inline std::string SaveImage(const QImage& image, const std::string& name)
{
    const std::string path = (Folder() / (name + ".png")).string();
    const std::string written = path + "." + std::to_string(::getpid()) + ".part";
    if (image.isNull() || !image.save(QString::fromStdString(written), "PNG"))
    {
        ADD_FAILURE() << "snapshot " << name << " not written";
        return {};
    }
    // The path is ours (test temp folder plus a fixed name), so it is safe in a command line.
    EXPECT_EQ(std::system(("pngcheck -q '" + written + "' >/dev/null").c_str()), 0) << "pngcheck " << written;
    EXPECT_EQ(std::system(("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                           "im = Image.open(sys.argv[1]); im.verify(); "
                           "im = Image.open(sys.argv[1]); im.load(); sys.exit(0 if min(im.size) > 0 else 1)' '" +
                           written + "'")
                              .c_str()),
              0)
        << "PIL " << written;
    std::error_code error;
    std::filesystem::rename(written, path, error);
    EXPECT_FALSE(error) << "snapshot " << name << " not renamed: " << error.message();
    return path;
}

/// A snapshot of `widget` (QWidget::grab) as `name`.png.
inline std::string Save(QWidget& widget, const std::string& name)
{
    return SaveImage(widget.grab().toImage(), name);
}

/// Pages, the first page's size in points and the text of a PDF as poppler-utils read them.
struct SPdfFacts
{
    int pages = 0;
    double width = 0;
    double height = 0;
    std::string text;
};

inline SPdfFacts ReadPdf(const std::string& path)
{
    SPdfFacts facts;
    int status = -1;
    const std::string info = test_support::RunProgram({"/usr/bin/pdfinfo", path}, status);
    EXPECT_EQ(status, 0) << "pdfinfo " << path << ": " << info;
    std::smatch match;
    if (std::regex_search(info, match, std::regex(R"(Pages:\s+(\d+))")))
        facts.pages = std::stoi(match[1]);
    if (std::regex_search(info, match, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)")))
    {
        facts.width = std::stod(match[1]);
        facts.height = std::stod(match[2]);
    }
    facts.text = test_support::RunProgram({"/usr/bin/pdftotext", "-layout", path, "-"}, status);
    EXPECT_EQ(status, 0) << "pdftotext " << path;
    return facts;
}

}  // namespace snapshot_test
