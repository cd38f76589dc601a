/*
 * Checks the trace at two levels. Pieces appended to an interpreter without a context fix the
 * exact layout of lines, colours and breaks, while scripts run through the fixture fix what a
 * whole run writes and when it reaches the diagnostic trace. Most expectations compare complete
 * texts, colour codes included, so a change to the layout rules in TraceAppend shows up here
 * first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "panels/runtime/panel_runtime_test_support.h"
#include "panels/runtime/panel_script_seam.h"
#include "panels/script/das_interpreter.h"
#include "panels/script/das_script_services.h"
#include "panels/script/das_test_support.h"

namespace das_trace_test {

// The heading is part of each expected layout and fills 17 columns, from which the pieces go on.
const std::string kHeading = "\v~CGDAS Trace {null} ";

/// The layout of appended pieces, on a run without context (its heading names no owner).
std::string LaidOut(const std::vector<std::string>& pieces)
{
    CxDAS_Interpreter run(nullptr, nullptr);
    // The trace has to be started first, since pieces appended while it is off are dropped.
    run.StartTrace();
    for (const std::string& piece : pieces)
        run.TraceAppend(piece);
    return run.GetTraceText();
}

TEST(DasTrace, PiecesAreLaidOutIntoLines)
{
    // The heading takes 17 columns, so 112 letters end at column 129 and one more character lands
    // exactly on 130.
    const std::string column129(129 - static_cast<int>(std::string("DAS Trace {null} ").size()), 'x');
    struct SCase
    {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;
    };
    const std::vector<SCase> cases = {
        {"the heading", {}, kHeading},
        {"two line breaks make one", {"\v", "\v", "~CCa "}, kHeading + "\v~CC -- a "},
        {"a colour code written once", {"~COa ", "~COb "}, kHeading + "~COa b "},
        {"a changed colour", {"~COa ", "~CFb "}, kHeading + "~COa ~CFb "},
        {"a symbol after a line break is a continuation", {"\v", "~CCif "}, kHeading + "\v~CC -- if "},
        {"a continuation in another colour", {"\v", "~COif "}, kHeading + "\v~CO~CC -- ~COif "},
        {"a piece with its own line break is none", {"\v~CC  > Assign: ~CF{null}\v"},
         kHeading + "\v~CC  > Assign: ~CF{null}\v"},
        {"a piece ending at column 130 stays", {"~CC" + column129 + "y"}, kHeading + "~CC" + column129 + "y"},
        {"the 131st column breaks before the piece", {"~CC" + column129 + "y", "~CCzz "},
         kHeading + "~CC" + column129 + "y~CA\\\v~CC  - zz "},
        {"a break in another colour returns to it", {"~CC" + column129 + "y", "~COzz "},
         kHeading + "~CC" + column129 + "y~CO~CA\\\v~CC  - ~COzz "},
        {"a piece is never broken inside", {"~CC" + column129, "~CCabc"}, kHeading + "~CC" + column129 + "abc"},
        {"other codes count one column", {"~Bx"}, kHeading + "~Bx"},
        {"characters count once", {"~CC\xC3\xA9t\xC3\xA9 "}, kHeading + "~CC\xC3\xA9t\xC3\xA9 "},
    };
    for (const SCase& c : cases)
    {
        // Names the table row in a failure message, which the shared EXPECT_EQ line could not
        // tell.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LaidOut(c.pieces), c.expected);
    }
}

// StartTrace is not called here, so all three ways of adding text must leave the buffer empty.
TEST(DasTrace, NothingIsCollectedWhileTheTraceIsOff)
{
    CxDAS_Interpreter run(nullptr, nullptr);
    run.TraceAppend("~CCa ");
    run.TraceError();
    run.TraceErrorText("x");
    EXPECT_EQ(run.GetTraceText(), "");
    EXPECT_FALSE(run.IsTraceOn());
}

using ScriptTraceTest = das_test::ScriptFixture;

TEST_F(ScriptTraceTest, ARunTracesItsSymbolsValuesAndResult)
{
    // The condition is false, so "x = 1" must appear in the skipped colour. The last line is the
    // bare variable t, whose value becomes the run's result.
    m_Key->SetScriptText("if (null) x = 1\nt = SelectedTarget\nt");
    // The flag on the key starts the trace without a "Trace = true" in the script.
    m_Key->SetFlags(m_Key->GetFlags() | CxDAS_Interpreter::kScriptTraceFlag);
    CxDAS_Interpreter run(m_Context, m_Key);
    EXPECT_EQ(run.Run(), Target(2));
    const std::string key = CMatrix_Component::Describe(m_Key);
    const std::string out3 = CMatrix_Component::Describe(Target(2));
    // Values inside a line are traced by display name, while the closing "Assign" line uses
    // Describe, so both texts are needed.
    const std::string shown = Target(2)->GetDisplayName();
    EXPECT_EQ(run.GetTraceText(),
              "\v~CGDAS Trace " + key + " \v"
              "~CC -- if ( null ) ~COx = 1 \v"
              "~CC -- = SelectedTarget ~CF" + shown + " \v"
              "~CC  > t:= ~CF" + shown + " \v"
              "~CC -- t ~CF" + shown + " \v"
              "~CC  > Assign: ~CF" + out3 + "\v");
}

TEST_F(ScriptTraceTest, TheTraceReachesTheDiagnosticTraceOnlyWhenOn)
{
    // One capture spans both runs; the untraced script goes first so that no heading can be in the
    // text yet.
    test_support::TraceCapture trace;
    m_Key->SetScriptText("SelectedTarget");
    m_Context->RunScript(m_Key);
    EXPECT_EQ(trace.Text().find("DAS Trace"), std::string::npos);
    // Here the script itself turns the trace on during its run, and the heading must still be
    // there.
    m_Key->SetScriptText("Trace = true\nSelectedTarget");
    m_Context->RunScript(m_Key);
    const std::string text = trace.Text();
    EXPECT_NE(text.find("DAS Trace " + CMatrix_Component::Describe(m_Key)), std::string::npos) << text;
    EXPECT_NE(text.find("> Assign: "), std::string::npos) << text;
}

}  // namespace das_trace_test
