// termios2 settings of a serial descriptor. Only the kernel's termbits here: <termios.h> and
// <asm/termbits.h> define the same names differently.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "comm/serial_port_transport.h"

namespace {

// The pairs are searched by code when settings are read and by number when they are applied.
struct SRate
{
    uint32_t rate;
    unsigned code;
};

// A rate not listed here, such as 76800, has no code of its own and travels as a plain number in
// c_ispeed and c_ospeed.
constexpr SRate kRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

namespace serial_line {

// Decodes into a local first, so `out` stays as it was when the ioctl fails. DTR and RTS control
// are not part of termios2 and keep the defaults of SSerialSettings.
bool Read(int fd, SSerialSettings& out)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    SSerialSettings s;
    const unsigned code = tio.c_cflag & CBAUD;
    // This number stands when the code is BOTHER, which matches no table entry; a match below
    // replaces it.
    s.baudRate = tio.c_ospeed;
    for (const SRate& r : kRates)
        if (r.code == code)
            s.baudRate = r.rate;
    // With CMSPAR the parity bit is constant and PARODD picks its value: set means mark, clear
    // means space.
    if (tio.c_cflag & PARENB) {
        const bool odd = (tio.c_cflag & PARODD) != 0;
        if (tio.c_cflag & CMSPAR)
            s.parity = odd ? ESerialParity::Mark : ESerialParity::Space;
        else
            s.parity = odd ? ESerialParity::Odd : ESerialParity::Even;
    }
    s.parityCheck = (tio.c_iflag & INPCK) != 0;
    switch (tio.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
    }
    // CSTOPB is ambiguous without the data bits, so they must be decoded first: with CS5 it gives
    // 1.5, with CS8 it gives 2.
    if (tio.c_cflag & CSTOPB)
        s.stopBits = s.dataBits == 5 ? ESerialStopBits::OnePointFive : ESerialStopBits::Two;
    s.rtsCtsFlowControl = (tio.c_cflag & CRTSCTS) != 0;
    // Either direction counts as on, while Apply sets both.
    s.xonXoffFlowControl = (tio.c_iflag & (IXON | IXOFF)) != 0;
    out = s;
    return true;
}

// Starts from the settings in force, but the four flag words are rebuilt from zero, so no flag set
// earlier on the port survives.
bool Apply(int fd, const SSerialSettings& s)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_iflag = PARMRK;  // breaks and parity errors marked, no translation
    if (s.parityCheck)
        tio.c_iflag |= INPCK;
    if (s.xonXoffFlowControl)
        tio.c_iflag |= IXON | IXOFF;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // CREAD enables the receiver; CLOCAL makes the line ignore carrier, so a device without it
    // still works.
    tio.c_cflag = CREAD | CLOCAL;
    switch (s.dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    // 1.5 stop bits exist only with 5 data bits, where CSTOPB means 1.5; elsewhere 2 is nearest.
    if (s.stopBits != ESerialStopBits::One)
        tio.c_cflag |= CSTOPB;
    switch (s.parity) {
    case ESerialParity::None: break;
    case ESerialParity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case ESerialParity::Even: tio.c_cflag |= PARENB; break;
    case ESerialParity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case ESerialParity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    if (s.rtsCtsFlowControl)
        tio.c_cflag |= CRTSCTS;
    // BOTHER tells the kernel to take the rate from the speed fields. 57600 finds B57600 in the
    // table; 76800 finds nothing and keeps BOTHER.
    unsigned code = BOTHER;
    for (const SRate& r : kRates)
        if (r.rate == s.baudRate)
            code = r.code;
    tio.c_cflag |= code;
    tio.c_ispeed = s.baudRate;
    tio.c_ospeed = s.baudRate;
    // VMIN 1, VTIME 0: readiness as soon as one byte is there (the descriptor is non-blocking,
    // so reads still return what is there at once).
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

bool SetBreak(int fd, bool on) { return ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0; }

// RTS is left alone under RTS/CTS flow control, because the driver drives it then.
void ApplyModemLines(int fd, const SSerialSettings& s)
{
    int lines = 0;
    if (!s.dtrControl)
        lines |= TIOCM_DTR;
    if (!s.rtsControl && !s.rtsCtsFlowControl)
        lines |= TIOCM_RTS;
    if (lines != 0) {
        // The result is ignored, so errno is put back too and a caller does not see the failure.
        const int saved = errno;
        (void)ioctl(fd, TIOCMBIC, &lines);  // a pty has no modem lines
        errno = saved;
    }
}

}  // namespace serial_line
