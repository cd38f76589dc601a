/*
 * Tests the widget-free binding model with Google Test, using real protocol entries looked up by
 * key. The binding tests share a fixture that supplies an empty configuration and an in-memory
 * connection store. A typical test adds layers, writes attributes under the names the drivers
 * read, loads the bindings and checks both the records and their row texts. Saving goes into a
 * second, empty store, so what is read back there can only come from the save. The last two tests
 * need no fixture: they cover the option pages' values and the check of typed numbers.
 */
#include "ui/dialogs/comm/xswitch_layer_bindings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "ui/dialogs/comm/comm_dialogs_test_support.h"

namespace xswitch_layer_bindings_test {

const SSerialProtocolInfo& Protocol(const char* key)
{
    const SSerialProtocolInfo* protocol = FindProtocol(key);
    EXPECT_NE(protocol, nullptr) << key;
    return *protocol;
}

/// A configuration with the layers a test adds, and a connection store without a settings file.
class XSwitchBindingsTest : public ::testing::Test
{
protected:
    // The connection name is only a label here; the tests fill the store attribute by attribute
    // before they load from it.
    XSwitchBindingsTest() : m_Store("Router") {}

    CmLayer* AddLayer(const std::string& name, int sources, int targets, bool isVirtual = false)
    {
        return comm_dialogs_test::AddLayer(m_Root, name, sources, targets, isVirtual);
    }
    // Keeps two outcomes apart that a save can leave behind: an attribute that was cleared reads
    // as an empty text, one that was not written at all reads as "<missing>".
    std::string Text(const CPersistConnectionAttributes& store, const std::string& name) const
    {
        std::string text;
        return store.GetAttribute(name, text) ? text : "<missing>";
    }
    // Gives the texts in the order of Rows(), which is sorted by text and so can differ from the
    // load order of Bindings().
    std::vector<std::string> RowTexts(const CXSwitchBindings& bindings) const
    {
        std::vector<std::string> texts;
        for (const SXSwitchBindingRow& row : bindings.Rows())
            texts.push_back(row.text);
        return texts;
    }
    // Looks a binding up by driver layer and alias, both as stored, so layer 3 here is the row
    // that starts with "04". The pointer is borrowed from the bindings object; null means that no
    // such pair was loaded.
    SLayer_XSwitch* Find(const CXSwitchBindings& bindings, int layer, int alias) const
    {
        for (const XSwitchBinding& b : bindings.Bindings())
            if (b->driverLayer == layer && b->alias == alias)
                return b.get();
        return nullptr;
    }

