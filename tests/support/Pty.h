#pragma once

#include <chrono>
#include <string>

// A pseudo-terminal pair for serial tests. The program under test opens the
// subsidiary side (through a COM link); the test drives the main side.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int MainFd() const { return FMain; }
    // The test's own descriptor of the device side, for reading its line settings.
    int DeviceFd() const { return FKeepOpen; }
    const std::string& DevicePath() const { return FDevice; }

    // Links the device as COMn in the COM link folder (DosDevicesDir()).
    void LinkAs(int PortNumber) const;

    void Write(const std::string& Bytes) const;
    // Reads until Count bytes have arrived or Timeout has passed.
    std::string Read(size_t Count, std::chrono::milliseconds Timeout = std::chrono::milliseconds(2000)) const;
    // Reads until the byte End has arrived, or Timeout has passed.
    std::string ReadUntil(char End, std::chrono::milliseconds Timeout = std::chrono::milliseconds(2000)) const;
    // Reads whatever arrives until nothing more comes for Quiet.
    std::string Drain(std::chrono::milliseconds Quiet = std::chrono::milliseconds(200)) const;
    // Closes the main side: the device then reports a hang-up.
    void CloseMain();

private:
    int FMain = -1;
    int FKeepOpen = -1;  // holds the subsidiary side open, so the main side never sees a hang-up between the program's opens
    std::string FDevice;
};

// Hex text of a byte string, "FE FE 58 E0 03 FD", for readable assertions.
std::string Hex(const std::string& Bytes);
