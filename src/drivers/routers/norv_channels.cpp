// Norv MNOPL driver: device types and the channel-level parameters (gain, phase, balance, mono
// mix), Mic/Line inputs, the sum matrices and the AFV/PFL settings of DSP channels.
#include <algorithm>
#include <cstdio>

#include "core/trace.h"
#include "drivers/routers/norv_mnopl.h"
#include "drivers/routers/norv_publish.h"
#include "model/layer.h"
#include "model/signal.h"

using namespace norv;

namespace {

// Turns the device's frames about one item into published tree parameters, and values written in
// that tree back into set frames. Once the device type of an item is known, RequestTypeParameters
// asks for the codes of that type. The On methods decode the value bytes from offset 12, keep some
// of them in the item and publish a tree fragment. The Set methods go the other way: they find the
// parameter, bring the value into its range and send it under its code. Mic/Line is sent as one
// whole block, so it can be set only after a block has been received.
constexpr uint16_t kCodeGain = 0xED23;
constexpr uint16_t kCodePhase = 0xED03;
constexpr uint16_t kCodeBalance = 0xED24;
constexpr uint16_t kCodeMonoOn = 0xED83;
constexpr uint16_t kCodeMonoMode = 0xED84;
constexpr uint16_t kCodeChannelLevel = 0xED04;
constexpr uint16_t kCodeMicLine = 0x30B1;
constexpr uint16_t kCodeSumInfo = 0xF2A8;
constexpr uint16_t kCodeSumInput = 0xEB01;
constexpr uint16_t kCodeSumOutput = 0xEB02;
constexpr uint16_t kCodeModuleList = 0xC001;

// The position is the published value: 0 is off, and device mode m stands at m + 1, so mode 3 is
// "Swap".
const char* const kMonoMix = "Off\nMix\nBoth Left\nBoth Right\nSwap";

// Publishing and clamping both take the range from here, so a changed limit applies to both at
// once. Numbers other than 1 to 3 get the mono mix list.
SNorvDescription ChannelDescription(uint32_t number)
{
    switch (number)
    {
    case 1: return GainDescription();
    case 2: return EnumDescription(kNormalInverted);
    case 3: return RangeDescription(nullptr, -20, 20);
    default: return EnumDescription(kMonoMix);
    }
}
// The empty first entry lets the parameter number, which starts at 1, index the array directly.
const char* const kChannelNames[] = {"", "Gain", "Phase", "Balance", "Mono Mix"};

/// How a single value travels.
enum class EWire : uint8_t
{
    Word,    // signed 16 bit
    Flag16,  // 16 bit, 1 when not 0
    Flag8,   // byte, 1 when not 0
    Byte,    // byte as is
    Time48,  // 32-bit count of 1/48 ms, published in ms
};

struct SValue
{
    uint16_t code;
    uint32_t node;  // 0: item level
    const char* name;
    SNorvDescription description;
    EWire wire;
};

// The result is also the payload length a handler demands through HasValue, so it must cover
// everything ReadValue reads for that form.
size_t WidthOf(EWire wire) { return wire == EWire::Time48 ? 4 : wire == EWire::Word || wire == EWire::Flag16 ? 2 : 1; }

int32_t ReadValue(EWire wire, const uint8_t* v)
{
    switch (wire)
    {
    // The cast through int16_t restores the sign: the bytes FF 60 become -160 and not 65376.
    case EWire::Word: return static_cast<int16_t>(ReadWord(v));
    case EWire::Flag16: return ReadWord(v) != 0 ? 1 : 0;
    case EWire::Flag8: return v[0] != 0 ? 1 : 0;
    case EWire::Byte: return v[0];
    // The division drops the part below one millisecond, so counts from 4800 to 4847 are all
    // published as 100.
    case EWire::Time48: return static_cast<int32_t>(ReadLong(v) / 48);
    }
    return 0;
}

SNorvDescription TimeMs() { return RangeDescription("%.0f\xC2\xB0\nms", 0, 10000, 1); }

// One table serves the first publication, the decoding and the sets, with the code as published
// number. A new row must also have its code added to the request list for type 12 in
// RequestTypeParameters, or its value is not asked for there.
const SValue kDspChannel[] = {
    {0x1361, 0, "Mute", EnumDescription(kOffOn), EWire::Flag16},
    {0x1351, 0, "Level", GainDescription(), EWire::Word},
    {0x1372, 0, "Front/Back", RangeDescription(nullptr, -20, 20), EWire::Word},
    {0x1371, 0, "Balance", RangeDescription(nullptr, -20, 20), EWire::Word},
    {0x19C8, 19, "Enable", EnumDescription(kOffOn), EWire::Flag16},
    {0x19C1, 19, "On Level", GainDescription(), EWire::Word},
    {0x19C2, 19, "Off Level", GainDescription(), EWire::Word},
    {0x19C4, 19, "On Time", TimeMs(), EWire::Time48},
    {0x19CB, 19, "Max Event Time", TimeMs(), EWire::Time48},
    {0x19C3, 19, "Rise Time", TimeMs(), EWire::Time48},
    {0x19C5, 19, "Fall Time", TimeMs(), EWire::Time48},
    {0x19CA, 19, "Hold Time", TimeMs(), EWire::Time48},
    {0x19C6, 19, "Event Number", RangeDescription(nullptr, 1, 127), EWire::Byte},
    {0x162A, 25, "Enable", EnumDescription(kOffOn), EWire::Flag16},
};
const SValue kDspSumInput[] = {
    {0xDE02, 16, "Mute", EnumDescription(kOffOn), EWire::Flag8},
    {0xDE03, 16, "Phase", EnumDescription(kNormalInverted), EWire::Flag8},
    {0xDE01, 16, "Gain", GainDescription(), EWire::Word},
};
/// Node 17; the last three stand in each input node.
const SValue kDspSumOutput[] = {
    {0xDE22, 17, "Mute", EnumDescription(kOffOn), EWire::Flag8},
    {0xDE23, 17, "Phase", EnumDescription(kNormalInverted), EWire::Flag8},
    {0xDE21, 17, "Gain", GainDescription(), EWire::Word},
    {0xDE42, 17, "Mix", EnumDescription(kOffOn), EWire::Flag8},
    {0xDE43, 17, "Phase", EnumDescription(kNormalInverted), EWire::Flag8},
    {0xDE41, 17, "Gain", GainDescription(), EWire::Word},
};

/// The row of a table whose `code` (or `number`) field is `code`; null for none.
template <class Row, size_t N, class Field>
const Row* FindRow(const Row (&table)[N], Field Row::*field, uint32_t code)
{
    // The member pointer lets SValue and SNamed tables share this search. The first match wins, so
    // a code may stand only once in a table. The returned pointer refers to the table itself and
    // needs no release.
    for (const Row& row : table)
        if (row.*field == code)
            return &row;
    return nullptr;
}
template <size_t N>
const SValue* FindValue(const SValue (&table)[N], uint16_t code)
{
    return FindRow(table, &SValue::code, code);
}

const char* NodeName(uint32_t node)
{
    // These are node numbers of the published tree, not device types: types 16 and 17 publish
    // under nodes 3 and 4, while types 10 and 11 publish under nodes 16 and 17.
    switch (node)
    {
    case 2: return "Mic/Line";
    case 3: return "SumMatrixInput";
    case 4: return "SumMatrixOutput";
    case 16: return "DspSumMatrixInput";
    case 17: return "SumMatrixOutput";
    case 19: return "AFV";
    case 25: return "PFL";
    default: return "";
    }
}

/// The parameter, inside its node (and input node) when it has one.
CEmber_Node* Placed(uint32_t node, CGlow_Parameter* parameter, bool described, uint32_t input = 0,
                    const std::string& inputName = {})
{
    // The fragment is built from the inside out and its outermost element is returned. Node 0
    // gives the bare parameter, node 19 gives 19/parameter, and node 17 with input 5 gives
    // 17/5/parameter. Inputs count from 1 because 0 means that there is no input level.
    if (node == 0)
        return parameter;
    CGlow_Node* block = NewNode(node, described ? NodeName(node) : "");
    if (input == 0)
        block->AddChild(parameter);
    else
    {
        CGlow_Node* inputNode = NewNode(input, described ? inputName : "");
        inputNode->AddChild(parameter);
        block->AddChild(inputNode);
    }
    return block;
}

const SNorvDescription kMicLine[] = {
    EnumDescription("Microphone\nLine"), RangeDescription(kFormatDb, -20, 70, 1), EnumDescription(kOffOn),
    EnumDescription("Off\n40Hz\n80Hz\n140Hz"), EnumDescription(kOffOn)};
const char* const kMicLineNames[] = {"Mode", "Amplification", "Phantom", "Low Cut Filter", "Pad"};

std::array<int32_t, 5> MicLineValues(const SNorvMicLineBlock& b)
{
    // The order must match kMicLine and kMicLineNames, which are indexed alongside. Amplification
    // is held in 1/32 dB and cut toward zero to whole dB: 330 gives 10 and -48 gives -1.
    return {b.mode, b.amplification / 32, b.phantom, b.lowCut, b.pad};
}

SNorvDescription FadeMs() { return RangeDescription(kFormatWholeMs, 0, 9999); }
SNorvDescription Command()
{
    // A command has a single entry and no state. SetSumInputParameter acts on the write itself and
    // ignores the value written.
    SNorvDescription d = EnumDescription("Fade");
    d.command = true;
    return d;
}

std::string InputName(const char* format, uint32_t input)
{
    // Sixteen bytes hold even "Input" with the ten digits of the largest 32-bit number and the
    // terminator. OnDspSumOutputValue reaches that length when a code has no input, because it
    // passes input - 1 with input 0; Placed then ignores the name.
    char text[16];
    std::snprintf(text, sizeof text, format, input);
    return text;
}

}  // namespace

