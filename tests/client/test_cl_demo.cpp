// Demo recording: "record" and "stop", the first blocks made from what the
// client knows, the messages recorded from the first complete snapshot on,
// and a write that fails.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/client/client_fixture.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/files.h"

using namespace clt;

namespace {


// Reads a demo back as raw bytes. The tests call it only once "stop" or "disconnect" has ended the
// recording.
std::string DemoFile(const char *name) { return testutil::ReadFile(std::string(FS_Gamedir()) + "/demos/" + name); }

// Into the game: a level with config strings and baselines, a first frame.
void EnterLevel() {
    // Callers run StartClient first. A failed ASSERT in here returns from this helper alone, so
    // the calling test carries on.
    Connect();
    ASSERT_TRUE(Parse(ServerData(500, "", 2, "arena")));
    // The slots are far apart and the ones between stay empty, so a recording that wrote empty
    // strings or lost the order would show.
    ASSERT_TRUE(Parse(Cat({ServerCommand("cs 0 \"The Arena\""), ServerCommand("cs 33 \"maps/arena.bsp\""),
                           ServerCommand("cs 1823 \"last\"")})));
    // The baselines go straight into cl_baselines instead of through a message. Entity 5 has just
    // a model and entity 7 just a sound, so each reason for recording a baseline is tried by
    // itself.
    EntityState with_model{};
    with_model.number = 5;
    with_model.model_index = 3;
    cl_baselines[5] = with_model;
    EntityState with_sound{};
    with_sound.number = 7;
    with_sound.sound = 2;
    cl_baselines[7] = with_sound;
    EntityState with_nothing{};
    with_nothing.number = 9;
    with_nothing.frame = 4;   // neither model, sound nor effects: not recorded
    cl_baselines[9] = with_nothing;
    // Delta number -1 means the frame has no base frame. Parsing it is what makes the client
    // active, the state "record" asks for.
    ASSERT_TRUE(Parse(FrameMessage(FramePlan{20, -1, {}, {}}, nullptr)));
    ASSERT_EQ(cls.state, CA_ACTIVE);
}

TEST(ClientRecord, RefusedOutsideALevelWithoutANameOrTwice) {
    StartClient();
    Connect();
    Exec("record demo1");
    EXPECT_NE(TakeOutput().find("You must be in a level to record.\n"), std::string::npos);
    // Still outside a level, yet the usage text is expected: a missing name is reported ahead of
    // the wrong state.
    Exec("record");
    EXPECT_NE(TakeOutput().find("record <demoname>\n"), std::string::npos);
    // Set by hand, since this test needs the state but no level data.
    cls.state = CA_ACTIVE;
    Exec("record demo1");
    Exec("record demo2");
    EXPECT_NE(TakeOutput().find("Already recording.\n"), std::string::npos);
    for (const char *bad : {"../out", "a/b", "c:x", "\\x"}) {
        // Ends the recording left from demo1, so that the refusal below can only come from the
        // name. TakeOutput then drops the text "stop" printed.
        Exec("stop");
        TakeOutput();
        Exec(std::string("record \"") + bad + "\"");
        EXPECT_NE(TakeOutput().find("record: bad demo name"), std::string::npos) << bad;
        EXPECT_EQ(cls.demo_recording, 0);
    }
}

TEST(ClientRecord, TheFirstBlocksAndTheEndMarker) {
    StartClient();
    EnterLevel();
    Exec("record first");
    EXPECT_NE(TakeOutput().find("recording to " + std::string(FS_Gamedir()) + "/demos/first.dmt.\n"),
              std::string::npos);
    // Waiting means that no message is recorded yet. Stopping now leaves just what "record" itself
    // wrote.
    EXPECT_EQ(cls.demo_waiting, 1);
    Exec("stop");
    EXPECT_NE(TakeOutput().find("Stopped demo.\n"), std::string::npos);
    EXPECT_EQ(cls.demo_recording, 0);

    const auto blocks = testutil::DemoBlocks(DemoFile("first.dmt"));
    // Server data, then config strings with baselines, then the end marker, whose length is -1.
    ASSERT_EQ(blocks.size(), 3u);
    // Server data alone: the spawn count moved on by 65536, played as a demo.
    SizeBuf m;
    // SZ_Init needs writable storage and blocks is const, hence the copy. Setting cursize
    // afterwards makes the copied bytes count as message data.
    Bytes b0 = blocks[0].data;
    SZ_Init(&m, b0.data(), static_cast<int>(b0.size()));
    m.cursize = static_cast<int>(b0.size());
    EXPECT_EQ(MSG_ReadByte(&m), svc_serverdata);
    EXPECT_EQ(MSG_ReadLong(&m), 40);
    EXPECT_EQ(MSG_ReadLong(&m), 500 + 65536);
    EXPECT_EQ(MSG_ReadByte(&m), 1);
    EXPECT_STREQ(MSG_ReadString(&m), "");
    EXPECT_EQ(MSG_ReadShort(&m), 2);
    EXPECT_STREQ(MSG_ReadString(&m), "arena");
    EXPECT_EQ(m.readcount, m.cursize);

    // Config strings in order, the two baselines worth sending, "precache".
    Bytes b1 = blocks[1].data;
    SZ_Init(&m, b1.data(), static_cast<int>(b1.size()));
    m.cursize = static_cast<int>(b1.size());
    std::vector<std::string> seen;
    // MSG_ReadByte gives -1 at the end of the data, which ends the loop.
    for (int op; (op = MSG_ReadByte(&m)) != -1;) {
        if (op == svc_servercmd) {
            seen.push_back(MSG_ReadString(&m));
        } else if (op == svc_spawnbaseline) {
            unsigned bits;
            // The whole delta has to be parsed, though only the number is kept, or the next read
            // would not land on an opcode.
            const int number = CL_ParseEntityBits(&m, &bits);
            EntityState e;
            static const EntityState zero{};
            CL_ParseDelta(&m, &zero, &e, number, bits);
            seen.push_back("baseline " + std::to_string(number));
        } else if (op == svc_stringcmd) {
            seen.push_back(std::string("string ") + MSG_ReadString(&m));
        } else {
            // The length of an unknown opcode is not known, so reading cannot go on; FAIL leaves
            // the test.
            FAIL() << "opcode " << op;
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"cs 0 \"The Arena\"", "cs 33 \"maps/arena.bsp\"", "cs 1823 \"last\"",
                                              "baseline 5", "baseline 7", "string precache"}));
    EXPECT_EQ(blocks[2].length, -1);
}

