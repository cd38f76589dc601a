// The panel's XML commands (message 0xD1): one small document per message, one handler per
// top-level element. Nothing is answered: what a command changes reaches the panel through the
// next render pass and the queued requests' effects.
//
// Input is the panel's: the document is size-capped, a document type declaration is refused (no
// entity beyond XML's own is ever expanded), numbers are read without the locale, and a command
// that switches, sets, locks, labels or deletes runs only for a device bound to a panel.

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "core/rsn.h"
#include "core/shared_resource.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "gadgets/gadget_parameter.h"
#include "interconnect/component_ref.h"
#include "model/matrix.h"
#include "model/reporting_event.h"
#include "model/request_seam.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/view_information.h"
#include "modules/alarm.h"
#include "panels/link/panel_link.h"
#include "panels/link/panel_link_xml_text.h"
#include "panels/model/key_function.h"
#include "panels/model/page_item.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_context.h"
#include "timing/gpi.h"

namespace panel_link_xml_detail {

using panel_link_xml_text::DecimalOrZero;
using panel_link_xml_text::ElementText;
using panel_link_xml_text::ParseDecimal;
using panel_link_xml_text::ParseHex64;

constexpr char kXmlTraceColour = 'F';

// A missing attribute and an empty one both come back as "", because pugixml gives a null
// attribute an empty value. A handler that must tell them apart reads the attribute itself, as
// OnXmlTargetState does.
std::string Attribute(const pugi::xml_node& element, const char* name)
{
    return element.attribute(name).value();
}

/// The component an RSN text names, as a T; null when the text does not parse or names none.
template <class T>
T* LookupAs(CMatrix& root, const std::string& text)
{
    RSN rsn;
    if (!rsn.Parse(text))
        return nullptr;
    return root.LookupRsnAs<T>(rsn);
}

// Signals go through FindSignalByRsn instead of the typed lookup of LookupAs. The result is null
// when the text is no RSN, so callers test the pointer and need no parse check of their own.
CmSignal* SignalNamed(CMatrix& root, const std::string& text)
{
    RSN rsn;
    return rsn.Parse(text) ? FindSignalByRsn(root, rsn) : nullptr;
}

/// The connect operations of the switching elements.
enum ESwitchOperation : int32_t
{
    eeXmlConnect,
    eeXmlDisconnect,
    eeXmlInsert,
    eeXmlRemove,
};

/// Whether the document carries a document type declaration (outside comments, CDATA and
/// processing instructions the parser would skip anyway, the bare text is searched: a panel
/// never sends one).
bool HasDoctype(std::string_view text)
{
    // The search resumes two characters after each "<!", so the opening of a comment or CDATA
    // section is passed over but its content is still searched. A document holding "<!-- <!DOCTYPE
    // x> -->" is therefore refused as well.
    for (size_t at = text.find("<!"); at != std::string_view::npos; at = text.find("<!", at + 2))
    {
        // For "<!DOCTYPE a>" the rest starts at "DOCTYPE a>". Case is ignored, so "<!doctype"
        // counts too although XML itself demands capitals.
        std::string_view rest = text.substr(at + 2);
        if (rest.size() >= 7 && EqualsNoCase(rest.substr(0, 7), "DOCTYPE"))
            return true;
        if (rest.size() >= 6 && EqualsNoCase(rest.substr(0, 6), "ENTITY"))
            return true;
    }
    return false;
}

}  // namespace panel_link_xml_detail

namespace plx = panel_link_xml_detail;

// ---- dispatch ---------------------------------------------------------------------------------------------

