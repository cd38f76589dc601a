// The object property box's rules without a window: which pages an object lists and their tab
// titles, which tab wins when the object changes, the box's caption, the stored placement and
// which view update hints clear it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/utility.h"

class CMatrix_Component;
class CObject;

namespace object_properties {

/// The page classes of an object in tab order (empty: none): a key's or page item's own list;
/// a signal, GPI or timer has the secondary-commands page.
std::vector<std::string> PageClassesOf(const CMatrix_Component* object);
/// The tab title of a page class ("CDialog_ObjectProperty_Style" -> "Style").
std::string PageTitle(const std::string& pageClass);
/// The tab shown: the last page the user chose when listed, else the page shown before when
/// listed, else the first; -1 for an empty list.
int ChooseTab(const std::vector<std::string>& pages, const std::string& lastChosen, const std::string& current);
/// "Properties" or "Properties of "<name>"".
std::string Caption(const std::string& title);

/// Profile "Settings" / "Property Box": "left, top, pinned".
struct SPlacement
{
    int left = 0;
    int top = 0;
    bool pinned = false;
};
std::optional<SPlacement> ParsePlacement(const std::string& text);
std::string FormatPlacement(const SPlacement& placement);
/// A stored placement of a box of `width` x `height` moved, unsized, into the work area that
/// shows most of it; one on no work area goes to the desktop's bottom-right corner first.
SPlacement FitPlacement(const SPlacement& stored, int width, int height, const std::vector<SScreenRect>& workAreas,
                        const SScreenRect& desktop);

/// True when a view update with `hint` naming `object` means the box's edited object (or the
/// key, page or panel it belongs to) is going away: hints 17, 24, 37, 38, 59, 66 and 67.
bool HintClearsObject(int32_t hint, const CObject* object, const CMatrix_Component* edited);

}  // namespace object_properties
