/*
 * Builds the nine fonts from one table on first use and hands out references into a static array,
 * which stay valid until the program ends.
 */
#include "app/editor/shared_fonts.h"

#include <array>

namespace shared_fonts {

struct SSpec
{
    int height;
    int escapement;
    bool antialiased;
};

// The position in this table is the font number less one, so the order of the rows must not
// change.
constexpr SSpec kSpecs[9] = {{16, 0, true},   {14, 0, true},   {11, 0, true},   {11, 0, false}, {10, 0, true},
                             {16, 900, true}, {14, 900, true}, {11, 900, true}, {10, 900, true}};

std::array<SSharedFont, 9>& Fonts()
{
    static std::array<SSharedFont, 9> fonts;
    return fonts;
}

bool& Created()
{
    static bool created = false;
    return created;
}

}  // namespace shared_fonts

void CreateSharedFonts()
{
    if (shared_fonts::Created())
        return;
    for (size_t i = 0; i < 9; ++i)
    {
        const shared_fonts::SSpec& face = shared_fonts::kSpecs[i];
        QFont font("Arial");
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(face.height);
        font.setWeight(QFont::Normal);
        font.setStyleStrategy(face.antialiased ? QFont::PreferQuality : QFont::NoAntialias);
        shared_fonts::Fonts()[i] = {font, face.escapement};
    }
    shared_fonts::Created() = true;
}

const SSharedFont& GetSharedFont(size_t number)
{
    CreateSharedFonts();
    // Font 1 is index 0 and font 9 index 8; 0 and 10 both give index 2, the antialiased 11 pixel
    // font.
    return shared_fonts::Fonts()[number >= 1 && number <= 9 ? number - 1 : 2];
}
