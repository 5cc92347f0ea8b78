// The zip name index and the per-entry read states over minizip: hashing,
// lookups by whole names of any indexable length, listings, alternating
// reads of several entries of one archive, and damaged entries.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/support/zip_writer.h"
#include "zvcommon/mem.h"
#include "zvcommon/unzip.h"

namespace {

// Builds small zip archives on disk, opens them as packs and checks name lookup, listing and
// reading against what was put in. A test writes its entries through the fixture, which keeps the
// open pack for the helpers and closes it at the end. A lookup makes an entry current in the pack,
// and a read state is then opened on that entry, so the order is locate, open, read, close. Read
// states have to be closed before the pack, since closing a pack that still has one ends the
// process. The helpers turn failures into bracketed strings, so a test can compare outcome and
// contents in one expectation.
class UnzipTest : public ::testing::Test {
protected:
    void SetUp() override { Memory_Init(); }
    void TearDown() override {
        if (archive)
            unzClosePack(archive);
    }

    // The handle goes into archive, the only pack TearDown closes, so call this once per test. A
    // refused file leaves it null, which TearDown skips. Pass layout to learn where the writer put
    // the records.
    ZipArchive *Open(const std::vector<zipw::Entry> &entries, zipw::Layout *layout = nullptr) {
        const std::string path = dir.File("pack.pk3");
        zipw::Write(path, entries, layout);
        archive = unzOpenPack(path.c_str());
        return archive;
    }

