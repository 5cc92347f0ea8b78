// The client's video layer: SDL's events turned into key, mouse and
// activation events, the video modes, and the renderer's start, restart
// and shutdown.

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/keys.h"
#include "client/snd.h"
#include "ref_gl/ref_gl.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

// Joins SDL's event queue and window to the engine's input, sound and renderer. The pump stamps
// each event's time and hands it to MainWndProc, which sends it on as key numbers, button masks or
// activation changes. Video settings go the other way: cvars and console commands only set flags,
// and VID_CheckChanges later acts on them, restarting the renderer or moving the window. VID_Init
// must run first, because it fetches the cvars, starts SDL's video and fills the mode lists before
// the first VID_CheckChanges starts the renderer.
VideoSize vid_size;
SDL_Window *vid_main_window;
bool vid_minimized;
// True only with the focus and not minimised; VID_AppActivate derives it from both.
bool vid_app_active;
bool vid_renderer_active;
// A request, not an action: VID_Restart_f and VID_Init set it and VID_CheckChanges serves it.
bool vid_restart_pending;
// The state wanted for the keyboard grab. It changes even while there is no window, so it can be
// true with nothing grabbed yet.
bool vid_alttab_disabled;
// SDL's millisecond timestamp of the event being handled; the key handlers pass it on as the time
// of the press or release.
int sys_last_message_time;
// SDL_GetTicks after the last Sys_SendKeyEvents, on the same clock as the event timestamps.
int sys_pump_time;

