// A running server for tests: the real core, server and module loader with
// the platform faked (clock, console, Sys_Error), the stub game module in
// the game folder, and the network either faked (fakes.h queues) or real,
// whichever the test links.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace svh {

// The stub module builds (tests/support/stub_game.h says what they do).
const char *StubModule();          // version 1
const char *StubModuleV2();        // reports version 2
const char *StubModuleNoEntry();   // has no GetGameAPI

// Places a module as basecrv/rulemod.so of the temp game folder (a link to
// the built file), replacing one placed before; an empty path removes it.
void InstallModule(const std::string &so_path);

// Starts the engine as a dedicated server with args after the harness's own
// "+set dedicated 1" (a later "+set" of the same name wins), with the stub
// module installed unless install_module is false.
void StartServer(const std::vector<std::string> &args = {}, bool install_module = true);

// Starts a game the way the first map of one does (client slots, entity
// ring, sockets, module). False when that raised an error, whose text is
// then in Output().
bool StartGame();

// Runs fn; false when it raised a drop or disconnect error.
bool Catching(const std::function<void()> &fn);

// Advances the fake clock by msec and runs one engine frame of msec.
void Frame(int msec);
// Runs frames of msec until total milliseconds have passed.
void Frames(int msec, int total);

// Runs console text through the command buffer at once.
void Exec(const std::string &text);

// Everything printed to the console since the last TakeOutput.
std::string TakeOutput();
// Output() without clearing.
const std::string &Output();

// The lines the stub module printed (their "stub: " prefix removed) since
// the last TakeOutput, in order.
std::vector<std::string> StubLines();

}  // namespace svh
