/*
 * Decides what the signal dialog offers and returns, using plain data. SelectableSignals reduces
 * the model to flags and names, SelectSignalRows filters and sorts these into rows, and
 * ChosenSignals maps selected row indexes back to signals. A null signal is reserved for the
 * no-signal row throughout.
 */
#include "ui/dialogs/objects/select_signals_rules.h"

#include <algorithm>

#include "core/utility.h"
#include "model/matrix.h"
#include "model/signal.h"

std::vector<SSelectableSignal> SelectableSignals(CMatrix& root)
{
    std::vector<SSelectableSignal> signals;
    for (CMatrix_Component* element : root.GetSignals())
        if (auto* signal = DynamicDowncast<CmSignal>(element))
            signals.push_back({signal, signal->GetName(), signal->IsSource(), signal->IsTarget(),
                               signal->GetSourceHeader() != nullptr, signal->GetTargetHeader() != nullptr});
    return signals;
}

std::vector<SSelectSignalRow> SelectSignalRows(const std::vector<SSelectableSignal>& signals,
                                               const SSelectSignalsOptions& options,
                                               const std::vector<const CmSignal*>& excluded)
{
    std::vector<SSelectSignalRow> rows;
    for (const SSelectableSignal& s : signals)
    {
        if (!s.signal || std::find(excluded.begin(), excluded.end(), s.signal) != excluded.end())
            continue;
        // Each side is judged with its own header: a signal that is both source and target, but
        // has just a target header, is not offered as a source while attachedOnly is set.
        const bool asSource = s.isSource && options.sources && (!options.attachedOnly || s.hasSourceHeader);
        const bool asTarget = s.isTarget && options.targets && (!options.attachedOnly || s.hasTargetHeader);
        if (asSource || asTarget)
            rows.push_back({s.name, s.signal});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const SSelectSignalRow& a, const SSelectSignalRow& b) {
        return CompareNatural(a.text, b.text, true) < 0;
    });
    // Inserted after the sort, which would otherwise place it by its text.
    if (options.offerNoSignal)
        rows.insert(rows.begin(), SSelectSignalRow{kNoSignalPathRow, nullptr});
    return rows;
}

std::vector<CmSignal*> ChosenSignals(const std::vector<SSelectSignalRow>& rows, const std::vector<int>& selected)
{
    std::vector<CmSignal*> chosen;
    for (int row : selected)
    {
        if (row < 0 || row >= static_cast<int>(rows.size()))
            continue;
        CmSignal* signal = rows[static_cast<size_t>(row)].signal;
        // The first occurrence sets the position: with rows {no signal, A, B}, the selection {0,
        // 2, 1, 2} gives {B, A}.
        if (signal && std::find(chosen.begin(), chosen.end(), signal) == chosen.end())
            chosen.push_back(signal);
    }
    return chosen;
}