    // Layers live in this configuration, and an association resolves only to a layer that was
    // added here before the load.
    CMatrix m_Root;
    CNamedConnectionAttributes m_Store;
};

TEST_F(XSwitchBindingsTest, LoadReadsBindingsAliasesNumbersAndFurtherSettingsAndSaveWritesThemBack)
{
    CmLayer* video = AddLayer("Video", 64, 32);
    CmLayer* audio = AddLayer("Audio", 16, 8);
    m_Store.SetAttributeRSN("Layer-03/Associated", video->GetRsn(), false);
    // Written in lower case with the value in capitals on purpose: the load must still take it as
    // "Layer-03/Local" being true, which the direction check below confirms.
    m_Store.SetAttribute("layer-03/local", "TRUE", false);
    // The number after "Parameters" is the alias number, so 0 holds the main binding's six
    // numbers.
    m_Store.SetAttributeInt("Layer-03/Parameters 0/OffsetSources", 10, false);
    m_Store.SetAttributeInt("Layer-03/Parameters 0/OffsetTargets", -2, false);
    m_Store.SetAttribute("Layer-03/Special", "kept", false);
    // An alias carries its number behind "Associated", while the main binding's association has
    // none. This attribute alone makes the load create alias 1 of driver layer 3.
    m_Store.SetAttributeRSN("Layer-03/Associated 1", audio->GetRsn(), false);
    m_Store.SetAttributeInt("Layer-03/Parameters 1/TargetMinimum", 5, false);
    // The next driver layer is bound without "Local": a router, whatever layer 3 says.
    m_Store.SetAttributeRSN("Layer-04/Associated", audio->GetRsn(), false);
    // An association naming no layer loads unbound, its numbers unread.
    m_Store.SetAttribute("Layer-05/Associated", "#777777", false);
    // Must not show up after the load: the association above it resolves to no layer, so
    // sourceMaximum is expected to stay 0.
    m_Store.SetAttributeInt("Layer-05/Parameters 0/SourceMaximum", 9, false);
    // Beyond the protocol's 16 driver layers nothing is loaded or touched.
    m_Store.SetAttributeRSN("Layer-16/Associated", video->GetRsn(), false);

    CXSwitchBindings bindings;
    bindings.Load(m_Store, Protocol("X-Switch-probel-P08"), &m_Root);
    // 16 driver layers with a main binding each, plus the one alias of driver layer 3, make 17.
    // The association of layer 16 adds nothing.
    ASSERT_EQ(bindings.Bindings().size(), 17u);
    SLayer_XSwitch* main = Find(bindings, 3, 0);
    SLayer_XSwitch* alias = Find(bindings, 3, 1);
    // Stops the test here if either is missing, because the checks that follow dereference both
    // pointers.
    ASSERT_TRUE(main && alias);
    EXPECT_EQ(main->pLayer, video);
    EXPECT_EQ(main->direction, kXSwitchDirectionControlSystem);
    // This protocol allows both directions, which is why "Local" is read for it at all.
    EXPECT_EQ(main->capabilities, kXSwitchMayBeRouter | kXSwitchMayBeControlSystem);
    EXPECT_EQ(main->sourceOffset, 10);
    EXPECT_EQ(main->targetOffset, -2);
    std::string special;
    EXPECT_TRUE(main->attributes.GetAttribute("Special", special));
    EXPECT_EQ(special, "kept");
    // Attributes that the record holds in fields of its own must not appear a second time among
    // the further settings.
    EXPECT_FALSE(main->attributes.GetAttribute("Parameters 0/OffsetSources", special));
    EXPECT_EQ(alias->pLayer, audio);
    EXPECT_EQ(alias->direction, kXSwitchDirectionControlSystem) << "an alias takes its main binding's direction";
    EXPECT_EQ(alias->targetMinimum, 5);
    // Driver layer 4 has an association but no "Local", so it loads with the router direction 0.
    EXPECT_EQ(Find(bindings, 4, 0)->direction, 0);
    EXPECT_EQ(Find(bindings, 5, 0)->pLayer, nullptr);
    EXPECT_EQ(Find(bindings, 5, 0)->sourceMaximum, 0);

    const std::vector<SXSwitchBindingRow> rows = bindings.Rows();
    // The checks below index up to rows[5], so at least six rows are needed before going on.
    ASSERT_GE(rows.size(), 6u);
    // Rows count driver layers from 1: driver layer 0 with alias 0 reads "01.00".
    EXPECT_EQ(rows[0].text, "01.00");
    EXPECT_EQ(rows[0].usage, "");
    // Driver layers 0 to 2 take rows 0 to 2, so driver layer 3 is row 3. Its text joins layer 3 +
    // 1, alias 0, "C" for the control system and the two offsets with their signs, sources first.
    EXPECT_EQ(rows[3].text, "04.00 C [S+10/T-2]");
    EXPECT_EQ(rows[3].usage, "Video (64 x 32)");
    // The alias has a target minimum of 5 but no offsets, and only offsets appear in the brackets.
    EXPECT_EQ(rows[4].text, "04.01 C");
    EXPECT_EQ(rows[4].binding, alias);
    EXPECT_EQ(rows[5].text, "05.00");
    EXPECT_EQ(rows[5].usage, "Audio (16 x 8)");

    // A fresh store, so the values checked below cannot be left over from the attributes set up
    // above.
    CNamedConnectionAttributes saved("Router");
    bindings.Save(saved);
    EXPECT_EQ(Text(saved, "Layer-03/Associated"), video->GetRsn().Format());
    EXPECT_EQ(Text(saved, "Layer-03/Local"), "True");
    // Integers are stored as text with a leading "#", also when negative, as the next check shows
    // with "#-2".
    EXPECT_EQ(Text(saved, "Layer-03/Parameters 0/OffsetSources"), "#10");
    EXPECT_EQ(Text(saved, "Layer-03/Parameters 0/OffsetTargets"), "#-2");
    EXPECT_EQ(Text(saved, "Layer-03/Parameters 0/TargetMinimum"), "") << "zeros are cleared";
    EXPECT_EQ(Text(saved, "Layer-03/Special"), "kept");
    EXPECT_EQ(Text(saved, "Layer-03/Associated 1"), audio->GetRsn().Format());
    EXPECT_EQ(Text(saved, "Layer-03/Parameters 1/TargetMinimum"), "#5");
    // Unbound driver layers clear their association, "Local" and numbers.
    EXPECT_EQ(Text(saved, "Layer-00/Associated"), "");
    // Driver layer 0 was never configured, yet its names exist with empty values after the save,
    // so a stale setting in an existing store would be overwritten.
    EXPECT_EQ(Text(saved, "Layer-00/Local"), "");
    EXPECT_EQ(Text(saved, "Layer-00/Parameters 0/SourceMaximum"), "");
    EXPECT_EQ(Text(saved, "Layer-04/Local"), "");
    // The unknown association "#777777" is not carried over: the binding was loaded without a
    // layer and is saved as unbound.
    EXPECT_EQ(Text(saved, "Layer-05/Associated"), "");
    // Reads as missing rather than empty, because the save does not reach past the protocol's last
    // driver layer, 15.
    EXPECT_EQ(Text(saved, "Layer-16/Associated"), "<missing>");

    // An alias set to the router direction leaves its driver layer's direction as it is.
    alias->direction = 0;
    // Saves over the same store again. "Local" exists once per driver layer, so the main binding's
    // direction decides it and the alias set to 0 changes nothing.
    bindings.Save(saved);
    EXPECT_EQ(Text(saved, "Layer-03/Local"), "True");
}

TEST_F(XSwitchBindingsTest, ProtocolFlagsDecideDirectionsAndWideRowsComeWithAHundredBindings)
{
    struct SCase
    {
        const char* protocol;
        size_t count;
        const char* first;
        const char* last;
        int32_t capabilities;
    };
    // The count is the protocol's number of driver layers, and without aliases also the number of
    // bindings. At 251 the rows switch to three digits, so the first reads "001.00" instead of
    // "01.00".
    const SCase cases[] = {
        {"X-Switch-Klotz-D-Series", 16, "01.00 C", "16.00 C", kXSwitchMayBeControlSystem},  // always control system
        {"X-Switch-Dummy", 64, "01.00", "64.00", kXSwitchMayBeRouter},
        {"X-Switch-nVision-tcpip", 251, "001.00", "251.00", kXSwitchMayBeRouter},
    };
    for (const SCase& c : cases)
    {
        // Adds the protocol's key to each failure inside the loop, since the checks themselves do
        // not name it.
        SCOPED_TRACE(c.protocol);
        CXSwitchBindings bindings;
        // "Local" is read only where the protocol lets the direction be chosen.
        m_Store.SetAttribute("Layer-00/Local", "True", false);
        // The stored "True" must have no effect on the two protocols that allow only the router:
        // their first row is expected without "C".
        bindings.Load(m_Store, Protocol(c.protocol), &m_Root);
        ASSERT_EQ(bindings.Bindings().size(), c.count);
        const std::vector<std::string> texts = RowTexts(bindings);
        EXPECT_EQ(texts.front(), c.first);
        EXPECT_EQ(texts.back(), c.last);
        EXPECT_EQ(bindings.Bindings().front()->capabilities, c.capabilities);
        CNamedConnectionAttributes saved("Router");
        bindings.Save(saved);
        const bool local = std::string(c.protocol) == "X-Switch-Klotz-D-Series";
        // The last driver layer is the count less one: 16 gives "Layer-15/", 64 gives "Layer-63/"
        // and 251 gives "Layer-250/". No zero padding is needed because each of these indexes has
        // at least two digits.
        const std::string lastLayer = c.count > 100 ? "Layer-250/" : "Layer-" + std::to_string(c.count - 1) + "/";
        // The last driver layer is unbound in each case, so this also shows that "Local" follows
        // the direction and not the association: a control system keeps "True" without a layer.
        EXPECT_EQ(Text(saved, lastLayer + "Local"), local ? "True" : "");
        EXPECT_EQ(Text(saved, lastLayer + "Associated"), "");
    }
}

TEST_F(XSwitchBindingsTest, AddAliasTakesTheLowestFreeNumberOfItsDriverLayerAndOnlyFromAMainBinding)
{
    CmLayer* video = AddLayer("Video", 8, 8);
    m_Store.SetAttributeRSN("Layer-04/Associated 1", video->GetRsn(), false);
    m_Store.SetAttributeRSN("Layer-04/Associated 2", video->GetRsn(), false);
    // An alias of another driver layer, which must not influence the number chosen for driver
    // layer 4.
    m_Store.SetAttributeRSN("Layer-02/Associated 1", video->GetRsn(), false);
    CXSwitchBindings bindings;
    bindings.Load(m_Store, Protocol("X-Switch-probel-P08"), &m_Root);
    SLayer_XSwitch* added = bindings.AddAlias(Find(bindings, 4, 0));
    ASSERT_NE(added, nullptr);
    // Aliases 1 and 2 of driver layer 4 are loaded from the store, so 3 is the lowest number left.
    EXPECT_EQ(added->alias, 3);
    EXPECT_EQ(added->pLayer, nullptr);
    EXPECT_EQ(CXSwitchBindings::RowText(*added, false), "05.03");
    const std::vector<std::string> texts = RowTexts(bindings);
    // Rows are sorted by text, which puts the new alias behind "05.02" and before "06.00",
    // wherever the binding itself was inserted.
    const auto at = std::find(texts.begin(), texts.end(), "05.03");
    ASSERT_NE(at, texts.end());
    EXPECT_EQ(*std::next(at), "06.00") << "after the other rows of its driver layer";

    EXPECT_EQ(bindings.AddAlias(Find(bindings, 4, 1)), nullptr) << "not from an alias";
    EXPECT_EQ(bindings.AddAlias(nullptr), nullptr);
    // Three aliases exist at this point, so 28 more reach the limit of 31.
    for (int i = 0; i < 28; ++i)
        ASSERT_NE(bindings.AddAlias(Find(bindings, 4, 0)), nullptr) << i;
    EXPECT_EQ(Find(bindings, 4, 31)->alias, 31);
    EXPECT_EQ(bindings.AddAlias(Find(bindings, 4, 0)), nullptr) << "all 31 taken";
}

TEST_F(XSwitchBindingsTest, AutoAssignBindsLayerNToBindingNSkippingVirtualLayersBoundBindingsAndAliases)
{
    CmLayer* video = AddLayer("Video", 8, 8);
    // A virtual layer still takes up its position: it is layer 1 and pairs with binding 1, so
    // Audio stays layer 2.
    AddLayer("Mirror", 8, 8, true);
    CmLayer* audio = AddLayer("Audio", 8, 8);
    CmLayer* spare = AddLayer("Spare", 8, 8);
    // Binding 3 (load order) is bound already; with an alias of driver layer 0 the pairs go by
    // position: the alias is binding 1, so driver layer 1 is binding 2.
    m_Store.SetAttributeRSN("Layer-00/Associated 1", video->GetRsn(), false);
    m_Store.SetAttributeRSN("Layer-02/Associated", video->GetRsn(), false);
    CXSwitchBindings bindings;
    bindings.Load(m_Store, Protocol("X-Switch-Dummy"), &m_Root);
    // The pairs are Video with binding 0 (bound), Mirror with the alias (skipped twice over),
    // Audio with binding 2 (bound) and Spare with binding 3, which already has a layer. Two are
    // bound, and Spare does not move on to the next free binding.
    EXPECT_EQ(bindings.AutoAssign(m_Root), 2);
    EXPECT_EQ(Find(bindings, 0, 0)->pLayer, video);
    EXPECT_EQ(Find(bindings, 0, 1)->pLayer, video) << "the alias kept its own layer";
    EXPECT_EQ(Find(bindings, 1, 0)->pLayer, audio);
    EXPECT_EQ(Find(bindings, 2, 0)->pLayer, video) << "bound before";
    EXPECT_EQ(Find(bindings, 3, 0)->pLayer, nullptr) << "four layers, so binding 4 gets none";
    (void)spare;
}

TEST_F(XSwitchBindingsTest, AnAssignmentWithoutALayerZeroesTheSevenValues)
{
    CmLayer* video = AddLayer("Video", 8, 8);
    SLayer_XSwitch binding;
    // The values follow the field order of SXSwitchAssignment. The six numbers all differ, so a
    // field copied to the wrong place would fail one of the checks below.
    CXSwitchBindings::TakeAssignment(binding, {video, 1, 2, 3, 4, 5, 6, 1});
    EXPECT_EQ(binding.pLayer, video);
    EXPECT_EQ(binding.sourceOffset, 1);
    EXPECT_EQ(binding.targetOffset, 2);
    EXPECT_EQ(binding.sourceMinimum, 3);
    EXPECT_EQ(binding.sourceMaximum, 4);
    EXPECT_EQ(binding.targetMinimum, 5);
    EXPECT_EQ(binding.targetMaximum, 6);
    EXPECT_EQ(binding.direction, 1);
    // Passes the same non-zero values without a layer, on a binding that still holds them, so the
    // zeros below show that they are reset and not copied or kept.
    CXSwitchBindings::TakeAssignment(binding, {nullptr, 1, 2, 3, 4, 5, 6, 1});
    const SXSwitchAssignment after = SXSwitchAssignment::Of(binding);
    EXPECT_EQ(after.layer, nullptr);
    for (int32_t value : {after.sourceOffset, after.targetOffset, after.sourceMinimum, after.sourceMaximum,
                          after.targetMinimum, after.targetMaximum, after.direction})
        EXPECT_EQ(value, 0);
}

TEST_F(XSwitchBindingsTest, TheLayerListNumbersLayersFromOneAfterTheNoAssignmentEntry)
{
    AddLayer("Audio", 8, 8);
    // Virtual layers are listed here and can be chosen by hand, although Auto Assign passes over
    // them.
    AddLayer("Mirror", 8, 8, true);
    CmLayer* video = AddLayer("Video", 64, 32);
    const std::vector<SXSwitchLayerChoice> choices = XSwitchLayerChoices(&m_Root);
    // Three layers and the entry for no assignment.
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0].text, " < No assignment >");
    EXPECT_EQ(choices[3].text, "003 - Video (64 x 32)");
    // With that entry at index 0, a layer's index in the list equals its printed number: 3 for
    // "003".
    EXPECT_EQ(XSwitchLayerChoiceIndex(choices, video), 3);
    EXPECT_EQ(XSwitchLayerChoiceIndex(choices, nullptr), 0);
    // Without a configuration the list still has its first entry, so index 0 remains valid.
    EXPECT_EQ(XSwitchLayerChoices(nullptr).size(), 1u);
}

