// Console variables.

#include "zvcommon/cvar.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "game/zv_shared.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

// Keeps every console variable in one linked list and controls how their text changes. For a
// variable that exists, Cvar_Set, Cvar_ForceSet and the console commands end in Cvar_SetChecked,
// which looks at the flags and then stores, latches or refuses the value; an unknown name is
// created by Cvar_Get instead. Cvar_FullSet goes round those checks. A latched value waits beside
// the current one until Cvar_GetLatchedVars moves it in. The set routines raise userinfo_modified
// when a CVAR_USERINFO variable changes, and nothing here lowers it.
bool userinfo_modified;

namespace {

// Newest first. Variables are never unlinked or freed here, so a Cvar pointer or its name may be
// kept, but its strings are replaced by sets.
Cvar *cvar_vars;

bool NamesEqual(const char *a, const char *b) { return Zv_stricmp(a, b) == 0; }

bool NameHasPrefix(const char *name, const char *partial, std::size_t len) { return Zv_strnicmp(name, partial, len) == 0; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The copy is made before the old string is freed, so value may point into var->string itself.
// Keeps var->value in step with the text.
void Cvar_ReplaceString(Cvar *var, const char *value) {
    char *copy = ZoneCopyString(value);
    Mem_Free(var->string);
    var->string = copy;
    var->value = Cvar_StringToValue(var->string);
}

// A new "fs_game" value switches the game folder and queues its autoexec.
// A refused name leaves the folder as it was, and the variable goes back to
// the folder in use.
void Cvar_SwitchGameIfFsGame(const Cvar *var) {
    if (!NamesEqual(var->name, "fs_game"))
        return;
    if (!FS_SetGamedir(var->string)) {
        // Cvar_FullSet passes over the latch and does not come back into this function, so
        // restoring the name cannot start another switch. "fs_gamedir" is empty while the base
        // game is in use.
        Cvar_FullSet("fs_game", Cvar_VariableString("fs_gamedir"), CVAR_SERVERINFO | CVAR_LATCH);
        return;
    }
    FS_ExecAutoexec();
}

// Settings that text from a server may never set: the native library the
// engine loads as its OpenGL driver.
bool Cvar_RefusedToServerText(const char *name) {
    // Compared without regard to case, as Cvar_FindVar does, so "GL_DRIVER" is caught as well.
    static const char *const protected_names[] = {"gl_driver"};
    if (!Cmd_ServerTextRunning())
        return false;
    for (const char *p : protected_names) {
        if (NamesEqual(name, p)) {
            Com_Printf("%s may not be set by a server\n", p);
            return true;
        }
    }
    return false;
}

// With a server running, sv_cheats decides, and a missing sv_cheats reads as 0, which blocks.
// Without one, only the client state counts.
bool Cvar_CheatsBlocked() {
    if (Com_ServerState())
        return Cvar_VariableValue("sv_cheats") == 0.0f;
    return Com_ClientState() >= 3;
}

// The set routine. Returns false when the change was refused (write
// protection, cheat protection, an invalid info value); a latched value or
// an unchanged value counts as accepted.
bool Cvar_SetChecked(Cvar *var, const char *caller_name, const char *value, bool force) {
    // Tested before force is looked at, so even Cvar_ForceSet cannot put a bad value into an info
    // variable. Only flags the variable already has count here.
    if ((var->flags & (CVAR_USERINFO | CVAR_SERVERINFO)) && !Cvar_InfoValidate(value, false)) {
        Com_Printf("invalid info cvar value\n");
        return false;
    }

    // A forced value drops any pending one; otherwise Cvar_GetLatchedVars would later overwrite
    // what was forced.
    if (force) {
        if (var->latched) {
            Mem_Free(var->latched);
            var->latched = nullptr;
        }
    } else {
        // The command line's "+set" lines run twice at start-up: setting a
        // protected variable to the value it already has changes nothing.
        if ((var->flags & CVAR_NOSET) && std::strcmp(value, var->string) == 0)
            return true;
        if (var->flags & CVAR_NOSET) {
            Com_Printf("%s is write protected.\n", caller_name);
            return false;
        }
        // Going back to the default is allowed even while cheats are blocked.
        if ((var->flags & CVAR_CHEAT) && std::strcmp(value, var->default_string) != 0 && Cvar_CheatsBlocked()) {
            Com_Printf("%s is cheat protected.\n", caller_name);
            return false;
        }
        // With "1" in use and "2" latched, setting "2" again changes nothing, while setting "3"
        // frees the "2" and goes on to the choice below.
        if (var->flags & (CVAR_LATCH | CVAR_LATCH_VIDEO)) {
            if (var->latched) {
                if (!std::strcmp(value, var->latched))
                    return true;
                Mem_Free(var->latched);
                var->latched = nullptr;
            } else if (!std::strcmp(value, var->string)) {
                return true;
            }

            // While a server runs the value only waits in latched. Without one, a video variable
            // is latched and a video restart is run at once, and a plain CVAR_LATCH variable takes
            // its value immediately.
            if (Com_ServerState()) {
                Com_Printf("%s will be changed upon restarting.\n", var->name);
                var->latched = ZoneCopyString(value);
            } else if (var->flags & CVAR_LATCH_VIDEO) {
                Com_Printf("%s will be changed upon restarting video.\n", var->name);
                var->latched = ZoneCopyString(value);
                Cbuf_AddText("vid_restart\n");
                Cbuf_Execute();
            } else {
                Cvar_ReplaceString(var, value);
                var->modified = true;
                if (var->flags & CVAR_USERINFO)
                    userinfo_modified = true;
                Cvar_SwitchGameIfFsGame(var);
            }
            return true;
        }
    }

    // An unchanged value leaves modified alone, so code watching that flag does not react to a set
    // that did nothing.
    if (!std::strcmp(value, var->string))
        return true;
    var->modified = true;
    if (var->flags & CVAR_USERINFO)
        userinfo_modified = true;
    Cvar_ReplaceString(var, value);
    return true;
}

// The result does not tell whether the set was accepted: a refused change still returns the
// variable with its old value. A name refused to server text gives null if no such variable
// exists.
Cvar *Cvar_Set2(const char *var_name, const char *value, bool force) {
    if (!force && Cvar_RefusedToServerText(var_name))
        return Cvar_FindVar(var_name);
    Cvar *var = Cvar_FindVar(var_name);
    if (!var)
        return Cvar_Get(var_name, value, 0);
    Cvar_SetChecked(var, var_name, value, force);
    return var;
}

// "seta", "sets" and "setu": the checks of "set", then the flag is added.
// Only the engine itself may set without checks (Cvar_FullSet).
void Cvar_SetWithFlag(int flag, const char *usage) {
    if (Cmd_Argc() != 3) {
        Com_Printf("%s", usage);
        return;
    }
    const char *name = Cmd_Argv(1);
    const char *value = Cmd_Argv(2);
    if (Cvar_RefusedToServerText(name))
        return;
    Cvar *var = Cvar_FindVar(name);
    if (!var) {
        // Cvar_Get does not raise userinfo_modified when it creates a variable, so it is done
        // here.
        if (Cvar_Get(name, value, flag) && (flag & CVAR_USERINFO))
            userinfo_modified = true;
        return;
    }
    // Cvar_SetChecked tests the value only against flags the variable already has, and the new
    // flag is not there yet. Without this, "setu" could bring a plain variable holding "a\b" into
    // the userinfo.
    if (flag & (CVAR_USERINFO | CVAR_SERVERINFO)) {
        if (!Cvar_InfoValidate(var->name, true)) {
            Com_Printf("invalid info cvar name\n");
            return;
        }
        if (!Cvar_InfoValidate(value, false)) {
            Com_Printf("invalid info cvar value\n");
            return;
        }
    }
    // A refused value adds no flag either.
    if (!Cvar_SetChecked(var, name, value, false))
        return;
    // Joining the userinfo changes it even when the value stayed the same, a case in which
    // Cvar_SetChecked raises nothing.
    if ((flag & CVAR_USERINFO) && !(var->flags & CVAR_USERINFO))
        userinfo_modified = true;
    var->flags |= flag;
}

}  // namespace

// Finds the extent of the number by hand, then gives just that part to std::from_chars, which
// accepts neither leading blanks nor a '+'. " +1.5e2x" gives 150; "0x10" gives 0, as reading stops
// at the 'x'; "inf" and "nan" have no digits and give 0.
float Cvar_StringToValue(const char *text) {
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    // [digits][.digits] with at least one digit, then an optional exponent
    const char *start = p;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers and "." alone is not.
    int digits = 0;
    while (IsDigit(*p)) {
        p++;
        digits++;
    }
    if (*p == '.') {
        p++;
        while (IsDigit(*p)) {
            p++;
            digits++;
        }
    }
    if (!digits)
        return 0.0f;
    bool tinyExponent = false;
    // The exponent is taken only when it has a digit: "2e" and "2e+" both read as 2.
    if (*p == 'e' || *p == 'E') {
        const char *e = p + 1;
        bool expNegative = false;
        if (*e == '+' || *e == '-') {
            expNegative = *e == '-';
            e++;
        }
        if (IsDigit(*e)) {
            while (IsDigit(*e))
                e++;
            p = e;
            tinyExponent = expNegative;
        }
    }

    double d = 0.0;
    const auto res = std::from_chars(start, p, d, std::chars_format::general);
    // from_chars leaves d untouched when the number is out of range, so the exponent's sign tells
    // which way it went: "1e-400" becomes 0, "1e999" infinity.
    if (res.ec == std::errc::result_out_of_range)
        d = tinyExponent ? 0.0 : std::numeric_limits<double>::infinity();
    else if (res.ec != std::errc())
        d = 0.0;
    float f;
    // Converting a double beyond the float range is undefined, so "1e39" is turned into infinity
    // explicitly. d has no sign yet, so one comparison is enough.
    if (d > static_cast<double>(std::numeric_limits<float>::max()))
        f = std::numeric_limits<float>::infinity();
    else
        f = static_cast<float>(d);
    return negative ? -f : f;
}

// Empty text passes. "^1x" is accepted as a value but not as a name.
bool Cvar_InfoValidate(const char *text, bool isName) {
    for (const char *p = text; *p; p++) {
        if (*p == '\\' || *p == '"' || *p == ';')
            return false;
        if (isName && *p == '^')
            return false;
    }
    return true;
}

// Case is ignored, so names differing only in case are one variable. Walks the whole list for an
// unknown name.
Cvar *Cvar_FindVar(const char *var_name) {
    if (!var_name)
        return nullptr;
    for (Cvar *var = cvar_vars; var; var = var->next)
        if (NamesEqual(var->name, var_name))
            return var;
    return nullptr;
}

float Cvar_VariableValue(const char *var_name) {
    const Cvar *var = Cvar_FindVar(var_name);
    return var ? Cvar_StringToValue(var->string) : 0.0f;
}

// The pointer is the variable's own string and dies with its next change; copy it to keep it. An
// unknown name gives "", not null.
const char *Cvar_VariableString(const char *var_name) {
    const Cvar *var = Cvar_FindVar(var_name);
    return var ? var->string : "";
}

Cvar *Cvar_FirstVar() { return cvar_vars; }

// Registers a variable or finds it. One that exists keeps its current value and gains the flags,
// while var_value becomes its default: after "set foo 5", Cvar_Get("foo", "1", CVAR_ARCHIVE)
// leaves "5" in use with default "1". This lets a value be set before the code that owns the
// variable registers it.
Cvar *Cvar_Get(const char *var_name, const char *var_value, int flags) {
    if (!var_name)
        return nullptr;
    if ((flags & (CVAR_USERINFO | CVAR_SERVERINFO)) && !Cvar_InfoValidate(var_name, true)) {
        Com_Printf("invalid info cvar name\n");
        return nullptr;
    }

    if (Cvar *var = Cvar_FindVar(var_name)) {
        if (var_value) {
            char *copy = ZoneCopyString(var_value);
            Mem_Free(var->default_string);
            var->default_string = copy;
        }
        if ((flags & CVAR_USERINFO) && !(var->flags & CVAR_USERINFO))
            userinfo_modified = true;
        var->flags |= flags;
        return var;
    }

    // With a null value the call is only a lookup and creates nothing.
    if (!var_value)
        return nullptr;
    if ((flags & (CVAR_USERINFO | CVAR_SERVERINFO)) && !Cvar_InfoValidate(var_value, false)) {
        Com_Printf("invalid info cvar value\n");
        return nullptr;
    }

    auto *var = static_cast<Cvar *>(Mem_ZoneMalloc(sizeof(Cvar)));
    var->name = ZoneCopyString(var_name);
    var->string = ZoneCopyString(var_value);
    var->default_string = ZoneCopyString(var_value);
    var->latched = nullptr;
    var->flags = flags;
    // A new variable starts as modified, so the first check of the flag sees a change.
    var->modified = true;
    var->value = Cvar_StringToValue(var->string);
    var->next = cvar_vars;
    cvar_vars = var;
    return var;
}

Cvar *Cvar_Set(const char *var_name, const char *value) { return Cvar_Set2(var_name, value, false); }

Cvar *Cvar_ForceSet(const char *var_name, const char *value) { return Cvar_Set2(var_name, value, true); }

// On an existing variable, nothing is validated, modified is raised even for an equal value, and a
// pending latched value stays. Creation goes through Cvar_Get, whose info checks still apply.
Cvar *Cvar_FullSet(const char *var_name, const char *value, int flags) {
    Cvar *var = Cvar_FindVar(var_name);
    if (!var)
        return Cvar_Get(var_name, value, flags);
    var->modified = true;
    if (var->flags & CVAR_USERINFO)
        userinfo_modified = true;
    Cvar_ReplaceString(var, value);
    var->flags = flags;
    return var;
}

// Whole numbers within int range are written without a fraction: 3 gives "3", 0.5 gives
// "0.500000". Goes through Cvar_Set, so protection and latching apply.
void Cvar_SetValue(const char *var_name, float value) {
    // Wide enough for "%f" of any float; the range test comes before the
    // cast, so no out-of-range value (or NaN) is ever converted to int.
    char val[64];
    const double d = value;
    if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::trunc(d))
        std::snprintf(val, sizeof(val), "%i", static_cast<int>(d));
    else
        std::snprintf(val, sizeof(val), "%f", d);
    Cvar_Set(var_name, val);
}

