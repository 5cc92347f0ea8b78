// Entity slots: every ED_Alloc and G_EntitySlotsFree of this program (every
// game test in it) is compared with what the walk it replaced gives in the
// same state (the program is linked with both wrapped), and fights of 64
// players, in an array of the default size and in one that fills up, hand
// out thousands of slots, each the walk's.

#include <cmath>
#include <string>
#include <vector>

#include "tests/game/combat_fixture.h"
#include "tests/support/slot_reference.h"

namespace {

long long slot_checks, slot_mismatches;
long long slots_appended, slots_reused, slots_waited_out;   // kinds of the slots handed out

}  // namespace

// The linker sends every call of ED_Alloc here, and __real__Z8ED_Allocv to
// the module's own.
extern "C" Edict *__real__Z8ED_Allocv();
extern "C" Edict *__wrap__Z8ED_Allocv() {
    const int want = slotref::Predict();
    const float time = level.time;
    const int num_edicts = game.num_edicts;
    if (want == num_edicts) {
        slots_appended++;
    } else if (want >= 0) {
        const Edict *e = &game.edicts[want];
        (e->freed_time < 2.0f || time - e->freed_time > 0.5f ? slots_reused : slots_waited_out)++;
    }
    Edict *got = __real__Z8ED_Allocv();   // raises when the reference has none
    slot_checks++;
    if (G_EntityNumber(got) != want) {
        slot_mismatches++;
        ADD_FAILURE() << "ED_Alloc handed out slot " << G_EntityNumber(got) << " where the walk takes " << want
                      << " (level time " << time << ", " << num_edicts << " slots)";
    }
    return got;
}

extern "C" bool __real__Z17G_EntitySlotsFreei(int count);
extern "C" bool __wrap__Z17G_EntitySlotsFreei(int count) {
    const bool want = slotref::SlotsFree(count);
    const bool got = __real__Z17G_EntitySlotsFreei(count);
    slot_checks++;
    if (got != want) {
        slot_mismatches++;
        ADD_FAILURE() << "G_EntitySlotsFree(" << count << ") gave " << got << " where the walk gives " << want;
    }
    return got;
}

namespace {

constexpr int kPlayers = 64;
constexpr int kFireFrames = 8;   // a fighter lets go of attack every eighth frame

std::int16_t AngleUnits(float degrees) {
    return static_cast<std::int16_t>(static_cast<int>(std::lround(degrees * 65536.0f / 360.0f)) & 65535);
}

class SlotFight : public Combat, public ::testing::WithParamInterface<int> {
protected:
    // Players on a grid in the middle of the arena, each with a weapon of
    // its own, all firing at the nearest living one for `frames` frames;
    // the deaths.
    int Fight(int frames) {
        Arena({{"deathmatch", "1"},
               {"dmflags", std::to_string(0x2000 | 0x400)},   // infinite ammunition, forced respawn
               {"sv_maxclients", std::to_string(kPlayers)},
               {"maxentities", std::to_string(GetParam())}});
        static const char *const weapons[] = {"Rocket Launcher", "Grenade Launcher", "Plasmagun", "Riotgun",
                                              "Electrobolt"};
        std::vector<Edict *> players;
        for (int i = 0; i < kPlayers; i++) {
            Edict *p = Join(i, -1400.0f + 400.0f * static_cast<float>(i % 8), -1400.0f + 400.0f * static_cast<float>(i / 8));
            Hold(p, weapons[i % 5], 50, 50);
            players.push_back(p);
        }
        int deaths = 0;
        std::vector<bool> alive(kPlayers, true);
        for (int f = 0; f < frames; f++) {
            for (int i = 0; i < kPlayers; i++) {
                Edict *p = players[i];
                GameClient *client = Cl(p);
                deaths += alive[i] && p->health <= 0;
                alive[i] = p->health > 0;
                UserCmd cmd{};
                cmd.msec = 100;
                // Dead: press now and then to come back.
                if (p->health <= 0) {
                    cmd.buttons = (f + i) % 3 == 0 ? 1 : 0;
                    ge->ClientThink(&p->shared, &cmd);
                    continue;
                }
                const Edict *target = nullptr;
                float best = 1e30f;
                for (Edict *q : players) {
                    if (q == p || q->health <= 0)
                        continue;
                    vec3_t d;
                    VectorSubtract(q->shared.s.origin, p->shared.s.origin, d);
                    const float len = VectorLength(d);
                    if (len < best) {
                        best = len;
                        target = q;
                    }
                }
                if (target) {
                    vec3_t d, angles;
                    VectorSubtract(target->shared.s.origin, p->shared.s.origin, d);
                    VecToAngles(d, angles);
                    // A little off now and then, so shots also hit the floor.
                    angles[YAW] += static_cast<float>((f * 7 + i * 13) % 11) - 5.0f;
                    for (int k = 0; k < 3; k++)
                        cmd.angles[k] = static_cast<std::int16_t>(AngleUnits(angles[k]) - client->shared.ps.move.delta_angles[k]);
                    cmd.forwardmove = best > 300.0f ? 200 : 0;
                    cmd.buttons = (f + i) % kFireFrames ? 1 : 0;
                }
                ge->ClientThink(&p->shared, &cmd);
            }
            ge->RunFrame();
            SendEvents();
        }
        return deaths;
    }
};

TEST_P(SlotFight, SixtyFourPlayersGetTheWalksSlots) {
    slot_checks = slot_mismatches = slots_appended = slots_reused = slots_waited_out = 0;
    const int deaths = Fight(300);
    EXPECT_EQ(slot_mismatches, 0);
    // Shots, impacts, gibs, dropped weapons and bodies: slots went round,
    // new ones and ones whose half second was over; in the small array also
    // ones freed a moment ago, the longest-free first.
    EXPECT_GT(deaths, kPlayers);
    EXPECT_GT(slot_checks, 2000);
    EXPECT_GT(slots_appended, 100);
    EXPECT_GT(slots_reused, 1000);
    if (GetParam() < MAX_EDICTS) {
        EXPECT_EQ(game.num_edicts, game.maxentities);
        EXPECT_GT(slots_waited_out, 10);
    }
    RecordProperty("slots", static_cast<int>(slot_checks));
    RecordProperty("deaths", deaths);
}

INSTANTIATE_TEST_SUITE_P(Entities, SlotFight, ::testing::Values(1024, 384),
                         [](const ::testing::TestParamInfo<int> &p) { return "maxentities" + std::to_string(p.param); });

}  // namespace
