// Client connections, the signon, client messages and string commands,
// downloads, movement commands and dropping clients.

#include <cstring>

#include "server/server.h"
#include "zvcommon/cmd.h"
#include "zvcommon/files.h"
#include "zvcommon/huff.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

namespace {

// Runs the server's side of one client, from the connect request to the drop. SVC_DirectConnect
// validates a request, fills a slot in svs.clients and marks it connected. From then on
// SV_ReadClientMessage points sv_client and sv_player at the sender, and the message loop passes
// string commands through the ucmds table and moves to SV_ClientThink. The signon is a chain of
// replies, each carrying the command the client sends back next: new, configstrings, baselines,
// precache, and begin at its end. svs.spawncount travels along that chain, so an answer meant for
// an earlier level is recognised.
constexpr int MAX_STRINGCMDS = 7;        // string commands run per packet
constexpr int SIGNON_BUDGET = 1000;      // reliable bytes a signon reply fills before it yields
constexpr int MAX_DOWNLOAD_CHUNK = 1024;
constexpr int REPLAY_DROP_LIMIT = 20;    // lost packets beyond which nothing is replayed

// Sets the "ip" key from where the packets really come from. False when the
// userinfo has no room for it.
bool SV_SetUserinfoAddress(char *userinfo, const NetAdr &adr) {
    // The value is set and then read back, because comparing the two is how a userinfo without
    // room for the key is noticed.
    const char *text = NET_AdrToString(&adr);
    char address[MAX_INFO_VALUE];
    Zv_strncpyz(address, text, sizeof address);
    Info_SetValueForKey(userinfo, "ip", address);
    return std::strcmp(Info_ValueForKey(userinfo, "ip"), address) == 0;
}

// Pointer difference into svs.clients, so cl must point into that array. The client in slot n owns
// edict n + 1.
int SV_SlotOf(const ServerClient *cl) { return static_cast<int>(cl - svs.clients); }

// ---------------------------------------------------------------------------
// Signon

void SV_New_f() {
    // First step of the signon: tells the client which level this is and, in a running game, which
    // command to send next. It also serves as the restart when a later step names an old level.
    Com_DPrintf("New() from %s\n", sv_client->name);
    if (sv_client->state != CLIENT_CONNECTED) {
        Com_Printf("New not valid -- already spawned\n");
        return;
    }

    // A server demo streams its own signon.
    if (sv.state == SS_DEMO) {
        // The file is opened on the first request only. Later ones find sv.demofile set and return
        // without a reply.
        if (!sv.demofile) {
            char name[MAX_OSPATH];
            Com_sprintf(name, sizeof name, "demos/%s", sv.name);
            sv.demolen = FS_FOpenFile(name, &sv.demofile);
            if (!sv.demofile)
                Com_Error(ERR_DROP, "Couldn't open %s", name);
        }
        return;
    }

    const int slot = SV_SlotOf(sv_client);
    byte buf[MAX_MSGLEN];
    SizeBuf unit;
    SZ_Init(&unit, buf, sizeof buf);
    unit.allowoverflow = true;
    SizeBuf *msg = &unit;
    MSG_WriteByte(msg, svc_serverdata);
    MSG_WriteLong(msg, PROTOCOL_VERSION);
    // The client repeats this number in its later signon commands, where it is compared with the
    // current count.
    MSG_WriteLong(msg, svs.spawncount);
    MSG_WriteByte(msg, sv.attractloop);
    MSG_WriteString(msg, Cvar_VariableString("fs_gamedir"));
    // A cinematic has no player entity, so -1 goes out in place of the slot.
    MSG_WriteShort(msg, sv.state == SS_CINEMATIC ? -1 : slot);
    MSG_WriteString(msg, sv.name);

    if (sv.state == SS_GAME) {
        // Binds the slot to its entity: slot 0 gets edict 1, slot 1 gets edict 2. lastcmd is
        // cleared as well, so that no movement from before this signon can be replayed for lost
        // packets.
        SharedEdict *ent = EDICT_NUM(slot + 1);
        ent->s.number = slot + 1;
        sv_client->edict = ent;
        sv_client->lastcmd = UserCmd{};
        MSG_WriteByte(msg, svc_stringcmd);
        MSG_WriteString(msg, Com_FormatTemp("cmd configstrings %i 0", svs.spawncount));
    }
    SV_ReliableWriteBuf(sv_client, &unit);
}

// False (after restarting the signon) when the command names another level.
bool SV_SignonStep(const char *name, const char *wrong_level) {
    // A client already past the signon is turned away without a restart. Only a wrong level count
    // leads to SV_New_f, which itself insists on CLIENT_CONNECTED.
    if (sv_client->state != CLIENT_CONNECTED) {
        Com_Printf("%s not valid -- already spawned\n", name);
        return false;
    }
    if (Zv_ParseInt(Cmd_Argv(1)) != svs.spawncount) {
        Com_Printf("%s", wrong_level);
        SV_New_f();
        return false;
    }
    return true;
}

// Sends the config strings in batches. Each reply ends with the command for the next batch, so the
// position is kept by the client's request and not on the server.
void SV_Configstrings_f() {
    Com_DPrintf("Configstrings() from %s\n", sv_client->name);
    if (!SV_SignonStep("configstrings", "SV_Configstrings_f from different level\n"))
        return;

    // The index comes from the client. Negative values are raised to 0 here, and the loop
    // condition covers values past the end, which lead straight on to the baselines.
    int start = Zv_ParseInt(Cmd_Argv(2));
    if (start < 0)
        start = 0;
    byte buf[MAX_MSGLEN];
    SizeBuf unit;
    SZ_Init(&unit, buf, sizeof buf);
    unit.allowoverflow = true;
    SizeBuf *msg = &unit;
    // The budget is tested before an entry is written, so a reply may pass it by one entry. At 990
    // bytes another string still goes in; at 1000 or more the loop stops, and start already names
    // the entry after the last one handled.
    while (msg->cursize < SIGNON_BUDGET && start < MAX_CONFIGSTRINGS) {
        // Empty strings are skipped but still counted, so a long empty stretch costs no bytes and
        // no extra round trip.
        if (sv.configstrings[start][0]) {
            MSG_WriteByte(msg, svc_servercmd);
            MSG_WriteString(msg, Com_FormatTemp("cs %i \"%s\"", start, sv.configstrings[start]));
        }
        start++;
    }

    MSG_WriteByte(msg, svc_stringcmd);
    // The end of the table decides the next command, not the amount written: start at
    // MAX_CONFIGSTRINGS moves on to the baselines from 0, anything lower asks for the rest.
    if (start >= MAX_CONFIGSTRINGS)
        MSG_WriteString(msg, Com_FormatTemp("cmd baselines %i 0", svs.spawncount));
    else
        MSG_WriteString(msg, Com_FormatTemp("cmd configstrings %i %i", svs.spawncount, start));
    SV_ReliableWriteBuf(sv_client, &unit);
}

// Works like SV_Configstrings_f, but over the entity baselines, and hands on to precache at the
// end.
void SV_Baselines_f() {
    Com_DPrintf("Baselines() from %s\n", sv_client->name);
    if (!SV_SignonStep("baselines", "SV_Baselines_f from different level\n"))
        return;

    int start = Zv_ParseInt(Cmd_Argv(2));
    if (start < 0)
        start = 0;
    // Baselines are written as differences from an all-zero state, so the client needs no earlier
    // data to read them.
    static const EntityState nullstate{};
    byte buf[MAX_MSGLEN];
    SizeBuf unit;
    SZ_Init(&unit, buf, sizeof buf);
    unit.allowoverflow = true;
    SizeBuf *msg = &unit;
    while (msg->cursize < SIGNON_BUDGET && start < MAX_EDICTS) {
        const EntityState *base = &sv.baselines[start];
        // An entity with no model, sound or effects gets no baseline message.
        if (base->model_index || base->sound || base->effects) {
            MSG_WriteByte(msg, svc_spawnbaseline);
            MSG_WriteDeltaEntity(&nullstate, base, msg, true, true);
        }
        start++;
    }

    MSG_WriteByte(msg, svc_stringcmd);
    if (start >= MAX_EDICTS)
        MSG_WriteString(msg, Com_FormatTemp("precache %i", svs.spawncount));
    else
        MSG_WriteString(msg, Com_FormatTemp("cmd baselines %i %i", svs.spawncount, start));
    SV_ReliableWriteBuf(sv_client, &unit);
}

void SV_Begin_f() {
    Com_DPrintf("Begin() from %s\n", sv_client->name);
    // Only the signon ends with "begin": from a player in the game it would
    // put the player back at a spawn spot, at full health, at will.
    if (sv_client->state != CLIENT_CONNECTED) {
        Com_DPrintf("Begin() from %s ignored: already in the game\n", sv_client->name);
        return;
    }
    if (Zv_ParseInt(Cmd_Argv(1)) != svs.spawncount) {
        Com_Printf("SV_Begin_f from different level\n");
        SV_New_f();
        return;
    }
    // The state changes before the game module is called, so that a drop from here on also reports
    // ClientDisconnect. SV_DropClient does that for spawned clients only.
    sv_client->state = CLIENT_SPAWNED;
    ge->ClientBegin(sv_player);
    // The commands set aside at map start run now.
    Cbuf_InsertFromDefer();
}

void SV_Nextserver_f() {
    // SV_Nextserver raises the count, so when several clients ask for the same change only the
    // first request acts. The others still carry the old number and end here.
    if (Zv_ParseInt(Cmd_Argv(1)) != svs.spawncount) {
        Com_DPrintf("Nextserver() from wrong level, from %s\n", sv_client->name);
        return;
    }
    Com_DPrintf("Nextserver() from %s\n", sv_client->name);
    SV_Nextserver();
}

void SV_Disconnect_f() { SV_DropClient(sv_client); }

void SV_ShowServerinfo_f() { Info_Print(Cvar_Serverinfo()); }

// ---------------------------------------------------------------------------
// Downloads

bool SV_HasExtension(const char *name, const char *const *list) {
    // Looks at the last dot only. A slash after it means the dot belongs to a folder: in
    // "maps/a.b/file" the rest is ".b/file", which counts as no extension. The comparison ignores
    // case.
    const char *dot = std::strrchr(name, '.');
    if (!dot || std::strchr(dot, '/'))
        return false;
    for (; *list; list++)
        if (Zv_stricmp(dot + 1, *list) == 0)
            return true;
    return false;
}

// Only game media leaves the server: maps, and models, images and sounds in
// the media folders. Never configuration, saves, logs or code.
bool SV_DownloadAllowed(const char *name) {
    static const char *const media_ext[] = {"md2", "md3", "skm", "skp", "skin", "sp2", "jpg", "tga", "pcx", "wav",
                                            nullptr};
    static const char *const map_ext[] = {"bsp", nullptr};
    static const char *const media_folders[] = {"models/", "players/", "sound/", "textures/", "pics/", "env/"};

    // A name must contain a slash, so files directly in the game folder are refused whatever their
    // extension.
    if (std::strstr(name, "..") || name[0] == '.' || name[0] == '/' || !std::strchr(name, '/'))
        return false;
    // The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and
    // count as a control character.
    for (const char *c = name; *c; c++)
        if (*c == '\\' || *c == ':' || static_cast<unsigned char>(*c) < ' ' || *c == 0x7f)
            return false;
    if (std::strstr(name, "//"))
        return false;

    // The switches are tested before the folder list, so a disabled folder is refused even for a
    // permitted extension. These prefixes are case-sensitive, and a name like "Models/x.md2"
    // matches no folder further down either.
    if (std::strncmp(name, "players/", 8) == 0 && allow_download_players->value == 0.0f)
        return false;
    if (std::strncmp(name, "models/", 7) == 0 && allow_download_models->value == 0.0f)
        return false;
    if (std::strncmp(name, "sound/", 6) == 0 && allow_download_sounds->value == 0.0f)
        return false;
    // Maps are settled here completely: they have their own extension list and are not among
    // media_folders.
    if (std::strncmp(name, "maps/", 5) == 0)
        return allow_download_maps->value != 0.0f && SV_HasExtension(name, map_ext);

    for (const char *folder : media_folders)
        if (std::strncmp(name, folder, std::strlen(folder)) == 0)
            return SV_HasExtension(name, media_ext);
    return false;
}

// Sends the next piece of the open file. SV_BeginDownload_f calls it for the first piece, and each
// "nextdl" from the client asks for one more. With no file open, nothing is sent.
void SV_NextDownload_f() {
    ServerClient *cl = sv_client;
    if (!cl->download)
        return;

    // File data may not compress at all: the chunk keeps the whole reliable
    // message within what one packet always carries.
    byte buf[MAX_MSGLEN];
    SizeBuf unit;
    SZ_Init(&unit, buf, sizeof buf);
    SizeBuf *msg = &unit;
    const int header = 4;   // opcode, size, percent
    // Behind waiting commands the chunk goes out in a message of its own.
    const int queued = cl->backlog_used ? 0 : cl->netchan.message.cursize;
    int room = NETCHAN_SURE_PAYLOAD - queued - header;
    if (room < 0)
        room = 0;
    // The chunk is the smallest of what is left, the chunk limit and the room in the packet. With
    // room to spare, a file of 2500 bytes goes out as 1024, 1024 and 452. When no room is left the
    // chunk has length 0 and the position stays where it was.
    int r = cl->downloadsize - cl->downloadcount;
    if (r > MAX_DOWNLOAD_CHUNK)
        r = MAX_DOWNLOAD_CHUNK;
    if (r > room)
        r = room;

    MSG_WriteByte(msg, svc_download);
    MSG_WriteShort(msg, r);
    cl->downloadcount += r;
    // Stands in for the size of an empty file, which would otherwise divide by zero.
    const std::int64_t size = cl->downloadsize ? cl->downloadsize : 1;
    // Percent done including this chunk, rounded down: 1024 of 2500 gives 40, 2048 gives 81. The
    // product is 64-bit because a count above about 21 million times 100 no longer fits an int.
    MSG_WriteByte(msg, static_cast<int>(static_cast<std::int64_t>(cl->downloadcount) * 100 / size));
    // downloadcount has already moved past this chunk, so the start of its data is found by
    // stepping back r bytes.
    SZ_Write(msg, cl->download + cl->downloadcount - r, r);
    SV_ReliableWriteBuf(cl, &unit);

    if (cl->downloadcount != cl->downloadsize)
        return;
    // The last byte has been queued, so the file is released. The null pointer makes a further
    // "nextdl" do nothing.
    FS_FreeFile(cl->download);
    cl->download = nullptr;
}

// Answers in the layout of a chunk, with size -1 and no data, so a refusal differs from an empty
// chunk of size 0. The four bytes fill the buffer exactly.
void SV_RefuseDownload() {
    byte buf[4];
    SizeBuf unit;
    SZ_Init(&unit, buf, sizeof buf);
    MSG_WriteByte(&unit, svc_download);
    MSG_WriteShort(&unit, -1);
    MSG_WriteByte(&unit, 0);
    SV_ReliableWriteBuf(sv_client, &unit);
}

// Opens a file for the client and sends the first chunk. The optional second argument is an
// offset, from which an interrupted download can continue.
void SV_BeginDownload_f() {
    const char *name = Cmd_Argv(1);
    int offset = Cmd_Argc() > 2 ? Zv_ParseInt(Cmd_Argv(2)) : 0;
    if (offset < 0)
        offset = 0;

    if (allow_download->value == 0.0f || !SV_DownloadAllowed(name)) {
        SV_RefuseDownload();
        return;
    }

    // One file per client: the earlier one is released before the new load. This comes after the
    // permission test, so a request refused there leaves a running download alone.
    if (sv_client->download) {
        FS_FreeFile(sv_client->download);
        sv_client->download = nullptr;
    }
    void *data = nullptr;
    const int size = FS_LoadFile(name, &data);
    // Maps inside packs are not handed out: the client has those packs or none.
    if (size < 0 || !data || (std::strncmp(name, "maps/", 5) == 0 && fs_file_from_pack)) {
        Com_DPrintf("Couldn't download %s to %s\n", name, sv_client->name);
        if (data)
            FS_FreeFile(data);
        SV_RefuseDownload();
        return;
    }
    sv_client->download = static_cast<byte *>(data);
    sv_client->downloadsize = size;
    // Capped at the file size so that the remaining length can't be negative. An offset of 5000
    // into 3000 bytes becomes 3000: the reply is an empty chunk at 100 percent and the file closes
    // at once.
    sv_client->downloadcount = offset > size ? size : offset;

    // May already release the file and clear sv_client->download if everything fits into the first
    // chunk.
    SV_NextDownload_f();
    Com_DPrintf("Downloading %s to %s\n", name, sv_client->name);
}

struct UserCommand {
    const char *name;
    xcommand_t func;
};

// Commands the server handles itself, whatever sv.state is. SV_ExecuteUserCommand compares names
// exactly, case included, and a name found here does not reach the game module.
const UserCommand ucmds[] = {
    {"new", SV_New_f},
    {"configstrings", SV_Configstrings_f},
    {"baselines", SV_Baselines_f},
    {"begin", SV_Begin_f},
    {"nextserver", SV_Nextserver_f},
    {"disconnect", SV_Disconnect_f},
    {"info", SV_ShowServerinfo_f},
    {"download", SV_BeginDownload_f},
    {"nextdl", SV_NextDownload_f},
};

}  // namespace

