// Stored forms of gadget nodes and parameters: the current forms byte for byte, the older node
// versions and parameter schemas from hand-built fixtures, the obsolete gadget container,
// refusals, and a configuration with a gadget tree saved and loaded.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "core/cx_archive.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "document/run_time_test_support.h"
#include "document/store_order.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/archive_round_trip_test_support.h"

namespace gadget_serialize_test {

using document_test::Bytes;

// A class that appears for the first time in the archive: the marker 0xFFFF, a word of 1, the
// length of the name and the name without terminator. Later objects of the class use the short
// ClassTag instead.
Bytes& ClassRecord(Bytes& b, const std::string& name)
{
    return b.U16(0xFFFF).U16(1).U16(static_cast<uint16_t>(name.size())).Append(name);
}
// The 17 bytes that precede the version byte of a node or parameter. The identity fields in it are
// zero, which is what an archive without a document writes.
Bytes& EmptyBase(Bytes& b) { return b.U8(3).U32(0).U32(0).U64(0); }
/// A tag for class number n written before.
Bytes& ClassTag(Bytes& b, uint16_t n) { return b.U16(static_cast<uint16_t>(0x8000 | n)); }
/// A root node "Morvantis" of version 7 as the next object (its class numbered `cls`).
Bytes& RootNode(Bytes& b) { return EmptyBase(b).U8(7).Null().Text("Morvantis").Text("").Text("").U8(0).Count(0); }

/// Deletes the tree a loaded node belongs to.
void DeleteTree(CGadget* gadget)
{
    // Loading a node also brings in its parents, so deleting only the node would leave the rest
    // behind. Null is accepted, because both the loop and delete tolerate it.
    while (gadget && gadget->GetParent())
        gadget = gadget->GetParent();
    delete gadget;
}

// The caller gets the node that was stored first, not the top of its tree, and gives the whole
// tree back through DeleteTree.
CGadget* LoadNode(const std::string& bytes)
{
    CGadget* gadget = nullptr;
    archive_test::Load(bytes, [&](CxArchive& ar) { gadget = ar.ReadObjectAs<CGadget>(); });
    return gadget;
}

TEST(GadgetStoredFormTest, NodeVersionsZeroToSeven)
{
    struct SCase
    {
        uint8_t version;
        std::string fields;  // after the parent
        const char* description;
        const char* alias;
        bool local;
        size_t parameters;
    };
    const auto text = [](const std::string& t) { return Bytes().Text(t).Get(); };
    const std::string bool1 = std::string(1, '\1');
    const std::string int32 = std::string(4, '\x05');
    // A parameter of the node (schema 6), naming the node (object 2) as its gadget.
    Bytes parameter;
    // Classes and objects share one numbering in the archive: class CGadget is 1, the node 2 and
    // its parent 3. The 2 written as the parameter's gadget therefore points back to the node
    // still being read.
    parameter.Count(1);
    ClassRecord(parameter, "CGadget_Parameter");
    EmptyBase(parameter).U8(6).U16(2).Text("Gain").I32(4).Text("").I32(2).Text("").Text("").U8(0).I32(0).I32(0);
    parameter.U64(0).U64(0).U64(0).U8(0).U8(0).Text("").Text("");
    // Each row is the layout one version had behind the parent. Version 1 adds the alias, 3 puts
    // the description before it, 4 inserts a 32-bit number, 5 adds a second flag and 6 the
    // parameters; 7 drops the number and one flag again. The single flag of versions 2 to 4 is set
    // but must not make the node local. Version 9 shows that a higher number is read with the
    // layout of 7.
    const SCase cases[] = {
        {0, text("dev"), "", "", false, 0},
        {1, text("dev") + text("Main"), "", "Main", false, 0},
        {2, text("dev") + text("Main") + bool1, "", "Main", false, 0},
        {3, text("dev") + text("Mixer") + text("Main") + bool1, "Mixer", "Main", false, 0},
        {4, text("dev") + int32 + text("Mixer") + text("Main") + bool1, "Mixer", "Main", false, 0},
        {5, text("dev") + int32 + text("Mixer") + text("") + bool1 + bool1, "Mixer", "", true, 0},
        {6, text("dev") + int32 + text("Mixer") + text("A") + bool1 + bool1 + parameter.Get(), "Mixer", "A", true, 1},
        {7, text("dev") + text("Mixer") + text("A") + bool1 + parameter.Get(), "Mixer", "A", true, 1},
        {9, text("dev") + text("Mixer") + text("A") + bool1 + parameter.Get(), "Mixer", "A", true, 1},  // as 7
    };
    for (const SCase& c : cases)
    {
        Bytes b;
        ClassRecord(b, "CGadget");  // class 1
        // The node's version changes from case to case while its parent is always version 7, so
        // only the node's own layout is under test.
        EmptyBase(b).U8(c.version);  // the node: object 2
        ClassTag(b, 1);
        RootNode(b);                 // its parent: object 3
        b.Append(c.fields);
        CGadget* node = LoadNode(b.Get());
        ASSERT_TRUE(node) << int(c.version);
        EXPECT_EQ(node->GetIdentifier(), "dev") << int(c.version);
        EXPECT_EQ(node->GetDeviceDescription(), c.description) << int(c.version);
        EXPECT_EQ(node->GetAlias(), c.alias) << int(c.version);
        EXPECT_EQ(node->IsLocal(), c.local) << int(c.version);
        EXPECT_TRUE(node->IsToActivate()) << "loaded nodes are activated afresh";
        ASSERT_TRUE(node->GetParent());
        EXPECT_EQ(node->GetParent()->GetIdentifier(), "Morvantis");
        // The stored form names only the parent. The link from the parent down to the node is made
        // during the load, and this lookup proves it.
        EXPECT_EQ(node->GetParent()->FindChildByIdentifier("dev"), node);
        ASSERT_EQ(node->GetParameterCount(), c.parameters) << int(c.version);
        if (c.parameters)
            EXPECT_EQ(node->GetParameters()[0]->GetName(), "Gain");
        DeleteTree(node);
    }
}

TEST(GadgetStoredFormTest, AnAliasEqualToTheLabelIsDroppedAndAStoredLoopRefused)
{
    Bytes b;
    ClassRecord(b, "CGadget");
    EmptyBase(b).U8(3);
    ClassTag(b, 1);
    RootNode(b);
    // Version 3 stores the description before the alias. Both are "Mixer", and since the
    // description already serves as the label, the alias adds nothing and comes back empty.
    b.Text("dev").Text("Mixer").Text("Mixer").U8(0);
    CGadget* node = LoadNode(b.Get());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetAlias(), "");
    DeleteTree(node);

