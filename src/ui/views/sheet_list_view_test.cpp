/*
 * Exercises the page arithmetic, the sheet list and the sheet editor. The two plain tests pass
 * numbers to the static geometry functions and need no window. The others share a fixture that
 * puts one sheet with two items into an example document; they open windows, send commands through
 * the window frames and then compare the table, the model and the printed PDF. Whatever a person
 * would answer comes from a runner or an answering interface, which has to be set before the
 * command that asks.
 */
#include "ui/views/sheet_list_view.h"

#include <gtest/gtest.h>

#include <QPrinter>

#include <filesystem>
#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "ui/controls/dialog_bar.h"
#include "app/example_studio.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/sheet.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/controls/view_printing.h"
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
    // Two zoom units per notch, then the limits: 12 - 5 * 2 = 2 is raised to 10, and 798 + 4 * 2 =
    // 806 is cut to 800. The last two rows start on a limit and must stay there.
    const Case cases[] = {{100, 1, 102}, {100, -3, 94}, {12, -5, 10}, {798, 4, 800}, {800, 1, 800}, {10, -1, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(SSheetPage::ZoomAfterWheel(c.zoom, c.notches), c.after) << c.zoom << " " << c.notches;
    EXPECT_EQ(SSheetPage::ScrollSize(800), (std::array<int32_t, 2>{28064, 18064}));  // a unit a pixel
    // 28000 * 100 / 800 = 3500 and 18000 * 100 / 800 = 2250, plus a margin of 32 on both sides. A
    // point, as in the next check, gets one margin: 8000 * 100 / 800 + 32 = 1032.
    EXPECT_EQ(SSheetPage::ScrollSize(100), (std::array<int32_t, 2>{3564, 2314}));
    EXPECT_EQ(SSheetPage::ToScreen(8000, 800, 100), (std::array<int32_t, 2>{1032, 132}));
}

TEST(SheetPage, ThePrintedPageHasA3mmMarginAndALetteredAndNumberedGridEvery2500Units)
{
    // The letters have no zero digit: 51 is 1 * 26 + 25 and reads "AZ", and 52 is 2 * 26 + 0 and
    // reads "BA".
    const std::pair<int, const char*> names[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}};
    for (const auto& [index, name] : names)
        EXPECT_EQ(SSheetPrintLayout::ColumnName(index), name) << index;

    // 11 x 7.67 inches at 300 dpi: margin 30 * 300 / 254 = 35; inner 35..3264 x 35..2264; a
    // step is 2500 * 3229 / 28000 = 288.3 pixels.
    const SSheetPrintLayout layout = SSheetPrintLayout::For(3300, 2300, 300);
    EXPECT_EQ(layout.margin, 35);
    EXPECT_EQ(layout.page, (std::array<int32_t, 4>{0, 0, 3299, 2299}));
    EXPECT_EQ(layout.inner, (std::array<int32_t, 4>{35, 35, 3264, 2264}));
    EXPECT_EQ(layout.drawing.Map(28000, 0), (std::array<int32_t, 2>{3264, 35}));  // the width fits
    // 250 * 3229 / 28000 = 28.8, cut to 28 rather than rounded up.
    EXPECT_EQ(layout.drawing.Scale(250), 28);
    struct Case
    {
        bool column;
        size_t index;
        int32_t position, centre;
        const char* label;
        bool tick, shown;
    };
    // Positions are scaled from sheet units, not summed from whole-pixel steps, so rounding does
    // not build up: column 10 starts at 25000 * 3229 / 28000 + 35 = 2918, where ten steps of 288
    // pixels would give 2915. Its centre comes from 26250 units in the same way.
    const Case cases[] = {
        {true, 0, 35, 179, "A", false, true},   {true, 1, 323, 467, "B", true, true},
        {true, 10, 2918, 3062, "K", true, true}, {true, 11, 3206, 3350, "L", true, false},  // centre past the edge
        {false, 0, 35, 179, "1", false, true},  {false, 7, 2053, 2197, "8", true, true},
    };
    // The inner width holds 3229 / 288.3 = 11.2 steps and the inner height 2229 / 288.3 = 7.7, so
    // a partial last step counts on both axes. The sizes are asserted because the loop below
    // indexes up to column 11 and row 7.
    ASSERT_EQ(layout.columns.size(), 12u);  // steps stop a margin before the right edge
    ASSERT_EQ(layout.rows.size(), 8u);
    for (const Case& c : cases)
    {
        const SSheetPrintLayout::SMark& mark = (c.column ? layout.columns : layout.rows)[c.index];
        EXPECT_EQ(mark.position, c.position) << c.label;
        EXPECT_EQ(mark.centre, c.centre) << c.label;
        EXPECT_EQ(mark.label, c.label);
        EXPECT_EQ(mark.tick, c.tick) << c.label;
        EXPECT_EQ(mark.labelShown, c.shown) << c.label;
    }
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
        // The runner is static and would otherwise carry over into the next test. The frames are
        // destroyed in this body because the members, and with them the document the views show,
        // go only after it.
        CDialog_ModifySheet::SetRunner(nullptr);
        GetEditorDocument().DestroyAllFrames();
    }
    CView_SheetList* OpenList()
    {
        CView_SheetList* list = nullptr;
        // An ASSERT macro needs a function that returns void, hence EXPECT. With no list view in
        // the document the result is null, which the callers assert against.
        EXPECT_TRUE(GetEditorDocument().OnCommand(kSheetListWindow));
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* each = dynamic_cast<CView_SheetList*>(view))
                list = each;  // the newest
        return list;
    }

    // Must stay declared before m_Document, which is bound to the document it provides; members
    // are initialised in declaration order.
    view_test::CExampleDocument m_Example{2};
    CMatrix_Document& m_Document = m_Example.Document();
    CSheet* m_Sheet = nullptr;
};