// ---- device types -------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnDeviceType(const uint8_t* frame, size_t length, CNorvItem& item, uint8_t kind)
{
    // Set before the kind is examined, so an answer without a value also puts the countdown back
    // to its full length.
    m_MappingSaveCountdown = 1000;
    // An answer without a value is recorded as type 0xFFFF. That matches no case in
    // RequestTypeParameters, so no type-specific values are requested for such an item.
    if (kind == eeNorvKind_Reply)
    {
        if (!HasValue(frame, length, 2))
            return;
        item.SetDeviceType(ReadWord(frame + 12));
        OnDeviceTypeKnown(item);
    }
    else if (kind == eeNorvKind_ReplyWithoutValue)
        item.SetDeviceType(0xFFFF);
    if (IsTraceOn())
        TraceHighlighted("--- DeviceType: %08x - %04x - %s", item.GetAddress(),
                         static_cast<unsigned>(item.GetDeviceType() & 0xFFFF), DeviceTypeName(item.GetDeviceType()).c_str());
    // The type must already be stored in the item, because RequestTypeParameters reads it from
    // there and not from the frame.
    RequestTypeParameters(item);
    // Type queries run as a chain: handling one answer starts the query for the next item.
    QueryNextItemType();
}

void CSerial_XSwitch_Norv_Mnopl::RequestTypeParameters(CNorvItem& item)
{
    const bool target = IsTargetAddress(item.GetAddress());
    // The item takes its name from the target or source with the same index in layer 0. Without a
    // document, layer or signal the previous name stays.
    if (CmLayer* layer = GetDocumentMatrix() ? GetLayer(0) : nullptr)
        if (const CmSignal* signal = target ? layer->GetTarget(item.GetIndex()) : layer->GetSource(item.GetIndex()))
            item.m_Name = signal->GetName();
    if (item.m_bSilenceInput)
        GetItemParameter(item, kCodeSilenceSettings);
    const int32_t type = item.GetDeviceType();
    const auto gets = [&](std::initializer_list<uint16_t> codes) {
        for (const uint16_t code : codes)
            GetItemParameter(item, code);
    };
    switch (type)
    {
    case 10:
        RequestMeterStreams(item, false);
        gets({0xDE01, 0xDE02, 0xDE03});
        {
            // The parameters are published without a value first, so the tree shows their names
            // and ranges before the answers to the requests above come in.
            CGlow_Node* node = NewNode(16, NodeName(16));
            for (const SValue& v : kDspSumInput)
                node->AddChild(NewParameter(v.code, v.name, v.description, std::nullopt));
            PublishForItem(item, node);
        }
        break;
    case 11:
    {
        RequestMeterStreams(item, true);
        gets({0xDE21, 0xDE22, 0xDE23});
        // This makes 64 x 3 = 192 requests for one item, as each input has its own gain, mix
        // switch and phase. The index in the request is zero-based.
        for (uint16_t input = 0; input < 64; ++input)
            for (const uint16_t code : {0xDE41, 0xDE42, 0xDE43})
                GetItemParameterAt(item, input, code);
        CGlow_Node* node = NewNode(17, NodeName(17));
        // Relies on the row order of kDspSumOutput: rows 0 to 2 belong to the output itself, rows
        // 3 to 5 are repeated in each input node. Reordering the table would put parameters at the
        // wrong level.
        for (size_t i = 0; i < 3; ++i)
            node->AddChild(NewParameter(kDspSumOutput[i].code, kDspSumOutput[i].name, kDspSumOutput[i].description,
                                        std::nullopt));
        for (uint32_t input = 1; input <= 64; ++input)
        {
            // The node number is one more than the device's index, while the name shows the index
            // itself: node 1 is "Input00" and node 64 is "Input63".
            CGlow_Node* inputNode = NewNode(input, InputName("Input%02u", input - 1));
            for (size_t i = 3; i < 6; ++i)
                inputNode->AddChild(NewParameter(kDspSumOutput[i].code, kDspSumOutput[i].name,
                                                 kDspSumOutput[i].description, std::nullopt));
            node->AddChild(inputNode);
        }
        PublishForItem(item, node);
        break;
    }
    case 12:
        // A target of this type is asked for nothing here and gets only the leaf published at the
        // end.
        if (target)
            break;
        gets({0x19C1, 0x19C2, 0x19C3, 0x19C4, 0x19C5, 0x19C6, 0x19C8, 0x19CA, 0x19CB, 0x1361, 0x1351, 0x1372, 0x1371,
              0x162A});
        // Rows are gathered by node. Those of node 0 have no enclosing block and are published one
        // at a time; those of 19 and 25 are collected first, so each block goes out as one
        // fragment.
        for (const uint32_t node : {0u, 19u, 25u})
        {
            CGlow_Node* block = node ? NewNode(node, NodeName(node)) : nullptr;
            for (const SValue& v : kDspChannel)
                if (v.node == node)
                {
                    CGlow_Parameter* parameter = NewParameter(v.code, v.name, v.description, std::nullopt);
                    if (block)
                        block->AddChild(parameter);
                    else
                        PublishForItem(item, parameter);
                }
            if (block)
                PublishForItem(item, block);
        }
        break;
    case 13:
        gets({kCodeGain, kCodePhase, kCodeBalance, kCodeMonoOn, kCodeMonoMode, kCodeChannelLevel, kCodeMicLine});
        break;
    case 14:
    case 15:
    case 40:
    case 41:
        // A negative number means that the item has no GPI assigned, so there is nothing to
        // request.
        if (item.m_GpiNumber >= 0)
            GetItemParameter(item, kCodeGpio);
        break;
    case 16: gets({kCodeSumInfo, kCodeSumInput}); break;
    case 17: gets({kCodeSumInfo, kCodeSumOutput}); break;
    case 20:
        RequestMeterStreams(item, !target);
        GetItemParameter(item, kCodeModuleList);
        break;
    case 21: gets({0x4102, 0x4103, 0x4105}); break;
    case 22: gets({0x4202, 0x4203, 0x4206, 0x4204}); break;
    case 49: gets({0x5100, 0x5102, 0x5101}); break;
    default:
        if ((type >= 23 && type <= 31) || type == 42 || type == 43)
            gets({kCodeGain, kCodePhase, kCodeBalance, kCodeMonoOn, kCodeMonoMode, kCodeChannelLevel});
        break;
    }
    // Leaf 30 goes to items of all types except 16 and 17, including those with type 0xFFFF and
    // the targets of type 12 that left the switch early.
    if (type != 16 && type != 17)
    {
        auto* leaf = new CEmber_Leaf_Integer(kEmberClassApplication, 30, 0);
        PublishForItem(item, leaf);
    }
}