bool CSerial_S101_Slave_tqzPanel::OnXmlCommand(const uint8_t* message, size_t length)
{
    // Two bytes come before the text. Without this check the unsigned subtraction below would wrap
    // to a huge length for a shorter message.
    if (length < 2)
        return false;
    const char* text = reinterpret_cast<const char*>(message + 2);
    const size_t available = length - 2;
    // The text ends at the first zero byte, or at the end of the message when there is none. With
    // 50 bytes available and a zero at offset 30, 30 bytes are parsed and the rest is ignored.
    const void* end = std::memchr(text, 0, available);
    const size_t size = end ? static_cast<size_t>(static_cast<const char*>(end) - text) : available;
    // The size is tested before the declaration search and the parse, so both work on a bounded
    // text.
    if (size > kMaxXmlCommandBytes)
    {
        TracePlain("\v%s - XML command of %zu bytes refused (at most %zu)\v", DeviceText().c_str(), size,
                   kMaxXmlCommandBytes);
        return false;
    }
    if (plx::HasDoctype(std::string_view(text, size)))
    {
        TracePlain("\v%s - XML command refused: a document type declaration\v", DeviceText().c_str());
        return false;
    }
    // The document owns the nodes that the handlers receive, so a handler must not keep a node
    // after it returns. load_buffer parses a private copy and leaves the message bytes untouched.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(text, size, pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
    // pugixml keeps the nodes it read before an error. Returning here is what stops the first
    // commands of a damaged document from running.
    if (!parsed)
    {
        TracePlain("\v%s - XML command does not parse: %s at offset %d\v", DeviceText().c_str(),
                   parsed.description(), static_cast<int>(parsed.offset));
        return false;
    }
    // The reference stays in scope until the dispatch loop has ended. Whether a configuration is
    // open is decided once, so the elements of one message are judged alike.
    CDocRef reference;
    const bool documentOpen = reference.IsValid() && HoldsConfiguration();
    for (const pugi::xml_node& element : document.children())
        if (element.type() == pugi::node_element)
            DispatchXmlElement(element, documentOpen);
    // The result is false after a successful run as well as after a refusal, so it does not tell
    // the caller whether a command was carried out.
    return false;
}

// Finds the element's name in a table, ignoring case, and runs its handler. A known command that
// needs a document is dropped silently when none is open; a name outside the table is only traced.
void CSerial_S101_Slave_tqzPanel::DispatchXmlElement(const pugi::xml_node& element, bool documentOpen)
{
    using Handler = void (CSerial_S101_Slave_tqzPanel::*)(const pugi::xml_node&);
    struct SEntry
    {
        const char* name;
        // Null marks the four switching elements: OnXmlSwitch takes an operation as a second
        // argument and so does not fit this pointer type.
        Handler handler;
        // Handlers marked true may follow GetMatrix() without testing it, since they are not
        // called unless a document is open. A new handler that touches the matrix needs true here.
        bool needsDocument;
    };
    // A new switching element needs both a row here and a branch in the chain below; with the row
    // alone it would be recognised and then do nothing.
    static const SEntry kHandlers[] = {
        {"User", &CSerial_S101_Slave_tqzPanel::OnXmlUser, true},
        {"Panel", &CSerial_S101_Slave_tqzPanel::OnXmlPanel, true},
        {"Encoder", &CSerial_S101_Slave_tqzPanel::OnXmlEncoder, false},
        {"Insert", nullptr, true},
        {"Remove", nullptr, true},
        {"Connect", nullptr, true},
        {"Disconnect", nullptr, true},
        {"ButtonLabel", &CSerial_S101_Slave_tqzPanel::OnXmlButtonLabel, true},
        {"Set", &CSerial_S101_Slave_tqzPanel::OnXmlSet, true},
        {"Event", &CSerial_S101_Slave_tqzPanel::OnXmlEvent, true},
        {"ReportingEvent", &CSerial_S101_Slave_tqzPanel::OnXmlReportingEvent, true},
        {"ReportingEntry", &CSerial_S101_Slave_tqzPanel::OnXmlReportingEvent, true},
        {"Commands", &CSerial_S101_Slave_tqzPanel::OnXmlCommands, true},
        {"Download", &CSerial_S101_Slave_tqzPanel::OnXmlDownload, false},
        {"TargetState", &CSerial_S101_Slave_tqzPanel::OnXmlTargetState, true},
    };
    const char* name = element.name();
    for (const SEntry& entry : kHandlers)
    {
        if (!EqualsNoCase(name, entry.name))
            continue;
        // Returning instead of going on with the search keeps a known command from being traced as
        // an unknown one.
        if (entry.needsDocument && !documentOpen)
            return;
        if (entry.handler)
            (this->*entry.handler)(element);
        else if (EqualsNoCase(name, "Insert"))
            OnXmlSwitch(element, plx::eeXmlInsert);
        else if (EqualsNoCase(name, "Remove"))
            OnXmlSwitch(element, plx::eeXmlRemove);
        else if (EqualsNoCase(name, "Connect"))
            OnXmlSwitch(element, plx::eeXmlConnect);
        else if (EqualsNoCase(name, "Disconnect"))
            OnXmlSwitch(element, plx::eeXmlDisconnect);
        return;
    }
    const std::string text = plx::ElementText(element);
    const std::string rsn = plx::Attribute(element, "rsn");
    TracePlain("xml: %s: %s %s???", name, text.c_str(), rsn.c_str());
}

