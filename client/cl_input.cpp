// User commands and the move message: the movement and action buttons
// with their "+name" / "-name" commands, keyboard turning, the command of
// each frame and the move message that carries the last three.

#include <cmath>
#include <cstring>
#include <utility>

#include "client/cl_cin.h"
#include "client/client.h"
#include "client/keys.h"
#include "client/screen.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"

// Turns key presses into the command sent to the server each frame. Button commands run CL_KeyDown
// and CL_KeyUp, which record per button the keys holding it and the time held; CL_KeyState
// converts that time into a fraction of the frame and uses it up, so a movement button should have
// one reader per frame. CL_SendCmd drives the rest: CL_CreateCmd measures the frame, applies
// turning and movement, calls IN_Move and finishes with buttons, duration and packed angles. The
// command is stored in a ring indexed by the outgoing sequence, which the move message is then
// written from.
KeyButton in_strafe;
KeyButton in_speed;
KeyButton in_klook;
Cvar *cl_nodelta;

namespace {

KeyButton in_moveup, in_movedown, in_left, in_right, in_forward, in_back, in_lookup, in_lookdown, in_moveleft,
    in_moveright, in_attack, in_wattack, in_sattack, in_use, in_special;

constexpr int BUTTON_HELD = 1;
constexpr int BUTTON_IMPULSE_DOWN = 2;
constexpr int BUTTON_IMPULSE_UP = 4;

constexpr int BUTTON_ATTACK = 1;
constexpr int BUTTON_WATTACK = 2;
constexpr int BUTTON_SATTACK = 4;
constexpr int BUTTON_SPECIAL = 8;
constexpr int BUTTON_ANY = 0x80;

constexpr unsigned MAX_FRAME_MSEC = 200;
constexpr int MAX_COMMAND_MSEC = 250;
constexpr int LONG_COMMAND_MSEC = 100;   // what a longer one claims
constexpr int KEY_DOWN_GUESS_MSEC = 100;
constexpr int KEY_UP_GUESS_MSEC = 10;
constexpr float MAX_PITCH = 89.0f;

// CL_KeyState divides by this, so it starts at 1 and CL_CreateCmd keeps it from falling lower.
unsigned frame_msec = 1;
unsigned old_frame_time;
double msec_remainder;

bool Held(const KeyButton &b) { return (b.state & BUTTON_HELD) != 0; }

// A movement value into its int16 field: truncated, and held in range
// whatever the speed settings are.
std::int16_t CL_MoveValue(double v) {
    // The negated comparison also catches NaN, which fails every ordered test; casting NaN or an
    // out-of-range double to int would be undefined.
    if (!(v > -32768.0))
        return -32768;
    if (v > 32767.0)
        return 32767;
    return static_cast<std::int16_t>(static_cast<int>(v));
}

// The scaled share is added to what the field already holds, so opposite keys cancel: at speed
// 200, right held for a whole frame and left for half of it leave 200 - 100 = 100.
void CL_AddMove(std::int16_t *field, float speed, KeyButton *b, int sign) {
    *field = CL_MoveValue(static_cast<double>(*field) + sign * static_cast<double>(speed) * CL_KeyState(b));
}

float ServerPitchOffset() {
    float p = static_cast<float>(cl.frame.playerstate.move.delta_angles[0]) * (360.0f / 65536.0f);
    if (p > 180.0f)
        p -= 360.0f;
    return p;
}

// Each step is seconds times degrees per second times the fraction held: 0.02 s at 150 degrees per
// second with the key down throughout turns 3 degrees.
void CL_AdjustAngles() {
    float speed = cls.frametime;
    if (Held(in_speed))
        speed *= cl_anglespeedkey->value;
    // While strafe is held, left and right are not read here, so their time is still there when
    // CL_BaseMove turns it into sideways movement. The klook test below shares out forward and
    // back in the same way.
    if (!Held(in_strafe)) {
        cl.viewangles[1] -= speed * cl_yawspeed->value * CL_KeyState(&in_right);
        cl.viewangles[1] += speed * cl_yawspeed->value * CL_KeyState(&in_left);
    }
    if (Held(in_klook)) {
        cl.viewangles[0] -= speed * cl_pitchspeed->value * CL_KeyState(&in_forward);
        cl.viewangles[0] += speed * cl_pitchspeed->value * CL_KeyState(&in_back);
    }
    cl.viewangles[0] -= speed * cl_pitchspeed->value * CL_KeyState(&in_lookup);
    cl.viewangles[0] += speed * cl_pitchspeed->value * CL_KeyState(&in_lookdown);
}

void CL_BaseMove(UserCmd *cmd) {
    CL_AdjustAngles();
    std::memset(cmd, 0, sizeof *cmd);
    // Provisional whole degrees; CL_FinishMove overwrites them with packed angles once the pitch
    // is clamped.
    for (int i = 0; i < 3; i++)
        cmd->angles[i] = CL_MoveValue(cl.viewangles[i]);

    if (Held(in_strafe)) {
        CL_AddMove(&cmd->sidemove, cl_sidespeed->value, &in_right, 1);
        CL_AddMove(&cmd->sidemove, cl_sidespeed->value, &in_left, -1);
    }
    CL_AddMove(&cmd->sidemove, cl_sidespeed->value, &in_moveright, 1);
    CL_AddMove(&cmd->sidemove, cl_sidespeed->value, &in_moveleft, -1);
    CL_AddMove(&cmd->upmove, cl_upspeed->value, &in_moveup, 1);
    CL_AddMove(&cmd->upmove, cl_upspeed->value, &in_movedown, -1);
    if (!Held(in_klook)) {
        CL_AddMove(&cmd->forwardmove, cl_forwardspeed->value, &in_forward, 1);
        CL_AddMove(&cmd->forwardmove, cl_forwardspeed->value, &in_back, -1);
    }

    // Running unless +speed is held, or walking unless it is.
    if ((Held(in_speed) ? 1 : 0) != Zv_TruncToInt(cl_run->value)) {
        // cl_run is compared as an integer with 0 or 1, so a value of 2 or more differs from both
        // and doubles the movement whether or not +speed is held.
        cmd->forwardmove = static_cast<std::int16_t>(cmd->forwardmove * 2);
        cmd->sidemove = static_cast<std::int16_t>(cmd->sidemove * 2);
        cmd->upmove = static_cast<std::int16_t>(cmd->upmove * 2);
    }
}

void CL_ClampPitch() {
    // The limit applies to the sum of the local pitch and the server's offset, not to the local
    // pitch alone. With an offset of 10 and a pitch of 85 the sum is 95, so the pitch becomes 89 -
    // 10 = 79.
    const float p = ServerPitchOffset();
    float &pitch = cl.viewangles[0];
    if (pitch + p < -360.0f)
        pitch += 360.0f;
    if (pitch + p > 360.0f)
        pitch -= 360.0f;
    if (pitch + p > MAX_PITCH)
        pitch = MAX_PITCH - p;
    if (pitch + p < -MAX_PITCH)
        pitch = -MAX_PITCH - p;
}

void CL_FinishMove(UserCmd *cmd) {
    // A press shorter than a frame still fires once.
    struct Action {
        KeyButton *button;
        int bit;
    };
    const Action actions[] = {
        {&in_attack, BUTTON_ATTACK}, {&in_wattack, BUTTON_WATTACK}, {&in_sattack, BUTTON_SATTACK},
        {&in_special, BUTTON_SPECIAL}};
    for (const Action &a : actions) {
        if (a.button->state & (BUTTON_HELD | BUTTON_IMPULSE_DOWN))
            cmd->buttons |= a.bit;
        // Cleared once read, so a tap does not fire again in the next command; the held bit stays
        // for a key still down.
        a.button->state &= ~BUTTON_IMPULSE_DOWN;
    }
    if (key_any_down && cls.key_dest == KEY_GAME)
        cmd->buttons |= BUTTON_ANY;

    // The fraction of a millisecond cut off here is carried over, so the durations add up to real
    // time: two frames of 16.5 ms give 16 and then 17.
    msec_remainder += cls.frametime * 1000.0;
    int ms = static_cast<int>(msec_remainder);
    msec_remainder -= ms;
    // Keeps the value within the 8-bit msec field, which would wrap above 255.
    if (ms > MAX_COMMAND_MSEC)
        ms = LONG_COMMAND_MSEC;
    cmd->msec = static_cast<std::uint8_t>(ms);

    // Must come before the packing below, or the server would get an unclamped pitch.
    CL_ClampPitch();
    for (int i = 0; i < 3; i++)
        cmd->angles[i] = CL_AngleToShort(cl.viewangles[i]);
}

// The 36 button commands, two per button.
struct ButtonCommand {
    const char *down;
    const char *up;
    KeyButton *button;
};

#define CL_BUTTON(name, b)                                                                 \
    {"+" name, "-" name, &b}
const ButtonCommand button_commands[] = {
    CL_BUTTON("moveup", in_moveup),       CL_BUTTON("movedown", in_movedown), CL_BUTTON("left", in_left),
    CL_BUTTON("right", in_right),         CL_BUTTON("forward", in_forward),   CL_BUTTON("back", in_back),
    CL_BUTTON("lookup", in_lookup),       CL_BUTTON("lookdown", in_lookdown), CL_BUTTON("strafe", in_strafe),
    CL_BUTTON("moveleft", in_moveleft),   CL_BUTTON("moveright", in_moveright), CL_BUTTON("speed", in_speed),
    CL_BUTTON("attack", in_attack),       CL_BUTTON("wattack", in_wattack),   CL_BUTTON("sattack", in_sattack),
    CL_BUTTON("use", in_use),             CL_BUTTON("klook", in_klook),       CL_BUTTON("special", in_special),
};
#undef CL_BUTTON
// The index sequence in CL_InitInput uses the same 18; a button added to the table needs both
// numbers changed, or its commands are not registered.
static_assert(sizeof button_commands / sizeof button_commands[0] == 18);

// The handlers: one pair per button, each passing its record.
template <int N>
void CL_ButtonDown() {
    CL_KeyDown(button_commands[N].button);
}
template <int N>
void CL_ButtonUp() {
    CL_KeyUp(button_commands[N].button);
}

// Command handlers take no arguments, so each table index gets its own instantiated pair of
// functions; the fold registers them in table order.
template <int... N>
void CL_AddButtonCommands(std::integer_sequence<int, N...>) {
    ((Cmd_AddCommand(button_commands[N].down, CL_ButtonDown<N>), Cmd_AddCommand(button_commands[N].up, CL_ButtonUp<N>)),
     ...);
}

}  // namespace

