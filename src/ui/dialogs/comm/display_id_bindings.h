// The display IDs of a connection as the ID dialogs edit them, without widgets: one signal per
// numbered ID (a display window, a splitter picture, a Pro-Bel slot), stored under the name the
// display driver reads (drivers/displays/display_setting_names.h), and what some dialogs add:
// the "Slow" flag of the Tango UMDs, the Axon splitter's rack, slot, view mode and frame tally
// settings, the Zandar splitter's tally mode.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CMatrix;
class CmSignal;
class CPersistConnectionAttributes;

/// Which ID dialog: its names, its rows and what it adds.
enum class EDisplayIdKind
{
    Generic,  ///< "ID-%02d", the protocol's maximum count
    Tsl,      ///< the same and "Slow"
    Axon,     ///< the same and the splitter's settings
    Probel,   ///< 16 slots, "ID-%02d-L" and "ID-%02d-R"
    Pip,      ///< 16 pictures "PiP-%02d" and "Tally Mode"
};

/// The Axon splitter's own settings.
struct SAxonSplitterSettings
{
    uint32_t address = 0;  ///< "IpAddress", host order; 0: none (cleared)
    int32_t slot = 0;      ///< "Slot", 1 .. 99
    int32_t viewMode = 0;  ///< "ViewMode": 0 "No Change" .. 5 "Quad-Split"
    bool red = true;
    bool green = false;
    bool yellow = false;
    bool textFollowsFrame = true;
    int32_t defaultColour = 2;  ///< "Default Text Colour": 0 White, 1 Red, 2 Green, 3 Yellow
    bool forceAcpMenu = false;
};

class CDisplayIdBindings
{
public:
    /// Reads the IDs of that kind (`count` for the kinds that take the protocol's maximum count)
    /// and what the kind adds; signals are looked up in `matrix` (none without one).
    void Load(const CPersistConnectionAttributes& store, EDisplayIdKind kind, int32_t count, CMatrix* matrix);
    /// Writes every ID (cleared when unbound) and what the kind adds.
    void Save(CPersistConnectionAttributes& store) const;

    EDisplayIdKind Kind() const { return m_Kind; }
    int32_t Count() const { return static_cast<int32_t>(m_Signals.size()); }
    CmSignal* Signal(int32_t id) const;
    void SetSignal(int32_t id, CmSignal* signal);

    /// The attribute of ID n of this kind.
    std::string NameOf(int32_t id) const;
    /// The row text of ID n: "%03d / %02X", "Left ID 00", "PIP 01".
    std::string RowText(int32_t id) const;

    bool slow = false;        ///< Tsl
    int32_t tallyMode = 2;    ///< Pip: 0 "Text", 1 "Frame", 2 "Both"
    SAxonSplitterSettings axon;

    /// The view modes and colours offered, in index order.
    static const std::vector<const char*>& AxonViewModes();
    static const std::vector<const char*>& AxonColours();
    /// The slot's range.
    static constexpr int64_t kMinAxonSlot = 1;
    static constexpr int64_t kMaxAxonSlot = 99;

private:
    EDisplayIdKind m_Kind = EDisplayIdKind::Generic;
    std::vector<CmSignal*> m_Signals;
};
