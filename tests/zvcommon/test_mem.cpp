// Memory pools: accounting, fault detection (every fault ends the program
// through Sys_Error with both sites) and the "memlist"/"memstats" listings.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

#if defined(__SANITIZE_ADDRESS__)
#define CORVAN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The test is nested because a preprocessor
// without that macro could not parse the call in the same condition.
#define CORVAN_TEST_ASAN 1
#endif
#endif

namespace {

// What the build records as this file's name (paths relative to the tree).
constexpr const char *kThisFile = "tests/zvcommon/test_mem.cpp";

// Death tests match with POSIX extended regexes; expected texts are literal.
std::string Lit(const std::string &text) {
    // Puts a backslash before each character that has a meaning in a regex. "(alloc at a.cpp:1)"
    // becomes "\(alloc at a\.cpp:1\)", so brackets and dots in an expected text match only
    // themselves.
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c))
            out += '\\';
        out += c;
    }
    return out;
}

// Builds the pattern for a fatal message. Death tests search for the pattern within the error
// output, so a text that stops early still matches, and some cases below end just before a line
// number they cannot know.
std::string Fatal(const std::string &text) { return "Sys_Error: " + Lit(text); }

// Names a line of this file the way the listings print it. Allocation calls without an explicit
// site record the caller's own file and line, which is why tests take __LINE__ on the same line as
// the call.
std::string Site(int line) { return std::string(kThisFile) + ":" + std::to_string(line); }

class MemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the death-test child starts the program again and runs the test from its
        // beginning up to the EXPECT_EXIT. The setup before each one must therefore be repeatable,
        // and damage done in the child never reaches the parent.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Creates the zone and temporary pools, which are the first two in every pool count
        // expected below.
        Memory_Init();
        fake::ConsoleText().clear();
    }

    // Returns the console text since the last call and clears it, so each check sees just the
    // output of the calls before it. The copy has to be made before the clear.
    static std::string Printed() {
        std::string text = fake::ConsoleText();
        fake::ConsoleText().clear();
        return text;
    }
};

// Compares byte by byte and stops at the first difference. A size of 0 counts as a match.
bool AllBytes(const void *data, std::size_t size, unsigned char value) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i)
        if (p[i] != value)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Allocation and accounting

TEST_F(MemTest, NonPositiveSizesGiveNullAndTouchNoCounter) {
    MemPool *pool = Mem_AllocPool(nullptr, "Sizes", 0);
    for (int size : {0, -1, -4096, INT_MIN}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Mem_Alloc(pool, size), nullptr);
        EXPECT_EQ(Mem_ZoneMalloc(size), nullptr);
        // The size is looked at before the pool: no pool is no error here.
        EXPECT_EQ(Mem_Alloc(nullptr, size), nullptr);
    }
    EXPECT_EQ(pool->chain, nullptr);
    EXPECT_EQ(pool->totalsize, 0u);
    // A pool's real size starts at the size of its own record, not at zero, so an empty pool still
    // costs something in the listings.
    EXPECT_EQ(pool->realsize, sizeof(MemPool));
    EXPECT_EQ(zoneMemPool->chain, nullptr);
    EXPECT_EQ(zoneMemPool->totalsize, 0u);
}

