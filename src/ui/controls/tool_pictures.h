// The pictures of the tool bars' commands: our own small SVG drawings compiled into the program
// (the resource folder ":/pictures"), scaled to whatever size the screen asks for. The standard
// file and edit commands take the desktop theme's icon first and ours where the theme has none.
#pragma once

#include <QIcon>
#include <QString>

#include <cstddef>
#include <cstdint>

/// The file name (without ".svg") of command `command`'s picture; null for a command without one.
const char* CommandPictureName(uint32_t command);
/// The freedesktop icon name of a standard file or edit command; null for every other command.
const char* CommandThemeName(uint32_t command);
/// The resource path of command `command`'s own picture; empty for a command without one.
QString CommandPicturePath(uint32_t command);
/// The picture of command `command`: the theme's icon for a standard command when the theme has
/// it, else ours; a null icon for a command without a picture.
QIcon CommandPicture(uint32_t command);
/// The picture of `command`, or for a command without one the two-letter tile of `tip` (its
/// colour picked by `index`) at `size` pixels.
QIcon CommandPictureOrTile(uint32_t command, const QString& tip, size_t index, int size);
