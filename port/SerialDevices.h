// A serial device as the window's device dialog and quarlo-monitor --list
// show it: the words the system gives it, read for an Icom radio behind them
// (civ/quarlo_devices.h), then its node.
#pragma once

#include "platform/win32/Devices.h"

#include <string>

// "IC-7300 03001234, Silicon Labs CP2102 (ttyUSB0)".
std::string SerialDeviceLine(const win32::TSerialDevice& Device);
