/*
 * Holds the 255 unit slots of a multiviewer connection and moves them between memory and the
 * connection's stored attributes. Load marks the units it finds and picks a current one, Add and
 * Remove change which slots are in use and keep `current` in step, and Save writes the outcome
 * back. A slot's index is its unit number, so a unit that is not there is a cleared flag, not a
 * missing element.
 */
#include "ui/dialogs/comm/multiviewer_units.h"

#include <algorithm>

#include "comm/connection_attributes.h"
#include "drivers/displays/display_setting_names.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace multiviewer_units {

struct SUnitFlag
{
    const char* suffix;
    bool SMultiviewerUnit::*member;
};

// Load and Save both run over this table, so a new bool setting needs its field and one row here.
// "Enable Borders" is the value the dialog shows as "Display Tally".
constexpr SUnitFlag kUnitFlags[] = {
    {"Enable Borders", &SMultiviewerUnit::enableBorders},
    {"Enable Text", &SMultiviewerUnit::enableText},
    {"Same Picture", &SMultiviewerUnit::samePicture},
    {"Swap Outputs", &SMultiviewerUnit::swapOutputs},
};

std::string InputName(int32_t unit, size_t input, const char* suffix)
{
    // Unit 3, input 2 and " Text" give "Unit 3/PiP-02 Text"; an empty suffix names the input's
    // signal. The suffix brings its own leading space.
    return display_names::UnitSettingName(unit, display_names::PipName(static_cast<int32_t>(input)) + suffix);
}

}  // namespace multiviewer_units

namespace mvu = multiviewer_units;

// The cap matches the nine fixed entries of pipInputs. All slots are created here and the vector
// is not resized later, so Unit() pointers stay valid across Add and Remove.
CMultiviewerUnits::CMultiviewerUnits(size_t inputs)
    : m_Inputs(std::min(inputs, SMultiviewerUnit::kMaxInputs)), m_Units(kUnitCount)
{
}

void CMultiviewerUnits::Load(const CPersistConnectionAttributes& store, CMatrix* matrix)
{
    current = kNoUnit;
    for (int32_t u = 0; u < kUnitCount; ++u)
    {
        SMultiviewerUnit& unit = m_Units[static_cast<size_t>(u)];
        int32_t number = 0;
        // Only whether the value reads as a number counts; the unit's number is `u`, not the
        // stored value.
        if (!store.GetAttributeInt(display_names::UnitSettingName(u, display_names::kUnitPresentSuffix), number))
            continue;
        unit.present = true;
        if (current == kNoUnit)
            current = u;
        unit.signals.assign(m_Inputs, nullptr);
        unit.texts.assign(m_Inputs, std::string());
        for (size_t j = 0; j < m_Inputs; ++j)
        {
            RSN rsn;
            if (matrix && store.GetAttributeRSN(mvu::InputName(u, j, ""), rsn))
                unit.signals[j] = matrix->LookupRsnAs<CmSignal>(rsn);
            store.GetAttribute(mvu::InputName(u, j, " Text"), unit.texts[j]);
            // Preset so that a missing attribute leaves the window on its own input: with only
            // "PiP-04 Input" = 6 stored, window 4 gets 6 and window 5 keeps 5.
            int32_t input = static_cast<int32_t>(j);
            store.GetAttributeInt(mvu::InputName(u, j, " Input"), input);
            unit.pipInputs[j] = static_cast<uint8_t>(input);
        }
        store.GetAttributeInt(display_names::UnitSettingName(u, "Primary"), unit.primary);
        store.GetAttributeInt(display_names::UnitSettingName(u, "Secondary"), unit.secondary);
        for (const mvu::SUnitFlag& flag : mvu::kUnitFlags)
            store.GetAttributeBool(display_names::UnitSettingName(u, flag.suffix), unit.*flag.member);
    }
}

