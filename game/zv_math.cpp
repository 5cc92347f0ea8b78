// Vector, angle, plane and matrix maths shared by the engine and the game
// module. Single precision throughout, except where a double constant is
// part of the definition (pi, the angle quantum).
#include "game/zv_math.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "game/zv_shared.h"

// Supplies a fixed table of 162 unit directions and the arithmetic on vectors, angles, planes,
// boxes and matrices. The functions work on arrays the caller passes in and keep no state between
// calls; even the random generator stores its state in the caller's seed. Larger operations are
// built from smaller ones: rotating a point makes a frame, multiplies matrices and transforms, and
// inverting a 4x4 goes through 3x3 determinants. Two orders matter: CategorizePlane must fill a
// plane's type and signbits before BoxOnPlaneSide reads them, and ClearBounds must run before the
// first AddPointToBounds.
const vec3_t bytedirs[NUMVERTEXNORMALS] = {
    {-0.525731f, 0.000000f, 0.850651f},
    {-0.442863f, 0.238856f, 0.864188f},
    {-0.295242f, 0.000000f, 0.955423f},
    {-0.309017f, 0.500000f, 0.809017f},
    {-0.162460f, 0.262866f, 0.951056f},
    {0.000000f, 0.000000f, 1.000000f},
    {0.000000f, 0.850651f, 0.525731f},
    {-0.147621f, 0.716567f, 0.681718f},
    {0.147621f, 0.716567f, 0.681718f},
    {0.000000f, 0.525731f, 0.850651f},
    {0.309017f, 0.500000f, 0.809017f},
    {0.525731f, 0.000000f, 0.850651f},
    {0.295242f, 0.000000f, 0.955423f},
    {0.442863f, 0.238856f, 0.864188f},
    {0.162460f, 0.262866f, 0.951056f},
    {-0.681718f, 0.147621f, 0.716567f},
    {-0.809017f, 0.309017f, 0.500000f},
    {-0.587785f, 0.425325f, 0.688191f},
    {-0.850651f, 0.525731f, 0.000000f},
    {-0.864188f, 0.442863f, 0.238856f},
    {-0.716567f, 0.681718f, 0.147621f},
    {-0.688191f, 0.587785f, 0.425325f},
    {-0.500000f, 0.809017f, 0.309017f},
    {-0.238856f, 0.864188f, 0.442863f},
    {-0.425325f, 0.688191f, 0.587785f},
    {-0.716567f, 0.681718f, -0.147621f},
    {-0.500000f, 0.809017f, -0.309017f},
    {-0.525731f, 0.850651f, 0.000000f},
    {0.000000f, 0.850651f, -0.525731f},
    {-0.238856f, 0.864188f, -0.442863f},
    {0.000000f, 0.955423f, -0.295242f},
    {-0.262866f, 0.951056f, -0.162460f},
    {0.000000f, 1.000000f, 0.000000f},
    {0.000000f, 0.955423f, 0.295242f},
    {-0.262866f, 0.951056f, 0.162460f},
    {0.238856f, 0.864188f, 0.442863f},
    {0.262866f, 0.951056f, 0.162460f},
    {0.500000f, 0.809017f, 0.309017f},
    {0.238856f, 0.864188f, -0.442863f},
    {0.262866f, 0.951056f, -0.162460f},
    {0.500000f, 0.809017f, -0.309017f},
    {0.850651f, 0.525731f, 0.000000f},
    {0.716567f, 0.681718f, 0.147621f},
    {0.716567f, 0.681718f, -0.147621f},
    {0.525731f, 0.850651f, 0.000000f},
    {0.425325f, 0.688191f, 0.587785f},
    {0.864188f, 0.442863f, 0.238856f},
    {0.688191f, 0.587785f, 0.425325f},
    {0.809017f, 0.309017f, 0.500000f},
    {0.681718f, 0.147621f, 0.716567f},
    {0.587785f, 0.425325f, 0.688191f},
    {0.955423f, 0.295242f, 0.000000f},
    {1.000000f, 0.000000f, 0.000000f},
    {0.951056f, 0.162460f, 0.262866f},
    {0.850651f, -0.525731f, 0.000000f},
    {0.955423f, -0.295242f, 0.000000f},
    {0.864188f, -0.442863f, 0.238856f},
    {0.951056f, -0.162460f, 0.262866f},
    {0.809017f, -0.309017f, 0.500000f},
    {0.681718f, -0.147621f, 0.716567f},
    {0.850651f, 0.000000f, 0.525731f},
    {0.864188f, 0.442863f, -0.238856f},
    {0.809017f, 0.309017f, -0.500000f},
    {0.951056f, 0.162460f, -0.262866f},
    {0.525731f, 0.000000f, -0.850651f},
    {0.681718f, 0.147621f, -0.716567f},
    {0.681718f, -0.147621f, -0.716567f},
    {0.850651f, 0.000000f, -0.525731f},
    {0.809017f, -0.309017f, -0.500000f},
    {0.864188f, -0.442863f, -0.238856f},
    {0.951056f, -0.162460f, -0.262866f},
    {0.147621f, 0.716567f, -0.681718f},
    {0.309017f, 0.500000f, -0.809017f},
    {0.425325f, 0.688191f, -0.587785f},
    {0.442863f, 0.238856f, -0.864188f},
    {0.587785f, 0.425325f, -0.688191f},
    {0.688191f, 0.587785f, -0.425325f},
    {-0.147621f, 0.716567f, -0.681718f},
    {-0.309017f, 0.500000f, -0.809017f},
    {0.000000f, 0.525731f, -0.850651f},
    {-0.525731f, 0.000000f, -0.850651f},
    {-0.442863f, 0.238856f, -0.864188f},
    {-0.295242f, 0.000000f, -0.955423f},
    {-0.162460f, 0.262866f, -0.951056f},
    {0.000000f, 0.000000f, -1.000000f},
    {0.295242f, 0.000000f, -0.955423f},
    {0.162460f, 0.262866f, -0.951056f},
    {-0.442863f, -0.238856f, -0.864188f},
    {-0.309017f, -0.500000f, -0.809017f},
    {-0.162460f, -0.262866f, -0.951056f},
    {0.000000f, -0.850651f, -0.525731f},
    {-0.147621f, -0.716567f, -0.681718f},
    {0.147621f, -0.716567f, -0.681718f},
    {0.000000f, -0.525731f, -0.850651f},
    {0.309017f, -0.500000f, -0.809017f},
    {0.442863f, -0.238856f, -0.864188f},
    {0.162460f, -0.262866f, -0.951056f},
    {0.238856f, -0.864188f, -0.442863f},
    {0.500000f, -0.809017f, -0.309017f},
    {0.425325f, -0.688191f, -0.587785f},
    {0.716567f, -0.681718f, -0.147621f},
    {0.688191f, -0.587785f, -0.425325f},
    {0.587785f, -0.425325f, -0.688191f},
    {0.000000f, -0.955423f, -0.295242f},
    {0.000000f, -1.000000f, 0.000000f},
    {0.262866f, -0.951056f, -0.162460f},
    {0.000000f, -0.850651f, 0.525731f},
    {0.000000f, -0.955423f, 0.295242f},
    {0.238856f, -0.864188f, 0.442863f},
    {0.262866f, -0.951056f, 0.162460f},
    {0.500000f, -0.809017f, 0.309017f},
    {0.716567f, -0.681718f, 0.147621f},
    {0.525731f, -0.850651f, 0.000000f},
    {-0.238856f, -0.864188f, -0.442863f},
    {-0.500000f, -0.809017f, -0.309017f},
    {-0.262866f, -0.951056f, -0.162460f},
    {-0.850651f, -0.525731f, 0.000000f},
    {-0.716567f, -0.681718f, -0.147621f},
    {-0.716567f, -0.681718f, 0.147621f},
    {-0.525731f, -0.850651f, 0.000000f},
    {-0.500000f, -0.809017f, 0.309017f},
    {-0.238856f, -0.864188f, 0.442863f},
    {-0.262866f, -0.951056f, 0.162460f},
    {-0.864188f, -0.442863f, 0.238856f},
    {-0.809017f, -0.309017f, 0.500000f},
    {-0.688191f, -0.587785f, 0.425325f},
    {-0.681718f, -0.147621f, 0.716567f},
    {-0.442863f, -0.238856f, 0.864188f},
    {-0.587785f, -0.425325f, 0.688191f},
    {-0.309017f, -0.500000f, 0.809017f},
    {-0.147621f, -0.716567f, 0.681718f},
    {-0.425325f, -0.688191f, 0.587785f},
    {-0.162460f, -0.262866f, 0.951056f},
    {0.442863f, -0.238856f, 0.864188f},
    {0.162460f, -0.262866f, 0.951056f},
    {0.309017f, -0.500000f, 0.809017f},
    {0.147621f, -0.716567f, 0.681718f},
    {0.000000f, -0.525731f, 0.850651f},
    {0.425325f, -0.688191f, 0.587785f},
    {0.587785f, -0.425325f, 0.688191f},
    {0.688191f, -0.587785f, 0.425325f},
    {-0.955423f, 0.295242f, 0.000000f},
    {-0.951056f, 0.162460f, 0.262866f},
    {-1.000000f, 0.000000f, 0.000000f},
    {-0.850651f, 0.000000f, 0.525731f},
    {-0.955423f, -0.295242f, 0.000000f},
    {-0.951056f, -0.162460f, 0.262866f},
    {-0.864188f, 0.442863f, -0.238856f},
    {-0.951056f, 0.162460f, -0.262866f},
    {-0.809017f, 0.309017f, -0.500000f},
    {-0.864188f, -0.442863f, -0.238856f},
    {-0.951056f, -0.162460f, -0.262866f},
    {-0.809017f, -0.309017f, -0.500000f},
    {-0.681718f, 0.147621f, -0.716567f},
    {-0.681718f, -0.147621f, -0.716567f},
    {-0.850651f, 0.000000f, -0.525731f},
    {-0.688191f, 0.587785f, -0.425325f},
    {-0.587785f, 0.425325f, -0.688191f},
    {-0.425325f, 0.688191f, -0.587785f},
    {-0.425325f, -0.688191f, -0.587785f},
    {-0.587785f, -0.425325f, -0.688191f},
    {-0.688191f, -0.587785f, -0.425325f},
};

