/*
 * Checks the load, edit and save rules of CLabelExchangeIds against an in-memory store, without
 * any dialog. The tests follow one pattern: put attributes into the store, Load with a small
 * count, edit where needed, Save to the same store and compare the stored texts. The fixture
 * supplies the two signals and the helpers that turn attributes and bindings into comparable text.
 */
#include "ui/dialogs/comm/label_exchange_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "drivers/displays/display_setting_names.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace label_exchange_ids_test {

/// A configuration with two signals, and a connection store without a settings file.
class LabelExchangeIdsTest : public ::testing::Test
{
protected:
    LabelExchangeIdsTest() : m_Store("Labels")
    {
        m_Camera = example_studio::AddSignal(m_Root, "Cam 1");
        m_Monitor = example_studio::AddSignal(m_Root, "Mon 2");
    }
    // Keeps two states apart: a name that was never stored gives "<missing>", while one that Save
    // cleared reads as an empty text. The tests use this to tell "removed" from "not touched".
    std::string Text(const std::string& name) const
    {
        std::string text;
        return m_Store.GetAttribute(name, text) ? text : "<missing>";
    }
    /// The text a binding of that signal is stored as.
    static std::string Rsn(const CmSignal* signal)
    {
        // A scratch store writes the binding, so the expected text follows the store's own format
        // and the tests need not know it.
        CNamedConnectionAttributes written("Written");
        written.SetAttributeRSN("x", signal->GetRsn(), false);
        std::string text;
        written.GetAttribute("x", text);
        return text;
    }

    CMatrix m_Root;
    CmSignal* m_Camera = nullptr;
    CmSignal* m_Monitor = nullptr;
    CNamedConnectionAttributes m_Store;
};

// Covers the conversion from the two-digit "ID-05" to the four-digit "Outbound-ID-0005", and the
// limit that the count sets for both Load and Save.
TEST_F(LabelExchangeIdsTest, TheOlderNameLoadsAsTheOutboundIdAndOnlyTheNewNameIsSaved)
{
    m_Store.SetAttributeRSN("ID-05", m_Camera->GetRsn(), false);
    m_Store.SetAttributeRSN("Inbound-ID-0002", m_Monitor->GetRsn(), false);
    m_Store.SetAttributeRSN("ID-16", m_Camera->GetRsn(), false);  // beyond the 16 IDs: untouched
    m_Store.SetAttribute("Slow", "True", false);
    CLabelExchangeIds ids;
    ids.Load(m_Store, 16, &m_Root);
    ASSERT_EQ(ids.Count(), 16);
    EXPECT_EQ(ids.Signal(ELabelDirection::Outbound, 5), m_Camera);
    EXPECT_EQ(ids.Signal(ELabelDirection::Inbound, 5), nullptr);
    EXPECT_EQ(ids.Signal(ELabelDirection::Inbound, 2), m_Monitor);
    // With a count of 16 the last ID is 15, so 16 gives null although "ID-16" is stored.
    EXPECT_EQ(ids.Signal(ELabelDirection::Outbound, 16), nullptr);

    ids.Save(m_Store);
    EXPECT_EQ(Text("ID-05"), "") << "removed at the save";
    EXPECT_EQ(Text("Outbound-ID-0005"), Rsn(m_Camera));
    EXPECT_EQ(Text("Inbound-ID-0002"), Rsn(m_Monitor));
    // Save stops at ID 15: it neither converts "ID-16" nor clears it.
    EXPECT_EQ(Text("Outbound-ID-0016"), "<missing>");
    EXPECT_EQ(Text("ID-16"), Rsn(m_Camera));
    EXPECT_EQ(Text("Slow"), "");
    // Nothing was stored for the label or the delay, so the defaults are written out: type 1 on
    // the Source side and a delay of 0.
    EXPECT_EQ(Text("*Label"), "#1");
    EXPECT_EQ(Text("*Delay Message"), "#0");
}

