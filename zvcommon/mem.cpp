// Named memory pools. Every block carries a header with its allocation site
// and two sentinels; every pool record carries two more. All faults end the
// program at once through Sys_Error: a corrupted heap is never worth unwinding.
#include "zvcommon/mem.h"

#include <cstdlib>
#include <cstring>

#include "game/zv_shared.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

namespace {

// These guard values bracket everything the allocator hands out. Mem_Alloc writes the first into
// the header just before the data and the second into the byte just after it, and Mem_Free and
// Mem_CheckSentinels compare them again. A write past either end is therefore noticed only at the
// next free or check, not when it happens.
constexpr std::uint32_t MEMHEADER_SENTINEL1 = 0xDEADF00Du;
constexpr byte MEMHEADER_SENTINEL2 = 0xDF;
// Mem_AllocPool writes this into the first and last fields of a MemPool, so an overwrite that runs
// into the record from either side changes one of the two copies.
constexpr std::uint32_t MEMPOOL_SENTINEL = 0xDEADF00Du;
// Fills blocks and pool records just before they go back to the system. Four such bytes equal
// neither header nor pool sentinel, so a stale record that still holds the fill fails its check.
constexpr int MEM_FREED_FILL = 0xBF;

// The header sits at the end of the padded space, so its sentinel touches
// the data and an underrun of even one byte hits it.
constexpr std::size_t MEM_HEADER_OFFSET = MEM_HEADER_SPACE - sizeof(MemHeader);
// The header is placed by adding this offset to the start of the block, so the offset must itself
// be a multiple of the header's alignment.
static_assert(MEM_HEADER_OFFSET % alignof(MemHeader) == 0);
// MEM_HEADER_SPACE is a multiple of 16, so data behind it is 16-byte aligned only if the block
// itself starts on such a boundary.
static_assert(alignof(std::max_align_t) >= 16, "block data relies on the system's 16-byte alignment");

MemPool *poolchain;  // top-level pools, newest first
// Null until Memory_InitCommands and again from Memory_Shutdown on; Mem_DeveloperTrace takes null
// as tracing off, so pools work before the cvar exists.
Cvar *developerMemory;
bool memory_commands;
// Set once and not cleared, which makes a second Memory_Shutdown return at once.
bool memory_shutdown;

// Valid only for the exact pointer Mem_Alloc returned. A pointer into the middle of a block would
// make ordinary data pass for a header.
MemHeader *Mem_HeaderOf(const void *data) {
    return reinterpret_cast<MemHeader *>(const_cast<byte *>(static_cast<const byte *>(data)) - sizeof(MemHeader));
}

byte *Mem_DataOf(MemHeader *hdr) {
    return reinterpret_cast<byte *>(hdr) + sizeof(MemHeader);
}

// Gives the address that came from malloc or calloc, the only one std::free accepts. It differs
// from the header's address whenever the header is smaller than its padded space: a 28-byte header
// in 32 bytes starts at offset 4.
byte *Mem_BlockOf(MemHeader *hdr) {
    return reinterpret_cast<byte *>(hdr) - MEM_HEADER_OFFSET;
}

// A record whose sentinel failed may hold anything, freed-fill bytes
// included; only hand a file-name pointer to the formatter when it can be a
// user-space address at all.
const char *Mem_SiteFile(const char *file) {
    const auto p = reinterpret_cast<std::uintptr_t>(file);
    // Null lies in the low range as well, so a record without a file name prints as "?".
    if (p < 0x10000u || p >= 0x0000800000000000ull) {
        return "?";
    }
    return file;
}

bool Mem_DeveloperTrace() {
    return developerMemory && developerMemory->value != 0.0f;
}

// Frees the blocks of a pool and of all pools below it but keeps the pool records, so the pools
// can be allocated from again. Children are emptied first.
void Mem_EmptyPoolTree(MemPool *pool, const char *file, int line) {
    for (MemPool *child = pool->child; child; child = child->next) {
        Mem_EmptyPoolTree(child, file, line);
    }
    if (pool->sentinel1 != MEMPOOL_SENTINEL) {
        Sys_Error("Mem_EmptyPool: trashed pool sentinel 1 (allocpool at %s:%i, emptypool at %s:%i)",
                  Mem_SiteFile(pool->filename), pool->fileline, file, line);
    }
    if (pool->sentinel2 != MEMPOOL_SENTINEL) {
        Sys_Error("Mem_EmptyPool: trashed pool sentinel 2 (allocpool at %s:%i, emptypool at %s:%i)",
                  Mem_SiteFile(pool->filename), pool->fileline, file, line);
    }
    // Mem_Free unlinks the head and moves pool->chain on to the next block, so the loop reads the
    // head afresh each time and stops when the list is empty.
    while (pool->chain) {
        Mem_Free(Mem_DataOf(pool->chain), 0, 0, file, line);
    }
}

// Destroys a pool bottom-up: children first, then the pool's own blocks, then its record. The
// caller's pointer is set to null at the end.
void Mem_FreePoolTree(MemPool **poolp, const char *file, int line) {
    MemPool *pool = *poolp;
    while (pool->child) {
        // A copy, so that unlinking the child cannot clear our own list head.
        MemPool *child = pool->child;
        Mem_FreePoolTree(&child, file, line);
    }
    if (pool->sentinel1 != MEMPOOL_SENTINEL) {
        Sys_Error("Mem_FreePool: trashed pool sentinel 1 (allocpool at %s:%i, freepool at %s:%i)",
                  Mem_SiteFile(pool->filename), pool->fileline, file, line);
    }
    if (pool->sentinel2 != MEMPOOL_SENTINEL) {
        Sys_Error("Mem_FreePool: trashed pool sentinel 2 (allocpool at %s:%i, freepool at %s:%i)",
                  Mem_SiteFile(pool->filename), pool->fileline, file, line);
    }
    // A pool hangs either in its parent's child list or in the top-level chain. The lists are
    // singly linked, so the walk keeps the address of the link to be changed, which treats the
    // head like any other entry.
    MemPool **link = pool->parent ? &pool->parent->child : &poolchain;
    while (*link && *link != pool) {
        link = &(*link)->next;
    }
    // The pool was not found in the list it claims to belong to, so there is nothing to unlink.
    if (!*link) {
        Sys_Error("Mem_FreePool: pool already free (freepool at %s:%i)", file, line);
    }
    *link = pool->next;
    // The blocks must go while the record is still intact, because Mem_Free follows each header
    // back to this pool to update its chain and totals.
    while (pool->chain) {
        Mem_Free(Mem_DataOf(pool->chain), 0, 0, file, line);
    }
    std::memset(pool, MEM_FREED_FILL, sizeof(*pool));
    std::free(pool);
    *poolp = nullptr;
}

// Adds a pool and everything below it to the caller's counters, which must start at zero. The
// first size counts requested bytes only; the second adds block overhead and the pool records.
void Mem_CountPoolStats(const MemPool *pool, int *count, std::size_t *size, std::size_t *realsize) {
    ++*count;
    *size += pool->totalsize;
    *realsize += pool->realsize;
    for (const MemPool *child = pool->child; child; child = child->next) {
        Mem_CountPoolStats(child, count, size, realsize);
    }
}

void Mem_PrintList(MemPool *pool, bool listchildren, bool listallocations) {
    int count = 0;
    std::size_t size = 0, realsize = 0;
    Mem_CountPoolStats(pool, &count, &size, &realsize);
    // Rounds up to whole kilobytes: 1 byte shows as 1k and 1025 bytes as 2k.
    const std::size_t kb = (size + 1023) / 1024;
    const std::size_t realkb = (realsize + 1023) / 1024;

    // The change is measured against the previous listing of this pool, children included. Nothing
    // is reported on the first listing or when the last total was zero, since zero also stands for
    // "not listed yet".
    if (pool->lastchecksize != 0 && size != pool->lastchecksize) {
        // Converted to signed before subtracting, so a shrinking pool gives a negative number:
        // 1000 bytes after 1500 prints -500.
        const long long change = static_cast<long long>(size) - static_cast<long long>(pool->lastchecksize);
        if (pool->parent) {
            Com_Printf("%6zuk (%6zuk actual) %s:%s (%lld byte change)\n", kb, realkb, pool->parent->name, pool->name, change);
        } else {
            Com_Printf("%6zuk (%6zuk actual) %s (%lld byte change)\n", kb, realkb, pool->name, change);
        }
    } else if (pool->parent) {
        Com_Printf("%6zuk (%6zuk actual) %s:%s\n", kb, realkb, pool->parent->name, pool->name);
    } else {
        Com_Printf("%6zuk (%6zuk actual) %s\n", kb, realkb, pool->name);
    }
    // Listing a pool therefore changes it: the next listing compares with this total.
    pool->lastchecksize = size;

    if (listallocations) {
        for (const MemHeader *hdr = pool->chain; hdr; hdr = hdr->next) {
            Com_Printf("%10zu bytes allocated at %s:%i\n", hdr->size, hdr->filename, hdr->fileline);
        }
    }
    if (listchildren) {
        for (MemPool *child = pool->child; child; child = child->next) {
            Mem_PrintList(child, listchildren, listallocations);
        }
    }
}

void MemList_f() {
    switch (Cmd_Argc()) {
    case 1:
        Mem_PrintPoolList(true, false);
        Mem_PrintStats();
        return;
    case 2:
        if (!Zv_stricmp(Cmd_Argv(1), "all")) {
            Mem_PrintPoolList(true, true);
            Mem_PrintStats();
            return;
        }
        break;
    default:
        break;
    }
    Com_Printf("MemList_f: unrecognized options\nusage: memlist [all]\n");
}

void MemStats_f() {
    Mem_CheckSentinelsGlobal();
    Mem_PrintStats();
}

}  // namespace

