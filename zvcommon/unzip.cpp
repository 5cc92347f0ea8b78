// Zip packs: the entry-name index and the per-entry read states over
// minizip. Every unzFile of an archive reads through the callbacks below,
// which share the archive's one descriptor through pread, so any number of
// entries can be open at once without one descriptor each.

#include "zvcommon/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <minizip/ioapi.h>

#include "zvcommon/common.h"
#include "zvcommon/mem.h"

namespace {

// Opens a zip pack, indexes its names in hash buckets and hands out independent read states for
// single entries. unzOpenPack fills the shared source, opens the main minizip reader over it and
// walks the central directory once. A lookup then positions that main reader and records the
// current entry. Opening that entry takes a spare or new reader, seeks it to the recorded offset
// and leaves the main reader where it was. Reads go through minizip into the stream callbacks,
// which share one window without locking, so the readers of an archive must not run concurrently.
// Closing a state returns its reader to the spares, and this must happen before the pack is
// closed.
constexpr std::int64_t ZIP_MAX_PACK_SIZE = 0x7fffffff;  // offsets stay within 32 bits

// One reader's position in the pack.
struct ZipStream {
    // Borrowed from the archive, which must outlive the stream.
    ZipSource *source;
    std::int64_t pos;
    // Set when pread fails, not at the end of the file, so that ZipStreamError can tell a short
    // read from a broken one.
    bool error;
};

// A signal that interrupts the call is retried. The count may still be shorter than length, so
// callers have to cope with partial reads.
std::int64_t ZipPread(int fd, void *buffer, std::int64_t length, std::int64_t offset) {
    for (;;) {
        const ssize_t got = pread(fd, buffer, static_cast<std::size_t>(length), static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

voidpf ZipStreamOpen(voidpf opaque, const void *, int mode) {
    if (mode & ZLIB_FILEFUNC_MODE_WRITE)
        return nullptr;
    // Neither pos nor error is set here: starting at offset 0 without an error relies on the zone
    // block arriving zero-filled.
    auto *s = static_cast<ZipStream *>(Mem_ZoneMalloc(sizeof(ZipStream)));
    s->source = static_cast<ZipSource *>(opaque);
    return s;
}

uLong ZipStreamRead(voidpf, voidpf stream, void *buf, uLong size) {
    auto *s = static_cast<ZipStream *>(stream);
    ZipSource *src = s->source;
    auto *out = static_cast<byte *>(buf);
    const std::int64_t total = static_cast<std::int64_t>(size);
    std::int64_t done = 0;
    while (done < total) {
        const std::int64_t want = total - done;
        // Serves what the window holds, then loops for the rest. With window_start 4096,
        // window_length 2048 and pos 5000, at is 904 and up to 1144 bytes can be copied. An empty
        // window never matches, because its length is 0.
        if (s->pos >= src->window_start && s->pos < src->window_start + src->window_length) {
            const std::int64_t at = s->pos - src->window_start;
            std::int64_t n = src->window_length - at;
            if (n > want)
                n = want;
            std::memcpy(out + done, src->window + at, static_cast<std::size_t>(n));
            done += n;
            s->pos += n;
            continue;
        }
        // A seek may have left pos beyond the end; that gives a short count and no error.
        if (s->pos >= src->size)
            break;
        // Entry data comes in large reads: straight into the caller's buffer.
        if (want >= ZIP_WINDOW_SIZE) {
            // The window is left untouched here, so headers cached in it stay usable by the other
            // readers.
            const std::int64_t got = ZipPread(src->fd, out + done, want, s->pos);
            if (got <= 0) {
                s->error = got < 0;
                break;
            }
            done += got;
            s->pos += got;
            continue;
        }
        const std::int64_t got = ZipPread(src->fd, src->window, ZIP_WINDOW_SIZE, s->pos);
        if (got <= 0) {
            // The failed read was aimed at the window buffer, so its old contents can no longer be
            // relied on; a zero length stops any reader from matching it.
            src->window_length = 0;
            s->error = got < 0;
            break;
        }
        // The window starts exactly at pos, so the next pass of the loop is sure to copy at least
        // one byte.
        src->window_start = s->pos;
        src->window_length = static_cast<int>(got);
    }
    return static_cast<uLong>(done);
}

uLong ZipStreamWrite(voidpf, voidpf, const void *, uLong) { return 0; }

ZPOS64_T ZipStreamTell(voidpf, voidpf stream) {
    return static_cast<ZPOS64_T>(static_cast<ZipStream *>(stream)->pos);
}

long ZipStreamSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto *s = static_cast<ZipStream *>(stream);
    // The offset is unsigned, so a negative distance arrives as a huge value and is refused here;
    // seeks relative to the position or the end only go forward.
    if (offset > static_cast<ZPOS64_T>(ZIP_MAX_PACK_SIZE))
        return -1;
    const auto off = static_cast<std::int64_t>(offset);
    std::int64_t pos;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: pos = off; break;
    case ZLIB_FILEFUNC_SEEK_CUR: pos = s->pos + off; break;
    case ZLIB_FILEFUNC_SEEK_END: pos = s->source->size + off; break;
    default: return -1;
    }
    if (pos < 0)
        return -1;
    s->pos = pos;
    return 0;
}

int ZipStreamClose(voidpf, voidpf stream) {
    // Only the stream is freed. The descriptor belongs to the archive and other readers may still
    // be using it, so unzClosePack closes it.
    Mem_Free(stream);
    return 0;
}

int ZipStreamError(voidpf, voidpf stream) { return static_cast<ZipStream *>(stream)->error ? -1 : 0; }

// Each reader gets its own ZipStream, but opaque points them all at the same source inside the
// archive block, so that block must not move while readers exist. The name "pack" is ignored by
// ZipStreamOpen. minizip reads the end of the central directory during this call, which is the
// work a spare reader saves.
unzFile ZipOpenReader(ZipArchive *archive) {
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = ZipStreamOpen;
    funcs.zread_file = ZipStreamRead;
    funcs.zwrite_file = ZipStreamWrite;
    funcs.ztell64_file = ZipStreamTell;
    funcs.zseek64_file = ZipStreamSeek;
    funcs.zclose_file = ZipStreamClose;
    funcs.zerror_file = ZipStreamError;
    funcs.opaque = &archive->source;
    return unzOpen2_64("pack", &funcs);
}

// An idle reader is kept for the next open unless it failed.
void ZipReleaseReader(ZipArchive *archive, unzFile reader, bool healthy) {
    if (healthy && archive->spare_count < ZIP_SPARE_READERS) {
        archive->spare[archive->spare_count++] = reader;
        return;
    }
    unzClose(reader);
}

void ZipFreeIndex(ZipArchive *archive) {
    // head is a reference to the bucket slot, so the walk leaves the slot itself null. The name
    // shares its entry's block and needs no free of its own.
    for (ZipIndexEntry *&head : archive->buckets) {
        while (head) {
            ZipIndexEntry *next = head->next;
            Mem_Free(head);
            head = next;
        }
    }
    archive->entry_count = 0;
    // The current entry was one of the blocks just freed, so it must be forgotten together with
    // its name.
    archive->current = nullptr;
    archive->current_name[0] = 0;
}

// The name hash before it is cut to a bucket; names equal without regard
// to ASCII case hash alike.
std::uint32_t ZipFullHash(const char *name) {
    std::uint32_t hash = 0;
    for (const char *c = name; *c; c++) {
        // The signed type makes bytes from 0x80 up sign-extend the same way whether or not plain
        // char is signed.
        auto ch = static_cast<signed char>(*c);
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<signed char>(ch - 'A' + 'a');
        // Wraps modulo 2^32. For "Ab" the steps are 97, then 97 * 37 + 98 = 3687, which falls in
        // bucket 3687 & 127 = 103.
        hash = hash * 37u + static_cast<std::uint32_t>(static_cast<std::int32_t>(ch));
    }
    return hash;
}

// length must be at least suffix_length, or the subtraction wraps; unzListFiles checks this before
// calling.
bool ZipEndsWith(const char *name, std::size_t length, const char *suffix, std::size_t suffix_length) {
    return Zv_stricmp(name + length - suffix_length, suffix) == 0;
}

}  // namespace

ZipArchive *unzOpenPack(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > ZIP_MAX_PACK_SIZE) {
        close(fd);
        return nullptr;
    }
    auto *archive = static_cast<ZipArchive *>(Mem_ZoneMalloc(sizeof(ZipArchive)));
    // The source has to be filled in before ZipOpenReader, because minizip reads through it while
    // opening.
    archive->source.fd = fd;
    archive->source.size = st.st_size;
    archive->uf = ZipOpenReader(archive);
    if (!archive->uf) {
        close(fd);
        Mem_Free(archive);
        return nullptr;
    }
    unzBuildNameIndex(archive);
    return archive;
}

