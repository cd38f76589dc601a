// The configuration document's commands on panels, without their dialogs: a new panel, deleting
// a panel, inserting a copy of a panel (paste and import), and opening the panels on the
// companion software panel once a configuration has opened.
//
// The panel list changes only under the engine lock taken exclusively, so that no request, tick
// or driver walks it meanwhile. A deleted panel gets the number -2 first (its users see it is
// no longer live), leaves the list and is deleted later (deferred deletion), never freed under
// a running walk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/color.h"

class CMatrix;
class CMatrix_Component;
class CMatrix_Document;
class CPanel;
class IUserInterface;
struct SPanelTypeChoice;

/// What the panel properties dialog edits.
struct SPanelProperties
{
    int32_t number = 0;
    std::string name;
    /// "Panel beim Konfigurations laden automatisch öffnen."
    bool autoOpen = false;
    std::string quickStartGroup;
    uint32_t dimAfter = 0;
    uint32_t idleAfter = 0;
    int32_t encoderOffset = 0;
    int32_t encoderLedOffset = 0;
    bool switchOnPress = false;
    bool softPanelRendersLabels = false;
    bool allowSoftPanelKeys = false;
    int32_t selectionStyle = 0;
    ColorValue iconColor = 0xFFFFFFFFu;
    int32_t icon = 0;
    /// "Joined Panel, split after" and its number of keys: one join; clear: none.
    bool joined = false;
    int32_t splitAfter = 0;
    CMatrix_Component* scriptRegisters[3] = {};
    CMatrix_Component* mimicEnable = nullptr;

    static SPanelProperties From(const CPanel& panel);
    /// Number, name, auto-open text ("Auto" or none), the settings and the join (a panel whose
    /// first join already splits after `splitAfter` keeps its further joins).
    void ApplyTo(CPanel& panel) const;
};

/// String 321: a panel with the number of the one inserted exists.
extern const char* const kStringPanelNumberExists;

/// A new panel (model "QW-1548") with the properties and the layout choice; the joined types get
/// their join. Appended to the panel list; the new panel.
CPanel* NewPanel(CMatrix_Document& document, const SPanelProperties& properties, const SPanelTypeChoice& layout);

/// String 146: deleting a panel.
extern const char* const kStringDeletePanel;

/// Deletes a panel of the list: string 146 asked through `ui` when `ask` (anything but Yes, or
/// nobody to answer, deletes nothing), view hint 37, number -2; under the engine lock the devices
/// bound to it are released, then it leaves the list; deferred deletion, view hint 5. Returns at
/// once. False for a panel not in the list or a deletion not confirmed.
bool DeletePanel(CMatrix_Document& document, CPanel* panel, bool ask = false, IUserInterface* ui = nullptr);

/// Inserts a copy of `source` (a pasted or imported panel, not in the list). When a panel owns
/// the source's number, string 321 is asked: Yes replaces that panel by a copy of the source,
/// Cancel inserts nothing (also where nobody can answer); No, or no conflict: a copy with the
/// properties `edit` leaves (prefilled with the source's and the next free number; false from
/// `edit` inserts nothing), no auto-open or third text, after a layout pass with removal. The
/// copy, or null.
CPanel* InsertPanelCopy(CMatrix_Document& document, CPanel& source, IUserInterface* ui,
                        const std::function<bool(SPanelProperties&)>& edit = {});

/// A copy of `source` with `properties`, no auto-open or third text, laid out again with removal,
/// appended to the list (the copy command, and an import kept beside the panel of its number).
CPanel* AppendPanelCopy(CMatrix_Document& document, CPanel& source, const SPanelProperties& properties);

/// Writes `properties` into a panel of the list under the engine lock (no tick or request reads
/// it half-changed), marks the document modified and sends view hint 5.
void EditPanel(CMatrix_Document& document, CPanel& panel, const SPanelProperties& properties);

/// A copy of `source` with its number: it replaces the panel that owns the number (as Yes to
/// string 321 does), or joins the list. The copy.
CPanel* TakePanelCopy(CMatrix_Document& document, CPanel& source);

/// After a configuration has opened: every panel gets an id, and the panels marked "Auto" open
/// on the companion software panel. The number of software panels started.
int OpenPanelsAfterLoad(CMatrix& root);
