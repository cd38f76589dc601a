#pragma once

// The boxing window's rules without the toolkit: the label an edit gives (trimmed, double
// blanks collapsed), which renames of spaces and boxes are refused, and which box each signal of
// a drop on the mapping list goes to (the columns from the hit one to the right, in the order
// the user has arranged them).

#include <cstddef>
#include <string>
#include <vector>

class CBoxing_Box;
class CBoxing_Core;
class CBoxing_Space;

/// The edited text as the tree takes it: trimmed, runs of blanks collapsed to one.
std::string CleanBoxingLabel(const std::string& text);
/// Renames the space unless another space of the core has that name; whether the name changed.
bool RenameBoxingSpace(const CBoxing_Core& core, CBoxing_Space& space, const std::string& name);
/// Renames the box unless it has no space or another box of its space has that name; whether
/// the name changed.
bool RenameBoxingBox(CBoxing_Box& box, const std::string& name);

/// The box shown in list column `column` (columns 0 and 1 show none; column c shows box c - 2).
CBoxing_Box* BoxOfMappingColumn(const std::vector<CBoxing_Box*>& boxes, int column);
/// The boxes a drop of `count` components on column `hitColumn` maps to, one per component:
/// the columns from the hit one on in display order (`displayOrder` lists the logical columns
/// from left to right); null once the columns run out or for a column without a box; all null
/// when the hit column shows no box.
std::vector<CBoxing_Box*> BoxesForMappingDrop(const std::vector<CBoxing_Box*>& boxes, const std::vector<int>& displayOrder,
                                              int hitColumn, size_t count);
