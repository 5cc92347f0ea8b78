// Configuration manager: "cfg_save" writes a profile file of grouped key
// bindings, a fixed catalogue of settings and the archived aliases;
// "cfg_load" runs one, falling back to the default profile. Also the
// movement tunables the game module reads.

#include "client/crv_cl_cfg_manager.h"

#include <cstddef>
#include <cstring>

#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

namespace {

// Turns the client's current state into a script of console commands and feeds such a script back
// to the command buffer. CL_CfgSave_f checks the profile name, opens the file and has the
// bindings, the variables and the aliases written in that order. CL_CfgLoad_f reads a profile
// through the file system and inserts its text as commands, so loading has no parser of its own. A
// binding or variable that fails Cmd_ConfigLineSafe is left out with a warning, because the file
// is executed when it is read back. The movement cvars stand apart: they are only registered here,
// and their pointers are kept.
struct MovementCvar {
    const char *name;
    const char *value;
};

// Same names and defaults as the game module's player movement.
constexpr MovementCvar movement_cvars[] = {
    {"dev_pm_stopspeed", "100"},          {"dev_pm_maxspeed", "320"},
    {"dev_pm_duckspeed", "100"},          {"dev_pm_accelerate", "15"},
    {"dev_pm_airaccelerate", "10"},       {"dev_pm_wateraccelerate", "10"},
    {"dev_pm_friction", "8"},             {"dev_pm_waterfriction", "1"},
    {"dev_pm_waterspeed", "400"},         {"dev_cpm_pm_airstopaccelerate", "2.5"},
    {"dev_cpm_pm_aircontrol", "150"},     {"dev_cpm_pm_strafeaccelerate", "70"},
    {"dev_cpm_pm_wishspeed", "30"},       {"dev_pm_jump_velocity", "280"},
    {"dev_cpm_pm_jump_z", "100"},         {"dev_dash_height", "170"},
    {"dev_dash_ups", "400"},              {"dev_wj_height", "200"},
    {"dev_wj_angle", "75.0"},             {"dev_wj_cooldown", "700"},
};

// Entry i belongs to row i of movement_cvars. The pointers are null until Dev_InitMovementCvars
// has run.
Cvar *movement_cvar_ptrs[sizeof movement_cvars / sizeof movement_cvars[0]];

// The bound commands of the grouped sections, each list ended by null.
constexpr const char *weapon_commands[] = {
    "weapon 1", "weapon 2", "weapon 3", "weapon 4", "weapon 5", "weapon 6", "weapon 7",
    "weapon 8", "weapon 9", "weapon 10", "weapprev", "weapnext", "weapongrabbed", nullptr,
};
// The order here is the order of the lines in the profile. WriteGroup has no count and stops at
// the null.
constexpr const char *character_commands[] = {
    "+attack", "+special", "+moveup", "+movedown", "+speed",  "+forward", "+back",      "+moveleft",
    "+moveright", "+strafe", "+left", "+right", "+lookdown", "+lookup", "centerview", nullptr,
};
constexpr const char *view_commands[] = {
    "pause", "togglemenu", "toggleconsole", "score", "vote yes", "vote no", "ui_teamorders", nullptr,
};
// The counts include the closing null: 13 weapon commands and the null make 14.
static_assert(sizeof weapon_commands / sizeof *weapon_commands == 14);
static_assert(sizeof character_commands / sizeof *character_commands == 16);
static_assert(sizeof view_commands / sizeof *view_commands == 8);

// The settings a profile keeps: group headers (starting with a line feed,
// written as comments) and name prefixes, in file order.
#define CFG_GROUP(title) "\n// " title "\n"
// A row matches each cvar whose name begins with it, so "gender" also takes "gender_auto". That
// cvar has a row of its own too and gets a line under both, with the same value each time.
constexpr const char *variable_catalogue[] = {
    CFG_GROUP("player settings"),
    "spectator", "fov", "msg", "rate", "name", "hand", "skin", "g_select_empty", "skill", "gender_auto", "gender",
    "cl_run", "cl_freelook",
    CFG_GROUP("mouse settings / look"),
    "in_initmouse", "in_mouse", "m_side", "m_forward", "m_yaw", "m_accel", "m_filter", "m_pitch", "sensitivity",
    "lookstrafe", "lookspring",
    CFG_GROUP("skin settings"),
    "cl_autoskins", "cl_noskins",
    CFG_GROUP("console settings"),
    "con_notifytime", "scr_conspeed",
    CFG_GROUP("view settings"),
    "v_centerspeed", "v_centermove",
    CFG_GROUP("downloads"),
    "allow_download", "allow_download_maps", "allow_download_models", "allow_download_players",
    "allow_download_sounds",
    CFG_GROUP("net settings"),
    "protocol", "cl_predict", "cl_nodelta", "cl_timeout", "noipx", "noudp", "zvport", "cl_masterServer",
    CFG_GROUP("rcon settings"),
    "rcon_address",
    CFG_GROUP("sound settings"),
    "s_initsound", "s_khz", "s_mixahead", "s_musicvolume", "s_show", "s_swapstereo", "s_testsound", "s_volume",
    "s_wavonly",
    CFG_GROUP("lighting"),
    "r_fullbright", "r_directedscale", "r_ambientscale", "r_shadows_nudge", "r_shadows_alpha", "r_shadows",
    "r_dynamiclight", "r_flarefade", "r_flaresize", "r_flares", "r_vertexlight", "r_mapoverbrightbits",
    "r_overbrightbits", "r_ignorehwgamma", "r_stencilbits", "r_polyblend",
    CFG_GROUP("textures"),
    "r_playermip", "r_skymip", "r_picmip", "r_texturemode", "r_texturebits", "r_fastsky", "r_detailtextures",
    "r_nobind", "gl_ext_multitexture", "gl_ext_NV_texture_env_combine4", "gl_ext_compressed_textures",
    "gl_ext_texture_edge_clamp", "gl_ext_texture_env_combine",
    CFG_GROUP("screenshots"),
    "r_screenshot_jpeg_quality", "r_screenshot_jpeg",
    CFG_GROUP("dev"),
    "r_clear", "r_lockpvs", "r_shownormals", "r_showtris", "r_speeds", "r_nocull", "r_novis", "r_drawworld",
    "r_drawentities", "cl_polys", "cl_entities", "cl_stats", "cl_testlights", "cl_testentities", "cl_testparticles",
    "cl_testblend",
    CFG_GROUP("keyboard"),
    "cl_anglespeedkey", "cl_pitchspeed", "cl_yawspeed", "cl_sidespeed", "cl_forwardspeed", "cl_upspeed",
    CFG_GROUP("thirdperson view settings"),
    "cl_thirdperson", "cl_thirdpersonrange", "cl_thirdpersonangle",
    CFG_GROUP("stereoscopic vision"),
    "cl_stereo", "cl_stereo_separation",
    CFG_GROUP("hud"),
    "cl_gun", "scr_show_tspeed", "scr_show_vspeed", "scr_show_hspeed", "scr_showpause", "scr_showturtle",
    "scr_showfps", "timegraph", "debuggraph", "graphheight", "graphscale", "graphshift", "viewsize", "cl_showclamp",
    "cl_showmiss", "cl_shownet", "netgraph", "net_shownet", "showdrop", "showpackets",
    CFG_GROUP("crosshair settings"),
    "cg_crosshair", "crosshair", "crosshair_size", "crosshair_x", "crosshair_y",
    CFG_GROUP("eye candy / fps"),
    "cl_maxfps", "cl_particles", "cl_decals", "cl_footsteps", "cl_lights", "cl_blend", "cl_vwep", "gl_cull",
    "r_lodbias", "r_subdivisions",
    CFG_GROUP("directories"),
    "fs_basedir", "fs_basepath", "fs_cdpath", "fs_game", "fs_gamedir",
    CFG_GROUP("server settings"),
    "sv_airaccelerate", "sv_cheats", "sv_enforcetime", "sv_hostname", "sv_maxclients", "sv_noreload", "sv_public",
    "sv_reconnectlimit", "sv_showclamp", "sv_timeout", "sv_zombietime", "dedicated", "capturelimit", "deathmatch",
    "dmflags", "fraglimit", "timelimit", "timescale", "paused",
    CFG_GROUP("video settings"),
    "r_mode", "r_colorbits", "vid_displayfrequency", "vid_fullscreen", "vid_gamma", "vid_xpos", "vid_ypos",
    CFG_GROUP("joystick settings"),
    "in_initjoy", "in_joystick", "joy_yawsensitivity", "joy_pitchsensitivity", "joy_upsensitivity",
    "joy_sidesensitivity", "joy_forwardsensitivity", "joy_yawthreshold", "joy_pitchthreshold", "joy_upthreshold",
    "joy_sidethreshold", "joy_forwardthreshold", "joy_advaxisv", "joy_advaxisu", "joy_advaxisr", "joy_advaxisz",
    "joy_advaxisy", "joy_advaxisx", "joy_advanced", "joy_name",
    CFG_GROUP("misc opengl settings"),
    "gl_drawbuffer", "gl_driver", "gl_ext_bgra", "gl_ext_compiled_vertex_array", "gl_ext_sgis_mipmap",
    "gl_ext_swapinterval", "gl_extensions", "gl_finish", "gl_log", "gl_swapinterval",
    CFG_GROUP("misc"),
    "host_speeds", "log_stats", "logfile", "timedemo", "fixedtime", "win_noalttab", "com_showtrace", "developer",
    CFG_GROUP("scr_"),
    "scr_debugloading", "scr_printspeed", "scr_centertime", "scr_drawall",
    CFG_GROUP("cl_"),
    "cl_avidemo",
    CFG_GROUP("r_"),
    "r_allow_software", "r_lerpmodels", "r_norefresh", "r_3dlabs_broken", "r_faceplanecull",
};
#undef CFG_GROUP
// Counts headers and prefixes together. A lost comma would silently join two neighbouring strings
// into one row, and this catches it.
static_assert(sizeof variable_catalogue / sizeof *variable_catalogue == 253);

// The line feed that CFG_GROUP puts in front is the only mark of a header, so a name prefix must
// not start with one.
bool IsGroupRow(const char *row) { return row[0] == '\n'; }

// Compares only as many bytes as the prefix has, with case. A name shorter than the prefix fails
// at its terminator.
bool HasPrefix(const char *name, const char *prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The line "bind <key> "<text>"", unless it would not read back as that
// one binding; the ';' key has a name of its own for that.
void WriteBinding(std::FILE *f, int key, const char *text) {
    // For a single character the name sits in Key_KeynumToString's static buffer, so it has to be
    // used before the next call.
    const char *name = Key_KeynumToString(key);
    if (!std::strcmp(name, ";"))
        name = "SEMICOLON";
    // A refused binding costs only its own line; the rest of the profile is still written.
    if (!Cmd_ConfigLineSafe(name, text)) {
        Com_Printf("Warning : binding of %s not saved\n", name);
        return;
    }
    std::fprintf(f, "bind %s \"%s\"\n", name, text);
}

// A group lists the keys bound to exactly one of its commands: a binding
// that only begins with one ("+attack; +moveup", "weapon 10" under
// "weapon 1") would be saved cut to the command and lost, so it goes to the
// other controls with its own text.
void WriteGroup(std::FILE *f, const char *const *commands, bool *written) {
    // Room for keys 1 to MAX_KEYS - 1 and the closing 0, with a byte to spare.
    unsigned char keys[MAX_KEYS + 1];
    for (; *commands; commands++) {
        // The search goes by prefix, so for "weapon 1" it also returns the keys bound to "weapon
        // 10"; the comparison below sorts those out.
        CL_CfgFindKeysForCommand(*commands, keys);
        for (const unsigned char *k = keys; *k; k++) {
            // The binding can't be null here, as the search lists bound keys only.
            if (std::strcmp(Key_GetBindingBuf(*k), *commands) != 0)
                continue;
            WriteBinding(f, *k, *commands);
            // Set even when WriteBinding refused the line. Otherwise the last section would try
            // the key again and print the warning twice.
            written[*k] = true;
        }
    }
}

// The profile's file name, cut to CFG_NAME_CHARS; false when the name is
// no plain file name.
bool ProfileName(const char *arg, char *out, std::size_t outsize) {
    // The check runs on the cut copy, which is the name that goes into the path. The copy is
    // filled in even when the answer is false, and CL_CfgLoad_f relies on that when it compares
    // the name with "default".
    Zv_strncpyz(out, arg, outsize);
    return Com_IsPlainFileName(out);
}

}  // namespace

// Registers the tunables with no flags and keeps the pointers in table order. No catalogue row is
// a prefix of these names, so once registered they appear among the variables that cfg_save
// reports as not saved.
void Dev_InitMovementCvars() {
    for (std::size_t i = 0; i < sizeof movement_cvars / sizeof movement_cvars[0]; i++)
        movement_cvar_ptrs[i] = Cvar_Get(movement_cvars[i].name, movement_cvars[i].value, 0);
}

// Has to run before a profile is asked for by command, including the "cfg_load default" that a
// failed load queues.
void CL_InitCfgManager() {
    Cmd_AddCommand("cfg_save", CL_CfgSave_f);
    Cmd_AddCommand("cfg_load", CL_CfgLoad_f);
}

// Compares the first bytes of each binding with the whole command, so longer bindings match as
// well and a caller that wants exact ones must filter. An empty command would match each bound key
// from 1 up.
void CL_CfgFindKeysForCommand(const char *command, unsigned char *out) {
    const std::size_t len = std::strlen(command);
    int n = 0;
    // Starts at 1 because 0 ends the list.
    for (int key = 1; key < MAX_KEYS; key++) {
        const char *b = Key_GetBindingBuf(key);
        if (b && !std::strncmp(b, command, len))
            out[n++] = static_cast<unsigned char>(key);
    }
    out[n] = 0;
}

// The three groups come first and mark what they handled; the last section then takes the bindings
// that are left, such as "+attack; +moveup" or a custom alias.
void CL_CfgWriteBindings(std::FILE *f) {
    // Shared by the three groups and the last loop, so a key handled in a group is not written
    // again.
    bool written[MAX_KEYS] = {};
    std::fputs("//--------------------\n// KEY BINDING\n//--------------------\n\n", f);
    // Running the profile clears the present bindings first, so keys the profile doesn't mention
    // end up unbound rather than keeping their old command. It must stay ahead of the bind lines.
    std::fputs("unbindall\n\n\n", f);
    std::fputs("// WEAPONS CONTROL :\n\n", f);
    WriteGroup(f, weapon_commands, written);
    std::fputs("\n\n// CHARACTER CONTROL :\n\n", f);
    WriteGroup(f, character_commands, written);
    std::fputs("\n\n// CLIENT / VIEW CONTROL :\n\n", f);
    WriteGroup(f, view_commands, written);
    std::fputs("\n\n// OTHER CONTROL / CUSTOM CONTROL :\n", f);
    std::fputs("// (write your custom build here)\n\n", f);
    // Starts at 0, unlike the search for the groups, so a binding on key 0 is picked up here.
    for (int key = 0; key < MAX_KEYS; key++) {
        const char *b = Key_GetBindingBuf(key);
        if (!written[key] && b)
            WriteBinding(f, key, b);
    }
}

// Works in two passes: the first writes the cvars the catalogue covers, the second writes nothing
// to the file and only names the cvars left out.
void CL_CfgWriteVariables(std::FILE *f) {
    std::fputs("\n\n//--------------------\n// VARIABLES\n//--------------------\n\n", f);
    for (const char *row : variable_catalogue) {
        if (IsGroupRow(row)) {
            std::fprintf(f, "\n%s\n", row);
            continue;
        }
        // The whole cvar list is walked again for each prefix row. That makes the file follow the
        // catalogue's order and not the order of the list.
        for (const Cvar *var = Cvar_FirstVar(); var; var = var->next) {
            if (!HasPrefix(var->name, row))
                continue;
            // A quote or a line end in the value would change what the
            // line does when the profile is run.
            if (!Cmd_ConfigLineSafe(var->name, var->string)) {
                Com_Printf("Warning : var %s not saved, its value would not read back\n", var->name);
                continue;
            }
            std::fprintf(f, "seta %s \"%s\"\n", var->name, var->string);
        }
    }
    // A cvar refused in the first pass for its value is covered by a row, so it isn't reported a
    // second time here.
    for (const Cvar *var = Cvar_FirstVar(); var; var = var->next) {
        bool covered = false;
        for (const char *row : variable_catalogue)
            covered = covered || (!IsGroupRow(row) && HasPrefix(var->name, row));
        if (!covered)
            Com_Printf("Warning : var %s not saved\n", var->name);
    }
}

// Adds only the heading and spacing; Cmd_WriteAliases chooses the aliases and their form.
void CL_CfgWriteAliases(std::FILE *f) {
    std::fputs("\n\n//--------------------\n// ALIASES\n//--------------------\n\n", f);
    Cmd_WriteAliases(f);
    std::fputs("\n", f);
}

// The name and the path are settled before the file is opened, so a refused name leaves the disk
// untouched.
void CL_CfgSave_f() {
    const char *arg = Cmd_Argv(1);
    if (!arg[0]) {
        Com_Printf("Syntax : cfg_save [username]\n");
        return;
    }
    char name[CFG_NAME_CHARS + 1];
    char path[MAX_OSPATH];
    // The path is built only once the name has passed. snprintf returns the length the full text
    // needs, so a result of sizeof path or more means it was cut, and a cut path would name
    // another file.
    if (!ProfileName(arg, name, sizeof name) ||
        std::snprintf(path, sizeof path, "%s/configs/%s.cfg", FS_Gamedir(), name) >= static_cast<int>(sizeof path)) {
        Com_Printf("Couldn't write configuration file.\n");
        return;
    }
    // Opening for writing empties an existing profile of this name at once, before the new
    // contents are known to fit.
    std::FILE *f = std::fopen(path, "w");
    if (!f) {
        Com_Printf("Couldn't write configuration file.\n");
        return;
    }
    std::fputs("//-------------------------------------------------\n//\n// Generated by Corvan, do not modify\n//\n", f);
    std::fprintf(f, "// User Profile : %s\n", arg);
    std::fputs("//\n// Modify this file carefully it could make\n// the game crash in case of error.\n//\n", f);
    std::fputs("//-------------------------------------------------\n\n\n", f);
    CL_CfgWriteBindings(f);
    CL_CfgWriteVariables(f);
    CL_CfgWriteAliases(f);
    std::fputs("//-------------------------------------------------\n//\n// END OF CONFIGURATION FILE\n//\n", f);
    std::fputs("//-------------------------------------------------\n\n", f);
    // A full disk must not read as a saved profile.
    const bool failed = std::ferror(f) != 0;
    // fclose comes first in the condition so that the file is closed on either outcome. It also
    // flushes the last buffered bytes and can fail there by itself. ferror had to be read earlier,
    // while the stream still existed.
    if (std::fclose(f) != 0 || failed) {
        Com_Printf("Couldn't write configuration file.\n");
        return;
    }
    Com_Printf("Configuration successfully saved as %s\n", arg);
}

// Unlike saving, this passes a path relative to the game's files to FS_LoadFile. A failed load
// queues the default profile in its place.
void CL_CfgLoad_f() {
    const char *arg = Cmd_Argv(1);
    if (!arg[0]) {
        Com_Printf("Syntax : cfg_load [username]\n");
        return;
    }
    char name[CFG_NAME_CHARS + 1];
    char path[MAX_QPATH];
    void *text = nullptr;
    // Starts out as failure, so a refused name, a cut path and a file that can't be loaded share
    // the branch below.
    int length = -1;
    if (ProfileName(arg, name, sizeof name) &&
        std::snprintf(path, sizeof path, "configs/%s.cfg", name) < static_cast<int>(sizeof path))
        length = FS_LoadFile(path, &text);
    if (length < 0) {
        // Keeps the fallback from going round in circles: if "default" itself fails, no further
        // load is queued.
        if (std::strcmp(name, "default") != 0) {
            Com_Printf("Unable to load this configuration.\n");
            Cbuf_AddText("cfg_load default\n");
        } else {
            Com_Printf("Error reading the default configuration file.\nPlease reinstall Corvan.\n");
        }
        return;
    }
    Com_Printf("Loading configuration : %s\n", arg);
    // The command buffer takes a zero-terminated string while the file comes with a length, so the
    // text is copied with one more byte for the zero. An empty file becomes an empty string.
    auto *copy = static_cast<char *>(Mem_ZoneMalloc(length + 1));
    std::memcpy(copy, text, static_cast<std::size_t>(length));
    copy[length] = 0;
    Cbuf_InsertText(copy);
    // Both buffers go right after the insertion, so the command buffer must not depend on either
    // of them any longer.
    Mem_Free(copy);
    FS_FreeFile(text);
    Com_Printf("Configuration successfully loaded : %s\n", arg);
}