// Address 5 and device 12 on bus "B" give "B.005/012". A longer result is cut to 159 characters by
// snprintf.
std::string CSerial_S101_Slave_tqzPanel::XmlTracePrefix() const
{
    char text[160];
    std::snprintf(text, sizeof text, "%s.%03d/%03d", GetBusName().c_str(), GetAddress(), GetDeviceNumber());
    return text;
}

// Names who asked, for log entries and deletions: the bound context if there is one, otherwise the
// user name the device last sent, followed by the bus name.
std::string CSerial_S101_Slave_tqzPanel::RequesterText() const
{
    const CPanel_Context* context = GetContext();
    return (context ? CMatrix_Component::Describe(context) : m_strUser) + " (" + GetBusName() + ")";
}

// The gate for commands that need a bound panel; the caller must stop on null. Handlers call it
// after their own lookups have succeeded, so the refusal is traced for commands that would
// otherwise have had something to act on.
CPanel_Context* CSerial_S101_Slave_tqzPanel::RequireContext(const char* command)
{
    if (CPanel_Context* context = GetContext())
        return context;
    TracePlain("\v%s - XML %s refused: the device is bound to no panel\v", DeviceText().c_str(), command);
    return nullptr;
}

// ---- binding and encoder ----------------------------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::OnXmlUser(const pugi::xml_node& element)
{
    const std::string name = plx::ElementText(element);
    char text[400];
    std::snprintf(text, sizeof text, "%s - User: %s\r\n", XmlTracePrefix().c_str(), name.c_str());
    TraceText(text, plx::kXmlTraceColour);
    // The name is kept even when no panel matches, because RequesterText and the comments on
    // reporting events use it. In that case the context stays as it was.
    m_strUser = name;
    for (CPanel* panel : ConfiguredPanels())
        if (EqualsNoCase(panel->GetName(), name))
        {
            SetContext(panel->GetContext());
            return;
        }
}

// Binds the device by panel number or by user name. With User "Studio" and Identifier "12", panel
// 12 is chosen even if another panel is called Studio; the name decides when no panel has that
// number.
void CSerial_S101_Slave_tqzPanel::OnXmlPanel(const pugi::xml_node& element)
{
    const std::string user = plx::Attribute(element, "User");
    const std::string identifier = plx::Attribute(element, "Identifier");
    char text[400];
    std::snprintf(text, sizeof text, "%s - User: %s\r\n", XmlTracePrefix().c_str(), user.c_str());
    TraceText(text, plx::kXmlTraceColour);
    std::snprintf(text, sizeof text, "%s - Panel: %s\r\n", XmlTracePrefix().c_str(), identifier.c_str());
    TraceText(text, plx::kXmlTraceColour);
    m_strUser = user;
    // Zero stands for a missing or unreadable number, so it is excluded from the comparison below.
    // Otherwise such an identifier could match a panel numbered 0.
    const int32_t number = plx::DecimalOrZero(identifier);
    CPanel* named = nullptr;
    CPanel* numbered = nullptr;
    // One pass finds both candidates, and the first match of each kind is kept. The choice has to
    // wait until the loop ends, since a panel matching by number may come after one matching by
    // name.
    for (CPanel* panel : ConfiguredPanels())
    {
        if (!named && EqualsNoCase(panel->GetName(), user))
            named = panel;
        if (!numbered && number != 0 && panel->GetPanelNumber() == number)
            numbered = panel;
    }
    if (CPanel* chosen = numbered ? numbered : named)
        SetContext(chosen->GetContext());
}

// The stored remainder counts in fractions of the old divisor and would be wrong under the new
// one, so it is cleared. A divisor of 0 becomes 1.
void CSerial_S101_Slave_tqzPanel::SetEncoderScaling(int32_t steps, int32_t divisor)
{
    m_nEncoderSteps = steps;
    m_nEncoderDivisor = divisor == 0 ? 1 : divisor;
    m_nEncoderRemainder = 0;
}

