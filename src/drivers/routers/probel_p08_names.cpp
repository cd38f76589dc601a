// SW-P-08 names and labels of CSerial_XSwitch_probel_P08: source, destination and source
// associated names answered from the model's labels, remembered requests resent when a label
// changes, tally letters, the automatic label transmission, and names received from a router
// taken as labels.
//
// Name messages (0x6A source, 0x6B destination, 0x74 source associated; byte 0 the command):
//     [1] matrix << 4 | level   [2] length code   [3..4] first number   [5] count   [6..] names
// Length codes 0, 1, 2, 3: 4, 8, 12, 16 bytes per name, filled with the fill character; 7: a
// variable name ended by 0x00. Texts go out in the system's ANSI code page.
#include "drivers/routers/probel_p08.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/cx_time.h"
#include "core/notification_queue.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/probel_family.h"
#include "engine/queued_lock_label_timer.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

namespace probel_p08_names_detail {

constexpr int kVariableCode = 7;
// An all-names message is sent once it grows beyond this size. Only variable names can reach it,
// because the counts in NamesPerMessage keep fixed-length messages smaller.
constexpr size_t kMessageLimit = 190;
// Limits the text bytes of a variable name sent alone. With the six header bytes and the closing
// 0x00 such a message has at most 199 bytes.
constexpr size_t kSingleVariableLimit = 192;
// The notification kind that ProcessNotifications takes as a changed label.
constexpr int32_t kLabelChanged = 3;

/// Bytes per fixed-length name of a code; 0 for the variable code and codes without a form.
size_t FixedLength(int code) { return code >= 0 && code <= 3 ? 4 * static_cast<size_t>(code + 1) : 0; }
// Codes 0 to 3 and 7 pass; 4 to 6 and anything above 7 have no layout to answer in.
bool IsAnsweredCode(int code) { return FixedLength(code) != 0 || code == kVariableCode; }
/// Names per all-names message.
size_t NamesPerMessage(int code)
{
    // With the six header bytes the counts give messages of 134, 134, 126 and 166 bytes. For
    // variable names the value 255 is merely what the count byte can hold; there the size limit
    // normally closes the message.
    static constexpr size_t kCounts[] = {32, 16, 10, 10};
    return code >= 0 && code <= 3 ? kCounts[code] : 255;
}
/// Characters kept inside the brackets of a bracketed name.
size_t BracketCount(int code, bool single)
{
    // For 8, 12 and 16 bytes two places are left for the brackets. For 4 bytes three characters
    // are kept, so a fully bracketed name has five and AppendName cuts the closing bracket.
    static constexpr size_t kCounts[] = {3, 6, 10, 14};
    if (code >= 0 && code <= 3)
        return kCounts[code];
    // 190 characters and two brackets make 192, the limit for a single variable name. In an
    // all-names message the text is not shortened here; AppendName cuts it afterwards.
    return single ? 190 : SIZE_MAX;
}

/// The name bytes of one code: fixed names cut or filled, variable names ended by 0x00.
void AppendName(std::vector<uint8_t>& out, const std::string& text, int code, uint8_t fill, size_t variableLimit)
{
    // Converted before cutting, because the lengths count bytes on the wire: an umlaut has two
    // bytes in UTF-8 but one in the code page, and a cut in UTF-8 could split it.
    const std::string bytes = platform::Utf8ToCp1252(text);
    if (const size_t length = FixedLength(code))
    {
        // With code 1 the text "CAM 1" is sent as its five bytes and three fill characters; with
        // code 0 it is cut to "CAM ".
        for (size_t i = 0; i < length; ++i)
            out.push_back(i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : fill);
        return;
    }
    // The limit applies to the text alone, so even a shortened name keeps its closing 0x00.
    const size_t length = std::min(bytes.size(), variableLimit);
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    out.push_back(0x00);
}

uint8_t NameCommand(CSerial_XSwitch_probel_P08::ENameKind kind)
{
    using Kind = CSerial_XSwitch_probel_P08::ENameKind;
    using Command = CSerial_XSwitch_probel_P08::ECommand;
    switch (kind)
    {
    case Kind::Source:
        return static_cast<uint8_t>(Command::SourceNames);
    case Kind::Destination:
        return static_cast<uint8_t>(Command::DestNames);
    case Kind::SourceAssociated:
        break;
    }
    return static_cast<uint8_t>(Command::SourceAssocNames);
}

const char* NameTraceKind(CSerial_XSwitch_probel_P08::ENameKind kind)
{
    using Kind = CSerial_XSwitch_probel_P08::ENameKind;
    return kind == Kind::Source ? "Source Label" : kind == Kind::Destination ? "Target Label" : "Source Associated Label";
}

/// The origin of a signal's feed; with `realOnly` a switched-virtual origin counts as none.
CmSignal* OriginOf(CmSignal* signal, bool realOnly)
{
    // Null means either no origin or a virtual one that was not wanted. The callers treat it
    // differently: a source then shows its own label, a destination counts as not connected.
    CmSignal* origin = signal ? signal->GetOriginSource(false) : nullptr;
    return origin && realOnly && origin->IsSwitchedVirtual() ? nullptr : origin;
}

std::string PlainLabel(const CmSignal* signal, int32_t column) { return signal ? signal->GetLabelText(1, column) : ""; }

/// Levels 0 to 4 with the OnAir3000 labels: column 1, column 14, "L" when locked or column 15
/// is set, "R" when column 16 is set, column 13.
std::string OnAir3000Text(const CmSignal* signal, int level)
{
    // The signal must not be null, since level 2 asks it for its lock directly; TargetLabelText
    // returns before this call when there is no origin. Level 4 is the default case.
    switch (level)
    {
    case 0:
        return PlainLabel(signal, 1);
    case 1:
        return PlainLabel(signal, 14);
    case 2:
        return signal->IsLocked() || !PlainLabel(signal, 15).empty() ? "L" : "";
    case 3:
        return !PlainLabel(signal, 16).empty() ? "R" : "";
    default:
        return PlainLabel(signal, 13);
    }
}

}  // namespace probel_p08_names_detail

