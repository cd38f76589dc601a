/*
 * Runs the panel layout manager against real files: a test writes YAML into its own temporary
 * folder, has it scanned, then compares the registered definitions and the traced text with what
 * the file said. The manager's registry and options are static, so the fixture resets them around
 * each test. A definition is reached through its registration, looked up by key. Early tests scan
 * directly with Rescan; later ones go through RequestRescan and must wait for the completed scan
 * count before they look at the registry.
 */
#include "panels/panel_layout_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "comm/communication_service.h"
#include "core/test_support.h"

namespace panel_layout_manager_test {

using ::testing::HasSubstr;
using ::testing::Not;
using Definition = CPanel_LayoutManager::LayoutDefinition;

// Gives each test an empty registry and a folder of its own. Tests may rely on exact registration
// counts, and on ids starting at 1, only because of this.
class PanelLayoutTest : public ::testing::Test
{
protected:
    PanelLayoutTest()
    {
        // Registrations outlive a test because they are static. Without this reset a key from an
        // earlier test would add to the counts checked here.
        CPanel_LayoutManager::ResetForTesting();
        CPanel_LayoutManager::SOptions options;
        options.folder = m_Folder.Path();
        CPanel_LayoutManager::SetOptions(options);
    }
    ~PanelLayoutTest() override
    {
        // The reset alone does not put the options back: tests call ResetForTesting halfway and go
        // on scanning the same folder. The default options are therefore set explicitly, while
        // m_Folder still exists.
        CPanel_LayoutManager::SetOptions({});
        CPanel_LayoutManager::ResetForTesting();
    }

    // Replaces the whole file. Binary mode keeps the bytes as given, which the random input needs,
    // and the stream closes on return, so a scan started afterwards finds the complete text.
    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream out(m_Folder / name, std::ios::binary);
        out << text;
    }
    /// The definition registered under the key, or null (with a failure when there is no
    /// registration).
    std::shared_ptr<const Definition> DefinitionOf(const std::string& manufacturer, const std::string& name,
                                                   const std::string& variant = "")
    {
        // A key is manufacturer, name and variant joined by carriage returns. The last separator
        // stays when the variant is empty: "M", "Late" and "" give "M\rLate\r".
        const std::string key = CPanel_LayoutManager::MakeKey(manufacturer, name, variant);
        // Null has two meanings here. A missing registration also reports a failure, while a
        // registration that has no definition yet returns null quietly, which some tests expect.
        for (const auto& registration : CPanel_LayoutManager::GetRegistrations())
            if (registration->GetKey() == key)
                return registration->GetDefinition();
        ADD_FAILURE() << "no registration " << manufacturer << ", " << name << ", " << variant;
        return nullptr;
    }
    /// The trace of one rescan.
    std::string RescanTrace()
    {
        // Rescan does its work before it returns, so the capture needs to live only as long as
        // this call and holds the lines of this one scan.
        test_support::TraceCapture trace;
        CPanel_LayoutManager::Rescan();
        return trace.Text();
    }

    // As a member it exists before the constructor body passes on its path, and it is destroyed
    // only after the destructor body has taken that path out of the options.
    test_support::TempFolder m_Folder{"morvantis-layouts"};
};

// --- the Part's cases -----------------------------------------------------------------------------