namespace {

Cvar *vid_xpos;
Cvar *vid_ypos;
Cvar *vid_fullscreen;
Cvar *win_noalttab;

constexpr int VID_MODE_TEXT = 32;
constexpr int VID_MAX_SIZE = 16384;   // larger display sizes are junk

// The index is the mode number that callers use, so the fixed rows must stay in place.
// VID_SetDisplayModes writes the display's other sizes behind them.
VideoMode vid_modes[VID_MAX_MODES] = {
    {"Mode 0: 320x240", 320, 240, 0},       {"Mode 1: 400x300", 400, 300, 1},
    {"Mode 2: 512x384", 512, 384, 2},       {"Mode 3: 640x480", 640, 480, 3},
    {"Mode 4: 800x600", 800, 600, 4},       {"Mode 5: 960x720", 960, 720, 5},
    {"Mode 6: 1024x768", 1024, 768, 6},     {"Mode 7: 1152x864", 1152, 864, 7},
    {"Mode 8: 1280x960", 1280, 960, 8},     {"Mode 9: 1280x1024", 1280, 1024, 9},
    {"Mode 10: 1600x1200", 1600, 1200, 10}, {"Mode 11: 2048x1536", 2048, 1536, 11},
};
// Holds the descriptions of the added modes. vid_modes keeps pointers into it, so it has to live
// as long as that table.
char vid_mode_text[VID_MAX_MODES][VID_MODE_TEXT];
// Starts at the fixed count, so mode lookups work before a display has been read.
int vid_num_modes = VID_FIXED_MODES;
// The usable modes as the display reported them, with depth and refresh rate. One size may appear
// several times here, while vid_modes lists it once.
DisplayMode vid_display_modes[VID_MAX_DISPLAY_MODES];
int vid_num_display_modes;

// We started SDL's video: VID_Shutdown stops it again.
bool vid_video_started;
// What the focus and minimise events said last.
bool vid_has_focus;
// Kept apart from the focus because SDL reports the two in separate events, and each event must be
// combined with the last state of the other.
bool vid_is_minimized;
// Mouse buttons held, as the button events told (1 left, 2 right, 4 middle).
int vid_mouse_buttons;

// Key numbers by PC scan code.
constexpr int vid_scan_to_key[128] = {
    0,         K_ESCAPE,    '1',          '2',        '3',       '4',        '5',       '6',           // 0
    '7',       '8',         '9',          '0',        '-',       '=',        K_BACKSPACE, K_TAB,      // 8
    'q',       'w',         'e',          'r',        't',       'y',        'u',       'i',           // 16
    'o',       'p',         '[',          ']',        K_ENTER,   K_CTRL,     'a',       's',           // 24
    'd',       'f',         'g',          'h',        'j',       'k',        'l',       ';',           // 32
    '\'',      '`',         K_SHIFT,      '\\',       'z',       'x',        'c',       'v',           // 40
    'b',       'n',         'm',          ',',        '.',       '/',        K_SHIFT,   '*',           // 48
    K_ALT,     K_SPACE,     K_CAPSLOCK,   K_F1,       K_F2,      K_F3,       K_F4,      K_F5,          // 56
    K_F6,      K_F7,        K_F8,         K_F9,       K_F10,     K_PAUSE,    0,         K_HOME,        // 64
    K_UPARROW, K_PGUP,      K_KP_MINUS,   K_LEFTARROW, K_KP_5,   K_RIGHTARROW, K_KP_PLUS, K_END,       // 72
    K_DOWNARROW, K_PGDN,    K_INS,        K_DEL,      0,         0,          0,         K_F11,         // 80
    K_F12,     0,           0,            0,          0,         0,          0,         0,             // 88
};

constexpr std::uint16_t EXT = 0x100;   // extended flag beside a scan code

// PC scan codes by SDL scan code (keys are physical positions in both).
struct ScanCodeTable {
    // Low byte is the PC scan code, bit 8 is EXT; zero marks a key with no PC code.
    std::uint16_t code[SDL_NUM_SCANCODES];
};

// Runs at compile time. The table is zeroed first and then filled from the pairs, so the rows can
// stand in any order and SDL keys left out come out as 0.
constexpr ScanCodeTable VID_BuildScanCodes() {
    ScanCodeTable t{};
    const struct {
        SDL_Scancode sdl;
        std::uint16_t pc;
    } rows[] = {
        {SDL_SCANCODE_ESCAPE, 0x01},       {SDL_SCANCODE_1, 0x02},
        {SDL_SCANCODE_2, 0x03},            {SDL_SCANCODE_3, 0x04},
        {SDL_SCANCODE_4, 0x05},            {SDL_SCANCODE_5, 0x06},
        {SDL_SCANCODE_6, 0x07},            {SDL_SCANCODE_7, 0x08},
        {SDL_SCANCODE_8, 0x09},            {SDL_SCANCODE_9, 0x0A},
        {SDL_SCANCODE_0, 0x0B},            {SDL_SCANCODE_MINUS, 0x0C},
        {SDL_SCANCODE_EQUALS, 0x0D},       {SDL_SCANCODE_BACKSPACE, 0x0E},
        {SDL_SCANCODE_TAB, 0x0F},          {SDL_SCANCODE_Q, 0x10},
        {SDL_SCANCODE_W, 0x11},            {SDL_SCANCODE_E, 0x12},
        {SDL_SCANCODE_R, 0x13},            {SDL_SCANCODE_T, 0x14},
        {SDL_SCANCODE_Y, 0x15},            {SDL_SCANCODE_U, 0x16},
        {SDL_SCANCODE_I, 0x17},            {SDL_SCANCODE_O, 0x18},
        {SDL_SCANCODE_P, 0x19},            {SDL_SCANCODE_LEFTBRACKET, 0x1A},
        {SDL_SCANCODE_RIGHTBRACKET, 0x1B}, {SDL_SCANCODE_RETURN, 0x1C},
        {SDL_SCANCODE_LCTRL, 0x1D},        {SDL_SCANCODE_A, 0x1E},
        {SDL_SCANCODE_S, 0x1F},            {SDL_SCANCODE_D, 0x20},
        {SDL_SCANCODE_F, 0x21},            {SDL_SCANCODE_G, 0x22},
        {SDL_SCANCODE_H, 0x23},            {SDL_SCANCODE_J, 0x24},
        {SDL_SCANCODE_K, 0x25},            {SDL_SCANCODE_L, 0x26},
        {SDL_SCANCODE_SEMICOLON, 0x27},    {SDL_SCANCODE_APOSTROPHE, 0x28},
        {SDL_SCANCODE_GRAVE, 0x29},        {SDL_SCANCODE_LSHIFT, 0x2A},
        {SDL_SCANCODE_BACKSLASH, 0x2B},    {SDL_SCANCODE_NONUSHASH, 0x2B},
        {SDL_SCANCODE_Z, 0x2C},            {SDL_SCANCODE_X, 0x2D},
        {SDL_SCANCODE_C, 0x2E},            {SDL_SCANCODE_V, 0x2F},
        {SDL_SCANCODE_B, 0x30},            {SDL_SCANCODE_N, 0x31},
        {SDL_SCANCODE_M, 0x32},            {SDL_SCANCODE_COMMA, 0x33},
        {SDL_SCANCODE_PERIOD, 0x34},       {SDL_SCANCODE_SLASH, 0x35},
        {SDL_SCANCODE_RSHIFT, 0x36},       {SDL_SCANCODE_KP_MULTIPLY, 0x37},
        {SDL_SCANCODE_LALT, 0x38},         {SDL_SCANCODE_SPACE, 0x39},
        {SDL_SCANCODE_CAPSLOCK, 0x3A},     {SDL_SCANCODE_F1, 0x3B},
        {SDL_SCANCODE_F2, 0x3C},           {SDL_SCANCODE_F3, 0x3D},
        {SDL_SCANCODE_F4, 0x3E},           {SDL_SCANCODE_F5, 0x3F},
        {SDL_SCANCODE_F6, 0x40},           {SDL_SCANCODE_F7, 0x41},
        {SDL_SCANCODE_F8, 0x42},           {SDL_SCANCODE_F9, 0x43},
        {SDL_SCANCODE_F10, 0x44},          {SDL_SCANCODE_PAUSE, 0x45},
        {SDL_SCANCODE_NUMLOCKCLEAR, 0x45 | EXT},
        {SDL_SCANCODE_SCROLLLOCK, 0x46},   {SDL_SCANCODE_KP_7, 0x47},
        {SDL_SCANCODE_KP_8, 0x48},         {SDL_SCANCODE_KP_9, 0x49},
        {SDL_SCANCODE_KP_MINUS, 0x4A},     {SDL_SCANCODE_KP_4, 0x4B},
        {SDL_SCANCODE_KP_5, 0x4C},         {SDL_SCANCODE_KP_6, 0x4D},
        {SDL_SCANCODE_KP_PLUS, 0x4E},      {SDL_SCANCODE_KP_1, 0x4F},
        {SDL_SCANCODE_KP_2, 0x50},         {SDL_SCANCODE_KP_3, 0x51},
        {SDL_SCANCODE_KP_0, 0x52},         {SDL_SCANCODE_KP_PERIOD, 0x53},
        {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
        {SDL_SCANCODE_F11, 0x57},          {SDL_SCANCODE_F12, 0x58},
        {SDL_SCANCODE_KP_EQUALS, 0x59},
        {SDL_SCANCODE_KP_ENTER, 0x1C | EXT}, {SDL_SCANCODE_RCTRL, 0x1D | EXT},
        {SDL_SCANCODE_KP_DIVIDE, 0x35 | EXT}, {SDL_SCANCODE_RALT, 0x38 | EXT},
        {SDL_SCANCODE_HOME, 0x47 | EXT},   {SDL_SCANCODE_UP, 0x48 | EXT},
        {SDL_SCANCODE_PAGEUP, 0x49 | EXT}, {SDL_SCANCODE_LEFT, 0x4B | EXT},
        {SDL_SCANCODE_RIGHT, 0x4D | EXT},  {SDL_SCANCODE_END, 0x4F | EXT},
        {SDL_SCANCODE_DOWN, 0x50 | EXT},   {SDL_SCANCODE_PAGEDOWN, 0x51 | EXT},
        {SDL_SCANCODE_INSERT, 0x52 | EXT}, {SDL_SCANCODE_DELETE, 0x53 | EXT},
        {SDL_SCANCODE_LGUI, 0x5B | EXT},   {SDL_SCANCODE_RGUI, 0x5C | EXT},
        {SDL_SCANCODE_APPLICATION, 0x5D | EXT},
    };
    // The up arrow stores 0x48 | EXT = 0x148 and keypad 8 stores plain 0x48; only the flag tells
    // them apart later in VID_TranslateKey.
    for (const auto &r : rows) t.code[r.sdl] = r.pc;
    return t;
}
constexpr ScanCodeTable vid_pc_scan_codes = VID_BuildScanCodes();

// Does nothing unless the grab was asked for, so repeated calls are harmless.
void VID_EnableAltTab() {
    if (!vid_alttab_disabled) return;
    if (vid_main_window) SDL_SetWindowKeyboardGrab(vid_main_window, SDL_FALSE);
    vid_alttab_disabled = false;
}

// The window takes the system's task-switch keys while it has the focus
// (the window layer grabs again for a window made later).
void VID_DisableAltTab() {
    if (vid_alttab_disabled) return;
    if (vid_main_window) SDL_SetWindowKeyboardGrab(vid_main_window, SDL_TRUE);
    vid_alttab_disabled = true;
}

// Stops a running renderer first, so it serves both the first start and a restart. On false the
// renderer has been shut down and vid_renderer_active is false.
bool VID_StartRenderer() {
    if (vid_renderer_active) {
        R_Shutdown();
        vid_renderer_active = false;
    }
    Swap_Init();
    int started;
    try {
        // R_Init can fail in two ways, by returning -1 or by throwing ComAbortFrame. The catch
        // turns the second into the first, so one cleanup path serves both.
        started = R_Init(nullptr, MainWndProc);
    } catch (const ComAbortFrame &) {
        // A part that cannot start (no shader scripts, say) is a renderer
        // that cannot start: nothing of it stays half open.
        started = -1;
    }
    if (started == -1) {
        // Called although the start failed, to release whatever R_Init had already set up.
        R_Shutdown();
        vid_renderer_active = false;
        return false;
    }
    Com_Printf("------------------------------------\n");
    vid_renderer_active = true;
    return true;
}

// SDL positions are those of the client area, in and out.
void VID_MoveWindow(int x, int y) {
    if (vid_main_window) SDL_SetWindowPosition(vid_main_window, x, y);
}

// Handles the Alt combinations first and sends everything else to Key_Event. Only the press of
// Alt+Enter or Alt+Tab is held back; the release still goes through as a key-up.
void VID_KeyEvent(const SDL_KeyboardEvent &key) {
    const bool down = key.type == SDL_KEYDOWN;
    const bool alt = (key.keysym.mod & KMOD_ALT) != 0;
    const SDL_Scancode code = key.keysym.scancode;
    if (down && alt && (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER)) {
        // Alt+Enter: the task-switch grab swallows it like Alt+Tab; a held
        // key switches once, not at every repeat
        if (!vid_alttab_disabled && vid_fullscreen && !key.repeat)
            Cvar_SetValue("vid_fullscreen", vid_fullscreen->value == 0.0f ? 1.0f : 0.0f);
        return;
    }
    // Without the grab, Alt+Tab is passed on as an ordinary Tab press.
    if (down && alt && code == SDL_SCANCODE_TAB && vid_alttab_disabled) return;
    // The key takes two steps: SDL scan code to a PC key parameter, then that parameter to the
    // engine's key number. A key without a mapping arrives as 0.
    Key_Event(VID_TranslateKey(VID_KeyParam(code)), down ? 1 : 0, static_cast<unsigned>(sys_last_message_time));
}

// Only the sign of notches counts. A wheel has no release of its own, so press and release are
// sent together with the same time, and the key never stays held.
void VID_WheelEvent(int notches) {
    const int key = notches > 0 ? K_MWHEELUP : K_MWHEELDOWN;
    const unsigned time = static_cast<unsigned>(sys_last_message_time);
    Key_Event(key, 1, time);
    Key_Event(key, 0, time);
}

// Keeps a mask of the held buttons and sends the whole mask on each change. With left held (1),
// pressing right sends 3, and releasing left then sends 2.
void VID_MouseButtonEvent(const SDL_MouseButtonEvent &button) {
    int bit;
    switch (button.button) {
    case SDL_BUTTON_LEFT: bit = 1; break;
    case SDL_BUTTON_RIGHT: bit = 2; break;
    case SDL_BUTTON_MIDDLE: bit = 4; break;
    default: return;   // three buttons only
    }
    if (button.type == SDL_MOUSEBUTTONDOWN) vid_mouse_buttons |= bit;
    else vid_mouse_buttons &= ~bit;
    IN_MouseEvent(vid_mouse_buttons);
}

// Sends the combined focus and minimise state to the engine, and to the GL window layer only while
// a renderer is running.
void VID_ActivateEvent() {
    VID_AppActivate(vid_has_focus, vid_is_minimized);
    if (vid_renderer_active) GLimp_AppActivate(vid_has_focus);
}

void VID_WindowEvent(const SDL_WindowEvent &window) {
    switch (window.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED: vid_has_focus = true; VID_ActivateEvent(); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: vid_has_focus = false; VID_ActivateEvent(); break;
    case SDL_WINDOWEVENT_MINIMIZED: vid_is_minimized = true; VID_ActivateEvent(); break;
    case SDL_WINDOWEVENT_RESTORED: vid_is_minimized = false; VID_ActivateEvent(); break;
    case SDL_WINDOWEVENT_MOVED:
        // In fullscreen the position is the display's, not the user's choice, so it must not
        // overwrite the saved window position. The null test covers vid_xpos and vid_ypos too,
        // since VID_Init fetches both before vid_fullscreen.
        if (!vid_fullscreen || vid_fullscreen->value != 0.0f) break;
        Cvar_SetValue("vid_xpos", static_cast<float>(window.data1));
        Cvar_SetValue("vid_ypos", static_cast<float>(window.data2));
        // the window is where the cvars say: the next check must not move it
        vid_xpos->modified = false;
        vid_ypos->modified = false;
        if (vid_app_active) IN_Activate(true);
        break;
    default: break;
    }
}

// Drains SDL's queue through the window procedure; false at the quit event.
bool VID_PumpEvents() {
    // With SDL's video not running there are no events to read, and that does not count as a quit.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return true;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Returns at once, leaving later events in the queue. Sys_SendKeyEvents answers by
        // quitting, while Sys_PumpMessages leaves the decision to its caller.
        if (event.type == SDL_QUIT) return false;
        // Must be set before the dispatch, because the key and wheel handlers read it.
        sys_last_message_time = static_cast<int>(event.common.timestamp);
        MainWndProc(&event);
    }
    return true;
}

// Reads the modes of display 0 only. If SDL reports an error the count is negative, the loop does
// not run, and just the fixed modes remain.
void VID_ReadDisplayModes() {
    DisplayMode modes[VID_MAX_DISPLAY_MODES];
    int count = 0;
    const int listed = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < listed && count < VID_MAX_DISPLAY_MODES; i++) {
        SDL_DisplayMode mode;
        // A mode that cannot be read is skipped without leaving a gap, since count moves only on
        // success.
        if (SDL_GetDisplayMode(0, i, &mode) != 0) continue;
        // SDL_BITSPERPIXEL counts the bits that carry colour, so an RGB888 mode is listed with 24
        // bits, not 32.
        modes[count++] = {mode.w, mode.h, static_cast<int>(SDL_BITSPERPIXEL(mode.format)), mode.refresh_rate};
    }
    VID_SetDisplayModes(modes, count);
    for (int m = VID_FIXED_MODES; m < vid_num_modes; m++) Com_Printf("%s\n", vid_modes[m].description);
}

}  // namespace

