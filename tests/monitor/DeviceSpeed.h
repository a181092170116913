#pragma once

// The output speed set on a terminal device, read exactly (termios2), also
// through the main side of a pseudo-terminal. Kept apart: the kernel's
// termios2 header cannot be mixed with <termios.h>.
unsigned DeviceSpeed(int Fd);
