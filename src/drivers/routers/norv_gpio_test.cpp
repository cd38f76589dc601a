// Norv MNOPL driver: router GPIs, GPOs and silence states against a published configuration
// document and its GPI tables, the silence-detector settings and the GPC tree.
#include "drivers/routers/norv_mnopl.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/app_test_support.h"
#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"
#include "drivers/routers/norv_test_support.h"
#include "gadgets/reflect_test_support.h"

namespace norv_gpio_test {

using norv_test::Bytes;
using norv_test::Frame;
using norv_test::Longs;
using norv_test::Parameter;
using reflect_test::Node;
using reflect_test::Value;

constexpr uint8_t kNotify = norv::eeNorvKind_Notify;
constexpr uint8_t kReply = norv::eeNorvKind_Reply;
constexpr uint8_t kSet = norv::eeNorvKind_Set;

// Fixture that brings a driver to its running state against a mapping file written for the test.
// Start plays the router's part: it feeds the log-on, subscription and item list answers. The
// tests then feed single frames and look at the input levels, the output table, the trace text,
// the published nodes or the bytes written.
class NorvGpioTest : public umd_test::CDisplayFixture
{
protected:
    CSerial_XSwitch_Norv_Mnopl& Start(const umd_test::Settings& settings)
    {
        // Written before the driver is made, because its numbers decide what the tests expect:
        // GPIs 3 and 10, GPOs 2 and 4, silence number 7 and GPC 3. Address 70000003 stands under
        // both [GPI] and [GPO], so one frame can move an input and an output.
        std::filesystem::create_directories(m_Folder.Path() / "Mapping");
        std::ofstream(m_Folder.Path() / "Mapping" / "Norv-Nova73.ini")
            << "[Internal]\nVersion=4\n[GPI]\n3=70000003\n10=70000010\n[GPO]\n2=F0000002\n4=70000003\n"
               "[Silence Detect]\n7=00000011\n[Devices: GPC]\n3=\"Desk\"\n";
        CSerial_XSwitch_Norv_Mnopl& driver = Make<CSerial_XSwitch_Norv_Mnopl>(settings);
        Transport().Open("");
        driver.LoadSettings();
        driver.OnTick(1);
        Feed(driver, norv_test::LogOnAnswer(0, true, true));
        Feed(driver, Frame(norv::kCodeSubscribe, kReply, 0, {}));
        Feed(driver, Frame(norv::kCodeItemList, kReply, 0, Longs({0x70000003, 0x70000010, 0xF0000002, 0x00000011}), 1));
        driver.OnTick(10);  // the device load
        // What the start-up wrote and published is thrown away, so a test sees just the effects of
        // its own frames and ticks.
        Transport().Take();
        m_Frames.TakeShapes();
        return driver;
    }
    std::string Trace() { return m_Trace.Text(); }
    std::vector<std::string> Published()
    {
        std::vector<std::string> shapes = m_Frames.TakeShapes();
        for (std::string& shape : shapes)
            shape = norv_test::Inner(shape);
        return shapes;
    }

