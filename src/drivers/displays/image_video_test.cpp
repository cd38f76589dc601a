/*
 * Checks three display drivers by comparing the exact command strings they write for given
 * signals, tallies, GPOs and parameter sets. The first test calls the static builders directly.
 * Later ones make a driver, let it tick or take a request, and collect the result with Writes().
 * That call hands over what has gathered since the last one, so each expected list covers just the
 * step before it.
 */
#include "drivers/displays/image_video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"
#include "ember/ember_container.h"
#include "gadgets/reflect_test_support.h"

namespace image_video_test {

// A substring match, so other traced text around the part, including that of an earlier driver,
// does not matter.
bool Traced(test_support::TraceCapture& trace, const std::string& part) { return trace.Text().find(part) != std::string::npos; }

class ImageVideoTest : public umd_test::CDisplayFixture
{
};

// The builders are static, so no signal or driver is needed. In the generic form tally bit b of
// display d goes to number d + 1 + b * offset: display 4 with offset 20 gives 5, 25 and 45, and
// 0x5 sets the first and third. Penta steps by 21 for the same offset, giving 5, 26 and 47.
TEST_F(ImageVideoTest, DisplayCommandsOfTheThreeForms)
{
    struct Case
    {
        const char* name;
        std::string built;
        std::string expected;
    };
    // For Harris two tally bits make one level in steps of 85: 0x0321 holds 1 in bits 0-1, 2 in
    // bits 4-5 and 3 in bits 8-9, hence 85, 170 and 255.
    const std::vector<Case> cases = {
        {"generic, display 4, tally 0x5", CSerial_UMD_ImageVideo::BuildDisplayCommand(4, "CAM", 0x5, 20),
         "%4D%1S%1JCAM%16S5=1%16S25=0%16S45=1%Z"},
        {"Penta, display 4, tally 0x5", CSerial_UMD_ImageVideo_Penta::BuildDisplayCommand(4, "CAM", 0x5, 20),
         "%4D%1S%1JCAM%16S5=1%16S26=0%16S47=1%Z"},
        {"generic, offset 10, tally 0x6", CSerial_UMD_ImageVideo::BuildDisplayCommand(0, "", 0x6, 10),
         "%0D%1S%1J%16S1=0%16S11=1%16S21=1%Z"},
        {"Harris, tally 0x0321", CSerial_UMD_ImageVideo_Harris::BuildDisplayCommand(4, "CAM", 0x0321),
         "%4D%1S%1J%85C%170C%255C%0CCAM%Z"},
        {"a % of the text doubled", CSerial_UMD_ImageVideo::BuildDisplayCommand(1, "50%", 0, 20),
         "%1D%1S%1J50%%%16S2=0%16S22=0%16S42=0%Z"},
        {"a $ of the text stays $", CSerial_UMD_ImageVideo_Harris::BuildDisplayCommand(1, "$0M$Z", 0),
         "%1D%1S%1J%0C%0C%0C%0C$0M$Z%Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

// ID-04 binds the signal to display 4, and offset 30 gives the numbers 5, 35 and 65. Tally 0x1
// sets the first of them.
TEST_F(ImageVideoTest, BoundDisplaysGoThroughTheTickWithTheirTallyAndTrace)
{
    CmSignal* s = NewSignal("S", "CAM 1");
    CSerial_UMD_ImageVideo& generic = Make<CSerial_UMD_ImageVideo>({{"ID-04", Id(s)}, {"VGPI-Offset", "#30"}});
    SetTally(s, 0x1);
    generic.SetTrace(true);
    test_support::TraceCapture trace;
    generic.OnTick(2);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"%4D%1S%1JCAM 1%16S5=1%16S35=0%16S65=0%Z"}));
    EXPECT_TRUE(Traced(trace, " >>> UMD - ImageVideo: %4D%1S%1JCAM 1%16S5=1"));

    // Harris: input 1 of the default map lights bit pair 4-5 at level 170.
    SetTally(s, 0x2);
    // The generic driver still exists but gets no further tick, so the next Writes() holds the
    // Harris command alone.
    CSerial_UMD_ImageVideo_Harris& harris = Make<CSerial_UMD_ImageVideo_Harris>({{"ID-00", Id(s)}});
    harris.SetTrace(true);
    harris.OnTick(2);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"%0D%1S%1J%0C%170C%0C%0CCAM 1%Z"}));
    EXPECT_TRUE(Traced(trace, " >>> UMD - ImageVideo (Harris): %0D%1S%1J"));
    // Input 2 puts 3 into bit pair 8-9, the value that becomes level 255.
    EXPECT_EQ(harris.MapTally(0x4), 0x300u);
}

