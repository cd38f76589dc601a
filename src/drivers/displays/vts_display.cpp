/*
 * Drives displays grouped into numbered units over a serial line with text commands, and offers a
 * few controls per unit through the reflect hub. When the item starts running, the settings are
 * turned into sorted units and entries, each entry pointing by index to a signal in m_Signals. A
 * tick then polls the devices when due, compares each signal's label and tally with what its entry
 * holds, queues the differences and sends them. Received lines are only split up for the trace.
 * Control requests bypass the queue and are written at once.
 */
#include "drivers/displays/vts_display.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "drivers/displays/display_setting_names.h"
#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/displays/display_support.h"
#include "ember/ember_container.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_VTS, CSerial_UMD_DisplaySlots)
MV_REGISTER_DRIVER(CSerial_UMD_VTS)

namespace vts_display_detail {

constexpr char kSentColour = 'N';
constexpr char kReceivedColour = 'D';
// Nine entries numbered from 0, so the last is 8. That is the maximum of this control in
// kControls, and the two have to change together.
constexpr const char* kSelectInputEntries = "~Select\nSDI1\nSDI2\nVID1\nVID2\nRGB1\nRGB2\nDVI\nYC";

CSerial_UMD_DisplaySlots::SScheme VtsScheme()
{
    CSerial_UMD_DisplaySlots::SScheme scheme;
    scheme.reportGoodAtStart = true;
    return scheme;
}

// An enumeration, when set, replaces the range in the directory answer. The maximum still counts
// in both cases, because ControlCommand checks values against it.
struct SControl
{
    uint32_t number;
    const char* description;
    const char* code;
    int32_t maximum;
    const char* enumeration;
};

// In the directory's order.
constexpr SControl kControls[] = {
    {CSerial_UMD_VTS::kLoadPreset, "Load Preset", "RP", 99, nullptr},
    {CSerial_UMD_VTS::kScreenSaver, "Screen Saver", "SR", 100, nullptr},
    {CSerial_UMD_VTS::kSelectInput, "Select Input", "SI", 8, kSelectInputEntries},
};

const SControl* FindControl(uint32_t number)
{
    for (const SControl& control : kControls)
        if (control.number == number)
            return &control;
    return nullptr;
}

void AddControls(CEmber_Container& answer)
{
    for (const SControl& control : kControls)
    {
        // The answer takes the new parameter over, so nothing is deleted here.
        auto* parameter = new CGlow_Parameter(control.number, control.description);
        if (control.enumeration)
            parameter->AddEnumeration(control.enumeration);
        else
            parameter->SetRange(0, control.maximum);
        parameter->AddWritable(true);
        answer.AddChild(parameter);
    }
}

}  // namespace vts_display_detail

namespace vdd = vts_display_detail;

CSerial_UMD_VTS::CSerial_UMD_VTS() : CSerial_UMD_DisplaySlots(vdd::VtsScheme()) {}

CSerial_UMD_VTS::~CSerial_UMD_VTS() { CReflectHub::UnregisterTarget(this); }

void CSerial_UMD_VTS::LoadSettings()
{
    display_support::LoadReflectIdentifier(*this, *this, m_ReflectIdentifier, "VTS ", "VTS");
}

// Reads nothing itself. Clearing the flag makes the next CheckRunning see a change if the item is
// running, and that call loads the settings and rebuilds the units.
bool CSerial_UMD_VTS::ReloadSettings()
{
    CxLockGuard hold(&GetItemLock(), CxLockGuard::eLockWrite);
    m_bUnitsRunning = false;
    return true;
}

void CSerial_UMD_VTS::OnAttached()
{
    m_bUnitsRunning = false;
    m_bRefresh = true;
}

void CSerial_UMD_VTS::OnDocumentDetached()
{
    // The units keep their entries, whose indices now point past the emptied array. The cleared
    // flag makes CheckRunning rebuild them before CollectUnitChanges uses an index again.
    m_Signals.SetSize(0);
    m_bUnitsRunning = false;
}

