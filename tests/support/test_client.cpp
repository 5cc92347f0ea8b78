// Scripted test clients: the connection, the signon, the move message and
// the decoding of server messages, frames and entity deltas.

#include "tests/support/test_client.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/cl_ents.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/huff.h"
#include "zvcommon/mem.h"

// The client that packets are currently sent for. TC_Select sets it ahead of a send, and it keeps
// naming the last sender in between.
TestClient *tc_current;
bool tc_verbose;
// Optional, and tested for null before a call. The second argument gives the kind of text: 'p' for
// a "pr" command, 'c' for a "cp" command, 'l' for a layout.
TcTextHook tc_text_hook;

static_assert(TC_CMD_BACKUP == MOVE_CMD_BACKUP, "the move writer reads the commands by sequence");

namespace {

// The count of commands is written by hand and must match the list beside it. Command times must
// ascend, because TC_Frame walks the list in order and stops at the first entry that is not due
// yet. The first row is the default TC_Init takes for a null script, and a new name also has to go
// into TC_ScriptNames.
const TcScript tc_scripts[] = {
    {"idle", 0, 0, 0.0f, 0, {}, 0, 0, 0, 0},
    // Runs, turns slowly and jumps every two seconds.
    {"walk", 400, 0, 30.0f, 0, {}, 200, 2000, 200, 0},
    {"circle", 200, 0, 90.0f, 0, {}, 0, 0, 0, 0},
    {"chat", 0, 0, 0.0f, 1, {{1000, "say hello"}}, 0, 0, 0, 0},
    // Looks for a fight; runs, turns and jumps while nobody is in view.
    {"fight", 400, 0, 45.0f, 0, {}, 200, 3000, 200, 1},
    // Fights, and plays the match around the fight: chats, joins a team,
    // calls a vote on the time limit and votes for it, then gets ready.
    {"match", 400, 0, 45.0f, 6,
     {{1000, "say hello"}, {2000, "team 1"}, {7000, "callvote timelimit 20"}, {8000, "vote yes"}, {11000, "ready"},
      {12500, "ready"}},
     200, 3000, 200, 1},
};

// Movement types and HUD slots of the player state the fight reads.
constexpr int TC_MOVE_NORMAL = 0;
constexpr int TC_MOVE_SPECTATOR = 1;
constexpr int TC_MOVE_DEAD = 2;
constexpr int TC_MOVE_GIBBED = 3;
constexpr int TC_MOVE_FROZEN = 4;
// This and the next constant index the stats array of the player state; TC_TrackCombat tests bit 0
// of the layouts slot.
constexpr int TC_STAT_LAYOUTS = 12;
constexpr int TC_STAT_FRAGS = 13;
constexpr int TC_PLAYER_MODEL = 255;
constexpr int TC_BUTTON_ATTACK = 1;
constexpr int TC_NUM_WEAPONS = 8;
constexpr float TC_EYE_HEIGHT = 22.0f;
constexpr float TC_AIM_HEIGHT = 10.0f;   // above the target's origin: its chest
constexpr float TC_CLOSE_DISTANCE = 256.0f;
// The fight strafes to one side for this long, then to the other.
constexpr int TC_DODGE_MSEC = 1500;


// Strict decimal text into an int: an optional '-', digits and nothing
// else, within the int range.
bool TC_ParseInt(const char *text, int *out) {
    const char *p = text;
    const bool negative = *p == '-';
    if (negative)
        p++;
    // At least one digit is required, so an empty text and a lone "-" both fail here. On failure
    // *out stays as it was.
    if (*p < '0' || *p > '9')
        return false;
    long long v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
        // The limit is one above the largest int because the sign is applied later: 2147483648 has
        // to survive for "-2147483648". Testing after each digit also keeps the 64-bit sum from
        // overflowing on a long run of digits.
        if (v > 2147483648LL)
            return false;
    }
    if (negative)
        v = -v;
    // Catches the one value the loop lets through too far: "2147483648" without a minus sign.
    if (v > 2147483647LL)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// The moment itself counts as due, so a deadline set to the current time fires at once.
bool TC_Due(int now, int when) { return Com_MsecDelta(now, when) >= 0; }

// Packets leave through the platform's NET_SendPacket with this client's
// socket and, in the channel header, its zvport.
void TC_Select(TestClient *cl) {
    tc_current = cl;
    // All clients of the process share this one cvar, so it has to be switched whenever the sender
    // changes. Comparing first spares the set when the same client sends again.
    const Cvar *var = Cvar_FindVar("zvport");
    if (!var || static_cast<int>(var->value) != cl->zvport) {
        char text[16];
        Com_sprintf(text, sizeof text, "%i", cl->zvport);
        Cvar_FullSet("zvport", text, CVAR_NOSET);
    }
}

void TC_Event(const TestClient *cl, const char *fmt, ...) ZV_PRINTF(2, 3);
void TC_Event(const TestClient *cl, const char *fmt, ...) {
    if (!tc_verbose)
        return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "client %i: %s\n", cl->index, text);
}

void TC_SetError(TestClient *cl, const char *fmt, ...) ZV_PRINTF(2, 3);
// Keeps the latest error and overwrites the one before. It neither counts the message as bad nor
// changes the state; TC_CountBad and TC_Stop do that where it is wanted.
void TC_SetError(TestClient *cl, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(cl->last_error, sizeof cl->last_error, fmt, ap);
    va_end(ap);
    TC_Event(cl, "%s", cl->last_error);
}

// Changes the state and sends nothing; TC_Disconnect is the one that tells the server. From here
// on TC_Frame and TC_ReceivePacket return without doing anything for this client.
void TC_Stop(TestClient *cl) {
    cl->state = TC_DISCONNECTED;
    TC_Event(cl, "stopped");
}

// Needs the channel that the "client_connect" reply sets up. A length of 0 with null data is
// allowed: the packet then carries the channel header and whatever reliable data is waiting.
void TC_Transmit(TestClient *cl, int length, const byte *data) {
    TC_Select(cl);
    Netchan_Transmit(&cl->netchan, length, data);
    cl->count.packets_out++;
}

void TC_OutOfBand(TestClient *cl, const char *fmt, ...) ZV_PRINTF(2, 3);
void TC_OutOfBand(TestClient *cl, const char *fmt, ...) {
    // Sized for the largest connectionless payload plus the terminator; a longer text is cut by
    // vsnprintf instead of overrunning.
    char text[MAX_OOB_DATA + 1];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    TC_Select(cl);
    Netchan_OutOfBand(NS_CLIENT, cl->server, static_cast<int>(std::strlen(text)),
                      reinterpret_cast<const byte *>(text));
    cl->count.packets_out++;
}

