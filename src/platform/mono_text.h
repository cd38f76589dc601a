#pragma once

// One-bit text on FreeType: fonts by pixel height drawn without anti-aliasing into one-bit
// images (the LCD key pictures, the label pictures of displays). Glyphs are hinted and
// rendered for a monochrome target, as a platform text renderer does with proof quality and no
// smoothing; widths are the sums of the hinted advances (no kerning).
//
// Threads: a face and its fonts may be used from any thread; each font keeps a cache of the
// glyphs it has rendered under its own lock, and FreeType is entered under the face's lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// A one-bit image: rows top-down, Stride() bytes a row, the leftmost pixel of a byte in its
/// most significant bit. Pixels outside the image read as 0 and are not written.
class MonoBitmap
{
public:
    MonoBitmap() = default;
    /// All pixels 0; negative sizes count as 0.
    MonoBitmap(int32_t width, int32_t height);

    int32_t Width() const { return m_Width; }
    int32_t Height() const { return m_Height; }
    int32_t Stride() const { return m_Stride; }
    bool Get(int32_t x, int32_t y) const;
    void Set(int32_t x, int32_t y, bool on = true);
    /// Every pixel 0.
    void Clear();
    /// The bytes of row y (Stride() of them); y must lie inside the image.
    const uint8_t* Row(int32_t y) const { return m_Bits.data() + static_cast<size_t>(y) * static_cast<size_t>(m_Stride); }
    const std::vector<uint8_t>& Bits() const { return m_Bits; }

private:
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Stride = 0;
    std::vector<uint8_t> m_Bits;
};

class MonoFont;

/// One font file opened with FreeType.
class MonoFontFace : public std::enable_shared_from_this<MonoFontFace>
{
public:
    /// Largest pixel height a font may be made with.
    static constexpr int32_t kMaxPixelHeight = 512;

    /// Opens the file (face 0); null, with the reason in `error` when given, when FreeType
    /// cannot read it.
    static std::shared_ptr<MonoFontFace> Open(const std::filesystem::path& file, std::string* error = nullptr);
    ~MonoFontFace();
    MonoFontFace(const MonoFontFace&) = delete;
    MonoFontFace& operator=(const MonoFontFace&) = delete;

    /// A font whose em square is `pixelHeight` pixels high (the character height without
    /// internal leading); null outside 1 .. kMaxPixelHeight.
    std::shared_ptr<MonoFont> CreateFont(int32_t pixelHeight);
    /// The family name the file gives ("Liberation Sans").
    const std::string& FamilyName() const { return m_Family; }

    struct Impl;

private:
    MonoFontFace() = default;

    std::shared_ptr<Impl> m_Impl;
    std::string m_Family;
};

/// A face at one pixel height.
class MonoFont
{
public:
    ~MonoFont();
    MonoFont(const MonoFont&) = delete;
    MonoFont& operator=(const MonoFont&) = delete;

    int32_t PixelHeight() const { return m_PixelHeight; }
    /// Pixels of the font's cell above the baseline, and below it (positive).
    int32_t Ascent() const { return m_Ascent; }
    int32_t Descent() const { return m_Descent; }
    /// The advance width of the text in pixels.
    int32_t MeasureText(std::u32string_view text) const;
    /// Sets the pixels of the text's glyphs, the pen starting at x on the baseline row;
    /// pixels outside the image are cut.
    void DrawText(MonoBitmap& image, int32_t x, int32_t baseline, std::u32string_view text) const;

    struct Glyph;
    struct Cache;

private:
    friend class MonoFontFace;
    MonoFont() = default;
    /// Loads and renders the glyph of `cp` (enters FreeType under the face's lock).
    Glyph Render(char32_t cp) const;

    std::shared_ptr<MonoFontFace::Impl> m_Face;
    void* m_Size = nullptr;  // FT_Size of this font
    int32_t m_PixelHeight = 0;
    int32_t m_Ascent = 0;
    int32_t m_Descent = 0;
    std::unique_ptr<Cache> m_Cache;
};

/// The first file named `fileName` in the usual font folders (the Debian font packages'
/// folders, the user's font folders); empty when there is none.
std::filesystem::path FindFontFile(std::string_view fileName);

}  // namespace platform
