#include "panels/runtime/panel_scope_data.h"

#include <gtest/gtest.h>

#include "model/view_information.h"
#include "panels/runtime/panel_runtime_test_support.h"

namespace panel_scope_data_test {

using panel_runtime_test::ContextFixture;

class ScopeDataTest : public ContextFixture
{
protected:
    /// `count` keys of a panel registered in `data`.
    std::vector<CPanel_Button*> Register(CPanel_ScopeData& data, int count)
    {
        CPanel* panel = MakePanel(count);
        std::vector<CPanel_Button*> keys;
        for (int i = 0; i < count; ++i)
        {
            keys.push_back(Key(panel, i));
            data.AddKey(nullptr, keys.back());
        }
        return keys;
    }
    static std::vector<int32_t> Contents(CPanel_ScopeData& data, const std::vector<CPanel_Button*>& keys, int32_t length)
    {
        std::vector<int32_t> shown;
        for (CPanel_Button* key : keys)
            shown.push_back(data.GetSlotContent(key, length));
        return shown;
    }
};

TEST_F(ScopeDataTest, EightKeysPageThroughTwentyEntries)
{
    CPanel_ScopeData data;
    const auto keys = Register(data, 8);
    EXPECT_EQ(Contents(data, keys, 20), std::vector<int32_t>({0, 1, 2, 3, 4, 5, 6, -3}));
    ASSERT_TRUE(data.ScrollForward(20));
    EXPECT_EQ(data.GetOffset(), 7);
    EXPECT_EQ(Contents(data, keys, 20), std::vector<int32_t>({-2, 7, 8, 9, 10, 11, 12, -3}));
    ASSERT_TRUE(data.ScrollForward(20));
    EXPECT_EQ(data.GetOffset(), 13);
    EXPECT_EQ(Contents(data, keys, 20), std::vector<int32_t>({-2, 13, 14, 15, 16, 17, 18, 19}));
    ASSERT_TRUE(data.ScrollBack(20));
    EXPECT_EQ(data.GetOffset(), 7);
    ASSERT_TRUE(data.ScrollBack(20));
    EXPECT_EQ(data.GetOffset(), 0);
    EXPECT_FALSE(data.ScrollBack(20));
    EXPECT_EQ(data.GetOffset(), 0);
}

TEST_F(ScopeDataTest, GroupsOfOneToThreeKeys)
{
    {
        CPanel_ScopeData one;
        const auto keys = Register(one, 1);
        EXPECT_EQ(Contents(one, keys, 5), std::vector<int32_t>({-4}));
        for (int32_t expected : {1, 2, 3, 4, 0})
        {
            one.ScrollForward(5);
            EXPECT_EQ(one.GetOffset(), expected);
        }
    }
    {
        CPanel_ScopeData two;
        const auto keys = Register(two, 2);
        EXPECT_EQ(Contents(two, keys, 100), std::vector<int32_t>({-2, -3}));
        for (int32_t expected : {1, 2, 3, 0})
        {
            two.ScrollForward(4);
            EXPECT_EQ(two.GetOffset(), expected);
        }
        two.ScrollBack(4);
        EXPECT_EQ(two.GetOffset(), 3);
    }
    {
        CPanel_ScopeData three;
        const auto keys = Register(three, 3);
        EXPECT_EQ(Contents(three, keys, 3), std::vector<int32_t>({0, 1, 2}));
        EXPECT_EQ(Contents(three, keys, 4), std::vector<int32_t>({0, 1, -3}));
    }
}

TEST_F(ScopeDataTest, AChangedKeyCountStartsAgainAndTheStatusKeyHasNoPosition)
{
    CPanel_ScopeData data;
    auto keys = Register(data, 4);
    EXPECT_EQ(data.GetSlotContent(keys[0], 10), 0);
    data.ScrollForward(10);
    ASSERT_EQ(data.GetOffset(), 3);
    EXPECT_EQ(data.GetSlotContent(keys[0], 10), -2);
    CPanel* more = MakePanel(1, 1, 2);
    keys.push_back(Key(more, 0));
    data.AddKey(nullptr, keys.back());
    EXPECT_EQ(data.GetSlotContent(keys[0], 10), 0);
    EXPECT_EQ(data.GetOffset(), 0);

    CPanel_ScopeData_MultiTarget multi;
    CPanel* panel = MakePanel(2, 1, 3);
    Key(panel, 0)->SetParameter(0x80000000u);
    multi.AddKey(nullptr, Key(panel, 0));
    multi.AddKey(nullptr, Key(panel, 1));
    EXPECT_EQ(multi.GetCount(), 1);
    EXPECT_EQ(multi.GetSlotContent(Key(panel, 0), 5), -1);
    EXPECT_EQ(multi.GetSlotContent(Key(panel, 1), 5), -4);
    EXPECT_EQ(Key(panel, 0)->GetMultiTargetScope(), &multi);

    // A key going away leaves the group; the object going away leaves its keys.
    {
        CPanel_ScopeData gone;
        gone.AddKey(nullptr, Key(panel, 1));
    }
    EXPECT_EQ(Key(panel, 1)->GetScopeData(), nullptr);
    EXPECT_EQ(Key(panel, 1)->GetScopePosition(), -1);
}

TEST_F(ScopeDataTest, OneRotationKeyStepsThroughTheViewsSourcesTakingEach)
{
    CMatrix_ViewInformation view(m_Layer, 5, 0);
    for (int i = 0; i < 5; ++i)
        view.SetSource(i, Source(i));
    CPanel* panel = MakePanel(2);
    SetKey(panel, 0, eeKey_RotateSource, &view);
    SetKey(panel, 1, eeKey_Target, Target(0));
    CPanel_Context* context = panel->GetContext();
    Tap(context, 1);
    for (int expected : {1, 2, 3, 4, 0, 1})
    {
        Tap(context, 0);
        ASSERT_FALSE(Connects().empty());
        EXPECT_EQ(Connects().back().source, Source(expected));
    }

    // Five target-rotation keys over ten targets: keys 0..3 show targets 0..3, key 4 pages.
    CMatrix_ViewInformation targets(m_Layer, 0, 10);
    for (int i = 0; i < 10; ++i)
        targets.SetTarget(i, Target(i));
    CPanel* wide = MakePanel(5, 1, 2);
    for (int i = 0; i < 5; ++i)
        SetKey(wide, i, eeKey_RotateTargets, &targets);
    CPanel_Context* other = wide->GetContext();
    Tap(other, 2);
    EXPECT_EQ(other->GetTarget(0), Target(2));
    Tap(other, 4);  // pages forward: offset 4, no target chosen by paging
    EXPECT_EQ(other->GetTarget(0), Target(2));
    Tap(other, 1);
    EXPECT_EQ(other->GetTarget(0), Target(4));
    for (int i = 0; i < 5; ++i)
        Key(wide, i)->SetAttachedComponent(nullptr);
    Key(panel, 0)->SetAttachedComponent(nullptr);
}

}  // namespace panel_scope_data_test
