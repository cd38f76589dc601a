/*
 * Turns the time of day and a set of occurrence finders into a list of shapes, with the past above
 * the middle of the view and the future below it. BuildTimelineFrame lays out bands, lines and
 * labels, then lets AddEventMarks walk the occurrences of each event. All vertical positions come
 * from TimelineOffset, so shapes for the same moment line up. Nothing is kept between calls.
 */
#include "ui/views/timeline_scale.h"

#include <cmath>

#include "core/precise_clock.h"
#include "core/utility.h"

namespace timeline_scale {

constexpr int64_t kHalfDay = 43200;
constexpr double kPi = 3.14159265358979323846;

/// Signed whole seconds from `now` to `time`, truncated towards zero.
int64_t SecondsFrom(uint64_t now, uint64_t time)
{
    // The unsigned difference wraps for a past `time`, and the cast makes it negative: 2.5 seconds
    // before `now` gives -2.
    const int64_t ticks = static_cast<int64_t>(time - now);
    return ticks / static_cast<int64_t>(kTicksPerSecond);
}

/// Steps 4 and 5: lines 1 to 10 units away while they are more than a pixel apart.
void AddScaleLines(STimelineFrame& frame, STimelineLine::EPen pen, int64_t unit, int width, int e)
{
    // -1 cannot equal an offset, so the first line is drawn even at offset 0. With `e` 60 and unit
    // 1, offsets run 3, 6, 8, 10, 11, 12, 12, and the loop stops at the seventh.
    int previous = -1;
    for (int64_t j = 1; j <= 10; ++j)
    {
        const int v = TimelineOffset(unit * j, e);
        if (v == previous)
            break;
        previous = v;
        frame.lines.push_back({pen, 0, width, e + v});
        frame.lines.push_back({pen, 0, width, e - v});
    }
}

bool SameMark(const STimelineMark& a, const STimelineMark& b)
{
    return a.kind == b.kind && a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

/// Step 8 for one event in column `column`; whether it drew anything.
bool AddEventMarks(STimelineFrame& frame, const TimelineOccurrenceFinder& find, uint64_t now, int column, int e)
{
    int future = 0;
    bool drawn = false;
    // Marks before this index belong to earlier events. The duplicate test below must not reach
    // them, since a wrapped column can share their x.
    const size_t first = frame.marks.size();
    uint64_t from = now - static_cast<uint64_t>(kHalfDay) * kTicksPerSecond;
    const int x = 24 * column;
    // Every pass moves `from` past an occurrence's end; a finder that does not is left at once.
    for (;;)
    {
        const SOccurrenceInterval occurrence = find(from);
        if (occurrence.IsNone() || occurrence.end < from)
            return drawn;
        from = occurrence.end + kTicksPerSecond;
        const int64_t p = SecondsFrom(now, occurrence.begin);
        const int64_t q = SecondsFrom(now, occurrence.end);
        // Leaving here with `drawn` still false tells the caller that the column is free for the
        // next event.
        if (p < -kHalfDay || p > kHalfDay)
            return drawn;
        if (p > 0)
            ++future;
        drawn = true;
        const int yb = TimelineOffset(p, e);
        int ye = TimelineOffset(q, e);
        // Keeps short bars visible: offsets 40 and 41 become 40 and 43.
        if (yb >= ye - 2)
            ye += 2;
        int last = 0;
        STimelineMark mark{STimelineMark::EKind::Bar, x + 10, e + yb, x + 32, e + ye + 1};
        // Begin and end in the same second give no length to draw, so a circle ten pixels wide is
        // centred on the begin.
        if (p == q)
        {
            mark = {STimelineMark::EKind::Circle, x + 15, e + yb - 5, x + 25, e + yb + 5};
            last = e + yb;
        }
        else
            last = e + ye;
        // Far from now many occurrences fall on the same pixels: a mark the same as the one
        // before it would paint nothing new.
        if (frame.marks.size() <= first || !SameMark(frame.marks.back(), mark))
            frame.marks.push_back(mark);
        // `future` counts occurrences, not marks, so those merged into one mark count too. The
        // dots sit 4, 9 and 14 pixels below the last shape.
        if (future > kTimelineFutureCap)
        {
            last += 4;
            for (int dot = 0; dot < 3; ++dot, last += 5)
                frame.marks.push_back({STimelineMark::EKind::Dot, x + 18, last - 2, x + 22, last + 2});
            return drawn;
        }
    }
}

}  // namespace timeline_scale

int TimelineOffset(int64_t seconds, int e)
{
    // The logarithm of 0 is minus infinity, which has no int value.
    if (seconds == 0)
        return 0;
    // For `e` 300, one second gives 15, an hour 220 and twelve hours 282, so the whole range fits
    // the half height.
    const double magnitude = std::log(1.88 * static_cast<double>(seconds < 0 ? -seconds : seconds)) * e / 12.0;
    const int offset = static_cast<int>(magnitude);
    return seconds < 0 ? -offset : offset;
}

TimelineColour TimelineHourColour(int hour)
{
    using timeline_scale::kPi;
    // Red and green swing in opposite phase between 28 and 156, so each fits its byte: hour 6
    // gives red 156 and green 28, hour 18 the reverse.
    const int red = 92 + static_cast<int>(64 * std::sin(hour * kPi / 12));
    const int green = 92 + static_cast<int>(64 * std::sin((hour + 12) * kPi / 12));
    return static_cast<TimelineColour>(red) << 16 | static_cast<TimelineColour>(green) << 8 | 192u;
}

STimelineFrame BuildTimelineFrame(const STimelineInput& input)
{
    using namespace timeline_scale;
    STimelineFrame frame;
    const int e = input.height / 2;
    const int right = input.width;
    const int tw = input.textWidth;
    const int th = input.textHeight;
    frame.nowY = e;
    const int nowSeconds = input.hour * 3600 + input.minute * 60 + input.second;
    // The hour is not wrapped here, so distances stay right across midnight: at 23:30, `t` 1 means
    // 24:00, 1800 seconds ahead.
    const auto hourOffset = [&](int t) { return TimelineOffset(static_cast<int64_t>(input.hour + t) * 3600 - nowSeconds, e); };
    // C++ remainders keep the sign, hence the second modulo: hour 1 with `t` -2 gives -1, then 23.
    const auto hourLabel = [&](int t) { return FormatPrintf("%02d:00:00", ((input.hour + t) % 24 + 24) % 24); };

    // Hour bands, with the labels of the two hours either side.
    for (int t = -11; t <= 12; ++t)
        frame.bands.push_back({e + hourOffset(t - 1), e + hourOffset(t), TimelineHourColour(((input.hour + t) % 24 + 24) % 24)});
    AddScaleLines(frame, STimelineLine::EPen::Second, 1, right, e);
    AddScaleLines(frame, STimelineLine::EPen::Minute, 60, right, e);
    for (int t = -12; t <= 12; ++t)
    {
        const int y = e + hourOffset(t);
        if (t < -2 || t > 2)
        {
            frame.lines.push_back({STimelineLine::EPen::Black, 0, right, y});
            continue;
        }
        // Near the present the line stops short to leave room for its label.
        frame.lines.push_back({STimelineLine::EPen::Black, 0, right - tw - 4, y});
        frame.labels.push_back({hourLabel(t), right - 3, y - th / 2});
    }
    frame.lines.push_back({STimelineLine::EPen::Black, 0, right - tw - 7, e});

    // One column per event that shows anything; the counter wraps within the width.
    const int columns = (input.width - tw - 20) / 12;
    // A view hardly wider than the time text gives 0 or less; at least 1 keeps the modulo below
    // defined.
    frame.columns = columns > 0 ? columns : 1;
    int column = 0;
    // Empty finders are skipped because calling one would throw.
    for (const TimelineOccurrenceFinder& find : input.events)
        if (find && AddEventMarks(frame, find, input.now, column, e))
            column = (column + 1) % frame.columns;

    frame.tagLeft = right - tw - 7;
    frame.tagTop = e - th / 2;
    frame.tagRight = right;
    frame.tagBottom = e + th / 2;
    frame.nowText = FormatPrintf("%02d:%02d:%02d", input.hour, input.minute, input.second);
    frame.nowTextRight = right - 4;
    return frame;
}
