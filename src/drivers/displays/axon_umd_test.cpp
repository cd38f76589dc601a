// The Axon quad-split driver against one frame device of 10.0.0.5 whose writes are captured: the
// card is scripted by feeding the device replies (they reach the driver as the device's listener),
// and what the driver asks of the card is read from what the device sends.
#include "drivers/displays/axon_umd.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"
#include "gadgets/axon_frame.h"
#include "gadgets/axon_protocol.h"

namespace axon_umd_test {

using umd_test::Bytes;
constexpr uint32_t kAddress = 0x0A000005;  // 10.0.0.5
constexpr uint8_t kSlot = 3;

Bytes Octets(const std::string& hex)
{
    const std::string octets = test_support::Bytes(hex);
    return Bytes(octets.begin(), octets.end());
}

std::string Hex(const Bytes& bytes) { return test_support::Hex(std::string(bytes.begin(), bytes.end())); }

std::string HexText(const std::string& text) { return test_support::Hex(text); }

/// A reply (transaction 0: the device takes it unasked) of `slot` with `data` after the header.
Bytes Reply(uint8_t slot, uint8_t command, uint8_t object, uint8_t attribute, const std::string& data)
{
    Bytes message{0, 0, 0, 0, 1, axon::eeKindReply, slot, command, object, attribute};
    const Bytes tail = Octets(data);
    message.insert(message.end(), tail.begin(), tail.end());
    return message;
}

/// The description of a string control `name` holding `value`.
std::string StringObject(const std::string& name, const std::string& value)
{
    return "05 06 02 " + (value.empty() ? std::string() : HexText(value) + " ") + "00 48 " + HexText(name) + " 00";
}

/// The description of an enumerated control `name` at item `value` of `items` ("A,B").
std::string EnumObject(const std::string& name, uint8_t value, const std::string& items)
{
    char block[16];
    std::snprintf(block, sizeof block, "%02X 00 00", value);
    return "04 08 02 " + std::string(block) + " " + HexText(name) + " 00 " + HexText(items) + " 00";
}

class AxonUmdTest : public umd_test::CDisplayFixture
{
protected:
    void SetUp() override
    {
        CDisplayFixture::SetUp();
        m_Device = std::make_unique<CSerial_Gadget_AxonFrame>(kAddress, false);
        m_Device->SetDisplayName("Axon Frame 010.000.000.005:50123");
        CSerial_AdminAccess::Configuration(*m_Device) = &Document();
        CSerial_AdminAccess::ConfigurationRoot(*m_Device) = &Root();
        m_DeviceTransport = std::make_shared<umd_test::CaptureTransport>();
        m_Device->AttachConnection(m_DeviceTransport);
        m_DeviceTransport->Open("");
        std::lock_guard hold(g_AxonFramesLock);
        g_AxonFrames.push_back(m_Device.get());
    }
    void TearDown() override
    {
        m_Drivers.clear();  // the drivers leave the device first
        m_Device.reset();
        CDisplayFixture::TearDown();
    }

