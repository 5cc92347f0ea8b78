// Engine start-up, the engine frame, printing, error unwinding, the argument
// table and the message-buffer basics.

#include "zvcommon/common.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "zvcommon/channel.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/huff.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

namespace {

int com_argc;
const char *com_argv[MAX_NUM_ARGVS + 1];
const char com_emptyarg[] = "";

bool com_initialized;
int server_state;
int client_state;

Cvar *host_speeds;
Cvar *log_stats;
Cvar *developer;
Cvar *timescale;
Cvar *fixedtime;
Cvar *logfile_active;
Cvar *showtrace;
Cvar *dedicated;

// Redirection of Com_Printf (the server's remote console uses it).
int rd_target;
char *rd_buffer;
int rd_buffersize;
RedirectFlush rd_flush;

char com_errormsg[MAXPRINTMSG];
bool com_error_in_progress;

std::FILE *logfile;

}  // namespace

int time_before_game, time_after_game;
int time_before_ref, time_after_ref;
std::FILE *log_stats_file;

// The collision model's counters belong to it; until it exists they stay 0.
int cm_traces, cm_brush_traces, cm_points;

// The shared utilities report through the engine's own entries.
void Zv_SharedPrint(const char *fmt, ...) {
    char msg[MAXPRINTMSG];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    Com_Printf("%s", msg);
}

void Zv_SharedError(const char *fmt, ...) {
    char msg[MAXPRINTMSG];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    Sys_Error("%s", msg);
}

// ---------------------------------------------------------------------------
// Argument table

void COM_InitArgv(int argc, char **argv) {
    if (argc > MAX_NUM_ARGVS)
        Com_Error(ERR_FATAL, "argc > MAX_NUM_ARGVS");
    com_argc = argc < 0 ? 0 : argc;
    for (int i = 0; i < com_argc; i++) {
        const char *a = argv ? argv[i] : nullptr;
        if (!a || std::strlen(a) >= MAX_TOKEN_CHARS)
            com_argv[i] = com_emptyarg;
        else
            com_argv[i] = a;
    }
}

int COM_Argc() { return com_argc; }

const char *COM_Argv(int arg) {
    if (arg < 0 || arg >= com_argc || !com_argv[arg])
        return "";
    return com_argv[arg];
}

void COM_ClearArgv(int arg) {
    if (arg < 0 || arg >= com_argc || !com_argv[arg])
        return;
    com_argv[arg] = com_emptyarg;
}

int COM_CheckParm(const char *parm) {
    for (int i = 1; i < com_argc; i++) {
        if (!std::strcmp(parm, COM_Argv(i)))
            return i;
    }
    return 0;
}

void COM_AddParm(const char *parm) {
    if (com_argc == MAX_NUM_ARGVS)
        Com_Error(ERR_FATAL, "COM_AddParm: MAX_NUM_ARGVS");
    com_argv[com_argc++] = parm;
}

// ---------------------------------------------------------------------------
// State words

bool Com_Initialized() { return com_initialized; }
int Com_ServerState() { return server_state; }
void Com_SetServerState(int state) { server_state = state; }
int Com_ClientState() { return client_state; }
void Com_SetClientState(int state) { client_state = state; }

// ---------------------------------------------------------------------------
// Printing

void Com_BeginRedirect(int target, char *buffer, int buffersize, RedirectFlush flush) {
    if (!target || !buffer || buffersize <= 0 || !flush)
        return;
    rd_target = target;
    rd_buffer = buffer;
    rd_buffersize = buffersize;
    rd_flush = flush;
    *rd_buffer = 0;
}

void Com_EndRedirect() {
    if (!rd_target)
        return;
    rd_flush(rd_target, rd_buffer);
    rd_target = 0;
    rd_buffer = nullptr;
    rd_buffersize = 0;
    rd_flush = nullptr;
}

void Com_CloseLogFile() {
    if (logfile) {
        std::fclose(logfile);
        logfile = nullptr;
    }
}

