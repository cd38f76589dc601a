/*
 * Keeps a port's link reported as good and swallows received blocks by returning their full length
 * as consumed.
 */
#include "drivers/displays/trace_item.h"

#include "comm/communication_service.h"
#include "comm/protocol_table.h"

MV_IMPLEMENT_DYNCREATE(CSerial_Trace, CSerial_AdminItem)
MV_REGISTER_DRIVER(CSerial_Trace)

void CSerial_Trace::Initialize()
{
    CSerial_Admin::RegisterInterfaces(this);
    ReportCommState(true);
}

size_t CSerial_Trace::ReceiveBlock(const uint8_t*, size_t length) { return length; }