TEST_F(PanelLayoutTest, ButtonAndLampMappingsGivePositionsLampsAndTheHighestNumber)
{
    // Positions count on from row to row: 4 is at position 0, 2 at position 1 and 0, in the second
    // row, at position 2. The second document holds the same buttons in block style, so both must
    // give the same button table.
    Write("desk.layout.yaml", R"(manufacturer: Maker
name: Desk
variant: buttons
button mapping: [[4, 2], [0]]
---
manufacturer: Maker
name: Desk
variant: lamps
button mapping:
  - [4, 2]
  - [0]
lamp mapping:
  - [7, 8]
)");
    CPanel_LayoutManager::Rescan();
    const auto buttons = DefinitionOf("Maker", "Desk", "buttons");
    ASSERT_NE(buttons, nullptr);
    // Indexed by button number: entry 4 holds position 0, entry 2 position 1 and entry 0 position
    // 2. Numbers 1 and 3 are not in the mapping and hold -1.
    EXPECT_EQ(buttons->positionOfButton, (std::vector<int32_t>{2, -1, 1, -1, 0}));
    // Without a lamp mapping the lamps take the button numbers. The table is as long as the larger
    // of the position count (3) and the highest number plus one (5), and the rest is filled with
    // -1.
    EXPECT_EQ(buttons->lampAtPosition, (std::vector<int32_t>{4, 2, 0, -1, -1}));
    EXPECT_EQ(buttons->highestNumber, 4);
    const auto lamps = DefinitionOf("Maker", "Desk", "lamps");
    ASSERT_NE(lamps, nullptr);
    EXPECT_EQ(lamps->positionOfButton, (std::vector<int32_t>{2, -1, 1, -1, 0}));
    // A lamp mapping replaces the numbers taken from the buttons and is not filled up: two lamps,
    // two entries. The highest number covers both mappings, so it is 8 although the buttons stop
    // at 4.
    EXPECT_EQ(lamps->lampAtPosition, (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(lamps->highestNumber, 8);
    EXPECT_EQ(CPanel_LayoutManager::GetRegistrations().size(), 2u) << "two variants, two keys";
}

TEST_F(PanelLayoutTest, LayoutMapAndDisplaysAreRead)
{
    Write("full.layout.yaml", R"(manufacturer: Maker
name: Full
layout:
  rows: 4
  columns: 8
  size: 60
  map:
    - "[1][2] [3]"
    - '  # keys: 4'
displays:
  - {display: 1, content: SelectedTarget}
  - display: 2
    content: selectedSOURCE
  - display: -3
    content: ConnectedSource
  - display: 4
    content: Clock
)");
    const std::string trace = RescanTrace();
    const auto definition = DefinitionOf("Maker", "Full");
    ASSERT_NE(definition, nullptr);
    // The pair is columns first, then rows, the reverse of the order in the file.
    EXPECT_EQ(definition->grid, std::make_pair(8, 4));
    // A single size sets the first value only; the second stays 0.
    EXPECT_EQ(definition->keySize, std::make_pair(60, 0));
    // The quotes in the file matter: they keep the leading blanks and the number sign, which
    // unquoted YAML would drop or take for a comment.
    EXPECT_EQ(definition->map, (std::vector<std::string>{"[1][2] [3]", "  # keys: 4"}));
    ASSERT_EQ(definition->displays.size(), 4u);
    // One kind for each display in file order. The content is matched without regard to case, so
    // "selectedSOURCE" is kind 2, while an unknown content such as "Clock" is kept with kind 0.
    // The text itself keeps its spelling.
    const int kinds[] = {1, 2, 3, 0};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(definition->displays[i]->contentKind, kinds[i]) << i;
    EXPECT_EQ(definition->displays[2]->number, -3);
    EXPECT_EQ(definition->displays[1]->content, "selectedSOURCE");
    EXPECT_TRUE(definition->positionOfButton.empty());
    EXPECT_THAT(trace, HasSubstr("Rescanning 3rd Party Panel Layout Files:"));
    EXPECT_THAT(trace, HasSubstr(" -- full.layout.yaml"));
    EXPECT_THAT(trace, HasSubstr("  - 1 - SelectedTarget"));
    EXPECT_THAT(trace, HasSubstr("Added Registration: Maker, Full, "));
}

TEST_F(PanelLayoutTest, TheFileReadLastWinsAndHoldersKeepTheDefinitionTheyHave)
{
    // Both files describe the same key, so they share one registration, and the two rows of b,
    // read after a, must replace the one row of a.
    Write("a.layout.yaml", "manufacturer: M\nname: N\nlayout: {rows: 1}\n");
    Write("b.layout.yaml", "manufacturer: M\nname: N\nlayout: {rows: 2}\n");
    CPanel_LayoutManager::Rescan();
    const auto held = DefinitionOf("M", "N");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->grid.second, 2);
    const int32_t id = CPanel_LayoutManager::GetRegistrations().at(0)->GetId();

    Write("b.layout.yaml", "manufacturer: M\nname: N\nlayout: {rows: 3}\n");
    CPanel_LayoutManager::Rescan();
    // A rescan puts a new definition object into the existing registration instead of changing the
    // old one. This is why the pointer held since the first scan still shows 2 rows while a new
    // lookup shows 3.
    EXPECT_EQ(DefinitionOf("M", "N")->grid.second, 3);
    EXPECT_EQ(held->grid.second, 2) << "a holder's definition never changes";
    EXPECT_EQ(CPanel_LayoutManager::GetRegistrations().at(0)->GetId(), id) << "the registration stays";

    // Removing the files leaves the registration and its last definition.
    std::filesystem::remove(m_Folder / "a.layout.yaml");
    std::filesystem::remove(m_Folder / "b.layout.yaml");
    CPanel_LayoutManager::Rescan();
    EXPECT_EQ(DefinitionOf("M", "N")->grid.second, 3);
}

TEST_F(PanelLayoutTest, AKeyRegisteredBeforeItsFileGetsItsDefinitionFromALaterRescan)
{
    // A registration can exist before its file. Its definition is null until a scan reads a
    // matching document, and the pointer obtained here stays the one that scan fills.
    const auto registration = CPanel_LayoutManager::FindOrAddRegistration(CPanel_LayoutManager::MakeKey("M", "Late", ""));
    EXPECT_EQ(registration->GetId(), 1);
    EXPECT_EQ(registration->GetDefinition(), nullptr);
    EXPECT_EQ(CPanel_LayoutManager::FindOrAddRegistration("M\rLate\r"), registration);
    EXPECT_EQ(CPanel_LayoutManager::FindOrAddRegistration("m\rLate\r")->GetId(), 2) << "keys are case-sensitive";
    Write("late.layout.yaml", "manufacturer: M\nname: Late\n");
    CPanel_LayoutManager::Rescan();
    ASSERT_NE(registration->GetDefinition(), nullptr);
    // A document with only the two names gives a default definition, not null. Callers can thus
    // tell a layout without content from a key that no file has described.
    EXPECT_EQ(*registration->GetDefinition(), Definition{});
}

TEST_F(PanelLayoutTest, OnlyNamesHoldingTheMarkerAfterTheFirstCharacterAreRead)
{
    // The marker ".layout.yaml" may be followed by more text, as in the .bak name, but must not
    // start at index 0. Its case counts, and a directory is passed over even when its name fits.
    Write("backup.layout.yaml.bak", "manufacturer: M\nname: Backup\n");
    Write(".layout.yaml", "manufacturer: M\nname: Exact\n");
    Write("CAPS.LAYOUT.YAML", "manufacturer: M\nname: Caps\n");
    Write("other.yaml", "manufacturer: M\nname: Other\n");
    std::filesystem::create_directory(m_Folder / "folder.layout.yaml");
    CPanel_LayoutManager::Rescan();
    const auto registrations = CPanel_LayoutManager::GetRegistrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0]->GetKey(), "M\rBackup\r");
}

