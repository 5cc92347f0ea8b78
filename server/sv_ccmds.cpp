// Operator commands: maps and demos, kicking and listing clients, server
// demos, stopping the server, and commands for the game module.

#include <cstring>

#include "server/server.h"
#include "zvcommon/cmd.h"
#include "zvcommon/files.h"

namespace {

// Finds the client named by argument 1: a slot number when it begins with a
// digit, else an exact name. Makes it sv_client.
bool SV_SetPlayer() {
    // Callers must go by the result, not by sv_client: a free slot makes this fail after sv_client
    // and sv_player have already moved to it. A client whose name starts with a digit can be
    // reached only by slot number.
    if (Cmd_Argc() < 2)
        return false;
    const char *s = Cmd_Argv(1);
    if (s[0] >= '0' && s[0] <= '9') {
        const int id = Zv_TruncToInt(Cvar_StringToValue(s));
        if (id < 0 || id >= SV_MaxClients()) {
            Com_Printf("Bad client slot: %i\n", id);
            return false;
        }
        sv_client = &svs.clients[id];
        sv_player = sv_client->edict;
        if (sv_client->state == CLIENT_FREE) {
            Com_Printf("Client %i is not active\n", id);
            return false;
        }
        return true;
    }
    // Zombies match too, since only free slots are skipped. The comparison minds letter case, and
    // with duplicate names the lowest slot wins.
    for (int i = 0; i < SV_MaxClients(); i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CLIENT_FREE)
            continue;
        if (std::strcmp(cl->name, s) == 0) {
            sv_client = cl;
            sv_player = cl->edict;
            return true;
        }
    }
    Com_Printf("Userid %s is not on the server\n", s);
    return false;
}

void SV_Kick_f() {
    if (!svs.initialized) {
        Com_Printf("No server running.\n");
        return;
    }
    if (Cmd_Argc() != 2) {
        Com_Printf("Usage: kick <userid>\n");
        return;
    }
    if (!SV_SetPlayer())
        return;
    // Both messages come before the drop, while the client is still in the game and its name is
    // still in the slot.
    SV_BroadcastPrintf(PRINT_HIGH, "%s was kicked\n", sv_client->name);
    SV_ClientPrintf(sv_client, PRINT_HIGH, "You were kicked from the game\n");
    SV_DropClient(sv_client);
    sv_client->lastmessage = svs.realtime;   // a full zombie time
}

// Text longer than width is printed whole with no gap after it, which pushes the rest of the row
// to the right. "Bob" with width 16 gets 13 spaces.
void SV_PadTo(const char *text, int width) {
    Com_Printf("%s", text);
    for (int n = static_cast<int>(std::strlen(text)); n < width; n++)
        Com_Printf(" ");
}

void SV_Status_f() {
    if (!svs.clients) {
        Com_Printf("No server running.\n");
        return;
    }
    Com_Printf("map              : %s\n", sv.name);
    // The headings and the formats in the loop must change together: the name is padded to 16, its
    // 15 dashes plus the gap, and the address to 22, its 21 dashes plus the gap.
    Com_Printf("num score ping name            lastmsg address               zvport \n");
    Com_Printf("--- ----- ---- --------------- ------- --------------------- ------\n");
    for (int i = 0; i < SV_MaxClients(); i++) {
        const ServerClient *cl = &svs.clients[i];
        if (cl->state == CLIENT_FREE)
            continue;
        Com_Printf("%3i ", i);
        // A slot may have no entity or no game-side client data yet; its score then shows as 0.
        Com_Printf("%5i ", cl->edict && cl->edict->client ? cl->edict->client->score : 0);
        // The ping column doubles as the state column for clients that are connecting or leaving.
        // The cap of 9999 keeps a ping within its four places.
        if (cl->state == CLIENT_CONNECTED)
            Com_Printf("CNCT ");
        else if (cl->state == CLIENT_ZOMBIE)
            Com_Printf("ZMBI ");
        else
            Com_Printf("%4i ", cl->ping < 9999 ? cl->ping : 9999);
        SV_PadTo(cl->name, 16);
        // The difference is capped while still 64 bits wide, so a long silence can neither
        // overflow the int nor widen the column: 12000000 prints as 9999999.
        const std::int64_t since = svs.realtime - cl->lastmessage;
        Com_Printf("%7i ", since > 9999999 ? 9999999 : static_cast<int>(since));
        SV_PadTo(NET_AdrToString(&cl->netchan.remote_address), 22);
        Com_Printf("%5i", cl->netchan.zvport);
        Com_Printf("\n");
    }
    Com_Printf("\n");
}

