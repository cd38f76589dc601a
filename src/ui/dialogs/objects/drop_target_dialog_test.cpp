/*
 * Checks the drag routing at two levels. The first two tests run the router over fake children
 * that log each notification, so the exact order of begin, enter, over, leave, drop and end can be
 * compared. The last one puts real drop buttons on a real page and checks tints, hover child and
 * taken components. The Alt tests share the editor's global drag list, which the fixture empties
 * afterwards.
 */
#include "ui/dialogs/objects/drop_target_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <map>
#include <string>

#include "app/editor/editor_test_support.h"
#include "document/drag_components.h"
#include "model/model_test_support.h"
#include "ui/controls/component_drop.h"

namespace drop_target_dialog_test {

/// Children on a line: each a name, an x range and whether it is a drop button; every
/// notification is logged as "<what> <name>".
class CFakeChildren final : public IDropChildren
{
public:
    // The range takes in left but not right, so x = 10 belongs to A and not to the label. The
    // effect is what DragOver answers for the child.
    struct SChild
    {
        std::string name;
        int left, right;
        bool button;
        uint32_t effect;
    };
    explicit CFakeChildren(std::vector<SChild> children) : m_Children(std::move(children)) {}

    std::vector<Child> Children() const override
    {
        std::vector<Child> all;
        // The handles are addresses of the vector's elements, so the vector must not change while
        // a router holds one as its hover child.
        for (const SChild& c : m_Children)
            all.push_back(&c);
        return all;
    }
    Child ChildAt(int x, int) const override
    {
        for (const SChild& c : m_Children)
            if (x >= c.left && x < c.right)
                return &c;
        return nullptr;
    }
    bool IsDropChild(Child child) const override { return Of(child).button; }
    void DragBegin(Child child) override { Log("begin", child); }
    void DragEnter(Child child) override { Log("enter", child); }
    uint32_t DragOver(Child child) override
    {
        Log("over", child);
        return Of(child).effect;
    }
    void Drop(Child child, uint32_t effect) override
    {
        Log((effect & kDragEffectAltDrop) ? "altdrop" : "drop", child);
        // Stands in for a real button that took the component: without the removal the second
        // press would find the first signal still at the head of the list.
        if (effect & kDragEffectAltDrop)
            RemoveDragComponent(GetFirstDragComponent());
    }
    void DragLeave(Child child) override { Log("leave", child); }
    void DragEnd(Child child) override { Log("end", child); }

