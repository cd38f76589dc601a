// Norv MNOPL driver: the DSP modules of a channel (module list, faders, dynamics, delays,
// equalisers, mixers, condition monitors) and the SDI embedders, published as parameters and set
// from the published tree.
//
// Every block is one table of parameters: code, published number, name, value kind, range and
// enumeration. A received value is found by its code, a written one by its number; a written
// value is clamped to the published range before it is scaled, so no set wraps.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "comm/bulk_gate.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/norv_mnopl.h"
#include "drivers/routers/norv_publish.h"

using namespace norv;

namespace {


/// Value kinds of the device (wire form, published form, set form).
enum class EKind : uint8_t
{
    Level,          // s16, factor 32
    Frequency,      // u16, formula, "Hz"
    FrequencyPlain, // as Frequency, format "%.2f"
    Quality,        // u16, factor 64
    Ratio,          // s16, formula
    // The published value is already in ms: 4800 on the wire appears as 100, and a written 100 is
    // multiplied by 48 again.
    SampleTime,     // u32 in 48 kHz samples, published in whole ms, set x 48
    // Publishes the raw count and leaves the scaling to the reader through the factor. The same
    // 4800 stays 4800, and its limits are given in these units too.
    RawTime48,      // u32, factor 48
    RawTime1,       // u32, factor 1
    Switch,         // byte, 1 when not 0
    // Used where the device reports that a module is active while the tree shows "Bypass": wire 1
    // is published as 0.
    Inverted,       // byte, 1 when 0
    Choice,         // byte as is
    Balance,        // s16, "%d"
    Percent,        // s16, "%"
    AlarmBits,      // byte's two low bits, read only
    WordLength,     // byte 0/4/8 as 0/1/2, else 3
    Hidden16,       // requested, never published; set 16 bit
};

// One row per parameter. Minimum and maximum both 0 mean that Describe takes the usual range of
// the kind, and number 0 is replaced by the code in Numbered.
struct SParameter
{
    uint16_t code;
    uint32_t number;
    std::string name;
    EKind kind;
    int32_t minimum = 0;
    int32_t maximum = 0;
    const char* enumeration = nullptr;
    uint32_t band = 0;  // parametric EQ: band node 1..4
    bool writable = true;
};

// The code is the number of the block's node below the item, not a device code like those of its
// parameters.
struct SBlock
{
    int32_t code;
    const char* name;
    std::vector<SParameter> parameters;
};

// Used both as the least payload a received value must have and to choose between byte, word and
// long sets. A new kind of two or four bytes needs a case here, since the default is one byte.
size_t WidthOf(EKind kind)
{
    switch (kind)
    {
    case EKind::Level:
    case EKind::Frequency:
    case EKind::FrequencyPlain:
    case EKind::Quality:
    case EKind::Ratio:
    case EKind::Balance:
    case EKind::Percent:
    case EKind::Hidden16: return 2;
    case EKind::SampleTime:
    case EKind::RawTime48:
    case EKind::RawTime1: return 4;
    default: return 1;
    }
}

SNorvDescription Describe(const SParameter& p)
{
    SNorvDescription d;
    d.writable = p.writable;
    // A row's own limits win as soon as one of them is not 0, so 0..250 counts as given. The
    // arguments are the fallback for rows without limits.
    const auto range = [&](int32_t minimum, int32_t maximum) {
        d.minimum = p.minimum != 0 || p.maximum != 0 ? p.minimum : minimum;
        d.maximum = p.minimum != 0 || p.maximum != 0 ? p.maximum : maximum;
    };
    switch (p.kind)
    {
    case EKind::Level:
        d.format = kFormatDb;
        d.factor = 32;
        // In 1/32 dB: -4096 is -128 dB and 480 is +15 dB.
        range(-4096, 480);
        break;
    case EKind::Frequency:
    case EKind::FrequencyPlain:
        d.format = p.kind == EKind::Frequency ? "%.2f\xC2\xB0\nHz" : "%.2f";
        d.factor = 1;
        d.formula = kFormulaFrequency;
        range(2131, 7045);
        break;
    case EKind::Quality:
        d.format = "%.2f";
        d.factor = 64;
        // With the factor 64 the upper limit 5120 is a quality of 80.
        range(1, 5120);
        break;
    case EKind::Ratio:
        d.format = "%.3f";
        d.factor = 1;
        d.formula = kFormulaRatio;
        range(-2048, 3898);
        break;
    case EKind::SampleTime:
        d.format = kFormatMs;
        d.factor = 1;
        // Times have no usual range. Every time row in the tables therefore states its own
        // maximum, and a new one has to do so as well.
        range(0, 0);
        break;
    case EKind::RawTime48:
    case EKind::RawTime1:
        d.format = kFormatMs;
        d.factor = p.kind == EKind::RawTime48 ? 48 : 1;
        range(0, 0);
        break;
    case EKind::Balance:
        d.format = "%d";
        range(-20, 20);
        break;
    case EKind::Percent:
        d.format = "%.2f\xC2\xB0\n%";
        d.factor = 1;
        range(-100, 100);
        break;
    case EKind::Switch:
    case EKind::Inverted: d.enumeration = kOffOn; break;
    case EKind::AlarmBits: d.enumeration = p.enumeration; break;
    case EKind::Choice:
        d.enumeration = p.enumeration;
        // A choice without entries is a plain number. It covers the whole byte unless the row
        // narrows it, as the video delay does with 0..8.
        if (!p.enumeration)
            range(0, 255);
        break;
    case EKind::WordLength: d.enumeration = "16 bit\n20 bit\n24 bit\n~?"; break;
    case EKind::Hidden16: range(-32768, 32767); break;
    }
    return d;
}

/// The published value of the wire bytes at 12.
int32_t ReadValue(EKind kind, const uint8_t* v)
{
    switch (kind)
    {
    case EKind::Level:
    case EKind::Ratio:
    case EKind::Balance:
    case EKind::Percent:
    case EKind::Hidden16: return static_cast<int16_t>(ReadWord(v));
    case EKind::Frequency:
    case EKind::FrequencyPlain:
    case EKind::Quality: return ReadWord(v);
    // Even the largest 32-bit count gives only 89478485 after the division, so the cast cannot
    // turn negative.
    case EKind::SampleTime: return static_cast<int32_t>(ReadLong(v) / 48);
    case EKind::RawTime48:
    // There is no division here, so counts above 0x7FFFFFFF are capped; the cast alone would
    // publish them as negative times.
    case EKind::RawTime1: return static_cast<int32_t>(std::min<uint32_t>(ReadLong(v), 0x7FFFFFFF));
    case EKind::Switch: return v[0] != 0 ? 1 : 0;
    case EKind::Inverted: return v[0] == 0 ? 1 : 0;
    case EKind::AlarmBits: return v[0] & 3;
    // Unexpected bytes become 3, the last entry of the list in Describe, and are not mistaken for
    // a real word length.
    case EKind::WordLength: return v[0] == 0 ? 0 : v[0] == 4 ? 1 : v[0] == 8 ? 2 : 3;
    case EKind::Choice: return v[0];
    }
    return 0;
}

/// The wire value of a published (clamped) value.
uint32_t WireValue(EKind kind, int32_t value)
{
    // The inverse of ReadValue for the kinds that change form. Negative values pass through the
    // default in two's complement, and the caller cuts them to the width: -640 becomes 0xFFFFFD80
    // and is sent as 0xFD80.
    switch (kind)
    {
    case EKind::SampleTime: return static_cast<uint32_t>(value) * 48;
    case EKind::Switch: return value != 0 ? 1 : 0;
    case EKind::Inverted: return value == 0 ? 1 : 0;
    case EKind::WordLength: return value == 0 ? 0 : value == 1 ? 4 : value == 2 ? 8 : static_cast<uint32_t>(value);
    default: return static_cast<uint32_t>(value);
    }
}

std::vector<SParameter> Numbered(std::vector<SParameter> rows)
{
    // Rows that already have a number keep it, which the timed fader uses for its two combined
    // parameters.
    for (SParameter& row : rows)
        if (row.number == 0)
            row.number = row.code;
    return rows;
}

// The device's byte is the position in this list. The first two entries hold their places so that
// "High Pass" stays at 2.
const char* const kScfType = "~0\n~1\nHigh Pass\nLow Pass\nShelving High\nShelving Low";

std::vector<SParameter> ParametricEq()
{
    // One list per band, indexed by the device's value. Only the outer bands offer pass and
    // shelving filters, and the entries in between keep the positions right: "Shelving Low" is 5
    // in band 1.
    const char* const types[] = {"Constant Q\nBell\nHigh Pass\n~3\n~4\nShelving Low", "Constant Q\nBell",
                                 "Constant Q\nBell", "Constant Q\nBell\n~2\nLow Pass\nShelving High\n~5"};
    std::vector<SParameter> rows;
    for (uint32_t band = 1; band <= 4; ++band)
    {
        // Each band has 16 codes, of which the first six are used: band 3 starts at 0xC221 and its
        // type is 0xC226.
        const auto base = static_cast<uint16_t>(0xC201 + 16 * (band - 1));
        const std::string bandName = "Band " + std::to_string(band);
        rows.push_back({base, 0, "Gain", EKind::Level, 0, 0, nullptr, band});
        rows.push_back({static_cast<uint16_t>(base + 1), 0, "Frequency", EKind::Frequency, 0, 0, nullptr, band});
        rows.push_back({static_cast<uint16_t>(base + 2), 0, "Quality", EKind::Quality, 0, 0, nullptr, band});
        // The band's on/off switch carries the name of the band itself, so the node "Band 2"
        // contains a parameter "Band 2".
        rows.push_back({static_cast<uint16_t>(base + 3), 0, bandName, EKind::Switch, 0, 0, nullptr, band});
        rows.push_back({static_cast<uint16_t>(base + 4), 0, "Slope", EKind::Choice, 0, 0,
                        "6db/Oct.\n12db/Oct.\n18db/Oct.", band});
        rows.push_back({static_cast<uint16_t>(base + 5), 0, "Type", EKind::Choice, 0, 0, types[band - 1], band});
    }
    rows.push_back({0xC241, 0, "Effect Gain", EKind::Level});
    rows.push_back({0xC242, 0, "Bypass", EKind::Inverted});
    return Numbered(rows);
}

std::vector<SParameter> GraphicEq()
{
    std::vector<SParameter> rows;
    char name[24];
    // The codes run without gaps from 0xC301 to 0xC31F, which gives 31 bands, "Band 01 Gain" to
    // "Band 31 Gain". Their limit of 768 is 24 dB, narrower than the usual range of a level.
    for (uint16_t code = 0xC301; code <= 0xC31F; ++code)
    {
        std::snprintf(name, sizeof name, "Band %02d Gain", code - 0xC300);
        rows.push_back({code, 0, name, EKind::Level, -768, 768});
    }
    const std::vector<SParameter> rest = {
        {0xC320, 0, "High pass Frequency", EKind::Frequency}, {0xC321, 0, "Low pass Frequency", EKind::Frequency},
        {0xC323, 0, "Notch 1 Frequency", EKind::Frequency},   {0xC327, 0, "Notch 2 Frequency", EKind::Frequency},
        {0xC324, 0, "Notch 1 Quality", EKind::Quality},       {0xC328, 0, "Notch 2 Quality", EKind::Quality},
        {0xC32A, 0, "Effect Gain", EKind::Level},             {0xC32C, 0, "Bypass", EKind::Inverted},
        {0xC32D, 0, "True Curve", EKind::Switch},             {0xC32E, 0, "High Pass", EKind::Switch},
        {0xC32F, 0, "Low Pass", EKind::Switch},               {0xC330, 0, "Notch 1", EKind::Switch},
        {0xC331, 0, "Notch 2", EKind::Switch},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return Numbered(rows);
}

std::vector<SParameter> ConditionMonitor()
{
    const char* const times[] = {"Over Duration Alarm Time",        "Over Alarm Hold Time",
                                 "Under Duration Alarm Time",       "Under Alarm Hold Time",
                                 "Silence Duration Alarm Time",     "Silence Alarm Hold Time",
                                 "Correlation Duration Alarm Time", "Correlation Alarm Hold Time"};
    std::vector<SParameter> rows;
    // The names stand in the order of the codes 0xD401 to 0xD408. The maximum 12240000 is in 1/48
    // ms, which makes 255000 ms.
    for (uint16_t i = 0; i < 8; ++i)
        rows.push_back({static_cast<uint16_t>(0xD401 + i), 0, times[i], EKind::RawTime48, 0, 12240000});
    const std::vector<SParameter> rest = {
        {0xD409, 0, "Over Threshold", EKind::Level},
        {0xD40A, 0, "Under Threshold", EKind::Level},
        {0xD40B, 0, "Silence Threshold", EKind::Level},
        {0xD40C, 0, "Correlation Threshold", EKind::Percent},
        {0xD420, 0, "Alarm Enable", EKind::Switch},
        {0xD421, 0, "Over Alarm Enable", EKind::Switch},
        {0xD422, 0, "Under Alarm Enable", EKind::Switch},
        {0xD423, 0, "Silence Alarm Enable", EKind::Switch},
        {0xD424, 0, "Correlation Alarm Enable", EKind::Switch},
        {0xD425, 0, "Stereo", EKind::Switch},
        {0xD440, 0, "Alarm", EKind::AlarmBits, 0, 0, "Non\nSilence\nUnder Range\nOver Range", 0, false},
        {0xD450, 0, "Correlation Alarm", EKind::Switch, 0, 0, nullptr, 0, false},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return Numbered(rows);
}

const char* const kSdiChannel = "~Off\nG1 1&2\nG1 3&4\nG2 1&2\nG2 3&4\nG3 1&2\nG3 3&4\nG4 1&2\nG4 3&4\n";

/// The item-path blocks, by the value handler of their table A group.
struct SBlocks
{
    // Fader, limiter and compressor number their parameters from 1, so the number differs from the
    // code. Received values must be looked up with ByCode and written ones with ByNumber.
    SBlock fader{5, "Fader", {{0xC101, 1, "Gain", EKind::Level}, {0xC102, 2, "Bypass", EKind::Switch},
                              {0xC103, 3, "Mute", EKind::Switch}}};
    SBlock limiter{6, "Limiter", {{0xC801, 1, "Attack", EKind::SampleTime, 0, 250},
                                  {0xC802, 2, "Hold", EKind::SampleTime, 0, 500},
                                  {0xC803, 3, "Release", EKind::SampleTime, 0, 10000},
                                  {0xC804, 4, "Delay", EKind::SampleTime, 0, 10},
                                  {0xC810, 5, "Bypass", EKind::Inverted},
                                  {0xC811, 6, "Softknee", EKind::Switch},
                                  {0xC81F, 7, "Stereo", EKind::Switch},
                                  {0xC820, 8, "Threshold", EKind::Level},
                                  {0xC821, 9, "Gain", EKind::Level, -640, 640}}};
    SBlock compressor{7, "Compressor", {{0xC601, 1, "Attack", EKind::SampleTime, 0, 250},
                                        {0xC603, 2, "Release", EKind::SampleTime, 0, 10000},
                                        {0xC604, 3, "Delay", EKind::SampleTime, 0, 10},
                                        {0xC610, 4, "Bypass", EKind::Inverted},
                                        {0xC611, 5, "Softknee", EKind::Switch},
                                        {0xC61F, 6, "Stereo", EKind::Switch},
                                        {0xC620, 7, "Threshold", EKind::Level},
                                        {0xC621, 8, "Gain", EKind::Level, -640, 640},
                                        {0xC622, 9, "Ratio", EKind::Ratio},
                                        {0xC630, 10, "SCF Gain", EKind::Level, -768, 768},
                                        {0xC631, 11, "SCF Frequency", EKind::FrequencyPlain},
                                        {0xC640, 12, "SCF", EKind::Switch},
                                        {0xC642, 13, "SCF Type", EKind::Choice, 0, 0, kScfType}}};
    // The two Hidden16 rows have no name because OnDspValue drops their values. They stay in the
    // table so that a set by number can still find them.
    SBlock gain{12, "Automatic Gain Control",
                Numbered({{0xC701, 0, "Attack", EKind::SampleTime, 0, 30000},
                          {0xC702, 0, "Hold", EKind::SampleTime, 0, 30000},
                          {0xC703, 0, "Release", EKind::SampleTime, 0, 30000},
                          {0xC704, 0, "Delay", EKind::SampleTime, 0, 30000},
                          {0xC706, 0, "Bypass", EKind::Inverted},
                          {0xC707, 0, "Stereo", EKind::Switch},
                          {0xC716, 0, "Expander Threshold", EKind::Level},
                          {0xC717, 0, "Expander Ratio", EKind::Ratio},
                          {0xC718, 0, "Compressor Rotation Threshold", EKind::Level},
                          {0xC719, 0, "Compressor Ratio", EKind::Ratio},
                          {0xC71A, 0, "Max Gain", EKind::Level},
                          {0xC71B, 0, "Min Gain", EKind::Level},
                          {0xC71D, 0, "SCF Gain", EKind::Level},
                          {0xC71E, 0, "SCF Frequency", EKind::FrequencyPlain},
                          {0xC71F, 0, "", EKind::Hidden16},
                          {0xC721, 0, "SCF", EKind::Switch},
                          {0xC722, 0, "", EKind::Hidden16},
                          {0xC723, 0, "SCF Type", EKind::Choice, 0, 0, kScfType}})};
    SBlock gate{21, "Gate", Numbered({{0xC401, 0, "Attack", EKind::SampleTime, 0, 30000},
                                      {0xC402, 0, "Hold", EKind::SampleTime, 0, 30000},
                                      {0xC403, 0, "Release", EKind::SampleTime, 0, 30000},
                                      {0xC404, 0, "Delay", EKind::SampleTime, 0, 30000},
                                      {0xC406, 0, "Bypass", EKind::Inverted},
                                      {0xC407, 0, "Stereo", EKind::Switch},
                                      {0xC416, 0, "Threshold", EKind::Level},
                                      {0xC417, 0, "Floor", EKind::Level},
                                      {0xC418, 0, "Hysteresis", EKind::Level}})};
    SBlock mixer{13, "Input Mixer", Numbered({{0xD201, 0, "Gain", EKind::Level},
                                              {0xD202, 0, "Balance", EKind::Balance},
                                              {0xD210, 0, "Bypass", EKind::Inverted},
                                              {0xD211, 0, "Phase", EKind::Switch},
                                              {0xD212, 0, "Swap Left/Right", EKind::Switch},
                                              {0xD213, 0, "Left to both", EKind::Switch},
                                              {0xD214, 0, "Right to both", EKind::Switch},
                                              {0xD215, 0, "MS???", EKind::Switch},
                                              {0xD216, 0, "Mono to both", EKind::Switch},
                                              {0xD217, 0, "Stereo", EKind::Switch}})};
    SBlock parametric{14, "Param EQ", ParametricEq()};
    SBlock graphic{23, "Graphic EQ", GraphicEq()};
    SBlock monitor{22, "Condition Monitor", ConditionMonitor()};
    // The last two rows repeat the codes 0xD322 and 0xD321 under the numbers 1 and 2. They must
    // come after the plain rows: ByCode returns the first match, and a received time has to find
    // the plain parameter.
    SBlock timed{20, "Timed Fader",
                 Numbered({{0xD301, 0, "Gain", EKind::Level},
                           {0xD310, 0, "Bypass", EKind::Switch},
                           {0xD311, 0, "Mute", EKind::Switch},
                           {0xD312, 0, "Fade By Time", EKind::Switch},
                           {0xD313, 0, "Mute By Time", EKind::Switch},
                           {0xD314, 0, "Stereo", EKind::Switch},
                           {0xD320, 0, "FadeTime", EKind::RawTime48, 0, 480000},
                           {0xD321, 0, "FadeOutTime", EKind::RawTime48, 0, 480000},
                           {0xD322, 0, "FadeInTime", EKind::RawTime48, 0, 480000},
                           {0xD323, 0, "UnmuteDelayTime", EKind::RawTime48, 0, 480000},
                           {0xD322, 1, "FadeInTime&Fade", EKind::RawTime48, 0, 480000},
                           {0xD321, 2, "FadeOutTime&Fade", EKind::RawTime48, 0, 480000}})};
    // Holds three families of codes, 0x41xx, 0x42xx and 0x51xx, with the same names.
    // RequestTypeParameters asks each of the device types 21, 22 and 49 for one family, so the
    // equal names do not meet in one item.
    SBlock sdi{10, "SDI", Numbered({{0x4102, 0, "Channel", EKind::Choice, 0, 0, kSdiChannel},
                                    {0x4202, 0, "Channel", EKind::Choice, 0, 0, kSdiChannel},
                                    {0x4103, 0, "Delay", EKind::RawTime1, 0, 240},
                                    {0x4203, 0, "Delay", EKind::RawTime1, 0, 240},
                                    {0x5100, 0, "Delay", EKind::RawTime1, 0, 240},
                                    {0x4105, 0, "Delay Active", EKind::Switch},
                                    {0x4206, 0, "Delay Active", EKind::Switch},
                                    {0x5102, 0, "Delay Active", EKind::Switch},
                                    {0x4204, 0, "Word Length", EKind::WordLength},
                                    {0x5101, 0, "Word Length", EKind::WordLength}})};
};

const SBlocks& Blocks()
{
    // Built at the first call and constant afterwards. Pointers to its blocks and rows stay valid
    // until the program ends, which the lookups below rely on.
    static const SBlocks blocks;
    return blocks;
}

/// The item-path blocks with their value handler (table A) and set handler (table B).
struct SBlockHandlers
{
    ENorvValueHandler value;
    ENorvBlockHandler set;
    // A pointer to a member and not to a block, so this table can be a compile-time constant while
    // the blocks themselves are built at first use.
    const SBlock SBlocks::*block;
};
// Delay, timed fader and SDI have no row because their values and sets take paths of their own. A
// new plain block needs its member in SBlocks and one row here for both directions.
constexpr SBlockHandlers kBlockHandlers[] = {
    {eeNorvValue_Fader, eeNorvBlock_Fader, &SBlocks::fader},
    {eeNorvValue_Limiter, eeNorvBlock_Limiter, &SBlocks::limiter},
    {eeNorvValue_Compressor, eeNorvBlock_Compressor, &SBlocks::compressor},
    {eeNorvValue_AutomaticGain, eeNorvBlock_AutomaticGain, &SBlocks::gain},
    {eeNorvValue_Gate, eeNorvBlock_Gate, &SBlocks::gate},
    {eeNorvValue_InputMixer, eeNorvBlock_InputMixer, &SBlocks::mixer},
    {eeNorvValue_ParametricEq, eeNorvBlock_ParametricEq, &SBlocks::parametric},
    {eeNorvValue_GraphicEq, eeNorvBlock_GraphicEq, &SBlocks::graphic},
    {eeNorvValue_ConditionMonitor, eeNorvBlock_ConditionMonitor, &SBlocks::monitor},
};

const SBlock* BlockOfValue(ENorvValueHandler handler)
{
    for (const SBlockHandlers& row : kBlockHandlers)
        if (row.value == handler)
            return &(Blocks().*row.block);
    return nullptr;
}

const SBlock* BlockOfSet(ENorvBlockHandler handler)
{
    for (const SBlockHandlers& row : kBlockHandlers)
        if (row.set == handler)
            return &(Blocks().*row.block);
    return nullptr;
}

const SParameter* ByCode(const SBlock& block, uint16_t code)
{
    // The first match counts, which matters for the timed fader with its repeated codes.
    for (const SParameter& p : block.parameters)
        if (p.code == code)
            return &p;
    return nullptr;
}

const SParameter* ByNumber(const SBlock& block, uint32_t number)
{
    // Numbers must be unique within a block, or a write would reach the wrong code.
    for (const SParameter& p : block.parameters)
        if (p.number == number)
            return &p;
    return nullptr;
}

/// block { [band] { parameter } }: the tree fragment of one value.
CGlow_Node* BlockFragment(const SBlock& block, const char* blockName, const SParameter& p, CGlow_Parameter* parameter)
{
    // Node and parameters end up in one fragment; only the parametric equaliser has rows with a
    // band and thus the extra level.
    CGlow_Node* node = NewNode(static_cast<uint32_t>(block.code), blockName);
    if (p.band == 0)
        node->AddChild(parameter);
    else
    {
        CGlow_Node* band = NewNode(p.band, "Band " + std::to_string(p.band));
        band->AddChild(parameter);
        node->AddChild(band);
    }
    return node;
}

/// Delay block name and limit (ms) from the item's delay kinds.
std::pair<const char*, int32_t> DelayKind(uint32_t flags)
{
    // Long wins when several bits are set: flags 6 give "Long Delay" with 10000 ms. With neither
    // bit, as before a module list has set one, the result is the short delay with 600 ms.
    if (flags & 2)
        return {"Long Delay", 10000};
    if (flags & 4)
        return {"Vector Delay", 600};
    return {"Short Delay", 600};
}

struct S3gSdi
{
    uint16_t code;
    const char* name;
    EKind kind;
    int32_t minimum, maximum;
    const char* enumeration;
    bool writable;
    bool channel;
};

std::string Entries(const char* prefix, int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

const std::string& EmbedderSources()
{
    // Static because SParameter keeps only the character pointer; a temporary string would leave
    // it dangling. Values 0 to 15 are the embedded channels and 16 to 31 the sources, so 16 is
    // "Source 1".
    static const std::string text = Entries("Embedded ", 16) + Entries("Source ", 16);
    return text;
}

const std::string& DeEmbedderChannels()
{
    // Built once and kept for the same reason as the embedder sources. The position is (group - 1)
    // x 4 + channel - 1: value 5 is "Group 2 / Channel 2".
    static const std::string text = [] {
        std::string t;
        for (int group = 1; group <= 4; ++group)
            for (int channel = 1; channel <= 4; ++channel)
                t += "Group " + std::to_string(group) + " / Channel " + std::to_string(channel) + "\n";
        return t;
    }();
    return text;
}

/// The SDI device parameter of the code (and channel), with its name; false for none.
bool SdiDeviceParameter(uint16_t code, uint16_t channel, SParameter& out)
{
    static const S3gSdi rows[] = {
        {0x4002, "Sample Rate Converter", EKind::Switch, 0, 0, nullptr, true, false},
        {0x4005, "Delay on", EKind::Choice, 0, 0, "Deembedder\nEmbedder", true, false},
        {0x400E, "Generator Color", EKind::Choice, 0, 0, "Black\nColor Bars", true, false},
        {0x4011, "Generator Mode", EKind::Choice, 0, 0, "Automatic\nOn", true, false},
        {0x4041, "Embedder Mode", EKind::Choice, 0, 0, "On\nClean\nOff", true, false},
        {0x4042, "Generator Format", EKind::Choice, 0, 0,
         "Automatic\n720p50\n720p59_94\n720p60\n1080i50\n1080i59_94\n1080i60\n1080p23_98\n1080p24\n1080p25\n"
         "1080p29_97\n1080p30\nSD NTSC\nSD PAL\n",
         true, false},
        {0x5002, "Clean", EKind::Switch, 0, 0, nullptr, true, false},
        {0x5004, "Video Delay Enable", EKind::Switch, 0, 0, nullptr, true, false},
        {0x5006, "Generator Force Format", EKind::Switch, 0, 0, nullptr, true, false},
        {0x5010, "Metadata Embedder Enable", EKind::Switch, 0, 0, nullptr, true, false},
        {0x5011, "Metadata Embedder Mode", EKind::Choice, 0, 0, "Auto\nManual", true, false},
        {0x5021, "Video Delay", EKind::Choice, 0, 8, nullptr, true, false},
        {0x5022, "Generator Pattern", EKind::Choice, 0, 0, "Colour Bars\nBlack", true, false},
        {0x5023, "Generator Format", EKind::Choice, 0, 0,
         "Automatic\n3G 1080p60\n3G 1080p59.94\n3G 1080p50\nHD 1080i60\nHD 1080i59.94\nHD 1080i50\nHD 1080p30\n"
         "HD 1080p29.97\nHD 1080p25\nHD 1080p24\nHD 1080p23.98\nHD 720p60\nHD 720p59.94\nHD 720p50\nSD 525\nSD 625\n",
         true, false},
        {0x5024, "Metadata Embedder Line", EKind::Choice, 11, 18, nullptr, true, false},
        {0x5030, "Video Lock State", EKind::Choice, 0, 0, "Unlocked or Invalid\nLocked", false, false},
    };
    char name[64];
    // Written before the code is known to exist, so after a false result the caller must not use
    // the parameter as it stands.
    out = SParameter{code, code, "", EKind::Choice};
    if (code >= 0x5012 && code <= 0x5015)
    {
        std::snprintf(name, sizeof name, "Embedder Group %d", code - 0x5011);
        out.name = name;
        out.kind = EKind::Switch;
        return true;
    }
    // Codes that exist once per channel get the channel in the upper 16 bits, so each has its own
    // published number: channel 3 of 0x5027 is 0x00035027. SetSdiDeviceParameter takes the number
    // apart again.
    out.number = (uint32_t{channel} << 16) | code;
    switch (code)
    {
    case 0x5025:
    case 0x5026:
        std::snprintf(name, sizeof name, code == 0x5025 ? "Metadata De-Embedder Select %d" : "Metadata Embedder Select %d",
                      channel);
        out.name = name;
        out.minimum = 1;
        out.maximum = 9;
        return true;
    case 0x5027:
        // Four channels make a group, both counted from 1 in the name: channel 6 is "Group 2 /
        // Channel 3".
        std::snprintf(name, sizeof name, "Audio Embedder Group %d / Channel %d", channel / 4 + 1, channel % 4 + 1);
        out.name = name;
        out.enumeration = EmbedderSources().c_str();
        return true;
    case 0x5028:
        std::snprintf(name, sizeof name, "Audio De-Embedder %d", channel + 1);
        out.name = name;
        out.enumeration = DeEmbedderChannels().c_str();
        return true;
    default: break;
    }
    // The remaining codes exist once per device, so the channel put into the number above is taken
    // out again.
    out.number = code;
    for (const S3gSdi& row : rows)
        if (row.code == code)
        {
            out = SParameter{code, code, row.name, row.kind, row.minimum, row.maximum, row.enumeration, 0, row.writable};
            return true;
        }
    return false;
}

}  // namespace

// ---- module list ----------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnModuleList(const uint8_t* frame, size_t length, CNorvItem& item, uint8_t kind)
{
    if (kind != eeNorvKind_Reply)
        return;
    std::string list;
    // The list is a row of 16-bit types after the address. The condition asks for a full pair, so
    // a single byte left at the end is ignored.
    for (size_t i = kHeaderSize + 4; i + 2 <= length; i += 2)
    {
        const uint16_t type = ReadWord(frame + i);
        // Larger values are passed over: they appear neither in the trace nor in the flags, and
        // nothing is requested for them.
        if (type >= 256)
            continue;
        char unknown[24];
        const char* name = DspModuleName(type);
        if (!name)
        {
            std::snprintf(unknown, sizeof unknown, "(Unknown: %d)", type);
            name = unknown;
        }
        // The qualifier selects the function that turns a module type into flag bits; the
        // DelayKind of this file turns those bits into a name and limit. The bits are added up
        // over the list, so the order of the modules does not matter.
        item.m_ModuleFlags |= norv::DelayKind(type);
        if (!list.empty())
            list += " + ";
        list += name;
        // An asterisk in the trace marks the modules whose parameters have been requested.
        if (RequestModuleParameters(item, type))
            list += "*";
    }
    TraceIf(kNorvTraceFlag, "~CC%s --- %s - Norv: %s - %s", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
            ItemText(item).c_str(), list.c_str());
}

// ---- block values ---------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::OnDspValue(ENorvValueHandler handler, const uint8_t* frame, size_t length,
                                            CNorvItem& item)
{
    const uint16_t code = ReadWord(frame);
    // The delay has no fixed table, because its name and longest time depend on the modules found
    // in the item. Its two rows are put together here for every value.
    if (handler == eeNorvValue_Delay)
    {
        const auto [name, limit] = DelayKind(item.m_ModuleFlags);
        const SBlock delay{8, name, {}};
        if (code == 0xCA01 && HasValue(frame, length, 4))
        {
            // The limit comes in ms and the kind works in 1/48 ms: 600 becomes 28800, and 10000
            // becomes 480000.
            const SParameter time{0xCA01, 1, "Time", EKind::RawTime48, 0, limit * 48};
            PublishForItem(item, BlockFragment(delay, name, time,
                                               NewParameter(1, "Time", Describe(time), ReadValue(time.kind, frame + 12))));
        }
        else if (code == 0xCA02 && HasValue(frame, length, 1))
        {
            const SParameter on{0xCA02, 2, "Delay", EKind::Switch};
            PublishForItem(item, BlockFragment(delay, name, on,
                                               NewParameter(2, "Delay", Describe(on), ReadValue(on.kind, frame + 12))));
        }
        return;
    }
    const SBlock* block = BlockOfValue(handler);
    const SParameter* p = block ? ByCode(*block, code) : nullptr;
    // Also covers handlers without a block and codes missing from it. Hidden values end here,
    // after having been found.
    if (!p || p->kind == EKind::Hidden16 || !HasValue(frame, length, WidthOf(p->kind)))
        return;
    PublishForItem(item, BlockFragment(*block, block->name, *p,
                                       NewParameter(p->number, p->name, Describe(*p), ReadValue(p->kind, frame + 12))));
}

void CSerial_XSwitch_Norv_Mnopl::OnTimedFaderValue(const uint8_t* frame, size_t length, CNorvItem& item)
{
    const SBlock& block = Blocks().timed;
    const uint16_t code = ReadWord(frame);
    const SParameter* p = ByCode(block, code);
    if (!p || !HasValue(frame, length, WidthOf(p->kind)))
        return;
    const int32_t value = ReadValue(p->kind, frame + 12);
    // The device's last report is kept so that SetTimedFaderParameter can leave out settings that
    // already hold. Mute and bypass are not kept, and are therefore sent with every fade.
    SNorvTimedFaderBlock& kept = item.GetTimedFaderBlock();
    switch (code)
    {
    case 0xD301: kept.gain = static_cast<int16_t>(value); break;
    case 0xD312: kept.fadeByTime = value != 0; break;
    case 0xD313: kept.muteByTime = value != 0; break;
    case 0xD320: kept.fadeTime = static_cast<uint32_t>(value); break;
    case 0xD321: kept.fadeOutTime = static_cast<uint32_t>(value); break;
    case 0xD322: kept.fadeInTime = static_cast<uint32_t>(value); break;
    default: break;
    }
    CGlow_Node* node = NewNode(20, block.name);
    node->AddChild(NewParameter(p->number, p->name, Describe(*p), value));
    // A change of either time also updates the combined parameter made from it, 1 for fade in and
    // 2 for fade out.
    if (code == 0xD322 || code == 0xD321)
    {
        const SParameter* derived = ByNumber(block, code == 0xD322 ? 1 : 2);
        // Number 2 shows half the fade-out time, the counterpart of the doubling in
        // SetTimedFaderParameter: a written 48000 is sent as 96000 and comes back as 48000.
        node->AddChild(NewParameter(derived->number, derived->name, Describe(*derived),
                                    code == 0xD322 ? value : value >> 1));
    }
    PublishForItem(item, node);
}

void CSerial_XSwitch_Norv_Mnopl::OnSdiChannelValue(const uint8_t* frame, size_t length, CNorvItem& item)
{
    const SBlock& block = Blocks().sdi;
    const SParameter* p = ByCode(block, ReadWord(frame));
    if (!p || !HasValue(frame, length, WidthOf(p->kind)))
        return;
    PublishForItem(item, BlockFragment(block, block.name, *p,
                                       NewParameter(p->number, p->name, Describe(*p), ReadValue(p->kind, frame + 12))));
}

void CSerial_XSwitch_Norv_Mnopl::OnSdiDeviceValue(const uint8_t* frame, size_t length, CNorvItem& item)
{
    const auto device = m_Devices.find(item.GetAddress());
    SParameter p;
    // The value is dropped if no device is registered at the address. The channel is read from
    // bytes 2 and 3 of the frame.
    if (device == m_Devices.end() || !SdiDeviceParameter(ReadWord(frame), ReadWord(frame + 2), p) ||
        !HasValue(frame, length, WidthOf(p.kind)))
        return;
    // 9 "Devices" / 10 "SDI" / device (its name) / parameter.
    CGlow_Node* node = NewNode(item.GetAddress(), device->second->GetName());
    node->AddChild(NewParameter(p.number, p.name, Describe(p), ReadValue(p.kind, frame + 12)));
    CGlow_Node* sdi = NewNode(kNodeSdi, "SDI");
    sdi->AddChild(node);
    auto devices = std::make_unique<CGlow_Node>(kNodeDevices);
    devices->AddIdentifier("Devices");
    devices->AddChild(sdi);
    // Published from the top-level devices node down and not below an item, since these settings
    // belong to the SDI device as a whole.
    Publish(std::move(devices));
}

// ---- block sets -----------------------------------------------------------------------------------

void CSerial_XSwitch_Norv_Mnopl::SetDspParameter(ENorvBlockHandler handler, CNorvItem& item, uint32_t number,
                                                 int32_t value)
{
    // Declared out here because p points to it until the end of the method; inside the branch it
    // would be gone before it is used.
    SParameter delayParameter;
    const SParameter* p = nullptr;
    if (handler == eeNorvBlock_Delay)
    {
        // The same limit as in OnDspValue, so a written time is clamped to the range that was
        // published for this item.
        const int32_t limit = DelayKind(item.m_ModuleFlags).second;
        if (number == 1)
            delayParameter = {0xCA01, 1, "Time", EKind::RawTime48, 0, limit * 48};
        else if (number == 2)
            delayParameter = {0xCA02, 2, "Delay", EKind::Switch};
        else
            return;
        p = &delayParameter;
    }
    else if (handler == eeNorvBlock_TimedFader)
    {
        SetTimedFaderParameter(item, number, value);
        return;
    }
    else if (handler == eeNorvBlock_SdiDevices)
    {
        SetSdiParameter(item, number, value);
        return;
    }
    else if (const SBlock* block = BlockOfSet(handler))
        p = ByNumber(*block, number);
    // Stops unknown numbers and the read-only alarm states of the condition monitor.
    if (!p || !p->writable)
        return;
    // Clamping comes first and works in published units. An attack of 300 for the limiter is cut
    // to 250 and then becomes 12000 samples, sent as a long to 0xC801.
    const uint32_t wire = WireValue(p->kind, ClampToDescription(Describe(*p), value));
    switch (WidthOf(p->kind))
    {
    case 1: SetItemByte(item, p->code, static_cast<uint8_t>(wire)); break;
    case 2: SetItemWord(item, p->code, static_cast<uint16_t>(wire)); break;
    default: SetItemLong(item, p->code, wire); break;
    }
}

void CSerial_XSwitch_Norv_Mnopl::SetSdiParameter(CNorvItem& item, uint32_t number, int32_t value)
{
    const SBlock& block = Blocks().sdi;
    const SParameter* p = ByNumber(block, number);
    if (!p)
        return;
    const uint32_t wire = WireValue(p->kind, ClampToDescription(Describe(*p), value));
    // Two branches are enough because the SDI table has only four-byte delays and one-byte values.
    // A 16-bit kind added there would need a third.
    if (WidthOf(p->kind) == 4)
        SetItemLong(item, p->code, wire);
    else
        SetItemByte(item, p->code, static_cast<uint8_t>(wire));
}

void CSerial_XSwitch_Norv_Mnopl::SetTimedFaderParameter(CNorvItem& item, uint32_t number, int32_t value)
{
    const SBlock& block = Blocks().timed;
    const SParameter* p = ByNumber(block, number);
    if (!p)
        return;
    // Lives until the method returns, so it spans all the frames of a fade.
    CSerial_BulkGate gate(this);
    SNorvTimedFaderBlock& kept = item.GetTimedFaderBlock();
    if (!kept.initialised)
    {
        kept.initialised = true;
        // At the first set the times become a value that no fade time can equal, as t is at most
        // 960000. The comparisons below then fail and the times are sent until reports from the
        // device have replaced them.
        kept.fadeTime = kept.fadeInTime = kept.fadeOutTime = 0xFFFFFFFFu;
    }
    const int32_t v = ClampToDescription(Describe(*p), value);
    // Everything except the two combined numbers is an ordinary single write. Their plain numbers
    // equal their codes and are far above 2.
    if (number > 2)
    {
        const uint32_t wire = WireValue(p->kind, v);
        switch (WidthOf(p->kind))
        {
        case 1: SetItemByte(item, p->code, static_cast<uint8_t>(wire)); break;
        case 2: SetItemWord(item, p->code, static_cast<uint16_t>(wire)); break;
        default: SetItemLong(item, p->code, wire); break;
        }
        return;
    }
    // A fade by time: fade and mute by time on, the gain at -50 dB, the times, then the switch.
    constexpr int16_t kFadeFloor = -1600;
    // Settings the device has already reported are left out. The kept values are changed by
    // OnTimedFaderValue and not here, so they show what was reported and not what was sent.
    if (!kept.fadeByTime)
        SetItemByte(item, 0xD312, 1);
    if (!kept.muteByTime)
        SetItemByte(item, 0xD313, 1);
    if (kept.gain != kFadeFloor)
        SetItemWord(item, 0xD301, static_cast<uint16_t>(kFadeFloor));
    // Fade out uses twice the time written, both as the general fade time and as the fade-out
    // time. For 1000 ms, which is 48000, it sends 96000.
    const auto t = static_cast<uint32_t>(number == 1 ? v : 2 * v);
    if (kept.fadeTime != t)
        SetItemLong(item, 0xD320, t);
    if (number == 1)
    {
        if (kept.fadeInTime != t)
            SetItemLong(item, 0xD322, t);
        // These two writes start the fade and must come last, after the modes, the gain and the
        // times it depends on. They are sent even if nothing else has changed. Fade out below sets
        // both switches the other way round.
        SetItemByte(item, 0xD311, 0);
        SetItemByte(item, 0xD310, 1);
        return;
    }
    if (kept.fadeOutTime != t)
        SetItemLong(item, 0xD321, t);
    SetItemByte(item, 0xD310, 0);
    SetItemByte(item, 0xD311, 1);
}

bool CSerial_XSwitch_Norv_Mnopl::SetSdiDeviceParameter(const CNorvItem& item, uint32_t number, int32_t value)
{
    const auto code = static_cast<uint16_t>(number & 0xFFFF);
    // Takes apart the number made by SdiDeviceParameter: 0x00035027 is code 0x5027 and channel 3.
    const uint32_t channel = number >> 16;
    const bool indexed = code >= 0x5025 && code <= 0x5028;
    // Only the codes 0x5025 to 0x5028 have channels, 0 to 15. With any other code a channel is
    // refused; ignoring it would let a wrong number change the setting of the whole device.
    if (indexed ? channel > 15 : channel != 0)
        return false;
    SParameter p;
    if (!SdiDeviceParameter(code, static_cast<uint16_t>(channel), p))
    {
        // 0x5001 can be written although it has no published description, so a plain byte range of
        // 0 to 255 is made up for it. Other unknown codes are refused.
        if (code != 0x5001)
            return false;
        p = SParameter{code, code, "", EKind::Choice, 0, 255};
    }
    if (!p.writable)
        return false;
    // One byte is enough for every parameter here, as all of them are switches or choices.
    const auto v = static_cast<uint8_t>(WireValue(p.kind, ClampToDescription(Describe(p), value)));
    if (indexed)
        SetItemByteAt(item, static_cast<uint16_t>(channel), code, v);
    else
        SetItemByte(item, code, v);
    // True means that a set was passed on; the refusals above return false without sending
    // anything.
    return true;
}
