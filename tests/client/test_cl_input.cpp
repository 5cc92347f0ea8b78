// User commands: the button timing, the keyboard movement, the finish of a
// command (buttons, msec, pitch clamp, 16-bit angles), the move message
// byte for byte against the server's check, and what a client sends per
// frame in each state.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "client/keys.h"
#include "tests/client/client_fixture.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"

using namespace clt;

namespace {

// A fresh command sampled over the frame that ends at `end`.
UserCmd CommandAt(int end) {
    // A frame reaches from the previous call's time to this one, so a test makes one call to set
    // the start and a second to get the command. Calls at 1000 and 1020 sample 20 ms.
    sys_pump_time = end;
    return CL_CreateCmd();
}

// ---------------------------------------------------------------------------
// Button timing

struct ButtonEvent {
    int time;             // sys_pump_time when it happens
    // The words after the button are the key number and the time of the event. Either can be
    // missing, as when a command is typed at the console.
    const char *command;
};

// The expected forwardmove is a share of 400, the full speed with always-run on. An empty printed
// string accepts whatever output there is.
struct TimingCase {
    const char *name;
    std::vector<std::string> settings;
    std::vector<ButtonEvent> events;   // between the frame start (1000) and its end (1020)
    int forwardmove;
    const char *printed;
};

void PrintTo(const TimingCase &c, std::ostream *os) { *os << c.name; }

class ButtonTiming : public ::testing::TestWithParam<TimingCase> {};

// The speed is scaled by held time over frame time. A press at 1010 in the frame from 1000 to 1020
// is held for 10 of 20 ms, so 400 becomes 200.
TEST_P(ButtonTiming, TheHeldFractionOfTheFrameMovesThePlayer) {
    const TimingCase &c = GetParam();
    StartClient(c.settings);
    CommandAt(1000);
    TakeOutput();
    for (const ButtonEvent &e : c.events) {
        // The clock is set before the command runs, because a press that gives no time of its own
        // is dated from it.
        sys_pump_time = e.time;
        Exec(e.command);
    }
    EXPECT_EQ(CommandAt(1020).forwardmove, c.forwardmove);
    EXPECT_NE(TakeOutput().find(c.printed), std::string::npos);
}

// A press at the console at 1010 counts from 910, before the frame began, and the share is capped
// at the whole frame. A release from the console frees both keys and drops the time held so far,
// hence 0. In the case of three keys the first two hold the button from 1000 to 1005, a quarter of
// the frame, which gives 100; the refused key adds nothing when it is let go at 1006.
const TimingCase kTimingCases[] = {
        // 200 for the whole frame, doubled by always-run.
        TimingCase{"whole_frame", {}, {{1000, "+forward 30 1000"}}, 400, ""},
        TimingCase{"whole_frame_with_speed_walks", {}, {{1000, "+forward 30 1000"}, {1000, "+speed 31 1000"}}, 200, ""},
        TimingCase{"run_off", {"+set", "cl_run", "0"}, {{1000, "+forward 30 1000"}}, 200, ""},
        TimingCase{"run_off_with_speed_runs", {"+set", "cl_run", "0"}, {{1000, "+forward 30 1000"}, {1000, "+speed 31 1000"}},
                   400, ""},
        TimingCase{"half_frame", {}, {{1010, "+forward 30 1010"}}, 200, ""},
        TimingCase{"tap_inside_the_frame", {}, {{1005, "+forward 30 1005"}, {1015, "-forward 30 1015"}}, 200, ""},
        TimingCase{"back_cancels", {}, {{1000, "+forward 30 1000"}, {1000, "+back 31 1000"}}, 0, ""},
        // From the console: no key, a press 100 ms back.
        TimingCase{"console_press", {}, {{1010, "+forward"}}, 400, ""},
        TimingCase{"console_release_frees_it", {}, {{1000, "+forward 30 1000"}, {1000, "+forward 31 1000"}, {1010, "-forward"}},
                   0, ""},
        TimingCase{"release_without_time_guesses_ten", {}, {{1000, "+forward 30 1000"}, {1020, "-forward 30"}}, 200, ""},
        TimingCase{"second_key_keeps_it_held",
                   {},
                   {{1000, "+forward 30 1000"}, {1005, "+forward 31 1005"}, {1010, "-forward 30 1010"}},
                   400,
                   ""},
        TimingCase{"key_repeat_changes_nothing", {}, {{1000, "+forward 30 1000"}, {1010, "+forward 30 1010"}}, 400, ""},
        TimingCase{"third_key_refused",
                   {},
                   {{1000, "+forward 30 1000"}, {1000, "+forward 31 1000"}, {1000, "+forward 32 1000"},
                    {1005, "-forward 30 1005"}, {1005, "-forward 31 1005"}, {1006, "-forward 32 1006"}},
                   100,
                   "Three keys down for a button!\n"},
        TimingCase{"release_of_a_key_that_never_held_it", {}, {{1000, "+forward 30 1000"}, {1010, "-forward 44 1010"}},
                   400, ""},
        TimingCase{"klook_turns_forward_into_looking", {}, {{1000, "+klook 30 1000"}, {1000, "+forward 31 1000"}}, 0,
                   ""}};

INSTANTIATE_TEST_SUITE_P(
    Table, ButtonTiming, ::testing::ValuesIn(kTimingCases),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(ClientMove, SidewaysUpAndStrafeAndTurning) {
    StartClient();
    CommandAt(1000);
    // Turning is scaled by the client's frame time and not by the pump clock that times the
    // buttons, so both have to say 20 ms.
    cls.frametime = 0.02f;
    for (const char *c : {"+moveright 1 1000", "+moveup 2 1000", "+left 3 1000"})
        Exec(c);
    UserCmd cmd = CommandAt(1020);
    // The sideways and upward speeds follow the same rule as forward: 200 for a key held all
    // frame, doubled by always-run.
    EXPECT_EQ(cmd.sidemove, 400);
    EXPECT_EQ(cmd.upmove, 400);
    // 140 degrees a second for 20 ms.
    EXPECT_NEAR(cl.viewangles[1], 2.8f, 1e-4f);
    // With strafe held the turn becomes a sideways move.
    Exec("+strafe 4 1020");
    // The held left key now gives -400 sideways against the +400 of moveright. The yaw must stay
    // at 2.8, or the key would count twice.
    cmd = CommandAt(1040);
    EXPECT_EQ(cmd.sidemove, 0);   // left cancels moveright
    EXPECT_NEAR(cl.viewangles[1], 2.8f, 1e-4f);
}

TEST(ClientMove, AttackTappedInsideAFrameStillFiresOnce) {
    StartClient();
    CommandAt(1000);
    cls.key_dest = KEY_GAME;
    // Press and release both fall between two samples, so the button is up whenever a command is
    // built. The press has to be remembered until the next command has reported it.
    Exec("+attack 40 1003");
    Exec("-attack 40 1008");
    Exec("+wattack 41 1000");
    // Attack is bit 1 and wattack bit 2. The command after this one has only the 2, since the tap
    // was used up while wattack is still held.
    EXPECT_EQ(CommandAt(1020).buttons, 1 | 2);
    EXPECT_EQ(CommandAt(1040).buttons, 2);
    Exec("+sattack 42 1040");
    Exec("+special 43 1040");
    // The 0x80 bit says that some key is down. It depends on this counter and on keys going to the
    // game; the held buttons themselves do not, and stay in the last command.
    key_any_down = 1;
    EXPECT_EQ(CommandAt(1060).buttons, 2 | 4 | 8 | 0x80);
    // Keys that go to the console are no game buttons.
    cls.key_dest = KEY_CONSOLE;
    EXPECT_EQ(CommandAt(1080).buttons, 2 | 4 | 8);
}

// ---------------------------------------------------------------------------
// Finishing a command

TEST(ClientFinish, MillisecondsCarryTheirFractionAndLongFramesClaimATenth) {
    // The order of the steps matters, as the fraction passes from one to the next. 12.5 ms is sent
    // as 12 with 0.5 kept, then 12.5 and 0.5 make 13 and nothing is left. 200 ms is sent as it is,
    // but 300 is replaced by 100.
    StartClient();
    struct Step {
        float frametime;
        int msec;
    };
    const Step steps[] = {{0.2f, 200}, {0.0125f, 12}, {0.0125f, 13}, {0.0125f, 12}, {0.0125f, 13},
                          {0.3f, 100}, {0.001f, 1}};
    for (const Step &s : steps) {
        cls.frametime = s.frametime;
        EXPECT_EQ(CL_CreateCmd().msec, s.msec) << s.frametime;
    }
}

// Here the 300 ms pass through the whole client frame, which cuts them to 200 before the command
// is built. Handed to the command directly, 0.3 s would give 100, as in the test above.
TEST(ClientFinish, ALongFrameGivesTwoHundredMilliseconds) {
    StartClient({"+set", "cl_maxfps", "0"});
    Frame(300);
    EXPECT_EQ(cl.cmd.msec, 200);
}

TEST(ClientFinish, PitchIsHeldWithinEightyNineDegreesOfTheServersOffset) {
    struct Case {
        float pitch;
        float offset;   // the server's delta angle, degrees
        float pitch_after;
        int sent;
    };
    // The limit applies to pitch plus offset: 85 and 10 make 95, which is held at 89, and taking
    // the 10 off again leaves 79. A pitch beyond a full turn is brought back first, so 400 is
    // treated as 40. An angle is sent as degrees times 65536 / 360, which makes 45 into 8192.
    const Case cases[] = {
        {95.0f, 0.0f, 89.0f, 16202},   {-100.0f, 0.0f, -89.0f, -16202}, {45.0f, 0.0f, 45.0f, 8192},
        {85.0f, 10.0f, 79.0f, 14382},  {-85.0f, -10.0f, -79.0f, -14382}, {400.0f, 0.0f, 40.0f, 7282},
        {-400.0f, 0.0f, -40.0f, -7282},
    };
    StartClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pitch);
        cl.frame.playerstate.move.delta_angles[0] = CL_AngleToShort(c.offset);
        cl.viewangles[0] = c.pitch;
        // Building the command also writes the held pitch back into the client's view angles, so
        // the view and the sent angle agree.
        const UserCmd cmd = CL_CreateCmd();
        EXPECT_NEAR(cl.viewangles[0], c.pitch_after, 0.01f);
        EXPECT_EQ(cmd.angles[0], c.sent);
    }
}