// A string command in the reliable stream. The channel's message may hold
// only what one reliable message carries; a client whose server does not
// take its reliable data stops rather than overflow it.
void TC_AddReliableCommand(TestClient *cl, const char *text) {
    // The 2 stands for the opcode byte in front and the zero behind the text: "new" takes 5 bytes.
    const int length = static_cast<int>(std::strlen(text)) + 2;
    SizeBuf *m = &cl->netchan.message;
    if (m->cursize + length > m->maxsize) {
        TC_SetError(cl, "reliable message full, \"%s\" not sent", text);
        // The caller gets no return value to test. Code that goes on with the client has to look
        // at its state again, as TC_SendMove, TC_Frame and TC_ParseServerMessage do.
        TC_Stop(cl);
        return;
    }
    MSG_WriteByte(m, clc_stringcmd);
    MSG_WriteString(m, text);
    TC_Event(cl, "sends \"%s\"", text);
}

// Forgets what belongs to one level and keeps what belongs to the client: the channel, the
// counters, the score, the yaw and the farthest distance. The entity states stay too, but in_view
// is cleared, and that is what tells whether one of them is current. The frames must go together
// with parse_count, since each frame stores a position counted by it.
void TC_ResetLevel(TestClient *cl) {
    std::memset(cl->configstrings, 0, sizeof cl->configstrings);
    std::memset(cl->baselines, 0, sizeof cl->baselines);
    std::memset(&cl->frame, 0, sizeof cl->frame);
    std::memset(cl->frames, 0, sizeof cl->frames);
    cl->parse_count = 0;
    // With no acknowledged frame TC_DeltaBase returns -1, so the next move names no base and the
    // server has to send a full frame.
    cl->acknowledged = -1;
    std::memset(cl->in_view, 0, sizeof cl->in_view);
    cl->num_entities = 0;
    // Puts TC_Frame back to keepalives: no moves or script commands go out until the next
    // "precache" is answered.
    cl->begin_sent = false;
    cl->next_script_command = 0;
    // A new level puts the player somewhere else: that is no move.
    cl->has_first_origin = false;
    cl->last_move_type = -1;
}

// Serves the first try, the repeats and the fall back from an unanswered connect. resend_due asks
// for a send at once; after that resend_time alone sets the pace.
void TC_SendChallengeRequest(TestClient *cl, int now) {
    cl->state = TC_CHALLENGING;
    cl->resend_due = false;
    cl->resend_time = now + TC_RESEND_MSEC;
    TC_OutOfBand(cl, "getchallenge\n");
}

std::int16_t TC_AngleToShort(float degrees) {
    // A full turn is 65536 units, so 90 degrees become 16384. The mask wraps angles outside one
    // turn: 270 and -90 both give 49152, which is -16384 as a signed short.
    return static_cast<std::int16_t>(static_cast<int>(std::lround(degrees * (65536.0f / 360.0f))) & 0xffff);
}

// The command angle that makes the view angle `degrees`: the server adds
// the player's delta angles to what the command says.
std::int16_t TC_ViewAngleToCommand(float degrees, std::int16_t delta) {
    // The difference is taken in int and wrapped to 16 bits, as the server's sum wraps. For a view
    // angle of 0 with a delta of 16384 the command says -16384, and the two add up to 0.
    return static_cast<std::int16_t>((TC_AngleToShort(degrees) - delta) & 0xffff);
}

int TC_PlayerSlots(const TestClient *cl) {
    int slots = 0;
    // The config string is empty until the server has sent it, and then the largest possible
    // number of slots is used. The result stays below MAX_EDICTS because TC_NearestPlayer indexes
    // the entities up to and including it.
    if (!TC_ParseInt(cl->configstrings[CS_MAXCLIENTS], &slots) || slots < 1 || slots >= MAX_EDICTS)
        slots = MAX_CLIENTS < MAX_EDICTS - 1 ? MAX_CLIENTS : MAX_EDICTS - 1;
    return slots;
}

// The nearest other player drawn with its own model among the entities of
// the last frame, 0 when there is none.
int TC_NearestPlayer(const TestClient *cl, const float origin[3]) {
    // Player numbers count from 0 and their entities from 1, so player 0 is entity 1.
    const int own = cl->playernum + 1;
    const int slots = TC_PlayerSlots(cl);
    int best = 0;
    float best_d2 = 0.0f;
    for (int n = 1; n <= slots; n++) {
        if (n == own || !cl->in_view[n] || cl->entities[n].model_index != TC_PLAYER_MODEL)
            continue;
        float d2 = 0.0f;
        for (int i = 0; i < 3; i++) {
            const float d = cl->entities[n].origin[i] - origin[i];
            d2 += d * d;
        }
        // Squared distances are enough to compare. The test on best lets the first candidate in,
        // and the strict comparison keeps the lower number on a tie.
        if (!best || d2 < best_d2) {
            best = n;
            best_d2 = d2;
        }
    }
    return best;
}

// The fight script's command: aim at the nearest player, close in while
// dodging sideways, fire with presses that come again, and come back when dead.
void TC_FightCommand(TestClient *cl, UserCmd *cmd, int now) {
    const PlayerState &ps = cl->frame.ps;
    const int sequence = cl->netchan.outgoing_sequence;
    const int type = ps.move.type;
    if (type == TC_MOVE_DEAD || type == TC_MOVE_GIBBED) {
        cmd->forwardmove = cmd->sidemove = cmd->upmove = 0;
        // The sequence number grows with each packet sent, so its lowest bit alternates press and
        // release. A button held down would be a single press, which may have begun before the
        // death.
        cmd->buttons = (sequence & 1) ? TC_BUTTON_ATTACK : 0;
        return;
    }
    float eye[3];
    // The player state holds the origin in sixteenths of a unit: 1600 is 100.0.
    for (int i = 0; i < 3; i++)
        eye[i] = static_cast<float>(ps.move.origin[i]) * 0.0625f;
    // The search comes before the eye height is added, so that origins are compared with origins;
    // the aim below needs the eye.
    const int target = TC_NearestPlayer(cl, eye);
    eye[2] += TC_EYE_HEIGHT;
    // Without a target the script's own movement stays in the command. Only the angles are redone:
    // a level pitch and the slowly turning yaw, both corrected by the delta angles.
    if (!target) {
        cmd->angles[0] = TC_ViewAngleToCommand(0.0f, ps.move.delta_angles[0]);
        cmd->angles[1] = TC_ViewAngleToCommand(cl->yaw, ps.move.delta_angles[1]);
        return;
    }
    const EntityState &e = cl->entities[target];
    const float dx = e.origin[0] - eye[0];
    const float dy = e.origin[1] - eye[1];
    const float dz = e.origin[2] + TC_AIM_HEIGHT - eye[2];
    const float flat = std::sqrt(dx * dx + dy * dy);
    constexpr float kDegrees = 180.0f / 3.14159265358979f;
    // The aim is stored in the client, so when the target is lost the turning goes on from this
    // direction. atan2 gives -180 to 180 degrees, and the next step brings that to 0 to 360.
    cl->yaw = std::atan2(dy, dx) * kDegrees;
    if (cl->yaw < 0.0f)
        cl->yaw += 360.0f;
    // A negative pitch looks up. A target 100 units away and 100 above the eye, chest height
    // included, gives -45 degrees. One on the same floor gives a small positive pitch, since its
    // aim point lies 12 units below the eye.
    const float pitch = -std::atan2(dz, flat) * kDegrees;
    cmd->angles[0] = TC_ViewAngleToCommand(pitch, ps.move.delta_angles[0]);
    cmd->angles[1] = TC_ViewAngleToCommand(cl->yaw, ps.move.delta_angles[1]);
    cmd->forwardmove = static_cast<std::int16_t>(flat > TC_CLOSE_DISTANCE ? 400 : 100);
    const int since = Com_MsecDelta(now, cl->begin_time);
    // The parity of the elapsed dodge periods plus the client index picks the side. Client 0 moves
    // at -200 for the first 1500 ms and at 200 for the next; client 1 does the opposite, so
    // neighbours do not dodge in step.
    cmd->sidemove = static_cast<std::int16_t>((since / TC_DODGE_MSEC + cl->index) % 2 ? 200 : -200);
    // Three commands out of four hold the button and the fourth lets go, which makes the next one
    // a new press.
    cmd->buttons = sequence % 4 != 3 ? TC_BUTTON_ATTACK : 0;
}

