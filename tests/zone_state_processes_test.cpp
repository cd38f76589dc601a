// Scheduled events and alarm acknowledgements across a zone of two instances of the program,
// each on its own loopback address with one free zone port and key: A runs in this test's
// process through the real start-up (it activates its configuration and is the zone master),
// B is a real program process that takes A's configuration through the bid.
//
// The test works in A as its operators do (through the same calls the editor and the alarm
// window make: the program offers no other way to make an event or acknowledge an alarm while it
// runs headless) and watches B from outside: B's daily log, and B's state files once it ended.
//
//   1. Before B runs, A has an event "Morning News" and an acknowledged alarm entry: B gets
//      both with A's state answer.
//   2. While B runs, the event is renamed "Evening News" and a second alarm entry is opened
//      and acknowledged on A: B gets the changes with A's change stream.
//   3. B's Reporting state file holds both entries acknowledged by A's operators.
//
// Besides: a key attachment changed on A reaches B's state file, and panels A sends to its
// partners join or replace B's panels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "comm/communication_service.h"
#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "document/document_test_support.h"
#include "engine/queued_gpis.h"
#include "engine/request_queue.h"
#include "model/reporting_event.h"
#include "modules/alarm.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "studio_components_test_support.h"
#include "studio_test_support.h"
#include "timing/gpi.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"
#include "zone_process_test_support.h"

namespace zone_state_processes_test {

using namespace zone_process_test;
// The zone helpers' own wait, also where a unity batch brings the studio helpers' one.
using zone_process_test::WaitFor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int32_t kDoorNumber = 111;
constexpr int32_t kLampNumber = 211;

void BuildStudio(CMatrix& root)
{
    auto* channel = new CTimeline_Channel(&root.GetCommissioner());
    channel->SetName("Studio 1");
    root.GetTimelineChannels().AddTail(channel);
    studio_test::AddDoorAlarm(root, kDoorNumber, kLampNumber);
}

/// The studio with a panel of three keys on one page; the first is a mimic of the second. The
/// other two have functions: a blank key is not stored, so it would not come back on loading.
void BuildStudioWithPanel(CMatrix& root)
{
    BuildStudio(root);
    CPanel* panel = CPanel::CreateNew(&root.GetCommissioner());
    root.GetPanels().AddTail(panel);
    panel->SetName("Zone Desk");
    panel->SetPageCount(1);
    CPanel_Button* mimic = panel->GetItem(0)->GetOrCreateKey(0);
    mimic->SetFunction(eeKey_Mimic);
    CPanel_Button* second = panel->GetItem(1)->GetOrCreateKey(0);
    second->SetFunction(eeKey_Take);
    mimic->SetAttachedComponent(second);
    panel->GetItem(2)->GetOrCreateKey(0)->SetFunction(eeKey_Escape);
}

/// A's zone settings: the same zone as B's (Instance::Prepare), on 127.0.0.2.
void WriteZoneSettings(platform::SettingsStore& store, uint16_t zonePort)
{
    platform::SettingsStore::Batch batch(store);
    store.SetDword(kSettingsKey, "Zone Port", zonePort);
    store.SetString(kSettingsKey, "Zone Bind Address", "127.0.0.2");
    store.SetString(kSettingsKey, "Computer Name", "zone-a");
    store.SetString(kSettingsKey, "Zone Peers", "127.0.0.2, 127.0.0.3, 127.0.0.4");
    store.SetString(kSettingsKey, "Zone Key", kZoneKey);
    store.SetDword(kSettingsKey, "Server Heartbeat Retries", 30);
}

/// The operator's change of an event, as the editor's event dialog applies it.
void EventChanged(CMatrix& root, CTimeline_Event* event)
{
    event->CollectSecondaries();
    root.TouchComponent(event, GetPreciseTime(), 0);
    root.MarkScheduledEventChanged(event);
}

/// The door opens and closes on A (its "GPIs" thread, as a GPI driver reports it): the entry the
/// alarm opened, or null.
CmReportingEvent* DoorOpenedAndClosed(studio_test::StudioRun& a, CModule_Alarm& alarm)
{
    CmReportingEvent* entry = nullptr;
    if (!QueueGpiChange(nullptr, eeGpiTable_Inputs, kDoorNumber, 1, "Test", 0) ||
        !studio_test::WaitFor([&] { return (entry = a.Root().FindOpenReportingEvent(&alarm)) != nullptr; }))
        return nullptr;
    QueueGpiChange(nullptr, eeGpiTable_Inputs, kDoorNumber, 0, "Test", 0);
    return studio_test::WaitFor([&] { return a.Root().FindOpenReportingEvent(&alarm) == nullptr; }) ? entry : nullptr;
}

/// Whether a line of the log holds every one of the texts.
bool LogLine(const std::string& log, const std::vector<std::string>& texts)
{
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (std::all_of(texts.begin(), texts.end(), [&](const std::string& text) { return line.find(text) != std::string::npos; }))
            return true;
    return false;
}

/// The lines of B's log about alarm entries that say `how` (" - New via ", " - Sync via ").
size_t EntryLines(const Instance& b, const char* how)
{
    std::istringstream lines(b.DailyLog());
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find("Reporting Event \"") != std::string::npos && line.find(how) != std::string::npos;
    return count;
}

TEST(ZoneStateProcesses, EventsAndAlarmAcknowledgementsReachThePartnerByStateAnswerAndByStream)
{
    const std::string program = ProgramPath();
    ASSERT_TRUE(fs::exists(program)) << program << " (built with the tests)";
    const uint16_t zonePort = FreeZonePort();
    ASSERT_NE(zonePort, 0) << "no port free on 127.0.0.2 to .4";
    test_support::TempFolder folder("zone-state");
    Instance b("zone-b", 3, folder.Path());
    {
        std::string error;
        ASSERT_TRUE(b.Prepare(zonePort, FreeTcpPort(), error)) << error;
    }

    studio_test::StudioRun a;
    ASSERT_TRUE(a.Write(&BuildStudio, [&](platform::SettingsStore& store, CMatrix&) { WriteZoneSettings(store, zonePort); }));
    ASSERT_TRUE(a.StartShell({"-Activate"})) << a.StatusText();
    ASSERT_TRUE(a.Shell().Document()) << a.StatusText();

    // 1. Made on A before B runs.
    CTimeline_Event* event = nullptr;
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix& root = a.Root();
        event = studio_test::AddEventTomorrow(root, "Morning News");
        EventChanged(root, event);
    }
    auto* alarm = DynamicDowncast<CModule_Alarm>(a.Root().GetModules().GetHead());
    ASSERT_NE(alarm, nullptr);
    CmReportingEvent* first = DoorOpenedAndClosed(a, *alarm);
    ASSERT_NE(first, nullptr) << "the door's alarm entry";
    alarm->Acknowledge(GetPreciseTime(), first, "Desk", true);

