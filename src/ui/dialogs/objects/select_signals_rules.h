// Which signals the signal selection dialog offers, in which order, and what it returns; no Qt.
#pragma once

#include <string>
#include <vector>

class CmSignal;
class CMatrix;

struct SSelectSignalsOptions
{
    bool attachedOnly = true;   ///< only signals shown in the master view (a header on that side)
    bool offerNoSignal = true;  ///< the "< No Signal Path >" row and the "&No Signal" button
    bool targets = true;
    bool sources = true;
    bool several = false;       ///< several rows may be chosen
};

/// One signal as the rules see it.
struct SSelectableSignal
{
    CmSignal* signal = nullptr;
    std::string name;
    bool isSource = false;
    bool isTarget = false;
    bool hasSourceHeader = false;
    bool hasTargetHeader = false;
};

struct SSelectSignalRow
{
    std::string text;
    CmSignal* signal = nullptr;  ///< null for "< No Signal Path >"
};

inline constexpr char kNoSignalPathRow[] = "< No Signal Path >";

/// The signals of the configuration's signal array, in array order (null entries skipped).
std::vector<SSelectableSignal> SelectableSignals(CMatrix& root);

/// The rows: offered signals (not excluded) in natural order of their names, "< No Signal Path
/// >" first when the options offer it.
std::vector<SSelectSignalRow> SelectSignalRows(const std::vector<SSelectableSignal>& signals,
                                               const SSelectSignalsOptions& options,
                                               const std::vector<const CmSignal*>& excluded);

/// What OK returns for the selected rows: their signals in row order, null rows and repeats
/// skipped (so "< No Signal Path >" alone returns nothing).
std::vector<CmSignal*> ChosenSignals(const std::vector<SSelectSignalRow>& rows, const std::vector<int>& selected);