// Now and then the fight asks for the next weapon.
void TC_FightWeapon(TestClient *cl, int now) {
    const int since = Com_MsecDelta(now, cl->begin_time);
    // The elapsed periods are compared with the switches already made, so one period yields one
    // request however often this is called. After a long gap the requests catch up one per move.
    if (since < 0 || since / TC_WEAPON_SWITCH_MSEC <= cl->weapon_switches)
        return;
    cl->weapon_switches++;
    char text[32];
    // The modulo and the + 1 keep the number within 1 to 8. Client 0 asks for weapon 2 first and
    // client 1 for weapon 3.
    Com_sprintf(text, sizeof text, "weapon %i", (cl->weapon_switches + cl->index) % TC_NUM_WEAPONS + 1);
    TC_AddReliableCommand(cl, text);
}

// Builds one command from the script, lets the fight rewrite it, stores it and sends it. TC_Frame
// calls this when next_move_time is due.
void TC_SendMove(TestClient *cl, int now) {
    // The command tells the server how much time it covers. At least 1 ms is claimed even for two
    // moves at the same moment, and the upper limit keeps a stall from becoming one huge step.
    int msec = Com_MsecDelta(now, cl->last_cmd_time);
    if (msec < 1)
        msec = 1;
    if (msec > TC_MAX_CMD_MSEC)
        msec = TC_MAX_CMD_MSEC;
    cl->last_cmd_time = now;
    // Stepping from the planned time and not from now keeps the average rate when a call comes a
    // little late. If the new time has passed as well, the schedule restarts from now.
    cl->next_move_time += TC_MOVE_MSEC;
    if (TC_Due(now, cl->next_move_time))
        cl->next_move_time = now + TC_MOVE_MSEC;   // fell behind: no burst to catch up

    const TcScript *s = cl->script;
    // Degrees per second times the command's time: 90 degrees per second over 50 ms turns by 4.5.
    // fmod keeps the sign of its input, so a negative speed needs the correction that follows.
    cl->yaw = std::fmod(cl->yaw + s->yaw_speed * static_cast<float>(msec) * 0.001f, 360.0f);
    if (cl->yaw < 0)
        cl->yaw += 360.0f;

    UserCmd cmd{};
    cmd.msec = static_cast<std::uint8_t>(msec);
    // Scripts without a fight send the yaw uncorrected by the delta angles, which is enough for
    // turning. TC_FightCommand replaces it, because an aim needs the true view direction.
    cmd.angles[1] = TC_AngleToShort(cl->yaw);
    cmd.forwardmove = static_cast<std::int16_t>(s->forwardmove);
    cmd.sidemove = static_cast<std::int16_t>(s->sidemove);
    if (s->jump_period_msec > 0) {
        const int since = Com_MsecDelta(now, cl->begin_time);
        // The jump is held during the last part of each period. With a period of 2000 and a hold
        // of 200 that is from 1800 to 1999 ms, so the first jump does not come right at the start.
        if (since >= 0 && since % s->jump_period_msec >= s->jump_period_msec - s->jump_hold_msec)
            cmd.upmove = static_cast<std::int16_t>(s->upmove);
    }
    // The fight reads the player state and entities of a frame, and the spawned state means that a
    // usable one has arrived since "begin". Until then the plain script runs.
    if (s->fight && cl->state == TC_SPAWNED) {
        TC_FightCommand(cl, &cmd, now);
        TC_FightWeapon(cl, now);
        // The weapon request may have found the reliable message full and stopped the client; no
        // move may follow that.
        if (cl->state == TC_DISCONNECTED)
            return;
    }

    const int sequence = cl->netchan.outgoing_sequence;
    // Stored under the sequence number of the packet that will carry it, before TC_Transmit moves
    // that number on. CL_WriteMoveMessage finds this command and the earlier ones in the ring by
    // sequence.
    cl->cmds[sequence & TC_CMD_MASK] = cmd;

    byte data[128];
    SizeBuf buf;
    SZ_Init(&buf, data, sizeof data);
    // The last argument names the frame the server may build its next delta from, or -1 for none.
    CL_WriteMoveMessage(&buf, cl->cmds, sequence, TC_DeltaBase(cl));

    TC_Transmit(cl, buf.cursize, data);
    cl->count.moves++;
}

// ---------------------------------------------------------------------------
// Connectionless replies

