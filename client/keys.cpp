// Keys: their names, the bindings and their commands, the routing of every
// key event by the key destination, and the two line editors (the console
// line with its history, paste and completion, and the chat line).

#include <cstring>

#include "client/cl_ui.h"
#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/screen.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

// Turns key events into queued commands or edited text. Key_Event counts repeats and tracks held
// keys, deals with the console key and escape itself, and then runs the key's binding or hands the
// key to the console line, the chat line or the menu, as cls.key_dest says. Commands from bindings
// and from both editors leave as text for the command buffer. The console line is one row of a
// ring whose other rows are its history. Key_Init has to run before the first event, since it sets
// the prompts, the shift map and the tables that decide the routing.
char key_edit_lines[KEY_EDIT_LINES][KEY_LINE_SIZE];
// The row being typed. Submitting moves on to the next row, so the row after this one is the
// oldest in the history.
int key_edit_line;
// Equal to key_edit_line while no older line is recalled.
int key_history_line;
// A byte offset, not a column: colour codes count with their two bytes. Offset 0 is the prompt, so
// after Key_Init the cursor stays at 1 or above.
int key_edit_pos;
// 1 inserts at the cursor, 0 overwrites; INS switches between them.
int key_insert_mode = 1;
char key_chat_text[KEY_LINE_SIZE];
// Has to match the terminator in key_chat_text. The chat line has no prompt and no cursor, so
// typing and backspace work at its end.
int key_chat_length;
int key_chat_team;
// The number of keys held. Escape and the console key are not counted, because Key_Event returns
// before it gets to this.
int key_any_down;

