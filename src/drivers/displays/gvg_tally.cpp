/*
 * Turns the XML messages of an Ethernet tally link into levels of GPI inputs. ReceiveByte cuts the
 * stream into messages, and HandleMessage passes each to a handler that updates a model of suites,
 * mixers, sources and outputs under m_ModelLock. Suites and names have to be configured before the
 * contributions and source maps that refer to them can take effect. Handlers mark pending work in
 * m_bUpdatePending, and the closing SetComplete starts RunTallyCalculation, which walks from
 * enabled outputs back to their sources. OnTick keeps the link alive and recalculates when GPI
 * states change.
 */
#include "drivers/displays/gvg_tally.h"

#include <pugixml.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "comm/protocol_table.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/displays/gpio_driver_support.h"
#include "engine/count_down_timeout.h"
#include "model/gpi_seam.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Tally_GVG_EthernetTally, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_Tally_GVG_EthernetTally)

namespace gvg_tally_detail {

using Driver = CSerial_Tally_GVG_EthernetTally;

// OnAuthentication compares the first field of the reply with this text exactly, including case,
// before it accepts the link.
constexpr char kProtocol[] = "GV Ethernet Tally";
constexpr char kAuthentication[] =
    "<ETP><Authentication-Request><Protocol>GV Ethernet Tally</Protocol><ProtocolVersion>1.0</ProtocolVersion>"
    "<AppName>Morvantis</AppName><AppVersion>Brenholt</AppVersion><Suite>All</Suite></Authentication-Request></ETP>";
constexpr char kHeartbeat[] = "<ETP><Heartbeat-Request/></ETP>";
// ReceiveByte compares the first 5 and the last 6 characters of its buffer with these two tags, so
// a different tag length means changing those numbers too.
constexpr char kOpen[] = "<ETP>";
constexpr char kClose[] = "</ETP>";
constexpr size_t kInitialCapacity = 4096;
// Both colour tables are indexed by the same colour number, so their order must stay equal. These
// names appear in traces.
constexpr const char* kColourNames[] = {"RED", "GREEN", "YELLOW"};
// These words become part of setting names such as "Map Red-Tally Suite 1 Enable"; another
// spelling would no longer find stored values.
constexpr const char* kSettingColours[] = {"Red", "Green", "Yellow"};
/// VPE vectors grow in steps of at least this many entries; suites' sources of 1000.
constexpr size_t kVpeGrowth = 16;
constexpr size_t kSourceGrowth = 1000;

/// A leading signed decimal integer (no digits: 0), limited to 32 bits.
int32_t Number(const char* text)
{
    if (!text)
        return 0;
    // Text after the digits is ignored, so "12abc" gives 12. A value too large for 32 bits is
    // limited: "99999999999" gives 2147483647. pugixml returns an empty string for a missing
    // attribute, which therefore reads as 0.
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Text between tags is also a child node in pugixml, so code that reads children by position has
// to skip whatever is not an element.
bool IsElement(const pugi::xml_node& node) { return node.type() == pugi::node_element; }

// FULL announces a complete set that replaces the stored one; without it the entries are changes
// to what is already there.
bool IsFull(const pugi::xml_node& node) { return EqualsNoCase(node.child_value(), "FULL"); }

std::string Padded(int32_t number)
{
    // Pads to three digits, 7 as "007"; longer numbers keep all their digits, and 16 characters
    // hold any 32-bit value with its sign.
    char text[16];
    std::snprintf(text, sizeof text, "%03d", number);
    return text;
}

}  // namespace gvg_tally_detail

namespace gtd = gvg_tally_detail;

// ---------------------------------------------------------------------------------------------
// The model

std::string CSerial_Tally_GVG_EthernetTally::SourceAddress::Text() const
{
    // A negative number means that no address was given, while 0 is an explicit "not connected".
    // Neither needs the kind.
    if (number < 0)
        return "---";
    if (number == 0)
        return "nc";
    static constexpr const char* kPrefixes[] = {"log:", "eng:", "bnc:"};
    const char* prefix = kind >= 0 && kind <= 2 ? kPrefixes[kind] : "???:";
    return prefix + gtd::Padded(number);
}

std::string CSerial_Tally_GVG_EthernetTally::LogicalSource::Describe() const
{
    // Suites are stored from 0 but shown from 1, as the messages number them. Suite index 0, id 5
    // and video from logical source 7 without a key read: s1.5:"name" = log:007/---.
    std::string text = "s" + std::to_string(suiteIndex + 1) + "." + std::to_string(id) + ":\"" + name + "\" = " +
                       video.Text() + "/" + key.Text();
    if (!vpeName.empty())
        text += " (" + vpeName + "." + vpeOutputName + ")";
    return text;
}

std::string CSerial_Tally_GVG_EthernetTally::EngineeringSource::Describe() const
{
    // Only a negative connector counts as absent here; 0 is printed as "bnc:000", unlike in
    // SourceAddress::Text.
    const auto connector = [](int32_t number) { return number < 0 ? std::string("---") : "bnc:" + gtd::Padded(number); };
    return "e." + std::to_string(id) + ":\"" + name + "\" = " + connector(videoConnector) + "/" +
           connector(keyConnector);
}

uint32_t CSerial_Tally_GVG_EthernetTally::Vpe::GetContribution(int32_t output) const
{
    // An output that was never reported has an empty mask, so the calculation finds no inputs to
    // follow from it.
    return output >= 0 && static_cast<size_t>(output) < m_Contributions.size() ? m_Contributions[output] : 0;
}

void CSerial_Tally_GVG_EthernetTally::Vpe::SetContribution(int32_t output, uint32_t mask)
{
    if (output < 0 || output > kMaxVpeIndex)
        return;
    // The first write makes room for 16 outputs and later ones grow just as far as needed: index 3
    // gives 16 entries, index 20 gives 21. New entries are 0, meaning no contributing input.
    if (static_cast<size_t>(output) >= m_Contributions.size())
        m_Contributions.resize(std::max<size_t>(output + 1, gtd::kVpeGrowth), 0);
    m_Contributions[output] = mask;
}

int32_t CSerial_Tally_GVG_EthernetTally::Vpe::GetInputSource(int32_t input) const
{
    // -1 tells the caller that there is no source for this input; RunTallyCalculation skips
    // negative ids.
    return input >= 0 && static_cast<size_t>(input) < m_InputSources.size() ? m_InputSources[input] : -1;
}

void CSerial_Tally_GVG_EthernetTally::Vpe::SetInputSource(int32_t input, int32_t id)
{
    if (input < 0 || input > kMaxVpeIndex)
        return;
    // Slots opened by growing hold 0, so an unreported input inside the table answers 0, while one
    // beyond the table answers -1.
    if (static_cast<size_t>(input) >= m_InputSources.size())
        m_InputSources.resize(std::max<size_t>(input + 1, gtd::kVpeGrowth), 0);
    m_InputSources[input] = id;
}

namespace gvg_tally_detail {

// Resolves input and output names through the owner's ME tables. These belong to the driver and
// not to a suite, so mixers of different suites share one numbering.
class VpeMixer : public Driver::Vpe
{
public:
    using Vpe::Vpe;
    int32_t LookupInput(const std::string& name) const override { return m_Owner.LookupName(m_Owner.MeInputs(), name); }
    int32_t LookupOutput(const std::string& name) const override
    {
        return m_Owner.LookupName(m_Owner.MeOutputs(), name);
    }
};

// The counterpart for VPEs of any type other than "ME": the same storage, but names are resolved
// through the tables filled from "eDPM" entries.
class VpeEffect : public Driver::Vpe
{
public:
    using Vpe::Vpe;
    int32_t LookupInput(const std::string& name) const override
    {
        return m_Owner.LookupName(m_Owner.EffectInputs(), name);
    }
    int32_t LookupOutput(const std::string& name) const override
    {
        return m_Owner.LookupName(m_Owner.EffectOutputs(), name);
    }
};

}  // namespace gvg_tally_detail

std::shared_ptr<CSerial_Tally_GVG_EthernetTally::LogicalSource>
CSerial_Tally_GVG_EthernetTally::Suite::GetSource(int32_t id) const
{
    // Null has two causes, an id beyond the table and a slot that was never filled, and callers
    // treat both as an unknown source.
    return id >= 0 && static_cast<size_t>(id) < m_Sources.size() ? m_Sources[id] : nullptr;
}

void CSerial_Tally_GVG_EthernetTally::Suite::SetSource(int32_t id, std::shared_ptr<LogicalSource> source)
{
    if (id < 0 || id > kMaxSourceId)
        return;
    // Growing in large blocks avoids a reallocation for each new id: id 12 makes 1000 slots, id
    // 1500 makes 1501. Slots not yet set are null.
    if (static_cast<size_t>(id) >= m_Sources.size())
        m_Sources.resize(std::max<size_t>(id + 1, gtd::kSourceGrowth));
    m_Sources[id] = std::move(source);
}

// The returned pointer is owned by the suite and ends with it, so callers use it only while they
// hold m_ModelLock.
CSerial_Tally_GVG_EthernetTally::Vpe* CSerial_Tally_GVG_EthernetTally::Suite::FindVpe(const std::string& name) const
{
    const auto it = m_Vpes.find(name);
    return it == m_Vpes.end() ? nullptr : it->second.get();
}

int32_t CSerial_Tally_GVG_EthernetTally::LookupName(const std::unordered_map<std::string, int32_t>& map,
                                                    const std::string& name) const
{
    // -1 stands for an unknown name. A find is used rather than operator[], which would add the
    // name with index 0.
    const auto it = map.find(name);
    return it == map.end() ? -1 : it->second;
}

// Takes the number as the messages carry it, from 1 on, so suite 1 is m_Suites[0]. The result can
// be null even within the range, because configuring suite 3 alone leaves slots 0 and 1 empty.
CSerial_Tally_GVG_EthernetTally::Suite* CSerial_Tally_GVG_EthernetTally::FindSuite(int32_t suiteNumber) const
{
    if (suiteNumber < 1 || static_cast<size_t>(suiteNumber) > m_Suites.size())
        return nullptr;
    return m_Suites[static_cast<size_t>(suiteNumber - 1)].get();
}

// ---------------------------------------------------------------------------------------------
// Settings and the link

CSerial_Tally_GVG_EthernetTally::CSerial_Tally_GVG_EthernetTally()
{
    // The table has its default size before any settings are read, since OnOutputTally accepts
    // only numbers below that size.
    m_Outputs.resize(static_cast<size_t>(m_PhysicalOutputs));
    m_Buffer.reserve(gtd::kInitialCapacity);
}

void CSerial_Tally_GVG_EthernetTally::LoadSettings()
{
    CSerial_XSwitch::LoadSettings();
    // Reads an Enable base and a Signal base for each suite and colour. Enable bases select GPI
    // outputs that switch a tally on for an output; Signal bases select the GPI inputs that
    // receive the result. A base of 0 leaves the combination unused.
    for (int suite = 0; suite < kSuites; ++suite)
        for (const bool enable : {true, false})
            for (int colour = 0; colour < kColours; ++colour)
            {
                const std::string name = std::string("Map ") + gtd::kSettingColours[colour] + "-Tally Suite " +
                                         std::to_string(suite + 1) + (enable ? " Enable" : " Signal");
                GetSettingInt(name, enable ? m_EnableBases[Slot(suite, colour)] : m_SignalBases[Slot(suite, colour)]);
            }
    // The counts later become vector sizes, so a negative one must not get through. The limited
    // value is written back, and the settings then show what is really in use.
    const auto count = [&](const char* name, int32_t& value) {
        GetSettingInt(name, value);
        value = std::clamp(value, 0, kMaxCount);
        SetSettingInt(name, value);
    };
    count("Logical Inputs", m_LogicalInputs);
    count("Physical Outputs", m_PhysicalOutputs);
    count("Physical Inputs", m_PhysicalInputs);
    GetSettingBool("Trace Contribution Calculation", m_bTraceCalculation);
    for (const char* obsolete : {"MEs", "ME Inputs", "ME Outputs"})
        DeleteSetting(obsolete);
    // Handlers and the calculation use m_Outputs too, so the resize needs the write lock. A
    // smaller count drops the entries beyond it, and a larger one adds empty ones.
    CxLockGuard model(&m_ModelLock, CxLockGuard::eLockWrite);
    m_Outputs.resize(static_cast<size_t>(m_PhysicalOutputs));
}

void CSerial_Tally_GVG_EthernetTally::Send(const std::string& request)
{
    std::string bytes = request;
    // A zero byte ends each request on the line. It is part of the string's size, so the write
    // below sends it, while the trace uses the text without it.
    bytes.push_back('\0');
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - GVG EthernetTally: " + request +
                      "\v",
                  'N');
    Write(bytes.data(), bytes.size());
}

