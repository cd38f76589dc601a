// The README and the pages under docs/ link to each other: every relative link names a file of
// the tree, and every "#anchor" a heading of the page it points into.
#include <gtest/gtest.h>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "core/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The anchor a Markdown renderer gives a heading: lower case, punctuation other than '-' and '_'
// dropped, blanks as '-'.
std::string AnchorOf(const std::string& heading)
{
    // Each blank gives its own '-', so runs are not merged: "Start & stop" loses the '&' and
    // becomes "start--stop".
    std::string anchor;
    for (unsigned char c : heading)
    {
        // Bytes from 0x80 up are kept so that UTF-8 letters survive. The loop variable is unsigned
        // because isalnum and tolower are undefined for negative values.
        if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)
            anchor += static_cast<char>(std::tolower(c));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

// Headings with equal anchors collapse into one entry of the set, so a lookup counts 0 or 1.
std::set<std::string> AnchorsOf(const fs::path& file)
{
    std::set<std::string> anchors;
    std::istringstream lines(ReadText(file));
    std::string line;
    bool inCode = false;
    while (std::getline(lines, line))
    {
        // A fence line toggles the state, which keeps '#' lines inside code blocks, such as shell
        // comments, from counting as headings.
        if (line.rfind("```", 0) == 0)
            inCode = !inCode;
        if (inCode || line.rfind("#", 0) != 0)
            continue;
        // The '#' run must be followed by a blank: "## Ports" has its blank at index 2 and gives
        // "ports", while "#include" or a bare "##" gives nothing.
        const size_t text = line.find_first_not_of('#');
        if (text != std::string::npos && line[text] == ' ')
            anchors.insert(AnchorOf(line.substr(text + 1)));
    }
    return anchors;
}

// README.md comes first, then the .md files directly in docs; subfolders are not entered.
std::vector<fs::path> Pages(const fs::path& root)
{
    std::vector<fs::path> pages{root / "README.md"};
    for (const auto& entry : fs::directory_iterator(root / "docs"))
        if (entry.path().extension() == ".md")
            pages.push_back(entry.path());
    return pages;
}

}  // namespace

TEST(DocsLinks, EveryRelativeLinkAndAnchorResolves)
{
    const fs::path root = test_support::SourceDir();
    ASSERT_TRUE(fs::is_directory(root / "docs"));
    // Group 1 is the target between "](" and ")". Image links match as well, but a target followed
    // by a quoted title does not, since blanks are excluded.
    const std::regex link(R"(\]\(([^)\s]+)\))");
    for (const fs::path& page : Pages(root))
    {
        // The regex iterators point into this string, so it has to stay a named variable for the
        // whole loop.
        const std::string text = ReadText(page);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it)
        {
            const std::string target = (*it)[1];
            if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 || target.rfind("mailto:", 0) == 0)
                continue;
            const size_t hash = target.find('#');
            // Without a '#', substr(0, npos) keeps the whole target. From a page in docs,
            // "../README.md#ports" splits at 12 and resolves to the root's README.md; a bare
            // "#ports" leaves the file empty and means the page itself.
            const std::string file = target.substr(0, hash);
            const fs::path resolved = file.empty() ? page : (page.parent_path() / file).lexically_normal();
            EXPECT_TRUE(fs::exists(resolved)) << page.filename() << " links to missing " << target;
            // A missing file is thus reported once, not again for its anchor, and directories are
            // not read as text.
            if (hash != std::string::npos && fs::is_regular_file(resolved))
                EXPECT_EQ(AnchorsOf(resolved).count(target.substr(hash + 1)), 1u)
                    << page.filename() << " links to " << target << ", a heading that page does not have";
        }
    }
}

TEST(DocsLinks, TheReadmeFitsOnAFewScreensAndLinksEveryPageUnderDocs)
{
    const fs::path root = test_support::SourceDir();
    const std::string readme = ReadText(root / "README.md");
    size_t lines = 0;
    for (char c : readme)
        lines += c == '\n';
    EXPECT_LE(lines, 220u);
    // The closing parenthesis is part of the searched text, so a link that carries an anchor does
    // not count as linking the page.
    for (const fs::path& page : Pages(root))
        if (page.filename() != "README.md")
            EXPECT_NE(readme.find("](docs/" + page.filename().string() + ")"), std::string::npos)
                << "README.md does not link " << page.filename();
}

TEST(DocsLinks, HeadingsGiveTheAnchorsARendererMakes)
{
    EXPECT_EQ(AnchorOf("Quick start (fresh Debian machine, as root)"), "quick-start-fresh-debian-machine-as-root");
    EXPECT_EQ(AnchorOf("Bounds and failures"), "bounds-and-failures");
    EXPECT_EQ(AnchorOf("Ports the program opens"), "ports-the-program-opens");
}
