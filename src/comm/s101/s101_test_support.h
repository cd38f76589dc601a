#pragma once

// Fixtures of the S101 bus tests (test programs only): a transport that records the master's
// writes, a scripted device that answers the master as a real one does (polls, identification,
// device information, GUID assignment, clock, firmware transfer), a bus master driven by hand on
// a fake clock with the device behind it, and a published document with the application's
// settings in a temporary data root.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/app_test_support.h"
#include "app/application.h"
#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "comm/s101/s101_bus_master.h"
#include "comm/s101/s101_message.h"
#include "core/checksum.h"
#include "document/run_time_test_support.h"
#include "ember/ember_container.h"
#include "ember/s101_codec.h"
#include "ember/ember_reader.h"
#include "gadgets/reflect_hub.h"
#include "platform/settings_store.h"

namespace s101_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Frame(const Bytes& message)
{
    return S101EncodeFrame(message.data(), message.size());
}

/// A transport that keeps every write (one entry per write) and is open once opened.
class CaptureTransport : public CSerial_ConnectionDummy
{
public:
    CaptureTransport() : CSerial_ConnectionDummy("capture") {}
    bool Write(const uint8_t* data, size_t length) override
    {
        std::lock_guard hold(m_Lock);
        m_Writes.emplace_back(data, data + length);
        return true;
    }
    bool WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length) override
    {
        return Write(block.get(), length);
    }
    /// The writes since the last call.
    std::vector<Bytes> Take()
    {
        std::lock_guard hold(m_Lock);
        std::vector<Bytes> taken;
        taken.swap(m_Writes);
        return taken;
    }

private:
    std::mutex m_Lock;
    std::vector<Bytes> m_Writes;
};

/// All bytes of a list of writes, in order.
inline Bytes Join(const std::vector<Bytes>& writes)
{
    Bytes all;
    for (const Bytes& w : writes)
        all.insert(all.end(), w.begin(), w.end());
    return all;
}

/// The messages of every frame in a byte stream (the codec's view).
inline std::vector<Bytes> MessagesIn(const Bytes& stream)
{
    std::vector<Bytes> messages;
    CS101_Decoder decoder;
    for (uint8_t b : stream)
        if (decoder.Feed(b) == ES101Event::eeFrame)
            messages.emplace_back(decoder.GetMessage(), decoder.GetMessage() + decoder.GetMessageLength());
    return messages;
}

/// The byte level alone: every checked frame is recorded (and handed to the base).
class RecordingPort : public CSerial_S101
{
public:
    void DispatchFrame(const uint8_t* message, size_t length) override
    {
        frames.emplace_back(message, message + length);
        CSerial_S101::DispatchFrame(message, length);
    }
    void Feed(const Bytes& bytes) { ReceiveBlock(bytes.data(), bytes.size()); }
    std::vector<Bytes> frames;
};

// --- the scripted device ---------------------------------------------------------------------------

/// A device on the bus, as its firmware behaves: it answers its poll token with its address and
/// 0xFC, its first identification request with a reset announcement (later ones with query
/// results), the device information request with its hardware address or GUID, takes an
/// assigned GUID, records clock messages, and runs the firmware transfer, checking every block
/// against its own running CRC. Thread-safe: Receive may run on a reader thread.
class ScriptedDevice
{
    template <class F>
    auto Locked(F&& f) const -> decltype(f())
    {
        std::lock_guard hold(m_Lock);
        return f();
    }

public:
    struct SConfig
    {
        uint8_t address = 5;
        uint16_t deviceNumber = 0xFFFF;
        uint16_t deviceType = 1403;
        uint16_t version = 0x0102;
        std::string name = "Scripted";
        /// Empty: the device has no hardware address and asks for a GUID.
        Bytes hardwareAddress = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
        Bytes serial = {0x39, 0x30};
        uint16_t firmwareClass = 0x1234;
        uint16_t blockSize = 128;
        /// 1-based number of the block reply to send with a wrong CRC; 0 none.
        int corruptBlockReply = 0;
    };

    ScriptedDevice() = default;
    explicit ScriptedDevice(SConfig config) : m_Config(std::move(config)) {}

