#pragma once

// The assignment entries of the signal list's context menu: the family and pool submenus,
// "TagModifier Module erstellen" and "Eigenschaften Anzeigen" (the object-properties box for the
// first selected signal), and the commands they send (rules in signal_list_assign.h).

#include <cstdint>
#include <vector>

class CMatrix;
class CMatrix_Document;
class CmSignal;
class CView;
class ICommandTarget;
class QMenu;
class QObject;

/// Adds the submenus "Signal Familie zuordnen" and "Signal Pool zuweisen" and the entries
/// "TagModifier Module erstellen" and "Eigenschaften Anzeigen" to `menu`; their commands go to
/// `target` while `context` lives.
void AddSignalAssignMenus(QMenu& menu, QObject* context, ICommandTarget& target, CMatrix& root,
                          const std::vector<CmSignal*>& selected);

/// Runs family, pool, tag-modifier or show-properties command `id` on the selected signals
/// (nothing without one); made modules mark the document modified and are announced with hint
/// 57. False when `id` is none of these commands.
bool RunSignalAssignCommand(uint32_t id, CMatrix_Document& document, CView* sender,
                            const std::vector<CmSignal*>& selected);
