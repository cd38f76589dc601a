/*
 * Exercises picture groups in two roles: groups inside a matrix, such as the favorites, and free
 * libraries saved to and loaded from a picture folder. The fixture gives each test its own matrix
 * and points the home variable at a temporary folder, so library files land there. Tests build
 * groups from small pictures with drawn letters, then check order, identity, picture numbers and
 * the files on disk. The last test writes an old stored form by hand and reads it back.
 */
#include "model/picture_group.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cx_archive.h"
#include "core/test_support.h"
#include "model/matrix.h"
#include "model/matrix_pictures.h"
#include "model/signal.h"
#include "panels/button_bitmap.h"
#include "platform/file_util.h"

namespace picture_group_test {

// Members are set up in declaration order and the constructor body runs last, so m_Services holds
// the services that were in place before InstallPicturePoolServices replaced them.
class PictureGroupTest : public ::testing::Test
{
protected:
    PictureGroupTest() { InstallPicturePoolServices(); }
    ~PictureGroupTest() override
    {
        // Members are destroyed only after this body, so m_Root is released by hand here.
        // Otherwise the matrix would go after the purge and after the old services were put back.
        m_Root.reset();
        CComponent::PurgeDeletedComponents(true);
        SetSignalServices(m_Services);
    }

    /// A picture of no configuration with `text` drawn on it.
    CAsset_LcdButtonBitmap* Picture(const std::string& text)
    {
        // Two calls with the same text give equal pictures in separate objects, which the test of
        // the held picture relies on.
        CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(nullptr, eeLcdPicture_36x24);
        CAsset_LcdButtonBitmap::RenderText(*picture->GetPixels(true), -1, -1, 0, text);
        picture->Normalize();
        return picture;
    }
    /// A group of no configuration holding pictures "A", "B", "C".
    std::unique_ptr<CMatrix_PictureGroup> Library(const std::string& name)
    {
        auto group = std::make_unique<CMatrix_PictureGroup>();
        group->SetName(name);
        for (const char* text : {"A", "B", "C"})
            group->AddPicture(Picture(text));
        return group;
    }
    std::filesystem::path Folder() const { return m_Home.Path() / "Resources" / "Pictures"; }

