// SW-P-08 crosspoint, tally, tie-line and salvo messages of CSerial_XSwitch_probel_P08.
//
// Number forms (byte 0 is the command):
//     standard:  [1] matrix << 4 | level   [2] multiplier   [3] destination   [4] source
//                sent multiplier: destination DIV 128 in bits 4-6, source DIV 128 in bits 0-2;
//                received: destination = bits 4-7 x 128 OR byte 3, source = bits 0-3 x 128 OR
//                byte 4; park source 1023
//     extended:  [1] matrix  [2] level  [3..4] destination  [5..6] source (high byte first);
//                park source 65535
#include "drivers/routers/probel_p08.h"

#include <algorithm>

#include "core/matrix_component.h"
#include "core/trace.h"
#include "core/utility.h"
#include "drivers/routers/probel_family.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/signal.h"

namespace probel_p08_crosspoint_detail {

// One decoded crosspoint, whichever form it arrived in. The flag extended travels with the numbers
// because a reply goes out in the form of the request, and because the park number can only be
// told from an ordinary source when the form is known.
struct SCrosspoint
{
    int matrix = 0;
    int level = 0;
    int32_t destination = 0;
    int32_t source = 0;
    bool extended = false;
};

// Bit 7 of the command byte marks the extended form. HandleCrosspointMessage masks that bit off,
// so both forms of a command share one case there.
bool IsExtended(uint8_t command) { return (command & 0x80) != 0; }

/// Reads a crosspoint of either form from a message of at least its layout's length.
SCrosspoint ReadCrosspoint(std::span<const uint8_t> m)
{
    SCrosspoint x;
    x.extended = IsExtended(m[0]);
    if (x.extended)
    {
        x.matrix = m[1];
        x.level = m[2];
        x.destination = m[3] << 8 | m[4];
        // An interrogate carries no source, so a message shorter than seven bytes yields source 0;
        // HandleInterrogate never looks at it. Bytes 3 and 4 are read without a length test and
        // must be present.
        x.source = m.size() >= 7 ? (m[5] << 8 | m[6]) : 0;
    }
    else
    {
        x.matrix = m[1] >> 4;
        x.level = m[1] & 0x0F;
        // With multiplier 0x12 and destination byte 5 the destination is 1 * 128 | 5 = 133, and
        // the low nibble 2 starts the source at 256. The byte is ORed in, not added, so a set bit
        // 7 overlaps the multiplier: multiplier 1 with byte 0x85 gives 133, not 261.
        x.destination = ((m[2] >> 4) & 0x0F) * 128 | m[3];
        x.source = m.size() >= 5 ? ((m[2] & 0x0F) * 128 | m[4]) : 0;
    }
    return x;
}

bool NeedsExtended(int32_t destination, int32_t source, bool extended)
{
    // One number at or above the limit moves the whole message to the extended form, even if the
    // other one is small. A caller that passes true keeps the extended form for small numbers too,
    // which is how an extended request gets an extended answer.
    return extended || destination >= CSerial_XSwitch_probel_P08::kStandardLimit ||
           source >= CSerial_XSwitch_probel_P08::kStandardLimit;
}

/// Standard-form crosspoint bytes after the command.
void AppendStandard(std::vector<uint8_t>& out, int matrix, int level, int32_t destination, int32_t source)
{
    out.push_back(probel::MatrixLevelByte(matrix, level));
    // Each multiplier has three bits, so this form reaches 7 * 128 + 127 = 1023. Destination 300
    // with source 1023 gives multiplier 0x27, then bytes 44 and 127. Higher bits are masked away
    // silently, so CrosspointBytes has to pick the form before this runs.
    out.push_back(static_cast<uint8_t>(((destination / 128) & 0x07) << 4 | ((source / 128) & 0x07)));
    out.push_back(static_cast<uint8_t>(destination & 0x7F));
    out.push_back(static_cast<uint8_t>(source & 0x7F));
}

/// Extended-form crosspoint bytes after the command.
void AppendExtended(std::vector<uint8_t>& out, int matrix, int level, int32_t destination, int32_t source)
{
    out.push_back(static_cast<uint8_t>(matrix));
    out.push_back(static_cast<uint8_t>(level));
    // High byte first, as ReadCrosspoint expects: 1025 goes out as 0x04 0x01. The casts keep the
    // low byte of each shifted value, so numbers above 65535 do not survive.
    out.push_back(static_cast<uint8_t>(destination >> 8));
    out.push_back(static_cast<uint8_t>(destination));
    out.push_back(static_cast<uint8_t>(source >> 8));
    out.push_back(static_cast<uint8_t>(source));
}

/// A crosspoint message: the standard command and form when the numbers allow and nothing asks
/// for the extended one, else the extended command and form.
std::vector<uint8_t> CrosspointBytes(uint8_t standardCommand, uint8_t extendedCommand, int matrix, int level,
                                     int32_t destination, int32_t source, bool extended)
{
    std::vector<uint8_t> data;
    if (NeedsExtended(destination, source, extended))
    {
        data.push_back(extendedCommand);
        AppendExtended(data, matrix, level, destination, source);
    }
    else
    {
        data.push_back(standardCommand);
        AppendStandard(data, matrix, level, destination, source);
    }
    return data;
}

}  // namespace probel_p08_crosspoint_detail

