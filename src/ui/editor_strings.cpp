/*
 * Holds a fixed table of text resources and looks them up by number, and prepares text for use in
 * menus. LoadEditorString scans the table from the top on each call and returns a copy of the
 * text, so a caller never holds a pointer into the table. MenuText is independent of the table and
 * works on whatever string it is given.
 */
#include "ui/editor_strings.h"

#include <array>
#include <utility>

namespace editor_strings {

// The numbers are not in ascending order (130 and 131 come before 129), so a binary search would
// miss entries. Text 620 is split after \x9f because a hex escape takes in every hex digit that
// follows, and the "e" of "en" would otherwise become part of it.
constexpr std::pair<uint32_t, const char*> kStrings[] = {
    {104, "Fehler beim Initialisieren der Windows-Sockets."},
    {130, "Quellen"},
    {131, "Senken"},
    {129, "Morvantis\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis"},
    {135, "\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis"},
    {144, "Layout"},
    {151, "\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis"},
    {177, "Speichergruppen"},
    {178, "\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis"},
    {197, "\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis"},
    {248, "\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis"},
    {325, "Liste"},
    {326, "Verbund"},
    {405, "\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis"},
    {419, "\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis"},
    {420, "\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis"},
    {453, "\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis"},
    {472, "\"\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis\""},
    {473, "Router control, panels, tallies and device parameters for broadcast facilities"},
    {474, "Built with Qt, asio, yaml-cpp, pugixml, zlib and FreeType"},
    {475, "Liberation fonts by Red Hat, Inc."},
    {501, "Stopped"},
    {509, "Gehalten > 1000ms"},
    {530, "Alarme"},
    {531, "Alarms"},
    {532, "Bitte schliessen Sie erst alle Dialog Fenster."},
    {553, "\nMorvantis\nMorvantis\nMorvantis (*.zez)\n.zez\nMorvantis.Document\nMorvantis"},
    {559, "Zur Quelle springen: %1"},
    {606, "Boxing"},
    {620, "Es sind ungespeicherte \xC3\x84nderungen vorhanden.\nTrotzdem dieses Fenster schlie\xC3\x9f" "en ?"},
    {57344, "Morvantis"},
};

}  // namespace editor_strings

// The first entry with the number wins, so a later duplicate would never be reached.
std::string LoadEditorString(uint32_t id)
{
    for (const auto& [number, text] : editor_strings::kStrings)
        if (number == id)
            return text;
    return {};
}

// Qt menus take a single "&" as the mark of a shortcut letter: "R&D" becomes "R&&D" and shows as
// "R&D". Apply it once per text, since a second pass doubles the signs again.
std::string MenuText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        out += c;
        if (c == '&')
            out += '&';
    }
    return out;
}
