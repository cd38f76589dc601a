/*
 * Exercises export and import of signal tag text on a small configuration whose identity and
 * serial numbers are fixed, so that tags can be compared with literal values. The fixture builds
 * the configuration and captures the trace. Tests put lines together from Header and Tag, convert
 * them with Utf16, import them, and check the counts, the trace and the signals. Others corrupt
 * exported bytes with a seeded generator, go through real files, or use a Python CSV script as an
 * independent reader and writer of the format.
 */
#include "document/signal_tag_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/example_studio.h"
#include "core/rsn.h"
#include "core/test_support.h"
#include "core/trace.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "platform/file_util.h"
#include "platform/guid.h"
#include "platform/text_encoding.h"

namespace {

using signal_tags::ERowKind;
using signal_tags::SRowEntry;

/// The configuration identity of the golden file.
platform::Guid FixedIdentity(uint8_t seed)
{
    std::array<uint8_t, 16> bytes{};
    // Seed 1 gives 1, 18, 35 and so on up to 256, which the cast wraps to 0. Two different seeds
    // differ in each of the 16 bytes.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(seed + 17 * i);
    return platform::FromBytes(bytes);
}

/// A configuration of one layer "Video" (short "VID") with two target signals and one more
/// signal that is a source on it; serial numbers and identity fixed.
class SignalTagFile : public ::testing::Test
{
protected:
    SignalTagFile()
    {
        // Identity and counter are set before the signals are added, since the tags in the golden
        // text depend on both.
        m_Root.SetConfigurationId(FixedIdentity(1));
        m_Root.SetRsnCounter(0x1000);
        m_Layer = example_studio::AddLayer(m_Root, "Video", 4);
        m_Layer->SetShortName("VID");
        m_Cam = example_studio::AddSignal(m_Root, "Cam 1");
        m_Vtr = example_studio::AddSignal(m_Root, "VTR 2");
        // Target indexes 0 and 3 come out as T-00000 and T-00003, source index 2 as S-00002.
        EXPECT_TRUE(m_Cam->SetTargetLayer(m_Layer, 0));
        EXPECT_TRUE(m_Vtr->SetTargetLayer(m_Layer, 3));
        EXPECT_TRUE(m_Vtr->SetSourceIndex(m_Layer, 2));
        // The signals fill different levels, so that empty fields occur before, between and after
        // labels.
        m_Cam->SetLabel(1, "CAM1");
        m_Cam->SetLabel(5, "SDI");
        m_Vtr->SetLabel(8, "Ext VTR");
    }

    std::vector<SRowEntry> Rows() const
    {
        // Target rows only; a test that needs the VTR's source row adds it.
        return {{ERowKind::Target, m_Cam, m_Layer}, {ERowKind::Target, m_Vtr, m_Layer}};
    }
    // Uses the identity at the time of the call: after SetConfigurationId the same signal gives
    // another tag.
    std::string Tag(CmSignal* signal) { return signal->GetRsn().EncodeTag(platform::ToBytes(m_Root.GetConfigurationId())); }
    static std::string Utf16(const std::string& text) { return platform::Utf8ToUtf16LeBytes(text, true); }
    std::string Header() { return signal_tags::FormatHeader(m_Root); }