// ---- item-level channel values ------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::PublishChannelParameter(const CNorvItem& item, uint32_t number, bool described)
{
    int32_t value = 0;
    switch (number)
    {
    case 1: value = item.m_Gain; break;
    case 2: value = item.m_bPhase ? 1 : 0; break;
    case 3: value = item.m_Balance; break;
    // Two device values make up one published value. Mono on with mode 2 gives 3, "Both Right";
    // mono off gives 0 whatever mode is kept.
    default: value = item.m_bMonoOn ? item.m_MonoMode + 1 : 0; break;
    }
    PublishForItem(item, NewParameter(number, kChannelNames[number], ChannelDescription(number), value, described));
}

void CSerial_XSwitch_Norv_Mnopl::OnChannelValue(ENorvValueHandler handler, const uint8_t* frame, CNorvItem& item,
                                                uint8_t kind)
{
    // Only a reply to a request carries the name and range into the tree. Other kinds of frame
    // update the value alone.
    const bool described = kind == eeNorvKind_Reply;
    const uint8_t* v = frame + 12;
    switch (handler)
    {
    case eeNorvValue_Gain:
        item.m_Gain = static_cast<int16_t>(ReadWord(v));
        PublishChannelParameter(item, 1, described);
        break;
    case eeNorvValue_Balance:
        item.m_Balance = static_cast<int16_t>(ReadWord(v));
        PublishChannelParameter(item, 3, described);
        break;
    case eeNorvValue_Phase:
        item.m_bPhase = v[0] != 0;
        PublishChannelParameter(item, 2, described);
        break;
    case eeNorvValue_MonoOn:
        item.m_bMonoOn = v[0] != 0;
        // Switching on says nothing about the mode, and the kept one may be out of date. The mode
        // is therefore requested and its answer publishes the combined value. Off needs no mode
        // and is published at once.
        if (item.m_bMonoOn)
            GetItemParameter(item, kCodeMonoMode);
        else
            PublishChannelParameter(item, 4, described);
        break;
    // Handles the mono mode, the one channel value without a case of its own. If mono is off, the
    // mode is kept but 0 is published.
    default:
        item.m_MonoMode = v[0];
        PublishChannelParameter(item, 4, described);
        break;
    }
}