TEST(ClientFinish, AnglesAreRoundedHalfAwayFromZeroToSixteenBits) {
    struct Case {
        float degrees;
        int sent;
    };
    // A full turn has 65536 units, so this is half of one, the point where rounding is decided.
    const float half_unit = 360.0f / 131072.0f;
    // 180 degrees is 32768 units, one more than a signed 16-bit value can hold, and wraps to
    // -32768. 359.999 rounds up to 65536, a full turn, and wraps to 0. Three halves of a unit
    // round to 2. Values that are not finite give 0.
    const Case cases[] = {
        {0.0f, 0},          {90.0f, 16384},      {-90.0f, -16384},   {180.0f, -32768},   {359.999f, 0},
        {half_unit, 1},     {-half_unit, -1},    {3 * half_unit, 2}, {-3 * half_unit, -2}, {720.0f + 90.0f, 16384},
        {-359.999f, 0},     {std::numeric_limits<float>::infinity(), 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CL_AngleToShort(c.degrees), static_cast<std::int16_t>(c.sent)) << c.degrees;
}

// The server adds its offset to the pitch, so level is the negated offset and not zero: -12 and 12
// cancel.
TEST(ClientFinish, CenterViewLooksLevelAgainstTheServersOffset) {
    StartClient();
    cl.frame.playerstate.move.delta_angles[0] = CL_AngleToShort(-12.0f);
    cl.viewangles[0] = 40.0f;
    Exec("centerview");
    EXPECT_NEAR(cl.viewangles[0], 12.0f, 0.01f);
}

// ---------------------------------------------------------------------------
// The move message

TEST(ClientMoveMessage, BytesAndTheCheckTheServerMakes) {
    // The message for sequence 5 carries commands 3, 4 and 5, oldest first, so one that arrives
    // can make up for the two before it if they were lost.
    UserCmd cmds[CMD_BACKUP] = {};
    cmds[3] = UserCmd{16, 0, {0, 0, 0}, 0, 0, 0};
    cmds[4] = UserCmd{16, 1, {100, 0, 0}, 400, 0, 0};
    cmds[5] = UserCmd{17, 1, {100, 0, 0}, 400, 0, 0};
    byte data[CL_MOVE_MESSAGE_SIZE];
    SizeBuf msg;
    SZ_Init(&msg, data, sizeof data);
    CL_WriteMoveMessage(&msg, cmds, 5, 57);
    const Bytes written(data, data + msg.cursize);
    // First comes frame 57 in four bytes. Command 3 differs from zero only in msec: flags 0, then
    // 0x10. Command 4 has flags 0x49 for three fields: angle 100 (64 00), forward 400 (90 01) and
    // buttons 1, then msec. Command 5 adds only its msec, 0x11. The msec is written even where it
    // has not changed.
    const Bytes moves = {0x39, 0, 0, 0, 0x00, 0x10, 0x49, 0x64, 0x00, 0x90, 0x01, 0x01, 0x10, 0x00, 0x11};
    // The two extra bytes are the opcode and the check byte. The check depends on the data behind
    // it and is tested apart below.
    ASSERT_EQ(written.size(), moves.size() + 2);
    EXPECT_EQ(written[0], clc_move);
    EXPECT_EQ(Bytes(written.begin() + 2, written.end()), moves);

    // The server's reading: three commands in turn, then the check over
    // what it read and the sequence the packet came with.
    SizeBuf in;
    SZ_Init(&in, data, sizeof data);
    in.cursize = msg.cursize;
    EXPECT_EQ(MSG_ReadByte(&in), clc_move);
    // The position of the check byte is noted because the check covers only what comes after it,
    // here 15 bytes.
    const int check_at = in.readcount;
    const int check = MSG_ReadByte(&in);
    EXPECT_EQ(MSG_ReadLong(&in), 57);
    static const UserCmd zero{};
    UserCmd a, b, c;
    // Each command is the base of the next, so they must be read in the order they were written.
    // One misread field would carry on into those after it.
    MSG_ReadDeltaUsercmd(&in, &zero, &a);
    MSG_ReadDeltaUsercmd(&in, &a, &b);
    MSG_ReadDeltaUsercmd(&in, &b, &c);
    EXPECT_EQ(in.readcount, in.cursize);
    EXPECT_EQ(check, Com_MoveChecksum(data + check_at + 1, in.readcount - check_at - 1, 5));
    // The same bytes under sequence 6 give another check, so a move message fits only the packet
    // it was sent in.
    EXPECT_NE(check, Com_MoveChecksum(data + check_at + 1, in.readcount - check_at - 1, 6));
    EXPECT_EQ(std::memcmp(&c, &cmds[5], sizeof c), 0);
    EXPECT_EQ(std::memcmp(&b, &cmds[4], sizeof b), 0);
}

TEST(ClientMoveMessage, AskForACompleteFrameUnlessAValidOneIsHeld) {
    struct Case {
        const char *name;
        bool valid;
        bool nodelta;
        bool demo_waiting;
        int base;
    };
    // Each of the last three cases changes one condition of the first. The base is 57 only when
    // all of them are met, and -1 asks for a complete frame.
    const Case cases[] = {
        {"valid_frame", true, false, false, 57},
        {"no_valid_frame", false, false, false, -1},
        {"nodelta", true, true, false, -1},
        {"demo_waiting", true, false, true, -1},
    };
    StartClient();
    Connect();
    cls.state = CA_ACTIVE;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cl.frame.valid = c.valid;
        // The number stays 57 in every case, so a -1 in the message comes from the choice made for
        // it and not from the stored frame.
        cl.frame.serverframe = 57;
        Cvar_Set("cl_nodelta", c.nodelta ? "1" : "0");
        cls.demo_waiting = c.demo_waiting;
        // Packets from earlier sends are thrown away, so the operations read below belong to this
        // case.
        TakeSequenced();
        CL_SendCmd();
        const auto ops = TakeClientOps();
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.back(), "move:" + std::to_string(c.base));
    }
}

