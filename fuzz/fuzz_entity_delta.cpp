// The client's entity readers over arbitrary snapshot bytes: a list of
// entity headers and deltas, each against a base the input gives. The delta
// replaces only the fields its mask names, takes origin2 from the base
// unless sent, clears every event it does not send, and reads the same
// whether it writes into its base or into another record.
//
// Input: a flags byte, a base entity's raw fields, then the message.

#include <cstring>
#include <vector>

#include "client/cl_ents.h"
#include "fuzz/fuzz_support.h"
#include "zvcommon/common.h"

namespace {

constexpr int kMaxEntities = 64;

bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameVec(const vec3_t a, const vec3_t b) {
    return SameFloat(a[0], b[0]) && SameFloat(a[1], b[1]) && SameFloat(a[2], b[2]);
}

void Fuzz_Entity(FuzzReader *r, EntityState *e) {
    std::memset(e, 0, sizeof *e);
    e->number = static_cast<std::int32_t>(Fuzz_U16(r));
    e->type = static_cast<std::int32_t>(Fuzz_U32(r));
    Fuzz_Vec3(r, e->origin);
    Fuzz_Vec3(r, e->angles);
    Fuzz_Vec3(r, e->origin2);
    e->model_index = static_cast<std::int32_t>(Fuzz_U32(r));
    e->frame = static_cast<std::int32_t>(Fuzz_U32(r));
    e->skin = static_cast<std::int32_t>(Fuzz_U32(r));
    e->effects = static_cast<std::int32_t>(Fuzz_U32(r));
    e->solid = static_cast<std::int32_t>(Fuzz_U32(r));
    e->events[0] = static_cast<std::int32_t>(Fuzz_U32(r));
    e->event_params[1] = static_cast<std::int32_t>(Fuzz_U32(r));
}

// What the mask leaves alone is the base's.
void CheckKept(const EntityState &from, const EntityState &to, int number, unsigned bits) {
    FUZZ_CHECK(to.number == number);
    if (!(bits & U_SOLID))
        FUZZ_CHECK(to.solid == from.solid);
    if (!(bits & U_MODEL))
        FUZZ_CHECK(to.model_index == from.model_index);
    if (!(bits & U_MODEL2))
        FUZZ_CHECK(to.model_index2 == from.model_index2);
    if (!(bits & U_MODEL3))
        FUZZ_CHECK(to.model_index3 == from.model_index3);
    if (!(bits & (U_FRAME8 | U_FRAME16)))
        FUZZ_CHECK(to.frame == from.frame);
    if (!(bits & (U_SKIN8 | U_SKIN16)))
        FUZZ_CHECK(to.skin == from.skin);
    if (!(bits & (U_EFFECTS8 | U_EFFECTS16)))
        FUZZ_CHECK(to.effects == from.effects);
    if (!(bits & (U_RENDERFX8 | U_RENDERFX16)))
        FUZZ_CHECK(to.render_flags == from.render_flags);
    if (!(bits & U_ORIGIN1))
        FUZZ_CHECK(SameFloat(to.origin[0], from.origin[0]));
    if (!(bits & U_ORIGIN2))
        FUZZ_CHECK(SameFloat(to.origin[1], from.origin[1]));
    if (!(bits & U_ORIGIN3))
        FUZZ_CHECK(SameFloat(to.origin[2], from.origin[2]));
    if (!(bits & U_ANGLE1))
        FUZZ_CHECK(SameFloat(to.angles[0], from.angles[0]));
    if (!(bits & U_ANGLE2))
        FUZZ_CHECK(SameFloat(to.angles[1], from.angles[1]));
    if (!(bits & U_ANGLE3))
        FUZZ_CHECK(SameFloat(to.angles[2], from.angles[2]));
    if (!(bits & U_OLDORIGIN))
        FUZZ_CHECK(SameVec(to.origin2, from.origin));
    if (!(bits & U_TYPE))
        FUZZ_CHECK(to.type == from.type);
    if (!(bits & U_SOUND))
        FUZZ_CHECK(to.sound == from.sound);
    if (!(bits & U_WEAPON))
        FUZZ_CHECK(to.weapon == from.weapon);
    if (!(bits & U_LIGHT))
        FUZZ_CHECK(to.light == from.light);
    if (!(bits & U_EVENT))
        FUZZ_CHECK(to.events[0] == 0 && to.event_params[0] == 0);
    if (!(bits & U_EVENT2))
        FUZZ_CHECK(to.events[1] == 0 && to.event_params[1] == 0);
    // Events travel in seven bits and their parameters in one byte.
    for (int i = 0; i < 2; i++) {
        FUZZ_CHECK(to.events[i] >= 0 && to.events[i] <= 127);
        FUZZ_CHECK(to.event_params[i] >= -1 && to.event_params[i] <= 255);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzReader r = Fuzz_Reader(data, size);
    const int flags = Fuzz_Byte(&r);
    EntityState base;
    if (flags & 1)
        Fuzz_Entity(&r, &base);
    else
        std::memset(&base, 0, sizeof base);

    std::vector<byte> bytes(r.data + r.pos, r.data + r.size);
    SizeBuf msg;
    SZ_Init(&msg, bytes.data(), static_cast<int>(bytes.size()));
    msg.cursize = static_cast<int>(bytes.size());
    MSG_BeginReading(&msg);

    EntityState from = base;
    for (int n = 0; n < kMaxEntities && msg.readcount < msg.cursize; n++) {
        unsigned bits = 0;
        const int number = CL_ParseEntityBits(&msg, &bits);
        if (msg.readcount > msg.cursize)
            break;
        FUZZ_CHECK(number >= -32768 && number <= 65535);
        if (bits & U_REMOVE)
            continue;

        // Read into another record, then again in place over a copy.
        const int at = msg.readcount;
        EntityState to;
        std::memset(&to, 0xa5, sizeof to);
        CL_ParseDelta(&msg, &from, &to, number, bits);
        CheckKept(from, to, number, bits);
        const int after = msg.readcount;

        msg.readcount = at;
        EntityState same = from;
        CL_ParseDelta(&msg, &same, &same, number, bits);
        FUZZ_CHECK(msg.readcount == after);
        FUZZ_CHECK(std::memcmp(&same, &to, sizeof to) == 0);

        // A chain of deltas, each on the one before, as successive snapshots.
        if (flags & 2)
            from = to;
    }
    return 0;
}