TEST_F(MemTest, BlocksAreZeroedAlignedAndAccountedWithTheirRealOverhead) {
    MemPool *pool = Mem_AllocPool(nullptr, "Blocks", 0);
    // 15, 16 and 17 surround the 16-byte alignment that each returned pointer must have, and the
    // larger sizes cover a page and well beyond it.
    const int sizes[] = {1, 15, 16, 17, 100, 4096, 200000};

    // Dirty the heap first, so zeroes cannot come from fresh pages.
    for (int size : sizes) {
        // Each block is filled with 0xAA and freed so that the allocator is likely to hand the
        // same memory out again. If Mem_Alloc did not clear its blocks, the zero check below would
        // then see the old bytes.
        void *p = Mem_Alloc(pool, size);
        std::memset(p, 0xAA, static_cast<std::size_t>(size));
        Mem_Free(p);
    }
    ASSERT_EQ(pool->totalsize, 0u);
    ASSERT_EQ(pool->realsize, sizeof(MemPool));

    std::vector<void *> blocks;
    std::size_t total = 0;
    for (int size : sizes) {
        SCOPED_TRACE(size);
        void *p = Mem_Alloc(pool, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
        EXPECT_TRUE(AllBytes(p, static_cast<std::size_t>(size), 0));
        total += static_cast<std::size_t>(size);
        EXPECT_EQ(pool->totalsize, total);
        // The new block is not yet in the vector, so its overhead is added separately. At the
        // third block the requested total is 1 + 15 + 16 = 32 and three overheads are expected.
        EXPECT_EQ(pool->realsize, sizeof(MemPool) + total + blocks.size() * MEM_BLOCK_OVERHEAD + MEM_BLOCK_OVERHEAD);
        blocks.push_back(p);
    }
    // Newest first.
    EXPECT_EQ(pool->chain->size, 200000u);

    // Free out of order: middle, head, tail.
    Mem_Free(blocks[3]);
    Mem_Free(blocks.back());
    Mem_Free(blocks.front());
    for (std::size_t i : {1u, 2u, 4u, 5u})
        Mem_Free(blocks[i]);
    EXPECT_EQ(pool->chain, nullptr);
    EXPECT_EQ(pool->totalsize, 0u);
    EXPECT_EQ(pool->realsize, sizeof(MemPool));
}

TEST_F(MemTest, PoolNamesAreCutTo127Characters) {
    const std::string longname(200, 'n');
    MemPool *pool = Mem_AllocPool(nullptr, longname.c_str(), MEMPOOL_GAME, "maker.cpp", 12);
    // The stored name keeps 127 characters and a terminating zero. A longer name is shortened
    // without an error.
    EXPECT_EQ(std::string(pool->name), longname.substr(0, 127));
    EXPECT_EQ(pool->flags, MEMPOOL_GAME);
    EXPECT_STREQ(pool->filename, "maker.cpp");
    EXPECT_EQ(pool->fileline, 12);

    MemPool *temp = Mem_AllocTempPool("Scratch");
    EXPECT_EQ(temp->flags, MEMPOOL_TEMPORARY);
    // A temporary pool has no parent, and BadArgumentsAreFatal shows that it may not be one
    // either.
    EXPECT_EQ(temp->parent, nullptr);
    EXPECT_EQ(tempMemPool->flags, MEMPOOL_TEMPORARY);
    EXPECT_EQ(zoneMemPool->flags, 0);
}

TEST_F(MemTest, MatchingPoolFlagsAreAccepted) {
    MemPool *game = Mem_AllocPool(nullptr, "Game Progs", MEMPOOL_GAME);
    MemPool *level = Mem_AllocPool(game, "Level", MEMPOOL_GAME);
    // The third argument lists flags the pool must have and the fourth flags it must not have. Two
    // forbidden flags are given at once, and the call passes because the pool has neither.
    void *p = Mem_Alloc(level, 32, MEMPOOL_GAME, MEMPOOL_UI | MEMPOOL_CLIENTGAME);
    ASSERT_NE(p, nullptr);
    Mem_Free(p, MEMPOOL_GAME, MEMPOOL_UI);
    Mem_Alloc(level, 8, MEMPOOL_GAME);
    Mem_EmptyPool(level, MEMPOOL_GAME, MEMPOOL_UI);
    // The pool is passed by address so that the caller's pointer can be cleared. The parent's
    // child list must be empty afterwards, or it would still lead to freed memory.
    Mem_FreePool(&level, MEMPOOL_GAME, MEMPOOL_CLIENTGAME);
    EXPECT_EQ(level, nullptr);
    EXPECT_EQ(game->child, nullptr);
}

// ---------------------------------------------------------------------------
// Mem_Realloc

TEST_F(MemTest, ReallocGrowsByCopyAndNeverShrinks) {
    MemPool *pool = Mem_AllocPool(nullptr, "Strings", 0);
    // The fill of 1 to 40 contains no zero, so copied bytes can be told apart from the cleared
    // space behind them after growing.
    auto *p = static_cast<unsigned char *>(Mem_Alloc(pool, 40));
    for (int i = 0; i < 40; ++i)
        p[i] = static_cast<unsigned char>(i + 1);

    // Large enough already: the same block, untouched.
    EXPECT_EQ(Mem_Realloc(p, 40), p);
    // A smaller request changes nothing, not even the recorded size. The block still counts as 40
    // bytes, so growing back to 40 later needs no copy.
    EXPECT_EQ(Mem_Realloc(p, 10), p);
    EXPECT_EQ(pool->chain->size, 40u);
    EXPECT_EQ(pool->totalsize, 40u);

    // Growing allocates a new block in the same pool, copies the 40 old bytes and frees the old
    // block. Pointers to the old block are invalid from here on.
    auto *q = static_cast<unsigned char *>(Mem_Realloc(p, 5000));
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q, p);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(q[i], i + 1) << i;
    EXPECT_TRUE(AllBytes(q + 40, 5000 - 40, 0));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q) % 16, 0u);
    // Same pool, the old block gone.
    EXPECT_EQ(pool->chain->next, nullptr);
    EXPECT_EQ(pool->totalsize, 5000u);
    EXPECT_EQ(pool->realsize, sizeof(MemPool) + 5000 + MEM_BLOCK_OVERHEAD);
    Mem_CheckSentinels(q);

    for (int size : {0, -3}) {
        SCOPED_TRACE(size);
        void *r = Mem_Alloc(pool, 16);
        // A size of zero or less frees the block and returns null. The total stays at 5000 because
        // q is still allocated.
        EXPECT_EQ(Mem_Realloc(r, size), nullptr);
        EXPECT_EQ(pool->totalsize, 5000u);
    }
    EXPECT_EQ(Mem_Realloc(q, 0), nullptr);
    EXPECT_EQ(pool->chain, nullptr);
    EXPECT_EQ(pool->totalsize, 0u);
    EXPECT_EQ(pool->realsize, sizeof(MemPool));
}

// ---------------------------------------------------------------------------
// Pool trees

