// Vector, angle, plane and matrix maths compiled into both the engine and the
// game module, so positions and directions mean the same on both sides.
// Nothing here allocates; the only failure is a bad field of view, reported
// through Zv_SharedError.
#pragma once

#include <cmath>
#include <cstdint>

#include "game/zv_types.h"

// Angle indexes
constexpr int PITCH = 0;   // up / down
constexpr int YAW = 1;     // left / right
constexpr int ROLL = 2;    // fall over

constexpr double ZV_PI = 3.141592653589793;

constexpr int NUMVERTEXNORMALS = 162;

// 4x4 matrices are column-major (row r, column c at r + 4c, as OpenGL takes
// them); 3x3 matrices are three rows, so an axis is one.
using mat4_t = vec_t[16];
using mat3_t = vec3_t[3];

struct Plane {
    vec3_t normal;
    float dist;              // normal . p == dist on the plane
    std::int16_t type;       // 0..2 for +x/+y/+z exactly, 3 otherwise
    std::uint16_t signbits;  // bit i set when normal[i] < 0
};
static_assert(sizeof(Plane) == 20);

// Plane types below this are axial.
constexpr int PLANE_NON_AXIAL = 3;

inline constexpr vec3_t vec3_origin = {0.0f, 0.0f, 0.0f};
inline constexpr mat3_t axis_identity = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};

// The wire's direction table; its order is part of the protocol.
extern const vec3_t bytedirs[NUMVERTEXNORMALS];

constexpr float DEG2RAD(float degrees) {
    return static_cast<float>(degrees * (ZV_PI / 180.0));
}
constexpr float RAD2DEG(float radians) {
    return static_cast<float>(radians * (180.0 / ZV_PI));
}

// ---------------------------------------------------------------------------
// Small vector operations. Element-wise ones may write over an input;
// CrossProduct may not.

inline float DotProduct(const vec3_t a, const vec3_t b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void VectorSubtract(const vec3_t a, const vec3_t b, vec3_t out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void VectorAdd(const vec3_t a, const vec3_t b, vec3_t out) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
inline void VectorCopy(const vec3_t in, vec3_t out) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}
// out = a + scale * b
inline void VectorMA(const vec3_t a, float scale, const vec3_t b, vec3_t out) {
    out[0] = a[0] + scale * b[0];
    out[1] = a[1] + scale * b[1];
    out[2] = a[2] + scale * b[2];
}
inline void VectorClear(vec3_t v) {
    v[0] = v[1] = v[2] = 0.0f;
}
inline void VectorSet(vec3_t v, float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
}
inline void VectorScale(const vec3_t in, float scale, vec3_t out) {
    out[0] = in[0] * scale;
    out[1] = in[1] * scale;
    out[2] = in[2] * scale;
}
inline void VectorNegate(const vec3_t in, vec3_t out) {
    out[0] = -in[0];
    out[1] = -in[1];
    out[2] = -in[2];
}
inline bool VectorCompare(const vec3_t a, const vec3_t b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}
inline float VectorLengthSquared(const vec3_t v) {
    return DotProduct(v, v);
}
inline float VectorLength(const vec3_t v) {
    return std::sqrt(DotProduct(v, v));
}
inline float Distance(const vec3_t a, const vec3_t b) {
    vec3_t d;
    VectorSubtract(a, b, d);
    return VectorLength(d);
}
// cross must not be a or b.
inline void CrossProduct(const vec3_t a, const vec3_t b, vec3_t cross) {
    cross[0] = a[1] * b[2] - a[2] * b[1];
    cross[1] = a[2] * b[0] - a[0] * b[2];
    cross[2] = a[0] * b[1] - a[1] * b[0];
}

// Normalises in place and returns the old length; a zero vector stays zero.
float VectorNormalize(vec3_t v);
// The same, written to out (zero for a zero vector).
float VectorNormalize2(const vec3_t v, vec3_t out);
// Scales by the fast reciprocal square root; a zero vector stays zero.
void VectorNormalizeFast(vec3_t v);

float Zv_RSqrt(float x);
int Zv_log2(int value);
// Advances the seed (LCG mod 2^32) and returns 15 bits of it.
int Zv_rand(std::int32_t *seed);

// ---------------------------------------------------------------------------
// Directions and colours

// Index of the nearest table direction; null or zero gives 0.
int DirToByte(const vec3_t dir);
// Table direction b; out of range gives (0, 0, 1).
void ByteToDir(int b, vec3_t dir);
void NormToLatLong(const vec3_t normal, byte latlong[2]);
// Scales a colour down so that no component exceeds 1; returns the largest
// component of in.
float ColorNormalize(const vec3_t in, vec3_t out);

// ---------------------------------------------------------------------------
// Angles and axes

// Any of forward, right, up may be null.
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
// Rows forward, left, up.
void AnglesToAxis(const vec3_t angles, mat3_t axis);
void VecToAngles(const vec3_t value, vec3_t angles);
// forward must be unit; right and up come out unit and orthogonal to it.
void MakeNormalVectors(const vec3_t forward, vec3_t right, vec3_t up);
// Right-handed rotation about a unit axis.
void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees);
void ProjectPointOnPlane(vec3_t dst, const vec3_t point, const vec3_t normal);
// src must be unit.
void PerpendicularVector(vec3_t dst, const vec3_t src);
// 3x4 transforms: rotation in the first three columns, translation in the
// fourth.
void ConcatTransforms(const float in1[3][4], const float in2[3][4], float out[3][4]);
float LerpAngle(float from, float to, float fraction);
float AngleMod(float angle);
// Vertical field of view for a horizontal one; fatal outside 1..179.
float CalcFov(float fov_x, float width, float height);

