/*
 * Exercises the process-wide resource table against real files in a temporary folder: lookup by
 * name and number, the content cache, refused names and concurrent use. Each test writes files
 * with chosen modification times, gets resources by name and checks what Load and GetContent then
 * give. The folder and the size limit are process-wide, so the fixture swaps them in and puts them
 * back. Names keep their numbers for the whole run, so each test uses file names of its own.
 */
#include "core/shared_resource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/test_support.h"
#include "platform/file_util.h"

namespace shared_resource_test {

class SharedResourceTest : public ::testing::Test
{
protected:
    // The old folder and limit are read in the initializer list, before the body replaces the
    // folder.
    SharedResourceTest() : m_Previous(CxSharedResource::GetFolder()), m_PreviousLimit(CxSharedResource::GetSizeLimit())
    {
        CxSharedResource::SetFolder(m_Folder.Path());
    }
    // The body runs before m_Folder is destroyed, so the shared folder setting no longer points at
    // the temporary folder when that is removed.
    ~SharedResourceTest() override
    {
        CxSharedResource::SetFolder(m_Previous);
        CxSharedResource::SetSizeLimit(m_PreviousLimit);
    }
    /// Writes the file and gives it a modification time of its own (seconds after 2024).
    void WriteFile(const std::string& name, const std::string& bytes, int stamp)
    {
        // The stream is a temporary that closes at the end of this statement; a later flush would
        // overwrite the time set below.
        std::ofstream(m_Folder / name, std::ios::binary) << bytes;
        // Explicit stamps make two quick writes differ in time whatever the file system's clock
        // resolution: stamp 1 and stamp 2 lie one second apart.
        const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1704067200 + stamp));
        ASSERT_FALSE(platform::SetFileModificationTime(m_Folder / name, when));
    }
    static std::string Content(const CxSharedResource& resource)
    {
        const auto content = resource.GetContent();
        return content ? std::string(content->begin(), content->end()) : std::string("<none>");
    }

    test_support::TempFolder m_Folder{"mv-resources"};
    std::filesystem::path m_Previous;
    uint64_t m_PreviousLimit;
};

TEST_F(SharedResourceTest, ANameKeepsItsNumberInEveryLetterCaseAndAfterItsResourceWentAway)
{
    // Names are process-wide: take ones no other test uses.
    WriteFile("logo-shared.png", "PNG", 1);
    std::shared_ptr<CxSharedResource> first = CxSharedResource::Get("Logo-Shared.PNG");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CxSharedResource::Get("LOGO-SHARED.png"), first);
    EXPECT_EQ(first->GetName(), "logo-shared.png");
    EXPECT_EQ(first->GetPath(), m_Folder.Path() / "logo-shared.png");
    const int32_t number = first->GetNumber();
    EXPECT_GE(number, 1);
    EXPECT_EQ(CxSharedResource::GetByNumber(number), first);
    EXPECT_NE(first->GetTime(), 0u);

    // This file is never written: a lookup needs only an acceptable name. The name is new here, so
    // it takes the next table entry.
    const std::shared_ptr<CxSharedResource> other = CxSharedResource::Get("other-shared.png");
    EXPECT_EQ(other->GetNumber(), number + 1) << "numbers follow the table";

    std::weak_ptr<CxSharedResource> gone = first;
    // The variable is the only lasting holder, so letting it go ends the resource; the table's
    // weak pointer does not keep it alive.
    first.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(CxSharedResource::GetByNumber(number), nullptr) << "released by every holder";
    const std::shared_ptr<CxSharedResource> again = CxSharedResource::Get("logo-shared.png");
    EXPECT_EQ(again->GetNumber(), number);
    EXPECT_EQ(CxSharedResource::GetByNumber(number), again);

    EXPECT_EQ(CxSharedResource::GetByNumber(0), nullptr);
    EXPECT_EQ(CxSharedResource::GetByNumber(-3), nullptr);
    EXPECT_EQ(CxSharedResource::GetByNumber(number + 1000000), nullptr);
    EXPECT_EQ(CxSharedResource::Get(""), nullptr);
}

