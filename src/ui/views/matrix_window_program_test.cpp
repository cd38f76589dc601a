// The matrix window in the running program: the start-up with the Qt editor on the example
// studio, one target made restricted and one jump point set by the test, the window opened
// through its tool-bar command (23614). Restricted cells and slot pictures, the jump-point
// dialog (kept through a save and a restart) and the grid's self-disabling scroll bars.

#include "ui/views/view_matrix.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/frame_family.h"
#include "app/editor/main_frame.h"
#include "document/matrix_document.h"
#include "model/header.h"
#include "model/matrix_basics.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/controls/window_kit.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/text_dialogs.h"
#include "ui/dialogs/objects/gpi_dialogs.h"
#include "ui/dialogs/objects/views_sheet.h"
#include "timing/gpi_group.h"
#include "model/matrix.h"
#include "ui/views/matrix_cell_facts.h"
#include "ui/views/view_list_rows.h"
#include "ui/views/view_matrix_header.h"

namespace matrix_window_program_test {

constexpr uint32_t kMainMatrixWindow = 23614;

class MatrixWindowProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
        editor_test::AgreeToEveryBox(*m_Shell, m_Asked);
    }
    void TearDown() override
    {
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        SetSheetDialogRunner(nullptr);
        if (m_Shell)
            Editor().Ui().SetBoxRunner(nullptr);
        editor_test::StopProgram(m_Shell);
    }

    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }

    /// The main matrix window through the tool bar's command, shown at `size`.
    CView_Matrix* OpenMatrixWindow(QSize size = QSize(900, 560))
    {
        EXPECT_TRUE(Editor().MainFrame()->OnCmdMsg(kMainMatrixWindow));
        editor_test::Drain();
        auto* grid = editor_test::NewestView<CView_Matrix>(&Document());
        if (!grid)
            return nullptr;
        grid->GetParentFrame()->resize(size);
        grid->GetParentFrame()->show();
        grid->SelectDisplayMode(0);
        editor_test::Drain();
        return grid;
    }
    /// A new 3 x 3 view "Three" (its fields in `fields`) shown in the grid.
    CMatrix_ViewInformation* ShowThreeByThree(CView_Matrix& grid, SViewFields& fields)
    {
        fields.name = "Three";
        fields.inputs = fields.outputs = 3;
        CMatrix_ViewInformation* view = CViewListRows::CreateView(Document().GetMatrix(), fields);
        if (view)
            grid.SelectView(view);
        editor_test::Drain();
        return view;
    }
    static CView_MatrixHeader* Targets(CView_Matrix& grid)
    {
        auto* frame = dynamic_cast<CFrame_MatrixView*>(grid.GetParentFrame());
        return frame ? dynamic_cast<CView_MatrixHeader*>(frame->GetColumnHeader()) : nullptr;
    }
    /// The point of target slot `index` on the header (the grid's horizontal scroll applied).
    static QPoint SlotPoint(CView_MatrixHeader& header, CView_Matrix& grid, int index)
    {
        const SMatrixGridGeometry& g = grid.GetGeometry();
        return {index * g.cellWidth + g.cellWidth / 2 - g.scrollX, header.height() - 10};
    }
    /// The entries of the slot menu open on `header`.
    static QMenu* OpenMenu(CView_MatrixHeader& header)
    {
        QMenu* found = nullptr;
        for (QMenu* menu : header.findChildren<QMenu*>())
            if (menu->isVisible())
                found = menu;
        return found;
    }
    static QAction* Entry(QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
    std::vector<std::string> m_Asked;
};

