#pragma once

// The graphic timeline without the toolkit: twelve hours either side of the present on a
// logarithmic vertical scale (the next minutes take as much room as the next hours), with the
// hour bands, the second, minute and hour lines, the hour labels near the present, and one
// column per event with a bar (or a circle) per occurrence; the picture is a list of shapes the
// view paints.
//
//     y(d) = sign(d) * ln(1.88 * |d|) * e / 12      (d seconds from now, e half the height)

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "timing/timeline_occurrence.h"

/// An RGB colour, 0xRRGGBB.
using TimelineColour = uint32_t;

struct STimelineBand
{
    int top;
    int bottom;
    TimelineColour colour;
};

struct STimelineLine
{
    enum class EPen
    {
        Second,  ///< 172, 172, 192
        Minute,  ///< 148, 148, 168
        Black
    };
    EPen pen;
    int x0;
    int x1;
    int y;
};

struct STimelineLabel
{
    std::string text;
    int right;  // right-aligned here
    int top;
};

struct STimelineMark
{
    enum class EKind
    {
        Bar,
        Circle,
        Dot
    };
    EKind kind;
    int left;
    int top;
    int right;
    int bottom;
};

struct STimelineFrame
{
    int nowY = 0;  // e
    std::vector<STimelineBand> bands;
    std::vector<STimelineLine> lines;
    std::vector<STimelineLabel> labels;
    std::vector<STimelineMark> marks;
    /// The black tag at the now line and its text (white, right-aligned at `nowTextRight`).
    int tagLeft = 0, tagTop = 0, tagRight = 0, tagBottom = 0;
    std::string nowText;
    int nowTextRight = 0;
    /// How many event columns there are before the counter wraps (at least 1).
    int columns = 1;
};

/// One event as the picture needs it: its first occurrence that has not ended by a time.
using TimelineOccurrenceFinder = std::function<SOccurrenceInterval(uint64_t from)>;

struct STimelineInput
{
    int width = 0;
    int height = 0;
    /// The width and height of the time text in the view's font.
    int textWidth = 0;
    int textHeight = 0;
    /// The local time of day.
    int hour = 0;
    int minute = 0;
    int second = 0;
    /// The precise time (100-ns units since 1601), rounded down to whole seconds.
    uint64_t now = 0;
    std::vector<TimelineOccurrenceFinder> events;
};

/// Future occurrences an event's column shows before it ends in three dots.
inline constexpr int kTimelineFutureCap = 50;

/// y(d) for a half height `e`, truncated towards zero.
int TimelineOffset(int64_t seconds, int e);
/// The colour of hour band `hour` (0..23).
TimelineColour TimelineHourColour(int hour);
/// The picture of one frame. An occurrence whose mark is the same as the mark before it in its
/// column adds none (it would paint the same pixels).
STimelineFrame BuildTimelineFrame(const STimelineInput& input);