void SV_Serverinfo_f() {
    Com_Printf("Server info settings:\n");
    Info_Print(Cvar_Serverinfo());
}

void SV_DumpUser_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("Usage: info <userid>\n");
        return;
    }
    if (!SV_SetPlayer())
        return;
    Com_Printf("userinfo\n");
    Com_Printf("--------\n");
    Info_Print(sv_client->userinfo);
}

// Refuses a name that would not fit a MAX_QPATH buffer with its terminator, so the copy in
// SV_GameMap_f is never cut to the name of some other level.
bool SV_CheckLevelArgument(const char *level) {
    if (SV_ValidLevelString(level) && std::strlen(level) < MAX_QPATH)
        return true;
    Com_Printf("Bad map name \"%s\"\n", level);
    return false;
}

// Changes level within the running game: the level being left is written to the current save, the
// new one is started, and outside dedicated servers the result is copied to save0. SV_Map_f also
// ends here, after making sure there is no level left to write.
void SV_GameMap_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("USAGE: gamemap <map>\n");
        return;
    }
    char map[MAX_QPATH];
    if (!SV_CheckLevelArgument(Cmd_Argv(1)))
        return;
    Zv_strncpyz(map, Cmd_Argv(1), sizeof map);
    // SV_Map_f calls this function directly, so argument 0 is still the word the operator typed,
    // and that alone tells devmap from map.
    const bool devmap = Zv_stricmp(Cmd_Argv(0), "devmap") == 0;
    Com_DPrintf("SV_GameMap(%s)\n", map);

    FS_CreatePath(Com_FormatTemp("%s/save/current/", FS_Gamedir()));

    // A leading '*' drops the levels saved so far and also leaves the current one unwritten. When
    // the state is neither this nor SS_GAME, as after SV_Map_f, nothing is written or wiped here.
    if (map[0] == '*') {
        SV_WipeSaveGame("current");
    } else if (sv.state == SS_GAME) {
        // The level is kept without its players, who travel with the game.
        const int clients = SV_MaxClients();
        bool saved_inuse[MAX_CLIENTS];
        for (int i = 0; i < clients; i++) {
            // Entity 0 is not a client's, so client slot i owns entity i + 1.
            SharedEdict *ent = EDICT_NUM(i + 1);
            saved_inuse[i] = ent->inuse != 0;
            ent->inuse = 0;
        }
        SV_WriteLevelFile();
        // The flags go back before SV_Map runs, so the players count as present again when the
        // level changes.
        for (int i = 0; i < clients; i++)
            EDICT_NUM(i + 1)->inuse = saved_inuse[i];
    }

    SV_Map(false, map, false, devmap);

    Zv_strncpyz(svs.mapcmd, map, sizeof svs.mapcmd);
    // save0 is replaced only once the server file has been written, so a failed write leaves the
    // previous save0 as it was.
    if (Cvar_VariableValue("dedicated") == 0.0f && SV_WriteServerFile(true))
        SV_CopySaveGame("current", "save0");
}

void SV_Map_f() {
    if (Cmd_Argc() != 2) {
        SV_GameMap_f();   // prints the usage
        return;
    }
    const char *map = Cmd_Argv(1);
    if (!SV_CheckLevelArgument(map))
        return;
    // A mistyped map is refused here, while the running game is still untouched. "base1" is looked
    // up as maps/base1.bsp; a name with a dot is not taken for a map and goes on without this
    // test.
    if (!std::strchr(map, '.')) {
        char expanded[MAX_OSPATH];
        Com_sprintf(expanded, sizeof expanded, "maps/%s.bsp", map);
        if (!FS_FileExists(expanded)) {
            Com_Printf("Can't find %s\n", expanded);
            return;
        }
    }
    // A new game: the running level is not saved.
    sv.state = SS_DEAD;
    // SV_GameMap_f writes the old level only in SS_GAME, so the state has to change before that
    // call.
    Com_SetServerState(SS_DEAD);
    SV_WipeSaveGame("current");
    SV_GameMap_f();
}

