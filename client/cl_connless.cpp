// Connectionless messages: the server's answers while connecting, the
// server list from a master, the small services; and the two commands that
// send such requests, "pingservers" and "rcon".

#include <cstring>

#include "client/cl_game.h"
#include "client/cl_ui.h"
#include "client/client.h"
#include "client/screen.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"

namespace {

// The closing backslash belongs to the match, so the first record starts on the byte right after
// it.
constexpr char SERVERS_RESPONSE[] = "getserversResponse\\";
constexpr int SERVERS_RESPONSE_LEN = sizeof SERVERS_RESPONSE - 1;   // 19
// Four address bytes, two port bytes and the closing backslash.
constexpr int SERVER_RECORD_SIZE = 7;
constexpr int RCON_BUFFER_SIZE = 1024;

std::uint16_t NetPort(int port) { return static_cast<std::uint16_t>(ShortSwap(static_cast<short>(port))); }

// The sender is the server named in servername.
bool CL_FromOurServer() {
    // The name is looked up again at each call. One that gives no address counts as no match, and
    // adr is then never read.
    NetAdr adr;
    return CL_ServerAddress(cls.servername, &adr) && NET_CompareAdr(&net_from, &adr);
}

// Whole 7-byte records straight from the packet (address, port high byte
// first, a backslash), each asked for its info.
void CL_ParseServerList() {
    // A list counts only while a request is pending, from the master that was asked, and inside
    // the reply window. The pending mark is not cleared here, so a list split over several packets
    // is read whole as long as each part comes in time.
    if (!cls.master_pending || !NET_CompareAdr(&net_from, &cls.master_queried) ||
        Com_MsecDelta(cls.realtime, cls.master_query_time) > CL_MASTER_REPLY_MSEC) {
        Com_DPrintf("server list from %s ignored: not asked for\n", NET_AdrToString(&net_from));
        return;
    }
    char request[32];
    Com_sprintf(request, sizeof request, "info %i", PROTOCOL_VERSION);

    const byte *data = net_message.data;
    const int end = net_message.cursize;
    // Offsets are taken from the raw packet, not from the read position, because record bytes are
    // binary and the line reader has already been over them. The first record is at 4 + 19 = 23; a
    // packet of 37 bytes holds two, at 23 and 30. A tail shorter than a record ends the loop.
    for (int pos = 4 + SERVERS_RESPONSE_LEN; end - pos >= SERVER_RECORD_SIZE; pos += SERVER_RECORD_SIZE) {
        const byte *r = data + pos;
        if (std::memcmp(r, "EOT", 3) == 0)
            return;
        // Bytes 0x6D 0x38 give 109 * 256 + 56 = 27960. A port of 0 or 65535 ends the whole list,
        // not just this record.
        const int port = r[4] * 256 + r[5];
        if (port < 1 || port >= 65535)
            return;
        char address[32];
        Com_sprintf(address, sizeof address, "%u.%u.%u.%u:%i", r[0], r[1], r[2], r[3], port);
        Com_Printf("%s\n\n", address);
        NetAdr adr;
        if (NET_StringToAdr(address, &adr))
            Netchan_OutOfBandPrint(NS_CLIENT, adr, "%s", request);
        else
            Com_Printf("Bad address: %s\n", address);
        // Checked after the request went out: a record without its backslash is still asked, but
        // what follows it can't be taken as aligned.
        if (r[6] != '\\')
            return;
    }
}

// The step from connecting to connected. It runs once per attempt, since it changes the state its
// own checks depend on.
void CL_ClientConnect() {
    if (!CL_FromOurServer()) {
        Com_DPrintf("client_connect from %s ignored\n", NET_AdrToString(&net_from));
        return;
    }
    // A repeated answer must stop here, or it would set up the channel again under a running
    // connection.
    if (cls.state == CA_CONNECTED || cls.state == CA_ACTIVE) {
        Com_Printf("Dup connect received.  Ignored.\n");
        return;
    }
    if (cls.state != CA_CONNECTING)
        return;
    Netchan_Setup(NS_CLIENT, &cls.netchan, net_from, cls.zvport);
    CL_AddReliableCommand("new");
    CL_SetClientState(CA_CONNECTED);
    std::memset(cl.configstrings, 0, sizeof cl.configstrings);
    CL_GameModule_Shutdown();
    SCR_UpdateScreen();
}

}  // namespace

