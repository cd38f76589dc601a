/*
 * Drives a router over the Harris LRC text protocol. Received bytes are gathered into messages,
 * parsed into a keyword with parameters, and dispatched by keyword. Answers about channels,
 * sources and destinations fill the mapping, which ties names to numbers: crosspoint messages pass
 * through it into reports, and takes go the other way, from numbers to names. The PROTOCOL answer
 * releases the queries still pending, so the protocol query is both the poll and the start of
 * discovery. The tick runs a silence and a poll countdown, which each received message restarts.
 */
#include "drivers/routers/harris_lrc.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Harris_LRC, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Harris_LRC)

namespace {

constexpr char kLrcTraceReceived = 'F';
constexpr char kLrcTraceSent = 'N';

// The index found here is cast to EKeyword, so the order has to match that enum: "DEST" at index 4
// is EKeyword::Dest. Keywords are compared as prefixes, so a new entry must not be the beginning
// of a later one.
constexpr std::array<std::string_view, 9> kLrcKeywords = {"XPOINT", "LOCK",     "PROTECT",  "CHANNELS", "DEST",
                                                       "SRC",    "DBCHANGE", "PROTOCOL", "XSALVO"};

constexpr char kLrcProtocolQuery[] = "~PROTOCOL?Q${NAME}\\";
constexpr char kLrcChannelsQuery[] = "~CHANNELS?\\";
constexpr char kLrcSourcesQuery[] = "~SRC?Q${CHANNELS}\\";
constexpr char kLrcDestinationsQuery[] = "~DEST?Q${CHANNELS}\\";
constexpr char kLrcCrosspointQuery[] = "~XPOINT?\\";

/// Splits at `separator`, empty pieces skipped.
std::vector<std::string_view> LrcSplit(std::string_view text, char separator)
{
    // The pieces are views into the caller's text and are valid only while that text lives. "a,,b"
    // gives "a" and "b", so a piece's index does not tell its position in the text.
    std::vector<std::string_view> pieces;
    while (!text.empty())
    {
        const std::size_t at = text.find(separator);
        const std::string_view piece = text.substr(0, at);
        if (!piece.empty())
            pieces.push_back(piece);
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

/// The leading decimal digits (with a sign) as a number; 0 when there are none.
int32_t LrcLeadingNumber(std::string_view text)
{
    // from_chars leaves the value untouched when there are no digits or the number does not fit,
    // so both cases give 0. "12ab" gives 12.
    int32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool LrcEqualNoCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts keep bytes from 0x80 up out of tolower as negative values, which would be
    // undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

/// Why a name cannot travel inside a command (it would end or split the message); nullptr: it can.
const char* LrcRefuseWireName(const std::string& name)
{
    for (const char c : name)
    {
        // Without the cast, the bytes of a UTF-8 letter such as 0xC3 would be negative where char
        // is signed, and accented names would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "a control character";
        if (c == '\\' || c == '~' || c == ';' || c == '{' || c == '}')
            return "a framing character";
    }
    return nullptr;
}

/// The text with every "~" doubled (the trace takes "~" as its escape).
std::string LrcDoubleTildes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        out += c;
        if (c == '~')
            out += '~';
    }
    return out;
}

}  // namespace

// ---- parsing ------------------------------------------------------------------------------------

std::optional<CSerial_XSwitch_Harris_LRC::Parameter> CSerial_XSwitch_Harris_LRC::Parameter::Parse(std::string_view token)
{
    const std::size_t k = token.find('{');
    // A brace at position 0 leaves no room for the type mark, and token[k - 1] would read before
    // the token.
    if (k == std::string_view::npos || k == 0)
        return std::nullopt;
    Parameter parameter;
    switch (token[k - 1])
    {
    case '#': parameter.type = eNumbers; break;
    case '$': parameter.type = eText; break;
    case '&': parameter.type = eText2; break;
    default: return std::nullopt;  // an unknown type mark: this parameter only is skipped
    }
    parameter.name = std::string(token.substr(0, k - 1));
    // For "D${MON 1}" k is 2: the mark is '$', the name "D", and 9 - 2 - 2 = 5 characters from
    // index 3 give "MON 1", the last character being taken as the closing brace. "S${}" gives no
    // values, which OnCrosspointMessage reads as a disconnect.
    const std::string_view values = k + 1 < token.size() ? token.substr(k + 1, token.size() - k - 2) : std::string_view();
    for (const std::string_view piece : LrcSplit(values, ','))
        parameter.AddValue(piece);
    return parameter;
}

void CSerial_XSwitch_Harris_LRC::Parameter::AddValue(std::string_view piece)
{
    // "MON 1.V" becomes the pair "MON 1" and "V"; without a dot the qualifier stays empty, or 0
    // for a number. Parts after the second are ignored. The type must be set before the first
    // call, as it picks the list.
    const std::vector<std::string_view> parts = LrcSplit(piece, '.');
    if (parts.empty())
        return;
    if (type == eNumbers)
        numbers.emplace_back(LrcLeadingNumber(parts[0]), parts.size() > 1 ? LrcLeadingNumber(parts[1]) : 0);
    else
        texts.emplace_back(std::string(parts[0]), parts.size() > 1 ? std::string(parts[1]) : std::string());
}

std::optional<CSerial_XSwitch_Harris_LRC::Message> CSerial_XSwitch_Harris_LRC::ParseMessage(std::string_view text)
{
    if (text.empty() || text[0] != kMessageStart)
        return std::nullopt;
    text.remove_prefix(1);
    for (std::size_t i = 0; i < kLrcKeywords.size(); ++i)
    {
        if (text.substr(0, kLrcKeywords[i].size()) != kLrcKeywords[i])
            continue;
        Message message;
        message.keyword = static_cast<EKeyword>(i);
        // In "XPOINT!D${MON 1}" the keyword has 6 characters, so the parameters begin at index 7,
        // after the "!".
        const std::size_t rest = kLrcKeywords[i].size() + 1;  // the mark after the keyword is skipped
        // A bare "PROTOCOL" has 8 characters and rest is 9; substr would throw for a start beyond
        // the end. Such a message is still valid, just without parameters.
        if (rest < text.size())
            for (const std::string_view token : LrcSplit(text.substr(rest), ';'))
                if (std::optional<Parameter> parameter = Parameter::Parse(token))
                    message.parameters.push_back(std::move(*parameter));
        return message;
    }
    return std::nullopt;
}

// ---- life ---------------------------------------------------------------------------------------

CSerial_XSwitch_Harris_LRC::CSerial_XSwitch_Harris_LRC() { SetLayerCount(kLayerCount); }

CSerial_XSwitch_Harris_LRC::~CSerial_XSwitch_Harris_LRC()
{
    // Leave the router list before the mapping goes: the "Requests" thread may still be in it.
    CSerial_Admin::UnregisterInterfaces(this);
    // Destroying the mapping counts as a use of it, so it needs the lock like the others.
    std::lock_guard hold(MappingFile::Lock());
    m_pMapping.reset();
}

void CSerial_XSwitch_Harris_LRC::Initialize()
{
    CSerial_XSwitch::Initialize();
    int32_t userId = 0;
    if (GetSettingInt("UserID", userId))
        m_UserId = userId;
}

void CSerial_XSwitch_Harris_LRC::OnConnected()
{
    // Drops a message left half received before this connect, so that it is not continued with the
    // first bytes of the new connection.
    m_Assembler.Reset();
    SendProtocolQuery();
}

void CSerial_XSwitch_Harris_LRC::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    // When the setting is missing, the current value is stored, so that the setting exists from
    // then on.
    if (!GetSettingInt("Disconnect Source", m_DisconnectSource))
        SetSettingInt("Disconnect Source", m_DisconnectSource);
    SendCrosspointQuery();
}

