// Finishing a parsed shader for the running hardware and settings, and the
// default shaders of names without a usable script. Nothing here runs
// while drawing.

#include <GL/gl.h>

#include <cstring>

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "ref_gl/r_shader_local.h"
#include "zvcommon/common.h"
#include "unix/zvgl.h"
#include "zvcommon/cvar.h"

namespace {

// Multitexture counts as available exactly when its coordinate entry is bound.
bool Shader_HaveMultitexture() { return zvglMultiTexCoord2f != nullptr; }

// Keeps pass k alone, as the shader's first pass.
void Shader_KeepOnlyPass(Shader *shader, int k) {
    // Decoders of the dropped passes are freed before slot 0 is overwritten, because the copy
    // below would lose the only pointer to the one held there.
    for (int i = 0; i < shader->numpasses; i++)
        if (i != k)
            R_FreePassCinematic(&shader->passes[i]);
    if (k != 0) {
        // The struct copy hands the decoder of pass k to slot 0; clearing the old pointer leaves
        // it a single owner.
        shader->passes[0] = shader->passes[k];
        shader->passes[k].cin = nullptr;
    }
    // Runs to the end of the array rather than to numpasses, so no slot past the first keeps stale
    // data.
    for (int i = 1; i < MAX_SHADER_PASSES; i++)
        shader->passes[i] = ShaderPass{};
    shader->numpasses = 1;
}

// Sets what both vertex-lighting paths share. A texEnv of 0 marks the pass as not foldable, and
// the pass now writes depth itself since nothing is drawn before it.
void Shader_MakeSinglePass(ShaderPass *pass) {
    pass->flags |= SHADER_PASS_DEPTHWRITE;
    pass->texEnv = 0;
    pass->alphagen = ALPHA_GEN_IDENTITY;
    pass->numMergedPasses = 1;
    pass->renderer = R_DrawPassSingle;
}

// Vertex lighting in place of lightmaps: the shader becomes one
// vertex-coloured pass.
void Shader_ToVertexLighting(Shader *shader) {
    for (int i = 0; i < shader->numpasses; i++) {
        // A pass that already uses vertex colours is preferred. The first such pass wins, and sort
        // becomes opaque even if polygon offset or the script had set another value.
        if (shader->passes[i].rgbgen != RGB_GEN_VERTEX)
            continue;
        Shader_KeepOnlyPass(shader, i);
        ShaderPass *pass = &shader->passes[0];
        pass->flags &= ~(SHADER_PASS_BLEND | SHADER_PASS_ANIMMAP);
        Shader_MakeSinglePass(pass);
        shader->flags |= SHADER_DEPTHWRITE;
        shader->sort = SHADER_SORT_OPAQUE;
        return;
    }

    // The search has no bound, so the caller must ensure that some pass has SHADER_PASS_LIGHTMAP;
    // Shader_Finish calls in only after finding one.
    int lm = 0;
    while (!(shader->passes[lm].flags & SHADER_PASS_LIGHTMAP))
        lm++;
    if (shader->numpasses == 1) {
        // Only the lightmap: the vertex colours carry the light over white.
        ShaderPass *pass = &shader->passes[0];
        pass->flags &= ~SHADER_PASS_LIGHTMAP;
        pass->tcgen = TC_GEN_BASE;
        pass->animFrames[0] = r_whitetexture;
    } else {
        // Closes the gap over the lightmap pass: with lightmap, A, B the slots become A, B, B. The
        // last slot is then wiped without freeing its decoder, because the copy one slot down now
        // owns it.
        for (int i = lm; i < shader->numpasses - 1; i++)
            shader->passes[i] = shader->passes[i + 1];
        shader->passes[--shader->numpasses] = ShaderPass{};
        if (shader->passes[0].numtcmods) {
            // When every pass animates its coordinates the first one stays.
            for (int i = 1; i < shader->numpasses; i++) {
                // The first pass with still coordinates replaces an animated first pass. Pass 0
                // gives up its decoder before it is overwritten.
                if (!shader->passes[i].numtcmods) {
                    R_FreePassCinematic(&shader->passes[0]);
                    shader->passes[0] = shader->passes[i];
                    // Without this, Shader_KeepOnlyPass below would free the decoder that pass 0
                    // has just taken over.
                    shader->passes[i].cin = nullptr;
                    break;
                }
            }
        }
        Shader_KeepOnlyPass(shader, 0);
    }
    ShaderPass *pass = &shader->passes[0];
    pass->rgbgen = RGB_GEN_VERTEX;
    // The colour now varies per vertex, so the one-colour-per-batch flag has to go along with
    // blending and animation.
    pass->flags &= ~(SHADER_PASS_BLEND | SHADER_PASS_ANIMMAP | SHADER_PASS_CONSTCOLOR);
    Shader_MakeSinglePass(pass);
    // Must be set here: Shader_Finish raises this flag only for a pass lacking
    // SHADER_PASS_DEPTHWRITE, and Shader_MakeSinglePass has just set that. Sort is left alone on
    // this path, so Shader_Finish still chooses it if it is unset.
    shader->flags |= SHADER_DEPTHWRITE;
}

// Fills in only an unset alpha generator. Alpha follows the vertex for the two direct vertex
// colour modes; RGB_GEN_ONE_MINUS_VERTEX gets identity like the rest.
void Shader_DefaultAlphaGen(ShaderPass *pass) {
    if (pass->alphagen != ALPHA_GEN_UNKNOWN)
        return;
    pass->alphagen = (pass->rgbgen == RGB_GEN_VERTEX || pass->rgbgen == RGB_GEN_EXACT_VERTEX) ? ALPHA_GEN_VERTEX
                                                                                              : ALPHA_GEN_IDENTITY;
}

// One default pass: depth less-or-equal, base coordinates, one unit.
ShaderPass *Shader_DefaultPass(Shader *shader, unsigned flags, int rgbgen, int alphagen, unsigned texEnv) {
    // Takes the next slot without a bounds check. Shader_MakeDefault zeroes numpasses first and
    // adds at most two passes.
    ShaderPass *pass = &shader->passes[shader->numpasses++];
    Shader_InitPass(pass);
    pass->flags = flags;
    pass->rgbgen = rgbgen;
    pass->alphagen = alphagen;
    pass->texEnv = texEnv;
    return pass;
}

// The flag is what marks a pass as blended; factors alone do not, as Shader_SetTexEnv stores
// GL_ONE, GL_ZERO in passes that stay unflagged.
void Shader_SetBlend(ShaderPass *pass, unsigned src, unsigned dst) {
    pass->flags |= SHADER_PASS_BLEND;
    pass->blendsrc = src;
    pass->blenddst = dst;
}

// The shader's own name as its image; a missing one is the no-texture image
// when `substitute`, with a developer message.
void Shader_DefaultImage(Shader *shader, ShaderPass *pass, int flags, bool substitute) {
    // Without `substitute` a failed load leaves frame 0 null, and the caller has to cope with a
    // pass that has no image.
    pass->animFrames[0] = Shader_LoadImage(shader->name, flags);
    if (!pass->animFrames[0] && substitute) {
        Com_DPrintf("^3Shader %s has a stage with no image: %s.\n", shader->name, shader->name);
        pass->animFrames[0] = r_notexture;
    }
}

}  // namespace