namespace p08xp = probel_p08_crosspoint_detail;

// ---- received crosspoints -----------------------------------------------------------------------

void CSerial_XSwitch_probel_P08::HandleCrosspointMessage(std::span<const uint8_t> message)
{
    // ReadCrosspoint indexes the message without testing its length, so the caller must have
    // checked it for the command's form. The level is decoded but only the interrogate uses it:
    // HandleCrosspoint has no level parameter, and messages for different levels of a destination
    // meet in the same known source.
    const p08xp::SCrosspoint x = p08xp::ReadCrosspoint(message);
    switch (static_cast<ECommand>(message[0] & 0x7F))
    {
    case ECommand::Interrogate:
        HandleInterrogate(x.matrix, x.level, x.destination, x.extended);
        break;
    case ECommand::Connect:
        HandleCrosspoint(x.destination, x.source, x.matrix, x.extended, 0, false, false);
        break;
    // A tally is an answer about an existing state, so it carries kFlagsAnswer, while a connect
    // carries no flags. Both are dropped when the source is the one already known.
    case ECommand::Tally:
        HandleCrosspoint(x.destination, x.source, x.matrix, x.extended, kFlagsAnswer, false, false);
        break;
    // A connected message passes always as true and is therefore reported even when it repeats the
    // known source.
    case ECommand::Connected:
        HandleCrosspoint(x.destination, x.source, x.matrix, x.extended, 0, true, false);
        break;
    default:
        break;
    }
}

void CSerial_XSwitch_probel_P08::HandleInterrogate(int matrix, int level, int32_t destination, bool extended)
{
    // The extended form can name matrices up to 255, so the range is tested before the layer is
    // fetched. A missing layer or an unconnected destination gets no answer at all.
    CmLayer* layer = matrix < kMatrixCount ? GetLayer(matrix) : nullptr;
    if (!layer)
        return;
    const int source = layer->GetConnectedSourceIndex(destination);
    if (source >= 0)
        SendTally(matrix, level, destination, source, extended);
}

// The common steps of connect, tally, connected and forced connect: the known source filters
// repeats (connected and forced messages go on in any case), then the park source is mapped.
void CSerial_XSwitch_probel_P08::HandleCrosspoint(int32_t destination, int32_t source, int matrix, bool extended,
                                                  int flags, bool always, bool force)
{
    if (destination >= kNumberLimit || !EnsureRouterLayer(matrix))
        return;
    {
        // The lock covers only the table update. It is released before tracing and reporting,
        // because ReportReceivedCrosspoint takes the same lock again.
        std::lock_guard hold(m_StateLock);
        // EnsureRouterLayer ran without this lock being held here, so the record is tested once
        // more before the table is used.
        if (!m_RouterLayers[static_cast<size_t>(matrix)])
            return;
        // The update comes before the test of always, so the table also follows messages that are
        // reported in any case. It stores the source as received, before the park source is
        // mapped: a repeated park message is compared number for number and filtered like any
        // other repeat.
        const bool changed = m_KnownSources.Update(matrix, destination, source);
        if (!changed && !always)
            return;
    }
    // The connection's "Trace" false silences its report lines as its frame lines.
    if (IsReportTraceOn())
        TraceReport("\v~CB%s <<< %s - X-Switch: T:%04d, S:%04d, M:%02d - probel SW-P-08%s\v",
                    FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), destination, source, matrix,
                    force ? " - Force" : "");
    bool park = false;
    // The park number depends on the form: 1023 parks in a standard message but is an ordinary
    // source in an extended one, where 65535 parks. Without a layer or a park signal the number
    // stays as received and meets the limit test below.
    if ((source == kParkStandard && !extended) || (source == kParkExtended && extended))
    {
        park = true;
        CmLayer* layer = GetLayer(matrix);
        if (CmSignal* parkSignal = layer ? layer->GetParkSignal() : nullptr)
            source = parkSignal->GetLayerInfoIndex(layer);
    }
    // A source at or above the limit, or a park signal whose index came back as -1, ends here
    // without a report. The known source has already been updated by then.
    if (source < kNumberLimit && source != -1)
        ReportReceivedCrosspoint(destination, source, matrix, flags, park);
}

