// The units of a multiviewer splitter connection (Sony BKSI-9100: nine inputs per unit with
// display layouts; BARCO Durarer: one input) as their settings dialog edits them, without widgets.
// Each unit 0 .. 254 that is present keeps its inputs' signals or fixed texts, the window each
// input is shown in and its display settings, stored as "Unit %d/..." under the names the
// drivers read (drivers/displays/display_setting_names.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CMatrix;
class CmSignal;
class CPersistConnectionAttributes;

struct SMultiviewerUnit
{
    static constexpr size_t kMaxInputs = 9;

    bool present = false;
    bool enableBorders = true;
    bool enableText = true;
    int32_t primary = 2;    ///< "Nine Way Split"
    int32_t secondary = 2;
    bool samePicture = true;
    bool swapOutputs = false;
    std::array<uint8_t, kMaxInputs> pipInputs{};  ///< window j shows input pipInputs[j]
    std::vector<CmSignal*> signals;
    std::vector<std::string> texts;
};

class CMultiviewerUnits
{
public:
    /// Units 0 .. 254; the number 255 means none.
    static constexpr int32_t kUnitCount = 255;
    static constexpr int32_t kNoUnit = 255;
    /// The fixed text's length.
    static constexpr int kMaxTextLength = 16;

    /// `inputs` per unit (9 or 1).
    explicit CMultiviewerUnits(size_t inputs);

    /// Every unit whose "Identifer" reads as a number is present; the first one is current.
    void Load(const CPersistConnectionAttributes& store, CMatrix* matrix);
    /// A present unit writes all its values; a unit that is not present only loses its
    /// "Identifer" (its other values stay, unread).
    void Save(CPersistConnectionAttributes& store) const;

    size_t Inputs() const { return m_Inputs; }
    /// Null outside 0 .. 254.
    SMultiviewerUnit* Unit(int32_t number);
    const SMultiviewerUnit* Unit(int32_t number) const;
    /// The present units in number order.
    std::vector<int32_t> PresentUnits() const;
    /// A new unit with the start values; false (nothing changed) outside 0 .. 254 or when present.
    bool Add(int32_t number);
    /// Takes the unit out; when it was current the first present unit becomes current.
    bool Remove(int32_t number);

    /// What an input's edit shows: the fixed text in double quotation marks, else the signal's
    /// name, else nothing.
    static std::string InputText(const SMultiviewerUnit& unit, size_t input);
    /// The Sony display rule: a primary layout other than full screen and quad split shows the
    /// same picture on both outputs and no secondary layout (-1); else a secondary above quad
    /// split, or the same picture, follows the primary.
    static void ApplyDisplayRule(SMultiviewerUnit& unit);

    int32_t current = kNoUnit;

private:
    size_t m_Inputs;
    std::vector<SMultiviewerUnit> m_Units;
};
