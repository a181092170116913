// civsim's network server against a client that nobody here wrote: Debian's
// kappanhang turns the network radio into a virtual serial port, and
// Hamlib's rigctl reads and sets the radio's frequency through it.
//
// kappanhang binds the local ports 50001 to 50003 and expects the radio on
// the same ports, so it runs in a network namespace of its own, joined to
// civsim's by a virtual Ethernet pair that the test makes (root only). It
// opens audio, so the test starts a sound server for it. Where the machine
// allows neither, the test says why and is skipped.

#include "CivsimProcess.h"

#include <EnvValue.h>
#include <TempConfigHome.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs a command to its end; its output and messages when it failed, else empty.
std::string Run(const std::string& program, const std::vector<std::string>& args) {
    ChildProcess p(program, args, false, ChildProcess::TStderr::Pipe);
    int status = p.Wait(10s);
    return status == 0 ? "" : program + " failed (" + std::to_string(status) + "): " + p.Stdout() + p.Stderr();
}

// Two network namespaces joined by a veth pair, 10.X.Y.1 and 10.X.Y.2;
// removed again however the test ends.
class Namespaces {
public:
    explicit Namespaces(const std::string& ip) : FIp(ip) {
        const int id = getpid() % 65000;
        FServer = "quarlo-" + std::to_string(id) + "-sim";
        FClient = "quarlo-" + std::to_string(id) + "-kh";
        ServerAddress = "10." + std::to_string(100 + id / 250 % 100) + "." + std::to_string(id % 250) + ".1";
        ClientAddress = ServerAddress.substr(0, ServerAddress.size() - 1) + "2";
        const std::string veth = "qv" + std::to_string(id);
        const std::vector<std::vector<std::string>> steps = {
            {"netns", "add", FServer},
            {"netns", "add", FClient},
            {"link", "add", veth + "s", "type", "veth", "peer", "name", veth + "k"},
            {"link", "set", veth + "s", "netns", FServer},
            {"link", "set", veth + "k", "netns", FClient},
            {"-n", FServer, "addr", "add", ServerAddress + "/24", "dev", veth + "s"},
            {"-n", FClient, "addr", "add", ClientAddress + "/24", "dev", veth + "k"},
            {"-n", FServer, "link", "set", veth + "s", "up"},
            {"-n", FClient, "link", "set", veth + "k", "up"},
            {"-n", FServer, "link", "set", "lo", "up"},
            {"-n", FClient, "link", "set", "lo", "up"},
        };
        for (const auto& step : steps) {
            Error = Run(FIp, step);
            if (!Error.empty()) return;
        }
    }
    ~Namespaces() {
        // Deleting a namespace also deletes its end of the pair.
        Run(FIp, {"netns", "del", FServer});
        Run(FIp, {"netns", "del", FClient});
    }
    // Runs a program inside one of them.
    std::vector<std::string> In(bool server, const std::string& program, std::vector<std::string> args) const {
        args.insert(args.begin(), {"netns", "exec", server ? FServer : FClient, program});
        return args;
    }
    bool Exists() const { return fs::exists("/run/netns/" + FServer) || fs::exists("/run/netns/" + FClient); }

    std::string Error;  // why they could not be made
    std::string ServerAddress, ClientAddress;

private:
    std::string FIp, FServer, FClient;
};

TEST(Kappanhang, ReadsAndSetsCivsimsFrequencyThroughItsVirtualSerialPort) {
    for (const char* program : {"ip", "kappanhang", "rigctl", "pulseaudio"})
        if (Which(program).empty()) GTEST_SKIP() << program << " is not installed";
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    const std::string ip = Which("ip");

    std::string names;
    {
        Namespaces ns(ip);
        if (!ns.Error.empty()) GTEST_SKIP() << "cannot make network namespaces: " << ns.Error;
        names = ns.ServerAddress;

        TempConfigHome home;
        const fs::path run = fs::path(home.Path()) / "run", homeDir = fs::path(home.Path()) / "home";
        fs::create_directories(run);
        fs::create_directories(homeDir);
        fs::permissions(run, fs::perms::owner_all);
        EnvValue runtime("XDG_RUNTIME_DIR", run.string()), userHome("HOME", homeDir.string());
        EnvValue password("QUARLO_PASSWORD", "secret");

        // A sound server without a sound card, for kappanhang's audio.
        ChildProcess sound(Which("pulseaudio"), {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm",
                                                 "--load=module-native-protocol-unix", "--load=module-null-sink"},
                           false, ChildProcess::TStderr::File);
        if (!sound.WaitFor([&] { return fs::exists(run / "pulse" / "native"); }, 10s))
            GTEST_SKIP() << "the sound server does not start: " << sound.Stderr();

        ChildProcess sim(ip, ns.In(true, CivsimProcess::Path(), {"--port", "7", "--radio", "A4:IC7300", "--no-tune",
                                                                  "--net-listen", ns.ServerAddress + ":50001", "--user", "op"}),
                         false, ChildProcess::TStderr::File);
        ASSERT_TRUE(sim.WaitFor([&] { return sim.Stdout().find("network -> ") != std::string::npos; })) << sim.Stderr();

        // kappanhang polls the radio for a status line of its own and passes
        // every frame on to its virtual port, where its answers would mix
        // with rigctl's: its polls go to an address where no radio is.
        ChildProcess kh(ip, ns.In(false, "kappanhang", {"-a", ns.ServerAddress, "-u", "op", "-p", "secret", "-s", "-o", "-", "-c", "0x70"}),
                        false, ChildProcess::TStderr::File);
        std::smatch m;
        const std::regex opened("opened \\S+ as (/tmp/kappanhang-\\S+\\.pty)");
        ASSERT_TRUE(kh.WaitFor([&] { return std::regex_search(kh.Stdout(), m, opened); }, 20s)) << kh.Stdout() << kh.Stderr();
        const std::string pty = m[1];

        // Hamlib's IC-705 (model 3085) at the radio's address A4.
        auto rigctl = [&](std::vector<std::string> command) {
            std::vector<std::string> args{"-m", "3085", "-r", pty, "-c", "0xa4"};
            args.insert(args.end(), command.begin(), command.end());
            ChildProcess p(Which("rigctl"), args, false, ChildProcess::TStderr::Pipe);
            p.Wait(30s);
            if (p.Stdout().empty()) ADD_FAILURE() << "rigctl says: " << p.Stderr();
            return p.Stdout();
        };
        EXPECT_EQ(rigctl({"f"}), "14074000\n");
        EXPECT_EQ(rigctl({"F", "7074000", "f"}), "7074000\n");

        EXPECT_EQ(kh.Stop(SIGTERM, 10s), 0) << kh.Stdout();
        EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.Stderr();
        sound.Stop(SIGTERM);
    }
    // Nothing of the test's network is left.
    EXPECT_FALSE(fs::exists("/run/netns/quarlo-" + std::to_string(getpid() % 65000) + "-sim"));
    EXPECT_FALSE(fs::exists("/run/netns/quarlo-" + std::to_string(getpid() % 65000) + "-kh"));
}

}  // namespace
