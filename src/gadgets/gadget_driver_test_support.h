#pragma once

// Test-only fixture of the serial gadget drivers (included only by *_test.cpp): the communication
// core running one I/O thread (deferred client requests are answered there), the hub's frames
// recorded as shapes, drivers made with their writes captured, and client requests dispatched as
// the gadget server dispatches a received tree.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/transport_test_support.h"
#include "core/read_write_lock.h"
#include "core/test_support.h"
#include "ember/ember_container.h"
#include "gadgets/reflect_hub.h"
#include "gadgets/reflect_test_support.h"

namespace gadget_driver_test {

using Bytes = std::vector<uint8_t>;
using Settings = std::map<std::string, std::string>;

class CGadgetDriverFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSerial_Admin::ResetForTesting();
        SSerial_AdminOptions options;
        options.ioThreads = 1;
        options.startTimerThread = false;
        options.startPortB = false;
        CSerial_Admin::Start(options);
        CReflectHub::ResetNumbersForTesting();
        m_Recorder = std::make_unique<reflect_test::CFrameRecorder>();
    }
    void TearDown() override
    {
        m_Drivers.clear();
        m_Recorder.reset();
        CSerial_Admin::Stop();
        CSerial_Admin::ResetForTesting();
    }

    /// A driver named "Box" with `settings`, its writes going to m_Transport; its settings loaded.
    template <class Driver>
    Driver& Make(const Settings& settings = {})
    {
        auto driver = std::make_unique<Driver>();
        driver->SetDisplayName("Box");
        for (const auto& [name, value] : settings)
            driver->GetSettings().SetAttribute(name, value);
        m_Transport = std::make_shared<transport_test::CaptureTransport>();
        driver->AttachConnection(m_Transport);
        driver->LoadSettings();
        Driver& made = *driver;
        m_Drivers.push_back(std::move(driver));
        return made;
    }
    /// Octets as the transport delivers them: under the item's lock.
    static void Feed(CSerial_AdminItem& driver, const Bytes& bytes)
    {
        CxLockGuard hold(&driver.GetItemLock(), CxLockGuard::eLockWrite);
        for (const uint8_t byte : bytes)
            driver.ReceiveByte(byte);
    }
    static void Tick(CSerial_AdminItem& driver, uint32_t ms)
    {
        CxLockGuard hold(&driver.GetItemLock(), CxLockGuard::eLockWrite);
        driver.OnTick(ms);
    }
    /// What the driver wrote since the last look, as "10 02 60".
    std::string Written()
    {
        const Bytes written = m_Transport->TakeJoined();
        return test_support::Hex(std::string(written.begin(), written.end()));
    }
    /// "10 02 60" as octets.
    static Bytes Octets(const std::string& hex)
    {
        const std::string octets = test_support::Bytes(hex);
        return Bytes(octets.begin(), octets.end());
    }

    /// A client's request: the element addressed to the target's node holds `children` (owned);
    /// dispatched as the gadget server dispatches a received tree. `parents`: the numbers of the
    /// nodes above the target's, root first.
    static void Request(CReflectTarget& target, std::vector<CEmber_Node*> children,
                        const std::vector<uint32_t>& parents = {})
    {
        auto tree = std::make_unique<CEmber_Sequence>(kEmberClassContext, 0);
        auto* node = new CGlow_Node(target.GetReflectNodeNumber());
        for (CEmber_Node* child : children)
            node->AddChild(child);
        CEmber_Node* top = node;
        for (auto parent = parents.rbegin(); parent != parents.rend(); ++parent)
        {
            auto* above = new CGlow_Node(*parent);
            above->AddChild(top);
            top = above;
        }
        tree->AddChild(top);
        CEmber_Sequence response(kEmberClassContext, 0);
        CReflectHub::DispatchReceived(std::move(tree), response);
        EXPECT_FALSE(response.HasChildren()) << "a driver answers on its own strand, not at once";
    }
    static CEmber_Node* Directory() { return new CGlow_Special(eeEmberField_GetDirectory); }
    /// CONTEXT number { children }.
    static CEmber_Node* Context(uint32_t number, std::vector<CEmber_Node*> children)
    {
        auto* node = new CGlow_Node(number);
        for (CEmber_Node* child : children)
            node->AddChild(child);
        return node;
    }
    /// PRIVATE number { APPLICATION 3 value }.
    static CEmber_Node* Value(uint32_t number, int32_t value)
    {
        auto* parameter = new CGlow_Parameter(number);
        parameter->AddIntegerValue(value);
        return parameter;
    }
    /// Waits (up to 15 s: the I/O thread may be slow to run under load) until every request
    /// handed to the driver's strand is answered (no holder left).
    static bool Settled()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (CReflectHub::GetLiveRequestCount() != 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::vector<std::string> Frames() { return m_Recorder->TakeShapes(); }

    std::unique_ptr<reflect_test::CFrameRecorder> m_Recorder;
    std::shared_ptr<transport_test::CaptureTransport> m_Transport;
    std::vector<std::unique_ptr<CSerial_AdminItem>> m_Drivers;
};

}  // namespace gadget_driver_test
