#include "panels/link/panel_link.h"

#include <gtest/gtest.h>

#include "model/layer.h"
#include "model/signal.h"
#include "panels/link/panel_link_tags.h"
#include "panels/link/panel_link_test_support.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_runtime_services.h"
#include "timing/count_timer.h"

namespace panel_link_render_test {

using panel_link_test::SimulatedPanel;
using panel_link_test::SRender;
using Link = CSerial_S101_Slave_tqzPanel;

/// A panel "Desk" (number 1) of target keys for "Out 1" and "Out 2" (slots 0, 1), a TAKE key
/// (2) and a general key (3), six slots, in a configuration with a layer of four sources and
/// targets.
class PanelRenderTest : public panel_link_test::PanelLinkFixture
{
protected:
    void SetUp() override
    {
        PanelLinkFixture::SetUp();
        MakeLayer(4);
        m_Panel = MakePanel(1, "Desk", 6);
        SetKey(0, eeKey_Target, m_Targets[0]);
        SetKey(1, eeKey_Target, m_Targets[1]);
        SetKey(2, eeKey_Take);
        SetKey(3, eeKey_Generic);
    }
    CPanel_Button* SetKey(int32_t slot, int32_t function, CMatrix_Component* attachment = nullptr)
    {
        return PanelLinkFixture::SetKey(m_Panel, slot, function, attachment);
    }
    Link* Start() { return StartLink(); }
    /// The last render message that holds the panel node.
    SRender LastPanelRender() const
    {
        const std::vector<SRender> renders = m_Device.Renders();
        for (auto it = renders.rbegin(); it != renders.rend(); ++it)
            if (it->Find(0x1000))
                return *it;
        ADD_FAILURE() << "no panel render";
        return {};
    }

    CPanel* m_Panel = nullptr;
};

TEST_F(PanelRenderTest, TheFirstPassSendsEveryKeyInFullAndAnUnchangedPassSendsNothing)
{
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->GetLinkState(), Link::eeLinkRunning);
    ASSERT_GE(m_Device.RenderCount(), 2u);
    const SRender full = LastPanelRender();
    for (int32_t slot = 0; slot < 4; ++slot)
    {
        const panel_link_test::SElement* key = full.KeyNode(slot);
        ASSERT_NE(key, nullptr) << slot;
        const std::vector<uint16_t> tags = full.ChildTags(*key);
        for (uint16_t tag : {0x2102, 0x1034, 0x2101, 0x2012, 0x210D, 0x210E, 0x210F, 0x2103, 0x2115, 0x219D, 0x2111,
                             0x2112, 0x2113, 0x2114, 0x2110, 0x2156})
            EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << slot << " lacks " << std::hex << tag;
    }
    const panel_link_test::SElement* take = full.KeyNode(2);
    const panel_link_test::SElement* cls = full.Find(0x2115, take);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->Text(), "dim") << "TAKE without a target";
    ASSERT_NE(full.Find(0x1002), nullptr) << "the keys stand in their scope's node";
    EXPECT_EQ(full.KeyNode(2)->parent, static_cast<int>(full.Find(0x1002)->index));
    ASSERT_NE(full.KeyNode(4), nullptr) << "a slot without key is sent blank";
    EXPECT_EQ(full.ChildTags(*full.KeyNode(4)), std::vector<uint16_t>{0x2102});

    const size_t count = m_Device.RenderCount();
    Run(500, &m_Device.Device());
    EXPECT_EQ(m_Device.RenderCount(), count) << "an unchanged pass sends nothing";
}

TEST_F(PanelRenderTest, APressSendsOnlyTheKeysItChangedAndAClassChangeOnlyTheClass)
{
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    size_t seen = m_Device.RenderCount();
    m_Device.Press(0);
    m_Device.Release(0);
    ASSERT_TRUE(NextRender(seen));
    Run(200, &m_Device.Device());
    const std::vector<SRender> renders = m_Device.Renders();
    const SRender* changed = nullptr;
    for (const SRender& render : renders)
        if (render.KeyNode(0))
            changed = &render;
    ASSERT_NE(changed, nullptr);
    const panel_link_test::SElement* key = changed->KeyNode(0);
    EXPECT_EQ(changed->ChildTags(*key), (std::vector<uint16_t>{0x2102, 0x1034, 0x2101, 0x2115, 0x219D}));
    EXPECT_EQ(changed->Find(0x2115, key)->Text(), "selected");
    EXPECT_EQ(changed->KeyNode(1), nullptr) << "an unchanged key is not sent";
    EXPECT_EQ(changed->KeyNode(3), nullptr);
    EXPECT_EQ(changed->KeyNode(4), nullptr) << "a blank slot is sent once";
}

