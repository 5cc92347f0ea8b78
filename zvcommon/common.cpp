// Engine start-up, the engine frame, printing, error unwinding, the argument
// table, message buffers with their primitive encodings and the entity-state
// and user-command delta codings.

#include "zvcommon/common.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "game/zv_math.h"
#include "zvcommon/channel.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/huff.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

namespace {

// com_argc counts the used slots of com_argv. The table stores pointers and copies no text, so
// strings given to COM_InitArgv or COM_AddParm must stay alive as long as the table is read.
int com_argc;
const char *com_argv[MAX_NUM_ARGVS + 1];
const char com_emptyarg[] = "";

// Stays false until the last step of Com_InitSteps. Until then Com_Error has no frame to unwind to
// and sends drops and disconnects to Sys_Error.
bool com_initialized;
int server_state;
int client_state;

// Null until Com_InitSteps registers them. Com_DPrintf and Com_LogPrint test for that because
// printing starts earlier; Com_RunFrame reads its variables unchecked and so may run only after
// start-up.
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
// Memory of the caller of Com_BeginRedirect; it must stay valid until Com_EndRedirect has made the
// last flush.
char *rd_buffer;
int rd_buffersize;
RedirectFlush rd_flush;

// Static so that the text outlives the unwinding (ComAbortFrame carries only the code) and can
// still be quoted if a second error arrives during the first.
char com_errormsg[MAXPRINTMSG];
bool com_error_in_progress;

std::FILE *logfile;

}  // namespace

// Read in pairs by Com_RunFrame, which takes the after value against the before value for the
// host_speeds line.
int time_before_game, time_after_game;
int time_before_ref, time_after_ref;
std::FILE *log_stats_file;


// The shared utilities report through the engine's own entries.
void Zv_SharedPrint(const char *fmt, ...) {
    char msg[MAXPRINTMSG];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in it is not read as a format a
    // second time.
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
    // Exactly MAX_NUM_ARGVS arguments are accepted; a negative count is treated as an empty table.
    if (argc > MAX_NUM_ARGVS)
        Com_Error(ERR_FATAL, "argc > MAX_NUM_ARGVS");
    com_argc = argc < 0 ? 0 : argc;
    for (int i = 0; i < com_argc; i++) {
        const char *a = argv ? argv[i] : nullptr;
        // A null argument, or one of MAX_TOKEN_CHARS characters or more, becomes an empty string
        // instead of being removed, so the arguments after it keep their indexes.
        if (!a || std::strlen(a) >= MAX_TOKEN_CHARS)
            com_argv[i] = com_emptyarg;
        else
            com_argv[i] = a;
    }
}

int COM_Argc() { return com_argc; }

// Does not return null: an index outside the table gives an empty string, so callers can compare
// or parse the result directly.
const char *COM_Argv(int arg) {
    if (arg < 0 || arg >= com_argc || !com_argv[arg])
        return "";
    return com_argv[arg];
}

// Blanks the slot but leaves com_argc alone, so a loop over the arguments can clear entries as it
// goes without shifting the others.
void COM_ClearArgv(int arg) {
    if (arg < 0 || arg >= com_argc || !com_argv[arg])
        return;
    com_argv[arg] = com_emptyarg;
}

// The search starts at 1, past the program name, which leaves 0 free to mean "not found".
int COM_CheckParm(const char *parm) {
    for (int i = 1; i < com_argc; i++) {
        if (!std::strcmp(parm, COM_Argv(i)))
            return i;
    }
    return 0;
}

void COM_AddParm(const char *parm) {
    // The count is checked before the store, so after the last accepted call com_argc equals
    // MAX_NUM_ARGVS and further calls are fatal.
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
    // The flush runs while the redirect fields are still set, since it is given the target and the
    // buffer; only then are they cleared. With no redirect active the function does nothing, so
    // Com_Error can call it unconditionally.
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
    // One byte is kept for the terminator. With a buffer of 10, room is 9: holding 6 characters, a
    // message of 5 does not fit, so the 6 are flushed and the 5 start the buffer again.
    const std::size_t room = static_cast<std::size_t>(rd_buffersize) - 1;
    std::size_t held = std::strlen(rd_buffer);
    const std::size_t len = std::strlen(msg);
    if (len + held > room) {
        rd_flush(rd_target, rd_buffer);
        *rd_buffer = 0;
        held = 0;
    }
    // Only a message longer than the whole buffer is cut; in that case the flush above has already
    // emptied the buffer, so held is 0 and the copy stays inside it.
    const std::size_t n = len > room ? room : len;
    std::memcpy(rd_buffer + held, msg, n);
    rd_buffer[held + n] = 0;
}

