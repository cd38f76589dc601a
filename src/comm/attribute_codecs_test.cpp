/*
 * Checks the codecs first as plain parse and format functions, then as single properties that are
 * edited, written and read back, and then as whole lists built from named protocols. The property
 * tests work on a store with no connection behind it, so the stored text can be planted and
 * compared directly. The last test also captures the trace while a list is written and reread,
 * since secret values must reach the store but not the trace.
 */
#include "comm/attribute_codecs.h"

#include <gtest/gtest.h>

#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "core/secret_names.h"
#include "core/test_support.h"
#include "core/trace.h"

namespace {

// A store with no connection: the set is filled and read directly.
class CTestStore : public CPersistConnectionAttributes
{
public:
    std::shared_ptr<CConnection> GetPort() const override { return nullptr; }
    const SSerialProtocolInfo* GetProtocol() const override { return nullptr; }
    std::string GetName() const override { return {}; }
};

// The text starts empty and nothing checks that the attribute was found, so an expected "" does
// not tell a missing attribute from an empty one.
std::string TextOf(const CPersistConnectionAttributes& store, const std::string& name)
{
    std::string text;
    store.GetAttribute(name, text);
    return text;
}

TEST(AttributeCodecs, NumbersInBothBases)
{
    struct SCase
    {
        int32_t value;
        int base;
        const char* text;
    };
    // Base 16 shows the 32-bit pattern without a sign: -5 is 0xFFFFFFFB. INT32_MIN is the edge
    // case in decimal, because its magnitude 2147483648 is one more than INT32_MAX.
    const SCase cases[] = {{-5, 16, "FF FF FF FB"}, {-5, 10, "-5"},           {0x1234c602, 16, "12 34 C6 02"},
                           {0, 16, "00 00 00 00"},  {INT32_MIN, 10, "-2147483648"}};
    for (const SCase& c : cases)
    {
        EXPECT_EQ(FormatDword(c.value, c.base), c.text);
        int32_t back = 0;
        ASSERT_TRUE(ParseDword(c.text, c.base, back)) << c.text;
        EXPECT_EQ(back, c.value) << c.text;
    }
    int32_t value = 7;
    EXPECT_TRUE(ParseDword("ff ff ff fb", 16, value));
    EXPECT_EQ(value, -5);
    // The leading "-" sets the sign and the later one is simply dropped, which leaves the digits
    // 12 and gives -12.
    EXPECT_TRUE(ParseDword("-1-2", 10, value));
    EXPECT_EQ(value, -12);
    // "-" has a sign but no digits, and "0x10" fails in base 10 because x is not a decimal digit.
    for (const char* bad : {"", "-", "12a", "0x10", " "})
    {
        // Set again in each round, so a failed parse that still wrote its output would show.
        value = 7;
        EXPECT_FALSE(ParseDword(bad, 10, value)) << bad;
        EXPECT_EQ(value, 7);
    }
    EXPECT_FALSE(ParseDword("FG", 16, value));
}

TEST(AttributeCodecs, AddressesAreCheckedPartByPart)
{
    int32_t value = 0;
    ASSERT_TRUE(ParseIpAddress("192.168.0.1", value));
    // 192 is 0xC0, which sets the top bit: 0xC0A80001 read as a signed number is -1062731775.
    EXPECT_LT(value, 0);
    EXPECT_EQ(static_cast<uint32_t>(value), 0xC0A80001u);
    EXPECT_EQ(FormatIpAddress(value), "192.168.000.001");
    // Leading zeros do not mean octal: "010" is ten, 0x0A. The padded text that FormatIpAddress
    // produces can therefore be parsed back.
    ASSERT_TRUE(ParseIpAddress("010.000.000.002", value));
    EXPECT_EQ(value, 0x0A000002);
    // Stricter than ParseDword: a trailing blank, a sign, an empty part and a part of four digits
    // are refused too.
    for (const char* bad : {"300.1.1.1", "1.2.3", "1.2.3.4.5", "a.b.c.d", "1..2.3", "1.2.3.-4", "", "1.2.3.4 ",
                            "1234.1.1.1"})
    {
        value = 42;
        std::string message;
        EXPECT_FALSE(ParseIpAddress(bad, value, &message)) << bad;
        EXPECT_EQ(value, 42) << bad;
        EXPECT_NE(message.find("IPv4"), std::string::npos) << bad;
    }
}

TEST(AttributeCodecs, TallyMapTexts)
{
    EXPECT_EQ(FormatTallyMap(0x1234c602u), "1234 c602");
    uint32_t value = 0;
    ASSERT_TRUE(ParseTallyMap("1234 c602", value));
    EXPECT_EQ(value, 0x1234c602u);
    // A single token is the high half, not the low one: "ab" becomes 0x00ab, and the missing
    // second token leaves the low 16 bits at 0.
    ASSERT_TRUE(ParseTallyMap("  ab ", value));
    EXPECT_EQ(value, 0x00ab0000u);
    for (const char* bad : {"", "xyz", "12345 0", "1 2 3", "0000 g000"})
        EXPECT_FALSE(ParseTallyMap(bad, value)) << bad;
}

TEST(AttributeCodecs, ExpressionsMatchTheWholeText)
{
    const std::string source = "^([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+)?$";
    // Here the ^ sits inside the optional first group, so the expression alone does not tie a
    // match to the start: a search in "a" would find the empty text at its end. Matching the whole
    // text makes both forms agree.
    const std::string target = "(^[0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+)?$";
    struct SCase
    {
        const char* text;
        bool matches;
    };
    // Five optional groups ending in a comma plus one last number allow at most six numbers. Each
    // comma needs digits before it, so "1,,2" fails, while "1,2," passes because the last number
    // is optional.
    const SCase cases[] = {{"1,2,3", true}, {"1,,2", false}, {"", true},       {"7", true},
                           {"1,2,3,4,5,6", true}, {"1,2,3,4,5,6,7", false}, {"a", false}, {"1,2,", true}};
    for (const SCase& c : cases)
    {
        EXPECT_EQ(MatchesAttributeExpression(source, c.text), c.matches) << c.text;
        EXPECT_EQ(MatchesAttributeExpression(target, c.text), c.matches) << c.text;
    }
    EXPECT_FALSE(MatchesAttributeExpression("([", "x"));
    // The expression would accept this text; it is refused for being longer than 1024 bytes.
    EXPECT_FALSE(MatchesAttributeExpression(".*", std::string(2000, 'x')));
}

TEST(AttributeCodecs, AxonPropertiesReadAndWriteTheirStoredTexts)
{
    CAttributePropertyList list;
    list.Build(FindProtocol("Axon-HQW09"));
    ASSERT_EQ(list.GetProperties().size(), 9u);
    EXPECT_EQ(list.GetProperties()[0].displayName, "Default Text Colour");
    EXPECT_EQ(list.GetProperties()[8].GetChoices().size(), 6u);

    CTestStore store;
    store.SetAttribute("*ViewMode", "#5", false);
    store.SetAttribute("*IpAddress", "#-1062731775", false);  // 192.168.0.1
    store.SetAttribute("*Slot", "#3", false);
    // A flag may be stored as "#n". It is read as true here, and the write below turns it into
    // "True".
    store.SetAttribute("*Force ACP Menu Mode", "#1", false);
    list.Read(store);
    EXPECT_EQ(list.Find("ViewMode")->text, "Quad Split");
    EXPECT_EQ(list.Find("IpAddress")->text, "192.168.000.001");
    EXPECT_EQ(list.Find("Slot")->text, "3");
    EXPECT_TRUE(list.Find("Force ACP Menu Mode")->flag);
    EXPECT_EQ(list.Find("Default Text Colour")->text, "");  // not stored: stays as built

    std::string message;
    ASSERT_TRUE(EditAttributeProperty(*list.Find("ViewMode"), "Full Screen A", &message));
    // The refused text must not disturb the edit before it: the "#1" expected after the write
    // belongs to "Full Screen A".
    EXPECT_FALSE(EditAttributeProperty(*list.Find("ViewMode"), "Half Screen", &message));
    EXPECT_FALSE(EditAttributeProperty(*list.Find("IpAddress"), "300.1.1.1", &message));
    EXPECT_NE(message.find("IpAddress"), std::string::npos);
    EXPECT_EQ(list.Find("IpAddress")->text, "192.168.000.001");
    ASSERT_TRUE(EditAttributeProperty(*list.Find("IpAddress"), "10.0.0.5", &message));
    list.Write(store);
    EXPECT_EQ(TextOf(store, "*ViewMode"), "#1");
    EXPECT_EQ(TextOf(store, "*IpAddress"), "#167772165");
    EXPECT_EQ(TextOf(store, "*Slot"), "#3");
    EXPECT_EQ(TextOf(store, "*Force ACP Menu Mode"), "True");
    // This flag was neither stored nor edited. Write covers the whole list, so its initial value
    // goes into the store as well.
    EXPECT_EQ(TextOf(store, "*Frame Tally Enable Red"), "False");
}

TEST(AttributeCodecs, EachTypeRoundTripsThroughTheStore)
{
    struct SCase
    {
        int32_t type;
        const char* edit;
        const char* stored;
        const char* shownAfterRead;
    };
    // The tally map is stored as one decimal number: 0x1234c602 is 305448450. A signal cannot be a
    // row here, because EditAttributeProperty does not take typed signals.
    const SCase cases[] = {
        {eProtocolAttribute_Flag, "true", "True", "True"},
        {eProtocolAttribute_FlagText, "TRUE", "True", "True"},
        {eProtocolAttribute_Decimal, "-5", "#-5", "-5"},
        {eProtocolAttribute_HexBytes, "ff ff ff fb", "#-5", "FF FF FF FB"},
        {eProtocolAttribute_Text, "some text", "some text", "some text"},
        {eProtocolAttribute_IpAddress, "192.168.0.1", "#-1062731775", "192.168.000.001"},
        {eProtocolAttribute_TallyMap1, "1234 c602", "#305448450", "1234 c602"},
        {eProtocolAttribute_Regex, "1,2,3", "1,2,3", "1,2,3"},
    };
    for (const SCase& c : cases)
    {
        ProtocolAttributeDef definition;
        definition.name = "*Value";
        definition.type = c.type;
        // The expression that edits are checked against is the definition's first choice.
        if (c.type == eProtocolAttribute_Regex)
            definition.choices.reset(ProtocolChoiceList::Create()->Add("^([0-9]+,)?([0-9]+,)?([0-9]+)?$"));
        SAttributeProperty property = MakeAttributeProperty(definition, 0);
        ASSERT_TRUE(EditAttributeProperty(property, c.edit)) << c.type;
        CTestStore store;
        WriteAttributeProperty(store, property);
        EXPECT_EQ(TextOf(store, "*Value"), c.stored) << c.type;
        // A fresh property, so the text compared below can come only from the store and not from
        // the edit.
        SAttributeProperty back = MakeAttributeProperty(definition, 0);
        ReadAttributeProperty(store, back);
        EXPECT_EQ(back.text, c.shownAfterRead) << c.type;
    }
}

TEST(AttributeCodecs, ReadsKeepTheirPlaceAndRefuseWhatDoesNotFit)
{
    ProtocolAttributeDef flag;
    flag.name = "*Slow";
    flag.type = eProtocolAttribute_FlagText;
    CTestStore store;
    store.SetAttribute("Slow", "yes", false);  // a per-configuration value
    SAttributeProperty property = MakeAttributeProperty(flag, 0);
    ReadAttributeProperty(store, property);
    EXPECT_FALSE(property.flag);  // only "true" is true for type 2

    // An index outside the choices leaves the text; a choice text that is none writes nothing.
    ProtocolAttributeDef choice;
    choice.name = "*Mode";
    choice.type = eProtocolAttribute_Choice;
    choice.choices.reset(ProtocolChoiceList::Create()->Add("Text")->Add("Frame"));
    store.SetAttribute("*Mode", "#9", false);
    SAttributeProperty mode = MakeAttributeProperty(choice, 0);
    ReadAttributeProperty(store, mode);
    EXPECT_EQ(mode.text, "");
    WriteAttributeProperty(store, mode);
    // The stored index survives a save even though the list of choices could not show it.
    EXPECT_EQ(TextOf(store, "*Mode"), "#9");

    // A signal that names nothing in the configuration stays unchosen; a chosen one is written
    // as its RSN text, none clears it.
    ProtocolAttributeDef signal;
    signal.name = "*Layer-00";
    signal.type = eProtocolAttribute_Signal;
    store.SetAttribute("*Layer-00", "00000000000000a1", false);
    SAttributeProperty chooser = MakeAttributeProperty(signal, 0);
    // This lookup knows no signal at all, so the stored RSN is not taken over.
    ReadAttributeProperty(store, chooser, [](RSN) { return std::nullopt; });
    EXPECT_EQ(chooser.signal.GetValue(), 0u);
    // Without a configuration (no lookup) nothing is shown and a save keeps the stored signal.
    SAttributeProperty unshown = MakeAttributeProperty(signal, 0);
    ReadAttributeProperty(store, unshown);
    EXPECT_EQ(unshown.text, "");
    WriteAttributeProperty(store, unshown);
    // Compared with Format() and not with the text planted above, so the test does not depend on
    // how an RSN is spelled.
    EXPECT_EQ(TextOf(store, "*Layer-00"), RSN(0xa1).Format());
    ReadAttributeProperty(store, chooser, [](RSN rsn) -> std::optional<std::string> {
        return rsn.GetValue() == 0xa1 ? std::optional<std::string>("Video Out 01") : std::nullopt;
    });
    EXPECT_EQ(chooser.text, "Video Out 01");
    // Even a plausible signal name is refused as typed text, because a name alone gives no RSN to
    // store.
    EXPECT_FALSE(EditAttributeProperty(chooser, "Video Out 02"));
    chooser.ChooseSignal(RSN(0xb2), "Video Out 02");
    WriteAttributeProperty(store, chooser);
    EXPECT_EQ(TextOf(store, "*Layer-00"), RSN(0xb2).Format());
    chooser.ChooseSignal(RSN(), "");
    WriteAttributeProperty(store, chooser);
    EXPECT_EQ(TextOf(store, "*Layer-00"), "");

    // The base menu switches the text, not the value.
    ProtocolAttributeDef number;
    number.name = "*Disconnect Source";
    number.type = eProtocolAttribute_Decimal;
    SAttributeProperty decimal = MakeAttributeProperty(number, 0);
    ASSERT_TRUE(EditAttributeProperty(decimal, "-5"));
    decimal.SetBase(16);
    EXPECT_EQ(decimal.text, "FF FF FF FB");
    // The property is in base 16 now, where "-5" would be accepted; the x is what gets the text
    // refused.
    EXPECT_FALSE(EditAttributeProperty(decimal, "-5x"));
    EXPECT_EQ(decimal.number, -5);
}

TEST(AttributeCodecs, SignalAttributesFollowTheProtocolsUnitCount)
{
    CAttributePropertyList list;
    list.Build(FindProtocol("X-Switch-Thomson-MPK"));  // maximum count 0: no "Layer-00"
    EXPECT_EQ(list.Find("Layer-00"), nullptr);
    EXPECT_EQ(list.GetProperties().size(), 20u);
    // The same list is built again: Build replaces the earlier properties, or the count would be
    // 28 here.
    list.Build(FindProtocol("Tally-Kahuna360"));
    ASSERT_EQ(list.GetProperties().size(), 8u);
    // Instances are numbered from 00, so the eighth one shows 07.
    EXPECT_EQ(list.GetProperties()[7].displayName, "07-Tally Signal");
    list.Build(FindProtocol("CommTrace"));
    EXPECT_TRUE(list.GetProperties().empty());
}

TEST(AttributeCodecs, PasswordsAndUsersAreNeverTraced)
{
    struct SCase
    {
        const char* name;
        bool secret;
    };
    // "password" counts in lower case, after a path and inside a longer name. "User" counts as the
    // whole name, but not as the start of "Username" or as the part before a slash.
    const SCase cases[] = {{"*Password", true}, {"*User", true},       {"Layer-00/*password", true},
                           {"Admin Password 2", true}, {"*Username", false}, {"*Slot", false}, {"User/Label", false}};
    for (const SCase& c : cases)
        EXPECT_EQ(IsSecretAttributeName(c.name), c.secret) << c.name;

    // Without this flag the values would not be traced at all, and the searches for the secrets
    // would pass without proving anything.
    SetDebugFlags(kDefaultDebugFlags | 1024u);  // the attribute set traces every value it is given
    test_support::TraceCapture capture;
    CAttributePropertyList list;
    list.Build(FindProtocol("X-Switch-Leitch"));
    ASSERT_NE(list.Find("Password"), nullptr);
    ASSERT_TRUE(EditAttributeProperty(*list.Find("Password"), "s3cret-word"));
    ASSERT_TRUE(EditAttributeProperty(*list.Find("User"), "operator-joe"));
    ASSERT_TRUE(EditAttributeProperty(*list.Find("Disconnect Source"), "1234"));
    CTestStore store;
    list.Write(store);
    CAttributePropertyList reread;
    reread.Build(FindProtocol("X-Switch-Leitch"));
    reread.Read(store);
    // Taken after both the write and the reread, so a secret traced on either path would be found.
    const std::string trace = capture.Text();
    SetDebugFlags(kDefaultDebugFlags);
    // Hiding concerns the trace alone: the password itself comes back from the store unchanged.
    EXPECT_EQ(reread.Find("Password")->text, "s3cret-word");
    EXPECT_EQ(trace.find("s3cret-word"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("operator-joe"), std::string::npos) << trace;
    EXPECT_NE(trace.find("*password = (not shown)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("#1234"), std::string::npos) << "other values are still traced";
}

}  // namespace