// Scales the turn and carries the unused part over to the next message. With 1 step and divisor 4,
// a delta of 3 passes nothing and leaves 3; another 3 makes 6, which passes 1 and leaves 2.
// Division truncates toward zero, so -6 passes -1 and leaves -2.
void CSerial_S101_Slave_tqzPanel::OnXmlEncoder(const pugi::xml_node& element)
{
    const pugi::xml_node deltaNode = element.child("Delta");
    if (!deltaNode)
        return;
    const int32_t index = plx::DecimalOrZero(plx::Attribute(element, "Index"));
    // The product of two 32-bit values needs 64 bits. The clamp then brings the sum back into the
    // range of the 32-bit remainder, and what lies beyond it is lost.
    const int64_t steps = int64_t{plx::DecimalOrZero(plx::ElementText(deltaNode))} * m_nEncoderSteps;
    const int64_t remainder = std::clamp<int64_t>(m_nEncoderRemainder + steps, INT32_MIN, INT32_MAX);
    const int32_t divisor = m_nEncoderDivisor == 0 ? 1 : m_nEncoderDivisor;
    const int64_t passed = remainder / divisor;
    // Stored before the early return below; otherwise slow turns, each smaller than the divisor,
    // would never add up to a step.
    m_nEncoderRemainder = static_cast<int32_t>(remainder - passed * divisor);
    if (passed == 0)
        return;
    if (index == 255)
        TracePlain("%s %03d/%03d - Internal Encoder, Delta = %d", GetBusName().c_str(), GetAddress(),
                   GetDeviceNumber(), static_cast<int32_t>(passed));
    else
        TracePlain("%s %03d/%03d - Encoder %d, Delta = %d", GetBusName().c_str(), GetAddress(), GetDeviceNumber(),
                   index, static_cast<int32_t>(passed));
    // An unbound device is passed over without a refusal trace here, unlike in the handlers that
    // use RequireContext. By now the remainder has already been consumed.
    if (CPanel_Context* context = UpdateContext())
    {
        // The context receives the low eight bits of the index, so 300 arrives as 44, while the
        // trace above shows the index as sent.
        context->OnEncoder(index & 0xFF, static_cast<int32_t>(passed));
        RenderPanel();
    }
}

// ---- switching, labels, parameters, locks ----------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::OnXmlSwitch(const pugi::xml_node& element, int32_t operation)
{
    CMatrix& root = GetMatrix()->GetMatrix();
    CmSignal* target = plx::SignalNamed(root, plx::Attribute(element, "Target"));
    // A disconnect needs no source, so its Source attribute is not even looked up. For the other
    // three operations an unknown source ends the command, just as an unknown target does.
    CmSignal* source =
        operation == plx::eeXmlDisconnect ? nullptr : plx::SignalNamed(root, plx::Attribute(element, "Source"));
    if (!target || (operation != plx::eeXmlDisconnect && !source))
        return;
    CPanel_Context* context = RequireContext(element.name());
    if (!context)
        return;
    // The requests are made on the target signal in the name of the bound context, and the source
    // is passed as an argument.
    switch (operation)
    {
    case plx::eeXmlConnect: target->RequestConnect(context, source); break;
    case plx::eeXmlDisconnect: target->RequestDisconnect(context, -1, -1); break;
    case plx::eeXmlInsert: target->RequestInsert(context, source, -1, -1); break;
    case plx::eeXmlRemove: target->RequestRemove(context, source, -1, -1); break;
    default: break;
    }
}

void CSerial_S101_Slave_tqzPanel::OnXmlButtonLabel(const pugi::xml_node& element)
{
    CPanel_Button* key = plx::LookupAs<CPanel_Button>(GetMatrix()->GetMatrix(), plx::Attribute(element, "rsn"));
    // The key's function is what permits the change: a panel can set a label only through a key
    // configured to induce label text, not by naming a signal directly.
    if (!key || key->GetEffectiveFunction() != eeKey_InduceLabelText)
        return;
    CPanel_Context* context = RequireContext("ButtonLabel");
    if (!context)
        return;
    CmSignal* signal = key->GetContextSignal(context);
    if (!signal)
        return;
    // The label number is in the low six bits of the key's parameter, with 0 meaning 8. A
    // parameter of 0x45 gives 5, 0x40 gives 8, and 0x03 gives 3, which is rejected below. What
    // gets queued is thus between 4 and 63.
    int32_t number = static_cast<int32_t>(key->GetParameter() & 0x3F);
    if (number == 0)
        number = 8;
    if (number <= 3)
        return;  // the first three labels are never changed from a panel
    // The change is queued with the current time and not made here. Blanks in the panel's text are
    // collapsed first.
    QueueModifyLabelStamped(key, signal, number, CollapseBlanks(plx::ElementText(element)), GetPreciseTime());
}

