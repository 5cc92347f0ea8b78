// The console: every printed line in a ring of text word-wrapped to the
// screen width, the panel that slides down with the input line at its
// bottom, the notify lines and the chat prompt over the game, and the
// console's commands.

#include <cmath>
#include <cstring>

#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/screen.h"
#include "ref_gl/ref_gl.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/subsystems.h"

// Stores printed text in a ring of fixed-width rows and draws it as the sliding panel or as
// short-lived notify lines. Con_Print wraps text into rows and Con_NewLine moves to the next one;
// con.current is the running number of the newest row and con.display that of the bottom row
// shown. Con_CheckResize lays the ring out again when the screen width changes, and has to run
// once before any text is stored. For each frame, SCR_UpdateConsoleFade moves con_height towards
// its target and SCR_DrawConsole picks what to draw from it.
Console con;
// Part of the screen height the panel covers now, from 0 for closed; the target beside it is what
// SCR_UpdateConsoleFade moves it to.
float con_height;
float con_target_height;

namespace {

constexpr float CON_VERSION = 3.05f;
constexpr int CON_DUMP_PATH_SIZE = 128;
constexpr float CON_OPEN_HEIGHT = 0.5f;
constexpr int CURSOR_INSERT = '_';
constexpr int CURSOR_OVERWRITE = 11;
constexpr int CHAT_CURSOR = 10;

bool con_carriage_return;   // the next text overwrites the line '\r' ended
// Where keys went before the console opened, so that closing it gives them back.
int con_prev_key_dest = KEY_GAME;
Cvar *con_notifytime;

void Con_FillSpaces() { std::memset(con.text, ' ', sizeof con.text); }

// Whole characters across the screen, less one at each side.
int Con_ScreenWidth() { return vid_size.width / SCR_CHAR_WIDTH - 2; }

// Characters from text on, at most max, before a blank, a control byte or
// a byte of 128 or more.
int Con_WordLength(const char *text, int max) {
    int l = 0;
    // The terminating zero fails this test too, so the scan stops at the end of the text. The
    // signed cast makes a byte of 128 or more negative, whatever the sign of plain char on the
    // platform.
    while (l < max && static_cast<signed char>(text[l]) > ' ')
        l++;
    return l;
}

void Con_DrawLine(int x, int y, int line) {
    SCR_DrawStringLen(x, y, Con_Line(line), con.line_width, scr_colours[COLOUR_WHITE]);
}

}  // namespace

// ---------------------------------------------------------------------------
// The ring

void Con_Init() {
    // A width below 1 tells Con_CheckResize that there is no old text to carry over.
    con.line_width = -1;
    Con_CheckResize();
    Com_Printf("Console initialized.\n");
    con_notifytime = Cvar_Get("con_notifytime", "3", 0);
    Cmd_AddCommand("toggleconsole", Con_ToggleConsole_f);
    Cmd_AddCommand("messagemode", Con_MessageMode_f);
    Cmd_AddCommand("messagemode2", Con_MessageMode2_f);
    Cmd_AddCommand("clear", Con_Clear_f);
    Cmd_AddCommand("condump", Con_Dump_f);
    // Set last, because Con_Print drops text until then and needs the row width and the blanked
    // ring.
    con.initialized = 1;
}

void Con_CheckResize() {
    // Without a video mode the default width; the text is kept all the same.
    int width = Con_ScreenWidth();
    // A video width of 0 gives -2 here and so the default, while a narrow but real screen is
    // raised to the minimum.
    if (width < 1)
        width = CON_DEFAULT_WIDTH;
    else if (width < CON_MIN_WIDTH)
        width = CON_MIN_WIDTH;
    else if (width > CON_MAX_WIDTH)
        width = CON_MAX_WIDTH;
    if (width == con.line_width)
        return;

    if (con.line_width < 1) {
        con.line_width = width;
        con.total_lines = CON_TEXTSIZE / width;
        Con_FillSpaces();
    } else {
        // The newest lines survive, cut or padded to the new width.
        static char old_text[CON_TEXTSIZE];
        const int old_width = con.line_width;
        const int old_total = con.total_lines;
        // The rows are rewritten in the same buffer at other offsets, so the old text has to be
        // read from a copy.
        std::memcpy(old_text, con.text, sizeof old_text);
        con.line_width = width;
        con.total_lines = CON_TEXTSIZE / width;
        Con_FillSpaces();
        const int lines = old_total < con.total_lines ? old_total : con.total_lines;
        const int columns = old_width < width ? old_width : width;
        for (int i = 0; i < lines; i++) {
            // Row i counts back from the newest. With current 250 and 100 old rows, i = 0 reads
            // row 50 and goes to the last new row. The second modulo is for negative numbers:
            // current 5 and i = 10 give -5, which becomes row 95.
            const int old_line = ((con.current - i) % old_total + old_total) % old_total;
            std::memcpy(con.text + (con.total_lines - 1 - i) * width, old_text + old_line * old_width,
                        static_cast<std::size_t>(columns));
        }
        // The times are stored by row number, and the rows are about to be renumbered, so old
        // times would light up the wrong lines.
        Con_ClearNotify();
    }
    // The newest text now sits in the last row, so numbering restarts there. A view that was
    // scrolled back returns to the bottom.
    con.current = con.total_lines - 1;
    con.display = con.current;
    if (con.x >= con.line_width)
        con.x = 0;
}

