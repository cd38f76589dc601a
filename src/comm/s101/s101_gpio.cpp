/*
 * Ties a GPIO box on the bus to the document's GPI and GPO numbers and its analog ports to the
 * Ember tree. An input report runs from HandleMessage to ApplyInputs, which translates bit
 * positions and queues the levels that changed. In the other direction Tick lets CollectOutputs
 * compare the document with the output image and sends the image when it differs. Both share the
 * bases, counts and images in m_Box, which Reinitialize must prepare first. Analog reports are
 * published as nodes, and client values return through HandleReflectRequest.
 */
#include "comm/s101/s101_gpio.h"

#include <algorithm>
#include <cstdio>

#include "comm/s101/s101_bus_master.h"
#include "core/trace.h"
#include "document/gpio_state.h"
#include "document/matrix_document.h"
#include "ember/ember_container.h"

namespace s101_gpio_detail {

// Position tables of the variants 768 and 769, by the low five bits of the number.
constexpr uint8_t kInputTable[32] = {11, 3,  10, 2,  9,  1,  8,  0,  12, 4,  13, 5,  14, 6,  15, 7,
                                     23, 31, 22, 30, 21, 29, 20, 28, 16, 24, 17, 25, 18, 26, 19, 27};
// Every value from 0 to 31 occurs once, so no two outputs within a block of 32 share a bit. An
// edit must keep that.
constexpr uint8_t kOutputTable[32] = {12, 4,  13, 5,  14, 6,  15, 7,  11, 3,  10, 2,  9,  1,  8,  0,
                                      16, 24, 17, 25, 18, 26, 19, 27, 23, 31, 22, 30, 21, 29, 20, 28};

/// A nibble of a number with bit 0x10 set counts backwards; bit 0x20 swaps the 16-blocks.
uint32_t MirrorHalves(uint32_t k)
{
    // The reversal must come before the swap, while bit 0x10 still has its incoming value. 0x30
    // becomes 0x3F and then 0x2F, and 0x20 becomes 0x30; swapping first would reverse the other
    // block.
    if (k & 0x10)
        k = (k & ~0xFu) | (15 - (k & 0xF));
    if (k & 0x20)
        k ^= 0x10;
    return k;
}

// Both limits belong to the range. Variants below or above it, such as 767 and 1024, are wired
// straight.
bool IsTranslated(uint32_t variant)
{
    return variant >= CSerial_S101_Slave_GPIO::kFirstTranslatedVariant &&
           variant <= CSerial_S101_Slave_GPIO::kLastTranslatedVariant;
}

/// Board variants 768 and 769.
bool IsFirstBoard(uint32_t variant)
{
    return variant == 768 || variant == 769;
}

// Runs during static initialisation, so the driver is known before main as long as this object
// file is linked in. The comma operator drops the result of the call and gives the constant its
// value.
const bool g_GpioRegistered = (RegisterS101SlaveType(CSerial_S101_Slave_GPIO::kDeviceType,
                                                     CSerial_S101_Slave_GPIO::kDeviceType,
                                                     [](CSerial_S101_BusMaster* master, uint8_t address,
                                                        const s101::SIdentification& identification) {
                                                         return std::make_unique<CSerial_S101_Slave_GPIO>(
                                                             master, address, identification);
                                                     }),
                               true);

}  // namespace s101_gpio_detail

// Returns the bit of the report that holds input k. The result depends on the input count as well,
// because boards with more than 32 inputs send their 32-blocks swapped.
uint32_t MapGpioInput(uint32_t variant, uint32_t inputCount, uint32_t k)
{
    using namespace s101_gpio_detail;
    if (!IsTranslated(variant))
        return k;
    if (IsFirstBoard(variant))
    {
        if (inputCount > 32)
        {
            // Only the lower half is reversed before the lookup. Input 0 becomes 31, the table
            // gives 27 and the swap gives 59; input 40 keeps its number, gives 32 + 12 = 44 and
            // ends at 12.
            if (k < 32)
                k = 31 - k;
            return ((k & ~0x1Fu) + kInputTable[k & 0x1F]) ^ 0x20;
        }
        return (k & ~0x1Fu) + kInputTable[k & 0x1F];
    }
    // The swap comes before the mirroring, which looks at bit 0x20 itself. Input 0 of 64 goes to
    // 32 and then to 48; with 16 inputs it stays 0.
    if (inputCount > 32)
        k ^= 0x20;
    return MirrorHalves(k);
}