namespace {

// Tolerance for one component of a normal, used when comparing planes and when snapping to an
// axis.
constexpr float NORMAL_EPSILON = 0.00001f;
// Tolerance for a plane's distance, far looser than the one for normals because distances are in
// world units.
constexpr float DIST_EPSILON = 0.01f;
// Below this a determinant counts as zero.
constexpr float SINGULAR_EPSILON = 0.0005f;
// When the seed of MakeNormalVectors lies this close to the line of forward
// (sine of the angle between them), the rounding left after removing the
// forward part would show in right's direction; a perpendicular is used.
constexpr float NORMAL_SEED_MIN = 0.1f;

// Expands along the first row. The middle cofactor is written with its sign already arranged for
// the minus in front of b, so swapping its two products would flip that term.
float Det3(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
    // | a b c |
    // | d e f |
    // | g h i |
    return a * (e * i - h * f) - b * (i * d - f * g) + c * (h * d - e * g);
}

}  // namespace

// ---------------------------------------------------------------------------
// Vector arithmetic

float VectorNormalize(vec3_t v) {
    const float length = std::sqrt(DotProduct(v, v));
    // Guards the division: a zero vector is left as it is and 0 is returned. Otherwise (3, 0, 4)
    // returns 5 and becomes (0.6, 0, 0.8).
    if (length != 0.0f) {
        const float ilength = 1.0f / length;
        v[0] *= ilength;
        v[1] *= ilength;
        v[2] *= ilength;
    }
    return length;
}

