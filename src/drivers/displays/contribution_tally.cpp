/*
 * Serial messages are decoded into a mirror of a production switcher's buses, flags, outputs and
 * effects, from which red, green and yellow tallies per source are worked out and written to GPI
 * inputs. ReceiveByte assembles a message and HandleMessage passes it to the member's handlers,
 * which store it and, where it matters to the tallies, set m_bMirrorChanged. Status messages keep
 * the supervision alive and release a calculation once that flag is set: CountedStatus calculates
 * directly, Kahuna leaves it to the next tick. OnTick watches the link and the GPI state. What
 * differs between the members is held in the SMember tables and the overridden handlers.
 */
#include "drivers/displays/contribution_tally.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/displays/gpio_driver_support.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/gpi_seam.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNAMIC(CSerial_Tally_Contribution, CSerial_XSwitch)
MV_IMPLEMENT_DYNCREATE(CSerial_Tally_Kahuna, CSerial_Tally_Contribution)
MV_IMPLEMENT_DYNCREATE(CSerial_Tally_Kalypso, CSerial_Tally_Contribution)
MV_IMPLEMENT_DYNCREATE(CSerial_Tally_Kayenne, CSerial_Tally_Contribution)
MV_REGISTER_DRIVER(CSerial_Tally_Kahuna)
MV_REGISTER_DRIVER(CSerial_Tally_Kalypso)
MV_REGISTER_DRIVER(CSerial_Tally_Kayenne)

namespace contribution_tally_detail {

using Base = CSerial_Tally_Contribution;

// Both colour arrays share the colour index c: these names go into the traces, the next ones into
// the setting keys.
constexpr const char* kColourNames[] = {"RED", "GREEN", "YELLOW"};
constexpr const char* kColourSettings[] = {"Red", "Green", "Yellow"};
/// Status and supervision of the members.
constexpr uint32_t kKahunaSupervisionMs = 20000;
constexpr uint32_t kCountedSupervisionMs = 5000;
// After a refresh has cleared the M/E mirror, this many status messages pass without a
// calculation, which leaves time for M/E messages to fill it again.
constexpr int32_t kRefreshStatusCount = 20;
constexpr int32_t kAttachStatusCount = 5;
/// Message types (the command's high nibble, Kayenne's first low nibble).
constexpr int kTypeMe = 8;
constexpr int kTypeEffects = 9;
constexpr int kTypeOutputs = 11;
constexpr int kTypeLabel = 12;
constexpr int kTypeStatus = 13;
/// A label message: byte 2 the source (0..128), bytes 3..14 the text.
constexpr size_t kLabelLength = 21;
// A label for a higher source number is ignored by SetLabel.
constexpr int32_t kMaxLabelSource = 128;

constexpr const char* kMeNames[] = {"M/E 1", "M/E 2", "M/E 3", "PGM-PST"};
constexpr const char* kKayenneMeNames[] = {"M/E 1", "M/E 2", "M/E 3", "M/E 4", "M/E 5"};
// The order is the bus index of the mirror: key buses 0 to 7, then A, B and the utilities from 8.
// KahunaTarget and ByteFlagSources count on it.
constexpr const char* kBusNames[] = {"Key 1 Fill", "Key 1 Cut ", "Key 2 Fill", "Key 2 Cut ", "Key 3 Fill",
                                     "Key 3 Cut ", "Key 4 Fill", "Key 4 Cut ", "A Source  ", "B Source  ",
                                     "Utility 1 ", "Utility 2 ", "Utility 3 "};
// Here A, B and the utilities come first and the key buses start at 4. Keyer 6 has a fill but no
// cut, which ContributingSources has to allow for.
constexpr const char* kKayenneBusNames[] = {"A Source  ", "B Source  ", "Utility 1 ", "Utility 2 ", "Key 1 Fill",
                                            "Key 1 Cut ", "Key 2 Fill", "Key 2 Cut ", "Key 3 Fill", "Key 3 Cut ",
                                            "Key 4 Fill", "Key 4 Cut ", "Key 5 Fill", "Key 5 Cut ", "Key 6 Fill"};
// The position is the flag index: 0 the keyer byte, 1 to 4 the outputs, 5 to 8 the LAP flags, 9
// and 10 the previews. ByteFlagReentries picks its flags by these numbers.
constexpr const char* kKahunaFlagNames[] = {"Keyer", "Out 1", "Out 2", "Out 3", "Out 4", "LAP 1", "LAP 2",
                                            "LAP 3", "LAP 4", "PVW 1", "PVW 2", "Output Contribution",
                                            "Lookahead State"};
constexpr const char* kKalypsoFlagNames[] = {"Keyer", "PGM A", "PGM B", "PGM C", "PGM D", "LAP A",
                                             "LAP B", "LAP C", "LAP D", "PVW A", "PVW B"};
constexpr const char* kKayenneFlagNames[] = {"Key Fill", "Key Cut", "PGM A", "PGM B", "PGM C", "PGM D",
                                             "LAP A",    "LAP B",   "LAP C", "LAP D", "PVW A", "PVW B"};

// HandleMessage and ReceiveByte recognise this member by the address of this object, so m_Member
// has to refer to it and not to a copy. Its M/E message of 29 bytes holds 13 pairs of bus and flag
// from byte 2.
const Base::SMember kKahuna{"Kahuna", false, true, 5, 127, 127, 4, 13, 13, 128, 29,
                            kMeNames, kBusNames, kKahunaFlagNames, "Out %03d = S%03d - %s%s"};
// An M/E message of 25 bytes has room for 12 buses in the even bytes 2 to 24 and 11 flags in the
// odd bytes between them.
const Base::SMember kKalypso{"Kalypso", false, false, 4, 127, 80, 4, 12, 11, 48, 25,
                             kMeNames, kBusNames, kKalypsoFlagNames, "O%02d = S%03d - %s%s"};
const Base::SMember kKayenne{"Kayenne", true, false, 4, 146, 80, 5, 15, 12, 48, 42,
                             kKayenneMeNames, kKayenneBusNames, kKayenneFlagNames, "O%02d = S%03d - %s%s"};

std::string SourceText(int32_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "(Source %d)", n);
    return text;
}