// The value of the logfile variable picks the mode: above 0 writes, above 1 also flushes after
// every message, above 2 also appends to the existing file instead of emptying it. The file is
// opened by the first message that needs it.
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

    // While a redirect is active the text goes to its buffer alone; the console and the log file
    // get nothing.
    if (rd_target) {
        Com_PrintRedirected(msg);
        return;
    }
    Con_Print(msg);
    Sys_ConsoleOutput(msg);
    Com_LogPrint(msg);
}

// The variable is tested before formatting, so a developer message costs almost nothing when
// switched off. It is silent until start-up has registered the variable.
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

bool Com_ErrorInProgress() { return com_error_in_progress; }

// Does not return to the caller. A disconnect drops the client, a drop also shuts the server down
// first, and both then throw ComAbortFrame, which Com_Frame catches. Other codes shut both down
// and end in Sys_Error.
void Com_Error(int code, const char *fmt, ...) {
    // Catches an error raised by the clean-up calls below. The flag is set before any of them
    // runs; without it a failing shutdown could call back in here without end.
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
        // Cleared before the throw because the engine goes on with the next frame; left set, the
        // next ordinary error would be taken for a recursive one.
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
    // Closed after both shutdowns, so that whatever they print still reaches the log.
    Com_CloseLogFile();
    Sys_Error("%s", com_errormsg);
}

void Com_Error_f() { Com_Error(ERR_FATAL, "%s", Cmd_Argv(1)); }

// ---------------------------------------------------------------------------
// Allocation outside the pools

void *Zv_malloc(int size) {
    // The memory is zeroed. Size 0 asks for one byte, so a null result means failure and not an
    // empty request; a negative size fails without reaching calloc. Blocks are given back with
    // Zv_free.
    void *p = size >= 0 ? std::calloc(1, static_cast<std::size_t>(size) ? static_cast<std::size_t>(size) : 1) : nullptr;
    if (!p)
        Com_Printf("Zv_malloc: failed on allocation of %i bytes.\n", size);
    return p;
}

void Zv_free(void *ptr) { std::free(ptr); }

// The copy, terminator included, lives in memory from Mem_ZoneMalloc and not from Zv_malloc, so
// Zv_free must not be used on it. The input must not be null.
char *ZoneCopyString(const char *in) {
    const std::size_t len = std::strlen(in) + 1;
    auto *out = static_cast<char *>(Mem_ZoneMalloc(static_cast<int>(len)));
    std::memcpy(out, in, len);
    return out;
}

// ---------------------------------------------------------------------------
// Message buffers

void SZ_Init(SizeBuf *buf, byte *data, int length) {
    // Clears every field, allowoverflow included, so a caller that wants overflow tolerated has to
    // set that flag after this call. The storage stays the caller's.
    std::memset(buf, 0, sizeof *buf);
    buf->data = data;
    buf->maxsize = length;
}

void SZ_Clear(SizeBuf *buf) {
    buf->cursize = 0;
    buf->overflowed = false;
}

// Reserves length bytes at the end and returns where to write them. A buffer that may overflow is
// emptied and the new piece put at its start: with maxsize 100 and cursize 90, a request for 20
// returns the start of data and leaves cursize 20 with overflowed set.
void *SZ_GetSpace(SizeBuf *buf, int length) {
    if (length < 0)
        Com_Error(ERR_FATAL, "SZ_GetSpace: negative length %i", length);
    // Compares with the space left instead of adding length to cursize, so a huge length cannot
    // wrap the sum around.
    if (length > buf->maxsize - buf->cursize) {
        if (!buf->allowoverflow)
            Com_Error(ERR_FATAL, "SZ_GetSpace: overflow without allowoverflow set");
        if (length > buf->maxsize)
            Com_Error(ERR_FATAL, "SZ_GetSpace: %i is > full buffer size", length);
        Com_Printf("SZ_GetSpace: overflow\n");
        SZ_Clear(buf);
        // Set after SZ_Clear, which resets the flag.
        buf->overflowed = true;
    }
    void *data = buf->data + buf->cursize;
    buf->cursize += length;
    return data;
}

void SZ_Write(SizeBuf *buf, const void *data, int length) {
    void *dst = SZ_GetSpace(buf, length);
    // A zero length skips memcpy, so data may be null then.
    if (length > 0)
        std::memcpy(dst, data, static_cast<std::size_t>(length));
}

// Appends text so that the buffer holds one terminated string. After "abc" (cursize 4) printing
// "de" reserves 2 bytes, steps back onto the old terminator and copies 3, giving "abcde" with
// cursize 6. If the last byte is not a terminator, the text and its own terminator are simply
// added.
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
// Message primitives

