/*
 * Runs CRegisteredDevices against a settings store in a temporary folder. The store and the
 * registry read the same m_Now, so write times and seen times can be compared and a test picks the
 * minute of each step. Claim does not create the subkey, so the tests write a value after it, as
 * the bus master does.
 */
#include "comm/s101/registered_devices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "platform/settings_store.h"

namespace registered_devices_test {

using TimePoint = std::chrono::system_clock::time_point;
constexpr char kDevices[] = "App\\Registered Devices";

class RegisteredDevicesTest : public ::testing::Test
{
protected:
    /// An entry written `minute` minutes into the fake day.
    void Stored(const std::string& identity, int minute)
    {
        // The clock is set before the write, because the store takes its time from m_Now.
        m_Now = TimePoint{} + std::chrono::minutes(minute);
        m_Store.SetString(std::string(kDevices) + "\\" + identity, "Port", "Bus");
    }
    bool Claim(const std::string& identity, uint32_t limit, int minute)
    {
        m_Now = TimePoint{} + std::chrono::minutes(minute);
        const bool claimed = m_Devices.Claim(m_Store, kDevices, identity, limit);
        if (claimed)
            m_Store.SetString(std::string(kDevices) + "\\" + identity, "Port", "Bus");
        return claimed;
    }
    std::vector<std::string> Entries() const { return m_Store.SubkeyNames(kDevices); }

    // The order of these members matters: the store needs the folder's path, and both lambdas read
    // m_Now, so the folder and the time are built first and destroyed last.
    test_support::TempFolder m_Folder{"mv-registered"};
    TimePoint m_Now{};
    platform::SettingsStore m_Store{m_Folder.Path() / "settings.txt", [this] { return m_Now; }};
    CRegisteredDevices m_Devices{[this] { return m_Now; }};
};

TEST_F(RegisteredDevicesTest, ANewIdentityAtTheLimitTakesThePlaceOfTheEntryUnseenLongest)
{
    struct SCase
    {
        const char* name;
        uint32_t limit;
        std::vector<std::string> expected;
    };
    // With a, b and c stored, a limit of 4 deletes nothing, 3 deletes "a" (minute 10), and 0 is
    // raised to 1 and deletes all three.
    const std::vector<SCase> cases = {
        {"below the limit nothing goes", 4, {"a", "b", "c", "new"}},
        {"at the limit the oldest write goes", 3, {"b", "c", "new"}},
        {"a stored value of 0 counts as 1", 0, {"new"}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The store is shared by the cases, so what the previous case left has to go first.
        for (const std::string& entry : Entries())
            m_Store.DeleteKey(std::string(kDevices) + "\\" + entry);
        // A fresh registry per case: in a shared one "new" would still have a holder from the case
        // before.
        CRegisteredDevices devices{[this] { return m_Now; }};
        // "b" is written before "a" although its minute is later, so the result depends on the
        // times and not on the order of the calls.
        Stored("b", 20);
        Stored("a", 10);
        Stored("c", 30);
        m_Now = TimePoint{} + std::chrono::minutes(40);
        ASSERT_TRUE(devices.Claim(m_Store, kDevices, "new", c.limit));
        m_Store.SetString(std::string(kDevices) + "\\new", "Port", "Bus");
        EXPECT_EQ(Entries(), c.expected);
    }
}

TEST_F(RegisteredDevicesTest, HeldEntriesStayAndASeenEntryCountsFromItsLastSighting)
{
    Stored("a", 10);
    Stored("b", 20);
    ASSERT_TRUE(Claim("a", 3, 30));  // a connection holds "a"
    // Two entries are below the limit of 3, so nothing is deleted for "c".
    ASSERT_TRUE(Claim("c", 3, 31));
    m_Now = TimePoint{} + std::chrono::minutes(32);
    m_Devices.Release("c");  // seen at minute 32
    test_support::TraceCapture trace;
    // "a" is held, "b" dates from its write at minute 20 and "c" from its release at minute 32, so
    // "b" goes.
    ASSERT_TRUE(Claim("d", 3, 40));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a", "c", "d"})) << "b, unseen since minute 20, went";
    // "a" and "d" are held now, which leaves "c" as the one entry that can go.
    ASSERT_TRUE(Claim("e", 3, 41));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a", "d", "e"}));
    EXPECT_NE(trace.Text().find("S101: registered device \"c\" removed, unseen longest"), std::string::npos);

    // Every entry held: the new identity is not registered and nothing goes.
    EXPECT_FALSE(Claim("f", 3, 42));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a", "d", "e"}));
    EXPECT_NE(trace.Text().find("S101: device \"f\" not registered: all 3 entries"), std::string::npos);
    EXPECT_EQ(m_Devices.HolderCount("A"), 1) << "identities compare as the settings' names do";
}

}  // namespace registered_devices_test
