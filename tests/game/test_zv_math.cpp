// Shared maths: exact values the protocol and the game rely on, the
// direction table, box/plane classification against brute force, frames and
// the matrix helpers checked against each other.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

#include "game/zv_math.h"

namespace {

// Comparisons with NaN are false, so a range check has to be written with that in mind to reject
// it. CalcFov and the sphere test are both given this value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A tolerance of 0 asks for equal values, though -0 and +0 still count as equal; where the sign of
// a zero matters it needs its own check.
void ExpectVec3Near(const vec3_t got, float x, float y, float z, float tol) {
    EXPECT_NEAR(got[0], x, tol);
    EXPECT_NEAR(got[1], y, tol);
    EXPECT_NEAR(got[2], z, tol);
}

// Difference of two angles folded into -180..180.
float AngleDiff(float a, float b) {
    // fmod leaves a value strictly between -360 and 360 with the sign of a - b, so one correction
    // is enough. For 359 and 1 the difference 358 becomes -2.
    float d = std::fmod(a - b, 360.0f);
    if (d > 180.0f) {
        d -= 360.0f;
    }
    if (d < -180.0f) {
        d += 360.0f;
    }
    return d;
}

// The length of forward is not checked, so callers must pass a unit vector. Handedness is not
// checked either: a mirrored frame passes.
void ExpectOrthonormal(const vec3_t forward, const vec3_t right, const vec3_t up, float tol) {
    EXPECT_NEAR(VectorLength(right), 1.0f, tol);
    EXPECT_NEAR(VectorLength(up), 1.0f, tol);
    EXPECT_NEAR(DotProduct(right, forward), 0.0f, tol);
    EXPECT_NEAR(DotProduct(up, forward), 0.0f, tol);
    EXPECT_NEAR(DotProduct(right, up), 0.0f, tol);
}

void RandomUnit(std::mt19937 &rng, vec3_t out) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // Very short draws are thrown away, because dividing by a tiny length would blow up their
    // rounding and a zero vector has no direction at all. The points come from a cube, so
    // directions towards its corners are somewhat more frequent.
    do {
        VectorSet(out, u(rng), u(rng), u(rng));
    } while (VectorLength(out) < 0.1f);
    VectorNormalize(out);
}

// ---------------------------------------------------------------------------
// Scalar results with exact or near values

struct ScalarCase {
    // Every row carries a function instead of a value, so the call is made inside the loop and a
    // failure is reported under the text in what.
    const char *what;
    std::function<float()> got;
    float want;
    float tol;  // 0: bit-exact
};

TEST(ZvMath, ScalarValues) {
    // AngleMod cuts to steps of 360 / 65536: -1 degree is -182.04 steps, truncated to -182, and
    // its low 16 bits are 65354, or 359.000244. LerpAngle takes the shorter way and does not
    // reduce the result: from 350 to 10 it heads for 370, so the middle is 360. CalcFov(90, 640,
    // 480) is twice the arctangent of 480 / 640, 73.74 degrees.
    const ScalarCase cases[] = {
        {"AngleMod(-1)", [] { return AngleMod(-1.0f); }, 359.000244140625f, 0.0f},
        {"AngleMod(360)", [] { return AngleMod(360.0f); }, 0.0f, 0.0f},
        {"AngleMod(90)", [] { return AngleMod(90.0f); }, 90.0f, 0.0f},
        {"AngleMod(-360.5)", [] { return AngleMod(-360.5f); }, 359.5001220703125f, 0.0f},
        // Past the range of an int the low 16 bits of the step count still rule.
        {"AngleMod(1e10)", [] { return AngleMod(1e10f); }, 279.99755859375f, 0.0f},
        {"AngleMod(-1e10)", [] { return AngleMod(-1e10f); }, 80.00244140625f, 0.0f},
        {"LerpAngle(350,10,.5)", [] { return LerpAngle(350.0f, 10.0f, 0.5f); }, 360.0f, 0.0f},
        {"LerpAngle(10,350,.5)", [] { return LerpAngle(10.0f, 350.0f, 0.5f); }, 0.0f, 0.0f},
        {"LerpAngle(20,40,.25)", [] { return LerpAngle(20.0f, 40.0f, 0.25f); }, 25.0f, 0.0f},
        {"CalcFov(90,640,480)", [] { return CalcFov(90.0f, 640.0f, 480.0f); }, 73.7398f, 1e-3f},
        {"CalcFov(90,640,640)", [] { return CalcFov(90.0f, 640.0f, 640.0f); }, 90.0f, 1e-3f},
        {"CalcFov(1,640,480)", [] { return CalcFov(1.0f, 640.0f, 480.0f); }, 0.75f, 1e-3f},
        {"CalcFov(179,640,480)", [] { return CalcFov(179.0f, 640.0f, 480.0f); }, 178.6667f, 1e-3f},
        {"RadiusFromBounds", [] {
             // The radius takes the larger magnitude on every axis, 3, 4 and 12, whose length is
             // 13. The upper z of -12 lies below the lower one, which shows that signs and order
             // do not matter here.
             const vec3_t mins = {-3.0f, -1.0f, 0.0f};
             const vec3_t maxs = {1.0f, 4.0f, -12.0f};
             return RadiusFromBounds(mins, maxs);
         }, 13.0f, 0.0f},
        {"Zv_RSqrt(0)", [] { return Zv_RSqrt(0.0f); }, 0.0f, 0.0f},
        {"Zv_RSqrt(4)", [] { return Zv_RSqrt(4.0f); }, 0.5f, 0.5f * 0.00175f},
        {"ColorNormalize over 1", [] {
             // The return value is the largest component before scaling, here 2, not the largest
             // one of the result.
             const vec3_t in = {2.0f, 1.0f, 0.5f};
             vec3_t out;
             return ColorNormalize(in, out);
         }, 2.0f, 0.0f},
        {"ColorNormalize under 1", [] {
             // Below 1 the colour needs no scaling, yet the largest component is still returned.
             const vec3_t in = {0.1f, 0.5f, 0.2f};
             vec3_t out;
             return ColorNormalize(in, out);
         }, 0.5f, 0.0f},
    };
    for (const auto &c : cases) {
        const float got = c.got();
        if (c.tol == 0.0f) {
            EXPECT_EQ(got, c.want) << c.what;
        } else {
            EXPECT_NEAR(got, c.want, c.tol) << c.what;
        }
    }
}

TEST(ZvMathDeathTest, CalcFovRefusesFieldsOutsideOneTo179) {
    // In this style the child process starts the test program afresh and runs only this test, so
    // it does not depend on threads of the parent. Each call must end the child with code 1 and
    // print the given text on stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(static_cast<void>(CalcFov(180.0f, 640.0f, 480.0f)), ::testing::ExitedWithCode(1),
                "Zv_SharedError: Bad fov: 180");
    EXPECT_EXIT(static_cast<void>(CalcFov(0.5f, 640.0f, 480.0f)), ::testing::ExitedWithCode(1),
                "Zv_SharedError: Bad fov: 0.5");
    // NaN is neither below 1 nor above 179, so a check built from those two comparisons alone
    // would let it through. It has to be refused like the others.
    EXPECT_EXIT(static_cast<void>(CalcFov(kNaN, 640.0f, 480.0f)), ::testing::ExitedWithCode(1),
                "Zv_SharedError: Bad fov: nan");
}