// A restricted target: its slot shows the restricted marker, and its cells are classified with
// the restriction (pairs over another layer framed, without the reachable diamond).
TEST_F(MatrixWindowProgramTest, ARestrictedTargetShowsItsMarkerAndItsCellsHonourTheRestriction)
{
    CMatrix_ViewInformation* master = Document().GetMasterView();
    ASSERT_NE(master, nullptr);
    CmSignal* restricted = master->GetSecondEdgeSignal(1);
    CmSignal* plain = master->GetSecondEdgeSignal(2);
    ASSERT_TRUE(restricted && plain);
    restricted->SetSwitchRestrictedFlag(true);
    CmSignal* restrictedSource = master->GetFirstEdgeSignal(1);
    ASSERT_NE(restrictedSource, nullptr);
    restrictedSource->SetSwitchRestrictedFlag(true);
    CView_Matrix* grid = OpenMatrixWindow();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetShownView(), master);

    const CMatrixSignalFacts facts;
    EXPECT_TRUE(facts.IsSwitchRestricted(SignalRef(restricted)));
    EXPECT_FALSE(facts.IsSwitchRestricted(SignalRef(plain)));
    // Every cell of the restricted column: no reachable diamond, and a pair over another layer
    // is framed; the same pair on the plain column keeps its diamond.
    int overOtherLayer = 0;
    for (int row = 0; row < grid->GetGeometry().rows; ++row)
    {
        CmSignal* source = master->GetFirstEdgeSignal(row);
        const SMatrixCellFacts restrictedCell = GatherCellFacts(Document().GetMatrix(), restricted, source, false);
        const SMatrixCellLook look =
            ClassifyMatrixCell(EMatrixMode::Current, GatherColumnFacts(restricted), restrictedCell, facts);
        EXPECT_FALSE(look.reachableMark) << row;
        if (source && !restrictedCell.onLayer && restrictedCell.reachable && !source->IsTieLine())
        {
            ++overOtherLayer;
            EXPECT_TRUE(look.frame) << row;
        }
    }
    RecordProperty("pairs over another layer", overOtherLayer);

    const matrix_header::SSlotIcons icons =
        matrix_header::TargetSlotIcons(view_matrix_header::IconFacts(*restricted, false));
    ASSERT_EQ(icons.icons.size(), 1u);
    EXPECT_EQ(icons.icons[0].kind, matrix_header::ESlotIcon::Marker);
    EXPECT_EQ(icons.icons[0].marker, matrix_header::ESlotMarker::Restricted);
    EXPECT_EQ(matrix_header::TargetSlotIcons(view_matrix_header::IconFacts(*plain, false)).icons[0].marker,
              matrix_header::ESlotMarker::Plain);
    // The restricted source's row shows the restricted marker at its right end.
    auto* frame = dynamic_cast<CFrame_MatrixView*>(grid->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    QWidget* sources = frame->GetRowHeader();
    const QImage rows = sources->grab().toImage();
    const int size = grid->GetGeometry().cellHeight;
    // Orange (antialiased: near 255, 140, 0) in the marker's middle.
    const auto orangeMarker = [&](int row) {
        const QColor c = rows.pixelColor(sources->width() - 6, row * size + size / 2);
        return c.red() > 220 && c.green() > 100 && c.green() < 190 && c.blue() < 80;
    };
    EXPECT_TRUE(orangeMarker(1)) << "restricted";
    EXPECT_FALSE(orangeMarker(2)) << "plain";
    snapshot_test::Save(*grid->GetParentFrame(), "CView_Matrix-restricted-current");

    // The header's state pictures as a slot stacks them: F with N:N, U and the blue P; D; the
    // related picture of Layout mode; the restricted and the tie-line marker.
    std::vector<matrix_header::SSlotIconFacts> stacks(5);
    stacks[0].secondTallyActive = stacks[0].nnLinked = stacks[0].reserved = stacks[0].assignedSourceBound = true;
    stacks[1].tallyActive = stacks[1].locked = true;
    stacks[2].layoutMode = stacks[2].related = true;
    stacks[3].switchRestricted = true;
    stacks[4].tieLine = true;
    QImage pictures(5 * 32, 96, QImage::Format_RGB32);
    pictures.fill(grid->palette().color(QPalette::Button));
    QPainter painter(&pictures);
    for (size_t i = 0; i < stacks.size(); ++i)
    {
        const matrix_header::SSlotIcons icons = matrix_header::TargetSlotIcons(stacks[i]);
        const int centre = static_cast<int>(i) * 32 + 16;
        painter.setPen(grid->palette().color(QPalette::Dark));
        painter.drawRect(static_cast<int>(i) * 32, 0, 31, 95);
        for (const matrix_header::SSlotIcon& icon : icons.icons)
            view_matrix_header::DrawSlotIcon(painter, icon, QRect(centre - 5, 88 + icon.y, 10, 10), grid->palette());
    }
    painter.end();
    snapshot_test::SaveImage(pictures, "CView_MatrixHeader-state-pictures");
}

