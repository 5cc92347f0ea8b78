// The back end's batch, its period tables and conversions. The values here
// are bit-exact in IEEE single precision: the renderer is built without
// fast-math and without floating-point contraction.

#include "ref_gl/r_backend.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

#if defined(__FAST_MATH__)
#error "the back end's tables and conversions need IEEE single precision: build without fast-math"
#endif

// Collects meshes into one shared vertex batch and draws it through a shader's passes with
// fixed-function OpenGL. Callers append geometry to r_batch. R_DrawMeshEntry then deforms it,
// locks it, runs the renderer of each pass group, adds lights and fog, and empties the batch. The
// renderers set pass state through a small cache, have colours and coordinates evaluated, and end
// in R_DrawBatch or R_DrawBatchMultitexture, which read texture numbers and coordinate pointers
// from r_backend. R_InitBackend has to run first, because it gives GL the batch's arrays and fills
// the wave tables.
MeshBatch r_batch;
BackendState r_backend;
BackendSpeeds r_speedsCounters;

// Entry i of each table holds the wave's value at i/1024 of a period. R_InitBackendTables fills
// them all; afterwards only the noise table is rewritten, by R_UpdateNoiseTable.
float r_sintable[FUNCTABLE_SIZE];
float r_triangletable[FUNCTABLE_SIZE];
float r_squaretable[FUNCTABLE_SIZE];
float r_sawtoothtable[FUNCTABLE_SIZE];
float r_inversesawtoothtable[FUNCTABLE_SIZE];
float r_noisetable[FUNCTABLE_SIZE];

byte r_identityLighting = 255;

namespace {

constexpr int NOISE_PERIOD_MIN = 300;
// Current noise period in the clock's milliseconds, 300 to 599 once it has been redrawn.
// noiseRemainder holds the last clock value modulo this period, so a smaller new remainder shows
// that the clock has wrapped.
int noisePeriod = NOISE_PERIOD_MIN;
int noiseRemainder;

int NonNegativeModulo(int a, int n) {
    // The % operator keeps the dividend's sign, so -1 % 300 is -1; adding n turns that into 299
    // and keeps the result in 0 to n - 1 for a positive n.
    const int r = a % n;
    return r < 0 ? r + n : r;
}

}  // namespace

// ------------------------------------------------------------ tables

int R_FuncTableIndex(float x) {
    // Masking wraps any whole part into the table, negative ones too: 1.25 gives 1280 and entry
    // 256, while -0.25 gives -256 and entry 768. The conversion cuts toward zero, so a tiny
    // negative x lands on entry 0.
    const float scaled = x * static_cast<float>(FUNCTABLE_SIZE);
    // Within the int range the whole part is taken as it is; beyond it (or
    // for NaN) the low bits come from the exact remainder, never from an
    // undefined conversion.
    if (scaled > -2147483648.0f && scaled < 2147483648.0f)
        return static_cast<int>(scaled) & FUNCTABLE_MASK;
    // A finite x can overflow to infinity in the multiplication, so the test is made on the scaled
    // value. Infinity and NaN both read entry 0.
    if (!std::isfinite(scaled))
        return 0;
    // fmod leaves a value between -1024 and 1024 with the sign of its input, so the cast is
    // defined and the mask wraps a negative remainder as it does above.
    return static_cast<int>(std::fmod(scaled, static_cast<float>(FUNCTABLE_SIZE))) & FUNCTABLE_MASK;
}

float R_WaveSin(float x) { return r_sintable[R_FuncTableIndex(x)]; }

// Function numbers start at 1, so 0 is an error like any other unknown number. Com_Error has to
// leave by throwing here, since no value is returned after it.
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

// Reads r_ignorehwgamma and r_overbrightbits, so both cvars must exist before this is called. A
// later change of either reaches r_identityLighting only when this runs again.
void R_InitBackendTables() {
    for (int i = 0; i < FUNCTABLE_SIZE; i++) {
        const float x = static_cast<float>(i) / static_cast<float>(FUNCTABLE_SIZE);
        // x is exact, because i has at most 10 bits and the divisor is a power of two. The sine is
        // taken in double and rounded to single once, which keeps the table bit-exact.
        r_sintable[i] = static_cast<float>(std::sin(2.0 * ZV_PI * static_cast<double>(x)));
        // Starts at 0, reaches 1 at entry 256, falls through 0 at entry 512 to -1 at entry 768,
        // and climbs back toward 0.
        if (x < 0.25f)
            r_triangletable[i] = 4.0f * x;
        else if (x < 0.75f)
            r_triangletable[i] = 2.0f - 4.0f * x;
        else
            r_triangletable[i] = 4.0f * (x - 0.75f) - 1.0f;
        r_squaretable[i] = x < 0.5f ? 1.0f : -1.0f;
        r_sawtoothtable[i] = x;
        // Runs from 1 at entry 0 down to 1/1024 at the last entry, so it does not reach 0, just as
        // the sawtooth does not reach 1.
        r_inversesawtoothtable[i] = 1.0f - x;
        // Noise waves read 0 until R_UpdateNoiseTable sees the clock wrap for the first time.
        r_noisetable[i] = 0.0f;
    }
    // Period and remainder are reset together, since a remainder means something only for the
    // period it was taken with.
    noisePeriod = NOISE_PERIOD_MIN;
    noiseRemainder = 0;

    int bits = 0;
    if (r_ignorehwgamma->value == 0.0f) {
        bits = Zv_TruncToInt(std::floor(r_overbrightbits->value));
        if (bits < 0)
            bits = 0;
    }
    // Zero bits give 255, one gives 127, two give 63. From 8 bits on nothing would be left, and
    // the explicit 0 also keeps a huge cvar value from becoming an invalid shift count.
    r_identityLighting = bits >= 8 ? 0 : static_cast<byte>(255 >> bits);
}

