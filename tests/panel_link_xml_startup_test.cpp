// A panel's XML commands (message 0xD1) through the program's own start-up on the example studio,
// with a door alarm and an alarm management item on "Studio A" and a panel resource added: a
// simulated panel reaches "Listener: Panels" on a free loopback port and is bound to "Studio A";
// its Connect switches the simulated router, its AlarmSelection acknowledges the entry the door
// contact (a GPI) raised (the Reporting state file the program leaves holds the acknowledgement),
// and its Download brings the resource as a 0x54 message. A storage list on the same page shows
// the folder "Panel Shows": its export reaches the panel, and a StorageAction makes a new bin in
// that folder.

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/example_studio.h"
#include "comm/system_listeners.h"
#include "core/shared_resource.h"
#include "document/matrix_document.h"
#include "drivers/routers/xswitch_dummy.h"
#include "engine/queued_gpis.h"
#include "model/layer.h"
#include "model/reporting_event.h"
#include "model/signal.h"
#include "modules/alarm.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/page_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "panels/model/readout_items.h"
#include "storage/storage_bin.h"
#include "timing/timeline_event.h"
#include "studio_components_test_support.h"
#include "studio_test_support.h"

namespace panel_link_xml_startup_test {

using panel_link_test::SimulatedPanel;
using studio_test::WaitFor;

constexpr int32_t kDoorNumber = 111;
constexpr int32_t kLampNumber = 211;
constexpr char kResourceName[] = "studio-logo.png";
constexpr char kShowsFolder[] = "Panel Shows";

/// The door alarm and an alarm management item on Studio A's first page, in the saved file.
bool AddAlarm(const std::filesystem::path& dataRoot, const std::filesystem::path& file)
{
    CMatrix_Document::SOptions options;
    options.dataRoot = dataRoot;
    CMatrix_Document document(options);
    if (!document.OnOpenDocument(file))
        return false;
    studio_test::AddDoorAlarm(document.GetMatrix(), kDoorNumber, kLampNumber);
    CPanel* panel = FindPanelOwningNumber(document.GetMatrix(), example_studio::kPanelNumber);
    if (!panel || !panel->GetPage(0))
        return false;
    new CPanelPage_Item(panel->GetPage(0), SPanelRect{600, 10, 700, 60}, eePageItem_AlarmManagement);
    auto* shows = new CMatrix_Storage(&document.GetMatrix().GetCommissioner());
    shows->Rename(kShowsFolder);
    shows->RegisterInMatrix();
    auto* list = new CPanelPageItem_Storage(panel->GetPage(0), SPanelRect{600, 70, 700, 200}, eePageItem_StorageList);
    list->SetOptions({true, false, true, false, false, true});  // load and create only
    list->SetStorage(shows);
    const bool saved = document.SaveToFile(file);
    document.OnCloseDocument();
    return saved;
}

std::string Rsn(const CMatrix_Component* component) { return "#" + std::to_string(component->GetRsn().GetValue()); }

s101_test::Bytes XmlMessage(uint8_t address, const std::string& text)
{
    s101_test::Bytes message = {address, 0xD1};
    message.insert(message.end(), text.begin(), text.end());
    return message;
}

/// The example studio with the door alarm and a panel resource, started with "Listener: Panels"
/// on a free loopback port (the ports given back by the caller; the configuration file into
/// `configuration` when given).
bool StartStudio(studio_test::StudioRun& run, uint16_t& port, SSystemListenerPorts& previous, const std::string& logo,
                 std::filesystem::path* configuration = nullptr)
{
    example_studio::SOptions options;
    options.quartzPort = studio_test::FreeLoopbackPort();
    options.swp08Port = studio_test::FreeLoopbackPort();
    options.tslPort = studio_test::FreeLoopbackPort();
    example_studio::SResult generated;
    if (!run.WriteExample(options, generated) || !AddAlarm(run.DataRoot(), generated.configuration))
        return false;
    if (configuration)
        *configuration = generated.configuration;
    std::filesystem::create_directories(run.DataRoot() / "Resources" / "tqzPanel");
    std::ofstream(run.DataRoot() / "Resources" / "tqzPanel" / kResourceName, std::ios::binary) << logo;
    port = studio_test::FreeLoopbackPort();
    SSystemListenerPorts ports;
    ports.panels = port;
    ports.interconnect = 0;
    ports.gadgets = 0;
    ports.bindAddress = INADDR_LOOPBACK;
    previous = SetSystemListenerPorts(ports);
    return run.Start();
}

/// Whether a render the panel received holds a node of the component.
bool PanelHeardOf(const SimulatedPanel& panel, const CMatrix_Component* component, uint16_t tag = 0)
{
    const uint64_t rsn = component->GetRsn().GetValue();
    for (const panel_link_test::SRender& render : panel.Renders())
        for (const panel_link_test::SElement& e : render.elements)
            if (e.IsNode() && e.NodeValue() == rsn && (tag == 0 || e.tag == tag))
                return true;
    return false;
}

/// The simulated panel connected to "Listener: Panels" on `port` and, once the program has bound
/// it to Studio A (a render of that panel's node), served by `served`; `studio` is Studio A.
void ConnectAndBind(studio_test::StudioRun& run, uint16_t port, SimulatedPanel& panel,
                    std::unique_ptr<s101_test::DeviceOnDescriptor>& served, CPanel*& studio)
{
    const auto pump = [&] { run.Shell().Dispatcher().RunPending(); };
    int fd = -1;
    ASSERT_TRUE(WaitFor([&] { return (fd = studio_test::ConnectLoopback(port)) >= 0; })) << "no listener on " << port;
    served = std::make_unique<s101_test::DeviceOnDescriptor>(panel.Device(), fd);
    studio = FindPanelOwningNumber(run.Root(), example_studio::kPanelNumber);
    ASSERT_NE(studio, nullptr);
    ASSERT_TRUE(WaitFor([&] { return PanelHeardOf(panel, studio, 0x1000); }, std::chrono::seconds(20), pump))
        << "the panel was not bound to Studio A";
}

/// The panel's XML command sent, and waited for until the program has taken it.
void SendXml(SimulatedPanel& panel, const std::function<void()>& pump, const std::string& xml)
{
    panel.Send(XmlMessage(panel.Address(), xml));
    ASSERT_TRUE(WaitFor([&] { return panel.Device().UnaskedPending() == 0; }, std::chrono::seconds(10), pump));
}

TEST(PanelLinkXmlStartup, XmlCommandsConnectAcknowledgeAnAlarmAndDownloadAResource)
{
    studio_test::StudioRun run;
    const std::string logo = "\x89PNG studio logo";
    uint16_t port = 0;
    SSystemListenerPorts previous;
    std::filesystem::path configuration;
    ASSERT_TRUE(StartStudio(run, port, previous, logo, &configuration));
    const auto pump = [&] { run.Shell().Dispatcher().RunPending(); };

    SimulatedPanel panel;
    {
        std::unique_ptr<s101_test::DeviceOnDescriptor> served;
        CPanel* studio = nullptr;
        ASSERT_NO_FATAL_FAILURE(ConnectAndBind(run, port, panel, served, studio));
        const auto send = [&](const std::string& xml) { SendXml(panel, pump, xml); };

        // Connect: the simulated router takes "Video In 07" onto "Video Out 03".
        auto* video = dynamic_cast<CmLayer*>(run.Root().GetLayerAt(0));
        ASSERT_NE(video, nullptr);
        CmSignal* out03 = video->GetTarget(2);
        CmSignal* in07 = video->GetSource(6);
        ASSERT_NE(run.WaitForRouterOf(example_studio::DummyConnectionName()), nullptr);
        send("<?xml version=\"1.0\"?><User>Operator</User><Connect Target=\"" + Rsn(out03) + "\" Source=\"" +
             Rsn(in07) + "\"/>");
        EXPECT_TRUE(WaitFor([&] { return out03->GetSource() == in07; }, std::chrono::seconds(20), pump))
            << "the XML Connect did not switch the router";

        // The door contact raises an alarm entry; the panel acknowledges it.
        CModule_Alarm* alarm = studio_test::AlarmOnDoor(run.Root(), kDoorNumber);
        ASSERT_NE(alarm, nullptr);
        CPanelPage_Item* item = nullptr;
        const CComponentArray<CPanelPage_Item>& items = studio->GetPage(0)->GetItems();
        for (int32_t i = 0; i < items.GetSize(); ++i)
            if (items.GetAt(i) && items.GetAt(i)->GetItemKind() == eePageItem_AlarmManagement)
                item = items.GetAt(i);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kDoorNumber, 1, "Test", 0));
        CmReportingEvent* entry = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (entry = run.Root().FindOpenReportingEvent(alarm)) != nullptr; },
                            std::chrono::seconds(10), pump)) << "the door raised no alarm entry";
        send("<Commands><AlarmSelection Alarm=\"" + Rsn(alarm) + "\" PageItem=\"" + Rsn(item) + "\" Entry=\"0\" Event=\"" +
             Rsn(entry) + "\" State=\"Acknowledge\" Action=\"ButtonClick\"/></Commands>");
        EXPECT_TRUE(WaitFor([&] { return entry->GetThirdTime() != 0; }, std::chrono::seconds(10), pump))
            << "the entry was not acknowledged";
        EXPECT_EQ(entry->GetText2(), "Operator");

        // Download: the resource's bytes behind a 54 header.
        const std::shared_ptr<CxSharedResource> resource = CxSharedResource::Get(kResourceName);
        ASSERT_NE(resource, nullptr);
        send("<Download Identifier=\"" + std::to_string(resource->GetNumber()) + "\"/>");
        EXPECT_TRUE(WaitFor([&] { return !panel.Received(0x54).empty(); }, std::chrono::seconds(10), pump))
            << "no download reached the panel";
        if (!panel.Received(0x54).empty())
        {
            const s101_test::Bytes download = panel.Received(0x54).front();
            ASSERT_GE(download.size(), 10u);
            EXPECT_EQ(download[2], static_cast<uint8_t>(resource->GetNumber()));
            EXPECT_EQ(download[6], static_cast<uint8_t>(logo.size()));
        }

        // The storage list went out with the page's items; a new bin made from it lands in its folder.
        CPanelPageItem_Storage* list = nullptr;
        for (int32_t i = 0; i < items.GetSize(); ++i)
            if (auto* found = DynamicDowncast<CPanelPageItem_Storage>(items.GetAt(i)))
                list = found;
        ASSERT_NE(list, nullptr);
        CMatrix_Storage* shows = list->GetStorage();
        ASSERT_NE(shows, nullptr) << "the list's folder came back with the configuration";
        EXPECT_EQ(shows->GetName(), kShowsFolder);
        EXPECT_TRUE(WaitFor([&] { return PanelHeardOf(panel, list, 0x1011); }, std::chrono::seconds(10), pump))
            << "the storage list was not described to the panel";
        EXPECT_TRUE(PanelHeardOf(panel, shows)) << "nor its folder";
        const int32_t before = shows->GetChildren().GetSize();
        send("<Commands><StorageAction PageItemRsn=\"" + Rsn(list) + "\" ContainerRsn=\"" + Rsn(shows) +
             "\"><Action>NewDisc</Action><Name>Tuesday</Name></StorageAction>"
             "<StorageAction PageItemRsn=\"" + Rsn(list) + "\" ContainerRsn=\"" + Rsn(shows) +
             "\"><EntryRsn>" + Rsn(shows) + "</EntryRsn><Action>Remove</Action></StorageAction></Commands>");
        CMatrix_Storage* made = nullptr;
        EXPECT_TRUE(WaitFor([&] {
            for (int32_t i = 0; i < shows->GetChildren().GetSize(); ++i)
                if (CMatrix_Storage* child = shows->GetChildren().GetAt(i); child && child->GetName() == "Tuesday")
                    made = child;
            return made != nullptr;
        }, std::chrono::seconds(10), pump)) << "no bin was made in the list's folder";
        EXPECT_EQ(shows->GetChildren().GetSize(), before + 1);
        EXPECT_EQ(list->GetStorage(), shows) << "the list may not delete (and never its own folder)";
        EXPECT_EQ(run.Stop(), kExitClean);
    }
    SetSystemListenerPorts(previous);
    // The acknowledgement is in the Reporting state file the program left.
    EXPECT_EQ(studio_test::AcknowledgedInStateFile(run.DataRoot(), configuration), std::vector<std::string>{"Operator"});
}

