/*
 * Exercises the page rules on real meter and alarms items, with no window involved. The tables of
 * dropped components run row by row on one item, so the item carries its state from row to row and
 * the order of the rows is part of what they expect. In them the returned flag and the item's
 * change counter must agree, and the field is read back after each store. The counter is compared
 * for a difference, not for an exact step.
 */
#include "ui/panel_editor/properties/meter_alarm_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/view_information.h"
#include "panels/model/alarms_item.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"
#include "timing/gpi.h"

namespace meter_alarm_rules_test {

using Meter = CPanelPageItem_PeakMeter;

// Gives each test a panel with its first page, and one component of each kind the fields tell
// apart: a GPI, a view and a gadget parameter. The items under test are made on m_Page.
class MeterAlarmTest : public panel_test::PanelFixture
{
protected:
    MeterAlarmTest() : m_Panel(MakePanel(1, "Desk", 1, 0)), m_Page(m_Panel->GetPage(0))
    {
        m_Gpi = new CGpi(Commissioner());
        m_Root.GetGpis().AddTail(m_Gpi);
        m_View = new CMatrix_ViewInformation(Commissioner());
        m_Root.GetViews().AddTail(m_View);
        m_Parameter = new CGadget_Parameter(&m_Gadget, 1, "Level");
    }