    ASSERT_TRUE(b.Start(program, false));
    ASSERT_TRUE(b.WaitUntilServing()) << b.Describe();
    Client consoleB(b.Address(), zonePort);
    ASSERT_TRUE(consoleB.WaitForText("100; Morvantis Server, Version: ", 15s)) << b.Describe();
    ASSERT_TRUE(consoleB.WaitForText("by zone-a] \"", 30s)) << consoleB.Received() << b.Describe();
    EXPECT_TRUE(WaitFor([&] { return LogLine(b.DailyLog(), {"Scheduled Event \"", "\"Morning News\"", " - New via "}); }, 30s))
        << b.Describe();
    EXPECT_TRUE(WaitFor([&] { return EntryLines(b, " - New via ") == 1; }, 30s)) << b.Describe();

    // 2. Changed on A while B runs.
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        event->SetName("Evening News");
        EventChanged(a.Root(), event);
    }
    EXPECT_TRUE(WaitFor([&] { return LogLine(b.DailyLog(), {"Scheduled Event \"", "\"Evening News\"", " - Sync via "}); }, 30s))
        << b.Describe();
    // The door opens again: the new entry reaches B, then its acknowledgement (the only change of
    // the entry after that) follows by itself.
    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kDoorNumber, 1, "Test", 0));
    CmReportingEvent* second = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (second = a.Root().FindOpenReportingEvent(alarm)) != nullptr; }, 10s));
    EXPECT_TRUE(WaitFor([&] { return EntryLines(b, " - New via ") == 2; }, 30s)) << b.Describe();
    const size_t synced = EntryLines(b, " - Sync via ");
    alarm->Acknowledge(GetPreciseTime(), second, "Desk 2", true);
    EXPECT_TRUE(WaitFor([&] { return EntryLines(b, " - Sync via ") > synced; }, 30s)) << b.Describe();

    EXPECT_EQ(b.Stop(), 0) << b.Describe();
    EXPECT_EQ(a.Stop(), kExitClean);

    // 3. B's state files, read with the configuration B took.
    fs::path configuration;
    for (const auto& entry : fs::directory_iterator(folder.Path() / "zone-b" / "Configurations"))
        if (entry.path().filename() == "MultiServer.zez")
            configuration = entry.path();
    ASSERT_FALSE(configuration.empty()) << "B kept A's configuration";
    EXPECT_EQ(studio_test::AcknowledgedInStateFile(folder.Path() / "zone-b", configuration),
              (std::vector<std::string>{"Desk", "Desk 2"}))
        << b.Describe();
}