// ---------------------------------------------------------------------------
// Key translation

int VID_TranslateKey(std::uint32_t param) {
    const std::uint32_t scan = (param >> 16) & 0xFF;
    const bool extended = (param & (1u << 24)) != 0;
    // The table has 128 entries, while the byte can hold up to 255.
    if (scan > 127) return 0;
    const int key = vid_scan_to_key[scan];
    if (!extended) {
        // the numeric keypad sends these scan codes without the flag
        switch (key) {
        case K_UPARROW: return K_KP_UPARROW;
        case K_DOWNARROW: return K_KP_DOWNARROW;
        case K_LEFTARROW: return K_KP_LEFTARROW;
        case K_RIGHTARROW: return K_KP_RIGHTARROW;
        case K_INS: return K_KP_INS;
        case K_DEL: return K_KP_DEL;
        case K_PGDN: return K_KP_PGDN;
        case K_PGUP: return K_KP_PGUP;
        case K_HOME: return K_KP_HOME;
        case K_END: return K_KP_END;
        default: return key;
        }
    }
    // For extended keys the table already names the separate arrow and editing keys. Only the keys
    // that share a code with a different main key need changing: keypad Enter, keypad slash and
    // Num Lock. Right Ctrl and right Alt stay K_CTRL and K_ALT.
    switch (key) {
    case K_ENTER: return K_KP_ENTER;
    case '/': return K_KP_SLASH;
    case K_PAUSE: return K_NUMLOCK;
    default: return key;
    }
}