// Sets a gadget parameter, named either directly or through a key. For a key, the parameter is the
// one attached to it in the bound context, so the same key can lead to different parameters on
// different panels.
void CSerial_S101_Slave_tqzPanel::OnXmlSet(const pugi::xml_node& element)
{
    CMatrix_Component* component = plx::LookupAs<CMatrix_Component>(GetMatrix()->GetMatrix(), plx::Attribute(element, "id"));
    if (!component)
        return;
    const std::string type = plx::Attribute(element, "t");
    const std::string value = plx::ElementText(element);
    if (auto* key = DynamicDowncast<CPanel_Button>(component))
    {
        CPanel_Context* context = RequireContext("Set");
        if (!context)
            return;
        // The key's follow-up takes a number, while the write below works from the text. A text
        // that is no decimal counts as 0 there and does not stop a string parameter from being
        // set.
        const std::optional<int32_t> number = plx::ParseDecimal(value);
        // The parameter is written first, and the key applies the value only if that write went
        // through.
        if (SetParameterValue(key, context->GetAttachedParameter(key), type, value))
            key->ApplyParameterValue(context, number.value_or(0), 0, true, true);
        return;
    }
    // The type test comes first, so a component that is no parameter is ignored without a refusal
    // trace.
    if (DynamicDowncast<CGadget_Parameter>(component) && RequireContext("Set"))
        SetParameterValue(nullptr, component, type, value);
}

// Returns true once a value has been handed to the parameter, and false when nothing was written:
// not a writable parameter, no number, an unknown type or no readable current value. The key may
// be null when the parameter was named directly.
bool CSerial_S101_Slave_tqzPanel::SetParameterValue(CPanel_Button* key, CMatrix_Component* component,
                                                    const std::string& type, const std::string& value)
{
    auto* parameter = DynamicDowncast<CGadget_Parameter>(component);
    if (!parameter || !parameter->IsWritable())
        return false;
    // This comes before the number is parsed, so a string parameter takes any text whatever the
    // type says. Type "string" sends the text as it is to other parameters too.
    if (parameter->IsString() || EqualsNoCase(type, "string"))
    {
        parameter->SetValueText(key, value);
        return true;
    }
    const std::optional<int32_t> number = plx::ParseDecimal(value);
    if (!number)
        return false;
    if (EqualsNoCase(type, "abs"))
    {
        parameter->SetIntegerValue(key, int64_t{*number});
        return true;
    }
    if (!EqualsNoCase(type, "inc"))
        return false;
    int32_t current = 0;
    // An increment needs a present value to start from, so it is limited to plain integers whose
    // value can be read.
    if (!parameter->IsPlainInteger() || !parameter->GetIntegerValue(current))
        return false;
    // Without an enumeration the step is cut at the limit: 95 plus 10 with a maximum of 100 gives
    // 100. The inner max and min keep the remaining room from turning negative, so a value already
    // at 120 stays there on an upward step and is not pulled back. 64 bits keep the differences
    // from overflowing.
    int64_t next = current;
    if (parameter->HasEnumeration())
    {
        int64_t before = -1;  // a missing choice
        int64_t above = -1;
        int64_t previous = -1;
        // Finds the neighbours of the current value and relies on ascending order. With 1, 5, 10
        // and a current 5, before becomes 1 and above becomes 10. If the current value is 6 and
        // not listed, above is still 10 but there is no value before.
        for (const int32_t each : parameter->GetEnumerationValues())
        {
            if (each > current)
            {
                above = each;
                break;
            }
            if (each == current)
                before = previous;
            previous = each;
        }
        // Only the sign of the increment counts: 1 and 7 both move one choice up, and 0 goes up as
        // well. At the end of the list the current value is kept and written again.
        const int64_t choice = *number < 0 ? before : above;
        if (choice != -1)
            next = choice;
    }
    else if (*number < 0)
        next = current + std::max<int64_t>(*number, std::min<int64_t>(0, int64_t{parameter->GetIntegerMinimum()} - current));
    else
        next = current + std::min<int64_t>(*number, std::max<int64_t>(0, int64_t{parameter->GetIntegerMaximum()} - current));
    parameter->SetIntegerValue(key, next);
    return true;
}

