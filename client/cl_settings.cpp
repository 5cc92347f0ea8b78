// Client settings and console commands: everything the client registers
// at start-up, and the small commands that have no other home (pausing,
// the process environment, the userinfo, writing a configuration file).

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/crv_cl_cfg_manager.h"
#include "client/keys.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/subsystems.h"

// Registers the client's cvars and console commands from two tables and implements the small
// commands among them. CL_InitLocal walks the tables once at start-up and stores the cvar pointers
// in the globals below, which other client code then reads directly; nothing may dereference them
// before that. The file-writing path runs from CL_WriteConfig_f through CL_UserFileName, which
// checks and completes the name, to CL_WriteConfiguration, which opens the file and has the key,
// cvar and alias code write their parts in turn.
Cvar *cl_stereo_separation;
Cvar *cl_stereo;
Cvar *cl_maxfps;
Cvar *cl_upspeed;
Cvar *cl_forwardspeed;
Cvar *cl_sidespeed;
Cvar *cl_yawspeed;
Cvar *cl_pitchspeed;
Cvar *cl_anglespeedkey;
Cvar *cl_run;
Cvar *cl_freelook;
Cvar *lookspring;
Cvar *lookstrafe;
Cvar *sensitivity;
Cvar *m_pitch;
Cvar *m_yaw;
Cvar *m_forward;
Cvar *m_side;
Cvar *cl_masterServer;
Cvar *cl_shownet;
Cvar *cl_timeout;
Cvar *cl_paused;
Cvar *cl_timedemo;
Cvar *cl_avidemo;
Cvar *rcon_client_password;
Cvar *rcon_address;

namespace {

constexpr int SETENV_BUFFER_SIZE = 1000;
constexpr int CONFIG_NAME_CHARS = 59;
constexpr const char *MASKED_PASSWORD = "********";

// One cvar to register: its console name, default value as text and flags. The address of the
// global is stored, not its value, because the global is still null when the table is built.
struct CvarRow {
    Cvar **var;     // null: registered, not kept
    const char *name;
    const char *value;
    int flags;
};

Cvar *cl_password;
Cvar *cl_showfps;

// The console name is what users and configuration files see, and it can differ from the global's
// name: cl_paused is "paused" and cl_showfps is "cg_showfps". Code that looks a cvar up by text
// must use the name given here.
const CvarRow cvar_table[] = {
    {&cl_stereo_separation, "cl_stereo_separation", "0.4", CVAR_ARCHIVE},
    {&cl_stereo, "cl_stereo", "0", 0},
    {&cl_maxfps, "cl_maxfps", "90", 0},
    {&cl_upspeed, "cl_upspeed", "200", 0},
    {&cl_forwardspeed, "cl_forwardspeed", "200", 0},
    {&cl_sidespeed, "cl_sidespeed", "200", 0},
    {&cl_yawspeed, "cl_yawspeed", "140", 0},
    {&cl_pitchspeed, "cl_pitchspeed", "150", 0},
    {&cl_anglespeedkey, "cl_anglespeedkey", "1.5", 0},
    {&cl_run, "cl_run", "1", CVAR_ARCHIVE},
    {&cl_freelook, "cl_freelook", "1", CVAR_ARCHIVE},
    {&lookspring, "lookspring", "0", CVAR_ARCHIVE},
    {&lookstrafe, "lookstrafe", "0", CVAR_ARCHIVE},
    {&sensitivity, "sensitivity", "3", CVAR_ARCHIVE},
    {&m_pitch, "m_pitch", "0.022", CVAR_ARCHIVE},
    {&m_yaw, "m_yaw", "0.022", 0},
    {&m_forward, "m_forward", "1", 0},
    {&m_side, "m_side", "1", 0},
    {&cl_masterServer, "cl_masterServer", "master.corvan.net:27900", CVAR_ARCHIVE},
    {&cl_shownet, "cl_shownet", "0", 0},
    {&cl_timeout, "cl_timeout", "120", 0},
    {&cl_paused, "paused", "0", 0},
    {&cl_timedemo, "timedemo", "0", 0},
    {&cl_avidemo, "cl_avidemo", "0", 0},
    {&rcon_client_password, "rcon_password", "", 0},
    {&rcon_address, "rcon_address", "", 0},
    {&cl_password, "password", "", CVAR_USERINFO},
    {nullptr, "spectator", "0", CVAR_USERINFO},
    {nullptr, "rate", "25000", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "msg", "1", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "name", "unnamed", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "skin", "drennik/default", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "gender", "male", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "hand", "0", CVAR_USERINFO | CVAR_ARCHIVE},
    {nullptr, "fov", "90", CVAR_USERINFO | CVAR_ARCHIVE},
    {&cl_showfps, "cg_showfps", "0", CVAR_ARCHIVE},
};

struct CommandRow {
    const char *name;
    xcommand_t func;
};

const CommandRow command_table[] = {
    {"cmd", CL_ForwardToServer_f},   {"pause", CL_Pause_f},          {"pingservers", CL_PingServers_f},
    {"userinfo", CL_Userinfo_f},     {"disconnect", CL_Disconnect_f}, {"record", CL_Record_f},
    {"stop", CL_Stop_f},             {"quit", CL_Quit_f},            {"connect", CL_Connect_f},
    {"reconnect", CL_Reconnect_f},   {"rcon", CL_Rcon_f},            {"setenv", CL_Setenv_f},
    {"download", CL_Download_f},     {"writeconfig", CL_WriteConfig_f},
};

// Handled by the server's game module.
const char *const forwarded_commands[] = {
    "wave",    "inven",   "kill",    "use",     "weapon",  "drop",     "say",      "say_team",
    "info",    "prog",    "give",    "god",     "notarget", "noclip",  "invuse",   "invprev",
    "invnext", "invdrop", "weapnext", "weapprev", "switch", "wswitch", "sswitch",
};

}  // namespace