namespace p08names = probel_p08_names_detail;

// ---- label texts ------------------------------------------------------------------------------------

std::string CSerial_XSwitch_probel_P08::FormatTallyLetters(uint32_t tally)
{
    // The letters come in the fixed order R, G, Y: a tally of 5 gives "RY". Tally 0 gives an empty
    // text, and bits above the third are ignored.
    std::string letters;
    if (tally & 1)
        letters += 'R';
    if (tally & 2)
        letters += 'G';
    if (tally & 4)
        letters += 'Y';
    return letters;
}

bool CSerial_XSwitch_probel_P08::IsLabelTraceOn() const
{
    return IsDebugFlagSet(1) && IsDebugFlagSet(kTraceOutboundLabels);
}

bool CSerial_XSwitch_probel_P08::GetNameLevel(int matrix, int level, bool target, SNameLevel& setting)
{
    // Both numbers index arrays below, so they are tested first. On false the setting is left
    // untouched.
    if (level < 0 || level >= kNameLevels || matrix < 0 || matrix >= kMatrixCount)
        return false;
    // Flags and column are copied as a pair under the lock, so the label itself can be read from
    // the model after the lock is released.
    std::lock_guard hold(m_StateLock);
    const CRouterLayer* layer = m_RouterLayers[static_cast<size_t>(matrix)].get();
    if (!layer)
        return false;
    const size_t i = static_cast<size_t>(level);
    setting = target ? SNameLevel{layer->targetFlags[i], layer->TargetColumn(level)}
                     : SNameLevel{layer->sourceFlags[i], layer->SourceColumn(level)};
    return true;
}

std::string CSerial_XSwitch_probel_P08::GetSourceLabelText(int matrix, int level, CmSignal* source, bool& bracket)
{
    bracket = false;
    SNameLevel setting;
    return source && GetNameLevel(matrix, level, false, setting) ? SourceLabelText(setting, level, source, bracket)
                                                                 : std::string();
}

// Takes the setting from the caller instead of reading it, so that SendNames can fetch the
// settings of all levels under one lock and build the texts without it.
std::string CSerial_XSwitch_probel_P08::SourceLabelText(const SNameLevel& setting, int level, CmSignal* source,
                                                        bool& bracket)
{
    const uint32_t flags = setting.flags;
    const int32_t column = setting.column;
    bracket = false;
    CmSignal* shown = source;
    // A concealed source shows its origin even without the flag. If there is no origin, or a
    // virtual one is not accepted, the source's own label is used.
    if ((flags & kSourceShowOrigin) || source->IsConcealed())
        if (CmSignal* origin = p08names::OriginOf(source, !(flags & kSourceAcceptVirtualOrigin)))
            shown = origin;
    // Brackets belong to level 0 only and follow the signal whose label is shown, which may be the
    // origin and not the requested source.
    bracket = level == 0 && shown->IsBracketed();
    // The modes are tried in order: OnAir3000 decides levels 0 to 4, then media control levels 0,
    // 5 and 6, and only the remaining levels use the configured column. With both modes on, level
    // 0 is settled here.
    if (m_bOnAir3000.load() && level <= 4)
        return p08names::OnAir3000Text(shown, level);
    if (m_bMediaControl.load())
    {
        if (level == 0)
            return p08names::PlainLabel(shown, 1);
        if (level == 5)
            return p08names::PlainLabel(shown, kUserColumn);
        if (level == 6)
            return p08names::PlainLabel(shown, kSourceReservationColumn);
    }
    return p08names::PlainLabel(shown, column);
}

