/*
 * Plays both sides of the shared settings file without real waiting. m_Outside writes the state
 * key with a clock the test moves, m_Store is what the item reads, and Run feeds the item elapsed
 * time. The two times are independent: Rewrite changes the key's time stamp, while only Run brings
 * the next check closer.
 */
#include "drivers/displays/registry_state_item.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "comm/communication_service.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "platform/settings_store.h"

namespace registry_state_item_test {

namespace fs = std::filesystem;

/// The item's own store on a file that an outside program (a second store on the same file,
/// with a clock of the test's) rewrites.
class RegistryStateItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "morvantis-special-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of pattern,
        // which then holds the folder's real name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Folder = pattern;
        m_Outside = std::make_unique<platform::SettingsStore>(File(), [this] { return m_Now; });
        m_Outside->SetString(SettingsSectionPath("Settings"), "Live Server", "True");
        m_Store = std::make_unique<platform::SettingsStore>(File());
        CSerial_Admin::SetSettingsStore(m_Store.get());
        const SSerialProtocolInfo* row = FindProtocol("Snell&Wilcox");
        ASSERT_NE(row, nullptr);
        m_Item.reset(CreateDriver(*row));
        m_Special = dynamic_cast<CSerial_Special*>(m_Item.get());
        ASSERT_NE(m_Special, nullptr);
        m_Special->SetSettingsKey(ConnectionKeyPath("Snell&Wilcox on COM9"));
        m_Special->Initialize();
    }
    void TearDown() override
    {
        // The item goes first, since its destructor unregisters it. The shared store pointer is
        // then cleared before the store it points to is freed.
        m_Item.reset();
        CSerial_Admin::SetSettingsStore(nullptr);
        m_Store.reset();
        m_Outside.reset();
        std::error_code ec;
        // The error_code form does not throw if the folder cannot be removed.
        fs::remove_all(m_Folder, ec);
    }
    fs::path File() const { return m_Folder / "Morvantis.settings"; }

    /// The outside program rewrites the state key at the test's time + `ms`.
    void Rewrite(uint32_t ms, uint32_t ttl = 10000)
    {
        m_Now += std::chrono::milliseconds(ms);
        // The counter gives the key a new value on every rewrite, even when the TTL stays the
        // same.
        m_Outside->SetDword(m_Special->GetStateKey(), "Beat", ++m_Beat);
        m_Outside->SetDword(m_Special->GetStateKey(), "TTL", ttl);
    }
    /// The "Timer" thread's ticks over `ms`, in 100 ms steps.
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 100)
            m_Special->OnTimer(100);
    }
    enum class ELink { None, Good, Lost };
    ELink Link() const
    {
        // An item that is not online counts as lost only if it has a reported problem; otherwise
        // no report has been made yet, which is None.
        return m_Special->IsItemOnline() ? ELink::Good : (m_Special->HasCommProblem() ? ELink::Lost : ELink::None);
    }

    fs::path m_Folder;
    std::chrono::system_clock::time_point m_Now{std::chrono::seconds(1'800'000'000)};
    uint32_t m_Beat = 0;
    std::unique_ptr<platform::SettingsStore> m_Outside;
    std::unique_ptr<platform::SettingsStore> m_Store;
    std::unique_ptr<CSerial_AdminItem> m_Item;
    // Points into the object owned by m_Item and is valid only as long as that is.
    CSerial_Special* m_Special = nullptr;
};

TEST_F(RegistryStateItemTest, ALinkThatFollowsTheRewritesOfTheStateKey)
{
    Rewrite(0);
    EXPECT_TRUE(m_Special->IsConnectionOpen());
    Run(5000);
    EXPECT_EQ(Link(), ELink::None) << "the first check only takes the time and the TTL";
    EXPECT_EQ(m_Special->GetCheckInterval(), 10000u);

    // Each round lasts 10 s, one interval, so it contains one check and two rewrites.
    for (int beat = 0; beat < 4; ++beat)
    {
        Rewrite(5000);
        Run(5000);
        Rewrite(5000);
        Run(5000);
        EXPECT_EQ(Link(), ELink::Good) << "rewritten every 5 s with TTL 10000, check " << beat;
    }
    // One interval without a rewrite: the check finds the time stamp it already knows.
    Run(10000);
    EXPECT_EQ(Link(), ELink::Lost) << "the rewrites stopped";
    EXPECT_TRUE(m_Special->IsConnectionOpen());

    Rewrite(1000, 3000);
    // The interval of 10 s is still in force, so the new TTL of 3000 is read only by the check at
    // its end.
    Run(10000);
    EXPECT_EQ(Link(), ELink::Good) << "the next rewrite reports the state before the stale check";
    EXPECT_EQ(m_Special->GetCheckInterval(), 3000u) << "the key's TTL";
    Run(3000);
    EXPECT_EQ(Link(), ELink::Lost);
    Rewrite(1000, 0);
    // 3 s are enough here because the previous TTL still sets the interval.
    Run(3000);
    EXPECT_EQ(m_Special->GetCheckInterval(), 10000u) << "a TTL of 0 counts as the default";
}

TEST_F(RegistryStateItemTest, AMissingStateKeyLeavesTheConnectionClosedWithoutAReport)
{
    Run(5000);
    EXPECT_FALSE(m_Special->IsConnectionOpen());
    EXPECT_EQ(Link(), ELink::None);
    Rewrite(0);
    // With no key there was no TTL to read, so the interval is still the initial 5 s. This check
    // stores the time, sets the interval to 10 s and reports nothing.
    Run(5000);
    EXPECT_EQ(Link(), ELink::None) << "the checks go on: the first time is taken";
    Rewrite(1000);
    // The missing key had set the state to false. This rewrite reports that value and then sets
    // the state to true, so the link is lost although the connection is open.
    Run(10000);
    EXPECT_TRUE(m_Special->IsConnectionOpen());
    EXPECT_EQ(Link(), ELink::Lost) << "the first rewrite reports the state before it: not open";
    Rewrite(1000);
    Run(10000);
    EXPECT_EQ(Link(), ELink::Good);
    EXPECT_FALSE(m_Special->ReloadSettings());
    m_Special->OnDocumentAttached();
    m_Special->OnSerial_Attach();
}

}  // namespace registry_state_item_test
