/*
 * Checks FolderWatch against real folders and real inotify events. ScratchFolder supplies the
 * folders, and WaitForChanges sleeps on the watch's descriptor before polling, so the tests need
 * no fixed delays. Each poll empties the queue, so the steps within a test depend on their order.
 */
#include "platform/folder_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <set>

namespace folder_watch_test {

/// A folder of its own, removed with the object.
struct ScratchFolder
{
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvantis-watch-XXXXXX").string();
        // If mkdtemp fails, `path` stays empty and the Add that follows reports the error.
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    std::filesystem::path path;
};

/// Waits (at most 5 s) until the watch has something, then polls it.
std::set<int32_t> WaitForChanges(platform::FolderWatch& watch)
{
    // Returns at once when events are already queued; after a timeout the poll below simply yields
    // an empty set.
    pollfd fd{watch.Descriptor(), POLLIN, 0};
    ::poll(&fd, 1, 5000);
    std::set<int32_t> changed;
    watch.Poll([&](int32_t id) { changed.insert(id); });
    return changed;
}

TEST(FolderWatchTest, ReportsEachChangedFolderOncePerPoll)
{
    ScratchFolder a;
    ScratchFolder b;
    platform::FolderWatch watch;
    ASSERT_FALSE(watch.Add(a.path, 2));
    ASSERT_FALSE(watch.Add(b.path, 7));
    EXPECT_TRUE(watch.IsWatching(2));
    EXPECT_EQ(watch.Poll([](int32_t) { ADD_FAILURE() << "nothing changed yet"; }), 0);

    std::ofstream(a.path / "one.layout.yaml") << "manufacturer: x\n";
    std::ofstream(a.path / "two.layout.yaml") << "name: y\n";
    // Creating, writing and closing two files queues several events, which must merge into the
    // single id 2.
    EXPECT_EQ(WaitForChanges(watch), (std::set<int32_t>{2}));
    EXPECT_EQ(watch.Poll([](int32_t) {}), 0) << "drained";

    std::filesystem::remove(a.path / "one.layout.yaml");
    std::ofstream(b.path / "three.layout.yaml") << "z";
    // Both changes are queued before the wait, so one poll delivers both ids.
    EXPECT_EQ(WaitForChanges(watch), (std::set<int32_t>{2, 7}));
    // A subfolder's files are not the folder's.
    std::filesystem::create_directory(a.path / "sub");
    // Takes out the event for creating "sub" itself, which does belong to the watched folder, so
    // that the check below sees only the file inside.
    WaitForChanges(watch);
    std::ofstream(a.path / "sub" / "three.layout.yaml") << "x";
    EXPECT_EQ(watch.Poll([](int32_t) {}), 0);
}

TEST(FolderWatchTest, AMissingFolderIsAnErrorAndARemovedOneEndsItsWatch)
{
    platform::FolderWatch watch;
    EXPECT_TRUE(watch.Add("/nonexistent/morvantis/folder", 1));
    EXPECT_FALSE(watch.IsWatching(1));
    ScratchFolder folder;
    const std::filesystem::path file = folder.path / "plain-file";
    std::ofstream(file) << "x";
    EXPECT_TRUE(watch.Add(file, 3)) << "not a folder";

    const std::filesystem::path inner = folder.path / "inner";
    std::filesystem::create_directory(inner);
    ASSERT_FALSE(watch.Add(inner, 4));
    std::filesystem::remove(inner);
    // The watch ends when Poll reads the kernel's notice about it, so this call is needed before
    // IsWatching can turn false.
    WaitForChanges(watch);
    EXPECT_FALSE(watch.IsWatching(4));
}

}  // namespace
