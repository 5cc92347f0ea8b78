// What the shader code reads of the video decoder's record, under the
// decoder's own names, until its header is there.
#pragma once

#include <cstdint>

#include "game/zv_types.h"

struct CinematicDecoder {
    char name[64];
    std::int32_t chunkId;
    std::uint32_t chunkSize;
    std::int32_t chunkArg;
    byte cells2[256][6];
    byte cells4[256][4];
    byte *frameBuffer;
    byte *frameA;
    byte *frameB;
    std::int32_t ownerFlag;
    std::int32_t soundRate;
    std::int32_t width, height;
    std::int32_t file;
    std::int32_t bytesLeft;
    std::int32_t startTime;
    std::int32_t frameCount;
    byte *shownFrame;
    byte *nextFrame;
};