    test_support::TraceCapture m_Trace;
    reflect_test::CFrameRecorder m_Frames;

private:
    test_support::TempFolder m_Folder{"norv-gpio"};
    // Declared after m_Folder because its initializer reads that folder's path; members are built
    // in the order of declaration.
    app_test::ScopedEnv m_Home{"MORVANTIS_HOME", m_Folder.Path().string()};
};

TEST_F(NorvGpioTest, RouterGpisSetConfigurationGpisAndOutOfRangeNumbersPostNothing)
{
    // The file's numbers are added to the bases: GPI 3 gives input 100 + 3 = 103, GPO 4 gives
    // output 10 + 4 = 14, and silence number 7 gives -10 + 7 = -3, which is traced as "--".
    CSerial_XSwitch_Norv_Mnopl& driver =
        Start({{"Base-Inputs", "#100"}, {"Base-Outputs", "#10"}, {"Base-Silence", "#-10"}});
    m_Clock.Advance(1);
    Feed(driver, Parameter(0x30A0, kNotify, 0x70000003, {1}));
    EXPECT_TRUE(InputLevel(103));
    EXPECT_NE(Trace().find("Norv: GPI 103: 70000003 = 1"), std::string::npos);
    EXPECT_NE(Document().LookupGpiState(eeGpiTable_Outputs, 14)->IsSet(), 0) << "its GPO number 4 too";
    m_Clock.Advance(1);
    Feed(driver, Parameter(0x30A0, kReply, 0x70000003, {0}));
    EXPECT_FALSE(InputLevel(103));
    // A silence number below the (negative) base's reach: the line without a number.
    m_Clock.Advance(1);
    Feed(driver, Parameter(0xEC01, kNotify, 0x00000011, {1}));
    EXPECT_NE(Trace().find("Norv: Silence GPI --: 00000011 = 1"), std::string::npos);
}

TEST_F(NorvGpioTest, NumbersBeyondTheTablesAreTracedWithoutANumber)
{
    // 65530 + 10 = 65540 is too high for the table, while 65530 + 3 = 65533 still fits, so the
    // range is judged per item and not for the base as a whole.
    CSerial_XSwitch_Norv_Mnopl& driver = Start({{"Base-Inputs", "#65530"}, {"Base-Silence", "#200"}});
    m_Clock.Advance(1);
    Feed(driver, Parameter(0x30A0, kNotify, 0x70000010, {1}));
    Feed(driver, Parameter(0x30A0, kNotify, 0x70000003, {1}));
    Feed(driver, Parameter(0xEC01, kNotify, 0x00000011, {1}));
    const std::string trace = Trace();
    EXPECT_NE(trace.find("Norv: GPI --: 70000010 = 1"), std::string::npos) << trace;
    EXPECT_TRUE(InputLevel(65533));
    EXPECT_TRUE(InputLevel(207)) << "silence input 7";
}

TEST_F(NorvGpioTest, GpoChangesDriveTheRouterOncePerChange)
{
    CSerial_XSwitch_Norv_Mnopl& driver = Start({{"Base-Outputs", "#10"}});
    Feed(driver, Parameter(0x30B0, kReply, 0xF0000002, {0, 15}));  // a GPO
    driver.OnTick(10);
    Transport().Take();
    // File number 2 plus base 10 makes output 12 the one for item F0000002. The expected write has
    // 13 bytes: code 30 A0, a zero word, sender 0, kind 02, the total length 00 0D, the item
    // address and the state 01.
    SetOutput(12, true);
    driver.OnTick(10);
    EXPECT_EQ(Transport().Take(),
              (std::vector<Bytes>{{0x30, 0xA0, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0D, 0xF0, 0x00, 0x00, 0x02, 0x01}}));
    driver.OnTick(10);
    SetOutput(13, true);  // another output: a new generation, no change for this item
    driver.OnTick(10);
    EXPECT_TRUE(Transport().Take().empty());
}

TEST_F(NorvGpioTest, SilenceSettingsArePublishedAndSetThroughTheRouter)
{
    CSerial_XSwitch_Norv_Mnopl& driver = Start({});
    // Nine bytes for seven parameters: P1 is byte 0, P2 and P3 are signed 16-bit values with the
    // high byte first (F8 00 = -2048), and P4 to P7 take one byte each.
    const Bytes settings = {3, 0xF8, 0x00, 0xF8, 0x00, 10, 10, 2, 2};
    Feed(driver, Parameter(0xEC00, kReply, 0x00000011, settings));
    const std::vector<std::string> full = Published();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].substr(0, 55), "C1{C17{C1{A1='Silence Detect',P1{A2='Mode',A3=3,A8='Off");
    Feed(driver, Parameter(0xEC00, kNotify, 0x00000011, settings));
    EXPECT_EQ(Published(), std::vector<std::string>{"C1{C17{C1{P1{A3=3},P2{A3=-2048},P3{A3=-2048},P4{A3=10},"
                                                    "P5{A3=10},P6{A3=2},P7{A3=2}}}}"});
    const auto set = [&](uint32_t number, int32_t value) {
        reflect_test::Answer(driver, {Node(1, {Node(0x11, {Node(1, {Value(number, value)})})})});
        return Transport().Take();
    };
    EXPECT_TRUE(set(2, -2048).empty()) << "the value it has";
    EXPECT_EQ(set(2, -100),
              (std::vector<Bytes>{Parameter(0xEC00, kSet, 0x11, {3, 0xFF, 0x9C, 0xF8, 0x00, 10, 10, 2, 2}),
                                  Parameter(0xEC00, norv::eeNorvKind_Get, 0x11, {})}));
    // No reply followed the change to -100, so the driver still builds on the last reported bytes
    // and P2 goes out as F8 00 again.
    EXPECT_EQ(set(5, 1000).at(0), Parameter(0xEC00, kSet, 0x11, {3, 0xF8, 0x00, 0xF8, 0x00, 10, 255, 2, 2}))
        << "255 s at most";
}

TEST_F(NorvGpioTest, GpcsArePublishedOnceWithTheirLevels)
{
    CSerial_XSwitch_Norv_Mnopl& driver = Start({});
    EXPECT_EQ(driver.GetPendingGpcCount(), 1u);
    for (int i = 0; i < 5; ++i)
        driver.OnTick(100);  // the GPIs' and GPO's types first, one per 100 ms
    const std::vector<std::string> tree = Published();
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_TRUE(tree[0].starts_with("C9{C11{C3{A1='GPC-003',A2='Desk',P1{A2='Level',A7='%.2f\xC2\xB0\ndB',A4=-4096,"))
        << tree[0];
    EXPECT_NE(tree[0].find("A1='GPCs'},A1='Devices'}"), std::string::npos) << tree[0];
    // The GPIOs' type queries, then the GPC's level asked for.
    std::string written;
    for (const Bytes& write : Transport().Take())
        written.append(write.begin(), write.end());
    const Bytes get = Frame(0x1351, norv::eeNorvKind_Get, 0, {1, 6, 3, 0});
    EXPECT_TRUE(written.ends_with(std::string(get.begin(), get.end()))) << test_support::Hex(written);
    EXPECT_EQ(driver.GetPendingGpcCount(), 0u);
    // FF C0 is -64 as a signed 16-bit value. In the second shape 17171200 is the id 01 06 03 00
    // read as one number, and 4945 is the code 0x1351.
    Feed(driver, Frame(0x1351, kNotify, 0, {1, 6, 3, 0, 0xFF, 0xC0}));
    // The level under the GPC, and (as every 0x1351 frame) the DSP channel level of its item.
    EXPECT_EQ(Published(), (std::vector<std::string>{"C9{C11{C3{P1{A3=-64}}}}", "C1{C17171200{P4945{A3=-64}}}"}));
    Feed(driver, Frame(0x1351, kNotify, 0, {1, 6, 3, 1, 0xFF, 0xC0}));
    EXPECT_TRUE(Published().empty()) << "not a GPC id";
}

}  // namespace norv_gpio_test
