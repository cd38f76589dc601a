/*
 * Checks the list by itself, through a round trip over the settings, and then through the
 * application, whose document hooks are replaced by lambdas that open no real file.
 */
#include "app/recent_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/application.h"

namespace recent_files_test {

using ::testing::ElementsAre;

class RecentFilesTest : public ::testing::Test
{
protected:
    RecentFilesTest()
    {
        m_App.SetRegistryKey(CApplication::kRegistryKey);
        m_App.OpenSettingsStore();
    }
    // Declared before m_App, so the temporary home exists before the application is built and
    // outlives it.
    app_test::TempHome m_Home;
    CApplication m_App;
};

TEST_F(RecentFilesTest, NewestFirstEightAtMostStoredAndReadBack)
{
    CRecentFileList list;
    for (int i = 1; i <= 10; ++i)
        list.Add("/c/" + std::to_string(i) + ".zez");
    list.Add("/c/5.zez");  // moves up, not twice
    // After ten adds the list holds 10 down to 3. Adding 5 again gives 5, 10, 9, 8, 7, 6, 4, 3.
    ASSERT_EQ(list.Entries().size(), 8u);
    EXPECT_EQ(list.Entries()[0], "/c/5.zez");
    EXPECT_EQ(list.Entries()[1], "/c/10.zez");
    EXPECT_EQ(list.Entries()[7], "/c/3.zez");
    list.Remove(1);
    list.WriteList(m_App);
    EXPECT_EQ(m_App.GetProfileString("Recent File List", "File1", ""), "/c/5.zez");
    // Seven entries are left after the removal, so File8 must be absent and the default comes
    // back.
    EXPECT_EQ(m_App.GetProfileString("Recent File List", "File8", "<none>"), "<none>");
    CRecentFileList read;
    read.ReadList(m_App);
    EXPECT_EQ(read.Entries(), list.Entries());
}

TEST_F(RecentFilesTest, OpenStoresTheListAndAFailedRecentOpenRemovesItsEntry)
{
    bool open = false;
    std::string failing;
    CApplication::SDocumentHooks hooks;
    hooks.isDocumentOpen = [&] { return open; };
    hooks.openDocumentFile = [&](const std::string& path) {
        if (path == failing)
            return false;
        open = true;
        return true;
    };
    m_App.SetDocumentHooks(hooks);
    ASSERT_TRUE(m_App.OpenDocumentFile("/c/a.zez"));
    EXPECT_EQ(m_App.GetProfileString("Recent File List", "File1", ""), "/c/a.zez");  // stored at once
    open = false;
    ASSERT_TRUE(m_App.OpenDocumentFile("/c/b.zez"));
    open = false;
    failing = "/c/a.zez";
    // Entry 1 is /c/a.zez, because /c/b.zez was opened after it.
    EXPECT_FALSE(m_App.OpenRecentFile(1));
    EXPECT_THAT(m_App.GetRecentFiles().Entries(), ElementsAre("/c/b.zez"));

    // The document keeps a failed entry by clearing the flag.
    failing = "/c/b.zez";
    // Clears the flag during the open itself, before the application decides about the entry.
    hooks.openDocumentFile = [&](const std::string&) {
        m_App.SetRemoveFailedRecentEntry(false);
        return false;
    };
    m_App.SetDocumentHooks(hooks);
    EXPECT_FALSE(m_App.OpenRecentFile(0));
    EXPECT_THAT(m_App.GetRecentFiles().Entries(), ElementsAre("/c/b.zez"));
}

}  // namespace recent_files_test
