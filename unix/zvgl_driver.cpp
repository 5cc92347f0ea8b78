// Loading the GL driver library, the context calls over SDL2, and which
// driver names "gl_driver" may hold.

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <glob.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "unix/zvgl.h"
#include "zvcommon/common.h"
#include "zvcommon/files.h"

namespace {

// Opens a GL library at run time, fills the engine's GL and context pointers from it, and judges
// whether a configured library name may be opened at all. GL_LoadDriver takes GL entries from the
// library through dlsym, while the context entries are small adapters that turn SDL2 results into
// true or false. The handle kept here is the only state, shared by loading and unloading. The name
// check is a separate path that loads nothing: it walks the library folders in search order with
// one NameSearch record and stops at the first folder holding the file. Callers run it before
// loading, since GL_LoadDriver does not.
void *driver_library;

// ---------------------------------------------------------------- context layer

GLContextHandle ContextCreate(SDL_Window *window) { return SDL_GL_CreateContext(window); }

// SDL2's delete and swap calls return nothing, so this adapter and ContextSwap can only report
// success.
bool ContextDelete(GLContextHandle context) {
    SDL_GL_DeleteContext(context);
    return true;
}

bool ContextMakeCurrent(SDL_Window *window, GLContextHandle context) {
    // Releasing the context passes a null window too. SDL returns 0 for success, hence the
    // comparison.
    return SDL_GL_MakeCurrent(context ? window : nullptr, context) == 0;
}

bool ContextSwap(SDL_Window *window) {
    SDL_GL_SwapWindow(window);
    return true;
}

bool ContextSwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

// The WGL extension names the renderer asks for map onto SDL (or nothing).
void *ContextGetProcAddress(const char *name) {
    if (!name)
        return nullptr;
    // This exact name must be tested before the "wgl" prefix below, which would otherwise turn it
    // into null.
    if (std::strcmp(name, "wglSwapIntervalEXT") == 0)
        return reinterpret_cast<void *>(ContextSwapInterval);
    // Answered here because SDL's lookup may return a non-null address even for a name nobody
    // implements.
    if (std::strncmp(name, "wgl", 3) == 0)
        return nullptr;
    return SDL_GL_GetProcAddress(name);
}

void *DriverLookup(void *library, const char *name) { return dlsym(library, name); }

// ---------------------------------------------------------------- driver names

constexpr std::size_t MAX_DRIVER_NAME = 256;

#if defined(__x86_64__)
#define ZVGL_MULTIARCH "x86_64-linux-gnu"
#elif defined(__aarch64__)
#define ZVGL_MULTIARCH "aarch64-linux-gnu"
#elif defined(__i386__)
#define ZVGL_MULTIARCH "i386-linux-gnu"
#endif

// Whether a resolved path lies in a folder of the file system's search path
// (the game folders, the write folder where downloads land).
bool InsideGameFolder(const char *resolved) {
    // Both paths are resolved first, so symbolic links and ".." cannot hide that a file lies in a
    // game folder. A folder that cannot be resolved is skipped.
    for (const char *dir = FS_NextPath(nullptr); dir; dir = FS_NextPath(dir)) {
        char real[PATH_MAX];
        if (!dir[0] || !realpath(dir, real))
            continue;
        const std::size_t len = std::strlen(real);
        // The character after the prefix must be a slash: with the folder /a/base, /a/base/x.so is
        // inside but /a/base2/x.so is not. The root folder has length 1 and already ends in its
        // slash, so it matches any absolute path.
        if (std::strncmp(resolved, real, len) == 0 && (resolved[len] == '/' || len == 1))
            return true;
    }
    return false;
}

// The first folder that holds the name decides, as it would for the
// loader's search: the file must be there and outside every game folder.
struct NameSearch {
    // allowed means something only once decided is set; a search that ends undecided found no
    // file.
    const char *name;
    bool decided;
    bool allowed;
};

// dir need not end at dirlen, because TryFolderList passes pieces of a longer string. A path too
// long for the buffer, a missing file or anything but a regular file leaves the search open for
// the next folder.
void TryFolder(NameSearch *search, const char *dir, std::size_t dirlen) {
    if (search->decided)
        return;
    char path[PATH_MAX];
    const int len = std::snprintf(path, sizeof path, "%.*s/%s", static_cast<int>(dirlen), dir, search->name);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof path)
        return;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    char real[PATH_MAX];
    // Set before the verdict, so a file that is found but refused also ends the search.
    search->decided = true;
    search->allowed = realpath(path, real) && !InsideGameFolder(real);
}