TEST(ZvMath, AngleModStaysInRangeInSixteenBitSteps) {
    for (float a = -1000.0f; a <= 1000.0f; a += 0.37f) {
        const float m = AngleMod(a);
        ASSERT_GE(m, 0.0f) << a;
        ASSERT_LT(m, 360.0f) << a;
        // Turning the result back into steps must give a whole number, since only multiples of 360
        // / 65536 may come out.
        const float steps = m * 65536.0f / 360.0f;
        ASSERT_EQ(steps, std::floor(steps)) << a;
        // Truncation loses less than one step. The inputs run far outside 0..360, so the
        // comparison goes through AngleDiff, which folds whole turns away.
        ASSERT_LE(std::fabs(AngleDiff(m, a)), 360.0f / 65536.0f) << a;
    }
}

TEST(ZvMath, Log2CountsHalvings) {
    // The result is the number of halvings, with the remainder dropped, until 1 is reached: 1023
    // takes nine, and INT_MAX thirty. Zero and negative values give 0 and must not loop or fail.
    const struct {
        int value;
        int want;
    } cases[] = {{1024, 10}, {1023, 9}, {2, 1}, {3, 1}, {1, 0}, {0, 0}, {-5, 0}, {INT_MIN, 0}, {INT_MAX, 30}};
    for (const auto &c : cases) {
        EXPECT_EQ(Zv_log2(c.value), c.want) << c.value;
    }
}

