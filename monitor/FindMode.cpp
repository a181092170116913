// A radio searched for on a port (--find), and the serial devices listed
// (--list).
#include "monitor/Run.h"

#include "civ/quarlo_hex.h"
#include "monitor/DeviceList.h"
#include "platform/win32/ComNames.h"
#include "port/RadioFinder.h"
#include "port/SavedPort.h"
#include "port/SerialDevices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

// Finds the radios on the port; Ctrl+C ends the search with what it found.
int RunFind(const TMonitorOptions& O, const TStopSignals& Stop) {
    std::string Name = O.Device.empty() ? O.Port : O.Device;
    if (Name.empty()) {
        const std::optional<TSavedPort> Saved = LoadSavedPort();
        if (!Saved) {
            Say("no port given and no saved settings: use --port COMn or --device PATH (see --help)");
            return exUsage;
        }
        Name = win32::ComName(Saved->PortNum);  // the port the window opens
    }
    TRadioFinder Finder(Name, FindAddresses(), !LinesLowOf(O));
    const TWakeUp Done;
    TFindResult Result;
    std::thread Search([&] {
        Result = Finder.Run([](const std::string& Step) { Say(Step); });
        Done.Signal();
    });
    if (!Done.Wait(Stop)) Finder.Cancel();
    Search.join();
    if (!Result.OpenError.empty()) {
        Say(Result.OpenError);
        return exTrouble;
    }
    for (const TFoundRadio& R : Result.Radios) std::printf("%s %s %u\n", HexText(R.Address).c_str(), R.Name.c_str(), unsigned(R.Speed));
    std::fflush(stdout);
    for (const std::string& Line : DescribeFindResult(Result)) Say(Line);
    return Result.Radios.empty() ? exNoAnswer : exOk;
}

// The serial devices, one a line: what to give to --device, then what it is.
int RunList() {
    const std::vector<win32::TSerialDevice> Devices = win32::ListSerialDevices();
    const std::string Text = DeviceListText(Devices);
    if (std::fwrite(Text.data(), 1, Text.size(), stdout) != Text.size() || std::fflush(stdout) != 0) {
        Say(std::string("cannot write standard output: ") + std::strerror(errno));
        return exTrouble;
    }
    if (Devices.empty()) Say("no serial devices found");
    return exOk;
}
