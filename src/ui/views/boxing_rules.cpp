/*
 * Decides what a rename or a drop in the boxing window may do, without touching any widget. Both
 * rename functions look the wanted name up among the siblings and leave the final answer to
 * SetName, while the drop function walks the display order and turns each column into a box.
 */
#include "ui/views/boxing_rules.h"

#include <algorithm>

#include "model/signal.h"
#include "storage/boxing.h"

std::string CleanBoxingLabel(const std::string& text)
{
    return CmSignal::CollapseBlanks(text);
}

bool RenameBoxingSpace(const CBoxing_Core& core, CBoxing_Space& space, const std::string& name)
{
    // Finding the space itself is no clash: it goes on to SetName, which gives the result.
    if (const CBoxing_Space* other = core.FindSpaceByName(name); other && other != &space)
        return false;
    return space.SetName(name);
}

bool RenameBoxingBox(CBoxing_Box& box, const std::string& name)
{
    CBoxing_Space* space = box.GetSpace();
    if (!space)
        return false;
    if (const CBoxing_Box* other = space->FindBoxByName(name); other && other != &box)
        return false;
    return box.SetName(name);
}

CBoxing_Box* BoxOfMappingColumn(const std::vector<CBoxing_Box*>& boxes, int column)
{
    if (column < 2 || static_cast<size_t>(column - 2) >= boxes.size())
        return nullptr;
    return boxes[static_cast<size_t>(column - 2)];
}

std::vector<CBoxing_Box*> BoxesForMappingDrop(const std::vector<CBoxing_Box*>& boxes, const std::vector<int>& displayOrder,
                                              int hitColumn, size_t count)
{
    std::vector<CBoxing_Box*> out(count, nullptr);
    if (!BoxOfMappingColumn(boxes, hitColumn))
        return out;
    // With order {0, 1, 2, 3, 5, 4}, hit column 3 and count 3 the walk visits columns 3, 5 and 4
    // and gives boxes 1, 3 and 2.
    const auto hit = std::find(displayOrder.begin(), displayOrder.end(), hitColumn);
    if (hit == displayOrder.end())
        return out;
    auto column = hit;
    for (size_t i = 0; i < count && column != displayOrder.end(); ++i, ++column)
        out[i] = BoxOfMappingColumn(boxes, *column);
    return out;
}
