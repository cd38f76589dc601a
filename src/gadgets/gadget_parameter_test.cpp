/*
 * Checks how a gadget parameter turns what a device reports into what users see, and user input
 * back into device values. Most tests take a parameter from a fixture's gadget tree, give it
 * settings such as a factor, format or enumeration names, report a value and compare the numbers
 * or texts read back. The fixture holds the device, connector and clock that the tests share, so
 * online state and elapsed time are set by hand. Order matters within a test, because later
 * expectations build on the settings and reports before them. The last test puts a parameter
 * behind a GPI output and steps time forward so that the output is evaluated.
 */
#include "gadgets/gadget_parameter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ember/ember_container.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_test_support.h"
#include "gadgets/gadget_value_format.h"
#include "timing/gpi_test_support.h"

namespace gadget_parameter_test {

using Entries = CGadget_Parameter::EnumTable::Entries;

// Define sends a definition through ApplyOwnTreeParameter, so a test can give a parameter a
// description without a real partner.
class GadgetParameterTest : public gadget_test::CGadgetTreeFixture
{
protected:
    /// A definition the way a partner's own tree gives it.
    void Define(CGadget_Parameter* parameter, const std::function<void(CGlow_Parameter&)>& fill)
    {
        // The element carries the parameter's own number, so the callback only has to fill in the
        // contents under test.
        CGlow_Parameter element(parameter->GetNumber());
        fill(element);
        parameter->ApplyOwnTreeParameter(element);
    }
};

TEST_F(GadgetParameterTest, FactorsAndLimits)
{
    CGadget_Parameter* p = MakeParameter(1, "Level");
    EXPECT_FALSE(p->HasRange()) << "minimum = maximum = 0: no range";
    // Range and raw value stay in device units while positions are divided by the factor: 100 / 10
    // gives the maximum 10, and the reported 70 is read as 7.
    p->SetIntegerFactor(10);
    p->SetRange(0.0, 100.0);
    p->ReportIntegerValue(70);
    EXPECT_EQ(p->GetIntegerMaximum(), 10);
    EXPECT_EQ(p->GetIntegerMinimum(), 0);
    int32_t value = 0;
    ASSERT_TRUE(p->GetEffectiveIntegerValue(value));
    EXPECT_EQ(value, 7);
    ASSERT_TRUE(p->GetIntegerValue(value));
    EXPECT_EQ(value, 70) << "no factor in the raw integer value";
    int32_t position = 0;
    // The clamp comes before the division: 150 becomes 100 and then 10. Without the clamp the
    // position would be 15, beyond GetIntegerMaximum.
    p->UserToIntegerPosition(150, position);
    EXPECT_EQ(position, 10) << "clamped to the maximum, divided by the factor";

    CGadget_Parameter* r = MakeParameter(2, "Gain");
    // A real factor divides on the way to the user and multiplies on the way back: 10 / 2.0 is
    // 5.0, and 5.0 * 2.0 is 10. It also makes an integer report count as real-valued, hence the
    // two decimals in the text.
    r->SetRealFactor(2.0);
    r->ReportIntegerValue(10);
    EXPECT_TRUE(r->HasConversion());
    EXPECT_TRUE(r->IsRealValued());
    EXPECT_FALSE(r->IsPlainInteger());
    EXPECT_EQ(r->FormatValue(true, false), "5.00") << "a conversion formats as a real";
    EXPECT_DOUBLE_EQ(r->UserToDeviceValue(5.0), 10.0);
    double real = 0;
    r->GetEffectiveRealValue(real);
    EXPECT_DOUBLE_EQ(real, 5.0);

    // Formulas win over the factor.
    r->GetDeviceToUserFormula().SetText("($/4)");
    // This text has no "$" for the value, which then becomes the right operand: 4*10 is 40. The
    // factor 2.0 is still set and would have given 5 and 20 instead of 2.5 and 40.
    r->GetUserToDeviceFormula().SetText("4*");
    EXPECT_DOUBLE_EQ(r->DeviceToUserValue(10), 2.5);
    EXPECT_DOUBLE_EQ(r->UserToDeviceValue(10), 40);
    // The factor does not step in for a broken formula, otherwise the result here would be 10 /
    // 2.0 = 5.
    r->GetDeviceToUserFormula().SetText("(broken");
    EXPECT_DOUBLE_EQ(r->DeviceToUserValue(10), 10) << "a formula that does not compile leaves the value";
}

// In a format the degree sign followed by a line feed separates the number from its unit and is
// not shown itself. A degree sign without a line feed is part of the unit and stays visible.
TEST_F(GadgetParameterTest, FormatValueUnitsAndHostileFormats)
{
    struct SCase
    {
        const char* format;
        bool real;
        double value;
        const char* withUnit;
        const char* withoutUnit;
    };
    // In the first row the space before the separator and the one after it both survive, hence two
    // spaces in "5.0  dB". The form without unit drops spaces altogether, which is why the error
    // text appears there as one word. Formats with a string conversion, "%n" or two conversions
    // must give that error text, since only one number is supplied.
    const SCase cases[] = {
        {"%.1f \xC2\xB0\n dB", true, 5.0, "5.0  dB", "5.0"},
        {"%d\xC2\xB0", false, 5, "5\xC2\xB0", "5"},
        {"%d\xC2\xB0\ns", false, 90, "90s", "90"},
        {"", false, 5, "5", "5"},
        {"", true, 5, "5.00", "5.00"},
        {"%.2f", false, 3, "3.00", "3.00"},  // an integer into a real conversion
        {"%s", false, 1, "<Ill formatted format string>", "<Illformattedformatstring>"},
        {"%n", false, 1, "<Ill formatted format string>", "<Illformattedformatstring>"},
        {"%d%d", false, 1, "<Ill formatted format string>", "<Illformattedformatstring>"},
        {"%s\xC2\xB0\ndB", false, 1, "<Ill formatted format string>", "<Illformattedformatstring>"},
    };
    for (const SCase& c : cases)
    {
        CGadget_Parameter* p = MakeParameter(9, "P");
        p->SetFormat(c.format);
        // The flag picks the kind of report and not the conversion, so the "%.2f" row hands an
        // integer 3 to a real conversion and still expects "3.00".
        if (c.real)
            p->ReportRealValue(c.value);
        else
            p->ReportIntegerValue(static_cast<int64_t>(c.value));
        EXPECT_EQ(p->FormatValue(true, false), c.withUnit) << c.format;
        EXPECT_EQ(p->FormatValue(false, false), c.withoutUnit) << c.format;
        // The next round asks for number 9 again, so this parameter goes first and its format and
        // value cannot carry over.
        delete p;
    }

    CGadget_Parameter* p = MakeParameter(3, "Time");
    EXPECT_EQ(p->FormatValue(true, true), "") << "no value yet";
    p->SetFormat("%d\xC2\xB0");
    // GetValueText leaves out the bare degree sign that FormatValue shows with the unit, but keeps
    // a unit that follows the separator, as the "ms" below shows.
    EXPECT_EQ(p->GetValueText(5), "5");
    p->SetFormat("%d \xC2\xB0\nms");
    p->SetIntegerFactor(10);
    // GetValueText takes a position and not a device value: 5 times the factor 10 is 50.
    EXPECT_EQ(p->GetValueText(5), "50 ms");
}

TEST_F(GadgetParameterTest, EnumerationsStringsAndOctets)
{
    CGadget_Parameter* mute = MakeParameter(1, "Mute");
    mute->GetEnumTable().SetDeviceEntries({CGadget_Parameter::EnumTable::MakeEntry(2, "Mute")});
    // A user entry of only "~" marks the value without renaming it, so the device's name "Mute"
    // remains. The second argument of FormatValue decides whether the mark is shown.
    mute->SetUserEnumEntries({CGadget_Parameter::EnumTable::MakeEntry(2, "~")});
    mute->ReportIntegerValue(2);
    EXPECT_EQ(mute->FormatValue(true, true), "~Mute");
    EXPECT_EQ(mute->FormatValue(true, false), "Mute");
    // No entry exists for 9, so the text falls back to "#" and the number.
    mute->ReportIntegerValue(9);
    EXPECT_EQ(mute->FormatValue(true, true), "#9");
    EXPECT_EQ(mute->GetValueText(2), "") << "an enumeration has no position texts";

    CGadget_Parameter* label = MakeParameter(2, "Label");
    EXPECT_TRUE(label->ReportStringValue("Cam 1"));
    // The return value tells whether the report changed anything, so repeating the same text gives
    // false.
    EXPECT_FALSE(label->ReportStringValue("Cam 1"));
    EXPECT_EQ(label->FormatValue(false, false), "Cam 1");
    EXPECT_TRUE(label->IsString());

    CGadget_Parameter* blob = MakeParameter(3, "Blob");
    // Only three bytes are named and the other nine are zero. The length 12 below shows that
    // trailing zeros count as content.
    const uint8_t bytes[12] = {1, 2, 3};
    EXPECT_TRUE(blob->ReportOctetsValue(bytes, sizeof bytes));
    EXPECT_EQ(blob->GetValueType(), eeGadgetValue_Octets);
    EXPECT_EQ(blob->FormatValue(true, false), "Octets (Length = 12)");
    EXPECT_EQ(blob->GetOctets().size(), 12u);
}

TEST_F(GadgetParameterTest, ReportsEndAHoldOnlyWithTheRequestedValue)
{
    CGadget_Parameter* p = MakeParameter(1, "Gain");
    p->ReportIntegerValue(0);
    EXPECT_FALSE(p->IsStale());
    EXPECT_TRUE(p->HasValue());
    // Setting a value starts a hold, during which the requested 40 is shown in place of what the
    // device reports.
    p->SetIntegerValue(nullptr, 40);
    EXPECT_TRUE(p->IsHolding());
    // The report returns true although the visible value stays 40: it is recorded beneath the hold
    // and does not end it.
    EXPECT_TRUE(p->ReportIntegerValue(35)) << "a different report changes the value";
    int32_t shown = 0;
    p->GetEffectiveIntegerValue(shown);
    EXPECT_EQ(shown, 40) << "the requested value stays visible during the hold";
    EXPECT_TRUE(p->IsHolding());
    p->ReportIntegerValue(40);
    EXPECT_FALSE(p->IsHolding()) << "an equal report ends it";
    p->GetEffectiveIntegerValue(shown);
    EXPECT_EQ(shown, 40);
    EXPECT_FALSE(p->ReportIntegerValue(40)) << "nothing changed";

    p->SetIntegerValue(nullptr, 50);
    // One millisecond past the 3 s the request for 50 lapses without a report, and the last
    // reported value, 40, shows again.
    m_Clock.Advance(3001);
    EXPECT_FALSE(p->IsHolding()) << "a hold lasts 3 s";
    p->GetEffectiveIntegerValue(shown);
    EXPECT_EQ(shown, 40);
}

TEST_F(GadgetParameterTest, UserSettingsDecideWhatIsStored)
{
    CGadget_Parameter* p = MakeParameter(1, "P");
    EXPECT_FALSE(p->NeedsStoring());
    p->SetUserEnumEntries({CGadget_Parameter::EnumTable::MakeEntry(0, "Zero")});
    EXPECT_TRUE(p->NeedsStoring());
    // An empty list takes the user entries away, so the parameter is back to having nothing worth
    // storing.
    p->SetUserEnumEntries({});
    EXPECT_FALSE(p->NeedsStoring());
    p->SetIntegerFactor(2);
    EXPECT_TRUE(p->NeedsStoring());
    // The factor returns to 1 first, so that the short name alone accounts for the last
    // expectation.
    p->SetIntegerFactor(1);
    p->SetShortName("S");
    EXPECT_TRUE(p->NeedsStoring());
}

TEST_F(GadgetParameterTest, ModifiersAreTheUserSettingsAndSayWhetherTheyChanged)
{
    CGadget_Parameter* p = MakeParameter(1, "P");
    p->GetEnumTable().SetDeviceEntries({CGadget_Parameter::EnumTable::MakeEntry(0, "Off"),
                                        CGadget_Parameter::EnumTable::MakeEntry(1, "On")});
    using Table = CGadget_Parameter::EnumTable;
    // The entries are given out of order on purpose: they are kept sorted by value, so the same
    // pair in the other order counts as no change.
    EXPECT_TRUE(p->SetEnumModifiers({Table::MakeEntry(1, "~"), Table::MakeEntry(0, "Mute")}));
    EXPECT_FALSE(p->SetEnumModifiers({Table::MakeEntry(0, "Mute"), Table::MakeEntry(1, "~")})) << "the same list";
    const CGadget_Parameter::EnumTable::Entries modifiers = p->GetEnumModifiers();
    ASSERT_EQ(modifiers.size(), 2u);
    EXPECT_EQ(modifiers[0]->value, 0) << "by value";
    EXPECT_EQ(modifiers[0]->name, "Mute");
    EXPECT_EQ(p->GetEnumerationValues(), std::vector<int32_t>{0}) << "a hidden value is not offered";
    // The modifier "~" has no name of its own, so the decorated name joins the mark to the
    // device's "On".
    EXPECT_EQ(p->GetEnumTable().GetDecoratedName(1), "~On");
    EXPECT_TRUE(p->NeedsStoring());
    EXPECT_EQ(p->CopyEnumEntries().size(), 2u) << "the device's list stays";

    p->SetRange(0.0, 1000.0);
    p->SetDivider(10);
    EXPECT_EQ(p->GetDivider(), 10);
    EXPECT_EQ(p->GetIntegerFactor(), 10) << "the divider is the integer factor";
    EXPECT_EQ(p->GetIntegerMaximum(), 100);
}

TEST_F(GadgetParameterTest, TextsOfViewsLogsAndTooltips)
{
    m_Device->SetDescription("Mixer");
    CGadget* channel = m_Device->FindOrCreateChild(0, "Channel 1");
    channel->SetConnectorOnline(&m_Connector, true);
    CGadget_Parameter* gain = channel->FindOrCreateParameter(1, "Gain");
    EXPECT_EQ(gain->GetDisplayName(), "Gain");
    EXPECT_EQ(gain->GetLabel(), "Gain");
    // Every gadget below the top one ("Morvantis"), then the parameter.
    EXPECT_EQ(gain->GetPath(), "\xE2\x80\xA2" "Desk\xE2\x80\xA2" "dev1\xE2\x80\xA2" "Channel 1\xE2\x80\xA2" "Gain");
    // A line feed in the description separates two names: the display name joins them with a
    // comma, while the label takes only the first.
    Define(gain, [](CGlow_Parameter& e) { e.AddDescription("Input Gain\nGain"); });
    EXPECT_EQ(gain->GetDisplayName(), "Input Gain, Gain");
    EXPECT_EQ(gain->GetLabel(), "Input Gain");
    EXPECT_EQ(gain->GetShortName(), "Input Gain, Gain @ Channel 1");
    channel->SetAlias("Ch");
    EXPECT_EQ(gain->GetShortName(), "Input Gain, Gain @ Ch");
    EXPECT_EQ(gain->GetAlias(), "") << "no user-given name yet";
    // The short name replaces the label and the alias. GetShortName, in spite of its name, builds
    // its text from the display name and the gadget.
    gain->SetShortName("In");
    EXPECT_EQ(gain->GetLabel(), "In");
    EXPECT_EQ(gain->GetAlias(), "In") << "the name the user gave, not the text with the device";

    std::string title, body;
    ASSERT_TRUE(gain->GetToolTip(title, body));
    EXPECT_EQ(title, "Gadget Parameter");
    const std::string bullet = "<t><t>\xE2\x80\xA2 ";
    // Unlike GetPath, the tooltip also lists the top gadget. A gadget whose label differs from its
    // identifier shows the label in bold with the identifier in parentheses, as in "Mixer" and
    // "dev1".
    EXPECT_EQ(body, "Name:<t><b>Input Gain, Gain</b><br><br>Path:" + bullet + "Morvantis<br>" + bullet + "Desk<br>" +
                        bullet + "<b>Mixer </b>(dev1)<br>" + bullet + "<b>Ch </b>(Channel 1)<br>" + bullet +
                        "<b>Input Gain, Gain</b><br>");
    channel->SetConnectorOnline(&m_Connector, false);
    gain->GetToolTip(title, body);
    const std::string status = "<b>Input Gain, Gain</b><br><br>Status:<t><b>Offline</b><br>";
    // Only the end of the body is compared, because going offline appends the status and leaves
    // the name and path as they were.
    EXPECT_EQ(body.substr(body.size() - status.size()), status);

    // A parameter of a gadget without parent: the bullet and the display name.
    CGadget lone(&m_Root.GetCommissioner());
    lone.SetIdentifier("Lone");
    auto* orphan = new CGadget_Parameter(&lone, 1, "Alone");
    EXPECT_EQ(orphan->GetPath(), "\xE2\x80\xA2" "Alone");
    std::vector<SValueString> values;
    EXPECT_TRUE(orphan->GetValueStrings(values));
    EXPECT_EQ(values, (std::vector<SValueString>{{1, "Value"}}));
}

TEST_F(GadgetParameterTest, TheGpiConditionComparesByTheParametersKind)
{
    CGadget_Parameter* number = MakeParameter(1, "Level");
    number->ReportRealValue(5.5);
    CGadget_Parameter* choice = MakeParameter(2, "Mode");
    choice->GetEnumTable().SetFromText("A\nB\nC");
    CGadget_Parameter* text = MakeParameter(3, "Name");
    text->ReportStringValue("Cam");
    struct SCase
    {
        CGadget_Parameter* parameter;
        int32_t op;
        const char* text;
        bool expected;
    };
    // Numbers compare by value, strings by character order with case respected, so "Cam" is less
    // than "Dog" but not equal to "cam". An operator outside the known ones, like 9 here, gives
    // false, and so does a parameter that has no value.
    const SCase cases[] = {
        {number, eeGadgetCompare_Greater, "5", true},
        {number, eeGadgetCompare_Less, "5.6", true},
        {number, eeGadgetCompare_Equal, "5.5dB", true},  // the leading number
        {number, eeGadgetCompare_NotEqual, "x", true},   // no number: 0.0
        {number, eeGadgetCompare_None, "5.5", false},
        {number, 9, "5.5", false},
        {choice, eeGadgetCompare_Equal, "0", false},  // no value yet
        {text, eeGadgetCompare_Equal, "Cam", true},
        {text, eeGadgetCompare_Less, "Dog", true},
        {text, eeGadgetCompare_Equal, "cam", false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.parameter->CompareForGpi(c.op, c.text), c.expected) << c.parameter->GetName() << " " << c.op
                                                                         << " " << c.text;
    choice->ReportIntegerValue(1);
    EXPECT_TRUE(choice->CompareForGpi(eeGadgetCompare_Equal, "1"));
    // A leading space and a plus sign do not stop the text from being read as the number 1.
    EXPECT_TRUE(choice->CompareForGpi(eeGadgetCompare_GreaterOrEqual, " +1"));
    EXPECT_FALSE(choice->CompareForGpi(eeGadgetCompare_LessOrEqual, "0"));
    // The cast starts from the component base, so it succeeds only if the parameter's class really
    // implements the compare interface.
    EXPECT_TRUE(dynamic_cast<const IGpiCompareTarget*>(static_cast<CMatrix_Component*>(choice)));
}

// --- the GPI items' condition in a running configuration -------------------------------------------

class GadgetGpiConditionTest : public gpi_test::CGpiFixture
{
};

TEST_F(GadgetGpiConditionTest, AnOutputFollowsAParameterThroughItsInputItem)
{
    CGadget* desk = FindOrCreateGadget(Root(), nullptr, "Desk");
    CGadget_Parameter* level = desk->FindOrCreateParameter(1, "Level");
    level->ReportRealValue(2.0);
    CGpi* loud = NewOutput(7, "Loud");
    loud->SetRowCount(1);
    CGpi_Item* item = loud->AddInputItem(level, 0);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetCompareOperator(), CGpi_Item::eeCompare_Equal) << "a parameter item compares with \"==\"";
    item->SetCompareOperator(CGpi_Item::eeCompare_Greater);
    item->SetCompareText("5");
    loud->SetCell(0, 0, 1);
    // The output is evaluated as time passes, so each change is followed by an advance before its
    // level is read. With the condition "greater than 5" the values 2.0, 6.5 and 4.0 give off, on
    // and off.
    Advance(2);
    EXPECT_FALSE(Level(loud));
    level->ReportRealValue(6.5);  // the item hears the change and has its output evaluated
    Advance(2);
    EXPECT_TRUE(Level(loud));
    level->ReportRealValue(4.0);
    Advance(2);
    EXPECT_FALSE(Level(loud));
    Root().SetGadgetTree(nullptr);
}

}  // namespace gadget_parameter_test
