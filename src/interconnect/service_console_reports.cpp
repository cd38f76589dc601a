// The service console's reports on the configuration and the engine: one signal's routing,
// tally and tag state ("info", "info ex", "tags"), the tie-lines between layers ("tielines"),
// source chains ("path"),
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
#include "core/cx_time.h"
#include "core/notification_queue.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "interconnect/interconnect_server.h"
#include "model/header.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_state.h"
#include "model/vbit_information.h"
#include "panels/model/panel_button.h"

namespace service_console_reports_detail {

/// The text after the command's first `count` characters, blanks removed at its start.
std::string ArgumentAfter(const std::string& line, size_t count)
{
    // A line no longer than the command has no argument. The search below starts at count, so that
    // index has to lie inside the line.
    if (line.size() <= count)
        return {};
    const size_t start = line.find_first_not_of(" \t", count);
    if (start == std::string::npos)
        return {};
    std::string text = line.substr(start);
    // Cuts a carriage return and blanks left at the end of the typed line, since names are
    // compared in full: "info S#3 \r" with count 5 gives "S#3".
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

/// "S#n" / "T#n": the number after the prefix, when the text is one.
bool ParseNumbered(const std::string& text, char letter, long& number)
{
    // Three characters are the least that can hold the letter, the # and one digit. The letter is
    // compared without regard to case, so "s#7" works too.
    if (text.size() < 3 || AsciiLower(text[0]) != AsciiLower(letter) || text[1] != '#')
        return false;
    char* end = nullptr;
    number = std::strtol(text.c_str() + 2, &end, 10);
    // The number must reach the end of the text: "S#12" gives 12, while "S#12a" is refused and
    // later looked up as a name. The out parameter is written even on refusal, so callers may use
    // it only after true.
    return end && *end == '\0' && end != text.c_str() + 2;
}

// Turns the 1-based number of the console into an array index: with 40 references, 40 reads index
// 39, and 0 or 41 give null. The range is tested on the long before the cast, so a huge number
// cannot wrap into a valid index.
CmSignal* NumberedSignal(CComponentArray<matrix_element::Signal>& refs, long number)
{
    if (number < 1 || number > refs.GetSize())
        return nullptr;
    return DynamicDowncast<CmSignal>(refs.GetAt(static_cast<int>(number - 1)));
}

/// The signal the argument selects and the report's heading: the "info" and "path" form, or
/// with `tagsForm` the "tags" form (its labels padded to 16 columns).
CmSignal* SelectSignal(CMatrix& root, const std::string& argument, std::string& heading, bool tagsForm = false)
{
    // "Source:" and "Target:" have seven characters; six blanks bring the value to column 13,
    // under which the name on the next line is set, and nine bring it to column 16.
    const char* pad = tagsForm ? "         " : "      ";
    long number = 0;
    if (ParseNumbered(argument, 'S', number))
    {
        // The heading is set for an unknown number too, so the caller still has something to send
        // when null comes back.
        CmSignal* signal = NumberedSignal(root.GetSourceRefs(), number);
        heading = signal ? FormatPrintf("\r\nSource:%s%ld\r\n             %s\r\n", pad, number,
                                        CmSignal::DecoratedNameOf(signal).c_str())
                         : FormatPrintf("Source: %ld\r\n - Unknown\r\n", number);
        return signal;
    }
    if (ParseNumbered(argument, 'T', number))
    {
        CmSignal* signal = NumberedSignal(root.GetTargetRefs(), number);
        heading = signal ? FormatPrintf("\r\nTarget:%s%ld\r\n             %s\r\n", pad, number,
                                        CmSignal::DecoratedNameOf(signal).c_str())
                         : FormatPrintf("Target: %ld - Unknown\r\n", number);
        return signal;
    }
    // Reached when the argument has neither numbered form. The whole name must match, without
    // regard to case, and the first signal in array order wins. A signal that is itself named like
    // "S#3" can't be selected by its name, since that text is taken as a number.
    for (int i = 0; i < root.GetSignals().GetSize(); ++i)
    {
        auto* signal = DynamicDowncast<CmSignal>(root.GetSignals().GetAt(i));
        if (signal && EqualsNoCase(signal->GetName(), argument))
        {
            heading = std::string("\r\nSignal:") + pad + CmSignal::DecoratedNameOf(signal) + "\r\n";
            return signal;
        }
    }
    // An unknown name leaves no heading, so the reports answer it with a bare line end.
    heading.clear();
    return nullptr;
}

/// One column of "path": a chain from the signal through `next`, "{ Loop }" once a signal
/// comes a second time.
std::vector<std::string> Chain(CmSignal* start, CmSignal* (*next)(CmSignal*))
{
    std::vector<std::string> cells;
    std::set<CmSignal*> visited;
    // Ends at a null link or at the first signal met again. A fed by B fed by A gives the cells A,
    // B and "{ Loop }"; without the visited set such a ring would keep the command running and
    // fill memory.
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

// Works on its own copy, so the caller's text keeps its case for display. Both sides of a
// comparison have to pass through here.
std::string LowerCase(std::string text)
{
    for (char& c : text)
        c = AsciiLower(c);
    return text;
}

/// Replaces `from` by `to` until none is left.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // Each search starts again at the front, so a run shrinks step by step: four blanks become
    // three, two and then one when two are replaced by one. The loop ends only if `from` is not
    // empty and `to` does not contain it.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from))
        text.replace(at, from.size(), to);
}

/// One item's line of "dump io"; with `reset` its counters and tick times go back to 0.
std::string IoLine(CSerial_AdminItem& item, bool reset)
{
    const uint32_t id = CSerial_Connection::TraceId(&item);
    CSerial_Connection* transport = item.GetTransport();
    // Without a transport there are no counters to show, and the function returns before the reset
    // below.
    if (!transport)
        return FormatPrintf(" %08x %-40.40s - Unknown status\r\n", id, item.GetDisplayName().c_str());
    const int32_t writes = transport->GetOutstandingWrites();
    const int32_t reads = transport->GetOutstandingReads();
    // The total and its two parts are read one after the other while transfers go on, so they need
    // not fit together. With 2 writes, 2 reads and a total of 3 the rest would be -1; it is shown
    // as 0.
    const int32_t other = std::max(0, transport->GetOutstandingCount() - writes - reads);
    // The average tick is divided by ten as an integer, so a stored 25 is shown as 2 ms.
    std::string line = FormatPrintf(" %08x %-40.40s - W:%d, R:%d, O:%d, +W/R: %6u/%6u, iTmax: %ums / %dms\r\n", id,
                                    item.GetDisplayName().c_str(), writes, reads, other,
                                    transport->GetCompletedWrites(), transport->GetCompletedReads(),
                                    item.GetLongestTick(), item.GetAverageTick() / 10);
    // Done after the line is formatted, so the report still shows the figures that are being
    // cleared.
    if (reset)
        item.ResetIoFigures();
    return line;
}

/// Columns a text takes on a console (code points).
size_t ShownWidth(const std::string& text)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The two bytes C3 A9 of
    // an accented e therefore count as one column, where size() would give two.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

/// A requester as the reports name it: the component text of a configuration component, the
/// run-time class of any other, "-" for none.
std::string RequesterText(CMatrix_Component* requester)
{
    if (!requester)
        return "-";
    // Having a matrix is what marks a component as part of the configuration here.
    if (requester->GetMatrix())
        return CMatrix_Component::Describe(requester);
    return requester->GetRuntimeClass()->m_lpszClassName;
}

/// The targets one level of the signal feeds (physical: fed by it as their source; primary:
/// as their upstream source).
std::vector<CmSignal*> FedTargets(CmSignal* signal, bool primary)
{
    std::vector<CmSignal*> targets;
    // A null member and a state without a signal are left out, so the result can be shorter than
    // the list it is read from.
    for (CmSignal_State* member : signal->GetState()->GetFedByList(primary))
        if (CmSignal* target = member ? member->GetSignal() : nullptr)
            targets.push_back(target);
    return targets;
}

/// The "Targets Physical" or "Targets Primary" list of "info".
std::string FedTargetList(const std::vector<CmSignal*>& targets, bool primary)
{
    std::string text = primary ? "\r\nTargets Primary:                       Tally:\r\n\r\n"
                               : "\r\nTargets Physical:                      Tally:\r\n\r\n";
    // The name is padded and cut to 26 bytes to keep the tally column in place.
    for (CmSignal* target : targets)
        text += FormatPrintf("            %-26.26s %08x\r\n", CmSignal::DecoratedNameOf(target).c_str(),
                             target->GetFedTally());
    if (targets.empty())
        text += "            none\r\n";
    return text;
}

/// The "Tags" part of "info": the target's static and inherited sets, the source's layer infos.
std::string InfoTags(CMatrix& root, CmSignal* signal)
{
    std::string text = "\r\nTags:\r\n";
    if (signal->IsTarget())
    {
        // The sets are worked out anew before they are read, so the report shows current tags;
        // this also means that "info" touches the signal's tag state and is more than a plain
        // read.
        signal->RecalculateTags();
        const CmPoolTagSet own = signal->GetOwnTags();
        const CmPoolTagSet inherited = CmPoolTagSet::FromWords(signal->GetEffectiveLayerFlags());
        text += "                     Groups           Tags\r\n";
        text += FormatPrintf(" Target Static:      %016" PRIx64 " %016" PRIx64 " -> %s\r\n", own.groups, own.tags,
                             own.FormatTags(&root).c_str());
        text += FormatPrintf(" Target Inheritied:  %016" PRIx64 " %016" PRIx64 " -> %s\r\n", inherited.groups,
                             inherited.tags, inherited.FormatTags(&root).c_str());
    }
    // A signal can be target and source at once and then gets both blocks, with a blank line
    // between them.
    if (signal->IsSource())
    {
        if (signal->IsTarget())
            text += "\r\n";
        text += "                     Groups           Tags             Mask               Layer\r\n";
        for (const auto& slot : signal->GetLayerInfos())
        {
            CmSignal_LayerInfo* info = slot.Get();
            CmLayer* layer = info ? info->GetLayer() : nullptr;
            // Slots without an info, or whose info has no layer, produce no lines.
            if (!layer)
                continue;
            const CmPoolTagSet flags = info->GetFlags();
            const CmPoolTagSet modified = info->GetTagOverride();
            const CmPoolTagSet effective = info->GetEffectiveFlags();
            const std::string& name = layer->GetName();
            // The layer name is printed on the first of three lines; the other two get as many
            // blanks, so that their arrows stand below the first. Counting bytes would push them
            // too far right for names outside ASCII.
            const std::string blanks(ShownWidth(name), ' ');
            text += FormatPrintf(" Source Static:      %016" PRIx64 " %016" PRIx64 " %016" PRIx64 " - %s -> %s\r\n",
                                 flags.groups, flags.tags, flags.mask, name.c_str(), flags.FormatTags(&root).c_str());
            text += FormatPrintf("        Modified:    %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "   %s -> %s\r\n",
                                 modified.groups, modified.tags, modified.mask, blanks.c_str(),
                                 modified.FormatTags(&root).c_str());
            // The effective set is printed without a mask, and the blanks fill that column.
            text += FormatPrintf("        Effective:   %016" PRIx64 " %016" PRIx64 "                    %s -> %s\r\n",
                                 effective.groups, effective.tags, blanks.c_str(), effective.FormatTags(&root).c_str());
        }
    }
    return text;
}

/// "info" and "info ex" of one signal, without the heading and the final line end.
std::string InfoBody(CMatrix& root, CmSignal* signal, bool extended)
{
    CmSignal_State* state = signal->GetState();
    std::string text;
    // The RSN, and the connect set further down, belong to "info ex" alone.
    if (extended)
        text += FormatPrintf("RSN:         %016" PRIx64 "\r\n", signal->GetRsn().GetValue());

    text += "\r\nLayers:\r\n\r\n";
    if (const std::string layers = signal->GetSourceLayerNames(); !layers.empty())
        text += " Source:     " + layers + "\r\n";
    if (CmLayer* home = signal->GetLayer())
        text += " Target:     " + home->GetDisplayName() + "\r\n";

    text += "\r\nSources:\r\n\r\n";
    // The physical source goes with the report time and the primary source with the request time.
    // The effective source below has no time of its own.
    text += FormatPrintf(" Physical:   %s %s\r\n", FormatDateTime(state->GetReportTime()).c_str(),
                         CmSignal::DecoratedNameOf(signal->GetSource()).c_str());
    text += FormatPrintf(" Primary:    %s %s\r\n", FormatDateTime(state->GetRequestTime()).c_str(),
                         CmSignal::DecoratedNameOf(signal->GetUpstreamSource()).c_str());
    text += FormatPrintf(" Effective:  %s\r\n", CmSignal::DecoratedNameOf(signal->GetOriginSource(false)).c_str());
    // Read once, so that the printed time and the expiry test use the same value even if the
    // request changes meanwhile. A deadline equal to the current time already counts as expired.
    const uint64_t deadline = state->GetPendingDeadline();
    text += FormatPrintf(" Pending:    %s %s by %s%s\r\n", FormatDateTime(deadline).c_str(),
                         CmSignal::DecoratedNameOf(state->GetRequestedSource()).c_str(),
                         RequesterText(state->GetPendingRequester()).c_str(),
                         deadline > CxTime::GetCurrentTime() ? "" : " - expired");
    if (extended)
        for (const SSignalConnect& entry : state->GetConnectSet())
            text += FormatPrintf("  -          %s - %s = %s\r\n", FormatDateTime(entry.time).c_str(),
                                 CmSignal::DecoratedNameOf(entry.pSource).c_str(),
                                 CmSignal::DecoratedNameOf(entry.pVia).c_str());

    // Both lists are gathered once and used for the text and for the counters below, so the counts
    // agree with the lines shown.
    const std::vector<CmSignal*> physical = FedTargets(signal, false);
    const std::vector<CmSignal*> primary = FedTargets(signal, true);
    text += FedTargetList(physical, false);
    text += FedTargetList(primary, true);

    text += "\r\nCounters:\r\n\r\n";
    text += FormatPrintf("Physical:   %zu\r\nPrimary:    %zu\r\n", physical.size(), primary.size());
    // Holds and pool users are printed as two numbers and not added up.
    text += FormatPrintf("Usage:      %u + %u\r\n", state->GetHoldCount(), state->GetPoolUserCount());

    // A bit is 1 where the signal's feedback mask and the system tally flags agree. With mask 5
    // and flags 3 the exclusive or gives 6, and the inversion FFFFFFF9.
    const uint32_t feedback = ~(signal->GetFeedbackMask() ^ static_cast<uint32_t>(root.GetSystemTallyFlags()));
    text += "\r\nTally:\r\n            Signals  Enable   Static   GPIs     Effect   Feedback\r\n";
    // Dashes fill the columns that have no figure for this direction: static for the target,
    // enable and feedback for the source. The GPI and effect getters take true for the target side
    // and false for the source side.
    text += FormatPrintf(" Target:    %08x %08x -------- %08x %08x %08x\r\n", signal->GetTargetSignalsTally(),
                         signal->GetTallyEnable(), signal->GetGpiTally(true), signal->GetEffectTally(true), feedback);
    text += FormatPrintf(" Source:    %08x -------- %08x %08x %08x --------\r\n", signal->GetSourceSignalsTally(),
                         signal->GetStaticTally(), signal->GetGpiTally(false), signal->GetEffectTally(false));

    text += "\r\n VBits:     ";
    bool anyVBit = false;
    CComponentPointerArray<CMatrix_Component>& vBits = signal->GetVBitAssignments();
    // The slot index is also the tally type, which is how the name is found; an empty slot is
    // skipped without moving the later ones to another name.
    for (int slot = 0; slot < vBits.GetSize(); ++slot)
    {
        auto* vBit = DynamicDowncast<CMatrix_VBitInformation>(vBits.GetAt(slot));
        if (!vBit)
            continue;
        // The flag picks the format, so the comma stands between entries and not before the first.
        // It also decides between a line end and "none" after the loop.
        text += FormatPrintf(anyVBit ? ", %s = %u" : "%s = %u", root.GetTallyTypeName(slot, true).c_str(),
                             vBit->GetNumber());
        anyVBit = true;
    }
    text += anyVBit ? "\r\n" : "none\r\n";

    text += InfoTags(root, signal);
    return text;
}

/// A pool-handle text of "tags": without the group marks.
std::string TagsText(CMatrix& root, const CmPoolTagSet& set)
{
    // Replacing the mark by nothing shortens the text each time, so the replacement comes to an
    // end.
    std::string text = set.FormatTags(&root);
    ReplaceAll(text, "\u2302", "");
    return text;
}

/// "tags" of one signal, without the heading and the final line end.
std::string TagsBody(CMatrix& root, CmSignal* signal)
{
    std::string text = "\r\nTags:\r\n\r\n";
    // The required tags and groups belong to the signal's role as a target, so a signal without a
    // home layer goes straight to its source layers.
    if (CmLayer* home = signal->GetLayer())
    {
        CmPoolTagSet required;
        required.tags = signal->GetEffectiveTags();
        required.groups = signal->GetEffectiveGroups();
        text += " Target:        " + home->GetDisplayName() + "\r\n";
        text += "   Required:    " + TagsText(root, required) + "\r\n\r\n";
    }
    for (const auto& slot : signal->GetLayerInfos())
    {
        CmSignal_LayerInfo* info = slot.Get();
        // Source layers without an active link are left out here, whereas "info" lists every one
        // that has a layer.
        if (!info || !info->HasActiveLink())
            continue;
        text += " Source:        " + info->GetLayer()->GetDisplayName() + "\r\n";
        text += "   Static:      " + TagsText(root, info->GetFlags()) + "\r\n";
        text += "   Effective:   " + TagsText(root, info->GetEffectiveFlags()) + "\r\n\r\n";
    }
    // The widths are the same as in the rows below; changing one format means changing all three.
    text += FormatPrintf("     %-32.32s %-20.20s %s\r\n\r\n", "Primary", "Target Layer", "Effective Source Tag");
    std::set<CmSignal*> visited;
    int step = 0;
    // Follows the primary chain upwards from the signal itself, which is step 0. If A leads to B
    // and B back to A, the rows are 0 for A, 1 for B and 2 for "{ Loop }".
    for (CmSignal* link = signal; link; link = link->GetUpstreamSource(), ++step)
    {
        if (!visited.insert(link).second)
        {
            text += FormatPrintf("%3d  %-32.32s %-20.20s %s\r\n", step, "{ Loop }", "", "");
            break;
        }
        CmLayer* home = link->GetLayer();
        // A link without a home layer keeps its row and shows an empty column.
        text += FormatPrintf("%3d  %-32.32s %-20.20s %s\r\n", step, CmSignal::DecoratedNameOf(link).c_str(),
                             home ? home->GetDisplayName().c_str() : "",
                             TagsText(root, CmPoolTagSet::FromWords(link->GetEffectiveLayerFlags())).c_str());
    }
    return text;
}

/// One tie-line's line of "tielines": used while it holds pool reservations.
std::string TielineLine(CmSignal* tieLine)
{
    CmSignal_State* state = tieLine->GetState();
    // This is the raw size of the list, without the filter of FedTargets, so null entries would be
    // counted too.
    const size_t physical = state->GetFedByList(false).size();
    if (state->HasHolds())
        return FormatPrintf("         * Used - %s - Phys: %zu, Usage: %u\r\n", CmSignal::DecoratedNameOf(tieLine).c_str(),
                            physical, state->GetHoldCount());
    return FormatPrintf("         - Free - %s - Phys: %zu\r\n", CmSignal::DecoratedNameOf(tieLine).c_str(), physical);
}

}  // namespace service_console_reports_detail

namespace service_console_reports {

namespace scr = service_console_reports_detail;

// Serves both "info " and "info ex ". SelectSignal writes the heading into the text, and the body
// is added only when a signal was found. Without an open document the command ends with no reply.
void Info(CSerial_InterconnectServer& item, const std::string& line)
{
    item.HoldConsoleFor(CSerial_InterconnectServer::kReportDeadlineMs);
    CDocRef document;
    if (!document.IsValid())
        return;
    // The line itself decides the form, and with it the argument's offset, 8 or 5. A signal whose
    // name begins with "ex " is therefore out of reach for the plain form by name and has to be
    // given by number.
    const bool extended = line.size() >= 8 && EqualsNoCase(line.substr(0, 8), "info ex ");
    CMatrix& root = document->GetMatrix();
    std::string text;
    if (CmSignal* signal = scr::SelectSignal(root, scr::ArgumentAfter(line, extended ? 8 : 5), text))
        text += scr::InfoBody(root, signal, extended);
    text += "\r\n";
    item.SendText(text);
}

void Tags(CSerial_InterconnectServer& item, const std::string& line)
{
    item.HoldConsoleFor(CSerial_InterconnectServer::kReportDeadlineMs);
    CDocRef document;
    if (!document.IsValid())
        return;
    CMatrix& root = document->GetMatrix();
    std::string text;
    // Asks for the wider heading, whose values stand in the same column as the layer names of the
    // body.
    if (CmSignal* signal = scr::SelectSignal(root, scr::ArgumentAfter(line, 5), text, true))
        text += scr::TagsBody(root, signal);
    text += "\r\n";
    item.SendText(text);
}

// Tests each layer against all layers, itself included, and sends the report piece by piece. The
// outer layer is the one the tie-lines lead into, the inner one the layer they come from.
void Tielines(CSerial_InterconnectServer& item, const std::string&)
{
    CDocRef document;
    if (!document.IsValid())
        return;
    CMatrix& root = document->GetMatrix();
    std::vector<CmLayer*> layers;
    // The layers are collected once, so both loops run over the same list and need no null test.
    for (int i = 0; i < root.GetLayers().GetSize(); ++i)
        if (auto* layer = DynamicDowncast<CmLayer>(root.GetLayers().GetAt(i)))
            layers.push_back(layer);
    item.SendText("\r\nTie-Lines:\r\n");
    for (CmLayer* layer : layers)
    {
        item.SendText("\r\n  Layer: " + CMatrix_Component::Describe(layer) + "\r\n\r\n");
        bool any = false;
        for (CmLayer* from : layers)
        {
            // A pair outside the layer mask is not mentioned at all; a layer with no such pair
            // gets "none".
            if (!layer->IsInLayerMask(from))
                continue;
            any = true;
            const CMatrix_LayerTielineInfo* info = layer->PeekTielineInfo(from->GetIndex());
            const int32_t count = info ? info->GetTielineCount() : 0;
            // The mask allows the pair but no tie-line count is kept for it, or the count is 0, so
            // the connection is reported as indirect and the search through the tie-lines is
            // spared.
            if (count == 0)
            {
                item.SendText(FormatPrintf("       n Tie-Lines from \"%s\" - Indirect\r\n", from->GetName().c_str()));
                continue;
            }
            item.SendText(FormatPrintf("   %5d Tie-Lines from \"%s\"\r\n", count, from->GetName().c_str()));
            for (CMatrix_Component* component : root.GetTieLineSignals())
            {
                auto* tieLine = DynamicDowncast<CmSignal>(component);
                // A tie-line belongs to the pair when it is a target on the inner layer and has a
                // layer info, as a source, for the outer one. The count above comes from the
                // layer's own record and not from this search.
                if (tieLine && tieLine->GetLayer() == from && tieLine->GetLayerInfo(layer))
                    item.SendText(scr::TielineLine(tieLine));
            }
        }
        if (!any)
            item.SendText("         none\r\n");
    }
}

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
        // The lambdas capture nothing, which lets them convert to the plain function pointer that
        // Chain takes. Each column starts with the selected signal, so row 0 is the same in all
        // three.
        const std::vector<std::string> columns[3] = {
            scr::Chain(signal, [](CmSignal* s) { return s->GetSource(); }),
            scr::Chain(signal, [](CmSignal* s) { return s->GetUpstreamSource(); }),
            scr::Chain(signal, [](CmSignal* s) { return s->GetOriginSource(false); }),
        };
        text += "\r\n" + FormatPrintf("     %-32.32s %-50.50s %-32.32s \r\n\r\n", "Physical", "Primary", "Effective");
        // The longest chain sets the number of rows: with 2, 4 and 3 cells there are four, and the
        // last one is filled in the middle column alone.
        const size_t rows = std::max({columns[0].size(), columns[1].size(), columns[2].size()});
        auto cell = [&](int column, size_t row) {
            // The pointer refers to a string inside `columns`, which must stay unchanged until the
            // row is formatted.
            return row < columns[column].size() ? columns[column][row].c_str() : "";
        };
        for (size_t row = 0; row < rows; ++row)
            text += FormatPrintf("%3d  %-32.32s %-50.50s %-32.32s\r\n", static_cast<int>(row), cell(0, row),
                                 cell(1, row), cell(2, row));
    }
    text += "\r\n";
    item.SendText(text);
}

