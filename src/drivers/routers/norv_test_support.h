#pragma once

// Test-only helpers of the Norv MNOPL driver tests (included only by *_test.cpp): frame
// builders, the driver on a configuration with an "Audio" layer of four targets and four sources
// and its writes captured, and the tree frames it publishes as compact shapes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/app_test_support.h"
#include "core/test_support.h"
#include "drivers/routers/norv_mnopl.h"
#include "drivers/routers/router_driver_test_support.h"
#include "gadgets/reflect_test_support.h"

namespace norv_test {

using Bytes = std::vector<uint8_t>;
using Driver = router_driver_test::Recording<CSerial_XSwitch_Norv_Mnopl>;

inline Bytes Frame(uint16_t code, uint8_t kind, uint16_t word, const Bytes& payload, uint8_t sender = 0)
{
    Bytes frame = norv::NewFrame(code, kind, word, sender, payload.size());
    std::copy(payload.begin(), payload.end(), frame.begin() + 8);
    return frame;
}

inline Bytes Longs(const std::vector<uint32_t>& values)
{
    Bytes bytes(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i)
        norv::PutLong(bytes.data() + 4 * i, values[i]);
    return bytes;
}

/// A parameter frame: the item address, then the value bytes.
inline Bytes Parameter(uint16_t code, uint8_t kind, uint32_t address, const Bytes& value, uint16_t word = 0)
{
    Bytes payload = Longs({address});
    payload.insert(payload.end(), value.begin(), value.end());
    return Frame(code, kind, word, payload);
}

inline uint16_t CodeOf(const Bytes& frame) { return norv::ReadWord(frame.data()); }

/// The log-on answer: sender byte, server and router flags.
inline Bytes LogOnAnswer(uint8_t sender, bool server, bool router)
{
    Bytes payload(48, 0);
    payload[45 - 8] = sender;
    payload[46 - 8] = server ? 1 : 0;
    payload[47 - 8] = router ? 1 : 0;
    return Frame(norv::kCodeLogOn, norv::eeNorvKind_Notify, 0, payload);
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A frame shape without the driver's own node: "C<n>{...}" of the registration taken off.
inline std::string Inner(const std::string& shape)
{
    const size_t open = shape.find('{');
    if (open == std::string::npos || shape.back() != '}')
        return shape;
    return shape.substr(open + 1, shape.size() - open - 2);
}

class NorvDriverTest : public router_driver_test::DriverFixture<Driver>
{
protected:
    NorvDriverTest()
    {
        layer = MakeLayer("Audio", 8);
        for (int i = 0; i < 4; ++i)
        {
            MakeTarget("T" + std::to_string(i + 1), layer);
            MakeSource("S" + std::to_string(i + 1), layer);
        }
    }
    ~NorvDriverTest() override { driver.reset(); }
    Driver& Attach(const router_driver_test::Settings& settings = {})
    {
        Driver& d = AttachDriver("Nova", {layer}, settings);
        d.LoadSettings();
        return d;
    }
    std::filesystem::path MappingFile(const std::string& name = "Norv-Nova73.ini")
    {
        return m_Folder.Path() / "Mapping" / name;
    }
    void WriteMapping(const std::string& text)
    {
        std::filesystem::create_directories(MappingFile().parent_path());
        std::ofstream(MappingFile()) << text;
    }
    void Tick(uint32_t ms) { driver->OnTick(ms); }
    /// Logs on as active and answers with an item list in one frame.
    void GoActive(const std::vector<uint32_t>& items, uint8_t oid = 1, uint8_t sender = 0x11)
    {
        Tick(1);  // the running latch is set before the log-on, as on a real link
        driver->Feed(LogOnAnswer(sender, true, true));
        driver->Feed(Frame(norv::kCodeSubscribe, norv::eeNorvKind_Reply, 0, {}));  // holds nothing yet
        driver->Feed(Frame(norv::kCodeItemList, norv::eeNorvKind_Reply, 0, Longs(items), oid));
    }
    /// Active with the items, the devices loaded, the tree target registered, the writes and
    /// publications so far taken.
    void Ready(const std::vector<uint32_t>& items)
    {
        GoActive(items, 1, 0);
        Tick(10);
        transport->Take();
        frames.TakeShapes();
    }
    /// The tree frames published since the last call, without the driver's node.
    std::vector<std::string> Published()
    {
        std::vector<std::string> shapes = frames.TakeShapes();
        for (std::string& shape : shapes)
            shape = Inner(shape);
        return shapes;
    }
    /// The answer to a request at the driver's node.
    std::string Ask(std::vector<CEmber_Node*> children) { return reflect_test::Answer(*driver, std::move(children)); }

    CmLayer* layer = nullptr;
    reflect_test::CFrameRecorder frames;

private:
    test_support::TempFolder m_Folder{"norv-driver"};
    app_test::ScopedEnv m_Home{"MORVANTIS_HOME", m_Folder.Path().string()};
};

}  // namespace norv_test