void CSerial_XSwitch_Norv_Mnopl::SetGain(const CNorvItem& item, int32_t value)
{
    SetItemWord(item, kCodeGain, static_cast<uint16_t>(ClampToDescription(ChannelDescription(1), value)));
}
void CSerial_XSwitch_Norv_Mnopl::SetPhase(const CNorvItem& item, bool on) { SetItemByte(item, kCodePhase, on ? 1 : 0); }
void CSerial_XSwitch_Norv_Mnopl::SetBalance(const CNorvItem& item, int32_t value)
{
    // After clamping to -20..20 the cast keeps the two's complement form the device sends back: -5
    // goes out as 0xFFFB.
    SetItemWord(item, kCodeBalance, static_cast<uint16_t>(ClampToDescription(ChannelDescription(3), value)));
}
void CSerial_XSwitch_Norv_Mnopl::SetMonoOn(const CNorvItem& item, bool on) { SetItemByte(item, kCodeMonoOn, on ? 1 : 0); }
void CSerial_XSwitch_Norv_Mnopl::SetMonoMode(const CNorvItem& item, int32_t mode)
{
    // Takes the device's mode 0..3, which is one less than the entry in kMonoMix. A caller holding
    // the published value has to subtract 1 and switch mono on or off separately.
    SetItemByte(item, kCodeMonoMode, static_cast<uint8_t>(std::clamp(mode, 0, 3)));
}