// GPO g is sent as number g - Base-Outputs + Base-vGPI, so 102 becomes 102 - 100 + 500 = 502. Four
// outputs make the range 100 to 103.
TEST_F(ImageVideoTest, GposOfTheRangeAreMirroredToVirtualGpisWhenTheyChange)
{
    CSerial_UMD_ImageVideo& driver =
        Make<CSerial_UMD_ImageVideo>({{"Base-Outputs", "#100"}, {"Base-vGPI", "#500"}, {"Outputs", "#4"}});
    driver.OnTick(2);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"%0D%16S500=0%16S501=0%16S502=0%16S503=0%Z"}))
        << "the first pass sends the whole range";
    SetOutput(102, true);
    driver.OnTick(2);
    EXPECT_EQ(Writes(), (std::vector<std::string>{"%0D%16S502=1%Z"}));
    SetOutput(104, true);
    driver.OnTick(2);
    EXPECT_TRUE(Writes().empty()) << "GPO 104 is outside the range";
    driver.OnTick(2);
    EXPECT_TRUE(Writes().empty()) << "nothing changed";
}

TEST_F(ImageVideoTest, MirrorSettingsAreBoundedAndWrittenBack)
{
    struct Case
    {
        umd_test::Settings settings;
        int32_t count;
        bool mirrors;
    };
    // Without base settings the count defaults to 16 and nothing is mirrored, while a base of 0
    // counts as set. 300 outputs are cut to 256. From 65534 the count of 4 is kept, though just
    // 65534 and 65535 are sent, as numbers 0 and 1.
    const std::vector<Case> cases = {
        {{}, 16, false},
        {{{"Base-Outputs", "#0"}, {"Base-vGPI", "#0"}, {"Outputs", "#300"}}, 256, true},
        {{{"Base-Outputs", "#65534"}, {"Base-vGPI", "#0"}, {"Outputs", "#4"}}, 4, true},
    };
    for (const Case& c : cases)
    {
        CSerial_UMD_ImageVideo& driver = Make<CSerial_UMD_ImageVideo>(c.settings);
        driver.OnTick(2);
        EXPECT_EQ(driver.GetMirrorCount(), c.count);
        int32_t written = 0;
        EXPECT_TRUE(driver.GetSettingInt("Outputs", written));
        EXPECT_EQ(written, c.count);
        EXPECT_TRUE(driver.GetSettingInt("VGPI-Offset", written));
        EXPECT_EQ(written, 20) << "the default offset is stored";
        // Kept in a local because both checks below need it and a second Writes() would come back
        // empty.
        const std::vector<std::string> writes = Writes();
        EXPECT_EQ(writes.empty(), !c.mirrors);
        // Picks the third case: the first has no Base-Outputs and the second has a count of 256.
        if (c.settings.count("Base-Outputs") && c.count == 4)
            EXPECT_EQ(writes.at(0), "%0D%16S0=0%16S1=0%Z") << "GPOs 65536 and above are skipped";
    }
}

