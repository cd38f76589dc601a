/*
 * Reads UTC offsets out of zone display names, builds the ordered zone list from them, converts
 * format pictures, and moves a clock item's settings to and from the page. The list order rests on
 * the text alone: InsertTimeZone parses the offset back out of each display name, so a name that
 * is not in the form ZoneDisplayName writes sorts as offset 0. The stores share one pattern: take
 * the page lock, compare with the item, set only on a difference, and return whether there was
 * one. Where a store ends in Modified, the item is marked after the lock's scope has closed.
 */
#include "ui/panel_editor/properties/clock_page_rules.h"

#include <cstdio>
#include <strings.h>

#include "panels/model/readout_items.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace clock_page {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/// Two digits at `at`, or none.
std::optional<int> TwoDigits(std::string_view text, size_t at)
{
    // The length is tested before either digit is read, so a short name gives no value instead of
    // a read past its end.
    if (at + 2 > text.size() || !IsDigit(text[at]) || !IsDigit(text[at + 1]))
        return std::nullopt;
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// The order of this table fixes which colour each number means. The pointer leads into the
// caller's struct and is valid only as long as that struct; a number outside 0 to 6 gives null.
uint32_t* ColorSlot(CPanelPageItem_Clock::SColors& colors, int which)
{
    uint32_t* slots[7] = {&colors.hours, &colors.minutes, &colors.seconds, &colors.digits,
                          &colors.ticks, &colors.timer1,  &colors.timer2};
    return which >= 0 && which < 7 ? slots[which] : nullptr;
}

/// Marks the item modified after a change, the locks released.
bool Modified(CPanelPageItem_Clock& item, bool changed)
{
    if (changed)
        item.SetModified(&item);
    return changed;
}

}  // namespace

// For "(UTC-03:30) Newfoundland" the sign is at index 4, the hours at 5, the colon at 7 and the
// minutes at 8: 3 * 60 + 30 = 210, negated to -210. A result of 0 can therefore mean UTC or a name
// that did not parse.
int ParseUtcOffset(std::string_view display)
{
    // "(UTC)" or "(UTC+hh:mm)": the fifth character first, then each field only when present.
    if (display.size() < 5 || display.substr(0, 4) != "(UTC")
        return 0;
    const char sign = display[4];
    if (sign == ')' || (sign != '+' && sign != '-'))
        return 0;
    const std::optional<int> hours = TwoDigits(display, 5);
    const std::optional<int> minutes = TwoDigits(display, 8);
    // The size test stands before display[7] is read. 11 is the length of "(UTC+hh:mm)", so a name
    // that ends right after the minutes also gives 0.
    if (!hours || !minutes || display.size() < 11 || display[7] != ':')
        return 0;
    const int offset = *hours * 60 + *minutes;
    return sign == '-' ? -offset : offset;
}

std::string ZoneDisplayName(int offsetMinutes, const std::string& name)
{
    if (offsetMinutes == 0)
        return "(UTC) " + name;
    // The sign is printed on its own, so the fields come from the magnitude: -210 gives 210 / 60 =
    // 3 and 210 % 60 = 30, hence "(UTC-03:30) ".
    const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char head[16];
    // The % 100 holds the hours to two digits, so the head is 12 characters and a terminator,
    // within the 16 bytes.
    std::snprintf(head, sizeof head, "(UTC%c%02d:%02d) ", offsetMinutes < 0 ? '-' : '+', magnitude / 60 % 100,
                  magnitude % 60);
    return head + name;
}

// Keeps the list sorted provided it was sorted before. At equal offsets the whole display text
// decides: "(UTC) ..." comes before "(UTC+00:00) ..." because ')' sorts before '+'. An exact
// duplicate lands behind the one already there.
void InsertTimeZone(std::vector<SZone>& zones, SZone zone)
{
    const int offset = ParseUtcOffset(zone.display);
    for (auto it = zones.begin(); it != zones.end(); ++it)
    {
        const int other = ParseUtcOffset(it->display);
        if (other > offset || (other == offset && it->display > zone.display))
        {
            zones.insert(it, std::move(zone));
            return;
        }
    }
    zones.push_back(std::move(zone));
}

std::vector<SZone> BuildZoneList(const std::vector<SZone>& zones)
{
    std::vector<SZone> list;
    for (const SZone& zone : zones)
        InsertTimeZone(list, zone);
    // Put in front afterwards, not through InsertTimeZone: its text parses as offset 0 and would
    // land behind the zones west of UTC.
    list.insert(list.begin(), SZone{kLocalZone, {}});
    return list;
}

int FindZone(const std::vector<SZone>& zones, const std::string& key)
{
    int found = -1;
    // There is no early exit, which is what makes the last match win.
    for (size_t i = 0; i < zones.size(); ++i)
        if (strcasecmp(zones[i].key.c_str(), key.c_str()) == 0)
            found = static_cast<int>(i);
    return found;
}