// The length is taken before the first write and each element is read before it is replaced, so
// out may be v itself.
float VectorNormalize2(const vec3_t v, vec3_t out) {
    const float length = std::sqrt(DotProduct(v, v));
    if (length != 0.0f) {
        const float ilength = 1.0f / length;
        out[0] = v[0] * ilength;
        out[1] = v[1] * ilength;
        out[2] = v[2] * ilength;
    } else {
        VectorClear(out);
    }
    return length;
}

// Trades accuracy for speed: the result is a fraction of a percent off unit length, and the old
// length is not returned. Use VectorNormalize where either matters.
void VectorNormalizeFast(vec3_t v) {
    const float ilength = Zv_RSqrt(DotProduct(v, v));
    v[0] *= ilength;
    v[1] *= ilength;
    v[2] *= ilength;
}

// Approximates 1 / sqrt(x) with a guess made from the float's bits and one Newton step. For x = 4
// it gives about 0.4992 rather than 0.5. x must not be negative, because the shift would move the
// sign bit into the exponent.
float Zv_RSqrt(float x) {
    // Without this, zero would yield a huge finite number instead of the 0 that
    // VectorNormalizeFast relies on.
    if (x == 0.0f) {
        return 0.0f;
    }
    const float x2 = x * 0.5f;
    // A float's bits read as an integer behave roughly like its logarithm, so halving and negating
    // them approximates the power -1/2. The shift has to be done on an unsigned value.
    const std::uint32_t bits = 0x5F3759DFu - (std::bit_cast<std::uint32_t>(x) >> 1);
    float y = std::bit_cast<float>(bits);
    // One Newton step for 1 / y^2 = x; a second would gain accuracy at more cost.
    y = y * (1.5f - x2 * y * y);
    return y;
}

// Floor of the base-2 logarithm: 8 gives 3 and 1000 gives 9.
int Zv_log2(int value) {
    // Besides giving 0 for 0 and 1, this keeps negatives out of the loop, where the shift would
    // settle at -1 and never reach zero.
    if (value < 2) {
        return 0;
    }
    int answer = 0;
    while ((value >>= 1) != 0) {
        answer++;
    }
    return answer;
}

int Zv_rand(std::int32_t *seed) {
    // Unsigned so the wrap is defined; the division stays signed, so negative
    // seeds truncate toward zero.
    const std::uint32_t next = static_cast<std::uint32_t>(*seed) * 1103515245u + 12345u;
    *seed = static_cast<std::int32_t>(next);
    // The mask makes the result 0..32767. Division and a shift differ for negative seeds: an
    // advanced seed of -1 yields 0 here, while a shift by 16 would yield 32767. Changing it would
    // alter the sequence.
    return (*seed / 65536) & 0x7fff;
}

// ---------------------------------------------------------------------------
// Directions and colours

int DirToByte(const vec3_t dir) {
    // Index 0 is also a real table direction, so a caller cannot tell a null dir from a genuine
    // match on entry 0.
    if (!dir) {
        return 0;
    }
    // Starting at 0 with a strict comparison means a zero vector matches nothing and keeps index
    // 0, and that equal matches go to the lowest index. The length of dir does not affect the
    // choice, since it scales all the products alike.
    float best = 0.0f;
    int bestindex = 0;
    for (int i = 0; i < NUMVERTEXNORMALS; i++) {
        const float d = DotProduct(dir, bytedirs[i]);
        if (d > best) {
            best = d;
            bestindex = i;
        }
    }
    return bestindex;
}

// Reverses DirToByte up to the table's resolution: a direction sent through both comes back as its
// nearest table entry.
void ByteToDir(int b, vec3_t dir) {
    // A byte can hold 162..255, which have no entry, so the range is checked before the table is
    // read.
    if (b < 0 || b >= NUMVERTEXNORMALS) {
        VectorSet(dir, 0.0f, 0.0f, 1.0f);
        return;
    }
    VectorCopy(bytedirs[b], dir);
}

namespace {
// Angle in radians to 1/255 turns, kept to its low byte; NaN gives 0.
byte RadiansToTurnByte(double radians) {
    // A full turn maps to 255 steps, not 256, so a quarter turn is 63.75 and is cut to 63.
    const double turns = radians * 255.0 / (2.0 * ZV_PI);
    // Converting a NaN or infinity to int is undefined, so it is caught before the cast.
    if (!std::isfinite(turns)) {
        return 0;
    }
    // The cast drops the fraction toward zero and the mask wraps negatives: minus a quarter turn
    // is -63.75, then -63, then 193.
    return static_cast<byte>(static_cast<int>(turns) & 0xff);
}
}  // namespace

// Packs a direction as two angles: byte 0 is the tilt away from +z, byte 1 the heading around z.
// For example (1, 0, 0) gives 63 and 0.
void NormToLatLong(const vec3_t normal, byte latlong[2]) {
    if (normal[0] == 0.0f && normal[1] == 0.0f) {
        // Straight down is set to 128 by hand; the general path would cut 127.5 to 127. A zero
        // vector also lands here and gets 128.
        latlong[0] = normal[2] > 0.0f ? 0 : 128;
        latlong[1] = 0;
        return;
    }
    // A rounded unit vector may carry z a hair past 1.
    const double z = std::clamp(static_cast<double>(normal[2]), -1.0, 1.0);
    latlong[0] = RadiansToTurnByte(std::acos(z));
    // atan2 covers the full circle, so headings below the x axis come out negative and wrap: (0,
    // -1, 0) gives 193.
    latlong[1] = RadiansToTurnByte(std::atan2(static_cast<double>(normal[1]), static_cast<double>(normal[0])));
}

float ColorNormalize(const vec3_t in, vec3_t out) {
    const float f = std::max(std::max(in[0], in[1]), in[2]);
    // Dividing by the largest component keeps the hue: (2, 1, 0.5) becomes (1, 0.5, 0.25) and 2 is
    // returned. Colours already within 1 are copied unchanged, and negative components are not
    // clamped.
    if (f > 1.0f) {
        VectorScale(in, 1.0f / f, out);
    } else {
        VectorCopy(in, out);
    }
    return f;
}

