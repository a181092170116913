// Inside the Win32 layer: a device control block as Linux line settings.
// Kept apart because the kernel's termios2 (needed for rates that have no
// B-constant) cannot share a source file with the C library's termios.
#pragma once

#include "Win32.h"

#include <cstddef>

struct termios2;

namespace win32 {

// Turns T into the raw line that Dcb describes, keeping the members of T
// that a DCB does not speak of. False (and the last error EINVAL) for a
// setting that has no Linux form; T is then unchanged.
bool DcbToTermios(const DCB& Dcb, termios2& T);

// Reads the line settings of Fd, applies Dcb and writes them back.
bool ApplyDcb(int Fd, const DCB& Dcb);

// The line settings of a device as they were found at open, given back at
// close: a terminal must not stay raw because it was once opened here.
class TSavedLine {
public:
    // False when the device gives none.
    bool Save(int Fd);
    // Nothing when none were saved; failures (a device gone) are ignored.
    void Restore(int Fd) const;

private:
    unsigned char FSettings[64];  // a termios2
    bool FSaved = false;
};

}  // namespace win32
