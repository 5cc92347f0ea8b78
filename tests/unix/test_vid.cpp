// The video and input layer: key translation, the event stream turned into
// key events, activation and window moves, the video modes and restarts,
// mouse motion summed per frame, and the joystick's keys and axes.

#include <gtest/gtest.h>

#include <SDL.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/keys.h"
#include "tests/support/test_util.h"
#include "tests/unix/test_vid_fakes.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

namespace {

using vidfake::KeyEventRecord;

// Lays a key out as the parameter VID_TranslateKey takes: the scan code in bits 16 to 23 and the
// extended flag in bit 24. Scan 28 with the flag, the keypad's Enter, becomes 0x011C0000.
std::uint32_t Param(int scan, bool extended) {
    return (static_cast<std::uint32_t>(scan) << 16) | (extended ? 1u << 24 : 0u);
}

TEST(KeyTranslation, ScanCodesGiveTheKeysOfTheTable) {
    // The flag chooses between two keys that share a scan code: 28 is Enter or the keypad's Enter,
    // 53 the slash or the keypad's slash. Control gives one key with or without it, and a code
    // that has no key gives 0.
    const struct {
        int scan;
        bool extended;
        int key;
    } cases[] = {
        {0, false, 0},           {1, false, K_ESCAPE},      {2, false, '1'},         {11, false, '0'},
        {12, false, '-'},        {13, false, '='},          {14, false, K_BACKSPACE}, {15, false, K_TAB},
        {16, false, 'q'},        {25, false, 'p'},          {26, false, '['},        {27, false, ']'},
        {28, false, K_ENTER},    {28, true, K_KP_ENTER},    {29, false, K_CTRL},     {29, true, K_CTRL},
        {30, false, 'a'},        {38, false, 'l'},          {39, false, ';'},        {40, false, '\''},
        {41, false, '`'},        {42, false, K_SHIFT},      {43, false, '\\'},       {44, false, 'z'},
        {50, false, 'm'},        {51, false, ','},          {52, false, '.'},        {53, false, '/'},
        {53, true, K_KP_SLASH},  {54, false, K_SHIFT},      {55, false, '*'},        {56, false, K_ALT},
        {57, false, K_SPACE},    {58, false, K_CAPSLOCK},   {59, false, K_F1},       {68, false, K_F10},
        {69, false, K_PAUSE},    {69, true, K_NUMLOCK},     {70, false, 0},
        // the keypad without the extended flag, the grey keys with it
        {71, false, K_KP_HOME},  {71, true, K_HOME},        {72, false, K_KP_UPARROW}, {72, true, K_UPARROW},
        {73, false, K_KP_PGUP},  {73, true, K_PGUP},        {74, false, K_KP_MINUS}, {75, false, K_KP_LEFTARROW},
        {75, true, K_LEFTARROW}, {76, false, K_KP_5},       {77, false, K_KP_RIGHTARROW}, {77, true, K_RIGHTARROW},
        {78, false, K_KP_PLUS},  {79, false, K_KP_END},     {79, true, K_END},       {80, false, K_KP_DOWNARROW},
        {80, true, K_DOWNARROW}, {81, false, K_KP_PGDN},    {81, true, K_PGDN},      {82, false, K_KP_INS},
        {82, true, K_INS},       {83, false, K_KP_DEL},     {83, true, K_DEL},
        {84, false, 0},          {86, false, 0},            {87, false, K_F11},      {88, false, K_F12},
        {89, false, 0},          {127, false, 0},           {128, false, 0},         {255, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "scan " << c.scan << (c.extended ? " extended" : ""));
        EXPECT_EQ(VID_TranslateKey(Param(c.scan, c.extended)), c.key);
    }
    // the other bits of the parameter play no part
    EXPECT_EQ(VID_TranslateKey(Param(72, false) | 0xFE00FFFFu), K_KP_UPARROW);
}

TEST(KeyTranslation, SdlKeysReachTheKeysOfTheirPlaces) {
    // Each key passes through both halves: VID_KeyParam turns the SDL scancode into a parameter
    // and VID_TranslateKey turns that into a key. An arrow and its keypad twin must come out
    // apart, while left and right Ctrl, Alt and Shift must come out the same.
    const struct {
        SDL_Scancode sdl;
        int key;
    } cases[] = {
        {SDL_SCANCODE_ESCAPE, K_ESCAPE},     {SDL_SCANCODE_RETURN, K_ENTER},      {SDL_SCANCODE_KP_ENTER, K_KP_ENTER},
        {SDL_SCANCODE_UP, K_UPARROW},        {SDL_SCANCODE_KP_8, K_KP_UPARROW},   {SDL_SCANCODE_DOWN, K_DOWNARROW},
        {SDL_SCANCODE_KP_2, K_KP_DOWNARROW}, {SDL_SCANCODE_LEFT, K_LEFTARROW},    {SDL_SCANCODE_KP_4, K_KP_LEFTARROW},
        {SDL_SCANCODE_RIGHT, K_RIGHTARROW},  {SDL_SCANCODE_KP_6, K_KP_RIGHTARROW}, {SDL_SCANCODE_HOME, K_HOME},
        {SDL_SCANCODE_KP_7, K_KP_HOME},      {SDL_SCANCODE_END, K_END},           {SDL_SCANCODE_KP_1, K_KP_END},
        {SDL_SCANCODE_PAGEUP, K_PGUP},       {SDL_SCANCODE_KP_9, K_KP_PGUP},      {SDL_SCANCODE_PAGEDOWN, K_PGDN},
        {SDL_SCANCODE_KP_3, K_KP_PGDN},      {SDL_SCANCODE_INSERT, K_INS},        {SDL_SCANCODE_KP_0, K_KP_INS},
        {SDL_SCANCODE_DELETE, K_DEL},        {SDL_SCANCODE_KP_PERIOD, K_KP_DEL},  {SDL_SCANCODE_KP_5, K_KP_5},
        {SDL_SCANCODE_SLASH, '/'},           {SDL_SCANCODE_KP_DIVIDE, K_KP_SLASH}, {SDL_SCANCODE_KP_MULTIPLY, '*'},
        {SDL_SCANCODE_KP_MINUS, K_KP_MINUS}, {SDL_SCANCODE_KP_PLUS, K_KP_PLUS},   {SDL_SCANCODE_PAUSE, K_PAUSE},
        {SDL_SCANCODE_NUMLOCKCLEAR, K_NUMLOCK}, {SDL_SCANCODE_LCTRL, K_CTRL},     {SDL_SCANCODE_RCTRL, K_CTRL},
        {SDL_SCANCODE_LALT, K_ALT},          {SDL_SCANCODE_RALT, K_ALT},          {SDL_SCANCODE_LSHIFT, K_SHIFT},
        {SDL_SCANCODE_RSHIFT, K_SHIFT},      {SDL_SCANCODE_GRAVE, '`'},           {SDL_SCANCODE_SPACE, K_SPACE},
        {SDL_SCANCODE_BACKSPACE, K_BACKSPACE}, {SDL_SCANCODE_TAB, K_TAB},         {SDL_SCANCODE_CAPSLOCK, K_CAPSLOCK},
        {SDL_SCANCODE_F1, K_F1},             {SDL_SCANCODE_F10, K_F10},           {SDL_SCANCODE_F11, K_F11},
        {SDL_SCANCODE_F12, K_F12},           {SDL_SCANCODE_SEMICOLON, ';'},       {SDL_SCANCODE_APOSTROPHE, '\''},
        {SDL_SCANCODE_BACKSLASH, '\\'},      {SDL_SCANCODE_COMMA, ','},           {SDL_SCANCODE_PERIOD, '.'},
        {SDL_SCANCODE_MINUS, '-'},           {SDL_SCANCODE_EQUALS, '='},          {SDL_SCANCODE_1, '1'},
        {SDL_SCANCODE_0, '0'},               {SDL_SCANCODE_LEFTBRACKET, '['},     {SDL_SCANCODE_RIGHTBRACKET, ']'},
        // keys the table gives nothing
        {SDL_SCANCODE_LGUI, 0},              {SDL_SCANCODE_SCROLLLOCK, 0},        {SDL_SCANCODE_NONUSBACKSLASH, 0},
        {SDL_SCANCODE_UNKNOWN, 0},           {SDL_SCANCODE_AUDIOPLAY, 0},         {SDL_SCANCODE_F13, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.sdl));
        EXPECT_EQ(VID_TranslateKey(VID_KeyParam(c.sdl)), c.key);
    }
    // every letter key types its own lower-case letter (the keys' places are US)
    for (int i = 0; i < 26; i++) {
        const auto sdl = static_cast<SDL_Scancode>(SDL_SCANCODE_A + i);
        EXPECT_EQ(VID_TranslateKey(VID_KeyParam(sdl)), 'a' + i) << SDL_GetScancodeName(sdl);
    }
    // One below the range and one past its end. Both give parameter 0, and scan code 0 has no key
    // in the table.
    EXPECT_EQ(VID_KeyParam(-1), 0u);
    EXPECT_EQ(VID_KeyParam(SDL_NUM_SCANCODES), 0u);
}

