// File system over the game folders. For now it searches the base game
// folder on disk; packs and mod folders come with the search path.

#include "zvcommon/files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

char gamedir_path[MAX_OSPATH];

// Opens a regular file only: a folder is never a file.
std::FILE *FS_OpenRegular(const char *path, long *length) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    std::FILE *f = std::fopen(path, "rb");
    if (f)
        *length = static_cast<long>(st.st_size);
    return f;
}

}  // namespace

void FS_InitFilesystem() {
    Cvar *basepath = Cvar_Get("fs_basepath", ".", CVAR_NOSET);
    Cvar_Get("fs_basedir", BASEDIRNAME, CVAR_NOSET);
    Cvar_Get("fs_cdpath", "", CVAR_NOSET);
    const int len = std::snprintf(gamedir_path, sizeof gamedir_path, "%s/%s", basepath->string, BASEDIRNAME);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof gamedir_path)
        Com_Error(ERR_FATAL, "FS_InitFilesystem: fs_basepath is too long");
}

const char *FS_Gamedir() { return gamedir_path[0] ? gamedir_path : BASEDIRNAME; }

int FS_LoadFile(const char *path, void **buffer) {
    if (buffer)
        *buffer = nullptr;
    char full[MAX_OSPATH];
    const int n = std::snprintf(full, sizeof full, "%s/%s", FS_Gamedir(), path);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof full)
        return -1;
    long length = 0;
    std::FILE *f = FS_OpenRegular(full, &length);
    if (!f)
        return -1;
    if (length < 0 || length > 0x7ffffffe) {
        std::fclose(f);
        return -1;
    }
    if (!buffer) {
        std::fclose(f);
        return static_cast<int>(length);
    }
    auto *buf = static_cast<byte *>(Mem_ZoneMalloc(static_cast<int>(length) + 1));
    const std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(length), f);
    std::fclose(f);
    // A short read is a failure, never a buffer with stale bytes.
    if (got != static_cast<std::size_t>(length)) {
        Mem_Free(buf);
        return -1;
    }
    buf[length] = 0;
    *buffer = buf;
    return static_cast<int>(length);
}

void FS_FreeFile(void *buffer) {
    if (buffer)
        Mem_Free(buffer);
}
