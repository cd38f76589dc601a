// A panel's XML commands (message 0xD1) through the program's own start-up on the example studio,
// with a door alarm and an alarm management item on "Studio A" and a panel resource added: a
// simulated panel reaches "Listener: Panels" on a free loopback port and is bound to "Studio A";
// its Connect switches the simulated router, its AlarmSelection acknowledges the entry the door
// contact (a GPI) raised, and its Download brings the resource as a 0x54 message.

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <fstream>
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
#include "studio_components_test_support.h"
#include "studio_test_support.h"

namespace panel_link_xml_startup_test {

using panel_link_test::SimulatedPanel;
using studio_test::WaitFor;

constexpr int32_t kDoorNumber = 111;
constexpr int32_t kLampNumber = 211;
constexpr char kResourceName[] = "studio-logo.png";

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

TEST(PanelLinkXmlStartup, XmlCommandsConnectAcknowledgeAnAlarmAndDownloadAResource)
{
    studio_test::StudioRun run;
    example_studio::SOptions options;
    options.quartzPort = studio_test::FreeLoopbackPort();
    options.swp08Port = studio_test::FreeLoopbackPort();
    options.tslPort = studio_test::FreeLoopbackPort();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    ASSERT_TRUE(AddAlarm(run.DataRoot(), generated.configuration));
    std::filesystem::create_directories(run.DataRoot() / "Resources" / "tqzPanel");
    const std::string logo = "\x89PNG studio logo";
    std::ofstream(run.DataRoot() / "Resources" / "tqzPanel" / kResourceName, std::ios::binary) << logo;

    const uint16_t port = studio_test::FreeLoopbackPort();
    SSystemListenerPorts ports;
    ports.panels = port;
    ports.interconnect = 0;
    ports.gadgets = 0;
    ports.bindAddress = INADDR_LOOPBACK;
    const SSystemListenerPorts previous = SetSystemListenerPorts(ports);
    ASSERT_TRUE(run.Start());
    const auto pump = [&] { run.Shell().Dispatcher().RunPending(); };

    SimulatedPanel panel;
    int fd = -1;
    ASSERT_TRUE(WaitFor([&] { return (fd = studio_test::ConnectLoopback(port)) >= 0; })) << "no listener on " << port;
    {
        s101_test::DeviceOnDescriptor served(panel.Device(), fd);
        CPanel* studio = FindPanelOwningNumber(run.Root(), example_studio::kPanelNumber);
        ASSERT_NE(studio, nullptr);
        const uint64_t studioRsn = studio->GetRsn().GetValue();
        ASSERT_TRUE(WaitFor([&] {
            for (const panel_link_test::SRender& render : panel.Renders())
                if (const panel_link_test::SElement* node = render.Find(0x1000); node && node->NodeValue() == studioRsn)
                    return true;
            return false;
        }, std::chrono::seconds(20), pump)) << "the panel was not bound to Studio A";
        const auto send = [&](const std::string& xml) {
            panel.Send(XmlMessage(panel.Address(), xml));
            ASSERT_TRUE(WaitFor([&] { return panel.Device().UnaskedPending() == 0; }, std::chrono::seconds(10), pump));
        };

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
        auto* alarm = DynamicDowncast<CModule_Alarm>(run.Root().GetModules().GetHead());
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
        EXPECT_EQ(run.Stop(), kExitClean);
    }
    SetSystemListenerPorts(previous);
}

}  // namespace panel_link_xml_startup_test
