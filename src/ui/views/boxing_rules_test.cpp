/*
 * Checks the boxing rules against real model objects and without a window. The label and drop
 * tests run independent tables of cases, while the rename test builds one matrix with two spaces
 * and works through its table in sequence, so its rows must not be reordered.
 */
#include "ui/views/boxing_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/matrix.h"
#include "storage/boxing.h"

namespace boxing_rules_test {

TEST(BoxingRulesTest, EditedLabelsAreTrimmedAndBlanksCollapsed)
{
    // Text made of nothing but blanks comes out empty, the same as no text.
    const std::pair<const char*, const char*> cases[] = {
        {"  Studio   A  ", "Studio A"}, {"Studio A", "Studio A"}, {"", ""}, {"   ", ""}, {"A  B  C", "A B C"}};
    for (const auto& [typed, taken] : cases)
        EXPECT_EQ(CleanBoxingLabel(typed), taken) << '"' << typed << '"';
}

TEST(BoxingRulesTest, RenamesClashingWithASiblingAreRefused)
{
    CMatrix root;
    CBoxing_Core& core = *GetBoxingCore(root);
    CBoxing_Space* first = core.AddSpace();
    CBoxing_Space* second = core.AddSpace();
    EXPECT_EQ(first->GetName(), "New Space");
    EXPECT_EQ(second->GetName(), "New Space 1");
    CBoxing_Box* a = first->AddBox();
    CBoxing_Box* b = first->AddBox();
    CBoxing_Box* other = second->AddBox();
    EXPECT_EQ(a->GetName(), "New Box");
    EXPECT_EQ(b->GetName(), "New Box 1");
    // In order: each case sees the names the ones before it left.
    struct Case
    {
        const char* what;
        // Both members are callables so that the rename runs inside the loop and the name is read
        // after it, not while the table is being built.
        std::function<bool()> rename;
        std::function<std::string()> name;
        bool renamed;
        const char* after;
    };
    const auto spaceName = [](CBoxing_Space* s) { return [s] { return s->GetName(); }; };
    const auto boxName = [](CBoxing_Box* x) { return [x] { return x->GetName(); }; };
    // The first row differs from "New Space 1" in case and in blanks and is still refused, so the
    // lookup must ignore both. A space given the name it already has passes the sibling check, yet
    // the result is false because nothing changed.
    const Case cases[] = {
        {"space to the other space's name", [&] { return RenameBoxingSpace(core, *first, " new  space 1"); },
         spaceName(first), false, "New Space"},
        {"space to its own name", [&] { return RenameBoxingSpace(core, *first, "New Space"); }, spaceName(first), false,
         "New Space"},
        {"space to a free name", [&] { return RenameBoxingSpace(core, *first, "Studios"); }, spaceName(first), true,
         "Studios"},
        {"box to its sibling's name", [&] { return RenameBoxingBox(*b, "NEW BOX"); }, boxName(b), false, "New Box 1"},
        {"box to a box name of another space", [&] { return RenameBoxingBox(*other, "New Box 1"); }, boxName(other), true,
         "New Box 1"},
        {"box to a free name", [&] { return RenameBoxingBox(*a, "Studio A"); }, boxName(a), true, "Studio A"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.rename(), c.renamed) << c.what;
        EXPECT_EQ(c.name(), c.after) << c.what;
    }
}

TEST(BoxingRulesTest, DropsFillTheColumnsFromTheHitOneInDisplayOrder)
{
    CMatrix root;
    CBoxing_Space* space = GetBoxingCore(root)->AddSpace();
    std::vector<CBoxing_Box*> boxes;
    for (int i = 0; i < 4; ++i)
        boxes.push_back(space->AddBox());  // columns 2 to 5
    CBoxing_Box* const none = nullptr;
    struct Case
    {
        const char* what;
        std::vector<int> order;
        int hit;
        size_t count;
        std::vector<CBoxing_Box*> expected;
    };
    // In the fifth case the visible order from column 3 on is 3, 1, 2: the description column
    // takes the second component and has no box, so the third one lands on box 0. A column without
    // a box uses up its component instead of being skipped.
    const Case cases[] = {
        {"three on the second box", {0, 1, 2, 3, 4, 5}, 3, 3, {boxes[1], boxes[2], boxes[3]}},
        {"beyond the last column", {0, 1, 2, 3, 4, 5}, 4, 3, {boxes[2], boxes[3], none}},
        {"after a column move", {0, 1, 2, 3, 5, 4}, 3, 3, {boxes[1], boxes[3], boxes[2]}},
        {"the description column", {0, 1, 2, 3, 4, 5}, 1, 2, {none, none}},
        {"a box column moved left of the description", {0, 3, 1, 2, 4, 5}, 3, 3, {boxes[1], none, boxes[0]}},
        {"no such column", {0, 1, 2, 3, 4, 5}, 9, 1, {none}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BoxesForMappingDrop(boxes, c.order, c.hit, c.count), c.expected) << c.what;
    // Four boxes occupy columns 2 to 5, so 0 and 6 lie just outside the boxes on either side: 2 -
    // 2 gives box 0, and 6 - 2 = 4 equals the size.
    EXPECT_EQ(BoxOfMappingColumn(boxes, 0), nullptr);
    EXPECT_EQ(BoxOfMappingColumn(boxes, 2), boxes[0]);
    EXPECT_EQ(BoxOfMappingColumn(boxes, 6), nullptr);
}

}  // namespace boxing_rules_test