// The two UNKNOWN generators mean "not set by the script" and are resolved in Shader_Finish.
// numMergedPasses must start at 1, because the folding loop there advances by it and would never
// end on 0.
void Shader_InitPass(ShaderPass *pass) {
    *pass = ShaderPass{};
    pass->depthfunc = GL_LEQUAL;
    pass->rgbgen = RGB_GEN_UNKNOWN;
    pass->alphagen = ALPHA_GEN_UNKNOWN;
    pass->tcgen = TC_GEN_BASE;
    pass->numMergedPasses = 1;
    pass->renderer = R_DrawPassSingle;
}

// Translates the pass's framebuffer blend into the texture environment that gives the same result
// on a second unit, which is what Shader_CollapsePasses compares. 0 means there is no equivalent.
void Shader_SetTexEnv(ShaderPass *pass) {
    if (!pass->animFrames[0] && !(pass->flags & SHADER_PASS_LIGHTMAP)) {
        pass->texEnv = 0;
        return;
    }
    if (!(pass->flags & SHADER_PASS_BLEND) && Shader_HaveMultitexture()) {
        // Plain replacement works only if colour and alpha are both identity. Otherwise, unset
        // generators included, the texture is modulated, with factors that simply overwrite the
        // framebuffer.
        if (pass->rgbgen == RGB_GEN_IDENTITY && pass->alphagen == ALPHA_GEN_IDENTITY) {
            pass->texEnv = GL_REPLACE;
        } else {
            pass->blendsrc = GL_ONE;
            pass->blenddst = GL_ZERO;
            pass->texEnv = GL_MODULATE;
        }
        return;
    }
    const unsigned src = pass->blendsrc, dst = pass->blenddst;
    // Both factor pairs give source times destination: 0 + dst * src in the first, src * dst + 0
    // in the second.
    if ((src == GL_ZERO && dst == GL_SRC_COLOR) || (src == GL_DST_COLOR && dst == GL_ZERO))
        pass->texEnv = GL_MODULATE;
    else if (src == GL_ONE && dst == GL_ONE)
        pass->texEnv = GL_ADD;
    else if (src == GL_SRC_ALPHA && dst == GL_ONE_MINUS_SRC_ALPHA)
        pass->texEnv = GL_DECAL;
    else
        pass->texEnv = 0;
}