    Bytes loop;  // a node that names itself as its parent
    ClassRecord(loop, "CGadget");
    // Object 2 is the node being read, so its parent reference leads back to itself. Walks up the
    // parents, such as the one in DeleteTree, would never end on such a node, hence the refusal.
    EmptyBase(loop).U8(7).U16(2).Text("dev").Text("").Text("").U8(0).Count(0);
    EXPECT_EQ(archive_test::Refusal(loop.Get(), [](CxArchive& ar) { delete ar.ReadObjectAs<CGadget>(); }),
              CArchiveException::badIndex);
}

TEST(GadgetStoredFormTest, ParameterSchemasZeroToSix)
{
    // The gadget is the first field of a parameter, so its class record and whole content stand
    // between the parameter's schema byte and its name. A root node is used, as it needs no
    // further parent.
    const auto head = [](Bytes& b, uint8_t schema) -> Bytes& {
        ClassRecord(b, "CGadget_Parameter");
        EmptyBase(b).U8(schema);
        ClassRecord(b, "CGadget");
        return RootNode(b);
    };
    // The last fields, the same from schema 4 on: minimum, maximum, real factor, two flags of
    // which the first makes the parameter writable, and the two formulas, device to user first.
    const auto tail = [](Bytes& b) -> Bytes& {
        double minimum = -60, maximum = 10, factor = 0.5;
        uint64_t bits[3];
        // The byte builder takes integers, so the doubles are passed as their bit patterns.
        std::memcpy(&bits[0], &minimum, 8);
        std::memcpy(&bits[1], &maximum, 8);
        std::memcpy(&bits[2], &factor, 8);
        return b.U64(bits[0]).U64(bits[1]).U64(bits[2]).U8(1).U8(0).Text("($*2)").Text("($/2)");
    };
    struct SCase
    {
        uint8_t schema;
        std::string bytes;
        uint32_t number;
        const char* description;
        int32_t factor;
        const char* shortName;
        const char* deviceText;  // forced enumeration text
        const char* userName1;
        bool extended;  // range, factor, flags and formulas stored
    };
    std::vector<SCase> cases;
    {
        Bytes b;
        head(b, 0).Text("P");
        cases.push_back({0, b.Get(), 0, "", 1, "", "", "", false});
    }
    {
        Bytes b;
        head(b, 1).Text("P").Text("Desc");
        cases.push_back({1, b.Get(), 0, "Desc", 1, "", "", "", false});
    }
    {
        Bytes b;
        head(b, 2).Text("P").I32(5).Text("Desc");
        cases.push_back({2, b.Get(), 5, "Desc", 1, "", "", "", false});
    }
    {
        Bytes b;
        head(b, 3).Text("P").I32(5).Text("Desc").I32(10);
        cases.push_back({3, b.Get(), 5, "Desc", 10, "", "", "", false});
    }
    {
        Bytes b;  // schema 4: device names by line, the short name, user names by line
        // The line index is the value: "Off\n\nOn" gives Off at 0, a blank at 1 and On at 2, while
        // "\nOne" gives the user name One to value 1.
        head(b, 4).Text("P").I32(5).Text("Desc").I32(10).Text("%d").Text("Off\n\nOn").Text("S").Text("\nOne");
        tail(b);
        cases.push_back({4, b.Get(), 5, "Desc", 10, "S", "Off\n\nOn", "One", true});
    }
    {
        Bytes b;  // schema 5: count, then device name, user name and value per entry
        head(b, 5).Text("P").I32(5).Text("Desc").I32(10).Text("%d").Text("S");
        // Here the values are explicit, so On is 1 and not 2 as in the schema 4 fixture. An empty
        // user name stands for none.
        b.I32(2).Text("Off").Text("").I32(0).Text("On").Text("One").I32(1);
        tail(b);
        cases.push_back({5, b.Get(), 5, "Desc", 10, "S", "Off\nOn", "One", true});
    }
    {
        Bytes b;  // schema 6: the table's own record
        head(b, 6).Text("P").I32(5).Text("Desc").I32(10).Text("%d").Text("S");
        // Device entries and user entries are two separate counted lists, each entry with the
        // value before the name: two device entries, 0 Off and 1 On, then one user entry, 1 One.
        b.U8(0).I32(2).I32(0).Text("Off").I32(1).Text("On").I32(1).I32(1).Text("One");
        tail(b);
        cases.push_back({6, b.Get(), 5, "Desc", 10, "S", "Off\nOn", "One", true});
    }
    for (const SCase& c : cases)
    {
        CGadget_Parameter* p = nullptr;
        archive_test::Load(c.bytes, [&](CxArchive& ar) { p = ar.ReadObjectAs<CGadget_Parameter>(); });
        ASSERT_TRUE(p) << int(c.schema);
        ASSERT_TRUE(p->GetGadget()) << int(c.schema);
        EXPECT_EQ(p->GetGadget()->GetParameters(), (std::vector<CGadget_Parameter*>{p})) << "added while loading";
        EXPECT_EQ(p->GetName(), "P");
        EXPECT_EQ(p->GetNumber(), c.number) << int(c.schema);
        EXPECT_EQ(p->GetDescriptionText(), c.description) << int(c.schema);
        EXPECT_EQ(p->GetIntegerFactor(), c.factor) << int(c.schema);
        EXPECT_EQ(p->GetShortNameText(), c.shortName) << int(c.schema);
        std::string deviceText;
        // Rebuilds the text by line from the entries. The blank line of schema 4 has to come back
        // as an entry with an empty name, since only that yields the two line feeds of
        // "Off\n\nOn"; the first entry gets none in front because its value is 0.
        for (const auto& entry : p->GetEnumTable().CopyEnumEntries())
            deviceText += (deviceText.empty() && entry->value == 0 ? "" : "\n") + entry->name;
        EXPECT_EQ(deviceText, c.deviceText) << int(c.schema);
        EXPECT_EQ(p->GetEnumTable().GetUserName(1), c.userName1) << int(c.schema);
        EXPECT_EQ(p->GetEnumTable().HasUserEntries(), *c.userName1 != '\0') << int(c.schema);
        // Fixtures older than schema 4 end before the range, factor, flags and formulas, so those
        // fields must show their defaults and not leftovers.
        EXPECT_DOUBLE_EQ(p->GetMinimum(), c.extended ? -60 : 0) << int(c.schema);
        EXPECT_DOUBLE_EQ(p->GetRealFactor(), c.extended ? 0.5 : 0) << int(c.schema);
        EXPECT_EQ(p->IsWritable(), c.extended) << int(c.schema);
        EXPECT_EQ(p->GetUserToDeviceFormula().GetText(), c.extended ? "($/2)" : "") << int(c.schema);
        EXPECT_FALSE(p->HasValue()) << "values are not stored";
        // Only the gadget is deleted, because the load entered p in its list of parameters.
        // Nothing may use p after this.
        delete p->GetGadget();
    }
}