// Returns the bit of the output image for output k. Callers must allow for a result outside the
// image and skip that output.
uint32_t MapGpioOutput(uint32_t variant, uint32_t k)
{
    using namespace s101_gpio_detail;
    if (!IsTranslated(variant))
        return k;
    if (IsFirstBoard(variant))
    {
        if (k >= 32)
        {
            // From 32 on the numbers run backwards: 32 becomes 63, whose table entry is 28, so the
            // position is 32 + 28 = 60.
            if (k > 95)
                return UINT32_MAX;  // 95 - k would be negative: no position in the image
            k = 95 - k;
        }
        return (k & ~0x1Fu) + kOutputTable[k & 0x1F];
    }
    // The exclusive-or swaps the two bytes of each 16-block: output 0 goes to bit 8, and output 16
    // goes to 24 and is then mirrored to 23.
    return MirrorHalves(k ^ 8);
}

// ---- the images -----------------------------------------------------------------------------------

bool SGpioBoxImages::TestBit(const uint8_t* bytes, size_t count, uint32_t position)
{
    // Bit 0 is the lowest bit of the first byte, so position 48 is bit 0 of byte 6. The length is
    // tested before the read, and a position past the end counts as off.
    return position / 8 < count && (bytes[position / 8] >> (position % 8) & 1) != 0;
}

void SGpioBoxImages::PutBit(std::array<uint8_t, kImageBits / 8>& image, uint32_t position, bool on)
{
    // Positions without a place in the image are dropped here, so a caller cannot write past the
    // array.
    if (position >= kImageBits)
        return;
    const auto mask = static_cast<uint8_t>(1u << (position % 8));
    image[position / 8] = on ? (image[position / 8] | mask) : (image[position / 8] & ~mask);
}

// Turns a report into GPI changes. The input image is indexed by input number, not by report
// position, so a comparison needs no second translation. The caller checks InRange(gpiBase) first,
// since the base is used as an unsigned number here.
void SGpioBoxImages::ApplyInputs(const uint8_t* data, size_t count, uint32_t limit,
                                 const std::function<uint32_t(uint32_t)>& map, const std::string& name)
{
    const uint32_t inputs = std::min({inputCount, limit, kImageBits});
    // Stops at the last valid number as well as at the count, so a range that begins near the end
    // is cut short.
    for (uint32_t i = 0; i < inputs && static_cast<uint32_t>(gpiBase) + i <= kLastNumber; ++i)
    {
        const uint32_t position = map(i);
        // An input whose byte is missing keeps its level. With six data bytes, bit 48 is in byte 6
        // and is skipped.
        if (position / 8 >= count)
            continue;  // only the bytes the report carries
        const bool level = TestBit(data, count, position);
        // Until the first report has been applied the image says nothing about the box, so every
        // carried input is queued even if it is 0. Afterwards equal levels are skipped.
        if (inputsInitialised && level == TestBit(inputImage.data(), inputImage.size(), i))
            continue;
        CSerial_S101_Slave_GPIO::QueueInputChange(static_cast<uint32_t>(gpiBase) + i, level, name);
        PutBit(inputImage, i, level);
    }
    inputsInitialised = true;
}

// Brings the output image up to date and tells whether a message is due. A true result must be
// followed by a send, because the next call compares with the image already changed.
bool SGpioBoxImages::CollectOutputs(CMatrix_Document& document, const std::function<uint32_t(uint32_t)>& map)
{
    if (!document.HasGpiStateChanged(outputStamp) || !InRange(gpoBase))
        return false;
    bool changed = false;
    const uint32_t outputs = std::min(outputCount, kImageBits);
    for (uint32_t i = 0; i < outputs && static_cast<uint32_t>(gpoBase) + i <= kLastNumber; ++i)
    {
        const uint32_t position = map(i);
        // MapGpioOutput returns UINT32_MAX for outputs that have no bit.
        if (position >= kImageBits)
            continue;
        const SGpioState* entry = document.LookupGpiState(1, static_cast<uint32_t>(gpoBase) + i);
        // A GPO without an entry in the document counts as off.
        const bool level = entry && entry->IsSet() != 0;
        // A change elsewhere in the GPO table passes the stamp check but alters no bit here, and
        // so causes no message.
        if (TestBit(outputImage.data(), outputImage.size(), position) == level)
            continue;
        PutBit(outputImage, position, level);
        changed = true;
    }
    return changed;
}

