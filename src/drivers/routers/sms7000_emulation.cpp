// The router emulation mode of CSerial_XSwitch_SMS7000_Native ("Local"): the system answers an
// outside Series 7000 controller.
//
//     "BK\t<c>..."   status: "ER\t00\tBK", "KB\tE\tON"/"OFF", "KB\tF\t0000", "KB\tN\tTQZ", ...
//     "QJ\t<d>"      "JQ\t%04x\t<groups>\t" + groups "\tN\tN\t%04x\t%08x\t\t" (source, levels)
//     "QJ\t"         a "JQ" per destination with a source, then "ER\t00"
//     "QD\t"         a "DQ" per destination changed since the last scans, then "ER\t00\tQD"
//     "QN\tD", "QN\tS" (also "QN\tID", "QN\tIS")   one "NQ" name reply per number
//     "TI\t<d>\t<s>[\t<level>]"   take: a crosspoint report per bound level
// Replies are written at once; a reply longer than a frame is split into frames marked "more
// follows" (each with its own group count); names are cut to 78 characters.
#include "drivers/routers/sms7000_native.h"

#include <algorithm>
#include <cstdio>

#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

namespace sms7000_emulation_detail {

std::string Hex(const char* format, uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

/// A cache entry without its change mark (-1 stays -1).
int32_t Unmarked(int32_t entry)
{
    // -1 has every bit set, so clearing the mark from it would turn "no source" into a number.
    return entry == -1 ? -1 : static_cast<int32_t>(static_cast<uint32_t>(entry) & ~CSerial_XSwitch_SMS7000_Native::kChangeMark);
}
bool IsMarked(int32_t entry)
{
    // For the same reason -1 is tested first: it would otherwise pass as changed.
    return entry != -1 && (static_cast<uint32_t>(entry) & CSerial_XSwitch_SMS7000_Native::kChangeMark) != 0;
}

/// The fixed replies to "BK" by the first character of its field ("E" depends on the next field).
struct SStatusReply
{
    char letter;
    const char* reply;
};
// Matching is case-sensitive: "f" and "F", "t" and "T" have different replies.
constexpr SStatusReply kStatusReplies[] = {
    {'D', "ER\t00\tBK"}, {'f', "ER\t00\tBK"}, {'F', "KB\tF\t0000"}, {'N', "KB\tN\tTQZ"},
    {'R', "KB\tR\tRx"}, {'T', "KB\tT\tMorvantis"}, {'t', "KB\tt\tGVG - SMS7000"},
};

}  // namespace sms7000_emulation_detail

namespace s7emu = sms7000_emulation_detail;

// Runs the first branch that fits the command. Fields holds the parts after the command, so
// fields[0] is its first argument. An unknown command gets no reply, and neither does a take.
void CSerial_XSwitch_SMS7000_Native::DispatchEmulation(std::string_view text)
{
    const std::string_view command = sms7000::Command(text);
    const std::vector<std::string_view> fields = sms7000::Fields(text);
    if (command == "BK")
    {
        AnswerStatus(fields);
        return;
    }
    if (command == "QJ")
    {
        uint32_t destination = 0;
        // A missing or unreadable destination asks for all of them. A value above the int32_t
        // range turns negative in the cast and is refused by AnswerCrosspoint.
        if (!fields.empty() && sms7000::ParseHex(fields[0], destination))
        {
            AnswerCrosspoint(static_cast<int32_t>(destination));
            return;
        }
        int32_t count = 0;
        // Bound layers may differ in size, so the longest sets the range; AnswerCrosspoint stays
        // silent where no level has a source.
        for (int level = 0; level < kLevelCount; ++level)
            if (CmLayer* layer = GetLayer(level))
                count = std::max(count, layer->GetTargetCount());
        for (int32_t d = 0; d < std::min(count, kNumberLimit); ++d)
            AnswerCrosspoint(d);
        // Ends the list. The single query above returns without it, so a destination with no
        // source gets no reply there.
        WriteText("ER\t00", false);
        return;
    }
    if (command == "QD")
    {
        AnswerChanges();
        return;
    }
    if (command == "QN" && !fields.empty())
    {
        // "QN\tD" and "QN\tS"; the controller asks "QN\tID" and "QN\tIS".
        std::string_view which = fields[0];
        // Reduces "ID" to "D" and "IS" to "S", so one test serves both spellings.
        if (which.size() == 2 && which[0] == 'I')
            which.remove_prefix(1);
        if (!which.empty() && (which[0] == 'D' || which[0] == 'S'))
            AnswerNames(which[0] == 'D');
        return;
    }
    if (command == "TI")
        HandleTake(fields);
}

void CSerial_XSwitch_SMS7000_Native::AnswerStatus(const std::vector<std::string_view>& fields)
{
    if (fields.empty() || fields[0].empty())
        return;
    const char first = fields[0][0];
    if (first == 'E')
    {
        // Echoes the requested state and stores nothing: "BK\tE\tOFF" gives OFF, while a missing
        // or empty second field gives ON.
        const bool on = fields.size() < 2 || fields[1].empty() || fields[1].substr(0, 2) == "ON";
        WriteText(on ? "KB\tE\tON" : "KB\tE\tOFF", false);
        return;
    }
    for (const auto& [letter, reply] : s7emu::kStatusReplies)
        if (letter == first)
        {
            WriteText(reply, false);
            return;
        }
}

// Sends head, count and groups in as many frames as needed, repeating the head in each. The loop
// body runs before the test, so an empty list still makes one frame with count 0. The last frame
// is marked as followed by more when the caller passes last as false.
void CSerial_XSwitch_SMS7000_Native::SendGrouped(std::string_view head, const char* countFormat,
                                                 const std::vector<std::string>& groups, bool last)
{
    size_t first = 0;
    do
    {
        // As many groups as fit one frame, at least one.
        size_t end = first;
        // The 4 leaves room for the count and its tab. A "JQ" head of 8 characters with two groups
        // of 20 counts as 8 + 4 + 40 = 52.
        size_t length = head.size() + 4;
        // The first group is taken even if it is too long, since otherwise first would not advance
        // and the loop would not end.
        while (end < groups.size() && (end == first || length + groups[end].size() <= soh_frame::kMaxText))
            length += groups[end++].size();
        char count[16];
        std::snprintf(count, sizeof count, countFormat, static_cast<int>(end - first));
        std::string text = std::string(head) + count;
        for (size_t i = first; i < end; ++i)
            text += groups[i];
        WriteText(text, end < groups.size() || !last);
        first = end;
    } while (first < groups.size());
}

// Reads the layers themselves and not m_Cache, so the answer is current even between scans.
void CSerial_XSwitch_SMS7000_Native::AnswerCrosspoint(int32_t destination)
{
    if (destination < 0 || destination >= kNumberLimit)
        return;
    std::array<int32_t, kLevelCount> sources;
    sources.fill(-1);
    for (int level = 0; level < kLevelCount; ++level)
        if (CmLayer* layer = GetLayer(level))
            sources[static_cast<size_t>(level)] = layer->GetConnectedSourceIndex(destination);
    std::vector<std::string> groups;
    for (const auto& [source, mask] : sms7000::GroupBySource(sources))
        groups.push_back("\tN\tN\t" + s7emu::Hex("%04x", static_cast<uint32_t>(source)) + "\t" +
                         s7emu::Hex("%08x", mask) + "\t\t");
    if (groups.empty())
        return;
    SendGrouped("JQ\t" + s7emu::Hex("%04x", static_cast<uint32_t>(destination)) + "\t", "%d\t", groups, true);
}

// Works from m_Cache, where EmulationTick leaves the marks, so a change shows up after the next
// scan. Unlike "JQ", the replies carry names in place of numbers.
void CSerial_XSwitch_SMS7000_Native::AnswerChanges()
{
    for (int32_t destination = 0; destination < kNumberLimit; ++destination)
    {
        std::array<int32_t, kLevelCount> sources;
        // Becomes the lowest level with a mark. With marks on levels 0 and 3, this request clears
        // 0 and the next one 3, each reporting the sources of all levels.
        int marked = -1;
        for (int level = 0; level < kLevelCount; ++level)
        {
            const int32_t entry = m_Cache.Get(level, destination);
            sources[static_cast<size_t>(level)] = s7emu::Unmarked(entry);
            if (s7emu::IsMarked(entry) && marked < 0)
                marked = level;
        }
        if (marked < 0)
            continue;
        // Only the lowest mark is cleared: a destination changed on several levels is reported
        // by as many requests.
        m_Cache.Update(marked, destination, sources[static_cast<size_t>(marked)]);
        std::vector<std::string> groups;
        for (const auto& [source, mask] : sms7000::GroupBySource(sources))
            groups.push_back("\tN\tN\t" + GetSourceName(source) + "\t" + s7emu::Hex("%08x", mask) + "\t\t\t");
        SendGrouped("DQ\t" + GetDestinationName(destination) + "\t", "%02d", groups, true);
    }
    WriteText("ER\t00\tQD", false);
}

// Sets level to the index of the layer found, or to -1 when no level is bound. Names are read from
// this one layer, so labels on higher levels do not matter.
CmLayer* CSerial_XSwitch_SMS7000_Native::FirstBoundLayer(int& level)
{
    for (level = 0; level < kLevelCount; ++level)
        if (CmLayer* layer = GetLayer(level))
            return layer;
    level = -1;
    return nullptr;
}

std::string CSerial_XSwitch_SMS7000_Native::NameText(CmLayer* layer, int32_t index, bool destination)
{
    CmSignal* signal = destination ? layer->GetTarget(index) : layer->GetSource(index);
    if (!signal)
        return {};
    return sms7000::CleanName(signal->GetLabelText(1, m_LabelNumber.load()));
}

void CSerial_XSwitch_SMS7000_Native::AnswerNames(bool destination)
{
    const char* head = destination ? "NQ\tD\t" : "NQ\tS\t";
    int level = -1;
    CmLayer* layer = FirstBoundLayer(level);
    if (!layer)
    {
        WriteText(std::string(head) + "0", false);
        return;
    }
    const int32_t count = destination ? layer->GetTargetCount() : layer->GetSourceCount();
    for (int32_t i = 0; i < count; ++i)
    {
        std::string name;
        if (destination ? layer->GetTarget(i) : layer->GetSource(i))
            name = NameText(layer, i, destination);
        else
        {
            char unknown[16];
            std::snprintf(unknown, sizeof unknown, "??%04d", static_cast<int>(i));
            name = unknown;
        }
        WriteText(std::string(head) + "01\t" + name + "\tN\t0000000F", i + 1 < count);
    }
}

void CSerial_XSwitch_SMS7000_Native::HandleTake(const std::vector<std::string_view>& fields)
{
    uint32_t destination = 0, source = 0, level = 0;
    if (fields.size() < 2 || !sms7000::ParseHex(fields[0], destination) || !sms7000::ParseHex(fields[1], source))
        return;
    // No level, or one that does not parse, means all levels. Level 2 gives mask 4; 32 or more
    // gives 0, since such a shift is undefined, and nothing is reported.
    uint32_t mask = 0xFFFFFFFFu;
    if (fields.size() >= 3 && sms7000::ParseHex(fields[2], level))
        mask = level < 32 ? 1u << level : 0;
    for (int bit = 0; bit < kLevelCount; ++bit)
    {
        if (!(mask & (1u << bit)) || !GetLayer(bit))
            continue;
        TraceReport("~CB%s <<< %s - X-Switch: T:%04u, S:%04u, M:%02d - GVG Basic Native",
                    FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), destination, source, bit);
        // Numbers are passed on as received, with no step from 1-based to 0-based.
        ReportCrosspoint(static_cast<int>(destination), static_cast<int>(source), bit, 0, nullptr, false);
    }
}