void TC_ConnectionlessPacket(TestClient *cl, const byte *data, int length, int now) {
    char text[MAX_PACKETLEN];
    // The payload has no terminator of its own, so it is cut to leave room for one. An empty
    // packet becomes an empty text and matches none of the commands below.
    const int n = length < static_cast<int>(sizeof text) - 1 ? length : static_cast<int>(sizeof text) - 1;
    std::memcpy(text, data, static_cast<std::size_t>(n));
    text[n] = 0;
    // Holds the first line alone, which is the command. The full text is kept because the body of
    // a "print" follows that line.
    char line[MAX_PACKETLEN];
    Zv_strncpyz(line, text, sizeof line);
    if (char *end = std::strchr(line, '\n'))
        *end = 0;

    Cmd_TokenizeString(line, false);
    const char *c = Cmd_Argv(0);
    if (std::strcmp(c, "challenge") == 0) {
        // Only the first answer counts. The state changes below, so a repeated challenge cannot
        // trigger a second connect.
        if (cl->state != TC_CHALLENGING)
            return;
        int challenge;
        if (!TC_ParseInt(Cmd_Argv(1), &challenge)) {
            TC_SetError(cl, "bad challenge reply \"%s\"", line);
            return;
        }
        cl->challenge = challenge;
        cl->state = TC_CONNECTING;
        // Gives the connect request its own waiting time; when it runs out, TC_Frame goes back to
        // asking for a challenge.
        cl->resend_time = now + TC_RESEND_MSEC;
        TC_OutOfBand(cl, "connect %i %i %i \"%s\"\n", PROTOCOL_VERSION, cl->zvport, cl->challenge, cl->userinfo);
        TC_Event(cl, "challenge %i, connecting", challenge);
        return;
    }
    if (std::strcmp(c, "client_connect") == 0) {
        if (cl->state != TC_CONNECTING)
            return;   // a late duplicate: the channel is up already
        // The channel has to be set up before "new" is queued, because the command is written into
        // the channel's own message buffer.
        Netchan_Setup(NS_CLIENT, &cl->netchan, cl->server, cl->zvport);
        TC_ResetLevel(cl);
        cl->state = TC_CONNECTED;
        TC_AddReliableCommand(cl, "new");
        TC_Event(cl, "connected");
        return;
    }
    if (std::strcmp(c, "print") == 0) {
        // The body starts after the first newline; a packet without one leaves an empty
        // last_print.
        const char *body = std::strchr(text, '\n');
        Zv_strncpyz(cl->last_print, body ? body + 1 : "", sizeof cl->last_print);
        // A print that arrives while the client is still trying to get in is taken as the server
        // turning it away.
        if (cl->state == TC_CHALLENGING || cl->state == TC_CONNECTING)
            cl->count.refusals++;
        TC_Event(cl, "print: %s", cl->last_print);
    }
}

// ---------------------------------------------------------------------------
// Server messages

// One message being parsed: a frame or message counts bad once however many
// faults it has.
struct TcParse {
    TestClient *cl;
    SizeBuf *msg;
    int now;
    bool counted;
};

// A frame with an unusable base is counted here and parsed on. If the same message then fails in
// another place, the flag keeps it at one.
void TC_CountBad(TcParse *p) {
    if (!p->counted)
        p->cl->count.bad++;
    p->counted = true;
}

bool TC_Fail(TcParse *p, const char *fmt, ...) ZV_PRINTF(2, 3);
// Returns false so that a parser can report and give up in one statement. The text is formatted
// here first because a variable argument list cannot be passed on to TC_SetError, and its buffer
// has the size of last_error so nothing more is cut.
bool TC_Fail(TcParse *p, const char *fmt, ...) {
    char text[sizeof p->cl->last_error];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    TC_SetError(p->cl, "%s", text);
    TC_CountBad(p);
    return false;
}

// Reading beyond the end does not stop the readers; it leaves readcount larger than cursize. A
// parser can therefore read a group of fields and ask once afterwards, but must not act on the
// values before asking.
bool TC_Short(const TcParse *p) { return p->msg->readcount > p->msg->cursize; }

// Answers the commands that drive the signon. Other commands are accepted and ignored, and of a
// text with several lines the first alone is looked at.
bool TC_StringCommand(TcParse *p, const char *text) {
    TestClient *cl = p->cl;
    char line[MAX_STRING_CHARS];
    Zv_strncpyz(line, text, sizeof line);
    if (char *end = std::strchr(line, '\n'))
        *end = 0;
    Cmd_TokenizeString(line, false);
    const char *c = Cmd_Argv(0);

    if (std::strcmp(c, "cmd") == 0) {
        if (Cmd_Argc() > 1) {
            char args[MAX_STRING_CHARS];
            // The server asks for the rest of the line to be sent back: "cmd foo 1" queues "foo
            // 1". The server uses this to lead the client from one signon step to the next.
            Zv_strncpyz(args, Cmd_Args(), sizeof args);
            TC_AddReliableCommand(cl, args);
        }
    } else if (std::strcmp(c, "precache") == 0) {
        // Without a number it is the form a demo holds: nothing to answer.
        if (Cmd_Argc() < 2)
            return true;
        int spawncount;
        if (!TC_ParseInt(Cmd_Argv(1), &spawncount))
            return TC_Fail(p, "precache with \"%s\"", Cmd_Argv(1));
        char begin[32];
        Com_sprintf(begin, sizeof begin, "begin %i", spawncount);
        TC_AddReliableCommand(cl, begin);
        // From now on TC_Frame sends moves instead of keepalives, and the next valid frame makes
        // the client spawned.
        cl->begin_sent = true;
        cl->begin_time = p->now;
        // Starts the command clock here; otherwise the first move would claim the time since an
        // earlier command. begin_time is also the zero of the script's command times, jumps and
        // dodges.
        cl->last_cmd_time = p->now;
        cl->next_move_time = p->now;
        cl->next_script_command = 0;
    } else if (std::strcmp(c, "changing") == 0) {
        // The level goes; the server's "reconnect" follows.
        TC_ResetLevel(cl);
        if (cl->state == TC_SPAWNED)
            cl->state = TC_CONNECTED;
    } else if (std::strcmp(c, "reconnect") == 0) {
        // The signon starts over on the same channel, with no new challenge. The state is lowered
        // here too, since this command may come without a "changing" before it.
        TC_ResetLevel(cl);
        if (cl->state == TC_SPAWNED)
            cl->state = TC_CONNECTED;
        TC_AddReliableCommand(cl, "new");
    }
    return true;
}

bool TC_ServerCommand(TestClient *cl, const char *text, TcParse *p) {
    Cmd_TokenizeString(text, false);
    const char *c = Cmd_Argv(0);
    if (std::strcmp(c, "cs") == 0) {
        int index;
        // The index comes from the message and selects an array element, so it is checked before
        // use.
        if (!TC_ParseInt(Cmd_Argv(1), &index) || index < 0 || index >= MAX_CONFIGSTRINGS)
            return TC_Fail(p, "config string index \"%s\"", Cmd_Argv(1));
        Zv_strncpyz(cl->configstrings[index], Cmd_Argv(2), sizeof cl->configstrings[index]);
    } else if (std::strcmp(c, "pr") == 0) {
        cl->count.prints++;
        Zv_strncpyz(cl->last_print, Cmd_Argv(2), sizeof cl->last_print);
        if (tc_text_hook)
            tc_text_hook(cl, 'p', Cmd_Argv(2));
    } else if (std::strcmp(c, "cp") == 0) {
        if (tc_text_hook)
            tc_text_hook(cl, 'c', Cmd_Argv(1));
    } else if (std::strcmp(c, "obry") == 0) {
        // "obry victim attacker means": this client's player died.
        int victim, attacker, means;
        // All three numbers must parse before anything is counted, so a malformed obituary leaves
        // the counters alone.
        if (!TC_ParseInt(Cmd_Argv(1), &victim) || !TC_ParseInt(Cmd_Argv(2), &attacker) ||
            !TC_ParseInt(Cmd_Argv(3), &means))
            return TC_Fail(p, "obituary \"%s\"", text);
        cl->deaths++;
        // Deaths reported since the player was last seen alive; TC_TrackCombat sets it back to 0
        // on a frame with the normal movement type.
        cl->deaths_pending++;
        // Leaves out suicides and attackers that are not players. With 8 slots, attacker 3 and
        // victim 1 counts, while attacker 0 or 9 does not.
        if (attacker != victim && attacker >= 1 && attacker <= TC_PlayerSlots(cl))
            cl->deaths_by_players++;
    }
    return true;
}

