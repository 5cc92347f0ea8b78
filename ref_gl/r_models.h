// What the alias and skeletal models share: reading their little-endian
// file records, and the steps of culling and drawing that are the same for
// both.
#pragma once

#include <cstdint>
#include <cstring>

#include "game/zv_types.h"
#include "ref_gl/r_local.h"

// ---------------------------------------------------------------- files
//
// A whole file in memory. Every record is reached through MF_Span, which
// refuses (as a drop error naming the model) any range that does not lie
// inside the file, so the readers below never see an offset they could
// run past.

struct ModelFile {
    const byte *data;
    std::int64_t length;
    const char *name;   // for the messages
};

// The start of count records of size bytes at offset; a drop error
// "<name>: <what> outside the file" when any of it lies outside.
const byte *MF_Span(const ModelFile *file, std::int64_t offset, std::int64_t count, std::int64_t size,
                    const char *what);

inline std::int32_t MF_Int(const byte *p) {
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}

inline std::uint32_t MF_UInt(const byte *p) { return static_cast<std::uint32_t>(MF_Int(p)); }

inline std::int16_t MF_Short(const byte *p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

inline float MF_Float(const byte *p) {
    const std::int32_t i = MF_Int(p);
    float f;
    std::memcpy(&f, &i, sizeof f);
    return f;
}

inline void MF_Vec3(const byte *p, float out[3]) {
    out[0] = MF_Float(p);
    out[1] = MF_Float(p + 4);
    out[2] = MF_Float(p + 8);
}

// A fixed-size name field of the file into out (outsize bytes), cut at its
// first NUL, at the field's end or at outsize - 1 characters, whichever
// comes first.
void MF_Name(const byte *field, int fieldsize, char *out, int outsize);

// count zeroed records of size bytes from the model's pool (null for none);
// a drop error when that is more than a pool block can hold.
void *MF_Alloc(Model *model, std::int64_t count, std::int64_t size);
template <typename T>
T *MF_AllocArray(Model *model, std::int64_t count) {
    return static_cast<T *>(MF_Alloc(model, count, static_cast<std::int64_t>(sizeof(T))));
}

// Guards a loader: unless Done is called, the model leaves it as it came in,
// with no data of its format and its pool emptied of what the load made.
struct MF_LoadGuard {
    Model *model;
    bool done = false;
    explicit MF_LoadGuard(Model *m) : model(m) {}
    MF_LoadGuard(const MF_LoadGuard &) = delete;
    MF_LoadGuard &operator=(const MF_LoadGuard &) = delete;
    ~MF_LoadGuard();
    void Done() { done = true; }
};

// ---------------------------------------------------------------- drawing (r_alias.cpp)

// True when the entity, with these bounds in model space, is not drawn in
// this view.
bool R_ModelCulled(const RenderEntity *e, const vec3_t mins, const vec3_t maxs, float radius);
// The features a model mesh is batched with.
unsigned R_ModelMeshFeatures(const Shader *shader, int shadowPass);
// The entity's old origin relative to its origin, in model space.
void R_ModelOldOriginOffset(const RenderEntity *e, vec3_t out);
// Around a model's draw: the squeezed depth range and a weapon's own
// projection; a skeletal weapon is never mirrored and always has clockwise
// front faces.
void R_BeginModelDraw(const RenderEntity *e, bool skeletal);
void R_EndModelDraw(const RenderEntity *e);
