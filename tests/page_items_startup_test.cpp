// Page items through the program's own start-up: the example studio's configuration gets a text,
// two images (one whose name climbs out of the resources folder), a box text, a group box, a
// schedule of a timeline channel, a view, a monitor wall, a visual link, dynamic buttons, a dynamic
// dialog, an alarms item, a browser, a map and a media player on the first page of "Studio A", and a
// section box around a key slot on its common page, and a text whose script attaches the panel's
// first script register; the program loads it, binds a simulated panel on the panels' listener and sends it
// the items as the panel context shows them, and the visual link's target its signal path.

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <string>

#include "app/example_studio.h"
#include "comm/system_listeners.h"
#include "document/matrix_document.h"
#include "model/monitor_wall.h"
#include "model/signal.h"
#include "panels/link/panel_link_test_support.h"
#include "modules/alarm.h"
#include "panels/model/alarms_item.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/content_items.h"
#include "panels/model/dynamic_dialog_item.h"
#include "panels/model/dynamic_buttons_item.h"
#include "panels/model/group_box_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_button.h"
#include "panels/model/visual_link_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "studio_test_support.h"
#include "timing/timeline_channel.h"

namespace page_items_startup_test {

using panel_link_test::SimulatedPanel;
using studio_test::WaitFor;

/// The RSN of the visual link's target (the signal of the first target key).
uint64_t g_LinkTarget = 0;
/// The RSN of the alarm module in cell 1 of the alarms item.
uint64_t g_DoorAlarm = 0;

/// Adds the items to the first page of the example's panel and saves the configuration again.
void AddItems(const std::filesystem::path& dataRoot)
{
    const std::filesystem::path file = dataRoot / "Configurations" / example_studio::kConfigurationFileName;
    CMatrix_Document::SOptions options;
    options.dataRoot = dataRoot;
    CMatrix_Document document(options);
    ASSERT_TRUE(document.OnOpenDocument(file));
    CPanel* studio = FindPanelOwningNumber(document.GetMatrix(), example_studio::kPanelNumber);
    ASSERT_NE(studio, nullptr);
    CPanel_Page* page = studio->GetPage(0);
    ASSERT_NE(page, nullptr);
    auto* text = new CPanelPageItem_Text(page, {10, 10, 200, 34}, eePageItem_Text);
    text->SetText("Studio A Live");
    auto* logo = new CPanelPageItem_Image(page, {210, 10, 300, 60}, eePageItem_Image);
    logo->SetPicture("Logo\nlogo.png");
    auto* escape = new CPanelPageItem_Image(page, {310, 10, 400, 60}, eePageItem_Image);
    escape->SetPicture("../../etc/passwd");
    auto* box = new CPanelPageItem_BoxText(page, {0, 0, 500, 80}, 33002);
    box->SetCaption("Cameras");

    CMatrix& root = document.GetMatrix();
    // All inside the KRP17's one row: the layout pass drops items outside the panel.
    auto* group = new CPanelPageItem_GroupBox(page, {500, 0, 700, 80}, eePageItem_GroupElements);
    group->SetName("Row");
    auto* channel = new CTimeline_Channel(&root.GetCommissioner());
    root.GetTimelineChannels().AddTail(channel);
    auto* schedule = new CPanelPageItem_Scheduler(page, {700, 0, 900, 80}, eePageItem_Scheduler);
    schedule->AddChannel(channel);
    schedule->SetType(CPanelPageItem_Scheduler::eeType_Calendar);
    auto* view = new CPanelPageItem_View(page, {900, 0, 1100, 80}, eePageItem_Views);
    view->SetLockMode(1);
    auto* wall = new CMonitorWall(&root.GetCommissioner());
    wall->SetName("Gallery");
    root.GetMonitorWalls().AddTail(wall);
    new CPanelPageItem_MonitorWall(page, {1100, 0, 1200, 80}, wall);
    auto* target = DynamicDowncast<CmSignal>(
        studio->GetItem(example_studio::kPanelSourceKeys)->GetKey(0, false)->GetAttachment());
    ASSERT_NE(target, nullptr);
    g_LinkTarget = target->GetRsn().GetValue();
    auto* link = new CPanelPageItem_VisualLink(page, {1200, 0, 1400, 80}, eePageItem_VisualLink);
    link->SetStaticTarget(target);
    // A text without attachment whose script attaches the panel's first script register.
    studio->SetScriptRegister(0, target);
    auto* scripted = new CPanelPageItem_Text(page, {10, 40, 200, 64}, eePageItem_Text);
    scripted->SetText("Scripted");
    scripted->SetScriptText("Attached = $panel.SR1");
    new CPanelPageItem_DynamicButtons(page, {1400, 0, 1496, 44}, eePageItem_DynamicButtons);

    // Over the others: the area items of the content the panel shows itself.
    new CPanelPageItem_DynamicDialog(page, {0, 0, 160, 80}, eePageItem_DynamicDialog);
    auto* door = new CModule_Alarm(&root.GetCommissioner());
    door->SetName("Door");
    root.GetModules().AddTail(door);
    g_DoorAlarm = door->GetRsn().GetValue();
    auto* alarms = new CPanelPageItem_Alarms(page, {160, 0, 312, 80}, eePageItem_AlarmManagement);
    alarms->SetCellModule(1, door);
    auto* browser = new CPanelPageItem_Browser(page, {312, 0, 500, 80}, eePageItem_Browser);
    browser->SetUrls("http://studio-a.local/", "http://studio-a.local/rundown");
    auto* map = new CPanelPageItem_Map(page, {500, 0, 600, 80}, eePageItem_Map);
    map->SetMapText("Floor\nfloor.png");
    new CPanelPageItem_MediaPlayer(page, {600, 0, 700, 80}, eePageItem_MediaPlayer);

    // A section box on the common page around the last slot: the slot names its box, so the
    // file carries the box (and its page) inside the slot, ahead of the pages.
    CPanel_Item* last = studio->GetItem(studio->GetItemCount() - 1);
    new CPanelPageItem_GroupBox(studio->GetPage(-1), last->GetRect().Inflated(1), eePageItem_SubSection);
    studio->UpdateLayout(false);
    ASSERT_NE(last->GetGroup(), nullptr);
    ASSERT_TRUE(document.SaveToFile(file));

    // Read back as the program will: the slot names the box again, and every item is there.
    CMatrix_Document again(options);
    ASSERT_TRUE(again.OnOpenDocument(file));
    CPanel* reread = FindPanelOwningNumber(again.GetMatrix(), example_studio::kPanelNumber);
    ASSERT_NE(reread, nullptr);
    const CPanel_Item* slot = reread->GetItem(reread->GetItemCount() - 1);
    ASSERT_NE(slot->GetGroup(), nullptr);
    EXPECT_EQ(slot->GetGroup()->GetItemKind(), eePageItem_SubSection);
    EXPECT_EQ(reread->GetPage(0)->GetItems().GetSize(), page->GetItems().GetSize());
}

class PageItemsStartup : public ::testing::Test
{
protected:
    void TearDown() override { SetSystemListenerPorts(m_PreviousPorts); }