// --- documents that are skipped or end their file -------------------------------------------------

TEST_F(PanelLayoutTest, ADocumentWithoutManufacturerOrNameIsSkippedAndTheFileGoesOn)
{
    // Four documents, one registration. The first has no manufacturer, a manufacturer starting
    // with a tilde is refused, and a bare tilde is YAML's null and counts as no name. Each fault
    // costs only its own document, so the fourth is still read.
    Write("skip.layout.yaml", R"(name: NoMaker
---
manufacturer: '~hidden'
name: Tilde
---
manufacturer: M
name: ~
---
manufacturer: M
name: Kept
variant: ~
)");
    const std::string trace = RescanTrace();
    EXPECT_THAT(trace, HasSubstr(" >> ~CAskip.layout.yaml Error: Missing panel manufacturer"));
    EXPECT_THAT(trace, HasSubstr(" >> ~CAskip.layout.yaml Error: Missing panel name"));
    const auto registrations = CPanel_LayoutManager::GetRegistrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0]->GetKey(), "M\rKept\r") << "an empty variant is absent";
}

TEST_F(PanelLayoutTest, ADisplayWithoutContentEndsTheFileWithTheLibrarysMessageNamedAfterTheFile)
{
    // Unlike a missing manufacturer, a missing content entry ends the whole file. "Before" is
    // already registered and stays, "Broken" has its key but no definition, and "After" is not
    // reached, which makes two registrations.
    Write("stop.layout.yaml", R"(manufacturer: M
name: Before
---
manufacturer: M
name: Broken
displays:
  - display: 1
---
manufacturer: M
name: After
)");
    const std::string trace = RescanTrace();
    EXPECT_THAT(trace, HasSubstr(" >> ~CAstop.layout.yaml: error at line 7, column 5: key not found: \"content\""));
    // The library puts its own name in front of its messages; the trace shows the file name in
    // that place.
    EXPECT_THAT(trace, Not(HasSubstr("yaml-cpp")));
    EXPECT_NE(DefinitionOf("M", "Before"), nullptr);
    EXPECT_EQ(DefinitionOf("M", "Broken"), nullptr) << "registered, its definition not replaced";
    EXPECT_EQ(CPanel_LayoutManager::GetRegistrations().size(), 2u) << "the rest of the file is skipped";
}

