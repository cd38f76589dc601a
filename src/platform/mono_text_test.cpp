/*
 * Checks the bit layout of the images, glyph drawing and measuring, shared use by several threads,
 * and the refusal of bad input. The text tests need a real Liberation Sans file, which
 * FindFontFile must locate on the machine; without it they fail rather than skip.
 */
#include "platform/mono_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

namespace mono_text_test {

std::shared_ptr<platform::MonoFontFace> LiberationSans()
{
    const std::filesystem::path file = platform::FindFontFile("LiberationSans-Regular.ttf");
    EXPECT_FALSE(file.empty()) << "fonts-liberation is installed by scripts/install-deps.sh";
    // Null after the failure is recorded, so callers stop at their own ASSERT_NE.
    return file.empty() ? nullptr : platform::MonoFontFace::Open(file);
}

TEST(MonoBitmapTest, PixelsLiveInTheirBitsAndOutsideIsIgnored)
{
    platform::MonoBitmap bitmap(10, 3);
    EXPECT_EQ(bitmap.Stride(), 2);
    bitmap.Set(0, 0);
    bitmap.Set(9, 2);
    bitmap.Set(10, 0);   // outside
    bitmap.Set(-1, 1);   // outside
    EXPECT_EQ(bitmap.Row(0)[0], 0x80);
    // Column 9 is the second bit of byte 1: 0x80 >> 1 = 0x40.
    EXPECT_EQ(bitmap.Row(2)[1], 0x40);
    EXPECT_TRUE(bitmap.Get(9, 2));
    EXPECT_FALSE(bitmap.Get(10, 0));
    EXPECT_FALSE(bitmap.Get(0, -1));
    bitmap.Set(0, 0, false);
    EXPECT_FALSE(bitmap.Get(0, 0));
    bitmap.Clear();
    EXPECT_FALSE(bitmap.Get(9, 2));
    EXPECT_EQ(platform::MonoBitmap(-4, 3).Width(), 0);
}

TEST(MonoTextTest, GlyphsAreDrawnOnTheBaselineAndMeasuredByTheirAdvances)
{
    auto face = LiberationSans();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->FamilyName(), "Liberation Sans");
    auto font = face->CreateFont(16);
    ASSERT_NE(font, nullptr);
    EXPECT_GT(font->Ascent(), 10);
    EXPECT_GT(font->Descent(), 0);
    // Holds at any split because advances are rounded per glyph and there is no kerning.
    EXPECT_EQ(font->MeasureText(U"Hello"), font->MeasureText(U"He") + font->MeasureText(U"llo"));
    EXPECT_GT(font->MeasureText(U"WW"), font->MeasureText(U"ii"));
    EXPECT_EQ(font->MeasureText(U""), 0);

    platform::MonoBitmap image(64, 32);
    font->DrawText(image, 2, 20, U"H");
    // Start values no pixel can give: if nothing is drawn, bottom stays -1 and the check for 19
    // fails.
    int top = 99;
    int bottom = -1;
    int left = 99;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            if (image.Get(x, y))
            {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
            }
    EXPECT_EQ(bottom, 19) << "capitals stand on the row above the baseline";
    EXPECT_GT(20 - top, 8);
    EXPECT_GE(left, 2);
    // Text beyond the image is cut, never written outside it.
    platform::MonoBitmap tiny(8, 4);
    // The first call has its baseline far below the 4 rows; the second starts inside and runs over
    // the edges.
    font->DrawText(tiny, -3, 30, U"Wide text beyond the edges");
    font->DrawText(tiny, 5, 2, U"Wide text beyond the edges");
    EXPECT_EQ(tiny.Bits().size(), 4u);
}

TEST(MonoTextTest, ConcurrentFontsDrawTheSame)
{
    auto face = LiberationSans();
    ASSERT_NE(face, nullptr);
    auto a = face->CreateFont(12);
    auto b = face->CreateFont(20);
    // Sized before the threads start, so each thread writes only its own element and nothing
    // moves.
    std::vector<platform::MonoBitmap> results(4, platform::MonoBitmap(64, 32));
    std::vector<std::thread> threads;
    // Threads 0 and 2 share the 12 pixel font, 1 and 3 the 20 pixel one.
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 50; ++n)
            {
                results[i].Clear();
                (i % 2 ? b : a)->DrawText(results[i], 0, 24, U"Cam 12");
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(results[0].Bits(), results[2].Bits());
    EXPECT_EQ(results[1].Bits(), results[3].Bits());
    // Would fail if every image came out blank, which the two checks above would let pass.
    EXPECT_NE(results[0].Bits(), results[1].Bits());
}

TEST(MonoTextTest, FilesThatAreNoFontsAndHeightsOutOfRangeGiveNothing)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "morvantis-not-a-font.ttf";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // Open reads the file.
    std::ofstream(file) << "not a font";
    std::string error;
    EXPECT_EQ(platform::MonoFontFace::Open(file, &error), nullptr);
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    std::filesystem::remove(file);
    EXPECT_EQ(platform::MonoFontFace::Open("/nonexistent/font.ttf"), nullptr);
    EXPECT_TRUE(platform::FindFontFile("no-such-font-file.ttf").empty());
    auto face = LiberationSans();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->CreateFont(0), nullptr);
    EXPECT_EQ(face->CreateFont(platform::MonoFontFace::kMaxPixelHeight + 1), nullptr);
}

}  // namespace