void CSerial_XSwitch_SMS7000_Native::RefreshNameTables()
{
    int level = -1;
    CmLayer* layer = FirstBoundLayer(level);
    if (!layer)
        return;
    // Both passes stop at kNumberLimit. An entry whose signal is missing keeps its earlier text.
    for (const bool destination : {true, false})
    {
        std::vector<std::string>& table = destination ? m_DestinationNames : m_SourceNames;
        const int32_t count = std::min(destination ? layer->GetTargetCount() : layer->GetSourceCount(), kNumberLimit);
        for (int32_t i = 0; i < count; ++i)
            if (destination ? layer->GetTarget(i) : layer->GetSource(i))
                table[static_cast<size_t>(i)] = NameText(layer, i, destination);
    }
}

void CSerial_XSwitch_SMS7000_Native::EmulationTick(uint32_t elapsedMs)
{
    // The scan returns early, so m_NameTimer is not counted down in that tick and a refresh due
    // then comes a little later.
    if (CountDownTimeout(m_ScanTimer, elapsedMs))
    {
        for (int level = 0; level < kLevelCount; ++level)
        {
            CmLayer* layer = GetLayer(level);
            if (!layer)
                continue;
            const int32_t count = std::min(layer->GetTargetCount(), kNumberLimit);
            for (int32_t j = 0; j < count; ++j)
            {
                const int32_t source = layer->GetConnectedSourceIndex(j);
                // Compared without the mark, so an unchanged source keeps a mark that "QD" has not
                // reported yet. Removing it here would lose that change.
                if (s7emu::Unmarked(m_Cache.Get(level, j)) == source)
                    continue;
                m_Cache.Update(level, j,
                               source < 0 ? -1 : static_cast<int32_t>(static_cast<uint32_t>(source) | kChangeMark));
            }
        }
        m_ScanTimer = kScanMs;
        return;
    }
    if (CountDownTimeout(m_NameTimer, elapsedMs))
    {
        m_NameTimer = kNameRefreshMs;
        RefreshNameTables();
    }
}
