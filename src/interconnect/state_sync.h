// Run-time state synchronisation between two servers running the same configuration: the
// blocks a server item publishes and what a partner link does with them.
//
//     332 "2"   change stream   u16 version 4, GUID, records (u8 tag + fields), tag 0 ends
//     333 "0"   request         u16 2, GUID, component references, a reference of form 0 ends
//     329 "n,time,serial"       storage bin replacement from older partners: u16 version, the
//                               bin's connects (state_sync_storage.cpp)
//     334 "0"   state records   u16 1, GUID, records (u16 kind, u16 version, u64 stamp, fields),
//                               u16 0 ends; 0x4401 signal state, 0x4403 storage bin, 0x4407
//                               panel key, 0x4408 GPI (RSN, the GPI's compact item form),
//                               0x440A timer (RSN, the timer's settings record)
//     335 ""    GPI states      u16 1, GUID, for inputs then outputs: u32 count 65536, u64 newest
//                               time, 8192 bytes of bits; then per table (RSN, u64 time) of every
//                               slot bound to a GPI, RSN 0 ends
//
// Change-stream tags: 1 reference + stamp (asks for a 333), 2 signal routing, 3 labels, 4 a
// deleted RSN, 5 request queue, 7 tombstones, 8 scheduled event, 9 signal lock, 10 reporting
// event (8 to 10 written in full), 11 alarm, 12 virtual state (modified tags), 13 alarm stack.
// A received state replaces the local one only when its stamp is newer; equal stamps change
// nothing.
//
// Everything on the link runs on the I/O thread that received the block, under the link's
// document reference. A fault (cut block, refused count, an object of a class that is not sent
// in full) ends the block with a trace; what was applied before stays applied.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/rsn.h"
#include "platform/guid.h"

class CMatrix;
class CSerial_Interconnect;
class CmSignal;
class CxArchive;

namespace state_sync {

inline constexpr uint16_t kStreamVersion = 4;
inline constexpr uint16_t kRequestVersion = 2;
inline constexpr uint16_t kRecordsVersion = 1;
inline constexpr uint16_t kGpioVersion = 1;
/// The text of a 332 line.
inline constexpr const char* kStreamText = "2";

/// A 332 block takes no further entry once it holds this many units.
inline constexpr int32_t kStreamBlockUnits = 512;
/// A 334 block is closed before the next record once it holds more than this many units.
inline constexpr int32_t kRecordsBlockUnits = 10000;
/// Units of a record, and of an object written in full.
inline constexpr int32_t kRecordUnits = 1;
inline constexpr int32_t kObjectUnits = 8;
/// Units of the 334 records (a GPI's and a timer's own state counts one more).
inline constexpr int32_t kSignalStateUnits = 28;
inline constexpr int32_t kGpiRecordUnits = 20;
inline constexpr int32_t kTimerRecordUnits = 20;
inline constexpr int32_t kPanelKeyRecordUnits = 22;

/// Slots of a GPI table and bytes of its bitmap in a 335 block.
inline constexpr uint32_t kGpioSlots = 65536;
inline constexpr size_t kGpioBitmapBytes = kGpioSlots / 8;

enum EStreamTag : uint8_t
{
    eeTag_End = 0,
    eeTag_Changed = 1,
    eeTag_Routing = 2,
    eeTag_Labels = 3,
    eeTag_Deleted = 4,
    eeTag_RequestQueue = 5,
    eeTag_Tombstones = 7,
    eeTag_ScheduledEvent = 8,
    eeTag_SignalLock = 9,
    eeTag_ReportingEvent = 10,
    eeTag_Alarm = 11,
    eeTag_VirtualState = 12,
    eeTag_AlarmStack = 13,
};

inline constexpr uint16_t kRecordSignalState = 0x4401;
inline constexpr uint16_t kRecordStorageBin = 0x4403;
inline constexpr uint16_t kRecordPanelKey = 0x4407;
inline constexpr uint16_t kRecordGpi = 0x4408;
inline constexpr uint16_t kRecordTimer = 0x440A;

/// Presence bits of a routing record.
enum ERoutingPresence : uint16_t
{
    eeRouting_Signal = 0x1,
    eeRouting_Source = 0x2,
    eeRouting_TieLineUpstream = 0x4,
    eeRouting_Upstream = 0x8,
    eeRouting_VirtualSources = 0x10,
};

/// A routing record as written (tag 2, record version 1).
struct SRoutingRecord
{
    CmSignal* signal = nullptr;
    CmSignal* source = nullptr;
    CmSignal* tieLineUpstream = nullptr;
    CmSignal* upstream = nullptr;
    std::vector<CmSignal*> virtualSources;
    uint64_t reportTime = 0;
    uint64_t requestTime = 0;
};

/// The signal's routing state, read under its state's lock: physical source, primary source,
/// the source behind a tie-line source, the virtual sources and both stamps.
SRoutingRecord CaptureRoutingRecord(CmSignal* signal);
/// Writes the fields of a tag-2 record (not the tag).
void WriteRoutingRecord(CxArchive& ar, const SRoutingRecord& record);
/// The block header: version and the GUID's 16 bytes.
void WriteBlockHeader(CxArchive& ar, uint16_t version, const platform::Guid& identity);
/// Reads the header; false (nothing thrown) when the block is shorter.
bool ReadBlockHeader(CxArchive& ar, uint16_t& version, platform::Guid& identity);

/// The link's handlers of 329, 332, 334 and 335, registered with the partner link class.
void InstallLinkHandlers();

// --- the link's side, for the handlers and tests ------------------------------------------------

/// What a 332 block did on the link.
struct SStreamResult
{
    /// The 333 block asking for the newer components; empty when none was asked for.
    std::vector<uint8_t> request;
    /// Every record read, in order: its tag and the RSN it named (the count for tag 7).
    std::vector<std::pair<uint8_t, uint64_t>> records;
    /// What ended the block before its end mark; empty when it ended normally.
    std::string fault;
};
/// 332: applies the change stream to `root`. `linkName` names the partner in traces, logs and
/// origins.
SStreamResult ApplyChangeStream(CMatrix& root, const std::string& linkName, const std::string& text,
                                const std::vector<uint8_t>& block);
/// 334: applies state records.
void ApplyStateRecords(CMatrix& root, const std::string& linkName, const std::string& text,
                       const std::vector<uint8_t>& block);
/// A 334 record 0x4403 of version 0 or 1 after its header: the bin's RSN and its listed
/// connects. A bin whose change stamp is older than `stamp` takes it as both stamps and the
/// connects as its entries; the list is read in any case.
void ApplyOlderStorageBinRecord(CMatrix& root, CxArchive& ar, uint64_t stamp);
/// 329 ("<n>,<hex time>,<hex serial>"): a bin whose saved time is older than the time takes it
/// and the block's listed connects as its entries.
void ApplyStorageBinReplacement(CMatrix& root, const std::string& linkName, const std::string& text,
                                const std::vector<uint8_t>& block);
/// 335: applies the GPI and GPO tables to the open document's slots; input 0 is never taken
/// over (each server keeps its own clock GPI).
void ApplyGpioStates(CMatrix& root, const std::string& linkName, const std::vector<uint8_t>& block);

}  // namespace state_sync