// ---------------------------------------------------------------------------
// Angles and axes

void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up) {
    // The sines and cosines are all taken before an output is written, so angles may share storage
    // with one of the outputs.
    float angle = DEG2RAD(angles[YAW]);
    const float sy = std::sin(angle);
    const float cy = std::cos(angle);
    angle = DEG2RAD(angles[PITCH]);
    const float sp = std::sin(angle);
    const float cp = std::cos(angle);
    angle = DEG2RAD(angles[ROLL]);
    const float sr = std::sin(angle);
    const float cr = std::cos(angle);

    if (forward) {
        forward[0] = cp * cy;
        forward[1] = cp * sy;
        // The minus makes a positive pitch look down: pitch 90 gives forward (0, 0, -1). Roll does
        // not enter forward at all.
        forward[2] = -sp;
    }
    if (right) {
        // With all angles zero, right is (0, -1, 0), as +y is to the left; with yaw 90 it is (1,
        // 0, 0).
        right[0] = -sr * sp * cy + cr * sy;
        right[1] = -sr * sp * sy - cr * cy;
        right[2] = -sr * cp;
    }
    if (up) {
        up[0] = cr * sp * cy + sr * sy;
        up[1] = cr * sp * sy - sr * cy;
        up[2] = cr * cp;
    }
}

// The middle row is left rather than right so that the three rows form a right-handed set, and
// zero angles give the identity.
void AnglesToAxis(const vec3_t angles, mat3_t axis) {
    vec3_t right;
    AngleVectors(angles, axis[0], right, axis[2]);
    VectorNegate(right, axis[1]);
}

// Finds the pitch and yaw whose AngleVectors forward points along value. A direction holds no
// roll, so that is set to 0.
void VecToAngles(const vec3_t value, vec3_t angles) {
    float yaw;
    float pitch;
    if (value[1] == 0.0f && value[0] == 0.0f) {
        yaw = 0.0f;
        // Straight up ends as pitch -90 and straight down as -270, the same direction as 90. A
        // zero vector takes the downward branch.
        pitch = value[2] > 0.0f ? 90.0f : 270.0f;
    } else {
        if (value[0] != 0.0f) {
            yaw = RAD2DEG(std::atan2(value[1], value[0]));
        } else {
            yaw = value[1] > 0.0f ? 90.0f : -90.0f;
        }
        if (yaw < 0.0f) {
            yaw += 360.0f;
        }
        const float forward = std::sqrt(value[0] * value[0] + value[1] * value[1]);
        // The elevation is first brought to 0..360 and negated when stored, so pitch comes out
        // zero or negative: (1, 0, -1) has elevation -45, becomes 315 and is stored as -315, equal
        // to 45 down.
        pitch = RAD2DEG(std::atan2(value[2], forward));
        if (pitch < 0.0f) {
            pitch += 360.0f;
        }
    }
    // 0 - pitch keeps a level pitch at +0 rather than -0.
    angles[PITCH] = 0.0f - pitch;
    angles[YAW] = yaw;
    angles[ROLL] = 0.0f;
}

// right is written before forward is last read, so neither output may share storage with forward.
void MakeNormalVectors(const vec3_t forward, vec3_t right, vec3_t up) {
    // A rotated copy of forward seeds right; it only fails to be independent
    // of forward along (1, 1, -1) and its opposite.
    right[0] = forward[2];
    // The components are moved round and one is negated, so the seed has the same length as
    // forward but normally a different direction.
    right[1] = -forward[0];
    right[2] = forward[1];

    // Removes the part of the seed that lies along forward. This is right only for a unit forward,
    // where the dot product is exactly that part's length.
    const float d = DotProduct(right, forward);
    VectorMA(right, -d, forward, right);
    // The seed was unit length, so what is left measures the sine of its angle to forward, which
    // is what the limit is compared with.
    if (VectorNormalize(right) < NORMAL_SEED_MIN) {
        PerpendicularVector(right, forward);
    }
    // Must come after right is normalised: two perpendicular unit vectors give a unit product.
    // Forward (1, 0, 0) gives right (0, -1, 0) and up (0, 0, 1).
    CrossProduct(right, forward, up);
}

