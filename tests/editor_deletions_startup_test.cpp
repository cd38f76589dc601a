// Deleting live components through the document's operations, as the list views call them, while
// the program runs from its real start-up on the example studio: "Studio A" bound to a scripted
// panel-link device on the example's panel bus, a GPI with requests from a connection waiting for
// it, and a display that a UMD proxy on a second bus keeps refreshing. The device is released
// before its panel leaves the list, the waiting requests are not executed on the deleted GPI, and
// the proxy's ticks send nothing more of the deleted display.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "comm/s101/s101_proxy_umd.h"
#include "comm/s101/s101_test_support.h"
#include "core/read_write_lock.h"
#include "document/document_test_support.h"
#include "engine/queued_gpis.h"
#include "model/monitor_display.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/panel.h"
#include "panels/model/panel_commands.h"
#include "platform/guid.h"
#include "platform/settings_store.h"
#include "studio_components_test_support.h"
#include "studio_test_support.h"
#include "timing/gpi.h"

namespace editor_deletions_startup_test {

using s101_test::Bytes;

constexpr uint8_t kProxyAddress = 0xCD;
constexpr uint32_t kDeletedDisplay = 0x20;
constexpr uint32_t kKeptDisplay = 0x21;
constexpr uint32_t kDoorInput = 1;

/// A display of one window showing `text`.
void AddDisplay(CMatrix& root, uint32_t number, const char* text)
{
    auto* display = new CMonitorDisplay(&root.GetCommissioner());
    display->SetNumber(number);
    display->CreateItems(0, 1);
    (*display->GetLine(0))[0]->SetText(text);
    root.GetMonitorDisplays().AddTail(display);
}

/// Input 1 "Door" and the two displays into the example's configuration file.
bool AddComponents(const std::filesystem::path& dataRoot, const std::filesystem::path& file)
{
    CMatrix_Document document(document_test::OptionsFor(dataRoot));
    if (!document.OnOpenDocument(file))
        return false;
    CMatrix& root = document.GetMatrix();
    auto* door = new CGpi(&root.GetCommissioner());
    door->SetNumberAndDirection(kDoorInput, CGpi::kInput);
    door->SetName("Door");
    root.GetGpis().AddTail(door);
    AddDisplay(root, kDeletedDisplay, "Studio");
    AddDisplay(root, kKeptDisplay, "Gallery");
    const bool saved = document.SaveToFile(file);
    document.OnCloseDocument();
    return saved;
}

/// Runs `call` and records how long it kept the calling thread as the test's property `name`
/// (microseconds; a figure for the record, the speed target itself is not asserted here).
template <class Call>
auto Timed(const char* name, Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ::testing::Test::RecordProperty(name, std::to_string(spent.count()));
    return result;
}

/// Whether a frame the device received from `from` on is addressed to display `number`.
bool ReceivedForDisplay(const s101_test::ScriptedDevice& device, size_t from, uint32_t number)
{
    const std::vector<Bytes> messages = device.Messages();
    for (size_t i = from; i < messages.size(); ++i)
        if (messages[i].size() >= 3 && messages[i][0] == kProxyAddress && messages[i][1] == number)
            return true;
    return false;
}

/// Whether a render the panel received shows the panel of that RSN (its 0x1000 node).
bool RendersPanel(const panel_link_test::SimulatedPanel& panel, uint64_t rsn)
{
    for (const panel_link_test::SRender& render : panel.Renders())
        if (const panel_link_test::SElement* node = render.Find(0x1000); node && node->NodeValue() == rsn)
            return true;
    return false;
}

/// Whether the panel received the blank tree (no panel bound) since its renders were cleared.
bool ReceivedBlankTree(const panel_link_test::SimulatedPanel& panel)
{
    for (const panel_link_test::SRender& render : panel.Renders())
        if (render.elements.size() == 2 && render.elements[1].tag == 0x2001 &&
            render.elements[1].payload == panel_link_test::Bytes(16, 0))
            return true;
    return false;
}

TEST(EditorDeletionsStartup, LiveComponentsAreDeletedWithoutTheirDevicesRequestsOrTicksReachingThem)
{
    test_support::TraceCapture trace;
    s101_test::Gateway proxyGateway;
    ASSERT_NE(proxyGateway.Port(), 0);
    studio_test::StudioRun run;
    example_studio::SOptions options;
    options.quartzPort = studio_test::FreeLoopbackPort();
    options.swp08Port = studio_test::FreeLoopbackPort();
    options.tslPort = studio_test::FreeLoopbackPort();
    options.panelBusPort = studio_test::FreeLoopbackPort();
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(options, generated));
    ASSERT_TRUE(AddComponents(run.DataRoot(), generated.configuration));
    {
        platform::SettingsStore store(run.DataRoot() / CApplication::kSettingsFileName);
        const std::string port = "127.0.0.1:" + std::to_string(proxyGateway.Port());
        const std::string key = ConnectionKeyPath("ConsoleBus on " + port);
        store.SetString(key, "Name", "Display Bus");
        store.SetString(key, "Port", port);
        store.SetString(key, "GUID", platform::ToString(platform::NewGuid(), true));
        store.SetString(key, "Enabled", "true");
        ASSERT_FALSE(store.Flush());
    }
    ASSERT_TRUE(run.Start()) << run.StatusText();
    const auto pump = [&] { run.Shell().Dispatcher().RunPending(); };
    CMatrix_Document& document = *run.Shell().Document();
    CMatrix& root = document.GetMatrix();

