// File system: a search path of game folders and the zip packs in them.
#pragma once

constexpr int MAX_FILE_HANDLES = 1024;
constexpr int MAX_PACK_LIST_NAMES = 1024;  // pack names FS_GetFileList collects

// Set by every FS_FOpenFile to whether the file came from a pack.
extern bool fs_file_from_pack;

void FS_InitFilesystem();

// Length and a handle (slot + 1), or -1 and handle 0 when not found.
int FS_FOpenFile(const char *name, int *handle);
// Reads length bytes: returns length, or -1 when the handle is bad or closed
// or the data could not be read in full (what was not read is zeroed).
int FS_Read(void *buffer, int length, int handle);
// A handle that is not open is ignored.
void FS_FCloseFile(int handle);

// Length, or -1 when the file is missing or unreadable (*buffer is then
// null). With a buffer it allocates length + 1 bytes in the zone pool and
// ends the data with a NUL; with a null buffer only the length is returned.
int FS_LoadFile(const char *path, void **buffer);
void FS_FreeFile(void *buffer);
int FS_FileExists(const char *name);
// Whether the file system would open the name: no absolute path, drive,
// colon or ".." component. For names read from data, checked before use.
bool FS_IsGameRelativeName(const char *name);

// Creates every folder before the last '/' of path.
void FS_CreatePath(const char *path);
// The folder to write into.
const char *FS_Gamedir();
// Switches the game (mod) folder; false when the name was refused.
bool FS_SetGamedir(const char *name);
// Queues "exec autoexec.cfg" when the game folder under fs_basepath holds one.
void FS_ExecAutoexec();

// Names (without dir) of pack entries in dir ending with extension, sorted,
// then the matching files on disk, as consecutive NUL-terminated strings.
int FS_GetFileList(const char *dir, const char *extension, char *buffer, int size);
int FS_GetFileListDebug(const char *dir, const char *extension, char *buffer, int size, char *packbuffer, int packsize);
// The folders of the search path: null gives the write folder, then each
// folder entry in search order, then null.
const char *FS_NextPath(const char *prevpath);
// Disk files matching a wildcard pattern as full paths in their real case,
// null-ended; *count is the number of names plus one. Null when none.
char **FS_ListFiles(const char *pattern, int *count, unsigned musthave, unsigned canthave);
void FS_FreeFileList(char **list);
// qsort comparison of two ZipListItem pointers by name, ignoring case.
int FS_SortCompare(const void *a, const void *b);

void FS_Path_f();
void FS_Dir_f();
