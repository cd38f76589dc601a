// The reports of the service console (console mode of the interconnect server item).
#pragma once

#include <string>

class CSerial_InterconnectServer;

namespace service_console_reports {

/// "info <signal>" and "info ex <signal>": the signal's layers, sources, pending request, fed
/// targets, counters, tally masks, vBits and tags (extended: its RSN and connect set).
void Info(CSerial_InterconnectServer& item, const std::string& line);
/// "tags <signal>": the signal's required and source tags and its primary chain's tags.
void Tags(CSerial_InterconnectServer& item, const std::string& line);
/// "tielines": per layer, the layers its tie-lines come from and each tie-line's use.
void Tielines(CSerial_InterconnectServer& item, const std::string& line);
/// "path <signal>": the physical, primary and effective source chains of the signal.
void Path(CSerial_InterconnectServer& item, const std::string& line);
/// "depends <type | *> <name | *>": the matching components and their users.
void Depends(CSerial_InterconnectServer& item, const std::string& line);
/// "dump io" and "dump io reset": the "Timer" thread's longest passes, the port items by
/// lifecycle state with their pending and completed I/O and tick times (reset after their line
/// by "dump io reset"), and the overlapped records' counters.
void DumpIo(CSerial_InterconnectServer& item, const std::string& line);
/// "dump overlapped": one line per overlapped operation in use.
void DumpOverlapped(CSerial_InterconnectServer& item, const std::string& line);
/// "dump notify": the notification queues and their pending entries.
void DumpNotify(CSerial_InterconnectServer& item, const std::string& line);
/// "dump das": the attachment scripts in use, grouped by their normalised text.
void DumpAttachmentScripts(CSerial_InterconnectServer& item, const std::string& line);
/// "dump events": the scheduled events into the trace.
void DumpEvents(CSerial_InterconnectServer& item, const std::string& line);

}  // namespace service_console_reports
