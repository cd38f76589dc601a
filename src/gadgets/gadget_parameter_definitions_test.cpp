/*
 * Checks how a gadget parameter takes definitions and values from Ember+ reports, own-tree
 * elements, stream data and function signatures, and what it then gives to watchers, panels and
 * exports. The fixture installs recording callbacks as panel services, so streamed values land in
 * globals that the tests compare. Change notifications take another path: a watcher collects their
 * kinds, and emptying it between steps ties an expectation to the step just run. The export tests
 * rebuild the expected output octet by octet, or look up the fields of the exported element.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/express.h"
#include "core/test_support.h"
#include "ember/ember_container.h"
#include "ember/ember_plus_glow.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_services.h"
#include "gadgets/gadget_test_support.h"

namespace gadget_parameter_definitions_test {

/// Watches a parameter: the change kinds it announces, and the stream values it forwards.
class CWatcher : public CMatrix_Component
{
public:
    // Holding the parameter through a watch pointer owned by this component is enough to receive
    // change kinds; several tests never call AddWatcher and still see them.
    explicit CWatcher(CGadget_Parameter* parameter) : m_Target(this, eeComponentPointer_Watch, parameter) {}
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override
    {
        // A notification without a source is accepted but not recorded, so it can't disturb the
        // expected sequences.
        if (source)
            kinds.push_back(kind);
        return true;
    }
    // Hands over the kinds and leaves the list empty, so the next call returns just what was
    // announced since this one.
    std::vector<uint32_t> Take() { return std::exchange(kinds, {}); }

    std::vector<uint32_t> kinds;

private:
    // Declared after `kinds`, so the vector exists before the pointer attaches and is still alive
    // while the pointer is destroyed.
    CComponentPointer<CMatrix_Component> m_Target;
};

// The services are plain function pointers that can't capture a fixture, hence the globals. Values
// are appended, so an unexpected second call shows up as an extra entry.
std::vector<int32_t> g_Streamed;
void StreamValue(CMatrix_Component*, CGadget_Parameter*, int32_t value) { g_Streamed.push_back(value); }
// Keeps the length of the latest call alone; the octets themselves are not compared.
size_t g_StreamedOctets = 0;
void StreamOctets(CMatrix_Component*, CGadget_Parameter*, const uint8_t*, size_t length) { g_StreamedOctets = length; }

class GadgetDefinitionTest : public gadget_test::CGadgetTreeFixture
{
protected:
    // Installs the recorders and keeps the set they replace in one step, so the destructor can put
    // it back. The first service stays null.
    GadgetDefinitionTest() : m_Previous(SetGadgetPanelServices({nullptr, &StreamValue, &StreamOctets}))
    {
        // Globals outlive a test within the process, so leftovers of the previous test must go
        // before the body runs.
        g_Streamed.clear();
        g_StreamedOctets = 0;
    }
    // Runs before the base fixture's destructor, so the earlier services are back in place by the
    // time the gadget tree is torn down.
    ~GadgetDefinitionTest() override { SetGadgetPanelServices(m_Previous); }

    CGadgetPanelServices m_Previous;
};

// Applies one report three times: definition with value, changed definition without value, then
// the first value again. The expected kinds depend on this order.
TEST_F(GadgetDefinitionTest, EmberPlusDefinitionsAndValues)
{
    CGadget_Parameter* p = MakeParameter(1, "Gain");
    CWatcher watcher(p);
    SEmberPlus_Parameter glow;
    glow.description = "Input Gain";
    glow.access = eeEmberPlusAccess_Read;
    glow.format = "%.1f\xC2\xB0\ndB";
    // The limits arrive as different value types, an integer and a real; both are read back as
    // doubles.
    glow.minimum = SEmberPlus_Value::Integer(-60);
    glow.maximum = SEmberPlus_Value::Real(12.5);
    // The factor is stored but not applied on top of the formula: -35 shows as -3.5, where
    // dividing twice would give -0.35.
    glow.factor = 10;
    glow.formula = "($/10)";
    glow.value = SEmberPlus_Value::Integer(-35);
    p->ApplyEmberParameter(glow);
    EXPECT_FALSE(p->IsWritable()) << "access 1 is read only";
    EXPECT_EQ(p->GetDescriptionText(), "Input Gain");
    EXPECT_DOUBLE_EQ(p->GetMinimum(), -60);
    EXPECT_DOUBLE_EQ(p->GetMaximum(), 12.5);
    EXPECT_DOUBLE_EQ(p->GetRealFactor(), 10);
    EXPECT_EQ(p->GetDeviceToUserFormula().GetText(), "($/10)") << "one line: both ways";
    EXPECT_EQ(p->GetUserToDeviceFormula().GetText(), "($/10)");
    EXPECT_NE(p->GetDefinitionTime(), 0u);
    EXPECT_TRUE(p->IsSubscribable());
    // -35 through ($/10) is -3.5, "%.1f" prints that, and the unit from the second format line
    // follows. The degree sign and line break between them don't appear in the text.
    EXPECT_EQ(p->FormatValue(true, false), "-3.5dB");
    EXPECT_EQ(watcher.Take(), (std::vector<uint32_t>{CGadget_Parameter::kChangeValue, CGadget_Parameter::kChangeConfirmed}))
        << "the report notified (the definition needs nothing more), then the applied value";

    glow.access = eeEmberPlusAccess_ReadWrite;
    glow.type = eeEmberPlusType_Trigger;
    // With two lines, the first converts device to user and the second user to device; a single
    // line served both directions above.
    glow.formula = "($/10)\n($*10)";
    // The report now carries no value. The parameter keeps -35 from before, which is why sending
    // -35 again below merely confirms it.
    glow.value.reset();
    p->ApplyEmberParameter(glow);
    EXPECT_TRUE(p->IsWritable());
    EXPECT_TRUE(p->IsTrigger());
    EXPECT_EQ(p->GetUserToDeviceFormula().GetText(), "($*10)");
    EXPECT_EQ(watcher.Take(), (std::vector<uint32_t>{CGadget_Parameter::kChangeDisplay}))
        << "a definition change without value is display only";

    glow.value = SEmberPlus_Value::Integer(-35);
    p->ApplyEmberParameter(glow);
    EXPECT_EQ(watcher.Take(), (std::vector<uint32_t>{CGadget_Parameter::kChangeConfirmed}))
        << "unchanged definition and value: confirmed only";
}

TEST_F(GadgetDefinitionTest, EmberPlusBooleansEnumerationsAndStrings)
{
    CGadget_Parameter* mute = MakeParameter(1, "Mute");
    CWatcher watcher(mute);
    SEmberPlus_Parameter glow;
    // No enumeration is described here; the boolean value alone makes the parameter create the
    // entries "false" at 0 and "true" at 1.
    glow.value = SEmberPlus_Value::Boolean(true);
    mute->ApplyEmberParameter(glow);
    EXPECT_EQ(mute->GetEnumTable().GetDeviceName(0), "false");
    EXPECT_EQ(mute->GetEnumTable().GetDeviceName(1), "true");
    EXPECT_EQ(mute->FormatValue(true, false), "true");
    EXPECT_EQ(watcher.Take(), (std::vector<uint32_t>{CGadget_Parameter::kChangeValue, CGadget_Parameter::kChangeValue}))
        << "the report, then the definition change of the default entries";

    CGadget_Parameter* mode = MakeParameter(2, "Mode");
    SEmberPlus_Parameter modes;
    // The device values 1 and 5 leave gaps, so the table is sparse, and 5 is looked up as a device
    // value rather than as a position.
    modes.enumMap = std::vector<SEmberPlus_EnumEntry>{{"Low", 1}, {"High", 5}};
    modes.value = SEmberPlus_Value::Integer(5);
    mode->ApplyEmberParameter(modes);
    EXPECT_TRUE(mode->GetEnumTable().IsSparse());
    EXPECT_EQ(mode->FormatValue(true, true), "High");
    modes.enumMap.reset();
    // The text replaces the map and names just 0 and 1. The value is still 5, which no entry
    // covers now, so it shows as its number behind "#".
    modes.enumeration = "Off\nOn";
    mode->ApplyEmberParameter(modes);
    EXPECT_EQ(mode->FormatValue(true, true), "#5");

    CGadget_Parameter* label = MakeParameter(3, "Label");
    SEmberPlus_Parameter text;
    text.value = SEmberPlus_Value::String("Studio \xC3\xA4");
    label->ApplyEmberParameter(text);
    EXPECT_EQ(label->FormatValue(false, false), "Studio \xC3\xA4");
    // Octets take the place of the earlier string, and the text gives their count instead of their
    // contents.
    text.value = SEmberPlus_Value::Octets({1, 2, 3});
    label->ApplyEmberParameter(text);
    EXPECT_EQ(label->FormatValue(false, false), "Octets (Length = 3)");
}

TEST_F(GadgetDefinitionTest, StreamsForwardToThePanelsAndLeaveTheValue)
{
    CGadget* local = FindOrCreateGadget(m_Root, nullptr, "%Local");
    CGadget* meter = local->FindOrCreateChild(0, "meter");
    CGadget_Parameter* level = meter->FindOrCreateParameter(1, "Level");
    CWatcher watcher(level);
    // Registered in addition to the pointer the watcher holds, and removed at the end, before the
    // local watcher goes out of scope.
    level->AddWatcher(&watcher);
    SEmberPlus_Parameter glow;
    // A stream identifier turns the reported value into a stream value: -20 goes to the panel
    // callback while the parameter remains without a value. It also makes the parameter findable
    // through its gadget by that number.
    glow.streamIdentifier = 12;
    glow.value = SEmberPlus_Value::Integer(-20);
    level->ApplyEmberParameter(glow);
    EXPECT_EQ(g_Streamed, (std::vector<int32_t>{-20}));
    EXPECT_FALSE(level->HasValue()) << "stream values never change the parameter";
    EXPECT_EQ(meter->FindStreamParameters(12), (std::vector<CGadget_Parameter*>{level}));

    // One decoding case: the format number, the octets received, where in them the value starts,
    // and what must be forwarded. An empty `expected` means nothing is.
    struct SCase
    {
        int32_t format;
        std::vector<uint8_t> octets;
        int32_t offset;
        std::vector<int32_t> expected;
    };
    // 1.5 is forwarded as 1, since stream values are integers. The copy has the host's byte order,
    // so the "Little" names hold on a little-endian machine.
    float single = 1.5f;
    std::vector<uint8_t> singleLittle(4);
    std::memcpy(singleLittle.data(), &single, 4);
    const std::vector<uint8_t> singleBig{singleLittle[3], singleLittle[2], singleLittle[1], singleLittle[0]};
    // -2.75 must come out as -2: the fraction is cut toward zero, where rounding down would give
    // -3.
    double real = -2.75;
    std::vector<uint8_t> doubleLittle(8);
    std::memcpy(doubleLittle.data(), &real, 8);
    // Cases come in pairs that differ in sign or byte order. Format 11 reads FF FE low octet first
    // as 0xFEFF, signed -257, and format 3 reads the same octets unsigned as 65279. Format 10
    // reads them high octet first as 0xFFFE, which is -2, and format 2 as 65534. In the first
    // rejected case, offset 1 leaves one octet for a two-octet value.
    const SCase cases[] = {
        {11, {0x00, 0xFF, 0xFE}, 1, {-257}},
        {3, {0x00, 0xFF, 0xFE}, 1, {65279}},
        {10, {0xFF, 0xFE}, 0, {-2}},
        {2, {0xFF, 0xFE}, 0, {65534}},
        {8, {0x80}, 0, {-128}},
        {0, {0x80}, 0, {128}},
        {4, {0xFF, 0xFF, 0xFF, 0xFE}, 0, {-2}},  // an unsigned 32-bit value as a 32-bit integer
        {13, {0xFE, 0xFF, 0xFF, 0xFF}, 0, {-2}},
        {6, {0, 0, 0, 1, 0, 0, 0, 5}, 0, {5}},   // 64-bit values by their low 32 bits
        {15, {5, 0, 0, 0, 1, 0, 0, 0}, 0, {5}},
        {21, singleLittle, 0, {1}},
        {20, singleBig, 0, {1}},
        {23, doubleLittle, 0, {-2}},
        {11, {0x00, 0xFF}, 1, {}},  // the value's bytes reach beyond the octets
        {11, {0x00, 0xFF}, -1, {}},
        {99, {0x01}, 0, {}},        // an unknown format
    };
    for (const SCase& c : cases)
    {
        // Without this, a case that forwards nothing would still see the result of the one before.
        g_Streamed.clear();
        SEmberPlus_Parameter described;
        // The report holds a descriptor and no value, so applying it streams nothing; what is
        // recorded comes from DecodeStreamOctets.
        described.streamDescriptor = SEmberPlus_StreamDescription{c.format, c.offset};
        level->ApplyEmberParameter(described);
        level->DecodeStreamOctets(c.octets);
        EXPECT_EQ(g_Streamed, c.expected) << "format " << c.format << " offset " << c.offset;
    }
    level->RemoveWatcher(&watcher);
}

TEST_F(GadgetDefinitionTest, OctetStreamsWithoutADescriptorGoWhole)
{
    CGadget_Parameter* level = MakeParameter(1, "Level");
    CWatcher watcher(level);
    level->AddWatcher(&watcher);
    // With no descriptor to pick a value out, the octets go to the octet callback as one block of
    // four.
    level->ForwardStreamValue(SEmberPlus_Value::Octets({1, 2, 3, 4}));
    EXPECT_EQ(g_StreamedOctets, 4u);
    level->ForwardStreamValue(SEmberPlus_Value::Real(-7.9));
    // A string has no integer form to stream: the list below holds just the -7 cut from -7.9.
    level->ForwardStreamValue(SEmberPlus_Value::String("x"));
    EXPECT_EQ(g_Streamed, (std::vector<int32_t>{-7}));
    level->RemoveWatcher(&watcher);
}

TEST_F(GadgetDefinitionTest, OwnTreeDefinitionsCountAsChangesEveryTime)
{
    CGadget_Parameter* p = MakeParameter(4, "Gain");
    CWatcher watcher(p);
    CGlow_Parameter element(4);
    element.AddDescription("Gain");
    element.AddFormat("%.1f\xC2\xB0\ndB");
    element.AddWritable(true);
    element.SetRange(-60, 10);
    element.AddString(kEmberClassApplication, eeEmberField_Formula, "($/2)");
    element.AddReal(kEmberClassApplication, eeEmberField_Value, 4.0);
    p->ApplyOwnTreeParameter(element);
    EXPECT_EQ(watcher.Take(), (std::vector<uint32_t>{CGadget_Parameter::kChangeValue, CGadget_Parameter::kChangeConfirmed}));
    EXPECT_EQ(p->GetDeviceToUserFormula().GetText(), "($/2)");
    EXPECT_EQ(p->GetUserToDeviceFormula().GetText(), "") << "one line: device to user only";
    EXPECT_DOUBLE_EQ(p->GetMinimum(), -60);
    EXPECT_TRUE(p->IsWritable());
    EXPECT_EQ(p->FormatValue(true, false), "2.0dB");
    // The very same element again. Its value is unchanged, yet the definition fields it carries
    // make this a change instead of a confirmation, unlike a repeated Ember+ report.
    p->ApplyOwnTreeParameter(element);
    EXPECT_EQ(watcher.Take(), (std::vector<uint32_t>{CGadget_Parameter::kChangeValue}))
        << "a description, format or flag counts as a change every time";

    // With the definition fields gone, the same 4.0 is a plain confirmation.
    CGlow_Parameter valueOnly(4);
    valueOnly.AddReal(kEmberClassApplication, eeEmberField_Value, 4.0);
    p->ApplyOwnTreeParameter(valueOnly);
    EXPECT_EQ(watcher.Take(), (std::vector<uint32_t>{CGadget_Parameter::kChangeConfirmed}));

    // A stream container: only the registration and the value, nothing else applied.
    CGadget* local = FindOrCreateGadget(m_Root, nullptr, "%Local")->FindOrCreateChild(0, "meters");
    CGadget_Parameter* meter = local->FindOrCreateParameter(1, "Meter");
    CWatcher meterWatcher(meter);
    meter->AddWatcher(&meterWatcher);
    CGlow_Parameter stream(1);
    // Despite its text, this description is applied, because it stands before the stream container
    // among the children. No watcher hears of it.
    stream.AddDescription("ignored");
    auto* container = new CEmber_DynamicContainer(kEmberClassContext, 34);
    // Field 1 is the number the parameter is then registered under, and field 3 the value to
    // stream, -12.
    container->AddInteger(kEmberClassPrivate, 1, 0x44);
    container->AddInteger(kEmberClassPrivate, 3, -12);
    stream.AddChild(container);
    meter->ApplyOwnTreeParameter(stream);
    EXPECT_EQ(local->FindStreamParameter(0x44), meter);
    EXPECT_EQ(g_Streamed, (std::vector<int32_t>{-12}));
    EXPECT_EQ(meter->GetDescriptionText(), "ignored") << "read before the stream container";
    EXPECT_EQ(meterWatcher.Take(), (std::vector<uint32_t>{})) << "nothing notified";
    meter->RemoveWatcher(&meterWatcher);
}

TEST_F(GadgetDefinitionTest, FunctionsShowTheirSignature)
{
    CGadget_Parameter* f = MakeParameter(1, "Add");
    SEmberPlus_Function function;
    function.identifier = "add";
    // An item is a type and a name. The shown signature joins the names, while the declaration
    // keeps names and types as parallel lists.
    function.arguments = std::vector<SEmberPlus_TupleItem>{{1, "a"}, {1, "b"}};
    f->ApplyFunctionSignature(function);
    EXPECT_EQ(f->FormatValue(false, false), "(a,b)");
    ASSERT_TRUE(f->GetFunctionDeclaration());
    EXPECT_EQ(f->GetFunctionDeclaration()->arguments, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(f->GetFunctionDeclaration()->identifier, "add");
    EXPECT_EQ(f->GetFunctionDeclaration()->types, (std::vector<int32_t>{1, 1}));
    // Now the list is absent, and further down it is present but empty; both must give "()".
    function.arguments.reset();
    f->ApplyFunctionSignature(function);
    EXPECT_EQ(f->FormatValue(false, false), "()");
    function.arguments = std::vector<SEmberPlus_TupleItem>{};
    f->ApplyFunctionSignature(function);
    EXPECT_EQ(f->FormatValue(false, false), "()") << "an empty argument list is balanced too";
}

// --- exports ---------------------------------------------------------------------------------------

/// One flattened element: size, flags, tag, type, payload (the layout of comm/express.h).
std::string Element(uint16_t tag, uint16_t type, const std::string& payload, uint16_t flags = 0)
{
    using test_support::U16;
    using test_support::U32;
    // The size counts the ten header octets (4 + 2 + 2 + 2) as well as the payload: "Gain" with
    // its closing zero is 5 octets, so its size is 15.
    return U32(10 + static_cast<uint32_t>(payload.size())) + U16(flags) + U16(tag) + U16(type) + payload;
}
// The closing zero octet belongs to the payload, so even an empty text has one octet and a size of
// 11.
std::string Text(uint16_t tag, const std::string& text) { return Element(tag, 1, text + std::string(1, '\0'), 1); }
std::string Flag(uint16_t tag, uint32_t value)
{
    // Zero is written as a bare header of size 10 with no payload; other values add four octets.
    return Element(tag, 6, value ? test_support::U32(value) : std::string());
}
// Unlike Flag, a zero still takes its one octet.
std::string Byte(uint16_t tag, uint8_t value) { return Element(tag, 16, std::string(1, static_cast<char>(value))); }

TEST_F(GadgetDefinitionTest, PanelElementTreeExportIsByteExact)
{
    CGadget_Parameter* gain = MakeParameter(5, "Gain");
    gain->SetFormat("%d \xC2\xB0\ndB");
    gain->SetRange(0, 10);
    gain->SetWritable(true);
    gain->ReportIntegerValue(7);
    CExpress tree;
    gain->ExportExpress(&tree);
    const uint8_t* buffer = nullptr;
    size_t length = 0;
    ASSERT_TRUE(tree.ExpressFlatten(0, buffer, length, 0));
    // The order of the elements is part of the expectation. The minimum of 0 is a bare header, and
    // both limits appear a second time as text in the parameter's format, "0 dB" and "10 dB".
    const std::string children = Text(0x2116, "Gain") + Flag(0x2108, 7) + Text(0x2104, "7 dB") + Byte(0x4000, 1) +
                                 Byte(0x4001, 0) + Byte(0x4002, 0) + Flag(0x216C, 0) + Flag(0x2101, 2) +
                                 Text(0x2118, "%d \xC2\xB0\ndB") + Flag(0x2119, 0) + Flag(0x211A, 10) +
                                 Text(0x211B, "0 dB") + Text(0x211C, "10 dB");
    // The number is given at run time, so it is read back from the parameter. It is written as two
    // 32-bit halves, the low one first.
    const uint64_t rsn = gain->GetRsn().GetValue();
    ASSERT_NE(rsn, 0u);
    // The node's own size is 24: ten header octets and 14 of payload. The total inside the payload
    // adds the children, which follow the node and are not counted in its element size.
    const std::string node = Element(0x1003, 0xCCCC,
                                     test_support::U32(24 + static_cast<uint32_t>(children.size())) +
                                         test_support::U16(20) + test_support::U32(static_cast<uint32_t>(rsn)) +
                                         test_support::U32(static_cast<uint32_t>(rsn >> 32)));
    EXPECT_EQ(test_support::Hex(std::string(reinterpret_cast<const char*>(buffer), length)),
              test_support::Hex(node + children));

    // An enumeration exports its choices instead of the numeric rows; octets their bytes.
    CGadget_Parameter* mode = MakeParameter(6, "Mode");
    mode->GetEnumTable().SetFromText("A\nB");
    mode->ReportIntegerValue(1);
    CGadget_Parameter* blob = MakeParameter(7, "Blob");
    const uint8_t bytes[] = {9, 8};
    blob->ReportOctetsValue(bytes, 2);
    CExpress second;
    // Both parameters go into one tree, so the flattened result must be the two nodes with their
    // elements in the order of these calls.
    mode->ExportExpress(&second);
    blob->ExportExpress(&second);
    ASSERT_TRUE(second.ExpressFlatten(0, buffer, length, 0));
    const auto nodeOf = [](const CGadget_Parameter* parameter, const std::string& elements) {
        const uint64_t number = parameter->GetRsn().GetValue();
        return Element(0x1003, 0xCCCC,
                       test_support::U32(24 + static_cast<uint32_t>(elements.size())) + test_support::U16(20) +
                           test_support::U32(static_cast<uint32_t>(number)) +
                           test_support::U32(static_cast<uint32_t>(number >> 32))) +
               elements;
    };
    const std::string common = Byte(0x4000, 0) + Byte(0x4001, 0) + Byte(0x4002, 0) + Flag(0x216C, 0);
    // The value text is empty here; a reader gets the choice from the index 1 and the list of
    // names.
    const std::string modeElements = Text(0x2116, "Mode") + Flag(0x2108, 1) + Text(0x2104, "") + common +
                                     Flag(0x2101, 1) + Text(0x2117, "A\nB");
    // The octets share tag 0x2117 with the choices above but have type 23. The literal converts up
    // to its first zero octet, so test bytes written this way must not contain one.
    const std::string blobElements = Text(0x2116, "Blob") + Flag(0x2108, 0) + Text(0x2104, "Octets (Length = 2)") +
                                     common + Flag(0x2101, 4) + Element(0x2117, 23, "\x09\x08");
    EXPECT_EQ(test_support::Hex(std::string(reinterpret_cast<const char*>(buffer), length)),
              test_support::Hex(nodeOf(mode, modeElements) + nodeOf(blob, blobElements)));
}

TEST_F(GadgetDefinitionTest, OwnTreeExportCarriesDefinitionAndValue)
{
    CGadget_Parameter* gain = MakeParameter(5, "Gain");
    CGlow_Parameter in(5);
    in.AddDescription("Gain");
    in.AddFormat("%.1f");
    in.AddWritable(true);
    in.SetRange(-60.0, 0.5);
    // Both directions are given, so the export must join them again with the line break between.
    in.AddString(kEmberClassApplication, eeEmberField_Formula, "($/2)\n($*2)");
    in.AddReal(kEmberClassApplication, eeEmberField_Value, -3.5);
    gain->ApplyOwnTreeParameter(in);
    CGlow_Parameter out(5);
    gain->ExportDefinition(out);
    std::string text;
    EXPECT_TRUE(CEmber_Container::GetChildString(&out, eeEmberField_Description, kEmberClassApplication, text));
    EXPECT_EQ(text, "Gain");
    EXPECT_TRUE(CEmber_Container::GetChildString(&out, eeEmberField_Formula, kEmberClassApplication, text));
    EXPECT_EQ(text, "($/2)\n($*2)");
    // The cast gives null for a leaf that isn't real, so this also checks that -60.0 was not
    // exported as an integer.
    const auto* minimum = dynamic_cast<const CEmber_Leaf_Real*>(out.FindChild(kEmberClassApplication, 4));
    ASSERT_TRUE(minimum);
    EXPECT_DOUBLE_EQ(minimum->GetValue(), -60.0);
    const auto* value = dynamic_cast<const CEmber_Leaf_Real*>(out.FindChild(kEmberClassApplication, 3));
    ASSERT_TRUE(value);
    EXPECT_DOUBLE_EQ(value->GetValue(), -3.5);
    EXPECT_EQ(out.FindChild(kEmberClassApplication, eeEmberField_Factor), nullptr) << "a factor of 0 is left out";

    // Integers are exported as integers, an enumeration with one line per value.
    CGadget_Parameter* mode = MakeParameter(6, "Mode");
    // The entries are 1 and 3, but the exported text has one line for each value from 0 to 3; the
    // unused 0 and 2 are written as "~" to keep the names at their positions.
    mode->GetEnumTable().SetDeviceEntries(
        {CGadget_Parameter::EnumTable::MakeEntry(1, "One"), CGadget_Parameter::EnumTable::MakeEntry(3, "Three")});
    mode->ReportIntegerValue(3);
    CGlow_Parameter modeOut(6);
    mode->ExportDefinition(modeOut);
    EXPECT_TRUE(CEmber_Container::GetChildString(&modeOut, eeEmberField_Enumeration, kEmberClassApplication, text));
    EXPECT_EQ(text, "~\nOne\n~\nThree");
    int32_t integer = 0;
    EXPECT_TRUE(CEmber_Container::GetChildInteger(&modeOut, eeEmberField_Value, kEmberClassApplication, integer));
    EXPECT_EQ(integer, 3);
}

}  // namespace gadget_parameter_definitions_test