// Tries to fold b onto the second texture unit of a. Each early return leaves a as it came, a
// single pass with a group size of 1, so a must arrive with R_DrawPassSingle as its renderer.
void Shader_CollapsePasses(ShaderPass *a, ShaderPass *b) {
    if (((a->flags | b->flags) & SHADER_PASS_DETAIL) && r_detailtextures->value == 0.0f)
        return;
    if ((a->flags | b->flags) & SHADER_PASS_VIDEOMAP)
        return;
    // Together with the next test, an alpha-tested a folds only when both passes use GL_EQUAL, and
    // an alpha-tested b does not fold at all.
    if ((a->flags & SHADER_PASS_ALPHAFUNC) && b->depthfunc != GL_EQUAL)
        return;
    if (a->depthfunc != b->depthfunc || (b->flags & SHADER_PASS_ALPHAFUNC))
        return;
    // Both units share one primary colour, which a supplies, so b may not need a colour of its
    // own. Unset generators fail this test too, hence Shader_Finish fills in the defaults first.
    if (b->rgbgen != RGB_GEN_IDENTITY || b->alphagen != ALPHA_GEN_IDENTITY)
        return;
    if (!Shader_HaveMultitexture())
        return;

    const bool add = glConfig.textureEnvAdd != 0;
    const unsigned ea = a->texEnv, eb = b->texEnv;
    if (glConfig.textureEnvCombine || glConfig.NVTextureEnvCombine4) {
        if (ea == GL_REPLACE) {
            // GL_ADD on the second unit needs the add environment, while GL_MODULATE, GL_DECAL and
            // GL_REPLACE do not. With NVTextureEnvCombine4 the branch below accepts the remaining
            // cases as well, even an eb of 0.
            if ((eb != 0 && eb != GL_ADD) || (eb == GL_ADD && add))
                a->renderer = R_DrawPassCombine;
            else if (glConfig.NVTextureEnvCombine4)
                a->renderer = R_DrawPassCombine;
        } else if (ea == GL_ADD && eb == GL_ADD && add) {
            a->renderer = R_DrawPassCombine;
        } else if (ea == GL_MODULATE && eb == GL_MODULATE) {
            a->renderer = R_DrawPassCombine;
        }
    } else {
        // Without a combine extension GL_DECAL is refused on the second unit, although the branch
        // above folds it.
        if (ea == GL_REPLACE && eb != 0 && eb != GL_DECAL)
            a->renderer = R_DrawPassMultitexture;
        else if (ea == GL_MODULATE && eb == GL_MODULATE)
            a->renderer = R_DrawPassMultitexture;
        else if (ea == GL_ADD && eb == GL_ADD && add)
            a->renderer = R_DrawPassCombine;
    }
    // b keeps its own slot and settings; the group size tells the folding loop to step over it.
    if (a->renderer != R_DrawPassSingle)
        a->numMergedPasses = 2;
}

