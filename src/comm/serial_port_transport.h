// CSerial_ConnectionComm: a serial port.
//
// Open reads the line settings of the port, replaces them with the protocol's default text or
// the given text (a text naming a baud rate replaces the defaults completely), lets the owner
// adjust them (AdjustCommState) and applies them: raw line, every control the text does not
// name off (flow control, DTR, RTS). Rates outside the termios table (76800) go through
// termios2 (BOTHER); mark and space parity use CMSPAR. Input runs with PARMRK, so the read
// path sees breaks (FF 00 00), parity errors (FF 00 x) and a literal FF (FF FF); it delivers
// the data bytes and reports each break to the owner where it came, between the bytes before
// it and the bytes after it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/serial_connection.h"

/// Line settings at the level of the descriptor (termios2; in their own source file because
/// the kernel's termios2 header cannot meet <termios.h>).
namespace serial_line {

/// Reads the settings in force: baud rate, parity and check, data and stop bits, flow control.
bool Read(int fd, SSerialSettings& out);
/// Applies settings as a raw line (no echo, no translation, PARMRK, non-blocking reads).
/// False with errno set when the port refuses them.
bool Apply(int fd, const SSerialSettings& settings);
/// Sets or clears the break condition (TIOCSBRK / TIOCCBRK).
bool SetBreak(int fd, bool on);
/// Lowers DTR and RTS when their controls are off; ignored by lines without modem controls.
void ApplyModemLines(int fd, const SSerialSettings& settings);

}  // namespace serial_line

/// Decodes PARMRK-marked input in place: FF FF is a data FF, FF 00 00 a break, FF 00 x a byte
/// with a parity error (kept). The state survives from one block to the next.
class CParmrkDecoder
{
public:
    /// Rewrites `data` to the data bytes it holds and returns their number; appends to
    /// `breaks` the position of each break among them (the number of data bytes before it).
    size_t Decode(uint8_t* data, size_t length, std::vector<size_t>& breaks);

private:
    enum class EState : uint8_t { Data, Mark, MarkZero };
    EState m_state = EState::Data;
};

/// Hands `data` to `deliver` in the pieces between the break positions (ascending, at most
/// `length`), with `onBreak` at each position; no empty pieces.
void DeliverAroundBreaks(const uint8_t* data, size_t length, const std::vector<size_t>& breaks,
                         const std::function<void(const uint8_t*, size_t)>& deliver,
                         const std::function<void()>& onBreak);

class CSerial_ConnectionComm : public CSerial_Connection
{
    MV_DECLARE_DYNAMIC(CSerial_ConnectionComm)

public:
    /// `name` is the port text, `devicePath` the device to open.
    CSerial_ConnectionComm(std::string name, std::string devicePath);
    ~CSerial_ConnectionComm() override;

    /// Opens the port with the settings text (empty: the protocol's default) and starts reading.
    void Open(const std::string& settings) override;
    void OnReadComplete(CSerial_Overlapped* request) override;
    bool QuerySerialSettings(SSerialSettings& out) const override;
    bool ApplySerialSettings(const SSerialSettings& settings) override;

    const std::string& GetDevicePath() const { return m_devicePath; }

protected:
    void StartAsyncRead(CSerial_Overlapped* request, uint8_t* buffer, size_t size) override;
    /// The end of a read on the strand: `n` raw bytes in `buffer` are decoded, their breaks
    /// kept for the delivery, and the request completed.
    void CompleteRead(CSerial_Overlapped* request, uint8_t* buffer, size_t n, const std::error_code& ec);
    void DeliverRead(const uint8_t* data, size_t length, CSerial_Overlapped* request) override;
    void StartAsyncWrite(CSerial_Overlapped* request) override;
    void ClosePlatformObject() override;
    bool SetBreakSignal(bool on) override;

private:
    struct SPlatform;
    void AssignDescriptor(int fd);

    std::string m_devicePath;
    std::unique_ptr<SPlatform> m_platform;  // strand only
    CParmrkDecoder m_parmrk;                // strand only
    std::mutex m_breakLock;
    std::vector<size_t> m_breaks;           // of the read in flight, taken by its delivery
};
