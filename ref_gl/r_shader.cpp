// Shader scripts: the cache of where each script shader is written, the
// registry of 4096 shaders, the script language and its keyword tables, and
// the per-frame service of video-mapped passes.

#include "ref_gl/r_shader.h"

#include <GL/gl.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "client/cin.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader_local.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

// Turns shader names into ready Shader records. R_InitShaders reads the script files once and
// notes where each body starts; R_Shader_Load later finds a name's slot, or takes a free one and
// either parses the body at that offset or builds a default. The parser feeds each word to a
// keyword table whose handlers read their own arguments and write into the shader or its current
// pass. Registration stamps a shader with r_registrationSequence, and R_FreeUnusedShaders releases
// those with another stamp. The cache and pool must therefore exist before the first load, and the
// stamps must be current before a sweep.
Shader r_shaders[MAX_SHADERS];

namespace {

// Holds the cache entries and their file names as well as the SkyParms and video decoders that
// shaders own, so it must outlive every used slot.
MemPool *r_shaderpool;
// Each bucket heads a chain linked through hash_next, with new entries put in front. A name is
// entered only once, so chain order never decides which definition is found.
ShaderCacheEntry *shadercache_hash[SHADER_CACHE_HASH_SIZE];
// A ninth or later pass is parsed here and thrown away.
Shader r_scratchShader;

// The registry's index: used slots chained by a case-blind hash of their
// names (slot + 1, 0 ends a chain), and the lowest slot that may be free.
// Finding a name or a free slot then costs what one lookup costs, not a
// walk over 4096 records.
constexpr int SHADER_NAME_HASH_SIZE = 1024;
int shader_name_hash[SHADER_NAME_HASH_SIZE];
int shader_hash_next[MAX_SHADERS];
int shader_first_free;

// Valid only for pointers into r_shaders; r_scratchShader has no slot and must never reach the
// index functions.
int Shader_Slot(const Shader *shader) { return static_cast<int>(shader - r_shaders); }

// Puts the slot at the head of its name's chain; slot 0 is stored as 1, since 0 ends a chain. The
// name must already be in place and must not change while the slot is indexed, because
// Shader_ReleaseSlot hashes it again to find the chain.
void Shader_IndexName(Shader *shader) {
    int *head = &shader_name_hash[Com_HashKey(shader->name, SHADER_NAME_HASH_SIZE)];
    const int slot = Shader_Slot(shader);
    shader_hash_next[slot] = *head;
    *head = slot + 1;
}

// Frees what the slot owns and empties it.
void Shader_ReleaseSlot(Shader *shader) {
    const int slot = Shader_Slot(shader);
    // link points at the number that refers to the current slot, be it the bucket head or a
    // predecessor's next entry, so one write unlinks either kind.
    for (int *link = &shader_name_hash[Com_HashKey(shader->name, SHADER_NAME_HASH_SIZE)]; *link;
         link = &shader_hash_next[*link - 1]) {
        if (*link == slot + 1) {
            *link = shader_hash_next[slot];
            break;
        }
    }
    // Must come after the unlinking, which needs the name, and before the clear, which would lose
    // the pointers to the sky and the video decoders.
    R_FreeShader(shader);
    *shader = Shader{};
    // Keeps the rule that no free slot lies below the mark: if the mark is at 9 and slot 5 is
    // released, the next search starts at 5.
    if (slot < shader_first_free)
        shader_first_free = slot;
}

constexpr int SHADER_LIST_BUFFER = 16384;

// Copies name up to its first '.', at most 63 characters.
void Shader_ShortName(const char *name, char *out) {
    // "textures/wall.tga" becomes "textures/wall", so a name finds the same shader with or without
    // an extension. A name that starts with '.' comes out empty, which R_Shader_Load has to catch.
    int i = 0;
    for (; name[i] && name[i] != '.' && i < SHADER_NAME_CHARS - 1; i++)
        out[i] = name[i];
    out[i] = '\0';
}

// ------------------------------------------------------------ the cache

ShaderCacheEntry *Shader_CacheLookup(const char *name) {
    for (ShaderCacheEntry *e = shadercache_hash[Com_HashKey(name, SHADER_CACHE_HASH_SIZE)]; e; e = e->hash_next)
        if (!Zv_stricmp(e->name, name))
            return e;
    return nullptr;
}

// Skips one shader's body; false when the text ran out.
bool Shader_SkipBlock(const char **ptr) {
    // Moves over a body without interpreting it, by counting braces. COM_Parse sets the pointer to
    // null when the text is used up, which tells a missing body from an empty word.
    const char *tok = COM_Parse(ptr, true);
    if (!*ptr)
        return false;
    if (std::strcmp(tok, "{") != 0)
        COM_Parse(ptr, true);   // taken as the opening brace
    // The opening brace is already read, so the count starts at 1: for "{ { } }" it goes 1, 2, 1,
    // 0 and the loop ends at the shader's own closing brace. Running out of text before 0 is a
    // failure.
    for (int depth = 1; depth > 0;) {
        tok = COM_Parse(ptr, true);
        if (!tok[0])
            return false;
        if (!std::strcmp(tok, "{"))
            depth++;
        else if (!std::strcmp(tok, "}"))
            depth--;
    }
    return true;
}

// ------------------------------------------------------------ argument readers

// The end of the text, or a '}' next on the line (one-line blocks close
// there).
bool Shader_AtArgumentEnd(const char *const *ptr) {
    if (!*ptr)
        return true;
    // Only looks ahead and leaves the pointer where it is, so a closing brace stays in the text
    // for the block parser. A line break is not treated as an end here; COM_Parse, called with
    // false, gives an empty word for it.
    const char *p = *ptr;
    while (*p == ' ' || *p == '\t')
        p++;
    return !*p || *p == '}';
}

// Shared by every Shader_ParseString call: a returned word lasts only until the next call, so
// callers compare or copy it before reading another.
char shader_string[MAX_TOKEN_CHARS + 1];

// The next word on the line, lower-cased; "" at the end of the text or a '}'.
const char *Shader_ParseString(const char **ptr) {
    if (Shader_AtArgumentEnd(ptr))
        return "";
    const char *tok = COM_Parse(ptr, false);
    int i = 0;
    for (; tok[i]; i++) {
        // Only ASCII letters are folded, independent of the locale. The handlers can then compare
        // words with plain strcmp, and image names taken from scripts are lower case too.
        const char c = tok[i];
        shader_string[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    shader_string[i] = '\0';
    return shader_string;
}

// The leading decimal number of a token; 0 when there is none. What a float
// cannot hold is cut to its range.
float Shader_TokenValue(const char *tok) {
    const float f = Cvar_StringToValue(tok);
    // A NaN compares false with everything, so it would slip past the zero and sign tests that
    // callers make before dividing.
    if (std::isnan(f))
        return 0.0f;
    if (std::isinf(f))
        return f > 0 ? FLT_MAX : -FLT_MAX;
    return f;
}

// A missing argument reads as 0, so a short line fills its remaining values with zeros. Handlers
// with a default, such as the sky height or the fog distance, take 0 as the sign to use it.
float Shader_ParseFloat(const char **ptr) {
    if (Shader_AtArgumentEnd(ptr))
        return 0.0f;
    return Shader_TokenValue(COM_Parse(ptr, false));
}

// n numbers, optionally in parentheses, which may touch the numbers.
void Shader_ParseVector(const char **ptr, float *v, int n) {
    // Reads the first and last numbers apart from the middle ones because a parenthesis may be
    // stuck to them, so n must be at least 2. For "(1 2 3)" the tokens are "(1", "2" and "3)"; for
    // "( 1 2 3 )" the parentheses are tokens of their own.
    const char *tok = COM_Parse(ptr, false);
    bool paren = false;
    if (!std::strcmp(tok, "(")) {
        paren = true;
        tok = COM_Parse(ptr, false);
    } else if (tok[0] == '(') {
        paren = true;
        tok++;
    }
    v[0] = Shader_TokenValue(tok);
    for (int i = 1; i < n - 1; i++)
        v[i] = Shader_ParseFloat(ptr);
    tok = COM_Parse(ptr, false);
    // The line ended before the last number. This test also keeps the look at the last character
    // below from indexing before the start of an empty token.
    if (!tok[0]) {
        v[n - 1] = 0.0f;
        return;
    }
    const std::size_t len = std::strlen(tok);
    // The parenthesis touches the number, so "3)" is copied without its last character and there
    // is no separate closing token left to read.
    if (tok[len - 1] == ')') {
        char last[MAX_TOKEN_CHARS + 1];
        std::memcpy(last, tok, len - 1);
        last[len - 1] = '\0';
        v[n - 1] = Shader_TokenValue(last);
        return;
    }
    v[n - 1] = Shader_TokenValue(tok);
    // The number stood free of the parenthesis, so the closing one is still in the text and would
    // otherwise be taken for the next argument.
    if (paren)
        COM_Parse(ptr, false);
}

// Reporting is optional and never stops the parse: with no hook set, an unknown word passes in
// silence.
void Shader_ReportUnknown(const char *where, const char *word) {
    if (shader_unknown_keyword_hook)
        shader_unknown_keyword_hook(where, word);
}

// Reads a wave name and then its numbers. The type is the place in the list plus one, so "sin" is
// 1 and "noise" is 6; the list must keep the order of the wave type values. An unknown name leaves
// the type alone, but its numbers are still read so the text stays in step.
void Shader_ParseWave(const char **ptr, WaveFunc *wave) {
    const char *name = Shader_ParseString(ptr);
    static constexpr const char *funcs[] = {"sin", "triangle", "square", "sawtooth", "inversesawtooth", "noise"};
    bool known = false;
    for (int i = 0; i < 6; i++) {
        if (!std::strcmp(name, funcs[i])) {
            wave->type = i + 1;
            known = true;
        }
    }
    if (!known)
        Shader_ReportUnknown("wave", name);
    for (float &arg : wave->args)
        arg = Shader_ParseFloat(ptr);
}

// Drops what is left of the line.
void Shader_SkipLine(const char **ptr) {
    while (COM_Parse(ptr, false)[0]) {
    }
}

// ------------------------------------------------------------ images

int Shader_ImageFlags(const Shader *shader, bool clamp) {
    // Uses the flags the shader has at this moment, and images are loaded as their line is parsed.
    // Keywords such as nomipmaps or skyparms therefore affect only the stages written after them.
    int flags = 0;
    if (shader->flags & SHADER_SKY)
        flags |= IMAGE_SKY;
    if (shader->flags & SHADER_NOMIPMAPS)
        flags |= IMAGE_NOMIPMAP;
    if (shader->flags & SHADER_NOPICMIP)
        flags |= IMAGE_NOPICMIP;
    if (clamp)
        flags |= IMAGE_CLAMP;
    return flags;
}

// "$whiteimage", "$particleimage" and their short forms, or the registry.
Image *Shader_FindImage(const char *name, int flags) {
    if (!Zv_stricmp(name, "$whiteimage") || !Zv_stricmp(name, "*white"))
        return r_whitetexture;
    if (!Zv_stricmp(name, "$particleimage") || !Zv_stricmp(name, "*particle"))
        return r_particletexture;
    return Shader_LoadImage(name, flags);
}

// Also sets tcgen, so a tcgen line takes effect only if it comes after the map line. A lightmap
// stage keeps a null image and is known by its flag; any other stage ends up with an image,
// r_notexture if need be.
void Shader_ParseMap(Shader *shader, ShaderPass *pass, const char **ptr, bool clamp) {
    const char *name = Shader_ParseString(ptr);
    if (!std::strcmp(name, "$lightmap")) {
        pass->tcgen = TC_GEN_LIGHTMAP;
        pass->flags |= SHADER_PASS_LIGHTMAP;
        pass->animFrames[0] = nullptr;
        return;
    }
    pass->tcgen = TC_GEN_BASE;
    Image *image = Shader_FindImage(name, Shader_ImageFlags(shader, clamp));
    if (!image) {
        Com_DPrintf("^3Shader %s has a stage with no image: %s.\n", shader->name, name);
        image = r_notexture;
    }
    pass->animFrames[0] = image;
}

void Shader_ParseAnimMap(Shader *shader, ShaderPass *pass, const char **ptr, bool clamp) {
    const int flags = Shader_ImageFlags(shader, clamp);
    pass->tcgen = TC_GEN_BASE;
    pass->flags |= SHADER_PASS_ANIMMAP;
    // The fraction is dropped: "animmap 2.5 a b" runs at 2, and a rate below 1 becomes 0.
    pass->animFrequency = std::trunc(Shader_ParseFloat(ptr));
    pass->animNumFrames = 0;
    for (;;) {
        const char *name = Shader_ParseString(ptr);
        if (!name[0])
            break;
        // Frames beyond the limit are read but not loaded; stopping here would leave their names
        // in the text to be taken for keywords.
        if (pass->animNumFrames >= MAX_SHADER_ANIM_FRAMES)
            continue;
        Image *image = Shader_FindImage(name, flags);
        if (!image) {
            Com_DPrintf("^3Shader %s has an animmap with no image: %s.\n", shader->name, name);
            image = r_notexture;
        }
        pass->animFrames[pass->animNumFrames++] = image;
    }
}

// ------------------------------------------------------------ shader keywords

using ShaderKeyFunc = void (*)(Shader *shader, ShaderPass *pass, const char **ptr);
// One row type serves both keyword tables. Handlers in the shader table are called with a null
// pass and must not touch it.
struct ShaderKey {
    const char *keyword;
    ShaderKeyFunc func;
};

// Clears both sides first, so the last cull line wins. Any word not listed, or none at all, means
// front culling, which is also what a script starts with.
void Shader_Cull(Shader *shader, ShaderPass *, const char **ptr) {
    const char *word = Shader_ParseString(ptr);
    shader->flags &= ~(SHADER_CULL_FRONT | SHADER_CULL_BACK);
    if (!std::strcmp(word, "disable") || !std::strcmp(word, "none") || !std::strcmp(word, "twosided"))
        return;
    if (!std::strcmp(word, "back") || !std::strcmp(word, "backside") || !std::strcmp(word, "backsided"))
        shader->flags |= SHADER_CULL_BACK;
    else
        shader->flags |= SHADER_CULL_FRONT;
}

// One box of six face shaders named "<word>_rt" ... "<word>_dn"; a box
// that misses a face is dropped whole. A word of "-", or none at all, means
// no box.
void Shader_ParseSkySides(const char **ptr, Shader **shaders, int type) {
    const char *word = Shader_ParseString(ptr);
    for (int i = 0; i < SKY_SIDES; i++)
        shaders[i] = nullptr;
    if (!word[0] || word[0] == '-')
        return;
    // word points into the shared shader_string, so the base name gets its own copy to last
    // through the loading of six faces.
    char base[MAX_TOKEN_CHARS + 1];
    Zv_strncpyz(base, word, sizeof base);
    static constexpr const char *suffixes[SKY_SIDES] = {"rt", "bk", "lf", "ft", "up", "dn"};
    for (int i = 0; i < SKY_SIDES; i++) {
        char name[SHADER_NAME_CHARS * 2];
        Com_sprintf(name, sizeof name, "%s_%s", base, suffixes[i]);
        // The 1 forces a default shader, so a face that is not yet registered is built without
        // looking for a script of that name.
        Shader *face = R_Shader_Load(name, type, 1);
        // R_Shader_Load leaves the stamp to its caller; a face without the current one would be
        // released by the next R_FreeUnusedShaders.
        face->registrationSequence = r_registrationSequence;
        shaders[i] = face;
        // The faces loaded so far remain in the registry; only this box forgets them.
        if (!face->passes[0].animFrames[0]) {
            for (int j = 0; j < SKY_SIDES; j++)
                shaders[j] = nullptr;
            return;
        }
    }
}

// Reads the far box, the cloud height and the near box in that order, as in "skyparms env/hills
// 512 -". A second skyparms line replaces the first one's sky.
void Shader_SkyParms(Shader *shader, ShaderPass *, const char **ptr) {
    if (shader->skyParms) {
        R_FreeSkydome(shader->skyParms);
        shader->skyParms = nullptr;
    }
    auto *sky = static_cast<SkyParms *>(Mem_Alloc(r_shaderpool, sizeof(SkyParms)));
    try {
        Shader_ParseSkySides(ptr, sky->farboxShaders, SHADER_FARBOX);
        float height = Shader_ParseFloat(ptr);
        if (height == 0.0f)
            height = 512.0f;
        Shader_ParseSkySides(ptr, sky->nearboxShaders, SHADER_NEARBOX);
        R_CreateSkydome(sky, height);
    } catch (...) {
        Mem_Free(sky);
        throw;
    }
    // Attached only once complete: had something thrown earlier, the catch above frees the sky
    // while the shader still holds null, so releasing the slot does not free it a second time.
    shader->skyParms = sky;
    shader->flags |= SHADER_SKY;
    shader->sort = SHADER_SORT_SKY;
}

// Reads a colour and a distance. The distance is stored as its reciprocal, so 1024 gives 1/1024,
// and a zero, negative or missing one counts as 128.
void Shader_FogParms(Shader *shader, ShaderPass *, const char **ptr) {
    vec3_t color;
    Shader_ParseVector(ptr, color, 3);
    float scale = 1.0f;
    if (r_ignorehwgamma->value == 0.0f) {
        // Each whole overbright bit halves the colour: a setting of 1.7 is floored to 1 and gives
        // a scale of 0.5. Negative settings count as 0, so the scale never exceeds 1.
        int bits = Zv_TruncToInt(std::floor(r_overbrightbits->value));
        if (bits < 0)
            bits = 0;
        scale = std::ldexp(1.0f, -bits);
    }
    VectorScale(color, scale, color);
    vec3_t normalized;
    ColorNormalize(color, normalized);
    for (int i = 0; i < 3; i++)
        shader->fog_color[i] = R_ClampFloatToByte(normalized[i]);
    shader->fog_color[3] = 255;
    float dist = Shader_ParseFloat(ptr);
    if (dist <= 0.0f)
        dist = 128.0f;
    shader->fog_dist = 1.0f / dist;
}

void Shader_NoMipMaps(Shader *shader, ShaderPass *, const char **) {
    shader->flags |= SHADER_NOMIPMAPS | SHADER_NOPICMIP;
}

void Shader_NoPicMip(Shader *shader, ShaderPass *, const char **) { shader->flags |= SHADER_NOPICMIP; }

void Shader_PolygonOffset(Shader *shader, ShaderPass *, const char **) { shader->flags |= SHADER_POLYGONOFFSET; }

void Shader_Sort(Shader *shader, ShaderPass *, const char **ptr) {
    const char *word = Shader_ParseString(ptr);
    static constexpr struct {
        const char *name;
        unsigned sort;
    } named[] = {{"portal", SHADER_SORT_PORTAL}, {"sky", SHADER_SORT_SKY},
                 {"opaque", SHADER_SORT_OPAQUE}, {"banner", SHADER_SORT_BANNER},
                 {"underwater", SHADER_SORT_UNDERWATER}, {"additive", SHADER_SORT_ADDITIVE},
                 {"nearest", SHADER_SORT_NEAREST}};
    for (const auto &n : named) {
        if (!std::strcmp(word, n.name)) {
            shader->sort = n.sort;
            return;
        }
    }
    int value = Zv_ParseInt(word);
    // sort is unsigned, so a negative number has to be raised to 0 before the cast, or it would
    // turn into a huge value.
    if (value < 0)
        value = 0;
    if (value > static_cast<int>(SHADER_SORT_NEAREST))
        value = SHADER_SORT_NEAREST;
    shader->sort = static_cast<unsigned>(value);
}

// Fills the next free entry but counts it only at the end, so an unknown word leaves numdeforms
// unchanged and the next line clears and reuses the entry. Past the limit the line is dropped
// whole to keep the text in step.
void Shader_DeformVertexes(Shader *shader, ShaderPass *, const char **ptr) {
    if (shader->numdeforms >= MAX_SHADER_DEFORMS) {
        Shader_SkipLine(ptr);
        return;
    }
    ShaderDeform *deform = &shader->deforms[shader->numdeforms];
    *deform = ShaderDeform{};
    const char *word = Shader_ParseString(ptr);
    if (!std::strcmp(word, "wave")) {
        deform->type = DEFORMV_WAVE;
        const float spread = Shader_ParseFloat(ptr);
        // The spread is kept as its reciprocal: 100 is stored as 0.01. A spread of 0 stays 0
        // instead of dividing.
        deform->args[0] = spread != 0.0f ? 1.0f / spread : 0.0f;
        Shader_ParseWave(ptr, &deform->func);
    } else if (!std::strcmp(word, "normal")) {
        deform->type = DEFORMV_NORMAL;
        deform->args[0] = Shader_ParseFloat(ptr);
        deform->args[1] = Shader_ParseFloat(ptr);
    } else if (!std::strcmp(word, "bulge")) {
        deform->type = DEFORMV_BULGE;
        Shader_ParseVector(ptr, deform->args, 3);
        shader->flags |= SHADER_DEFORMV_BULGE;
    } else if (!std::strcmp(word, "move")) {
        deform->type = DEFORMV_MOVE;
        Shader_ParseVector(ptr, deform->args, 3);
        Shader_ParseWave(ptr, &deform->func);
    } else if (!std::strcmp(word, "autosprite")) {
        deform->type = DEFORMV_AUTOSPRITE;
        shader->flags |= SHADER_AUTOSPRITE;
    } else if (!std::strcmp(word, "autosprite2")) {
        deform->type = DEFORMV_AUTOSPRITE2;
        shader->flags |= SHADER_AUTOSPRITE;
    } else if (!std::strcmp(word, "projectionshadow")) {
        deform->type = DEFORMV_PROJECTION_SHADOW;
    } else if (!std::strcmp(word, "autoparticle")) {
        deform->type = DEFORMV_AUTOPARTICLE;
    } else {
        Shader_ReportUnknown("deformvertexes", word);
        return;
    }
    shader->numdeforms++;
}

void Shader_Portal(Shader *shader, ShaderPass *, const char **) { shader->sort = SHADER_SORT_PORTAL; }

void Shader_EntityMergable(Shader *shader, ShaderPass *, const char **) { shader->flags |= SHADER_ENTITY_MERGABLE; }

// Searched from the top without regard to case. A handler must read all of its arguments, because
// whatever it leaves on the line is taken as the next keyword.
constexpr ShaderKey shaderkeys[] = {
    {"cull", Shader_Cull},
    {"skyparms", Shader_SkyParms},
    {"fogparms", Shader_FogParms},
    {"nomipmaps", Shader_NoMipMaps},
    {"nopicmip", Shader_NoPicMip},
    {"polygonoffset", Shader_PolygonOffset},
    {"sort", Shader_Sort},
    {"deformvertexes", Shader_DeformVertexes},
    {"portal", Shader_Portal},
    {"entitymergable", Shader_EntityMergable},
};

// ------------------------------------------------------------ pass keywords

void Shaderpass_RGBGen(Shader *, ShaderPass *pass, const char **ptr) {
    // Words in the table take no arguments and only choose a kind; the rest read a colour, a wave
    // or both. An unknown word leaves rgbgen as it was.
    const char *word = Shader_ParseString(ptr);
    static constexpr struct {
        const char *name;
        int kind;
    } plain[] = {{"identitylighting", RGB_GEN_IDENTITY_LIGHTING}, {"identity", RGB_GEN_IDENTITY},
                 {"entity", RGB_GEN_ENTITY}, {"oneminusentity", RGB_GEN_ONE_MINUS_ENTITY},
                 {"vertex", RGB_GEN_VERTEX}, {"oneminusvertex", RGB_GEN_ONE_MINUS_VERTEX},
                 {"lightingdiffuse", RGB_GEN_LIGHTING_DIFFUSE}, {"exactvertex", RGB_GEN_EXACT_VERTEX}};
    for (const auto &p : plain) {
        if (!std::strcmp(word, p.name)) {
            pass->rgbgen = p.kind;
            return;
        }
    }
    if (!std::strcmp(word, "wave")) {
        pass->rgbgen = RGB_GEN_WAVE;
        // A plain wave is handled as a colorwave whose base colour is white.
        VectorSet(pass->rgbConst, 1.0f, 1.0f, 1.0f);
        Shader_ParseWave(ptr, &pass->rgbWave);
    } else if (!std::strcmp(word, "colorwave")) {
        pass->rgbgen = RGB_GEN_WAVE;
        Shader_ParseVector(ptr, pass->rgbConst, 3);
        Shader_ParseWave(ptr, &pass->rgbWave);
    } else if (!std::strcmp(word, "const") || !std::strcmp(word, "constant")) {
        pass->rgbgen = RGB_GEN_CONST;
        Shader_ParseVector(ptr, pass->rgbConst, 3);
    } else {
        Shader_ReportUnknown("rgbgen", word);
    }
}

unsigned Shader_BlendFactor(const char *word) {
    static constexpr struct {
        const char *name;
        unsigned factor;
    } factors[] = {{"gl_zero", GL_ZERO},
                   {"gl_one", GL_ONE},
                   {"gl_dst_color", GL_DST_COLOR},
                   {"gl_one_minus_src_alpha", GL_ONE_MINUS_SRC_ALPHA},
                   {"gl_src_alpha", GL_SRC_ALPHA},
                   {"gl_src_color", GL_SRC_COLOR},
                   {"gl_one_minus_dst_color", GL_ONE_MINUS_DST_COLOR},
                   {"gl_one_minus_src_color", GL_ONE_MINUS_SRC_COLOR},
                   {"gl_dst_alpha", GL_DST_ALPHA},
                   {"gl_one_minus_dst_alpha", GL_ONE_MINUS_DST_ALPHA}};
    for (const auto &f : factors)
        if (!std::strcmp(word, f.name))
            return f.factor;
    // An unknown or missing factor counts as GL_ONE, so "blendfunc gl_one" alone gives the same
    // result as "blendfunc add".
    return GL_ONE;
}

void Shaderpass_BlendFunc(Shader *, ShaderPass *pass, const char **ptr) {
    const char *word = Shader_ParseString(ptr);
    if (!std::strcmp(word, "blend")) {
        pass->blendsrc = GL_SRC_ALPHA;
        pass->blenddst = GL_ONE_MINUS_SRC_ALPHA;
    } else if (!std::strcmp(word, "filter")) {
        pass->blendsrc = GL_DST_COLOR;
        pass->blenddst = GL_ZERO;
    } else if (!std::strcmp(word, "add")) {
        pass->blendsrc = GL_ONE;
        pass->blenddst = GL_ONE;
    } else {
        // The first word has to be looked up before the second is read, since both use the same
        // buffer.
        pass->blendsrc = Shader_BlendFactor(word);
        pass->blenddst = Shader_BlendFactor(Shader_ParseString(ptr));
    }
    pass->flags |= SHADER_PASS_BLEND;
}

// An unknown word leaves the depth function as it was and is not reported to the hook.
void Shaderpass_DepthFunc(Shader *, ShaderPass *pass, const char **ptr) {
    const char *word = Shader_ParseString(ptr);
    if (!std::strcmp(word, "equal"))
        pass->depthfunc = GL_EQUAL;
    else if (!std::strcmp(word, "lequal"))
        pass->depthfunc = GL_LEQUAL;
    else if (!std::strcmp(word, "gequal"))
        pass->depthfunc = GL_GEQUAL;
}

void Shaderpass_DepthWrite(Shader *shader, ShaderPass *pass, const char **) {
    pass->flags |= SHADER_PASS_DEPTHWRITE;
    shader->flags |= SHADER_DEPTHWRITE;
}

// The stored value is the place in the list, and "gt0" is 0, so only the flag tells that a pass
// has an alpha test.
void Shaderpass_AlphaFunc(Shader *, ShaderPass *pass, const char **ptr) {
    const char *word = Shader_ParseString(ptr);
    static constexpr const char *funcs[] = {"gt0", "lt128", "ge128"};
    for (int i = 0; i < 3; i++) {
        if (!std::strcmp(word, funcs[i])) {
            pass->alphafunc = i;
            pass->flags |= SHADER_PASS_ALPHAFUNC;
        }
    }
}

// Works like Shader_DeformVertexes: the entry at numtcmods is cleared and filled, and counts only
// once the last line is reached.
void Shaderpass_TcMod(Shader *, ShaderPass *pass, const char **ptr) {
    if (pass->numtcmods >= MAX_SHADER_TCMODS) {
        Shader_SkipLine(ptr);
        return;
    }
    TcMod *mod = &pass->tcmods[pass->numtcmods];
    *mod = TcMod{};
    const char *word = Shader_ParseString(ptr);
    int nargs = 0;
    if (!std::strcmp(word, "rotate")) {
        const float rate = Shader_ParseFloat(ptr);
        // A rotation of 0 changes nothing, so it returns before the entry is counted and takes up
        // no place.
        if (rate == 0.0f)
            return;
        mod->type = TC_MOD_ROTATE;
        // Degrees become turns with the sign reversed: "rotate 90" is stored as -0.25.
        mod->args[0] = -rate / 360.0f;
    } else if (!std::strcmp(word, "stretch")) {
        WaveFunc wave{};
        Shader_ParseWave(ptr, &wave);
        mod->type = TC_MOD_STRETCH;
        // A TcMod has no wave of its own, so the wave type goes into args[0] and its numbers
        // follow: "stretch sin 1 0.2 0 0.5" is stored as 1, 1, 0.2, 0, 0.5.
        mod->args[0] = static_cast<float>(wave.type);
        for (int i = 0; i < 4; i++)
            mod->args[i + 1] = wave.args[i];
    } else if (!std::strcmp(word, "scale")) {
        mod->type = TC_MOD_SCALE;
        nargs = 2;
    } else if (!std::strcmp(word, "scroll")) {
        mod->type = TC_MOD_SCROLL;
        nargs = 2;
    } else if (!std::strcmp(word, "transform")) {
        mod->type = TC_MOD_TRANSFORM;
        nargs = 6;
    } else if (!std::strcmp(word, "turb")) {
        mod->type = TC_MOD_TURB;
        nargs = 4;
    } else {
        Shader_ReportUnknown("tcmod", word);
        return;
    }
    // nargs is still 0 for rotate and stretch, which have filled their arguments already, so this
    // loop leaves them alone.
    for (int i = 0; i < nargs; i++)
        mod->args[i] = Shader_ParseFloat(ptr);
    pass->numtcmods++;
}

void Shaderpass_Map(Shader *shader, ShaderPass *pass, const char **ptr) { Shader_ParseMap(shader, pass, ptr, false); }
void Shaderpass_ClampMap(Shader *shader, ShaderPass *pass, const char **ptr) {
    Shader_ParseMap(shader, pass, ptr, true);
}
void Shaderpass_AnimMap(Shader *shader, ShaderPass *pass, const char **ptr) {
    Shader_ParseAnimMap(shader, pass, ptr, false);
}
void Shaderpass_AnimClampMap(Shader *shader, ShaderPass *pass, const char **ptr) {
    Shader_ParseAnimMap(shader, pass, ptr, true);
}

// Only prepares the decoder. "videomap intro.roq" is cut to "intro" and becomes "video/intro.RoQ";
// the video itself is started by R_RunCinematicShaders.
void Shaderpass_VideoMap(Shader *shader, ShaderPass *pass, const char **ptr) {
    char name[SHADER_NAME_CHARS];
    Shader_ShortName(Shader_ParseString(ptr), name);
    // A second videomap line in the same pass replaces the first, whose decoder would otherwise
    // lose its only pointer.
    if (pass->cin) {
        R_CloseCinematic(pass->cin);
        Mem_Free(pass->cin);
        pass->cin = nullptr;
    }
    char path[MAX_QPATH];
    if (Com_sprintf(path, sizeof path, "video/%s.RoQ", name) >= static_cast<int>(sizeof path) ||
        !FS_IsGameRelativeName(path)) {
        Com_DPrintf("^3Shader %s has a videomap the file system refuses: %s.\n", shader->name, name);
        return;
    }
    pass->cin = static_cast<CinematicDecoder *>(Mem_Alloc(r_shaderpool, sizeof(CinematicDecoder)));
    // Marks the video as not started; the next R_RunCinematicShaders sees -1 and starts it.
    pass->cin->frame_count = -1;
    Zv_strncpyz(pass->cin->name, path, sizeof pass->cin->name);
    pass->flags |= SHADER_PASS_VIDEOMAP;
    shader->flags |= SHADER_VIDEOMAP;
}

void Shaderpass_TcGen(Shader *, ShaderPass *pass, const char **ptr) {
    const char *word = Shader_ParseString(ptr);
    if (!std::strcmp(word, "base")) {
        pass->tcgen = TC_GEN_BASE;
    } else if (!std::strcmp(word, "lightmap")) {
        pass->tcgen = TC_GEN_LIGHTMAP;
    } else if (!std::strcmp(word, "environment")) {
        pass->tcgen = TC_GEN_ENVIRONMENT;
    } else if (!std::strcmp(word, "vector")) {
        pass->tcgen = TC_GEN_VECTOR;
        Shader_ParseVector(ptr, pass->tcgenVec[0], 4);
        Shader_ParseVector(ptr, pass->tcgenVec[1], 4);
    } else {
        Shader_ReportUnknown("tcgen", word);
    }
}

// Reads the kind of alpha and its numbers, dropping their signs. A portal range is stored as a
// reciprocal, so 512 becomes 1/512 and a missing range counts as 256.
void Shaderpass_AlphaGen(Shader *shader, ShaderPass *pass, const char **ptr) {
    const char *word = Shader_ParseString(ptr);
    if (!std::strcmp(word, "portal")) {
        pass->alphagen = ALPHA_GEN_PORTAL;
        float range = std::fabs(Shader_ParseFloat(ptr));
        if (range == 0.0f)
            range = 256.0f;
        pass->alphaArgs[0] = 1.0f / range;
        shader->flags |= SHADER_AGEN_PORTAL;
    } else if (!std::strcmp(word, "vertex")) {
        pass->alphagen = ALPHA_GEN_VERTEX;
    } else if (!std::strcmp(word, "entity")) {
        pass->alphagen = ALPHA_GEN_ENTITY;
    } else if (!std::strcmp(word, "wave")) {
        pass->alphagen = ALPHA_GEN_WAVE;
        Shader_ParseWave(ptr, &pass->alphaWave);
    } else if (!std::strcmp(word, "lightingspecular")) {
        pass->alphagen = ALPHA_GEN_SPECULAR;
    } else if (!std::strcmp(word, "const") || !std::strcmp(word, "constant")) {
        pass->alphagen = ALPHA_GEN_CONST;
        pass->alphaArgs[0] = std::fabs(Shader_ParseFloat(ptr));
    } else if (!std::strcmp(word, "dot") || !std::strcmp(word, "oneminusdot")) {
        pass->alphagen = word[0] == 'd' ? ALPHA_GEN_DOT : ALPHA_GEN_ONE_MINUS_DOT;
        pass->alphaArgs[0] = std::fabs(Shader_ParseFloat(ptr));
        pass->alphaArgs[1] = std::fabs(Shader_ParseFloat(ptr));
        // A missing or zero upper bound becomes 1, so "alphagen dot" alone spans 0 to 1.
        if (pass->alphaArgs[1] == 0.0f)
            pass->alphaArgs[1] = 1.0f;
    } else {
        Shader_ReportUnknown("alphagen", word);
    }
}

void Shaderpass_Detail(Shader *, ShaderPass *pass, const char **) { pass->flags |= SHADER_PASS_DETAIL; }

// For a pass over the limit these handlers are given the scratch shader, so flags they set on
// their shader argument do not reach the real one. They must change it only through that argument.
constexpr ShaderKey shaderpasskeys[] = {
    {"rgbgen", Shaderpass_RGBGen},
    {"blendfunc", Shaderpass_BlendFunc},
    {"depthfunc", Shaderpass_DepthFunc},
    {"depthwrite", Shaderpass_DepthWrite},
    {"alphafunc", Shaderpass_AlphaFunc},
    {"tcmod", Shaderpass_TcMod},
    {"map", Shaderpass_Map},
    {"animmap", Shaderpass_AnimMap},
    {"clampmap", Shaderpass_ClampMap},
    {"animclampmap", Shaderpass_AnimClampMap},
    {"videomap", Shaderpass_VideoMap},
    {"tcgen", Shaderpass_TcGen},
    {"alphagen", Shaderpass_AlphaGen},
    {"detail", Shaderpass_Detail},
};

// ------------------------------------------------------------ blocks

template <std::size_t N>
bool Shader_ParseKeyword(Shader *shader, ShaderPass *pass, const ShaderKey (&keys)[N], const char *token,
                         const char **ptr) {
    // Runs the first handler whose keyword matches. True means that the arguments stopped right at
    // a '}', which the caller must then treat as the end of its own block. With spaces before the
    // brace the result is false, and the caller reads the brace as its next token.
    for (const ShaderKey &key : keys) {
        if (!Zv_stricmp(key.keyword, token)) {
            key.func(shader, pass, ptr);
            return *ptr && **ptr == '}';
        }
    }
    // A null pass means the word stood at shader level.
    Shader_ReportUnknown(pass ? "pass" : "shader", token);
    Shader_SkipLine(ptr);
    return false;
}

void Shader_ParsePass(Shader *shader, const char **ptr) {
    Shader *owner = shader;
    ShaderPass *pass;
    if (shader->numpasses >= MAX_SHADER_PASSES) {
        // Parsed like any pass so the text stays in step, and dropped with
        // all it did.
        r_scratchShader = Shader{};
        // The flags decide how images are loaded, so a dropped pass asks for its images just as a
        // kept one would.
        r_scratchShader.flags = shader->flags;
        Zv_strncpyz(r_scratchShader.name, shader->name, sizeof r_scratchShader.name);
        owner = &r_scratchShader;
        pass = &r_scratchShader.passes[0];
    } else {
        pass = &shader->passes[shader->numpasses++];
    }
    Shader_InitPass(pass);

    try {
        while (*ptr) {
            const char *tok = COM_Parse(ptr, true);
            // An empty token is not an end by itself; the loop stops when COM_Parse has set the
            // pointer to null.
            if (!tok[0])
                continue;
            if (!std::strcmp(tok, "}"))
                break;
            if (Shader_ParseKeyword(owner, pass, shaderpasskeys, tok, ptr)) {
                (*ptr)++;   // the '}' the arguments ran into closes the pass
                break;
            }
        }
    } catch (...) {
        // A kept pass belongs to a registry slot, which R_Shader_Load releases when something
        // throws. The scratch shader has no slot, so its decoder has to be freed here.
        if (owner == &r_scratchShader)
            R_FreePassCinematic(pass);
        throw;
    }

    if (owner == &r_scratchShader) {
        R_FreePassCinematic(pass);
        return;
    }
    // Source one and destination zero overwrite what is there, so such a pass is opaque and writes
    // depth without a depthwrite line.
    if (pass->blendsrc == GL_ONE && pass->blenddst == GL_ZERO) {
        pass->flags |= SHADER_PASS_DEPTHWRITE;
        shader->flags |= SHADER_DEPTHWRITE;
    }
    // Marks passes whose colour is the same at every vertex. The comparison leans on the order of
    // the rgbgen values: a new kind that varies by vertex must come after
    // RGB_GEN_ONE_MINUS_ENTITY.
    if (pass->rgbgen <= RGB_GEN_ONE_MINUS_ENTITY &&
        (pass->alphagen == ALPHA_GEN_UNKNOWN || pass->alphagen == ALPHA_GEN_IDENTITY ||
         pass->alphagen == ALPHA_GEN_CONST || pass->alphagen == ALPHA_GEN_ENTITY ||
         pass->alphagen == ALPHA_GEN_WAVE))
        pass->flags |= SHADER_PASS_CONSTCOLOR;
    // Comes after the keywords are read, when the pass has its final blend and colour settings.
    Shader_SetTexEnv(pass);
    // Passes of a sky do not write depth, even if a depthwrite line or opaque blending asked for
    // it; the flag on the shader stays.
    if ((shader->flags & SHADER_SKY) && (shader->flags & SHADER_DEPTHWRITE))
        pass->flags &= ~SHADER_PASS_DEPTHWRITE;
}

// The body of a script shader from just past its name; false when the text
// there does not open a block.
bool Shader_ParseScript(Shader *shader, const char *text) {
    // Front culling holds unless a cull line changes it. It is set even when the text turns out
    // not to open a block, so the caller clears the shader before it falls back.
    shader->flags = SHADER_CULL_FRONT;
    const char *ptr = text;
    if (std::strcmp(COM_Parse(&ptr, true), "{") != 0)
        return false;
    while (ptr) {
        const char *tok = COM_Parse(&ptr, true);
        if (!tok[0])
            continue;
        if (!std::strcmp(tok, "}"))
            break;
        if (!std::strcmp(tok, "{"))
            Shader_ParsePass(shader, &ptr);
        else if (Shader_ParseKeyword(shader, nullptr, shaderkeys, tok, &ptr))
            break;
    }
    // Also reached when the text ends without a closing brace, so a cut-off script still yields a
    // finished shader from what was read.
    Shader_Finish(shader);
    return true;
}

// Resets everything but the name, which the registry index needs to find the slot again.
void Shader_Clear(Shader *shader) {
    char name[SHADER_NAME_CHARS];
    std::memcpy(name, shader->name, sizeof name);
    *shader = Shader{};
    std::memcpy(shader->name, name, sizeof name);
}

// Fills a slot that has just been named and indexed. The type matters only when no script entry is
// used; a script that does not open a block gets a default of type SHADER_BSP whatever was asked
// for.
void Shader_Load(Shader *shader, int type, int forceDefault) {
    const ShaderCacheEntry *cache = forceDefault ? nullptr : Shader_CacheLookup(shader->name);
    if (!cache) {
        Shader_MakeDefault(shader, type);
        return;
    }
    char path[MAX_OSPATH];
    void *buffer = nullptr;
    // If the path does not fit, the buffer stays null and the shader becomes a default, just as
    // when the file cannot be loaded.
    int length = -1;
    if (Com_sprintf(path, sizeof path, "scripts/%s", cache->filename) < static_cast<int>(sizeof path))
        length = FS_LoadFile(path, &buffer);
    try {
        // The file is loaded anew for each shader, so it may be shorter than when it was cached;
        // an offset past its end must not be followed.
        if (!buffer || cache->offset > length)
            Shader_MakeDefault(shader, type);
        else if (!Shader_ParseScript(shader, static_cast<const char *>(buffer) + cache->offset)) {
            Shader_Clear(shader);
            Shader_MakeDefault(shader, SHADER_BSP);
        }
    } catch (...) {
        FS_FreeFile(buffer);
        throw;
    }
    FS_FreeFile(buffer);
}

}  // namespace

void (*shader_unknown_keyword_hook)(const char *where, const char *keyword);

// ------------------------------------------------------------ images of other parts

Image *Shader_LoadImage(const char *name, int flags) {
    // The registry drops one leading slash; what is left must stay inside
    // the search path, whoever wrote the script.
    const char *rel = (name[0] == '/' || name[0] == '\\') ? name + 1 : name;
    if (!rel[0] || !FS_IsGameRelativeName(rel))
        return nullptr;
    return R_RegisterImage(name, flags);
}

// ------------------------------------------------------------ cache

void R_CacheShaderScript(const char *filename) {
    char path[MAX_OSPATH];
    if (Com_sprintf(path, sizeof path, "scripts/%s", filename) >= static_cast<int>(sizeof path))
        return;
    Com_Printf("...loading '%s'\n", path);
    void *buffer = nullptr;
    const int length = FS_LoadFile(path, &buffer);
    if (length <= 0) {
        FS_FreeFile(buffer);
        return;
    }
    const char *text = static_cast<const char *>(buffer);
    const char *ptr = text;
    // Each turn reads a shader's name and then skips its body. The bodies are parsed only when a
    // shader is first asked for.
    while (ptr) {
        const char *tok = COM_Parse(&ptr, true);
        if (!tok[0])
            break;
        char name[SHADER_NAME_CHARS];
        Zv_strncpyz(name, tok, sizeof name);
        // The first definition of a name wins, within a file and across files in the order they
        // are read; later ones are skipped.
        if (!Shader_CacheLookup(name)) {
            auto *entry = static_cast<ShaderCacheEntry *>(Mem_Alloc(r_shaderpool, sizeof(ShaderCacheEntry)));
            std::memcpy(entry->name, name, sizeof name);
            const std::size_t fnlen = std::strlen(filename) + 1;
            // The file name belongs to the caller, so each entry keeps its own copy.
            entry->filename = static_cast<char *>(Mem_Alloc(r_shaderpool, static_cast<int>(fnlen)));
            std::memcpy(entry->filename, filename, fnlen);
            // Points just past the name, which is where Shader_ParseScript expects the opening
            // brace.
            entry->offset = static_cast<int>(ptr - text);
            ShaderCacheEntry **bucket = &shadercache_hash[Com_HashKey(name, SHADER_CACHE_HASH_SIZE)];
            entry->hash_next = *bucket;
            *bucket = entry;
        }
        // The text ended inside a body, so there is no further name to find.
        if (!Shader_SkipBlock(&ptr))
            break;
    }
    FS_FreeFile(buffer);
}

const ShaderCacheEntry *R_FindShaderCacheEntry(const char *name) { return Shader_CacheLookup(name); }

// The result is the head of a chain to follow through hash_next; an empty bucket and a number out
// of range both give null.
const ShaderCacheEntry *R_ShaderCacheBucket(int bucket) {
    return bucket >= 0 && bucket < SHADER_CACHE_HASH_SIZE ? shadercache_hash[bucket] : nullptr;
}

// ------------------------------------------------------------ start-up

void R_InitShaders() {
    Com_Printf("Initializing Shaders:\n");
    r_shaderpool = Mem_AllocPool(nullptr, "Shaders", 0);
    for (auto &bucket : shadercache_hash)
        bucket = nullptr;
    static char list[SHADER_LIST_BUFFER];
    const int count = FS_GetFileList("scripts", ".shader", list, sizeof list);
    if (count <= 0)
        Com_Error(ERR_DROP, "Could not find any shaders!");
    const char *name = list;
    // The list holds the names end to end, each closed by a zero byte: after "a.shader" the
    // pointer moves 9 characters to the next one.
    for (int i = 0; i < count; i++, name += std::strlen(name) + 1)
        R_CacheShaderScript(name);
}

void R_ShutdownShaders() {
    // A slot with no name is already all zeros.
    for (Shader &shader : r_shaders)
        if (shader.name[0])
            Shader_ReleaseSlot(&shader);
    // Comes after the slots are released, since their skies and decoders are allocated from this
    // pool. It takes the cache entries with it, which is why the buckets need only be cleared.
    if (r_shaderpool)
        Mem_FreePool(&r_shaderpool);
    for (auto &bucket : shadercache_hash)
        bucket = nullptr;
}

// ------------------------------------------------------------ registry

Shader *R_Shader_Load(const char *name, int type, int forceDefault) {
    char shortname[SHADER_NAME_CHARS];
    // An empty name would mark its slot free while callers hold it.
    Shader_ShortName(name && name[0] ? name : "***r_noshader***", shortname);
    if (!shortname[0])
        Shader_ShortName("***r_noshader***", shortname);

    // A registered name is returned as it is, whatever type or forceDefault says, so the first
    // load decides what it looks like. This includes a slot whose own load is still running.
    for (int i = shader_name_hash[Com_HashKey(shortname, SHADER_NAME_HASH_SIZE)]; i; i = shader_hash_next[i - 1])
        if (!Zv_stricmp(r_shaders[i - 1].name, shortname))
            return &r_shaders[i - 1];

    // The lowest free slot.
    while (shader_first_free < MAX_SHADERS && r_shaders[shader_first_free].name[0])
        shader_first_free++;
    // A downloaded map can ask for this many: the level fails, not the engine.
    if (shader_first_free >= MAX_SHADERS)
        Com_Error(ERR_DROP, "R_Shader_Load: Shader limit exceeded.");
    Shader *slot = &r_shaders[shader_first_free];

    *slot = Shader{};
    // The name goes in before the load because it marks the slot as used: a sky loads its faces
    // through this same function, and they must not be given this slot.
    std::memcpy(slot->name, shortname, sizeof shortname);
    Shader_IndexName(slot);
    try {
        Shader_Load(slot, type, forceDefault);
    } catch (...) {
        // No half-built shader stays registered.
        Shader_ReleaseSlot(slot);
        throw;
    }
    return slot;
}

namespace {
// Stamps old and new shaders alike. R_Shader_Load does not do it, and without the stamp the next
// sweep would release the shader.
Shader *R_RegisterShaderOfType(const char *name, int type) {
    Shader *shader = R_Shader_Load(name, type, 0);
    shader->registrationSequence = r_registrationSequence;
    return shader;
}
}  // namespace

// These three differ only in the default they fall back on; a name with a script, or one already
// registered, gives the same shader through each of them.
Shader *R_RegisterPic(const char *name) { return R_RegisterShaderOfType(name, SHADER_2D); }
Shader *R_RegisterSkin(const char *name) { return R_RegisterShaderOfType(name, SHADER_MD3); }
Shader *R_RegisterShader(const char *name) { return R_RegisterShaderOfType(name, SHADER_BSP); }

// Meant to run once everything still wanted has been registered again. Shaders that stay pass
// their stamp on to the images of their passes, which nothing else here does for them.
void R_FreeUnusedShaders() {
    for (Shader &shader : r_shaders) {
        if (!shader.name[0])
            continue;
        if (shader.registrationSequence != r_registrationSequence) {
            Shader_ReleaseSlot(&shader);
            continue;
        }
        for (int i = 0; i < shader.numpasses; i++) {
            ShaderPass *pass = &shader.passes[i];
            if (pass->flags & SHADER_PASS_ANIMMAP) {
                for (int f = 0; f < pass->animNumFrames; f++)
                    if (pass->animFrames[f])
                        pass->animFrames[f]->registrationSequence = r_registrationSequence;
            } else if (pass->flags & SHADER_PASS_VIDEOMAP) {
                // Makes the next R_RunCinematicShaders close the video and start it over.
                if (pass->cin)
                    pass->cin->frame_count = -1;
                // The frame's texture stays with the pass: a swept image
                // slot would be reused under it.
                if (pass->animFrames[0])
                    pass->animFrames[0]->registrationSequence = r_registrationSequence;
            } else if (!(pass->flags & SHADER_PASS_LIGHTMAP) && pass->animFrames[0]) {
                pass->animFrames[0]->registrationSequence = r_registrationSequence;
            }
        }
    }
}

// Frees only what a shader owns; images belong to their registry. It goes through all pass places,
// not just the used ones, as those without a decoder cost one test.
void R_FreeShader(Shader *shader) {
    if (shader->skyParms) {
        R_FreeSkydome(shader->skyParms);
        shader->skyParms = nullptr;
    }
    for (ShaderPass &pass : shader->passes)
        R_FreePassCinematic(&pass);
}

// The decoder is closed while its memory still exists. The pointer is then cleared, so a second
// call does nothing.
void R_FreePassCinematic(ShaderPass *pass) {
    if (!pass->cin)
        return;
    R_CloseCinematic(pass->cin);
    Mem_Free(pass->cin);
    pass->cin = nullptr;
}

// Puts the current video frame where a plain pass keeps its single image.
void R_UploadCinematicShader(Shader *shader) {
    for (int i = 0; i < shader->numpasses; i++) {
        ShaderPass *pass = &shader->passes[i];
        if ((pass->flags & SHADER_PASS_VIDEOMAP) && pass->cin)
            pass->animFrames[0] = R_UploadCinematicPass(pass);
    }
}

void R_RunCinematicShaders() {
    for (Shader &shader : r_shaders) {
        // A sequence of 0 means an empty slot or a shader that was loaded but never stamped.
        if (!shader.registrationSequence || !(shader.flags & SHADER_VIDEOMAP))
            continue;
        for (int i = 0; i < shader.numpasses; i++) {
            ShaderPass *pass = &shader.passes[i];
            if (!(pass->flags & SHADER_PASS_VIDEOMAP) || !pass->cin)
                continue;
            // The close comes first because R_FreeUnusedShaders also sets -1 on decoders that are
            // already running.
            if (pass->cin->frame_count == -1) {
                R_CloseCinematic(pass->cin);
                R_StartCinematic(pass->cin);
            }
            // A start time of 0 here means the video is not playing, for instance because it could
            // not be started. The pass then gives up its decoder and its flag, so it is not tried
            // again and later sweeps treat it as a plain image pass.
            if (pass->cin->start_time == 0) {
                pass->flags &= ~SHADER_PASS_VIDEOMAP;
                R_FreePassCinematic(pass);
            } else {
                R_AdvanceCinematic(pass->cin);
            }
        }
    }
}