std::string ToStoredPicture(std::string_view picture)
{
    std::string stored;
    bool quoted = false;
    for (size_t i = 0; i < picture.size(); ++i)
    {
        const char c = picture[i];
        // The quote itself is copied below. A doubled quote flips the state twice and so leaves it
        // unchanged.
        if (c == '\'')
            quoted = !quoted;
        if (!quoted && (c == 'a' || c == 'A'))
        {
            // Skips the second letter of a two-letter marker, so "AP" and "A" both yield a single
            // "tt".
            if (i + 1 < picture.size() && (picture[i + 1] == 'p' || picture[i + 1] == 'P'))
                ++i;
            stored += "tt";
            continue;
        }
        stored += c;
    }
    return stored;
}

SState Load(const CPanelPageItem_Clock& item, const std::string& defaultDate, const std::string& defaultTime)
{
    // Held until the return, so the whole state is read under one lock.
    const CPageStoreLock lock(item, false);
    SState state;
    state.caption = item.GetCaption();
    state.zone = item.GetTimeZone();
    state.style = item.GetStyle();
    state.showDate = item.IsShowDate();
    state.showTime = item.IsShowTime();
    state.dateFormat = item.GetDateFormat().empty() ? defaultDate : item.GetDateFormat();
    state.timeFormat = item.GetTimeFormat().empty() ? defaultTime : item.GetTimeFormat();
    return state;
}

bool StoreCaption(CPanelPageItem_Clock& item, const std::string& caption)
{
    // Declared outside the inner block because that block exists to end the lock before Modified
    // runs.
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        if ((changed = item.GetCaption() != caption))
            item.SetCaption(caption);
    }
    return Modified(item, changed);
}

bool StoreZone(CPanelPageItem_Clock& item, const std::string& key)
{
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        // This comparison is exact, unlike FindZone's, so a key that differs only in case counts
        // as a change.
        if ((changed = item.GetTimeZone() != key))
            item.SetTimeZone(key);
    }
    return Modified(item, changed);
}

bool StoreStyle(CPanelPageItem_Clock& item, int32_t style)
{
    // The valid styles are the indexes of kStyles; others are refused before the lock is taken.
    if (style < 0 || style > 5)
        return false;
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        if ((changed = item.GetStyle() != style))
            item.SetStyle(style);
    }
    return Modified(item, changed);
}

bool StoreShow(CPanelPageItem_Clock& item, bool date, bool on)
{
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        // SetShow takes both flags, so the one not being changed is read from the item under the
        // same lock and passed back.
        const bool showDate = date ? on : item.IsShowDate();
        const bool showTime = date ? item.IsShowTime() : on;
        if ((changed = showDate != item.IsShowDate() || showTime != item.IsShowTime()))
            item.SetShow(showDate, showTime);
    }
    return Modified(item, changed);
}

bool StoreFormat(CPanelPageItem_Clock& item, bool date, const std::string& format)
{
    // The limit counts bytes: 32 pass, 33 are refused. An empty format is accepted and makes Load
    // return the default.
    if (format.size() > kMaxFormatLength)
        return false;
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        const std::string& before = date ? item.GetDateFormat() : item.GetTimeFormat();
        if ((changed = before != format))
            item.SetFormats(date ? format : item.GetDateFormat(), date ? item.GetTimeFormat() : format);
    }
    return Modified(item, changed);
}

uint32_t ColorOf(const CPanelPageItem_Clock& item, int which)
{
    CPanelPageItem_Clock::SColors colors = item.GetColors();
    const uint32_t* slot = ColorSlot(colors, which);
    return slot ? *slot : 0;
}

bool StoreColor(CPanelPageItem_Clock& item, int which, uint32_t color)
{
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        CPanelPageItem_Clock::SColors colors = item.GetColors();
        uint32_t* slot = ColorSlot(colors, which);
        // Without a slot `changed` stays false and nothing is set. Otherwise the whole struct is
        // written back with the other six colours as read.
        if (slot && (changed = *slot != color))
        {
            *slot = color;
            item.SetColors(colors);
        }
    }
    return Modified(item, changed);
}

bool StoreTimer(CPanelPageItem_Clock& item, int which, CMatrix_Component* timer)
{
    // The cast gives null for no component as well as for one of another type, so either clears
    // the timer; if none was set, that is no change.
    auto* typed = dynamic_cast<CTimer*>(timer);
    const CPageStoreLock lock(item, true);
    if (item.GetTimer(which) == typed)
        return false;
    item.SetTimer(which, typed, item.GetTimerVisible(which));  // marks the item modified
    return true;
}

bool StoreVisible(CPanelPageItem_Clock& item, int which, CMatrix_Component* gpi)
{
    auto* typed = dynamic_cast<CGpi*>(gpi);
    const CPageStoreLock lock(item, true);
    if (item.GetTimerVisible(which) == typed)
        return false;
    // The current timer is passed back so that only the GPI changes.
    item.SetTimer(which, item.GetTimer(which), typed);
    return true;
}

}  // namespace clock_page