TEST(VideoModes, FixedTableAndTheDisplaysOwnSizes) {
    // Odd starting values show that a refused mode leaves both outputs alone. Mode 12 is refused
    // here as long as no display sizes have been added behind the twelve fixed ones.
    int w = -5, h = -6;
    EXPECT_FALSE(VID_GetModeInfo(&w, &h, -1));
    EXPECT_FALSE(VID_GetModeInfo(&w, &h, 12));
    EXPECT_EQ(w, -5);
    EXPECT_EQ(h, -6);
    ASSERT_TRUE(VID_GetModeInfo(&w, &h, 9));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1024);
    ASSERT_TRUE(VID_GetModeInfo(&w, &h, 3));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    ASSERT_TRUE(VID_GetModeInfo(&w, &h, 11));
    EXPECT_EQ(w, 2048);

    // repeats, sizes of the table, zero and junk sizes drop out; the rest ascend
    const DisplayMode display[] = {{1920, 1080, 24, 60}, {640, 480, 24, 60}, {1366, 768, 24, 60},
                                   {1920, 1080, 24, 144}, {0, 0, 24, 0},     {1280, 720, 24, 60},
                                   {-3, 20, 24, 60},      {99999, 10, 24, 60}, {1366, 768, 16, 60},
                                   {1920, 1200, 24, 60}};
    // Of the ten entries four sizes stay: the second 1920x1080 and the second 1366x768 are
    // repeats, 640x480 is fixed mode 3, and three sizes are junk. That makes 12 + 4 = 16 modes.
    VID_SetDisplayModes(display, static_cast<int>(std::size(display)));
    EXPECT_EQ(VID_NumModes(), 16);
    const int expect[][2] = {{1280, 720}, {1366, 768}, {1920, 1080}, {1920, 1200}};
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(VID_GetModeInfo(&w, &h, 12 + i));
        EXPECT_EQ(w, expect[i][0]);
        EXPECT_EQ(h, expect[i][1]);
    }
    EXPECT_FALSE(VID_GetModeInfo(&w, &h, 16));

    // a display listing more sizes than fit keeps the smallest
    std::vector<DisplayMode> many;
    for (int i = 200; i > 0; i--) many.push_back({3000 + i, 2000, 24, 60});
    VID_SetDisplayModes(many.data(), static_cast<int>(many.size()));
    EXPECT_EQ(VID_NumModes(), VID_MAX_MODES);
    ASSERT_TRUE(VID_GetModeInfo(&w, &h, 12));
    EXPECT_EQ(w, 3001);
    ASSERT_TRUE(VID_GetModeInfo(&w, &h, VID_MAX_MODES - 1));
    // The last mode is entry VID_MAX_MODES - 1 - VID_FIXED_MODES of the added ones, counted from
    // 0, and these start at width 3001.
    EXPECT_EQ(w, 3000 + VID_MAX_MODES - VID_FIXED_MODES);

    // the fixed rows never change
    VID_SetDisplayModes(nullptr, 0);
    EXPECT_EQ(VID_NumModes(), 12);
}