TEST(ClientSend, LoadingSendsAKeepAliveOnceASecondAndNoMoves) {
    StartClient();
    Connect();
    std::vector<int> times;
    // Fifty frames of 100 ms cover five seconds.
    for (int t = 0; t < 5000; t += 100) {
        Frame(100);
        for (const auto &p : TakeSequenced()) {
            times.push_back(t + 100);
            // The payload is empty: the packet keeps the connection alive without carrying an
            // operation.
            EXPECT_TRUE(ClientOps(p.payload).empty());
        }
    }
    // More than a second must have passed since the last packet. In steps of 100 ms that is first
    // true after 1100, so the five seconds hold four of them.
    ASSERT_EQ(times.size(), 4u);
    for (std::size_t i = 1; i < times.size(); i++)
        EXPECT_EQ(times[i] - times[i - 1], 1100);
}

TEST(ClientSend, DisconnectedAndConnectingSendNothingButStillBuildCommands) {
    StartClient();
    Exec("+forward 1 0");
    Frame(20);
    EXPECT_TRUE(TakeSequenced().empty());
    // Commands are built in each state, so the movement is current as soon as the client may send.
    EXPECT_NE(cl.cmd.forwardmove, 0);
    Exec("connect 10.20.30.40");
    Frame(20);
    EXPECT_TRUE(TakeSequenced().empty());
}

