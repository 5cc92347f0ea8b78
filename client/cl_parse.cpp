// Server messages: the opcode loop and what each opcode carries (server
// data, config strings and server commands, string commands, sounds,
// console text), and file downloads with resume.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/cl_cin.h"
#include "client/cl_ents.h"
#include "client/cl_game.h"
#include "client/client.h"
#include "client/screen.h"
#include "client/snd.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"

// Reads the message in net_recv opcode by opcode and passes each payload to its reader, which must
// consume exactly its own bytes for the next opcode to be found. A reader may run past the end and
// return: the loop compares readcount with cursize before each opcode and raises the drop error. A
// download is a conversation kept in cls: a request sets download_requested, each chunk is
// appended to a .tmp file and answered with nextdl, and the last one renames the file and asks for
// the next. Download and sound names must pass CL_SafeDownloadName.
int cl_message_start;

namespace {

// The first fifteen entries have text, the rest are null. With 256 slots any opcode byte can index
// the table without a range check, and a null entry marks an unknown opcode.
const char *const svc_strings[256] = {
    "svc_bad",        "svc_layout",     "svc_nop",           "svc_disconnect", "svc_reconnect",
    "svc_servercmd",  "svc_sound",      "svc_stufftext",     "svc_serverdata", "svc_spawnbaseline",
    "svc_download",   "svc_playerinfo", "svc_packetentities", "svc_frame",     "svc_stringcmd",
};

// One less than MAX_QPATH, which leaves room for the terminator.
constexpr int CL_MAX_GAMEDIR_CHARS = MAX_QPATH - 1;

// Strings that drive the client are taken only whole.
const char *CL_ReadWholeString(SizeBuf *msg) {
    // The length test has to follow the read: a string without its terminator shows only as
    // readcount beyond cursize. The drop error keeps a cut-off command or path from being used.
    const char *s = MSG_ReadString(msg);
    if (msg->readcount > msg->cursize)
        Com_Error(ERR_DROP, "CL_ParseServerMessage: Bad server message");
    return s;
}

// Case is ignored, and the extension must be followed by a dot, a slash or the end of the name.
// "a.dll/b.wav" matches at its first dot, while "x.sound" does not, because 'u' follows ".so".
bool CL_HasNativeCodeExtension(const char *name) {
    static const char *const native[] = {".so", ".dll", ".dylib", ".exe"};
    // Any extension counts, not only the last: "x.so.1" loads as well.
    for (const char *dot = std::strchr(name, '.'); dot; dot = std::strchr(dot + 1, '.')) {
        for (const char *ext : native) {
            const std::size_t n = std::strlen(ext);
            if (Zv_strnicmp(dot, ext, n) == 0 && (dot[n] == 0 || dot[n] == '.' || dot[n] == '/'))
                return true;
        }
    }
    return false;
}

// A game folder a server may switch us to.
bool CL_PlainFolderName(const char *name) {
    // Separators and the colon are refused so that the name stays one folder below the root; an
    // empty name passes.
    if (std::strlen(name) > static_cast<std::size_t>(CL_MAX_GAMEDIR_CHARS) || name[0] == '.' ||
        std::strstr(name, ".."))
        return false;
    return !std::strpbrk(name, "/\\:");
}

// May be called with no file open. The partial .tmp file stays on disk, which lets
// CL_CheckOrDownloadFile resume it later. With the request cleared, CL_ParseDownload skips chunks
// that still arrive.
void CL_DropDownload() {
    if (cls.download) {
        std::fclose(cls.download);
        cls.download = nullptr;
    }
    cls.download_requested = 0;
}

// Names download_name and download_tempname for a download of name; false
// when the names would not fit.
bool CL_SetDownloadNames(const char *name) {
    // The whole name with ".tmp": a.wav and a.ogg never resume into each other.
    const int n = std::snprintf(cls.download_tempname, sizeof cls.download_tempname, "%s.tmp", name);
    // snprintf returns the length it wanted, so a result of at least the buffer size means the
    // name was cut. In a buffer of 64 bytes, a 60-character name plus ".tmp" would be refused,
    // since the terminator no longer fits.
    if (n < 0 || n >= static_cast<int>(sizeof cls.download_tempname)) {
        Com_Printf("Refusing to download %s: name too long\n", name);
        cls.download_tempname[0] = 0;
        return false;
    }
    Zv_strncpyz(cls.download_name, name, sizeof cls.download_name);
    return true;
}

// Moves the finished file to its name, never over a file that is there.
bool CL_RenameNoReplace(const char *from, const char *to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    // These two errors mean that the flag is not supported. Others, such as EEXIST, are final and
    // must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a new link cannot replace either.
    if (link(from, to) != 0)
        return false;
    // The file has both names for a moment, so a stop between link and unlink loses no data.
    unlink(from);
    return true;
}

// A chunk is a short with its byte count, a byte with the percentage done, then the data. Paths
// that refuse the data still step over it, or the loop would take file bytes for opcodes.
void CL_ParseDownload() {
    SizeBuf *msg = &net_recv;
    const int size = MSG_ReadShort(msg);
    const int percent = MSG_ReadByte(msg);
    if (msg->readcount > msg->cursize)
        return;   // the loop reports the short message
    if (size < -1)
        Com_Error(ERR_DROP, "CL_ParseDownload: chunk of %i bytes", size);

    // Chunks can still arrive after a download was dropped, for example when a write failed.
    if (!cls.download_requested) {
        Com_DPrintf("Download data without a request, ignored\n");
        if (size > 0)
            msg->readcount += size;
        return;
    }
    // Here -1 stands in place of a count and no data follows, so readcount is left alone.
    if (size == -1) {
        Com_Printf("Server does not have this file.\n");
        CL_DropDownload();
        CL_RequestNextDownload();
        return;
    }

    // A resumed download arrives with its file already open at the end. Otherwise the first chunk
    // opens it, and "wb" empties an old .tmp of the same name.
    if (!cls.download) {
        char path[MAX_OSPATH];
        if (CL_DownloadPath(path, sizeof path, cls.download_tempname)) {
            FS_CreatePath(path);
            cls.download = std::fopen(path, "wb");
        }
        if (!cls.download) {
            msg->readcount += size;
            Com_Printf("Failed to open %s\n", cls.download_tempname);
            cls.download_requested = 0;
            CL_RequestNextDownload();
            return;
        }
    }

    // Only what the message holds is written.
    int avail = msg->cursize - msg->readcount;
    // With readcount 20, cursize 100 and size 200, only 80 bytes are written; adding 200 below
    // then puts readcount at 220, which the loop reports as a bad message.
    if (avail > size)
        avail = size;
    if (avail > 0 && std::fwrite(msg->data + msg->readcount, 1, static_cast<std::size_t>(avail), cls.download) !=
                         static_cast<std::size_t>(avail)) {
        Com_Printf("Failed to write %s\n", cls.download_tempname);
        msg->readcount += size;
        CL_DropDownload();
        CL_RequestNextDownload();
        return;
    }
    msg->readcount += size;

    // The next chunk is requested only after this one has been written.
    if (percent != 100) {
        cls.download_percent = percent;
        CL_AddReliableCommand("nextdl");
        return;
    }

    // Closing comes before the rename, so that buffered bytes are flushed before the file appears
    // under its final name.
    std::fclose(cls.download);
    cls.download = nullptr;
    char from[MAX_OSPATH], to[MAX_OSPATH];
    if (!CL_DownloadPath(from, sizeof from, cls.download_tempname) ||
        !CL_DownloadPath(to, sizeof to, cls.download_name) || !CL_RenameNoReplace(from, to))
        Com_Printf("failed to rename.\n");
    // Cleared before the next request: a download started by CL_RequestNextDownload sets the flag
    // again, and clearing it afterwards would make its chunks ignored.
    cls.download_requested = 0;
    cls.download_percent = 0;
    CL_RequestNextDownload();
}

// The fields of cl are filled only after CL_ClearState has run. The protocol is checked before the
// later fields are read, because another version may lay them out differently.
void CL_ParseServerData() {
    SizeBuf *msg = &net_recv;
    Com_DPrintf("Serverdata packet received.\n");
    CL_ClearState();
    CL_SetClientState(CA_CONNECTED);

    const int protocol = MSG_ReadLong(msg);
    if (protocol != PROTOCOL_VERSION)
        Com_Error(ERR_DROP, "Server returned version %i, not %i", protocol, PROTOCOL_VERSION);
    cl.servercount = MSG_ReadLong(msg);
    cl.attractloop = MSG_ReadByte(msg);
    const char *gamedir = CL_ReadWholeString(msg);
    // Nothing a server names may lead out of the game folders.
    if (!CL_PlainFolderName(gamedir))
        Com_Error(ERR_DROP, "Server sent a bad game folder \"%.64s\"", gamedir);
    Zv_strncpyz(cl.gamedir, gamedir, sizeof cl.gamedir);
    if (std::strcmp(cl.gamedir, Cvar_VariableString("fs_game")) != 0)
        Cvar_Set("fs_game", cl.gamedir);

    cl.playernum = MSG_ReadShort(msg);
    Zv_strncpyz(cl.levelname, CL_ReadWholeString(msg), sizeof cl.levelname);

    // Player number -1 means there is no level to join: the level name is then the cinematic to
    // play, and the banner is skipped.
    if (cl.playernum == -1) {
        CL_PlayCinematic(cl.levelname);
        return;
    }
    // Holds 42 bytes: two newlines, byte 29, thirty-five bytes of 30 at indexes 3 to 37, byte 31,
    // two newlines and the terminator. The fill comes first, so only the ends are written singly.
    char bar[2 + 1 + 35 + 1 + 2 + 1];
    std::memset(bar, 30, sizeof bar);
    bar[0] = bar[1] = '\n';
    bar[2] = 29;
    bar[38] = 31;
    bar[39] = bar[40] = '\n';
    bar[41] = 0;
    Com_Printf("%s", bar);
    Com_Printf("%s%s\n", "^1", cl.levelname);
}

// A "cs" command is stored before the game module is told of it, so the module finds the new value
// in place. Every other non-empty command goes straight to the module.
void CL_ParseServerCommand(const char *text) {
    Cmd_TokenizeString(text, false);
    const char *c = Cmd_Argv(0);
    if (!c[0])
        return;
    if (std::strcmp(c, "cs") == 0) {
        const char *number = Cmd_Argv(1);
        const int i = Zv_ParseInt(number);
        if (i < 0 || i >= MAX_CONFIGSTRINGS)
            Com_Error(ERR_DROP, "configstring > MAX_CONFIGSTRINGS");
        Zv_strncpyz(cl.configstrings[i], Cmd_Argv(2), sizeof cl.configstrings[i]);
        if (cls.state != CA_ACTIVE)
            SCR_UpdateScreen();
    }
    CL_GameModule_ServerCommand();
}

struct StringCommand {
    const char *name;
    void (*func)();
};

// Only the names listed here run; a string command is not looked up among the console commands.
const StringCommand string_commands[] = {
    {"reconnect", CL_Reconnect_f},
    {"changing", CL_Changing_f},
    {"precache", CL_Precache_f},
    {"cmd", CL_ForwardToServer_f},
};

void CL_ParseStringCmd(const char *text) {
    Cmd_TokenizeString(text, false);
    const char *c = Cmd_Argv(0);
    for (const StringCommand &s : string_commands) {
        if (std::strcmp(c, s.name) == 0) {
            s.func();
            return;
        }
    }
    Com_Printf("CL_ParseStringCmd: bad cmd \"%s\"\n", c);
}

// Code 1 is a one-byte coordinate, 2 a two-byte one, and 0 and 3 both mean three bytes. The code
// must match what was sent, or all later fields shift.
float CL_ReadSoundCoord(SizeBuf *msg, int code) {
    switch (code) {
    case 1:
        return static_cast<float>(MSG_ReadChar(msg));
    case 2:
        return static_cast<float>(MSG_ReadShort(msg));
    default:
        return static_cast<float>(MSG_ReadInt3(msg));
    }
}

void CL_ParseStartSoundPacket() {
    SizeBuf *msg = &net_recv;
    const int flags = MSG_ReadByte(msg);
    const int sound = MSG_ReadByte(msg);
    const int entchan = MSG_ReadShort(msg);
    vec3_t pos;
    // Each axis has two bits of flags: bits 2-3 for x, 4-5 for y, 6-7 for z. Flags 0x24 give codes
    // 1, 2 and 0, so the coordinates take one, two and three bytes.
    for (int axis = 0; axis < 3; axis++)
        pos[axis] = CL_ReadSoundCoord(msg, (flags >> (2 + 2 * axis)) & 3);
    // A byte is read only if its flag is set. Volume is scaled to 0..1; attenuation uses integer
    // division, so a byte of 128 gives 2 and the largest result is 3.
    const float volume = (flags & SND_VOLUME) ? MSG_ReadByte(msg) / 255.0f : DEFAULT_SOUND_PACKET_VOLUME;
    const int attenuation = (flags & SND_ATTENUATION) ? MSG_ReadByte(msg) / 64 : 1;
    if (msg->readcount > msg->cursize)
        return;   // the loop reports the short message

    // The low three bits are the channel, the rest the entity: 43 is entity 5, channel 3. A
    // negative short gives a negative entity and is caught by the range test.
    const int ent = entchan >> 3;
    if (ent < 0 || ent >= MAX_EDICTS)
        Com_Error(ERR_DROP, "CL_ParseStartSoundPacket: ent = %i", ent);
    // The mask keeps the index within 256 sound strings. An unset or refused name plays nothing
    // and raises no error.
    const char *name = cl.configstrings[CS_SOUNDS + (sound & 0xff)];
    if (!name[0] || !CL_SafeDownloadName(name))
        return;
    S_StartSound(pos, ent, entchan & 7, S_RegisterSound(name), volume, attenuation);
}

}  // namespace

