// A dedicated corvan process for end-to-end tests: started in a folder of
// its own with its output in a log file there (so it never blocks on a
// pipe), its console on a pipe; "quit" and then a kill end it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A UDP port of 127.0.0.1 that was free a moment ago; -1 when none.
int FreeUdpPort();
// count such ports, all different; false when they could not be found.
bool DistinctFreeUdpPorts(int *ports, int count);

// dir/basecrv with links to the game module and, when given, a pack.
void LinkGameFolder(const std::string &dir, const char *module, const char *pack = nullptr);
// dir/basecrv with links to the fixture client-game and interface modules
// in fixtures (build/fixtures), which a client needs to start.
void LinkClientModules(const std::string &dir, const std::string &fixtures);

struct ServerProcess {
    pid_t pid = -1;
    int in = -1;
    std::string log;

    // Runs the corvan executable of this build with args, in dir.
    bool Start(const std::string &dir, const std::vector<std::string> &args);
    bool Running() const;
    // A line for its console; false when it could not be written.
    bool Command(const std::string &line);
    // "quit" on the console, then the kill after a while.
    void Stop();
    ~ServerProcess() { Stop(); }
};