// One refused document: a label for failure messages, the YAML that follows the manufacturer and
// name lines, and the part of the trace that gives the reason.
struct SRefusal
{
    const char* name;
    // A std::string rather than a pointer, since the test joins it to a string literal with the
    // plus operator.
    std::string text;
    const char* traced;
};

TEST_F(PanelLayoutTest, BadValuesRefuseTheDocumentAndKeepTheOldDefinition)
{
    // The limits are hit just outside where possible: 4097 is the first number above the default
    // of 4096, and 4294967296, 2 to the power of 32, is the first that needs 33 bits.
    const SRefusal cases[] = {
        {"a negative button number", "button mapping: [[1, -1]]", "button number -1 outside 0 to 4096"},
        {"a button number above the limit", "button mapping: [[4097]]", "button number 4097 outside 0 to 4096"},
        {"a lamp number above the limit", "lamp mapping: [[5000]]", "lamp number 5000 outside 0 to 4096"},
        {"a number that does not convert", "layout: {rows: four}", "bad conversion"},
        {"a number beyond 32 bits", "layout: {rows: 4294967296}", "bad conversion"},
        {"a layout that is a scalar", "layout: 5", "operator[] call on a scalar (key: \"rows\")"},
        {"a layout that is empty", "layout:", "operator[] call on an empty value"},
        {"a flat button mapping", "button mapping: [1, 2]", "expected a sequence, found a scalar"},
        {"a display that is a list", "displays: [[1]]", "operator[] call on a sequence"},
        {"a map line that is a list", "layout: {map: [[a]]}", "bad conversion"},
        {"malformed YAML", "layout: {rows: [1, 2}", "error at line"},
    };
    for (const SRefusal& c : cases)
    {
        // Starts each case with an empty registry, so that the definition found at the end can
        // only come from this case's own first scan.
        CPanel_LayoutManager::ResetForTesting();
        Write("x.layout.yaml", "manufacturer: M\nname: N\nlayout: {rows: 9}\n");
        CPanel_LayoutManager::Rescan();
        // The same file and key as before, now with the bad value. The 9 rows read above must
        // survive, which shows that a definition is put in place only after its document was read
        // in full.
        Write("x.layout.yaml", "manufacturer: M\nname: N\n" + c.text + "\n");
        const std::string trace = RescanTrace();
        EXPECT_THAT(trace, HasSubstr(" >> ~CAx.layout.yaml: error at line ")) << c.name;
        EXPECT_THAT(trace, HasSubstr(c.traced)) << c.name << "\n" << trace;
        const auto definition = DefinitionOf("M", "N");
        ASSERT_NE(definition, nullptr) << c.name;
        EXPECT_EQ(definition->grid.second, 9) << c.name;
    }
}

