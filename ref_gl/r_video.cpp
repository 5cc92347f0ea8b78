// Video textures: RoQ files played on shader passes at 30 frames a second,
// looping. As for the full-screen cinematic, the decoder runs one frame ahead
// and the first two frames are decoded at the start, so a playing pass always
// has a frame to show.

#include <cstdint>
#include <cstring>

#include "client/cin.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

namespace {

constexpr int VIDEO_FPS = 30;
constexpr int VIDEO_IMAGE_FLAGS = IMAGE_NOMIPMAP | IMAGE_NOPICMIP | IMAGE_SIZEONLY;

// The largest upload a video image can have: its frame holds at most
// MAX_UPLOAD8_PIXELS, and each side at most doubles to its power of two.
constexpr std::size_t MAX_VIDEO_UPLOAD_PIXELS = 4 * static_cast<std::size_t>(MAX_UPLOAD8_PIXELS);
byte r_videoResampled[MAX_VIDEO_UPLOAD_PIXELS * 4];

// Never 0, which means "not playing".
int R_VideoClock() {
    const int now = Sys_Milliseconds();
    return now ? now : 1;
}

// Frames decoded, counting one past the end when nothing follows, so the
// last frame is shown for a whole frame period before the loop.
int R_VideoDecodedCount(const CinematicDecoder *cin) {
    return cin->next_frame ? cin->frame_count : cin->frame_count + 1;
}

// Opens the named file and decodes its first two frames; false, with the
// decoder closed, when the file is missing, empty, badly headed or gives no
// frame.
bool R_OpenVideo(CinematicDecoder *cin) {
    if (RoQ_OpenFile(cin, cin->name) <= 0) {
        cin->start_time = 0;
        return false;
    }
    RoQ_ReadChunk(cin);
    if (!RoQ_IsSignature(cin)) {
        R_CloseCinematic(cin);
        return false;
    }
    cin->frame_count = 0;
    cin->shown_frame = R_DecodeCinematicFrame(cin);
    if (!cin->shown_frame) {
        R_CloseCinematic(cin);
        return false;
    }
    cin->next_frame = R_DecodeCinematicFrame(cin);
    cin->start_time = R_VideoClock();
    cin->flag = 1;
    return true;
}

// The pass's image is still the one made for this video: an end of
// registration may have freed it, and its slot may hold another image now.
bool R_IsVideoImage(const Image *image, const CinematicDecoder *cin) {
    return image && image->texnum && image->width == cin->width && image->height == cin->height &&
           !std::strcmp(image->name, cin->name);
}

}  // namespace

void R_StartCinematic(CinematicDecoder *cin) {
    R_OpenVideo(cin);
}

byte *R_DecodeCinematicFrame(CinematicDecoder *cin) {
    return RoQ_ReadFrame(cin, false);
}

void R_AdvanceCinematic(CinematicDecoder *cin) {
    if (cin->start_time == 0)
        return;
    const int now = Sys_Milliseconds();
    const int count = R_VideoDecodedCount(cin);
    const std::int64_t due = static_cast<std::int64_t>(Com_MsecDelta(now, cin->start_time)) * VIDEO_FPS / 1000;
    if (due <= count)
        return;
    if (due > count + 1) {
        // Behind (a stall): go on from this frame instead of catching up.
        cin->start_time = now - static_cast<int>(static_cast<std::int64_t>(count) * 1000 / VIDEO_FPS);
    }
    cin->shown_frame = cin->next_frame;
    if (cin->shown_frame) {
        cin->next_frame = R_DecodeCinematicFrame(cin);
    } else if (!R_OpenVideo(cin)) {
        // Gone or damaged since the start: closed, the pass shows no video.
        return;
    }
    cin->flag = 1;
}

Image *R_UploadCinematicPass(ShaderPass *pass) {
    CinematicDecoder *cin = pass->cin;
    if (!cin || !cin->shown_frame)
        return nullptr;
    Image *image = pass->animFrames[0];
    const bool defined = R_IsVideoImage(image, cin);
    if (!defined) {
        image = Draw_LoadPic(cin->name, cin->shown_frame, cin->width, cin->height, VIDEO_IMAGE_FLAGS, 8);
        cin->flag = 1;
    }
    // Drawn this registration: kept with its shader.
    image->registrationSequence = r_registrationSequence;
    if (!cin->flag)
        return image;
    cin->flag = 0;

    GL_EnableSecondUnit(false);
    GL_BindTexture(image->texnum);
    const byte *pixels = cin->shown_frame;
    const int w = image->uploadWidth, h = image->uploadHeight;
    if (w != cin->width || h != cin->height) {
        R_ResampleTexture(pixels, cin->width, cin->height, r_videoResampled, w, h);
        pixels = r_videoResampled;
    }
    if (defined)
        zvglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    else
        zvglTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<float>(textureFilterMag));
    zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<float>(textureFilterMag));
    return image;
}

void R_CloseCinematic(CinematicDecoder *cin) {
    RoQ_Close(cin);
}