// Moves the point into a frame around dir, turns it there about the third axis and moves it back.
// dst is written last, so it may be point or dir.
void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees) {
    vec3_t vr;
    vec3_t vup;
    MakeNormalVectors(dir, vr, vup);

    // Frame with columns right, up, axis.
    mat3_t m;
    for (int i = 0; i < 3; i++) {
        m[i][0] = vr[i];
        m[i][1] = vup[i];
        m[i][2] = dir[i];
    }
    mat3_t im;
    // The frame's axes are unit and mutually perpendicular, so its transpose is its inverse and no
    // division is needed.
    Matrix_Transpose(m, im);

    const float rad = DEG2RAD(degrees);
    const float c = std::cos(rad);
    const float s = std::sin(rad);
    // The signs look reversed because right, up, dir form a left-handed frame. With dir (0, 0, 1),
    // right is (1, 0, 0) and up is (0, -1, 0); turning (1, 0, 0) by 90 gives minus up, which is
    // (0, 1, 0).
    const mat3_t zrot = {{c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};

    mat3_t tmpmat;
    mat3_t rot;
    // Read right to left for the point: im into the frame, zrot turns, m back out. Reordering the
    // products changes the result.
    Matrix_Multiply(m, zrot, tmpmat);
    Matrix_Multiply(tmpmat, im, rot);
    Matrix_TransformVector(rot, point, dst);
}

// For a unit normal, takes away the part of point along it, leaving its shadow on the plane
// through the origin: (1, 2, 3) with normal (0, 0, 1) gives (1, 2, 0).
void ProjectPointOnPlane(vec3_t dst, const vec3_t point, const vec3_t normal) {
    const float inv_denom = 1.0f / DotProduct(normal, normal);
    const float d = DotProduct(normal, point) * inv_denom;
    vec3_t n;
    VectorScale(normal, inv_denom, n);
    dst[0] = point[0] - d * n[0];
    dst[1] = point[1] - d * n[1];
    dst[2] = point[2] - d * n[2];
}

void PerpendicularVector(vec3_t dst, const vec3_t src) {
    // The axis src leans on least projects to the longest perpendicular.
    int pos = 0;
    // A unit vector has at least two components below 1 in size, so one is always picked. Ties
    // keep the first axis: (0, 0, 1) picks x and gives (1, 0, 0).
    float minelem = 1.0f;
    for (int i = 0; i < 3; i++) {
        if (std::fabs(src[i]) < minelem) {
            pos = i;
            minelem = std::fabs(src[i]);
        }
    }
    vec3_t tempvec = {0.0f, 0.0f, 0.0f};
    tempvec[pos] = 1.0f;
    ProjectPointOnPlane(dst, tempvec, src);
    // The projection is shorter than 1 unless src was at right angles to the chosen axis, so it is
    // scaled back to unit length.
    VectorNormalize(dst);
}

// Computes in1 * in2 as if each had a fourth row 0 0 0 1, so a point is moved by in2 first and
// then by in1.
void ConcatTransforms(const float in1[3][4], const float in2[3][4], float out[3][4]) {
    float t[3][4];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) {
            t[r][c] = in1[r][0] * in2[0][c] + in1[r][1] * in2[1][c] + in1[r][2] * in2[2][c];
        }
        // The loop has only rotated in2's translation; in1's own is added here.
        t[r][3] += in1[r][3];
    }
    // The local copy lets out be either input.
    std::memcpy(out, t, sizeof t);
}

// Takes the shorter way round: from 350 to 10, the target becomes 370 and halfway is 360. The
// result is not wrapped, and at most one turn is corrected, so the inputs should be within about a
// turn of each other.
float LerpAngle(float from, float to, float fraction) {
    if (to - from > 180.0f) {
        to -= 360.0f;
    }
    if (to - from < -180.0f) {
        to += 360.0f;
    }
    return from + fraction * (to - from);
}

// Wraps an angle to 0 up to but not including 360, rounded to one of 65536 steps.
float AngleMod(float angle) {
    double steps = angle * (65536.0 / 360.0);
    // Only the low 16 bits of the whole steps count, so an angle too large
    // for an int is first brought near zero.
    if (!(std::fabs(steps) < 2147483648.0)) {
        // Removing whole multiples of 65536 leaves the low 16 bits as they were. NaN and infinity
        // become 0.
        steps = std::isfinite(steps) ? std::fmod(steps, 65536.0) : 0.0;
    }
    // The mask wraps negatives as well: -90 is -16384 steps, which becomes 49152 and then 270.
    return (360.0f / 65536.0f) * static_cast<float>(static_cast<int>(steps) & 65535);
}

float CalcFov(float fov_x, float width, float height) {
    // Written so a NaN is refused too.
    if (!(fov_x >= 1.0f && fov_x <= 179.0f)) {
        Zv_SharedError("Bad fov: %f", static_cast<double>(fov_x));
    }
    // Twice the half-angle's adjacent side over the width: full width and height are used
    // throughout, so the factor of two cancels. The same x serves both directions.
    const float x = width / static_cast<float>(std::tan(fov_x / 360.0f * ZV_PI));
    const float a = std::atan(height / x);
    // Doubles the half-angle and converts it to degrees at once. A 90 degree view at 640 by 480
    // gives x = 640, atan(0.75) and about 73.7 degrees.
    return static_cast<float>(a * 360.0f / ZV_PI);
}

// ---------------------------------------------------------------------------
// Planes and bounds

int SignbitsForPlane(const Plane *plane) {
    // Negative zero is not below 0, so its bit stays clear. A normal of (-0.6, 0, -0.8) gives 1 |
    // 4 = 5.
    int bits = 0;
    for (int j = 0; j < 3; j++) {
        if (plane->normal[j] < 0.0f) {
            bits |= 1 << j;
        }
    }
    return bits;
}

// Recognises positive axes; a normal along a negative axis is reported as non-axial, as in
// CategorizePlane.
int PlaneTypeForNormal(const vec3_t normal) {
    if (normal[0] >= 1.0f) {
        return 0;
    }
    if (normal[1] >= 1.0f) {
        return 1;
    }
    if (normal[2] >= 1.0f) {
        return 2;
    }
    return PLANE_NON_AXIAL;
}

void CategorizePlane(Plane *plane) {
    // Only the positive axes are axial: BoxOnPlaneSide's axial test assumes
    // the normal points up its axis.
    plane->type = PLANE_NON_AXIAL;
    for (int i = 0; i < 3; i++) {
        // The match is exact, so a normal that is a rounding error off its axis stays non-axial
        // unless SnapVector has been applied first.
        if (plane->normal[i] == 1.0f) {
            plane->type = static_cast<std::int16_t>(i);
        }
    }
    // Both fields are derived from the normal, so this function has to run again whenever the
    // normal changes.
    plane->signbits = static_cast<std::uint16_t>(SignbitsForPlane(plane));
}

void PlaneFromPoints(const vec3_t verts[3], Plane *plane) {
    vec3_t v1;
    vec3_t v2;
    VectorSubtract(verts[1], verts[0], v1);
    VectorSubtract(verts[2], verts[0], v2);
    // The operand order makes the normal face the side from which the points run clockwise:
    // (0,0,0), (1,0,0), (0,1,0) gives (0, 0, -1).
    CrossProduct(v2, v1, plane->normal);
    // Comes before dist, which is only a true distance for a unit normal. Three points on a line
    // leave a zero normal and a zero dist.
    VectorNormalize(plane->normal);
    plane->dist = DotProduct(verts[0], plane->normal);
}