namespace {

void Com_PrintRedirected(const char *msg) {
    const std::size_t room = static_cast<std::size_t>(rd_buffersize) - 1;
    std::size_t held = std::strlen(rd_buffer);
    const std::size_t len = std::strlen(msg);
    if (len + held > room) {
        rd_flush(rd_target, rd_buffer);
        *rd_buffer = 0;
        held = 0;
    }
    const std::size_t n = len > room ? room : len;
    std::memcpy(rd_buffer + held, msg, n);
    rd_buffer[held + n] = 0;
}

void Com_LogPrint(const char *msg) {
    if (!logfile_active || logfile_active->value == 0)
        return;
    if (!logfile) {
        char name[MAX_OSPATH];
        const int len = std::snprintf(name, sizeof name, "%s/zvconsole.log", FS_Gamedir());
        // A path that does not fit is refused rather than cut into another name.
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof name)
            return;
        logfile = std::fopen(name, logfile_active->value > 2 ? "a" : "w");
    }
    if (logfile) {
        std::fputs(msg, logfile);
        if (logfile_active->value > 1)
            std::fflush(logfile);
    }
}

}  // namespace

void Com_Printf(const char *fmt, ...) {
    char msg[MAXPRINTMSG];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);

    if (rd_target) {
        Com_PrintRedirected(msg);
        return;
    }
    Con_Print(msg);
    Sys_ConsoleOutput(msg);
    Com_LogPrint(msg);
}

void Com_DPrintf(const char *fmt, ...) {
    if (!developer || developer->value == 0)
        return;
    char msg[MAXPRINTMSG];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    Com_Printf("%s", msg);
}

// ---------------------------------------------------------------------------
// Errors

void Com_Error(int code, const char *fmt, ...) {
    if (com_error_in_progress)
        Sys_Error("recursive error after: %s", com_errormsg);
    com_error_in_progress = true;

    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(com_errormsg, sizeof com_errormsg, fmt, ap);
    va_end(ap);

    // Whatever the redirected command was doing is over: hand the operator
    // what was captured so far, and let the banner reach the real console.
    Com_EndRedirect();

    if (code == ERR_DISCONNECT) {
        CL_Drop();
        com_error_in_progress = false;
        if (!com_initialized)
            Sys_Error("%s", com_errormsg);
        throw ComAbortFrame{code};
    }
    if (code == ERR_DROP) {
        Com_Printf("********************\nERROR: %s\n********************\n", com_errormsg);
        SV_Shutdown(Com_FormatTemp("Server crashed: %s\n", com_errormsg), false);
        CL_Drop();
        com_error_in_progress = false;
        if (!com_initialized)
            Sys_Error("%s", com_errormsg);
        throw ComAbortFrame{code};
    }

    SV_Shutdown(Com_FormatTemp("Server fatal crashed: %s\n", com_errormsg), false);
    CL_Shutdown();
    Com_CloseLogFile();
    Sys_Error("%s", com_errormsg);
}

void Com_Error_f() { Com_Error(ERR_FATAL, "%s", Cmd_Argv(1)); }

// ---------------------------------------------------------------------------
// Allocation outside the pools

void *Zv_malloc(int size) {
    void *p = size >= 0 ? std::calloc(1, static_cast<std::size_t>(size) ? static_cast<std::size_t>(size) : 1) : nullptr;
    if (!p)
        Com_Printf("Zv_malloc: failed on allocation of %i bytes.\n", size);
    return p;
}

void Zv_free(void *ptr) { std::free(ptr); }

char *ZoneCopyString(const char *in) {
    const std::size_t len = std::strlen(in) + 1;
    auto *out = static_cast<char *>(Mem_ZoneMalloc(static_cast<int>(len)));
    std::memcpy(out, in, len);
    return out;
}

// ---------------------------------------------------------------------------
// Message buffers

void SZ_Init(SizeBuf *buf, byte *data, int length) {
    std::memset(buf, 0, sizeof *buf);
    buf->data = data;
    buf->maxsize = length;
}

void SZ_Clear(SizeBuf *buf) {
    buf->cursize = 0;
    buf->overflowed = false;
}