CSerial_XSwitch_Harris_LRC::Mapping* CSerial_XSwitch_Harris_LRC::GetMapping()
{
    // SetCrosspoint and the message handlers call this with the lock already held, so it has to be
    // a lock the same thread can take again.
    std::lock_guard hold(MappingFile::Lock());
    // A refusal is remembered like a success. Otherwise each take and each answer would build the
    // path and raise the alert again.
    if (m_pMapping || m_bMappingRefused)
        return m_pMapping.get();
    std::string identifier;
    GetSettingText("Mapping Identifier", identifier);
    const std::optional<std::filesystem::path> path = MappingFile::PathFor(platform::DataRoot() / "Mapping", identifier);
    if (!path)
    {
        m_bMappingRefused = true;
        TraceAlert("%s - Harris LRC: \"Mapping Identifier\" %s names no file of the Mapping folder\v",
                   GetDisplayName().c_str(), identifier.c_str());
        return nullptr;
    }
    m_pMapping = std::make_unique<Mapping>(*path);
    return m_pMapping.get();
}

// ---- sending ------------------------------------------------------------------------------------

void CSerial_XSwitch_Harris_LRC::SendText(const std::string& text)
{
    // Names are UTF-8 inside the program and Windows-1252 on the wire; ReceiveByte converts the
    // other way. The trace below gets the UTF-8 text.
    const std::string bytes = platform::Utf8ToCp1252(text);
    Write(bytes.data(), bytes.size());
    if (IsTraceOn() && !text.empty())
        TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - Harris LRC: " + LrcDoubleTildes(text) + "\v",
                  kLrcTraceSent);
}

