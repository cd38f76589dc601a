/*
 * Exercises reporting entries against a fixture's root, clock and signals: opening and closing,
 * copying, the rich-text comments, the stored form and the export. Entries are registered in the
 * root's open-entry map by hand, so that closing and destruction can be checked without a module
 * that raises alarms. The storage tests come from two sides: one writes with Serialize and reads
 * back, the other lays out bytes by hand for schemas 2 to 6 and so pins the layout independently
 * of the writer. The comment tests compare exact text, since one misplaced brace changes the
 * rich-text structure.
 */
#include "model/reporting_event.h"

#include <gtest/gtest.h>

#include <thread>

#include "comm/express.h"
#include "core/test_support.h"
#include "core/utility.h"
#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"

namespace reporting_event_test {

using namespace archive_test;

size_t Count(std::string_view text, std::string_view part) { return test_support::CountOccurrences(text, part); }

class ReportingEvent : public model_test::SignalFixture<>
{
protected:
    // The origin serves both as the entries' origin and as the key in the root's open-entry map.
    // As a fixture member it outlives the entries that a test body keeps as locals.
    ReportingEvent() : m_Origin(Commissioner()) {}
    CMatrix_Component m_Origin;
};

TEST_F(ReportingEvent, ClosingTheOpenEntryEndsItsActivity)
{
    CmReportingEvent entry(Commissioner());
    entry.SetOrigin(&m_Origin);
    entry.SetRaisedTime(100);
    EXPECT_TRUE(entry.IsActive());
    m_Root.GetReportingByComponent()[&m_Origin] = &entry;

    CmReportingEvent other(Commissioner());
    // The map holds another entry for this component, so the call must change nothing. Had it
    // removed the entry, the next call would return null instead of the entry.
    EXPECT_EQ(CmReportingEvent::CloseOpenEntry(&m_Root, &m_Origin, &other, 50), nullptr) << "not its entry";
    EXPECT_EQ(CmReportingEvent::CloseOpenEntry(&m_Root, &m_Origin, &entry, 200), &entry);
    EXPECT_EQ(entry.GetClearedTime(), 200u);
    EXPECT_FALSE(entry.IsActive());
    EXPECT_TRUE(m_Root.GetReportingByComponent().empty());
    // A null entry matches whichever entry is open, so null coming back here means that the
    // component has none left, not that the wrong one was named.
    EXPECT_EQ(CmReportingEvent::CloseOpenEntry(&m_Root, &m_Origin, nullptr, 300), nullptr);
}

TEST_F(ReportingEvent, DestroyingAnEntryClosesItAndLeavesItsSignal)
{
    CmSignal* signal = MakeSignal("Tx 1");
    auto* entry = new CmReportingEvent(Commissioner());
    entry->SetOrigin(&m_Origin);
    // This sets the pointer without listing the entry with the signal. That is why the list holds
    // one element after the copy below, and still one after this entry is deleted.
    entry->SetDependentSignal(signal);
    entry->SetSignalTime(777);
    CmReportingEvent source(Commissioner());
    source.CopyFrom(*entry);  // the copy lists itself with the signal
    EXPECT_EQ(signal->GetReportingTime(), 777u);
    ASSERT_EQ(signal->GetReportingEvents().size(), 1u);
    m_Root.GetReportingByComponent()[&m_Origin] = entry;

    delete entry;
    EXPECT_TRUE(m_Root.GetReportingByComponent().empty());
    EXPECT_EQ(signal->GetReportingEvents().size(), 1u) << "the copy is still listed";
    source.DetachFromSignal();
    EXPECT_TRUE(signal->GetReportingEvents().empty());
    EXPECT_EQ(signal->GetReportingTime(), 0u) << "the last entry gone: no alarm time";
    EXPECT_EQ(source.GetSignalTime(), 0u);
    source.SetOrigin(nullptr);
}

TEST_F(ReportingEvent, CopyFromTakesEverythingAndClearsTheFlag)
{
    CmReportingEvent from(Commissioner());
    from.SetTitle("Fan failure");
    from.SetOriginName("GPI 4");
    from.SetComments("c");
    from.SetRaisedTime(1);
    from.SetClearedTime(2);
    from.SetFirstSignalTime(3);
    from.SetThirdTime(4);
    from.SetText1("t1");
    from.SetText2("t2");
    from.SetStateTime(CxTime(99));
    CmReportingEvent to(Commissioner());
    // The flag starts at 0 by default, so it is set first; otherwise the check for 0 would pass
    // even if CopyFrom left it alone.
    to.SetFlag(1);
    to.CopyFrom(from);
    EXPECT_EQ(to.GetTitle(), "Fan failure");
    EXPECT_EQ(to.GetOriginName(), "GPI 4");
    EXPECT_EQ(to.GetComments(), "c");
    EXPECT_EQ(to.GetClearedTime(), 2u);
    EXPECT_EQ(to.GetFirstSignalTime(), 3u);
    EXPECT_EQ(to.GetThirdTime(), 4u);
    EXPECT_EQ(to.GetText1(), "t1");
    EXPECT_EQ(to.GetText2(), "t2");
    EXPECT_EQ(to.GetStateTime().GetValue(), 99u);
    EXPECT_EQ(to.GetFlag(), 0);
    EXPECT_EQ(to.GetDisplayName(), "Fan failure");
    EXPECT_EQ(to.GetDescription(), to.GetRsn().Format() + " (Fan failure)");
}

TEST_F(ReportingEvent, CommentsAreEscapedAndAppendedBeforeTheClosing)
{
    // Traced: the outer blanks go, "{" becomes "\{", the two blanks before "c" become one, the
    // single backslash is doubled, "}" becomes "\}" and the line break turns into "\par " before
    // "e".
    EXPECT_EQ(CmReportingEvent::EscapeComment("  a{b  c\\d}\r\ne  "), "a\\{b c\\\\d\\}\\par e");

    CmReportingEvent entry(Commissioner());
    entry.AppendComment("op", "");
    EXPECT_EQ(entry.GetComments(), "") << "an empty comment adds nothing";

    entry.AppendComment("op", "one {");
    // Integer division drops the fraction of the second: with 10 ticks a second, 57 would become
    // 50. The same text is expected for both comments, so the clock must stay within one second
    // between them.
    const std::string when = FormatDateTimeSeconds(m_Clock.Now() / kTicksPerSecond * kTicksPerSecond);
    EXPECT_EQ(entry.GetComments(),
              "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\\uc1\\pard"
              "\\fs16\\ul\\b " + when + ": op\\b0  wrote:\\ul0\\par\\fs22 one \\{\\par}");
    entry.AppendComment("op2", "two \\");
    const std::string& text = entry.GetComments();
    // The closing "\par}" must move to the end rather than be repeated: the second block starts
    // with "\par" where the first text had closed its group.
    EXPECT_EQ(Count(text, "\\par}"), 1u);
    // The comment ends in a backslash, so three stand in a row here: two for the escaped character
    // and one that starts the closing "\par".
    EXPECT_TRUE(text.ends_with("\\par\\fs16\\ul\\b " + when + ": op2\\b0  wrote:\\ul0\\par\\fs22 two \\\\\\par}"));
}

TEST_F(ReportingEvent, TheAuthorIsEscapedLikeTheComment)
{
    CmReportingEvent entry(Commissioner());
    entry.AppendComment("ops}{\\b0 x", "ok");
    const std::string text = entry.GetComments();
    // A raw "}" in the name would end the rich-text group early and leave the rest of the comments
    // outside it. The "\b0" right before "wrote:" is the block's own and stays unescaped.
    EXPECT_NE(text.find(": ops\\}\\{\\\\b0 x\\b0  wrote:"), std::string::npos) << text;
    EXPECT_EQ(Count(text, "\\par}"), 1u) << "the author closed no group";
}

// Comments come from panels and partner servers on several threads at once.
TEST_F(ReportingEvent, ConcurrentCommentsAllArriveWhole)
{
    CmReportingEvent entry(Commissioner());
    constexpr int kPerThread = 100;
    auto writer = [&](const char* author) {
        for (int i = 0; i < kPerThread; ++i)
            entry.AppendComment(author, "note");
    };
    std::thread first(writer, "a");
    std::thread second(writer, "b");
    // Reads while both writers run. A snapshot has no closing before the first comment and exactly
    // one afterwards; two would mean that a half-finished append was visible.
    for (int i = 0; i < kPerThread; ++i)
        EXPECT_LE(Count(entry.GetComments(), "\\par}"), 1u);
    first.join();
    second.join();
    // Appending reads, changes and writes back one string, so two unguarded appends could lose a
    // block. 200 headers show that none was lost.
    EXPECT_EQ(Count(entry.GetComments(), " wrote:"), 2u * kPerThread);
}

TEST_F(ReportingEvent, StoredFormRoundTrips)
{
    CmSignal* dependent = MakeSignal("D");
    CmSignal* source = MakeSignal("S");
    CmReportingEvent entry(Commissioner());
    entry.SetOrigin(&m_Origin);
    entry.SetDependentSignal(dependent);
    entry.SetSourceSignal(source);
    entry.SetTitle("not stored");
    entry.SetOriginName("on");
    entry.SetOriginText1("o1");
    entry.SetOriginText2("o2");
    entry.SetDependentName("dn");
    entry.SetSourceName("sn");
    entry.SetComments("cm");
    entry.SetText1("t1");
    entry.SetText2("t2");
    // The times all differ, so two fields swapped between writing and reading would show up.
    entry.SetRaisedTime(10);
    entry.SetClearedTime(11);
    entry.SetSignalTime(12);
    entry.SetFirstSignalTime(13);
    entry.SetThirdTime(14);
    const ArchiveSetup setup{Commissioner()};
    const std::string bytes = Build([&](CxArchive& ar) { entry.Serialize(ar); }, setup);

    // The counter is process-wide and other tests load entries too, so the difference is checked
    // and not the absolute value.
    const uint64_t loadedBefore = CmReportingEvent::GetLoadedCount();
    CmReportingEvent loaded;
    loaded.AttachCommissioner(Commissioner());
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, setup);
    EXPECT_EQ(CmReportingEvent::GetLoadedCount(), loadedBefore + 1);
    EXPECT_EQ(loaded.GetOrigin(), &m_Origin);
    EXPECT_EQ(loaded.GetDependentSignal(), dependent);
    EXPECT_EQ(loaded.GetSourceSignal(), source);
    EXPECT_EQ(loaded.GetTitle(), "");
    EXPECT_EQ(loaded.GetOriginName(), "on");
    EXPECT_EQ(loaded.GetOriginText1(), "o1");
    EXPECT_EQ(loaded.GetOriginText2(), "o2");
    EXPECT_EQ(loaded.GetDependentName(), "dn");
    EXPECT_EQ(loaded.GetSourceName(), "sn");
    EXPECT_EQ(loaded.GetComments(), "cm");
    EXPECT_EQ(loaded.GetText1(), "t1");
    EXPECT_EQ(loaded.GetText2(), "t2");
    EXPECT_EQ(loaded.GetRaisedTime(), 10u);
    EXPECT_EQ(loaded.GetClearedTime(), 11u);
    EXPECT_EQ(loaded.GetSignalTime(), 12u);
    EXPECT_EQ(loaded.GetFirstSignalTime(), 13u);
    EXPECT_EQ(loaded.GetThirdTime(), 14u);
    loaded.SetOrigin(nullptr);
    entry.SetOrigin(nullptr);
}

