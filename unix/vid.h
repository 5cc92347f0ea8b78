// The client's video and input layer over SDL2: the main window and its
// events, the video modes, the GL window and context, mouse and joystick.
#pragma once

#include <cstdint>

#include "game/zv_state.h"

struct SDL_Window;
union SDL_Event;

// ---------------------------------------------------------------------------
// Window and video modes

struct VideoMode {
    const char *description;
    int width;
    int height;
    int mode;
};

// Modes 0..11 are fixed; the display's own sizes that are not among them
// follow from 12 on.
constexpr int VID_FIXED_MODES = 12;
constexpr int VID_MAX_MODES = 48;

// The main window's client area.
struct VideoSize {
    int width;
    int height;
};
extern VideoSize vid_size;

extern SDL_Window *vid_main_window;   // null while there is no window
extern bool vid_minimized;            // the main loop sleeps while set
extern bool vid_app_active;           // focused and not minimised
extern bool vid_renderer_active;
extern bool vid_restart_pending;
extern bool vid_alttab_disabled;

// The time stamp of the last event dispatched (SDL's millisecond clock, the
// one sys_pump_time reads): key events carry it.
extern int sys_last_message_time;
// That clock read at the end of every Sys_SendKeyEvents; button timing reads it.
extern int sys_pump_time;

void VID_Init();
void VID_CheckChanges();
void VID_Shutdown();
// False for a mode that does not exist (outputs untouched).
bool VID_GetModeInfo(int *width, int *height, int mode);
int VID_NumModes();
// One display mode as the display lists it.
struct DisplayMode {
    int width;
    int height;
    int bits;      // bits per pixel
    int refresh;   // Hz, 0 unknown
};
constexpr int VID_MAX_DISPLAY_MODES = 256;
// Takes the display's list (VID_Init reads it; tests give their own):
// fullscreen changes choose from it, and its sizes that are not modes
// 0..11 become modes 12.., in ascending order.
void VID_SetDisplayModes(const DisplayMode *modes, int count);
// The display mode a fullscreen change to width x height takes: bits 0 is
// any depth, frequency 0 or less any rate (the highest); null when the
// display has no such mode.
const DisplayMode *VID_FindDisplayMode(int width, int height, int bits, int frequency);
void VID_NewWindow(int width, int height);
void VID_Restart_f();
void VID_Front_f();
void VID_AppActivate(bool active, bool minimized);

// The window procedure: one event of the SDL queue. R_Init receives it and
// hands it on to the GL window layer.
void MainWndProc(const SDL_Event *event);
using WindowProcedure = void (*)(const SDL_Event *);

// Key translation. The parameter has the PC keyboard's scan code in bits
// 16..23 and its extended flag in bit 24; VID_KeyParam builds it from an
// SDL scan code (0 for keys the PC keyboard has no scan code for).
int VID_TranslateKey(std::uint32_t param);
std::uint32_t VID_KeyParam(int sdl_scancode);

// Dispatches every pending event; the quit event ends the program (Sys_Quit).
void Sys_SendKeyEvents();
// The main loop's pump: false when the quit event came (the caller quits).
bool Sys_PumpMessages();
// A copy of the clipboard's text (Zv_malloc, the caller frees it), or null.
char *Sys_GetClipboardData();
// Shows the main window restored and raises it.
void Sys_AppActivate();
// Whether the program's command line holds "+set name value" with this
// value last for the name: the user's own choice.
bool Sys_CommandLineSets(const char *name, const char *value);

// ---------------------------------------------------------------------------
// GL window and context

enum SetModeResult : std::int32_t {
    SETMODE_OK = 0,
    SETMODE_FULLSCREEN_FAILED = 1,   // set windowed instead
    SETMODE_INVALID = 2,             // invalid mode, or no window
};

bool GLimp_Init(void *instance, WindowProcedure window_procedure);
SetModeResult GLimp_SetMode(int *width, int *height, int mode, bool fullscreen);
void GLimp_Shutdown();
void GLimp_UpdateGammaRamp();
void GLimp_BeginFrame(float camera_separation);
void GLimp_EndFrame();
void GLimp_AppActivate(bool active);
// The context layer's own extensions, searched beside the driver's string:
// "WGL_EXT_swap_control" when SDL can set the swap interval, else "".
const char *GLimp_ContextExtensions();
// The gamma ramp for a gamma and overbright bits: 256 entries, the same for
// red, green and blue (the shift is kept to 0..8, a gamma that is no
// finite number is taken as 1).
void GLimp_BuildGammaRamp(float gamma, float overbright_bits, std::uint16_t ramp[256]);

// ---------------------------------------------------------------------------
// Mouse and joystick

void IN_Init();
void IN_Shutdown();
void IN_Frame();
void IN_Commands();
void IN_Move(UserCmd *cmd);
// Button state bits: 1 left, 2 right, 4 middle.
void IN_MouseEvent(int state);
// Relative motion of one event; IN_Move takes the sum of a frame's events.
void IN_MouseMotionEvent(int dx, int dy);
void IN_Activate(bool active);

// One joystick poll: axes X Y Z R U V in 0..65535 (32768 at rest), button
// bits, the hat in hundredths of a degree clockwise from forward (65535
// centred).
struct JoyPoll {
    std::uint32_t axes[6];
    std::uint32_t buttons;
    std::uint32_t pov;
};

// Where joystick polls come from. Null is the first SDL joystick; tests put
// a device of their own here before IN_Init.
struct JoySource {
    int buttons;    // 0..32
    bool has_hat;
    bool (*poll)(JoyPoll *out);   // false: the poll failed
};
void IN_SetJoySource(const JoySource *source);
