// The slave base: identity texts and keys, settings, clock messages, temperature, status GPI,
// the own Ember+ tree, and the firmware transfer with a scripted device.
#include "comm/s101/s101_slave.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comm/s101/s101_test_support.h"
#include "core/checksum.h"
#include "core/test_support.h"
#include "document/gpio_state.h"
#include "ember/ember_container.h"
#include "ember/ember_node.h"
#include "engine/engine_test_support.h"
#include "platform/ini_file.h"

namespace s101_slave_test {

using s101_test::Bytes;
using s101_test::MessagesIn;
using s101_test::ScriptedDevice;

// Builds the message by which a device makes itself known. It carries no hardware address, so a
// slave created from it alone has no identity yet and cannot keep settings.
Bytes Identification(uint8_t address, uint16_t type, uint16_t number = 0xFFFF)
{
    Bytes m = {address, 0x81, 0x00};
    s101::PutU16(m, number);
    s101::PutU16(m, type);
    s101::PutU16(m, 0x0100);
    const std::string name = "Unit";
    m.insert(m.end(), name.begin(), name.end());
    return m;
}

// Gives each test a fresh master. Tests either deliver single messages by hand, where the exact
// bytes matter, or let a ScriptedDevice answer while time runs.
class S101SlaveTest : public s101_test::S101Fixture
{
protected:
    void SetUp() override
    {
        s101_test::S101Fixture::SetUp();
        MakeMaster(0);
    }
    /// A device identified at the address and known by the hardware address 01..06, serial 12345.
    CSerial_S101_Slave& Known(uint8_t address, uint16_t type = 1403)
    {
        // The order matters: the identification creates the slave at the address, and the second
        // message then fills in its hardware address and serial. The serial is low byte first: 39
        // 30 is 0x3039, which is 12345.
        Deliver(Identification(address, type));
        Deliver({address, 0x80, 1, 2, 3, 4, 5, 6, 0x39, 0x30});
        // The slave belongs to the master, so the reference must not be used after m_Master is
        // reset.
        return *m_Master->GetSlave(address);
    }
    // Settings lie under the identity text including the serial suffix, so this key fits only
    // devices made by Known or sending the same bytes.
    std::string Key() const { return DeviceKey("01-02-03-04-05-06 [12345]"); }
    /// The frames the master writes in the next 200 ms.
    std::vector<Bytes> Sent(ScriptedDevice* device = nullptr)
    {
        // Discards what was written earlier, so the result holds only frames from the run that
        // follows.
        TakeWritten();
        Run(200, device);
        return MessagesIn(TakeWritten());
    }
};

// Checks how hardware address, GUID and serial combine into the identity text, which one wins, and
// that the registry key is built from the full text.
TEST_F(S101SlaveTest, IdentityTexts)
{
    struct Case
    {
        // An empty hardware address or GUID means that its setter is not called at all; an empty
        // serial is still passed, with length 0.
        Bytes hardware;
        Bytes guid;
        Bytes serial;
        const char* text;   // null: no identity
        // The text without the serial suffix, except where the GUID stands in for the hardware
        // address.
        const char* plain;
    };
    // The first three GUID groups are stored low byte first, so 78 56 34 12 reads 12345678; the
    // last eight bytes are printed in their stored order.
    const Bytes guid = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // Serials of one or two bytes are shown in decimal with at least three digits: 7 gives 007.
    // Longer ones are shown as eight hex digits with the last byte first: 1, 2, 3 gives 00030201.
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6}, {}, {0x39, 0x30}, "01-02-03-04-05-06 [12345]", "01-02-03-04-05-06"},
        {{1, 2, 3, 4, 5, 6}, {}, {}, "01-02-03-04-05-06", "01-02-03-04-05-06"},
        {{1, 2, 3, 4, 5, 6}, {}, {7}, "01-02-03-04-05-06 [007]", "01-02-03-04-05-06"},
        {{1, 2, 3, 4, 5, 6}, {}, {1, 2, 3}, "01-02-03-04-05-06 [00030201]", "01-02-03-04-05-06"},
        {{1, 2, 3, 4, 5, 6}, {}, {1, 2, 3, 4}, "01-02-03-04-05-06 [04030201]", "01-02-03-04-05-06"},
        // A half of 0 or all FF is no hardware address: the GUID stands, with its suffix even plain.
        {{0, 0, 0x12, 0x34, 0x56, 0x78}, guid, {0x39, 0x30}, "{12345678-1234-5678-0102-030405060708} [12345]",
         "{12345678-1234-5678-0102-030405060708} [12345]"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, guid, {}, "{12345678-1234-5678-0102-030405060708}",
         "{12345678-1234-5678-0102-030405060708}"},
        {{0, 0, 0x12, 0x34, 0x56, 0x78}, {}, {}, nullptr, nullptr},
        {{}, Bytes(16, 0xFF), {}, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        // A new slave for each case keeps an address or GUID from the case before out of the
        // result.
        CSerial_S101_Slave slave(m_Master.get(), 5, s101::SIdentification{});
        if (!c.hardware.empty())
            slave.SetHardwareAddress(c.hardware.data());
        if (!c.guid.empty())
            slave.SetGuid(c.guid.data());
        slave.SetSerial(c.serial.data(), c.serial.size());
        std::string text, plain;
        EXPECT_EQ(slave.GetIdentityText(text, false), c.text != nullptr);
        EXPECT_EQ(slave.GetIdentityText(plain, true), c.text != nullptr);
        if (!c.text)
        {
            // Without an identity there must be no key, or several unknown devices would share one
            // place for their settings.
            EXPECT_TRUE(slave.GetRegistryKey().empty());
            continue;
        }
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(plain, c.plain);
        EXPECT_EQ(slave.GetRegistryKey(), std::string("Registered Devices\\") + c.text);
    }
}

