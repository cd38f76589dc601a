#pragma once

// What the signal list's context menu assigns to the selected signals, without the toolkit:
// the family submenu (the configuration's families by name; 33001 + n assigns family n of that
// order, 33000 removes the family), the pool submenu (34001 + n assigns pool n of the
// configuration's list, 34000 removes the signals from their pools) and the tag-modifier modules
// made for signals that have none yet. Every change is made under the engine lock.

#include <cstdint>
#include <string>
#include <vector>

class CMatrix;
class CmSignal;
class CmSignal_Family;

namespace signal_list_assign {

inline constexpr uint32_t kAssignFamily = 23895;   ///< "Signal Familie zuordnen"
inline constexpr uint32_t kAssignPool = 23936;     ///< "Signal Pool zuweisen"
inline constexpr uint32_t kRemoveFamily = 33000;
inline constexpr uint32_t kLastFamily = 33999;
inline constexpr uint32_t kRemovePool = 34000;
inline constexpr uint32_t kLastPool = 34999;
inline constexpr uint32_t kCreateTagModifiers = 23947;
inline constexpr uint32_t kShowProperties = 23862;  ///< "Eigenschaften Anzeigen"

/// One entry of a submenu; an id of 0 is a separator.
struct SMenuItem
{
    std::string text;
    uint32_t id = 0;
    bool enabled = true;
};

/// The families ordered by their first name (natural order, empty names first).
std::vector<CmSignal_Family*> FamiliesByName(CMatrix& root);
/// One item per family (its first name), a separator and "Familie Entfernen"; with no family the
/// one disabled item "( Keine Familien )".
std::vector<SMenuItem> FamilyMenu(CMatrix& root);
/// One item per pool (its name); when a selected signal is pooled a separator (with pools) and
/// "Remove from Signal Pool(s)"; with neither pools nor pooled signals the disabled
/// "(No Signal Pools)".
std::vector<SMenuItem> PoolMenu(CMatrix& root, const std::vector<CmSignal*>& selected);

/// Family command `id` on the signals: true when the id is a family command (an id naming no
/// family changes nothing). Each signal whose family differs takes it and is marked modified.
bool ApplyFamily(CMatrix& root, uint32_t id, const std::vector<CmSignal*>& signals);
/// Pool command `id` on the signals, likewise.
bool ApplyPool(CMatrix& root, uint32_t id, const std::vector<CmSignal*>& signals);

/// A "Tag: <name>" tag-modifier module for each signal that no such module refers to yet,
/// appended to the configuration's modules; the number made.
int CreateTagModifiers(CMatrix& root, const std::vector<CmSignal*>& signals);

}  // namespace signal_list_assign