    /// Takes bytes of the master; returns the device's answer.
    Bytes Receive(const uint8_t* data, size_t length)
    {
        std::lock_guard hold(m_Lock);
        Bytes out;
        for (size_t i = 0; i < length; ++i)
        {
            const ES101Event event = m_Decoder.Feed(data[i]);
            if (event == ES101Event::eeLineByte && data[i] == m_Config.address)
            {
                ++m_Polls;
                out.push_back(m_Config.address);
                out.push_back(m_Unasked.empty() ? 0xFC : 0xFB);  // FB: asks to be served
            }
            else if (event == ES101Event::eeFrame)
                OnFrame(Bytes(m_Decoder.GetMessage(), m_Decoder.GetMessage() + m_Decoder.GetMessageLength()), out);
        }
        return out;
    }
    Bytes Receive(const Bytes& bytes) { return Receive(bytes.data(), bytes.size()); }

    /// The frame the device sends unasked (a removal, a temperature, ...).
    static Bytes Unasked(const Bytes& message) { return Frame(message); }

    void SetFirmwareClass(uint16_t value)
    {
        std::lock_guard hold(m_Lock);
        m_Config.firmwareClass = value;
        m_Blocks = 0;
    }
    void SetCorruptBlockReply(int n)
    {
        std::lock_guard hold(m_Lock);
        m_Config.corruptBlockReply = n;
    }

    int Polls() const { return Locked([&] { return m_Polls; }); }
    int IdentificationRequests() const { return Locked([&] { return m_IdentificationRequests; }); }
    std::optional<Bytes> AssignedGuid() const { return Locked([&] { return m_AssignedGuid; }); }
    /// a 0F 04 00 seconds and milliseconds of the last clock message.
    std::optional<std::pair<uint32_t, uint32_t>> Time() const { return Locked([&] { return m_Time; }); }
    /// a 0F 04 01: daylight, bias, daylight bias of the last time-zone message.
    struct SZone
    {
        uint8_t daylight;
        int32_t bias;
        int32_t daylightBias;
    };
    std::optional<SZone> Zone() const { return Locked([&] { return m_Zone; }); }
    /// The image as written by the blocks of the last transfer (offset -> byte, FF elsewhere).
    Bytes FirmwareImage() const { return Locked([&] { return m_Image; }); }
    /// The start message's fields: offered version, class, length, header, CRC-32.
    Bytes FirmwareStart() const { return Locked([&] { return m_Start; }); }
    int FirmwareBlocks() const { return Locked([&] { return m_Blocks; }); }
    bool FirmwareFinished() const { return Locked([&] { return m_Finished; }); }
    void ClearFirmware()
    {
        std::lock_guard hold(m_Lock);
        m_Finished = false;
        m_Blocks = 0;
        m_Image.clear();
        m_Start.clear();
    }
    /// Every message the device received, in order.
    std::vector<Bytes> Messages() const { return Locked([&] { return m_Messages; }); }

    /// Answers the device-type commands (0x10 and above) that the device does not know itself:
    /// gets each such message and the answer to append to. Called under the device's lock.
    using CommandHandler = std::function<void(const Bytes& message, Bytes& out)>;
    void SetCommandHandler(CommandHandler handler)
    {
        std::lock_guard hold(m_Lock);
        m_OnCommand = std::move(handler);
    }
    /// A message the device sends of its own: it answers its next poll with FB and sends the
    /// message when the master serves it (a 04).
    void QueueUnasked(const Bytes& message)
    {
        std::lock_guard hold(m_Lock);
        m_Unasked.push_back(message);
    }
    size_t UnaskedPending() const { return Locked([&] { return m_Unasked.size(); }); }

private:
    void Answer(Bytes& out, const Bytes& message)
    {
        const Bytes frame = Frame(message);
        out.insert(out.end(), frame.begin(), frame.end());
    }

    Bytes Identification(uint8_t kind) const
    {
        Bytes m = {m_Config.address, 0x81, kind};
        s101::PutU16(m, m_Config.deviceNumber);
        s101::PutU16(m, m_Config.deviceType);
        s101::PutU16(m, m_Config.version);
        m.insert(m.end(), m_Config.name.begin(), m_Config.name.end());
        return m;
    }

    Bytes DeviceInformation() const
    {
        Bytes m = {m_Config.address, 0x80};
        if (!m_Config.hardwareAddress.empty())
            m.insert(m.end(), m_Config.hardwareAddress.begin(), m_Config.hardwareAddress.end());
        else if (m_AssignedGuid)
            m.insert(m.end(), m_AssignedGuid->begin(), m_AssignedGuid->end());
        else
            return m;  // no identity yet: a 80 alone
        m.insert(m.end(), m_Config.serial.begin(), m_Config.serial.end());
        return m;
    }

