// The static tables of the Norv MNOPL driver:
//
//   A  parameter table: every parameter code the driver understands, the handler of a received
//      value, and the groups (a DSP module type or a device-type group) whose codes are
//      subscribed and requested together; a header row (flag bit 15) opens a group
//   B  command table: the set handler of each block of an item's published node
//   C  value kinds: the four simple values of the monitor parameters (describe, value, set)
//
// plus the small look-ups by number: device-type groups, DSP module names and delay kinds.
// The tables are constants; they need no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class CEmber_DynamicContainer;
class CNorvItem;
class CSerial_XSwitch_Norv_Mnopl;

namespace norv {

/// Flags of a table A row.
inline constexpr uint16_t kRowGroup = 0x8000;
inline constexpr uint16_t kRowModuleGroup = 0x8001;
inline constexpr uint16_t kRowDeviceGroup = 0x8002;
/// On a plain row: replies without value (kind 7) are taken.
inline constexpr uint16_t kRowAcceptsEmptyReply = 0x0001;

/// The handler a received parameter value goes to. Rows name the handler of their own code or of
/// their group; the handlers are the parameter blocks' (GPIOs, silence, DSP, SDI, meters,
/// channels, monitors).
enum ENorvValueHandler : uint8_t
{
    eeNorvValue_None,
    eeNorvValue_DeviceType,       // 0x30B0
    eeNorvValue_GpioState,        // 0x30A0
    eeNorvValue_MicLine,          // 0x30B1
    eeNorvValue_SilenceState,     // 0xEC01
    eeNorvValue_SilenceSettings,  // 0xEC00
    eeNorvValue_Ignored,          // 0xED04 (asked for with the channel, its reports unused)
    eeNorvValue_Gain,             // 0xED23
    eeNorvValue_Balance,          // 0xED24
    eeNorvValue_MonoMode,         // 0xED84
    eeNorvValue_MonoOn,           // 0xED83
    eeNorvValue_Phase,            // 0xED03
    eeNorvValue_SumInfo,      // 0xF2A8
    eeNorvValue_SumInput,         // 0xEB01
    eeNorvValue_SumOutput,        // 0xEB02
    eeNorvValue_SumInputGroup,    // group 0xEB03
    eeNorvValue_SumOutputGroup,   // group 0xEB0B
    eeNorvValue_Sdi,              // device group 21
    eeNorvValue_SdiAudio,         // group 0x4102
    eeNorvValue_SdiEmbedder,      // group 0x4202
    eeNorvValue_Sdi3g,            // device group 48
    eeNorvValue_Sdi3gAudio,       // group 0x5100
    eeNorvValue_DspSumInput,     // group 0xDE01
    eeNorvValue_DspSumOutput,  // group 0xDE21
    eeNorvValue_DspChannel,          // group 0x19C8
    eeNorvValue_PeakMeter,        // 0xDF01
    eeNorvValue_CorrelationMeter, // 0xDF04
    eeNorvValue_ModuleList,       // 0xC001
    eeNorvValue_StereoMonitor,    // device group 18
    eeNorvValue_SurroundMonitor,  // device group 19
    eeNorvValue_Compressor,
    eeNorvValue_InputMixer,
    eeNorvValue_AutomaticGain,
    eeNorvValue_Gate,
    eeNorvValue_Fader,
    eeNorvValue_Limiter,
    eeNorvValue_Delay,
    eeNorvValue_ParametricEq,
    eeNorvValue_TimedFader,
    eeNorvValue_ConditionMonitor,
    eeNorvValue_GraphicEq,
};

/// What a group request sends for a row instead of the plain get.
enum ENorvRequestHandler : uint8_t
{
    eeNorvRequest_Get,
    /// Gets with the index word 0 and 1.
    eeNorvRequest_Channels2,
    /// Gets with the index words 0..15.
    eeNorvRequest_Channels16,
};

struct SNorvParameterRow
{
    uint16_t flags = 0;
    uint16_t code = 0;
    ENorvValueHandler onValue = eeNorvValue_None;
    ENorvRequestHandler onRequest = eeNorvRequest_Get;
};

/// Table A without its terminating row (385 rows).
std::span<const SNorvParameterRow> ParameterTable();

/// Where a received frame goes: its row and the handler (the row's own, else its group's).
struct SNorvTableMatch
{
    const SNorvParameterRow* row = nullptr;
    ENorvValueHandler handler = eeNorvValue_None;
};
/// The first row of the code, if the kind is taken (1 and 6; 7 only on a row with bit 0).
SNorvTableMatch MatchParameterFrame(uint16_t code, uint8_t kind);

/// The rows of the first group header with all bits of `headerFlags` and that code, up to the
/// next header; empty when there is no such header.
std::span<const SNorvParameterRow> GroupRows(uint16_t headerFlags, uint16_t code, bool& found);

/// The device-type group of a device type (22 -> 21, 49 -> 48), 0 for none.
int32_t DeviceTypeGroup(int32_t deviceType);
/// "COMPRESSOR" for 6, and so on; null for a type without a name.
const char* DspModuleName(int32_t moduleType);
/// 1 short, 2 long, 4 vector delay, else 0.
uint32_t DelayKind(int32_t moduleType);

/// The handler of a block of an item's published node.
enum ENorvBlockHandler : uint8_t
{
    eeNorvBlock_SilenceDetector,
    eeNorvBlock_MicLine,
    eeNorvBlock_SumInput,
    eeNorvBlock_SumOutput,
    eeNorvBlock_Fader,
    eeNorvBlock_Limiter,
    eeNorvBlock_Compressor,
    eeNorvBlock_AutomaticGain,
    eeNorvBlock_Delay,
    eeNorvBlock_InputMixer,
    eeNorvBlock_ParametricEq,
    eeNorvBlock_Meters,
    /// Accepted, nothing done.
    eeNorvBlock_Ignore,
    eeNorvBlock_DspSumInput,
    eeNorvBlock_DspSumOutput,
    eeNorvBlock_Gate,
    eeNorvBlock_TimedFader,
    eeNorvBlock_ConditionMonitor,
    eeNorvBlock_GraphicEq,
    eeNorvBlock_SdiDevices,
    /// Blocks 19 (AFV) and 25 (PFL) of a DSP channel.
    eeNorvBlock_DspChannel,
};

struct SNorvCommandRow
{
    int32_t block = 0;
    ENorvBlockHandler handler = eeNorvBlock_Ignore;
};
/// Table B without its terminating row (22 rows).
std::span<const SNorvCommandRow> CommandTable();
/// The row of the block, null for none.
const SNorvCommandRow* FindCommandRow(int32_t block);

/// One simple value kind of the monitor parameters.
struct SNorvValueKind
{
    /// Range, factor, format or enumeration of a parameter.
    void (*describe)(CEmber_DynamicContainer& parameter);
    /// The value of a received frame (from byte 12) as the parameter's integer value; false when
    /// the frame is too short for it.
    bool (*putValue)(CEmber_DynamicContainer& parameter, const uint8_t* frame, size_t length);
    /// The set frame for the item.
    void (*set)(CSerial_XSwitch_Norv_Mnopl& driver, const CNorvItem& item, uint16_t code, int32_t value);
};
enum ENorvValueKind : uint8_t
{
    eeNorvKindValue_Gain,
    eeNorvKindValue_Balance,
    eeNorvKindValue_Phase,
    eeNorvKindValue_Switch,
};
/// Table C (four rows).
std::span<const SNorvValueKind> ValueKinds();

/// The standing subscriptions made on every activation, in order (repeats are sent once).
std::span<const uint16_t> StandardSubscriptions();

}  // namespace norv
