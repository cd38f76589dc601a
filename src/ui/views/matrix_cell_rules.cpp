/*
 * Decides the look of a grid cell, and the pairs that a click or drag connects, from plain facts
 * alone. ClassifyMatrixCell picks a background fill and a provisional frame, then the rules of the
 * display mode add markers and may override either; the frame is settled only after that. The two
 * distribution functions walk the columns in a circle from the pressed one while a separate row
 * cursor picks the sources.
 */
#include "ui/views/matrix_cell_rules.h"

#include <algorithm>
#include <unordered_set>

namespace matrix_cell_rules {

using namespace matrix_sprite;

// The first match wins, so a cell gets at most one marker here: an inactive crosspoint hides the
// loopback cross, and both hide the disconnect ring.
void ClassifyLayout(const SMatrixColumnFacts& column, const SMatrixCellFacts& cell, const IMatrixSignalFacts& signals,
                    SMatrixCellLook& look, bool& frame)
{
    if (cell.node && cell.nodeInactive)
    {
        look.Add(kCrossMask, kYellowCross);
        frame = false;
    }
    else if (column.target == cell.source && signals.IsNoLoopback(cell.source))
    {
        look.Add(kCrossMask, kRedCross);
        frame = false;
    }
    else if (column.disconnect == cell.source)
        look.Add(kRingMask, kGreyRing);
}

void ClassifyGpi(const SMatrixCellFacts& cell, SMatrixCellLook& look)
{
    // Selection replaces an inversion fill set earlier, even where no crosspoint exists.
    if (cell.selected)
        look.fill = EMatrixCellFill::Highlight;
    if (!cell.node)
        return;
    if (cell.firstGpiItems == 1)
        look.Add(kRingMask, kRedRing);
    else if (cell.firstGpiItems > 1)
        look.Add(kCornerRingMask, kRedCornerRing);
    // Added after the ring, so both can show. Three items give sprite column 4; twelve are capped
    // at ten and give column 11.
    if (cell.secondGpiItems > 0)
        look.Add(kCircleMask, GreenCount(cell.secondGpiItems));
}

/// R: the direct source, or S when S feeds the target over a chain of tie-lines. The walk enters
/// each signal once, so a chain that loops back on itself ends.
MatrixSignalRef FeedingSource(const SMatrixColumnFacts& column, MatrixSignalRef source, const IMatrixSignalFacts& signals)
{
    const MatrixSignalRef direct = column.source;
    if (!direct || !signals.IsTieLine(direct))
        return direct;
    std::unordered_set<MatrixSignalRef> visited;
    // With direct source 5, a tie-line fed by 7, the walk asked about 7 answers 7; asked about 9
    // it runs out and answers 5.
    for (MatrixSignalRef at = direct; at && visited.insert(at).second;)
    {
        if (at == source)
            return source;
        const MatrixSignalRef next = signals.SourceOf(at);
        if (next == at)
            break;
        at = next;
    }
    return direct;
}

/// The circle of a fed cell that is neither via another layer nor a pool or GPI tie-line.
SMatrixSprite FedCircle(const SMatrixColumnFacts& column, MatrixSignalRef source, MatrixSignalRef feeding,
                        const IMatrixSignalFacts& signals)
{
    const MatrixSignalRef upstream = column.upstream;
    const bool upstreamRestricted = upstream && signals.IsSwitchRestricted(upstream);
    // The order matters: a lock overrides the other states, and the disconnect source is handled
    // before a differing upstream source is considered.
    if (column.locked)
        return kRedCircle;
    if (source == column.disconnect)
        return upstreamRestricted ? kYellowDot : kNone;
    if (upstream && upstream != source)
        return upstreamRestricted ? kBlueYellowRing : column.poolReservations ? kPurpleCircle : kBlueCircle;
    // The caller has already matched source to feeding, so a difference from the column's source
    // means the signal arrives over a tie-line chain.
    return feeding == column.source ? kBlueCircle : kSplitCircle;
}

void ClassifyCurrent(const SMatrixColumnFacts& column, const SMatrixCellFacts& cell, const IMatrixSignalFacts& signals,
                     SMatrixCellLook& look, bool& frame)
{
    const MatrixSignalRef target = column.target;
    const MatrixSignalRef source = cell.source;
    const MatrixSignalRef upstream = column.upstream;
    const bool sourceTie = signals.IsTieLine(source);
    const bool tie = signals.IsTieLine(target) || sourceTie;
    const bool upstreamRestricted = upstream && signals.IsSwitchRestricted(upstream);
    bool via = false;
    if (!sourceTie)
    {
        via = !cell.onLayer && cell.reachable;
        // A restricted end turns the route over another layer into a plain frame; clearing via
        // also rules out the diamond and the reachable mark below.
        if (via && (signals.IsSwitchRestricted(target) || signals.IsSwitchRestricted(source)))
        {
            via = false;
            frame = true;
        }
    }
    const MatrixSignalRef feeding = FeedingSource(column, source, signals);
    const bool selfLoop = source == target && signals.IsNoLoopback(source);
    // Comes after the restriction check, so it also removes a frame set there.
    if (selfLoop)
        frame = false;

    if (source == feeding)
    {
        if (via)
            look.Add(kDiamondMask, column.locked                                          ? kRedCircle
                                   : upstream && upstream != source && upstreamRestricted ? kYellowPurpleDiamond
                                                                                          : kPurpleDiamond);
        else if (tie && column.poolReservations)
            look.Add(kArrowMask, column.locked ? kRedArrow : kPurpleArrow);
        else if (tie && column.firstGpiActive)
            look.Add(kCircleMask, kRedCircle);
        else
            look.Add(kCircleMask, FedCircle(column, source, feeding, signals));
    }
    else
    {
        // The ring takes the first of the two marker places, so a marker chosen below is drawn
        // over it.
        if (column.disconnect == source)
            look.Add(kRingMask, kGreyRing);
        const auto& v = column.virtualSources;
        if (source == upstream || std::find(v.begin(), v.end(), source) != v.end())
        {
            if (signals.IsSwitchRestricted(target))
                look.Add(kArrowMask, column.locked ? kRedArrow : kYellowArrow);
            else if (upstreamRestricted)
                look.Add(kDiamondMask, column.locked ? kRedDiamond : kYellowDiamond);
            else
                look.Add(kRingMask, kQuestion);
        }
        else if (source == column.origin)
        {
            look.Add(kCircleMask, column.locked                ? kRedCircle
                                  : source == column.disconnect ? (upstreamRestricted ? kYellowDot : kNone)
                                                                : kSplitCircle);
        }
    }
    look.reachableMark = !frame && via && !tie && !selfLoop;
}

}  // namespace matrix_cell_rules

