/*
 * Moves time with Advance, raises and clears silence inputs and compares the connects the module
 * asks for with expected "target <- source" names. Connects are just collected in the sink; Follow
 * takes them out and applies them to the model, so a test that goes on after a switch has to call
 * it before the target is fed from the new source. Later tests leave the timing aside: they check
 * the silence state bit, a document saved and opened again, and older records made by cutting
 * bytes out of a current one.
 */
#include "modules/multi_source_apology.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/archive_round_trip_test_support.h"
#include "model/pseudo_device.h"
#include "modules/module_test_support.h"

namespace multi_source_apology_test {

using module_test::Names;
using Strings = std::vector<std::string>;
using Entry = CModule_ApologyMultiSourceEntry;

// One target T and two entries: A with backup A', then B without a backup. Each signal has its own
// silence input, so a test can fail them one by one; the order of preference is A, A', B.
class MultiSourceApology : public module_test::CModuleFixture
{
protected:
    void SetUp() override
    {
        CModuleFixture::SetUp();
        m_T = Target("T");
        m_A = Source("A");
        m_A2 = Source("A'");
        m_B = Source("B");
        m_SilenceA = NewInput(1, "Silence A");
        m_SilenceA2 = NewInput(2, "Silence A'");
        m_SilenceB = NewInput(3, "Silence B");
        m_AllSilence = NewOutput(9, "No Solution");
        m_Module = AddModule<CModule_ApologyMultiSource>("Line");
        m_Module->SetTarget(m_T);
        m_Module->SetGpis(m_AllSilence, nullptr);
        auto* first = new Entry(Commissioner());
        first->SetSource(m_A, m_SilenceA);
        first->SetBackup(m_A2, m_SilenceA2);
        m_Module->AddEntry(first);
        auto* second = new Entry(Commissioner());
        second->SetSource(m_B, m_SilenceB);
        m_Module->AddEntry(second);
        // Comes last, when target, GPIs and both entries are in place, because it starts the 20 ms
        // refresh.
        m_Module->OnActivate();
    }
    void Settings(uint32_t recoveryDelay, int32_t response, bool recovery = true)
    {
        // Starts from the current settings so that the others, such as the 80 ms settle time, keep
        // their values. The fixture's entries have no response time of their own (-1), so the
        // tests count on the default set here.
        CModule_ApologyMultiSource::SSettings s = m_Module->GetSettings();
        s.recoveryDelay = recoveryDelay;
        s.defaultResponseTime = response;
        s.recoveryEnabled = recovery;
        m_Module->SetSettings(s);
    }
    void Set(CGpi* gpi, bool on)
    {
        Change(gpi, on ? 1 : 0);
        Run();
    }
    /// The module's connects, applied to the model as a router would.
    Strings Follow()
    {
        // Taking empties the sink, so the list is kept to be both applied and returned.
        const std::vector<module_test::SConnect> connects = m_Sink.Take();
        for (const module_test::SConnect& c : connects)
            Switch(c.target, c.source);
        return Names(connects);
    }