TEST_F(MemTest, FreePoolFreesTheWholeSubtreeAndClearsThePointer) {
    MemPool *other = Mem_AllocPool(nullptr, "Other", 0);
    auto *kept = static_cast<char *>(Mem_Alloc(other, 64));
    std::memcpy(kept, "still here", 11);

    MemPool *level = Mem_AllocPool(nullptr, "Level", 0);
    // New children go to the front of their parent's list, so Level's children end up as Lights,
    // Sounds, Models. Freeing Sounds therefore unlinks from the middle and freeing Lights from the
    // head.
    MemPool *models = Mem_AllocPool(level, "Models", 0);
    MemPool *skins = Mem_AllocPool(models, "Skins", 0);
    MemPool *sounds = Mem_AllocPool(level, "Sounds", 0);
    MemPool *lights = Mem_AllocPool(level, "Lights", 0);
    for (MemPool *p : {level, models, skins, sounds, lights}) {
        Mem_Alloc(p, 100);
        Mem_Alloc(p, 3000);
    }

    // A child in the middle of its siblings' list, then the first one.
    Mem_FreePool(&sounds);
    EXPECT_EQ(sounds, nullptr);
    EXPECT_EQ(level->child, lights);
    EXPECT_EQ(lights->next, models);
    Mem_FreePool(&lights);
    EXPECT_EQ(level->child, models);

    // Level still has Models below it, and Skins below that. Both go with it along with their
    // blocks, and the listing and statistics below show that neither is left behind.
    Mem_FreePool(&level);
    EXPECT_EQ(level, nullptr);
    // The caller's pointer is cleared; a second call and a null handle are no-ops.
    Mem_FreePool(&level);
    Mem_FreePool(nullptr);

    Mem_PrintPoolList(true, false);
    const std::string list = Printed();
    for (const char *gone : {"Level", "Models", "Skins", "Sounds", "Lights"})
        EXPECT_EQ(list.find(gone), std::string::npos) << gone << " in\n" << list;
    EXPECT_NE(list.find(" Other\n"), std::string::npos) << list;

    Mem_PrintStats();
    // The three pools are the zone, the temporary pool and Other, whose 64 bytes are the only ones
    // left.
    EXPECT_EQ(Printed(), "3 memory pools, totalling 64 bytes (0.000MB)\n");
    EXPECT_STREQ(kept, "still here");
    Mem_CheckSentinelsGlobal();
}

TEST_F(MemTest, EmptyPoolFreesEveryBlockBelowButKeepsThePools) {
    MemPool *other = Mem_AllocPool(nullptr, "Other", 0);
    Mem_Alloc(other, 10);
    MemPool *level = Mem_AllocPool(nullptr, "Level", 0);
    MemPool *models = Mem_AllocPool(level, "Models", 0);
    MemPool *skins = Mem_AllocPool(models, "Skins", 0);
    // Each of the three pools gets five blocks of 100 to 500 bytes, 1500 in total, so emptying has
    // to walk a chain of several blocks at every depth.
    for (MemPool *p : {level, models, skins})
        for (int i = 1; i <= 5; ++i)
            Mem_Alloc(p, i * 100);

    Mem_EmptyPool(level);
    for (MemPool *p : {level, models, skins}) {
        SCOPED_TRACE(p->name);
        EXPECT_EQ(p->chain, nullptr);
        EXPECT_EQ(p->totalsize, 0u);
        EXPECT_EQ(p->realsize, sizeof(MemPool));
    }
    EXPECT_EQ(level->child, models);
    EXPECT_EQ(models->child, skins);
    EXPECT_EQ(other->totalsize, 10u);

    // The emptied pools are as good as new.
    void *again = Mem_Alloc(skins, 7);
    EXPECT_TRUE(AllBytes(again, 7, 0));
    Mem_PrintStats();
    // The six pools are the two built-in ones, Other, Level, Models and Skins. The bytes are the
    // 10 in Other and the 7 just allocated in Skins.
    EXPECT_EQ(Printed(), "6 memory pools, totalling 17 bytes (0.000MB)\n");
}

TEST_F(MemTest, ShutdownFreesEverythingOnce) {
    MemPool *level = Mem_AllocPool(nullptr, "Level", 0);
    Mem_AllocPool(level, "Models", 0);
    Mem_Alloc(level, 100);
    Mem_TempMalloc(10);
    Memory_Shutdown();
    EXPECT_EQ(zoneMemPool, nullptr);
    EXPECT_EQ(tempMemPool, nullptr);
    // Shutting down a second time, with the pools gone and both pointers null, must do nothing.
    // The statistics can still be printed afterwards.
    Memory_Shutdown();
    Mem_PrintStats();
    EXPECT_EQ(Printed(), "0 memory pools, totalling 0 bytes (0.000MB)\n");
}

// ---------------------------------------------------------------------------
// Listings

