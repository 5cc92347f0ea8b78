// The benches' engine core over a temporary game folder: memory, commands,
// cvars and the file system, with the console's output dropped so the file
// system's start-up lines stay off the bench's report.
#pragma once

#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

inline void BenchCore_Start(const char *basepath) {
    Memory_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    static char quiet[4096];
    Com_BeginRedirect(1, quiet, sizeof quiet, [](int, char *) {});
    Cvar_Get("fs_basepath", basepath, 0);
    FS_InitFilesystem();
}
