// The password of a network radio, for the monitor: from --password-file,
// else from the environment variable QUARLO_PASSWORD, else typed on the
// terminal without echo. Never from the command line.
#pragma once

#include "monitor/Options.h"

#include <stdexcept>
#include <string>

// A stop signal came while the password was asked for.
struct TStoppedAsking : std::runtime_error {
    TStoppedAsking() : std::runtime_error("stopped while asking for the password") {}
};

// Throws TUsageError when no password can be had (none given and no
// terminal to ask on, a password longer than a radio takes),
// std::runtime_error when the password file cannot be used, and
// TStoppedAsking when a stop signal (readable on StopFd) came while asking.
std::string MonitorPassword(const TMonitorOptions& O, int StopFd);
