// What a COM port's name is, and which link names its device: the one rule
// for the window, the monitor, the radio simulator and the serial layer.
// Each program keeps the range of numbers it offers beside its own code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace win32 {

// "COMn" or "\\.\COMn" in any case, n a decimal number from 1 without a
// leading zero: n. 0 for any other name.
int ComNumber(std::string_view Name);

// The name of COMn: "COM2".
std::string ComName(int Number);

// DosDevicesDir()/comN, the link that names the device of COMn; empty when
// there is no configuration folder.
std::filesystem::path ComLink(int Number);

}  // namespace win32