namespace {

// Float to integer without undefined behaviour: NaN gives 0, values beyond
// the 64-bit range saturate. Callers keep only the low bits they send.
std::int64_t Msg_TruncToInt64(double v) {
    // NaN is the one value that differs from itself.
    if (!(v == v))
        return 0;
    if (v >= 9.0e18)
        return INT64_C(9000000000000000000);
    if (v <= -9.0e18)
        return -INT64_C(9000000000000000000);
    return static_cast<std::int64_t>(v);
}

// Halves away from zero: 2.5 -> 3, -2.5 -> -3, -0.4 -> 0.
std::int64_t Msg_RoundToInt64(double v) { return Msg_TruncToInt64(v < 0 ? v - 0.5 : v + 0.5); }

// Wire codes of coordinates and angles, before their low bits are taken.
inline std::uint32_t Msg_CoordCode(float f) { return static_cast<std::uint32_t>(Msg_RoundToInt64(f)); }
// A full turn is 256 steps and the writer keeps the low byte, so angles wrap without being
// normalised first: 90 gives 64, 360 gives 256 and travels as 0, -90 gives -64 and travels as 192,
// which MSG_ReadAngle returns as 270.
inline std::uint32_t Msg_AngleCode(float degrees) {
    return static_cast<std::uint32_t>(Msg_RoundToInt64(degrees * 256.0 / 360.0));
}
inline std::uint32_t Msg_Angle16Code(float degrees) {
    return static_cast<std::uint32_t>(Msg_RoundToInt64(degrees * 65536.0 / 360.0));
}

// Reserve n bytes and store the low n bytes of v, least significant first.
inline void Msg_WriteLE(SizeBuf *sb, std::uint32_t v, int n) {
    // All n bytes are reserved at once, so an overflow cannot split a value across the reset.
    // Shifting fixes the byte order whatever the machine's own order is.
    auto *p = static_cast<byte *>(SZ_GetSpace(sb, n));
    for (int i = 0; i < n; i++)
        p[i] = static_cast<byte>(v >> (8 * i));
}

// The n bytes at readcount, least significant first, or false (and
// readcount still advanced) when the message ends before them.
inline bool Msg_ReadLE(SizeBuf *sb, int n, std::uint32_t *out) {
    const int at = sb->readcount;
    sb->readcount += n;
    // readcount has already moved on, so once a read runs past the end the following ones fail
    // too, until MSG_BeginReading rewinds. The message is only indexed after this test.
    if (at < 0 || n > sb->cursize - at)
        return false;
    std::uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v |= static_cast<std::uint32_t>(sb->data[at + i]) << (8 * i);
    *out = v;
    return true;
}

// Each of the two string readers returns its own buffer, so one result of each can be held at the
// same time; a second call to the same reader overwrites its earlier result.
char msg_string[MSG_MAX_STRING_CHARS];
char msg_stringline[MSG_MAX_STRING_CHARS];

// Bytes up to a NUL, the end of data or (when stop_at_newline) a newline;
// the terminator is consumed, and at most size - 1 characters are taken.
const char *Msg_ReadStringInto(SizeBuf *sb, char *out, int size, bool stop_at_newline) {
    int l = 0;
    while (l < size - 1) {
        const int c = MSG_ReadByte(sb);
        // MSG_ReadByte gives 0 to 255 for data, so -1 can only be the end of the message. When the
        // loop stops because out is full instead, the rest of the string stays unread and the next
        // read begins there.
        if (c == -1 || c == 0 || (stop_at_newline && c == '\n'))
            break;
        out[l++] = static_cast<char>(c);
    }
    out[l] = 0;
    return out;
}

}  // namespace

void MSG_WriteChar(SizeBuf *sb, int c) { Msg_WriteLE(sb, static_cast<std::uint32_t>(c), 1); }
void MSG_WriteByte(SizeBuf *sb, int c) { Msg_WriteLE(sb, static_cast<std::uint32_t>(c), 1); }
void MSG_WriteShort(SizeBuf *sb, int c) { Msg_WriteLE(sb, static_cast<std::uint32_t>(c), 2); }
void MSG_WriteInt3(SizeBuf *sb, int c) { Msg_WriteLE(sb, static_cast<std::uint32_t>(c), 3); }
void MSG_WriteLong(SizeBuf *sb, int c) { Msg_WriteLE(sb, static_cast<std::uint32_t>(c), 4); }

void MSG_WriteFloat(SizeBuf *sb, float f) {
    std::uint32_t bits;
    // Copies the bit pattern; the value goes out exactly, with no rounding, and MSG_ReadFloat
    // rebuilds it the same way.
    std::memcpy(&bits, &f, sizeof bits);
    Msg_WriteLE(sb, bits, 4);
}

