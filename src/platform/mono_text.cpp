/*
 * Opens font files with FreeType and turns UTF-32 text into one-bit pixels. The library and face
 * handles are shared between a face object and its fonts, so a font keeps working after the face
 * object is gone. Measuring and drawing both fetch glyphs through the font's cache, which calls
 * Render on a miss. The locks nest in one order, cache first and then face; taking them the other
 * way round could deadlock.
 */
#include "platform/mono_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace platform {

namespace mono_text_detail {

/// Glyphs a font keeps rendered; a text of other characters beyond it empties the cache first.
constexpr size_t kMaxCachedGlyphs = 4096;

// FreeType counts 64 units to a pixel; adding half a pixel before the shift rounds to the nearest:
// 95 gives 127 >> 6 = 1, 96 gives 128 >> 6 = 2.
int32_t Round26Dot6(FT_Pos value) { return static_cast<int32_t>((value + 32) >> 6); }

}  // namespace mono_text_detail

// --- MonoBitmap ----------------------------------------------------------------------------------

MonoBitmap::MonoBitmap(int32_t width, int32_t height)
    : m_Width(width > 0 ? width : 0),
      m_Height(height > 0 ? height : 0),
      m_Stride((m_Width + 7) / 8),
      m_Bits(static_cast<size_t>(m_Stride) * static_cast<size_t>(m_Height), 0)
{
}

bool MonoBitmap::Get(int32_t x, int32_t y) const
{
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return false;
    // Row does no range check, so the test above must come first. Pixel 9 is in byte 1 with mask
    // 0x80 >> 1 = 0x40.
    return (Row(y)[x / 8] & (0x80u >> (x % 8))) != 0;
}

