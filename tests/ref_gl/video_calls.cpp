/*
 * Interposes on four video texture functions: each wrapper appends an entry to one shared list,
 * then hands the same argument to the real function.
 */
#include "tests/ref_gl/video_calls.h"

#include "client/cin.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"

namespace videocalls {

std::vector<std::string> &Calls() {
    static std::vector<std::string> calls;
    return calls;
}

}  // namespace videocalls

namespace {

void Note(const char *what, const CinematicDecoder *cin) {
    videocalls::Calls().push_back(std::string(what) + " " + cin->name);
}

}  // namespace

extern "C" {

// The linker turns references to a wrapped symbol into __wrap_symbol and resolves __real_symbol to
// the original. The rest of each name must equal the C++ mangled name, so a changed signature
// changes it too: P16CinematicDecoder is a pointer to a type whose name has 16 letters.
void __real__Z16R_StartCinematicP16CinematicDecoder(CinematicDecoder *cin);
void __real__Z18R_AdvanceCinematicP16CinematicDecoder(CinematicDecoder *cin);
void __real__Z16R_CloseCinematicP16CinematicDecoder(CinematicDecoder *cin);
Image *__real__Z21R_UploadCinematicPassP10ShaderPass(ShaderPass *pass);

void __wrap__Z16R_StartCinematicP16CinematicDecoder(CinematicDecoder *cin) {
    Note("start", cin);
    __real__Z16R_StartCinematicP16CinematicDecoder(cin);
}

void __wrap__Z18R_AdvanceCinematicP16CinematicDecoder(CinematicDecoder *cin) {
    Note("advance", cin);
    __real__Z18R_AdvanceCinematicP16CinematicDecoder(cin);
}

void __wrap__Z16R_CloseCinematicP16CinematicDecoder(CinematicDecoder *cin) {
    // Noted before the real call, so the entry does not depend on what closing does to the
    // decoder.
    Note("close", cin);
    __real__Z16R_CloseCinematicP16CinematicDecoder(cin);
}

Image *__wrap__Z21R_UploadCinematicPassP10ShaderPass(ShaderPass *pass) {
    Note("upload", pass->cin);
    return __real__Z21R_UploadCinematicPassP10ShaderPass(pass);
}

}