    void OnFrame(const Bytes& m, Bytes& out)
    {
        if (m.size() < 2 || (m[0] != m_Config.address && m[0] != 0xFF))
            return;
        m_Messages.push_back(m);
        switch (m[1])
        {
        case 0x01:
            if (m.size() >= 3 && m[2] == 0x00)
            {
                Answer(out, Identification(m_IdentificationRequests++ == 0 ? 0x01 : 0x00));
            }
            return;
        case 0x00:
            if (m.size() == 18)
                m_AssignedGuid = Bytes(m.begin() + 2, m.end());
            Answer(out, DeviceInformation());
            return;
        case 0x0F:
            if (m.size() >= 12 && m[2] == 0x04 && m[3] == 0x00)
                m_Time = std::make_pair(s101::ReadU32(&m[4]), s101::ReadU32(&m[8]));
            if (m.size() >= 13 && m[2] == 0x04 && m[3] == 0x01)
                m_Zone = SZone{m[4], static_cast<int32_t>(s101::ReadU32(&m[5])),
                               static_cast<int32_t>(s101::ReadU32(&m[9]))};
            return;
        case 0x05: OnFirmware(m, out); return;
        case 0x04:
            for (const Bytes& message : m_Unasked)
                Answer(out, message);
            m_Unasked.clear();
            return;
        default:
            if (m_OnCommand)
                m_OnCommand(m, out);
            return;
        }
    }

    void OnFirmware(const Bytes& m, Bytes& out)
    {
        const uint8_t a = m_Config.address;
        if (m.size() < 3)
            return;
        switch (m[2])
        {
        case 0x00:
        {
            Bytes reply = {a, 0x85, 0x00};
            s101::PutU16(reply, m_Config.firmwareClass);
            Answer(out, reply);
            return;
        }
        case 0x01:
        {
            m_Start.assign(m.begin() + 3, m.end());
            m_Image.clear();
            m_Finished = false;
            m_Blocks = 0;
            Bytes reply = {a, 0x85, 0x01};
            s101::PutU16(reply, m_Config.blockSize);
            Answer(out, reply);
            return;
        }
        case 0x02:
            m_Crc16 = 0xFFFF;
            m_Crc32 = 0xFFFFFFFF;
            Answer(out, {a, 0x85, 0x02});
            return;
        case 0x05:
        {
            if (m.size() < 7)
                return;
            const uint32_t offset = s101::ReadU32(&m[3]);
            for (size_t i = 7; i < m.size(); ++i)
            {
                m_Crc16 = Crc16UpdateByte(m_Crc16, m[i]);
                m_Crc32 = Crc32UpdateByte(m_Crc32, m[i]);
                const size_t at = offset + (i - 7);
                if (at < (1u << 24))
                {
                    if (m_Image.size() <= at)
                        m_Image.resize(at + 1, 0xFF);
                    m_Image[at] = m[i];
                }
            }
            ++m_Blocks;
            // Images announced with a CRC-32 (kinds 1 and 2) are confirmed with it.
            const bool wide = m_Start.size() >= 18 && s101::ReadU32(&m_Start[14]) != 0xFFFFFFFF;
            Bytes reply = {a, 0x85, 0x05};
            const bool corrupt = m_Blocks == m_Config.corruptBlockReply;
            if (wide)
                s101::PutU32(reply, m_Crc32 ^ (corrupt ? 1u : 0u));
            else
                s101::PutU16(reply, static_cast<uint16_t>(m_Crc16 ^ (corrupt ? 1u : 0u)));
            Answer(out, reply);
            return;
        }
        case 0x0A: Answer(out, {a, 0x85, 0x0A}); return;
        case 0x0B: m_Finished = true; return;
        default: return;
        }
    }

    SConfig m_Config;
    mutable std::mutex m_Lock;
    CS101_Decoder m_Decoder;
    int m_Polls = 0;
    int m_IdentificationRequests = 0;
    std::optional<Bytes> m_AssignedGuid;
    std::optional<std::pair<uint32_t, uint32_t>> m_Time;
    std::optional<SZone> m_Zone;
    Bytes m_Start;
    Bytes m_Image;
    int m_Blocks = 0;
    bool m_Finished = false;
    uint16_t m_Crc16 = 0xFFFF;
    uint32_t m_Crc32 = 0xFFFFFFFF;
    std::vector<Bytes> m_Messages;
    CommandHandler m_OnCommand;
    std::vector<Bytes> m_Unasked;
};

