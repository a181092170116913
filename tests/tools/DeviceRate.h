#pragma once

// Sets any rate on an open serial device the way Quarlo does for rates that
// have no Bxxx constant (termios2 with BOTHER). Kept apart: the kernel's
// termios2 header cannot be mixed with <termios.h>.
void SetRateAnyBaud(int fd, unsigned rate);
