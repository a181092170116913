#pragma once

// A client of the network protocol on real UDP sockets (loopback), for tests
// against civsim's network server: the protocol's own client session
// (net/IcomClient.h), driven on the real clock.

#include "net/IcomClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class NetClient {
public:
    // Talks to the control port on 127.0.0.1 from three fresh local ports.
    NetClient(std::uint16_t controlPort, const std::string& user, const std::string& password,
              const std::string& name = "tester");
    ~NetClient();  // says goodbye when still connected
    NetClient(const NetClient&) = delete;
    NetClient& operator=(const NetClient&) = delete;

    net::TIcomClient& Session() { return *FSession; }
    net::TClientState State() const { return FSession->State(); }

    // Runs the session until done() holds or the time is up; what done() said last.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    bool Open(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Until the session ended.
    bool Ends(std::chrono::milliseconds limit = std::chrono::seconds(5));

    bool Send(std::string_view bytes);
    // The radio's reply to this request: the first frame from its to-address
    // to the request's from-address with its command, after the request;
    // empty when none came in time.
    std::string Ask(const std::string& request, std::chrono::milliseconds limit = std::chrono::seconds(3));
    void Close();

    std::string Received;  // the radio's CI-V bytes so far

private:
    void Step(int timeoutMs);
    void Flush();

    int FFds[3] = {-1, -1, -1};  // control, CI-V, audio
    std::unique_ptr<net::TIcomClient> FSession;
};

// The clock the sessions of a test run on.
net::TTime NetNow();