// ---- Mic/Line -----------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnMicLine(const uint8_t* frame, size_t length, CNorvItem& item, uint8_t kind)
{
    // The six bytes are mode, amplification as a signed 16-bit value, phantom, low cut and pad. A
    // shorter frame leaves the kept block untouched.
    if (!HasValue(frame, length, 6))
        return;
    SNorvMicLineBlock& block = item.GetMicLineBlock();
    const uint8_t* v = frame + 12;
    block.mode = v[0];
    block.amplification = static_cast<int16_t>(ReadWord(v + 1));
    block.phantom = v[3];
    block.lowCut = v[4];
    block.pad = v[5];
    // From here on SetMicLineParameter is allowed to send, since it can fill the other four fields
    // from real device values.
    block.valid = true;
    const bool described = kind == eeNorvKind_Reply;
    CGlow_Node* node = NewNode(2, described ? "Mic/Line" : "");
    const auto values = MicLineValues(block);
    for (size_t i = 0; i < 5; ++i)
        node->AddChild(NewParameter(static_cast<uint32_t>(i + 1), kMicLineNames[i], kMicLine[i], values[i], described));
    PublishForItem(item, node);
}

void CSerial_XSwitch_Norv_Mnopl::SetMicLineParameter(CNorvItem& item, uint32_t number, int32_t value)
{
    // The device takes the five settings only together. Without a received block the four that are
    // not being changed would go out as made-up values.
    if (number < 1 || number > 5 || !item.GetMicLineBlock().valid)
        return;
    // Works on a copy. The kept block goes on showing what the device last reported and changes
    // when OnMicLine gets the next block.
    SNorvMicLineBlock block = item.GetMicLineBlock();
    const int32_t v = ClampToDescription(kMicLine[number - 1], value);
    // Compared in published units, so a request for the value already shown sends nothing. A kept
    // amplification of 330 is shown as 10 dB; setting 10 leaves the 330 as it is.
    if (MicLineValues(block)[number - 1] == v)
        return;
    switch (number)
    {
    case 1: block.mode = static_cast<uint8_t>(v); break;
    // Whole dB back to 1/32 dB. The largest value, 70, becomes 2240 and fits the 16 bits easily.
    case 2: block.amplification = static_cast<int16_t>(v * 32); break;
    case 3: block.phantom = static_cast<uint8_t>(v); break;
    case 4: block.lowCut = static_cast<uint8_t>(v); break;
    default: block.pad = static_cast<uint8_t>(v); break;
    }
    // 0x30B1 set: address, mode, amplification in 1/32 dB (BE), phantom, low cut, pad.
    std::vector<uint8_t> frame = NewFrame(kCodeMicLine, eeNorvKind_Set, 0, m_SenderByte, 10);
    // The ten bytes after the header are four of address, at 8, and six of values, at 12 to 17, in
    // the same order as OnMicLine reads them.
    PutLong(frame.data() + 8, item.GetAddress());
    frame[12] = block.mode;
    PutWord(frame.data() + 13, static_cast<uint16_t>(block.amplification));
    frame[15] = block.phantom;
    frame[16] = block.lowCut;
    frame[17] = block.pad;
    SendFrame(frame);
}

// ---- sum matrices -------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnSumInfo(const uint8_t* frame, size_t length, CNorvItem& item)
{
    // The first of these bytes is used by OnSumOutput as the number of inputs to publish. A short
    // frame keeps the earlier bytes.
    if (HasValue(frame, length, 3))
        std::copy(frame + 12, frame + 15, item.m_SumInfo.begin());
}