    // Declared before m_Root, so it is constructed first and destroyed last.
    test_support::TraceCapture m_Trace;
    CMatrix m_Root;
    CmLayer* m_Layer = nullptr;
    CmSignal* m_Cam = nullptr;
    CmSignal* m_Vtr = nullptr;
};

TEST_F(SignalTagFile, TwoSignalExportIsTheGoldenByteVector)
{
    const std::string bytes = signal_tags::ExportSignalTags(m_Root, Rows());
    // Levels 4, 6 and 7 have no name here and so no column. Each row has five label fields: Cam 1
    // fills the first and fourth, VTR 2 just the fifth.
    const std::string expected =
        "Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique\tL01:Primär\tL02:Sekundär\tL03:Bildmischer"
        "\tL05:Protocol\tL08:Extern\r\n"
        "BQHBch4UryLRab\tVID\tT-00000\tCam 1\tCAM1\t\t\tSDI\t\r\n"
        "EuPGUNl2raddAe\tVID\tT-00003\tVTR 2\t\t\t\t\tExt VTR\r\n";
    ASSERT_EQ(bytes, Utf16(expected));
    // Byte-order mark, then UTF-16LE: "In".
    EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFE" "I\0n\0", 6));
    // Ties the helper to the golden text: Tag must give what the export wrote, as other tests
    // build their lines with it.
    EXPECT_EQ(Tag(m_Cam), "BQHBch4UryLRab");
    EXPECT_EQ(Tag(m_Cam).size(), RSN::kTagLength);
}

TEST_F(SignalTagFile, AssignmentFieldsForEachRole)
{
    // Not put on any layer, so its target index stands for no assignment.
    CmSignal* loose = example_studio::AddSignal(m_Root, "Loose");
    struct Case
    {
        SRowEntry row;
        const char* expected;
    };
    // VTR 2 has two numbers on the same layer, 3 as target and 2 as source, so mixing up the roles
    // would show. Cam 1 has no source there.
    const Case cases[] = {
        {{ERowKind::Target, m_Vtr, m_Layer}, "T-00003"},
        {{ERowKind::Source, m_Vtr, m_Layer}, "S-00002"},
        {{ERowKind::Source, m_Cam, m_Layer}, "S-Unassigned"},
        {{ERowKind::Target, loose, m_Layer}, "T-Unassigned"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(signal_tags::FormatAssignment(c.row), c.expected) << c.row.signal->GetName();
}

TEST_F(SignalTagFile, NoRowsWriteNothingAndUnassignedRowsAreLeftOut)
{
    EXPECT_TRUE(signal_tags::ExportSignalTags(m_Root, {}).empty());
    // The list itself is not empty, so the header is written although its only row is skipped.
    const std::vector<SRowEntry> rows = {{ERowKind::Unassigned, m_Cam, nullptr}};
    EXPECT_EQ(signal_tags::ExportSignalTags(m_Root, rows), Utf16(Header() + "\r\n"));
}

TEST_F(SignalTagFile, TabAndLineBreaksInsideAFieldExportAsBlanks)
{
    // Each of the three characters would end a field or a line if it were written as it is.
    m_Cam->SetLabel(5, "S\tD\rI\nX");
    const std::vector<SRowEntry> rows = {{ERowKind::Target, m_Cam, m_Layer}};
    const std::string text = platform::Utf16LeBytesToUtf8(signal_tags::ExportSignalTags(m_Root, rows));
    EXPECT_NE(text.find("\tS D I X\t"), std::string::npos) << text;
    // Header and data line of nine fields each: the columns did not shift.
    EXPECT_EQ(test_support::CountOccurrences(text, "\t"), 2u * 8u);
    EXPECT_EQ(test_support::CountOccurrences(text, "\r\n"), 2u);
}

TEST_F(SignalTagFile, UnchangedRoundTripCountsEveryLineUnchanged)
{
    std::vector<SRowEntry> rows = Rows();
    // A second row for the VTR. Counts go by line, so three lines on two signals give 3 unchanged.
    rows.push_back({ERowKind::Source, m_Vtr, m_Layer});
    const auto result = signal_tags::ImportSignalTags(m_Root, signal_tags::ExportSignalTags(m_Root, rows));
    EXPECT_TRUE(result.refusal.empty());
    EXPECT_EQ(result.errors, 0);
    EXPECT_EQ(result.changed, 0);
    EXPECT_EQ(result.unchanged, 3);
    EXPECT_NE(m_Trace.Text().find("Import: Complete with 0 errors, 3 unchanged and 0 changed signals."),
              std::string::npos);
}

TEST_F(SignalTagFile, ImportChangesNamesAndLabelsAndCountsASignalOnceChanged)
{
    // The VTR in two rows: changed on the first, unchanged on the second.
    const std::string line = Tag(m_Vtr) + "\tVID\tT-00003\t  VTR   Two \tPrime\t\t\t\tExt VTR\r\n";
    // The second copy still has the extra blanks, so its text differs from the stored "VTR Two".
    // It passes through Rename, where SetName has to report no change.
    const std::string file = Header() + "\r\n" + line + line;
    const auto result = signal_tags::ImportSignalTags(m_Root, Utf16(file));
    EXPECT_EQ(result.errors, 0);
    EXPECT_EQ(result.changed, 1);
    EXPECT_EQ(result.unchanged, 1);
    EXPECT_EQ(m_Vtr->GetName(), "VTR Two");
    EXPECT_EQ(m_Vtr->GetLabelOrName(1, false), "Prime");
    EXPECT_EQ(m_Vtr->GetLabelOrName(8, false), "Ext VTR");
    const std::string trace = m_Trace.Text();
    EXPECT_NE(trace.find("    2 - Import: Modified \"VTR Two\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("Complete with 0 errors, 1 unchanged and 1 changed signal."), std::string::npos);
}

TEST_F(SignalTagFile, AShortLineKeepsTheMissingLabelsAndAnEmptyFieldClears)
{
    // Fields up to L01 present (empty), the rest of the header's columns missing.
    const std::string file = Header() + "\r\n" + Tag(m_Cam) + "\tVID\tT-00000\tCam 1\t\r\n";
    const auto result = signal_tags::ImportSignalTags(m_Root, Utf16(file));
    EXPECT_EQ(result.changed, 1);
    EXPECT_EQ(m_Cam->GetLabelOrName(1, false), "");
    EXPECT_EQ(m_Cam->GetLabelOrName(5, false), "SDI");
}

TEST_F(SignalTagFile, ANameOfAnotherSignalIsRefusedForThatFieldOnly)
{
    // With blanks collapsed and case ignored this is the name of VTR 2.
    const std::string file = Header() + "\r\n" + Tag(m_Cam) + "\tVID\tT-00000\t  vtr  2 \tNew\r\n";
    const auto result = signal_tags::ImportSignalTags(m_Root, Utf16(file));
    // The same line counts twice: an error for the name and a change for the label.
    EXPECT_EQ(result.errors, 1);
    EXPECT_EQ(result.changed, 1);
    EXPECT_EQ(m_Cam->GetName(), "Cam 1");
    EXPECT_EQ(m_Cam->GetLabelOrName(1, false), "New");
    EXPECT_NE(m_Trace.Text().find("    2 - Import: Signal Name not unique."), std::string::npos);
}

TEST_F(SignalTagFile, ANameDifferingOnlyByBlanksIsStoredTrimmedAndUnchanged)
{
    // As text the name is not equal to the stored one, so the exact comparison in ImportLine does
    // not settle it; the unchanged count rests on SetName.
    const std::string file = Header() + "\r\n" + Tag(m_Cam) + "\tVID\tT-00000\t Cam  1 \tCAM1\t\t\tSDI\t\r\n";
    const auto result = signal_tags::ImportSignalTags(m_Root, Utf16(file));
    EXPECT_EQ(result.errors, 0);
    EXPECT_EQ(result.unchanged, 1);
    EXPECT_EQ(m_Cam->GetName(), "Cam 1");
}

TEST_F(SignalTagFile, RefusedHeadersStopWithOneErrorAndChangeNothing)
{
    // Would rename Cam 1 if a refused header did not stop the import.
    const std::string data = Tag(m_Cam) + "\tVID\tT-00000\tRenamed\tX\r\n";
    // In turn: no L00, a small l, level 0 again, a name that does not match, a number past the
    // last level, no digit after the L, an empty name, and a blank before the digit.
    const char* headers[] = {
        "Internal (Don't Edit)\tLayer\tAssignment\tL01:Primär",
        "Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique\tl01:Primär",
        "Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique\tL00:Identifier",
        "Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique\tL01:Tertiary",
        "Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique\tL40:Primär",
        "Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique\tL-1:Primär",
        "Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique\tL01:",
        "Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique\tL 1:Primär",
    };
    for (const char* header : headers)
    {
        const auto result = signal_tags::ImportSignalTags(m_Root, Utf16(std::string(header) + "\r\n" + data));
        EXPECT_EQ(result.errors, 1) << header;
        EXPECT_EQ(result.changed, 0) << header;
        EXPECT_EQ(m_Cam->GetName(), "Cam 1") << header;
    }
    // The trace collects over the whole loop, so one message per header is expected.
    EXPECT_EQ(test_support::CountOccurrences(m_Trace.Text(), "    1 - Import: Label Header Missing or incorrect."),
              std::size(headers));
}

TEST_F(SignalTagFile, HeaderLevelNamesMatchWithoutCaseAndEmptyFieldsSkipTheirColumn)
{
    // L01 left empty: its column is not read; L05 in another case matches.
    const std::string header = "Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique\t\tL05:PROTOCOL";
    // "Ignored" stands under the empty header field. "IP" goes to level 5 by the number in its
    // header field, although L02 and L03 are not there.
    const std::string file = header + "\r\n" + Tag(m_Cam) + "\tVID\tT-00000\tCam 1\tIgnored\tIP\r\n";
    const auto result = signal_tags::ImportSignalTags(m_Root, Utf16(file));
    EXPECT_EQ(result.errors, 0);
    EXPECT_EQ(m_Cam->GetLabelOrName(1, false), "CAM1");
    EXPECT_EQ(m_Cam->GetLabelOrName(5, false), "IP");
}

TEST_F(SignalTagFile, IdentifiersOfAnotherConfigurationAreInvalidRsns)
{
    const std::string exported = signal_tags::ExportSignalTags(m_Root, Rows());
    // The export was encoded with seed 1 and is now decoded with seed 2, so its tags no longer
    // lead to the signals. The header still matches, as the level names are the same.
    m_Root.SetConfigurationId(FixedIdentity(2));
    const std::string damaged = Header() + "\r\n" + "zzzzzzzzzzzzzz\tVID\tT-00000\tX\r\n";
    for (const std::string& bytes : {exported, Utf16(damaged)})
    {
        const auto result = signal_tags::ImportSignalTags(m_Root, bytes);
        EXPECT_GE(result.errors, 1);
        EXPECT_EQ(result.changed + result.unchanged, 0);
    }
    // Two data lines from the export and one from the damaged text.
    EXPECT_EQ(test_support::CountOccurrences(m_Trace.Text(), "Import: Invalid RSN"), 3u);
    EXPECT_EQ(m_Cam->GetName(), "Cam 1");
}

TEST_F(SignalTagFile, FilesThatAreNotCleanUtf16AreRefusedWithNothingChanged)
{
    // Header and tag are good and the line renames Cam 1, so an unchanged name below shows that
    // the refusal came before anything was applied.
    const std::string good = Utf16(Header() + "\r\n" + Tag(m_Cam) + "\tVID\tT-00000\tRenamed\r\n");
    std::string loneSurrogate = good;
    // Goes in before the last four bytes, the CR LF, so the high half D800 is followed by a CR
    // instead of a low half. The length is given because the first byte is zero.
    loneSurrogate.insert(loneSurrogate.size() - 4, std::string("\x00\xD8", 2));
    // The 32768 letters alone take 65536 bytes, so the limit is reached before the line ends.
    std::string longLine = Utf16(Header() + "\r\n" + Tag(m_Cam) + "\tVID\tT-00000\tRenamed\t" +
                                 std::string(signal_tags::kMaxLineBytes / 2, 'x') + "\r\n");
    struct Case
    {
        std::string bytes;
        const char* refusal;
    };
    const Case cases[] = {
        {good.substr(2), "byte-order mark"},
        {platform::Utf8ToUtf16LeBytes(Header(), false), "byte-order mark"},
        {good + "x", "odd"},
        {loneSurrogate, "Line 2 of the file holds an unpaired surrogate"},
        {std::string("\xFF\xFE\x00\xDC", 4), "unpaired surrogate"},
        {longLine, "Line 2 of the file is longer than 65536 bytes"},
    };
    for (const Case& c : cases)
    {
        const auto result = signal_tags::ImportSignalTags(m_Root, c.bytes);
        EXPECT_NE(result.refusal.find(c.refusal), std::string::npos) << result.refusal;
        EXPECT_EQ(result.changed, 0);
        EXPECT_EQ(m_Cam->GetName(), "Cam 1");
    }
}

TEST_F(SignalTagFile, HostileBytesNeverCrash)
{
    // With a fixed seed mt19937 gives the same sequence on each run, so a failing round can be
    // repeated.
    std::mt19937 random(58);
    const std::string good = signal_tags::ExportSignalTags(m_Root, Rows());
    for (int round = 0; round < 300; ++round)
    {
        std::string bytes = good;
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e)
        {
            // Starts at 2 to leave the byte-order mark whole; an edit there would end the import
            // at the first check in SplitLines.
            const size_t at = 2 + random() % (bytes.size() - 2);
            // About one edit in four writes a TAB byte, which shifts the fields when it hits the
            // low byte of an ASCII character.
            bytes[at] = static_cast<char>(random() % 4 == 0 ? '\t' : random());
        }
        // The rounds share one configuration, so what one round changes remains for the next,
        // while the bytes start again from the first export.
        const auto result = signal_tags::ImportSignalTags(m_Root, bytes);
        const int counted = result.errors + result.changed + result.unchanged;
        // A refusal comes before any line is applied, so nothing may be counted.
        if (!result.refusal.empty())
            EXPECT_EQ(counted, 0);
        // A coarse bound: one line adds at most two counts, a name error and either changed or
        // unchanged.
        EXPECT_LE(counted, static_cast<int>(bytes.size() / 2));
    }
    // Still a configuration the file round-trips through.
    EXPECT_EQ(signal_tags::ImportSignalTags(m_Root, signal_tags::ExportSignalTags(m_Root, Rows())).errors, 0);
}

TEST_F(SignalTagFile, FilesAreWrittenAndReadAtAPath)
{
    test_support::TempFolder folder;
    const auto path = folder.Path() / "tags.txt";
    EXPECT_EQ(signal_tags::WriteSignalTagFile(path, m_Root, Rows()), "");
    const auto result = signal_tags::ReadSignalTagFile(path, m_Root);
    EXPECT_EQ(result.unchanged, 2);
    EXPECT_NE(signal_tags::ReadSignalTagFile(folder.Path() / "missing.txt", m_Root).refusal.find("could not be read"),
              std::string::npos);
    // The folder "no" was not made, so the write has to fail and return a text.
    EXPECT_NE(signal_tags::WriteSignalTagFile(folder.Path() / "no" / "such.txt", m_Root, Rows()), "");
}

// --- a spreadsheet's reading and writing (Debian's python3 csv with the "utf-16" codec) -------

std::string RunCsvOracle(const std::string& argument)
{
    // Starts as a failure, so a status that is not set does not pass as 0.
    int status = -1;
    std::string output = test_support::RunPythonOracle("signal_tags_csv_oracle.py", argument, status);
    // EXPECT rather than ASSERT, because ASSERT_EQ returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(status, 0) << output;
    return output;
}

TEST_F(SignalTagFile, SpreadsheetCsvReadsTheExportFieldForField)
{
    test_support::TempFolder folder;
    const auto path = folder / "export.txt";
    ASSERT_EQ(signal_tags::WriteSignalTagFile(path, m_Root, Rows()), "");
    const std::string expected =
        R"x(["Internal (Don't Edit)", "Layer", "Assignment", "L00:Unique", "L01:Prim\u00e4r", "L02:Sekund\u00e4r", )x"
        R"x("L03:Bildmischer", "L05:Protocol", "L08:Extern"])x" "\n"
        R"x(["BQHBch4UryLRab", "VID", "T-00000", "Cam 1", "CAM1", "", "", "SDI", ""])x" "\n"
        R"x(["EuPGUNl2raddAe", "VID", "T-00003", "VTR 2", "", "", "", "", "Ext VTR"])x" "\n";
    EXPECT_EQ(RunCsvOracle("read:" + path.string()), expected);
}

TEST_F(SignalTagFile, AFileTheSpreadsheetWritesImports)
{
    test_support::TempFolder folder;
    const auto path = folder / "edited.txt";
    // Cam renamed and its protocol changed; the VTR left as it is; one row of a deleted signal.
    const std::string rows = R"x([["Internal (Don't Edit)", "Layer", "Assignment", "L00:Unique", "L05:protocol"],)x"
                             R"x([")x" + Tag(m_Cam) + R"x(", "VID", "T-00000", "Kamera \u00fc1", "IP"],)x"
                             R"x([")x" + Tag(m_Vtr) + R"x(", "VID", "T-00003", "VTR 2", ""],)x"
                             R"x(["AAAAAAAAAAAAAA", "VID", "T-00001", "Gone", ""]])x";
    {
        // Leaving the block closes the stream, so the text is in the file before the script reads
        // it.
        std::ofstream json(path.string() + ".json", std::ios::binary);
        json << rows;
    }
    RunCsvOracle("write:" + path.string());
    std::string bytes;
    // ReadFileBytes returns an error code, which tests as false on success.
    ASSERT_FALSE(platform::ReadFileBytes(path, bytes, 1 << 20));
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // The lengths are given because the text would otherwise end at its first zero byte.
    EXPECT_NE(bytes.find(std::string("\t\0", 2)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\r\0\n\0", 4)), std::string::npos);

    const auto result = signal_tags::ReadSignalTagFile(path, m_Root);
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.errors, 1);
    // Cam's name and label both changed, yet its line counts once.
    EXPECT_EQ(result.changed, 1);
    EXPECT_EQ(result.unchanged, 1);
    // The literal is split because a 1 directly after \xBC would be read as part of the hex
    // escape.
    EXPECT_EQ(m_Cam->GetName(), "Kamera \xC3\xBC" "1");
    EXPECT_EQ(m_Cam->GetLabelOrName(5, false), "IP");
    EXPECT_EQ(m_Cam->GetLabelOrName(1, false), "CAM1");
}

} // namespace
