// quarlo-monitor: every frame on the CI-V bus as the window shows it, one
// line each, on standard output; with time stamps, capture and replay, and
// a scriptable ping (--send).
#include "monitor/Options.h"
#include "monitor/Run.h"
#include "monitor/Signals.h"
#include "port/UserNamesFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

int main(int argc, char** argv) {
    TMonitorOptions Options;
    try {
        Options = ParseOptions(argc, argv);
    } catch (const TUsageError& E) {
        Say(std::string(E.what()) + " (see quarlo-monitor --help)");
        return exUsage;
    }
    if (Options.Help) {
        const std::string Text = HelpText();
        if (std::fwrite(Text.data(), 1, Text.size(), stdout) == Text.size() && std::fflush(stdout) == 0) return exOk;
        Say(std::string("cannot write standard output: ") + std::strerror(errno));
        return exTrouble;
    }
    if (Options.List) return RunList();
    // The user's names: a bad line is told and skipped; a names file given
    // on the command line must be there to be read.
    const bool Named = !Options.Names.empty();
    const TNamesLoad Names = LoadUserNames(Named ? std::filesystem::path(Options.Names) : UserNamesFile(), !Named);
    for (const std::string& Message : Names.Messages) Say(Message);
    if (Named && !Names.Read) return exTrouble;
    // Lines leave in whole chunks, flushed as each chunk of bytes is done.
    static char OutBuffer[1 << 16];
    std::setvbuf(stdout, OutBuffer, _IOFBF, sizeof OutBuffer);
    // A reader that goes away (| head) makes a write fail with EPIPE, which
    // ends the monitor as any other failure: port closed, lock removed, summary.
    std::signal(SIGPIPE, SIG_IGN);
    int Status = exTrouble;
    try {
        TStopSignals Stop;
        Status = Options.Find             ? RunFind(Options, Stop)
                 : Options.Replay.empty() ? RunPort(Options, Stop)
                                          : RunReplay(Options, Stop);
    } catch (const std::exception& E) {
        Say(E.what());
    }
    return Status;
}
