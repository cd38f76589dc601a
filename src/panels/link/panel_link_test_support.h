#pragma once

// A simulated panel of the panel link for tests (test programs only): a scripted S101 device of
// type 1416 that answers status requests with its init report, records what the system sends it
// (setup, reinitialisation, picture uploads, render messages decoded to element lists) and
// sends key, encoder, RFID and module messages of its own when told to.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comm/s101/s101_message.h"
#include "comm/s101/s101_test_support.h"
#include "core/precise_clock.h"
#include "core/shared_resource.h"
#include "core/test_support.h"
#include "model/layer.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "panels/link/panel_link.h"
#include "panels/model/key_function.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_runtime_seam.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_runtime_services.h"
#include "panels/runtime/panel_runtime_test_support.h"

namespace panel_link_test {

using s101_test::Bytes;

/// One element of a flattened render tree, in buffer order.
struct SElement
{
    int depth = 0;           // 0: a child of the (unwritten) root
    uint16_t tag = 0;
    uint16_t type = 0;
    uint16_t flags = 0;
    Bytes payload;           // a node: subtree size, kind, value (as flattened)
    size_t index = 0;        // position in the list
    int parent = -1;         // index of the parent node, -1 for the root

    bool IsNode() const { return type == 0xCCCC; }
    /// A node's value: the RSN of a component node, the number of a value node.
    uint64_t NodeValue() const
    {
        uint64_t value = 0;
        if (payload.size() > 6)
            std::memcpy(&value, payload.data() + 6, std::min<size_t>(8, payload.size() - 6));
        return value;
    }
    /// The payload as a little-endian number (0 for an empty payload).
    int64_t Number() const
    {
        uint64_t value = 0;
        if (!payload.empty())
            std::memcpy(&value, payload.data(), std::min<size_t>(8, payload.size()));
        if (payload.size() == 4)
            return static_cast<int32_t>(value);
        return static_cast<int64_t>(value);
    }
    std::string Text() const
    {
        return payload.empty() ? std::string() : std::string(payload.begin(), payload.end() - 1);
    }
};

/// The elements of a flattened tree; empty and a failure when the sizes do not add up.
inline std::vector<SElement> DecodeTree(const uint8_t* data, size_t length)
{
    std::vector<SElement> elements;
    struct Open
    {
        size_t end;
        int index;
    };
    std::vector<Open> open;
    size_t at = 0;
    while (at < length)
    {
        while (!open.empty() && at >= open.back().end)
            open.pop_back();
        if (at + 10 > length)
        {
            ADD_FAILURE() << "a truncated element header at " << at;
            return {};
        }
        SElement e;
        const uint32_t size = s101::ReadU32(data + at);
        e.flags = s101::ReadU16(data + at + 4);
        e.tag = s101::ReadU16(data + at + 6);
        e.type = s101::ReadU16(data + at + 8);
        if (size < 10 || at + size > length)
        {
            ADD_FAILURE() << "an element of " << size << " bytes at " << at << " of " << length;
            return {};
        }
        e.payload.assign(data + at + 10, data + at + size);
        e.depth = static_cast<int>(open.size());
        e.parent = open.empty() ? -1 : open.back().index;
        e.index = elements.size();
        elements.push_back(e);
        if (e.IsNode())
        {
            const uint32_t subtree = e.payload.size() >= 4 ? s101::ReadU32(e.payload.data()) : 0;
            open.push_back({at + subtree, static_cast<int>(e.index)});
        }
        at += size;
    }
    return elements;
}

/// Replaces every "$x" of `text` by its value.
inline std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [name, value] : values)
        for (size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    return text;
}

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

/// A document as xmlbuilder2 is told to write it (JSON, tests/interop/xml_commands_corpus.js) and
/// the same document by hand; "$x" names are filled in from the values.
struct SCorpusCase
{
    const char* json;
    const char* xml;
};

/// Has xmlbuilder2 write every case and expects each written document to have the effects of the
/// hand-written one, and the hand-written one to have an effect; `effects` runs a document from
/// the same state each time and describes what it did.
template <class Effects>
void ExpectCorpusEffects(const std::vector<SCorpusCase>& cases,
                         const std::vector<std::pair<std::string, std::string>>& values, Effects&& effects)
{
    std::vector<std::string> lines;
    for (const SCorpusCase& c : cases)
        lines.push_back(Fill(c.json, values));
    const std::vector<std::string> written = test_support::AskNodeScript("xml_commands_corpus.js", lines);
    ASSERT_EQ(written.size(), lines.size());
    const std::string rest = effects(std::string());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const std::string xml = Fill(cases[i].xml, values);
        const std::string byHand = effects(xml);
        const std::vector<uint8_t> document = FromHex(written[i]);
        const std::string fromWriter = effects(std::string(document.begin(), document.end()));
        EXPECT_NE(byHand, rest) << xml << ": the hand-written document has an effect";
        EXPECT_EQ(fromWriter, byHand) << std::string(document.begin(), document.end());
    }
}