/// The M/E output list names "PGM A" .. "PVW B" of Kalypso and Kayenne.
constexpr const char* kOutputNames[] = {"PGM A", "PGM B", "PGM C", "PGM D", "PVW A", "PVW B"};

/// Kahuna's crosspoint target of bus d of M/E m (d: key buses 0..7, A, B, U1, U2, U3).
int32_t KahunaTarget(int m, int d)
{
    // The four M/Es interleave, with PGM-PST (m = 3) first. M/E 1 has its key buses at 33, 37 ..
    // 61, A at 1, B at 9, U1 at 17, U2 at 25 and U3 at 21; PGM-PST has 32, 36 .. 60 and 0, 8, 16,
    // 24, 20.
    const int32_t keyBase = m == 3 ? 32 : 33 + m;
    const int32_t low = m == 3 ? 0 : m + 1;
    if (d < 8)
        return keyBase + 4 * d;
    if (d < 12)
        return low + 8 * (d - 8);
    return 20 + low;
}

/// The sources an output flag byte of Kahuna and Kalypso names: bits 0..3 the A, B, U1, U2 buses
/// (indexes 8..11), bits 4..7 keyers 1..4 through the keyer byte (flag 0: bit 2k the keyer's fill
/// bus 2k, bit 2k + 1 its cut bus).
std::vector<int32_t> ByteFlagSources(const Base::SMe& me, int flag)
{
    std::vector<int32_t> sources;
    // With the word 0x12, bit 1 adds bus 9 (B) and bit 4 asks for keyer 1; if the keyer byte is
    // 0x01, that adds its fill bus 0 but not its cut bus 1. A source on two buses is listed twice.
    const uint16_t word = me.flags[static_cast<size_t>(flag)];
    for (int bit = 0; bit < 4; ++bit)
        if (word & (1u << bit))
            sources.push_back(me.buses[static_cast<size_t>(8 + bit)]);
    for (int k = 0; k < 4; ++k)
        if (word & (1u << (4 + k)))
            for (int part = 0; part < 2; ++part)
                if (me.flags[0] & (1u << (2 * k + part)))
                    sources.push_back(me.buses[static_cast<size_t>(2 * k + part)]);
    return sources;
}

/// Out 1..4 (flags 1..4) and PVW 1, 2 (flags 9, 10): re-entry sources 93 + 6m + j, enable GPOs
/// 48 + 6m + j.
std::vector<Base::SReentry> ByteFlagReentries(int m)
{
    // The LAP flags 5 to 8 are left out. For M/E 2 (m = 1) and PVW 1 (j = 4) the entry is flag 9,
    // source 93 + 6 + 4 = 103 and GPO 48 + 6 + 4 = 58.
    static constexpr int kFlags[6] = {1, 2, 3, 4, 9, 10};
    std::vector<Base::SReentry> reentries;
    for (int j = 0; j < 6; ++j)
        reentries.push_back({kFlags[j], 93 + 6 * m + j, 48 + 6 * m + j});
    return reentries;
}

/// Eight outputs of group n from a Kahuna or Kalypso message: sources at bytes 2, 4, 6 .. 11,
/// on air in byte 5.
void ByteGroupOutputs(const uint8_t* bytes, int n, const std::function<void(int, int32_t, bool)>& set)
{
    // The source bytes step over byte 3, which is not read, and byte 5 with the on-air bits. In
    // group 2, i = 3 is output 11, with its source in byte 7 and its state in bit 3.
    static constexpr int kSourceBytes[8] = {2, 4, 6, 7, 8, 9, 10, 11};
    for (int i = 0; i < 8; ++i)
        set(8 * (n - 1) + i, bytes[kSourceBytes[i]], (bytes[5] & (1u << i)) != 0);
}

}  // namespace contribution_tally_detail

namespace ctd = contribution_tally_detail;

// ---------------------------------------------------------------------------------------------
// The common frame

CSerial_Tally_Contribution::CSerial_Tally_Contribution(const SMember& member)
    : m_Member(member), m_Outputs(static_cast<size_t>(member.outputs))
{
    SetLayerCount(1);
    // Sources 1 to 254 start with a number as name; the members' constructors then name source 0
    // and their internal sources, and label messages replace names later.
    for (int32_t n = 1; n < 255; ++n)
        m_Names[static_cast<size_t>(n)] = ctd::SourceText(n);
}

const std::string& CSerial_Tally_Contribution::GetSourceName(int32_t source) const
{
    // The function returns a reference, so the empty name for a number out of range has to be
    // static.
    static const std::string kNone;
    return source >= 0 && source < kSources ? m_Names[static_cast<size_t>(source)] : kNone;
}

std::string CSerial_Tally_Contribution::Line(const std::string& text, bool timed) const
{
    const std::string line = GetDisplayName() + " - " + m_Member.name + ": " + text;
    // The time is put in front when the caller asks for it, as Calculate does, or when the
    // member's table does so for all its lines.
    return "\v" + (timed || m_Member.timedTraces ? "~CN" + FormatCurrentTimeOfDay() + " --- " + line : line) + "\v";
}

// Each colour has two base numbers: "Enable" for the GPOs that allow or force a tally, "Signal"
// for the inputs that show it. IsGpoSet and Calculate take a base of 0 as not in use.
void CSerial_Tally_Contribution::ReadSettings()
{
    for (int c = 0; c < kColours; ++c)
    {
        const std::string colour = ctd::kColourSettings[c];
        GetSettingInt("Map " + colour + "-Tally Enable", m_EnableBases[static_cast<size_t>(c)]);
        GetSettingInt("Map " + colour + "-Tally Signal", m_SignalBases[static_cast<size_t>(c)]);
    }
    GetSettingBool("Use OnAir", m_bUseOnAir);
}

