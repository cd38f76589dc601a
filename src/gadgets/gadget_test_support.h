#pragma once

// Test-only helpers of the gadget tests (included only by *_test.cpp): a connector that records
// what the gadgets ask of it, and a tree on a configuration root on a fake clock.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/precise_clock.h"
#include "ember/ember_plus_glow.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"

namespace gadget_test {

/// Records every call as "Operation node/parameter value" (node: identifier; parameter: name).
class CRecordingConnector final : public IGadgetConnector
{
public:
    void RequestDirectory(CGadget* gadget) override { Note("Directory " + gadget->GetIdentifier()); }
    void RequestUnsubscribe(CGadget* gadget) override { Note("Unsubscribe " + gadget->GetIdentifier()); }
    void SubscribeParameter(CGadget* gadget, CGadget_Parameter* parameter) override
    {
        Note("Subscribe " + gadget->GetIdentifier() + "/" + parameter->GetName());
    }
    void UnsubscribeParameter(CGadget* gadget, CGadget_Parameter* parameter) override
    {
        Note("UnsubscribeParameter " + gadget->GetIdentifier() + "/" + parameter->GetName());
    }
    void SetBoolean(CGadget* gadget, CGadget_Parameter* parameter, bool value) override
    {
        Note("Boolean " + gadget->GetIdentifier() + "/" + parameter->GetName() + " " + (value ? "true" : "false"));
    }
    void SetInteger(CGadget* gadget, CGadget_Parameter* parameter, int64_t value) override
    {
        Note("Integer " + gadget->GetIdentifier() + "/" + parameter->GetName() + " " + std::to_string(value));
    }
    void SetReal(CGadget* gadget, CGadget_Parameter* parameter, double value) override
    {
        Note("Real " + gadget->GetIdentifier() + "/" + parameter->GetName() + " " + std::to_string(value));
    }
    void SetString(CGadget* gadget, CGadget_Parameter* parameter, const std::string& text) override
    {
        Note("String " + gadget->GetIdentifier() + "/" + parameter->GetName() + " " + text);
    }
    void WriteElement(std::shared_ptr<const SEmberPlus_Invocation> element) override
    {
        Note("Invoke " + std::to_string(element ? element->invocationId : -1));
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Invocations.push_back(std::move(element));
    }
    /// The invocations written since the last call.
    std::vector<std::shared_ptr<const SEmberPlus_Invocation>> TakeInvocations()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return std::exchange(m_Invocations, {});
    }

    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return std::exchange(m_Calls, {});
    }

private:
    void Note(std::string call)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Calls.push_back(std::move(call));
    }

    std::mutex m_Lock;
    std::vector<std::string> m_Calls;
    std::vector<std::shared_ptr<const SEmberPlus_Invocation>> m_Invocations;
};

/// A configuration root with its gadget tree on a fake clock: "Morvantis", the connector node
/// "Desk" (connector attached and online) and below it the device node "dev1".
class CGadgetTreeFixture : public ::testing::Test
{
protected:
    CGadgetTreeFixture()
    {
        m_Top = FindOrCreateGadget(m_Root, nullptr, "Desk");
        m_Top->AddConnector(&m_Connector);
        m_Top->SetConnectorOnline(&m_Connector, true);
        m_Device = m_Top->FindOrCreateChild(1, "dev1");
        m_Device->SetConnectorOnline(&m_Connector, true);
    }
    ~CGadgetTreeFixture() override { m_Root.SetGadgetTree(nullptr); }

    CGadget* RootGadget() { return GetRootGadget(m_Root); }
    /// A parameter of the device node, its gadget online.
    CGadget_Parameter* MakeParameter(uint32_t number, const std::string& name)
    {
        return m_Device->FindOrCreateParameter(static_cast<int32_t>(number), name);
    }

    ScopedFakeClock m_Clock;
    CMatrix m_Root;
    CRecordingConnector m_Connector;
    CGadget* m_Top = nullptr;
    CGadget* m_Device = nullptr;
};

}  // namespace gadget_test