// The view follows new text only when it is at the bottom: display and current both at 40 become
// 41, but a display of 35 stays. The row is blanked because the ring reuses it and it may still
// hold an old line.
void Con_NewLine() {
    con.x = 0;
    if (con.display == con.current)
        con.display++;
    con.current++;
    std::memset(Con_Line(con.current), ' ', static_cast<std::size_t>(con.line_width));
}

// A con.x of 0 means that the next character opens a new row, so a line feed only resets it and
// the row is made when more text comes. con.x is kept between calls, so text without a line feed
// is continued by the next call, while the colour starts again at white.
void Con_Print(const char *text) {
    if (!con.initialized)
        return;
    int colour = COLOUR_WHITE;
    char *line = Con_Line(con.current);
    for (const char *p = text; *p; p++) {
        // A word that fits a line is moved to the next; a longer one is split
        // at the line's end. Only where a word starts: looked at again inside
        // a split word, its rest would move on before the line is full.
        const bool word_start = p == text || static_cast<signed char>(p[-1]) <= ' ';
        const int l = word_start ? Con_WordLength(p, con.line_width) : 0;
        // With rows of 78 and con.x at 70, a word of 10 would end at 80, so it starts a new row.
        // The word length is capped at the row width, so a result equal to the width means that
        // long or longer, and such a word is not moved.
        if (l < con.line_width && con.x + l > con.line_width)
            con.x = 0;
        if (con_carriage_return) {
            // Steps back one row so that the new line below lands on the same row and blanks it:
            // from 40 to 39 and back to 40. Progress text ending in '\r' is overwritten in place
            // this way.
            con.current--;
            con_carriage_return = false;
        }
        if (con.x == 0) {
            Con_NewLine();
            line = Con_Line(con.current);
            if (con.current >= 0)
                con.notify_times[con.current & (CON_NOTIFY_TIMES - 1)] = static_cast<float>(cls.realtime);
            // Each row is drawn by itself, so a colour still in force is written again at its
            // start. Colour 1 puts "^1" in the first two places and the text goes on at position
            // 2.
            if (colour != COLOUR_WHITE) {
                line[0] = '^';
                line[1] = static_cast<char>('0' + colour);
                con.x = 2;
            }
        }
        switch (*p) {
        case '\n':
            colour = COLOUR_WHITE;
            con.x = 0;
            break;
        case '\r':
            colour = COLOUR_WHITE;
            con.x = 0;
            con_carriage_return = true;
            break;
        default:
            line[con.x] = *p;
            if (++con.x >= con.line_width)
                con.x = 0;
            // The code's characters are stored in the row like other text; only the colour to
            // carry into a following row is noted here.
            if (Con_IsColorCode(p))
                colour = Con_ColorIndex(p[1]);
            break;
        }
    }
}

// A time of 0 marks a line as not to be shown by Con_DrawNotify.
void Con_ClearNotify() {
    for (float &t : con.notify_times)
        t = 0.0f;
}

void Con_ClearInputLine() {
    // The first character of the line stays and the text ends right after it, so typing begins at
    // position 1.
    key_edit_lines[key_edit_line][1] = 0;
    key_edit_pos = 1;
}

// ---------------------------------------------------------------------------
// Drawing