void CSerial_Tally_GVG_EthernetTally::SendAuthentication()
{
    Send(gtd::kAuthentication);
    // Restarting the time here gives the device the full supervision period to answer before
    // OnTick considers another attempt.
    m_Supervision = kSupervisionMs;
}

void CSerial_Tally_GVG_EthernetTally::OnConnected()
{
    SendAuthentication();
    LoadSettings();
}

void CSerial_Tally_GVG_EthernetTally::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    LoadSettings();
    // Leaves an update pending as well as calculating now, so the next SetComplete calculates
    // again with the data received by then. Until then GPI changes alone do not start a
    // calculation in OnTick.
    m_bUpdatePending = true;
    m_Supervision = kSupervisionMs;
    RunTallyCalculation();
}

// ---------------------------------------------------------------------------------------------
// Framing and messages

void CSerial_Tally_GVG_EthernetTally::ReceiveByte(uint8_t byte)
{
    // State 2 means inside a message. In the other states everything up to the next '<' is
    // skipped, including zero bytes between messages.
    if (m_ParseState != 2)
    {
        if (byte != '<')
            return;
        m_ParseState = 2;
        m_Buffer.clear();
    }
    // Checked before the byte is added, so the buffer cannot grow past the limit when a closing
    // tag never comes.
    if (m_Buffer.size() >= kMaxMessageBytes)
    {
        // A message that never closes: dropped, and the framing waits for the next one.
        TraceAlert("\v%s --- %s - GVG EthernetTally: message over %zu bytes dropped\v", FormatCurrentTimeOfDay().c_str(),
                   GetDisplayName().c_str(), kMaxMessageBytes);
        m_Buffer.clear();
        m_ParseState = 1;
        return;
    }
    m_Buffer.push_back(static_cast<char>(byte));
    // Only '>' can complete a message, and more than 6 characters are needed before the last 6 can
    // be compared. This keeps the costlier comparison from running on each byte.
    if (byte != '>' || m_Buffer.size() <= 6)
        return;
    const std::string_view text(m_Buffer);
    // The '>' of an inner tag fails this test, and the message continues to collect until the
    // closing tag itself arrives.
    if (!EqualsNoCase(text.substr(text.size() - 6), gtd::kClose) || !EqualsNoCase(text.substr(0, 5), gtd::kOpen))
        return;
    // The text is copied and the framing reset before the handler runs, so the parser is ready for
    // the next '<' whatever the handler does.
    const std::string message = m_Buffer;
    m_Buffer.clear();
    m_ParseState = 1;
    HandleMessage(message);
}

