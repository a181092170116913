#pragma once

#include "platform/win32/Devices.h"

#include <string>
#include <vector>

// The serial devices as --list shows them, one a line: what to give to
// --device, then what it is. A device name and a USB product string come
// from the device and from udev, so they are escaped as every message is:
// a crafted product string cannot steer the terminal, a newline in a name
// cannot break the one-device-a-line format.
std::string DeviceListText(const std::vector<win32::TSerialDevice>& Devices);