// Moves pending values into use for variables with the given latch flags; other bits in flags are
// ignored.
void Cvar_GetLatchedVars(int flags) {
    flags &= CVAR_LATCH | CVAR_LATCH_VIDEO;
    if (!flags)
        return;
    for (Cvar *var = cvar_vars; var; var = var->next) {
        if (!(var->flags & flags) || !var->latched)
            continue;
        Mem_Free(var->string);
        // The latched allocation itself becomes the string, so latched must be cleared or the same
        // memory would be freed twice.
        var->string = var->latched;
        var->latched = nullptr;
        var->value = Cvar_StringToValue(var->string);
        // This may set "fs_game" and "fs_gamedir" in the middle of the walk. The loop stays valid
        // because variables are never unlinked and new ones go in at the head.
        Cvar_SwitchGameIfFsGame(var);
    }
}

// Does not look at sv_cheats: once the state test passes, every CVAR_CHEAT variable goes back to
// its default, even with cheats on.
void Cvar_FixCheatVars() {
    if (!Com_ServerState() && Com_ClientState() < 3)
        return;
    for (Cvar *var = cvar_vars; var; var = var->next) {
        if (!(var->flags & CVAR_CHEAT))
            continue;
        Cvar_ReplaceString(var, var->default_string);
    }
}