TEST_F(SheetListViewTest, TheCommandOpensAFurtherListEveryTimeAndNewSheetAppends)
{
    CView_SheetList* list = OpenList();
    ASSERT_NE(list, nullptr);
    // Opened before the model changes, so its later count of two rows comes from an update and not
    // from its first fill.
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
    EXPECT_FALSE(list->Table()->item(0, 0)->icon().isNull());  // the sheet's picture

    CDialog_ModifySheet::SetRunner(nullptr);
    // A cancelled dialog still counts as a handled command: OnCommand returns true while the sheet
    // count stays at 1.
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
    // OpenSelected works from the table's selection, so a row has to be selected first. It is
    // called directly here, without a mouse event.
    list->Table()->selectRow(0);
    auto* editor = dynamic_cast<CView_SheetEdit*>(list->OpenSelected());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetSheet(), m_Sheet);
    EXPECT_EQ(m_Sheet->GetItems().GetCount(), 2);  // no sample items added
    // Negative notches zoom out: 20 notches of 2 take the initial zoom of 100 down to 60.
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
    // The refused delete left the row selected, so this one needs no new selectRow.
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(sheet_command::kDelete));
    EXPECT_EQ(m_Document.GetMatrix().GetSheets().GetCount(), 0);
    // Read through the fixture's own pointer: the sheet has left the matrix's list, but the object
    // still exists and is marked as pending.
    EXPECT_TRUE(m_Sheet->IsDeletePending());
    EXPECT_EQ(list->Table()->rowCount(), 0);
}

TEST_F(SheetListViewTest, PrintingGivesOneLandscapePageUnlessThePrintDialogChoosesPortrait)
{
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/pdfinfo"));  // poppler-utils, scripts/install-deps.sh
    CView_SheetList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->Table()->selectRow(0);
    auto* editor = dynamic_cast<CView_SheetEdit*>(list->OpenSelected());
    ASSERT_NE(editor, nullptr);
    test_support::TempFolder folder("sheet-print");

    struct Case
    {
        const char* name;
        bool choosePortrait;
        bool landscape;
    };
    const Case cases[] = {{"default.pdf", false, true}, {"portrait.pdf", true, false}};
    for (const Case& c : cases)
    {
        const std::string file = (folder.Path() / c.name).string();
        bool askedLandscape = false;
        // Takes the place of the print dialog: it notes the orientation the printer arrives with
        // before changing it, then sends the output to a file. The captures by reference hold
        // because the command calls it before returning, within the same pass of the loop.
        view_printing::SetDialogRunner([&](QPrinter& printer) {
            askedLandscape = printer.pageLayout().orientation() == QPageLayout::Landscape;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(file));
            if (c.choosePortrait)
                printer.setPageOrientation(QPageLayout::Portrait);
            return true;
        });
        ASSERT_TRUE(editor->GetParentFrame()->OnCommand(sheet_command::kPrint)) << c.name;
        EXPECT_TRUE(askedLandscape) << "the dialog opens on landscape";
        const snapshot_test::SPdfFacts facts = snapshot_test::ReadPdf(file);
        EXPECT_EQ(facts.pages, 1) << c.name;
        EXPECT_GT(facts.width, 0) << c.name;
        // Judged by the page size in the finished PDF, not by the printer's settings, so the
        // choice made in the dialog must have reached the output.
        EXPECT_EQ(facts.width > facts.height, c.landscape) << c.name << " " << facts.width << " x " << facts.height;
        EXPECT_NE(facts.text.find("Camera 1 tally to the vision mixer"), std::string::npos) << facts.text;
        // Neither the item's text nor the sheet's name and usage contains a capital B, so a match
        // points to the column letters.
        EXPECT_NE(facts.text.find("B"), std::string::npos) << "grid legend: " << facts.text;
    }
    view_printing::SetDialogRunner(nullptr);
}

}  // namespace sheet_list_view_test
