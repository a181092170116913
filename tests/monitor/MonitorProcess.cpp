#include "MonitorProcess.h"

std::string MonitorProcess::Path() { return QUARLO_MONITOR_PATH; }

bool MonitorProcess::WaitListening() {
    return WaitFor([this] { return Stderr().find("listening on") != std::string::npos; });
}

bool MonitorProcess::WaitLines(std::size_t Count) {
    return WaitFor([this, Count] { return WholeLines(Stdout()).size() >= Count; });
}

std::vector<std::string> MonitorProcess::Messages() const {
    std::vector<std::string> Out;
    for (const std::string& Line : WholeLines(Stderr()))
        if (Line.starts_with("quarlo-monitor: ")) Out.push_back(Line);
    return Out;
}

std::vector<std::string> MonitorProcess::Statistics() const {
    std::vector<std::string> Out;
    for (const std::string& Line : WholeLines(Stderr()))
        if (!Line.starts_with("quarlo-monitor: ")) Out.push_back(Line);
    return Out;
}
