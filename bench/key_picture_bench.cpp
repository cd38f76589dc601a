// Key pictures and layout files: what a panel waits for when a key label is drawn, when a
// picture is normalised for the pool, and when the layouts folder is read again.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "panels/button_bitmap.h"
#include "panels/lcd_pixel_font.h"
#include "panels/panel_layout_manager.h"

namespace {

/// A fresh 64 x 32 label picture with the text of a signal label fitted into it (the fonts
/// calibrated once before timing, as in the running program after its first label).
void BM_RenderTextKeyLabel(benchmark::State& state)
{
    const std::string labels[] = {"Cam 1", "Studio A - Main Camera", "VTR 12.5 Play", "MCR_Line_Out_07"};
    CalibrateLcdFonts();
    size_t n = 0;
    for (auto _ : state)
    {
        LcdPixelBuffer pixels;
        pixels.Initialise(eeLcdPicture_64x32);
        CAsset_LcdButtonBitmap::RenderText(pixels, -1, -1, 26, labels[n++ % 4]);
        benchmark::DoNotOptimize(pixels.pixels[16][32]);
    }
}
BENCHMARK(BM_RenderTextKeyLabel)->Unit(benchmark::kMicrosecond);

void BM_NormalizePicture(benchmark::State& state)
{
    CAsset_LcdButtonBitmap_64x32 picture;
    LcdPixelBuffer& pixels = *picture.GetPixels(true);
    for (auto _ : state)
    {
        pixels.pixels[3][5] = 2;
        benchmark::DoNotOptimize(picture.Normalize());
    }
}
BENCHMARK(BM_NormalizePicture)->Unit(benchmark::kMicrosecond);

/// A rescan of 20 layout files of 4 documents each (a 102-key panel per document).
void BM_RescanLayoutFolder(benchmark::State& state)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "morvantis-layout-bench";
    std::filesystem::create_directories(folder);
    for (int f = 0; f < 20; ++f)
    {
        std::ofstream out(folder / ("panel-" + std::to_string(f) + ".layout.yaml"));
        for (int d = 0; d < 4; ++d)
        {
            out << "---\nmanufacturer: Maker " << f << "\nname: Panel\nvariant: V" << d << "\n"
                << "layout:\n  rows: 6\n  columns: 17\n  size: 60\n  map:\n";
            for (int r = 0; r < 6; ++r)
                out << "    - \"[  ] [  ] [  ] [  ] [  ] [  ] [  ] [  ] [  ] [  ] [  ] [  ] [  ] [  ] [  ] [  ] [  ]\"\n";
            out << "displays:\n  - {display: 1, content: SelectedTarget}\n  - {display: 2, content: SelectedSource}\n";
            out << "button mapping:\n";
            for (int r = 0; r < 6; ++r)
            {
                out << "  - [";
                for (int c = 0; c < 17; ++c)
                    out << (c ? ", " : "") << r * 17 + c;
                out << "]\n";
            }
            out << "lamp mapping: [[" << 200 + d << ", " << 300 + d << "]]\n";
        }
    }
    CPanel_LayoutManager::SOptions options;
    options.folder = folder;
    CPanel_LayoutManager::SetOptions(options);
    for (auto _ : state)
        CPanel_LayoutManager::Rescan();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RescanLayoutFolder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