MemPool *zoneMemPool;
MemPool *tempMemPool;

MemPool *Mem_AllocPool(MemPool *parent, const char *name, int flags, const char *file, int line) {
    // The temporary flag is looked up on top-level pools only in Mem_PrintStats, and this keeps
    // such pools free of children.
    if (parent && (parent->flags & MEMPOOL_TEMPORARY)) {
        Sys_Error("Mem_AllocPool: nested temporary pools are not allowed (allocpool at %s:%i)", file, line);
    }
    if (flags & MEMPOOL_TEMPORARY) {
        Sys_Error("Mem_AllocPool: tried to allocate temporary pool, use Mem_AllocTempPool instead (allocpool at %s:%i)",
                  file, line);
    }
    auto *pool = static_cast<MemPool *>(std::malloc(sizeof(MemPool)));
    if (!pool) {
        Sys_Error("Mem_AllocPool: out of memory (allocpool at %s:%i)", file, line);
    }
    std::memset(pool, 0, sizeof(*pool));
    pool->sentinel1 = MEMPOOL_SENTINEL;
    pool->sentinel2 = MEMPOOL_SENTINEL;
    pool->filename = file;
    pool->fileline = line;
    pool->flags = flags;
    pool->chain = nullptr;
    pool->totalsize = 0;
    // The record counts towards the actual size from the start, so an emptied pool returns to this
    // value and not to zero.
    pool->realsize = sizeof(MemPool);
    Zv_strncpyz(pool->name, name ? name : "", sizeof(pool->name));
    pool->parent = parent;
    // New pools go to the front of their list, with no walk. The parent must outlive the call, as
    // its child list now points here.
    if (parent) {
        pool->next = parent->child;
        parent->child = pool;
    } else {
        pool->next = poolchain;
        poolchain = pool;
    }
    return pool;
}