TEST(ZvMath, RandAdvancesSeedAndTruncatesTowardZero) {
    // The rows fit seed x 1103515245 + 12345, wrapped to 32 bits, as the new seed. The result is
    // that seed divided by 65536 and cut to its low 15 bits. For seed -1 the new seed is
    // -1103502900, the quotient -16838, and its low 15 bits are 15930.
    const struct {
        std::int32_t seed;
        int want;
        std::int32_t next;
    } cases[] = {
        {1, 16838, 1103527590},
        {-1, 15930, -1103502900},  // truncating division, not a shift (15929)
        {0, 0, 12345},
        {INT32_MIN, 1, -2147471303},
        {INT32_MAX, 15929, 1043980748},
    };
    for (const auto &c : cases) {
        std::int32_t seed = c.seed;
        EXPECT_EQ(Zv_rand(&seed), c.want) << c.seed;
        EXPECT_EQ(seed, c.next) << c.seed;
    }
    // A long chain from one seed checks that results stay in 15 bits while the seed itself runs
    // through both signs.
    std::int32_t seed = 1;
    for (int i = 0; i < 10000; i++) {
        const int r = Zv_rand(&seed);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

TEST(ZvMath, RSqrtWithinOneNewtonStep) {
    // Growing x by a factor covers thirteen powers of ten in about a hundred samples. The
    // tolerance is a share of the exact value, because the error of the approximation is relative.
    for (float x = 1e-6f; x < 1e7f; x *= 1.37f) {
        const float want = 1.0f / std::sqrt(x);
        ASSERT_NEAR(Zv_RSqrt(x), want, want * 0.00176f) << x;
    }
}

TEST(ZvMath, NormalizeKeepsZeroAndReturnsLength) {
    vec3_t v = {3.0f, 4.0f, 0.0f};
    EXPECT_EQ(VectorNormalize(v), 5.0f);
    ExpectVec3Near(v, 0.6f, 0.8f, 0.0f, 1e-7f);

    // A zero vector has no direction, so it must stay zero and report length 0; a plain division
    // would fill it with NaN.
    vec3_t zero = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(VectorNormalize(zero), 0.0f);
    ExpectVec3Near(zero, 0.0f, 0.0f, 0.0f, 0.0f);

    const vec3_t in = {0.0f, -2.0f, 0.0f};
    // The output starts with 7 in every component, so one that the function failed to write would
    // show up, also in the zero case below.
    vec3_t out = {7.0f, 7.0f, 7.0f};
    EXPECT_EQ(VectorNormalize2(in, out), 2.0f);
    ExpectVec3Near(out, 0.0f, -1.0f, 0.0f, 0.0f);
    vec3_t out_zero = {7.0f, 7.0f, 7.0f};
    EXPECT_EQ(VectorNormalize2(vec3_origin, out_zero), 0.0f);
    ExpectVec3Near(out_zero, 0.0f, 0.0f, 0.0f, 0.0f);

    vec3_t fast = {0.0f, 0.0f, 0.0f};
    VectorNormalizeFast(fast);
    ExpectVec3Near(fast, 0.0f, 0.0f, 0.0f, 0.0f);
    // The fast form is held only to 0.002, wide enough for an error of the size that Zv_RSqrt is
    // allowed above.
    VectorSet(fast, 10.0f, -20.0f, 5.0f);
    VectorNormalizeFast(fast);
    EXPECT_NEAR(VectorLength(fast), 1.0f, 0.002f);
}

TEST(ZvMath, ColorNormalizeScalesOnlyAboveOne) {
    const vec3_t bright = {2.0f, 1.0f, 0.5f};
    vec3_t out;
    ColorNormalize(bright, out);
    ExpectVec3Near(out, 1.0f, 0.5f, 0.25f, 0.0f);

    // The largest component is exactly 1 here, the border of the rule, and the colour must come
    // out untouched.
    const vec3_t dim = {0.25f, 1.0f, 0.75f};
    ColorNormalize(dim, out);
    ExpectVec3Near(out, 0.25f, 1.0f, 0.75f, 0.0f);
}

// ---------------------------------------------------------------------------
// Directions

TEST(ZvMath, DirectionTableRoundTrips) {
    // Each entry has to be found again under its own index. This also proves that no two entries
    // are the same, since equal directions would both give one index and one of them would fail.
    for (int i = 0; i < NUMVERTEXNORMALS; i++) {
        EXPECT_NEAR(VectorLength(bytedirs[i]), 1.0f, 2e-6f) << i;
        EXPECT_EQ(DirToByte(bytedirs[i]), i);
        vec3_t longer;
        // The lookup must depend on direction alone, so a vector 37.5 times as long has to find
        // the same entry.
        VectorScale(bytedirs[i], 37.5f, longer);
        EXPECT_EQ(DirToByte(longer), i);
        vec3_t back;
        ByteToDir(i, back);
        EXPECT_TRUE(VectorCompare(back, bytedirs[i])) << i;
    }
}

TEST(ZvMath, DirectionTableHoldsTheAxesWhereTheProtocolPutsThem) {
    // A direction travels as its index, so both ends must agree on the order. Sorting or
    // regenerating the table would keep the round trip above intact and still break these rows.
    const struct {
        int index;
        float x, y, z;
    } cases[] = {
        {0, -0.525731f, 0.0f, 0.850651f},   {5, 0.0f, 0.0f, 1.0f},    {32, 0.0f, 1.0f, 0.0f},
        {52, 1.0f, 0.0f, 0.0f},             {84, 0.0f, 0.0f, -1.0f},  {104, 0.0f, -1.0f, 0.0f},
        {143, -1.0f, 0.0f, 0.0f},           {161, -0.688191f, -0.587785f, -0.425325f},
    };
    for (const auto &c : cases) {
        // With no tolerance, the table's literals must round to the same floats as these six-digit
        // ones.
        ExpectVec3Near(bytedirs[c.index], c.x, c.y, c.z, 0.0f);
    }
}

TEST(ZvMath, DirToByteOfNothingIsZeroAndByteToDirOutOfRangeIsUp) {
    // Index 0 is also a real direction, (-0.525731, 0, 0.850651), so a receiver cannot tell "no
    // direction" from that entry.
    EXPECT_EQ(DirToByte(nullptr), 0);
    EXPECT_EQ(DirToByte(vec3_origin), 0);
    // 162 is the first index past the end of the table, which makes it the border case; the others
    // check that neither negative nor huge values are used to index it.
    for (int b : {-1, 162, 255, INT_MIN, INT_MAX}) {
        vec3_t dir = {7.0f, 7.0f, 7.0f};
        ByteToDir(b, dir);
        ExpectVec3Near(dir, 0.0f, 0.0f, 1.0f, 0.0f);
    }
}

TEST(ZvMath, NormToLatLong) {
    // A full turn counts 255 units, cut toward zero: 90 degrees is 63.75 and gives 63, and -90
    // gives -63, which is 193 as a byte. By that rule straight down would be 127, but the expected
    // latitude is 128, so it does not follow the general formula.
    const struct {
        float x, y, z;
        int lat, lon;
    } cases[] = {
        {0.0f, 0.0f, 1.0f, 0, 0},
        {0.0f, 0.0f, -1.0f, 128, 0},
        {1.0f, 0.0f, 0.0f, 63, 0},     // a quarter turn down from +z
        {-1.0f, 0.0f, 0.0f, 63, 127},
        {0.0f, -1.0f, 0.0f, 63, 193},  // a negative longitude wraps in the byte
    };
    for (const auto &c : cases) {
        const vec3_t n = {c.x, c.y, c.z};
        // The 99s are in none of the expected pairs, so a byte left unwritten fails the test.
        byte ll[2] = {99, 99};
        NormToLatLong(n, ll);
        EXPECT_EQ(ll[0], c.lat) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(ll[1], c.lon) << c.x << " " << c.y << " " << c.z;
    }
}

// ---------------------------------------------------------------------------
// Angles and frames

TEST(ZvMath, VecToAngles) {
    // Pitch is the negated elevation and lies in -360..0: up is -90, and 45 degrees downward is
    // -315 rather than 45. Yaw lies in 0..360, so a heading of -45 degrees is 315. For vertical
    // vectors, where yaw has no meaning, it is 0.
    const struct {
        float x, y, z;
        float pitch, yaw;
    } cases[] = {
        {0.0f, 0.0f, -5.0f, -270.0f, 0.0f},
        {0.0f, 0.0f, 5.0f, -90.0f, 0.0f},
        {1.0f, 1.0f, 0.0f, 0.0f, 45.0f},
        {0.0f, -3.0f, 0.0f, 0.0f, 270.0f},
        {0.0f, 3.0f, 0.0f, 0.0f, 90.0f},
        {-1.0f, 0.0f, 0.0f, 0.0f, 180.0f},
        {1.0f, 0.0f, 1.0f, -45.0f, 0.0f},
        {1.0f, 0.0f, -1.0f, -315.0f, 0.0f},
        {1.0f, -1.0f, 0.0f, 0.0f, 315.0f},
    };
    for (const auto &c : cases) {
        const vec3_t v = {c.x, c.y, c.z};
        vec3_t a = {7.0f, 7.0f, 7.0f};
        VecToAngles(v, a);
        EXPECT_NEAR(a[PITCH], c.pitch, 1e-4f) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(a[YAW], c.yaw, 1e-4f) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(a[ROLL], 0.0f);
    }
    const vec3_t level = {1.0f, 1.0f, 0.0f};
    vec3_t a;
    VecToAngles(level, a);
    // EXPECT_NEAR cannot tell -0 from +0, and negating a zero elevation would give -0, so the sign
    // bit is looked at directly.
    EXPECT_FALSE(std::signbit(a[PITCH])) << "a level pitch is +0";
}

TEST(ZvMath, AngleVectorsAndAxis) {
    // The rows fix the conventions: positive pitch looks down, so 90 turns forward to (0, 0, -1);
    // yaw turns from +x towards +y; at rest, right is -y. Each row turns about one axis only,
    // which shows a wrong sign at once.
    const struct {
        float pitch, yaw, roll;
        float f[3], r[3], u[3];
    } cases[] = {
        {0, 0, 0, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {0, 90, 0, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {90, 0, 0, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}},
        {0, 0, 90, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
    };
    for (const auto &c : cases) {
        const vec3_t angles = {c.pitch, c.yaw, c.roll};
        vec3_t f, r, u;
        AngleVectors(angles, f, r, u);
        ExpectVec3Near(f, c.f[0], c.f[1], c.f[2], 1e-6f);
        ExpectVec3Near(r, c.r[0], c.r[1], c.r[2], 1e-6f);
        ExpectVec3Near(u, c.u[0], c.u[1], c.u[2], 1e-6f);

        // Callers may pass null for vectors they do not want, and the one they ask for must be
        // identical to that of the full call.
        vec3_t only_up;
        AngleVectors(angles, nullptr, nullptr, only_up);
        EXPECT_TRUE(VectorCompare(only_up, u));

        mat3_t axis;
        AnglesToAxis(angles, axis);
        EXPECT_TRUE(VectorCompare(axis[0], f));
        // The second row of an axis is left, not right, so it must be the exact negation of right.
        // Code that mixes the two forms has to flip that vector.
        ExpectVec3Near(axis[1], -r[0], -r[1], -r[2], 0.0f);
        EXPECT_TRUE(VectorCompare(axis[2], u));
    }
}

TEST(ZvMath, MakeNormalVectorsFollowsTheRotatedSeed) {
    // The seed for forward (x, y, z) is (z, -x, y). In these rows it is already perpendicular to
    // forward, so right equals it: (0, 0, 1) gives (1, 0, 0). Up is the cross product of right and
    // forward, here (0, -1, 0).
    const struct {
        float f[3], r[3], u[3];
    } cases[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
        {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}},
    };
    for (const auto &c : cases) {
        vec3_t r, u;
        MakeNormalVectors(c.f, r, u);
        ExpectVec3Near(r, c.r[0], c.r[1], c.r[2], 1e-7f);
        ExpectVec3Near(u, c.u[0], c.u[1], c.u[2], 1e-7f);
    }
}

TEST(ZvMath, MakeNormalVectorsIsOrthonormalEvenWhenTheSeedIsParallel) {
    // The seed (z, -x, y) is -forward exactly on the line of (1, 1, -1).
    const float k = 1.0f / std::sqrt(3.0f);
    // With the seed along forward's line, taking out its forward part leaves nothing to normalize,
    // so another perpendicular is needed. The last two rows lie just beside that line, where
    // something is left but is short and inexact.
    const float parallel[][3] = {
        {k, k, -k},
        {-k, -k, k},
        {k, k + 1e-4f, -k},   // close enough that the leftover is mostly rounding
        {k + 1e-3f, k, -k},
    };
    for (const auto &p : parallel) {
        vec3_t f = {p[0], p[1], p[2]};
        // The nudged rows are no longer of unit length, and the frame test relies on a unit
        // forward.
        VectorNormalize(f);
        vec3_t r, u;
        MakeNormalVectors(f, r, u);
        ExpectOrthonormal(f, r, u, 1e-6f);
    }

    // Elsewhere the rounding grows as the seed nears forward's line, up to
    // where the perpendicular takes over.
    std::mt19937 rng(1234);
    // A fixed seed makes the draws the same from run to run, so a failure can be repeated. The
    // tolerance is four times that of the rows above, which covers the band just before the
    // fallback starts.
    for (int i = 0; i < 2000; i++) {
        vec3_t f;
        RandomUnit(rng, f);
        vec3_t r, u;
        MakeNormalVectors(f, r, u);
        ExpectOrthonormal(f, r, u, 4e-6f);
    }
}

// Rodrigues' formula in double, as the reference rotation.
void ReferenceRotate(const vec3_t axis, const vec3_t p, double degrees, double out[3]) {
    const double a = degrees * 3.141592653589793 / 180.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double k[3] = {axis[0], axis[1], axis[2]};
    const double v[3] = {p[0], p[1], p[2]};
    const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
    const double kxv[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
    for (int i = 0; i < 3; i++) {
        // The axis must have unit length. For a quarter turn of (1, 0, 0) about z the cosine is 0
        // and the cross product is (0, 1, 0), which is the result. Working in double keeps the
        // reference's own error far below the float tolerances it is used with.
        out[i] = v[i] * c + kxv[i] * s + k[i] * kv * (1.0 - c);
    }
}

TEST(ZvMath, RotatePointAroundVectorIsRightHanded) {
    const vec3_t z = {0.0f, 0.0f, 1.0f};
    const vec3_t x = {1.0f, 0.0f, 0.0f};
    vec3_t out;
    // A positive angle about +z takes +x to +y, and one about +x takes +y to +z. Together the two
    // checks rule out a left-handed rotation.
    RotatePointAroundVector(out, z, x, 90.0f);
    ExpectVec3Near(out, 0.0f, 1.0f, 0.0f, 1e-6f);

    const vec3_t y = {0.0f, 1.0f, 0.0f};
    RotatePointAroundVector(out, x, y, 90.0f);
    ExpectVec3Near(out, 0.0f, 0.0f, 1.0f, 1e-6f);

    // Along the axis where the frame's seed degenerates.
    const float k = 1.0f / std::sqrt(3.0f);
    const vec3_t diag = {k, k, -k};
    const vec3_t p = {1.0f, 2.0f, 3.0f};
    // The axis is parallel to the seed of MakeNormalVectors, so a rotation that builds its frame
    // from that seed would fall apart here without the fallback.
    RotatePointAroundVector(out, diag, p, 120.0f);
    double want[3];
    ReferenceRotate(diag, p, 120.0, want);
    ExpectVec3Near(out, static_cast<float>(want[0]), static_cast<float>(want[1]), static_cast<float>(want[2]), 2e-5f);

    std::mt19937 rng(99);
    std::uniform_real_distribution<float> deg(-360.0f, 360.0f);
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
    // Coordinates go up to 10, and the rounding grows with the size of the point, hence the wider
    // tolerance of 1e-4. Angles of both signs and up to a full turn are drawn.
    for (int i = 0; i < 500; i++) {
        vec3_t axis;
        RandomUnit(rng, axis);
        const vec3_t point = {coord(rng), coord(rng), coord(rng)};
        const float d = deg(rng);
        RotatePointAroundVector(out, axis, point, d);
        ReferenceRotate(axis, point, d, want);
        ExpectVec3Near(out, static_cast<float>(want[0]), static_cast<float>(want[1]), static_cast<float>(want[2]),
                       1e-4f);
    }
}

TEST(ZvMath, PerpendicularAndProjection) {
    vec3_t out;
    const vec3_t z = {0.0f, 0.0f, 1.0f};
    PerpendicularVector(out, z);
    ExpectVec3Near(out, 1.0f, 0.0f, 0.0f, 0.0f);  // first of the tied axes
    const vec3_t x = {1.0f, 0.0f, 0.0f};
    // For the x axis, y and z tie for the smallest component, and again the first of them, y, is
    // taken.
    PerpendicularVector(out, x);
    ExpectVec3Near(out, 0.0f, 1.0f, 0.0f, 0.0f);

    std::mt19937 rng(7);
    for (int i = 0; i < 500; i++) {
        vec3_t v;
        RandomUnit(rng, v);
        // For general vectors the test does not say which perpendicular comes out, only that it
        // has unit length and stands at a right angle.
        PerpendicularVector(out, v);
        EXPECT_NEAR(VectorLength(out), 1.0f, 1e-6f);
        EXPECT_NEAR(DotProduct(out, v), 0.0f, 1e-6f);
    }

    const vec3_t n = {0.0f, 0.6f, 0.8f};
    const vec3_t p = {1.0f, 2.0f, 3.0f};
    // The normal has unit length (0.36 + 0.64 = 1), as the formula below needs. The result lies in
    // the plane through the origin, as its zero dot product confirms.
    ProjectPointOnPlane(out, p, n);
    // p - (p . n) n with p . n = 3.6
    ExpectVec3Near(out, 1.0f, 2.0f - 3.6f * 0.6f, 3.0f - 3.6f * 0.8f, 1e-6f);
    EXPECT_NEAR(DotProduct(out, n), 0.0f, 1e-6f);
}

TEST(ZvMath, ConcatTransformsAppliesBThenA) {
    // a: quarter turn about z, then move by (1, 2, 3); b: move by (1, 0, 0).
    const float a[3][4] = {{0, -1, 0, 1}, {1, 0, 0, 2}, {0, 0, 1, 3}};
    const float b[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    float out[3][4];
    ConcatTransforms(a, b, out);
    // The move of b, (1, 0, 0), is first turned by a into (0, 1, 0) and then shifted by (1, 2, 3),
    // which gives (1, 3, 3). The other order would give (2, 2, 3), so the last column tells the
    // two apart.
    const float want[3][4] = {{0, -1, 0, 1}, {1, 0, 0, 3}, {0, 0, 1, 3}};
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_EQ(out[r][c], want[r][c]) << r << "," << c;
        }
    }
}

// ---------------------------------------------------------------------------
// Planes and bounds

TEST(ZvMath, CategorizeAndTypePlanes) {
    // signbits sets bit 0, 1 or 2 for a negative x, y or z, so (0.6, -0.8, 0) gives 2 and three
    // negatives give 7. type is 0 to 2 only when a component is exactly 1, and 3 otherwise;
    // PlaneTypeForNormal also accepts larger values, as the row with 1.5 shows.
    const struct {
        float x, y, z;
        int type, signbits, type_for_normal;
    } cases[] = {
        {0, 0, -1, 3, 4, 3},  // a negative axis is not axial
        {1, 0, 0, 0, 0, 0},
        {0, 1, 0, 1, 0, 1},
        {0, 0, 1, 2, 0, 2},
        {-1, 0, 0, 3, 1, 3},
        {0.6f, -0.8f, 0, 3, 2, 3},
        {-0.6f, -0.48f, -0.64f, 3, 7, 3},
        {1, 1, 0, 1, 0, 0},  // the last exact 1 sets type; the first >= 1 the other
        {1.5f, 0, 0, 3, 0, 0},
    };
    for (const auto &c : cases) {
        // The plane starts with a type of -7 and signbits of 99, which are not valid answers, so
        // both must be written by CategorizePlane.
        Plane p = {{c.x, c.y, c.z}, 0.0f, -7, 99};
        CategorizePlane(&p);
        EXPECT_EQ(p.type, c.type) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(p.signbits, c.signbits) << c.x << " " << c.y << " " << c.z;
        EXPECT_EQ(SignbitsForPlane(&p), c.signbits);
        EXPECT_EQ(PlaneTypeForNormal(p.normal), c.type_for_normal) << c.x << " " << c.y << " " << c.z;
    }
}

TEST(ZvMath, PlaneFromPointsLeavesTypeAlone) {
    // The normal is the cross product of the third point minus the first with the second minus the
    // first: (1, 0, 0) x (0, 1, 0) = (0, 0, 1). Swapping the last two points would turn the plane
    // over.
    const vec3_t pts[3] = {{0, 0, 5}, {0, 1, 5}, {1, 0, 5}};
    Plane p = {{9, 9, 9}, 9.0f, -7, 99};
    PlaneFromPoints(pts, &p);
    ExpectVec3Near(p.normal, 0.0f, 0.0f, 1.0f, 0.0f);
    EXPECT_EQ(p.dist, 5.0f);
    // Only normal and dist are filled in. Whoever needs type and signbits, as BoxOnPlaneSide does,
    // must call CategorizePlane afterwards.
    EXPECT_EQ(p.type, -7);
    EXPECT_EQ(p.signbits, 99);

    // Three points on one line span no plane. The normal then comes out as zero instead of NaN, so
    // callers can recognise the case by its length.
    const vec3_t line[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    PlaneFromPoints(line, &p);
    ExpectVec3Near(p.normal, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(p.dist, 0.0f);
}

TEST(ZvMath, CompareAndSnapPlanes) {
    const vec3_t n = {0.0f, 0.6f, 0.8f};
    // Each component differs from n by 0.000009, just within the limit of 0.00001 for normals,
    // while off differs by 0.00002 in y. For distances the limit is 0.01, so 0.009 passes and
    // 0.011 does not.
    const vec3_t close = {0.000009f, 0.600009f, 0.799991f};
    const vec3_t off = {0.0f, 0.60002f, 0.8f};
    EXPECT_EQ(ComparePlanes(n, 10.0f, close, 10.009f), 1);
    EXPECT_EQ(ComparePlanes(n, 10.0f, close, 10.011f), 0);
    EXPECT_EQ(ComparePlanes(n, 10.0f, off, 10.0f), 0);

    // A component within 0.00001 of 1 or -1 pulls the whole vector onto that axis and clears the
    // others, even the 0.001 of the first row. At 0.99998 the gap is 0.00002 and nothing changes.
    const struct {
        float in[3];
        float out[3];
    } snaps[] = {
        {{0.999995f, 0.001f, 0.0f}, {1, 0, 0}},
        {{0.001f, -0.999999f, 0.0f}, {0, -1, 0}},
        {{0.0f, 0.0f, -0.999995f}, {0, 0, -1}},
        {{0.6f, 0.8f, 0.0f}, {0.6f, 0.8f, 0.0f}},
        {{0.99998f, 0.0f, 0.0f}, {0.99998f, 0.0f, 0.0f}},
    };
    for (const auto &s : snaps) {
        vec3_t v = {s.in[0], s.in[1], s.in[2]};
        SnapVector(v);
        ExpectVec3Near(v, s.out[0], s.out[1], s.out[2], 0.0f);
    }

    // A distance moves to the nearest whole number when it is less than 0.01 away, as 63.995 and
    // -2.005 are; 3.02 is too far and stays as it is.
    const struct {
        float in, out;
    } dists[] = {{63.995f, 64.0f}, {-2.005f, -2.0f}, {10.5f, 10.5f}, {3.02f, 3.02f}, {-7.0f, -7.0f}};
    for (const auto &d : dists) {
        vec3_t v = {0.0f, 0.0f, 1.0f};
        float dist = d.in;
        SnapPlane(v, &dist);
        EXPECT_EQ(dist, d.out) << d.in;
    }
}

// Classifies a box by looking at all eight corners, with the same tie rules:
// axial planes count a plane on mins as in front and on maxs as behind;
// other planes are in front when some corner is on or past the plane and
// behind when some corner is strictly behind it.
int BruteBoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const Plane &p) {
    // Starting from the infinities lets the first corner set both ends of the range. The three low
    // bits of c choose between mins and maxs on x, y and z, so the eight values reach all corners.
    float lo = std::numeric_limits<float>::infinity();
    float hi = -lo;
    for (int c = 0; c < 8; c++) {
        const vec3_t corner = {(c & 1) ? maxs[0] : mins[0], (c & 2) ? maxs[1] : mins[1], (c & 4) ? maxs[2] : mins[2]};
        const float d = p.type < 3 ? corner[p.type] : DotProduct(p.normal, corner);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    if (p.type < 3) {
        // This test comes first, so a flat box lying in the plane, where lo, hi and dist are
        // equal, counts as in front.
        if (p.dist <= lo) {
            return 1;
        }
        return p.dist >= hi ? 2 : 3;
    }
    // Because lo is never above hi, at least one of the two bits is set and 0 cannot come out.
    // With lo 5, hi 9 and dist 9, this gives 3, while the axial branch gives 2 for the same
    // numbers; callers must not expect one tie rule for both kinds.
    return (hi >= p.dist ? 1 : 0) | (lo < p.dist ? 2 : 0);
}

TEST(ZvMath, BoxOnPlaneSideMatchesBruteForce) {
    std::mt19937 rng(20240601);
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    std::uniform_real_distribution<float> size(0.0f, 60.0f);
    // One draw from 0 to 9 serves as a choice in tenths. For the plane that makes three tenths
    // positive axes, two tenths negative x or y axes, two tenths normals without a y component and
    // three tenths general ones.
    std::uniform_int_distribution<int> pick(0, 9);
    int sides_seen[4] = {};
    for (int iter = 0; iter < 50000; iter++) {
        vec3_t mins, maxs;
        for (int i = 0; i < 3; i++) {
            // Whole numbers now and then, so planes land exactly on faces.
            mins[i] = pick(rng) < 3 ? std::round(coord(rng)) : coord(rng);
            // One box side in ten has no extent, which brings in flat boxes where mins and maxs
            // tie with each other.
            maxs[i] = mins[i] + (pick(rng) == 0 ? 0.0f : (pick(rng) < 3 ? std::round(size(rng)) : size(rng)));
        }

        Plane p{};
        const int kind = pick(rng);
        if (kind < 3) {
            p.normal[kind] = 1.0f;  // positive axis
        } else if (kind < 5) {
            p.normal[kind - 3] = -1.0f;  // negative axis, handled as non-axial
        } else if (kind < 7) {
            // A normal with a zero component.
            p.normal[0] = coord(rng);
            p.normal[2] = coord(rng);
            // Both drawn components could be zero, and a plane without a normal would make the
            // comparison meaningless.
            if (VectorNormalize(p.normal) == 0.0f) {
                p.normal[0] = 1.0f;
            }
        } else {
            RandomUnit(rng, p.normal);
        }
        // Both the function under test and the reference pick their branch by type, so it has to
        // be set before either is called.
        CategorizePlane(&p);

        const int where = pick(rng);
        if (where < 2) {
            // On a corner: a tie on an axial face or on the extreme dot product.
            const vec3_t &src = where == 0 ? mins : maxs;
            vec3_t corner;
            VectorCopy(src, corner);
            if (p.type < 3) {
                p.dist = corner[p.type];
            } else {
                for (int i = 0; i < 3; i++) {
                    // For a sloping plane the extreme corner depends on the signs of the normal.
                    // With where 0 each axis takes the side that raises the dot product, maxs for
                    // a positive component and mins for a negative one; with where 1 it takes the
                    // side that lowers it. The plane then just touches the box.
                    const bool neg = p.normal[i] < 0.0f;
                    corner[i] = (where == 0) != neg ? maxs[i] : mins[i];
                }
                p.dist = DotProduct(p.normal, corner);
            }
        } else {
            // The range grows to -150..150, wider than that of the box corners' start, so planes
            // that miss the box on either side turn up often enough.
            p.dist = coord(rng) * 1.5f;
        }

        const int got = BoxOnPlaneSide(mins, maxs, &p);
        const int want = BruteBoxOnPlaneSide(mins, maxs, p);
        ASSERT_EQ(got, want) << "iteration " << iter << " type " << p.type << " dist " << p.dist;
        // A 0 would mean that the box is on neither side, and code that tests the two bits would
        // skip it altogether.
        ASSERT_NE(got, 0);
        sides_seen[got]++;
    }
    // The generator reaches every answer often.
    EXPECT_GT(sides_seen[1], 1000);
    EXPECT_GT(sides_seen[2], 1000);
    EXPECT_GT(sides_seen[3], 1000);
}

TEST(ZvMath, BoxOnPlaneSideAxialTies) {
    const vec3_t mins = {-16.0f, -16.0f, -24.0f};
    const vec3_t maxs = {16.0f, 16.0f, 32.0f};
    // A plane at -24 touches the bottom of the box, which is then wholly in front; at 32 it
    // touches the top and the box is behind. Planes well beyond the box on either side give the
    // same two answers.
    const struct {
        float dist;
        int want;
    } cases[] = {{-24.0f, 1}, {32.0f, 2}, {0.0f, 3}, {-100.0f, 1}, {100.0f, 2}};
    for (const auto &c : cases) {
        Plane p = {{0.0f, 0.0f, 1.0f}, c.dist, 0, 0};
        CategorizePlane(&p);
        EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &p), c.want) << c.dist;
    }
    // A flat box lying in the plane is in front of it.
    const vec3_t flat_min = {0, 0, 5};
    const vec3_t flat_max = {4, 4, 5};
    // The type is given as 2 right away, so CategorizePlane is not needed. The plane ties with
    // bottom and top at once, and the bottom wins.
    Plane p = {{0.0f, 0.0f, 1.0f}, 5.0f, 2, 0};
    EXPECT_EQ(BoxOnPlaneSide(flat_min, flat_max, &p), 1);
}

TEST(ZvMath, Bounds) {
    vec3_t mins, maxs;
    // The cleared box is inside out, so the first point added replaces both ends. That works only
    // for coordinates within 99999 of zero.
    ClearBounds(mins, maxs);
    ExpectVec3Near(mins, 99999.0f, 99999.0f, 99999.0f, 0.0f);
    ExpectVec3Near(maxs, -99999.0f, -99999.0f, -99999.0f, 0.0f);
    const vec3_t p1 = {1.0f, -2.0f, 3.0f};
    AddPointToBounds(p1, mins, maxs);
    ExpectVec3Near(mins, 1.0f, -2.0f, 3.0f, 0.0f);
    ExpectVec3Near(maxs, 1.0f, -2.0f, 3.0f, 0.0f);
    // This point lowers only x in mins and raises y and z in maxs, so each component has to be
    // treated on its own.
    const vec3_t p2 = {-5.0f, 0.0f, 10.0f};
    AddPointToBounds(p2, mins, maxs);
    ExpectVec3Near(mins, -5.0f, -2.0f, 3.0f, 0.0f);
    ExpectVec3Near(maxs, 1.0f, 0.0f, 10.0f, 0.0f);

    const vec3_t amin = {0, 0, 0};
    const vec3_t amax = {10, 10, 10};
    const struct {
        float mins[3], maxs[3];
        bool want;
    } boxes[] = {
        {{10, 0, 0}, {20, 10, 10}, true},  // touching faces intersect
        {{10.01f, 0, 0}, {20, 10, 10}, false},
        {{-5, -5, -5}, {-0.01f, 20, 20}, false},
        {{2, 2, 2}, {3, 3, 3}, true},
        {{-50, -50, 10}, {50, 50, 60}, true},
    };
    for (const auto &b : boxes) {
        // Both orders are tried, since swapping the boxes must not change the answer. The
        // comparison includes equality: a shared face at 10 intersects, while a start at 10.01
        // does not.
        EXPECT_EQ(BoundsIntersect(amin, amax, b.mins, b.maxs), b.want);
        EXPECT_EQ(BoundsIntersect(b.mins, b.maxs, amin, amax), b.want);
    }

    // Touching counts here as well: a centre at x 12 with radius 2 just reaches the face at 10,
    // and 1.9 falls short. A NaN radius must give false even though the centre lies inside the
    // box.
    const struct {
        float c[3];
        float r;
        bool want;
    } spheres[] = {
        {{5, 5, 5}, 1, true},
        {{12, 5, 5}, 2, true},  // touching
        {{12, 5, 5}, 1.9f, false},
        {{-3, 5, 5}, 3, true},
        {{-3, 5, 5}, 2.9f, false},
        {{5, 5, 5}, kNaN, false},
    };
    for (const auto &s : spheres) {
        EXPECT_EQ(BoundsAndSphereIntersect(amin, amax, s.c, s.r), s.want) << s.c[0] << " r " << s.r;
    }
}

// ---------------------------------------------------------------------------
// Matrices

void ExpectMatrix4Near(const mat4_t got, const mat4_t want, float tol) {
    // The sixteen elements are compared in storage order, so a reported index counts down the
    // columns: element 4 is the top of the second column.
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
    }
}

void ExpectMatrixNear(const mat3_t got, const mat3_t want, float tol) {
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(got[r][c], want[r][c], tol) << "row " << r << " col " << c;
        }
    }
}