std::string CSerial_XSwitch_probel_P08::GetTargetLabelText(int matrix, int level, CmSignal* target, bool& bracket)
{
    bracket = false;
    SNameLevel setting;
    return target && GetNameLevel(matrix, level, true, setting) ? TargetLabelText(setting, level, target, bracket)
                                                                : std::string();
}

std::string CSerial_XSwitch_probel_P08::TargetLabelText(const SNameLevel& setting, int level, CmSignal* target,
                                                        bool& bracket, CmSignal** origin, bool* originKnown)
{
    const uint32_t flags = setting.flags;
    const int32_t column = setting.column;
    bracket = false;
    CmSignal* shown = target;
    // Unless the target is set to show its own label, a destination shows what feeds it. SendNames
    // passes origin and originKnown so that the lookup is done once for all levels. The separate
    // flag is needed because a null origin is a valid result and must not cause another lookup.
    if (!(flags & kTargetOwnLabel))
    {
        if (origin && originKnown && *originKnown)
            shown = *origin;
        else
            shown = p08names::OriginOf(target, true);
        if (origin && originKnown)
        {
            *origin = shown;
            *originKnown = true;
        }
    }
    const bool bracketed = level == 0 && shown && shown->IsBracketed();
    // Without a feed the OnAir3000 levels are empty, whereas the configured columns further down
    // say "N/C".
    if (m_bOnAir3000.load() && level <= 4)
    {
        if (!shown)
            return {};
        bracket = bracketed;
        return p08names::OnAir3000Text(shown, level);
    }
    if (m_bMediaControl.load() && (level == 0 || level == 5 || level == 6))
    {
        if (level == 0)
        {
            bracket = bracketed;
            return p08names::PlainLabel(shown, 1);
        }
        // User and reservation are read from the target itself, even when level 0 shows the label
        // of its origin.
        return p08names::PlainLabel(target, level == 5 ? kUserColumn : kSourceReservationColumn);
    }
    // Reached only after the OnAir3000 and media control levels, so a tally flag on one of those
    // has no effect while the mode is on. The letters come from the target's own tally, whether or
    // not it is fed.
    if (flags & kTargetTally)
    {
        const std::string letters = FormatTallyLetters(target->GetTally());
        if (IsLabelTraceOn())
            TraceIf(kTraceOutboundLabels, "\v~CB%s --- %s - probel SW-P-08: Target Tally %s = \"%s\"\v",
                FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), target->GetDecoratedName().c_str(),
                letters.c_str());
        return letters;
    }
    // Only a target that shows its origin can get here without a signal; one with its own label
    // always has one.
    if (!shown)
        return "N/C";
    bracket = bracketed;
    return p08names::PlainLabel(shown, column);
}

// ---- requests ---------------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P08::HandleNameMessage(std::span<const uint8_t> m)
{
    // Bytes 0 to 2 are read for each message, bytes 3 and 4 also for single requests, so the
    // length must have been checked against the command before this call.
    const int matrix = m[1] >> 4;
    const int level = m[1] & 0x0F;
    const int code = m[2];
    switch (static_cast<ECommand>(m[0]))
    {
    case ECommand::AllSourceNamesRequest:
        SendAllNames(ENameKind::Source, matrix, level, code);
        break;
    case ECommand::AllDestNamesRequest:
        SendAllNames(ENameKind::Destination, matrix, level, code);
        break;
    case ECommand::AllSourceAssocNamesRequest:
        SendAllNames(ENameKind::SourceAssociated, matrix, level, code);
        break;
    case ECommand::SourceNameRequest:
        HandleSingleNameRequest(ENameKind::Source, matrix, level, code, m[3] << 8 | m[4]);
        break;
    case ECommand::DestNameRequest:
        HandleSingleNameRequest(ENameKind::Destination, matrix, level, code, m[3] << 8 | m[4]);
        break;
    case ECommand::SourceAssocNameRequest:
        HandleSingleNameRequest(ENameKind::SourceAssociated, matrix, level, code, m[3] << 8 | m[4]);
        break;
    case ECommand::SourceNames:
        HandleReceivedNames(ENameKind::Source, m);
        break;
    case ECommand::DestNames:
        HandleReceivedNames(ENameKind::Destination, m);
        break;
    default:
        break;
    }
}

