// The service console's reports on the configuration and the engine: source chains ("path"),
// components and their users ("depends"), the port items and I/O counters ("dump io", "dump io
// reset"), the pending overlapped operations ("dump overlapped"), the notification queues ("dump
// notify"), the attachment scripts in use ("dump das") and the scheduled events ("dump events").
// Each reads the live model under its owners' locks and sends plain text to the console
// connection.
#include "interconnect/service_console_reports.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/item_lifecycle.h"
#include "comm/serial_connection.h"
#include "core/notification_queue.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "interconnect/interconnect_server.h"
#include "model/header.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "panels/model/panel_button.h"

namespace service_console_reports_detail {

/// The text after the command's first `count` characters, blanks removed at its start.
std::string ArgumentAfter(const std::string& line, size_t count)
{
    if (line.size() <= count)
        return {};
    const size_t start = line.find_first_not_of(" \t", count);
    if (start == std::string::npos)
        return {};
    std::string text = line.substr(start);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

/// "S#n" / "T#n": the number after the prefix, when the text is one.
bool ParseNumbered(const std::string& text, char letter, long& number)
{
    if (text.size() < 3 || AsciiLower(text[0]) != AsciiLower(letter) || text[1] != '#')
        return false;
    char* end = nullptr;
    number = std::strtol(text.c_str() + 2, &end, 10);
    return end && *end == '\0' && end != text.c_str() + 2;
}

CmSignal* NumberedSignal(CComponentArray<matrix_element::Signal>& refs, long number)
{
    if (number < 1 || number > refs.GetSize())
        return nullptr;
    return DynamicDowncast<CmSignal>(refs.GetAt(static_cast<int>(number - 1)));
}

/// The signal the argument selects and the report's heading ("info" and "path" form).
CmSignal* SelectSignal(CMatrix& root, const std::string& argument, std::string& heading)
{
    long number = 0;
    if (ParseNumbered(argument, 'S', number))
    {
        CmSignal* signal = NumberedSignal(root.GetSourceRefs(), number);
        heading = signal ? FormatPrintf("\r\nSource:      %ld\r\n             %s\r\n", number,
                                        CmSignal::DecoratedNameOf(signal).c_str())
                         : FormatPrintf("Source: %ld\r\n - Unknown\r\n", number);
        return signal;
    }
    if (ParseNumbered(argument, 'T', number))
    {
        CmSignal* signal = NumberedSignal(root.GetTargetRefs(), number);
        heading = signal ? FormatPrintf("\r\nTarget:      %ld\r\n             %s\r\n", number,
                                        CmSignal::DecoratedNameOf(signal).c_str())
                         : FormatPrintf("Target: %ld - Unknown\r\n", number);
        return signal;
    }
    for (int i = 0; i < root.GetSignals().GetSize(); ++i)
    {
        auto* signal = DynamicDowncast<CmSignal>(root.GetSignals().GetAt(i));
        if (signal && EqualsNoCase(signal->GetName(), argument))
        {
            heading = "\r\nSignal:      " + CmSignal::DecoratedNameOf(signal) + "\r\n";
            return signal;
        }
    }
    heading.clear();
    return nullptr;
}

/// One column of "path": a chain from the signal through `next`, "{ Loop }" once a signal
/// comes a second time.
std::vector<std::string> Chain(CmSignal* start, CmSignal* (*next)(CmSignal*))
{
    std::vector<std::string> cells;
    std::set<CmSignal*> visited;
    for (CmSignal* signal = start; signal; signal = next(signal))
    {
        if (!visited.insert(signal).second)
        {
            cells.push_back("{ Loop }");
            break;
        }
        cells.push_back(CmSignal::DecoratedNameOf(signal));
    }
    return cells;
}

std::string LowerCase(std::string text)
{
    for (char& c : text)
        c = AsciiLower(c);
    return text;
}

/// Replaces `from` by `to` until none is left.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from))
        text.replace(at, from.size(), to);
}

/// One item's line of "dump io"; with `reset` its counters and tick times go back to 0.
std::string IoLine(CSerial_AdminItem& item, bool reset)
{
    const uint32_t id = CSerial_Connection::TraceId(&item);
    CSerial_Connection* transport = item.GetTransport();
    if (!transport)
        return FormatPrintf(" %08x %-40.40s - Unknown status\r\n", id, item.GetDisplayName().c_str());
    const int32_t writes = transport->GetOutstandingWrites();
    const int32_t reads = transport->GetOutstandingReads();
    const int32_t other = std::max(0, transport->GetOutstandingCount() - writes - reads);
    std::string line = FormatPrintf(" %08x %-40.40s - W:%d, R:%d, O:%d, +W/R: %6u/%6u, iTmax: %ums / %dms\r\n", id,
                                    item.GetDisplayName().c_str(), writes, reads, other,
                                    transport->GetCompletedWrites(), transport->GetCompletedReads(),
                                    item.GetLongestTick(), item.GetAverageTick() / 10);
    if (reset)
        item.ResetIoFigures();
    return line;
}

}  // namespace service_console_reports_detail

