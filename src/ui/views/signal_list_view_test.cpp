#include "ui/views/signal_list_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTableView>

#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/file_dialog.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/signal.h"
#include "platform/file_util.h"
#include "platform/text_encoding.h"
#include "ui/controls/snapshot_test_support.h"

namespace signal_list_view_test {

constexpr uint32_t kSignalListWindow = 22771;

/// The example studio opened as the document, the editor's frames and templates, and a fake
/// clock for the view's change batcher.
class SignalListViewTest : public ::testing::Test
{
protected:
    SignalListViewTest() : m_Document(document_test::OptionsFor(m_Folder.Path() / "data"))
    {
        editor_test::App();
        RegisterEditorFrames();
        GetDocumentTemplates().Create();
        example_studio::SOptions options;
        options.signalsPerLayer = 4;
        example_studio::SResult made;
        std::string error;
        EXPECT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path() / "data", options, made, error)) << error;
        SetDocumentServices(document_test::QuietServices());
        InstallModelServices();
        EXPECT_TRUE(m_Document.OnOpenDocument(made.configuration));
        RegisterViewClass("CView_SignalList", [this] { return new CView_SignalList([this] { return m_Now; }); });
    }
    ~SignalListViewTest() override
    {
        CFileDialog_ExtentionAware::SetRunner(nullptr);
        GetEditorDocument().DestroyAllFrames();
        editor_test::Drain();
        m_Document.OnCloseDocument();
        UnregisterViewClass("CView_SignalList");
    }

    /// The signal list, opened by the window command of the main menu.
    CView_SignalList* OpenList()
    {
        EXPECT_TRUE(GetEditorDocument().OnCommand(kSignalListWindow));
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* list = dynamic_cast<CView_SignalList*>(view))
                return list;
        ADD_FAILURE() << "no signal list";
        return nullptr;
    }
    CmSignal* Signal(const std::string& name)
    {
        for (CMatrix_Component* element : m_Document.GetMatrix().GetSignals())
            if (auto* signal = dynamic_cast<CmSignal*>(element); signal && signal->GetName() == name)
                return signal;
        return nullptr;
    }
    /// The action of a command in the menu or its submenus.
    static QAction* Find(QMenu& menu, uint32_t id)
    {
        for (QAction* action : menu.actions())
        {
            if (action->data().toUInt() == id)
                return action;
            if (action->menu())
                if (QAction* inner = Find(*action->menu(), id))
                    return inner;
        }
        return nullptr;
    }
    void ChooseFile(const std::filesystem::path& path)
    {
        CFileDialog_ExtentionAware::SetRunner([path](QFileDialog& dialog) {
            dialog.selectFile(QString::fromStdString(path.string()));
            return true;
        });
    }
    void Advance(int64_t ms, CView_SignalList& list)
    {
        m_Now += ms;
        list.OnTimerTick();
    }

    test_support::TempFolder m_Folder;
    CMatrix_Document m_Document;
    int64_t m_Now = 1000;
};

TEST_F(SignalListViewTest, TheEditorRegistersTheRealView)
{
    UnregisterViewClass("CView_SignalList");
    RegisterSignalListView();
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetViewClass(), "CView_SignalList");
}

TEST_F(SignalListViewTest, ExampleShowsARowPerRoleAndSnapshots)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    const CSignalListRows& rows = list->Rows();
    // Video and Audio: 4 sources and 4 targets each; the sources also sit on both mirror layers.
    int targets = 0;
    for (const SSignalListRow& row : rows.Rows())
        targets += row.kind == signal_tags::ERowKind::Target;
    EXPECT_EQ(targets, 8);
    EXPECT_GE(rows.Rows().size(), 16u);
    EXPECT_EQ(rows.Heading(0), "Signalpfadbezeichnung");
    EXPECT_EQ(rows.Heading(rows.ColumnCount() - 1), "Extern");
    EXPECT_EQ(list->GetParentFrame()->windowTitle(), "Signal Pfade");
    EXPECT_EQ(list->FilterTabs()->tabText(0), "All");
    EXPECT_EQ(list->FilterTabs()->count(), 3);  // All, Video, Audio (the mirrors are virtual)
    list->Table()->sortByColumn(3, Qt::AscendingOrder);
    list->GetParentFrame()->resize(1000, 420);
    snapshot_test::Save(*list->GetParentFrame(), "signal_list_example");
}

TEST_F(SignalListViewTest, FilterTabShowsOnlyThatLayersRows)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->FilterTabs()->setCurrentIndex(2);  // Audio
    for (const SSignalListRow& row : list->Rows().Rows())
        EXPECT_NE(row.signal->GetName().find("Audio"), std::string::npos) << row.signal->GetName();
    EXPECT_FALSE(list->Rows().Rows().empty());
}

TEST_F(SignalListViewTest, ExportAndImportRunThroughTheContextMenu)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    const auto path = m_Folder.Path() / "tags.txt";

    std::unique_ptr<QMenu> menu(list->BuildContextMenu(0));
    ASSERT_NE(Find(*menu, signal_list_command::kExportTags), nullptr);
    EXPECT_FALSE(Find(*menu, signal_list_command::kExportTags)->isEnabled());  // nothing selected
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(signal_list_command::kSelectAll));
    menu.reset(list->BuildContextMenu(0));
    QAction* exportAction = Find(*menu, signal_list_command::kExportTags);
    ASSERT_TRUE(exportAction->isEnabled());
    ChooseFile(path);
    exportAction->trigger();
    std::string bytes;
    ASSERT_FALSE(platform::ReadFileBytes(path, bytes, 1 << 20));
    std::string text = platform::Utf16LeBytesToUtf8(bytes);
    ASSERT_EQ(text.rfind("Internal (Don't Edit)\tLayer\tAssignment\tL00:Unique", 0), 0u) << text;

    // The user renames "Video Out 01" in the file and imports it.
    const size_t at = text.find("\tVideo Out 01\t");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 14, "\tStudio Monitor\t");
    ASSERT_FALSE(platform::WriteFileAtomic(path, platform::Utf8ToUtf16LeBytes(text, true)));
    Find(*menu, signal_list_command::kImportTags)->trigger();
    ASSERT_NE(Signal("Studio Monitor"), nullptr);
    EXPECT_EQ(Signal("Video Out 01"), nullptr);

    bool shown = false;
    for (const SSignalListRow& row : list->Rows().Rows())
        shown |= list->Rows().CellText(row, 0) == "Studio Monitor";
    EXPECT_TRUE(shown);
}

TEST_F(SignalListViewTest, OffscreenFileDialogTakesItsDefault)
{
    CView_SignalList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->Table()->selectAll();
    CFileDialog_ExtentionAware::SetRunner(nullptr);
    list->OnExportTags();  // Cancel: nothing written, nothing blocks
    EXPECT_FALSE(std::filesystem::exists(m_Folder.Path() / "data" / "Configurations" / "tags.txt"));
}

}  // namespace signal_list_view_test