/// A decoded render message (a 52 tree).
struct SRender
{
    Bytes bytes;
    std::vector<SElement> elements;

    /// The first element of the tag (under `parent` when given); null when none.
    const SElement* Find(uint16_t tag, const SElement* parent = nullptr) const
    {
        for (const SElement& e : elements)
            if (e.tag == tag && (!parent || e.parent == static_cast<int>(parent->index)))
                return &e;
        return nullptr;
    }
    std::vector<const SElement*> FindAll(uint16_t tag) const
    {
        std::vector<const SElement*> found;
        for (const SElement& e : elements)
            if (e.tag == tag)
                found.push_back(&e);
        return found;
    }
    /// The tags of the node's direct children, in order.
    std::vector<uint16_t> ChildTags(const SElement& node) const
    {
        std::vector<uint16_t> tags;
        for (const SElement& e : elements)
            if (e.parent == static_cast<int>(node.index))
                tags.push_back(e.tag);
        return tags;
    }
    /// The key node of a slot (the 0x1001 node holding 0x2102 = slot); null when none.
    const SElement* KeyNode(int32_t slot) const
    {
        for (const SElement& e : elements)
            if (e.tag == 0x2102 && e.parent >= 0 && elements[static_cast<size_t>(e.parent)].tag == 0x1001 &&
                e.Number() == slot)
                return &elements[static_cast<size_t>(e.parent)];
        return nullptr;
    }
};

inline SRender DecodeRender(const Bytes& message)
{
    SRender render;
    render.bytes = message;
    if (message.size() >= 2)
        render.elements = DecodeTree(message.data() + 2, message.size() - 2);
    return render;
}

class SimulatedPanel
{
public:
    struct SConfig
    {
        uint8_t address = 7;
        uint16_t panelId = 1;
        uint16_t version = 0x0300;
        /// Empty: a software panel that asks for a GUID.
        Bytes hardwareAddress = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        uint16_t pictureSlots = 128;
        uint16_t keys = 17;
        /// Answers status requests with the init report.
        bool answerStatus = true;
    };

    SimulatedPanel() : SimulatedPanel(SConfig{}) {}
    explicit SimulatedPanel(SConfig config) : m_Config(config), m_Device(DeviceConfig(config))
    {
        m_Device.SetCommandHandler([this](const Bytes& m, Bytes& out) { OnCommand(m, out); });
    }

    s101_test::ScriptedDevice& Device() { return m_Device; }
    uint8_t Address() const { return m_Config.address; }

    // ---- what the panel sends -------------------------------------------------------------------
    void Press(uint8_t key) { m_Device.QueueUnasked({m_Config.address, 0xC0, key}); }
    void Release(uint8_t key) { m_Device.QueueUnasked({m_Config.address, 0xC0, static_cast<uint8_t>(key | 0x80)}); }
    void Send(const Bytes& message) { m_Device.QueueUnasked(message); }

    // ---- what the panel received ------------------------------------------------------------------
    std::vector<SRender> Renders() const
    {
        std::lock_guard hold(m_Lock);
        return m_Renders;
    }
    size_t RenderCount() const
    {
        std::lock_guard hold(m_Lock);
        return m_Renders.size();
    }
    /// Messages of that command, in order.
    std::vector<Bytes> Received(uint8_t command) const
    {
        std::lock_guard hold(m_Lock);
        std::vector<Bytes> found;
        for (const Bytes& m : m_Received)
            if (m.size() >= 2 && m[1] == command)
                found.push_back(m);
        return found;
    }
    int StatusRequests() const
    {
        std::lock_guard hold(m_Lock);
        return m_StatusRequests;
    }
    void SetAnswerStatus(bool answer)
    {
        std::lock_guard hold(m_Lock);
        m_Config.answerStatus = answer;
    }
    void Clear()
    {
        std::lock_guard hold(m_Lock);
        m_Renders.clear();
        m_Received.clear();
    }

    Bytes InitReport() const
    {
        Bytes m = {m_Config.address, 0x90};
        s101::PutU16(m, m_Config.pictureSlots);
        s101::PutU16(m, m_Config.keys);
        s101::PutU16(m, 0x1234);
        m.push_back(0x56);
        return m;
    }

private:
    static s101_test::ScriptedDevice::SConfig DeviceConfig(const SConfig& config)
    {
        s101_test::ScriptedDevice::SConfig device;
        device.address = config.address;
        device.deviceNumber = config.panelId;
        device.deviceType = 1416;
        device.version = config.version;
        device.name = "Simulated Panel";
        device.hardwareAddress = config.hardwareAddress;
        return device;
    }

    void OnCommand(const Bytes& m, Bytes& out)
    {
        std::lock_guard hold(m_Lock);
        m_Received.push_back(m);
        if (m[1] == 0x10)
        {
            ++m_StatusRequests;
            if (m_Config.answerStatus)
            {
                const Bytes frame = s101_test::Frame(InitReport());
                out.insert(out.end(), frame.begin(), frame.end());
            }
        }
        else if (m[1] == 0x52)
            m_Renders.push_back(DecodeRender(m));
    }