void CSerial_XSwitch_probel_P08::ReportReceivedCrosspoint(int32_t destination, int32_t source, int matrix, int flags,
                                                          bool park)
{
    std::unique_ptr<CxTicket> ticket;
    std::string user;
    int16_t priority = 0;
    {
        // User name and priority are copied together under the lock, so they belong to the same
        // user; the ticket and the conflict check then work on the copies with the lock released.
        std::lock_guard hold(m_StateLock);
        user = m_UserName;
        priority = m_UserPriority;
    }
    // Only media control attaches a ticket naming the user and the origin, and it asks for the
    // port item notification along with it. Otherwise ReportCrosspoint receives an empty pointer.
    if (m_bMediaControl.load())
    {
        ticket = std::make_unique<CxTicket_probel>(matrix, source, destination, user, priority, m_TicketOrigin);
        flags |= static_cast<int>(kConnectFlagNotifyPortItems);
    }
    // Conflicts are checked only when a user name is known. A text returned by the check means
    // refusal: the hook runs first, then the error report, and the ticket is destroyed on return
    // without the crosspoint being reported.
    if (!user.empty())
    {
        const std::string conflict = CheckConflicts(destination, source, matrix);
        if (!conflict.empty())
        {
            OnCrosspointRefused(matrix, destination);
            SendErrorReport(kErrorReportCode, conflict);
            return;
        }
    }
    ReportCrosspoint(destination, source, matrix, flags, std::move(ticket), park);
}

// Does nothing by itself. ReportReceivedCrosspoint calls it for a refused crosspoint, with the
// matrix and the destination, before the error report is sent.
void CSerial_XSwitch_probel_P08::OnCrosspointRefused(int, int32_t)
{
}

// Drops the remembered source so that the next message for this destination is not taken for a
// repeat. It takes the lock itself; SendConnect and SendConnected, which already hold the lock,
// call the table directly instead.
void CSerial_XSwitch_probel_P08::ForgetKnownSource(int matrix, int32_t destination)
{
    std::lock_guard hold(m_StateLock);
    m_KnownSources.Forget(matrix, destination);
}

// ---- sent crosspoints -----------------------------------------------------------------------------

void CSerial_XSwitch_probel_P08::SendCrosspointMessage(uint8_t standardCommand, uint8_t extendedCommand,
                                                       bool trailingZero, int matrix, int level, int32_t destination,
                                                       int32_t source, bool extended)
{
    std::vector<uint8_t> data =
        p08xp::CrosspointBytes(standardCommand, extendedCommand, matrix, level, destination, source, extended);
    // The command byte shows which form was chosen, since large numbers select the extended one
    // even when the caller did not ask for it. Tally and connected then end in a zero, making
    // eight bytes; connect passes false and stays at seven.
    if (trailingZero && data[0] == extendedCommand)
        data.push_back(0x00);
    SendFrame(data);
}

void CSerial_XSwitch_probel_P08::SendConnect(int matrix, int level, int32_t destination, int32_t source, bool extended)
{
    {
        // The known source is forgotten before the message leaves, so that the router's answer is
        // reported whatever it says. If 5 was known, 7 is requested and the router stays on 5, its
        // tally of 5 would otherwise be dropped as a repeat.
        std::lock_guard hold(m_StateLock);
        if (m_RouterLayers[static_cast<size_t>(matrix & 0x0F)] && destination < kNumberLimit)
            m_KnownSources.Forget(matrix, destination);
    }
    SendCrosspointMessage(static_cast<uint8_t>(ECommand::Connect), static_cast<uint8_t>(ECommand::ConnectExtended),
                          false, matrix, level, destination, source, extended);
}