// ---------------------------------------------------------------------------
// Connect

void SVC_DirectConnect() {
    // Handles a connect request with the arguments version, zvport, challenge and userinfo. All
    // checks work on local copies, and no slot is touched until one has been chosen. Most refusals
    // are answered out of band, since there is no channel yet.
    const NetAdr adr = net_from;
    Com_DPrintf("SVC_DirectConnect ()\n");

    const int version = Zv_ParseInt(Cmd_Argv(1));
    if (version != PROTOCOL_VERSION) {
        Netchan_OutOfBandPrint(NS_SERVER, adr, "print\nServer is version %4.2f.\n", static_cast<double>(ENGINE_VERSION));
        Com_DPrintf("    rejected connect from version %i\n", version);
        return;
    }

    // The zvport is one unsigned 16-bit value wherever it travels.
    const int zvport = Zv_ParseInt(Cmd_Argv(2)) & 0xffff;
    const int challenge = Zv_ParseInt(Cmd_Argv(3));

    char userinfo[MAX_INFO_STRING];
    Zv_strncpyz(userinfo, Cmd_Argv(4), sizeof userinfo);
    if (!Info_Validate(userinfo)) {
        Netchan_OutOfBandPrint(NS_SERVER, adr, "print\nInvalid userinfo.\nConnection refused.\n");
        return;
    }
    if (!SV_SetUserinfoAddress(userinfo, adr)) {
        Netchan_OutOfBandPrint(NS_SERVER, adr, "print\nUserinfo too long.\nConnection refused.\n");
        return;
    }

    // A local client needs no challenge, may join during the attract loop and is not held to the
    // reconnect delay.
    const bool local = NET_IsLocalAddress(&adr);
    if (sv.attractloop && !local) {
        Com_Printf("Remote connect in attract loop.  Ignored.\n");
        Netchan_OutOfBandPrint(NS_SERVER, adr, "print\nConnection refused.\n");
        return;
    }

    // Looks for the challenge recorded for this address, ignoring the port. A missing record and a
    // wrong number get different replies.
    if (!local) {
        int i;
        for (i = 0; i < MAX_CHALLENGES; i++)
            // A record never filled has challenge 0 and a zero (loopback) address.
            if (svs.challenges[i].challenge && NET_CompareBaseAdr(&adr, &svs.challenges[i].adr))
                break;
        if (i == MAX_CHALLENGES) {
            Netchan_OutOfBandPrint(NS_SERVER, adr, "print\nNo challenge for address.\n");
            return;
        }
        if (svs.challenges[i].challenge != challenge) {
            Netchan_OutOfBandPrint(NS_SERVER, adr, "print\nBad challenge.\n");
            return;
        }
    }

    ServerClient *newcl = nullptr;
    for (int i = 0; i < SV_MaxClients(); i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CLIENT_FREE)
            continue;
        // The same address with either the same zvport or the same port is taken for a returning
        // client. The zvport finds a client whose port has changed on the way, for example behind
        // address translation. Zombie slots match too, as only free ones are skipped.
        if (NET_CompareBaseAdr(&adr, &cl->netchan.remote_address) &&
            (cl->netchan.zvport == zvport || adr.port == cl->netchan.remote_address.port)) {
            // The limit is whole seconds turned into milliseconds: 3.7 becomes 3000. A request
            // that comes too soon gets no reply.
            if (!local && svs.realtime - cl->lastconnect <
                              static_cast<std::int64_t>(Zv_TruncToInt(sv_reconnectlimit->value)) * 1000) {
                Com_DPrintf("%s:reconnect rejected : too soon\n", NET_AdrToString(&adr));
                return;
            }
            Com_Printf("%s:reconnect\n", NET_AdrToString(&adr));
            newcl = cl;
            break;
        }
    }
    if (!newcl) {
        // Reached only without a slot to take back. A dropped client is a zombie, not free, so its
        // slot isn't given to a newcomer yet.
        for (int i = 0; i < SV_MaxClients(); i++) {
            if (svs.clients[i].state == CLIENT_FREE) {
                newcl = &svs.clients[i];
                break;
            }
        }
    }
    if (!newcl) {
        Netchan_OutOfBandPrint(NS_SERVER, adr, "print\nServer is full.\n");
        Com_DPrintf("Rejected a connection.\n");
        return;
    }

    const int slot = SV_SlotOf(newcl);
    // Wipes everything the slot held, so whatever the new client needs must be set after this
    // line.
    std::memset(newcl, 0, sizeof *newcl);
    sv_client = newcl;
    SharedEdict *ent = EDICT_NUM(slot + 1);
    newcl->edict = ent;
    newcl->challenge = challenge;

    // The game module may refuse, and can give its reason under "rejmsg" in the userinfo it was
    // passed. The slot receives the userinfo and its channel only after acceptance.
    if (!ge->ClientConnect(ent, userinfo)) {
        const char *rejmsg = Info_ValueForKey(userinfo, "rejmsg");
        if (*rejmsg)
            Netchan_OutOfBandPrint(NS_SERVER, adr, "print\n%s\nConnection refused.\n", rejmsg);
        else
            Netchan_OutOfBandPrint(NS_SERVER, adr, "print\nConnection refused.\n");
        Com_DPrintf("Game rejected a connection.\n");
        return;
    }

    Zv_strncpyz(newcl->userinfo, userinfo, sizeof newcl->userinfo);
    // Must precede SV_UserinfoChanged, which takes the client's address from the channel.
    Netchan_Setup(NS_SERVER, &newcl->netchan, adr, zvport);
    SV_UserinfoChanged(newcl);
    Netchan_OutOfBandPrint(NS_SERVER, adr, "client_connect");

    newcl->state = CLIENT_CONNECTED;
    SZ_Init(&newcl->datagram, newcl->datagram_buf, sizeof newcl->datagram_buf);
    newcl->datagram.allowoverflow = true;
    newcl->lastmessage = svs.realtime;
    newcl->lastconnect = svs.realtime;
}