TEST_F(ReportingEvent, OlderSchemasReadTheirFields)
{
    struct Case
    {
        uint8_t schema;
        bool names;
        bool times;
        bool comments;
        bool firstTime;
    };
    // Each row says which groups a schema carries. Schema 4, for example, has names and signal
    // times, but neither comments nor a first signal time.
    for (const Case& c : {Case{2, false, false, false, false}, Case{3, false, true, false, false},
                          Case{4, true, true, false, false}, Case{5, true, true, true, false},
                          Case{6, true, true, true, true}})
    {
        SCOPED_TRACE(int(c.schema));
        const std::string bytes = Build([&](CxArchive& ar) {
            WriteEmptyBase(ar);
            ar << c.schema << uint64_t{1} << uint64_t{2};
            ar.WriteRsn(RSN());
            if (c.schema >= 4)
            {
                ar << std::string("on") << std::string("o1") << std::string("o2") << std::string("dn") << std::string("sn");
                ar.WriteRsn(RSN());
                ar.WriteRsn(RSN());
            }
            // Though added last, the first signal time sits before the older signal times.
            // Appending it at the end would not match the stored form.
            if (c.schema >= 6)
                ar << uint64_t{6};
            if (c.schema >= 3)
                ar << uint64_t{3} << uint64_t{4} << std::string("t2") << std::string("t1");
            if (c.schema >= 5)
                ar << std::string("cm");
        });
        CmReportingEvent loaded;
        Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); });
        EXPECT_EQ(loaded.GetClearedTime(), 2u);
        // Fields that a schema lacks must keep the defaults of a fresh entry: empty text or 0.
        EXPECT_EQ(loaded.GetOriginName(), c.names ? "on" : "");
        EXPECT_EQ(loaded.GetSignalTime(), c.times ? 3u : 0u);
        EXPECT_EQ(loaded.GetText1(), c.times ? "t1" : "");
        EXPECT_EQ(loaded.GetComments(), c.comments ? "cm" : "");
        EXPECT_EQ(loaded.GetFirstSignalTime(), c.firstTime ? 6u : 0u);
    }
    // A schema above 6 must be refused on its number alone. Nothing follows the byte, so reading
    // on would give endOfFile instead of badSchema.
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) {
                  WriteEmptyBase(ar);
                  ar << uint8_t{7};
              }),
              [](CxArchive& ar) { CmReportingEvent().Serialize(ar); }),
              CArchiveException::badSchema);
    // The schema is valid but the data stops after the raised time, so reading the cleared time
    // runs off the end.
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) {
                  WriteEmptyBase(ar);
                  ar << uint8_t{6} << uint64_t{1};
              }),
              [](CxArchive& ar) { CmReportingEvent().Serialize(ar); }),
              CArchiveException::endOfFile);
}

