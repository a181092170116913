// Debian's ser2net serving a serial device (a test's pseudo-terminal) on a
// loopback TCP port, raw or as telnet with RFC 2217, from a configuration
// file in a folder of its own; stopped and the folder removed at the end.
// A machine without ser2net fails the test that wants one: it is never
// skipped.
#pragma once

#include "ChildProcess.h"

#include <cstdint>
#include <memory>
#include <string>

// A TCP port on loopback that was free a moment ago.
uint16_t FreeTcpPort();

class Ser2netServer {
public:
    // Port 0: a free one. The device is served at 9600 baud, 8N1, until a
    // client with RFC 2217 sets it otherwise.
    Ser2netServer(const std::string& Device, bool Rfc2217, uint16_t Port = 0);
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    // Starts it again after Kill, on the same port; returns once it accepts.
    void Start();
    void Kill();
    uint16_t Port() const { return FPort; }
    // As Quarlo names it: "rfc2217:127.0.0.1:PORT" or "tcp:127.0.0.1:PORT".
    std::string Name() const;

private:
    std::string FDir;
    uint16_t FPort;
    bool FRfc2217;
    std::unique_ptr<ChildProcess> FProcess;
};