// Both the normal and the distance must agree, so the same surface facing the other way counts as
// different. A NaN in any value also gives 0.
int ComparePlanes(const vec3_t normal1, float dist1, const vec3_t normal2, float dist2) {
    if (std::fabs(normal1[0] - normal2[0]) < NORMAL_EPSILON && std::fabs(normal1[1] - normal2[1]) < NORMAL_EPSILON &&
        std::fabs(normal1[2] - normal2[2]) < NORMAL_EPSILON && std::fabs(dist1 - dist2) < DIST_EPSILON) {
        return 1;
    }
    return 0;
}

void SnapVector(vec3_t normal) {
    for (int i = 0; i < 3; i++) {
        if (std::fabs(normal[i] - 1.0f) < NORMAL_EPSILON) {
            // Clears the other two components as well, so the normal is exactly axial and keeps
            // unit length. A vector near no axis is left unchanged.
            VectorClear(normal);
            normal[i] = 1.0f;
            return;
        }
        if (std::fabs(normal[i] + 1.0f) < NORMAL_EPSILON) {
            VectorClear(normal);
            normal[i] = -1.0f;
            return;
        }
    }
}

void SnapPlane(vec3_t normal, float *dist) {
    SnapVector(normal);
    // A distance of 63.995 becomes 64, while 63.98 is too far off and stays.
    const float whole = std::round(*dist);
    if (std::fabs(*dist - whole) < DIST_EPSILON) {
        *dist = whole;
    }
}

int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const Plane *plane) {
    // Unsigned compare keeps a corrupt negative type off the arrays.
    const auto type = static_cast<unsigned>(plane->type);
    // For an axial plane the dot product is a single coordinate, so the box's extent on that axis
    // is compared directly. With x from -16 to 16, a plane at 10 crosses and gives 3.
    if (type < 3u) {
        if (plane->dist <= mins[type]) {
            return 1;
        }
        // A box whose upper face just touches the plane is wholly behind here; on the general path
        // below, the same contact gives 3.
        if (plane->dist >= maxs[type]) {
            return 2;
        }
        return 3;
    }

    // The front corner has the largest dot product, the back one the least.
    vec3_t front;
    vec3_t back;
    for (int i = 0; i < 3; i++) {
        // A negative component yields its largest product with the smaller coordinate, so the
        // corners swap on that axis. Stale signbits would pick the wrong corners.
        if (plane->signbits & (1u << i)) {
            front[i] = mins[i];
            back[i] = maxs[i];
        } else {
            front[i] = maxs[i];
            back[i] = mins[i];
        }
    }
    const float d1 = DotProduct(plane->normal, front);
    const float d2 = DotProduct(plane->normal, back);
    int sides = 0;
    // If the foremost corner reaches the plane, some of the box is in front; if the rearmost is
    // behind it, some is behind. Both together make 3.
    if (d1 >= plane->dist) {
        sides = 1;
    }
    if (d2 < plane->dist) {
        sides |= 2;
    }
    return sides;
}

// Makes an inside-out box, so the first point added replaces both limits. This holds for
// coordinates within 99999 of zero.
void ClearBounds(vec3_t mins, vec3_t maxs) {
    mins[0] = mins[1] = mins[2] = 99999.0f;
    maxs[0] = maxs[1] = maxs[2] = -99999.0f;
}

void AddPointToBounds(const vec3_t point, vec3_t mins, vec3_t maxs) {
    for (int i = 0; i < 3; i++) {
        const float val = point[i];
        if (val < mins[i]) {
            mins[i] = val;
        }
        // A separate test rather than an else: the first point after ClearBounds has to set both
        // the minimum and the maximum.
        if (val > maxs[i]) {
            maxs[i] = val;
        }
    }
}

// The boxes overlap unless some axis separates them. Touching faces count as overlap.
bool BoundsIntersect(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2, const vec3_t maxs2) {
    for (int i = 0; i < 3; i++) {
        if (mins1[i] > maxs2[i] || maxs1[i] < mins2[i]) {
            return false;
        }
    }
    return true;
}

// Tests the cube around the sphere, so it can say yes near a corner the sphere misses: a box of
// -1..1 with centre (1.9, 1.9, 1.9) and radius 1 passes, though the corner is about 1.56 away.
bool BoundsAndSphereIntersect(const vec3_t mins, const vec3_t maxs, const vec3_t centre, float radius) {
    for (int i = 0; i < 3; i++) {
        // Written as a negated pass so that a NaN gives false.
        if (!(centre[i] + radius >= mins[i] && centre[i] - radius <= maxs[i])) {
            return false;
        }
    }
    return true;
}

// Radius of a sphere about the origin, not the box's centre, that holds the whole box. From (-16,
// -16, -24) to (16, 16, 32) the farthest corner gives about 39.2.
float RadiusFromBounds(const vec3_t mins, const vec3_t maxs) {
    vec3_t corner;
    for (int i = 0; i < 3; i++) {
        corner[i] = std::max(std::fabs(mins[i]), std::fabs(maxs[i]));
    }
    return VectorLength(corner);
}

// ---------------------------------------------------------------------------
// 4x4 matrices. Results go through a local so an output may be an input.