void SV_Demo_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: demo <filename>\n");
        return;
    }
    char name[60];
    // The checks below judge this copy, cut to 59 characters if need be, because it is the text
    // used from here on.
    Zv_strncpyz(name, Cmd_Argv(1), sizeof name);
    if (!Com_IsPlainFileName(name) || !SV_ValidLevelString(name)) {
        Com_Printf("Bad demo name \"%s\"\n", name);
        return;
    }
    COM_DefaultExtension(name, sizeof name, ".dmt");
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof path, "demos/%s", name);
    if (!FS_FileExists(path)) {
        Com_Printf("Can't find %s\n", path);
        return;
    }
    // SV_Map gets the name without its directory: "intro" is looked for as demos/intro.dmt but
    // passed on as intro.dmt.
    SV_Map(true, name, false, false);
}

void SV_DemoMap_f() {
    if (Cmd_Argc() < 2)
        return;
    SV_Map(true, Cmd_Argv(1), false, false);
}

void SV_ConSay_f() {
    if (Cmd_Argc() < 2)
        return;
    char text[MAX_STRING_CHARS];
    const char *args = Cmd_Args();
    std::size_t len = std::strlen(args);
    // A quoted text loses its quotes; a lone opening quote stays empty.
    if (args[0] == '"') {
        args++;
        // The closing quote is dropped by shortening len, as the argument text is const. For "hi
        // all" in quotes, len goes from 8 to 7 to 6.
        len--;
        if (len > 0 && args[len - 1] == '"')
            len--;
    }
    const int prefix = Com_sprintf(text, sizeof text, "console: ");
    // The prefix takes 9 characters and the terminator one, so room is the buffer size less 10; a
    // longer text is cut.
    const std::size_t room = sizeof text - static_cast<std::size_t>(prefix) - 1;
    if (len > room)
        len = room;
    std::memcpy(text + prefix, args, len);
    text[prefix + static_cast<int>(len)] = 0;

    for (int i = 0; i < SV_MaxClients(); i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CLIENT_SPAWNED)
            SV_ClientPrintf(cl, PRINT_CHAT, "%s\n", text);
    }
}

// One demo block: a little-endian byte count, then the messages.
void SV_WriteDemoBlock(const SizeBuf *msg) {
    const std::uint32_t len = static_cast<std::uint32_t>(msg->cursize);
    // Shifting gives the same byte order on every host: a length of 300 is written as 44, 1, 0, 0.
    const byte count[4] = {static_cast<byte>(len), static_cast<byte>(len >> 8), static_cast<byte>(len >> 16),
                           static_cast<byte>(len >> 24)};
    std::fwrite(count, 1, sizeof count, svs.demofile);
    std::fwrite(msg->data, 1, static_cast<std::size_t>(msg->cursize), svs.demofile);
}

