/*
 * Checks the node tree against exact octets, lengths and dump texts: how containers insert, find,
 * remove and hand over children, how cached lengths travel up to the root, and how the schema
 * classes number their fields. A recurring check compares a frame's stored encoded length with the
 * size of its real encoding, which catches an ancestor that missed a change below it. The last
 * tests cover the memory buffers and the text builder that encoding and dumping rely on.
 */
#include "ember/ember_container.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/test_support.h"
#include "ember/ember_exception.h"
#include "ember/ember_test_support.h"

namespace ember_model_test {

using ember_test::Dump;
using ember_test::Encode;
using test_support::Bytes;
using test_support::Hex;

constexpr uint8_t kApp = kEmberClassApplication;
constexpr uint8_t kCtx = kEmberClassContext;

// Runs the call and returns the code of the CEmber_Exception it threw, or 0 if it threw nothing; 0
// is not among the enumerated codes. Other exceptions pass through and fail the test.
int32_t CodeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CEmber_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(EmberModelTest, DynamicContainerFallsBackToASequenceOnARepeatedTag)
{
    CEmber_Frame frame;
    auto* node = new CGlow_Node(1, &frame);
    auto* first = node->AddInteger(kApp, 3, 1);
    // Read from the outside in: A1 07 is the context tag, 31 05 the set, 63 03 the application tag
    // 3, and 02 01 01 the integer 1. The leaf thus takes 5 octets.
    EXPECT_EQ(Hex(Encode(*node)), "A1 07 31 05 63 03 02 01 01");
    node->AddInteger(kApp, 3, 2);

    EXPECT_FALSE(node->IsMapInUse());
    EXPECT_EQ(node->GetType(), eeEmberType_Sequence);
    EXPECT_EQ(node->GetChildList().size(), 2u);
    // With two children under one tag, the look-up returns the one inserted first.
    EXPECT_EQ(node->FindChild(kApp, 3), first);
    // The type octet changes from 31 to 30. Two leaves of 5 octets make 0A, and the 2 octets of
    // the inner header make the outer length 0C.
    EXPECT_EQ(Hex(Encode(*node)), "A1 0C 30 0A 63 03 02 01 01 63 03 02 01 02");
    // The frame followed the change of its child.
    EXPECT_EQ(frame.GetEncodedLength(), Encode(frame).size());
    // It stays a sequence.
    node->DeleteChild(kApp, 3);
    // No tag is repeated at this point: the leaf left over has tag 3 and the new one tag 4. The
    // type still does not go back to a set.
    node->AddInteger(kApp, 4, 0);
    EXPECT_EQ(node->GetType(), eeEmberType_Sequence);
}

TEST(EmberModelTest, SetRefusesARepeatedTag)
{
    CEmber_Set set(kCtx, 1, nullptr, true);
    set.AddBoolean(kApp, 6, true);
    const size_t before = set.GetEncodedLength();
    // The test owns this leaf. The insertion throws before the set takes it over, so the
    // unique_ptr has to free it.
    auto duplicate = std::make_unique<CEmber_Leaf_Boolean>(kApp, 6, false);
    try {
        set.InsertChild(duplicate.get(), true);
        ADD_FAILURE() << "accepted";
    } catch (const CEmber_Exception& e) {
        EXPECT_EQ(e.GetCode(), eeEmber_DuplicateTag);
        EXPECT_EQ(e.GetText(), "A node with the specified tag already exists in this container");
    }
    // A refused insertion must leave no trace: the count, the length and the value stored first
    // (true, not false) stay as they were.
    EXPECT_EQ(set.GetChildList().size(), 1u);
    EXPECT_EQ(set.GetEncodedLength(), before);
    bool value = false;
    EXPECT_TRUE(CEmber_Container::GetChildBoolean(&set, 6, kApp, value));
    EXPECT_TRUE(value);
    // A set without its map takes it.
    CEmber_Set plain(kCtx, 1, nullptr, false);
    plain.AddBoolean(kApp, 6, true);
    plain.AddBoolean(kApp, 6, false);
    EXPECT_EQ(plain.GetChildList().size(), 2u);
}

TEST(EmberModelTest, LengthsFollowInsertionAndRemovalUpToTheRoot)
{
    CEmber_Frame frame;
    auto* outer = new CEmber_Sequence(kCtx, 1, &frame);
    auto* inner = new CEmber_Sequence(kCtx, 2, outer);
    // An empty container costs 4 octets, tag and length for the outer and again for the inner
    // header: A2 02 30 00.
    EXPECT_EQ(inner->GetEncodedLength(), 4u);
    const size_t outerContent = outer->GetContentLength();

    auto* leaf = inner->AddInteger(kApp, 3, 0);  // 5 octets
    EXPECT_EQ(inner->GetEncodedLength(), 9u);
    EXPECT_EQ(outer->GetContentLength(), outerContent + 5);
    EXPECT_EQ(frame.GetEncodedLength(), Encode(frame).size());

    // A child large enough to need long-form lengths grows the headers of every ancestor.
    const std::string big(300, 'x');
    inner->AddString(kApp, 1, big);
    // The 300 characters and their closing zero make 301 octets. The string header adds 4 (305),
    // the application header 4 (309), and the integer leaf still present adds 5, which gives 314
    // or 01 3A. The sequence's own 4-octet header brings that to 318 or 01 3E.
    EXPECT_EQ(Hex(Encode(*inner).substr(0, 8)), "A2 82 01 3E 30 82 01 3A");
    EXPECT_EQ(frame.GetEncodedLength(), Encode(frame).size());

    // Removal gives the octets back.
    EXPECT_TRUE(inner->DeleteChild(kApp, 1));
    // Back to 4 octets of headers plus the 5 of the integer: the headers must also shrink to the
    // short length form.
    EXPECT_EQ(inner->GetEncodedLength(), 9u);
    // RemoveChild only unlinks the node and leaves the caller to delete it, while DeleteChild does
    // both. DetachChild, further down, finds the node by tag and hands it to the caller.
    EXPECT_TRUE(inner->RemoveChild(leaf));
    delete leaf;
    EXPECT_EQ(inner->GetEncodedLength(), 4u);
    EXPECT_EQ(outer->GetContentLength(), outerContent);
    EXPECT_FALSE(inner->DeleteChild(kApp, 1));

    std::unique_ptr<CEmber_Node> detached(outer->DetachChild(kCtx, 2));
    EXPECT_EQ(detached.get(), inner);
    EXPECT_EQ(outer->GetEncodedLength(), 4u);
    // The frame uses indefinite lengths: 80 follows both its application tag and its sequence tag,
    // and the four closing zeros are the two end markers. The emptied outer sequence between them
    // has definite lengths, A1 02 30 00.
    EXPECT_EQ(Hex(Encode(frame)), "7F 8F FF FE D9 5C 80 30 80 A1 02 30 00 00 00 00 00");

    // Inserting without updating defers the change until the next update.
    auto* deferred = new CEmber_Sequence(kCtx, 3, outer);
    deferred->InsertChild(new CEmber_Leaf_Integer(kApp, 3, 0), false);
    deferred->InsertChild(new CEmber_Leaf_Integer(kApp, 4, 0), false);
    // One update accounts for both insertions: two leaves of 5 octets plus 4 of headers make 14.
    // The line after the next shows that the frame is brought up to date as well.
    deferred->UpdateLength();
    EXPECT_EQ(deferred->GetEncodedLength(), 14u);
    EXPECT_EQ(frame.GetEncodedLength(), Encode(frame).size());
}

TEST(EmberModelTest, SetKeepsItsMapInStepWithRemovals)
{
    CEmber_DynamicContainer set(kCtx, 1);
    auto* a = set.AddInteger(kApp, 3, 1);
    set.AddInteger(kApp, 4, 2);
    // Removal has to clear the map entry along with the list entry. A stale entry would let
    // FindChild return the deleted leaf and would make the second insertion of tag 3 look like a
    // repetition.
    EXPECT_TRUE(set.RemoveChild(a));
    delete a;
    EXPECT_EQ(set.FindChild(kApp, 3), nullptr);
    set.AddInteger(kApp, 3, 5);  // the tag is free again: no fall-back
    EXPECT_TRUE(set.IsMapInUse());
    std::unique_ptr<CEmber_Node> b(set.DetachChild(kApp, 4));
    ASSERT_TRUE(b);
    EXPECT_EQ(set.FindChild(kApp, 4), nullptr);
    EXPECT_TRUE(set.DeleteChild(kApp, 3));
    EXPECT_FALSE(set.HasChildren());
    EXPECT_EQ(set.GetEncodedLength(), 4u);
}

TEST(EmberModelTest, FrameHoldsItsSpecialChildApart)
{
    CEmber_Frame frame;
    frame.AddInteger(kApp, 3, 7);
    // Encoded before the extra child goes in, because that child must change neither the octets
    // nor the length. It is absent from the child list and from look-ups too; only
    // GetHeldApartChild returns it.
    const std::string before = Encode(frame);
    auto* extra = new CEmber_Sequence(kApp, kEmberFrameExtraTagNumber);
    frame.AddChild(extra);
    EXPECT_EQ(Encode(frame), before);
    EXPECT_EQ(frame.GetEncodedLength(), before.size());
    EXPECT_EQ(frame.GetChildList().size(), 1u);
    EXPECT_EQ(frame.GetHeldApartChild(), extra);
    EXPECT_EQ(frame.FindChild(kApp, kEmberFrameExtraTagNumber), nullptr);
}

TEST(EmberModelTest, DumpOfAFrame)
{
    CEmber_Frame frame;
    (new CGlow_Node(1, &frame))->AddIdentifier("A");
    // Each level indents by two blanks and lines end in CR LF. The frame appears as a single
    // element, although its encoding has a tag and a sequence inside it.
    EXPECT_EQ(Dump(frame),
              "<A-4294946012 type=\"Sequence\">\r\n"
              "  <C-1 type=\"Set\">\r\n"
              "    <A-1 type=\"UTF8\">A</A-1>\r\n"
              "  </C-1>\r\n"
              "</A-4294946012>\r\n");
}

TEST(EmberModelTest, DumpValueTextsAndDescriptions)
{
    const uint8_t app = kApp;
    // One octet more than the 32 that fit a dump line, so the last one, 20, has to move to a
    // second line.
    std::vector<uint8_t> bytes(33);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    const struct
    {
        // A factory rather than a node, so the loop creates each case when its turn comes and
        // frees it at the end of the pass.
        std::function<CEmber_Node*()> make;
        const char* dump;
    } cases[] = {
        {[=] { return new CEmber_Leaf_Boolean(app, 6, false); }, "<A-6 type=\"Boolean\">false</A-6>\r\n"},
        {[=] { return new CEmber_Leaf_Integer(app, 3, -5); }, "<A-3 type=\"Integer\">-5</A-3>\r\n"},
        {[=] { return new CEmber_Leaf_Long(app, 3, INT64_MIN); },
         "<A-3 type=\"Integer\">-9223372036854775808</A-3>\r\n"},
        {[=] { return new CEmber_Leaf_Real(app, 3, 1.5); }, "<A-3 type=\"Real\">1.500000</A-3>\r\n"},
        {[=] { return new CEmber_Leaf_String(app, 1, std::nullopt); }, "<A-1 type=\"UTF8\">{null}</A-1>\r\n"},
        {[=] { return new CEmber_Leaf_ObjectIdentifier(kEmberClassPrivate, 9, 0xABCDEF); },
         "<P-9 type=\"RelativeObject\">0000000000ABCDEF</P-9>\r\n"},
        {[=] { return new CEmber_Leaf_Time(app, 3, ember_test::SampleTime()); },
         "<A-3 type=\"GeneralizedTime\">2024-03-05T07:08:09.5Z</A-3>\r\n"},
        {[=] { return new CEmber_Leaf_ByteArray(app, 4, nullptr, 0); }, "<A-4 type=\"OctetString\">\r\n</A-4>\r\n"},
        {[&] { return new CEmber_Leaf_ByteArray(app, 4, bytes.data(), bytes.size()); },
         "<A-4 type=\"OctetString\">000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\r\n"
         "20\r\n</A-4>\r\n"},
        {[] { return new CEmber_Container(kCtx, 5, nullptr, static_cast<int32_t>(7 | kEmberApplicationTypeFlag), false); },
         "<C-5 type=\"APPLICATION-7\">\r\n</C-5>\r\n"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CEmber_Node> node(c.make());
        EXPECT_EQ(Dump(*node), c.dump);
    }
    EXPECT_EQ(CEmber_Leaf_Real(app, 3, 1.0).Describe(), "Tag: A-3 Type: 9, Real");
    EXPECT_EQ(CGlow_Parameter(4).Describe(), "Tag: P-4 Type: 17, Set");
    // The constructed bit is not part of the class letter; it shows as the suffix "!C".
    EXPECT_EQ(SEmber_Tag(kApp | kEmberConstructed, 1).ToText(), "A-1!C");
    // Type numbers without a name give an empty text.
    EXPECT_EQ(GetEmberTypeName(14), "");
    EXPECT_EQ(GetEmberTypeName(31), "");
    EXPECT_EQ(GetEmberTypeName(30), "BMPString");
}

TEST(EmberModelTest, LeavesRefuseContainerOperations)
{
    CEmber_Leaf_Integer leaf(kApp, 3, 0);
    CEmber_Leaf_Integer other(kApp, 4, 0);
    // These calls throw on a leaf, whereas the iteration calls below do not: the first position is
    // 0 and the next child is null, so a loop over a leaf's children ends at once.
    const std::function<void()> calls[] = {
        [&] { leaf.DeleteChild(kApp, 1); },       [&] { leaf.RemoveChild(&other); },
        [&] { leaf.DetachChild(kApp, 1); },       [&] { leaf.FindChild(kApp, 1); },
        [&] { leaf.GetChildList(); },             [&] { leaf.InsertChild(&other, true); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(CodeOf(call), eeEmber_NotAContainer);
    EXPECT_EQ(leaf.GetFirstChildPosition(), 0u);
    EMBER_POSITION position = 1;
    EXPECT_EQ(leaf.GetNextChild(position), nullptr);
}

TEST(EmberModelTest, LookUpsSucceedOnlyForTheRightKind)
{
    // The constructor stores "Level" as the description, which is why that field comes first in
    // the iteration at the end.
    CGlow_Parameter parameter(1, "Level");
    parameter.AddIntegerValue(0x12345);
    parameter.AddChild(new CEmber_Leaf_Long(kApp, 12, 5));
    parameter.AddWritable(true);
    parameter.AddFormat("%d");
    auto* node = new CGlow_Node(2, &parameter);

    int32_t i = 0;
    uint8_t i8 = 0;
    uint16_t i16 = 0;
    bool b = false;
    std::string s;
    EXPECT_TRUE(CEmber_Container::GetChildInteger(&parameter, eeEmberField_Value, kApp, i));
    EXPECT_EQ(i, 0x12345);
    // The narrow getters keep the low bits and still report success: 0x12345 becomes 0x45 in 8
    // bits and 0x2345 in 16. A true result therefore does not mean that the value fitted.
    EXPECT_TRUE(CEmber_Container::GetChildInteger8(&parameter, eeEmberField_Value, kApp, i8));
    EXPECT_EQ(i8, 0x45);
    EXPECT_TRUE(CEmber_Container::GetChildInteger16(&parameter, eeEmberField_Value, kApp, i16));
    EXPECT_EQ(i16, 0x2345);
    // The kind of leaf decides, not the value: 5 would fit 32 bits, yet the 64-bit leaf is
    // refused.
    EXPECT_FALSE(CEmber_Container::GetChildInteger(&parameter, 12, kApp, i));  // a 64-bit leaf
    EXPECT_FALSE(CEmber_Container::GetChildInteger(&parameter, eeEmberField_Value, kCtx, i));  // other class
    EXPECT_FALSE(CEmber_Container::GetChildInteger(&parameter, eeEmberField_Writable, kApp, i));
    EXPECT_TRUE(CEmber_Container::GetChildBoolean(&parameter, eeEmberField_Writable, kApp, b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(CEmber_Container::GetChildBoolean(&parameter, eeEmberField_Value, kApp, b));
    EXPECT_TRUE(CEmber_Container::GetChildString(&parameter, eeEmberField_Description, kApp, s));
    EXPECT_EQ(s, "Level");
    EXPECT_FALSE(CEmber_Container::GetChildString(&parameter, eeEmberField_Value, kApp, s));
    EXPECT_EQ(CEmber_Container::GetChildContainer(&parameter, 2, kCtx), node);
    EXPECT_EQ(CEmber_Container::GetChildContainer(&parameter, eeEmberField_Value, kApp), nullptr);
    // A null container counts as nothing found, so the result of one look-up can go straight into
    // the next.
    EXPECT_EQ(CEmber_Container::GetChildContainer(nullptr, 2, kCtx), nullptr);
    EXPECT_FALSE(CEmber_Container::GetChildInteger(nullptr, 3, kApp, i));

    // Iteration in insertion order.
    std::vector<uint32_t> numbers;
    // GetNextChild moves the position on, and 0 marks the end.
    for (EMBER_POSITION pos = parameter.GetFirstChildPosition(); pos;)
        numbers.push_back(parameter.GetNextChild(pos)->GetTagNumber());
    // The number 2 appears twice without a clash: first the description in the application class,
    // last the node in the context class.
    EXPECT_EQ(numbers, (std::vector<uint32_t>{2, 3, 12, 6, 7, 2}));
    EXPECT_EQ(parameter.GetChildAt(99), nullptr);
}

TEST(EmberModelTest, SchemaFieldsUseTheirNumbersAndTypes)
{
    CGlow_Parameter p(1);
    p.AddIdentifier("id");
    p.AddDescription("text");
    p.AddStringValue("v");
    p.SetRange(-1, 1);
    p.AddWritable(false);
    p.AddFormat("%.2f\xC2\xB0\ndB");
    p.AddEnumeration("Off\nOn");
    p.SetFactor(2.5);
    p.AddFormula("1638/ 10Wp\nl 1638*");
    p.AddTrigger(true);
    const struct
    {
        uint32_t number;
        int32_t type;
    } expected[] = {{1, 12}, {2, 12}, {3, 12}, {4, 2}, {5, 2}, {6, 1}, {7, 12}, {8, 12}, {9, 9}, {11, 12}, {14, 1}};
    // Stops the test on a wrong count, since the loop uses the same index for both lists.
    ASSERT_EQ(p.GetChildList().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const CEmber_Node& child = *p.GetChildList()[i];
        EXPECT_EQ(child.GetTagClass(), kApp);
        EXPECT_EQ(child.GetTagNumber(), expected[i].number);
        EXPECT_EQ(child.GetType(), expected[i].type);
    }
    // The degree sign goes in as the two octets C2 B0 and is written as the single octet B0. The
    // length 09 covers eight characters and the closing zero.
    EXPECT_EQ(Hex(Encode(*p.FindChild(kApp, 7))), "67 0B 0C 09 25 2E 32 66 B0 0A 64 42 00");
    std::string formula;
    EXPECT_TRUE(CEmber_Container::GetChildString(&p, eeEmberField_Formula, kApp, formula));
    EXPECT_EQ(formula, "1638/ 10Wp\nl 1638*");
    bool trigger = false;
    EXPECT_TRUE(CEmber_Container::GetChildBoolean(&p, eeEmberField_Trigger, kApp, trigger));
    EXPECT_TRUE(trigger);

    CGlow_Node node(4);
    CGlow_Special request(eeEmberField_GetDirectory);
    // Arguments of type double store the limits as reals, while the integer arguments used on the
    // parameter above gave integers.
    node.SetRange(0.0, 1.0);
    EXPECT_EQ(node.FindChild(kApp, eeEmberField_Maximum)->GetType(), eeEmberType_Real);
    EXPECT_EQ(node.GetTag(), SEmber_Tag(kCtx, 4));
    EXPECT_EQ(request.GetTag(), SEmber_Tag(kApp, 32));
}

TEST(EmberModelTest, MemoryOutputGrowthAndInput)
{
    CEmber_Output_Memory out;
    out.WriteByte(1);
    EXPECT_EQ(out.GetCapacity(), 256u);
    const std::string block(400, 'x');
    out.Write(reinterpret_cast<const uint8_t*>(block.data()), 255);
    EXPECT_EQ(out.GetCapacity(), 256u);  // fits exactly
    out.WriteByte(3);
    EXPECT_EQ(out.GetCapacity(), 384u);  // by half
    out.Write(reinterpret_cast<const uint8_t*>(block.data()), 400);
    // 257 octets are held and 400 more are needed, 657 in all. Half again of 384 gives only 576,
    // so the capacity becomes 657 plus the step of 192.
    EXPECT_EQ(out.GetCapacity(), 657u + 192);  // the needed size plus the step
    while (out.GetCapacity() < 32770)
        out.Write(reinterpret_cast<const uint8_t*>(block.data()), 300);
    const size_t large = out.GetCapacity();
    while (out.GetCapacity() == large)
        out.WriteByte(2);
    // From a capacity of 32770 on, the step is fixed instead of half the capacity.
    EXPECT_EQ(out.GetCapacity(), large + 16384);
    EXPECT_EQ(out.GetData()[0], 1);
    EXPECT_EQ(out.GetData()[1], 'x');

    CEmber_Output_Memory first;
    first.Write(reinterpret_cast<const uint8_t*>(block.data()), 300);
    // A first write above 256 octets gets exactly its own size, with no spare room.
    EXPECT_EQ(first.GetCapacity(), 300u);

    const uint8_t data[2] = {7, 8};
    CEmber_Input_Memory in(data, 2);
    EXPECT_EQ(in.GetLength(), 2u);
    EXPECT_EQ(in.ReadByte(), 7);
    EXPECT_EQ(in.ReadByte(), 8);
    EXPECT_EQ(CodeOf([&] { in.ReadByte(); }), eeEmber_Eof);
}

TEST(EmberModelTest, StringBuilderJoinsItsPieces)
{
    CEmber_StringBuilder text;
    text.Append("a");
    text.AppendFormat("%d-%s", 42, "b");
    // An empty piece must add neither text nor length: the total of 5 is 1 for "a" and 4 for
    // "42-b".
    text.AppendFormat("%s", "");
    EXPECT_EQ(text.GetText(), "a42-b");
    EXPECT_EQ(text.GetLength(), 5u);
}

}  // namespace