// Treats a console line as a variable when its first word names one: alone it prints, with a
// second word it sets, and further words are ignored. True means the name was known, not that the
// set was accepted.
bool Cvar_Command() {
    Cvar *var = Cvar_FindVar(Cmd_Argv(0));
    if (!var)
        return false;
    if (Cmd_Argc() == 1) {
        Com_Printf("\"%s\" is \"%s%s\" default: \"%s%s\"\n", var->name, var->string, "^7", var->default_string, "^7");
        if (var->latched)
            Com_Printf("latched: \"%s%s\"\n", var->latched, "^7");
        return true;
    }
    Cvar_Set(var->name, Cmd_Argv(1));
    return true;
}

void Cvar_WriteVariables(std::FILE *f) {
    char line[MAX_STRING_CHARS];
    for (const Cvar *var = cvar_vars; var; var = var->next) {
        if (!(var->flags & CVAR_ARCHIVE))
            continue;
        // A pending value is saved in place of the current one, so a change waiting for a restart
        // is not lost on exit.
        const char *value = var->latched ? var->latched : var->string;
        const int len = std::snprintf(line, sizeof(line), "seta %s \"%s\"\n", var->name, value);
        // A line cut by the buffer would lose its closing quote, so it is left out rather than
        // written short.
        if (!Cmd_ConfigLineSafe(var->name, value) || len < 0 ||
            len >= static_cast<int>(sizeof(line))) {
            Com_Printf("Cvar_WriteVariables: %s not saved, it would not read back as one setting\n", var->name);
            continue;
        }
        std::fputs(line, f);
    }
}