// Right click on a slot, "Set or Edit Jump Point", "Use Signal Name", OK: the slot is a jump
// point listed in the menu, choosing it scrolls to the slot, and the name survives a save and a
// restart; an empty name clears it again.
TEST_F(MatrixWindowProgramTest, AJumpPointIsSetFromTheSlotMenuAndKeptThroughARestart)
{
    CMatrix_ViewInformation* master = Document().GetMasterView();
    ASSERT_NE(master, nullptr);
    master->GetTargetEdge().GetHeaderAt(0)->SetText("Opening");  // the jump point the test adds
    CView_Matrix* grid = OpenMatrixWindow(QSize(360, 400));  // narrower than the grid: it scrolls
    ASSERT_NE(grid, nullptr);
    CView_MatrixHeader* targets = Targets(*grid);
    ASSERT_NE(targets, nullptr);
    const int size = grid->GetGeometry().cellWidth;
    const int slot = 9;
    CmSignal* signal = master->GetSecondEdgeSignal(slot);
    ASSERT_NE(signal, nullptr);
    const std::string label = signal->GetLabelOrName(1, false).empty() ? signal->GetName() : signal->GetLabelOrName(1, false);

    bool shown = false;
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* jump = dynamic_cast<CDialog_ModifyJumpPoint*>(&dialog);
        if (!jump)
            return static_cast<int>(QDialog::Rejected);
        shown = true;
        EXPECT_EQ(jump->windowTitle().toStdString(), "Set or Modify Jump Point");
        EXPECT_EQ(jump->SignalLabel()->text().toStdString(), label);
        EXPECT_TRUE(jump->Edit()->text().isEmpty()) << "the slot has no name yet";
        jump->UseSignalNameButton()->click();
        EXPECT_EQ(jump->Edit()->text().toStdString(), label);
        dialog.resize(360, dialog.sizeHint().height());
        snapshot_test::Save(dialog, "CDialog_ModifyJumpPoint");
        return static_cast<int>(QDialog::Accepted);
    });
    QTest::mouseClick(targets, Qt::RightButton, {}, SlotPoint(*targets, *grid, slot));
    QMenu* menu = OpenMenu(*targets);
    ASSERT_NE(menu, nullptr);
    QAction* edit = Entry(*menu, "Sprungmarken setzen oder bearbeiten");
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isEnabled()) << "a slot with a signal was clicked";
    edit->trigger();
    menu->close();
    editor_test::Drain();
    ASSERT_TRUE(shown);
    EXPECT_EQ(master->GetTargetEdge().PeekHeaderAt(slot)->GetText(), label);
    EXPECT_TRUE(Document().IsModified());

    // The menu lists it (second in slot order); choosing it scrolls to the slot.
    QTest::mouseClick(targets, Qt::RightButton, {}, SlotPoint(*targets, *grid, 2));
    menu = OpenMenu(*targets);
    ASSERT_NE(menu, nullptr);
    QAction* jump = Entry(*menu, QString::fromUtf8("\u2022 ") + QString::fromStdString(label));
    ASSERT_NE(jump, nullptr);
    jump->trigger();
    menu->close();
    editor_test::Drain();
    EXPECT_EQ(grid->GetGeometry().scrollX, matrix_header::ScrollPositionFor(slot, size));

    // Saved and the program started again on the saved configuration.
    ASSERT_TRUE(Document().OnSaveDocument(Document().GetPathName()));
    SetSheetDialogRunner(nullptr);
    Editor().Ui().SetBoxRunner(nullptr);
    ASSERT_EQ(editor_test::StopProgram(m_Shell), 0);
    m_Shell = editor_test::MakeProgramShell();
    ASSERT_TRUE(m_Shell->InitInstance());
    ASSERT_NE(m_Shell->Document(), nullptr);
    editor_test::AgreeToEveryBox(*m_Shell, m_Asked);
    master = Document().GetMasterView();
    ASSERT_NE(master, nullptr);
    ASSERT_NE(master->GetTargetEdge().PeekHeaderAt(slot), nullptr);
    EXPECT_EQ(master->GetTargetEdge().PeekHeaderAt(slot)->GetText(), label);
    EXPECT_EQ(master->GetTargetEdge().PeekHeaderAt(0)->GetText(), "Opening");

    // An empty name clears the jump point.
    grid = OpenMatrixWindow(QSize(360, 400));
    ASSERT_NE(grid, nullptr);
    targets = Targets(*grid);
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* edit = dynamic_cast<CDialog_ModifyJumpPoint*>(&dialog);
        if (!edit)
            return static_cast<int>(QDialog::Rejected);
        EXPECT_EQ(edit->Edit()->text().toStdString(), label);
        edit->Edit()->clear();
        return static_cast<int>(QDialog::Accepted);
    });
    QTest::mouseClick(targets, Qt::RightButton, {}, SlotPoint(*targets, *grid, slot));
    ASSERT_NE(OpenMenu(*targets), nullptr);
    OpenMenu(*targets)->close();
    EXPECT_TRUE(targets->EditJumpPoint());
    EXPECT_TRUE(master->GetTargetEdge().PeekHeaderAt(slot)->GetText().empty());
}

