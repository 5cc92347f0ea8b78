// Entity slots, events, targets, direction and mover helpers, clearing a
// spawn box, and prints and sounds, on the recording engine stand-in.

#include <algorithm>
#include <cstring>
#include <set>

#include "tests/game/rulemod_fixture.h"

namespace {

// Tests here begin in a started game whose map text holds just the world, with developer on for
// the messages they look for. Prints, server commands and sounds are emptied after the spawn. The
// records of calls, links and announcements keep what the start wrote, so tests read those from
// the end or compare sizes.
class RulemodUtils : public Rulemod {
protected:
    void SetUp() override {
        Rulemod::SetUp();
        Start({{"developer", "1"}});
        Spawn("{ \"classname\" \"worldspawn\" }");
        Engine().printed.clear();
        Engine().server_cmds.clear();
        Engine().sounds.clear();
    }

    // A client slot in use, at message level msg.
    static Edict *Player(int slot, int msg = 0) {
        // Entity 0 is the world, so client slot n is entity n + 1.
        Edict *ent = Ent(slot + 1);
        G_InitEntitySlot(ent);
        G_ClientOf(ent)->lasting.message_level = msg;
        return ent;
    }
};

// ---------------------------------------------------------------------------
// Slots

TEST_F(RulemodUtils, FreedSlotsAreReusedAtOnceEarlyAndAfterHalfASecondLater) {
    struct Case {
        float freed_at;
        float alloc_at;
        bool reused;
    };
    // Outside the early part of a level a freed slot must rest for more than half a second. Both
    // 10.0 and 10.5 are exact in binary, so the third row really tests a difference of exactly
    // 0.5.
    const Case cases[] = {
        {1.5f, 1.5f, true},     // the first two seconds of a level
        {10.0f, 10.4f, false},
        {10.0f, 10.5f, false},  // more than half a second, not exactly
        {10.0f, 10.6f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alloc_at);
        // A new level for each case keeps slots freed by an earlier case from being handed out in
        // place of the one under test.
        Spawn("{ \"classname\" \"worldspawn\" }");
        Edict *ent = ED_Alloc();
        level.time = c.freed_at;
        G_FreeEntity(ent);
        EXPECT_FALSE(ent->shared.inuse);
        EXPECT_STREQ(ent->classname, "freed");
        EXPECT_EQ(ent->freed_time, c.freed_at);
        level.time = c.alloc_at;
        Edict *next = ED_Alloc();
        EXPECT_EQ(next == ent, c.reused);
        EXPECT_TRUE(next->shared.inuse);
        EXPECT_STREQ(next->classname, "noclass");
        EXPECT_EQ(next->gravity_scale, 1.0f);
        EXPECT_EQ(next->shared.s.number, G_EntityNumber(next));
    }
}

TEST_F(RulemodUtils, NewSlotsAreAnnouncedAndAFullArrayEndsTheLevel) {
    TearDown();
    // The limit is chosen to leave two slots. The world, two clients and the corpse queue fill 0
    // to 10, so a and b take 11 and 12 and a third request finds all 13 in use.
    Start({{"sv_maxclients", "2"}, {"maxentities", "13"}, {"dmflags", "524288"}});   // no tech placer
    Spawn("{ \"classname\" \"worldspawn\" }");
    EXPECT_EQ(game.num_edicts, FirstFree());   // the corpse slots follow the players
    for (int i = 2 + 1; i <= 2 + BODY_QUEUE_SIZE; i++)
        EXPECT_STREQ(Ent(i)->classname, "bodyque");
    const std::size_t locates = Engine().locates.size();
    Edict *a = ED_Alloc();
    Edict *b = ED_Alloc();
    EXPECT_EQ(G_EntityNumber(a), FirstFree());
    EXPECT_EQ(G_EntityNumber(b), FirstFree() + 1);
    ASSERT_EQ(Engine().locates.size(), locates + 2);
    EXPECT_EQ(Engine().locates.back().num_edicts, 13);
    EXPECT_EQ(Engine().locates.back().max_edicts, 13);
    EXPECT_EQ(ErrorOf([] { ED_Alloc(); }), "ED_Alloc: no free edicts");

    // Full, with slots freed only a moment ago: the one freed first serves
    // rather than the level ending.
    level.time = 10.0f;
    G_FreeEntity(b);
    level.time = 10.1f;
    G_FreeEntity(a);
    // Neither slot has rested for half a second: b was freed 0.2 seconds ago and a 0.1. With no
    // slot left to append, ED_Alloc falls back on the one freed longest ago, and it ends the level
    // once nothing is free at all.
    level.time = 10.2f;
    EXPECT_EQ(ED_Alloc(), b);
    EXPECT_EQ(ED_Alloc(), a);
    EXPECT_EQ(ErrorOf([] { ED_Alloc(); }), "ED_Alloc: no free edicts");
}

// Player and corpse slots are reserved. G_FreeEntity takes such an entity out of the links but
// leaves inuse and its fields alone, so the health of 77 and the client pointer survive.
TEST_F(RulemodUtils, FreeingAReservedSlotOnlyUnlinksIt) {
    Edict *player = Player(0);
    player->health = 77;
    GI_LinkEntity(player);
    G_FreeEntity(player);
    EXPECT_TRUE(player->shared.inuse);
    EXPECT_EQ(player->health, 77);
    EXPECT_EQ(player->shared.client, &game.clients[0].shared);
    EXPECT_TRUE(std::find(Engine().linked.begin(), Engine().linked.end(), 1) == Engine().linked.end());
    // This is the highest reserved slot, so a limit that is off by one would show here.
    Edict *corpse = Ent(game.maxclients + BODY_QUEUE_SIZE);
    G_FreeEntity(corpse);
    EXPECT_TRUE(corpse->shared.inuse);
    EXPECT_STREQ(corpse->classname, "bodyque");
}

// ---------------------------------------------------------------------------
// Events

TEST_F(RulemodUtils, EventSlotsFollowTheirPriorities) {
    struct Add {
        int event;
        bool high;
    };
    struct Case {
        const char *name;
        std::vector<Add> adds;
        int slot0, slot1;
        int count;
    };
    // High events take the slots in turn and raise the count: three of them go to slots 0, 1 and 0
    // again, so 3 and 2 remain and the count is 3. A low event leaves the count alone. It goes to
    // a slot that holds no high event, slot 1 when both are empty, and is dropped when both hold
    // one.
    const Case cases[] = {
        {"three high keep the last two", {{1, true}, {2, true}, {3, true}}, 3, 2, 3},
        {"low after two high is dropped", {{1, true}, {2, true}, {3, false}}, 1, 2, 2},
        {"first low lands in slot 1", {{1, false}}, 0, 1, 0},
        {"low after high takes the other slot", {{1, true}, {2, false}}, 1, 2, 1},
        {"high after low takes slot 0", {{1, false}, {2, true}}, 2, 1, 1},
        {"lows overwrite the free slot", {{1, true}, {2, false}, {3, false}}, 1, 3, 1},
        {"high overwrites a low", {{1, true}, {2, false}, {3, true}}, 1, 3, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Edict *ent = ED_Alloc();
        // The parameter is ten times the event number, so a parameter that ends up beside the
        // wrong event is noticed.
        for (const Add &a : c.adds)
            G_AddEntityEvent(ent, a.event, a.event * 10, a.high ? 1 : 0);
        EXPECT_EQ(ent->shared.s.events[0], c.slot0);
        EXPECT_EQ(ent->shared.s.events[1], c.slot1);
        EXPECT_EQ(ent->shared.s.event_params[1], c.slot1 * 10);
        EXPECT_EQ(ent->event_count, c.count);
        G_FreeEntity(ent);
    }

    // Nothing for the world, a free slot, no entity or no event.
    G_AddEntityEvent(game.edicts, 5, 0, 1);
    EXPECT_EQ(game.edicts->shared.s.events[0], 0);
    Edict *freed = ED_Alloc();
    G_FreeEntity(freed);
    G_AddEntityEvent(freed, 5, 0, 1);
    EXPECT_EQ(freed->shared.s.events[0], 0);
    G_AddEntityEvent(nullptr, 5, 0, 1);
    Edict *ent = ED_Alloc();
    // Event 0 stands for an empty slot, so it is refused even at high priority; had it been
    // stored, the count would be 1.
    G_AddEntityEvent(ent, 0, 9, 1);
    EXPECT_EQ(ent->event_count, 0);
}

TEST_F(RulemodUtils, EventCarriersLiveUntilTheirEventWasSent) {
    const vec3_t point = {8, 16, 24};
    Edict *carrier = G_SpawnEventEntity(12, 3, point);
    EXPECT_EQ(carrier->shared.s.type, ET_EVENT);
    EXPECT_EQ(carrier->free_after_event, 1);
    EXPECT_EQ(carrier->shared.s.events[0], 12);
    EXPECT_EQ(carrier->shared.s.event_params[0], 3);
    EXPECT_EQ(carrier->shared.s.origin[2], 24.0f);
    EXPECT_EQ(Engine().linked.back(), G_EntityNumber(carrier));

    Edict *rocket = ED_Alloc();
    rocket->shared.solid = SOLID_BBOX;
    // The rocket keeps its slot and becomes a carrier itself. It also stops being solid, so that
    // nothing collides with what is now just an event.
    G_TurnEntityIntoEvent(rocket, 29, 7);
    EXPECT_EQ(rocket->shared.solid, SOLID_NOT);
    EXPECT_EQ(rocket->shared.s.events[0], 29);

    // Both events still sit in their slots, so this frame must leave the carriers alive; freeing
    // them now would lose the events before they went out.
    G_RunFrame();   // not yet sent
    EXPECT_TRUE(carrier->shared.inuse);
    // Clearing the slots by hand plays the part of the send, after which the next frame may free
    // both entities.
    carrier->shared.s.events[0] = 0;
    rocket->shared.s.events[0] = 0;
    G_RunFrame();
    EXPECT_FALSE(carrier->shared.inuse);
    EXPECT_FALSE(rocket->shared.inuse);
}

// ---------------------------------------------------------------------------
// Finding and targets

int uses;
// The use callbacks are plain function pointers and cannot capture anything, so they report
// through these globals. A test has to reset the ones it reads, since they outlive it.
std::vector<int> used_by;

void CountUse(Edict *self, Edict *other, Edict *activator) {
    uses++;
    used_by.push_back(G_EntityNumber(self));
}

// Frees the entity that fired it.
void FreeOtherUse(Edict *self, Edict *other, Edict *activator) {
    CountUse(self, other, activator);
    G_FreeEntity(other);
}

// Passes the firing on without a delay.
void RelayUse(Edict *self, Edict *other, Edict *activator) {
    // The count goes up before the firing is passed on, so it equals the number of nested uses
    // reached even when the chain is cut off below.
    uses++;
    G_FireTargets(self, activator);
}

// Entities made one after another take rising slots as long as none was freed in between. Tests
// rely on this, because targets are searched in slot order.
Edict *Named(const char *targetname, const char *target = nullptr) {
    Edict *ent = ED_Alloc();
    ent->targetname = targetname ? G_StringCopy(targetname) : nullptr;
    ent->target = target ? G_StringCopy(target) : nullptr;
    return ent;
}

TEST_F(RulemodUtils, TargetsFireInEntityOrderAndStopWhenTheFirerIsGone) {
    uses = 0;
    used_by.clear();
    Edict *firer = Named(nullptr, "t");
    Edict *first = Named("T");   // names compare without case
    first->use = CountUse;
    Edict *second = Named("t");
    second->use = FreeOtherUse;
    Edict *third = Named("t");
    third->use = CountUse;
    Edict *activator = Player(0);

    // first is called, then second frees the firer. G_FireTargets notices this after the call and
    // returns, so third, the next match, does not appear in used_by.
    G_FireTargets(firer, activator);
    EXPECT_EQ(used_by, (std::vector<int>{G_EntityNumber(first), G_EntityNumber(second)}));
    EXPECT_FALSE(firer->shared.inuse);
    EXPECT_TRUE(Printed("entity was removed while using targets\n"));
    EXPECT_EQ(third->shared.inuse, 1);

    // Target and targetname are the same, so the search comes back to the firer itself, which must
    // give the warning.
    Edict *self_user = Named("loop", "loop");
    self_user->use = CountUse;
    G_FireTargets(self_user, activator);
    EXPECT_TRUE(Printed("WARNING: Entity used itself.\n"));
}

TEST_F(RulemodUtils, KilltargetOfItselfStopsTheFiring) {
    uses = 0;
    Edict *before = Named("doomed");
    Edict *firer = Named("doomed", "t");
    firer->killtarget = G_StringCopy("doomed");
    Edict *after = Named("doomed");
    Edict *target = Named("t");
    target->use = CountUse;
    // Killtargets are walked in slot order: before is freed, then the firer itself. There the walk
    // stops, so after survives although its name matches, and the target t is not fired.
    G_FireTargets(firer, nullptr);
    EXPECT_FALSE(before->shared.inuse);
    EXPECT_FALSE(firer->shared.inuse);
    EXPECT_TRUE(after->shared.inuse);
    EXPECT_EQ(uses, 0);
    EXPECT_TRUE(Printed("entity was removed while using killtargets\n"));
}

TEST_F(RulemodUtils, DelayedTargetsFireFromARelayThatFreesItself) {
    uses = 0;
    Edict *firer = Named(nullptr, "t");
    firer->delay = 0.3f;
    firer->message = G_StringCopy("soon");
    Edict *target = Named("t");
    target->use = CountUse;
    Edict *activator = Player(0);

    G_FireTargets(firer, activator);
    EXPECT_EQ(uses, 0);
    // A delay moves the work to a helper entity that holds the target, the message and the
    // activator until its think time. Nothing happens at once, not even the message.
    Edict *relay = G_FindByFieldString(nullptr, &Edict::classname, "DelayedUse");
    ASSERT_NE(relay, nullptr);
    EXPECT_FLOAT_EQ(relay->next_think, 0.3f);
    EXPECT_EQ(relay->think, Think_Delay);
    EXPECT_EQ(relay->activator, activator);
    // This compares pointers: the relay shares the firer's string and has no copy of its own.
    EXPECT_EQ(relay->target, firer->target);
    // If the relay took over the 0.3 as well, its own firing would be delayed again instead of
    // reaching the target.
    EXPECT_EQ(relay->delay, 0.0f);
    EXPECT_TRUE(Engine().server_cmds.empty());

    for (int i = 0; i < 3; i++)
        G_RunFrame();
    EXPECT_EQ(uses, 1);
    EXPECT_FALSE(relay->shared.inuse);
    ASSERT_EQ(Engine().server_cmds.size(), 1u);
    EXPECT_EQ(Engine().server_cmds[0].text, "cp \"soon\"");
    EXPECT_EQ(Engine().server_cmds[0].ent, 1);

    G_FireTargets(firer, nullptr);
    EXPECT_TRUE(Printed("Think_Delay with no activator\n"));
}

TEST_F(RulemodUtils, ChainsWithoutDelayStopAtTheirDepthLimit) {
    uses = 0;
    Edict *a = Named("a", "b");
    a->use = RelayUse;
    Edict *b = Named("b", "a");
    b->use = RelayUse;
    // a fires b, b fires a, and so on without end, each use nested in the one before. Without the
    // limit the recursion would exhaust the stack.
    G_FireTargets(a, nullptr);
    EXPECT_EQ(uses, MAX_FIRE_DEPTH);
    EXPECT_TRUE(Printed("nested deeper than 32")) << Engine().printed;
    // The depth is given back: the next firing runs just as deep.
    uses = 0;
    G_FireTargets(b, nullptr);
    EXPECT_EQ(uses, MAX_FIRE_DEPTH);
}

TEST_F(RulemodUtils, MessagesReachPlayersButNotMonsters) {
    Edict *firer = Named(nullptr);
    firer->message = G_StringCopy("say \"hi\"");
    Edict *monster = ED_Alloc();
    monster->shared.svflags = SVF_MONSTER;
    G_FireTargets(firer, monster);
    EXPECT_TRUE(Engine().server_cmds.empty());
    EXPECT_TRUE(Engine().sounds.empty());

    Edict *player = Player(0);
    G_FireTargets(firer, player);
    ASSERT_EQ(Engine().server_cmds.size(), 1u);
    // The text travels inside double quotes, so those within it become single ones; left as they
    // were, they would end the argument early.
    EXPECT_EQ(Engine().server_cmds[0].text, "cp \"say 'hi'\"");
    ASSERT_EQ(Engine().sounds.size(), 1u);
    EXPECT_EQ(Engine().sounds[0].ent, 1);
    EXPECT_EQ(Engine().sounds[0].soundindex, GI_SoundIndex("sound/misc/talk1.wav"));
    EXPECT_EQ(Engine().sounds[0].attenuation, 2.0f);
    // Until now noise_sound was 0 and the talk sound was used in its place. A sound of the
    // entity's own takes precedence.
    firer->noise_sound = 42;
    G_FireTargets(firer, player);
    EXPECT_EQ(Engine().sounds.back().soundindex, 42);
}

TEST_F(RulemodUtils, PickTargetChoosesAmongTheFirstEight) {
    std::vector<Edict *> matches;
    for (int i = 0; i < 9; i++)
        matches.push_back(Named("pick"));
    std::set<Edict *> seen;
    // With eight equally likely choices, the chance that 400 draws miss a given one is (7/8)^400,
    // about 6 in 10^24, so the size check does not fail by bad luck.
    for (int i = 0; i < 400; i++)
        seen.insert(G_PickTarget("pick"));
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen.count(matches[8]), 0u);
    EXPECT_EQ(G_PickTarget(nullptr), nullptr);
    EXPECT_TRUE(Printed("G_PickTarget called with NULL targetname\n"));
    EXPECT_EQ(G_PickTarget("nobody"), nullptr);
    EXPECT_TRUE(Printed("G_PickTarget: target nobody not found\n"));
}

TEST_F(RulemodUtils, FindersWalkInUseEntitiesOnly) {
    Edict *a = Named("x");
    Edict *gone = Named("x");
    G_FreeEntity(gone);
    Edict *b = Named("X");
    EXPECT_EQ(G_FindByFieldString(nullptr, &Edict::targetname, "x"), a);
    // The search goes on behind the entity passed in, so feeding each result back walks the
    // matches one by one. Null starts at the world.
    EXPECT_EQ(G_FindByFieldString(a, &Edict::targetname, "x"), b);
    EXPECT_EQ(G_FindByFieldString(b, &Edict::targetname, "x"), nullptr);
    // A null name finds nothing, even though entities with a null targetname exist.
    EXPECT_EQ(G_FindByFieldString(nullptr, &Edict::targetname, nullptr), nullptr);
    EXPECT_EQ(G_FindByFieldString(nullptr, &Edict::classname, "worldspawn"), game.edicts);   // from the world on
    EXPECT_EQ(G_FindByFieldString(nullptr, &Edict::classname, "bodyque"), Ent(game.maxclients + 1));

    Edict *near = ED_Alloc();
    near->shared.solid = SOLID_BBOX;
    VectorSet(near->shared.s.origin, 100, 0, 0);
    VectorSet(near->shared.mins, -10, -10, -10);
    // Distance is measured to the centre of the box, not to the origin: 100 + (-10 + 30) / 2 =
    // 110, which is 90 from the point at 200. So a radius of 89 misses and 90 itself still counts.
    VectorSet(near->shared.maxs, 30, 10, 10);   // centre at 110
    Edict *nonsolid = ED_Alloc();
    VectorSet(nonsolid->shared.s.origin, 0, 0, 0);
    const vec3_t point = {200, 0, 0};
    EXPECT_EQ(G_FindInRadius(nullptr, point, 89.0f), nullptr);
    EXPECT_EQ(G_FindInRadius(nullptr, point, 90.0f), near);
    EXPECT_EQ(G_FindInRadius(nullptr, point, 200.0f), game.edicts);   // the world is solid too
    // The nonsolid entity comes after near and is 200 away, well within the radius, yet it is
    // passed over because it is not solid.
    EXPECT_EQ(G_FindInRadius(near, point, 1000.0f), nullptr);
}

// ---------------------------------------------------------------------------
// Directions and movers

TEST_F(RulemodUtils, DirectionHelpers) {
    struct Yaw {
        vec3_t dir;
        float yaw;
    };
    // The results do not share one range: straight down the y axis gives -90, while the slanted
    // {1, -1, 0} gives 315. A vertical direction has no yaw and gives 0.
    const Yaw yaws[] = {
        {{0, -1, 0}, -90.0f}, {{-1, 0, 0}, 180.0f}, {{0, 1, 0}, 90.0f},
        {{0, 0, 5}, 0.0f},    {{1, 1, 0}, 45.0f},   {{1, -1, 0}, 315.0f},
    };
    for (const Yaw &y : yaws)
        EXPECT_NEAR(G_DirToYaw(y.dir), y.yaw, 1e-4f) << VectorToString(y.dir);

    struct Move {
        vec3_t angles;
        vec3_t dir;
    };
    // Yaws of -1 and -2 are marks for straight up and straight down, not angles. The last row
    // reaches straight up the ordinary way, by a pitch of -90.
    const Move moves[] = {
        {{0, -1, 0}, {0, 0, 1}},
        {{0, -2, 0}, {0, 0, -1}},
        {{0, 90, 0}, {0, 1, 0}},
        {{-90, 0, 0}, {0, 0, 1}},
    };
    for (const Move &m : moves) {
        vec3_t angles, dir;
        // The helper clears the angles it is given, as checked below, so it works on a copy and
        // the table stays whole.
        VectorCopy(m.angles, angles);
        G_AnglesToMoveDir(angles, dir);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(dir[k], m.dir[k], 1e-6f) << VectorToString(m.angles) << " axis " << k;
        EXPECT_TRUE(VectorCompare(angles, vec3_origin));
    }

    const vec3_t point = {1, 2, 3}, offset = {10, 20, 5}, forward = {1, 0, 0}, right = {0, -1, 0};
    vec3_t out;
    // The offset runs along forward, along right and straight up: 1 + 10 = 11, 2 - 20 = -18 and 3
    // + 5 = 8.
    G_ProjectOffset(point, offset, forward, right, out);
    EXPECT_EQ(out[0], 11.0f);
    EXPECT_EQ(out[1], -18.0f);
    EXPECT_EQ(out[2], 8.0f);
}

TEST_F(RulemodUtils, MoverLightPacksIntensityAndColour) {
    struct Case {
        float light;
        vec3_t color;
        std::uint32_t packed;
    };
    // From the top byte down the word holds intensity / 4, blue, green and red. Light 300 gives
    // 75, or 0x4B. Light 0 with a colour counts as 100 and gives 25, or 0x19, while -8 gives 0. A
    // colour of 1 means full, but larger ones are taken as byte values: 2 stays 2, 128 is 0x80 and
    // 300 is capped at 255.
    const Case cases[] = {
        {0.0f, {0.5f, 0.5f, 1.0f}, 0x19FF0000u},   // 0.5 truncates to nothing, 1 is full
        {300.0f, {0, 0, 0}, 0x4B000000u},
        {0.0f, {0, 0, 0}, 0u},                     // no light at all: nothing packed
        {2000.0f, {2, 128, 300}, 0xFFFF8002u},      // intensity and colours capped
        {-8.0f, {1, 1, 1}, 0x00FFFFFFu},
        {7.9f, {-3, 1, 0}, 0x0100FF00u},
    };
    // The model name "*2" refers to this box, so it has to be in place before G_InitMover takes
    // the bounds from it.
    Engine().inline_models[2] = {{-8, -8, -8}, {8, 8, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.light);
        Edict *ent = ED_Alloc();
        ent->model = "*2";
        ent->model2 = "models/door/lamp.md3";
        ent->light = c.light;
        VectorCopy(c.color, ent->color);
        G_InitMover(ent);
        EXPECT_EQ(static_cast<std::uint32_t>(ent->shared.s.light), c.packed);
        EXPECT_EQ(ent->shared.solid, SOLID_BSP);
        EXPECT_EQ(ent->movetype, MOVETYPE_PUSH);
        EXPECT_EQ(ent->shared.s.model_index, 2);
        EXPECT_EQ(ent->shared.maxs[0], 8.0f);
        EXPECT_EQ(ent->shared.s.model_index2, GI_ModelIndex("models/door/lamp.md3"));
    }
}

TEST_F(RulemodUtils, TelefragBoxClearsForTheEntityItselfAndFailsOnWhatStays) {
    Edict *arrival = ED_Alloc();
    arrival->shared.solid = SOLID_BBOX;
    VectorSet(arrival->shared.mins, -15, -15, -24);
    VectorSet(arrival->shared.maxs, 15, 15, 32);
    VectorSet(arrival->shared.s.origin, 0, 0, 100);
    GI_LinkEntity(arrival);
    // Standing in its own box is no obstacle.
    EXPECT_TRUE(G_TelefragBox(arrival));
    // The trace is given arrival's own number as the entity to pass over, which is why arrival
    // does not block itself.
    EXPECT_EQ(Engine().calls[Engine().calls.size() - 1], "Trace " + std::to_string(G_EntityNumber(arrival)) + " " +
                                                              std::to_string(MASK_PLAYERSOLID));

    Edict *blocker = ED_Alloc();
    blocker->shared.solid = SOLID_BBOX;
    VectorSet(blocker->shared.mins, -16, -16, -16);
    VectorSet(blocker->shared.maxs, 16, 16, 16);
    // The blocker covers x from -6 to 26 and arrival covers -15 to 15, so the boxes overlap.
    VectorSet(blocker->shared.s.origin, 10, 0, 100);
    GI_LinkEntity(blocker);
    EXPECT_FALSE(G_TelefragBox(arrival));   // nothing here removes it yet

    blocker->shared.solid = SOLID_NOT;
    EXPECT_TRUE(G_TelefragBox(arrival));
    // The wall's heights, 90 to 110, cut through arrival's 76 to 132, so this time the world
    // blocks and not an entity.
    fgi::WorldBox wall{{-100, -100, 90}, {100, 100, 110}, 1};
    Engine().world.push_back(wall);
    EXPECT_FALSE(G_TelefragBox(arrival));
}

TEST_F(RulemodUtils, TriggersAreTouchedByTheLivingOnly) {
    // Static because the touch callback below must convert to a plain function pointer and so
    // cannot capture. It outlives a run of the test and is therefore cleared first.
    static std::vector<std::pair<int, int>> touched;
    touched.clear();
    Edict *trigger = ED_Alloc();
    trigger->shared.solid = SOLID_TRIGGER;
    VectorSet(trigger->shared.mins, -50, -50, -50);
    VectorSet(trigger->shared.maxs, 50, 50, 50);
    trigger->touch = [](Edict *self, Edict *other, Plane *plane, int surface) {
        EXPECT_EQ(plane, nullptr);
        EXPECT_EQ(surface, 0);
        touched.emplace_back(G_EntityNumber(self), G_EntityNumber(other));
    };
    GI_LinkEntity(trigger);
    Edict *quiet = ED_Alloc();   // a trigger without a touch
    // This one lies at the origin too and overlaps the player, so a null touch has to be passed
    // over and not called.
    quiet->shared.solid = SOLID_TRIGGER;
    GI_LinkEntity(quiet);

    Edict *player = Player(0);
    player->health = 0;
    GI_LinkEntity(player);
    G_TouchTriggerEntities(player);
    EXPECT_TRUE(touched.empty());
    player->health = 1;
    G_TouchTriggerEntities(player);
    ASSERT_EQ(touched.size(), 1u);
    EXPECT_EQ(touched[0], std::make_pair(G_EntityNumber(trigger), 1));

    Edict *crate = ED_Alloc();   // not a player or monster: health does not matter
    GI_LinkEntity(crate);
    G_TouchTriggerEntities(crate);
    EXPECT_EQ(touched.size(), 2u);
}

TEST_F(RulemodUtils, GenderComesFromTheSkin) {
    struct Case {
        const char *skin;
        int gender;
    };
    // The skin's name decides, in any letter case: male is 0, female is 1, and others, the empty
    // one included, are 2. An entity that is no client also gives 2.
    for (const Case c : {Case{"male/grunt", 0}, Case{"Female/x", 1}, Case{"cyborg", 2}, Case{"", 2}}) {
        Edict *player = Player(0);
        Info_SetValueForKey(G_ClientOf(player)->lasting.userinfo, "skin", c.skin);
        EXPECT_EQ(G_ClientGender(player), c.gender) << c.skin;
    }
    EXPECT_EQ(G_ClientGender(ED_Alloc()), 2);
}

// ---------------------------------------------------------------------------
// Prints and sounds

TEST_F(RulemodUtils, PrintsTravelQuotedWithSingleQuotesInside) {
    Edict *chatty = Player(0, 1);
    Edict *quiet = Player(1, 3);
    // A print goes through when its level is not below the player's. This player sits right on
    // that limit: a print at 2 reaches levels 1 and 2 but not 3.
    Player(2, 2);
    Ent(4)->shared.inuse = 0;   // slot 3 not in use

    G_PrintMsg(chatty, 2, "%s said \"%s\"", "a", "b");
    ASSERT_EQ(Engine().server_cmds.size(), 1u);
    EXPECT_EQ(Engine().server_cmds[0].ent, 1);
    EXPECT_EQ(Engine().server_cmds[0].text, "pr 2 \"a said 'b'\"");
    G_PrintMsg(quiet, 2, "below its level");
    EXPECT_EQ(Engine().server_cmds.size(), 1u);

    Engine().server_cmds.clear();
    Engine().printed.clear();
    G_PrintMsg(nullptr, 2, "all");
    ASSERT_EQ(Engine().server_cmds.size(), 2u);   // slots 0 and 2
    EXPECT_EQ(Engine().server_cmds[0].ent, 1);
    EXPECT_EQ(Engine().server_cmds[1].ent, 3);
    EXPECT_EQ(Engine().printed, "");              // not a dedicated server
    fgi::SetCvar("dedicated", "1");
    // On a dedicated server a print to all is echoed on the console as well, with the same change
    // of quotes but without the command around it.
    G_PrintMsg(nullptr, 3, "to the console \"too\"");
    EXPECT_EQ(Engine().printed, "to the console 'too'");

    Engine().server_cmds.clear();
    G_CenterPrintMsg(quiet, "look \"up\"");
    ASSERT_EQ(Engine().server_cmds.size(), 1u);
    EXPECT_EQ(Engine().server_cmds[0].text, "cp \"look 'up'\"");
    G_CenterPrintMsg(nullptr, "nobody");
    EXPECT_EQ(Engine().server_cmds.size(), 1u);
}

TEST_F(RulemodUtils, LongPrintsAreCutNeverFatal) {
    Edict *player = Player(0);
    const std::string text(5000, 'x');
    EXPECT_EQ(ErrorOf([&] { G_PrintMsg(player, 2, "%s", text.c_str()); }), "");
    EXPECT_EQ(ErrorOf([&] { G_CenterPrintMsg(player, "%s", text.c_str()); }), "");
    ASSERT_EQ(Engine().server_cmds.size(), 2u);
    // The text is cut to 1023 characters before the command and its quotes are put around it, so
    // the closing quote is not lost.
    EXPECT_EQ(Engine().server_cmds[0].text, "pr 2 \"" + std::string(1023, 'x') + "\"");
    EXPECT_EQ(Engine().server_cmds[1].text, "cp \"" + std::string(1023, 'x') + "\"");
}

TEST_F(RulemodUtils, ObituaryAndSoundsNameTheirEntities) {
    Edict *victim = Player(2);
    Edict *killer = Player(0);
    G_Obituary(victim, killer, 23);
    G_Obituary(victim, nullptr, 1);
    // Two calls leave one command, because an obituary without a killer sends nothing. The text
    // names entity numbers: 3 is client slot 2 and 1 is slot 0.
    ASSERT_EQ(Engine().server_cmds.size(), 1u);
    EXPECT_EQ(Engine().server_cmds[0].ent, 3);
    EXPECT_EQ(Engine().server_cmds[0].text, "obry 3 1 23");

    G_EntitySound(nullptr, 0, 5, 1.0f, 1.0f);
    G_SoundAt(nullptr, nullptr, 0, 5, 1.0f, 1.0f);
    EXPECT_TRUE(Engine().sounds.empty());
    G_EntitySound(victim, 2, 5, 0.5f, 1.0f);
    const vec3_t point = {1, 2, 3};
    // A sound at a bare point comes from the world.
    G_SoundAt(point, nullptr, 1, 6, 1.0f, 2.0f);
    G_WorldSound(2, 7);
    ASSERT_EQ(Engine().sounds.size(), 3u);
    EXPECT_FALSE(Engine().sounds[0].has_origin);
    EXPECT_EQ(Engine().sounds[0].ent, 3);
    EXPECT_EQ(Engine().sounds[0].volume, 0.5f);
    EXPECT_TRUE(Engine().sounds[1].has_origin);
    EXPECT_EQ(Engine().sounds[1].ent, 0);
    EXPECT_EQ(Engine().sounds[1].origin[2], 3.0f);
    EXPECT_EQ(Engine().sounds[2].ent, 0);
    // G_WorldSound adds the two flags to the channel itself. An attenuation of 0 means that the
    // sound does not fade with distance.
    EXPECT_EQ(Engine().sounds[2].channel, 2 | CHAN_NO_PHS_ADD | CHAN_RELIABLE);
    EXPECT_EQ(Engine().sounds[2].attenuation, 0.0f);
    EXPECT_EQ(Engine().sounds[2].volume, 1.0f);
}

}  // namespace