void CSerial_Tally_Contribution::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    ReadSettings();
}

void CSerial_Tally_Contribution::OnSerial_Attach()
{
    CSerial_XSwitch::OnSerial_Attach();
    LoadSettings();
}

void CSerial_Tally_Contribution::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    ReadSettings();
    // Status handling then clears the M/E mirror before it calculates, so what came in before the
    // document was attached is not used.
    m_bRefreshWanted = true;
}

// After this, values sent again differ from the mirror unless they equal the defaults, so SetBus
// reports their crosspoints once more.
void CSerial_Tally_Contribution::ClearMes() { m_Mes.fill(SMe{}); }

// Bytes 2 to 13 are six pairs of contribution and output, bytes 15 to 22 the eight sources; byte
// 14 is not read. The caller must have checked for 23 bytes. The result is whether anything
// changed.
bool CSerial_Tally_Contribution::ReadEngine(const uint8_t* bytes, SEngine& engine, const std::string& label,
                                            const char* contribution)
{
    // The copy serves twice: it decides the result, and it lets the trace name just the entries
    // that differ once the new ones are stored.
    const SEngine before = engine;
    for (int b = 0; b < 8; ++b)
        engine.sources[static_cast<size_t>(b)] = bytes[15 + b];
    for (int j = 0; j < 6; ++j)
    {
        engine.contributions[static_cast<size_t>(j)] = bytes[2 + 2 * j];
        engine.outputs[static_cast<size_t>(j)] = bytes[3 + 2 * j];
    }
    if (before == engine)
        return false;
    if (IsTraceOn())
    {
        char text[160];
        const auto source = [&](char kind, int index, int32_t value) {
            std::snprintf(text, sizeof text, "%s.%c%d = S%03d: %s", label.c_str(), kind, index, value,
                          GetSourceName(value).c_str());
            TraceText(Line(text), 'N');
        };
        for (size_t b = 0; b < engine.sources.size(); ++b)
            if (engine.sources[b] != before.sources[b])
                source('S', static_cast<int>(b), engine.sources[b]);
        for (size_t j = 0; j < engine.outputs.size(); ++j)
        {
            if (engine.outputs[j] != before.outputs[j])
                source('T', static_cast<int>(j), engine.outputs[j]);
            if (engine.contributions[j] != before.contributions[j])
            {
                std::snprintf(text, sizeof text, "%s.T%zu%s = %02x", label.c_str(), j, contribution,
                              engine.contributions[j]);
                TraceText(Line(text), 'N');
            }
        }
    }
    return true;
}

void CSerial_Tally_Contribution::ClearOutputs() { std::fill(m_Outputs.begin(), m_Outputs.end(), SOutput{}); }

void CSerial_Tally_Contribution::SetBus(int m, int bus, int32_t source, int32_t target)
{
    int32_t& stored = m_Mes[static_cast<size_t>(m)].buses[static_cast<size_t>(bus)];
    // Messages repeat the whole state, so an unchanged bus must end here; otherwise each repeat
    // would trace, report a crosspoint and cause a new calculation.
    if (stored == source)
        return;
    stored = source;
    m_bMirrorChanged = true;
    if (IsTraceOn())
    {
        char text[128];
        std::snprintf(text, sizeof text, "T%03d: %s.%s = S%03d: %s", target, m_Member.meNames[m],
                      m_Member.busNames[bus], source, GetSourceName(source).c_str());
        TraceText(Line(text), 'N');
    }
    ReportCrosspoint(target, source, 0, 0, nullptr, false);
}

void CSerial_Tally_Contribution::SetFlags(int m, int flag, uint16_t value, const std::string& text)
{
    uint16_t& stored = m_Mes[static_cast<size_t>(m)].flags[static_cast<size_t>(flag)];
    if (stored == value)
        return;
    stored = value;
    m_bMirrorChanged = true;
    if (IsTraceOn())
    {
        char line[160];
        // Kayenne's flags are 16-bit words with the names of their bits as text; the others are
        // bytes and pass an empty text.
        std::snprintf(line, sizeof line, m_Member.kayenneLayout ? "%s.%s Flags = %04x = %s" : "%s.%s Flags = %02x%s",
                      m_Member.meNames[m], m_Member.flagNames[flag], value, text.c_str());
        TraceText(Line(line), 'N');
    }
}

void CSerial_Tally_Contribution::SetOutput(int o, int32_t source, bool onAir, bool report)
{
    // The mirror has the size given by the member's table, and numbers beyond it are dropped.
    if (o < 0 || static_cast<size_t>(o) >= m_Outputs.size())
        return;
    SOutput& stored = m_Outputs[static_cast<size_t>(o)];
    if (stored.source == source && stored.onAir == onAir)
        return;
    // This must be worked out before the entry is overwritten. A change of the on-air state alone
    // still asks for a calculation but is no new crosspoint.
    const bool sourceChanged = stored.source != source;
    stored = SOutput{onAir, source};
    m_bMirrorChanged = true;
    if (IsTraceOn())
    {
        char text[128];
        std::snprintf(text, sizeof text, m_Member.outputFormat, o, source, GetSourceName(source).c_str(),
                      onAir ? " (OnAir)" : "");
        TraceText(Line(text), 'N');
    }
    // Kayenne passes true, as its bus targets start at 48 and leave 0 to 47 to the outputs. The
    // other two number their buses from 0 to 63, so output numbers would clash with them.
    if (report && sourceChanged)
        ReportCrosspoint(o, source, 0, 0, nullptr, false);
}

void CSerial_Tally_Contribution::SetLabel(const uint8_t* bytes, size_t length)
{
    if (length < ctd::kLabelLength || bytes[2] > ctd::kMaxLabelSource)
        return;
    std::string text(reinterpret_cast<const char*>(&bytes[3]), 12);  // byte 15 counts as the NUL
    // Without a NUL, find gives npos and the minimum keeps all 12 characters; with one, the text
    // ends before it.
    text.resize(std::min(text.find('\0'), text.size()));
    m_Names[bytes[2]] = platform::Cp1252ToUtf8(text);
}

