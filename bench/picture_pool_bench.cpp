// The configuration's picture pool: what a key waits for when it hands a freshly drawn picture
// to a pool of 10,000 pictures, for a picture the pool has (a hit) and for a new one once the
// pool is full of pictures nobody shows (it takes the place of the one unused longest). The
// floor in the same run: normalising the picture, which every interning does first.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/component.h"
#include "model/matrix.h"
#include "model/matrix_pictures.h"
#include "panels/button_bitmap.h"

namespace {

using Holder = CComponentPointer<CAsset_ButtonBitmap>;

/// Lights the bits of `n` in row 0 and one pixel of row 23, so every number is another picture.
void Number(LcdPixelBuffer& pixels, uint32_t n)
{
    pixels.Clear();
    pixels.pixels[23][0] = 1;
    for (int bit = 0; bit < 32; ++bit)
        pixels.pixels[bit / 32][bit % 32] = (n >> bit) & 1u;
}

/// A root whose pool holds `count` pictures that nobody but the pool holds.
std::unique_ptr<CMatrix> FilledRoot(int count)
{
    auto root = std::make_unique<CMatrix>();
    Holder scratch(nullptr, eeComponentPointer_Plain);
    for (int n = 0; n < count; ++n)
    {
        CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&root->GetCommissioner(), 0);
        Number(*picture->GetPixels(true), static_cast<uint32_t>(n));
        root->InternButtonBitmap(scratch, picture, false, false);
    }
    return root;
}

void BM_InternNormalizeFloor(benchmark::State& state)
{
    CAsset_LcdButtonBitmap_36x24 picture;
    uint32_t n = 0;
    for (auto _ : state)
    {
        Number(*picture.GetPixels(true), n++ % 10000);
        benchmark::DoNotOptimize(picture.Normalize());
    }
}
BENCHMARK(BM_InternNormalizeFloor)->Unit(benchmark::kMicrosecond);

void BM_InternEqualPictureInto10000Pool(benchmark::State& state)
{
    std::unique_ptr<CMatrix> root = FilledRoot(10000);
    Holder key(nullptr, eeComponentPointer_Plain);
    uint32_t n = 0;
    for (auto _ : state)
    {
        CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&root->GetCommissioner(), 0);
        Number(*picture->GetPixels(true), n++ % 10000);
        benchmark::DoNotOptimize(root->InternButtonBitmap(key, picture, false, false));
    }
    key.Reset();
    root.reset();
    CComponent::PurgeDeletedComponents(true);
}
BENCHMARK(BM_InternEqualPictureInto10000Pool)->Unit(benchmark::kMicrosecond);

void BM_InternNewPictureIntoFullPool(benchmark::State& state)
{
    std::unique_ptr<CMatrix> root = FilledRoot(kPicturePoolUnheldLimit + 2);
    Holder key(nullptr, eeComponentPointer_Plain);
    uint32_t n = 1u << 20;
    for (auto _ : state)
    {
        CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&root->GetCommissioner(), 0);
        Number(*picture->GetPixels(true), n++);
        benchmark::DoNotOptimize(root->InternButtonBitmap(key, picture, false, false));
    }
    key.Reset();
    root.reset();
    CComponent::PurgeDeletedComponents(true);
}
BENCHMARK(BM_InternNewPictureIntoFullPool)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