void CSerial_XSwitch_probel_P08::SendConnected(int matrix, int level, int32_t destination, int32_t source,
                                               bool extended)
{
    {
        // Forgotten here for the controller's sake: if 5 was known and this side now announces 7,
        // a later connect back to 5 must still count as a change.
        std::lock_guard hold(m_StateLock);
        if (m_RouterLayers[static_cast<size_t>(matrix & 0x0F)] && destination < kNumberLimit)
            m_KnownSources.Forget(matrix, destination);
    }
    SendCrosspointMessage(static_cast<uint8_t>(ECommand::Connected),
                          static_cast<uint8_t>(ECommand::ConnectedExtended), true, matrix, level, destination, source,
                          extended);
}

void CSerial_XSwitch_probel_P08::SendTally(int matrix, int level, int32_t destination, int32_t source, bool extended)
{
    // Unlike connect and connected, a tally leaves the known source alone: it only answers a
    // question and changes no crosspoint.
    SendCrosspointMessage(static_cast<uint8_t>(ECommand::Tally), static_cast<uint8_t>(ECommand::TallyExtended), true,
                          matrix, level, destination, source, extended);
}

bool CSerial_XSwitch_probel_P08::SetCrosspoint(int target, int source, int layer)
{
    // The range is tested before the matrix, so a number out of range returns false even for a
    // matrix that does not exist.
    if (target < 0 || source < 0 || target >= kNumberLimit || source >= kNumberLimit)
        return false;  // nothing the wire can carry
    if (!EnsureRouterLayer(layer))
        return true;  // no such matrix: accepted and not sent
    // For a local matrix the crosspoint is announced as made; for any other it is requested from
    // the router. Both use level 0.
    if (IsMatrixLocal(layer))
        SendConnected(layer, 0, target, source, false);  // standard form when the numbers allow
    else
        SendConnect(layer, 0, target, source, false);
    return true;
}

void CSerial_XSwitch_probel_P08::OnTargetChanged(CmSignal* signal)
{
    if (!signal)
        return;
    // The signal may be a target in several layers, so every matrix is looked at. Those without a
    // router record or not local are passed over, and nothing is created for them.
    for (int matrix = 0; matrix < kMatrixCount; ++matrix)
    {
        CmLayer* layer = GetLayer(matrix);
        if (!layer || !HasRouterLayer(matrix) || !IsMatrixLocal(matrix))
            continue;
        // A negative index means the signal is no target of this layer. Nothing is sent then, nor
        // for a target without a source, but the trace below is still written and shows -1 in
        // those places.
        const int destination = layer->GetTargetIndex(signal);
        const int source = destination >= 0 ? layer->GetConnectedSourceIndex(destination) : -1;
        if (destination >= 0 && source >= 0)
            SendConnected(matrix, 0, destination, source, false);
        if (IsTraceOn())
            TraceText("\v" + FormatCurrentTimeOfDay() + " --- " + GetDisplayName() + " - probel SW-P-08: " +
                          CMatrix_Component::Describe(signal) + " <- " +
                          CMatrix_Component::Describe(signal->GetUpstreamSource()) + ", M" + std::to_string(matrix) +
                          ":" + CMatrix_Component::Describe(layer) + "," + std::to_string(destination) + "," +
                          std::to_string(source) + "\v",
                      'N');
    }
}

// ---- tally dumps ------------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P08::SendTallyDumpRequest(int matrix, int level)
{
    const uint8_t data[] = {static_cast<uint8_t>(ECommand::TallyDumpRequest), probel::MatrixLevelByte(matrix, level)};
    SendFrame(data);
}

std::vector<int32_t> CSerial_XSwitch_probel_P08::ConnectedSources(int matrix)
{
    std::vector<int32_t> sources;
    CmLayer* layer = matrix < kMatrixCount ? GetLayer(matrix) : nullptr;
    if (!layer)
        return sources;
    // The position in the list is the target number, so unconnected targets keep their place with
    // a negative source. A negative target count must not reach reserve, where the conversion to
    // size_t would make it huge.
    const int count = std::min(layer->GetTargetCount(), kNumberLimit);
    sources.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int target = 0; target < count; ++target)
        sources.push_back(layer->GetConnectedSourceIndex(target));
    return sources;
}

