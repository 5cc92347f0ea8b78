// File system: the search path of game folders and zip packs, file handles,
// whole-file loads, listings and the game (mod) folder switch.
//
// Every path is held whole or refused: a name cut to fit a buffer could
// name another file.

#include "zvcommon/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"
#include "zvcommon/unzip.h"

bool fs_file_from_pack;

namespace {

constexpr int DISK_READ_BLOCK = 65536;
constexpr long MAX_FILE_LENGTH = 0x7ffffffe;  // length + 1 must still fit an int
constexpr long long MAX_PACK_SIZE = 0x7fffffff;
constexpr int ZIP_CASE_BLIND = 2;

struct Pack {
    char name[MAX_OSPATH];  // the pack's path in its real case (it is opened by it)
    ZipArchive *archive;
};

struct SearchPath {
    char name[MAX_OSPATH];  // a folder, or the pack's path as found on disk
    Pack *pack;             // null for a folder
    SearchPath *next;       // the next, older entry
};

struct FileHandle {
    ZipReadState *zip_state;
    std::FILE *file;
    bool in_use;
    Pack *pack;  // the pack of zip_state
};

FileHandle file_handles[MAX_FILE_HANDLES];
SearchPath *fs_searchpaths;
SearchPath *base_searchpaths;
char gamedir_path[MAX_OSPATH];

Cvar *fs_basepath;
Cvar *fs_cdpath;
Cvar *fs_foldercache;

// Formats a path; false (and an empty result) when it does not fit whole.
bool FS_FormatPath(char *out, std::size_t size, const char *fmt, ...) ZV_PRINTF(3, 4);
bool FS_FormatPath(char *out, std::size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int len = std::vsnprintf(out, size, fmt, ap);
    va_end(ap);
    if (len < 0 || static_cast<std::size_t>(len) >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

const char *FS_BasePath() { return fs_basepath ? fs_basepath->string : "."; }

// Until the search path is built, files come from the game folder under the
// working directory.
const SearchPath *FS_SearchHead() {
    static const SearchPath before_start = {"basecrv", nullptr, nullptr};
    return fs_searchpaths ? fs_searchpaths : &before_start;
}

int FS_AllocHandle() {
    for (int i = 0; i < MAX_FILE_HANDLES; i++) {
        if (!file_handles[i].in_use) {
            file_handles[i].in_use = true;
            return i;
        }
    }
    Com_Error(ERR_FATAL, "No free file handles");
}

FileHandle *FS_HandleFor(int handle) {
    if (handle < 1 || handle > MAX_FILE_HANDLES)
        return nullptr;
    FileHandle *fh = &file_handles[handle - 1];
    return fh->in_use ? fh : nullptr;
}

// Closes a handle; for a pack entry the read state's verdict is returned
// (a bad CRC once the whole entry was read).
int FS_CloseHandle(FileHandle *fh) {
    int result = UNZ_OK;
    if (fh->file)
        std::fclose(fh->file);
    if (fh->zip_state)
        result = unzCloseCurrentFileState(fh->zip_state);
    *fh = FileHandle{};
    return result;
}

// Regular files only: a folder, a device or a pipe is never a game file.
// *isFile tells whether path named a regular file, opened or not.
std::FILE *FS_OpenRegular(const char *path, long *length, bool *isFile) {
    struct stat st;
    *isFile = stat(path, &st) == 0 && S_ISREG(st.st_mode);
    if (!*isFile)
        return nullptr;
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return nullptr;
    // Checked again on what was opened, in case the name changed meanwhile.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    if (st.st_size > MAX_FILE_LENGTH) {
        Com_Printf("FS_FOpenFile: %s is too large\n", path);
        std::fclose(f);
        return nullptr;
    }
    *length = static_cast<long>(st.st_size);
    return f;
}

bool FS_IsRegularFile(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of folder dir named want (wantlen bytes) but for case, of the kind
// asked for: a folder, or a regular file. When several match, the lowest in
// byte order wins, so the choice does not hang on the listing order. "." and
// ".." are never taken.
bool FS_FindEntryCaseBlind(const char *dir, const char *want, std::size_t wantlen, bool folder, char *out,
                           std::size_t outsize) {
    if (wantlen >= outsize)
        return false;
    DIR *d = opendir(dir);
    if (!d)
        return false;
    bool found = false;
    while (const dirent *entry = readdir(d)) {
        const char *n = entry->d_name;
        if (!std::strcmp(n, ".") || !std::strcmp(n, "..") || std::strlen(n) != wantlen ||
            Zv_strnicmp(n, want, wantlen) != 0)
            continue;
        if (found && std::strcmp(n, out) >= 0)
            continue;
        struct stat st;
        if (fstatat(dirfd(d), n, &st, 0) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)))
            continue;
        std::memcpy(out, n, wantlen + 1);
        found = true;
    }
    closedir(d);
    return found;
}

// ---- folder listings
//
// Case-blind lookups read folders, and misses are frequent (images, sounds
// and models are looked for folder by folder), so the listings of the
// folders they read are kept ("fs_foldercache" 1) and used again while the
// folder's stat stays as it was: an entry made, removed or renamed in a
// folder moves its modification and change times, and a folder renamed or
// replaced has another device or inode. Times are coarse, so a listing is
// made only when the folder last changed FS_LISTING_SETTLE seconds or more
// before it is read: a change in the same tick as the reading could leave
// the times as they were. A folder changed later than that is read as it
// is, every time. The kind of each entry is kept too: a name keeps
// its inode while the folder stays as it was, and an inode keeps its kind;
// only a symbolic link's kind is asked of the disk each time.

constexpr int FS_MAX_LISTINGS = 64;
constexpr int FS_MAX_LISTING_NAMES = 1 << 16;
constexpr long FS_LISTING_SETTLE = 3;

enum ListingKind : std::uint8_t { KIND_OTHER, KIND_FOLDER, KIND_FILE, KIND_LINK };

struct ListingEntry {
    const char *name;
    std::uint8_t kind;
};

struct FolderListing {
    char path[MAX_OSPATH];       // empty: a free slot
    std::uint32_t hash;          // of path
    dev_t dev;
    ino_t ino;
    timespec mtime, ctime;
    unsigned long long used;     // for the least recently used to go first
    int count;
    ListingEntry *entries;       // by name folded to lower case, then by name
    char *names;
};

FolderListing fs_listings[FS_MAX_LISTINGS];
unsigned long long fs_listing_clock;

std::uint32_t FS_PathHash(const char *s) {
    std::uint32_t h = 2166136261u;
    for (; *s; s++)
        h = (h ^ static_cast<byte>(*s)) * 16777619u;
    return h;
}

// The order of names but for case, then of the names themselves.
int FS_ListingOrder(const char *a, const char *b) {
    const int blind = Zv_stricmp(a, b);
    return blind ? blind : std::strcmp(a, b);
}

bool FS_SameStat(const FolderListing &l, const struct stat &st) {
    return l.dev == st.st_dev && l.ino == st.st_ino && l.mtime.tv_sec == st.st_mtim.tv_sec &&
           l.mtime.tv_nsec == st.st_mtim.tv_nsec && l.ctime.tv_sec == st.st_ctim.tv_sec &&
           l.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

void FS_DropListing(FolderListing &l) {
    Mem_Free(l.entries);
    Mem_Free(l.names);
    l = FolderListing{};
}

// Reads folder dir into l (whose slot is free); false when it cannot be read
// or holds too many names to keep.
bool FS_ReadListing(FolderListing &l, const char *dir, const struct stat &st) {
    DIR *d = opendir(dir);
    if (!d)
        return false;
    int count = 0;
    std::size_t bytes = 0;
    while (const dirent *e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        if (++count > FS_MAX_LISTING_NAMES) {
            closedir(d);
            return false;
        }
        bytes += std::strlen(e->d_name) + 1;
    }
    auto *entries = static_cast<ListingEntry *>(Mem_ZoneMalloc(static_cast<int>(sizeof(ListingEntry)) * (count + 1)));
    auto *names = static_cast<char *>(Mem_ZoneMalloc(static_cast<int>(bytes) + 1));
    rewinddir(d);
    int n = 0;
    std::size_t at = 0;
    while (const dirent *e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        const std::size_t len = std::strlen(e->d_name);
        if (n >= count || at + len + 1 > bytes)
            break;   // the folder grew meanwhile: its times have moved, so the next use reads it again
        std::memcpy(names + at, e->d_name, len + 1);
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat es;
            type = fstatat(dirfd(d), e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0 ? DT_UNKNOWN
                   : S_ISDIR(es.st_mode)                                   ? DT_DIR
                   : S_ISREG(es.st_mode)                                   ? DT_REG
                   : S_ISLNK(es.st_mode)                                   ? DT_LNK
                                                                           : DT_UNKNOWN;
        }
        entries[n].name = names + at;
        entries[n].kind = type == DT_DIR ? KIND_FOLDER : type == DT_REG ? KIND_FILE : type == DT_LNK ? KIND_LINK : KIND_OTHER;
        n++;
        at += len + 1;
    }
    closedir(d);
    std::sort(entries, entries + n,
              [](const ListingEntry &a, const ListingEntry &b) { return FS_ListingOrder(a.name, b.name) < 0; });
    Zv_strncpyz(l.path, dir, sizeof l.path);
    l.hash = FS_PathHash(dir);
    l.dev = st.st_dev;
    l.ino = st.st_ino;
    l.mtime = st.st_mtim;
    l.ctime = st.st_ctim;
    l.count = n;
    l.entries = entries;
    l.names = names;
    return true;
}

// The listing of folder dir, as the folder stands now; null when there is
// none (the cache is off, or the folder cannot be read or held).
const FolderListing *FS_ListingFor(const char *dir) {
    if (!fs_foldercache || fs_foldercache->value == 0.0f)
        return nullptr;
    struct stat st;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    const std::uint32_t hash = FS_PathHash(dir);
    FolderListing *slot = &fs_listings[0];
    for (FolderListing &l : fs_listings) {
        if (l.path[0] && l.hash == hash && !std::strcmp(l.path, dir)) {
            if (FS_SameStat(l, st)) {
                l.used = ++fs_listing_clock;
                return &l;
            }
            FS_DropListing(l);
            slot = &l;
            break;
        }
        if (!l.path[0] ? slot->path[0] != 0 : (slot->path[0] && l.used < slot->used))
            slot = &l;
    }
    // A folder that changed a moment ago is read as it is, without a listing.
    const long now = static_cast<long>(std::time(nullptr));
    if (st.st_mtim.tv_sec >= now - FS_LISTING_SETTLE && st.st_ctim.tv_sec >= now - FS_LISTING_SETTLE)
        return nullptr;
    if (slot->path[0])
        FS_DropListing(*slot);
    if (!FS_ReadListing(*slot, dir, st))
        return nullptr;
    slot->used = ++fs_listing_clock;
    return slot;
}

// Whether the entry is of the kind asked for, a folder or a regular file,
// as stat (through links) says.
bool FS_EntryIsKind(const ListingEntry &e, const char *dir, std::size_t dirlen, bool folder) {
    if (e.kind == KIND_FOLDER || e.kind == KIND_FILE)
        return (e.kind == KIND_FOLDER) == folder;
    if (e.kind != KIND_LINK)
        return false;
    char path[MAX_OSPATH];
    const std::size_t len = std::strlen(e.name);
    if (dirlen + 1 + len >= sizeof path)
        return false;
    std::memcpy(path, dir, dirlen);
    path[dirlen] = '/';
    std::memcpy(path + dirlen + 1, e.name, len + 1);
    struct stat st;
    return stat(path, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

// As the disk answers it: the entry of the listing named want (wantlen
// bytes) as written when it is of the kind asked for, else the lowest in
// byte order of those named so but for case.
bool FS_ListingFind(const FolderListing &l, const char *dir, const char *want, std::size_t wantlen, bool folder,
                    char *out, std::size_t outsize) {
    if (wantlen >= outsize || wantlen >= MAX_OSPATH)
        return false;
    char key[MAX_OSPATH];
    std::memcpy(key, want, wantlen);
    key[wantlen] = 0;
    // The first entry whose folded name is not below the folded key.
    const ListingEntry *lo = l.entries, *hi = l.entries + l.count;
    while (lo < hi) {
        const ListingEntry *mid = lo + (hi - lo) / 2;
        if (Zv_stricmp(mid->name, key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    const ListingEntry *end = lo;
    while (end < l.entries + l.count && !Zv_stricmp(end->name, key))
        end++;
    const std::size_t dirlen = std::strlen(dir);
    for (const ListingEntry *e = lo; e < end; e++) {
        if (!std::strcmp(e->name, key)) {
            if (FS_EntryIsKind(*e, dir, dirlen, folder)) {
                std::memcpy(out, key, wantlen + 1);
                return true;
            }
            break;
        }
    }
    for (const ListingEntry *e = lo; e < end; e++) {
        if (FS_EntryIsKind(*e, dir, dirlen, folder)) {
            std::memcpy(out, e->name, wantlen + 1);
            return true;
        }
    }
    return false;
}

// Game data made on a case-blind disk names its files in any case: the disk
// path of name inside folder whose components match the name's but for case.
// Each component is taken as written when the disk has it, else looked for
// by reading its folder. The folder is taken exactly as configured, and
// empty, "." and ".." components are never matched, so the path stays
// inside it. Only for names whose exact path failed: it reads folders.
bool FS_ResolveCaseBlind(const char *folder, const char *name, char *path, std::size_t size) {
    std::size_t used = std::strlen(folder);
    if (used >= size)
        return false;
    std::memcpy(path, folder, used + 1);
    for (const char *c = name;;) {
        const std::size_t len = std::strcspn(c, "/");
        if (!len || (len == 1 && c[0] == '.') || (len == 2 && c[0] == '.' && c[1] == '.'))
            return false;
        const bool last = !c[len];
        // The folder so far and the component, joined by '/', must fit whole.
        if (used + 1 + len >= size)
            return false;
        // The component as the folder's kept listing has it, or as the disk
        // has it written, else as reading the folder finds it.
        char entry[256];
        bool found;
        path[used] = 0;
        if (const FolderListing *listing = FS_ListingFor(path)) {
            found = FS_ListingFind(*listing, path, c, len, !last, entry, sizeof entry);
        } else {
            path[used] = '/';
            std::memcpy(path + used + 1, c, len);
            path[used + 1 + len] = 0;
            struct stat st;
            found = stat(path, &st) == 0 && (last ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode)) && len < sizeof entry;
            if (found) {
                std::memcpy(entry, c, len);
                entry[len] = 0;
            } else {
                path[used] = 0;
                found = FS_FindEntryCaseBlind(path, c, len, !last, entry, sizeof entry);
            }
        }
        if (!found)
            return false;
        path[used] = '/';
        std::memcpy(path + used + 1, entry, len + 1);
        used += 1 + len;
        if (last)
            return true;
        c += len + 1;
    }
}

// A game-relative name may not climb out of the search path's folders: no
// absolute path, no drive, no ".." component (either slash separates, as in
// the pack index). Names come from servers (maps, downloads) too.
bool FS_IsSafeRelativeName(const char *name) {
    if (name[0] == '/' || name[0] == '\\' || std::strchr(name, ':'))
        return false;
    for (const char *c = name; *c;) {
        const std::size_t len = std::strcspn(c, "/\\");
        if (len == 2 && c[0] == '.' && c[1] == '.')
            return false;
        c += len;
        if (*c)
            c++;
    }
    return true;
}

// A plain folder name: no path characters, no parent or hidden folder.
bool FS_IsGameFolderName(const char *name) {
    if (name[0] == '.' || std::strstr(name, ".."))
        return false;
    return !std::strpbrk(name, "/\\:");
}

Pack *FS_LoadPackFile(const char *path) {
    struct stat st;
    if (stat(path, &st) == 0 && st.st_size > MAX_PACK_SIZE) {
        Com_Printf("%s is larger than 2 GiB, not added\n", path);
        return nullptr;
    }
    auto *pack = static_cast<Pack *>(Mem_ZoneMalloc(sizeof(Pack)));
    Zv_strncpyz(pack->name, path, sizeof pack->name);
    pack->archive = unzOpenPack(path);
    if (!pack->archive) {
        Mem_Free(pack);
        Com_Error(ERR_FATAL, "%s is not a packfile", path);
    }
    Com_Printf("Added packfile %s (%i files)\n", path, unzGetNumEntries(pack->archive));
    return pack;
}

void FS_PushSearchPath(const char *name, Pack *pack) {
    auto *sp = static_cast<SearchPath *>(Mem_ZoneMalloc(sizeof(SearchPath)));
    Zv_strncpyz(sp->name, name, sizeof sp->name);
    sp->pack = pack;
    sp->next = fs_searchpaths;
    fs_searchpaths = sp;
}

// A game folder and its packs; the packs go in front of the folder, in
// name order (the folder listing has none of its own), so a later name wins.
void FS_AddGameDirectory(const char *dir) {
    char pattern[MAX_OSPATH];
    if (std::strlen(dir) >= sizeof gamedir_path || !FS_FormatPath(pattern, sizeof pattern, "%s/*.pk3", dir)) {
        Com_Printf("FS_AddGameDirectory: path too long: %s\n", dir);
        return;
    }
    Zv_strncpyz(gamedir_path, dir, sizeof gamedir_path);
    FS_PushSearchPath(dir, nullptr);

    int count = 0;
    char **list = FS_ListFiles(pattern, &count, 0, FIND_HIDDEN | FIND_SYSTEM | FIND_SUBDIR);
    if (!list)
        return;
    std::sort(list, list + count - 1, [](const char *a, const char *b) {
        const int blind = Zv_stricmp(a, b);
        return blind ? blind < 0 : std::strcmp(a, b) < 0;
    });
    for (int i = 0; i < count - 1; i++) {
        Pack *pack = FS_LoadPackFile(list[i]);
        if (pack)
            FS_PushSearchPath(list[i], pack);
    }
    FS_FreeFileList(list);
}

// "%s/%s" of a root and a folder name, as a game directory.
void FS_AddGameDirectoryUnder(const char *root, const char *dir) {
    char path[MAX_OSPATH];
    if (!FS_FormatPath(path, sizeof path, "%s/%s", root, dir)) {
        Com_Printf("FS_AddGameDirectory: path too long: %s/%s\n", root, dir);
        return;
    }
    FS_AddGameDirectory(path);
}

void FS_AddHomeAsGameDirectory(const char *dir) {
    const char *home = Sys_GetHomeDirectory();
    if (!home)
        return;
    char gdir[MAX_OSPATH];
    if (!FS_FormatPath(gdir, sizeof gdir, "%s/.corvan/%s/", home, dir)) {
        Com_Printf("FS_AddHomeAsGameDirectory: path too long: %s\n", home);
        return;
    }
    Com_Printf("using %s for writing\n", gdir);
    FS_CreatePath(gdir);
    gdir[std::strlen(gdir) - 1] = 0;
    Zv_strncpyz(gamedir_path, gdir, sizeof gamedir_path);
    FS_AddGameDirectory(gdir);
}

// Handles on a pack that is going away are closed first: they read through it.
void FS_ClosePackHandles(const Pack *pack) {
    for (FileHandle &fh : file_handles)
        if (fh.in_use && fh.pack == pack)
            FS_CloseHandle(&fh);
}

void FS_FreeSearchPath(SearchPath *sp) {
    if (sp->pack) {
        FS_ClosePackHandles(sp->pack);
        unzClosePack(sp->pack->archive);
        Mem_Free(sp->pack);
    }
    Mem_Free(sp);
}

// Reads a whole open file into buf; false on anything short of length good bytes.
bool FS_ReadWhole(FileHandle *fh, byte *buf, int length) {
    int total = 0;
    if (fh->zip_state) {
        while (total < length) {
            const int got = unzReadCurrentFileState(fh->zip_state, buf + total, length - total);
            if (got <= 0)
                break;
            total += got;
        }
        const int verdict = FS_CloseHandle(fh);
        return total == length && verdict == UNZ_OK;
    }
    while (total < length) {
        const std::size_t got = std::fread(buf + total, 1, static_cast<std::size_t>(length - total), fh->file);
        if (got == 0)
            break;
        total += static_cast<int>(got);
    }
    FS_CloseHandle(fh);
    return total == length;
}

const char *FS_BaseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Appends name with its NUL when it is shorter than the space left.
bool FS_AppendName(char **out, int *left, const char *name) {
    const int len = static_cast<int>(std::strlen(name));
    if (len >= *left)
        return false;
    std::memcpy(*out, name, static_cast<std::size_t>(len) + 1);
    *out += len + 1;
    *left -= len + 1;
    return true;
}

// Collects the pack entries under dir ending with extension, head first.
int FS_CollectPackNames(const char *dir, const char *extension, ZipListItem **items) {
    int count = 0;
    for (SearchPath *sp = fs_searchpaths; sp && count < MAX_PACK_LIST_NAMES; sp = sp->next) {
        if (!sp->pack)
            continue;
        const int added = unzListFiles(sp->pack->archive, dir, extension, items + count, MAX_PACK_LIST_NAMES - count);
        for (int i = count; i < count + added; i++)
            items[i]->searchpath = sp;
        count += added;
    }
    std::qsort(items, static_cast<std::size_t>(count), sizeof items[0], FS_SortCompare);
    return count;
}

void FS_FreeListItems(ZipListItem **items, int count) {
    for (int i = 0; i < count; i++) {
        Mem_Free(items[i]->name);
        Mem_Free(items[i]);
    }
}

}  // namespace

// ------------------------------------------------------------------ handles

int FS_FOpenFile(const char *name, int *handle) {
    *handle = 0;
    fs_file_from_pack = false;
    if (!name || !name[0])
        return -1;
    const std::size_t namelen = std::strlen(name);
    if (namelen >= MAX_OSPATH) {
        Com_Printf("FS_FOpenFile: refused a name of %i characters\n", static_cast<int>(namelen));
        return -1;
    }
    if (!FS_IsSafeRelativeName(name)) {
        Com_Printf("FS_FOpenFile: refused %s: not a game-relative name\n", name);
        return -1;
    }

    const int slot = FS_AllocHandle();
    FileHandle *fh = &file_handles[slot];
    // A name ending in '/' is a folder, in a pack as on disk.
    if (name[namelen - 1] != '/') {
        for (const SearchPath *sp = FS_SearchHead(); sp; sp = sp->next) {
            if (sp->pack) {
                ZipArchive *archive = sp->pack->archive;
                if (unzLocateFileHashed(archive, name, ZIP_CASE_BLIND) != UNZ_OK)
                    continue;
                ZipReadState *state = unzOpenCurrentFileState(archive);
                if (!state) {
                    Com_Printf("FS_FOpenFile: couldn't open %s in %s\n", name, sp->pack->name);
                    continue;
                }
                Com_DPrintf("PackFile: %s : %s\n", sp->pack->name, name);
                const std::int64_t size = state->uncompressed_size;
                if (size < 0)
                    Com_Error(ERR_FATAL, "Couldn't get size of %s in %s", name, sp->pack->name);
                if (size > MAX_FILE_LENGTH) {
                    Com_Printf("FS_FOpenFile: %s in %s is too large\n", name, sp->pack->name);
                    unzCloseCurrentFileState(state);
                    continue;
                }
                fs_file_from_pack = true;
                fh->zip_state = state;
                fh->pack = sp->pack;
                *handle = slot + 1;
                return static_cast<int>(size);
            }
            char path[MAX_OSPATH];
            if (!FS_FormatPath(path, sizeof path, "%s/%s", sp->name, name))
                continue;
            long length = 0;
            bool isFile = false;
            std::FILE *f = FS_OpenRegular(path, &length, &isFile);
            // A file of the exact name that could not be opened is not
            // passed over for another one differing only in case.
            if (!f && !isFile && FS_ResolveCaseBlind(sp->name, name, path, sizeof path))
                f = FS_OpenRegular(path, &length, &isFile);
            if (!f)
                continue;
            Com_DPrintf("FindFile: %s\n", path);
            fh->file = f;
            *handle = slot + 1;
            return static_cast<int>(length);
        }
    }
    Com_DPrintf("FindFile: can't find %s\n", name);
    fh->in_use = false;
    return -1;
}

int FS_Read(void *buffer, int length, int handle) {
    FileHandle *fh = FS_HandleFor(handle);
    if (!fh) {
        Com_Printf("FS_Read: bad file handle %i\n", handle);
        if (buffer && length > 0)
            std::memset(buffer, 0, static_cast<std::size_t>(length));
        return -1;
    }
    if (length <= 0)
        return 0;
    auto *buf = static_cast<byte *>(buffer);

    if (fh->zip_state) {
        int total = 0;
        int got = 0;
        while (total < length) {
            got = unzReadCurrentFileState(fh->zip_state, buf + total, length - total);
            if (got <= 0)
                break;
            total += got;
        }
        if (total == length && got >= 0)
            return length;
        // What was not read is zeroed, never left as it was.
        std::memset(buf + total, 0, static_cast<std::size_t>(length - total));
        if (got == UNZ_CRCERROR)
            Com_Printf("FS_Read: bad CRC in %s\n", fh->pack->name);
        else if (got < 0)
            Com_Printf("FS_ReadFromFile: %i bytes read\n", got);
        else
            Com_Printf("FS_Read: short read in %s (%i of %i bytes)\n", fh->pack->name, total, length);
        return -1;
    }

    int total = 0;
    bool tried = false;
    while (total < length) {
        const int block = std::min(length - total, DISK_READ_BLOCK);
        const std::size_t got = std::fread(buf + total, 1, static_cast<std::size_t>(block), fh->file);
        if (got == 0) {
            if (std::ferror(fh->file))
                Com_Error(ERR_FATAL, "FS_Read: -1 bytes read");
            if (tried)
                Com_Error(ERR_FATAL, "FS_Read: 0 bytes read");
            tried = true;
            continue;
        }
        total += static_cast<int>(got);
    }
    return length;
}

void FS_FCloseFile(int handle) {
    FileHandle *fh = FS_HandleFor(handle);
    if (fh)
        FS_CloseHandle(fh);
}

// ------------------------------------------------------------- whole files

int FS_LoadFile(const char *path, void **buffer) {
    if (buffer)
        *buffer = nullptr;
    int handle = 0;
    const int length = FS_FOpenFile(path, &handle);
    if (!handle)
        return -1;
    if (!buffer) {
        FS_FCloseFile(handle);
        return length;
    }
    auto *buf = static_cast<byte *>(Mem_ZoneMalloc(length + 1));
    if (!FS_ReadWhole(&file_handles[handle - 1], buf, length)) {
        Com_Printf("FS_LoadFile: couldn't read %s\n", path);
        Mem_Free(buf);
        return -1;
    }
    buf[length] = 0;
    *buffer = buf;
    return length;
}

void FS_FreeFile(void *buffer) {
    if (buffer)
        Mem_Free(buffer);
}

int FS_FileExists(const char *name) {
    if (!name || !name[0] || std::strlen(name) >= MAX_OSPATH || name[std::strlen(name) - 1] == '/' ||
        !FS_IsSafeRelativeName(name))
        return 0;
    for (const SearchPath *sp = FS_SearchHead(); sp; sp = sp->next) {
        if (sp->pack) {
            if (unzFileExists(sp->pack->archive, name, ZIP_CASE_BLIND))
                return 1;
            continue;
        }
        char path[MAX_OSPATH];
        if (!FS_FormatPath(path, sizeof path, "%s/%s", sp->name, name))
            continue;
        if (FS_IsRegularFile(path) || FS_ResolveCaseBlind(sp->name, name, path, sizeof path))
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- folders

void FS_CreatePath(const char *path) {
    char buf[MAX_OSPATH];
    if (!FS_FormatPath(buf, sizeof buf, "%s", path)) {
        Com_Printf("FS_CreatePath: path too long\n");
        return;
    }
    for (char *ofs = buf + 1; *ofs; ofs++) {
        if (*ofs == '/') {
            *ofs = 0;
            Sys_Mkdir(buf);
            *ofs = '/';
        }
    }
}

const char *FS_Gamedir() { return gamedir_path[0] ? gamedir_path : BASEDIRNAME; }

bool FS_SetGamedir(const char *name) {
    if (!name)
        name = "";
    if (!FS_IsGameFolderName(name)) {
        Com_Printf("Gamedir should be a single filename, not a path\n");
        return false;
    }
    // name may be the fs_game string, which the sets below replace.
    char dir[MAX_OSPATH];
    char newpath[MAX_OSPATH];
    if (!FS_FormatPath(dir, sizeof dir, "%s", name) ||
        !FS_FormatPath(newpath, sizeof newpath, "%s/%s", FS_BasePath(), dir[0] ? dir : BASEDIRNAME)) {
        Com_Printf("FS_SetGamedir: path too long\n");
        return false;
    }

    while (fs_searchpaths && fs_searchpaths != base_searchpaths) {
        SearchPath *sp = fs_searchpaths;
        fs_searchpaths = sp->next;
        FS_FreeSearchPath(sp);
    }

    const Cvar *dedicated = Cvar_FindVar("dedicated");
    if (dedicated && dedicated->value == 0)
        Cbuf_AddText("vid_restart\nin_restart\n");

    Zv_strncpyz(gamedir_path, newpath, sizeof gamedir_path);

    if (!dir[0] || !std::strcmp(dir, BASEDIRNAME)) {
        Cvar_FullSet("fs_gamedir", "", CVAR_SERVERINFO | CVAR_NOSET);
        Cvar_FullSet("fs_game", "", CVAR_SERVERINFO | CVAR_LATCH);
        return true;
    }
    Cvar_FullSet("fs_gamedir", dir, CVAR_SERVERINFO | CVAR_NOSET);
    if (fs_cdpath && fs_cdpath->string[0])
        FS_AddGameDirectoryUnder(fs_cdpath->string, dir);
    FS_AddGameDirectoryUnder(FS_BasePath(), dir);
    FS_AddHomeAsGameDirectory(dir);
    return true;
}

void FS_ExecAutoexec() {
    const char *dir = Cvar_VariableString("fs_gamedir");
    if (!dir[0])
        dir = BASEDIRNAME;
    char name[MAX_OSPATH];
    if (!FS_FormatPath(name, sizeof name, "%s/%s/autoexec.cfg", FS_BasePath(), dir)) {
        Com_Printf("FS_ExecAutoexec: path too long\n");
        return;
    }
    if (Sys_BeginFind(name, 0, FIND_HIDDEN | FIND_SYSTEM | FIND_SUBDIR))
        Cbuf_AddText("exec autoexec.cfg\n");
    Sys_FindClose();
}

const char *FS_NextPath(const char *prevpath) {
    if (!prevpath)
        return gamedir_path;
    const char *prev = gamedir_path;
    for (const SearchPath *sp = fs_searchpaths; sp; sp = sp->next) {
        if (sp->pack)
            continue;
        if (prevpath == prev)
            return sp->name;
        prev = sp->name;
    }
    return nullptr;
}

// ---------------------------------------------------------------- listings

char **FS_ListFiles(const char *pattern, int *count, unsigned musthave, unsigned canthave) {
    *count = 0;
    // "." and ".." end with '.' (the search never hands out a cut path).
    auto listable = [](const char *s) {
        const std::size_t len = std::strlen(s);
        return len > 0 && s[len - 1] != '.';
    };
    int found = 0;
    for (const char *s = Sys_BeginFind(pattern, musthave, canthave); s; s = Sys_FindNext(musthave, canthave))
        if (listable(s))
            found++;
    Sys_FindClose();
    if (!found)
        return nullptr;

    auto **list = static_cast<char **>(Mem_ZoneMalloc(static_cast<int>(sizeof(char *)) * (found + 1)));
    int n = 0;
    for (const char *s = Sys_BeginFind(pattern, musthave, canthave); s && n < found; s = Sys_FindNext(musthave, canthave))
        if (listable(s))
            list[n++] = ZoneCopyString(s);
    Sys_FindClose();
    if (!n) {
        Mem_Free(list);
        return nullptr;
    }
    list[n] = nullptr;
    *count = n + 1;
    return list;
}

void FS_FreeFileList(char **list) {
    if (!list)
        return;
    for (char **s = list; *s; s++)
        Mem_Free(*s);
    Mem_Free(list);
}

int FS_SortCompare(const void *a, const void *b) {
    const auto *x = *static_cast<const ZipListItem *const *>(a);
    const auto *y = *static_cast<const ZipListItem *const *>(b);
    return Zv_stricmp(x->name, y->name);
}

int FS_GetFileList(const char *dir, const char *extension, char *buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    ZipListItem *items[MAX_PACK_LIST_NAMES];
    const int count = FS_CollectPackNames(dir, extension, items);

    std::memset(buffer, 0, static_cast<std::size_t>(size));
    char *out = buffer;
    int left = size;
    int written = 0;
    for (int i = 0; i < count && FS_AppendName(&out, &left, items[i]->name); i++)
        written++;
    FS_FreeListItems(items, count);

    char pattern[MAX_OSPATH];
    if (!FS_FormatPath(pattern, sizeof pattern, "%s/%s/%s/*%s", FS_BasePath(), BASEDIRNAME, dir, extension))
        return written;
    int listed = 0;
    char **list = FS_ListFiles(pattern, &listed, 0, 0);
    for (int i = 0; i < listed - 1 && FS_AppendName(&out, &left, FS_BaseName(list[i])); i++)
        written++;
    FS_FreeFileList(list);
    return written;
}

int FS_GetFileListDebug(const char *dir, const char *extension, char *buffer, int size, char *packbuffer, int packsize) {
    if (!buffer || size <= 0 || !packbuffer || packsize <= 0)
        return 0;
    ZipListItem *items[MAX_PACK_LIST_NAMES];
    const int count = FS_CollectPackNames(dir, extension, items);
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    std::memset(packbuffer, 0, static_cast<std::size_t>(packsize));
    char *out = buffer;
    char *packout = packbuffer;
    int left = size;
    int packleft = packsize;
    int written = 0;
    for (int i = 0; i < count; i++) {
        const auto *sp = static_cast<const SearchPath *>(items[i]->searchpath);
        if (static_cast<int>(std::strlen(items[i]->name)) >= left ||
            static_cast<int>(std::strlen(sp->name)) >= packleft)
            break;
        FS_AppendName(&out, &left, items[i]->name);
        FS_AppendName(&packout, &packleft, sp->name);
        Com_Printf("aa %s  %s\n", items[i]->name, sp->name);
        written++;
    }
    FS_FreeListItems(items, count);
    return written;
}

// ------------------------------------------------------------------ start-up

void FS_InitFilesystem() {
    Cmd_AddCommand("fs_path", FS_Path_f);
    Cmd_AddCommand("fs_dir", FS_Dir_f);

    fs_basepath = Cvar_Get("fs_basepath", ".", CVAR_NOSET);
    Cvar_Get("fs_basedir", BASEDIRNAME, CVAR_NOSET);
    fs_cdpath = Cvar_Get("fs_cdpath", "", CVAR_NOSET);
    fs_foldercache = Cvar_Get("fs_foldercache", "1", 0);

    char base[MAX_OSPATH];
    if (!FS_FormatPath(base, sizeof base, "%s/%s", fs_basepath->string, BASEDIRNAME))
        Com_Error(ERR_FATAL, "FS_InitFilesystem: fs_basepath is too long");
    if (fs_cdpath->string[0])
        FS_AddGameDirectoryUnder(fs_cdpath->string, BASEDIRNAME);
    FS_AddGameDirectory(base);
    FS_AddHomeAsGameDirectory(BASEDIRNAME);
    base_searchpaths = fs_searchpaths;

    const Cvar *game = Cvar_Get("fs_game", BASEDIRNAME, CVAR_SERVERINFO | CVAR_LATCH);
    // A refused name (say from the command line) leaves the base game.
    if (game->string[0] && !FS_SetGamedir(game->string))
        FS_SetGamedir(BASEDIRNAME);
}

// ---------------------------------------------------------------- commands

void FS_Path_f() {
    Com_Printf("Current search path:\n");
    for (const SearchPath *sp = fs_searchpaths; sp; sp = sp->next) {
        if (sp == base_searchpaths)
            Com_Printf("----------\n");
        if (sp->pack)
            Com_Printf("%s (%i files)\n", sp->name, unzGetNumEntries(sp->pack->archive));
        else
            Com_Printf("%s\n", sp->name);
    }
}

void FS_Dir_f() {
    const char *wildcard = Cmd_Argc() != 1 ? Cmd_Argv(1) : "*.*";
    for (const char *path = FS_NextPath(nullptr); path; path = FS_NextPath(path)) {
        char findname[MAX_OSPATH];
        if (!FS_FormatPath(findname, sizeof findname, "%s/%s", path, wildcard)) {
            Com_Printf("fs_dir: path too long\n");
            continue;
        }
        for (char *c = findname; *c; c++)
            if (*c == '\\')
                *c = '/';
        Com_Printf("Directory of %s\n", findname);
        Com_Printf("----\n");
        int count = 0;
        char **list = FS_ListFiles(findname, &count, 0, 0);
        for (int i = 0; i < count - 1; i++)
            Com_Printf("%s\n", FS_BaseName(list[i]));
        FS_FreeFileList(list);
        Com_Printf("\n");
    }
}

bool FS_IsGameRelativeName(const char *name) { return name && FS_IsSafeRelativeName(name); }