void CMultiviewerUnits::Save(CPersistConnectionAttributes& store) const
{
    for (int32_t u = 0; u < kUnitCount; ++u)
    {
        const SMultiviewerUnit& unit = m_Units[static_cast<size_t>(u)];
        const std::string present = display_names::UnitSettingName(u, display_names::kUnitPresentSuffix);
        if (!unit.present)
        {
            // Looked up first so that a unit that was never stored gets no empty "Identifer" entry
            // from the clearing.
            std::string text;
            if (store.GetAttribute(present, text))
                store.ClearAttribute(present);
            continue;
        }
        store.SetAttributeInt(present, u, false);
        for (size_t j = 0; j < m_Inputs; ++j)
        {
            // An input without a signal clears its attribute, or the signal of an earlier save
            // would come back on the next Load.
            const CmSignal* signal = j < unit.signals.size() ? unit.signals[j] : nullptr;
            if (signal)
                store.SetAttributeRSN(mvu::InputName(u, j, ""), signal->GetRsn(), false);
            else
                store.ClearAttribute(mvu::InputName(u, j, ""));
            const std::string text = j < unit.texts.size() ? unit.texts[j] : std::string();
            if (text.empty())
                store.ClearAttribute(mvu::InputName(u, j, " Text"));
            else
                store.SetAttribute(mvu::InputName(u, j, " Text"), text, false);
            store.SetAttributeInt(mvu::InputName(u, j, " Input"), unit.pipInputs[j], false);
        }
        store.SetAttributeInt(display_names::UnitSettingName(u, "Primary"), unit.primary, false);
        store.SetAttributeInt(display_names::UnitSettingName(u, "Secondary"), unit.secondary, false);
        for (const mvu::SUnitFlag& flag : mvu::kUnitFlags)
            store.SetAttributeBool(display_names::UnitSettingName(u, flag.suffix), unit.*flag.member, false);
    }
}

SMultiviewerUnit* CMultiviewerUnits::Unit(int32_t number)
{
    // kNoUnit (255) falls outside too, so Unit(current) gives null when no unit is current.
    return number >= 0 && number < kUnitCount ? &m_Units[static_cast<size_t>(number)] : nullptr;
}

const SMultiviewerUnit* CMultiviewerUnits::Unit(int32_t number) const
{
    return number >= 0 && number < kUnitCount ? &m_Units[static_cast<size_t>(number)] : nullptr;
}

std::vector<int32_t> CMultiviewerUnits::PresentUnits() const
{
    std::vector<int32_t> present;
    for (int32_t u = 0; u < kUnitCount; ++u)
        if (m_Units[static_cast<size_t>(u)].present)
            present.push_back(u);
    return present;
}

// The slot is reset first because Remove leaves its old values behind. The start values, primary 2
// and secondary 2, then pass through ApplyDisplayRule, which makes the secondary -1.
bool CMultiviewerUnits::Add(int32_t number)
{
    SMultiviewerUnit* unit = Unit(number);
    if (!unit || unit->present)
        return false;
    *unit = SMultiviewerUnit{};
    unit->present = true;
    for (size_t j = 0; j < SMultiviewerUnit::kMaxInputs; ++j)
        unit->pipInputs[j] = static_cast<uint8_t>(j);
    unit->signals.assign(m_Inputs, nullptr);
    unit->texts.assign(m_Inputs, std::string());
    ApplyDisplayRule(*unit);
    current = number;
    return true;
}

bool CMultiviewerUnits::Remove(int32_t number)
{
    SMultiviewerUnit* unit = Unit(number);
    if (!unit || !unit->present)
        return false;
    unit->present = false;
    if (current == number)
    {
        const std::vector<int32_t> present = PresentUnits();
        current = present.empty() ? kNoUnit : present.front();
    }
    return true;
}

std::string CMultiviewerUnits::InputText(const SMultiviewerUnit& unit, size_t input)
{
    // Both can be set at once, because entering a text keeps the signal; the text wins.
    if (input < unit.texts.size() && !unit.texts[input].empty())
        return "\"" + unit.texts[input] + "\"";
    if (input < unit.signals.size() && unit.signals[input])
        return unit.signals[input]->GetName();
    return {};
}

void CMultiviewerUnits::ApplyDisplayRule(SMultiviewerUnit& unit)
{
    if (unit.primary >= 2)
    {
        unit.samePicture = true;
        unit.secondary = -1;
        return;
    }
    // Primary 0 with secondary 5 gives 0; primary 1 with the same picture gives 1; primary 0 with
    // secondary 1 and two pictures keeps 1.
    if (unit.secondary > 1 || unit.samePicture)
        unit.secondary = unit.primary;
}