void CSerial_S101_Slave_tqzPanel::OnXmlTargetState(const pugi::xml_node& element)
{
    // The attribute object is read directly because its absence matters: without the attribute the
    // command runs, with "true" it runs, and with another value it is ignored.
    const pugi::xml_attribute master = element.attribute("masteroverride");
    if (master && !EqualsNoCase(master.value(), "true"))
        return;
    CmSignal* signal = plx::SignalNamed(GetMatrix()->GetMatrix(), plx::Attribute(element, "rsn"));
    if (!signal || signal->IsTieLine())
        return;
    CPanel_Context* context = RequireContext("TargetState");
    // The lock is held in the name of a panel, so a context alone is not enough.
    if (!context || !context->GetPanel())
        return;
    CPanel* panel = context->GetPanel();
    const std::string lock = plx::Attribute(element, "lock");
    const bool lockedByPanel = signal->IsLockedBy(panel);
    // The kinds are 1 to lock, 0 to unlock and -1 for no request. Toggle unlocks if this panel
    // holds the lock and otherwise asks for one, even if another panel holds it. Unlock without
    // holding the lock leaves -1 and ends quietly.
    int32_t kind = -1;
    if (EqualsNoCase(lock, "toggle"))
        kind = lockedByPanel ? 0 : 1;
    else if (EqualsNoCase(lock, "lock"))
        kind = 1;
    else if (EqualsNoCase(lock, "unlock") && lockedByPanel)
        kind = 0;
    if (kind < 0)
        return;
    // The lock is requested through the queue; the signal's change notice and the refresh of the
    // contexts follow once the request has been placed.
    QueueLockRequest(panel, signal, kind, true, false, false);
    context->NotifySignalChanged(signal);
    CPanel_Context::RefreshAllContexts();
}

void CSerial_S101_Slave_tqzPanel::OnXmlDownload(const pugi::xml_node& element)
{
    const int32_t number = plx::DecimalOrZero(plx::Attribute(element, "Identifier"));
    // A missing or unreadable identifier reads as 0 and is treated as no resource.
    if (number == 0)
        return;
    // The shared pointer holds the resource at least until SendResource returns.
    if (std::shared_ptr<CxSharedResource> resource = CxSharedResource::GetByNumber(number))
        SendResource(resource);
}

// ---- dialog commands --------------------------------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::OnXmlCommands(const pugi::xml_node& element)
{
    using Handler = void (CSerial_S101_Slave_tqzPanel::*)(const pugi::xml_node&);
    struct SEntry
    {
        const char* name;
        Handler handler;
    };
    // Both begin names lead to one handler, which receives the element and can tell them apart by
    // its name.
    static const SEntry kChildren[] = {
        {"EventDialogOpen", &CSerial_S101_Slave_tqzPanel::OnEventDialogOpen},
        {"EventDialogClose", &CSerial_S101_Slave_tqzPanel::OnEventDialogClose},
        {"RecordBeginModal", &CSerial_S101_Slave_tqzPanel::OnRecordBegin},
        {"RecordBegin", &CSerial_S101_Slave_tqzPanel::OnRecordBegin},
        {"RecordEnd", &CSerial_S101_Slave_tqzPanel::OnRecordEnd},
        {"RecordAbort", &CSerial_S101_Slave_tqzPanel::OnRecordAbort},
        {"RecordMode", &CSerial_S101_Slave_tqzPanel::OnRecordMode},
        {"AlarmSelection", &CSerial_S101_Slave_tqzPanel::OnAlarmSelection},
        {"AlarmSelectionMulti", &CSerial_S101_Slave_tqzPanel::OnAlarmSelectionMulti},
        {"EnquireReports", &CSerial_S101_Slave_tqzPanel::OnEnquireReports},
        {"StorageAction", &CSerial_S101_Slave_tqzPanel::OnStorageAction},
    };
    for (const pugi::xml_node& child : element.children())
    {
        if (child.type() != pugi::node_element)
            continue;
        // Traced before the table is searched, so a child with an unknown name still leaves a
        // trace although nothing runs for it.
        TracePlain("--- %s: %s", child.name(), plx::ElementText(child).c_str());
        for (const SEntry& entry : kChildren)
            if (EqualsNoCase(child.name(), entry.name))
            {
                (this->*entry.handler)(child);
                // Ends the table search alone; the children after this one are still carried out,
                // in document order.
                break;
            }
    }
}