// Word-form dumps: 64 sources per message, two bytes each, 65535 for none.
void CSerial_XSwitch_probel_P08::SendWordDump(uint8_t command, bool separateLevel, int matrix, int level,
                                              const std::vector<int32_t>& sources)
{
    constexpr size_t kPerMessage = 64;
    // 150 sources go out as three messages of 64, 64 and 22, starting at 0, 64 and 128. An empty
    // list never enters the loop and sends nothing.
    for (size_t first = 0; first < sources.size(); first += kPerMessage)
    {
        const size_t count = std::min(kPerMessage, sources.size() - first);
        std::vector<uint8_t> data;
        data.reserve(6 + 2 * count);
        data.push_back(command);
        // The extended dump gives matrix and level a byte each and has a header of six bytes. The
        // other form packs them into one byte, and its five-byte header is the layout
        // HandleTallyDump reads.
        if (separateLevel)
        {
            data.push_back(static_cast<uint8_t>(matrix));
            data.push_back(static_cast<uint8_t>(level));
        }
        else
        {
            data.push_back(probel::MatrixLevelByte(matrix, level));
        }
        data.push_back(static_cast<uint8_t>(count));
        data.push_back(static_cast<uint8_t>(first >> 8));
        data.push_back(static_cast<uint8_t>(first));
        for (size_t i = first; i < first + count; ++i)
        {
            const int32_t source = sources[i] < 0 || sources[i] > 65535 ? 65535 : sources[i];
            data.push_back(static_cast<uint8_t>(source >> 8));
            data.push_back(static_cast<uint8_t>(source));
        }
        SendFrame(data);
    }
}

void CSerial_XSwitch_probel_P08::SendTallyDump(int matrix, int level)
{
    const std::vector<int32_t> sources = ConnectedSources(matrix);
    if (sources.empty())
        return;
    constexpr int32_t kByteFormLimit = 191;
    // The byte form needs at most 191 targets and no source above 191; a single source of 192
    // turns the whole dump into words. Unconnected targets are negative and do not force words.
    // The limit on targets also keeps the one-byte first number in range.
    const bool word = sources.size() > static_cast<size_t>(kByteFormLimit) ||
                      std::any_of(sources.begin(), sources.end(), [](int32_t s) { return s > kByteFormLimit; });
    if (word)
    {
        SendWordDump(static_cast<uint8_t>(ECommand::TallyDumpWord), false, matrix, level, sources);
        return;
    }
    // Byte form: a message is sent once it grew beyond 130 bytes (127 sources).
    constexpr size_t kHeader = 4;
    std::vector<uint8_t> data;
    auto start = [&](size_t first) {
        data.assign({static_cast<uint8_t>(ECommand::TallyDumpByte), probel::MatrixLevelByte(matrix, level), 0,
                     static_cast<uint8_t>(first)});
    };
    start(0);
    for (size_t target = 0; target < sources.size(); ++target)
    {
        const int32_t source = sources[target];
        // Sources above 191 have already gone to the word form, so at this point 255 stands only
        // for an unconnected target.
        data.push_back(source < 0 || source > 255 ? 255 : static_cast<uint8_t>(source));
        ++data[2];
        // Four header bytes and 127 sources make 131 bytes and trigger the send. With 191 targets
        // this gives messages of 127 and 64 sources, the second starting at 127.
        if (data.size() > 130)
        {
            SendFrame(data);
            start(target + 1);
        }
    }
    // When the last source has just completed a message, the buffer holds only the fresh header,
    // which must not go out as an empty dump.
    if (data.size() > kHeader)
        SendFrame(data);
}

void CSerial_XSwitch_probel_P08::SendExtendedTallyDump(int matrix, int level)
{
    const std::vector<int32_t> sources = ConnectedSources(matrix);
    SendWordDump(static_cast<uint8_t>(ECommand::TallyDumpExtended), true, matrix, level, sources);
}

