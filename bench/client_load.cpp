// A client's processor time while it plays on a busy server: a dedicated
// corvan server on a real map, N zvbots players fighting on it, and one
// client that joins and walks. The client runs in this process, its engine
// frame driven the way a frame-capped game loop drives it (one frame, then
// a millisecond's sleep), so what is measured is the client's own work and
// not a loop spinning between frames. With --process the client is a
// corvan process instead, measured from outside, main loop included.
//
// Usage: client_load [--map NAME] [--pack PATH] [--data PACK] [--bots N] [--seconds S] [--process]
// (--data: a pack with the shader scripts the renderer needs)
// Prints: "client processor time X ms per second (Y% of one core), F frames
// per second, state S" and the same for the server.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "tests/support/server_process.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string map = "oa_dm1";
    std::string pack = "/usr/share/games/openarena/baseoa/pak1-maps.pk3";
    // The renderer starts only with shader scripts in its search path.
    std::string data = "/usr/share/games/openarena/baseoa/pak0.pk3";
    int bots = 32;
    int seconds = 20;
    bool process = false;
};

pid_t Spawn(const std::string &dir, const std::string &log, const std::vector<std::string> &args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (!std::freopen(log.c_str(), "w", stdout) || !std::freopen(log.c_str(), "a", stderr))
            _exit(126);
        if (!std::freopen("/dev/null", "r", stdin))
            _exit(126);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

double ProcessSeconds(pid_t pid) {
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0.0;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char *p = std::strrchr(buf, ')');
    if (!p)
        return 0.0;
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state is 3, utime 14 and stime 15.
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0.0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double SelfSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: client_load [--map NAME] [--pack PATH] [--data PACK] [--bots N] [--seconds S] [--process]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage();
            return argv[++i];
        };
        if (a == "--map")
            o.map = value();
        else if (a == "--pack")
            o.pack = value();
        else if (a == "--data")
            o.data = value();
        else if (a == "--bots")
            o.bots = std::atoi(value().c_str());
        else if (a == "--seconds")
            o.seconds = std::atoi(value().c_str());
        else if (a == "--process")
            o.process = true;
        else
            Usage();
    }
    if (o.bots < 0 || o.seconds < 1 || !fs::exists(o.pack) || !fs::exists(o.data))
        Usage();
    signal(SIGPIPE, SIG_IGN);
    // No display or sound device needed: SDL draws into memory with Mesa's
    // software OpenGL and plays into nothing, unless the caller chose others.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    const std::string build = fs::canonical(fs::path(argv[0]).parent_path().parent_path()).string();
    char tmpl[] = "/tmp/corvan-client-load-XXXXXX";
    const char *work_c = mkdtemp(tmpl);
    if (!work_c)
        return 1;
    const std::string work = work_c;
    for (const char *who : {"server", "client"}) {
        fs::create_directories(work + "/" + who + "/basecrv");
        fs::create_symlink(o.pack, work + "/" + who + "/basecrv/pak1-maps.pk3");
    }
    fs::create_symlink(build + "/basecrv/rulemod.so", work + "/server/basecrv/rulemod.so");
    fs::create_symlink(o.data, work + "/client/basecrv/" + fs::path(o.data).filename().string());
    LinkClientModules(work + "/client", build + "/fixtures");

    int ports[3];
    if (!DistinctFreeUdpPorts(ports, 3))
        return 1;
    const int port = ports[0], client_port = ports[1], client_server_port = ports[2];
    const pid_t server = Spawn(work + "/server", work + "/server.log",
                               {build + "/corvan", "+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set",
                                "port", std::to_string(port), "+set", "sv_maxclients", std::to_string(o.bots + 2),
                                "+map", o.map});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const pid_t bots = o.bots ? Spawn(work, work + "/bots.log",
                                      {build + "/bench/zvbots", "127.0.0.1:" + std::to_string(port), "--clients",
                                       std::to_string(o.bots), "--seconds", std::to_string(o.seconds + 20), "--script",
                                       "fight"})
                              : -1;
    std::this_thread::sleep_for(std::chrono::seconds(3));

    const std::vector<std::string> client_args = {
        build + "/corvan", "+set", "fixture_log", "0", "+set", "dedicated", "0", "+set", "ip", "127.0.0.1", "+set", "port",
        std::to_string(client_server_port), "+set", "clientport", std::to_string(client_port), "+set",
        "allow_download", "0", "+connect", "127.0.0.1:" + std::to_string(port)};

    double client_cpu = 0.0, server_cpu = 0.0;
    int frames = 0;
    const char *state = "?";
    if (o.process) {
        const pid_t client = Spawn(work + "/client", work + "/client.log", client_args);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double c0 = ProcessSeconds(client), s0 = ProcessSeconds(server);
        std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
        client_cpu = ProcessSeconds(client) - c0;
        server_cpu = ProcessSeconds(server) - s0;
        std::FILE *log = std::fopen((work + "/server.log").c_str(), "r");
        std::string text;
        char buf[4096];
        for (std::size_t n; log && (n = std::fread(buf, 1, sizeof buf, log)) > 0;)
            text.append(buf, n);
        if (log)
            std::fclose(log);
        const bool joined = text.find("unnamed entered the game") != std::string::npos;
        state = waitpid(client, nullptr, WNOHANG) != 0 ? "gone" : joined ? "in the game" : "not in the game";
        kill(client, SIGTERM);
        waitpid(client, nullptr, 0);
    } else {
        if (chdir((work + "/client").c_str()) != 0)
            return 1;
        std::vector<char *> cargv;
        for (const std::string &a : client_args)
            cargv.push_back(const_cast<char *>(a.c_str()));
        cargv.push_back(nullptr);
        Com_Init(static_cast<int>(cargv.size()) - 1, cargv.data());
        Cbuf_AddText("+forward\n+right\n+attack\n");
        int last = Sys_Milliseconds();
        auto frame = [&] {
            const int now = Sys_Milliseconds();
            if (now != last)
                Com_Frame(Com_MsecDelta(now, last));
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        const auto join_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (cls.state != CA_ACTIVE && std::chrono::steady_clock::now() < join_deadline)
            frame();
        const double c0 = SelfSeconds(), s0 = ProcessSeconds(server);
        const int f0 = cls.framecount;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
        while (std::chrono::steady_clock::now() < end)
            frame();
        client_cpu = SelfSeconds() - c0;
        server_cpu = ProcessSeconds(server) - s0;
        frames = cls.framecount - f0;
        static const char *const names[] = {"uninitialized", "disconnected", "connecting", "connected", "active"};
        state = names[cls.state];
    }

    std::printf("map %s, %d zvbots players, %d s%s\n", o.map.c_str(), o.bots, o.seconds,
                o.process ? ", client as a corvan process (main loop included)" : ", client in this process");
    std::printf("client processor time %.1f ms per second (%.1f%% of one core), %.1f frames per second, state %s\n",
                1000.0 * client_cpu / o.seconds, 100.0 * client_cpu / o.seconds,
                static_cast<double>(frames) / o.seconds, state);
    std::printf("server processor time %.1f ms per second (%.1f%% of one core)\n", 1000.0 * server_cpu / o.seconds,
                100.0 * server_cpu / o.seconds);
    std::fflush(stdout);

    if (bots > 0) {
        kill(bots, SIGTERM);
        waitpid(bots, nullptr, 0);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    fs::remove_all(work);
    std::_Exit(0);
}