void CSerial_XSwitch_probel_P08::SendAllNames(ENameKind kind, int matrix, int level, int code)
{
    if (level >= kAnsweredNameLevels || !p08names::IsAnsweredCode(code) || !EnsureRouterLayer(matrix))
        return;
    {
        std::lock_guard hold(m_StateLock);
        CRouterLayer* record = m_RouterLayers[static_cast<size_t>(matrix)].get();
        if (!record)
            return;
        NameRequestMap& map = kind == ENameKind::Destination ? record->destRequests
                              : kind == ENameKind::Source    ? record->sourceRequests
                                                             : record->sourceAssocRequests;
        // One bit per length code, so code 1 sets 0x02 and code 7 sets 0x80. The request is
        // remembered for the whole level even if the layer turns out to be missing, and
        // ResendAllNames later serves it when labels change.
        map.levels[static_cast<size_t>(level)] |= static_cast<uint8_t>(1u << code);
    }
    CmLayer* layer = GetLayer(matrix);
    if (!layer)
        return;
    const bool destination = kind == ENameKind::Destination;
    const int count = std::min(destination ? layer->GetTargetCount() : layer->GetSourceCount(), kNumberLimit);
    const uint8_t fill = m_FillCharacter.load();
    const size_t perMessage = p08names::NamesPerMessage(code);

    std::vector<uint8_t> data;
    auto start = [&](int first) {
        data.assign({p08names::NameCommand(kind), probel::MatrixLevelByte(matrix, level), static_cast<uint8_t>(code),
                     static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first), 0});
    };
    constexpr size_t kCountByte = 5;
    start(0);
    for (int n = 0; n < count; ++n)
    {
        // A number without a signal still takes its place in the message, because names carry no
        // numbers of their own: the receiver counts from the first number. Leaving one out would
        // shift all the names behind it.
        std::string text = level == 0 ? "N/C" : "";
        bool bracket = false;
        if (CmSignal* signal = destination ? layer->GetTarget(n) : layer->GetSource(n))
        {
            text = destination ? GetTargetLabelText(matrix, level, signal, bracket)
                               : GetSourceLabelText(matrix, level, signal, bracket);
            if (IsLabelTraceOn())
                TraceIf(kTraceOutboundLabels, "\v~CB%s --- %s - probel SW-P-08: * %s #%04d M%d L%d: %s = \"%s%s%s\"\v",
                    FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), p08names::NameTraceKind(kind), n,
                    matrix, level, signal->GetDecoratedName().c_str(), bracket ? "[" : "", text.c_str(),
                    bracket ? "]" : "");
        }
        // A label that already begins with a bracket is not given a second pair.
        if (bracket && text.compare(0, 1, "[") != 0)
            text = probel::BracketLabel(text, true, p08names::BracketCount(code, false));
        if (code == p08names::kVariableCode)
        {
            const size_t bytes = platform::Utf8ToCp1252(text).size();
            // A variable name that would push the message past the limit starts a new one, which
            // begins at n because this name is not written yet. The first name of a message is
            // always accepted, so a long name cannot cause endless empty messages.
            if (data[kCountByte] != 0 && data.size() + bytes > p08names::kMessageLimit)
            {
                SendFrame(data);
                start(n);
            }
        }
        p08names::AppendName(data, text, code, fill, p08names::kMessageLimit);
        ++data[kCountByte];
        // Here the name has been written, so the next message begins at n + 1. This also catches
        // the closing 0x00, which the test before the name does not count: 190 bytes become 191
        // and are sent.
        if (data[kCountByte] >= perMessage || data.size() > p08names::kMessageLimit)
        {
            SendFrame(data);
            start(n + 1);
        }
    }
    // Sends the last, partly filled message; a count of 0 means the previous one was just
    // completed or there were no names.
    if (data[kCountByte] != 0)
        SendFrame(data);
}