    CmSignal* m_T = nullptr;
    CmSignal* m_A = nullptr;
    CmSignal* m_A2 = nullptr;
    CmSignal* m_B = nullptr;
    CGpi* m_SilenceA = nullptr;
    CGpi* m_SilenceA2 = nullptr;
    CGpi* m_SilenceB = nullptr;
    CGpi* m_AllSilence = nullptr;
    CModule_ApologyMultiSource* m_Module = nullptr;
};

TEST_F(MultiSourceApology, ASilenceLastingTheResponseTimeSwitchesToTheBackupEightyMillisecondsLater)
{
    Switch(m_T, m_A);
    // Two refreshes, so the module has seen T on A before A falls silent.
    Advance(40);
    Set(m_SilenceA, true);
    Advance(10000);
    EXPECT_TRUE(m_Sink.Take().empty()) << "not within the response time";
    // 10200 ms after the silence began: 10000 ms response time and 80 ms settle time fit in, each
    // rounded up to the next 20 ms refresh.
    Advance(200);
    EXPECT_EQ(Follow(), (Strings{"T <- A'"}));
    EXPECT_EQ(m_Module->GetChosenSolution(), m_A2);

    // A usable again: the module stays on A', the same entry's signal.
    Set(m_SilenceA, false);
    Advance(10300);
    EXPECT_TRUE(m_Sink.Take().empty());
    // A' silent: back to A.
    Set(m_SilenceA2, true);
    Advance(10300);
    EXPECT_EQ(Follow(), (Strings{"T <- A"}));
}

TEST_F(MultiSourceApology, AShortSilenceChangesNothing)
{
    Settings(1000, 500);
    Switch(m_T, m_A);
    Advance(40);
    Set(m_SilenceA, true);
    // 400 ms stays below the response time of 500 ms. The 2000 ms that follow would cover
    // response, settle and recovery delay (500 + 80 + 1000), so a late connect would show.
    Advance(400);
    Set(m_SilenceA, false);
    Advance(2000);
    EXPECT_TRUE(m_Sink.Take().empty());
}

TEST_F(MultiSourceApology, AnEarlierSourceUsableAgainIsRecoveredAfterTheDelayUnlessItFailsMeanwhile)
{
    Settings(2000, 200);
    Switch(m_T, m_B);
    Set(m_SilenceA, true);
    Set(m_SilenceA2, true);
    // Until both silences have settled, A counts as usable and a recovery from B may be pending.
    // 400 ms is past the 200 ms response time but far from the 2000 ms recovery delay.
    Advance(400);
    ASSERT_TRUE(m_Sink.Take().empty());
    Set(m_SilenceA, false);
    Advance(1000);
    EXPECT_TRUE(m_Sink.Take().empty()) << "the recovery delay runs";
    Set(m_SilenceA, true);  // A fails again (settled) before the delay is over
    // Well beyond the end of the delay that began when A came back, so an empty sink means that
    // the recovery was dropped and not merely late.
    Advance(3000);
    EXPECT_TRUE(m_Sink.Take().empty()) << "recovery abandoned";

    Set(m_SilenceA, false);
    // An upper bound: response time 200, one refresh 20, the 80 ms settle time rounded up to 100,
    // recovery delay 2000, and 60 to spare.
    Advance(200 + 20 + 100 + 2000 + 60);
    EXPECT_EQ(Follow(), (Strings{"T <- A"})) << "recovered";
}

TEST_F(MultiSourceApology, WithoutRecoverFromApologyItStaysOnTheLaterSource)
{
    Settings(500, 200, false);
    Switch(m_T, m_B);
    // A is usable throughout, so with recovery enabled a connect would fall due well within this
    // time (200 + 80 + 500).
    Advance(1500);
    EXPECT_TRUE(m_Sink.Take().empty());
}

TEST_F(MultiSourceApology, NoUsableSourceIsReportedAndSetsTheGpo)
{
    Settings(500, 200);
    Switch(m_T, m_A);
    Advance(40);
    for (CGpi* gpi : {m_SilenceA, m_SilenceA2, m_SilenceB})
        Set(gpi, true);
    Advance(500);
    // T stays on the silent A: without a usable source nothing is connected, there is just the
    // report and the GPO.
    EXPECT_TRUE(m_Sink.Take().empty());
    EXPECT_TRUE(Level(m_AllSilence));
    EXPECT_NE(m_Sink.Lines().find("MultiApology Module(Line) - No valid apology solution found."), std::string::npos);
    Set(m_SilenceB, false);
    Advance(400);
    EXPECT_EQ(Follow(), (Strings{"T <- B"}));
    Advance(200);
    EXPECT_FALSE(Level(m_AllSilence));
}

TEST_F(MultiSourceApology, ATargetFedFromOutsideTheListIsLeftAlone)
{
    Settings(500, 200);
    CmSignal* foreign = Source("Foreign");
    Switch(m_T, foreign);
    Set(m_SilenceA, true);
    Advance(1000);
    EXPECT_TRUE(m_Sink.Take().empty());
    // Foreign belongs to no entry, so there is no scope source, and neither A's silence nor the
    // usable B leads to a connect.
    EXPECT_EQ(m_Module->GetScopeSource(), nullptr);
}

TEST_F(MultiSourceApology, WithoutSilenceGpisTheStateBitOfTheSignalOrItsPseudoDeviceCounts)
{
    CmSignal* main = Source("Device");
    CmSignal* slot = Source("Slot");
    auto* entry = new Entry(Commissioner());
    entry->SetSource(main);
    m_Module->AddEntry(entry);
    EXPECT_FALSE(Entry::IsSilent(entry->Source(), CModule_ApologyMultiSource::kSilenceBit));
    main->SetGpiTallyBit(true, 16, true);
    EXPECT_TRUE(Entry::IsSilent(entry->Source(), CModule_ApologyMultiSource::kSilenceBit));
    // Cleared again so that the next positive result can come only from the slot.
    main->SetGpiTallyBit(true, 16, false);
    auto* device = new CMatrix_PseudoDevice(Commissioner());
    Root().GetPseudoDevices().AddTail(device);
    device->SetMainSignal(main, 0);
    device->SetSourceSlot(slot, 3);
    slot->SetGpiTallyBit(false, 16, true);
    EXPECT_TRUE(Entry::IsSilent(entry->Source(), CModule_ApologyMultiSource::kSilenceBit)) << "a slot of its device";
}

TEST_F(MultiSourceApology, StoredWithItsEntriesAndSettings)
{
    Settings(1234, 777);
    // An empty first silence GPI beside a set second one, and a response time of its own, so that
    // fields mixed up in the stored form would show.
    m_Module->GetEntry(1)->SetBackup(m_A, nullptr, m_SilenceB, 4321);
    const std::filesystem::path path = m_Folder.Path() / "Multi.zez";
    ASSERT_TRUE(Document().SaveToFile(path));
    ASSERT_EQ(Document().OnCloseDocument(), CMatrix_Document::ECloseResult::Closed);
    ASSERT_TRUE(Document().OnOpenDocument(path));
    // Closing the document ends the use of the fixture's pointers; from here on objects are
    // fetched anew and compared by name.
    auto* module = DynamicDowncast<CModule_ApologyMultiSource>(Root().GetModules().GetHead());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetSettings().recoveryDelay, 1234u);
    EXPECT_EQ(module->GetSettings().defaultResponseTime, 777);
    ASSERT_EQ(module->GetEntryCount(), 2);
    const Entry* second = module->GetEntry(1);
    EXPECT_EQ(second->GetSource()->GetName(), "B");
    EXPECT_EQ(second->GetBackup()->GetName(), "A");
    EXPECT_EQ(second->Backup().gpi.Get(), nullptr);
    ASSERT_NE(second->Backup().second.Get(), nullptr);
    EXPECT_EQ(second->Backup().second->GetName(), "Silence B");
    EXPECT_EQ(second->Backup().responseTime, 4321);
    EXPECT_EQ(module->GetTarget()->GetName(), "T");
    EXPECT_NE(module->GetAllSilenceGpo(), nullptr);
}