TEST_F(PanelLayoutTest, TheNumberLimitIsASettingAndRepeatedNumbersGrowTheLampTable)
{
    // Starts from the options in force, because a fresh SOptions would lose the folder set by the
    // fixture.
    CPanel_LayoutManager::SOptions options = CPanel_LayoutManager::GetOptions();
    options.numberLimit = 10;
    CPanel_LayoutManager::SetOptions(options);
    Write("x.layout.yaml", "manufacturer: M\nname: Limit\nbutton mapping: [[11]]\n---\n"
                           "manufacturer: M\nname: Twice\nbutton mapping: [[1, 1, 1], [0, 10]]\n");
    EXPECT_THAT(RescanTrace(), HasSubstr("button number 11 outside 0 to 10"));
    // The limit itself is still a permitted number, so 11 would now pass where it was just
    // refused.
    options.numberLimit = 11;
    CPanel_LayoutManager::SetOptions(options);
    Write("x.layout.yaml", "manufacturer: M\nname: Twice\nbutton mapping: [[1, 1, 1, 1], [0]]\n");
    CPanel_LayoutManager::Rescan();
    const auto twice = DefinitionOf("M", "Twice");
    ASSERT_NE(twice, nullptr);
    // Five positions for the numbers 0 and 1: the lamp table holds every position.
    EXPECT_EQ(twice->lampAtPosition, (std::vector<int32_t>{1, 1, 1, 1, 0}));
    // A repeated number keeps its last position. Number 1 stands at positions 0 to 3 and ends with
    // 3; number 0 stands at position 4.
    EXPECT_EQ(twice->positionOfButton, (std::vector<int32_t>{4, 3}));
    EXPECT_EQ(twice->highestNumber, 1);
}

TEST_F(PanelLayoutTest, CutRandomDeepAliasedAndOversizedFilesAreRefusedSafely)
{
    const std::string good = R"(manufacturer: M
name: Good
layout:
  rows: 2
  map: ["[1] [2]", "[3]"]
displays: [{display: 1, content: SelectedSource}]
button mapping: [[1, 2], [3]]
lamp mapping: [[4, 5, 6]]
)";
    // Tries each proper prefix of the good file, from the empty file to all but its last
    // character. No result is compared: the scan has to return without letting an exception out.
    for (size_t cut = 0; cut < good.size(); ++cut)
    {
        Write("cut.layout.yaml", good.substr(0, cut));
        CPanel_LayoutManager::Rescan();
    }
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(27);
    constexpr std::string_view kYamlCharacters = " :-[]{},\n\"'&*!|>?#%@a1";
    for (int n = 0; n < 200; ++n)
    {
        // Lengths run from 0 to 299, so empty files occur too.
        std::string bytes(static_cast<size_t>(random() % 300), '\0');
        // Odd rounds take any byte value; even rounds draw only from characters with a meaning in
        // YAML, which gets the input further into the parser than plain noise would.
        for (char& c : bytes)
            c = static_cast<char>(n % 2 ? random() % 256 : kYamlCharacters[random() % kYamlCharacters.size()]);
        Write("random.layout.yaml", bytes);
        CPanel_LayoutManager::Rescan();
    }
    // Nesting 10,000 deep, in flow and in block style.
    Write("random.layout.yaml", "manufacturer: M\nname: Deep\nbutton mapping: " + std::string(10000, '[') +
                                    std::string(10000, ']') + "\n");
    // These braces are never closed, in contrast to the balanced brackets of the other file.
    Write("cut.layout.yaml", "manufacturer: M\nname: Deep\nlayout: " + std::string(10000, '{') + "\n");
    const std::string deepTrace = RescanTrace();
    // Both files must show up in one trace: a file that is refused does not keep the scan from
    // going on to the next.
    EXPECT_THAT(deepTrace, HasSubstr(" >> ~CArandom.layout.yaml"));
    EXPECT_THAT(deepTrace, HasSubstr(" >> ~CAcut.layout.yaml"));

    // Aliases repeating a long list are counted as written out.
    std::string bomb = "manufacturer: M\nname: Bomb\nrow: &r [";
    // Gives the anchored list 1001 numbers, the last one being added after the loop.
    for (int i = 0; i < 1000; ++i)
        bomb += "1, ";
    bomb += "1]\nbutton mapping: [";
    // 101 aliases of 1001 numbers stand for 101,101 positions, well over the limit of 65536,
    // although the file itself is only a few thousand bytes long.
    for (int i = 0; i < 100; ++i)
        bomb += "*r, ";
    bomb += "*r]\n";
    Write("random.layout.yaml", bomb);
    std::filesystem::remove(m_Folder / "cut.layout.yaml");
    EXPECT_THAT(RescanTrace(), HasSubstr("button with more than 65536 positions"));
    // The alias stands inside the very list it names, so that list is not finished when the alias
    // is met.
    Write("random.layout.yaml", "manufacturer: M\nname: Loop\nmap: &m [*m]\n");
    EXPECT_THAT(RescanTrace(), HasSubstr("alias to an unknown or unfinished node"));

    // Over 1 MiB: refused before parsing.
    Write("random.layout.yaml", "manufacturer: M\nname: Huge\nlayout: {map: [\"" +
                                    std::string(CPanel_LayoutManager::kMaxFileBytes, 'x') + "\"]}\n");
    EXPECT_THAT(RescanTrace(), HasSubstr(" >> ~CArandom.layout.yaml Error: larger than 1 MiB"));

    // What was read before is intact, and the registry holds no half-read definition.
    Write("good.layout.yaml", good);
    CPanel_LayoutManager::Rescan();
    const auto definition = DefinitionOf("M", "Good");
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->lampAtPosition, (std::vector<int32_t>{4, 5, 6}));
    // Only "Huge" is ruled out. A document that fails while its values are read may already have
    // its key in the registry, but a file refused for its size is not parsed, so no key can come
    // from it.
    for (const auto& registration : CPanel_LayoutManager::GetRegistrations())
        EXPECT_THAT(registration->GetKey(), Not(HasSubstr("Huge")));
}

