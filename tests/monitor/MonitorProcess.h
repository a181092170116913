#pragma once

// Runs the real quarlo-monitor for a test: its standard output and error
// through pipes that the test reads, its standard input a pipe or
// /dev/null. The child inherits the environment, so a test's
// TempConfigHome decides where it finds its settings and COM links.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

class MonitorProcess {
public:
    // StdoutPath: a file (such as /dev/full) as standard output instead of the pipe.
    explicit MonitorProcess(const std::vector<std::string>& Args, bool PipeStdin = false,
                            const std::string& StdoutPath = "");
    ~MonitorProcess();  // stops it (SIGKILL) if it still runs
    MonitorProcess(const MonitorProcess&) = delete;
    MonitorProcess& operator=(const MonitorProcess&) = delete;

    static std::string Path();
    pid_t Pid() const { return FPid; }

    // Reads its output until the condition holds (true) or the time is up
    // or it has ended without it (false).
    bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout = std::chrono::seconds(10));
    // Until it says that its port is open.
    bool WaitListening();
    // Until standard output holds this many whole lines.
    bool WaitLines(std::size_t Count);

    void WriteStdin(const std::string& Bytes);
    void CloseStdin();
    // Closes the reading end of its standard output, as `| head -1` does.
    void CloseStdout();

    // The peak resident size (VmHWM) seen while it ran, in kB: read as
    // output is pumped, so a lower bound of the true peak.
    long PeakKb() const { return FPeakKb; }

    // Sends the signal and waits for the end. The result is as Wait's.
    int Stop(int Signal = SIGINT);
    // The exit status; 128 + n when killed by signal n; -1 when it did not
    // end in time (then it is killed). Reads the rest of its output.
    int Wait(std::chrono::milliseconds Timeout = std::chrono::seconds(10));

    const std::string& Stdout() const { return FOut; }
    const std::string& Stderr() const { return FErr; }
    // The whole lines of standard output.
    std::vector<std::string> Lines() const;
    // The lines of standard error.
    std::vector<std::string> Messages() const;

private:
    // Reads what is there, waiting at most TimeoutMs; false when both pipes are at their end.
    bool Pump(int TimeoutMs);

    void SamplePeak();

    pid_t FPid = -1;
    long FPeakKb = 0;
    int FOutFd = -1, FErrFd = -1, FInFd = -1;
    std::string FOut, FErr;
    bool FEnded = false;
    int FStatus = -1;
};

// Splits text into its lines, without the line ends; a last line without
// one is left out.
std::vector<std::string> WholeLines(const std::string& Text);
