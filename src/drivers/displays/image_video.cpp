/*
 * Builds printable commands for three kinds of display and hands them to the base's SendText. In
 * each class SendDisplay calls a static BuildDisplayCommand, which joins the display head, the
 * escaped text and the tally, either as three virtual GPIs or as colour levels. The generic class,
 * and the Harris class by inheritance, also compares GPO states with m_Mirrored on its ticks and
 * sends the differences as one command. The Penta class answers hub requests instead: it lists its
 * parameter table or turns a number and value into a command. LoadDriverSettings supplies the GPI
 * offset and the mirror range these paths use.
 */
#include "drivers/displays/image_video.h"

#include <algorithm>
#include <cstring>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/displays/display_support.h"
#include "ember/ember_container.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_ImageVideo, CSerial_UMD)
MV_REGISTER_DRIVER(CSerial_UMD_ImageVideo)
MV_IMPLEMENT_DYNCREATE(CSerial_UMD_ImageVideo_Harris, CSerial_UMD_ImageVideo)
MV_REGISTER_DRIVER(CSerial_UMD_ImageVideo_Harris)
MV_IMPLEMENT_DYNCREATE(CSerial_UMD_ImageVideo_Penta, CSerial_UMD)
MV_REGISTER_DRIVER(CSerial_UMD_ImageVideo_Penta)

namespace image_video_detail {

constexpr char kSentColour = 'N';
/// Harris colour level of each value of a tally bit pair.
constexpr int kLevels[4] = {0, 85, 170, 255};

/// "%<index>D%1S%1J": select the display, then its text line.
std::string DisplayHead(int32_t index) { return "%" + std::to_string(index) + "D%1S%1J"; }

/// "%16S<number>=<0|1>": one virtual GPI.
std::string VirtualGpi(int64_t number, bool on) { return "%16S" + std::to_string(number) + (on ? "=1" : "=0"); }

/// The three tally bits as virtual GPIs at `first`, `second` and `third`.
std::string TallyGpis(uint32_t tally, int64_t first, int64_t second, int64_t third)
{
    // Each masked bit turns into on or off: tally 5 at 1, 21 and 41 gives
    // "%16S1=1%16S21=0%16S41=1".
    return VirtualGpi(first, tally & 1) + VirtualGpi(second, tally & 2) + VirtualGpi(third, tally & 4);
}

/// The sent bytes as a zero-terminated ANSI text.
std::string SentText(const uint8_t* bytes, size_t length)
{
    const auto* text = reinterpret_cast<const char*>(bytes);
    // The search is bounded by length, so bytes without a zero are taken whole and nothing past
    // them is read.
    const void* end = std::memchr(text, 0, length);
    return display_support::FromAnsi(
        std::string_view(text, end ? static_cast<size_t>(static_cast<const char*>(end) - text) : length));
}

/// Inputs 0, 1, 2 light the output words given.
void SetThreeTallies(CSerial_UMD& driver, uint16_t first, uint16_t second, uint16_t third)
{
    driver.SetTallyMapEntry(0, first, 0);
    driver.SetTallyMapEntry(1, second, 0);
    driver.SetTallyMapEntry(2, third, 0);
    // The idle entry maps to an empty tally word.
    driver.SetTallyMapEntry(CSerial_UMD::kTallyIdle, 0, 0);
}

/// "VGPI-Offset", 20 written back when missing.
int32_t LoadVgpiOffset(CSerial_AdminItem& item)
{
    int32_t offset = CSerial_UMD_ImageVideo::kDefaultVgpiOffset;
    if (!item.GetSettingInt("VGPI-Offset", offset))
        item.SetSettingInt("VGPI-Offset", offset);
    return offset;
}

// One row of the Penta table: what a client sees of the parameter, and how a chosen entry becomes
// a command. The position of a line in the enumeration is its value, so adding or removing a line
// shifts the argument of every later one.
struct SPentaParameter
{
    uint32_t number;
    const char* description;
    const char* enumeration;
    /// The command of entry v: the prefix, the argument, the suffix.
    const char* prefix;
    // Maps the entry's position to the decimal argument, which is written between prefix and
    // suffix.
    int32_t (*argument)(int32_t v);
    const char* suffix;
};

int32_t MinusOne(int32_t v) { return v - 1; }
// Entry 1, "Analog 1", gives 80 and entry 5, "SDI 1", gives 84.
int32_t InputNumber(int32_t v) { return v + 79; }
// "On" is entry 1 and "Off" entry 2, so the position itself cannot serve as the argument.
int32_t OnIsOne(int32_t v) { return v == 1 ? 1 : 0; }

// In the directory's order.
const SPentaParameter kPentaParameters[] = {
    {1, "Load Layout",
     "~Select\nUser 1\nUser 2\nUser 3\nUser 4\nUser 5\nUser 6\nUser 7\nUser 8\nUser 9\nUser 10\n~User 11\n~User 12\n"
     "~User 13\n~User 14\n~User 15\n~User 16\n~User 17\n~User 18\n~User 19\n~User 20\nFactory 1\nFactory 2\n"
     "Factory 3\nFactory 4\nFactory 5\nFactory 6\nFactory 7\nFactory 8\nFactory 9\nFactory 10",
     "%", &MinusOne, "M%Z"},
    {3, "Screen Saver", "~Select\nOn\nOff", "%16S99=", &OnIsOne, "%Z"},
    {2, "Select Input",
     "~Select\nAnalog 1\nAnalog 2\nVGA\nDVI\nSDI 1\nSDI 2\nSDI 3\nSDI 4\nFIBER 1\nFIBER 2\nFIBER 3\nFIBER 4\nQuadSplit I",
     "%16S", &InputNumber, "%Z"},
    {4, "Widget Clock", "~Select\nOff\nTime\nDate\nDate Time\nTime Date", "%0W%", &MinusOne, "N%Z"},
    {5, "Widget Dolby", "~Select\nOff\nDolby", "%2W%", &MinusOne, "N%Z"},
    {6, "Widget Timecode", "~Select\nOff\nVITC\nATC VITC I\nATC VITC II\nATC LTC", "%3W%", &MinusOne, "N%Z"},
    {7, "Widget Video Standard", "~Select\nOff\nVideo Standard\nSource and Video Standard", "%5W%", &MinusOne, "N%Z"},
};

// Searches by number because the rows are not in numeric order: parameter 3 stands before
// parameter 2. Returns null for an unknown number.
const SPentaParameter* FindParameter(uint32_t number)
{
    for (const SPentaParameter& parameter : kPentaParameters)
        if (parameter.number == number)
            return &parameter;
    return nullptr;
}

}  // namespace image_video_detail

