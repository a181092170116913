#pragma once

// Runs the real civsim binary for a test: starts it, waits for its
// "COMn -> device" lines, stops it with a signal and collects its exit
// status and messages. The child inherits the environment, so a test's
// TempConfigHome decides where the links go.

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class CivsimProcess {
public:
    // Starts civsim with these arguments. With pipeStdin its standard input
    // is a pipe that CloseStdin() closes; otherwise /dev/null.
    explicit CivsimProcess(const std::vector<std::string>& args, bool pipeStdin = false);
    ~CivsimProcess();  // stops it (SIGTERM) if it still runs
    CivsimProcess(const CivsimProcess&) = delete;
    CivsimProcess& operator=(const CivsimProcess&) = delete;

    static std::string Path();
    pid_t Pid() const { return FPid; }

    // Reads the readiness lines until every one of the count ports has one:
    // COM number -> device path. Fewer entries when civsim ended or the time ran out.
    std::map<int, std::string> WaitReady(std::size_t ports, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Sends the signal and waits for the exit. The result is as Wait's.
    int Stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The exit status; 128 + n when killed by signal n; -1 when it did not end in time (then it is killed).
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void CloseStdin();

    // What it printed (standard output in full once it has ended).
    std::string Stdout() const { return FStdout; }
    std::string Stderr() const;

private:
    void ReadStdout(int timeoutMs);

    pid_t FPid = -1;
    int FOut = -1;
    int FIn = -1;
    std::string FErrFile;
    std::string FStdout;
    int FStatus = -1;
    bool FEnded = false;
};
