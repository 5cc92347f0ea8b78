// Command buffer, console commands, aliases and the command-line passes.
#pragma once

#include <cstdio>

using xcommand_t = void (*)();

constexpr int EXEC_NOW = 0;
constexpr int EXEC_INSERT = 1;
constexpr int EXEC_APPEND = 2;

constexpr int CBUF_SIZE = 16384;          // command buffer and defer buffer
constexpr int MAX_STRING_TOKENS = 256;    // tokens kept per line
constexpr int MAX_ALIAS_NAME = 32;        // names of up to 31 characters
constexpr int ALIAS_LOOP_COUNT = 16;      // this expansion within one run is refused
constexpr int ALIAS_EXPANSION_CAP = 1024; // from here on every expansion in the run is refused
constexpr int MAX_MACRO_EXPANSIONS = 100; // per line

// Buffer
void Cbuf_Init();
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
// Text whose '$' references are never expanded, however it is later split
// into lines (text that came from a server). Text queued while such a line
// runs (alias bodies, "vstr", "exec") inherits the mark.
void Cbuf_AddTextNoExpand(const char *text);
void Cbuf_InsertTextNoExpand(const char *text);
void Cbuf_ExecuteText(int exec_when, const char *text);
// True while a line of server text (or one it queued or defined) runs.
bool Cmd_ServerTextRunning();
void Cbuf_Execute();
void Cbuf_CopyToDefer();
void Cbuf_InsertFromDefer();
void Cbuf_AddEarlyCommands(bool clear);
bool Cbuf_AddLateCommands();

// Commands and arguments
void Cmd_Init();
void Cmd_AddCommand(const char *cmd_name, xcommand_t function);
void Cmd_RemoveCommand(const char *cmd_name);
bool Cmd_Exists(const char *cmd_name);
int Cmd_Argc();
const char *Cmd_Argv(int arg);
const char *Cmd_Args();
void Cmd_TokenizeString(const char *text, bool macroExpand);
// The expanded line in static storage, or null (with a message) when discarded.
const char *Cmd_MacroExpandString(const char *text);
void Cmd_ExecuteString(const char *text);
// As Cmd_ExecuteString, without '$' expansion of this line and of anything
// it runs or queues.
void Cmd_ExecuteStringNoExpand(const char *text);
void Cmd_WriteAliases(std::FILE *f);

// Completion for the console. The build lists are null-ended arrays in the
// temporary pool; the caller frees them with Mem_Free.
const char *Cmd_CompleteCommand(const char *partial);
const char *Cmd_CompleteAlias(const char *partial);
int Cmd_CompleteCountPossible(const char *partial);
int Cmd_CompleteAliasCountPossible(const char *partial);
const char **Cmd_CompleteBuildList(const char *partial);
const char **Cmd_CompleteAliasBuildList(const char *partial);

// Built-in command handlers
void Cmd_List_f();
void Cmd_Exec_f();
void Cmd_Echo_f();
void Cmd_AliasList_f();
void Cmd_Alias_f();
void Cmd_Wait_f();
void Cmd_Vstr_f();

// Whether a configuration line "<command> <name> "<value>"" reads back as
// exactly that one assignment (the config writers skip lines that would not).
bool Cmd_ConfigLineSafe(const char *name, const char *value);
