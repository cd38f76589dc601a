/*
 * Keeps the signals bound to display IDs, grouped by unit, between loading them from a
 * connection's attributes and saving them. Load fills m_Units and notes in m_ReadNames each
 * attribute it took over; Save clears those names and writes the bindings that remain. In between,
 * units are added, marked as removed and given signals. Each unit's signal list is m_Count long,
 * which the index checks rely on.
 */
#include "ui/dialogs/comm/unit_id_bindings.h"

#include <algorithm>
#include <cstdio>

#include "comm/connection_attributes.h"
#include "drivers/displays/display_setting_names.h"
#include "model/matrix.h"
#include "model/signal.h"

// Names without a unit are read first, into kOlderUnit, so a name with that unit and the same ID
// replaces them.
void CUnitIdBindings::Load(const CPersistConnectionAttributes& store, int32_t count, CMatrix* matrix)
{
    m_Count = std::max(count, 0);
    m_Units.clear();
    m_ReadNames.clear();
    auto bind = [&](int32_t unit, int32_t id, const RSN& rsn, const std::string& name) {
        if (unit < 0 || unit > kMaxUnit || id < 0 || id >= m_Count)
            return;  // outside what the dialog shows: untouched
        SUnit& entry = m_Units[unit];
        entry.signals.resize(static_cast<size_t>(m_Count), nullptr);
        // A signal that is not found becomes null, but its name is still noted, so the save
        // removes it.
        entry.signals[static_cast<size_t>(id)] = matrix ? matrix->LookupRsnAs<CmSignal>(rsn) : nullptr;
        m_ReadNames.push_back(name);
    };
    RSN rsn;
    for (int32_t id = 0; id < m_Count; ++id)
        if (store.GetAttributeRSN(display_names::IdName(id), rsn))
            bind(kOlderUnit, id, rsn, display_names::IdName(id));
    std::string key, text, spelled;
    for (auto position = store.GetStartPosition(); store.GetNextAttribute(position, key, text, spelled);)
    {
        int32_t unit = 0;
        int32_t id = 0;
        if (display_names::ParseUnitIdName(spelled, unit, id) && store.GetAttributeRSN(spelled, rsn))
            bind(unit, id, rsn, spelled);
    }
}

// Clearing comes first, or it would delete bindings just written under the same names. Older names
// return in the form with a unit. A unit without signals writes nothing.
void CUnitIdBindings::Save(CPersistConnectionAttributes& store) const
{
    for (const std::string& name : m_ReadNames)
        store.ClearAttribute(name);
    for (const auto& [number, unit] : m_Units)
    {
        if (unit.removed)
            continue;
        for (size_t id = 0; id < unit.signals.size(); ++id)
            if (const CmSignal* signal = unit.signals[id])
                store.SetAttributeRSN(display_names::UnitIdName(number, static_cast<int32_t>(id)), signal->GetRsn(), false);
    }
}

std::vector<int32_t> CUnitIdBindings::Units() const
{
    std::vector<int32_t> units;
    for (const auto& [number, unit] : m_Units)
        if (!unit.removed)
            units.push_back(number);
    return units;
}

// A removed unit comes back with the signals it had, and adding one that is present changes
// nothing and returns true.
bool CUnitIdBindings::AddUnit(int32_t unit)
{
    if (unit < 0 || unit > kMaxUnit)
        return false;
    SUnit& entry = m_Units[unit];
    entry.removed = false;
    entry.signals.resize(static_cast<size_t>(m_Count), nullptr);
    return true;
}

bool CUnitIdBindings::RemoveUnit(int32_t unit)
{
    const auto found = m_Units.find(unit);
    if (found == m_Units.end() || found->second.removed)
        return false;
    // Only marked, so that AddUnit can bring it back; Save skips it.
    found->second.removed = true;
    return true;
}

CmSignal* CUnitIdBindings::Signal(int32_t unit, int32_t id) const
{
    const auto found = m_Units.find(unit);
    if (found == m_Units.end() || found->second.removed || id < 0 || id >= m_Count)
        return nullptr;
    return found->second.signals[static_cast<size_t>(id)];
}

void CUnitIdBindings::SetSignal(int32_t unit, int32_t id, CmSignal* signal)
{
    const auto found = m_Units.find(unit);
    if (found != m_Units.end() && !found->second.removed && id >= 0 && id < m_Count)
        found->second.signals[static_cast<size_t>(id)] = signal;
}

// Picks the wanted unit, else the next higher, else the last: with 2, 5 and 9, wanted 6 gives 9
// and so does 12. The search needs Units() in ascending order. Without units the result is -1.
int32_t CUnitIdBindings::UnitToShow(int32_t wanted) const
{
    const std::vector<int32_t> units = Units();
    if (units.empty())
        return -1;
    const auto above = std::lower_bound(units.begin(), units.end(), wanted);
    if (above != units.end())
        return *above;
    return units.back();
}

// The ID in decimal and hexadecimal: 26 gives "026 / 1A".
std::string CUnitIdBindings::RowText(int32_t id)
{
    char text[32];
    std::snprintf(text, sizeof text, "%03d / %02X", static_cast<int>(id), static_cast<unsigned>(id));
    return text;
}