void Con_DrawConsole(float fraction) {
    const int h = vid_size.height;
    const double wanted = std::floor(h * static_cast<double>(fraction));
    // Written as a negated test so that a fraction that is not a number returns as well. A height
    // of 480 and a fraction of 0.5 give 240 lines.
    if (!(wanted > 0.0))
        return;
    const int lines = wanted < h ? static_cast<int>(wanted) : h;

    // The picture keeps its full height and is moved up by the part not yet open: at 240 of 480
    // lines its top is at -240, so it slides in and is not squeezed.
    Draw_ScaledPic(0, lines - h, vid_size.width, h, 0.0f, 0.0f, 1.0f, 1.0f, scr_colours[COLOUR_WHITE],
                   cls.console_shader);

    char version[64];
    Com_sprintf(version, sizeof version, "Corvan v%4.2f", static_cast<double>(CON_VERSION));
    SCR_DrawString(vid_size.width - SCR_CHAR_WIDTH * static_cast<int>(std::strlen(version)) - 4, lines - 20, version,
                   scr_colours[1]);

    // Con_DrawInputLine places itself by this value, so it has to be set before that call.
    con.visible_lines = lines;
    int rows = (lines - 30) / SCR_CHAR_HEIGHT;
    // Rows are drawn upwards from here. With 240 lines the lowest is at 194, above the input line
    // at 210.
    int y = lines - 46;

    // Scrolled back: a row of carets shows there is more below.
    if (con.display != con.current) {
        for (int col = 0; col < con.line_width; col += 4)
            SCR_DrawChar(SCR_CHAR_WIDTH + SCR_CHAR_WIDTH * col, y, '^', scr_colours[1]);
        y -= SCR_CHAR_HEIGHT;
        rows--;
    }

    for (int row = con.display; rows > 0; rows--, row--, y -= SCR_CHAR_HEIGHT) {
        // Stops at rows the ring has already reused. With 100 rows and current at 250, row 151 is
        // the oldest still held.
        if (row < 0 || con.current - row >= con.total_lines)
            break;
        Con_DrawLine(SCR_CHAR_WIDTH, y, row);
    }

    Con_DrawInputLine();
}

void Con_DrawInputLine() {
    if (cls.key_dest != KEY_CONSOLE)
        return;
    const char *text = key_edit_lines[key_edit_line];
    int c = Con_PrintableCount(text, key_edit_pos);
    int colour = COLOUR_WHITE;
    // A line longer than the console scrolls so the cursor stays in view.
    if (c >= con.line_width + 1) {
        // With rows of 78 and the cursor at 100, the first 22 printable characters are skipped and
        // the cursor is drawn at 78. The colour in force at the cut is looked up, since the code
        // that set it may lie in the skipped part.
        const int start = Con_PrintableOffset(text, c - con.line_width);
        colour = Con_ColorAt(text, start);
        text += start;
        c = con.line_width;
    }
    const int y = con.visible_lines - 30;
    SCR_DrawStringLen(SCR_CHAR_WIDTH, y, text, Con_PrintableOffset(text, con.line_width), scr_colours[colour]);
    // Bit 256 of the millisecond clock shows the cursor for 256 ms and hides it for the next 256.
    if (cls.realtime & 256) {
        SCR_DrawChar(SCR_CHAR_WIDTH * c + SCR_CHAR_WIDTH, y, key_insert_mode ? CURSOR_INSERT : CURSOR_OVERWRITE,
                     scr_colours[COLOUR_WHITE]);
    }
}

void Con_DrawNotify() {
    int v = 0;
    // Goes from oldest to newest over as many rows as there are stored times, so each masked index
    // belongs to exactly one of them.
    for (int i = con.current - (CON_NOTIFY_TIMES - 1); i <= con.current; i++) {
        if (i < 0)
            continue;
        const int t = static_cast<int>(con.notify_times[i & (CON_NOTIFY_TIMES - 1)]);
        // With con_notifytime at 3, a line disappears once it is more than 3000 ms old.
        if (t == 0 || cls.realtime - t > con_notifytime->value * 1000.0f)
            continue;
        Con_DrawLine(SCR_CHAR_WIDTH, v, i);
        v += SCR_CHAR_HEIGHT;
    }

    if (cls.key_dest != KEY_MESSAGE)
        return;
    const char *prompt = key_chat_team ? "say_team:" : "say:";
    // Column where the typed text starts. "say:" fills columns 1 to 4, so 5 follows directly;
    // "say_team:" fills 1 to 9, so 11 leaves one blank.
    const int k = key_chat_team ? 11 : 5;
    SCR_DrawString(SCR_CHAR_WIDTH, v, prompt, scr_colours[COLOUR_WHITE]);
    // A text longer than the screen shows its tail.
    int room = vid_size.width / SCR_CHAR_WIDTH - (k + 1);
    if (room < 0)
        room = 0;
    const char *shown = key_chat_text;
    int length = key_chat_length;
    if (length > room) {
        shown += length - room;
        length = room;
    }
    SCR_DrawString(SCR_CHAR_WIDTH * k, v, shown, scr_colours[COLOUR_WHITE]);
    SCR_DrawChar(SCR_CHAR_WIDTH * (length + k), v, CHAT_CURSOR + ((cls.realtime >> 8) & 1),
                 scr_colours[COLOUR_WHITE]);
}