// The key is the name of the first element inside the root, compared with its case. A new message
// type needs a row here and a handler with the same signature.
const CSerial_Tally_GVG_EthernetTally::SHandler CSerial_Tally_GVG_EthernetTally::kHandlers[] = {
    {"Authentication", &CSerial_Tally_GVG_EthernetTally::OnAuthentication},
    {"SetComplete", &CSerial_Tally_GVG_EthernetTally::OnSetComplete},
    {"Configuration", &CSerial_Tally_GVG_EthernetTally::OnConfiguration},
    {"VPEOutputContribution", &CSerial_Tally_GVG_EthernetTally::OnOutputContribution},
    {"VPEInputContribution", &CSerial_Tally_GVG_EthernetTally::OnInputContribution},
    {"LogicalSourceMap", &CSerial_Tally_GVG_EthernetTally::OnLogicalSourceMap},
    {"EngineeringSourceMap", &CSerial_Tally_GVG_EthernetTally::OnEngineeringSourceMap},
    {"OutputTally", &CSerial_Tally_GVG_EthernetTally::OnOutputTally},
};

void CSerial_Tally_GVG_EthernetTally::HandleMessage(const std::string& text)
{
    // The text is converted first because pugixml is told to expect UTF-8. Names with characters
    // above 0x7F would otherwise be read wrongly.
    const std::string utf8 = platform::Cp1252ToUtf8(text);
    pugi::xml_document document;
    if (!document.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8))
        return;  // not well formed
    pugi::xml_node message;
    for (const pugi::xml_node& child : document.document_element().children())
        if (gtd::IsElement(child))
        {
            message = child;
            break;
        }
    if (!message)
        return;
    // Each well-formed message that contains an element proves the link is alive, even when no
    // handler knows its name, as with a reply that needs no action.
    m_Supervision = kSupervisionMs;
    if (IsTraceOn())
        TraceText("\v" + FormatCurrentTimeOfDay() + " --- " + GetDisplayName() + " - GVG EthernetTally update chunk: " +
                      message.name() + "\v",
                  'N');
    for (const SHandler& handler : kHandlers)
        if (std::string_view(message.name()) == handler.name)
        {
            (this->*handler.handler)(message);
            return;
        }
}