/// Serves a scripted device on a descriptor (a pty end or an accepted socket) from a thread of
/// its own until destroyed.
class DeviceOnDescriptor
{
public:
    DeviceOnDescriptor(ScriptedDevice& device, int fd) : m_Device(device), m_Fd(fd), m_Thread([this] { Run(); }) {}
    ~DeviceOnDescriptor()
    {
        m_Stop = true;
        m_Thread.join();
    }
    /// Writes bytes the device sends unasked.
    void Send(const Bytes& bytes) { WriteAll(bytes); }

private:
    void Run()
    {
        uint8_t buffer[4096];
        while (!m_Stop)
        {
            pollfd p{m_Fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(m_Fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            WriteAll(m_Device.Receive(buffer, static_cast<size_t>(n)));
        }
    }
    void WriteAll(const Bytes& bytes)
    {
        std::lock_guard hold(m_WriteLock);
        for (size_t done = 0; done < bytes.size();)
        {
            const ssize_t n = ::write(m_Fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    ScriptedDevice& m_Device;
    int m_Fd;
    std::atomic<bool> m_Stop{false};
    std::mutex m_WriteLock;
    std::thread m_Thread;
};

/// A TCP listener on a free loopback port that accepts one client.
class Gateway
{
public:
    Gateway() : m_Listen(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_Listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_Listen, 1) == 0 &&
            ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_Port = ntohs(address.sin_port);
    }
    ~Gateway()
    {
        ::close(m_Listen);
        if (m_Client >= 0)
            ::close(m_Client);
    }
    uint16_t Port() const { return m_Port; }
    /// The accepted client, or -1 while none came.
    int Accept()
    {
        if (m_Client < 0)
        {
            pollfd p{m_Listen, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0)
                m_Client = ::accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return m_Client;
    }

private:
    int m_Listen;
    int m_Client = -1;
    uint16_t m_Port = 0;
};

// --- a reflection hub that records --------------------------------------------------------------------

/// While it lives, keeps every container a target of an S101 device publishes (a copy, taken out
/// of the frame the hub broadcast: below the two nodes of the device's path, its identity and its
/// name), and lists the registered targets with their paths.
class RecordingHub
{
public:
    RecordingHub() : m_Previous(CReflectHub::SetBroadcaster(&Capture)) { Current() = this; }
    ~RecordingHub()
    {
        CReflectHub::SetBroadcaster(m_Previous);
        Current() = nullptr;
    }
    RecordingHub(const RecordingHub&) = delete;
    RecordingHub& operator=(const RecordingHub&) = delete;

    /// The registered targets and their paths.
    static std::vector<std::pair<CReflectTarget*, std::string>> Registered()
    {
        std::vector<std::pair<CReflectTarget*, std::string>> registered;
        for (CReflectTarget* target : CReflectHub::GetTargets())
            registered.emplace_back(target, target->GetReflectPath());
        return registered;
    }

    std::vector<std::unique_ptr<CEmber_Container>> published;

private:
    static RecordingHub*& Current()
    {
        static RecordingHub* hub = nullptr;
        return hub;
    }
    /// The frame read back from its encoding; the first container two node levels down is what
    /// the target published (announcements of nodes hold leaves only there).
    static void Capture(const CEmber_Frame& frame)
    {
        CEmber_Output_Memory out;
        frame.Encode(out);
        CEmber_AsyncReader_DOM reader;
        for (size_t i = 0; i < out.GetCount(); ++i)
            reader.ReadByte(out.GetData()[i]);
        std::unique_ptr<CEmber_Container> root = reader.TakeRoot();
        CEmber_Node* level = root.get();
        for (int depth = 0; depth < 3 && level; ++depth)
        {
            CEmber_Node* next = nullptr;
            for (const auto& child : level->GetChildList())
                if (child->IsContainer())
                {
                    next = child.get();
                    break;
                }
            level = next;
        }
        if (level && Current())
        {
            auto* container = static_cast<CEmber_Container*>(level);
            container->GetParent()->RemoveChild(container);
            Current()->published.emplace_back(container);
        }
    }

    ReflectBroadcaster m_Previous;
};

// --- the fixture -----------------------------------------------------------------------------------

/// A published document (GPIs queue in Manual mode, fake clock, UTC) and the application's
/// settings in a temporary data root, so that devices have keys, ports and firmware files.
class S101Fixture : public run_time_test::CRunTimeFixture
{
protected:
    void SetUp() override
    {
        run_time_test::CRunTimeFixture::SetUp();
        m_Home.emplace("MORVANTIS_HOME", (m_Folder.Path() / "data").string());
        std::filesystem::create_directories(m_Folder.Path() / "data" / "Firmware");
        m_Store = std::make_unique<platform::SettingsStore>(m_Folder.Path() / "settings.txt");
        m_App.SetRegistryKey(CApplication::kRegistryKey);
        m_App.AttachSettingsStore(m_Store.get());
        m_App.InitProgramFolder();
        m_PreviousApp = SetApp(&m_App);
        CSerial_Admin::SetSettingsStore(m_Store.get());
    }
    void TearDown() override
    {
        m_Master.reset();
        CSerial_Admin::OnConfigurationClosed(&Document());
        CSerial_Admin::SetSettingsStore(nullptr);
        SetApp(m_PreviousApp);
        m_App.AttachSettingsStore(nullptr);
        m_Store.reset();
        m_Home.reset();
        run_time_test::CRunTimeFixture::TearDown();
    }

    /// A bus master on a capture transport (serial timing at 115200 unless `tcpTiming`).
    CSerial_S101_BusMaster& MakeMaster(uint32_t baud = CSerial_S101::kDefaultBaudRate)
    {
        m_Master = std::make_unique<CSerial_S101_BusMaster>();
        m_Master->SetDisplayName("Bus");
        m_Master->SetPortText("Bus");
        m_Transport = std::make_shared<CaptureTransport>();
        m_Master->AttachConnection(m_Transport);
        m_Transport->Open("");
        m_Master->Initialize();
        m_Master->SetBaudRate(baud);
        m_Master->SeedIdentifyTimer(7);
        return *m_Master;
    }
    /// The configuration reaches the master as the communication service hands it on.
    void AttachConfiguration()
    {
        CSerial_Admin::OnConfigurationLoaded(&Document(), &Root());
        CSerial_Admin::SyncItemConfiguration(*m_Master);
    }
    void DetachConfiguration()
    {
        CSerial_Admin::OnConfigurationClosed(&Document());
        CSerial_Admin::SyncItemConfiguration(*m_Master);
    }

    /// One tick of the master; what it wrote goes to the device and the device's answer back.
    void Tick(uint32_t elapsedMs, ScriptedDevice* device = nullptr)
    {
        m_Master->OnTimer(elapsedMs);
        const Bytes written = Join(m_Transport->Take());
        m_Written.insert(m_Written.end(), written.begin(), written.end());
        if (device)
        {
            const Bytes answer = device->Receive(written);
            m_Master->ReceiveBlock(answer.data(), answer.size());
        }
        else if (m_AnswerKnownPolls)
            AnswerPollsOfKnownDevices(written);
    }
    /// Every device with a driver answers its poll token (address FF FD FD) with 0xFC.
    void AnswerPollsOfKnownDevices(const Bytes& written)
    {
        for (size_t i = 0; i + 3 < written.size(); ++i)
            if (written[i] < 240 && written[i + 1] == 0xFF && written[i + 2] == 0xFD && written[i + 3] == 0xFD &&
                m_Master->GetSlave(written[i]))
            {
                const Bytes answer = {written[i], 0xFC};
                m_Master->ReceiveBlock(answer.data(), answer.size());
            }
    }
    /// Ticks of `stepMs` for `totalMs`, or until `done` holds; whether it did.
    bool Run(uint32_t totalMs, ScriptedDevice* device, const std::function<bool()>& done = {}, uint32_t stepMs = 10)
    {
        for (uint32_t t = 0; t < totalMs; t += stepMs)
        {
            Tick(stepMs, device);
            if (done && done())
                return true;
        }
        return !done;
    }
    /// Feeds a frame of the message to the master, as if a device had sent it.
    void Deliver(const Bytes& message)
    {
        const Bytes frame = Frame(message);
        m_Master->ReceiveBlock(frame.data(), frame.size());
    }
    /// The master's writes since the last call.
    Bytes TakeWritten()
    {
        Bytes taken;
        taken.swap(m_Written);
        return taken;
    }
    /// The settings path of a registered device.
    std::string DeviceKey(const std::string& identity) const
    {
        return m_App.ApplicationKeyPath() + "\\Registered Devices\\" + identity;
    }
    std::filesystem::path FirmwareFolder() const { return m_Folder.Path() / "data" / "Firmware"; }

    std::optional<app_test::ScopedEnv> m_Home;
    std::unique_ptr<platform::SettingsStore> m_Store;
    CApplication m_App;
    CApplication* m_PreviousApp = nullptr;
    std::unique_ptr<CSerial_S101_BusMaster> m_Master;
    std::shared_ptr<CaptureTransport> m_Transport;
    Bytes m_Written;
    /// Tick without a scripted device: the drivers' devices answer their polls.
    bool m_AnswerKnownPolls = false;
};

}  // namespace s101_test
