#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

ChildProcess::ChildProcess(const std::string& Path, const std::vector<std::string>& Args, bool PipeStdin,
                           TStderr Stderr, const std::string& StdoutPath) {
    int out[2], err[2] = {-1, -1}, in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (Stderr == TStderr::Pipe) {
        if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    } else {
        char name[] = "/tmp/child-stderr-XXXXXX";
        err[1] = mkostemp(name, O_CLOEXEC);
        if (err[1] < 0) throw std::runtime_error("mkstemp failed");
        FErrFile = name;
    }
    if (PipeStdin && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (PipeStdin)
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (StdoutPath.empty())
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, StdoutPath.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> all{Path};
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&FPid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    close(err[1]);
    if (PipeStdin) close(in[0]);
    FOutFd = out[0];
    FErrFd = err[0];
    FInFd = in[1];
    if (rc != 0) {
        FEnded = true;
        throw std::runtime_error("cannot start " + Path);
    }
}

ChildProcess::~ChildProcess() {
    if (!FEnded) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    for (int fd : {FOutFd, FErrFd, FInFd})
        if (fd >= 0) close(fd);
    if (!FErrFile.empty()) unlink(FErrFile.c_str());
}

void ChildProcess::SamplePeak() {
    if (FEnded) return;
    std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) FPeakKb = std::max(FPeakKb, std::atol(line.c_str() + 6));
}

bool ChildProcess::Pump(int TimeoutMs) {
    SamplePeak();
    if (FOutFd < 0 && FErrFd < 0) return false;
    pollfd fds[2] = {{FOutFd, POLLIN, 0}, {FErrFd, POLLIN, 0}};
    if (poll(fds, 2, TimeoutMs) <= 0) return true;
    std::string* into[2] = {&FOut, &FErr};
    int* fd[2] = {&FOutFd, &FErrFd};
    for (int i = 0; i < 2; ++i) {
        if (!fds[i].revents) continue;
        char buf[4096];
        const ssize_t n = read(*fd[i], buf, sizeof buf);
        if (n > 0)
            into[i]->append(buf, std::size_t(n));
        else {  // the end: the child has closed it
            close(*fd[i]);
            *fd[i] = -1;
        }
    }
    return true;
}

bool ChildProcess::WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (!Condition()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Briefly: the condition may hang on more than the child's output.
        if (left.count() <= 0 || !Pump(int(std::min<long long>(left.count(), 20)))) return Condition();
    }
    return true;
}

void ChildProcess::WriteStdin(const std::string& Bytes) {
    std::size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = write(FInFd, Bytes.data() + done, Bytes.size() - done);
        if (n <= 0) throw std::runtime_error("cannot write to the child's standard input");
        done += std::size_t(n);
    }
}

void ChildProcess::CloseStdin() {
    if (FInFd >= 0) close(FInFd);
    FInFd = -1;
}

void ChildProcess::CloseStdout() {
    if (FOutFd >= 0) close(FOutFd);
    FOutFd = -1;
}

int ChildProcess::Stop(int Signal, std::chrono::milliseconds Timeout) {
    if (!FEnded) kill(FPid, Signal);
    return Wait(Timeout);
}

int ChildProcess::Wait(std::chrono::milliseconds Timeout) {
    if (FEnded) return FStatus;
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    int status = 0;
    pid_t r;
    while ((r = waitpid(FPid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
            FEnded = true;
            return FStatus = -1;
        }
        Pump(10);  // a child that fills its pipes must not block
    }
    FEnded = true;
    // The rest of its output, up to the end of its pipes.
    for (int i = 0; i < 100 && (FOutFd >= 0 || FErrFd >= 0); ++i) Pump(100);
    if (r < 0) return FStatus = -1;
    return FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ChildProcess::Stderr() const {
    if (FErrFile.empty()) return FErr;
    std::ifstream f(FErrFile);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> WholeLines(const std::string& Text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = Text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(Text.substr(start, end - start));
    return lines;
}

std::string Which(const std::string& Name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::filesystem::path p = std::filesystem::path(dirs.substr(at, end - at)) / Name;
        if (end > at && access(p.c_str(), X_OK) == 0) return p;
        at = end + 1;
    }
    return {};
}