// Settings are stored per identity, so writes before the device information are dropped, not kept
// for later.
TEST_F(S101SlaveTest, SettingsNeedAnIdentity)
{
    Deliver(Identification(5, 1403));
    CSerial_S101_Slave& slave = *m_Master->GetSlave(5);
    // Has no effect yet: the read after it fails, and not even the parent key appears in the
    // store.
    slave.SetSettingInt("Status GPI", 3);
    int32_t value = 0;
    EXPECT_FALSE(slave.GetSettingInt("Status GPI", value));
    EXPECT_FALSE(m_Store->KeyExists(m_App.ApplicationKeyPath() + "\\Registered Devices"))
        << "nothing written without identity";

    Deliver({5, 0x80, 1, 2, 3, 4, 5, 6, 0x39, 0x30});
    slave.SetSettingInt("Count", -2);
    slave.SetSettingText("Label", "Desk");
    // Written straight to the store to check reading alone: a flag is kept as the text "true", and
    // an expandable string comes back with its variable unexpanded.
    m_Store->SetString(Key(), "Flag", "true");
    m_Store->SetExpandString(Key(), "Expand", "%HOME%");
    ASSERT_TRUE(slave.GetSettingInt("Count", value));
    EXPECT_EQ(value, -2);
    std::string text;
    ASSERT_TRUE(slave.GetSettingText("Expand", text));
    EXPECT_EQ(text, "%HOME%");
    bool flag = false;
    ASSERT_TRUE(slave.GetSettingBool("Flag", flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(slave.GetSettingText("Count", text)) << "a number is no text";
    // A text beyond the limit is cut to kMaxSettingText characters; the read still succeeds.
    m_Store->SetString(Key(), "Long", std::string(300, 'x'));
    ASSERT_TRUE(slave.GetSettingText("Long", text));
    EXPECT_EQ(text.size(), CSerial_S101_Slave::kMaxSettingText);
}

// Checks the bytes of the zone and time messages in winter, in summer and in a zone without
// daylight time, then the regular repetition.
TEST_F(S101SlaveTest, TimeAndTimeZoneUnderAPosixRule)
{
    // The rule puts standard time one hour ahead of UTC and daylight time from the last Sunday in
    // March to the last Sunday in October.
    engine_test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // A device that answers its polls (a silent one would be dropped during the minute below).
    ScriptedDevice device;
    // Waits until the device has received its first time message, so that the one sent at start-up
    // is not mistaken for those requested below.
    ASSERT_TRUE(Run(20000, &device, [&] { return device.Time().has_value(); }));
    CSerial_S101_Slave& slave = *m_Master->GetSlave(5);
    Sent(&device);
    // The clock starts at 2024-01-01 00:00:00, which is 1704067200 s, so 1234 ms later the message
    // must carry 1704067201 s and 234 ms.
    m_Clock.Advance(1234);
    slave.SendTimeZone();
    // a 0F 04 01 d b g, then a 0F 04 00 s ms: winter, bias -3600 s, daylight bias -3600 s.
    Bytes winter = {5, 0x0F, 0x04, 0x01, 0};
    // The bias is UTC minus local time, so a zone ahead of UTC is negative; it travels as a 32-bit
    // two's complement number.
    s101::PutU32(winter, static_cast<uint32_t>(-3600));
    s101::PutU32(winter, static_cast<uint32_t>(-3600));
    Bytes time = {5, 0x0F, 0x04, 0x00};
    s101::PutU32(time, 1704067201);
    s101::PutU32(time, 234);
    // The comparison includes the order: the zone message goes first and the time follows it.
    EXPECT_EQ(Sent(&device), (std::vector<Bytes>{winter, time}));
    // Sending the zone restarts the 60 s countdown, of which the run inside Sent has already used
    // 200 ms.
    EXPECT_EQ(slave.GetClockCountdown(), CSerial_S101_Slave::kClockIntervalMs - 200);

    // 2024 is a leap year, so 182 days after 1 January is 1 July.
    m_Clock.Advance(182ull * 86400 * 1000);  // July
    slave.SendTimeZone();
    const std::vector<Bytes> summer = Sent(&device);
    ASSERT_EQ(summer.size(), 2u);
    // Only this flag changes in summer. The two biases keep their winter values, since the first
    // describes standard time and the second the extra daylight hour.
    EXPECT_EQ(summer[0][4], 1) << "daylight time in effect";
    EXPECT_EQ(static_cast<int32_t>(s101::ReadU32(&summer[0][5])), -3600);
    EXPECT_EQ(static_cast<int32_t>(s101::ReadU32(&summer[0][9])), -3600);

    // POSIX writes zones east of UTC with a minus sign: nine hours ahead is -9 * 3600 = -32400 s.
    // Without a daylight rule both the flag and the second bias are 0.
    engine_test::ScopedTimeZone tokyo("JST-9");
    slave.SendTimeZone();
    const std::vector<Bytes> plain = Sent(&device);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0][4], 0);
    EXPECT_EQ(static_cast<int32_t>(s101::ReadU32(&plain[0][5])), -32400);
    EXPECT_EQ(static_cast<int32_t>(s101::ReadU32(&plain[0][9])), 0);

    // The clock goes out again every 60 s.
    Run(60000, &device);
    // A time message has 4 + 8 = 12 bytes and a zone message 5 + 8 = 13, so the size filter counts
    // time messages only.
    const std::vector<Bytes> later = MessagesIn(TakeWritten());
    EXPECT_EQ(std::count_if(later.begin(), later.end(), [](const Bytes& m) { return m.size() == 12 && m[1] == 0x0F; }),
              1);
}

