/*
 * Tests the emulation model alone, against a host that keeps bindings and sources in maps and
 * records what the model sends and reports. Tests feed command lines through HandleLine and model
 * changes through OnTargetSource, then compare the recorded lines. Indexes in the calls start at 0
 * while numbers in the lines start at 1, and levels 0, 1 and 2 are the letters V, A and B.
 * OnTargetSource sends lines of its own, so tests clear the record before checking an answer.
 */
#include "drivers/routers/quartz_emulation_model.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace quartz_emulation_model_test {

using quartz::EmulationModel;

class FakeHost : public EmulationModel::Host
{
public:
    bool IsLevelBound(int level) override { return counts.count(level) > 0; }
    // Throws for an unbound level, so a model that asked for the count before checking the binding
    // would fail the test.
    int TargetCount(int level) override { return counts.at(level); }
    int LookUpSource(int level, int targetIndex) override
    {
        // Counted to show whether a list was served from the model's table or had to ask the host
        // again.
        ++lookUps;
        const auto it = sources.find({level, targetIndex});
        return it == sources.end() ? -1 : it->second;
    }
    void ReportCrosspoint(int level, int targetIndex, int sourceIndex) override
    {
        reports.emplace_back(level, targetIndex, sourceIndex);
    }
    // Copies the text, because the view may refer to a temporary string that is gone after the
    // call.
    void Send(std::string_view line) override { sent.emplace_back(line); }

    std::map<int, int> counts;                   // bound levels and their target counts
    std::map<std::pair<int, int>, int> sources;  // (level, target) -> source index
    std::vector<std::tuple<int, int, int>> reports;
    std::vector<std::string> sent;
    int lookUps = 0;
};

class QuartzEmulationModelTest : public ::testing::Test
{
protected:
    FakeHost m_Host;
    EmulationModel m_Model{m_Host};
};

TEST_F(QuartzEmulationModelTest, PollIsAnsweredAndRefusedLinesAreNot)
{
    m_Model.HandleLine(".#01");
    // Of these five lines only ".#01" is a poll that gets an answer; the other four must leave no
    // trace in either record.
    m_Model.HandleLine(".#02");
    m_Model.HandleLine(".IV0");
    m_Model.HandleLine(".SV3,0");
    m_Model.HandleLine(".Q");
    EXPECT_EQ(m_Host.sent, (std::vector<std::string>{".A\r"}));
    EXPECT_TRUE(m_Host.reports.empty());
}

TEST_F(QuartzEmulationModelTest, InterrogationAnswersEachBoundLevelWithItsOwnSource)
{
    m_Host.counts = {{0, 10}, {1, 10}};
    // Target index 4 is wire number 5, and source indexes 2 and 5 appear as 3 and 6 in the answers
    // below.
    m_Model.OnTargetSource(0, 4, 2);
    m_Model.OnTargetSource(1, 4, 5);
    m_Host.sent.clear();
    m_Model.HandleLine(".IVAB5");  // level B is not bound
    EXPECT_EQ(m_Host.sent, (std::vector<std::string>{".AV5,3\r", ".AA5,6\r"}));
    m_Host.sent.clear();
    m_Model.HandleLine(".IV6");  // not determined: no answer
    EXPECT_TRUE(m_Host.sent.empty());
}

TEST_F(QuartzEmulationModelTest, InterrogationOfLevelsSharingTheSourceNamesEveryLevelOnEachLine)
{
    m_Host.counts = {{0, 10}, {1, 10}};
    m_Model.OnTargetSource(0, 4, 2);
    m_Model.OnTargetSource(1, 4, 2);
    m_Host.sent.clear();
    m_Model.HandleLine(".IVA5");
    EXPECT_EQ(m_Host.sent, (std::vector<std::string>{".AVA5,3\r", ".AVA5,3\r"}));
}

