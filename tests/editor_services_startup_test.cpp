// The document's editor services on the running program: deletions, the system settings and
// sending the configuration, through the real start-up while the request queues and the
// simulated router run.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "document/document_test_support.h"
#include "document/system_settings.h"
#include "model/layer.h"
#include "model/signal.h"
#include "studio_test_support.h"

namespace {

using studio_test::StudioRun;
using studio_test::WaitFor;

int32_t RouterSourceOf(CSerial_XSwitch_Dummy* router, int target)
{
    CSerial_XSwitchTargetEntry* entry = router ? router->GetTargetEntry(0, target) : nullptr;
    return entry ? entry->GetRequestedSource() : -1;
}

/// A physical layer "Video" of four sources ("In n") and targets ("Out n") on the simulated router.
class EditorServicesStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Run.Write(
            [](CMatrix& root) { example_studio::AddPhysicalLayer(root, "Video", 4); },
            [](platform::SettingsStore& store, CMatrix& root) {
                StudioRun::WriteSimulatedRouter(store, {studio_test::LayerNamed(root, "Video")});
            }));
        ASSERT_TRUE(m_Run.Start());
        m_Router = m_Run.WaitForRouter(m_Run.Layer("Video"));
        ASSERT_NE(m_Router, nullptr);
    }
    CMatrix_Document& Document() { return *m_Run.Shell().Document(); }
    IUserInterface* Ui() { return m_Run.Shell().App().GetUserInterface(); }
    /// A take of `source` on `target` reaches the router.
    bool Takes(const char* target, const char* source, int targetIndex, int sourceIndex)
    {
        CmSignal* to = m_Run.Signal(target);
        CmSignal* from = m_Run.Signal(source);
        if (!to || !from)
            return false;
        to->RequestConnect(nullptr, from);
        return WaitFor([&] { return RouterSourceOf(m_Router, targetIndex) == sourceIndex; });
    }

    StudioRun m_Run;
    CSerial_XSwitch_Dummy* m_Router = nullptr;
};

// Headless nobody can confirm a deletion, so an asked one changes nothing; an unasked one takes
// the signal out while the engine runs, and the studio goes on switching.
TEST_F(EditorServicesStartup, ASignalIsDeletedWhileTheStudioSwitches)
{
    ASSERT_TRUE(Takes("Video Out 01", "Video In 01", 0, 0));
    CmSignal* in2 = m_Run.Signal("Video In 02");
    ASSERT_NE(in2, nullptr);
    ASSERT_NE(Ui(), nullptr);
    EXPECT_FALSE(Document().DeleteSignal(in2, true, false, Ui()));
    EXPECT_EQ(m_Run.Signal("Video In 02"), in2);

    Document().SetModifiedFlag(false);
    EXPECT_TRUE(Document().DeleteSignal(in2, false, false, Ui()));
    EXPECT_EQ(m_Run.Signal("Video In 02"), nullptr);
    EXPECT_TRUE(Document().IsModified());
    EXPECT_TRUE(Takes("Video Out 02", "Video In 03", 1, 2)) << "the studio stopped switching after the deletion";
}

// The settings applied on the running configuration: the limits run at once and are in the
// profile, an unchanged layer list keeps every layer (the router stays bound to its layer), a
// swap of two layers renumbers them.
TEST_F(EditorServicesStartup, TheSystemSettingsApplyToTheRunningConfiguration)
{
    CApplication& app = m_Run.Shell().App();
    CmLayer* video = m_Run.Layer("Video");
    // The first confirmation takes the sheet's proposals (1000 for an empty master edge).
    SSystemSettings settings = SSystemSettings::From(Document(), app);
    ASSERT_EQ(settings.layers.size(), 1u);
    Document().OnSystemSettings(settings, app);
    settings = SSystemSettings::From(Document(), app);
    settings.logRetentionDays = 45;
    settings.reportingRetentionDays = 14;
    Document().SetModifiedFlag(false);
    Document().OnSystemSettings(settings, app);
    EXPECT_EQ(app.GetLogRetentionDays(), 45);
    EXPECT_EQ(app.GetReportingRetentionDays(), 14);
    EXPECT_EQ(app.GetProfileInt(CApplication::kSettings, "Retention limit for Log Files (Days)", 0), 45);
    EXPECT_EQ(m_Run.Layer("Video"), video);
    EXPECT_FALSE(Document().IsModified()) << "nothing of the configuration changed";
    EXPECT_TRUE(Takes("Video Out 01", "Video In 04", 0, 3));

    // A new layer in front: the video layer moves to position 1.
    settings = SSystemSettings::From(Document(), app);
    auto added = std::make_unique<CmLayer>(&Document().GetCommissioner());
    added->SetName("Audio");
    settings.layers.insert(settings.layers.begin(), std::move(added));
    Document().OnSystemSettings(settings, app);
    EXPECT_TRUE(Document().IsModified());
    ASSERT_EQ(Document().GetMatrix().GetLayerCount(), 2);
    EXPECT_EQ(m_Run.Layer("Video"), video);
    EXPECT_EQ(video->GetIndex(), 1);
    EXPECT_EQ(m_Run.Layer("Audio")->GetIndex(), 0);
    EXPECT_TRUE(Takes("Video Out 02", "Video In 01", 1, 0)) << "the video layer stopped switching";
}

// The configuration sent from the running program: Debian's unzip accepts the archive and gives
// back the configuration as it is saved.
TEST_F(EditorServicesStartup, TheConfigurationIsSentAsAZipArchive)
{
    const std::filesystem::path exports = m_Run.DataRoot() / "Exports";
    // The running program may still take in the simulated router's first state: compare once two
    // saves in a row are the same, so the archive and the save after it see one configuration.
    const std::filesystem::path first = m_Run.DataRoot() / "first.zez";
    const std::filesystem::path second = m_Run.DataRoot() / "second.zez";
    ASSERT_TRUE(WaitFor([&] {
        return Document().SaveToFile(first) && Document().SaveToFile(second) &&
               document_test::ReadAll(first) == document_test::ReadAll(second);
    })) << "the running configuration kept changing between two saves";
    const bool modified = Document().IsModified();
    const std::filesystem::path archive = Document().OnSendConfiguration(exports);
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(archive.parent_path(), exports);
    EXPECT_EQ(Document().IsModified(), modified);
    if (!std::filesystem::exists("/usr/bin/unzip"))
        GTEST_SKIP() << "unzip is installed by scripts/install-deps.sh";
    int status = -1;
    test_support::RunProgram({"/usr/bin/unzip", "-t", archive.string()}, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string title = Document().GetAttachmentTitle();
    const std::string extracted = test_support::RunProgram({"/usr/bin/unzip", "-p", archive.string(), title}, status);
    ASSERT_TRUE(Document().SaveToFile(m_Run.DataRoot() / "again.zez"));
    const std::string again = document_test::ReadAll(m_Run.DataRoot() / "again.zez");
    EXPECT_EQ(extracted.size(), again.size());
    const auto [differs, unused] = std::mismatch(extracted.begin(), extracted.end(), again.begin(), again.end());
    EXPECT_TRUE(extracted == again) << "first difference at byte " << (differs - extracted.begin());
}

}  // namespace