// Opens the demo file and writes the signon data: the server data, then every configstring that is
// set, split over as many blocks as needed. svs.demofile doubles as the recording flag, so it must
// be null whenever no recording runs.
void SV_ServerRecord_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("serverrecord <demoname>\n");
        return;
    }
    if (svs.demofile) {
        Com_Printf("Already recording.\n");
        return;
    }
    if (sv.state != SS_GAME) {
        Com_Printf("You must be in a level to record.\n");
        return;
    }
    const char *demoname = Cmd_Argv(1);
    if (!Com_IsPlainFileName(demoname)) {
        Com_Printf("Bad demo name \"%s\"\n", demoname);
        return;
    }

    char name[MAX_OSPATH];
    const int n = std::snprintf(name, sizeof name, "%s/demos/%s.dmt", FS_Gamedir(), demoname);
    // A path that was cut would name a different file, so it is refused.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) {
        Com_Printf("ERROR: couldn't open.\n");
        return;
    }
    Com_Printf("recording to %s.\n", name);
    FS_CreatePath(name);
    svs.demofile = std::fopen(name, "wb");
    if (!svs.demofile) {
        Com_Printf("ERROR: couldn't open.\n");
        return;
    }
    SZ_Init(&svs.demo_multicast, svs.demo_multicast_buf, sizeof svs.demo_multicast_buf);
    svs.demo_multicast.allowoverflow = true;   // a busy frame loses its multicasts, not the server

    // Signon blocks no larger than playback takes.
    byte buf[MAX_MSGLEN];
    SizeBuf msg;
    SZ_Init(&msg, buf, sizeof buf);
    MSG_WriteByte(&msg, svc_serverdata);
    MSG_WriteLong(&msg, PROTOCOL_VERSION);
    MSG_WriteLong(&msg, svs.spawncount);
    MSG_WriteByte(&msg, 2);   // demos are attract loops
    MSG_WriteString(&msg, Cvar_VariableString("fs_gamedir"));
    MSG_WriteShort(&msg, -1);
    MSG_WriteString(&msg, sv.name);

    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        // Each command carries its own index, so unset strings can be left out.
        if (!sv.configstrings[i][0])
            continue;
        const char *line = Com_FormatTemp("cs %i \"%s\"", i, sv.configstrings[i]);
        // The block is flushed before a string that might not fit, so no command straddles two
        // blocks. A line of 100 characters takes 102 bytes with its command byte and terminator;
        // the 32 covers those two and leaves some slack.
        if (msg.cursize + static_cast<int>(std::strlen(line)) + 32 > msg.maxsize) {
            SV_WriteDemoBlock(&msg);
            SZ_Clear(&msg);
        }
        MSG_WriteByte(&msg, svc_servercmd);
        MSG_WriteString(&msg, line);
    }
    Com_DPrintf("signon message length: %i\n", msg.cursize);
    // Writes whatever the loop has not flushed; with few strings this is the only block and still
    // holds the server data.
    SV_WriteDemoBlock(&msg);
}

void SV_ServerStop_f() {
    if (!svs.demofile) {
        Com_Printf("Not doing a serverrecord.\n");
        return;
    }
    std::fclose(svs.demofile);
    // Without this reset a new recording would be refused, and a second stop would close the same
    // file twice.
    svs.demofile = nullptr;
    Com_Printf("Recording completed.\n");
}

void SV_KillServer_f() {
    if (!svs.initialized)
        return;
    // The shutdown comes first, so that its message can still go out before the network is
    // reconfigured.
    SV_Shutdown("Server was killed.\n", false);
    NET_Config(false);
}

void SV_ServerCommand_f() {
    if (!ge) {
        Com_Printf("No game loaded.\n");
        return;
    }
    // The module reads the words itself through the Cmd_Argc and Cmd_Argv it was given; argument 0
    // is "sv", so its own command starts at argument 1.
    ge->ServerCommand();
}

}  // namespace

void SV_InitOperatorCommands() {
    Cmd_AddCommand("heartbeat", SV_Heartbeat_f);
    Cmd_AddCommand("kick", SV_Kick_f);
    Cmd_AddCommand("status", SV_Status_f);
    Cmd_AddCommand("serverinfo", SV_Serverinfo_f);
    Cmd_AddCommand("dumpuser", SV_DumpUser_f);
    Cmd_AddCommand("map", SV_Map_f);
    Cmd_AddCommand("devmap", SV_Map_f);
    Cmd_AddCommand("demo", SV_Demo_f);
    Cmd_AddCommand("demomap", SV_DemoMap_f);
    Cmd_AddCommand("gamemap", SV_GameMap_f);
    Cmd_AddCommand("setmaster", SV_SetMaster_f);
    // Read only once, here: "dedicated" must have its value before this call, and a later change
    // neither adds nor removes "say".
    if (Cvar_VariableValue("dedicated") != 0.0f)
        Cmd_AddCommand("say", SV_ConSay_f);
    Cmd_AddCommand("serverrecord", SV_ServerRecord_f);
    Cmd_AddCommand("serverstop", SV_ServerStop_f);
    Cmd_AddCommand("save", SV_Savegame_f);
    Cmd_AddCommand("load", SV_Loadgame_f);
    Cmd_AddCommand("killserver", SV_KillServer_f);
    Cmd_AddCommand("sv", SV_ServerCommand_f);
}