TEST(ZvMatrix, RotateAndTranslateComposeAsOpenGL) {
    mat4_t m;
    Matrix4_Identity(m);
    Matrix4_Rotate(m, 90.0f, 0.0f, 0.0f, 1.0f);
    // Storage is by columns, so m[1] is row 1 of column 0 and holds the sine, while m[4] holds its
    // negative. A matrix stored by rows would have the two signs the other way round.
    EXPECT_NEAR(m[1], 1.0f, 1e-7f);
    EXPECT_NEAR(m[4], -1.0f, 1e-7f);
    EXPECT_NEAR(m[0], 0.0f, 1e-7f);
    EXPECT_NEAR(m[5], 0.0f, 1e-7f);
    EXPECT_NEAR(m[10], 1.0f, 1e-7f);
    EXPECT_EQ(m[15], 1.0f);

    const vec3_t x = {1.0f, 0.0f, 0.0f};
    vec3_t out;
    Matrix4_TransformPoint(m, x, out);
    ExpectVec3Near(out, 0.0f, 1.0f, 0.0f, 1e-7f);
    // Without a translation, points and directions are treated alike, so both functions must agree
    // on this matrix.
    Matrix4_Multiply_Vector3(m, x, out);
    ExpectVec3Near(out, 0.0f, 1.0f, 0.0f, 1e-7f);

    Matrix4_Identity(m);
    Matrix4_Translate(m, 1.0f, 2.0f, 3.0f);
    EXPECT_EQ(m[12], 1.0f);
    EXPECT_EQ(m[13], 2.0f);
    EXPECT_EQ(m[14], 3.0f);
    EXPECT_EQ(m[15], 1.0f);
    const vec3_t p = {5.0f, 6.0f, 7.0f};
    Matrix4_TransformPoint(m, p, out);
    ExpectVec3Near(out, 6.0f, 8.0f, 10.0f, 0.0f);
    Matrix4_Multiply_Vector3(m, p, out);  // directions ignore the translation
    ExpectVec3Near(out, 5.0f, 6.0f, 7.0f, 0.0f);

    // Translate then rotate: the rotation applies to the point first.
    Matrix4_Rotate(m, 90.0f, 0.0f, 0.0f, 1.0f);
    // Each call multiplies on the right of what is already there, so the last one acts on the
    // point first: (1, 0, 0) turns into (0, 1, 0) and then moves by (1, 2, 3) to (1, 3, 3).
    Matrix4_TransformPoint(m, x, out);
    ExpectVec3Near(out, 1.0f, 3.0f, 3.0f, 1e-6f);

    // Rotate then translate: the translation is turned by the rotation.
    Matrix4_Identity(m);
    Matrix4_Rotate(m, 90.0f, 0.0f, 0.0f, 1.0f);
    Matrix4_Translate(m, 1.0f, 0.0f, 0.0f);
    // The origin is first moved to (1, 0, 0) and then turned to (0, 1, 0), which proves that the
    // same two calls in the other order give another matrix.
    Matrix4_TransformPoint(m, vec3_origin, out);
    ExpectVec3Near(out, 0.0f, 1.0f, 0.0f, 1e-6f);
}