void CSerial_Tally_GVG_EthernetTally::OnAuthentication(const pugi::xml_node& message)
{
    // The reply is read by position, not by element name: the first field is the protocol, the
    // third the manufacturer and the fourth the model.
    std::array<std::string, 4> fields;
    std::string last;
    pugi::xml_node child;
    for (const pugi::xml_node& node : message.children())
        if (gtd::IsElement(node))
        {
            child = node;
            break;
        }
    for (std::string& field : fields)
    {
        if (child)
            last = child.child_value();
        // With three children A, B and C the fields become A, B, C, C. With no child all stay
        // empty, and the protocol test below fails.
        field = last;  // fewer children: the last one found is read again
        if (child)
            do
                child = child.next_sibling();
            while (child && !gtd::IsElement(child));
    }
    if (fields[0] != gtd::kProtocol)
        return;
    // From here on OnTick sends heartbeats and supervises the link instead of waiting to
    // authenticate. The pending flag makes the first SetComplete calculate.
    m_bAuthenticated = true;
    m_bUpdatePending = true;
    if (IsTraceOn())
        TraceText("\vConnection established via " + fields[0] + "; manufacturer: " + fields[2] + "; model: " +
                      fields[3] + "\v",
                  'N');
}

void CSerial_Tally_GVG_EthernetTally::OnSetComplete(const pugi::xml_node&)
{
    // Reported for each completed set, even when nothing changed, because the set itself shows
    // that the device is answering.
    ReportCommState(true);
    if (!m_bUpdatePending)
        return;
    // Cleared before the calculation, so the flag stands only for data that arrives after this
    // set. The handlers have released the model lock by now, which the calculation takes itself.
    m_bUpdatePending = false;
    RunTallyCalculation();
}

