/*
 * Checks, without widgets, that bindings and each kind's extra settings pass correctly from a
 * store through Load and Save. The fixture supplies a matrix with one signal and a store; the
 * tests write attributes by hand, load them, change fields, save and compare the stored text. The
 * expected texts use the store's own form, such as "#5" for a number and "False" for a flag.
 */
#include "ui/dialogs/comm/display_id_bindings.h"

#include <gtest/gtest.h>

#include <string>

#include "app/example_studio.h"
#include "comm/connection_attributes.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace display_id_bindings_test {

class DisplayIdBindingsTest : public ::testing::Test
{
protected:
    DisplayIdBindingsTest() : m_Store("Displays") { m_Camera = example_studio::AddSignal(m_Root, "Cam 1"); }
    // A failed read gives "<missing>", so it cannot pass for the empty text that a cleared
    // attribute returns.
    std::string Text(const std::string& name) const
    {
        std::string text;
        return m_Store.GetAttribute(name, text) ? text : "<missing>";
    }
    std::string Rsn() const { return m_Camera->GetRsn().Format(); }

    CMatrix m_Root;
    CmSignal* m_Camera = nullptr;
    CNamedConnectionAttributes m_Store;
};

// Moves a binding from the case's ID to ID 0, so one Save has to both clear a name and write a new
// one.
TEST_F(DisplayIdBindingsTest, EachKindReadsAndWritesItsOwnNames)
{
    struct SCase
    {
        EDisplayIdKind kind;
        int32_t count;        // the protocol's maximum count
        int32_t rows;         // rows shown
        int32_t id;           // the ID bound
        const char* name;     // its attribute
        const char* rowText;  // its row
    };
    // The IDs sit at edges: 126 is the last of 127, while 7 and 8 are the last left and first
    // right slot. ID 10 shows that the second number is hexadecimal.
    const SCase cases[] = {
        {EDisplayIdKind::Generic, 127, 127, 126, "ID-126", "126 / 7E"},
        {EDisplayIdKind::Generic, 127, 127, 10, "ID-10", "010 / 0A"},
        {EDisplayIdKind::Probel, 127, 16, 8, "ID-00-R", "Right ID 00"},
        {EDisplayIdKind::Probel, 127, 16, 7, "ID-07-L", "Left ID 07"},
        {EDisplayIdKind::Pip, 0, 16, 3, "PiP-03", "PIP 04"},
        {EDisplayIdKind::Axon, 4, 4, 3, "ID-03", "003 / 03"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A store of its own keeps names written by one case out of the next.
        CNamedConnectionAttributes store("Displays");
        store.SetAttributeRSN(c.name, m_Camera->GetRsn(), false);
        CDisplayIdBindings ids;
        ids.Load(store, c.kind, c.count, &m_Root);
        // Stops the case here, since the checks below need these rows to exist.
        ASSERT_EQ(ids.Count(), c.rows);
        EXPECT_EQ(ids.Signal(c.id), m_Camera);
        EXPECT_EQ(ids.RowText(c.id), c.rowText);
        EXPECT_EQ(ids.NameOf(c.id), c.name);
        ids.SetSignal(0, m_Camera);
        ids.SetSignal(c.id, nullptr);
        ids.Save(store);
        std::string text;
        // A cleared attribute is still found, but with empty text.
        EXPECT_TRUE(store.GetAttribute(c.name, text));
        EXPECT_EQ(text, "") << "unbound: removed";
        EXPECT_TRUE(store.GetAttribute(ids.NameOf(0), text));
        EXPECT_EQ(text, Rsn());
    }
}

TEST_F(DisplayIdBindingsTest, TheTangoFlagIsRemovedWhenClearedAndTheZandarTallyModeKept)
{
    m_Store.SetAttribute("Slow", "True", false);
    CDisplayIdBindings tsl;
    tsl.Load(m_Store, EDisplayIdKind::Tsl, 127, &m_Root);
    EXPECT_TRUE(tsl.slow);
    tsl.slow = false;
    tsl.Save(m_Store);
    EXPECT_EQ(Text("Slow"), "");

    // 1 differs from the default 2, so the check below passes only if the stored mode was really
    // read.
    m_Store.SetAttributeInt("Tally Mode", 1, false);
    CDisplayIdBindings pip;
    pip.Load(m_Store, EDisplayIdKind::Pip, 0, &m_Root);
    EXPECT_EQ(pip.tallyMode, 1);
    pip.Save(m_Store);
    EXPECT_EQ(Text("Tally Mode"), "#1");
}

TEST_F(DisplayIdBindingsTest, TheAxonSplitterKeepsItsViewModeAndANoAddressRemovesIt)
{
    // The top bit is set, so the stored number is negative and the test covers the sign conversion
    // both ways.
    m_Store.SetAttributeInt("IpAddress", static_cast<int32_t>(0xC0A80005u), false);
    m_Store.SetAttributeInt("ViewMode", 5, false);
    m_Store.SetAttributeInt("Slot", 12, false);
    // Red is on by default, so reading it as off proves the stored flag was used; textFollowsFrame
    // is not stored and must keep its default.
    m_Store.SetAttributeBool("Frame Tally Enable Red", false, false);
    CDisplayIdBindings axon;
    axon.Load(m_Store, EDisplayIdKind::Axon, 4, &m_Root);
    EXPECT_EQ(axon.axon.address, 0xC0A80005u);
    EXPECT_EQ(axon.axon.viewMode, 5) << "the stored mode is shown, so a save keeps it";
    EXPECT_EQ(axon.axon.slot, 12);
    EXPECT_FALSE(axon.axon.red);
    EXPECT_TRUE(axon.axon.textFollowsFrame);
    axon.Save(m_Store);
    EXPECT_EQ(Text("ViewMode"), "#5");
    EXPECT_EQ(Text("IpAddress"), "#" + std::to_string(static_cast<int32_t>(0xC0A80005u)));
    axon.axon.address = 0;  // 0.0.0.0
    axon.Save(m_Store);
    EXPECT_EQ(Text("IpAddress"), "");
    // The colour was not in the store at the start; Save writes the default out.
    EXPECT_EQ(Text("Default Text Colour"), "#2");
    EXPECT_EQ(Text("Frame Tally Enable Red"), "False");
}

}  // namespace display_id_bindings_test