TEST_F(PanelRenderTest, TextLayoutsAreAnnouncedOnceAndAgainAfterThePanelLostItsState)
{
    m_Panel->SetSoftPanelRendersLabels(true);
    m_Panel->GetItem(0)->GetOrCreateKey(0)->SetSelector(1);  // the lock display
    m_Panel->GetItem(1)->GetOrCreateKey(0)->SetSelector(1);
    SetKey(4, eeKey_Target, m_Targets[2])->SetSelector(1);
    ASSERT_TRUE(m_Targets[0]->Lock(1, m_Panel, false, false, false));
    ASSERT_TRUE(m_Targets[0]->IsLocked());
    Link* link = Start();
    ASSERT_NE(link, nullptr);
    const SRender full = LastPanelRender();
    const auto layoutOf = [&](int32_t slot) -> std::pair<int64_t, std::string> {
        const panel_link_test::SElement* definition = full.Find(0x21A5, full.KeyNode(slot));
        if (!definition)
            return {-1, ""};
        const panel_link_test::SElement* markup = full.Find(0x21A7, definition);
        return {static_cast<int64_t>(definition->NodeValue() & 0xFFFFFFFF), markup ? markup->Text() : ""};
    };
    EXPECT_EQ(layoutOf(0).first, 1) << "\"ST-L\" first, for the locked target";
    EXPECT_NE(layoutOf(0).second.find("invert=\"true\""), std::string::npos);
    EXPECT_EQ(layoutOf(1).first, 2) << "then \"ST\"";
    EXPECT_NE(layoutOf(1).second.find("\u25BC"), std::string::npos);
    EXPECT_EQ(layoutOf(4).first, -1) << "a layout already announced is only referred to";
    ASSERT_NE(full.Find(0x21A6, full.KeyNode(4)), nullptr);
    EXPECT_EQ(full.Find(0x21A6, full.KeyNode(4))->Number(), 2);
    const panel_link_test::SElement* text = full.Find(0x21A8, full.KeyNode(0));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Text(), "\nOut 1\nL: Desk") << "no origin source; the target; the lock holder";

    // The panel restarts (online again): it has no layouts, so they are announced again.
    link->OnOnline();
    size_t seen = m_Device.RenderCount();
    ASSERT_TRUE(NextRender(seen));
    const SRender again = LastPanelRender();
    EXPECT_NE(again.Find(0x21A5, again.KeyNode(0)), nullptr);
}

TEST_F(PanelRenderTest, TimerKeysGoOutAfterEveryWorkingPassWithTheirFormat)
{
    auto* timer = new CTimer(&Root().GetCommissioner());
    timer->SetName("Show");
    CPanel_Button* key = SetKey(5, eeKey_Timer, timer);
    key->SetParameter(0x210);
    ASSERT_NE(Start(), nullptr);
    const std::vector<SRender> renders = m_Device.Renders();
    const SRender* message = nullptr;
    for (const SRender& render : renders)
        if (render.Find(0x201B) && render.Find(0x201C))
            message = &render;
    ASSERT_NE(message, nullptr);
    const panel_link_test::SElement* node = message->Find(0x201C);
    EXPECT_EQ(node->NodeValue(), timer->GetRsn().GetValue());
    ASSERT_NE(message->Find(0x2118, node), nullptr);
    EXPECT_EQ(message->Find(0x2118, node)->Text(), "SSS");
    ASSERT_NE(message->Find(0x2153, node), nullptr);
    EXPECT_EQ(message->Find(0x2153, node)->Number(), -10);
    EXPECT_TRUE(message->Find(0x2150, node)->payload.empty()) << "not running";
    const SRender panelRender = LastPanelRender();
    const panel_link_test::SElement* cls = panelRender.Find(0x2115, panelRender.KeyNode(5));
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->Text(), "") << "a stopped timer";

    const struct
    {
        uint64_t parameter;
        const char* format;
    } formats[] = {{0x100, "MMSS"}, {0x200, "SSS"}, {0x000, "HHMMSS"}, {0x300, "HHMMSS"}};
    for (const auto& c : formats)
    {
        key->SetParameter(c.parameter);
        size_t seen = m_Device.RenderCount();
        m_Panel->GetContext()->BumpChangeCount();
        ASSERT_TRUE(NextRender(seen));
        Run(100, &m_Device.Device());
        const std::vector<SRender> now = m_Device.Renders();
        const SRender& last = now.back();
        ASSERT_NE(last.Find(0x2118), nullptr);
        EXPECT_EQ(last.Find(0x2118)->Text(), c.format) << std::hex << c.parameter;
        EXPECT_EQ(last.Find(0x2153) != nullptr, (c.parameter & 0x10) != 0);
    }
}

TEST(PanelLinkLockText, TheLockBitsBecomeLettersAndTheHolder)
{
    const struct
    {
        int32_t bits;
        const char* holder;
        const char* text;
    } cases[] = {
        {0, "", ""}, {1, "", "L"}, {1, "Desk", "L:Desk"}, {6, "", "P,U"}, {7, "Desk", "L:Desk,P,U"}, {8, "x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Link::FormatLockBits(c.bits, c.holder), c.text) << c.bits;
}

}  // namespace panel_link_render_test
