// The interconnect protocol between a partner link and a server item (TCP, zone port): numbered
// text lines, some followed by a block of raw bytes, and the archive layout of the engine
// message blocks (412).
//
//     numbered line   "<n>; <text>\n"          number alone   "<n>;\n"
//     block message   "<n>,<length>; <text>\n" or "<n>,<length>;\n", then <length> raw bytes
//
// Engine message block (412), archive encoding (little-endian, compact RSNs):
//
//     u16   block version 1
//     16    configuration identity (GUID, raw layout)
//     then records, each: u16 kind, u16 record version, u64 time stamp, the kind's fields
//     u16   0 ends the block
//
//     0x4404 v0  GPI change      str origin, RSN requester, u32 table, u32 index, u32 state
//     0x4406 v2  connect         str origin, ref requester, ref target, ref source, u32 flags,
//                                u64 layer mask, i32 operation
//            v1                  str origin, 3 older refs (RSN), u32 flags, u64 layer mask
//            v0                  str origin, 3 older refs (RSN), u32 flags
//     0x4409 v0  timer request   str origin, u32 command, RSN requester, RSN timer
//     0x440C v1  storage request str origin, i32 operation, ref requester, ref storage bin,
//                                ref box, i32 argument
//
// Records carry no length of their own: a kind the reader does not know ends the reading of
// its block (the records before it stay).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/rsn.h"
#include "interconnect/component_ref.h"
#include "platform/guid.h"

/// Message numbers of the protocol.
enum class EInterconnectMessage : uint32_t
{
    Banner = 100,                   // server: "Morvantis Server, <version>"
    Disconnecting = 101,            // server: before it closes
    Enabled = 102,                  // server: answer to "Request Interconnect"
    Authorise = 103,                // link: its computer name
    Crosspoint = 200,               // console: a crosspoint offered to the item
    ConfigurationLoaded = 201,      // console
    ConfigurationUnloaded = 202,    // both modes: the configuration closed
    ConfigurationStored = 203,      // console
    ConfigurationInfo = 205,        // console: what is loaded
    ConfigurationRequest = 300,     // link: asks for the identity (322)
    SyncStart = 305,                // link: same configuration, start the change stream
    SyncStop = 308,                 // link: its configuration closed
    ConfigurationIdentifier = 322,  // server: 64-byte identity record
    ConfigurationFileRequest = 323, // link: asks for the file
    ConfigurationFile = 324,        // server: the configuration file
    StorageBin = 329,
    ChangeStream = 332,
    StateRequest = 333,
    StateRecords = 334,
    GpiStates = 335,
    Panel = 411,                    // link: a panel a partner distributed
    Dispatch = 412,                 // both: engine message records
};

constexpr uint32_t MessageNumber(EInterconnectMessage message)
{
    return static_cast<uint32_t>(message);
}

/// The line without number that switches a server connection to partner mode.
inline constexpr std::string_view kRequestInterconnect = "Request Interconnect";

/// Largest block a receiver collects: the configuration file (324), every other block.
inline constexpr uint64_t kMaxConfigurationBlock = uint64_t{1} << 30;
inline constexpr uint64_t kMaxMessageBlock = uint64_t{16} << 20;
/// The cap for blocks of message `number`.
uint64_t MaxBlockLength(int64_t number);
/// Why a block header of message `number` announcing `length` bytes is refused (below 1 or over
/// the cap); empty when it is accepted.
std::string RefuseBlockLength(int64_t number, int64_t length);

/// The block a header line announced, collected as its bytes arrive: the buffer grows with them
/// and is never allocated ahead of them.
class CInterconnectBlockCollector
{
public:
    /// Collects `length` (at least 1) bytes for `header`.
    void Start(std::string header, uint64_t length);
    bool IsCollecting() const { return m_Expected != 0; }
    /// Takes bytes from data[taken] on; once the block is complete, hands over the header line
    /// and the block and returns true.
    bool Collect(const uint8_t* data, size_t length, size_t& taken, std::string& header, std::vector<uint8_t>& block);
    void Reset();

private:
    std::string m_Header;
    std::vector<uint8_t> m_Block;
    uint64_t m_Expected = 0;
};

// --- lines ------------------------------------------------------------------------------------

/// "<n>; <text>\n".
std::string FormatNumberedLine(uint32_t number, std::string_view text);
/// "<n>;\n".
std::string FormatNumberOnly(uint32_t number);
/// The header "<n>,<length>; <text>\n" (or "<n>,<length>;\n" without text) followed by the bytes.
std::vector<uint8_t> FormatBlockMessage(uint32_t number, std::optional<std::string_view> text, const uint8_t* data,
                                        size_t length);

/// The leading numbers of a line as scanf reads "%d,%d,%d;": blanks before each number, an
/// optional sign, digits, a comma exactly between them. Values beyond 32 bits saturate.
struct SLeadingNumbers
{
    int count = 0;  // numbers parsed
    std::array<int64_t, 3> values{};
};
SLeadingNumbers ParseLeadingNumbers(std::string_view line, int maxCount);
/// The text after the first ';' with one leading blank and a trailing CR removed; empty when
/// there is no ';'.
std::string_view MessagePayload(std::string_view line);

// --- engine message blocks ---------------------------------------------------------------------

inline constexpr uint16_t kEngineBlockVersion = 1;
inline constexpr uint16_t kRecordGpiChange = 0x4404;
inline constexpr uint16_t kRecordConnect = 0x4406;
inline constexpr uint16_t kRecordTimer = 0x4409;
inline constexpr uint16_t kRecordStorage = 0x440C;
/// Header bytes of a block (version and identity); a block no longer holds no record.
inline constexpr size_t kBlockHeaderSize = 18;

struct SGpiChangeRecord
{
    uint64_t time = 0;
    std::string origin;
    RSN requester;
    uint32_t table = 0;  // 0 inputs, 1 outputs
    uint32_t index = 0;
    uint32_t state = 0;
};

struct SConnectRecord
{
    uint16_t version = 2;
    uint64_t time = 0;
    std::string origin;
    SComponentRef requester;
    SComponentRef target;
    SComponentRef source;
    uint32_t flags = 0;
    uint64_t layers = ~uint64_t{0};
    int32_t operation = 2;
};

struct STimerRecord
{
    uint64_t time = 0;
    std::string origin;
    uint32_t command = 0;
    RSN requester;
    RSN timer;
};

struct SStorageRecord
{
    uint64_t time = 0;
    std::string origin;
    int32_t operation = 0;  // 0 load, 1 save
    SComponentRef requester;
    SComponentRef storage;
    SComponentRef box;
    int32_t argument = 0;
};

using SEngineRecord = std::variant<SGpiChangeRecord, SConnectRecord, STimerRecord, SStorageRecord>;

/// A 412 block as read. Never throws: a cut or malformed block gives the records read before
/// the fault and the fault's text.
struct SEngineBlock
{
    bool headerRead = false;
    uint16_t version = 0;
    platform::Guid identity;
    std::vector<SEngineRecord> records;
    /// Empty when the block ended with its 0 kind; else what stopped the reading.
    std::string fault;
};
SEngineBlock ReadEngineBlock(const uint8_t* data, size_t length);
/// The block of `records` for the configuration `identity` (connect records in version 2).
std::vector<uint8_t> WriteEngineBlock(const platform::Guid& identity, const std::vector<SEngineRecord>& records);
