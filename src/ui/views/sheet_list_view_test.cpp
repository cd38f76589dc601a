#include "ui/views/sheet_list_view.h"

#include <gtest/gtest.h>

#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "ui/controls/dialog_bar.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/sheet.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/views/view_test_support.h"

namespace sheet_list_view_test {

constexpr uint32_t kSheetListWindow = 23763;

TEST(SheetPage, ZoomStaysWithin10And800AndScalesThePage)
{
    struct Case
    {
        int32_t zoom;
        int notches;
        int32_t after;
    };
    const Case cases[] = {{100, 1, 102}, {100, -3, 94}, {12, -5, 10}, {798, 4, 800}, {800, 1, 800}, {10, -1, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(SSheetPage::ZoomAfterWheel(c.zoom, c.notches), c.after) << c.zoom << " " << c.notches;
    EXPECT_EQ(SSheetPage::ScrollSize(800), (std::array<int32_t, 2>{28064, 18064}));  // a unit a pixel
    EXPECT_EQ(SSheetPage::ScrollSize(100), (std::array<int32_t, 2>{3564, 2314}));
    EXPECT_EQ(SSheetPage::ToScreen(8000, 800, 100), (std::array<int32_t, 2>{1032, 132}));
}

/// The example studio with one sheet of two items, opened as the document.
class SheetListViewTest : public ::testing::Test
{
protected:
    SheetListViewTest()
    {
        RegisterSheetViews();
        CMatrix& root = m_Document.GetMatrix();
        m_Sheet = new CSheet(&root.GetCommissioner());
        m_Sheet->SetName("Studio A Logic");
        m_Sheet->SetUsage("Tally");
        auto* box = new CSheet_Item(&root.GetCommissioner());
        box->SetRect({1000, 1000, 6000, 4000});
        m_Sheet->GetItems().AddTail(box);
        auto* text = new CSheet_ItemText(&root.GetCommissioner());
        text->SetRect({1000, 4500, 12000, 5500});
        text->SetText("Camera 1 tally to the vision mixer");
        m_Sheet->GetItems().AddTail(text);
        root.GetSheets().AddTail(m_Sheet);
    }
    ~SheetListViewTest() override
    {
        CDialog_ModifySheet::SetRunner(nullptr);
        GetEditorDocument().DestroyAllFrames();
    }
    CView_SheetList* OpenList()
    {
        CView_SheetList* list = nullptr;
        EXPECT_TRUE(GetEditorDocument().OnCommand(kSheetListWindow));
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* each = dynamic_cast<CView_SheetList*>(view))
                list = each;  // the newest
        return list;
    }

    view_test::CExampleDocument m_Example{2};
    CMatrix_Document& m_Document = m_Example.Document();
    CSheet* m_Sheet = nullptr;
};

TEST_F(SheetListViewTest, TheCommandOpensAFurtherListEveryTimeAndNewSheetAppends)
{
    CView_SheetList* list = OpenList();
    ASSERT_NE(list, nullptr);
    CView_SheetList* second = OpenList();
    ASSERT_NE(second, list);
    EXPECT_EQ(list->GetParentFrame()->windowTitle(), "Logik Schematas");
    auto* family = dynamic_cast<CFrame_Family*>(list->GetParentFrame());
    ASSERT_NE(family, nullptr);
    ASSERT_EQ(family->GetTopTabCtrl()->count(), 1);
    EXPECT_EQ(family->GetTopTabCtrl()->tabText(0), "General");
    ASSERT_EQ(list->Table()->rowCount(), 1);
    EXPECT_EQ(list->Table()->item(0, 1)->text(), "Studio A Logic");
    EXPECT_EQ(list->Table()->item(0, 2)->text(), "Tally");

    CDialog_ModifySheet::SetRunner(nullptr);
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(sheet_command::kNewSheet));  // offscreen: Cancel
    EXPECT_EQ(m_Document.GetMatrix().GetSheets().GetCount(), 1);
    CDialog_ModifySheet::SetRunner([](CDialog_ModifySheet& dialog) {
        dialog.SetTexts("Studio B Logic", "GPIs");
        return true;
    });
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(sheet_command::kNewSheet));
    EXPECT_EQ(m_Document.GetMatrix().GetSheets().GetCount(), 2);
    EXPECT_TRUE(m_Document.IsModified());
    ASSERT_EQ(list->Table()->rowCount(), 2);
    EXPECT_EQ(list->Table()->item(1, 1)->text(), "Studio B Logic");
    EXPECT_EQ(second->Table()->rowCount(), 2);  // hint 45 refills every list
    list->GetParentFrame()->resize(480, 200);
    snapshot_test::Save(*list->GetParentFrame(), "sheet_list_example");
}

TEST_F(SheetListViewTest, ADoubleClickOpensTheEditorThatDrawsTheItems)
{
    CView_SheetList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->Table()->selectRow(0);
    auto* editor = dynamic_cast<CView_SheetEdit*>(list->OpenSelected());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetSheet(), m_Sheet);
    EXPECT_EQ(m_Sheet->GetItems().GetCount(), 2);  // no sample items added
    editor->Zoom(-20);
    EXPECT_EQ(editor->GetZoom(), 60);
    editor->GetParentFrame()->resize(900, 600);
    snapshot_test::Save(*editor->GetParentFrame(), "sheet_edit_example");
}

TEST_F(SheetListViewTest, DeleteAsksThenParksTheSheet)
{
    CView_SheetList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->Table()->selectRow(0);
    document_test::CAnsweringUi no(EMessageAnswer::No);
    list->SetUserInterface(&no);
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(sheet_command::kDelete));
    EXPECT_EQ(no.asked.size(), 1u);
    EXPECT_EQ(m_Document.GetMatrix().GetSheets().GetCount(), 1);
    document_test::CAnsweringUi yes(EMessageAnswer::Yes);
    list->SetUserInterface(&yes);
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(sheet_command::kDelete));
    EXPECT_EQ(m_Document.GetMatrix().GetSheets().GetCount(), 0);
    EXPECT_TRUE(m_Sheet->IsDeletePending());
    EXPECT_EQ(list->Table()->rowCount(), 0);
}

}  // namespace sheet_list_view_test
