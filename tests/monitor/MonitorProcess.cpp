#include "MonitorProcess.h"

std::string MonitorProcess::Path() { return QUARLO_MONITOR_PATH; }

bool MonitorProcess::WaitListening() {
    return WaitFor([this] { return Stderr().find("listening on") != std::string::npos; });
}

bool MonitorProcess::WaitLines(std::size_t Count) {
    return WaitFor([this, Count] { return WholeLines(Stdout()).size() >= Count; });
}