TEST_F(MemTest, PoolListShowsSizesAndByteChangesForThePoolAndItsAncestors) {
    MemPool *level = Mem_AllocPool(nullptr, "Level", 0);
    MemPool *models = Mem_AllocPool(level, "Models", 0);
    MemPool *skins = Mem_AllocPool(models, "Skins", 0);
    MemPool *sounds = Mem_AllocPool(level, "Sounds", 0);
    Mem_Alloc(level, 3000);
    Mem_Alloc(models, 900);
    Mem_Alloc(skins, 500);
    Mem_Alloc(sounds, 2000);

    // Kilobytes of the pool with its descendants, rounded up; the actual
    // figure adds every pool record and every block's overhead.
    const std::string header = "memory pool list:\nsize    name\n";
    // Level counts its whole subtree: 3000 + 900 + 500 + 2000 = 6400 bytes, which is 6.25k and
    // shows as 7k. Models with Skins is 1400 bytes, shown as 2k. Newer pools come first, and a
    // child is prefixed with its direct parent's name only, so Skins appears as Models:Skins.
    const std::string unchanged =
        "     7k (     8k actual) Level\n"
        "     2k (     3k actual) Level:Sounds\n"
        "     2k (     2k actual) Level:Models\n"
        "     1k (     1k actual) Models:Skins\n"
        "     0k (     1k actual) Temporary Memory\n"
        "     0k (     1k actual) Zone\n";
    Mem_PrintPoolList(true, false);
    EXPECT_EQ(Printed(), header + unchanged);

    // The 100 bytes show up in Skins and in its ancestors, Models and Level, but not in its
    // sibling branch Sounds. The actual figure of Models also crosses a kilobyte boundary and
    // moves from 2k to 3k.
    void *extra = Mem_Alloc(skins, 100);
    Mem_PrintPoolList(true, false);
    EXPECT_EQ(Printed(), header +
                             "     7k (     8k actual) Level (100 byte change)\n"
                             "     2k (     3k actual) Level:Sounds\n"
                             "     2k (     3k actual) Level:Models (100 byte change)\n"
                             "     1k (     1k actual) Models:Skins (100 byte change)\n"
                             "     0k (     1k actual) Temporary Memory\n"
                             "     0k (     1k actual) Zone\n");

    // Twice in a row: no change anywhere.
    Mem_PrintPoolList(true, false);
    EXPECT_EQ(Printed(), header +
                             "     7k (     8k actual) Level\n"
                             "     2k (     3k actual) Level:Sounds\n"
                             "     2k (     3k actual) Level:Models\n"
                             "     1k (     1k actual) Models:Skins\n"
                             "     0k (     1k actual) Temporary Memory\n"
                             "     0k (     1k actual) Zone\n");

    Mem_Free(extra);
    Mem_PrintPoolList(true, false);
    EXPECT_EQ(Printed(), header +
                             "     7k (     8k actual) Level (-100 byte change)\n"
                             "     2k (     3k actual) Level:Sounds\n"
                             "     2k (     2k actual) Level:Models (-100 byte change)\n"
                             "     1k (     1k actual) Models:Skins (-100 byte change)\n"
                             "     0k (     1k actual) Temporary Memory\n"
                             "     0k (     1k actual) Zone\n");

    // Without children only the top level is listed.
    Mem_PrintPoolList(false, false);
    EXPECT_EQ(Printed(), header +
                             "     7k (     8k actual) Level\n"
                             "     0k (     1k actual) Temporary Memory\n"
                             "     0k (     1k actual) Zone\n");
}

TEST_F(MemTest, PoolListWithBlocksNamesEveryAllocationSite) {
    MemPool *level = Mem_AllocPool(nullptr, "Level", 0);
    MemPool *models = Mem_AllocPool(level, "Models", 0);
    // The line constant shares the line with the call, so adding lines above cannot make the two
    // disagree. Moving it to the next line would.
    Mem_Alloc(level, 12); const int l1 = __LINE__;
    Mem_Alloc(level, 3456); const int l2 = __LINE__;
    Mem_Alloc(models, 7, 0, 0, "models.cpp", 99);

    Mem_PrintPoolList(true, true);
    // Level's own 3468 bytes and the 7 in Models make 3475, shown as 4k. Blocks follow their
    // pool's line newest first, and even 7 bytes round up to 1k.
    EXPECT_EQ(Printed(), "memory pool list:\nsize    name\n"
                         "     4k (     4k actual) Level\n"
                         "      3456 bytes allocated at " + Site(l2) + "\n"
                         "        12 bytes allocated at " + Site(l1) + "\n"
                         "     1k (     1k actual) Level:Models\n"
                         "         7 bytes allocated at models.cpp:99\n"
                         "     0k (     1k actual) Temporary Memory\n"
                         "     0k (     1k actual) Zone\n");
}

TEST_F(MemTest, StatsListTemporaryLeaksWithTheirAllocationSites) {
    // 1572864 bytes are exactly 1.5 times 1048576. With 300, 24, 10 and 2 the total is 1573200,
    // which still prints as 1.500MB.
    Mem_Alloc(zoneMemPool, 1572864);
    Mem_TempMalloc(300); const int l1 = __LINE__;
    Mem_TempMalloc(24); const int l2 = __LINE__;
    MemPool *scratch = Mem_AllocTempPool("Scratch");
    Mem_Alloc(scratch, 10); const int l3 = __LINE__;
    Mem_AllocTempPool("Clean");  // a temporary pool without blocks is no leak
    MemPool *level = Mem_AllocPool(nullptr, "Level", 0);
    Mem_Alloc(Mem_AllocPool(level, "Models", 0), 2);

    Mem_PrintStats();
    // Only blocks in temporary pools count as leaks. The zone's large block and the one in Models
    // add to the total but are not listed. Scratch comes first because it is the newer pool.
    EXPECT_EQ(Printed(), "6 memory pools, totalling 1573200 bytes (1.500MB)\n"
                         "10 bytes (0.000MB) of temporary memory still allocated (Leak!)\n"
                         "listing temporary memory allocations for Scratch:\n"
                         "        10 bytes allocated at " + Site(l3) + "\n"
                         "324 bytes (0.000MB) of temporary memory still allocated (Leak!)\n"
                         "listing temporary memory allocations for Temporary Memory:\n"
                         "        24 bytes allocated at " + Site(l2) + "\n"
                         "       300 bytes allocated at " + Site(l1) + "\n");
}

// ---------------------------------------------------------------------------
// Faults. Every one ends the program at once with the texts below.