    /// The driver of 10.0.0.5, slot 3, with quadrant signals and `settings`.
    CSerial_UMD_Axon& Make(const std::vector<CmSignal*>& signals, umd_test::Settings settings = {})
    {
        settings.emplace("IpAddress", "#167772165");
        settings.emplace("Slot", "#3");
        for (size_t n = 0; n < signals.size(); ++n)
            if (signals[n])
                settings.emplace("ID-0" + std::to_string(n), Id(signals[n]));
        return CDisplayFixture::Make<CSerial_UMD_Axon>(settings);
    }
    /// A message from the frame on the device's transport.
    void FromFrame(const Bytes& message)
    {
        CxLockGuard hold(&m_Device->GetItemLock(), CxLockGuard::eLockWrite);
        m_Device->OnReceiveBlock(message.data(), message.size(), nullptr);
    }
    /// The frame is up with slots 0 to 3 occupied, its controller learnt (device "Active").
    void FrameUp()
    {
        FromFrame(Reply(0, axon::eeCommandGetObject, axon::eeObjectFrame, 0, "06 00 00 04 02 02 02 02"));
        FromFrame(Reply(0, axon::eeCommandGetObject, axon::eeObjectRoot, 0, "00 00 00 00 00 00 00 00 00"));
        FromFrame(Reply(0, axon::eeCommandGetObject, axon::eeObjectIdentity, 0, "05 00 00 43 74 6C 00"));
        ASSERT_EQ(m_Device->GetState(), CSerial_Gadget_AxonFrame::eeActive);
    }
    /// What the device sends from now on, each without its transaction ("01 01 03 05 00 00"); every
    /// request is ended by an Error answer.
    std::vector<std::string> DeviceSends()
    {
        std::vector<std::string> bodies;
        for (int i = 0; i < 200; ++i)
        {
            {
                CxLockGuard hold(&m_Device->GetItemLock(), CxLockGuard::eLockWrite);
                m_Device->OnTick(1);
            }
            std::vector<Bytes> sent = m_DeviceTransport->Take();
            if (sent.empty())
                break;
            Bytes error = sent[0];
            error[5] = axon::eeKindError;
            error.resize(axon::kHeaderSize);
            FromFrame(error);
            bodies.push_back(Hex(Bytes(sent[0].begin() + 4, sent[0].end())));
        }
        return bodies;
    }
    /// What the device sends, without the requests it makes of its own after a root or label.
    std::vector<std::string> DriverRequests()
    {
        std::vector<std::string> requests;
        for (const std::string& body : DeviceSends())
            if (body.rfind("01 01 03 05 01 0", 0) != 0)  // the device's own label requests
                requests.push_back(body);
        return requests;
    }
    /// The card of slot 3 answers the label, root and control descriptions: it ends "Active".
    void CardUp(CSerial_UMD_Axon& driver, const std::vector<std::string>& controls, const char* card = "HQW09")
    {
        Tick(driver, 1);  // running: the settings read
        Tick(driver, CSerial_UMD_Axon::kFirstPollMs - 1);  // listens to the device, asks for the root
        FromFrame(Reply(kSlot, axon::eeCommandGetObject, axon::eeObjectIdentity, 0, "05 00 00 " + HexText(card) + " 00"));
        Tick(driver, 1);
        char root[64];
        std::snprintf(root, sizeof root, "00 00 00 00 00 %02X 00 00 00", static_cast<unsigned>(controls.size()));
        FromFrame(Reply(kSlot, axon::eeCommandGetObject, axon::eeObjectRoot, 0, root));
        Tick(driver, 1);
        for (size_t i = 0; i < controls.size(); ++i)
            FromFrame(Reply(kSlot, axon::eeCommandGetObject, axon::eeObjectControl, static_cast<uint8_t>(i), controls[i]));
        Tick(driver, 1);
    }