TEST(VideoModes, FullscreenTakesAModeTheDisplayLists) {
    const DisplayMode display[] = {{800, 600, 24, 60}, {800, 600, 24, 75}, {800, 600, 16, 85},
                                   {1600, 600, 32, 60}, {1024, 768, 32, 60}};
    VID_SetDisplayModes(display, static_cast<int>(std::size(display)));
    const struct {
        int w, h, bits, freq;
        int expect;   // index into display, -1 none
    } cases[] = {
        {800, 600, 0, 0, 2},    // any depth: the highest rate
        {800, 600, 24, 0, 1},   // this depth: its highest rate
        {800, 600, 24, 60, 0},  {800, 600, 32, 0, -1}, {800, 600, 0, 50, -1},
        {1600, 600, 0, -5, 3},  // a negative rate asks for none
        {640, 480, 0, 0, -1},   {1024, 768, 24, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bits " << c.bits << " freq " << c.freq);
        // Width and height must match exactly; depth and rate count when above zero. 800x600 at 32
        // bits finds nothing although other depths exist, and with neither given the 16-bit entry
        // wins by its 85 Hz.
        const DisplayMode *m = VID_FindDisplayMode(c.w, c.h, c.bits, c.freq);
        if (c.expect < 0) {
            EXPECT_EQ(m, nullptr);
        } else {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->bits, display[c.expect].bits);
            EXPECT_EQ(m->refresh, display[c.expect].refresh);
        }
    }
}

// ---------------------------------------------------------------------------
// The running video layer on SDL's offscreen driver, its renderer faked.

class VideoLayer : public testing::Test {
protected:
    void SetUp() override {
        // Set before VID_Init starts SDL's video. The last argument of 0 leaves a driver already
        // chosen in the environment as it is.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        testutil::InitCore();
        vidfake::Clear();
        VID_Init();
        ASSERT_TRUE(vid_renderer_active);
        // Cleared a second time to drop what VID_Init itself recorded, so tests can compare the
        // whole list of calls.
        vidfake::Clear();
    }
    void TearDown() override {
        // Also runs after tests that never called IN_Init or have shut the input down themselves,
        // so it has to cope with nothing being open.
        IN_Shutdown();
        VID_Shutdown();
    }

    // Pushes events and runs the client's pump; the time stamps lie in the
    // returned range.
    static void Pump(std::vector<SDL_Event> events) {
        // SDL_PushEvent gives 1 for an event that was queued and 0 for one a filter dropped. SDL
        // stamps the event with its clock at this point, which is why a test can bracket the times
        // with SDL_GetTicks.
        for (SDL_Event &e : events) ASSERT_EQ(SDL_PushEvent(&e), 1);
        Sys_SendKeyEvents();
    }
    // The key symbol stays 0, so a key can be told by its scancode alone. The modifiers travel in
    // the event, and SDL's own modifier state is not changed.
    static SDL_Event Key(SDL_Scancode code, bool down, Uint16 mod = KMOD_NONE, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = code;
        e.key.keysym.mod = mod;
        return e;
    }
    static SDL_Event Wheel(int y, bool flipped = false, int x = 0) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = y;
        e.wheel.x = x;
        e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
        return e;
    }
    static SDL_Event Button(int button, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = static_cast<Uint8>(button);
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        return e;
    }
    static SDL_Event Motion(int dx, int dy) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.xrel = dx;
        e.motion.yrel = dy;
        return e;
    }
    static SDL_Event Window(SDL_WindowEventID id, int data1 = 0, int data2 = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = static_cast<Uint8>(id);
        e.window.data1 = data1;
        e.window.data2 = data2;
        return e;
    }
    // Folds the record into one list of numbers: a press is the key, a release its negative. One
    // comparison then checks keys, directions and order.
    static std::vector<int> Keys() {
        std::vector<int> keys;
        for (const KeyEventRecord &k : vidfake::KeyEvents()) keys.push_back(k.down ? k.key : -k.key);
        return keys;
    }
};