TEST_F(SharedResourceTest, ContentIsReadOnceAndAgainWhenTheFileChanges)
{
    WriteFile("page-change.bmp", "first", 1);
    const auto resource = CxSharedResource::Get("page-change.bmp");
    ASSERT_TRUE(resource->Load());
    EXPECT_EQ(Content(*resource), "first");
    // Holding the old content keeps its address from being reused, so the pointer comparison below
    // proves that nothing was read again.
    const auto kept = resource->GetContent();

    ASSERT_TRUE(resource->Load());
    EXPECT_EQ(resource->GetContent(), kept) << "unchanged file: served from the cache";

    WriteFile("page-change.bmp", "second version", 2);
    EXPECT_TRUE(resource->CheckForChange());
    // The first call stored the new time, so the second finds no difference.
    EXPECT_FALSE(resource->CheckForChange());
    ASSERT_TRUE(resource->Load());
    EXPECT_EQ(Content(*resource), "second version");
}

TEST_F(SharedResourceTest, MissingVanishedAndOversizedFilesAreNotServed)
{
    test_support::TraceCapture trace;
    const auto missing = CxSharedResource::Get("missing-file.png");
    ASSERT_NE(missing, nullptr) << "a missing file still gets a number";
    EXPECT_GE(missing->GetNumber(), 1);
    EXPECT_FALSE(missing->Load());
    EXPECT_NE(trace.Text().find("PictureResource: missing-file.png - Load Failed"), std::string::npos);

    WriteFile("vanishing.png", "here", 1);
    const auto vanishing = CxSharedResource::Get("vanishing.png");
    ASSERT_TRUE(vanishing->Load());
    std::filesystem::remove(m_Folder / "vanishing.png");
    EXPECT_FALSE(vanishing->Load()) << "a vanished file is not served from the cache";
    EXPECT_EQ(vanishing->GetContent(), nullptr);

    // The file below has 9 bytes, one more than this limit.
    CxSharedResource::SetSizeLimit(8);
    WriteFile("large.png", "123456789", 1);
    const auto large = CxSharedResource::Get("large.png");
    EXPECT_FALSE(large->Load());
    EXPECT_NE(trace.Text().find("PictureResource: large.png - File larger than 8 bytes"), std::string::npos);
}

TEST_F(SharedResourceTest, NamesThatLeaveTheFolderAreRefused)
{
    for (const char* name : {"../secret.png", "sub/logo.png", "sub\\logo.png", "/etc/passwd", "..", "a..b"})
        EXPECT_EQ(CxSharedResource::Get(name), nullptr) << name;
    // The explicit length 3 keeps the embedded null character and the "b" after it; a plain C
    // string would end at "a".
    EXPECT_FALSE(CxSharedResource::IsAcceptableName(std::string("a\0b", 3)));
    EXPECT_TRUE(CxSharedResource::IsAcceptableName("Logo 2.png"));
}

TEST_F(SharedResourceTest, ConcurrentLookupsOfOneNameShareOneResource)
{
    WriteFile("concurrent-logo.png", "bytes", 1);
    // Sized before the threads start, so each thread writes only its own slot and the vector never
    // reallocates.
    std::vector<std::shared_ptr<CxSharedResource>> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
            {
                // The slot lets its old resource go only after the new lookup returned, so the
                // resource stays alive from the first lookup on and every thread must end with the
                // same one.
                seen[t] = CxSharedResource::Get(i % 2 ? "concurrent-logo.png" : "CONCURRENT-logo.png");
                seen[t]->Load();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& resource : seen)
        EXPECT_EQ(resource, seen[0]);
    EXPECT_EQ(Content(*seen[0]), "bytes");
}

}  // namespace shared_resource_test
