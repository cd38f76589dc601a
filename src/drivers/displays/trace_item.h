// CSerial_Trace ("CommTrace"): a port kept open as a trace port. Its link is good from the
// start; it never sends and discards whatever it receives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comm/admin_item.h"

class CSerial_Trace : public CSerial_AdminItem
{
    MV_DECLARE_DYNCREATE(CSerial_Trace)

public:
    /// Registers the interfaces and reports the link good.
    void Initialize() override;
    /// Every byte consumed, none used or echoed.
    size_t ReceiveBlock(const uint8_t* data, size_t length) override;
    /// Nothing to reload. False.
    bool ReloadSettings() override { return false; }
};
