// CSerial_S101_Slave_GPIO: the GPIO boxes of the S101 bus (device type 1401). The box's digital
// inputs become a range of system GPIs ("Base-Inputs"), a range of system GPOs ("Base-Outputs")
// drives its outputs. Board variants 768..1023 wire their connectors in another order: a logical
// input or output number is translated to its bit position in the box's reports and images
// (MapGpioInput, MapGpioOutput). Analog outputs are published in the own Ember+ tree, and a
// client's value for one is sent to the box.
//
// Messages of the type:
//
//     a 10 bytes...            to box: output image, (outputs + 7) / 8 bytes
//     a 11                     to box: end of the (re)initialisation
//     a 12                     to box: asks for the layout and the analog values
//     a 13 n w0 w1             to box: analog output n := w (signed 16 bits)
//     a 90 ...                 from box: ignored
//     a 91 bytes...            from box: input levels, one bit per input
//     a 92 l o0 o1 i0 i1       from box: layout code, output and input counts
//     a 93 n w0 w1             from box: analog value of port n (low 7 bits)
//     a 94 n m0 m1 x0 x1 f0 f1 w0 w1 text   from box: analog layout: minimum, maximum, factor,
//                              value, format text
//
// SGpioBoxImages holds what the GPIO box and the MI3040 tally interface (s101_proxy_mpk.h) share:
// the two ranges, the 256-bit images and the change stamp of the outputs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "comm/s101/s101_slave.h"

/// The bit position of input `k` of a box of board `variant` with `inputCount` inputs.
uint32_t MapGpioInput(uint32_t variant, uint32_t inputCount, uint32_t k);
/// The bit position of output `k` of a box of board `variant` (may lie outside the image of
/// variants 768 and 769 for high output numbers: callers skip those).
uint32_t MapGpioOutput(uint32_t variant, uint32_t k);

/// Input and output images of a GPIO box and the GPI / GPO ranges behind them.
struct SGpioBoxImages
{
    static constexpr uint32_t kImageBits = 256;
    static constexpr uint32_t kLastNumber = 65535;

    int32_t gpiBase = -1;
    int32_t gpoBase = -1;
    uint32_t inputCount = 16;
    uint32_t outputCount = 16;
    /// The last level reported into each GPI (bit i = input i).
    std::array<uint8_t, kImageBits / 8> inputImage;
    /// The levels last sent to the box, at their mapped positions.
    std::array<uint8_t, kImageBits / 8> outputImage{};
    bool inputsInitialised = false;
    uint64_t outputStamp = ~uint64_t{0};

    SGpioBoxImages() { inputImage.fill(0xFF); }

    static bool InRange(int32_t base) { return base >= 0 && base <= static_cast<int32_t>(kLastNumber); }
    /// Bit `position` of `bytes` (count bytes); false beyond them.
    static bool TestBit(const uint8_t* bytes, size_t count, uint32_t position);
    static void PutBit(std::array<uint8_t, kImageBits / 8>& image, uint32_t position, bool on);

    /// An input report's data (`count` bytes): every input whose mapped bit is present and whose
    /// level is new (or every one before the first report) is queued as a GPI change in the input
    /// table with `name`. `limit` caps the inputs looked at.
    void ApplyInputs(const uint8_t* data, size_t count, uint32_t limit, const std::function<uint32_t(uint32_t)>& map,
                     const std::string& name);
    /// When the document's output generation moved: the levels of the GPO range into the output
    /// image at their mapped positions; true when a bit changed.
    bool CollectOutputs(CMatrix_Document& document, const std::function<uint32_t(uint32_t)>& map);
    /// a 10 followed by the image bytes the outputs need.
    std::vector<uint8_t> OutputMessage(uint8_t address) const;
    /// The counts clamped to 1..256.
    void ClampCounts();
    /// Output change stamp all ones, output image cleared.
    void ResetOutputs();
    /// "Initialized: <kind> - Inputs:  I%05d - I%05d" (or "Disabled") and the same for outputs.
    void TraceRanges(const std::string& bus, uint8_t address, const char* kind) const;
};

class CSerial_S101_Slave_GPIO : public CSerial_S101_Slave
{
public:
    /// Device type of the GPIO boxes.
    static constexpr uint16_t kDeviceType = 1401;
    /// Board variants whose connectors are translated.
    static constexpr uint32_t kFirstTranslatedVariant = 768;
    static constexpr uint32_t kLastTranslatedVariant = 1023;
    /// Node and parameter numbers of the analog outputs in the own Ember+ tree.
    static constexpr uint32_t kAnalogNode = 3;
    static constexpr uint32_t kAnalogParameterBase = 1000;
    static constexpr uint32_t kAnalogPorts = 128;

    /// Commands of the type.
    enum ECommand : uint8_t
    {
        eeOutputs = 0x10,
        eeInitialised = 0x11,
        eeLayoutRequest = 0x12,
        eeAnalogOutput = 0x13,
        eeIgnored = 0x90,
        eeInputs = 0x91,
        eeLayout = 0x92,
        eeAnalogValue = 0x93,
        eeAnalogLayout = 0x94,
    };

    CSerial_S101_Slave_GPIO(CSerial_S101_BusMaster* master, uint8_t address,
                            const s101::SIdentification& identification);

    void SetRedundancyState(uint8_t standby) override;
    void OnOnline() override { Reinitialize(); }
    void OnOffline() override { m_Box.inputsInitialised = false; }
    void Reinitialize() override;
    void Tick(uint32_t elapsedMs) override;
    bool HandleMessage(uint8_t address, const uint8_t* message, size_t length) override;
    /// After the base: contents asked for sends a 12; values set below node 3 send a 13 each.
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

    uint32_t GetBoardVariant() const { return m_BoardVariant; }
    int32_t GetLayoutCode() const { return m_LayoutCode; }
    const SGpioBoxImages& GetImages() const { return m_Box; }

private:
    void OnLayout(const uint8_t* message, size_t length);
    void OnAnalogLayout(const uint8_t* message, size_t length);
    void OnAnalogValue(const uint8_t* message, size_t length);
    /// Sends a 13 for every integer parameter 1000..1127 below the container, nodes followed.
    void SendAnalogValues(const CEmber_Container& container, int depth);

    int32_t m_LayoutCode = 0;
    uint32_t m_BoardVariant;
    SGpioBoxImages m_Box;
};