// Follows one report through its four effects: the slave's value, the trace, the stored extremes
// and the published parameter. The first report sets both the minimum and the maximum.
TEST_F(S101SlaveTest, TemperatureReportsKeepTheExtremesAndPublishTheValue)
{
    s101_test::RecordingHub hub;
    CSerial_S101_Slave& slave = Known(5);
    m_Master->SetTrace(true);
    test_support::TraceCapture trace;
    Deliver({5, 0x87, 0x01, 0x00, 0x90, 0x01});  // 0x0190 = 400 / 16
    EXPECT_EQ(slave.GetTemperature(), 400);
    EXPECT_NE(trace.Text().find("Bus 005 - Temperature: 25.00\u00b0C"), std::string::npos);
    EXPECT_EQ(m_Store->GetString(Key(), "Temperature Minimum"), "25.00\u00b0C - 2024-01-01 00:00:00");
    EXPECT_EQ(m_Store->GetString(Key(), "Temperature Maximum"), "25.00\u00b0C - 2024-01-01 00:00:00");
    ASSERT_EQ(hub.published.size(), 1u);
    // The cast fails if the value was published as anything but a real number, so the type is
    // checked along with the content.
    const auto* value = dynamic_cast<const CEmber_Leaf_Real*>(
        hub.published[0]->FindChild(kEmberClassApplication, eeEmberField_Value));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(hub.published[0]->GetTagNumber(), CSerial_S101_Slave::kTemperatureParameter);
    EXPECT_DOUBLE_EQ(value->GetValue(), 25.0);

    // The same value again writes and publishes nothing; a colder one moves only the minimum.
    m_Clock.Advance(60000);
    Deliver({5, 0x87, 0x01, 0x00, 0x90, 0x01});
    EXPECT_EQ(hub.published.size(), 1u);
    Deliver({5, 0x87, 0x01, 0x00, 0xF0, 0xFF});  // -16: -1 degree
    EXPECT_EQ(m_Store->GetString(Key(), "Temperature Minimum"), "-1.00\u00b0C - 2024-01-01 00:01:00");
    EXPECT_EQ(m_Store->GetString(Key(), "Temperature Maximum"), "25.00\u00b0C - 2024-01-01 00:00:00");
    // The raw value is signed and counts sixteenths of a degree, so F0 FF is -16 and must not be
    // read as 65520.
    EXPECT_EQ(slave.GetTemperatureMinimum(), -16);

    // The extremes come back from the settings with the next device information.
    Deliver({5, 0x80, 1, 2, 3, 4, 5, 6, 0x39, 0x30});
    EXPECT_EQ(slave.GetTemperatureMinimum(), -16);
    EXPECT_EQ(slave.GetTemperatureMaximum(), 400);
}