// Lists the components that match a type and a name, each with the components that refer to it.
// When nothing matches, no reply is sent.
void Depends(CSerial_InterconnectServer& item, const std::string& line)
{
    item.HoldConsoleFor(CSerial_InterconnectServer::kReportDeadlineMs);
    const std::string argument = CollapseBlanks(scr::ArgumentAfter(line, 7));
    // The first blank separates type and name, so a name may contain blanks but a type may not: "*
    // Studio 1" gives "*" and "Studio 1". Without a blank the name stays empty and the usage line
    // is sent.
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
        // Signal states and headers are not reported as components of their own; states are left
        // out among the users below as well.
        if (DynamicDowncast<CmSignal_State>(component) || DynamicDowncast<CMatrix_Header>(component))
            continue;
        const std::string typeName = component->GetTypeName();
        const std::string displayName = component->GetDisplayName();
        // The type has to match in full, while the name may match in part, both without regard to
        // case.
        if (type != "*" && !EqualsNoCase(typeName, type))
            continue;
        if (name != "*" && scr::LowerCase(displayName).find(wanted) == std::string::npos)
            continue;
        std::string text = "\r\n - " + typeName + ": " + displayName + "\r\n";
        // Works on a snapshot, so a reference added or dropped meanwhile does not disturb the
        // loop.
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
    // Both "dump io" commands come here, and the start of the line tells whether the figures are
    // cleared after being shown.
    const bool reset = line.size() >= 13 && EqualsNoCase(line.substr(0, 13), "dump io reset");
    const CSerial_Admin::STimerPassMaxima maxima = CSerial_Admin::GetTimerPassMaxima();
    item.SendText(FormatPrintf("\r\nTimers:\r\n tMax Protocol: %u\r\n tMax Notify:   %u\r\n\r\n", maxima.protocol,
                               maxima.notify));
    // One heading per lifecycle state in the order of the enumeration. The index is state - 2, so
    // the first state must have the value 2, and state 3 shows "Active". A state added to the
    // range needs an entry here, or the lookup runs past the table.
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
    // These counts cover the overlapped records as a whole and not a single item. Ten placeholders
    // take the ten arguments by position; "Pending" shows inUse and "Allocated" shows existing.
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
    // Sent before the document is opened, so the person gets a sign of life even if there is none
    // and the command ends there.
    item.SendText("processing...\r\n");
    CDocRef document;
    if (!document.IsValid())
        return;
    // The key is the normalised script text, so components with the same script share one entry,
    // and the report comes out sorted by text.
    std::map<std::string, std::vector<CMatrix_Component*>> usages;
    for (CMatrix_Component* component : document->GetMatrix().CollectRegisteredComponents())
    {
        // A cast across to an interface the component may or may not implement; those that don't,
        // and those with an empty script, are skipped.
        auto* script = dynamic_cast<IDynamicAttachmentScript*>(component);
        if (!script || script->GetScriptText().empty())
            continue;
        std::string text = script->GetScriptText();
        // Single characters are unified before runs are collapsed, as the collapsing looks for
        // line feeds and blanks alone. "A\r\n\r\n\tB" becomes "A", four line feeds, a blank and
        // "B", and ends as "a\n b" after lower-casing. Scripts that differ just in case, blank
        // lines or spacing thus count as one.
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
        // The normalised text has bare line feeds, and the console gets a carriage return with
        // each. What is shown is therefore the lower-case form and not a user's own spelling.
        for (char c : text)
            shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
        report += "\r\n-----------------------------\r\n\r\n" + shown + "\r\n\r\n- used by:\r\n";
        for (CMatrix_Component* user : users)
            report += "  " + CMatrix_Component::Describe(user) + "\r\n";
    }
    // With no script in use the report is empty and nothing follows the "processing..." line.
    item.SendText(report);
}

void DumpEvents(CSerial_InterconnectServer& item, const std::string&)
{
    // The console gets this pointer alone; the begin and end marks go to the trace.
    item.SendText("Dump Events, see CommTrace for result.\r\n");
    // Scheduled events are not kept by this build: the list between the marks is empty.
    TraceText("\v--begin----------\v", 'G');
    TraceText("\v--end------------\v", 'G');
}

}  // namespace service_console_reports
