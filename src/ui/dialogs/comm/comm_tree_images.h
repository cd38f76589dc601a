// The 16-pixel pictures of the connection tree and the protocol tree, drawn here (indexes as the
// tree models give them: EConnectionTreeImage, the category pictures at category + 23).
#pragma once

#include <QIcon>

/// How many pictures the set holds (indexes 0 .. count - 1).
inline constexpr int kCommTreeImageCount = 38;

/// The picture of that index; an empty icon outside the set.
const QIcon& CommTreeIcon(int index);