MemPool *Mem_AllocTempPool(const char *name, const char *file, int line) {
    MemPool *pool = Mem_AllocPool(nullptr, name, 0, file, line);
    // Set after creation because Mem_AllocPool refuses this flag. With a null parent, temporary
    // pools are always top-level.
    pool->flags = MEMPOOL_TEMPORARY;
    return pool;
}

// Lays a block out as padded header, data, one sentinel byte, and links it at the head of the
// pool's chain. The data is zeroed. With a 48-byte header space, a request for 100 bytes takes
// 149: data starts at byte 48 and the sentinel is byte 148.
void *Mem_Alloc(MemPool *pool, int size, int musthave, int canthave, const char *file, int line) {
    // Tested before the pool, so a zero or negative size gives null even when the pool is null.
    // Callers must expect null for such sizes; running out of memory does not return null but ends
    // in Sys_Error.
    if (size <= 0) {
        return nullptr;
    }
    if (!pool) {
        Sys_Error("Mem_Alloc: pool == NULL (alloc at %s:%i)", file, line);
    }
    // Every bit in musthave has to be set, while a single bit from canthave is enough to refuse.
    // With a mask of 6 and pool flags of 2, 2 & 6 is 2, so both tests would fail. A mask of zero
    // skips its test.
    if (musthave && (pool->flags & musthave) != musthave) {
        Sys_Error("Mem_Alloc: bad pool flags (musthave) (alloc at %s:%i)", file, line);
    }
    if (canthave && (pool->flags & canthave)) {
        Sys_Error("Mem_Alloc: bad pool flags (canthave) (alloc at %s:%i)", file, line);
    }
    if (Mem_DeveloperTrace()) {
        Com_DPrintf("Mem_Alloc: pool %s, file %s:%i, size %i bytes\n", pool->name, file, line, size);
    }

    const std::size_t bytes = static_cast<std::size_t>(size);
    std::size_t total;
    if (__builtin_add_overflow(bytes, MEM_BLOCK_OVERHEAD, &total)) {
        Sys_Error("Mem_Alloc: out of memory (alloc at %s:%i)", file, line);
    }
    // Large blocks come zeroed from fresh pages through calloc; small ones are
    // cheaper to clear by hand.
    constexpr std::size_t CALLOC_THRESHOLD = 128 * 1024;
    // The choice depends on the total, not on the request. With 49 bytes of overhead, a request
    // for 131023 bytes reaches 131072 and uses calloc, and one byte less uses malloc.
    auto *block = static_cast<byte *>(total >= CALLOC_THRESHOLD ? std::calloc(1, total) : std::malloc(total));
    if (!block) {
        Sys_Error("Mem_Alloc: out of memory (alloc at %s:%i)", file, line);
    }
    pool->totalsize += bytes;
    pool->realsize += total;

    // The last byte is left out because the sentinel is written there below.
    if (total < CALLOC_THRESHOLD)
        std::memset(block, 0, total - 1);
    auto *hdr = reinterpret_cast<MemHeader *>(block + MEM_HEADER_OFFSET);
    hdr->pool = pool;
    hdr->size = bytes;
    hdr->filename = file;
    hdr->fileline = line;
    hdr->sentinel1 = MEMHEADER_SENTINEL1;
    byte *data = Mem_DataOf(hdr);
    data[bytes] = MEMHEADER_SENTINEL2;

    // The new block becomes the head. Mem_Free relies on the head having a null prev, which is how
    // it knows to change pool->chain instead of a neighbour.
    hdr->prev = nullptr;
    hdr->next = pool->chain;
    if (pool->chain) {
        pool->chain->prev = hdr;
    }
    pool->chain = hdr;
    return data;
}