// ---- reporting events and alarms -------------------------------------------------------------------------

void CSerial_S101_Slave_tqzPanel::OnXmlReportingEvent(const pugi::xml_node& element)
{
    std::string rsnText;
    std::string comment;
    int32_t disposition = 0;
    // The children are collected before anything is done, so their order does not matter. If a
    // name is repeated, the last one counts.
    for (const pugi::xml_node& child : element.children())
    {
        if (child.type() != pugi::node_element)
            continue;
        const std::string text = plx::ElementText(child);
        TracePlain("ReportingEvent: %s: %s", child.name(), text.c_str());
        if (EqualsNoCase(child.name(), "RSN"))
            rsnText = text;
        else if (EqualsNoCase(child.name(), "CreationDisposition"))
            disposition = plx::DecimalOrZero(text);
        else if (EqualsNoCase(child.name(), "Comment"))
            comment = text;
    }
    // Tested before the lookup, so a creation attempt is not reported as an unknown event.
    if (disposition == 2)
        return;  // reporting events are not created from a panel
    CMatrix& root = GetMatrix()->GetMatrix();
    RSN rsn;
    const bool parsed = rsn.Parse(rsnText);
    CmReportingEvent* event = parsed ? root.LookupRsnAs<CmReportingEvent>(rsn) : nullptr;
    if (!event)
    {
        TracePlain("Modify Unknown Reporting Event %08x", static_cast<uint32_t>(parsed ? rsn.GetValue() : 0));
        return;
    }
    // 3 deletes the event, and only for a bound device. Values other than 2 and 3, including the 0
    // of a missing element, are taken as a modification.
    if (disposition == 3)
    {
        if (RequireContext("ReportingEvent delete"))
            root.DeleteAlarmEntry(event, RequesterText());
        return;
    }
    LogMessage("Reporting Event \"%s\" - Modified by %s", CMatrix_Component::Describe(event).c_str(),
               RequesterText().c_str());
    // An empty comment adds nothing, though the modification has been logged by then. The author
    // is the user name the device last sent, not the description of its context.
    if (!comment.empty())
        event->AppendComment(m_strUser, comment);
}

void CSerial_S101_Slave_tqzPanel::OnAlarmSelection(const pugi::xml_node& element)
{
    const std::string alarm = plx::Attribute(element, "Alarm");
    const std::string pageItem = plx::Attribute(element, "PageItem");
    const std::string state = plx::Attribute(element, "State");
    const std::string action = plx::Attribute(element, "Action");
    // Traced ahead of the checks, so a selection that is then ignored can still be followed.
    TracePlain("--- %s, %s, %s, %s, %s", alarm.c_str(), pageItem.c_str(), plx::Attribute(element, "Entry").c_str(),
               state.c_str(), action.c_str());
    CMatrix& root = GetMatrix()->GetMatrix();
    auto* module = plx::LookupAs<CModule_Alarm>(root, alarm);
    if (!module || !EqualsNoCase(action, "ButtonClick"))
        return;
    auto* event = plx::LookupAs<CmReportingEvent>(root, plx::Attribute(element, "Event"));
    auto* item = plx::LookupAs<CPanelPage_Item>(root, pageItem);
    if (!event || !item)
        return;
    // The links live on the stack until this handler returns, and the action receives a pointer to
    // them.
    const SAlarmsItemLinks links{item};
    // The state the panel reports selects the action: "Signaled" leads to "Process" and
    // "Acknowledge" to "Acknowledge". A click in another state does nothing.
    if (EqualsNoCase(state, "Signaled"))
        ApplyAlarmAction({event}, "Process", &links, module);
    else if (EqualsNoCase(state, "Acknowledge"))
        ApplyAlarmAction({event}, "Acknowledge", &links, module);
}

