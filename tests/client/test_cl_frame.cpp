// Snapshots into the client's records: the delta base, the merge of the
// entity list with the base frame's, the baselines, the ring that holds
// the states, and the first valid frame making the client active.

#include <gtest/gtest.h>

#include <cmath>

#include "client/cl_ents.h"
#include "tests/client/client_fixture.h"

using namespace clt;

namespace {

// Fields not set here stay zero, so a state differs from the zero state only in its number, x and
// model. The default model 1 lets a test tell a base's entity from one made with model 0.
EntityState Ent(int number, float x, int model = 1) {
    EntityState e{};
    e.number = number;
    e.origin[0] = x;
    e.model_index = model;
    return e;
}

// The entities must come in ascending number, since the client refuses a list that runs backwards.
// A deltaframe of -1 stands for a complete frame. The player's x follows the frame number, 160 for
// frame 10, so frames with different numbers also differ in their player state.
FramePlan Plan(int serverframe, int deltaframe, std::vector<EntityState> entities) {
    FramePlan f{};
    f.serverframe = serverframe;
    f.deltaframe = deltaframe;
    f.ps.move.origin[0] = serverframe * 16;
    f.entities = std::move(entities);
    return f;
}

// The states of the client's current frame.
std::vector<EntityState> FrameEntities(const ClientFrame &f) {
    // A frame owns no states, only a start and a count into the shared ring cl_parse_entities. The
    // mask wraps each index, so the run may cross the ring's end. The copy has to be taken before
    // later frames write over those slots.
    std::vector<EntityState> out;
    for (int k = 0; k < f.num_entities; k++)
        out.push_back(cl_parse_entities[(f.parse_entities + k) & CL_PARSE_MASK]);
    return out;
}

std::vector<int> Numbers(const ClientFrame &f) {
    std::vector<int> out;
    for (const EntityState &e : FrameEntities(f))
        out.push_back(e.number);
    return out;
}

// ---------------------------------------------------------------------------
// Delta bases

TEST(ClientFrameBase, ACompleteFrameRightAfterTheSignonMakesTheClientActive) {
    StartClient();
    Connect();
    const FramePlan f = Plan(10, -1, {Ent(3, 8.0f)});
    ASSERT_TRUE(Parse(FrameMessage(f, nullptr)));
    EXPECT_EQ(cl.frame.valid, 1);
    // Server frames lie 100 ms apart, so frame 10 is at 1000 ms.
    EXPECT_EQ(cl.frame.servertime, 1000);
    EXPECT_EQ(cls.state, CA_ACTIVE);
    EXPECT_EQ(cl.force_refresh, 1);
    // The frame is also filed in the slot its number selects, which is where a later delta looks
    // for its base.
    EXPECT_EQ(cl.frames[10 & UPDATE_MASK].serverframe, 10);
    EXPECT_EQ(cl.frame.playerstate.move.origin[0], 160);
}

// The frames in before are parsed first and set up the slots and the ring; the frame given by
// serverframe and deltaframe is the one judged. An empty printed string accepts whatever output
// there is.
struct BaseCase {
    const char *name;
    std::vector<std::pair<int, int>> before;   // frames received: (serverframe, deltaframe)
    int serverframe, deltaframe;
    bool valid;
    const char *printed;
};

void PrintTo(const BaseCase &c, std::ostream *os) { *os << c.name; }

class DeltaBase : public ::testing::TestWithParam<BaseCase> {};

TEST_P(DeltaBase, OnlyAUsableBaseMakesAValidFrame) {
    const BaseCase &c = GetParam();
    StartClient();
    Connect();
    // A delta above zero is encoded against a base made here, whether or not the client ever
    // received that base. This is how a case can hand the client a frame it must store as invalid.
    for (const auto &[frame, delta] : c.before) {
        const FramePlan base = Plan(delta, -1, {Ent(3, 1.0f)});
        ASSERT_TRUE(Parse(FrameMessage(Plan(frame, delta, {Ent(3, 1.0f)}), delta > 0 ? &base : nullptr)));
    }
    // A valid earlier frame has already made the client active. Setting the state back lets the
    // check below show what the judged frame alone does to it.
    if (!c.before.empty())
        cls.state = CA_CONNECTED;
    // In base_itself_invalid the earlier frame prints a complaint of its own, which must not be
    // taken for the judged frame's.
    TakeOutput();
    const FramePlan base = Plan(c.deltaframe, -1, {Ent(3, 1.0f)});
    // Parse succeeds even where the base is unusable: the message is still read to its end and
    // only the frame is marked invalid, so the connection goes on.
    ASSERT_TRUE(Parse(FrameMessage(Plan(c.serverframe, c.deltaframe, {Ent(3, 2.0f)}), &base)));
    EXPECT_EQ(cl.frame.valid, c.valid ? 1 : 0);
    EXPECT_EQ(cl.frames[c.serverframe & UPDATE_MASK].valid, c.valid ? 1 : 0);
    EXPECT_EQ(cls.state, c.valid ? CA_ACTIVE : CA_CONNECTED);
    EXPECT_NE(TakeOutput().find(c.printed), std::string::npos);
}

// Frames 10 and 26 lie 16 apart and share a slot, so a delta from 10 finds 26 there and the number
// comparison refuses it. In the last case frame 12 was built on 11, which never came; it is stored
// under its own number but invalid, so the number matches and the other message appears.
INSTANTIATE_TEST_SUITE_P(
    Bases, DeltaBase,
    ::testing::Values(BaseCase{"base_held", {{10, -1}}, 11, 10, true, ""},
                      BaseCase{"base_never_received", {}, 12, 11, false, "Delta frame too old.\n"},
                      BaseCase{"slot_holds_a_newer_frame", {{10, -1}, {26, -1}}, 27, 10, false, "Delta frame too old.\n"},
                      // Built on a frame that was itself invalid: no better.
                      BaseCase{"base_itself_invalid", {{12, 11}}, 13, 12, false,
                               "Delta from invalid frame (not supposed to happen!).\n"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Frames 11 to 13 use other slots than frame 10, so the base is still found by its number and is
// valid. Only its distance in the ring speaks against it: 1 state of its own plus 3 times 300
// makes 901. A distance of 800 is still accepted in the test of the old base further down.
TEST(ClientFrameBase, ABaseWhoseStatesTheRingMayHaveLostIsTooOld) {
    StartClient();
    Connect();
    ASSERT_TRUE(Parse(FrameMessage(Plan(10, -1, {Ent(3, 1.0f)}), nullptr)));
    // 901 states since frame 10's: one complete frame of 300, two that carry them.
    std::vector<EntityState> many;
    for (int n = 1; n <= 300; n++)
        many.push_back(Ent(n, 0.0f));
    FramePlan prev = Plan(11, -1, many);
    ASSERT_TRUE(Parse(FrameMessage(prev, nullptr)));
    // An unchanged entity costs next to nothing in the message but still takes a new place in the
    // ring, so each of these frames moves the ring on by 300.
    for (int f = 12; f <= 13; f++) {
        const FramePlan next = Plan(f, f - 1, many);
        ASSERT_TRUE(Parse(FrameMessage(next, &prev)));
        prev = next;
    }
    TakeOutput();
    // This base only serves the writer. The client merges with its own record of frame 10.
    const FramePlan base = Plan(10, -1, {Ent(3, 1.0f)});
    ASSERT_TRUE(Parse(FrameMessage(Plan(14, 10, {Ent(3, 2.0f)}), &base)));
    EXPECT_EQ(cl.frame.valid, 0);
    EXPECT_NE(TakeOutput().find("Delta parse_entities too old.\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The merge

TEST(ClientFrameMerge, UnchangedDeltaNewAndRemovedEntities) {
    StartClient();
    Connect();
    EntityState baseline = Ent(20, 0.0f, 7);
    baseline.skin = 3;
    // The baseline is put straight into the table, so this test depends on the merge alone and not
    // on the parsing of a baseline message.
    cl_baselines[20] = baseline;
    EntityState with_event = Ent(5, 10.0f);
    with_event.events[0] = 4;
    with_event.event_params[0] = 9;
    // The numbers ascend, and 300 does not fit a byte, which brings the wide form of the number
    // into the test.
    const FramePlan first = Plan(10, -1, {Ent(1, 1.0f), with_event, Ent(9, 9.0f), Ent(300, 30.0f)});
    ASSERT_TRUE(Parse(FrameMessage(first, nullptr)));
    ASSERT_EQ(Numbers(cl.frame), (std::vector<int>{1, 5, 9, 300}));
    EXPECT_EQ(FrameEntities(cl.frame)[1].events[0], 4);

    // 1 unchanged, 5 moves, 9 goes, 20 comes from its baseline, 300 (a
    // 16-bit number) unchanged.
    EntityState moved = with_event;
    moved.origin[0] = 12.0f;
    // An event belongs to one frame. The expected state has none, so the client must clear the 4
    // and 9 it copied from the base instead of repeating them.
    moved.events[0] = 0;
    moved.event_params[0] = 0;
    // The arrival agrees with the stored baseline in all but x, so a field that is absent from the
    // message is filled with the right value.
    EntityState arrival = Ent(20, 5.0f, 7);
    arrival.skin = 3;
    const FramePlan second = Plan(11, 10, {Ent(1, 1.0f), moved, arrival, Ent(300, 30.0f)});
    // The writer codes 20 against a zero state; against the baseline the
    // client reads it, so the fields left out must be the baseline's.
    ASSERT_TRUE(Parse(FrameMessage(second, &first)));
    ASSERT_TRUE(cl.frame.valid);
    // The result is in number order, so indices 0 to 3 are entities 1, 5, 20 and 300.
    const auto got = FrameEntities(cl.frame);
    ASSERT_EQ(Numbers(cl.frame), (std::vector<int>{1, 5, 20, 300}));
    // Carried over: events cleared, the old origin is the origin.
    EXPECT_EQ(got[0].origin[0], 1.0f);
    EXPECT_EQ(got[0].origin2[0], 1.0f);
    EXPECT_EQ(got[1].origin[0], 12.0f);
    // For a moved entity origin2 keeps the base's place: it goes from 10 to 12, and the pair gives
    // the two ends of the movement.
    EXPECT_EQ(got[1].origin2[0], 10.0f);
    EXPECT_EQ(got[1].events[0], 0);
    EXPECT_EQ(got[1].event_params[0], 0);
    EXPECT_EQ(got[2].model_index, 7);
    EXPECT_EQ(got[2].skin, 3);
    EXPECT_EQ(got[3].number, 300);
    EXPECT_EQ(got[3].origin[0], 30.0f);
}

TEST(ClientFrameMerge, ARemovalOfAnEntityTheBaseDoesNotHoldNextIsReportedAndStepsOverIt) {
    StartClient();
    Connect();
    const FramePlan first = Plan(10, -1, {Ent(4, 4.0f), Ent(8, 8.0f)});
    ASSERT_TRUE(Parse(FrameMessage(first, nullptr)));
    TakeOutput();
    // A removal of 6 while the base's next entity is 8.
    const FramePlan keep4 = Plan(11, 10, {Ent(4, 4.0f)});
    // Encoding against a base without 8 keeps the writer from removing 8 itself. The client's own
    // frame 10 holds both 4 and 8, so the hand-made removal below meets 8.
    const FramePlan only4 = Plan(10, -1, {Ent(4, 4.0f)});
    Bytes m = FrameMessage(keep4, &only4);
    // An entity list ends with two zero bytes, empty flags and number 0. They are cut off so that
    // another entry can follow, and are written again after it.
    m.resize(m.size() - 2);   // drop the end of the list
    m.insert(m.end(), {U_REMOVE, 6, 0, 0});
    ASSERT_TRUE(Parse(m));
    EXPECT_NE(TakeOutput().find("U_REMOVE: oldnum != newnum (o:8 n:6)\n"), std::string::npos);
    // The merge first carries 4 over, as it lies below 6. The removal then uses up the base's next
    // entity, 8, although it names 6, so 8 is missing from the frame.
    EXPECT_EQ(Numbers(cl.frame), (std::vector<int>{4}));
}

// The bytes in list take the place of the two-byte end marker of an otherwise good, empty list. A
// case that needs the marker has to bring its own zeros.
struct BadListCase {
    const char *name;
    Bytes list;   // after svc_packetentities
    const char *error;
};

void PrintTo(const BadListCase &c, std::ostream *os) { *os << c.name; }

class BadEntityList : public ::testing::TestWithParam<BadListCase> {};

TEST_P(BadEntityList, DropsTheConnection) {
    StartClient();
    Connect();
    // A complete frame without entities leaves no base to merge with, so the refusal comes from
    // the bytes of the list alone.
    Bytes m = FrameMessage(Plan(10, -1, {}), nullptr);
    m.resize(m.size() - 2);
    m.insert(m.end(), GetParam().list.begin(), GetParam().list.end());
    EXPECT_FALSE(Parse(m));
    EXPECT_NE(TakeOutput().find(std::string("ERROR: ") + GetParam().error), std::string::npos);
}

// In the first two cases two flag bytes come before a 16-bit number, low byte first: 00 04 is
// 0x0400, or 1024, and ff ff read as signed is -1. In the next two the second number is not above
// the 5 before it. The last two stop early: one after a whole entry with no end marker, the other
// after one byte of a field that flag 0x01 announces.
INSTANTIATE_TEST_SUITE_P(
    Lists, BadEntityList,
    ::testing::Values(BadListCase{"number_1024", {0x80, 0x01, 0x00, 0x04}, "CL_ParsePacketEntities: bad number:1024"},
                      BadListCase{"negative_number", {0x80, 0x01, 0xff, 0xff}, "CL_ParsePacketEntities: bad number:-1"},
                      // Out of order, a frame could hold an entity twice and outgrow the ring.
                      BadListCase{"out_of_order", {0x00, 5, 0x00, 3, 0, 0}, "CL_ParsePacketEntities: bad number:3"},
                      BadListCase{"twice", {0x00, 5, 0x00, 5, 0, 0}, "CL_ParsePacketEntities: bad number:5"},
                      BadListCase{"ends_inside", {0x00, 5}, "CL_ParsePacketEntities: end of message"},
                      BadListCase{"ends_in_a_field", {0x01, 5, 0x10}, "CL_ParsePacketEntities: end of message"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// A base far back in the ring, and a frame that stores many new entities
// before it carries the base's: the base's states must still be there when
// the merge reaches them.
TEST(ClientFrameMerge, AnOldBaseKeepsItsStatesWhileANewFrameFillsTheRing) {
    StartClient();
    Connect();
    std::vector<EntityState> high;
    // The hundred carry numbers above those of the later newcomers, so the merge must store all
    // newcomers before it reads the first of these.
    for (int n = 900; n < 1000; n++)
        high.push_back(Ent(n, static_cast<float>(n)));
    FramePlan prev = Plan(10, -1, high);
    // prev moves on with each frame below, while the last frame is encoded against frame 10, so
    // its content is kept apart.
    const FramePlan base = prev;
    ASSERT_LE(FrameMessage(prev, nullptr).size(), static_cast<std::size_t>(MAX_MSGLEN));
    ASSERT_TRUE(Parse(FrameMessage(prev, nullptr)));
    // Seven frames that only carry the hundred: 800 states after the base's first.
    for (int f = 11; f <= 17; f++) {
        FramePlan next = Plan(f, f - 1, high);
        ASSERT_TRUE(Parse(FrameMessage(next, &prev)));
        ASSERT_TRUE(cl.frame.valid);
        prev = next;
    }
    std::vector<EntityState> both;
    // With x and model both 0 a newcomer differs from the zero state only in its number. That
    // keeps its entry small enough for 300 of them to fit one message.
    for (int n = 1; n <= 300; n++)
        both.push_back(Ent(n, 0.0f, 0));
    both.insert(both.end(), high.begin(), high.end());
    // Counted from the base's first state, frame 18 starts at 800 and its newcomers fill 800 to
    // 1099. Only then are the base's states, at 0 to 99, read.
    const Bytes last = FrameMessage(Plan(18, 10, both), &base);
    ASSERT_LE(last.size(), static_cast<std::size_t>(MAX_MSGLEN));
    ASSERT_TRUE(Parse(last));
    ASSERT_TRUE(cl.frame.valid);
    const auto got = FrameEntities(cl.frame);
    ASSERT_EQ(got.size(), both.size());
    // Indices from 300 on are the carried hundred. Had a newcomer been written over one of them,
    // its model would be 0 and its x would be 0 instead of the entity's number.
    for (std::size_t i = 300; i < got.size(); i++) {
        ASSERT_EQ(got[i].number, both[i].number);
        ASSERT_EQ(got[i].origin[0], both[i].origin[0]) << "entity " << both[i].number;
        ASSERT_EQ(got[i].model_index, 1) << "entity " << both[i].number;
    }
}

TEST(ClientFrameParts, AreaBitsAndTheOrderOfTheParts) {
    struct Case {
        const char *name;
        int areabytes;
        int player_opcode;
        int entities_opcode;
        const char *error;
    };
    const Case cases[] = {
        {"thirty_two_area_bytes", 32, svc_playerinfo, svc_packetentities, nullptr},
        {"thirty_three_area_bytes", 33, svc_playerinfo, svc_packetentities, "CL_ParseFrame: 33 bytes of area bits"},
        {"no_player_state", 0, svc_nop, svc_packetentities, "CL_ParseFrame: not playerinfo"},
        {"no_entities", 0, svc_playerinfo, svc_nop, "CL_ParseFrame: not packetentities"},
    };
    StartClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        // The header is written by hand: frame 10 and delta -1 as four bytes each, low byte first,
        // then a zero byte and the count of area bytes.
        Bytes m = {svc_frame, 10, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, static_cast<byte>(c.areabytes)};
        // Area byte i holds i + 1, so the first is 1 and the thirty-second is 32. Checking these
        // two shows that the whole run was copied in place.
        for (int i = 0; i < c.areabytes; i++)
            m.push_back(static_cast<byte>(i + 1));
        // A wrong opcode stands exactly where the frame parser expects the next part; the parts
        // have a fixed order and none can be left out.
        m.push_back(static_cast<byte>(c.player_opcode));
        m.insert(m.end(), {0, 0, 0, 0, 0});   // nothing changed, stats mask 0
        m.push_back(static_cast<byte>(c.entities_opcode));
        m.insert(m.end(), {0, 0});
        const bool ok = Parse(m);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_NE(TakeOutput().find(std::string("ERROR: ") + c.error), std::string::npos);
        } else {
            EXPECT_TRUE(ok) << TakeOutput();
            EXPECT_EQ(cl.frame.areabits[0], 1);
            EXPECT_EQ(cl.frame.areabits[31], 32);
        }
        // StartClient runs only once, so each round ends its connection before the next one
        // connects.
        CL_Disconnect();
    }
}

TEST(ClientFrameParts, TheStatsOfTheBaseStayWhenTheMaskIsEmpty) {
    StartClient();
    Connect();
    FramePlan first = Plan(10, -1, {});
    first.ps.stats[3] = 77;
    // Index 31 is the top bit of the stats mask, and the negative value shows that the sign
    // survives.
    first.ps.stats[31] = -5;
    ASSERT_TRUE(Parse(FrameMessage(first, nullptr)));
    // The copy has the same stats as the base, so the writer has none to send and the client must
    // keep those of frame 10.
    FramePlan second = first;
    second.serverframe = 11;
    second.deltaframe = 10;
    ASSERT_TRUE(Parse(FrameMessage(second, &first)));
    EXPECT_EQ(cl.frame.playerstate.stats[3], 77);
    EXPECT_EQ(cl.frame.playerstate.stats[31], -5);
}

TEST(ClientBaseline, StoredByNumberAgainstAZeroState) {
    StartClient();
    Connect();
    // Number 700 does not fit a byte, so the baseline must be filed under a number read in its
    // wide form.
    EntityState e = Ent(700, 64.0f, 12);
    e.sound = 4;
    byte data[128];
    SizeBuf m;
    SZ_Init(&m, data, sizeof data);
    MSG_WriteByte(&m, svc_spawnbaseline);
    static const EntityState zero{};
    MSG_WriteDeltaEntity(&zero, &e, &m, true, true);
    ASSERT_TRUE(Parse(Bytes(data, data + m.cursize)));
    EXPECT_EQ(cl_baselines[700].number, 700);
    EXPECT_EQ(cl_baselines[700].model_index, 12);
    EXPECT_EQ(cl_baselines[700].sound, 4);
    EXPECT_EQ(cl_baselines[700].origin[0], 64.0f);
}

}  // namespace

namespace {

// The second frame treats its four entities in four ways: 1 is the same, 5 goes from x 5 to 6, 9
// is gone, and 20 has no entry in the base and so starts from its baseline.
TEST(ClientFrameTrace, Shownet3NamesEveryEntityAndHowItCame) {
    StartClient({"+set", "cl_shownet", "3"});
    Connect();
    const FramePlan first = Plan(10, -1, {Ent(1, 1.0f), Ent(5, 5.0f), Ent(9, 9.0f)});
    ASSERT_TRUE(Parse(FrameMessage(first, nullptr)));
    // The first frame is traced too, and its lines must not satisfy the search below.
    TakeOutput();
    ASSERT_TRUE(Parse(FrameMessage(Plan(11, 10, {Ent(1, 1.0f), Ent(5, 6.0f), Ent(20, 2.0f)}), &first)));
    const std::string out = TakeOutput();
    for (const char *line : {"   frame:11  delta:10\n", "svc_playerinfo\n", "svc_packetentities\n",
                             "   unchanged: 1\n", "   delta: 5\n", "   remove: 9\n", "   baseline: 20\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The merge walks both lists in ascending number, so the line for 5 comes before the one for
    // 9.
    EXPECT_LT(out.find("   delta: 5\n"), out.find("   remove: 9\n"));
}

}  // namespace
