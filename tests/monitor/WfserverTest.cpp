// Quarlo's network client against a radio side that nobody here wrote:
// Debian's wfserver (from wfview) serves civsim's IC-705 on a pseudo-terminal
// over Icom's remote protocol, and quarlo-monitor --net reads and sets its
// frequency and shows its scope stream, every frame whole.
//
// What wfserver does that the test allows for: it drops what a client writes
// to the radio once the radio has been silent for 2 s, so civsim's IC-705
// keeps talking (its scope sends from the start); it passes the radio's
// frames on to a client only when they are addressed to that client (E0
// here), to 00 or to E1; it binds its three ports on every address, so they
// are picked free here. Where wfserver is not installed, or ends before a
// client comes, the test says why and is skipped.
#include "CivsimProcess.h"
#include "EnvValue.h"
#include "MonitorProcess.h"
#include "TempConfigHome.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& Path) {
    std::ifstream in(Path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// UDP ports that are free on every address, v4 and v6, as wfserver binds them.
std::vector<int> FreeUdpPorts(int Count) {
    std::vector<int> Fds, Ports;
    for (int i = 0; i < Count; ++i) {
        const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        int no = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        socklen_t size = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            close(fd);
            break;
        }
        Fds.push_back(fd);
        Ports.push_back(ntohs(a.sin6_port));
    }
    for (int fd : Fds) close(fd);  // held together, so that the three differ
    return Ports;
}

// Whether the child still runs, without reaping it (ChildProcess does that).
bool Running(pid_t Pid) {
    siginfo_t info{};
    return waitid(P_PID, id_t(Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Waits until the condition holds, at most Limit; false when it did not.
bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Limit) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The processes whose environment holds this entry (such as HOME=...), but this one.
std::vector<pid_t> ProcessesWith(const std::string& Entry) {
    std::vector<pid_t> Found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) continue;
        std::ifstream in(e.path() / "environ", std::ios::binary);
        for (std::string var; std::getline(in, var, '\0');)
            if (var == Entry) Found.push_back(std::stoi(name));
    }
    return Found;
}

// The scope's divisions in the lines ("scope K/N"), in order.
std::vector<std::pair<int, int>> ScopeDivisions(const std::vector<std::string>& Lines) {
    static const std::regex Division("IC705>PC:scope:scope ([0-9]+)/([0-9]+) ");
    std::vector<std::pair<int, int>> Found;
    std::smatch m;
    for (const std::string& l : Lines)
        if (std::regex_search(l, m, Division)) Found.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
    return Found;
}

}  // namespace