// An unknown or out-of-range scan code gives 0, which VID_TranslateKey turns into key 0. Right
// Ctrl, stored as 0x11D, becomes (0x1D << 16) | (1 << 24) = 0x011D0000.
std::uint32_t VID_KeyParam(int sdl_scancode) {
    if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
    const std::uint32_t pc = vid_pc_scan_codes.code[sdl_scancode];
    return ((pc & 0xFF) << 16) | ((pc & EXT) ? 1u << 24 : 0u);
}

// ---------------------------------------------------------------------------
// Window procedure

void MainWndProc(const SDL_Event *event) {
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: VID_KeyEvent(event->key); break;
    // Passes relative movement, not the pointer's position.
    case SDL_MOUSEMOTION: IN_MouseMotionEvent(event->motion.xrel, event->motion.yrel); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: VID_MouseButtonEvent(event->button); break;
    case SDL_MOUSEWHEEL: {
        // sideways scrolling is no wheel key
        const int y = event->wheel.y;
        const bool flipped = event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED;
        // SDL inverts the sign for a flipped wheel, and this turns it back: y = 3 gives 1 normally
        // and -1 when flipped. The amount is dropped, so one event is one wheel key press.
        if (y != 0) VID_WheelEvent((y > 0) != flipped ? 1 : -1);
        break;
    }
    case SDL_WINDOWEVENT: VID_WindowEvent(event->window); break;
    default: break;
    }
}