void CSerial_Tally_GVG_EthernetTally::OnConfiguration(const pugi::xml_node& message)
{
    // Children are handled in document order. A FULL type clears the suites, so it has to precede
    // the SuiteConfig entries it belongs to. The name tables are not cleared; a repeated name just
    // gets its new number.
    CxLockGuard model(&m_ModelLock, CxLockGuard::eLockWrite);
    for (const pugi::xml_node& child : message.children())
    {
        const std::string_view name = child.name();
        if (name == "Type" && gtd::IsFull(child))
            m_Suites.clear();
        else if (name == "ConfigTypes")
        {
            for (const pugi::xml_node& type : child.children())
            {
                const std::string_view kind = type.name();
                if (kind != "ME" && kind != "eDPM")
                    continue;
                for (const pugi::xml_node& entry : type.children())
                {
                    const std::string_view entryKind = entry.name();
                    // Numbers in the message start at 1 and the tables at 0, so Num 1 is stored as
                    // 0. A missing Num reads as 0 and is refused.
                    const int32_t number = gtd::Number(entry.attribute("Num").value());
                    if ((entryKind != "Input" && entryKind != "Output") || number < 1 || number > kMaxVpeIndex + 1)
                        continue;  // an index the tables cannot hold is refused
                    // The type chooses between mixer and effect tables, the entry between inputs
                    // and outputs. The VPE classes later search these same four tables by name.
                    auto& map = kind == "ME" ? (entryKind == "Input" ? m_MeInputs : m_MeOutputs)
                                             : (entryKind == "Input" ? m_EffectInputs : m_EffectOutputs);
                    map[entry.child_value()] = number - 1;
                }
            }
        }
        else if (name == "SuiteConfig")
        {
            const int32_t number = gtd::Number(child.attribute("Suite").value());
            // The limit is tested before the vector grows, so a large number in a message cannot
            // force a huge allocation.
            if (number < 1 || number > kMaxSuite)
                continue;
            if (m_Suites.size() < static_cast<size_t>(number))
                m_Suites.resize(static_cast<size_t>(number));
            // The suite is built anew and replaces the old one at the end. Sources and
            // contributions of the old suite go with it and have to be sent again.
            auto suite = std::make_shared<Suite>(number - 1);
            for (const pugi::xml_node& vpe : child.children("VPE"))
            {
                std::unique_ptr<Vpe> made;
                if (std::string_view(vpe.attribute("Type").value()) == "ME")
                    made = std::make_unique<gtd::VpeMixer>(*this);
                else
                    made = std::make_unique<gtd::VpeEffect>(*this);
                suite->SetVpe(vpe.child_value("Name"), std::move(made));
            }
            m_Suites[static_cast<size_t>(number - 1)] = std::move(suite);
        }
    }
    m_bUpdatePending = true;
}

void CSerial_Tally_GVG_EthernetTally::OnOutputContribution(const pugi::xml_node& message)
{
    CxLockGuard model(&m_ModelLock, CxLockGuard::eLockWrite);
    const int32_t suiteNumber = gtd::Number(message.attribute("Suite").value());
    Suite* suite = FindSuite(suiteNumber);
    if (!suite)
        return;
    // The flag takes effect from the Type element on, so it must come before the VPE elements it
    // is meant for.
    bool full = false;
    for (const pugi::xml_node& child : message.children())
    {
        const std::string_view name = child.name();
        if (name == "Type")
        {
            full = full || gtd::IsFull(child);
            continue;
        }
        if (name != "VPE")
            continue;
        Vpe* vpe = suite->FindVpe(child.attribute("Name").value());
        if (!vpe)
            continue;
        // Clearing comes before the Acquired test, so a full message also empties a VPE that is
        // not acquired and that then receives no new masks.
        if (full)
            vpe->ClearContributions();
        if (std::string_view(child.attribute("Acquired").value()) != "True")
            continue;
        for (const pugi::xml_node& output : child.children("Output"))
        {
            const int32_t index = vpe->LookupOutput(output.attribute("Name").value());
            if (index < 0)
                continue;
            uint32_t mask = 0;
            std::string inputs;
            for (const pugi::xml_node& input : output.children("Input"))
            {
                const int32_t n = vpe->LookupInput(input.child_value());
                if (n >= 0)
                {
                    // Each contributing input becomes one bit, so inputs 0 and 3 give the mask
                    // 0x00000009. The calculation reads the bits back as input numbers. Unknown
                    // names set no bit and appear in parentheses in the trace.
                    mask |= 1u << (n % 32);
                    char text[32];
                    std::snprintf(text, sizeof text, inputs.empty() ? "%02d=" : ", %02d=", n);
                    inputs += text + std::string(input.child_value());
                }
                else
                    inputs += "(" + std::string(input.child_value()) + ") ";
            }
            // The mask replaces the previous one rather than adding to it, so an output element
            // has to list all inputs that contribute at that moment.
            vpe->SetContribution(index, mask);
            if (TraceCalculation())
            {
                char head[64];
                std::snprintf(head, sizeof head, " -> %d = %08x (", index, mask);
                TracePlain("%s Suite: %d, Mixer: %s, Output: %s%s%s)\n", full ? "full" : "update", suiteNumber,
                           child.attribute("Name").value(), output.attribute("Name").value(), head, inputs.c_str());
            }
        }
    }
    m_bUpdatePending = true;
}

