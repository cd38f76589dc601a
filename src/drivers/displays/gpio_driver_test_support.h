#pragma once

// Test-only fixture of the GPI interface and tally drivers (included only by *_test.cpp): the
// GPI fixture's document and queues, the communication side told of the configuration, and
// drivers made with their writes captured.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "comm/serial_connection.h"
#include "comm/transport_test_support.h"
#include "core/utility.h"
#include "timing/gpi_test_support.h"

namespace gpio_driver_test {

using Bytes = std::vector<uint8_t>;
using Settings = std::map<std::string, std::string>;

using transport_test::CaptureTransport;

class CDriverFixture : public gpi_test::CGpiFixture
{
protected:
    void SetUp() override
    {
        CGpiFixture::SetUp();
        CSerial_Admin::OnConfigurationLoaded(&Document(), &Root());
    }
    void TearDown() override
    {
        m_Drivers.clear();
        CSerial_Admin::OnConfigurationClosed(&Document());
        CGpiFixture::TearDown();
    }

    /// A driver named "IO" attached to the configuration, with `settings` and its writes going
    /// to m_Transport; its settings loaded.
    template <class Driver>
    Driver& Make(const Settings& settings = {})
    {
        auto driver = std::make_unique<Driver>();
        driver->SetDisplayName("IO");
        CSerial_AdminAccess::Configuration(*driver) = &Document();
        CSerial_AdminAccess::ConfigurationRoot(*driver) = &Root();
        for (const auto& [name, value] : settings)
            driver->GetSettings().SetAttribute(name, value);
        m_Transport = std::make_shared<CaptureTransport>();
        driver->AttachConnection(m_Transport);
        driver->LoadSettings();
        Driver& made = *driver;
        m_Drivers.push_back(std::move(driver));
        return made;
    }
    template <class Driver>
    static void Feed(Driver& driver, const Bytes& bytes)
    {
        for (const uint8_t byte : bytes)
            driver.ReceiveByte(byte);
    }
    /// Sets output `number` to `on` as the "GPIs" thread would.
    void SetOutput(uint32_t number, bool on)
    {
        Change(CGpi::kOutput, number, on ? 1 : 0);
        Run();
    }
    std::string Setting(CSerial_AdminItem& driver, const char* name)
    {
        std::string value;
        return driver.GetSettingText(name, value) ? value : "<none>";
    }

    std::shared_ptr<CaptureTransport> m_Transport;
    std::vector<std::unique_ptr<CSerial_AdminItem>> m_Drivers;
};

/// The drivers on one end of a socat pty pair; the test is the device on the other.
class CPtyDriverFixture : public CDriverFixture
{
protected:
    void SetUp() override
    {
        CDriverFixture::SetUp();
        if (!transport_test::SocatPair::IsInstalled())
            GTEST_SKIP() << "socat is not installed";
        m_Pair = std::make_unique<transport_test::SocatPair>();
        ASSERT_TRUE(m_Pair->Ready());
        m_Peer = ::open(m_Pair->Device(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_Peer, 0);
    }
    void TearDown() override
    {
        // Detached first: a write completing on the I/O thread must not reach a driver while
        // it is being destroyed.
        for (const std::unique_ptr<CSerial_AdminItem>& driver : m_Drivers)
            if (CSerial_Connection* transport = driver->GetTransport())
                transport->ReleaseAndDestroy();
        m_Drivers.clear();
        if (m_Serial)
            m_Serial->ReleaseAndDestroy();
        if (m_Peer >= 0)
            ::close(m_Peer);
        CDriverFixture::TearDown();
    }
    /// The driver on the pty with the port settings; on `serial` when given (a port on the
    /// pair's first device), else on a serial port made for it.
    template <class Driver>
    Driver& OnPty(const Settings& settings, const char* portSettings = "38400,E,8,1",
                  std::shared_ptr<CSerial_Connection> serial = nullptr)
    {
        auto driver = std::make_unique<Driver>();
        driver->SetDisplayName("PTY");
        CSerial_AdminAccess::Configuration(*driver) = &Document();
        CSerial_AdminAccess::ConfigurationRoot(*driver) = &Root();
        for (const auto& [name, value] : settings)
            driver->GetSettings().SetAttribute(name, value);
        m_Serial = serial ? std::move(serial) : CreateConnection(m_Pair->Device(0));
        m_Serial->UseIoContext(m_Io.Context());
        driver->AttachConnection(m_Serial);
        m_Serial->Open(portSettings);
        Settle();  // the line is open: what the settings load sends goes out
        driver->LoadSettings();
        Driver& made = *driver;
        m_Drivers.push_back(std::move(driver));
        return made;
    }
    /// Waits until the I/O thread has run what was posted to it so far (the port's set-up).
    void Settle()
    {
        std::promise<void> done;
        asio::post(m_Io.Context(), [&] { done.set_value(); });
        done.get_future().wait();
    }
    Bytes Read(size_t count) { return transport_test::ReadSome(m_Peer, count); }
    /// Nothing arrives for a while.
    bool Quiet() { return transport_test::ReadSome(m_Peer, 1, std::chrono::milliseconds(150)).empty(); }
    void Send(const Bytes& bytes) { ASSERT_EQ(::write(m_Peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    /// Runs the queues until `done` holds (bytes arrive on the I/O thread).
    bool WaitUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 500; ++i)
        {
            Run();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    /// A tick as the "Timer" thread gives it, under the item lock.
    static void Tick(CSerial_AdminItem& driver, uint32_t ms)
    {
        CxLockGuard hold(&driver.GetItemLock(), CxLockGuard::eLockWrite);
        driver.OnTick(ms);
    }

    transport_test::IoThread m_Io;
    std::unique_ptr<transport_test::SocatPair> m_Pair;
    std::shared_ptr<CSerial_Connection> m_Serial;
    int m_Peer = -1;
};

}  // namespace gpio_driver_test