void R_UpdateNoiseTable(int msec) {
    // With a period of 300 and a last remainder of 290, a clock of 610 gives 10, which is smaller,
    // so the table is rebuilt. While the remainder grows, the table stays as it is.
    const int remainder = NonNegativeModulo(msec, noisePeriod);
    if (remainder < noiseRemainder) {
        // The mask brings rand() to 0..32767 whatever the library's RAND_MAX is. That bounds start
        // to 256 and length to 512, so the dip ends by entry 768 and stays inside the table.
        const int r1 = std::rand() & 0x7fff;
        const int r2 = std::rand() & 0x7fff;
        const int start = static_cast<int>(r1 / 32767.0 * 256);
        const int length = static_cast<int>(r2 / 32767.0 * 512);
        for (int i = 0; i < FUNCTABLE_SIZE; i++) {
            // The noise is a flat 1 with one cosine-shaped dip: the quarter-turn offset starts it
            // at 1, takes it to -1 halfway and back toward 1 at the end. A length of 0 makes this
            // test false for each i, so the division by length is not reached.
            if (i >= start && i < start + length)
                r_noisetable[i] =
                    R_WaveSin(static_cast<float>(i - start) / static_cast<float>(length) + 0.25f);
            else
                r_noisetable[i] = 1.0f;
        }
        noisePeriod = (std::rand() & 0x7fff) % NOISE_PERIOD_MIN + NOISE_PERIOD_MIN;
    }
    // Taken again because the period may just have changed. Keeping the remainder of the old
    // period would make the next comparison mix two periods.
    noiseRemainder = NonNegativeModulo(msec, noisePeriod);
}

// ------------------------------------------------------------ conversions

byte R_ClampFloatToByte(float x) {
    // Negative colours are black (the bit trick alone would make most of
    // them white).
    if (x < 0.0f)
        return 0;
    // Between 32768 and 65536 a float's steps are 1/256, so the addition rounds x to 256ths and
    // leaves their count in the low mantissa bits. 0.5 becomes 128; 1.0 becomes 256 and is cut to
    // 255 below. This holds for x well below 32768, where the sum keeps its exponent.
    const float biased = x + 32768.0f;
    const std::uint32_t low = std::bit_cast<std::uint32_t>(biased) & 0x7fffffu;
    return low >= 255 ? 255 : static_cast<byte>(low);
}

void R_DecodeLatLongNormal(const byte latlong[2], vec3_t out) {
    // 255 stands for a full turn, so the bytes 0 and 255 read the same table entry. The first byte
    // is the angle from the z axis, the second the angle around it: two zero bytes give a sine of
    // 0 and a cosine of 1, the vector (0, 0, 1).
    const float a = static_cast<float>(latlong[0]) / 255.0f;
    const float b = static_cast<float>(latlong[1]) / 255.0f;
    const float sinA = R_WaveSin(a);
    out[0] = R_WaveSin(b + 0.25f) * sinA;
    out[1] = R_WaveSin(b) * sinA;
    out[2] = R_WaveSin(a + 0.25f);
}

// ------------------------------------------------------------ batching

void R_ResetTexcoordPointers() {
    // A by-pointer mesh may have left these aimed at its own arrays, so they return to the
    // batch's. Vertices and indexes are kept, which lets the fog and outline drawing call this in
    // the middle of an entry. With numColors at 0, SendColours then leaves the current GL colour
    // alone.
    r_batch.stPointer = r_batch.st;
    r_batch.lmstPointer = r_batch.lmst;
    r_batch.stWrite = 0;
    r_batch.lmstWrite = 0;
    r_batch.numColors = 0;
    r_batch.colorWrite = 0;
}

// Only counts and pointers are reset; the array contents stay. The lock is not touched either, so
// a caller holding it calls R_UnlockVertexArrays first.
void R_ResetBatch() {
    R_ResetTexcoordPointers();
    r_batch.numVerts = 0;
    r_batch.numIndexes = 0;
    r_batch.indexPointer = r_batch.indexes;
    r_batch.heldForDeformOnly = false;
}

namespace {

// Appends whole triangles, each index offset by the batch's vertex count;
// with a vertex limit, only the triangles whose corners all lie below it.
void BatchTriangles(const std::int32_t *indexes, int count, int limit) {
    // Cuts the request to the room left in the index array. That capacity is a multiple of three,
    // so a batch made of whole triangles is cut between triangles.
    if (count > MAX_ARRAY_INDEXES - r_batch.numIndexes)
        count = MAX_ARRAY_INDEXES - r_batch.numIndexes;
    const int triangles = count / 3;
    std::int32_t *out = r_batch.indexes + r_batch.numIndexes;
    // The mesh's vertices will start at the present vertex count, so the indexes have to be
    // appended before numVerts is raised. R_BatchMesh keeps this order.
    const std::int32_t base = r_batch.numVerts;
    int written = 0;
    for (int t = 0; t < triangles; t++) {
        const std::int32_t *tri = indexes + 3 * t;
        // The limit is compared with the mesh's own numbering, before base is added. With a limit
        // of 96, a triangle 94, 95, 96 is dropped, since vertex 96 was not copied.
        if (limit >= 0 && (tri[0] >= limit || tri[1] >= limit || tri[2] >= limit))
            continue;
        out[written++] = tri[0] + base;
        out[written++] = tri[1] + base;
        out[written++] = tri[2] + base;
    }
    r_batch.numIndexes += limit >= 0 ? written : count;
}

}  // namespace