TEST_F(MemTest, OneByteOverrunOrUnderrunIsReportedWithBothSites) {
    MemPool *level = Mem_AllocPool(nullptr, "Level", 0);
    MemPool *models = Mem_AllocPool(level, "Models", 0);
    MemPool *skins = Mem_AllocPool(models, "Skins", 0);
    Mem_Alloc(skins, 5);
    // The block under test lies between two others in a pool two levels below Level, so checks
    // that start at Level or at the global list have to descend and walk the chain to find it. Its
    // explicit site makes the expected text fixed.
    auto *data = static_cast<unsigned char *>(Mem_Alloc(skins, 24, 0, 0, "load.cpp", 10));
    Mem_Alloc(skins, 5);

    // Byte 24 is the first one past the requested size, which means sentinel 2 sits directly
    // behind the data without any alignment gap. Byte -1 is the end of the header, where sentinel
    // 1 lies. A one-byte overrun is therefore caught whatever the size.
    auto overrun = [data] { data[24] = 0; };
    auto underrun = [data] { data[-1] = 0; };
    struct Case {
        const char *what;
        std::function<void()> trash;
        std::function<void()> detect;
        std::string message;
    };
    // The same damage must be found by freeing, checking, emptying, listing and growing, each with
    // its own wording and site. The case that frees an ancestor works on a copy of the pointer,
    // and the listing case leaves out the checking line, which belongs to the pool code and not to
    // the caller.
    const Case cases[] = {
        {"overrun, free", overrun, [data] { Mem_Free(data, 0, 0, "unload.cpp", 20); },
         "Mem_Free: trashed header sentinel 2 (alloc at load.cpp:10, free at unload.cpp:20)"},
        {"underrun, free", underrun, [data] { Mem_Free(data, 0, 0, "unload.cpp", 20); },
         "Mem_Free: trashed header sentinel 1 (alloc at load.cpp:10, free at unload.cpp:20)"},
        {"overrun, global check", overrun, [] { Mem_CheckSentinelsGlobal("check.cpp", 30); },
         "Mem_CheckSentinels: trashed header sentinel 2 (block allocated at load.cpp:10, sentinel check at check.cpp:30)"},
        {"underrun, global check", underrun, [] { Mem_CheckSentinelsGlobal("check.cpp", 30); },
         "Mem_CheckSentinels: trashed header sentinel 1 (block allocated at load.cpp:10, sentinel check at check.cpp:30)"},
        {"overrun, block check", overrun, [data] { Mem_CheckSentinels(data, "check.cpp", 31); },
         "Mem_CheckSentinels: trashed header sentinel 2 (block allocated at load.cpp:10, sentinel check at check.cpp:31)"},
        {"overrun, emptying an ancestor", overrun, [level] { Mem_EmptyPool(level, 0, 0, "empty.cpp", 40); },
         "Mem_Free: trashed header sentinel 2 (alloc at load.cpp:10, free at empty.cpp:40)"},
        {"overrun, freeing an ancestor", overrun, [level] { MemPool *p = level; Mem_FreePool(&p, 0, 0, "fp.cpp", 50); },
         "Mem_Free: trashed header sentinel 2 (alloc at load.cpp:10, free at fp.cpp:50)"},
        {"overrun, listing", overrun, [] { Mem_PrintStats(); }, "Mem_CheckSentinels: trashed header sentinel 2 (block allocated at load.cpp:10, sentinel check at "},
        {"underrun, growing", underrun, [data] { Mem_Realloc(data, 4000, "grow.cpp", 60); },
         "Mem_CheckSentinels: trashed header sentinel 1 (block allocated at load.cpp:10, sentinel check at grow.cpp:60)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both the damage and its detection run in the child process, so each case starts from an
        // undamaged block and the parent can go on using the pools.
        EXPECT_EXIT({ c.trash(); c.detect(); }, ::testing::ExitedWithCode(1), Fatal(c.message));
    }
    // Untouched, everything passes.
    Mem_CheckSentinelsGlobal();
    Mem_FreePool(&level);
}

TEST_F(MemTest, TrashedPoolSentinelsAreReportedWithThePoolsCreationSite) {
    MemPool *level = Mem_AllocPool(nullptr, "Level", 0, "level.cpp", 5);
    MemPool *models = Mem_AllocPool(level, "Models", 0, "models.cpp", 6);
    Mem_Alloc(models, 10);

    struct Case {
        // A pointer to member lets one table damage either of the pool's two sentinels.
        std::uint32_t MemPool::*sentinel;
        std::function<void()> detect;
        std::string message;
    };
    // The damaged pool is Models in every case, and the creation site printed is its own even when
    // the call was made on Level. The second site is the caller's. Level itself is intact, so
    // those cases prove that emptying and freeing check the descendants too.
    const Case cases[] = {
        {&MemPool::sentinel1, [] { Mem_CheckSentinelsGlobal("check.cpp", 1); },
         "_Mem_CheckSentinelsPool: trashed pool sentinel 1 (allocpool at models.cpp:6, sentinel check at check.cpp:1)"},
        {&MemPool::sentinel2, [] { Mem_CheckSentinelsGlobal("check.cpp", 1); },
         "_Mem_CheckSentinelsPool: trashed pool sentinel 2 (allocpool at models.cpp:6, sentinel check at check.cpp:1)"},
        {&MemPool::sentinel1, [level] { Mem_EmptyPool(level, 0, 0, "empty.cpp", 2); },
         "Mem_EmptyPool: trashed pool sentinel 1 (allocpool at models.cpp:6, emptypool at empty.cpp:2)"},
        {&MemPool::sentinel2, [models] { Mem_EmptyPool(models, 0, 0, "empty.cpp", 2); },
         "Mem_EmptyPool: trashed pool sentinel 2 (allocpool at models.cpp:6, emptypool at empty.cpp:2)"},
        {&MemPool::sentinel1, [level] { MemPool *p = level; Mem_FreePool(&p, 0, 0, "free.cpp", 3); },
         "Mem_FreePool: trashed pool sentinel 1 (allocpool at models.cpp:6, freepool at free.cpp:3)"},
        {&MemPool::sentinel2, [models] { MemPool *p = models; Mem_FreePool(&p, 0, 0, "free.cpp", 3); },
         "Mem_FreePool: trashed pool sentinel 2 (allocpool at models.cpp:6, freepool at free.cpp:3)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT({ models->*c.sentinel = 0; c.detect(); }, ::testing::ExitedWithCode(1), Fatal(c.message));
    }
}

TEST_F(MemTest, DoubleFreeEndsTheProgram) {
    MemPool *pool = Mem_AllocPool(nullptr, "Level", 0);
    Mem_Alloc(pool, 64);
    void *data = Mem_Alloc(pool, 64, 0, 0, "load.cpp", 10);
    Mem_Alloc(pool, 64);
    // After the first free the allocator may overwrite the old header or leave it alone. If it was
    // overwritten, one of the sentinels fails. If it is intact, the block is no longer on its
    // pool's chain. Either message is correct, so the pattern is a real regex and does not go
    // through Lit.
    std::string expected =
        "Sys_Error: Mem_Free: (trashed header sentinel [12] \\(alloc at .*, free at again\\.cpp:2\\)"
        "|not allocated or double freed \\(free at again\\.cpp:2\\))";
#ifdef CORVAN_TEST_ASAN
    // The check reads the freed header; AddressSanitizer reports that read first.
    expected = "(" + expected + "|ERROR: AddressSanitizer: heap-use-after-free)";
#endif
    EXPECT_EXIT(
        {
            Mem_Free(data, 0, 0, "unload.cpp", 1);
            Mem_Free(data, 0, 0, "again.cpp", 2);
        },
        ::testing::ExitedWithCode(1), expected);
}

TEST_F(MemTest, StaleCopiesOfBlocksAndPoolsAreRefused) {
    MemPool *pool = Mem_AllocPool(nullptr, "Level", 0);
    Mem_Alloc(pool, 8);
    auto *data = static_cast<unsigned char *>(Mem_Alloc(pool, 40));
    Mem_Alloc(pool, 8);

    // A byte-for-byte copy of a live block passes the sentinels but is not
    // on its pool's chain.
    alignas(16) static unsigned char copy[MEM_HEADER_SPACE + 40 + 1];
    std::memcpy(copy, data - MEM_HEADER_SPACE, sizeof(copy));
    EXPECT_EXIT(Mem_Free(copy + MEM_HEADER_SPACE, 0, 0, "copy.cpp", 4), ::testing::ExitedWithCode(1),
                Fatal("Mem_Free: not allocated or double freed (free at copy.cpp:4)"));

    // Likewise a copy of a pool record that is in no pool list.
    MemPool *empty = Mem_AllocPool(nullptr, "Empty", 0);
    static MemPool record;
    // The copied record carries valid sentinels, so the search through the pool list is what has
    // to reject it.
    record = *empty;
    MemPool *stale = &record;
    EXPECT_EXIT(Mem_FreePool(&stale, 0, 0, "again.cpp", 5), ::testing::ExitedWithCode(1),
                Fatal("Mem_FreePool: pool already free (freepool at again.cpp:5)"));
}

TEST_F(MemTest, PoolFlagMisuseIsFatalForEveryOperation) {
    MemPool *game = Mem_AllocPool(nullptr, "Game Progs", MEMPOOL_GAME);
    void *gameblock = Mem_Alloc(game, 8);
    void *zoneblock = Mem_ZoneMalloc(8);
    // A local copy, because Mem_FreePool takes the address of the caller's pointer and may clear
    // it.
    MemPool *zone = zoneMemPool;

    struct Case {
        std::function<void()> act;
        std::string message;
    };
    // The required flags must all be present: GAME | UI fails on a pool with GAME alone. One
    // forbidden flag is enough to fail: UI | GAME is refused for the same pool. The flag messages
    // say "alloc at" for each of the four operations, though the site is that of the offending
    // call.
    const Case cases[] = {
        {[&] { Mem_Alloc(zone, 8, MEMPOOL_GAME, 0, "g.cpp", 1); }, "Mem_Alloc: bad pool flags (musthave) (alloc at g.cpp:1)"},
        {[&] { Mem_Alloc(game, 8, MEMPOOL_GAME | MEMPOOL_UI, 0, "g.cpp", 1); }, "Mem_Alloc: bad pool flags (musthave) (alloc at g.cpp:1)"},
        {[&] { Mem_Alloc(game, 8, 0, MEMPOOL_UI | MEMPOOL_GAME, "g.cpp", 1); }, "Mem_Alloc: bad pool flags (canthave) (alloc at g.cpp:1)"},
        // A module freeing engine memory through its own service.
        {[&] { Mem_Free(zoneblock, MEMPOOL_GAME, 0, "g.cpp", 2); }, "Mem_Free: bad pool flags (musthave) (alloc at g.cpp:2)"},
        {[&] { Mem_Free(gameblock, 0, MEMPOOL_GAME, "g.cpp", 2); }, "Mem_Free: bad pool flags (canthave) (alloc at g.cpp:2)"},
        {[&] { Mem_EmptyPool(zone, MEMPOOL_GAME, 0, "g.cpp", 3); }, "Mem_EmptyPool: bad pool flags (musthave) (alloc at g.cpp:3)"},
        {[&] { Mem_EmptyPool(game, 0, MEMPOOL_GAME, "g.cpp", 3); }, "Mem_EmptyPool: bad pool flags (canthave) (alloc at g.cpp:3)"},
        {[&] { Mem_FreePool(&zone, MEMPOOL_GAME, 0, "g.cpp", 4); }, "Mem_FreePool: bad pool flags (musthave) (alloc at g.cpp:4)"},
        {[&] { Mem_FreePool(&game, 0, MEMPOOL_GAME, "g.cpp", 4); }, "Mem_FreePool: bad pool flags (canthave) (alloc at g.cpp:4)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(c.act(), ::testing::ExitedWithCode(1), Fatal(c.message));
    }
}

TEST_F(MemTest, BadArgumentsAreFatal) {
    MemPool *scratch = Mem_AllocTempPool("Scratch");
    struct Case {
        std::function<void()> act;
        std::string message;
    };
    // Mem_Realloc checks for null before it looks at the size, so a null block with size 0 is
    // fatal, while Mem_Alloc without a pool quietly returns null for that size. Adding
    // MEMPOOL_GAME to MEMPOOL_TEMPORARY does not get around the temporary pool rule.
    const Case cases[] = {
        {[] { Mem_Alloc(nullptr, 1, 0, 0, "a.cpp", 1); }, "Mem_Alloc: pool == NULL (alloc at a.cpp:1)"},
        {[] { Mem_Free(nullptr, 0, 0, "a.cpp", 2); }, "Mem_Free: data == NULL (called at a.cpp:2)"},
        {[] { Mem_Realloc(nullptr, 10, "a.cpp", 3); }, "Mem_Realloc: data == NULL (called at a.cpp:3)"},
        {[] { Mem_Realloc(nullptr, 0, "a.cpp", 3); }, "Mem_Realloc: data == NULL (called at a.cpp:3)"},
        {[] { Mem_EmptyPool(nullptr, 0, 0, "a.cpp", 4); }, "Mem_EmptyPool: pool == NULL (emptypool at a.cpp:4)"},
        {[] { Mem_CheckSentinels(nullptr, "a.cpp", 5); }, "Mem_CheckSentinels: data == NULL (sentinel check at a.cpp:5)"},
        {[] { Mem_AllocPool(tempMemPool, "Child", 0, "a.cpp", 6); },
         "Mem_AllocPool: nested temporary pools are not allowed (allocpool at a.cpp:6)"},
        {[scratch] { Mem_AllocPool(scratch, "Child", MEMPOOL_GAME, "a.cpp", 7); },
         "Mem_AllocPool: nested temporary pools are not allowed (allocpool at a.cpp:7)"},
        {[] { Mem_AllocPool(nullptr, "Temp", MEMPOOL_TEMPORARY, "a.cpp", 8); },
         "Mem_AllocPool: tried to allocate temporary pool, use Mem_AllocTempPool instead (allocpool at a.cpp:8)"},
        {[] { Mem_AllocPool(zoneMemPool, "Temp", MEMPOOL_TEMPORARY | MEMPOOL_GAME, "a.cpp", 9); },
         "Mem_AllocPool: tried to allocate temporary pool, use Mem_AllocTempPool instead (allocpool at a.cpp:9)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(c.act(), ::testing::ExitedWithCode(1), Fatal(c.message));
    }
}

// Makes the system refuse a 2 GiB request inside the death-test child.
void RefuseLargeRequests() {
#ifndef CORVAN_TEST_ASAN
    // The first number in statm is the size of the process's address space in pages. If it cannot
    // be read, 0 is used and the limit below becomes 512 MiB.
    long pages = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    rlimit limit{};
    // The limit is what the process already maps plus 512 MiB, with pages taken as 4096 bytes.
    // Ordinary work in the child still succeeds, and a request near 2 GiB cannot. Lowering the
    // hard limit cannot be undone by an ordinary process, so this must not run in the parent.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * 4096 + (512u << 20);
    setrlimit(RLIMIT_AS, &limit);
#endif
}

TEST_F(MemTest, AbsurdSizesEndWithOutOfMemory) {
#ifdef CORVAN_TEST_ASAN
    // The sanitizer owns the address space; let its allocator say no instead.
    std::string options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // The sanitizer reads its options at program start. Setting them here still works because the
    // death-test child is started as a new program and inherits the environment. Existing options
    // are kept, with these added behind them.
    options += ":allocator_may_return_null=1:max_allocation_size_mb=1024";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
    MemPool *pool = Mem_AllocPool(nullptr, "Huge", 0);
    void *small = Mem_Alloc(pool, 16);
    EXPECT_EXIT({ RefuseLargeRequests(); Mem_Alloc(pool, INT_MAX, 0, 0, "big.cpp", 7); }, ::testing::ExitedWithCode(1),
                Fatal("Mem_Alloc: out of memory (alloc at big.cpp:7)"));
    // Growing allocates through Mem_Alloc and passes the caller's site along, so the message names
    // Mem_Alloc but points at the Mem_Realloc call.
    EXPECT_EXIT({ RefuseLargeRequests(); Mem_Realloc(small, INT_MAX, "big.cpp", 8); }, ::testing::ExitedWithCode(1),
                Fatal("Mem_Alloc: out of memory (alloc at big.cpp:8)"));
}

// ---------------------------------------------------------------------------
// Console commands and the allocation trace

class MemCommandTest : public MemTest {
protected:
    void SetUp() override {
        MemTest::SetUp();
        // The command buffer, commands and cvars have to exist before Memory_InitCommands, which
        // registers "memlist", "memstats" and the developerMemory cvar.
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Memory_InitCommands();
        fake::ConsoleText().clear();
    }
};

TEST_F(MemCommandTest, MemlistOptions) {
    MemPool *level = Mem_AllocPool(nullptr, "Level", 0);
    Mem_Alloc(level, 2000); const int l1 = __LINE__;
    const std::string listed = "memory pool list:\nsize    name\n"
                               "     2k (     3k actual) Level\n";
    const std::string block = "      2000 bytes allocated at " + Site(l1) + "\n";

    Cmd_ExecuteString("memlist");
    std::string text = Printed();
    // Searching backwards from position 0 is a test for a prefix. The five spaces begin the line
    // after Level's, but a block line starts with spaces as well, so the next check is needed to
    // show that no blocks were listed.
    EXPECT_EQ(text.rfind(listed + "     ", 0), 0u) << text;
    EXPECT_EQ(text.find(block), std::string::npos) << text;
    EXPECT_NE(text.find(" memory pools, totalling "), std::string::npos) << text;

    for (const char *all : {"memlist all", "memlist ALL", "memlist All"}) {
        SCOPED_TRACE(all);
        Cmd_ExecuteString(all);
        text = Printed();
        // With "all" the block line must come directly after its pool's line. The option is
        // accepted in any case.
        EXPECT_EQ(text.rfind(listed + block, 0), 0u) << text;
        EXPECT_NE(text.find(" memory pools, totalling "), std::string::npos) << text;
        // The cvars and commands live in the zone and are listed as well.
        EXPECT_NE(text.find(" bytes allocated at zvcommon/"), std::string::npos) << text;
    }

    // Unknown words, an extra argument and an abbreviation are all refused. The output is then
    // just the two lines of usage, without a partial listing.
    for (const char *bad : {"memlist everything", "memlist all more", "memlist a"}) {
        SCOPED_TRACE(bad);
        Cmd_ExecuteString(bad);
        EXPECT_EQ(Printed(), "MemList_f: unrecognized options\nusage: memlist [all]\n");
    }
}

TEST_F(MemCommandTest, MemstatsChecksAndReportsLeaks) {
    Mem_TempMalloc(77); const int l1 = __LINE__;
    Cmd_ExecuteString("memstats ignored words");
    const std::string text = Printed();
    EXPECT_NE(text.find(" memory pools, totalling "), std::string::npos) << text;
    // The text is searched for and not compared whole, because commands and cvars also use the
    // zone and the totals in front of it depend on how many there are.
    EXPECT_NE(text.find("77 bytes (0.000MB) of temporary memory still allocated (Leak!)\n"
                        "listing temporary memory allocations for Temporary Memory:\n"
                        "        77 bytes allocated at " + Site(l1) + "\n"),
              std::string::npos)
        << text;

    auto *data = static_cast<unsigned char *>(Mem_ZoneMalloc(3, "cfg.cpp", 8));
    // The byte after a 3-byte block is sentinel 2. The command itself has no caller to name, so
    // the checking site is a line inside the pool code, and the pattern stops before its number.
    EXPECT_EXIT({ data[3] = 0x00; Cmd_ExecuteString("memstats"); }, ::testing::ExitedWithCode(1),
                Fatal("Mem_CheckSentinels: trashed header sentinel 2 (block allocated at cfg.cpp:8, sentinel check at zvcommon/mem.cpp:"));
}

TEST_F(MemCommandTest, ShutdownRemovesTheCommands) {
    EXPECT_TRUE(Cmd_Exists("memlist"));
    EXPECT_TRUE(Cmd_Exists("memstats"));
    ASSERT_NE(Cvar_FindVar("developerMemory"), nullptr);
    EXPECT_STREQ(Cvar_FindVar("developerMemory")->string, "0");
    // The command records live in the zone, which is gone afterwards; a
    // removal that missed would have complained "not added".
    Memory_Shutdown();
    EXPECT_EQ(Printed(), "");
    EXPECT_EQ(zoneMemPool, nullptr);
}

TEST(MemTrace, DeveloperMemoryTracesAllocationsAndFrees) {
    // Starts the whole engine with developer prints on, so that the first half shows
    // developerMemory alone deciding whether allocations are traced.
    testutil::StartEngine({"+set", "developer", "1"});
    MemPool *pool = Mem_AllocPool(nullptr, "Traced", 0);
    fake::ConsoleText().clear();
    void *quiet = Mem_Alloc(pool, 5, 0, 0, "a.cpp", 1);
    Mem_Free(quiet, 0, 0, "b.cpp", 2);
    EXPECT_EQ(fake::ConsoleText(), "");

    Cvar_Set("developerMemory", "1");
    // Cleared after the cvar is set, so that output from setting it cannot be taken for the trace.
    // The same order is kept below.
    fake::ConsoleText().clear();
    void *data = Mem_Alloc(pool, 42, 0, 0, "a.cpp", 1);
    Mem_Free(data, 0, 0, "b.cpp", 2);
    // The free line repeats the allocation site from the block and adds the freeing one. Both
    // lines give the requested size, without the block's overhead.
    EXPECT_EQ(fake::ConsoleText(), "Mem_Alloc: pool Traced, file a.cpp:1, size 42 bytes\n"
                                   "Mem_Free: pool Traced, alloc a.cpp:1, free b.cpp:2, size 42 bytes\n");

    // Developer prints need "developer" as well.
    Cvar_Set("developer", "0");
    fake::ConsoleText().clear();
    // developerMemory is still 1 here, so the silence comes from "developer" being 0.
    Mem_Free(Mem_Alloc(pool, 42));
    EXPECT_EQ(fake::ConsoleText(), "");
}

}  // namespace