TEST(Wfserver, QuarloReadsSetsAndWatchesCivsimsIc705ThroughIt) {
    const std::string wfserver = Which("wfserver");
    if (wfserver.empty()) GTEST_SKIP() << "wfserver (Debian's package wfview) is not installed";
    const std::vector<int> ports = FreeUdpPorts(3);
    if (ports.size() != 3) GTEST_SKIP() << "no free UDP ports on every address for wfserver to bind";

    setenv("LC_ALL", "C.UTF-8", 1);
    TempConfigHome config;
    const fs::path dir = config.Path(), home = dir / "home", run = dir / "run";
    fs::create_directories(home);
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    // wfserver's sound library would otherwise start a sound server of its own.
    fs::create_directories(dir / "pulse");
    std::ofstream(dir / "pulse" / "client.conf") << "autospawn = no\n";
    EnvValue userHome("HOME", home.string()), runtime("XDG_RUNTIME_DIR", run.string());
    EnvValue password("QUARLO_PASSWORD", "secret");
    {
        // The IC-705 on a USB port (no echo) at 115200 Bd, its scope on, its dial still.
        CivsimProcess sim({"--port", "3", "--radio", "A4@115200", "--no-echo", "--scope", "--no-tune"});
        const auto devices = sim.WaitReady(1);
        ASSERT_EQ(devices.count(3), 1u) << sim.Stderr();

        const fs::path ini = dir / "wfserver.ini", log = dir / "wfserver.log";
        std::ofstream(ini) << "[General]\nAudioSystem=0\n\n"
                           << "[Radios]\nsize=1\n1\\RigCIVuInt=164\n1\\SerialPortRadio=" << devices.at(3)
                           << "\n1\\SerialPortBaud=115200\n1\\RigName=IC-705\n\n"
                           << "[Server]\nServerEnabled=true\nServerControlPort=" << ports[0] << "\nServerCivPort=" << ports[1]
                           << "\nServerAudioPort=" << ports[2]
                           << "\nUsers\\size=1\nUsers\\1\\Username=op\nUsers\\1\\Password=secret\nUsers\\1\\UserType=0\n";
        // Its log goes to the file; what it also prints is not read.
        ChildProcess wf(wfserver, {"-s", ini.string(), "-l", log.string()}, false, ChildProcess::TStderr::File, "/dev/null");
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string l = ReadFile(log);
                return !Running(wf.Pid()) || (l.find("Opened port") != std::string::npos &&
                                              l.find("Server Binding Audio") != std::string::npos);
            },
            20s))
            << "wfserver did not open the radio's port and its own within 20 s: " << ReadFile(log);
        // Ended before any client came: this machine cannot run it.
        if (!Running(wf.Pid())) GTEST_SKIP() << "wfserver cannot run here; it said: " << ReadFile(log) << wf.Stderr();

        const std::string host = "127.0.0.1:" + std::to_string(ports[0]);
        auto monitor = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"--net", host, "--user", "op"});
            auto m = std::make_unique<MonitorProcess>(args);
            EXPECT_EQ(m->Wait(20s), 0) << m->Stderr() << "\nwfserver's log:\n" << ReadFile(log);
            return m;
        };

        // Read, set, read again.
        auto read = monitor({"--to", "A4", "--cmd", "03", "--only", "03"});
        ASSERT_EQ(read->Lines().size(), 1u) << read->Stdout();
        EXPECT_TRUE(read->Lines()[0].starts_with("A4 E0 03 00 40 07 14 00 ")) << read->Lines()[0];
        EXPECT_NE(read->Lines()[0].find("IC705>PC:read freq:  14,074.000"), std::string::npos) << read->Lines()[0];
        ASSERT_GE(read->Messages().size(), 2u);
        EXPECT_EQ(read->Messages()[1], "quarlo-monitor: connected to IC-705 (A4) at " + host + " as op");
        EXPECT_EQ(read->Stderr().find("secret"), std::string::npos);

        auto set = monitor({"--send", "FE FE A4 E0 05 00 40 07 07 00 FD", "--only", "FB"});
        ASSERT_EQ(set->Lines().size(), 1u) << set->Stdout();
        EXPECT_TRUE(set->Lines()[0].starts_with("A4 E0 FB ")) << set->Lines()[0];

        auto again = monitor({"--to", "A4", "--cmd", "03", "--only", "03"});
        ASSERT_EQ(again->Lines().size(), 1u) << again->Stdout();
        EXPECT_NE(again->Lines()[0].find("IC705>PC:read freq:   7,074.000"), std::string::npos) << again->Lines()[0];

        // The scope turned on (again) and watched for 3 s: every division of
        // every sweep in its turn, none missing, none broken.
        auto scope = monitor({"--send", "FE FE A4 E0 27 11 01 FD", "--wait", "3s"});
        const std::vector<std::string> lines = scope->Lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("A4 E0 FB "); }), 1)
            << scope->Stdout();
        const auto divisions = ScopeDivisions(lines);
        EXPECT_GE(divisions.size(), 110u) << "ten sweeps of eleven divisions a second";
        EXPECT_EQ(divisions.size() + 1, lines.size()) << "only the scope and the answer";
        for (std::size_t i = 1; i < divisions.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(divisions[i].second, 11);
            EXPECT_EQ(divisions[i].first, divisions[i - 1].first % 11 + 1);
        }
        EXPECT_TRUE(std::regex_match(scope->Messages().back(),
                                     std::regex("quarlo-monitor: " + std::to_string(lines.size()) +
                                                " frames, [0-9]+ bytes, 0 broken frames; A4 answered")))
            << scope->Messages().back();

        wf.Stop(SIGTERM, 10s);
        EXPECT_EQ(sim.Stop(), 0) << sim.Stderr();
    }
    // Nothing that the test started runs on.
    EXPECT_TRUE(WaitUntil([&] { return ProcessesWith("HOME=" + home.string()).empty(); }, 5s));
}
