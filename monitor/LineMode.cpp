// Which line the options name, and what the monitor says of it; then a
// live run over it, or a share.
#include "monitor/Run.h"

#include "monitor/Password.h"
#include "platform/win32/ComNames.h"
#include "port/NetRadio.h"
#include "port/SavedPort.h"
#include "port/Settings.h"

#include <optional>

namespace {

// A stop while the radio does not answer ends as a failure: the run did
// not go as asked, whatever stopped it.
std::string StoppedWhileLost(const std::string& Name) {
    return "stopped while the radio at " + Name + " was not answering: the connection was lost and not back";
}

// The network radio's settings from the options; asks for the password
// where none is given.
TNetRadio::TSettings NetSettings(const TMonitorOptions& O, const TStopSignals& Stop) {
    return {*O.Net, O.User, MonitorPassword(O, Stop.Fd()), ""};
}

}  // namespace

int RunPort(const TMonitorOptions& O, const TStopSignals& Stop) {
    TLineChoice Choice;
    TLineWords Words;
    if (O.Net) {
        const std::string Name = ShowNetAddress(*O.Net);
        try {
            Choice.Net = NetSettings(O, Stop);
        } catch (const TUsageError& E) {
            Say(E.what());
            return exUsage;
        } catch (const TStoppedAsking&) {
            return exOk;
        }
        Choice.Speed = 0;  // no line speed over the network
        Words = {Name, Name, "connecting to " + Name + " as " + O.User, true, "quarlo-monitor capture of " + Name + " (network)",
                 StoppedWhileLost(Name)};
    } else {
        std::string Name = O.Device.empty() ? O.Port : O.Device;
        std::optional<uint32_t> Speed = O.Speed;
        if (Name.empty() || !Speed) {
            const std::optional<TSavedPort> Saved = LoadSavedPort();
            if (Name.empty()) {
                if (!Saved) {
                    Say("no port given and no saved settings: use --port COMn or --device PATH (see --help)");
                    return exUsage;
                }
                Name = win32::ComName(Saved->PortNum);  // the port the window opens
            }
            Speed = Speed ? Speed : Saved ? Saved->Speed : DefaultSpeed;
        }
        // A device that goes away is waited for, as the window and the share
        // do; what asks once (--send) ends instead, with its status.
        Choice = {std::nullopt, O.Server, Name, *Speed, !LinesLowOf(O), O.Send.has_value()};
        if (O.Server && O.Server->Mode == TSerialServerAddress::TMode::Raw) {
            Choice.Speed = 0;  // the server's own: raw TCP cannot set it
            Words = {Name, Name, "connecting to " + Name, true, "quarlo-monitor capture of " + Name, StoppedWhileLost(Name)};
        } else {
            const std::string At = Name + " at " + std::to_string(*Speed) + " baud";
            Words = {Name, At, (O.Server ? "connecting to " : "listening on ") + At, O.Server.has_value(),
                     "quarlo-monitor capture of " + At, O.Server ? StoppedWhileLost(Name) : ""};
        }
    }
    return O.Share.empty() ? RunLive(O, Stop, Choice, Words) : RunShare(O, Stop, Choice, Words);
}