// The answer names the levels with the letters as the controller sent them: unbound ones and its
// order kept, when the bound levels share the source.
TEST_F(QuartzEmulationModelTest, InterrogationAnswersWithTheLettersAsSent)
{
    // In the fourth row the sources differ, so each line names its own level, and the lines come
    // in level order (V before A) although the command says "AV". The other rows have one source
    // among the bound levels and repeat the letters as sent.
    const struct
    {
        const char* line;
        std::map<int, int> sources;  // bound level -> source index of target 3
        std::vector<std::string> answers;
    } cases[] = {
        {".IAV3", {{0, 8}}, {".AAV3,9\r"}},
        {".IVA3", {{0, 8}}, {".AVA3,9\r"}},
        {".IBAV3", {{0, 8}, {1, 8}}, {".ABAV3,9\r", ".ABAV3,9\r"}},
        {".IAV3", {{0, 8}, {1, 5}}, {".AV3,9\r", ".AA3,6\r"}},
        {".IV3", {{0, 8}}, {".AV3,9\r"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        // A fresh host and model for each row, since sources stored for one row would otherwise
        // answer in the next.
        FakeHost host;
        EmulationModel model{host};
        for (const auto& [level, source] : c.sources)
        {
            host.counts[level] = 10;
            model.OnTargetSource(level, 2, source);
        }
        host.sent.clear();
        model.HandleLine(c.line);
        EXPECT_EQ(host.sent, c.answers);
    }
}

TEST_F(QuartzEmulationModelTest, ListAnswersOneLineOfEightEntries)
{
    m_Host.counts = {{0, 20}};
    for (int target = 0; target < 20; ++target)
        m_Host.sources[{0, target}] = target + 100;
    // Twenty targets are known to the host, yet the single answer ends after eight entries.
    m_Model.HandleLine(".LV1,20");
    ASSERT_EQ(m_Host.sent.size(), 1u);
    EXPECT_EQ(m_Host.sent[0], ".AV1,101V2,102V3,103V4,104V5,105V6,106V7,107V8,108\r");
    EXPECT_EQ(m_Model.CurrentSource(0, 7), 107);
    // looked up once, then served from the table
    const int lookUps = m_Host.lookUps;
    // Covers the same eight targets again, all stored by the first list, so the look-up count must
    // not move.
    m_Model.HandleLine(".LV1,-");
    EXPECT_EQ(m_Host.lookUps, lookUps);
}

TEST_F(QuartzEmulationModelTest, ListStopsAtTheLargestTargetCountAndSkipsUnknown)
{
    m_Host.counts = {{0, 3}};
    m_Host.sources[{0, 0}] = 0;
    m_Host.sources[{0, 2}] = 4;
    // With a count of 3 the walk ends at target index 2, although the command asks for more.
    m_Model.HandleLine(".LVA1,5");  // A unbound: removed; target 2 unknown: left out
    EXPECT_EQ(m_Host.sent, (std::vector<std::string>{".AV1,1V3,5\r"}));
    m_Host.sent.clear();
    m_Model.HandleLine(".LB1,5");  // nothing bound: nothing sent
    EXPECT_TRUE(m_Host.sent.empty());
}

TEST_F(QuartzEmulationModelTest, SetReportsEveryLevelAndIsAnnouncedAgain)
{
    m_Host.counts = {{0, 10}, {2, 10}};
    m_Model.OnTargetSource(0, 2, 6);
    ASSERT_EQ(m_Host.sent, (std::vector<std::string>{".UV3,7\r"}));
    m_Model.OnTargetSource(0, 2, 6);  // unchanged: silent
    EXPECT_EQ(m_Host.sent.size(), 1u);

    m_Model.HandleLine(".SVB3,7");
    // Both named levels are reported with wire numbers 3 and 7 turned into indexes 2 and 6.
    EXPECT_EQ(m_Host.reports, (std::vector<std::tuple<int, int, int>>{{0, 2, 6}, {2, 2, 6}}));
    // Same source as announced before the set; without the reset in Set this call would be silent
    // and the count would stay at 1.
    m_Model.OnTargetSource(0, 2, 6);  // the engine executed it: announced again
    EXPECT_EQ(m_Host.sent.back(), ".UV3,7\r");
    EXPECT_EQ(m_Host.sent.size(), 2u);
}

TEST_F(QuartzEmulationModelTest, SourceOffTheLayerIsAnnouncedAsZeroOnlyAfterAnAnnouncement)
{
    // No level is bound in this test: OnTargetSource does not ask the host about bindings, that is
    // left to its caller.
    m_Model.OnTargetSource(1, 5, -1);  // never announced: nothing
    EXPECT_TRUE(m_Host.sent.empty());
    m_Model.OnTargetSource(1, 5, 8);
    m_Model.OnTargetSource(1, 5, -1);
    EXPECT_EQ(m_Host.sent, (std::vector<std::string>{".UA6,9\r", ".UA6,0\r"}));
    // out of the served range or level: ignored
    m_Model.OnTargetSource(1, 4096, 1);
    // An index of 4096 is just past the served range, for a source as for a target; the call is
    // dropped whole rather than announced as 0.
    m_Model.OnTargetSource(1, 1, 4096);
    m_Model.OnTargetSource(16, 1, 1);
    m_Model.OnTargetSource(-1, 1, 1);
    EXPECT_EQ(m_Host.sent.size(), 2u);
    // Level 16 is one past the last level, and reading it gives kUnknown instead of reaching
    // outside the tables.
    EXPECT_EQ(m_Model.AnnouncedSource(16, 0), EmulationModel::kUnknown);
}

}  // namespace
