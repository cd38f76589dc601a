/*
 * Feeds router messages to the Harris LRC driver and checks the names it learns, the crosspoints
 * it reports and the commands it sends. The parser test works on bare text; the other tests build
 * a driver with Make, and most then call Learn, which needs that driver and fills the name
 * mapping. Expected target and source numbers come from the order in which Learn feeds the names.
 * Sent hands over only what was written since its previous call, so each check covers one step and
 * leftover output would show up in the next.
 */
#include "drivers/routers/harris_lrc.h"

#include <gtest/gtest.h>


#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "core/test_support.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace harris_lrc_test {

using Harris = router_driver_test::Recording<CSerial_XSwitch_Harris_LRC>;
using SReport = router_driver_test::SReport;
using Texts = std::vector<std::string>;
using Parameter = CSerial_XSwitch_Harris_LRC::Parameter;

/// The data root in a temporary folder for the test's scope.
class ScopedHome
{
public:
    const std::filesystem::path& Path() const { return m_Folder.Path(); }

private:
    // Members are initialised in declaration order and m_Home reads m_Folder.Path(), so the folder
    // has to be declared first. Destruction runs the other way round, so the folder outlives the
    // environment override.
    test_support::TempFolder m_Folder{"mv-harris"};
    test_support::ScopedEnv m_Home{"MORVANTIS_HOME", m_Folder.Path().string()};
};

TEST(HarrisLrcParser, ParametersAndMessages)
{
    // A "$" mark carries texts and a "#" mark numbers; a dot splits either into a pair. "MON 1.V"
    // becomes {"MON 1", "V"}, "7.2" becomes {7, 2}, and a part without a dot gets an empty text or
    // 0. "x%{1}", "{bad}" and "plain" drop out, which leaves D, S and U.
    const auto message = CSerial_XSwitch_Harris_LRC::ParseMessage("~XPOINT!D${MON 1.V,MON 2};S${};U#{7.2,9};x%{1};{bad};plain");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->keyword, CSerial_XSwitch_Harris_LRC::EKeyword::XPoint);
    ASSERT_EQ(message->parameters.size(), 3u) << "unknown marks and tokens without a name are skipped";
    EXPECT_EQ(message->parameters[0].name, "D");
    EXPECT_EQ(message->parameters[0].texts,
              (std::vector<std::pair<std::string, std::string>>{{"MON 1", "V"}, {"MON 2", ""}}));
    // "S${}" stays as a parameter with no texts instead of vanishing, because an empty S is how
    // the router reports a disconnect.
    EXPECT_TRUE(message->parameters[1].texts.empty());
    EXPECT_EQ(message->parameters[2].type, Parameter::eNumbers);
    EXPECT_EQ(message->parameters[2].numbers, (std::vector<std::pair<int32_t, int32_t>>{{7, 2}, {9, 0}}));
    EXPECT_FALSE(CSerial_XSwitch_Harris_LRC::ParseMessage("~UNKNOWN:A${B}"));
    const auto bare = CSerial_XSwitch_Harris_LRC::ParseMessage("~PROTOCOL");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->keyword, CSerial_XSwitch_Harris_LRC::EKeyword::Protocol);
    EXPECT_TRUE(bare->parameters.empty());
}

