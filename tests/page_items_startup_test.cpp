// Page items through the program's own start-up: the example studio's configuration gets a text,
// two images (one whose name climbs out of the resources folder) and a box text on the first
// page of "Studio A"; the program loads it, binds a simulated panel on the panels' listener and
// sends it the items as the panel context shows them.

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <string>

#include "app/example_studio.h"
#include "comm/system_listeners.h"
#include "document/matrix_document.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/page_items.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "studio_test_support.h"

namespace page_items_startup_test {

using panel_link_test::SimulatedPanel;
using studio_test::WaitFor;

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
    ASSERT_TRUE(document.SaveToFile(file));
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
                if (render.Find(0x1015) && render.Find(0x1013))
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
        const panel_link_test::SElement* box = render.Find(0x1006);
        ASSERT_NE(box, nullptr) << "the box text as stored";
        ASSERT_NE(render.Find(0x211D, box), nullptr);
        EXPECT_EQ(render.Find(0x211D, box)->Text(), "Cameras");
        EXPECT_EQ(m_Run.Stop(), kExitClean);
    }
}

}  // namespace page_items_startup_test
