/*
 * Stands in for a serial link by keeping only the inherited open flag and handle: opening sets
 * both, and either way of ending the connection clears both.
 */
#include "comm/dummy_transport.h"

#include "core/trace.h"

MV_IMPLEMENT_DYNAMIC(CSerial_ConnectionDummy, CSerial_Connection)

CSerial_ConnectionDummy::CSerial_ConnectionDummy(std::string name)
    : CSerial_Connection(std::move(name))
{
}

void CSerial_ConnectionDummy::Open(const std::string&)
{
    ExchangeHandle(kDummyHandle);
    SetOpen(true);
}

void CSerial_ConnectionDummy::Read() {}

bool CSerial_ConnectionDummy::Write(const uint8_t*, size_t) { return true; }

// The by-value unique_ptr owns the block, so dropping it here still frees the memory.
bool CSerial_ConnectionDummy::WriteOwned(std::unique_ptr<uint8_t[]>, size_t) { return true; }

void CSerial_ConnectionDummy::Close()
{
    TracePlain("   $$ %08x CSerial_Connection::Close() - %s", TraceId(this), GetName().c_str());
    SetOpen(false);
    ExchangeHandle(-1);
}

void CSerial_ConnectionDummy::Shutdown()
{
    TracePlain("   $$ %08x CSerial_Connection::Shutdown() - %s", TraceId(this), GetName().c_str());
    SetOpen(false);
    ExchangeHandle(-1);
}