TEST(GadgetStoredFormTest, OldNumbersAreRenumberedInEverySchema)
{
    // The number alone does not decide: 22 becomes 60186 with "FadeOutTime&Fade" but stays 22 with
    // "FadeInTime&Fade", which goes with the old number 20.
    for (const auto& [number, description, renumbered] :
         {std::tuple{22, "FadeOutTime&Fade", 60186u}, std::tuple{20, "FadeInTime&Fade", 60184u},
          std::tuple{22, "FadeInTime&Fade", 22u}})
    {
        Bytes b;
        ClassRecord(b, "CGadget_Parameter");
        // Schema 2 is the first that stores a number, which stands between the name and the
        // description.
        EmptyBase(b).U8(2);
        ClassRecord(b, "CGadget");
        RootNode(b).Text("Fade").I32(number).Text(description);
        CGadget_Parameter* p = nullptr;
        archive_test::Load(b.Get(), [&](CxArchive& ar) { p = ar.ReadObjectAs<CGadget_Parameter>(); });
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetNumber(), renumbered) << description;
        // FindOrCreateParameter would make a second parameter if the gadget still knew this one by
        // its old number, so getting p back shows that list and parameter agree.
        EXPECT_EQ(p->GetGadget()->FindOrCreateParameter(static_cast<int32_t>(renumbered), "Fade"), p)
            << "the gadget finds it under its new number";
        delete p->GetGadget();
    }
}