// Brings the fields derived from the userinfo up to date. It runs on connecting and on each
// userinfo message that passes validation, and needs cl->edict and the channel's address to be
// set.
void SV_UserinfoChanged(ServerClient *cl) {
    // The module and every reader see where the client really is.
    if (!SV_SetUserinfoAddress(cl->userinfo, cl->netchan.remote_address))
        Info_RemoveKey(cl->userinfo, "ip");

    ge->ClientUserinfoChanged(cl->edict, cl->userinfo);
    // The module has had the buffer in its hands, so the end is terminated again before the keys
    // are read.
    cl->userinfo[sizeof cl->userinfo - 1] = 0;

    // The array starts zeroed and is copied whole, so no rest of a longer old name remains.
    // Masking with 0x7f clears the high bit of each character.
    char name[MAX_CLIENT_NAME] = {};
    Zv_strncpyz(name, Info_ValueForKey(cl->userinfo, "name"), sizeof name);
    for (std::size_t i = 0; i < sizeof name; i++)
        cl->name[i] = static_cast<char>(name[i] & 0x7f);

    const char *rate = Info_ValueForKey(cl->userinfo, "rate");
    if (*rate) {
        // Kept between 100 and 15000: 50 becomes 100 and 20000 becomes 15000. Without the key the
        // rate is 5000.
        int r = Zv_ParseInt(rate);
        if (r < 100)
            r = 100;
        if (r > 15000)
            r = 15000;
        cl->rate = r;
    } else {
        cl->rate = 5000;
    }

    const char *msg = Info_ValueForKey(cl->userinfo, "msg");
    // Without the key the earlier message level stays.
    if (*msg)
        cl->messagelevel = Zv_ParseInt(msg);
}

