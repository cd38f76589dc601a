/*
 * Tests the interface scan, the change notification and the thread against a list of names held by
 * the fixture. The fixture installs a source that returns this list, so a test changes the
 * "network" by assigning m_Names and scanning again. Log output is checked through a trace
 * capture, and the restart delay through a fake clock.
 */
#include "comm/network_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comm/item_lifecycle.h"
#include "core/precise_clock.h"
#include "core/test_support.h"

namespace network_watcher_test {

class NetworkWatcherTest : public ::testing::Test
{
protected:
    NetworkWatcherTest()
    {
        CSerial_Admin::ResetNetworkInterfaces();
        // The source captures this and reads m_Names anew at each scan; the destructor must put
        // the previous source back before the members go.
        m_Previous = CSerial_Admin::SetNetworkInterfaceSource([this] { return m_Names; });
    }
    ~NetworkWatcherTest() override
    {
        CSerial_Admin::SetNetworkInterfaceSource(m_Previous);
        CSerial_Admin::ResetNetworkInterfaces();
        // The change time is global, so a value left by one test could trigger a restart in
        // another.
        CSerial_Admin::SetNetworkChangeTime(0);
    }
    std::vector<std::string> m_Names;
    CSerial_Admin::NetworkInterfaceSource m_Previous;
};

TEST_F(NetworkWatcherTest, NewInterfaceIsAChangeLostOneIsNot)
{
    test_support::TraceCapture trace;
    m_Names = {"eth0 10.0.0.5"};
    EXPECT_TRUE(CSerial_Admin::ScanNetworkInterfaces());
    // The same names again: nothing is new.
    EXPECT_FALSE(CSerial_Admin::ScanNetworkInterfaces());
    m_Names = {"eth0 10.0.0.5", "eth1 192.168.1.2"};
    EXPECT_TRUE(CSerial_Admin::ScanNetworkInterfaces());
    m_Names = {"eth1 192.168.1.2"};
    EXPECT_FALSE(CSerial_Admin::ScanNetworkInterfaces());
    const std::string text = trace.Text();
    EXPECT_THAT(text, ::testing::HasSubstr("Network Interface: eth1 192.168.1.2 Activated"));
    EXPECT_THAT(text, ::testing::HasSubstr("Network Interface: eth0 10.0.0.5 Lost..."));
    // The scan keeps the source's order, so the vectors can be compared directly.
    EXPECT_EQ(CSerial_Admin::GetKnownNetworkInterfaces(), m_Names);
}

TEST_F(NetworkWatcherTest, EmptyScanClearsTheKnownNamesWithoutChange)
{
    m_Names = {"eth0 10.0.0.5"};
    CSerial_Admin::ScanNetworkInterfaces();
    m_Names.clear();
    EXPECT_FALSE(CSerial_Admin::ScanNetworkInterfaces());
    EXPECT_TRUE(CSerial_Admin::GetKnownNetworkInterfaces().empty());
    m_Names = {"eth0 10.0.0.5"};
    EXPECT_TRUE(CSerial_Admin::ScanNetworkInterfaces());  // comes back as new
}

TEST_F(NetworkWatcherTest, ChangeWithNewInterfaceSchedulesTheListenerRestart)
{
    ScopedFakeClock clock;
    m_Names = {"eth0 10.0.0.5"};
    // Makes eth0 known beforehand, so that eth1 alone is new when the change is notified.
    CSerial_Admin::ScanNetworkInterfaces();
    m_Names.push_back("eth1 10.1.0.1");
    test_support::TraceCapture trace;
    CSerial_Admin::OnNetworkChange();
    // The supervisor restarts the system items once more than 5000 ms have passed.
    clock.Advance(5000);
    // Exactly 5000 ms is not yet enough; the further millisecond below makes it 5001.
    CSerial_Admin::StepLifecycle(10);
    EXPECT_THAT(trace.Text(), ::testing::Not(::testing::HasSubstr("Restarting Static Ports")));
    clock.Advance(1);
    CSerial_Admin::StepLifecycle(10);
    EXPECT_THAT(trace.Text(), ::testing::HasSubstr("Restarting Static Ports"));
}

TEST_F(NetworkWatcherTest, ThreadStartsAndStops)
{
    m_Names = {"lo 127.0.0.1"};
    CSerial_Admin::StartNetworkWatcher();
    CSerial_Admin::StopNetworkWatcher();
    // Holds however quickly the stop follows, because the thread scans before it first polls the
    // stop event.
    EXPECT_EQ(CSerial_Admin::GetKnownNetworkInterfaces(), m_Names);
}

}  // namespace
