// CSerial_ConnectionDummy: the transport of "Virtual..." port texts. It opens without any
// system object, never reads and accepts every write.
#pragma once

#include <string>

#include "comm/serial_connection.h"

class CSerial_ConnectionDummy : public CSerial_Connection
{
    MV_DECLARE_DYNAMIC(CSerial_ConnectionDummy)

public:
    /// The handle value an open dummy reports (no descriptor behind it).
    static constexpr int kDummyHandle = 0x7FFFFFFF;

    explicit CSerial_ConnectionDummy(std::string name);

    /// Marks the transport open.
    void Open(const std::string& settings) override;
    /// Nothing to read.
    void Read() override;
    /// Accepted and dropped.
    bool Write(const uint8_t* data, size_t length) override;
    bool WriteOwned(std::unique_ptr<uint8_t[]> block, size_t length) override;
    void Close() override;
    void Shutdown() override;
};