// Gives an empty string, not null, for a number out of range or without a name, so the result can
// be printed directly.
const char *CL_ServerOpName(int op) { return op >= 0 && op < 256 && svc_strings[op] ? svc_strings[op] : ""; }

// The opcode byte has already been read, hence the minus one: an opcode at offset 12 leaves
// readcount at 13 and prints 12.
void CL_ShowNet(const char *text) {
    if (cl_shownet->value >= 2.0f)
        Com_Printf("%3i:%s\n", net_recv.readcount - 1, text);
}

// Forward slashes after the first character are allowed, since files lie in subfolders. The
// backslash and the colon are path syntax on Windows.
bool CL_SafeDownloadName(const char *name) {
    if (!name[0] || name[0] == '/' || name[0] == '.' || std::strstr(name, "..") || std::strpbrk(name, "\\:"))
        return false;
    return !CL_HasNativeCodeExtension(name);
}

// Names that begin with "players" go under the base folder whatever game is set; others go to the
// current game folder. A path that does not fit empties out and returns false, so a cut path is
// not opened.
bool CL_DownloadPath(char *out, int size, const char *name) {
    char base[MAX_OSPATH];
    if (std::strncmp(name, "players", 7) == 0)
        Com_sprintf(base, sizeof base, "%s/%s", Cvar_VariableString("fs_basepath"), BASEDIRNAME);
    else
        Zv_strncpyz(base, FS_Gamedir(), sizeof base);
    const int n = std::snprintf(out, static_cast<std::size_t>(size), "%s/%s", base, name);
    if (n >= 0 && n < size)
        return true;
    if (size > 0)
        out[0] = 0;
    return false;
}

