#include "DeviceHolder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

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
