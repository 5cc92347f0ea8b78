// Client string commands through SV_ExecuteUserCommand: the signon steps
// with any counts and start indexes, downloads of any name and offset, and
// words for the module, for a client in its signon or in the game, during a
// game level or a cinematic. No command ends the server, the replies stay
// within the reliable message and sendable, a download only ever serves
// media (never configuration, saves, logs or code), and its count stays
// within the file.
//
// Input: one byte of mode (bit 0: the client in the game; bit 1: a
// cinematic runs; bit 2: every download switch off but the main one), then
// up to eight command lines separated by '\n'. The spawn count is 7.

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_sv_module.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"

namespace {

bool Forbidden(const std::string &name) {
    if (name.find("..") != std::string::npos || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos || name.empty() || name[0] == '/' || name[0] == '.')
        return true;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return true;
    std::string ext = name.substr(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // A module is code: its .so or .dll.
    for (const char *bad : {"cfg", "ssv", "sav", "sv2", "log", "so", "dll"})
        if (ext == bad)
            return true;
    return false;
}

void WriteFiles() {
    static bool done;
    if (done)
        return;
    done = true;
    std::string media;
    for (int i = 0; i < 3000; i++)
        media += static_cast<char>((i * 7919) >> 3);
    testutil::WriteFile("basecrv/models/fuzz/tris.md2", media);
    testutil::WriteFile("basecrv/maps/fuzzmap.bsp", media.substr(0, 1500));
    testutil::WriteFile("basecrv/sound/a.wav", "RIFF");
    testutil::WriteFile("basecrv/players/male/a.pcx", "pcx");
    testutil::WriteFile("basecrv/server.cfg", "rcon_password secret\n");
    testutil::WriteFile("basecrv/models/fuzz/x.cfg", "bind x quit\n");
    testutil::WriteFile("basecrv/save/current/server.ssv", "save");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzSv_Setup();
    WriteFiles();
    if (size < 1)
        return 0;
    const int mode = data[0];
    svs.spawncount = 7;
    sv.state = (mode & 2) ? SS_CINEMATIC : SS_GAME;
    const char *folders = (mode & 4) ? "0" : "1";
    for (const char *var : {"allow_download_models", "allow_download_sounds", "allow_download_maps"})
        Cvar_Set(var, folders);
    Cvar_Set("allow_download_players", (mode & 4) ? "0" : "1");
    FuzzSv_Client(0, CLIENT_CONNECTED);
    ServerClient *cl = FuzzSv_Client(1, (mode & 1) ? CLIENT_SPAWNED : CLIENT_CONNECTED);

    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    int lines = 0;
    std::size_t at = 0;
    while (at <= text.size() && lines < 8 && cl->state != CLIENT_ZOMBIE) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        lines++;
        sv_client = cl;
        const int before = cl->netchan.message.cursize;
        const int backlog_before = cl->backlog_used;
        try {
            SV_ExecuteUserCommand(line.c_str());
        } catch (const ComAbortFrame &e) {
            Fuzz_Fail("a client command raised error level %d: %s", e.level, fake::ConsoleText().c_str());
        }
        // A name that is not media gets the refusal, and only that.
        if (std::strcmp(Cmd_Argv(0), "download") == 0 && Forbidden(Cmd_Argv(1)) && !cl->netchan.message.overflowed) {
            static const byte refusal[] = {svc_download, 0xff, 0xff, 0};
            if (cl->backlog_used == backlog_before) {
                FUZZ_CHECK(cl->netchan.message.cursize == before + 4);
                FUZZ_CHECK(std::memcmp(cl->netchan.message.data + before, refusal, sizeof refusal) == 0);
            } else {
                // Behind replies still waiting for room: queued whole, after them.
                FUZZ_CHECK(cl->netchan.message.cursize == before);
                FUZZ_CHECK(cl->backlog_used == backlog_before + 2 + 4);
                FUZZ_CHECK(std::memcmp(cl->backlog + backlog_before + 2, refusal, sizeof refusal) == 0);
            }
        }
        // As the packet reader does after each packet.
        if (!SV_ReliableSendable(&cl->netchan))
            cl->netchan.message.overflowed = true;
        FuzzSv_CheckClients();
        if (cl->netchan.message.overflowed)
            break;
    }
    Cbuf_Execute();   // whatever "nextserver" or "begin" left for the console
    Fuzz_ClearRecords();
    return 0;
}