TEST_F(VideoLayer, KeysButtonsAndWheelBecomeKeyEventsWithTheirTimeStamps) {
    IN_Init();
    const Uint32 before = SDL_GetTicks();
    // A wheel event gives one press and release whatever its distance, so -2 is a single step
    // down. Flipped, 3 counts as down and INT_MIN as up; the last has no positive counterpart in
    // an int, so negating it would overflow.
    Pump({Key(SDL_SCANCODE_W, true), Key(SDL_SCANCODE_W, true, KMOD_NONE, true), Key(SDL_SCANCODE_W, false),
          Key(SDL_SCANCODE_KP_8, true), Key(SDL_SCANCODE_UP, true), Key(SDL_SCANCODE_KP_ENTER, true),
          Button(SDL_BUTTON_LEFT, true), Button(SDL_BUTTON_RIGHT, true), Button(SDL_BUTTON_LEFT, false),
          Button(SDL_BUTTON_MIDDLE, true), Button(SDL_BUTTON_X1, true), Button(SDL_BUTTON_RIGHT, false),
          Wheel(1), Wheel(-2), Wheel(3, true), Wheel(0, false, 1), Wheel(INT_MIN, true)});
    const Uint32 after = SDL_GetTicks();

    // a held key repeats as presses; a sideways scroll is no key; the extra
    // buttons are not mouse keys
    const std::vector<int> expect = {'w', 'w', -'w', K_KP_UPARROW, K_UPARROW, K_KP_ENTER,
                                     K_MOUSE1, K_MOUSE2, -K_MOUSE1, K_MOUSE3, -K_MOUSE2,
                                     K_MWHEELUP, -K_MWHEELUP, K_MWHEELDOWN, -K_MWHEELDOWN,
                                     K_MWHEELDOWN, -K_MWHEELDOWN, K_MWHEELUP, -K_MWHEELUP};
    EXPECT_EQ(Keys(), expect);
    for (const KeyEventRecord &k : vidfake::KeyEvents()) {
        EXPECT_GE(k.time, before);
        EXPECT_LE(k.time, after);
    }
    // one notch: press and release with one time stamp
    const auto &events = vidfake::KeyEvents();
    // Three events from W, three more keys and five from the buttons come first, which puts the
    // first notch at 11 and 12.
    EXPECT_EQ(events[11].time, events[12].time);
    // the pump's clock is read once every event is through
    EXPECT_GE(static_cast<Uint32>(sys_pump_time), events.back().time);
    EXPECT_LE(static_cast<Uint32>(sys_pump_time), after);
}

TEST_F(VideoLayer, AltEnterTogglesFullscreenWithoutAKeyUnlessTheTaskKeysAreTaken) {
    // The repeated Enter must not toggle again, or the switch would be undone. Neither Enter is
    // passed on as a key, so Alt is the single one recorded.
    Pump({Key(SDL_SCANCODE_LALT, true), Key(SDL_SCANCODE_RETURN, true, KMOD_LALT),
          Key(SDL_SCANCODE_RETURN, true, KMOD_LALT, true)});
    EXPECT_EQ(Keys(), std::vector<int>{K_ALT});
    // video-latched: the value waits for the restart it asked for
    EXPECT_STREQ(Cvar_FindVar("vid_fullscreen")->latched, "1");
    // The toggle queued its restart as command text, so it becomes pending once the command buffer
    // has run.
    Cbuf_Execute();
    EXPECT_TRUE(vid_restart_pending);
    // after the restart the switch has taken; the key held on repeats it not
    VID_CheckChanges();
    Cvar_GetLatchedVars(CVAR_LATCH_VIDEO);
    ASSERT_EQ(Cvar_FindVar("vid_fullscreen")->value, 1.0f);
    Pump({Key(SDL_SCANCODE_RETURN, true, KMOD_LALT, true)});
    EXPECT_EQ(Cvar_FindVar("vid_fullscreen")->latched, nullptr);
    Pump({Key(SDL_SCANCODE_RETURN, false, KMOD_LALT), Key(SDL_SCANCODE_KP_ENTER, true, KMOD_LALT)});
    EXPECT_STREQ(Cvar_FindVar("vid_fullscreen")->latched, "0");
    Cvar_GetLatchedVars(CVAR_LATCH_VIDEO);
    VID_CheckChanges();

    Cvar_Set("win_noalttab", "1");
    VID_CheckChanges();
    ASSERT_TRUE(vid_alttab_disabled);
    vidfake::Clear();
    // With the task keys taken, Alt+Enter and Alt+Tab are swallowed: no key and no toggle. Tab
    // without Alt still comes through.
    Pump({Key(SDL_SCANCODE_RETURN, true, KMOD_RALT), Key(SDL_SCANCODE_TAB, true, KMOD_LALT),
          Key(SDL_SCANCODE_TAB, true)});
    EXPECT_EQ(Keys(), std::vector<int>{K_TAB});
    EXPECT_EQ(Cvar_FindVar("vid_fullscreen")->value, 0.0f);
    EXPECT_EQ(Cvar_FindVar("vid_fullscreen")->latched, nullptr);
}