namespace {

constexpr int KEY_COMMAND_SIZE = 1024;   // a queued button command, a joined "bind" text
constexpr int KEY_PASTE_SIZE = 64;
constexpr int GRAVE = '`';
constexpr int TILDE = '~';

// Zone strings owned by this table and replaced through Key_SetBinding. Null means unbound; an
// empty string is a binding that does nothing.
char *key_bindings[MAX_KEYS];
int key_down[MAX_KEYS];
// Presses since the last release: 1 is the real press, more is auto-repeat.
int key_repeats[MAX_KEYS];
int key_console_keys[MAX_KEYS];   // typed into the console line rather than bound
int key_menu_bound[MAX_KEYS];     // bound even while the menu has the keys
// Maps a key to itself where SHIFT changes nothing, so it can be applied to a key without a test.
int key_shift_map[MAX_KEYS];
int key_shift_down;

// Names are compared without case, so "mouse1" finds "MOUSE1". One number may have several names.
struct KeyName {
    const char *name;
    int key;
};

// Lookups by number take the first row: 129 is "NUMLOCK".
constexpr KeyName key_names[] = {
    {"TAB", K_TAB}, {"ENTER", K_ENTER}, {"ESCAPE", K_ESCAPE}, {"SPACE", K_SPACE}, {"CAPSLOCK", K_CAPSLOCK},
    {"NUMLOCK", K_NUMLOCK}, {"KP_NUMLOCK", K_NUMLOCK}, {"BACKSPACE", K_BACKSPACE}, {"UPARROW", K_UPARROW},
    {"DOWNARROW", K_DOWNARROW}, {"LEFTARROW", K_LEFTARROW}, {"RIGHTARROW", K_RIGHTARROW}, {"ALT", K_ALT},
    {"CTRL", K_CTRL}, {"SHIFT", K_SHIFT},
    {"F1", K_F1}, {"F2", K_F2}, {"F3", K_F3}, {"F4", K_F4}, {"F5", K_F5}, {"F6", K_F6},
    {"F7", K_F7}, {"F8", K_F8}, {"F9", K_F9}, {"F10", K_F10}, {"F11", K_F11}, {"F12", K_F12},
    {"INS", K_INS}, {"DEL", K_DEL}, {"PGDN", K_PGDN}, {"PGUP", K_PGUP}, {"HOME", K_HOME}, {"END", K_END},
    {"MOUSE1", K_MOUSE1}, {"MOUSE2", K_MOUSE2}, {"MOUSE3", K_MOUSE3},
    {"JOY1", K_JOY1}, {"JOY2", K_JOY1 + 1}, {"JOY3", K_JOY1 + 2}, {"JOY4", K_JOY4},
    {"AUX1", K_AUX1}, {"AUX2", K_AUX1 + 1}, {"AUX3", K_AUX1 + 2}, {"AUX4", K_AUX1 + 3},
    {"AUX5", K_AUX1 + 4}, {"AUX6", K_AUX1 + 5}, {"AUX7", K_AUX1 + 6}, {"AUX8", K_AUX1 + 7},
    {"AUX9", K_AUX1 + 8}, {"AUX10", K_AUX1 + 9}, {"AUX11", K_AUX1 + 10}, {"AUX12", K_AUX1 + 11},
    {"AUX13", K_AUX1 + 12}, {"AUX14", K_AUX1 + 13}, {"AUX15", K_AUX1 + 14}, {"AUX16", K_AUX1 + 15},
    {"AUX17", K_AUX1 + 16}, {"AUX18", K_AUX1 + 17}, {"AUX19", K_AUX1 + 18}, {"AUX20", K_AUX1 + 19},
    {"AUX21", K_AUX1 + 20}, {"AUX22", K_AUX1 + 21}, {"AUX23", K_AUX1 + 22}, {"AUX24", K_AUX1 + 23},
    {"AUX25", K_AUX1 + 24}, {"AUX26", K_AUX1 + 25}, {"AUX27", K_AUX1 + 26}, {"AUX28", K_AUX1 + 27},
    {"AUX29", K_AUX29}, {"AUX30", K_AUX1 + 29}, {"AUX31", K_AUX1 + 30}, {"AUX32", K_AUX32},
    {"KP_HOME", K_KP_HOME}, {"KP_UPARROW", K_KP_UPARROW}, {"KP_PGUP", K_KP_PGUP},
    {"KP_LEFTARROW", K_KP_LEFTARROW}, {"KP_5", K_KP_5}, {"KP_RIGHTARROW", K_KP_RIGHTARROW},
    {"KP_END", K_KP_END}, {"KP_DOWNARROW", K_KP_DOWNARROW}, {"KP_PGDN", K_KP_PGDN},
    {"KP_ENTER", K_KP_ENTER}, {"KP_INS", K_KP_INS}, {"KP_DEL", K_KP_DEL}, {"KP_SLASH", K_KP_SLASH},
    {"KP_MINUS", K_KP_MINUS}, {"KP_PLUS", K_KP_PLUS},
    {"MWHEELUP", K_MWHEELUP}, {"MWHEELDOWN", K_MWHEELDOWN}, {"PAUSE", K_PAUSE}, {"SEMICOLON", ';'},
};
static_assert(sizeof key_names / sizeof key_names[0] == 91);

// The characters SHIFT types on a US keyboard, besides the capitals.
constexpr char shifted_pairs[][2] = {
    {'1', '!'}, {'2', '@'}, {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'}, {'8', '*'},
    {'9', '('}, {'0', ')'}, {'-', '_'}, {'=', '+'}, {',', '<'}, {'.', '>'}, {'/', '?'}, {';', ':'},
    {'\'', '"'}, {'[', '{'}, {']', '}'}, {'`', '~'}, {'\\', '|'},
};

// Beyond the character range, these keys also go to the line editor while the console is open. A
// key missing here would run its binding instead.
constexpr int console_named_keys[] = {
    K_ENTER, K_KP_ENTER, K_TAB, K_LEFTARROW, K_KP_LEFTARROW, K_RIGHTARROW, K_KP_RIGHTARROW, K_UPARROW,
    K_KP_UPARROW, K_DOWNARROW, K_KP_DOWNARROW, K_HOME, K_KP_HOME, K_END, K_KP_END, K_PGUP, K_KP_PGUP,
    K_PGDN, K_KP_PGDN, K_SHIFT, K_INS, K_DEL, K_KP_INS, K_KP_DEL, K_KP_SLASH, K_KP_PLUS, K_KP_MINUS, K_KP_5,
};

// The keypad as the characters it types on the console line.
constexpr int keypad_chars[][2] = {
    {K_KP_SLASH, '/'}, {K_KP_MINUS, '-'}, {K_KP_PLUS, '+'}, {K_KP_HOME, '7'}, {K_KP_UPARROW, '8'},
    {K_KP_PGUP, '9'}, {K_KP_LEFTARROW, '4'}, {K_KP_5, '5'}, {K_KP_RIGHTARROW, '6'}, {K_KP_END, '1'},
    {K_KP_DOWNARROW, '2'}, {K_KP_PGDN, '3'}, {K_KP_INS, '0'}, {K_KP_DEL, '.'},
};

// Guards the tables indexed by key, and also rejects the -1 that Key_StringToKeynum gives for an
// unknown name.
bool ValidKey(int key) { return key >= 0 && key < MAX_KEYS; }

// Auto-repeat reaches the editors for these keys only.
bool KeyRepeats(int key) {
    switch (key) {
    case K_BACKSPACE:
    case K_DEL:
    case K_LEFTARROW:
    case K_RIGHTARROW:
    case K_UPARROW:
    case K_DOWNARROW:
    case K_PGUP:
    case K_PGDN:
        return true;
    default:
        // The printable characters repeat, except the grave: holding it would otherwise keep
        // opening and closing the console.
        return key >= 32 && key <= 126 && key != GRAVE;
    }
}

// Accepts null, so callers can pass an unbound key's entry straight in.
bool IsButtonCommand(const char *binding) { return binding && binding[0] == '+'; }

// "+name key time" on a press, "-name key time" on a release. One cut
// short would lose its line end and run into the next command: not queued.
void QueueButton(const char *binding, int key, unsigned time, bool down) {
    char cmd[KEY_COMMAND_SIZE];
    // With "+forward" on key 119 at time 5000, a press queues "+forward 119 5000" and a release
    // "-forward 119 5000". The release skips the binding's own plus sign with binding + 1.
    const int len = down ? Com_sprintf(cmd, sizeof cmd, "%s %i %i\n", binding, key, static_cast<int>(time))
                         : Com_sprintf(cmd, sizeof cmd, "-%s %i %i\n", binding + 1, key, static_cast<int>(time));
    if (len < static_cast<int>(sizeof cmd))
        Cbuf_AddText(cmd);
}

// One command line queued whole, for the same reason.
void QueueLine(const char *prefix, const char *text, const char *suffix) {
    // Twice the size of a joined "bind" text, so the longest one, 1023 characters, still fits with
    // its line end.
    char cmd[2 * KEY_COMMAND_SIZE];
    if (Com_sprintf(cmd, sizeof cmd, "%s%s%s", prefix, text, suffix) < static_cast<int>(sizeof cmd))
        Cbuf_AddText(cmd);
}

// Expects a valid key. A button gets the key number and the time appended; another command is
// queued as it stands, with a line end.
void RunBinding(int key, unsigned time) {
    const char *binding = key_bindings[key];
    if (!binding)
        return;
    if (IsButtonCommand(binding)) {
        QueueButton(binding, key, time, true);
        return;
    }
    QueueLine("", binding, "\n");
}

// Serves both switches over the key destination. The noreturn promise rests on Com_Error not
// coming back from a fatal error.
[[noreturn]] void BadKeyDest() { Com_Error(ERR_FATAL, "Bad cls.key_dest"); }

void Key_Escape() {
    // Outside an active game, escape in the game or the menu has its own meaning: it drops a
    // connection still being made. When disconnected, it goes to the menu if that is open and
    // otherwise does nothing. The console and the chat line keep their usual escape in any state.
    if (cls.state != CA_ACTIVE && (cls.key_dest == KEY_GAME || cls.key_dest == KEY_MENU)) {
        if (cls.state != CA_DISCONNECTED)
            Com_Error(ERR_DROP, "Disconnected from server");
        if (cls.key_dest == KEY_MENU)
            CL_UIModule_Keydown(K_ESCAPE);
        return;
    }
    switch (cls.key_dest) {
    case KEY_GAME:
        // In the attract loop escape ends the running server; in a real game it opens the main
        // menu.
        if (cl.attractloop) {
            Cbuf_AddText("killserver\n");
        } else {
            Cbuf_AddText("cmd putaway\n");
            CL_UIModule_MenuMain();
        }
        break;
    case KEY_CONSOLE:
        Con_ToggleConsole_f();
        break;
    case KEY_MESSAGE:
        // Leaving the chat goes through its editor, so the text is cleared in one place.
        Key_ChatInput(K_ESCAPE);
        break;
    case KEY_MENU:
        CL_UIModule_Keydown(K_ESCAPE);
        break;
    default:
        BadKeyDest();
    }
}

// The pointer belongs to the present row. Once key_edit_line has moved, it has to be fetched
// again, as Key_SubmitLine does.
char *EditLine() { return key_edit_lines[key_edit_line]; }
int LineLength(const char *line) { return static_cast<int>(std::strlen(line)); }
// Looks at the byte after the prompt, so it holds only for rows that Key_Init has prepared.
bool HasText(const char *line) { return line[1] != 0; }

void Key_Paste(char *line) {
    char text[KEY_PASTE_SIZE];
    CL_GetClipboardData(text, sizeof text);
    // The first line of it: line breaks before it are skipped.
    const char *start = text + std::strspn(text, "\n\r\b");
    int n = static_cast<int>(std::strcspn(start, "\n\r\b"));
    if (n == 0)
        return;
    const int len = LineLength(line);
    // The paste is cut to the room left: a line three characters short of full takes the first
    // three. A full line leaves n at zero and nothing is added.
    if (n > KEY_LINE_CHARS - len)
        n = KEY_LINE_CHARS - len;
    if (n <= 0)
        return;
    std::memcpy(line + len, start, static_cast<std::size_t>(n));
    line[len + n] = 0;
    key_edit_pos += n;
}

// Queues and echoes the line first and moves to the next row afterwards, so the submitted text
// stays behind as history.
void Key_SubmitLine(char *line) {
    const char *command = line + 1;
    // One leading slash of either kind is dropped from the command: "/clear" runs as "clear",
    // while the echo and the history keep the slash.
    if (*command == '\\' || *command == '/')
        command++;
    QueueLine("", command, "\n");
    Com_Printf("%s\n", line);
    // The mask wraps the ring, which works only while KEY_EDIT_LINES is a power of two. The row it
    // moves to held the oldest line, which is given up here.
    key_edit_line = (key_edit_line + 1) & (KEY_EDIT_LINES - 1);
    key_history_line = key_edit_line;
    EditLine()[0] = KEY_PROMPT;
    EditLine()[1] = 0;
    key_edit_pos = 1;
    // While disconnected, the screen is redrawn at once, so the echo shows before the queued
    // command has run.
    if (cls.state == CA_DISCONNECTED)
        SCR_UpdateScreen();
}

// Steps through the history from key_history_line past lines with nothing
// after their prompt, but never past the line being edited.
void Key_StepHistory(int step) {
    // Moves at least one row before testing, so a second press doesn't stick to the same line.
    // Stopping at the edited row also ends the search when the history is empty.
    do {
        // The mask handles the step below zero as well: row 0 with step -1 gives the last row.
        key_history_line = (key_history_line + step) & (KEY_EDIT_LINES - 1);
    } while (key_history_line != key_edit_line && !HasText(key_edit_lines[key_history_line]));
}

// Copies the text into the edited row and so replaces what was typed there. Later edits change the
// copy and not the history.
void Key_RecallHistoryLine(char *line) {
    std::memcpy(line, key_edit_lines[key_history_line], KEY_LINE_SIZE);
    key_edit_pos = LineLength(line);
}

void Key_TypeChar(char *line, int ch) {
    const int pos = key_edit_pos;
    // Offset 0 would overwrite the prompt, and from KEY_LINE_CHARS on there is no room for a
    // character and its terminator.
    if (pos < 1 || pos >= KEY_LINE_CHARS)
        return;
    const int len = LineLength(line);
    // Inserting at offset 2 of a 5-byte line moves the 3 bytes from offset 2 to offset 3, ends the
    // line at 6 and puts the character at 2.
    if (key_insert_mode) {
        // A full line loses its last character.
        const int end = len < KEY_LINE_CHARS ? len : KEY_LINE_CHARS - 1;
        if (end > pos)
            std::memmove(line + pos + 1, line + pos, static_cast<std::size_t>(end - pos));
        // The move carries only characters, so the terminator is set separately.
        line[end + 1] = 0;
    } else if (line[pos] == 0) {
        line[pos + 1] = 0;
    }
    line[pos] = static_cast<char>(ch);
    key_edit_pos = pos + 1;
}

// With the key alone it shows the binding; with more arguments it replaces it.
void Key_Bind_f() {
    const int c = Cmd_Argc();
    if (c < 2) {
        Com_Printf("bind <key> [command] : attach a command to a key\n");
        return;
    }
    const int key = Key_StringToKeynum(Cmd_Argv(1));
    if (key == -1) {
        Com_Printf("\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    if (c == 2) {
        if (key_bindings[key])
            Com_Printf("\"%s\" = \"%s\"\n", Cmd_Argv(1), key_bindings[key]);
        else
            Com_Printf("\"%s\" is not bound\n", Cmd_Argv(1));
        return;
    }
    // The arguments joined by single blanks; what does not fit is cut.
    char cmd[KEY_COMMAND_SIZE];
    std::size_t len = 0;
    for (int i = 2; i < c; i++) {
        // The blank goes before each argument but the first, so say and hi become "say hi". The
        // limit of sizeof cmd - 1 keeps a byte for the terminator.
        if (i > 2 && len < sizeof cmd - 1)
            cmd[len++] = ' ';
        for (const char *arg = Cmd_Argv(i); *arg && len < sizeof cmd - 1; arg++)
            cmd[len++] = *arg;
    }
    cmd[len] = 0;
    Key_SetBinding(key, cmd);
}

void Key_Unbind_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("unbind <key> : remove commands from a key\n");
        return;
    }
    const int key = Key_StringToKeynum(Cmd_Argv(1));
    if (key == -1) {
        Com_Printf("\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    Key_SetBinding(key, nullptr);
}

// Goes through Key_SetBinding so that the old strings are freed. Saved profiles begin with this
// command.
void Key_Unbindall_f() {
    for (int key = 0; key < MAX_KEYS; key++)
        Key_SetBinding(key, nullptr);
}

void Key_Bindlist_f() {
    for (int key = 0; key < MAX_KEYS; key++) {
        if (key_bindings[key] && key_bindings[key][0])
            Com_Printf("%s \"%s\"\n", Key_KeynumToString(key), key_bindings[key]);
    }
}

// The name lists of the three kinds, in the order they are offered.
struct CompletionKind {
    // Both functions get the same partial name. The list is built only when the count is above
    // zero.
    int (*count)(const char *partial);
    // Returns an array of names ended by null. The caller frees the array with Mem_Free, but not
    // the names.
    const char **(*build)(const char *partial);
    const char *noun;
    // Holds the ending, the colon and a blank, so three matches print as "3 possible aliases: ".
    const char *plural;
};
const CompletionKind completion_kinds[] = {
    {Cmd_CompleteCountPossible, Cmd_CompleteBuildList, "command", "s: "},
    {Cvar_CompleteCountPossible, Cvar_CompleteBuildList, "variable", "s: "},
    {Cmd_CompleteAliasCountPossible, Cmd_CompleteAliasBuildList, "alias", "es: "},
};
// Has to equal the number of rows above, as the loops and the arrays of counts and lists go by it.
constexpr int COMPLETION_KINDS = 3;

// The longest prefix of completion that every listed name shares, from
// the length n already known to be shared.
int CommonPrefixLength(const char *completion, int n, const char **const lists[COMPLETION_KINDS]) {
    // For "cl_te" with cl_testlights and cl_testentities it starts at 5, passes the shared s and t
    // and stops at 7, where l and e differ: the result is "cl_test". A shorter name stops it at
    // its zero byte, so no name is read past its end.
    for (;; n++) {
        const char ch = completion[n];
        if (!ch)
            return n;
        for (int k = 0; k < COMPLETION_KINDS; k++) {
            // A kind without matches has a null list and is skipped.
            for (const char **name = lists[k]; name && *name; name++) {
                if ((*name)[n] != ch)
                    return n;
            }
        }
    }
}

// The name of the first table row with this number, or null.
const char *Key_TableName(int key) {
    for (const KeyName &row : key_names) {
        if (row.key == key)
            return row.name;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and bindings

int Key_StringToKeynum(const char *name) {
    if (!name || !name[0])
        return -1;
    // A single character is its own key number, with case: "a" is 97 and "A" is 65. The cast keeps
    // bytes above 127 from turning negative.
    if (!name[1])
        return static_cast<unsigned char>(name[0]);
    for (const KeyName &row : key_names) {
        if (!Zv_stricmp(name, row.name))
            return row.key;
    }
    return -1;
}

const char *Key_KeynumToString(int key) {
    // Shared by successive calls: the next single-character name overwrites this one, so two
    // results can't be used in the same print.
    static char single[2];
    if (key == -1)
        return "<KEY NOT FOUND>";
    // Characters win over the table, so ';' comes back as itself and not as SEMICOLON. The blank
    // is left to the table because a bare one could not be read back as a name.
    if (key > 32 && key < 127) {
        single[0] = static_cast<char>(key);
        single[1] = 0;
        return single;
    }
    const char *name = Key_TableName(key);
    return name ? name : "<UNKNOWN KEYNUM>";
}

// Lends out the table's own string, good until the key is bound again. Null stands for unbound as
// well as for a number out of range.
const char *Key_GetBindingBuf(int key) { return ValidKey(key) ? key_bindings[key] : nullptr; }

// The old string is freed before the new one is copied, so the argument must not point into the
// key's present binding. Null just unbinds.
void Key_SetBinding(int key, const char *binding) {
    if (!ValidKey(key))
        return;
    if (key_bindings[key]) {
        Mem_Free(key_bindings[key]);
        key_bindings[key] = nullptr;
    }
    if (binding)
        key_bindings[key] = ZoneCopyString(binding);
}

int Key_IsDown(int key) { return ValidKey(key) ? key_down[key] : 0; }

// A binding that would not read back as that one binding is left out.
void Key_WriteBindings(std::FILE *f) {
    for (int key = 0; key < MAX_KEYS; key++) {
        const char *binding = key_bindings[key];
        if (!binding || !binding[0])
            continue;
        const char *name = Key_KeynumToString(key);
        // ';' would end the line: its table name reads back as the same key.
        if (!Cmd_ConfigLineSafe(name, "") && Key_TableName(key))
            name = Key_TableName(key);
        // Tests the name together with the text, so a failure here means the binding itself can't
        // be stored on one line.
        if (!Cmd_ConfigLineSafe(name, binding)) {
            Com_Printf("Key_WriteBindings: binding of %s not saved, it would not read back as one binding\n", name);
            continue;
        }
        std::fprintf(f, "bind %s \"%s\"\n", name, binding);
    }
}

void Key_Init() {
    // The unused rows need their prompt and terminator as well, since stepping through the history
    // reads them.
    for (char *line : key_edit_lines) {
        line[0] = KEY_PROMPT;
        line[1] = 0;
    }
    key_edit_pos = 1;

    for (int k = 32; k < 128; k++)
        key_console_keys[k] = 1;
    for (int k : console_named_keys)
        key_console_keys[k] = 1;
    // Has to come after the loop that marks the characters, which includes these two.
    key_console_keys[GRAVE] = 0;
    key_console_keys[TILDE] = 0;

    // The identity goes in first; the letters and the pairs then replace their own entries. Done
    // later, it would wipe them out.
    for (int k = 0; k < MAX_KEYS; k++)
        key_shift_map[k] = k;
    for (int k = 'a'; k <= 'z'; k++)
        key_shift_map[k] = k - 'a' + 'A';
    for (const auto &pair : shifted_pairs)
        key_shift_map[static_cast<unsigned char>(pair[0])] = static_cast<unsigned char>(pair[1]);

    key_menu_bound[K_ESCAPE] = 1;
    // The function keys run their bindings even with the menu open. The loop needs K_F1 to K_F12
    // to be consecutive numbers.
    for (int k = K_F1; k <= K_F12; k++)
        key_menu_bound[k] = 1;

    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
    Cmd_AddCommand("bindlist", Key_Bindlist_f);
}

// ---------------------------------------------------------------------------
// Key events

void Key_Event(int key, int down, unsigned time) {
    if (!ValidKey(key))
        return;

    if (down) {
        key_repeats[key]++;
        // The first press passes. Repeats are dropped in the game, so a held key runs its binding
        // once, and elsewhere they pass for the editing keys and characters only.
        if (key_repeats[key] > 1 && (cls.key_dest == KEY_GAME || !KeyRepeats(key)))
            return;
    } else {
        key_repeats[key] = 0;
    }

    if (key == K_SHIFT)
        key_shift_down = down;

    // Works whatever has the keys. The release is swallowed too, so a button bound to this key
    // would get neither event.
    if (key == GRAVE || key == TILDE) {
        if (down)
            Con_ToggleConsole_f();
        return;
    }

    if (key == K_ESCAPE) {
        if (down)
            Key_Escape();
        return;
    }

    key_down[key] = down;
    if (down) {
        // Repeats don't count, so one release balances one press.
        if (key_repeats[key] == 1)
            key_any_down++;
    } else if (key_any_down > 0) {
        key_any_down--;
    }

    // Releases end buttons whatever has the keys, so a button pressed in the
    // game is released after the console opened.
    if (!down) {
        if (IsButtonCommand(key_bindings[key]))
            QueueButton(key_bindings[key], key, time, false);
        // A key's shifted partner is released with it: letting go of 'a' also ends a button bound
        // to 'A', whether or not SHIFT is held by then.
        const int shifted = key_shift_map[key];
        if (shifted != key && IsButtonCommand(key_bindings[shifted]))
            QueueButton(key_bindings[shifted], key, time, false);
        return;
    }

    // Three cases run the binding: a function key with the menu open, a key the editor has no use
    // for with the console open, and a key in the running game. In the game destination without an
    // active connection, the editor's keys go to the console line.
    const bool bound = (cls.key_dest == KEY_MENU && key_menu_bound[key]) ||
                       (cls.key_dest == KEY_CONSOLE && !key_console_keys[key]) ||
                       (cls.key_dest == KEY_GAME && (cls.state == CA_ACTIVE || !key_console_keys[key]));
    if (bound) {
        RunBinding(key, time);
        return;
    }

    // Applied after the choice above, so bindings go by the unshifted key and only typed text sees
    // SHIFT.
    if (key_shift_down)
        key = key_shift_map[key];
    switch (cls.key_dest) {
    case KEY_GAME:
    case KEY_CONSOLE:
        Key_ConsoleInput(key);
        break;
    case KEY_MESSAGE:
        Key_ChatInput(key);
        break;
    case KEY_MENU:
        CL_UIModule_Keydown(key);
        break;
    default:
        BadKeyDest();
    }
}

// Sends a release for what is still held, so buttons don't stay pressed when their real release is
// missed. The count is cleared first, and those releases then leave it at zero.
void Key_ClearStates() {
    key_any_down = 0;
    for (int key = 0; key < MAX_KEYS; key++) {
        // The repeat count is tested as well, because escape and the console key never set
        // key_down.
        if (key_down[key] || key_repeats[key])
            Key_Event(key, 0, 0);
        key_down[key] = 0;
        key_repeats[key] = 0;
    }
}

// ---------------------------------------------------------------------------
// The console line

void Key_ConsoleInput(int key) {
    char *line = EditLine();
    // Done before the other tests, so the keypad types here and doesn't navigate: K_KP_HOME
    // becomes '7' and never moves the cursor home.
    for (const auto &pair : keypad_chars) {
        if (key == pair[0]) {
            key = pair[1];
            break;
        }
    }
    const bool ctrl = key_down[K_CTRL] != 0;

    // Comes before the typing below, or CTRL+V would put a v on the line.
    if (((key == 'v' || key == 'V') && ctrl) || (key == K_INS && key_down[K_SHIFT])) {
        Key_Paste(line);
        return;
    }
    if (key == 'l' && ctrl) {
        Cbuf_AddText("clear\n");
        return;
    }
    if (key == K_ENTER || key == K_KP_ENTER) {
        Key_SubmitLine(line);
        return;
    }
    if (key == K_TAB) {
        Con_CompleteInput();
        return;
    }
    if (key == K_LEFTARROW || (key == 'h' && ctrl)) {
        // The count includes the prompt, so 1 means the cursor can't go further left. With the
        // prompt and "^1ab" and the cursor at the end, offset 5, the count is 3; the offset after
        // 2 characters is 4, on the b.
        const int c = Con_PrintableCount(line, key_edit_pos);
        if (c > 1)
            key_edit_pos = Con_PrintableOffset(line, c - 1);
        return;
    }
    if (key == K_BACKSPACE) {
        if (key_edit_pos > 1) {
            // Moves the rest of the line down one byte, its terminator included. The test above
            // protects the prompt.
            std::memmove(line + key_edit_pos - 1, line + key_edit_pos, std::strlen(line + key_edit_pos) + 1);
            key_edit_pos--;
        }
        return;
    }
    if (key == K_DEL) {
        if (key_edit_pos < LineLength(line))
            std::memmove(line + key_edit_pos, line + key_edit_pos + 1, std::strlen(line + key_edit_pos + 1) + 1);
        return;
    }
    if (key == K_INS) {
        key_insert_mode ^= 1;
        return;
    }
    if (key == K_RIGHTARROW) {
        const int len = LineLength(line);
        // At the end of the line, the key takes over the next character of the line submitted
        // before, from the same offset. A shorter previous line gives nothing.
        if (key_edit_pos == len) {
            const char *prev = key_edit_lines[(key_edit_line + KEY_EDIT_LINES - 1) & (KEY_EDIT_LINES - 1)];
            if (LineLength(prev) > key_edit_pos) {
                line[key_edit_pos] = prev[key_edit_pos];
                key_edit_pos++;
                line[key_edit_pos] = 0;
            }
        } else {
            key_edit_pos = Con_PrintableOffset(line, Con_PrintableCount(line, key_edit_pos) + 1);
        }
        return;
    }
    if (key == K_UPARROW || (key == 'p' && ctrl)) {
        Key_StepHistory(-1);
        // The search came all the way round without finding older text, so the row after the
        // edited one, the oldest, is taken.
        if (key_history_line == key_edit_line)
            key_history_line = (key_edit_line + 1) & (KEY_EDIT_LINES - 1);
        Key_RecallHistoryLine(line);
        return;
    }
    if (key == K_DOWNARROW || (key == 'n' && ctrl)) {
        if (key_history_line == key_edit_line)
            return;
        Key_StepHistory(1);
        if (key_history_line == key_edit_line) {
            line[0] = KEY_PROMPT;
            key_edit_pos = 1;
        } else {
            Key_RecallHistoryLine(line);
        }
        return;
    }
    if (key == K_PGUP) {
        con.display -= 2;
        return;
    }
    if (key == K_PGDN) {
        con.display += 2;
        // The panel can't scroll below the line being written.
        if (con.display > con.current)
            con.display = con.current;
        return;
    }
    if (key == K_HOME) {
        // Goes to the old end of the ring and leaves ten of its lines in view. With current at 500
        // and 420 lines, the ring holds 81 to 500, and display becomes 90.
        if (ctrl)
            con.display = con.current - con.total_lines + 10;
        else
            key_edit_pos = 1;
        return;
    }
    if (key == K_END) {
        if (ctrl)
            con.display = con.current;
        else
            key_edit_pos = LineLength(line);
        return;
    }
    // Other keys are not characters; a full line takes no more.
    if (key < 32 || key > 127)
        return;
    Key_TypeChar(line, key);
}

// Takes the text after the prompt as the start of a name, whatever the cursor position. One match
// is filled in with a blank after it; several are listed, and the line grows to what they share.
void Con_CompleteInput() {
    char *line = EditLine();
    const char *partial = line + 1;
    if (*partial == '\\' || *partial == '/')
        partial++;
    if (!*partial)
        return;

    // Counted before anything is allocated, so the case without matches needs no cleanup.
    int counts[COMPLETION_KINDS];
    int total = 0;
    for (int k = 0; k < COMPLETION_KINDS; k++) {
        counts[k] = completion_kinds[k].count(partial);
        total += counts[k];
    }
    if (total == 0) {
        Com_Printf("\nNo matching aliases, commands, or cvars were found.\n\n");
        return;
    }

    const char **lists[COMPLETION_KINDS] = {};
    const char *completion = nullptr;
    // How many characters of completion go into the line.
    int n;
    if (total == 1) {
        for (int k = 0; k < COMPLETION_KINDS && !completion; k++) {
            if (counts[k]) {
                lists[k] = completion_kinds[k].build(partial);
                completion = lists[k][0];
            }
        }
        if (!completion) {
            // The count and the list disagree: nothing to complete with.
            for (const char **list : lists) {
                if (list)
                    Mem_Free(list);
            }
            return;
        }
        n = LineLength(completion);
    } else {
        for (int k = 0; k < COMPLETION_KINDS; k++) {
            if (counts[k]) {
                lists[k] = completion_kinds[k].build(partial);
                // The last kind with matches supplies the name. Which one doesn't matter, since
                // only the part shared by the listed names is used.
                completion = lists[k][0];
            }
        }
        n = CommonPrefixLength(completion, LineLength(partial), lists);
        for (int k = 0; k < COMPLETION_KINDS; k++) {
            if (!counts[k])
                continue;
            Com_Printf("^1%i possible %s%s^7\n", counts[k], completion_kinds[k].noun,
                       counts[k] == 1 ? ":" : completion_kinds[k].plural);
            Con_PrintColumns(lists[k]);
        }
    }

    if ((*completion == '\\' || *completion == '/') && n > 0) {
        completion++;
        n--;
    }
    // Leaves room for the prompt, so prompt and name together fill KEY_LINE_CHARS at most.
    if (n > KEY_LINE_CHARS - 1)
        n = KEY_LINE_CHARS - 1;
    line[0] = KEY_PROMPT;
    // The name is reached through the lists, so it is copied before they are freed. A slash typed
    // in front is not put back: "/cl_r" may become "cl_run".
    std::memcpy(line + 1, completion, static_cast<std::size_t>(n));
    key_edit_pos = n + 1;
    // The space after a unique match only while the line has room for it.
    if (total == 1 && key_edit_pos < KEY_LINE_CHARS)
        line[key_edit_pos++] = ' ';
    line[key_edit_pos] = 0;

    for (const char **list : lists) {
        if (list)
            Mem_Free(list);
    }
}

// Finds the longest name first and gives the columns that width plus a blank. At a line width of
// 78 there are 74 to use; with a longest name of 17 the columns are 18 wide and start at 0, 18, 36
// and 54, so four names share a line.
void Con_PrintColumns(const char **list) {
    const int width = con.line_width - 4;
    int longest = 0;
    for (const char **name = list; *name; name++) {
        const int len = LineLength(*name);
        if (len > longest)
            longest = len;
    }
    const int column = longest + 1;
    int x = 0;
    for (const char **name = list; *name; name++) {
        // Also true at the start of a line when one column is too wide, so such names come out one
        // to a line with a break before each.
        if (x + column >= width) {
            Com_Printf("\n");
            x = 0;
        }
        Com_Printf("%-*s", column, *name);
        x += column;
    }
    // An empty list prints nothing, not even the closing blank line.
    if (x)
        Com_Printf("\n\n");
}

// ---------------------------------------------------------------------------
// The chat line

void Key_ChatInput(int key) {
    if (key == K_ENTER || key == K_KP_ENTER) {
        // The text goes between quotes: a quote in it would end them.
        for (char *c = key_chat_text; *c; c++) {
            if (*c == '"')
                *c = '\'';
        }
        QueueLine(key_chat_team ? "say_team \"" : "say \"", key_chat_text, "\"\n");
        // Sending and escape both give the keys back to the game and empty the text, so the next
        // message starts clean.
        CL_SetKeyDest(KEY_GAME);
        key_chat_length = 0;
        key_chat_text[0] = 0;
        return;
    }
    if (key == K_ESCAPE) {
        CL_SetKeyDest(KEY_GAME);
        key_chat_length = 0;
        key_chat_text[0] = 0;
        return;
    }
    // K_BACKSPACE has to lie within this range, or the branch below would not be reached.
    if (key < 32 || key > 127)
        return;
    if (key == K_BACKSPACE) {
        if (key_chat_length) {
            key_chat_length--;
            key_chat_text[key_chat_length] = 0;
        }
        return;
    }
    // Keeps the last byte for the terminator; further characters are ignored.
    if (key_chat_length >= KEY_LINE_CHARS)
        return;
    key_chat_text[key_chat_length++] = static_cast<char>(key);
    key_chat_text[key_chat_length] = 0;
}

// ---------------------------------------------------------------------------
// Colour-aware text helpers

namespace {

// One walk yields all three results, and each helper below picks the one it needs.
struct TextWalk {
    int offset;      // where the walk stopped
    int printable;   // characters passed
    int colour;      // of the last colour code passed
};

// Walks text by printable characters and whole colour codes while the
// offset is below max_bytes and fewer than max_printable characters were
// passed, stopping at the zero byte.
TextWalk Con_WalkText(const char *text, int max_bytes, int max_printable) {
    TextWalk w{0, 0, COLOUR_WHITE};
    // The byte is read last, so nothing at or beyond max_bytes is looked at as the start of a
    // step.
    while (w.offset < max_bytes && w.printable < max_printable && text[w.offset]) {
        if (Con_IsColorCode(text + w.offset)) {
            w.colour = Con_ColorIndex(text[w.offset + 1]);
            // A code is passed whole, so one that starts on the last allowed byte leaves the
            // offset one past max_bytes.
            w.offset += 2;
        } else {
            w.printable++;
            w.offset++;
        }
    }
    return w;
}

// The largest int, which in practice switches off one of the two bounds.
constexpr int NO_LIMIT = 0x7fffffff;

}  // namespace

// Counts the characters that start before byte n; colour codes add nothing.
int Con_PrintableCount(const char *text, int n) { return Con_WalkText(text, n, NO_LIMIT).printable; }

// Stops right after character n, before a colour code that follows it. A shorter text gives the
// offset of its end.
int Con_PrintableOffset(const char *text, int n) { return Con_WalkText(text, NO_LIMIT, n).offset; }

// The bound of n - 1 admits only codes that lie wholly before byte n. For "^1ab", n = 2 gives the
// code's colour and n = 1, in the middle of the code, still gives white.
int Con_ColorAt(const char *text, int n) { return Con_WalkText(text, n - 1, NO_LIMIT).colour; }
