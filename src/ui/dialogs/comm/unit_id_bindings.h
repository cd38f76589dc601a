// The units of a units display connection (VTS) as their settings dialog edits them, without
// widgets: per unit number one signal per display ID below the protocol's maximum count, stored as
// "Unit-%03d, ID-%04d" (drivers/displays/display_setting_names.h). The older "ID-%02d" binding
// is read as unit 1 and replaced by the new name at the save; a removed unit loses its names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CMatrix;
class CmSignal;
class CPersistConnectionAttributes;

class CUnitIdBindings
{
public:
    /// The unit of the older names.
    static constexpr int32_t kOlderUnit = 1;
    /// Unit numbers 0 .. 999 (three digits).
    static constexpr int32_t kMaxUnit = 999;

    void Load(const CPersistConnectionAttributes& store, int32_t count, CMatrix* matrix);
    void Save(CPersistConnectionAttributes& store) const;

    int32_t Count() const { return m_Count; }
    /// The units not removed, in number order.
    std::vector<int32_t> Units() const;
    /// Finds or makes the unit (its removed flag cleared); false outside 0 .. 999.
    bool AddUnit(int32_t unit);
    /// Marks the unit removed; false when there is none.
    bool RemoveUnit(int32_t unit);
    CmSignal* Signal(int32_t unit, int32_t id) const;
    void SetSignal(int32_t unit, int32_t id, CmSignal* signal);

    /// The unit shown after a change: `wanted` if there, else the next above, else the last below,
    /// else -1.
    int32_t UnitToShow(int32_t wanted) const;
    /// "%03d / %02X".
    static std::string RowText(int32_t id);

private:
    struct SUnit
    {
        bool removed = false;
        std::vector<CmSignal*> signals;
    };
    int32_t m_Count = 0;
    std::map<int32_t, SUnit> m_Units;
    /// Every name read (removed at the save, then written again where bound).
    std::vector<std::string> m_ReadNames;
};