/// A (this process, the zone master with the studio of BuildStudioWithPanel and an event
/// "Morning News") and B (a program process that took A's configuration through the bid).
struct ZonePair
{
    explicit ZonePair(const char* name) : folder(name), b("zone-b", 3, folder.Path()) {}

    /// Runs both; returns once B's log shows the event (B's link to A passed its hand-shake and
    /// synchronises).
    void Start()
    {
        ASSERT_TRUE(fs::exists(program)) << program << " (built with the tests)";
        const uint16_t zonePort = FreeZonePort();
        ASSERT_NE(zonePort, 0) << "no port free on 127.0.0.2 to .4";
        std::string error;
        ASSERT_TRUE(b.Prepare(zonePort, FreeTcpPort(), error)) << error;
        ASSERT_TRUE(a.Write(&BuildStudioWithPanel,
                            [&](platform::SettingsStore& store, CMatrix&) { WriteZoneSettings(store, zonePort); }));
        ASSERT_TRUE(a.StartShell({"-Activate"})) << a.StatusText();
        ASSERT_TRUE(a.Shell().Document()) << a.StatusText();
        {
            CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
            event = studio_test::AddEventTomorrow(a.Root(), "Morning News");
            EventChanged(a.Root(), event);
        }
        ASSERT_TRUE(b.Start(program, false));
        ASSERT_TRUE(b.WaitUntilServing()) << b.Describe();
        ASSERT_TRUE(
            WaitFor([&] { return LogLine(b.DailyLog(), {"Scheduled Event \"", "\"Morning News\"", " - New via "}); }, 30s))
            << b.Describe();
    }
    /// B's configuration file (what B took from A).
    fs::path ConfigurationOfB() const { return folder.Path() / "zone-b" / "Configurations" / "MultiServer.zez"; }

    const std::string program = ProgramPath();
    test_support::TempFolder folder;
    Instance b;
    studio_test::StudioRun a;
    CTimeline_Event* event = nullptr;
};