TEST(PanelLinkXmlStartup, ThePanelHearsOfAlarmsCreatesAScheduledEventAndRecordsIntoIt)
{
    studio_test::StudioRun run;
    uint16_t port = 0;
    SSystemListenerPorts previous;
    ASSERT_TRUE(StartStudio(run, port, previous, "logo"));
    const auto pump = [&] { run.Shell().Dispatcher().RunPending(); };

    SimulatedPanel panel;
    {
        std::unique_ptr<s101_test::DeviceOnDescriptor> served;
        CPanel* studio = nullptr;
        ASSERT_NO_FATAL_FAILURE(ConnectAndBind(run, port, panel, served, studio));
        const auto send = [&](const std::string& xml) { SendXml(panel, pump, xml); };

        // The door raises an alarm entry: the link's notification queue tells the panel.
        CModule_Alarm* alarm = studio_test::AlarmOnDoor(run.Root(), kDoorNumber);
        ASSERT_NE(alarm, nullptr);
        ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kDoorNumber, 1, "Test", 0));
        EXPECT_TRUE(WaitFor([&] { return PanelHeardOf(panel, alarm); }, std::chrono::seconds(10), pump))
            << "the alarm's change did not reach the panel";
        CmReportingEvent* entry = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (entry = run.Root().FindOpenReportingEvent(alarm)) != nullptr; },
                            std::chrono::seconds(10), pump));
        // The day's reports, asked for: the entry is described.
        char date[32];
        std::snprintf(date, sizeof date, "%llx", static_cast<unsigned long long>(entry->GetRaisedTime()));
        send(std::string("<Commands><EnquireReports><Date>") + date + "</Date></EnquireReports></Commands>");
        EXPECT_TRUE(WaitFor([&] { return PanelHeardOf(panel, entry, 0x1035); }, std::chrono::seconds(10), pump))
            << "the enquired report did not reach the panel";

        // A scheduled event made on the panel: in the configuration, and described back to it.
        send("<Event><CreationDisposition>2</CreationDisposition><Name>Scenario News</Name><CreationID>abc</CreationID>"
             "<Occurrences><Occurrence><Begin>" + std::string(date) + "</Begin></Occurrence></Occurrences></Event>");
        CTimeline_Event* created = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            for (CMatrix_Component* component : run.Root().GetTimelineEvents())
                if (auto* event = DynamicDowncast<CTimeline_Event>(component); event && event->GetName() == "Scenario News")
                    created = event;
            return created != nullptr;
        }, std::chrono::seconds(10), pump)) << "no event was created";
        EXPECT_EQ(created->GetCreatorReference(), 0xabcu);
        EXPECT_EQ(created->GetOccurrenceCount(), 1);
        EXPECT_TRUE(WaitFor([&] { return PanelHeardOf(panel, created); }, std::chrono::seconds(10), pump))
            << "the new event was not described to the panel";

        // A recording into the new event: begun (the panel hears "Begin"), then ended ("End").
        const auto reported = [&](const char* phase) {
            for (const panel_link_test::SRender& render : panel.Renders())
                for (const panel_link_test::SElement* e : render.FindAll(0x2142))
                    if (e->Text() == phase && e->parent >= 0 &&
                        render.elements[static_cast<size_t>(e->parent)].NodeValue() == created->GetRsn().GetValue())
                        return true;
            return false;
        };
        send("<Commands><RecordBeginModal rsn=\"" + Rsn(created) + "\"/><RecordMode>PB</RecordMode></Commands>");
        EXPECT_TRUE(WaitFor([&] { return reported("Begin"); }, std::chrono::seconds(10), pump)) << "no recording began";
        send("<Commands><RecordEnd/></Commands>");
        EXPECT_TRUE(WaitFor([&] { return reported("End"); }, std::chrono::seconds(10), pump)) << "the recording did not end";
        EXPECT_EQ(run.Stop(), kExitClean);
    }
    SetSystemListenerPorts(previous);
}

}  // namespace panel_link_xml_startup_test
