// A running server for tests: the real core, server and module loader with
// the platform faked (clock, console, Sys_Error), the stub game module in
// the game folder, and the network either faked (fakes.h queues) or real,
// whichever the test links.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/fakes.h"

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

// Running frames and commands, and the console text: the stand-ins' own.
using fake::Catching;
using fake::Exec;
using fake::Frame;
using fake::Frames;
using fake::Output;
using fake::TakeOutput;

// The lines the stub module printed (their "stub: " prefix removed) since
// the last TakeOutput, in order.
std::vector<std::string> StubLines();

}  // namespace svh