void MonoBitmap::Set(int32_t x, int32_t y, bool on)
{
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        return;
    uint8_t& byte = m_Bits[static_cast<size_t>(y) * static_cast<size_t>(m_Stride) + static_cast<size_t>(x / 8)];
    const auto bit = static_cast<uint8_t>(0x80u >> (x % 8));
    byte = on ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

void MonoBitmap::Clear() { std::fill(m_Bits.begin(), m_Bits.end(), uint8_t{0}); }

// --- glyph caches ---------------------------------------------------------------------------

struct MonoFont::Glyph
{
    int32_t advance = 0;
    int32_t left = 0;   // first column relative to the pen
    int32_t top = 0;    // rows above the baseline of the first row
    int32_t width = 0;
    int32_t rows = 0;
    int32_t pitch = 0;  // bytes a row of `bits`
    std::vector<uint8_t> bits;
};

struct MonoFont::Cache
{
    std::mutex lock;
    // A reference from Find is good only until the next Find, which may empty the map.
    std::unordered_map<char32_t, Glyph> glyphs;

    /// The glyph of `cp`, rendered on first use; `font` is the owner (cache lock held).
    const Glyph& Find(const MonoFont& font, char32_t cp)
    {
        if (auto it = glyphs.find(cp); it != glyphs.end())
            return it->second;
        if (glyphs.size() >= mono_text_detail::kMaxCachedGlyphs)
            glyphs.clear();
        // Render takes the face lock while the cache lock is held. A blank glyph from a failed
        // load is kept too, so it is not tried again on every use.
        return glyphs.emplace(cp, font.Render(cp)).first->second;
    }
};

// --- the face ------------------------------------------------------------------------------------

struct MonoFontFace::Impl
{
    std::mutex lock;  // FreeType is entered only under it
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    // Also runs when Open gives up halfway, hence the null checks. The face goes first because
    // FT_Done_FreeType destroys the faces the library still has, and releasing one afterwards
    // would touch freed memory.
    ~Impl()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

std::shared_ptr<MonoFontFace> MonoFontFace::Open(const std::filesystem::path& file, std::string* error)
{
    auto impl = std::make_shared<Impl>();
    auto fail = [&](const std::string& why) -> std::shared_ptr<MonoFontFace> {
        if (error)
            *error = why;
        return nullptr;
    };
    if (FT_Init_FreeType(&impl->library) != 0)
        return fail("FreeType could not be initialised");
    if (const FT_Error code = FT_New_Face(impl->library, file.c_str(), 0, &impl->face); code != 0)
        return fail("FreeType cannot read " + file.string() + " (error " + std::to_string(code) + ")");
    if (!FT_IS_SCALABLE(impl->face))
        return fail(file.string() + " is not a scalable font");
    std::shared_ptr<MonoFontFace> face(new MonoFontFace);
    face->m_Impl = std::move(impl);
    if (const char* family = face->m_Impl->face->family_name)
        face->m_Family = family;
    return face;
}

MonoFontFace::~MonoFontFace() = default;

std::shared_ptr<MonoFont> MonoFontFace::CreateFont(int32_t pixelHeight)
{
    if (pixelHeight < 1 || pixelHeight > kMaxPixelHeight)
        return nullptr;
    std::lock_guard<std::mutex> hold(m_Impl->lock);
    FT_Size size = nullptr;
    if (FT_New_Size(m_Impl->face, &size) != 0)
        return nullptr;
    // A new size is not the active one yet, and FT_Set_Pixel_Sizes changes whichever is active;
    // without this call it would resize another font.
    FT_Activate_Size(size);
    if (FT_Set_Pixel_Sizes(m_Impl->face, 0, static_cast<FT_UInt>(pixelHeight)) != 0)
    {
        FT_Done_Size(size);
        return nullptr;
    }
    std::shared_ptr<MonoFont> font(new MonoFont);
    font->m_Face = m_Impl;
    font->m_Size = size;
    font->m_PixelHeight = pixelHeight;
    font->m_Ascent = mono_text_detail::Round26Dot6(size->metrics.ascender);
    // FreeType's descender is negative below the baseline: -256 rounds to -4 and is stored as 4.
    font->m_Descent = -mono_text_detail::Round26Dot6(size->metrics.descender);
    font->m_Cache = std::make_unique<MonoFont::Cache>();
    return font;
}

// --- fonts ---------------------------------------------------------------------------------------

MonoFont::~MonoFont()
{
    // The size must go while m_Face still keeps the face alive. That member is released only after
    // this body, and the inner block has unlocked the mutex by then, which may be destroyed with
    // it.
    if (m_Face && m_Size)
    {
        std::lock_guard<std::mutex> hold(m_Face->lock);
        FT_Done_Size(static_cast<FT_Size>(m_Size));
    }
}

MonoFont::Glyph MonoFont::Render(char32_t cp) const
{
    Glyph glyph;
    std::lock_guard<std::mutex> hold(m_Face->lock);
    // Fonts of one face share its active size, so another font may have changed it since the last
    // call.
    FT_Activate_Size(static_cast<FT_Size>(m_Size));
    FT_Face face = m_Face->face;
    // A failed load returns the zero glyph, which draws nothing and does not move the pen.
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
        return glyph;
    // The slot is reused by the next load on this face, so its pixels are copied out before the
    // lock is released.
    const FT_GlyphSlot slot = face->glyph;
    // Set before the bitmap check so that a space, which has no pixels, still moves the pen.
    glyph.advance = mono_text_detail::Round26Dot6(slot->advance.x);
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO || bitmap.rows == 0 || bitmap.width == 0)
        return glyph;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int32_t>(bitmap.width);
    glyph.rows = static_cast<int32_t>(bitmap.rows);
    // Rows are packed without FreeType's padding: 9 pixels take (9 + 7) / 8 = 2 bytes.
    glyph.pitch = (glyph.width + 7) / 8;
    glyph.bits.resize(static_cast<size_t>(glyph.pitch) * static_cast<size_t>(glyph.rows));
    for (int32_t r = 0; r < glyph.rows; ++r)
    {
        const unsigned char* source = bitmap.pitch >= 0
                                          ? bitmap.buffer + static_cast<ptrdiff_t>(r) * bitmap.pitch
                                          : bitmap.buffer + static_cast<ptrdiff_t>(glyph.rows - 1 - r) * -bitmap.pitch;
        std::copy(source, source + glyph.pitch, glyph.bits.begin() + static_cast<ptrdiff_t>(r) * glyph.pitch);
    }
    return glyph;
}

int32_t MonoFont::MeasureText(std::u32string_view text) const
{
    std::lock_guard<std::mutex> hold(m_Cache->lock);
    int64_t width = 0;
    for (char32_t cp : text)
        width += m_Cache->Find(*this, cp).advance;
    // Summed in 64 bits and capped, so a huge text gives INT32_MAX instead of wrapping.
    return static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
}

void MonoFont::DrawText(MonoBitmap& image, int32_t x, int32_t baseline, std::u32string_view text) const
{
    std::lock_guard<std::mutex> hold(m_Cache->lock);
    int64_t pen = x;
    for (char32_t cp : text)
    {
        // Saves rendering glyphs once the pen is past the right edge. A pen left of the image must
        // go on, as later glyphs may reach it.
        if (pen >= image.Width())
            break;
        const Glyph& glyph = m_Cache->Find(*this, cp);
        const int64_t left = pen + glyph.left;
        // With baseline 20 and top 11 the first row is 9, and 11 rows end at row 19, just above
        // the baseline.
        const int64_t top = static_cast<int64_t>(baseline) - glyph.top;
        for (int32_t r = 0; r < glyph.rows; ++r)
        {
            const int64_t y = top + r;
            if (y < 0 || y >= image.Height())
                continue;
            const uint8_t* row = glyph.bits.data() + static_cast<size_t>(r) * static_cast<size_t>(glyph.pitch);
            for (int32_t c = 0; c < glyph.width; ++c)
                if (row[c / 8] & (0x80u >> (c % 8)))
                    image.Set(static_cast<int32_t>(left + c), static_cast<int32_t>(y));
        }
        pen += glyph.advance;
    }
}

// --- font files ----------------------------------------------------------------------------------

std::filesystem::path FindFontFile(std::string_view fileName)
{
    std::vector<std::filesystem::path> folders = {
        "/usr/share/fonts/truetype/liberation",
        "/usr/share/fonts/truetype/liberation2",
        "/usr/local/share/fonts",
    };
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        folders.emplace_back(std::filesystem::path(data) / "fonts");
    if (const char* home = std::getenv("HOME"); home && *home)
    {
        folders.emplace_back(std::filesystem::path(home) / ".local/share/fonts");
        folders.emplace_back(std::filesystem::path(home) / ".fonts");
    }
    std::error_code error;
    // A missing folder only sets `error` and gives false, so the search goes on; the listed
    // folders win over the walk below.
    for (const auto& folder : folders)
        if (const auto candidate = folder / fileName; std::filesystem::is_regular_file(candidate, error))
            return candidate;
    // Any other package's folder below the system's font folder.
    constexpr int kMaxDepth = 3;
    for (auto it = std::filesystem::recursive_directory_iterator(
             "/usr/share/fonts", std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    {
        // Entries directly in the start folder have depth 0, so files up to three folders down are
        // still found.
        if (it.depth() >= kMaxDepth)
            it.disable_recursion_pending();
        if (it->path().filename() == fileName && it->is_regular_file(error))
            return it->path();
    }
    return {};
}

}  // namespace platform