std::vector<uint8_t> SGpioBoxImages::OutputMessage(uint8_t address) const
{
    // Rounds up to whole bytes: 9 outputs need 2 bytes, 64 need 8. The message always carries the
    // complete image, so a later one replaces an earlier one.
    const uint32_t bytes = (std::min(outputCount, kImageBits) + 7) / 8;
    std::vector<uint8_t> message(2 + bytes);
    message[0] = address;
    message[1] = CSerial_S101_Slave_GPIO::eeOutputs;
    std::copy_n(outputImage.begin(), bytes, message.begin() + 2);
    return message;
}

void SGpioBoxImages::ClampCounts()
{
    // The lower limit of 1 keeps every range non-empty; a count of 0 would make TraceRanges print
    // a last number below the first.
    outputCount = std::clamp<uint32_t>(outputCount, 1, kImageBits);
    inputCount = std::clamp<uint32_t>(inputCount, 1, kImageBits);
}

void SGpioBoxImages::TraceRanges(const std::string& bus, uint8_t address, const char* kind) const
{
    const auto trace = [&](const char* direction, char letter, int32_t base, uint32_t count) {
        char text[200];
        // The last number is base + count - 1: 16 inputs from base 40 are shown as I00040 -
        // I00055.
        if (InRange(base))
            std::snprintf(text, sizeof text, "\v%s-%03d - Initialized: %s - %s %c%05d - %c%05d\v", bus.c_str(), address, kind,
                          direction, letter, base, letter, base + static_cast<int32_t>(count) - 1);
        else
            std::snprintf(text, sizeof text, "\v%s-%03d - Initialized: %s - %s Disabled\v", bus.c_str(), address, kind,
                          direction);
        TraceText(text, 'F');
    };
    // The labels are padded to equal length so that the numbers of both lines stand below each
    // other.
    trace("Inputs: ", 'I', gpiBase, inputCount);
    trace("Outputs:", 'O', gpoBase, outputCount);
}

void SGpioBoxImages::ResetOutputs()
{
    // Resets the stamp so that the next CollectOutputs goes through the whole range again. With
    // the image cleared, a message follows only if at least one output is on.
    outputStamp = ~uint64_t{0};
    outputImage.fill(0);
}

// ---- the GPIO box ---------------------------------------------------------------------------------

CSerial_S101_Slave_GPIO::CSerial_S101_Slave_GPIO(CSerial_S101_BusMaster* master, uint8_t address,
                                                 const s101::SIdentification& identification)
    : CSerial_S101_Slave(master, address, identification), m_BoardVariant(identification.version)
{
    // The first boards of the series announce the name "GPIO" with the version of the firmware
    // they share with the translated boards; they are wired straight.
    if (identification.name == "GPIO" && m_BoardVariant >= kFirstTranslatedVariant)
        m_BoardVariant = kFirstTranslatedVariant - 1;
    // Starting values that hold until the box reports its layout. The corrected variant decides,
    // so a board set to 767 above gets 16.
    const uint32_t count = m_BoardVariant >= kFirstTranslatedVariant ? 64 : 16;
    m_Box.inputCount = count;
    m_Box.outputCount = count;
}

void CSerial_S101_Slave_GPIO::SetRedundancyState(uint8_t standby)
{
    SetRedundancyStateTraced(standby);
}

// Loads the settings and starts both directions afresh. It has to be called again after a setting
// has changed, since the bases are not read anywhere else here.
void CSerial_S101_Slave_GPIO::Reinitialize()
{
    // Cleared even when the identity is still missing, so the next report that is applied queues
    // its whole range.
    m_Box.inputsInitialised = false;
    if (!HasIdentity())
        return;
    const uint8_t layoutRequest[2] = {GetAddress(), eeLayoutRequest};
    Send(layoutRequest, sizeof layoutRequest);
    // A missing setting is created with the current base, so that it can be found and edited in
    // the store.
    if (!GetSettingInt("Base-Inputs", m_Box.gpiBase))
        SetSettingInt("Base-Inputs", m_Box.gpiBase);
    if (!GetSettingInt("Base-Outputs", m_Box.gpoBase))
        SetSettingInt("Base-Outputs", m_Box.gpoBase);
    m_Box.ClampCounts();

    m_Box.TraceRanges(GetBusName(), GetAddress(), "GP-I/O");

    // Follows the loading of the bases, so the next Tick builds the image for the new GPO range.
    m_Box.ResetOutputs();
    const uint8_t initialised[2] = {GetAddress(), eeInitialised};
    Send(initialised, sizeof initialised);
}

