/*
 * Carries out the commands typed on a console connection: each handler takes the connection and
 * the whole line, cuts out its own argument and sends its answer as text. InstallServiceConsole
 * enters the handlers in the interconnect server's command table and hands it IsConsolePeer as the
 * access check. The allowed peers are one list under a mutex, replaced as a whole by
 * SetConsolePeers; it is empty until that is called, so up to then the check refuses everybody.
 * The join and kill handlers answer later from a callback, while the other handlers defined here
 * are done when they return.
 */
#include "interconnect/service_console.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "app/crash_report.h"
#include "comm/panel_bus_lamp_colours.h"
#include "core/precise_clock.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "engine/queued_gpis.h"
#include "interconnect/interconnect_server.h"
#include "interconnect/service_console_reports.h"
#include "interconnect/zone_server.h"
#include "interconnect/zone_services.h"
#include "model/layer.h"
#include "model/matrix.h"

namespace service_console_detail {

constexpr const char* kInvalidParameters = "401; Invalid Parameter(s)\r\n";
constexpr uint64_t kMiniDumpIntervalMs = 60000;

std::mutex g_PeersLock;
std::vector<uint32_t> g_Peers;
// Time of the last dump request that was let through, in ms; 0 means none yet.
std::atomic<uint64_t> g_LastMiniDumpMs{0};


/// The text after the command's `count` characters, blanks removed at both ends.
std::string Argument(const std::string& line, size_t count)
{
    // An empty result means no argument, both for a line that ends with the command and for one
    // with nothing but blanks after it. "join  studio-a " with count 5 gives "studio-a".
    if (line.size() <= count)
        return {};
    const std::string_view rest = std::string_view(line).substr(count);
    const size_t first = rest.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const size_t last = rest.find_last_not_of(" \t");
    return std::string(rest.substr(first, last - first + 1));
}

// --- "x": the lamp colours ------------------------------------------------------------------

void LampColours(CSerial_InterconnectServer& item, const std::string& line)
{
    int index = 0;
    unsigned value = 0;
    // The size test comes first because c_str() + 2 would point past the terminator of a bare "x".
    // Both conversions must succeed: "x 3 1f" sets index 3 to 0x1f, while "x 3" falls through to
    // the list.
    if (line.size() > 2 && std::sscanf(line.c_str() + 2, "%d %x", &index, &value) == 2)
    {
        SetPanelBusLampColour(index, static_cast<uint16_t>(value));  // outside 0..27: answered only
        item.SendText(FormatPrintf("\r\nSet colour %d = %02x\r\n", index, value));
        return;
    }
    std::string text;
    for (int i = 0; i < kPanelBusLampColourCount; ++i)
        text += FormatPrintf("\r\n\t%04x,", GetPanelBusLampColour(i));
    item.SendText(text + "\r\n");
}

// --- "join", "kill", "leave" ----------------------------------------------------------------

void Join(CSerial_InterconnectServer& item, const std::string& line, bool deactivate)
{
    // "join " and "kill " are both five characters long, so one offset serves the two commands.
    const std::string name = Argument(line, 5);
    CZoneRegister* zone = GetZoneRegister();
    if (name.empty() || !zone)
    {
        item.SendText(kInvalidParameters);
        return;
    }
    // Names are resolved off the I/O thread: the answer follows when the resolver is done.
    auto reply = item.LaterReply();
    // Captures by value, because the callback can run after this function has returned and its
    // locals are gone.
    const auto done = [reply, name, deactivate](bool ok) {
        if (!ok)
            reply(kInvalidParameters);
        else
            reply(deactivate ? FormatPrintf("107; Kill %s\r\n", name.c_str()) : FormatPrintf("105; join sent to %s\r\n", name.c_str()));
    };
    if (deactivate)
        zone->DeactivateZoneServersByHostName(name, done);
    else
        zone->AddZoneServersByHostName(name, done);
}

void Leave(CSerial_InterconnectServer& item, const std::string&)
{
    CZoneRegister* zone = GetZoneRegister();
    // A missing register and a refused deactivation get the same answer.
    item.SendText(zone && zone->DeactivateLocalZoneServer() ? "106; leave\r\n" : kInvalidParameters);
}

// --- "trace": the debug flags ---------------------------------------------------------------

std::string FlagLine(int flag)
{
    // The flag counts from 0 here and from 1 in the text: bit 4 is shown as 5, and "trace 5"
    // selects it again.
    const bool on = (g_DebugFlags.load() >> flag) & 1u;
    return FormatPrintf("   %2d - %-20.20s = %s\r\n", flag + 1, GetDebugFlagName(flag), on ? "On" : "Off");
}

/// The flag a word selects: a decimal number other than 0 is the flag's number (1-based), else
/// the first flag named like the word; -1 for none.
int SelectFlag(const std::string& word)
{
    // strtol stops at the first character that is no digit, so "5abc" selects flag 5 as well. A
    // word without leading digits gives 0 and goes on to the names; 33 is out of range and selects
    // nothing.
    const long number = std::strtol(word.c_str(), nullptr, 10);
    if (number != 0)
        return number >= 1 && number <= 32 ? static_cast<int>(number - 1) : -1;
    for (int flag = 0; flag < 32; ++flag)
        if (TraceDebugFlags[flag][0] && EqualsNoCase(TraceDebugFlags[flag], word))
            return flag;
    return -1;
}

void DebugFlags(CSerial_InterconnectServer& item, const std::string& line)
{
    std::string text;
    if (!(line.size() > 5 && line[5] == ' '))
    {
        for (int flag = 0; flag < 32; ++flag)
            if (((g_DebugFlags.load() >> flag) & 1u) || !TraceDebugFlags[flag][0])
                text += FlagLine(flag);
        item.SendText(text);
        return;
    }
    // Words are runs of letters and digits; each selected flag is toggled in word order.
    std::string word;
    // Ends the word gathered so far. It is cleared before the flag is tested, so that an unknown
    // word cannot run into the next one. A flag given twice is toggled twice and ends as it began,
    // with a line for each step.
    const auto take = [&] {
        if (word.empty())
            return;
        const int flag = SelectFlag(word);
        word.clear();
        if (flag < 0)
            return;
        SetDebugFlag(flag, !((g_DebugFlags.load() >> flag) & 1u));
        text += FlagLine(flag);
    };
    for (size_t i = 6; i < line.size(); ++i)
    {
        if (std::isalnum(static_cast<unsigned char>(line[i])))
            word += line[i];
        else
            take();
    }
    // The last word has no separator behind it and is taken here.
    take();
    item.SendText(text);
}

// --- "debug": service actions ---------------------------------------------------------------

void ResetReverseLookups()
{
    // Without an open document there is nothing to reset, and the caller still answers "done.".
    CDocRef document;
    if (!document.IsValid())
        return;
    CMatrix& matrix = document->GetMatrix();
    for (int i = 0; i < matrix.GetLayerCount(); ++i)
        if (CmLayer* layer = GetLayerAt(matrix, i))
            layer->InvalidateIndexMaps();
}

void MiniDump(CSerial_InterconnectServer& item)
{
    // At most one report a minute: each one stops the process while the report is written.
    const uint64_t now = GetTimeMs64();
    uint64_t last = g_LastMiniDumpMs.load();
    // A last time of 0 skips the interval test, so the first request passes. After a dump at
    // 100000, a request at 159999 is refused and one at 160000 goes through.
    if (last != 0 && now - last < kMiniDumpIntervalMs)
    {
        item.SendText("Minidump: Refused, less than a minute since the last one\r\n");
        return;
    }
    // Two connections can pass the test above with the same last time; the exchange lets one of
    // them through. The time is stored before the dump is written, so a failed dump uses up its
    // minute too.
    if (!g_LastMiniDumpMs.compare_exchange_strong(last, now))
    {
        item.SendText("Minidump: Refused, less than a minute since the last one\r\n");
        return;
    }
    item.SendText(WriteCrashDumpNow("User Initiated") ? "Minidump: Done\r\n" : "Minidump: Failed\r\n");
}

struct SInducedWord
{
    const char* word;
    const char* reply;
};
// Fault injection is answered and never carried out on a running server.
constexpr SInducedWord kInducedWords[] = {
    {"Induce Break", "Induced Break\r\n"},
    {"Induce Crash", "Induced Crash\r\n"},
    {"Induce Deadlock", "Induced Deadlock\r\n"},
    {"Induce StackOverflow", "Induced StackOverflow\r\n"},
    {"Induce Memory flood", "Induced Memory Flood, see CommTrace for result.\r\n"},
    {"Induce Memory fill", "Induced Memory Flood, see CommTrace for result.\r\n"},
};

void ServiceAction(CSerial_InterconnectServer& item, const std::string& line)
{
    // The whole argument has to match, without regard to case. A word that fits none of the
    // branches gets no reply.
    const std::string word = Argument(line, 6);
    if (EqualsNoCase(word, "MiniDump"))
    {
        MiniDump(item);
        return;
    }
    if (EqualsNoCase(word, "reset reverse"))
    {
        ResetReverseLookups();
        item.SendText("done.");
        return;
    }
    if (EqualsNoCase(word, "xs") || EqualsNoCase(word, "xc"))
    {
        // "xs" queues level 1 and "xc" level 0 for GPIs 10 and 11, under the connection's display
        // name; no text goes back.
        const int32_t level = EqualsNoCase(word, "xs") ? 1 : 0;
        for (uint32_t gpi : {10u, 11u})
            QueueGpiChange(nullptr, 0, gpi, level, item.GetDisplayName(), 0);
        return;
    }
    for (const SInducedWord& induced : kInducedWords)
        if (EqualsNoCase(word, induced.word))
        {
            // The reply reads as if the fault had been induced, so this trace line is where an
            // operator can see that nothing was done.
            TracePlain("\v*** %s: \"%s\" answered; nothing is induced\v", item.GetDisplayName().c_str(), induced.word);
            item.SendText(induced.reply);
            return;
        }
}

bool IsConsolePeer(uint32_t address)
{
    std::lock_guard hold(g_PeersLock);
    return std::find(g_Peers.begin(), g_Peers.end(), address) != g_Peers.end();
}

}  // namespace service_console_detail

