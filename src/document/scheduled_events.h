// The "ScheduledEvents" state files: one per timeline channel, holding the events whose first
// channel it is. Only the files of channels whose events changed are rewritten (each channel's
// changed counter). Loading merges every channel's events into the configuration's event list:
// tombstoned events are refused, of two copies of one event the newer stays.
//
// Per-channel file, version 4: version word, the channel as a reference (its class tag and RSN),
// the event list (count, each event with its class tag, written in full with what it owns).
// Versions 0 to 2 (read only): the channel's RSN, a 32-bit count, each event's own fields
// without class tag. A file that fails is read a second time in legacy mode (every object
// entered into the archive's object table, as old documents need) and then rewritten.
//
// Builds before 582 kept one file for all channels. Such a file is converted once, after asking
// (string 487): Yes moves it to "tmp", read at the next load and then kept as "bak"; No keeps it
// as "bak" only; Cancel abandons the open.
#pragma once

#include <cstdint>

class CMatrix;
class CStateFileStore;

inline constexpr uint16_t kScheduledEventsVersion = 4;
/// The first build that writes per-channel files.
inline constexpr uint16_t kFirstPerChannelBuild = 582;

/// Writes the file of every channel whose changed counter was not 0; false when one failed
/// (reported; its counter is not restored).
bool SaveScheduledEvents(CMatrix& root, const CStateFileStore& store);

/// After the configuration file was read (it carries `fileBuild`), before the state loads:
/// false cancels the open; `convert` tells the document to save the configuration once the
/// open has finished.
bool CheckScheduledEventsVersion(const CStateFileStore& store, uint16_t fileBuild, bool& convert);

/// The last state load of the open. Returns the number of events in the list afterwards.
int LoadScheduledEvents(CMatrix& root, const CStateFileStore& store);