// Begins a signon. The fields are read into locals and the client is changed only once the whole
// block is known to be there, so a truncated message does not wipe the level.
bool TC_ParseServerData(TcParse *p) {
    TestClient *cl = p->cl;
    SizeBuf *msg = p->msg;
    const int protocol = MSG_ReadLong(msg);
    const int spawncount = MSG_ReadLong(msg);
    MSG_ReadByte(msg);   // attract loop: nothing to play here
    char gamedir[MAX_QPATH];
    Zv_strncpyz(gamedir, MSG_ReadString(msg), sizeof gamedir);
    const int playernum = MSG_ReadShort(msg);
    char levelname[MAX_QPATH];
    Zv_strncpyz(levelname, MSG_ReadString(msg), sizeof levelname);
    if (TC_Short(p))
        return TC_Fail(p, "server data: end of message");
    if (protocol != PROTOCOL_VERSION) {
        TC_Fail(p, "server protocol %i, not %i", protocol, PROTOCOL_VERSION);
        // Another protocol will not change by trying again, so the client stops instead of
        // reconnecting.
        TC_Stop(cl);
        return false;
    }
    // Has to happen here, before the config strings and baselines of the new level arrive; a reset
    // after them would erase them.
    TC_ResetLevel(cl);
    cl->spawncount = spawncount;
    cl->playernum = playernum;
    Zv_strncpyz(cl->gamedir, gamedir, sizeof cl->gamedir);
    Zv_strncpyz(cl->levelname, levelname, sizeof cl->levelname);
    cl->state = TC_CONNECTED;
    cl->count.signons++;
    TC_Event(cl, "server data: spawn count %i, player %i, level \"%s\"", spawncount, playernum, levelname);
    return true;
}

bool TC_ParseBaseline(TcParse *p) {
    unsigned bits;
    const int number = CL_ParseEntityBits(p->msg, &bits);
    if (TC_Short(p))
        return TC_Fail(p, "baseline: end of message");
    if (number < 1 || number >= MAX_EDICTS)
        return TC_Fail(p, "baseline number %i", number);
    // A baseline is sent as the difference from an all-zero state, so fields absent from the
    // message become zero.
    static const EntityState zero{};
    CL_ParseDelta(p->msg, &zero, &p->cl->baselines[number], number, bits);
    if (TC_Short(p))
        return TC_Fail(p, "baseline %i: end of message", number);
    return true;
}

// Nothing is played, but each field present must be read to reach the next opcode at the right
// byte.
bool TC_ParseSound(TcParse *p) {
    SizeBuf *msg = p->msg;
    const int flags = MSG_ReadByte(msg);
    MSG_ReadByte(msg);   // sound index
    const int entchan = MSG_ReadShort(msg);
    for (int axis = 0; axis < 3; axis++) {
        // Two bits per axis, from bit 2 up, give the size of the coordinate. Flags of 0x24 mean a
        // char for the first axis, a short for the second and the full form for the third; 0 and 3
        // both select the full form.
        switch ((flags >> (2 + 2 * axis)) & 3) {
        case 1: MSG_ReadChar(msg); break;
        case 2: MSG_ReadShort(msg); break;
        default: MSG_ReadInt3(msg); break;
        }
    }
    if (flags & SND_VOLUME)
        MSG_ReadByte(msg);
    if (flags & SND_ATTENUATION)
        MSG_ReadByte(msg);
    if (TC_Short(p))
        return TC_Fail(p, "sound: end of message");
    // The low three bits are the channel and the rest is the entity: 43 is entity 5 on channel 3.
    const int entity = entchan >> 3;
    if (entity < 0 || entity >= MAX_EDICTS)
        return TC_Fail(p, "sound of entity %i", entity);
    p->cl->count.sounds++;
    return true;
}

bool TC_SkipDownload(TcParse *p) {
    SizeBuf *msg = p->msg;
    const int size = MSG_ReadShort(msg);
    MSG_ReadByte(msg);   // percent
    if (TC_Short(p))
        return TC_Fail(p, "download: end of message");
    // A size of -1 is legal and, like 0, comes without data.
    if (size < -1)
        return TC_Fail(p, "download chunk of %i bytes", size);
    // Compared with what is left in the message before readcount moves, so the skip cannot leave
    // the buffer.
    if (size > msg->cursize - msg->readcount)
        return TC_Fail(p, "download chunk of %i bytes past the end", size);
    if (size > 0)
        msg->readcount += size;
    return true;
}

// A removal of an entity the base does not hold: the server's fault.
void TC_StrayRemoval(void *ctx, int oldnum, int newnum) {
    // Keeps the first stray number, with 0 meaning none. The merge itself goes on, and the caller
    // reports the fault afterwards.
    auto *stray = static_cast<int *>(ctx);
    if (!*stray)
        *stray = newnum;
}

// The entity list merged with the base frame's, both in ascending order.
bool TC_ParsePacketEntities(TcParse *p, const TcFrame *oldframe, TcFrame *frame) {
    TestClient *cl = p->cl;
    // Remembers where this frame's states begin. parse_count keeps growing as the merge appends,
    // and the mask is applied where the ring is indexed, so the difference of two positions tells
    // how far apart they are.
    frame->first_entity = cl->parse_count;
    int stray = 0;
    ClEntityMerge merge{};
    merge.ring = cl->parse_entities;
    merge.ring_mask = TC_PARSE_MASK;
    merge.ring_count = &cl->parse_count;
    merge.baselines = cl->baselines;
    // Without a base the old list is empty and what the frame holds is built from the baselines.
    merge.old_first = oldframe ? oldframe->first_entity : 0;
    merge.old_count = oldframe ? oldframe->num_entities : 0;
    merge.stray_removal = TC_StrayRemoval;
    merge.ctx = &stray;
    int bad_number = 0;
    switch (CL_MergePacketEntities(p->msg, &merge, &frame->num_entities, &bad_number)) {
    case CL_MERGE_END_OF_MESSAGE:
        return TC_Fail(p, "frame %i: end of message in the entity list", frame->serverframe);
    case CL_MERGE_BAD_NUMBER:
        return TC_Fail(p, "frame %i: bad or out-of-order entity number %i", frame->serverframe, bad_number);
    case CL_MERGE_DONE:
        break;
    }
    // The list has been read to its end here, but returning false keeps TC_ParseFrame from storing
    // or acknowledging the frame.
    if (stray)
        return TC_Fail(p, "frame %i: removal of %i, not in the base", frame->serverframe, stray);
    return true;
}

