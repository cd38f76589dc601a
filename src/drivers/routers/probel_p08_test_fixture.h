#pragma once

// Test-only: the SW-P-08 driver on a configuration of the connect-engine fixture, with a
// capturing transport and frame helpers. Included only by the driver's test files.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/communication_service.h"
#include "comm/dle_frame.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/probel_p08.h"
#include "drivers/routers/router_driver_test_support.h"
#include "engine/connect_test_fixture.h"
#include "model/layer.h"
#include "model/signal.h"

namespace p08_test {

using Bytes = router_driver_test::Bytes;
using SReport = router_driver_test::SReport;
using Driver = router_driver_test::Recording<CSerial_XSwitch_probel_P08>;
using Settings = router_driver_test::Settings;
using P08 = CSerial_XSwitch_probel_P08;

inline Bytes Ack() { return {0x10, 0x06}; }
inline Bytes Nak() { return {0x10, 0x15}; }

/// The data of each written frame; ACK and NAK pairs as they are.
inline std::vector<Bytes> FramesOf(const std::vector<Bytes>& writes)
{
    std::vector<Bytes> frames;
    for (const Bytes& write : writes)
    {
        if (write == Ack() || write == Nak())
        {
            frames.push_back(write);
            continue;
        }
        dle_frame::Decoder decoder;
        for (const uint8_t b : write)
            if (decoder.Push(b) == dle_frame::Decoder::Event::Frame)
                frames.emplace_back(decoder.Data().begin(), decoder.Data().end());
    }
    return frames;
}

/// Frames without the ACK and NAK pairs.
inline std::vector<Bytes> MessagesOf(const std::vector<Bytes>& writes)
{
    std::vector<Bytes> messages;
    for (Bytes& frame : FramesOf(writes))
        if (frame != Ack() && frame != Nak())
            messages.push_back(std::move(frame));
    return messages;
}

/// A configuration with a layer "M0" (T1.., S1..) bound to matrix 0; the driver "P08" on it
/// (the SW-P-08 driver or one of its variants).
template <class D>
class P08FixtureOf : public router_driver_test::DriverFixture<D>
{
protected:
    using Base = router_driver_test::DriverFixture<D>;

    /// A layer with `targets` targets "<prefix>T1".. and `sources` sources "<prefix>S1"..
    CmLayer* AddLayer(const std::string& name, int targets, int sources, const std::string& prefix = "")
    {
        CmLayer* layer = this->MakeLayer(name, std::max(targets, sources));
        layer->SetTargetCount(targets);
        layer->SetSourceCount(sources);
        layer->ResizeSlots();
        std::vector<CmSignal*> t, s;
        for (int i = 0; i < targets; ++i)
            t.push_back(this->MakeTarget(prefix + "T" + std::to_string(i + 1), layer));
        for (int i = 0; i < sources; ++i)
            s.push_back(this->MakeSource(prefix + "S" + std::to_string(i + 1), layer));
        layerTargets[layer] = t;
        layerSources[layer] = s;
        return layer;
    }

    /// The running driver with matrix 0 bound to `layer` (and the extra settings), attached to
    /// an open capturing transport.
    D& Make(CmLayer* layer, const Settings& extra = {})
    {
        this->AttachDriver("P08", {layer}, extra).LoadSettings();
        return *this->driver;
    }

    /// A status answer from the active card, then a tick: replies OK, running, options read.
    void Establish()
    {
        this->driver->Feed(dle_frame::Encode(Bytes{0x09, 0x02}));
        this->driver->OnTick(0);
        ASSERT_TRUE(this->driver->IsRunning());
        this->transport->Take();
    }

    /// Feeds a frame of the data.
    void Receive(const Bytes& data) { this->driver->Feed(dle_frame::Encode(data)); }
    /// The messages written since the last call.
    std::vector<Bytes> Sent() { return MessagesOf(this->transport->Take()); }

    CmSignal* Target(CmLayer* layer, int index) { return layerTargets[layer].at(index); }
    CmSignal* Source(CmLayer* layer, int index) { return layerSources[layer].at(index); }

    std::map<CmLayer*, std::vector<CmSignal*>> layerTargets;
    std::map<CmLayer*, std::vector<CmSignal*>> layerSources;
};

using P08Fixture = P08FixtureOf<Driver>;

}  // namespace p08_test
