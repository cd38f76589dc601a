#include "ui/views/timeline_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/precise_clock.h"

namespace timeline_scale_test {

constexpr uint64_t kSecond = kTicksPerSecond;
/// Some moment, whole seconds.
constexpr uint64_t kNow = 133'500'000'000'000'000ULL;

/// An event occurring every `period` seconds for `length` seconds, from `first` seconds on.
TimelineOccurrenceFinder Every(int64_t period, int64_t length, int64_t first)
{
    return [=](uint64_t from) -> SOccurrenceInterval {
        const int64_t start = static_cast<int64_t>(kNow) + first * static_cast<int64_t>(kSecond);
        const int64_t step = period * static_cast<int64_t>(kSecond);
        const int64_t wanted = static_cast<int64_t>(from) - length * static_cast<int64_t>(kSecond);
        int64_t n = wanted <= start ? 0 : (wanted - start + step - 1) / step;
        const uint64_t begin = static_cast<uint64_t>(start + n * step);
        return {begin, begin + static_cast<uint64_t>(length) * kSecond};
    };
}

STimelineInput At1430(int width = 260, int height = 600)
{
    STimelineInput input;
    input.width = width;
    input.height = height;
    input.textWidth = 60;
    input.textHeight = 18;
    input.hour = 14;
    input.minute = 30;
    input.second = 0;
    input.now = kNow;
    return input;
}

TEST(TimelineScaleTest, OffsetsFollowTheLogarithmicScale)
{
    const std::pair<int64_t, int> cases[] = {
        {0, 0}, {1, 15}, {-1, -15}, {10, 73}, {60, 118}, {3600, 220}, {-3600, -220}, {86400, 299}};
    for (const auto& [seconds, offset] : cases)
        EXPECT_EQ(TimelineOffset(seconds, 300), offset) << seconds;
}

TEST(TimelineScaleTest, At1430TheBandOfTheHourStraddlesTheNowLineAndFiveLabelsAreWritten)
{
    const STimelineFrame frame = BuildTimelineFrame(At1430());
    EXPECT_EQ(frame.nowY, 300);
    ASSERT_EQ(frame.bands.size(), 24u);
    // The band from 14:00:00 to 15:00:00 holds the now line and has the colour of hour 15.
    const auto straddling = std::find_if(frame.bands.begin(), frame.bands.end(),
                                         [&](const STimelineBand& b) { return b.top < frame.nowY && b.bottom > frame.nowY; });
    ASSERT_NE(straddling, frame.bands.end());
    EXPECT_EQ(straddling->top, 300 - TimelineOffset(1800, 300));
    EXPECT_EQ(straddling->bottom, 300 + TimelineOffset(1800, 300));
    EXPECT_EQ(straddling->colour, TimelineHourColour(15));
    EXPECT_EQ(TimelineHourColour(6), 156u << 16 | 28u << 8 | 192u);  // red 92 + 64, green 92 - 64
    // Bands touch one another from 12 hours back to 12 hours ahead.
    for (size_t i = 1; i < frame.bands.size(); ++i)
        EXPECT_EQ(frame.bands[i].top, frame.bands[i - 1].bottom) << i;

    std::vector<std::string> labels;
    for (const STimelineLabel& label : frame.labels)
        labels.push_back(label.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"12:00:00", "13:00:00", "14:00:00", "15:00:00", "16:00:00"}));
    EXPECT_LT(frame.labels[2].top + 9, frame.nowY) << "14:00:00 above the now line";
    EXPECT_GT(frame.labels[3].top + 9, frame.nowY) << "15:00:00 below it";
    EXPECT_EQ(frame.labels[0].right, 257);
    EXPECT_EQ(frame.nowText, "14:30:00");
    EXPECT_EQ(frame.tagLeft, 260 - 60 - 7);
    // The second lines stop once two are within a pixel of each other.
    const long seconds = std::count_if(frame.lines.begin(), frame.lines.end(),
                                       [](const STimelineLine& l) { return l.pen == STimelineLine::EPen::Second; });
    EXPECT_EQ(seconds, 2 * 10) << "at e = 300 the ten second lines are all apart";
    const STimelineFrame flat = BuildTimelineFrame(At1430(260, 20));
    const long few = std::count_if(flat.lines.begin(), flat.lines.end(),
                                   [](const STimelineLine& l) { return l.pen == STimelineLine::EPen::Second; });
    EXPECT_LT(few, 2 * 10);
}

TEST(TimelineScaleTest, EventsGetColumnsBarsCirclesAndDotsAfterFiftyFutureOccurrences)
{
    STimelineInput input = At1430();
    input.events = {Every(60, 10, -3600),     // every minute: ends in dots
                    Every(86400, 0, 600),     // once, in ten minutes, no length: a circle
                    Every(86400, 60, 50000),  // beyond twelve hours: nothing, no column
                    Every(7200, 600, -1800)};
    const STimelineFrame frame = BuildTimelineFrame(input);
    const auto in = [&](int column, STimelineMark::EKind kind) {
        return std::count_if(frame.marks.begin(), frame.marks.end(), [&](const STimelineMark& m) {
            return m.kind == kind && m.left >= 24 * column && m.left < 24 * (column + 1);
        });
    };
    // 61 occurrences from an hour back to the now line, 51 future ones, then the dots; those far
    // from now share their pixels, so there are fewer distinct bars, each one once.
    const long bars = in(0, STimelineMark::EKind::Bar);
    EXPECT_LT(bars, 61 + 51);
    EXPECT_GT(bars, 51);
    for (size_t i = 1; i < frame.marks.size(); ++i)
        EXPECT_FALSE(frame.marks[i].kind == frame.marks[i - 1].kind && frame.marks[i].top == frame.marks[i - 1].top &&
                     frame.marks[i].bottom == frame.marks[i - 1].bottom && frame.marks[i].left == frame.marks[i - 1].left)
            << i;
    EXPECT_EQ(in(0, STimelineMark::EKind::Dot), 3);
    EXPECT_EQ(in(1, STimelineMark::EKind::Circle), 1);
    EXPECT_EQ(in(1, STimelineMark::EKind::Bar), 0);
    // The far event takes no column: the next one is in column 2.
    EXPECT_GT(in(2, STimelineMark::EKind::Bar), 0);
    const auto dot = std::find_if(frame.marks.begin(), frame.marks.end(),
                                  [](const STimelineMark& m) { return m.kind == STimelineMark::EKind::Dot; });
    ASSERT_NE(dot, frame.marks.end());
    EXPECT_EQ(dot->right - dot->left, 4);
    EXPECT_EQ(frame.columns, (260 - 60 - 20) / 12);
}

TEST(TimelineScaleTest, ANarrowViewKeepsOneColumn)
{
    // (width - tw - 20) / 12 is 0 or less: every event goes into column 0.
    for (const int width : {80, 60, 10})
    {
        STimelineInput input = At1430(width);
        input.events = {Every(3600, 60, -1800), Every(3600, 60, -1700)};
        const STimelineFrame frame = BuildTimelineFrame(input);
        EXPECT_EQ(frame.columns, 1) << width;
        for (const STimelineMark& mark : frame.marks)
            EXPECT_LT(mark.left, 24) << width;
    }
}

}  // namespace timeline_scale_test