/// A record of an older schema: the stored form of today without the fields it lacks, the
/// suspend time stored as 0.
std::string OlderRecord(CModule_ApologyMultiSource& module, uint8_t schema)
{
    // The base class is stored alone to learn its length; what follows it in the full record is
    // the module's own part, beginning with the schema byte.
    const std::string prefix = archive_test::Build([&](CxArchive& ar) { module.CModule::Serialize(ar); });
    const std::string full = archive_test::Build([&](CxArchive& ar) { module.Serialize(ar); });
    std::string tail = full.substr(prefix.size());
    // The caller sets the suspend time to 0x22222222, four equal bytes that can be found whatever
    // the byte order.
    const size_t suspend = tail.find(std::string(4, '\x22'));
    EXPECT_NE(suspend, std::string::npos);
    tail[0] = static_cast<char>(schema);
    const std::string defaultTime = tail.substr(suspend + 4, 4);
    // Replaces nine bytes from the marker on: the suspend time becomes zeros, the four bytes of
    // the default response time stay from schema 1 on, and the flag byte for recovery on first
    // source change is dropped.
    tail = tail.substr(0, suspend) + std::string(4, '\0') + (schema >= 1 ? defaultTime : "") + tail.substr(suspend + 9);
    return prefix + tail;
}

TEST(MultiSourceApologyRecord, AnOlderRecordWithoutSuspendTimeSuspendsForTwiceTheResponseTime)
{
    ScopedFakeClock clock;
    CModule_ApologyMultiSource stored;
    CModule_ApologyMultiSource::SSettings settings;
    settings.suspendTime = 0x22222222;
    settings.defaultResponseTime = 1500;
    // Set in the stored module, so that false after loading shows the flag was absent from the
    // record.
    settings.recoverOnFirstSourceChange = true;
    stored.SetSettings(settings);
    struct SCase
    {
        uint8_t schema;
        uint32_t suspend;
        int32_t response;
    };
    // Schema 0 has no response time either, so the default 10000 stands and gives 20000; schema 1
    // brings 1500 and gives 3000.
    for (const SCase& c : {SCase{0, 20000, 10000}, SCase{1, 3000, 1500}})
    {
        CModule_ApologyMultiSource loaded;
        archive_test::Load(OlderRecord(stored, c.schema), [&](CxArchive& ar) { loaded.Serialize(ar); });
        EXPECT_EQ(loaded.GetSettings().suspendTime, c.suspend) << int(c.schema);
        EXPECT_EQ(loaded.GetSettings().defaultResponseTime, c.response) << int(c.schema);
        EXPECT_FALSE(loaded.GetSettings().recoverOnFirstSourceChange) << int(c.schema);
    }
}

}  // namespace multi_source_apology_test
