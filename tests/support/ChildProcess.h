#pragma once

// A program run by a test: its standard output through a pipe that the test
// reads, its standard error through another or into a file, its standard
// input a pipe or /dev/null. The child inherits the environment, so a
// test's TempConfigHome decides where it finds its settings and COM links,
// and it starts with no signal blocked, whatever the test's thread has.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class ChildProcess {
public:
    // Messages into a file suit a chatty program that the test does not
    // read all the time: a full pipe would stop it.
    enum class TStderr { Pipe, File };

    // StdoutPath: a file (such as /dev/full) as standard output instead of the pipe.
    ChildProcess(const std::string& Path, const std::vector<std::string>& Args, bool PipeStdin, TStderr Stderr,
                 const std::string& StdoutPath = "");
    ~ChildProcess();  // kills it (SIGKILL) if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads its output until the condition holds (true) or the time is up
    // or it has ended without it (false).
    bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout = std::chrono::seconds(10));

    pid_t Pid() const { return FPid; }

    void WriteStdin(const std::string& Bytes);
    void CloseStdin();
    // Closes the reading end of its standard output, as `| head -1` does.
    void CloseStdout();

    // Sends the signal and waits for the end. The result is as Wait's.
    int Stop(int Signal, std::chrono::milliseconds Timeout = std::chrono::seconds(10));
    // The exit status; 128 + n when killed by signal n; -1 when it did not
    // end in time (then it is killed). Reads the rest of its output.
    int Wait(std::chrono::milliseconds Timeout = std::chrono::seconds(10));
    bool Ended() const { return FEnded; }

    const std::string& Stdout() const { return FOut; }
    std::string Stderr() const;

    // The peak resident size (VmHWM) seen while it ran, in kB: read as
    // output is pumped, so a lower bound of the true peak.
    long PeakKb() const { return FPeakKb; }

private:
    // Reads what is there, waiting at most TimeoutMs; false when its pipes are at their end.
    bool Pump(int TimeoutMs);
    void SamplePeak();

    pid_t FPid = -1;
    long FPeakKb = 0;
    int FOutFd = -1, FErrFd = -1, FInFd = -1;
    std::string FOut, FErr;
    std::string FErrFile;  // with TStderr::File
    bool FEnded = false;
    int FStatus = -1;
};

// Splits text into its lines, without the line ends; a last line without
// one is left out.
std::vector<std::string> WholeLines(const std::string& Text);

// A program's path, found as a shell finds it (also in /usr/sbin and /sbin);
// empty when it is not installed.
std::string Which(const std::string& Name);
