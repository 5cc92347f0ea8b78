// The chase camera on the recording engine stand-in: starting with and
// without anybody to chase, the caption, first-person views and their
// delta angles, the distance clamp, the pitch cap, the pull in a low
// corridor, debounced inputs, the target walk, and a target that leaves.

#include <cmath>
#include <string>
#include <vector>

#include "game/p_move.h"
#include "tests/game/match_fixture.h"

namespace {

class Chase : public Match {
protected:
    void SetUp() override {
        Match::SetUp();
        Play({{"dowarmup", "0"}});
        chaser = Join(0, -600, 0);
        target = Join(1, 0, 0);
        Place(target, 0, 0, 24);
        ClearSent();
    }

    GameClient *cc() const { return Cl(chaser); }

    void Begin() {
        Cmd(chaser, "chase");
        ASSERT_EQ(cc()->chased_player, target);
    }

    // One user command of the chaser, as its engine sends it.
    void Think(int forward, int up, int buttons) {
        UserCmd cmd{};
        cmd.msec = 33;
        cmd.forwardmove = static_cast<std::int16_t>(forward);
        cmd.upmove = static_cast<std::int16_t>(up);
        cmd.buttons = static_cast<std::uint8_t>(buttons);
        ge->ClientThink(&chaser->shared, &cmd);
    }