// Only growth moves the data, so callers must use the returned pointer and drop the old one. A
// size of zero or less frees the block and returns null.
void *Mem_Realloc(void *data, int size, const char *file, int line) {
    if (!data) {
        Sys_Error("Mem_Realloc: data == NULL (called at %s:%i)", file, line);
    }
    if (size <= 0) {
        Mem_Free(data, 0, 0, file, line);
        return nullptr;
    }
    // The header's pool and size are trusted below.
    Mem_CheckSentinels(data, file, line);
    const MemHeader *hdr = Mem_HeaderOf(data);
    // The header keeps its larger size when a block shrinks. A 100-byte block cut to 40 and then
    // grown to 80 stays where it is, and the bytes from 40 on still hold their old contents, not
    // zeros.
    if (hdr->size >= static_cast<std::size_t>(size)) {
        return data;
    }
    // The new block comes from the same pool and records this call's file and line. Mem_Alloc has
    // zeroed it, so the part beyond the copied old size reads as zero.
    void *grown = Mem_Alloc(hdr->pool, size, 0, 0, file, line);
    std::memcpy(grown, data, hdr->size);
    Mem_Free(data, 0, 0, file, line);
    return grown;
}

void Mem_Free(void *data, int musthave, int canthave, const char *file, int line) {
    if (!data) {
        Sys_Error("Mem_Free: data == NULL (called at %s:%i)", file, line);
    }
    MemHeader *hdr = Mem_HeaderOf(data);
    // Must come first: the size used to find the trailing sentinel, and the pool pointer after
    // that, are only meaningful if the header is intact.
    if (hdr->sentinel1 != MEMHEADER_SENTINEL1) {
        Sys_Error("Mem_Free: trashed header sentinel 1 (alloc at %s:%i, free at %s:%i)",
                  Mem_SiteFile(hdr->filename), hdr->fileline, file, line);
    }
    if (static_cast<const byte *>(data)[hdr->size] != MEMHEADER_SENTINEL2) {
        Sys_Error("Mem_Free: trashed header sentinel 2 (alloc at %s:%i, free at %s:%i)",
                  Mem_SiteFile(hdr->filename), hdr->fileline, file, line);
    }
    MemPool *pool = hdr->pool;
    if (musthave && (pool->flags & musthave) != musthave) {
        Sys_Error("Mem_Free: bad pool flags (musthave) (alloc at %s:%i)", file, line);
    }
    if (canthave && (pool->flags & canthave)) {
        Sys_Error("Mem_Free: bad pool flags (canthave) (alloc at %s:%i)", file, line);
    }
    if (Mem_DeveloperTrace()) {
        Com_DPrintf("Mem_Free: pool %s, alloc %s:%i, free %s:%i, size %i bytes\n", pool->name, hdr->filename,
                    hdr->fileline, file, line, static_cast<int>(hdr->size));
    }

    // A linked block must be pointed to by its predecessor, or by the pool's head, and pointed
    // back to by its successor. If either link disagrees, the block is not in this chain and
    // unlinking it would damage the list.
    MemHeader **link = hdr->prev ? &hdr->prev->next : &pool->chain;
    if (*link != hdr || (hdr->next && hdr->next->prev != hdr)) {
        Sys_Error("Mem_Free: not allocated or double freed (free at %s:%i)", file, line);
    }
    *link = hdr->next;
    if (hdr->next) {
        hdr->next->prev = hdr->prev;
    }
    // Both totals take off exactly what Mem_Alloc added, so hdr->size must not change during the
    // block's life.
    pool->totalsize -= hdr->size;
    pool->realsize -= hdr->size + MEM_BLOCK_OVERHEAD;

    // Worked out before the fill, which overwrites the header along with the data.
    const std::size_t total = hdr->size + MEM_BLOCK_OVERHEAD;
    byte *block = Mem_BlockOf(hdr);
    std::memset(block, MEM_FREED_FILL, total);
    std::free(block);
}

