#pragma once

// Test-only fixture of the GPI interface and tally drivers (included only by *_test.cpp): the
// GPI fixture's document and queues, the communication side told of the configuration, and
// drivers made with their writes captured.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/dummy_transport.h"
#include "core/utility.h"
#include "timing/gpi_test_support.h"

namespace gpio_driver_test {

using Bytes = std::vector<uint8_t>;
using Settings = std::map<std::string, std::string>;

/// A transport that keeps every write.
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
    bool WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length) override { return Write(block.get(), length); }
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

}  // namespace gpio_driver_test