void CSerial_Tally_Contribution::HandleMessage(const uint8_t* bytes, size_t length)
{
    if (length < 2)
        return;
    const bool kayenne = m_Member.kayenneLayout;
    // Type and number lie in different nibbles: 0x82 0x82 is type 8 for M/E 2, and in Kayenne's
    // layout 0xF8 0xF2 means the same.
    const int type = kayenne ? bytes[0] & 0x0F : bytes[0] >> 4;
    const int n = kayenne ? bytes[1] & 0x0F : bytes[0] & 0x0F;
    switch (type)
    {
    case ctd::kTypeMe: OnMe(bytes, length, n); break;
    case ctd::kTypeEffects: OnEffects(bytes, length, n); break;
    case ctd::kTypeOutputs: OnOutputs(bytes, length, n); break;
    case ctd::kTypeLabel: SetLabel(bytes, length); break;
    case ctd::kTypeStatus:
        // Status 2 is the regular one that drives the calculation. Status 1 makes the counting
        // members let five more status messages pass first; Kahuna ignores it, since its OnStatus
        // does not use the countdown.
        if (n == 2)
            OnStatus(n);
        else if (n == 1 && &m_Member != &ctd::kKahuna)
            m_StatusCountdown = ctd::kAttachStatusCount;
        break;
    default: break;  // 10 (0xA0) and the unknown ones
    }
}

void CSerial_Tally_Contribution::ReceiveByte(uint8_t byte)
{
    const bool kahuna = &m_Member == &ctd::kKahuna;
    if (kahuna && IsRawTraceOn())
        TraceText(gpio_driver::Hex(&byte, 1) + ",", 'B');
    // A command is the same byte of 0x80 or above twice in a row. It starts a new message even
    // when another is still incomplete, so the receiver finds its place again after lost bytes.
    if (byte & 0x80)
    {
        if (byte == m_Previous)
        {
            // Forgetting the byte keeps a third equal one from forming another pair with the
            // second.
            m_Previous = -1;
            m_Buffer[0] = byte;
            m_Buffer[1] = byte;
            m_Fill = 2;
            // The length by the command's high nibble: 8 the M/E (its own per member), 9
            // effects, A, B output group, C label, D status (2, handled at once); E, F nothing.
            static constexpr size_t kLengths[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 23, 5, 12, 21, 2, 0, 0};
            // For 0x82 this is the member's own M/E length, for 0xB1 it is 12. A length of 0 makes
            // the receiver skip what follows until the next command.
            m_Expected = (byte >> 4) == ctd::kTypeMe ? m_Member.meLength : kLengths[byte >> 4];
            if (IsRawTraceOn())
                TraceText(kahuna ? std::string("CMD ") : "~CGCMD " + gpio_driver::Hex(&byte, 1), 'B');
            if (m_Expected == 2)
            {
                m_Expected = 0;
                HandleMessage(m_Buffer.data(), 2);
            }
            return;
        }
        // A single high byte may be the first half of a command or plain data, so it is remembered
        // here and also stored below.
        m_Previous = byte;
    }
    else
        m_Previous = -1;
    // Bytes outside a message are dropped: m_Expected is 0 before the first command, after a
    // finished message and after a command of no known length.
    if (m_Fill == 0 || m_Expected == 0 || m_Fill >= kBufferSize)
        return;
    m_Buffer[m_Fill++] = byte;
    if (m_Fill == m_Expected)
    {
        m_Expected = 0;
        HandleMessage(m_Buffer.data(), m_Fill);
    }
}

void CSerial_Tally_Contribution::CountedStatus()
{
    // Each regular status message restarts the five seconds after which OnTick takes the link as
    // lost.
    m_Supervision = ctd::kCountedSupervisionMs;
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid())
    {
        // No calculation is possible without a document; the flag makes sure that one follows when
        // there is a document again.
        m_bMirrorChanged = true;
        return;
    }
    // The connection is not reported as good while the count runs either. From 5, five messages
    // end here and the sixth goes on.
    if (m_StatusCountdown > 0)
    {
        --m_StatusCountdown;
        return;
    }
    // The message that clears the mirror does no more than that; the next 20 are used up by the
    // countdown before a calculation can follow.
    if (m_bRefreshWanted)
    {
        m_bRefreshWanted = false;
        ClearMes();
        m_StatusCountdown = ctd::kRefreshStatusCount;
        m_bMirrorChanged = true;
        return;
    }
    ReportCommState(true);
    if (!m_bConnected)
    {
        m_bConnected = true;
        if (IsTraceOn())
            TraceText(Line("Connection Established"), 'N');
        m_bMirrorChanged = true;
    }
    if (m_bMirrorChanged)
    {
        // The flag is taken back before the calculation, so that it stands for changes after this
        // point.
        m_bMirrorChanged = false;
        Calculate();
    }
}

bool CSerial_Tally_Contribution::IsGpoSet(int32_t offset, int colour) const
{
    const int32_t base = m_EnableBases[static_cast<size_t>(colour)];
    if (base == 0)
        return false;
    // The sum is formed in 64 bits, so a large base cannot overflow. With a base of 101, offset 48
    // is GPO 149.
    gpio_driver::CItemDocument document(*this);
    return document.IsValid() && gpio_driver::IsOutputSet(*document, int64_t{base} + offset);
}