void CSerial_XSwitch_probel_P08::HandleTallyDump(std::span<const uint8_t> m)
{
    const int matrix = m[1] >> 4;
    const size_t count = m[2];
    if (static_cast<ECommand>(m[0]) == ECommand::TallyDumpByte)
    {
        // The last source sits at index 3 + count, so ten sources need 14 bytes. With a count of 0
        // the same test makes sure that the first number in byte 3 exists.
        if (3 + count >= m.size())
            return;  // the count does not fit the data: ignored as a whole
        const int32_t first = m[3];
        // Each entry is handled as a tally of its own, so a repeated dump reports only the
        // destinations whose source differs from the known one.
        for (size_t i = 0; i < count; ++i)
            HandleCrosspoint(first + static_cast<int32_t>(i), m[4 + i], matrix, false, kFlagsAnswer, false, false);
        return;
    }
    // The last source ends at index 4 + 2 * count: three sources need 11 bytes. This test covers
    // bytes 3 and 4 as well.
    if (4 + 2 * count >= m.size())
        return;
    const int32_t first = m[3] << 8 | m[4];
    for (size_t i = 0; i < count; ++i)
        HandleCrosspoint(first + static_cast<int32_t>(i), m[5 + 2 * i] << 8 | m[6 + 2 * i], matrix, false,
                         kFlagsAnswer, false, false);
}

// ---- tie-lines ----------------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P08::HandleTieLineConnect(std::span<const uint8_t> m)
{
    const int destinationMatrix = m[1];
    const int32_t destination = m[2] << 8 | m[3];
    const int sourceMatrix = m[6];
    const int32_t source = m[7] << 8 | m[8];
    // Indexes up to 8 are read, so the message must have at least nine bytes. Only a connection
    // within one matrix is a crosspoint here; one between two matrices is ignored.
    if (destinationMatrix == sourceMatrix)
        HandleCrosspoint(destination, source, destinationMatrix, false, 0, false, false);
}

void CSerial_XSwitch_probel_P08::HandleTieLineInterrogate(std::span<const uint8_t> m)
{
    const int matrix = m[1];
    const int32_t destination = m[2] << 8 | m[3];
    CmLayer* layer = matrix < kMatrixCount ? GetLayer(matrix) : nullptr;
    if (!layer)
        return;
    // Answered like a plain interrogate, but as a tie-line tally: an unconnected destination stays
    // without an answer.
    const int source = layer->GetConnectedSourceIndex(destination);
    if (source >= 0)
        SendTieLineTally(matrix, destination, source);
}

void CSerial_XSwitch_probel_P08::SendTieLineTally(int matrix, int32_t destination, int32_t source)
{
    const uint8_t data[] = {static_cast<uint8_t>(ECommand::TieLineTally),
                            static_cast<uint8_t>(matrix),
                            static_cast<uint8_t>(destination >> 8),
                            static_cast<uint8_t>(destination),
                            0x01,
                            static_cast<uint8_t>(matrix),
                            0x00,
                            static_cast<uint8_t>(source >> 8),
                            static_cast<uint8_t>(source)};
    SendFrame(data);
}

// ---- salvo groups ---------------------------------------------------------------------------------------

void CSerial_XSwitch_probel_P08::HandleConnectOnGo(std::span<const uint8_t> m)
{
    const p08xp::SCrosspoint x = p08xp::ReadCrosspoint(m);
    // The group number follows the crosspoint: byte 7 in the extended form, the low seven bits of
    // byte 5 in the standard one. The message must therefore have eight or six bytes.
    const int32_t number = x.extended ? m[7] : (m[5] & 0x7F);
    {
        std::lock_guard hold(m_StateLock);
        std::shared_ptr<SalvoQueue> queue;
        for (const auto& candidate : m_SalvoQueues)
            if (candidate->number == number)
                queue = candidate;
        // The first connect for an unknown number creates its group. Groups are never removed in
        // this code; clearing one only empties its entries.
        if (!queue)
        {
            queue = std::make_shared<SalvoQueue>();
            queue->number = number;
            m_SalvoQueues.push_back(queue);
        }
        // A full group refuses the connect by returning without the acknowledgement, so a
        // controller gets ConnectOnGoAck only for entries that were queued.
        if (queue->entries.size() >= kMaxSalvoEntries)
        {
            TracePlain("\v%s <<< %s - probel SW-P-08: salvo group %d is full (%zu entries), connect refused\v",
                       FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), number, kMaxSalvoEntries);
            return;
        }
        // The source is stored as received together with its form. The park source is mapped only
        // at the go, when HandleCrosspoint gets both back.
        queue->entries.push_back({x.destination, x.source, static_cast<uint8_t>(x.matrix),
                                  static_cast<uint8_t>(x.level), static_cast<uint8_t>(x.extended)});
    }
    TraceReport("\v~CB%s <<< %s - Queued X-Switch T:%04d, S:%04d, M:%02d - probel SW-P-08\v",
                FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(), x.destination, x.source, x.matrix);
    std::vector<uint8_t> data = p08xp::CrosspointBytes(
        static_cast<uint8_t>(ECommand::ConnectOnGoAck), static_cast<uint8_t>(ECommand::ConnectOnGoAckExtended),
        x.matrix, x.level, x.destination, x.source, x.extended);
    data.push_back(static_cast<uint8_t>(number));
    SendFrame(data);
}

