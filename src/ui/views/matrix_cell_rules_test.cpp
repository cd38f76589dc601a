/*
 * Pins how a matrix cell is classified for drawing and how a click or drag becomes connections.
 * Cases() pairs column, cell and signal facts with the expected markers, frame, reachable mark and
 * fill, and the first test feeds each entry to ClassifyMatrixCell. Column() and Cell() supply a
 * neutral start, so a case sets only the facts it is about. The distribution tests run on a grid
 * made by Selection() and compare whole pair lists, so the order of the pairs counts too.
 */
#include "ui/views/matrix_cell_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace matrix_cell_rules_test {

using namespace matrix_sprite;

/// Signals 1.. with their sources and flags.
class FakeSignals final : public IMatrixSignalFacts
{
public:
    std::map<MatrixSignalRef, MatrixSignalRef> sources;
    std::set<MatrixSignalRef> tieLines, restricted, noLoopback;

    MatrixSignalRef SourceOf(MatrixSignalRef s) const override
    {
        const auto it = sources.find(s);
        return it == sources.end() ? 0 : it->second;
    }
    bool IsTieLine(MatrixSignalRef s) const override { return tieLines.count(s) != 0; }
    bool IsSwitchRestricted(MatrixSignalRef s) const override { return restricted.count(s) != 0; }
    bool IsNoLoopback(MatrixSignalRef s) const override { return noLoopback.count(s) != 0; }
};

// The helpers put T in the column and S in the cell; X, Y and Z serve as other signals. All are
// non-zero, because 0 stands for no signal.
constexpr MatrixSignalRef T = 1, S = 2, X = 3, Y = 4, Z = 5;

// One entry of the classifier table. Entries are filled by position, so moving or inserting a
// field changes what the initializers in Cases() mean. The defaults at the end let a case leave
// out whatever it expects to be off.
struct Case
{
    const char* name;
    EMatrixMode mode;
    SMatrixColumnFacts column;
    SMatrixCellFacts cell;
    FakeSignals signals;
    std::vector<SMatrixMarker> markers;
    bool frame = false;
    bool reachableMark = false;
    EMatrixCellFill fill = EMatrixCellFill::Background;
};