void *SZ_GetSpace(SizeBuf *buf, int length) {
    if (length < 0)
        Com_Error(ERR_FATAL, "SZ_GetSpace: negative length %i", length);
    if (length > buf->maxsize - buf->cursize) {
        if (!buf->allowoverflow)
            Com_Error(ERR_FATAL, "SZ_GetSpace: overflow without allowoverflow set");
        if (length > buf->maxsize)
            Com_Error(ERR_FATAL, "SZ_GetSpace: %i is > full buffer size", length);
        Com_Printf("SZ_GetSpace: overflow\n");
        SZ_Clear(buf);
        buf->overflowed = true;
    }
    void *data = buf->data + buf->cursize;
    buf->cursize += length;
    return data;
}

void SZ_Write(SizeBuf *buf, const void *data, int length) {
    void *dst = SZ_GetSpace(buf, length);
    if (length > 0)
        std::memcpy(dst, data, static_cast<std::size_t>(length));
}

void SZ_Print(SizeBuf *buf, const char *data) {
    const int n = static_cast<int>(std::strlen(data)) + 1;
    if (buf->cursize && buf->data[buf->cursize - 1] == 0) {
        // The new text replaces the old terminator, so the buffer stays one string.
        auto *dst = static_cast<byte *>(SZ_GetSpace(buf, n - 1));
        if (dst != buf->data)
            dst--;
        // After an overflow emptied the buffer the text starts the storage again.
        const int room = static_cast<int>(buf->data + buf->maxsize - dst);
        std::memcpy(dst, data, static_cast<std::size_t>(n < room ? n : room));
    } else {
        std::memcpy(SZ_GetSpace(buf, n), data, static_cast<std::size_t>(n));
    }
}

// ---------------------------------------------------------------------------
// Start-up, frame and shutdown

int Com_AdjustFrameTime(int msec, float fixed, float scale) {
    if (fixed != 0) {
        // Truncated toward zero; a negative setting gives no time, never a negative frame.
        if (!(fixed > 0))
            return 0;
        return fixed >= 2147483647.0f ? 2147483647 : static_cast<int>(fixed);
    }
    if (scale != 0) {
        const double scaled = static_cast<double>(msec) * static_cast<double>(scale);
        if (!(scaled >= 1))
            return 1;
        return scaled >= 2147483647.0 ? 2147483647 : static_cast<int>(scaled);
    }
    return msec;
}

bool Com_IsPlainFileName(const char *name) {
    if (!*name || std::strstr(name, ".."))
        return false;
    for (const char *c = name; *c; c++) {
        if (*c == '/' || *c == '\\' || *c == ':')
            return false;
    }
    return true;
}