void CSerial_XSwitch_Harris_LRC::SendProtocolQuery() { SendText(kLrcProtocolQuery); }

void CSerial_XSwitch_Harris_LRC::SendCrosspointQuery() { SendText(kLrcCrosspointQuery); }

std::string CSerial_XSwitch_Harris_LRC::Suffix() const
{
    // Read once, so that the test and the text use the same value even if the id changes in
    // between. Id 7 gives ";U#{7}\", id 0 just the backslash.
    const int32_t userId = m_UserId.load();
    return userId != 0 ? ";U#{" + std::to_string(userId) + "}\\" : "\\";
}

bool CSerial_XSwitch_Harris_LRC::SetCrosspoint(int target, int source, int layer)
{
    // The text is built under the mapping lock but sent after its release, so the lock is not held
    // during the write.
    std::string message;
    {
        std::lock_guard hold(MappingFile::Lock());
        Mapping* mapping = GetMapping();
        const MappingFile::LayerPtr channel = mapping ? mapping->GetLayerByNumber(layer) : nullptr;
        const MappingFile::SignalPtr destination = channel ? channel->GetTargetAt(target) : nullptr;
        if (!destination)
            return false;
        MappingFile::SignalPtr origin;
        // Source 0 leaves origin null, which selects the disconnect below. An unknown source other
        // than 0 has to return here, or it would be sent as a disconnect.
        if (source != 0 && !(origin = channel->GetSourceAt(source)))
            return false;
        // Both names are checked before anything is sent, since a name holding "}" or a backslash
        // would cut the command short. For a disconnect origin is null and is passed over.
        for (const MappingFile::SignalPtr& signal : {destination, origin})
            if (signal)
                if (const char* why = LrcRefuseWireName(signal->GetName()))
                {
                    TraceHighlighted("\v%s - Harris LRC: take refused, the name \"%s\" holds %s\v", GetDisplayName().c_str(),
                                     signal->GetName().c_str(), why);
                    return false;
                }
        message = origin ? "~XPOINT:D${" + destination->GetName() + "};S${" + origin->GetName() + "}"
                         : "~XDISCONNECT:D${" + destination->GetName() + "}";
    }
    // Suffix() also supplies the closing backslash, without which the message is incomplete. True
    // means the command was handed over for sending; the new crosspoint is reported when the
    // router announces it.
    SendText(message + Suffix());
    return true;
}

// ---- receiving ----------------------------------------------------------------------------------

void CSerial_XSwitch_Harris_LRC::ReceiveByte(uint8_t byte)
{
    if (m_Assembler.Push(byte) == line_frame::LineAssembler::Result::Line)
        HandleMessage(platform::Cp1252ToUtf8(m_Assembler.Line()));
}

void CSerial_XSwitch_Harris_LRC::HandleMessage(std::string_view text)
{
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - Harris LRC: " + LrcDoubleTildes(text) + "\\\v",
                  kLrcTraceReceived);
    // Done before parsing, so a message with an unknown keyword also counts as a sign of life and
    // restarts both countdowns.
    ReportCommState(true);
    m_SilenceCountdown = kSilenceTimeoutMs;
    m_PollCountdown = kPollIntervalMs;
    if (const std::optional<Message> message = ParseMessage(text))
        DispatchMessage(*message);
}

