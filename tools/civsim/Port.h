#pragma once

// A pseudo-terminal on the bus, linked as a COM device
// ($XDG_CONFIG_HOME/quarlo/dosdevices/comN) for Quarlo or any other program
// that speaks CI-V. We hold the main side; the user opens the device.
// On the one-wire bus it hears its own bytes; as a radio's USB port (the
// computer's end of a full-duplex link) it does not.

#include "Bus.h"
#include "Duplex.h"

#include <filesystem>
#include <optional>
#include <string>

namespace civsim {

// Owns a file descriptor.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : FFd(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

class Port : public Listener {
public:
    // On the one-wire bus. Throws std::runtime_error with a message for the user.
    // Linked as COMn, n in com.
    Port(Bus& bus, int com);
    // As the computer's end of a full-duplex link.
    Port(Duplex& link, int com);
    ~Port() override;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    int Com() const { return FCom; }
    const std::string& Device() const { return FDevice; }
    const std::filesystem::path& LinkPath() const { return FLink; }
    // Where the link points: the device, seen through this process.
    const std::string& LinkTarget() const { return FLinkTarget; }
    int MainFd() const { return FMain.Get(); }

    // Whether anyone has the device open. While nobody has, the bus passes
    // it by, so that no stale bytes wait for the next program that opens it.
    bool InUse() const;
    // The speed its user set on the device (termios2, so that any rate is read exactly).
    unsigned Rate() const;

    void Hear(std::uint8_t byte, Time at) override;
    // A UART reads at the speed its user set: bytes sent at another arrive garbled.
    unsigned ListenRate() const override { return Rate(); }
    // Takes what the user has written onto the bus, no more than fills the
    // transmit FIFO: the rest waits in the device, so that its writer sees a
    // full transmit queue as on a real port. True when it took anything.
    bool Pump(Time now);
    bool FifoFull() const;
    // Bytes taken from the user that are not on the line yet, and the speed they go at.
    std::size_t Backlog() const { return FTap->Backlog(); }
    unsigned LineRate() const { return FTap->Rate(); }
    static constexpr std::size_t kFifo = 16;  // a 16550 UART's

private:
    Port(Bus& hears, Bus& sends, int com);

    int FCom;
    UniqueFd FMain;
    std::string FDevice;
    std::filesystem::path FLink;
    std::string FLinkTarget;
    std::optional<Tap> FTap;  // on the line once the device is set up
};

}  // namespace civsim