TEST(ZvMatrix, VectorProductsAgree) {
    mat4_t m;
    Matrix4_Identity(m);
    Matrix4_Translate(m, 1.0f, 2.0f, 0.0f);
    Matrix4_Rotate(m, 90.0f, 0.0f, 0.0f, 1.0f);
    Matrix4_Scale(m, 2.0f, 3.0f, 4.0f);

    const vec_t v2[2] = {1.0f, 1.0f};
    vec_t o2[2];
    // In numbers: (1, 1) is scaled to (2, 3), turned to (-3, 2) and moved to (-2, 4). So the
    // two-component product does apply the translation, unlike the one for three components.
    Matrix4_Multiply_Vector2(m, v2, o2);
    // scale (2, 3), turn a quarter, move by (1, 2)
    EXPECT_NEAR(o2[0], -2.0f, 1e-6f);
    EXPECT_NEAR(o2[1], 4.0f, 1e-6f);

    const vec3_t p = {0.5f, -1.5f, 2.0f};
    vec3_t point, dir;
    Matrix4_TransformPoint(m, p, point);
    Matrix4_Multiply_Vector3(m, p, dir);
    // The fourth component decides about the translation: with 1 the vector behaves as a point,
    // with 0 as a direction. Both ways must agree with the functions made for each case.
    const vec4_t p1 = {p[0], p[1], p[2], 1.0f};
    const vec4_t p0 = {p[0], p[1], p[2], 0.0f};
    vec4_t o4;
    Matrix4_Multiply_Vector4(m, p1, o4);
    ExpectVec3Near(o4, point[0], point[1], point[2], 1e-6f);
    EXPECT_EQ(o4[3], 1.0f);
    Matrix4_Multiply_Vector4(m, p0, o4);
    ExpectVec3Near(o4, dir[0], dir[1], dir[2], 1e-6f);
    EXPECT_EQ(o4[3], 0.0f);

    // The 3x3 matrix stores its elements in another arrangement from the 4x4, so the check is made
    // on the transformed vector and not element by element.
    mat3_t m3;
    Matrix4_Matrix3(m, m3);
    vec3_t dir3;
    Matrix_TransformVector(m3, p, dir3);
    ExpectVec3Near(dir3, dir[0], dir[1], dir[2], 1e-6f);

    // Output over the input.
    vec3_t in_place = {p[0], p[1], p[2]};
    // The function has to read all of its input before it writes; otherwise y and z would be
    // computed from an x already replaced. Hence no tolerance.
    Matrix4_TransformPoint(m, in_place, in_place);
    ExpectVec3Near(in_place, point[0], point[1], point[2], 0.0f);
}