void CSerial_Tally_GVG_EthernetTally::OnInputContribution(const pugi::xml_node& message)
{
    CxLockGuard model(&m_ModelLock, CxLockGuard::eLockWrite);
    const int32_t suiteNumber = gtd::Number(message.attribute("Suite").value());
    Suite* suite = FindSuite(suiteNumber);
    if (!suite)
        return;
    // Here the flag only labels the trace line. Each reported input overwrites its own slot, and
    // the others keep their source even in a full message.
    bool full = false;
    for (const pugi::xml_node& child : message.children())
    {
        const std::string_view name = child.name();
        if (name == "Type")
            full = full || gtd::IsFull(child);
        if (name != "VPE")
            continue;
        Vpe* vpe = suite->FindVpe(child.attribute("Name").value());
        // A VPE that is not acquired is skipped entirely and keeps the sources it had.
        if (!vpe || std::string_view(child.attribute("Acquired").value()) != "True")
            continue;
        for (const pugi::xml_node& input : child.children())
        {
            if (!EqualsNoCase(input.name(), "Input"))
                continue;
            const int32_t index = vpe->LookupInput(input.attribute("Name").value());
            const int32_t id = gtd::Number(input.child_value());
            if (index < 0)
                continue;
            vpe->SetInputSource(index, id);
            if (TraceCalculation())
                TracePlain("%s Suite: %d, Mixer: %s, input: %s, logicalSource: %d\n", full ? "full" : "update",
                           suiteNumber, child.attribute("Name").value(), input.attribute("Name").value(), id);
        }
    }
    m_bUpdatePending = true;
}

void CSerial_Tally_GVG_EthernetTally::OnLogicalSourceMap(const pugi::xml_node& message)
{
    CxLockGuard model(&m_ModelLock, CxLockGuard::eLockWrite);
    const int32_t suiteNumber = gtd::Number(message.attribute("Suite").value());
    Suite* suite = FindSuite(suiteNumber);
    if (!suite)
        return;
    bool full = false;
    // New sources are collected first and stored after the loop. The FULL type may therefore stand
    // anywhere in the message without wiping sources just read.
    std::vector<std::shared_ptr<LogicalSource>> read;
    for (const pugi::xml_node& child : message.children())
    {
        const std::string_view name = child.name();
        if (name == "Type")
            full = full || gtd::IsFull(child);
        if (name != "LogSrc")
            continue;
        auto source = std::make_shared<LogicalSource>();
        source->suiteIndex = suite->GetIndex();
        source->id = gtd::Number(child.attribute("ID").value());
        // The id becomes an index into the suite's table, so values outside its limits are dropped
        // here together with their fields.
        if (source->id < 0 || source->id > kMaxSourceId)
            continue;
        for (const pugi::xml_node& field : child.children())
        {
            const char* fieldName = field.name();
            if (EqualsNoCase(fieldName, "VSrc") || EqualsNoCase(fieldName, "Pkey"))
            {
                SourceAddress& address = EqualsNoCase(fieldName, "VSrc") ? source->video : source->key;
                // Any type other than "Log" counts as engineering, a missing attribute included.
                // Connector addresses are not produced by this message.
                address.kind = EqualsNoCase(field.attribute("SType").value(), "Log") ? eeKind_Logical : eeKind_Engineering;
                address.number = gtd::Number(field.child_value());
            }
            else if (EqualsNoCase(fieldName, "VPE_ID"))
                source->vpeName = field.child_value();
            else if (EqualsNoCase(fieldName, "OUT_ID"))
                source->vpeOutputName = field.child_value();
            else if (EqualsNoCase(fieldName, "Name"))
                source->name = field.child_value();
        }
        if (TraceCalculation())
            TracePlain("=== suite: %d, logicalSource: %03d = %s = %s / %s\n", suiteNumber, source->id,
                       source->name.c_str(), source->video.Text().c_str(), source->key.Text().c_str());
        read.push_back(std::move(source));
    }
    if (full)
        suite->RemoveSources();
    // Sources replace whole entries, so fields left out of an update return to their defaults. If
    // an id occurs twice, the later one stays.
    for (auto& source : read)
        suite->SetSource(source->id, source);
    m_bUpdatePending = true;
}

void CSerial_Tally_GVG_EthernetTally::OnEngineeringSourceMap(const pugi::xml_node& message)
{
    CxLockGuard model(&m_ModelLock, CxLockGuard::eLockWrite);
    bool full = false;
    // Collected first for the same reason as logical sources: clearing on FULL must not remove
    // entries of this very message. The map is keyed by id alone and serves all suites.
    std::vector<std::shared_ptr<EngineeringSource>> read;
    for (const pugi::xml_node& child : message.children())
    {
        const std::string_view name = child.name();
        if (name == "Type")
            full = full || gtd::IsFull(child);
        if (name != "EngSrc")
            continue;
        auto source = std::make_shared<EngineeringSource>();
        source->id = gtd::Number(child.attribute("ID").value());
        if (source->id < 0 || source->id > kMaxSourceId)
            continue;
        source->fixed = EqualsNoCase(child.attribute("Type").value(), "FIX");
        source->name = child.attribute("Name").value();
        // A connector element that is absent leaves the default in place, which differs from an
        // element without text, read as 0.
        if (const pugi::xml_node video = child.child("BNC_V"))
            source->videoConnector = gtd::Number(video.child_value());
        if (const pugi::xml_node key = child.child("BNC_K"))
            source->keyConnector = gtd::Number(key.child_value());
        read.push_back(std::move(source));
    }
    if (full)
        m_Engineering.clear();
    for (auto& source : read)
        m_Engineering[source->id] = source;
}