class HarrisLrcTest : public router_driver_test::DriverFixture<Harris>
{
protected:
    HarrisLrcTest()
    {
        // V is made first and so is layer 0, A is layer 1; Learn names the channels in the same
        // order, which keeps layer index and channel number equal.
        m_V = MakeLayer("V", 8);
        m_A = MakeLayer("A", 8);
    }
    // May be called again within a test to replace the driver; the data root stays, so the new
    // driver finds the mapping file of the previous one.
    Harris& Make(const router_driver_test::Settings& extra = {})
    {
        AttachDriver("LRC", {m_V, m_A}, extra);
        driver->Initialize();
        driver->LoadSettings();
        return *driver;
    }
    Texts Sent() { return transport->TakeText(); }
    /// Runs the start-up: the names of channels V and A, destinations and sources.
    void Learn()
    {
        // The resulting numbers are used by the tests below. On V, MON 1 and MON 2 are
        // destinations 0 and 1, CAM 1 and CAM 2 sources 1 and 2; on A, MON 9 is destination 0 and
        // MIC 1 source 1. Sources start at 1 because 0 means disconnect.
        driver->OnConnected();
        driver->Feed("~PROTOCOL%Q${NAME}\\");
        driver->Feed("~CHANNELS%NAME${V,A}\\");
        driver->Feed("~DEST%Q${CHANNELS};CHANNELS${V};I${MON 1};I${MON 2}\\");
        driver->Feed("~DEST%CHANNELS${A};I${MON 9}\\");
        driver->Feed("~SRC%Q${CHANNELS};CHANNELS${V};I${CAM 1};I${CAM 2}\\");
        driver->Feed("~SRC%CHANNELS${A};I${MIC 1}\\");
        // Throws away the start-up queries, so that a test's first Sent shows only what the test
        // itself caused.
        Sent();
    }

    ScopedHome m_Home;
    ScopedFakeClock m_Clock;
    CmLayer* m_V;
    CmLayer* m_A;
};

TEST_F(HarrisLrcTest, StartUpAsksForTheNamesAndLearnsThem)
{
    Make();
    driver->OnConnected();
    EXPECT_EQ(Sent(), (Texts{"~PROTOCOL?Q${NAME}\\"}));
    // Text in front of the "~" must not spoil the message. This first answer is what releases the
    // queries; until then only the protocol question goes out.
    driver->Feed("junk before~PROTOCOL%Q${NAME}\\");
    EXPECT_EQ(Sent(), (Texts{"~CHANNELS?\\", "~SRC?Q${CHANNELS}\\", "~DEST?Q${CHANNELS}\\", "~XPOINT?\\"}))
        << "the crosspoints once, the item running";
    EXPECT_TRUE(driver->IsItemOnline());
    driver->Feed("~CHANNELS%NAME${V,A}\\");
    EXPECT_FALSE(driver->IsChannelsQueryPending());
    // The channels were answered just before, so this second protocol answer repeats only the two
    // queries still open, and the crosspoints are not asked for twice.
    driver->Feed("~PROTOCOL%\\");
    EXPECT_EQ(Sent(), (Texts{"~SRC?Q${CHANNELS}\\", "~DEST?Q${CHANNELS}\\"})) << "a pending query is asked again";
    driver->Feed("~DEST%Q${CHANNELS};CHANNELS${V};I${MON 1};I${MON 2}\\");
    // MON 2 is already known on V and must not move. MON 9 is new and goes to A, the first channel
    // in the list.
    driver->Feed("~DEST%Q${CHANNELS};CHANNELS${A,V};I${MON 2};I${MON 9}\\");
    driver->Feed("~SRC%Q${CHANNELS};CHANNELS${V};I${CAM 1}\\");
    EXPECT_FALSE(driver->IsSourcesQueryPending());
    EXPECT_FALSE(driver->IsDestinationsQueryPending());
    auto* mapping = driver->GetMapping();
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->GetLayerByNumber(1)->GetName(), "A");
    EXPECT_EQ(mapping->FindTarget("MON 2")->GetTargetLayer()->GetName(), "V") << "the first channel keeps the name";
    EXPECT_EQ(mapping->FindTarget("MON 9")->GetTargetLayer()->GetName(), "A");
    EXPECT_EQ(mapping->FindSource("CAM 1")->GetSourceNumber(), 1);
    // The file is written 2 s after the burst.
    m_Clock.Advance(2001);
    driver->OnTick(2001);
    EXPECT_TRUE(std::filesystem::exists(m_Home.Path() / "Mapping" / "Harris-LRC.ini"));
}