bool CSerial_UMD_VTS::CheckRunning()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    // The work below is done on a change of state only; other ticks leave here. Settings are
    // therefore read once per start, not once per tick.
    if (running == m_bUnitsRunning)
        return running;
    m_bUnitsRunning = running;
    m_bRefresh = true;
    if (running)
    {
        InvalidateSettings();
        LoadSettings();
        m_bSlow = false;
        GetSettingBool("Slow", m_bSlow);  // offered by the settings; the timing does not depend on it
        BuildUnits();
    }
    PublishOnline(running);
    return running;
}

void CSerial_UMD_VTS::BuildUnits()
{
    // The queue goes first: it holds plain pointers to entries that m_Units owns.
    m_Queue.clear();
    m_Units.clear();
    m_Signals.SetSize(0);
    m_bSingleUnit = true;
    RSN id;
    // Unit 1 can be named in two ways. The plain names are read first, then the names that include
    // a unit number, so for the same display the second kind replaces the signal of the first.
    for (int32_t n = 0; n < kUnitOneDisplays; ++n)
        if (GetSettingRsn(display_names::IdName(n), id))
            Bind(1, n, id);
    CAttributes::Position position = GetSettingStartPosition();
    std::string name, value, spelled;
    while (GetNextSetting(position, name, value, spelled))
    {
        int32_t unit = 0;
        int32_t display = 0;
        if (!display_names::ParseUnitIdName(name, unit, display) || !GetSettingRsn(spelled, id))
            continue;
        Bind(unit, display, id);
        // One setting for another unit is enough to switch HandleRequest from a flat answer to one
        // node per unit.
        if (unit != 1)
            m_bSingleUnit = false;
    }
}

// Finds or creates the unit and the entry, keeping both lists sorted by number: with units 1 and 3
// present, unit 2 is inserted between them. Binding the same pair again reuses the entry and its
// index and replaces just the signal. Units and entries are held by unique_ptr, so inserting moves
// no object and the pointers in entry.unit and m_Queue stay valid.
void CSerial_UMD_VTS::Bind(int32_t unitNumber, int32_t display, const RSN& id)
{
    CmSignal* signal = display_support::FindSignal(*this, id);
    if (!signal)
        return;
    if (display > kMaxDisplay)
    {
        TracePlain("\v%s > VTS: display %d of unit %d skipped: displays above %d have no mask\v",
                   display_support::ItemName(*this).c_str(), display, unitNumber, kMaxDisplay);
        return;
    }
    auto unitAt = std::lower_bound(m_Units.begin(), m_Units.end(), unitNumber,
                                   [](const std::unique_ptr<CxxUnit>& u, int32_t n) { return u->number < n; });
    if (unitAt == m_Units.end() || (*unitAt)->number != unitNumber)
    {
        auto made = std::make_unique<CxxUnit>();
        made->number = unitNumber;
        unitAt = m_Units.insert(unitAt, std::move(made));
    }
    CxxUnit& unit = **unitAt;
    auto entryAt = std::lower_bound(unit.entries.begin(), unit.entries.end(), display,
                                    [](const std::unique_ptr<CxxUnit_Entry>& e, int32_t d) { return e->display < d; });
    if (entryAt == unit.entries.end() || (*entryAt)->display != display)
    {
        auto made = std::make_unique<CxxUnit_Entry>();
        made->unit = &unit;
        made->display = display;
        entryAt = unit.entries.insert(entryAt, std::move(made));
    }
    CxxUnit_Entry& entry = **entryAt;
    // A negative index marks a new entry, which gets the next free place in m_Signals.
    if (entry.signalIndex < 0)
    {
        entry.signalIndex = m_Signals.GetSize();
        m_Signals.SetSize(entry.signalIndex + 1);
    }
    m_Signals.SetAt(entry.signalIndex, signal);
}

CxxUnit* CSerial_UMD_VTS::FindUnit(int32_t number) const
{
    for (const auto& unit : m_Units)
        if (unit->number == number)
            return unit.get();
    return nullptr;
}