void unzClosePack(ZipArchive *archive) {
    if (!archive)
        return;
    // A state still open would read through a closed descriptor.
    if (archive->open_states)
        Com_Error(ERR_FATAL, "unzClosePack: %i entries still open", archive->open_states);
    ZipFreeIndex(archive);
    for (int i = 0; i < archive->spare_count; i++)
        unzClose(archive->spare[i]);
    unzClose(archive->uf);
    close(archive->source.fd);
    Mem_Free(archive);
}

// The mask keeps the low 7 bits, which works as a modulo only while ZIP_HASH_SIZE is a power of
// two.
int unzHashName(const char *name) { return static_cast<int>(ZipFullHash(name) & (ZIP_HASH_SIZE - 1)); }

int unzBuildNameIndex(ZipArchive *archive) {
    ZipFreeIndex(archive);
    if (unzGoToFirstFile(archive->uf) != UNZ_OK)
        return 0;
    int count = 0;
    // A continue in this loop still evaluates the condition at the bottom, so skipping an entry
    // also advances to the next one.
    do {
        unz_file_info64 info;
        char name[ZIP_MAX_NAME];
        if (unzGetCurrentFileInfo64(archive->uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        // A longer name (or one with a NUL inside) would be indexed as
        // another name: such an entry cannot be named, so it is left out.
        // (minizip does not terminate a name that fills the buffer.)
        if (info.size_filename == 0)
            continue;
        const std::size_t length = info.size_filename < ZIP_MAX_NAME ? std::strlen(name) : 0;
        if (length != info.size_filename) {
            Com_DPrintf("unzBuildNameIndex: skipped an entry name of %lu bytes\n", info.size_filename);
            continue;
        }
        // This is the position of the central directory record, not of the data; unzSetOffset64
        // takes it back to reselect the entry.
        const ZPOS64_T offset = unzGetOffset64(archive->uf);
        if (offset > ZIP_MAX_PACK_SIZE)
            continue;
        // One block holds the record, the name right behind it and the terminator.
        auto *entry = static_cast<ZipIndexEntry *>(Mem_ZoneMalloc(static_cast<int>(sizeof(ZipIndexEntry) + length + 1)));
        entry->name = reinterpret_cast<char *>(entry + 1);
        std::memcpy(entry->name, name, length + 1);
        entry->central_offset = static_cast<std::uint32_t>(offset);
        entry->hash = ZipFullHash(entry->name);
        const int bucket = static_cast<int>(entry->hash & (ZIP_HASH_SIZE - 1));
        // Entries are put at the head of the bucket, so of two entries with the same name the
        // later one in the directory is found first.
        entry->next = archive->buckets[bucket];
        archive->buckets[bucket] = entry;
        count++;
    } while (unzGoToNextFile(archive->uf) == UNZ_OK);
    archive->entry_count = count;
    return count;
}

// On failure the previously current entry stays current where possible. Callers must check the
// result, since unzOpenCurrentFileState would otherwise open that earlier entry.
int unzLocateFileHashed(ZipArchive *archive, const char *name, int case_sensitivity) {
    if (!archive || !name || std::strlen(name) >= ZIP_MAX_NAME)
        return UNZ_PARAMERROR;
    if (archive->current && archive->current_name[0] &&
        unzStringFileNameCompare(archive->current_name, name, case_sensitivity) == 0)
        return UNZ_OK;

    ZipIndexEntry *remembered = archive->current;
    const std::uint32_t hash = ZipFullHash(name);
    for (ZipIndexEntry *entry = archive->buckets[hash & (ZIP_HASH_SIZE - 1)]; entry; entry = entry->next) {
        // Names that compare equal in any case hash alike, so the whole
        // hash rules out most of the bucket without a comparison.
        if (entry->hash != hash || unzStringFileNameCompare(entry->name, name, case_sensitivity) != 0)
            continue;
        if (unzSetOffset64(archive->uf, entry->central_offset) == UNZ_OK) {
            archive->current = entry;
            Zv_strncpyz(archive->current_name, entry->name, sizeof archive->current_name);
            return UNZ_OK;
        }
        // This entry's record no longer reads; the rest of the pack still does.
        archive->current = nullptr;
        archive->current_name[0] = 0;
        break;
    }
    // A name that was simply absent leaves current equal to remembered and the reader unmoved, so
    // nothing is done. Only after a failed seek is the main reader put back on the earlier entry;
    // if that fails too, no entry is current.
    if (remembered && archive->current != remembered) {
        if (unzSetOffset64(archive->uf, remembered->central_offset) == UNZ_OK) {
            archive->current = remembered;
            Zv_strncpyz(archive->current_name, remembered->name, sizeof archive->current_name);
        }
    }
    return UNZ_END_OF_LIST_OF_FILE;
}

// Consults only the index, so the current entry and the main reader's position are unchanged.
int unzFileExists(const ZipArchive *archive, const char *name, int case_sensitivity) {
    if (!archive || !name || std::strlen(name) >= ZIP_MAX_NAME)
        return 0;
    const std::uint32_t hash = ZipFullHash(name);
    for (const ZipIndexEntry *entry = archive->buckets[hash & (ZIP_HASH_SIZE - 1)]; entry; entry = entry->next)
        if (entry->hash == hash && unzStringFileNameCompare(entry->name, name, case_sensitivity) == 0)
            return 1;
    return 0;
}

int unzGetNumEntries(const ZipArchive *archive) { return archive ? archive->entry_count : 0; }

// Results come in bucket order, unsorted. An empty dir covers the whole pack; otherwise the
// directory and its slash are cut off and deeper levels are kept: with "maps" and ".bsp",
// "maps/sub/b.bsp" is listed as "sub/b.bsp".
int unzListFiles(const ZipArchive *archive, const char *dir, const char *extension, ZipListItem **items, int max) {
    if (!archive || max <= 0)
        return 0;
    const std::size_t n = std::strlen(dir);
    const std::size_t e = std::strlen(extension);
    int count = 0;
    for (const ZipIndexEntry *head : archive->buckets) {
        for (const ZipIndexEntry *entry = head; entry; entry = entry->next) {
            const std::size_t a = std::strlen(entry->name);
            // The length test comes first so that name[n] is inside the string and the extension
            // cannot overlap the directory part.
            if (n && (a <= n + e || Zv_strnicmp(entry->name, dir, n) != 0 || entry->name[n] != '/'))
                continue;
            if (a <= e || !ZipEndsWith(entry->name, a, extension, e))
                continue;
            auto *item = static_cast<ZipListItem *>(Mem_ZoneMalloc(sizeof(ZipListItem)));
            item->name = ZoneCopyString(entry->name + (n ? n + 1 : 0));
            items[count++] = item;
            if (count == max)
                return count;
        }
    }
    return count;
}

ZipReadState *unzOpenCurrentFileState(ZipArchive *archive) {
    if (!archive || !archive->current)
        return nullptr;
    const std::uint32_t offset = archive->current->central_offset;
    unzFile reader = archive->spare_count ? archive->spare[--archive->spare_count] : ZipOpenReader(archive);
    if (!reader)
        return nullptr;
    if (unzSetOffset64(reader, offset) != UNZ_OK) {
        // The seek failed for this entry only; the reader is kept because the next open positions
        // it afresh.
        ZipReleaseReader(archive, reader, true);
        return nullptr;
    }
    // Asked before the open moves the reader on to the local header.
    unz_file_info64 info;
    const bool sized = unzGetCurrentFileInfo64(reader, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
    if (unzOpenCurrentFile(reader) != UNZ_OK) {
        ZipReleaseReader(archive, reader, true);
        return nullptr;
    }
    auto *state = static_cast<ZipReadState *>(Mem_ZoneMalloc(sizeof(ZipReadState)));
    state->archive = archive;
    state->uf = reader;
    state->central_offset = offset;
    state->uncompressed_size = sized && info.uncompressed_size <= static_cast<ZPOS64_T>(INT64_MAX)
                                   ? static_cast<std::int64_t>(info.uncompressed_size)
                                   : -1;
    state->entry_open = true;
    state->result = UNZ_OK;
    // Counted only once nothing can fail any more; unzCloseCurrentFileState takes it back, and
    // unzClosePack insists on zero.
    archive->open_states++;
    return state;
}

// Reading a 10-byte entry 4 bytes at a time returns 4, 4 and 2; the third call also closes the
// entry, and a fourth returns 0. If the CRC is wrong, the third call returns the error instead of
// 2, although the bytes are already in the buffer.
int unzReadCurrentFileState(ZipReadState *state, void *buffer, int length) {
    if (state->result != UNZ_OK)
        return state->result;
    if (!state->entry_open || length <= 0)
        return 0;
    const int got = unzReadCurrentFile(state->uf, buffer, static_cast<unsigned>(length));
    if (got < 0) {
        state->result = got;
        return got;
    }
    // minizip fills the buffer unless the entry ends; data that stops
    // before the declared size is a damaged entry.
    if (got < length && !unzeof(state->uf)) {
        state->result = UNZ_BADZIPFILE;
        return UNZ_BADZIPFILE;
    }
    // minizip checks the CRC when an entry read to its end is closed, so
    // close it as soon as its last byte is out.
    if (unzeof(state->uf)) {
        // Cleared before the close so that unzCloseCurrentFileState does not close the same entry
        // again, whatever the result.
        state->entry_open = false;
        const int closed = unzCloseCurrentFile(state->uf);
        if (closed != UNZ_OK) {
            state->result = closed;
            return closed;
        }
    }
    return got;
}

int unzCloseCurrentFileState(ZipReadState *state) {
    if (!state)
        return UNZ_PARAMERROR;
    ZipArchive *archive = state->archive;
    // An earlier read failure takes precedence over the result of the close. Stopping before the
    // end is no failure, as minizip then has no complete CRC to compare.
    int result = state->result;
    if (state->entry_open) {
        const int closed = unzCloseCurrentFile(state->uf);
        if (result == UNZ_OK)
            result = closed;
    }
    // After any failure the reader is closed rather than kept as a spare.
    ZipReleaseReader(archive, state->uf, result == UNZ_OK);
    archive->open_states--;
    Mem_Free(state);
    return result;
}
