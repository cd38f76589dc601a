/*
 * Finds the icon for a command number. The number leads to a picture name, the name to a resource
 * path, and the path to an icon, which for some commands gives way to the desktop theme's.
 * CommandPictureOrTile is the last stage and draws a tile when the earlier ones produce nothing.
 * The tables are constant, so the name and path lookups keep no state.
 */
#include "ui/controls/tool_pictures.h"

#include <QFile>

#include <utility>

#include "ui/controls/program_icons.h"

namespace tool_pictures {

/// Every command of the main tool bar and of the palettes with its picture's file name.
constexpr std::pair<uint32_t, const char*> kPictures[] = {
    // The main tool bar.
    {57600, "new"}, {57601, "open"}, {57603, "save"}, {23834, "transfer-config"}, {57635, "delete"},
    {57634, "copy"}, {57637, "paste"}, {57664, "about"}, {22776, "system-properties"},
    {22775, "communication-setup"}, {23614, "master-matrix"}, {22784, "views"}, {22771, "signal-paths"},
    {23740, "pseudo-devices"}, {23800, "boxing"}, {22954, "gpi-list"}, {23735, "gpis"}, {22772, "panels"},
    {22785, "storage-groups"}, {22905, "monitor-walls"}, {23509, "umds"}, {23683, "gadgets"},
    {23853, "meta-gadgets"}, {23851, "modules"}, {23854, "alarms"}, {22786, "timers"}, {23750, "timeline"}, {23619, "pictures"},
    {22780, "normal-matrix-view"},
    // The panel editor's tools and key functions.
    {32799, "key-select"}, {32798, "key-move-copy"}, {32797, "key-insert-key"}, {32901, "key-virtual-pages"},
    {32909, "key-sub-panel"}, {32902, "key-group"}, {32800, "key-blank"}, {32828, "key-generic"},
    {32801, "key-display-source"}, {32802, "key-display-target"}, 
    {32804, "key-escape"}, {32805, "key-layer"}, {32806, "key-shift"}, {32807, "key-source"},
    {32808, "key-target"}, {32809, "key-take"}, {32812, "key-next"}, {32814, "key-main"},
    {32816, "key-previous"}, {32820, "key-control"}, {32821, "key-source-of-target"},
    {32822, "key-change-panel"}, {32823, "key-lock"}, {32824, "key-blind-source"},
    {32825, "key-target-of-source"}, {32826, "key-source-reference"}, {32827, "key-target-reference"},
    {32829, "key-enable"}, {32831, "key-preview"}, {32832, "key-connect-targets"},
    {32833, "key-assign-gpi-node"}, {32834, "key-assign-tally"}, {32835, "key-mimic"}, {32836, "key-insert"},
    {32837, "key-induce-label"}, {32838, "key-queue"}, {32839, "key-storage"}, {32842, "key-timer"},
    {32843, "key-multi-target"}, {32844, "key-multi-target-from-source"}, {32845, "key-assign-gpis-gpo"},
    {32846, "key-push-to-talk"}, {32847, "key-rotate-targets"}, {32848, "key-rotate-sources"},
    // The panel editor's page items.
    {32903, "item-visual-link"}, {32910, "item-scheduler"}, {32911, "item-views"}, {32912, "item-map"},
    {32906, "item-audio-meter"}, {32913, "item-alarm-management"}, {32914, "item-media-player"},
    {32915, "item-browser"}, {32916, "item-storage-list"}, {32917, "item-clock-date"},
    {32918, "item-picture"}, {32919, "item-parameter-entry"}, {32920, "item-text"},
    // The panel editor's frames.
    {33001, "frame-simple"}, {33002, "frame-text-2"}, {33003, "frame-text-3"}, {33004, "frame-text-4"},
    {33005, "frame-text-5"}, {33006, "frame-text-6"}, {33007, "frame-text-7"}, {33008, "frame-text-8"},
    {33009, "frame-text-9"}, {33010, "frame-text-10"}, {33011, "frame-text-11"}, {33013, "frame-button-face"},
    // The monitor-wall editor's items.
    {22920, "wall-one"}, {22921, "wall-one-narrow"}, {22922, "wall-two"}, {22923, "wall-three"},
    {22924, "wall-four"}, {22912, "wall-umd"},
};

// Each number here must also be in kPictures, since CommandPicture gives up before asking the
// theme when a command has no picture of its own.
constexpr std::pair<uint32_t, const char*> kThemeNames[] = {
    {57600, "document-new"}, {57601, "document-open"}, {57603, "document-save"},
    {57635, "edit-delete"},  {57634, "edit-copy"},     {57637, "edit-paste"},
    {57664, "help-about"},
};

}  // namespace tool_pictures

// Scans the table from the front, so the first entry wins if a number is listed twice. The result
// points to a string literal: it stays valid for the whole run and must not be freed.
const char* CommandPictureName(uint32_t command)
{
    for (const auto& [number, name] : tool_pictures::kPictures)
        if (number == command)
            return name;
    return nullptr;
}

// Works like CommandPictureName on the shorter table. Null tells CommandPicture to use its own
// drawing without a theme lookup.
const char* CommandThemeName(uint32_t command)
{
    for (const auto& [number, name] : tool_pictures::kThemeNames)
        if (number == command)
            return name;
    return nullptr;
}

// Command 57600 has the name "new" and gives ":/pictures/new.svg". The path comes from the table
// alone; whether the resource exists is checked in CommandPicture.
QString CommandPicturePath(uint32_t command)
{
    const char* name = CommandPictureName(command);
    return name ? QStringLiteral(":/pictures/%1.svg").arg(QString::fromLatin1(name)) : QString();
}

QIcon CommandPicture(uint32_t command)
{
    const QString path = CommandPicturePath(command);
    // The existence check matters because a QIcon made from a missing file is not null, and
    // CommandPictureOrTile would then return a blank icon instead of a tile. A command whose file
    // is missing gets no theme icon either.
    if (path.isEmpty() || !QFile::exists(path))
        return {};
    const QIcon ours(path);
    const char* themeName = CommandThemeName(command);
    // The own drawing is passed as the fallback, so a theme without the icon still gives a
    // picture. Command 57601 asks the theme for "document-open".
    return themeName ? QIcon::fromTheme(QString::fromLatin1(themeName), ours) : ours;
}

QIcon CommandPictureOrTile(uint32_t command, const QString& tip, size_t index, int size)
{
    // `index` and `size` matter only for the tile; a picture that is found is returned as it is
    // and scales when drawn.
    QIcon picture = CommandPicture(command);
    if (!picture.isNull())
        return picture;
    // Without a tip the tile is labelled with the number's last two digits, with no leading zero:
    // 40012 gives "12" and 40005 gives "5".
    return ToolButtonPicture(tip.isEmpty() ? QString::number(command % 100) : tip, index, size);
}