void CL_KeyDown(KeyButton *b) {
    const char *c = Cmd_Argv(1);
    const int k = c[0] ? Zv_ParseInt(c) : -1;   // typed at the console: no key
    if (k == b->down[0] || k == b->down[1])
        return;   // key repeat
    // A slot holding 0 is free. Two slots let two keys share a button, which is released only when
    // both are up.
    if (!b->down[0]) {
        b->down[0] = k;
    } else if (!b->down[1]) {
        b->down[1] = k;
    } else {
        Com_Printf("Three keys down for a button!\n");
        return;
    }
    // A second key on a held button is noted above but must not restart the clock or raise a new
    // impulse.
    if (b->state & BUTTON_HELD)
        return;
    b->downtime = Zv_ParseInt(Cmd_Argv(2));
    // Without a time stamp the press is taken to have begun 100 ms before the current pump time.
    if (!b->downtime)
        b->downtime = sys_pump_time - KEY_DOWN_GUESS_MSEC;
    b->state |= BUTTON_HELD | BUTTON_IMPULSE_DOWN;
}

void CL_KeyUp(KeyButton *b) {
    const char *c = Cmd_Argv(1);
    if (!c[0]) {
        // From the console: released whatever holds it.
        b->down[0] = b->down[1] = 0;
        b->state = BUTTON_IMPULSE_UP;
        return;
    }
    const int k = Zv_ParseInt(c);
    if (b->down[0] == k)
        b->down[0] = 0;
    else if (b->down[1] == k)
        b->down[1] = 0;
    else
        return;
    if (b->down[0] || b->down[1])
        return;   // another key still holds it
    if (!(b->state & BUTTON_HELD))
        return;
    const int uptime = Zv_ParseInt(Cmd_Argv(2));
    // Adds only the time since downtime, which CL_KeyState moves forward at each read, so time
    // already reported is not counted twice.
    b->msec += uptime ? uptime - b->downtime : KEY_UP_GUESS_MSEC;
    b->state = (b->state & ~BUTTON_HELD) | BUTTON_IMPULSE_UP;
}