namespace {

int32_t SumInputValue(const SNorvSumInputBlock& b, uint16_t number)
{
    // The "&Fade" numbers 0xEB18 and 0xEB1A show the same time as their plain counterparts. The
    // two fade commands have no state and fall to the default, 0.
    switch (number)
    {
    case 0xEB05: return b.mute;
    case 0xEB06: return b.phase;
    case 0xEB07: return b.gain;
    case 0xEB08:
    case 0xEB18: return b.fadeInTime;
    case 0xEB09: return b.fadeInWaitTime;
    case 0xEB0A:
    case 0xEB1A: return b.fadeOutTime;
    default: return 0;
    }
}

struct SNamed
{
    uint16_t number;
    const char* name;
    SNorvDescription description;
};
// 0xEB13, 0xEB18 and 0xEB1A are numbers of the published tree. SetSumInputParameter turns them
// into writes to the codes 0xEB03, 0xEB08 and 0xEB0A.
const SNamed kSumInput[] = {
    {0xEB05, "Mute", EnumDescription(kOffOn)},          {0xEB06, "Phase", EnumDescription(kNormalInverted)},
    {0xEB07, "Gain", GainDescription()},                {0xEB08, "FadeInTime", FadeMs()},
    {0xEB18, "FadeInTime&Fade", FadeMs()},              {0xEB03, "FadeIn", Command()},
    {0xEB09, "FadeInWaitTime", FadeMs()},               {0xEB0A, "FadeOutTime", FadeMs()},
    {0xEB1A, "FadeOutTime&Fade", FadeMs()},             {0xEB13, "FadeOut", Command()},
};
// The first three rows describe the output, the last three one input of it. OnSumOutputValue and
// SetSumOutputParameter split the two groups by comparing the number with 0xEB0E and 0xEB0D, so
// the numbers must stay in this order.
const SNamed kSumOutput[] = {
    {0xEB0B, "Mute", EnumDescription(kOffOn)}, {0xEB0C, "Phase", EnumDescription(kNormalInverted)},
    {0xEB0D, "Gain", GainDescription()},       {0xEB0E, "Mix", EnumDescription(kOffOn)},
    {0xEB0F, "Phase", EnumDescription(kNormalInverted)}, {0xEB10, "Gain", GainDescription()},
};

template <size_t N>
const SNamed* FindNamed(const SNamed (&table)[N], uint16_t number)
{
    return FindRow(table, &SNamed::number, number);
}

}  // namespace

void CSerial_XSwitch_Norv_Mnopl::OnSumInput(const uint8_t* frame, size_t length, CNorvItem& item, uint8_t kind)
{
    // Ten bytes: mute, phase, a signed 16-bit gain and three unsigned 16-bit times in ms.
    if (!HasValue(frame, length, 10))
        return;
    SNorvSumInputBlock& block = item.GetSumInputBlock();
    const uint8_t* v = frame + 12;
    block.mute = v[0];
    block.phase = v[1];
    block.gain = static_cast<int16_t>(ReadWord(v + 2));
    block.fadeInTime = ReadWord(v + 4);
    block.fadeInWaitTime = ReadWord(v + 6);
    block.fadeOutTime = ReadWord(v + 8);
    block.valid = true;
    const bool described = kind == eeNorvKind_Reply;
    CGlow_Node* node = NewNode(3, described ? NodeName(3) : "");
    for (const SNamed& p : kSumInput)
        node->AddChild(NewParameter(p.number, p.name, p.description, SumInputValue(block, p.number), described));
    PublishForItem(item, node);
}

void CSerial_XSwitch_Norv_Mnopl::OnSumOutput(const uint8_t* frame, size_t length, CNorvItem& item, uint8_t kind)
{
    if (!HasValue(frame, length, 36))
        return;
    SNorvSumOutputBlock& block = item.GetSumOutputBlock();
    // The copy has to be taken before the block is overwritten, as the comparisons below decide
    // from it what has changed.
    const SNorvSumOutputBlock before = block;
    const uint8_t* v = frame + 12;
    block.mute = v[0];
    block.phase = v[1];
    block.gain = static_cast<int16_t>(ReadWord(v + 2));
    // Mix bytes start at 4, phase bytes at 12 and 16-bit gains at 20. For input 2 that is bytes 6,
    // 14 and 24 to 25; the last gain ends at byte 35, which is why 36 are required.
    for (size_t i = 0; i < 8; ++i)
    {
        block.mix[i] = v[4 + i];
        block.inputPhase[i] = v[12 + i];
        block.inputGain[i] = static_cast<int16_t>(ReadWord(v + 20 + 2 * i));
    }
    block.valid = true;
    const bool described = kind == eeNorvKind_Reply;
    // A reply publishes every parameter, and so does the first block received, since there is
    // nothing to compare it with. Later unrequested blocks publish only the differences.
    const bool all = described || !before.valid;
    CGlow_Node* node = NewNode(4, described ? NodeName(4) : "");
    const auto add = [&](CGlow_Node* to, uint16_t number, int32_t value, bool changed) {
        if (all || changed)
        {
            // The lookup cannot fail here: the six numbers passed to this lambda all stand in
            // kSumOutput.
            const SNamed* p = FindNamed(kSumOutput, number);
            to->AddChild(NewParameter(number, p->name, p->description, value, described));
        }
    };
    add(node, 0xEB0B, block.mute, block.mute != before.mute);
    add(node, 0xEB0C, block.phase, block.phase != before.phase);
    add(node, 0xEB0D, block.gain, block.gain != before.gain);
    // A count of 0 means that no information has arrived, and all 8 inputs are taken. A larger
    // count is cut to 8, the number the block holds.
    const size_t inputs = item.m_SumInfo[0] != 0 ? std::min<size_t>(item.m_SumInfo[0], 8) : 8;
    for (size_t i = 0; i < inputs; ++i)
    {
        auto* input = NewNode(static_cast<uint32_t>(i + 1), described ? InputName("Input%u", static_cast<uint32_t>(i)) : "");
        add(input, 0xEB0E, block.mix[i], block.mix[i] != before.mix[i]);
        add(input, 0xEB0F, block.inputPhase[i], block.inputPhase[i] != before.inputPhase[i]);
        add(input, 0xEB10, block.inputGain[i], block.inputGain[i] != before.inputGain[i]);
        // A described node already contains its name as one child, hence the different thresholds.
        // An input with no parameter is left out of the tree and deleted here, because no parent
        // has taken it over.
        if (input->GetChildList().size() > (described ? 1u : 0u))
            node->AddChild(input);
        else
            delete input;
    }
    PublishForItem(item, node);
}

