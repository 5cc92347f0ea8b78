// Stand-ins for the renderer parts that R_Init, R_BeginFrame and R_Shutdown
// start, frame and stop, and that the landed parts read, grouped by owner:
// delete each group when its owner lands. The weak ones give way to the
// recording fakes of the renderer's tests (tests/ref_gl/unbuilt_parts.cpp).

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"

// --- video textures
[[gnu::weak]] void R_StartCinematic(CinematicDecoder *) {}
[[gnu::weak]] void R_AdvanceCinematic(CinematicDecoder *) {}
[[gnu::weak]] Image *R_UploadCinematicPass(ShaderPass *) { return nullptr; }
[[gnu::weak]] void R_CloseCinematic(CinematicDecoder *) {}
