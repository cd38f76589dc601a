/*
 * Frames and parses the numbered lines of the interconnect protocol and converts the engine
 * records of message 412 to and from bytes. On the receiving side, the numbers parsed from a
 * header line go through the length check, then the collector gathers the raw bytes across as many
 * deliveries as they need, and the finished block can be decoded into records. The collector must
 * be started before it is fed. Reading and writing of records mirror each other field by field, so
 * a layout change has to be made on both sides together.
 */
#include "interconnect/interconnect_wire.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "core/archive.h"
#include "core/cx_archive.h"

namespace interconnect_wire_detail {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void AppendText(std::vector<uint8_t>& out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// --- reading -------------------------------------------------------------------------------

void ReadConnect(CxArchive& ar, uint16_t version, uint64_t time, SConnectRecord& record)
{
    record.version = version;
    record.time = time;
    record.origin = ar.ReadString();
    if (version >= 2)
    {
        record.requester.Serialize(ar);
        record.target.Serialize(ar);
        record.source.Serialize(ar);
    }
    else
    {
        ReadOlderComponentRef(ar, record.requester);
        ReadOlderComponentRef(ar, record.target);
        ReadOlderComponentRef(ar, record.source);
    }
    // Fields a version does not carry keep the defaults of SConnectRecord: a version 0 record ends
    // with all layer bits set and operation 2, a version 1 record with its own layers and
    // operation 2.
    ar >> record.flags;
    if (version >= 1)
        ar >> record.layers;
    if (version >= 2)
        ar >> record.operation;
}

/// One record after its header; false for a kind this reader does not know.
bool ReadRecord(CxArchive& ar, uint16_t kind, uint16_t version, uint64_t time, SEngineBlock& block)
{
    // Each case fills a local record and moves it into the block only after its last field is
    // read. An exception halfway therefore leaves no partial record behind. Only the connect kind
    // looks at the version.
    switch (kind)
    {
        case kRecordGpiChange:
        {
            SGpiChangeRecord record;
            record.time = time;
            record.origin = ar.ReadString();
            ar.ReadRsn(record.requester);
            ar >> record.table >> record.index >> record.state;
            block.records.emplace_back(std::move(record));
            return true;
        }
        case kRecordConnect:
        {
            SConnectRecord record;
            ReadConnect(ar, version, time, record);
            block.records.emplace_back(std::move(record));
            return true;
        }
        case kRecordTimer:
        {
            STimerRecord record;
            record.time = time;
            record.origin = ar.ReadString();
            ar >> record.command;
            ar.ReadRsn(record.requester);
            ar.ReadRsn(record.timer);
            block.records.emplace_back(std::move(record));
            return true;
        }
        case kRecordStorage:
        {
            SStorageRecord record;
            record.time = time;
            record.origin = ar.ReadString();
            ar >> record.operation;
            record.requester.Serialize(ar);
            record.storage.Serialize(ar);
            record.box.Serialize(ar);
            ar >> record.argument;
            block.records.emplace_back(std::move(record));
            return true;
        }
        // Without a length the fields of an unknown kind cannot be skipped, so the caller has to
        // stop here.
        default:
            return false;
    }
}

// --- writing -------------------------------------------------------------------------------

struct SRecordWriter
{
    // Visitor for SEngineRecord with one overload per alternative; a kind added to the variant
    // without an overload here fails to compile in WriteEngineBlock.
    CxArchive& ar;

    void operator()(const SGpiChangeRecord& record)
    {
        ar << kRecordGpiChange << uint16_t{0} << record.time;
        ar.WriteString(record.origin);
        ar.WriteRsn(record.requester);
        ar << record.table << record.index << record.state;
    }
    void operator()(const SConnectRecord& record)
    {
        // The version written is 2 whatever record.version says, so a record read as version 0
        // goes out again in the full layout, its defaults included.
        ar << kRecordConnect << uint16_t{2} << record.time;
        ar.WriteString(record.origin);
        // Serialize handles both loading and storing, so it runs on copies and the const record
        // stays untouched.
        SComponentRef requester = record.requester, target = record.target, source = record.source;
        requester.Serialize(ar);
        target.Serialize(ar);
        source.Serialize(ar);
        ar << record.flags << record.layers << record.operation;
    }
    void operator()(const STimerRecord& record)
    {
        ar << kRecordTimer << uint16_t{0} << record.time;
        ar.WriteString(record.origin);
        ar << record.command;
        ar.WriteRsn(record.requester);
        ar.WriteRsn(record.timer);
    }
    void operator()(const SStorageRecord& record)
    {
        ar << kRecordStorage << uint16_t{1} << record.time;
        ar.WriteString(record.origin);
        ar << record.operation;
        SComponentRef requester = record.requester, storage = record.storage, box = record.box;
        requester.Serialize(ar);
        storage.Serialize(ar);
        box.Serialize(ar);
        ar << record.argument;
    }
};

}  // namespace interconnect_wire_detail

uint64_t MaxBlockLength(int64_t number)
{
    return number == MessageNumber(EInterconnectMessage::ConfigurationFile) ? kMaxConfigurationBlock
                                                                             : kMaxMessageBlock;
}

std::string RefuseBlockLength(int64_t number, int64_t length)
{
    const uint64_t cap = MaxBlockLength(number);
    // Zero is refused along with negative lengths because the collector uses an expected length of
    // 0 to mean idle. For message 412, 16777216 bytes pass and 16777217 do not.
    if (length >= 1 && static_cast<uint64_t>(length) <= cap)
        return {};
    return "block of " + std::to_string(length) + " bytes announced for " + std::to_string(number) + " (1 to " +
           std::to_string(cap) + " accepted)";
}

void CInterconnectBlockCollector::Start(std::string header, uint64_t length)
{
    // A block still being collected is discarded here, header and bytes.
    m_Header = std::move(header);
    m_Block.clear();
    m_Expected = length;
}

bool CInterconnectBlockCollector::Collect(const uint8_t* data, size_t length, size_t& taken, std::string& header,
                                          std::vector<uint8_t>& block)
{
    // Takes the smaller of what the block lacks and what this delivery still holds. With 10
    // expected, 4 collected and taken at 15 of 20, it takes 5 and waits for 1 more. Bytes after
    // the block stay for the caller, with taken pointing at them. The caller must keep taken at or
    // below length, as the subtraction is unsigned.
    const size_t chunk = std::min(static_cast<size_t>(m_Expected - m_Block.size()), length - taken);
    m_Block.insert(m_Block.end(), data + taken, data + taken + chunk);
    taken += chunk;
    if (m_Block.size() != m_Expected)
        return false;
    // Back to idle, so IsCollecting turns false and the next bytes can be treated as lines. Call
    // Collect only while IsCollecting is true: when idle it would report an empty block as
    // complete.
    m_Expected = 0;
    header = std::move(m_Header);
    block = std::move(m_Block);
    // A moved-from string or vector has no guaranteed content, so both are cleared explicitly.
    m_Header.clear();
    m_Block.clear();
    return true;
}

void CInterconnectBlockCollector::Reset()
{
    m_Header.clear();
    // Assigning a new vector gives the memory back, which clear() would not; a partly received
    // configuration file can be large.
    m_Block = std::vector<uint8_t>();
    m_Expected = 0;
}

std::string FormatNumberedLine(uint32_t number, std::string_view text)
{
    std::string line = std::to_string(number);
    line += "; ";
    line += text;
    line += '\n';
    return line;
}

std::string FormatNumberOnly(uint32_t number)
{
    return std::to_string(number) + ";\n";
}

std::vector<uint8_t> FormatBlockMessage(uint32_t number, std::optional<std::string_view> text, const uint8_t* data,
                                        size_t length)
{
    std::string header = std::to_string(number) + "," + std::to_string(length) + ";";
    // An empty text still gets its blank after the semicolon; only nullopt leaves it out.
    if (text)
    {
        header += ' ';
        header += *text;
    }
    header += '\n';
    std::vector<uint8_t> out;
    out.reserve(header.size() + length);
    interconnect_wire_detail::AppendText(out, header);
    if (data && length)
        out.insert(out.end(), data, data + length);
    return out;
}

SLeadingNumbers ParseLeadingNumbers(std::string_view line, int maxCount)
{
    using interconnect_wire_detail::IsBlank;
    SLeadingNumbers result;
    size_t pos = 0;
    // The result array holds three values, so a larger maxCount is cut to 3; zero or less parses
    // nothing.
    while (result.count < std::min(maxCount, 3))
    {
        if (result.count > 0)
        {
            if (pos >= line.size() || line[pos] != ',')
                break;
            ++pos;
        }
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        bool negative = false;
        if (pos < line.size() && (line[pos] == '+' || line[pos] == '-'))
            negative = line[pos++] == '-';
        const size_t digits = pos;
        int64_t value = 0;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9')
        {
            // Clamping after each digit keeps the product far below the 64-bit limit however long
            // the digit run is. The clamp is one above INT32_MAX so that -2147483648 still fits;
            // positive values are cut to 2147483647 when stored.
            value = std::min<int64_t>(value * 10 + (line[pos] - '0'), int64_t{INT32_MAX} + 1);
            ++pos;
        }
        // A blank, sign or comma without digits after it adds no number: "412,;" gives a count of
        // 1.
        if (pos == digits)
            break;
        result.values[result.count++] = negative ? -value : std::min<int64_t>(value, INT32_MAX);
    }
    return result;
}

std::string_view MessagePayload(std::string_view line)
{
    // The result is a view into the caller's line and is valid only as long as that text.
    const size_t semicolon = line.find(';');
    if (semicolon == std::string_view::npos)
        return {};
    std::string_view payload = line.substr(semicolon + 1);
    if (!payload.empty() && payload.front() == ' ')
        payload.remove_prefix(1);
    if (!payload.empty() && payload.back() == '\r')
        payload.remove_suffix(1);
    return payload;
}

SEngineBlock ReadEngineBlock(const uint8_t* data, size_t length)
{
    SEngineBlock block;
    // A null pointer is read as an empty block and ends in a fault, like any block that is too
    // short.
    CMemFile file(std::string_view(reinterpret_cast<const char*>(data), data ? length : 0));
    try
    {
        CxArchive ar(&file, CArchive::load, 4096);
        ar >> block.version;
        std::array<uint8_t, 16> identity{};
        // Read returns a short count instead of throwing, so a cut identity is turned into the
        // same exception that other truncated fields raise. headerRead becomes true only after all
        // 18 header bytes.
        if (ar.Read(identity.data(), identity.size()) != identity.size())
            ar.ThrowArchive(CArchiveException::endOfFile);
        block.identity = platform::FromBytes(identity);
        block.headerRead = true;
        for (;;)
        {
            uint16_t kind = 0;
            ar >> kind;
            if (kind == 0)
                return block;
            uint16_t version = 0;
            uint64_t time = 0;
            ar >> version >> time;
            if (!interconnect_wire_detail::ReadRecord(ar, kind, version, time, block))
            {
                char text[64];
                std::snprintf(text, sizeof text, "record kind %04x is not read here", kind);
                block.fault = text;
                return block;
            }
        }
    }
    catch (const CException& error)
    {
        // Version, identity and completed records read so far stay in the result next to the fault
        // text.
        block.fault = error.what();
    }
    return block;
}

std::vector<uint8_t> WriteEngineBlock(const platform::Guid& identity, const std::vector<SEngineRecord>& records)
{
    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store, 4096);
        ar << kEngineBlockVersion;
        const std::array<uint8_t, 16> bytes = platform::ToBytes(identity);
        ar.Write(bytes.data(), bytes.size());
        interconnect_wire_detail::SRecordWriter writer{ar};
        for (const SEngineRecord& record : records)
            std::visit(writer, record);
        // The 0 kind tells the reader that the block is complete; a block without records is thus
        // 20 bytes long.
        ar << uint16_t{0};
        // Closing flushes the archive's buffer into the file. This, and the end of the archive's
        // scope, must come before Detach takes the bytes.
        ar.Close();
    }
    return file.Detach();
}