void R_BatchElements(std::int32_t *indexes, int count, unsigned features) {
    if (count < 0)
        count = 0;
    if (features & MF_NONBATCHED) {
        if (count > MAX_ARRAY_INDEXES)
            count = MAX_ARRAY_INDEXES;
        // The indexes are used in place, without an offset, and replace any already batched. The
        // mesh's vertices must therefore start at vertex 0 of the batch, and the caller's array
        // must live until the batch has been drawn.
        r_batch.indexPointer = indexes;
        r_batch.numIndexes = count;
        return;
    }
    BatchTriangles(indexes, count, -1);
}

void R_BatchMesh(const Mesh *mesh, unsigned features) {
    if (!mesh->indexes || !mesh->xyzArray)
        return;
    // Vertices left by a deform-only draw are stale for the new mesh. Without the reset it would
    // be appended behind them and drawn together with them.
    if (r_batch.heldForDeformOnly)
        R_ResetBatch();
    // Replaced, not combined: the last mesh of a batch decides for all of it, for example whether
    // MF_NOCULL turns culling off.
    r_batch.features = features;

    // With 4000 vertices batched and a mesh of 200, 96 still fit into the 4096. The rest are cut
    // off, and the triangles that use them are filtered out below.
    int n = mesh->numVertexes;
    if (n > MAX_ARRAY_VERTS - r_batch.numVerts)
        n = MAX_ARRAY_VERTS - r_batch.numVerts;
    // A negative count would turn into an enormous size in the memcpy calls below.
    if (n < 0)
        n = 0;
    // A mesh appended past the batch's end keeps only the triangles of the
    // vertices that fit, so no element points past the arrays.
    if (n < mesh->numVertexes && !(features & MF_NONBATCHED))
        BatchTriangles(mesh->indexes, mesh->numIndexes < 0 ? 0 : mesh->numIndexes, n);
    else
        R_BatchElements(mesh->indexes, mesh->numIndexes, features);

    const int first = r_batch.numVerts;
    // Positions are copied even for a by-pointer mesh, because the GL vertex pointer is set once
    // to r_batch.xyz and deforms write to the batch.
    std::memcpy(r_batch.xyz[first], mesh->xyzArray, sizeof(vec4_t) * static_cast<std::size_t>(n));
    if ((features & MF_NORMALS) && mesh->normalsArray)
        std::memcpy(r_batch.normals[first], mesh->normalsArray, sizeof(vec3_t) * static_cast<std::size_t>(n));

    // Coordinates have a write position of their own, which moves only for meshes that bring them.
    // Meshes sharing a batch need to agree on that, or coordinate i no longer belongs to vertex i.
    // The same goes for the lightmap coordinates.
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

// ------------------------------------------------------------ GL state

namespace {

// What the back end last set of the pass state within the entry being
// drawn; -1 or 0 is unknown. A pass that changes nothing calls nothing.
struct GLStateCache {
    // For the on/off fields -1 is the unknown value, since 0 already means off. The GL enums and
    // the alpha reference use 0 for it.
    int blend;
    GLenum blendSrc, blendDst;
    int alphaTest;
    GLenum alphaFunc;
    GLfloat alphaRef;
    GLenum depthFunc;
    int depthMask;
    int cull;
    GLenum cullFace;
    int polygonOffset;
};
GLStateCache stateCache;

void GL_Toggle(int *cached, int on, GLenum cap) {
    if (*cached == on)
        return;
    *cached = on;
    if (on)
        zvglEnable(cap);
    else
        zvglDisable(cap);
}

void GL_Blend(bool on, GLenum src = 0, GLenum dst = 0) {
    GL_Toggle(&stateCache.blend, on, GL_BLEND);
    // Factors are sent only when blending is on. Turning it off leaves the cached pair valid, so a
    // later pass with the same factors needs just the enable.
    if (on && (stateCache.blendSrc != src || stateCache.blendDst != dst)) {
        stateCache.blendSrc = src;
        stateCache.blendDst = dst;
        zvglBlendFunc(src, dst);
    }
}

void GL_AlphaTest(bool on, GLenum func = 0, GLfloat ref = 0) {
    GL_Toggle(&stateCache.alphaTest, on, GL_ALPHA_TEST);
    if (on && (stateCache.alphaFunc != func || stateCache.alphaRef != ref)) {
        stateCache.alphaFunc = func;
        stateCache.alphaRef = ref;
        zvglAlphaFunc(func, ref);
    }
}

void GL_DepthFunc(GLenum func) {
    if (stateCache.depthFunc != func) {
        stateCache.depthFunc = func;
        zvglDepthFunc(func);
    }
}

void GL_DepthMask(bool on) {
    // After an invalidation the cached value is -1, which equals neither 0 nor 1, so the first
    // request reaches GL.
    if (stateCache.depthMask != static_cast<int>(on)) {
        stateCache.depthMask = on;
        zvglDepthMask(on ? GL_TRUE : GL_FALSE);
    }
}

void GL_Cull(GLenum face) {
    // A face of 0 means no culling. The last culled face stays cached, because disabling the test
    // does not change it in GL.
    GL_Toggle(&stateCache.cull, face != 0, GL_CULL_FACE);
    if (face && stateCache.cullFace != face) {
        stateCache.cullFace = face;
        zvglCullFace(face);
    }
}

GLenum UnitEnum(int unit) { return unit ? glState.texture1Enum : glState.texture0Enum; }

}  // namespace

void R_InvalidateStateCache() {
    // Has to follow GL calls made around the cache. A stale entry would make the helpers above
    // skip a change that is needed.
    stateCache = GLStateCache{};
    stateCache.blend = stateCache.alphaTest = stateCache.depthMask = stateCache.cull = stateCache.polygonOffset = -1;
}

// ------------------------------------------------------------ start-up and frame

void R_InitBackend() {
    R_ResetBatch();
    r_batch.arraysLocked = false;
    r_batch.outlineMode = false;
    // The stride of a vec4_t with three components makes GL step over the fourth float. Both
    // pointers stay set for good, so code that draws from other vertex or colour arrays has to
    // restore them.
    zvglVertexPointer(3, GL_FLOAT, sizeof(vec4_t), r_batch.xyz);
    zvglColorPointer(4, GL_UNSIGNED_BYTE, 0, r_batch.outColors);
    zvglEnableClientState(GL_VERTEX_ARRAY);
    R_InitBackendTables();
    R_InvalidateStateCache();
}

void R_ShutdownBackend() {}

void R_BackendBeginFrame() {
    r_speedsCounters.verts = 0;
    r_speedsCounters.tris = 0;
    r_speedsCounters.flushes = 0;
    // The noise table changes here, once per frame, so all entries of a frame read the same noise.
    R_UpdateNoiseTable(sys_current_time);
}

void R_BackendPrintSpeeds() {
    if (r_speeds->value == 0.0f || (r_refdef.flags & RDF_NOWORLDMODEL))
        return;
    Com_Printf("%4i wpoly %4i leafs %4i verts %4i tris %4i flushes\n", r_speedsCounters.worldPolys,
               r_speedsCounters.worldLeafs, r_speedsCounters.verts, r_speedsCounters.tris, r_speedsCounters.flushes);
}

// ------------------------------------------------------------ drawing the batch

void R_LockVertexArrays(int numVerts) {
    // Without the extension arraysLocked stays false, and DrawElements falls back to strips. A
    // second call while locked does nothing, so the first vertex count stands. Positions must be
    // final by now, since GL may keep transformed copies of locked vertices.
    if (r_batch.arraysLocked || !zvglLockArraysEXT)
        return;
    zvglLockArraysEXT(0, numVerts);
    r_batch.arraysLocked = true;
}

// Does nothing when no lock is held, so the error path can call it at any point of an entry.
void R_UnlockVertexArrays() {
    if (!r_batch.arraysLocked)
        return;
    if (zvglUnlockArraysEXT)
        zvglUnlockArraysEXT();
    r_batch.arraysLocked = false;
}

void R_DrawElementsAsStrips(const std::int32_t *indexes, int count) {
    int i = 0;
    // The indexes 0 1 2, 2 1 3, 2 3 4 become one strip of the five vertices 0 1 2 3 4. After the
    // first triangle b is 1 and c is 2; vertex 3 replaces b, then vertex 4 replaces c. This
    // matches the alternating order in which GL reads a strip, so the winding of each triangle is
    // kept. One or two indexes left over at the end are ignored.
    while (i + 3 <= count) {
        int b = indexes[i + 1], c = indexes[i + 2];
        zvglBegin(GL_TRIANGLE_STRIP);
        zvglArrayElement(indexes[i]);
        zvglArrayElement(b);
        zvglArrayElement(c);
        i += 3;
        // A triangle that starts with the strip's last two vertices, in
        // turn, continues it.
        for (bool replaceB = true; i + 3 <= count && indexes[i] == c && indexes[i + 1] == b; i += 3) {
            zvglArrayElement(indexes[i + 2]);
            if (replaceB)
                b = indexes[i + 2];
            else
                c = indexes[i + 2];
            replaceB = !replaceB;
        }
        zvglEnd();
    }
}

namespace {

// Output colours as an array, one current colour, or nothing; true when the
// colour array was enabled.
bool SendColours() {
    if (r_batch.numColors > 1) {
        zvglEnableClientState(GL_COLOR_ARRAY);
        return true;
    }
    if (r_batch.numColors == 1)
        zvglColor4ubv(r_batch.outColors[0]);
    return false;
}

void DrawElements() {
    if (r_batch.arraysLocked)
        zvglDrawElements(GL_TRIANGLES, r_batch.numIndexes, GL_UNSIGNED_INT, r_batch.indexPointer);
    else
        R_DrawElementsAsStrips(r_batch.indexPointer, r_batch.numIndexes);
    // Counted per draw call, so a shader with three separate passes adds its triangles three
    // times.
    r_speedsCounters.tris += r_batch.numIndexes / 3;
}

}  // namespace

void R_DrawBatch() {
    if (!r_batch.numVerts || !r_batch.numIndexes)
        return;
    const bool colourArray = SendColours();
    // The unit 0 pointer must be set by the caller, and unit 0 must be the active one, since this
    // call and the array enable act on the selected unit.
    zvglTexCoordPointer(2, GL_FLOAT, 0, r_backend.unitCoordPointer[0]);
    zvglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    DrawElements();
    zvglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (colourArray)
        zvglDisableClientState(GL_COLOR_ARRAY);
    r_speedsCounters.flushes++;
}

void R_DrawBatchMultitexture() {
    if (!r_batch.numVerts || !r_batch.numIndexes)
        return;
    GL_BindOnUnit(glState.texture0Enum, r_backend.unitTexnum[0]);
    zvglTexCoordPointer(2, GL_FLOAT, 0, r_backend.unitCoordPointer[0]);
    zvglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    const bool colourArray = SendColours();
    for (int k = 1; k < r_backend.numUnits; k++) {
        GL_BindOnUnit(UnitEnum(k), r_backend.unitTexnum[k]);
        zvglEnable(GL_TEXTURE_2D);
        zvglTexCoordPointer(2, GL_FLOAT, 0, r_backend.unitCoordPointer[k]);
        zvglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    DrawElements();
    // Going backwards leaves unit 0 selected, as single-texture drawing expects. Texturing stays
    // enabled on unit 0 and is switched off on the further unit.
    for (int k = r_backend.numUnits - 1; k >= 0; k--) {
        GL_SelectTextureUnit(UnitEnum(k));
        if (k)
            zvglDisable(GL_TEXTURE_2D);
        zvglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    if (colourArray)
        zvglDisableClientState(GL_COLOR_ARRAY);
    r_speedsCounters.flushes++;
}

// ------------------------------------------------------------ passes

namespace {

void R_ApplyPassState(const ShaderPass *pass, bool multi) {
    // In a group, a first pass whose environment is not GL_REPLACE is blended with its own factors
    // even without the blend flag.
    if ((pass->flags & SHADER_PASS_BLEND) || (multi && pass->texEnv != GL_REPLACE))
        GL_Blend(true, pass->blendsrc, pass->blenddst);
    else
        GL_Blend(false);
    if (pass->flags & SHADER_PASS_ALPHAFUNC) {
        switch (pass->alphafunc) {
        case ALPHA_FUNC_LT128:
            // A reference of 0.5 parts the byte values at 128: 127/255 is about 0.498 and 128/255
            // about 0.502.
            GL_AlphaTest(true, GL_LESS, 0.5f);
            break;
        case ALPHA_FUNC_GE128:
            GL_AlphaTest(true, GL_GEQUAL, 0.5f);
            break;
        default:
            GL_AlphaTest(true, GL_GREATER, 0.0f);
            break;
        }
    } else {
        GL_AlphaTest(false);
    }
    // In 2D the depth state is left as the surrounding code set it.
    if (!in2D) {
        GL_DepthFunc(pass->depthfunc);
        GL_DepthMask((pass->flags & SHADER_PASS_DEPTHWRITE) != 0);
    }
}

// The group's further units: pass k on unit k.
template <typename SetEnv>
void SetUpFurtherUnits(const ShaderPass *pass, SetEnv setEnv) {
    // Relies on the passes of a group lying next to each other in the shader's array. The unit is
    // selected before setEnv runs, because texture environment calls act on the active unit.
    for (int k = 1; k < r_backend.numUnits; k++) {
        GL_SelectTextureUnit(UnitEnum(k));
        setEnv(&pass[k]);
        R_ApplyTexcoordMods(&pass[k], k);
    }
}

void SetUpFirstUnit(const ShaderPass *pass) {
    // Blending, alpha test, depth state and colours of the whole group come from its first pass;
    // the further passes add only texture, environment and coordinates.
    R_ApplyPassState(pass, true);
    R_GenerateColors(pass);
    R_ApplyTexcoordMods(pass, 0);
    GL_SelectTextureUnit(glState.texture0Enum);
    GL_SetTexEnvMode(GL_MODULATE);
}

// Argument n of a combine4 unit: one of the blend factors of its pass.
void Combine4Argument(int n, GLenum factor, bool destination) {
    GLenum source, operand;
    // With GL_COMBINE4_NV and GL_ADD a unit computes arg0 * arg1 + arg2 * arg3, so the source
    // factor goes to argument 1 and the destination factor to argument 3. GL_PREVIOUS_ARB, the
    // result of the unit below, takes the place of the framebuffer colour.
    switch (factor) {
    case GL_ZERO:
        source = GL_ZERO, operand = GL_SRC_COLOR;
        break;
    case GL_ONE:
        // One is expressed as the complement of the zero source: 1 - 0.
        source = GL_ZERO, operand = GL_ONE_MINUS_SRC_COLOR;
        break;
    case GL_SRC_ALPHA:
        source = GL_TEXTURE, operand = GL_SRC_ALPHA;
        break;
    case GL_ONE_MINUS_SRC_ALPHA:
        source = GL_TEXTURE, operand = GL_ONE_MINUS_SRC_ALPHA;
        break;
    case GL_DST_ALPHA:
        source = GL_PREVIOUS_ARB, operand = GL_SRC_ALPHA;
        break;
    case GL_ONE_MINUS_DST_ALPHA:
        source = GL_PREVIOUS_ARB, operand = GL_ONE_MINUS_SRC_ALPHA;
        break;
    case GL_DST_COLOR:
    case GL_ONE_MINUS_DST_COLOR:
        // A destination colour is accepted only as a source factor, and a source colour below only
        // as a destination factor. In the other case the argument is left unchanged.
        if (destination)
            return;
        source = GL_PREVIOUS_ARB, operand = factor == GL_DST_COLOR ? GL_SRC_COLOR : GL_ONE_MINUS_SRC_COLOR;
        break;
    case GL_SRC_COLOR:
    case GL_ONE_MINUS_SRC_COLOR:
        if (!destination)
            return;
        source = GL_TEXTURE, operand = factor == GL_SRC_COLOR ? GL_SRC_COLOR : GL_ONE_MINUS_SRC_COLOR;
        break;
    default:
        return;
    }
    // The alpha operand reads the alpha of the same source.
    const GLenum alphaOperand =
        (operand == GL_SRC_COLOR || operand == GL_SRC_ALPHA) ? GL_SRC_ALPHA : GL_ONE_MINUS_SRC_ALPHA;
    // Indexed by the argument number, so n must be 0 to 3. The fourth names come from the NV
    // extension, the others from the ARB one.
    static constexpr GLenum sourceRGB[] = {GL_SOURCE0_RGB_ARB, GL_SOURCE1_RGB_ARB, GL_SOURCE2_RGB_ARB,
                                           GL_SOURCE3_RGB_NV};
    static constexpr GLenum sourceAlpha[] = {GL_SOURCE0_ALPHA_ARB, GL_SOURCE1_ALPHA_ARB, GL_SOURCE2_ALPHA_ARB,
                                             GL_SOURCE3_ALPHA_NV};
    static constexpr GLenum operandRGB[] = {GL_OPERAND0_RGB_ARB, GL_OPERAND1_RGB_ARB, GL_OPERAND2_RGB_ARB,
                                            GL_OPERAND3_RGB_NV};
    static constexpr GLenum operandAlpha[] = {GL_OPERAND0_ALPHA_ARB, GL_OPERAND1_ALPHA_ARB, GL_OPERAND2_ALPHA_ARB,
                                              GL_OPERAND3_ALPHA_NV};
    zvglTexEnvi(GL_TEXTURE_ENV, sourceRGB[n], static_cast<GLint>(source));
    zvglTexEnvi(GL_TEXTURE_ENV, operandRGB[n], static_cast<GLint>(operand));
    zvglTexEnvi(GL_TEXTURE_ENV, sourceAlpha[n], static_cast<GLint>(source));
    zvglTexEnvi(GL_TEXTURE_ENV, operandAlpha[n], static_cast<GLint>(alphaOperand));
}

void TexEnv(GLenum pname, GLenum value) { zvglTexEnvi(GL_TEXTURE_ENV, pname, static_cast<GLint>(value)); }

// A unit of the combine renderer, from its pass's texture environment.
void CombineUnit(const ShaderPass *pass) {
    switch (pass->texEnv) {
    case GL_MODULATE:
    case GL_REPLACE:
        // GL_REPLACE is treated as modulation, so the result of the units below stays in the
        // product.
        GL_SetTexEnvMode(GL_MODULATE);
        break;
    case GL_ADD:
        GL_SetTexEnvMode(GL_ADD);
        break;
    case GL_DECAL:
        // The texture over what is below by its own alpha; alphas add.
        GL_SetTexEnvMode(GL_COMBINE_ARB);
        // Interpolation gives arg0 * arg2 + arg1 * (1 - arg2). A texture alpha of 0.25 takes a
        // quarter of the texture and three quarters of the previous colour.
        TexEnv(GL_COMBINE_RGB_ARB, GL_INTERPOLATE_ARB);
        TexEnv(GL_SOURCE0_RGB_ARB, GL_TEXTURE);
        TexEnv(GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
        TexEnv(GL_SOURCE1_RGB_ARB, GL_PREVIOUS_ARB);
        TexEnv(GL_OPERAND1_RGB_ARB, GL_SRC_COLOR);
        TexEnv(GL_SOURCE2_RGB_ARB, GL_TEXTURE);
        TexEnv(GL_OPERAND2_RGB_ARB, GL_SRC_ALPHA);
        TexEnv(GL_COMBINE_ALPHA_ARB, GL_ADD);
        TexEnv(GL_SOURCE0_ALPHA_ARB, GL_TEXTURE);
        TexEnv(GL_OPERAND0_ALPHA_ARB, GL_SRC_ALPHA);
        TexEnv(GL_SOURCE1_ALPHA_ARB, GL_PREVIOUS_ARB);
        TexEnv(GL_OPERAND1_ALPHA_ARB, GL_SRC_ALPHA);
        break;
    default:
        // The pass's own blend function inside the unit:
        // texture * source factor + previous * destination factor.
        GL_SetTexEnvMode(GL_COMBINE4_NV);
        TexEnv(GL_COMBINE_RGB_ARB, GL_ADD);
        TexEnv(GL_COMBINE_ALPHA_ARB, GL_ADD);
        TexEnv(GL_SOURCE0_RGB_ARB, GL_TEXTURE);
        TexEnv(GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
        TexEnv(GL_SOURCE0_ALPHA_ARB, GL_TEXTURE);
        TexEnv(GL_OPERAND0_ALPHA_ARB, GL_SRC_ALPHA);
        // For a pass blending with GL_DST_COLOR and GL_ZERO the unit gives texture * previous +
        // previous * 0, the same as a modulate.
        Combine4Argument(1, pass->blendsrc, false);
        TexEnv(GL_SOURCE2_RGB_ARB, GL_PREVIOUS_ARB);
        TexEnv(GL_OPERAND2_RGB_ARB, GL_SRC_COLOR);
        TexEnv(GL_SOURCE2_ALPHA_ARB, GL_PREVIOUS_ARB);
        TexEnv(GL_OPERAND2_ALPHA_ARB, GL_SRC_ALPHA);
        Combine4Argument(3, pass->blenddst, true);
        break;
    }
}

}  // namespace

void R_DrawPassSingle(const ShaderPass *pass) {
    R_ApplyPassState(pass, false);
    R_ApplyTexcoordMods(pass, 0);
    R_GenerateColors(pass);
    // Anything but replace is modulated, so that the generated colours scale the texture. The real
    // blending of the pass happens in the framebuffer, set by R_ApplyPassState.
    GL_SetTexEnvMode(pass->texEnv == GL_REPLACE ? GL_REPLACE : GL_MODULATE);
    GL_BindTexture(r_backend.unitTexnum[0]);
    R_DrawBatch();
}

void R_DrawPassMultitexture(const ShaderPass *pass) {
    SetUpFirstUnit(pass);
    SetUpFurtherUnits(pass, [](const ShaderPass *p) { GL_SetTexEnvMode(p->texEnv); });
    R_DrawBatchMultitexture();
}

void R_DrawPassCombine(const ShaderPass *pass) {
    SetUpFirstUnit(pass);
    SetUpFurtherUnits(pass, CombineUnit);
    R_DrawBatchMultitexture();
}

// ------------------------------------------------------------ fog and debug drawing

namespace {

float PlaneDiff(const Plane *plane, const vec3_t p) {
    // For an axial plane the type is the index of its axis, so one component stands in for the dot
    // product. The result is positive on the side the normal points to.
    const float d = plane->type < PLANE_NON_AXIAL ? p[plane->type] : DotProduct(p, plane->normal);
    return d - plane->dist;
}

// The fog volume over what the passes drew: the fog texture's ramp by the
// depth of each vertex in the volume, blended over with the fog's colour.
void R_DrawFogPass(const Fog *fog) {
    const Shader *shader = r_backend.shader;
    if (!fog->shader || !fog->visiblePlane || !fog->planes)
        return;
    R_ResetTexcoordPointers();
    GL_BindTexture(r_fogtexture->texnum);
    GL_Blend(true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // When the shader's passes have laid down depth, GL_EQUAL limits the fog to the surfaces that
    // are visible there. Shaders without passes, sky and shaders with a fog distance of their own
    // use GL_LEQUAL.
    GL_DepthFunc(shader->numpasses && shader->fog_dist == 0.0f && !(shader->flags & SHADER_SKY) ? GL_EQUAL : GL_LEQUAL);
    zvglColor4ubv(fog->shader->fog_color);

    const Plane *plane = fog->visiblePlane;
    const float density = fog->shader->fog_dist;
    const float vd = PlaneDiff(plane, viewOrigin);
    vec3_t g, base;
    // With the density folded into the view direction, a dot product with g gives a vertex's depth
    // along the view already scaled for the texture.
    VectorScale(viewForward, density, g);
    if (shader->flags & SHADER_SKY) {
        // Sky vertices are relative to the viewer. With the viewer in front of the plane, moving
        // back by vd along the normal puts the base exactly on the plane.
        if (vd > 0.0f)
            VectorMA(viewOrigin, -vd, plane->normal, base);
        else
            VectorCopy(viewOrigin, base);
    } else {
        VectorCopy(currentEntity ? currentEntity->origin : vec3_origin, base);
    }
    for (int i = 0; i < r_batch.numVerts; i++) {
        vec3_t p, e;
        VectorAdd(base, r_batch.xyz[i], p);
        const float pd = PlaneDiff(plane, p);
        VectorSubtract(p, viewOrigin, e);
        float s;
        // Behind the plane is inside the fog. With the eye inside, the full depth counts. With
        // only the vertex inside, just the part beyond the plane counts: vd = 30 and pd = -10 give
        // -10 / -40, a quarter. There vd is at least 0 and pd below 0, so the divisor cannot be 0.
        if (vd < 0.0f)
            s = DotProduct(e, g);
        else if (pd < 0.0f)
            s = (pd / (pd - vd)) * DotProduct(e, g);
        else
            s = 0.0f;
        // Overwrites the batched coordinates, which is possible because the fog is the last thing
        // drawn before the batch is emptied.
        r_batch.st[i][0] = s;
        r_batch.st[i][1] = -pd * density + 1.5f / 256.0f;
    }
    if (!shader->numpasses)
        R_LockVertexArrays(r_batch.numVerts);
    r_backend.unitCoordPointer[0] = r_batch.st;
    R_DrawBatch();
}

}  // namespace

void R_BeginOutlineMode() {
    r_batch.outlineMode = true;
    GL_EnableSecondUnit(false);
    zvglDisable(GL_TEXTURE_2D);
    zvglDisable(GL_DEPTH_TEST);
    zvglDisable(GL_BLEND);
    zvglPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    zvglColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // The calls above go to GL directly, so the cache no longer matches. The same holds in
    // R_EndOutlineMode, where blending stays disabled until a pass asks for it.
    R_InvalidateStateCache();
}

void R_EndOutlineMode() {
    r_batch.outlineMode = false;
    zvglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    zvglEnable(GL_DEPTH_TEST);
    zvglEnable(GL_TEXTURE_2D);
    R_InvalidateStateCache();
}

void R_DrawOutlines() { R_DrawBatch(); }

void R_DrawVertexNormals() {
    // In 2D just the vertices are marked as points. In 3D each line runs from the position to
    // position plus normal, with the depth test off so that hidden ones show too.
    if (in2D) {
        zvglBegin(GL_POINTS);
        for (int i = 0; i < r_batch.numVerts; i++)
            zvglVertex3fv(r_batch.xyz[i]);
        zvglEnd();
        return;
    }
    zvglDisable(GL_DEPTH_TEST);
    zvglBegin(GL_LINES);
    for (int i = 0; i < r_batch.numVerts; i++) {
        vec3_t tip;
        VectorAdd(r_batch.xyz[i], r_batch.normals[i], tip);
        zvglVertex3fv(r_batch.xyz[i]);
        zvglVertex3fv(tip);
    }
    zvglEnd();
    zvglEnable(GL_DEPTH_TEST);
}

// ------------------------------------------------------------ one mesh-list entry

namespace {

const Surface *EntrySurface(const MeshListEntry *entry) {
    // Mesh numbers count from 1: number 1 is surfaces[0], and 0 or less means that the entry has
    // no surface. Callers must expect null.
    if (entry->meshNumber <= 0 || !currentModel || !currentModel->brushModel)
        return nullptr;
    const BrushModel *bm = currentModel->brushModel;
    return entry->meshNumber <= bm->numSurfaces ? &bm->surfaces[entry->meshNumber - 1] : nullptr;
}

void R_ApplyCullState(const Shader *shader) {
    // The cvar and the mesh feature win over the shader's flags. If a shader has both cull flags,
    // the front one counts.
    if (gl_cull->value == 0.0f || (r_batch.features & MF_NOCULL))
        GL_Cull(0);
    else if (shader->flags & SHADER_CULL_FRONT)
        GL_Cull(GL_FRONT);
    else if (shader->flags & SHADER_CULL_BACK)
        GL_Cull(GL_BACK);
    else
        GL_Cull(0);
    GL_Toggle(&stateCache.polygonOffset, (shader->flags & SHADER_POLYGONOFFSET) != 0, GL_POLYGON_OFFSET_FILL);
}

void DrawOutlineEntry() {
    R_LockVertexArrays(r_batch.numVerts);
    if (r_showtris->value != 0.0f) {
        // Clears numColors, so the lines keep the white set by R_BeginOutlineMode instead of
        // colours from an earlier pass.
        R_ResetTexcoordPointers();
        r_backend.unitCoordPointer[0] = r_batch.st;
        R_DrawOutlines();
    }
    if (r_shownormals->value != 0.0f) {
        R_ResetTexcoordPointers();
        R_DrawVertexNormals();
    }
    R_UnlockVertexArrays();
    R_ResetBatch();
}

bool SkipDetail(const ShaderPass *pass) {
    return (pass->flags & SHADER_PASS_DETAIL) && r_detailtextures->value == 0.0f;
}

}  // namespace

namespace {

void DrawMeshEntry(const MeshListEntry *entry, int deformOnly) {
    // R_BatchMesh clears the held mark when it adds a new mesh, so a mark still set here means
    // that nothing was batched since.
    if (r_batch.heldForDeformOnly && !deformOnly) {
        // Left by a deform-only draw that drew nothing after it.
        R_ResetBatch();
        return;
    }
    if (!r_batch.numVerts)
        return;
    // The mesh lists, the sky, shadows and 2D drawing set GL state of their
    // own between entries.
    R_InvalidateStateCache();

    const Surface *surface = EntrySurface(entry);
    r_backend.patchWidth = surface ? surface->patchWidth : 0;
    r_backend.patchHeight = surface ? surface->patchHeight : 0;
    r_backend.lightmapNum = surface ? surface->lightmapNum : -1;

    const Shader *shader = entry->shader;
    r_backend.shader = shader;
    if (in2D) {
        r_backend.shaderTime = static_cast<float>(sys_current_time) * 0.001f;
    } else {
        // Counts from the entity's own start and does not go below 0: at time 5 an entity with a
        // start of 7 still gets 0.
        float t = r_refdef.time - (currentEntity ? currentEntity->shaderTime : 0.0f);
        r_backend.shaderTime = t < 0.0f ? 0.0f : t;
    }

    R_ApplyCullState(shader);
    if (shader->numdeforms)
        R_ApplyDeforms();
    if (deformOnly) {
        // The deformed positions stay in r_batch for the caller to use. Nothing is locked, and the
        // next batching or draw empties it.
        r_batch.heldForDeformOnly = true;
        return;
    }
    if (!r_batch.numIndexes)
        return;
    if (r_batch.outlineMode) {
        DrawOutlineEntry();
        return;
    }

    r_backend.fogPass = nullptr;
    r_backend.colorFog = nullptr;
    if (entry->fog) {
        // Fog over depth-writing shaders up to decal order, over sky, and over shaders with a fog
        // distance of their own is drawn as a pass at the end. Other shaders carry the fog in
        // their colours instead.
        if ((shader->sort <= SHADER_SORT_DECAL && (shader->flags & (SHADER_DEPTHWRITE | SHADER_SKY))) ||
            shader->fog_dist != 0.0f)
            r_backend.fogPass = entry->fog;
        else
            r_backend.colorFog = entry->fog;
    }

    // Comes after the deforms, since positions must not change while the arrays are locked. The
    // passes from here on change only colours and coordinates.
    R_LockVertexArrays(r_batch.numVerts);
    if (shader->numpasses == 1) {
        r_backend.numUnits = 1;
        if (!SkipDetail(&shader->passes[0]))
            shader->passes[0].renderer(&shader->passes[0]);
    } else {
        for (int i = 0; i < shader->numpasses;) {
            const ShaderPass *pass = &shader->passes[i];
            // The first pass of a group draws the whole group, and the loop then jumps past it:
            // counts of 2 and 1 start groups at passes 0 and 2. The step is at least 1, so a count
            // of 0 cannot stall the loop. The detail test looks at the first pass only and skips
            // the group with it.
            r_backend.numUnits = pass->numMergedPasses;
            if (!SkipDetail(pass))
                pass->renderer(pass);
            i += pass->numMergedPasses > 0 ? pass->numMergedPasses : 1;
        }
    }

    const unsigned dlightBits = (shader->flags & SHADER_FLARE) ? 0 : entry->dlightBits;
    if (dlightBits || r_backend.fogPass) {
        GL_EnableSecondUnit(false);
        r_backend.unitCoordPointer[0] = r_batch.stPointer;
        GL_Toggle(&stateCache.blend, 1, GL_BLEND);
        // Lights and fog are blended over finished surfaces. An alpha test left on by the last
        // pass could cut holes into them, and the depth buffer needs no second write.
        GL_AlphaTest(false);
        GL_DepthMask(false);
        if (dlightBits) {
            R_AddDynamicLights(dlightBits);
            // The lights set GL state of their own.
            R_InvalidateStateCache();
        }
        // Drawn after the lights, so that the fog also covers the light they added.
        if (r_backend.fogPass)
            R_DrawFogPass(r_backend.fogPass);
    }
    R_UnlockVertexArrays();
    R_ResetBatch();
}

}  // namespace

void R_DrawMeshEntry(const MeshListEntry *entry, int deformOnly) {
    try {
        DrawMeshEntry(entry, deformOnly);
    } catch (...) {
        // A drop error (an unknown wave function) abandons the frame: the
        // next one starts from an empty, unlocked batch.
        R_UnlockVertexArrays();
        R_ResetBatch();
        throw;
    }
}