// The device registers one entry in the tree and answers directory requests with its temperature
// parameter, whose value appears only after a first report.
TEST_F(S101SlaveTest, TheOwnEmberTreeNamesTheDeviceAndAnswersWithTheTemperature)
{
    s101_test::RecordingHub hub;
    CSerial_S101_Slave& slave = Known(5);
    ASSERT_EQ(hub.Registered().size(), 1u);
    EXPECT_EQ(hub.Registered()[0].first, &slave);
    // The entry's name joins the identity without the serial and the unit's name with a line
    // break.
    EXPECT_EQ(hub.Registered()[0].second, "01-02-03-04-05-06\nUnit");

    CEmber_DynamicContainer request(kEmberClassContext, 1);
    // The directory command is what makes the slave answer; the empty request further down shows
    // the difference.
    request.AddChild(new CGlow_Special(eeEmberField_GetDirectory));
    CEmber_DynamicContainer before(kEmberClassContext, 1);
    slave.HandleReflectRequest(request, before);
    const auto* parameter = CEmber_Container::GetChildContainer(&before, 1, kEmberClassPrivate);
    ASSERT_NE(parameter, nullptr);
    std::string text;
    EXPECT_TRUE(CEmber_Container::GetChildString(parameter, eeEmberField_Description, kEmberClassApplication, text));
    EXPECT_EQ(text, "Temp\nTemperature");
    EXPECT_TRUE(CEmber_Container::GetChildString(parameter, eeEmberField_Format, kEmberClassApplication, text));
    EXPECT_EQ(text, "%.2f\u00b0\n\u00b0C");
    EXPECT_EQ(parameter->FindChild(kEmberClassApplication, eeEmberField_Value), nullptr) << "no report yet";

    Deliver({5, 0x87, 0x01, 0x00, 0x90, 0x01});
    CEmber_DynamicContainer after(kEmberClassContext, 1);
    slave.HandleReflectRequest(request, after);
    EXPECT_NE(CEmber_Container::GetChildContainer(&after, 1, kEmberClassPrivate)->FindChild(kEmberClassApplication,
                                                                                              eeEmberField_Value),
              nullptr);
    // A request that asks for nothing gets nothing.
    CEmber_DynamicContainer empty(kEmberClassContext, 1), answer(kEmberClassContext, 1);
    slave.HandleReflectRequest(empty, answer);
    EXPECT_FALSE(answer.HasChildren());

    // Type 1420 stays out of the tree.
    Known(6, 1420);
    EXPECT_EQ(hub.Registered().size(), 1u);
}