TEST_F(VideoLayer, ActivationFollowsFocusAndMinimisingAndReleasesKeys) {
    Pump({Window(SDL_WINDOWEVENT_FOCUS_GAINED)});
    EXPECT_TRUE(vid_app_active);
    EXPECT_FALSE(vid_minimized);
    // The list is compared whole, so the order counts: key states are cleared before sound and
    // renderer are told.
    EXPECT_EQ(vidfake::Calls(),
              (std::vector<std::string>{"Key_ClearStates", "S_Activate 1", "GLimp_AppActivate 1"}));

    vidfake::Clear();
    // Minimising is enough to make the program inactive, with no focus event beside it. Restoring
    // likewise brings it back without one.
    Pump({Window(SDL_WINDOWEVENT_MINIMIZED)});
    EXPECT_FALSE(vid_app_active);
    EXPECT_TRUE(vid_minimized);
    EXPECT_EQ(vidfake::CountCalls("Key_ClearStates"), 1);
    EXPECT_EQ(vidfake::CountCalls("S_Activate 0"), 1);

    Pump({Window(SDL_WINDOWEVENT_RESTORED)});
    EXPECT_TRUE(vid_app_active);
    EXPECT_FALSE(vid_minimized);
    Pump({Window(SDL_WINDOWEVENT_FOCUS_LOST)});
    EXPECT_FALSE(vid_app_active);
    EXPECT_FALSE(vid_minimized);
}

TEST_F(VideoLayer, MovingTheWindowKeepsItsPlaceWithoutMovingItBack) {
    Pump({Window(SDL_WINDOWEVENT_MOVED, 120, -40)});
    const Cvar *x = Cvar_FindVar("vid_xpos");
    const Cvar *y = Cvar_FindVar("vid_ypos");
    EXPECT_EQ(x->value, 120.0f);
    EXPECT_EQ(y->value, -40.0f);
    // The window already stands there, so a mark left set would make VID_CheckChanges place it a
    // second time.
    EXPECT_FALSE(x->modified);
    EXPECT_FALSE(y->modified);

    // a fullscreen window's moves are not its windowed place
    Cvar_FullSet("vid_fullscreen", "1", CVAR_ARCHIVE | CVAR_LATCH_VIDEO);
    Pump({Window(SDL_WINDOWEVENT_MOVED, 0, 0)});
    EXPECT_EQ(x->value, 120.0f);

    // set by hand, the place is taken once and the marks cleared
    Cvar_Set("vid_xpos", "7");
    VID_CheckChanges();
    EXPECT_FALSE(Cvar_FindVar("vid_xpos")->modified);
}

TEST_F(VideoLayer, TheQuitEventEndsThePump) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_Event key = Key(SDL_SCANCODE_A, true);
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    // Called directly for its result. The key stood before the quit in the queue and is still
    // delivered.
    EXPECT_FALSE(Sys_PumpMessages());
    EXPECT_EQ(Keys(), std::vector<int>{'a'});
    EXPECT_TRUE(Sys_PumpMessages());
}

TEST_F(VideoLayer, RestartsRunOnceAFrameAndReloadTheMedia) {
    // Two requests before the frame's check amount to one restart: the call list below names each
    // step once.
    Cmd_ExecuteString("vid_restart");
    Cmd_ExecuteString("vid_restart");
    float screen_during_start = 0;
    // Runs inside the fake R_Init, the moment at which the disabled screen can be seen. It
    // captures a local by reference, so it is taken off again before the test ends.
    vidfake::r_init_hook = [&] { screen_during_start = cls.disable_screen; };
    cl.force_refresh = 0;
    VID_CheckChanges();
    vidfake::r_init_hook = nullptr;
    // Sound stops before the renderer goes down, and the media are loaded once the new renderer
    // has started.
    EXPECT_EQ(vidfake::Calls(),
              (std::vector<std::string>{"S_StopAllSounds", "R_Shutdown", "R_Init", "CL_RestartMedia"}));
    EXPECT_EQ(screen_during_start, 1.0f);
    EXPECT_EQ(cls.disable_screen, 0.0f);
    EXPECT_EQ(cl.force_refresh, 1);
    EXPECT_TRUE(Cvar_FindVar("vid_fullscreen")->modified);

    vidfake::Clear();
    VID_CheckChanges();
    EXPECT_TRUE(vidfake::Calls().empty());
}