void CSerial_XSwitch_Harris_LRC::DispatchMessage(const Message& message)
{
    switch (message.keyword)
    {
    case EKeyword::XPoint: OnCrosspointMessage(message.parameters); break;
    case EKeyword::Channels: OnChannelsMessage(message.parameters); break;
    case EKeyword::Dest: OnSignalsMessage(message.parameters, false); break;
    case EKeyword::Src: OnSignalsMessage(message.parameters, true); break;
    case EKeyword::DbChange:
        // The lists are not asked for here: the flags wait for the PROTOCOL answer, and
        // OnProtocolMessage sends the queries.
        m_bChannelsPending = m_bSourcesPending = m_bDestinationsPending = true;
        SendProtocolQuery();
        break;
    case EKeyword::Protocol: OnProtocolMessage(); break;
    // Known keywords without any action here; they still restarted the countdowns in
    // HandleMessage.
    case EKeyword::Lock:
    case EKeyword::Protect:
    case EKeyword::XSalvo: break;
    }
}

void CSerial_XSwitch_Harris_LRC::OnProtocolMessage()
{
    // This flag and the next two are cleared by the answers and not by sending, so a query whose
    // answer got lost is repeated at the next PROTOCOL answer.
    if (m_bChannelsPending)
    {
        GetMapping();
        SendText(kLrcChannelsQuery);
    }
    if (m_bSourcesPending)
        SendText(kLrcSourcesQuery);
    if (m_bDestinationsPending)
        SendText(kLrcDestinationsQuery);
    // Unlike the flags above, exchange clears this one at once, so the crosspoints are not asked
    // again at each poll. A silence timeout sets it anew.
    if (std::exchange(m_bCrosspointPending, false) && CSerial_Admin::IsItemRunning(this))
        SendCrosspointQuery();
}

void CSerial_XSwitch_Harris_LRC::OnChannelsMessage(const std::vector<Parameter>& parameters)
{
    std::lock_guard hold(MappingFile::Lock());
    Mapping* mapping = GetMapping();
    for (const Parameter& parameter : parameters)
    {
        if (!LrcEqualNoCase(parameter.name, "NAME"))
            continue;
        // Cleared even when there is no mapping to fill, otherwise the query would be repeated
        // with every poll.
        m_bChannelsPending = false;
        if (mapping)
            for (const auto& [name, qualifier] : parameter.texts)
                if (!name.empty())
                    mapping->GetOrCreateLayer(name);
    }
}

void CSerial_XSwitch_Harris_LRC::OnSignalsMessage(const std::vector<Parameter>& parameters, bool sources)
{
    std::lock_guard hold(MappingFile::Lock());
    Mapping* mapping = GetMapping();
    // Both are carried from one parameter to the next, because the signal name ("I") and its
    // channels arrive as separate parameters.
    std::string current;
    std::vector<std::string> channels;
    for (const Parameter& parameter : parameters)
    {
        if (LrcEqualNoCase(parameter.name, "Q"))
            (sources ? m_bSourcesPending : m_bDestinationsPending) = false;
        else if (LrcEqualNoCase(parameter.name, "CHANNELS"))
            for (const auto& [name, qualifier] : parameter.texts)
                channels.push_back(name);
        else if (LrcEqualNoCase(parameter.name, "I") && !parameter.texts.empty())
            current = parameter.texts.front().first;
        // Tested after each parameter, so the order of "I" and "CHANNELS" does not matter:
        // whichever comes second completes the pair. "I${CAM 2};CHANNELS${V,A}" does nothing at
        // "I" and then enters CAM 2 on both V and A.
        if (!mapping || channels.empty() || current.empty())
            continue;
        for (const std::string& channel : channels)
            sources ? mapping->GetOrCreateSource(current, channel) : mapping->GetOrCreateTarget(current, channel);
    }
}