TEST_F(XSwitchBindingsTest, GadgetConnectorBindingsFollowTheMatrixPathsItsDriverFound)
{
    CmLayer* video = AddLayer("Video", 64, 32);
    CXSwitchBindings bindings;
    bindings.LoadGadgetConnector(m_Store, Protocol("Gadget-Connector"), &m_Root);
    EXPECT_TRUE(bindings.Bindings().empty()) << "no paths yet";

    // The second path has no "/": driver layer 1 gets no row and its settings stay.
    m_Store.SetAttribute(kGadgetMatrixPaths, "/Studio/Matrices/Video;Lonely;;/Desk/Router/Audio", true);
    m_Store.SetAttributeRSN("Layer-00/Associated", video->GetRsn(), false);
    m_Store.SetAttributeInt("Layer-00/Parameters 0/OffsetSources", 2, false);
    m_Store.SetAttributeInt("Layer-00/Parameters 0/OffsetTargets", -1, false);
    m_Store.SetAttributeRSN("Layer-00/Associated 1", video->GetRsn(), false);
    // Belongs to the path "Lonely", which gets no binding, so the load must ignore this
    // association and the save must not touch it.
    m_Store.SetAttributeRSN("Layer-01/Associated", video->GetRsn(), false);
    bindings.LoadGadgetConnector(m_Store, Protocol("Gadget-Connector"), &m_Root);
    // Main binding and alias 1 of driver layer 0, plus the main binding of driver layer 2.
    ASSERT_EQ(bindings.Bindings().size(), 3u);
    const SLayer_XSwitch& first = *bindings.Bindings()[0];
    // The path splits into "Studio", "Matrices" and "Video", and the identifier is the element
    // before the last.
    EXPECT_EQ(first.identifier, "Matrices");
    EXPECT_EQ(first.path, "/Studio/Matrices/Video");
    EXPECT_EQ(first.pLayer, video);
    // An alias directly follows its main binding in load order.
    EXPECT_EQ(bindings.Bindings()[1]->alias, 1);
    const SLayer_XSwitch& third = *bindings.Bindings()[2];
    EXPECT_EQ(third.driverLayer, 2) << "the empty piece is skipped, \"Lonely\" still counts";
    EXPECT_EQ(third.identifier, "Router");
    const std::vector<SXSwitchBindingRow> rows = bindings.GadgetConnectorRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text, "01.00 [S+2/T-1]");
    EXPECT_EQ(rows[0].usage, "Video (64 x 32)");
    EXPECT_EQ(rows[1].text, "01.01");
    EXPECT_EQ(rows[2].text, "03.00");

    CNamedConnectionAttributes saved("Gadgets");
    bindings.SaveGadgetConnector(saved);
    EXPECT_EQ(Text(saved, "Layer-00/Identifier"), "Matrices");
    EXPECT_EQ(Text(saved, "Layer-00/Oid"), "/Studio/Matrices/Video");
    EXPECT_EQ(Text(saved, "Layer-02/Oid"), "/Desk/Router/Audio");
    EXPECT_EQ(Text(saved, "Layer-00/Parameters 0/OffsetTargets"), "#-1");
    // Missing and not empty: a save without a binding for driver layer 1 writes nothing below its
    // prefix, unlike the cleared names of an unbound one.
    EXPECT_EQ(Text(saved, "Layer-01/Associated"), "<missing>") << "untouched";

    // Without a configuration nothing is bound and no aliases are made.
    bindings.LoadGadgetConnector(m_Store, Protocol("Gadget-Connector"), nullptr);
    // The new load replaces the three earlier bindings. Only the main bindings of driver layers 0
    // and 2 remain, although the store still names an alias.
    ASSERT_EQ(bindings.Bindings().size(), 2u);
    EXPECT_EQ(bindings.Bindings()[0]->pLayer, nullptr);
    // A wide form comes with more than 99 bindings.
    SLayer_XSwitch control;
    control.driverLayer = 2;
    control.direction = kXSwitchDirectionControlSystem;
    control.sourceOffset = 2;
    control.targetOffset = -1;
    EXPECT_EQ(CXSwitchBindings::RowText(control, false), "03.00 C [S+2/T-1]");
    // Wide pads the driver layer to three digits and leaves the alias at two.
    EXPECT_EQ(CXSwitchBindings::RowText(control, true), "003.00 C [S+2/T-1]");
}

