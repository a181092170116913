#include "CivsimProcess.h"

#include <cstdio>
#include <sstream>

std::string CivsimProcess::Path() { return CIVSIM_PATH; }

std::map<int, std::string> CivsimProcess::WaitReady(std::size_t ports, std::chrono::milliseconds timeout) {
    std::map<int, std::string> ready;
    WaitFor(
        [&] {
            ready.clear();
            std::istringstream lines(Stdout());
            std::string line;
            int com;
            char device[256];
            while (std::getline(lines, line))
                if (std::sscanf(line.c_str(), "COM%d -> %255s", &com, device) == 2) ready[com] = device;
            return ready.size() >= ports;
        },
        timeout);
    return ready;
}