TEST_F(VideoLayer, ARendererThatCannotStartEndsTheProgram) {
    Cvar_Get("gl_driver", "libGL.so.1", 0);
    vidfake::r_init_result = -1;
    Cmd_ExecuteString("vid_restart");
    // The call runs in a child process, so its exit does not end the test program. The text is
    // matched as a pattern against the child's stderr and includes the library named by gl_driver.
    EXPECT_EXIT(VID_CheckChanges(), testing::ExitedWithCode(1), "Failed to load libGL.so.1");
}

TEST_F(VideoLayer, ClipboardTextIsCopiedAndNoTextIsNull) {
    ASSERT_EQ(SDL_SetClipboardText("connect 10.0.0.1"), 0);
    char *text = Sys_GetClipboardData();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "connect 10.0.0.1");
    // The text is a copy the caller owns and must give back with Zv_free.
    Zv_free(text);
    ASSERT_EQ(SDL_SetClipboardText(""), 0);
    EXPECT_EQ(Sys_GetClipboardData(), nullptr);
}

// ---------------------------------------------------------------------------
// Mouse

class Mouse : public VideoLayer {
protected:
    void SetUp() override {
        VideoLayer::SetUp();
        IN_Init();
        // With each factor at 1, one unit of motion is one degree or one unit of movement, so
        // expected values can be read off the events.
        Cvar_Set("sensitivity", "1");
        Cvar_Set("m_yaw", "1");
        Cvar_Set("m_pitch", "1");
        Cvar_Set("m_side", "1");
        Cvar_Set("m_forward", "1");
        cls.key_dest = KEY_GAME;
        cl.viewangles[0] = cl.viewangles[1] = 0;
        in_strafe.state = 0;
        // The focus comes first and IN_Frame then takes the mouse; motion that arrives before that
        // frame would not count.
        Pump({Window(SDL_WINDOWEVENT_FOCUS_GAINED)});
        IN_Frame();
        vidfake::Clear();
    }
    // One frame: the events, then the command built.
    UserCmd Frame(std::vector<SDL_Event> events) {
        Pump(std::move(events));
        // The command starts at zero for each frame, while cl.viewangles carries on from frame to
        // frame, so later checks expect running totals.
        UserCmd cmd{};
        IN_Move(&cmd);
        return cmd;
    }
};

TEST_F(Mouse, AFramesMotionIsTheSumOfItsEvents) {
    // x adds up to 3 - 1 + 10 + 0 + 5 = 17 and y to 1 + 2 - 7 + 0 + 1 = -3. Motion to the right
    // lowers the yaw, so it ends at -17.
    UserCmd cmd = Frame({Motion(3, 1), Motion(-1, 2), Motion(10, -7), Motion(0, 0), Motion(5, 1)});
    // freelook: x turns, y looks
    EXPECT_FLOAT_EQ(cl.viewangles[1], -17.0f);
    EXPECT_FLOAT_EQ(cl.viewangles[0], -3.0f);
    EXPECT_EQ(cmd.forwardmove, 0);
    EXPECT_EQ(cmd.sidemove, 0);

    // taken once: a frame without events adds nothing
    Frame({});
    EXPECT_FLOAT_EQ(cl.viewangles[1], -17.0f);

    // strafe held: x moves sideways and y forwards
    in_strafe.state = 1;
    cmd = Frame({Motion(4, 6), Motion(2, 0)});
    EXPECT_EQ(cmd.sidemove, 6);
    EXPECT_EQ(cmd.forwardmove, -6);
    EXPECT_FLOAT_EQ(cl.viewangles[1], -17.0f);

    // a huge motion stays inside the command's 16-bit fields
    cmd = Frame({Motion(1 << 30, -(1 << 30)), Motion(1 << 30, 0)});
    // The x events sum to 2 to the power of 31, one more than an int holds, so the total may not
    // wrap before it is limited. Negative y is forward, hence the positive limit there.
    EXPECT_EQ(cmd.sidemove, 32767);
    EXPECT_EQ(cmd.forwardmove, 32767);
}

TEST_F(Mouse, FilterAndSensitivityTruncate) {
    // The filter averages a frame with the one before and cuts the half off: 1.5 turns the view by
    // 1, and the remembered 3 turns it once more in a frame without motion.
    Cvar_Set("m_filter", "1");
    Frame({Motion(3, 0)});
    EXPECT_FLOAT_EQ(cl.viewangles[1], -1.0f);   // (3 + 0) / 2
    Frame({});
    EXPECT_FLOAT_EQ(cl.viewangles[1], -2.0f);   // (0 + 3) / 2

    Cvar_Set("m_filter", "0");
    Cvar_Set("sensitivity", "0.5");
    // 1 x 0.5 is cut to 0, so the view stays at -2 until the next frame turns it back by 2.
    Frame({Motion(1, 0)});
    EXPECT_FLOAT_EQ(cl.viewangles[1], -2.0f);
    Frame({Motion(-5, 0)});
    EXPECT_FLOAT_EQ(cl.viewangles[1], 0.0f);    // -2.5 truncates to -2
}