void Matrix4_Identity(mat4_t m) {
    for (int i = 0; i < 16; i++) {
        // The diagonal sits at 0, 5, 10 and 15.
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
}

void Matrix4_Copy(const mat4_t src, mat4_t dst) {
    // memmove allows dst to be src. The size names the type because an array parameter is really a
    // pointer.
    std::memmove(dst, src, sizeof(mat4_t));
}

// Exact comparison with no tolerance: matrices that differ by rounding are unequal, and one
// holding a NaN is unequal even to itself.
int Matrix4_Compare(const mat4_t a, const mat4_t b) {
    for (int i = 0; i < 16; i++) {
        if (a[i] != b[i]) {
            return 0;
        }
    }
    return 1;
}

void Matrix4_Multiply(const mat4_t a, const mat4_t b, mat4_t out) {
    mat4_t t;
    for (int c = 0; c < 4; c++) {
        for (int i = 0; i < 4; i++) {
            // Column c of the result is a applied to column c of b, so the product applies b first
            // and then a.
            t[i + 4 * c] = a[i] * b[4 * c] + a[i + 4] * b[1 + 4 * c] + a[i + 8] * b[2 + 4 * c] + a[i + 12] * b[3 + 4 * c];
        }
    }
    Matrix4_Copy(t, out);
}

// Saves work by taking the bottom row of both inputs as 0 0 0 1. A projection matrix needs
// Matrix4_Multiply.
void Matrix4_MultiplyAffine(const mat4_t a, const mat4_t b, mat4_t out) {
    mat4_t t;
    for (int c = 0; c < 3; c++) {
        for (int i = 0; i < 3; i++) {
            t[i + 4 * c] = a[i] * b[4 * c] + a[i + 4] * b[1 + 4 * c] + a[i + 8] * b[2 + 4 * c];
        }
    }
    for (int i = 0; i < 3; i++) {
        // b's translation is turned by a's rotation, and then a's own is added.
        t[12 + i] = a[i] * b[12] + a[i + 4] * b[13] + a[i + 8] * b[14] + a[12 + i];
    }
    t[3] = t[7] = t[11] = 0.0f;
    t[15] = 1.0f;
    Matrix4_Copy(t, out);
}

// The axis is used as given and must be unit length, or the matrix will also distort.
void Matrix4_Rotate(mat4_t m, float degrees, float x, float y, float z) {
    const float rad = DEG2RAD(degrees);
    const float c = std::cos(rad);
    const float s = std::sin(rad);
    const float t = 1.0f - c;

    mat4_t r = {};
    // The terms are placed by column: 90 degrees about z gives r[1] = 1 and r[4] = -1, which takes
    // (1, 0, 0) to (0, 1, 0).
    r[0] = c + x * x * t;
    r[1] = x * y * t + z * s;
    r[2] = x * z * t - y * s;
    r[4] = x * y * t - z * s;
    r[5] = c + y * y * t;
    r[6] = y * z * t + x * s;
    r[8] = x * z * t + y * s;
    r[9] = y * z * t - x * s;
    r[10] = c + z * z * t;
    r[15] = 1.0f;
    // The affine product rewrites m's bottom row as 0 0 0 1, so m must already be affine.
    Matrix4_MultiplyAffine(m, r, m);
}

void Matrix4_Translate(mat4_t m, float x, float y, float z) {
    for (int i = 0; i < 4; i++) {
        // Only the last column is written and only the first three are read, so this can be done
        // in place. All four rows are covered, so it also holds for a projection matrix.
        m[12 + i] += x * m[i] + y * m[4 + i] + z * m[8 + i];
    }
}

// Multiplies on the right, so the scaling happens before what m already does, and m's translation
// is left unchanged.
void Matrix4_Scale(mat4_t m, float x, float y, float z) {
    for (int i = 0; i < 4; i++) {
        m[i] *= x;
        m[4 + i] *= y;
        m[8 + i] *= z;
    }
}

void Matrix4_Transpose(const mat4_t in, mat4_t out) {
    mat4_t t;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            t[r + 4 * c] = in[c + 4 * r];
        }
    }
    Matrix4_Copy(t, out);
}

void Matrix4_Submatrix(const mat4_t m, mat3_t out, int i, int j) {
    // Counting the kept rows and columns keeps an index outside 0..3 from
    // writing past out; it then simply loses the last one.
    int b = 0;
    for (int k = 0; k < 4 && b < 3; k++) {
        if (k == i) {
            continue;
        }
        int a = 0;
        for (int l = 0; l < 4 && a < 3; l++) {
            if (l == j) {
                continue;
            }
            // A kept column of m becomes a row of out, so the result is transposed. Its
            // determinant is the same either way, which is what the callers use.
            out[b][a++] = m[4 * k + l];
        }
        b++;
    }
}

float Matrix4_Determinant(const mat4_t m) {
    float det = 0.0f;
    float sign = 1.0f;
    // Expands down the first column: m[i] is its row i, and the submatrix drops that column and
    // row. The sign alternates from plus.
    for (int i = 0; i < 4; i++, sign = -sign) {
        mat3_t sub;
        Matrix4_Submatrix(m, sub, 0, i);
        det += sign * m[i] * Matrix_Determinant(sub);
    }
    return det;
}

void Matrix4_Invert(const mat4_t m, mat4_t out) {
    const float det = Matrix4_Determinant(m);
    // The limit is absolute, so a strong shrink counts as singular too: a uniform scale of 0.05
    // has determinant 0.000125 and yields the identity.
    if (std::fabs(det) < SINGULAR_EPSILON) {
        Matrix4_Identity(out);
        return;
    }
    mat4_t t;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            mat3_t sub;
            Matrix4_Submatrix(m, sub, i, j);
            const float sign = ((i + j) & 1) ? -1.0f : 1.0f;
            // The cofactor of column i, row j is stored at row i, column j; that swap is the
            // transpose the inverse needs.
            t[4 * j + i] = sign * Matrix_Determinant(sub) / det;
        }
    }
    Matrix4_Copy(t, out);
}

void Matrix4_Matrix3(const mat4_t m, mat3_t out) {
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            // The index changes from column-major to rows, so a flat copy of the elements would
            // give the transpose instead.
            out[r][c] = m[r + 4 * c];
        }
    }
}

void Matrix4_Multiply_Vector3(const mat4_t m, const vec3_t v, vec3_t out) {
    vec3_t t;
    for (int i = 0; i < 3; i++) {
        t[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2];
    }
    VectorCopy(t, out);
}

void Matrix4_Multiply_Vector2(const mat4_t m, const vec_t v[2], vec_t out[2]) {
    // Treats the point as having z = 0. Both results are computed before either is stored, so out
    // may be v.
    const float x = m[0] * v[0] + m[4] * v[1] + m[12];
    const float y = m[1] * v[0] + m[5] * v[1] + m[13];
    out[0] = x;
    out[1] = y;
}