// --- the layer option pages' values -------------------------------------------------------------

TEST(XSwitchLayerOptions, PagesReadTheirDefaultsAndWriteIntegerTexts)
{
    SLayer_XSwitch binding;
    // The network page below derives its default address from this index.
    binding.driverLayer = 5;
    std::string text;
    // Missing "Store" reads ticked and is written as #1; "Delay" 0 removes the attribute.
    binding.attributes.SetAttribute("Delay", "#40");
    SXSwitchDummyOptions dummy = SXSwitchDummyOptions::Read(binding);
    EXPECT_EQ(dummy.delay, 40u);
    EXPECT_EQ(dummy.store, 1);
    dummy.delay = 0;
    dummy.Write(binding);
    // Writing 0 leaves an empty value rather than no attribute, so the lookup still succeeds.
    EXPECT_TRUE(binding.attributes.GetAttribute("Delay", text));
    EXPECT_EQ(text, "") << "cleared: the save deletes the value";
    EXPECT_TRUE(binding.attributes.GetAttribute("Store", text));
    EXPECT_EQ(text, "#1");
    dummy.delay = 250;
    dummy.store = 0;
    dummy.Write(binding);
    binding.attributes.GetAttribute("Delay", text);
    EXPECT_EQ(text, "#250");
    EXPECT_EQ(SXSwitchDummyOptions::Read(binding).store, 0);

    // A network binding of driver layer 5 without "Identifier" shows address 5 and stores #5.
    SXSwitchNetworkOptions network = SXSwitchNetworkOptions::Read(binding);
    EXPECT_EQ(network.identifier, 5u);
    EXPECT_EQ(network.type, 0);
    network.Write(binding);
    // Write stores the address even though it was only a default, so from here on it no longer
    // depends on the driver layer index.
    binding.attributes.GetAttribute("Identifier", text);
    EXPECT_EQ(text, "#5");
    binding.attributes.SetAttribute("Type", "audio");  // not numeric: the default stays
    EXPECT_EQ(SXSwitchNetworkOptions::Read(binding).type, 0);

    EXPECT_EQ(SXSwitchSwp02Options::Read(binding).disable, 0);
    SXSwitchSwp02Options{1}.Write(binding);
    binding.attributes.GetAttribute("Disable Spontaneous Connection Notifications", text);
    EXPECT_EQ(text, "#1");
}

