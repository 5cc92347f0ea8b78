// "listip.cfg" and the operator's filter words through the module's server
// command entry on the recording engine stand-in: a config file is outside
// input. Every line is tokenised as the command buffer would and run; the
// table stays within its slots, "writeip" writes what executing the file
// again restores, and any address text gets an answer.
//
// Input: the file's text; its last line is also tried as a client address.

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "game/g_local.h"
#include "tests/support/fake_game_import.h"

namespace {

GameExport *fuzz_export;
std::string folder;

void Fuzz_StartModule() {
    static bool started = false;
    if (started)
        return;
    started = true;
    char dir[] = "/tmp/zvfuzzipXXXXXX";
    if (!mkdtemp(dir))
        Fuzz_Fail("no temp folder");
    folder = dir;
    fuzz_export = fgi::StartModule({{"sv_maxclients", "2"}});
}

// One line as the console runs it: "set" sets a cvar, "sv" reaches the module.
void Fuzz_RunLine(const std::string &line) {
    std::vector<std::string> argv;
    const char *p = line.c_str();
    for (int n = 0; n < 64; n++) {
        const char *token = COM_Parse(&p, false);
        if (!p)
            break;
        argv.emplace_back(token);
    }
    if (argv.empty())
        return;
    fgi::State().argv = argv;
    if (argv[0] == "set" && argv.size() >= 3 && argv[1] == "filterban")
        fgi::SetCvar("filterban", argv[2]);
    else if (argv[0] == "sv" && argv.size() >= 2 && Zv_stricmp(argv[1].c_str(), "writeip") != 0)
        fuzz_export->ServerCommand();
}

void Fuzz_RunText(const std::string &text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\n\r", start);
        if (end == std::string::npos)
            end = text.size();
        Fuzz_RunLine(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string Fuzz_ReadFile(const std::string &path) {
    std::string text;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartModule();
    fgi::Engine &engine = fgi::State();
    engine.printed.clear();
    engine.calls.clear();
    G_ResetIpFilters();
    fgi::SetCvar("filterban", "1");

    const std::string text(reinterpret_cast<const char *>(data), size);
    Fuzz_RunText(text);
    FUZZ_CHECK(num_ip_filters >= 0 && num_ip_filters <= MAX_IP_FILTERS);

    // The table written out and run again is the same table, less its free slots.
    std::vector<IpFilter> before;
    for (int i = 0; i < num_ip_filters; i++)
        if (ip_filters[i].compare != IP_FILTER_FREE)
            before.push_back(ip_filters[i]);
    const int ban = G_CvarInt(filterban);
    fgi::SetCvar("fs_game", folder);
    engine.argv = {"sv", "writeip"};
    fuzz_export->ServerCommand();
    const std::string written = Fuzz_ReadFile(folder + "/listip.cfg");
    G_ResetIpFilters();
    fgi::SetCvar("filterban", "7");
    Fuzz_RunText(written);
    FUZZ_CHECK(G_CvarInt(filterban) == ban);
    FUZZ_CHECK(static_cast<std::size_t>(num_ip_filters) == before.size());
    for (std::size_t i = 0; i < before.size(); i++) {
        FUZZ_CHECK(ip_filters[i].compare == before[i].compare);
        FUZZ_CHECK(ip_filters[i].mask == before[i].mask);
    }

    // Any text as a client address gets an answer, and one that is no
    // address is refused.
    const std::size_t last = text.find_last_of('\n');
    const std::string address = last == std::string::npos ? text : text.substr(last + 1);
    const int refused = G_FilterPacket(address.c_str());
    if (address.empty() || (address[0] < '0' || address[0] > '9'))
        FUZZ_CHECK(refused != 0);
    return 0;
}