void CSerial_XSwitch_Harris_LRC::OnCrosspointMessage(const std::vector<Parameter>& parameters)
{
    const std::vector<std::pair<std::string, std::string>>* sourceList = nullptr;
    const std::vector<std::pair<std::string, std::string>>* destinationList = nullptr;
    bool disconnect = false;
    for (const Parameter& parameter : parameters)
    {
        // A number parameter ends the scan, so "S" and "D" count only when they stand before it.
        if (parameter.type == Parameter::eNumbers)
            break;
        if (parameter.name == "S")
        {
            // An empty "S${}" means disconnect, while a missing "S" leaves both the flag and the
            // list unset, and the message is dropped below.
            if (parameter.texts.empty())
                disconnect = true;
            else
                sourceList = &parameter.texts;
        }
        else if (parameter.name == "D")
            destinationList = &parameter.texts;
    }
    if (!destinationList || destinationList->empty() || (!sourceList && !disconnect))
        return;

    struct SReport
    {
        int target, source, layer;
        std::string destination;
    };
    std::vector<SReport> reports;
    // front() is valid because sourceList is set only for a list with entries. One source feeds
    // all destinations, so further sources are not used.
    std::string sourceName = sourceList ? sourceList->front().first : std::string();
    {
        std::lock_guard hold(MappingFile::Lock());
        Mapping* mapping = GetMapping();
        if (!mapping)
            return;
        const MappingFile::SignalPtr source = sourceList ? mapping->FindSource(sourceName) : nullptr;
        // Past this point source is null only for a disconnect, which the loop relies on when it
        // calls source->GetSourceLayer().
        if (sourceList && !source && !disconnect)
            return;
        for (const auto& [name, qualifier] : *destinationList)
        {
            const MappingFile::SignalPtr target = mapping->FindTarget(name);
            const MappingFile::LayerPtr layer = target ? target->GetTargetLayer() : nullptr;
            // An unknown destination is skipped alone and the others still count. A qualifier has
            // to equal the layer name exactly: "MON 1.V" is taken only if MON 1 lies on layer "V".
            if (!layer || (!qualifier.empty() && qualifier != layer->GetName()))
                continue;
            if (disconnect)
                reports.push_back({target->GetTargetNumber(), 0, layer->GetNumber(), name});
            else if (source->GetSourceLayer() == layer)
                reports.push_back({target->GetTargetNumber(), source->GetSourceNumber(), layer->GetNumber(), name});
            else
            {
                TraceHighlighted("\v%s <<< %s - Harris LRC: %s << %s - layer missmatch - config error?\\\v",
                                 FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), name.c_str(),
                                 sourceName.c_str());
            }
        }
    }
    // Reports leave the mapping lock first: the report path takes the layer lock.
    for (const SReport& report : reports)
    {
        if (report.source == 0)
            TraceReport("\v~CB%s <<< %s - X-Switch: T:%04d, S:0000, M:%02d - Harris LRC - disconnect\v",
                        FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), report.target, report.layer);
        else
            TraceReport("\v~CB%s <<< %s - X-Switch: T:%04d, S:%04d, M:%02d - Harris LRC\v",
                        FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), report.target, report.source, report.layer);
        ReportCrosspoint(report.target, report.source, report.layer, 0, nullptr, false);
    }
}

// ---- tick ---------------------------------------------------------------------------------------

void CSerial_XSwitch_Harris_LRC::OnTick(uint32_t elapsedMs)
{
    {
        std::lock_guard hold(MappingFile::Lock());
        // Tests the pointer instead of calling GetMapping(), so a tick does not open the mapping
        // before something needs it.
        if (m_pMapping)
            m_pMapping->OnTick(elapsedMs);
    }
    // Not restarted here but by the next message, so one silence is reported as one loss.
    if (CountDownTimeout(m_SilenceCountdown, elapsedMs))
    {
        ReportCommState(false);
        // These take effect at the next PROTOCOL answer, so the lists and crosspoints are
        // refreshed once the router speaks again. Channels are not asked again.
        m_bSourcesPending = m_bDestinationsPending = m_bCrosspointPending = true;
    }
    if (CountDownTimeout(m_PollCountdown, elapsedMs))
    {
        // Restarted without waiting for an answer, so polling goes on while the router is silent
        // and its return is noticed.
        m_PollCountdown = kPollIntervalMs;
        SendProtocolQuery();
        // A tick that polls leaves a changed configuration to the next tick.
        return;
    }
    if (IsConfigurationChanged())
        LoadSettings();
}