// Ends a client's session but keeps its slot: the state becomes zombie so that the disconnect
// message can still be sent. The game module hears of it only if the client had spawned.
void SV_DropClient(ServerClient *drop) {
    // Goes out with the normal sending; what still waited for room is of no
    // use to a client that leaves.
    drop->backlog_used = 0;
    MSG_WriteByte(&drop->netchan.message, svc_disconnect);

    if (drop->state == CLIENT_SPAWNED && ge)
        ge->ClientDisconnect(drop->edict);

    if (drop->download) {
        FS_FreeFile(drop->download);
        drop->download = nullptr;
    }
    drop->state = CLIENT_ZOMBIE;
    drop->name[0] = 0;
}

// ---------------------------------------------------------------------------
// Client messages

void SV_ExecuteUserCommand(const char *s) {
    // Runs one command line for sv_client. Handlers read their arguments from the tokenizer's
    // shared state, so the line must be split before the lookup.
    Cmd_TokenizeString(s, false);
    sv_player = sv_client->edict;

    for (const UserCommand &u : ucmds) {
        if (std::strcmp(Cmd_Argv(0), u.name) == 0) {
            u.func();
            return;
        }
    }
    // Anything not in the table belongs to the game module, but only while a game runs; in a demo
    // or cinematic it is ignored.
    if (sv.state == SS_GAME)
        ge->ClientCommand(sv_player);
}