void CSerial_XSwitch_Norv_Mnopl::OnSumInputValue(const uint8_t* frame, size_t length, CNorvItem& item)
{
    const uint16_t code = ReadWord(frame);
    const bool word = code == 0xEB07 || code == 0xEB08 || code == 0xEB09 || code == 0xEB0A;
    if (code == 0xEB03 || code == 0xEB04 || !FindNamed(kSumInput, code) || !HasValue(frame, length, word ? 2 : 1))
        return;
    // The gain is the one signed word; the three times are read unsigned. Byte values are reduced
    // to 0 or 1.
    const int32_t value = word ? (code == 0xEB07 ? static_cast<int16_t>(ReadWord(frame + 12)) : ReadWord(frame + 12))
                               : (frame[12] != 0 ? 1 : 0);
    CGlow_Node* node = NewNode(3);
    node->AddChild(NewParameter(code, "", {}, value, false));
    // Two published parameters show the same time, so both must be updated, or the "&Fade" one
    // would keep the old value.
    if (code == 0xEB08 || code == 0xEB0A)
        node->AddChild(NewParameter(code == 0xEB08 ? 0xEB18 : 0xEB1A, "", {}, value, false));
    PublishForItem(item, node);
}

void CSerial_XSwitch_Norv_Mnopl::OnSumOutputValue(const uint8_t* frame, size_t length, CNorvItem& item)
{
    const uint16_t code = ReadWord(frame);
    const bool word = code == 0xEB0D || code == 0xEB10;
    if (!FindNamed(kSumOutput, code) || !HasValue(frame, length, word ? 2 : 1))
        return;
    const int32_t value = word ? static_cast<int16_t>(ReadWord(frame + 12)) : (frame[12] != 0 ? 1 : 0);
    CGlow_Node* node = NewNode(4);
    auto* parameter = NewParameter(code, "", {}, value, false);
    // From 0xEB0E on the value belongs to one input, whose zero-based index stands in bytes 2 and
    // 3 of the frame.
    if (code >= 0xEB0E)
    {
        const uint16_t input = ReadWord(frame + 2);
        // Such an index has no place in the tree. Neither element has been handed to a parent yet,
        // so both are deleted before leaving.
        if (input >= 8)
        {
            delete parameter;
            delete node;
            return;
        }
        CGlow_Node* inputNode = NewNode(input + 1u);
        inputNode->AddChild(parameter);
        node->AddChild(inputNode);
    }
    else
        node->AddChild(parameter);
    PublishForItem(item, node);
}

void CSerial_XSwitch_Norv_Mnopl::OnDspSumInputValue(const uint8_t* frame, size_t length, CNorvItem& item)
{
    const SValue* v = FindValue(kDspSumInput, ReadWord(frame));
    if (!v || !HasValue(frame, length, WidthOf(v->wire)))
        return;
    const bool described = frame[5] == eeNorvKind_Reply;
    PublishForItem(item, Placed(16, NewParameter(v->code, v->name, v->description, ReadValue(v->wire, frame + 12),
                                                 described),
                                described));
}

void CSerial_XSwitch_Norv_Mnopl::OnDspSumOutputValue(const uint8_t* frame, size_t length, CNorvItem& item)
{
    const SValue* v = FindValue(kDspSumOutput, ReadWord(frame));
    if (!v || !HasValue(frame, length, WidthOf(v->wire)))
        return;
    const bool described = frame[5] == eeNorvKind_Reply;
    // Index 0 in the frame becomes input node 1. The output's own codes keep 0, which makes Placed
    // leave out the input level.
    const uint32_t input = v->code >= 0xDE41 ? ReadWord(frame + 2) + 1u : 0u;
    if (input > 64)
        return;
    PublishForItem(item, Placed(17, NewParameter(v->code, v->name, v->description, ReadValue(v->wire, frame + 12),
                                                 described),
                                described, input, InputName("Input%02u", input - 1)));
}

void CSerial_XSwitch_Norv_Mnopl::OnDspChannelValue(const uint8_t* frame, size_t length, CNorvItem& item)
{
    const SValue* v = FindValue(kDspChannel, ReadWord(frame));
    if (!v || !HasValue(frame, length, WidthOf(v->wire)))
        return;
    const bool described = frame[5] == eeNorvKind_Reply;
    PublishForItem(item, Placed(v->node, NewParameter(v->code, v->name, v->description, ReadValue(v->wire, frame + 12),
                                                      described),
                                described));
}