void CSerial_Tally_GVG_EthernetTally::OnOutputTally(const pugi::xml_node& message)
{
    CxLockGuard model(&m_ModelLock, CxLockGuard::eLockWrite);
    for (const pugi::xml_node& child : message.children())
    {
        const std::string_view name = child.name();
        // Entries are emptied but the table keeps its size, which follows the "Physical Outputs"
        // setting. As the children run in order, FULL has to precede the outputs it introduces.
        if (name == "Type" && gtd::IsFull(child))
            for (auto& output : m_Outputs)
                output.reset();
        if (name != "Output")
            continue;
        // Unlike suite numbers, OutNum is the table index itself and is not reduced by one.
        const int32_t number = gtd::Number(child.attribute("OutNum").value());
        if (number < 0 || number >= static_cast<int32_t>(m_Outputs.size()))
            continue;
        std::shared_ptr<PhysicalOutput>& entry = m_Outputs[static_cast<size_t>(number)];
        const int32_t source = gtd::Number(child.attribute("LogSrc").value());
        // No logical source, whether 0, negative or missing, means the output carries nothing, so
        // its entry is emptied and takes no part in the calculation.
        if (source <= 0)
        {
            entry.reset();
            continue;
        }
        const int32_t suite = gtd::Number(child.attribute("Suite").value());
        if (suite < 1 || suite > kMaxSuite)
            continue;
        // An entry with the same suite and source is kept, which saves an allocation for each
        // repeated report.
        if (!entry || entry->suiteIndex != suite - 1 || entry->logicalSource != source)
            entry = std::make_shared<PhysicalOutput>(PhysicalOutput{number, suite - 1, source});
    }
    m_bUpdatePending = true;
}

// ---------------------------------------------------------------------------------------------
// Ticks and the calculation

void CSerial_Tally_GVG_EthernetTally::OnTick(uint32_t elapsedMs)
{
    // Without authentication no heartbeat is sent and no tally calculated; the supervision time
    // serves as the wait before a new request.
    if (!m_bAuthenticated)
    {
        if (CountDownTimeout(m_Supervision, elapsedMs))
        {
            m_Supervision = kRetryMs;
            if (m_ParseState == 0)
                SendAuthentication();
        }
        return;
    }
    gpio_driver::CItemDocument document(*this);
    // While an update is pending the calculation is left to SetComplete, so a change of a GPI does
    // not work on a half-received set.
    if (document.IsValid() && document->HasGpiStateChanged(m_GpiStamp) && !m_bUpdatePending)
        RunTallyCalculation();
    if (CountDownTimeout(m_Heartbeat, elapsedMs))
    {
        Send(gtd::kHeartbeat);
        m_Heartbeat = kHeartbeatMs;
    }
    // HandleMessage and the other steps refill this time, so it runs out only after a whole period
    // of silence. Clearing m_bAuthenticated then sends the following ticks into the branch above.
    if (document.IsValid() && CountDownTimeout(m_Supervision, elapsedMs))
    {
        ReportCommState(false);
        const bool was = m_bAuthenticated;
        m_bAuthenticated = false;
        if (was && IsTraceOn())
            TraceText("\v" + GetDisplayName() + " - GVG Ethernet Tally: Connection Lost\v", 'F');
    }
}