    CmSignalServices m_Services = GetSignalServices();
    test_support::TempFolder m_Home{"mv-picture-groups"};
    // Must follow m_Home, whose path it reads while being constructed.
    test_support::ScopedEnv m_HomeVariable{"MORVANTIS_HOME", m_Home.Path().string()};
    std::unique_ptr<CMatrix> m_Root = std::make_unique<CMatrix>();
};

TEST_F(PictureGroupTest, TheFavoritesAreMadeOnceAsTheFirstGroup)
{
    CMatrix_PictureGroup* favorites = CMatrix_PictureGroup::GetFavorites(m_Root.get());
    ASSERT_NE(favorites, nullptr);
    EXPECT_EQ(favorites->GetName(), "favorites");
    EXPECT_EQ(favorites->GetOwnList(), CMatrix_PictureGroup::kFavorites);
    // A second request returns the same group, and the count of 1 below shows that no other was
    // added.
    EXPECT_EQ(CMatrix_PictureGroup::GetFavorites(m_Root.get()), favorites);
    EXPECT_EQ(m_Root->GetPictureGroups().GetSize(), 1);
    EXPECT_EQ(CMatrix_PictureGroup::GetFavorites(nullptr), nullptr);
}

TEST_F(PictureGroupTest, MovingAPictureShiftsThoseBetween)
{
    struct Case
    {
        int from, to;
        const char* order;
    };
    // The last two cases have an index outside 0 to 2 and must leave the order as it was; {1, 1}
    // is a move onto itself.
    const Case cases[] = {{0, 2, "BCA"}, {2, 0, "CAB"}, {1, 1, "ABC"}, {0, 3, "ABC"}, {-1, 0, "ABC"}};
    for (const Case& c : cases)
    {
        auto group = Library("L");
        const std::vector<CAsset_ButtonBitmap*> before = group->GetPictureList();
        group->MovePicture(c.from, c.to);
        std::string order;
        // Each picture is turned into the letter of its index before the move. After 0 -> 2 the
        // list holds the old indices 1, 2, 0, which gives "BCA".
        for (CAsset_ButtonBitmap* picture : group->GetPictureList())
            order += static_cast<char>('A' + (std::find(before.begin(), before.end(), picture) - before.begin()));
        EXPECT_EQ(order, c.order) << c.from << " -> " << c.to;
    }
}

TEST_F(PictureGroupTest, AConfigurationsGroupHoldsThePoolsPictureOnce)
{
    CMatrix_PictureGroup* favorites = CMatrix_PictureGroup::GetFavorites(m_Root.get());
    EXPECT_TRUE(favorites->AddPicture(Picture("A")));
    EXPECT_TRUE(favorites->AddPicture(Picture("B")));
    const std::vector<CAsset_ButtonBitmap*> order = favorites->GetPictureList();
    // Equality goes by content here, as Picture makes a new object on each call. The list compared
    // below holds pointers, so it also shows that the first "A" was not swapped for the second.
    EXPECT_FALSE(favorites->AddPicture(Picture("A"))) << "an equal picture is the one held";
    EXPECT_EQ(favorites->GetPictureList(), order);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_FALSE(order[0]->GetRsn().IsNull()) << "the configuration's picture has its number";
    EXPECT_FALSE(favorites->IsSaved());

    // The matrix does not list this group, so the test has to own it.
    std::unique_ptr<CMatrix_PictureGroup> all(CMatrix_PictureGroup::CreateAllPicturesGroup(m_Root.get()));
    const std::vector<CAsset_ButtonBitmap*> pool = all->GetPictureList();
    for (CAsset_ButtonBitmap* picture : order)
        EXPECT_NE(std::find(pool.begin(), pool.end(), picture), pool.end());
    EXPECT_EQ(m_Root->GetPictureGroups().GetSize(), 1) << "the all-pictures group is not among the groups";
}

TEST_F(PictureGroupTest, ALibraryIsSavedThroughANewFileAndLoadsWithoutNumbers)
{
    auto library = Library("Studio Icons");
    // Gives one picture a number before saving, so that the null numbers checked after loading
    // show it was dropped and not merely absent from the start.
    library->GetPictureList()[1]->SetRsn(RSN(77));
    ASSERT_TRUE(library->SaveLibrary());
    EXPECT_TRUE(std::filesystem::exists(Folder() / "Studio Icons.tqzPics"));
    // The ".new" file is an intermediate step of saving and must not be left behind after success.
    EXPECT_FALSE(std::filesystem::exists(Folder() / "Studio Icons.new"));

    // This group finds its file through the name set on it, while byName below has no name set and
    // is told the file name.
    CMatrix_PictureGroup loaded;
    loaded.SetName("Studio Icons");
    ASSERT_TRUE(loaded.LoadLibrary(""));
    EXPECT_TRUE(loaded.IsSaved());
    const std::vector<CAsset_ButtonBitmap*> pictures = loaded.GetPictureList();
    ASSERT_EQ(pictures.size(), 3u);
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        EXPECT_TRUE(pictures[i]->GetRsn().IsNull()) << i;
        // Checksums compare the content of pictures that are now different objects, position by
        // position, so the order is checked as well.
        EXPECT_EQ(pictures[i]->GetChecksum(), library->GetPictureList()[i]->GetChecksum()) << i;
    }
    CMatrix_PictureGroup byName;
    EXPECT_TRUE(byName.LoadLibrary("Studio Icons.tqzPics"));
    EXPECT_EQ(byName.GetPictureList().size(), 3u);
}