TEST_F(Mouse, TheMenuTakesTheMotionAndTheViewStays) {
    cls.key_dest = KEY_MENU;
    UserCmd cmd = Frame({Motion(3, -2), Motion(4, 0)});
    EXPECT_EQ(vidfake::Calls(), std::vector<std::string>{"CL_UIModule_MouseMove 7 -2"});
    EXPECT_EQ(cl.viewangles[0], 0.0f);
    EXPECT_EQ(cl.viewangles[1], 0.0f);
    EXPECT_EQ(cmd.sidemove, 0);
}

TEST_F(Mouse, NoMouseMeansNoMotionButButtonsStillWork) {
    Cvar_Set("in_mouse", "0");
    IN_Activate(true);
    IN_Frame();
    // Motion is lost with the mouse switched off, while the buttons still come through the pump as
    // key events.
    Frame({Motion(30, 30), Button(SDL_BUTTON_LEFT, true), Button(SDL_BUTTON_LEFT, false)});
    EXPECT_EQ(cl.viewangles[1], 0.0f);
    EXPECT_EQ(Keys(), (std::vector<int>{K_MOUSE1, -K_MOUSE1}));
}

TEST_F(Mouse, LosingTheFocusReleasesTheMouse) {
    Pump({Window(SDL_WINDOWEVENT_FOCUS_LOST)});
    IN_Frame();
    Frame({Motion(9, 9)});
    EXPECT_EQ(cl.viewangles[1], 0.0f);
    // back in front: only what moved after the grab counts
    Pump({Window(SDL_WINDOWEVENT_FOCUS_GAINED)});
    // This motion arrives after the focus but before IN_Frame takes the mouse, so the 50 is lost
    // and the view turns by 2 alone.
    Pump({Motion(50, 0)});
    IN_Frame();
    Frame({Motion(2, 0)});
    EXPECT_FLOAT_EQ(cl.viewangles[1], -2.0f);
}

TEST_F(Mouse, ReleasingMouseLookCentresTheViewWithLookspring) {
    // Without freelook the y motion walks unless +mlook is held. Releasing it with lookspring on
    // centres the view, and the same motion of 5 then moves by -5.
    Cvar_Set("cl_freelook", "0");
    Cvar_Set("lookspring", "1");
    Cmd_ExecuteString("+mlook");
    Frame({Motion(0, 5)});
    EXPECT_FLOAT_EQ(cl.viewangles[0], 5.0f);   // mouse look without freelook
    Cmd_ExecuteString("-mlook");
    EXPECT_EQ(vidfake::CountCalls("IN_CenterView"), 1);
    UserCmd cmd = Frame({Motion(0, 5)});
    EXPECT_EQ(cmd.forwardmove, -5);
}

TEST_F(Mouse, RestartKeepsTheInputCommandsAndShutdownRemovesThemOnce) {
    static const char *const names[] = {"+mlook", "-mlook", "joy_advancedupdate", "in_restart"};
    Cmd_ExecuteString("in_restart");
    for (const char *name : names)
        EXPECT_TRUE(Cmd_Exists(name)) << name;
    IN_Shutdown();
    for (const char *name : names)
        EXPECT_FALSE(Cmd_Exists(name)) << name;
    // the fixture's own shutdown finds nothing left to remove
    testutil::CapturePrints();
    // Removing a command that is not there would print a "not added" line, so its absence shows
    // that the second shutdown did not try.
    IN_Shutdown();
    const std::string printed = testutil::CapturedPrints();
    testutil::StopCapture();
    EXPECT_EQ(printed.find("not added"), std::string::npos) << printed;
}

// ---------------------------------------------------------------------------
// Joystick, on a device of the test's own

JoyPoll joy_now;
bool joy_poll_ok = true;
// The fake copies its state out even when it reports failure, so a test can tell whether the
// caller heeds the result.
bool PollFake(JoyPoll *out) {
    *out = joy_now;
    return joy_poll_ok;
}
// The input layer is given this object's address, so it has to last until TearDown takes it away
// again.
const JoySource joy_fake = {32, true, PollFake};

class Joystick : public VideoLayer {
protected:
    void SetUp() override {
        VideoLayer::SetUp();
        // The stick at rest: 32768 is the middle of an axis that runs from 0 to 65535, no button
        // is down, and 65535 is a hat that is not pushed.
        joy_now = JoyPoll{{32768, 32768, 32768, 32768, 32768, 32768}, 0, 65535};
        joy_poll_ok = true;
        IN_SetJoySource(&joy_fake);
        IN_Init();
        Cvar_Set("in_joystick", "1");
        vid_app_active = true;
        cls.frametime = 0.1f;
        cl.viewangles[0] = cl.viewangles[1] = 0;
        in_speed.state = 0;
        in_strafe.state = 0;
        vidfake::Clear();
    }
    void TearDown() override {
        // The source goes last, after the input that uses it has shut down.
        VideoLayer::TearDown();
        IN_SetJoySource(nullptr);
    }
    static UserCmd Poll() {
        UserCmd cmd{};
        IN_Move(&cmd);
        IN_Commands();
        return cmd;
    }
};