// Sets the state and the clock before anything is registered. The cvar loop has to finish before a
// command such as CL_Pause_f can run, since that one reads cl_paused without a null test.
void CL_InitLocal() {
    CL_SetClientState(CA_DISCONNECTED);
    cls.realtime = Sys_Milliseconds();
    CL_InitInput();
    for (const CvarRow &row : cvar_table) {
        Cvar *var = Cvar_Get(row.name, row.value, row.flags);
        if (row.var)
            *row.var = var;
    }
    Dev_InitMovementCvars();
    CL_InitCfgManager();
    for (const CommandRow &row : command_table)
        Cmd_AddCommand(row.name, row.func);
    // A null handler registers the name with no local function behind it.
    for (const char *name : forwarded_commands)
        Cmd_AddCommand(name, nullptr);
}

// Pausing works only with a local server running and sv_maxclients at 1 or less. In any other case
// the command forces "paused" to 0, so a pause left over from an earlier game is cleared too.
void CL_Pause_f() {
    if (Cvar_VariableValue("sv_maxclients") > 1.0f || !Com_ServerState()) {
        Cvar_SetValue("paused", 0);
        return;
    }
    Cvar_SetValue("paused", cl_paused->value == 0.0f ? 1.0f : 0.0f);
}

// With one argument prints the variable, with more sets it, and with none does nothing.
void CL_Setenv_f() {
    const int argc = Cmd_Argc();
    if (argc < 2)
        return;
    const char *name = Cmd_Argv(1);
    if (argc == 2) {
        if (const char *value = std::getenv(name))
            Com_Printf("%s=%s\n", name, value);
        else
            Com_Printf("%s undefined\n", name);
        return;
    }
    // Every further argument followed by a blank.
    char value[SETENV_BUFFER_SIZE];
    // Length so far without the terminator, and also the place where the next argument goes.
    // "setenv A b c" builds "b " and then "b c ", length 4, so the stored value ends in a blank.
    int len = 0;
    for (int i = 2; i < argc; i++) {
        const int n = std::snprintf(value + len, sizeof value - static_cast<std::size_t>(len), "%s ", Cmd_Argv(i));
        // snprintf returns the length it wanted to write, so a sum equal to the buffer size
        // already means the text was cut. The longest value accepted is 999 characters, and a
        // longer one leaves the environment unchanged.
        if (n < 0 || len + n >= static_cast<int>(sizeof value)) {
            Com_Printf("setenv: value too long\n");
            return;
        }
        len += n;
    }
    // The environment keeps its own copy: nothing points into this frame.
    if (setenv(name, value, 1) != 0)
        Com_Printf("setenv: can't set %s\n", name);
}

