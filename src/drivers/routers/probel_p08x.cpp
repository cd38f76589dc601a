/*
 * Narrows the inherited SW-P-08 driver by overrides alone: a take has its matrix checked before
 * the base sends it, received commands are matched against a fixed list, and a refused connect
 * clears what is remembered for that destination.
 */
#include "drivers/routers/probel_p08x.h"

#include "comm/protocol_table.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_probel_P08x, CSerial_XSwitch_probel_P08)
MV_REGISTER_DRIVER(CSerial_XSwitch_probel_P08x)

bool CSerial_XSwitch_probel_P08x::SetCrosspoint(int target, int source, int layer)
{
    if (layer < 0 || layer >= kMatrixCount)
        return false;  // no matrix table: nothing was sent
    return CSerial_XSwitch_probel_P08::SetCrosspoint(target, source, layer);
}

void CSerial_XSwitch_probel_P08x::OnCrosspointRefused(int matrix, int32_t destination)
{
    // After a refused connect of source 3 to destination 7, a later tally of 3 on 7 thus still
    // counts as a change.
    ForgetKnownSource(matrix, destination);
}

bool CSerial_XSwitch_probel_P08x::HandlesCommand(uint8_t command) const
{
    switch (static_cast<ECommand>(command))
    {
    case ECommand::Interrogate:
    case ECommand::Connect:
    case ECommand::Tally:
    case ECommand::Connected:
    case ECommand::TallyDumpRequest:
    case ECommand::TallyDumpByte:
    case ECommand::TallyDumpWord:
    case ECommand::Extension:
    case ECommand::AllSourceNamesRequest:
    case ECommand::SourceNameRequest:
    case ECommand::AllDestNamesRequest:
    case ECommand::DestNameRequest:
    // Extended forms carry larger numbers: a take to destination 1024 goes out as 0x82, one to 300
    // still as 0x02.
    case ECommand::InterrogateExtended:
    case ECommand::ConnectExtended:
    case ECommand::TallyExtended:
    case ECommand::ConnectedExtended:
    case ECommand::TallyDumpRequestExtended:
        return true;
    // Unlisted bytes end here, so a command newly added to the base stays ignored until listed
    // above.
    default:
        return false;
    }
}