// Returns 1 when there is nothing to wait for, because the file exists or is refused, and 0 once a
// request has been queued.
int CL_CheckOrDownloadFile(const char *name) {
    if (std::strstr(name, "..")) {
        Com_Printf("Refusing to download a path with ..: %s\n", name);
        return 1;
    }
    if (!CL_SafeDownloadName(name)) {
        Com_Printf("Refusing to download %s\n", name);
        return 1;
    }
    if (FS_FileExists(name))
        return 1;
    if (!CL_SetDownloadNames(name))
        return 1;

    char path[MAX_OSPATH];
    char text[MAX_OSPATH + 32];
    std::FILE *partial = nullptr;
    // Mode "r+b" opens only a file that exists and keeps its contents, where "wb" would lose the
    // part already received.
    if (CL_DownloadPath(path, sizeof path, cls.download_tempname))
        partial = std::fopen(path, "r+b");
    // A partial file from an earlier try: the download goes on at its end.
    if (partial && std::fseek(partial, 0, SEEK_END) == 0) {
        // The position at the end is the number of bytes already held and is sent as the offset:
        // 4096 bytes of a.wav give "download a.wav 4096".
        const long length = std::ftell(partial);
        cls.download = partial;
        Com_Printf("Resuming %s\n", cls.download_name);
        Com_sprintf(text, sizeof text, "download %s %li", cls.download_name, length);
    } else {
        if (partial)
            std::fclose(partial);
        Com_Printf("Downloading %s\n", cls.download_name);
        Com_sprintf(text, sizeof text, "download %s", cls.download_name);
    }
    CL_AddReliableCommand(text);
    cls.download_requested = 1;
    cls.download_number++;
    return 0;
}