// --- a corpus written by PyYAML -------------------------------------------------------------------

/// Reads expected.txt of the corpus (see tests/interop/layout_corpus.py).
std::vector<std::pair<std::string, Definition>> ReadExpected(const std::filesystem::path& file)
{
    // Each line is a tag, a blank and the rest. The tags from KEY to END build up one definition,
    // and END adds it to the list, so an entry without END is dropped.
    std::vector<std::pair<std::string, Definition>> expected;
    std::ifstream in(file);
    // Reads numbers up to the first word that is not one. A line without any gives an empty list,
    // and the at(0) calls below then throw instead of comparing with a made-up value.
    const auto numbers = [](const std::string& rest) {
        std::vector<int32_t> values;
        std::istringstream words(rest);
        for (int32_t value = 0; words >> value;)
            values.push_back(value);
        return values;
    };
    std::string key;
    Definition definition;
    for (std::string line; std::getline(in, line);)
    {
        // Without a blank, find gives npos and the whole line is the tag. "END" thus has an empty
        // rest, while "HIGH 8" splits into "HIGH" and "8".
        const std::string tag = line.substr(0, line.find(' '));
        const std::string rest = line.size() > tag.size() ? line.substr(tag.size() + 1) : "";
        if (tag == "KEY")
        {
            key = rest;
            // The file is read line by line and writes the key's separators as tabs; the
            // registry's keys have carriage returns there.
            std::replace(key.begin(), key.end(), '\t', '\r');
            // Starts from defaults, so tags left out of an entry do not carry over values from the
            // one before.
            definition = Definition{};
        }
        else if (tag == "GRID")
        {
            const auto v = numbers(rest);
            definition.grid = {v.at(0), v.at(1)};
        }
        else if (tag == "SIZE")
            definition.keySize = {numbers(rest).at(0), 0};
        else if (tag == "MAP")
            for (int32_t n = numbers(rest).at(0); n > 0; --n)
            {
                // The map lines follow raw, one for each counted. They are taken whole, so leading
                // blanks stay and a map line that looks like a tag is not read as one.
                std::string mapLine;
                std::getline(in, mapLine);
                definition.map.push_back(mapLine);
            }
        else if (tag == "POS")
            definition.positionOfButton = numbers(rest);
        else if (tag == "LAMP")
            definition.lampAtPosition = numbers(rest);
        else if (tag == "HIGH")
            definition.highestNumber = numbers(rest).at(0);
        else if (tag == "DISP")
        {
            auto display = std::make_shared<CPanel_LayoutManager::Display>();
            // Splits at the first and the last tab, so the content between them may hold tabs
            // itself. For "1\tClock\t0" the tabs are at 1 and 7, which leaves 7 - 1 - 1 = 5
            // characters of content.
            const size_t first = rest.find('\t');
            const size_t second = rest.rfind('\t');
            display->number = std::stoi(rest.substr(0, first));
            display->content = rest.substr(first + 1, second - first - 1);
            display->contentKind = std::stoi(rest.substr(second + 1));
            definition.displays.push_back(display);
        }
        else if (tag == "END")
            expected.emplace_back(key, definition);
    }
    return expected;
}

