/*
 * Supplies the tool palettes with their command numbers, tool tips and button grid. A toolbar id
 * selects a command list, and a command number leads to its tip through the key function table or,
 * failing that, a local table. For the grid, PaletteWrapStates marks the buttons that end a row,
 * and PaletteCells turns those marks into row and column positions.
 */
#include "ui/controls/palette_tools.h"

#include <algorithm>
#include <utility>

#include "panels/model/key_function.h"

namespace palette_tools {

std::vector<uint32_t> ButtonsPalette()
{
    std::vector<uint32_t> commands = {32799, 32798, 32797, 32901, 32909, 32902,
                                      // key functions
                                      32800, 32828, 32801, 32802, 32804, 32805, 32806, 32807, 32848, 32826, 32831,
                                      32808, 32847, 32827, 32843, 32844, 32809, 32829, 32812, 32814, 32816, 32821,
                                      32823, 32824, 32825, 32832, 32820, 32833, 32845, 32834, 32835, 32837, 32838,
                                      32836, 32842, 32822, 32839, 32846,
                                      // page items
                                      32903, 32910, 32911, 32912, 32906};
    // Both ends are included, so this appends eight commands, 32913 to 32920.
    for (uint32_t c = 32913; c <= 32920; ++c)
        commands.push_back(c);
    return commands;
}

std::vector<uint32_t> DrawPalette()
{
    std::vector<uint32_t> commands = {32799};
    for (uint32_t c = 33001; c <= 33011; ++c)
        commands.push_back(c);
    // 33012 is left out: the loop stops at 33011 and 33013 is added by hand.
    commands.push_back(33013);
    return commands;
}

/// Tool tips of the tools that are no key function.
constexpr std::pair<uint32_t, const char*> kToolTips[] = {
    {32797, "Tasten Einfügen"},
    {32798, "Move/Copy"},
    {32799, "Select Object"},
    {32901, "Define Virtual Pages"},
    {32902, "Group Elements"},
    {32903, "Visual Link"},
    {32904, "Dynamic Buttons"},
    {32905, "Video"},
    {32906, "Audio Level Meter"},
    {32907, "Dynamic Dialog"},
    {32908, "Message Watch"},
    {32909, "Define Sub Panel"},
    {32910, "Scheduler"},
    {32911, "Views"},
    {32912, "Map"},
    {32913, "Alarm Managment"},
    {32914, "Media Player"},
    {32915, "Browser"},
    {32916, "Storage List"},
    {32917, "Clock and Date"},
    {32918, "Picture"},
    {32919, "Parameter Entry Field"},
    {32920, "Text"},
    {33001, "Einfacher Rahmen"},
    {33002, "Rahmen mit Text"},
    {33003, "Rahmen mit Text"},
    {33004, "Rahmen mit Text"},
    {33005, "Rahmen mit Text"},
    {22912, "Under Monitor Display"},
    {22924, "Durarer"},
};

}  // namespace palette_tools

const std::vector<uint32_t>& PaletteCommands(int toolBarId)
{
    // The lists are built on the first call and live until the program ends, so the returned
    // references stay valid. An unknown toolbar id gets the empty list.
    static const std::vector<uint32_t> buttons = palette_tools::ButtonsPalette();
    static const std::vector<uint32_t> draw = palette_tools::DrawPalette();
    static const std::vector<uint32_t> wall = {22920, 22921, 22922, 22923, 22924, 22912};
    static const std::vector<uint32_t> none;
    switch (toolBarId)
    {
    case kPaletteButtons:
        return buttons;
    case kPaletteDraw:
        return draw;
    case kPaletteWallTools:
        return wall;
    default:
        return none;
    }
}

std::string PaletteToolTip(uint32_t command)
{
    // Key functions are looked up first; the local table is read only for commands that are not
    // one.
    if (const SKeyFunctionInfo* key = FindKeyFunction(static_cast<int32_t>(command)))
    {
        // The editor prompt: the English text up to its line feed, else the German one.
        for (const char* text : {key->englishText, key->germanText})
        {
            // Without a line feed, find returns npos and substr keeps the whole text. A text that
            // starts with a line feed gives an empty prompt, so the next language is tried.
            const std::string_view prompt = std::string_view(text).substr(0, std::string_view(text).find('\n'));
            if (!prompt.empty())
                return std::string(prompt);
        }
        // Reached when neither language has a prompt; the short name then serves as the tip.
        return std::string(KeyFunctionShortName(static_cast<int32_t>(command), false));
    }
    for (const auto& [number, text] : palette_tools::kToolTips)
        if (number == command)
            return text;
    // A command found in neither table has an empty tip.
    return {};
}

std::vector<bool> PaletteWrapStates(size_t buttons, int columns)
{
    // At least one column, which avoids a division by zero below and keeps a negative count from
    // becoming a huge unsigned one.
    const size_t n = static_cast<size_t>(std::max(columns, 1));
    std::vector<bool> wraps(buttons);
    for (size_t i = 0; i < buttons; ++i)
        wraps[i] = (i + 1) % n == 0;
    return wraps;
}

std::vector<SPaletteCell> PaletteCells(const std::vector<bool>& wraps)
{
    std::vector<SPaletteCell> cells;
    SPaletteCell at;
    for (bool wrap : wraps)
    {
        // The cell is stored before moving on, because a wrap takes effect after its button: that
        // button keeps its place and the next one starts the row below at column 0.
        cells.push_back(at);
        if (wrap)
            at = {at.row + 1, 0};
        else
            ++at.column;
    }
    return cells;
}