    std::vector<std::string> log;

private:
    static const SChild& Of(Child child) { return *static_cast<const SChild*>(child); }
    void Log(const char* what, Child child) { log.push_back(std::string(what) + " " + Of(child).name); }
    std::vector<SChild> m_Children;
};

/// A label at 0..10, drop buttons A at 10..20 and B at 20..30; nothing beyond.
CFakeChildren MakeRow()
{
    return CFakeChildren({{"label", 0, 10, false, 0}, {"A", 10, 20, true, 4}, {"B", 20, 30, true, 4}});
}

using Log = std::vector<std::string>;

TEST(DropTargetRouter, TheDragFollowsThePointerFromChildToChild)
{
    struct Case
    {
        const char* name;
        std::vector<int> overs;  // x of each drag-over
        int dropAt;              // x of the drop, -1: leave instead
        Log log;                 // after the begin walk
        uint32_t lastEffect;
    };
    const Case cases[] = {
        {"a static text yields no effect and is told nothing", {5}, -1, {"end A", "end B"}, 0},
        {"from one button straight to another: leave before enter", {15, 25}, -1,
         {"enter A", "over A", "leave A", "enter B", "over B", "end A", "end B"}, 4},
        {"a drop reaches only the button under it", {25}, 25, {"enter B", "over B", "drop B", "end A", "end B"}, 4},
        {"a drop off the last hover child delivers nothing and still ends the drag", {15}, 25,
         {"enter A", "over A", "end A", "end B"}, 4},
        {"outside every child: nothing", {40}, 40, {"end A", "end B"}, 0},
    };
    for (const Case& c : cases)
    {
        CFakeChildren children = MakeRow();
        CDropTargetRouter router(children, false);
        // The begin walk skips the label and gives no effect, whatever is under the pointer.
        EXPECT_EQ(router.OnDragEnter(), 0u) << c.name;
        EXPECT_EQ(children.log, (Log{"begin A", "begin B"})) << c.name;
        // Cleared so that the case's log holds just what the drag-overs and the drop or leave add.
        children.log.clear();
        uint32_t effect = 0;
        // The effect of the last drag-over counts: for {15, 25} that is B's 4, for {5} the label's
        // 0.
        for (int x : c.overs)
            effect = router.OnDragOver(0, x, 0);
        EXPECT_EQ(effect, c.lastEffect) << c.name;
        // False even when B takes the drop. With a hover at 15 and a drop at 25 the router finds B
        // while A is the hover child, so no drop is logged.
        if (c.dropAt >= 0)
            EXPECT_FALSE(router.OnDrop(4, c.dropAt, 0)) << c.name;
        else
            router.OnDragLeave();
        EXPECT_EQ(children.log, c.log) << c.name;
        EXPECT_EQ(router.HoverChild(), nullptr) << c.name;
    }
}

class DropTargetAltTest : public model_test::SignalFixture<CmSignal>
{
protected:
    // Runs before the base fixture is destroyed, so the global list holds no entries of this test
    // by then, even after a failed expectation.
    ~DropTargetAltTest() override { ClearDragComponents(); }
};

// On a page Alt drops the first dragged component at once, once per press; the dialog form has
// no such step.
TEST_F(DropTargetAltTest, AltDropsOnePerPressOnAPageOnly)
{
    CmSignal* first = MakeSignal("CAM 1");
    CmSignal* second = MakeSignal("CAM 2");
    struct SStep
    {
        uint32_t keys;
        int x;
    };
    // Alt pressed over A, held, released, pressed again over B, held.
    const std::vector<SStep> steps = {{0, 15}, {kDragKeyAlt, 15}, {kDragKeyAlt, 15}, {0, 15},
                                      {0, 25}, {kDragKeyAlt, 25}, {kDragKeyAlt, 25}};
    // The same steps run in both forms, each pass starting with two fresh entries in the drag
    // list.
    for (bool page : {true, false})
    {
        ClearDragComponents();
        AddDragComponent(first, 1);
        AddDragComponent(second, 1);
        CFakeChildren children = MakeRow();
        CDropTargetRouter router(children, page);
        // Stays -1 if the drag callback never runs, which fails both expected counts.
        int left = -1;
        DoDragComponents(kDropEffectLink, [&](uint32_t) {
            router.OnDragEnter();
            for (const SStep& step : steps)
                router.OnDragOver(step.keys, step.x, 0);
            left = GetDragComponentCount();
            return 0u;
        });
        int altDrops = 0;
        for (const std::string& line : children.log)
            altDrops += line.starts_with("altdrop");
        // Alt goes down twice in the steps, and the held repeats add nothing: the page drops 2 and
        // leaves 2 - 2 = 0 entries, the dialog drops 0 and leaves 2.
        EXPECT_EQ(altDrops, page ? 2 : 0) << (page ? "page" : "dialog");
        EXPECT_EQ(left, page ? 0 : 2);
        if (page)
        {
            // Each Alt drop ends the hover and runs the begin walk again.
            const Log expected = {"begin A", "begin B", "enter A", "over A", "over A", "altdrop A", "end A", "end B",
                                  "begin A", "begin B", "enter A", "over A", "over A", "leave A",
                                  "enter B", "over B", "over B", "altdrop B", "end A", "end B", "begin A",
                                  "begin B", "enter B", "over B"};
            // The "enter A" after "altdrop A" comes from the step that still holds Alt: the drop
            // cleared the hover child, so the same button is entered anew. Moving to B later logs
            // "leave A" first, as A is the hover child again.
            EXPECT_EQ(children.log, expected);
        }
    }
}

// The real page with real drop buttons: the button under the pointer tints, takes the first
// dragged signal with Alt, and the next press gives the next signal to the next button.
TEST_F(DropTargetAltTest, ThePageHandsTheDragListToItsDropButtons)
{
    // Qt widgets need an application object, so this comes before the page is made.
    editor_test::App();
    CmSignal* first = MakeSignal("CAM 1");
    CmSignal* second = MakeSignal("CAM 2");
    CPropertyPageDropTarget page;
    page.resize(300, 100);
    auto* label = new QLabel("Signal:", &page);
    label->setGeometry(5, 10, 60, 20);
    auto* a = new CControl_ComponentDrop(&page);
    a->setGeometry(70, 10, 200, 22);
    auto* b = new CControl_ComponentDrop(&page);
    b->setGeometry(70, 50, 200, 22);
    for (CControl_ComponentDrop* button : {a, b})
        button->Rules().AcceptClass(CmSignal::GetThisClass());
    page.show();
    AddDragComponent(first, 1);
    AddDragComponent(second, 1);
    DoDragComponents(kDropEffectLink, [&](uint32_t) {

    // The pointer is over the label, yet both buttons tint: the begin walk reaches every drop
    // button of the page.
    EXPECT_EQ(page.OnDragEnter(nullptr, {}, QPoint(10, 15)), 0u);
    EXPECT_EQ(a->GetTint(), EDropTint::Accept);
    EXPECT_EQ(b->GetTint(), EDropTint::Accept);
    EXPECT_EQ(page.OnDragOver(nullptr, {}, QPoint(10, 15)), 0u) << "over the label";
    // A child that takes no drops still becomes the hover child; it just gets no notifications.
    EXPECT_EQ(page.HoverChild(), label);
    // The point (100, 20) lies in A, which spans x 70 to 270 and y 10 to 32.
    EXPECT_EQ(page.OnDragOver(nullptr, {}, QPoint(100, 20)), kDropEffectLink);
    EXPECT_EQ(page.HoverChild(), a);
    page.OnDragOver(nullptr, Qt::AltModifier, QPoint(100, 20));
    // The repeat belongs to the same press, so the count falls from 2 to 1 and no further.
    page.OnDragOver(nullptr, Qt::AltModifier, QPoint(100, 20));
    EXPECT_EQ(a->GetComponent(), first);
    EXPECT_EQ(GetDragComponentCount(), 1);
    // A drag-over without Alt ends the press; without it the next Alt would count as still held
    // and B would get nothing.
    page.OnDragOver(nullptr, {}, QPoint(100, 60));
    page.OnDragOver(nullptr, Qt::AltModifier, QPoint(100, 60));
    EXPECT_EQ(b->GetComponent(), second);
    EXPECT_EQ(a->GetComponent(), first) << "a drop reaches no sibling";
    // The leave clears the tints and the hover child, which the begin walk and the drag-over after
    // each Alt drop had set again.
    page.OnDragLeave();
    EXPECT_EQ(a->GetTint(), EDropTint::None);
    EXPECT_EQ(page.HoverChild(), nullptr);
        return 0u;
    });
    // Empties the buttons before the page and the fixture are destroyed.
    for (CControl_ComponentDrop* button : {a, b})
        button->SetComponent(nullptr, 0);
    editor_test::Drain();
}

}  // namespace drop_target_dialog_test