// A null string is sent as an empty one, a single zero byte, so the reader still finds its
// terminator.
void MSG_WriteString(SizeBuf *sb, const char *s) {
    if (!s) {
        MSG_WriteByte(sb, 0);
        return;
    }
    SZ_Write(sb, s, static_cast<int>(std::strlen(s)) + 1);
}

void MSG_WriteCoord(SizeBuf *sb, float f) {
    Msg_WriteLE(sb, Msg_CoordCode(f), 3);
}

void MSG_WritePos(SizeBuf *sb, const vec3_t pos) {
    MSG_WriteCoord(sb, pos[0]);
    MSG_WriteCoord(sb, pos[1]);
    MSG_WriteCoord(sb, pos[2]);
}

void MSG_WriteAngle(SizeBuf *sb, float degrees) {
    Msg_WriteLE(sb, Msg_AngleCode(degrees), 1);
}

void MSG_WriteAngle16(SizeBuf *sb, float degrees) {
    Msg_WriteLE(sb, Msg_Angle16Code(degrees), 2);
}

void MSG_WriteDir(SizeBuf *sb, const vec3_t dir) { MSG_WriteByte(sb, dir ? DirToByte(dir) : 0); }

void MSG_BeginReading(SizeBuf *sb) { sb->readcount = 0; }

// Sign-extends the byte. Since -1 is also a legal value, the result alone cannot tell it from the
// end of the message; the same holds for the short, 3-byte and long readers, but not for
// MSG_ReadByte.
int MSG_ReadChar(SizeBuf *sb) {
    std::uint32_t v;
    return Msg_ReadLE(sb, 1, &v) ? static_cast<std::int8_t>(v) : -1;
}

int MSG_ReadByte(SizeBuf *sb) {
    std::uint32_t v;
    return Msg_ReadLE(sb, 1, &v) ? static_cast<int>(v) : -1;
}

int MSG_ReadShort(SizeBuf *sb) {
    std::uint32_t v;
    return Msg_ReadLE(sb, 2, &v) ? static_cast<std::int16_t>(v) : -1;
}

int MSG_ReadInt3(SizeBuf *sb) {
    std::uint32_t v;
    if (!Msg_ReadLE(sb, 3, &v))
        return -1;
    // Sign-extend from bit 23.
    return static_cast<int>((v ^ 0x800000u) - 0x800000u);
}

int MSG_ReadLong(SizeBuf *sb) {
    std::uint32_t v;
    return Msg_ReadLE(sb, 4, &v) ? static_cast<std::int32_t>(v) : -1;
}