// Cvar_Userinfo and Cvar_Serverinfo share this one buffer, so the second call overwrites the first
// one's result. Pending latched values are not included.
char *Cvar_BuildInfoString(int flag) {
    static char info[MAX_INFO_STRING];
    info[0] = 0;
    for (const Cvar *var = cvar_vars; var; var = var->next)
        if (var->flags & flag)
            Info_SetValueForKey(info, var->name, var->string);
    return info;
}

char *Cvar_Userinfo() { return Cvar_BuildInfoString(CVAR_USERINFO); }

char *Cvar_Serverinfo() { return Cvar_BuildInfoString(CVAR_SERVERINFO); }

const char *Cvar_CompleteVariable(const char *partial) {
    const std::size_t len = std::strlen(partial);
    if (!len)
        return nullptr;
    // An exact name wins over a longer one that stands earlier in the list: "foo" stays "foo" even
    // if "foobar" was created later.
    for (const Cvar *var = cvar_vars; var; var = var->next)
        if (NamesEqual(var->name, partial))
            return var->name;
    for (const Cvar *var = cvar_vars; var; var = var->next)
        if (NameHasPrefix(var->name, partial, len))
            return var->name;
    return nullptr;
}

int Cvar_CompleteCountPossible(const char *partial) {
    const std::size_t len = std::strlen(partial);
    if (!len)
        return 0;
    int count = 0;
    for (const Cvar *var = cvar_vars; var; var = var->next)
        if (NameHasPrefix(var->name, partial, len))
            count++;
    return count;
}

