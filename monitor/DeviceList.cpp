#include "monitor/DeviceList.h"

#include "monitor/Printable.h"
#include "port/SerialDevices.h"

std::string DeviceListText(const std::vector<win32::TSerialDevice>& Devices) {
    std::string Text;
    for (const win32::TSerialDevice& D : Devices) Text += Printable(D.Path) + "  " + Printable(SerialDeviceLine(D)) + "\n";
    return Text;
}