SMatrixCellLook ClassifyMatrixCell(EMatrixMode mode, const SMatrixColumnFacts& column, const SMatrixCellFacts& cell,
                                   const IMatrixSignalFacts& signals)
{
    SMatrixCellLook look;
    const bool invertTarget = column.target && column.invertSwitching;
    const bool invertSource = cell.source && cell.invertSwitching;
    if (invertTarget && invertSource)
        look.fill = EMatrixCellFill::FullInversion;
    else if (invertTarget || invertSource)
        look.fill = EMatrixCellFill::HalfInversion;
    // An empty slot keeps its inversion fill but gets neither markers nor a frame.
    if (!column.target || !cell.source)
        return look;
    // An assigned source of 0 leaves the frame to the layer test; otherwise only the assigned
    // source's own cell can start with one.
    bool frame = cell.onLayer && !(column.assigned && column.assigned != cell.source);
    switch (mode)
    {
    case EMatrixMode::Layout:
        matrix_cell_rules::ClassifyLayout(column, cell, signals, look, frame);
        break;
    case EMatrixMode::Gpi:
        matrix_cell_rules::ClassifyGpi(cell, look);
        break;
    case EMatrixMode::Current:
        matrix_cell_rules::ClassifyCurrent(column, cell, signals, look, frame);
        break;
    }
    // Applied after the mode's rules, because those of Current may have switched the frame on. The
    // inner frame needs the settled value.
    if (cell.node && cell.nodeInactive)
        frame = false;
    look.frame = frame;
    look.innerFrame = frame && cell.node && cell.nodeHasText;
    return look;
}

// With 4 rows, of which 0, 2 and 3 are selected, and target columns 1 and 3 selected, a click on
// (1, 0) gives (1, 0) and (3, 2); with Ctrl the second pair is (3, 3). The row moves on only after
// a pair is made, so a skipped column uses up no source.
std::vector<std::pair<int, int>> DistributeMatrixClick(const SMatrixSelection& selection, int column, int row, bool ctrl)
{
    std::vector<std::pair<int, int>> pairs;
    const int columns = selection.columns;
    const int rows = selection.rows;
    if (columns <= 0 || rows <= 0 || column < 0 || column >= columns || row < 0 || row >= rows)
        return pairs;
    int k = column;
    int r = row;
    for (int step = 0; step < columns; ++step, k = (k + 1) % columns)
    {
        if (!selection.columnSelected(k) || !selection.hasTarget(k) || !selection.hasSource(r))
            continue;
        pairs.emplace_back(k, r);
        if (!selection.rowsSelected)
            continue;
        // The next selected row, forwards or (Ctrl) backwards; a full cycle keeps the row.
        for (int tries = 0, at = r; tries < rows; ++tries)
        {
            // Adding rows first keeps the remainder from going negative: from row 0 of 4 the step
            // back gives 3.
            at = ctrl ? (at + rows - 1) % rows : (at + 1) % rows;
            if (selection.rowSelected(at))
            {
                r = at;
                break;
            }
        }
    }
    return pairs;
}

// A drag from row 2 to row 4 over four selected target columns, with a source in each row, hands
// out rows 2, 3, 4 and 2 again. Dragging up from 2 to 1 gives 2, 1, 2, 1.
std::vector<std::pair<int, int>> DistributeMatrixDrag(const SMatrixSelection& selection, int column, int pressRow,
                                                      int currentRow)
{
    std::vector<std::pair<int, int>> pairs;
    const int columns = selection.columns;
    const int rows = selection.rows;
    if (columns <= 0 || rows <= 0 || column < 0 || column >= columns || pressRow < 0 || pressRow >= rows)
        return pairs;
    const int low = std::min(pressRow, currentRow);
    const int high = std::min(std::max(pressRow, currentRow), rows - 1);
    const int direction = currentRow >= pressRow ? 1 : -1;
    const auto next = [&](int r) {
        r += direction;
        return r < low || r > high ? pressRow : r;
    };
    int r = pressRow;
    for (int step = 0, k = column; step < columns; ++step, k = (k + 1) % columns)
    {
        if (!selection.columnSelected(k) || !selection.hasTarget(k))
            continue;
        int tries = 0;
        // One lap at most: high - low + 1 steps visit the whole range.
        while (tries <= high - low && !selection.hasSource(r))
        {
            r = next(r);
            ++tries;
        }
        // The lap found no source, so no later column could get one either.
        if (!selection.hasSource(r))
            break;
        pairs.emplace_back(k, r);
        r = next(r);
    }
    return pairs;
}