TEST(ZvMatrix, ProductsAndTranspose) {
    mat4_t a, b;
    // Small whole numbers keep every sum exact in float, which allows comparison without a
    // tolerance.
    for (int i = 0; i < 16; i++) {
        a[i] = static_cast<float>(i + 1);
        b[i] = static_cast<float>((i * 7) % 5 - 2);
    }
    mat4_t out;
    Matrix4_Multiply(a, b, out);
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++) {
                // Row r of the left matrix steps by 4 through the array while column c of the
                // right one is contiguous, as storage by columns demands.
                sum += a[r + 4 * k] * b[k + 4 * c];
            }
            EXPECT_EQ(out[r + 4 * c], sum);
        }
    }
    mat4_t alias;
    Matrix4_Copy(a, alias);
    // The output is also the left factor. Writing straight into it would spoil elements still
    // needed for later sums.
    Matrix4_Multiply(alias, b, alias);
    EXPECT_EQ(Matrix4_Compare(alias, out), 1);
    alias[7] += 1.0f;
    EXPECT_EQ(Matrix4_Compare(alias, out), 0);

    mat4_t t, tt;
    Matrix4_Transpose(a, t);
    // Element r + 4 x c comes from c + 4 x r: index 14 is row 2, column 3, so it takes row 3,
    // column 2, which is index 11.
    EXPECT_EQ(t[1], a[4]);
    EXPECT_EQ(t[14], a[11]);
    Matrix4_Transpose(t, tt);
    EXPECT_EQ(Matrix4_Compare(tt, a), 1);

    // On affine matrices the affine product is the full product.
    mat4_t r1, r2, full, affine;
    Matrix4_Identity(r1);
    Matrix4_Translate(r1, 3.0f, -1.0f, 2.0f);
    Matrix4_Rotate(r1, 30.0f, 0.6f, 0.0f, 0.8f);
    Matrix4_Identity(r2);
    Matrix4_Rotate(r2, -75.0f, 0.0f, 1.0f, 0.0f);
    Matrix4_Translate(r2, 0.5f, 4.0f, -3.0f);
    // Both factors only rotate and translate, so their last rows are (0, 0, 0, 1). The affine
    // product is compared just for such matrices and should not be used for projections.
    Matrix4_Multiply(r1, r2, full);
    Matrix4_MultiplyAffine(r1, r2, affine);
    ExpectMatrix4Near(affine, full, 1e-6f);
}

