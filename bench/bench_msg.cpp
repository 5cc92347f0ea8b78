// Delta coding of entity states and player states: writer and reader cost
// per record for a typical change and a full one.
#include <benchmark/benchmark.h>

#include "client/cl_ents.h"
#include "server/playerstate.h"
#include "zvcommon/common.h"

namespace {

// Encodes entity and player state deltas into one static buffer and decodes them again, timing
// each direction separately. A maker function fills a from/to pair, and the differences between
// the two decide what has to be sent. Write benchmarks clear the buffer and encode on every pass;
// read benchmarks encode once, then rewind and decode. The storage is shared, so what a Buffer
// holds lasts only until the next benchmark writes.
byte storage[16384];

SizeBuf Buffer() {
    SizeBuf b;
    SZ_Init(&b, storage, sizeof storage);
    return b;
}

// A moving entity: origin and yaw change, as most entities of a snapshot do.
void TypicalEntity(EntityState *from, EntityState *to) {
    *from = EntityState{};
    from->number = 37;
    from->model_index = 12;
    from->frame = 40;
    from->origin[0] = 1024;
    from->origin[1] = -512;
    from->origin[2] = 24;
    from->angles[1] = 90;
    *to = *from;
    // Changed only after the copy, so the model, the frame and the other two angles stay equal and
    // need not be sent.
    to->origin[0] += 13;
    to->origin[1] -= 7;
    to->origin[2] += 1;
    to->angles[1] = 97.5f;
}

// Every field changed, the old origin sent, 16-bit number.
void FullEntity(EntityState *from, EntityState *to) {
    *from = EntityState{};
    // Above 255, so one byte cannot hold it, unlike the 37 of TypicalEntity.
    from->number = 300;
    *to = *from;
    to->type = 2;
    to->origin[0] = 100;
    to->origin[1] = 200;
    to->origin[2] = 300;
    to->angles[0] = 10;
    to->angles[1] = 20;
    to->angles[2] = 30;
    to->origin2[0] = 1;
    to->origin2[1] = 2;
    to->origin2[2] = 3;
    to->model_index = 1;
    to->model_index2 = 2;
    to->model_index3 = 3;
    // Several values here rule out a short encoding: 400 does not fit a byte, 0x9000 exceeds a
    // signed 16-bit value, and 0x12345 needs more than 16 bits.
    to->frame = 400;
    to->skin = 0x9000;
    to->weapon = 4;
    to->effects = 0x12345;
    to->render_flags = 0x200;
    to->solid = 31;
    to->sound = 9;
    to->events[0] = 5;
    to->event_params[0] = 1;
    to->events[1] = 6;
    to->light = 0x40FF8000;
}

void BM_WriteDeltaEntity(benchmark::State &state, void (*make)(EntityState *, EntityState *), bool newentity) {
    EntityState from, to;
    make(&from, &to);
    SizeBuf b = Buffer();
    for (auto _ : state) {
        // Without this each pass would append to the last one until the 16384 bytes ran out.
        SZ_Clear(&b);
        MSG_WriteDeltaEntity(&from, &to, &b, false, newentity);
        benchmark::DoNotOptimize(storage);
    }
    // The pair does not change during the loop, so the size left by the last pass is the size of
    // every pass.
    state.counters["bytes"] = b.cursize;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_WriteDeltaEntity, typical_origin_yaw, TypicalEntity, false);
BENCHMARK_CAPTURE(BM_WriteDeltaEntity, full_change, FullEntity, true);

void BM_ReadDeltaEntity(benchmark::State &state, void (*make)(EntityState *, EntityState *), bool newentity) {
    EntityState from, to, out;
    make(&from, &to);
    SizeBuf b = Buffer();
    MSG_WriteDeltaEntity(&from, &to, &b, false, newentity);
    for (auto _ : state) {
        // Only the read position goes back; cursize and the bytes stay, so the record encoded
        // above is parsed again.
        b.readcount = 0;
        unsigned bits;
        // Has to come first: it takes the header off the buffer and yields the number and the bits
        // that CL_ParseDelta needs to know which fields follow.
        const int number = CL_ParseEntityBits(&b, &bits);
        CL_ParseDelta(&b, &from, &out, number, bits);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ReadDeltaEntity, typical_origin_yaw, TypicalEntity, false);
BENCHMARK_CAPTURE(BM_ReadDeltaEntity, full_change, FullEntity, true);

// A running player between two frames: position, velocity, view angles,
// weapon frame and one status value change.
void TypicalPlayer(PlayerState *from, PlayerState *to) {
    *from = PlayerState{};
    from->move.origin[0] = 16000;
    from->move.origin[1] = -3200;
    from->move.gravity = 800;
    from->fov = 90;
    from->gun_index = 3;
    from->stats[1] = 100;
    *to = *from;
    // Two of the three origin and velocity components change, while gravity, field of view, gun
    // index and stats[1] keep the values copied from the old state.
    to->move.origin[0] += 320;
    to->move.origin[1] += 48;
    to->move.velocity[0] = 3200;
    to->move.velocity[1] = 480;
    to->view_angles[0] = 4.5f;
    to->view_angles[1] = 181.25f;
    to->gun_frame = 7;
    to->stats[2] = 50;
}

void FullPlayer(PlayerState *from, PlayerState *to) {
    *from = PlayerState{};
    *to = *from;
    MoveState &m = to->move;
    // The old state is all zeros, so a nonzero value here counts as a change.
    m.type = 1;
    for (int i = 0; i < 3; i++) {
        // Scaled by i + 1 to give three distinct nonzero components, here 1000, 2000 and 3000; the
        // velocities do the same with negative values.
        m.origin[i] = 1000 * (i + 1);
        m.velocity[i] = -100 * (i + 1);
        m.delta_angles[i] = static_cast<std::int16_t>(500 * (i + 1));
        to->view_angles[i] = 10.0f * static_cast<float>(i + 1);
        to->view_offset[i] = 2.0f * static_cast<float>(i + 1);
        to->kick_angles[i] = -1.5f;
        to->extra_offset[i] = 0.75f;
    }
    m.flags = 0x41;
    m.hold_time = 20;
    m.gravity = 800;
    m.jump_timer = 150;
    m.walljump_count = 1;
    m.shock_timer = 10;
    m.knockback_timer = 20;
    to->gun_index = 5;
    to->gun_frame = 12;
    for (int i = 0; i < 4; i++)
        to->blend[i] = 0.25f;
    to->fov = 110;
    for (int i = 0; i < MAX_WEAPON_COUNTS; i++) {
        to->weapon_counts[i] = 1;
        to->ammo_counts[i] = static_cast<std::int16_t>(25 * i);
    }
    // Counts from 1, not 0, so that stats[0] also differs from the zero in the old state.
    for (int i = 0; i < MAX_STATS; i++)
        to->stats[i] = static_cast<std::int16_t>(i + 1);
}

void BM_WritePlayerState(benchmark::State &state, void (*make)(PlayerState *, PlayerState *)) {
    PlayerState from, to;
    make(&from, &to);
    SizeBuf b = Buffer();
    for (auto _ : state) {
        SZ_Clear(&b);
        SV_WritePlayerState(&from, &to, &b);
        benchmark::DoNotOptimize(storage);
    }
    state.counters["bytes"] = b.cursize;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_WritePlayerState, typical, TypicalPlayer);
BENCHMARK_CAPTURE(BM_WritePlayerState, full_change, FullPlayer);

void BM_ReadPlayerState(benchmark::State &state, void (*make)(PlayerState *, PlayerState *)) {
    PlayerState from, to, out;
    make(&from, &to);
    SizeBuf b = Buffer();
    // Written once, outside the timing; the loop only reads it back.
    SV_WritePlayerState(&from, &to, &b);
    for (auto _ : state) {
        b.readcount = 1;  // past svc_playerinfo, as the frame parser leaves it
        CL_ParsePlayerstate(&b, &from, &out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ReadPlayerState, typical, TypicalPlayer);
BENCHMARK_CAPTURE(BM_ReadPlayerState, full_change, FullPlayer);

// A snapshot's entity list: 128 moving entities coded back to back.
void BM_WriteEntityList(benchmark::State &state) {
    EntityState from[128], to[128];
    for (int i = 0; i < 128; i++) {
        TypicalEntity(&from[i], &to[i]);
        // Numbers rise from 1 to 890 in steps of 7. The first 37 entities, up to number 253, fit a
        // byte and the rest do not, so the list mixes both widths.
        from[i].number = to[i].number = 1 + i * 7;
        // Adds to the 13 units TypicalEntity already moved it, so entity 127 moves 140 units along
        // x.
        to[i].origin[0] += static_cast<float>(i);
    }
    // One buffer takes the whole list, which leaves an average of 128 bytes for each of the 128
    // entities.
    SizeBuf b = Buffer();
    for (auto _ : state) {
        SZ_Clear(&b);
        for (int i = 0; i < 128; i++)
            MSG_WriteDeltaEntity(&from[i], &to[i], &b, false, false);
        benchmark::DoNotOptimize(storage);
    }
    state.counters["bytes"] = b.cursize;
    // Counted per entity, so the rate compares with the single-record benchmarks.
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_WriteEntityList);

}  // namespace