void CSerial_XSwitch_probel_P08::HandleSingleNameRequest(ENameKind kind, int matrix, int level, int code,
                                                         int32_t number)
{
    if (number >= kNumberLimit || level >= kAnsweredNameLevels || !EnsureRouterLayer(matrix))
        return;
    // Codes 0 to 7 have a bit in the request byte. Any other code gives 0: nothing is remembered,
    // and SendName with an empty mask sends nothing.
    const uint8_t bit = code >= 0 && code < 8 ? static_cast<uint8_t>(1u << code) : 0;
    {
        std::lock_guard hold(m_StateLock);
        CRouterLayer* record = m_RouterLayers[static_cast<size_t>(matrix)].get();
        if (!record)
            return;
        NameRequestMap& map = kind == ENameKind::Destination ? record->destRequests
                              : kind == ENameKind::Source    ? record->sourceRequests
                                                             : record->sourceAssocRequests;
        // Must happen before SendName, since SendNames sends only codes found in this map. The
        // bits add up, so a controller that asked for 4 and later for 8 bytes gets both when the
        // label changes.
        if (bit)
            map.numbers[static_cast<size_t>(level)][number] |= bit;
    }
    if (kind != ENameKind::Destination && IsRawTraceOn())
        TracePlain("\v%s: Request Source %sName: S:%04d (%d) - probel SW-P-08\v", GetDisplayName().c_str(),
                   kind == ENameKind::SourceAssociated ? "Associated " : "", number, code);
    CmLayer* layer = GetLayer(matrix);
    CmSignal* signal = !layer ? nullptr : kind == ENameKind::Destination ? layer->GetTarget(number) : layer->GetSource(number);
    // The mask limits the answer to the code just asked for, although others may be remembered. It
    // is sent even when the text is unchanged, because a request expects an answer.
    if (signal)
        SendName(kind, matrix, level, number, signal, bit, false);
}

void CSerial_XSwitch_probel_P08::SendName(ENameKind kind, int matrix, int level, int32_t number, CmSignal* signal,
                                          uint8_t mask, bool onlyWhenChanged)
{
    if (level >= 0 && level < kAnsweredNameLevels)
        SendNames(kind, matrix, number, signal, mask, onlyWhenChanged, level, level);
}

// Used for changes rather than requests: the full mask lets every remembered code of every
// answered level through.
void CSerial_XSwitch_probel_P08::SendNameOfAllLevels(ENameKind kind, int matrix, int32_t number, CmSignal* signal,
                                                     bool onlyWhenChanged)
{
    SendNames(kind, matrix, number, signal, 0xFF, onlyWhenChanged, 0, kAnsweredNameLevels - 1);
}

