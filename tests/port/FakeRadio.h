#pragma once

// A radio's network side inside the test: the protocol's own server session
// (net/IcomServer.h) on three loopback UDP sockets, run by a thread, serving
// one radio that gives back every CI-V byte it gets. It can misbehave as a
// test needs: fall silent once it has answered the log-in, and send
// datagrams of the test's own from its ports.

#include "net/IcomServer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeRadio {
public:
    struct Options {
        std::string User = "op", Password = "secret";
        bool SilentAfterLogin = false;  // answers the log-in, then says nothing more
        bool Echo = true;               // the radio gives back the CI-V bytes it gets
    };
    explicit FakeRadio(Options options);
    FakeRadio() : FakeRadio(Options{}) {}
    ~FakeRadio();
    FakeRadio(const FakeRadio&) = delete;
    FakeRadio& operator=(const FakeRadio&) = delete;

    std::uint16_t Port() const { return FPorts[0]; }

    // A datagram from the radio's port of Stream to the client's port of
    // that stream (as last heard); false while the client has not spoken there.
    bool Inject(net::TStreamKind stream, const std::vector<std::uint8_t>& bytes);
    // The radio's CI-V bytes to the client.
    void SendCiv(const std::string& bytes);
    // The next count datagrams of the radio's CI-V stream are lost on the way.
    void LoseCiv(int count);
    // The CI-V bytes the client sent so far.
    std::string Received();
    bool Listening();

private:
    void Run();
    void Flush(net::TTime now);

    Options FOptions;
    int FFds[3] = {-1, -1, -1};
    std::uint16_t FPorts[3] = {};
    int FWake = -1;
    std::mutex FLock;  // the server, the peers and what was received
    std::unique_ptr<net::TIcomServer> FServer;
    net::TEndpoint FPeers[3];
    std::string FReceived;
    bool FSilent = false;
    int FLoseCiv = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A port on the loopback where a socket is bound and nobody answers: a host
// that is there and silent. What was sent to it can be counted.
class QuietHost {
public:
    QuietHost();
    ~QuietHost();
    QuietHost(const QuietHost&) = delete;
    QuietHost& operator=(const QuietHost&) = delete;

    std::uint16_t Port() const { return FPort; }
    int Datagrams();  // those that came since the last call

private:
    int FFd = -1;
    std::uint16_t FPort = 0;
};