TEST(GadgetStoredFormTest, CurrentFormsAreWrittenFieldByFieldAndReadBackTheSame)
{
    CMatrix root;
    CGadget* top = GetRootGadget(root);
    CGadget* node = top->FindOrCreateChild(3, "dev");
    node->SetDescription("Mixer");
    node->SetAlias("Main");
    node->SetLocal(true);
    CGadget_Parameter* stored = node->FindOrCreateParameter(4, "Gain");
    stored->SetShortName("G");
    stored->SetFormat("%d");
    stored->GetDeviceToUserFormula().SetText("($*2)");
    node->FindOrCreateParameter(5, "Plain");  // no user settings: not stored

    Bytes expected;
    ClassRecord(expected, "CGadget");
    EmptyBase(expected).U8(7);
    // The parent is of the class already recorded, so it is written with a tag. It has no parent
    // of its own, hence the null in its fields.
    ClassTag(expected, 1);
    EmptyBase(expected).U8(7).Null().Text("Morvantis").Text("").Text("").U8(0).Count(0);
    // The count is 1 although the node has two parameters: those without user settings are left
    // out before counting.
    expected.Text("dev").Text("Mixer").Text("Main").U8(1).Count(1);
    ClassRecord(expected, "CGadget_Parameter");
    // The 2 refers to the node written above, so parameter and node can name each other without
    // being written twice. The factor is 1, the value that does not count as a user setting.
    EmptyBase(expected).U8(6).U16(2).Text("Gain").I32(4).Text("").I32(1).Text("%d").Text("G");
    expected.U8(0).I32(0).I32(0).U64(0).U64(0).U64(0).U8(0).U8(0).Text("($*2)").Text("");
    const std::string written = archive_test::Build([&](CxArchive& ar) { ar.WriteObject(node); });
    // Without a document the archive writes empty identities.
    EXPECT_EQ(test_support::Hex(written), test_support::Hex(expected.Get()));

    CGadget* loaded = LoadNode(written);
    ASSERT_TRUE(loaded);
    // Writing the loaded node again must give the same bytes, so nothing stored is lost or altered
    // by a load.
    EXPECT_EQ(archive_test::Build([&](CxArchive& ar) { ar.WriteObject(loaded); }), written);
    DeleteTree(loaded);
    root.SetGadgetTree(nullptr);
}

