#pragma once

// Runs the real quarlo-monitor for a test: its standard output and error
// through pipes that the test reads, its standard input a pipe or
// /dev/null.

#include "ChildProcess.h"

#include <csignal>

class MonitorProcess : public ChildProcess {
public:
    // StdoutPath: a file (such as /dev/full) as standard output instead of the pipe.
    explicit MonitorProcess(const std::vector<std::string>& Args, bool PipeStdin = false,
                            const std::string& StdoutPath = "")
        : ChildProcess(Path(), Args, PipeStdin, TStderr::Pipe, StdoutPath) {}

    static std::string Path();

    // Until it says that its port is open.
    bool WaitListening();
    // Until standard output holds this many whole lines.
    bool WaitLines(std::size_t Count);

    int Stop(int Signal = SIGINT) { return ChildProcess::Stop(Signal); }

    // The whole lines of standard output.
    std::vector<std::string> Lines() const { return WholeLines(Stdout()); }
    // The messages on standard error ("quarlo-monitor: ..."), without the
    // statistics that follow them at the end.
    std::vector<std::string> Messages() const;
    // The statistics at the end of standard error.
    std::vector<std::string> Statistics() const;
};