TEST_F(LabelExchangeIdsTest, TheDefaultLabelAndDelayReadTheStarredNamesOverTheOlderOnes)
{
    struct SCase
    {
        const char* what;
        std::vector<std::pair<const char*, int32_t>> stored;
        int32_t type, side, delay;
        const char* savedLabel;
    };
    // The last row checks the sign handling: 0x80000002 splits into type 2 and side 1, and packs
    // again into -2147483646, the same 32 bits read as a signed integer.
    const SCase cases[] = {
        {"nothing stored", {}, 1, 0, 0, "#1"},
        {"older names only", {{"Label", 3}, {"Delay Message", 40}}, 3, 0, 40, "#3"},
        {"starred wins", {{"Label", 3}, {"*Label", 4}, {"Delay Message", 40}, {"*Delay Message", 50}}, 4, 0, 50, "#4"},
        {"target side in bit 31", {{"*Label", static_cast<int32_t>(0x80000002u)}}, 2, 1, 0, "#-2147483646"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        CNamedConnectionAttributes store("Labels");
        // Written straight into the attribute set, so starred and plain names are stored exactly
        // as the table spells them.
        for (const auto& [name, value] : c.stored)
            store.GetAttributes().SetAttributeInt(name, value);
        CLabelExchangeIds ids;
        ids.Load(store, 4, &m_Root);
        EXPECT_EQ(ids.defaultType, c.type);
        EXPECT_EQ(ids.defaultSide, c.side);
        EXPECT_EQ(ids.delayMs, c.delay);
        ids.Save(store);
        std::string text;
        EXPECT_TRUE(store.GetAttribute("*Label", text));
        EXPECT_EQ(text, c.savedLabel);
        // A name that is absent and one that is present but empty both count as gone, since not
        // all cases store the older name first.
        EXPECT_TRUE(store.GetAttribute("Label", text) ? text.empty() : true) << "the older name goes";
    }
}

// Follows one modifier through the choices: 3, then 0x80000003 with the side inverted, 0x80000007
// with another type, 7 with the side inverted back, and finally 0.
TEST_F(LabelExchangeIdsTest, TheAlternateLabelChoicesSetToggleAndClearTheModifier)
{
    m_Store.SetAttributeRSN("Outbound-ID-0001", m_Camera->GetRsn(), false);
    m_Store.SetAttributeInt("Outbound-ID-0001-Modifier", 3, false);
    CLabelExchangeIds ids;
    ids.Load(m_Store, 4, &m_Root);
    EXPECT_EQ(ids.Modifier(1), 3u);
    ids.ChooseAlternate(1, kLabelChoiceToggleSide);  // "Use Target Label"
    EXPECT_EQ(ids.Modifier(1), 0x80000003u);
    ids.ChooseAlternate(1, 7);  // a label type keeps the side
    EXPECT_EQ(ids.Modifier(1), 0x80000007u);
    ids.ChooseAlternate(1, kLabelChoiceToggleSide);  // "Use Source Label"
    EXPECT_EQ(ids.Modifier(1), 7u);
    ids.Save(m_Store);
    EXPECT_EQ(Text("Outbound-ID-0001-Modifier"), "#7");
    // "default" drops the type and the side together, unlike the other two choices, which each
    // keep the other part.
    ids.ChooseAlternate(1, kLabelChoiceDefault);
    EXPECT_EQ(ids.Modifier(1), 0u);
    ids.Save(m_Store);
    EXPECT_EQ(Text("Outbound-ID-0001-Modifier"), "") << "removed when 0";
}

TEST_F(LabelExchangeIdsTest, ConnectionWideBindingsAreReadWhereTheConfigurationHasNoneAndMoveIntoIt)
{
    // The last argument, true, stores the binding under the starred name, here "*ID-01"; both
    // conversions then apply at once, as the older connection-wide name becomes the
    // configuration's "Outbound-ID-0001".
    m_Store.SetAttributeRSN("ID-01", m_Camera->GetRsn(), true);
    m_Store.SetAttributeRSN("Inbound-ID-0002", m_Camera->GetRsn(), true);
    m_Store.SetAttributeRSN("Inbound-ID-0002", m_Monitor->GetRsn(), false);  // the configuration's wins
    CLabelExchangeIds ids;
    ids.Load(m_Store, 4, &m_Root);
    EXPECT_EQ(ids.Signal(ELabelDirection::Outbound, 1), m_Camera);
    EXPECT_EQ(ids.Signal(ELabelDirection::Inbound, 2), m_Monitor);
    ids.Save(m_Store);
    EXPECT_EQ(Text("*ID-01"), "");
    EXPECT_EQ(Text("Outbound-ID-0001"), Rsn(m_Camera));
    // Load found the configuration's binding first and so did not note the starred one. Save
    // clears just the noted names.
    EXPECT_EQ(Text("*Inbound-ID-0002"), Rsn(m_Camera)) << "not read, so kept";
    EXPECT_EQ(Text("Inbound-ID-0002"), Rsn(m_Monitor));
}

TEST_F(LabelExchangeIdsTest, AClearedOutboundSignalLosesItsModifierAndAStaleBindingIsRemoved)
{
    m_Store.SetAttributeRSN("Outbound-ID-0000", m_Camera->GetRsn(), false);
    m_Store.SetAttributeInt("Outbound-ID-0000-Modifier", 5, false);
    // Stored as raw text because no existing signal could supply an RSN that leads nowhere.
    m_Store.SetAttribute("Outbound-ID-0003", "#777777", false);  // names no signal
    CLabelExchangeIds ids;
    ids.Load(m_Store, 4, &m_Root);
    EXPECT_EQ(ids.Signal(ELabelDirection::Outbound, 3), nullptr);
    // Clears the pointer alone; the loaded modifier 5 stays in memory, and it is Save that leaves
    // it out because the ID has no outbound signal.
    ids.SetSignal(ELabelDirection::Outbound, 0, nullptr);
    ids.SetSignal(ELabelDirection::Inbound, 1, m_Monitor);
    ids.Save(m_Store);
    EXPECT_EQ(Text("Outbound-ID-0000"), "");
    EXPECT_EQ(Text("Outbound-ID-0000-Modifier"), "");
    // The stale binding loaded as null, so saving removes it although nobody edited ID 3.
    EXPECT_EQ(Text("Outbound-ID-0003"), "");
    EXPECT_EQ(Text("Inbound-ID-0001"), Rsn(m_Monitor));
}

TEST_F(LabelExchangeIdsTest, RowsAndAlternateLabelTextsFollowTheirFormats)
{
    m_Root.SetLabelTypeName(3, "Short");
    struct SCase
    {
        uint32_t modifier;
        const char* text;
    };
    // Covers each text form: type 3 has the name set above, type 5 a built-in one, type 6 none and
    // so just its number, and type 0 leaves "Target" or an empty text.
    const SCase cases[] = {
        {0x80000003u, "Target, 03 - Short"}, {0x80000000u, "Target"}, {0x80000006u, "Target, 06"},
        {3u, "03 - Short"}, {6u, "06"}, {5u, "05 - Protocol"}, {0u, ""},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CLabelExchangeIds::AlternateLabelText(c.modifier, &m_Root), c.text) << std::hex << c.modifier;
    // Without a matrix there are no names to look up, so even the named type 3 shrinks to its
    // number.
    EXPECT_EQ(CLabelExchangeIds::AlternateLabelText(3u, nullptr), "03");
    EXPECT_EQ(CLabelExchangeIds::RowText(0), "0000 / 0000");
    EXPECT_EQ(CLabelExchangeIds::RowText(1023), "1023 / 03FF");
    const auto choices = CLabelExchangeIds::LabelTypeChoices(m_Root);
    ASSERT_FALSE(choices.empty());
    EXPECT_EQ(choices.front().second, 1) << "type 1 is always offered";
    // Searched by value, because the position depends on how many lower types have names.
    EXPECT_NE(std::find(choices.begin(), choices.end(), std::make_pair(std::string("03 - Short"), 3)), choices.end());
}

}  // namespace label_exchange_ids_test