TEST(GadgetStoredFormTest, TheObsoleteContainerReadsItselfAndItsCrosspoint)
{
    CMatrix root;
    archive_test::FormatDocument document(&root.GetCommissioner(), 275);
    CMatrix_Component crosspoint(&root.GetCommissioner());
    // The fake document answers the node lookup with this component and remembers the request, so
    // the test can check both the answer and what was asked.
    document.nodeAnswer = &crosspoint;
    Bytes b;
    ClassRecord(b, "CGadget_Container");
    // The container begins like a node of version 1, with parent, identifier and alias, followed
    // by two empty lists.
    EmptyBase(b).U8(1).Null().Text("Container").Text("Desk").Count(0).Count(0);
    b.U8(2).U32(7).U32(9);  // kind 2: the signal carrying the node (7), its partner (9)
    ZxObsolete_Gadget_Container* container = nullptr;
    archive_test::Load(
        b.Get(), [&](CxArchive& ar) { container = dynamic_cast<ZxObsolete_Gadget_Container*>(ar.ReadObject(nullptr)); },
        archive_test::ArchiveSetup{nullptr, &document, {}});
    ASSERT_TRUE(container);
    EXPECT_EQ(container->GetAlias(), "Desk");
    EXPECT_EQ(container->GetDisplayName(), "Gadgets of \"Desk\"");
    EXPECT_EQ(container->GetCrosspoint(), &crosspoint);
    // The partner comes first in the request although it is stored last: the file holds 7 and then
    // 9, the lookup asks for 9 and 7.
    EXPECT_EQ(document.lastNodeRequest, (std::pair<RSN, RSN>{RSN(9), RSN(7)}));
    // "Container" is also its identifier. A plain node drops an alias that equals its label, but
    // this class must not, or old files would read back differently.
    container->SetAlias("Container");
    EXPECT_EQ(container->GetAlias(), "Container") << "the old class keeps the text as given";
    delete container;
}