// The setting holds the number of a GPI that is on while the device is present. The slave reads it
// with each device information, so a changed number needs another such message.
TEST_F(S101SlaveTest, TheStatusGpiFollowsTheDevice)
{
    AttachConfiguration();
    Deliver(Identification(5, 1403));
    Deliver({5, 0x80, 1, 2, 3, 4, 5, 6, 0x39, 0x30});  // creates "Status GPI" = -1
    m_Store->SetDword(Key(), "Status GPI", 12);
    Deliver({5, 0x80, 1, 2, 3, 4, 5, 6, 0x39, 0x30});
    // The change reaches the document through the queues, so looking it up before they have run
    // would find the old state.
    RunQueues();
    const SGpioState* entry = Document().LookupGpiState(0, 12);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->IsSet(), 1);
    m_Clock.Advance(10);
    Deliver({5, 0x81, 0x04});
    RunQueues();
    EXPECT_EQ(Document().LookupGpiState(0, 12)->IsSet(), 0) << "a removed device switches its status off";
}

// --- firmware --------------------------------------------------------------------------------------

/// A firmware image: `length` bytes of a pattern with runs of FF, the header at `marker`.
Bytes Image(size_t length, size_t marker, uint8_t kind, uint16_t offeredClass, uint16_t version = 0x0205,
            uint32_t header = 0xA1B2C3D4)
{
    Bytes image(length);
    // Seeded with the length, so the same arguments give the same image on each run.
    std::mt19937 random(static_cast<uint32_t>(length));
    // The remainder keeps the pattern at EF or below. FF then comes only from the run set below or
    // from header values, which makes the number of blocks predictable.
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(random() % 0xF0);
    for (size_t i = 300; i < std::min<size_t>(length, 700); ++i)
        image[i] = 0xFF;  // a run the transfer skips
    // A marker position beyond the end writes no marker at all; the "no marker" case uses this
    // with position 2000 in 1000 bytes.
    if (marker + 4 <= length)
        std::copy_n("*pFL", 4, image.begin() + static_cast<ptrdiff_t>(marker));
    // Writes low byte first and drops bytes past the end, so a header cut off by the end of the
    // file can be built too.
    const auto put = [&](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes && at + i < length; ++i)
            image[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(marker + 4, version, 2);
    put(marker + 6, kind, 1);
    put(marker + 10, offeredClass, 2);
    put(marker + 12, header, 4);
    return image;
}

// Adds firmware files to the slave fixture. A test writes its files first and then lets a scripted
// device appear, whose query answer makes the slave look for them.
class S101FirmwareTest : public S101SlaveTest
{
protected:
    void SetUp() override
    {
        S101SlaveTest::SetUp();
        m_App.WriteProfileInt(CApplication::kSettings, "Firmware Update Delay", 100);
    }
    void WriteFirmware(uint16_t firmwareClass, const Bytes& bytes)
    {
        char name[32];
        std::snprintf(name, sizeof name, "Firmware.%04x.pFL", firmwareClass);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the device runs. An earlier file for the same class is replaced.
        std::ofstream(FirmwareFolder() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    /// Identifies the scripted device and runs until its update ended (or 60 s of fake time).
    void Update(ScriptedDevice& device)
    {
        Run(60000, &device, [&] { return device.FirmwareFinished(); });
    }
    // Offsets count from behind the three leading bytes of the start message: version 0, class 2,
    // the constant 1 at 4, length 6, header value 10, CRC-32 14.
    static uint32_t StartField(const Bytes& start, size_t at) { return s101::ReadU32(&start[at]); }
};

// The offered class 0x1255 differs from the device's 0x1234 on purpose: the same high byte is
// enough, and the start message must still name the device's own class.
TEST_F(S101FirmwareTest, AKindZeroImageIsPaddedSealedAndSentSkippingRunsOfFF)
{
    const Bytes file = Image(1000, 16, 0, 0x1255);
    WriteFirmware(0x1234, file);
    ScriptedDevice device;
    Update(device);
    ASSERT_TRUE(device.FirmwareFinished());

    Bytes expected(CSerial_S101_Slave::kKindZeroImageBytes, 0xFF);
    std::copy(file.begin(), file.end(), expected.begin());
    const uint16_t crc = Crc16Update(0xFFFF, expected.data(), CSerial_S101_Slave::kKindZeroCrcBytes);
    // The complement is computed as an int, and the cast keeps just the byte wanted, here the low
    // one and in the next line the high one.
    expected[0x1FFFC] = static_cast<uint8_t>(~crc);
    expected[0x1FFFD] = static_cast<uint8_t>(~crc >> 8);
    expected[0x1FFFE] = static_cast<uint8_t>(crc);
    expected[0x1FFFF] = static_cast<uint8_t>(crc >> 8);
    Bytes received = device.FirmwareImage();
    // Extends the image to full length with FF, so that a tail the slave skipped compares equal to
    // the padding.
    received.resize(expected.size(), 0xFF);
    EXPECT_EQ(received, expected);
    // 0..299 and 700..999 in blocks of 128 (the run of FF between is skipped), then the sealing
    // four bytes at the end of the padding: 3 + 3 + 1 blocks.
    EXPECT_EQ(device.FirmwareBlocks(), 7);

    const Bytes start = device.FirmwareStart();
    ASSERT_EQ(start.size(), 18u);
    EXPECT_EQ(s101::ReadU16(&start[0]), 0x0205) << "offered version";
    EXPECT_EQ(s101::ReadU16(&start[2]), 0x1234) << "the device's class";
    EXPECT_EQ(s101::ReadU16(&start[4]), 1);
    EXPECT_EQ(StartField(start, 6), CSerial_S101_Slave::kKindZeroImageBytes);
    EXPECT_EQ(StartField(start, 10), 0xFFFFFFFFu) << "kind 0 carries no header value";
    EXPECT_EQ(StartField(start, 14), 0xFFFFFFFFu);
    // The log lines arrive through the queues, so these must run before the log is read.
    RunQueues();
    EXPECT_NE(Log().find("Bus-005 - Firmware Class: 1234, Version: 0102 -> Firmware Class: 1255, Version: 0205 - Update "
                         "Started"),
              std::string::npos);
    EXPECT_NE(Log().find("Bus-005 - Firmware Upload Complete..."), std::string::npos);
}

// A device that announces a block size of 0 gets the usual 128 bytes (0 would end the transfer
// before its first byte).
TEST_F(S101FirmwareTest, ABlockSizeOfZeroMeansTheUsualBlocks)
{
    WriteFirmware(0x1234, Image(1000, 16, 0, 0x1234));
    ScriptedDevice::SConfig config;
    config.blockSize = 0;
    ScriptedDevice device(config);
    Update(device);
    ASSERT_TRUE(device.FirmwareFinished());
    EXPECT_EQ(device.FirmwareBlocks(), 7);
    // The slave stores the replacement size, not the announced 0.
    EXPECT_EQ(m_Master->GetSlave(5)->GetBlockSize(), CSerial_S101_Slave::kDefaultBlockSize);
}

// Unlike kind 0, the image is neither padded nor given check bytes, so the announced length is the
// file's 5000 bytes and the header value is passed on from the file.
TEST_F(S101FirmwareTest, AKindOneImageIsSentAsItIsWithItsCrc32)
{
    const Bytes file = Image(5000, 100, 1, 0x1200, 0x0300, 0x11223344);
    WriteFirmware(0x1234, file);
    ScriptedDevice device;
    Update(device);
    ASSERT_TRUE(device.FirmwareFinished());
    Bytes received = device.FirmwareImage();
    received.resize(file.size(), 0xFF);
    EXPECT_EQ(received, file);
    const Bytes start = device.FirmwareStart();
    EXPECT_EQ(StartField(start, 6), 5000u);
    EXPECT_EQ(StartField(start, 10), 0x11223344u);
    EXPECT_EQ(StartField(start, 14), Crc32Update(0xFFFFFFFF, file.data(), file.size()));
}

// A failed block is not repeated: the transfer goes idle, and any block reply arriving after that
// is reported as out of step.
TEST_F(S101FirmwareTest, AWrongBlockCrcStopsTheTransferAndTheNextReplyIsOffsync)
{
    WriteFirmware(0x1234, Image(1000, 16, 0, 0x1234));
    ScriptedDevice::SConfig config;
    // The device answers the second block with a wrong CRC, so the first one shows that the
    // transfer was in order until then.
    config.corruptBlockReply = 2;
    ScriptedDevice device(config);
    test_support::TraceCapture trace;
    Run(20000, &device, [&] { return device.FirmwareBlocks() == 2; });
    // Leaves time for the wrong reply to arrive and for a third block to show up if the slave were
    // to go on.
    Run(500, &device);
    CSerial_S101_Slave* slave = m_Master->GetSlave(5);
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(slave->GetFirmwareState(), CSerial_S101_Slave::eeFirmwareIdle);
    EXPECT_EQ(device.FirmwareBlocks(), 2) << "no block after the wrong CRC";
    EXPECT_FALSE(device.FirmwareFinished());
    EXPECT_NE(trace.Text().find("Bus-005 - Firmware Update Failure: Invalid CRC Returned ("), std::string::npos);

    // Has the form of a proper 5-byte block reply, but the idle slave awaits none, so it is
    // refused before its CRC is looked at.
    Deliver({5, 0x85, 0x05, 0x00, 0x00});
    RunQueues();
    EXPECT_NE(trace.Text().find("Bus-005 - Firmware Update Failure: Acknowledge Offsync"), std::string::npos);
    EXPECT_NE(Log().find("Bus-005 - Firmware Update Failure: Acknowledge Offsync"), std::string::npos);
    // Replies of an unknown length or out of step are refused too.
    Deliver({5, 0x85, 0x05, 0x00, 0x00, 0x00});
    EXPECT_EQ(slave->GetFirmwareState(), CSerial_S101_Slave::eeFirmwareIdle);
}

// The service's tick after a folder change may skip the bus item (an I/O thread holds its lock):
// the slave still hears of the change at the bus's next tick and asks the device again.
TEST_F(S101FirmwareTest, AFolderChangeReachesASlaveWhoseBusMissedTheTickAfterIt)
{
    ScriptedDevice device;
    // A firmware query is just the three bytes address, 05, 00; the size test keeps other messages
    // out of the count.
    const auto queries = [&] {
        int count = 0;
        for (const Bytes& m : device.Messages())
            count += m.size() == 3 && m[1] == 0x05 && m[2] == 0x00;
        return count;
    };
    ASSERT_TRUE(Run(5000, &device, [&] { return queries() == 1; })) << "no first firmware query";
    // Gives the slave time to ask again by mistake, so that the second query can only come from
    // the folder change.
    Run(1000, &device);
    ASSERT_EQ(queries(), 1) << "no file, no update: the device is asked once";

    CSerial_Admin::NoteFolderChanged(CSerial_Admin::kFirmwareFolder);
    CSerial_Admin::RestartSupervisor(1000);  // the folder has settled
    CSerial_Admin::RestartSupervisor(10);    // the tick after it, without the bus
    EXPECT_TRUE(Run(2000, &device, [&] { return queries() == 2; })) << "the change did not reach the slave";
    Run(1000, &device);
    EXPECT_EQ(queries(), 2) << "one change, one query";
}

// Two rounds with the same device: first the entry names its own class and is removed without
// forcing, then it names another one and forces that file.
TEST_F(S101FirmwareTest, ThePatchFileForcesAnotherClassOrIsClearedWhenItNamesTheDevicesOwn)
{
    const std::string identity = "01-02-03-04-05-06 [12345]";
    platform::IniFile patch(FirmwareFolder() / "Firmware.Patch.ini");
    // WriteString gives false when the entry was written, so this checks for success.
    ASSERT_FALSE(patch.WriteString("Firmware", identity, "1234"));
    WriteFirmware(0x1234, Image(1000, 16, 0, 0x1234));
    WriteFirmware(0x1299, Image(1000, 16, 0, 0x1299));
    {
        ScriptedDevice device;
        Update(device);
        ASSERT_TRUE(device.FirmwareFinished());
        // An unforced start message carries the version from the file.
        EXPECT_EQ(s101::ReadU16(&device.FirmwareStart()[0]), 0x0205) << "not forced";
        EXPECT_EQ(patch.ReadString("Firmware", identity), "") << "the entry naming the own class is deleted";
    }
    // A new master knows no devices, so the next one is identified and queried afresh. The old
    // master is destroyed before its successor is made.
    m_Master.reset();
    MakeMaster(0);
    ASSERT_FALSE(patch.WriteString("Firmware", identity, "1299"));
    ScriptedDevice device;
    Update(device);
    ASSERT_TRUE(device.FirmwareFinished());
    EXPECT_EQ(s101::ReadU16(&device.FirmwareStart()[0]), 0xFFFF) << "forced";
    // The start message names the patched class, not the 0x1234 the device reported.
    EXPECT_EQ(s101::ReadU16(&device.FirmwareStart()[2]), 0x1299);
}

// Each case breaks one condition of the load, and none may lead to a start message or leave the
// slave in a transfer state.
TEST_F(S101FirmwareTest, FilesThatDoNotFitOfferNoUpdate)
{
    struct Case
    {
        const char* what;
        Bytes file;
    };
    // A header at 990 needs bytes up to 1006, six more than the file has.
    Bytes cut = Image(1000, 990, 0, 0x1234);  // the header would reach past the end
    const Case cases[] = {
        {"header past the end", cut},
        {"no marker", Image(1000, 2000, 0, 0x1234)},
        {"another family", Image(1000, 16, 0, 0x1334)},
        {"kind 0 too long", Image(CSerial_S101_Slave::kKindZeroCrcBytes, 16, 0, 0x1234)},
        {"kind 3", Image(1000, 16, 3, 0x1234)},
        {"empty", Bytes()},
    };
    for (const Case& c : cases)
    {
        // Each case reuses the file name of the device's class, so the file is found and is turned
        // down for its content or length alone.
        WriteFirmware(0x1234, c.file);
        m_Master.reset();
        MakeMaster(0);
        ScriptedDevice device;
        Run(3000, &device);
        // The device keeps the start message it receives, so an empty one shows that no update was
        // offered.
        EXPECT_TRUE(device.FirmwareStart().empty()) << c.what;
        ASSERT_NE(m_Master->GetSlave(5), nullptr);
        EXPECT_EQ(m_Master->GetSlave(5)->GetFirmwareState(), CSerial_S101_Slave::eeFirmwareIdle) << c.what;
    }
    // A file beyond the size limit is not even read.
    std::filesystem::resize_file(FirmwareFolder() / "Firmware.1234.pFL", CSerial_S101_Slave::kMaxFirmwareFileBytes + 1);
    m_Master.reset();
    MakeMaster(0);
    test_support::TraceCapture trace;
    ScriptedDevice device;
    Run(3000, &device);
    EXPECT_TRUE(device.FirmwareStart().empty());
    // The limit is 16777216 bytes and the file was grown to one byte more, the smallest size that
    // is refused.
    EXPECT_NE(trace.Text().find("Firmware file Firmware.1234.pFL of 16777217 bytes refused"), std::string::npos);
}

}  // namespace s101_slave_test