// Sends no offset and leaves cls.download unopened, so the file starts again from its first byte,
// unlike in CL_CheckOrDownloadFile.
void CL_Download_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("Usage: download <filename>\n");
        return;
    }
    const char *name = Cmd_Argv(1);
    if (std::strstr(name, "..")) {
        Com_Printf("Refusing to download a path with ..: %s\n", name);
        return;
    }
    if (std::strlen(name) >= sizeof cls.download_name || !CL_SafeDownloadName(name)) {
        Com_Printf("Refusing to download %s\n", name);
        return;
    }
    if (FS_FileExists(name)) {
        Com_Printf("File already exists.\n");
        return;
    }
    // One file at a time: the chunks would land in the other's file.
    if (cls.download_requested) {
        Com_Printf("Already downloading %s\n", cls.download_name);
        return;
    }
    if (cls.state < CA_CONNECTED) {
        Com_Printf("Not connected.\n");
        return;
    }
    char filename[MAX_OSPATH];
    Zv_strncpyz(filename, name, sizeof filename);
    if (!CL_SetDownloadNames(filename))
        return;
    Com_Printf("Downloading %s\n", cls.download_name);
    char text[MAX_OSPATH + 16];
    Com_sprintf(text, sizeof text, "download %s", cls.download_name);
    CL_AddReliableCommand(text);
    cls.download_requested = 1;
    cls.download_number++;
}