void Shader_SetFeatures(Shader *shader) {
    unsigned features = 0;
    // Normal and move deforms leave this true, and so does having no deforms; one deform of
    // another type, such as a wave, clears it for the whole shader.
    bool positionsKept = true;
    for (int i = 0; i < shader->numdeforms; i++) {
        switch (shader->deforms[i].type) {
        case DEFORMV_WAVE:
        case DEFORMV_BULGE:
        case DEFORMV_NORMAL:
            features |= MF_NORMALS;
            break;
        default:
            break;
        }
        if (shader->deforms[i].type != DEFORMV_NORMAL && shader->deforms[i].type != DEFORMV_MOVE)
            positionsKept = false;
    }
    if (positionsKept)
        features |= MF_NOVERTEXDEFORM;

    for (int i = 0; i < shader->numpasses; i++) {
        const ShaderPass *pass = &shader->passes[i];
        switch (pass->rgbgen) {
        case RGB_GEN_VERTEX:
        case RGB_GEN_ONE_MINUS_VERTEX:
        case RGB_GEN_EXACT_VERTEX:
            features |= MF_COLORS;
            break;
        case RGB_GEN_LIGHTING_DIFFUSE:
            features |= MF_NORMALS;
            break;
        default:
            break;
        }
        switch (pass->alphagen) {
        case ALPHA_GEN_VERTEX:
            features |= MF_COLORS;
            break;
        case ALPHA_GEN_SPECULAR:
        case ALPHA_GEN_DOT:
        case ALPHA_GEN_ONE_MINUS_DOT:
            features |= MF_NORMALS;
            break;
        default:
            break;
        }
        switch (pass->tcgen) {
        case TC_GEN_LIGHTMAP:
            features |= MF_LMCOORDS;
            break;
        case TC_GEN_ENVIRONMENT:
            features |= MF_NORMALS;
            break;
        // Vector coordinates land here too, so such a pass also asks for the base coordinates.
        default:
            features |= MF_STCOORDS;
            break;
        }
    }
    // Assigned, not merged, so features set earlier are lost. It must run after the
    // vertex-lighting change, which can turn a lightmap pass into one needing MF_COLORS.
    shader->features = features;
}