// The flag masks are tested against the given pool only, though the pools below it are emptied
// too.
void Mem_EmptyPool(MemPool *pool, int musthave, int canthave, const char *file, int line) {
    if (!pool) {
        Sys_Error("Mem_EmptyPool: pool == NULL (emptypool at %s:%i)", file, line);
    }
    if (musthave && (pool->flags & musthave) != musthave) {
        Sys_Error("Mem_EmptyPool: bad pool flags (musthave) (alloc at %s:%i)", file, line);
    }
    if (canthave && (pool->flags & canthave)) {
        Sys_Error("Mem_EmptyPool: bad pool flags (canthave) (alloc at %s:%i)", file, line);
    }
    Mem_EmptyPoolTree(pool, file, line);
}

void Mem_FreePool(MemPool **poolp, int musthave, int canthave, const char *file, int line) {
    // Unlike Mem_EmptyPool, null is accepted here and does nothing, so a pointer already cleared
    // by an earlier call can be passed again.
    if (!poolp || !*poolp) {
        return;
    }
    const MemPool *pool = *poolp;
    if (musthave && (pool->flags & musthave) != musthave) {
        Sys_Error("Mem_FreePool: bad pool flags (musthave) (alloc at %s:%i)", file, line);
    }
    if (canthave && (pool->flags & canthave)) {
        Sys_Error("Mem_FreePool: bad pool flags (canthave) (alloc at %s:%i)", file, line);
    }
    Mem_FreePoolTree(poolp, file, line);
}

void Mem_CheckSentinels(const void *data, const char *file, int line) {
    if (!data) {
        Sys_Error("Mem_CheckSentinels: data == NULL (sentinel check at %s:%i)", file, line);
    }
    // The leading sentinel is compared before hdr->size is used, because a damaged size would send
    // the second read to an arbitrary address.
    const MemHeader *hdr = Mem_HeaderOf(data);
    if (hdr->sentinel1 != MEMHEADER_SENTINEL1) {
        Sys_Error("Mem_CheckSentinels: trashed header sentinel 1 (block allocated at %s:%i, sentinel check at %s:%i)",
                  Mem_SiteFile(hdr->filename), hdr->fileline, file, line);
    }
    if (static_cast<const byte *>(data)[hdr->size] != MEMHEADER_SENTINEL2) {
        Sys_Error("Mem_CheckSentinels: trashed header sentinel 2 (block allocated at %s:%i, sentinel check at %s:%i)",
                  Mem_SiteFile(hdr->filename), hdr->fileline, file, line);
    }
}

