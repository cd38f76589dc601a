// The crosspoint grid's facts read from the model: the signals' answers to the cell rules
// (matrix_cell_rules.h), gathered once per visible column and per cell while painting.
//
// A signal is restricted by its restriction flag or its pool-handle value. The model keeps no
// assigned-source binding: no target carries an assigned source. Reachable over another layer
// is the model's linked-layer test (the tie-line layers of the target's home layer).
#pragma once

#include "ui/views/matrix_cell_rules.h"

class CMatrix;
class CmSignal;

/// A model signal as the rules see it.
inline MatrixSignalRef SignalRef(const CmSignal* signal)
{
    return reinterpret_cast<MatrixSignalRef>(signal);
}

class CMatrixSignalFacts final : public IMatrixSignalFacts
{
public:
    MatrixSignalRef SourceOf(MatrixSignalRef signal) const override;
    bool IsTieLine(MatrixSignalRef signal) const override;
    bool IsSwitchRestricted(MatrixSignalRef signal) const override;
    bool IsNoLoopback(MatrixSignalRef signal) const override;
};

/// The facts of the column of `target` (null: an empty slot).
SMatrixColumnFacts GatherColumnFacts(CmSignal* target);
/// The facts of the cell of `source` on `target` (either null: an empty slot).
SMatrixCellFacts GatherCellFacts(CMatrix& root, CmSignal* target, CmSignal* source, bool selected);