// The Layout and GPI cases keep the default of 0. The Current cases pass S for a column fed by the
// cell's own source, or X for one fed by another signal.
SMatrixColumnFacts Column(MatrixSignalRef source = 0)
{
    SMatrixColumnFacts c;
    c.target = T;
    c.source = source;
    return c;
}
SMatrixCellFacts Cell(bool onLayer = true)
{
    SMatrixCellFacts c;
    c.source = S;
    c.onLayer = onLayer;
    return c;
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    const auto add = [&](Case c) { cases.push_back(std::move(c)); };
    // --- Layout: crosses and the disconnect ring.
    {
        Case c{"layout inactive crosspoint", EMatrixMode::Layout, Column(), Cell(), {}, {{kCrossMask, kYellowCross}}};
        c.cell.node = c.cell.nodeInactive = true;
        add(c);
    }
    {
        Case c{"layout no-loopback self", EMatrixMode::Layout, Column(), Cell(), {}, {{kCrossMask, kRedCross}}};
        c.cell.source = T;
        c.signals.noLoopback = {T};
        add(c);
    }
    {
        Case c{"layout disconnect source", EMatrixMode::Layout, Column(), Cell(), {}, {{kRingMask, kGreyRing}}, true};
        c.column.disconnect = S;
        add(c);
    }
    add({"layout plain on layer", EMatrixMode::Layout, Column(), Cell(), {}, {}, true});
    {
        Case c{"layout assigned elsewhere clears the frame", EMatrixMode::Layout, Column(), Cell(), {}, {}, false};
        // X is not the cell's source, so the target is assigned elsewhere. That alone removes the
        // frame the plain case above expects.
        c.column.assigned = X;
        add(c);
    }
    // --- GPI: rings and counts.
    {
        Case c{"gpi one first item", EMatrixMode::Gpi, Column(), Cell(), {}, {{kRingMask, kRedRing}}, true};
        c.cell.node = true;
        c.cell.firstGpiItems = 1;
        add(c);
    }
    {
        Case c{"gpi two first, three second", EMatrixMode::Gpi, Column(), Cell(), {},
               {{kCornerRingMask, kRedCornerRing}, {kCircleMask, SMatrixSprite{4, 0}}}, true};
        c.cell.node = true;
        c.cell.firstGpiItems = 2;
        // Three items expect sprite 4, the count plus one. The ring for the first items must
        // precede the circle in the marker list.
        c.cell.secondGpiItems = 3;
        add(c);
    }
    {
        Case c{"gpi ten second items: dots", EMatrixMode::Gpi, Column(), Cell(), {}, {{kCircleMask, SMatrixSprite{11, 0}}},
               true};
        c.cell.node = true;
        // Twelve items expect sprite 11, not the 13 that count plus one would give, so the picture
        // index has to stop growing before that.
        c.cell.secondGpiItems = 12;
        c.cell.selected = true;
        c.fill = EMatrixCellFill::Highlight;
        add(c);
    }
    {
        Case c{"gpi counts without a node", EMatrixMode::Gpi, Column(), Cell(), {}, {}, true};
        c.cell.firstGpiItems = 1;
        add(c);
    }
    // --- Current: direct feed, locked, upstream, pools, via diamonds.
    add({"current direct source", EMatrixMode::Current, Column(S), Cell(), {}, {{kCircleMask, kBlueCircle}}, true});
    {
        Case c{"current locked red", EMatrixMode::Current, Column(S), Cell(), {}, {{kCircleMask, kRedCircle}}, true};
        c.column.locked = true;
        add(c);
    }
    {
        Case c{"current other upstream, pooled", EMatrixMode::Current, Column(S), Cell(), {}, {{kCircleMask, kPurpleCircle}},
               true};
        c.column.upstream = X;
        c.column.poolReservations = true;
        add(c);
    }
    {
        Case c{"current restricted upstream", EMatrixMode::Current, Column(S), Cell(), {}, {{kCircleMask, kBlueYellowRing}},
               true};
        c.column.upstream = X;
        c.signals.restricted = {X};
        add(c);
    }
    {
        Case c{"current fed by the disconnect source: black circle", EMatrixMode::Current, Column(S), Cell(), {},
               {{kCircleMask, kNone}}, true};
        // A marker is still expected here, with a mask but kNone as its picture. That differs from
        // an empty marker list.
        c.column.disconnect = S;
        add(c);
    }
    {
        Case c{"current via another layer: diamond", EMatrixMode::Current, Column(S), Cell(false), {},
               {{kDiamondMask, kPurpleDiamond}}, false, true};
        // Off the layer but reachable: the frame goes, reachableMark is set, and the diamond mask
        // replaces the circle.
        c.cell.reachable = true;
        add(c);
    }
    {
        Case c{"current via, restricted target: frame, no diamond", EMatrixMode::Current, Column(S), Cell(false), {},
               {{kCircleMask, kBlueCircle}}, true};
        c.cell.reachable = true;
        // Restricting the target undoes the diamond of the case above and brings back circle and
        // frame, even though the cell is still off the layer.
        c.signals.restricted = {T};
        add(c);
    }
    {
        Case c{"current via, restricted source: frame, no diamond", EMatrixMode::Current, Column(S), Cell(false), {},
               {{kCircleMask, kBlueCircle}}, true};
        c.cell.reachable = true;
        // The same outcome is required when the source carries the restriction, so a rule that
        // looked at one end only would fail one of these two cases.
        c.signals.restricted = {S};
        add(c);
    }
    {
        Case c{"current via, locked: red through the diamond", EMatrixMode::Current, Column(S), Cell(false), {},
               {{kDiamondMask, kRedCircle}}, false, true};
        c.cell.reachable = true;
        c.column.locked = true;
        add(c);
    }
    {
        Case c{"current via, restricted other upstream: bordered diamond", EMatrixMode::Current, Column(S), Cell(false),
               {}, {{kDiamondMask, kYellowPurpleDiamond}}, false, true};
        c.cell.reachable = true;
        c.column.upstream = X;
        c.signals.restricted = {X};
        add(c);
    }
    {
        Case c{"current fed by the disconnect source, restricted upstream: yellow dot", EMatrixMode::Current, Column(S),
               Cell(), {}, {{kCircleMask, kYellowDot}}, true};
        c.column.disconnect = S;
        c.column.upstream = X;
        c.signals.restricted = {X};
        add(c);
    }
    {
        Case c{"current tie-line pool arrow", EMatrixMode::Current, Column(S), Cell(), {}, {{kArrowMask, kPurpleArrow}},
               true};
        // Here the target is the tie-line, in the next case the source. Either end is enough for
        // the arrow once pool reservations exist.
        c.signals.tieLines = {T};
        c.column.poolReservations = true;
        add(c);
    }
    {
        Case c{"current tie-line pool arrow locked", EMatrixMode::Current, Column(S), Cell(), {}, {{kArrowMask, kRedArrow}},
               true};
        c.signals.tieLines = {S};
        c.column.poolReservations = true;
        c.column.locked = true;
        add(c);
    }
    {
        Case c{"current tie-line with first GPI", EMatrixMode::Current, Column(S), Cell(), {}, {{kCircleMask, kRedCircle}},
               true};
        c.signals.tieLines = {T};
        c.column.firstGpiActive = true;
        add(c);
    }
    // --- Current: tie-line chains.
    {
        Case c{"current fed over a tie-line chain: split circle", EMatrixMode::Current, Column(X), Cell(), {},
               {{kCircleMask, kSplitCircle}}, true};
        c.signals.tieLines = {X, Y};
        // The column is fed by X, and following the sources gives X, Y, S. The walk ends at this
        // cell's source, so the cell counts as fed although the column's direct source is another
        // signal.
        c.signals.sources = {{X, Y}, {Y, S}};
        add(c);
    }
    {
        Case c{"current tie-line chain with a loop feeds nothing", EMatrixMode::Current, Column(X), Cell(), {}, {}, true};
        c.signals.tieLines = {X, Y, Z};
        // X, Y, Z and back to X never reaches S. A walk without a loop guard would hang here.
        c.signals.sources = {{X, Y}, {Y, Z}, {Z, X}};
        add(c);
    }
    {
        Case c{"current chain ends at a self source", EMatrixMode::Current, Column(X), Cell(), {}, {}, true};
        c.signals.tieLines = {X};
        // The shortest possible loop: X names itself as its source.
        c.signals.sources = {{X, X}};
        add(c);
    }
    // --- Current: not fed.
    {
        Case c{"current upstream, unrestricted: question", EMatrixMode::Current, Column(X), Cell(), {},
               {{kRingMask, kQuestion}}, true};
        c.column.upstream = S;
        add(c);
    }
    {
        Case c{"current virtual source, restricted target: yellow arrow", EMatrixMode::Current, Column(X), Cell(), {},
               {{kArrowMask, kYellowArrow}}, true};
        // S stands second, so a rule that read the first virtual source alone would miss it.
        c.column.virtualSources = {Y, S};
        c.signals.restricted = {T};
        add(c);
    }
    {
        Case c{"current upstream restricted, locked: red diamond", EMatrixMode::Current, Column(X), Cell(), {},
               {{kDiamondMask, kRedDiamond}}, true};
        c.column.upstream = S;
        // The lock turns the diamond red; the same facts without it expect yellow two cases
        // further down.
        c.column.locked = true;
        c.signals.restricted = {S};
        add(c);
    }
    {
        Case c{"current virtual source, restricted target, locked: red arrow", EMatrixMode::Current, Column(X), Cell(),
               {}, {{kArrowMask, kRedArrow}}, true};
        c.column.virtualSources = {S};
        c.column.locked = true;
        c.signals.restricted = {T};
        add(c);
    }
    {
        Case c{"current upstream restricted: yellow diamond", EMatrixMode::Current, Column(X), Cell(), {},
               {{kDiamondMask, kYellowDiamond}}, true};
        c.column.upstream = S;
        c.signals.restricted = {S};
        add(c);
    }
    {
        Case c{"current origin is the disconnect source, restricted upstream: ring and yellow dot", EMatrixMode::Current,
               Column(X), Cell(), {}, {{kRingMask, kGreyRing}, {kCircleMask, kYellowDot}}, true};
        c.column.disconnect = S;
        c.column.origin = S;
        c.column.upstream = Y;
        // S yields two markers: the ring as disconnect source and the circle as origin, where the
        // restricted upstream Y puts a yellow dot. The next case has no upstream and expects kNone
        // in the circle.
        c.signals.restricted = {Y};
        add(c);
    }
    {
        Case c{"current disconnect ring, then origin", EMatrixMode::Current, Column(X), Cell(), {},
               {{kRingMask, kGreyRing}, {kCircleMask, kNone}}, true};
        c.column.disconnect = S;
        c.column.origin = S;
        add(c);
    }
    {
        Case c{"current origin source: split circle", EMatrixMode::Current, Column(X), Cell(), {},
               {{kCircleMask, kSplitCircle}}, true};
        c.column.origin = S;
        add(c);
    }
    add({"current unrelated source", EMatrixMode::Current, Column(X), Cell(), {}, {}, true});
    // --- All modes: fill, empty slots, frame with text.
    {
        Case c{"inverted both: full, empty source slot draws nothing", EMatrixMode::Current, Column(S), Cell(), {}, {}};
        c.column.invertSwitching = true;
        c.cell.invertSwitching = true;
        // With the slot empty, the column's feed from S draws nothing and the frame is gone as
        // well.
        c.cell.source = 0;
        c.fill = EMatrixCellFill::HalfInversion;  // the missing source does not invert
        add(c);
    }
    {
        Case c{"inverted both", EMatrixMode::Layout, Column(), Cell(), {}, {}, true};
        c.column.invertSwitching = c.cell.invertSwitching = true;
        c.fill = EMatrixCellFill::FullInversion;
        add(c);
    }
    return cases;
}