// Switches input, sound and the key grab together, so that they agree on whether the game is in
// front. A window that has the focus but is minimised counts as inactive.
void VID_AppActivate(bool active, bool minimized) {
    vid_minimized = minimized;
    // The release of a key held during a switch may go to another program; clearing here keeps
    // such a key from staying down.
    Key_ClearStates();
    vid_app_active = active && !minimized;
    // A window event can come before VID_Init has fetched the cvar, hence the null test.
    const bool noalttab = win_noalttab && win_noalttab->value != 0.0f;
    if (!vid_app_active) {
        IN_Activate(false);
        S_Activate(0);
        // The grab is given up while the game is in the background and taken again on return; the
        // cvar itself keeps its value.
        if (noalttab) VID_EnableAltTab();
    } else {
        IN_Activate(true);
        S_Activate(1);
        if (noalttab) VID_DisableAltTab();
    }
}

void Sys_SendKeyEvents() {
    if (!VID_PumpEvents()) Sys_Quit();
    sys_pump_time = static_cast<int>(SDL_GetTicks());
}

bool Sys_PumpMessages() {
    return VID_PumpEvents();
}

// Returns a Zv_malloc copy, so the caller never holds SDL's own memory. Null means no video, no
// text, or an empty text.
char *Sys_GetClipboardData() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || !SDL_HasClipboardText()) return nullptr;
    char *text = SDL_GetClipboardText();
    if (!text) return nullptr;
    const std::size_t length = std::strlen(text);
    char *copy = nullptr;
    // Zv_malloc takes an int, so the length must still fit in one after adding the terminating
    // zero.
    if (length > 0 && length < static_cast<std::size_t>(0x7FFFFFFF)) {
        copy = static_cast<char *>(Zv_malloc(static_cast<int>(length + 1)));
        std::memcpy(copy, text, length + 1);
    }
    SDL_free(text);
    return copy;
}