namespace {

void Com_InitSteps(int argc, char **argv) {
    Memory_Init();
    COM_InitArgv(argc, argv);
    Swap_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Key_Init();
    Huff_Init();

    // The command line's "+set" lines run before the file system exists, so
    // its variables (and write-protected ones such as dedicated) can be given.
    Cbuf_AddEarlyCommands(false);
    Cbuf_Execute();

    FS_InitFilesystem();

    Cbuf_AddText("exec default.cfg\n");
    Cbuf_AddText("exec profile.cfg\n");
    Cbuf_AddEarlyCommands(true);
    Cbuf_Execute();

    Cvar *profile = Cvar_Get("profile", "default", 0);
    if (!Com_IsPlainFileName(profile->string)) {
        Com_Printf("Invalid profile name \"%s\", using \"default\"\n", profile->string);
        Cvar_ForceSet("profile", "default");
    }
    if (std::strcmp(profile->string, "default") != 0) {
        char line[MAX_OSPATH];
        Com_sprintf(line, sizeof line, "exec configs/%s.cfg\n", profile->string);
        Cbuf_AddText(line);
        Cbuf_Execute();
    }

    Memory_InitCommands();
    Cmd_AddCommand("error", Com_Error_f);

    host_speeds = Cvar_Get("host_speeds", "0", 0);
    log_stats = Cvar_Get("log_stats", "0", 0);
    developer = Cvar_Get("developer", "0", 0);
    timescale = Cvar_Get("timescale", "1", 0);
    fixedtime = Cvar_Get("fixedtime", "0", 0);
    logfile_active = Cvar_Get("logfile", "0", 0);
    showtrace = Cvar_Get("com_showtrace", "0", 0);
    dedicated = Cvar_Get("dedicated", "0", CVAR_NOSET);
    char version[64];
#ifdef NDEBUG
    constexpr const char *build_kind = "Linux RELEASE";
#else
    constexpr const char *build_kind = "Linux DEBUG";
#endif
    Com_sprintf(version, sizeof version, "%4.2f %s %s %s", ENGINE_VERSION, "x86_64", __DATE__, build_kind);
    Cvar_Get("version", version, CVAR_SERVERINFO | CVAR_NOSET);

    if (dedicated->value != 0)
        Cmd_AddCommand("quit", Com_Quit);

    Sys_Init();
    NET_Init();
    Netchan_Init();
    SV_Init();
    CL_Init();
    Sys_PrintCPUInfo();
    SCR_LoadingPlaqueOff();

    if (Cbuf_AddLateCommands())
        SCR_LoadingPlaqueOff();
    else if (dedicated->value != 0)
        Cbuf_Execute();

    Com_Printf("====== %s Initialized ======\n\n", ENGINE_NAME);
    com_initialized = true;
}

void Com_UpdateStatsLog() {
    if (!log_stats->modified)
        return;
    log_stats->modified = false;
    if (log_stats_file) {
        std::fclose(log_stats_file);
        log_stats_file = nullptr;
    }
    if (log_stats->value != 0) {
        log_stats_file = std::fopen("stats.log", "w");
        if (log_stats_file)
            std::fputs("entities,dlights,parts,frame time\n", log_stats_file);
    }
}

void Com_RunFrame(int msec) {
    Com_UpdateStatsLog();

    msec = Com_AdjustFrameTime(msec, fixedtime->value, timescale->value);

    if (showtrace->value != 0) {
        Com_Printf("%4i traces  %4i points\n", cm_traces, cm_points);
        cm_traces = 0;
        cm_brush_traces = 0;
        cm_points = 0;
    }

    if (dedicated->value != 0) {
        while (const char *line = Sys_ConsoleInput()) {
            Cbuf_AddText(line);
            Cbuf_AddText("\n");
        }
        Cbuf_Execute();
    }

    int t0 = 0, t1 = 0, t2 = 0;
    if (host_speeds->value != 0)
        t0 = Sys_Milliseconds();

    // The game timers describe this frame only.
    time_before_game = time_after_game = 0;
    SV_Frame(msec);

    if (host_speeds->value != 0)
        t1 = Sys_Milliseconds();
    CL_Frame(msec);

    if (host_speeds->value != 0) {
        t2 = Sys_Milliseconds();
        const int gm = Com_MsecDelta(time_after_game, time_before_game);
        const int rf = Com_MsecDelta(time_after_ref, time_before_ref);
        const int all = Com_MsecDelta(t2, t0);
        const int sv = Com_MsecDelta(t1, t0) - gm;
        const int cl = Com_MsecDelta(t2, t1) - rf;
        Com_Printf("all:%3i sv:%3i gm:%3i cl:%3i rf:%3i\n", all, sv, gm, cl, rf);
    }
}

}  // namespace

void Com_Init(int argc, char **argv) {
    try {
        Com_InitSteps(argc, argv);
    } catch (const ComAbortFrame &) {
        Sys_Error("Error during initialization");
    }
}

void Com_Frame(int msec) {
    try {
        Com_RunFrame(msec);
    } catch (const ComAbortFrame &) {
        // A drop or disconnect abandons the rest of this frame only.
    }
}

void Com_Quit() {
    SV_Shutdown("Server quit\n", false);
    CL_Shutdown();
    Com_CloseLogFile();
    Sys_Quit();
}

void Com_Shutdown() { Memory_Shutdown(); }