// Counts, per source and colour, the ways in which a source reaches a tallied output. It starts
// with the outputs, follows re-entries back through the M/Es and effects, and finally sets an
// input for each count above 0. The size of a count does not matter beyond that.
void CSerial_Tally_Contribution::Calculate()
{
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid())
        return;
    std::array<std::array<uint32_t, kColours>, kSources> counts{};
    const auto count = [&](int32_t source, int c) {
        if (source >= 0 && source < kSources)
            ++counts[static_cast<size_t>(source)][static_cast<size_t>(c)];
    };
    for (int o = 0; o < kOutputsCounted && static_cast<size_t>(o) < m_Outputs.size(); ++o)
    {
        const SOutput& output = m_Outputs[static_cast<size_t>(o)];
        // With "Use OnAir" set, an output that the switcher does not mark as on air gives no
        // tally, whatever its enable GPO says.
        if (m_bUseOnAir && !output.onAir)
            continue;
        for (int c = 0; c < kColours; ++c)
            if (IsGpoSet(o, c))
                count(output.source, c);
    }
    // One pass is not enough when M/Es feed each other. If M/E 2 is on an output and carries
    // source 93, the first output of M/E 1, then M/E 1 has already been handled when 93 gets its
    // count, and its sources follow in the second pass. The number of passes limits the depth.
    for (int pass = 0; pass < m_Member.passes; ++pass)
    {
        for (int m = 0; m < m_Member.mes; ++m)
            for (const SReentry& reentry : Reentries(m))
                for (int c = 0; c < kColours; ++c)
                {
                    // A re-entry source of -1 can have no count, so such a flag works through its
                    // GPO alone.
                    const bool counted = reentry.source >= 0 && reentry.source < kSources &&
                                         counts[static_cast<size_t>(reentry.source)][static_cast<size_t>(c)] > 0;
                    if (!counted && !IsGpoSet(reentry.gpo, c))
                        continue;
                    // Each source found gets one more, not the count of the M/E output, so the
                    // numbers stay small over the repeated passes.
                    for (const int32_t source : ContributingSources(m_Mes[static_cast<size_t>(m)], reentry.flag))
                        count(source, c);
                }
        // The effects belong inside the pass, because a source they add may itself be an M/E
        // output that the next pass has to follow.
        CountEffects(counts);
    }
    for (int32_t s = 1; s <= m_Member.writtenSources; ++s)
        for (int c = 0; c < kColours; ++c)
        {
            const int32_t base = m_SignalBases[static_cast<size_t>(c)];
            if (base == 0)
                continue;
            // Source 1 lies on the base number itself: with a base of 201, source 5 is input 205.
            // Source 0 has no input.
            const bool on = counts[static_cast<size_t>(s)][static_cast<size_t>(c)] > 0;
            if (gpio_driver::RequestLevel(*this, eeGpiTable_Inputs, int64_t{base} + s - 1, on) && IsTraceOn())
            {
                char text[128];
                std::snprintf(text, sizeof text, "S%03d - %-16s - %s Tally %s", s, GetSourceName(s).c_str(),
                              ctd::kColourNames[c], on ? "ON" : "OFF");
                TraceText(Line(text, true), 'N');
            }
        }
}

// Asks for the off level on the inputs of each colour in use without looking at the counts, since
// after a timeout the mirror no longer tells what is on air.
void CSerial_Tally_Contribution::SwitchTallyOff()
{
    for (int32_t s = 1; s <= m_Member.offSources; ++s)
        for (int c = 0; c < kColours; ++c)
            if (const int32_t base = m_SignalBases[static_cast<size_t>(c)]; base != 0)
                gpio_driver::RequestLevel(*this, eeGpiTable_Inputs, int64_t{base} + s - 1, false);
}

// A changed GPI state is just noted here, and the next status message that gets through
// CountedStatus calculates; Kahuna overrides this to act within the tick.
void CSerial_Tally_Contribution::OnGenerationTick(bool changed)
{
    if (changed)
        m_bMirrorChanged = true;
}

void CSerial_Tally_Contribution::OnTick(uint32_t elapsedMs)
{
    {
        // The document holder lives in this block alone and is gone before the supervision below
        // runs. Without a valid document the tick ends here and both timers stand still.
        gpio_driver::CItemDocument document(*this);
        if (!document.IsValid())
            return;
        OnGenerationTick(document->HasGpiStateChanged(m_GpiStamp));
    }
    // The next status message arms the supervision again. m_bConnected limits the trace and
    // OnLinkLost to a link that had been up.
    if (CountDownTimeout(m_Supervision, elapsedMs))
    {
        ReportCommState(false);
        if (m_bConnected)
        {
            m_bConnected = false;
            if (IsTraceOn())
                TraceText(Line("Connection Lost"), 'N');
            OnLinkLost();
        }
        // Messages may have been missed during the gap, so the M/E mirror is cleared before it is
        // used again.
        m_bRefreshWanted = true;
        SwitchTallyOff();
    }
    if (CountDownTimeout(m_RefreshTimer, elapsedMs))
        m_bRefreshWanted = true;
}

// ---------------------------------------------------------------------------------------------
// Kahuna

CSerial_Tally_Kahuna::CSerial_Tally_Kahuna() : CSerial_Tally_Contribution(ctd::kKahuna)
{
    m_Names[0] = "Internal";
    // Names `count` sources in a row: range(81, "Store ", 8, 9) makes 81 "Store 9" and 88 "Store
    // 16".
    const auto range = [&](int32_t first, const std::string& stem, int count, int number) {
        for (int i = 0; i < count; ++i)
            m_Names[static_cast<size_t>(first + i)] = stem + std::to_string(number + i);
    };
    range(81, "Store ", 8, 9);
    range(89, "DVE 1 Output ", 4, 1);
    range(117, "DVE 2 Output ", 4, 1);
    range(121, "Store ", 8, 1);
    const char* mes[] = {"M/E 1", "M/E 2", "M/E 3", "PGN-PST"};
    for (int m = 0; m < 4; ++m)
    {
        // Each M/E takes six numbers: for M/E 2 (m = 1) 99 to 102 are its outputs 1 to 4, and 103
        // and 104 get the "Unused" names.
        range(93 + 6 * m, std::string(mes[m]) + " Output ", 4, 1);
        for (int unused : {97 + 6 * m, 98 + 6 * m})
            m_Names[static_cast<size_t>(unused)] = std::to_string(unused) + "-Unused";
    }
    // The first status message must come within this shorter time; each one then allows 20
    // seconds.
    m_Supervision = 5000;
    m_bMirrorChanged = true;
    // The first tick with a valid document calculates without waiting for a status message.
    m_bCalculationRequested = true;
}

