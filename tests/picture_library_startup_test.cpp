// Picture libraries through the real start-up on the example: a library of two of the
// configuration's pictures is written into "Resources/Pictures" of the data root, a copy is cut
// to half; the whole one loads, the cut one is reported as read incomplete, and saving it
// leaves the cut file byte for byte as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/example_studio.h"
#include "model/picture_group.h"
#include "panels/button_bitmap.h"
#include "platform/file_util.h"
#include "studio_test_support.h"

namespace picture_library_startup_test {

std::string Bytes(const std::filesystem::path& path)
{
    std::string bytes;
    EXPECT_FALSE(platform::ReadFileBytes(path, bytes, 1 << 24)) << path;
    return bytes;
}

TEST(PictureLibraryStartup, ACutLibraryIsReportedAndItsFileStaysAsItWas)
{
    studio_test::StudioRun run;
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(app_test::FreePortExampleOptions(), generated));
    ASSERT_TRUE(run.Start());
    CMatrix& root = run.Root();
    // A library of two key pictures drawn for the configuration.
    CAsset_LcdButtonBitmap* pictures[2] = {};
    CMatrix_PictureGroup library;
    library.SetName("Studio");
    for (int i = 0; i < 2; ++i)
    {
        pictures[i] = CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), eeLcdPicture_64x32);
        CAsset_LcdButtonBitmap::RenderText(*pictures[i]->GetPixels(true), -1, -1, 0, i == 0 ? "Cam 1" : "Cam 2");
        pictures[i]->Normalize();
        ASSERT_TRUE(library.AddPicture(pictures[i]));
    }
    ASSERT_TRUE(library.SaveLibrary());
    const std::filesystem::path folder = run.DataRoot() / "Resources" / "Pictures";
    const std::string whole = Bytes(folder / "Studio.tqzPics");
    ASSERT_FALSE(whole.empty());
    const std::filesystem::path cutPath = folder / "Cut.tqzPics";
    const std::string half = whole.substr(0, whole.size() / 2);
    std::ofstream(cutPath, std::ios::binary).write(half.data(), static_cast<std::streamsize>(half.size()));

    CMatrix_PictureGroup loaded;
    EXPECT_TRUE(loaded.LoadLibrary("Studio.tqzPics"));
    EXPECT_FALSE(loaded.IsReadIncomplete());
    ASSERT_EQ(loaded.GetPictureList().size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(loaded.GetPictureList()[i]->GetChecksum(), pictures[i]->GetChecksum()) << i;
        EXPECT_TRUE(loaded.GetPictureList()[i]->GetRsn().IsNull()) << i;
    }

    CMatrix_PictureGroup cut;
    EXPECT_FALSE(cut.LoadLibrary("Cut.tqzPics"));
    EXPECT_EQ(cut.GetIncompleteFile(), "Cut.tqzPics");
    EXPECT_LT(cut.GetPictureList().size(), 2u);
    // The name stored in the file is "Studio": the partial group is named after the cut file
    // instead, and saving it does not write over that file.
    EXPECT_EQ(cut.GetName(), "Cut");
    EXPECT_FALSE(cut.SaveLibrary());
    EXPECT_EQ(Bytes(cutPath), half);
    EXPECT_EQ(Bytes(folder / "Studio.tqzPics"), whole);
    // Under a new name what was read is written; the cut file stays.
    cut.SetName("Cut recovered");
    EXPECT_TRUE(cut.SaveLibrary());
    EXPECT_TRUE(std::filesystem::exists(folder / "Cut recovered.tqzPics"));
    EXPECT_EQ(Bytes(cutPath), half);
    EXPECT_EQ(Bytes(folder / "Studio.tqzPics"), whole);
    EXPECT_FALSE(std::filesystem::exists(folder / "Cut.new"));
}

}  // namespace picture_library_startup_test