/// A key attachment changed on A while B runs reaches B with the change stream (record 0x4407):
/// B keeps it in its panel attachments state file. The event renamed after it on A arrives after
/// it, so B's log line of the rename says the key's record was applied before.
TEST(ZoneStateProcesses, APanelKeyAttachmentChangedOnTheMasterReachesThePartner)
{
    ZonePair zone("zone-keys");
    ASSERT_NO_FATAL_FAILURE(zone.Start());
    studio_test::StudioRun& a = zone.a;
    Instance& b = zone.b;
    CTimeline_Event* event = zone.event;

    // The operator's attachment on A, then the rename.
    RSN mimicRsn;
    RSN attachedRsn;
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        CPanel* panel = DynamicDowncast<CPanel>(a.Root().GetPanels().GetHead());
        ASSERT_NE(panel, nullptr);
        CPanel_Button* mimic = panel->GetItem(0)->GetKey(0, false);
        CPanel_Button* third = panel->GetItem(2)->GetKey(0, false);
        ASSERT_NE(mimic, nullptr);
        ASSERT_NE(third, nullptr);
        // A loaded what it wrote: the mimic still shows the second key.
        ASSERT_NE(panel->GetItem(1)->GetKey(0, false), nullptr);
        EXPECT_EQ(mimic->GetAttachment(), panel->GetItem(1)->GetKey(0, false));
        mimic->SetAttachedComponent(third);
        a.Root().MarkComponentModified(mimic, GetPreciseTime(), 0);
        mimicRsn = mimic->GetRsn();
        attachedRsn = third->GetRsn();
        event->SetName("Evening News");
        EventChanged(a.Root(), event);
    }
    EXPECT_TRUE(WaitFor([&] { return LogLine(b.DailyLog(), {"Scheduled Event \"", "\"Evening News\"", " - Sync via "}); }, 30s))
        << b.Describe();
    EXPECT_EQ(b.Stop(), 0) << b.Describe();
    EXPECT_EQ(a.Stop(), kExitClean);

    const fs::path configuration = zone.ConfigurationOfB();
    ASSERT_TRUE(fs::exists(configuration)) << "B kept A's configuration";
    CMatrix_Document document(document_test::OptionsFor(zone.folder.Path() / "zone-b"));
    ASSERT_TRUE(document.OnOpenDocument(configuration));
    auto* mimic = document.GetMatrix().LookupRsnAs<CPanel_Button>(mimicRsn);
    ASSERT_NE(mimic, nullptr);
    ASSERT_NE(mimic->GetAttachment(), nullptr);
    EXPECT_EQ(mimic->GetAttachment()->GetRsn(), attachedRsn) << "B's key shows what A attached" << b.Describe();
    document.OnCloseDocument();
}

/// Whether B's log has the line of a panel it took from A ("New" or "Replaced").
bool PanelTaken(const Instance& b, const CPanel& panel, const char* how)
{
    char head[32];
    std::snprintf(head, sizeof head, "Panel %04d \"", panel.GetPanelNumber());
    return LogLine(b.DailyLog(), {head, "\"" + panel.GetName() + "\" - ", std::string(how) + " via "});
}

/// Panels sent to the partners from A, as the panel list's distribution command sends them: a
/// panel B does not have joins B's configuration, one whose number B's configuration has
/// replaces B's; a damaged message before them is said in B's log and changes nothing.
TEST(ZoneStateProcesses, PanelsSentToThePartnersJoinOrReplaceThePartnersPanels)
{
    ZonePair zone("zone-panels");
    ASSERT_NO_FATAL_FAILURE(zone.Start());
    studio_test::StudioRun& a = zone.a;
    Instance& b = zone.b;

    const uint8_t damaged[] = {1, 0, 0xFF, 0xFF, 0x07, 0x00, 'C', 'P'};
    CSerial_Admin::PostInterconnectDispatch(411, damaged, sizeof damaged);
    EXPECT_TRUE(WaitFor([&] { return LogLine(b.DailyLog(), {"Panel from ", " not taken: "}); }, 30s)) << b.Describe();

    CPanel* desk = DynamicDowncast<CPanel>(a.Root().GetPanels().GetHead());
    ASSERT_NE(desk, nullptr);
    CPanel* second = CPanel::CreateNew(&a.Root().GetCommissioner());
    second->SetPanelNumber(CPanel::NextFreePanelNumber(&a.Root()));
    second->SetName("Second Desk");
    second->SetPageCount(1);
    second->GetItem(0)->GetOrCreateKey(0)->SetFunction(eeKey_Take);
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        a.Root().GetPanels().AddTail(second);
        desk->SetName("Zone Desk Renamed");
    }
    ASSERT_NE(second->GetPanelNumber(), desk->GetPanelNumber());
    second->SendToPartners();
    desk->SendToPartners();
    EXPECT_TRUE(WaitFor([&] { return PanelTaken(b, *second, "New"); }, 30s)) << b.Describe();
    EXPECT_TRUE(WaitFor([&] { return PanelTaken(b, *desk, "Replaced"); }, 30s)) << b.Describe();
    EXPECT_FALSE(PanelTaken(b, *second, "Replaced")) << "taken once, by B's link only" << b.Describe();
    EXPECT_EQ(b.Stop(), 0) << b.Describe();
    EXPECT_EQ(a.Stop(), kExitClean);
}

}  // namespace zone_state_processes_test