    Edict *chaser = nullptr;
    Edict *target = nullptr;
};

TEST_F(Chase, NobodyToChase) {
    G_Match_BecomeSpectator(target);
    Cmd(chaser, "chase");
    EXPECT_EQ(cc()->chased_player, nullptr);
    EXPECT_EQ(CenterPrints(1), std::vector<std::string>{"No one to chase"});
    EXPECT_NE(chaser->shared.svflags & SVF_NOCLIENT, 0) << "left an observer";
    EXPECT_EQ(chaser->movetype, MOVETYPE_NOCLIP);
}

TEST_F(Chase, StartCaptionAndFirstPersonView) {
    Menu_Open(chaser, ReadyMenu, -1, 2, 128, -270, nullptr);
    Begin();
    EXPECT_EQ(cc()->menu, nullptr) << "the menu closes";
    EXPECT_EQ(chaser->shared.solid, SOLID_NOT);

    G_ChaseCam_Update(chaser);
    EXPECT_EQ(LastLayout(1), "xv 0 yb -68 string \"^3Chasing p1\"");
    EXPECT_EQ(cc()->chase_layout_dirty, 0);
    const std::size_t sent = Layouts(1).size();
    level.framenum = 33;
    G_ChaseCam_Update(chaser);
    EXPECT_EQ(Layouts(1).size(), sent) << "not dirty and not a 32nd frame";
    level.framenum = 64;
    cc()->show_layout = 1;
    G_ChaseCam_Update(chaser);
    EXPECT_EQ(Layouts(1).size(), sent) << "another layout is shown";
    cc()->show_layout = 0;
    G_ChaseCam_Update(chaser);
    EXPECT_EQ(Layouts(1).size(), sent + 1) << "the 32nd frame resends it";

    // Through the target's eyes: its origin, number, gun and angles.
    const float half = 180.0f / 65536.0f;   // half a wire unit, in degrees
    struct Angles {
        float target[3];
        float command[3];
        std::int16_t delta[3];
    };
    const Angles cases[] = {
        {{half, 90.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {1, 16384, 0}},
        {{-half, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {-1, 0, 0}},
        {{0.0f, 359.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0, 0, 0}},
        {{0.0f, -90.0f, 0.0f}, {0.0f, 90.0f, 0.0f}, {0, -32768, 0}},
    };
    G_ChaseCam_ToggleMode(chaser);
    EXPECT_EQ(cc()->chase_first_person, 1);
    Cl(target)->shared.ps.gun_index = 7;
    Cl(target)->shared.ps.gun_frame = 3;
    for (const Angles &a : cases) {
        VectorCopy(a.target, Cl(target)->aim_angles);
        VectorCopy(a.command, cc()->level_data.command_angles);
        cc()->chase_layout_dirty = 1;
        G_ChaseCam_Update(chaser);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(cc()->shared.ps.move.delta_angles[i], a.delta[i]) << i;
    }
    const PlayerState &ps = cc()->shared.ps;
    EXPECT_EQ(ps.move.type, PM_FROZEN);
    EXPECT_EQ(ps.move.gravity, Slot(target));
    EXPECT_EQ(ps.move.flags & 0xC0, 0xC0);
    EXPECT_EQ(ps.gun_index, 7);
    EXPECT_EQ(ps.gun_frame, 3);
    EXPECT_TRUE(VectorCompare(chaser->shared.s.origin, target->shared.s.origin));
    EXPECT_TRUE(VectorCompare(ps.view_angles, Cl(target)->aim_angles));
    EXPECT_EQ(LastLayout(1), "xv 0 yb -68 string \"^3In Eyes of p1\"");

    // Behind it again: no gun, the eyes flag off, the chase flag on.
    G_ChaseCam_ToggleMode(chaser);
    G_ChaseCam_Update(chaser);
    EXPECT_EQ(ps.gun_index, 0);
    EXPECT_EQ(ps.move.flags & 0xC0, 0x40);
    EXPECT_EQ(chaser->view_height, 0);

    // Already chasing: "chase" changes nothing.
    ClearSent();
    Cmd(chaser, "chasecam");
    EXPECT_EQ(cc()->chased_player, target);
    EXPECT_TRUE(CenterPrints(1).empty());
}

TEST_F(Chase, DistanceIsClampedOverTwentyCommands) {
    Begin();
    for (const auto &[forward, limit] : {std::pair{-100, 100}, std::pair{100, 20}}) {
        SCOPED_TRACE(forward);
        int last = cc()->chase_distance ? cc()->chase_distance : 50;
        for (int i = 0; i < 20; i++) {
            Think(forward, 0, 0);
            G_ChaseCam_Update(chaser);
            const int d = cc()->chase_distance;
            EXPECT_EQ(d, forward < 0 ? std::min(last + 5, limit) : std::max(last - 5, limit));
            last = d;
        }
        EXPECT_EQ(last, limit);
    }
    // A small move is no input.
    Think(1, 0, 0);
    Think(-1, 0, 0);
    G_ChaseCam_Update(chaser);
    EXPECT_EQ(cc()->chase_distance, 20);
}

TEST_F(Chase, ThePitchIsCappedAt56) {
    Begin();
    vec3_t eye;
    VectorCopy(target->shared.s.origin, eye);
    eye[2] += static_cast<float>(target->view_height);
    for (const float pitch : {80.0f, 56.0f, 20.0f}) {
        SCOPED_TRACE(pitch);
        VectorSet(Cl(target)->aim_angles, pitch, 30.0f, 0.0f);
        G_ChaseCam_Update(chaser);
        const vec3_t used = {std::min(pitch, 56.0f), 30.0f, 0.0f};
        vec3_t forward, expected;
        AngleVectors(used, forward, nullptr, nullptr);
        VectorMA(eye, -48.0f, forward, expected);   // 50 back, 2 forward again
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(chaser->shared.s.origin[i], expected[i], 0.01f) << i;
        EXPECT_TRUE(VectorCompare(cc()->shared.ps.view_angles, Cl(target)->aim_angles)) << "the view keeps its pitch";
    }
}

TEST_F(Chase, TheCameraKeepsClearOfALowCorridorsCeilingAndFloor) {
    Begin();
    VectorSet(Cl(target)->aim_angles, 0.0f, 0.0f, 0.0f);
    // The eye is at z 46; the camera point 48 units behind it along -x.
    struct Case {
        const char *what;
        fgi::WorldBox box;
        float z;
    };
    const Case cases[] = {
        {"open", {{-400, -400, -500}, {-399, -399, -499}, 1}, 46.0f},
        {"a ceiling 4 above", {{-100, -50, 50}, {-20, 50, 60}, 1}, 44.0f},
        {"a floor 4 below", {{-100, -50, -64}, {-20, 50, 42}, 1}, 48.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Engine().world = {c.box};
        G_ChaseCam_Update(chaser);
        EXPECT_NEAR(chaser->shared.s.origin[0], -48.0f, 0.01f);
        EXPECT_NEAR(chaser->shared.s.origin[1], 0.0f, 0.01f);
        EXPECT_NEAR(chaser->shared.s.origin[2], c.z, 0.01f);
    }
    Engine().world.clear();

    // A target in the air is looked at from 16 higher.
    target->ground_entity = nullptr;
    G_ChaseCam_Update(chaser);
    EXPECT_NEAR(chaser->shared.s.origin[2], 62.0f, 0.01f);
}

TEST_F(Chase, ModeAndTargetInputsAreDebounced) {
    Edict *third = Join(2, 600, 0);
    Begin();
    Advance(100);
    // Attack held for three seconds is one press: one toggle.
    int toggles = 0;
    for (int f = 0; f < 30; f++) {
        const int before = cc()->chase_first_person;
        Think(0, 0, 1);
        toggles += cc()->chase_first_person != before;
        G_RunFrame();
    }
    EXPECT_EQ(toggles, 1);

    // Pressed again and again: at most once a second.
    std::vector<float> toggled;
    for (int f = 0; f < 40; f++) {
        const int before = cc()->chase_first_person;
        Think(0, 0, f & 1);
        if (cc()->chase_first_person != before)
            toggled.push_back(level.time);
        G_RunFrame();
    }
    ASSERT_GE(toggled.size(), 2u);
    EXPECT_LE(toggled.size(), 4u);
    for (std::size_t i = 1; i < toggled.size(); i++)
        EXPECT_GE(toggled[i] - toggled[i - 1], 0.95f);

    // Jump held walks the targets, at most once a second.
    std::vector<Edict *> seen;
    std::vector<float> stepped;
    Edict *current = cc()->chased_player;
    for (int f = 0; f < 40; f++) {
        Think(0, 100, 0);
        if (cc()->chased_player != current) {
            current = cc()->chased_player;
            seen.push_back(current);
            stepped.push_back(level.time);
        }
        G_RunFrame();
    }
    ASSERT_GE(stepped.size(), 2u);
    for (std::size_t i = 1; i < stepped.size(); i++)
        EXPECT_GE(stepped[i] - stepped[i - 1], 0.95f);
    for (Edict *e : seen)
        EXPECT_TRUE(e == target || e == third) << "never the chaser itself";
}

TEST_F(Chase, TheWalkOverTargets) {
    Begin();
    // The only one to chase stays the target; the caption is sent again.
    cc()->chase_layout_dirty = 0;
    G_ChaseCam_Next(chaser);
    EXPECT_EQ(cc()->chased_player, target);
    EXPECT_EQ(cc()->chase_layout_dirty, 1);
    G_ChaseCam_Prev(chaser);
    EXPECT_EQ(cc()->chased_player, target);

    Edict *third = Join(2, 600, 0);
    Edict *fourth = Join(3, 600, 300);
    G_ChaseCam_Next(chaser);
    EXPECT_EQ(cc()->chased_player, third);
    G_ChaseCam_Next(chaser);
    EXPECT_EQ(cc()->chased_player, fourth);
    G_ChaseCam_Next(chaser);
    EXPECT_EQ(cc()->chased_player, target) << "wraps past the last slot, passing over the chaser";
    G_ChaseCam_Prev(chaser);
    EXPECT_EQ(cc()->chased_player, fourth);

    // The inventory and weapon words steer the camera while chasing.
    Cmd(chaser, "weapnext");
    EXPECT_EQ(cc()->chased_player, target);
    Cmd(chaser, "weapprev");
    EXPECT_EQ(cc()->chased_player, fourth);
    const int mode = cc()->chase_first_person;
    Cmd(chaser, "invuse");
    EXPECT_NE(cc()->chase_first_person, mode);
}

TEST_F(Chase, ATargetThatLeaves) {
    Begin();
    G_ChaseCam_Update(chaser);
    vec3_t view;
    VectorCopy(chaser->shared.s.origin, view);

    // Alone: the view stays; jump finds nobody and stays on the empty slot.
    ge->ClientDisconnect(&target->shared);
    G_RunFrame();
    Think(0, 100, 0);
    EXPECT_EQ(cc()->chased_player, target);
    EXPECT_TRUE(VectorCompare(chaser->shared.s.origin, view));

    // With somebody in the game jump moves on to them.
    Edict *third = Join(2, 600, 0);
    level.framenum += 20;
    level.time = static_cast<float>(level.framenum) * FRAMETIME;
    Think(0, 100, 0);
    EXPECT_EQ(cc()->chased_player, third);

    // An update for a target gone ends the chase.
    ge->ClientDisconnect(&third->shared);
    G_ChaseCam_Update(chaser);
    EXPECT_EQ(cc()->chased_player, nullptr);
}

}  // namespace
