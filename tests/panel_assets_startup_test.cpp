// Key pictures and panel layouts through the program's own start-up: the signals draw real LCD
// pictures, the layouts folder of the data root is read shortly after the start (a file too
// large to read is reported to the user), and a file added while the program runs is read once
// the folder settles (inotify on the "Timer" thread).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>

#include "app/app_test_support.h"
#include "app/startup.h"
#include "comm/system_listeners.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"
#include "panels/panel_layout_manager.h"

namespace {

/// Exit codes of the child, one per failed step.
enum EStep : int
{
    eeStarted = 0,
    eeNoStart = 10,
    eeNoPicture,
    eeNoText,
    eeFirstScanMissing,
    eeFirstLayoutMissing,
    eeSecondScanMissing,
    eeSecondLayoutMissing,
};

bool HasLayout(const std::string& key)
{
    for (const auto& registration : CPanel_LayoutManager::GetRegistrations())
        if (registration->GetKey() == key && registration->GetDefinition())
            return true;
    return false;
}

int RunShell(const std::filesystem::path& layouts)
{
    SetSystemListenerPorts({0, 0, 0});
    SStartupOptions options;
    options.arguments = {"morvantis", "-Headless", "-NoMonitor"};
    CApplicationShell shell(std::move(options));
    const uint64_t scansBefore = CPanel_LayoutManager::GetCompletedScans();  // earlier tests of the program
    if (!shell.InitInstance())
        return eeNoStart;
    const int result = [&] {
        // The signals' LCD seam makes and draws real pictures.
        const CmSignalServices services = GetSignalServices();
        std::unique_ptr<CMatrix_Component> picture(
            services.createLcdPicture ? services.createLcdPicture(nullptr, eeLcdPicture_64x32) : nullptr);
        auto* lcd = dynamic_cast<CAsset_LcdButtonBitmap_64x32*>(picture.get());
        if (!lcd || !services.renderText || !services.clearRows || !services.drawSmallText)
            return eeNoPicture;
        services.renderText(lcd, -1, -1, 26, "Cam 1");
        if (lcd->IsBlank())
            return eeNoText;

        if (!CPanel_LayoutManager::WaitForCompletedScans(scansBefore + 1, std::chrono::seconds(20)))
            return eeFirstScanMissing;
        if (!HasLayout("Maker\rDesk\r"))
            return eeFirstLayoutMissing;
        shell.Dispatcher().RunPending();  // the refused file's message, posted by the rescan
        std::ofstream(layouts / "later.layout.yaml") << "manufacturer: Maker\nname: Later\n";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!HasLayout("Maker\rLater\r"))
        {
            const uint64_t done = CPanel_LayoutManager::GetCompletedScans();
            if (std::chrono::steady_clock::now() > deadline ||
                !CPanel_LayoutManager::WaitForCompletedScans(done + 1, std::chrono::seconds(20)))
                return eeSecondScanMissing;
        }
        return HasLayout("Maker\rDesk\r") ? eeStarted : eeSecondLayoutMissing;
    }();
    shell.ExitInstance();
    return result;
}

TEST(PanelAssetsStartup, PicturesAreDrawnAndLayoutFilesAreReadAtTheStartAndWhenTheyChange)
{
    app_test::TempHome home;
    const std::filesystem::path layouts = home.Home() / "Firmware" / "Panel Layouts";
    std::filesystem::create_directories(layouts);
    std::ofstream(layouts / "desk.layout.yaml") << "manufacturer: Maker\nname: Desk\nbutton mapping: [[1, 2]]\n";
    std::ofstream(layouts / "huge.layout.yaml") << std::string(CPanel_LayoutManager::kMaxFileBytes + 1, '#');
    const app_test::ChildResult child = app_test::RunInChild([&] { return RunShell(layouts); });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errorOutput;
    EXPECT_EQ(WEXITSTATUS(child.status), eeStarted) << child.errorOutput;
    // A file that cannot be read is shown to the user (headless: on standard error).
    EXPECT_NE(child.errorOutput.find("\"huge.layout.yaml\" could not be read: larger than 1 MiB"), std::string::npos)
        << child.errorOutput;
}

}  // namespace