    // The panel-link device on the example's panel bus, bound to "Studio A".
    panel_link_test::SimulatedPanel panel;
    int busFd = -1;
    ASSERT_TRUE(studio_test::WaitFor([&] { return (busFd = studio_test::ConnectLoopback(options.panelBusPort)) >= 0; },
                                     std::chrono::seconds(20)));
    s101_test::DeviceOnDescriptor servedPanel(panel.Device(), busFd);
    CPanel* studio = FindPanelOwningNumber(root, example_studio::kPanelNumber);
    ASSERT_NE(studio, nullptr);
    const uint64_t studioRsn = studio->GetRsn().GetValue();
    ASSERT_TRUE(studio_test::WaitFor([&] { return RendersPanel(panel, studioRsn); }, std::chrono::seconds(20), pump))
        << "Studio A was not bound; renders " << panel.RenderCount();

    // The UMD proxy refreshing both displays.
    s101_test::ScriptedDevice::SConfig proxyConfig;
    proxyConfig.address = kProxyAddress;
    proxyConfig.deviceType = CSerial_S101_Slave_ProxyUMD::kDeviceType;
    proxyConfig.hardwareAddress = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    s101_test::ScriptedDevice proxy(proxyConfig);
    ASSERT_TRUE(studio_test::WaitFor([&] { return proxyGateway.Accept() >= 0; }, std::chrono::seconds(20)));
    s101_test::DeviceOnDescriptor servedProxy(proxy, proxyGateway.Accept());
    ASSERT_TRUE(studio_test::WaitFor([&] { return ReceivedForDisplay(proxy, 0, kDeletedDisplay); },
                                     std::chrono::seconds(20), pump))
        << "the proxy did not show the display";

    document_test::CAnsweringUi yes(EMessageAnswer::Yes);

    // The panel: released (the device shows the blank tree) before it leaves the list.
    panel.Clear();
    ASSERT_TRUE(Timed("DeletePanelMicroseconds", [&] { return DeletePanel(document, studio, true, &yes); }));
    EXPECT_EQ(FindPanelOwningNumber(root, example_studio::kPanelNumber), nullptr);
    EXPECT_NE(trace.Text().find("Panel 1 is deleted: released"), std::string::npos)
        << "the device was not released before the panel left the list";
    EXPECT_TRUE(studio_test::WaitFor([&] { return ReceivedBlankTree(panel); }, std::chrono::seconds(20), pump))
        << "the device was not told; renders " << panel.RenderCount();
    EXPECT_FALSE(RendersPanel(panel, studioRsn));

    // The GPI: two requests wait, queued as a router connection's driver queues them (no
    // requester), while it is deleted; the engine lock keeps the "GPIs" thread off meanwhile.
    // The pulse waits first: the "GPIs" thread runs them in turn, so once the change shows, the
    // pulse has been handled and its trace line is read once (a capture read between the
    // thread's lines could miss one).
    CGpi* door = studio_test::GpiNumbered(root, CGpi::kInput, kDoorInput);
    ASSERT_NE(door, nullptr);
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        CQueued_GPIs::QueuePulse(0, nullptr, door);
        ASSERT_TRUE(QueueGpiChange(nullptr, CGpi::kInput, kDoorInput, 1, "Door contact", 0));
        ASSERT_TRUE(Timed("DeleteGpiMicroseconds", [&] { return document.DeleteGpi(door, true, &yes); }));
    }
    EXPECT_FALSE(root.GetGpis().Contains(door));
    EXPECT_TRUE(studio_test::WaitFor([&] { return document.LookupGpiState(CGpi::kInput, kDoorInput)->IsSet() != 0; },
                                     std::chrono::seconds(20), pump))
        << "the waiting change did not run";
    EXPECT_NE(trace.Text().find("the GPI was deleted, not executed"), std::string::npos)
        << "the waiting pulse did not report the GPI gone";
    EXPECT_EQ(document.LookupGpiState(CGpi::kInput, kDoorInput)->GetGpi(), nullptr)
        << "the change found the deleted GPI in its slot";

    // The display: once it is deleted the proxy's ticks go on with the other one only.
    CMonitorDisplay* doomed = nullptr;
    for (CMonitorDisplay* display : root.GetMonitorDisplays())
        if (display->GetNumber() == kDeletedDisplay)
            doomed = display;
    ASSERT_NE(doomed, nullptr);
    ASSERT_TRUE(Timed("DeleteMonitorDisplayMicroseconds", [&] { return document.DeleteMonitorDisplay(doomed, &yes); }));
    const size_t sentBefore = proxy.Messages().size();
    ASSERT_TRUE(studio_test::WaitFor([&] { return ReceivedForDisplay(proxy, sentBefore, kKeptDisplay); },
                                     std::chrono::seconds(30), pump))
        << "the proxy stopped refreshing";
    EXPECT_FALSE(ReceivedForDisplay(proxy, sentBefore, kDeletedDisplay)) << "a tick sent the deleted display";
    EXPECT_EQ(yes.asked.size(), 3u) << "each deletion asks once";

    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace editor_deletions_startup_test