    SConfig m_Config;
    s101_test::ScriptedDevice m_Device;
    mutable std::mutex m_Lock;
    int m_StatusRequests = 0;
    std::vector<Bytes> m_Received;
    std::vector<SRender> m_Renders;
};


/// The panel resources folder of a test, given back afterwards.
class ScopedResourceFolder
{
public:
    ScopedResourceFolder() : m_Previous(CxSharedResource::GetFolder()) { CxSharedResource::SetFolder(m_Folder.Path()); }
    ~ScopedResourceFolder() { CxSharedResource::SetFolder(m_Previous); }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream(m_Folder.Path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    test_support::TempFolder m_Folder{"panel-link-resources"};
    std::filesystem::path m_Previous;
};

/// A bus master on a fake clock with a simulated panel behind it, in a configuration with a
/// "Video" layer of sources and targets and panels whose run-time contexts are made on demand.
class PanelLinkFixture : public s101_test::S101Fixture
{
protected:
    using Link = CSerial_S101_Slave_tqzPanel;

    void SetUp() override
    {
        s101_test::S101Fixture::SetUp();
        m_PreviousContext = SetPanelContextServices(PanelRuntimeContextServices());
    }
    void TearDown() override
    {
        m_Master.reset();
        CSerial_Admin::OnConfigurationClosed(&Document());
        CPanel_Context::DeleteAllContexts();
        SetPanelContextServices(m_PreviousContext);
        s101_test::S101Fixture::TearDown();
    }

    /// The layer with `count` sources "In n" and targets "Out n".
    void MakeLayer(int count)
    {
        m_Layer = new CmLayer(&Root().GetCommissioner());
        m_Layer->SetName("Video");
        m_Layer->SetTargetCount(count);
        m_Layer->SetSourceCount(count);
        m_Layer->ResizeSlots();
        Root().SetLayerCount(1);
        Root().GetLayers().SetAt(0, m_Layer);
        for (int i = 0; i < count; ++i)
        {
            m_Sources.push_back(MakeSignal("In " + std::to_string(i + 1), false, i));
            m_Targets.push_back(MakeSignal("Out " + std::to_string(i + 1), true, i));
        }
    }
    CmSignal* MakeSignal(const std::string& name, bool target, int slot)
    {
        return panel_runtime_test::AddLayerSignal(Root(), m_Layer, name, target, slot);
    }
    /// The model's state after the engine switched `source` onto `target`.
    static void Connect(CmSignal* target, CmSignal* source)
    {
        target->GetState()->SetSource(nullptr, source);
        target->GetState()->SetUpstreamSource(nullptr, source);
    }
    /// A panel of one page whose `slots` key slots lie in a row inside its area.
    CPanel* MakePanel(int32_t number, const std::string& name, int32_t slots = 8)
    {
        CPanel* panel = CPanel::CreateNew(&Root().GetCommissioner());
        Root().GetPanels().AddTail(panel);
        panel->SetPanelNumber(number);
        panel->SetName(name);
        panel->SetPageCount(1);
        for (int32_t i = 0; i < slots; ++i)
            panel->GetItem(i)->SetRect(SPanelRect{40 + 44 * (i % 20), 40 + 44 * (i / 20), 80 + 44 * (i % 20),
                                                  80 + 44 * (i / 20)});
        panel->UpdateLayout(false);
        return panel;
    }
    static CPanel_Button* SetKey(CPanel* panel, int32_t slot, int32_t function, CMatrix_Component* attachment = nullptr)
    {
        CPanel_Button* key = panel->GetItem(slot)->GetOrCreateKey(0);
        key->SetFunction(function);
        if (attachment)
            key->SetAttachedComponent(attachment);
        return key;
    }
    /// The master with the configuration and the simulated panel identified and bound (3 s).
    Link* StartLink()
    {
        MakeMaster();
        AttachConfiguration();
        Run(3000, &m_Device.Device());
        return dynamic_cast<Link*>(m_Master->GetSlave(m_Device.Address()));
    }
    /// Ticks of 10 ms with the fake clock moving.
    void Advance(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 10)
        {
            m_Clock.Advance(10);
            Tick(10, &m_Device.Device());
        }
    }
    /// Ticks until the simulated panel received one more render message (at most 1 s).
    bool NextRender(size_t& seen)
    {
        const bool got = Run(1000, &m_Device.Device(), [&] { return m_Device.RenderCount() > seen; });
        seen = m_Device.RenderCount();
        return got;
    }

    ScopedFakeClock m_Clock;
    SPanelContextServices m_PreviousContext;
    CmLayer* m_Layer = nullptr;
    std::vector<CmSignal*> m_Sources;
    std::vector<CmSignal*> m_Targets;
    SimulatedPanel m_Device;
};

}  // namespace panel_link_test