TEST(ClientRecord, MessagesAreRecordedFromTheFirstCompleteFrameOn) {
    StartClient();
    EnterLevel();
    Exec("record waits");
    const FramePlan f20{20, -1, {}, {}};
    // Frame 21 is coded against frame 20, which the demo does not hold, so this message is left
    // out and the wait goes on.
    const Bytes delta = Cat({ServerCommand("cs 40 \"before\""), FrameMessage(FramePlan{21, 20, {}, {}}, &f20)});
    ASSERT_TRUE(Parse(delta));
    EXPECT_EQ(cls.demo_waiting, 1);
    // Frame 22 has no base, so playback can start from it. The message is recorded whole, with the
    // command ahead of the frame.
    const Bytes full = Cat({ServerCommand("cs 41 \"with\""), FrameMessage(FramePlan{22, -1, {}, {}}, nullptr)});
    ASSERT_TRUE(Parse(full));
    EXPECT_EQ(cls.demo_waiting, 0);
    const FramePlan f22{22, -1, {}, {}};
    const Bytes after = FrameMessage(FramePlan{23, 22, {}, {}}, &f22);
    ASSERT_TRUE(Parse(after));
    ASSERT_TRUE(Parse({}));   // an empty message writes nothing
    Exec("disconnect");       // a disconnect ends the demo too
    const auto blocks = testutil::DemoBlocks(DemoFile("waits.dmt"));
    // Two starting blocks, the messages with frames 22 and 23, and the end marker.
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[2].data, full);
    EXPECT_EQ(blocks[3].data, after);
    EXPECT_EQ(blocks[4].length, -1);
}

TEST(ClientRecord, EveryConfigStringFilledSpreadsOverBlocksOfAtMost1387Bytes) {
    StartClient();
    EnterLevel();
    // 63 characters a slot, the letter following the index: slot 27 gives 27 % 26 = 1, so "b". A
    // block of 1387 bytes cannot hold more than 22 such strings (1387 / 63).
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
        Com_sprintf(cl.configstrings[i], MAX_CONFIGSTRING_CHARS, "%s", std::string(63, static_cast<char>('a' + i % 26)).c_str());
    Exec("record many");
    Exec("stop");
    const auto blocks = testutil::DemoBlocks(DemoFile("many.dmt"));
    ASSERT_GT(blocks.size(), 10u);
    int commands = 0;
    // Skips the server data block at the front and the end marker at the back.
    for (std::size_t i = 1; i + 1 < blocks.size(); i++) {
        EXPECT_LE(blocks[i].length, 1387);
        EXPECT_GT(blocks[i].length, 0);
        EXPECT_NE(blocks[i].data[0], 0);
        for (byte c : blocks[i].data)
            commands += c == svc_servercmd;
    }
    // A lower bound, because the loop counts every byte equal to the opcode, wherever it stands in
    // a block.
    EXPECT_GE(commands, MAX_CONFIGSTRINGS);
    EXPECT_EQ(blocks.back().length, -1);
}

TEST(ClientRecord, AWriteThatFailsStopsTheRecording) {
    StartClient();
    EnterLevel();
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
        Com_sprintf(cl.configstrings[i], MAX_CONFIGSTRING_CHARS, "%s", std::string(60, 'x').c_str());
    // The directory must exist before the link can be made, and the link before "record" opens the
    // file.
    std::filesystem::create_directories(std::string(FS_Gamedir()) + "/demos");
    // On Linux /dev/full opens normally but fails writes with "no space left", so the error comes
    // from writing and not from opening.
    std::filesystem::create_symlink("/dev/full", std::string(FS_Gamedir()) + "/demos/full.dmt");
    Exec("record full");
    EXPECT_EQ(cls.demo_recording, 0);
    // Flag and file pointer are both cleared by the failure itself, so the "stop" below finds
    // nothing to end.
    EXPECT_EQ(cls.demo_file, nullptr);
    EXPECT_NE(TakeOutput().find("Demo write failed, recording stopped.\n"), std::string::npos);
    Exec("stop");
    EXPECT_NE(TakeOutput().find("Not recording a demo.\n"), std::string::npos);
}

}  // namespace