// Works on the packet in net_message and its sender in net_from. The first line picks the handler
// by its first word; text after that line stays unread in the message for "info", "cmd" and
// "print" to fetch.
void CL_ConnectionlessPacket() {
    SizeBuf *msg = &net_message;
    MSG_BeginReading(msg);
    MSG_ReadLong(msg);   // -1

    char line[MSG_MAX_STRING_CHARS];
    Zv_strncpyz(line, MSG_ReadStringLine(msg), sizeof line);
    char from[64];
    Zv_strncpyz(from, NET_AdrToString(&net_from), sizeof from);

    // Compared by prefix and before tokenizing, because binary records follow the name directly.
    // For the same reason the fixed name is printed, not the line.
    if (std::strncmp(line, SERVERS_RESPONSE, SERVERS_RESPONSE_LEN) == 0) {
        Com_Printf("%s: %s\n", from, "getserversResponse");
        CL_ParseServerList();
        return;
    }

    Cmd_TokenizeString(line, false);
    const char *c = Cmd_Argv(0);
    Com_Printf("%s: %s\n", from, line);

    if (std::strcmp(c, "client_connect") == 0) {
        CL_ClientConnect();
    } else if (std::strcmp(c, "info") == 0) {
        const char *info = MSG_ReadString(msg);
        Com_Printf("%s\n", info);
        CL_UIModule_AddToServerList(from, info);
    } else if (std::strcmp(c, "cmd") == 0) {
        // The text goes to the console as a command, so a remote sender is turned away before any
        // of it is read.
        if (!NET_IsLocalAddress(&net_from)) {
            Com_Printf("Command packet from remote host.  Ignored.\n");
            return;
        }
        Sys_AppActivate();
        Cbuf_AddText(MSG_ReadString(msg));
        // Ends the command, so that text added later does not join it.
        Cbuf_AddText("\n");
    } else if (std::strcmp(c, "print") == 0) {
        Com_Printf("%s", MSG_ReadString(msg));
    } else if (std::strcmp(c, "ping") == 0) {
        Netchan_OutOfBandPrint(NS_CLIENT, net_from, "ack");
    } else if (std::strcmp(c, "challenge") == 0) {
        // Only the server we are asking, and only while we ask.
        if (cls.state != CA_CONNECTING || !CL_FromOurServer()) {
            Com_DPrintf("challenge from %s ignored\n", from);
            return;
        }
        // Stored first: CL_SendConnectPacket takes no arguments and has to find the number in cls.
        cls.challenge = Zv_ParseInt(Cmd_Argv(1));
        CL_SendConnectPacket();
    } else if (std::strcmp(c, "echo") == 0) {
        Netchan_OutOfBandPrint(NS_CLIENT, net_from, "%s", Cmd_Argv(1));
    } else {
        Com_Printf("Unknown command.\n");
    }
}

void CL_PingServers_f() {
    NET_Config(true);
    Com_Printf("pinging broadcast...\n");
    const Cvar *noipx = Cvar_Get("noipx", "0", CVAR_NOSET);
    const Cvar *noudp = Cvar_Get("noudp", "0", CVAR_NOSET);

    // "local" asks by IPX broadcast and returns even when IPX is off, so it never falls through to
    // the master server.
    if (std::strcmp(Cmd_Argv(1), "local") == 0) {
        if (noipx->value == 0.0f) {
            NetAdr adr{};
            adr.kind = ADR_IPX_BROADCAST;
            adr.port = NetPort(PORT_SERVER);
            Netchan_OutOfBandPrint(NS_CLIENT, adr, "info %i %s %s", PROTOCOL_VERSION, Cmd_Argv(2), Cmd_Argv(3));
        }
        return;
    }
    if (noudp->value != 0.0f)
        return;
    NetAdr adr;
    if (!NET_StringToAdr(cl_masterServer->string, &adr)) {
        Com_Printf("Bad address: %s\n", cl_masterServer->string);
        return;
    }
    if (!adr.port)
        adr.port = NetPort(PORT_MASTER);
    // Noted after the default port is filled in, so that it is the address really asked.
    // CL_ParseServerList compares senders with it, and a new request replaces the one before.
    cls.master_queried = adr;
    cls.master_query_time = cls.realtime;
    cls.master_pending = 1;
    Netchan_OutOfBandPrint(NS_CLIENT, adr, "getservers %i %s %s", PROTOCOL_VERSION, Cmd_Argv(2), Cmd_Argv(3));
}

void CL_Rcon_f() {
    if (!rcon_client_password->string[0]) {
        Com_Printf("You must set 'rcon_password' before\nissuing an rcon command.\n");
        return;
    }
    char message[RCON_BUFFER_SIZE];
    // The four 0xff bytes are the -1 that CL_ConnectionlessPacket reads past on arriving packets.
    message[0] = message[1] = message[2] = message[3] = static_cast<char>(0xff);
    int len = 4;
    // Once a piece does not fit, len stays -1 and later pieces are refused too, so a command is
    // sent whole or not at all. One byte is kept for the final zero: at len 1000, 23 characters
    // fit and 24 do not.
    auto append = [&](const char *text) {
        const int n = static_cast<int>(std::strlen(text));
        if (len < 0 || len + n >= RCON_BUFFER_SIZE) {
            len = -1;
            return;
        }
        std::memcpy(message + len, text, static_cast<std::size_t>(n));
        len += n;
    };
    append("rcon ");
    append(rcon_client_password->string);
    append(" ");
    for (int i = 1; i < Cmd_Argc(); i++) {
        append(Cmd_Argv(i));
        append(" ");
    }
    if (len < 0) {
        Com_Printf("rcon: command too long, not sent\n");
        return;
    }
    message[len++] = 0;

    NET_Config(true);
    NetAdr to;
    // When connected, the server's channel address wins and rcon_address is not looked at.
    if (cls.state >= CA_CONNECTED) {
        to = cls.netchan.remote_address;
    } else {
        if (!rcon_address->string[0]) {
            Com_Printf("You must either be connected,\nor set the 'rcon_address' cvar\nto issue rcon commands\n");
            return;
        }
        if (!NET_StringToAdr(rcon_address->string, &to)) {
            Com_Printf("Bad rcon_address \"%s\"\n", rcon_address->string);
            return;
        }
        if (!to.port)
            to.port = NetPort(PORT_SERVER);
    }
    NET_SendPacket(NS_CLIENT, len, message, to);
}