void CSerial_S101_Slave_GPIO::Tick(uint32_t)
{
    CSerial_S101_BusMaster* master = GetMaster();
    // Must stand before CollectOutputs: collecting updates the image, and returning after that
    // would lose the change. While the queue is busy, changes gather in the document and the
    // latest levels go out in one message.
    if (!master || master->GetTransmitCount() > 1 || !GetMatrix())
        return;
    const uint32_t variant = m_BoardVariant;
    if (m_Box.CollectOutputs(*GetMatrix(), [variant](uint32_t k) { return MapGpioOutput(variant, k); }))
        Send(m_Box.OutputMessage(GetAddress()));
}

bool CSerial_S101_Slave_GPIO::HandleMessage(uint8_t address, const uint8_t* message, size_t length)
{
    // Expects at least an address and a type byte, because the type is read and length - 2 is
    // formed without a further check.
    switch (message[1])
    {
    case eeInputs:
        // Without a configuration or a valid base the report is dropped but still counts as
        // handled, so it does not reach the base class.
        if (GetMatrix() && SGpioBoxImages::InRange(m_Box.gpiBase))
        {
            const uint32_t variant = m_BoardVariant;
            const uint32_t inputs = m_Box.inputCount;
            m_Box.ApplyInputs(message + 2, length - 2, SGpioBoxImages::kImageBits,
                              [variant, inputs](uint32_t k) { return MapGpioInput(variant, inputs, k); }, GetBusName());
        }
        return true;
    case eeLayout: OnLayout(message, length); return true;
    case eeAnalogLayout: OnAnalogLayout(message, length); return true;
    case eeAnalogValue: OnAnalogValue(message, length); return true;
    case eeIgnored: return true;
    default: return CSerial_S101_Slave::HandleMessage(address, message, length);
    }
}

/// a 92 l o0 o1 i0 i1.
void CSerial_S101_Slave_GPIO::OnLayout(const uint8_t* message, size_t length)
{
    // Seven bytes are the header, the layout code and two 16-bit counts; a shorter message changes
    // nothing.
    if (length < 7)
        return;
    m_LayoutCode = message[2];
    // Counts beyond the 256-bit images are limited to them.
    const uint32_t outputs = std::clamp<uint32_t>(s101::ReadU16(message + 3), 1, SGpioBoxImages::kImageBits);
    // The lower limit turns a reported 0 into 1. The input count also selects the mapping, as
    // MapGpioInput treats more than 32 inputs differently.
    const uint32_t inputs = std::clamp<uint32_t>(s101::ReadU16(message + 5), 1, SGpioBoxImages::kImageBits);
    // A repeated layout with the same counts writes no settings; the layout code has been taken
    // over before this point.
    if (outputs == m_Box.outputCount && inputs == m_Box.inputCount)
        return;
    m_Box.outputCount = outputs;
    m_Box.inputCount = inputs;
    SetSettingInt("Inputs", static_cast<int32_t>(inputs));
    SetSettingInt("Outputs", static_cast<int32_t>(outputs));
}