float MSG_ReadFloat(SizeBuf *sb) {
    std::uint32_t v;
    if (!Msg_ReadLE(sb, 4, &v))
        return -1.0f;
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

const char *MSG_ReadString(SizeBuf *sb) {
    return Msg_ReadStringInto(sb, msg_string, sizeof msg_string, false);
}

const char *MSG_ReadStringLine(SizeBuf *sb) {
    return Msg_ReadStringInto(sb, msg_stringline, sizeof msg_stringline, true);
}

float MSG_ReadCoord(SizeBuf *sb) { return static_cast<float>(MSG_ReadInt3(sb)); }

void MSG_ReadPos(SizeBuf *sb, vec3_t pos) {
    pos[0] = MSG_ReadCoord(sb);
    pos[1] = MSG_ReadCoord(sb);
    pos[2] = MSG_ReadCoord(sb);
}

float MSG_ReadAngle(SizeBuf *sb) { return static_cast<float>(MSG_ReadByte(sb)) * (360.0f / 256.0f); }

// Read as a signed short, so the result lies from -180 up to just under 180, whereas MSG_ReadAngle
// gives 0 up to just under 360 for data. An angle of 180 is sent as 8000 and comes back as -180.
float MSG_ReadAngle16(SizeBuf *sb) { return static_cast<float>(MSG_ReadShort(sb)) * (360.0f / 65536.0f); }

void MSG_ReadData(SizeBuf *sb, void *data, int length) {
    auto *out = static_cast<byte *>(data);
    // Goes byte by byte through the checked reader, so a length beyond the message does not read
    // outside it; the missing bytes are stored as 255.
    for (int i = 0; i < length; i++)
        out[i] = static_cast<byte>(MSG_ReadByte(sb));
}

void MSG_ReadDir(SizeBuf *sb, vec3_t dir) { ByteToDir(MSG_ReadByte(sb), dir); }

// ---------------------------------------------------------------------------
// Entity-state and user-command delta coding

namespace {

// Skin and effects: unsigned three-way choice between byte, short and long.
inline unsigned Msg_ThreeWayUnsigned(std::int32_t value, unsigned small, unsigned medium) {
    const auto u = static_cast<std::uint32_t>(value);
    if (u < 0x100)
        return small;
    if (u < 0x8000)
        return medium;
    return small | medium;
}

// Render flags: the same choice with a signed comparison (negative is small).
inline unsigned Msg_ThreeWaySigned(std::int32_t value, unsigned small, unsigned medium) {
    if (value < 0x100)
        return small;
    if (value < 0x8000)
        return medium;
    return small | medium;
}

// An entity delta is built on the stack and reserved in one piece: one
// bounds check per entity instead of one per field. The longest delta (every
// field, origin2, 16-bit number) is 60 bytes. After an overflow the buffer
// holds this whole entity.
struct MsgScratch {
    // Put does not check the space. The 60-byte maximum leaves 4 bytes spare, so a new field in
    // MSG_WriteDeltaEntity has to be counted against this size.
    byte b[64];
    int n = 0;
    void Put(std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            b[n + i] = static_cast<byte>(v >> (8 * i));
        n += bytes;
    }
    void Put(std::int32_t v, int bytes) { Put(static_cast<std::uint32_t>(v), bytes); }
};

inline void Msg_PutThreeWay(MsgScratch &s, unsigned bits, unsigned small, unsigned medium, std::int32_t value) {
    // The pair has to be tested first: the small bit is also set in the four-byte case, and
    // testing it earlier would send one byte where the mask announces four.
    if ((bits & (small | medium)) == (small | medium))
        s.Put(value, 4);
    else if (bits & small)
        s.Put(value, 1);
    else if (bits & medium)
        s.Put(value, 2);
}

// Events travel in seven bits (bit 7 announces the parameter byte); a number
// outside 1..127 would corrupt that, so it is cut to seven bits and reported,
// and dropped altogether when nothing is left.
inline std::int32_t Msg_CheckedEvent(const EntityState *to, int slot) {
    const std::int32_t ev = to->events[slot];
    if (ev == 0 || (ev >= 1 && ev <= 127))
        return ev;
    Com_Printf("MSG_WriteDeltaEntity: entity %i event %i out of range\n", to->number, ev);
    // For example 300 is sent as 44, while 256 leaves 0 and is not sent.
    return ev & 0x7F;
}

inline void Msg_PutEvent(MsgScratch &s, std::int32_t ev, std::int32_t param) {
    // Bit 7 is set only when a parameter follows: event 5 with parameter 3 goes out as 85 03,
    // without a parameter as 05 alone.
    if (param) {
        s.Put(ev | 0x80, 1);
        s.Put(param, 1);
    } else {
        s.Put(ev, 1);
    }
}

inline void Msg_PutAngle(MsgScratch &s, bool precise, float degrees) {
    if (precise)
        s.Put(Msg_Angle16Code(degrees), 2);
    else
        s.Put(Msg_AngleCode(degrees), 1);
}

}  // namespace

// Returns how many low bytes of the mask have to be sent and sets bit 7 in each byte before the
// last, announcing the next one. 00012001 becomes 0001A081 and takes 3 bytes. It therefore has to
// run after every field bit is set and before the mask is written.
int MSG_MaskBytes(unsigned *mask) {
    if (*mask & 0xFF000000u) {
        *mask |= 0x00808080u;
        return 4;
    }
    if (*mask & 0x00FF0000u) {
        *mask |= 0x00008080u;
        return 3;
    }
    if (*mask & 0x0000FF00u) {
        *mask |= 0x00000080u;
        return 2;
    }
    return 1;
}

// Compares the two states field by field to build a mask, then writes the mask, the entity number
// and the marked fields. The order of the writes is the wire format, so it can change only
// together with the code that reads it.
void MSG_WriteDeltaEntity(const EntityState *from, const EntityState *to, SizeBuf *msg, bool force,
                          bool newentity) {
    // Number 0 is refused along with negative ones, leaving 1 to MAX_EDICTS - 1.
    if (to->number < 1)
        Com_Error(ERR_FATAL, "Unset entity number");
    if (to->number >= MAX_EDICTS)
        Com_Error(ERR_FATAL, "Entity number >= MAX_EDICTS");

    unsigned bits = 0;
    if (to->number >= 256)
        bits |= U_NUMBER16;

    if (to->origin[0] != from->origin[0])
        bits |= U_ORIGIN1;
    if (to->origin[1] != from->origin[1])
        bits |= U_ORIGIN2;
    if (to->origin[2] != from->origin[2])
        bits |= U_ORIGIN3;
    if (to->angles[0] != from->angles[0])
        bits |= U_ANGLE1;
    if (to->angles[1] != from->angles[1])
        bits |= U_ANGLE2;
    if (to->angles[2] != from->angles[2])
        bits |= U_ANGLE3;

    if (to->skin != from->skin)
        bits |= Msg_ThreeWayUnsigned(to->skin, U_SKIN8, U_SKIN16);
    if (to->frame != from->frame)
        bits |= to->frame < 256 ? U_FRAME8 : U_FRAME16;
    if (to->effects != from->effects)
        bits |= Msg_ThreeWayUnsigned(to->effects, U_EFFECTS8, U_EFFECTS16);
    if (to->render_flags != from->render_flags)
        bits |= Msg_ThreeWaySigned(to->render_flags, U_RENDERFX8, U_RENDERFX16);
    if (to->solid != from->solid)
        bits |= U_SOLID;

    // Events are not compared with the old state: a nonzero event is sent each time. They are
    // checked before the mask is built, so an event cut down to 0 does not get a bit without data.
    const std::int32_t event1 = Msg_CheckedEvent(to, 0);
    const std::int32_t event2 = Msg_CheckedEvent(to, 1);
    if (event1)
        bits |= U_EVENT;
    if (event2)
        bits |= U_EVENT2;

    if (to->model_index != from->model_index)
        bits |= U_MODEL;
    if (to->model_index2 != from->model_index2)
        bits |= U_MODEL2;
    if (to->model_index3 != from->model_index3)
        bits |= U_MODEL3;
    if (to->sound != from->sound)
        bits |= U_SOUND;
    // The second origin depends only on newentity; a change in it for a known entity is not sent.
    if (newentity)
        bits |= U_OLDORIGIN;
    if (to->light != from->light)
        bits |= U_LIGHT;
    if (to->type != from->type)
        bits |= U_TYPE;
    if (to->weapon != from->weapon)
        bits |= U_WEAPON;

    // A number of 256 or more already counts as a set bit here. With force and nothing changed, a
    // smaller number produces just two bytes: a zero mask and the number.
    if (!bits && !force)
        return;

    const int mask_bytes = MSG_MaskBytes(&bits);
    MsgScratch s;
    s.Put(bits, mask_bytes);

    if (bits & U_NUMBER16)
        s.Put(to->number, 2);
    else
        s.Put(to->number, 1);

    if (bits & U_SOLID)
        s.Put(to->solid, 2);
    if (bits & U_MODEL)
        s.Put(to->model_index, 1);
    if (bits & U_MODEL2)
        s.Put(to->model_index2, 1);
    if (bits & U_MODEL3)
        s.Put(to->model_index3, 1);
    if (bits & U_FRAME8)
        s.Put(to->frame, 1);
    if (bits & U_FRAME16)
        s.Put(to->frame, 2);
    Msg_PutThreeWay(s, bits, U_SKIN8, U_SKIN16, to->skin);
    Msg_PutThreeWay(s, bits, U_EFFECTS8, U_EFFECTS16, to->effects);
    Msg_PutThreeWay(s, bits, U_RENDERFX8, U_RENDERFX16, to->render_flags);

    if (bits & U_ORIGIN1)
        s.Put(Msg_CoordCode(to->origin[0]), 3);
    if (bits & U_ORIGIN2)
        s.Put(Msg_CoordCode(to->origin[1]), 3);
    if (bits & U_ORIGIN3)
        s.Put(Msg_CoordCode(to->origin[2]), 3);

    // Decided on solid as it travels (16 bits), the value the reader tests.
    const bool precise = static_cast<std::int16_t>(to->solid) == SOLID_PACKED_BMODEL;
    if (bits & U_ANGLE1)
        Msg_PutAngle(s, precise, to->angles[0]);
    if (bits & U_ANGLE2)
        Msg_PutAngle(s, precise, to->angles[1]);
    if (bits & U_ANGLE3)
        Msg_PutAngle(s, precise, to->angles[2]);

    if (bits & U_OLDORIGIN) {
        s.Put(Msg_CoordCode(to->origin2[0]), 3);
        s.Put(Msg_CoordCode(to->origin2[1]), 3);
        s.Put(Msg_CoordCode(to->origin2[2]), 3);
    }
    if (bits & U_TYPE)
        s.Put(to->type, 1);
    if (bits & U_SOUND)
        s.Put(to->sound, 1);
    if (bits & U_EVENT)
        Msg_PutEvent(s, event1, to->event_params[0]);
    if (bits & U_EVENT2)
        Msg_PutEvent(s, event2, to->event_params[1]);
    if (bits & U_WEAPON)
        s.Put(to->weapon, 1);
    if (bits & U_LIGHT)
        s.Put(to->light, 4);

    // One write for the whole delta, so on overflow the buffer restarts with this entity complete
    // and not with the tail of its fields.
    SZ_Write(msg, s.b, s.n);
}

void MSG_WriteDeltaUsercmd(SizeBuf *msg, const UserCmd *from, const UserCmd *to) {
    int bits = 0;
    if (to->angles[0] != from->angles[0])
        bits |= UCMD_ANGLE1;
    if (to->angles[1] != from->angles[1])
        bits |= UCMD_ANGLE2;
    if (to->angles[2] != from->angles[2])
        bits |= UCMD_ANGLE3;
    if (to->forwardmove != from->forwardmove)
        bits |= UCMD_FORWARD;
    if (to->sidemove != from->sidemove)
        bits |= UCMD_SIDE;
    if (to->upmove != from->upmove)
        bits |= UCMD_UP;
    if (to->buttons != from->buttons)
        bits |= UCMD_BUTTONS;

    // The mask goes first because MSG_ReadDeltaUsercmd decides from it what to read, in the same
    // order as the writes here. The final msec has no bit and is always sent.
    MSG_WriteByte(msg, bits);
    if (bits & UCMD_ANGLE1)
        MSG_WriteShort(msg, to->angles[0]);
    if (bits & UCMD_ANGLE2)
        MSG_WriteShort(msg, to->angles[1]);
    if (bits & UCMD_ANGLE3)
        MSG_WriteShort(msg, to->angles[2]);
    if (bits & UCMD_FORWARD)
        MSG_WriteShort(msg, to->forwardmove);
    if (bits & UCMD_SIDE)
        MSG_WriteShort(msg, to->sidemove);
    if (bits & UCMD_UP)
        MSG_WriteShort(msg, to->upmove);
    if (bits & UCMD_BUTTONS)
        MSG_WriteByte(msg, to->buttons);
    MSG_WriteByte(msg, to->msec);
}

void MSG_ReadDeltaUsercmd(SizeBuf *msg, const UserCmd *from, UserCmd *out) {
    // Fields without a bit keep the values of from. The test permits updating a command in place,
    // where memcpy onto itself would be undefined.
    if (out != from)
        std::memcpy(out, from, sizeof *out);
    const int bits = MSG_ReadByte(msg);
    if (bits & UCMD_ANGLE1)
        out->angles[0] = static_cast<std::int16_t>(MSG_ReadShort(msg));
    if (bits & UCMD_ANGLE2)
        out->angles[1] = static_cast<std::int16_t>(MSG_ReadShort(msg));
    if (bits & UCMD_ANGLE3)
        out->angles[2] = static_cast<std::int16_t>(MSG_ReadShort(msg));
    if (bits & UCMD_FORWARD)
        out->forwardmove = static_cast<std::int16_t>(MSG_ReadShort(msg));
    if (bits & UCMD_SIDE)
        out->sidemove = static_cast<std::int16_t>(MSG_ReadShort(msg));
    if (bits & UCMD_UP)
        out->upmove = static_cast<std::int16_t>(MSG_ReadShort(msg));
    if (bits & UCMD_BUTTONS)
        out->buttons = static_cast<std::uint8_t>(MSG_ReadByte(msg));
    out->msec = static_cast<std::uint8_t>(MSG_ReadByte(msg));
}

// ---------------------------------------------------------------------------
// Move message check value

namespace {

// CRC-8, polynomial x^8 + x^2 + x + 1 (0x07), most significant bit first.
constexpr auto crc8_table = [] {
    struct Table {
        byte v[256];
    } t{};
    for (int i = 0; i < 256; i++) {
        // Each entry is its index run through eight shifts. Index 1 reaches 80 after seven, and
        // the eighth folds in the polynomial, so entry 1 is 07. Bits shifted above the low byte
        // are never tested and the final cast drops them.
        unsigned c = static_cast<unsigned>(i);
        for (int k = 0; k < 8; k++)
            c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
        t.v[i] = static_cast<byte>(c);
    }
    return t;
}();

}  // namespace

// The CRC-8 of the packet's sequence number (four bytes, little-endian)
// followed by the move bytes. Seeding with the sequence ties the value to its
// packet: the same commands copied into another packet fail the check, and so
// does any single-bit change of the move bytes.
byte Com_MoveChecksum(const byte *move_bytes, int length, int sequence) {
    unsigned crc = 0;
    const auto seq = static_cast<std::uint32_t>(sequence);
    // Bytes are taken by shifting, so both ends get the same value on any machine. Sequence 1 with
    // no move bytes runs through 07, 15, 6B and ends at 16.
    for (int i = 0; i < 4; i++)
        crc = crc8_table.v[(crc ^ (seq >> (8 * i))) & 0xFF];
    for (int i = 0; i < length; i++)
        crc = crc8_table.v[(crc ^ move_bytes[i]) & 0xFF];
    return static_cast<byte>(crc);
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
        // In single precision, as the cvar holds it: 10 * 0.7f is 7 there
        // but 6.99999... in double.
        const float scaled = static_cast<float>(msec) * scale;
        // A scaled frame lasts at least 1 msec: 10 at scale 0.05 is 0.5 and becomes 1. Written as
        // a negated test so that NaN, like a negative scale, ends up here and not in the integer
        // conversion.
        if (!(scaled >= 1.0f))
            return 1;
        // The float limit is the first value past the integer range, where a cast would be
        // undefined.
        return scaled >= 2147483648.0f ? 2147483647 : static_cast<int>(scaled);
    }
    return msec;
}

