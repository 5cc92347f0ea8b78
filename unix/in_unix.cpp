// Mouse and joystick: buttons and the hat become key events, motion is
// added to the view angles and the user command being built. The mouse is
// read as SDL's relative motion, summed over a frame's events, or (with
// "in_dinput" 0) by keeping the cursor at the window's centre.

#include <SDL.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "client/cl_ui.h"
#include "client/client.h"
#include "client/keys.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

namespace {

constexpr int PITCH = 0;
constexpr int YAW = 1;

// Input cvars of this layer.
Cvar *m_filter;
Cvar *in_mouse;
Cvar *in_joystick;
Cvar *joy_name;
Cvar *joy_advanced;
Cvar *joy_advaxis[6];
Cvar *joy_forwardthreshold;
Cvar *joy_sidethreshold;
Cvar *joy_upthreshold;
Cvar *joy_pitchthreshold;
Cvar *joy_yawthreshold;
Cvar *joy_forwardsensitivity;
Cvar *joy_sidesensitivity;
Cvar *joy_upsensitivity;
Cvar *joy_yawsensitivity;
Cvar *joy_pitchsensitivity;
Cvar *in_initmouse;
Cvar *in_dinput;
Cvar *in_initjoy;

// The client's look and speed settings, read here (its own cvars).
struct ClientSettings {
    Cvar *cl_freelook;
    Cvar *lookspring;
    Cvar *lookstrafe;
    Cvar *sensitivity;
    Cvar *m_pitch;
    Cvar *m_yaw;
    Cvar *m_forward;
    Cvar *m_side;
    Cvar *cl_run;
    Cvar *cl_forwardspeed;
    Cvar *cl_sidespeed;
    Cvar *cl_upspeed;
    Cvar *cl_yawspeed;
    Cvar *cl_pitchspeed;
};
// IN_Init fills these pointers, and the movement code dereferences them without a test. The entry
// points guard themselves with mouse.started and joy.available, which are set after the cvars
// exist.
ClientSettings client;

// IN_Shutdown clears the whole struct, so after a restart the mouse has no held buttons, no motion
// history and no pending sum.
struct MouseState {
    bool started;
    bool relative;    // SDL's relative motion, else the centred cursor
    // This is what the grab and release functions go by, not a query of SDL. IN_Activate sets it
    // to the opposite of the wanted state to force the next call through.
    bool grabbed;
    bool active;      // as IN_Activate was told
    int center_x;     // window coordinates of the centre (centred cursor)
    int center_y;
    int num_buttons;
    int old_buttons;
    int old_x;        // raw motion of the previous frame, for m_filter
    int old_y;
    int sum_x;        // relative motion of this frame's events so far
    int sum_y;
};
MouseState mouse;
bool in_mlooking;

// These numbers are what a user writes into the low four bits of a joy_advaxis cvar, so
// renumbering them would change the meaning of existing settings.
enum JoyAxisMap {
    JOY_AXIS_NONE = 0,
    JOY_AXIS_FORWARD = 1,
    JOY_AXIS_LOOK = 2,
    JOY_AXIS_SIDE = 3,
    JOY_AXIS_TURN = 4,
    JOY_AXIS_UP = 5,
};
constexpr int JOY_MAX_AXES = 6;
// Buttons are kept one per bit in a 32-bit mask, so a larger limit would make the shift 1u << i
// undefined.
constexpr int JOY_MAX_BUTTONS = 32;
constexpr std::uint32_t JOY_POV_CENTERED = 65535;

struct JoyState {
    bool available;
    SDL_Joystick *device;     // null with a stand-in source
    int num_buttons;
    bool has_hat;
    std::uint32_t old_buttons;
    std::uint32_t old_pov;    // 4 bits: forward, right, back, left
    int axis_map[JOY_MAX_AXES];
    bool axis_relative[JOY_MAX_AXES];
    // Cleared at start-up so that IN_JoyMove builds the axis map on first use, with the cvar
    // values of that moment.
    bool map_built;
    // The last reading that succeeded. IN_JoyMove refreshes it, and IN_Commands takes its buttons
    // and hat from it without polling again.
    JoyPoll last;
};
JoyState joy;
// When null, SDL is read; otherwise this source supplies the capabilities and the readings, and no
// SDL joystick is opened.
const JoySource *joy_source;

// A huge motion must not overflow the sum.
constexpr int MOUSE_SUM_LIMIT = 1 << 20;

// Float to int, truncated toward zero and kept in range (NaN gives 0).
int IN_TruncInt(float v) {
    // Written as a negated comparison so that NaN, which fails every ordering test, lands here
    // too. The bound 2147483520 is the largest float below 2^31, so a value that reaches the cast
    // always fits an int.
    if (!(v > -2147483520.0f)) return v != v ? 0 : -2147483647 - 1;
    if (v >= 2147483520.0f) return 2147483647;
    return static_cast<int>(v);
}

// Command fields are 16-bit: truncate toward zero and clamp.
std::int16_t IN_ClampShort(float v) {
    // Casting NaN or an out-of-range float to an integer is undefined, so these tests must come
    // before the cast. For example, 40000 gives 32767 and -1.9 gives -1.
    if (v != v) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<std::int16_t>(v);
}

// The addition is done in 64 bits, so even an extreme delta cannot overflow before the clamp. With
// sum 1048570 and delta 10 the result is 1048576, the limit.
int IN_AddClamped(int sum, int delta) {
    long long s = static_cast<long long>(sum) + delta;
    if (s > MOUSE_SUM_LIMIT) s = MOUSE_SUM_LIMIT;
    if (s < -MOUSE_SUM_LIMIT) s = -MOUSE_SUM_LIMIT;
    return static_cast<int>(s);
}

bool IN_VideoUp() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

void IN_MLookDown() {
    in_mlooking = true;
}

// The view is recentred only when free look is off and lookspring is on; with free look the mouse
// still controls pitch after the key is let go.
void IN_MLookUp() {
    in_mlooking = false;
    if (client.cl_freelook->value == 0.0f && client.lookspring->value != 0.0f) IN_CenterView();
}

// ---------------------------------------------------------------------------
// Mouse

void IN_StartupMouse() {
    // Leaving mouse.started false is enough to switch the mouse off: the frame, button, motion and
    // move functions all test it first.
    if (in_initmouse->value == 0.0f) return;
    // The reading method is chosen here once. A later change of in_dinput takes effect only when
    // start-up runs again, as with in_restart.
    mouse.relative = false;
    if (in_dinput->value != 0.0f) {
        // SDL's relative motion needs the video system
        mouse.relative = IN_VideoUp();
        if (!mouse.relative) Com_Printf("Couldn't open DI mouse device\n");
    }
    if (mouse.relative) Com_Printf("DirectInput initialized\n");
    else Com_Printf("DirectInput not initialized, using standart input\n");
    mouse.started = true;
    mouse.num_buttons = 3;
}

// IN_Frame calls this on every active frame, so the grabbed test keeps the SDL calls to the first
// one. Turning in_mouse off clears the flag, which stops IN_Move from reading the mouse.
void IN_GrabMouse() {
    if (in_mouse->value == 0.0f) {
        mouse.grabbed = false;
        return;
    }
    if (mouse.grabbed) return;
    // Set before the window test, so that in relative mode motion events are summed even when
    // there is no window to grab.
    mouse.grabbed = true;
    mouse.sum_x = mouse.sum_y = 0;   // nothing from before the grab
    if (!IN_VideoUp() || !vid_main_window) return;
    if (mouse.relative) {
        if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0) Com_Printf("Couldn't set DI coop level\n");
        return;
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(vid_main_window, &w, &h);
    mouse.center_x = w / 2;
    mouse.center_y = h / 2;
    // Motion is measured as the distance from the centre, so the cursor has to start there or the
    // first frame would see a jump. A 1280 by 720 window gives 640, 360.
    SDL_WarpMouseInWindow(vid_main_window, mouse.center_x, mouse.center_y);
    SDL_SetWindowGrab(vid_main_window, SDL_TRUE);
    SDL_ShowCursor(SDL_DISABLE);
}

// Undoes whichever of the two grab methods is in use. The flag is cleared even when video is
// already down, since there is then no SDL state left to restore.
void IN_ReleaseMouse() {
    if (!mouse.started || !mouse.grabbed) return;
    mouse.grabbed = false;
    if (!IN_VideoUp()) return;
    if (mouse.relative) {
        SDL_SetRelativeMouseMode(SDL_FALSE);
        return;
    }
    if (vid_main_window) SDL_SetWindowGrab(vid_main_window, SDL_FALSE);
    SDL_ShowCursor(SDL_ENABLE);
}

void IN_MouseMove(UserCmd *cmd) {
    int mx, my;
    if (mouse.relative) {
        mx = mouse.sum_x;
        my = mouse.sum_y;
        // Taken and cleared before the menu test, so motion made in a menu is not left over to
        // turn the view when the menu closes.
        mouse.sum_x = mouse.sum_y = 0;
    } else {
        // While the pointer is over another window its position says nothing about the distance
        // from this window's centre, so the frame adds no motion.
        if (!IN_VideoUp() || !vid_main_window || SDL_GetMouseFocus() != vid_main_window) return;
        int x, y;
        SDL_GetMouseState(&x, &y);
        mx = x - mouse.center_x;
        my = y - mouse.center_y;
        // Putting the cursor back makes the next frame's offset start from zero again and keeps it
        // from running into the window's edge.
        if (mx != 0 || my != 0) SDL_WarpMouseInWindow(vid_main_window, mouse.center_x, mouse.center_y);
    }

    if (cls.key_dest == KEY_MENU) {
        CL_UIModule_MouseMove(mx, my);
        return;
    }

    float x, y;
    // Averages this frame with the previous one and truncates toward zero: 5 after 2 gives 3.5,
    // then 3, and -5 after -2 gives -3.
    if (m_filter->value != 0.0f) {
        x = static_cast<float>(IN_TruncInt((static_cast<float>(mx) + static_cast<float>(mouse.old_x)) * 0.5f));
        y = static_cast<float>(IN_TruncInt((static_cast<float>(my) + static_cast<float>(mouse.old_y)) * 0.5f));
    } else {
        x = static_cast<float>(mx);
        y = static_cast<float>(my);
    }
    // The unfiltered motion is stored, so one movement affects exactly two frames. Storing the
    // average would let it trail on through later ones.
    mouse.old_x = mx;
    mouse.old_y = my;

    // Scaled motion is cut to whole units before the yaw and pitch factors apply. A motion of 3 at
    // sensitivity 2.5 is 7.5, then 7, and with m_yaw 0.022 it turns the view by 0.154.
    x = static_cast<float>(IN_TruncInt(x * client.sensitivity->value));
    y = static_cast<float>(IN_TruncInt(y * client.sensitivity->value));

    // Bit 0 of a button's state is the held flag. Strafe sends sideways motion to sidemove and
    // also overrides looking, so vertical motion then becomes forwardmove.
    const bool strafe = (in_strafe.state & 1) != 0;
    if (strafe || (client.lookstrafe->value != 0.0f && in_mlooking))
        cmd->sidemove = IN_ClampShort(static_cast<float>(cmd->sidemove) + x * client.m_side->value);
    else
        cl.viewangles[YAW] -= x * client.m_yaw->value;

    // Window y grows downward, so pushing the mouse away gives a negative y. Subtracting it makes
    // that a forward move: y of -10 with m_forward 1 adds 10.
    if ((in_mlooking || client.cl_freelook->value != 0.0f) && !strafe)
        cl.viewangles[PITCH] += y * client.m_pitch->value;
    else
        cmd->forwardmove = IN_ClampShort(static_cast<float>(cmd->forwardmove) - y * client.m_forward->value);
}

// ---------------------------------------------------------------------------
// Joystick

bool IN_PollSDLJoystick(JoyPoll *out) {
    // An unplugged stick makes the poll fail, and IN_ReadJoystick then keeps the previous reading.
    if (!joy.device || !SDL_JoystickGetAttached(joy.device)) return false;
    SDL_JoystickUpdate();
    const int axes = SDL_JoystickNumAxes(joy.device);
    // SDL's signed range of -32768 to 32767 is shifted to 0 to 65535, the form JoyPoll uses. Axes
    // the device lacks read as 32768, the middle, so they never pass a threshold above zero.
    for (int i = 0; i < JOY_MAX_AXES; i++)
        out->axes[i] = i < axes ? static_cast<std::uint32_t>(SDL_JoystickGetAxis(joy.device, i) + 32768) : 32768u;
    out->buttons = 0;
    for (int i = 0; i < joy.num_buttons; i++)
        if (SDL_JoystickGetButton(joy.device, i)) out->buttons |= 1u << i;
    // Hat positions are given in hundredths of a degree, clockwise from up, so right is 9000. The
    // centred value stays in place for a device with no hat.
    out->pov = JOY_POV_CENTERED;
    if (joy.has_hat) {
        switch (SDL_JoystickGetHat(joy.device, 0)) {
        case SDL_HAT_UP: out->pov = 0; break;
        case SDL_HAT_RIGHTUP: out->pov = 4500; break;
        case SDL_HAT_RIGHT: out->pov = 9000; break;
        case SDL_HAT_RIGHTDOWN: out->pov = 13500; break;
        case SDL_HAT_DOWN: out->pov = 18000; break;
        case SDL_HAT_LEFTDOWN: out->pov = 22500; break;
        case SDL_HAT_LEFT: out->pov = 27000; break;
        case SDL_HAT_LEFTUP: out->pov = 31500; break;
        default: break;
        }
    }
    return true;
}

bool IN_ReadJoystick() {
    // Polled into a local so that a failed poll cannot leave joy.last half written.
    JoyPoll poll{};
    const bool ok = joy_source ? joy_source->poll(&poll) : IN_PollSDLJoystick(&poll);
    if (ok) joy.last = poll;
    return ok;
}

void IN_StartupJoystick() {
    joy.available = false;
    if (in_initjoy->value == 0.0f) return;

    int buttons;
    bool hat;
    if (joy_source) {
        buttons = joy_source->buttons;
        hat = joy_source->has_hat;
    } else {
        // From here on, each early return must quit the subsystem again to balance this call. On
        // success IN_ShutdownJoystick does it, using the open device as the sign that it is owed.
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
        const int count = SDL_NumJoysticks();
        if (count <= 0) {
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
            return;
        }
        // The first device that opens is used. The loop relies on joy.device being null at entry,
        // which IN_ShutdownJoystick ensures before a restart.
        for (int id = 0; id < count && !joy.device; id++) joy.device = SDL_JoystickOpen(id);
        if (!joy.device) {
            Com_Printf("joystick not found -- no valid joysticks (%x)\n", static_cast<unsigned>(count));
            Com_DPrintf("%s\n", SDL_GetError());
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
            return;
        }
        buttons = SDL_JoystickNumButtons(joy.device);
        const int hats = SDL_JoystickNumHats(joy.device);
        if (buttons < 0 || hats < 0) {
            Com_Printf("joystick not found -- invalid joystick capabilities (%x)\n", 0u);
            Com_DPrintf("%s\n", SDL_GetError());
            SDL_JoystickClose(joy.device);
            joy.device = nullptr;
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
            return;
        }
        hat = hats > 0;
    }

    joy.num_buttons = buttons < 0 ? 0 : buttons > JOY_MAX_BUTTONS ? JOY_MAX_BUTTONS : buttons;
    joy.has_hat = hat;
    joy.old_buttons = 0;
    joy.old_pov = 0;
    // A neutral reading with centred axes and no buttons, because IN_Commands may look at it
    // before the first successful poll.
    joy.last = JoyPoll{{32768, 32768, 32768, 32768, 32768, 32768}, 0, JOY_POV_CENTERED};
    joy.available = true;
    joy.map_built = false;
    Com_Printf("joystick detected\n");
}

void IN_ShutdownJoystick() {
    joy.available = false;
    if (joy.device) {
        SDL_JoystickClose(joy.device);
        joy.device = nullptr;
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
}

// Runs as a console command and also from IN_JoyMove when no map has been built. Changed
// joy_advaxis or joy_advanced values reach the map only through this function.
void Joy_AdvancedUpdate_f() {
    for (int i = 0; i < JOY_MAX_AXES; i++) {
        joy.axis_map[i] = JOY_AXIS_NONE;
        joy.axis_relative[i] = false;
    }
    if (joy_advanced->value == 0.0f) {
        // In the plain mode the first axis turns, the second moves forward and back, and the
        // remaining four are ignored.
        joy.axis_map[0] = JOY_AXIS_TURN;
        joy.axis_map[1] = JOY_AXIS_FORWARD;
    } else {
        if (std::strcmp(joy_name->string, "joystick") != 0) Com_Printf("\n%s configured\n\n", joy_name->string);
        for (int i = 0; i < JOY_MAX_AXES; i++) {
            // The low four bits choose the action and bit 16 marks the axis as relative. For
            // example, 65540 is 0x10004: action 4, turn, relative. Values 6 to 15 match no case in
            // IN_JoyMove and do nothing.
            const unsigned bits = static_cast<unsigned>(IN_TruncInt(joy_advaxis[i]->value));
            joy.axis_map[i] = static_cast<int>(bits & 0x0F);
            joy.axis_relative[i] = (bits & 0x10000) != 0;
        }
    }
    joy.map_built = true;
}

void IN_JoyMove(UserCmd *cmd) {
    if (!joy.available || in_joystick->value == 0.0f) return;
    if (!IN_ReadJoystick()) return;
    if (!joy.map_built) Joy_AdvancedUpdate_f();

    const bool speed_held = (in_speed.state & 1) != 0;
    // The speed key inverts cl_run through the exclusive or: with cl_run 1 the factor is 2 until
    // the key is held, and with cl_run 0 it is 2 only while it is held.
    const float speed = ((speed_held ? 1 : 0) ^ IN_TruncInt(client.cl_run->value)) != 0 ? 2.0f : 1.0f;
    // Turning by a held stick is a rate, so it is multiplied by the frame time to be independent
    // of the frame rate. Movement fields hold a speed and use the plain factor.
    const float aspeed = speed * cls.frametime;
    const bool strafe = (in_strafe.state & 1) != 0;

    for (int i = 0; i < JOY_MAX_AXES; i++) {
        // Maps 0 to 65535 onto -1 to just under 1, with 49152 giving 0.5. Thresholds are compared
        // with the magnitude but not subtracted, so an axis leaving its dead zone starts at its
        // full value.
        const float v = (static_cast<float>(joy.last.axes[i]) - 32768.0f) / 32768.0f;
        const float mag = std::fabs(v);
        const bool relative = joy.axis_relative[i];
        switch (joy.axis_map[i]) {
        case JOY_AXIS_FORWARD:
            // In the plain mode there is no separate look axis, so the forward axis changes pitch
            // while +mlook is held. A negative m_pitch, the inverted mouse, flips the stick as
            // well.
            if (joy_advanced->value == 0.0f && in_mlooking) {
                if (mag > joy_pitchthreshold->value) {
                    const float d = v * joy_pitchsensitivity->value * aspeed * client.cl_pitchspeed->value;
                    if (client.m_pitch->value < 0.0f) cl.viewangles[PITCH] -= d;
                    else cl.viewangles[PITCH] += d;
                }
            } else if (mag > joy_forwardthreshold->value) {
                // The default sensitivity of -1 turns a stick pushed away, which reads negative,
                // into forward motion: -0.5 * -1 * 2 * 200 adds 200.
                cmd->forwardmove = IN_ClampShort(static_cast<float>(cmd->forwardmove) +
                                                 v * joy_forwardsensitivity->value * speed * client.cl_forwardspeed->value);
            }
            break;
        case JOY_AXIS_LOOK:
            if (in_mlooking && mag > joy_pitchthreshold->value) {
                // A relative axis gives a displacement, so frame time is left out: 0.25 at
                // sensitivity 1 and factor 1 adds 45 at once. An absolute axis with frametime 0.01
                // and cl_pitchspeed 150 adds 0.375.
                if (relative) cl.viewangles[PITCH] += v * joy_pitchsensitivity->value * speed * 180.0f;
                else cl.viewangles[PITCH] += v * joy_pitchsensitivity->value * aspeed * client.cl_pitchspeed->value;
            }
            break;
        case JOY_AXIS_SIDE:
            if (mag > joy_sidethreshold->value)
                cmd->sidemove = IN_ClampShort(static_cast<float>(cmd->sidemove) +
                                              v * joy_sidesensitivity->value * speed * client.cl_sidespeed->value);
            break;
        case JOY_AXIS_TURN:
            // Follows the same strafe rule as the mouse, and then uses the side threshold and
            // sensitivity in place of the yaw ones.
            if (strafe || (client.lookstrafe->value != 0.0f && in_mlooking)) {
                if (mag > joy_sidethreshold->value)
                    cmd->sidemove = IN_ClampShort(static_cast<float>(cmd->sidemove) -
                                                  v * joy_sidesensitivity->value * speed * client.cl_sidespeed->value);
            } else if (mag > joy_yawthreshold->value) {
                if (relative) cl.viewangles[YAW] += v * joy_yawsensitivity->value * speed * 180.0f;
                else cl.viewangles[YAW] += v * joy_yawsensitivity->value * aspeed * client.cl_yawspeed->value;
            }
            break;
        case JOY_AXIS_UP:
            if (mag > joy_upthreshold->value)
                cmd->upmove = IN_ClampShort(static_cast<float>(cmd->upmove) +
                                            v * joy_upsensitivity->value * speed * client.cl_upspeed->value);
            break;
        default: break;
        }
    }
}

// The hat's four exact directions as bits: forward, right, back, left.
std::uint32_t IN_PovBits(std::uint32_t pov) {
    // Diagonals give no bits, just like the centred value. When the hat rolls from 0 to 4500,
    // IN_Commands therefore sees the forward bit drop and sends a key release.
    switch (pov) {
    case 0: return 1;
    case 9000: return 2;
    case 18000: return 4;
    case 27000: return 8;
    default: return 0;
    }
}

Cvar *IN_ClientCvar(const char *name, const char *value) {
    // registered by the client's settings before IN_Init; created here only
    // when this layer runs without them
    return Cvar_Get(name, value, 0);
}

bool in_commands_added;   // by IN_Init, since the last IN_Shutdown

// Shutdown has to come first: it closes the joystick and takes the commands out before IN_Init
// opens and registers them again.
void IN_Restart_f() {
    IN_Shutdown();
    IN_Init();
}

}  // namespace

// ---------------------------------------------------------------------------

void IN_SetJoySource(const JoySource *source) {
    // Only the pointer is kept, so the source must outlive its use. Set it before IN_Init, because
    // start-up copies the button count and hat flag from it.
    joy_source = source;
}

void IN_Init() {
    Com_Printf("\n------- input initialization -------\n");

    m_filter = Cvar_Get("m_filter", "0", 0);
    in_mouse = Cvar_Get("in_mouse", "1", CVAR_ARCHIVE);
    in_joystick = Cvar_Get("in_joystick", "0", CVAR_ARCHIVE);
    joy_name = Cvar_Get("joy_name", "joystick", 0);
    joy_advanced = Cvar_Get("joy_advanced", "0", 0);
    static const char *const axis_names[JOY_MAX_AXES] = {"joy_advaxisx", "joy_advaxisy", "joy_advaxisz",
                                                         "joy_advaxisr", "joy_advaxisu", "joy_advaxisv"};
    for (int i = 0; i < JOY_MAX_AXES; i++) joy_advaxis[i] = Cvar_Get(axis_names[i], "0", 0);
    joy_forwardthreshold = Cvar_Get("joy_forwardthreshold", "0.15", 0);
    joy_sidethreshold = Cvar_Get("joy_sidethreshold", "0.15", 0);
    joy_upthreshold = Cvar_Get("joy_upthreshold", "0.15", 0);
    joy_pitchthreshold = Cvar_Get("joy_pitchthreshold", "0.15", 0);
    joy_yawthreshold = Cvar_Get("joy_yawthreshold", "0.15", 0);
    joy_forwardsensitivity = Cvar_Get("joy_forwardsensitivity", "-1", 0);
    joy_sidesensitivity = Cvar_Get("joy_sidesensitivity", "-1", 0);
    joy_upsensitivity = Cvar_Get("joy_upsensitivity", "-1", 0);
    joy_yawsensitivity = Cvar_Get("joy_yawsensitivity", "-1", 0);
    joy_pitchsensitivity = Cvar_Get("joy_pitchsensitivity", "1", 0);
    Cvar_Get("v_centermove", "0.15", 0);
    Cvar_Get("v_centerspeed", "500", 0);
    in_initmouse = Cvar_Get("in_initmouse", "1", CVAR_NOSET);
    in_dinput = Cvar_Get("in_dinput", "1", CVAR_ARCHIVE);
    in_initjoy = Cvar_Get("in_initjoy", "1", CVAR_NOSET);

    client.cl_freelook = IN_ClientCvar("cl_freelook", "1");
    client.lookspring = IN_ClientCvar("lookspring", "0");
    client.lookstrafe = IN_ClientCvar("lookstrafe", "0");
    client.sensitivity = IN_ClientCvar("sensitivity", "3");
    client.m_pitch = IN_ClientCvar("m_pitch", "0.022");
    client.m_yaw = IN_ClientCvar("m_yaw", "0.022");
    client.m_forward = IN_ClientCvar("m_forward", "1");
    client.m_side = IN_ClientCvar("m_side", "1");
    client.cl_run = IN_ClientCvar("cl_run", "1");
    client.cl_forwardspeed = IN_ClientCvar("cl_forwardspeed", "200");
    client.cl_sidespeed = IN_ClientCvar("cl_sidespeed", "200");
    client.cl_upspeed = IN_ClientCvar("cl_upspeed", "200");
    client.cl_yawspeed = IN_ClientCvar("cl_yawspeed", "140");
    client.cl_pitchspeed = IN_ClientCvar("cl_pitchspeed", "150");

    Cmd_AddCommand("+mlook", IN_MLookDown);
    Cmd_AddCommand("-mlook", IN_MLookUp);
    Cmd_AddCommand("joy_advancedupdate", Joy_AdvancedUpdate_f);
    Cmd_AddCommand("in_restart", IN_Restart_f);
    in_commands_added = true;

    // Device start-up comes after the registrations because it reads in_initmouse, in_dinput and
    // in_initjoy through the pointers set above.
    IN_StartupMouse();
    IN_StartupJoystick();
    Com_Printf("------------------------------------\n");
}

void IN_Shutdown() {
    // The release needs the started, grabbed and relative flags, so it must run before the struct
    // is cleared, or the cursor would stay captured.
    IN_ReleaseMouse();
    mouse = MouseState{};
    IN_ShutdownJoystick();
    // A dedicated server shuts input down without ever starting it.
    if (!in_commands_added)
        return;
    in_commands_added = false;
    Cmd_RemoveCommand("+mlook");
    Cmd_RemoveCommand("-mlook");
    Cmd_RemoveCommand("joy_advancedupdate");
    Cmd_RemoveCommand("in_restart");
}

// Makes no SDL calls itself; it records the wish, and IN_Frame carries it out through the grab and
// release functions.
void IN_Activate(bool active) {
    mouse.active = active;
    // the next frame grabs afresh, or releases for certain
    mouse.grabbed = !active;
}

void IN_Frame() {
    if (!mouse.started) return;
    if (mouse.active) IN_GrabMouse();
    else IN_ReleaseMouse();
}

// Takes the full button mask and reports just the changes. With 1 held before and 5 now, only bit
// 2 differs, so one press of K_MOUSE1 + 2 is sent.
void IN_MouseEvent(int state) {
    if (!mouse.started) return;
    for (int i = 0; i < mouse.num_buttons; i++) {
        const int bit = 1 << i;
        if ((state & bit) != (mouse.old_buttons & bit))
            Key_Event(K_MOUSE1 + i, (state & bit) ? 1 : 0, static_cast<unsigned>(sys_last_message_time));
    }
    mouse.old_buttons = state;
}

void IN_MouseMotionEvent(int dx, int dy) {
    // Motion that arrives while the mouse is released is dropped, and in centred-cursor mode the
    // position is read directly instead.
    if (!mouse.started || !mouse.relative || !mouse.grabbed) return;
    mouse.sum_x = IN_AddClamped(mouse.sum_x, dx);
    mouse.sum_y = IN_AddClamped(mouse.sum_y, dy);
}

// Adds to the command rather than overwriting it, mouse first, so both devices can contribute in
// one frame. The joystick is skipped while the application is inactive.
void IN_Move(UserCmd *cmd) {
    if (mouse.started && mouse.grabbed) IN_MouseMove(cmd);
    if (vid_app_active) IN_JoyMove(cmd);
}

void IN_Commands() {
    if (!joy.available) return;
    const std::uint32_t buttons = joy.last.buttons;
    for (int i = 0; i < joy.num_buttons; i++) {
        const std::uint32_t bit = 1u << i;
        if ((buttons & bit) == (joy.old_buttons & bit)) continue;
        // The first four buttons are joystick keys and later ones are auxiliary keys, with the
        // index not restarted: button 3 is K_JOY1 + 3 and button 4 is K_AUX1 + 4.
        const int key = i < 4 ? K_JOY1 + i : K_AUX1 + i;
        Key_Event(key, (buttons & bit) ? 1 : 0, 0);
    }
    joy.old_buttons = buttons;

    if (joy.has_hat) {
        const std::uint32_t pov = IN_PovBits(joy.last.pov);
        // Each direction acts as a key of its own. Moving from forward to right changes the bits
        // from 1 to 2, which releases K_AUX29 and then presses K_AUX29 + 1.
        for (int b = 0; b < 4; b++) {
            const std::uint32_t bit = 1u << b;
            if ((pov & bit) != (joy.old_pov & bit)) Key_Event(K_AUX29 + b, (pov & bit) ? 1 : 0, 0);
        }
        joy.old_pov = pov;
    }
}