/// a 94 n m0 m1 x0 x1 f0 f1 w0 w1 text: node 3 "Analog Out" -> node n "Port %02d" -> parameter
/// 1000 + n "Value", writable, with range, factor and format.
void CSerial_S101_Slave_GPIO::OnAnalogLayout(const uint8_t* message, size_t length)
{
    // Eleven bytes hold all numbers; the format text after them may be empty.
    if (length < 11)
        return;
    // The top bit is not part of the port number: 0x83 is port 3.
    const uint32_t port = message[2] & 0x7F;
    const int32_t minimum = s101::ReadI16(message + 3);
    const int32_t maximum = s101::ReadI16(message + 5);
    const int32_t factor = s101::ReadI16(message + 7);
    const int32_t value = s101::ReadI16(message + 9);
    const std::string format = s101::DeviceText(message + 11, length - 11, SGpioBoxImages::kImageBits);
    // A factor of 0 would divide by zero, so the raw value is shown then. Value 25 with factor 10
    // is shown as 2.5.
    TraceHighlighted("Analog:... Layout %u = %f\v", port, factor != 0 ? double(value) / factor : double(value));

    // Only the root is held by a unique_ptr. The inner nodes are attached to their parent on
    // creation and travel with the tree when it is published.
    auto analog = std::make_unique<CGlow_Node>(kAnalogNode);
    analog->AddIdentifier("Analog Out");
    auto* node = new CGlow_Node(port, analog.get());
    char name[16];
    std::snprintf(name, sizeof name, "Port %02u", port);
    node->AddIdentifier(name);
    // SendAnalogValues takes the port back out of this number, so both must use the same base:
    // port 3 is parameter 1003.
    auto* parameter = new CGlow_Parameter(kAnalogParameterBase + port, "Value", node);
    parameter->AddIntegerValue(value);
    parameter->AddWritable(true);
    parameter->SetRange(minimum, maximum);
    parameter->SetFactor(factor);
    parameter->AddFormat(format);
    Publish(std::move(analog));
}

/// a 93 n w0 w1.
void CSerial_S101_Slave_GPIO::OnAnalogValue(const uint8_t* message, size_t length)
{
    if (length < 5)
        return;
    const uint32_t port = message[2] & 0x7F;
    const int32_t value = s101::ReadI16(message + 3);
    TraceHighlighted("Analog:... Value %u = %d\v", port, value);
    // Repeats the path of the layout tree with nothing but the new value; name, range and format
    // were published with the layout.
    auto analog = std::make_unique<CGlow_Node>(kAnalogNode);
    auto* node = new CGlow_Node(port, analog.get());
    auto* parameter = new CGlow_Parameter(kAnalogParameterBase + port, node);
    parameter->AddIntegerValue(value);
    Publish(std::move(analog));
}

void CSerial_S101_Slave_GPIO::HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer)
{
    CSerial_S101_Slave::HandleReflectRequest(request, answer);
    // A directory request makes the box report its layout again, so the published analog data is
    // renewed. It is sent before any values in the same request.
    if (request.FindChild(kEmberClassApplication, eeEmberField_GetDirectory))
    {
        const uint8_t layoutRequest[2] = {GetAddress(), eeLayoutRequest};
        Send(layoutRequest, sizeof layoutRequest);
    }
    if (const CEmber_Container* analog = CEmber_Container::GetChildContainer(&request, kAnalogNode, kEmberClassContext))
        SendAnalogValues(*analog, 0);
}

void CSerial_S101_Slave_GPIO::SendAnalogValues(const CEmber_Container& container, int depth)
{
    // The request came from a client: its nesting is bounded here as well as by the reader.
    if (depth > 8)
        return;
    for (const auto& child : container.GetChildList())
    {
        if (!child->IsContainer())
            continue;
        const auto& inner = static_cast<const CEmber_Container&>(*child);
        // Context-class containers are the levels between the root and the parameters, so they are
        // searched further. The node number on the way is not checked; the port comes from the
        // parameter number alone.
        if (inner.GetTagClass() == kEmberClassContext)
        {
            SendAnalogValues(inner, depth + 1);
            continue;
        }
        const uint32_t number = inner.GetTagNumber();
        int32_t value = 0;
        // Numbers outside the analog range and parameters without an integer value are passed
        // over, and the loop goes on with the next child.
        if (inner.GetTagClass() != kEmberClassPrivate || number < kAnalogParameterBase ||
            number >= kAnalogParameterBase + kAnalogPorts ||
            !CEmber_Container::GetChildInteger(&inner, eeEmberField_Value, kEmberClassApplication, value))
            continue;
        std::vector<uint8_t> message = {GetAddress(), eeAnalogOutput, static_cast<uint8_t>(number - kAnalogParameterBase)};
        // Keeps the low 16 bits, which is the two's complement form the box expects: -2 becomes
        // 0xFFFE and is sent as FE FF.
        s101::PutU16(message, static_cast<uint32_t>(value) & 0xFFFF);
        Send(message);
    }
}
