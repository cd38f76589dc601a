// The "Clock and Date" page's rules without a window: the time-zone list (display names that
// begin with "(UTC+hh:mm)", "(UTC-hh:mm)" or "(UTC)", ordered by offset and then by name, the
// local entry first), the offset parser, the format pictures in the stored syntax, and the stores
// into a clock item (only a change is stored and marks the item modified).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CGpi;
class CMatrix_Component;
class CPanelPageItem_Clock;
class CTimer;

namespace clock_page {

inline constexpr char kLocalZone[] = "( local ) Timezone local to tqzPanel client";
inline constexpr size_t kMaxFormatLength = 32;
inline constexpr const char* kStyles[6] = {"Analog Clock",  "Analog Clock with Digital", "Analog Timer",
                                           "Digital Clock", "Digital Clock with Date",   "Digital Timer"};

struct SZone
{
    std::string display;
    std::string key;
    /// The IANA zone whose offset the display name shows (empty for the local entry).
    std::string iana;
    friend bool operator==(const SZone&, const SZone&) = default;
};

/// The UTC offset in minutes a display name begins with: "(UTC)" 0, "(UTC-03:30)" -210; a name
/// too short for its form, or not of it, gives 0.
int ParseUtcOffset(std::string_view display);
/// "(UTC+hh:mm) name", "(UTC-hh:mm) name", or "(UTC) name" for offset 0.
std::string ZoneDisplayName(int offsetMinutes, const std::string& name);
/// Inserts in front of the first entry with a greater offset, or an equal offset and a greater
/// name; else appends.
void InsertTimeZone(std::vector<SZone>& zones, SZone zone);
/// The page's list: the local entry (empty key), then the zones in order.
std::vector<SZone> BuildZoneList(const std::vector<SZone>& zones);
/// The last entry whose key equals `key` without regard to case; -1 when none.
int FindZone(const std::vector<SZone>& zones, const std::string& key);

/// A format picture of the toolkit's locale in the stored (Windows) syntax: the am/pm marker
/// "AP"/"ap"/"A"/"a" becomes "tt"; quoted text and the other letters stay.
std::string ToStoredPicture(std::string_view picture);

/// What the page shows of a clock item (formats: the item's, or the default when empty; showing
/// writes nothing).
struct SState
{
    std::string caption;
    std::string zone;
    int32_t style = 0;
    bool showDate = false;
    bool showTime = false;
    std::string dateFormat;
    std::string timeFormat;
};
SState Load(const CPanelPageItem_Clock& item, const std::string& defaultDate, const std::string& defaultTime);

/// The stores, each true when it changed the item.
bool StoreCaption(CPanelPageItem_Clock& item, const std::string& caption);
bool StoreZone(CPanelPageItem_Clock& item, const std::string& key);
bool StoreStyle(CPanelPageItem_Clock& item, int32_t style);
bool StoreShow(CPanelPageItem_Clock& item, bool date, bool on);
/// A format longer than kMaxFormatLength is refused (false, nothing stored).
bool StoreFormat(CPanelPageItem_Clock& item, bool date, const std::string& format);
/// Colour n of the seven (hours, minutes, seconds, digits, ticks, timer 1, timer 2).
bool StoreColor(CPanelPageItem_Clock& item, int which, uint32_t color);
uint32_t ColorOf(const CPanelPageItem_Clock& item, int which);
/// Timer 1 or 2 (a component that is no timer stores none) and its visibility GPI.
bool StoreTimer(CPanelPageItem_Clock& item, int which, CMatrix_Component* timer);
bool StoreVisible(CPanelPageItem_Clock& item, int which, CMatrix_Component* gpi);

}  // namespace clock_page
