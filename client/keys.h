// Key numbers, their names, the key bindings, the routing of key events
// and the console and chat line editors. Key_Init is in
// zvcommon/subsystems.h.
#pragma once

#include <cstdio>

constexpr int MAX_KEYS = 256;

// The binding of a key in 0..MAX_KEYS-1, or null.
const char *Key_GetBindingBuf(int key);
// A key outside 0..MAX_KEYS-1 (-1 among them) does nothing; null clears the binding.
void Key_SetBinding(int key, const char *binding);
// A one-character name for 33..126, else the key's name, "<KEY NOT FOUND>"
// for -1 or "<UNKNOWN KEYNUM>".
const char *Key_KeynumToString(int key);
// -1 for null, empty or unknown names; a single character is its own code.
int Key_StringToKeynum(const char *name);
// Every non-empty binding as a "bind" line.
void Key_WriteBindings(std::FILE *f);
// 0 for a key outside 0..MAX_KEYS-1.
int Key_IsDown(int key);

// Keys held now.
extern int key_any_down;

// Printable keys are their lower-case character codes; named keys have
// fixed numbers.
constexpr int K_TAB = 9;
constexpr int K_ENTER = 13;
constexpr int K_ESCAPE = 27;
constexpr int K_SPACE = 32;
constexpr int K_BACKSPACE = 127;
constexpr int K_CAPSLOCK = 128;
constexpr int K_NUMLOCK = 129;
constexpr int K_PAUSE = 130;
constexpr int K_UPARROW = 131;
constexpr int K_DOWNARROW = 132;
constexpr int K_LEFTARROW = 133;
constexpr int K_RIGHTARROW = 134;
constexpr int K_ALT = 135;
constexpr int K_CTRL = 136;
constexpr int K_SHIFT = 137;
constexpr int K_F1 = 138;   // F1..F12 are 138..149
constexpr int K_F2 = 139;
constexpr int K_F3 = 140;
constexpr int K_F4 = 141;
constexpr int K_F5 = 142;
constexpr int K_F6 = 143;
constexpr int K_F7 = 144;
constexpr int K_F8 = 145;
constexpr int K_F9 = 146;
constexpr int K_F10 = 147;
constexpr int K_F11 = 148;
constexpr int K_F12 = 149;
constexpr int K_INS = 150;
constexpr int K_DEL = 151;
constexpr int K_PGDN = 152;
constexpr int K_PGUP = 153;
constexpr int K_HOME = 154;
constexpr int K_END = 155;
constexpr int K_KP_HOME = 156;
constexpr int K_KP_UPARROW = 157;
constexpr int K_KP_PGUP = 158;
constexpr int K_KP_LEFTARROW = 159;
constexpr int K_KP_5 = 160;
constexpr int K_KP_RIGHTARROW = 161;
constexpr int K_KP_END = 162;
constexpr int K_KP_DOWNARROW = 163;
constexpr int K_KP_PGDN = 164;
constexpr int K_KP_ENTER = 165;
constexpr int K_KP_INS = 166;
constexpr int K_KP_DEL = 167;
constexpr int K_KP_SLASH = 168;
constexpr int K_KP_MINUS = 169;
constexpr int K_KP_PLUS = 170;
constexpr int K_MOUSE1 = 200;
constexpr int K_MOUSE2 = 201;
constexpr int K_MOUSE3 = 202;
constexpr int K_JOY1 = 203;   // JOY1..JOY4 are 203..206
constexpr int K_JOY4 = 206;
constexpr int K_AUX1 = 207;   // AUX1..AUX32 are 207..238
constexpr int K_AUX29 = 235;
constexpr int K_AUX32 = 238;
constexpr int K_MWHEELUP = 239;
constexpr int K_MWHEELDOWN = 240;

// One key transition; time is the event's time stamp in milliseconds.
// Keys outside 0..MAX_KEYS-1 are ignored.
void Key_Event(int key, int down, unsigned time);
// Releases every held key.
void Key_ClearStates();

// ---------------------------------------------------------------------------
// The console's input lines: 32 lines of history, each starting with the
// prompt ']' and holding at most KEY_LINE_CHARS characters with it.

constexpr int KEY_EDIT_LINES = 32;
constexpr int KEY_LINE_SIZE = 256;
constexpr int KEY_LINE_CHARS = KEY_LINE_SIZE - 1;
constexpr char KEY_PROMPT = ']';

extern char key_edit_lines[KEY_EDIT_LINES][KEY_LINE_SIZE];
extern int key_edit_line;      // the line being edited
extern int key_history_line;   // the line the history keys last recalled
extern int key_edit_pos;       // cursor, a byte offset after the prompt
extern int key_insert_mode;    // 1 insert, 0 overwrite

// The chat line of "messagemode" and "messagemode2".
extern char key_chat_text[KEY_LINE_SIZE];
extern int key_chat_length;
extern int key_chat_team;      // 1: to the player's team

// One typed key for the console line and for the chat line.
void Key_ConsoleInput(int key);
void Key_ChatInput(int key);

// Text with colour codes ('^' and a character other than zero and '^'):
// printable characters in the first n bytes; the byte offset just after the
// first n printable characters; the colour index of the last code that
// starts before byte n - 1, or 7.
int Con_PrintableCount(const char *text, int n);
int Con_PrintableOffset(const char *text, int n);
int Con_ColorAt(const char *text, int n);
// Whether text starts with a colour code.
inline bool Con_IsColorCode(const char *text) { return text[0] == '^' && text[1] && text[1] != '^'; }
// The table colour a code's character selects.
inline int Con_ColorIndex(char c) { return (c - '0') & 7; }

// TAB on the console line; a null-ended list of names in columns.
void Con_CompleteInput();
void Con_PrintColumns(const char **list);