TEST(MatrixCellRulesTest, EveryBranchOfTheClassifier)
{
    for (const Case& c : Cases())
    {
        const SMatrixCellLook look = ClassifyMatrixCell(c.mode, c.column, c.cell, c.signals);
        SCOPED_TRACE(c.name);
        // An ASSERT, because the loop below indexes both lists by the expected size and would
        // compare markers beyond look.markerCount if the counts differed. It ends the test, so
        // later cases do not run after such a mismatch.
        ASSERT_EQ(look.markerCount, static_cast<int>(c.markers.size()));
        for (size_t i = 0; i < c.markers.size(); ++i)
        {
            EXPECT_EQ(look.markers[i].mask, c.markers[i].mask) << i;
            EXPECT_EQ(look.markers[i].picture, c.markers[i].picture) << i;
        }
        EXPECT_EQ(look.frame, c.frame);
        EXPECT_EQ(look.reachableMark, c.reachableMark);
        EXPECT_EQ(look.fill, c.fill);
    }
}

TEST(MatrixCellRulesTest, InnerFrameOnlyForAFramedCrosspointWithText)
{
    FakeSignals none;
    SMatrixCellFacts cell = Cell();
    cell.node = cell.nodeHasText = true;
    EXPECT_TRUE(ClassifyMatrixCell(EMatrixMode::Layout, Column(), cell, none).innerFrame);
    // The layer flag is the one fact that changes between the two checks, so text on a crosspoint
    // is not enough for an inner frame.
    cell.onLayer = false;
    EXPECT_FALSE(ClassifyMatrixCell(EMatrixMode::Layout, Column(), cell, none).innerFrame);
}