// The order matters: vertex lighting may rewrite the passes, the generators and sort are then
// settled from what is left, folding relies on the settled generators, and features are collected
// last.
void Shader_Finish(Shader *shader) {
    if (!Zv_stricmp(shader->name, "flareShader"))
        shader->flags |= SHADER_FLARE;
    // A shader with neither passes nor a sort ends here with its features untouched. One with a
    // script sort but no passes goes through the remaining steps.
    if (!shader->numpasses && !shader->sort) {
        shader->sort = SHADER_SORT_ADDITIVE;
        return;
    }
    if ((shader->flags & SHADER_POLYGONOFFSET) && !shader->sort)
        shader->sort = SHADER_SORT_DECAL;

    if (r_vertexlight->value != 0.0f) {
        for (int i = 0; i < shader->numpasses; i++) {
            if (shader->passes[i].flags & SHADER_PASS_LIGHTMAP) {
                Shader_ToVertexLighting(shader);
                // One conversion leaves a single pass without a lightmap, so there is nothing more
                // to look for.
                break;
            }
        }
    }

    // Index of the first unblended pass, or -1 when every pass blends or there are none.
    int opaque = -1;
    for (int i = 0; i < shader->numpasses && opaque < 0; i++)
        if (!(shader->passes[i].flags & SHADER_PASS_BLEND))
            opaque = i;

    if (opaque < 0) {
        int replacing = -1;
        for (int i = 0; i < shader->numpasses; i++) {
            ShaderPass *pass = &shader->passes[i];
            // GL_ONE, GL_ZERO overwrites the framebuffer, so the shader may still count as opaque.
            // The last such pass decides: sort 3, or 4 if it is alpha-tested; with none the sort
            // is 9.
            if (pass->blendsrc == GL_ONE && pass->blenddst == GL_ZERO)
                replacing = i;
            if (pass->rgbgen == RGB_GEN_UNKNOWN)
                pass->rgbgen = (shader->fog_dist != 0.0f || (pass->flags & SHADER_PASS_LIGHTMAP))
                                   ? RGB_GEN_IDENTITY
                                   : RGB_GEN_IDENTITY_LIGHTING;
            Shader_DefaultAlphaGen(pass);
        }
        if (!(shader->flags & SHADER_SKY) && !shader->sort) {
            if (replacing < 0)
                shader->sort = SHADER_SORT_ADDITIVE;
            else if (shader->passes[replacing].flags & SHADER_PASS_ALPHAFUNC)
                shader->sort = SHADER_SORT_DECAL;
            else
                shader->sort = SHADER_SORT_OPAQUE;
        }
    } else {
        for (int i = 0; i < shader->numpasses; i++) {
            ShaderPass *pass = &shader->passes[i];
            // Unlike the all-blended case, an unset colour is plain identity here even for blended
            // passes, which lets them fold as a second pass.
            if (pass->rgbgen == RGB_GEN_UNKNOWN)
                pass->rgbgen = RGB_GEN_IDENTITY;
            Shader_DefaultAlphaGen(pass);
        }
        ShaderPass *pass = &shader->passes[opaque];
        if (!shader->sort && (pass->flags & SHADER_PASS_ALPHAFUNC))
            shader->sort = SHADER_SORT_DECAL;
        // The first unblended pass lays down depth for the shader. Sky is exempt.
        if (!(pass->flags & SHADER_PASS_DEPTHWRITE) && !(shader->flags & SHADER_SKY)) {
            pass->flags |= SHADER_PASS_DEPTHWRITE;
            shader->flags |= SHADER_DEPTHWRITE;
        }
    }

    if (shader->numpasses >= 2) {
        // Each pass joins at most one group. With three passes, folding 0 and 1 moves i to 2 and
        // ends the loop; if they do not fold, 1 and 2 are tried next.
        for (int i = 0; i < shader->numpasses - 1;) {
            Shader_CollapsePasses(&shader->passes[i], &shader->passes[i + 1]);
            i += shader->passes[i].numMergedPasses;
        }
    }
    // Catches what the branches above left at 0: sky shaders, and those whose first unblended pass
    // has no alpha test.
    if (!shader->sort)
        shader->sort = SHADER_SORT_OPAQUE;
    // Vertex lighting or the script may have set the flag on a sky; it is dropped from the shader,
    // while the pass flags stay.
    if ((shader->flags & SHADER_SKY) && (shader->flags & SHADER_DEPTHWRITE))
        shader->flags &= ~SHADER_DEPTHWRITE;
    Shader_SetFeatures(shader);
}

