// The game's save files on the recording engine stand-in: a round trip of
// a level and a game holding strings, entity, client and item pointers and
// callbacks; the exact bytes of a string field; a table of corrupt files,
// each refused with a game error before anything in it is used; writes that
// fail leave no file and keep the game; and the tables cover every record.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/game/combat_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A path that can't be opened gives an empty vector, since the iterators of a failed stream are at
// their end from the start. Check the size before indexing, as the string test does.
Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncating matters because the same path is written again and again: a shorter spoiled file must
// not keep the tail of the longer one before it. The stream is flushed and closed on return, so a
// load that follows reads the whole file.
void WriteBytes(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Low byte first. The bytes are widened to unsigned before the shift, as a byte of 0x80 or more
// shifted by 24 would overflow an int. FF FF FF FF gives -1. There is no bounds check: four bytes
// must exist from at on.
std::int32_t GetI32(const Bytes &b, std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(b[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Overwrites four bytes in place and keeps the size. Going through unsigned stores a negative
// number in two's complement, so -7 becomes F9 FF FF FF and GetI32 reads -7 again.
void PutI32(Bytes &b, std::size_t at, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    b[at] = static_cast<unsigned char>(u);
    b[at + 1] = static_cast<unsigned char>(u >> 8);
    b[at + 2] = static_cast<unsigned char>(u >> 16);
    b[at + 3] = static_cast<unsigned char>(u >> 24);
}

// The string fields of an entity, in the order their texts follow it.
constexpr const char *kEdictStrings[] = {"model",      "model2",     "message",      "classname", "target",
                                         "targetname", "killtarget", "team",         "pathtarget", "deathtarget",
                                         "combattarget", "map",      "sounds"};

// Where one entity sits in a level file.
struct SavedEntity {
    // Read from the four bytes just before the record, so the tests spoil it at record - 4.
    int index;
    std::size_t record;    // first byte of its fixed part
    std::size_t strings;   // first byte of its texts
    // One past the last text byte, where the next entity's index or the closing -1 starts.
    std::size_t end;
};

// Steps over the header, the level record and the text of its exit_map, then over the entities: a
// four-byte index, the fixed record, the texts. Lengths are taken as they stand without a bounds
// check, so pass it just files that were written whole.
std::vector<SavedEntity> WalkLevel(const Bytes &b) {
    std::vector<SavedEntity> out;
    const int edict = G_SaveLayout("Edict", nullptr);
    const int levelsize = G_SaveLayout("LevelLocals", nullptr);
    std::size_t at = SAVE_LEVEL_HEADER;
    // In the file a string field holds the length of its text, not a pointer. With exit_map
    // "base2" it is 6, five letters and the terminator, and the first entity starts that much
    // after the level record.
    const std::size_t exit_len = static_cast<std::size_t>(GetI32(b, at + G_SaveLayout("LevelLocals", "exit_map")));
    at += static_cast<std::size_t>(levelsize) + exit_len;
    for (;;) {
        const int index = GetI32(b, at);
        if (index == -1)
            break;
        // The end stays 0 until the text lengths are summed below.
        SavedEntity e{index, at + 4, at + 4 + static_cast<std::size_t>(edict), 0};
        std::size_t texts = 0;
        // A null string has length 0 and adds nothing. A string field absent from kEdictStrings
        // would make the sum too small as soon as it held text, and the walk would then read the
        // next index from the middle of that text.
        for (const char *name : kEdictStrings)
            texts += static_cast<std::size_t>(GetI32(b, e.record + static_cast<std::size_t>(G_SaveLayout("Edict", name))));
        e.end = e.strings + texts;
        out.push_back(e);
        at = e.end;
    }
    return out;
}

// A test-only callback the save registry does not know.
void UnlistedThink(Edict *) {}

// Tests hold on to entity numbers across a load rather than to player, a and other, because Fresh
// tears down the module those pointers came from.
class GameSave : public Combat {
protected:
    void SetUp() override {
        Combat::SetUp();
        // mkdtemp replaces the X's inside dir itself, so both paths can be built just after this
        // call.
        ASSERT_NE(mkdtemp(dir), nullptr);
        level_path = std::string(dir) + "/base1.sav";
        game_path = std::string(dir) + "/game.ssv";
    }
    // The files go first, as rmdir refuses a folder that still holds something. A test that wrote
    // one file or none is fine: remove then fails and the result is ignored.
    void TearDown() override {
        std::remove(level_path.c_str());
        std::remove(game_path.c_str());
        rmdir(dir);
        Combat::TearDown();
    }

    // A fresh module and level as the engine starts them before a load.
    void Fresh(int clients = 2) {
        // The base class versions are called by name. This class's own TearDown would delete the
        // saved files that are about to be loaded, and its SetUp would run mkdtemp on a name with
        // no X's left.
        Combat::TearDown();
        Combat::SetUp();
        Arena({{"deathmatch", "0"}, {"sv_maxclients", std::to_string(clients)}, {"dmflags", "0"}});
    }

    // The level to save: a player and two entities that point at it, at
    // each other, at an item row and at callbacks of every kind.
    void Build() {
        Arena({{"deathmatch", "0"}, {"sv_maxclients", "2"}, {"dmflags", "0"}});
        player = Join(0, 100, 0);
        player->health = 73;
        Inv(player, "Rocket Launcher") = WEAPON_OWNED + 4;
        Inv(player, "Yellow Armor") = 60;
        // The two weapons differ, so a load that mixed up weapon and pending_weapon would show.
        Cl(player)->lasting.weapon = G_FindItem("Rocket Launcher");
        Cl(player)->pending_weapon = G_FindItem("Gunblade");
        Cl(player)->level_data.score = 7;

        a = ED_Alloc();
        a->classname = "func_thing";
        a->message = "hi";
        a->target = "t1";
        a->enemy = player;
        // The owner points at the shared part of an entity, while enemy points at the whole
        // entity. Both must come back as the right address for their type.
        a->shared.owner = &player->shared;
        // The callbacks set from here on are of different kinds. The blocked callback is left
        // alone, so the round trip covers an empty one too.
        a->think = Think_Delay;
        a->next_think = 5.5f;
        a->touch = G_TouchItem;
        a->use = train_on_use;
        a->die = G_GibDie;
        a->pain = G_PlayerPain;
        a->item = G_FindItem("Rocket Launcher");
        a->mover.end_callback = Mover_Done;
        // These three values are exact in binary.
        VectorSet(a->velocity, 1.5f, -2.25f, 3.0f);
        a->health = 31;
        a->fire_mode = 2;

        other = ED_Alloc();
        other->classname = "b_thing";
        // Links in both directions of the file order are hard to restore unless entities are found
        // by number. The team_master link goes further and names the very entity that is being
        // read.
        other->chain = a;
        other->team_master = other;
        // Three times MAX_STRING_CHARS, so a reader with a buffer of that size would cut it. The
        // entity borrows the characters, so the text is held in a member that must stay unchanged
        // until the save is done.
        long_text = std::string(MAX_STRING_CHARS * 3, 'q');
        other->targetname = long_text.c_str();

        level.framenum = 123;
        level.time = 12.3f;
        level.exit_map = "base2";
        level.sight_entity = a;
        // Set on purpose although it does not survive: the round trip expects sight_client to be
        // null after the load, while sight_entity is kept.
        level.sight_client = player;
    }

    // The 0 asks for an ordinary save; the autosave test passes 1.
    void SaveBoth() {
        ge->WriteLevel(level_path.c_str());
        ge->WriteGame(game_path.c_str(), 0);
    }

    // Reads both into a fresh module; the error text, "" when none.
    std::string LoadBoth(int clients = 2) {
        // The files are read by a module that knows nothing of Build, so a value that comes back
        // right can't be one left over in memory.
        Fresh(clients);
        // Game before level: the game file holds the client records, and the level file holds the
        // entities whose client field points into them.
        return ErrorOf([&] {
            ge->ReadGame(game_path.c_str());
            ge->ReadLevel(level_path.c_str());
        });
    }

    // Replaces the level file and reads it in the running module, without a Fresh. The corrupt
    // cases thus also show that a refused load leaves the module able to take the next one.
    std::string LoadLevel(const Bytes &bytes) {
        WriteBytes(level_path, bytes);
        return ErrorOf([&] { ge->ReadLevel(level_path.c_str()); });
    }

    // The template takes 17 characters and a terminator. It must be a writable array that ends in
    // six X's for mkdtemp.
    char dir[32] = "/tmp/zvsaveXXXXXX";
    std::string level_path, game_path, long_text;
    Edict *player = nullptr;
    Edict *a = nullptr;
    Edict *other = nullptr;
};

TEST_F(GameSave, EveryFieldOfEverySavedRecordIsInItsTable) {
    // Starts empty so that the failure message can be printed even when the check writes nothing
    // into it.
    char why[256] = "";
    EXPECT_TRUE(G_SaveTablesCoverRecords(why, sizeof why)) << why;
    // A lower bound rather than an exact number, so adding a callback doesn't break the test while
    // a nearly empty registry does.
    EXPECT_GT(G_SaveCallbackCount(), 20);
}

TEST_F(GameSave, ALevelAndAGameComeBackWithTheirPointersStringsAndCallbacks) {
    Build();
    // Taken before the load, since afterwards the numbers are what finds the same two entities in
    // the new module.
    const int ai = G_EntityNumber(a);
    const int bi = G_EntityNumber(other);
    // Counts the slots in use, to show later that the load neither drops entities nor leaves extra
    // ones from the arena that Fresh started.
    const int in_use_before = [] {
        int n = 0;
        for (int i = 0; i < game.num_edicts; i++)
            n += game.edicts[i].shared.inuse ? 1 : 0;
        return n;
    }();
    SaveBoth();
    ASSERT_EQ(LoadBoth(), "");

    Edict *ra = Ent(ai);
    Edict *rb = Ent(bi);
    ASSERT_TRUE(ra->shared.inuse);
    EXPECT_STREQ(ra->classname, "func_thing");
    EXPECT_STREQ(ra->message, "hi");
    EXPECT_STREQ(ra->target, "t1");
    // A null string comes back as null, not as an empty text.
    EXPECT_EQ(ra->targetname, nullptr);
    // Client slot 0 is entity 1, so this is the player that Build joined.
    EXPECT_EQ(ra->enemy, Ent(1));
    EXPECT_EQ(ra->shared.owner, &Ent(1)->shared);
    EXPECT_EQ(ra->think, Think_Delay);
    EXPECT_EQ(ra->touch, G_TouchItem);
    EXPECT_EQ(ra->use, train_on_use);
    EXPECT_EQ(ra->die, G_GibDie);
    EXPECT_EQ(ra->pain, G_PlayerPain);
    EXPECT_EQ(ra->blocked, nullptr);
    EXPECT_EQ(ra->mover.end_callback, Mover_Done);
    EXPECT_EQ(ra->item, G_FindItem("Rocket Launcher"));
    EXPECT_FLOAT_EQ(ra->next_think, 5.5f);
    EXPECT_FLOAT_EQ(ra->velocity[1], -2.25f);
    EXPECT_EQ(ra->health, 31);
    EXPECT_EQ(ra->fire_mode, 2);
    EXPECT_EQ(ra->shared.s.number, ai);
    EXPECT_EQ(rb->chain, ra);
    EXPECT_EQ(rb->team_master, rb);
    // Compares the characters, not the addresses: the loaded text has storage of its own.
    EXPECT_EQ(std::string(rb->targetname), long_text);

    int in_use_after = 0;
    for (int i = 0; i < game.num_edicts; i++)
        in_use_after += game.edicts[i].shared.inuse ? 1 : 0;
    EXPECT_EQ(in_use_after, in_use_before);

    // The player: its entity and client, and every player reconnects.
    Edict *p = Ent(1);
    EXPECT_EQ(p->health, 73);
    // The address must lie in the new module's client array, not where the client was when it was
    // saved.
    EXPECT_EQ(p->shared.client, &game.clients[0].shared);
    EXPECT_EQ(Inv(p, "Rocket Launcher"), WEAPON_OWNED + 4);
    EXPECT_EQ(Inv(p, "Yellow Armor"), 60);
    EXPECT_EQ(Cl(p)->lasting.weapon, G_FindItem("Rocket Launcher"));
    EXPECT_EQ(Cl(p)->pending_weapon, G_FindItem("Gunblade"));
    EXPECT_EQ(Cl(p)->level_data.score, 7);
    EXPECT_STREQ(Cl(p)->lasting.name, "p0");
    // The player was connected when the game was saved.
    EXPECT_EQ(Cl(p)->lasting.connected, 0);

    // The level record; what points into the running level is found again.
    EXPECT_EQ(level.framenum, 123);
    EXPECT_FLOAT_EQ(level.time, 12.3f);
    EXPECT_STREQ(level.exit_map, "base2");
    EXPECT_EQ(level.sight_entity, ra);
    EXPECT_EQ(level.sight_client, nullptr);
    EXPECT_EQ(Cl(p)->menu, nullptr);
    EXPECT_EQ(Cl(p)->chased_player, nullptr);
    // The trail comes back with the level. Sixteen would mean that a second trail was made beside
    // the saved one.
    EXPECT_EQ(OfClassAll("player_trail").size(), 8u);
    ASSERT_NE(G_TrailLastSpot(), nullptr);
    EXPECT_EQ(game.maxclients, 2);
}

TEST_F(GameSave, AStringIsItsLengthWithTheTerminatorThenItsBytesAfterTheRecord) {
    Build();
    const int ai = G_EntityNumber(a);
    ge->WriteLevel(level_path.c_str());
    const Bytes bytes = ReadBytes(level_path);
    ASSERT_GE(bytes.size(), static_cast<std::size_t>(SAVE_LEVEL_HEADER));
    // The conversion stops at the first zero byte. The stamp has 14 letters and a terminator,
    // which fits before the first number at byte 16.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes.data())), "corvan level 1");
    // The header's numbers: edict size at 16, level size at 20, the mark of the callback list at
    // 24, player slots at 28, entity limit at 32. The corrupt cases spoil these same places.
    EXPECT_EQ(GetI32(bytes, 16), G_SaveLayout("Edict", nullptr));
    EXPECT_EQ(GetI32(bytes, 20), G_SaveLayout("LevelLocals", nullptr));
    EXPECT_EQ(GetI32(bytes, 28), 2);
    EXPECT_EQ(GetI32(bytes, 32), game.maxentities);
    // The index -1 closes the entity list and is the last thing in the file.
    EXPECT_EQ(GetI32(bytes, bytes.size() - 4), -1);

    bool found = false;
    for (const SavedEntity &e : WalkLevel(bytes)) {
        if (e.index != ai)
            continue;
        found = true;
        // Two letters and the terminator.
        EXPECT_EQ(GetI32(bytes, e.record + static_cast<std::size_t>(G_SaveLayout("Edict", "message"))), 3);
        EXPECT_EQ(GetI32(bytes, e.record + static_cast<std::size_t>(G_SaveLayout("Edict", "targetname"))), 0);
        // model, model2: none; then the message.
        EXPECT_EQ(bytes[e.strings], 'h');
        EXPECT_EQ(bytes[e.strings + 1], 'i');
        EXPECT_EQ(bytes[e.strings + 2], 0);
        // The classname follows the message in the order of kEdictStrings, three bytes on because
        // "hi" and its terminator take three.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&bytes[e.strings + 3])), "func_thing");
    }
    // Without this the test would pass with no string checked if the walk missed the entity.
    EXPECT_TRUE(found);
}

TEST_F(GameSave, CorruptLevelFilesAreRefusedBeforeTheyAreUsed) {
    Build();
    const int ai = G_EntityNumber(a);
    ge->WriteLevel(level_path.c_str());
    const Bytes good = ReadBytes(level_path);
    // Left at zero when the entity isn't found. A real record can't start at 0, as the header
    // comes before it, so the assertion below catches that.
    SavedEntity ea{};
    for (const SavedEntity &e : WalkLevel(good))
        if (e.index == ai)
            ea = e;
    ASSERT_GT(ea.record, 0u);
    // Offsets are measured in the good file. They hold in every case because each starts from a
    // fresh copy of it and is spoiled once.
    auto field = [&](const char *name) { return ea.record + static_cast<std::size_t>(G_SaveLayout("Edict", name)); };
    // A nested field needs two offsets, that of the inner record in the entity and that of the
    // field in the inner record.
    const std::size_t client_field = ea.record + static_cast<std::size_t>(G_SaveLayout("Edict", "shared")) +
                                     static_cast<std::size_t>(G_SaveLayout("SharedEdict", "client"));
    const std::size_t move_field = field("monster") + static_cast<std::size_t>(G_SaveLayout("MonsterInfo", "current_move"));

    struct Case {
        const char *name;
        std::function<void(Bytes &)> spoil;
        // Part of the expected text, searched for anywhere in the error.
        const char *error;
    };
    // Indexes are tried at the first value out of range: with 1024 entities the last good index is
    // 1023, and with two clients it is 1. The negative index is -7 because -1 in that place would
    // end the list. The touch case borrows the valid number of think, so a callback must be
    // refused when it is of the wrong kind, not just when it is unknown. The unterminated case
    // overwrites the byte after "hi", and the last cut drops the closing -1.
    const std::vector<Case> cases = {
        {"stamp", [](Bytes &b) { b[0] ^= 1; }, "ReadLevel: not a level of this version"},
        {"edict size", [](Bytes &b) { PutI32(b, 16, GetI32(b, 16) + 4); }, "ReadLevel: mismatched edict size"},
        {"level size", [](Bytes &b) { PutI32(b, 20, GetI32(b, 20) - 4); }, "ReadLevel: mismatched level size"},
        {"callback list", [](Bytes &b) { b[24] ^= 0x40; }, "ReadLevel: function pointers have moved"},
        {"slots", [](Bytes &b) { PutI32(b, 28, 3); }, "ReadLevel: saved with 3 player slots"},
        {"entities", [](Bytes &b) { PutI32(b, 32, 512); }, "ReadLevel: saved with 2 player slots and 512 entities"},
        {"index at maxentities", [&](Bytes &b) { PutI32(b, ea.record - 4, game.maxentities); },
         "ReadLevel: entity index 1024 out of range"},
        {"negative index", [&](Bytes &b) { PutI32(b, ea.record - 4, -7); }, "ReadLevel: entity index -7 out of range"},
        {"unknown callback", [&](Bytes &b) { PutI32(b, field("think"), 9999); }, "think holds unknown callback 9999"},
        {"negative callback", [&](Bytes &b) { PutI32(b, field("die"), -1); }, "die holds unknown callback -1"},
        {"callback of another kind", [&](Bytes &b) { PutI32(b, field("touch"), GetI32(b, field("think"))); },
         "touch holds unknown callback"},
        {"entity pointer", [&](Bytes &b) { PutI32(b, field("enemy"), 5000); }, "enemy index 5000 out of range"},
        {"item row", [&](Bytes &b) { PutI32(b, field("item"), 999); }, "item index 999 out of range"},
        {"client", [&](Bytes &b) { PutI32(b, client_field, 2); }, "client index 2 out of range"},
        {"monster data", [&](Bytes &b) { PutI32(b, move_field, 1); }, "current_move holds unknown data 1"},
        {"string length", [&](Bytes &b) { PutI32(b, field("message"), 100000); }, "message of 100000 bytes"},
        {"unterminated string", [&](Bytes &b) { b[ea.strings + 2] = 'x'; }, "ReadLevel: unterminated string"},
        {"cut in the header", [](Bytes &b) { b.resize(30); }, "is cut short"},
        {"cut in the level", [](Bytes &b) { b.resize(SAVE_LEVEL_HEADER + 40); }, "is cut short"},
        {"cut in an entity", [&](Bytes &b) { b.resize(ea.record + 100); }, "is cut short"},
        {"cut in a string", [&](Bytes &b) { b.resize(ea.strings + 1); }, "is cut short"},
        {"no terminator", [](Bytes &b) { b.resize(b.size() - 4); }, "ReadLevel: failed to read entnum"},
        {"empty", [](Bytes &b) { b.clear(); }, "is cut short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so that one case's damage doesn't reach the next.
        Bytes bytes = good;
        c.spoil(bytes);
        const std::string error = LoadLevel(bytes);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // The good file still reads.
    EXPECT_EQ(LoadLevel(good), "");
    // The load after all the refusals must do real work, not merely report no error.
    EXPECT_STREQ(Ent(ai)->message, "hi");
}

TEST_F(GameSave, CorruptGameFilesAreRefused) {
    Build();
    ge->WriteGame(game_path.c_str(), 0);
    const Bytes good = ReadBytes(game_path);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(good.data())), "corvan game 1");
    // The client records follow the game record directly, so this is the first byte of client 0.
    const std::size_t clients = static_cast<std::size_t>(SAVE_GAME_HEADER + G_SaveLayout("GameLocals", nullptr));
    const std::size_t weapon = clients + static_cast<std::size_t>(G_SaveLayout("GameClient", "lasting")) +
                               static_cast<std::size_t>(G_SaveLayout("ClientLasting", "weapon"));
    struct Case {
        const char *name;
        std::function<void(Bytes &)> spoil;
        const char *error;
    };
    // Byte 3 of the stamp is the v of "corvan". The cut leaves ten bytes of the first client, so
    // the header and the game record are still read whole.
    const std::vector<Case> cases = {
        {"stamp", [](Bytes &b) { b[3] = 'X'; }, "Savegame from an older version.\n"},
        {"record size", [](Bytes &b) { PutI32(b, 20, GetI32(b, 20) + 1); }, "ReadGame: mismatched record size"},
        {"weapon row", [&](Bytes &b) { PutI32(b, weapon, 4000); }, "weapon index 4000 out of range"},
        {"cut", [&](Bytes &b) { b.resize(clients + 10); }, "is cut short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        c.spoil(bytes);
        WriteBytes(game_path, bytes);
        const std::string error = ErrorOf([&] { ge->ReadGame(game_path.c_str()); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Saved with two player slots, read by a module with three.
    WriteBytes(game_path, good);
    // Fresh leaves the folder alone, so the good file just written is still there for the module
    // with three slots.
    Fresh(3);
    EXPECT_EQ(ErrorOf([&] { ge->ReadGame(game_path.c_str()); }),
              "ReadGame: saved with 2 player slots and 1024 entities, running with 3 and 1024");
    // A file that can't be opened for reading is a game error, while one that can't be opened for
    // writing is just printed, as the next test shows.
    EXPECT_EQ(ErrorOf([&] { ge->ReadGame((std::string(dir) + "/missing.ssv").c_str()); }),
              "Couldn't open " + std::string(dir) + "/missing.ssv");
}

TEST_F(GameSave, AWriteThatFailsLeavesNoFileAndTheGameRunsOn) {
    Build();
    // The fault sits in an entity, so it is met while the level is being written, not when the
    // file is opened.
    a->think = UnlistedThink;
    const int ai = G_EntityNumber(a);
    Engine().printed.clear();
    // An empty error text means the write raised no game error. The reason has to be looked for in
    // the printed text.
    EXPECT_EQ(ErrorOf([&] { ge->WriteLevel(level_path.c_str()); }), "");
    EXPECT_NE(Engine().printed.find("WriteLevel: couldn't write " + level_path + ": entity " + std::to_string(ai) +
                                    " (func_thing): think holds a callback the save cannot name\n"),
              std::string::npos)
        << Engine().printed;
    EXPECT_EQ(access(level_path.c_str(), F_OK), -1) << "the partial file is gone";
    EXPECT_TRUE(a->shared.inuse);

    Engine().printed.clear();
    // Here the file can't even be created, as its folder doesn't exist.
    EXPECT_EQ(ErrorOf([&] { ge->WriteGame("/nonexistent/folder/game.ssv", 0); }), "");
    EXPECT_TRUE(Printed("Couldn't open /nonexistent/folder/game.ssv\n"));
    EXPECT_EQ(ErrorOf([&] { ge->WriteLevel("/nonexistent/folder/x.sav"); }), "");
    EXPECT_TRUE(Printed("Couldn't open /nonexistent/folder/x.sav\n"));
}

// A door saved on its way comes back on its way, through its end callback:
// after the load it moves as the one that was never saved.
TEST_F(GameSave, ADoorSavedInMotionMovesOnAsIfNeverSaved) {
    Model(1, 0, -32, 0, 64, 32, 128);
    Begin({{{"classname", "func_door"}, {"model", "*1"}, {"angle", "0"}, {"speed", "100"}, {"wait", "1"},
            {"targetname", "d"}}},
          {{"deathmatch", "0"}, {"sv_maxclients", "2"}, {"dmflags", "0"}});
    Edict *door = Named("d");
    const int n = G_EntityNumber(door);
    Frame();
    Use(door);
    // Three frames leave the door between its ends. The checks below make sure of it: an end
    // callback is still pending and the door has left x 0.
    Frames(3);
    ASSERT_NE(door->mover.end_callback, nullptr);
    const float x_at_save = door->shared.s.origin[0];
    ASSERT_GT(x_at_save, 0.0f);
    Engine().printed.clear();
    ge->WriteLevel(level_path.c_str());
    // A failed write raises no error, so the printed text is the place to notice it before the
    // file is relied on.
    ASSERT_EQ(Engine().printed.find("couldn't write"), std::string::npos) << Engine().printed;

    // Open, wait and back: where the unsaved door is frame by frame.
    std::vector<float> path;
    // Runs the original on after the save, so path[0] is the position one frame after the saved
    // moment.
    for (int i = 0; i < 40; i++) {
        Frame();
        path.push_back(door->shared.s.origin[0]);
    }
    ASSERT_LT(path.back(), path[10]) << "the door opened and closed again";

    // From here door belongs to a module that is gone. The number n, the saved position and the
    // path are what remains to compare with.
    Fresh();
    ASSERT_EQ(ErrorOf([&] { ge->ReadLevel(level_path.c_str()); }), "");
    Edict *back = Ent(n);
    ASSERT_STREQ(back->classname, "func_door");
    // Compared exactly, since no frame has run since the load and nothing should have moved the
    // door.
    EXPECT_EQ(back->shared.s.origin[0], x_at_save);
    for (std::size_t i = 0; i < path.size(); i++) {
        Frame();
        // Stops at the first frame that differs, as the later ones would differ because of it.
        ASSERT_FLOAT_EQ(back->shared.s.origin[0], path[i]) << "frame " << i;
    }
}

TEST_F(GameSave, AnAutosaveKeepsTheLiveHealthAndMarksTheFile) {
    Build();
    // Build left the entity at 73, so a copy of the live health into the client would show as 73
    // instead of 100.
    Cl(player)->lasting.health = 100;
    ge->WriteGame(game_path.c_str(), 1);
    // The mark belongs in the file, where the load below finds it as 1.
    EXPECT_EQ(game.last_save_auto, 0) << "the running game is not marked";
    EXPECT_EQ(Cl(player)->lasting.health, 100) << "an autosave stores no health";
    Fresh();
    ASSERT_EQ(ErrorOf([&] { ge->ReadGame(game_path.c_str()); }), "");
    EXPECT_EQ(game.last_save_auto, 1);
    EXPECT_EQ(game.clients[0].lasting.health, 100);
}

}  // namespace
