/*
 * Checks the clock page's rules without opening a window. The first tests are pure text work:
 * offsets parsed from display names, the order of the zone list, and the am/pm marker in format
 * pictures. The ClockItemTest cases then run Load and the stores against a real clock item on a
 * panel page. They use the item's change count to tell a mere display from a modification, and the
 * returned bool to tell a change from a repeat or a refusal.
 */
#include "ui/panel_editor/properties/clock_page_rules.h"

#include <gtest/gtest.h>

#include "panels/model/page_item.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"
#include "panels/model/readout_items.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"

namespace clock_page_rules_test {

using namespace clock_page;

// The short inputs stop at different points of the form, so each length check in the parser is
// met; a wrong one would read past the end of the text.
TEST(ClockPageZones, OffsetsAreReadFromTheDisplayNameCheckingLengthsFirst)
{
    const struct
    {
        const char* display;
        int offset;
    } cases[] = {
        {"(UTC-03:30) Newfoundland", -210},
        {"(UTC+05:45) Kathmandu", 345},
        {"(UTC-12:00) International Date Line West", -720},
        {"(UTC+00:00) Dublin", 0},
        {"(UTC) Coordinated Universal Time", 0},
        {"(UTC)", 0},
        {"(UTC+05:45)", 345},
        // Too short for their form, or not of it.
        {"", 0},
        {"(UT", 0},
        {"(UTC", 0},
        {"(UTC+0", 0},
        {"(UTC+05:4", 0},
        {"(UTC+05:4)", 0},
        {"(UTC+xx:yy) Nowhere", 0},
        {"(GMT+01:00) Old", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseUtcOffset(c.display), c.offset) << c.display;
    // Round trip through both functions: 345 is written as "(UTC+05:45) Zone" and must parse back
    // to 345. Negative, zero and half-hour offsets are included.
    for (const int offset : {-720, -210, 0, 60, 345, 840})
        EXPECT_EQ(ParseUtcOffset(ZoneDisplayName(offset, "Zone")), offset) << offset;
    EXPECT_EQ(ZoneDisplayName(-210, "Newfoundland Standard Time"), "(UTC-03:30) Newfoundland Standard Time");
    EXPECT_EQ(ZoneDisplayName(0, "UTC"), "(UTC) UTC");
}

// The input is deliberately out of order and holds two pairs with equal offsets, so both the
// offset and the name rule have to act.
TEST(ClockPageZones, TheListIsOrderedByOffsetThenNameWithTheLocalEntryFirst)
{
    const std::vector<SZone> system = {
        {"(UTC+01:00) West", "W. Europe Standard Time"},
        {"(UTC-03:30) Newfoundland", "Newfoundland Standard Time"},
        {"(UTC+00:00) Dublin", "GMT Standard Time"},
        {"(UTC) Coordinated Universal Time", "UTC"},
        {"(UTC+01:00) Central", "Central Europe Standard Time"},
    };
    const std::vector<SZone> list = BuildZoneList(system);
    std::vector<std::string> shown;
    for (const SZone& zone : list)
        shown.push_back(zone.display);
    // Both zero-offset names parse to 0, so their text decides: ')' sorts before '+', which puts
    // "(UTC)" ahead of "(UTC+00:00)".
    EXPECT_EQ(shown, (std::vector<std::string>{kLocalZone, "(UTC-03:30) Newfoundland", "(UTC) Coordinated Universal Time",
                                               "(UTC+00:00) Dublin", "(UTC+01:00) Central", "(UTC+01:00) West"}));
    EXPECT_EQ(list.front().key, "");
    // Index 2 because the local entry takes 0 and Newfoundland, at -210, takes 1.
    EXPECT_EQ(FindZone(list, "utc"), 2) << "keys without regard to case";
    EXPECT_EQ(FindZone(list, ""), 0);
    EXPECT_EQ(FindZone(list, "Gone Standard Time"), -1);
}

TEST(ClockPageFormats, TheAmPmMarkerIsStoredInTheStoredSyntax)
{
    EXPECT_EQ(ToStoredPicture("h:mm:ss AP"), "h:mm:ss tt");
    // A lone "a" must give the same "tt" as the two-letter marker above.
    EXPECT_EQ(ToStoredPicture("h:mm a"), "h:mm tt");
    EXPECT_EQ(ToStoredPicture("HH:mm:ss"), "HH:mm:ss");
    EXPECT_EQ(ToStoredPicture("dddd, d. MMMM yyyy"), "dddd, d. MMMM yyyy");
    // The "a" of "at" would become "tt" if the quotes were not tracked.
    EXPECT_EQ(ToStoredPicture("'at' h:mm"), "'at' h:mm") << "quoted text stays";
}

// Gives each test a fresh clock item on the first page of a one-page panel built by the base
// fixture.
class ClockItemTest : public panel_test::PanelFixture
{
protected:
    ClockItemTest()
    {
        CPanel* panel = MakePanel(1, "Desk", 1, 0);
        m_Item = new CPanelPageItem_Clock(panel->GetPage(0), {40, 40, 200, 200}, eePageItem_Clock);  // the page owns it
    }
    CPanelPageItem_Clock* m_Item = nullptr;
};

TEST_F(ClockItemTest, LoadingShowsTheDefaultFormatsWithoutStoringThem)
{
    // Both formats are emptied first, as Load substitutes a default only for an empty one; the
    // count is taken afterwards so this call does not disturb the comparison.
    m_Item->SetFormats("", "");
    const uint32_t changes = m_Item->GetChangeCount();
    const SState state = Load(*m_Item, "dd.MM.yyyy", "HH:mm:ss");
    EXPECT_EQ(state.dateFormat, "dd.MM.yyyy");
    EXPECT_EQ(state.timeFormat, "HH:mm:ss");
    EXPECT_EQ(m_Item->GetDateFormat(), "");
    EXPECT_EQ(m_Item->GetChangeCount(), changes);
}

TEST_F(ClockItemTest, StoresChangeOneFieldAndMarkTheItem)
{
    const uint32_t start = m_Item->GetChangeCount();
    EXPECT_TRUE(StoreCaption(*m_Item, "Studio"));
    // The same caption again is no change, so the store returns false.
    EXPECT_FALSE(StoreCaption(*m_Item, "Studio"));
    EXPECT_TRUE(StoreZone(*m_Item, "W. Europe Standard Time"));
    EXPECT_TRUE(StoreStyle(*m_Item, 4));
    EXPECT_FALSE(StoreStyle(*m_Item, 6));
    // Starts from date off and time on, so the store below must switch the date on and leave the
    // time as it is.
    m_Item->SetShow(false, true);
    EXPECT_TRUE(StoreShow(*m_Item, true, true));
    EXPECT_TRUE(m_Item->IsShowDate());
    EXPECT_TRUE(m_Item->IsShowTime());
    // Two distinct values show that storing the time format leaves the date format alone.
    m_Item->SetFormats("d", "t");
    EXPECT_TRUE(StoreFormat(*m_Item, false, "hh:mm tt"));
    EXPECT_EQ(m_Item->GetDateFormat(), "d");
    EXPECT_EQ(m_Item->GetTimeFormat(), "hh:mm tt");
    EXPECT_FALSE(StoreFormat(*m_Item, true, std::string(33, 'd'))) << "longer than 32";
    EXPECT_EQ(m_Item->GetDateFormat(), "d");
    EXPECT_TRUE(StoreColor(*m_Item, 6, 0x123456));
    EXPECT_EQ(m_Item->GetColors().timer2, 0x123456u);
    EXPECT_EQ(ColorOf(*m_Item, 6), 0x123456u);
    // The colours are numbered 0 to 6, so 7 is the first number without a slot.
    EXPECT_FALSE(StoreColor(*m_Item, 7, 1));
    EXPECT_GT(m_Item->GetChangeCount(), start);

    auto* timer = new CTimer(Commissioner());
    m_Root.GetTimers().AddTail(timer);
    auto* gpi = new CGpi(Commissioner());
    m_Root.GetGpis().AddTail(gpi);
    EXPECT_TRUE(StoreTimer(*m_Item, 1, timer));
    EXPECT_TRUE(StoreVisible(*m_Item, 1, gpi));
    EXPECT_EQ(m_Item->GetTimer(1), timer);
    EXPECT_EQ(m_Item->GetTimerVisible(1), gpi);
    // A timer was set before, so replacing it with none is a change and returns true, although the
    // component given is of the wrong type.
    EXPECT_TRUE(StoreTimer(*m_Item, 1, gpi)) << "a GPI is no timer: none stored";
    EXPECT_EQ(m_Item->GetTimer(1), nullptr);
    // The GPI outlasts the cleared timer because StoreTimer passes the current one back.
    EXPECT_EQ(m_Item->GetTimerVisible(1), gpi);
    EXPECT_EQ(m_Item->GetTimer(2), nullptr);
}

}  // namespace clock_page_rules_test
