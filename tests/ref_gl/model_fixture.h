// A started engine over a temporary game folder, with a "Models" pool, for
// running the model loaders on files the model writer made: each load gets
// a registry-like slot with its own pool, and a drop error's text is kept.
// The shader registry, the image registry and the back end run over the
// recording GL; a view looking down +x sees everything.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/gl_lines.h"
#include "tests/ref_gl/renderer_start.h"
#include "tests/support/fakes.h"
#include "tests/support/model_writer.h"
#include "tests/support/openarena.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

inline void ExpectVec(const float *v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v[0], x);
    EXPECT_FLOAT_EQ(v[1], y);
    EXPECT_FLOAT_EQ(v[2], z);
}

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::StartEngine({"+set", "developer", "1"});
        // Run in one process, tests find no files of the ones before.
        std::filesystem::remove_all(testutil::EnterTempGameDir() + "/basecrv/models");
        modelsPool = Mem_AllocPool(nullptr, "Models", 0);
        rtest::Start();
        // The start-up defaults of what the model code reads, also when an
        // earlier test in this process changed them.
        auto setting = [](const char *name, const char *value) {
            Cvar *var = Cvar_Get(name, value, 0);
            Cvar_Set(name, value);
            return var;
        };
        r_nocull = setting("r_nocull", "0");
        r_lerpmodels = setting("r_lerpmodels", "1");
        r_shadows = setting("r_shadows", "1");
        r_lodbias = setting("r_lodbias", "0");
        r_lodscale = setting("r_lodscale", "5.0");
        Cvar_Set("r_shownormals", "0");
        // The registry wants one script; model skins without one get the
        // default model shader.
        WriteGameFile("scripts/models.shader", "models/scripted\n{\n{\nmap $whiteimage\nrgbGen lightingDiffuse\n}\n}\n");
        R_InitShaders();
        glrec::Install(false);
        R_InitBackend();
        R_InitAliasArrays();
        R_InitSkeletalArrays();
        glrec::Clear();
        r_refdef = RefDef{};
        r_refdef.width = 640;
        r_refdef.height = 480;
        r_refdef.fovX = 90;
        r_refdef.fovY = 73.74f;
        VectorClear(viewOrigin);
        // Four planes far behind the eye: nothing is outside them.
        for (Plane &p : frustum) {
            p = Plane{{1, 0, 0}, -1e6f, PLANE_NON_AXIAL, 0};
        }
        mirrorView = portalView = 0;
        ClearMeshList();
    }

    void TearDown() override { R_ShutdownShaders(); }

    static void ClearMeshList() {
        currentMeshList->numOpaque = 0;
        currentMeshList->numTranslucent = 0;
    }
    // What the queueing added, opaque entries first.
    static std::vector<MeshListEntry> Queued() {
        std::vector<MeshListEntry> out(currentMeshList->opaque, currentMeshList->opaque + currentMeshList->numOpaque);
        out.insert(out.end(), currentMeshList->translucent,
                   currentMeshList->translucent + currentMeshList->numTranslucent);
        return out;
    }

    // An entity of the model at the origin, unrotated, unscaled.
    static RenderEntity Entity(Model *model) {
        RenderEntity e{};
        e.type = RT_MODEL;
        e.model = model;
        e.scale = 1.0f;
        Matrix_Identity(e.axis);
        e.colour[0] = e.colour[1] = e.colour[2] = e.colour[3] = 255;
        return e;
    }

    // Runs f and returns the text of the drop error it raised ("" when none).
    static std::string DropError(const std::function<void()> &f) {
        fake::ConsoleText().clear();
        try {
            f();
        } catch (const ComAbortFrame &) {
            const std::string &out = fake::ConsoleText();
            const auto at = out.find("ERROR: ");
            if (at == std::string::npos)
                return "<drop without banner>";
            const auto end = out.find('\n', at);
            return out.substr(at + 7, end - at - 7);
        }
        return "";
    }

    // A fresh slot named name with its own pool, as the registry makes one.
    Model *Slot(const std::string &name) {
        Model &m = slots.emplace_back();
        Zv_strncpyz(m.name, name.c_str(), sizeof m.name);
        m.mempool = Mem_AllocPool(modelsPool, m.name, 0);
        return &m;
    }

    // Loads bytes with loader into a fresh slot; error gets the drop error's
    // text ("" when it loaded).
    Model *Load(ModelLoader loader, const mdlw::Bytes &bytes, std::string *error = nullptr,
                const std::string &name = "models/test.md3", Model *parent = nullptr) {
        Model *m = Slot(name);
        const std::string e = DropError([&] { loader(m, parent, bytes.data(), static_cast<int>(bytes.size())); });
        if (error)
            *error = e;
        else
            EXPECT_EQ(e, "") << name;
        return m;
    }

    // A failed load leaves nothing behind: no data, no type, an empty pool.
    static void ExpectNothingLoaded(const Model *m) {
        EXPECT_EQ(m->type, MOD_BAD);
        EXPECT_EQ(m->aliasModel, nullptr);
        EXPECT_EQ(m->skeletalModel, nullptr);
        EXPECT_EQ(m->mempool->totalsize, 0u);
    }

    // The packs of the real game data as packs of the game folder, mounted
    // by the next start of the engine.
    static void LinkOpenArenaPacks() {
        const std::string &dir = testutil::EnterTempGameDir();
        for (const char *pack : kOpenArenaDataPacks) {
            const std::string from = std::string(kOpenArenaDir) + "/" + pack;
            ASSERT_TRUE(std::filesystem::exists(from)) << from << " is missing: install openarena-data";
            const std::string to = dir + "/basecrv/" + pack;
            if (!std::filesystem::exists(to))
                std::filesystem::create_symlink(from, to);
        }
    }

    static void WriteGameFile(const std::string &name, const mdlw::Bytes &bytes) {
        testutil::WriteFile(testutil::EnterTempGameDir() + "/basecrv/" + name,
                            std::string(bytes.begin(), bytes.end()));
    }
    static void WriteGameFile(const std::string &name, const std::string &text) {
        testutil::WriteFile(testutil::EnterTempGameDir() + "/basecrv/" + name, text);
    }

    MemPool *modelsPool = nullptr;
    std::deque<Model> slots;
};
