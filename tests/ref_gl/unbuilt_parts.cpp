/*
 * Fakes the video decoder and its texture upload: the four R_ functions each append the call and
 * the decoder's name to one list. Starting a decoder marks it as running through start_time, but
 * only for names the tests have put in a set. Uploads share one image, made by the first upload
 * and kept until Clear.
 */
#include "tests/ref_gl/unbuilt_parts.h"

#include <cstring>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "zvcommon/mem.h"

namespace unbuilt {
namespace {
Image *video_image;
}  // namespace

std::set<std::string> &PlayableVideos() {
    static std::set<std::string> videos;
    return videos;
}

std::vector<std::string> &CinematicCalls() {
    static std::vector<std::string> calls;
    return calls;
}

Image *VideoImage() { return video_image; }

void Clear() {
    CinematicCalls().clear();
    // Only the pointer is dropped, so the next upload asks Draw_LoadPic for an image again.
    video_image = nullptr;
}

}  // namespace unbuilt

// ------------------------------------------------------------ video textures

void R_StartCinematic(CinematicDecoder *cin) {
    unbuilt::CinematicCalls().push_back(std::string("start ") + cin->name);
    // A listed name gets 1000 and any other gets 0; a refused start leaves frame_count as it was.
    cin->start_time = unbuilt::PlayableVideos().count(cin->name) ? 1000 : 0;
    if (cin->start_time)
        cin->frame_count = 0;
}

void R_AdvanceCinematic(CinematicDecoder *cin) {
    unbuilt::CinematicCalls().push_back(std::string("advance ") + cin->name);
    cin->frame_count++;
}

void R_CloseCinematic(CinematicDecoder *cin) {
    unbuilt::CinematicCalls().push_back(std::string("close ") + cin->name);
    cin->start_time = 0;
}

Image *R_UploadCinematicPass(ShaderPass *pass) {
    unbuilt::CinematicCalls().push_back(std::string("upload ") + pass->cin->name);
    // A frame-sized texture the upload fills itself, as video textures make.
    if (!unbuilt::video_image)
        unbuilt::video_image =
            Draw_LoadPic("video frame", nullptr, 256, 256, IMAGE_NOMIPMAP | IMAGE_NOPICMIP | IMAGE_SIZEONLY, 32);
    return unbuilt::video_image;
}