// True if the process was started with "+set name value" and that value is the last one given for
// the name. The value must match exactly.
bool Sys_CommandLineSets(const char *name, const char *value) {
    // The engine clears its own copy of the arguments once it has run them.
    std::FILE *f = std::fopen("/proc/self/cmdline", "rb");
    if (!f) return false;
    char args[32768];
    // The kernel separates the arguments with zero bytes. One byte of the buffer is kept free, so
    // that a cut-off last argument still ends in a zero.
    const std::size_t length = std::fread(args, 1, sizeof args - 1, f);
    std::fclose(f);
    args[length] = 0;

    const char *set_value = nullptr;
    const char *argv[3] = {nullptr, nullptr, nullptr};   // the last three arguments
    // Slides a window of three over the arguments, and later matches replace earlier ones. For
    // "+set a 1 +set a 0" set_value is first "1" and then "0", so asking for "1" gives false.
    for (std::size_t at = 0; at < length; at += std::strlen(args + at) + 1) {
        argv[0] = argv[1];
        argv[1] = argv[2];
        argv[2] = args + at;
        if (argv[0] && Zv_stricmp(argv[0], "+set") == 0 && Zv_stricmp(argv[1], name) == 0) set_value = argv[2];
    }
    return set_value && std::strcmp(set_value, value) == 0;
}