// An empty entry is the working directory, as the loader reads it.
void TryFolderList(NameSearch *search, const char *list, char separator) {
    if (!list || !*list)
        return;
    // A trailing separator leaves one empty entry: "/a:" tries /a and then the working directory.
    // A wholly empty or unset list tries nothing.
    while (list && !search->decided) {
        const char *end = std::strchr(list, separator);
        const std::size_t n = end ? static_cast<std::size_t>(end - list) : std::strlen(list);
        if (n)
            TryFolder(search, list, n);
        else
            TryFolder(search, ".", 1);
        list = end ? end + 1 : nullptr;
    }
}

// /etc/ld.so.conf: one folder a line, '#' comments, "include GLOB" lines
// (relative to /etc), "hwcap" lines ignored.
void TryLdConf(NameSearch *search, const char *file, int depth) {
    // The main file has depth 0, so includes are followed down to depth 4. This ends files that
    // include each other.
    if (depth > 4 || search->decided)
        return;
    std::FILE *f = std::fopen(file, "r");
    if (!f)
        return;
    char line[PATH_MAX];
    while (!search->decided && std::fgets(line, sizeof line, f)) {
        if (char *hash = std::strchr(line, '#'))
            *hash = 0;
        char *s = line;
        while (*s == ' ' || *s == '\t')
            s++;
        std::size_t n = std::strcspn(s, "\r\n");
        while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
            n--;
        s[n] = 0;
        // The blank after the word keeps a folder whose name merely starts with "include" out of
        // this branch. Trailing blanks are already cut, so a pattern always follows.
        if (std::strncmp(s, "include", 7) == 0 && (s[7] == ' ' || s[7] == '\t')) {
            const char *pattern = s + 8;
            while (*pattern == ' ' || *pattern == '\t')
                pattern++;
            char full[PATH_MAX];
            if (std::snprintf(full, sizeof full, "%s%s", pattern[0] == '/' ? "" : "/etc/", pattern) >=
                static_cast<int>(sizeof full))
                continue;
            // Zeroed so that globfree is valid even when glob fails. Matches come sorted, which
            // fixes the order in which the included files are tried.
            glob_t found{};
            if (glob(full, 0, nullptr, &found) == 0)
                for (std::size_t i = 0; i < found.gl_pathc; i++)
                    TryLdConf(search, found.gl_pathv[i], depth + 1);
            globfree(&found);
        } else if (s[0] && std::strncmp(s, "hwcap", 5) != 0) {
            TryFolder(search, s, std::strlen(s));
        }
    }
    std::fclose(f);
}

}  // namespace

bool GL_LoadDriver(const char *driver) {
    // RTLD_NOW makes unresolved symbols fail here instead of at the first call. Opening before the
    // old handle is closed keeps the library mapped when the same one is reloaded.
    void *library = dlopen(driver, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *why = dlerror();
        Com_Printf("%s\n", why ? why : driver);
        return false;
    }
    if (driver_library)
        dlclose(driver_library);
    driver_library = library;
    GL_BindFunctions(DriverLookup, library);
    GL_BindContextFunctions(ContextCreate, ContextDelete, ContextMakeCurrent, ContextSwap, ContextGetProcAddress);
    // Checked after both binding calls because it covers the context pointers as well. The handle
    // is already stored, so GL_UnloadDriver closes the rejected library.
    if (const char *missing = GL_MissingFunction()) {
        Com_Printf("GL_LoadDriver: %s lacks %s\n", driver, missing);
        GL_UnloadDriver();
        return false;
    }
    return true;
}

void GL_UnloadDriver() {
    if (driver_library)
        dlclose(driver_library);
    driver_library = nullptr;
    GL_ClearFunctions();
}

bool GL_DriverNameAllowed(const char *name, bool from_command_line) {
    if (!name || !name[0])
        return false;
    if (from_command_line)
        return true;
    // A name of 255 characters passes and one of 256 does not; strnlen stops counting at the
    // limit.
    if (strnlen(name, MAX_DRIVER_NAME) >= MAX_DRIVER_NAME || std::strchr(name, '/') || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return false;
    NameSearch search{name, false, false};
    TryFolderList(&search, std::getenv("LD_LIBRARY_PATH"), ':');
    TryLdConf(&search, "/etc/ld.so.conf", 0);
#ifdef ZVGL_MULTIARCH
    TryFolderList(&search, "/lib/" ZVGL_MULTIARCH ":/usr/lib/" ZVGL_MULTIARCH, ':');
#endif
    TryFolderList(&search, "/lib64:/usr/lib64:/lib:/usr/lib", ':');
    // A name found in none of the folders is refused, not left for the loader to try.
    return search.decided && search.allowed;
}