TEST_F(PictureGroupTest, NamesLeavingThePictureFolderAndDamagedFilesAreRefused)
{
    for (const char* name : {"../Escape", "a/b", "/tmp/x", "..", ""})
    {
        auto library = Library(name);
        EXPECT_FALSE(library->SaveLibrary()) << name;
        EXPECT_TRUE(library->GetLibraryPath("tqzPics").empty()) << name;
    }
    // From the picture folder, "../Escape" would resolve to this path one level up, so its absence
    // shows that the refusal came before any write.
    EXPECT_FALSE(std::filesystem::exists(m_Home.Path() / "Resources" / "Escape.tqzPics"));
    CMatrix_PictureGroup group;
    EXPECT_FALSE(group.LoadLibrary("../Escape.tqzPics"));
    EXPECT_FALSE(group.LoadLibrary("missing.tqzPics"));

    // A cut file: what was read stays, the rest is refused without a crash.
    auto library = Library("Cut");
    ASSERT_TRUE(library->SaveLibrary());
    const std::filesystem::path path = Folder() / "Cut.tqzPics";
    std::string bytes;
    // ReadFileBytes gives a false value on success, hence ASSERT_FALSE.
    ASSERT_FALSE(platform::ReadFileBytes(path, bytes, 1 << 20));
    // The temporary stream is destroyed at the end of this statement, which closes the file, so
    // the load below sees the shortened content.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    CMatrix_PictureGroup cut;
    cut.SetName("Cut");
    EXPECT_FALSE(cut.LoadLibrary(""));
    EXPECT_LT(cut.GetPictureList().size(), 3u);
    // The partial group never replaces the whole file; under another name it is written.
    EXPECT_EQ(cut.GetIncompleteFile(), "Cut.tqzPics");
    EXPECT_TRUE(cut.SavesOverIncompleteFile());
    EXPECT_FALSE(cut.SaveLibrary());
    std::string after;
    ASSERT_FALSE(platform::ReadFileBytes(path, after, 1 << 20));
    // The refused save must leave the cut file byte for byte as it was, since it may be the only
    // copy of the rest.
    EXPECT_EQ(after, bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(std::filesystem::exists(Folder() / "Cut.new"));
    // Saving is tied to the name: once it no longer leads to the incomplete file, the pictures
    // that were read can be written out.
    cut.SetName("Cut recovered");
    EXPECT_FALSE(cut.SavesOverIncompleteFile());
    EXPECT_TRUE(cut.SaveLibrary());
    CMatrix_PictureGroup whole;
    EXPECT_TRUE(whole.LoadLibrary("Cut recovered.tqzPics"));
    // The recovered file is complete in itself, even though the group behind it came from a cut
    // one.
    EXPECT_FALSE(whole.IsReadIncomplete());
}

TEST_F(PictureGroupTest, AGroupOfTheFirstSchemaShowsItsOwnList)
{
    // Schema 0: no own-list word.
    CMemFile memory;
    {
        CxArchive ar(&memory, CArchive::store | CArchive::bNoFlushOnDelete);
        CMatrix_PictureGroup probe;
        // The qualified call writes the base part alone; the group's own fields follow by hand as
        // schema byte 0, the name and a count of no pictures.
        probe.CMatrix_Component::Serialize(ar);
        ar << uint8_t{0} << std::string("Old");
        ar.WriteCount(0);
        ar.Close();
    }
    CMemFile input{std::string_view(memory.GetDataString())};
    CxArchive ar(&input, CArchive::load | CArchive::bNoFlushOnDelete);
    CMatrix_PictureGroup group;
    // Serialize is called directly, so the stream needs no class record in front of the base part.
    group.Serialize(ar);
    EXPECT_EQ(group.GetName(), "Old");
    EXPECT_EQ(group.GetOwnList(), CMatrix_PictureGroup::kLibrary);
    EXPECT_NE(group.GetOwnList(), CMatrix_PictureGroup::kAllPictures) << "its own list, not the pool";
}

}  // namespace picture_group_test
