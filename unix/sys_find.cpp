// Directory creation and the one-at-a-time directory search with attribute
// filters. Uses nothing of the engine but Sys_Error, so the core's tests can
// link the real search.

#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zvcommon/subsystems.h"

namespace {

enum class FindState {
    None,      // no search open
    Nothing,   // begun, but there is nothing (more) to find; still needs a close
    Open,      // the directory stream is open
};

struct FindSearch {
    FindState state;
    DIR *dir;
    char dirpart[MAX_OSPATH];   // the pattern before its last '/'
    char name_pattern[256];     // the last path component
    char result[MAX_OSPATH];
};
FindSearch find;

// What the system would call the entry's attributes, in FIND_* bits.
//  - FIND_SUBDIR: a directory.
//  - FIND_ARCHIVE: a regular file.
//  - FIND_SYSTEM: anything else (device, socket, fifo).
//  - FIND_HIDDEN: a name starting with '.', except "." and "..", which are
//    listed as ordinary visible directories.
//  - FIND_READONLY: we may not write it, or nobody may (no write bit at all;
//    this keeps a 0444 file read-only when running as root).
// Returns false when the entry cannot be looked at (vanished, dangling link).
bool Sys_FindAttributes(int dirfd, const char *name, unsigned *attributes) {
    struct stat st;
    if (fstatat(dirfd, name, &st, 0) != 0) return false;

    unsigned attr = 0;
    if (S_ISDIR(st.st_mode)) {
        attr |= FIND_SUBDIR;
    } else if (S_ISREG(st.st_mode)) {
        attr |= FIND_ARCHIVE;
    } else {
        attr |= FIND_SYSTEM;
    }
    bool dot_entry = std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
    if (name[0] == '.' && !dot_entry) attr |= FIND_HIDDEN;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || faccessat(dirfd, name, W_OK, 0) != 0)
        attr |= FIND_READONLY;
    *attributes = attr;
    return true;
}

// Can't-have first, then must-have, each in the order read-only, hidden,
// system, directory, archive; the first failing test decides.
bool Sys_MatchAttributes(unsigned found, unsigned musthave, unsigned canthave) {
    static constexpr unsigned order[] = {FIND_READONLY, FIND_HIDDEN, FIND_SYSTEM, FIND_SUBDIR, FIND_ARCHIVE};
    for (unsigned bit : order)
        if ((canthave & bit) && (found & bit)) return false;
    for (unsigned bit : order)
        if ((musthave & bit) && !(found & bit)) return false;
    return true;
}

bool Sys_NameMatches(const char *name) {
    // Patterns are written for a case-blind file system.
    return fnmatch(find.name_pattern, name, FNM_CASEFOLD) == 0;
}

// Runs the open search on to the next entry that passes, or to its end.
char *Sys_FindScan(unsigned musthave, unsigned canthave) {
    if (find.state != FindState::Open) return nullptr;
    for (;;) {
        dirent *entry = readdir(find.dir);
        if (!entry) {
            // Nothing more: let the stream go now; the search stays open until closed.
            closedir(find.dir);
            find.dir = nullptr;
            find.state = FindState::Nothing;
            return nullptr;
        }
        if (!Sys_NameMatches(entry->d_name)) continue;
        unsigned attributes = 0;
        if (!Sys_FindAttributes(dirfd(find.dir), entry->d_name, &attributes)) continue;
        if (!Sys_MatchAttributes(attributes, musthave, canthave)) continue;
        // A path that does not fit is passed over: cut, it would name another file.
        const int len = std::snprintf(find.result, sizeof find.result, "%s/%s", find.dirpart, entry->d_name);
        if (len < 0 || static_cast<std::size_t>(len) >= sizeof find.result) continue;
        return find.result;
    }
}

}  // namespace

void Sys_Mkdir(const char *path) {
    // An existing folder is the common case; callers never look at failures.
    (void)mkdir(path, 0777);
}

char *Sys_BeginFind(const char *pattern, unsigned musthave, unsigned canthave) {
    if (find.state != FindState::None) Sys_Error("Sys_BeginFind without close");
    find.state = FindState::Nothing;
    find.dir = nullptr;
    find.dirpart[0] = 0;
    find.result[0] = 0;

    const char *slash = std::strrchr(pattern, '/');
    const char *name = slash ? slash + 1 : pattern;
    std::size_t dirlen = slash ? static_cast<std::size_t>(slash - pattern) : 0;
    std::size_t namelen = std::strlen(name);
    // A directory or name we could not hold in full would search the wrong place.
    if (dirlen >= sizeof find.dirpart || namelen >= sizeof find.name_pattern) return nullptr;
    std::memcpy(find.dirpart, pattern, dirlen);
    find.dirpart[dirlen] = 0;
    std::memcpy(find.name_pattern, name, namelen + 1);
    // "*.*" means every entry, with or without a dot.
    if (std::strcmp(find.name_pattern, "*.*") == 0) std::memcpy(find.name_pattern, "*", 2);

    const char *open_path = find.dirpart;
    if (dirlen == 0) open_path = slash ? "/" : ".";
    find.dir = opendir(open_path);
    if (!find.dir) return nullptr;
    find.state = FindState::Open;
    return Sys_FindScan(musthave, canthave);
}

char *Sys_FindNext(unsigned musthave, unsigned canthave) {
    return Sys_FindScan(musthave, canthave);
}

void Sys_FindClose() {
    if (find.dir) closedir(find.dir);
    find.dir = nullptr;
    find.state = FindState::None;
}