    std::unique_ptr<CSerial_Gadget_AxonFrame> m_Device;
    std::shared_ptr<umd_test::CaptureTransport> m_DeviceTransport;
};

TEST(AxonUmdControlByte, FollowsTheFrameAndTextColoursAndTheTallies)
{
    struct SCase
    {
        bool red, green, yellow, follows;
        int32_t textColour;
        uint32_t bits;
        uint8_t expected;
    };
    const SCase cases[] = {
        // Only the red frame tally, green text following the frame.
        {true, false, false, true, 2, 0, 0x10},
        {true, false, false, true, 2, 1, 0xA0},
        {true, false, false, true, 2, 2, 0x14},
        {true, false, false, true, 2, 4, 0x13},
        // White text takes the frame colour whatever the tally; red text, yellow text.
        {false, true, false, true, 0, 2, 0x54},
        {false, false, true, true, 0, 4, 0xF3},
        {false, false, false, true, 0, 0, 0x00},
        {true, false, false, true, 1, 0, 0x20},
        {true, false, false, true, 3, 0, 0x30},
        // Text not following the frame keeps its own colour.
        {true, false, false, false, 2, 1, 0x90},
        // Red wins over green and yellow.
        {true, true, true, true, 2, 7, 0xA7},
        {false, true, true, true, 2, 6, 0x57},
    };
    for (const SCase& c : cases)
    {
        CSerial_UMD_Axon::SColours colours;
        colours.frameRed = c.red;
        colours.frameGreen = c.green;
        colours.frameYellow = c.yellow;
        colours.textFollowsFrame = c.follows;
        colours.defaultTextColour = c.textColour;
        EXPECT_EQ(CSerial_UMD_Axon::ControlByte(colours, c.bits), c.expected)
            << "frames " << c.red << c.green << c.yellow << " follows " << c.follows << " colour " << c.textColour
            << " bits " << c.bits;
    }
}

TEST(AxonUmdControlByte, TheCombinedTextIsFourQuadrantsOfEighteenCharacters)
{
    std::array<CSerial_UMD_Axon::SQuadrant, 4> quadrants{};
    quadrants[0] = {"CAM 1", 1, true};
    quadrants[1] = {"ABCDEFGHIJKLMNOPQRST", 0, true};
    quadrants[2] = {"K\u00e4mera", 2, true};  // six characters, seven bytes
    const std::string text = CSerial_UMD_Axon::CombinedText({}, quadrants);
    EXPECT_EQ(text, "A0CAM 1           10ABCDEFGHIJKLMNOP14K\u00e4mera          10                ");
}

// The whole way from the card's label to the combined text: the root asked for, the controls
// learnt, "Characters" and "TSL-Mode" set, the control mode switched, the four quadrants sent
// once and again only when a label changes.
TEST_F(AxonUmdTest, ACardWithTheCombinedParameterGetsTheFourQuadrantsInOneText)
{
    CmSignal* a = NewSignal("A", "CAM 1");
    CmSignal* b = NewSignal("B", "ABCDEFGHIJKLMNOPQRST");
    CmSignal* c = NewSignal("C", "VT");
    SetTally(a, CSerial_UMD_Axon::kRed);
    SetTally(c, CSerial_UMD_Axon::kGreen);
    CSerial_UMD_Axon& driver = Make({a, b, c, nullptr});
    FrameUp();
    DeviceSends();

    Tick(driver, CSerial_UMD_Axon::kFirstPollMs - 1);
    EXPECT_TRUE(DeviceSends().empty()) << "nothing before the first poll";
    Tick(driver, 1);
    EXPECT_EQ(DriverRequests(), (std::vector<std::string>{"01 01 03 05 00 00"})) << "the poll asks for the root";
    EXPECT_EQ(driver.GetState(), CSerial_UMD_Axon::eeStartup);

    FromFrame(Reply(kSlot, axon::eeCommandGetObject, axon::eeObjectIdentity, 0, "05 00 00 " + HexText("HQW09") + " 00"));
    Tick(driver, 1);
    EXPECT_EQ(driver.GetState(), CSerial_UMD_Axon::eeRequestCardInformation);
    EXPECT_EQ(DriverRequests(), (std::vector<std::string>{"01 01 03 05 00 00"}));

    FromFrame(Reply(kSlot, axon::eeCommandGetObject, axon::eeObjectRoot, 0, "00 00 00 00 00 04 00 00 00"));
    Tick(driver, 1);
    EXPECT_EQ(driver.GetState(), CSerial_UMD_Axon::eeRequestParameters);
    EXPECT_EQ(driver.GetControlCount(), 4);
    EXPECT_EQ(DriverRequests(), (std::vector<std::string>{"01 01 03 05 02 00", "01 01 03 05 02 01",
                                                          "01 01 03 05 02 02", "01 01 03 05 02 03"}));

    const std::vector<std::string> controls = {StringObject("UMD/ACP", ""), EnumObject("CtrlMode", 0, "ACP menu,UMD over ACP"),
                                               EnumObject("Characters", 0, "8,16"), EnumObject("TSL-Mode", 0, "8 char,16 char")};
    for (size_t i = 0; i < controls.size(); ++i)
        FromFrame(Reply(kSlot, axon::eeCommandGetObject, axon::eeObjectControl, static_cast<uint8_t>(i), controls[i]));
    Tick(driver, 1);
    EXPECT_EQ(driver.GetState(), CSerial_UMD_Axon::eeActive);
    EXPECT_EQ(driver.GetControlMode(), CSerial_UMD_Axon::eeControlUmdAcp);
    const std::string combined = "A0CAM 1           10ABCDEFGHIJKLMNOP14VT              10                ";
    EXPECT_EQ(DeviceSends(), (std::vector<std::string>{
                                 "01 01 03 01 02 02 01",                                  // Characters = 16
                                 "01 01 03 01 02 03 01",                                  // TSL-Mode = 16 char
                                 "01 01 03 01 02 01 01",                                  // CtrlMode = UMD over ACP
                                 "01 01 03 01 02 00 " + HexText(combined) + " 00",      // UMD/ACP
                             }));

    Tick(driver, 1);
    EXPECT_TRUE(DeviceSends().empty()) << "nothing changed";
    m_Clock.Advance(200 * kTicksPerMillisecond);  // past the frame's hold-off of the last text
    SetLabel(b, 1, "VTR 2");
    Tick(driver, 1);
    EXPECT_EQ(DeviceSends(), (std::vector<std::string>{"01 01 03 01 02 00 " +
                                                       HexText("A0CAM 1           10VTR 2           14VT              10                ") +
                                                       " 00"}));

    // An enumeration set to the item it has is sent only when forced.
    {
        CxLockGuard hold(&driver.GetItemLock(), CxLockGuard::eLockWrite);
        driver.SetParameter("Characters", "16", false);
    }
    EXPECT_TRUE(DeviceSends().empty());
    {
        CxLockGuard hold(&driver.GetItemLock(), CxLockGuard::eLockWrite);
        driver.SetParameter("characters", "1", true);  // names and items match without case; "16" begins with "1"
        driver.SetParameter("Lamp", "On", true);        // the card has none
        driver.SetParameter("TSL-Mode", "32", true);    // no such item
    }
    EXPECT_EQ(DeviceSends(), (std::vector<std::string>{"01 01 03 01 02 02 01"}));
}

TEST_F(AxonUmdTest, MenuFamiliesCutTheirTextsAndAnUnknownCardIsIgnored)
{
    CmSignal* a = NewSignal("A", "ABCDEFGHIJKLMNOPQRST");
    SetTally(a, CSerial_UMD_Axon::kRed | CSerial_UMD_Axon::kYellow);
    CSerial_UMD_Axon& driver = Make({a});
    FrameUp();
    DeviceSends();

    CardUp(driver, {}, "XYZ-1");
    EXPECT_EQ(driver.GetState(), CSerial_UMD_Axon::eeStartup) << "an unknown card is only traced";
    for (const std::string& request : DriverRequests())
        EXPECT_EQ(request, "01 01 03 05 00 00") << "the poll's root request only";

    // A card with menu parameters of the "Inp1_UMDText" family: the whole label, the tallies and
    // the border by the red frame tally.
    CardUp(driver, {StringObject("Inp1_UMDText", ""), EnumObject("Inp1_UMDColor", 0, "Gray,Red"),
                    EnumObject("Inp1_Tal_l", 0, "Gray,Green"), EnumObject("Inp1_Tal_r", 0, "Gray,Amber"),
                    EnumObject("Inp1_Border", 0, "Gray,Red,Green,Amber"), EnumObject("CtrlMode", 0, "ACP menu,UMD")});
    ASSERT_EQ(driver.GetState(), CSerial_UMD_Axon::eeActive);
    EXPECT_EQ(driver.GetFamily(), CSerial_UMD_Axon::eeFamilyInputs);
    EXPECT_EQ(DriverRequests(), (std::vector<std::string>{"01 01 03 05 00 00", "01 01 03 05 02 00", "01 01 03 05 02 01",
                                                          "01 01 03 05 02 02", "01 01 03 05 02 03", "01 01 03 05 02 04",
                                                          "01 01 03 05 02 05", "01 01 03 01 02 05 00"}))
        << "the root, the controls, then CtrlMode = ACP menu first";
    Tick(driver, 1);
    const std::vector<std::string> sent = DeviceSends();
    EXPECT_EQ(sent, (std::vector<std::string>{"01 01 03 01 02 00 " + HexText("ABCDEFGHIJKLMNOPQRST") + " 00",
                                              "01 01 03 01 02 01 01", "01 01 03 01 02 02 00", "01 01 03 01 02 03 01",
                                              "01 01 03 01 02 04 01"}));
}

TEST_F(AxonUmdTest, ASilentSlotReturnsToStartupAndTheFirstFamilyCutsToEightCharacters)
{
    CmSignal* a = NewSignal("A", "ABCDEFGHIJKLMNOPQRST");
    CSerial_UMD_Axon& driver = Make({a}, {{"ViewMode", "#2"}});
    FrameUp();
    DeviceSends();
    CardUp(driver, {StringObject("qA_text", ""), EnumObject("Displ_qA", 0, "Off,Red"), EnumObject("Tal_l_qA", 0, "Off,Green"),
                    EnumObject("Tal_r_qA", 0, "Off,Amber"), EnumObject("Mode", 0, "FullScr_A,FullScr_B,Quad_Split"),
                    EnumObject("CtrlMode", 0, "ACP menu")});
    ASSERT_EQ(driver.GetState(), CSerial_UMD_Axon::eeActive);
    // View mode "Full Screen B", then CtrlMode (the family was detected), on becoming active.
    const std::vector<std::string> sent = DriverRequests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
              (std::vector<std::string>{"01 01 03 01 02 04 01", "01 01 03 01 02 05 00"}));
    Tick(driver, 1);
    EXPECT_EQ(DeviceSends(), (std::vector<std::string>{"01 01 03 01 02 00 " + HexText("ABCDEFGH") + " 00",
                                                       "01 01 03 01 02 01 00", "01 01 03 01 02 02 00",
                                                       "01 01 03 01 02 03 00"}));

    // 40 s without a word of the slot: back to Startup, the link reported bad.
    Tick(driver, CSerial_UMD_Axon::kReplyRestartMs - 10);
    EXPECT_EQ(driver.GetState(), CSerial_UMD_Axon::eeActive);
    Tick(driver, 10);
    EXPECT_EQ(driver.GetState(), CSerial_UMD_Axon::eeStartup);
    EXPECT_TRUE(driver.HasCommProblem());
}

}  // namespace axon_umd_test