// With no identifier in its settings the driver falls back to "Penta UMD" and stores that name.
TEST_F(ImageVideoTest, PentaPublishesItsSevenParametersAndSendsTheirCommands)
{
    CSerial_UMD_ImageVideo_Penta& driver = Make<CSerial_UMD_ImageVideo_Penta>();
    test_support::TraceCapture trace;
    driver.OnTick(2);
    EXPECT_EQ(driver.GetActiveReflectIdentifier(), "Penta UMD");
    EXPECT_EQ(driver.GetReflectPath(), "Penta UMD");
    std::string stored;
    EXPECT_TRUE(driver.GetSettingText("Reflect Identifier", stored));
    EXPECT_EQ(stored, "Penta UMD");
    EXPECT_TRUE(Traced(trace, "UMD > Penta: Active Reflect Identifier: \"Penta UMD\""));

    const std::string directory = reflect_test::Answer(driver, {reflect_test::Directory()});
    std::vector<size_t> at;
    for (const char* name : {"'Load Layout'", "'Screen Saver'", "'Select Input'", "'Widget Clock'", "'Widget Dolby'",
                             "'Widget Timecode'", "'Widget Video Standard'"})
        at.push_back(directory.find(name));
    for (size_t i = 0; i < at.size(); ++i)
    {
        // A missing name must end the test here, since npos is the largest size_t and would pass
        // the order check below.
        ASSERT_NE(at[i], std::string::npos) << i;
        if (i)
            EXPECT_GT(at[i], at[i - 1]) << "the order 1, 3, 2, 4, 5, 6, 7";
    }
    EXPECT_NE(directory.find("P3{A2='Screen Saver',A6=true,A8="), std::string::npos) << "number, writable, entries";
    EXPECT_NE(directory.find("'~Select\nOn\nOff'"), std::string::npos) << "the enumeration is published";

    struct Case
    {
        uint32_t number;
        int32_t value;
        const char* expected;  // null: nothing sent
    };
    // Parameter 1 sends the value less one: 1 gives %0M and 30 gives %29M. For parameter 3, On is
    // entry 1 and Off entry 2, so 2 sends =0. The null rows cover entry 0, a negative value,
    // values past the end and an unknown parameter number.
    const std::vector<Case> cases = {
        {2, 5, "%16S84%Z"},  {3, 2, "%16S99=0%Z"}, {3, 1, "%16S99=1%Z"}, {1, 1, "%0M%Z"},
        {1, 30, "%29M%Z"},   {4, 3, "%0W%2N%Z"},   {5, 2, "%2W%1N%Z"},   {6, 5, "%3W%4N%Z"},
        {7, 3, "%5W%2N%Z"},  {2, 0, nullptr},      {2, -3, nullptr},     {8, 1, nullptr},
        {2, 14, nullptr},    {1, 31, nullptr},     {3, 3, nullptr},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(reflect_test::Answer(driver, {reflect_test::Value(c.number, c.value)}), "") << "a set is not answered";
        // Taken in each round so that a command of one case cannot be counted in the next.
        const std::vector<std::string> writes = Writes();
        if (c.expected)
            EXPECT_EQ(writes, (std::vector<std::string>{c.expected})) << c.number << "=" << c.value;
        else
            EXPECT_TRUE(writes.empty()) << c.number << "=" << c.value;
    }
    EXPECT_TRUE(Traced(trace, "UMD > Penta: value 14 of parameter 2 is outside its enumeration; not sent"));
}

// Loading the settings puts the node at the stored identifier, or at "Penta " plus the display
// name while none is stored. A load after a change moves it, and a line break stays in the path.
TEST_F(ImageVideoTest, PentaMovesItsNodeWhenItsIdentifierChangesAndLeavesTheHubWhenDestroyed)
{
    // The test owns this driver itself because it must be destroyed before the last check. After
    // reset() the raw pointer must not be used.
    auto* driver = new CSerial_UMD_ImageVideo_Penta();
    std::unique_ptr<CSerial_UMD_ImageVideo_Penta> owned(driver);
    driver->SetDisplayName("Wall");
    driver->LoadDriverSettings();
    EXPECT_EQ(driver->GetReflectPath(), "Penta Wall");
    driver->SetSettingText("Reflect Identifier", "Monitors\nWall 2");
    driver->LoadDriverSettings();
    EXPECT_EQ(driver->GetReflectPath(), "Monitors\nWall 2");
    owned.reset();
    EXPECT_EQ(CReflectHub::GetTargetCount(), 0u);
}

}  // namespace image_video_test
