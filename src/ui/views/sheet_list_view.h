// The logic sheets: CView_SheetList lists the configuration's sheets (name and usage) in the
// order of the configuration's list, creates them through CDialog_ModifySheet and deletes them;
// a double click opens the sheet's editor window, where CView_SheetEdit draws the sheet's page
// (28000 x 18000 sheet units) at its zoom with the sheet's items.
#pragma once

#include <QDialog>
#include <QTableWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/views/view.h"

class CSheet;
class IUserInterface;
class QLineEdit;
class QPainter;
class QPrinter;

namespace sheet_command {
constexpr uint32_t kNewSheet = 23764;
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kNewWindow = 57648;
constexpr uint32_t kPrint = editor_command::kFilePrint;
constexpr uint32_t kPrintPreview = editor_command::kFilePrintPreview;
constexpr uint32_t kClear = 57632;
}  // namespace sheet_command

/// The page geometry of the sheet editor, without the toolkit.
struct SSheetPage
{
    static constexpr int32_t kWidth = 28000;
    static constexpr int32_t kHeight = 18000;
    static constexpr int32_t kMinZoom = 10;
    static constexpr int32_t kMaxZoom = 800;
    static constexpr int32_t kMargin = 32;

    /// The zoom after `notches` wheel notches (up positive): 2 per notch within 10..800.
    static int32_t ZoomAfterWheel(int32_t zoom, int notches);
    /// The scrolled area at a zoom: the page scaled by zoom / 800 plus the margins.
    static std::array<int32_t, 2> ScrollSize(int32_t zoom);
    /// A sheet point on the screen at a zoom (the paper starts at the margin).
    static std::array<int32_t, 2> ToScreen(int32_t x, int32_t y, int32_t zoom);
};

/// Where a sheet point lands: (x * numerator / denominator + x offset, likewise for y), each
/// product rounded toward zero as the platform's MulDiv does for positive values.
struct SSheetDrawContext
{
    int32_t xOffset = SSheetPage::kMargin;
    int32_t yOffset = SSheetPage::kMargin;
    int32_t numerator = 100;
    int32_t denominator = SSheetPage::kMaxZoom;

    std::array<int32_t, 2> Map(int32_t x, int32_t y) const;
    /// A length in sheet units (pen widths, font heights), at least `minimum` pixels.
    int32_t Scale(int32_t length, int32_t minimum = 1) const;
};

/// The printed page in device pixels: the printable area framed, a 3 mm margin framed inside it,
/// the sheet scaled to the inner width and a grid legend every 2500 sheet units: letters along the
/// top ("A".."Z", then "AA", "AB", ...), numbers down the left.
struct SSheetPrintLayout
{
    /// One grid step of the legend.
    struct SMark
    {
        int32_t position = 0;  ///< where the step starts (x for columns, y for rows)
        int32_t centre = 0;    ///< the middle of the step, where its label is centred
        std::string label;
        bool tick = false;       ///< a tick through the margin at `position` (every step but the first)
        bool labelShown = false; ///< the label's centre lies inside the inner rectangle
    };
    static constexpr int32_t kGridStep = 2500;
    static constexpr int32_t kLegendFontHeight = 250;

    std::array<int32_t, 4> page{};   ///< left, top, right, bottom
    std::array<int32_t, 4> inner{};
    int32_t margin = 0;
    SSheetDrawContext drawing;       ///< the sheet's mapping onto the inner rectangle
    std::vector<SMark> columns;
    std::vector<SMark> rows;

    /// The layout on a printable area of `width` x `height` pixels at `dpiY` pixels per inch.
    static SSheetPrintLayout For(int32_t width, int32_t height, int32_t dpiY);
    /// The letters of grid column `index` (0 = "A", 25 = "Z", 26 = "AA").
    static std::string ColumnName(int index);
};

/// Dialog 395 "Sheet": the name and usage of a new sheet.
class CDialog_ModifySheet final : public QDialog
{
public:
    /// Runs the dialog in place of a person (tests); true for OK.
    using Runner = std::function<bool(CDialog_ModifySheet& dialog)>;
    static void SetRunner(Runner runner);

    explicit CDialog_ModifySheet(QWidget* owner);
    /// True for OK. Where nobody can answer (the offscreen platform, no runner): Cancel.
    bool DoModal();
    std::string GetName() const;
    std::string GetUsage() const;
    void SetTexts(const std::string& name, const std::string& usage);

private:
    QLineEdit* m_Name;
    QLineEdit* m_Usage;
};

class CView_SheetList final : public CView, public ICommandTarget
{
public:
    CView_SheetList();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    CSheet* GetSelectedSheet() const;
    /// Opens the selected sheet's editor window; its view, or null.
    CView* OpenSelected();
    /// Where questions go; the application's user interface unless one is given.
    void SetUserInterface(IUserInterface* ui) { m_pUi = ui; }
    QTableWidget* Table() const { return m_Table; }

private:
    void Fill();
    void NewSheet();
    void DeleteSelected();

    QTableWidget* m_Table = nullptr;
    IUserInterface* m_pUi = nullptr;
};

class CView_SheetEdit final : public CView, public ICommandTarget
{
public:
    void OnInitialUpdate() override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    CSheet* GetSheet() const { return m_pSheet; }
    int32_t GetZoom() const { return m_Zoom; }
    /// Wheel notches (up positive) change the zoom.
    void Zoom(int notches);
    /// Prints the sheet on one page of `printer` with the grid legend, in the printer's own
    /// orientation; false when the printer cannot be opened.
    bool PrintTo(QPrinter& printer);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    /// The sheet's items through a drawing context (screen and printer alike).
    void DrawItems(QPainter& painter, const SSheetDrawContext& context) const;

    CSheet* m_pSheet = nullptr;
    int32_t m_Zoom = 100;
};

/// Registers the sheet list and the sheet editor (the editor's start-up).
void RegisterSheetViews();