// Checks the pools below first, then this record, and walks the block chain only once the record's
// own sentinels have matched.
void _Mem_CheckSentinelsPool(MemPool *pool, const char *file, int line) {
    for (MemPool *child = pool->child; child; child = child->next) {
        _Mem_CheckSentinelsPool(child, file, line);
    }
    if (pool->sentinel1 != MEMPOOL_SENTINEL) {
        Sys_Error("_Mem_CheckSentinelsPool: trashed pool sentinel 1 (allocpool at %s:%i, sentinel check at %s:%i)",
                  Mem_SiteFile(pool->filename), pool->fileline, file, line);
    }
    if (pool->sentinel2 != MEMPOOL_SENTINEL) {
        Sys_Error("_Mem_CheckSentinelsPool: trashed pool sentinel 2 (allocpool at %s:%i, sentinel check at %s:%i)",
                  Mem_SiteFile(pool->filename), pool->fileline, file, line);
    }
    for (MemHeader *hdr = pool->chain; hdr; hdr = hdr->next) {
        Mem_CheckSentinels(Mem_DataOf(hdr), file, line);
    }
}

void Mem_CheckSentinelsGlobal(const char *file, int line) {
    for (MemPool *pool = poolchain; pool; pool = pool->next) {
        _Mem_CheckSentinelsPool(pool, file, line);
    }
}

void Mem_PrintPoolList(bool listchildren, bool listallocations) {
    Mem_CheckSentinelsGlobal();
    Com_Printf("memory pool list:\nsize    name\n");
    for (MemPool *pool = poolchain; pool; pool = pool->next) {
        Mem_PrintList(pool, listchildren, listallocations);
    }
}

void Mem_PrintStats() {
    Mem_CheckSentinelsGlobal();
    int count = 0;
    std::size_t size = 0, realsize = 0;
    // Walks top-level pools; the helper descends into their children, so the printed number of
    // pools includes nested ones.
    for (const MemPool *pool = poolchain; pool; pool = pool->next) {
        Mem_CountPoolStats(pool, &count, &size, &realsize);
    }
    Com_Printf("%i memory pools, totalling %zu bytes (%.3fMB)\n", count, size, static_cast<double>(size) / 1048576.0);

    for (const MemPool *pool = poolchain; pool; pool = pool->next) {
        // Only temporary pools that still hold blocks are listed. Looking at the top level is
        // enough, as temporary pools have no parent.
        if (!(pool->flags & MEMPOOL_TEMPORARY) || !pool->chain) {
            continue;
        }
        Com_Printf("%zu bytes (%.3fMB) of temporary memory still allocated (Leak!)\n", pool->totalsize,
                   static_cast<double>(pool->totalsize) / 1048576.0);
        Com_Printf("listing temporary memory allocations for %s:\n", pool->name);
        for (const MemHeader *hdr = pool->chain; hdr; hdr = hdr->next) {
            Com_Printf("%10zu bytes allocated at %s:%i\n", hdr->size, hdr->filename, hdr->fileline);
        }
    }
}

// Must run before Mem_ZoneMalloc or Mem_TempMalloc is used with a positive size, since Mem_Alloc
// stops the program on a null pool.
void Memory_Init() {
    zoneMemPool = Mem_AllocPool(nullptr, "Zone", 0);
    tempMemPool = Mem_AllocTempPool("Temporary Memory");
}

// Kept apart from Memory_Init, so allocation already works before the cvar and the commands are
// registered.
void Memory_InitCommands() {
    developerMemory = Cvar_Get("developerMemory", "0", 0);
    Cmd_AddCommand("memlist", MemList_f);
    Cmd_AddCommand("memstats", MemStats_f);
    memory_commands = true;
}

void Memory_Shutdown() {
    if (memory_shutdown) {
        return;
    }
    // Turns tracing off before the pools are torn down, so the frees below no longer read the
    // cvar.
    developerMemory = nullptr;
    // Removing a command that was never added would only print a complaint
    // (a fatal error during early start-up comes here before they exist).
    if (memory_commands) {
        memory_commands = false;
        Cmd_RemoveCommand("memlist");
        Cmd_RemoveCommand("memstats");
    }
    // Set before the sentinel check: if that check ends in Sys_Error and comes back here, the call
    // returns instead of checking the same damage again.
    memory_shutdown = true;
    Mem_CheckSentinelsGlobal();
    while (poolchain) {
        // Mem_FreePool sets the pointer it is given to null. Passing poolchain itself would lose
        // the remaining pools, so a copy is passed while the unlinking moves poolchain on.
        MemPool *pool = poolchain;
        Mem_FreePool(&pool);
    }
    zoneMemPool = nullptr;
    tempMemPool = nullptr;
}
