// The Norv mapping file: text helpers, the shared mapping object and its registry.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <iterator>

#include "core/trace.h"
#include "drivers/routers/norv_mnopl.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/ini_file.h"
#include "platform/text_encoding.h"

namespace norv {

namespace {

// Indexed by the top byte of an item address, sixteen entries to a row, so an entry added or
// dropped in the middle would shift the names after it. ItemTypePrefix turns a null entry into a
// hexadecimal name: 0x80 gives "INP", 0x83 gives "IN3" and 0xE0 gives "xE0".
constexpr const char* kPrefixes[256] = {
    /*00*/ "ISD", "OUT", "LST", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    /*10*/ "MIC", "TBK", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    /*20*/ "MTR", "HDR", "VTR", "OCR", "RXR", nullptr, nullptr, nullptr, "ATR", "CCR", "DTR", "RDR", "CDR", "PLR",
    "CPR", nullptr,
    /*30*/ "B0R", "B1R", "B2R", "B3R", "B4R", "B5R", "B6R", "B7R", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
    /*40*/ "EFR", "APR", nullptr, nullptr, "PTR", "MXR", "MCR", nullptr, "TER", "CLR", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
    /*50*/ "HLR", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "COR", nullptr, nullptr, nullptr,
    "GEN", nullptr, nullptr, nullptr,
    /*60*/ "UDR", "SAR", "SYR", "STR", "ONC", "MXC", "MAC", nullptr, "XSR", "F9R", "FDR", "SMR", "TLR", "NLR",
    nullptr, "DSR",
    /*70*/ "GVR", "G0R", "G1R", "XDR", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    /*80*/ "INP", "IN1", "IN2", "IN3", "IN4", "IRT", "DYN", "CMD", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
    /*90*/ "MTS", "HDS", "VTS", "OCS", nullptr, nullptr, nullptr, nullptr, "ATS", "CCS", "DTS", "RDS", "CDS", "PLS",
    "CPS", nullptr,
    /*A0*/ "B0S", "B1S", "B2S", "B3S", "B4S", "B5S", "B6S", "B7S", "STD", "CRM", "PFL", "AFL", nullptr, nullptr,
    nullptr, nullptr,
    /*B0*/ "EFS", "APS", nullptr, nullptr, "PTS", "MXS", "MCS", nullptr, "TES", "CLS", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
    /*C0*/ "HLS", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "COS", nullptr, nullptr, nullptr,
    "DSP", nullptr, nullptr, nullptr,
    /*D0*/ "UDS", "SAS", "SYS", "STS", "VIS", nullptr, nullptr, nullptr, "XSS", "F9S", "FDS", "SMS", "TLS", "NLS",
    nullptr, "DSS",
    /*E0*/ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr,
    /*F0*/ "GVS", "G0S", "G1S", "XDS", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

// Names for consecutive codes starting at kFirstDeviceType, so the position is the code: 14 finds
// entry 4, "GPI". A new name can go at the end; inserting one would rename the codes behind it.
constexpr const char* kDeviceTypes[] = {
    "MXDSP_SUM_IN", "MXDSP_SUM_OUT", "DSP_CHANNEL", "MICLINE", "GPI", "GPO", "SUM_IN", "SUM_OUT", "MON_STEREO",
    "MON_SURROUND", "MXDSP_CHANNEL", "SDI_IN", "SDI_OUT", "MADI_IN", "MADI_OUT", "ATM_IN", "ATM_OUT", "AESEBU_IN",
    "AESEBU_OUT", "LINE_OUT", "DA_OUT", "DA_IN", "DALLIS_SUM_IN", "DALLIS_SUM_OUT", "VIRTUAL_IN", "VIRTUAL_OUT",
    "SIGGEN", "VCA_IN", "GP_I", "GP_O", "VIRTUAL_GPI", "VIRTUAL_GPO", "IN", "OUT", "SERIAL_DATA_IN",
    "SERIAL_DATA_OUT", "IPCODEC_IN", "IPCODEC_OUT", "3G_SDI_IN", "3G_SDI_OUT", "CORE_SIGGEN_SINE",
    "CORE_SIGGEN_NOISE",
};
constexpr int kFirstDeviceType = 10;

// Reader field limits of a mapping line.
constexpr size_t kRouterFieldLimit = 127;
constexpr size_t kLabelFieldLimit = 31;
constexpr size_t kRouterListLimit = 511;
// Keys run from 1, while a handle's index is the key less one, so the handle arrays hold at most
// 65536 entries. CNorvMapping::Add stops at the same limit, which keeps the keys it makes within
// what LoadSection accepts.
constexpr long kKeyLimit = 65536;

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

/// A decimal number of at most 9 digits; false when none or more.
bool ReadDecimal(std::string_view& text, long& value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    const size_t start = i;
    value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 10)
        value = value * 10 + (text[i++] - '0');
    if (i == start || (i < text.size() && text[i] >= '0' && text[i] <= '9'))
        return false;
    if (negative)
        value = -value;
    // The view moves forward on success alone, so a caller can test what follows the number, such
    // as the "=" after a key. On failure the text is unchanged, though value may have been
    // written.
    text.remove_prefix(i);
    return true;
}

/// A hexadecimal number of 1..8 digits.
bool ReadHex(std::string_view& text, uint32_t& value)
{
    size_t i = 0;
    value = 0;
    // Up to nine digits are read although eight are allowed: the ninth shows that the number is
    // too long, so it is refused instead of being cut to its first eight.
    while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) && i < 9)
    {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
        value = (value << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (i == 0 || i > 8)
        return false;
    text.remove_prefix(i);
    return true;
}

/// A quoted field: `"text"`; false without both quotes or when longer than `limit`.
bool ReadQuoted(std::string_view& text, std::string& out, size_t limit, bool& overlong)
{
    text = Trim(text);
    if (text.empty() || text.front() != '"')
        return false;
    const size_t end = text.find('"', 1);
    if (end == std::string_view::npos)
        return false;
    // The opening quote is at 0, so end - 1 is the length of the text. The flag is set but not
    // cleared here, which lets LoadSection share one flag between two labels and tell an overlong
    // label from a missing one.
    if (end - 1 > limit)
    {
        overlong = true;
        return false;
    }
    out.assign(text.substr(1, end - 1));
    text.remove_prefix(end + 1);
    return true;
}

void TraceSkipped(const std::filesystem::path& path, std::string_view section, std::string_view line,
                  const char* why)
{
    TracePlain("Norv: mapping %s [%.*s]: line \"%.*s\" skipped (%s)", path.string().c_str(),
               static_cast<int>(section.size()), section.data(), static_cast<int>(std::min<size_t>(line.size(), 200)),
               line.data(), why);
}

// One mutex guards the label texts of all handles and items. It is not recursive, so a method that
// holds it must not call another label method.
std::mutex& LabelLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

// Shows at most 42 bytes and sets a dash before offsets 2, 8 and 12, which parts the code, the
// rest of the header, the address and the data. A GPO write reads "30,a0 - 00,00,00,02,00,0d -
// f0,00,00,02 - 01".
std::string FormatFrameBytes(const uint8_t* frame, size_t length)
{
    std::string text;
    const size_t shown = std::min<size_t>(length, 42);
    char part[8];
    for (size_t i = 0; i < shown; ++i)
    {
        const char* format = i == 0 ? "%02x" : (i == 2 || i == 8 || i == 12) ? " - %02x" : ",%02x";
        std::snprintf(part, sizeof part, format, frame[i]);
        text += part;
    }
    if (length >= 42)
        text += ",...";
    return text;
}

// Fills the header and leaves the payload zeroed for the caller to write. The length field counts
// the header too, so 5 payload bytes behind the 8 of the header give 00 0D. It is 16 bits wide, so
// the whole frame must stay below 65536 bytes.
std::vector<uint8_t> NewFrame(uint16_t code, uint8_t kind, uint16_t word, uint8_t sender, size_t payload)
{
    std::vector<uint8_t> frame(kHeaderSize + payload, 0);
    PutWord(frame.data(), code);
    PutWord(frame.data() + 2, word);
    frame[4] = sender;
    frame[5] = kind;
    PutWord(frame.data() + 6, static_cast<uint16_t>(frame.size()));
    return frame;
}

std::string ItemTypePrefix(uint32_t address)
{
    const uint32_t type = address >> 24;
    if (kPrefixes[type])
        return kPrefixes[type];
    char text[8];
    std::snprintf(text, sizeof text, "x%02X", type);
    return text;
}

std::string FormatHlsd(uint32_t address)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s:%03u:%03u:%03u", ItemTypePrefix(address).c_str(), (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

// Compares 16 bits for the four special codes first, since their low bytes alone (252 to 255)
// would come out as plain numbers. After that the low byte decides: 0x010E is 14 there and gives
// "GPI", while 5 is below the table and gives "005". A code of -1 becomes 0xFFFF, "Invalid".
std::string DeviceTypeName(int32_t code)
{
    switch (code & 0xFFFF)
    {
    case 0xFFFC: return "Unknown Source";
    case 0xFFFD: return "No Source";
    case 0xFFFE: return "Generic";
    case 0xFFFF: return "Invalid";
    default: break;
    }
    const int low = code & 0xFF;
    if (low >= kFirstDeviceType && low < kFirstDeviceType + static_cast<int>(std::size(kDeviceTypes)))
        return kDeviceTypes[low - kFirstDeviceType];
    char text[8];
    std::snprintf(text, sizeof text, "%03d", low);
    return text;
}

// Sets one bit per router number, taken modulo 32: "1, 3; 33" gives bits 1 and 3, mask 0xA,
// because 33 falls on bit 1 again. A star makes it all routers at once, even after other numbers.
// Elements that are no number, or a negative one, add nothing, so an empty list gives 0.
uint32_t ParseRouterList(std::string_view text)
{
    uint32_t mask = 0;
    while (true)
    {
        const size_t comma = text.find_first_of(",;");
        std::string_view element = Trim(text.substr(0, comma));
        if (!element.empty() && element.front() == '*')
            return kAllRouters;
        long n = 0;
        if (ReadDecimal(element, n) && n >= 0)
            mask |= 1u << (n % 32);
        if (comma == std::string_view::npos)
            return mask;
        text.remove_prefix(comma + 1);
    }
}

// Splits "<2> 80000001" into mask 4 and address 0x80000001. Without brackets the entry holds for
// all routers, and so does one whose list yields no bit or whose address is FFFFFFFF. A bracket
// that is not closed is what leaves ok unset.
SRouterAddress ParseRouterAddress(std::string_view text)
{
    SRouterAddress result;
    size_t open = text.find('<');
    char close = '>';
    if (open == std::string_view::npos)
    {
        open = text.find('[');
        close = ']';
    }
    std::string_view rest = text;
    if (open != std::string_view::npos)
    {
        const size_t end = text.find(close, open + 1);
        if (end == std::string_view::npos)
            return result;
        result.mask = ParseRouterList(text.substr(open + 1, end - open - 1));
        rest = text.substr(end + 1);
    }
    else
        result.mask = kAllRouters;
    rest = Trim(rest);
    uint32_t address = 0;
    if (ReadHex(rest, address))
        result.address = address;
    if (result.address == 0xFFFFFFFFu || result.mask == 0)
        result.mask = kAllRouters;
    result.ok = true;
    return result;
}

// Has to run before LoadSection looks for the first comma, which is meant to end the address
// field. "1=[1,2] 80000001" becomes "1=<1;2> 80000001", and ParseRouterList takes the semicolon as
// well.
void NormalizeRouterList(std::string& line)
{
    const size_t square = line.find('[');
    if (square != std::string::npos)
    {
        line[square] = '<';
        const size_t end = line.find(']', square);
        if (end != std::string::npos)
            line[end] = '>';
    }
    const size_t open = line.find('<');
    if (open == std::string::npos)
        return;
    for (size_t i = open + 1; i < line.size() && line[i] != '>'; ++i)
        if (line[i] == ',')
            line[i] = ';';
}

std::string FormatRouterAddress(uint32_t mask, uint32_t address)
{
    std::string list;
    if (mask == kAllRouters)
        list = "*";
    else
        for (uint32_t bit = 0; bit < 32; ++bit)
            if (mask & (1u << bit))
                list += (list.empty() ? "" : ",") + std::to_string(bit);
    char text[16];
    std::snprintf(text, sizeof text, "%08X", address);
    return "<" + list + "> " + text;
}

// A quote inside would end the field early in ReadQuoted, which knows no escape, so quotes and
// control characters become "?", as does an empty label. The field with its quotes and comma is
// filled up to 12 characters, enough for a label of eight: 8 + 3 = 11 and one blank.
std::string FormatMappingLabel(const std::string& label)
{
    std::string clean = label.empty() ? "?" : label;
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"')
            c = '?';
    std::string field = "\"" + clean + "\",";
    if (field.size() < 12)
        field.append(12 - field.size(), ' ');
    return field;
}

// Control bytes are written out as text, 0x0A as "<0A>", before the conversion; these marks are
// plain ASCII and pass through it unchanged.
std::string RouterTextToUtf8(std::string_view bytes)
{
    std::string plain;
    for (const char c : bytes)
    {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
        {
            char text[8];
            std::snprintf(text, sizeof text, "<%02X>", b);
            plain += text;
        }
        else
            plain += c;
    }
    return platform::Cp1252ToUtf8(plain);
}

std::string LabelToRouter(std::string_view utf8)
{
    // Cut to eight code points (continuation bytes do not start one), then pad.
    size_t points = 0;
    size_t end = 0;
    while (end < utf8.size())
    {
        // The limit is tested at the first byte of a code point, so the bytes that continue the
        // eighth one are still taken and no character is split.
        if ((static_cast<unsigned char>(utf8[end]) & 0xC0) != 0x80)
        {
            if (points == kLabelLength)
                break;
            ++points;
        }
        ++end;
    }
    std::string bytes = platform::Utf8ToCp1252(utf8.substr(0, end));
    // "Küche" has 6 bytes in UTF-8 but 5 code points; it converts to 5 bytes and gets three
    // blanks, since the result has the fixed length kLabelLength.
    bytes.resize(kLabelLength, ' ');
    return bytes;
}

}  // namespace norv

// ---- handles and items --------------------------------------------------------------------------

std::string CNorvItemHandle::GetFirstLabel() const
{
    std::lock_guard hold(norv::LabelLock());
    return m_FirstLabel;
}
std::string CNorvItemHandle::GetSecondLabel() const
{
    std::lock_guard hold(norv::LabelLock());
    return m_SecondLabel;
}
void CNorvItemHandle::SetFirstLabel(std::string_view text)
{
    std::lock_guard hold(norv::LabelLock());
    m_FirstLabel = text;
}
void CNorvItemHandle::SetSecondLabel(std::string_view text)
{
    std::lock_guard hold(norv::LabelLock());
    m_SecondLabel = text;
}

CNorvItem::CNorvItem(CNorvItemHandlePtr handle) : m_Handle(std::move(handle))
{
    // The labels are read through m_Handle because the parameter has been moved from; the handle
    // must not be null. The item keeps its own copies, so a later change made through another item
    // does not show here.
    m_FirstLabel = m_Handle->GetFirstLabel();
    m_SecondLabel = m_Handle->GetSecondLabel();
}

CNorvItem::CNorvItem(uint32_t address, uint32_t mask) : m_Address(address), m_Mask(mask) {}

// Writes through to the shared handle, whose type is what FormatLines puts into the mapping file.
// An item made from address and mask has no handle and keeps the value to itself.
void CNorvItem::SetDeviceType(int32_t type)
{
    if (m_Handle)
        m_Handle->deviceType = type;
    m_DeviceType = type;
}

std::string CNorvItem::GetFirstLabel() const
{
    std::lock_guard hold(norv::LabelLock());
    return m_FirstLabel;
}
std::string CNorvItem::GetSecondLabel() const
{
    std::lock_guard hold(norv::LabelLock());
    return m_SecondLabel;
}
void CNorvItem::SetFirstLabel(std::string_view text)
{
    // The handle goes first and outside the lock: its setter takes the same LabelLock, so calling
    // it with the lock held would block this thread on itself.
    if (m_Handle)
        m_Handle->SetFirstLabel(text);
    std::lock_guard hold(norv::LabelLock());
    m_FirstLabel = text;
}
bool CNorvItem::HasSecondLabel(std::string_view text) const
{
    std::lock_guard hold(norv::LabelLock());
    return m_SecondLabel == text;
}
void CNorvItem::SetSecondLabel(std::string_view text)
{
    if (m_Handle)
        m_Handle->SetSecondLabel(text);
    std::lock_guard hold(norv::LabelLock());
    m_SecondLabel = text;
}

// ---- the mapping ----------------------------------------------------------------------------------

CNorvMapping::CNorvMapping(std::filesystem::path path) : m_Path(std::move(path)) { Load(); }

void CNorvMapping::Load()
{
    std::lock_guard hold(m_Lock);
    m_SourceCache.clear();
    m_TargetCache.clear();
    LoadSection("Targets", true);
    LoadSection("Sources", false);
    // When the file yields no source, one entry is made at index 0 and valid for all routers, so
    // m_Sources is not empty after loading.
    if (m_Sources.empty())
    {
        auto handle = std::make_shared<CNorvItemHandle>();
        handle->address = norv::kDefaultSourceAddress;
        handle->mask = norv::kAllRouters;
        handle->index = 0;
        handle->SetFirstLabel("?");
        handle->SetSecondLabel("?");
        File(handle, false);
        m_Sources.push_back(handle);
    }
}

// Sorts a handle by its mask so that Find can get at it. One router bit puts it straight into the
// cache under router and address; a wider mask goes into the list for its address. A handle for
// all routers first drops the earlier entries of that list.
void CNorvMapping::File(const CNorvItemHandlePtr& handle, bool targets)
{
    if (std::popcount(handle->mask) == 1)
    {
        (targets ? m_TargetCache : m_SourceCache)[norv::MakeHandleKey(std::countr_zero(handle->mask), handle->address)] =
            handle;
        return;
    }
    auto& list = m_AddressLists[handle->address];
    if (handle->mask == norv::kAllRouters)
        list.clear();
    list.push_back(handle);
}

// Reads lines like 1=<1,2> 80000001,"First","Second" into handles. A line that cannot be read is
// traced and passed over, and loading goes on with the next. Text behind the second label, such as
// the type and the names that FormatLines adds, is not read back.
void CNorvMapping::LoadSection(const char* section, bool targets)
{
    std::vector<CNorvItemHandlePtr>& array = targets ? m_Targets : m_Sources;
    for (std::string line : platform::IniFile(m_Path).ReadSection(section))
    {
        norv::NormalizeRouterList(line);
        std::string_view rest = line;
        long key = 0;
        if (!norv::ReadDecimal(rest, key) || rest.empty() || rest.front() != '=')
        {
            norv::TraceSkipped(m_Path, section, line, "no key");
            continue;
        }
        if (key < 1 || key > norv::kKeyLimit)
        {
            norv::TraceSkipped(m_Path, section, line, "key outside 1..65536");
            continue;
        }
        rest.remove_prefix(1);
        const size_t comma = rest.find(',');
        const std::string_view field = norv::Trim(rest.substr(0, comma));
        if (field.empty() || field.size() > norv::kRouterFieldLimit)
        {
            norv::TraceSkipped(m_Path, section, line, field.empty() ? "no router address" : "router address overlong");
            continue;
        }
        const norv::SRouterAddress parsed = norv::ParseRouterAddress(field);
        if (!parsed.ok)
        {
            norv::TraceSkipped(m_Path, section, line, "router list not closed");
            continue;
        }
        std::string labels[2];
        if (comma != std::string_view::npos)
        {
            rest.remove_prefix(comma + 1);
            bool overlong = false;
            if (norv::ReadQuoted(rest, labels[0], norv::kLabelFieldLimit, overlong))
            {
                rest = norv::Trim(rest);
                if (!rest.empty() && rest.front() == ',')
                {
                    rest.remove_prefix(1);
                    norv::ReadQuoted(rest, labels[1], norv::kLabelFieldLimit, overlong);
                }
            }
            if (overlong)
            {
                norv::TraceSkipped(m_Path, section, line, "label overlong");
                continue;
            }
        }
        const auto same = std::find_if(array.begin(), array.end(), [&](const CNorvItemHandlePtr& h) {
            return h && h->address == parsed.address;
        });
        if (same != array.end() && ((*same)->mask & parsed.mask))
        {
            (*same)->mask |= parsed.mask;
            continue;
        }
        auto handle = std::make_shared<CNorvItemHandle>();
        handle->address = parsed.address;
        handle->mask = parsed.mask;
        handle->index = static_cast<int32_t>(key - 1);
        handle->SetFirstLabel(labels[0]);
        handle->SetSecondLabel(labels[1]);
        File(handle, targets);
        // The key gives the place, so keys may come in any order and with gaps: key 5 in an empty
        // array makes five slots, the first four null. Loops over the arrays must test for null.
        if (array.size() <= static_cast<size_t>(handle->index))
            array.resize(handle->index + 1);
        array[handle->index] = handle;
    }
}

// Asks the cache first, then the address list, where the first handle with the router's bit wins
// and is put into the cache for next time. A miss is not stored, so Add can supply the item later.
// Routers count modulo 32 as in ParseRouterList, so 33 looks up bit 1.
CNorvItemHandlePtr CNorvMapping::Find(uint32_t address, uint32_t router)
{
    std::lock_guard hold(m_Lock);
    const uint32_t bit = router % 32;
    const uint64_t key = norv::MakeHandleKey(bit, address);
    auto& cache = norv::IsTargetAddress(address) ? m_TargetCache : m_SourceCache;
    if (const auto it = cache.find(key); it != cache.end())
        return it->second;
    const auto list = m_AddressLists.find(address);
    if (list == m_AddressLists.end())
        return nullptr;
    for (const CNorvItemHandlePtr& handle : list->second)
        if (handle->mask & (1u << bit))
        {
            cache[key] = handle;
            return handle;
        }
    return nullptr;
}

// Makes a handle for an item that Find does not know, valid for this one router; for a known item
// nothing changes. It calls Find with m_Lock held, as AddAll calls Add and Save calls FormatLines,
// so m_Lock has to be a recursive mutex.
void CNorvMapping::Add(uint32_t address, uint32_t router)
{
    std::lock_guard hold(m_Lock);
    if (Find(address, router))
        return;
    const bool target = norv::IsTargetAddress(address);
    std::vector<CNorvItemHandlePtr>& array = target ? m_Targets : m_Sources;
    if (array.size() >= static_cast<size_t>(norv::kKeyLimit))
        return;  // the file's keys end here
    auto handle = std::make_shared<CNorvItemHandle>();
    handle->address = address;
    handle->mask = 1u << (router % 32);
    // The new item goes behind the last slot and does not fill gaps: with three slots its index is
    // 3 and its key in the file 0004.
    handle->index = static_cast<int32_t>(array.size());
    array.push_back(handle);
    File(handle, target);
}

void CNorvMapping::AddAll(const std::vector<uint32_t>& addresses, uint32_t router)
{
    // Held over the whole list, so additions from another thread cannot come in between and the
    // new items get consecutive indexes in list order.
    std::lock_guard hold(m_Lock);
    for (const uint32_t address : addresses)
        Add(address, router);
}

// Returns a snapshot without the gaps, so a position in it is not the item's number; use the
// handle's index for that. The handles themselves are shared, so a label changed through one of
// them shows in the mapping.
std::vector<CNorvItemHandlePtr> CNorvMapping::GetSourceHandles()
{
    std::lock_guard hold(m_Lock);
    std::vector<CNorvItemHandlePtr> handles;
    std::copy_if(m_Sources.begin(), m_Sources.end(), std::back_inserter(handles), [](auto& h) { return h != nullptr; });
    return handles;
}

std::vector<CNorvItemHandlePtr> CNorvMapping::GetTargetHandles()
{
    std::lock_guard hold(m_Lock);
    std::vector<CNorvItemHandlePtr> handles;
    std::copy_if(m_Targets.begin(), m_Targets.end(), std::back_inserter(handles), [](auto& h) { return h != nullptr; });
    return handles;
}

// Builds lines such as 0001 = <*> 80000001, "A",        "B",        000e, "INP:000:000:001". The
// layer may be null; with one, the display name of the signal at the handle's index is added.
std::vector<std::string> CNorvMapping::FormatLines(bool targets, CmLayer* layer)
{
    std::lock_guard hold(m_Lock);
    std::vector<std::string> lines;
    for (const CNorvItemHandlePtr& handle : targets ? m_Targets : m_Sources)
    {
        if (!handle)
            continue;
        char head[16];
        std::snprintf(head, sizeof head, "%04d", handle->index + 1);
        char type[16];
        std::snprintf(type, sizeof type, "%04x", static_cast<uint32_t>(handle->deviceType));
        std::string line = std::string(head) + " = " + norv::FormatRouterAddress(handle->mask, handle->address) + ", " +
                           norv::FormatMappingLabel(handle->GetFirstLabel()) +
                           norv::FormatMappingLabel(handle->GetSecondLabel()) + type + ", \"" +
                           norv::FormatHlsd(handle->address) + "\"";
        const CmSignal* signal = nullptr;
        if (layer)
            signal = targets ? layer->GetTarget(handle->index) : layer->GetSource(handle->index);
        if (signal)
        {
            std::string name = signal->GetDisplayName();
            std::replace_if(name.begin(), name.end(), [](char c) { return c == '"' || static_cast<unsigned char>(c) < 0x20; }, '?');
            line += ", \"" + name + "\"";
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

bool CNorvMapping::Save(CmLayer* layer)
{
    std::lock_guard hold(m_Lock);
    // Both lists are formatted before the update starts and under one lock, so they show the same
    // state. The callback replaces these two sections and the version, and does not touch others
    // such as [GPI].
    const std::vector<std::string> targets = FormatLines(true, layer);
    const std::vector<std::string> sources = FormatLines(false, layer);
    std::error_code failed;
    std::filesystem::create_directories(m_Path.parent_path(), failed);
    const std::error_code error = platform::IniFile(m_Path).Update([&](platform::IniDocument& doc) {
        if (std::error_code e = doc.Set("Internal", "Version", "4"))
            return e;
        if (std::error_code e = doc.ReplaceSection("Targets", targets))
            return e;
        return doc.ReplaceSection("Sources", sources);
    });
    if (error)
        TracePlain("Norv: mapping %s not written: %s", m_Path.string().c_str(), error.message().c_str());
    return !error;
}

std::vector<std::pair<int32_t, uint32_t>> CNorvMapping::ReadNumbered(std::string_view section, uint32_t router)
{
    std::vector<std::pair<int32_t, uint32_t>> entries;
    for (const std::string& line : platform::IniFile(m_Path).ReadSection(section))
    {
        std::string_view rest = line;
        long number = 0;
        if (!norv::ReadDecimal(rest, number) || rest.empty() || rest.front() != '=')
            continue;
        if (number < 0 || number > 65535)
        {
            norv::TraceSkipped(m_Path, section, line, "number outside 0..65535");
            continue;
        }
        rest = norv::Trim(rest.substr(1));
        uint32_t mask = norv::kAllRouters;
        if (!rest.empty() && rest.front() == '<')
        {
            const size_t end = rest.find('>');
            if (end == std::string_view::npos || end - 1 > norv::kRouterListLimit)
            {
                norv::TraceSkipped(m_Path, section, line, "router list not closed or overlong");
                continue;
            }
            mask = norv::ParseRouterList(rest.substr(1, end - 1));
            rest = norv::Trim(rest.substr(end + 1));
        }
        uint32_t address = 0;
        if (!norv::ReadHex(rest, address))
        {
            norv::TraceSkipped(m_Path, section, line, "no item address");
            continue;
        }
        if (mask & (1u << (router % 32)))
            entries.emplace_back(static_cast<int32_t>(number), address);
    }
    return entries;
}

namespace norv {
namespace {

constexpr size_t kDeviceNameLimit = 254;

/// A device line: an optional "<router list> " before the key, the key (decimal or hexadecimal),
/// "=" and the quoted name. False for a line of another form (`why` says what is wrong) or one
/// for other routers (`why` empty).
template <class Key>
bool ReadDeviceLine(std::string_view line, uint32_t router, bool hex, Key& key, std::string& name, const char*& why)
{
    why = nullptr;
    std::string_view rest = Trim(line);
    uint32_t mask = kAllRouters;
    if (!rest.empty() && rest.front() == '<')
    {
        const size_t end = rest.find('>');
        if (end == std::string_view::npos || end - 1 > kRouterListLimit)
        {
            why = "router list not closed or overlong";
            return false;
        }
        mask = ParseRouterList(rest.substr(1, end - 1));
        rest = Trim(rest.substr(end + 1));
    }
    if (hex)
    {
        uint32_t value = 0;
        if (!ReadHex(rest, value))
        {
            why = "no device id";
            return false;
        }
        key = static_cast<Key>(value);
    }
    else
    {
        long value = 0;
        if (!ReadDecimal(rest, value) || value < 0 || value > 255)
        {
            why = "number outside 0..255";
            return false;
        }
        key = static_cast<Key>(value);
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=')
    {
        why = "no \"=\"";
        return false;
    }
    rest.remove_prefix(1);
    bool overlong = false;
    if (!ReadQuoted(rest, name, kDeviceNameLimit, overlong))
    {
        why = overlong ? "name overlong" : "no quoted name";
        return false;
    }
    // Key and name are filled in by now even when the line is for other routers, so the caller
    // must go by the result.
    return (mask & (1u << (router % 32))) != 0;
}

template <class Key>
std::vector<std::pair<Key, std::string>> ReadDevices(const std::filesystem::path& path, std::string_view section,
                                                     uint32_t router, bool hex)
{
    std::vector<std::pair<Key, std::string>> devices;
    for (const std::string& line : platform::IniFile(path).ReadSection(section))
    {
        Key key{};
        std::string name;
        const char* why = nullptr;
        if (ReadDeviceLine(line, router, hex, key, name, why))
            devices.emplace_back(key, std::move(name));
        else if (why)
            TraceSkipped(path, section, line, why);
    }
    return devices;
}

}  // namespace
}  // namespace norv

// The key is read as decimal: 3="Desk" gives (3, "Desk").
std::vector<std::pair<int32_t, std::string>> CNorvMapping::ReadGpcDevices(uint32_t router)
{
    return norv::ReadDevices<int32_t>(m_Path, "Devices: GPC", router, false);
}

// Here the key is hexadecimal: 1A="Desk" gives (26, "Desk").
std::vector<std::pair<uint32_t, std::string>> CNorvMapping::ReadSdiDevices(uint32_t router)
{
    return norv::ReadDevices<uint32_t>(m_Path, "Devices: SDI", router, true);
}

// ---- registry -------------------------------------------------------------------------------------

namespace {

std::mutex& RegistryLock()
{
    static std::mutex lock;
    return lock;
}
std::map<std::string, CNorvMapping*>& Registry()
{
    static std::map<std::string, CNorvMapping*> registry;
    return registry;
}

}  // namespace

// Gives users of the same path one shared object and counts them; each call needs one
// ReleaseNorvMapping. The key is the path as text, so two spellings of one file make two mappings.
CNorvMapping* AcquireNorvMapping(const std::filesystem::path& path)
{
    std::lock_guard hold(RegistryLock());
    // The index operator adds a null entry for a new path, which marks the first user. If the
    // constructor throws, the entry stays null and the next call tries again. A new object has to
    // start with a count of one, as no increment is done for it.
    CNorvMapping*& entry = Registry()[path.string()];
    if (entry)
        ++entry->m_Users;
    else
        entry = new CNorvMapping(path);
    return entry;
}

// Null is accepted. The last user removes the entry before deleting the object, both under
// RegistryLock, so AcquireNorvMapping cannot hand out a mapping that is being destroyed.
void ReleaseNorvMapping(CNorvMapping* mapping)
{
    if (!mapping)
        return;
    std::lock_guard hold(RegistryLock());
    if (--mapping->m_Users > 0)
        return;
    Registry().erase(mapping->GetPath().string());
    delete mapping;
}