TEST_F(HarrisLrcTest, TakesGoOutByName)
{
    Make({{"UserID", "#7"}});
    Learn();
    // Names a router could hold but a command cannot carry.
    ASSERT_EQ(driver->GetMapping()->GetOrCreateSource("CAM;3", "V"), 3);
    // The mapping accepts both names and numbers them 3 and 4 after CAM 2, so the refusals below
    // come from building the command and not from an unknown source.
    ASSERT_EQ(driver->GetMapping()->GetOrCreateSource("CAM {x}", "V"), 4);
    struct SCase
    {
        int target, source, layer;
        bool accepted;
        const char* sent;
    };
    // Source 0 goes out as XDISCONNECT with no S part. The layer selects whose numbers count:
    // destination 0 is MON 1 on layer 0 but MON 9 on layer 1.
    const SCase cases[] = {
        {0, 2, 0, true, "~XPOINT:D${MON 1};S${CAM 2};U#{7}\\"},
        {1, 0, 0, true, "~XDISCONNECT:D${MON 2};U#{7}\\"},
        {0, 1, 1, true, "~XPOINT:D${MON 9};S${MIC 1};U#{7}\\"},
        {0, 3, 0, false, nullptr},  // "CAM;3" holds ";"
        {0, 4, 0, false, nullptr},  // "CAM {x}" holds braces
        {5, 1, 0, false, nullptr},  // no such destination
        {0, 9, 0, false, nullptr},  // no such source
        {0, 1, 7, false, nullptr},  // no such channel
    };
    for (const SCase& c : cases)
    {
        EXPECT_EQ(driver->SetCrosspoint(c.target, c.source, c.layer), c.accepted) << c.target << "," << c.source;
        EXPECT_EQ(Sent(), c.sent ? Texts{c.sent} : Texts{}) << c.target << "," << c.source;
    }
    Make();  // a new item without "UserID" reads the mapping the last one saved
    EXPECT_EQ(driver->GetUserId(), 0);
    // Source 2 still being CAM 2 shows that the numbers survived in the file, as nothing was
    // learned again. With a user id of 0 the U part is left out.
    EXPECT_TRUE(driver->SetCrosspoint(0, 2, 0));
    EXPECT_EQ(Sent(), (Texts{"~XPOINT:D${MON 1};S${CAM 2}\\"}));
}

TEST_F(HarrisLrcTest, CrosspointReportsByName)
{
    Make();
    Learn();
    struct SCase
    {
        const char* what;
        const char* message;
        std::vector<SReport> reports;
    };
    // A report is destination, source and layer in Learn's numbers, so {1, 2, 0} is MON 2 taking
    // CAM 2 on V. An empty list means the message must change nothing: parameters are read in
    // order, a U before the S stops the reading, and a source has to belong to the destination's
    // layer.
    const SCase cases[] = {
        {"a take", "~XPOINT%D${MON 2};S${CAM 2}\\", {{1, 2, 0}}},
        {"empty S disconnects", "~XPOINT%D${MON 1};S${}\\", {{0, 0, 0}}},
        {"the qualifier names another layer", "~XPOINT%D${MON 1.A};S${CAM 1}\\", {}},
        {"the qualifier names its layer", "~XPOINT%D${MON 1.V};S${CAM 1}\\", {{0, 1, 0}}},
        {"two D: the second", "~XPOINT%D${MON 1};D${MON 2};S${CAM 1}\\", {{1, 1, 0}}},
        {"numbers end the walk", "~XPOINT%D${MON 1};U#{3};S${CAM 1}\\", {}},
        {"unknown destinations are skipped", "~XPOINT%D${MON 7,MON 1};S${CAM 2}\\", {{0, 2, 0}}},
        {"unknown source", "~XPOINT%D${MON 1};S${CAM 8}\\", {}},
        {"source of another layer", "~XPOINT%D${MON 9};S${CAM 1}\\", {}},
        {"layer A", "~XPOINT%D${MON 9};S${MIC 1}\\", {{0, 1, 1}}},
    };
    for (const SCase& c : cases)
    {
        driver->Feed(c.message);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.what;
    }
}

