#include "Ser2net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

bool Accepts(uint16_t Port) {
    const int S = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in At{};
    At.sin_family = AF_INET;
    At.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    At.sin_port = htons(Port);
    const bool Ok = connect(S, reinterpret_cast<sockaddr*>(&At), sizeof At) == 0;
    close(S);
    return Ok;
}

}  // namespace

uint16_t FreeTcpPort() {
    const int S = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in At{};
    At.sin_family = AF_INET;
    At.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof At;
    bind(S, reinterpret_cast<sockaddr*>(&At), sizeof At);
    getsockname(S, reinterpret_cast<sockaddr*>(&At), &Size);
    close(S);
    return ntohs(At.sin_port);
}

Ser2netServer::Ser2netServer(const std::string& Device, bool Rfc2217, uint16_t Port)
    : FPort(Port ? Port : FreeTcpPort()), FRfc2217(Rfc2217) {
    char Dir[] = "/tmp/quarlo-ser2net-XXXXXX";
    if (!mkdtemp(Dir)) throw std::runtime_error("mkdtemp");
    FDir = Dir;
    std::ofstream(FDir + "/ser2net.yaml") << "connection: &radio\n"
                                          << "  accepter: " << (Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1," << FPort
                                          << "\n"
                                          << "  connector: serialdev," << Device << ",9600n81,local\n";
    Start();
}

Ser2netServer::~Ser2netServer() {
    FProcess.reset();
    std::filesystem::remove_all(FDir);
}

void Ser2netServer::Start() {
    const std::string Path = Which("ser2net");
    if (Path.empty()) throw std::runtime_error("ser2net is not installed: apt-get install ser2net (scripts/deps.sh test does)");
    // -n: in the foreground; -u: no UUCP lock on the test's pseudo-terminal.
    FProcess = std::make_unique<ChildProcess>(Path, std::vector<std::string>{"-n", "-u", "-c", FDir + "/ser2net.yaml"}, false,
                                              ChildProcess::TStderr::File);
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Accepts(FPort)) {
        if (std::chrono::steady_clock::now() > Until)
            throw std::runtime_error("ser2net did not accept on port " + std::to_string(FPort) + ": " + FProcess->Stderr());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Ser2netServer::Kill() { FProcess.reset(); }

std::string Ser2netServer::Name() const { return (FRfc2217 ? "rfc2217:127.0.0.1:" : "tcp:127.0.0.1:") + std::to_string(FPort); }
