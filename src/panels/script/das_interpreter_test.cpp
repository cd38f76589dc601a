/*
 * Runs small scripts on the fixture's panel keys and checks the component, text or flags that come
 * out. Most tests go through Run, which returns what the key stands for, and Show, which turns it
 * into text such as "Out 3"; RunDirect serves where the flags of the run itself matter. Panel,
 * scope and context are shared by the runs of one test, so selections, registers and variables set
 * earlier still hold later, and the order of the statements counts. Page items are checked through
 * the bytes they export before and after a run.
 */
#include "panels/script/das_interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "comm/express.h"
#include "core/test_support.h"
#include "model/signal_lock.h"
#include "model/view_information.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/visual_link_item.h"
#include "panels/runtime/panel_runtime_test_support.h"
#include "panels/runtime/panel_script_seam.h"
#include "panels/script/das_script_services.h"
#include "panels/script/das_test_support.h"

namespace das_interpreter_test {

using panel_runtime_test::CFakeGpi;
using panel_runtime_test::CFakeParameter;
using das_test::ScriptFixture;

// One row of the result table: the script runs on a key of its own and its result is compared as
// text.
struct SScript
{
    const char* name;
    std::string script;
    std::string result;
    // Left empty to skip the check. Otherwise it names a variable assigned only after the point
    // where the run must stop, so finding it would prove that the run went on.
    std::string absentVariable = {};
};

TEST_F(ScriptFixture, ScriptsGiveTheirResults)
{
    // Read the rows with these values: crosspoint Out 1 << In 1, SelectedTarget and $panel.SR1 Out
    // 3, SelectedSource In 6, $panel.SR2 In 8. A script that gives nothing falls back to "connect
    // Out 1 << In 1". Not covers the whole rest of its expression: "Not SelectedTarget && null"
    // negates (Out 3 && null), so it is true and gives In 6; a Not that took SelectedTarget alone
    // would make it false and give Out 3.
    const std::vector<SScript> cases = {
        {"empty script: the crosspoint's connect", "", "connect Out 1 << In 1"},
        {"the first component ends the script", "SelectedTarget\nx = SelectedSource", "Out 3", "X"},
        {"Source then Target make the connect", "Source = SelectedSource\nTarget = SelectedTarget\ny = SelectedTarget",
         "connect Out 3 << In 6", "Y"},
        {"one missing side comes from the crosspoint", "Source = SelectedSource", "connect Out 1 << In 6"},
        {"one branch of if/elseif/else",
         "if (false)\nr = $panel.SR2\nelseif (SelectedTarget)\nr = SelectedTarget\nelseif (true)\nr = SelectedSource\n"
         "else\nr = SelectedSource\nendif\nr",
         "Out 3"},
        {"else after no branch", "if (null)\nr = SelectedTarget\nelse\nr = SelectedSource\nendif\nr", "In 6"},
        {"Not a && b is not (a and b): false", "if (Not SelectedTarget && SelectedSource) SelectedSource\nSelectedTarget",
         "Out 3"},
        {"Not a && b is not (a and b): true", "if (Not SelectedTarget && null) SelectedSource\nSelectedTarget", "In 6"},
        {"variables without case", "Left = SelectedTarget\nLEFT", "Out 3"},
        {"keywords are variables too", "Source = SelectedSource\nSource", "In 6"},
        {"$panel registers without case", "$panel.sr2", "In 8"},
        {"a register's member after /", "$panel.SR1/Source", "In 2"},
        {"a register's member after . is part of the name", "$panel.SR1.Source", "connect Out 1 << In 1"},
        {"members chain", "SelectedTarget/Source/Target", "Out 3"},
        {"an unknown name gives nothing and the script goes on", "nothing\nSelectedTarget", "Out 3"},
        {"a member after a truth value gives nothing", "if (true/Source) SelectedSource\nSelectedTarget", "Out 3"},
        {"a truth value alone", "if (true) SelectedSource", "In 6"},
        {"5 = x is an error", "5 = SelectedTarget\nSelectedSource", "In 6"},
        {"x = 5 makes a variable holding nothing", "x = 5\nx\nSelectedSource", "In 6"},
        {"equal signals", "if (SelectedTarget == $panel.SR1) SelectedSource", "In 6"},
        {"different signals", "if (SelectedTarget != $panel.SR2) SelectedSource", "In 6"},
        {"nothing equals nothing", "if (null == nothing) SelectedSource", "In 6"},
        {"a truth value is not a signal", "if (true == SelectedTarget) SelectedSource\nSelectedTarget", "Out 3"},
        {"|| takes the first true operand", "if (null || SelectedTarget) SelectedSource", "In 6"},
        {"a nested parenthesis takes its own )", "if ((null) || SelectedSource) SelectedSource\nSelectedTarget", "In 6"},
        {"what follows a nested ) is evaluated", "(null) || SelectedSource", "In 6"},
        {"a comment keeps the next line's statement", "x = SelectedTarget // the target\nx", "Out 3"},
        {"a line without parenthesis after if runs", "if SelectedTarget", "Out 3"},
        {"a blank line between statements", "\n\n  \nSelectedTarget", "Out 3"},
        {"a crosspoint's members", "Attached/Target", "Out 1"},
        {"a connect's members", "c = SelectedTarget >> SelectedSource\nc/Source", "In 6"},
        {"the connect operator", "SelectedTarget >> $panel.SR2", "connect Out 3 << In 8"},
        {"the connect operator needs two signals", "SelectedTarget >> null\nSelectedSource", "Out 3"},
        {"the context's collections", "Collection:Missing\nSelectedSource", "In 6"},
    };
    int32_t slot = 10;
    for (const SScript& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A key of its own for each case: variables of one case do not leak into the next.
        CPanel_Button* key = SetKey(m_Panel, slot++, eeKey_Control, m_Node);
        EXPECT_EQ(Show(Run(key, c.script)), c.result);
        if (!c.absentVariable.empty())
        {
            EXPECT_FALSE(HasVariable(key, c.absentVariable)) << "a line after the end ran";
        }
    }
}

TEST_F(ScriptFixture, QueuesGpisAndSelectedTargets)
{
    // The queue then holds In 4 and In 5, and its numbers start at 1: Queue:Next and Queue:1 are
    // both In 4, Queue:2 is In 5, and Queue:0 finds nothing, which leaves the crosspoint's
    // connect.
    Target(2)->EnqueueRequest(Source(3));
    Target(2)->EnqueueRequest(Source(4));
    EXPECT_EQ(Show(Run(m_Key, "x = SelectedTarget\nif (x.Queue:Next == x.Queue:1) SelectedSource")), "In 6");
    EXPECT_EQ(Show(Run(m_Key, "SelectedTarget.Queue:2")), "In 5");
    EXPECT_EQ(Show(Run(m_Key, "SelectedTarget.Queue:0")), "connect Out 1 << In 1");

    // A state test that holds gives the tested component itself, which ends the script as its
    // result. One that fails gives nothing, and a key on a GPI has no crosspoint to fall back to,
    // so the run returns null.
    CFakeGpi door(Commissioner(), "Door");
    CFakeGpi* gpi = &door;
    CPanel_Button* gpiKey = SetKey(m_Panel, 2, eeKey_Control, gpi);
    gpi->level = false;
    EXPECT_EQ(Run(gpiKey, "Attached is Not true"), gpi);
    EXPECT_EQ(Run(gpiKey, "Attached is true"), nullptr);
    EXPECT_TRUE(gpiKey->IsScriptComponent(gpi)) << "the tested GPI is watched";
    gpi->level = true;
    EXPECT_EQ(Run(gpiKey, "Attached is true"), gpi);
    EXPECT_EQ(Run(gpiKey, "Attached is Not true"), nullptr);
    EXPECT_EQ(Run(gpiKey, "Attached is false"), nullptr);

    m_Scope->SetMulti(true);
    EXPECT_EQ(Show(Run(m_Key, "Target = SelectedTargets\nSource = SelectedSource")), "connect Out 1 << In 6")
        << "no targets selected: the crosspoint's target";
    // Indexes start at 0 and the shown names at 1, so targets 4 and 6 appear as Out 5 and Out 7,
    // both in one connect.
    m_Scope->AddTarget(Target(4));
    m_Scope->AddTarget(Target(6));
    EXPECT_EQ(Show(Run(m_Key, "Target = SelectedTargets\nSource = SelectedSource")), "connect Out 5 Out 7 << In 6");
    EXPECT_EQ(Show(Run(m_Key, "SelectedTargets")), "connect Out 1 << In 1")
        << "the run's own collection never outlives the run";
    // The single entry answers to its name and to index 0, so a collection counts from zero where
    // the queue counts from one.
    m_Context->GetCollection("Studio")->SetNamed("Main", Target(5));
    EXPECT_EQ(Show(Run(m_Key, "Collection:Studio:Main")), "Out 6");
    EXPECT_EQ(Show(Run(m_Key, "Collection:Studio:0")), "Out 6");
    // The first Contains looks for In 8, which the collection lacks, and gives nothing, so the run
    // goes on; the second gives the member it found, Out 6.
    EXPECT_EQ(Show(Run(m_Key, "c = Collection:Studio\nc Contains $panel.SR2\nc Contains Collection:Studio:0")), "Out 6");
}

TEST_F(ScriptFixture, ValuesCompareByTruthComponentOrSignal)
{
    // IsNull asks whether a component is held, so it is true even for the truth value true. Equals
    // wants the same sort of value on both sides, which is why false and nothing differ although
    // both count as false.
    SxDAS_Value nothing;
    EXPECT_TRUE(nothing.IsNull());
    EXPECT_TRUE(nothing.IsFalse());
    const SxDAS_Value yes = SxDAS_Value::Bool(true);
    const SxDAS_Value no = SxDAS_Value::Bool(false);
    EXPECT_TRUE(yes.IsNull()) << "a truth value holds no component";
    EXPECT_TRUE(yes.IsTrue());
    EXPECT_FALSE(yes.IsSignal());
    EXPECT_FALSE(yes.IsComponent());
    EXPECT_TRUE(yes.Equals(SxDAS_Value::Bool(true)));
    EXPECT_TRUE(no.Equals(SxDAS_Value::Bool(false)));
    EXPECT_FALSE(yes.Equals(no));
    EXPECT_FALSE(no.Equals(nothing)) << "false is no component";
    EXPECT_TRUE(nothing.Equals(SxDAS_Value()));

    // Two objects of the same type, so the checks show that components compare by identity and not
    // by type.
    CFakeGpi first(Commissioner(), "A");
    CFakeGpi second(Commissioner(), "B");
    EXPECT_FALSE(SxDAS_Value(&first).Equals(SxDAS_Value(&second))) << "two different GPIs are not equal";
    EXPECT_TRUE(SxDAS_Value(&first).Equals(SxDAS_Value(&first)));
    EXPECT_FALSE(SxDAS_Value(&first).Equals(yes));
    EXPECT_TRUE(SxDAS_Value(&first).IsGpi());
}

TEST_F(ScriptFixture, ASignalEqualsItsLayerEntry)
{
    // A layer entry stands for its signal: it compares equal to the signal and gives the signal as
    // its result. The way back to the entry needs a SxDAS_SignalRef, as the last two checks show.
    CmSignal_LayerInfo* info = Source(2)->GetFirstLayerInfo();
    ASSERT_NE(info, nullptr);
    const SxDAS_Value entry(info);
    EXPECT_TRUE(entry.IsSignal());
    EXPECT_EQ(entry.AsResult(), Source(2));
    EXPECT_TRUE(entry.Equals(SxDAS_Value(Source(2))));
    EXPECT_EQ(SxDAS_Value(SxDAS_SignalRef(Source(2))).AsLayerInfo(), info) << "the entry of the signal's layer";
    EXPECT_EQ(SxDAS_Value(Source(2)).AsLayerInfo(), nullptr) << "a plain signal names no layer";
}

TEST_F(ScriptFixture, WordsWithEffectsActOnlyWhereEvaluated)
{
    struct SEffect
    {
        const char* script;
        bool xConnect;
    };
    // After a false left side && passes over its right side, and || does so after a true one, so
    // an xConnect there is read but has no effect. A branch not taken passes over its words in the
    // same way.
    const std::vector<SEffect> cases = {
        {"xConnect\nSelectedTarget", true},
        {"SelectedTarget && xConnect", true},
        {"null && xConnect", false},
        {"SelectedTarget || xConnect", false},
        {"if (false)\nxConnect\nendif", false},
        {"if (null) xConnect", false},
    };
    for (const SEffect& c : cases)
    {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(RunDirect(m_Key, c.script).usedConnect, c.xConnect);
    }

    // One recorder hears all the following runs, so the expected counts add up: none for the
    // passed-over Trigger, one for the first real one, still one for the run right after it, and
    // two once a run without Trigger has come between.
    auto* recorder = RecordEvents(m_Key);
    Run(m_Key, "null && Trigger\nSelectedTarget");
    EXPECT_TRUE(recorder->events.empty()) << "a passed-over Trigger fired";
    EXPECT_EQ(m_Key->GetScriptTrigger(), 0);
    Run(m_Key, "Trigger\nSelectedTarget");
    EXPECT_EQ(recorder->events, std::vector<int32_t>{CxDAS_Interpreter::kTriggerEvent});
    Run(m_Key, "Trigger\nSelectedTarget");
    EXPECT_EQ(recorder->events.size(), 1u) << "an armed key ignores the next Trigger";
    Run(m_Key, "SelectedTarget");
    Run(m_Key, "Trigger\nSelectedTarget");
    EXPECT_EQ(recorder->events.size(), 2u) << "a run without Trigger re-arms the key";

}

TEST_F(ScriptFixture, AnExclusiveConnectActsOnlyWhenAnEarlierResultChanges)
{
    CmNode* first = Root().FindOrCreateNode(Target(1), Source(1));
    CmNode* second = Root().FindOrCreateNode(Target(1), Source(2));
    // Register index 2 is what scripts call $panel.SR3. Changing the register changes the result
    // while the script text stays the same, so no new compile takes part in the test.
    m_Panel->SetScriptRegister(2, first);
    // The steps build on each other: the first result only sets the base, the second equals it,
    // and the third differs from an earlier result and so switches In 3 to Out 2.
    EXPECT_EQ(Run(m_Key, "xConnect\n$panel.SR3"), first);
    EXPECT_TRUE(Connects().empty()) << "the first result after a load switched a route";
    EXPECT_EQ(Run(m_Key, "xConnect\n$panel.SR3"), first);
    EXPECT_TRUE(Connects().empty()) << "an unchanged result switched";
    m_Panel->SetScriptRegister(2, second);
    const uint64_t stamp = m_Panel->GetPageStamp();
    EXPECT_EQ(Run(m_Key, "xConnect\n$panel.SR3"), second);
    ASSERT_EQ(Connects().size(), 1u);
    EXPECT_EQ(Connects()[0].target, Target(1));
    EXPECT_EQ(Connects()[0].source, Source(2));
    EXPECT_GT(m_Panel->GetPageStamp(), stamp) << "a changed result bumps the display revision";
    EXPECT_EQ(m_Key->GetScriptResult(), second);

    // The result changes here too, so the connect count staying at one comes from the talk-back
    // mark and not from an unchanged result.
    Source(1)->SetTalkbackSource(true);
    m_Panel->SetScriptRegister(2, first);
    EXPECT_EQ(Run(m_Key, "xConnect\n$panel.SR3"), first);
    EXPECT_EQ(Connects().size(), 1u) << "a talk-back source is not switched";
}

TEST_F(ScriptFixture, ConditionLevelsBeyondSixteenArePassedOver)
{
    // Puts the given number of true conditions around one assignment, closes them all and reads r
    // outside. If the block ran, r ends the script with Out 3; if not, r is unknown, gives
    // nothing, and SelectedSource gives In 6.
    const auto nested = [](int levels) {
        std::string script;
        for (int i = 0; i < levels; ++i)
            script += "if (true)\n";
        script += "r = SelectedTarget\n";
        for (int i = 0; i < levels; ++i)
            script += "endif\n";
        return script + "r\nSelectedSource";
    };
    EXPECT_EQ(Show(Run(m_Key, nested(16))), "Out 3");
    CPanel_Button* deep = SetKey(m_Panel, 4, eeKey_Control, m_Node);
    // The 17th condition is true, yet its level lies beyond the sixteen that fit and counts as
    // inactive. The 17 endifs still bring the depth back to zero, so the last line runs.
    EXPECT_EQ(Show(Run(deep, nested(17))), "In 6") << "the 17th level's block ran";
    EXPECT_FALSE(HasVariable(deep, "r"));
    // Traced: true opens level 1, false fails and its else opens level 2, null fails and elseif
    // (true) opens level 3, where r becomes In 6. Three endifs later r is read outside.
    EXPECT_EQ(Show(Run(deep, "if (true)\nif (false)\nelse\nif (null)\nelseif (true)\nr = SelectedSource\nendif\nendif\nendif\nr")),
              "In 6");
}

TEST_F(ScriptFixture, AScriptThatFailedToCompileRunsNothing)
{
    test_support::TraceCapture trace;
    EXPECT_EQ(Show(Run(m_Key, "SelectedTarget\n`")), "connect Out 1 << In 1");
    EXPECT_NE(trace.Text().find("DAS: Compile Failed: Error({PanelButton: "), std::string::npos) << trace.Text();
    EXPECT_NE(trace.Text().find("Line: 2): Unknown operator! CurrentWord: [`]"), std::string::npos);
    // Runs again with the text unchanged, so the failure has to be remembered from one run to the
    // next.
    EXPECT_EQ(Show(m_Context->RunScript(m_Key)), "connect Out 1 << In 1") << "a later run ran the partial script";
    EXPECT_EQ(Show(Run(m_Key, "SelectedTarget")), "Out 3") << "a new text compiles again";
    // The blanks alone fill the byte limit, so the word behind them goes over it and the text is
    // refused before any scanning.
    EXPECT_EQ(Show(Run(m_Key, std::string(CxDAS_Lexer::kMaxScriptBytes, ' ') + "SelectedTarget")), "connect Out 1 << In 1");
}

TEST_F(ScriptFixture, AScriptNestedTooDeeplyIsACompileFailureAndTheDeepestAllowedRuns)
{
    const int limit = CxDAS_Lexer::kMaxNesting;
    test_support::TraceCapture trace;
    // Each "(" adds one level, so the limit is passed inside the first line. The compile has to
    // stop this, because evaluating nested parentheses would take one more round of recursion for
    // each.
    EXPECT_EQ(Show(Run(m_Key, std::string(30'000, '('))), "connect Out 1 << In 1");
    EXPECT_NE(trace.Text().find("DAS: Compile Failed: Error({PanelButton: "), std::string::npos) << trace.Text();
    EXPECT_NE(trace.Text().find("Line: 1): Expression nested too deeply!"), std::string::npos);

    // These parentheses bring the count exactly to the limit, which is still allowed. The second
    // line gives Out 3 by itself, so only the variable r proves that the first one ran.
    const std::string deepest = "r = " + std::string(static_cast<size_t>(limit), '(') + "SelectedTarget" +
                                std::string(static_cast<size_t>(limit), ')') + "\nSelectedTarget";
    EXPECT_EQ(Show(Run(m_Key, deepest)), "Out 3");
    EXPECT_TRUE(HasVariable(m_Key, "r")) << "the deepest line allowed ran";
}

TEST_F(ScriptFixture, ParametersCompareWithConstants)
{
    CFakeParameter fader(Commissioner());
    CFakeParameter* parameter = &fader;
    parameter->value = 5;
    CPanel_Button* key = SetKey(m_Panel, 3, eeKey_Control, parameter);
    struct SCompare
    {
        std::string condition;
        bool holds;
    };
    // With the value 5, a constant may be an integer, a real such as 5.5 or quoted text that holds
    // a number. Text without a number, and a left side that is no parameter, make the comparison
    // false.
    const std::vector<SCompare> cases = {
        {"Attached == 5", true},   {"Attached == '5'", true}, {"Attached == 6", false}, {"Attached != 6", true},
        {"Attached > 4", true},    {"Attached > 5", false},   {"Attached >= 5", true},  {"Attached < 5.5", true},
        {"Attached <= 4", false},  {"Attached < 'x'", false}, {"SelectedTarget > 1", false},
        {"SelectedTarget == 1", false}, {"null < 1", false},
    };
    for (const SCompare& c : cases)
    {
        SCOPED_TRACE(c.condition);
        // A true condition ends the script at In 6; a false one lets the second line give Out 3,
        // so the result tells which way it went.
        EXPECT_EQ(Show(Run(key, "if (" + c.condition + ") SelectedSource\nSelectedTarget")), c.holds ? "In 6" : "Out 3");
    }
    Run(key, "if (Attached > 4) SelectedSource");
    EXPECT_TRUE(key->IsScriptComponent(parameter)) << "a compared parameter is watched";

    // Activate is an assignment and does not end the run. The context afterwards holds both the
    // parameter to control and the key that asked for it.
    Run(key, "Activate = Attached\nSelectedTarget");
    EXPECT_EQ(m_Context->GetControlComponent(), parameter);
    EXPECT_EQ(m_Context->GetControlKey(), key);
}

TEST_F(ScriptFixture, TheKeysScriptStatesFollowTheRun)
{
    // null counts as false and disables the key, while a component counts as true and sets Active
    // to 1. The same script run again changes nothing and reports no change.
    const SPanelScriptRun hidden = RunDirect(m_Key, "Visibility = false\nEnable = null\nActive = SelectedTarget\nSelectedTarget");
    EXPECT_TRUE(hidden.ownerStateChanged);
    EXPECT_FALSE(m_Key->IsScriptVisible());
    EXPECT_FALSE(m_Key->IsScriptEnabled());
    EXPECT_EQ(m_Key->GetScriptActive(), 1);
    EXPECT_FALSE(RunDirect(m_Key, "Visibility = false\nEnable = null\nActive = SelectedTarget\nSelectedTarget").ownerStateChanged);
    // Active falls back to -1 when a run leaves it unassigned, which is the change reported here,
    // whereas visibility keeps the last value given.
    EXPECT_TRUE(RunDirect(m_Key, "SelectedTarget").ownerStateChanged) << "Active back to unassigned";
    EXPECT_EQ(m_Key->GetScriptActive(), -1);
    EXPECT_FALSE(m_Key->IsScriptVisible()) << "an unassigned visibility stays";
}

TEST_F(ScriptFixture, RandomScriptsRunClean)
{
    const std::vector<std::string> words = {
        "if", "elseif", "else", "endif", "(", ")", "Not", "&&", "||", "Or", "And", "==", "!=", "<", ">=", "=",
        "Source", "Target", "SelectedTarget", "SelectedTargets", "SelectedSource", "Attached", "Current", "Collection",
        "$panel", ".", "/", ":", "SR1", "Queue", "Next", "Pool", "Meta", "is", "true", "false", "Has", "Inserts",
        "Contains", ">>", "xConnect", "Trigger", "Bound", "Follow", "Connected", "to", "Blind", "1", "'x'", "x", "\n",
        "Activate", "Visibility", "Trace", "null", "Used", "Locked", "xSwap", "fSource", "EffectiveSource"};
    // The fixed seed gives the same scripts on every run, so a failure can be repeated.
    std::mt19937 random(99);
    m_Scope->SetMulti(true);
    m_Scope->AddTarget(Target(4));
    // The results are not checked, as most word mixtures are nonsense; the loop is there to show a
    // crash or a hang. Lengths go from 0 to 29, so empty scripts take part.
    for (int round = 0; round < 400; ++round)
    {
        std::string script;
        const int length = static_cast<int>(random() % 30);
        for (int i = 0; i < length; ++i)
            script += words[random() % words.size()] + " ";
        Run(m_Key, script);
    }
    EXPECT_EQ(Run(m_Key, "SelectedTarget"), m_Scope->GetTarget()) << "the key still runs after the soup";
}


// --- page item scripts ---------------------------------------------------------------------------

namespace das_item_script_detail {

/// The payload of the child `tag` of the item's context export (empty without one).
std::vector<uint8_t> ExportedReference(CPanelPage_Item& item, CPanel_Context* context, uint16_t tag)
{
    CExpress tree;
    auto* root = new CExpressNode(&tree, 0x1000, 0u);
    item.BuildExpressForContext(root, context);
    // The export hangs the item's node under the root and its references one level lower, so two
    // levels are searched and the first child with the tag counts. The bytes are returned by value
    // and outlive the local tree.
    for (const auto& node : root->GetChildren())
        if (const auto* exported = dynamic_cast<const CExpressNode*>(node.get()))
            for (const auto& child : exported->GetChildren())
                if (child->GetTag() == tag)
                    return child->GetPayload();
    return {};
}

/// The payload a reference to `component` takes under `tag`.
std::vector<uint8_t> ReferenceTo(const CMatrix_Component* component, uint16_t tag)
{
    // Builds the expected bytes with AddComponentReference itself, so the test need not know how a
    // reference is encoded. The new root has this one child, which front() picks.
    CExpress tree;
    auto* root = new CExpressNode(&tree, 0x1000, 0u);
    root->AddComponentReference(tag, component);
    return root->GetChildren().front()->GetPayload();
}

}  // namespace das_item_script_detail

TEST_F(ScriptFixture, APageItemsScriptAttachesWhatItsExportNamesAndSetsItsRunTimeFlags)
{
    using namespace das_item_script_detail;
    CPanel_Page* page = m_Panel->GetPage(0);
    // A view of the configuration's list, not the master view the view item shows without one.
    auto* view = new CMatrix_ViewInformation(&Root().GetCommissioner());
    Root().GetViews().AddTail(view);
    m_Panel->SetScriptRegister(2, view);
    struct SCase
    {
        CPanelPage_Item* item;
        const char* script;
        uint16_t tag;
        CMatrix_Component* attached;
    };
    // Each item type has its own word for what it attaches: Attached for the text, Target for the
    // visual link, View for the view. The tag picks the exported child that this word must fill.
    const SCase cases[] = {
        {new CPanelPageItem_Text(page, {0, 0, 100, 24}, eePageItem_Text), "Attached = SelectedTarget", 0x210D,
         Target(2)},
        {new CPanelPageItem_VisualLink(page, {0, 30, 100, 60}, eePageItem_VisualLink), "Target = $panel.SR1", 0x1021,
         Target(2)},
        {new CPanelPageItem_View(page, {0, 70, 100, 100}, eePageItem_Views), "View = $panel.SR3", 0x2120, view},
    };
    for (const SCase& c : cases)
    {
        // Taken before the script is set, so that an item which already exported the component
        // would fail the comparison below.
        const std::vector<uint8_t> before = ExportedReference(*c.item, m_Context, c.tag);
        c.item->SetScriptText(c.script);
        m_Context->RunScript(c.item);
        const std::vector<uint8_t> after = ExportedReference(*c.item, m_Context, c.tag);
        EXPECT_NE(after, before) << c.script;
        EXPECT_EQ(after, ReferenceTo(c.attached, c.tag)) << c.script;
    }

    // A name that is no signal leaves the visual link without target.
    CPanelPage_Item* link = cases[1].item;
    // $panel.SR3 still holds the view, and the link named Out 3 until now, so this shows that an
    // unfit value clears the target instead of keeping the old one.
    link->SetScriptText("Target = $panel.SR3");
    m_Context->RunScript(link);
    EXPECT_EQ(ExportedReference(*link, m_Context, 0x1021), ReferenceTo(nullptr, 0x1021));

    // Visibility and enabling follow the script where it gave a value; each change counts.
    CPanelPage_Item* text = cases[0].item;
    const uint32_t changes = text->GetChangeCount();
    text->SetScriptText("Visibility = false\nEnable = null\nSelectedTarget");
    m_Context->RunScript(text);
    EXPECT_FALSE(text->IsRuntimeVisible());
    EXPECT_FALSE(text->IsRuntimeEnabled());
    EXPECT_GT(text->GetChangeCount(), changes);
    text->SetScriptText("SelectedTarget");
    m_Context->RunScript(text);
    EXPECT_FALSE(text->IsRuntimeVisible()) << "a flag the script leaves alone stays";
}

}  // namespace das_interpreter_test