TEST_F(HarrisLrcTest, SilencePollingAndDatabaseChanges)
{
    Make();
    Learn();
    ASSERT_TRUE(driver->IsItemOnline());
    // One millisecond short of the 5 s limit nothing may go out; the next tick reaches it exactly.
    // The second unanswered question, at 10 s, is where the item goes offline.
    driver->OnTick(4999);
    EXPECT_EQ(Sent(), Texts{});
    driver->OnTick(1);
    EXPECT_EQ(Sent(), (Texts{"~PROTOCOL?Q${NAME}\\"})) << "5 s after the last message";
    driver->OnTick(5000);
    EXPECT_EQ(Sent(), (Texts{"~PROTOCOL?Q${NAME}\\"}));
    EXPECT_FALSE(driver->IsItemOnline()) << "10 s of silence";
    EXPECT_TRUE(driver->IsSourcesQueryPending());
    EXPECT_FALSE(driver->IsChannelsQueryPending());
    EXPECT_TRUE(driver->IsCrosspointQueryPending());
    driver->Feed("~PROTOCOL%\\");
    EXPECT_TRUE(driver->IsItemOnline());
    EXPECT_EQ(Sent(), (Texts{"~SRC?Q${CHANNELS}\\", "~DEST?Q${CHANNELS}\\", "~XPOINT?\\"}))
        << "after a silence the names and crosspoints again, not the channels";
    // Answers both name queries, two messages in one feed. Left pending, they would be asked again
    // anyway, and the check after DBCHANGE would prove nothing about it.
    driver->Feed("~SRC%Q${CHANNELS}\\~DEST%Q${CHANNELS}\\");
    // DBCHANGE itself only triggers the protocol question; the name queries follow once that is
    // answered.
    driver->Feed("~DBCHANGE%\\");
    EXPECT_EQ(Sent(), (Texts{"~PROTOCOL?Q${NAME}\\"}));
    driver->Feed("~PROTOCOL%\\");
    EXPECT_EQ(Sent(), (Texts{"~CHANNELS?\\", "~SRC?Q${CHANNELS}\\", "~DEST?Q${CHANNELS}\\"}))
        << "DBCHANGE asks for the names again, not for the crosspoints";
}

TEST_F(HarrisLrcTest, OverlongMessagesAreDroppedWhole)
{
    Make();
    Learn();
    // The message ends in a usable S${CAM 2}, so a report here would mean that part of an overlong
    // message was still acted on. The short message after it shows that reading resumes at the
    // next "~".
    driver->Feed("~XPOINT%D${MON 1};S${" + std::string(5000, 'x') + "};S${CAM 2}\\");
    EXPECT_EQ(driver->TakeReports(), std::vector<SReport>{});
    driver->Feed("~XPOINT%D${MON 1};S${CAM 2}\\");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{0, 2, 0}}));
}

TEST_F(HarrisLrcTest, DisconnectSourceIsStoredWhenMissing)
{
    Make();
    driver->OnDocumentAttached();
    // Starts at 0 so that the -1 checked below can only come from the stored setting.
    int32_t stored = 0;
    EXPECT_TRUE(driver->GetSettingInt("Disconnect Source", stored));
    EXPECT_EQ(stored, -1);
    EXPECT_EQ(Sent(), (Texts{"~XPOINT?\\"}));
}

TEST_F(HarrisLrcTest, AnIdentifierLeavingTheFolderOpensNoMapping)
{
    Make({{"Mapping Identifier", "../elsewhere"}});
    // The names arrive with no mapping to hold them; the driver has to get through that and then
    // refuse the take, as no number can be turned into a name.
    Learn();
    EXPECT_EQ(driver->GetMapping(), nullptr);
    EXPECT_FALSE(driver->SetCrosspoint(0, 1, 0));
    EXPECT_FALSE(std::filesystem::exists(m_Home.Path() / "elsewhere.ini"));
}

}  // namespace harris_lrc_test