    // Reads the current entry whole through a read state of its own.
    std::string ReadCurrent() {
        ZipReadState *st = unzOpenCurrentFileState(archive);
        if (!st)
            return "<no state>";
        std::string out;
        // Smaller than most contents here, so an entry needs several reads: 5000 bytes take at
        // least 52 calls.
        char buf[97];
        int n;
        while ((n = unzReadCurrentFileState(st, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        // Closed even after a failed read, because a state left open would make unzClosePack in
        // TearDown fatal. The close result counts too: an error may come from either call, and a
        // read error is the one reported.
        const int closed = unzCloseCurrentFileState(st);
        if (n < 0 || closed != UNZ_OK)
            return "<error " + std::to_string(n < 0 ? n : closed) + ">";
        return out;
    }

    std::string ReadNamed(const std::string &name) {
        if (unzLocateFileHashed(archive, name.c_str(), 2) != UNZ_OK)
            return "<not found>";
        return ReadCurrent();
    }

    // max is both the size of the pointer array and the limit handed to unzListFiles. The caller
    // owns each item and its name, so both are freed here, the name first because the item holds
    // its pointer. Sorting makes the result independent of the order in which the index is walked.
    std::vector<std::string> List(const char *d, const char *ext, int max = 64) {
        std::vector<ZipListItem *> items(static_cast<std::size_t>(max));
        const int n = unzListFiles(archive, d, ext, items.data(), max);
        std::vector<std::string> names;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(items[static_cast<std::size_t>(i)]->searchpath, nullptr);
            names.emplace_back(items[static_cast<std::size_t>(i)]->name);
            Mem_Free(items[static_cast<std::size_t>(i)]->name);
            Mem_Free(items[static_cast<std::size_t>(i)]);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testutil::TempDir dir;
    ZipArchive *archive = nullptr;
};

// The letter at i depends on seed and i only, so with one seed a shorter pattern is a true prefix
// of a longer one. Seed 3 gives "dkryf...": 3, 10, 17, 24, then 31 % 26 = 5.
std::string Pattern(std::size_t length, char seed) {
    std::string s;
    for (std::size_t i = 0; i < length; i++)
        s.push_back(static_cast<char>('a' + (seed + i * 7) % 26));
    return s;
}

TEST(UnzipHash, FoldsAsciiCaseAndTakesBytesAsSigned) {
    EXPECT_EQ(unzHashName(""), 0);
    EXPECT_EQ(unzHashName("a"), 97);
    // 97 * 37 + 98 = 3687, which leaves 103 modulo 128.
    EXPECT_EQ(unzHashName("ab"), (97 * 37 + 98) % 128);
    EXPECT_EQ(unzHashName("AB"), unzHashName("ab"));
    EXPECT_EQ(unzHashName("Maps/ARENA1.BSP"), unzHashName("maps/arena1.bsp"));
    // 0xe9 counts as -23, and is not folded.
    EXPECT_EQ(unzHashName("\xe9"), 105);
    // 0xc9 counts as -55 and wraps to 73. Folding it to its Latin-1 lower case 0xe9 would give 105
    // instead.
    EXPECT_EQ(unzHashName("\xc9"), (256 - 55) % 128);
    // The hash indexes the pack's buckets directly, so bytes that count as negative must still
    // land inside the table.
    for (const char *name : {"a", "maps/dm1.bsp", "textures/base/wall.tga", "\xff\xfe"})
        EXPECT_LT(unzHashName(name), ZIP_HASH_SIZE);
}

TEST_F(UnzipTest, FindsEntriesCaseBlindAndReadsThem) {
    ASSERT_TRUE(Open({zipw::Stored("maps/a.bsp", "stored data"), zipw::Deflated("scripts/B.Shader", std::string(5000, 'q')),
                      zipw::Stored("empty.txt", "")}));
    EXPECT_EQ(unzGetNumEntries(archive), 3);
    EXPECT_EQ(ReadNamed("MAPS/A.BSP"), "stored data");
    EXPECT_EQ(ReadNamed("scripts/b.shader"), std::string(5000, 'q'));
    // An empty entry still opens a state; its first read returns 0, which is the end and not an
    // error.
    EXPECT_EQ(ReadNamed("empty.txt"), "");
    EXPECT_EQ(ReadNamed("maps/a.bs"), "<not found>");
    EXPECT_EQ(unzFileExists(archive, "Scripts/B.SHADER", 2), 1);
    EXPECT_EQ(unzFileExists(archive, "scripts/b.shade", 2), 0);
    EXPECT_EQ(unzLocateFileHashed(nullptr, "maps/a.bsp", 2), UNZ_PARAMERROR);
}

// Both names fold to one hash and share a bucket. The earlier entry stays in the count but cannot
// be reached by either spelling.
TEST_F(UnzipTest, SameNameInTwoCasesFindsTheLaterEntry) {
    ASSERT_TRUE(Open({zipw::Stored("Maps/ARENA1.BSP", "first"), zipw::Stored("maps/arena1.bsp", "second")}));
    EXPECT_EQ(ReadNamed("Maps/ARENA1.BSP"), "second");
    EXPECT_EQ(ReadNamed("maps/arena1.bsp"), "second");
    EXPECT_EQ(unzGetNumEntries(archive), 2);
}

// Every name up to 255 characters is indexed whole, so a name is found by
// itself only, never by a prefix, and no prefix opens another entry.
TEST_F(UnzipTest, LongNamesAreIndexedWhole) {
    // The lengths sit on both sides of 64 and run up to the limit of 255. All the names share one
    // seed, so each is a prefix of the next and a cut or partial comparison would return the wrong
    // contents.
    const std::vector<std::size_t> lengths = {62, 63, 64, 65, 100, 200, 254, 255};
    std::vector<zipw::Entry> entries;
    for (std::size_t len : lengths)
        entries.push_back(zipw::Stored(Pattern(len, 3), "len" + std::to_string(len)));
    // A name of 256 characters cannot be held whole and is left out.
    entries.push_back(zipw::Stored(Pattern(256, 3), "too long"));
    ASSERT_TRUE(Open(entries));
    EXPECT_EQ(unzGetNumEntries(archive), static_cast<int>(lengths.size()));
    for (std::size_t len : lengths) {
        SCOPED_TRACE(len);
        const std::string name = Pattern(len, 3);
        EXPECT_EQ(ReadNamed(name), "len" + std::to_string(len));
        EXPECT_EQ(unzFileExists(archive, name.c_str(), 2), 1);
    }
    // The first 63 characters name the 63-character entry and nothing longer.
    EXPECT_EQ(ReadNamed(Pattern(63, 3)), "len63");
    // An overlong name is refused as a bad parameter, unlike an ordinary miss, which gives
    // UNZ_END_OF_LIST_OF_FILE. unzFileExists reports 0 for it.
    EXPECT_EQ(unzLocateFileHashed(archive, Pattern(256, 3).c_str(), 2), UNZ_PARAMERROR);
    EXPECT_EQ(unzFileExists(archive, Pattern(256, 3).c_str(), 2), 0);
    const std::vector<std::string> listed = List("", "");
    EXPECT_EQ(listed.size(), lengths.size());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), Pattern(255, 3)), 1);
}

TEST_F(UnzipTest, NameWithNulInsideIsLeftOut) {
    // The explicit length 11 keeps the NUL and the five characters after it; built from the
    // literal alone, the string would end at "a.txt".
    ASSERT_TRUE(Open({zipw::Stored(std::string("a.txt\0b.txt", 11), "hidden"), zipw::Stored("c.txt", "c")}));
    EXPECT_EQ(unzGetNumEntries(archive), 1);
    EXPECT_EQ(ReadNamed("a.txt"), "<not found>");
    EXPECT_EQ(ReadNamed("c.txt"), "c");
}

TEST_F(UnzipTest, ListsByFolderAndExtension) {
    ASSERT_TRUE(Open({zipw::Stored("maps/arena1.bsp", ""), zipw::Stored("maps/sub/arena2.bsp", ""),
                      zipw::Stored("mapsx/arena3.bsp", ""), zipw::Stored("maps.bsp", ""), zipw::Stored("maps/", ""),
                      zipw::Stored("MAPS/Upper.BSP", ""), zipw::Stored("maps/readme.txt", ""),
                      zipw::Stored("maps/.bsp", "")}));
    EXPECT_EQ(unzGetNumEntries(archive), 8);
    // The folder matches in any case and only up to a slash, so "mapsx/" and "maps.bsp" stay out.
    // Subfolders are included, and names come back without the folder but in their stored case.
    EXPECT_EQ(List("maps", ".bsp"), (std::vector<std::string>{".bsp", "Upper.BSP", "arena1.bsp", "sub/arena2.bsp"}));
    EXPECT_EQ(List("", ".bsp"), (std::vector<std::string>{"MAPS/Upper.BSP", "maps.bsp", "maps/.bsp", "maps/arena1.bsp",
                                                           "maps/sub/arena2.bsp", "mapsx/arena3.bsp"}));
    // The folder entry is indexed like a file.
    EXPECT_EQ(List("", "/"), (std::vector<std::string>{"maps/"}));
    EXPECT_EQ(List("maps", ".txt"), (std::vector<std::string>{"readme.txt"}));
    // Four entries match and the limit stops at two; which two is left open.
    EXPECT_EQ(List("maps", ".bsp", 2).size(), 2u);
    EXPECT_EQ(List("maps", ".bsp", 0).size(), 0u);
}

TEST_F(UnzipTest, MissLeavesTheCurrentEntry) {
    ASSERT_TRUE(Open({zipw::Stored("one.txt", "1"), zipw::Stored("two.txt", "2")}));
    ASSERT_EQ(unzLocateFileHashed(archive, "two.txt", 2), UNZ_OK);
    EXPECT_EQ(unzLocateFileHashed(archive, "three.txt", 2), UNZ_END_OF_LIST_OF_FILE);
    EXPECT_STREQ(archive->current_name, "two.txt");
    EXPECT_EQ(ReadCurrent(), "2");
}

// Each read state has a reader of its own, so reads of several entries of
// one archive may interleave in any order.
TEST_F(UnzipTest, StatesOnOneArchiveReadAlternately) {
    std::vector<zipw::Entry> entries;
    std::vector<std::string> contents;
    // More states than the pack keeps spare readers for, so closing them all has to fill the spare
    // list and release the rest.
    constexpr int kEntries = ZIP_SPARE_READERS * 2 + 3;
    for (int i = 0; i < kEntries; i++) {
        std::string data;
        for (int j = 0; j < 20000 + i * 311; j++)
            data.push_back(static_cast<char>((j * (i + 3)) ^ (j >> 7)));
        contents.push_back(data);
        const std::string name = "file" + std::to_string(i) + ".bin";
        entries.push_back(i % 2 ? zipw::Deflated(name, data) : zipw::Stored(name, data));
    }
    ASSERT_TRUE(Open(entries));
    // The second round opens its states while the spare readers of the first are waiting for
    // reuse.
    for (int round = 0; round < 2; round++) {
        std::vector<ZipReadState *> states;
        for (int i = 0; i < kEntries; i++) {
            // Each lookup moves the pack's current entry while earlier states are already open,
            // and those must keep their own place.
            ASSERT_EQ(unzLocateFileHashed(archive, ("file" + std::to_string(i) + ".bin").c_str(), 2), UNZ_OK);
            states.push_back(unzOpenCurrentFileState(archive));
            ASSERT_NE(states.back(), nullptr);
        }
        std::vector<std::string> got(kEntries);
        bool more = true;
        // Ends after a pass in which no state delivers bytes. The entries differ in length, so
        // states that are done are read again and must go on returning 0.
        while (more) {
            more = false;
            for (int i = kEntries - 1; i >= 0; i--) {
                char buf[1237];
                const int n = unzReadCurrentFileState(states[static_cast<std::size_t>(i)], buf, sizeof buf);
                // Stops here on an error, since a negative count cast to size_t would become a
                // huge append length.
                ASSERT_GE(n, 0);
                got[static_cast<std::size_t>(i)].append(buf, static_cast<std::size_t>(n));
                more = more || n > 0;
            }
        }
        for (int i = 0; i < kEntries; i++) {
            EXPECT_EQ(got[static_cast<std::size_t>(i)], contents[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(unzCloseCurrentFileState(states[static_cast<std::size_t>(i)]), UNZ_OK);
        }
        EXPECT_EQ(archive->open_states, 0);
        EXPECT_EQ(archive->spare_count, ZIP_SPARE_READERS);
    }
}

TEST_F(UnzipTest, DamagedEntriesFail) {
    const std::string data(3000, 'x');
    zipw::Entry bad_crc = zipw::Stored("badcrc.txt", data);
    bad_crc.crc = zipw::Crc32(data) ^ 1;
    zipw::Entry bad_crc_deflated = zipw::Deflated("badcrc.def", data);
    bad_crc_deflated.crc = 0;
    zipw::Entry cut = zipw::Deflated("cut.def", Pattern(20000, 1));
    cut.cut_compressed = 40;
    zipw::Entry longer = zipw::Deflated("longer.def", data);
    // The stream holds 3000 bytes, 500 fewer than declared.
    longer.declared_size = 3500;
    ASSERT_TRUE(Open({bad_crc, bad_crc_deflated, cut, longer, zipw::Stored("good.txt", "good")}));
    // -105 is minizip's UNZ_CRCERROR.
    EXPECT_EQ(ReadNamed("badcrc.txt"), "<error -105>");
    EXPECT_EQ(ReadNamed("badcrc.def"), "<error -105>");
    // rfind from position 0 is a starts-with test: some error is required, but not a particular
    // code.
    EXPECT_NE(ReadNamed("cut.def").rfind("<error ", 0), std::string::npos);
    // The stream ends before the declared size.
    EXPECT_NE(ReadNamed("longer.def").rfind("<error ", 0), std::string::npos);
    EXPECT_EQ(ReadNamed("good.txt"), "good");
}

// An entry whose central record no longer reads fails alone; the pack and
// the entry that was current stay usable.
TEST_F(UnzipTest, FailedRereadDoesNotDisableThePack) {
    zipw::Layout layout;
    ASSERT_TRUE(Open({zipw::Stored("a.txt", "A"), zipw::Stored("b.txt", "B"), zipw::Stored("c.txt", "C")}, &layout));
    ASSERT_EQ(unzLocateFileHashed(archive, "c.txt", 2), UNZ_OK);
    ZipIndexEntry *b = nullptr;
    for (ZipIndexEntry *e = archive->buckets[unzHashName("b.txt")]; e; e = e->next)
        if (!std::strcmp(e->name, "b.txt"))
            b = e;
    ASSERT_NE(b, nullptr);
    // Index 1 is b.txt, the second entry written. The lookup still finds the name in the index,
    // then fails when it reads the record at this offset.
    b->central_offset = layout.local_offsets[1];  // a local header, not a central record
    EXPECT_EQ(unzLocateFileHashed(archive, "b.txt", 2), UNZ_END_OF_LIST_OF_FILE);
    // The failed lookup must leave c.txt current, with its contents still readable.
    EXPECT_EQ(ReadCurrent(), "C");
    EXPECT_EQ(ReadNamed("a.txt"), "A");
    EXPECT_EQ(ReadNamed("b.txt"), "<not found>");
    EXPECT_EQ(ReadNamed("c.txt"), "C");
}

TEST_F(UnzipTest, RefusesWhatIsNotAZip) {
    testutil::WriteFile(dir.File("text.pk3"), "this is not a zip archive at all");
    testutil::WriteFile(dir.File("empty.pk3"), "");
    std::string cut = zipw::Build({zipw::Stored("a.txt", "abc")});
    // An end record without a comment takes 22 bytes, so 30 also removes the last 8 bytes before
    // it.
    cut.resize(cut.size() - 30);  // the end record is gone
    // minizip has no use for an archive without entries either.
    testutil::WriteFile(dir.File("none.pk3"), zipw::Build({}));
    testutil::WriteFile(dir.File("cut.pk3"), cut);
    for (const char *name : {"text.pk3", "empty.pk3", "cut.pk3", "none.pk3", "missing.pk3", ""})
        EXPECT_EQ(unzOpenPack(dir.File(name).c_str()), nullptr) << name;
}

// The file is grown to 0x80000000 bytes, one more than the largest signed 32-bit value,
// 2147483647.
TEST_F(UnzipTest, RefusesPacksOver2GiB) {
    const std::string path = dir.File("huge.pk3");
    zipw::Write(path, {zipw::Stored("a.txt", "abc")});
    // Sparse: the zip's end record moves out of reach, the size is what counts.
    ASSERT_EQ(truncate(path.c_str(), 0x80000000LL), 0);
    EXPECT_EQ(unzOpenPack(path.c_str()), nullptr);
}

// Unlike a zip with no entries, this one opens: it has two, but a 300-character name and an empty
// one are both left out of the index. With no entry current, no read state can be opened.
TEST_F(UnzipTest, ArchiveWithNothingIndexable) {
    ASSERT_TRUE(Open({zipw::Stored(Pattern(300, 0), "unnamed"), zipw::Stored("", "no name")}));
    EXPECT_EQ(unzGetNumEntries(archive), 0);
    EXPECT_EQ(unzLocateFileHashed(archive, "a", 2), UNZ_END_OF_LIST_OF_FILE);
    EXPECT_EQ(unzOpenCurrentFileState(archive), nullptr);
    EXPECT_EQ(List("", "").size(), 0u);
}

TEST_F(UnzipTest, ClosingWithAnOpenStateIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(Open({zipw::Stored("a.txt", "abc")}));
    ASSERT_EQ(unzLocateFileHashed(archive, "a.txt", 2), UNZ_OK);
    ASSERT_NE(unzOpenCurrentFileState(archive), nullptr);
    EXPECT_EXIT(unzClosePack(archive), ::testing::ExitedWithCode(1), "Sys_Error: unzClosePack: 1 entries still open");
    // The state is still open in this process, so a close from TearDown would end the whole test
    // program.
    archive = nullptr;  // the child closed it; this process leaks it
}

}  // namespace