void CSerial_UMD_VTS::OnTick(uint32_t elapsedMs)
{
    // The poll also sets m_bRefresh, so every poll period resends all readable displays, changed
    // or not. It is sent whether or not the item runs.
    if (CountDownTimeout(m_Poll, elapsedMs))
    {
        m_Poll = kPollMs;
        m_bRefresh = true;
        Send(PollLine(m_Units));
    }
    // CheckRunning comes first because it may rebuild the units, which empties the queue. What is
    // collected here goes out in the same tick.
    if (CheckRunning())
        CollectUnitChanges();
    SendChanges(elapsedMs);
}

void CSerial_UMD_VTS::CollectUnitChanges()
{
    gpio_driver::CItemDocument document(*this);
    // Leaving early keeps m_bRefresh set, so a pending full resend is not lost.
    if (!document.IsValid())
        return;
    for (const auto& unit : m_Units)
        for (const auto& entry : unit->entries)
        {
            CmSignal* signal = m_Signals.GetAt(entry->signalIndex);
            SReading reading;
            // An entry without a readable signal keeps its old values and sends nothing.
            if (!signal || !ReadSlot(*signal, reading))
                continue;
            const uint32_t tally = reading.tally & 7;
            const bool changed = m_bRefresh || tally != entry->tally || reading.label != entry->label;
            // Stored even if the entry is already queued, so the line sent later carries the
            // latest values. The queued flag keeps an entry from being listed twice.
            entry->tally = tally;
            entry->label = reading.label;
            if (changed && !entry->queued)
            {
                entry->queued = true;
                m_Queue.push_back(entry.get());
            }
        }
    m_bRefresh = false;
}

void CSerial_UMD_VTS::SendChanges(uint32_t)
{
    while (!m_Queue.empty())
    {
        CxxUnit_Entry* entry = m_Queue.front();
        m_Queue.pop_front();
        entry->queued = false;
        Send(DisplayLine(entry->unit->number, entry->display, entry->label, entry->tally));
    }
}

// Addresses a display by a bit, not by its number: display 3 gives 1 << 2 = 4. Unit 2, display 3,
// label CAM and tally 5 give PN=2;IN=4;T1="CAM";Y0=1;Y1=0;Y2=1; and a line end. A number outside 1
// to kMaxDisplay gives mask 0, which keeps the shift in range.
std::string CSerial_UMD_VTS::DisplayLine(int32_t unit, int32_t display, const std::string& label, uint32_t tally)
{
    const uint32_t mask = display >= 1 && display <= kMaxDisplay ? 1u << (display - 1) : 0;
    return "PN=" + std::to_string(unit) + ";IN=" + std::to_string(mask) + ";T1=\"" +
           display_support::BlankCommandCharacters(label) + "\";Y0=" + std::to_string(tally & 1) +
           ";Y1=" + std::to_string((tally >> 1) & 1) + ";Y2=" + std::to_string((tally >> 2) & 1) + ";\r\n";
}

// Without units only the general queries remain; each unit adds its PN selection and three queries
// behind it.
std::string CSerial_UMD_VTS::PollLine(const CxxUnitList& units)
{
    std::string line = "?V;?IN;?TS;?SW;";
    for (const auto& unit : units)
        line += "PN=" + std::to_string(unit->number) + ";?RP;?SR;?SI;";
    return line + "\r\n";
}

// An empty string means refused, either for an unknown control or for a value out of range. For
// unit 1, Load Preset 7 gives PN=1;RP=7; while 100 is refused because the maximum is 99.
std::string CSerial_UMD_VTS::ControlCommand(int32_t unit, uint32_t number, int32_t value)
{
    const vdd::SControl* control = vdd::FindControl(number);
    if (!control || value < 0 || value > control->maximum)
        return {};
    return "PN=" + std::to_string(unit) + ";" + control->code + "=" + std::to_string(value) + ";\r\n";
}

void CSerial_UMD_VTS::Send(const std::string& text)
{
    // The line carries the ANSI form, while the trace gets the text as it was before conversion.
    const std::string bytes = display_support::ToAnsi(text);
    Write(bytes.data(), bytes.size());
    if (IsTraceOn())
        display_support::TraceData(*this, true, "VTS", text, vdd::kSentColour);
}