TEST_F(PanelLayoutTest, ACorpusWrittenByPyYamlGivesTheDefinitionsItDescribes)
{
    for (const char* seed : {"1", "2", "3"})
    {
        CPanel_LayoutManager::ResetForTesting();
        // Files left from the previous seed would be scanned along with the new ones and add
        // registrations that expected.txt does not list.
        for (const auto& entry : std::filesystem::directory_iterator(m_Folder.Path()))
            std::filesystem::remove(entry.path());
        const std::string command = "/usr/bin/python3 '" + test_support::SourceDir() +
                                    "/tests/interop/layout_corpus.py' '" + m_Folder.Path().string() + "' " + seed +
                                    " 24";
        // std::system returns a wait status, not the exit code, so both macros are needed: the
        // first rules out an end by signal, the second reads the code.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << command << " (python3-yaml comes with scripts/install-deps.sh)";
        const auto expected = ReadExpected(m_Folder / "expected.txt");
        // An expected.txt that is missing or nearly empty would otherwise match an equally empty
        // registry, and the test would pass without comparing anything.
        ASSERT_GT(expected.size(), 5u);

        const std::string trace = RescanTrace();
        // The marker " >> " introduces the error lines, so its absence means that no document of
        // the corpus was refused.
        EXPECT_THAT(trace, Not(HasSubstr(" >> "))) << trace;
        const auto registrations = CPanel_LayoutManager::GetRegistrations();
        ASSERT_EQ(registrations.size(), expected.size()) << seed;
        // Compares by index: expected.txt has to list its keys in the order in which the scan
        // registers them, each key once.
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ(registrations[i]->GetKey(), expected[i].first) << seed;
            const auto definition = registrations[i]->GetDefinition();
            ASSERT_NE(definition, nullptr);
            EXPECT_TRUE(*definition == expected[i].second) << seed << " " << expected[i].first;
        }
    }
}

// --- rescans on the "Timer" thread's countdowns ---------------------------------------------------

class PanelLayoutRescanTest : public PanelLayoutTest
{
protected:
    PanelLayoutRescanTest()
    {
        CSerial_Admin::ResetForTesting();
        CSerial_Admin::SHooks hooks = CSerial_Admin::GetHooks();
        // Keeps the hooks as they were before the change below, for the destructor to put back.
        m_PreviousHooks = hooks;
        // The hook counts the request before passing it on, so the tests can check when it fired.
        // It captures this fixture and therefore must not outlive it.
        hooks.rescanPanelLayouts = [this] {
            ++m_Requests;
            CPanel_LayoutManager::RequestRescan();
        };
        CSerial_Admin::SetHooks(hooks);
        SSerial_AdminOptions options;
        // Without I/O threads and without the timer thread, time passes only through the tests'
        // calls of RestartSupervisor, which makes the millisecond checks exact.
        options.ioThreads = 0;
        options.startTimerThread = false;
        CSerial_Admin::Start(options);
    }
    ~PanelLayoutRescanTest() override
    {
        // The order matters: Stop comes before the hooks are exchanged, then the hook holding this
        // fixture is taken out, and the scan worker ends before the base class resets the manager
        // and its folder goes away.
        CSerial_Admin::Stop();
        CSerial_Admin::SetHooks(m_PreviousHooks);
        CPanel_LayoutManager::StopScanWorker();
        CSerial_Admin::ResetForTesting();
    }
    /// Waits for the rescans asked for so far.
    void WaitForRescans()
    {
        // The target is the count at the fixture's start plus the requests since. The test waits
        // after each request before causing another, so one completed scan can be expected for
        // each.
        EXPECT_TRUE(CPanel_LayoutManager::WaitForCompletedScans(m_Completed + m_Requests, std::chrono::seconds(10)));
    }