void SCR_DrawConsole() {
    // Checked at each draw, so a new video width takes effect before any row is drawn with the old
    // layout.
    Con_CheckResize();
    if (con_height != 0.0f)
        Con_DrawConsole(con_height);
    else if (cls.state == CA_ACTIVE && (cls.key_dest == KEY_GAME || cls.key_dest == KEY_MESSAGE))
        Con_DrawNotify();
}

void SCR_UpdateConsoleFade() {
    con_target_height = cls.key_dest == KEY_CONSOLE ? CON_OPEN_HEIGHT : 0.0f;
    // The step depends on the frame time, so the speed does not depend on the frame rate. At speed
    // 3 and 0.1 seconds it is 0.3: the height goes from 0 to 0.3 and then to 0.5, held there by
    // the clamp.
    const float step = scr_conspeed->value * cls.frametime;
    if (con_target_height < con_height) {
        con_height -= step;
        if (con_height < con_target_height)
            con_height = con_target_height;
    } else if (con_target_height > con_height) {
        con_height += step;
        if (con_height > con_target_height)
            con_height = con_target_height;
    }
}

// ---------------------------------------------------------------------------
// Commands

void Con_ToggleConsole_f() {
    SCR_LoadingPlaqueOff();
    // While the server runs a demo, the key ends that server and the console does not open.
    if (cl.attractloop) {
        Cbuf_AddText("killserver\n");
        return;
    }
    Con_ClearInputLine();
    Con_ClearNotify();
    if (cls.key_dest == KEY_CONSOLE) {
        CL_SetKeyDest(con_prev_key_dest);
        Key_ClearStates();
        Cvar_Set("paused", "0");
        return;
    }
    Key_ClearStates();
    // Saved before CL_SetKeyDest replaces it.
    con_prev_key_dest = cls.key_dest;
    CL_SetKeyDest(KEY_CONSOLE);
    // Opening the console pauses only a single-player game on a local server.
    if (Cvar_VariableValue("sv_maxclients") == 1.0f && Com_ServerState())
        Cvar_Set("paused", "1");
}

void Con_MessageMode_f() {
    // Con_DrawNotify picks the prompt by this flag.
    key_chat_team = 0;
    if (cls.state == CA_ACTIVE)
        CL_SetKeyDest(KEY_MESSAGE);
}

void Con_MessageMode2_f() {
    key_chat_team = 1;
    if (cls.state == CA_ACTIVE)
        CL_SetKeyDest(KEY_MESSAGE);
}

// Blanks the text only; the row numbers and the scroll position stay, so printing goes on from the
// same place.
void Con_Clear_f() { Con_FillSpaces(); }

// The text from the first line that is not blank to the newest, trailing
// blanks dropped and every byte masked to seven bits.
void Con_Dump_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: condump <filename>\n");
        return;
    }
    // A server's text may run this too: the file stays inside the game folder.
    const char *name = Cmd_Argv(1);
    if (!FS_IsGameRelativeName(name)) {
        Com_Printf("condump: bad file name \"%s\"\n", name);
        return;
    }
    char path[CON_DUMP_PATH_SIZE];
    const int n = std::snprintf(path, sizeof path, "%s/%s.txt", FS_Gamedir(), name);
    // A path that would be cut is refused, since the shortened one would name a different file.
    if (n < 0 || n >= static_cast<int>(sizeof path)) {
        Com_Printf("condump: file name \"%s\" is too long\n", name);
        return;
    }
    Com_Printf("Dumped console text to %s.\n", path);
    FS_CreatePath(path);
    std::FILE *f = std::fopen(path, "w");
    if (!f) {
        Com_Printf("ERROR: couldn't open.\n");
        return;
    }

    const auto blank = [](const char *line) {
        for (int x = 0; x < con.line_width; x++) {
            if (line[x] != ' ')
                return false;
        }
        return true;
    };
    int first = con.current - con.total_lines + 1;
    // The range is tested first, so a console that is blank throughout ends the loop past the
    // newest row and writes no lines.
    while (first <= con.current && blank(Con_Line(first)))
        first++;
    char buffer[CON_MAX_WIDTH + 2];
    for (int l = first; l <= con.current; l++) {
        const char *line = Con_Line(l);
        int len = con.line_width;
        while (len > 0 && line[len - 1] == ' ')
            len--;
        for (int x = 0; x < len; x++)
            buffer[x] = static_cast<char>(line[x] & 0x7f);
        // Takes the place after the last kept character, for which the buffer has room even at the
        // greatest width. The length is given to fwrite, so no terminator is needed.
        buffer[len] = '\n';
        std::fwrite(buffer, 1, static_cast<std::size_t>(len) + 1, f);
    }
    std::fclose(f);
}
