// An alarm module through the real start-up: a configuration with a door contact (input 111, its
// signalled log text "Open") and an alarm lamp (output 211) loads; the contact opens an alarm
// entry in the configuration's register and lights the lamp; once the contact closes the lamp
// stays on until the operator acknowledges the entry, and processing and releasing reach the
// register as well.

#include <gtest/gtest.h>

#include <string>

#include "core/precise_clock.h"
#include "engine/queued_gpis.h"
#include "model/reporting_event.h"
#include "modules/alarm.h"
#include "studio_components_test_support.h"
#include "studio_test_support.h"
#include "timing/gpi.h"

namespace alarm_startup_test {

using studio_test::StudioRun;
using studio_test::WaitFor;

constexpr int32_t kDoorNumber = 111;
constexpr int32_t kLampNumber = 211;

void BuildAlarm(CMatrix& root) { studio_test::AddDoorAlarm(root, kDoorNumber, kLampNumber); }

bool Lamp(StudioRun& run)
{
    const SGpioState* state = run.Root().GetDocument()->LookupGpiState(eeGpiTable_Outputs, kLampNumber);
    return state && state->IsSet() != 0;
}

TEST(AlarmStartup, ADoorContactOpensAnEntryAndTheLampWaitsForTheAcknowledgement)
{
    StudioRun run;
    ASSERT_TRUE(run.Write(&BuildAlarm, [](platform::SettingsStore&, CMatrix&) {}));
    ASSERT_TRUE(run.Start());
    ASSERT_EQ(run.Root().GetModules().GetCount(), 1) << "the configuration with the alarm loaded";
    auto* alarm = DynamicDowncast<CModule_Alarm>(run.Root().GetModules().GetHead());
    ASSERT_NE(alarm, nullptr);
    EXPECT_EQ(alarm->GetShortName(), "I-111 - Door (Open)");

    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kDoorNumber, 1, "Test", 0));
    CmReportingEvent* entry = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (entry = run.Root().FindOpenReportingEvent(alarm)) != nullptr; }))
        << "the alarm opened an entry";
    EXPECT_EQ(entry->GetOriginName(), "Open");
    EXPECT_TRUE(WaitFor([&] { return Lamp(run); })) << "the lamp lights";

    ASSERT_TRUE(QueueGpiChange(nullptr, eeGpiTable_Inputs, kDoorNumber, 0, "Test", 0));
    EXPECT_TRUE(WaitFor([&] { return run.Root().FindOpenReportingEvent(alarm) == nullptr; })) << "the entry ends";
    EXPECT_EQ(alarm->GetSignalledState(), 0);
    EXPECT_TRUE(Lamp(run)) << "kept until acknowledged";

    const uint64_t now = GetPreciseTime();
    alarm->Process(now, entry, "Desk", nullptr);
    EXPECT_EQ(entry->GetText1(), "Desk");
    alarm->CancelProcessLock(now, entry, "Desk");
    alarm->Acknowledge(now, entry, "Desk", true);
    EXPECT_EQ(entry->GetThirdTime(), now);
    EXPECT_TRUE(WaitFor([&] { return !Lamp(run); })) << "the acknowledgement switches the lamp off";
}

}  // namespace alarm_startup_test