void CSerial_Tally_GVG_EthernetTally::RunTallyCalculation()
{
    // The document is taken before the model lock, and OnTick, which may call this, already holds
    // it in that order. A new caller has to keep the order and must not hold the model lock.
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid())
        return;
    CxLockGuard model(&m_ModelLock, CxLockGuard::eLockRead);
    // One element per reported input, collecting tally bits. LoadSettings has limited both counts,
    // so neither size can come from a negative number.
    std::vector<uint32_t> physical(static_cast<size_t>(m_PhysicalInputs), 0);
    std::vector<uint32_t> logical(static_cast<size_t>(m_LogicalInputs), 0);
    std::vector<TallyEntry*> changed;
    std::vector<TallyEntry*> touched;
    const auto add = [&](TallyEntry& entry, uint32_t bits) {
        // An entry is queued only when it gains a bit. At 0x1, receiving 0x3 queues it again, but
        // receiving 0x1 once more does not. Since bits are only added, sources that feed each
        // other in a circle still come to an end.
        const uint32_t merged = entry.bits | bits;
        if (merged != entry.bits)
        {
            entry.bits = merged;
            changed.push_back(&entry);
        }
        // Remembers each entry once, so that its working state can be reset after the run.
        if (!entry.touched)
        {
            entry.touched = true;
            touched.push_back(&entry);
        }
        // Logical sources are also reported by their id. The suite is not part of the index, so
        // the same id in two suites shares one element. Ids beyond the configured count still pass
        // tallies on but are not reported.
        if (const auto* source = dynamic_cast<const LogicalSource*>(&entry);
            source && static_cast<size_t>(source->id) < logical.size())
            logical[static_cast<size_t>(source->id)] |= entry.bits;
    };
    for (const auto& output : m_Outputs)
    {
        if (!output)
            continue;
        Suite* suite = FindSuite(output->suiteIndex + 1);
        std::shared_ptr<LogicalSource> source = suite ? suite->GetSource(output->logicalSource) : nullptr;
        if (!source)
            continue;
        // Collects the suites and colours whose Enable output is on for this physical output. With
        // a base of 500, physical output 3 is controlled by GPI output 503.
        uint32_t mask = 0;
        for (int s = 0; s < kSuites; ++s)
            for (int c = 0; c < kColours; ++c)
                if (const int32_t base = m_EnableBases[Slot(s, c)];
                    base != 0 && gpio_driver::IsOutputSet(*document, int64_t{base} + output->output))
                    mask |= Bit(s, c);
        if (mask == 0)
            continue;
        add(*source, mask);
        if (TraceCalculation())
            TracePlain(" + out:%03d = %s ( %08x )\n", output->output, source->Describe().c_str(), mask);
    }
    // Walks one step upstream per round: the entries that gained bits are taken out, and the
    // sources they reach form the next round. The depth only indents the trace.
    for (int depth = 1; !changed.empty(); ++depth)
    {
        std::vector<TallyEntry*> pass;
        pass.swap(changed);
        for (TallyEntry* entry : pass)
        {
            if (TraceCalculation())
                TracePlain("%s + %s ( %08x )\n", std::string(static_cast<size_t>(depth), ' ').c_str(),
                           entry->Describe().c_str(), entry->bits);
            // Tally follows the video address; the key address is not followed in this
            // calculation.
            const SourceAddress address = entry->GetVideoSource();
            if (!address.IsValid())
                continue;
            const auto* logicalEntry = dynamic_cast<const LogicalSource*>(entry);
            // Only logical sources belong to a suite. For an engineering source this stays null,
            // so it cannot lead back to a logical one.
            Suite* suite = logicalEntry ? FindSuite(logicalEntry->suiteIndex + 1) : nullptr;
            switch (address.kind)
            {
            case eeKind_Engineering:
                // A named VPE takes precedence over the engineering number: the source is then a
                // mixer output, and the tally goes to the inputs that contribute to it.
                if (logicalEntry && !logicalEntry->vpeName.empty())
                {
                    Vpe* vpe = suite ? suite->FindVpe(logicalEntry->vpeName) : nullptr;
                    const int32_t output = vpe ? vpe->LookupOutput(logicalEntry->vpeOutputName) : -1;
                    if (output < 0)
                        break;
                    const uint32_t contribution = vpe->GetContribution(output);
                    for (int32_t input = 0; input < 32; ++input)
                    {
                        // Mask 0x00000009 passes the tally to the sources on inputs 0 and 3. They
                        // are looked up in the suite of the current entry.
                        if (!(contribution & (1u << input)))
                            continue;
                        const int32_t id = vpe->GetInputSource(input);
                        std::shared_ptr<LogicalSource> fed = id >= 0 ? suite->GetSource(id) : nullptr;
                        if (fed)
                            add(*fed, entry->bits);
                    }
                }
                else if (const auto it = m_Engineering.find(address.number); it != m_Engineering.end())
                    add(*it->second, entry->bits);
                break;
            case eeKind_Logical:
                if (std::shared_ptr<LogicalSource> fed = suite ? suite->GetSource(address.number) : nullptr)
                    add(*fed, entry->bits);
                break;
            case eeKind_Connector:
                // A connector ends the path, and several sources may add their bits to the same
                // one. Numbers at or above "Physical Inputs" are ignored.
                if (static_cast<size_t>(address.number) < physical.size())
                    physical[static_cast<size_t>(address.number)] |= entry->bits;
                break;
            default: break;
            }
        }
    }
    // Physical inputs come first and logical sources follow directly. With 128 physical inputs,
    // logical source 5 has n = 133, and a Signal base of 1000 puts it on GPI input 1133. Changing
    // "Physical Inputs" therefore moves all logical tallies.
    for (size_t n = 0; n < physical.size() + logical.size(); ++n)
    {
        const uint32_t mask = n < physical.size() ? physical[n] : logical[n - physical.size()];
        for (int s = 0; s < kSuites; ++s)
            for (int c = 0; c < kColours; ++c)
            {
                const int32_t base = m_SignalBases[Slot(s, c)];
                if (base == 0)
                    continue;
                // Levels are requested for off as well as on, since a tally that has ended would
                // otherwise remain lit.
                const bool on = (mask & Bit(s, c)) != 0;
                if (gpio_driver::RequestLevel(*this, eeGpiTable_Inputs, int64_t{base} + static_cast<int64_t>(n), on) &&
                    IsTraceOn())
                {
                    char text[160];
                    std::snprintf(text, sizeof text, " - GVG EthernetTally: Suite %d, I%04zu - %s Tally %s", s + 1, n,
                                  gtd::kColourNames[c], on ? "ON" : "OFF");
                    TraceText("\v" + FormatCurrentTimeOfDay() + " --- " + GetDisplayName() + text + "\v", 'N');
                }
            }
    }
    // The bits live in the model's own entries and outlast this run. Left in place, they would
    // keep old tallies alive, and add would see no new bits to pass on next time.
    for (TallyEntry* entry : touched)
    {
        entry->bits = 0;
        entry->touched = false;
    }
}