// Charges the move's duration against the client's time allowance and runs it if the allowance
// holds. With 20 ms left, a 30 ms move brings it to -10 and is skipped while sv_enforcetime is
// set. The charge stays either way, and replayed moves are charged as well.
void SV_ClientThink(ServerClient *cl, UserCmd *cmd) {
    cl->commandMsec -= cmd->msec;
    if (cl->commandMsec < 0 && sv_enforcetime->value != 0.0f) {
        Com_DPrintf("commandMsec underflow from %s\n", cl->name);
        return;
    }
    ge->ClientThink(cl->edict, cmd);
}

namespace {

// Reads one packet as a series of opcodes until the data ends, the client is dropped or a case
// gives up on the rest.
void SV_ParseClientMessage(ServerClient *cl) {
    SizeBuf *msg = &net_recv;
    bool move_issued = false;
    int stringcmd_count = 0;

    for (;;) {
        // Reads past the end are not caught where they happen but here, at the next turn of the
        // loop. A packet that ends properly has readcount equal to cursize, passes this test and
        // then yields -1.
        if (msg->readcount > msg->cursize) {
            Com_Printf("SV_ReadClientMessage: badread\n");
            SV_DropClient(cl);
            return;
        }

        const int c = MSG_ReadByte(msg);
        if (c == -1)
            return;

        switch (c) {
        case clc_nop:
            break;

        case clc_userinfo: {
            const char *text = MSG_ReadString(msg);
            // Userinfo a client could not have made is ignored; the old stays.
            char userinfo[MAX_INFO_STRING];
            Zv_strncpyz(userinfo, text, sizeof userinfo);
            if (!Info_Validate(userinfo) || !SV_SetUserinfoAddress(userinfo, cl->netchan.remote_address))
                break;
            Zv_strncpyz(cl->userinfo, userinfo, sizeof cl->userinfo);
            SV_UserinfoChanged(cl);
            break;
        }

        case clc_move: {
            if (move_issued)
                return;   // someone is trying to cheat
            move_issued = true;

            const int checksum_index = msg->readcount;
            const int checksum = MSG_ReadByte(msg);
            const int lastframe = MSG_ReadLong(msg);
            // Latency is measured once per acknowledged frame, when the number first changes. Both
            // tables are rings indexed by masking, so LATENCY_COUNTS must be a power of two, and
            // the result is held within 0 to 999999 ms.
            if (lastframe != cl->lastframe) {
                cl->lastframe = lastframe;
                if (lastframe > 0) {
                    const std::int64_t latency = svs.realtime - cl->frames[lastframe & UPDATE_MASK].senttime;
                    cl->frame_latency[lastframe & (LATENCY_COUNTS - 1)] =
                        latency < 0 ? 0 : (latency > 999999 ? 999999 : static_cast<int>(latency));
                }
            }

            static const UserCmd nullcmd{};
            UserCmd oldest, oldcmd, newcmd;
            // Each move is coded against the one before it, starting from an all-zero command, so
            // the three must be read in this order. The older two repeat earlier moves in case
            // their packets were lost.
            MSG_ReadDeltaUsercmd(msg, &nullcmd, &oldest);
            MSG_ReadDeltaUsercmd(msg, &oldest, &oldcmd);
            MSG_ReadDeltaUsercmd(msg, &oldcmd, &newcmd);
            if (msg->readcount > msg->cursize)
                break;   // the loop drops the client for the short read

            // Tested only after the moves are read, so that the position is right for the next
            // opcode.
            if (cl->state != CLIENT_SPAWNED) {
                cl->lastframe = -1;
                break;
            }

            // The checksum covers what follows its own byte up to the end of the moves, together
            // with the packet's sequence number. With the byte at 10 and readcount at 40 that is
            // 29 bytes, 11 to 39.
            const int expected = Com_MoveChecksum(msg->data + checksum_index + 1, msg->readcount - checksum_index - 1,
                                                  cl->netchan.incoming_sequence);
            if (expected != checksum) {
                Com_DPrintf("Failed command checksum for %s (%d != %d)/%d\n", cl->name, checksum, expected,
                            cl->netchan.incoming_sequence);
                return;
            }

            if (sv_paused->value == 0.0f) {
                // Makes up for lost packets. With 4 lost, lastcmd runs twice, then oldest, oldcmd
                // and newcmd; with 1 lost, only oldcmd and newcmd. From REPLAY_DROP_LIMIT on,
                // newcmd alone runs.
                int net_drop = cl->netchan.dropped;
                if (net_drop < REPLAY_DROP_LIMIT) {
                    while (net_drop > 2) {
                        SV_ClientThink(cl, &cl->lastcmd);
                        net_drop--;
                    }
                    if (net_drop > 1)
                        SV_ClientThink(cl, &oldest);
                    if (net_drop > 0)
                        SV_ClientThink(cl, &oldcmd);
                }
                SV_ClientThink(cl, &newcmd);
            }
            // Also stored while paused, so a later replay uses the latest input.
            cl->lastcmd = newcmd;
            break;
        }

        case clc_stringcmd: {
            const char *s = MSG_ReadString(msg);
            // Only so many run per packet; the rest are read and ignored.
            if (++stringcmd_count <= MAX_STRINGCMDS)
                SV_ExecuteUserCommand(s);
            if (cl->state == CLIENT_ZOMBIE)
                return;   // disconnected or dropped meanwhile
            break;
        }

        default:
            Com_Printf("SV_ReadClientMessage: unknown command char\n");
            SV_DropClient(cl);
            return;
        }
    }
}

}  // namespace