// The names belong to the variables; only the list itself is the caller's to free.
const char **Cvar_CompleteBuildList(const char *partial) {
    const std::size_t len = std::strlen(partial);
    const int count = Cvar_CompleteCountPossible(partial);
    auto **list = static_cast<const char **>(Mem_TempMalloc(static_cast<int>(sizeof(char *)) * (count + 1)));
    int n = 0;
    // An empty prefix would match every name, while the count for it is 0 and the list has room
    // only for the closing null.
    if (len)
        for (const Cvar *var = cvar_vars; var; var = var->next)
            if (NameHasPrefix(var->name, partial, len))
                list[n++] = var->name;
    list[n] = nullptr;
    return list;
}

// A value with spaces must be quoted: set foo a b has four arguments and only prints the usage.
void Cvar_Set_f() {
    if (Cmd_Argc() != 3) {
        Com_Printf("usage: set <variable> <value>\n");
        return;
    }
    Cvar_Set(Cmd_Argv(1), Cmd_Argv(2));
}

void Cvar_SetA_f() { Cvar_SetWithFlag(CVAR_ARCHIVE, "usage: seta <variable> <value>\n"); }

void Cvar_SetS_f() { Cvar_SetWithFlag(CVAR_SERVERINFO, "usage: sets <variable> <value>\n"); }

void Cvar_SetU_f() { Cvar_SetWithFlag(CVAR_USERINFO, "usage: setu <variable> <value>\n"); }

void Cvar_Toggle_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: toggle <variable>\n");
        return;
    }
    const Cvar *var = Cvar_FindVar(Cmd_Argv(1));
    if (!var) {
        Com_Printf("no such variable: \"%s\"\n", Cmd_Argv(1));
        return;
    }
    // Any nonzero number turns into "0", so 0.5 does too; text that is not a number counts as 0
    // and becomes "1".
    Cvar_Set(var->name, var->value != 0.0f ? "0" : "1");
}

void Cvar_List_f() {
    int count = 0;
    for (const Cvar *var = cvar_vars; var; var = var->next, count++) {
        char cols[5];
        cols[0] = (var->flags & CVAR_ARCHIVE) ? '*' : ' ';
        cols[1] = (var->flags & CVAR_USERINFO) ? 'U' : ' ';
        cols[2] = (var->flags & CVAR_SERVERINFO) ? 'S' : ' ';
        // One column serves both marks, and write protection hides the latch mark.
        if (var->flags & CVAR_NOSET)
            cols[3] = '-';
        else if (var->flags & (CVAR_LATCH | CVAR_LATCH_VIDEO))
            cols[3] = 'L';
        else
            cols[3] = ' ';
        cols[4] = 0;
        Com_Printf("%s %s \"%s\"\n", cols, var->name, var->string);
    }
    Com_Printf("%i cvars\n", count);
}

// Only adds the commands. The list needs no setup, so variables may be created before this is
// called.
void Cvar_Init() {
    Cmd_AddCommand("set", Cvar_Set_f);
    Cmd_AddCommand("seta", Cvar_SetA_f);
    Cmd_AddCommand("setu", Cvar_SetU_f);
    Cmd_AddCommand("sets", Cvar_SetS_f);
    Cmd_AddCommand("toggle", Cvar_Toggle_f);
    Cmd_AddCommand("cvarlist", Cvar_List_f);
}
