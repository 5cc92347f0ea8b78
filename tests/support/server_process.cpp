/*
 * Finds UDP ports, links modules into a game folder and runs the server as a child process. Start
 * forks with a pipe as the child's standard input and the log as its output; Command writes to
 * that pipe, and Stop closes it and reaps the child. The ports are only probed and not held, so a
 * server should bind its port soon after.
 */
#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

namespace {

// Binds a socket of 127.0.0.1 to the port (0: one the kernel picks) and
// closes it again: the port bound, or -1.
int BindAndClose(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof a;
    int bound = -1;
    // getsockname overwrites the address, which is how a port picked by the kernel for 0 becomes
    // known.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        bound = ntohs(a.sin_port);
    close(fd);
    return bound;
}

// The kernel hands out ports of this range to every socket bound to port
// 0, the test clients' included; a port taken from it for a server could be
// handed to one of those before the server binds it.
void EphemeralRange(int *low, int *high) {
    *low = 32768;
    *high = 60999;
    if (std::FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        int a = 0, b = 0;
        // The defaults stay unless both numbers parse and form a valid range.
        if (std::fscanf(f, "%d %d", &a, &b) == 2 && a > 0 && a <= b && b <= 65535) {
            *low = a;
            *high = b;
        }
        std::fclose(f);
    }
}

}  // namespace

int FreeUdpPort() {
    int low, high;
    EphemeralRange(&low, &high);
    // Ports below the kernel's range come first: with low at 32768 that is 10000 to 32767. If low
    // were 1024, last would be 1023, so the ports above high are tried instead.
    int first = 10000, last = low - 1;
    if (last - first < 1000) {
        first = high + 1;
        last = 65535;
    }
    if (last - first >= 1000) {
        // Kept between calls so the sequence goes on; the process id in the seed helps test
        // processes running side by side to draw different ports.
        static std::mt19937 pick(static_cast<unsigned>(std::random_device{}()) ^ static_cast<unsigned>(getpid()));
        std::uniform_int_distribution<int> in(first, last);
        for (int tries = 0; tries < 200; tries++) {
            const int port = in(pick);
            if (BindAndClose(port) == port)
                return port;
        }
    }
    // No room outside the kernel's range: one of its own.
    return BindAndClose(0);
}

bool DistinctFreeUdpPorts(int *ports, int count) {
    for (int i = 0; i < count; i++) {
        ports[i] = -1;
        // FreeUdpPort can return the same port twice, since it holds none, so each draw is
        // compared with the earlier entries and repeated up to 100 times.
        for (int tries = 0; tries < 100 && ports[i] <= 0; tries++) {
            const int port = FreeUdpPort();
            bool taken = port <= 0;
            for (int k = 0; k < i; k++)
                taken = taken || ports[k] == port;
            if (!taken)
                ports[i] = port;
        }
        if (ports[i] <= 0)
            return false;
    }
    return true;
}

void LinkGameFolder(const std::string &dir, const char *module, const char *pack) {
    const std::filesystem::path game = std::filesystem::path(dir) / "basecrv";
    std::filesystem::create_directories(game);
    // Throws when the link already exists, so each folder can be set up only once.
    std::filesystem::create_symlink(module, game / "rulemod.so");
    if (pack)
        std::filesystem::create_symlink(pack, game / "pak1-maps.pk3");
}

void LinkClientModules(const std::string &dir, const std::string &fixtures) {
    const std::filesystem::path game = std::filesystem::path(dir) / "basecrv";
    std::filesystem::create_directories(game);
    for (const char *module : {"viewmod.so", "menumod.so"})
        std::filesystem::create_symlink(fixtures + "/" + module, game / module);
}

bool ServerProcess::Start(const std::string &dir, const std::vector<std::string> &args) {
    // A server that has already exited must fail the test with its log,
    // not kill it at the next command written to its console.
    signal(SIGPIPE, SIG_IGN);
    log = dir + "/server.log";
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return false;
    pid = fork();
    if (pid == 0) {
        // Opened before chdir, so a relative dir still leads to the same log.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        dup2(pipefd[0], 0);
        dup2(out, 1);
        dup2(out, 2);
        // The child must not keep a write end of its own, or its console would never reach end of
        // file.
        close(pipefd[1]);
        static std::string exe = CORVAN_EXE;
        std::vector<char *> argv{exe.data()};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails; _exit leaves the parent's buffered output and exit
        // handlers alone.
        _exit(127);
    }
    // With the read end held by the child alone, a write after its exit fails instead of filling
    // the pipe.
    close(pipefd[0]);
    in = pipefd[1];
    return pid > 0;
}

// waitpid also reaps a child that has ended; later calls then return -1, which counts as not
// running here and ends the wait in Stop.
bool ServerProcess::Running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

bool ServerProcess::Command(const std::string &line) {
    // Nothing is appended, so the caller supplies the newline.
    return in >= 0 && write(in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

void ServerProcess::Stop() {
    if (pid <= 0)
        return;
    if (in >= 0) {
        const char quit[] = "quit\n";
        // The result is ignored because the server may already be gone.
        [[maybe_unused]] const ssize_t n = write(in, quit, sizeof quit - 1);
        close(in);
        in = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so no zombie remains.
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Makes a second Stop, such as the destructor's, return at once.
    pid = -1;
}
