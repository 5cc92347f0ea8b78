// Client connection states, as the client sets them in the core's state word.
#pragma once

enum ClientStateKind {
    ca_uninitialized = 0,
    ca_disconnected = 1,
    ca_connecting = 2,
    ca_connected = 3,
    ca_active = 4,
};

#include <cstdint>

enum KeyDest : std::int32_t {
    KEY_GAME = 0,
    KEY_CONSOLE = 1,
    KEY_MESSAGE = 2,
    KEY_MENU = 3,
};

// The client's whole-run record: the fields the platform layer reads and
// writes, in their order.
struct ClientStatic {
    std::int32_t state;
    KeyDest key_dest;
    std::int32_t framecount;
    std::int32_t realtime;
    float view_frametime;
    float frametime;       // seconds, capped at 0.2
    float disable_screen;  // non-zero while nothing is drawn
};

// The per-connection record: what the platform layer touches.
struct ClientLevelState {
    std::int32_t force_refresh;   // the client-game module rebuilds its view settings
    float viewangles[3];          // degrees: pitch, yaw, roll
};

extern ClientStatic cls;
extern ClientLevelState cl;

// A movement or action button driven by "+name" / "-name" commands.
struct KeyButton {
    std::int32_t down[2];
    std::int32_t downtime;
    std::int32_t msec;
    std::int32_t state;   // bit 1 held, 2 impulse down, 4 impulse up
};
extern KeyButton in_strafe;
extern KeyButton in_speed;

// "centerview"
void IN_CenterView();
// Registers the media again and reloads the client-side modules.
void CL_RestartMedia();