// ---- block sets ---------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::SetSumInputParameter(CNorvItem& item, uint32_t number, int32_t value)
{
    // The size check comes before the cast: 0x1EB05 would otherwise be cut to 0xEB05 and change
    // the mute.
    const SNamed* p = number <= 0xFFFF ? FindNamed(kSumInput, static_cast<uint16_t>(number)) : nullptr;
    if (!p)
        return;
    const int32_t v = ClampToDescription(p->description, value);
    switch (number)
    {
    case 0xEB05:
    case 0xEB06: SetItemByte(item, static_cast<uint16_t>(number), v != 0 ? 1 : 0); break;
    case 0xEB07:
    case 0xEB08:
    case 0xEB09:
    case 0xEB0A: SetItemWord(item, static_cast<uint16_t>(number), static_cast<uint16_t>(v)); break;
    case 0xEB03: SetItemByte(item, 0xEB03, 1); break;
    // Fade in and fade out are one device code, 0xEB03, with 1 for in and 0 for out.
    case 0xEB13: SetItemByte(item, 0xEB03, 0); break;
    case 0xEB18:
        // The time is sent before the start command, so the fade runs with the time just written
        // and not with the previous one.
        SetItemWord(item, 0xEB08, static_cast<uint16_t>(v));
        SetItemByte(item, 0xEB03, 1);
        break;
    case 0xEB1A:
        SetItemWord(item, 0xEB0A, static_cast<uint16_t>(v));
        SetItemByte(item, 0xEB03, 0);
        break;
    default: break;
    }
}

void CSerial_XSwitch_Norv_Mnopl::SetSumOutputParameter(CNorvItem& item, uint32_t node, uint32_t number, int32_t value)
{
    const SNamed* p = number <= 0xFFFF ? FindNamed(kSumOutput, static_cast<uint16_t>(number)) : nullptr;
    if (!p)
        return;
    const int32_t v = ClampToDescription(p->description, value);
    const auto code = static_cast<uint16_t>(number);
    if (number <= 0xEB0D)
    {
        if (number == 0xEB0D)
            SetItemWord(item, code, static_cast<uint16_t>(v));
        else
            SetItemByte(item, code, v != 0 ? 1 : 0);
        return;
    }
    // Needed only for the input parameters; the output's own values above do not look at the node.
    // Nodes 1 to 8 become the indexes 0 to 7.
    if (node < 1 || node > 8)
        return;
    const auto index = static_cast<uint16_t>(node - 1);
    if (number == 0xEB10)
        SetItemWordAt(item, index, code, static_cast<uint16_t>(v));
    else
        SetItemByteAt(item, index, code, v != 0 ? 1 : 0);
}

void CSerial_XSwitch_Norv_Mnopl::SetDspSumInputParameter(CNorvItem& item, uint32_t number, int32_t value)
{
    const SValue* p = number <= 0xFFFF ? FindValue(kDspSumInput, static_cast<uint16_t>(number)) : nullptr;
    if (!p)
        return;
    const int32_t v = ClampToDescription(p->description, value);
    if (p->wire == EWire::Word)
        SetItemWord(item, p->code, static_cast<uint16_t>(v));
    else
        SetItemByte(item, p->code, v != 0 ? 1 : 0);
}

void CSerial_XSwitch_Norv_Mnopl::SetDspSumOutputParameter(CNorvItem& item, uint32_t node, uint32_t number,
                                                          int32_t value)
{
    const SValue* p = number <= 0xFFFF ? FindValue(kDspSumOutput, static_cast<uint16_t>(number)) : nullptr;
    if (!p)
        return;
    const int32_t v = ClampToDescription(p->description, value);
    // The output's own codes go out with index 0. Only codes from 0xDE41 on take the index from
    // the input node, so node 64 becomes 63.
    uint16_t index = 0;
    if (p->code >= 0xDE41)
    {
        if (node < 1 || node > 64)
            return;
        index = static_cast<uint16_t>(node - 1);
    }
    if (p->wire == EWire::Word)
        SetItemWordAt(item, index, p->code, static_cast<uint16_t>(v));
    else
        SetItemByteAt(item, index, p->code, v != 0 ? 1 : 0);
}

void CSerial_XSwitch_Norv_Mnopl::SetDspChannelParameter(CNorvItem& item, uint32_t number, int32_t value)
{
    const SValue* p = number <= 0xFFFF ? FindValue(kDspChannel, static_cast<uint16_t>(number)) : nullptr;
    if (!p)
        return;
    const int32_t v = ClampToDescription(p->description, value);
    switch (p->wire)
    {
    case EWire::Word: SetItemWord(item, p->code, static_cast<uint16_t>(v)); break;
    case EWire::Flag16: SetItemWord(item, p->code, v != 0 ? 1 : 0); break;
    // Clamped to 10000 ms beforehand, so the product is at most 480000.
    case EWire::Time48: SetItemLong(item, p->code, static_cast<uint32_t>(v) * 48); break;
    // This is the event number, sent as it is. Its range of 1 to 127 fits the byte.
    default: SetItemByte(item, p->code, static_cast<uint8_t>(v)); break;
    }
}