// Accepts a bare name only: no separators, no drive colon, and no ".." even inside a longer name
// such as "a..b". An empty name is refused; the pointer must not be null.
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

// A profile name goes into the line "exec configs/<name>.cfg": besides being
// one plain file name it may hold nothing that splits that line, quotes,
// expands or cuts the word (the tokenizer takes every signed byte up to a
// blank as a blank, so bytes 128 to 255 too).
bool Com_IsProfileName(const char *name) {
    if (!Com_IsPlainFileName(name))
        return false;
    for (const char *c = name; *c; c++) {
        if (static_cast<signed char>(*c) <= ' ' || *c == 0x7f || *c == ';' || *c == '"' || *c == '$')
            return false;
    }
    return true;
}

// The order matters: the command line's variables come before the file system, config files after
// it, and the server and client last, when their settings are known. Com_Init catches an abort
// from any step.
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
    // Queued again behind the two config files, so that values given on the command line win over
    // those the files set.
    Cbuf_AddEarlyCommands(true);
    Cbuf_Execute();

    // The profile names one file under configs/: anything else, a name that
    // would change the line, or one too long for the path, falls back to
    // "default" rather than being cut or run.
    Cvar *profile = Cvar_Get("profile", "default", 0);
    char line[MAX_OSPATH];
    // Built before the name is judged because its length is part of the judgement. An over-long
    // name is detected from snprintf's return value, not from the cut text, and the line is queued
    // only further down.
    const int linelen = std::snprintf(line, sizeof line, "exec configs/%s.cfg\n", profile->string);
    if (!Com_IsProfileName(profile->string) || linelen < 0 || static_cast<std::size_t>(linelen) >= sizeof line) {
        Com_Printf("Invalid profile name \"%s\", using \"default\"\n", profile->string);
        Cvar_ForceSet("profile", "default");
    }
    // The profile "default" has no line to run. This is also how a refused name is stopped: it has
    // just been replaced by "default", so the line built from it is skipped.
    if (std::strcmp(profile->string, "default") != 0) {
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
    // Set last, so an error in any earlier step ends the process instead of trying to resume a
    // half-started engine.
    com_initialized = true;
}

