// The picture library window in the running program: the start-up with the Qt editor on the
// example, command 23619 "Bilder Liste" opens CFrame_ViewBitmaps with the library tree and the
// picture grid; a library made there is filled by drops, reordered in the grid, saved, reloaded
// byte for byte; the favourites are stored with the configuration; a cut library file is listed
// by its name and stays as it is; and every list-window command of the document opens a
// registered view.
#include "ui/views/picture_library_views.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidgetItem>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/main_frame.h"
#include "app/editor/qt_user_interface.h"
#include "document/document_test_support.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "model/picture_group.h"
#include "panels/button_bitmap.h"
#include "platform/file_util.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/text_dialogs.h"
#include "ui/views/picture_library_rules.h"

namespace picture_library_program_test {

// The command Open sends to the main frame; the table in the last test lists the same number for
// CView_ButtonImages.
constexpr uint32_t kPictureWindow = 23619;

// Each test runs the program in a home of its own. The box runner puts a message's text in m_Asked
// and returns m_Answer instead of waiting for a user, so a test sets m_Answer before the step that
// asks and reads m_Asked.back() after it.
class PictureLibraryProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion inside a helper leaves just that helper; the macro ends SetUp as well
        // when the start fails.
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
        Editor().Ui().SetBoxRunner([this](const SUserMessage& message, QMessageBox&) {
            m_Asked.push_back(message.text);
            return m_Answer;
        });
    }
    void TearDown() override
    {
        // The runner is a static shared by the tree views, so it outlives this fixture; without
        // the reset the next test would still get this test's lambda.
        CView_ButtonImageLibraryTree::SetNameDialogRunner(nullptr);
        m_Answer = EMessageAnswer::Yes;  // the shut-down closes the window without keeping it
        editor_test::StopProgram(m_Shell);
    }
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    // The folder in which the tests expect the library files and into which one of them writes a
    // cut file by hand.
    std::filesystem::path Folder() const { return m_Home.DataRoot() / "Resources" / "Pictures"; }

    /// Runs "Bilder Liste"; the tree and the grid of the window it opened.
    void Open()
    {
        ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(kPictureWindow));
        editor_test::Drain();
        m_Tree = editor_test::NewestView<CView_ButtonImageLibraryTree>(&Document());
        m_Grid = editor_test::NewestView<CView_ButtonImages>(&Document());
        ASSERT_NE(m_Tree, nullptr);
        ASSERT_NE(m_Grid, nullptr);
        // The tree and the grid share one frame, which is why resizing or closing the tree's frame
        // below acts on the grid too.
        ASSERT_EQ(m_Tree->GetParentFrame(), m_Grid->GetParentFrame());
        // A fixed size keeps the cell positions independent of the default window size. Four
        // columns, which the first test asks for, need a grid viewport of at least 16 + 4 * 68 =
        // 288 pixels.
        m_Tree->GetParentFrame()->resize(700, 320);
        editor_test::Drain();
    }
    // The text is drawn into the pixels, so pictures made from different texts differ in content;
    // the checksum comparisons after a reload or a reread rest on that.
    static CAsset_LcdButtonBitmap* Picture(const std::string& text)
    {
        CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(nullptr, eeLcdPicture_64x32);
        CAsset_LcdButtonBitmap::RenderText(*picture->GetPixels(true), -1, -1, 0, text);
        picture->Normalize();
        return picture;
    }
    // ReadFileBytes gives a result that is true on failure, hence EXPECT_FALSE. That check doesn't
    // end the test, so a caller that needs the content also checks that the string isn't empty.
    static std::string Bytes(const std::filesystem::path& path)
    {
        std::string bytes;
        EXPECT_FALSE(platform::ReadFileBytes(path, bytes, 1 << 24)) << path;
        return bytes;
    }
    // The labels in the order shown. Index 2 is "Libraries", as Rebuild adds "Pictures",
    // "Favorites" and "Libraries" in this order; without that item the result is empty.
    static std::vector<std::string> LibraryLabels(const CView_ButtonImageLibraryTree& tree)
    {
        std::vector<std::string> labels;
        QTreeWidgetItem* libraries = tree.Tree()->topLevelItem(2);
        for (int i = 0; libraries && i < libraries->childCount(); ++i)
            labels.push_back(libraries->child(i)->text(0).toStdString());
        return labels;
    }
    // The middle of a cell in the grid's own coordinates, as PictureAt, DropAt and ToolTipAt take
    // them. Index 4 in 4 columns starts at (16, 52), so its centre is (48, 68).
    static QPoint CentreOf(int index, int columns)
    {
        const picture_grid::SCell cell = picture_grid::CellOf(index, columns);
        return {cell.left + cell.width / 2, cell.top + cell.height / 2};
    }

    // Declared before m_Shell and so destroyed after it: the home is still there while the program
    // goes down.
    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
    std::vector<std::string> m_Asked;
    EMessageAnswer m_Answer = EMessageAnswer::Yes;
    // Borrowed from the window that Open made, and null until then; the window's end takes the
    // views with it.
    CView_ButtonImageLibraryTree* m_Tree = nullptr;
    CView_ButtonImages* m_Grid = nullptr;
};