void TC_TakeEntities(TestClient *cl, const TcFrame *frame) {
    // in_view describes this frame alone, while an entity that dropped out keeps its last state in
    // the entities array.
    std::memset(cl->in_view, 0, sizeof cl->in_view);
    for (int k = 0; k < frame->num_entities; k++) {
        const EntityState *s = &cl->parse_entities[(frame->first_entity + k) & TC_PARSE_MASK];
        cl->entities[s->number] = *s;
        cl->in_view[s->number] = 1;
    }
    cl->num_entities = frame->num_entities;
}

// Where the player is, once it is in the game: its entity in view, and its
// origin from the player state (exact, where entity origins are rounded).
void TC_TrackPlayer(TestClient *cl, const TcFrame *frame) {
    if (!cl->begin_sent || cl->playernum < 0)
        return;
    if (TC_IsEntityInView(cl, cl->playernum + 1))
        cl->own_entity_seen = true;
    const std::int32_t *origin = frame->ps.move.origin;
    if (!cl->has_first_origin) {
        // The first frame after "begin" becomes the reference point, and distances are measured
        // from the next one on.
        cl->has_first_origin = true;
        for (int i = 0; i < 3; i++)
            cl->first_origin[i] = origin[i];
        return;
    }
    double d2 = 0.0;
    for (int i = 0; i < 3; i++) {
        // Differences are taken in double, which holds 32-bit integers exactly, and divided down
        // to units: 320 raw steps along one axis are 20 units.
        const double d = (static_cast<double>(origin[i]) - cl->first_origin[i]) / 16.0;
        d2 += d * d;
    }
    const float d = static_cast<float>(std::sqrt(d2));
    // Keeps the greatest distance reached, so a player that returns to its start still counts as
    // moved in TC_Moved.
    if (d > cl->farthest)
        cl->farthest = d;
}

bool TC_IsDeadType(int type) { return type == TC_MOVE_DEAD || type == TC_MOVE_GIBBED; }

// Deaths and comebacks as the frames show them, the own score, and the
// first frame after the play stopped: frozen in an intermission (with the
// scores shown), or a spectator once the match ended.
void TC_TrackCombat(TestClient *cl, const TcFrame *frame) {
    if (!cl->begin_sent)
        return;
    const PlayerState &ps = frame->ps;
    cl->frags = ps.stats[TC_STAT_FRAGS];
    const int type = ps.move.type;
    const int last = cl->last_move_type;
    if (type == TC_MOVE_NORMAL)
        cl->deaths_pending = 0;
    // Right after a reset last is -1 and there is nothing to compare with. Going from dead to
    // gibbed is not a second death, and leaving a dead type for anything but normal movement is
    // not a comeback.
    if (last >= 0) {
        if (!TC_IsDeadType(last) && TC_IsDeadType(type))
            cl->died++;
        else if (TC_IsDeadType(last) && type == TC_MOVE_NORMAL)
            cl->respawned++;
    }
    // Becoming a spectator counts only as a change from another type, so a client that has been
    // watching from its first frame does not end a match.
    const bool stopped = (type == TC_MOVE_FROZEN && (ps.stats[TC_STAT_LAYOUTS] & 1)) ||
                         (type == TC_MOVE_SPECTATOR && last >= 0 && last != TC_MOVE_SPECTATOR);
    if (!cl->ended && stopped) {
        cl->ended = true;
        cl->end_frags = cl->frags;
        // Looks at the previous type because the current one is already frozen or spectator. For
        // the same reason last_move_type is updated after this block.
        cl->dead_at_end = TC_IsDeadType(last);
    }
    cl->last_move_type = type;
}

