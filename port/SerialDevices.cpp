#include "port/SerialDevices.h"

#include "civ/quarlo_devices.h"

std::string SerialDeviceLine(const win32::TSerialDevice& Device) {
    return DescribeSerialDevice(Device.Description) + " (" + Device.Device + ")";
}