// The lambdas capture the sets by value, so they stay valid after this function returns.
// rowsSelected comes from the same set as rowSelected because the two must agree. Slots all have a
// target and a source until a test replaces those predicates.
SMatrixSelection Selection(int columns, int rows, std::set<int> cols, std::set<int> selectedRows)
{
    SMatrixSelection s;
    s.columns = columns;
    s.rows = rows;
    s.columnSelected = [cols](int c) { return cols.count(c) != 0; };
    s.rowSelected = [selectedRows](int r) { return selectedRows.count(r) != 0; };
    s.hasTarget = [](int) { return true; };
    s.hasSource = [](int) { return true; };
    s.rowsSelected = !selectedRows.empty();
    return s;
}

// Targets are taken from the clicked column onwards, wrapping at the edge, and sources repeat when
// they run out. Targets 1, 2, 3 with rows 2, 4 get 2, 4, 2. With ctrl and rows 0, 2, 4 the walk
// from row 0 goes backwards and wraps, giving 0, 4, 2.
TEST(MatrixCellRulesTest, DistributionHandsTheSelectedSourcesToTheSelectedTargets)
{
    using Pairs = std::vector<std::pair<int, int>>;
    struct DCase
    {
        const char* name;
        SMatrixSelection selection;
        int column, row;
        bool ctrl;
        Pairs expected;
    };
    const DCase cases[] = {
        {"three targets, two sources: the third gets the first", Selection(6, 6, {1, 2, 3}, {2, 4}), 1, 2, false,
         {{1, 2}, {2, 4}, {3, 2}}},
        {"ctrl reverses the sources", Selection(6, 6, {1, 2, 3}, {0, 2, 4}), 1, 0, true, {{1, 0}, {2, 4}, {3, 2}}},
        {"forward with three sources", Selection(6, 6, {1, 2, 3}, {0, 2, 4}), 1, 0, false, {{1, 0}, {2, 2}, {3, 4}}},
        {"targets wrap from the clicked column", Selection(4, 4, {0, 3}, {}), 3, 1, false, {{3, 1}, {0, 1}}},
        {"no source selection: one row for all", Selection(5, 5, {0, 2}, {}), 0, 3, false, {{0, 3}, {2, 3}}},
        {"click outside the grid", Selection(3, 3, {0}, {}), 3, 0, false, {}},
    };
    for (const DCase& c : cases)
        EXPECT_EQ(DistributeMatrixClick(c.selection, c.column, c.row, c.ctrl), c.expected) << c.name;

    // Column 1 is selected yet holds no target, so it yields no pair.
    SMatrixSelection gaps = Selection(4, 4, {0, 1, 2}, {});
    gaps.hasTarget = [](int c) { return c != 1; };
    EXPECT_EQ(DistributeMatrixClick(gaps, 0, 0, false), (Pairs{{0, 0}, {2, 0}})) << "empty target slot passed over";
}