void Sys_AppActivate() {
    if (!vid_main_window) return;
    SDL_RestoreWindow(vid_main_window);
    SDL_RaiseWindow(vid_main_window);
}

// ---------------------------------------------------------------------------
// Video modes

bool VID_GetModeInfo(int *width, int *height, int mode) {
    if (mode < 0 || mode >= vid_num_modes) return false;
    *width = vid_modes[mode].width;
    *height = vid_modes[mode].height;
    return true;
}

int VID_NumModes() {
    return vid_num_modes;
}

static bool VID_UsableSize(int w, int h) {
    return w > 0 && h > 0 && w <= VID_MAX_SIZE && h <= VID_MAX_SIZE;
}

// Rebuilds both the display list and the added part of vid_modes from scratch, so it can be called
// again with a new list. The fixed modes are never changed.
void VID_SetDisplayModes(const DisplayMode *modes, int count) {
    vid_num_display_modes = 0;
    for (int i = 0; i < count && vid_num_display_modes < VID_MAX_DISPLAY_MODES; i++)
        if (VID_UsableSize(modes[i].width, modes[i].height)) vid_display_modes[vid_num_display_modes++] = modes[i];

    constexpr int MAX_EXTRA = VID_MAX_MODES - VID_FIXED_MODES;
    int extra[MAX_EXTRA][2];
    int n = 0;
    for (int i = 0; i < vid_num_display_modes; i++) {
        const int w = vid_display_modes[i].width;
        const int h = vid_display_modes[i].height;
        bool known = false;
        // A size already in the fixed part or in the added list gets no second mode number, so
        // several refresh rates of one size make one entry.
        for (int m = 0; m < VID_FIXED_MODES && !known; m++)
            known = vid_modes[m].width == w && vid_modes[m].height == h;
        for (int e = 0; e < n && !known; e++) known = extra[e][0] == w && extra[e][1] == h;
        if (known) continue;
        // ascending by width, then height; when full the largest falls off
        int at = n;
        while (at > 0 && (extra[at - 1][0] > w || (extra[at - 1][0] == w && extra[at - 1][1] > h))) at--;
        // The list is full and this size is larger than everything in it.
        if (at >= MAX_EXTRA) continue;
        // With room left the list grows by one; when full the shift starts at the last slot and
        // overwrites the largest entry. Adding 1680x1050 to 1366x768 and 1920x1080 moves the last
        // one up and puts the new size between them.
        const int last = n < MAX_EXTRA ? n : MAX_EXTRA - 1;
        for (int e = last; e > at; e--) {
            extra[e][0] = extra[e - 1][0];
            extra[e][1] = extra[e - 1][1];
        }
        extra[at][0] = w;
        extra[at][1] = h;
        if (n < MAX_EXTRA) n++;
    }
    for (int e = 0; e < n; e++) {
        const int m = VID_FIXED_MODES + e;
        Com_sprintf(vid_mode_text[m], VID_MODE_TEXT, "Mode %d: %dx%d", m, extra[e][0], extra[e][1]);
        vid_modes[m] = {vid_mode_text[m], extra[e][0], extra[e][1], m};
    }
    // Set last, once the new entries are complete. Modes left over from a longer earlier list are
    // cut off by the count.
    vid_num_modes = VID_FIXED_MODES + n;
}

// Picks the highest refresh rate among the matches; bits 0 and a frequency of 0 or less accept
// anything. With 60 and 144 Hz listed, frequency 0 gives the 144 Hz mode. Returns null when
// nothing fits; the pointer refers to the shared list, which the next VID_SetDisplayModes
// overwrites.
const DisplayMode *VID_FindDisplayMode(int width, int height, int bits, int frequency) {
    const DisplayMode *best = nullptr;
    for (int i = 0; i < vid_num_display_modes; i++) {
        const DisplayMode &m = vid_display_modes[i];
        if (m.width != width || m.height != height) continue;
        if (bits != 0 && m.bits != bits) continue;
        if (frequency > 0 && m.refresh != frequency) continue;
        if (!best || m.refresh > best->refresh) best = &m;
    }
    return best;
}