// The private lock is taken twice for the whole range of levels: once for the requested bits and
// the label settings, once for the name caches; the label texts are read from the model between.
void CSerial_XSwitch_probel_P08::SendNames(ENameKind kind, int matrix, int32_t number, CmSignal* signal, uint8_t mask,
                                           bool onlyWhenChanged, int firstLevel, int lastLevel)
{
    if (number < 0 || number >= kNumberLimit || !signal || matrix < 0 || matrix >= kMatrixCount)
        return;
    const bool destination = kind == ENameKind::Destination;
    std::array<uint8_t, kAnsweredNameLevels> bits{};
    std::array<SNameLevel, kAnsweredNameLevels> settings{};
    bool any = false;
    {
        std::lock_guard hold(m_StateLock);
        const CRouterLayer* record = m_RouterLayers[static_cast<size_t>(matrix)].get();
        if (!record)
            return;
        const NameRequestMap& map = destination ? record->destRequests
                                    : kind == ENameKind::Source ? record->sourceRequests
                                                                : record->sourceAssocRequests;
        for (int level = firstLevel; level <= lastLevel; ++level)
        {
            const size_t i = static_cast<size_t>(level);
            // Combines what the caller wants with what was requested for this level and number; a
            // level without a bit is skipped in all later steps.
            bits[i] = mask & map.Requested(level, number);
            any = any || bits[i] != 0;
            settings[i] = destination ? SNameLevel{record->targetFlags[i], record->TargetColumn(level)}
                                      : SNameLevel{record->sourceFlags[i], record->SourceColumn(level)};  // lock held
        }
    }
    // Leaves before any label is read, which keeps a pass over many names nobody requested cheap.
    if (!any)
        return;
    std::array<std::string, kAnsweredNameLevels> texts;
    std::array<bool, kAnsweredNameLevels> brackets{};
    CmSignal* origin = nullptr;  // looked up once for all levels of a destination
    bool originKnown = false;
    for (int level = firstLevel; level <= lastLevel; ++level)
    {
        const size_t i = static_cast<size_t>(level);
        if (bits[i])
            texts[i] = destination ? TargetLabelText(settings[i], level, signal, brackets[i], &origin, &originKnown)
                                   : SourceLabelText(settings[i], level, signal, brackets[i]);
    }
    std::array<bool, kAnsweredNameLevels> changed{};
    {
        // The record is fetched again because the lock was released while the texts were read.
        // Frames are sent only after this block, with the lock released.
        std::lock_guard hold(m_StateLock);
        CRouterLayer* record = m_RouterLayers[static_cast<size_t>(matrix)].get();
        if (!record)
            return;
        for (int level = firstLevel; level <= lastLevel; ++level)
        {
            const size_t i = static_cast<size_t>(level);
            if (!bits[i])
                continue;
            auto& cache = (destination ? record->targetNames : record->sourceNames)[i];
            // A number not yet in the cache counts as changed, so its first pass sends the name.
            // The cache is updated for requested answers too, so a change pass that finds the same
            // text sends nothing.
            auto [entry, inserted] = cache.try_emplace(number, texts[i]);
            changed[i] = inserted || entry->second != texts[i];
            if (!inserted && changed[i])
                entry->second = texts[i];
        }
    }
    static constexpr int kCodes[] = {0, 1, 2, 3, p08names::kVariableCode};
    const uint8_t fill = m_FillCharacter.load();
    for (int level = firstLevel; level <= lastLevel; ++level)
    {
        const size_t i = static_cast<size_t>(level);
        if (!bits[i] || (!changed[i] && onlyWhenChanged))
            continue;
        if (IsLabelTraceOn())
            TraceIf(kTraceOutboundLabels, "\v~CB%s --- %s - probel SW-P-08: %s #%04d M%d L%d: %s = \"%s\"\v",
                    FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), p08names::NameTraceKind(kind), number,
                    matrix, level, signal->GetDecoratedName().c_str(), texts[i].c_str());
        // Each requested code gets a message of its own: bits 0x82 send the name with 8 bytes and
        // once more as a variable name. Bits for codes 4 to 6 may be remembered but are not in the
        // list and send nothing.
        for (const int code : kCodes)
        {
            if (!(bits[i] & (1u << code)))
                continue;
            std::vector<uint8_t> data{p08names::NameCommand(kind),
                                      probel::MatrixLevelByte(matrix, level),
                                      static_cast<uint8_t>(code),
                                      static_cast<uint8_t>(number >> 8),
                                      static_cast<uint8_t>(number),
                                      1};
            p08names::AppendName(data, probel::BracketLabel(texts[i], brackets[i], p08names::BracketCount(code, true)),
                                 code, fill, p08names::kSingleVariableLimit);
            SendFrame(data);
        }
    }
}

void CSerial_XSwitch_probel_P08::ResendAllNames()
{
    for (int matrix = 0; matrix < kMatrixCount; ++matrix)
    {
        CmLayer* layer = GetLayer(matrix);
        if (!layer)
            continue;
        // A take changes labels: a kind of name no controller asked for is not walked at all
        // (every one of its numbers would send nothing).
        bool destinations = false;
        bool sourceNames = false;
        bool associatedNames = false;
        {
            std::lock_guard hold(m_StateLock);
            const CRouterLayer* record = m_RouterLayers[static_cast<size_t>(matrix)].get();
            if (!record)
                continue;
            destinations = record->destRequests.Any();
            sourceNames = record->sourceRequests.Any();
            associatedNames = record->sourceAssocRequests.Any();
        }
        // A count of 0 skips the walk over the targets when no destination name was requested for
        // this matrix.
        const int targets = destinations ? std::min(layer->GetTargetCount(), kNumberLimit) : 0;
        for (int n = 0; n < targets; ++n)
            if (CmSignal* target = layer->GetTarget(n))
                SendNameOfAllLevels(ENameKind::Destination, matrix, n, target, true);
        // One walk serves both kinds of source names. Every send in this method is conditional, so
        // names whose text matches the cache stay silent.
        const int sources = sourceNames || associatedNames ? std::min(layer->GetSourceCount(), kNumberLimit) : 0;
        for (int n = 0; n < sources; ++n)
            if (CmSignal* source = layer->GetSource(n))
            {
                if (sourceNames)
                    SendNameOfAllLevels(ENameKind::Source, matrix, n, source, true);
                if (associatedNames)
                    SendNameOfAllLevels(ENameKind::SourceAssociated, matrix, n, source, true);
            }
    }
}

// ---- change-driven resends, tally levels, automatic transmission ---------------------------------