// The rows from press to cursor form a cycle that starts at the pressed row. Rows 5 to 6 with four
// targets give 5, 6, 5, 6, and dragging up from 5 gives 5, then 4. A cursor at row 7 of a
// three-row grid counts as row 2, so a press on row 1 gives 1, 2, 1.
TEST(MatrixCellRulesTest, ADragConnectsTheSelectedTargetsDownTheDraggedRows)
{
    using Pairs = std::vector<std::pair<int, int>>;
    const struct
    {
        const char* name;
        SMatrixSelection selection;
        int column, pressRow, currentRow;
        Pairs expected;
    } cases[] = {
        {"down three rows", Selection(6, 8, {1, 2, 3}, {}), 1, 2, 4, {{1, 2}, {2, 3}, {3, 4}}},
        {"restarts at the pressed row", Selection(6, 8, {0, 1, 2, 3}, {}), 0, 5, 6, {{0, 5}, {1, 6}, {2, 5}, {3, 6}}},
        {"upwards", Selection(6, 8, {2, 3}, {}), 2, 5, 3, {{2, 5}, {3, 4}}},
        {"columns wrap", Selection(4, 8, {0, 3}, {}), 3, 0, 1, {{3, 0}, {0, 1}}},
        {"the cursor beyond the last row", Selection(3, 3, {0, 1, 2}, {}), 0, 1, 7, {{0, 1}, {1, 2}, {2, 1}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DistributeMatrixDrag(c.selection, c.column, c.pressRow, c.currentRow), c.expected) << c.name;

    SMatrixSelection gaps = Selection(4, 8, {0, 1, 2}, {});
    // Of rows 2 to 4 only 2 and 4 have a source, so three targets get 2, 4, 2. The empty row does
    // not cost a target its turn.
    gaps.hasSource = [](int r) { return r != 3; };
    EXPECT_EQ(DistributeMatrixDrag(gaps, 0, 2, 4), (Pairs{{0, 2}, {1, 4}, {2, 2}})) << "a row without a source is passed over";
    // With no usable row the result must be empty, and the search for the next row has to end.
    gaps.hasSource = [](int) { return false; };
    EXPECT_TRUE(DistributeMatrixDrag(gaps, 0, 2, 4).empty());
}

}  // namespace matrix_cell_rules_test
