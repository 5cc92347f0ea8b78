/*
 * Keeps one client alive across fuzz inputs and puts it back in a known state before each. A
 * target calls FuzzCl_Setup, feeds its data, calls FuzzCl_CheckInvariants after its steps and ends
 * with FuzzCl_Finish. The state is global (cls, cl, cvars, recorded packets), so what one input
 * leaves reaches the next unless it is reset here.
 */
#include "fuzz/fuzz_cl_support.h"

#include <cstring>
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "tests/support/fakes.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

namespace {

// Searches at most size bytes, so an unterminated field is reported without reading past its end.
bool Terminated(const char *s, std::size_t size) { return std::memchr(s, 0, size) != nullptr; }

// An empty name passes; "a/b" fails on its slash, ".x" on its leading dot.
bool PlainFolder(const char *name) {
    return !std::strpbrk(name, "/\\:") && !std::strstr(name, "..") && name[0] != '.';
}

}  // namespace

NetAdr FuzzCl_ServerAddress() {
    NetAdr a{};
    NET_StringToAdr("10.20.30.40:27910", &a);
    return a;
}

void FuzzCl_Setup(ClientState state) {
    static bool started;
    if (!started) {
        Fuzz_StartEngine();
        FUZZ_CHECK(cls.state == CA_DISCONNECTED);
        // Ending the program is the server's right, not the fuzzer's.
        Cmd_RemoveCommand("quit");
        Cmd_RemoveCommand("error");
        Cvar_Get("gl_driver", "libGL.so.1", CVAR_ARCHIVE);
        started = true;
    }
    fake::Catching([] { CL_Disconnect(); });
    // Text still queued runs before the cvars are reset, so a gl_driver or fs_game it sets is
    // undone below.
    fake::Catching([] { Cbuf_Execute(); });
    Cvar_ForceSet("gl_driver", "libGL.so.1");
    if (std::strcmp(Cvar_VariableString("fs_game"), "") != 0)
        Cvar_Set("fs_game", "");
    // What an earlier input wrote (downloads, demos, configs) goes.
    std::error_code ec;
    // With ec, a missing folder gives an empty loop instead of an exception.
    for (const auto &entry : std::filesystem::directory_iterator("basecrv", ec))
        std::filesystem::remove_all(entry.path(), ec);

    Zv_strncpyz(cls.servername, "10.20.30.40", sizeof cls.servername);
    CL_SetClientState(CA_CONNECTING);
    // An active client passes through connecting and connected, its channel set up before the
    // second step.
    if (state >= CA_CONNECTED) {
        Netchan_Setup(NS_CLIENT, &cls.netchan, FuzzCl_ServerAddress(), 1234);
        CL_SetClientState(CA_CONNECTED);
        if (state == CA_ACTIVE)
            CL_SetClientState(CA_ACTIVE);
    }
    // Master and server share one address, so one sender can play both parts.
    cls.master_queried = FuzzCl_ServerAddress();
    cls.master_query_time = cls.realtime;
    cls.master_pending = 1;
    fake::SentPackets().clear();
    Fuzz_ClearRecords();
}

void FuzzCl_CheckInvariants() {
    FUZZ_CHECK(cls.state >= CA_UNINITIALIZED && cls.state <= CA_ACTIVE);
    FUZZ_CHECK(cls.key_dest >= KEY_GAME && cls.key_dest <= KEY_MENU);
    FUZZ_CHECK(cl.frame.num_entities >= 0 && cl.frame.num_entities < MAX_EDICTS);
    for (const ClientFrame &f : cl.frames)
        FUZZ_CHECK(f.num_entities >= 0 && f.num_entities < MAX_EDICTS);
    FUZZ_CHECK(cls.netchan.message.cursize <= NETCHAN_SURE_PAYLOAD);
    FUZZ_CHECK(!cls.netchan.message.overflowed);
    for (const auto &cs : cl.configstrings)
        FUZZ_CHECK(Terminated(cs, sizeof cs));
    // The terminator is checked first because PlainFolder reads up to it.
    FUZZ_CHECK(Terminated(cl.gamedir, sizeof cl.gamedir) && PlainFolder(cl.gamedir));
    FUZZ_CHECK(Terminated(cl.levelname, sizeof cl.levelname));
    FUZZ_CHECK(Terminated(cls.download_name, sizeof cls.download_name));
    FUZZ_CHECK(Terminated(cls.download_tempname, sizeof cls.download_tempname));
    FUZZ_CHECK(PlainFolder(Cvar_VariableString("fs_game")));
    FUZZ_CHECK(std::strcmp(Cvar_VariableString("gl_driver"), "libGL.so.1") == 0);
    for (const auto &p : fake::SentPackets())
        FUZZ_CHECK(p.data.size() <= static_cast<std::size_t>(MAX_PACKETLEN));
}

void FuzzCl_Finish() {
    if (cls.download) {
        std::fclose(cls.download);
        // Cleared so that a second call does not close the file twice.
        cls.download = nullptr;
    }
    cls.download_requested = 0;
    if (cls.demo_recording)
        CL_Stop_f();
    fake::SentPackets().clear();
    Fuzz_ClearRecords();
}
