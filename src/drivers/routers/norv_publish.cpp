// The Norv driver's published parameters (description records and containers) and the dispatch
// of received parameter values to their handlers.
#include "drivers/routers/norv_publish.h"

#include <algorithm>
#include <cstdio>

#include "drivers/routers/norv_mnopl.h"

namespace norv {

// Counts line feeds and adds one for a last entry that has none, so a closing line feed opens no
// further entry. Null and empty text give 0, which also keeps back() from being called on an empty
// view.
int32_t EnumerationCount(const char* enumeration)
{
    if (!enumeration || !*enumeration)
        return 0;
    const std::string_view text(enumeration);
    int32_t count = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'));
    if (text.back() != '\n')
        ++count;
    return count;
}

// A range takes precedence over an enumeration. Equal limits mean there is no range: a gain of
// -100000 becomes -4096, while 5 on "Off\nOn" becomes 1. The minimum must not exceed the maximum,
// as std::clamp requires.
int32_t ClampToDescription(const SNorvDescription& description, int32_t value)
{
    if (description.minimum != description.maximum)
        return std::clamp(value, description.minimum, description.maximum);
    if (const int32_t entries = EnumerationCount(description.enumeration); entries > 0)
        return std::clamp(value, 0, entries - 1);
    return value;
}

// With described false only the number and value are set, which suits an update of a parameter
// that clients already know. Without a value the description goes out alone.
CGlow_Parameter* NewParameter(uint32_t number, std::string_view name, const SNorvDescription& description,
                              std::optional<int32_t> value, bool described)
{
    auto* parameter = described ? new CGlow_Parameter(number, name) : new CGlow_Parameter(number);
    // A command has no state to show, so it reports 0 whatever the caller passed, even when no
    // value was given.
    if (description.command)
        value = 0;
    if (value)
        parameter->AddIntegerValue(*value);
    if (!described)
        return parameter;
    if (description.enumeration)
        parameter->AddEnumeration(description.enumeration);
    if (description.format)
        parameter->AddFormat(description.format);
    // Limits of 0 and 0 stand for no range and are left out. A minimum of 0 with a real maximum,
    // such as 0 to 250, is still published in full.
    if (description.minimum != 0 || description.maximum != 0)
        parameter->SetRange(description.minimum, description.maximum);
    if (description.factor != 0)
        parameter->SetFactor(description.factor);
    if (description.formula)
        parameter->AddFormula(description.formula);
    if (description.command)
        parameter->AddTrigger(true);
    // Written for both true and false, so a read-only parameter says so explicitly.
    parameter->AddWritable(description.writable);
    return parameter;
}

CGlow_Node* NewNode(uint32_t number, std::string_view identifier)
{
    auto* node = new CGlow_Node(number);
    if (!identifier.empty())
        node->AddIdentifier(identifier);
    return node;
}

}  // namespace norv

using namespace norv;

// The 4 is the item address between header and value; count is the width the handler will read. A
// short frame is traced and dropped, never partly used.
bool CSerial_XSwitch_Norv_Mnopl::HasValue(const uint8_t* frame, size_t length, size_t count)
{
    if (length >= kHeaderSize + 4 + count)
        return true;
    char text[96];
    std::snprintf(text, sizeof text, "parameter frame %04x of %zu bytes has no value, dropped", ReadWord(frame), length);
    TraceLine(text, 'E');
    return false;
}

std::string CSerial_XSwitch_Norv_Mnopl::ItemText(const CNorvItem& item) const { return FormatHlsd(item.GetAddress()); }

// Wraps the node from the inside out: a block of source 0x11 becomes 1 / 17 / block. The finished
// tree is handed over to Publish.
void CSerial_XSwitch_Norv_Mnopl::PublishForItem(const CNorvItem& item, CEmber_Node* node)
{
    auto* itemNode = new CGlow_Node(item.GetAddress());
    itemNode->AddChild(node);
    auto side = std::make_unique<CGlow_Node>(IsTargetAddress(item.GetAddress()) ? 2u : 1u);
    side->AddChild(itemNode);
    Publish(std::move(side));
}

// Handlers that are not given the length rely on the check made here, so the count must match what
// they read. The others receive the length and deal with short frames themselves. The frame must
// have at least six bytes, because the kind is read first.
void CSerial_XSwitch_Norv_Mnopl::OnTableValue(ENorvValueHandler handler, const uint8_t* frame, size_t length,
                                              CNorvItem& item)
{
    const uint8_t kind = frame[5];
    switch (handler)
    {
    case eeNorvValue_None:
    case eeNorvValue_Ignored: return;
    case eeNorvValue_DeviceType: OnDeviceType(frame, length, item, kind); return;
    case eeNorvValue_GpioState:
        if (HasValue(frame, length, 1))
            OnGpioState(frame, item);
        return;
    case eeNorvValue_SilenceState:
        if (HasValue(frame, length, 1))
            OnSilenceState(frame, item);
        return;
    case eeNorvValue_SilenceSettings:
        if (HasValue(frame, length, 9))
            OnSilenceSettings(frame, item, kind);
        return;
    case eeNorvValue_MicLine: OnMicLine(frame, length, item, kind); return;
    case eeNorvValue_Gain:
    case eeNorvValue_Balance:
    case eeNorvValue_Phase:
    case eeNorvValue_MonoOn:
    case eeNorvValue_MonoMode:
        // Gain and balance are words, while phase and the two mono values are single bytes.
        if (HasValue(frame, length, handler == eeNorvValue_Gain || handler == eeNorvValue_Balance ? 2 : 1))
            OnChannelValue(handler, frame, item, kind);
        return;
    case eeNorvValue_SumInfo: OnSumInfo(frame, length, item); return;
    case eeNorvValue_SumInput: OnSumInput(frame, length, item, kind); return;
    case eeNorvValue_SumOutput: OnSumOutput(frame, length, item, kind); return;
    case eeNorvValue_SumInputGroup: OnSumInputValue(frame, length, item); return;
    case eeNorvValue_SumOutputGroup: OnSumOutputValue(frame, length, item); return;
    case eeNorvValue_DspSumInput: OnDspSumInputValue(frame, length, item); return;
    case eeNorvValue_DspSumOutput: OnDspSumOutputValue(frame, length, item); return;
    case eeNorvValue_DspChannel: OnDspChannelValue(frame, length, item); return;
    case eeNorvValue_Sdi:
    case eeNorvValue_Sdi3g: OnSdiDeviceValue(frame, length, item); return;
    case eeNorvValue_SdiAudio:
    case eeNorvValue_SdiEmbedder:
    case eeNorvValue_Sdi3gAudio: OnSdiChannelValue(frame, length, item); return;
    case eeNorvValue_PeakMeter:
    case eeNorvValue_CorrelationMeter:
        if (HasValue(frame, length, 2))
            OnMeterValue(handler == eeNorvValue_PeakMeter, frame, item);
        return;
    case eeNorvValue_ModuleList: OnModuleList(frame, length, item, kind); return;
    case eeNorvValue_StereoMonitor:
    case eeNorvValue_SurroundMonitor: OnMonitoringValue(frame, length, item); return;
    case eeNorvValue_TimedFader: OnTimedFaderValue(frame, length, item); return;
    // Every handler value without a case of its own is treated as a DSP block, so a new kind of
    // value needs a case above.
    default: OnDspValue(handler, frame, length, item); return;
    }
}