// In a 3 x 3 view the grid's scroll bars are the self-disabling kind and disabled; grown, the
// view's bars are enabled 50 ms later (the bar's own timer, run by hand).
TEST_F(MatrixWindowProgramTest, TheScrollBarsOfASmallViewAreDisabledAndComeOnLateWhenItGrows)
{
    CView_Matrix* grid = OpenMatrixWindow(QSize(600, 400));
    ASSERT_NE(grid, nullptr);
    SViewFields fields;
    CMatrix_ViewInformation* view = ShowThreeByThree(*grid, fields);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(grid->GetGeometry().columns, 3);
    ASSERT_EQ(grid->GetGeometry().rows, 3);
    CScrollBarEx* bars[] = {grid->GetHorizontalBar(), grid->GetVerticalBar()};
    for (CScrollBarEx* bar : bars)
    {
        ASSERT_NE(bar, nullptr);
        bar->OnTimer();  // whatever the opening asked has come through
        EXPECT_FALSE(bar->isEnabled());
    }
    snapshot_test::Save(*grid->GetParentFrame(), "CWnd_MatrixSplitter-3x3");

    fields.inputs = fields.outputs = 200;
    CViewListRows::ApplyFields(*view, fields);
    Document().UpdateAllViews(nullptr, 0, nullptr);
    for (CScrollBarEx* bar : bars)
    {
        EXPECT_FALSE(bar->isEnabled()) << "not at once";
        EXPECT_TRUE(bar->IsTimerActive());
        EXPECT_EQ(bar->TimerInterval(), CScrollBarEx::kDeferMs);
        bar->OnTimer();
        EXPECT_TRUE(bar->isEnabled());
    }
}

// "Manage Views" from the window's tool menu (a right click off the cells) opens the "Views"
// sheet: its page is the configuration's GPI groups, and a group added there is one.
TEST_F(MatrixWindowProgramTest, ManageViewsOpensTheViewsSheetOnTheGpiGroups)
{
    CView_Matrix* grid = OpenMatrixWindow(QSize(600, 400));
    ASSERT_NE(grid, nullptr);
    SViewFields fields;
    CMatrix_ViewInformation* view = ShowThreeByThree(*grid, fields);
    ASSERT_NE(view, nullptr);
    CMatrix& root = Document().GetMatrix();
    const int groups = root.GetGpiGroups().GetSize();

    bool sheetShown = false;
    SetSheetDialogRunner([&](QDialog& dialog) {
        if (auto* group = dynamic_cast<CDialog_GpiGroup*>(&dialog))
        {
            group->NameEdit()->setText("Desks");
            group->UsageEdit()->setText("Studio A");
            group->accept();
            return group->result();
        }
        auto* sheet = dynamic_cast<CPropertySheet_Views*>(&dialog);
        if (!sheet)
            return static_cast<int>(QDialog::Rejected);
        sheetShown = true;
        EXPECT_EQ(sheet->windowTitle().toStdString(), "Views");
        EXPECT_EQ(sheet->GetWizard(), 0);
        EXPECT_EQ(sheet->Page()->List()->topLevelItemCount(), groups);
        sheet->Page()->AddButton()->click();
        EXPECT_EQ(sheet->Page()->List()->topLevelItemCount(), groups + 1);
        sheet->resize(480, 300);
        snapshot_test::Save(*sheet, "CPropertySheet_Views");
        return static_cast<int>(QDialog::Accepted);
    });
    const SMatrixGridGeometry& g = grid->GetGeometry();
    QTest::mouseClick(grid, Qt::RightButton, {}, QPoint(g.TotalWidth() + 40, g.TotalHeight() + 40));
    EXPECT_NE(dynamic_cast<ICommandTarget*>(static_cast<CView*>(grid)), nullptr) << "the frame routes commands to it";
    QMenu* tools = grid->GetToolMenu();
    ASSERT_NE(tools, nullptr) << "a right click off the cells opens the window's tools";
    QAction* manage = Entry(*tools, "Manage Views");
    ASSERT_NE(manage, nullptr);
    EXPECT_TRUE(manage->isEnabled());
    manage->trigger();
    tools->close();
    editor_test::Drain();
    ASSERT_TRUE(sheetShown);
    ASSERT_EQ(root.GetGpiGroups().GetSize(), groups + 1);
    auto* added = dynamic_cast<CGpi_Group*>(root.GetGpiGroups().GetAt(groups));
    ASSERT_NE(added, nullptr) << "the group is a GPI group";
    EXPECT_EQ(added->GetName(), "Desks");
    EXPECT_EQ(added->GetUsage(), "Studio A");
    EXPECT_TRUE(Document().IsModified());
}

}  // namespace matrix_window_program_test