namespace service_console_reports {

namespace scr = service_console_reports_detail;

void Path(CSerial_InterconnectServer& item, const std::string& line)
{
    item.HoldConsoleFor(CSerial_InterconnectServer::kReportDeadlineMs);
    CDocRef document;
    if (!document.IsValid())
        return;
    std::string text;
    CmSignal* signal = scr::SelectSignal(document->GetMatrix(), scr::ArgumentAfter(line, 5), text);
    if (signal)
    {
        const std::vector<std::string> columns[3] = {
            scr::Chain(signal, [](CmSignal* s) { return s->GetSource(); }),
            scr::Chain(signal, [](CmSignal* s) { return s->GetUpstreamSource(); }),
            scr::Chain(signal, [](CmSignal* s) { return s->GetOriginSource(false); }),
        };
        text += "\r\n" + FormatPrintf("     %-32.32s %-50.50s %-32.32s \r\n\r\n", "Physical", "Primary", "Effective");
        const size_t rows = std::max({columns[0].size(), columns[1].size(), columns[2].size()});
        auto cell = [&](int column, size_t row) {
            return row < columns[column].size() ? columns[column][row].c_str() : "";
        };
        for (size_t row = 0; row < rows; ++row)
            text += FormatPrintf("%3d  %-32.32s %-50.50s %-32.32s\r\n", static_cast<int>(row), cell(0, row),
                                 cell(1, row), cell(2, row));
    }
    text += "\r\n";
    item.SendText(text);
}

void Depends(CSerial_InterconnectServer& item, const std::string& line)
{
    item.HoldConsoleFor(CSerial_InterconnectServer::kReportDeadlineMs);
    const std::string argument = CollapseBlanks(scr::ArgumentAfter(line, 7));
    const size_t blank = argument.find(' ');
    const std::string type = CollapseBlanks(argument.substr(0, blank));
    const std::string name = blank == std::string::npos ? std::string() : CollapseBlanks(argument.substr(blank + 1));
    if (type.empty() || name.empty())
    {
        item.SendText("\r\n - Usage: depends <type | *> <name | *>\r\n\r\n");
        return;
    }
    CDocRef document;
    if (!document.IsValid())
        return;
    const std::string wanted = scr::LowerCase(name);
    for (CMatrix_Component* component : document->GetMatrix().CollectRegisteredComponents())
    {
        if (DynamicDowncast<CmSignal_State>(component) || DynamicDowncast<CMatrix_Header>(component))
            continue;
        const std::string typeName = component->GetTypeName();
        const std::string displayName = component->GetDisplayName();
        if (type != "*" && !EqualsNoCase(typeName, type))
            continue;
        if (name != "*" && scr::LowerCase(displayName).find(wanted) == std::string::npos)
            continue;
        std::string text = "\r\n - " + typeName + ": " + displayName + "\r\n";
        for (CComponent* user : component->GetReferrerSnapshot())
        {
            auto* referrer = DynamicDowncast<CMatrix_Component>(user);
            if (referrer && !DynamicDowncast<CmSignal_State>(referrer))
                text += "   - " + CMatrix_Component::Describe(referrer) + "\r\n";
        }
        text += "\r\n";
        item.SendText(text);
    }
}

void DumpIo(CSerial_InterconnectServer& item, const std::string& line)
{
    const bool reset = line.size() >= 13 && EqualsNoCase(line.substr(0, 13), "dump io reset");
    const CSerial_Admin::STimerPassMaxima maxima = CSerial_Admin::GetTimerPassMaxima();
    item.SendText(FormatPrintf("\r\nTimers:\r\n tMax Protocol: %u\r\n tMax Notify:   %u\r\n\r\n", maxima.protocol,
                               maxima.notify));
    static constexpr const char* kHeadings[] = {"Activating", "Active", "Terminiate", "Terminiating", "Terminiated"};
    for (int32_t state = CSerial_AdminItem::eLifecycle_PendingActivation;
         state <= CSerial_AdminItem::eLifecycle_Detached; ++state)
    {
        // The lines are gathered under the lifecycle lock and sent after it: sending takes this
        // connection's own locks, which never nest inside the lifecycle lock.
        std::vector<std::string> lines;
        CSerial_Admin::ForEachItemInState(state, [&](CSerial_AdminItem& listed) {
            lines.push_back(scr::IoLine(listed, reset));
        });
        if (lines.empty())
            continue;
        item.SendText(FormatPrintf("\r\n%s (%zu):\r\n", kHeadings[state - 2], lines.size()));
        for (const std::string& text : lines)
            item.SendText(text);
    }
    const SOverlappedStatistics counts = CSerial_Overlapped::GetStatistics();
    item.SendText(FormatPrintf("\r\nOverview:\r\n Free:      %d\r\n Pending:   %d\r\n Reads:     %d\r\n"
                               " Writes:    %d\r\n Accepts:   %d\r\n Connects:  %d\r\n Other:     %d\r\n"
                               " Unknown:   %d\r\n Allocated: %d\r\n Pen.Timer: %d\r\n\r\n",
                               counts.free, counts.inUse, counts.outstandingRead, counts.outstandingWrite,
                               counts.outstandingAccept, counts.outstandingConnect, counts.outstandingOther,
                               counts.outstandingUnknown, counts.existing, counts.outstandingTimer));
}

void DumpOverlapped(CSerial_InterconnectServer& item, const std::string&)
{
    item.SendText("\r\nPending Overlapped:\r\n" + CSerial_Overlapped::DumpAll());
}

void DumpNotify(CSerial_InterconnectServer& item, const std::string&)
{
    item.SendText(CNotificationQueue::DumpNotificationQueues());
}

void DumpAttachmentScripts(CSerial_InterconnectServer& item, const std::string&)
{
    item.SendText("processing...\r\n");
    CDocRef document;
    if (!document.IsValid())
        return;
    std::map<std::string, std::vector<CMatrix_Component*>> usages;
    for (CMatrix_Component* component : document->GetMatrix().CollectRegisteredComponents())
    {
        auto* script = dynamic_cast<IDynamicAttachmentScript*>(component);
        if (!script || script->GetScriptText().empty())
            continue;
        std::string text = script->GetScriptText();
        std::replace(text.begin(), text.end(), '\r', '\n');
        std::replace(text.begin(), text.end(), '\t', ' ');
        scr::ReplaceAll(text, "\n\n", "\n");
        scr::ReplaceAll(text, "  ", " ");
        usages[scr::LowerCase(text)].push_back(component);
    }
    std::string report;
    for (const auto& [text, users] : usages)
    {
        std::string shown;
        for (char c : text)
            shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
        report += "\r\n-----------------------------\r\n\r\n" + shown + "\r\n\r\n- used by:\r\n";
        for (CMatrix_Component* user : users)
            report += "  " + CMatrix_Component::Describe(user) + "\r\n";
    }
    item.SendText(report);
}

void DumpEvents(CSerial_InterconnectServer& item, const std::string&)
{
    item.SendText("Dump Events, see CommTrace for result.\r\n");
    // Scheduled events are not kept by this build: the list between the marks is empty.
    TraceText("\v--begin----------\v", 'G');
    TraceText("\v--end------------\v", 'G');
}

}  // namespace service_console_reports