TEST(ClientSend, AChangedUserinfoGoesOutInTheGame) {
    StartClient();
    Connect();
    cls.state = CA_ACTIVE;
    Exec("set name Ranger");
    Frame(20);
    // Behind the reliable message still in flight.
    const auto ops = ClientOps(Bytes(cls.netchan.message.data, cls.netchan.message.data + cls.netchan.message.cursize));
    bool found = false;
    // The operation must begin with the userinfo prefix and hold the new name; other operations
    // may be queued beside it.
    for (const auto &op : ops)
        found = found || (op.rfind("userinfo:", 0) == 0 && op.find("\\name\\Ranger") != std::string::npos);
    EXPECT_TRUE(found);
    // The mark is cleared once the text is queued, so the next frames do not send it again.
    EXPECT_FALSE(userinfo_modified);
}

TEST(ClientSend, AnyButtonSkipsACinematicThatRanASecond) {
    StartClient();
    Connect();
    cls.state = CA_ACTIVE;
    cl.servercount = 31;
    // The clock is moved on first so that a start 1001 ms back is still above zero. A start time
    // of 0 means that no cinematic runs.
    fake::msec_now += 5000;
    Frame(20);
    // Just over the second that a cinematic must have run before a button may skip it.
    cl.cinematic.start_time = cls.realtime - 1001;
    TakeSequenced();
    Exec("+attack 40 0");
    Frame(20);
    EXPECT_EQ(cl.cinematic.start_time, 0);
    // The skip leaves the active state at once, so the button that caused it does not go out in a
    // move to a level that is ending.
    EXPECT_EQ(cls.state, CA_CONNECTED);
    for (const auto &op : TakeClientOps())
        EXPECT_NE(op.rfind("move:", 0), 0u) << op;
    const Bytes reliable(cls.netchan.message.data, cls.netchan.message.data + cls.netchan.message.cursize);
    // The request names the server count, 31, which ties it to the level being left. It waits in
    // the channel's reliable buffer, so it is read there and not from the packets sent.
    EXPECT_EQ(ClientOps(reliable), (std::vector<std::string>{"cmd:nextserver 31\n"}));
}

}  // namespace