void CSerial_XSwitch_probel_P08::HandleGoSalvo(std::span<const uint8_t> m)
{
    const uint8_t operation = m[1];
    const int32_t number = m[2];
    // Operation 0 fires the group and 1 clears it; any other value is dropped without an answer.
    if (operation > 1)
        return;
    std::vector<SalvoQueue::Entry> entries;
    {
        std::lock_guard hold(m_StateLock);
        for (const auto& queue : m_SalvoQueues)
            if (queue->number == number)
            {
                // The entries are copied because HandleCrosspoint takes the lock itself and so has
                // to run after it is released. Firing leaves the group filled, so the same salvo
                // can be fired again.
                entries = queue->entries;
                if (operation == 1)
                    queue->entries.clear();
            }
    }
    // Status 2: empty; 0: done; 1: cleared.
    const uint8_t status = entries.empty() ? 2 : operation;
    const uint8_t answer[] = {static_cast<uint8_t>(ECommand::GoDoneAck), status, static_cast<uint8_t>(number)};
    SendFrame(answer);
    // The answer has already gone out when the crosspoints are handled. They run with always
    // false, so entries whose source is already known are skipped, as when the same salvo is fired
    // twice without a change in between.
    if (operation == 0)
        for (const SalvoQueue::Entry& entry : entries)
            HandleCrosspoint(entry.destination, entry.source, entry.matrix, entry.extended != 0, 0, false, false);
}

void CSerial_XSwitch_probel_P08::HandleSalvoInterrogate(std::span<const uint8_t> m)
{
    const bool extendedRequest = m[0] == static_cast<uint8_t>(ECommand::SalvoInterrogateExtended);
    const int32_t number = m[1];
    // The extended request has a two-byte index and needs four bytes, the standard one three.
    const size_t index = extendedRequest ? static_cast<size_t>(m[2] << 8 | m[3]) : m[2];
    SalvoQueue::Entry entry;
    uint8_t validity = 2;  // no entry at that index
    {
        std::lock_guard hold(m_StateLock);
        for (const auto& queue : m_SalvoQueues)
            if (queue->number == number && index < queue->entries.size())
            {
                entry = queue->entries[index];
                // Validity 1 marks the last entry and 0 means that more follow. In a group of
                // three, indexes 0 and 1 give 0, index 2 gives 1 and index 3 stays at 2, so a
                // controller can count upwards until the end.
                validity = index + 1 == queue->entries.size() ? 1 : 0;
            }
    }
    std::vector<uint8_t> data = p08xp::CrosspointBytes(
        static_cast<uint8_t>(ECommand::ConnectOnGoAck), static_cast<uint8_t>(ECommand::ConnectOnGoAckExtended),
        entry.matrix, entry.level, entry.destination, entry.source, extendedRequest);
    data.push_back(static_cast<uint8_t>(number));
    data.push_back(static_cast<uint8_t>(index));
    data.push_back(validity);
    SendFrame(data);
}

// Returns -1 for a group that was never created, and 0 for one that exists but has been cleared.
int32_t CSerial_XSwitch_probel_P08::GetSalvoEntryCount(int32_t number)
{
    std::lock_guard hold(m_StateLock);
    for (const auto& queue : m_SalvoQueues)
        if (queue->number == number)
            return static_cast<int32_t>(queue->entries.size());
    return -1;
}