// Builds the frame in a local and stores it after the last part was read, so a truncated frame
// leaves the earlier ones in place. A frame with a bad base is still stored, but marked invalid
// and not acknowledged.
bool TC_ParseFrame(TcParse *p) {
    TestClient *cl = p->cl;
    SizeBuf *msg = p->msg;
    TcFrame frame{};
    frame.serverframe = MSG_ReadLong(msg);
    frame.deltaframe = MSG_ReadLong(msg);
    frame.suppress_count = MSG_ReadByte(msg);
    if (TC_Short(p))
        return TC_Fail(p, "frame: end of message");

    // Read against the base even when it is unusable, to stay in step with the message.
    const TcFrame *oldframe = nullptr;
    frame.valid = 1;
    if (frame.deltaframe > 0) {
        // The slot is shared by frame numbers equal under the mask, so the stored number has to
        // match as well. The distance test covers the entity ring, where the states of an old base
        // may have been overwritten even though its frame is still there.
        oldframe = &cl->frames[frame.deltaframe & UPDATE_MASK];
        const char *why = nullptr;
        if (frame.deltaframe >= frame.serverframe)
            why = "is not older";
        else if (!oldframe->valid || oldframe->serverframe != frame.deltaframe)
            why = "missing";
        else if (cl->parse_count - oldframe->first_entity > TC_MAX_BASE_DISTANCE)
            why = "too old";
        if (why) {
            frame.valid = 0;
            TC_SetError(cl, "frame %i: base %i %s", frame.serverframe, frame.deltaframe, why);
            TC_CountBad(p);
        }
    }

    frame.areabytes = MSG_ReadByte(msg);
    if (TC_Short(p))
        return TC_Fail(p, "frame %i: end of message", frame.serverframe);
    // Checked before the copy, which writes this many bytes into the fixed areabits array.
    if (frame.areabytes > TC_MAX_AREABYTES)
        return TC_Fail(p, "frame %i: %i area bytes", frame.serverframe, frame.areabytes);
    MSG_ReadData(msg, frame.areabits, frame.areabytes);

    // The player state and the entity list have opcodes of their own but are read here as fixed
    // parts of a frame; TC_ParseServerMessage rejects them on their own.
    if (MSG_ReadByte(msg) != svc_playerinfo)
        return TC_Fail(p, "frame %i: no player state", frame.serverframe);
    CL_ParsePlayerstate(msg, oldframe ? &oldframe->ps : nullptr, &frame.ps);
    if (TC_Short(p))
        return TC_Fail(p, "frame %i: end of message in the player state", frame.serverframe);
    if (MSG_ReadByte(msg) != svc_packetentities)
        return TC_Fail(p, "frame %i: no packet entities", frame.serverframe);
    if (!TC_ParsePacketEntities(p, oldframe, &frame))
        return false;

    // An invalid frame takes its slot too, so a later delta against it is found "missing" instead
    // of using an older frame with the same slot.
    cl->frames[frame.serverframe & UPDATE_MASK] = frame;
    cl->frame = frame;
    if (!frame.valid)
        return true;
    cl->count.frames++;
    // This number goes back to the server with the next move, so it must name a frame that was
    // read in full against a good base.
    cl->acknowledged = frame.serverframe;
    TC_TakeEntities(cl, &frame);
    TC_TrackPlayer(cl, &frame);
    TC_TrackCombat(cl, &frame);
    // Frames may arrive during the signon; the client counts as spawned at the first valid one
    // after "begin".
    if (cl->state == TC_CONNECTED && cl->begin_sent) {
        cl->state = TC_SPAWNED;
        TC_Event(cl, "spawned at frame %i", frame.serverframe);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

const TcScript *TC_FindScript(const char *name) {
    // Returns null for an unknown name. TC_Init would take that null as the idle script, so a
    // caller that wants to refuse bad names has to test for it.
    for (const TcScript &s : tc_scripts)
        if (std::strcmp(s.name, name) == 0)
            return &s;
    return nullptr;
}

// Written by hand; keep it in step with the names in tc_scripts.
const char *TC_ScriptNames() { return "idle, walk, circle, chat, fight, match"; }

void TC_InitCore() {
    // The core is shared by all clients of the process, so later calls do nothing. Memory comes
    // first and the channel code last, once commands, cvars and the Huffman tables are set up.
    static bool done;
    if (done)
        return;
    done = true;
    Memory_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Huff_Init();
    Netchan_Init();
}

// Only prepares the client: nothing is sent before the first TC_Frame. The memset also leaves an
// empty userinfo for the keys below, and fd stays -1 until a socket is assigned.
void TC_Init(TestClient *cl, int index, const NetAdr *server, const TcScript *script, int zvport) {
    std::memset(cl, 0, sizeof *cl);
    cl->index = index;
    cl->state = TC_CHALLENGING;
    cl->script = script ? script : &tc_scripts[0];
    cl->fd = -1;
    cl->server = *server;
    cl->zvport = zvport & 0xffff;
    // Makes the first TC_Frame send at once, whatever its time is, since resend_time means nothing
    // yet.
    cl->resend_due = true;
    cl->playernum = -1;
    cl->acknowledged = -1;
    cl->last_move_type = -1;
    char name[32];
    Com_sprintf(name, sizeof name, "bot%i", index);
    char rate[16];
    Com_sprintf(rate, sizeof rate, "%i", TC_RATE);
    Info_SetValueForKey(cl->userinfo, "name", name);
    Info_SetValueForKey(cl->userinfo, "rate", rate);
}

// Advances one client to the given time: repeats connection requests, watches for a silent server,
// and sends keepalives, script commands and moves. At most one move goes out per call.
void TC_Frame(TestClient *cl, int now) {
    // Sets the shared clock so that code reading it works with the same time as the caller's now.
    sys_current_time = now;
    switch (cl->state) {
    case TC_CHALLENGING:
        if (cl->resend_due || TC_Due(now, cl->resend_time))
            TC_SendChallengeRequest(cl, now);
        return;
    case TC_CONNECTING:
        // No answer to connect: start over with a fresh challenge.
        if (TC_Due(now, cl->resend_time))
            TC_SendChallengeRequest(cl, now);
        return;
    case TC_CONNECTED:
    case TC_SPAWNED:
        break;
    default:
        return;
    }

    if (Com_MsecDelta(now, cl->netchan.last_received) > TC_TIMEOUT_MSEC) {
        TC_SetError(cl, "server silent for %i ms", Com_MsecDelta(now, cl->netchan.last_received));
        TC_Stop(cl);
        return;
    }
    if (!cl->begin_sent) {
        // During the signon a packet goes out when reliable data is waiting or the line has been
        // quiet too long. The empty transmit is what carries queued commands such as "new" and
        // "begin".
        if (Netchan_NeedReliable(&cl->netchan) || Com_MsecDelta(now, cl->netchan.last_sent) >= TC_KEEPALIVE_MSEC)
            TC_Transmit(cl, 0, nullptr);
        return;
    }
    const TcScript *s = cl->script;
    // Commands that fell due since the last call are queued together, in order, and leave with the
    // next move. At 12600 ms after a stall, "match" would queue both "ready" commands.
    while (cl->next_script_command < s->num_commands &&
           Com_MsecDelta(now, cl->begin_time) >= s->commands[cl->next_script_command].at_msec) {
        TC_AddReliableCommand(cl, s->commands[cl->next_script_command].text);
        cl->next_script_command++;
        if (cl->state == TC_DISCONNECTED)
            return;
    }
    if (TC_Due(now, cl->next_move_time))
        TC_SendMove(cl, now);
}

void TC_ReceivePacket(TestClient *cl, const NetAdr *from, const byte *data, int length, int now) {
    sys_current_time = now;
    if (cl->state == TC_FREE || cl->state == TC_DISCONNECTED)
        return;
    // Packets from other addresses are dropped before the counters, so these describe the server's
    // traffic alone.
    if (!NET_CompareAdr(from, &cl->server))
        return;
    cl->count.packets_in++;
    cl->count.bytes_in += length;
    // Four 0xff bytes stand where a channel packet has its sequence number and mark a
    // connectionless one. These are accepted in each connection state, while channel packets need
    // an established channel.
    if (length >= 4 && data[0] == 0xff && data[1] == 0xff && data[2] == 0xff && data[3] == 0xff) {
        TC_ConnectionlessPacket(cl, data + 4, length - 4, now);
        return;
    }
    if (cl->state != TC_CONNECTED && cl->state != TC_SPAWNED)
        return;
    // Below the header size there is nothing to process, and the upper limit is the size of the
    // raw buffer filled next.
    if (length < NETCHAN_HEADER_SERVER || length > NET_MESSAGE_SIZE)
        return;

    byte raw[NET_MESSAGE_SIZE];
    // The packet is copied because a SizeBuf works on writable bytes and the input is const.
    std::memcpy(raw, data, static_cast<std::size_t>(length));
    SizeBuf packet;
    SZ_Init(&packet, raw, sizeof raw);
    packet.cursize = length;
    byte decoded[NET_RECV_SIZE];
    SizeBuf msg;
    SZ_Init(&msg, decoded, sizeof decoded);
    // Packets the channel turns down, such as old or duplicate ones, end here and are not counted
    // as bad.
    if (!Netchan_Process(&cl->netchan, &packet, &msg))
        return;
    TC_ParseServerMessage(cl, &msg, now);
}

// Reads opcode after opcode until the message ends. After a fault the position in the message is
// no longer known, so the rest is given up and false returned; a disconnect or reconnect ends the
// parsing with true, being no fault.
bool TC_ParseServerMessage(TestClient *cl, SizeBuf *msg, int now) {
    TcParse p{cl, msg, now, false};
    while (true) {
        // Also catches a truncated layout or stuffed text, whose cases below go on without failing
        // themselves.
        if (TC_Short(&p))
            return TC_Fail(&p, "read past the end of the message");
        const int op = MSG_ReadByte(msg);
        // -1 is the regular end of the message. This must return before the length is checked
        // again, because the attempt to read has moved readcount past the end.
        if (op == -1)
            return true;
        switch (op) {
        case svc_nop:
            break;
        case svc_disconnect:
            TC_Event(cl, "disconnected by the server");
            TC_Stop(cl);
            return true;
        case svc_reconnect:
            // The server restarts: a new challenge and connection.
            TC_ResetLevel(cl);
            cl->state = TC_CHALLENGING;
            // Unlike the "reconnect" command, this drops the connection, and the next TC_Frame
            // starts again with a challenge request.
            cl->resend_due = true;
            return true;
        case svc_layout: {
            // Nothing to draw: read, and shown to the hook.
            const char *layout = MSG_ReadString(msg);
            if (tc_text_hook && !TC_Short(&p))
                tc_text_hook(cl, 'l', layout);
            break;
        }
        case svc_stufftext:
            // No console: read and left.
            MSG_ReadString(msg);
            break;
        case svc_servercmd: {
            char text[MAX_STRING_CHARS];
            Zv_strncpyz(text, MSG_ReadString(msg), sizeof text);
            if (TC_Short(&p))
                return TC_Fail(&p, "server command: end of message");
            if (!TC_ServerCommand(cl, text, &p))
                return false;
            break;
        }
        case svc_stringcmd: {
            char text[MAX_STRING_CHARS];
            Zv_strncpyz(text, MSG_ReadString(msg), sizeof text);
            if (TC_Short(&p))
                return TC_Fail(&p, "string command: end of message");
            if (!TC_StringCommand(&p, text))
                return false;
            // Queueing the answer may have overflowed the reliable message and stopped the client;
            // the rest of the message no longer matters.
            if (cl->state == TC_DISCONNECTED)
                return true;
            break;
        }
        case svc_sound:
            if (!TC_ParseSound(&p))
                return false;
            break;
        case svc_serverdata:
            if (!TC_ParseServerData(&p))
                return false;
            break;
        case svc_spawnbaseline:
            if (!TC_ParseBaseline(&p))
                return false;
            break;
        case svc_download:
            if (!TC_SkipDownload(&p))
                return false;
            break;
        case svc_frame:
            if (!TC_ParseFrame(&p))
                return false;
            break;
        case svc_playerinfo:
        case svc_packetentities:
            return TC_Fail(&p, "frame data out of place (opcode %i)", op);
        default:
            return TC_Fail(&p, "illegible server message (opcode %i)", op);
        }
    }
}

void TC_Disconnect(TestClient *cl) {
    if (cl->state == TC_CONNECTED || cl->state == TC_SPAWNED) {
        // Enough for the 12 bytes written: the opcode, the ten letters and the terminator.
        byte data[16];
        SizeBuf buf;
        SZ_Init(&buf, data, sizeof data);
        MSG_WriteByte(&buf, clc_stringcmd);
        MSG_WriteString(&buf, "disconnect");
        // Sent as unreliable data, which the channel does not repeat, so three copies make it
        // likely that one arrives.
        for (int i = 0; i < 3; i++)
            TC_Transmit(cl, buf.cursize, data);
    }
    TC_Stop(cl);
}

// The frame to name as delta base, or -1 to ask for a full one. The tests mirror those of
// TC_ParseFrame, so that the client does not ask for a delta it could not decode.
int TC_DeltaBase(const TestClient *cl) {
    if (cl->acknowledged <= 0)
        return -1;
    // A frame read since may have taken its slot, or its states in the ring.
    const TcFrame *f = &cl->frames[cl->acknowledged & UPDATE_MASK];
    if (!f->valid || f->serverframe != cl->acknowledged || cl->parse_count - f->first_entity > TC_MAX_BASE_DISTANCE)
        return -1;
    return cl->acknowledged;
}

const char *TC_StateName(TcState state) {
    switch (state) {
    case TC_FREE: return "free";
    case TC_CHALLENGING: return "challenging";
    case TC_CONNECTING: return "connecting";
    case TC_CONNECTED: return "connected";
    case TC_SPAWNED: return "spawned";
    case TC_DISCONNECTED: return "disconnected";
    }
    return "?";
}

// The range check lets callers pass a number straight from a player number or a message.
bool TC_IsEntityInView(const TestClient *cl, int number) {
    return number >= 0 && number < MAX_EDICTS && cl->in_view[number] != 0;
}

void TC_ClientLine(const TestClient *cl, char *out, int size) {
    if (size <= 0)
        return;
    const int n = std::snprintf(out, static_cast<std::size_t>(size),
                                "client %i state=%s frames=%lld bad=%lld entities=%i bytes=%lld", cl->index,
                                TC_StateName(cl->state), cl->count.frames, cl->count.bad, cl->num_entities,
                                cl->count.bytes_in);
    // snprintf returns the length it wanted, not what it wrote. Setting used to size marks the
    // line as full, so the optional parts are skipped: with a size of 64 and 80 characters wanted,
    // nothing more is appended.
    int used = n > 0 && n < size ? n : size;
    if (cl->last_error[0] && used < size) {
        const int m = std::snprintf(out + used, static_cast<std::size_t>(size - used), " last_error=\"%s\"",
                                    cl->last_error);
        used = m > 0 && m < size - used ? used + m : size;
    }
    // Why a client never got in: the server's refusal, on one line.
    if (cl->state != TC_SPAWNED && cl->last_print[0] && used < size) {
        char print[sizeof cl->last_print];
        Zv_strncpyz(print, cl->last_print, sizeof print);
        // Line breaks become spaces and those at the end are removed, which keeps the report on
        // one line.
        for (char *c = print; *c; c++)
            if (*c == '\n' || *c == '\r')
                *c = ' ';
        std::size_t len = std::strlen(print);
        while (len > 0 && print[len - 1] == ' ')
            print[--len] = 0;
        std::snprintf(out + used, static_cast<std::size_t>(size - used), " last_print=\"%s\"", print);
    }
}

void TC_TotalLine(const TestClient *clients, int count, char *out, int size) {
    if (size <= 0)
        return;
    int connected = 0, spawned = 0, moved = 0;
    long long frames = 0, bad = 0, frags = 0, deaths = 0;
    for (int i = 0; i < count; i++) {
        // "connected" counts the clients in the spawned state right now, while "spawned" counts
        // those whose own entity has been seen at some time, even if they have left since.
        connected += clients[i].state == TC_SPAWNED;
        spawned += clients[i].own_entity_seen;
        moved += TC_Moved(&clients[i]);
        frames += clients[i].count.frames;
        bad += clients[i].count.bad;
        frags += clients[i].frags;
        deaths += clients[i].deaths;
    }
    std::snprintf(out, static_cast<std::size_t>(size),
                  "total clients=%i connected=%i frames=%lld bad=%lld spawned=%i moved=%i frags=%lld deaths=%lld",
                  count, connected, frames, bad, spawned, moved, frags, deaths);
}

bool TC_Moved(const TestClient *cl) { return cl->farthest > TC_MOVED_DISTANCE; }

bool TC_AllGood(const TestClient *clients, int count) {
    // An empty list is not a success, so a run that started no clients does not pass.
    if (count <= 0)
        return false;
    for (int i = 0; i < count; i++)
        if (clients[i].state != TC_SPAWNED || clients[i].count.bad)
            return false;
    return true;
}
