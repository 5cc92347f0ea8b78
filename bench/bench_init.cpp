// Start-up cost of a dedicated engine: Com_Init up to the end of its first
// frame. Start-up runs once per process, so every iteration is a fresh child.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zvcommon/common.h"

namespace {

// mkdtemp fills in the X's of tmpl in place and returns a pointer into that local array, so the
// path is copied into the returned string.
std::string MakeGameDir() {
    char tmpl[] = "/tmp/corvan-bench-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir)
        std::abort();
    std::filesystem::create_directories(std::string(dir) + "/basecrv");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // child is forked.
    std::ofstream(std::string(dir) + "/basecrv/default.cfg") << "set sv_bench 1\n";
    return dir;
}

void BM_ComInitToFirstFrame(benchmark::State &state) {
    static const std::string dir = MakeGameDir();
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0)
            std::abort();
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            if (chdir(dir.c_str()) != 0)
                _exit(2);
            char a0[] = "corvan", a1[] = "+set", a2[] = "dedicated", a3[] = "1";
            char *argv[] = {a0, a1, a2, a3, nullptr};
            // The clock starts after the fork, redirection and chdir, so none of them is timed.
            const auto t0 = std::chrono::steady_clock::now();
            Com_Init(4, argv);
            Com_Frame(1);
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (write(fds[1], &secs, sizeof secs) != sizeof secs)
                _exit(3);
            // _exit skips the exit handlers and static destructors the child inherited from the
            // benchmark process.
            _exit(0);
        }
        // With the parent's write end closed, a child that dies before writing gives read an end
        // of file instead of blocking it.
        close(fds[1]);
        double secs = 0;
        const bool ok = read(fds[0], &secs, sizeof secs) == sizeof secs;
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child exits with 2 if chdir failed and 3 if the time was not fully written.
        if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("child start-up failed");
            break;
        }
        state.SetIterationTime(secs);
    }
}

}  // namespace

BENCHMARK(BM_ComInitToFirstFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
