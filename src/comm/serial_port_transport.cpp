/*
 * Runs a serial device as a connection over a POSIX descriptor and asio. Open configures the line,
 * publishes the handle and passes the descriptor to the strand, where AssignDescriptor builds the
 * platform object used by reads, writes and closing. CompleteRead strips the line's error marks
 * from incoming bytes and parks the break positions in m_breaks under a lock; DeliverRead takes
 * them to report each break at its place in the data. A handle of -1 means closed.
 */
#include "comm/serial_port_transport.h"

#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/write.hpp>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/trace.h"
#include "platform/error_code.h"

MV_IMPLEMENT_DYNAMIC(CSerial_ConnectionComm, CSerial_Connection)

namespace {

// With PARMRK the terminal driver sends FF 00 x for a byte x with a parity or framing error, FF 00
// 00 for a break and, without ISTRIP, FF FF for a data byte FF.
constexpr uint8_t kMark = 0xFF;

uint32_t ErrnoValue(int err) { return static_cast<uint32_t>(platform::FromErrno(err)); }

uint32_t ErrorValue(const std::error_code& ec)
{
    if (!ec)
        return serial_error::kSuccess;
    // Tested before the general mapping, so a cancelled operation is reported as kOperationAborted
    // whatever that mapping would give.
    if (ec == asio::error::operation_aborted)
        return serial_error::kOperationAborted;
    return static_cast<uint32_t>(platform::FromErrorCode(ec));
}

// Errors after which the descriptor gives nothing more: reading on would spin.
bool IsLineGone(const std::error_code& ec)
{
    // EIO, ENXIO and ENODEV are errors a terminal can give once its device is unplugged. A
    // cancelled read is not in the list and so does not count as a lost line.
    return ec == asio::error::eof || ec == asio::error::bad_descriptor ||
           ec == std::error_code(EIO, std::system_category()) ||
           ec == std::error_code(ENXIO, std::system_category()) ||
           ec == std::error_code(ENODEV, std::system_category());
}

}  // namespace

// Decodes in place, which works because each input byte gives at most one output byte, so out
// cannot overtake i. The state outlives the call, so a mark may be split between two reads.
// Example: 41 FF 00 00 42 becomes 41 42, returns 2 and records a break at 1.
size_t CParmrkDecoder::Decode(uint8_t* data, size_t length, std::vector<size_t>& breaks)
{
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        switch (m_state) {
        case EState::Data:
            if (byte == kMark)
                m_state = EState::Mark;
            else
                data[out++] = byte;
            break;
        case EState::Mark:
            if (byte == 0x00) {
                m_state = EState::MarkZero;
            } else {
                data[out++] = byte;  // FF FF: one data FF (anything else cannot follow a mark)
                m_state = EState::Data;
            }
            break;
        case EState::MarkZero:
            if (byte == 0x00)
                breaks.push_back(out);
            else
                data[out++] = byte;  // received with a parity or framing error; kept
            m_state = EState::Data;
            break;
        }
    }
    return out;
}

// Delivers the data in pieces with a break call between them. With 5 bytes and breaks at 2 and 2
// it delivers 2 bytes, signals twice, then delivers the other 3; no empty piece is passed on.
void DeliverAroundBreaks(const uint8_t* data, size_t length, const std::vector<size_t>& breaks,
                         const std::function<void(const uint8_t*, size_t)>& deliver,
                         const std::function<void()>& onBreak)
{
    size_t from = 0;
    for (const size_t at : breaks) {
        // Clamped between what has been delivered and the length, so a position out of order or
        // past the end cannot repeat or overrun data. Its break is still signalled.
        const size_t to = std::min(std::max(at, from), length);
        if (to > from)
            deliver(data + from, to - from);
        from = to;
        onBreak();
    }
    if (length > from)
        deliver(data + from, length - from);
}

// Owns the descriptor once built: destroying the stream descriptor closes it.
struct CSerial_ConnectionComm::SPlatform
{
    explicit SPlatform(const asio::any_io_executor& executor, int fd) : port(executor, fd) {}
    asio::posix::stream_descriptor port;
};

CSerial_ConnectionComm::CSerial_ConnectionComm(std::string name, std::string devicePath)
    : CSerial_Connection(std::move(name)), m_devicePath(std::move(devicePath))
{
}