void CSerial_UMD_VTS::ReceiveByte(uint8_t byte)
{
    // Either character ends a line. After CR LF the second one finds the line empty and is
    // ignored.
    if (byte == '\r' || byte == '\n')
    {
        if (!m_Line.empty())
            HandleLine();
        m_Line.clear();
        return;
    }
    // Bytes beyond kMaxLine are dropped, so an overlong line is handled cut off rather than
    // growing without limit.
    if (byte != 0 && m_Line.size() < kMaxLine)
        m_Line += static_cast<char>(byte);
}

void CSerial_UMD_VTS::HandleLine()
{
    if (!IsTraceOn())
        return;
    const std::string line = display_support::FromAnsi(m_Line);
    display_support::TraceData(*this, false, "VTS", line, vdd::kReceivedColour);
    // Items end at ";" outside double quotes.
    std::string item;
    bool quoted = false;
    // Traces the current item and empties it, split at its first equals sign. In T1="A;B";Y0=1 the
    // quoted semicolon does not split, which leaves the items T1="A;B" and Y0=1.
    const auto flush = [&] {
        if (item.empty())
            return;
        const size_t equals = item.find('=');
        if (equals == std::string::npos)
            TraceHighlighted("--?: %s\v", item.c_str());
        else
            TraceHighlighted("---: %s = %s\v", item.substr(0, equals).c_str(), item.substr(equals + 1).c_str());
        item.clear();
    };
    for (const char c : line)
    {
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted)
            flush();
        else
            item += c;
    }
    // Covers a last item that no semicolon ends.
    flush();
}

bool CSerial_UMD_VTS::HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response)
{
    if (DeferRequest(*this, holder, element))
        return false;
    // With unit 1 alone its controls sit directly at the top level; otherwise a request first
    // lists the unit nodes and then addresses one by its number.
    if (m_bSingleUnit)
    {
        if (CxxUnit* unit = FindUnit(1))
            AnswerUnit(*unit, element, response);
        return true;
    }
    for (const auto& child : element.GetChildList())
    {
        if (reflect_request::IsDirectoryRequest(*child))
        {
            for (const auto& unit : m_Units)
            {
                auto* node = new CGlow_Node(static_cast<uint32_t>(unit->number));
                node->AddIdentifier("Unit " + std::to_string(unit->number));
                response.AddChild(node);
            }
        }
        else if (child->GetTagClass() == kEmberClassContext && child->IsContainer())
        {
            CxxUnit* unit = FindUnit(static_cast<int32_t>(child->GetTagNumber()));
            if (!unit)
                continue;
            auto node = std::make_unique<CGlow_Node>(child->GetTagNumber());
            AnswerUnit(*unit, *child, *node);
            // A request that only sets a value adds no children, so its empty node is dropped
            // instead of being returned.
            if (node->HasChildren())
                response.AddChild(node.release());
        }
    }
    return true;
}

// Serves both layouts; the caller decides whether the answer is the top level or a unit's node.
// Private values for numbers that are not in kControls are ignored without a trace.
void CSerial_UMD_VTS::AnswerUnit(CxxUnit& unit, const CEmber_Node& request, CEmber_Container& answer)
{
    for (const auto& child : request.GetChildList())
    {
        uint32_t number = 0;
        int32_t value = 0;
        if (reflect_request::IsDirectoryRequest(*child))
            vdd::AddControls(answer);
        else if (reflect_request::GetPrivateValue(*child, number, value) && vdd::FindControl(number))
        {
            const std::string command = ControlCommand(unit.number, number, value);
            // The number is known at this point, so an empty command can only mean a value outside
            // the range, and the lookup for the description cannot return null.
            if (command.empty())
                TracePlain("\v%s > VTS: value %d of \"%s\" of unit %d is outside its range; not sent\v",
                           display_support::ItemName(*this).c_str(), value, vdd::FindControl(number)->description,
                           unit.number);
            else
                Send(command);
        }
    }
}
