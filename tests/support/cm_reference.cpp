// The box trace of the collision model as it stood before it was made
// faster, kept word for word apart from reaching the map through the
// engine's accessors. Do not speed it up: it is what the fast trace must
// equal.

#include "tests/support/cm_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zvcommon/cvar.h"

namespace cmref {
namespace {

// Sweeps a box through the loaded map and reports the nearest brush or patch facet it hits.
// BoxTrace fills the shared record tw; a moving box then goes down the node tree (world) or
// through a model's own lists with ClipBoxToBrush, while a box at rest is tested with
// TestBoxInBrush. Both ways end in TraceLists, which uses stamps to skip what this trace has
// already seen. As tw and position_leafs are static, one trace must finish before the next begins.
constexpr int MAX_POSITION_LEAFS = 1024;

struct TraceWork {
    TraceResult trace;
    int contents;               // the mask
    vec3_t start, end;
    vec3_t mins, maxs;
    vec3_t absmins, absmaxs;
    vec3_t extents;
    bool ispoint;
    bool nocurves;
    std::uint32_t checkcount;
    // start and end moved by the box corner nearest each plane, one pair per
    // sign-bit pattern of the plane normal
    vec3_t startc[8];
    vec3_t endc[8];
    const CNode *nodes;
    const CLeaf *leafs;
};
TraceWork tw;

int position_leafs[MAX_POSITION_LEAFS];

// Signed distance of p from the plane, positive in front. A type of 0, 1 or 2 doubles as the axis
// index, which is right only if the normal is +1 along that axis.
inline float PlaneDiff(const Plane *plane, const float *p) {
    if (plane->type < 3)
        return p[plane->type] - plane->dist;
    return DotProduct(plane->normal, p) - plane->dist;
}

// The lookup repeats until the cvar exists, then the pointer is kept. A missing cvar means curves
// are tested.
bool NoCurves() {
    static const Cvar *nocurves;
    if (!nocurves)
        nocurves = Cvar_FindVar("cm_noCurves");
    return nocurves && nocurves->value != 0.0f;
}

bool IsWorld(const CModel *model) {
    return !model || model == CM_InlineModel(0);
}

// A set bit j in s stands for a normal that is negative on axis j, where the corner nearest the
// plane is at maxs. With a box of -16..16, pattern 1 moves x by +16, y and z by -16; moving the
// point saves pushing out the planes.
void SetCorners(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs) {
    for (int s = 0; s < 8; s++) {
        for (int j = 0; j < 3; j++) {
            const float o = (s & (1 << j)) ? maxs[j] : mins[j];
            tw.startc[s][j] = start[j] + o;
            tw.endc[s][j] = end[j] + o;
        }
    }
}

// Clips the path against the sides, keeping the latest entry and the earliest exit; it is a hit if
// the path enters before it leaves. tw.trace changes only for a start inside or for a hit nearer
// than the one it holds.
void ClipBoxToBrush(const Brush *brush) {
    if (!brush->numsides)
        return;
    cm_brush_traces++;

    float enterfrac = -1.0f;
    float leavefrac = 1.0f;
    const Plane *clipplane = nullptr;
    const BrushSide *leadside = nullptr;
    bool startout = false;
    bool getout = false;

    const BrushSide *side = brush->sides;
    for (int i = 0; i < brush->numsides; i++, side++) {
        const Plane *plane = &side->cplane;
        const int s = plane->signbits & 7;
        const float d1 = PlaneDiff(plane, tw.startc[s]);
        const float d2 = PlaneDiff(plane, tw.endc[s]);

        if (d2 > 0.0f)
            getout = true;
        if (d1 > 0.0f)
            startout = true;
        if (d1 > 0.0f && d2 >= d1)
            return;   // never enters through this side
        if (d1 <= 0.0f && d2 <= 0.0f)
            continue;

        const float f = d1 - d2;
        if (f > 0.0f) {
            // Stops just short of the plane: d1 = 10 and d2 = -10 give (10 - TRACE_EPSILON) / 20,
            // a little under 0.5. An entry no earlier than the hit already held ends the test, so
            // on a tie the first brush stays.
            const float e = (d1 - TRACE_EPSILON) / f;
            if (e >= tw.trace.fraction)
                return;
            if (e > enterfrac) {
                enterfrac = e;
                clipplane = plane;
                leadside = side;
            }
        } else if (f < 0.0f) {
            const float l = (d1 + TRACE_EPSILON) / f;
            if (l < leavefrac)
                leavefrac = l;
        } else {
            continue;
        }
        // Entry only grows and exit only shrinks, so a crossing settles the miss; the slack of
        // 1/1024 keeps near-grazing hits. A start not yet seen outside must go on through the
        // other sides to settle startsolid and allsolid.
        if (startout && enterfrac - 0.0009765625f > leavefrac)
            return;
    }

    if (!startout) {
        tw.trace.startsolid = 1;
        if (!getout)
            tw.trace.allsolid = 1;
        return;
    }
    if (enterfrac - 0.0009765625f <= leavefrac && enterfrac > -1.0f && enterfrac < tw.trace.fraction) {
        // A start closer to the plane than TRACE_EPSILON gives a negative entry; it becomes a hit
        // at 0.
        if (enterfrac < 0.0f)
            enterfrac = 0.0f;
        tw.trace.fraction = enterfrac;
        tw.trace.plane = *clipplane;
        tw.trace.surface_flags = leadside->surface_flags;
        tw.trace.contents = brush->contents;
    }
}

// A box at rest is inside unless its nearest corner lies in front of some side, so mere contact
// counts. The zero fraction makes TraceLists stop.
void TestBoxInBrush(const Brush *brush) {
    if (!brush->numsides)
        return;
    cm_brush_traces++;
    const BrushSide *side = brush->sides;
    for (int i = 0; i < brush->numsides; i++, side++) {
        const Plane *plane = &side->cplane;
        if (PlaneDiff(plane, tw.startc[plane->signbits & 7]) > 0.0f)
            return;
    }
    tw.trace.startsolid = tw.trace.allsolid = 1;
    tw.trace.fraction = 0.0f;
    tw.trace.contents = brush->contents;
}

// Brushes then patches of a leaf or a model, each tested once per trace.
template <void (*Test)(const Brush *)>
void TraceLists(Brush *const *brushes, int numbrushes_, CPatch *const *patches, int numpatches_) {
    for (int i = 0; i < numbrushes_; i++) {
        Brush *b = brushes[i];
        // A brush can be listed in several leafs. The stamp goes on before the contents test, so a
        // brush the mask refuses is passed over next time too.
        if (b->checkcount == tw.checkcount)
            continue;
        b->checkcount = tw.checkcount;
        if (!(b->contents & tw.contents))
            continue;
        Test(b);
        if (tw.trace.fraction == 0.0f)
            return;
    }
    if (tw.nocurves)
        return;
    for (int i = 0; i < numpatches_; i++) {
        CPatch *p = patches[i];
        if (p->checkcount == tw.checkcount)
            continue;
        p->checkcount = tw.checkcount;
        if (!p->numfacets || !(p->contents & tw.contents) ||
            !BoundsIntersect(tw.absmins, tw.absmaxs, p->mins, p->maxs))
            continue;
        for (int j = 0; j < p->numfacets; j++) {
            Test(&p->facets[j]);
            if (tw.trace.fraction == 0.0f)
                return;
        }
    }
}

template <void (*Test)(const Brush *)>
void TraceLeaf(int leafnum) {
    // The leaf's contents must cover those of its brushes and patches, or this early return would
    // lose hits.
    const CLeaf *leaf = &tw.leafs[leafnum];
    if (!(leaf->contents & tw.contents))
        return;
    TraceLists<Test>(leaf->brushes, leaf->numbrushes, leaf->patches, leaf->numpatches);
}

template <void (*Test)(const Brush *)>
void TraceModel(const CModel *model) {
    if (!BoundsIntersect(model->mins, model->maxs, tw.absmins, tw.absmaxs))
        return;
    TraceLists<Test>(model->brushes, model->numbrushes, model->patches, model->numpatches);
}

// Walks the part of the path from p1 (fraction p1f of the whole) to p2 (fraction p2f). The near
// side of a split is done by recursion, the far side by going round the loop with p1 moved
// forward.
void RecursiveHullCheck(int num, float p1f, float p2f, const vec3_t p1_in, const vec3_t p2) {
    vec3_t p1;
    VectorCopy(p1_in, p1);
    for (;;) {
        if (tw.trace.fraction <= p1f)
            return;   // already hit something nearer
        if (num < 0) {
            TraceLeaf<ClipBoxToBrush>(-1 - num);
            return;
        }

        const CNode *node = &tw.nodes[num];
        const Plane *plane = &node->cplane;
        float t1, t2, offset;
        if (plane->type < 3) {
            t1 = p1[plane->type] - plane->dist;
            t2 = p2[plane->type] - plane->dist;
            offset = tw.extents[plane->type];
        } else {
            t1 = DotProduct(plane->normal, p1) - plane->dist;
            t2 = DotProduct(plane->normal, p2) - plane->dist;
            if (tw.ispoint) {
                offset = 0.0f;
            } else {
                offset = std::fabs(tw.extents[0] * plane->normal[0]) + std::fabs(tw.extents[1] * plane->normal[1]) +
                         std::fabs(tw.extents[2] * plane->normal[2]);
            }
        }

        if (t1 >= offset && t2 >= offset) {
            num = node->children[0];
            continue;
        }
        if (t1 < -offset && t2 < -offset) {
            num = node->children[1];
            continue;
        }

        int side;
        float frac, frac2;
        // The two parts overlap for as long as the box straddles the plane. With t1 = 100, t2 =
        // -100 and offset 16, the near part runs to about 116/200 = 0.58 and the far part starts
        // at about 84/200 = 0.42.
        if (t1 < t2) {
            const float idist = 1.0f / (t1 - t2);
            side = 1;
            frac2 = (t1 + offset + TRACE_EPSILON) * idist;
            frac = (t1 - offset + TRACE_EPSILON) * idist;
        } else if (t1 > t2) {
            const float idist = 1.0f / (t1 - t2);
            side = 0;
            frac2 = (t1 - offset - TRACE_EPSILON) * idist;
            frac = (t1 + offset + TRACE_EPSILON) * idist;
        } else {
            // Parallel to the plane and within reach of it: both children get the whole path.
            side = 0;
            frac = 1.0f;
            frac2 = 0.0f;
        }
        frac = std::clamp(frac, 0.0f, 1.0f);
        frac2 = std::clamp(frac2, 0.0f, 1.0f);

        vec3_t mid;
        // Turns a fraction of this part into one of the whole trace: p1f = 0.5, p2f = 1 and frac =
        // 0.5 give 0.75.
        float midf = p1f + (p2f - p1f) * frac;
        for (int i = 0; i < 3; i++)
            mid[i] = p1[i] + frac * (p2[i] - p1[i]);
        // The near side goes first, so that a hit there lets the fraction test at the top of the
        // loop drop the far part.
        RecursiveHullCheck(node->children[side], p1f, midf, p1, mid);

        midf = p1f + (p2f - p1f) * frac2;
        for (int i = 0; i < 3; i++)
            p1[i] = p1[i] + frac2 * (p2[i] - p1[i]);
        p1f = midf;
        num = node->children[side ^ 1];
    }
}

}  // namespace

void BoxTrace(TraceResult *tr, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
              const CModel *model, int brushmask) {
    if (!tr)
        return;
    // The stamp comes from the engine's counter because the marks sit on the engine's own brushes
    // and patches.
    tw.checkcount = CM_NewCheckcount();
    cm_traces++;
    std::memset(&tw.trace, 0, sizeof tw.trace);
    tw.trace.fraction = 1.0f;
    if (!CM_NumNodes()) {
        *tr = tw.trace;
        return;
    }

    tw.nodes = CM_Nodes();
    tw.leafs = CM_Leafs();
    tw.contents = brushmask;
    tw.nocurves = NoCurves();
    VectorCopy(start, tw.start);
    VectorCopy(end, tw.end);
    VectorCopy(mins, tw.mins);
    VectorCopy(maxs, tw.maxs);
    for (int i = 0; i < 3; i++) {
        const float a = start[i] + mins[i];
        const float b = start[i] + maxs[i];
        const float c = end[i] + mins[i];
        const float d = end[i] + maxs[i];
        tw.absmins[i] = std::min(std::min(a, b), std::min(c, d));
        tw.absmaxs[i] = std::max(std::max(a, b), std::max(c, d));
    }
    SetCorners(start, end, mins, maxs);

    if (!VectorCompare(start, end)) {
        tw.ispoint = true;
        for (int i = 0; i < 3; i++) {
            if (mins[i] != 0.0f || maxs[i] != 0.0f)
                tw.ispoint = false;
        }
        // The larger reach serves both directions: mins -24 and maxs 32 give 32. That may visit
        // extra nodes but misses none, and the brush tests use the exact corners.
        for (int i = 0; i < 3; i++)
            tw.extents[i] = tw.ispoint ? 0.0f : std::max(maxs[i], -mins[i]);

        if (IsWorld(model))
            RecursiveHullCheck(0, 0.0f, 1.0f, start, end);
        else
            TraceModel<ClipBoxToBrush>(model);

        if (tw.trace.fraction == 1.0f) {
            VectorCopy(end, tw.trace.endpos);
        } else {
            for (int i = 0; i < 3; i++)
                tw.trace.endpos[i] = start[i] + tw.trace.fraction * (end[i] - start[i]);
        }
    } else {
        if (IsWorld(model)) {
            vec3_t c1, c2;
            // One unit of margin brings in leafs that the box merely touches.
            for (int i = 0; i < 3; i++) {
                c1[i] = start[i] + mins[i] - 1.0f;
                c2[i] = start[i] + maxs[i] + 1.0f;
            }
            const int n = CM_BoxLeafnums(c1, c2, position_leafs, MAX_POSITION_LEAFS, nullptr);
            for (int i = 0; i < n; i++) {
                TraceLeaf<TestBoxInBrush>(position_leafs[i]);
                if (tw.trace.allsolid)
                    break;
            }
        } else {
            TraceModel<TestBoxInBrush>(model);
        }
        VectorCopy(start, tw.trace.endpos);
    }
    *tr = tw.trace;
}

}  // namespace cmref
