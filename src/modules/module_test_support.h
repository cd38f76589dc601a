#pragma once

// Test-only fixture of the logic-module tests (included only by *_test.cpp): the GPI fixture's
// published document, manual queues and real GPIs on a fake clock, with a request sink that
// records the connects the modules ask for, a layer of targets and sources, views, and the
// connect engine's offer of a request to the modules.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document/document_test_support.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "gadgets/gadget_test_support.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "modules/module.h"
#include "modules/module_services.h"
#include "timing/gpi_test_support.h"

namespace module_test {

/// One connect a module asked for.
struct SConnect
{
    CMatrix_Component* requester = nullptr;
    CmSignal* target = nullptr;
    CmSignal* source = nullptr;
    int32_t low = -1;
    int32_t high = -1;
    uint32_t flags = 0;
    bool disconnect = false;

    uint64_t Mask() const { return uint64_t{static_cast<uint32_t>(high)} << 32 | static_cast<uint32_t>(low); }
};

class CRecordingSink : public IRequestSink
{
public:
    void QueueConnectRequest(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*) override
    {
        Record({r, t, s, -1, -1, 0});
    }
    void QueueConnectRequestEx(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t a,
                               int32_t b, uint32_t flags, const std::string&) override
    {
        Record({r, t, s, a, b, flags});
    }
    void QueueDisconnectRequest(CMatrix_Component* r, CmSignal* t, CmSignal* s, CxTicket_Connect*, int32_t a,
                                int32_t b) override
    {
        Record({r, t, s, a, b, 0, true});
    }
    void PostInformationLine(const std::string& line) override
    {
        std::lock_guard lock(m_Lock);
        m_Lines.push_back(line);
    }

    /// The daily log lines posted so far, joined.
    std::string Lines()
    {
        std::lock_guard lock(m_Lock);
        std::string text;
        for (const std::string& line : m_Lines)
            text += line + "\n";
        return text;
    }
    /// The connects recorded so far, kept.
    std::vector<SConnect> Peek()
    {
        std::lock_guard lock(m_Lock);
        return m_Connects;
    }
    std::vector<SConnect> Take()
    {
        std::lock_guard lock(m_Lock);
        return std::exchange(m_Connects, {});
    }

private:
    void Record(const SConnect& connect)
    {
        std::lock_guard lock(m_Lock);
        m_Connects.push_back(connect);
    }
    std::mutex m_Lock;
    std::vector<SConnect> m_Connects;
    std::vector<std::string> m_Lines;
};

/// "target <- source" of the recorded connects.
inline std::vector<std::string> Names(const std::vector<SConnect>& connects)
{
    std::vector<std::string> names;
    for (const SConnect& c : connects)
        names.push_back((c.target ? c.target->GetName() : "-") + " <- " + (c.source ? c.source->GetName() : "-"));
    return names;
}

/// The integer values sent through the connector below the device "mixer", as "name value".
inline std::vector<std::string> IntegerSends(gadget_test::CRecordingConnector& connector)
{
    std::vector<std::string> sent;
    for (const std::string& call : connector.Take())
        if (const size_t at = call.find("mixer/"); call.rfind("Integer ", 0) == 0 && at != std::string::npos)
            sent.push_back(call.substr(at + 6));
    return sent;
}

class CModuleFixture : public gpi_test::CGpiFixture
{
protected:
    void SetUp() override
    {
        CGpiFixture::SetUp();
        m_PreviousSink = SetRequestSink(&m_Sink);
        m_PreviousHooks = GetEngineHooks();
        InstallModuleServices();
        CMatrix& root = Root();
        root.SetLayerCount(1);
        m_Layer = new CmLayer(Commissioner());
        m_Layer->SetName("Video");
        m_Layer->SetTargetCount(16);
        m_Layer->SetSourceCount(16);
        m_Layer->ResizeSlots();
        root.GetLayers().SetAt(0, m_Layer);
    }
    void TearDown() override
    {
        SetEngineHooks(m_PreviousHooks);
        SetRequestSink(m_PreviousSink);
        CGpiFixture::TearDown();
    }

    CmSignal* Target(const std::string& name)
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName(name);
        signal->SetTargetLayer(m_Layer, m_NextTarget++);
        Root().GetSignals().Add(signal);
        return signal;
    }
    CmSignal* Source(const std::string& name)
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName(name);
        signal->SetSourceIndex(m_Layer, m_NextSource++);
        Root().GetSignals().Add(signal);
        return signal;
    }
    /// A view of the configuration with the sources on its first edge and the targets on its
    /// second.
    CMatrix_ViewInformation* View(const std::vector<CmSignal*>& sources, const std::vector<CmSignal*>& targets)
    {
        auto* view = new CMatrix_ViewInformation(m_Layer, static_cast<int>(sources.size()),
                                                 static_cast<int>(targets.size()));
        Root().GetViews().AddTail(view);
        for (size_t i = 0; i < sources.size(); ++i)
            view->SetSource(static_cast<int>(i), sources[i]);
        for (size_t i = 0; i < targets.size(); ++i)
            view->SetTarget(static_cast<int>(i), targets[i]);
        return view;
    }
    /// A module of the configuration's module list (the root deletes it).
    template <class T>
    T* AddModule(const std::string& name)
    {
        auto* module = new T(Commissioner());
        module->SetName(name);
        Root().GetModules().AddTail(module);
        return module;
    }
    /// The target switched to the source in the model as the engine applies a connect and the
    /// router reports it (the connect stamps the target's last switch time).
    void Switch(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(GetPreciseTime());
        target->GetState()->ApplyConnect(&ticket, source, source);
        target->GetState()->SetSource(&ticket, source);
    }
    /// The engine's offer of a connect to the modules referring to its target, then its source.
    bool Offer(CmSignal* target, CmSignal* source, uint64_t mask = kAllSlots, uint32_t flags = 0)
    {
        CQueued_ConnectOutbound request;
        request.SetTarget(target);
        request.SetSource(source);
        request.SetSlotMask(mask);
        request.SetFlags(flags);
        request.SetRequestTime(GetPreciseTime());
        return IsRequestDeferredByModules(target, &request) || IsRequestDeferredByModules(source, &request);
    }

    /// The gadget "Desk" with `connector` attached and its device "mixer", both online.
    CGadget* OnlineMixer(gadget_test::CRecordingConnector& connector)
    {
        CGadget* desk = FindOrCreateGadget(Root(), nullptr, "Desk");
        desk->AddConnector(&connector);
        desk->SetConnectorOnline(&connector, true);
        CGadget* mixer = desk->FindOrCreateChild(1, "mixer");
        mixer->SetConnectorOnline(&connector, true);
        return mixer;
    }
    /// The configuration saved as `file`, closed and opened again, as after a restart.
    bool Reload(const std::string& file)
    {
        const std::filesystem::path path = m_Folder.Path() / file;
        return Document().SaveToFile(path) &&
               Document().OnCloseDocument() == CMatrix_Document::ECloseResult::Closed && Document().OnOpenDocument(path);
    }

    CRecordingSink m_Sink;
    IRequestSink* m_PreviousSink = nullptr;
    SEngineHooks m_PreviousHooks;
    CmLayer* m_Layer = nullptr;
    int m_NextTarget = 0;
    int m_NextSource = 0;
};

}  // namespace module_test