void CL_ParseServerMessage() {
    SizeBuf *msg = &net_recv;
    cl_message_start = msg->readcount;
    if (cl_shownet->value == 1.0f)
        Com_Printf("%i ", msg->cursize);
    else if (cl_shownet->value >= 2.0f)
        Com_Printf("------------------\n");

    for (;;) {
        // Catches whatever the previous reader overran. A message that ends exactly at cursize
        // passes, and the read below then returns -1 to end the loop.
        if (msg->readcount > msg->cursize)
            Com_Error(ERR_DROP, "CL_ParseServerMessage: Bad server message");
        const int cmd = MSG_ReadByte(msg);
        if (cmd == -1) {
            CL_ShowNet("END OF MESSAGE");
            break;
        }
        if (cl_shownet->value >= 2.0f) {
            if (!svc_strings[cmd])
                Com_Printf("%3i:BAD CMD %i\n", msg->readcount - 1, cmd);
            else
                CL_ShowNet(svc_strings[cmd]);
        }

        switch (cmd) {
        case svc_layout:
            CL_GameModule_SetLayout(CL_ReadWholeString(msg));
            break;
        case svc_nop:
            break;
        // Com_Error does not return, so this case cannot fall into the next one.
        case svc_disconnect:
            Com_Error(ERR_DISCONNECT, "Server disconnected");
        case svc_reconnect:
            Com_Printf("Server disconnected, reconnecting\n");
            CL_DropDownload();
            CL_SetClientState(CA_CONNECTING);
            std::memset(cl.configstrings, 0, sizeof cl.configstrings);
            SCR_UpdateScreen();
            // A time far in the past means that a wait measured from the last attempt is already
            // over.
            cls.connect_time = -99999.0f;
            cls.connect_count = 0;
            break;
        case svc_servercmd: {
            // The handler gets its own copy, so it does not depend on the reader's buffer while it
            // runs.
            char text[MSG_MAX_STRING_CHARS];
            Zv_strncpyz(text, CL_ReadWholeString(msg), sizeof text);
            CL_ParseServerCommand(text);
            break;
        }
        case svc_sound:
            CL_ParseStartSoundPacket();
            break;
        case svc_stufftext: {
            const char *text = CL_ReadWholeString(msg);
            Com_DPrintf("stufftext: %s\n", text);
            // Marked as a server's: never expanded, and it may not set what
            // chooses native code.
            Cbuf_AddTextNoExpand(text);
            break;
        }
        case svc_serverdata:
            // Commands queued before this point run first, while the old server's state still
            // stands.
            Cbuf_Execute();
            CL_ParseServerData();
            break;
        case svc_spawnbaseline:
            CL_ParseBaseline();
            break;
        case svc_download:
            CL_ParseDownload();
            break;
        // At the top level these two opcodes are an error.
        case svc_playerinfo:
        case svc_packetentities:
            Com_Error(ERR_DROP, "Out of place frame data");
        case svc_frame:
            CL_ParseFrame();
            break;
        case svc_stringcmd: {
            char text[MSG_MAX_STRING_CHARS];
            Zv_strncpyz(text, CL_ReadWholeString(msg), sizeof text);
            CL_ParseStringCmd(text);
            break;
        }
        default:
            Com_Error(ERR_DROP, "CL_ParseServerMessage: Illegible server message");
        }
    }

    CL_AddNetgraph();
    // Recorded only after the whole message was parsed; one that raised an error does not get
    // here.
    if (cls.demo_recording && !cls.demo_waiting)
        CL_WriteDemoMessage();
}
