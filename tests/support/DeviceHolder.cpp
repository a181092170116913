#include "DeviceHolder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

DeviceHolder::DeviceHolder(const std::string& Path) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        // Only calls that are safe in the child of a threaded process.
        int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        char ok = fd >= 0 ? 1 : 0;
        [[maybe_unused]] ssize_t n = write(ready[1], &ok, 1);
        for (;;) pause();
    }
    close(ready[1]);
    char ok = 0;
    bool opened = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    if (!opened) throw std::runtime_error("the holder could not open " + Path);
}

DeviceHolder::~DeviceHolder() {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
}

bool UsbLatencyLoaded() { return dlsym(RTLD_DEFAULT, "usb_latency_ms") != nullptr; }

void FailReads(const std::string& Device, int Error) {
    using FailFunction = void (*)(dev_t, int);
    auto fail = reinterpret_cast<FailFunction>(dlsym(RTLD_DEFAULT, "usb_latency_fail_reads"));
    struct stat st;
    if (!fail || stat(Device.c_str(), &st) != 0) throw std::runtime_error("cannot make the reads of " + Device + " fail");
    fail(st.st_rdev, Error);
}

namespace {

template <class Function>
Function ShimFunction(const char* Name) {
    auto f = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, Name));
    if (!f) throw std::runtime_error(std::string("the usb_latency library is not loaded: no ") + Name);
    return f;
}

}  // namespace

void ModelModem(const std::string& Device, bool CanWait) {
    struct stat st;
    if (stat(Device.c_str(), &st) != 0) throw std::runtime_error("no device " + Device);
    ShimFunction<void (*)(dev_t, int)>("usb_latency_model_modem")(st.st_rdev, CanWait ? 1 : 0);
}

void SetModemLines(int Lines) { ShimFunction<void (*)(int)>("usb_latency_set_lines")(Lines); }

unsigned long ModemReads() { return ShimFunction<unsigned long (*)()>("usb_latency_modem_reads")(); }

int OutputLines() { return ShimFunction<int (*)()>("usb_latency_output_lines")(); }

long OutputHighMicroseconds(int Line) { return ShimFunction<long (*)(int)>("usb_latency_output_high_us")(Line); }

unsigned long LineSettingsWhileHigh() {
    return ShimFunction<unsigned long (*)()>("usb_latency_settings_while_high")();
}

unsigned long VoluntarySwitches(pid_t Thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(Thread) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoul(line.substr(24));
    throw std::runtime_error("no such thread: " + std::to_string(Thread));
}

unsigned long ReadWriteCalls() {
    std::ifstream io("/proc/self/io");
    unsigned long calls = 0;
    for (std::string line; std::getline(io, line);)
        if (line.rfind("syscr:", 0) == 0 || line.rfind("syscw:", 0) == 0) calls += std::stoul(line.substr(6));
    return calls;
}