void SetConsolePeers(std::vector<uint32_t> peers)
{
    // The new list replaces the old one completely: loopback keeps its access only if it is in the
    // new list.
    std::lock_guard hold(service_console_detail::g_PeersLock);
    service_console_detail::g_Peers = std::move(peers);
}

std::vector<uint32_t> ParseConsolePeers(const std::string& text)
{
    std::vector<uint32_t> peers;
    std::string word;
    const auto take = [&] {
        if (word.empty())
            return;
        in_addr parsed{};
        if (::inet_pton(AF_INET, word.c_str(), &parsed) == 1)
            peers.push_back(ntohl(parsed.s_addr));
        else
            TracePlain("\v*** Console: \"Console Peers\" entry \"%.64s\" is no IPv4 address; skipped\v", word.c_str());
        word.clear();
    };
    for (char c : text)
    {
        if (c == ' ' || c == ',' || c == ';' || c == '\t')
            take();
        else
            word += c;
    }
    take();
    return peers;
}

void InstallServiceConsole()
{
    using namespace service_console_detail;
    static std::once_flag s_Once;
    // A repeated call must not enter the commands a second time.
    std::call_once(s_Once, [] {
        using Command = CSerial_InterconnectServer::SConsoleCommand;
        CSerial_InterconnectServer::AddConsoleCommand(Command{"x", 1, &LampColours});
        CSerial_InterconnectServer::AddConsoleCommand(
            Command{"join ", 5, [](CSerial_InterconnectServer& item, const std::string& line) { Join(item, line, false); }});
        CSerial_InterconnectServer::AddConsoleCommand(
            Command{"kill ", 5, [](CSerial_InterconnectServer& item, const std::string& line) { Join(item, line, true); }});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"leave", 5, &Leave});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"trace", 5, &DebugFlags});
        // The longer word stands before the shorter one it begins with, because the table is
        // searched in order; the same holds for "dump io reset" and "dump io".
        CSerial_InterconnectServer::AddConsoleCommand(Command{"info ex ", 8, &service_console_reports::Info});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"info ", 5, &service_console_reports::Info});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"tags ", 5, &service_console_reports::Tags});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"path ", 5, &service_console_reports::Path});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"depends", 7, &service_console_reports::Depends});
        CSerial_InterconnectServer::AddConsoleCommand(
            Command{"dump overlapped", 15, &service_console_reports::DumpOverlapped});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"dump io reset", 13, &service_console_reports::DumpIo});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"dump notify", 11, &service_console_reports::DumpNotify});
        CSerial_InterconnectServer::AddConsoleCommand(
            Command{"dump das", 8, &service_console_reports::DumpAttachmentScripts});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"dump io", 7, &service_console_reports::DumpIo});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"dump events", 11, &service_console_reports::DumpEvents});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"tielines", 8, &service_console_reports::Tielines});
        CSerial_InterconnectServer::AddConsoleCommand(Command{"debug ", 6, &ServiceAction});
    });
    CSerial_InterconnectServer::SetConsoleAccess(&IsConsolePeer);
}
