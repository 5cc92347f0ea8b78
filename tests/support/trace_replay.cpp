// Trace cases and the bit-for-bit comparison of the engine's trace with the
// reference trace.

#include "tests/support/trace_replay.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tests/support/cm_reference.h"
#include "zvcommon/cmodel.h"

namespace replay {
namespace {

// The same seed gives the same sequence, so a failing case can be made again. Values depend on the
// order of draws: one extra draw anywhere changes every case after it.
struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed) {}
    std::uint64_t Next() {   // splitmix64
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be above zero, as a remainder by zero is undefined.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    // Keeps the top 24 bits, which a float holds exactly, so the largest result is
    // 16777215/16777216 and never rounds up to 1.
    float Unit() { return static_cast<float>(Next() >> 40) / 16777216.0f; }   // [0, 1)
    float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
};

void Set(vec3_t v, float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

// Four equally likely classes: tiny to short, medium, exactly 128, and long.
float RandomLength(Rng &rng) {
    switch (rng.Below(4)) {
    case 0:
        return rng.Range(0.001f, 16.0f);
    case 1:
        return rng.Range(16.0f, 256.0f);
    case 2:
        return 128.0f;
    default:
        return rng.Range(256.0f, 4096.0f);
    }
}

// Points, player boxes standing and crouched, random boxes, boxes flat in
// one axis and (rarely) inverted ones.
void RandomBox(Rng &rng, vec3_t mins, vec3_t maxs) {
    // Out of 20: 7 points, 4 standing and 1 crouched player box, 5 random boxes around the origin,
    // 2 made from the 8-unit cube, and 1 whose bounds are drawn without regard to order.
    const int pick = rng.Below(20);
    if (pick < 7) {
        Set(mins, 0, 0, 0);
        Set(maxs, 0, 0, 0);
    } else if (pick < 12) {
        Set(mins, -15, -15, -24);
        Set(maxs, 15, 15, pick < 11 ? 32.0f : 16.0f);
    } else if (pick < 17) {
        for (int i = 0; i < 3; i++) {
            mins[i] = -rng.Range(0.0f, 40.0f);
            maxs[i] = rng.Range(0.0f, 40.0f);
        }
    } else if (pick < 19) {
        Set(mins, -8, -8, -8);
        Set(maxs, 8, 8, 8);
        // The two axes are drawn separately. Both 2 gives a box flat in z; 0 and then 1 gives x
        // from 0 to 8 and y from -8 to 0.
        mins[rng.Below(3)] = 0.0f;
        maxs[rng.Below(3)] = 0.0f;
    } else {
        for (int i = 0; i < 3; i++) {
            mins[i] = rng.Range(-16.0f, 16.0f);
            maxs[i] = rng.Range(-16.0f, 16.0f);
        }
    }
}

// The weights are 4, 3, 1, 1 and 1 in 10. A mask of -1 has every bit set, 1 is the bit OpenPoint
// tests for solid, and the last class takes arbitrary bits.
int RandomMask(Rng &rng) {
    switch (rng.Below(10)) {
    case 0:
    case 1:
    case 2:
    case 3:
        return 0x2010001;   // a living player
    case 4:
    case 5:
    case 6:
        return 0x2000001;   // a shot
    case 7:
        return -1;
    case 8:
        return 1;
    default:
        return static_cast<int>(rng.Next());
    }
}

// The margin widens the box on both sides of each axis: bounds -64 to 64 with a margin of 64 give
// points from -128 to 128.
void RandomPoint(Rng &rng, const vec3_t mins, const vec3_t maxs, float margin, vec3_t out) {
    for (int i = 0; i < 3; i++)
        out[i] = rng.Range(mins[i] - margin, maxs[i] + margin);
}

// A point outside solid, or failing that any point.
void OpenPoint(Rng &rng, vec3_t out) {
    const CModel *world = CM_InlineModel(0);
    // The tries are bounded because a map may be nearly all solid; after 64 misses the last point
    // drawn stays in out.
    for (int tries = 0; tries < 64; tries++) {
        RandomPoint(rng, world->mins, world->maxs, 0.0f, out);
        if (!(CM_PointContents(out, nullptr) & 1))
            return;
    }
}

// A brush of the map: of a world leaf, of an inline model, or a facet of a
// curved patch.
const Brush *RandomBrush(Rng &rng) {
    const CLeaf *leafs = CM_Leafs();
    const int numleafs = CM_NumLeafs();
    // Picks 1 and 2 try a patch facet first, and pick 0 does so too when the map has no inline
    // models beyond the world. Without a usable facet the leaf's own brushes are used. After 256
    // fruitless draws the result is null, which callers must handle.
    for (int tries = 0; tries < 256; tries++) {
        const int pick = rng.Below(10);
        if (pick == 0 && CM_NumInlineModels() > 1) {
            const CModel *m = CM_InlineModel(1 + rng.Below(CM_NumInlineModels() - 1));
            if (m->numbrushes)
                return m->brushes[rng.Below(m->numbrushes)];
            continue;
        }
        const CLeaf *leaf = &leafs[rng.Below(numleafs)];
        if (pick < 3 && leaf->numpatches) {
            const CPatch *p = leaf->patches[rng.Below(leaf->numpatches)];
            if (p->numfacets)
                return &p->facets[rng.Below(p->numfacets)];
        }
        if (leaf->numbrushes) {
            const Brush *b = leaf->brushes[rng.Below(leaf->numbrushes)];
            if (b->numsides)
                return b;
        }
    }
    return nullptr;
}

// Signed distance from the plane: above zero is in front of it, outside the brush. A point is
// inside when this is zero or less for each side.
float SideDiff(const Plane &p, const vec3_t v) { return DotProduct(p.normal, v) - p.dist; }

// A point inside the brush (or as near as a few tries get): between its
// axial sides where it has them, else around a point on one of its planes.
void InsidePoint(Rng &rng, const Brush *b, vec3_t out) {
    vec3_t lo = {-65536, -65536, -65536}, hi = {65536, 65536, 65536};
    for (int i = 0; i < b->numsides; i++) {
        const Plane &p = b->sides[i].cplane;
        for (int k = 0; k < 3; k++) {
            // A +1 normal bounds the axis from above at dist. A -1 normal means -x <= dist, so
            // normal (-1, 0, 0) with dist 32 gives x >= -32. Several sides on one axis leave the
            // tightest bound.
            if (p.normal[k] == 1.0f && p.normal[(k + 1) % 3] == 0.0f && p.normal[(k + 2) % 3] == 0.0f)
                hi[k] = std::fmin(hi[k], p.dist);
            if (p.normal[k] == -1.0f && p.normal[(k + 1) % 3] == 0.0f && p.normal[(k + 2) % 3] == 0.0f)
                lo[k] = std::fmax(lo[k], -p.dist);
        }
    }
    // Sloped sides can still cut off a point drawn between the axial ones, so each draw is tested
    // against all sides. An axis without an axial side keeps its 65536 limit. After 16 misses the
    // last draw stands, even if it lies outside.
    for (int tries = 0; tries < 16; tries++) {
        for (int k = 0; k < 3; k++)
            out[k] = lo[k] <= hi[k] ? rng.Range(lo[k], hi[k]) : lo[k];
        bool inside = true;
        for (int i = 0; i < b->numsides && inside; i++)
            inside = SideDiff(b->sides[i].cplane, out) <= 0.0f;
        if (inside)
            return;
    }
}

// The brush's bounds along its axial sides; false when it lacks one.
bool AxialBounds(const Brush *b, vec3_t lo, vec3_t hi) {
    // Entries 0 to 2 record an upper bound found per axis, 3 to 5 a lower one. All six are needed;
    // when the result is false, lo and hi may be partly unset and must not be read.
    bool have[6] = {};
    for (int i = 0; i < b->numsides; i++) {
        const Plane &p = b->sides[i].cplane;
        for (int k = 0; k < 3; k++) {
            if (p.normal[(k + 1) % 3] != 0.0f || p.normal[(k + 2) % 3] != 0.0f)
                continue;
            if (p.normal[k] == 1.0f && (!have[k] || p.dist < hi[k])) {
                hi[k] = p.dist;
                have[k] = true;
            } else if (p.normal[k] == -1.0f && (!have[3 + k] || -p.dist > lo[k])) {
                lo[k] = -p.dist;
                have[3 + k] = true;
            }
        }
    }
    for (bool h : have)
        if (!h)
            return false;
    return true;
}

// Offsets from a plane that sit on the tolerances the clip uses.
float GrazeOffset(Rng &rng) {
    // The values fall on, inside and just beyond TRACE_EPSILON on both sides of the plane, where a
    // small change in arithmetic would flip a comparison. One draw in four takes a value from a
    // continuous range instead.
    static const float offsets[] = {0.0f,      TRACE_EPSILON,          -TRACE_EPSILON, TRACE_EPSILON * 0.5f,
                                    -TRACE_EPSILON * 0.5f, TRACE_EPSILON * 1.001f, 0.001f,  -0.001f,
                                    0.0009765625f, 0.1f,                   -0.1f,          1.0f};
    if (rng.Below(4) == 0)
        return rng.Range(-0.05f, 0.05f);
    return offsets[rng.Below(sizeof offsets / sizeof offsets[0])];
}

// The start where the box's corner nearest a side's plane lies on it, or
// just off it; the plane is returned.
const Plane &StartAtFace(Rng &rng, const Brush *b, Case *c) {
    const Plane &p = b->sides[rng.Below(b->numsides)].cplane;
    vec3_t in;
    InsidePoint(rng, b, in);
    // Moves the inner point along the normal onto the plane, plus the offset. With normal (0, 0,
    // 1), dist 64 and a point at z 40, SideDiff is -24, so the point rises to z 64.
    VectorMA(in, -SideDiff(p, in) + GrazeOffset(rng), p.normal, c->start);
    // Shifts from the touching corner to the box's origin. In that example mins z of -24 puts the
    // start at z 88, with the box's bottom at 64. Where the normal is negative the maxs corner is
    // the nearest one.
    for (int j = 0; j < 3; j++)
        c->start[j] -= p.normal[j] < 0.0f ? c->maxs[j] : c->mins[j];
    return p;
}

// The mask and box are drawn before the switch because the grazing and zero-length kinds place the
// start by the box's extents. The model stays the world except in some random cases, and the
// memset leaves the unused box model bounds at zero.
void MakeCase(int kind, Rng &rng, Case *c) {
    std::memset(c, 0, sizeof *c);
    c->model = kWorld;
    c->mask = RandomMask(rng);
    RandomBox(rng, c->mins, c->maxs);
    const CModel *world = CM_InlineModel(0);
    vec3_t dir;

    switch (kind) {
    case kRandom: {
        // One case in 20 aims at an inline model and one at a box model. A map without further
        // inline models sends the first group to the world. The start lies within 64 units of the
        // chosen bounds, so sweeps may begin outside them.
        const int target = rng.Below(20);
        if (target == 0 && CM_NumInlineModels() > 1) {
            c->model = 1 + rng.Below(CM_NumInlineModels() - 1);
            const CModel *m = CM_InlineModel(c->model);
            RandomPoint(rng, m->mins, m->maxs, 64.0f, c->start);
        } else if (target == 1) {
            c->model = kBoxModel;
            RandomBox(rng, c->boxmins, c->boxmaxs);
            RandomPoint(rng, c->boxmins, c->boxmaxs, 64.0f, c->start);
        } else {
            RandomPoint(rng, world->mins, world->maxs, 64.0f, c->start);
        }
        RandomDir(rng, dir);
        VectorMA(c->start, RandomLength(rng), dir, c->end);
        break;
    }
    case kAxial: {
        OpenPoint(rng, c->start);
        // On the grid brushes are built on, now and then.
        const float grid = rng.Below(3) == 0 ? 8.0f : rng.Below(2) ? 1.0f : 0.0f;
        // A third of the starts snap to 8 units, a third to whole units and a third stay as drawn:
        // 13.2 becomes 16, 13 or stays 13.2. Snapping can move an open point into solid.
        if (grid > 0.0f) {
            for (float &x : c->start)
                x = std::round(x / grid) * grid;
        }
        VectorClear(dir);
        // Just one component is nonzero, so start and end agree exactly on the other two axes.
        dir[rng.Below(3)] = rng.Below(2) ? 1.0f : -1.0f;
        VectorMA(c->start, RandomLength(rng), dir, c->end);
        break;
    }
    case kZeroLength: {
        if (rng.Below(2)) {
            OpenPoint(rng, c->start);
        } else if (const Brush *b = RandomBrush(rng)) {
            StartAtFace(rng, b, c);
        } else {
            RandomPoint(rng, world->mins, world->maxs, 64.0f, c->start);
        }
        // A copy keeps both ends identical bit for bit, which makes this a position test with no
        // tiny leftover movement.
        VectorCopy(c->start, c->end);
        break;
    }
    case kStartSolid: {
        if (const Brush *b = RandomBrush(rng))
            InsidePoint(rng, b, c->start);
        else
            RandomPoint(rng, world->mins, world->maxs, 0.0f, c->start);
        RandomDir(rng, dir);
        // One sweep in three is at most 0.1 long, so it can also end inside the brush it starts
        // in; the others may leave it.
        const float length = rng.Below(3) == 0 ? rng.Range(0.0001f, 0.1f) : RandomLength(rng);
        VectorMA(c->start, length, dir, c->end);
        break;
    }
    default: {   // grazing
        const Brush *b = RandomBrush(rng);
        vec3_t lo, hi;
        // AxialBounds comes last in the test, so lo and hi are read just when it has filled them.
        if (b && rng.Below(3) == 0 && AxialBounds(b, lo, hi)) {
            // Diagonally at an edge of the brush: two sides tie.
            const int a0 = rng.Below(3), a1 = (a0 + 1 + rng.Below(2)) % 3, a2 = 3 - a0 - a1;
            // Both axes use the same distance k and offset, so the box meets the two faces at the
            // same fraction. The axes differ, as a1 is one or two steps on from a0, and a2 is the
            // remaining one because the three indices sum to 3.
            const float k = rng.Range(1.0f, 64.0f);
            const float off = GrazeOffset(rng);
            VectorClear(dir);
            for (int axis : {a0, a1}) {
                const bool high = rng.Below(2);
                // The origin's coordinate when the box touches the face. With hi 64 and mins -15
                // that is 79; for k 10 and no offset the start is 89, moving down.
                const float face = high ? hi[axis] - c->mins[axis] : lo[axis] - c->maxs[axis];
                c->start[axis] = high ? face + k + off : face - k - off;
                dir[axis] = high ? -1.0f : 1.0f;
            }
            c->start[a2] = rng.Range(lo[a2], hi[a2]);
            // dir has 1 or -1 on both axes and is not normalised, so a scale of k covers k units
            // on each. At least k brings the box to the edge when the offset is zero.
            VectorMA(c->start, rng.Range(k, 2 * k + 8.0f), dir, c->end);
            break;
        }
        // Without a brush to graze, the case becomes an ordinary sweep from an open point.
        if (!b) {
            OpenPoint(rng, c->start);
            RandomDir(rng, dir);
            VectorMA(c->start, RandomLength(rng), dir, c->end);
            break;
        }
        const Plane &p = StartAtFace(rng, b, c);
        // Along the plane, with a little towards or away from it now and then.
        RandomDir(rng, dir);
        // Subtracting the part along the normal leaves a direction parallel to the plane. If
        // nothing is left, the direction was perpendicular and a new one is drawn, since a zero
        // direction would give no sweep.
        VectorMA(dir, -DotProduct(dir, p.normal), p.normal, dir);
        if (VectorNormalize(dir) == 0.0f)
            RandomDir(rng, dir);
        const float length = RandomLength(rng);
        VectorMA(c->start, length, dir, c->end);
        if (rng.Below(2))
            VectorMA(c->end, GrazeOffset(rng), p.normal, c->end);
        break;
    }
    }
}

// Comparing the bits tells 0.0 from -0.0 and lets a NaN equal the same NaN, both unlike the ==
// operator.
std::uint32_t Bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

}  // namespace

// The names must stay in the order of the Kind enum; a value outside it gives "?".
const char *KindName(int kind) {
    static const char *const names[kNumKinds] = {"random", "axial", "zero-length", "start-solid", "grazing"};
    return kind >= 0 && kind < kNumKinds ? names[kind] : "?";
}

std::vector<Case> MakeCases(int kind, int count, std::uint64_t seed) {
    // Adding the kind gives each kind its own starting state for the same seed.
    Rng rng(seed * 0x100000001B3ull + static_cast<std::uint64_t>(kind));
    std::vector<Case> out(static_cast<std::size_t>(count > 0 ? count : 0));
    for (Case &c : out)
        MakeCase(kind, rng, &c);
    return out;
}

void Run(const Case &c, bool reference, TraceResult *tr, int *brushtests) {
    const CModel *model = nullptr;
    // For kWorld the model stays null, and that is what both traces are then given.
    if (c.model == kBoxModel)
        model = CM_ModelForBBox(c.boxmins, c.boxmaxs);
    else if (c.model >= 0)
        model = CM_InlineModel(c.model);
    // The counter is global and keeps running, so the tests of this trace are the difference
    // across the call.
    const int before = cm_brush_traces;
    if (reference)
        cmref::BoxTrace(tr, c.start, c.end, c.mins, c.maxs, model, c.mask);
    else
        CM_BoxTrace(tr, c.start, c.end, c.mins, c.maxs, model, c.mask);
    *brushtests = cm_brush_traces - before;
}

bool Same(const TraceResult &a, const TraceResult &b, std::string *why) {
    char text[256];
    text[0] = 0;
    // Both helpers write only while text is empty, so the order of the calls below decides which
    // difference is reported, and later ones are dropped.
    auto f = [&](const char *name, float x, float y) {
        if (!text[0] && Bits(x) != Bits(y))
            std::snprintf(text, sizeof text, "%s %.9g (0x%08x) against %.9g (0x%08x)", name, x, Bits(x), y, Bits(y));
    };
    auto i = [&](const char *name, long long x, long long y) {
        if (!text[0] && x != y)
            std::snprintf(text, sizeof text, "%s %lld against %lld", name, x, y);
    };
    i("allsolid", a.allsolid, b.allsolid);
    i("startsolid", a.startsolid, b.startsolid);
    f("fraction", a.fraction, b.fraction);
    f("endpos x", a.endpos[0], b.endpos[0]);
    f("endpos y", a.endpos[1], b.endpos[1]);
    f("endpos z", a.endpos[2], b.endpos[2]);
    f("normal x", a.plane.normal[0], b.plane.normal[0]);
    f("normal y", a.plane.normal[1], b.plane.normal[1]);
    f("normal z", a.plane.normal[2], b.plane.normal[2]);
    f("dist", a.plane.dist, b.plane.dist);
    i("plane type", a.plane.type, b.plane.type);
    i("signbits", a.plane.signbits, b.plane.signbits);
    i("surface flags", a.surface_flags, b.surface_flags);
    i("contents", a.contents, b.contents);
    i("ent", a.ent, b.ent);
    if (why)
        *why = text;
    return !text[0];
}

int CountDifferences(const std::vector<Case> &cases, std::string *first) {
    int differ = 0;
    for (std::size_t n = 0; n < cases.size(); n++) {
        const Case &c = cases[n];
        TraceResult want, got;
        int wanttests = 0, gottests = 0;
        Run(c, true, &want, &wanttests);
        Run(c, false, &got, &gottests);
        std::string why;
        if (Same(got, want, &why) && gottests == wanttests)
            continue;
        // The increment comes before the null test, so cases are counted even when the caller
        // wants no description.
        if (!differ++ && first) {
            // An empty why means the results matched and the counts of brush tests alone differ.
            if (why.empty())
                why = "brush tests " + std::to_string(gottests) + " against " + std::to_string(wanttests);
            char text[512];
            // Nine significant digits are enough to restore a float exactly from its printed form.
            std::snprintf(text, sizeof text,
                          "case %zu: %s; start %.9g %.9g %.9g end %.9g %.9g %.9g mins %.9g %.9g %.9g maxs %.9g %.9g "
                          "%.9g mask 0x%x model %d",
                          n, why.c_str(), c.start[0], c.start[1], c.start[2], c.end[0], c.end[1], c.end[2], c.mins[0],
                          c.mins[1], c.mins[2], c.maxs[0], c.maxs[1], c.maxs[2], static_cast<unsigned>(c.mask),
                          c.model);
            *first = text;
        }
    }
    return differ;
}

}  // namespace replay