// A label change may change any destination name that shows the changed signal's label (its
// fed targets follow it), so one pass over every requested name, only when changed, follows the
// notifications. It sends what the per-signal sends followed by that pass would send (the names
// of the notified signals included), each name once.
void CSerial_XSwitch_probel_P08::ProcessNotifications()
{
    std::shared_ptr<CNotificationQueue> queue;
    GetNotificationQueue(queue);
    if (!queue)
        return;
    bool labelsChanged = false;
    // The queue is emptied to the end even after a label change was found; further entries are
    // then fetched without being examined. Any number of label changes thus costs one pass, which
    // runs once the queue is empty. Changes of components that are not signals are ignored.
    while (std::shared_ptr<CNotificationEntry> entry = queue->Fetch())
        labelsChanged = labelsChanged ||
                        (entry->GetKind() == p08names::kLabelChanged && dynamic_cast<CmSignal*>(entry->GetComponent()));
    if (labelsChanged)
        ResendAllNames();
}

void CSerial_XSwitch_probel_P08::SendTallyLevels()
{
    // At most kTallyScanSlice targets a pass; the next pass resumes where this one stopped, so
    // that a large matrix never holds the tick for long.
    int budget = kTallyScanSlice;
    auto nextMatrix = [this] {
        m_TallyScanMatrix = (m_TallyScanMatrix + 1) % kMatrixCount;
        m_TallyScanTarget = 0;
    };
    // One round more than there are matrices: a pass that starts in the middle of a matrix can
    // come back to that matrix and scan the targets before its starting point, if the budget
    // lasts.
    for (int visited = 0; visited <= kMatrixCount && budget > 0; ++visited)
    {
        const int matrix = m_TallyScanMatrix;
        std::vector<int> levels;
        {
            std::lock_guard hold(m_StateLock);
            const CRouterLayer* record = m_RouterLayers[static_cast<size_t>(matrix)].get();
            // Only levels whose target flags ask for a tally are collected. A matrix without such
            // a level costs no budget.
            if (record && record->tallyLevelsPresent)
                for (int level = 0; level < kNameLevels; ++level)
                    if (record->targetFlags[static_cast<size_t>(level)] & kTargetTally)
                        levels.push_back(level);
        }
        CmLayer* layer = levels.empty() ? nullptr : GetLayer(matrix);
        if (!layer)
        {
            nextMatrix();
            continue;
        }
        const int targets = std::min(layer->GetTargetCount(), kNumberLimit);
        int t = m_TallyScanTarget;
        bool gone = false;
        // The budget counts every position, also those without a target, because the loop step
        // runs on continue as well. That bounds the work even in a sparse layer.
        for (; t < targets && budget > 0 && !gone; ++t, --budget)
        {
            CmSignal* target = layer->GetTarget(t);
            if (!target)
                continue;
            const uint32_t tally = target->GetTally();
            bool changed = false;
            {
                std::lock_guard hold(m_StateLock);
                CRouterLayer* record = m_RouterLayers[static_cast<size_t>(matrix)].get();
                if (!record)
                {
                    gone = true;
                    continue;
                }
                // A new entry starts at 0, so a target first seen without tally sends nothing,
                // while one already lit is sent at once.
                auto [entry, inserted] = record->tallyValues.try_emplace(t, 0u);
                changed = entry->second != tally;
                entry->second = tally;
            }
            if (changed)
                for (const int level : levels)
                    HandleSingleNameRequest(ENameKind::Destination, matrix, level, 1, t);
        }
        // At the end of the layer, or when the record has vanished, the scan moves to the next
        // matrix. Otherwise the budget ran out, and the next pass continues at t.
        if (gone || t >= targets)
            nextMatrix();
        else
            m_TallyScanTarget = t;
    }
}