// ---------------------------------------------------------------------------
// Planes and bounds

int SignbitsForPlane(const Plane *plane);
int PlaneTypeForNormal(const vec3_t normal);
void CategorizePlane(Plane *plane);
// Leaves type and signbits alone.
void PlaneFromPoints(const vec3_t verts[3], Plane *plane);
int ComparePlanes(const vec3_t normal1, float dist1, const vec3_t normal2, float dist2);
void SnapVector(vec3_t normal);
void SnapPlane(vec3_t normal, float *dist);
// 1 front, 2 behind, 3 crossing; relies on type and signbits being set.
int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const Plane *plane);

void ClearBounds(vec3_t mins, vec3_t maxs);
void AddPointToBounds(const vec3_t point, vec3_t mins, vec3_t maxs);
bool BoundsIntersect(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2, const vec3_t maxs2);
bool BoundsAndSphereIntersect(const vec3_t mins, const vec3_t maxs, const vec3_t centre, float radius);
float RadiusFromBounds(const vec3_t mins, const vec3_t maxs);

// ---------------------------------------------------------------------------
// 4x4 matrices (column-major). Outputs may alias inputs.

void Matrix4_Identity(mat4_t m);
void Matrix4_Copy(const mat4_t src, mat4_t dst);
int Matrix4_Compare(const mat4_t a, const mat4_t b);
void Matrix4_Multiply(const mat4_t a, const mat4_t b, mat4_t out);
void Matrix4_MultiplyAffine(const mat4_t a, const mat4_t b, mat4_t out);
// m = m * R, as glRotatef composes.
void Matrix4_Rotate(mat4_t m, float degrees, float x, float y, float z);
// m = m * T, as glTranslatef composes.
void Matrix4_Translate(mat4_t m, float x, float y, float z);
void Matrix4_Scale(mat4_t m, float x, float y, float z);
void Matrix4_Transpose(const mat4_t in, mat4_t out);
// Drops column i and row j.
void Matrix4_Submatrix(const mat4_t m, mat3_t out, int i, int j);
float Matrix4_Determinant(const mat4_t m);
// A singular matrix inverts to the identity.
void Matrix4_Invert(const mat4_t m, mat4_t out);
void Matrix4_Matrix3(const mat4_t m, mat3_t out);
// Direction: rotation part only.
void Matrix4_Multiply_Vector3(const mat4_t m, const vec3_t v, vec3_t out);
// 2D affine: the x/y rotation terms and the x/y translation.
void Matrix4_Multiply_Vector2(const mat4_t m, const vec_t v[2], vec_t out[2]);
// Point: rotation plus translation.
void Matrix4_TransformPoint(const mat4_t m, const vec3_t p, vec3_t out);
void Matrix4_Multiply_Vector4(const mat4_t m, const vec4_t v, vec4_t out);

// ---------------------------------------------------------------------------
// 3x3 matrices (rows). Outputs may alias inputs.

void Matrix_Identity(mat3_t m);
void Matrix_Copy(const mat3_t src, mat3_t dst);
int Matrix_Compare(const mat3_t a, const mat3_t b);
void Matrix_Multiply(const mat3_t a, const mat3_t b, mat3_t out);
void Matrix_TransformVector(const mat3_t m, const vec3_t v, vec3_t out);
void Matrix_Transpose(const mat3_t in, mat3_t out);
float Matrix_Determinant(const mat3_t m);
// A singular matrix inverts to the identity.
void Matrix_Invert(const mat3_t in, mat3_t out);
// m = m * R
void Matrix_Rotate(mat3_t m, float degrees, float x, float y, float z);
void Matrix_EulerAngles(const mat3_t m, vec3_t angles);
