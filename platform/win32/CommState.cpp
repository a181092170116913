#include "CommState.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace win32 {

namespace {

struct RateBits {
    DWORD Rate;
    tcflag_t Bits;
};
// Rates with a B-constant are set with it, so that every reader of the
// settings (stty, tcgetattr) sees the usual value; any other rate is set
// as a number through BOTHER.
constexpr RateBits StandardRates[] = {
    {110, B110},   {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},     {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

struct SizeBits {
    BYTE ByteSize;
    tcflag_t Bits;
};
constexpr SizeBits ByteSizes[] = {{7, CS7}, {8, CS8}};

struct ParityBits {
    BYTE Parity;
    tcflag_t Bits;
};
// Mark and space parity: a parity bit that is always 1 or always 0 (CMSPAR,
// with PARODD choosing which).
constexpr ParityBits Parities[] = {
    {NOPARITY, 0},
    {ODDPARITY, PARENB | PARODD},
    {EVENPARITY, PARENB},
    {MARKPARITY, PARENB | CMSPAR | PARODD},
    {SPACEPARITY, PARENB | CMSPAR},
};

struct StopBitsBits {
    BYTE StopBits;
    tcflag_t Bits;
};
constexpr StopBitsBits StopBitsList[] = {{ONESTOPBIT, 0}, {TWOSTOPBITS, CSTOPB}};

template <class Entry, size_t N, class Key>
const Entry* Find(const Entry (&Table)[N], Key Entry::*Member, Key Value) {
    for (const Entry& entry : Table)
        if (entry.*Member == Value) return &entry;
    return nullptr;
}

}  // namespace

bool DcbToTermios(const DCB& Dcb, termios2& T) {
    const SizeBits* size = Find(ByteSizes, &SizeBits::ByteSize, Dcb.ByteSize);
    const ParityBits* parity = Find(Parities, &ParityBits::Parity, Dcb.Parity);
    const StopBitsBits* stop = Find(StopBitsList, &StopBitsBits::StopBits, Dcb.StopBits);
    if (!size || !parity || !stop || Dcb.BaudRate == 0) {
        SetLastError(EINVAL);
        return false;
    }
    const RateBits* rate = Find(StandardRates, &RateBits::Rate, DWORD(Dcb.BaudRate));

    // Raw: bytes pass unchanged, no echo, no line editing, no signals.
    T.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK | IGNPAR |
                   IMAXBEL | IUCLC);
    T.c_oflag &= ~OPOST;
    T.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    T.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL: the line is used whatever carrier detect says; Win32 knows no
    // hang-up on a lost carrier.
    T.c_cflag |= CREAD | CLOCAL | size->Bits | parity->Bits | stop->Bits;
    T.c_cc[VMIN] = 1;
    T.c_cc[VTIME] = 0;

    T.c_cflag |= rate ? rate->Bits : BOTHER;
    T.c_ispeed = Dcb.BaudRate;
    T.c_ospeed = Dcb.BaudRate;

    // Received bytes with a parity error are checked for; such a byte is
    // read as 0.
    if (Dcb.fParity) T.c_iflag |= INPCK;

    // RTS/CTS: the kernel does both directions at once.
    if (Dcb.fOutxCtsFlow || Dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) T.c_cflag |= CRTSCTS;

    if (Dcb.fOutX) T.c_iflag |= IXON;
    if (Dcb.fInX) T.c_iflag |= IXOFF;
    T.c_cc[VSTART] = cc_t(Dcb.XonChar);
    T.c_cc[VSTOP] = cc_t(Dcb.XoffChar);

    // DTR/DSR handshake (fOutxDsrFlow, DTR_CONTROL_HANDSHAKE) has no termios
    // form: the line runs without flow control then, DSR is not watched
    // for sending and DTR stays where EscapeCommFunction put it. Likewise
    // XonLim/XoffLim: the kernel sends XOFF and XON at its own fill levels.
    return true;
}

bool ApplyDcb(int Fd, const DCB& Dcb) {
    termios2 t{};
    if (ioctl(Fd, TCGETS2, &t) != 0) {
        SetLastError(DWORD(errno));
        return false;
    }
    if (!DcbToTermios(Dcb, t)) return false;
    if (ioctl(Fd, TCSETS2, &t) != 0) {
        SetLastError(DWORD(errno));
        return false;
    }
    return true;
}

static_assert(sizeof(termios2) <= 64);

bool TSavedLine::Save(int Fd) {
    termios2 t{};
    FSaved = ioctl(Fd, TCGETS2, &t) == 0;
    std::memcpy(FSettings, &t, sizeof t);
    return FSaved;
}

void TSavedLine::Restore(int Fd) const {
    if (!FSaved) return;
    termios2 t;
    std::memcpy(&t, FSettings, sizeof t);
    ioctl(Fd, TCSETS2, &t);
}

}  // namespace win32