TEST_F(Joystick, ButtonsAndTheHatsFourDirectionsAreKeys) {
    // Buttons 0 to 3 are the JOY keys. From 4 on they are AUX keys, counted by the button's own
    // number, so button 4 is K_AUX1 + 4. The hat counts hundredths of a degree clockwise: 9000 is
    // right and gives K_AUX29 + 1.
    joy_now.buttons = (1u << 0) | (1u << 3) | (1u << 4) | (1u << 31);
    joy_now.pov = 9000;
    Poll();
    EXPECT_EQ(Keys(), (std::vector<int>{K_JOY1, K_JOY1 + 3, K_AUX1 + 4, K_AUX1 + 31, K_AUX29 + 1}));
    // Joystick keys come from polling, not from SDL events, and carry a time of 0.
    for (const KeyEventRecord &k : vidfake::KeyEvents()) EXPECT_EQ(k.time, 0u);

    vidfake::Clear();
    // Buttons 0, 3 and 31 go up and 4 stays down. A held button gives no further event, so the
    // list holds releases alone.
    joy_now.buttons = 1u << 4;
    joy_now.pov = 4500;   // a diagonal is no direction
    Poll();
    EXPECT_EQ(Keys(), (std::vector<int>{-K_JOY1, -(K_JOY1 + 3), -(K_AUX1 + 31), -(K_AUX29 + 1)}));

    vidfake::Clear();
    joy_now.pov = 18000;
    Poll();
    joy_now.pov = 65535;
    Poll();
    EXPECT_EQ(Keys(), (std::vector<int>{K_AUX29 + 2, -(K_AUX29 + 2)}));

    // a failed poll keeps the last state
    vidfake::Clear();
    joy_poll_ok = false;
    // Button 4 is still held, so accepting this state would give a release.
    joy_now.buttons = 0;
    Poll();
    EXPECT_TRUE(vidfake::KeyEvents().empty());
}

TEST_F(Joystick, AxesMoveAndTurnByTheirMap) {
    // default map: X turns, Y moves; forward sensitivity -1 makes up forward
    joy_now.axes[1] = 0;   // full forward
    // Axis value 0 is -1 of the full swing; times sensitivity -1, speed 2 and a forward speed of
    // 200 it gives 400.
    UserCmd cmd = Poll();
    EXPECT_EQ(cmd.forwardmove, 400);   // cl_run 1: speed 2
    in_speed.state = 1;                // speed held with cl_run 1: speed 1
    cmd = Poll();
    EXPECT_EQ(cmd.forwardmove, 200);

    in_speed.state = 0;
    joy_now.axes[1] = 32768;
    joy_now.axes[0] = 65535;   // right, a hair short of 1
    cmd = Poll();
    EXPECT_EQ(cmd.forwardmove, 0);
    // yaw sensitivity -1, speed 2 x frametime 0.1 x cl_yawspeed 140
    EXPECT_NEAR(cl.viewangles[1], -(32767.0f / 32768.0f) * 28.0f, 1e-3f);

    // strafe held: the turning axis moves sideways instead
    cl.viewangles[1] = 0;
    in_strafe.state = 1;
    cmd = Poll();
    EXPECT_EQ(cmd.sidemove, static_cast<int>((32767.0f / 32768.0f) * 400.0f));
    EXPECT_EQ(cl.viewangles[1], 0.0f);

    // below the threshold nothing moves
    in_strafe.state = 0;
    // 4000 of 32768 is about 0.12 of the full swing.
    joy_now.axes[0] = 32768 + 4000;
    cmd = Poll();
    EXPECT_EQ(cl.viewangles[1], 0.0f);
}

TEST_F(Joystick, AdvancedAxesAndRelativeTurning) {
    Cvar_Set("joy_advanced", "1");
    Cvar_Set("joy_advaxisz", "3");                 // Z moves sideways
    // The low part picks what the axis does, and 0x10000 marks it as relative.
    Cvar_Set("joy_advaxisr", std::to_string(4 | 0x10000).c_str());   // R turns, relative
    Cvar_Set("joy_advaxisu", "5");                 // U moves up
    // The axis map is built by this command, so the new map cvars take hold here.
    Cmd_ExecuteString("joy_advancedupdate");
    joy_now.axes[0] = 0;       // X now does nothing
    joy_now.axes[2] = 0;       // full left
    joy_now.axes[3] = 49152;   // half right
    joy_now.axes[4] = 65535;
    UserCmd cmd = Poll();
    EXPECT_EQ(cmd.forwardmove, 0);
    EXPECT_EQ(cmd.sidemove, 400);                    // -1 x -1 x 2 x 200
    // A relative axis is not scaled by frametime: half a swing turns by 180 degrees at once, where
    // the factor 0.1 would have left 18. X at its end adds nothing, so the default map is gone.
    EXPECT_FLOAT_EQ(cl.viewangles[1], -180.0f);      // 0.5 x -1 x 2 x 180
    // About -399.99, cut toward zero to -399.
    EXPECT_EQ(cmd.upmove, static_cast<int>(-(32767.0f / 32768.0f) * 400.0f));
}

TEST_F(Joystick, NothingWhileTheWindowIsInactive) {
    vid_app_active = false;
    // Full forward, which would move by 400 in an active window.
    joy_now.axes[1] = 0;
    UserCmd cmd{};
    IN_Move(&cmd);
    EXPECT_EQ(cmd.forwardmove, 0);
}

}  // namespace