void CSerial_Tally_Kahuna::OnDocumentAttached()
{
    CSerial_Tally_Contribution::OnDocumentAttached();
    ClearMes();
    m_Engines.fill(SEngine{});
}

void CSerial_Tally_Kahuna::OnMe(const uint8_t* bytes, size_t length, int n)
{
    if (n < 1 || n > 4 || length < 29)
        return;
    const int m = n - 1;
    for (int d = 0; d < 13; ++d)
    {
        // The bus and the flag of one step are neighbours in the message but do not belong
        // together: byte 2 is the fill of key 1, byte 3 the keyer byte for all four keyers.
        SetBus(m, d, bytes[2 + 2 * d], ctd::KahunaTarget(m, d));
        SetFlags(m, d, bytes[3 + 2 * d], "");
    }
}

void CSerial_Tally_Kahuna::OnEffects(const uint8_t* bytes, size_t length, int n)
{
    if (n < 1 || n > 2 || length < 23)
        return;
    // Unlike the other members' effects, these go into CountEffects, so a change has to lead to a
    // new calculation.
    if (ReadEngine(bytes, m_Engines[static_cast<size_t>(n - 1)], "DVE" + std::to_string(n) + ": Effect",
                   " - Contribution"))
        m_bMirrorChanged = true;
}

void CSerial_Tally_Kahuna::OnOutputs(const uint8_t* bytes, size_t length, int n)
{
    // Groups of eight outputs up to output 120.
    if (n < 1 || n > 15 || length < 12)
        return;
    // Group 1 covers outputs 0 to 7 and group 15 covers 112 to 119; a group number of 0 would lead
    // to negative outputs and has been refused above.
    ctd::ByteGroupOutputs(bytes, n, [&](int o, int32_t source, bool onAir) { SetOutput(o, source, onAir, false); });
}

void CSerial_Tally_Kahuna::OnStatus(int /*n*/)
{
    m_Supervision = ctd::kKahunaSupervisionMs;
    ReportCommState(true);
    if (!m_bConnected)
    {
        m_bConnected = true;
        if (IsTraceOn())
            TraceText(Line("Connection Established"), 'N');
        m_bMirrorChanged = true;
    }
    // One status message takes one of three ways: without a document the change is kept for later,
    // a wanted refresh clears the mirror, and otherwise a pending change is handed to the tick.
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid())
        m_bMirrorChanged = true;
    else if (m_bRefreshWanted)
    {
        m_bRefreshWanted = false;
        ClearMes();
        m_Engines.fill(SEngine{});
        // Marked as changed, the cleared mirror is calculated after the following status message,
        // so M/E messages in between are included.
        m_bMirrorChanged = true;
    }
    else if (m_bMirrorChanged)
    {
        m_bMirrorChanged = false;
        m_bCalculationRequested = true;  // the next tick calculates
    }
}

void CSerial_Tally_Kahuna::OnGenerationTick(bool changed)
{
    // Either reason is enough: a GPO may have switched a tally on or off while the switcher's own
    // state stayed the same.
    if (!changed && !m_bCalculationRequested)
        return;
    m_bCalculationRequested = false;
    Calculate();
}

void CSerial_Tally_Kahuna::OnLinkLost() { PostRestart("protocol"); }

std::vector<int32_t> CSerial_Tally_Kahuna::ContributingSources(const SMe& me, int flag) const
{
    return ctd::ByteFlagSources(me, flag);
}

std::vector<CSerial_Tally_Contribution::SReentry> CSerial_Tally_Kahuna::Reentries(int m) const
{
    return ctd::ByteFlagReentries(m);
}

// Carries the tally of an effects output back to the sources that feed it. The outputs of both
// engines are taken in turn, and a source counted here can count for a later output in the same
// call.
void CSerial_Tally_Kahuna::CountEffects(std::array<std::array<uint32_t, kColours>, kSources>& counts)
{
    for (int e = 0; e < 2; ++e)
        for (int v = 0; v < 4; ++v)
        {
            const SEngine& engine = m_Engines[static_cast<size_t>(e)];
            const int32_t source = engine.outputs[static_cast<size_t>(v)];
            for (int c = 0; c < kColours; ++c)
            {
                const bool counted =
                    source >= 0 && source < kSources && counts[static_cast<size_t>(source)][static_cast<size_t>(c)] > 0;
                // The GPOs follow those of the re-entries, which end at 71: 72 to 79 force an
                // output's tally and 80 to 87 suppress it. Engine 2 (e = 1) with v = 2 uses 78 and
                // 86. Forcing wins over suppression.
                const bool suppressed = EnableBase(c) != 0 && IsGpoSet(80 + 4 * e + v, c);
                const bool forced = IsGpoSet(72 + 4 * e + v, c);
                if (!((counted && !suppressed) || forced))
                    continue;
                const uint8_t contribution = engine.contributions[static_cast<size_t>(v + 1)];
                // Bit b stands for the engine's source b, so a contribution of 0x05 counts sources
                // 0 and 2.
                for (int b = 0; b < 8; ++b)
                    if (contribution & (1u << b))
                        if (const int32_t fed = engine.sources[static_cast<size_t>(b)]; fed >= 0 && fed < kSources)
                            ++counts[static_cast<size_t>(fed)][static_cast<size_t>(c)];
            }
        }
}

// ---------------------------------------------------------------------------------------------
// Kalypso

