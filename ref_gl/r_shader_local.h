// Between the shader files and their tests: what the parser, the finish
// rules and the default shaders share.
#pragma once

struct Image;
struct ShaderCacheEntry;
struct ShaderPass;

// An image for a shader by its file name: null when the registry has none,
// or when the name would leave the search path.
Image *Shader_LoadImage(const char *name, int flags);

// Called with each keyword the script language does not know ("shader" or
// "pass", and the keyword) before the rest of its line is dropped, and with
// each kind word of rgbgen, alphagen, tcgen, tcmod, deformvertexes and wave
// functions that it does not know (the family, and the word).
extern void (*shader_unknown_keyword_hook)(const char *where, const char *keyword);

// The script cache, bucket by bucket (0 .. SHADER_CACHE_HASH_SIZE - 1),
// each a list through hash_next: every shader the scripts define.
const ShaderCacheEntry *R_ShaderCacheBucket(int bucket);

// A pass as every new one starts: zeroed, depth less-or-equal, generators
// unset, base coordinates, one texture unit.
void Shader_InitPass(ShaderPass *pass);
