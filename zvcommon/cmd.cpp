// Command buffer, console commands, aliases and the command-line passes.

#include "zvcommon/cmd.h"

#include <cstdint>
#include <cstring>

#include "game/zv_shared.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

namespace {

struct Command {
    Command *next;
    const char *name;      // the caller's string, not copied
    xcommand_t function;   // null: forwarded to the server
};

struct Alias {
    Alias *next;
    char name[MAX_ALIAS_NAME];
    char *value;
    int archive;
    bool noexpand;         // defined by a line that ran without expansion
};

struct CmdArgs {
    int argc;
    char *argv[MAX_STRING_TOKENS];
    char args[MAX_STRING_CHARS];
};

// The buffer text and, byte for byte, whether that byte was queued as
// no-expand text. Both move together, so the mark survives line splitting,
// insertion in front and the trip through the defer buffer.
byte cmd_text_buf[CBUF_SIZE];
byte cmd_text_noexpand[CBUF_SIZE];
SizeBuf cmd_text;

char defer_text_buf[CBUF_SIZE + 1];   // a full buffer and its terminator
byte defer_noexpand[CBUF_SIZE];

Command *cmd_functions;
Alias *cmd_alias;
CmdArgs cmd_state;

bool cmd_wait;
int alias_count;
int cbuf_execute_depth;
constexpr int MAX_CBUF_EXECUTE_DEPTH = 8;

// True while a no-expand line runs: its own tokenising and every nested
// line it executes skip expansion, and text it queues is marked.
bool cmd_noexpand_active;

bool NamesEqual(const char *a, const char *b) { return Zv_stricmp(a, b) == 0; }

bool NameHasPrefix(const char *name, const char *partial, std::size_t len) { return Zv_strnicmp(name, partial, len) == 0; }

// Restores a flag when the scope ends, also when Com_Error unwinds through it.
struct FlagRestore {
    bool &flag;
    bool saved;
    explicit FlagRestore(bool &f) : flag(f), saved(f) {}
    ~FlagRestore() { flag = saved; }
    FlagRestore(const FlagRestore &) = delete;
    FlagRestore &operator=(const FlagRestore &) = delete;
};

void Cmd_FreeArgs() {
    for (int i = 0; i < cmd_state.argc; i++)
        Mem_Free(cmd_state.argv[i]);
    cmd_state.argc = 0;
    cmd_state.args[0] = 0;
}

// A nested Cmd_ExecuteString keeps the caller's arguments: they are put
// aside for the nested line and given back (also on unwinding).
struct ArgsRestore {
    CmdArgs saved;
    ArgsRestore() : saved(cmd_state) { cmd_state.argc = 0; }
    ~ArgsRestore() {
        Cmd_FreeArgs();
        cmd_state = saved;
    }
    ArgsRestore(const ArgsRestore &) = delete;
    ArgsRestore &operator=(const ArgsRestore &) = delete;
};

struct CbufSegment {
    const char *text;
    int len;
    const byte *marks;   // per-byte marks, or null for `mark` throughout
    byte mark;
};

void Cbuf_PutSegment(int at, const CbufSegment &seg) {
    std::memcpy(cmd_text.data + at, seg.text, static_cast<std::size_t>(seg.len));
    if (seg.marks)
        std::memcpy(cmd_text_noexpand + at, seg.marks, static_cast<std::size_t>(seg.len));
    else
        std::memset(cmd_text_noexpand + at, seg.mark, static_cast<std::size_t>(seg.len));
}

int Cbuf_SegmentsLength(const CbufSegment *segs, int count) {
    int total = 0;
    for (int i = 0; i < count; i++)
        total += segs[i].len;
    return total;
}

void Cbuf_Append(const CbufSegment &seg) {
    if (seg.len < 0 || seg.len >= CBUF_SIZE - cmd_text.cursize) {
        Com_Printf("Cbuf_AddText: overflow\n");
        return;
    }
    const int at = cmd_text.cursize;
    SZ_Write(&cmd_text, seg.text, seg.len);
    if (seg.marks)
        std::memcpy(cmd_text_noexpand + at, seg.marks, static_cast<std::size_t>(seg.len));
    else
        std::memset(cmd_text_noexpand + at, seg.mark, static_cast<std::size_t>(seg.len));
}

// Puts the segments, in order, in front of the held text. New text is held
// to Cbuf_AddText's limit on its own; together with the held text it may
// fill the buffer. Text that does not fit is dropped with a message; the
// held text always stays.
void Cbuf_Insert(const CbufSegment *segs, int count, bool newText) {
    const int total = Cbuf_SegmentsLength(segs, count);
    if (total <= 0)
        return;
    for (int i = 0; newText && i < count; i++) {
        if (segs[i].len >= CBUF_SIZE) {
            Com_Printf("Cbuf_AddText: overflow\n");
            return;
        }
    }
    if (total > CBUF_SIZE - cmd_text.cursize) {
        Com_Printf("Cbuf_InsertText: overflow\n");
        return;
    }
    const auto held = static_cast<std::size_t>(cmd_text.cursize);
    std::memmove(cmd_text.data + total, cmd_text.data, held);
    std::memmove(cmd_text_noexpand + total, cmd_text_noexpand, held);
    int at = 0;
    for (int i = 0; i < count; i++) {
        Cbuf_PutSegment(at, segs[i]);
        at += segs[i].len;
    }
    cmd_text.cursize += total;
}

int TextLength(const char *text) {
    const std::size_t len = std::strlen(text);
    return len >= static_cast<std::size_t>(CBUF_SIZE) ? CBUF_SIZE : static_cast<int>(len);
}

Command *Cmd_Find(const char *name) {
    for (Command *cmd = cmd_functions; cmd; cmd = cmd->next)
        if (NamesEqual(cmd->name, name))
            return cmd;
    return nullptr;
}

Alias *Cmd_FindAlias(const char *name) {
    for (Alias *a = cmd_alias; a; a = a->next)
        if (NamesEqual(a->name, name))
            return a;
    return nullptr;
}

bool IsBlank(char c) { return static_cast<signed char>(c) <= ' '; }

void Cmd_RunAlias(Alias *a) {
    alias_count++;
    if (alias_count == ALIAS_LOOP_COUNT || alias_count == ALIAS_EXPANSION_CAP) {
        Com_Printf("ALIAS_LOOP_COUNT\n");
        return;
    }
    if (alias_count > ALIAS_EXPANSION_CAP)
        return;
    const byte mark = (a->noexpand || cmd_noexpand_active) ? 1 : 0;
    const CbufSegment segs[2] = {
        {a->value, TextLength(a->value), nullptr, mark},
        {"\n", 1, nullptr, mark},
    };
    Cbuf_Insert(segs, 2, true);
}

// The line end keeps the text's last line apart from what follows it; text
// that already ends in one gets none, so it costs no buffer space.
// "exec" and "vstr" insert text that may run themselves again: they share
// the alias expansion count of the run, so a file or variable that runs
// itself ends instead of looping for ever.
void Cmd_InsertTextWithLineEnd(const char *text) {
    alias_count++;
    if (alias_count == ALIAS_EXPANSION_CAP)
        Com_Printf("ALIAS_LOOP_COUNT\n");
    if (alias_count >= ALIAS_EXPANSION_CAP)
        return;
    const byte mark = cmd_noexpand_active ? 1 : 0;
    const int len = TextLength(text);
    const CbufSegment segs[2] = {
        {text, len, nullptr, mark},
        {"\n", 1, nullptr, mark},
    };
    Cbuf_Insert(segs, len > 0 && text[len - 1] == '\n' ? 1 : 2, true);
}

const char **Cmd_AllocNameList(int count) {
    auto **list = static_cast<const char **>(Mem_TempMalloc(static_cast<int>(sizeof(char *)) * (count + 1)));
    list[count] = nullptr;
    return list;
}

// A "+set" name or value that could end the generated line early or split it.
bool EarlySetArgSafe(const char *s, bool isName) {
    if (isName && !s[0])
        return false;
    for (const char *p = s; *p; p++) {
        if (*p == '"' || *p == '\n' || *p == '\r')
            return false;
        if (isName && (IsBlank(*p) || *p == ';' || *p == '$'))
            return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- buffer

void Cbuf_Init() {
    SZ_Init(&cmd_text, cmd_text_buf, CBUF_SIZE);
    std::memset(cmd_text_noexpand, 0, sizeof(cmd_text_noexpand));
    defer_text_buf[0] = 0;
}

void Cbuf_AddText(const char *text) {
    if (!text)
        return;
    Cbuf_Append({text, TextLength(text), nullptr, static_cast<byte>(cmd_noexpand_active ? 1 : 0)});
}

void Cbuf_AddTextNoExpand(const char *text) {
    if (!text)
        return;
    Cbuf_Append({text, TextLength(text), nullptr, 1});
}

void Cbuf_InsertText(const char *text) {
    if (!text)
        return;
    const CbufSegment seg{text, TextLength(text), nullptr, static_cast<byte>(cmd_noexpand_active ? 1 : 0)};
    Cbuf_Insert(&seg, 1, true);
}

void Cbuf_InsertTextNoExpand(const char *text) {
    if (!text)
        return;
    const CbufSegment seg{text, TextLength(text), nullptr, 1};
    Cbuf_Insert(&seg, 1, true);
}

void Cbuf_ExecuteText(int exec_when, const char *text) {
    switch (exec_when) {
    case EXEC_NOW:
        Cmd_ExecuteString(text);
        break;
    case EXEC_INSERT:
        Cbuf_InsertText(text);
        break;
    case EXEC_APPEND:
        Cbuf_AddText(text);
        break;
    default:
        Com_Error(ERR_FATAL, "Cbuf_ExecuteText: bad exec_when");
    }
}

void Cbuf_CopyToDefer() {
    const auto len = static_cast<std::size_t>(cmd_text.cursize);
    std::memcpy(defer_text_buf, cmd_text.data, len);
    std::memcpy(defer_noexpand, cmd_text_noexpand, len);
    defer_text_buf[len] = 0;
    cmd_text.cursize = 0;
}

void Cbuf_InsertFromDefer() {
    // What the buffer held goes back whole: it met the limits when it came in.
    const CbufSegment seg{defer_text_buf, TextLength(defer_text_buf), defer_noexpand, 0};
    Cbuf_Insert(&seg, 1, false);
    defer_text_buf[0] = 0;
}

void Cbuf_Execute() {
    // A variable set from a line may run the buffer again; only the outermost
    // run starts a new alias count, so nesting cannot reset the loop guard.
    if (cbuf_execute_depth >= MAX_CBUF_EXECUTE_DEPTH)
        return;
    if (cbuf_execute_depth == 0)
        alias_count = 0;
    struct DepthGuard {
        DepthGuard() { cbuf_execute_depth++; }
        ~DepthGuard() { cbuf_execute_depth--; }
        DepthGuard(const DepthGuard &) = delete;
        DepthGuard &operator=(const DepthGuard &) = delete;
    } depth;

    char line[MAX_STRING_CHARS];
    while (cmd_text.cursize) {
        const char *text = reinterpret_cast<const char *>(cmd_text.data);
        int quotes = 0;
        int i = 0;
        for (; i < cmd_text.cursize; i++) {
            if (text[i] == '"')
                quotes++;
            if (!(quotes & 1) && text[i] == ';')
                break;
            if (text[i] == '\n')
                break;
        }

        const int copy = i < MAX_STRING_CHARS - 1 ? i : MAX_STRING_CHARS - 1;
        std::memcpy(line, text, static_cast<std::size_t>(copy));
        line[copy] = 0;
        bool noexpand = false;
        for (int j = 0; j < i; j++) {
            if (cmd_text_noexpand[j]) {
                noexpand = true;
                break;
            }
        }

        if (i >= cmd_text.cursize) {
            cmd_text.cursize = 0;
        } else {
            const int removed = i + 1;
            const auto rest = static_cast<std::size_t>(cmd_text.cursize - removed);
            std::memmove(cmd_text.data, cmd_text.data + removed, rest);
            std::memmove(cmd_text_noexpand, cmd_text_noexpand + removed, rest);
            cmd_text.cursize -= removed;
        }

        {
            FlagRestore restore(cmd_noexpand_active);
            cmd_noexpand_active = noexpand;
            Cmd_ExecuteString(line);
        }

        if (cmd_wait) {
            cmd_wait = false;
            break;
        }
    }
}

void Cbuf_AddEarlyCommands(bool clear) {
    for (int i = 0; i < COM_Argc(); i++) {
        if (!NamesEqual(COM_Argv(i), "+set"))
            continue;
        const char *name = COM_Argv(i + 1);
        const char *value = COM_Argv(i + 2);
        char line[MAX_STRING_CHARS];
        const int len = std::snprintf(line, sizeof(line), "set %s \"%s\"\n", name, value);
        if (!EarlySetArgSafe(name, true) || !EarlySetArgSafe(value, false)) {
            Com_Printf("+set refused: missing name, or a character that would change the line\n");
        } else if (len < 0 || len >= static_cast<int>(sizeof(line)) - 1) {
            Com_Printf("+set refused: %s is too long\n", name);
        } else {
            Cbuf_AddText(line);
        }
        if (clear) {
            COM_ClearArgv(i);
            COM_ClearArgv(i + 1);
            COM_ClearArgv(i + 2);
        }
        i += 2;
    }
}

bool Cbuf_AddLateCommands() {
    const int argc = COM_Argc();
    if (argc <= 1)
        return false;

    std::size_t size = 1;
    for (int i = 1; i < argc; i++)
        size += std::strlen(COM_Argv(i)) + 2;
    char *work = static_cast<char *>(Mem_TempMalloc(static_cast<int>(size)));
    std::size_t used = 0;
    bool incmd = false;
    int words = 0;
    auto put = [&](const char *s, std::size_t n) {
        std::memcpy(work + used, s, n);
        used += n;
    };

    // Each argument is looked at on its own: only a '+' or '-' that starts an
    // argument ends the command before it, so "+map dm-1" stays whole.
    for (int i = 1; i < argc; i++) {
        const char *arg = COM_Argv(i);
        if (!arg[0])
            continue;
        if (arg[0] == '+' || arg[0] == '-') {
            if (incmd && words)
                put("\n", 1);
            incmd = arg[0] == '+';
            words = 0;
            arg++;
            if (!incmd || !arg[0])
                continue;
        }
        if (!incmd)
            continue;
        if (words)
            put(" ", 1);
        put(arg, std::strlen(arg));
        words++;
    }
    if (incmd && words)
        put("\n", 1);
    work[used] = 0;

    const bool added = used > 0;
    if (added)
        Cbuf_AddText(work);
    Mem_Free(work);
    return added;
}

// -------------------------------------------------------------- commands

void Cmd_Init() {
    Cmd_AddCommand("cmdlist", Cmd_List_f);
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("aliaslist", Cmd_AliasList_f);
    Cmd_AddCommand("aliasa", Cmd_Alias_f);
    Cmd_AddCommand("alias", Cmd_Alias_f);
    Cmd_AddCommand("wait", Cmd_Wait_f);
    Cmd_AddCommand("vstr", Cmd_Vstr_f);
}

void Cmd_AddCommand(const char *cmd_name, xcommand_t function) {
    if (Cvar_VariableString(cmd_name)[0]) {
        Com_Printf("Cmd_AddCommand: %s already defined as a var\n", cmd_name);
        return;
    }
    if (Cmd_Find(cmd_name)) {
        Com_Printf("Cmd_AddCommand: %s already defined\n", cmd_name);
        return;
    }
    auto *cmd = static_cast<Command *>(Mem_ZoneMalloc(sizeof(Command)));
    cmd->name = cmd_name;
    cmd->function = function;
    cmd->next = cmd_functions;
    cmd_functions = cmd;
}

void Cmd_RemoveCommand(const char *cmd_name) {
    for (Command **back = &cmd_functions; *back; back = &(*back)->next) {
        Command *cmd = *back;
        if (NamesEqual(cmd->name, cmd_name)) {
            *back = cmd->next;
            Mem_Free(cmd);
            return;
        }
    }
    Com_Printf("Cmd_RemoveCommand: %s not added\n", cmd_name);
}

bool Cmd_Exists(const char *cmd_name) { return Cmd_Find(cmd_name) != nullptr; }

int Cmd_Argc() { return cmd_state.argc; }

const char *Cmd_Argv(int arg) {
    if (arg < 0 || arg >= cmd_state.argc)
        return "";
    return cmd_state.argv[arg];
}

const char *Cmd_Args() { return cmd_state.args; }

const char *Cmd_MacroExpandString(const char *text) {
    static char expanded[MAX_STRING_CHARS];
    char temp[MAX_STRING_CHARS];

    const std::size_t len = std::strlen(text);
    if (len >= static_cast<std::size_t>(MAX_STRING_CHARS)) {
        Com_Printf("Line exceeded %i chars, discarded.\n", MAX_STRING_CHARS);
        return nullptr;
    }
    std::memmove(expanded, text, len + 1);

    std::size_t running = len;
    bool inquote = false;
    int count = 0;
    std::size_t i = 0;
    while (expanded[i]) {
        const char c = expanded[i];
        if (c == '"')
            inquote = !inquote;
        if (inquote || c != '$') {
            i++;
            continue;
        }
        const char *after = expanded + i + 1;
        const char *token = COM_Parse(&after, true);
        if (!after) {
            i++;   // nothing follows: the '$' stays
            continue;
        }
        const char *repl = Cvar_VariableString(token);
        const std::size_t rlen = std::strlen(repl);
        running += rlen;
        if (running >= static_cast<std::size_t>(MAX_STRING_CHARS)) {
            Com_Printf("Expanded line exceeded %i chars, discarded.\n", MAX_STRING_CHARS);
            return nullptr;
        }
        const std::size_t alen = std::strlen(after);
        // before + replacement + after never exceeds the running length
        std::memcpy(temp, expanded, i);
        std::memcpy(temp + i, repl, rlen);
        std::memcpy(temp + i + rlen, after, alen);
        temp[i + rlen + alen] = 0;
        std::memcpy(expanded, temp, i + rlen + alen + 1);
        // the scan goes on at the replacement, so references in it expand too
        if (++count == MAX_MACRO_EXPANSIONS) {
            Com_Printf("Macro expansion loop, discarded.\n");
            return nullptr;
        }
    }
    if (inquote) {
        Com_Printf("Line has unmatched quote, discarded.\n");
        return nullptr;
    }
    return expanded;
}

void Cmd_TokenizeString(const char *text, bool macroExpand) {
    // Tokens go into a fresh set first and replace the old one only at the
    // end, so the text may be one of the old arguments.
    CmdArgs fresh;
    fresh.argc = 0;
    fresh.args[0] = 0;
    if (text && macroExpand)
        text = Cmd_MacroExpandString(text);
    while (text) {
        while (*text && IsBlank(*text) && *text != '\n')
            text++;
        if (*text == '\n' || !*text)
            break;
        // args is taken before any comment is skipped: "say // gg" says "// gg"
        if (fresh.argc == 1) {
            Zv_strncpyz(fresh.args, text, sizeof(fresh.args));
            std::size_t l = std::strlen(fresh.args);
            while (l > 0 && IsBlank(fresh.args[l - 1]))
                fresh.args[--l] = 0;
        }
        // a comment runs to the end of the line; stop so no later line leaks in
        if (text[0] == '/' && text[1] == '/')
            break;
        const char *token = COM_Parse(&text, true);
        if (!text)
            break;
        if (fresh.argc < MAX_STRING_TOKENS) {
            fresh.argv[fresh.argc] = ZoneCopyString(token);
            fresh.argc++;
        }
    }
    Cmd_FreeArgs();
    cmd_state = fresh;
}

void Cmd_ExecuteString(const char *text) {
    if (!text)
        return;
    ArgsRestore restoreArgs;
    // text may be the caller's Cmd_Args(), which the tokenising replaces
    const auto at = reinterpret_cast<std::uintptr_t>(text);
    const auto args = reinterpret_cast<std::uintptr_t>(cmd_state.args);
    if (at >= args && at < args + sizeof(cmd_state.args))
        text = restoreArgs.saved.args + (at - args);

    Cmd_TokenizeString(text, !cmd_noexpand_active);
    if (!Cmd_Argc())
        return;

    if (Command *cmd = Cmd_Find(cmd_state.argv[0])) {
        if (cmd->function) {
            cmd->function();
        } else {
            char forward[MAX_STRING_CHARS + 8];
            Com_sprintf(forward, sizeof(forward), "cmd %s", text);
            Cmd_ExecuteString(forward);
        }
        return;
    }

    if (Alias *a = Cmd_FindAlias(cmd_state.argv[0])) {
        Cmd_RunAlias(a);
        return;
    }

    if (Cvar_Command())
        return;

    Cmd_ForwardToServer();
}

void Cmd_ExecuteStringNoExpand(const char *text) {
    FlagRestore restore(cmd_noexpand_active);
    cmd_noexpand_active = true;
    Cmd_ExecuteString(text);
}

void Cmd_WriteAliases(std::FILE *f) {
    char line[MAX_STRING_CHARS];
    for (Alias *a = cmd_alias; a; a = a->next) {
        if (!a->archive)
            continue;
        const int len = std::snprintf(line, sizeof(line), "aliasa %s \"%s\"\n", a->name, a->value);
        if (!Cmd_ConfigLineSafe(a->name, a->value) || len < 0 ||
            len >= static_cast<int>(sizeof(line))) {
            Com_Printf("Cmd_WriteAliases: alias %s not saved, it would not read back as one alias\n", a->name);
            continue;
        }
        std::fputs(line, f);
    }
}

// ------------------------------------------------------------ completion

const char *Cmd_CompleteCommand(const char *partial) {
    const std::size_t len = std::strlen(partial);
    if (!len)
        return nullptr;
    for (Command *cmd = cmd_functions; cmd; cmd = cmd->next)
        if (NameHasPrefix(cmd->name, partial, len))
            return cmd->name;
    for (Alias *a = cmd_alias; a; a = a->next)
        if (NamesEqual(a->name, partial))
            return a->name;
    return Cmd_CompleteAlias(partial);
}

const char *Cmd_CompleteAlias(const char *partial) {
    const std::size_t len = std::strlen(partial);
    if (!len)
        return nullptr;
    for (Alias *a = cmd_alias; a; a = a->next)
        if (NameHasPrefix(a->name, partial, len))
            return a->name;
    return nullptr;
}

int Cmd_CompleteCountPossible(const char *partial) {
    const std::size_t len = std::strlen(partial);
    if (!len)
        return 0;
    int count = 0;
    for (Command *cmd = cmd_functions; cmd; cmd = cmd->next)
        if (NameHasPrefix(cmd->name, partial, len))
            count++;
    return count;
}

int Cmd_CompleteAliasCountPossible(const char *partial) {
    const std::size_t len = std::strlen(partial);
    if (!len)
        return 0;
    int count = 0;
    for (Alias *a = cmd_alias; a; a = a->next)
        if (NameHasPrefix(a->name, partial, len))
            count++;
    return count;
}

const char **Cmd_CompleteBuildList(const char *partial) {
    const std::size_t len = std::strlen(partial);
    const char **list = Cmd_AllocNameList(Cmd_CompleteCountPossible(partial));
    if (!len)
        return list;
    int n = 0;
    for (Command *cmd = cmd_functions; cmd; cmd = cmd->next)
        if (NameHasPrefix(cmd->name, partial, len))
            list[n++] = cmd->name;
    return list;
}

const char **Cmd_CompleteAliasBuildList(const char *partial) {
    const std::size_t len = std::strlen(partial);
    const char **list = Cmd_AllocNameList(Cmd_CompleteAliasCountPossible(partial));
    if (!len)
        return list;
    int n = 0;
    for (Alias *a = cmd_alias; a; a = a->next)
        if (NameHasPrefix(a->name, partial, len))
            list[n++] = a->name;
    return list;
}

// ------------------------------------------------------ built-in commands

void Cmd_List_f() {
    int count = 0;
    for (Command *cmd = cmd_functions; cmd; cmd = cmd->next, count++)
        Com_Printf("%s\n", cmd->name);
    Com_Printf("%i commands\n", count);
}

void Cmd_Exec_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("exec <filename> : execute a script file\n");
        return;
    }
    void *buf = nullptr;
    FS_LoadFile(Cmd_Argv(1), &buf);
    if (!buf) {
        Com_Printf("couldn't exec %s\n", Cmd_Argv(1));
        return;
    }
    Com_Printf("execing %s\n", Cmd_Argv(1));
    // the line end keeps the file's last line apart from what followed "exec"
    Cmd_InsertTextWithLineEnd(static_cast<const char *>(buf));
    FS_FreeFile(buf);
}

void Cmd_Echo_f() {
    for (int i = 1; i < Cmd_Argc(); i++)
        Com_Printf("%s ", Cmd_Argv(i));
    Com_Printf("\n");
}

void Cmd_AliasList_f() {
    Com_Printf("Current alias commands:\n");
    for (Alias *a = cmd_alias; a; a = a->next)
        Com_Printf("%s : %s\n\n", a->name, a->value);
}

void Cmd_Alias_f() {
    if (Cmd_Argc() == 1) {
        Com_Printf("usage: alias <name> <command>\n");
        return;
    }
    const char *name = Cmd_Argv(1);
    if (std::strlen(name) >= static_cast<std::size_t>(MAX_ALIAS_NAME)) {
        Com_Printf("Alias name is too long\n");
        return;
    }

    char value[MAX_STRING_CHARS];
    value[0] = 0;
    std::size_t used = 0;
    for (int i = 2; i < Cmd_Argc(); i++) {
        const char *arg = Cmd_Argv(i);
        const std::size_t alen = std::strlen(arg);
        const std::size_t need = alen + (i > 2 ? 1 : 0);
        if (used + need >= sizeof(value))
            break;
        if (i > 2)
            value[used++] = ' ';
        std::memcpy(value + used, arg, alen);
        used += alen;
        value[used] = 0;
    }

    Alias *a = Cmd_FindAlias(name);
    if (a) {
        Mem_Free(a->value);
    } else {
        a = static_cast<Alias *>(Mem_ZoneMalloc(sizeof(Alias)));
        a->archive = 0;
        a->next = cmd_alias;
        cmd_alias = a;
    }
    Zv_strncpyz(a->name, name, sizeof(a->name));
    a->value = ZoneCopyString(value);
    a->noexpand = cmd_noexpand_active;
    if (NamesEqual(Cmd_Argv(0), "aliasa"))
        a->archive = 1;
}

void Cmd_Wait_f() { cmd_wait = true; }

bool Cmd_ServerTextRunning() { return cmd_noexpand_active; }

void Cmd_Vstr_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("vstr <variable> : execute a variable command\n");
        return;
    }
    // Running a variable is reading it: text from a server may not, or it
    // could send back a secret such as rcon_password as a forwarded command.
    if (cmd_noexpand_active) {
        Com_Printf("vstr %s refused: not allowed from server text\n", Cmd_Argv(1));
        return;
    }
    Cmd_InsertTextWithLineEnd(Cvar_VariableString(Cmd_Argv(1)));
}

// Whether "<command> <name> "<value>"" reads back as exactly that one
// assignment: the name is one plain token that no expansion or comment can
// change, and the quoted value cannot close its quotes or end the line early
// (a ';' inside the quotes does not split the line).
bool Cmd_ConfigLineSafe(const char *name, const char *value) {
    if (!name[0] || (name[0] == '/' && (name[1] == '/' || name[1] == '*')))
        return false;
    for (const char *p = name; *p; p++)
        if (static_cast<signed char>(*p) <= ' ' || *p == '"' || *p == ';' || *p == '$')
            return false;
    for (const char *p = value; *p; p++)
        if (*p == '"' || *p == '\n' || *p == '\r')
            return false;
    return true;
}
