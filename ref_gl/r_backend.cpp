// The back end's batch, its period tables and conversions. The values here
// are bit-exact in IEEE single precision: the renderer is built without
// fast-math and without floating-point contraction.

#include "ref_gl/r_backend.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ref_gl/r_local_seam.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

#if defined(__FAST_MATH__)
#error "the back end's tables and conversions need IEEE single precision: build without fast-math"
#endif

MeshBatch r_batch;
BackendState r_backend;
BackendSpeeds r_speedsCounters;

float r_sintable[FUNCTABLE_SIZE];
float r_triangletable[FUNCTABLE_SIZE];
float r_squaretable[FUNCTABLE_SIZE];
float r_sawtoothtable[FUNCTABLE_SIZE];
float r_inversesawtoothtable[FUNCTABLE_SIZE];
float r_noisetable[FUNCTABLE_SIZE];

byte r_identityLighting = 255;

namespace {

constexpr int NOISE_PERIOD_MIN = 300;
int noisePeriod = NOISE_PERIOD_MIN;
int noiseRemainder;

int NonNegativeModulo(int a, int n) {
    const int r = a % n;
    return r < 0 ? r + n : r;
}

}  // namespace

// ------------------------------------------------------------ tables

int R_FuncTableIndex(float x) {
    const float scaled = x * static_cast<float>(FUNCTABLE_SIZE);
    // Within the int range the whole part is taken as it is; beyond it (or
    // for NaN) the low bits come from the exact remainder, never from an
    // undefined conversion.
    if (scaled > -2147483648.0f && scaled < 2147483648.0f)
        return static_cast<int>(scaled) & FUNCTABLE_MASK;
    if (!std::isfinite(scaled))
        return 0;
    return static_cast<int>(std::fmod(scaled, static_cast<float>(FUNCTABLE_SIZE))) & FUNCTABLE_MASK;
}

float R_WaveSin(float x) { return r_sintable[R_FuncTableIndex(x)]; }

const float *R_TableForFunc(int func) {
    switch (func) {
    case 1:
        return r_sintable;
    case 2:
        return r_triangletable;
    case 3:
        return r_squaretable;
    case 4:
        return r_sawtoothtable;
    case 5:
        return r_inversesawtoothtable;
    case 6:
        return r_noisetable;
    default:
        Com_Error(ERR_DROP, "R_TableForFunc: unknown function");
    }
}

void R_InitBackendTables() {
    for (int i = 0; i < FUNCTABLE_SIZE; i++) {
        const float x = static_cast<float>(i) / static_cast<float>(FUNCTABLE_SIZE);
        r_sintable[i] = static_cast<float>(std::sin(2.0 * ZV_PI * static_cast<double>(x)));
        if (x < 0.25f)
            r_triangletable[i] = 4.0f * x;
        else if (x < 0.75f)
            r_triangletable[i] = 2.0f - 4.0f * x;
        else
            r_triangletable[i] = 4.0f * (x - 0.75f) - 1.0f;
        r_squaretable[i] = x < 0.5f ? 1.0f : -1.0f;
        r_sawtoothtable[i] = x;
        r_inversesawtoothtable[i] = 1.0f - x;
        r_noisetable[i] = 0.0f;
    }
    noisePeriod = NOISE_PERIOD_MIN;
    noiseRemainder = 0;

    int bits = 0;
    if (r_ignorehwgamma->value == 0.0f) {
        bits = Zv_TruncToInt(std::floor(r_overbrightbits->value));
        if (bits < 0)
            bits = 0;
    }
    r_identityLighting = bits >= 8 ? 0 : static_cast<byte>(255 >> bits);
}

void R_UpdateNoiseTable(int msec) {
    const int remainder = NonNegativeModulo(msec, noisePeriod);
    if (remainder < noiseRemainder) {
        const int r1 = std::rand() & 0x7fff;
        const int r2 = std::rand() & 0x7fff;
        const int start = static_cast<int>(r1 / 32767.0 * 256);
        const int length = static_cast<int>(r2 / 32767.0 * 512);
        for (int i = 0; i < FUNCTABLE_SIZE; i++) {
            if (i >= start && i < start + length)
                r_noisetable[i] =
                    R_WaveSin(static_cast<float>(i - start) / static_cast<float>(length) + 0.25f);
            else
                r_noisetable[i] = 1.0f;
        }
        noisePeriod = (std::rand() & 0x7fff) % NOISE_PERIOD_MIN + NOISE_PERIOD_MIN;
    }
    noiseRemainder = NonNegativeModulo(msec, noisePeriod);
}

