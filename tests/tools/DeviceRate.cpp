#include "DeviceRate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <stdexcept>

void SetRateAnyBaud(int fd, unsigned rate) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) throw std::runtime_error("TCGETS2 failed");
    t.c_cflag &= ~tcflag_t(CBAUD);
    t.c_cflag |= BOTHER;
    t.c_ispeed = t.c_ospeed = rate;
    if (ioctl(fd, TCSETS2, &t) != 0) throw std::runtime_error("TCSETS2 failed");
}
