// The IDs of a label protocol connection as its settings dialog edits them, without widgets: per
// ID an outbound signal (whose label goes out at that ID, optionally as another label type) and
// an inbound signal (which takes the label arriving there), the connection's default label and
// its message delay. Loaded from and saved to the connection's attribute store under the names
// the label drivers read (drivers/displays/display_setting_names.h); the older "ID-%02d" binding
// is read as the outbound signal and replaced by the new name at the next save; bindings kept for
// the whole connection are read where the configuration has none and move into it at the save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rsn.h"

class CMatrix;
class CmSignal;
class CPersistConnectionAttributes;

enum class ELabelDirection : int32_t
{
    Outbound = 0,
    Inbound = 1,
};

/// The alternate label choices of an outbound ID's drop-down list.
inline constexpr int32_t kLabelChoiceDefault = 0;   ///< modifier 0
inline constexpr int32_t kLabelChoiceToggleSide = -1;  ///< "Use Target Label" / "Use Source Label"

class CLabelExchangeIds
{
public:
    /// The message delay's range (ms).
    static constexpr int64_t kMaxDelayMs = 9999;

    /// Reads every ID below `count` (the protocol's maximum count); signals are looked up in
    /// `matrix` (none without one). Names of IDs at `count` and above stay untouched.
    void Load(const CPersistConnectionAttributes& store, int32_t count, CMatrix* matrix);
    /// Writes the default label, the delay and every ID (bindings without a signal and modifiers
    /// of 0 are removed, so are the obsolete connection values and the older names read).
    void Save(CPersistConnectionAttributes& store) const;

    int32_t Count() const { return static_cast<int32_t>(m_Ids.size()); }
    /// The ID's signal of that direction; null without one or outside the IDs.
    CmSignal* Signal(ELabelDirection direction, int32_t id) const;
    /// Binds the ID of that direction (null: none); ignored outside the IDs.
    void SetSignal(ELabelDirection direction, int32_t id, CmSignal* signal);
    uint32_t Modifier(int32_t id) const;
    /// The drop-down's choice for an outbound ID: kLabelChoiceToggleSide inverts the target bit,
    /// kLabelChoiceDefault clears the modifier, a label type t keeps the upper bits and sets t.
    void ChooseAlternate(int32_t id, int32_t choice);

    /// The default label type (1 .. 31) and side (0 "Source", 1 "Target").
    int32_t defaultType = 1;
    int32_t defaultSide = 0;
    int32_t delayMs = 0;

    /// Column 0 of an ID's row: "%04d / %04X".
    static std::string RowText(int32_t id);
    /// Column 2: the alternate label text of an outbound modifier ("Target, 03 - Short", "05",
    /// "Target", ...); label type names (the user's, else the built-in ones) from `matrix`.
    static std::string AlternateLabelText(uint32_t modifier, const CMatrix* matrix);
    /// The label types offered ("%02d - %s", type): those with a name, and type 1 always.
    static std::vector<std::pair<std::string, int32_t>> LabelTypeChoices(const CMatrix& matrix);

private:
    struct SId
    {
        CmSignal* outbound = nullptr;
        CmSignal* inbound = nullptr;
        uint32_t modifier = 0;
        /// The connection-wide ("*") names its bindings were read from.
        std::vector<std::string> readConnectionWide;
    };
    /// The binding of that name, or of its connection-wide form (noted in `id`).
    static std::optional<RSN> ReadBinding(const CPersistConnectionAttributes& store, const std::string& name, SId& id);
    std::vector<SId> m_Ids;
};
