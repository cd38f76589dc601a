/*
 * Checks the shared protocol attribute catalogue against fixed totals, lists, choices and types,
 * and checks the rules for naming attributes and their instances. Most tests read the catalogue
 * through GetProtocolAttributeCatalogue; the star test builds its own, so nothing is added to the
 * shared one. The last test goes from a table record to its id and on to the attribute list, which
 * ties the protocol table to the catalogue.
 */
#include "comm/protocol_attribute_catalogue.h"

#include <gtest/gtest.h>

#include <set>

#include "comm/protocol_table.h"

namespace {

const CProtocolAttributeCatalogue& Catalogue() { return GetProtocolAttributeCatalogue(); }

// An id without a list gives an empty vector, so a wrong id fails the comparison in the test and
// does not crash it.
std::vector<std::string> NamesOf(int32_t id)
{
    std::vector<std::string> names;
    if (const ProtocolAttributeList* list = Catalogue().Find(id))
        for (const auto& definition : list->GetDefinitions())
            names.push_back(definition->name);
    return names;
}

TEST(ProtocolAttributeCatalogue, HoldsSixtyOneProtocolsWithTheirDefinitionsAndChoices)
{
    EXPECT_EQ(Catalogue().GetProtocolCount(), 61u);
    size_t withAttributes = 0, definitions = 0, withChoices = 0;
    for (int32_t id : Catalogue().GetProtocolIds())
    {
        const ProtocolAttributeList* list = Catalogue().Find(id);
        // Being in the catalogue does not imply having a list: of the 61 ids, the 7 not counted in
        // the 54 below leave the loop here.
        if (!list)
            continue;
        ++withAttributes;
        for (const auto& definition : list->GetDefinitions())
        {
            ++definitions;
            withChoices += definition->choices ? 1 : 0;
            // Fatal, because the characters are read next. A one-character name is still fine:
            // name[1] is then the terminating null.
            ASSERT_FALSE(definition->name.empty());
            EXPECT_EQ(definition->name[0], '*') << definition->name;
            EXPECT_NE(definition->name[1], '*') << definition->name;
        }
    }
    EXPECT_EQ(withAttributes, 54u);
    EXPECT_EQ(definitions, 262u);
    EXPECT_EQ(withChoices, 12u);
}

TEST(ProtocolAttributeCatalogue, ListsKeepTableOrder)
{
    const std::vector<std::string> axon = {"*Default Text Colour", "*Force ACP Menu Mode",  "*Frame Tally Enable Green",
                                           "*Frame Tally Enable Red", "*Frame Tally Enable Yellow", "*IpAddress",
                                           "*Slot", "*Text Colour follows Frame", "*ViewMode"};
    EXPECT_EQ(NamesOf(434), axon);
    const std::vector<std::string> tsl = NamesOf(430);
    // back() on an empty vector is undefined, so the size must stop the test first.
    ASSERT_EQ(tsl.size(), 15u);
    EXPECT_EQ(tsl.back(), "*2 x 8 Characters");
    // Two missing lists would also compare equal; the size check that follows rules that out.
    EXPECT_EQ(NamesOf(562), NamesOf(462));
    EXPECT_EQ(NamesOf(562).size(), 17u);
}

struct SChoiceCase
{
    int32_t id;
    const char* name;
    std::vector<std::string> choices;
};

TEST(ProtocolAttributeCatalogue, ChoicesComeOutInOrder)
{
    // The id is part of the case because one name can offer different choices: "*Target Count"
    // ends at 2400 for 602 and at 4800 for 595. The two patterns contain commas but must come out
    // as a single choice.
    const SChoiceCase cases[] = {
        {434, "*ViewMode", {"No Change", "Full Screen A", "Full Screen B", "Full Screen C", "Full Screen D", "Quad Split"}},
        {568, "*Text Encoding", {"ANSI", "UTF-8", "Unicode"}},
        {602, "*Target Count", {"512", "1536", "2400"}},
        {595, "*Target Count", {"512", "1536", "2400", "4800"}},
        {442, "*Lock Sync", {"disabled", "inbound", "inbound & outbound"}},
        {345, "*Auto Transmit Target Labels", {"(^[0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+)?$"}},
        {529, "*Auto Transmit Target Labels", {"^([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+,)?([0-9]+)?$"}},
    };
    for (const SChoiceCase& c : cases)
    {
        const ProtocolAttributeList* list = Catalogue().Find(c.id);
        ASSERT_NE(list, nullptr) << c.id;
        // Points into the catalogue's own definition, not at a copy. With equal names the last one
        // would win, as the loop does not stop at a match.
        const ProtocolAttributeDef* found = nullptr;
        for (const auto& definition : list->GetDefinitions())
            if (definition->name == c.name)
                found = definition.get();
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(found->GetChoices(), c.choices) << c.id << " " << c.name;
    }
}

TEST(ProtocolAttributeCatalogue, TypesDifferWhereTheDevicesDiffer)
{
    // The id must have a list, since the result of Find is used unchecked. A name that is not in
    // the list gives 0.
    auto typeOf = [](int32_t id, const std::string& name) {
        for (const auto& definition : Catalogue().Find(id)->GetDefinitions())
            if (definition->name == name)
                return definition->type;
        return 0;
    };
    EXPECT_EQ(typeOf(609, "*Map Yellow-Tally Enable"), eProtocolAttribute_Decimal);
    EXPECT_EQ(typeOf(609, "*Map Green-Tally Enable"), eProtocolAttribute_HexBytes);
    EXPECT_EQ(typeOf(377, "*Map Red-Tally Signal"), eProtocolAttribute_Decimal);
    EXPECT_EQ(typeOf(377, "*Layer-00"), eProtocolAttribute_Signal);
    EXPECT_EQ(typeOf(348, "*Map Green-Tally Signal"), eProtocolAttribute_Decimal);
    EXPECT_EQ(typeOf(345, "*Auto Transmit Source Labels"), eProtocolAttribute_Regex);
}

TEST(ProtocolAttributeCatalogue, UnknownAndEmptyIdsYieldNoAttributes)
{
    for (int32_t id : {999, 359, 340, 0, -1})
        EXPECT_EQ(Catalogue().Find(id), nullptr) << id;
    // Find returns null both for a known protocol without attributes, such as 999, and for an
    // unknown one, such as 340. Contains tells them apart.
    EXPECT_TRUE(Catalogue().Contains(999));
    EXPECT_FALSE(Catalogue().Contains(340));
}

TEST(ProtocolAttributeCatalogue, NamesGetExactlyOneStar)
{
    CProtocolAttributeCatalogue catalogue;
    // The second Add lacks the star and gets one, the first keeps its own. Both stay in the list,
    // so equal names are not merged.
    catalogue.AddProtocol(1)->Add("*Strobe", eProtocolAttribute_Decimal)->Add("Strobe", eProtocolAttribute_Decimal);
    const auto& definitions = catalogue.Find(1)->GetDefinitions();
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(definitions[0]->name, "*Strobe");
    EXPECT_EQ(definitions[1]->name, "*Strobe");
}

TEST(ProtocolAttributeCatalogue, InstancesAreNamedByIndex)
{
    const ProtocolAttributeDef& tally = *Catalogue().Find(611)->GetDefinitions().at(0);
    // The second argument is 0 and the result still 8, so this count comes from the definition.
    // The plain attribute below ignores its 16 in the same way, whereas the signal type takes the
    // number passed in.
    ASSERT_EQ(GetInstanceCount(tally, 0), 8);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(GetInstanceName(tally, i), "*0" + std::to_string(i) + "-Tally Signal");

    ProtocolAttributeDef plain;
    plain.name = "*Slot";
    plain.type = eProtocolAttribute_Decimal;
    EXPECT_EQ(GetInstanceCount(plain, 16), 1);
    EXPECT_EQ(GetInstanceName(plain, 3), "*Slot");

    ProtocolAttributeDef signal;
    signal.name = "*Layer-00";
    signal.type = eProtocolAttribute_Signal;
    EXPECT_EQ(GetInstanceCount(signal, 0), 0);
    EXPECT_EQ(GetInstanceCount(signal, 4), 4);

    ProtocolAttributeDef wide;
    wide.name = "*Unit %d/PiP-%02d";  // only the first conversion is an index
    EXPECT_EQ(GetInstanceName(wide, 12), "*Unit 12/PiP-%02d");
    wide.name = "*" + std::string(80, 'x') + "%d";
    // The full name would have 82 characters: the star, 80 times x and the digit. It is cut to 63.
    EXPECT_EQ(GetInstanceName(wide, 1).size(), 63u);
    wide.name = "*100%s";  // not an integer conversion: the name itself
    EXPECT_EQ(GetInstanceName(wide, 1), "*100%s");
}

TEST(ProtocolAttributeCatalogue, RecordsFindTheirProtocolsList)
{
    struct SCase
    {
        const char* key;
        int32_t id;
    };
    // Several records may share an id, as the three with 430 do, and 0 stands for a record that
    // names none.
    const SCase cases[] = {{"TSL-UMDs", 430},        {"AMAZONE-UMDs", 430}, {"ZProtocol-UMDs", 430},
                           {"TSL-50-UMDs", 568},     {"Axon-HQW09", 434},   {"X-Switch-Dummy", 346},
                           {"Tally-Kahuna360", 611}, {"CommTrace", 0}};
    for (const SCase& c : cases)
    {
        const SSerialProtocolInfo* record = FindProtocol(c.key);
        ASSERT_NE(record, nullptr) << c.key;
        EXPECT_EQ(GetProtocolId(record), c.id) << c.key;
    }
    EXPECT_EQ(FindProtocolAttributes(FindProtocol("X-Switch-Dummy")), nullptr);
    EXPECT_NE(FindProtocolAttributes(FindProtocol("TSL-50-UMDs")), nullptr);
    // Every id a record names is in the catalogue.
    std::set<int32_t> named;
    // Records with id 0 are skipped. The set counts a shared id once, so the final check is about
    // distinct ids.
    for (const SSerialProtocolInfo& record : GetSerialProtocols())
        if (int32_t id = GetProtocolId(&record))
        {
            EXPECT_TRUE(Catalogue().Contains(id)) << record.key;
            named.insert(id);
        }
    EXPECT_GT(named.size(), 50u);
}

}  // namespace