void Com_UpdateStatsLog() {
    // The file is touched only after the variable was set, not every frame. Setting it to nonzero
    // again closes the current file and starts an empty one with a new header; 0 just closes it.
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

// One engine frame: adjusts the time, feeds console input on a dedicated server, then runs the
// server and after it the client with the same adjusted msec. Com_Frame wraps it to catch aborts.
void Com_RunFrame(int msec) {
    Com_UpdateStatsLog();

    msec = Com_AdjustFrameTime(msec, fixedtime->value, timescale->value);

    if (showtrace->value != 0) {
        Com_Printf("%4i traces  %4i points\n", cm_traces, cm_points);
        // Reset only while they are being shown, so the first line after switching the report on
        // covers everything counted since the last reset.
        cm_traces = 0;
        cm_brush_traces = 0;
        cm_points = 0;
    }

    if (dedicated->value != 0) {
        // Drains all waiting lines before the server runs, so typed commands act on this frame.
        // The added newline ends each command, keeping two lines from joining.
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
        // Game time is spent inside the server frame and renderer time inside the client frame, so
        // each is taken out of its host. With 30 in all, 12 for the server frame, 8 game, 18
        // client frame and 10 renderer, the line shows sv 4 and cl 8.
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
        // An abort during start-up has no earlier frame to fall back on, so it ends the process.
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
    // After both shutdowns, because a message printed once the file is closed would open it again.
    Com_CloseLogFile();
    Sys_Quit();
}

void Com_Shutdown() { Memory_Shutdown(); }
