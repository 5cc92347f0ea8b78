// Zip packs: our own name index over minizip's reader.
//
// minizip reads the zip format, the central directory and the entries; we
// keep beside each open archive a hash index of its entry names, so lookups,
// existence tests and listings never walk the central directory. minizip
// keeps one current entry per open unzFile, so every open entry gets a read
// state with an unzFile of its own, positioned from the index; all of them
// share the archive's one file descriptor.
#pragma once

#include <cstdint>

#include <minizip/unzip.h>

constexpr int ZIP_HASH_SIZE = 128;
constexpr int ZIP_MAX_NAME = 256;      // names of up to 255 characters are indexed
constexpr int ZIP_SPARE_READERS = 8;   // idle readers kept per archive for the next open

// One named entry of an archive.
struct ZipIndexEntry {
    std::uint32_t central_offset;  // its record in the central directory
    std::uint32_t hash;            // the whole name hash; the bucket is its low bits
    ZipIndexEntry *next;           // next record in the same bucket
    char *name;                    // the whole name, NUL-terminated (same block as the record)
};

constexpr int ZIP_WINDOW_SIZE = 2048;

// The pack file as every reader of the archive sees it. minizip reads its
// headers a few bytes at a time; one window of the file, shared by all the
// archive's readers, serves those reads (a lookup and the open that follows
// read the same central record).
struct ZipSource {
    int fd;
    std::int64_t size;
    std::int64_t window_start;
    int window_length;
    unsigned char window[ZIP_WINDOW_SIZE];
};

struct ZipArchive {
    unzFile uf;                         // builds the index and answers lookups
    ZipSource source;
    char current_name[ZIP_MAX_NAME];    // name made current by the last lookup; empty after opening
    ZipIndexEntry *current;             // that entry, or null
    int entry_count;
    ZipIndexEntry *buckets[ZIP_HASH_SIZE];
    unzFile spare[ZIP_SPARE_READERS];   // idle readers
    int spare_count;
    int open_states;                    // read states not yet closed
};

// The read state of one open entry: a reader of its own.
struct ZipReadState {
    ZipArchive *archive;
    unzFile uf;
    std::uint32_t central_offset;
    std::int64_t uncompressed_size;  // the entry's size, or -1 when minizip could not tell
    bool entry_open;                 // minizip's current file is open on uf
    int result;        // UNZ_OK, or the first failure (a bad CRC is UNZ_CRCERROR)
};

// One listed name (unzListFiles); both the item and the name are freed by the caller.
struct ZipListItem {
    char *name;
    void *searchpath;  // left null
};

// Opens a pack and builds its index; null when it is not a zip archive we
// can read (or larger than 2 GiB).
ZipArchive *unzOpenPack(const char *path);
// Closes the archive and frees its index. Every read state must be closed first.
void unzClosePack(ZipArchive *archive);

int unzBuildNameIndex(ZipArchive *archive);
int unzHashName(const char *name);
// 0 when the named entry is now current; UNZ_END_OF_LIST_OF_FILE (-100) when
// there is no such entry; UNZ_PARAMERROR (-102) for a null archive or a name
// of 256 characters or more.
int unzLocateFileHashed(ZipArchive *archive, const char *name, int case_sensitivity);
int unzFileExists(const ZipArchive *archive, const char *name, int case_sensitivity);
int unzGetNumEntries(const ZipArchive *archive);
int unzListFiles(const ZipArchive *archive, const char *dir, const char *extension, ZipListItem **items, int max);

// Opens the current entry (after unzLocateFileHashed) with a read state of
// its own; null when the entry cannot be opened.
ZipReadState *unzOpenCurrentFileState(ZipArchive *archive);
// Reads up to length bytes: the count read, 0 at the end, or a negative
// minizip error. Reading the entry's last byte checks its CRC; a mismatch
// returns UNZ_CRCERROR, and data that ends before the declared size
// UNZ_BADZIPFILE. A failure sticks: later reads return it again.
int unzReadCurrentFileState(ZipReadState *state, void *buffer, int length);
// Closes and frees the state: UNZ_OK, or the state's failure (a bad CRC is
// UNZ_CRCERROR once the whole entry was read).
int unzCloseCurrentFileState(ZipReadState *state);