void CL_Userinfo_f() {
    Com_Printf("User info settings:\n");
    char info[MAX_INFO_STRING];
    // Works on a copy, so the mask below changes only what is printed and not the userinfo itself.
    Zv_strncpyz(info, Cvar_Userinfo(), sizeof info);
    // The join password stays off the screen and out of logs.
    if (Info_ValueForKey(info, "password")[0])
        Info_SetValueForKey(info, "password", MASKED_PASSWORD);
    Info_Print(info);
}

bool CL_UserFileName(char *out, int size, const char *name, const char *extension) {
    if (size <= 0)
        return false;
    // Emptied before the first check that can refuse the name, so a caller sees an empty string
    // after those failures. With a size of 0 or less, out is not touched at all.
    out[0] = 0;
    if (!Com_IsPlainFileName(name))
        return false;
    const std::size_t len = std::strlen(name);
    // The search starts at the second character, so a leading dot alone does not count as an
    // extension.
    const bool has_extension = std::strchr(name + 1, '.') != nullptr;
    // Counts the extension only when it will be added, and keeps one byte for the terminator. With
    // size 60 and ".cfg", a bare name may have 55 characters (55 + 4 = 59), and one with its own
    // extension 59.
    if (len + (has_extension ? 0 : std::strlen(extension)) >= static_cast<std::size_t>(size))
        return false;
    Zv_strncpyz(out, name, static_cast<std::size_t>(size));
    COM_DefaultExtension(out, static_cast<std::size_t>(size), extension);
    return true;
}

void CL_WriteConfig_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: writeconfig <filename>\n");
        return;
    }
    char name[CONFIG_NAME_CHARS + 1];
    if (!CL_UserFileName(name, sizeof name, Cmd_Argv(1), ".cfg")) {
        Com_Printf("writeconfig: bad file name \"%s\"\n", Cmd_Argv(1));
        return;
    }
    Com_Printf("Writing %s\n", name);
    CL_WriteConfiguration(name);
}

// Uses the name as given, so checking it is up to the caller. An existing file of that name is
// emptied by the open.
void CL_WriteConfiguration(const char *name) {
    char path[MAX_OSPATH];
    const int n = std::snprintf(path, sizeof path, "%s/%s", FS_Gamedir(), name);
    // A path that does not fit is treated like a failed open, so a shortened path is never written
    // to.
    std::FILE *f = n >= 0 && n < static_cast<int>(sizeof path) ? std::fopen(path, "w") : nullptr;
    if (!f) {
        Com_Printf("Couldn't write %s.\n", name);
        return;
    }
    std::fprintf(f, "// generated by vorak, do not modify\n");
    std::fprintf(f, "\n// key bindings\n");
    Key_WriteBindings(f);
    std::fprintf(f, "\n// variables\n");
    Cvar_WriteVariables(f);
    std::fprintf(f, "\n// aliases\n");
    Cmd_WriteAliases(f);
    // Buffered text may reach the disk only at the close, so a write error such as a full disk can
    // first show here.
    if (std::fclose(f) != 0)
        Com_Printf("Couldn't write %s.\n", name);
}
