#include "CivsimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

std::string CivsimProcess::Path() { return CIVSIM_PATH; }

CivsimProcess::CivsimProcess(const std::vector<std::string>& args, bool pipeStdin) {
    int out[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipeStdin && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Messages go to a file: a pipe that nobody reads could block a chatty simulator.
    char errName[] = "/tmp/civsim-stderr-XXXXXX";
    int err = mkstemp(errName);
    if (err < 0) throw std::runtime_error("mkstemp failed");
    FErrFile = errName;

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (pipeStdin)
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err, STDERR_FILENO);

    std::vector<std::string> all{Path()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&FPid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err);
    if (pipeStdin) close(in[0]);
    FOut = out[0];
    FIn = in[1];
    if (rc != 0) throw std::runtime_error("cannot start " + Path());
}

CivsimProcess::~CivsimProcess() {
    if (!FEnded) Stop(SIGTERM);
    if (FOut >= 0) close(FOut);
    if (FIn >= 0) close(FIn);
    unlink(FErrFile.c_str());
}

void CivsimProcess::ReadStdout(int timeoutMs) {
    pollfd p{FOut, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buf[512];
    ssize_t n = read(FOut, buf, sizeof buf);
    if (n > 0) FStdout.append(buf, std::size_t(n));
}

std::map<int, std::string> CivsimProcess::WaitReady(std::size_t ports, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::map<int, std::string> ready;
    while (ready.size() < ports) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        std::size_t before = FStdout.size();
        ReadStdout(int(left.count()));
        if (FStdout.size() == before) break;  // ended, or nothing in time
        ready.clear();
        std::istringstream lines(FStdout);
        std::string line;
        int com;
        char device[256];
        while (std::getline(lines, line))
            if (std::sscanf(line.c_str(), "COM%d -> %255s", &com, device) == 2) ready[com] = device;
    }
    return ready;
}

int CivsimProcess::Wait(std::chrono::milliseconds timeout) {
    if (FEnded) return FStatus;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t r;
    while ((r = waitpid(FPid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
            FEnded = true;
            return FStatus = -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FEnded = true;
    while (FOut >= 0) {  // whatever it printed before it ended
        std::size_t before = FStdout.size();
        ReadStdout(0);
        if (FStdout.size() == before) break;
    }
    if (r < 0) return FStatus = -1;
    return FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int CivsimProcess::Stop(int signal, std::chrono::milliseconds timeout) {
    if (!FEnded) kill(FPid, signal);
    return Wait(timeout);
}

void CivsimProcess::CloseStdin() {
    if (FIn >= 0) close(FIn);
    FIn = -1;
}

std::string CivsimProcess::Stderr() const {
    std::ifstream f(FErrFile);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