    // Must stay declared before m_Page: members are initialised in declaration order, and m_Page's
    // initialiser calls through m_Panel.
    CPanel* m_Panel;
    CPanel_Page* m_Page;
    CGpi* m_Gpi;
    CMatrix_ViewInformation* m_View;
    CGadget m_Gadget;
    CGadget_Parameter* m_Parameter;
};

TEST_F(MeterAlarmTest, AMetersSourcesKeepTheirFieldsClassAndAnotherClearsThem)
{
    auto* meter = new Meter(m_Page, {10, 10, 60, 200}, eePageItem_AudioLevelMeter);  // the page owns it
    // The left field takes the parameter, then sees it again (no change), then is cleared by the
    // GPI, which counts as a change because it held something. The correlation alarm ends the same
    // way: the GPI empties it, so the null drop after it has nothing left to change.
    const struct
    {
        Meter::ESource source;
        CMatrix_Component* dropped;
        CMatrix_Component* stored;
        // Expected both as the store's return value and as a movement of the change counter.
        bool changed;
    } cases[] = {
        {Meter::eeLeft, m_Parameter, m_Parameter, true},
        {Meter::eeLeft, m_Parameter, m_Parameter, false},
        {Meter::eeLeft, m_Gpi, nullptr, true},
        {Meter::eeCorrelation, m_Parameter, m_Parameter, true},
        {Meter::eeLeftAlarm, m_Gpi, m_Gpi, true},
        {Meter::eeRightAlarm, m_Parameter, m_Parameter, true},
        {Meter::eeCorrelationAlarm, m_Parameter, m_Parameter, true},
        // The correlation alarm's field takes any component, and keeps only a parameter.
        {Meter::eeCorrelationAlarm, m_Gpi, nullptr, true},
        {Meter::eeCorrelationAlarm, nullptr, nullptr, false},
    };
    for (const auto& c : cases)
    {
        const uint32_t changes = meter->GetChangeCount();
        EXPECT_EQ(peak_meter::StoreSource(*meter, c.source, c.dropped), c.changed) << c.source;
        EXPECT_EQ(meter->GetSource(c.source), c.stored) << c.source;
        EXPECT_EQ(meter->GetChangeCount() != changes, c.changed) << c.source;
    }
    EXPECT_EQ(meter->GetSource(Meter::eeRight), nullptr) << "only the field dropped on";
    EXPECT_TRUE(peak_meter::AcceptedClasses(Meter::eeCorrelationAlarm).empty()) << "any component";
    EXPECT_EQ(peak_meter::AcceptedClasses(Meter::eeLeftAlarm).size(), 2u);
}

TEST_F(MeterAlarmTest, TheStyleListsSelectTheStoredTextExactlyAndKeepAnUnknownOne)
{
    const std::vector<std::string>& styles = peak_meter::ScaleEntries(peak_meter::eeStyle);
    ASSERT_EQ(styles.size(), 9u);
    EXPECT_TRUE(std::is_sorted(styles.begin(), styles.end()));
    // Index 0 has two meanings here: "Both" really is the first channel entry, while "din" and
    // "Old Style" match nothing and fall back to the first style. "din" against "DIN" shows that
    // case counts.
    const struct
    {
        peak_meter::EScale scale;
        const char* text;
        int index;
    } cases[] = {
        {peak_meter::eeStyle, "DIN", 4},      {peak_meter::eeStyle, "din", 0},
        {peak_meter::eeStyle, "Old Style", 0}, {peak_meter::eeSegments, "53", 1},
        {peak_meter::eeEffect, "Smooth", 1},  {peak_meter::eeChannels, "Both", 0},
        {peak_meter::eeChannels, "Right", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(peak_meter::SelectText(peak_meter::ScaleEntries(c.scale), c.text), c.index) << c.text;

    auto* meter = new Meter(m_Page, {10, 10, 60, 200}, eePageItem_AudioLevelMeter);
    meter->SetScale("Old Style", "53", "Fast", "Both");
    meter->SetCaption("PGM");
    meter->SetDbOffset(-6);
    // Taken after the setters, so that any later movement comes from LoadStyle or from a store.
    // Loading must leave the counter alone even though "Old Style" is in no list.
    const uint32_t changes = meter->GetChangeCount();
    const peak_meter::SStyleState state = peak_meter::LoadStyle(*meter);
    EXPECT_EQ(state.caption, "PGM");
    EXPECT_EQ(state.dbOffset, -6);
    EXPECT_EQ(state.scale[peak_meter::eeStyle], "Old Style") << "an unknown text stays stored";
    EXPECT_EQ(meter->GetChangeCount(), changes);

    EXPECT_FALSE(peak_meter::StoreScale(*meter, peak_meter::eeSegments, "53"));
    EXPECT_EQ(meter->GetChangeCount(), changes);
    EXPECT_TRUE(peak_meter::StoreScale(*meter, peak_meter::eeEffect, "Smooth"));
    EXPECT_EQ(meter->GetEffect(), "Smooth");
    EXPECT_EQ(meter->GetStyle(), "Old Style") << "the other lists keep theirs";
    EXPECT_NE(meter->GetChangeCount(), changes);
    EXPECT_FALSE(peak_meter::StoreCaption(*meter, "PGM"));
    EXPECT_TRUE(peak_meter::StoreCaption(*meter, "PGM L/R"));
    EXPECT_EQ(meter->GetCaption(), "PGM L/R");
}

TEST_F(MeterAlarmTest, TheDbOffsetIsTheNumberItsTextBeginsWith)
{
    // Reading stops at the first character that is no digit, so "4dB" gives 4, and a sign without
    // digits gives 0. Numbers beyond 32 bits stop at the nearest limit. The lowest one is written
    // as -2147483647 - 1 because 2147483648 does not fit an int literal.
    const struct
    {
        const char* text;
        int32_t offset;
    } cases[] = {{"12", 12}, {"-6", -6}, {" +3", 3}, {"4dB", 4}, {"dB", 0}, {"", 0}, {"-", 0},
                 {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const auto& c : cases)
        EXPECT_EQ(peak_meter::ParseDbOffset(c.text), c.offset) << c.text;
    auto* meter = new Meter(m_Page, {10, 10, 60, 200}, eePageItem_AudioLevelMeter);
    meter->SetDbOffset(5);
    // The parsed number is compared, not the text: "5 dB" is the stored 5, so nothing changes,
    // while "x" parses to 0 and replaces it.
    EXPECT_FALSE(peak_meter::StoreDbOffset(*meter, "5 dB"));
    EXPECT_TRUE(peak_meter::StoreDbOffset(*meter, "x"));
    EXPECT_EQ(meter->GetDbOffset(), 0) << "not a number: 0";
}

TEST_F(MeterAlarmTest, AnAlarmsItemsLinksTakeOnlyTheirClassAndTheOptionsTheirOwnByte)
{
    auto* alarms = new CPanelPageItem_Alarms(m_Page, {10, 10, 300, 200}, eePageItem_AlarmManagement);
    using namespace alarms_page;
    // A refused component empties the field, and whether that is a change depends on what it held.
    // The viewing panel is still empty when the GPI is dropped on it, so the store returns false;
    // the in-process link and the filter hold something when theirs arrive, so they return true.
    const struct
    {
        ELink link;
        CMatrix_Component* dropped;
        CMatrix_Component* stored;
        bool changed;
    } cases[] = {
        {eeProcessingPanel, m_Panel, m_Panel, true},
        {eeProcessingPanel, m_Panel, m_Panel, false},
        {eeProcessingActivation, m_Gpi, m_Gpi, true},
        {eeInProcess, m_Gpi, m_Gpi, true},
        {eeViewingPanel, m_Gpi, nullptr, false},
        {eeViewingActivation, m_Gpi, m_Gpi, true},
        {eeViewingFilter, m_View, m_View, true},
        {eeInProcess, m_Panel, nullptr, true},
        {eeViewingFilter, m_Gpi, nullptr, true},
    };
    for (const auto& c : cases)
    {
        const uint32_t changes = alarms->GetChangeCount();
        EXPECT_EQ(StoreLink(*alarms, c.link, c.dropped), c.changed) << c.link;
        EXPECT_EQ(Load(*alarms).link[c.link], c.stored) << c.link;
        EXPECT_EQ(alarms->GetChangeCount() != changes, c.changed) << c.link;
    }
    // Each store kept the other fields of its group.
    EXPECT_EQ(alarms->GetProcessingPanel(), m_Panel);
    EXPECT_EQ(alarms->GetProcessingActivation(), m_Gpi);
    EXPECT_EQ(alarms->GetViewingActivation(), m_Gpi);

    // Storing the default again must not mark the item. Turning off one option must then leave the
    // other two at their default of true.
    const uint32_t changes = alarms->GetChangeCount();
    EXPECT_FALSE(StoreOption(*alarms, eeProcessOnLeftClick, true)) << "on by default";
    EXPECT_EQ(alarms->GetChangeCount(), changes);
    EXPECT_TRUE(StoreOption(*alarms, eeProcessOnLeftClick, false));
    EXPECT_TRUE(alarms->IsEnlargeWhenActive());
    EXPECT_FALSE(alarms->IsProcessOnLeftClick());
    EXPECT_TRUE(alarms->IsShowUserInformation());
    EXPECT_NE(alarms->GetChangeCount(), changes);
}

}  // namespace meter_alarm_rules_test
