/*
 * Tests the numbers without any widgets, through CTallyNumbers and the setup rows. The first test
 * compares the rows with a list of expected counts and names, the second takes valid and malformed
 * texts, and the third loads stores, saves them again and checks the attribute names and values
 * that result. They all get their rows through SetupOf, so a class name without a row is reported
 * as a failure there.
 */
#include "ui/dialogs/comm/tally_numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "ui/dialogs/comm/comm_dialogs_test_support.h"

namespace tally_numbers_test {

// The fallback is static because the result is a reference and CTallyNumbers keeps a reference to
// its setup; a local one would be gone by then. It has no fields, so a test that goes on with it
// finds nothing to read.
const STallyNumbersSetup& SetupOf(const char* className)
{
    const STallyNumbersSetup* setup = FindTallyNumbersSetup(className);
    EXPECT_NE(setup, nullptr) << className;
    static const STallyNumbersSetup none{"none", {}};
    return setup ? *setup : none;
}

// Finds a field by its attribute name, so the tests need not know its place in the row. An unknown
// name is recorded as a failure and gives 0, and the checks that follow then look at the first
// field.
size_t FieldOf(const STallyNumbersSetup& setup, const std::string& name)
{
    for (size_t i = 0; i < setup.fields.size(); ++i)
        if (setup.fields[i].name == name)
            return i;
    ADD_FAILURE() << name;
    return 0;
}

// Keeps a failed read, "<missing>", apart from the empty text that the tests expect for a removed
// attribute.
std::string Text(const CPersistConnectionAttributes& store, const std::string& name)
{
    std::string text;
    return store.GetAttribute(name, text) ? text : "<missing>";
}

// Pins the shape of each row. The last attribute together with the count shows a field that was
// added, dropped or moved at the end.
TEST(TallyNumbers, EveryTallyDialogOfTheProtocolTableHasItsFields)
{
    // class, field count, hexadecimal fields, the last field's attribute
    struct SCase
    {
        const char* className;
        size_t fields;
        size_t hex;
        const char* last;
    };
    const SCase cases[] = {
        {"CDialog_CommPorts_Kalypso_TallyContribution", 6, 0, "Map Yellow-Tally Signal"},
        {"CDialog_CommPorts_Thomson_MI3040", 9, 3, "MPK Identifier Yellow"},
        {"CDialog_CommPorts_Sony_Tally", 3, 0, "Map Yellow-Tally Signal"},
        {"CDialog_CommPorts_Mixer_SonySBus", 8, 0, "Map G4 Signal"},
        {"CDialog_CommPorts_Thomson_MPK", 4, 4, "MPK Identifier 4"},
        {"CDialog_CommPorts_GVG_EthernetTally", 12, 0, "Map Yellow-Tally Suite 2 Signal"},
        {"CDialog_CommPorts_Kahuna360_Tally", 8, 0, "07-Tally Signal"},
        {"CDialog_CommPorts_Mixer_GVG_ACOS", 1, 0, "Map R1 Signal"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.className);
        const STallyNumbersSetup& setup = SetupOf(c.className);
        // Has to stop the test on a mismatch, because back() below must not be called on the empty
        // fields of the fallback row.
        ASSERT_EQ(setup.fields.size(), c.fields);
        size_t hex = 0;
        for (const STallyNumberField& field : setup.fields)
            hex += field.hex ? 1 : 0;
        EXPECT_EQ(hex, c.hex);
        EXPECT_STREQ(setup.fields.back().name, c.last);
    }
    // Fails when a row is added to the table without a case here.
    EXPECT_EQ(TallyNumbersSetups().size(), std::size(cases));
}

// Covers how texts are taken and shown, at the limits of both kinds of field.
TEST(TallyNumbers, HexadecimalIdentifiersAreShownWithEightDigitsAndMalformedOnesRefused)
{
    CTallyNumbers mpk(SetupOf("CDialog_CommPorts_Thomson_MPK"));
    EXPECT_EQ(mpk.Text(0), "00000070");
    EXPECT_EQ(mpk.Text(3), "00000073");
    std::string message;
    struct SCase
    {
        const char* text;
        bool taken;
        uint32_t value;
    };
    // The cases run in order on the same field, so a refused text must leave the value of the last
    // one taken: "G1", the empty text and the nine digits leave 0x70, and "1 2" leaves 0xFFFF0001.
    // The fifth case uses all eight digits and mixed case.
    const SCase cases[] = {{"70", true, 0x70}, {"G1", false, 0x70}, {"", false, 0x70}, {"123456789", false, 0x70},
                           {"ffFF0001", true, 0xFFFF0001u}, {"1 2", false, 0xFFFF0001u}};
    for (const SCase& c : cases)
    {
        EXPECT_EQ(mpk.Take(0, c.text, &message), c.taken) << c.text;
        EXPECT_EQ(mpk.Value(0), c.value) << c.text;
    }
    EXPECT_TRUE(message.empty()) << "refused without a message";
    // Two digits are enough as input, but the text comes back filled up to eight.
    EXPECT_TRUE(mpk.Take(0, "70", &message));
    EXPECT_EQ(mpk.Text(0), "00000070");
    CTallyNumbers mi3040(SetupOf("CDialog_CommPorts_Thomson_MI3040"));
    // Field 6 is the first hexadecimal one after six tally numbers. Its start value is 0x181800 =
    // 1 * 1048576 + 8 * 65536 + 1 * 4096 + 8 * 256 = 1579008.
    EXPECT_EQ(mi3040.Value(6), 1579008u) << "181800 in hexadecimal";

    CTallyNumbers gvg(SetupOf("CDialog_CommPorts_GVG_EthernetTally"));
    // The limit itself is allowed: 65537 is refused with the message and 65536 is taken.
    EXPECT_FALSE(gvg.Take(0, "65537", &message));
    EXPECT_EQ(message, "Please enter an integer between 0 and 65536.");
    EXPECT_TRUE(gvg.Take(0, "65536", &message));
}

// Each block has its own store and setup, while all of them look up their layers in the same
// configuration.
TEST(TallyNumbers, LoadAndSaveKeepTheNamesTheDriversRead)
{
    CMatrix root;
    CmLayer* video = comm_dialogs_test::AddLayer(root, "Video", 8, 4);
    CmLayer* audio = comm_dialogs_test::AddLayer(root, "Audio", 2, 2);

    // S-Bus: the older names are read first, the current ones win, the older ones vanish.
    {
        CNamedConnectionAttributes store("SBus");
        store.SetAttributeInt("Map Green-Tally Signal", 4, false);
        store.SetAttributeInt("Map Yellow-Tally Signal", 7, false);
        store.SetAttributeInt("Map G1 Signal", 9, false);
        store.SetAttributeRSN("Layer-00/Associated", video->GetRsn(), false);
        CTallyNumbers sbus(SetupOf("CDialog_CommPorts_Mixer_SonySBus"));
        sbus.Load(store, &root);
        // The store has no "Map R2 Signal", so the 7 under the older name stays. "Map G1 Signal"
        // is there and keeps its 9, although an older green number is stored too.
        EXPECT_EQ(sbus.Value(FieldOf(sbus.Setup(), "Map R2 Signal")), 7u) << "yellow was group 2's red";
        EXPECT_EQ(sbus.Value(FieldOf(sbus.Setup(), "Map G1 Signal")), 9u);
        EXPECT_EQ(sbus.targetLayer, video);
        sbus.Save(store);
        // The red name was never in this store, so this also covers removing a name that is
        // absent.
        for (const char* older : {"Map Red-Tally Signal", "Map Green-Tally Signal", "Map Yellow-Tally Signal"})
            EXPECT_EQ(Text(store, older), "") << older;
        EXPECT_EQ(Text(store, "Map R2 Signal"), "#7");
        EXPECT_EQ(Text(store, "Map G4 Signal"), "#0");
    }
    // GVG: a fresh connection saves all twelve with 0.
    {
        CNamedConnectionAttributes store("GVG");
        CTallyNumbers gvg(SetupOf("CDialog_CommPorts_GVG_EthernetTally"));
        gvg.Load(store, &root);
        gvg.Save(store);
        // Exactly twelve also means that the save adds no flag or layer attribute for this class.
        EXPECT_EQ(store.GetCount(), 12u);
        EXPECT_EQ(Text(store, "Map Yellow-Tally Suite 2 Enable"), "#0");
    }
    // Kahuna 360: value 5 is "05-Tally Signal", the "Iso 4:" field.
    {
        const STallyNumbersSetup& setup = SetupOf("CDialog_CommPorts_Kahuna360_Tally");
        EXPECT_STREQ(setup.fields[5].name, "05-Tally Signal");
        EXPECT_STREQ(setup.fields[5].label, "Iso 4:");
    }
    // ACOS: a layer that is gone loads as none and is removed at the save; names outside stay.
    {
        CNamedConnectionAttributes store("ACOS");
        // No object of the configuration has this number, so the lookup finds nothing.
        store.SetAttribute("Layer-00/Associated", "#777777", false);
        store.SetAttribute("Other", "kept", false);
        CTallyNumbers acos(SetupOf("CDialog_CommPorts_Mixer_GVG_ACOS"));
        acos.Load(store, &root);
        EXPECT_EQ(acos.targetLayer, nullptr);
        acos.Save(store);
        EXPECT_EQ(Text(store, "Layer-00/Associated"), "");
        // The save touches only names that belong to the setup.
        EXPECT_EQ(Text(store, "Other"), "kept");
    }
    // Sony: the three further layers by their numbers; the MI-3040 keeps its layer without controls.
    {
        CNamedConnectionAttributes store("Sony");
        store.SetAttributeRSN("Layer-02/Associated", audio->GetRsn(), false);
        CTallyNumbers sony(SetupOf("CDialog_CommPorts_Sony_Tally"));
        sony.Load(store, &root);
        // Entry i belongs to layer number i + 1, as number 00 is the target layer:
        // "Layer-02/Associated" fills entry 1, and entry 0 is saved as "Layer-01/Associated".
        EXPECT_EQ(sony.furtherLayers, (std::vector<CmLayer*>{nullptr, audio, nullptr}));
        sony.furtherLayers[0] = video;
        sony.Save(store);
        EXPECT_EQ(Text(store, "Layer-01/Associated"), video->GetRsn().Format());
        EXPECT_EQ(Text(store, "Layer-02/Associated"), audio->GetRsn().Format());
        EXPECT_EQ(Text(store, "Layer-03/Associated"), "");

        CNamedConnectionAttributes dd35("DD35");
        dd35.SetAttributeRSN("Layer-00/Associated", audio->GetRsn(), false);
        CTallyNumbers mi3040(SetupOf("CDialog_CommPorts_Thomson_MI3040"));
        mi3040.Load(dd35, &root);
        EXPECT_EQ(mi3040.targetLayer, audio);
        mi3040.Save(dd35);
        EXPECT_EQ(Text(dd35, "Layer-00/Associated"), audio->GetRsn().Format());
        // The identifier was not in the store, so the start value is written, in decimal.
        EXPECT_EQ(Text(dd35, "MPK Identifier Red"), "#1579008");
    }
    // The size is given as sources x targets, and no layer gives an empty text.
    EXPECT_EQ(CTallyNumbers::LayerText(video), "Video (8 x 4)");
    EXPECT_EQ(CTallyNumbers::LayerText(nullptr), "");
}

}  // namespace tally_numbers_test