// Tells whether the pending reliable data fits into one packet. Small messages pass by size alone;
// larger ones are actually compressed into a scratch buffer, since their packed size depends on
// the content.
bool SV_ReliableSendable(const NetChan *chan) {
    const SizeBuf &m = chan->message;
    if (m.overflowed)
        return false;
    if (m.cursize <= NETCHAN_SURE_PAYLOAD)
        return true;
    byte scratch[MAX_COMPRESSED_LEN + 1];
    return Huff_CompressPacket(m.data, m.cursize, scratch, MAX_COMPRESSED_LEN) <= MAX_COMPRESSED_LEN;
}

void SV_ReadClientMessage(ServerClient *cl) {
    // The command handlers take no client argument and work on these two globals, so both must be
    // set before parsing.
    sv_client = cl;
    sv_player = cl->edict;
    SV_ParseClientMessage(cl);
    // However many replies a packet asked for, the client never gets more
    // reliable data than one packet can carry: past that it is dropped as
    // overflowed, where the channel would otherwise end the server.
    if (!SV_ReliableSendable(&cl->netchan))
        cl->netchan.message.overflowed = true;
}

// Queues the command held in the "nextserver" cvar once a demo or cinematic is over; during a game
// it does nothing. An empty value shuts the server down.
void SV_Nextserver() {
    if (sv.state == SS_GAME)
        return;
    // Makes further "nextserver" requests for the old level fail the comparison in
    // SV_Nextserver_f.
    svs.spawncount++;
    const char *next = Cvar_VariableString("nextserver");
    // The value runs as one command line; one that would run more ends the game instead.
    const bool one_command = !std::strpbrk(next, ";\r\n");
    if (!one_command)
        Com_Printf("Bad nextserver \"%s\"\n", next);
    if (!next[0] || !one_command) {
        Cbuf_AddText("killserver\n");
    } else {
        Cbuf_AddText(next);
        Cbuf_AddText("\n");
    }
    // Cleared so that the command runs once, and only after its text has been queued.
    Cvar_Set("nextserver", "");
}