// Gathers the events from the entries two levels down and applies one action to them together. The
// action name goes through as the panel sent it, unlike in OnAlarmSelection, where it is derived
// from the state.
void CSerial_S101_Slave_tqzPanel::OnAlarmSelectionMulti(const pugi::xml_node& element)
{
    const std::string pageItem = plx::Attribute(element, "PageItem");
    const std::string action = plx::Attribute(element, "Action");
    TracePlain("----- %s, %s", pageItem.c_str(), action.c_str());
    CMatrix& root = GetMatrix()->GetMatrix();
    auto* item = plx::LookupAs<CPanelPage_Item>(root, pageItem);
    if (!item)
        return;
    std::vector<CmReportingEvent*> events;
    CModule_AlarmStack* stack = nullptr;
    for (const pugi::xml_node& child : element.children())
    {
        if (child.type() != pugi::node_element)
            continue;
        TracePlain("  --- %s: %s", child.name(), plx::ElementText(child).c_str());
        for (const pugi::xml_node& entry : child.children())
        {
            if (entry.type() != pugi::node_element || !EqualsNoCase(entry.name(), "entry"))
                continue;
            auto* event = plx::LookupAs<CmReportingEvent>(root, plx::Attribute(entry, "Report"));
            // The stack carries over: an entry without a known stack uses the one found before it,
            // and the last one found goes to the action at the end.
            if (auto* entryStack = plx::LookupAs<CModule_AlarmStack>(root, plx::Attribute(entry, "Alarm")))
                stack = entryStack;
            // An entry with a known event joins the list. One without an event addresses the stack
            // itself, and its nuisance state is changed at once, before the collected action runs.
            if (event)
            {
                events.push_back(event);
                TracePlain("   -- %s: %s - %s", CMatrix_Component::Describe(event).c_str(),
                           CMatrix_Component::Describe(event->GetSourceSignal()).c_str(),
                           CMatrix_Component::Describe(event->GetDependentSignal()).c_str());
            }
            else if (stack && (EqualsNoCase(action, "SetNuisance") || EqualsNoCase(action, "ClearNuisance")))
                stack->SetNuisance(EqualsNoCase(action, "SetNuisance"));
        }
    }
    const SAlarmsItemLinks links{item};
    // This also runs when no entry named an event; the list is then empty, and the stack is null
    // if none was found.
    ApplyAlarmAction(events, action, &links, stack);
}

// Posts the reporting events around one day to the device's notification queue. The date is a
// hexadecimal time; an unreadable or zero one, or a missing queue, ends the request.
void CSerial_S101_Slave_tqzPanel::OnEnquireReports(const pugi::xml_node& element)
{
    const std::optional<uint64_t> date = plx::ParseHex64(plx::ElementText(element.child("Date")));
    std::shared_ptr<CNotificationQueue> queue = GetNotificationQueue();
    if (!queue || !date || *date == 0)
        return;
    // An hour in units of 100 nanoseconds: 3600 seconds times 10,000,000.
    constexpr uint64_t kHour = 36'000'000'000ull;
    // Three hours are added before rounding down to a day, so a time from 21:00 on counts as the
    // following day. 22:30 on the 4th gives 00:00 on the 5th, while 20:00 gives 00:00 on the 4th.
    const uint64_t dayStart = (*date + 3 * kHour) / kDaySpan * kDaySpan;
    // The window reaches six hours beyond the day on both sides: for the 5th, from 18:00 on the
    // 4th to 06:00 on the 6th. The comparison keeps the unsigned subtraction from wrapping near
    // time zero.
    const uint64_t from = dayStart > 6 * kHour ? dayStart - 6 * kHour : 0;
    const uint64_t to = dayStart + kDaySpan + 6 * kHour;
    CMatrix& root = GetMatrix()->GetMatrix();
    // The read lock must last through the whole walk, because the vector below copies pointers and
    // not the events.
    CxLockGuard hold(&root.GetReportingLock(), CxLockGuard::eLockRead);
    const CComponentList<CMatrix_Component>& events = root.GetReportingEvents();
    // The list holds the oldest first: the walk goes back from the newest and ends at the first
    // event before the window.
    std::vector<CMatrix_Component*> list(events.begin(), events.end());
    for (auto it = list.rbegin(); it != list.rend(); ++it)
    {
        auto* event = DynamicDowncast<CmReportingEvent>(*it);
        if (!event)
            continue;
        // Stopping here is right only while the list is ordered by raised time. Events newer than
        // the window are passed over without ending the walk, and those inside it are posted
        // newest first, both limits included.
        if (event->GetRaisedTime() < from)
            break;
        if (event->GetRaisedTime() <= to)
            queue->Post(CNotificationEntry::MakeFor(event, 0));
    }
}
