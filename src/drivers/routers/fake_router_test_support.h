#pragma once

// Test-only: a router interface that records the calls it gets, in order, and answers as the
// test configures it. Included only by *_test.cpp.

#include <string>
#include <vector>

#include "drivers/routers/router_interface.h"

namespace router_test {

class FakeRouter : public CInterface_XSwitch
{
public:
    struct Call
    {
        enum Kind
        {
            Begin,
            Connect,
            Execute
        } kind;
        CmSignal* target = nullptr;
        CmSignal* source = nullptr;
        friend bool operator==(const Call&, const Call&) = default;
    };

    explicit FakeRouter(std::string name = "fake") : m_Name(std::move(name)) {}

    void AddRef() override { ++m_References; }
    void Release() override { --m_References; }
    void BeginSalvo() override { m_Calls.push_back({Call::Begin}); }
    bool Connect(CmSignal* target, CmSignal* source) override
    {
        m_Calls.push_back({Call::Connect, target, source});
        return m_Takes;
    }
    void ExecuteSalvo() override { m_Calls.push_back({Call::Execute}); }
    int32_t RouterFitFor(CmSignal* target, CmSignal* source) override
    {
        m_FitAsked.push_back({Call::Connect, target, source});
        return m_Fit;
    }

    /// What Connect answers (default: taken).
    void SetTakes(bool takes) { m_Takes = takes; }
    /// What RouterFitFor answers (default: kFitSkip).
    void SetFit(int32_t fit) { m_Fit = fit; }

    const std::string& GetName() const { return m_Name; }
    const std::vector<Call>& GetCalls() const { return m_Calls; }
    /// The pairs of the Connect calls, in order.
    std::vector<std::pair<CmSignal*, CmSignal*>> GetConnects() const
    {
        std::vector<std::pair<CmSignal*, CmSignal*>> pairs;
        for (const Call& call : m_Calls)
            if (call.kind == Call::Connect)
                pairs.emplace_back(call.target, call.source);
        return pairs;
    }
    /// The pairs RouterFitFor was asked about.
    const std::vector<Call>& GetFitQuestions() const { return m_FitAsked; }
    int GetReferences() const { return m_References; }
    void ClearCalls()
    {
        m_Calls.clear();
        m_FitAsked.clear();
    }

private:
    std::string m_Name;
    std::vector<Call> m_Calls;
    std::vector<Call> m_FitAsked;
    bool m_Takes = true;
    int32_t m_Fit = kFitSkip;
    int m_References = 0;
};

/// Registers a fake router for a test's scope and unregisters it at the end.
class ScopedRouterRegistration
{
public:
    explicit ScopedRouterRegistration(CInterface_XSwitch* router) : m_pRouter(router)
    {
        RegisterRouterInterface(router);
    }
    ~ScopedRouterRegistration() { UnregisterRouterInterface(m_pRouter); }
    ScopedRouterRegistration(const ScopedRouterRegistration&) = delete;
    ScopedRouterRegistration& operator=(const ScopedRouterRegistration&) = delete;

private:
    CInterface_XSwitch* m_pRouter;
};

}  // namespace router_test
