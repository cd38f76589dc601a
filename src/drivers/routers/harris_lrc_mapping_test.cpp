#include "drivers/routers/harris_lrc_mapping.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "core/precise_clock.h"
#include "core/test_support.h"
#include "core/trace.h"

namespace harris_lrc_mapping_test {

using MappingFile = CSerial_XSwitch_Harris_LRC_MappingFile;
using Mapping = CSerial_XSwitch_Harris_LRC_Mapping;

class HarrisMappingTest : public ::testing::Test
{
protected:
    std::filesystem::path PathOf(const std::string& identifier = "")
    {
        return *MappingFile::PathFor(m_Folder.Path() / "Mapping", identifier);
    }
    std::string ReadText(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void WriteText(const std::filesystem::path& path, const std::string& text)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    /// Ticks until the save delay has passed.
    void TickPastSave(Mapping& mapping)
    {
        m_Clock.Advance(MappingFile::kSaveDelayMs + 1);
        mapping.OnTick(static_cast<uint32_t>(MappingFile::kSaveDelayMs + 1));
    }

    test_support::TempFolder m_Folder{"mv-harris-map"};
    ScopedFakeClock m_Clock;
};

// A new file after the first answers: channels numbered in order of arrival, destinations from
// 0000, sources from 0001 after the disconnect line, one blank line after each layer's group.
TEST_F(HarrisMappingTest, LearnedNamesAreWrittenByteForByte)
{
    Mapping mapping(PathOf());
    EXPECT_EQ(mapping.GetOrCreateLayer("V")->GetNumber(), 0);
    EXPECT_EQ(mapping.GetOrCreateLayer("A")->GetNumber(), 1);
    EXPECT_EQ(mapping.GetOrCreateTarget("MON 1", "V"), 0);
    EXPECT_EQ(mapping.GetOrCreateTarget("MON 3", "A"), 0);
    EXPECT_EQ(mapping.GetOrCreateTarget("MON 2", "A"), 1);
    EXPECT_EQ(mapping.GetOrCreateTarget("MON 2", "V"), 1) << "a known name keeps its first channel";
    EXPECT_EQ(mapping.GetOrCreateSource("CAM 1", "V"), 1);
    EXPECT_EQ(mapping.GetOrCreateSource("CAM 2", "V"), 2);
    EXPECT_EQ(mapping.GetOrCreateSource("MIC 1", "A"), 1);
    EXPECT_EQ(mapping.FindTarget("MON 2")->GetTargetLayer()->GetName(), "A");
    EXPECT_EQ(mapping.GetFile().GetDirtyBits(), 7u);

    TickPastSave(mapping);
    EXPECT_EQ(mapping.GetFile().GetDirtyBits(), 0u);
    EXPECT_EQ(ReadText(PathOf()),
              "[Internal]\n"
              "Version=1\n"
              "\n"
              "[Layers]\n"
              "00=\"V\"\n"
              "01=\"A\"\n"
              "\n"
              "[Targets]\n"
              "00.0000 = \"MON 1\"\n"
              " \n"
              "01.0000 = \"MON 3\"\n"
              "01.0001 = \"MON 2\"\n"
              " \n"
              "[Sources]\n"
              "00.0000 = disconnect\n"
              "00.0001 = \"CAM 1\"\n"
              "00.0002 = \"CAM 2\"\n"
              " \n"
              "01.0000 = disconnect\n"
              "01.0001 = \"MIC 1\"\n"
              " \n");
    // Saving again writes the same text.
    mapping.GetOrCreateSource("CAM 3", "V");
    TickPastSave(mapping);
    Mapping again(PathOf());
    EXPECT_EQ(again.FindSource("CAM 3")->GetSourceNumber(), 3);
    EXPECT_EQ(again.FindTarget("MON 2")->GetTargetNumber(), 1);
}

// Gaps of the file stay: layers 01 and 03 leave 0 and 2 empty, a new channel gets 4; source
// 0000 lines are never read as sources, and entries past the bounds are skipped and kept.
TEST_F(HarrisMappingTest, LoadingKeepsNumbersAndSkipsWhatDoesNotParse)
{
    const std::string longName(MappingFile::kMaxNameBytes + 1, 'x');
    WriteText(PathOf("Studio"), "[Layers]\n01=\"A\"\n03=\"B\"\n-1=\"N\"\n300=\"Far\"\n"
                                "[Targets]\n01.0002=\"MON 1\"\n03.0000 = \"MON 9\"\n02.0000=\"Nowhere\"\n"
                                "01.70000=\"Huge\"\n01.0003=\"" + longName + "\"\n"
                                "[Sources]\n01.0000 = disconnect\n01.0000=\"Zero\"\n01.0001 = \"CAM 1\"\n");
    Mapping mapping(PathOf("Studio"));
    EXPECT_EQ(mapping.GetLayerByNumber(0), nullptr);
    EXPECT_EQ(mapping.GetLayerByNumber(1)->GetName(), "A");
    EXPECT_EQ(mapping.GetLayerByNumber(2), nullptr);
    EXPECT_EQ(mapping.GetLayerByNumber(3)->GetName(), "B");
    EXPECT_EQ(mapping.GetFile().GetLayerArraySize(), 4u) << "numbers of 255 and more are skipped";
    EXPECT_EQ(mapping.GetOrCreateLayer("C")->GetNumber(), 4);
    EXPECT_EQ(mapping.FindTarget("MON 1")->GetTargetNumber(), 2);
    EXPECT_EQ(mapping.GetOrCreateTarget("MON 4", "A"), 3) << "one above the highest, gaps stay";
    EXPECT_EQ(mapping.FindTarget("Nowhere"), nullptr);
    EXPECT_EQ(mapping.FindTarget("Huge"), nullptr);
    EXPECT_EQ(mapping.FindTarget(longName), nullptr);
    EXPECT_EQ(mapping.FindSource("Zero"), nullptr);
    EXPECT_EQ(mapping.FindSource("CAM 1")->GetSourceNumber(), 1);
    EXPECT_EQ(mapping.GetOrCreateSource("CAM 0", "B"), 1) << "a learned source is never 0";
    EXPECT_EQ(mapping.GetLayerByNumber(3)->GetSourceAt(0), nullptr);

    TickPastSave(mapping);
    const std::string text = ReadText(PathOf("Studio"));
    EXPECT_NE(text.find("[Layers]\n01=\"A\"\n03=\"B\"\n-1=\"N\"\n300=\"Far\"\n04=\"C\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Targets]\n01.0002 = \"MON 1\"\n01.0003 = \"MON 4\"\n \n03.0000 = \"MON 9\"\n \n[Sources]"),
              std::string::npos)
        << text;
}

// Reading never writes: a sound file without "Version" is the same after the load and after a
// tick with nothing learned.
TEST_F(HarrisMappingTest, ReadingASoundFileNeverWritesIt)
{
    const std::string text = "[Layers]\n00=\"V\"\n[Targets]\n00.0000 = \"MON 1\"\n";
    WriteText(PathOf(), text);
    Mapping mapping(PathOf());
    EXPECT_EQ(ReadText(PathOf()), text);
    EXPECT_EQ(mapping.GetFile().GetDirtyBits(), 0u);
    TickPastSave(mapping);
    EXPECT_EQ(ReadText(PathOf()), text);
    EXPECT_EQ(mapping.FindTarget("MON 1")->GetTargetNumber(), 0);
}

// A file that does not parse used to be read as far as it went (a cut entry became a name, a
// flipped header made fresh sections renumber everything) and rewritten without a word. Now it
// is said, kept aside as it was before anything writes, and the driver runs on with what parsed,
// saved into a new file that keeps their numbers.
TEST_F(HarrisMappingTest, ADamagedFileIsSaidKeptAsideAndNeverRewritten)
{
    const std::string head = "[Internal]\nVersion=1\n[Layers]\n00=\"V\"\n01=\"A\"\n[Targets]\n01.0000 = \"MON 1\"\n";
    const struct
    {
        const char* what;
        std::optional<std::string> bytes;  // none: a folder in the file's place
        std::string reason;
        bool parsedKept;  // MON 1 on layer 01 ("A") is still known
    } cases[] = {
        {"cut mid-line", head + "01.0001 = \"M", "line 8 is cut or garbled: \"01.0001=\"M\"", true},
        {"a flipped header", "[Internal]\nVersion=1\n[Lbyers]\n00=\"V\"\n01=\"A\"\n[Targets]\n01.0000 = \"MON 1\"\n",
         "line 3 is no section of this file: \"[Lbyers]\"", false},
        {"NUL bytes", head + std::string("01.0001 = \"MON\0\0 2\"\n\0\0\0\0", 24),
         "line 8 holds a NUL byte: \"01.0001 = \"MON\\0\\0 2\"\"", true},
        {"an entry without a number", head + "01.x = \"B\"\n", "line 8 is cut or garbled: \"01.x=\"B\"\"", true},
        {"a line without \"=\"", head + "garbage\n", "line 8 is no entry: \"garbage\"", true},
        {"a folder in its place", std::nullopt, "cannot be read: Is a directory", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::filesystem::path path = PathOf(c.what);
        if (c.bytes)
            WriteText(path, *c.bytes);
        else
            std::filesystem::create_directories(path);
        test_support::TraceCapture trace;
        {
            Mapping mapping(path);
            const std::string said = trace.Text();
            EXPECT_NE(said.find("*** Load Failed on \"" + path.string() + "\" - " + c.reason + "; kept as \"" +
                                path.filename().string() + ".damaged-"),
                      std::string::npos)
                << said;
            EXPECT_FALSE(std::filesystem::exists(path)) << "kept aside before anything writes";
            const auto signal = mapping.FindTarget("MON 1");
            ASSERT_EQ(signal != nullptr, c.parsedKept);
            if (c.parsedKept)
            {
                EXPECT_EQ(signal->GetTargetNumber(), 0);
                EXPECT_EQ(signal->GetTargetLayer()->GetNumber(), 1);
                EXPECT_EQ(mapping.FindTarget("M"), nullptr) << "a cut entry is no name";
                EXPECT_EQ(mapping.GetOrCreateTarget("MON 2", "A"), 1);
            }
            else
            {
                EXPECT_EQ(mapping.GetOrCreateTarget("MON 2", "A"), 0) << "runs on with none";
            }
            TickPastSave(mapping);
        }
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
            if (entry.path().filename().string().starts_with(path.filename().string() + ".damaged-"))
                kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        if (c.bytes)
            EXPECT_EQ(ReadText(kept[0]), *c.bytes) << "the damaged bytes are kept as they were";
        else
            EXPECT_TRUE(std::filesystem::is_directory(kept[0]));
        // The new file holds what parsed and what was learned since, and reads back whole.
        const std::size_t before = trace.Text().size();
        Mapping again(path);
        EXPECT_EQ(trace.Text().find("Load Failed", before), std::string::npos) << trace.Text();
        ASSERT_NE(again.FindTarget("MON 2"), nullptr);
        EXPECT_EQ(again.FindTarget("MON 2")->GetTargetNumber(), c.parsedKept ? 1 : 0);
        EXPECT_EQ(again.FindTarget("MON 1") != nullptr, c.parsedKept);
    }
}

// Names that would break the file or run past the bounds are refused, not learned.
TEST_F(HarrisMappingTest, LearningRefusesNamesAndNumbersPastTheBounds)
{
    Mapping mapping(PathOf());
    EXPECT_EQ(mapping.GetOrCreateLayer(""), nullptr);
    EXPECT_EQ(mapping.GetOrCreateLayer("line\nbreak"), nullptr);
    EXPECT_EQ(mapping.GetOrCreateTarget("say \"hi\"", "V"), -1);
    EXPECT_EQ(mapping.GetOrCreateTarget(std::string(MappingFile::kMaxNameBytes + 1, 'n'), "V"), -1);
    EXPECT_EQ(mapping.GetOrCreateTarget(std::string(MappingFile::kMaxNameBytes, 'n'), "V"), 0);
    for (int i = 1; i < MappingFile::kMaxLayers; ++i)
        ASSERT_NE(mapping.GetOrCreateLayer("L" + std::to_string(i)), nullptr) << i;
    EXPECT_EQ(mapping.GetOrCreateLayer("one too many"), nullptr);
    EXPECT_EQ(mapping.GetOrCreateSource("CAM", "one too many"), -1);
    EXPECT_EQ(mapping.FindSource("CAM"), nullptr);
}

TEST_F(HarrisMappingTest, IdentifiersThatLeaveTheFolderAreRefused)
{
    const std::filesystem::path folder = m_Folder.Path();
    EXPECT_EQ(MappingFile::PathFor(folder, ""), folder / "Harris-LRC.ini");
    EXPECT_EQ(MappingFile::PathFor(folder, "Studio 1"), folder / "Harris-LRC-Studio 1.ini");
    for (const char* bad : {"../x", "a/b", "a\\b", "..", "a\tb"})
        EXPECT_FALSE(MappingFile::PathFor(folder, bad)) << bad;
}

// Two items of one identifier (any letter case of the path) share one file object, which leaves
// the open list only when both released it; the last release saves what is pending.
TEST_F(HarrisMappingTest, ItemsOfOneIdentifierShareTheFile)
{
    uint32_t previous = 0;
    for (int bit = 0; bit < 32; ++bit)
        previous |= IsDebugFlagSet(1u << bit) ? 1u << bit : 0;
    SetDebugFlags(1);
    test_support::TraceCapture trace;
    const std::size_t before = MappingFile::OpenCount();
    auto first = std::make_unique<Mapping>(PathOf("Shared"));
    std::filesystem::path other = PathOf("Shared");
    other.replace_filename("HARRIS-lrc-shared.ini");
    auto second = std::make_unique<Mapping>(other);
    EXPECT_EQ(&first->GetFile(), &second->GetFile());
    EXPECT_EQ(first->GetFile().GetAcquireCount(), 2);
    EXPECT_EQ(MappingFile::OpenCount(), before + 1);
    EXPECT_NE(trace.Text().find("$$$$ acquired mapping file"), std::string::npos);

    second->GetOrCreateTarget("MON 1", "V");
    EXPECT_EQ(first->FindTarget("MON 1")->GetTargetNumber(), 0);
    first.reset();
    EXPECT_EQ(MappingFile::OpenCount(), before + 1);
    EXPECT_EQ(ReadText(PathOf("Shared")).find("MON 1"), std::string::npos) << "not saved before the delay";
    second.reset();
    EXPECT_EQ(MappingFile::OpenCount(), before);
    EXPECT_NE(ReadText(PathOf("Shared")).find("00.0000 = \"MON 1\""), std::string::npos) << "the last release saves";
    SetDebugFlags(previous);  // the tests after it trace with the flags they found
}

// Ten changes 500 ms apart: one save, about 2 s after the last.
TEST_F(HarrisMappingTest, ABurstOfChangesIsSavedOnce)
{
    Mapping mapping(PathOf());
    int saves = 0;
    std::string last = ReadText(PathOf());
    const auto tick = [&](uint32_t ms) {
        m_Clock.Advance(ms);
        mapping.OnTick(ms);
        const std::string now = ReadText(PathOf());
        saves += now != last;
        last = now;
    };
    for (int i = 0; i < 10; ++i)
    {
        mapping.GetOrCreateSource("CAM " + std::to_string(i), "V");
        for (int t = 0; t < 5; ++t)
            tick(100);
    }
    EXPECT_EQ(saves, 0);
    tick(1400);
    EXPECT_EQ(saves, 0) << "1900 ms after the last change";
    tick(200);
    EXPECT_EQ(saves, 1);
    EXPECT_NE(last.find("00.0010 = \"CAM 9\""), std::string::npos);
    tick(5000);
    EXPECT_EQ(saves, 1);
}

// A save that fails keeps its changes and is tried again.
TEST_F(HarrisMappingTest, AFailedSaveIsTriedAgain)
{
    Mapping mapping(PathOf());
    mapping.GetOrCreateTarget("MON 1", "V");
    std::filesystem::remove(PathOf());
    std::filesystem::create_directory(PathOf());  // the file's name is taken by a folder
    TickPastSave(mapping);
    EXPECT_EQ(mapping.GetFile().GetDirtyBits(), MappingFile::kLayersChanged | MappingFile::kTargetsChanged)
        << "the changes are kept";
    std::filesystem::remove(PathOf());
    TickPastSave(mapping);
    EXPECT_EQ(mapping.GetFile().GetDirtyBits(), 0u);
    EXPECT_NE(ReadText(PathOf()).find("00.0000 = \"MON 1\""), std::string::npos);
}

}  // namespace harris_lrc_mapping_test