void VID_NewWindow(int width, int height) {
    vid_size.width = width;
    vid_size.height = height;
    cl.force_refresh = 1;
}

// ---------------------------------------------------------------------------
// Start, restart and shutdown

void VID_Restart_f() {
    vid_restart_pending = true;
}

// The always-on-top setting remains on the window after the command.
void VID_Front_f() {
    if (!vid_main_window) return;
    SDL_SetWindowAlwaysOnTop(vid_main_window, SDL_TRUE);
    SDL_RaiseWindow(vid_main_window);
}

// Applies pending changes in a fixed order: key grab, renderer restart, window position, then
// client media. It reads the cvars without null tests, so VID_Init must have fetched them.
void VID_CheckChanges() {
    // Remembered here because the loop below clears the flag, and the media reload at the end
    // still needs to know.
    const bool restarting = vid_restart_pending;

    if (win_noalttab->modified) {
        if (win_noalttab->value != 0.0f) VID_DisableAltTab();
        else VID_EnableAltTab();
        win_noalttab->modified = false;
    }

    if (vid_restart_pending) {
        cl.force_refresh = 1;
        S_StopAllSounds();
    }
    // The flag is cleared before the start, so a restart requested during it runs another round
    // instead of being lost.
    while (vid_restart_pending) {
        vid_restart_pending = false;
        vid_fullscreen->modified = true;   // the renderer applies it again
        // Keeps the screen from being drawn while there is no complete renderer; lifted again once
        // the start has succeeded.
        cls.disable_screen = 1.0f;
        if (!VID_StartRenderer()) Com_Error(ERR_FATAL, "Failed to load %s", Cvar_VariableString("gl_driver"));
        cls.disable_screen = 0.0f;
    }

    if (vid_xpos->modified || vid_ypos->modified) {
        // In fullscreen the move is skipped but the flags are still cleared, so it is not made up
        // for later.
        if (vid_fullscreen->value == 0.0f)
            VID_MoveWindow(static_cast<int>(vid_xpos->value), static_cast<int>(vid_ypos->value));
        vid_xpos->modified = false;
        vid_ypos->modified = false;
    }

    // Comes last because the media can only be loaded into a renderer that is running again.
    if (restarting) CL_RestartMedia();
}

// Sets up cvars, commands and SDL's video, then makes the first start through the same path as a
// restart.
void VID_Init() {
    // Makes the VID_CheckChanges call at the end start the renderer.
    vid_restart_pending = true;

    vid_xpos = Cvar_Get("vid_xpos", "3", CVAR_ARCHIVE);
    vid_ypos = Cvar_Get("vid_ypos", "22", CVAR_ARCHIVE);
    vid_fullscreen = Cvar_Get("vid_fullscreen", "0", CVAR_ARCHIVE | CVAR_LATCH_VIDEO);
    Cvar_Get("vid_displayfrequency", "0", CVAR_LATCH_VIDEO);
    Cvar_Get("vid_gamma", "1", CVAR_ARCHIVE);
    win_noalttab = Cvar_Get("win_noalttab", "0", CVAR_ARCHIVE);

    Cmd_AddCommand("vid_restart", VID_Restart_f);
    Cmd_AddCommand("vid_front", VID_Front_f);

    // Meant for a graphics driver outside the engine; harmless elsewhere.
    setenv("FX_GLIDE_NO_SPLASH", "0", 1);

    // Video that someone else already started is used but not owned, so VID_Shutdown will leave it
    // running.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        // The engine handles its own quit signals.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            Com_Error(ERR_FATAL, "VID_Init: no video: %s (headless: SDL_VIDEODRIVER=offscreen)", SDL_GetError());
        vid_video_started = true;
    }
    // Keys arrive as key numbers; no input method in the way.
    SDL_StopTextInput();
    // Needs SDL's video, and must come before the renderer starts so that the display's modes are
    // known by then.
    VID_ReadDisplayModes();

    VID_CheckChanges();
}

// The renderer goes first, since its window and context belong to SDL's video. Both flags are
// cleared, so a second call does nothing.
void VID_Shutdown() {
    if (vid_renderer_active) {
        R_Shutdown();
        vid_renderer_active = false;
    }
    if (vid_video_started) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        vid_video_started = false;
    }
}
