/*
 * Prepares a temporary game folder, starts the engine in dedicated mode and reads back what the
 * stub module printed. The module link is placed before the engine starts, and StartGame comes
 * after StartServer.
 */
#include "tests/support/server_harness.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

void SV_InitGame();

namespace svh {

const char *StubModule() { return STUB_GAME_SO; }
const char *StubModuleV2() { return STUB_GAME_V2_SO; }
const char *StubModuleNoEntry() { return STUB_GAME_NOENTRY_SO; }

void InstallModule(const std::string &so_path) {
    const std::string &root = testutil::EnterTempGameDir();
    const std::filesystem::path target = std::filesystem::path(root) / "basecrv" / "rulemod.so";
    std::error_code ec;
    // The old link has to go first, as create_symlink throws on an existing name; ec keeps a
    // failed removal from throwing.
    std::filesystem::remove(target, ec);
    if (!so_path.empty())
        std::filesystem::create_symlink(so_path, target);
}

void StartServer(const std::vector<std::string> &args, bool install_module) {
    testutil::EnterTempGameDir();
    if (install_module)
        InstallModule(StubModule());
    std::vector<std::string> all = {"+set", "dedicated", "1"};
    all.insert(all.end(), args.begin(), args.end());
    testutil::StartEngine(all);
}

bool StartGame() { return fake::Catching(SV_InitGame); }

std::vector<std::string> StubLines() {
    std::vector<std::string> lines;
    std::istringstream in(fake::ConsoleText());
    std::string line;
    // rfind from position 0 matches only at the start of a line, and 6 is the length of the
    // prefix.
    while (std::getline(in, line))
        if (line.rfind("stub: ", 0) == 0)
            lines.push_back(line.substr(6));
    return lines;
}

}  // namespace svh
