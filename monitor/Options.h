// quarlo-monitor's command line.
#pragma once

#include "civ/quarlo_answers.h"
#include "civ/quarlo_filter.h"
#include "cmdline/CommandLine.h"
#include "port/NetRadio.h"

#include "port/SerialServer.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Exit statuses.
enum TExitStatus : int {
    exOk = 0,          // ran and ended; with --send: the device answered; --find: a radio answered
    exNg = 1,          // --send: the device answered FA
    exNoAnswer = 2,    // --send: no answer in time; --find: no radio answered
    exUsage = 3,       // a bad command line
    exTrouble = 4,     // the port or a file failed: missing, busy, gone, unreadable
};

// The ports --port takes: COM1 to COM255, wider than the window's, for
// links the user made beyond them.
inline constexpr int MonitorPortFirst = 1, MonitorPortLast = 255;

struct TMonitorOptions {
    std::string Port;    // "COM2"; empty when not given
    std::string Device;  // an absolute path; empty when not given
    std::optional<uint32_t> Speed;
    // A radio on the network instead of a serial port; its user name, and
    // where its password comes from when not from the environment or the terminal.
    std::optional<TNetAddress> Net;
    std::string User;
    std::string PasswordFile;
    bool Time = false;
    bool Echo = false;
    std::string Share;    // the link for another program's side of the port; empty: no sharing
    TFrameFilter Filter;  // --only, then --hide
    std::string Capture;  // empty: none
    std::string Replay;   // empty: none; "-" for standard input
    bool Realtime = false;
    std::optional<std::string> Send;  // the frame's bytes, one char each
    std::chrono::milliseconds Wait{500};
    // How long a request on the bus waits for its answer.
    std::chrono::milliseconds AnswerWait = DefaultAnswerWait;
    // The statistics every so often, besides at the end; 0: only at the end.
    std::chrono::seconds StatsEvery{0};
    // Keep DTR and RTS low; when not given, as the window last kept them.
    std::optional<bool> LinesLow;
    // --device tcp:HOST:PORT or rfc2217:HOST:PORT: a radio behind a serial
    // server, in place of a device.
    std::optional<TSerialServerAddress> Server;
    bool List = false;  // list the serial devices and end
    bool Find = false;  // find the radios on the port
    std::string Names;    // the names file; empty: names.txt in the configuration folder
    bool Help = false;
};

// Throws TUsageError.
TMonitorOptions ParseOptions(int argc, const char* const* argv);

// The text of --help.
std::string HelpText();