    studio_test::StudioRun m_Run;
    SSystemListenerPorts m_PreviousPorts;
};

TEST_F(PageItemsStartup, TheBoundPanelGetsTheRenderOfItsPageItems)
{
    example_studio::SOptions options;
    options.quartzPort = studio_test::FreeLoopbackPort();
    options.swp08Port = studio_test::FreeLoopbackPort();
    options.tslPort = studio_test::FreeLoopbackPort();
    example_studio::SResult generated;
    ASSERT_TRUE(m_Run.WriteExample(options, generated));
    AddItems(m_Run.DataRoot());
    if (HasFatalFailure())
        return;
    const uint16_t port = studio_test::FreeLoopbackPort();
    SSystemListenerPorts ports;
    ports.panels = port;
    ports.interconnect = 0;
    ports.gadgets = 0;
    ports.bindAddress = INADDR_LOOPBACK;
    m_PreviousPorts = SetSystemListenerPorts(ports);
    ASSERT_TRUE(m_Run.Start()) << m_Run.StatusText();

    SimulatedPanel panel;
    int fd = -1;
    ASSERT_TRUE(WaitFor([&] { return (fd = studio_test::ConnectLoopback(port)) >= 0; })) << "no listener on " << port;
    const auto pump = [&] { m_Run.Shell().Dispatcher().RunPending(); };
    {
        s101_test::DeviceOnDescriptor served(panel.Device(), fd);
        const auto withItems = [&](panel_link_test::SRender& out) {
            for (const panel_link_test::SRender& render : panel.Renders())
                if (render.Find(0x1015) && render.Find(0x1013) && render.Find(0x1009))
                {
                    out = render;
                    return true;
                }
            return false;
        };
        panel_link_test::SRender render;
        ASSERT_TRUE(WaitFor([&] { return withItems(render); }, std::chrono::seconds(20), pump))
            << "no render with the page items; renders " << panel.RenderCount();

        const panel_link_test::SElement* text = render.Find(0x1015);
        ASSERT_NE(render.Find(0x211D, text), nullptr);
        EXPECT_EQ(render.Find(0x211D, text)->Text(), "Studio A Live");

        int images = 0;
        for (const panel_link_test::SElement* image : render.FindAll(0x1013))
        {
            const panel_link_test::SElement* name = render.Find(0x215C, image);
            ASSERT_NE(name, nullptr);
            const panel_link_test::SElement* file = nullptr;
            for (const panel_link_test::SElement& e : render.elements)
                if (e.tag == 0x215C && e.parent == static_cast<int>(image->index) && e.IsNode())
                    file = &e;
            ASSERT_NE(file, nullptr) << "the picture's resource node";
            const panel_link_test::SElement* number = render.Find(0x2197, file);
            ASSERT_NE(number, nullptr);
            if (name->Text() == "logo.png")
                EXPECT_FALSE(number->payload.empty()) << "a resource number for a name in the folder";
            else
            {
                EXPECT_EQ(name->Text(), "../../etc/passwd");
                EXPECT_TRUE(number->payload.empty()) << "no resource for a name outside the folder";
            }
            ++images;
        }
        EXPECT_EQ(images, 2);
        // The scripted text names what its script attached.
        bool scriptedShown = false;
        for (const panel_link_test::SElement* each : render.FindAll(0x1015))
            if (const panel_link_test::SElement* attached = render.Find(0x210D, each);
                attached && !attached->payload.empty() && static_cast<uint64_t>(attached->Number()) == g_LinkTarget)
                scriptedShown = true;
        EXPECT_TRUE(scriptedShown) << "the text's script attached the panel's register";
        const panel_link_test::SElement* box = render.Find(0x1006);
        ASSERT_NE(box, nullptr) << "the box text as stored";
        ASSERT_NE(render.Find(0x211D, box), nullptr);
        EXPECT_EQ(render.Find(0x211D, box)->Text(), "Cameras");

        EXPECT_NE(render.Find(0x100F), nullptr) << "the group box";
        EXPECT_NE(render.Find(0x100A), nullptr) << "the dynamic buttons";
        const panel_link_test::SElement* schedule = render.Find(0x1007);
        ASSERT_NE(schedule, nullptr) << "the scheduler";
        ASSERT_NE(render.Find(0x214D, schedule), nullptr);
        EXPECT_EQ(render.Find(0x214D, schedule)->Text(), "Calendar");
        const panel_link_test::SElement* channels = render.Find(0x214E, schedule);
        ASSERT_NE(channels, nullptr);
        EXPECT_NE(render.Find(0x213F, channels), nullptr) << "the channel loaded with the configuration";
        const panel_link_test::SElement* view = render.Find(0x1008);
        ASSERT_NE(view, nullptr) << "the view";
        ASSERT_NE(render.Find(0x2120, view), nullptr);
        EXPECT_FALSE(render.Find(0x2120, view)->payload.empty()) << "the master view stands in for none";
        EXPECT_FALSE(render.Find(0x21A0, view)->payload.empty()) << "master lock";
        bool wallShown = false;
        for (const panel_link_test::SElement* frame : render.FindAll(0x1005))
            if (const panel_link_test::SElement* kind = render.Find(0x2101, frame); kind && kind->payload.empty())
                wallShown = true;
        EXPECT_TRUE(wallShown) << "the monitor wall as the base item of kind 0";
        const panel_link_test::SElement* link = render.Find(0x1009);
        ASSERT_NE(link, nullptr) << "the visual link";
        ASSERT_NE(render.Find(0x1021, link), nullptr);
        EXPECT_EQ(static_cast<uint64_t>(render.Find(0x1021, link)->Number()), g_LinkTarget) << "its static target";

        const panel_link_test::SElement* alarms = render.Find(0x100D);
        ASSERT_NE(alarms, nullptr) << "the alarms item";
        const panel_link_test::SElement* cells = render.Find(0x2164, alarms);
        ASSERT_NE(cells, nullptr);
        const panel_link_test::SElement* cell = render.Find(0x1025, cells);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->NodeValue(), 1u) << "the module sits in cell 1";
        ASSERT_NE(render.Find(0x2163, cell), nullptr);
        EXPECT_EQ(static_cast<uint64_t>(render.Find(0x2163, cell)->Number()), g_DoorAlarm);
        const panel_link_test::SElement* browser = render.Find(0x1010);
        ASSERT_NE(browser, nullptr) << "the browser";
        EXPECT_EQ(render.Find(0x217E, browser)->Text(), "http://studio-a.local/rundown");
        const panel_link_test::SElement* map = render.Find(0x100B);
        ASSERT_NE(map, nullptr) << "the map";
        EXPECT_EQ(render.Find(0x214C, map)->Text(), "floor.png");
        const panel_link_test::SElement* mapFile = nullptr;
        for (const panel_link_test::SElement& e : render.elements)
            if (e.tag == 0x214C && e.parent == static_cast<int>(map->index) && e.IsNode())
                mapFile = &e;
        ASSERT_NE(mapFile, nullptr) << "the map file's resource node";
        EXPECT_FALSE(render.Find(0x2197, mapFile)->payload.empty()) << "a resource number for the map file";
        EXPECT_NE(render.Find(0x100E), nullptr) << "the media player";
        bool dialogShown = false;
        for (const panel_link_test::SElement* frame : render.FindAll(0x1005))
            if (const panel_link_test::SElement* kind = render.Find(0x2101, frame);
                kind && !kind->payload.empty() && kind->Number() == eePageItem_DynamicDialog)
                dialogShown = true;
        EXPECT_TRUE(dialogShown) << "the dynamic dialog as the base item of its kind";

        // The link's target gets its signal path.
        const auto withPath = [&] {
            for (const panel_link_test::SRender& each : panel.Renders())
                for (const panel_link_test::SElement* path : each.FindAll(0x1028))
                    if (const panel_link_test::SElement* signal = each.Find(0x1021, path);
                        signal && static_cast<uint64_t>(signal->Number()) == g_LinkTarget)
                        return true;
            return false;
        };
        EXPECT_TRUE(WaitFor(withPath, std::chrono::seconds(20), pump)) << "no path of the visual link's target";
        EXPECT_EQ(m_Run.Stop(), kExitClean);
    }
}

}  // namespace page_items_startup_test