// ------------------------------------------------------------ conversions

byte R_ClampFloatToByte(float x) {
    // Negative colours are black (the bit trick alone would make most of
    // them white).
    if (x < 0.0f)
        return 0;
    const float biased = x + 32768.0f;
    const std::uint32_t low = std::bit_cast<std::uint32_t>(biased) & 0x7fffffu;
    return low >= 255 ? 255 : static_cast<byte>(low);
}

void R_DecodeLatLongNormal(const byte latlong[2], vec3_t out) {
    const float a = static_cast<float>(latlong[0]) / 255.0f;
    const float b = static_cast<float>(latlong[1]) / 255.0f;
    const float sinA = R_WaveSin(a);
    out[0] = R_WaveSin(b + 0.25f) * sinA;
    out[1] = R_WaveSin(b) * sinA;
    out[2] = R_WaveSin(a + 0.25f);
}

// ------------------------------------------------------------ batching

void R_ResetTexcoordPointers() {
    r_batch.stPointer = r_batch.st;
    r_batch.lmstPointer = r_batch.lmst;
    r_batch.stWrite = 0;
    r_batch.lmstWrite = 0;
    r_batch.numColors = 0;
    r_batch.colorWrite = 0;
}

void R_ResetBatch() {
    R_ResetTexcoordPointers();
    r_batch.numVerts = 0;
    r_batch.numIndexes = 0;
    r_batch.indexPointer = r_batch.indexes;
    r_batch.heldForDeformOnly = false;
}

void R_BatchElements(std::int32_t *indexes, int count, unsigned features) {
    if (count < 0)
        count = 0;
    if (features & MF_NONBATCHED) {
        if (count > MAX_ARRAY_INDEXES)
            count = MAX_ARRAY_INDEXES;
        r_batch.indexPointer = indexes;
        r_batch.numIndexes = count;
        return;
    }
    if (count > MAX_ARRAY_INDEXES - r_batch.numIndexes)
        count = MAX_ARRAY_INDEXES - r_batch.numIndexes;
    const int triangles = count / 3;
    std::int32_t *out = r_batch.indexes + r_batch.numIndexes;
    const std::int32_t base = r_batch.numVerts;
    for (int i = 0; i < triangles * 3; i++)
        out[i] = indexes[i] + base;
    r_batch.numIndexes += count;
}

void R_BatchMesh(const Mesh *mesh, unsigned features) {
    if (!mesh->indexes || !mesh->xyzArray)
        return;
    if (r_batch.heldForDeformOnly)
        R_ResetBatch();
    r_batch.features = features;
    R_BatchElements(mesh->indexes, mesh->numIndexes, features);

    int n = mesh->numVertexes;
    if (n > MAX_ARRAY_VERTS - r_batch.numVerts)
        n = MAX_ARRAY_VERTS - r_batch.numVerts;
    if (n < 0)
        n = 0;
    const int first = r_batch.numVerts;
    std::memcpy(r_batch.xyz[first], mesh->xyzArray, sizeof(vec4_t) * static_cast<std::size_t>(n));
    if ((features & MF_NORMALS) && mesh->normalsArray)
        std::memcpy(r_batch.normals[first], mesh->normalsArray, sizeof(vec3_t) * static_cast<std::size_t>(n));

    if ((features & MF_STCOORDS) && mesh->stArray) {
        if (features & MF_NONBATCHED)
            r_batch.stPointer = mesh->stArray;
        else if (r_batch.stWrite + n <= MAX_ARRAY_VERTS)
            std::memcpy(r_batch.st[r_batch.stWrite], mesh->stArray, sizeof(vec2_t) * static_cast<std::size_t>(n));
        r_batch.stWrite += n;
    }
    if ((features & MF_LMCOORDS) && mesh->lmstArray) {
        if (features & MF_NONBATCHED)
            r_batch.lmstPointer = mesh->lmstArray;
        else if (r_batch.lmstWrite + n <= MAX_ARRAY_VERTS)
            std::memcpy(r_batch.lmst[r_batch.lmstWrite], mesh->lmstArray,
                        sizeof(vec2_t) * static_cast<std::size_t>(n));
        r_batch.lmstWrite += n;
    }
    if ((features & MF_COLORS) && mesh->colorsArray)
        std::memcpy(r_batch.colors[first], mesh->colorsArray, sizeof(byte_vec4_t) * static_cast<std::size_t>(n));

    r_batch.numVerts += n;
    r_speedsCounters.verts += n;
}
