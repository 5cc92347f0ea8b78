// Named memory pools with sentinels and allocation-site tracking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>

constexpr int MEMPOOL_TEMPORARY = 1;
constexpr int MEMPOOL_GAME = 2;
constexpr int MEMPOOL_UI = 4;
constexpr int MEMPOOL_CLIENTGAME = 8;

struct MemHeader;

struct MemPool {
    std::uint32_t sentinel1;
    MemHeader *chain;
    int flags;
    std::size_t totalsize;
    std::size_t realsize;
    std::size_t lastchecksize;
    char name[128];
    MemPool *next;
    MemPool *parent;
    MemPool *child;
    const char *filename;
    int fileline;
    std::uint32_t sentinel2;
};

struct MemHeader {
    MemHeader *next;
    MemHeader *prev;
    MemPool *pool;
    std::size_t size;
    const char *filename;
    int fileline;
    std::uint32_t sentinel1;
};

// Bytes each block takes besides its data: the header, padded so that the
// data stays 16-byte aligned, and the trailing sentinel byte after the data.
constexpr std::size_t MEM_HEADER_SPACE = (sizeof(MemHeader) + 15) & ~std::size_t{15};
constexpr std::size_t MEM_BLOCK_OVERHEAD = MEM_HEADER_SPACE + 1;

extern MemPool *zoneMemPool;
extern MemPool *tempMemPool;

// Every call records where it came from; callers normally let the defaults
// name their own file and line.
#define ZV_HERE_FILE const char *file = std::source_location::current().file_name()
#define ZV_HERE_LINE int line = static_cast<int>(std::source_location::current().line())

MemPool *Mem_AllocPool(MemPool *parent, const char *name, int flags, ZV_HERE_FILE, ZV_HERE_LINE);
MemPool *Mem_AllocTempPool(const char *name, ZV_HERE_FILE, ZV_HERE_LINE);
void *Mem_Alloc(MemPool *pool, int size, int musthave = 0, int canthave = 0, ZV_HERE_FILE, ZV_HERE_LINE);
void *Mem_Realloc(void *data, int size, ZV_HERE_FILE, ZV_HERE_LINE);
void Mem_Free(void *data, int musthave = 0, int canthave = 0, ZV_HERE_FILE, ZV_HERE_LINE);
void Mem_EmptyPool(MemPool *pool, int musthave = 0, int canthave = 0, ZV_HERE_FILE, ZV_HERE_LINE);
void Mem_FreePool(MemPool **pool, int musthave = 0, int canthave = 0, ZV_HERE_FILE, ZV_HERE_LINE);
void Mem_CheckSentinels(const void *data, ZV_HERE_FILE, ZV_HERE_LINE);
void _Mem_CheckSentinelsPool(MemPool *pool, ZV_HERE_FILE, ZV_HERE_LINE);
void Mem_CheckSentinelsGlobal(ZV_HERE_FILE, ZV_HERE_LINE);

// Zone and temporary-pool shorthands used throughout the engine.
inline void *Mem_ZoneMalloc(int size, ZV_HERE_FILE, ZV_HERE_LINE) { return Mem_Alloc(zoneMemPool, size, 0, 0, file, line); }
inline void *Mem_TempMalloc(int size, ZV_HERE_FILE, ZV_HERE_LINE) { return Mem_Alloc(tempMemPool, size, 0, 0, file, line); }

void Memory_Init();
void Memory_InitCommands();
void Memory_Shutdown();

// Listing (the "memlist" and "memstats" commands print these).
void Mem_PrintPoolList(bool listchildren, bool listallocations);
void Mem_PrintStats();