TEST_F(PictureLibraryProgramTest, ALibraryMadeInTheWindowIsFilledReorderedSavedAndReloadedByteForByte)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(m_Tree->GetParentFrame()->GetFrameClass(), "CFrame_ViewBitmaps");
    EXPECT_EQ(m_Tree->GetParentFrame()->windowTitle(), "Picture Library");
    ASSERT_EQ(m_Tree->Tree()->topLevelItemCount(), 3);
    EXPECT_EQ(m_Tree->Tree()->topLevelItem(0)->text(0), "Pictures");
    EXPECT_EQ(m_Tree->Tree()->topLevelItem(1)->text(0), "Favorites");
    EXPECT_EQ(m_Tree->Tree()->topLevelItem(2)->text(0), "Libraries");
    EXPECT_TRUE(m_Grid->HintText()->isVisible()) << "no group shown yet: the hint";

    // Takes the user's place in the name dialog: it types the name and returns true for OK. The
    // name holds &, < and >, which have to reach the label and the file name unchanged but the
    // tooltip escaped.
    CView_ButtonImageLibraryTree::SetNameDialogRunner([](CDialog_EditString& dialog) {
        dialog.Edit()->setText("Logos & <Icons>");
        return true;
    });
    ASSERT_TRUE(m_Tree->OnCommand(picture_library_command::kCreate));
    editor_test::Drain();
    ASSERT_EQ(m_Tree->GetLibraries().size(), 1u);
    CMatrix_PictureGroup* library = m_Tree->GetLibraries().front();
    // The star marks a library that isn't saved yet; it is part of the label and not of the name.
    EXPECT_EQ(LibraryLabels(*m_Tree), std::vector<std::string>{"*Logos & <Icons>"});
    EXPECT_EQ(m_Grid->GetShownGroup(), library) << "the new library is selected and shown";
    EXPECT_FALSE(std::filesystem::exists(Folder() / "Logos & <Icons>.tqzPics")) << "written only when saved";

    std::vector<CMatrix_Component*> pictures;
    for (const char* text : {"P0", "P1", "P2", "P3", "P4"})
        pictures.push_back(Picture(text));
    ASSERT_TRUE(m_Tree->DropPictures(library, pictures));
    // The second drop of the same picture also returns true: the result tells that the target
    // takes pictures, not that the list grew.
    ASSERT_TRUE(m_Tree->DropPictures(library, {pictures[2]}));
    EXPECT_FALSE(m_Tree->DropPictures(m_Tree->GetAllPictures(), {pictures[0]})) << "nothing drops on \"Pictures\"";
    ASSERT_EQ(library->GetPictureList().size(), 5u) << "a picture dropped twice is added once";
    editor_test::Drain();
    ASSERT_EQ(m_Grid->GetShownGroup(), library);
    const int columns = m_Grid->GetColumns();
    ASSERT_GE(columns, 4);
    // Index 4 is the last of the five pictures; cell 5 lies inside the grid but past the end of
    // the list, so it gives -1.
    EXPECT_EQ(m_Grid->PictureAt(CentreOf(4, columns)), 4);
    EXPECT_EQ(m_Grid->PictureAt(CentreOf(5, columns)), -1);
    EXPECT_TRUE(m_Grid->ToolTipAt(CentreOf(0, columns)).contains("Logos &amp; &lt;Icons&gt;"));

    // Moving picture 0 to cell 3 in the grid: 1, 2, 3, 0, 4.
    ASSERT_TRUE(m_Grid->DropAt(library->GetPictureList()[0], CentreOf(3, columns)));
    const std::vector<CAsset_ButtonBitmap*> moved = library->GetPictureList();
    // Copied to base class pointers so that the order can be compared with `pictures`, whose
    // elements have that type.
    const std::vector<CMatrix_Component*> order(moved.begin(), moved.end());
    EXPECT_EQ(order, (std::vector<CMatrix_Component*>{pictures[1], pictures[2], pictures[3], pictures[0], pictures[4]}));
    snapshot_test::Save(*m_Tree->GetParentFrame(), "picture_library_window");
    snapshot_test::Save(*m_Tree, "picture_library_tree");
    snapshot_test::Save(*m_Grid, "picture_library_grid");

    // Closing with an unsaved library asks; No keeps the window.
    m_Answer = EMessageAnswer::No;
    CFloatingWnd* frame = m_Tree->GetParentFrame();
    // The refusal comes from CanCloseLibraries, which asks while at least one library is unsaved
    // and takes No as "keep the window".
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    ASSERT_FALSE(m_Asked.empty());
    // The reload below asks too and would do nothing after a No.
    m_Answer = EMessageAnswer::Yes;

    ASSERT_TRUE(m_Tree->OnCommand(picture_library_command::kSave));
    const std::filesystem::path file = Folder() / "Logos & <Icons>.tqzPics";
    // Kept as the reference for the second save, which has to give the same bytes from the
    // pictures read back.
    const std::string saved = Bytes(file);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(LibraryLabels(*m_Tree), std::vector<std::string>{"Logos & <Icons>"});
    EXPECT_EQ(m_Asked.back(), "picture library \"Logos & <Icons>.tqzPics\" saved");

    ASSERT_TRUE(m_Tree->OnCommand(picture_library_command::kReload));
    editor_test::Drain();
    ASSERT_EQ(m_Tree->GetLibraries().size(), 1u);
    // A reload puts a new group object in the old one's place, so `library` must not be used from
    // here on and the pointer is fetched again.
    CMatrix_PictureGroup* reloaded = m_Tree->GetLibraries().front();
    ASSERT_EQ(reloaded->GetPictureList().size(), 5u);
    // Compared with the order after the move: the file has to keep the sequence 1, 2, 3, 0, 4 as
    // well as the pictures.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(reloaded->GetPictureList()[i]->GetChecksum(), moved[i]->GetChecksum()) << i;
    // Save, reload and remove act on the selected group, so the selection has to stand before the
    // command.
    ASSERT_TRUE(m_Tree->SelectGroup(reloaded));
    ASSERT_TRUE(m_Tree->OnCommand(picture_library_command::kSave));
    EXPECT_EQ(Bytes(file), saved) << "saved again after the reload, byte for byte";

    // Removing a library takes it from the list; its file stays.
    ASSERT_TRUE(m_Tree->OnCommand(picture_library_command::kRemoveLibrary));
    EXPECT_TRUE(m_Tree->GetLibraries().empty());
    // RemoveLibrary makes the grid let go of the group before deleting it, and the rebuilt tree
    // has nothing selected.
    EXPECT_EQ(m_Grid->GetShownGroup(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(PictureLibraryProgramTest, APictureDroppedOnTheFavoritesIsStoredWithTheConfiguration)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    CMatrix& root = Document().GetMatrix();
    // Asking the model again has to give the group the tree already holds, not a second one.
    ASSERT_EQ(m_Tree->GetFavorites(), CMatrix_PictureGroup::GetFavorites(&root));
    EXPECT_EQ(root.GetPictureGroups().GetSize(), 1) << "the favourites are made once";
    CAsset_LcdButtonBitmap* star = Picture("Star");
    // Taken now because the picture belongs to the program that is stopped below; just this number
    // is carried over to the comparison with the reread file.
    const uint32_t checksum = star->GetChecksum();
    // Dropped through the drag list on the "Favorites" item; the "Libraries" item refuses.
    const auto pointOf = [this](const CMatrix_PictureGroup* group, int topLevel) {
        // With a group its item is looked up and `topLevel` has no effect; without one `topLevel`
        // picks the item.
        QTreeWidgetItem* item = group ? m_Tree->ItemOf(group) : m_Tree->Tree()->topLevelItem(topLevel);
        // visualItemRect gives viewport coordinates while the drop methods take points of the
        // view; GroupAt maps them back the other way.
        return m_Tree->Tree()->viewport()->mapTo(m_Tree, m_Tree->Tree()->visualItemRect(item).center());
    };
    // The drag list is shared state: cleared first so that it holds the star alone, and cleared
    // again after the drops.
    ClearDragComponents();
    AddDragComponent(star, 0);
    // The effect on entering depends on what is dragged and not on the item under it, so even
    // "Libraries" gives a link here. The drop itself then fails, as that item has no group.
    EXPECT_EQ(m_Tree->OnDragEnter(nullptr, {}, pointOf(nullptr, 2)), kDropEffectLink);
    EXPECT_FALSE(m_Tree->OnDrop(nullptr, kDropEffectLink, pointOf(nullptr, 2)));
    EXPECT_EQ(m_Tree->OnDragOver(nullptr, {}, pointOf(m_Tree->GetAllPictures(), 0)), kDropEffectNone);
    // OnDrop doesn't look at the remembered effect, so the refused drop before, which reset it,
    // doesn't stand in the way.
    ASSERT_TRUE(m_Tree->OnDrop(nullptr, kDropEffectLink, pointOf(m_Tree->GetFavorites(), 1)));
    ClearDragComponents();
    ASSERT_EQ(m_Tree->GetFavorites()->GetPictureList().size(), 1u);
    EXPECT_TRUE(Document().IsModified());
    editor_test::Drain();
    EXPECT_EQ(m_Grid->GetShownGroup(), m_Tree->GetFavorites());
    snapshot_test::Save(*m_Grid, "picture_library_favorites");
    const std::filesystem::path file = Document().GetPathName();
    ASSERT_TRUE(Document().OnSaveDocument(file));
    EXPECT_EQ(editor_test::StopProgram(m_Shell), kExitClean);

    // A second document with a folder of its own reads the file, so the favourites found in it
    // can't come from the first program's memory.
    CMatrix_Document reread(document_test::OptionsFor(m_Home.DataRoot() / "reader"));
    ASSERT_TRUE(reread.OnOpenDocument(file));
    CMatrix_PictureGroup* favorites = CMatrix_PictureGroup::GetFavorites(&reread.GetMatrix());
    ASSERT_NE(favorites, nullptr);
    // The group's stored name is in lower case; "Favorites" is just the text of the tree's item.
    EXPECT_EQ(favorites->GetName(), "favorites");
    ASSERT_EQ(favorites->GetPictureList().size(), 1u);
    EXPECT_EQ(favorites->GetPictureList()[0]->GetChecksum(), checksum);
    reread.OnCloseDocument();
}

TEST_F(PictureLibraryProgramTest, ACutLibraryIsListedByItsFileAndItsSaveNeverWritesOverIt)
{
    // Both files have to exist before Open, because the tree reads the folder once, when it is
    // first filled.
    CMatrix_PictureGroup whole;
    whole.SetName("Whole");
    for (const char* text : {"A", "B"})
        whole.AddPicture(Picture(text));
    ASSERT_TRUE(whole.SaveLibrary());
    const std::string bytes = Bytes(Folder() / "Whole.tqzPics");
    const std::string half = bytes.substr(0, bytes.size() / 2);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // half file is complete on disk before the window reads it.
    std::ofstream(Folder() / "Cut.tqzPics", std::ios::binary).write(half.data(), static_cast<std::streamsize>(half.size()));

    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(LibraryLabels(*m_Tree), (std::vector<std::string>{"Cut.tqzPics (read incomplete)", "Whole"}));
    // Found by its state and not by its position, since GetLibraries gives the load order and not
    // the order of the tree.
    CMatrix_PictureGroup* cut = nullptr;
    for (CMatrix_PictureGroup* library : m_Tree->GetLibraries())
        if (library->IsReadIncomplete())
            cut = library;
    ASSERT_NE(cut, nullptr);
    ASSERT_TRUE(m_Tree->SelectGroup(cut));

    m_Answer = EMessageAnswer::No;
    ASSERT_TRUE(m_Tree->OnCommand(picture_library_command::kSave));
    ASSERT_FALSE(m_Asked.empty());
    // After a No the question itself is the last text: nothing is saved, so no message about a
    // result follows.
    EXPECT_NE(m_Asked.back().find("read incomplete"), std::string::npos) << m_Asked.back();
    EXPECT_FALSE(std::filesystem::exists(Folder() / "Cut recovered.tqzPics"));

    m_Answer = EMessageAnswer::Yes;
    ASSERT_TRUE(m_Tree->OnCommand(picture_library_command::kSave));
    // No file or listed library has the name "Cut recovered", so the first candidate is taken
    // without a number.
    EXPECT_TRUE(std::filesystem::exists(Folder() / "Cut recovered.tqzPics")) << "what was read goes to a new file";
    EXPECT_EQ(Bytes(Folder() / "Cut.tqzPics"), half) << "the damaged file stays as it is";
    EXPECT_EQ(Bytes(Folder() / "Whole.tqzPics"), bytes);
}

TEST_F(PictureLibraryProgramTest, EveryListWindowCommandOfTheDocumentOpensARegisteredView)
{
    struct Window
    {
        uint32_t command;
        const char* viewClass;
    };
    // Pairs of a command and a view class that has to be visible after it. 22953 and 23614 both
    // lead to CView_Matrix, the one class for which the loop below allows a second try.
    const Window windows[] = {{22771, "CView_SignalList"},        {22772, "CView_PanelList"},
                              {22905, "CView_MonitorWallList"},   {22954, "CView_GpiList"},
                              {23509, "CView_MonitorDisplayList"}, {23619, "CView_ButtonImages"},
                              {23683, "CView_GadgetTree"},        {23851, "CView_ModuleTree"},
                              {23735, "CView_GPIs"},              {23740, "CView_PseudoDeviceList"},
                              {23800, "CView_BoxingTree"},        {22784, "CView_ViewList"},
                              {22786, "CView_TimerList"},         {22785, "CView_StorageTree"},
                              {23853, "CView_MetaTree"},          {23750, "CView_Timeline"},
                              {23854, "CView_AlarmTree"},
                              {22953, "CView_Matrix"},            {23614, "CView_Matrix"}};
    for (const Window& window : windows)
    {
        const std::vector<CView*> before = GetDocumentViews(&Document());
        ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(window.command)) << window.command;
        editor_test::Drain();
        CView* opened = nullptr;
        // Windows opened by earlier rows may still be there; any visible view of the wanted class
        // counts, and the last one found is kept.
        for (CView* view : GetDocumentViews(&Document()))
            if (view->IsKindOf(window.viewClass) && view->GetParentFrame()->isVisible())
                opened = view;
        if (!opened && std::string(window.viewClass) == "CView_Matrix")
        {
            // The master matrix was shown: the command hid it; once more shows it again.
            ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(window.command));
            editor_test::Drain();
            for (CView* view : GetDocumentViews(&Document()))
                if (view->IsKindOf(window.viewClass) && view->GetParentFrame()->isVisible())
                    opened = view;
        }
        // Ends the test at the first command that shows nothing; the stream names the command and
        // the class, which the loop would otherwise hide.
        ASSERT_NE(opened, nullptr) << window.command << " " << window.viewClass;
        // A frame can hold several views, as the picture window does with its tree and grid, so
        // each view found in it is checked and not just the one looked for.
        for (CView* view : opened->GetParentFrame()->findChildren<CView*>())
        {
            EXPECT_TRUE(IsViewClassRegistered(view->GetViewClass())) << window.command << " " << view->GetViewClass();
            for (QLabel* label : view->findChildren<QLabel*>())
                EXPECT_FALSE(label->text().contains("not built yet")) << window.command << " " << label->text().toStdString();
        }
    }
}

}  // namespace picture_library_program_test