TEST(ZvMatrix, Submatrix) {
    mat4_t m;
    for (int i = 0; i < 16; i++) {
        m[i] = static_cast<float>(i);
    }
    mat3_t s;
    // Since m[i] equals i, the result shows directly what was left out. The first index drops a
    // run of four elements, the second one position inside each run: for 1 and 2 these are 4 to 7
    // and then 2, 10 and 14.
    Matrix4_Submatrix(m, s, 0, 0);
    const mat3_t want00 = {{5, 6, 7}, {9, 10, 11}, {13, 14, 15}};
    ExpectMatrixNear(s, want00, 0.0f);
    Matrix4_Submatrix(m, s, 1, 2);
    const mat3_t want12 = {{0, 1, 3}, {8, 9, 11}, {12, 13, 15}};
    ExpectMatrixNear(s, want12, 0.0f);
}

TEST(ZvMatrix, DeterminantAndInverse) {
    mat4_t d = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5};
    EXPECT_EQ(Matrix4_Determinant(d), 120.0f);
    // Exchanging two columns of the identity turns the sign, so the determinant must not come out
    // as a magnitude.
    mat4_t swapped = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(Matrix4_Determinant(swapped), -1.0f);

    mat4_t ident, out;
    Matrix4_Identity(ident);
    Matrix4_Invert(ident, out);
    EXPECT_EQ(Matrix4_Compare(out, ident), 1);

    // The determinant is only 0.0004, which counts as singular. The result is then the identity,
    // with no error reported, so a caller that must know has to check the determinant itself.
    mat4_t nearly_singular = {0.0004f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix4_Invert(nearly_singular, out);
    EXPECT_EQ(Matrix4_Compare(out, ident), 1);

    mat4_t m, inv, prod;
    Matrix4_Identity(m);
    Matrix4_Translate(m, 10.0f, -4.0f, 7.0f);
    Matrix4_Rotate(m, 37.0f, 0.0f, 0.6f, 0.8f);
    Matrix4_Scale(m, 2.0f, 0.5f, 3.0f);
    Matrix4_Invert(m, inv);
    // Both orders are multiplied out, because a wrong inverse could pass as a left or right factor
    // alone within a mixed-up storage order.
    Matrix4_Multiply(inv, m, prod);
    ExpectMatrix4Near(prod, ident, 1e-5f);
    Matrix4_Multiply(m, inv, prod);
    ExpectMatrix4Near(prod, ident, 1e-5f);
    // Inverting onto the input must give exactly the same elements as into a separate matrix, so
    // nothing may be read after it has been overwritten.
    Matrix4_Invert(m, m);  // in place
    ExpectMatrix4Near(m, inv, 0.0f);

    mat3_t i3, o3;
    Matrix_Identity(i3);
    EXPECT_EQ(Matrix_Compare(i3, axis_identity), 1);
    Matrix_Invert(i3, o3);
    EXPECT_EQ(Matrix_Compare(o3, i3), 1);
    // The 3x3 version keeps the same rule: a determinant of 0.0004 yields the identity.
    const mat3_t singular3 = {{0.0004f, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Matrix_Invert(singular3, o3);
    EXPECT_EQ(Matrix_Compare(o3, i3), 1);

    const mat3_t a3 = {{2, -1, 0}, {1, 3, 2}, {0, 1, 4}};
    // Expanded along the first row: 2 x (3 x 4 - 2 x 1) + 1 x (1 x 4 - 2 x 0) = 24. The whole
    // numbers are exact in float.
    EXPECT_EQ(Matrix_Determinant(a3), 2.0f * (12 - 2) + 1.0f * (4 - 0));
    Matrix_Invert(a3, o3);
    mat3_t p3;
    Matrix_Multiply(o3, a3, p3);
    ExpectMatrixNear(p3, i3, 1e-6f);
    Matrix_Multiply(a3, o3, p3);
    ExpectMatrixNear(p3, i3, 1e-6f);

    mat3_t t3;
    Matrix_Transpose(a3, t3);
    EXPECT_EQ(t3[0][1], a3[1][0]);
    EXPECT_EQ(t3[2][1], a3[1][2]);
}

TEST(ZvMatrix, RotateOfThreeHoldsTheFourByFourValuesRowByRow) {
    mat4_t m4;
    Matrix4_Identity(m4);
    // The axis has unit length, 0.2304 + 0.36 + 0.4096 = 1, and no zero component, so every
    // element of the rotation takes part in the comparison.
    Matrix4_Rotate(m4, 50.0f, 0.48f, 0.6f, 0.64f);
    mat3_t m3;
    Matrix_Identity(m3);
    Matrix_Rotate(m3, 50.0f, 0.48f, 0.6f, 0.64f);
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            // The index is 4 x r + c, so row r here holds what is column r in the 4x4 matrix.
            // Copying between the two forms by row and column would therefore turn the rotation
            // round.
            EXPECT_NEAR(m3[r][c], m4[3 * r + c + r], 1e-7f) << r << "," << c;
        }
    }

    // Composition: two 45 degree turns make a 90 degree one.
    mat3_t q;
    Matrix_Identity(q);
    Matrix_Rotate(q, 45.0f, 0.0f, 0.0f, 1.0f);
    Matrix_Rotate(q, 45.0f, 0.0f, 0.0f, 1.0f);
    mat3_t r90;
    Matrix_Identity(r90);
    Matrix_Rotate(r90, 90.0f, 0.0f, 0.0f, 1.0f);
    ExpectMatrixNear(q, r90, 1e-6f);
    // The sine stands at [0][1] and its negative at [1][0], the arrangement that the index above
    // implies.
    EXPECT_NEAR(r90[0][1], 1.0f, 1e-7f);
    EXPECT_NEAR(r90[1][0], -1.0f, 1e-7f);
}