namespace ivd = image_video_detail;

// ---- generic ------------------------------------------------------------------------------------

CSerial_UMD_ImageVideo::CSerial_UMD_ImageVideo() : CSerial_UMD(kMaxDisplays) { m_Mirrored.fill(-1); }

std::string CSerial_UMD_ImageVideo::EscapeText(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        // The character is always copied, and a "%" is then added once more: "50%" becomes "50%%".
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

std::string CSerial_UMD_ImageVideo::BuildDisplayCommand(int32_t index, const std::string& text, uint32_t tally,
                                                        int32_t offset)
{
    // The sums are made in 64 bits, as the offset is a setting without a range check and twice its
    // value may not fit in 32 bits. Index 0 with offset 20 uses GPIs 1, 21 and 41; the three
    // ranges stay apart while the index is below the offset.
    const int64_t i = index;
    return ivd::DisplayHead(index) + EscapeText(text) + ivd::TallyGpis(tally, i + 1, i + offset + 1, i + 2 * int64_t{offset} + 1) + "%Z";
}

void CSerial_UMD_ImageVideo::SendDisplay(int32_t index, const std::string& text, uint32_t tally)
{
    SendText(BuildDisplayCommand(index, text, tally, m_VgpiOffset));
}

// One bit per input, matching the bits 1, 2 and 4 that TallyGpis tests.
void CSerial_UMD_ImageVideo::InitializeTallies() { ivd::SetThreeTallies(*this, 0x001, 0x002, 0x004); }

void CSerial_UMD_ImageVideo::TraceSent(const uint8_t* bytes, size_t length)
{
    display_support::TraceData(*this, true, "ImageVideo", ivd::SentText(bytes, length), ivd::kSentColour);
}

void CSerial_UMD_ImageVideo::LoadDriverSettings()
{
    GetSettingInt("Base-Outputs", m_MirrorGpoBase);
    GetSettingInt("Base-vGPI", m_MirrorVgpiBase);
    GetSettingInt("Outputs", m_MirrorCount);
    // The count bounds the loop in MirrorGpos, which indexes m_Mirrored, so it must not exceed
    // kMaxGpoCount. The clamp comes before the write back: a stored 300 is replaced by 256, a
    // negative count by 0.
    m_MirrorCount = std::clamp(m_MirrorCount, 0, kMaxGpoCount);
    SetSettingInt("Base-Outputs", m_MirrorGpoBase);
    SetSettingInt("Base-vGPI", m_MirrorVgpiBase);
    SetSettingInt("Outputs", m_MirrorCount);
    m_VgpiOffset = ivd::LoadVgpiOffset(*this);
}

void CSerial_UMD_ImageVideo::OnTick(uint32_t elapsedMs)
{
    CSerial_UMD::OnTick(elapsedMs);
    MirrorGpos();
}

void CSerial_UMD_ImageVideo::MirrorGpos()
{
    // A base of -1, the initial value of both, switches the mirror off before the document is
    // looked at.
    if (m_MirrorGpoBase == -1 || m_MirrorVgpiBase == -1)
        return;
    gpio_driver::CItemDocument document(*this);
    // Validity is tested first because the second test dereferences the document. An unchanged GPI
    // state ends the pass without looking at the single outputs.
    if (!document.IsValid() || !document->HasGpiStateChanged(m_GpiGeneration))
        return;
    std::string command = "%0D";
    bool any = false;
    for (int32_t i = 0; i < m_MirrorCount; ++i)
    {
        // Widened so that a base near the 32-bit limit cannot overflow; numbers outside the GPO
        // range are skipped, while the others keep their place in the virtual range.
        const int64_t gpo = int64_t{m_MirrorGpoBase} + i;
        if (gpo < 0 || gpo >= gpio_driver::kNumbers)
            continue;
        const int32_t state = gpio_driver::IsOutputSet(*document, gpo) ? 1 : 0;
        // m_Mirrored starts at -1, which equals neither state, so the first comparison of each
        // output counts as a change and sends it even when it is off.
        if (state == m_Mirrored[static_cast<size_t>(i)])
            continue;
        m_Mirrored[static_cast<size_t>(i)] = state;
        command += ivd::VirtualGpi(int64_t{m_MirrorVgpiBase} + i, state == 1);
        any = true;
    }
    // All changes of a pass share one command; without a change the bare head is not sent.
    if (any)
        SendText(command + "%Z");
}

// ---- Harris -------------------------------------------------------------------------------------

std::string CSerial_UMD_ImageVideo_Harris::BuildDisplayCommand(int32_t index, const std::string& text, uint32_t tally)
{
    std::string command = ivd::DisplayHead(index);
    // Each bit pair picks one level: a tally of 0x021 has 1 in the first pair and 2 in the second,
    // giving "%85C%170C%0C%0C". The text follows the colours.
    for (const int shift : {0, 4, 8, 12})
        command += "%" + std::to_string(ivd::kLevels[(tally >> shift) & 3]) + "C";
    return command + EscapeText(text) + "%Z";
}

void CSerial_UMD_ImageVideo_Harris::SendDisplay(int32_t index, const std::string& text, uint32_t tally)
{
    SendText(BuildDisplayCommand(index, text, tally));
}

// The inputs set different values in the first three pairs: 1, 2 and 3, which are levels 85, 170
// and 255. The fourth pair is not set by them.
void CSerial_UMD_ImageVideo_Harris::InitializeTallies() { ivd::SetThreeTallies(*this, 0x001, 0x020, 0x300); }

void CSerial_UMD_ImageVideo_Harris::TraceSent(const uint8_t* bytes, size_t length)
{
    display_support::TraceData(*this, true, "ImageVideo (Harris)", ivd::SentText(bytes, length), ivd::kSentColour);
}

// ---- Penta --------------------------------------------------------------------------------------

CSerial_UMD_ImageVideo_Penta::CSerial_UMD_ImageVideo_Penta() : CSerial_UMD(CSerial_UMD_ImageVideo::kMaxDisplays) {}

CSerial_UMD_ImageVideo_Penta::~CSerial_UMD_ImageVideo_Penta() { CReflectHub::UnregisterTarget(this); }

std::string CSerial_UMD_ImageVideo_Penta::BuildDisplayCommand(int32_t index, const std::string& text, uint32_t tally,
                                                              int32_t offset)
{
    // Both later GPIs lie further on than in the generic form: index 0 with offset 20 uses 1, 22
    // and 43.
    const int64_t i = index;
    return ivd::DisplayHead(index) + CSerial_UMD_ImageVideo::EscapeText(text) +
           ivd::TallyGpis(tally, i + 1, i + offset + 2, i + 2 * int64_t{offset} + 3) + "%Z";
}

void CSerial_UMD_ImageVideo_Penta::SendDisplay(int32_t index, const std::string& text, uint32_t tally)
{
    SendText(BuildDisplayCommand(index, text, tally, m_VgpiOffset));
}

void CSerial_UMD_ImageVideo_Penta::InitializeTallies() { ivd::SetThreeTallies(*this, 0x001, 0x002, 0x004); }

void CSerial_UMD_ImageVideo_Penta::TraceSent(const uint8_t* bytes, size_t length)
{
    display_support::TraceData(*this, true, "ImageVideo (Penta)", ivd::SentText(bytes, length), ivd::kSentColour);
}

void CSerial_UMD_ImageVideo_Penta::LoadDriverSettings()
{
    m_VgpiOffset = ivd::LoadVgpiOffset(*this);
    display_support::LoadReflectIdentifier(*this, *this, m_ReflectIdentifier, "Penta ", "Penta");
}

int32_t CSerial_UMD_ImageVideo_Penta::GetEntryCount(uint32_t number)
{
    const ivd::SPentaParameter* parameter = ivd::FindParameter(number);
    if (!parameter)
        return 0;
    // Newlines separate the entries, so there is one entry more than newlines: "~Select\nOn\nOff"
    // counts 3, and its highest usable value is 2. Entries that begin with "~" count as well.
    return static_cast<int32_t>(std::count(parameter->enumeration,
                                           parameter->enumeration + std::strlen(parameter->enumeration), '\n')) + 1;
}

std::string CSerial_UMD_ImageVideo_Penta::BuildParameterCommand(uint32_t number, int32_t value)
{
    const ivd::SPentaParameter* parameter = ivd::FindParameter(number);
    // The range is checked before the argument is computed, so MinusOne never gets the neutral
    // entry 0 and cannot yield -1.
    if (!parameter || value <= 0 || value >= GetEntryCount(number))
        return {};
    // Parameter 1 with value 21, "Factory 1", gives "%20M%Z"; parameter 3 with value 2, "Off",
    // gives "%16S99=0%Z".
    return parameter->prefix + std::to_string(parameter->argument(value)) + parameter->suffix;
}

bool CSerial_UMD_ImageVideo_Penta::HandleRequest(CReflectHub* holder, const CEmber_Node& element,
                                                 CEmber_Container& response)
{
    // A deferred request returns here with nothing added to the response and no command sent.
    if (DeferRequest(*this, holder, element))
        return false;
    // The children are handled in turn, so one request may both ask for the directory and set
    // values. A child of neither kind is skipped, and setting a value adds nothing to the
    // response.
    for (const auto& child : element.GetChildList())
    {
        uint32_t number = 0;
        int32_t value = 0;
        if (reflect_request::IsDirectoryRequest(*child))
            AddDirectory(response);
        else if (reflect_request::GetPrivateValue(*child, number, value))
            SetParameter(number, value);
    }
    return true;
}

void CSerial_UMD_ImageVideo_Penta::AddDirectory(CEmber_Container& response) const
{
    for (const ivd::SPentaParameter& entry : ivd::kPentaParameters)
    {
        auto* parameter = new CGlow_Parameter(entry.number, entry.description);
        // Marked writable because clients choose an entry by sending its position back, which ends
        // in SetParameter.
        parameter->AddWritable(true);
        parameter->AddEnumeration(entry.enumeration);
        response.AddChild(parameter);
    }
}

void CSerial_UMD_ImageVideo_Penta::SetParameter(uint32_t number, int32_t value)
{
    // Filtering these cases first leaves a value beyond the enumeration as the one reason for an
    // empty command below, which is what the trace reports.
    if (value <= 0 || !ivd::FindParameter(number))
        return;  // the neutral entry, or no parameter of this monitor
    const std::string command = BuildParameterCommand(number, value);
    if (command.empty())
    {
        TracePlain("\v%s > Penta: value %d of parameter %u is outside its enumeration; not sent\v", display_support::ItemName(*this).c_str(),
                   value, number);
        return;
    }
    SendText(command);
}