// Returns the share of the frame the button was down, from 0 to 1, and resets the count. A press
// at 1000 released at 1008 leaves msec at 8; in a 16 ms frame that gives 0.5. A key still down
// also adds the time since downtime, which then restarts at now.
float CL_KeyState(KeyButton *key) {
    key->state &= BUTTON_HELD;
    int held = key->msec;
    key->msec = 0;
    if (key->state) {
        held += sys_pump_time - key->downtime;
        key->downtime = sys_pump_time;
    }
    const float v = static_cast<float>(held) / static_cast<float>(static_cast<int>(frame_msec));
    if (v < 0.0f)
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

std::int16_t CL_AngleToShort(float degrees) {
    if (!std::isfinite(degrees))
        return 0;
    // Whole turns change nothing; reducing first keeps the product in range.
    const double units = std::fmod(static_cast<double>(degrees), 360.0) * (65536.0 / 360.0);
    // The mask wraps into 16 bits: 90 degrees gives 16384, while -90 gives -16384, masked to 49152
    // and stored as -16384 again.
    return static_cast<std::int16_t>(static_cast<int>(std::lround(units)) & 0xffff);
}

UserCmd CL_CreateCmd() {
    // Unsigned subtraction keeps the difference right when the millisecond counter wraps.
    frame_msec = static_cast<unsigned>(sys_pump_time) - old_frame_time;
    if (frame_msec < 1)
        frame_msec = 1;
    if (frame_msec > MAX_FRAME_MSEC)
        frame_msec = MAX_FRAME_MSEC;

    UserCmd cmd;
    // This order matters: CL_BaseMove zeroes the command, so IN_Move must follow it, and
    // CL_FinishMove comes last to clamp and pack whatever view angles the other two leave.
    CL_BaseMove(&cmd);
    IN_Move(&cmd);
    CL_FinishMove(&cmd);
    old_frame_time = static_cast<unsigned>(sys_pump_time);
    return cmd;
}

void IN_CenterView() {
    // Cancels the server's offset, so the pitch that results from the two is level.
    cl.viewangles[0] = -static_cast<float>(cl.frame.playerstate.move.delta_angles[0]) * (360.0f / 65536.0f);
}

void CL_InitInput() {
    Cmd_AddCommand("centerview", IN_CenterView);
    CL_AddButtonCommands(std::make_integer_sequence<int, 18>{});
    cl_nodelta = Cvar_Get("cl_nodelta", "0", 0);
}

void CL_SendCmd() {
    // The ring slot follows the sequence number of the packet about to go out, so cmds and
    // cmd_time can be looked up by sequence later.
    const int i = cls.netchan.outgoing_sequence & CMD_MASK;
    cl.cmd_time[i] = cls.realtime;
    cl.cmd = CL_CreateCmd();
    cl.cmds[i] = cl.cmd;

    if (cls.state == CA_DISCONNECTED || cls.state == CA_CONNECTING)
        return;
    if (cls.state == CA_CONNECTED) {
        // While loading no moves are sent; an empty transmit goes out only to carry waiting
        // reliable data or after a silence of CL_KEEPALIVE_MSEC.
        if (cls.netchan.message.cursize || Com_MsecDelta(sys_current_time, cls.netchan.last_sent) > CL_KEEPALIVE_MSEC)
            CL_Transmit(0, nullptr);
        return;
    }

    if (userinfo_modified) {
        userinfo_modified = false;
        CL_AddReliable(clc_userinfo, Cvar_Userinfo());
    }

    // Any button skips a cinematic that has run a second.
    if (cl.cmd.buttons && cl.cinematic.start_time > 0 && !cl.attractloop &&
        Com_MsecDelta(cls.realtime, cl.cinematic.start_time) > 1000) {
        CL_StopCinematic();
        CL_FinishCinematic();
        SCR_UpdateScreen();
        return;
    }

    byte data[CL_MOVE_MESSAGE_SIZE];
    SizeBuf buf;
    SZ_Init(&buf, data, sizeof data);
    // A complete update is requested, with -1 as the frame number, when there is no valid frame to
    // build a delta on, when deltas are turned off or while a demo waits to start.
    const bool complete = cl_nodelta->value != 0.0f || !cl.frame.valid || cls.demo_waiting;
    CL_WriteMoveMessage(&buf, cl.cmds, cls.netchan.outgoing_sequence, complete ? -1 : cl.frame.serverframe);
    CL_Transmit(buf.cursize, data);
}