CSerial_ConnectionComm::~CSerial_ConnectionComm()
{
    // The handle is withdrawn before the platform object closes the descriptor, so it does not
    // name a closed one.
    ExchangeHandle(-1);
    m_platform.reset();
}

void CSerial_ConnectionComm::Open(const std::string& settings)
{
    SetOwnerConnectPending(true);
    ISerial_ConnectionOwner* owner = GetOwner();
    // O_NOCTTY keeps the device from becoming the controlling terminal, O_NONBLOCK keeps open from
    // waiting for a carrier, and O_CLOEXEC keeps child programs from inheriting it.
    const int fd = ::open(m_devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // errno is read at once, before another call can overwrite it.
    const uint32_t openError = fd < 0 ? ErrnoValue(errno) : serial_error::kSuccess;
    if (fd >= 0 && ioctl(fd, TIOCEXCL) != 0)
        TracePlain("   $$ %08x CSerial_ConnectionComm::Open() - %s: not exclusive", TraceId(this),
                   GetName().c_str());
    ReportError(eeErrSerialOpen, openError);

    const std::string defaults = owner ? owner->GetDefaultPortSettings() : std::string();
    if (owner)
        owner->SetPortSettingsText(settings.empty() ? defaults : settings);

    if (fd >= 0) {
        asio::any_io_executor executor = GetExecutor();
        ReportError(eeErrSerialBind, executor ? serial_error::kSuccess : serial_error::kInvalidHandle);
        // Nothing owns the descriptor yet, so this early exit has to close it itself.
        if (!executor) {
            ::close(fd);
            SetOwnerConnectPending(false);
            return;
        }
        SSerialSettings current;
        // If the current settings cannot be read, the port still opens but its line is left
        // unconfigured.
        if (serial_line::Read(fd, current)) {
            SSerialSettings record;
            ParsePortSettings(defaults, record);
            SSerialSettings given;
            // Settings that parse replace the defaults as a whole, not field by field; the owner
            // may then adjust the result. A baud rate of 0 after that leaves the line untouched.
            if (ParsePortSettings(settings, given))
                record = given;
            if (owner)
                owner->AdjustCommState(record);
            if (record.baudRate > 0) {
                if (owner)
                    owner->SetPortSettingsText(FormatPortSettings(record));
                if (!serial_line::Apply(fd, record))
                    TracePlain("   $$ %08x CSerial_ConnectionComm::Open() - %s: settings %s refused (%d)",
                               TraceId(this), GetName().c_str(), FormatPortSettings(record).c_str(),
                               errno);
                serial_line::ApplyModemLines(fd, record);
            }
        }
        // The order matters: AssignDescriptor compares its fd with the handle, so the handle comes
        // first, and a read that finds no platform object fails, so the read loop starts last.
        ExchangeHandle(fd);
        SetOpen(true);
        RunOnStrand([this, fd]() { AssignDescriptor(fd); });
        OnReadComplete(nullptr);
    }
    SetOwnerConnectPending(false);
}

// On the strand: the descriptor becomes the platform object unless the port was closed (or
// opened again) in between.
void CSerial_ConnectionComm::AssignDescriptor(int fd)
{
    if (GetHandle() != fd) {
        ::close(fd);
        return;
    }
    // Half a mark or an old break from the previous session must not affect the first bytes of
    // this one.
    m_parmrk = CParmrkDecoder{};
    {
        std::lock_guard hold(m_breakLock);
        m_breaks.clear();
    }
    m_platform = std::make_unique<SPlatform>(GetExecutor(), fd);
}

void CSerial_ConnectionComm::DeliverRead(const uint8_t* data, size_t length, CSerial_Overlapped* request)
{
    std::vector<size_t> breaks;
    {
        std::lock_guard hold(m_breakLock);
        // The swap empties the shared list while the lock is held, so the owner's callbacks run
        // without it. The positions count within this block only and must be used up with it.
        breaks.swap(m_breaks);
    }
    DeliverAroundBreaks(
        data, length, breaks, [&](const uint8_t* piece, size_t count) { DeliverReceived(piece, count, request); },
        [&] {
            // Looked up again for each break, because an earlier callback may have detached the
            // owner.
            if (ISerial_ConnectionOwner* owner = GetOwner())
                owner->OnBreakReceived();
        });
}

void CSerial_ConnectionComm::OnReadComplete(CSerial_Overlapped* request)
{
    if (request && GetHandle() != -1 && request->GetError() != serial_error::kSuccess &&
        request->IsPeerClosed()) {
        // The device went away: report it, close, and leave reopening to the owner's timer.
        ReportError(eeErrReadCompleted, request->GetError());
        // Closed before OnClose, so the owner already finds the port closed. Returning then skips
        // the base class, which would otherwise handle the same failed read.
        Close();
        if (ISerial_ConnectionOwner* owner = GetOwner())
            owner->OnClose();
        return;
    }
    CSerial_Connection::OnReadComplete(request);
}

void CSerial_ConnectionComm::StartAsyncRead(CSerial_Overlapped* request, uint8_t* buffer, size_t size)
{
    if (!m_platform) {
        request->Complete(serial_error::kInvalidHandle, 0);
        CompleteRequest(request, serial_error::kInvalidHandle);
        return;
    }
    // Captured by the handler to keep this object alive until the read has finished, even if the
    // other references are dropped meanwhile.
    std::shared_ptr<CSerial_Connection> self = shared_from_this();
    m_platform->port.async_read_some(
        asio::buffer(buffer, size),
        asio::bind_executor(GetExecutor(), [this, self, request, buffer](const std::error_code& ec, size_t n) {
            CompleteRead(request, buffer, n, ec);
        }));
}

void CSerial_ConnectionComm::CompleteRead(CSerial_Overlapped* request, uint8_t* buffer, size_t n,
                                          const std::error_code& ec)
{
    std::vector<size_t> breaks;
    // From here n counts decoded bytes. The decoder runs even when there is an error, but the
    // breaks it finds are then dropped.
    n = m_parmrk.Decode(buffer, n, breaks);
    if (!ec) {
        std::lock_guard hold(m_breakLock);
        m_breaks.insert(m_breaks.end(), breaks.begin(), breaks.end());
    }
    // Marked before CompleteRequest, because OnReadComplete relies on the mark to tell a vanished
    // device from other errors.
    if (IsLineGone(ec))
        request->MarkPeerClosed(0);
    // A block that held only marks carries no data; it still counts as a good read.
    request->Complete(ErrorValue(ec), n);
    CompleteRequest(request, ErrorValue(ec));
}

void CSerial_ConnectionComm::StartAsyncWrite(CSerial_Overlapped* request)
{
    if (!m_platform) {
        // The request is completed even without a platform object, so it does not stay
        // outstanding.
        OnAsyncWriteDone(request, serial_error::kInvalidHandle, 0);
        return;
    }
    std::shared_ptr<CSerial_Connection> self = shared_from_this();
    // async_write goes on until the whole buffer is sent or an error occurs, so a short count
    // comes only with an error.
    asio::async_write(m_platform->port, asio::buffer(request->GetQueuedPart(), request->GetQueuedLength()),
                      asio::bind_executor(GetExecutor(), [this, self, request](const std::error_code& ec, size_t n) {
                          OnAsyncWriteDone(request, ErrorValue(ec), n);
                      }));
}

void CSerial_ConnectionComm::ClosePlatformObject()
{
    if (!m_platform)
        return;
    std::error_code ignored;
    // Cancelled operations still call their handlers, with operation_aborted, and so give their
    // requests back. Those handlers do not touch the platform object, which can therefore go at
    // once.
    m_platform->port.cancel(ignored);
    m_platform->port.close(ignored);
    m_platform.reset();
}

bool CSerial_ConnectionComm::SetBreakSignal(bool on)
{
    const int fd = GetHandle();
    return fd >= 0 && serial_line::SetBreak(fd, on);
}

bool CSerial_ConnectionComm::QuerySerialSettings(SSerialSettings& out) const
{
    const int fd = GetHandle();
    return fd >= 0 && serial_line::Read(fd, out);
}

bool CSerial_ConnectionComm::ApplySerialSettings(const SSerialSettings& settings)
{
    const int fd = GetHandle();
    // A baud rate of 0 is refused before the line is touched, and the modem lines are set only
    // once the other settings have been accepted.
    if (fd < 0 || settings.baudRate == 0 || !serial_line::Apply(fd, settings))
        return false;
    serial_line::ApplyModemLines(fd, settings);
    return true;
}