TEST(ZvMatrix, EulerAnglesOfAxis) {
    mat3_t axis;
    vec3_t angles;
    const vec3_t yaw90 = {0.0f, 90.0f, 0.0f};
    AnglesToAxis(yaw90, axis);
    Matrix_EulerAngles(axis, angles);
    // The tolerance of 0.006 is just above one step of AngleMod, 360 / 65536 = 0.0055.
    ExpectVec3Near(angles, 0.0f, 90.0f, 0.0f, 0.006f);

    const vec3_t down = {90.0f, 0.0f, 0.0f};
    AnglesToAxis(down, axis);
    Matrix_EulerAngles(axis, angles);
    // Looking straight down, yaw and roll turn about the same line. Roll is therefore fixed at 0,
    // and yaw is not checked.
    EXPECT_EQ(angles[PITCH], 90.0f);
    EXPECT_EQ(angles[ROLL], 0.0f);

    const vec3_t up = {-90.0f, 0.0f, 0.0f};
    AnglesToAxis(up, axis);
    Matrix_EulerAngles(axis, angles);
    // Results are reduced to 0..360, so a pitch of -90 comes back as 270; callers that need a
    // signed pitch must fold it themselves.
    EXPECT_EQ(angles[PITCH], 270.0f);

    Matrix_EulerAngles(axis_identity, angles);
    ExpectVec3Near(angles, 0.0f, 0.0f, 0.0f, 0.0f);

    // Pitch and yaw come back (reduced to 0..360) over the whole sphere away
    // from straight up and down.
    for (float pitch = -85.0f; pitch <= 85.0f; pitch += 17.0f) {
        for (float yaw = -180.0f; yaw < 360.0f; yaw += 23.0f) {
            const vec3_t in = {pitch, yaw, 0.0f};
            AnglesToAxis(in, axis);
            Matrix_EulerAngles(axis, angles);
            // The differences are folded because the input can be negative: -85 comes back as 275,
            // which is the same angle.
            EXPECT_NEAR(AngleDiff(angles[PITCH], pitch), 0.0f, 0.006f) << pitch << " " << yaw;
            EXPECT_NEAR(AngleDiff(angles[YAW], yaw), 0.0f, 0.006f) << pitch << " " << yaw;
            EXPECT_NEAR(AngleDiff(angles[ROLL], 0.0f), 0.0f, 0.006f) << pitch << " " << yaw;
            EXPECT_GE(angles[PITCH], 0.0f);
            EXPECT_LT(angles[YAW], 360.0f);
        }
    }

    // The axis carries left rather than right, so a roll comes back mirrored.
    const vec3_t rolled = {20.0f, 40.0f, 30.0f};
    AnglesToAxis(rolled, axis);
    Matrix_EulerAngles(axis, angles);
    // A roll of 30 returns as -30, which is 330 after reduction, while pitch and yaw are
    // unaffected. Passing angles through an axis and back is therefore not neutral once roll is
    // involved.
    ExpectVec3Near(angles, 20.0f, 40.0f, 330.0f, 0.006f);
}

}  // namespace
