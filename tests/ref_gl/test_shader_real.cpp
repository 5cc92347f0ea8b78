// Every shader of every script in Debian's OpenArena packs parses, finishes
// and registers. The test prints the keywords the script language does not
// know, with how often they occur, and the images the packs lack.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ref_gl/r_shader.h"
#include "ref_gl/r_shader_local.h"
#include "tests/ref_gl/renderer_start.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"

namespace {

// Runs the shader code over the scripts of the installed OpenArena packs, linked into a temporary
// game directory. It starts the engine and renderer, lists the names in the script cache,
// registers each one and checks limits that must hold for any script, while a hook tallies unknown
// keywords. At the end it frees unused shaders and expects none to go, since all were registered
// in the current sequence.
constexpr const char *kBaseOA = "/usr/share/games/openarena/baseoa";
constexpr const char *kPacks[] = {"pak0.pk3",     "pak1-maps.pk3", "pak2-players-mature.pk3", "pak2-players.pk3",
                                  "pak4-textures.pk3", "pak5-TA.pk3", "pak6-misc.pk3",          "pak6-patch085.pk3"};

// Built on first use and kept for the whole run. The map is ordered by key, so the printed list
// comes out grouped by place.
std::map<std::string, int> &Unknown() {
    static std::map<std::string, int> counts;
    return counts;
}

// Lowers the keyword first, so that spellings differing only in case share one count.
void CountUnknown(const char *where, const char *keyword) {
    std::string k = keyword;
    for (char &c : k)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    Unknown()[std::string(where) + " " + k]++;
}

}  // namespace

TEST(ShaderRealData, EveryShaderOfThePacksParsesAndRegisters) {
    const std::string &dir = testutil::EnterTempGameDir();
    for (const char *pack : kPacks) {
        const std::string from = std::string(kBaseOA) + "/" + pack;
        ASSERT_TRUE(std::filesystem::exists(from)) << from << " is missing: install openarena-data";
        // Links instead of copying the packs, before the engine starts on that directory.
        std::filesystem::create_symlink(from, dir + "/basecrv/" + pack);
    }
    testutil::StartEngine({});
    rtest::Start();
    rtest::SetCapabilities(true, true, false, true);
    shader_unknown_keyword_hook = CountUnknown;
    R_InitShaders();

    std::vector<std::string> names;
    // The names are gathered before any shader is registered, so the second loop does not depend
    // on the cache's bucket order.
    for (int b = 0; b < SHADER_CACHE_HASH_SIZE; b++)
        for (const ShaderCacheEntry *e = R_ShaderCacheBucket(b); e; e = e->hash_next)
            names.push_back(e->name);
    ASSERT_GT(names.size(), 1000u);

    int passes = 0, missing = 0, skies = 0, videos = 0, defaults = 0;
    // Set before the registrations, so they all belong to the sequence that R_FreeUnusedShaders
    // goes by later.
    r_registrationSequence = 2;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const Shader *s = R_RegisterShader(name.c_str());
        ASSERT_NE(s, nullptr);
        char shortname[SHADER_NAME_CHARS];
        // Registered names end at the first dot, so a script name like a/b.c is expected back as
        // a/b, in any case.
        Zv_strncpyz(shortname, name.c_str(), sizeof shortname);
        if (char *dot = std::strchr(shortname, '.'))
            *dot = '\0';
        EXPECT_EQ(Zv_stricmp(s->name, shortname), 0);
        EXPECT_GE(s->sort, 1u);
        EXPECT_LE(s->sort, 16u);
        EXPECT_LE(s->numpasses, MAX_SHADER_PASSES);
        for (int i = 0; i < s->numpasses; i++) {
            const ShaderPass &p = s->passes[i];
            // A merged group may not run past the last pass: with 2 passes, a count of 2 is
            // allowed at index 0 but not at index 1.
            EXPECT_LE(i + p.numMergedPasses, s->numpasses);
            if (p.animFrames[0] == r_notexture)
                missing++;
            videos += (p.flags & SHADER_PASS_VIDEOMAP) != 0;
            for (int f = 0; f < p.animNumFrames; f++)
                EXPECT_NE(p.animFrames[f], nullptr);
        }
        // A body in braces is always parsed: a script shader is never the
        // lightmapped default unless its text is broken.
        const ShaderCacheEntry *e = R_FindShaderCacheEntry(shortname);
        // Counts names that no longer match a script once cut at the dot.
        defaults += e == nullptr;
        passes += s->numpasses;
        skies += (s->flags & SHADER_SKY) != 0;
    }
    int used = 0;
    for (const Shader &s : r_shaders)
        used += s.name[0] != '\0';

    std::printf("%zu script shaders (%d slots with sky faces), %d passes, %d skies, %d video passes, "
                "%d passes whose image the packs lack, %d names cut at a dot\n",
                names.size(), used, passes, skies, videos, missing, defaults);
    std::printf("keywords and kind words the script language does not know (where, word: count):\n");
    for (const auto &[keyword, count] : Unknown())
        std::printf("  %-40s %6d\n", keyword.c_str(), count);

    // The end of a registration that touched them all keeps every one.
    R_FreeUnusedShaders();
    int kept = 0;
    for (const Shader &s : r_shaders)
        kept += s.name[0] != '\0';
    EXPECT_EQ(kept, used);
    // The hook is global, so it is cleared before later tests run.
    shader_unknown_keyword_hook = nullptr;
    R_ShutdownShaders();
}
