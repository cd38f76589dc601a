// The crosspoint grid on Qt's offscreen platform, on a primary view of 5,000 sources by 5,000
// targets with a salvo of 1,000 switched targets recorded:
// - a full repaint of a 1920 x 1080 grid at 15-pixel cells in Current mode (what a user waits
//   for after scrolling a page; the target: under 16 ms), with its floor in the same run: the
//   same area only filled with the background;
// - hint 47 for the 1,000-target salvo up to the queued repaint of the visible columns (the
//   drawing itself is the repaint above; the target: under 5 ms), with its floor: the walk over
//   the salvo's signals alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/application.h"
#include "app/editor/shared_fonts.h"
#include "app/example_studio.h"
#include "document/matrix_document.h"
#include "editor_bench_app.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_collection.h"
#include "model/signal_state.h"
#include "model/view_information.h"
#include "ui/views/view_matrix.h"

namespace {

constexpr int kSignals = 5000;
constexpr int kSalvo = 1000;

QApplication& App() { return editor_bench::App("editor_matrix_bench", true); }

/// The studio: one layer of 5,000 sources and targets, all in the primary view, the first
/// 1,000 targets fed (a salvo the engine recorded), and the grid showing it in Current mode.
struct SStudio
{
    std::filesystem::path folder;
    std::unique_ptr<CMatrix_Document> document;
    example_studio::SPhysicalLayer layer;
    CMatrix_SignalCollection salvo;
    std::unique_ptr<CView_Matrix> grid;

    SStudio()
    {
        App();
        folder = std::filesystem::temp_directory_path() / ("editor_matrix_bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        CMatrix_Document::SOptions options;
        options.dataRoot = folder;
        document = std::make_unique<CMatrix_Document>(options);
        layer = example_studio::AddPhysicalLayer(document->GetMatrix(), "Video", kSignals);
        example_studio::ArrangePrimaryView(*document->GetMasterView(), {&layer});
        for (int i = 0; i < kSalvo; ++i)
        {
            layer.targets[i]->GetState()->SetSource(nullptr, layer.sources[(i * 7) % kSignals]);
            salvo.AddUnique(layer.targets[i]);
        }
        grid = std::make_unique<CView_Matrix>();
        grid->Attach(CView_Matrix::kClassName, document.get(), nullptr, nullptr);
        grid->OnSmallSize();
        grid->resize(1920 + 20, 1080 + 20);
        grid->OnInitialUpdate();
        grid->SelectDisplayMode(0);
        // Somewhere in the middle of the salvo's columns.
        grid->ScrollTo(300 * 15, 2000 * 15);
    }
    ~SStudio()
    {
        grid.reset();
        document.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

SStudio& Studio()
{
    static SStudio studio;
    return studio;
}

void BM_MatrixRepaint1920x1080At15PxOn5000x5000(benchmark::State& state)
{
    SStudio& studio = Studio();
    const QRect area = studio.grid->GridRect();
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
    {
        studio.grid->render(&image, QPoint(), QRegion(area));
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["pixels"] = area.width() * area.height();
}
BENCHMARK(BM_MatrixRepaint1920x1080At15PxOn5000x5000)->Unit(benchmark::kMillisecond);

void BM_MatrixRepaint1920x1080FloorBackgroundOnly(benchmark::State& state)
{
    SStudio& studio = Studio();
    const QRect area = studio.grid->GridRect();
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    const QColor face = studio.grid->palette().color(QPalette::Button);
    for (auto _ : state)
    {
        QPainter painter(&image);
        painter.fillRect(QRect(QPoint(), area.size()), face);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_MatrixRepaint1920x1080FloorBackgroundOnly)->Unit(benchmark::kMillisecond);

void BM_Hint47Salvo1000TargetsUntilRepaintQueued(benchmark::State& state)
{
    SStudio& studio = Studio();
    size_t columns = 0;
    for (auto _ : state)
    {
        studio.grid->OnUpdate(nullptr, static_cast<int32_t>(EViewUpdateHint::SignalsSwitched), &studio.salvo);
        columns = studio.grid->TakeInvalidatedColumns().size();
        benchmark::DoNotOptimize(columns);
    }
    state.counters["columns"] = static_cast<double>(columns);
}
BENCHMARK(BM_Hint47Salvo1000TargetsUntilRepaintQueued)->Unit(benchmark::kMicrosecond);

void BM_Hint47Salvo1000TargetsFloorWalkOnly(benchmark::State& state)
{
    SStudio& studio = Studio();
    for (auto _ : state)
    {
        uintptr_t sum = 0;
        for (int i = 0; i < studio.salvo.GetSize(); ++i)
            sum += reinterpret_cast<uintptr_t>(studio.salvo.GetAt(i));
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_Hint47Salvo1000TargetsFloorWalkOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
