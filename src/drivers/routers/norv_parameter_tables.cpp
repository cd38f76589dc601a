/*
 * Holds the constant tables by which the Norv MNOPL driver sorts received values, forms request
 * groups and picks set handlers. The parameter table is one flat list in which position matters: a
 * header row owns the rows after it up to the next header. It is built on first use, and a second
 * index by code is derived from it for received frames, while group requests scan the list itself.
 * Both hand out pointers into the list, so it must stay unchanged once built. The command,
 * value-kind and subscription tables are separate constant arrays.
 */
#include "drivers/routers/norv_parameter_tables.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "drivers/routers/norv_mnopl.h"
#include "ember/ember_container.h"

namespace norv {

namespace {

// Appends rows in the order of the calls. Moving a call across a Header call moves its rows into
// another group, which changes both their handler and the request they belong to.
class CTableBuilder
{
public:
    std::vector<SNorvParameterRow> rows;

    /// A plain row (the group's handler unless it names its own).
    void Row(uint16_t code, ENorvValueHandler own = eeNorvValue_None, ENorvRequestHandler request = eeNorvRequest_Get,
             uint16_t flags = 0)
    {
        rows.push_back({flags, code, own, request});
    }
    void Rows(uint16_t first, uint16_t last)
    {
        // The range includes its last code: 0xEB04 to 0xEB0A gives seven rows. The counter is 32
        // bits wide because a 16-bit one would wrap to 0 after 0xFFFF and never pass a last code
        // of 0xFFFF.
        for (uint32_t code = first; code <= last; ++code)
            Row(static_cast<uint16_t>(code));
    }
    // For module and device groups the code field holds a type number such as 21; for a bare
    // kRowGroup header it is a real parameter code that can arrive in a frame.
    void Header(uint16_t flags, uint16_t code, ENorvValueHandler handler) { rows.push_back({flags, code, handler, eeNorvRequest_Get}); }
};

std::vector<SNorvParameterRow> BuildParameterTable()
{
    // Rows added before the first header belong to no group, so each of them has to name its own
    // handler.
    CTableBuilder t;
    // Rows with their own handlers.
    t.Row(0x30B0, eeNorvValue_DeviceType, eeNorvRequest_Get, kRowAcceptsEmptyReply);
    t.Row(0x30A0, eeNorvValue_GpioState);
    t.Row(0x30B1, eeNorvValue_MicLine);
    t.Row(0xEC01, eeNorvValue_SilenceState);
    t.Row(0xEC00, eeNorvValue_SilenceSettings);
    t.Row(0xED04, eeNorvValue_Ignored);
    t.Row(0xED23, eeNorvValue_Gain);
    t.Row(0xED24, eeNorvValue_Balance);
    t.Row(0xED84, eeNorvValue_MonoMode);
    t.Row(0xED83, eeNorvValue_MonoOn);
    t.Row(0xED03, eeNorvValue_Phase);
    t.Row(0xF2A8, eeNorvValue_SumInfo);
    t.Row(0xEB01, eeNorvValue_SumInput);
    t.Row(0xEB02, eeNorvValue_SumOutput);
    // Sum-matrix groups.
    t.Header(kRowGroup, 0xEB03, eeNorvValue_SumInputGroup);
    t.Rows(0xEB04, 0xEB0A);
    t.Header(kRowGroup, 0xEB0B, eeNorvValue_SumOutputGroup);
    t.Rows(0xEB0C, 0xEB10);
    // SDI (device-type group 21) and its sub-groups.
    t.Header(kRowDeviceGroup, 21, eeNorvValue_Sdi);
    for (const uint16_t code : {0x4002, 0x4005, 0x400E, 0x4011, 0x4041, 0x4042})
        t.Row(code);
    // This header ends the device group 21, so a request for that group covers the six codes above
    // and not the audio and embedder codes below.
    t.Header(kRowGroup, 0x4102, eeNorvValue_SdiAudio);
    t.Row(0x4103);
    t.Row(0x4105);
    t.Header(kRowGroup, 0x4202, eeNorvValue_SdiEmbedder);
    t.Row(0x4203);
    t.Row(0x4204);
    t.Row(0x4206);
    // 3G SDI (device-type group 48).
    t.Header(kRowDeviceGroup, 48, eeNorvValue_Sdi3g);
    t.Row(0x5002);
    t.Row(0x5004);
    t.Row(0x5006);
    t.Rows(0x5010, 0x5015);
    t.Rows(0x5021, 0x5024);
    // Only the request differs for these four rows. With eeNorvValue_None their values still go to
    // the group's handler, eeNorvValue_Sdi3g.
    t.Row(0x5025, eeNorvValue_None, eeNorvRequest_Channels2);
    t.Row(0x5026, eeNorvValue_None, eeNorvRequest_Channels2);
    t.Row(0x5027, eeNorvValue_None, eeNorvRequest_Channels16);
    t.Row(0x5028, eeNorvValue_None, eeNorvRequest_Channels16);
    t.Row(0x5030);
    t.Header(kRowGroup, 0x5100, eeNorvValue_Sdi3gAudio);
    t.Row(0x5101);
    t.Row(0x5102);
    // Mic/Line groups.
    t.Header(kRowGroup, 0xDE01, eeNorvValue_DspSumInput);
    t.Row(0xDE02);
    t.Row(0xDE03);
    t.Header(kRowGroup, 0xDE21, eeNorvValue_DspSumOutput);
    t.Row(0xDE22);
    t.Row(0xDE23);
    // There is no header of their own before these three codes, so they belong to group 0xDE21 and
    // share its handler.
    t.Rows(0xDE41, 0xDE43);
    // Channel group, with the meters and the module list among it.
    t.Header(kRowGroup, 0x19C8, eeNorvValue_DspChannel);
    t.Rows(0x19C1, 0x19C6);
    for (const uint16_t code : {0x19CA, 0x19CB, 0x1351, 0x1361, 0x1372, 0x1371, 0x162A})
        t.Row(code);
    // The next three rows are requested together with group 0x19C8, but their values go to the
    // handlers named here instead of the channel handler.
    t.Row(0xDF01, eeNorvValue_PeakMeter);
    t.Row(0xDF04, eeNorvValue_CorrelationMeter);
    t.Row(0xC001, eeNorvValue_ModuleList);
    // Monitors (device-type groups 18 and 19).
    t.Header(kRowDeviceGroup, 18, eeNorvValue_StereoMonitor);
    t.Row(0xE102);
    t.Row(0xE101);
    t.Rows(0xE103, 0xE11F);
    t.Header(kRowDeviceGroup, 19, eeNorvValue_SurroundMonitor);
    t.Rows(0xE201, 0xE243);
    // DSP module types.
    t.Header(kRowModuleGroup, 6, eeNorvValue_Compressor);
    for (const uint16_t code : {0xC601, 0xC603, 0xC604, 0xC610, 0xC611})
        t.Row(code);
    t.Rows(0xC61F, 0xC622);
    for (const uint16_t code : {0xC630, 0xC631, 0xC640, 0xC642})
        t.Row(code);
    t.Header(kRowModuleGroup, 30, eeNorvValue_InputMixer);
    t.Row(0xD201);
    t.Row(0xD202);
    t.Rows(0xD210, 0xD217);
    t.Header(kRowModuleGroup, 7, eeNorvValue_AutomaticGain);
    t.Rows(0xC701, 0xC704);
    t.Row(0xC706);
    t.Row(0xC707);
    t.Rows(0xC716, 0xC71B);
    t.Rows(0xC71D, 0xC71F);
    t.Rows(0xC721, 0xC723);
    t.Header(kRowModuleGroup, 4, eeNorvValue_Gate);
    t.Rows(0xC401, 0xC404);
    t.Row(0xC406);
    t.Row(0xC407);
    t.Rows(0xC416, 0xC418);
    t.Header(kRowModuleGroup, 1, eeNorvValue_Fader);
    t.Rows(0xC101, 0xC103);
    t.Header(kRowModuleGroup, 8, eeNorvValue_Limiter);
    t.Rows(0xC801, 0xC804);
    t.Row(0xC810);
    t.Row(0xC811);
    t.Rows(0xC81F, 0xC821);
    for (const uint16_t delay : {10, 11, 12, 13, 14})
    {
        // Each delay type needs a header and rows of its own, since GroupRows looks for the type
        // number. The repeated codes do no harm to received frames: all five groups have the same
        // handler.
        t.Header(kRowModuleGroup, delay, eeNorvValue_Delay);
        t.Row(0xCA01);
        t.Row(0xCA02);
    }
    t.Header(kRowModuleGroup, 2, eeNorvValue_ParametricEq);
    // Four bands of six codes each, 0xC201 to 0xC206 for the first.
    for (const uint16_t band : {0xC201, 0xC211, 0xC221, 0xC231})
        t.Rows(band, static_cast<uint16_t>(band + 5));
    t.Row(0xC241);
    t.Row(0xC242);
    t.Header(kRowModuleGroup, 31, eeNorvValue_TimedFader);
    t.Row(0xD301);
    t.Rows(0xD310, 0xD314);
    t.Rows(0xD320, 0xD323);
    t.Header(kRowModuleGroup, 32, eeNorvValue_ConditionMonitor);
    t.Rows(0xD401, 0xD40C);
    t.Rows(0xD420, 0xD425);
    t.Row(0xD440);
    t.Row(0xD450);
    t.Header(kRowModuleGroup, 3, eeNorvValue_GraphicEq);
    t.Rows(0xC301, 0xC321);
    for (const uint16_t code : {0xC323, 0xC324, 0xC327, 0xC328, 0xC32A})
        t.Row(code);
    t.Rows(0xC32C, 0xC332);
    // Module types that are known and have nothing to request.
    for (const uint16_t type : {5, 9, 15, 16, 17, 18, 33})
        t.Header(kRowModuleGroup, type, eeNorvValue_None);
    return t.rows;
}

const std::vector<SNorvParameterRow>& Table()
{
    // The first call builds the table, and the language makes that initialisation thread-safe. The
    // vector keeps its address and contents afterwards, on which the pointers in FirstRows and the
    // spans of GroupRows depend.
    static const std::vector<SNorvParameterRow> table = BuildParameterTable();
    return table;
}

/// Per code its first row and the handler of the last group header before it.
struct SFirstRow
{
    const SNorvParameterRow* row;
    // eeNorvValue_None for rows before the first header. For a header row this is the group that
    // ends there, not the one it opens.
    ENorvValueHandler group;
};
const std::unordered_map<uint16_t, SFirstRow>& FirstRows()
{
    static const std::unordered_map<uint16_t, SFirstRow> rows = [] {
        std::unordered_map<uint16_t, SFirstRow> map;
        ENorvValueHandler group = eeNorvValue_None;
        for (const SNorvParameterRow& row : Table())
        {
            // try_emplace keeps the first row of a repeated code: 0xCA01 stays with delay type 10.
            // The entry is made before the group changes, so a header is stored with the handler
            // of the group before it.
            map.try_emplace(row.code, SFirstRow{&row, group});
            if (row.flags & kRowGroup)
                group = row.onValue;
        }
        return map;
    }();
    return rows;
}

// The rows are not sorted by block, so FindCommandRow compares them one by one. Block 9 has a row
// that does nothing, whereas 11, 18 and 24 have none and are reported as unknown.
constexpr SNorvCommandRow kCommandRows[] = {
    {1, eeNorvBlock_SilenceDetector},
    {2, eeNorvBlock_MicLine},
    {3, eeNorvBlock_SumInput},
    {4, eeNorvBlock_SumOutput},
    {5, eeNorvBlock_Fader},
    {6, eeNorvBlock_Limiter},
    {7, eeNorvBlock_Compressor},
    {12, eeNorvBlock_AutomaticGain},
    {8, eeNorvBlock_Delay},
    {13, eeNorvBlock_InputMixer},
    {14, eeNorvBlock_ParametricEq},
    {15, eeNorvBlock_Meters},
    {9, eeNorvBlock_Ignore},
    {16, eeNorvBlock_DspSumInput},
    {17, eeNorvBlock_DspSumOutput},
    {19, eeNorvBlock_DspChannel},
    {21, eeNorvBlock_Gate},
    {20, eeNorvBlock_TimedFader},
    {22, eeNorvBlock_ConditionMonitor},
    {23, eeNorvBlock_GraphicEq},
    {10, eeNorvBlock_SdiDevices},
    {25, eeNorvBlock_DspChannel},
};

// The index is the module type, with an empty slot for type 0. An entry added or removed in the
// middle would rename all types after it.
constexpr const char* kModuleNames[] = {
    nullptr,       "FADER",       "PARAM_EQ",        "GRAPHIC_EQ",     "GATE",           "EXPANDER",
    "COMPRESSOR",  "AUTOMATIC_GAIN_CONTROL", "LIMITER", "90DEGFILTER", "SHORTDELAY",     "LONGDELAY",
    "VECTORDELAY_8", "VECTORDELAY_16", "VECTORDELAY_32", "MATRIX_IN", "MATRIX_SUM",    "MATRIX_OUT",
    "SUMMATRIX_64x64",
};

// ---- table C ------------------------------------------------------------------------------------

void DescribeGain(CEmber_DynamicContainer& p)
{
    // The limits are in device steps of 1/32 dB: -4096 / 32 = -128 dB and 480 / 32 = 15 dB.
    p.SetRange(-4096, 480);
    p.SetFactor(32);
    // The two hex escapes are the UTF-8 degree sign. The \n after them also ends the second
    // escape; a "d" directly behind it would be read as another hex digit.
    p.AddFormat("%.2f\xC2\xB0\ndB");
}
void DescribeBalance(CEmber_DynamicContainer& p)
{
    p.SetRange(-20, 20);
    p.AddFormat("%d");
}
// The order of the entries gives their numbers, 0 and 1, matching what PutByteValue stores.
void DescribePhase(CEmber_DynamicContainer& p) { p.AddEnumeration("Normal\nInverted"); }
void DescribeSwitch(CEmber_DynamicContainer& p) { p.AddEnumeration("Off\nOn"); }

bool PutWordValue(CEmber_DynamicContainer& p, const uint8_t* frame, size_t length)
{
    if (length < 14)
        return false;
    // The value takes bytes 12 and 13, hence the minimum length of 14. The cast restores the sign:
    // FF 80 becomes -128 rather than 65408, which is -4 dB for a gain.
    p.AddIntegerValue(static_cast<int16_t>(ReadWord(frame + 12)));
    return true;
}
bool PutByteValue(CEmber_DynamicContainer& p, const uint8_t* frame, size_t length)
{
    if (length < 13)
        return false;
    // Any byte other than zero becomes 1, because the enumerations have just two entries; 0x02 is
    // stored as 1.
    p.AddIntegerValue(frame[12] != 0 ? 1 : 0);
    return true;
}
void SetWord(CSerial_XSwitch_Norv_Mnopl& driver, const CNorvItem& item, uint16_t code, int32_t value)
{
    // The cast keeps the low 16 bits, so negative values travel in two's complement: -4096 is sent
    // as 0xF000.
    driver.SetItemWord(item, code, static_cast<uint16_t>(value));
}
void SetByte(CSerial_XSwitch_Norv_Mnopl& driver, const CNorvItem& item, uint16_t code, int32_t value)
{
    driver.SetItemByte(item, code, static_cast<uint8_t>(value));
}

// The order has to follow ENorvValueKind, whose values serve as indexes into this table. Phase and
// switch differ only in their enumeration texts.
constexpr SNorvValueKind kValueKinds[] = {
    {DescribeGain, PutWordValue, SetWord},
    {DescribeBalance, PutWordValue, SetWord},
    {DescribePhase, PutByteValue, SetByte},
    {DescribeSwitch, PutByteValue, SetByte},
};

// This list is kept by hand apart from the parameter table, so a new row there is not subscribed
// here by itself. It also has codes without a row, 0xFE21 and 0x20F3, for which
// MatchParameterFrame finds nothing.
constexpr uint16_t kStandardSubscriptions[] = {
    0xFE21, 0xED23, 0xED24, 0xED03, 0xED83, 0xED84, 0xED04, 0xEB01, 0xEB02, 0xEB03, 0xEB04, 0xEB05, 0xEB06, 0xEB07,
    0xEB08, 0xEB09, 0xEB0A, 0xEB0B, 0xEB0C, 0xEB0D, 0xEB0E, 0xEB0F, 0xEB10, 0x30B1, 0xEC01, 0xEC00, 0xC101, 0xC102,
    0xC103, 0xC601, 0xC603, 0xC604, 0xC610, 0xC611, 0xC61F, 0xC620, 0xC621, 0xC622, 0xC630, 0xC631, 0xC640, 0xC642,
    0xD201, 0xD202, 0xD210, 0xD211, 0xD212, 0xD213, 0xD214, 0xD215, 0xD216, 0xD217, 0xC801, 0xC802, 0xC803, 0xC804,
    0xC810, 0xC811, 0xC81F, 0xC820, 0xC821, 0xC811, 0xC81F, 0xC820, 0xC821, 0xC701, 0xC702, 0xC703, 0xC704, 0xC706,
    0xC707, 0xC716, 0xC717, 0xC718, 0xC719, 0xC71A, 0xC71B, 0xC71D, 0xC71E, 0xC71F, 0xC721, 0xC722, 0xC723, 0xCA01,
    0xCA02, 0x30A0, 0x20F3, 0x1351, 0x4002, 0x4005, 0x4041, 0x4011, 0x400E, 0x4042, 0x4102, 0x4103, 0x4105, 0x4202,
    0x4203, 0x4206, 0x4204, 0x5100, 0x5102, 0x5101, 0xEB05,
};

}  // namespace

std::span<const SNorvParameterRow> ParameterTable() { return Table(); }

SNorvTableMatch MatchParameterFrame(uint16_t code, uint8_t kind)
{
    const auto& rows = FirstRows();
    const auto first = rows.find(code);
    if (first == rows.end())
        return {};
    SNorvTableMatch match;
    match.row = first->second.row;
    const ENorvValueHandler group = first->second.group;
    // Bit 0 means "accepts an empty reply" only on a plain row. In kRowModuleGroup the same bit
    // marks a module header, so headers have to be excluded explicitly.
    const bool taken = kind == eeNorvKind_Notify || kind == eeNorvKind_Reply ||
                       (kind == eeNorvKind_ReplyWithoutValue && (match.row->flags & kRowAcceptsEmptyReply) &&
                        !(match.row->flags & kRowGroup));
    if (!taken)
        return {};
    // The row's own handler wins over the group's: 0xDF01 goes to the peak meter although it
    // stands in group 0x19C8, while 0x4103 names none and goes to eeNorvValue_SdiAudio.
    match.handler = match.row->onValue != eeNorvValue_None ? match.row->onValue : group;
    return match;
}

std::span<const SNorvParameterRow> GroupRows(uint16_t headerFlags, uint16_t code, bool& found)
{
    const std::vector<SNorvParameterRow>& table = Table();
    const auto header = std::find_if(table.begin(), table.end(), [&](const SNorvParameterRow& row) {
        // All bits of headerFlags must match, since bit 15 is common to every header. Number 18 is
        // both a device group and a module group, and only the low bits tell them apart.
        return (row.flags & headerFlags) == headerFlags && row.code == code;
    });
    found = header != table.end();
    if (!found)
        return {};
    const auto first = header + 1;
    const auto end = std::find_if(first, table.end(), [](const SNorvParameterRow& row) { return row.flags & kRowGroup; });
    // The pointer is computed from data() because first may be the end of the table, as for module
    // type 33, and must not be dereferenced then.
    return {table.data() + (first - table.begin()), static_cast<size_t>(end - first)};
}

int32_t DeviceTypeGroup(int32_t deviceType)
{
    // Types from 10 to 51 other than 22 and 49 return themselves, even where the table has no such
    // group; GroupRows then answers with found false.
    if (deviceType < 10 || deviceType > 51)
        return 0;
    if (deviceType == 22)
        return 21;
    if (deviceType == 49)
        return 48;
    return deviceType;
}

const char* DspModuleName(int32_t moduleType)
{
    // The array covers types 1 to 18. The size is cast to a signed type so that the comparison
    // stays signed like moduleType.
    if (moduleType >= 1 && moduleType < static_cast<int32_t>(std::size(kModuleNames)))
        return kModuleNames[moduleType];
    switch (moduleType)
    {
    case 30: return "INPUT_MIXER";
    case 31: return "TIMED_FADER";
    case 32: return "CONDITION_MONITORING";
    case 33: return "LIMITER2";
    default: return nullptr;
    }
}

uint32_t DelayKind(int32_t moduleType)
{
    // The types with a kind here are the five that have delay groups in BuildParameterTable.
    switch (moduleType)
    {
    case 10: return 1;
    case 11: return 2;
    case 12:
    case 13:
    case 14: return 4;
    default: return 0;
    }
}

std::span<const SNorvCommandRow> CommandTable() { return kCommandRows; }

const SNorvCommandRow* FindCommandRow(int32_t block)
{
    // Plain pointers serve as iterators, so the result points into the constant array and stays
    // valid for the whole run.
    const auto* row = std::find_if(std::begin(kCommandRows), std::end(kCommandRows),
                                   [&](const SNorvCommandRow& r) { return r.block == block; });
    return row == std::end(kCommandRows) ? nullptr : row;
}

std::span<const SNorvValueKind> ValueKinds() { return kValueKinds; }

std::span<const uint16_t> StandardSubscriptions() { return kStandardSubscriptions; }

}  // namespace norv