CSerial_Tally_Kalypso::CSerial_Tally_Kalypso() : CSerial_Tally_Contribution(ctd::kKalypso)
{
    m_Names[0] = "?? Unknown";
    // The running number must agree with ByteFlagReentries: 93 to 116 are six outputs for each of
    // four M/Es, in the order PGM A to D, PVW A, B. Then 117 to 120 are the fixed sources and 121
    // to 127 the still stores.
    int32_t n = 93;
    for (const char* me : {"M/E 1", "M/E 2", "M/E 3", "PGN-PST"})
        for (const char* output : ctd::kOutputNames)
            m_Names[static_cast<size_t>(n++)] = "(" + std::string(me) + " " + output + ")";
    for (const char* name : {"TEST", "BLACK", "Background 1", "Background 2"})
        m_Names[static_cast<size_t>(n++)] = "(" + std::string(name) + ")";
    for (int i = 1; i <= 7; ++i)
        m_Names[static_cast<size_t>(n++)] = "(Still Store " + std::to_string(i) + ")";
}

void CSerial_Tally_Kalypso::OnDocumentAttached()
{
    CSerial_Tally_Contribution::OnDocumentAttached();
    ClearMes();
    // Five status messages pass before the first one that can go on to the refresh, which then
    // starts a longer count of its own.
    m_StatusCountdown = ctd::kAttachStatusCount;
}

void CSerial_Tally_Kalypso::OnMe(const uint8_t* bytes, size_t length, int n)
{
    if (n < 1 || n > 4 || length < 25)
        return;
    const int m = n - 1;
    // Buses and flags alternate in the message as with Kahuna and use the same targets, but there
    // is one bus more than flags, so each has its own loop. The third utility bus is not sent.
    for (int d = 0; d < 12; ++d)
        SetBus(m, d, bytes[2 + 2 * d], ctd::KahunaTarget(m, d));
    for (int d = 0; d < 11; ++d)
        SetFlags(m, d, bytes[3 + 2 * d], "");
}

void CSerial_Tally_Kalypso::OnEffects(const uint8_t* bytes, size_t length, int /*n*/)
{
    // Mirrored and traced; the calculation does not use it and the mirror does not change.
    if (length >= 23)
        ReadEngine(bytes, m_Effects, "T000: Effect", " Contribution");
}

void CSerial_Tally_Kalypso::OnOutputs(const uint8_t* bytes, size_t length, int n)
{
    // Six groups of eight are the 48 outputs of the member's table.
    if (n < 1 || n > 6 || length < 12)
        return;
    ctd::ByteGroupOutputs(bytes, n, [&](int o, int32_t source, bool onAir) { SetOutput(o, source, onAir, false); });
}

std::vector<int32_t> CSerial_Tally_Kalypso::ContributingSources(const SMe& me, int flag) const
{
    return ctd::ByteFlagSources(me, flag);
}

std::vector<CSerial_Tally_Contribution::SReentry> CSerial_Tally_Kalypso::Reentries(int m) const
{
    return ctd::ByteFlagReentries(m);
}

// ---------------------------------------------------------------------------------------------
// Kayenne

CSerial_Tally_Kayenne::CSerial_Tally_Kayenne() : CSerial_Tally_Contribution(ctd::kKayenne)
{
    m_Names[0] = "?? Unknown";
    // The order of the loops fixes the numbers: 97 to 126 the outputs of five M/Es, as Reentries
    // expects, 127 to 134 the eDPM pairs, 135 to 140 the fixed sources and 141 to 146 the image
    // stores.
    int32_t n = 97;
    for (const char* me : ctd::kKayenneMeNames)
        for (const char* output : ctd::kOutputNames)
            m_Names[static_cast<size_t>(n++)] = "(" + std::string(me) + " " + output + ")";
    for (int e = 1; e <= 4; ++e)
        for (const char* part : {"Video", "Key"})
            m_Names[static_cast<size_t>(n++)] = "(eDPM " + std::to_string(e) + " " + part + ")";
    for (const char* name : {"Test", "Black", "White", "Background 1", "Background 2", "Unused"})
        m_Names[static_cast<size_t>(n++)] = "(" + std::string(name) + ")";
    for (int i = 1; i <= 6; ++i)
        m_Names[static_cast<size_t>(n++)] = "(Image Store " + std::to_string(i) + ")";
}

void CSerial_Tally_Kayenne::OnDocumentAttached()
{
    CSerial_Tally_Contribution::OnDocumentAttached();
    ClearMes();
    // The outputs and effects are cleared here as well; a refresh in CountedStatus clears just the
    // M/Es.
    ClearOutputs();
    m_Effects = {};
    m_StatusCountdown = ctd::kAttachStatusCount;
}

void CSerial_Tally_Kayenne::ReceiveByte(uint8_t byte)
{
    // A command: two bytes in a row with the high nibble F; the type in the first's low nibble.
    if ((byte & 0xF0) == 0xF0 && m_Last >= 0 && (m_Last & 0xF0) == 0xF0)
    {
        static constexpr size_t kLengths[16] = {0, 0, 0, 0, 0, 0, 0, 0, 42, 14, 10, 12, 21, 2, 0, 0};
        // The first byte of the pair, kept in m_Last, gives the type and the second the number.
        // 0xF8 0xF2 starts an M/E message of 42 bytes for M/E 2.
        const size_t length = kLengths[m_Last & 0x0F];
        // Nothing of the message before is left behind the two command bytes.
        m_Buffer.fill(0xEE);
        m_Buffer[0] = static_cast<uint8_t>(m_Last);
        m_Buffer[1] = byte;
        // A third byte of 0xF0 or above cannot pair with the second one; it has to begin a new
        // pair.
        m_Last = -1;
        // A type with no length leaves the buffer closed, and the bytes that follow are dropped
        // until the next command.
        m_Fill = length ? 2 : 0;
        m_Expected = length;
        if (length == 2)
        {
            m_Expected = 0;
            HandleMessage(m_Buffer.data(), 2);
        }
        return;
    }
    // One byte with the high nibble F may also be data, so it is both remembered and stored in the
    // running message.
    m_Last = byte;
    if (m_Fill == 0 || m_Expected == 0 || m_Fill >= kBufferSize)
        return;
    m_Buffer[m_Fill++] = byte;
    if (m_Fill == m_Expected)
    {
        m_Expected = 0;
        HandleMessage(m_Buffer.data(), m_Fill);
    }
}

