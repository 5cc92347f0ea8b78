// A small world built by hand for the scene, mesh-list and sky tests and
// the scene benchmark: quads of any shader in one leaf under one node, with
// inline models for brush entities; and the renderer's parts started the way
// its start-up does it, on whatever GL the zvgl pointers reach.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"

namespace scenetest {

struct Vec3 {
    float x, y, z;
};

// A map of quads, all in one leaf; it is the world while installed.
class TestWorld {
public:
    TestWorld();
    ~TestWorld();
    TestWorld(const TestWorld &) = delete;
    TestWorld &operator=(const TestWorld &) = delete;

    // A planar face with corners a b c d (wound as given) and that normal;
    // returns its 1-based surface number.
    int AddQuad(Shader *shader, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 normal, int lightmap = -1);
    // A quad of side 2 * half centred on centre, facing along normal (an
    // axis, +-1 in one component).
    int AddFacing(Shader *shader, Vec3 centre, Vec3 normal, float half, int lightmap = -1);
    // The surfaces added after this go to an inline model (the world keeps
    // those before): returns the model for a brush entity.
    Model *BeginSubmodel();
    // Makes the map the world: r_worldmodel, r_worldbrushmodel.
    void Install();

    Surface *SurfaceNumber(int number) { return &surfaces[static_cast<std::size_t>(number - 1)]; }
    BrushModel brush{};
    Model world{};

private:
    struct MeshData {
        std::vector<float> xyz, normals, st, lmst;
        std::vector<byte> colours;
        std::vector<std::int32_t> indexes;
        Mesh mesh{};
    };
    std::deque<MeshData> meshes;
    std::deque<rbsp::ShaderRef> refs;
    std::vector<Surface> surfaces;
    std::vector<Surface *> marks;
    std::deque<Model> submodels;
    std::vector<int> submodelStart;
    Leaf leaf{};
    Node node{};
    Plane plane{};
    void Link();
};

// A refdef entity with identity axes at origin.
RenderEntity Entity(int type, Vec3 origin, Model *model = nullptr, Shader *shader = nullptr);

// The refdef's entities are these.
void SetEntities(RefDef *rd, RenderEntity *ents, int count);

// The renderer's start-up less the driver and the window: its cvars, the
// extensions the bound GL lists, default state, images, models, skin files,
// shaders, sprites, the model work arrays, sky and back end, for a window
// of this size; the stop frees the models and skin files with the rest.
void StartRendererParts(int width, int height);
void StopRendererParts();

}  // namespace scenetest
