/*
 * Puts a chosen build of each module where the client looks for it, through symbolic links in the
 * temporary game folder, and reports what was loaded and logged. StartWithFixtures comes before
 * ConnectWithModule, whose media restart needs the links in place.
 */
#include "tests/client/module_fixture.h"

#include <dlfcn.h>

#include <filesystem>
#include <sstream>

#include "client/client.h"
#include "tests/client/client_fixture.h"
#include "tests/support/test_util.h"
#include "zvcommon/mem.h"

namespace clmod {

namespace fs = std::filesystem;

std::string FixturePath(const char *module, const std::string &variant) {
    std::string dir = std::string(CORVAN_BINARY_DIR) + "/fixtures/";
    if (!variant.empty())
        dir += variant + "/";
    return dir + module + ".so";
}

void UseFixture(const char *module, const std::string &variant) {
    const std::string &root = testutil::EnterTempGameDir();
    const fs::path link = fs::path(root) / "basecrv" / (std::string(module) + ".so");
    std::error_code ec;
    // An existing link has to go first because create_symlink throws if the name is taken; the
    // error code lets a link that is not there pass.
    fs::remove(link, ec);
    if (variant != "missing")
        fs::create_symlink(FixturePath(module, variant), link);
}

void StartWithFixtures(const std::vector<std::string> &args) {
    UseFixture("viewmod");
    UseFixture("menumod");
    // No renderer runs here: the module registers no world.
    std::vector<std::string> all = {"+set", "fixture_log", "1", "+set", "fixture_draw", "0"};
    all.insert(all.end(), args.begin(), args.end());
    clt::StartClient(all);
}

bool LibraryLoaded(const std::string &path) {
    // RTLD_NOLOAD gives a handle only for a library already loaded, but it adds a reference, which
    // dlclose hands back.
    void *h = dlopen(fs::canonical(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return false;
    dlclose(h);
    return true;
}

std::vector<std::string> LogLines(const std::string &text, const char *module) {
    const std::string prefix = std::string(module) + ": ";
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size()));
    return out;
}

std::string PoolList() {
    // Pending console text is set aside and put back, so a test can list the pools without losing
    // output it has yet to check.
    const std::string before = fake::TakeOutput();
    Mem_PrintPoolList(true, false);
    std::string list = fake::TakeOutput();
    fake::ConsoleText() = before;
    return list;
}

void ConnectWithModule() {
    clt::Connect();
    Zv_strncpyz(cl.configstrings[CS_MODELS + 1], "maps/test.bsp", sizeof cl.configstrings[0]);
    Zv_strncpyz(cl.configstrings[CS_MODELS + 2], "models/thing.md3", sizeof cl.configstrings[0]);
    CL_RestartMedia();
}

}  // namespace clmod
