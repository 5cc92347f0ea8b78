// The console: the ring of printed lines, the notify lines, the panel that
// slides down from the top and its commands. Con_Print is in
// zvcommon/subsystems.h.
#pragma once

#include <cstdint>

constexpr int CON_TEXTSIZE = 32768;
constexpr int CON_NOTIFY_TIMES = 4;
constexpr int CON_DEFAULT_WIDTH = 78;   // before a video mode is set
// A line holds a colour code and a character at least; the ring holds this
// many lines at least, whatever the screen width.
constexpr int CON_MIN_WIDTH = 3;
constexpr int CON_MIN_LINES = 16;
constexpr int CON_MAX_WIDTH = CON_TEXTSIZE / CON_MIN_LINES;

// Line n lives at (n % total_lines) * line_width, padded with spaces,
// without a terminator.
struct Console {
    std::int32_t initialized;
    char text[CON_TEXTSIZE];
    std::int32_t current;         // the line being written
    std::int32_t x;               // its next column
    std::int32_t display;         // the line at the bottom of the panel
    std::int32_t line_width;
    std::int32_t total_lines;
    std::int32_t visible_lines;   // panel height in pixels as last drawn
    float notify_times[CON_NOTIFY_TIMES];   // realtime line n started, at n & 3; 0: none
};
extern Console con;

// Height of the console panel as a fraction of the screen, and where it slides to.
extern float con_height;
extern float con_target_height;

void Con_Init();
void Con_CheckResize();
void Con_ClearNotify();
void Con_ClearInputLine();
void Con_NewLine();
// The ring's line n.
inline char *Con_Line(int n) {
    return con.text + ((n % con.total_lines) + con.total_lines) % con.total_lines * con.line_width;
}

void SCR_UpdateConsoleFade();
void SCR_DrawConsole();
void Con_DrawConsole(float fraction);
void Con_DrawNotify();
void Con_DrawInputLine();

void Con_ToggleConsole_f();
void Con_MessageMode_f();
void Con_MessageMode2_f();
void Con_Clear_f();
void Con_Dump_f();