void Matrix4_TransformPoint(const mat4_t m, const vec3_t p, vec3_t out) {
    vec3_t t;
    for (int i = 0; i < 3; i++) {
        // The bottom row is ignored and there is no divide by w, so m should be affine; use
        // Matrix4_Multiply_Vector4 for a projection.
        t[i] = m[i] * p[0] + m[4 + i] * p[1] + m[8 + i] * p[2] + m[12 + i];
    }
    VectorCopy(t, out);
}

void Matrix4_Multiply_Vector4(const mat4_t m, const vec4_t v, vec4_t out) {
    vec4_t t;
    for (int i = 0; i < 4; i++) {
        t[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + m[12 + i] * v[3];
    }
    std::memcpy(out, t, sizeof t);
}

// ---------------------------------------------------------------------------
// 3x3 matrices

void Matrix_Identity(mat3_t m) {
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            m[r][c] = (r == c) ? 1.0f : 0.0f;
        }
    }
}

void Matrix_Copy(const mat3_t src, mat3_t dst) {
    std::memmove(dst, src, sizeof(mat3_t));
}

// Exact, like Matrix4_Compare: 1 only when all nine elements are equal.
int Matrix_Compare(const mat3_t a, const mat3_t b) {
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            if (a[r][c] != b[r][c]) {
                return 0;
            }
        }
    }
    return 1;
}

// Row by column, so applied through Matrix_TransformVector the product does b first and then a.
void Matrix_Multiply(const mat3_t a, const mat3_t b, mat3_t out) {
    mat3_t t;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            t[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
        }
    }
    Matrix_Copy(t, out);
}

void Matrix_TransformVector(const mat3_t m, const vec3_t v, vec3_t out) {
    vec3_t t;
    for (int i = 0; i < 3; i++) {
        // Each result is a row dotted with v, so with the rows from AnglesToAxis this gives v's
        // parts along forward, left and up.
        t[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    }
    VectorCopy(t, out);
}

// For a pure rotation this is also the inverse, which RotatePointAroundVector relies on.
void Matrix_Transpose(const mat3_t in, mat3_t out) {
    mat3_t t;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            t[r][c] = in[c][r];
        }
    }
    Matrix_Copy(t, out);
}

float Matrix_Determinant(const mat3_t m) {
    return Det3(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
}

void Matrix_Invert(const mat3_t in, mat3_t out) {
    const float det = Matrix_Determinant(in);
    // Uses the same absolute limit as the 4x4 inverse, so heavily scaled-down matrices also yield
    // the identity.
    if (std::fabs(det) < SINGULAR_EPSILON) {
        Matrix_Identity(out);
        return;
    }
    // Adjugate: the transposed cofactors.
    mat3_t t;
    t[0][0] = in[1][1] * in[2][2] - in[1][2] * in[2][1];
    t[0][1] = in[0][2] * in[2][1] - in[0][1] * in[2][2];
    t[0][2] = in[0][1] * in[1][2] - in[0][2] * in[1][1];
    t[1][0] = in[1][2] * in[2][0] - in[1][0] * in[2][2];
    t[1][1] = in[0][0] * in[2][2] - in[0][2] * in[2][0];
    t[1][2] = in[0][2] * in[1][0] - in[0][0] * in[1][2];
    t[2][0] = in[1][0] * in[2][1] - in[1][1] * in[2][0];
    t[2][1] = in[0][1] * in[2][0] - in[0][0] * in[2][1];
    t[2][2] = in[0][0] * in[1][1] - in[0][1] * in[1][0];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            // Division waits until all the cofactors are in t, so out may be in.
            out[r][c] = t[r][c] / det;
        }
    }
}

void Matrix_Rotate(mat3_t m, float degrees, float x, float y, float z) {
    const float rad = DEG2RAD(degrees);
    const float c = std::cos(rad);
    const float s = std::sin(rad);
    const float t = 1.0f - c;

    // The rows are the turned axes: 90 degrees about z puts (0, 1, 0) in the first row.
    // Matrix4_Rotate stores the same terms as columns. The axis must be unit length.
    const mat3_t r = {
        {c + x * x * t, x * y * t + z * s, x * z * t - y * s},
        {x * y * t - z * s, c + y * y * t, y * z * t + x * s},
        {x * z * t + y * s, y * z * t - x * s, c + z * z * t},
    };
    // Multiplying on the right turns each row of m about the given axis, which suits a matrix
    // whose rows are axes.
    Matrix_Multiply(m, r, m);
}

void Matrix_EulerAngles(const mat3_t m, vec3_t angles) {
    // Clamped: a rounded unit row may hold a hair more than 1.
    const float a = -std::asin(std::clamp(m[0][2], -1.0f, 1.0f));
    const float c = std::cos(a);
    float pitch = RAD2DEG(a);
    float yaw;
    float roll;
    // The cosine drops below this within about 0.3 degrees of vertical, where the terms used for
    // yaw and roll are too small to give a dependable angle.
    if (std::fabs(c) > 0.005f) {
        const float k = 1.0f / c;
        yaw = RAD2DEG(std::atan2(m[0][1] * k, m[0][0] * k));
        roll = RAD2DEG(std::atan2(-m[1][2] * k, m[2][2] * k));
    } else {
        // Straight up or down: yaw and roll share one degree of freedom.
        pitch = m[0][2] > 0.0f ? -90.0f : 90.0f;
        yaw = RAD2DEG(std::atan2(m[1][0], -m[1][1]));
        roll = 0.0f;
    }
    // Wraps the results to 0..360 and rounds them to AngleMod's steps, so a pitch of -10 comes out
    // as about 350.
    angles[PITCH] = AngleMod(pitch);
    angles[YAW] = AngleMod(yaw);
    angles[ROLL] = AngleMod(roll);
}
