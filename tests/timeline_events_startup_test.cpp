// Scheduled events through the real start-up: a configuration with a timeline channel runs; an
// event made in the running program is written into the channel's ScheduledEvents file when the
// program ends. The next start loads it from that file (no "not built" trace), its Begin phase
// fires on the "EventTimer" thread into the daily log once its rule is moved to now, and the
// rename made meanwhile is in the file after the next end.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "core/test_support.h"
#include "engine/request_queue.h"
#include "studio_components_test_support.h"
#include "studio_test_support.h"
#include "timing/timeline_channel.h"
#include "timing/timeline_event.h"

namespace timeline_events_startup_test {

namespace fs = std::filesystem;
using studio_test::ReadText;
using studio_test::StudioRun;
using studio_test::WaitFor;

CTimeline_Event* EventNamed(CMatrix& root, const std::string& name)
{
    for (CMatrix_Component* component : root.GetTimelineEvents())
        if (auto* event = DynamicDowncast<CTimeline_Event>(component); event && event->GetName() == name)
            return event;
    return nullptr;
}

/// The channel files of scheduled events below the data root.
std::vector<fs::path> ChannelFiles(const fs::path& dataRoot)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dataRoot / "Storage"))
    {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("ScheduledEvents.") && name.ends_with(".dat"))
            files.push_back(entry.path());
    }
    return files;
}

/// Whether the file holds the text in either stored form of archive strings.
bool Holds(const fs::path& file, const std::string& text)
{
    const std::string bytes = ReadText(file);
    std::string wide;
    for (char c : text)
        wide += std::string{c, '\0'};
    return bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos;
}

TEST(TimelineEventsStartup, AnEventIsSavedLoadedFiredAndSavedAgain)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(
        [](CMatrix& root) {
            auto* channel = new CTimeline_Channel(&root.GetCommissioner());
            channel->SetName("Studio 1");
            root.GetTimelineChannels().AddTail(channel);
        },
        [](platform::SettingsStore&, CMatrix&) {}));

    // First run: the event is made while the program runs; the end writes the channel's file.
    ASSERT_TRUE(run.Start()) << run.StatusText();
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix& root = run.Root();
        ASSERT_EQ(root.GetTimelineChannels().GetCount(), 1);
        CTimeline_Event* event = studio_test::AddEventTomorrow(root, "Morning News");
        event->CollectSecondaries();
        root.MarkScheduledEventChanged(event);
    }
    EXPECT_EQ(run.Stop(), kExitClean);
    const std::vector<fs::path> files = ChannelFiles(run.DataRoot());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(Holds(files[0], "Morning News"));

    // Second run: loaded from the file, fired, renamed.
    test_support::TraceCapture trace;
    ASSERT_TRUE(run.Start()) << run.StatusText();
    CTimeline_Event* event = nullptr;
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        event = EventNamed(run.Root(), "Morning News");
        ASSERT_TRUE(event) << "the event of the file";
        ASSERT_TRUE(event->GetChannel());
        EXPECT_EQ(event->GetChannel()->GetName(), "Studio 1");
        EXPECT_EQ(event->GetSystemName().size(), 4u);
        EXPECT_NE(event->GetPhaseDues().begin, 0u) << "scheduled when it was loaded";
        // The editor's change: the rule begins in a moment, and the event gets a new name.
        CTimeline_Occurrence* rule = event->GetOccurrence(0);
        ASSERT_TRUE(rule);
        const uint64_t soon = GetPreciseTime() + 300 * 10'000;  // 300 ms
        rule->SetBegin(soon);
        rule->SetEnd(soon + 60 * kTicksPerSecond);
        event->SetName("Evening News");
        event->CollectSecondaries();
        run.Root().MarkScheduledEventChanged(event);
    }
    const fs::path log = studio_test::TodaysLog(run.DataRoot());
    EXPECT_TRUE(WaitFor([&] {
        const std::string text = ReadText(log);
        return text.find("Event: ") != std::string::npos && text.find("\"Evening News\"") != std::string::npos &&
               text.find("} Begin") != std::string::npos;
    })) << ReadText(log);
    EXPECT_EQ(trace.Text().find("timelines not built"), std::string::npos);
    EXPECT_EQ(run.Stop(), kExitClean);
    EXPECT_TRUE(Holds(files[0], "Evening News")) << "saved again at the end";
}

}  // namespace timeline_events_startup_test