namespace {

// The image pass of each default type: its own name as the image.
struct DefaultShader {
    unsigned passFlags;
    unsigned blendsrc, blenddst;   // 0, 0: no blend function
    int rgbgen, alphagen;
    unsigned texEnv;
    int imageFlags;
    bool substitute;               // a missing image is the no-texture image
    // Copied to the shader as they are, since Shader_MakeDefault does not run Shader_Finish; they
    // have to agree by hand with the pass described above.
    unsigned flags, features, sort;
};

constexpr unsigned kCC = SHADER_PASS_CONSTCOLOR;
// Indexed directly by shader type and filled by position, so rows must follow the order of
// SHADER_BSP to SHADER_NEARBOX.
constexpr DefaultShader kDefaults[] = {
    // 0: lightmapped world face (its lightmap pass comes first)
    {kCC, GL_ZERO, GL_SRC_COLOR, RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, GL_MODULATE, 0, true,
     SHADER_DEPTHWRITE | SHADER_CULL_FRONT, MF_STCOORDS | MF_LMCOORDS | MF_NOVERTEXDEFORM, SHADER_SORT_OPAQUE},
    // 1: vertex-lit world face
    {SHADER_PASS_DEPTHWRITE, 0, 0, RGB_GEN_VERTEX, ALPHA_GEN_IDENTITY, GL_MODULATE, 0, true,
     SHADER_DEPTHWRITE | SHADER_CULL_FRONT, MF_STCOORDS | MF_COLORS | MF_NOVERTEXDEFORM, SHADER_SORT_OPAQUE},
    // 2: flare
    {kCC, GL_ONE, GL_ONE, RGB_GEN_VERTEX, ALPHA_GEN_IDENTITY, GL_MODULATE, 0, true, SHADER_FLARE,
     MF_STCOORDS | MF_COLORS, SHADER_SORT_ADDITIVE},
    // 3: model skin
    {SHADER_PASS_DEPTHWRITE, 0, 0, RGB_GEN_LIGHTING_DIFFUSE, ALPHA_GEN_IDENTITY, GL_MODULATE, 0, true,
     SHADER_DEPTHWRITE | SHADER_CULL_FRONT, MF_NORMALS | MF_STCOORDS, SHADER_SORT_OPAQUE},
    // 4: 2D picture
    {kCC, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, RGB_GEN_VERTEX, ALPHA_GEN_VERTEX, GL_MODULATE,
     IMAGE_NOMIPMAP | IMAGE_NOPICMIP, false, SHADER_NOMIPMAPS | SHADER_NOPICMIP, MF_STCOORDS | MF_COLORS,
     SHADER_SORT_ADDITIVE},
    // 5: sky far-box face
    {kCC, GL_ONE, GL_ZERO, RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, GL_REPLACE, IMAGE_CLAMP | IMAGE_NOMIPMAP, false, 0,
     MF_STCOORDS, SHADER_SORT_SKY},
    // 6: sky near-box face
    {kCC | SHADER_PASS_ALPHAFUNC, GL_ONE, GL_ZERO, RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, GL_MODULATE,
     IMAGE_CLAMP | IMAGE_NOMIPMAP, true, 0, MF_STCOORDS, SHADER_SORT_SKY},
};

}  // namespace

void Shader_MakeDefault(Shader *shader, int type) {
    if (type < SHADER_BSP_VERTEX || type > SHADER_NEARBOX)
        type = SHADER_BSP;
    const DefaultShader &d = kDefaults[type];
    shader->numdeforms = 0;
    shader->numpasses = 0;
    if (type == SHADER_BSP) {
        ShaderPass *lightmap =
            Shader_DefaultPass(shader, SHADER_PASS_LIGHTMAP | SHADER_PASS_DEPTHWRITE | SHADER_PASS_CONSTCOLOR,
                               RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, GL_REPLACE);
        lightmap->tcgen = TC_GEN_LIGHTMAP;
        // The pair is grouped by hand. Without multitexture both stay single passes and the image
        // multiplies the lightmap through GL_ZERO, GL_SRC_COLOR, giving the same product.
        if (Shader_HaveMultitexture()) {
            lightmap->numMergedPasses = 2;
            lightmap->renderer = R_DrawPassMultitexture;
        }
    }
    ShaderPass *pass = Shader_DefaultPass(shader, d.passFlags, d.rgbgen, d.alphagen, d.texEnv);
    // GL_ZERO is 0, so one nonzero factor is enough to mean blending: the world face passes by its
    // destination, the far box by its source.
    if (d.blendsrc || d.blenddst)
        Shader_SetBlend(pass, d.blendsrc, d.blenddst);
    // Shader_InitPass leaves alphafunc at 0, which is ALPHA_FUNC_GT0, so the near box has to
    // choose its test explicitly.
    if (type == SHADER_NEARBOX)
        pass->alphafunc = ALPHA_FUNC_LT128;
    Shader_DefaultImage(shader, pass, d.imageFlags, d.substitute);
    shader->flags = d.flags;
    shader->features = d.features;
    shader->sort = d.sort;
}