TEST_F(ReportingEvent, ExportsItsElementsInOrder)
{
    CmReportingEvent entry(Commissioner());
    entry.SetOrigin(&m_Origin);
    entry.SetTitle("T");
    CExpress tree;
    entry.ExportExpress(&tree);
    ASSERT_EQ(tree.GetChildren().size(), 1u);
    const auto* node = dynamic_cast<const CExpressNode*>(tree.GetChildren()[0].get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetTag(), 0x1035);
    // The order is part of the format. All 17 elements are expected although just the origin and
    // the title are set, so empty values are not left out.
    const std::vector<uint16_t> expected = {0x2131, 0x2132, 0x2167, 0x216E, 0x216F, 0x217D, 0x2171, 0x2172, 0x2121,
                                            0x2170, 0x2169, 0x216B, 0x1021, 0x2106, 0x1023, 0x2105, 0x2123};
    std::vector<uint16_t> tags;
    for (const auto& child : node->GetChildren())
        tags.push_back(child->GetTag());
    EXPECT_EQ(tags, expected);
    // Both signals are null, which leaves the origin as the one component the tree refers to.
    ASSERT_EQ(tree.GetReferencedComponents().size(), 1u);
    EXPECT_EQ(tree.GetReferencedComponents()[0], &m_Origin);
    entry.SetOrigin(nullptr);
}

}  // namespace