void CSerial_XSwitch_probel_P08::AutoTransmitLabels(ENameKind kind)
{
    const bool destination = kind == ENameKind::Destination;
    const char* setting = destination ? "Auto Transmit Target Labels" : "Auto Transmit Source Labels";
    std::string value;
    if (!GetSettingText(setting, value))
        return;
    TraceIf(kTraceOutboundLabels, "\v~CB%s --- %s - probel SW-P-08: %s: %s\v", FormatCurrentTimeOfDay().c_str(),
            GetDisplayName().c_str(), setting, value.c_str());
    std::vector<int> codes;
    size_t position = 0;
    // Reads up to six lengths separated by commas. After a trailing comma the position equals the
    // size of the text, which substr still accepts; the empty item becomes 0 and is passed over.
    for (int read = 0; read < 6 && position <= value.size(); ++read)
    {
        const size_t comma = value.find(',', position);
        const std::string item = value.substr(position, comma == std::string::npos ? std::string::npos : comma - position);
        const int length = std::atoi(item.c_str());
        // Lengths 4, 8 and 12 become codes 0, 1 and 2; all other values are skipped. The text "4,
        // 12" gives codes 0 and 2, since atoi passes over leading blanks.
        if (length == 4 || length == 8 || length == 12)
            codes.push_back(length / 4 - 1);
        if (comma == std::string::npos)
            break;
        position = comma + 1;
    }
    for (const int code : codes)
        for (int matrix = 0; matrix < kMatrixCount; ++matrix)
        {
            CmLayer* layer = GetLayer(matrix);
            if (!layer || !EnsureRouterLayer(matrix))
                continue;
            // Level 0 is always sent. Levels 1 to 4 join with OnAir3000, 5 and 6 with media
            // control, and any answered level with a column or flags of its own.
            std::vector<int> levels{0};
            {
                std::lock_guard hold(m_StateLock);
                const CRouterLayer* record = m_RouterLayers[static_cast<size_t>(matrix)].get();
                if (!record)
                    continue;
                for (int level = 1; level < kAnsweredNameLevels; ++level)
                {
                    const size_t i = static_cast<size_t>(level);
                    const bool configured = destination ? record->targetColumns[i] != 0 || record->targetFlags[i] != 0
                                                        : record->sourceColumns[i] != 0 || record->sourceFlags[i] != 0;
                    if ((level <= 4 && m_bOnAir3000.load()) || ((level == 5 || level == 6) && m_bMediaControl.load()) ||
                        configured)
                        levels.push_back(level);
                }
            }
            const int count = std::min(destination ? layer->GetTargetCount() : layer->GetSourceCount(), kNumberLimit);
            for (int n = 0; n < count; ++n)
            {
                if (!(destination ? layer->GetTarget(n) : layer->GetSource(n)))
                    continue;
                // Handled as if a controller had asked for each name, so the names are sent now
                // and also remembered for later label changes. Every name is a message of its own:
                // 100 sources with two levels and two codes make up to 400.
                for (const int level : levels)
                    HandleSingleNameRequest(kind, matrix, level, code, n);
            }
        }
}

void CSerial_XSwitch_probel_P08::SetSpecialLabelColumnNames()
{
    CMatrix* root = GetDocumentMatrix();
    if (!root)
        return;
    // Names a column only if it has no name yet, so names already given in the document are kept
    // and repeated calls change nothing.
    auto name = [root](int32_t column, const char* text) {
        if (root->GetLabelTypeName(column, false).empty())
            root->SetLabelTypeName(column, text);
    };
    if (m_bOnAir3000.load())
    {
        // These are the columns OnAir3000Text reads for levels 1 to 4.
        name(13, "Facility");
        name(14, "Group");
        name(15, "Lock");
        name(16, "Reserved");
    }
    if (m_bMediaControl.load())
    {
        name(kUserColumn, "User");
        name(kSourceReservationColumn, "Reservation Source");
        name(kTargetReservationColumn, "Reservation Target");
    }
}

// ---- received names -------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P08::HandleReceivedNames(ENameKind kind, std::span<const uint8_t> m)
{
    const int matrix = m[1] >> 4;
    const int code = m[2];
    // Only fixed-length names are taken. Variable names and unknown codes give 0 and the message
    // is ignored.
    const size_t length = p08names::FixedLength(code);
    if (length == 0)
        return;
    CmLayer* layer = matrix < kMatrixCount ? GetLayer(matrix) : nullptr;
    if (!layer)
        return;
    const int32_t first = m[3] << 8 | m[4];
    const size_t count = m[5];
    constexpr size_t kNamesStart = 6;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t offset = kNamesStart + i * length;
        // With code 1, a count of 16 but only 106 bytes in the message, the names 0 to 11 are
        // read; the next would end at byte 110. The complete names before the end are still used.
        if (offset + length > m.size())
            break;  // names beyond the message's data are not read
        const int32_t number = first + static_cast<int32_t>(i);
        CmSignal* signal = kind == ENameKind::Destination ? layer->GetTarget(number) : layer->GetSource(number);
        if (!signal)
            continue;
        std::string_view bytes(reinterpret_cast<const char*>(m.data() + offset), length);
        // A name may end early with a zero byte, and what follows it is not text. Without a zero,
        // find returns npos and the full length is kept.
        bytes = bytes.substr(0, bytes.find('\0'));
        const std::string text = CmSignal::CollapseBlanks(platform::Cp1252ToUtf8(bytes));
        // The label change is queued, not made here, and carries this connection's display name.
        // The level in the message is not looked at: names of every level go to the same column.
        QueueModifyLabelFrom(nullptr, signal, kReceivedNameColumn, text, GetDisplayName());
    }
}
