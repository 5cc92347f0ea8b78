// Seeded trace cases over the loaded map, of the kinds that stress the
// collision model's arithmetic (random sweeps, axial ones, position tests,
// starts inside brushes, sweeps that graze brush faces), and the engine's
// trace compared bit for bit with the reference trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/game_api.h"

namespace replay {

// A unit direction, uniform over the sphere, from a generator with
// Range(lo, hi).
template <typename Rng>
void RandomDir(Rng &rng, vec3_t dir) {
    for (;;) {
        for (int i = 0; i < 3; i++)
            dir[i] = rng.Range(-1.0f, 1.0f);
        const float len2 = DotProduct(dir, dir);
        if (len2 > 0.01f && len2 <= 1.0f) {
            VectorNormalize(dir);
            return;
        }
    }
}

enum Kind { kRandom, kAxial, kZeroLength, kStartSolid, kGrazing, kNumKinds };
const char *KindName(int kind);

// model: -1 the world, -2 the box model of (boxmins, boxmaxs), else an
// inline model.
constexpr int kWorld = -1;
constexpr int kBoxModel = -2;
struct Case {
    vec3_t start, end, mins, maxs;
    vec3_t boxmins, boxmaxs;
    int mask;
    int model;
};

// count cases of a kind from a seed; the map must be loaded.
std::vector<Case> MakeCases(int kind, int count, std::uint64_t seed);

// Runs one case through the engine's trace (reference false) or the
// reference; *brushtests gets the brush tests it counted.
void Run(const Case &c, bool reference, TraceResult *tr, int *brushtests);

// Every field of two results bit for bit; what differs in *why.
bool Same(const TraceResult &a, const TraceResult &b, std::string *why);

// Runs every case both ways: the number that differ (results or brush
// tests), the first of them described in *first.
int CountDifferences(const std::vector<Case> &cases, std::string *first);

}  // namespace replay