void CSerial_Tally_Kayenne::OnMe(const uint8_t* bytes, size_t length, int n)
{
    if (n < 1 || n > 5 || length < 42)
        return;
    const int m = n - 1;
    // From byte 6 on, a bus byte is followed by a 16-bit flag word, hence the steps of three up to
    // 36. Bytes 3 and 5, between the first buses, are the "Key Fill" and "Key Cut" bytes.
    static constexpr int kBusBytes[15] = {2, 4, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 37, 38};
    // Targets start after the 48 outputs and leave 16 numbers for each M/E: bus 4 of M/E 2 is 48 +
    // 16 + 4 = 68.
    for (int bus = 0; bus < 15; ++bus)
        SetBus(m, bus, bytes[kBusBytes[bus]], 48 + 16 * m + bus);
    // Lists the set bits by name for the trace. Bits 6 and 7 have no name and are passed over; the
    // rest is the same layout that ContributingSources reads.
    const auto names = [](uint16_t word) {
        static constexpr const char* kBits[12] = {"Key 1", "Key 2", "Key 3", "Key 4", "Key 5", "Key 6",
                                                  nullptr, nullptr, "A", "B", "U1", "U2"};
        std::string joined;
        for (int bit = 0; bit < 12; ++bit)
            if (kBits[bit] && (word & (1u << bit)))
                joined += (joined.empty() ? "" : ", ") + std::string(kBits[bit]);
        return joined;
    };
    SetFlags(m, 0, bytes[3], names(bytes[3]));
    SetFlags(m, 1, bytes[5], names(bytes[5]));
    for (int k = 0; k < 10; ++k)
    {
        const int at = 7 + 3 * k;
        // The low byte comes first: 0x01 at byte 7 and 0x02 at byte 8 give 0x0201, which is Key 1
        // and B for flag 2, "PGM A".
        const uint16_t word = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        SetFlags(m, 2 + k, word, names(word));
    }
}

void CSerial_Tally_Kayenne::OnEffects(const uint8_t* bytes, size_t length, int /*n*/)
{
    // Mirrored and traced; the calculation does not use it and the mirror does not change.
    if (length < 14)
        return;
    for (int i = 0; i < 4; ++i)
        for (int part = 0; part < 3; ++part)
        {
            uint8_t& stored = m_Effects[static_cast<size_t>(i)][static_cast<size_t>(part)];
            // Each of the four groups has three bytes, sources A and B and then the contribution;
            // group i = 1 is bytes 5, 6 and 7.
            const uint8_t value = bytes[2 + 3 * i + part];
            if (stored == value)
                continue;
            stored = value;
            if (!IsTraceOn())
                continue;
            char text[128];
            if (part < 2)
                std::snprintf(text, sizeof text, "      Effect.T%d%c = S%03d: %s", i, part == 0 ? 'A' : 'B', value,
                              GetSourceName(value).c_str());
            else
                std::snprintf(text, sizeof text, "      Effect.T%d Contribution = %02x", i, value);
            TraceText(Line(text), 'N');
        }
}

void CSerial_Tally_Kayenne::OnOutputs(const uint8_t* bytes, size_t length, int n)
{
    if (n < 1 || n > 6 || length < 12)
        return;
    for (int i = 0; i < 8; ++i)
    {
        // The on-air bits are four in byte 2 and four in byte 3. In group 2, i = 5 is output 13,
        // with its state in bit 1 of byte 3 and its source in byte 9.
        const bool onAir = (bytes[i < 4 ? 2 : 3] & (1u << (i % 4))) != 0;
        SetOutput(8 * (n - 1) + i, bytes[4 + i], onAir, true);
    }
}

std::vector<int32_t> CSerial_Tally_Kayenne::ContributingSources(const SMe& me, int flag) const
{
    // Bits 8..11: the A, B, U1, U2 buses (0..3); bit k (0..5): keyer k + 1, its fill bus 4 + 2k
    // when bit k of the "Key Fill" byte is set, its cut bus 5 + 2k when bit k of "Key Cut" is.
    std::vector<int32_t> sources;
    // The word 0x0201 gives bus 1 (B) through bit 9, and through bit 0 keyer 1, which adds bus 4
    // and bus 5 as far as the fill and cut bytes have bit 0 set.
    const uint16_t word = me.flags[static_cast<size_t>(flag)];
    for (int bit = 0; bit < 4; ++bit)
        if (word & (1u << (8 + bit)))
            sources.push_back(me.buses[static_cast<size_t>(bit)]);
    for (int k = 0; k < 6; ++k)
    {
        if (!(word & (1u << k)))
            continue;
        if ((me.flags[0] & (1u << k)) && 4 + 2 * k < 15)
            sources.push_back(me.buses[static_cast<size_t>(4 + 2 * k)]);
        // The cut bus of keyer 6 would be index 15, one past the 15 buses, and the bound leaves it
        // out; its fill bus 14 is the last one.
        if ((me.flags[1] & (1u << k)) && 5 + 2 * k < 15)
            sources.push_back(me.buses[static_cast<size_t>(5 + 2 * k)]);
    }
    return sources;
}

std::vector<CSerial_Tally_Contribution::SReentry> CSerial_Tally_Kayenne::Reentries(int m) const
{
    // Flag entries 2..11: PGM A..D, LAP A..D (no re-entry source), PVW A, B.
    static constexpr int kOffsets[10] = {0, 1, 2, 3, -1, -1, -1, -1, 4, 5};
    std::vector<SReentry> reentries;
    // All ten flags have a GPO, but the LAP ones have no source and so depend on it. For M/E 2 (m
    // = 1) PGM A is source 103 with GPO 58, LAP A is -1 with 62, and PVW A is 107 with 66.
    for (int k = 0; k < 10; ++k)
        reentries.push_back({2 + k, kOffsets[k] < 0 ? -1 : 97 + 6 * m + kOffsets[k], 48 + 10 * m + k});
    return reentries;
}