    CSerial_Admin::SHooks m_PreviousHooks;
    std::atomic<int> m_Requests{0};
    // Set after the base fixture's reset and before any request, so scans of earlier tests do not
    // count.
    uint64_t m_Completed = CPanel_LayoutManager::GetCompletedScans();
};

TEST_F(PanelLayoutRescanTest, LayoutsAreReadShortlyAfterTheStartAndOnceTheFolderSettles)
{
    Write("a.layout.yaml", "manufacturer: M\nname: First\n");
    // 60 and 39 make 99 ms, one short of the 100 ms delay; the single millisecond further down
    // completes it.
    CSerial_Admin::RestartSupervisor(60);
    CSerial_Admin::RestartSupervisor(39);
    EXPECT_EQ(m_Requests, 0);
    CSerial_Admin::RestartSupervisor(1);
    EXPECT_EQ(m_Requests, 1) << "100 ms after the start";
    WaitForRescans();
    EXPECT_EQ(CPanel_LayoutManager::GetRegistrations().size(), 1u);

    Write("b.layout.yaml", "manufacturer: M\nname: Second\n");
    CSerial_Admin::NoteFolderChanged(CSerial_Admin::kPanelLayoutsFolder);
    // These 600 ms must be forgotten at the second change. If they counted, the 999 ms below would
    // bring the total to 1599 and the request would come too early.
    CSerial_Admin::RestartSupervisor(600);
    CSerial_Admin::NoteFolderChanged(CSerial_Admin::kPanelLayoutsFolder);  // starts the 1000 ms again
    CSerial_Admin::RestartSupervisor(0);
    CSerial_Admin::RestartSupervisor(999);
    EXPECT_EQ(m_Requests, 1);
    CSerial_Admin::RestartSupervisor(1);
    EXPECT_EQ(m_Requests, 2);
    WaitForRescans();
    EXPECT_EQ(CPanel_LayoutManager::GetRegistrations().size(), 2u);
    CSerial_Admin::NoteFolderChanged(CSerial_Admin::kFirmwareFolder);
    CSerial_Admin::RestartSupervisor(0);
    // Twice the settling time, so a request that was merely late would be seen as well.
    CSerial_Admin::RestartSupervisor(2000);
    EXPECT_EQ(m_Requests, 2) << "other folders do not rescan the layouts";
}

// Readers of the registry and of definitions while rescans replace them.
TEST_F(PanelLayoutTest, ConcurrentReadersSeeWholeDefinitionsWhileRescansReplaceThem)
{
    // The readers depend on one relation: the position table has one entry more than the highest
    // number. Here that is 4 entries for 3, later n + 1 entries for n. A mixture of two
    // definitions would break it.
    Write("a.layout.yaml", "manufacturer: M\nname: N\nbutton mapping: [[3, 1], [2]]\n");
    CPanel_LayoutManager::Rescan();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop)
                for (const auto& registration : CPanel_LayoutManager::GetRegistrations())
                    if (const auto definition = registration->GetDefinition())
                    {
                        EXPECT_EQ(definition->positionOfButton.size(),
                                  static_cast<size_t>(definition->highestNumber) + 1);
                        ++reads;
                    }
        });
    const uint64_t before = CPanel_LayoutManager::GetCompletedScans();
    for (int n = 0; n < 20; ++n)
    {
        Write("a.layout.yaml", "manufacturer: M\nname: N\nbutton mapping: [[" + std::to_string(n) + "]]\n");
        CPanel_LayoutManager::RequestRescan();
        // Adds a registration from this thread while the readers walk their lists and the worker
        // may be scanning.
        CPanel_LayoutManager::FindOrAddRegistration("M\rFrom link " + std::to_string(n) + "\r");
    }
    CPanel_LayoutManager::RequestRescan();
    // Waits for only one scan beyond the starting count, although 21 were requested, so the test
    // does not depend on a separate scan for each request.
    EXPECT_TRUE(CPanel_LayoutManager::WaitForCompletedScans(before + 1, std::chrono::seconds(10)));
    CPanel_LayoutManager::StopScanWorker();
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_GT(reads, 0);
    // One key from the file and 20 added by the loop.
    EXPECT_EQ(CPanel_LayoutManager::GetRegistrations().size(), 21u);
}

}  // namespace
