#pragma once

// Runs the real civsim binary for a test: starts it, waits for its
// "COMn -> device" lines, stops it with a signal and collects its exit
// status and messages (kept in a file, so that a chatty simulator never
// waits for the test to read them).

#include "ChildProcess.h"

#include <csignal>
#include <map>

class CivsimProcess : public ChildProcess {
public:
    // Starts civsim with these arguments. With pipeStdin its standard input
    // is a pipe that CloseStdin() closes; otherwise /dev/null.
    explicit CivsimProcess(const std::vector<std::string>& args, bool pipeStdin = false)
        : ChildProcess(Path(), args, pipeStdin, TStderr::File) {}
    // Stops it as a user would (SIGTERM), so that it removes its links.
    ~CivsimProcess() {
        if (!Ended()) Stop();
    }

    static std::string Path();

    // Reads the readiness lines until every one of the count ports has one:
    // COM number -> device path. Fewer entries when civsim ended or the time ran out.
    std::map<int, std::string> WaitReady(std::size_t ports, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    int Stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return ChildProcess::Stop(signal, timeout);
    }
};