// A file before version 20 lists its gadget containers among the gadgets: they leave the list
// and live on; the other gadgets stay in order.
TEST(GadgetStoredFormTest, OldFilesTakeTheirGadgetContainersOutOfTheGadgetList)
{
    CMatrix root;
    auto* desk = new CGadget(&root.GetCommissioner());
    auto* container = new ZxObsolete_Gadget_Container();
    auto* other = new CGadget(&root.GetCommissioner());
    // The container is put in twice, before and between the others, so the removal has to cope
    // with repeated entries and keep the order of the rest.
    for (CGadget* gadget : {static_cast<CGadget*>(container), desk, static_cast<CGadget*>(container), other})
        root.GetGadgets().AddTail(gadget);
    // The result counts removed entries and not objects: one container listed twice gives 2. A
    // second run finds nothing left and returns 0.
    EXPECT_EQ(DropObsoleteGadgetContainers(root), 2);
    ASSERT_EQ(root.GetGadgets().GetCount(), 2);
    EXPECT_EQ(root.GetGadgets().GetHead(), desk);
    EXPECT_EQ(root.GetGadgets().GetTail(), other);
    EXPECT_EQ(DropObsoleteGadgetContainers(root), 0);
    // The list is emptied before the gadgets are deleted, so it never holds pointers to deleted
    // ones. The container is deleted here as well, because dropping it from the list leaves it
    // alive.
    root.GetGadgets().RemoveAll();
    delete container;
    delete other;
    delete desk;
}

class GadgetConfigurationTest : public run_time_test::CRunTimeFixture
{
};

// A node is kept for an alias or for a parameter with user settings, and its parents come along
// with it. "named" has an alias, "unnamed" has Level with a factor of 10, and Desk is only their
// parent. Transient and its child have neither and must be missing after the reload.
TEST_F(GadgetConfigurationTest, AConfigurationKeepsItsTreeOfNamedNodesAndStoredParameters)
{
    const auto path = m_Folder / "gadgets.zez";
    {
        CMatrix& root = Root();
        CGadget* desk = FindOrCreateGadget(root, nullptr, "Desk");
        CGadget* unnamed = desk->FindOrCreateChild(1, "unnamed");
        CGadget* named = unnamed->FindOrCreateChild(2, "named");
        named->SetAlias("Main");
        unnamed->FindOrCreateParameter(1, "Level")->SetIntegerFactor(10);
        unnamed->FindOrCreateParameter(2, "Other");
        FindOrCreateGadget(root, nullptr, "Transient")->FindOrCreateChild(0, "gone");
        ASSERT_TRUE(Document().SaveToFile(path));
    }
    // Closing and reopening replaces the configuration, so pointers taken before are no longer
    // valid. The block above ends their scope, and every node is looked up afresh below.
    Document().OnCloseDocument();
    ASSERT_TRUE(Document().OnOpenDocument(path));
    CMatrix& root = Root();
    CGadget* top = GetRootGadget(root);
    EXPECT_EQ(top->GetIdentifier(), "Morvantis");
    CGadget* desk = top->FindChildByIdentifier("Desk");
    ASSERT_TRUE(desk) << "brought along as a parent";
    CGadget* unnamed = desk->FindChildByIdentifier("unnamed");
    ASSERT_TRUE(unnamed);
    ASSERT_TRUE(unnamed->FindChildByIdentifier("named"));
    EXPECT_EQ(unnamed->FindChildByIdentifier("named")->GetAlias(), "Main");
    ASSERT_TRUE(unnamed->FindParameterByName("Level"));
    EXPECT_EQ(unnamed->FindParameterByName("Level")->GetIntegerFactor(), 10);
    EXPECT_EQ(unnamed->FindParameterByName("Other"), nullptr) << "a parameter without user settings is not stored";
    EXPECT_EQ(top->FindChildByIdentifier("Transient"), nullptr) << "a node nothing keeps is not stored";
    // The list counts only nodes stored for their own sake. Desk is back in the tree but not
    // counted.
    EXPECT_EQ(root.GetGadgets().GetCount(), 2) << "the named node and the one with a stored parameter";
}

}  // namespace gadget_serialize_test
