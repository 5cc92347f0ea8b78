// The game's own save files ("game.ssv", "<map>.sav") through ReadGame and
// ReadLevel on the recording engine stand-in: a save folder is outside
// input. Every input either reads or ends in one of the readers' own
// errors; what reads holds only in-range pointers and callbacks of the
// registry, and writing it out and reading it back gives the same bytes.
//
// Input: a mode byte (bit 0 the game file, else the level file; bit 1 the
// rest is the whole file, else it is patches to a good file the harness
// wrote itself: a 16-bit new length, then (32-bit offset, byte) pairs).

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "game/g_local.h"
#include "tests/support/fake_game_import.h"

namespace {

// State that outlives a single input. Fuzz_StartModule fills all three once; after that each input
// copies one of the two good files, patches the copy, writes it under folder and hands it to the
// reader, so the good bytes themselves must stay unchanged.
std::string folder;
std::vector<std::uint8_t> good_game, good_level;

// A file that can't be opened and a file with no bytes both come back as an empty vector, so
// callers test empty() to notice a save that was not written.
std::vector<std::uint8_t> Fuzz_ReadFile(const std::string &path) {
    std::vector<std::uint8_t> bytes;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

void Fuzz_WriteFile(const std::string &path, const std::uint8_t *data, std::size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        Fuzz_Fail("cannot write %s", path.c_str());
    // An empty file is a valid input, but fwrite returns 0 for a zero size, which would look like
    // a failed write; hence the size test first.
    if (size && std::fwrite(data, size, 1, f) != 1)
        Fuzz_Fail("cannot write %s", path.c_str());
    std::fclose(f);
}

void Fuzz_StartModule() {
    static bool started = false;
    if (started)
        return;
    started = true;
    char dir[] = "/tmp/zvfuzzsaveXXXXXX";
    // mkdtemp overwrites the X characters in place, so dir has to be a writable array, and it
    // holds the real folder name only after this call.
    if (!mkdtemp(dir))
        Fuzz_Fail("no temp folder");
    folder = dir;
    GameExport *ge = fgi::StartModule({{"sv_maxclients", "2"}, {"maxentities", "1024"}, {"deathmatch", "0"}});
    ge->SpawnEntities("fuzz",
                      "{\n\"classname\" \"worldspawn\"\n\"message\" \"Fuzz\"\n}\n"
                      "{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 24\"\n}\n"
                      "{\n\"classname\" \"target_location\"\n\"message\" \"Hall\"\n\"origin\" \"8 8 8\"\n}\n",
                      "");
    // One entity that carries strings, entity pointers, callbacks and an item pointer, set before
    // the writes below so that the good level file has such fields for patches to hit.
    Edict *a = ED_Alloc();
    a->classname = "fuzz_thing";
    a->message = "hello";
    a->enemy = &game.edicts[1];
    a->think = Think_Delay;
    a->touch = G_TouchItem;
    a->item = &item_table[1];
    a->shared.owner = &game.edicts[0].shared;
    level.exit_map = "next";
    game.clients[0].lasting.weapon = &item_table[1];
    ge->WriteGame((folder + "/good.ssv").c_str(), 0);
    ge->WriteLevel((folder + "/good.sav").c_str());
    good_game = Fuzz_ReadFile(folder + "/good.ssv");
    good_level = Fuzz_ReadFile(folder + "/good.sav");
    if (good_game.empty() || good_level.empty())
        Fuzz_Fail("the harness's own save was not written");
}

// A match counts only at position 0, so a reader's prefix in the middle of some other message is
// still reported as unexpected.
bool Fuzz_ReaderError(const std::string &text) {
    static const char *const allowed[] = {"ReadGame: ", "ReadLevel: ", "Savegame from an older version.\n"};
    for (const char *prefix : allowed)
        if (text.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Null passes; otherwise the pointer must sit exactly on an element. With stride 100 and count 4,
// offset 300 passes (index 3), 350 fails on the remainder and 400 fails as index 4. The c >= b
// test comes first because a negative difference would turn into a huge unsigned one.
bool Fuzz_InArray(const void *p, const void *base, std::size_t stride, int count) {
    if (!p)
        return true;
    const auto *c = static_cast<const unsigned char *>(p);
    const auto *b = static_cast<const unsigned char *>(base);
    return c >= b && static_cast<std::size_t>(c - b) % stride == 0 &&
           static_cast<std::size_t>(c - b) / stride < static_cast<std::size_t>(count);
}

// Entity pointers are bounded by maxentities, not num_edicts: they may name a slot above the
// current count, but not one outside the array.
void Fuzz_CheckEntity(const Edict *e) {
    FUZZ_CHECK(Fuzz_InArray(e->enemy, game.edicts, sizeof(Edict), game.maxentities));
    FUZZ_CHECK(Fuzz_InArray(e->chain, game.edicts, sizeof(Edict), game.maxentities));
    FUZZ_CHECK(Fuzz_InArray(e->shared.owner, game.edicts, sizeof(Edict), game.maxentities));
    FUZZ_CHECK(Fuzz_InArray(e->shared.client, game.clients, sizeof(GameClient), game.maxclients));
    FUZZ_CHECK(Fuzz_InArray(e->item, item_table, sizeof(Item), NUM_ITEM_TABLE_ROWS));
    FUZZ_CHECK(e->monster.current_move == nullptr);
    FUZZ_CHECK(e->shared.area.prev == nullptr || e->shared.inuse);
    if (e->classname)
        FUZZ_CHECK(std::strlen(e->classname) < 4096);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    Fuzz_StartModule();
    fgi::ClearRecords();

    // For example, mode 0 patches the good level file, 1 patches the good game file, and 3 takes
    // the rest of the input as a whole game file.
    const std::uint8_t mode = data[0];
    const bool game_file = mode & 1;
    std::vector<std::uint8_t> file;
    if (mode & 2) {
        file.assign(data + 1, data + size);
    } else {
        file = game_file ? good_game : good_level;
        FuzzReader r = Fuzz_Reader(data + 1, size - 1);
        const std::uint16_t length = Fuzz_U16(&r);
        // The length can only shorten: 0, or a value not below the current size, keeps the whole
        // file. Cutting comes before patching, so offsets wrap within the shortened size.
        if (length && length < file.size())
            file.resize(length);
        // Each patch takes five bytes, and a shorter tail is ignored. The modulo keeps every
        // offset inside the file and needs it non-empty: in a file of 300 bytes, offset 1000
        // changes byte 100.
        while (Fuzz_Left(&r) >= 5 && !file.empty()) {
            const std::uint32_t at = Fuzz_U32(&r);
            const std::uint8_t value = Fuzz_Byte(&r);
            file[at % file.size()] = value;
        }
    }
    const std::string path = folder + (game_file ? "/game.ssv" : "/level.sav");
    Fuzz_WriteFile(path, file.data(), file.size());

    bool read = false;
    try {
        if (game_file)
            ReadGame(path.c_str());
        else
            ReadLevel(path.c_str());
        read = true;
    } catch (const fgi::GameError &e) {
        if (!Fuzz_ReaderError(e.text))
            Fuzz_Fail("unexpected error: %s", e.text.c_str());
    }
    // After a refusal the load may have stopped halfway, so the checks below apply only to a
    // completed read.
    if (!read)
        return 0;

    // Slot 0 and one slot per client are always counted, so with two clients the least is 3.
    FUZZ_CHECK(game.num_edicts >= game.maxclients + 1 && game.num_edicts <= game.maxentities);
    FUZZ_CHECK(fgi::State().num_edicts == game.num_edicts);
    for (int i = 0; i < game.num_edicts; i++)
        if (game.edicts[i].shared.inuse)
            Fuzz_CheckEntity(&game.edicts[i]);
    for (int i = 0; i < game.maxclients; i++) {
        const GameClient *c = &game.clients[i];
        FUZZ_CHECK(c->menu == nullptr);
        FUZZ_CHECK(Fuzz_InArray(c->lasting.weapon, item_table, sizeof(Item), NUM_ITEM_TABLE_ROWS));
        // memchr looks for the terminator within the array's own size, where strlen could run past
        // an unterminated string.
        FUZZ_CHECK(std::memchr(c->lasting.userinfo, 0, sizeof c->lasting.userinfo) != nullptr);
    }

    // What was read writes out and reads back the same.
    const std::string again = folder + (game_file ? "/again.ssv" : "/again.sav");
    const std::string third = folder + (game_file ? "/third.ssv" : "/third.sav");
    // The first write saves the state just read, the reread replaces that state, and the second
    // write saves the result. The two written files are compared with each other, not with the
    // input, whose bytes need not match what the writer would produce.
    try {
        if (game_file) {
            WriteGame(again.c_str(), game.last_save_auto);
            ReadGame(again.c_str());
            WriteGame(third.c_str(), game.last_save_auto);
        } else {
            WriteLevel(again.c_str());
            ReadLevel(again.c_str());
            WriteLevel(third.c_str());
        }
    } catch (const fgi::GameError &e) {
        // Here even the readers' own errors are failures, because the file came from the game's
        // writer and not from the input.
        Fuzz_Fail("a written save did not read back: %s", e.text.c_str());
    }
    const std::vector<std::uint8_t> second = Fuzz_ReadFile(again);
    const std::vector<std::uint8_t> last = Fuzz_ReadFile(third);
    // Without this, two files that both failed to appear would compare as equal.
    FUZZ_CHECK(!second.empty());
    FUZZ_CHECK(second == last);
    return 0;
}