TEST(XSwitchLayerOptions, TypedNumbersAreRefusedOutsideTheirRange)
{
    struct SCase
    {
        const char* text;
        int64_t lo, hi;
        std::optional<int64_t> value;
        const char* message;
    };
    // Two kinds of refusal: a number outside the range gets a message with both limits, while text
    // that is no whole number gets the shorter one. The last case has only digits but does not fit
    // into 64 bits, so it counts as no number.
    const SCase cases[] = {
        {"250", 0, 10000, 250, ""},
        {" 10000 ", 0, 10000, 10000, ""},
        {"10001", 0, 10000, std::nullopt, "Please enter an integer between 0 and 10000."},
        {"-1", 0, 15, std::nullopt, "Please enter an integer between 0 and 15."},
        {"-7", INT32_MIN, INT32_MAX, -7, ""},
        {"+3", 0, 15, 3, ""},
        {"", 0, 15, std::nullopt, "Please enter an integer."},
        {"4x", 0, 15, std::nullopt, "Please enter an integer."},
        {"99999999999999999999", 0, 15, std::nullopt, "Please enter an integer."},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Starts empty for each case, so an accepted number is also shown to leave no message
        // behind.
        std::string message;
        // Compares optionals, so a refusal must give nullopt and cannot pass as the number 0.
        EXPECT_EQ(TakeIntegerText(c.text, c.lo, c.hi, &message), c.value);
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace xswitch_layer_bindings_test
