#include "DeviceSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <stdexcept>

unsigned DeviceSpeed(int Fd) {
    termios2 t{};
    if (ioctl(Fd, TCGETS2, &t) != 0) throw std::runtime_error("TCGETS2 failed");
    return t.c_ospeed;
}
